/*
 * Implements a placed light, from its creation and placement in a scene through saving to the
 * colours, positions and constants the renderer asks for. The Y3LightData record is shared: lights
 * count themselves in its holders and enter its instance list with push. Changes of pose, scale or
 * visibility only mark the volume of a shown light as out of date, and settleInfluence later
 * rebuilds volume, light space and light set in one go. Drawing reads these results, so it needs a
 * light that was pushed and settled, or loaded with them from a save. Three-pass lights are drawn
 * from up to three places around the main character, each with its own strength.
 */
#include "effects/Light.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "app/GameCore.h"
#include "effects/EffectsSettings.h"
#include "effects/LightDataManager.h"
#include "effects/LightSetLibrary.h"
#include "effects/Y3Light.h"
#include "foundation/DataStream.h"
#include "foundation/Math.h"
#include "foundation/Matrix.h"
#include "model/Model.h"
#include "model/ObjectContext.h"
#include "render/RenderCore.h"
#include "render/shaders/ShaderCore.h"
#include "render/states/DXStateCache.h"
#include "resources/LoadingProgress.h"
#include "scene/ObjectRepository.h"
#include "scene/Scene.h"
#include "scene/SceneContext.h"

namespace {

// Gives null without a renderer, so callers test each result before they set a constant.
VertexData* variable(ShaderProgram* program, const char* name) {
    return gameCore.render ? gameCore.render->shaders().programVariable(program, name) : nullptr;
}

// Zero stays zero, so a light without reach gives no infinity to a shader or a save: 4 gives 0.25,
// 0 gives 0.
float inverseOf(float value) { return value != 0.0f ? 1.0f / value : 0.0f; }

// The link is looked up at each call and the object's type is tested before the cast, since a link
// can lead to an object that is no scene.
Scene* sceneOf(std::uint32_t link) {
    GameObject* object = gameCore.objects && (link & kGameObjectHandleMask)
                             ? gameCore.objects->getObject(GameObjectLink{link})
                             : nullptr;
    return object && object->getType() == ObjectScene ? static_cast<Scene*>(object) : nullptr;
}

LightSet* requestSet(const char* name) {
    return gameCore.lightSets ? gameCore.lightSets->request(name, false) : nullptr;
}

// Rotation by 120 degrees about the vertical axis.
void rotateThird(float (&v)[3]) {
    // The angle is in radians, two thirds of pi. Both new values are worked out before either is
    // stored, because each needs the old x and z: (1, 0, 0) becomes about (-0.5, 0, -0.87), and y
    // is left alone.
    const float c = std::cos(2.094395f);
    const float s = std::sin(2.094395f);
    const float x = v[0] * c + v[2] * s;
    const float z = -v[0] * s + v[2] * c;
    v[0] = x;
    v[2] = z;
}

}  // namespace

// ---- save record --------------------------------------------------------

std::int32_t LightRecord::write(DataStream& stream) const {
    // The order of the fields is the layout of the save record. LightRecord::read takes them in
    // the same order, so a field added or moved here must be added or moved there too.
    std::int32_t total = 0;
    if (!addField(total, writeU32(stream, flags)) ||
        !addField(total, writeString16(stream, lightName, sizeof(lightName))))
        return total;
    for (float value : scale)
        if (!addField(total, writeF32(stream, value))) return total;
    if (!addField(total, stream.write(pose.m, sizeof(pose.m))) ||
        !addField(total, stream.write(lightSpace.m, sizeof(lightSpace.m))) ||
        !addField(total, writeF32(stream, diffuseFactor)) || !addField(total, writeF32(stream, specularFactor)) ||
        !addField(total, writeF32(stream, inverseRadius)) || !addField(total, writeIntersection(volume.get(), stream)))
        return total;
    // The last field needs no early return, since total is handed back either way.
    addField(total, writeString8(stream, lightSetName));
    return total;
}

