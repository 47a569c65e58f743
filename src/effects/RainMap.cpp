#include "effects/RainMap.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "app/GameCore.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/Matrix.h"
#include "foundation/MersenneTwister.h"
#include "foundation/PackedStream.h"
#include "model/Y3MeshStream.h"
#include "render/DXTextureHandler.h"
#include "render/RenderCore.h"
#include "render/VideoCore.h"
#include "render/VideoDevice.h"
#include "render/shaders/ShaderCore.h"
#include "render/states/DXStateCache.h"
#include "resources/PackageDatabase.h"

namespace {

RainMapDataManager* installedManager = nullptr;

// The rain programs: drops and ripples, both coloured by PS_RAINMAP.
constexpr std::int32_t kDropVertexProgram = 4;
constexpr std::int32_t kRippleVertexProgram = 5;
constexpr std::int32_t kRainPixelProgram = 2;

// The drops' streaks on screen: at most this many pixels wide, and on a
// picture narrower than the reference width as much narrower (the save's
// small picture keeps the frame's look: a streak three pixels wide there
// would cover three times its share of the scene). A streak
// longer on the picture than the reference share of its height is fainter
// by as much, down to the faintest share: its light spread along it (a
// streak at four metres before a level view is about the reference's
// length). A drop nearer the eye than the fade's start is not drawn, one
// beyond its end fully (units of the world, from the eye).
constexpr float kRainStreakPixels = 3.0f;
constexpr float kRainStreakPixelsWidth = 1024.0f;
constexpr float kRainStreakReference = 0.13f;
constexpr float kRainStreakFaintest = 0.25f;
constexpr float kRainFadeStart = 1.0f;
constexpr float kRainFadeEnd = 1.25f;

// Rain is drawn only with shaders.
bool rainShaders() {
    return textureEnvironment().videoSetup().details != VideoDetailsMinimum &&
           !(gameCore.video && gameCore.video->fixedPipeline);
}

IDirect3DDevice9* rainDevice() { return textureEnvironment().device(); }

void setVector(ShaderCore& shaders, ShaderProgram* program, const char* name, float x, float y, float z, float w) {
    if (VertexData* variable = shaders.programVariable(program, name)) {
        variable->changed = 0;
        variable->setValues(x, y, z, w);
    }
}

// A whole-field read that counts into total; false once the record failed.
bool readField(DataStream& stream, void* field, std::int32_t bytes, std::int32_t& total) {
    return addField(total, readExact(stream, field, bytes));
}

// FNV-1a of a segment's vertices: tells a record read again from its file.
std::uint64_t vertexChecksum(const Y3MeshStream& stream) {
    std::uint64_t h = 14695981039346656037ull;
    const std::uint8_t* bytes = stream.getData();
    const std::int32_t size = stream.getSize();
    for (std::int32_t i = 0; bytes && i < size; ++i) {
        h ^= bytes[i];
        h *= 1099511628211ull;
    }
    return h;
}

// The unpacked size of the data file a stored record holds: from its header
// when it is packed or stored, else the record's own size.
std::uint32_t storedFileSize(const DataFileMap& map) {
    constexpr std::uint32_t kHeader = 9;
    if (map.size > kHeader && map.data[0] <= 1) {
        std::uint32_t packed = 0, unpacked = 0;
        std::memcpy(&packed, map.data + 1, 4);
        std::memcpy(&unpacked, map.data + 5, 4);
        if (std::uint64_t(packed) + kHeader == map.size) return map.data[0] == 1 ? unpacked : packed;
    }
    return map.size;
}

}  // namespace

RainMapDataManager* rainMapDataManager() { return installedManager; }
void setRainMapDataManager(RainMapDataManager* manager) { installedManager = manager; }

