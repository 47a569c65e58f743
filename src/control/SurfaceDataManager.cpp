/*
 * Turns text descriptions of physics surfaces into packed binary records and serves the surfaces
 * by name. A source goes through import and importLines into a PhysicsSurface, which
 * compileSurface packs and compile writes to disk. At run time request looks in a list sorted by
 * name, and on a miss loads the packed record from the resources, checks it and adds it to the
 * list. surfaceOrDefault puts the built-in "default" in place of a surface that can't be had and
 * remembers the name. The text lines are found by position and the binary fields by order, so
 * reader and writer must change together.
 */
#include "control/SurfaceDataManager.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/DataStream.h"
#include "foundation/FilePath.h"
#include "foundation/Log.h"
#include "foundation/PackedStream.h"
#include "foundation/TextFile.h"
#include "platform/FileSystem.h"
#include "resources/PackageDatabase.h"

namespace {

// A source always reaches its anisotropy line; an anisotropic one reaches
// the last direction line.
constexpr std::size_t kSurfaceLines = 12;
// Lines are indexed from 0: the anisotropy switch at index 11 needs 12 lines, and the last
// direction value at 14 + 2 = 16 needs 17.
constexpr std::size_t kAnisotropicSurfaceLines = 17;

// The position in this table is the number stored in the record ("average" 0, "max" 3), so
// reordering the names would change the meaning of compiled surfaces.
const char* const kCombineNames[] = {"average", "min", "multiply", "max"};

// The text after the first "=" without its surrounding blanks; false when
// the line has no "=".
bool lineValue(const std::string& line, std::string& value) {
    const std::size_t at = line.find('=');
    if (at == std::string::npos) return false;
    const std::size_t first = line.find_first_not_of(" \t", at + 1);
    const std::size_t last = line.find_last_not_of(" \t\r\n");
    // The search for the last character covers the whole line and stops at the "=" at the latest.
    // For "name = \r" the first is the \r at 7 and the last the "=" at 5, so the value is empty.
    value = first == std::string::npos || last < first ? std::string() : line.substr(first, last - first + 1);
    return true;
}

// Only a missing "=" fails. Text that atof can't read as a number counts as 0.
bool readFloatLine(const std::string& line, float& out) {
    std::string value;
    if (!lineValue(line, value)) return false;
    out = static_cast<float>(std::atof(value.c_str()));
    return true;
}

// The match is exact, case included; an unknown mode leaves out as it was.
bool readCombineLine(const std::string& line, std::uint32_t& out) {
    std::string value;
    if (!lineValue(line, value)) return false;
    for (std::uint32_t mode = 0; mode < 4; ++mode)
        if (value == kCombineNames[mode]) {
            out = mode;
            return true;
        }
    return false;
}

bool readBoolLine(const std::string& line, bool& out) {
    std::string value;
    if (!lineValue(line, value)) return false;
    if (value == "true")
        out = true;
    else if (value == "false")
        out = false;
    else
        return false;
    return true;
}

// The key of a line, for messages.
std::string lineLabel(const std::string& line) {
    // Without an "=" find gives npos and substr takes the whole line, so the message still shows
    // something.
    std::string key = line.substr(0, line.find('='));
    const std::size_t last = key.find_last_not_of(" \t");
    return last == std::string::npos ? std::string() : key.substr(0, last + 1);
}

// The caller must have checked that lines reaches first + count. Targets before the first bad line
// keep their new values.
bool floatLines(const std::vector<std::string>& lines, std::size_t first, float* const* targets, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& line = lines[first + i];
        if (!readFloatLine(line, *targets[i]))
            return engineLog().error("Can`t read [%s] from line [%s]", lineLabel(line).c_str(), line.c_str());
    }
    return true;
}

// The sorted list is both built and searched with this order, so the two can't be given different
// comparisons. Case counts, and characters past the 128th do not.
int compareNames(const char* a, const char* b) { return std::strncmp(a, b, 128); }

}  // namespace

// A file that can't be loaded and an empty one are treated alike: neither gives lines.
bool PhysicsSurface::import(const char* path) {
    TextFile file;
    loadTextFileLines(FilePath(path ? path : ""), file, false);
    if (file.lines.empty()) return engineLog().error("Can`t import surface [%s]", path ? path : "");
    return importLines(file.lines, path);
}

