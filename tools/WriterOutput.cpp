#include "WriterOutput.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include "foundation/Utf8.h"
#include "platform/FileReplace.h"
#include "platform/FileMove.h"

namespace writer_output {

namespace fs = std::filesystem;

bool answerHelp(int argc, char** argv, const char* tool, std::string_view usage, std::string_view format) {
    if (argc > 1 && std::strcmp(argv[1], "--help") != 0) return false;
    std::printf("usage: %s %.*s\n\n%.*s", tool, static_cast<int>(usage.size()), usage.data(),
                static_cast<int>(format.size()), format.data());
    if (!format.empty() && format.back() != '\n') std::printf("\n");
    return true;
}

bool readSource(const std::string& path, std::string& text, std::string& error) {
    const std::string shown = "can't read [" + path + "]: ";
    std::error_code code;
    if (fs::is_directory(fs::path(path), code)) {
        error = shown + "it is a folder, not a file";
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = shown + std::strerror(errno);
        return false;
    }
    text.clear();
    char buffer[65536];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, count);
    const bool failed = std::ferror(file) != 0;
    const int reason = errno;
    std::fclose(file);
    if (failed) error = shown + std::strerror(reason);
    return !failed;
}

bool holdsStatement(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        const std::size_t first = line.find_first_not_of(" \t\r\f\v");
        if (first != std::string_view::npos && line[first] != '#') return true;
        at = end + 1;
    }
    return false;
}

std::size_t malformedUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8LetterLength(text, i);
        if (length == 0) return i;
        i += length;
    }
    return std::string::npos;
}

std::string fileNameProblem(std::string_view name) {
    const std::string shown = "[" + std::string(name.substr(0, name.find('\0'))) + "]";
    if (name.empty()) return "an empty name is not a file name";
    if (name == "." || name == "..") return shown + " is not a file name";
    for (const char c : name) {
        if (c == '/' || c == '\\') return shown + " is not a plain file name: it names a folder";
        if (c == '\0') return shown + " holds a NUL byte";
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return shown + " holds a control character";
    }
    if (malformedUtf8(name) != std::string_view::npos) return shown + " is not UTF-8";
    return {};
}

std::string sameNameProblem(const std::vector<File>& files) {
    for (std::size_t i = 0; i < files.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (files[i].name == files[j].name) {
                const int line = std::max(files[i].line, files[j].line);
                const int first = std::min(files[i].line, files[j].line);
                return (line ? "line " + std::to_string(line) + ": " : std::string()) + "a second output named [" +
                       files[i].name + "]" + (first ? " (first on line " + std::to_string(first) + ")" : "");
            }
    return {};
}

bool makeFolder(const std::string& folder, std::string& error) {
    if (folder.empty()) return true;
    std::error_code code;
    fs::create_directories(fs::path(folder), code);
    if (!code && fs::is_directory(fs::path(folder), code)) return true;
    error = "can't make the folder [" + folder + "]" + (code ? ": " + code.message() : std::string());
    return false;
}

bool makeFolderOf(const std::string& path, std::string& error) {
    return makeFolder(fs::path(path).parent_path().string(), error);
}

namespace {

// What a run leaves beside a target while it writes: the new bytes under
// ".name.<pid>.writing" and, while the outputs are moved into place, the
// previous file under ".name.<pid>.kept".
constexpr const char* kWriting = ".writing";
constexpr const char* kKept = ".kept";

fs::path besideTarget(const fs::path& target, const char* kind) {
    fs::path path = target;
    path.replace_filename("." + target.filename().string() + "." + std::to_string(::getpid()) + kind);
    return path;
}

std::string folderOf(const fs::path& path) {
    const fs::path folder = path.parent_path();
    return folder.empty() ? std::string(".") : folder.string();
}

// Whether the run that made a file of its pid has ended: no process has
// that pid (one of another user's has), or it is this one's, which has
// made none yet.
bool runEnded(pid_t pid) { return pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH); }

// Removes from folder what runs ended early (by a signal, a power cut)
// left there: their temporary files and the previous files they had kept
// aside. Those of runs still going are left alone.
void removeLeftovers(const std::string& folder) {
    std::error_code code;
    for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
        const std::string name = it->path().filename().string();
        std::size_t stem = std::string::npos;
        for (const char* kind : {kWriting, kKept}) {
            const std::string_view suffix(kind);
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                stem = name.size() - suffix.size();
        }
        if (name.empty() || name[0] != '.' || stem == std::string::npos) continue;
        const std::size_t dot = name.rfind('.', stem - 1);
        if (dot == std::string::npos || dot < 2 || dot + 1 == stem || stem - dot > 10) continue;
        const std::string digits = name.substr(dot + 1, stem - dot - 1);
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const long pid = std::stol(digits);
        if (pid <= 0 || pid > 0x3FFFFFFF || !runEnded(static_cast<pid_t>(pid))) continue;
        std::error_code ignored;
        if (!it->is_directory(ignored)) fs::remove(it->path(), ignored);
    }
}

