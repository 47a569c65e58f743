/*
 * Queues and draws the models of a resource through one shared context, which push creates with
 * the first model and pop releases with the last. update gathers qualifying elements into batches
 * and inserts them into the render list; render later turns a run of those items back into element
 * draws. An item holds an index into instances, or a negative number for a static-instance group,
 * so instances must not change in between. The second pass and the rain map walk the instances
 * directly, without the list.
 */
#include "model/ModelContext.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/EngineGlobals.h"
#include "app/GameCore.h"
#include "effects/RenderObject.h"
#include "foundation/Log.h"
#include "model/Model.h"
#include "model/ModelDataManager.h"
#include "render/DXTextureHandler.h"
#include "render/Material.h"
#include "render/RenderCore.h"
#include "render/VideoCore.h"
#include "render/VideoSetup.h"
#include "render/shaders/ShaderCore.h"
#include "render/shaders/ShaderProgramTable.h"
#include "render/shaders/ShaderVariables.h"
#include "render/states/DXStateCache.h"
#include "scene/Scene.h"
#include "script/VariablesCore.h"

namespace {

// One entry of a batch: where and under which key it goes, which instance
// (or -(group + 1)) and its depth.
struct BatchEntry {
    std::int32_t queue;
    std::int32_t key;
    std::int32_t instance;
    // A squared measure from depthFrom, not a plain distance.
    float depth;
};
// Entries are copied byte by byte into foreign storage, so a new field would change how many slots
// each one takes.
static_assert(sizeof(BatchEntry) == 16);

// The batch scratch array that every model context shares: the globals'
// growable array of the model contexts, used as raw storage (an entry takes
// 16 bytes of its slots). Used only inside update, on the main thread.
class Batch {
public:
    // The starting value also caps the minimum: depths of 12000 and 15000 give 10000. A new Batch
    // starts at count 0 and writes over the previous one's entries, so two must not be filled at
    // the same time.
    Batch() : count_(0), minimum_(10000.0f) {}
    void add(const BatchEntry& entry) {
        // Rounds up to whole pointer slots: 16 bytes take 2 slots with 8-byte pointers and 4 slots
        // with 4-byte ones.
        constexpr std::uint32_t slotsPerEntry = (sizeof(BatchEntry) + sizeof(void*) - 1) / sizeof(void*);
        // A failed reserve leaves count and minimum as they were, so the entries already stored
        // stay readable.
        if (!globalModelContexts.reserve((count_ + 1) * slotsPerEntry)) return;  // dropped
        std::memcpy(reinterpret_cast<char*>(globalModelContexts.data()) + count_ * sizeof(BatchEntry), &entry,
                    sizeof entry);
        ++count_;
        minimum_ = std::min(minimum_, entry.depth);
    }
    // Copies the entry out, as the storage is an array of pointers and holds no BatchEntry
    // objects; i must be below count().
    BatchEntry at(std::uint32_t i) const {
        BatchEntry entry;
        std::memcpy(&entry, reinterpret_cast<const char*>(globalModelContexts.data()) + i * sizeof(BatchEntry),
                    sizeof entry);
        return entry;
    }
    std::uint32_t count() const { return count_; }
    float minimum() const { return minimum_; }

private:
    std::uint32_t count_;
    float minimum_;
};

RenderList* currentList() { return gameCore.render ? &gameCore.render->renderList : nullptr; }

// The kind is tested before the cast, so other kinds of model give null just like a record that
// has no model yet.
Y3ModelDefault* meshModelOf(const Y3ModelData* record) {
    if (!record || !record->model || record->model->kind() != kModelKindDefault) return nullptr;
    return static_cast<Y3ModelDefault*>(record->model.get());
}

// Squared distance to the centre less the squared radius: a centre 5 away with radius 3 gives 25 -
// 9 = 16. An eye inside the sphere would give a negative value and gets 0. It is not the squared
// distance to the surface, which would be 4 here.
float depthFrom(const float* eye, const ModelDrawInstance& instance) {
    float d2 = 0.0f;
    for (int k = 0; k < 3; ++k) d2 += (eye[k] - instance.centre[k]) * (eye[k] - instance.centre[k]);
    const float depth = d2 - instance.radiusSquared;
    return depth < 0.0f ? 0.0f : depth;
}

// The model part of the qualifying test: shown and enabled; its element e
// drawn in the frame (Model::drawsElement), pushed and at LOD L, drawn by a
// group at that LOD (a static instance) or not, as asked.
ModelElement* qualifyingElement(Model* model, std::int32_t e, std::int32_t lod, bool statics) {
    if (!model || !model->isShown()) return nullptr;
    // e counts the resource's elements, and an instance may hold fewer.
    if (e < 0 || e >= std::int32_t(model->elements.size())) return nullptr;
    ModelElement& element = model->elements[std::size_t(e)];
    if (!(element.flags & kElementPushed) || !model->drawsElement(element)) return nullptr;
    if (element.lodIndex != lod) return nullptr;
    // An element drawn by a group answers only to statics true and others only to false, which
    // keeps an element from being queued both ways.
    if (element.instancedAt(lod) != statics) return nullptr;
    return &element;
}

// The model of a group member when it is in the resource's context.
Model* memberInContext(const MeshInstanceMember* member, const Y3ModelData* resource) {
    // Group members are kept by the resource's mesh, so a member's model may be absent, use
    // another resource or not be pushed here.
    Model* owner = member ? member->model : nullptr;
    return owner && owner->resource == resource && (owner->stateWords[0] & kModelInContext) ? owner : nullptr;
}

// The members of group whose element e qualifies at the level and passes
// the pass's own test (drawn): the members that would be drawn alone there,
// marked in shown (in member order). The first of them, through which the
// group is drawn, is the answer; null when none is.
template <class Drawn>
ModelElement* groupMembers(const MeshInstance& group, const Y3ModelData* resource, std::int32_t e, std::int32_t lod,
                           Drawn drawn, std::vector<std::uint8_t>& shown) {
    ModelElement* first = nullptr;
    // One mark for each member, including those that fail, because showOnly takes the marks by
    // member position.
    shown.assign(group.members().size(), 0);
    for (std::size_t k = 0; k < group.members().size(); ++k) {
        ModelElement* element = qualifyingElement(memberInContext(group.members()[k], resource), e, lod, true);
        if (!element || !drawn(*element)) continue;
        shown[k] = 1;
        if (!first) first = element;
    }
    return first;
}

// Draws through element, in world space, with group's merged vertices in
// place of the element's own mesh; the element's matrix comes back after.
template <class Draw>
bool drawAsGroup(ModelElement& element, MeshInstance& group, Draw draw) {
    // The merged vertices are already in world space, so the element's matrix is replaced by
    // identity for the draw. Both the matrix and drawGroup must be put back, or the element's next
    // draw on its own would use the group's.
    ModelElementLod* level = element.lod();
    if (!level) return false;
    const D3DMATRIX own = element.world;
    element.world = identityMatrix();
    level->drawGroup = &group;
    const bool drawn = draw();
    level->drawGroup = nullptr;
    element.world = own;
    return drawn;
}

// The mesh entry of a qualifying element: its draw instance m allowed,
// visible (or its model drawn whatever the view) and with something to
// draw, a key that is not negative.
bool meshEntry(const ModelElement& element, std::int32_t lod, std::int32_t m, const float* eye, BatchEntry& out) {
    // Elements beyond the far range are left to queueWholeElements, so they are not queued twice.
    if (element.flags & kElementBeyondFar) return false;
    if (lod < 0 || lod >= std::int32_t(element.lods.size())) return false;
    const std::vector<ModelDrawInstance>& draws = element.lods[std::size_t(lod)].drawInstances;
    if (m < 0 || m >= std::int32_t(draws.size())) return false;
    const ModelDrawInstance& draw = draws[std::size_t(m)];
    const bool seen =
        (draw.flags & ModelDrawInstance::kVisible) || (element.model && element.model->drawnWhateverTheView());
    if (!(draw.flags & ModelDrawInstance::kAllowed) || !seen || draw.drawFactor == 0.0f) return false;
    // The element's depth key shifts the draw's own key: 5 with a depth key of -8 gives -3, and
    // the draw is left out.
    const std::int32_t key = draw.sortKey + element.depthKey;
    if (key < 0) return false;
    // Any nonzero queue value becomes 1, since this indexes the render list's queues.
    out.queue = draw.queue ? 1 : 0;
    out.key = key;
    out.depth = depthFrom(eye, draw);
    return true;
}

// The rain map's height pass: one material of the current level drawn with
// the height programs, which write every point's height above bottom in
// the encoding the rain map tracer reads.
void drawElementHeights(ModelElement& element, std::int32_t material, float bottom) {
    // Draws the level that lod() gives now. A level with a mesh needs a valid material index,
    // while one without a mesh ignores it and the caller passes -1.
    ModelElementLod* level = element.lod();
    if (!level || !gameCore.render) return;
    if (level->mesh && (material < 0 || material >= std::int32_t(level->materials.size()))) return;
    if (level->mesh) {
        level->subset = material;
        level->material = level->materials[std::size_t(material)].get();
    }
    ShaderCore& shaders = gameCore.render->shaders();
    shaders.selectVertexProgram(kRainHeightVertexProgram);
    shaders.selectPixelProgram(kRainHeightPixelProgram);
    ShaderProgram* vertex = shaders.currentVertexProgram();
    ShaderProgram* pixel = shaders.currentPixelProgram();
    // Both programs must have their bodies loaded before their variables are set and the mesh is
    // drawn; otherwise the element is left out of the map.
    if (!vertex || !pixel || !vertex->has(ShaderProgram::BodyLoaded) || !pixel->has(ShaderProgram::BodyLoaded)) return;
    if (VertexData* m = shaders.programVariable(vertex, "mWorldViewProjection")) {
        m->changed = 0;
        m->setMatrix(TransformWorldViewProj, element.world);
    }
    if (VertexData* m = shaders.programVariable(vertex, "mWorld")) {
        m->changed = 0;
        m->setMatrix(TransformAsIs, element.world);
    }
    // A program may lack any of these variables; those it lacks are skipped.
    if (VertexData* v = shaders.programVariable(vertex, "vTT0")) {
        v->changed = 0;
        v->setValues(bottom, 0.0f, 0.0f, 0.0f);
    }
    // Opaque, depth-tested and written: the highest surface stays.
    ShaderPassState& pass = shaders.pass;
    pass.alphaMode = 0;
    pass.blendMode = 0;
    pass.depthFunction = 4;
    pass.fogMode = 0;
    pass.alphaApplied = pass.blendApplied = pass.cullApplied = pass.depthApplied = 0;
    gameCore.render->stateCache().setRender(DXStateCache::RsFillMode, D3DFILL_SOLID);
    shaders.prepareDraw(true);
    Model::drawElementMesh(element, true);
}

bool shaderSupport() { return textureEnvironment().videoSetup().details > 0; }

}  // namespace

