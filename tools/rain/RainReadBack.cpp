/*
 * Checks a rain map by reading its header and then its data into one RainData, both of which must
 * be consumed to the last byte.
 */
#include "rain/RainReadBack.h"

#include "GameReadBack.h"
#include "effects/RainMap.h"
#include "foundation/DataStream.h"

namespace rain_tools {

bool gameReadsRainFiles(const RainFiles& files, std::string& error) {
    // The header and the data are read together, as the game loads them.
    const auto readsBoth = [&](const writer_output::File&) {
        std::string header = files.header;
        std::string data = files.data;
        MemoryStream headerStream(header.data(), static_cast<std::int32_t>(header.size()));
        MemoryStream dataStream(data.data(), static_cast<std::int32_t>(data.size()));
        RainData rain;
        return rain.readHeader(headerStream) == headerStream.size() && rain.readData(dataStream) == dataStream.size();
    };
    // One entry stands for both files, because the callback ignores its argument and reads the
    // pair.
    return gameReadsBack({{"", files.header}}, readsBoth, error);
}

}  // namespace rain_tools
