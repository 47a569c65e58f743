// modelwrite <description> <output folder>: writes the model and animation
// data files of a description (see ModelWriter.h and AnimationWriter.h)
// into the folder.
#include <algorithm>
#include <memory>

#include "GameReadBack.h"
#include "TextWriterMain.h"
#include "animation/AnimCtrlRules.h"
#include "animation/AnimationData.h"
#include "animation/AnimationMapData.h"
#include "animation/MorphTrack.h"
#include "foundation/DataStream.h"
#include "model/AnimationWriter.h"
#include "model/ModelWriter.h"

namespace {

const WriterHelp kHelp{"modelwrite", "<description> <output folder>",
                       "Description lines (\"#\" starts a comment); each file named once:\n"
                       "  stream <file> <format 0-48>      a vertex stream file; vertex lines follow\n"
                       "  vertex [p x y z] [n x y z] [b x y z] [t u v] [t2 u v] [lm u v] [c <colour>]\n"
                       "         [i a b c d] [w a b c d]\n"
                       "  mesh <header file> <data file> [skintail]   then meshstream, vertex, index,\n"
                       "  subset <stream> <start> <count> <vertices> [kind <0-62>] ...,\n"
                       "  bone <name> <slot> [parent <name>] ... (no parent cycles), box\n"
                       "  model <name>                     <name>.mh4 and <name>.my3, then its levels,\n"
                       "                                   properties, skins and physics lines\n"
                       "  anim <name> <frames> [loop]      <name>.ani4, then track, channel, event,\n"
                       "                                   seqelement, sideevent, attach lines\n"
                       "  map, lip, ctrlrules              tracker maps, lip-sync tracks, animation rules\n"
                       "Details: docs/data.md.\n"};

// A file's bytes, read whole by read (given a stream over a copy of them).
template <class Read>
bool readsWhole(const std::string& bytes, Read read) {
    // The stream gets a writable buffer of its own, so the written bytes stay as they are. read
    // returns how many bytes it took, and comparing that with the stream's size fails both a
    // reader that gives up early and one that leaves bytes behind: 116 taken of 120 is false.
    std::string copy = bytes;
    MemoryStream in(copy.data(), static_cast<std::int32_t>(copy.size()));
    return read(in) == in.size();
}

// The events read, each as described: name, first and last frame.
bool sameEvents(const std::vector<AnimationEvent>& read, const std::vector<model_tools::EventDescription>& described) {
    // Equal sizes come first because the loop uses one index for both lists. Events are compared
    // in pairs, so order counts too: A, B described and B, A read are different.
    if (read.size() != described.size()) return false;
    for (std::size_t i = 0; i < read.size(); ++i)
        if (described[i].name != read[i].name || described[i].from != read[i].from || described[i].to != read[i].to)
            return false;
    return true;
}

const writer_output::File* named(const std::vector<writer_output::File>& files, const std::string& name) {
    // The first match wins, or null when the name is absent. The pointer refers into files, so it
    // holds only while that vector is left unchanged.
    for (const writer_output::File& file : files)
        if (file.name == name) return &file;
    return nullptr;
}

// The game's own readers take each written file whole: a model's header
// and data, a mesh's two parts, a stream record, an animation with its
// side events, a tracker map, a lip track and a rules table.
bool gameReads(const model_tools::ModelDescription& models, const model_tools::AnimationDescription& animations,
               const std::vector<writer_output::File>& files, const writer_output::File& file) {
    // The lists are searched in turn, and the first description that gives the file its name
    // decides the result. Either file of a model leads to a check of both, since the data part is
    // read into the object the header part creates: crate.mh4 and crate.my3 both check model
    // "crate".
    for (const model_tools::ModelFile& model : models.models) {
        if (file.name != model.name + ".mh4" && file.name != model.name + ".my3") continue;
        const writer_output::File* header = named(files, model.name + ".mh4");
        const writer_output::File* data = named(files, model.name + ".my3");
        std::unique_ptr<Y3Model> read;
        // The tests stop at the first failure: both files must be found before their bytes are
        // used, and the header must have been read whole and have given a model before read is
        // dereferenced for the data.
        const bool whole =
            header && data &&
            readsWhole(header->bytes,
                       [&](DataStream& in) { return Y3Model::readFromStream(in, read, model.name.c_str()); }) &&
            read && readsWhole(data->bytes, [&](DataStream& in) { return read->read(in, false, model.name.c_str()); });
        // This runs after a failed check too, so a model that was created but not read whole is
        // also released.
        if (read) read->release();
        return whole;
    }
    for (const model_tools::MeshFile& mesh : models.meshes) {
        if (file.name != mesh.headerFile && file.name != mesh.dataFile) continue;
        const writer_output::File* header = named(files, mesh.headerFile);
        const writer_output::File* data = named(files, mesh.dataFile);
        // One mesh object takes both parts, header first, with the same skin-tail setting the
        // description carries. After that the numbers of subsets, indices and bones are compared,
        // not their contents.
        Y3Mesh read;
        return header && data &&
               readsWhole(header->bytes, [&](DataStream& in) { return read.read(in, mesh.skinTail, true); }) &&
               readsWhole(data->bytes, [&](DataStream& in) { return read.read(in, mesh.skinTail, false); }) &&
               read.subsetCount() == mesh.mesh->subsetCount() && read.indices().size() == mesh.mesh->indices().size() &&
               read.skin().bones.size() == mesh.mesh->skin().bones.size();
    }
    for (const model_tools::StreamFile& stream : models.streams) {
        if (file.name != stream.file) continue;
        // The record comes back as a raw pointer that this block must delete. The vertex count is
        // taken before that, and the delete also runs when the check fails; on null it does
        // nothing.
        Y3MeshStream* read = nullptr;
        const bool whole = readsWhole(file.bytes, [&](DataStream& in) { return Y3MeshStream::readStreamRecord(in, read); }) &&
                           read && read->getCount() == stream.stream->getCount();
        delete read;
        return whole;
    }
    for (const model_tools::AnimationFileDescription& animation : animations.animations) {
        // Side events have a file of their own, parsed from its text with no byte count to
        // compare, so the event list alone decides. Events inside the .ani4 file are checked
        // against animation.events instead.
        if (file.name == animation.name + ".events") {
            AnimationData read;
            read.parseEvents(file.bytes);
            return sameEvents(read.events, animation.sideEvents);
        }
        if (file.name != animation.name + ".ani4") continue;
        AnimationData read;
        // The track counts must agree before the loop below indexes both lists by i.
        if (!readsWhole(file.bytes, [&](DataStream& in) { return read.read(in, animation.name.c_str()); }) ||
            read.frameCount != animation.frameCount || read.tracks.size() != animation.tracks.size() ||
            !sameEvents(read.events, animation.events))
            return false;
        for (std::size_t i = 0; i < read.tracks.size(); ++i)
            if (animation.tracks[i].bone != read.tracks[i].boneName) return false;
        return true;
    }
    for (const model_tools::TrackerMapDescription& map : animations.maps) {
        if (file.name != map.name + ".amap") continue;
        std::unique_ptr<std::vector<AnimationMapEntry>> read;
        if (!readsWhole(file.bytes, [&](DataStream& in) { return readMapData(map.name.c_str(), in, read); }) ||
            !read || read->size() != map.bones.size())
            return false;
        // The entries are stored in bone-name order.
        std::vector<std::string> names;
        // Sorting a copy of the names leaves the description in its own order. Bones described as
        // "spine", "head" are expected back as "head", "spine".
        for (const model_tools::TrackerMapDescription::Bone& bone : map.bones) names.push_back(bone.name);
        std::sort(names.begin(), names.end());
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] != (*read)[i].boneName) return false;
        return true;
    }
    for (const model_tools::LipDescription& lip : animations.lips) {
        if (file.name != lip.name + ".lip") continue;
        MorphTrack read;
        return readsWhole(file.bytes, [&](DataStream& in) { return read.read(in, lip.name.c_str()); }) &&
               read.frames.size() == lip.frames.size();
    }
    for (const model_tools::RulesDescription& rules : animations.rules) {
        if (file.name != rules.name + ".adb") continue;
        AnimCtrlRules read;
        // The description keeps its rules in one list while the reader groups them by category, so
        // the total is compared: categories of 2, 0 and 3 rules match five described ones.
        std::size_t count = 0;
        const bool whole = readsWhole(file.bytes, [&](DataStream& in) { return read.read(in); });
        for (const std::vector<AnimCtrlRule>& category : read.rules) count += category.size();
        return whole && count == rules.rules.size() && rules.name == read.name;
    }
    // No description accounts for this name, so the file counts as not read back.
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // The animation parser must run first, because it fills modelText, the text the model parser
    // then reads. That second parser runs with its checks on, the default of its last parameter.
    return runFolderWriter(argc, argv, kHelp,
                           [](const std::string& text, std::vector<writer_output::File>& files, std::string& error) {
                               model_tools::AnimationDescription animations;
                               model_tools::ModelDescription description;
                               std::string modelText;
                               if (!model_tools::parseAnimationLines(text, animations, modelText, error) ||
                                   !model_tools::parseModelDescription(modelText, description, error) ||
                                   !model_tools::modelFiles(description, files, error))
                                   return false;
                               // The returned vector lives until the loop ends, so its files can
                               // be moved out of it. The list has to be complete before the
                               // read-back, where a model or mesh check looks up the partner file
                               // in it.
                               for (writer_output::File& file : model_tools::animationFiles(animations))
                                   files.push_back(std::move(file));
                               // Two outputs of one name are refused as such before
                               // either is read back.
                               if (!writer_output::sameNameProblem(files).empty()) return true;
                               return gameReadsBack(
                                   files,
                                   [&](const writer_output::File& file) {
                                       return gameReads(description, animations, files, file);
                                   },
                                   error);
                           });
}
