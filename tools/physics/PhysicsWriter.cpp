/*
 * Turns a line-based text into physics descriptions and those into the bytes of model and surface
 * files. The parser reads one statement a line and appends it to the last model or actor, so the
 * order of lines decides what belongs to what. A second pass then judges the finished description
 * by rules that need all of an actor's or joint's data. The byte functions don't judge: they write
 * even a description that pass refuses, which lets damaged files be made on purpose. Name tables
 * link the two ends, as a name's position is the number written.
 */
#include "physics/PhysicsWriter.h"

#include <zlib.h>

#include "WriterNames.h"
#include "WriterNumbers.h"
#include "WriterOutput.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

namespace physics_tools {

namespace {

// The index is the kind number in the file, from box 0 to cloth 5. Code below compares kinds as
// plain numbers (3 is convex, 4 is mesh), so a change of order here breaks those tests as well as
// the output.
const char* const kActorKinds[] = {"box", "capsule", "sphere", "convex", "mesh", "cloth"};
// The index is a bit number: "static" is 1, "trigger" is 2 and "cloth" is bit 8, 0x100.
// kStaticFlag, kTriggerFlag and the cloth test in dataBytes repeat these values and must stay in
// step.
const char* const kActorFlags[] = {"static",        "trigger",            "controller",
                                   "swept",         "modelLink",          "multimaterial",
                                   "lock-pathfind", "overwrite-pathfind", "cloth"};
// Positions are the joint kinds of the file: "fixed" is 4, the default of JointEntry, and
// gameBuildsJoint lists its kinds by these numbers.
const char* const kJointKinds[] = {"spherical", "revolute",   "prismatic", "cylindrical", "fixed",
                                   "distance",  "pointplane", "pointline", "pulley"};
// Bit numbers again, from 0 to 11: "breakable" is bit 7, so it writes 0x80.
const char* const kJointFlags[] = {"limit_enabled",       "spring_enabled",       "motor_enabled",
                                   "twist_limit_enabled", "swing_limit_enabled",  "twist_spring_enabled",
                                   "swing_spring_enabled", "breakable",           "collision_enable",
                                   "projection_enable",   "min_distance_enable",  "max_distance_enable"};
// Written as the numbers 0 to 3 in this order; a surface without a combine option keeps 0,
// average.
const char* const kCombineModes[] = {"average", "min", "multiply", "max"};

// Gives the table position of a name, or else the word read as a number. The number is not held to
// the table's length, so a joint kind of 12 parses; gameMakes is where such kinds are refused.
template <std::size_t N>
bool lookup(const char* const (&names)[N], const std::string& word, std::uint32_t& out) {
    for (std::size_t i = 0; i < N; ++i)
        if (word == names[i]) {
            out = static_cast<std::uint32_t>(i);
            return true;
        }
    return writer_numbers::readWhole(word, out);
}

// A comma-separated list of flag names (bit numbers of the table) or numbers.
template <std::size_t N>
bool flagList(const char* const (&names)[N], const std::string& list, std::uint32_t& out) {
    // Starts from nothing, so a flags option replaces the entry's flags. The items are then joined
    // by OR: "static,cloth" gives 1 | 0x100 = 0x101, and naming a flag twice changes nothing.
    out = 0;
    std::stringstream words(list);
    std::string word;
    while (std::getline(words, word, ',')) {
        std::uint32_t bit = 0;
        bool named = false;
        for (std::size_t i = 0; i < N; ++i)
            if (word == names[i]) {
                bit = 1u << i;
                named = true;
            }
        // A number is a mask of bits and not a bit number: "static,6" gives 1 | 6 = 7.
        if (!named && !writer_numbers::readBits(word, bit)) return false;
        out |= bit;
    }
    return true;
}

// The put functions build every wider value from single bytes, lowest first, so the output is
// little-endian whatever the byte order of the machine.
void putU8(std::string& out, std::uint8_t v) { out.push_back(static_cast<char>(v)); }
void putU16(std::string& out, std::uint16_t v) {
    putU8(out, static_cast<std::uint8_t>(v));
    putU8(out, static_cast<std::uint8_t>(v >> 8));
}
// For example 0x00AF8111 is written as the bytes 11 81 AF 00.
void putU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) putU8(out, static_cast<std::uint8_t>(v >> (8 * i)));
}
// Writes the float's bit pattern, not its rounded value: 1.0f is 0x3F800000, so 00 00 80 3F. The
// copy through memcpy is the well-defined way to get at those bits.
void putF32(std::string& out, float v) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    putU32(out, bits);
}

