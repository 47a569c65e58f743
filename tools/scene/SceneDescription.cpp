/*
 * Turns the text description of a scene into the bytes of its files. parseSceneDescription hands
 * the lines one by one to parseLine, which fills a SceneDescription, while a ParseState keeps what
 * matters during parsing: the names taken, the current screen, the areas and the light waypoints.
 * What depends on the whole text is checked after the last line. sceneFiles then encodes each
 * part, names the files after the scene or the light set, and has them read back through the
 * game's readers. The encoders report failure as an empty string, the other steps as false with
 * the reason in error.
 */
#include "scene/SceneDescription.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "GameReadBack.h"
#include "WriterNames.h"
#include "WriterNumbers.h"
#include "WriterOutput.h"
#include "rain/RainReadBack.h"
#include "rain/RainWriter.h"
#include "foundation/DataStream.h"
#include "foundation/Intersection.h"
#include "foundation/PackedStream.h"
#include "foundation/StringHelper.h"
#include "effects/LightDataManager.h"
#include "effects/SkyDataManager.h"
#include "scene/Scene.h"

namespace scene_tools {

namespace {

// Copies the whole buffer whatever the stream's position is, so callers need not rewind first, and
// the string outlives the stream.
std::string streamBytes(MemoryStream& stream) {
    return std::string(reinterpret_cast<const char*>(stream.data()), static_cast<std::size_t>(stream.size()));
}

// The field must keep one byte for the terminator: a field of 128 takes at most 127 characters. A
// null field always fails, which parseLine uses to get this error text for a name it has already
// found too long.
bool copyName(const std::string& text, char* field, std::size_t size, std::string& error) {
    if (text.size() >= size || !field) {
        error = "name [" + text + "] is longer than " + std::to_string(size - 1) + " characters";
        return false;
    }
    // The rest of the field is cleared as well, which also gives the terminator. Light sets are
    // stored and compared as raw memory, so bytes left behind the name would end up in their
    // files.
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), text.size());
    return true;
}

// A finite decimal number written in full ("1.5", "-2", "1e3"); false for
// any other text ("0x10", "1.5junk").
bool readFloat(const std::string& text, float& value) { return writer_numbers::readNumber(text, value); }

// Reads the options after the fixed words of a line.
struct Options {
    // Stays the identity when the line gives no pose. The 12 floats are three axes of three, then
    // the position from m[9] on.
    Matrix34 pose = matrix34Identity();
    // The other options in the order of the line, their values still as text. They are converted
    // when a statement asks for them, and repeated words keep their order here.
    std::vector<std::pair<std::string, std::vector<std::string>>> named;

    // Reads the options of a line of statement whose words are allowed
    // (blank-separated in one string): a word the line
    // does not use is refused, as is a second of a word that is used once
    // (only "trajectory", "corner" and "cells" come again, each adding a
    // point, a corner or a rectangle), and "at" with "matrix".
    static bool parse(std::istringstream& in, Options& out, std::string& error, const char* statement,
                      std::string_view allowed) {
        std::string word;
        std::set<std::string> seen;
        while (in >> word) {
            std::vector<std::string> words;
            std::istringstream list{std::string(allowed)};
            for (std::string known; list >> known;) words.push_back(known);
            // The allowed words differ by statement and kind, so a word that is valid elsewhere is
            // refused here with the list this line does take.
            if (std::find(words.begin(), words.end(), word) == words.end()) {
                std::string taken;
                for (const std::string& known : words) taken += (taken.empty() ? "" : ", ") + known;
                error = "[" + word + "] is no word of " + statement +
                        (taken.empty() ? ": it takes none after its names" : ": it takes " + taken);
                return false;
            }
            const bool again = word == "trajectory" || word == "corner" || word == "cells";
            // insert fails for a word already seen. The three repeatable words skip the test and
            // are never put into seen.
            if (!again && !seen.insert(word).second) {
                error = "a second [" + word + "] on the line: " + statement + " takes it once";
                return false;
            }
            if ((word == "at" && seen.contains("matrix")) || (word == "matrix" && seen.contains("at"))) {
                error = "[at] and [matrix] both on the line: " + std::string(statement) +
                        " takes one pose, a position or a whole matrix";
                return false;
            }
            // How many values follow the word. Words that get here have passed the allowed list,
            // so a word added to a list in parseLine needs its count here too, or it ends as an
            // unknown option.
            std::size_t values = 0;
            if (word == "at") values = 3;
            else if (word == "matrix") values = 12;
            else if (word == "colour" || word == "ambient" || word == "diffuse" || word == "specular" ||
                     word == "extents" ||
                     word == "trajectory" || word == "corner")
                values = 3;
            else if (word == "radius" || word == "distance" || word == "texture_set" || word == "lightset") values = 1;
            else if (word == "morning" || word == "day" || word == "evening" || word == "nighttime") values = 1;
            else if (word == "order" || word == "flags" || word == "effect" || word == "texture") values = 1;
            else if (word == "help") values = 2;
            else if (word == "cells") values = 4;
            else {
                error = "unknown option [" + word + "]";
                return false;
            }
            std::vector<std::string> items(values);
            // The values are taken as they come: in "radius colour 1 1 1" the radius swallows
            // "colour", and the next word read is "1", which is refused as no word of the line.
            for (std::string& item : items)
                if (!(in >> item)) {
                    error = "option [" + word + "] lacks its values";
                    return false;
                }
            if (word == "at" || word == "matrix") {
                // "at" fills only the position and leaves the identity's axes: "at 1 2 3" sets
                // m[9] = 1, m[10] = 2 and m[11] = 3. "matrix" fills all 12 from m[0].
                float* target = word == "at" ? out.pose.m + 9 : out.pose.m;
                for (std::size_t i = 0; i < values; ++i)
                    if (!readFloat(items[i], target[i])) {
                        error = "option [" + word + "] takes numbers";
                        return false;
                    }
            } else {
                out.named.emplace_back(word, std::move(items));
            }
        }
        return true;
    }