ModelContext* ModelContext::of(const Y3ModelData* record) { return record ? record->context() : nullptr; }

// Makes the record ready on demand: the header is loaded first, then the data is allocated unless
// headerOnly is set. A record marked unavailable is not tried again. True also means that
// meshModelOf gives a model, and for that reason the callers use its result without a null test.
bool ModelContext::resourceUsable(Y3ModelData* record, bool headerOnly) {
    if (!record) return false;
    ModelDataManager* manager = modelDataManager();
    const bool wanted = headerOnly ? record->has(kResourceHeaderLoaded) : record->has(kResourceAllocated);
    if (!wanted) {
        if (record->has(kResourceUnavailable) || !manager) return false;
        if (!record->has(kResourceHeaderLoaded) && !manager->loadHeader(record, nullptr)) return false;
        if (!headerOnly && !manager->allocate(record)) return false;
    }
    return record->has(kResourceHeaderLoaded) && meshModelOf(record) != nullptr;
}

// Registers the model with the resource, creates the context if there is none yet, and only then
// lists the model. Every refusal comes before kModelInContext is set, so a failed push leaves the
// model outside the context.
bool ModelContext::push(Y3ModelData* record, Model& model) {
    Log& log = engineLog();
    if (!record) return log.error("Can't push model [%s] (%s): resource not found", model.getName(), model.resourceName);
    if (renderListLocked())
        return log.error("Can't push model [%s] (%s): render context locked", model.getName(), record->name);
    if (model.stateWords[0] & kModelInContext)
        return log.error("Can't push %s [%s] twice", record->typeLabel, model.getName());
    // The resource's users: refused when unavailable or already there.
    if (!ResourceManagerBase::push(record, &model.resourceUser())) return false;
    if (!record->context()) {
        record->renderObject.name = record->name;
        if (!createRenderObject(record->renderObject, new ModelContext(&record->renderObject, record))) {
            // Takes back the registration made above; otherwise the resource would keep a user
            // whose push failed.
            ResourceManagerBase::pop(record, &model.resourceUser());
            return false;
        }
        if (record->model) record->model->gameContext = record->context();
        // The ranges are read when the context is made, so later pushes to a living context do not
        // read them again.
        loadLodRanges(record);
    }
    record->context()->instances.push_back(&model);
    model.stateWords[0] |= kModelInContext;
    return true;
}