std::int32_t LightRecord::read(DataStream& stream) {
    std::int32_t total = 0;
    if (!addField(total, readU32(stream, flags))) return total;
    if (!addField(total, readName16(stream, lightName))) return total;
    for (float& value : scale)
        if (!addField(total, readF32(stream, value))) return total;
    if (!addField(total, readExact(stream, pose.m, sizeof(pose.m))) ||
        !addField(total, readExact(stream, lightSpace.m, sizeof(lightSpace.m))) ||
        !addField(total, readF32(stream, diffuseFactor)) || !addField(total, readF32(stream, specularFactor)) ||
        !addField(total, readF32(stream, inverseRadius)) || !addField(total, readIntersection(stream, volume)))
        return total;
    if (!addField(total, readString8(stream, lightSetName, sizeof(lightSetName)))) return total;
    // A light's place, size and factors are checked as a model's are: a
    // value that is no number or beyond the limit of every saved place
    // would light nothing, and every later save would write it again.
    const float factors[3] = {diffuseFactor, specularFactor, inverseRadius};
    if (!withinPlaceLimit(scale, 3) || !withinPlaceLimit(pose.m, 12) || !withinPlaceLimit(lightSpace.m, 12) ||
        !withinPlaceLimit(factors, 3)) {
        engineLog().error("Can't load light [%s]: its pose, scale or light factors are not finite numbers within a "
                          "billion",
                          lightName);
        // The whole record has been consumed by now, but the negative result replaces the byte
        // count so that Light::read drops the record.
        return -1;
    }
    // A point light's push takes its light space as the inverse of its pose
    // (updateInfluence): axes whose inverse lies beyond the limit (one of
    // them nearly none) give a light the next save could not hold.
    if (flags & kLightPointKind) {
        // The inverse is computed only for the test and then dropped. Direct lights skip it,
        // because their light space is built from radius and distance and not from the pose.
        Matrix34 inverse;
        matrix34Inverse(pose, inverse);
        if (!withinPlaceLimit(inverse.m, 12)) {
            engineLog().error("Can't load light [%s]: the inverse of its pose is not a finite number within a billion",
                              lightName);
            return -1;
        }
    }
    // A loaded light is in no instance list.
    flags &= ~kLightOnStack;
    return total;
}

// ---- Light ---------------------------------------------------------------

Light* Light::create(Y3LightData* record, std::uint32_t sceneLink, const char* name, bool forLoading) {
    // A record marked as failed gives no new lights. Otherwise the caller gets a newly allocated
    // object, and one made for loading starts with an empty name because Light::read fills it in.
    if (!record || (record->flags & kLightDataFailed)) return nullptr;
    return new Light(forLoading ? "" : name, record, sceneLink);
}

Light::Light(const char* ownName, Y3LightData* lightData, std::uint32_t scene)
    : GameObject(lightData ? lightData->name : ""), data(lightData), sceneLink(scene) {
    // Counts this light as a user of the shared record; the destructor takes the count back.
    if (data) ++data->holders;
    copyName128(lightName, ownName ? ownName : "");
    // Start visibility and pose come from the resource only if it is loaded at this moment.
    // Otherwise the light starts visible with its initial pose, and a later load of the resource
    // does not come back to this choice.
    if (const Y3Light* light = resource()) {
        if (!(light->flags & kY3LightStartsHidden)) flags |= kLightVisible;
        setPose(light->lightPose());
    } else {
        flags |= kLightVisible;
    }
}

Light::~Light() {
    Log& log = engineLog();
    if (flags & kLightEnabled) log.error("Deallocate light [%s] before destructor call", lightName);
    if (flags & kLightOnStack) {
        log.error("Pop light [%s] before destructor call", lightName);
        // The instance list holds a plain pointer to this light, which would dangle if it were not
        // taken out here. pop still works on the record, so the hold on it is given up last.
        pop(0);
    }
    if (data) --data->holders;
}

