// The command line shared by the writers that turn one text source into
// their output: "tool SOURCE OUTPUT" for one output file, "tool SOURCE
// FOLDER" for the files of a description; "-" reads the source from stdin;
// "--help" or no arguments print the usage and the source's format. A
// source the writer refuses is said on standard error as "tool: SOURCE:
// line N: reason", and nothing is written; so is a source that can't be
// read or defines nothing. The output goes where WriterOutput.h says; the
// files written into a folder are named on standard output, one a line (a
// stand-in kept out by a file already there is not).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "WriterOutput.h"

// The text of the source named on the command line; false (said on
// standard error) when it can't be read, holds no statement or holds a NUL
// byte (which would cut a name or a text short where it is stored).
inline bool readWriterSource(const char* tool, const char* path, std::string& text) {
    std::string error;
    if (std::string(path) == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), {});
    } else if (!writer_output::readSource(path, text, error)) {
        std::cerr << tool << ": " << error << "\n";
        return false;
    }
    if (const std::size_t nul = text.find('\0'); nul != std::string::npos) {
        const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n');
        std::cerr << tool << ": " << path << ": line " << line << ": holds a NUL byte\n";
        return false;
    }
    if (!writer_output::holdsStatement(text)) {
        std::cerr << tool << ": " << path << ": the source defines nothing\n";
        return false;
    }
    return true;
}

// What a writer's command line gives: its usage line and a summary of its
// source's format (for "--help").
struct WriterHelp {
    const char* tool;
    const char* usage;
    const char* format;
};

// The common road: the command line, the source, the converter's files
// (bool convert(text, files, error)), then the output: the one file at
// OUTPUT (oneFile), or the files into the folder FOLDER, their names
// printed one a line. Returns the process's exit code: 0, 1 on failure, 2
// for a wrong command line.
template <class Convert>
int runWriter(int argc, char** argv, const WriterHelp& help, bool oneFile, Convert convert) {
    if (writer_output::answerHelp(argc, argv, help.tool, help.usage, help.format)) return 0;
    if (argc != 3) {
        std::cerr << "usage: " << help.tool << " " << help.usage << "\n";
        return 2;
    }
    std::string text;
    if (!readWriterSource(help.tool, argv[1], text)) return 1;
    std::vector<writer_output::File> files;
    std::string error;
    if (!convert(text, files, error)) {
        std::cerr << help.tool << ": " << argv[1] << ": " << error << "\n";
        return 1;
    }
    if (files.empty()) {
        std::cerr << help.tool << ": " << argv[1] << ": the source defines nothing to write\n";
        return 1;
    }
    if (std::string problem = writer_output::sameNameProblem(files); !problem.empty()) {
        std::cerr << help.tool << ": " << argv[1] << ": " << problem << "\n";
        return 1;
    }
    std::vector<std::string> kept;
    if (oneFile ? !writer_output::writeAt(argv[2], files.front().bytes, error)
                : !writer_output::writeInto(argv[2], files, error, &kept)) {
        std::cerr << help.tool << ": " << error << "\n";
        return 1;
    }
    if (!oneFile)
        for (const writer_output::File& file : files)
            if (std::find(kept.begin(), kept.end(), file.name) == kept.end()) std::printf("%s\n", file.name.c_str());
    return 0;
}

// "tool SOURCE OUTPUT": the converter gives the output's bytes, or an empty
// string with the reason in error.
template <class Convert>
int runTextWriter(int argc, char** argv, const WriterHelp& help, Convert convert) {
    return runWriter(
        argc, argv, help, true,
        [&](const std::string& text, std::vector<writer_output::File>& files, std::string& error) {
            std::string bytes = convert(text, error);
            if (bytes.empty()) return false;
            files.push_back({"", std::move(bytes)});
            return true;
        });
}

// "tool SOURCE FOLDER": the converter fills the files of the description.
template <class Convert>
int runFolderWriter(int argc, char** argv, const WriterHelp& help, Convert convert) {
    return runWriter(argc, argv, help, false, convert);
}
