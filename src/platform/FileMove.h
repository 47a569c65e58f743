// The two halves of replaceHostFile (FileReplace.h) for a writer that
// flushes the new file itself: through the descriptor that wrote it, so
// that a file whose permissions will not let it be opened again (mode 0200
// or 0000) still reaches the disk before it replaces the old one.
#pragma once

#include <string>

namespace platform {

// Flushes a file open for writing (its descriptor) to the disk; counted
// by syncedPathCount. False with errno telling why.
bool syncOpenHostFile(int fd);
// Moves a file already flushed to the disk over the one at to, then
// flushes the target's folder: replaceHostFile without the first flush.
bool moveHostFile(const std::string& from, const std::string& to);

}  // namespace platform
