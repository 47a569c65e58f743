/*
 * Loads and owns the data behind animation, lip-sync morph and control-rule records, and picks the
 * tracker map a model uses. A record's readHeader turns a stream into its data object and
 * deleteObject frees it; the manager functions call loadHeader first when the header is not
 * loaded, and give null when the record is unavailable or the load fails. Morph and rule records
 * read into a separate object and put it in place only on success. The morph manager can also
 * parse a text track and serialise it in memory, while the map and rule compilers just log and
 * refuse.
 */
#include "animation/AnimationDataManager.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/TextFile.h"
#include "platform/FileSystem.h"
#include "resources/FilePackageDBData.h"
#include "resources/PackageDatabase.h"

Y3AnimData::Y3AnimData(const char* recordName)
    : ResourceRecord(recordName, resourceDescriptor(ResourceKind::Animation)) {}

Y3AnimData::~Y3AnimData() { dispose(); }

std::int32_t Y3AnimData::readHeader(DataStream& stream) { return loadAnimationData(data, name, stream); }

// The data's own release runs before the delete, and the pointer goes back to null so that
// hasObject() answers false and a second call does nothing.
void Y3AnimData::deleteObject() {
    if (data) data->release();
    delete data;
    data = nullptr;
}

bool Y3AnimData::pushReference(ResourceUser* instance) { return ResourceManagerBase::push(this, instance); }

bool Y3AnimData::popReference(ResourceUser* instance) {
    const bool popped = ResourceManagerBase::pop(this, instance);
    // An instance the list does not hold is not registered either: it can
    // be pushed again.
    if (instance) instance->setResourcePushed(false);
    return popped;
}

Y3MorphAnimationDataInstance::Y3MorphAnimationDataInstance(const char* recordName)
    : ResourceRecord(recordName, resourceDescriptor(ResourceKind::Morph)) {}

Y3MorphAnimationDataInstance::~Y3MorphAnimationDataInstance() { dispose(); }

// The bytes go into a fresh track; on a negative count the unique_ptr frees the partial track and
// the record keeps whatever data it had.
std::int32_t Y3MorphAnimationDataInstance::readHeader(DataStream& stream) {
    auto track = std::make_unique<MorphTrack>();
    const std::int32_t count = track->read(stream, name);
    if (count < 0) return count;
    delete data;
    data = track.release();
    return count;
}

void Y3MorphAnimationDataInstance::deleteObject() {
    if (data) data->clear();
    delete data;
    data = nullptr;
}

bool Y3MorphAnimationDataInstance::pushReference(ResourceUser* morph) { return ResourceManagerBase::push(this, morph); }

bool Y3MorphAnimationDataInstance::popReference(ResourceUser* morph) { return ResourceManagerBase::pop(this, morph); }

// A track without frames counts as no track, so a caller that gets a pointer can rely on at least
// one frame. The record keeps ownership.
MorphTrack* MorphDataManager::loadTrack(Y3MorphAnimationDataInstance* record) {
    if (!record || record->has(kResourceUnavailable)) return nullptr;
    if (!record->has(kResourceHeaderLoaded) && !loadHeader(record, nullptr)) return nullptr;
    return record->data && !record->data->frames.empty() ? record->data : nullptr;
}

namespace {

// The integer after a "[common]" keyword: blanks skipped, then decimal
// digits; any other leading character gives 0. Bounded so that a long run
// of digits cannot overflow.
std::int64_t commonValue(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    std::int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        // The limit is tested after every digit, so the 64-bit value cannot overflow: for
        // 2147483648 the last step gives 214748364 * 10 + 8, above the limit, and 2147483647 is
        // returned.
        if (value > 0x7fffffff) return 0x7fffffff;
    }
    return value;
}

bool beginsWith(const std::string& line, const char* keyword) { return line.rfind(keyword, 0) == 0; }

}  // namespace