const Y3Light* Light::resource() const { return data && data->loaded() ? data->light.get() : nullptr; }

void Light::flagVolumeIfShown() {
    // Both bits are needed, hence the comparison with the full mask. A light that is hidden or not
    // pushed goes unmarked; setVisible and push call this again, so changes made in the meantime
    // are caught up then.
    if ((flags & (kLightEnabledBit | kLightVisible)) == (kLightEnabledBit | kLightVisible)) flags |= kLightVolumeDirty;
}

bool renameSceneObject(Scene* scene, GameObject& object, char (&field)[128], const char* wanted,
                       GameObject* (*taken)(const Scene&, const char*), const char* takenMessage) {
    char cut[128] = {};
    // The name is cut to the field's size first, so that both the comparison and the search for a
    // namesake see it exactly as it would be stored. A null name counts as empty.
    copyName128(cut, wanted ? wanted : "");
    if (std::strcmp(cut, field) == 0) return true;
    // An object outside any scene has no namesakes to collide with and is renamed without this
    // test.
    if (scene && taken(*scene, cut)) return engineLog().error(takenMessage, cut);
    const std::string oldName = field;
    // The scene's value and the old name must both be taken before the field is overwritten,
    // because namesAfterRename needs the state from before the change.
    const std::uint64_t before = scene ? scene->namesBeforeRename() : 0;
    copyName128(field, cut);
    GameObject::nameChanged();
    if (scene) scene->namesAfterRename(object, oldName, before);
    return true;
}

// Does more than check: a free name is also stored in the light. False means the name is taken and
// the old one stays.
bool Light::checkUniqueName(const char* newName) {
    return renameSceneObject(
        sceneOf(sceneLink), *this, lightName, newName,
        [](const Scene& scene, const char* name) { return scene.lookupLight(name); },
        "Light with name [%s] already exist in this scene");
}

void Light::setPose(const Matrix34& matrix) {
    // The three axes are brought to length 1 and the origin is kept, so an axis (0, 2, 0) becomes
    // (0, 1, 0). The size is lost here, which is why setup reads it from the matrix beforehand.
    Matrix34 normalised = matrix;
    for (int axis = 0; axis < 3; ++axis) vector3Normalize(normalised.m + 3 * axis);
    // Held by such a pose the light's save could not be read back: the rule
    // a load of a placed object uses, on the pose as given.
    const char* fault = poseFault(matrix);
    // The normalised copy is tested as well, since it is what the light would hold and save.
    if (!fault && !withinPlaceLimit(normalised.m, 12)) fault = "an entry beyond a billion or no number";
    if (fault) {
        // settleInfluence can pass on the same bad pose of a parent at every update; the flag
        // keeps that from filling the log.
        if (!refusedPoseSaid)
            engineLog().error("Light [%s]: a pose with %s is not taken, it stays where it was", lightName, fault);
        refusedPoseSaid = true;
        return;
    }
    pose = normalised;
    flagVolumeIfShown();
}

void Light::setup(const Matrix34& matrix) {
    // The length of each axis is the scale along it: an axis (0, 3, 0) gives 3.
    for (int axis = 0; axis < 3; ++axis) scale[axis] = vector3Length(matrix.m + 3 * axis);
    // Marked here as well as in setPose, because the scale has changed even if the pose is then
    // refused.
    flagVolumeIfShown();
    setPose(matrix);
    const Y3Light* light = resource();
    if (!light) return;
    const std::int32_t mode = gameCore.scene_getSkyLightMode();
    const char* setName = light->lightSets[mode >= 0 && mode < 4 ? mode : 1];
    // An empty name or a failed request leaves the current set in place, unlike bindLightSet,
    // which clears it first.
    if (setName[0])
        if (LightSet* set = requestSet(setName)) lightSet = set;
}

