// Where the writers put what they write. Every writer names its output
// through these: an output folder (or the folder of an output file) may be
// relative to the working folder or absolute, existing or not, and is made
// with its missing parents; a file written into a folder carries a plain
// file name, so nothing lands outside the folder it was told.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace writer_output {

// Why a name can't name a file inside an output folder (it is empty, "."
// or "..", or holds a folder separator, a NUL or another control
// character); empty when it is a plain file name.
std::string fileNameProblem(std::string_view name);

// Makes folder and its missing parents ("" is the working folder). False
// with the reason in error.
bool makeFolder(const std::string& folder, std::string& error);
// Makes the folder an output file goes into.
bool makeFolderOf(const std::string& path, std::string& error);

struct File {
    std::string name;  // a plain file name, with its extension
    std::string bytes;
};

// Writes every file into folder, made first. Nothing is written when a name
// is not a plain file name or two files share a name; when a file can't be
// written, the files written before it are removed again. False with the
// reason in error.
bool writeInto(const std::string& folder, const std::vector<File>& files, std::string& error);

// Writes one file at path (its folder made first).
bool writeAt(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace writer_output