// Walks the text once, with the current section deciding how a line is read. [channels] has to
// come before [data], because a row is split into as many columns as were declared by then. A
// failure midway leaves the frames read so far in the track, so the result counts only when this
// returns true.
bool MorphDataManager::parseTrack(MorphTrack& track, DataStream& stream) {
    Log& log = engineLog();
    track.clear();
    TextFile text;
    if (!readTextLines(text, stream)) return log.error("Can't read morph track text");
    enum Section { None, Common, Channels, Data } section = None;
    // These stand when [common] names no rate: 22050 / 256 is about 86.13 samples per second.
    std::int64_t numerator = 22050, denominator = 256;
    std::int32_t columns = 0;
    // The column each channel reads, -1 while none.
    std::int32_t columnOf[kMorphChannelCount];
    for (std::int32_t& c : columnOf) c = -1;
    for (std::int32_t index = 0; index < text.lineCount(); ++index) {
        std::string line = text.lines[static_cast<std::size_t>(index)];
        if (line.empty()) continue;
        if (line.size() > kMorphMaxLineLength)
            return log.error("Line [%i] of morph track is too long (%zu characters)", index, line.size());
        for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (line == "[common]" || line == "[channels]" || line == "[data]") {
            section = line == "[common]" ? Common : line == "[channels]" ? Channels : Data;
            continue;
        }
        switch (section) {
        case None:
            return log.error("Unexpected line [%i] value [%s] Expected paragraph", index, line.c_str());
        case Common:
            if (beginsWith(line, "samplespersecnumerator"))
                numerator = commonValue(line.c_str() + std::strlen("samplespersecnumerator"));
            else if (beginsWith(line, "samplespersecdenominator"))
                denominator = commonValue(line.c_str() + std::strlen("samplespersecdenominator"));
            break;
        case Channels: {
            if (columns >= kMorphMaxColumns)
                return log.error("Too many morph channels at line %i (at most %i)", index, kMorphMaxColumns);
            // An unknown channel name still takes its column; without that, later names would read
            // the values one place too far left.
            const std::int32_t column = columns++;
            for (int k = 0; k < kMorphChannelCount; ++k) {
                std::string channel = kMorphChannelNames[k];
                for (char& c : channel) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (line != channel) continue;
                if (columnOf[k] >= 0) return log.error("Channel [%s] defined twice at line %i", line.c_str(), index);
                columnOf[k] = column;
            }
            break;
        }
        case Data: {
            if (track.frames.size() >= kMorphMaxFrames)
                return log.error("Too many morph frames at line %i (at most %u)", index, kMorphMaxFrames);
            // Zeroed first: a channel that no column feeds, or that a short row does not reach,
            // keeps the value 0.
            MorphFrame frame{};
            std::size_t from = 0;
            // The test is <= because a trailing tab leaves from equal to the line's length; substr
            // then gives an empty field, which strtod turns into 0.
            for (std::int32_t column = 0; from <= line.size() && column < columns; ++column) {
                const std::size_t tab = line.find('\t', from);
                const std::string field = line.substr(from, tab == std::string::npos ? std::string::npos : tab - from);
                for (int k = 0; k < kMorphChannelCount; ++k) {
                    if (columnOf[k] != column) continue;
                    // A value past the float range would be an infinite weight.
                    const auto value = static_cast<float>(std::strtod(field.c_str(), nullptr));
                    if (!std::isfinite(value))
                        return log.error("Invalid morph value [%s] at line %i", field.c_str(), index);
                    frame[static_cast<std::size_t>(k)] = value;
                }
                if (tab == std::string::npos) break;
                from = tab + 1;
            }
            track.frames.push_back(frame);
            break;
        }
        }
    }
    if (track.frames.empty()) return log.error("Morph track has no frames");
    // A missing number after the keyword parses as 0 and is refused here, which also keeps the
    // division below from a zero divisor.
    if (numerator <= 0 || denominator <= 0)
        return log.error("Invalid morph sample rate %lld / %lld", static_cast<long long>(numerator),
                         static_cast<long long>(denominator));
    const double n = static_cast<double>(track.frames.size());
    // With 100 frames and the default rate, step is 0.01 and rate is 86.1328 / 100, about 0.861.
    track.step = 1.0 / n;
    track.rate = (static_cast<double>(numerator) / static_cast<double>(denominator)) / n;
    return true;
}

