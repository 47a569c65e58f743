#include "platform/FileReplace.h"
#include "platform/FileMove.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace platform {
namespace {

std::atomic<std::uint64_t> gSyncedPaths{0};

bool syncDescriptor(int fd) {
    int result = 0;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return false;
    ++gSyncedPaths;
    return true;
}

// Flushes a file or a folder, named by its host path, to the disk.
bool syncHostPath(const std::string& host, int flags) {
    const int fd = ::open(host.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = syncDescriptor(fd);
    const int reason = errno;
    ::close(fd);
    errno = reason;
    return synced;
}

}  // namespace

bool syncOpenHostFile(int fd) { return syncDescriptor(fd); }

bool replaceHostFile(const std::string& from, const std::string& to) {
    // The new contents reach the disk before they replace the old file, and
    // the folder's entry after: a power cut leaves the one or the other.
    if (!syncHostPath(from, O_RDONLY)) return false;
    return moveHostFile(from, to);
}

bool moveHostFile(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return false;
    const std::size_t slash = to.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
    syncHostPath(folder, O_RDONLY | O_DIRECTORY);
    return true;
}

std::uint64_t syncedPathCount() { return gSyncedPaths.load(); }

}  // namespace platform