    // Gives the first option of that name, or null when the line has none. For words that may
    // repeat, parseLine walks named itself. The pointer leads into named and lasts as long as that
    // list is unchanged.
    const std::vector<std::string>* find(const char* key) const {
        for (const auto& [name, values] : named)
            if (name == key) return &values;
        return nullptr;
    }

    // An absent option is a success that leaves value alone, so the caller sets its default
    // beforehand. wholeNumber and colour follow the same rule.
    bool number(const char* key, float& value, std::string& error) const {
        const std::vector<std::string>* found = find(key);
        if (!found) return true;
        if (readFloat(found->front(), value)) return true;
        error = std::string("option [") + key + "] takes a number";
        return false;
    }

    // A whole number from 0 to the largest 32-bit signed value, written as
    // one ("7", not "7.0" or "1e20").
    bool wholeNumber(const char* key, std::int32_t& value, std::string& error) const {
        const std::vector<std::string>* found = find(key);
        if (!found) return true;
        // Parsed aside so that a negative number, which readWhole accepts, does not reach the
        // caller's value.
        std::int32_t parsed = 0;
        if (writer_numbers::readWhole(found->front(), parsed) && parsed >= 0) {
            value = parsed;
            return true;
        }
        error = std::string("option [") + key + "] takes a whole number from 0 to 2147483647, not [" +
                found->front() + "]";
        return false;
    }

    // Reads any option of three numbers, not just colours: parseLine uses it for "extents" too.
    // The numbers are stored one by one, so a bad third one leaves the first two changed; the
    // caller must then give up the line.
    bool colour(const char* key, float (&value)[3], std::string& error) const {
        const std::vector<std::string>* found = find(key);
        if (!found) return true;
        for (std::size_t i = 0; i < 3; ++i)
            if (!readFloat((*found)[i], value[i])) {
                error = std::string("option [") + key + "] takes numbers";
                return false;
            }
        return true;
    }
};

// The pose kind of a name, or -1.
std::int32_t poseKind(const std::string& kind) {
    // The engine's type names are put in lower case and compared with the text as written, so
    // "camera" can match and "Camera" cannot. The index that matches is the pose type itself.
    for (std::uint32_t type = 0; type < 7; ++type) {
        std::string name = poseTypeName(type);
        // tolower is undefined for negative values other than EOF, hence the step through unsigned
        // char.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == kind) return static_cast<std::int32_t>(type);
    }
    return -1;
}