// "0x" and the eight hexadecimal digits of a word.
std::string hexWord(std::uint32_t value) {
    // Two characters for "0x", eight digits and the closing zero make 11.
    char text[11];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(value));
    return text;
}

// The words of a line; a number that does not read leaves why in reason.
class Words {
public:
    explicit Words(const std::string& line) : stream_(line) {}
    bool next(std::string& word) { return static_cast<bool>(stream_ >> word); }
    // There are two ways to fail: with no word left, reason stays empty, and with a word that does
    // not read, reason says why. Callers rely on the difference to tell a missing value from a bad
    // one.
    bool number(float& out) {
        std::string word;
        if (!next(word)) return false;
        return writer_numbers::readNumber(word, out) || why(writer_numbers::floatProblem(word));
    }
    bool integer(std::uint32_t& out) {
        std::string word;
        if (!next(word)) return false;
        if (!writer_numbers::readWhole(word, out))
            return why("[" + word + "] is not a whole number from 0 to 4294967295 (in decimal)");
        return true;
    }
    // A word of bits: decimal or "0x..." hexadecimal.
    bool bits(std::uint32_t& out) {
        std::string word;
        if (!next(word)) return false;
        if (!writer_numbers::readBits(word, out))
            return why("[" + word + "] is not a whole number from 0 to 4294967295 (decimal or 0x...)");
        return true;
    }
    // Keeps the first reason and ignores later ones, so the most exact message, set where the word
    // was read, survives the general ones callers add on the way out. It returns false in every
    // case so that it can end a condition or a return statement.
    bool why(const std::string& text) {
        if (reason.empty()) reason = text;
        return false;
    }
    // False (the reason set) for an option the line gave before: a second
    // would leave only its last value.
    bool once(const std::string& option) {
        return given_.insert(option).second || why("a second [" + option + "] on the line");
    }
    // The first word not read, empty when all are.
    std::string unread() { return writer_numbers::unreadWord(stream_); }

    // Empty until something fails with a known cause; the parser then falls back to quoting the
    // line.
    std::string reason;

private:
    std::istringstream stream_;
    // Lives as long as one Words, which is made anew for each line, so an option may come again on
    // the next line.
    std::set<std::string> given_;
};

// Kind and name are read by position, then options in any order until the words run out. Options
// not given keep the defaults of ActorEntry. Vertices and triangles come on later lines and can't
// be judged here.
bool parseActor(Words& words, ActorEntry& actor) {
    std::string word;
    if (!words.next(word)) return words.why("expected: actor <kind> <name> [options]");
    if (!lookup(kActorKinds, word, actor.kind)) return words.why("unknown actor kind [" + word + "]");
    if (!words.next(actor.name)) return words.why("expected: actor <kind> <name> [options]");
    while (words.next(word)) {
        // An actor's materials come one a word; its other options once.
        if (word != "material" && !words.once(word)) return false;
        bool ok = true;
        if (word == "bone")
            ok = words.next(actor.bone);
        else if (word == "flags")
            ok = words.next(word) &&
                 (flagList(kActorFlags, word, actor.flags) || words.why("unknown actor flag in [" + word + "]"));
        else if (word == "group")
            ok = words.integer(actor.group);
        else if (word == "mass")
            ok = words.number(actor.mass);
        else if (word == "size")
            ok = words.number(actor.size[0]) && words.number(actor.size[1]) && words.number(actor.size[2]);
        else if (word == "height")
            ok = words.number(actor.height);
        else if (word == "radius")
            ok = words.number(actor.radius);
        else if (word == "at")
            ok = words.number(actor.position[0]) && words.number(actor.position[1]) && words.number(actor.position[2]);
        else if (word == "material")
            ok = words.next(word) && (actor.materials.push_back(word), true);
        else if (word == "magic") {
            // The game reads no model with an actor of another magic.
            const std::uint32_t gameMagic = ActorEntry{}.magic;
            // The value is stored before it is compared, so the message can show both words in the
            // same form: "magic 1" is reported as 0x00000001 against the default.
            ok = words.bits(actor.magic);
            if (ok && actor.magic != gameMagic)
                return words.why("actor [" + actor.name + "] has magic " + hexWord(actor.magic) +
                                 ": the game reads an actor only with magic " + hexWord(gameMagic));
        }
        else
            ok = words.why("unknown actor option [" + word + "]");
        // Takes effect only when no reason is set yet, that is when the line ended too early. A
        // failed read at the end of the line leaves word as it was, so after a bare "flags" the
        // message still names the option.
        if (!ok) return words.why("a value of [" + word + "] is missing");
    }
    // Checked once all options are read. A mass of 0 passes.
    if (actor.mass < 0.0f) return words.why("actor [" + actor.name + "] has a negative mass");
    return true;
}