// Follows the symbolic links path ends in, so that an output that is a
// link is written through to the file it names. False when the links go
// round.
bool followLinks(fs::path& path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::error_code code;
        const fs::path to = fs::read_symlink(path, code);
        if (code) return true;
        path = to.is_absolute() ? to : path.parent_path() / to;
    }
    return false;
}

// Writes bytes as a new file at path, flushed to the disk, with the
// permissions of the file it will replace (mode, or the usual ones when
// negative); false with the system's reason. The file is flushed through
// the descriptor that wrote it, before it takes its mode: a mode such as
// 0200 or 0000 would not let it be opened again.
bool writeFile(const fs::path& path, const std::string& bytes, int mode, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    bool ok = fd >= 0;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) continue;
        ok = count > 0;
        if (ok) done += static_cast<std::size_t>(count);
    }
    if (ok) ok = platform::syncOpenHostFile(fd);
    if (ok && mode >= 0) ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
    int reason = errno;
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        ok = false;
        reason = errno;
    }
    if (!ok) error = std::strerror(reason ? reason : EIO);
    return ok;
}

// Keeps the file at target aside at kept, to be put back should a later
// output fail to move: a second link to it, or a copy where the folder
// takes no links.
bool keepAside(const fs::path& target, const fs::path& kept, int mode, std::string& error) {
    if (::link(target.c_str(), kept.c_str()) == 0) return true;
    std::string bytes;
    return readSource(target.string(), bytes, error) && writeFile(kept, bytes, mode, error);
}

// The signals that end a run from outside, held back while the outputs
// move so that none ends it with part of them moved.
class HeldSignals {
public:
    HeldSignals() {
        sigset_t held;
        sigemptyset(&held);
        for (const int number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&held, number);
        ::sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~HeldSignals() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t before_;
};

// One output on its way into place.
struct Staged {
    const Output* output;
    fs::path target;     // the file replaced: the output's path, its links followed
    fs::path temporary;  // the new bytes until they move
    fs::path kept;       // the previous file while the outputs move
    bool previous = false;
    int mode = -1;  // the previous file's permissions
};

// Removes what the run made beside its targets.
void removeStaging(const std::vector<Staged>& staged) {
    std::error_code ignored;
    for (const Staged& s : staged) {
        fs::remove(s.temporary, ignored);
        fs::remove(s.kept, ignored);
    }
}

}  // namespace