// The table a sky begins with: by time of day its colours and fog start,
// the same for every weather.
std::vector<float> defaultSkyTable() {
    struct Time {
        float horizon[3], sky[3], stars[3], clouds[3], fogStart;
    };
    // The rows stand in the order of the time names in parseSkyLine: morning, day, evening,
    // nighttime.
    static const Time kTimes[4] = {
        {{0.85f, 0.8f, 0.8f}, {0.7f, 0.6f, 0.6f}, {0.4f, 0.4f, 0.4f}, {0.7f, 0.6f, 0.6f}, 80.0f},
        {{0.85f, 0.85f, 0.85f}, {1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, 100.0f},
        {{0.75f, 0.7f, 0.7f}, {0.4f, 0.3f, 0.3f}, {0.6f, 0.6f, 0.7f}, {0.6f, 0.5f, 0.5f}, 100.0f},
        {{0.01f, 0.01f, 0.05f}, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, {0.2f, 0.2f, 0.22f}, 100.0f}};
    std::vector<float> table;
    // 16 records, four weathers for each of four times: records 4 to 7 are day, since record / 4
    // is 1. Each record must come to 27 floats: 11 + 3 + 3 + 3 + 3 + 3 + 1. The order of the
    // pushes fixes the field numbers used in kSkyKeys, so the two must change together.
    for (int record = 0; record < 16; ++record) {
        const Time& t = kTimes[record / 4];
        // range 0-2, depth 4, depth 0-3, bloom 0-2
        for (float v : {0.5f, 6.0f, 50.0f, 0.5f, 0.0f, -0.2f, 4.0f, 5.0f, 0.6f, 1.0f, 1.0f}) table.push_back(v);
        table.insert(table.end(), t.horizon, t.horizon + 3);
        for (float v : {t.fogStart, 1500.0f, 0.003f}) table.push_back(v);
        table.insert(table.end(), t.sky, t.sky + 3);
        table.insert(table.end(), t.stars, t.stars + 3);
        table.insert(table.end(), t.clouds, t.clouds + 3);
        table.push_back(0.01f);
    }
    return table;
}

// Where each key of a sky line goes in a record, and how many values it
// takes.
struct SkyKey {
    const char* name;
    // The first float of the key within a record of 27, and the number of floats it covers.
    std::size_t field, count;
};
// Each entry covers a run of neighbouring fields: "fog" writes 14 and 15, "skyfog" the 16 right
// behind them. "depth" is not listed because its values are stored in another order than they are
// written; parseSkyLine handles it.
const SkyKey kSkyKeys[] = {{"skycolor", 17, 3},  {"horizon", 11, 3},    {"starscolor", 20, 3},
                           {"cloudscolor", 23, 3}, {"cloudsspeed", 26, 1}, {"skyfog", 16, 1},
                           {"fog", 14, 2},       {"bloom", 8, 3}};

// "sky <time>|all <weather>|all <key> <values> ..." over the table.
bool parseSkyLine(std::istringstream& in, SceneDescription& out, std::string& error) {
    // The defaults go in once, at the first sky line. Later lines write over the same table, so
    // the last line to set a field wins.
    if (out.skyTable.empty()) out.skyTable = defaultSkyTable();
    std::string time;
    // A bare "sky" is complete: it asks for the default table.
    if (!(in >> time)) return true;
    std::string weather;
    static const char* const kTimeNames[4] = {"morning", "day", "evening", "nighttime"};
    static const char* const kWeatherNames[4] = {"clear", "clouds", "rain", "fog"};
    // Turns a word into its indices: "rain" adds 2, "all" adds 0 to 3. Nothing added means the
    // word is unknown, and the error lists the four names.
    auto codes = [&](const std::string& word, const char* const (&names)[4], const char* what,
                     std::vector<int>& into) {
        for (int i = 0; i < 4; ++i)
            if (word == "all" || word == names[i]) into.push_back(i);
        if (into.empty())
            error = "sky: [" + word + "] is no " + what + ": it is " + names[0] + ", " + names[1] + ", " + names[2] +
                    ", " + names[3] + " or all";
        return !into.empty();
    };
    std::vector<int> times;
    std::vector<int> weathers;
    if (!(in >> weather)) {
        error = "sky: a time of day needs its weather";
        return false;
    }
    if (!codes(time, kTimeNames, "time of day", times) || !codes(weather, kWeatherNames, "weather", weathers))
        return false;
    std::string key;
    std::set<std::string> keys;
    while (in >> key) {
        // A key given twice on a line would keep only its last values.
        if (!keys.insert(key).second) {
            error = "sky: a second [" + key + "] on the line: a key is given once a line";
            return false;
        }
        // A count of 0 after both lookups marks an unknown key; every known key takes at least one
        // value.
        std::size_t field = 0;
        std::size_t count = 0;
        if (key == "depth") field = 3, count = 5;
        for (const SkyKey& k : kSkyKeys)
            if (key == k.name) field = k.field, count = k.count;
        if (count == 0) {
            error = "sky: unknown key [" + key + "]";
            return false;
        }
        // All values of a key are read and checked before any is stored, so a bad key leaves its
        // own fields as they were. Keys earlier on the line are stored by then.
        std::vector<float> values(count);
        for (float& value : values) {
            std::string text;
            if (!(in >> text) || !readFloat(text, value)) {
                error = "sky: [" + key + "] needs " + std::to_string(count) + " numbers";
                return false;
            }
        }
        // Colours are fractions of full light; clouds do not drift backwards.
        const bool colour = count == 3 && key != "bloom";
        // "bloom" takes three values as well but is no colour, so it is left out of the 0 to 1
        // limit.
        for (const float value : values)
            if ((colour && (value < 0.0f || value > 1.0f)) || (key == "cloudsspeed" && value < 0.0f)) {
                std::ostringstream shown;
                shown << value;
                error = "sky: [" + key + "] takes " + (colour ? "colour values from 0 to 1" : "a speed from 0") +
                        ", not " + shown.str();
                return false;
            }
        // depth: values 1-4 are fields 4-7, value 5 is field 3.
        if (key == "depth") std::rotate(values.begin(), values.begin() + 4, values.end());
        // Every chosen time is combined with every chosen weather. For evening (2) and rain (2)
        // the record is 4 * 2 + 2 = 10 and starts at float 270, so its horizon goes to 281.
        for (int t : times)
            for (int w : weathers)
                std::copy(values.begin(), values.end(), out.skyTable.begin() + (4 * t + w) * 27 + field);
    }
    return true;
}

// What the lines read so far have named: each list's names (the game finds
// its objects by name), the scene's and the screen the actions go into.
struct ParseState {
    // Collects the area lines; parseSceneDescription copies its result into the scene once the
    // last line is read.
    VisibilityBuilder areas;
    // One set of names for each list, so a model and a sprite may share a name while two models
    // may not. Poses and waypoints are separate lists as well.
    std::map<std::string, std::set<std::string>> names;
    // Empty until the first screen line; action lines before that are refused.
    std::string screen;
    // The light waypoints' ids with their lines (0 until the line is
    // known), checked against the scene's lights once all are read.
    std::vector<std::pair<int, std::string>> lightWaypoints;

    // False (error set) when the list already holds the name.
    bool claim(const char* list, const std::string& name, std::string& error) {
        if (names[list].insert(name).second) return true;
        error = std::string("a second ") + list + " named [" + name + "]";
        return false;
    }
};

// A whole number of an option, within [low, high].
bool wholeIn(const std::string& text, std::int32_t low, std::int32_t high, std::int32_t& value) {
    return writer_numbers::readWhole(text, value, low, high);
}

// Reads one line into out and state. Blank lines and lines that begin with "#" count as read. On
// false, error holds the reason without a line number, and out may already hold a half-filled
// entry, so the whole description has to be given up.
bool parseLine(const std::string& line, SceneDescription& out, ParseState& state, std::string& error) {
    std::istringstream in(line);
    std::string keyword;
    if (!(in >> keyword) || keyword[0] == '#') return true;
    // sky, actions and rain take no name and so are dealt with before the general path, which
    // demands one.
    if (keyword == "sky") {
        out.sky = true;
        return parseSkyLine(in, out, error);
    }
    if (keyword == "actions") {
        out.actions = true;
        if (std::string extra; in >> extra) {
            error = "[" + extra + "] is no word of an [actions] line: it takes none";
            return false;
        }
        return true;
    }
    if (keyword == "rain") {
        out.rain = true;
        std::string rest;
        // The text after the keyword is kept for the rain writer, which judges it later in
        // sceneFiles. Even a bare "rain" adds its line break, and parseSceneDescription relies on
        // that growth to note the line's number.
        std::getline(in >> std::ws, rest);
        out.rainSource += rest + "\n";
        return true;
    }
    static const char* const kStatements[] = {"scene",    "model", "sprite", "light",  "pose",
                                              "waypoint", "area",  "screen", "action", "lightset"};
    // Tested before the names are read, so a mistyped keyword is reported as unknown and not as
    // lacking its name.
    if (std::find(std::begin(kStatements), std::end(kStatements), keyword) == std::end(kStatements)) {
        error = "unknown statement [" + keyword + "]";
        return false;
    }
    std::string first;
    std::string second;
    if (!(in >> first)) {
        error = "[" + keyword + "] lacks its name";
        return false;
    }
    if (keyword == "scene") {
        // The name itself tells whether a scene line has come: it is empty until then.
        if (out.data.name[0]) {
            error = "a second [scene] line: the scene is named [" + std::string(out.data.name) + "] already";
            return false;
        }
        // The scene's files are named after it.
        if (std::string problem = writer_output::fileNameProblem(first); !problem.empty()) {
            error = "scene " + problem;
            return false;
        }
        if (std::string extra; in >> extra) {
            error = "[" + extra + "] is no word of a [scene] line: it takes the scene's name alone";
            return false;
        }
        return copyName(first, out.data.name, sizeof(out.data.name), error);
    }
    // The two words mean different things: a model or sprite gives its own name first and then the
    // one it shows, while a light, pose or waypoint gives its kind first and then its name.
    const bool twoNames = keyword == "model" || keyword == "sprite" || keyword == "light" || keyword == "pose" ||
                          keyword == "waypoint";
    if (twoNames && !(in >> second)) {
        error = "[" + keyword + "] lacks its second name";
        return false;
    }
    // The words each line takes after its names; a word it would not use
    // is refused rather than dropped.
    if (keyword == "light" && first != "point" && first != "direct") {
        error = "light kind [" + first + "] is neither point nor direct";
        return false;
    }
    // Stays empty for a scene or screen line, so Options::parse refuses whatever follows the name
    // of a screen.
    std::string allowed;
    if (keyword == "model") allowed = "at matrix texture_set morning day evening nighttime";
    else if (keyword == "sprite") allowed = "at matrix";
    else if (keyword == "light") allowed = first == "direct" ? "at matrix radius distance colour lightset texture"
                                                             : "at matrix radius colour lightset texture";
    else if (keyword == "pose" || keyword == "waypoint") {
        allowed = "at matrix";
        if (first == "particle") allowed += " effect";
        if (first == "model") allowed += " trajectory";
        if (first == "volume") allowed += " corner";
    } else if (keyword == "area") allowed = "at extents";
    else if (keyword == "action") allowed = "order help colour flags cells";
    else if (keyword == "lightset") allowed = "ambient diffuse specular";
    const bool twoWords = keyword == "light" || keyword == "pose" || keyword == "waypoint";
    // Names the line in error texts, with the kind where there is one: "a [light point] line", "an
    // [area] line".
    const std::string statement = std::string(keyword[0] == 'a' ? "an [" : "a [") + keyword +
                                  (twoWords ? " " + first : std::string()) + "] line";
    Options options;
    if (!Options::parse(in, options, error, statement.c_str(), allowed)) return false;
    if (keyword == "model") {
        if (!state.claim("model", first, error)) return false;
        // The placement is added first and filled in place. An error further down leaves it half
        // filled, which does no harm as long as the caller drops the description.
        SceneModelPlacement& model = out.data.models.emplace_back();
        model.pose = options.pose;
        std::int32_t textureSet = 0;
        if (!options.wholeNumber("texture_set", textureSet, error)) return false;
        model.properties.textureSet = static_cast<std::uint32_t>(textureSet);
        // The placement's property block replaces its model's when the
        // scene loads: the light sets it names by time of day are the ones
        // the model takes (an empty one takes the scene's default).
        static const char* const kTimes[4] = {"morning", "day", "evening", "nighttime"};
        // The index of the time name is also the index in lightSets. A time that is not given
        // keeps the entry's initial name.
        for (int time = 0; time < 4; ++time)
            if (const std::vector<std::string>* set = options.find(kTimes[time]))
                if (!copyName(set->front(), model.properties.lightSets[time], 128, error)) return false;
        return copyName(first, model.name, sizeof(model.name), error) &&
               copyName(second, model.model, sizeof(model.model), error);
    }
    if (keyword == "sprite") {
        if (!state.claim("sprite", first, error)) return false;
        SceneSpritePlacement& sprite = out.data.sprites.emplace_back();
        sprite.pose = options.pose;
        return copyName(first, sprite.name, sizeof(sprite.name), error) &&
               copyName(second, sprite.sprite, sizeof(sprite.sprite), error);
    }
    if (keyword == "light") {
        // 0 makes a point light and 1 a direct one.
        std::unique_ptr<Y3Light> light = Y3Light::create(first == "point" ? 0 : first == "direct" ? 1 : 2);
        if (!light) {
            error = "light kind [" + first + "] is neither point nor direct";
            return false;
        }
        // The claim is on the second word, since the first is the kind.
        if (!state.claim("light", second, error)) return false;
        light->pose = options.pose;
        // Without these options the light keeps the radius and colour it was created with.
        if (!options.number("radius", light->radius, error) || !options.colour("colour", light->colour, error))
            return false;
        if (light->radius < 0.0f) {
            error = "light [" + second + "] has a negative radius";
            return false;
        }
        // Only the direct light has a distance, so the cast both finds the kind and gives access
        // to the field.
        if (auto* direct = dynamic_cast<Y3Light_DIRECT*>(light.get())) {
            if (!options.number("distance", direct->distance, error)) return false;
            // A direct light shines along its third axis over a box set on
            // its first two: an axis 0 0 0 gives it no direction and no box.
            if (const AxesProblem problem = axesProblem(light->pose.m, true)) {
                error = "direct light [" + second + "] " + problem.text +
                        (problem.zero ? ": the game lights nothing from it" : ": the box it lights is sheared");
                return false;
            }
        }
        // One option names the set for every entry of the light's lightSets.
        if (const std::vector<std::string>* set = options.find("lightset"))
            for (char* name : light->lightSets)
                if (!copyName(set->front(), name, 128, error)) return false;
        if (!copyName(second, light->name, sizeof(light->name), error)) return false;
        if (const std::vector<std::string>* texture = options.find("texture")) {
            // The name goes through a local buffer so that the same 127 character limit and error
            // text apply.
            char name[128];
            if (!copyName(texture->front(), name, sizeof(name), error)) return false;
            light->projectedTexture(0).init(name);
        }
        light->setPose(light->pose);
        out.data.lights.push_back(std::move(light));
        return true;
    }
    if (keyword == "pose" || keyword == "waypoint") {
        const std::int32_t kind = poseKind(first);
        if (kind < 0) {
            error = "pose kind [" + first + "] is unknown";
            return false;
        }
        // Goes through copyName for its error text only. Since longer names stop here, the copy
        // into the pose's id further down cannot fail, and its result is not tested.
        if (second.size() > 127) return copyName(second, nullptr, 128, error);
        if (!state.claim(keyword.c_str(), second, error)) return false;
        // A particle pose names the effect its particle shows.
        const std::vector<std::string>* effect = options.find("effect");
        if (effect && (kind != PoseParticle || effect->front().size() > 127)) {
            error = "only a particle pose names an effect of at most 127 characters";
            return false;
        }
        // A model pose carries the points of its trajectory, a volume pose
        // the corners of its ground polygon, each in order.
        std::vector<PoseVector3> trajectory;
        std::vector<PoseVector3> corners;
        // Walks all options instead of using find, because each trajectory or corner option adds
        // one more point.
        for (const auto& [name, values] : options.named) {
            if (name != "trajectory" && name != "corner") continue;
            const bool corner = name == "corner";
            if (!corner && kind != PoseModel) {
                error = "only a model pose carries a trajectory";
                return false;
            }
            if (corner && kind != PoseVolume) {
                error = "only a volume pose has corners";
                return false;
            }
            PoseVector3& point = (corner ? corners : trajectory).emplace_back();
            for (std::size_t i = 0; i < 3; ++i)
                if (!readFloat(values[i], point.v[i])) {
                    error = "option [" + name + "] takes numbers";
                    return false;
                }
        }
        // The game reads a ground polygon of fewer than three corners as
        // no area at all.
        if (kind == PoseVolume && corners.size() < 3) {
            error = "a volume needs at least 3 corners, not " + std::to_string(corners.size());
            return false;
        }
        if (kind == PoseVolume && !scene_tools::cornersBoundAnArea(corners)) {
            error = "volume [" + second + "]: its corners lie on one line or in one point of the ground: a volume "
                    "bounds no area";
            return false;
        }
        // A light waypoint takes the scene's light of its id, checked once
        // every light is read.
        if (keyword == "waypoint" && kind == PoseLight) state.lightWaypoints.emplace_back(0, second);
        // A camera looks along its third axis with the first two as its
        // sides: one of them zero gives a view that draws only the sky, two
        // not at right angles a sheared one.
        if (kind == PoseCamera)
            if (const AxesProblem problem = axesProblem(options.pose.m, true)) {
                error = "camera [" + second + "] " + problem.text + ": the game's view from it " +
                        (problem.zero ? "draws only the sky" : "is sheared");
                return false;
            }
        // Shared by waypoints and scene poses. The static casts hold because the checks above let
        // a trajectory through for a model pose alone and corners for a volume pose alone.
        const auto fill = [&](Y3Pose& pose) {
            if (effect) pose.setResourceName(effect->front().c_str(), false);
            if (!trajectory.empty()) static_cast<Y3Pose_Model&>(pose).trajectory = trajectory;
            if (!corners.empty()) static_cast<Y3Pose_Volume&>(pose).polygon = corners;
        };
        // Waypoints go into their own set, which becomes the .wp file; poses stay in the scene
        // data and go into the .ms4 file.
        if (keyword == "waypoint") {
            fill(out.waypoints.add(static_cast<std::uint32_t>(kind), second.c_str(), options.pose));
            return true;
        }
        std::unique_ptr<Y3Pose> pose = Y3Pose::create(static_cast<std::uint32_t>(kind));
        pose->pose = options.pose;
        fill(*pose);
        copyName(second, pose->id, sizeof(pose->id), error);
        out.data.poses.push_back(std::move(pose));
        return true;
    }
    if (keyword == "area") {
        if (first.size() > 127) return copyName(first, nullptr, 128, error);
        if (!state.claim("area", first, error)) return false;
        // Used for an area without "extents". The reader of three numbers is called colour, but it
        // sets no limits on them.
        float extents[3] = {1.0f, 1.0f, 1.0f};
        if (!options.colour("extents", extents, error)) return false;
        // The game refuses an area whose bounding sphere does not fit a float.
        IntersectionOBBox volume;
        // Built just to learn the radius of the bounding sphere: huge extents are finite numbers
        // by themselves but can overflow here.
        volume.setFromExtents(options.pose, extents);
        if (!std::isfinite(volume.sphere.radius)) {
            error = "area [" + first + "] is too large: its bounding radius is not finite";
            return false;
        }
        // Passing the position alone loses nothing: "matrix" is not allowed on an area line, so
        // the axes are the identity.
        state.areas.addArea(first.c_str(), options.pose.m + 9, extents);
        return true;
    }
    if (keyword == "screen") {
        if (first.size() > 127) return copyName(first, nullptr, 128, error);
        out.actions = true;
        ActionScreen screen;
        copyName(first, screen.name, sizeof(screen.name), error);
        // A second block of a screen would be dropped by the game's reader.
        if (!out.actionData.insert(std::move(screen))) {
            error = "a second screen named [" + first + "]";
            return false;
        }
        // Set after the insert has succeeded, so the name stands for a screen that exists. The
        // action lines that follow go to it until the next screen line.
        state.screen = first;
        return true;
    }
    if (keyword == "action") {
        if (first.size() > 127) return copyName(first, nullptr, 128, error);
        if (state.screen.empty()) {
            error = "action [" + first + "] before any screen";
            return false;
        }
        ScreenAction action;
        copyName(first, action.name, sizeof(action.name), error);
        // Read as a signed number because wholeNumber refuses negatives, so flags reach at most
        // 2147483647 and the conversion keeps the value.
        std::int32_t flags = 0;
        if (!options.wholeNumber("order", action.order, error) || !options.wholeNumber("flags", flags, error))
            return false;
        action.flags = static_cast<std::uint32_t>(flags);
        // Full light in every channel unless the line gives a colour.
        for (float& c : action.colour) c = 1.0f;
        if (!options.colour("colour", action.colour, error)) return false;
        for (const auto& [name, values] : options.named) {
            // The two values are the x and the y of the help position; negative ones are accepted,
            // unlike for order and flags.
            if (name == "help" && !(wholeIn(values[0], INT32_MIN, INT32_MAX, action.helpX) &&
                                    wholeIn(values[1], INT32_MIN, INT32_MAX, action.helpY))) {
                error = "option [help] takes whole numbers from -2147483648 to 2147483647";
                return false;
            }
            if (name != "cells") continue;
            // Inclusive cell rectangles of the 256 x 192 grid, each corner
            // first.
            std::int32_t cell[4] = {};
            // Even places are columns and odd ones rows: on the 256 x 192 grid the limits are 255
            // and 191.
            for (std::size_t i = 0; i < 4; ++i)
                if (!wholeIn(values[i], 0, (i % 2 == 0 ? kActionGridWidth : kActionGridHeight) - 1, cell[i])) {
                    error = "option [cells] takes columns 0 to " + std::to_string(kActionGridWidth - 1) +
                            " and rows 0 to " + std::to_string(kActionGridHeight - 1) + ", not [" + values[i] + "]";
                    return false;
                }
            // Equal corners are fine and mark a single cell, as in "cells 3 4 3 4".
            if (cell[2] < cell[0] || cell[3] < cell[1]) {
                error = "option [cells] takes its first corner before its last";
                return false;
            }
            // Both corners belong to the rectangle: "cells 0 0 1 2" marks 2 columns by 3 rows, 6
            // cells. Further rectangles add to the same action, and an overlap just sets a cell
            // again.
            for (std::int32_t y = cell[1]; y <= cell[3]; ++y)
                for (std::int32_t x = cell[0]; x <= cell[2]; ++x) action.setCell(x, y, true);
        }
        // find succeeds because state.screen is set only for an inserted screen. Looking it up by
        // name for each action avoids keeping an index or pointer across inserts.
        ActionScreen& screen = out.actionData.screens[static_cast<std::size_t>(out.actionData.find(state.screen.c_str()))];
        if (!screen.insert(std::move(action))) {
            error = "a second action named [" + first + "] in screen [" + state.screen + "]";
            return false;
        }
        return true;
    }
    if (keyword == "lightset") {
        // Each set is written as its own file, named after it.
        if (std::string problem = writer_output::fileNameProblem(first); !problem.empty()) {
            error = "light set " + problem;
            return false;
        }
        if (!state.claim("light set", first, error)) return false;
        // One entry for each lightset line: parseSceneDescription compares the size of this list
        // with lightSetLines to record where the set was described.
        LightSet& set = out.lightSets.emplace_back();
        // Materials lit with the set shine only where it says so.
        for (float& c : set.exterior.specular) c = 0.0f;
        // ambient and diffuse keep the values of a new LightSet when they are not given; specular
        // keeps the zeros set above.
        return copyName(first, set.name, sizeof(set.name), error) &&
               options.colour("ambient", set.exterior.ambient, error) &&
               options.colour("diffuse", set.exterior.diffuse, error) &&
               options.colour("specular", set.exterior.specular, error);
    }
    return true;
}

// Each light waypoint takes a light of this scene, as wpwrite checks it.
bool lightWaypointsNameLights(const SceneDescription& out, const std::vector<std::pair<int, std::string>>& waypoints,
                              std::string& error) {
    // An empty problem text means the waypoint is fine; the first one that is not ends the check,
    // reported at the line noted for it.
    for (const auto& [line, id] : waypoints)
        if (const std::string problem = lightWaypointProblem(id, out.data); !problem.empty()) {
            error = "line " + std::to_string(line) + ": " + problem;
            return false;
        }
    return true;
}

}  // namespace

