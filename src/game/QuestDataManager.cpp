/*
 * Loads quest files as resource records and answers questions about the quests in them by name.
 * The same quest name may occur in several files, so one visitor walks all records, loads those
 * not yet loaded and hands over each match. Selecting a quest merges all its matches into one
 * record, while the test for a quest or object stops at the first success. A separate step applies
 * saved object states to the objects of a model.
 */
#include "game/QuestDataManager.h"

#include <cstring>
#include <utility>

#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "game/QuestLogic.h"
#include "resources/ResourceTypes.h"

Y3QuestData::Y3QuestData(const char* name) : ResourceRecord(name, resourceDescriptor(ResourceKind::Quest)) {}

Y3QuestData::~Y3QuestData() = default;

std::int32_t Y3QuestData::readHeader(DataStream& stream) {
    // The list is read aside and moved in only on success, so a failed read leaves the record's
    // previous list untouched.
    auto quests = std::make_unique<std::vector<QuestRecord>>();
    const std::int32_t total = readQuestList(stream, *quests, name);
    if (total < 0) return total;
    quests_ = std::move(quests);
    return total;
}

// A state belongs to the model when its name is the model name, or the model name followed by ":".
// For "door", both "door" and "door:2" match and "doorbell" does not.
void Y3QuestData::visitObjectActions(const RecordArray* objects, const char* modelName) {
    if (!objects || !modelName || !*modelName) return;
    // Capped at 127 so that state.name[length] below stays inside the 128-byte field.
    const std::size_t length = strnlen(modelName, 127);
    const ObjectState* states = objects->as<ObjectState>();
    for (std::int32_t i = 0; i < objects->count; ++i) {
        const ObjectState& state = states[i];
        const bool exact = std::strcmp(state.name, modelName) == 0;
        const bool item = std::strncmp(state.name, modelName, length) == 0 && state.name[length] == ':';
        if (!exact && !item) continue;
        // Each matching state is applied for kinds 0, 1 and 2, in that order.
        for (std::int32_t kind = 0; kind < 3; ++kind) QuestLogic::applyObjectState(state, kind);
    }
}

namespace {

const DataManagerInfo* questInfo() {
    static const DataManagerInfo unknown = {"", "", "", 0, "", "", ""};
    const DataManagerInfo* info = findDataManagerInfo("QuestDataManager");
    return info ? info : &unknown;
}

}  // namespace

QuestDataManager::QuestDataManager() : info_(questInfo()) {}

QuestDataManager::~QuestDataManager() { release(); }

const char* QuestDataManager::sourceExtension() const { return info_->sourceExtension; }
const char* QuestDataManager::compiledExtension() const { return info_->compiledExtension; }
std::int32_t QuestDataManager::typeNumber() const { return info_->typeNumber; }
const char* QuestDataManager::title() const { return info_->title; }

// The result is the distance the stream moved: a load that starts at 100 and ends at 340 returns
// 240.
std::int32_t QuestDataManager::readResource(DataStream& stream, const char* name, std::int32_t) {
    if (!name) return -1;
    const std::int32_t start = stream.tell();
    Y3QuestData* record = getOrCreate(name, false);
    // The stream is the quest file, read as every stored file is: whole.
    if (!loadHeader(record, &stream, true)) return -1;
    return stream.tell() - start;
}

bool QuestDataManager::compileFromSource(const char* sourcePath) {
    return engineLog().resourceError("Fail to compile quest data from file [%s]", sourcePath ? sourcePath : "");
}

bool QuestDataManager::initialize() { return initFromPackages(0); }

void QuestDataManager::release() { releaseAll(); }

// The visitor returns true to stop the walk, which then returns true, or false to go on to further
// matches. A call may load files along the way.
bool QuestDataManager::visitQuests(const char* name, const std::function<bool(const QuestRecord&)>& visit) {
    const char* wanted = name ? name : "";
    for (std::uint32_t i = 0; i < count(); ++i) {
        Y3QuestData* record = at(i);
        // The order of the tests matters: a loaded record is used at once, an unavailable one is
        // skipped without another attempt, and only the rest are loaded. A failed load skips that
        // record and the walk goes on.
        if (!record->has(kResourceHeaderLoaded) && (record->has(kResourceUnavailable) || !loadHeader(record, nullptr)))
            continue;
        for (const QuestRecord& quest : *record->quests())
            if (std::strcmp(quest.name, wanted) == 0 && visit(quest)) return true;
    }
    return false;
}

bool QuestDataManager::selectQuest(QuestRecord& out, const char* name) {
    // The quest is gathered aside: a name no quest file holds leaves the
    // selected quest as it was.
    QuestRecord selected;
    bool found = false;
    // Returning false keeps the walk going through every file. Two files giving the quest 2 and 3
    // events yield 5, in record order, so for a repeated event name findEvent picks the one from
    // the earlier record.
    visitQuests(name, [&](const QuestRecord& quest) {
        found = true;
        std::memcpy(selected.name, quest.name, sizeof(selected.name));
        selected.events.insert(selected.events.end(), quest.events.begin(), quest.events.end());
        selected.objects.insert(selected.objects.end(), quest.objects.begin(), quest.objects.end());
        return false;
    });
    if (!found)
        return engineLog().questError("Can't create quest context with name [%s]: NOT found", name ? name : "");
    out = std::move(selected);
    return true;
}

// With a null object, any quest of that name is enough. Otherwise a match that does not list the
// object lets the search continue in other quests of the same name. Depends on each object's names
// being sorted.
bool QuestDataManager::holdsQuest(const char* name, const char* object) {
    return visitQuests(name, [&](const QuestRecord& quest) {
        if (!object) return true;
        for (const QuestObject& listed : quest.objects)
            if (listed.findName(object) >= 0) return true;
        return false;
    });
}
