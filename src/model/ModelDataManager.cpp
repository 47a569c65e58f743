/*
 * Takes a model resource from a name to a drawable Y3Model and back. Lookups find or create the
 * record, then run the stages still missing, in order: the header creates the Y3Model, and the
 * data and device stages work on it. The record's overrides pass each stage on to that model and
 * cope with its absence. The manager pointer set here is shared by the callers and not owned.
 */
#include "model/ModelDataManager.h"

#include "effects/RenderObject.h"
#include "foundation/Log.h"
#include "app/GameCore.h"
#include "model/Model.h"
#include "model/ModelContext.h"
#include "scene/ObjectRepository.h"

namespace {

ModelDataManager* installedManager = nullptr;

}  // namespace

ModelDataManager* modelDataManager() { return installedManager; }
void setModelDataManager(ModelDataManager* manager) { installedManager = manager; }

Y3ModelData::Y3ModelData(const char* recordName)
    : ResourceRecord(recordName, resourceDescriptor(ResourceKind::Model)) {}

Y3ModelData::~Y3ModelData() {
    // A context still attached goes with its record.
    if (renderObject.context) releaseRenderObject(renderObject);
    // Runs while the object is still a Y3ModelData: from the base destructor, virtual calls would
    // no longer reach its overrides.
    dispose();
}

ModelContext* Y3ModelData::context() const { return static_cast<ModelContext*>(renderObject.context); }

std::int32_t Y3ModelData::readHeader(DataStream& stream) { return Y3Model::readFromStream(stream, model, name); }

std::int32_t Y3ModelData::readData(DataStream& stream) {
    // The header stage creates the model, so data read before it has nowhere to go and fails.
    if (!model) return -1;
    return model->read(stream, false, name);
}

bool Y3ModelData::allocateObject() { return model && model->allocate(name); }

void Y3ModelData::deallocateObject(bool) {
    if (model) model->deallocate(true);
}

void Y3ModelData::deleteObject() {
    if (!model) return;
    // A refused release keeps the model only while a context is attached; without one it is
    // destroyed all the same.
    if (!model->release()) {
        // Still in use by a context: the model and its meshes stay.
        if (model->gameContext) return;
    }
    model.reset();
}

void Y3ModelData::releaseDeviceObjects() {
    if (model) model->collectUnused();
}

Y3ModelData* ModelDataManager::acquire(const char* name) {
    if (!name || !name[0]) return nullptr;
    Y3ModelData* record = getOrCreate(name, true);
    // An allocated record returns at once, so the log line below appears only when this call did
    // the allocating.
    if (record->has(kResourceAllocated)) return record;
    if (!record->has(kResourceHeaderLoaded) && !loadHeader(record, nullptr)) return nullptr;
    if (!allocate(record)) return nullptr;
    engineLog().resourceInfo("Model [%s] loaded", record->name);
    return record;
}

Y3ModelData* ModelDataManager::requestHeader(const char* name) {
    if (!name || !name[0]) return nullptr;
    Y3ModelData* record = getOrCreate(name, true);
    if (!record->has(kResourceHeaderLoaded) && !loadHeader(record, nullptr)) return nullptr;
    return record;
}

bool ModelDataManager::headerHeld(const ResourceRecord& record) const {
    ObjectRepository* objects = gameCore.objects;
    if (!objects) return false;
    for (std::uint32_t slot = 0; slot < objects->count(); ++slot) {
        if (!objects->isLive(slot)) continue;
        // Links count from one: slot 0 is link 1.
        GameObject* object = objects->getObject(GameObjectLink{slot + 1});
        // The type test must come before the cast, which checks nothing itself.
        if (object && object->getType() == ObjectModel && static_cast<const Model*>(object)->resource == &record)
            return true;
    }
    return false;
}

Y3ModelData* ModelDataManager::recordForLoading(const char* name) {
    if (!name || !name[0]) return nullptr;
    if (Y3ModelData* record = requestHeader(name)) return record;
    return getOrCreate(name, false);
}

void ModelDataManager::cacheStep() {
    if (!Y3Mesh::settings().enableMeshCaching) return;
    releaseDeviceData();
}
