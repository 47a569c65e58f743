// The model's side of animation events: "code=argument" texts turned into
// particles, sounds, footsteps, sound releases and actions.
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

#include "animation/AnimationInstance.h"
#include "app/GameCore.h"
#include "control/ModelController.h"
#include "effects/Particle.h"
#include "foundation/Log.h"
#include "model/Model.h"
#include "scene/ObjectRepository.h"
#include "script/ScriptCall.h"
#include "script/ScriptVariable.h"
#include "script/VariablesCore.h"

namespace {

// One footstep kind: type is matched with the event's argument, suffix goes into the sound's name,
// and bone names the place where the sound is played.
struct FootstepType {
    const char* type;
    const char* suffix;
    const char* bone;
};
// The loop in onAnimationEvent keeps the last match, so of two rows with the same type the later
// one would win.
constexpr FootstepType kFootsteps[] = {{"left", "l", "root"}, {"right", "r", "root"}, {"turn", "t", "root"}};

// A global script variable as text (at most 127 characters), or fallback.
std::string scriptText(const std::string& path, const char* fallback) {
    // A missing variable tree is logged as an error, while a missing path just gives the fallback.
    ScriptVariable* root = gameCore.variables ? gameCore.variables->globals().root() : nullptr;
    if (!root) {
        engineLog().error("\n\nCan't find script variable [%s.%s]", "globals", path.c_str());
        return fallback;
    }
    if (!ScriptVariable::test(root, path.c_str())) return fallback;
    ScriptVariable* found = ScriptVariable::resolvePath(root, path.c_str());
    if (!found) return fallback;
    std::string text = found->toString();
    // The cut bounds the sound name built from these texts: two of 127 characters and the fixed
    // parts fit its 512 bytes.
    if (text.size() > 127) text.resize(127);
    return text;
}

// Levels 1 and 2 have a switch; level 0 and other values pass. With lod 1 and lod1 false the
// answer is false, whatever lod2 says.
bool lodAllows(std::int32_t lod, bool lod1, bool lod2) { return !(lod == 1 && !lod1) && !(lod == 2 && !lod2); }

// One line for each effect an event has, with the debug flag
// "animation_event": the object, the animation that raised it (none for a
// controller's footstep), the kind and what it names. Looping animations
// raise theirs every pass: without the flag they stay out of the log.
void traceEvent(const char* object, const AnimationInstance* instance, const char* kind, const char* what) {
    if (!(gameCore.debugFlags & DebugAnimationEvent)) return;
    engineLog().info("Object [%s] animation [%s] event %s [%s]", object, instance ? instance->name : "none", kind,
                     what);
}

}  // namespace

