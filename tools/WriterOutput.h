// Where the writers put what they write, how they read their sources and
// how they answer "--help". Every writer names its output through these: an
// output folder (or the folder of an output file) may be relative to the
// working folder or absolute, existing or not, and is made with its missing
// parents; a file written into a folder carries a plain file name, so
// nothing lands outside the folder it was told. A run's outputs are written
// beside their targets under temporary names, flushed to the disk and moved
// into place only when all are written, the previous files kept aside until
// every move is done: a run that fails leaves the outputs of the run before
// as they were.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace writer_output {

// "--help" or no arguments at all: prints the tool's usage line and the
// summary of its input format on standard output and gives true (the tool
// then exits with 0 and writes nothing).
bool answerHelp(int argc, char** argv, const char* tool, std::string_view usage, std::string_view format);

// Reads the file at path whole. False with "can't read [path]: reason" in
// error (a folder, a missing or unreadable file).
bool readSource(const std::string& path, std::string& text, std::string& error);

// True when the text holds a statement: a line whose first word does not
// start with "#" (blank and comment lines define nothing).
bool holdsStatement(std::string_view text);

// Where the text stops being well-formed UTF-8 (a stray or missing
// continuation byte, an overlong form, a surrogate, a code past U+10FFFF);
// npos when it is well formed.
std::size_t malformedUtf8(std::string_view text);

// Why a name can't name a file inside an output folder (it is empty, "."
// or "..", or holds a folder separator, a NUL or another control
// character, or is not UTF-8); empty when it is a plain file name.
std::string fileNameProblem(std::string_view name);

// Makes folder and its missing parents ("" is the working folder). False
// with the reason in error.
bool makeFolder(const std::string& folder, std::string& error);
// Makes the folder an output file goes into.
bool makeFolderOf(const std::string& path, std::string& error);

struct File {
    std::string name;  // a plain file name, with its extension
    std::string bytes;
    int line = 0;  // the source line that makes it (0: none in particular)
    // A stand-in the game needs where nothing else gives the file (an
    // empty list): written only where the folder holds no file of its
    // name, so that what another writer wrote there is kept.
    bool standIn = false;
};

// "line N: a second output named [x] (first on line M)" when two files
// share a name; empty otherwise.
std::string sameNameProblem(const std::vector<File>& files);

// One output file of a run: where it goes and what it holds.
struct Output {
    std::string path;
    std::string bytes;
};

// Writes every output at its path, their folders made first: each is
// written beside its target under a temporary name, and all are moved into
// place once every one is written, each flushed to the disk before it
// replaces the previous file. Nothing is replaced when a path names a
// folder (or is empty), two outputs share a path, a write fails or a move
// fails (the outputs already moved are put back). An output that is a
// symbolic link is written through to the file it names; a replaced file
// keeps its permissions. What runs ended early left beside the targets is
// removed first. False with the reason in error.
bool writeOutputs(const std::vector<Output>& outputs, std::string& error);

// Writes every file into folder ("." for the working folder), as
// writeOutputs does. Nothing is written when a name is not a plain file
// name or two files share a name. A stand-in is left out where the folder
// holds a file of its name (a link to one counts); the names of those kept
// are added to kept when given.
bool writeInto(const std::string& folder, const std::vector<File>& files, std::string& error,
               std::vector<std::string>* kept = nullptr);

// Writes one file at path, as writeOutputs does.
bool writeAt(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace writer_output