// Undoes push: the resource's user goes first, then the flag and the place in instances. The
// context itself goes with the last model.
bool ModelContext::pop(Y3ModelData* record, Model& model) {
    Log& log = engineLog();
    if (!record) return log.error("Can't pop model [%s] (%s): resource not found", model.getName(), model.resourceName);
    if (renderListLocked())
        return log.error("Can't pop model [%s] (%s): render context locked", model.getName(), record->name);
    if (!(model.stateWords[0] & kModelInContext))
        return log.error("Can't pop %s [%s]: push first", record->typeLabel, model.getName());
    if (!ResourceManagerBase::pop(record, &model.resourceUser())) return false;
    model.stateWords[0] &= ~kModelInContext;
    if (ModelContext* context = record->context()) {
        std::vector<Model*>& list = context->instances;
        // The last model takes the freed place and so gets a new index. Items already queued hold
        // the old indexes, one reason to refuse a pop while the render list is locked.
        const auto at = std::find(list.begin(), list.end(), &model);
        if (at != list.end()) {
            *at = list.back();
            list.pop_back();
        }
        if (list.empty()) {
            // The model's pointer is cleared before the context is released, and only if it still
            // points to this one.
            if (record->model && record->model->gameContext == context) record->model->gameContext = nullptr;
            releaseRenderObject(record->renderObject);
        }
    }
    return true;
}