std::int16_t rainHeightCode(float height) {
    if (!std::isfinite(height)) return kRainMissingHeight;
    const float scaled = std::trunc(height * 32.0f);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

std::int32_t rainCellOf(float position, float origin) {
    const float cell = std::trunc(0.1f * (position - origin));
    // Far away (or not a number): a cell no grid holds.
    if (!(std::fabs(cell) < 1.0e6f)) return std::numeric_limits<std::int32_t>::min() / 2;
    return static_cast<std::int32_t>(cell);
}

std::int32_t rainDropsDrawn(std::int32_t dx, std::int32_t dz, bool ripplePass) {
    const double d = std::sqrt(double(dx) * dx + double(dz) * dz) / std::sqrt(18.0);
    const double share = ripplePass ? 1.0 - d * d : (1.0 - d) * (1.0 - d);
    if (share <= 0.01) return 0;
    return static_cast<std::int32_t>(share * kRainDropsPerCell);
}

const std::array<std::uint16_t, kRainDropsPerCell>& rainDropDrawOrder() {
    static const std::array<std::uint16_t, kRainDropsPerCell> order = [] {
        // Each drop's place on the cell's 20 x 20 grid (column 2c + a along
        // x, row 2d + b along z) ranked by the fractional part of a lattice
        // of the plastic number's inverse powers: the places of lowest rank
        // spread evenly over the grid for every count.
        constexpr double kAlongX = 0.7548776662466927, kAlongZ = 0.5698402909980532;
        std::array<double, kRainDropsPerCell> rank{};
        std::array<std::uint16_t, kRainDropsPerCell> drops{};
        for (std::int32_t i = 0; i < kRainDropsPerCell; ++i) {
            const std::int32_t column = 2 * (i / 40) + (i / 2) % 2, row = 2 * ((i / 4) % 10) + i % 2;
            const double value = kAlongX * column + kAlongZ * row;
            rank[std::size_t(i)] = value - std::floor(value);
            drops[std::size_t(i)] = static_cast<std::uint16_t>(i);
        }
        std::stable_sort(drops.begin(), drops.end(),
                         [&](std::uint16_t a, std::uint16_t b) { return rank[a] < rank[b]; });
        return drops;
    }();
    return order;
}

std::unique_ptr<Y3MeshStream> buildRainDropStream(const RainSettings& settings, float baseX, float baseZ,
                                                  const std::int16_t (&heights)[kRainDropsPerCell]) {
    std::unique_ptr<Y3MeshStream> stream(Y3MeshStream::create(kRainVertexFormat, kRainVerticesPerCell));
    if (!stream || stream->getCount() != kRainVerticesPerCell) return nullptr;
    // Settings that would divide by zero draw from one frame of a one-frame strip.
    const std::int32_t framesUsed = std::max(settings.dropFramesUsed, 1);
    const float strip = static_cast<float>(std::max(settings.dropFramesInStrip, 1));
    static const float kCorners[4][2] = {{-0.5f, 1.0f}, {-0.5f, 0.0f}, {0.5f, 0.0f}, {0.5f, 1.0f}};
    std::int32_t drop = 0;
    for (int c = 0; c < 10; ++c)
        for (int d = 0; d < 10; ++d)
            for (int a = 0; a < 2; ++a)
                for (int b = 0; b < 2; ++b, ++drop) {
                    const float r1 = float(MersenneTwister::nextDouble());
                    const float r2 = float(MersenneTwister::nextDouble());
                    const float r3 = float(MersenneTwister::nextDouble());
                    const float r4 = float(MersenneTwister::nextDouble());
                    const D3DXVECTOR3 position{baseX + float(c) + 0.5f * float(a) + 0.5f * r1 - 0.25f,
                                               float(heights[drop]) / 32.0f,
                                               baseZ + float(d) + 0.5f * float(b) + 0.5f * r2 - 0.25f};
                    const float size = settings.dropSizeMin + r3 * (settings.dropSizeMax - settings.dropSizeMin);
                    const float length = float(settings.dropPhaseScale) * size + float(settings.dropPhaseBase);
                    const float phase = r4 * length;
                    const std::int32_t frame = std::rand() % framesUsed;
                    const float u0 = float(frame) / strip;
                    const float u1 = float(frame + 1) / strip;
                    for (int v = 0; v < 4; ++v) {
                        const std::int32_t i = drop * 4 + v;
                        stream->setPosition(i, position);
                        stream->setNormal(i, D3DXVECTOR3{phase, 1.0f, 0.0f});
                        stream->setUV(i, D3DXVECTOR2{kCorners[v][0], kCorners[v][1]});
                        stream->setLightmapUV(i, D3DXVECTOR2{v < 2 ? u0 : u1, length});
                    }
                }
    return stream;
}

// ---- RainData ----

RainData::RainData() { indices.setUsage(D3DUSAGE_WRITEONLY); }

RainData::~RainData() { releaseContents(); }

std::int32_t RainData::readHeader(DataStream& stream) {
    std::memset(name, 0, sizeof name);
    std::int32_t total = 0;
    std::uint16_t length = 0;
    if (!addField(total, readU16(stream, length))) return total;
    std::string text(length, '\0');
    if (length > 0 && !readField(stream, text.data(), length, total)) return total;
    std::memcpy(name, text.data(), std::min<std::size_t>(text.size(), sizeof name - 1));
    RainSettings read;
    static_assert(std::endian::native == std::endian::little, "rain settings are read in place");
    if (!readField(stream, &read, sizeof read, total)) return total;
    // The texture names are zero-terminated whatever the file holds.
    read.dropTexture[sizeof read.dropTexture - 1] = 0;
    read.rippleTexture[sizeof read.rippleTexture - 1] = 0;
    settings = read;
    flags |= kRainDataLoaded;
    return total;
}

std::int32_t RainData::writeHeader(DataStream& stream) const {
    std::int32_t total = 0;
    const auto length = static_cast<std::uint16_t>(std::strlen(name));
    if (!addField(total, writeU16(stream, length))) return total;
    if (length > 0 && !addField(total, stream.write(name, length))) return total;
    addField(total, stream.write(&settings, sizeof settings));
    return total;
}

std::int32_t RainData::readData(DataStream& stream, bool keepVertices) {
    releaseContents();
    Log& log = engineLog();
    const std::int32_t start = stream.tell();
    std::int32_t total = 0;
    // A damaged form: "Rain map [name]: reason", or a message of its own.
    auto fail = [&](const char* reason) {
        log.error("Rain map [%s]: %s", name, reason);
        releaseContents();
        return total < 0 ? total : -1;
    };
    auto failWith = [&](const char* message) {
        log.error("%s", message);
        releaseContents();
        return total < 0 ? total : -1;
    };
    std::int32_t gridWidth = 0, gridHeight = 0;
    float corner[3] = {};
    if (!addField(total, readI32(stream, gridWidth)) || !addField(total, readI32(stream, gridHeight)) ||
        !readField(stream, corner, sizeof corner, total))
        return fail("grid cut short");
    if (gridWidth < 0 || gridHeight < 0) return fail("negative grid size");
    std::uint32_t count = 0;
    if (!addField(total, readU32(stream, count))) return fail("index table cut short");
    // One entry a cell, no more and no fewer, and all of them in the stream.
    if (std::uint64_t(count) != std::uint64_t(gridWidth) * std::uint64_t(gridHeight))
        return fail("index table does not match the grid");
    if (std::uint64_t(count) * 4 > std::uint64_t(bytesLeft(stream)))
        return fail("index table cut short");
    std::vector<std::int32_t> table(count);
    if (count > 0 && !readField(stream, table.data(), std::int32_t(count * 4), total))
        return fail("index table cut short");
    std::uint32_t segmentCount = 0;
    if (!addField(total, readU32(stream, segmentCount))) return fail("segments cut short");
    // Every segment record takes at least its magic, code and count.
    if (std::uint64_t(segmentCount) * 12 > std::uint64_t(bytesLeft(stream)))
        return fail("segments cut short");
    std::vector<RainSegment> read;
    read.reserve(segmentCount);
    for (std::uint32_t i = 0; i < segmentCount; ++i) {
        Y3MeshStream* made = nullptr;
        const std::int32_t at = stream.tell() - start;
        const std::int32_t bytes = Y3MeshStream::readStreamRecord(stream, made);
        std::unique_ptr<Y3MeshStream> segment(made);
        if (!addField(total, bytes) || !segment) return fail("damaged segment");
        if (segment->getFormat() != kRainVertexFormat) return failWith("Invalid rain map vertex stream type");
        // Every draw reads the cell's 1,600 vertices.
        if (segment->getCount() != kRainVerticesPerCell) return fail("segment of the wrong size");
        const std::uint64_t checksum = vertexChecksum(*segment);
        if (!keepVertices) segment->freeVertices();
        read.push_back({false, std::move(segment), false, std::uint32_t(at), std::uint32_t(bytes), checksum});
    }
    for (std::int32_t entry : table)
        if (entry < -1 || entry >= std::int32_t(segmentCount)) return failWith("Rain map index table is broken");
    std::int16_t missing[kRainDropsPerCell];
    std::fill(std::begin(missing), std::end(missing), kRainMissingHeight);
    emptyCell = buildRainDropStream(settings, 0.0f, 0.0f, missing);
    if (!emptyCell) return fail("no memory for the empty cell");
    width = gridWidth;
    height = gridHeight;
    std::copy(corner, corner + 3, origin);
    indexTable = std::move(table);
    segments = std::move(read);
    flags |= kRainDataLoaded;
    return total;
}

std::int32_t RainData::writeData(DataStream& stream) const {
    std::int32_t total = 0;
    if (!addField(total, writeI32(stream, width)) || !addField(total, writeI32(stream, height)) ||
        !addField(total, writeFloats(stream, origin, 3)) ||
        !addField(total, writeU32(stream, std::uint32_t(indexTable.size()))))
        return total;
    for (std::int32_t entry : indexTable)
        if (!addField(total, writeI32(stream, entry))) return total;
    if (!addField(total, writeU32(stream, std::uint32_t(segments.size())))) return total;
    // The segments whose vertices went are read again from the data file,
    // all in one pass; the form is not written without every one of them.
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < segments.size(); ++i)
        if (segments[i].stream && segments[i].stream->getCount() != kRainVerticesPerCell) missing.push_back(i);
    std::vector<std::unique_ptr<Y3MeshStream>> reRead;
    if (!missing.empty()) reReadSegments(missing, reRead);
    std::size_t next = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Y3MeshStream* written = segments[i].stream.get();
        if (next < missing.size() && missing[next] == i) written = reRead[next++].get();
        if (!written) {
            engineLog().error("Can't write rain map [%s]: cell %zu has no vertices", name, i);
            return -1;
        }
        if (!addField(total, written->writeStreamRecord(stream))) return total;
    }
    return total;
}