// actorCount is the number of actors the model has so far, so a joint line has to come below the
// actors it names.
bool parseJoint(Words& words, JointEntry& joint, std::size_t actorCount) {
    std::string word;
    if (!words.next(word)) return words.why("expected: joint <kind> <name> [options]");
    if (!lookup(kJointKinds, word, joint.kind)) return words.why("unknown joint kind [" + word + "]");
    if (!words.next(joint.name)) return words.why("expected: joint <kind> <name> [options]");
    while (words.next(word)) {
        if (!words.once(word)) return false;
        bool ok = true;
        if (word == "flags")
            ok = words.next(word) &&
                 (flagList(kJointFlags, word, joint.flags) || words.why("unknown joint flag in [" + word + "]"));
        else if (word == "actors") {
            // Both ends are read before either is checked. With 2 actors above, 0 and 1 pass and 2
            // is refused. A joint without this option keeps 0 and 0, which passes here and is
            // refused by gameMakes as an actor joined with itself.
            ok = words.integer(joint.actors[0]) && words.integer(joint.actors[1]);
            // The game takes an end past the model's actors as the world.
            for (const std::uint32_t end : joint.actors)
                if (ok && end >= actorCount)
                    return words.why("joint [" + joint.name + "] names actor " + std::to_string(end) +
                                     " of the model's " + std::to_string(actorCount) + " actors above it");
        } else if (word == "maxforce")
            ok = words.number(joint.maxForce);
        else if (word == "maxtorque")
            ok = words.number(joint.maxTorque);
        else
            ok = words.why("unknown joint option [" + word + "]");
        if (!ok) return words.why("a value of [" + word + "] is missing");
    }
    return true;
}

// A surface belongs to no model, so it can stand anywhere in the text. Its flags have no option of
// their own: they follow from which other options are given.
bool parseSurface(Words& words, SurfaceFile& surface) {
    std::string word;
    if (!words.next(surface.name)) return words.why("expected: surface <name> [options]");
    while (words.next(word)) {
        if (!words.once(word)) return false;
        bool ok = true;
        if (word == "dynamic")
            ok = words.number(surface.dynamicFriction);
        else if (word == "static")
            ok = words.number(surface.staticFriction);
        else if (word == "restitution")
            ok = words.number(surface.restitution);
        else if (word == "frictioncombine")
            ok = words.next(word) && (lookup(kCombineModes, word, surface.frictionCombine) ||
                                      words.why("unknown combine mode [" + word + "]"));
        else if (word == "restitutioncombine")
            ok = words.next(word) && (lookup(kCombineModes, word, surface.restitutionCombine) ||
                                      words.why("unknown combine mode [" + word + "]"));
        else if (word == "spring") {
            // Giving the option is what turns the spring on, even with values of 0. Together with
            // "anisotropic" the flags become 4 | 1 = 5.
            ok = words.number(surface.spring[0]) && words.number(surface.spring[1]) && words.number(surface.spring[2]);
            surface.flags |= 4;
        } else if (word == "anisotropic") {
            // Reads the two frictions and then the three parts of the direction; after the first
            // failure ok stops further reads, so the reason stays with the word that caused it.
            for (float& value : surface.anisotropic) ok = ok && words.number(value);
            surface.flags |= 1;
        } else {
            ok = words.why("unknown surface option [" + word + "]");
        }
        if (!ok) return words.why("a value of [" + word + "] is missing");
    }
    return true;
}