void Light::setVisible(bool show) {
    if (show) flags |= kLightVisible;
    else flags &= ~kLightVisible;
    // Has an effect only when showing: the volume may be behind a pose set while the light was
    // hidden.
    flagVolumeIfShown();
}

void Light::bindLightSet() {
    lightSet = nullptr;
    const Y3Light* light = resource();
    const char* setName = "";
    GameObject* parent = link.parent().index() && gameCore.objects ? gameCore.objects->getObject(link.parent()) : nullptr;
    // A light attached to a model uses the model's set, and an empty name there means no set at
    // all. With another kind of parent, or none, the resource's set for the current sky light mode
    // is taken, entry 1 standing in for modes outside 0 to 3.
    if (parent && parent->getType() == ObjectModel) {
        if (auto* model = dynamic_cast<Model*>(parent)) setName = model->lightSetName;
    } else if (light) {
        Scene* scene = sceneOf(sceneLink);
        const std::int32_t mode = scene ? scene->skyLightMode() : gameCore.scene_getSkyLightMode();
        setName = light->lightSets[mode >= 0 && mode < 4 ? mode : 1];
    }
    // Having no set is not an error: colourScale then multiplies by 1.
    if (!setName[0]) return;
    lightSet = requestSet(setName);
    if (!lightSet) engineLog().error("Invalid lightset [%s] in light [%s]", setName, lightName);
}

void Light::updateInfluence() {
    const Y3Light* light = resource();
    flags &= ~kLightVolumeDirty;
    bindLightSet();
    if (!light) return;
    // These bits follow from the resource alone and are worked out once. The marker is saved with
    // the other flags, so a light loaded with it keeps its saved bits.
    if (!(flags & kLightDerived)) {
        flags |= kLightDerived;
        if (light->mode == 1) flags |= kLightThreePasses;
        if (light->flags & kY3LightAttenuated) flags |= kLightModeOn;
        if (light->projectedTexture(1).enabled && light->projectedTexture(1).baseName()[0] && light->type() == 1)
            flags |= kLightModeSecond;
        if (light->projectedTexture(0).enabled && light->projectedTexture(0).baseName()[0]) flags |= kLightMask;
        flags |= light->type() == 0 ? kLightPointKind : kLightDirectKind;
        if (light->flags & kY3LightShadowCaster) flags |= kLightShadowCaster;
        if (light->flags & kY3LightFill) flags |= kLightFillKind;
        // Material 0 lights exteriors, 1 interiors and 2 both; shinesOn reads these bits, so until
        // they are derived the light shines on neither kind.
        if (light->material == 0 || light->material == 2) flags |= kLightsExterior;
        if (light->material == 1 || light->material == 2) flags |= kLightsInterior;
        if (Model::packFactor(light->colour, 0.0f, false) == 0) flags |= kLightBlack;
        else flags |= kLightPassMark;
    }
    const float largest = std::max({scale[0], scale[1], scale[2]});
    if (light->type() == 0) {
        if (!volume || volume->kind() != IntersectionKindSphere) volume = std::make_unique<IntersectionSphere>();
        // A sphere can't be stretched, so the largest scale counts: radius 5 with scale (1, 2, 1)
        // gives a reach of 10 and an inverse of 0.1.
        const float reach = light->getRadius() * largest;
        Matrix34 centre = matrix34Identity();
        std::memcpy(centre.m + 9, pose.m + 9, 3 * sizeof(float));
        volume->setFromSize(centre, reach);
        inverseRadius = inverseOf(reach);
        matrix34Inverse(pose, lightSpace);
    } else {
        if (!volume || volume->kind() != IntersectionKindBox) volume = std::make_unique<IntersectionOBBox>();
        const float r = light->getRadius();
        const float d = light->getDistance();
        Matrix34 placement = pose;
        // The box begins at the light and extends along its third axis, so its centre lies half
        // the depth ahead. With distance 10 and scale 2 on that axis, the centre is 10 units on
        // and the box covers 0 to 20.
        for (int axis = 0; axis < 3; ++axis) placement.m[9 + axis] += pose.m[6 + axis] * scale[2] * d * 0.5f;
        const float halfExtents[3] = {scale[0] * r, scale[1] * r, scale[2] * d * 0.5f};
        volume->setFromExtents(placement, halfExtents);
        inverseRadius = inverseOf(d);
        lightSpace = directLightProjection(r, d);
    }
}

