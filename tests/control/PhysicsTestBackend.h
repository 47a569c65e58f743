// A physics backend of the tests: worlds, actors, joints and triggers kept
// in memory, controller moves recorded and applied to the actor's position.
// It installs itself while it exists. And a stand-in for the model a
// physics model drives.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "foundation/Math.h"
#include "scene/GameObject.h"
#include "platform/physics/PhysicsBackend.h"

namespace testing_support {

// Stands in for the simulation by keeping actors in a map keyed by handle, where tests can read
// descriptions, poses, visibility and moves directly. Stepping moves nothing: it counts the call
// and runs an optional callback, while controller moves change a pose as soon as they arrive.
// Joints and triggers are just fresh handles, and queries find nothing. The constructor installs
// the object and the destructor puts the former backend back, so several of them must be destroyed
// in the reverse order of their making.
class TestBackend : public platform::physics::Backend {
public:
    struct Actor {
        bool controller = false;
        platform::physics::ActorDesc desc;
        platform::physics::ControllerDesc controllerDesc;
        Matrix34 pose{};
        bool visible = true;
        // One entry of x, y and z for each call, so a test can tell a single summed move from
        // several small ones.
        std::vector<std::vector<float>> moves;
    };

    TestBackend() { previous_ = platform::physics::installBackend(this); }
    ~TestBackend() override { platform::physics::installBackend(previous_); }

    bool open() override { return true; }
    // Counts up before returning, so the first world is 1 and 0 stays free to mean that there is
    // none.
    platform::physics::Handle createWorld() override { return ++worlds; }
    void releaseWorld(platform::physics::Handle) override { ++releasedWorlds; }
    void step(platform::physics::Handle, float) override {
        ++steps;
        // Runs after the count is raised and before the step returns, so the caller still regards
        // the world as stepping.
        if (duringStep) duringStep();
    }
    platform::physics::Handle createActor(platform::physics::Handle world, const platform::physics::ActorDesc& desc, const float* pose) override {
        if (!world) return 0;
        // The first actor gets 101. Joints and triggers draw on the same counter, so no two of
        // these objects share a handle.
        Actor& actor = actors[++next_];
        actor.desc = desc;
        std::memcpy(actor.pose.m, pose, sizeof(actor.pose.m));
        return next_;
    }
    platform::physics::Handle createController(platform::physics::Handle world, const platform::physics::ControllerDesc& desc,
                                     const float* pose) override {
        // Goes through createActor for the handle, the pose and the refusal of world 0. The
        // general description stays at its defaults; a controller's values are in controllerDesc.
        platform::physics::Handle handle = createActor(world, platform::physics::ActorDesc{}, pose);
        if (handle) {
            actors[handle].controller = true;
            actors[handle].controllerDesc = desc;
        }
        return handle;
    }
    // Erasing a handle that isn't in the map does nothing, so a second release passes unnoticed.
    void releaseActor(platform::physics::Handle, platform::physics::Handle actor) override { actors.erase(actor); }
    bool moveController(platform::physics::Handle, platform::physics::Handle actor, const float* delta, bool,
                        bool& onGround) override {
        actors[actor].moves.push_back({delta[0], delta[1], delta[2]});
        // Elements 9 to 11 of the matrix are the position. The whole delta is applied, as there is
        // nothing to collide with, and the controller is reported as standing on the ground.
        for (int i = 0; i < 3; ++i) actors[actor].pose.m[9 + i] += delta[i];
        onGround = true;
        return true;
    }
    bool getActorPose(platform::physics::Handle, platform::physics::Handle actor, float* pose) override {
        std::memcpy(pose, actors[actor].pose.m, sizeof(float) * 12);
        return true;
    }
    bool setActorPose(platform::physics::Handle, platform::physics::Handle actor, const float* pose) override {
        std::memcpy(actors[actor].pose.m, pose, sizeof(float) * 12);
        return true;
    }
    void setActorVisible(platform::physics::Handle, platform::physics::Handle actor, bool visible) override {
        actors[actor].visible = visible;
    }
    platform::physics::Shape* actorShape(platform::physics::Handle, platform::physics::Handle) override { return nullptr; }
    // Nothing is stored; a non-zero handle is enough for a test to see that the joint was made.
    platform::physics::Handle createJoint(platform::physics::Handle, const platform::physics::JointDesc&, const float*) override {
        return ++next_;
    }
    void releaseJoint(platform::physics::Handle, platform::physics::Handle) override {}
    platform::physics::Handle createTrigger(platform::physics::Handle, const platform::physics::TriggerDesc&) override { return ++next_; }
    void releaseTrigger(platform::physics::Handle, platform::physics::Handle) override {}
    // The list is emptied so that events left in it by the caller aren't taken for new ones.
    void takeTriggerEvents(platform::physics::Handle, std::vector<platform::physics::TriggerEvent>& out) override { out.clear(); }
    bool sweepBox(platform::physics::Handle, const double*, const float*, const float*, platform::physics::QueryHit&) override {
        return false;
    }
    bool overlapBox(platform::physics::Handle, const double*, const float*, platform::physics::QueryHit&) override { return false; }

    // Both the number of worlds made and the handle of the latest; releasing one doesn't lower it.
    platform::physics::Handle worlds = 0;
    int releasedWorlds = 0;
    int steps = 0;
    // Runs inside each step, as game code reached from the simulation would.
    std::function<void()> duringStep;
    std::map<platform::physics::Handle, Actor> actors;

private:
    // Not owned, just remembered for the destructor.
    platform::physics::Backend* previous_;
    platform::physics::Handle next_ = 100;
};

// A model stand-in: a world matrix and one bone.
class SourceModel : public GameObject {
public:
    // Both matrices start as the identity, so a test sets just the elements it cares about, such
    // as m[9] for x.
    explicit SourceModel(const char* name) : GameObject(name), world(matrix34Identity()), bone(matrix34Identity()) {}
    std::uint32_t getType() const override { return ObjectModel; }
    const char* getName() const override { return name; }
    std::uint32_t getSceneLink() const override { return scene; }
    bool push() override { return true; }
    bool pop(std::uint32_t) override { return true; }
    std::int32_t write(DataStream&) override { return 0; }
    std::int32_t read(DataStream&) override { return 0; }
    bool validate() override { return true; }
    bool getWorldMatrix(Matrix34& out) override {
        out = world;
        return true;
    }
    // Index 0 is the one bone; any other, including the -1 of a failed findBone, is refused and
    // leaves the output untouched.
    bool getBoneWorldMatrix(std::int32_t index, Matrix34& out) override {
        if (index != 0) return false;
        out = bone;
        return true;
    }
    // "hand" is the bone the lamp of the fixture's "hero" is bound to, so the two names must stay
    // the same.
    std::int32_t findBone(const char* boneName) override { return std::strcmp(boneName, "hand") == 0 ? 0 : -1; }
    bool updatePhase0(const CurrentTime&, std::int32_t) override { return true; }
    bool updatePhase1(const CurrentTime&, std::int32_t) override { return true; }
    bool updatePhase3(const CurrentTime&, std::int32_t) override { return true; }
    bool updatePhase2(const CurrentTime&, std::int32_t) override { return true; }
    void invalidateLighting() override {}
    void release() override {}

    Matrix34 world;
    Matrix34 bone;
    std::uint32_t scene = 0;
};

}  // namespace testing_support
