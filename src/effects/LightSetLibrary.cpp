/*
 * Finds a light set by name and keeps it in memory, sorted by that name. A request looks among the
 * held sets, then among the names already found missing, and only then reads the packages; what it
 * reads is unpacked and checked before it joins the others. Names are cut to kNameLength
 * characters before they are searched or stored, because the binary search compares the stored
 * text. The text side is separate: a source is parsed over a set of default values and its bytes
 * are handed to the store. Releasing clears the sets and the missing names together.
 */
#include "effects/LightSetLibrary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/FilePath.h"
#include "foundation/TextFile.h"
#include "foundation/PackedStream.h"
#include "foundation/StringHelper.h"
#include "render/DXTextureHandler.h"
#include "render/VideoSetup.h"
#include "resources/PackageDatabase.h"

namespace {

constexpr std::size_t kNameLength = sizeof(LightSet::name) - 1;

// The whole array is zeroed first, so nothing of an earlier, longer name stays behind the
// terminator. load relies on this when it writes over the name read from the resource.
void setName(LightSet& set, const char* name) {
    std::memset(set.name, 0, sizeof(set.name));
    std::snprintf(set.name, sizeof(set.name), "%.*s", static_cast<int>(kNameLength), name);
}

}  // namespace

std::string lightSetStoredName(const char* name) {
    char resource[kNameLength + 1] = {};
    if (lightSetShaderSupport()) {
        // strncpy writes no terminator when the name has 127 characters or more; the zeroed last
        // byte of resource supplies it.
        std::strncpy(resource, name, kNameLength);
    } else {
        // The name gives up four characters so that the suffix always fits: 127 - 4 = 123, and
        // "-ffp" brings it back to 127. Cutting the finished text instead would lose the suffix of
        // a long name and look up the wrong resource.
        std::snprintf(resource, sizeof(resource), "%.*s-ffp", static_cast<int>(kNameLength - 4), name);
    }
    return resource;
}

namespace {

void setColor(float (&color)[3], float value) { color[0] = color[1] = color[2] = value; }

// The set for sprites: lit by its global colour alone.
void makeSpriteSet(LightSet& set) {
    for (LightSet::Entry* entry : {&set.exterior, &set.interior}) {
        setColor(entry->global, 1.0f);
        setColor(entry->main, 0.0f);
        setColor(entry->ambient, 1.0f);
        setColor(entry->diffuse, 0.0f);
        setColor(entry->specular, 0.0f);
        setColor(entry->env, 1.0f);
    }
}

std::int32_t readColor(DataStream& stream, float (&color)[3]) {
    std::int32_t total = 0;
    for (float& value : color)
        if (!addField(total, readF32(stream, value))) return total;
    return total;
}

// The compiled set, field by field in its stored order (304 bytes).
std::int32_t readLightSet(DataStream& stream, LightSet& set) {
    // The sizes add up as 128 for the name, 4 for the state, 2 x 72 for the entries, 16 for the
    // four shadow numbers and 12 for the shadow colour: 304. The order is that of the struct,
    // since compile writes the struct's memory as it lies.
    std::int32_t total = 0;
    if (!addField(total, readExact(stream, set.name, sizeof(set.name)))) return total;
    if (!addField(total, readU32(stream, set.state))) return total;
    for (LightSet::Entry* entry : {&set.exterior, &set.interior})
        for (float(*color)[3] : {&entry->global, &entry->main, &entry->ambient, &entry->diffuse, &entry->specular,
                                 &entry->env})
            if (!addField(total, readColor(stream, *color))) return total;
    for (float* value : {&set.shadowPower, &set.shadowDensity, &set.shadowLength, &set.shadowSoft})
        if (!addField(total, readF32(stream, *value))) return total;
    addField(total, readColor(stream, set.shadowColor));
    return total;
}

// Reads one number from text at position: characters other than digits,
// '.' and ',' are skipped; a space, line feed or carriage return after at
// least one collected character ends it. False when nothing was collected
// or the collected text is no number.
bool readNumber(const std::string& text, std::size_t& position, float& value) {
    // From " 255 128" this collects "255", stops at the space behind it and leaves position on the
    // "1" of 128, so the next call goes on with the next number. Other characters between digits
    // do not end a number: "1;2" is collected as 12.
    std::string collected;
    for (; position < text.size(); ++position) {
        const char c = text[position];
        if ((c >= '0' && c <= '9') || c == '.' || c == ',') {
            collected += c;
        } else if (!collected.empty() && (c == ' ' || c == '\n' || c == '\r')) {
            ++position;
            break;
        }
    }
    if (collected.empty()) return false;
    const float read = parseFloat(collected.c_str());
    // Without a minus only the not-a-number answer is negative.
    if (read < 0.0f) return false;
    // The result is written only here, so a failed read leaves the caller's value as it was.
    value = read;
    return true;
}

// Where the value of key in section starts, or npos.
std::size_t findValue(const std::string& text, const char* section, const char* key) {
    const std::size_t at = text.find(section);
    if (at == std::string::npos) return at;
    // The search runs on to the end of the text, not to the end of the section: a key left out of
    // "exterior" is taken from a later section that has it.
    const std::size_t keyAt = text.find(key, at + std::strlen(section));
    return keyAt == std::string::npos ? keyAt : keyAt + std::strlen(key);
}

void readTextNumber(const std::string& text, const char* section, const char* key, float& value) {
    std::size_t position = findValue(text, section, key);
    if (position != std::string::npos) readNumber(text, position, value);
}

void readTextColor(const std::string& text, const char* section, const char* key, float (&color)[3]) {
    std::size_t position = findValue(text, section, key);
    if (position == std::string::npos) return;
    for (float& value : color) {
        float read = 0.0f;
        // A colour cut short keeps the components already read and leaves the others at their
        // earlier values.
        if (!readNumber(text, position, read)) return;
        // The factor is 1/255, so 128 becomes about 0.502. Nothing limits the top: 510 gives about
        // 2.
        value = read * 0.003921569f;
    }
}

}  // namespace