void Light::settleInfluence() {
    if (link.parent().index()) {
        Matrix34 world;
        // An attached light takes its place from its parent at every call; if the link can't be
        // evaluated, the last pose stays.
        if (link.evaluate(world)) setPose(world);
    }
    // Comes after the pose, so that the volume is built from the new place in the same call.
    // Without a loaded resource the mark stays set for a later call.
    if ((flags & kLightVolumeDirty) && resource()) updateInfluence();
}

bool Light::updatePhase0(const CurrentTime&, std::int32_t) {
    settleInfluence();
    return false;
}

bool Light::validate() {
    if (!lightName[0]) return engineLog().error("Fail to validate light: Light must have a name");
    return true;
}

bool Light::push() {
    Log& log = engineLog();
    if (flags & kLightOnStack) return log.error("Can't push light [%s] twice", lightName);
    bool result = true;
    if (!data) return log.error("Can't push light [%s]: Load light data first", lightName);
    if (!data->loaded()) {
        // Only the result turns false here. The code runs on to the allocation test below, which
        // reports what the resource lacks.
        result = log.error("Can't push: Light resource NOT loaded at this time");
    } else if (std::find(data->instances.begin(), data->instances.end(), this) != data->instances.end()) {
        result = log.error("Can't push %s [%s] instance to repository", "Y3Light", lightName);
    } else {
        data->instances.push_back(this);
        flags |= kLightOnStack;
    }
    if (!data->allocated()) {
        if (!data->loaded()) {
            log.resourceError("First load async %s [%s] before loading requirements test", "Y3Light", data->name);
            data->logError("Load first");
        } else {
            // The guard is held for the whole allocation and released at the end of this block.
            LoadingLockGuard lock;
            data->allocate();
        }
    }
    if (!data->allocated()) return log.error("Can't push light [%s]: Load light data first", lightName);
    flags |= kLightEnabled;
    // Must follow the enabling above, since the mark is set only on a light that is enabled and
    // visible.
    flagVolumeIfShown();
    return result;
}

bool Light::pop(std::uint32_t) {
    if (!(flags & kLightOnStack)) return engineLog().error("Can't pop light [%s]: push first", lightName);
    bool found = false;
    if (data) {
        auto& list = data->instances;
        const auto at = std::find(list.begin(), list.end(), this);
        // The last entry fills the gap, which spares moving the rest but changes the order of the
        // list: nothing may rely on that order.
        if (at != list.end()) {
            *at = list.back();
            list.pop_back();
            found = true;
        } else {
            engineLog().error("Can't pop %s [%s] instance from repository", "Y3Light", lightName);
        }
    }
    // Cleared even if the list did not hold the light, so it can be pushed again; the result tells
    // whether it was found.
    flags &= ~(kLightOnStack | kLightEnabled);
    return found;
}

std::int32_t Light::write(DataStream& stream) {
    LightRecord record;
    record.flags = flags;
    std::memcpy(record.lightName, lightName, sizeof(lightName));
    std::memcpy(record.scale, scale, sizeof(scale));
    record.pose = pose;
    record.lightSpace = lightSpace;
    record.diffuseFactor = diffuseFactor;
    record.specularFactor = specularFactor;
    record.inverseRadius = inverseRadius;
    if (volume) {
        // The record owns its volume, so the light's is copied by writing it to memory and reading
        // it back into a new one of the same kind. The stream must be rewound in between, or the
        // read would start at its end.
        record.volume = Intersection::create(volume->kind());
        MemoryStream copy;
        if (record.volume && volume->write(copy) >= 0) {
            copy.setPosition(0);
            record.volume->read(copy);
        }
    }
    // The set is saved by name, because the pointer means nothing in another run; read requests it
    // again.
    if (lightSet) copyName128(record.lightSetName, lightSet->name);
    return record.write(stream);
}