bool MorphDataManager::compileFromSource(const char* sourcePath) {
    Log& log = engineLog();
    const std::string source = sourcePath ? sourcePath : "";
    std::unique_ptr<WinFileStream> input(
        WinFileStream::open(source, platform::GENERIC_READ, 0, platform::OPEN_EXISTING));
    if (!input) return log.error("Morph: Can't open file [%s]", source.c_str());
    MorphTrack track;
    const bool parsed = parseTrack(track, *input);
    input.reset();
    if (!parsed) return log.error("Fail to import morph data from file [%s]", source.c_str());
    std::string name, destination;
    compiledPathOf(source, name, destination);
    MemoryStream compiled(true);
    if (track.write(compiled) < 0) return log.error("Can't save Morph %s data to RAM file", name.c_str());
    // Storing is refused before the destination is opened: opening it for
    // writing would empty a compiled track that stands there.
    return storeBesideSource(compiled, source.c_str(), "Fail to save imported morph data to file [%s]");
}

bool AnimationTrackerMapManager::compileFromSource(const char* sourcePath) {
    Log& log = engineLog();
    log.error("Animation map compiler not work in game mode");
    return log.error("Can't compile animation map file [%s]", sourcePath ? sourcePath : "");
}

// A record already known under the model's name settles the choice without asking the packages,
// even if it is unavailable; the result is then null, not the default map.
AnimationMapData* AnimationTrackerMapManager::findMapForModel(const char* resourceName, std::string* chosen) {
    const char* name = resourceName ? resourceName : "";
    if (!findRecord(name)) {
        FilePackageDBData* packages = packageData();
        if (!packages || packages->find(".amap", name, "") == 0) name = "default";
    }
    // Set before the load, so the caller learns the name tried even when null comes back.
    if (chosen) *chosen = name;
    AnimationMapData* record = getOrCreate(name, true);
    if (!record->has(kResourceHeaderLoaded)) {
        if (record->has(kResourceUnavailable) || !loadHeader(record, nullptr)) return nullptr;
    }
    return record;
}

bool AnimCtrlRulesManager::compileFromSource(const char* sourcePath) {
    Log& log = engineLog();
    log.error("animation rules compilation NOT possible in game");
    log.error("Can't compile animation rules file [%s]", sourcePath ? sourcePath : "");
    return false;
}

// A loaded header alone is not enough: the record is given out only while it holds a table.
AnimCtrlRulesData* AnimCtrlRulesManager::loadRules(const char* name, bool reportMissing) {
    AnimCtrlRulesData* record = getOrCreate(name ? name : "", reportMissing);
    if (!record->has(kResourceHeaderLoaded) && (record->has(kResourceUnavailable) || !loadHeader(record, nullptr)))
        return nullptr;
    return record->data ? record : nullptr;
}

// Asking goes through getOrCreate, so the question itself can add a record for that name.
bool AnimCtrlRulesManager::rulesStored(const char* name) {
    return !getOrCreate(name ? name : "", false)->has(kResourceUnavailable);
}

AnimCtrlRulesData::AnimCtrlRulesData(const char* recordName)
    : ResourceRecord(recordName, resourceDescriptor(ResourceKind::AnimationRules)) {}

AnimCtrlRulesData::~AnimCtrlRulesData() { dispose(); }

// The new table gets its name before reading. A negative count drops it and leaves the record's
// earlier table alone; only a good read replaces that one.
std::int32_t AnimCtrlRulesData::readHeader(DataStream& stream) {
    auto table = std::make_unique<AnimCtrlRules>();
    copyName128(table->name, name);
    const std::int32_t count = table->read(stream);
    if (count < 0) {
        engineLog().systemError("Failed read animation rules [%s] data", name);
        return count;
    }
    delete data;
    data = table.release();
    return count;
}

void AnimCtrlRulesData::deleteObject() {
    delete data;
    data = nullptr;
}