// out must come in freshly made: the name, the rain text and the list sizes in it serve as marks
// of what has been read so far. On false it holds the lines before the error, and the caller
// should not use it.
bool parseSceneDescription(std::string_view text, SceneDescription& out, std::string& error) {
    std::istringstream in{std::string(text)};
    std::string line;
    int number = 0;
    ParseState state;
    while (std::getline(in, line)) {
        ++number;
        // getline leaves the carriage return of a Windows line ending, which would otherwise stay
        // in the text kept from a rain line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string reason;
        // A name holding a NUL byte would be cut short where it is stored.
        if (line.find('\0') != std::string::npos) {
            error = "line " + std::to_string(number) + ": holds a NUL byte";
            return false;
        }
        const std::size_t rainLinesBefore = out.rainSource.size();
        // Names are found and shown as UTF-8.
        if (std::string problem = writer_names::statementProblem(line); !problem.empty()) {
            error = "line " + std::to_string(number) + ": " + problem;
            return false;
        }
        if (!parseLine(line, out, state, reason)) {
            error = "line " + std::to_string(number) + ": " + reason;
            return false;
        }
        // parseLine does not know line numbers, so they are derived from what grew. rainLines gets
        // one entry for each rain line, in order; sceneFiles counts on that to place the rain
        // writer's errors.
        if (out.rainSource.size() != rainLinesBefore) out.rainLines.push_back(number);
        // A line adds at most one light set, so one push keeps lightSetLines parallel to
        // lightSets.
        if (out.lightSets.size() != out.lightSetLines.size()) out.lightSetLines.push_back(number);
        // Just the newest entry can still hold 0, because this runs after every line. Real numbers
        // begin at 1.
        if (!state.lightWaypoints.empty() && state.lightWaypoints.back().first == 0)
            state.lightWaypoints.back().first = number;
        // 0 means not yet known, so the number is taken once, at the line that set the name.
        if (out.data.name[0] && !out.sceneLine) out.sceneLine = number;
    }
    // Tested at the end because the scene line may stand anywhere in the description.
    if (!out.data.name[0]) {
        error = "the description names no scene";
        return false;
    }
    if (!lightWaypointsNameLights(out, state.lightWaypoints, error)) return false;
    out.data.pvs.copyFrom(state.areas.pvs());
    return true;
}