std::int32_t Light::read(DataStream& stream) {
    // Reading goes into a separate record first, so a damaged one leaves this light as it was.
    LightRecord record;
    const std::int32_t result = record.read(stream);
    if (result < 0) {
        engineLog().error("Can't load light [%s]: its saved record is damaged", name);
        return result;
    }
    // The instance list and the resource data are the light's own to take
    // again at its next push.
    const std::uint32_t keep = flags & (kLightOnStack | kLightEnabled);
    flags = (record.flags & ~(kLightOnStack | kLightEnabled)) | keep;
    std::memcpy(lightName, record.lightName, sizeof(lightName));
    std::memcpy(scale, record.scale, sizeof(scale));
    pose = record.pose;
    lightSpace = record.lightSpace;
    diffuseFactor = record.diffuseFactor;
    specularFactor = record.specularFactor;
    inverseRadius = record.inverseRadius;
    volume = std::move(record.volume);
    // A set that can't be found leaves the light without one, and its colours are then not scaled
    // by any set.
    lightSet = record.lightSetName[0] ? requestSet(record.lightSetName) : nullptr;
    // The name was copied straight into the field and not through renameSceneObject, so the change
    // has to be announced here.
    GameObject::nameChanged();
    return result;
}

// ---- what the renderer asks ---------------------------------------------

const Y3Light* Light::resourceFor(std::int32_t materialKind) const {
    if (!data || !data->loaded() || !data->light) {
        // The mark sits on the shared record, so the message comes once for all lights that use
        // it. While it stays set, Light::create gives null for that record.
        if (data && !(data->flags & kLightDataFailed)) {
            engineLog().error("Can't validate light: resource not loaded at this time");
            data->flags |= kLightDataFailed;
        }
        return nullptr;
    }
    const Y3Light* light = data->light.get();
    // Null here means only that the light is not meant for this kind of material; callers then
    // skip it.
    return light->material == 2 || static_cast<std::int32_t>(light->material) == materialKind ? light : nullptr;
}

bool Light::shinesOn(std::int32_t materialKind) const {
    constexpr std::uint32_t active = kLightEnabledBit | kLightVisible;
    if ((flags & kLightBlack) || (flags & active) != active) return false;
    if (materialKind == 0) return (flags & kLightsExterior) != 0;
    if (materialKind == 1) return (flags & kLightsInterior) != 0;
    // Kinds other than 0 and 1 are lit by any active light that is not black.
    return true;
}

void Light::accumulateFillColor(std::int32_t materialKind, float* accumulator) const {
    if (!accumulator || !resourceFor(materialKind)) return;
    float colour[3];
    diffuseColor(0, materialKind, colour);
    // Adds to what other lights have put in, so the caller must start with a cleared array. A
    // component of 0.8 with the default multiplier of 0.5 adds 0.4.
    for (int c = 0; c < 3; ++c) accumulator[c] += colour[c] * lightSettings.fillColorDiffuseMult;
}

void Light::colourScale(std::int32_t index, std::int32_t materialKind, bool specular, float (&out)[3]) const {
    static const float kRows[3] = {0.7f, 0.4f, 0.2f};
    // Each pass of a three-pass light has its own strength, and an index out of range takes the
    // first. Pass 1 with factor 2 and a set entry of 0.5 gives 0.4 * 2 * 0.5 = 0.4.
    const float row = (flags & kLightThreePasses) ? kRows[index >= 0 && index < 3 ? index : 0] : 1.0f;
    const float factor = specular ? specularFactor : diffuseFactor;
    const float* material = nullptr;
    if (lightSet) {
        const LightSet::Entry& entry = materialKind == 1 ? lightSet->interior : lightSet->exterior;
        material = specular ? entry.specular : entry.diffuse;
    }
    for (int c = 0; c < 3; ++c) out[c] = row * factor * (material ? material[c] : 1.0f);
}

