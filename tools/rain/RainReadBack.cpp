#include "rain/RainReadBack.h"

#include "LoggedErrors.h"
#include "effects/RainMap.h"
#include "foundation/DataStream.h"

namespace rain_tools {

bool gameReadsRainFiles(const RainFiles& files, std::string& error) {
    const LoggedErrors logged;
    std::string header = files.header;
    std::string data = files.data;
    MemoryStream headerStream(header.data(), static_cast<std::int32_t>(header.size()));
    MemoryStream dataStream(data.data(), static_cast<std::int32_t>(data.size()));
    RainData rain;
    if (rain.readHeader(headerStream) == headerStream.size() && rain.readData(dataStream) == dataStream.size())
        return true;
    error = "the game's reader refuses the rain map" + logged.text();
    return false;
}

}  // namespace rain_tools