// Fills lodRanges from the global "levelofdetails" table. A value of -1 stands for a range that
// was not given, and the early returns leave them all so.
void ModelContext::loadLodRanges(Y3ModelData* record) {
    if (!record) return;
    record->hasRanges = false;
    for (float& range : record->lodRanges) range = -1.0f;
    // The columns must follow the order of the range indexes in Y3ModelData, as r indexes both the
    // names and lodRanges.
    static const char* const kNames[2][Y3ModelData::RangeCount] = {
        {"lod1", "lod2", "hide", "fill_light", "no_light", "texture_lod"},
        {"ffp_lod1", "ffp_lod2", "ffp_hide", "ffp_fill_light", "ffp_no_light", "ffp_texture_lod"}};
    // A fixed-pipeline device, or a setup with details at 0 or below, reads the "ffp_" names
    // instead.
    const bool fixed = (gameCore.video && gameCore.video->videoDevice.isFixedPipeline()) || !shaderSupport();
    const char* const* names = kNames[fixed ? 1 : 0];
    ScriptVariable* root = gameCore.variables ? gameCore.variables->globals().root() : nullptr;
    if (!root) {
        engineLog().error("\n\nCan't find script variable [%s.%s]", "globals", "levelofdetails");
        return;
    }
    if (!ScriptVariable::test(root, "levelofdetails")) return;
    ScriptVariable* table = ScriptVariable::resolvePath(root, "levelofdetails");
    char path[512];
    // The first range's name alone picks the table entry: the first child holding it is used for
    // the other ranges too. A resource without that name in any child gets no ranges.
    std::snprintf(path, sizeof path, "range.%s.%s", names[0], record->name);
    ScriptVariable* entry = nullptr;
    for (std::int32_t i = 0; table && i < table->childCount() && !entry; ++i)
        if (ScriptVariable* child = table->child(i); child && ScriptVariable::test(child, path)) entry = child;
    if (!entry) return;
    for (int r = 0; r < Y3ModelData::RangeCount; ++r) {
        std::snprintf(path, sizeof path, "range.%s.%s", names[r], record->name);
        if (ScriptVariable::test(entry, path)) {
            const ScriptVariable* value = ScriptVariable::resolvePath(entry, path);
            if (value && (value->type() == ScriptVariable::TypeNumber || value->type() == ScriptVariable::TypeString ||
                          value->type() == ScriptVariable::TypeBoolean)) {
                float range = value->toFloat();
                // Positive ranges are kept squared, so 30 becomes 900; zero and negative values
                // stay as given.
                if (range > 0.0f) range *= range;
                record->lodRanges[r] = range;
            }
        }
        const float range = record->lodRanges[r];
        // Ranges up to RangeHide count when above 0, and the texture range counts at 0 too. The
        // others are stored without setting hasRanges.
        if ((r <= Y3ModelData::RangeHide && range > 0.0f) || (r == Y3ModelData::RangeTextureLod && range >= 0.0f))
            record->hasRanges = true;
    }
}