// Checks what a description needs beyond being readable. Both errors point at the scene line, as
// the missing lines have no number of their own.
bool gameLoadsScene(const SceneDescription& description, std::string& error) {
    const std::string at = "line " + std::to_string(description.sceneLine) + ": ";
    // The game makes no scene without its sky table.
    if (!description.sky) {
        error = at + "the game loads no scene without its sky (\"Required sky settings\"): add a [sky] line";
        return false;
    }
    // Nor one without the light set every time of day starts with.
    const std::string lightSet = std::string(description.data.name) + "_default";
    // For a scene "town" this looks for the light set "town_default", matched exactly.
    for (const LightSet& set : description.lightSets)
        if (lightSet == set.name) return true;
    error = at + "the game loads no scene without its default light set (\"Required default lightset\"): add "
                 "[lightset " + lightSet + "]";
    return false;
}

// Returns one message for each light set without its "-ffp" partner, and an empty list when all
// have one. It collects them all instead of stopping at the first.
std::vector<std::string> missingLightSets(const SceneDescription& description) {
    static const std::string kForm = "-ffp";
    std::set<std::string> written;
    // All names are gathered before any is judged, so a partner may be described before or after
    // its set.
    for (const LightSet& set : description.lightSets) written.insert(set.name);
    std::vector<std::string> missing;
    const std::string scene = description.data.name;
    for (std::size_t i = 0; i < description.lightSets.size(); ++i) {
        const std::string name = description.lightSets[i].name;
        // "town_default" needs "town_default-ffp"; a name that already ends in the suffix is
        // itself a partner and needs no further one.
        if (name.ends_with(kForm) || written.contains(name + kForm)) continue;
        const std::string line =
            "line " + std::to_string(i < description.lightSetLines.size() ? description.lightSetLines[i] : 0) + ": ";
        // The scene's default set gets its own text, because without its partner the whole scene
        // fails to load and not just one set.
        if (name == scene + "_default")
            missing.push_back(line + "light set [" + name + "] has no [" + name + kForm +
                              "] beside it: at details minimum the game reads the set from that one and loads no "
                              "scene [" + scene + "] without it (\"Required default lightset\"): add [lightset " +
                              name + kForm + "]");
        else
            missing.push_back(line + "light set [" + name + "] has no [" + name + kForm +
                              "] beside it: at details minimum the game reads the set from that one and finds no set [" +
                              name + "]: add [lightset " + name + kForm + "]");
    }
    return missing;
}