void Light::colourFor(std::int32_t index, std::int32_t materialKind, bool specular, float (&out)[3]) const {
    const Y3Light* light = data && data->light ? data->light.get() : nullptr;
    colourScale(index, materialKind, specular, out);
    // The light's own colour is applied here and not in colourScale, because applyFixedFunction
    // hands fillFixedFunction the scale without it.
    for (int c = 0; c < 3; ++c) out[c] *= light ? light->colour[c] : 1.0f;
}

void Light::diffuseColor(std::int32_t index, std::int32_t materialKind, float (&out)[3]) const {
    colourFor(index, materialKind, false, out);
}

void Light::specularColor(std::int32_t index, std::int32_t materialKind, float (&out)[3]) const {
    colourFor(index, materialKind, true, out);
}

void Light::positionFor(std::int32_t index, float (&out)[3]) const {
    // Stored before any test, so each early return below leaves the light's own place as the
    // answer.
    for (int c = 0; c < 3; ++c) out[c] = pose.m[9 + c];
    if (!(flags & kLightThreePasses) || index <= 0 || index > 2) return;
    Scene* scene = gameCore.currentScene();
    GameObject* character = scene ? scene->mainCharacterObject() : nullptr;
    Matrix34 world;
    if (!character || !character->getWorldMatrix(world)) return;
    const float* c = world.m + 9;
    float offset[3] = {out[0] - c[0], out[1] - c[1], out[2] - c[2]};
    // The light is turned about the main character: pass 1 by 120 degrees with a fifth of the
    // height offset, pass 2 by 240 degrees at his own height. With him at the origin and the light
    // at (10, 5, 0), pass 1 lies near (-5, 1, -8.7) and pass 2 near (-5, 0, 8.7).
    rotateThird(offset);
    if (index == 1) {
        out[0] = c[0] + offset[0];
        out[1] = c[1] + offset[1] * 0.2f;
        out[2] = c[2] + offset[2];
    } else {
        rotateThird(offset);
        out[0] = c[0] + offset[0];
        out[1] = c[1];
        out[2] = c[2] + offset[2];
    }
}

void Light::applyFixedFunction(DXStateCache& cache, std::int32_t unit, std::int32_t materialKind,
                               const float* materialDiffuse) const {
    const Y3Light* light = resourceFor(materialKind);
    // A light that doesn't fit the material leaves the unit as it was; it is not switched off
    // here.
    if (!light) return;
    // The colour the shaders light with (the light's own set's diffuse
    // colour, its factor, its pass's row) times the element material's
    // diffuse colour, which the shaders take the lit colour by.
    const std::int32_t index = unit < 3 ? unit : 0;
    float diffuse[3];
    colourScale(index, materialKind, false, diffuse);
    for (int c = 0; c < 3; ++c) diffuse[c] *= materialDiffuse ? materialDiffuse[c] : 1.0f;
    D3DLIGHT9 record{};
    light->fillFixedFunction(record, diffuse);
    float position[3];
    positionFor(index, position);
    // Place and direction are written after fillFixedFunction, so they replace whatever it put
    // there.
    record.Position = {position[0], position[1], position[2]};
    record.Direction = {pose.m[6], pose.m[7], pose.m[8]};
    if (light->type() == 0) record.Direction = {0.0f, -1.0f, 0.0f};
    // The stages double the lit colour: the light goes in at half, as the
    // record's own 0.5 does.
    cache.setLight(unit, record);
    cache.enableLight(unit, true);
}