bool RainData::keepSource(const char* mask, const char* entryName, const char* entrySource, std::int32_t fileSize) {
    source = {};
    FilePackageDBData* packages = packageData();
    if (!packages || fileSize <= 0) return false;
    const std::uint32_t id = packages->find(mask ? mask : "", entryName ? entryName : "", entrySource ? entrySource : "");
    const PackageFileEntry* entry = id ? packages->entry(id) : nullptr;
    if (!entry || entry->size == 0) return false;
    // The entry must hold a file of the size read; a stream handed in from
    // elsewhere keeps its vertices.
    std::uint32_t size = 0;
    DataFileMap* map = packages->openMap(id, &size);
    if (!map) return false;
    const bool same = storedFileSize(*map) == std::uint32_t(fileSize);
    packages->closeMap(id);
    if (!same) return false;
    source = {true, mask ? mask : "", entryName ? entryName : "", entrySource ? entrySource : "", entry->offset,
              entry->size};
    return true;
}

void RainData::reReadSegments(const std::vector<std::size_t>& which,
                              std::vector<std::unique_ptr<Y3MeshStream>>& out) const {
    Log& log = engineLog();
    out.clear();
    out.resize(which.size());
    const std::string file = source.name + source.mask;
    if (!source.known) {
        log.error("Rain map [%s]: %zu cells have no vertices and no data file to read them from", name, which.size());
        return;
    }
    // The entry must still be the one read: same place and size in its package.
    FilePackageDBData* packages = packageData();
    const std::uint32_t id = packages ? packages->find(source.mask, source.name, source.source) : 0;
    const PackageFileEntry* entry = id ? packages->entry(id) : nullptr;
    if (!entry || entry->offset != source.entryOffset || entry->size != source.entrySize) {
        log.error("Rain map [%s]: data file [%s] changed in the packages since it was loaded; %zu cells not drawn",
                  name, file.c_str(), which.size());
        return;
    }
    // Each record goes straight into its fresh stream: its head and count
    // into a small block, its vertices into the stream's own.
    constexpr std::uint32_t kHead = 12;
    std::vector<std::array<std::uint8_t, kHead>> heads(which.size());
    std::vector<PackedRange> ranges;
    ranges.reserve(which.size() * 2);
    for (std::size_t k = 0; k < which.size(); ++k) {
        const RainSegment& segment = segments[which[k]];
        std::unique_ptr<Y3MeshStream> stream(Y3MeshStream::create(kRainVertexFormat, kRainVerticesPerCell));
        if (!stream || stream->getCount() != kRainVerticesPerCell ||
            segment.size != kHead + std::uint32_t(stream->getSize())) {
            log.error("Rain map [%s]: cell record %zu of data file [%s] can't be read again (%u bytes); "
                      "the cell is not drawn",
                      name, which[k], file.c_str(), segment.size);
            continue;
        }
        ranges.push_back({segment.offset, kHead, heads[k].data()});
        ranges.push_back({segment.offset + kHead, segment.size - kHead, stream->getData()});
        out[k] = std::move(stream);
    }
    // Through the package's mapped view, else through its file.
    bool read = ranges.empty();
    std::uint32_t size = 0;
    if (read) {
        // Nothing left to read.
    } else if (DataFileMap* map = packages->openMap(id, &size)) {
        MemoryStream view(const_cast<std::uint8_t*>(map->data), std::int32_t(map->size));
        read = readPackedRanges(std::int32_t(map->size), view, ranges.data(), ranges.size());
        packages->closeMap(id);
    } else if (DataStream* stream = packages->openFile(id, &size, false)) {
        read = readPackedRanges(std::int32_t(size), *stream, ranges.data(), ranges.size());
        packages->closeFile(id);
    }
    if (!read) {
        log.error("Rain map [%s]: data file [%s] can't be read again; %zu cells not drawn", name, file.c_str(),
                  which.size());
        for (auto& stream : out) stream.reset();
        return;
    }
    for (std::size_t k = 0; k < which.size(); ++k) {
        if (!out[k]) continue;
        const RainSegment& segment = segments[which[k]];
        std::uint32_t words[3];
        std::memcpy(words, heads[k].data(), sizeof words);
        if (words[0] != kStreamRecordMagic || words[1] != std::uint32_t(kRainVertexFormat) ||
            words[2] != std::uint32_t(kRainVerticesPerCell) || vertexChecksum(*out[k]) != segment.checksum) {
            log.error("Rain map [%s]: cell record %zu of data file [%s] is damaged (read again at +%u, %u bytes); "
                      "the cell is not drawn",
                      name, which[k], file.c_str(), segment.offset, segment.size);
            out[k].reset();
        }
    }
}