// Queues mesh m of element e at one level, either its groups or its single instances. It takes two
// steps because every item carries the smallest depth of its batch, which is known only once the
// last entry is in.
void ModelContext::queueBatch(const float* eye, std::int32_t e, std::int32_t m, std::int32_t lod, bool statics) {
    RenderList* list = currentList();
    if (!list) return;
    Batch batch;
    if (statics) {
        // One entry a group, from the first member that qualifies.
        Y3ModelDefault* model = meshModelOf(resource);
        Y3Mesh& record = model->elements[std::size_t(e)]->lods[lod];
        for (std::int32_t g = 0; g < record.instanceCount(); ++g)
            for (const MeshInstanceMember* member : record.instance(g).members()) {
                const ModelElement* element = qualifyingElement(memberInContext(member, resource), e, lod, true);
                BatchEntry entry{};
                if (!element || !meshEntry(*element, lod, m, eye, entry)) continue;
                // Shifted by one so that group 0 becomes -1 and cannot be mistaken for instance 0.
                entry.instance = -(g + 1);
                batch.add(entry);
                // The group's key and depth are those of this member; without the break the group
                // would be queued once for each member.
                break;
            }
    } else {
        for (std::size_t i = 0; i < instances.size(); ++i) {
            const ModelElement* element = qualifyingElement(instances[i], e, lod, false);
            BatchEntry entry{};
            if (!element || !meshEntry(*element, lod, m, eye, entry)) continue;
            entry.instance = std::int32_t(i);
            batch.add(entry);
        }
    }
    for (std::uint32_t i = 0; i < batch.count(); ++i) {
        const BatchEntry entry = batch.at(i);
        list->queues[entry.queue].insert(
            entry.key, DrawItem{renderObject, entry.instance, e, m, lod, batch.minimum(), entry.depth});
    }
}