// The name is looked up exactly as given, with no "-ffp" added: request passes the stored name,
// initialize the plain one. Without a package database, or for a null name, the answer is false.
bool lightSetStored(const char* name) {
    FilePackageDBData* packages = packageData();
    return packages && name && packages->find(".ls", name, "") != 0;
}

LightSetLibrary::~LightSetLibrary() { release(); }

std::int32_t LightSetLibrary::readResource(DataStream&, const char*, std::int32_t) {
    engineLog().error("This resource (LSL) loaded at request base only");
    return -1;
}

void parseLightSetText(const std::string& text, LightSet& set) {
    const struct {
        const char* section;
        LightSet::Entry* entry;
    } entries[] = {{"exterior", &set.exterior}, {"interior", &set.interior}};
    // Each value is searched from the start of the text again, so neither the order of the
    // sections nor that of the keys within one has to follow this list.
    for (const auto& e : entries) {
        readTextColor(text, e.section, "ambient", e.entry->ambient);
        readTextColor(text, e.section, "diffuse", e.entry->diffuse);
        readTextColor(text, e.section, "specular", e.entry->specular);
        readTextColor(text, e.section, "env", e.entry->env);
        readTextColor(text, e.section, "global", e.entry->global);
        readTextColor(text, e.section, "main", e.entry->main);
    }
    readTextNumber(text, "shadow", "power", set.shadowPower);
    readTextNumber(text, "shadow", "density", set.shadowDensity);
    readTextNumber(text, "shadow", "length", set.shadowLength);
    readTextColor(text, "shadow", "color", set.shadowColor);
    readTextNumber(text, "shadow", "soft", set.shadowSoft);
}

// Read anew at each call, so the stored name of a set follows the current details setting.
// missing_ is keyed by that stored name and therefore keeps the two variants apart.
bool lightSetShaderSupport() { return textureEnvironment().videoSetup().details != VideoDetailsMinimum; }

bool LightSetLibrary::compileFromSource(const char* sourcePath) {
    std::string name;
    std::string target;
    compiledPathOf(sourcePath ? sourcePath : "", name, target);
    return compile(sourcePath, target.c_str());
}

bool LightSetLibrary::compile(const char* sourcePath, const char* destinationPath) {
    Log& log = engineLog();
    const char* source = sourcePath ? sourcePath : "";
    const char* destination = destinationPath ? destinationPath : "";
    std::unique_ptr<WinFileStream> file = openFileStream(FilePath(source));
    if (!file) return log.error("Cannot open lightset source file [%s]", source);
    std::string text;
    readStreamToString(text, *file);
    // Starts from the member defaults, which stand for whatever the text leaves out. The name
    // stays empty in the compiled bytes; load gives the set its name.
    LightSet set;
    parseLightSetText(text, set);
    MemoryStream compiled;
    // The struct can be written as one block because its 304 bytes are exactly the sum of its
    // fields, with no padding between them.
    if (compiled.write(&set, static_cast<std::int32_t>(sizeof(set))) != static_cast<std::int32_t>(sizeof(set)))
        return log.error("Failed while write to file [%s]", destination);
    // Refused before the destination is opened: an older compiled set
    // stays as it was.
    if (!saveCompiledStream(compiled, destination)) return log.error("Failed while write to file [%s]", destination);
    log.info("Compiled lightset [%s]", destination);
    return true;
}

bool LightSetLibrary::initialize() {
    release();
    for (const char* name : {"selection_default", "default", "lsdefaultsprite"}) {
        // A set the packages hold is not made here; request loads it when it is first asked for.
        if (lightSetStored(name) || find(name)) continue;
        auto set = std::make_unique<LightSet>();
        setName(*set, name);
        // The other two built-in sets keep the default values of LightSet.
        if (std::strcmp(name, "lsdefaultsprite") == 0) makeSpriteSet(*set);
        insert(std::move(set));
    }
    return true;
}

void LightSetLibrary::release() {
    // The library owns the sets, so pointers handed out by request, find or at end here.
    sets_.clear();
    // Names found missing are forgotten too, so after a new start they are looked for in the
    // packages again.
    missing_.clear();
}