void RainData::releaseContents() {
    releaseBuffers();
    indexTable.clear();
    segments.clear();
    emptyCell.reset();
    source = {};
    width = height = 0;
}

bool RainData::createBuffers(IDirect3DDevice9* device) {
    Log& log = engineLog();
    if (flags & kRainDataAllocated) return log.error("Can't twice allocate rain map [%s] buffer.", name);
    if (!device) return false;
    flags |= kRainDataAllocated;
    if (!emptyCell || !emptyCell->allocateAndUpload(device, 0)) {
        releaseBuffers();
        return log.error("Can't allocate empty rain map stream");
    }
    auto* written = indices.allocate(device, kRainIndexCount)
                        ? static_cast<std::uint16_t*>(indices.lock(0))
                        : nullptr;
    if (!written) {
        releaseBuffers();
        return log.error("Can't allocate rain map index buffer");
    }
    // Quad q draws the q-th drop of the draw order: a cell drawn at a share
    // of its drops rains over all of it.
    const auto& order = rainDropDrawOrder();
    for (std::int32_t q = 0; q < kRainDropsPerCell; ++q) {
        const auto base = static_cast<std::uint16_t>(order[std::size_t(q)] * 4);
        const std::uint16_t quad[6] = {base, std::uint16_t(base + 1), std::uint16_t(base + 2),
                                       std::uint16_t(base + 3), base, std::uint16_t(base + 2)};
        std::copy(quad, quad + 6, written + q * 6);
    }
    indices.unlock();
    return true;
}

