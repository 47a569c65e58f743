// The lights and particles a model resource declares: made as scene objects
// linked to the model (or one of its bones) when the model is created,
// lights switched with the model's push and pop, both deleted when the model
// is released; and the shadow-casting lights of the model's elements.
#include <algorithm>
#include <cstring>

#include "app/GameCore.h"
#include "effects/Light.h"
#include "effects/Particle.h"
#include "effects/Y3Light.h"
#include "foundation/Log.h"
#include "foundation/StringHelper.h"
#include "model/Model.h"
#include "model/ModelDataManager.h"
#include "model/Y3Model.h"
#include "scene/ObjectRepository.h"
#include "scene/Scene.h"

namespace {

GameObject* resolveLink(GameObjectLink link) {
    return link.value && gameCore.objects ? gameCore.objects->getObject(link) : nullptr;
}

// The bone a record names: none when it names the model resource itself.
const char* boneOf(const char* parentName, const char* resourceName) {
    return std::strncmp(parentName, resourceName, 128) == 0 ? nullptr : parentName;
}

// Reads 12 floats, three axis rows and then the origin, so values must hold that many.
Matrix34 matrixOf(const float* values) {
    Matrix34 out;
    std::copy(values, values + 12, out.m);
    return out;
}

// Both creators below read the mesh model's records and refuse to run until this holds.
bool headerLoaded(const Model& model) {
    return model.resource && model.resource->model && model.resource->has(kResourceHeaderLoaded);
}

}  // namespace

// Makes a light for each record and keeps lights parallel to the resource's list: a null record or
// a failed light leaves a zero link at its index. The assign forgets earlier links without
// deleting their lights, so deleteLights has to come before a second call. A model without a scene
// still counts as success.
bool Model::createLights(const Matrix34& pose) {
    if (!headerLoaded(*this)) return engineLog().error("Can't create model [%s] lights: Allocate model data first", name);
    Y3ModelDefault* model = meshModel();
    if (!model) return false;
    lights.assign(model->lights.size(), GameObjectLink{});
    Scene* owner = scene();
    if (!owner) return true;
    for (std::size_t i = 0; i < model->lights.size(); ++i) {
        const Y3Light* record = model->lights[i].get();
        if (!record) continue;
        // The object is named after this model and its data after the resource, so instances of
        // one resource ask for the same data under their own object names.
        const NameField objectName = joinedName(name, record->name);
        const NameField dataName = joinedName(resourceName, record->name);
        Light* light = owner->addLight(objectName.text, dataName.text, false);
        if (!light) continue;
        light->setup(pose);
        light->link.set(boneOf(record->bone, resourceName), this, record->pose);
        lights[i] = GameObjectLink::fromObject(light);
    }
    return true;
}

// Finds the particle by its joined name or creates it, and gives its link in out, zero on failure.
// A particle that already exists keeps its bounds, link and pause state, because the setup runs on
// creation only. names[0] is the particle's part of the object name, names[1] is what gets created
// and names[2] is the parent bone.
bool Model::addParticle(const ModelParticleAttachment& record, const Matrix34& pose, GameObjectLink& out) {
    const NameField objectName = joinedName(name, record.names[0]);
    Scene* owner = scene();
    GameObject* made = owner ? owner->lookupParticle(objectName.text) : nullptr;
    if (!made) {
        out = GameObjectLink{};
        if (!owner) return false;
        made = owner->createParticle(objectName.text, record.names[1], pose);
        if (!made) return false;
        if (auto* particle = dynamic_cast<Particle*>(made)) {
            // Bounds follow the model's scale axis by axis: a size of 2 under a scale of 1.5 gives
            // 3.
            const float size[3] = {record.size[0] * scale[0], record.size[1] * scale[1], record.size[2] * scale[2]};
            particle->updateBounds(size);
        }
        made->link.set(boneOf(record.names[2], resourceName), this, matrixOf(record.matrix));
        // Background effects run at once; the others wait for their event.
        const bool background = std::strncmp(record.names[0], "bg_", 3) == 0;
        auto* flags = dynamic_cast<SceneObjectFlags*>(made);
        if (!background && flags && !(flags->stateFlags() & kParticlePaused)) {
            engineLog().message("%s particle [%s] (%s)", "Pause", made->getName(), record.names[1]);
            flags->stateFlags() |= kParticlePaused;
        }
    }
    out = GameObjectLink::fromObject(made);
    // A particle found by name may be listed already; a second link would make deleteParticles
    // visit it twice.
    if (std::none_of(particles.begin(), particles.end(), [&](GameObjectLink l) { return l.value == out.value; }))
        particles.push_back(out);
    return true;
}

bool Model::createParticles(const Matrix34& pose) {
    if (!headerLoaded(*this))
        return engineLog().error("Can't create model [%s] particles: Allocate model data first", name);
    Y3ModelDefault* model = meshModel();
    if (!model) return false;
    // The links are dropped without deleting the particles; those still in the scene are found
    // again by name in addParticle.
    particles.clear();
    for (const ModelParticleAttachment& record : model->particles) {
        GameObjectLink made;
        // The result is ignored, so a record that fails does not stop the rest.
        addParticle(record, pose, made);
    }
    return true;
}

bool Model::removeParticle(const char* particleName) {
    const NameField objectName = joinedName(name, particleName);
    Scene* owner = scene();
    GameObject* found = owner ? owner->lookupParticle(objectName.text) : nullptr;
    if (!found) return true;
    const GameObjectLink link = GameObjectLink::fromObject(found);
    // The last link fills the gap, so the order of particles is not kept.
    for (std::size_t i = 0; i < particles.size(); ++i)
        if (particles[i].value == link.value) {
            particles[i] = particles.back();
            particles.pop_back();
            break;
        }
    owner->deleteParticle(found);
    return true;
}

void Model::enableAttachedLights(bool on) {
    for (GameObjectLink link : lights)
        if (auto* light = dynamic_cast<Light*>(resolveLink(link))) {
            if (on) light->flags |= kLightEnabledBit;
            else light->flags &= ~kLightEnabledBit;
        }
}

// Deletes the lights that still resolve, then swaps with an empty vector to give back the storage
// too. Without a scene the links are dropped and nothing is deleted.
bool Model::deleteLights() {
    Scene* owner = scene();
    for (GameObjectLink link : lights)
        if (GameObject* light = resolveLink(link); light && owner) owner->deleteLight(light);
    std::vector<GameObjectLink>().swap(lights);
    return true;
}

bool Model::deleteParticles() {
    Scene* owner = scene();
    for (GameObjectLink link : particles)
        if (GameObject* particle = resolveLink(link); particle && owner) owner->deleteParticle(particle);
    std::vector<GameObjectLink>().swap(particles);
    return true;
}

// Appends to out without clearing it, so the lights of several models can be merged in one list.
// The result is true when out holds a link at the end, even one that was there before.
bool Model::collectShadowLights(std::vector<GameObjectLink>& out) const {
    if (!isShown() || !(stateWords[0] & kModelActive)) return false;
    constexpr std::uint32_t wanted = kLightShadowCaster | kLightEnabledBit | kLightVisible;
    for (const ModelElement& element : elements) {
        if (!(element.flags & kElementEnabled)) continue;
        for (GameObjectLink link : element.lights) {
            auto* light = dynamic_cast<Light*>(resolveLink(link));
            if (!light || (light->flags & wanted) != wanted) continue;
            if (std::none_of(out.begin(), out.end(), [&](GameObjectLink l) { return l.value == link.value; }))
                out.push_back(link);
        }
    }
    return !out.empty();
}