// Why the game can't make the actor's shape as described, or "".
std::string shapeProblem(const ActorEntry& actor) {
    // Only sizes below 0 are refused while parsing. A size of 0 gets through, so that a test can
    // write such a box, and gameMakes refuses it.
    if (actor.kind == 0 && (actor.size[0] < 0.0f || actor.size[1] < 0.0f || actor.size[2] < 0.0f))
        return "box [" + actor.name + "] has a negative size";
    // Written as "not above 0" instead of "0 or less", so a value that is not a number would fail
    // too.
    if (actor.kind == 1 && !(actor.radius > 0.0f && actor.height > 0.0f))
        return "capsule [" + actor.name + "] needs a radius and a height above 0";
    if (actor.kind == 2 && !(actor.radius > 0.0f)) return "sphere [" + actor.name + "] needs a radius above 0";
    // Convex and mesh actors get their vertices from lines still to come, so their shape is left
    // to gameMakes.
    return {};
}

}  // namespace

// Appends to out without clearing it, so the caller starts with an empty description. The first
// problem ends the reading, and out then holds the entries up to and including the unfinished one;
// use it only after true.
bool parsePhysicsDescription(const std::string& text, PhysicsDescription& out, std::string& error) {
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const std::size_t hash = line.find('#');
        // The comment is cut off before the line is checked or quoted, so its text can neither
        // cause a problem nor show up in a message. Blank lines count too, which keeps the numbers
        // equal to those of an editor.
        if (hash != std::string::npos) line.resize(hash);
        // Names are found and shown as UTF-8.
        if (std::string problem = writer_names::statementProblem(line); !problem.empty()) {
            error = "line " + std::to_string(number) + ": " + problem;
            return false;
        }
        Words words(line);
        std::string command;
        if (!words.next(command)) continue;
        // Looked up again for every line, because adding a model or an actor can move the elements
        // of its vector and leave an older pointer dangling.
        PhysicsModelFile* model = out.models.empty() ? nullptr : &out.models.back();
        ActorEntry* actor = model && !model->actors.empty() ? &model->actors.back() : nullptr;
        bool ok = true;
        // A problem of a line that reads well.
        std::string problem;
        // These statements need an owner. Both cases are refused before the branches below, which
        // use model and actor without a check of their own.
        const bool ofModel = command == "actor" || command == "joint";
        const bool ofActor = command == "vertex" || command == "triangle" || command == "clothdata";
        if (ofModel && !model) {
            ok = words.why("[" + command + "] before any model");
        } else if (ofActor && !actor) {
            ok = words.why("[" + command + "] before any actor");
        } else if (command == "model") {
            out.models.emplace_back();
            // The line number is kept in the entry because gameMakes reports its problems later,
            // when the text is no longer at hand.
            out.models.back().line = number;
            ok = words.next(out.models.back().name);
            if (ok) problem = writer_output::fileNameProblem(out.models.back().name);
        } else if (command == "actor") {
            model->actors.emplace_back().line = number;
            ok = parseActor(words, model->actors.back());
            if (ok) problem = shapeProblem(model->actors.back());
        } else if (command == "vertex") {
            float v[3];
            ok = words.number(v[0]) && words.number(v[1]) && words.number(v[2]);
            actor->vertices.insert(actor->vertices.end(), v, v + 3);
        } else if (command == "triangle") {
            // Five words a triangle: three corners, material and flags. The last two stay 0 unless
            // the line gives them.
            std::uint32_t t[5] = {};
            ok = words.integer(t[0]) && words.integer(t[1]) && words.integer(t[2]);
            // Vertices are a flat list of floats, three each: 9 floats are 3 vertices, so corners
            // 0 to 2 pass. Only vertices above the triangle count, and trianglesSpanArea depends
            // on this check when it indexes them.
            const std::size_t vertexCount = actor->vertices.size() / 3;
            for (int i = 0; ok && i < 3; ++i)
                if (t[i] >= vertexCount)
                    ok = words.why("triangle corner " + std::to_string(t[i]) + " is past the actor's " +
                                   std::to_string(vertexCount) + " vertices above it");
            std::string word;
            while (ok && words.next(word)) {
                if (word == "material")
                    ok = words.integer(t[3]);
                else if (word == "flags")
                    ok = words.bits(t[4]);
                else
                    ok = words.why("unknown triangle option [" + word + "]");
            }
            actor->triangles.insert(actor->triangles.end(), t, t + 5);
        } else if (command == "clothdata") {
            // Accepted for any actor, but the counts reach the file only when the actor has the
            // "cloth" flag.
            ok = words.integer(actor->clothCounts[0]) && words.integer(actor->clothCounts[1]);
        } else if (command == "joint") {
            model->joints.emplace_back().line = number;
            ok = parseJoint(words, model->joints.back(), model->actors.size());
        } else if (command == "surface") {
            out.surfaces.emplace_back();
            out.surfaces.back().line = number;
            ok = parseSurface(words, out.surfaces.back());
            if (ok) problem = writer_output::fileNameProblem(out.surfaces.back().name);
        } else {
            ok = words.why("unknown statement [" + command + "]");
        }
        // A word the line does not use is refused, not dropped.
        if (const std::string extra = ok ? words.unread() : std::string(); !extra.empty())
            ok = words.why("[" + extra + "] is no word of a [" + command + "] line");
        // A line that is only too short has no reason and is quoted whole: "vertex 1 2" gives
        // "can't read [vertex 1 2]". These reading errors come before problem, so a bad word is
        // reported ahead of a bad shape or file name.
        if (!ok) {
            error = "line " + std::to_string(number) + ": " +
                    (words.reason.empty() ? "can't read [" + line + "]" : words.reason);
            return false;
        }
        if (!problem.empty()) {
            error = "line " + std::to_string(number) + ": " + problem;
            return false;
        }
    }
    return true;
}