void RainData::releaseBuffers() {
    indices.release();
    if (emptyCell) emptyCell->vertexStream().release();
    for (RainSegment& segment : segments)
        if (segment.stream) segment.stream->vertexStream().release();
    flags &= ~kRainDataAllocated;
}

std::int32_t RainData::cellEntry(std::int32_t x, std::int32_t z) const {
    if (x < 0 || z < 0 || x >= width || z >= height) return -1;
    const std::size_t at = std::size_t(z) * std::size_t(width) + std::size_t(x);
    return at < indexTable.size() ? indexTable[at] : -1;
}

// ---- Y3RainMapData ----

Y3RainMapData::Y3RainMapData(const char* name) : StoredResourceRecord(name, resourceDescriptor(ResourceKind::RainMap)) {}

Y3RainMapData::~Y3RainMapData() { data.reset(); }

std::int32_t Y3RainMapData::readHeader(DataStream& stream) {
    data = std::make_unique<RainData>();
    const std::int32_t result = data->readHeader(stream);
    if (result < 0) data.reset();
    return result;
}

std::int32_t Y3RainMapData::readData(DataStream& stream) {
    if (!data) return -1;
    const std::int32_t fileSize = bytesLeft(stream);
    // Read from the packages, the cells can be read again from there: the
    // vertices go as soon as their checksum is taken, so that the records
    // never lie in memory beside the whole unpacked file, and the cells in
    // view are read again when first drawn.
    RainDataSource again;
    if (data->keepSource(dataMask, name, sourceName, fileSize)) again = data->source;
    const std::int32_t result = data->readData(stream, !again.known);
    if (result >= 0) data->source = std::move(again);
    return result;
}