// Gives an empty string when the data cannot be written or the written bytes cannot be read again.
std::string sceneDataBytes(const SceneData& data) {
    MemoryStream stream(true);
    if (data.write(stream) < 0) return std::string();
    // What the game's reader refuses is not stored.
    stream.setPosition(0);
    SceneData check;
    if (check.read(stream) < 0) return std::string();
    return streamBytes(stream);
}

std::string lightSetBytes(const LightSet& set) {
    MemoryStream raw(true);
    // The struct's own memory is what gets packed, so the layout of LightSet is the file's layout:
    // a field moved or added changes the files.
    raw.write(&set, static_cast<std::int32_t>(sizeof(LightSet)));
    MemoryStream record(true);
    return writePackedStream(raw, 6, true, record) < 0 ? std::string() : streamBytes(record);
}

// Empty on failure, as with the other encoders; readsBack takes an empty string as a file that
// could not be stored.
std::string waypointBytes(const WaypointSet& poses) {
    MemoryStream stream(true);
    return poses.writeCompiled(stream) < 0 ? std::string() : streamBytes(stream);
}

std::string sceneActionBytes(const SceneDescription& description) {
    MemoryStream stream(true);
    return writeSceneActions(description.actionData, stream) < 0 ? std::string() : streamBytes(stream);
}

