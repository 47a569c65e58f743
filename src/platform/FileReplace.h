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
// Flushes a file open for writing (its descriptor) to the disk: the way to
// flush one its permissions will not let be opened again (mode 0200 or
// 0000). False with errno telling why.
bool syncOpenHostFile(int fd);
// Moves a file already flushed to the disk over the one at to, then
// flushes the target's folder: replaceHostFile without the first flush.
bool moveHostFile(const std::string& from, const std::string& to);
// Files and folders flushed to the disk by replaceHostFile (and so by
// renameFile) in this process.
std::uint64_t syncedPathCount();

}  // namespace platform
