// The rain-map files read back through the game's own rain-map reader: the
// commands write no rain map the game refuses (an index-table entry that
// names no segment, a table that does not match the grid).
#pragma once

#include <string>

#include "rain/RainWriter.h"

namespace rain_tools {

// False, with the reader's reasons in error, when the game's reader
// refuses the header or the data file.
bool gameReadsRainFiles(const RainFiles& files, std::string& error);

}  // namespace rain_tools
