// The command line shared by the writers that turn one text source into
// their output: "tool SOURCE OUTPUT" for one output file, "tool SOURCE
// FOLDER" for the files of a description; "-" reads the source from stdin.
// A source the writer refuses is said on standard error as "tool: SOURCE:
// line N: reason", and nothing is written. The output goes where
// WriterOutput.h says.
#pragma once

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "WriterOutput.h"

// The text of the source named on the command line; false (said on
// standard error) when it can't be read.
inline bool readWriterSource(const char* tool, const char* path, std::string& text) {
    if (std::string(path) == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), {});
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << tool << ": can't read [" << path << "]\n";
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

// The common road: the command line, the source, the converter's files
// (bool convert(text, files, error)), then the output: the one file at
// OUTPUT (oneFile), or the files into the folder FOLDER, their names
// printed one a line. Returns the process's exit code: 0, 1 on failure, 2
// for a wrong command line.
template <class Convert>
int runWriter(int argc, char** argv, const char* tool, const char* usage, bool oneFile, Convert convert) {
    if (argc != 3) {
        std::cerr << "usage: " << tool << " " << usage << "\n";
        return 2;
    }
    std::string text;
    if (!readWriterSource(tool, argv[1], text)) return 1;
    std::vector<writer_output::File> files;
    std::string error;
    if (!convert(text, files, error)) {
        std::cerr << tool << ": " << argv[1] << ": " << error << "\n";
        return 1;
    }
    if (oneFile ? !writer_output::writeAt(argv[2], files.front().bytes, error)
                : !writer_output::writeInto(argv[2], files, error)) {
        std::cerr << tool << ": " << error << "\n";
        return 1;
    }
    if (!oneFile)
        for (const writer_output::File& file : files) std::printf("%s\n", file.name.c_str());
    return 0;
}

// "tool SOURCE OUTPUT": the converter gives the output's bytes, or an empty
// string with the reason in error.
template <class Convert>
int runTextWriter(int argc, char** argv, const char* tool, const char* usage, Convert convert) {
    return runWriter(argc, argv, tool, usage, true,
                     [&](const std::string& text, std::vector<writer_output::File>& files, std::string& error) {
                         std::string bytes = convert(text, error);
                         if (bytes.empty()) return false;
                         files.push_back({"", std::move(bytes)});
                         return true;
                     });
}

// "tool SOURCE FOLDER": the converter fills the files of the description.
template <class Convert>
int runFolderWriter(int argc, char** argv, const char* tool, const char* usage, Convert convert) {
    return runWriter(argc, argv, tool, usage, false, convert);
}
