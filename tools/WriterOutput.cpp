#include "WriterOutput.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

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
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80             ? 1
                                   : (c & 0xE0) == 0xC0 ? 2
                                   : (c & 0xF0) == 0xE0 ? 3
                                   : (c & 0xF8) == 0xF0 ? 4
                                                        : 0;
        if (length == 0 || i + length > text.size()) return i;
        std::uint32_t code = length == 1 ? c : c & (0x7Fu >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char n = static_cast<unsigned char>(text[i + k]);
            if ((n & 0xC0) != 0x80) return i;
            code = (code << 6) | (n & 0x3Fu);
        }
        static const std::uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return i;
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

// Writes bytes as a new file at path; false with the system's reason.
bool writeFile(const fs::path& path, const std::string& bytes, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool ok = file != nullptr;
    if (ok && !bytes.empty()) ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (ok) ok = std::fflush(file) == 0;
    const int reason = errno;
    if (file && std::fclose(file) != 0 && ok) ok = false;
    if (!ok) error = std::strerror(ok ? errno : reason);
    return ok;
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
    // Every output beside its target first, so that a failed write replaces
    // nothing.
    std::vector<fs::path> temporary;
    const auto removeTemporary = [&temporary] {
        std::error_code ignored;
        for (const fs::path& path : temporary) fs::remove(path, ignored);
    };
    for (const Output& output : outputs) {
        const fs::path target(output.path);
        fs::path path = target;
        path.replace_filename("." + target.filename().string() + "." + std::to_string(::getpid()) + ".writing");
        temporary.push_back(path);
        std::string reason;
        if (!writeFile(path, output.bytes, reason)) {
            error = "can't write [" + output.path + "]: " + reason;
            removeTemporary();
            return false;
        }
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        std::error_code code;
        fs::rename(temporary[i], fs::path(outputs[i].path), code);
        if (code) {
            error = "can't write [" + outputs[i].path + "]: " + code.message();
            temporary.erase(temporary.begin(), temporary.begin() + static_cast<std::ptrdiff_t>(i));
            removeTemporary();
            return false;
        }
    }
    return true;
}

bool writeInto(const std::string& folder, const std::vector<File>& files, std::string& error) {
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
        outputs.push_back({(fs::path(folder) / file.name).string(), file.bytes});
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