// Binary search for the first set whose name is not less than the given one. With "default",
// "lsdefaultsprite" and "selection_default" held, "foo" is compared with index 1, then with index
// 0, and gives 1. A name behind all others gives the size, which find has to test before it reads.
std::size_t LightSetLibrary::lowerBound(const char* name) const {
    std::size_t low = 0;
    std::size_t high = sets_.size();
    while (low < high) {
        const std::size_t mid = (low + high) / 2;
        if (std::strcmp(sets_[mid]->name, name) < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

LightSet* LightSetLibrary::find(const char* name) const {
    if (!name) return nullptr;
    const std::size_t at = lowerBound(name);
    return at < sets_.size() && std::strcmp(sets_[at]->name, name) == 0 ? sets_[at].get() : nullptr;
}

// Does not look for duplicates: callers ask find first. Only the owning pointers shift in the
// vector, so the addresses of sets handed out earlier stay valid.
void LightSetLibrary::insert(std::unique_ptr<LightSet> set) {
    const std::size_t at = lowerBound(set->name);
    sets_.insert(sets_.begin() + static_cast<std::ptrdiff_t>(at), std::move(set));
}

LightSet* LightSetLibrary::request(const char* name, bool quiet) {
    if (!name) name = "default";
    if (!name[0]) {
        engineLog().scriptError("Can't request lightset with empty NAME!! []");
        return nullptr;
    }
    // Cut as the stored names are cut. Searched in full, a name of more than 127 characters would
    // never match its own set and would be loaded and inserted again at each request.
    char key[kNameLength + 1] = {};
    std::strncpy(key, name, kNameLength);
    if (LightSet* known = find(key)) return known;
    // A set found missing stays missing: the packages do not change while
    // the game runs, and every model asks again whenever it moves.
    const std::string stored = lightSetStoredName(key);
    if (auto missing = missing_.find(stored); missing != missing_.end()) {
        if (!quiet && !missing->second) {
            engineLog().warning("Cannot find lightset with name [%s]. Created default lightset with used name", key);
            missing->second = true;
        }
        return nullptr;
    }
    auto set = std::make_unique<LightSet>();
    setName(*set, key);
    if (!load(*set, key, false, quiet)) {
        // A damaged set is said by its load, quiet or not.
        missing_[stored] = !quiet || lightSetStored(stored.c_str());
        return nullptr;
    }
    // Taken before the move, after which set no longer holds the pointer.
    LightSet* result = set.get();
    insert(std::move(set));
    return result;
}

namespace {

// Colours and shadow values as the light-set compiler writes them: finite
// and not negative (its text numbers carry no sign).
bool lightSetInRange(const LightSet& set) {
    // The name is used as a C string afterwards, so a terminator must lie within its 128 bytes.
    if (!std::memchr(set.name, 0, sizeof(set.name))) return false;
    std::vector<float> values;
    for (const LightSet::Entry* entry : {&set.exterior, &set.interior})
        for (const float(*color)[3] : {&entry->global, &entry->main, &entry->ambient, &entry->diffuse,
                                       &entry->specular, &entry->env})
            values.insert(values.end(), std::begin(*color), std::end(*color));
    values.insert(values.end(), {set.shadowPower, set.shadowDensity, set.shadowLength, set.shadowSoft});
    values.insert(values.end(), std::begin(set.shadowColor), std::end(set.shadowColor));
    // The finite test turns away not-a-number as well as infinity; one bad value among the 43
    // refuses the whole set.
    return std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value) && value >= 0.0f; });
}

}  // namespace

bool readStoredLightSet(DataStream& stored, LightSet& set) {
    // The stored set is itself a packed record of exactly one set: another
    // file's record (a mesh, a surface) is refused even where its first
    // bytes read as a set.
    MemoryStream unpacked;
    // Read into a local set first, so the caller's set is untouched unless all the checks pass.
    LightSet read;
    if (readPackedStream(-1, unpacked, false, stored) < 0 || readLightSet(unpacked, read) < 0) return false;
    if (bytesLeft(unpacked) != 0 || bytesLeft(stored) != 0 || !lightSetInRange(read)) return false;
    set = read;
    return true;
}

bool LightSetLibrary::load(LightSet& set, const char* name, bool refresh, bool quiet) {
    Log& log = engineLog();
    if (refresh) return log.error("Refresh load NOT valid in release exe");
    const std::string resource = lightSetStoredName(name);
    MemoryStream stored;
    if (!loadResource(compiledExtension(), resource, "", stored)) {
        if (!quiet) log.warning("Cannot find lightset with name [%s]. Created default lightset with used name", name);
        return false;
    }
    LightSet read;
    if (!readStoredLightSet(stored, read)) return log.error("Invalid data format in [%s]", name);
    set = read;
    // Added to the state bits that came from the resource, which are kept.
    set.state |= kLightSetLoaded;
    // Replaces the name stored in the resource by the requested one, because sets_ is sorted and
    // searched by it. A set read from "default-ffp" is thus held as "default".
    setName(set, name);
    return true;
}