// Queues single instances beyond the far range, which meshEntry refuses, as one item for the whole
// element. The mesh index of -1 tells render so, and key 0 of queue 1 is used for them all.
void ModelContext::queueWholeElements(const float* eye, std::int32_t e, std::int32_t lod) {
    RenderList* list = currentList();
    if (!list) return;
    Batch batch;
    for (std::size_t i = 0; i < instances.size(); ++i) {
        const ModelElement* element = qualifyingElement(instances[i], e, lod, false);
        if (!element || !(element->flags & kElementBeyondFar)) continue;
        const std::vector<ModelDrawInstance>& draws = element->lods[std::size_t(lod)].drawInstances;
        // The first draw instance stands for the element's depth; an element without any gets 0.
        batch.add(BatchEntry{1, 0, std::int32_t(i), draws.empty() ? 0.0f : depthFrom(eye, draws.front())});
    }
    for (std::uint32_t i = 0; i < batch.count(); ++i) {
        const BatchEntry entry = batch.at(i);
        list->queues[1].insert(0, DrawItem{renderObject, entry.instance, e, -1, lod, batch.minimum(), entry.depth});
    }
}

// Queues one item for each model with kModelOutOfPvs set, provided that details and shadows are
// both on. The element index of -1 tells render to draw the received shadows instead of an
// element.
void ModelContext::queueShadowItems() {
    RenderList* list = currentList();
    const VideoSetup& mode = textureEnvironment().videoSetup();
    if (!list || mode.details <= 0 || mode.shadows == 0) return;
    for (std::size_t i = 0; i < instances.size(); ++i)
        if (instances[i] && (instances[i]->stateWords[0] & kModelOutOfPvs))
            list->queues[0].insert(kShadowKey, DrawItem{renderObject, std::int32_t(i), -1, -1, -1, 0.0f, 0.0f});
}

void ModelContext::update(const Matrix34& camera) {
    if (!resourceUsable(resource)) return;
    // Visibility stops the meshes alone: the shadow items below are queued even when the render
    // object is not visible.
    if (renderObject && renderObject->visible) {
        Y3ModelDefault* model = meshModelOf(resource);
        const float* eye = &camera.m[9];
        const std::int32_t elementCount = std::int32_t(model->elements.size());
        for (std::int32_t lod = 0; lod < 3; ++lod)
            for (std::int32_t e = 0; e < elementCount; ++e) {
                Y3Mesh& record = model->elements[std::size_t(e)]->lods[lod];
                // A level without subsets still gets one round with m at 0.
                const std::int32_t meshes = std::max(record.subsetCount(), 1);
                for (std::int32_t m = 0; m < meshes; ++m) {
                    // Groups and single instances go in as separate batches, so each batch has its
                    // own minimum depth.
                    if (record.instanceCount() > 0) queueBatch(eye, e, m, lod, true);
                    queueBatch(eye, e, m, lod, false);
                }
                queueWholeElements(eye, e, lod);
            }
    }
    queueShadowItems();
}

// Calls cull on every model even after one was seen, because leaving early would skip the
// remaining models' own culling.
bool ModelContext::cull() {
    bool seen = false;
    for (Model* model : instances)
        if (model && (model->cull() || model->drawnWhateverTheView())) seen = true;
    return seen;
}