bool Light::setShaderConstants(ShaderProgram* vertex, ShaderProgram* pixel, const D3DMATRIX& world,
                               std::int32_t materialKind, std::int32_t index) const {
    if (!resourceFor(materialKind)) return false;
    float diffuse[3];
    float specular[3];
    diffuseColor(index, materialKind, diffuse);
    specularColor(index, materialKind, specular);
    float position[3];
    positionFor(index, position);
    float direction[3] = {pose.m[6], pose.m[7], pose.m[8]};
    // Converts both in place, so it has to run before the constants below are set.
    toObjectSpace(&world.m[0][0], position, direction);
    if (VertexData* v = variable(vertex, "vLightDirection")) v->setFloats(direction);
    if (VertexData* v = variable(vertex, "vObjectSpaceLightPos")) v->setFloats(position);
    // Multiplying a distance by this gives the share of the reach: with a reach of 10, a point 5
    // away gets 0.5.
    if (VertexData* v = variable(vertex, "vInvLightRadius")) v->setValues(inverseRadius, 0.0f, 0.0f, 0.0f);
    // A far light's box, for the programs that fade it out toward its
    // sides: each side's axis in the element's space over its half width.
    const Y3Light* light = resource();
    VertexData* sides[2] = {variable(vertex, "vLightV1"), variable(vertex, "vLightV2")};
    if ((sides[0] || sides[1]) && light && light->type() != 0) {
        const float origin[3] = {pose.m[9], pose.m[10], pose.m[11]};
        float base[3] = {origin[0], origin[1], origin[2]};
        // The light's origin and the end of each half width are both taken into the element's
        // space; their difference is the side as the element sees it, with the translation
        // cancelled out.
        toObjectSpace(&world.m[0][0], base, nullptr);
        for (int axis = 0; axis < 2; ++axis) {
            if (!sides[axis]) continue;
            const float half = scale[axis] * light->getRadius();
            float side[3];
            for (int c = 0; c < 3; ++c) side[c] = origin[c] + pose.m[3 * axis + c] * half;
            toObjectSpace(&world.m[0][0], side, nullptr);
            for (int c = 0; c < 3; ++c) side[c] -= base[c];
            const float length2 = vector3Dot(side, side);
            // Dividing by the squared length makes the dot product with the result reach 1 exactly
            // at the box's side. For a half width of 4, a point 2 along it gives 0.5; a side of no
            // length gives zeros.
            const float k = length2 > 0.0f ? 1.0f / length2 : 0.0f;
            sides[axis]->setValues(side[0] * k, side[1] * k, side[2] * k,
                                   axis == 0 && light->getDistance() > 0.0f ? 1.0f : 0.0f);
        }
    }
    if (VertexData* v = variable(pixel, "vColorLightDiffuse")) v->setValues(diffuse[0], diffuse[1], diffuse[2], 1.0f);
    if (VertexData* v = variable(pixel, "vColorLightSpecular"))
        v->setValues(specular[0], specular[1], specular[2], 1.0f);
    // An attenuated light fades by the render core's attenuation ramp, bound
    // to the sampler the pixel program reads it from; unbound, the pass
    // reads no ramp and the light adds nothing.
    if (flags & kLightModeOn) {
        TextureLink* ramp = gameCore.render ? gameCore.render->builtinTextures.find("procLightAttenuation") : nullptr;
        const VertexData* sampler = variable(pixel, "sLightAttenuationMap");
        if (ramp && sampler) {
            ramp->allocateForBind(0);
            std::int32_t stages[9];
            int count = 0;
            // Negative registers are skipped, and at most eight are taken so that the closing -1
            // still fits into the nine entries.
            for (std::int32_t r : sampler->registers)
                if (r >= 0 && count < 8) stages[count++] = r;
            stages[count] = -1;
            ramp->bindToStageList(stages, 0, false);
        }
    }
    // True even if the programs lack some of the variables: only a light that doesn't fit the
    // material, or has no loaded resource, gives false.
    return true;
}