std::string skyTableBytes(const std::vector<float>& table) {
    // 16 records of 27 floats, 432 in all. Any other size is refused, since a record is found by
    // its position alone.
    if (table.size() != 16 * 27) return std::string();
    MemoryStream stream;
    for (float value : table)
        if (writeF32(stream, value) < 0) return std::string();
    return streamBytes(stream);
}

namespace {

// The stream is given the string's memory, so keep bytes alive while it is in use. The const_cast
// is there for the constructor's parameter; use the stream for reading only.
MemoryStream streamOver(const std::string& bytes) {
    return MemoryStream(const_cast<char*>(bytes.data()), static_cast<std::int32_t>(bytes.size()));
}

// Reads a written file back through the game's reader; false when the
// reader refuses it or reads something other than what was described.
bool readsBack(const std::string& name, const std::string& bytes, const SceneDescription& description,
               const std::vector<float>& sky) {
    // Empty: it could not be stored.
    if (bytes.empty()) return false;
    // The last dot counts, so a scene name may hold dots itself. The name must have an extension,
    // as every file of sceneFiles does.
    const std::string extension = name.substr(name.rfind('.'));
    const char* scene = description.data.name;
    MemoryStream stream = streamOver(bytes);
    if (extension == ".ms4") {
        SceneData data;
        // The reader must consume the file to its last byte, and the number of entries in each
        // list must be the one described; their contents are not compared.
        return data.read(stream) == stream.size() && data.models.size() == description.data.models.size() &&
               data.sprites.size() == description.data.sprites.size() &&
               data.lights.size() == description.data.lights.size() &&
               data.poses.size() == description.data.poses.size();
    }
    if (extension == ".wp") {
        std::vector<std::unique_ptr<Y3Pose>> poses;
        return readWaypointResource(stream, poses, scene) == stream.size() &&
               poses.size() == description.waypoints.poses().size();
    }
    if (extension == ".sky") {
        Y3SkyDataInstance table(scene);
        // The floats are compared exactly: they are stored and read without any arithmetic, so a
        // difference means the file does not hold the table.
        return table.readHeader(stream) == stream.size() && stream.size() == kSkyTableBytes &&
               std::equal(sky.begin(), sky.end(), table.records());
    }
    if (extension == ".as") {
        SceneActionData data;
        // The screens are paired by index, so the reader has to give them back in the order in
        // which the description holds them. For each pair the number of actions is compared.
        if (readSceneActions(stream, data, scene) != stream.size() ||
            data.screens.size() != description.actionData.screens.size())
            return false;
        for (std::size_t i = 0; i < data.screens.size(); ++i)
            if (data.screens[i].actions.size() != description.actionData.screens[i].actions.size()) return false;
        return true;
    }
    if (extension == ".ls") {
        LightSet set;
        if (!readStoredLightSet(stream, set)) return false;
        for (const LightSet& described : description.lightSets)
            if (name == std::string(described.name) + extension)
                return std::memcmp(&set, &described, sizeof(set)) == 0;
        return false;
    }
    // The .rain and .raindata files come through here: sceneFiles has already had them read by
    // gameReadsRainFiles.
    return true;
}

}  // namespace