bool writeOutputs(const std::vector<Output>& outputs, std::string& error) {
    std::set<fs::path> targets;
    for (const Output& output : outputs) {
        const fs::path target(output.path);
        if (output.path.empty()) {
            error = "an empty output name: name a file";
            return false;
        }
        const std::string name = target.filename().string();
        if (name.empty() || name == "." || name == "..") {
            error = "can't write [" + output.path + "]: it names a folder, not a file";
            return false;
        }
        std::error_code code;
        if (fs::is_directory(target, code)) {
            error = "can't write [" + output.path + "]: it is a folder";
            return false;
        }
        if (!targets.insert(fs::absolute(target, code).lexically_normal()).second) {
            error = "two outputs are [" + output.path + "]";
            return false;
        }
    }
    for (const Output& output : outputs)
        if (!makeFolderOf(output.path, error)) return false;

    std::vector<Staged> staged;
    std::set<fs::path> files;
    std::set<std::string> folders;
    for (const Output& output : outputs) {
        Staged s{&output, fs::path(output.path), {}, {}};
        if (!followLinks(s.target)) {
            error = "can't write [" + output.path + "]: its symbolic links go round";
            return false;
        }
        std::error_code code;
        fs::path file = fs::weakly_canonical(s.target, code);
        if (code) file = fs::absolute(s.target, code).lexically_normal();
        if (!files.insert(file).second) {
            error = "two outputs are [" + output.path + "]";
            return false;
        }
        s.temporary = besideTarget(s.target, kWriting);
        s.kept = besideTarget(s.target, kKept);
        struct stat st;
        if (::stat(s.target.c_str(), &st) == 0) {
            s.previous = true;
            s.mode = static_cast<int>(st.st_mode & 0777);
        }
        folders.insert(folderOf(s.target));
        staged.push_back(std::move(s));
    }
    for (const std::string& folder : folders) removeLeftovers(folder);

    // Every output beside its target first, so that a failed write replaces
    // nothing; then every previous file kept aside, to be put back should
    // one of the moves fail.
    for (std::size_t i = 0; i < staged.size(); ++i) {
        std::string reason;
        if (!writeFile(staged[i].temporary, staged[i].output->bytes, staged[i].mode, reason)) {
            error = "can't write [" + staged[i].output->path + "]: " + reason;
            removeStaging({staged.begin(), staged.begin() + static_cast<std::ptrdiff_t>(i + 1)});
            return false;
        }
    }
    for (std::size_t i = 0; i < staged.size(); ++i) {
        std::string reason;
        if (staged[i].previous && !keepAside(staged[i].target, staged[i].kept, staged[i].mode, reason)) {
            error = "can't write [" + staged[i].output->path + "]: its previous file can't be kept aside: " + reason;
            removeStaging(staged);
            return false;
        }
    }

    // The new bytes are on the disk (writeFile flushed them); each move
    // flushes the folder after.
    const HeldSignals held;
    for (std::size_t i = 0; i < staged.size(); ++i) {
        if (platform::moveHostFile(staged[i].temporary.string(), staged[i].target.string())) continue;
        error = "can't write [" + staged[i].output->path + "]: " + std::strerror(errno);
        std::string lost;
        std::vector<Staged> undone(staged.begin(), staged.end());
        for (std::size_t j = 0; j < i; ++j) {
            const Staged& s = staged[j];
            std::error_code code;
            if (s.previous ? platform::moveHostFile(s.kept.string(), s.target.string()) : fs::remove(s.target, code))
                continue;
            // What can't be put back stays where the message says.
            lost += (lost.empty() ? "" : ", ") + ("[" + s.output->path + "]") +
                    (s.previous ? " (the previous file is [" + s.kept.string() + "])" : " (it was new)");
            undone[j].kept.clear();
        }
        error += lost.empty() ? "; no output was replaced" : "; these outputs are new and could not be undone: " + lost;
        removeStaging(undone);
        return false;
    }
    removeStaging(staged);
    return true;
}

bool writeInto(const std::string& folder, const std::vector<File>& files, std::string& error,
               std::vector<std::string>* kept) {
    if (folder.empty()) {
        error = "an empty output folder name: name a folder (\".\" for the working folder)";
        return false;
    }
    std::set<std::string> names;
    std::vector<Output> outputs;
    for (const File& file : files) {
        if (std::string problem = fileNameProblem(file.name); !problem.empty()) {
            error = "can't write " + problem;
            return false;
        }
        if (!names.insert(file.name).second) {
            error = "two outputs are named [" + file.name + "]";
            return false;
        }
        const fs::path path = fs::path(folder) / file.name;
        struct stat st;
        if (file.standIn && ::lstat(path.c_str(), &st) == 0) {
            if (kept) kept->push_back(file.name);
            continue;
        }
        outputs.push_back({path.string(), file.bytes});
    }
    std::error_code code;
    if (fs::exists(fs::path(folder), code) && !fs::is_directory(fs::path(folder), code)) {
        error = "can't make the folder [" + folder + "]: a file of that name is there";
        return false;
    }
    return writeOutputs(outputs, error);
}

bool writeAt(const std::string& path, std::string_view bytes, std::string& error) {
    return writeOutputs({{path, std::string(bytes)}}, error);
}

}  // namespace writer_output
