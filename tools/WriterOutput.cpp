#include "WriterOutput.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

namespace writer_output {

namespace fs = std::filesystem;

std::string fileNameProblem(std::string_view name) {
    const std::string shown = "[" + std::string(name.substr(0, name.find('\0'))) + "]";
    if (name.empty()) return "an empty name is not a file name";
    if (name == "." || name == "..") return shown + " is not a file name";
    for (const char c : name) {
        if (c == '/' || c == '\\') return shown + " is not a plain file name: it names a folder";
        if (c == '\0') return shown + " holds a NUL byte";
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return shown + " holds a control character";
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

bool writeInto(const std::string& folder, const std::vector<File>& files, std::string& error) {
    std::set<std::string> names;
    for (const File& file : files) {
        if (std::string problem = fileNameProblem(file.name); !problem.empty()) {
            error = "can't write " + problem;
            return false;
        }
        if (!names.insert(file.name).second) {
            error = "two outputs are named [" + file.name + "]";
            return false;
        }
    }
    if (!makeFolder(folder, error)) return false;
    std::vector<fs::path> written;
    for (const File& file : files) {
        const fs::path path = folder.empty() ? fs::path(file.name) : fs::path(folder) / file.name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
        if (!out.flush()) {
            out.close();
            error = "can't write [" + path.string() + "]";
            std::error_code ignored;
            for (const fs::path& done : written) fs::remove(done, ignored);
            return false;
        }
        written.push_back(path);
    }
    return true;
}

bool writeAt(const std::string& path, std::string_view bytes, std::string& error) {
    const fs::path target(path);
    return writeInto(target.parent_path().string(), {{target.filename().string(), std::string(bytes)}}, error);
}

}  // namespace writer_output
