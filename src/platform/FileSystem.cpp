/*
 * Carries the engine's file calls over to POSIX ones: an engine path passes through hostPath,
 * which repairs separators and letter case, before a system call sees it. openFile turns a
 * descriptor into a handle for the read, write, seek, size and flush calls until closeFile; an
 * empty handle gives a failure value without reaching the system. The functions for the executable
 * and the application-data folder work on host paths directly, with no case matching. Nothing is
 * cached between lookups, so each one reads the folders afresh.
 */
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstdlib>

namespace platform {
namespace {

// Descriptor 0 is valid while a handle value of 0 means none, hence the shift by one in both
// directions.
int fdOf(FileHandle file) { return static_cast<int>(file.value - 1); }
FileHandle handleOf(int fd) { return FileHandle{static_cast<std::intptr_t>(fd) + 1}; }

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Finds the entry of folder whose name equals name ignoring case; the exact
// name wins, then the first match in name order. Empty when none matches.
std::string matchEntry(const std::string& folder, const std::string& name) {
    // hostPath passes the folder without its trailing slash, so the root arrives as an empty
    // string.
    DIR* dir = ::opendir(folder.empty() ? "/" : folder.c_str());
    if (!dir) return {};
    std::vector<std::string> matches;
    while (dirent* e = ::readdir(dir)) {
        if (::strcasecmp(e->d_name, name.c_str()) == 0) matches.emplace_back(e->d_name);
    }
    ::closedir(dir);
    if (matches.empty()) return {};
    if (std::find(matches.begin(), matches.end(), name) != matches.end()) return name;
    // readdir promises no order, so taking the smallest name makes the choice repeatable: of DATA
    // and Data, DATA wins.
    return *std::min_element(matches.begin(), matches.end());
}

}  // namespace

std::string hostPath(std::string_view enginePath) {
    std::string path;
    path.reserve(enginePath.size() + 1);
    for (char c : enginePath) path.push_back(c == '\\' ? '/' : c);
    if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
    if (exists(path)) return path;

    // Resolve element by element; once an element is missing the rest is kept as given.
    std::string resolved;
    std::size_t pos = 1;
    bool matching = true;
    while (pos <= path.size()) {
        std::size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        std::string element = path.substr(pos, next - pos);
        pos = next + 1;
        if (element.empty()) continue;
        resolved += '/';
        // With only /Save on disk, /save/New/a.txt gives /Save/New/a.txt: save is matched, New
        // turns matching off, and a.txt is then appended without a lookup.
        if (matching && !exists(resolved + element)) {
            const std::string found = matchEntry(resolved.substr(0, resolved.size() - 1), element);
            if (found.empty()) {
                matching = false;
            } else {
                resolved += found;
                continue;
            }
        }
        resolved += element;
    }
    if (resolved.empty()) resolved = "/";
    // The loop drops empty elements and with them a trailing slash; put back, it still makes the
    // system insist on a folder.
    if (path.size() > 1 && path.back() == '/') resolved += '/';
    return resolved;
}

FileHandle openFile(std::string_view path, std::uint32_t access, std::uint32_t creation) {
    int flags = 0;
    const bool read = access & GENERIC_READ;
    const bool write = access & GENERIC_WRITE;
    if (read && write) flags = O_RDWR;
    else if (write) flags = O_WRONLY;
    else flags = O_RDONLY;
    // CREATE_NEW fails on an existing file through O_EXCL, and TRUNCATE_EXISTING fails on a
    // missing one for want of O_CREAT. An unknown value acts as OPEN_EXISTING.
    switch (creation) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    case OPEN_EXISTING:
    default: break;
    }
    const std::string host = hostPath(path);
    // Non-blocking, so that a pipe or FIFO in place of a file does not wait
    // for a writer; the engine's files are regular files or devices.
    int fd = ::open(host.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return FileHandle{};
    struct stat st;
    // A folder can be opened with O_RDONLY, so the kind is checked here, on the descriptor rather
    // than the path, which could change in between.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        ::close(fd);
        return FileHandle{};
    }
    const int status = ::fcntl(fd, F_GETFL);
    // O_NONBLOCK was needed for the open alone; left on, reading a device could fail with EAGAIN,
    // which readFile takes for an error.
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return handleOf(fd);
}

