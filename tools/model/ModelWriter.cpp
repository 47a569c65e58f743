/*
 * Turns a text description of vertex streams, meshes and models into the bytes of the files that
 * hold them. parseModelDescription reads it line by line, handles the stream and mesh lines itself
 * and hands the other keywords to parseModelLine. A line adds to the object started last, so the
 * order of lines matters: a vertex needs a stream before it, a lod an element, an animation a
 * rule. The place reached is kept in three variables, the current stream, the current mesh and the
 * next level of detail, which the helpers use or move. Checks that need the whole text run after
 * the last line, and modelFiles then writes each parsed object to memory under its file name.
 */
#include "model/ModelWriter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "WriterNumbers.h"
#include "WriterOutput.h"
#include "animation/ModelAnimation.h"
#include "foundation/DataStream.h"
#include "foundation/Matrix.h"
#include "model/VertexStreamFormat.h"
#include "render/Material.h"

namespace model_tools {

namespace {

// Gives back false in every case, so that a reader can set the error and leave in one step with
// "return fail(...)", or chain it after a test with "||".
bool fail(std::string& error, int line, const std::string& reason) {
    error = "line " + std::to_string(line) + ": " + reason;
    return false;
}

// A name the writer makes a file of: one plain file name.
bool plainFileName(const std::string& name, const char* what, int line, std::string& error) {
    // An empty problem text means the name is good; otherwise the text is put after the kind of
    // name, so that the message reads as one sentence.
    const std::string problem = writer_output::fileNameProblem(name);
    return problem.empty() || fail(error, line, std::string(what) + " " + problem);
}

// Stops at the first word that is no number. The values before it are already in out by then, so a
// caller must give up the line on false and not use a half-filled vector.
bool readFloats(std::istringstream& words, float* out, int count) {
    for (int i = 0; i < count; ++i)
        if (!writer_numbers::nextNumber(words, out[i])) return false;
    return true;
}

// A whole number from 0 to 4294967295, in decimal.
bool readWord(std::istringstream& words, std::uint32_t& out) { return writer_numbers::nextWhole(words, out); }

// A word of bits (a colour, a flags word): decimal or "0x..." hexadecimal.
bool readBitsWord(std::istringstream& words, std::uint32_t& out) {
    // The word is taken as text first, because readBits has to see its whole spelling to tell
    // decimal from "0x" hexadecimal.
    std::string word;
    return static_cast<bool>(words >> word) && writer_numbers::readBits(word, out);
}

// One "vertex" line's components, set on a new vertex of the stream.
bool parseVertex(std::istringstream& words, Y3MeshStream& stream, int line, std::string& error) {
    // The vertex is added before its components are read, since the setters below need its index.
    // A line that fails later leaves the new vertex in the stream, but the failure also ends the
    // whole parse.
    const std::int32_t index = stream.append();
    if (index < 0) return fail(error, line, "the stream cannot grow");
    std::string name;
    // Components may come in any order, and one given twice keeps its last values. Each branch
    // calls the setter first and records two results, read and present, which are judged together
    // below the branches.
    while (words >> name) {
        bool present = false;
        bool read = true;
        float values[4] = {};
        if (name == "p" || name == "n" || name == "b") {
            read = readFloats(words, values, 3);
            const D3DXVECTOR3 v{values[0], values[1], values[2]};
            // The comma joins two steps into one statement of the if chain: first note whether the
            // format has the component, then set it. Turning the comma into a semicolon would
            // break the else that follows.
            if (name == "p") present = stream.hasPosition(), stream.setPosition(index, v);
            else if (name == "n") present = stream.hasNormal(), stream.setNormal(index, v);
            else present = stream.hasBinormal(), stream.setBinormal(index, v);
        } else if (name == "t" || name == "t2" || name == "lm") {
            read = readFloats(words, values, 2);
            const D3DXVECTOR2 v{values[0], values[1]};
            if (name == "t") present = stream.hasUV(), stream.setUV(index, v);
            else if (name == "t2") present = stream.hasUV2(), stream.setUV2(index, v);
            else present = stream.hasLightmapUV(), stream.setLightmapUV(index, v);
        } else if (name == "c") {
            std::uint32_t colour = 0;
            read = readBitsWord(words, colour);
            present = stream.hasColor();
            stream.setColor(index, colour);
        } else if (name == "i") {
            std::uint32_t packed = 0;
            // The first index goes into the lowest byte: "i 1 2 3 4" is packed as 0x04030201. A
            // number over 255 would spill into the next index, so it fails the line, and the loop
            // stops at the first bad one.
            for (int k = 0; k < 4 && read; ++k) {
                std::uint32_t one = 0;
                read = readWord(words, one) && one <= 255;
                packed |= one << (8 * k);
            }
            present = stream.hasBlendIndices();
            stream.setBlendIndices(index, packed);
        } else if (name == "w") {
            read = readFloats(words, values, 4);
            present = stream.hasBlendWeights();
            stream.setBlendWeights(index, D3DXVECTOR4{values[0], values[1], values[2], values[3]});
        } else {
            return fail(error, line, "unknown vertex component [" + name + "]");
        }
        // Bad values are reported before a missing component, so a line with both faults names the
        // values first.
        if (!read) return fail(error, line, "bad values of component [" + name + "]");
        if (!present)
            return fail(error, line,
                        "format " + std::to_string(stream.getFormat()) + " has no component [" + name + "]");
    }
    return true;
}

// A "subset" line: the four numbers, then the material's optional fields.
bool parseSubset(std::istringstream& words, Y3Mesh& mesh, int line, std::string& error) {
    // The numbers are taken as written, with no look at the mesh, because its streams and indices
    // may still follow this line. Whether the subset fits them is asked at the end of
    // parseModelDescription.
    std::int32_t numbers[4] = {};
    for (std::int32_t& n : numbers)
        if (!writer_numbers::nextWhole(words, n)) return fail(error, line, "expected: subset <stream> <start index> <index count> <vertex count>");
    MeshSubset& sub = mesh.addSubset();
    sub.stream = numbers[0];
    sub.startIndex = numbers[1];
    sub.indexCount = numbers[2];
    sub.vertexCount = numbers[3];
    // Whole division drops a remainder: 36 indices give 12 triangles, and 37 give 12 as well.
    sub.triangleCount = sub.indexCount / 3;
    // A name's place in this table is its slot in material.links, so the order here must stay that
    // of the links: "environment" fills links[2].
    static const char* const kLinks[MaterialData::kLinkCount] = {"diffuse", "lightmap", "environment", "terrain"};
    std::string name;
    while (words >> name) {
        // Looked up for every word, but used just in the last branch before the error. For a field
        // that is no texture link it is the end of the table.
        const auto link = std::find(std::begin(kLinks), std::end(kLinks), name);
        if (name == "kind" || name == "bones" || name == "face") {
            std::uint32_t value = 0;
            // The three fields share one reader and are told apart again by name below. The limits
            // on face and kind are tested before anything is stored.
            if (!readWord(words, value)) return fail(error, line, "bad value of [" + name + "]");
            if (name == "face" && value > 2) return fail(error, line, "face mode is not 0 to 2");
            if (name == "kind" && value >= std::uint32_t(Material::kKinds))
                return fail(
                    error, line,
                    "material kind " + std::to_string(value) + " is not 0 to " + std::to_string(Material::kKinds - 1));
            if (name == "kind") sub.material.head.kind = value;
            else if (name == "face") sub.material.head.faceMode = value;
            else sub.material.head.boneInfluences = std::int32_t(value);
        } else if (name == "instanced") {
            // Models showing this level may be drawn merged into groups
            // ("min_instances_per_group").
            sub.material.head.word8 = 1;
        } else if (name == "group") {
            // The material's draw-order group (signed).
            std::int32_t value = 0;
            // Read as a signed number but stored as the same 32 bits unsigned, so "group -1" is
            // kept as 0xFFFFFFFF.
            if (!writer_numbers::nextWhole(words, value)) return fail(error, line, "bad value of [group]");
            sub.material.head.groupBase = static_cast<std::uint32_t>(value);
        } else if (name == "interior") {
            // Lit by interior lights and the interior colours of light sets.
            sub.material.head.lightSetIndex = 1;
        } else if (link != std::end(kLinks)) {
            std::string texture;
            // A name of exactly kNameSize characters is refused too, which keeps one place for the
            // closing zero.
            if (!(words >> texture) || texture.size() >= TextureLink::kNameSize)
                return fail(error, line, "bad texture name of [" + name + "]");
            sub.material.links[link - std::begin(kLinks)].init(texture.c_str());
        } else {
            return fail(error, line, "unknown subset field [" + name + "]");
        }
    }
    return true;
}

// The parent links and inverse bind matrices of a mesh's bones, made again
// after every bone line: bones are kept in name order, so a new bone moves
// the indices that the parent links hold. Bones without a rest transform
// keep their matrices as they are.
void linkBones(Y3Mesh& mesh, const std::vector<std::pair<std::string, std::string>>& parents) {
    std::vector<MeshBone>& bones = mesh.skin().bones;
    // Gives -1 for a name no bone has yet. That is normal here: a bone may name a parent whose own
    // line comes later, and the link is made when that line calls linkBones again.
    auto indexOf = [&](const std::string& name) -> std::int32_t {
        for (std::size_t i = 0; i < bones.size(); ++i)
            if (name == bones[i].name) return static_cast<std::int32_t>(i);
        return -1;
    };
    // Bits 8 to 15 of the palette word hold the parent's index plus one, and 0 there means no
    // parent. They are cleared in every bone first, because the links below are set with "or" and
    // an old index would mix with the new one.
    for (MeshBone& bone : bones) bone.paletteWord &= ~0xFF00u;
    for (const auto& [child, parent] : parents) {
        const std::int32_t c = indexOf(child);
        const std::int32_t p = indexOf(parent);
        // A parent at index 3 is stored as 4, giving 0x0400. The limit of 254 keeps the stored
        // value within its byte; a parent at a higher index is left unlinked, since 256 would run
        // into the channel bits above.
        if (c >= 0 && p >= 0 && p < 255) bones[std::size_t(c)].paletteWord |= std::uint32_t(p + 1) << 8;
    }
    for (MeshBone& bone : bones) {
        // A bone whose block is all zero bytes counts as having no rest transform and is passed
        // over.
        bool rested = false;
        for (std::uint8_t b : bone.block) rested = rested || b != 0;
        if (!rested) continue;
        // The rest pose in model space: own rest, then each parent's.
        Matrix34 world = meshBoneRest(bone).toMatrix();
        const MeshBone* at = &bone;
        // The count of steps is bounded by the number of bones because parents may form a cycle at
        // this point; cycles are reported once all lines are read. In a proper chain the walk ends
        // earlier, at the bone whose parent index is below 0.
        for (std::size_t depth = 0; depth < bones.size(); ++depth) {
            const std::int32_t p = meshBoneParent(*at);
            if (p < 0 || std::size_t(p) >= bones.size()) break;
            at = &bones[std::size_t(p)];
            // The parent's rest is multiplied on the right, so the bone's own transform applies
            // first. For a hand under an arm under a root the product is hand * arm * root.
            world = multiplyTransforms(world, meshBoneRest(*at).toMatrix());
        }
        Matrix34 inverse;
        matrix34Inverse(world, inverse);
        // The inverse is a flat list of four rows of three, so row r, column c is at r * 3 + c.
        // Its last three values, 9 to 11, go into row 3 of the bone's matrix.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c) bone.matrices[0].m[r][c] = inverse.m[r * 3 + c];
    }
}


// A "bone" line, inserted in name order.
bool parseBone(std::istringstream& words, Y3Mesh& mesh, std::vector<std::pair<std::string, std::string>>& parents,
               int line, std::string& error) {
    static const char* const kUsage =
        "expected: bone <name> <palette slot> [parent <name>] [rest <qx> <qy> <qz> <qw> <tx> <ty> <tz>] "
        "[channel <1-8>] [pose <1-8> <qx> <qy> <qz> <qw> <tx> <ty> <tz>] [rootmotion] [flag28] [partial]";
    std::string name;
    std::int32_t slot = 0;
    if (!readName(words, name) || !writer_numbers::nextWhole(words, slot))
        return fail(error, line, "expected: bone <name> <palette slot>");
    // The name must be shorter than the field, so that the plain copy of its characters below
    // leaves at least one byte after them for the closing zero.
    if (name.size() >= sizeof(MeshBone::name)) return fail(error, line, "bone name [" + name + "] is too long");
    // The game finds a bone by its name: a second one of a name is never found.
    for (const MeshBone& earlier : mesh.skin().bones)
        if (name == earlier.name) return fail(error, line, "a second bone named [" + name + "] in the mesh");
    if (slot < -1 || slot > 254) return fail(error, line, "palette slot " + std::to_string(slot) + " is not -1 to 254");
    MeshBone bone;
    std::memcpy(bone.name, name.data(), name.size());
    // The low byte holds the slot plus one: -1, no slot, becomes 0 and 254 becomes 255. A larger
    // slot would spill into the parent's byte, which is why the range is tested above.
    bone.paletteWord = std::uint32_t(slot + 1);
    // Poses are gathered here and stored after the line is read, because their place depends on
    // the bone's channel and "channel" may stand after "pose" on the line.
    std::vector<std::pair<std::int32_t, BoneTransform>> poses;
    std::string word;
    while (words >> word) {
        if (word == "parent") {
            std::string parent;
            if (!readName(words, parent) || parent.size() >= sizeof(MeshBone::name)) return fail(error, line, kUsage);
            // Kept by name and not by index, since the parent may not exist yet and every inserted
            // bone can move the indices.
            parents.emplace_back(name, parent);
        } else if (word == "rest") {
            BoneTransform rest;
            // Four values are read starting at rotation.x, which relies on x, y, z and w lying one
            // after another in the transform.
            if (!readFloats(words, &rest.rotation.x, 4) || !readFloats(words, rest.translation, 3))
                return fail(error, line, kUsage);
            std::memcpy(bone.block, rest.values(), sizeof(bone.block));
        } else if (word == "channel") {
            std::int32_t channel = 0;
            if (!writer_numbers::nextWhole(words, channel, 1, 8)) return fail(error, line, kUsage);
            // The channel takes bits 16 to 19, above the slot and parent bytes; channel 8 gives
            // 0x80000. The code after the loop reads it back from there.
            bone.paletteWord |= std::uint32_t(channel) << 16;
        } else if (word == "pose") {
            // The bone's pose for one mouth shape, kept in the skin record
            // of its channel.
            std::int32_t shape = 0;
            BoneTransform pose;
            if (!writer_numbers::nextWhole(words, shape, 1, 8) || !readFloats(words, &pose.rotation.x, 4) ||
                !readFloats(words, pose.translation, 3))
                return fail(error, line, kUsage);
            // Shapes are written 1 to 8 and kept as 0 to 7, ready to be multiplied into a byte
            // offset.
            poses.emplace_back(shape - 1, pose);
        } else if (word == "rootmotion") {
            bone.paletteWord |= kMeshBoneRootMotion;
        } else if (word == "flag28") {
            bone.paletteWord |= kMeshBoneBit28;
        } else if (word == "partial") {
            bone.paletteWord |= kMeshBonePartial;
        } else {
            return fail(error, line, kUsage);
        }
    }
    const std::int32_t channel = std::int32_t((bone.paletteWord >> 16) & 0xFu);
    if (!poses.empty()) {
        if (channel == 0) return fail(error, line, "a bone pose needs the bone's channel");
        std::vector<MeshSkinRecord>& records = mesh.skin().records;
        // The record of channel n is at index n - 1, and the list is grown just when it is too
        // short. A first pose on channel 3 makes three records, with the first two waiting for
        // bones of their own.
        if (records.size() < std::size_t(channel)) records.resize(std::size_t(channel));
        // Each pose takes 40 bytes of the record: "pose 3" of channel 2 goes to byte 80 of record
        // 1. Another bone's pose with the same channel and shape writes over the same bytes.
        for (const auto& [shape, pose] : poses)
            std::memcpy(records[std::size_t(channel - 1)].bytes + 40 * shape, pose.values(), 40);
    }
    std::vector<MeshBone>& bones = mesh.skin().bones;
    // Order is by strcmp, that is by byte value, so capitals come before small letters. Names are
    // unique after the test above, so the place found is the one place for the bone.
    const auto at = std::lower_bound(bones.begin(), bones.end(), bone, [](const MeshBone& a, const MeshBone& b) {
        return std::strcmp(a.name, b.name) < 0;
    });
    bones.insert(at, bone);
    // Must follow the insertion: bones after the new one have just moved up by one, so the parent
    // indices stored earlier are out of date until they are made again.
    linkBones(mesh, parents);
    return true;
}

// Cuts a text that is too long to size - 1 characters without a word and keeps the field ended by
// a zero: a field of 128 bytes takes 127 characters. A caller that wants a long name refused must
// test its length first, as the element line does.
void copyText(char* field, std::size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::strncpy(field, text.c_str(), size - 1);
}

// The trailing "at x y z" (and other named vectors) of a line.
// Each is given once: a second would leave only its last value.
bool readOptions(std::istringstream& words, std::initializer_list<std::pair<const char*, float*>> options) {
    // Reads to the end of the line, so it has to be the last reader of that line. No options at
    // all is a good result; an unknown name, a repeated one or fewer than three numbers after a
    // name gives false, and the caller words the error.
    std::string word;
    std::set<std::string> seen;
    while (words >> word) {
        bool known = false;
        for (const auto& [name, target] : options)
            if (word == name) {
                if (!seen.insert(word).second || !readFloats(words, target, 3)) return false;
                known = true;
            }
        if (!known) return false;
    }
    return true;
}

// The lines of a model resource; false (error set) for one it cannot read.
bool parseModelLine(const std::string& keyword, std::istringstream& words, ModelDescription& out, Y3Mesh*& mesh,
                    int& lodIndex, int line, std::string& error) {
    if (keyword == "model") {
        ModelFile file;
        std::string kind = "default";
        if (!(words >> file.name)) return fail(error, line, "expected: model <name> [default|sprite]");
        if (!plainFileName(file.name, "model", line, error)) return false;
        // When no word is left, the read fails and kind keeps "default".
        words >> kind;
        if (kind != "default" && kind != "sprite") return fail(error, line, "unknown model kind [" + kind + "]");
        file.model = Y3Model::create(kind == "sprite" ? kModelKindSprite : kModelKindDefault);
        file.line = line;
        out.models.push_back(std::move(file));
        // The mesh of an earlier mesh or lod line is dropped here, so mesh lines after a model
        // line are refused until the model has an element and a lod.
        mesh = nullptr;
        return true;
    }
    static const char* const kKeywords[] = {"source", "sprite",   "textureset", "lightset", "rule",   "animation",
                                            "element", "lod",     "light",      "particle", "action"};
    // Tested before the question of a model, so that a misspelt keyword is reported as unknown and
    // not as standing before any model.
    if (std::find(std::begin(kKeywords), std::end(kKeywords), keyword) == std::end(kKeywords))
        return fail(error, line, "unknown keyword [" + keyword + "]");
    if (out.models.empty()) return fail(error, line, "[" + keyword + "] before any model");
    Y3Model& model = *out.models.back().model;
    if (keyword == "source") {
        // Values 9 to 11 of a placement are its position, the row after the nine of the 3 by 3
        // part. This line comes before the test of the model's kind and so works for sprite models
        // too.
        if (!readFloats(words, model.sourcePlacement.m + 9, 3)) return fail(error, line, "expected: source <x> <y> <z>");
        return true;
    }
    if (keyword == "sprite") {
        if (model.kind() != kModelKindSprite) return fail(error, line, "a sprite in a model that is not a sprite model");
        SpriteElementData sprite;
        std::string name, texture, flag;
        std::string fields[5];
        // The five numbers are read as text first, so that a bad one can be named and quoted in
        // its message instead of failing the whole line at once.
        if (!(words >> name >> texture >> fields[0] >> fields[1] >> fields[2] >> fields[3] >> fields[4]))
            return fail(error, line, "expected: sprite <name> <texture> <x> <y> <dx> <dy> <depth> [flags]");
        // The four places are 16-bit whole numbers in the stored element.
        const char* const kPlaces[] = {"x", "y", "dx", "dy"};
        std::int16_t* const places[] = {&sprite.x, &sprite.y, &sprite.dx, &sprite.dy};
        // The type of the target sets the range: 32767 is taken, 32768 is refused and not wrapped
        // to a negative place.
        for (int i = 0; i < 4; ++i)
            if (!writer_numbers::readWhole(std::string_view(fields[i]), *places[i]))
                return fail(error, line,
                            std::string("sprite's <") + kPlaces[i] + "> [" + fields[i] +
                                "] is not a whole number from -32768 to 32767 (expected: sprite <name> <texture> <x> "
                                "<y> <dx> <dy> <depth> [flags])");
        if (!writer_numbers::readNumber(std::string_view(fields[4]), sprite.depth))
            return fail(error, line,
                        "sprite's <depth> [" + fields[4] +
                            "] is not a number (expected: sprite <name> <texture> <x> <y> <dx> <dy> <depth> [flags])");
        copyText(sprite.name, sizeof(sprite.name), name);
        copyText(sprite.texture, sizeof(sprite.texture), texture);
        while (words >> flag) {
            // The flags are single bits, so both words together give 3, and a word given twice
            // changes nothing.
            if (flag == "animated") sprite.flags |= 1;
            else if (flag == "has-alpha") sprite.flags |= 2;
            else return fail(error, line, "unknown sprite flag [" + flag + "]");
        }
        // The cast holds because the kind was tested at the top of this branch. The default
        // model's cast below relies on the test before it in the same way.
        static_cast<Y3ModelSprite&>(model).elements.push_back(sprite);
        return true;
    }
    if (model.kind() != kModelKindDefault) return fail(error, line, "[" + keyword + "] in a sprite model");
    auto& target = static_cast<Y3ModelDefault&>(model);
    if (keyword == "textureset") {
        if (!writer_numbers::nextWhole(words, target.properties.textureSet)) return fail(error, line, "expected: textureset <n>");
    } else if (keyword == "lightset") {
        static const char* const kModes[4] = {"morning", "day", "evening", "nighttime"};
        std::string mode, name;
        if (!(words >> mode >> name)) return fail(error, line, "expected: lightset <mode> <name>");
        const auto found = std::find(std::begin(kModes), std::end(kModes), mode);
        if (found == std::end(kModes)) return fail(error, line, "unknown light mode [" + mode + "]");
        // The mode's place in the table picks the slot, so "evening" fills lightSets[2]. A second
        // line of the same mode replaces the first name.
        copyText(target.properties.lightSets[found - std::begin(kModes)], 128, name);
    } else if (keyword == "rule") {
        ModelPropertyRule rule;
        if (!(words >> rule.name)) return fail(error, line, "expected: rule <name>");
        target.properties.rules.push_back(rule);
    } else if (keyword == "animation") {
        if (target.properties.rules.empty()) return fail(error, line, "an animation before any rule");
        ModelPropertyAnimation animation;
        std::string flag;
        if (!(words >> animation.name >> writer_numbers::number(animation.speed))) return fail(error, line, "expected: animation <name> <speed>");
        while (words >> flag) {
            const auto found = std::find_if(std::begin(kModelAnimationFlagNames), std::end(kModelAnimationFlagNames),
                                            [&](const char* name) { return flag == name; });
            if (found == std::end(kModelAnimationFlagNames)) return fail(error, line, "unknown flag [" + flag + "]");
            // A flag's bit is its place in the table of names: the third name sets 1 << 2, which
            // is 4. Moving a name in that table would change the stored flags.
            animation.flags |= 1u << (found - std::begin(kModelAnimationFlagNames));
        }
        target.properties.rules.back().animations.push_back(animation);
    } else if (keyword == "element") {
        // Elements are held by pointer, so an element stays where it is when the list grows. The
        // lod line depends on this, because it keeps a raw pointer to a mesh inside the element.
        auto element = std::make_unique<ModelElementData>();
        std::string name, option;
        if (!(words >> name)) return fail(error, line, "expected: element <name> [extra <a> <b> <c>] [flags <n>]");
        // Refused here because copyText would cut it silently, and two long names could then
        // become the same.
        if (name.size() > 127) return fail(error, line, "element name longer than 127 characters");
        copyText(element->name, sizeof(element->name), name);
        std::set<std::string> given;
        while (words >> option) {
            if (!given.insert(option).second) return fail(error, line, "a second [" + option + "] on the line");
            if (option == "extra") {
                if (!(words >> writer_numbers::whole(element->extra[0]) >> writer_numbers::whole(element->extra[1]) >>
                      writer_numbers::whole(element->extra[2])))
                    return fail(error, line, "expected: extra <a> <b> <c>");
                // Both options add bits with "or", so their order does not matter, and "extra 1 2
                // 3 flags 0" still keeps the bit that marks the extra words.
                element->flags |= kElementExtraWords;
            } else if (option == "flags") {
                std::uint32_t value = 0;
                if (!readBitsWord(words, value)) return fail(error, line, "expected: flags <n>");
                element->flags |= value;
            } else {
                return fail(error, line, "unknown element option [" + option + "]");
            }
        }
        target.elements.push_back(std::move(element));
        // A new element starts at its first level of detail with no mesh chosen, so a bone or
        // index line right after it is an error and cannot reach the element before.
        lodIndex = 0;
        mesh = nullptr;
    } else if (keyword == "lod") {
        if (target.elements.empty()) return fail(error, line, "a lod before any element");
        if (lodIndex >= 3) return fail(error, line, "an element has three levels of detail");
        // Each lod line takes the next of the three levels in turn, so the first one after an
        // element is level 0 and a level cannot be skipped.
        mesh = &target.elements.back()->lods[lodIndex++];
    } else if (keyword == "light") {
        std::string type, name;
        if (!(words >> type >> name) || (type != "point" && type != "directional"))
            return fail(error, line, "expected: light <point|directional> <name> [at <x> <y> <z>]");
        std::unique_ptr<Y3Light> light = Y3Light::create(type == "point" ? 0 : 1);
        copyText(light->name, sizeof(light->name), name);
        if (!readOptions(words, {{"at", light->pose.m + 9}})) return fail(error, line, "bad light option");
        // The position option writes straight into light->pose, so setPose is called after the
        // options are read and gets the final placement.
        light->setPose(light->pose);
        target.lights.push_back(std::move(light));
    } else if (keyword == "particle") {
        ModelParticleAttachment particle;
        std::string names[3];
        if (!(words >> names[0] >> names[1] >> names[2]))
            return fail(error, line, "expected: particle <name> <data> <bone> [at <x> <y> <z>]");
        for (int i = 0; i < 3; ++i) copyText(particle.names[i], 128, names[i]);
        // Ones at 0, 4 and 8 make the 3 by 3 part the identity; the position at 9 to 11 comes from
        // the "at" option.
        particle.matrix[0] = particle.matrix[4] = particle.matrix[8] = 1.0f;
        if (!readOptions(words, {{"at", particle.matrix + 9}})) return fail(error, line, "bad particle option");
        target.particles.push_back(particle);
    } else if (keyword == "action") {
        ModelActionItemData action;
        std::string name, bone;
        if (!(words >> name >> bone)) return fail(error, line, "expected: action <name> <bone> [options]");
        copyText(action.name, sizeof(action.name), name);
        copyText(action.bone, sizeof(action.bone), bone);
        if (!readOptions(words, {{"size", action.size}, {"spot", action.spot}, {"at", action.actionToParent.m + 9}}))
            return fail(error, line, "bad action option");
        target.actions.push_back(action);
    } else {
        return fail(error, line, "unknown keyword [" + keyword + "]");
    }
    return true;
}

}  // namespace

// Writes either the header or the data body of a model. A negative result gives an empty string,
// and so does a body without bytes; modelFiles tells the two apart by the model's kind.
std::string modelFileBytes(Y3Model& model, const std::string& name, bool header) {
    MemoryStream out;
    const std::int32_t result = header ? model.writeToStream(out, name.c_str()) : model.write(out, false, name.c_str());
    if (result < 0) return {};
    return std::string(reinterpret_cast<const char*>(out.data()), std::size_t(out.size()));
}

// Stops at the first bad line with false and leaves what was read before it in out, so a caller
// should use out just after true. Without checked, the tests after the loop are left out, while
// lines that cannot be read still fail.
bool parseModelDescription(std::string_view text, ModelDescription& out, std::string& error, bool checked) {
    std::istringstream lines{std::string(text)};
    std::string content;
    int line = 0;
    // Points at the stream of the last "stream" or "meshstream" line, whichever came later.
    Y3MeshStream* current = nullptr;  // the stream vertex lines go into
    Y3Mesh* mesh = nullptr;  // the mesh its lines go into
    int lodIndex = 0;
    // Each mesh's "parent" links by name, resolved after every bone line.
    std::map<Y3Mesh*, std::vector<std::pair<std::string, std::string>>> boneParents;
    // Where each mesh's parent links and subsets were written, for the
    // checks once every line is read.
    std::map<Y3Mesh*, std::vector<int>> parentLines;
    // Entry i is the line of subset i, which holds because one entry is added for each subset line
    // read. The final checks use it to turn a subset number back into a line number.
    std::map<Y3Mesh*, std::vector<int>> subsetLines;
    while (std::getline(lines, content)) {
        ++line;
        // A "#" starts a comment anywhere in the line, even inside a quoted name, so no name can
        // hold one. Without a "#" the whole line is kept. Blank lines were already counted, so
        // error numbers match the text.
        content = content.substr(0, content.find('#'));
        std::istringstream words(content);
        std::string keyword;
        if (!(words >> keyword)) continue;
        if (keyword == "stream") {
            StreamFile file;
            std::int32_t code = -1;
            std::string rest;
            if (!(words >> file.file >> writer_numbers::whole(code)) || (words >> rest))
                return fail(error, line, "expected: stream <file> <format code>");
            if (!plainFileName(file.file, "stream file", line, error)) return false;
            file.stream.reset(Y3MeshStream::create(code, 0));
            if (!file.stream) return fail(error, line, "format code " + std::to_string(code) + " is not 0 to 48");
            current = file.stream.get();
            file.line = line;
            // The move hands over the pointer to the stream and not the stream itself, so current
            // still points at the right object. The mesh line below relies on the same thing.
            out.streams.push_back(std::move(file));
        } else if (keyword == "vertex") {
            if (!current) return fail(error, line, "a vertex before any stream");
            if (!parseVertex(words, *current, line, error)) return false;
        } else if (keyword == "mesh") {
            MeshFile file;
            std::string option;
            if (!(words >> file.headerFile >> file.dataFile))
                return fail(error, line, "expected: mesh <header file> <data file> [skintail]");
            if (!plainFileName(file.headerFile, "mesh file", line, error) ||
                !plainFileName(file.dataFile, "mesh file", line, error))
                return false;
            if (words >> option) {
                if (option != "skintail") return fail(error, line, "unknown mesh option [" + option + "]");
                file.skinTail = true;
            }
            file.mesh = std::make_unique<Y3Mesh>();
            file.line = line;
            mesh = file.mesh.get();
            out.meshes.push_back(std::move(file));
        } else if (keyword == "meshstream" || keyword == "index" || keyword == "subset" || keyword == "bone" ||
                   keyword == "box") {
            if (!mesh) return fail(error, line, "[" + keyword + "] before any mesh");
            if (keyword == "meshstream") {
                std::int32_t code = -1;
                std::string word, rest;
                if (!(words >> word) || (words >> rest))
                    return fail(error, line, "expected: meshstream <format code>");
                if (!writer_numbers::readWhole(std::string_view(word), code))
                    return fail(error, line,
                                "meshstream's format code [" + word + "] is not a whole number: the codes are 0 to 48");
                current = Y3MeshStream::create(code, 0);
                if (!current) return fail(error, line, "format code " + std::to_string(code) + " is not 0 to 48");
                mesh->addStream(current);
            } else if (keyword == "index") {
                std::uint32_t value = 0;
                // Skipping blanks before the test for the end lets a line end in spaces. Further
                // index lines add to the same list, so a long list can be split over several
                // lines.
                while (!(words >> std::ws).eof()) {
                    if (!readWord(words, value)) return fail(error, line, "bad index value");
                    mesh->editIndices().push_back(value);
                }
            } else if (keyword == "subset") {
                if (!parseSubset(words, *mesh, line, error)) return false;
                subsetLines[mesh].push_back(line);
            } else if (keyword == "box") {
                float half[3];
                // Row 3 of the box placement is its position. The "at" part may be missing, and
                // the position then stays as the mesh had it.
                if (!readFloats(words, half, 3) || !readOptions(words, {{"at", mesh->boxPlacement.m[3]}}))
                    return fail(error, line, "expected: box <hx> <hy> <hz> [at <x> <y> <z>]");
                std::memcpy(mesh->boxBlock, half, sizeof(half));
            } else {
                if (!parseBone(words, *mesh, boneParents[mesh], line, error)) return false;
                // Keeps parentLines in step with the parent links: with two links before and one
                // added by this line, the size goes from 2 to 3 and entry 2 gets this line's
                // number. A bone without a parent changes nothing.
                parentLines[mesh].resize(boneParents[mesh].size(), line);
            }
        } else if (!parseModelLine(keyword, words, out, mesh, lodIndex, line, error)) {
            return false;
        }
        // A word the line does not use is refused, not dropped.
        if (const std::string extra = writer_numbers::unreadWord(words); !extra.empty())
            return fail(error, line, "[" + extra + "] is no word of a [" + keyword + "] line");
    }
    if (!checked) return true;
    // What the game would not draw or would link wrongly, at the first line
    // that says it.
    int faultLine = 0;
    std::string fault;
    // Keeps the fault with the lowest line number. The maps below are ordered by mesh address, so
    // without this the fault reported could differ from run to run.
    const auto note = [&](int at, const std::string& reason) {
        if (faultLine == 0 || at < faultLine) faultLine = at, fault = reason;
    };
    for (const auto& [of, at] : subsetLines)
        for (std::int32_t i = 0; i < of->subsetCount(); ++i) {
            if (const char* reason = of->subsetFault(i)) note(at[std::size_t(i)], std::string("the subset ") + reason);
            // The water paths colour the surface by its vertices' colour:
            // water from a stream without one is drawn black.
            const MeshSubset& sub = of->subset(i);
            const Y3MeshStream* source = of->stream(sub.stream);
            const std::uint32_t kind = sub.material.head.kind;
            // The source is tested because a subset may name a stream the mesh does not have. An
            // offset below 0 means that the format has no such component.
            if (kind >= 26 && kind <= 28 && source &&
                vertexComponentOffset(source->getFormat(), VertexComponent::Color) < 0)
                note(at[std::size_t(i)], "the subset is water (kind " + std::to_string(kind) + ") but its stream (format " +
                                             std::to_string(source->getFormat()) +
                                             ") has no vertex colour, which the water is drawn with: take a format "
                                             "with a colour (2, 6, 10, 14, 18, ...) and give the vertices c words");
        }
    for (const auto& [of, links] : boneParents) {
        const std::vector<MeshBone>& bones = of->skin().bones;
        // Built from the names and not from the stored bone indices, so the walk below also sees
        // links that linkBones could not make.
        std::map<std::string, std::string> parentOf;
        for (const auto& [child, parent] : links) parentOf[child] = parent;
        for (std::size_t i = 0; i < links.size(); ++i) {
            const std::string& parent = links[i].second;
            if (std::none_of(bones.begin(), bones.end(),
                             [&parent](const MeshBone& bone) { return parent == bone.name; }))
                note(parentLines[of][i],
                     "bone [" + links[i].first + "] names a parent [" + parent + "] the mesh has no bone of");
            // A bone that is its own ancestor: the game takes it as a root.
            std::string up = parent;
            // The number of steps is limited for a bone that leads into a cycle without being part
            // of it. With a under b, b under c and c under b, the walk from a swings between b and
            // c and stops after three steps with nothing to report; b and c are each reported
            // themselves.
            for (std::size_t step = 0; step < links.size() && up != links[i].first; ++step) {
                const auto next = parentOf.find(up);
                if (next == parentOf.end()) break;
                up = next->second;
            }
            if (up == links[i].first)
                note(parentLines[of][i], "bone [" + links[i].first + "] is its own ancestor: its parents make a cycle");
        }
    }
    // Lines are counted from 1, so 0 means that no fault was noted.
    return faultLine == 0 || fail(error, faultLine, fault);
}

// An empty string means that the record could not be written; modelFiles turns it into an error.
std::string streamRecordBytes(const Y3MeshStream& stream) {
    MemoryStream out;
    if (stream.writeStreamRecord(out) < 0) return {};
    return std::string(reinterpret_cast<const char*>(out.data()), std::size_t(out.size()));
}

// Called twice for each mesh file pair, once for the header part and once for the data part, with
// the same skinTail, so that the two parts are written from the same settings.
std::string meshPartBytes(Y3Mesh& mesh, bool skinTail, bool header) {
    MemoryStream out;
    if (mesh.write(out, skinTail, header) < 0) return {};
    return std::string(reinterpret_cast<const char*>(out.data()), std::size_t(out.size()));
}

// Adds the files in a fixed order: streams, then the header and data of each mesh, then both files
// of each model. It stops at the first one it can't store, and files then still holds those added
// before.
bool modelFiles(const ModelDescription& description, std::vector<writer_output::File>& files, std::string& error) {
    const auto add = [&](const std::string& name, std::string bytes, int line, bool mayBeEmpty = false) {
        // Empty bytes are how the functions above report a failed write, so they are an error
        // unless the caller says that the file may be empty.
        if (bytes.empty() && !mayBeEmpty) {
            error = "can't store [" + name + "]";
            return false;
        }
        files.push_back({name, std::move(bytes), line});
        return true;
    };
    for (const StreamFile& file : description.streams)
        if (!add(file.file, streamRecordBytes(*file.stream), file.line)) return false;
    for (const MeshFile& file : description.meshes)
        if (!add(file.headerFile, meshPartBytes(*file.mesh, file.skinTail, true), file.line) ||
            !add(file.dataFile, meshPartBytes(*file.mesh, file.skinTail, false), file.line))
            return false;
    for (const ModelFile& file : description.models) {
        // A sprite model has no data body: its data file is empty.
        if (!add(file.name + ".mh4", modelFileBytes(*file.model, file.name, true), file.line) ||
            !add(file.name + ".my3", modelFileBytes(*file.model, file.name, false), file.line,
                 file.model->kind() == kModelKindSprite))
            return false;
    }
    return true;
}

// A name word; a name in double quotes may hold blanks ("bip01 head").
bool readName(std::istream& words, std::string& name) {
    // Reads word by word and joins the parts with one blank: "bip01 head" in quotes arrives as two
    // words and becomes one name without the quotes. Several blanks in a row shrink to one. A
    // quote that is never closed uses up the line and gives false.
    if (!(words >> name)) return false;
    if (name.empty() || name[0] != '"') return true;
    name.erase(0, 1);
    // The test for an empty name comes first because back() may not be called on an empty string,
    // which is what a quote followed by a blank leaves.
    while (name.empty() || name.back() != '"') {
        std::string more;
        if (!(words >> more)) return false;
        name += ' ' + more;
    }
    name.pop_back();
    return true;
}

}  // namespace model_tools