bool PhysicsSurface::importLines(const std::vector<std::string>& lines, const char* path) {
    Log& log = engineLog();
    path = path ? path : "";
    if (lines.size() < kSurfaceLines) return log.error("Can`t import surface [%s]", path);
    std::string value;
    if (!lineValue(lines[1], value)) return log.error("Can`t read surface name from line [%s]", lines[1].c_str());
    copyName128(name, value.c_str());
    if (!readFloatLine(lines[2], dynamicFriction))
        return log.error("Can`t read dynamic friction from line [%s]", lines[2].c_str());
    if (!readFloatLine(lines[3], staticFriction))
        return log.error("Can`t read static friction from line [%s]", lines[3].c_str());
    if (!readFloatLine(lines[4], restitution))
        return log.error("Can`t restitution from line [%s]", lines[4].c_str());
    if (!readCombineLine(lines[5], restitutionCombine))
        return log.error("Can`t read restitution combine mode from line [%s]", lines[5].c_str());
    if (!readCombineLine(lines[6], frictionCombine))
        return log.error("Can`t read friction combine mode from line [%s]", lines[6].c_str());
    bool on = false;
    if (!readBoolLine(lines[7], on)) return log.error("Can`t read spring status from line [%s]", lines[7].c_str());
    if (on) {
        flags |= kSurfaceSpring;
        float* const spring[] = {&springConstant, &springDamper, &springValue};
        if (!floatLines(lines, 8, spring, 3)) return false;
    }
    if (!readBoolLine(lines[11], on))
        return log.error("Can`t read [%s] from line [%s]", lineLabel(lines[11]).c_str(), lines[11].c_str());
    if (on) {
        // The first length check covers only 12 lines, so this one must come before indexes 12 to
        // 16 are touched.
        if (lines.size() < kAnisotropicSurfaceLines) return log.error("Can`t import surface [%s]", path);
        flags |= kSurfaceAnisotropic;
        float* const direction[] = {&anisotropy[0], &anisotropy[1], &anisotropy[2]};
        if (!floatLines(lines, 14, direction, 3)) return false;
        float* const frictions[] = {&dynamicFrictionV, &staticFrictionV};
        if (!floatLines(lines, 12, frictions, 2)) return false;
    }
    return true;
}

// After the name come 8 floats, 4 words and 3 floats, 15 fields of 4 bytes or 60 bytes in all.
// read takes them in the same order.
std::int32_t PhysicsSurface::write(DataStream& stream) const {
    std::int32_t total = 0;
    if (!addField(total, writeString8(stream, name))) return total;
    const float head[] = {dynamicFriction, staticFriction, restitution, dynamicFrictionV, staticFrictionV,
                          anisotropy[0],   anisotropy[1],  anisotropy[2]};
    for (float value : head)
        if (!addField(total, writeF32(stream, value))) return total;
    // Friction mode comes before restitution mode here, the reverse of the text source. The last
    // word is written as 0 whatever reserved holds, and readCompiledSurface refuses any other
    // value.
    for (std::uint32_t value : {flags, frictionCombine, restitutionCombine, 0u})
        if (!addField(total, writeU32(stream, value))) return total;
    for (float value : {springConstant, springDamper, springValue})
        if (!addField(total, writeF32(stream, value))) return total;
    return total;
}

// Nothing is judged here beyond the reads themselves; readCompiledSurface checks the ranges
// afterwards.
std::int32_t PhysicsSurface::read(DataStream& stream) {
    std::int32_t total = 0;
    if (!addField(total, readString8(stream, name, sizeof(name)))) return total;
    float* const head[] = {&dynamicFriction, &staticFriction, &restitution,   &dynamicFrictionV,
                           &staticFrictionV, &anisotropy[0],  &anisotropy[1], &anisotropy[2]};
    for (float* value : head)
        if (!addField(total, readF32(stream, *value))) return total;
    for (std::uint32_t* value : {&flags, &frictionCombine, &restitutionCombine, &reserved})
        if (!addField(total, readU32(stream, *value))) return total;
    for (float* value : {&springConstant, &springDamper, &springValue})
        if (!addField(total, readF32(stream, *value))) return total;
    return total;
}

namespace {

// What the surface writer can write: finite numbers, the known flags and
// combine modes, the reserved word 0.
bool surfaceInRange(const PhysicsSurface& surface) {
    const float values[] = {surface.dynamicFriction, surface.staticFriction, surface.restitution,
                            surface.dynamicFrictionV, surface.staticFrictionV, surface.anisotropy[0],
                            surface.anisotropy[1], surface.anisotropy[2], surface.springConstant,
                            surface.springDamper, surface.springValue};
    for (float value : values)
        if (!std::isfinite(value)) return false;
    // Clearing the two known bits leaves 0 only when no other flag is set.
    return (surface.flags & ~(kSurfaceAnisotropic | kSurfaceSpring)) == 0 && surface.frictionCombine <= CombineMax &&
           surface.restitutionCombine <= CombineMax && surface.reserved == 0;
}

}  // namespace

// The record is read into a local surface and copied out at the end, so the caller's surface is
// unchanged whenever this returns false.
bool readCompiledSurface(DataStream& stored, PhysicsSurface& surface) {
    MemoryStream unpacked;
    if (readPackedStream(-1, unpacked, false, stored) < 0) return false;
    PhysicsSurface read;
    if (read.read(unpacked) < 0) return false;
    // The record is one surface, ending where the file does: another
    // file's packed record (a physics description, a light set) is no
    // surface even where its first bytes read as one.
    if (bytesLeft(unpacked) != 0 || bytesLeft(stored) != 0 || !surfaceInRange(read)) return false;
    surface = read;
    return true;
}

bool compileSurface(const PhysicsSurface& surface, MemoryStream& out) {
    MemoryStream content;
    if (surface.write(content) < 0) return false;
    // Writing leaves the position at the end of the content; packing has to start from its
    // beginning.
    content.setPosition(0);
    return writePackedStream(content, 9, true, out) >= 0;
}