// Draws the run of items that belong to this render object and returns the index of the first one
// that does not. step may be negative, so both ends of the list are tested.
std::int32_t ModelContext::render(const DrawItem* items, std::int32_t count, std::int32_t index, std::int32_t step) {
    // The run is still stepped over, so that the caller gets past items that cannot be drawn.
    if (!resourceUsable(resource)) {
        while (index >= 0 && index < count && items[index].renderObject == renderObject) index += step;
        return index;
    }
    while (index >= 0 && index < count) {
        const DrawItem& item = items[index];
        if (item.renderObject != renderObject) return index;
        // Advanced before the item is looked at, so that each continue below moves on instead of
        // repeating the item.
        index += step;
        if (item.instance < 0) {
            // A static-instance group: drawn once, through its first member
            // that qualifies.
            Y3ModelDefault* model = meshModelOf(resource);
            if (item.element < 0 || item.element >= std::int32_t(model->elements.size()) || item.lod < 0 ||
                item.lod > 2)
                continue;
            Y3Mesh& record = model->elements[std::size_t(item.element)]->lods[item.lod];
            // Undoes the shift made when queueing: -1 is group 0 and -3 is group 2.
            const std::int32_t group = -(item.instance + 1);
            if (group >= record.instanceCount() || record.instance(group).members().empty()) continue;
            MeshInstance& members = record.instance(group);
            // meshEntry serves only as a test here and its depth is thrown away, so any eye will
            // do.
            const float eye[3] = {};
            const auto drawn = [&](const ModelElement& element) {
                BatchEntry entry{};
                return meshEntry(element, item.lod, item.mesh, eye, entry);
            };
            std::vector<std::uint8_t> shown;
            if (ModelElement* element = groupMembers(members, resource, item.element, item.lod, drawn, shown)) {
                // The group draws just the marked members, and showAll lifts the limit again for
                // whoever draws the group next.
                members.showOnly(std::move(shown));
                element->render(0.0f, item.lod, item.mesh, group);
                members.showAll();
            }
            continue;
        }
        if (item.instance >= std::int32_t(instances.size()) || !instances[std::size_t(item.instance)]) continue;
        Model& model = *instances[std::size_t(item.instance)];
        // Must come before elements is indexed, as -1 would pass the upper bound test and then be
        // cast to a huge index.
        if (item.element == -1) {
            // The shadow item: the shadows the model receives.
            if (Scene* scene = model.scene()) model.drawShadowReceiver(scene->shadows);
            continue;
        }
        if (item.element >= std::int32_t(model.elements.size())) continue;
        ModelElement& element = model.elements[std::size_t(item.element)];
        // A whole-element item has no mesh or level to pass on, so element.render is called with
        // the distance alone.
        if (item.mesh == -1 && item.lod >= 0) element.render(item.depth);
        else element.render(item.depth, item.lod, item.mesh, -1);
    }
    return index;
}

namespace {

// The second-pass draw of every material of the element's current level.
bool drawContextPass(ModelElement& element) {
    // A level without a mesh or materials gets a single draw; otherwise subset and material are
    // set for each material in turn. They stay on the last one afterwards.
    ModelElementLod* level = element.lod();
    if (!level) return false;
    if (!level->mesh || level->materials.empty()) return Model::drawElementShaderContextPass(element);
    bool drawn = false;
    for (std::size_t i = 0; i < level->materials.size(); ++i) {
        level->subset = std::int32_t(i);
        level->material = level->materials[i].get();
        // The draw stands before the ||, so later materials are drawn even after one has
        // succeeded.
        drawn = Model::drawElementShaderContextPass(element) || drawn;
    }
    return drawn;
}

}  // namespace