namespace {

// The values of "static" (bit 0) and "trigger" (bit 1) in kActorFlags.
constexpr std::uint32_t kStaticFlag = 1, kTriggerFlag = 2;

// The actor kinds and joint kinds the game builds.
bool gameBuildsActor(std::uint32_t kind) { return kind <= 4; }
// By kJointKinds these are prismatic, cylindrical, fixed, pointplane and pointline.
bool gameBuildsJoint(std::uint32_t kind) { return kind == 2 || kind == 3 || kind == 4 || kind == 6 || kind == 7; }

// For messages: kind 5 of the actors reads "cloth", while a number past the table, such as 12, is
// shown as it is.
std::string kindName(const char* const* names, std::size_t count, std::uint32_t kind) {
    return kind < count ? names[kind] : std::to_string(kind);
}

// Whether the corners a, b and c span an area: the cross product of two
// edges is not nothing beside the edges' own lengths (points on one line,
// or at one place, span none).
bool spansArea(const float* a, const float* b, const float* c) {
    // Widened to double before the subtraction, so that little is lost for small shapes far from
    // the origin.
    const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    const double v[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
    const double cross[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double area = cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2];
    const double uu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
    const double vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    // The squared cross product equals uu * vv times the squared sine of the angle between the
    // edges. The limit thus asks for a sine above one millionth, whatever the size of the shape.
    // Edges (1,0,0) and (0,1,0) give 1 against 1e-12; a zero edge gives 0 and fails.
    return area > 1e-12 * uu * vv && area > 0.0;
}

// Whether the vertices span an area: three of them are not on one line.
bool verticesSpanArea(const std::vector<float>& vertices) {
    const std::size_t count = vertices.size() / 3;
    if (count < 3) return false;
    // The vertex farthest from the first, then any off the line through both.
    const float* first = vertices.data();
    // Index 0 doubles as "none found", as the first vertex is never a candidate.
    std::size_t far = 0;
    double farthest = 0.0;
    for (std::size_t i = 1; i < count; ++i) {
        const float* p = vertices.data() + 3 * i;
        const double d = (double(p[0]) - first[0]) * (double(p[0]) - first[0]) +
                         (double(p[1]) - first[1]) * (double(p[1]) - first[1]) +
                         (double(p[2]) - first[2]) * (double(p[2]) - first[2]);
        if (d > farthest) farthest = d, far = i;
    }
    // No vertex lies away from the first, so all are at one point.
    if (far == 0) return false;
    // One pass is enough: if every vertex lies on the line through first and far, no three of them
    // span an area. For (0,0,0), (1,0,0), (3,0,0) and (0,1,0), far is 2, vertex 1 fails and vertex
    // 3 succeeds.
    for (std::size_t i = 1; i < count; ++i)
        if (i != far && spansArea(first, vertices.data() + 3 * far, vertices.data() + 3 * i)) return true;
    return false;
}

// Whether one of the triangles has an area.
bool trianglesSpanArea(const ActorEntry& actor) {
    // Steps over whole triangles of five words and uses the first three as vertex indices. They
    // are not checked here, so a description built in code has to keep them below the vertex
    // count.
    for (std::size_t t = 0; t + 5 <= actor.triangles.size(); t += 5) {
        const float* v = actor.vertices.data();
        if (spansArea(v + 3 * actor.triangles[t], v + 3 * actor.triangles[t + 1], v + 3 * actor.triangles[t + 2]))
            return true;
    }
    return false;
}

}  // namespace

// Changes nothing in the description and stops at the first problem. Models come first, each with
// its actors and then its joints, and surfaces last, so the line reported need not be the topmost
// bad one.
bool gameMakes(const PhysicsDescription& description, std::string& error) {
    const auto fail = [&](int line, const std::string& reason) {
        error = "line " + std::to_string(line) + ": " + reason;
        return false;
    };
    for (const PhysicsModelFile& model : description.models) {
        if (model.actors.empty())
            return fail(model.line, "model [" + model.name + "] has no actors: the game makes no body of it (add an "
                                    "actor line)");
        for (std::size_t i = 0; i < model.actors.size(); ++i) {
            const ActorEntry& actor = model.actors[i];
            const std::string named = "[" + actor.name + "]";
            // Names are compared within one model only; two models may use the same one. The later
            // actor's line is reported.
            for (std::size_t j = 0; j < i; ++j)
                if (model.actors[j].name == actor.name)
                    return fail(actor.line, "a second actor named " + named + " in model [" + model.name + "]");
            // One actor the game can't build leaves the whole model out.
            if (!gameBuildsActor(actor.kind))
                return fail(actor.line, "the game builds no actor of kind [" +
                                            kindName(kActorKinds, std::size(kActorKinds), actor.kind) +
                                            "]: box, capsule, sphere, convex or mesh");
            // Stricter than shapeProblem, which lets 0 through: a box of size 1 0 1 parses and is
            // refused here.
            if (actor.kind == 0 && !(actor.size[0] > 0.0f && actor.size[1] > 0.0f && actor.size[2] > 0.0f))
                return fail(actor.line, "box " + named + " needs a size above 0 on every axis");
            const std::size_t vertices = actor.vertices.size() / 3;
            if ((actor.kind == 3 || actor.kind == 4) && vertices < 3)
                return fail(actor.line, kActorKinds[actor.kind] + std::string(" ") + named + " has " +
                                            std::to_string(vertices) + " vertices: it needs at least 3");
            // Only a static mesh must have triangles. Another mesh without them is judged by its
            // vertices alone, further down.
            if (actor.kind == 4 && (actor.flags & kStaticFlag) && actor.triangles.empty())
                return fail(actor.line, "static mesh " + named + " has no triangles");
            // A body that spans no area holds nothing: what stands on it falls through.
            if (actor.kind == 3 && !verticesSpanArea(actor.vertices))
                return fail(actor.line, "convex " + named +
                                            " has no volume or area: its vertices lie on one line or at one point");
            // One triangle with an area is enough; flat ones beside it are accepted.
            if (actor.kind == 4 && !actor.triangles.empty() && !trianglesSpanArea(actor))
                return fail(actor.line, "mesh " + named + " has no area: each of its triangles has its corners on one "
                                        "line or at one point");
            if (actor.kind == 4 && actor.triangles.empty() && !verticesSpanArea(actor.vertices))
                return fail(actor.line, "mesh " + named +
                                            " has no volume or area: its vertices lie on one line or at one point");
        }
        for (const JointEntry& joint : model.joints) {
            const std::string named = "joint [" + joint.name + "]";
            if (!gameBuildsJoint(joint.kind))
                return fail(joint.line, "the game builds no joint of kind [" +
                                            kindName(kJointKinds, std::size(kJointKinds), joint.kind) +
                                            "]: prismatic, cylindrical, fixed, pointplane or pointline");
            // Also catches a joint line without "actors", whose ends are both still 0.
            if (joint.actors[0] == joint.actors[1])
                return fail(joint.line, named + " joins actor " + std::to_string(joint.actors[0]) +
                                            " with itself (give two actors: actors <a> <b>)");
            // An end past the list names no actor, so the range test comes first and keeps the
            // lookup inside the vector.
            for (const std::uint32_t end : joint.actors)
                if (end < model.actors.size() && (model.actors[end].flags & kTriggerFlag))
                    return fail(joint.line, named + " ends at trigger [" + model.actors[end].name +
                                                "]: the game joins bodies only");
        }
    }
    // The comparisons are negated as a group, so a value that is not a number is refused along
    // with the negative ones.
    for (const SurfaceFile& surface : description.surfaces)
        if (!(surface.dynamicFriction >= 0.0f && surface.staticFriction >= 0.0f && surface.restitution >= 0.0f))
            return fail(surface.line, "surface [" + surface.name +
                                          "] has a negative friction or restitution: the game takes its default "
                                          "instead");
    return true;
}

// Writes the ".fh4" content. Fields have no tags, only a fixed order and counts or lengths ahead
// of what varies, so moving one line shifts all that follows.
std::string headerBytes(const PhysicsModelFile& model) {
    std::string out;
    putU32(out, static_cast<std::uint32_t>(model.actors.size()));
    for (const ActorEntry& actor : model.actors) {
        putU32(out, actor.magic);
        putU32(out, actor.kind);
        putU32(out, actor.flags);
        putU8(out, static_cast<std::uint8_t>(actor.name.size()));
        out += actor.name.substr(0, 255);
        putU8(out, static_cast<std::uint8_t>(actor.bone.size()));
        out += actor.bone.substr(0, 255);
        putU32(out, static_cast<std::uint32_t>(actor.materials.size()));
        for (const std::string& material : actor.materials) {
            putU16(out, static_cast<std::uint16_t>(material.size()));
            out += material;
        }
        // Three identity rotation rows, then the position given by "at"; the second pose has its
        // position at 0 as well.
        const float local[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, actor.position[0], actor.position[1], actor.position[2]};
        const float second[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        for (float v : local) putF32(out, v);
        for (float v : second) putF32(out, v);
        putU32(out, actor.group);
        putF32(out, actor.mass);
        for (int i = 0; i < 3; ++i) putU32(out, 0);
        // The kind part ends the entry, and its length depends on the kind: 12 bytes for a box, 8
        // for a capsule (height before radius), 4 for a sphere and none for the others.
        if (actor.kind == 0)
            for (float v : actor.size) putF32(out, v);
        if (actor.kind == 1) {
            putF32(out, actor.height);
            putF32(out, actor.radius);
        }
        if (actor.kind == 2) putF32(out, actor.radius);
    }
    putU32(out, static_cast<std::uint32_t>(model.joints.size()));
    for (const JointEntry& joint : model.joints) {
        putU32(out, 0x00AF8111u);
        putU32(out, joint.kind);
        putU8(out, static_cast<std::uint8_t>(joint.name.size()));
        out += joint.name.substr(0, 255);
        putU32(out, joint.flags);
        // Each end takes 40 bytes: the actor's index and nine floats. The index is the actor's
        // position in the list above, so the order of actors matters.
        for (std::uint32_t actor : joint.actors) {
            putU32(out, actor);
            // Anchor (0, 0, 0), normal (0, 1, 0), axis (1, 0, 0).
            const float vectors[9] = {0, 0, 0, 0, 1, 0, 1, 0, 0};
            for (float v : vectors) putF32(out, v);
        }
        putF32(out, joint.maxForce);
        putF32(out, joint.maxTorque);
    }
    return out;
}

// Writes the ".fy3" content. It holds no names or kinds: an entry belongs to the header's actor at
// the same position, so both functions must walk the actors in the same order.
std::string dataBytes(const PhysicsModelFile& model) {
    std::string out;
    for (const ActorEntry& actor : model.actors) {
        // An actor without vertices or triangles still writes both counts as 0, which keeps its
        // place for the actors after it.
        putU32(out, static_cast<std::uint32_t>(actor.vertices.size() / 3));
        for (float v : actor.vertices) putF32(out, v);
        putU32(out, static_cast<std::uint32_t>(actor.triangles.size() / 5));
        for (std::uint32_t v : actor.triangles) putU32(out, v);
        // Bit 8, the "cloth" flag, decides whether the two further arrays are present. An actor of
        // kind cloth without the flag gets none.
        if (actor.flags & 0x100) {
            putU32(out, actor.clothCounts[0]);
            // Only the count comes from the description; the entries are zero bytes. A count of 2
            // adds 96 bytes here.
            out.append(static_cast<std::size_t>(actor.clothCounts[0]) * 48, '\0');
            putU32(out, actor.clothCounts[1]);
            out.append(static_cast<std::size_t>(actor.clothCounts[1]) * 12, '\0');
        }
    }
    return out;
}

// The record is built unpacked first, since both its sizes stand ahead of the packed data. Besides
// the name it takes 61 bytes, so a surface named "ice" unpacks to 64.
std::string surfaceBytes(const SurfaceFile& surface) {
    std::string content;
    putU8(content, static_cast<std::uint8_t>(surface.name.size()));
    content += surface.name.substr(0, 255);
    putF32(content, surface.dynamicFriction);
    putF32(content, surface.staticFriction);
    putF32(content, surface.restitution);
    for (float v : surface.anisotropic) putF32(content, v);
    putU32(content, surface.flags);
    putU32(content, surface.frictionCombine);
    putU32(content, surface.restitutionCombine);
    putU32(content, 0);
    for (float v : surface.spring) putF32(content, v);
    // packedSize goes in as the room available, the most zlib can need for this input, and comes
    // back as the length used. The resize below then cuts off the unused rest.
    uLongf packedSize = compressBound(static_cast<uLong>(content.size()));
    std::string packed(packedSize, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(content.data()),
              static_cast<uLong>(content.size()), 9);
    packed.resize(packedSize);
    std::string out;
    putU8(out, 1);
    putU32(out, static_cast<std::uint32_t>(packed.size()));
    putU32(out, static_cast<std::uint32_t>(content.size()));
    return out + packed;
}

// Builds the contents in memory and doesn't call gameMakes, so a caller that wants bad
// descriptions refused has to do so first. The two files of a model share its name and its line.
std::vector<writer_output::File> physicsFiles(const PhysicsDescription& description) {
    std::vector<writer_output::File> files;
    for (const PhysicsModelFile& model : description.models) {
        files.push_back({model.name + ".fh4", headerBytes(model), model.line});
        files.push_back({model.name + ".fy3", dataBytes(model), model.line});
    }
    for (const SurfaceFile& surface : description.surfaces)
        files.push_back({surface.name + ".mat", surfaceBytes(surface), surface.line});
    return files;
}

}  // namespace physics_tools