void Y3RainMapData::deleteObject() { data.reset(); }

bool Y3RainMapData::allocateObject() { return data && data->createBuffers(rainDevice()); }

void Y3RainMapData::deallocateObject(bool) {
    if (data) data->releaseBuffers();
}

void Y3RainMapData::unloadData() {
    if (data) data->releaseContents();
}

void Y3RainMapData::releaseDeviceObjects() {
    if (data) data->releaseBuffers();
    flags &= ~kResourceAllocated;
}

// ---- RainMapDataManager ----

RainMapDataManager::RainMapDataManager()
    : StoredDataManager({.className = "RainMapDataManager", .kind = ResourceKind::RainMap}) {}

ResourceRecord* RainMapDataManager::createRecord(const char* name) { return new Y3RainMapData(name); }

bool RainMapDataManager::compileFromSource(const char* sourcePath) {
    Log& log = engineLog();
    std::string name, target;
    compiledPathOf(sourcePath ? sourcePath : "", name, target);
    // The source itself is not read: the record takes the default settings.
    RainData data;
    std::strncpy(data.name, name.c_str(), sizeof data.name - 1);
    MemoryStream header;
    if (data.writeHeader(header) < 0) return log.error("Can't save Rain %s data to RAM file", name.c_str());
    // The game cannot store compiled data: refused before the target is
    // opened, so an older file is kept.
    if (saveCompiledStream(header, target.c_str())) return true;
    return log.error("Fail to save imported rain data to file [%s]", target.c_str());
}

void RainMapDataManager::releaseBuffers() {
    for (std::uint32_t i = 0; i < count(); ++i) {
        ResourceRecord* record = recordAt(i);
        if (record && record->has(kResourceAllocated)) record->releaseDeviceObjects();
    }
}

// ---- RainMap ----

std::unique_ptr<RainMap> RainMap::create(Y3RainMapData* record) {
    if (!record || (record->has(kResourceUnavailable) && !record->has(kResourcePlaceholder))) return nullptr;
    auto rain = std::make_unique<RainMap>();
    rain->record = record;
    return rain;
}

RainMap::~RainMap() {
    if (flags & kRainMapLoaded) release();
}

const char* RainMap::resourceUserName() const { return record ? record->name : ""; }

void RainMap::setResourcePushed(bool pushed) {
    if (pushed) flags |= kRainMapLoaded;
    else flags &= ~kRainMapLoaded;
}

bool RainMap::loadSetup() {
    RainMapDataManager* manager = rainMapDataManager();
    if (!record || !manager) return false;
    if (!record->has(kResourceHeaderLoaded) && !record->has(kResourceUnavailable))
        manager->loadHeader(record, nullptr);
    return record->data != nullptr;
}

bool RainMap::push() {
    Log& log = engineLog();
    if (!record || !ResourceManagerBase::push(record, this)) return false;
    RainMapDataManager* manager = rainMapDataManager();
    if (!loadSetup()) return log.error("Can't push rain map [%s]: Rain data NOT found", record->name);
    const RainSettings& settings = record->data->settings;
    bool ok = true;
    dropTexture.init(settings.dropTexture);
    rippleTexture.init(settings.rippleTexture);
    if (!dropTexture.allocateDefault(0, false) || !dropTexture.handler())
        ok = log.error("Can't allocate rain map [%s] texture", "drops");
    if (!rippleTexture.allocateDefault(0, false) || !rippleTexture.handler())
        ok = log.error("Can't allocate rain map [%s] texture", "ripple");
    if (!record->has(kResourceAllocated) && !(manager && manager->allocate(record)))
        ok = log.error("Can't allocate rain data [%s] mesh streams", record->name);
    if (ok) flags |= kRainMapAllocated;
    else flags &= ~kRainMapAllocated;
    return ok;
}

bool RainMap::release() {
    if (!record) return false;
    const bool popped = ResourceManagerBase::pop(record, this);
    dropTexture.release(false);
    rippleTexture.release(false);
    // The resource's buffers, cells and settings go with the rain.
    releaseResource();
    flags &= ~kRainMapAllocated;
    return popped;
}

void RainMap::releaseResource() {
    if (!record) return;
    if (record->has(kResourceAllocated)) record->deallocate(false);
    if (record->has(kResourceHeaderLoaded)) record->release();
}

std::int32_t RainMap::queryState(std::int32_t& out) const {
    if (!rainDevice() || !rainShaders()) return -1;
    out = 0;
    return orderKey;
}