// Walks levels, elements and instances itself, as this pass has no queued items. Groups come first
// and single instances after, with the same flag tests for both.
bool ModelContext::renderSecondPass() {
    if (!resourceUsable(resource)) return false;
    Y3ModelDefault* model = meshModelOf(resource);
    const std::int32_t elementCount = std::int32_t(model->elements.size());
    for (std::int32_t lod = 0; lod < 3; ++lod)
        for (std::int32_t e = 0; e < elementCount; ++e) {
            // The static-instance groups of the level, each once, through
            // the first member that qualifies; their members are not drawn
            // alone.
            Y3Mesh& record = model->elements[std::size_t(e)]->lods[lod];
            const auto drawn = [](const ModelElement& element) {
                const std::uint32_t low = element.model->stateWords[0];
                // kModelShadowReceivers outweighs the other two bits: a model with it passes even
                // when one of them is set.
                if (!(low & kModelShadowReceivers) && (low & (kModelOutOfPvs | kModelGridDebug))) return false;
                return !(element.flags & kElementReflects);
            };
            for (std::int32_t g = 0; g < record.instanceCount(); ++g) {
                MeshInstance& group = record.instance(g);
                std::vector<std::uint8_t> shown;
                ModelElement* element = groupMembers(group, resource, e, lod, drawn, shown);
                if (!element) continue;
                // The marks are set before the merged draw and lifted after it, as in render.
                group.showOnly(std::move(shown));
                drawAsGroup(*element, group, [&] { return drawContextPass(*element); });
                group.showAll();
            }
            for (Model* instance : instances) {
                if (!instance) continue;
                const std::uint32_t low = instance->stateWords[0];
                if (!instance->isShown()) continue;
                if (!(low & kModelShadowReceivers) && (low & (kModelOutOfPvs | kModelGridDebug))) continue;
                if (e >= std::int32_t(instance->elements.size())) continue;
                ModelElement& element = instance->elements[std::size_t(e)];
                // The same tests as qualifyingElement with statics false, plus the reflecting
                // elements left out. Elements drawn by a group are skipped, since the loop above
                // has handled them.
                if (!(element.flags & kElementPushed) || !instance->drawsElement(element) ||
                    (element.flags & kElementReflects) || element.lodIndex != lod || element.instancedAt(lod))
                    continue;
                drawContextPass(element);
            }
        }
    return true;
}

// Draws the heights of every enabled element at its current level, with no test of visibility,
// push state or grouping. Members of a static group are therefore drawn one by one here. The
// header alone is asked for, not the allocated data.
bool ModelContext::renderRainMap(float bottom, float, float) {
    if (!resourceUsable(resource, true)) return false;
    for (Model* instance : instances) {
        if (!instance) continue;
        for (ModelElement& element : instance->elements) {
            if (!(element.flags & kElementEnabled)) continue;
            ModelElementLod* level = element.lod();
            if (!level) continue;
            const std::int32_t meshes = level->mesh ? std::int32_t(level->materials.size()) : 1;
            for (std::int32_t m = 0; m < meshes; ++m) drawElementHeights(element, level->mesh ? m : -1, bottom);
        }
    }
    return true;
}

// True when no model is left; otherwise it logs the names of those still pushed and returns false.
bool ModelContext::reportReferences() {
    if (instances.empty()) return true;
    Log& log = engineLog();
    log.error("Not all model references release for model [%s]", resource ? resource->name : "");
    for (std::size_t i = 0; i < instances.size(); ++i)
        log.message("%2i) %s", std::int32_t(i), instances[i] ? instances[i]->getName() : "");
    return false;
}

// Draws one material of the element at its current level, alone when group is negative or through
// the merged vertices of that group. False means that nothing was drawn or that the draw itself
// gave false.
bool ModelElement::render(float distance, std::int32_t lodIndexWanted, std::int32_t materialIndex, std::int32_t group) {
    if (model && !(flags & kElementPushed)) {
        engineLog().error("Can't render model [%s] element [%s]. Allocate data first", model->getName(), getName());
        flags &= ~0x7u;
        return false;
    }
    // An item queued for one level is dropped if the element has changed level since, as its mesh
    // index belongs to the old one.
    if (lodIndexWanted != lodIndex) return false;
    ModelElementLod* level = lod();
    if (!level) return false;
    if (level->mesh) {
        if (materialIndex < 0 || materialIndex >= std::int32_t(level->materials.size())) return false;
        // Subset and material are left in the level for the draw that follows, so they are set
        // before anything below uses them.
        level->subset = materialIndex;
        level->material = level->materials[std::size_t(materialIndex)].get();
    }
    if (Material* current = material()) sortLightPasses(distance, *current);
    if (group < 0) return Model::drawElement(*this);
    // The level's static-instance group in place of this element alone.
    if (!level->mesh || group >= level->mesh->instanceCount()) return false;
    return drawAsGroup(*this, level->mesh->instance(group), [this] { return Model::drawElement(*this); });
}
