// What a writer wrote, read back through the game's own reader before
// anything is written: a file that the reader refuses or reads otherwise
// than described (one that could not be stored at all among them) is
// refused with the reader's own messages, at the source line that makes it
// (when there is one).
#pragma once

#include <string>
#include <vector>

#include "LoggedErrors.h"
#include "WriterOutput.h"

// read(file) gives true when the game's reader takes the file's bytes
// whole and reads back what was described. False with the first file's
// reason in error.
template <class Read>
bool gameReadsBack(const std::vector<writer_output::File>& files, Read read, std::string& error) {
    const LoggedErrors logged;
    for (const writer_output::File& file : files) {
        const std::string at = file.line > 0 ? "line " + std::to_string(file.line) + ": " : std::string();
        const std::string name = file.name.empty() ? std::string("the output") : "[" + file.name + "]";
        if (!read(file)) {
            error = at + "the game does not read " + name + " back as described" + logged.text();
            return false;
        }
    }
    return true;
}