bool RainMap::update() {
    RenderCore* render = gameCore.render;
    const bool shaders = rainShaders();
    if (!(flags & kRainShown) || !shaders) {
        if (flags & kRainMapLoaded) release();
        return true;
    }
    if (!(flags & kRainMapLoaded) && !push()) {
        flags &= ~kRainShown;
        flags |= kRainPushFailed;
        // The push said why; the player learns the rain stays off until shown again.
        engineLog().warning("Rain map [%s] turned off: it could not be pushed", resourceUserName());
        return false;
    }
    // The mirror and depth passes draw the scene again without its rain.
    if (!render || render->secondaryPass) return true;
    if (!record || !loadSetup()) return false;
    RainData& data = *record->data;
    if (!(data.flags & kRainDataAllocated) || !render->cameraFrame.valid) return false;
    const std::int32_t cellX = rainCellOf(render->cameraFrame.position[0], data.origin[0]);
    const std::int32_t cellZ = rainCellOf(render->cameraFrame.position[2], data.origin[2]);
    followCamera(data, cellX, cellZ);
    drawCells(data, cellX, cellZ, false);
    drawCells(data, cellX, cellZ, true);
    // The objects after the rain draw with depth writes and no blending.
    ShaderPassState& pass = render->shaders().pass;
    pass.blendMode = 0;
    pass.depthFunction = 6;
    pass.blendApplied = pass.depthApplied = pass.cullApplied = 0;
    return true;
}

void RainMap::followCamera(RainData& data, std::int32_t cellX, std::int32_t cellZ) {
    for (RainSegment& segment : data.segments) segment.inView = false;
    for (std::int32_t z = cellZ - kRainViewCells; z <= cellZ + kRainViewCells; ++z)
        for (std::int32_t x = cellX - kRainViewCells; x <= cellX + kRainViewCells; ++x) {
            const std::int32_t entry = data.cellEntry(x, z);
            if (entry >= 0 && entry < std::int32_t(data.segments.size()))
                data.segments[std::size_t(entry)].inView = true;
        }
    IDirect3DDevice9* device = rainDevice();
    // The cells coming into view whose vertices went are read again, all in
    // one pass over the data file.
    std::vector<std::size_t> missing;
    for (std::size_t i = 0; i < data.segments.size(); ++i) {
        const RainSegment& segment = data.segments[i];
        if (device && segment.inView && !segment.damaged && segment.stream && !segment.stream->vertexStream().buffer() &&
            segment.stream->getCount() != kRainVerticesPerCell)
            missing.push_back(i);
    }
    if (!missing.empty()) {
        std::vector<std::unique_ptr<Y3MeshStream>> reRead;
        data.reReadSegments(missing, reRead);
        for (std::size_t k = 0; k < missing.size(); ++k) {
            RainSegment& segment = data.segments[missing[k]];
            if (reRead[k]) segment.stream = std::move(reRead[k]);
            else segment.damaged = true;
        }
    }
    for (RainSegment& segment : data.segments) {
        if (!segment.stream || segment.damaged) continue;
        DXVertexStream& buffer = segment.stream->vertexStream();
        if (segment.inView && !buffer.buffer()) {
            // Once the buffer holds them, vertices that can be read again go.
            if (device && segment.stream->getCount() == kRainVerticesPerCell &&
                segment.stream->allocateAndUpload(device, 0) && data.source.known)
                segment.stream->freeVertices();
        } else if (!segment.inView) {
            if (buffer.buffer()) buffer.release();
            // Vertices that can be read again wait in the package until
            // their cell comes into view, not in memory: a rain larger than
            // the view held the vertices of every cell out of it.
            if (data.source.known) segment.stream->freeVertices();
        }
    }
}