std::int64_t readFile(FileHandle file, void* buffer, std::int64_t count) {
    if (!file || count < 0) return -1;
    std::int64_t total = 0;
    auto* out = static_cast<char*>(buffer);
    while (total < count) {
        ssize_t n = ::read(fdOf(file), out + total, static_cast<size_t>(count - total));
        if (n < 0) {
            if (errno == EINTR) continue;
            // An error after part of the data gives the count so far, so a short count can mean an
            // error as well as the end of the file.
            return total > 0 ? total : -1;
        }
        if (n == 0) break;
        total += n;
    }
    return total;
}

std::int64_t writeFile(FileHandle file, const void* buffer, std::int64_t count) {
    if (!file || count < 0) return -1;
    std::int64_t total = 0;
    const auto* in = static_cast<const char*>(buffer);
    while (total < count) {
        // write may take only part of the buffer; the loop goes on from the first byte not yet
        // written.
        ssize_t n = ::write(fdOf(file), in + total, static_cast<size_t>(count - total));
        if (n < 0) {
            if (errno == EINTR) continue;
            return total > 0 ? total : -1;
        }
        total += n;
    }
    return total;
}

std::int64_t seekFile(FileHandle file, std::int64_t offset, SeekOrigin origin) {
    if (!file) return -1;
    int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(fdOf(file), static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<std::int64_t>(r);
}

std::int64_t fileSize(FileHandle file) {
    struct stat st;
    if (!file || ::fstat(fdOf(file), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool flushFile(FileHandle file) { return file && ::fsync(fdOf(file)) == 0; }

void closeFile(FileHandle file) {
    if (file) ::close(fdOf(file));
}

PathKind pathKind(std::string_view path) {
    struct stat st;
    if (::stat(hostPath(path).c_str(), &st) != 0) return PathKind::Missing;
    return S_ISDIR(st.st_mode) ? PathKind::Folder : PathKind::File;
}

bool createFolder(std::string_view path) {
    const std::string host = hostPath(path);
    return ::mkdir(host.c_str(), 0755) == 0 || errno == EEXIST;
}

bool deleteFile(std::string_view path) { return ::unlink(hostPath(path).c_str()) == 0; }

bool renameFile(std::string_view from, std::string_view to) { return replaceHostFile(hostPath(from), hostPath(to)); }


bool listFolder(std::string_view path, std::vector<FolderEntry>& entries) {
    entries.clear();
    const std::string host = hostPath(path);
    DIR* dir = ::opendir(host.c_str());
    if (!dir) return false;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        // stat follows links, so a link to a folder is listed as a folder, and an entry whose
        // target is gone is left out.
        if (::stat((host + "/" + name).c_str(), &st) != 0) continue;
        entries.push_back({name, S_ISDIR(st.st_mode), static_cast<std::int64_t>(st.st_size),
                           static_cast<std::int64_t>(st.st_mtime)});
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return true;
}

std::string executablePath() {
    char buffer[4096];
    // readlink adds no terminator, so the string is built from the length n.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<size_t>(n));
}

std::string launchLinkPath() {
    const char* given = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    if (!given || !given[0]) return {};
    std::string path = given;
    // A relative start path is joined to the present working folder, so this gives the right
    // answer only while the process has not changed folder since its start.
    if (path[0] != '/') {
        char folder[4096];
        if (!::getcwd(folder, sizeof(folder))) return {};
        path = std::string(folder) + "/" + path;
    }
    // Started by its own path when the path, its "." and ".." taken away,
    // is the executable's.
    const std::string plain = std::filesystem::path(path).lexically_normal().string();
    return plain == executablePath() ? std::string() : plain;
}

std::string applicationDataFolder() {
    std::string folder;
    // A value that is not absolute is passed over, first for XDG_DATA_HOME and then for HOME.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        folder = xdg;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        folder = std::string(home) + "/.local/share";
    } else {
        return {};
    }
    // Create every missing element, as the system's "create" flag does.
    std::string partial;
    std::size_t pos = 1;
    while (pos <= folder.size()) {
        std::size_t next = folder.find('/', pos);
        if (next == std::string::npos) next = folder.size();
        // For /home/u/.local/share, partial is /home, /home/u, /home/u/.local and then the whole
        // path, so each parent exists before its child is made.
        partial = folder.substr(0, next);
        pos = next + 1;
        // EEXIST is accepted because another process may create the folder between the check and
        // mkdir.
        if (!partial.empty() && !exists(partial) && ::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            return {};
    }
    return folder;
}

}  // namespace platform
