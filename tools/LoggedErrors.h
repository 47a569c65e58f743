// The engine's error reports a writer passes on: what the game's readers
// log while a writer reads its data or its output, said with the writer's
// own message instead of only in the engine log.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "foundation/Log.h"

class LoggedErrors {
public:
    LoggedErrors() : first_(engineLog().recordCount()) {}

    // The error records logged since this was made, each after ": ".
    std::string text() const {
        std::string joined;
        const std::vector<LogRecord> records = engineLog().records();
        for (std::size_t i = first_; i < records.size(); ++i)
            if (records[i].level <= LevelError) joined += ": " + records[i].text;
        return joined;
    }

private:
    std::size_t first_;
};