// Builds the complete list of files in memory and checks it; nothing is written to disk here. Use
// files only when the result is true, because an error in the rain lines leaves the earlier files
// in the list.
bool sceneFiles(const SceneDescription& description, std::vector<writer_output::File>& files, std::string& error) {
    const std::string scene = description.data.name;
    // Falls back to the defaults so that the table is complete in any case. The same copy is
    // encoded and later compared in readsBack.
    const std::vector<float> sky = description.skyTable.empty() ? defaultSkyTable() : description.skyTable;
    files.clear();
    files.push_back({scene + ".ms4", sceneDataBytes(description.data)});
    // The game loads no scene without its waypoints and screen actions:
    // both are written, empty when the description has none. An empty one
    // stands in only where the folder holds none: the waypoints of wpwrite
    // and the screen actions of aswrite beside the scene are kept.
    files.push_back({scene + ".wp", waypointBytes(description.waypoints), 0, description.waypoints.poses().empty()});
    for (const LightSet& set : description.lightSets)
        files.push_back({std::string(set.name) + ".ls", lightSetBytes(set)});
    // Left out without a sky line; gameLoadsScene is the check that reports its absence.
    if (description.sky) files.push_back({scene + ".sky", skyTableBytes(sky)});
    files.push_back({scene + ".as", sceneActionBytes(description), 0, description.actionData.screens.empty()});
    if (description.rain) {
        // The rain map is named after the scene unless its lines say otherwise.
        rain_tools::RainFiles rain;
        std::string reason;
        // The added name line stands first, so a name among the rain lines comes after it. It also
        // shifts the rain writer's line numbers by one, which is undone below.
        if (!rain_tools::writeRainFiles("name " + scene + "\n" + description.rainSource, rain, reason) ||
            !rain_tools::gameReadsRainFiles(rain, reason)) {
            // The rain writer's line k is the description's (k - 1)th rain
            // line (its first line names the map); what the game's reader
            // refuses is said at the first rain line.
            std::size_t rainLine = 0;
            // True just when the text begins with "line ", as the rain writer's errors do.
            // Otherwise rainLine stays 0.
            if (reason.rfind("line ", 0) == 0) {
                const std::size_t colon = reason.find(": ");
                rainLine = std::size_t(std::strtoul(reason.c_str() + 5, nullptr, 10));
                // Cuts off the rain writer's own line number, which would contradict the
                // description's number put in front below.
                if (colon != std::string::npos) reason.erase(0, colon + 2);
            }
            const std::size_t at = rainLine >= 2 && rainLine - 2 < description.rainLines.size() ? rainLine - 2 : 0;
            error = "line " + std::to_string(description.rainLines[at]) + ": rain: " + reason;
            return false;
        }
        // Both files take the scene's name even when a rain line gives the map another one; that
        // name goes into the map alone.
        files.push_back({scene + ".rain", rain.header});
        files.push_back({scene + ".raindata", rain.data});
    }
    // The last step reads the gathered files back, so an encoder's empty result, which was not
    // tested when its file was added, is caught here.
    return gameReadsBack(
        files, [&](const writer_output::File& file) { return readsBack(file.name, file.bytes, description, sky); },
        error);
}

}  // namespace scene_tools