void RainMap::drawCells(RainData& data, std::int32_t cellX, std::int32_t cellZ, bool ripplePass) {
    RenderCore& render = *gameCore.render;
    ShaderCore& shaders = render.shaders();
    const RainSettings& s = data.settings;
    shaders.selectVertexProgram(ripplePass ? kRippleVertexProgram : kDropVertexProgram);
    shaders.selectPixelProgram(kRainPixelProgram);
    ShaderProgram* vertex = shaders.currentVertexProgram();
    ShaderProgram* pixel = shaders.currentPixelProgram();
    if (!vertex || !pixel || !vertex->has(ShaderProgram::BodyLoaded) || !pixel->has(ShaderProgram::BodyLoaded)) return;
    const float base = float(s.dropPhaseBase);
    const float inverseBase = s.dropPhaseBase != 0 ? 1.0f / base : 0.0f;
    const float time = shaders.frame.time;
    IDirect3DDevice9* device = render.stateCache().device();
    if (!ripplePass) {
        const float strip = s.dropFramesInStrip != 0 ? 1.0f / float(s.dropFramesInStrip) : 0.0f;
        setVector(shaders, vertex, "vTT0", base, inverseBase, strip, kRainStreakReference);
        // The widest streak as a share of the picture's width in clip units.
        D3DVIEWPORT9 viewport{};
        const bool sized = device && SUCCEEDED(device->GetViewport(&viewport)) && viewport.Width > 0 &&
                           viewport.Height > 0;
        const float width = float(sized ? viewport.Width : 1024u), height = float(sized ? viewport.Height : 768u);
        const float widest = 2.0f * kRainStreakPixels / std::max(width, kRainStreakPixelsWidth);
        setVector(shaders, vertex, "vTT1", s.dropPass1, s.dropPass2, widest, width / height);
        setVector(shaders, vertex, "vTT2", float(s.dropPhaseScale) * time, kRainFadeStart,
                  1.0f / (kRainFadeEnd - kRainFadeStart), 0.0f);
        const float* eye = render.cameraFrame.position;
        setVector(shaders, vertex, "vTT3", eye[0], eye[1], eye[2], kRainStreakFaintest);
        setVector(shaders, vertex, "vColorMain", s.dropColour[0], s.dropColour[1], s.dropColour[2], 1.0f);
        dropTexture.bindToStage(0, 0, false);
    } else {
        setVector(shaders, vertex, "vColorMain", s.rippleColour[0], s.rippleColour[1], s.rippleColour[2], 1.0f);
        setVector(shaders, vertex, "vTT0", base, inverseBase, s.ripplePass3, 0.0f);
        setVector(shaders, vertex, "vTT1", s.ripplePass1, s.ripplePass2, 0.0f, 0.0f);
        setVector(shaders, vertex, "vTT2", float(s.rippleSpeed) * time, 0.0f, 0.0f, 0.0f);
        if (rippleTexture.handler()) rippleTexture.bindToStage(0, 0, false);
    }
    // Lit by the drops' own colour: added over the scene, tested against
    // its depth without writing it, both faces.
    ShaderPassState& pass = shaders.pass;
    pass.alphaMode = 0;
    pass.blendMode = 7;
    pass.cullMode = 0;
    pass.depthFunction = 6;
    pass.fogMode = 0;
    pass.alphaApplied = pass.blendApplied = pass.cullApplied = pass.depthApplied = 0;
    if (!device || !data.indices.buffer()) return;
    const std::int32_t segmentCount = std::int32_t(data.segments.size());
    for (std::int32_t dz = -kRainViewCells; dz <= kRainViewCells; ++dz)
        for (std::int32_t dx = -kRainViewCells; dx <= kRainViewCells; ++dx) {
            const std::int32_t drops = rainDropsDrawn(dx, dz, ripplePass);
            if (drops <= 0) continue;
            const std::int32_t x = cellX + dx, z = cellZ + dz;
            const std::int32_t entry = data.cellEntry(x, z);
            if (entry < -1 || entry >= segmentCount) {
                engineLog().error("Rain map index table is broken");
                continue;
            }
            Y3MeshStream* stream = nullptr;
            D3DMATRIX world = identityMatrix();
            if (entry >= 0) {
                stream = data.segments[std::size_t(entry)].stream.get();
            } else if (ripplePass) {
                stream = data.emptyCell.get();
                world.m[3][0] = data.origin[0] + kRainCellSize * float(x);
                world.m[3][2] = data.origin[2] + kRainCellSize * float(z);
            }
            if (!stream || !stream->vertexStream().buffer()) continue;
            D3DMATRIX projected{};
            matrix44Multiply(&world.m[0][0], &shaders.frame.viewProjection.m[0][0], &projected.m[0][0]);
            if (VertexData* m = shaders.programVariable(vertex, "mWorldViewProjection")) {
                m->changed = 0;
                m->setMatrix(0, projected);
            }
            if (!stream->vertexStream().setStreamSource() || !data.indices.setIndices()) continue;
            render.stateCache().setRender(DXStateCache::RsFillMode, D3DFILL_SOLID);
            shaders.prepareDraw(true);
            device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, kRainVerticesPerCell, 0, UINT(drops * 2));
        }
}