// The built-in surface goes in first, so surfaceOrDefault has something to fall back on even when
// no package holds a surface. Apart from its name it keeps the values a new PhysicsSurface has.
SurfaceDataManager::SurfaceDataManager() {
    release();
    auto builtIn = std::make_unique<PhysicsSurface>();
    copyName128(builtIn->name, "default");
    insert(std::move(builtIn));
}

SurfaceDataManager::~SurfaceDataManager() { release(); }

// The list owns the surfaces, so every pointer given out by find, request or surfaceOrDefault is
// dead after this. The built-in "default" goes too, and only the constructor adds it.
void SurfaceDataManager::release() {
    surfaces_.clear();
    missing_.clear();
}

bool SurfaceDataManager::compileFromSource(const char* sourcePath) {
    const std::string path = sourcePath ? sourcePath : "";
    std::string name;
    std::string target;
    compiledPathOf(path, name, target);
    return compile(path.c_str(), name.c_str(), target.c_str());
}

// The surface list is not touched: a surface already loaded under this name stays as it is until
// release.
bool SurfaceDataManager::compile(const char* sourcePath, const char* surfaceName, const char* targetPath) {
    Log& log = engineLog();
    PhysicsSurface surface;
    // This name holds only until import reads the name line of the source, which replaces it in
    // the record.
    copyName128(surface.name, surfaceName ? surfaceName : "");
    if (!surface.import(sourcePath))
        return log.error("Can't compile physics surface [%s]: Internal structure error", sourcePath ? sourcePath : "");
    MemoryStream compiled;
    if (!compileSurface(surface, compiled))
        return log.error("Can't save physics surface [%s] data to RAM file", surface.name);
    const char* target = targetPath ? targetPath : "";
    // The target is opened only when the packed data is complete, because CREATE_ALWAYS empties an
    // existing file. A source that can't be imported thus leaves the earlier compiled file alone.
    std::unique_ptr<WinFileStream> file(
        WinFileStream::open(target, platform::GENERIC_WRITE, 0, platform::CREATE_ALWAYS));
    if (!file) return log.error("Can't save physics surface to [%s]: IO error", target);
    if (file->write(compiled.data(), compiled.size()) != compiled.size())
        return log.error("Can't save physics surface to [%s]: IO write error", target);
    return true;
}

// Gives the first index whose name is not less than the one asked for, or the size when all are
// less. With "default", "ice", "wood" and the name "metal", mid 1 moves low to 2, mid 2 moves high
// to 2, and 2 is returned.
std::size_t SurfaceDataManager::lowerBound(const char* name) const {
    std::size_t low = 0;
    std::size_t high = surfaces_.size();
    while (low < high) {
        const std::size_t mid = (low + high) / 2;
        if (compareNames(surfaces_[mid]->name, name) < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

// Duplicates are not looked for; request calls this only after find has failed. The vector moves
// owning pointers, not surfaces, so addresses given out earlier stay valid when it grows.
void SurfaceDataManager::insert(std::unique_ptr<PhysicsSurface> surface) {
    const std::size_t at = lowerBound(surface->name);
    surfaces_.insert(surfaces_.begin() + static_cast<std::ptrdiff_t>(at), std::move(surface));
}

const PhysicsSurface* SurfaceDataManager::find(const char* name) const {
    name = name ? name : "";
    const std::size_t at = lowerBound(name);
    // The lower bound is only the place where the name would stand, so the name found there must
    // still be compared.
    return at < surfaces_.size() && compareNames(surfaces_[at]->name, name) == 0 ? surfaces_[at].get() : nullptr;
}

// A null or empty name and a resource that isn't found give null with no message from here; only a
// damaged record is logged. Failures are not remembered, so each further call tries the load
// again.
const PhysicsSurface* SurfaceDataManager::request(const char* name) {
    if (const PhysicsSurface* known = find(name)) return known;
    MemoryStream stored;
    if (!name || !name[0] || !loadResource(compiledExtension(), name, "", stored)) return nullptr;
    auto surface = std::make_unique<PhysicsSurface>();
    if (!readCompiledSurface(stored, *surface)) {
        engineLog().error("Invalid data format in [%s]", name);
        return nullptr;
    }
    // Kept under the name it was asked by.
    copyName128(surface->name, name);
    // Taken before the move, which leaves the unique_ptr empty while the surface stays at its
    // address.
    const PhysicsSurface* result = surface.get();
    insert(std::move(surface));
    return result;
}

// A name that failed once is answered from missing_ with no new load or message, so a surface used
// by many objects is reported a single time. It stays listed until release, even if request would
// later find it.
const PhysicsSurface* SurfaceDataManager::surfaceOrDefault(const char* name) {
    name = name ? name : "";
    if (!missing_.count(name)) {
        if (const PhysicsSurface* surface = request(name)) return surface;
        missing_.insert(name);
        engineLog().error("Physics surface [%s] not found: \"default\" used", name);
    }
    return find("default");
}