// Splits the text at its first "=", applies the level-of-detail gates, then runs the branch for
// the code. Phase 0 starts an effect; another phase pauses a particle and does nothing for the
// other known codes. A null model or a closed gate gives false, while a particle that is not found
// still counts as handled.
bool Model::onAnimationEvent(AnimationInstance* instance, Model* model, const char* text, const CurrentTime& time,
                             std::int32_t phase, bool) {
    Log& log = engineLog();
    if (!model) return false;
    char buffer[128] = {};
    copyName(buffer, sizeof(buffer), text ? text : "");
    const char* code = buffer;
    const char* argument = "";
    // An "=" at the very start splits nothing: the whole text is the code.
    if (char* split = std::strchr(buffer, '='); split && split != buffer) {
        *split = '\0';
        // The first "=" decides: "particle=smoke" gives "particle" and "smoke", and "action=a=b"
        // keeps "a=b" as its argument.
        argument = split + 1;
    }
    const ModelSettings& settings = Model::settings();
    // The first element's level stands for the whole model; a model without elements counts as
    // level 0.
    const std::int32_t lod = model->elements.empty() ? 0 : model->elements.front().lodIndex;
    const bool particle = std::strcmp(code, "particle") == 0;
    const bool sound = std::strcmp(code, "sound") == 0;
    const bool footstep = std::strcmp(code, "footstep") == 0;
    // This gate applies to phase 0 alone, so a particle started up close can still be paused after
    // the model drops to a lower level.
    if (particle && phase == 0 && !lodAllows(lod, settings.enableLod1Particles, settings.enableLod2Particles))
        return false;
    if (sound && !lodAllows(lod, settings.enableLod1Sounds, settings.enableLod2Sounds)) return false;
    if (footstep && (!lodAllows(lod, settings.enableLod1Footsteps, settings.enableLod2Footsteps) ||
                     !(model->stateWords[0] & (kModelMainCharacter | kModelDrawnThisFrame))))
        return false;
    // The model's origin is the default place; a footstep replaces it with its bone's position
    // when that is found.
    float position[3] = {model->worldMatrix.m[9], model->worldMatrix.m[10], model->worldMatrix.m[11]};
    const char* instanceName = model->getName();

    if (std::strcmp(code, "action") == 0) {
        // The controller is asked first; the script callback is posted only without a controller
        // or when onActionDone returns false.
        if (phase == 0 && (!model->controller || !model->controller->onActionDone(argument))) {
            ScriptEventArgs args;
            args.append("callback_animation_enter");
            args.append(instanceName);
            args.append(argument);
            postScriptEventWithArgs(args, "Animation callback");
            args.release();
        }
        return true;
    }
    if (particle) {
        char particleName[128];
        std::snprintf(particleName, sizeof(particleName), "%s.%s", instanceName, argument);
        const std::uint32_t handle = gameCore.scene_findParticle(particleName, false);
        GameObject* object = handle && gameCore.objects ? gameCore.objects->getObject(GameObjectLink{handle}) : nullptr;
        // The type test is what makes the static_cast below valid.
        if (!object || object->getType() != ObjectParticle) {
            // Said once a name: the event comes back with every loop of
            // its animation.
            static std::unordered_set<std::string> reported;
            if (reported.insert(particleName).second)
                log.error("Can't play object [%s] animation event: particle [%s] NOT found.", instanceName,
                          particleName);
            return true;
        }
        Particle& found = *static_cast<Particle*>(object);
        traceEvent(instanceName, instance, phase == 0 ? "particle starts" : "particle pauses", particleName);
        if (phase == 0) {
            // Starting clears the pause and then resets the layers with the current time, also for
            // a particle that was already running.
            if (found.state & kParticlePaused) found.state &= ~kParticlePaused;
            found.resetLayers(time);
        } else if (!(found.state & kParticlePaused)) {
            found.state |= kParticlePaused;
        }
        return true;
    }
    if (std::strcmp(code, "release_sounds") == 0) {
        if (phase == 0 && instance) instance->stopEventSounds();
        return true;
    }
    if (sound) {
        if (phase == 0) {
            traceEvent(instanceName, instance, "sound", argument);
            // With an instance the sound goes through it; without one the game core plays it at
            // the model's origin.
            if (instance) instance->playEventSound(argument, position);
            else gameCore.playSoundAt(argument, position, nullptr);
        }
        return true;
    }
    if (footstep) {
        if (phase != 0) return true;
        const FootstepType* type = nullptr;
        for (const FootstepType& candidate : kFootsteps)
            if (std::strcmp(candidate.type, argument) == 0) type = &candidate;
        if (!type) return log.error("Invalid animation footstep type [%s]", argument);
        const std::int32_t bone = model->findBone(type->bone);
        Matrix34 at;
        // A missing bone leaves position at the model's origin, and the step is still played
        // there.
        if (bone >= 0 && model->getBoneWorldMatrix(bone, at))
            for (int c = 0; c < 3; ++c) position[c] = at.m[9 + c];
        const std::string material =
            scriptText("sounds.footstep-repository.physics-material-remap.default", "default");
        const std::string category =
            scriptText(std::string("sounds.footstep-repository.object-category.") + instanceName, "male");
        char soundName[512];
        // With both fallbacks a left step gives "fs_default(male)l_##".
        std::snprintf(soundName, sizeof(soundName), "fs_%s(%s)%s_##", material.c_str(), category.c_str(),
                      type->suffix);
        traceEvent(instanceName, instance, "footstep", soundName);
        gameCore.playSoundAt(soundName, position, nullptr);
        return true;
    }
    return log.error("Invalid animation event code [%s] with arg [%s]", code, argument);
}
