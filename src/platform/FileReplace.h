// Replacing a file by a new one so that a power cut leaves the one or the
// other: the game's settings and saves (renameFile, FileSystem.h) and the
// tools' outputs go through it. It needs nothing of the host but its files.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Moves the file at from over the one at to (host paths taken as they are:
// relative to the working folder, no case matching). The file is flushed
// to the disk first and the target's folder after; a failed flush leaves
// the target untouched. False with errno telling why.
bool replaceHostFile(const std::string& from, const std::string& to);
// Files and folders flushed to the disk by replaceHostFile (and so by
// renameFile) in this process.
std::uint64_t syncedPathCount();

}  // namespace platform
