// The character controller, its movement encoder and its animator in a
// loaded scene: keys, speeds, script handlers and state queries, the save
// record, first-person footsteps, and walks to targets on the tests'
// physics backend and on the game's simulation.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "animation/AnimationControl.h"
#include "animation/AnimationCore.h"
#include "animation/AnimationTestSupport.h"
#include "app/GameCore.h"
#include "control/Character.h"
#include "control/CharacterAnimator.h"
#include "control/ControlSettings.h"
#include "control/ControllerFixture.h"
#include "control/PhysicsCore.h"
#include "control/Grid.h"
#include "control/PathGridDataManager.h"
#include "grid/GridWriter.h"
#include "control/MovementEncoder.h"
#include "control/PhysicsModel.h"
#include "control/PhysicsTestBackend.h"
#include "control/PhysicsTestPackage.h"
#include "foundation/DataStream.h"
#include "foundation/TimeCore.h"
#include "render/RenderCore.h"
#include "input/InputFixture.h"
#include "scene/CameraCore.h"
#include "scene/Y3Pose.h"
#include "support/SettingsFixture.h"

using testing_support::BulletWorlds;
using testing_support::ControllerWorld;

namespace {

constexpr const char* kWalkerPhysics =
    "model walker\nactor capsule body flags controller height 1.8 radius 0.3\n"
    "model floor\nactor box ground flags static group 0 size 20 0.5 20\n"
    "model wall\nactor box stone flags static group 0 size 0.25 2 2\n"
    "model slab\nactor box ground flags static group 0 size 2 0.5 2\n"
    "model step\nactor box ground flags static group 0 size 2 0.25 20\n"
    "model shelf\nactor box ground flags static group 0 size 10 0.5 10\n"
    "model rampart\nactor box stone flags static group 0 size 0.5 2 3.5\n"
    "model cart\nactor box load flags modelLink size 0.25 2 2\n"
    "model porter\nactor capsule body flags controller height 1.8 radius 0.3\n"
    "actor box load flags modelLink size 0.25 1 0.25 at 1.5 0 0\n"
    // The first game's gardener (1.5 tall, standing on the model's origin),
    // and a stout figure as wide as he is tall.
    "model gardener\nactor capsule body flags controller height 1.0 radius 0.25 at 0 0.75 0\n"
    "model stout\nactor capsule body flags controller height 0.4 radius 0.5 at 0 0.7 0\n";

// A move-done handler that counts the ends of walks and the arrivals among
// them (its second argument), and keeps the last one's.
constexpr const char* kWalkEnds = R"(
    ends = 0
    arrivals = 0
    function walked(name, arrived)
        ends = ends + 1
        if arrived then arrivals = arrivals + 1 end
        last = name .. " " .. tostring(arrived)
    end
)";

Character* characterOf(Model* model) {
    return model ? dynamic_cast<Character*>(model->controller.get()) : nullptr;
}

// The script a player's game runs to hide each element of a model.
std::string hideElementsScript(const Model& model) {
    std::string script;
    for (const ModelElement& element : model.elements)
        script += std::string("world:object('") + model.name + "'):element_hide('" + element.getName() + "', 0)\n";
    return script;
}

Character* makeCharacter(Model* model) {
    return model ? static_cast<Character*>(model->setController(ModelController::TypeCharacter)) : nullptr;
}

std::vector<char> recordOf(Character& character) {
    MemoryStream stream;
    EXPECT_GT(character.write(stream), 0);
    const std::int32_t size = stream.tell();
    std::vector<char> bytes(static_cast<std::size_t>(size));
    stream.setPosition(0);
    stream.read(bytes.data(), size);
    return bytes;
}

std::int32_t readRecord(Character& character, std::vector<char> bytes) {
    MemoryStream stream(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    return character.read(stream);
}

// A scene with physics descriptions for a walking character, a floor and
// a wall; the scene's physics scene comes with its load, so the data is
// installed first.
struct WalkWorld {
    // more: further files of the data root (the scene's path grid).
    explicit WalkWorld(std::vector<testing_support::FixtureFile> more = {}) : w{withPhysics(std::move(more))} {}
    static std::vector<testing_support::FixtureFile> withPhysics(std::vector<testing_support::FixtureFile> files) {
        for (testing_support::FixtureFile& file : testing_support::physicsPackage(kWalkerPhysics).files)
            files.push_back(std::move(file));
        return files;
    }

    PhysicsCore physics;
    testing_support::ScopedCoreMember<PhysicsCore> usePhysics{gameCore.physics, &physics};
    PathGridDataManager grids;
    testing_support::ScopedCoreMember<PathGridDataManager> useGrids{gameCore.pathGrids, &grids};
    ControllerWorld w;

    // A character standing with its capsule on the floor, or on a floor
    // whose top is at height.
    Model* walker(const char* name, float x, float z, float height = 0.0f) {
        Model* model = w.place(name, x, 1.25f + height, z);
        if (model) model->attachPhysics("walker");
        return model;
    }
    // A character of another physics model whose capsule stands on the
    // model's origin.
    Model* figure(const char* name, const char* physics, float x, float z) {
        Model* model = w.place(name, x, 0.02f, z);
        if (model) model->attachPhysics(physics);
        return model;
    }
    Model* solid(const char* name, const char* physics, float x, float y, float z) {
        Model* model = w.place(name, x, y, z);
        if (model) model->attachPhysics(physics);
        return model;
    }
    // The character's walk to a point "goal" at x, y, z ordered, with the
    // script that counts the walk's ends (kWalkEnds) loaded first.
    void walkToGoal(Character& character, float x, float y, float z) {
        w.point("goal", x, y, z);
        ASSERT_TRUE(w.f.lua.load(kWalkEnds));
        ASSERT_TRUE(character.go2waypoint("goal", false));
    }
    // Frames as the scene runs them, with the posted script events after
    // each.
    void frames(int count, double step = 1.0 / 60.0) {
        for (int i = 0; i < count; ++i) {
            w.scene->updatePhase0(CurrentTime(step), 0);
            w.scene->updatePhase1(CurrentTime(step), 0);
            w.f.runEvents();
        }
    }
    // Frames until the animator rests (at most limit): the frame given, or
    // one as the scene runs it. The frame it rested in, or -1.
    int walkUntilResting(Character& character, int limit, const std::function<void()>& frame = {}) {
        for (int i = 0; i < limit; ++i) {
            if (frame) frame();
            else frames(1);
            if (character.animator().state == kAnimatorSkip) return i;
        }
        return -1;
    }
};

float horizontalDistance(const Model& model, float x, float z) {
    const float dx = model.worldMatrix.m[9] - x, dz = model.worldMatrix.m[11] - z;
    return std::sqrt(dx * dx + dz * dz);
}

// ---- Character

TEST(Character, KeysGiveDirectionsAndRunIsTheKeyAgainstTheToggle) {
    ControllerWorld w;
    Character* c = makeCharacter(w.place("hero"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getCurrentState("action"), "none");
    EXPECT_EQ(c->getCurrentState("movement"), "idle");
    struct Case {
        bool forward, backward, left, right;
        const char* direction;
    } cases[] = {
        {true, true, false, false, "none"},   {true, true, true, false, "left"},
        {true, true, true, true, "none"},     {true, false, true, false, "fw+left"},
        {false, true, false, true, "bk+right"}, {false, false, true, true, "none"},
        {false, true, false, false, "bk"},    {false, false, false, true, "right"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.direction);
        c->resetInput();
        c->setForwardKey(k.forward);
        c->setBackwardKey(k.backward);
        c->setLeftKey(k.left);
        c->setRightKey(k.right);
        EXPECT_EQ(c->getCurrentState("direction"), k.direction);
        EXPECT_EQ(c->getCurrentState("Movement"), std::strcmp(k.direction, "none") ? "walk" : "idle");
    }
    c->resetInput();
    c->setForwardKey(true);
    c->flipRun();
    EXPECT_TRUE(c->isRun());
    EXPECT_EQ(c->getCurrentState("movement"), "run");
    c->setRun(true);
    EXPECT_FALSE(c->isRun());
    EXPECT_EQ(c->getCurrentState("movement"), "walk");
    // Auto-walk pushes forward until the forward key is pressed.
    c->resetInput();
    c->setAutoWalk(false);
    EXPECT_EQ(c->getCurrentState("direction"), "fw");
    c->setForwardKey(true);
    c->setForwardKey(false);
    EXPECT_EQ(c->getCurrentState("direction"), "none");
}

TEST(Character, SpeedsFollowRunCrouchAndDirection) {
    ControllerWorld w;
    Character* c = makeCharacter(w.place("hero"));
    ASSERT_NE(c, nullptr);
    for (std::int32_t i = 0; i < 8; ++i) c->setCharacterSpeed(i, static_cast<float>(10 * (i + 1)));
    struct Case {
        bool run, crouch, forward, left;
        float expected;
    } cases[] = {
        {false, false, true, false, 10.0f},  {false, false, false, true, 20.0f},
        {false, true, true, false, 30.0f},   {true, false, true, false, 50.0f},
        {true, true, false, true, 80.0f},    {false, false, true, true, 0.4f * 10.0f + 0.6f * 20.0f},
        {true, true, true, true, 0.4f * 70.0f + 0.6f * 80.0f}, {false, false, false, false, 0.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.run << k.crouch << k.forward << k.left);
        c->resetInput();
        c->setCrouch(k.crouch);
        c->setRun(k.run);
        c->setForwardKey(k.forward);
        c->setLeftKey(k.left);
        EXPECT_FLOAT_EQ(c->speed(), k.expected);
    }
}

TEST(Character, ScriptsSetHandlersAndQueryStatesByLowerCasedNames) {
    ControllerWorld w;
    Model* hero = w.place("hero");
    ASSERT_NE(makeCharacter(hero), nullptr);
    w.point("spot", 3.0f, 0.0f, 0.0f);
    ASSERT_TRUE(w.f.lua.load(R"(
        local c = world:object("hero"):control()
        stored = c:setEvent("OnMoveDone", "arrived")
        refused = c:setEvent("onArrive", "arrived")
        bad = "[" .. c:getState("speed") .. "]"
        stance = c:getState("STANCE")
    )"));
    Character* c = characterOf(hero);
    EXPECT_EQ(w.f.value("stored"), "true");
    EXPECT_STREQ(c->handlers[Character::kOnMoveDone], "arrived");
    EXPECT_EQ(w.f.value("refused"), "false");
    EXPECT_TRUE(w.logged("Controller not support event with name [onArrive]"));
    EXPECT_EQ(w.f.value("bad"), "[]");
    EXPECT_TRUE(w.logged("Invalid CONTROLLER_ATTRIBUTES map name [speed]"));
    EXPECT_TRUE(w.logged("Unsupported character controller state value."));
    EXPECT_EQ(w.f.value("stance"), "stand");
    // Choosing a target clears the handlers: scripts set them afterwards.
    ASSERT_TRUE(w.f.lua.load(R"(world:object("hero"):control():go2waypoint("spot"))"));
    for (const char* handler : c->handlers) EXPECT_STREQ(handler, "");
    EXPECT_TRUE(c->isBusy());
    // Outside "Execute action" an action's end changes nothing; an unknown
    // action name is reported.
    EXPECT_FALSE(c->onActionDone("Dance"));
    EXPECT_TRUE(w.logged("Invalid AC_ACTION map name [Dance]"));
    // World and local targets are not walked: the old target is gone.
    EXPECT_FALSE(c->animator().go(kTargetWorld, "spot", 0.0f, 0.0f, 0));
    EXPECT_TRUE(w.logged("Invalid character animation go() function call."));
    EXPECT_FALSE(c->isBusy());
}

TEST(Character, ARecordKeepsStanceAndSpeedsButNoKeys) {
    ControllerWorld w;
    Character* saved = makeCharacter(w.place("hero"));
    Character* loaded = makeCharacter(w.place("twin"));
    ASSERT_TRUE(saved && loaded);
    saved->setCrouch(true);
    saved->setForwardKey(true);
    saved->setLeftKey(true);
    saved->setCharacterSpeed(3, 7.0f);
    saved->setEvent("onactiondone", "acted");
    const std::vector<char> before = recordOf(*saved);
    // Entry 8 is accepted but never saved.
    EXPECT_TRUE(saved->setCharacterSpeed(8, 99.0f));
    EXPECT_EQ(recordOf(*saved), before);
    ASSERT_EQ(readRecord(*loaded, before), static_cast<std::int32_t>(before.size()));
    EXPECT_TRUE(loaded->isCrouch());
    EXPECT_EQ(loaded->getCurrentState("stance"), "crouch");
    EXPECT_EQ(loaded->getCurrentState("direction"), "none");
    EXPECT_EQ(loaded->directions, 0u);
    EXPECT_EQ(loaded->flags & (Character::kForwardKey | Character::kLeftKey | Character::kMoving), 0u);
    EXPECT_FLOAT_EQ(loaded->speeds[3], 7.0f);
    EXPECT_STREQ(loaded->handlers[Character::kOnActionDone], "acted");
}

TEST(Character, ADamagedRecordIsRefusedBeforeAnythingChanges) {
    ControllerWorld w;
    Character* source = makeCharacter(w.place("hero"));
    Character* target = makeCharacter(w.place("twin"));
    ASSERT_TRUE(source && target);
    // The target's walk under way, which a refused record leaves.
    w.point("anywhere", 3.0f, 0.0f, 0.0f);
    source->setEvent("onmovedone", "done");
    const std::vector<char> good = recordOf(*source);
    // flags, directions, orientation and eye height (28 bytes), the
    // encoder (50), the animator's state and flags, its time, path and walk
    // direction (32), the control block (90), eight speeds (32), handlers.
    constexpr std::size_t kAnimator = 78, kControl = 110, kStance = kControl + 4, kHandlers = 232;
    ASSERT_EQ(good.size(), kHandlers + 2 + 4 + 2 + 2);
    const auto patch = [&](std::size_t at, std::uint32_t value, std::size_t bytes) {
        std::vector<char> out = good;
        std::memcpy(out.data() + at, &value, bytes);
        return out;
    };
    struct Case {
        const char* what;
        std::vector<char> bytes;
        const char* message;
    } cases[] = {
        {"short", std::vector<char>(good.begin(), good.begin() + 150), nullptr},
        {"animator state 16", patch(kAnimator, 16, 4), "state 16 is outside 0..15"},
        {"unknown target kind", patch(kAnimator + 4, kAnimatorHasTarget, 4), "Can't create INVALID controller type"},
        {"stance 3", patch(kStance, 3, 4), "invalid animation state AC_STANCE value"},
        {"handler over its field", patch(kHandlers, 200, 2), "a handler name is longer than 127 characters"},
    };
    for (Case& k : cases) {
        SCOPED_TRACE(k.what);
        if (std::strcmp(k.what, "unknown target kind") == 0) std::memset(k.bytes.data() + kAnimator + 8, 9, 1);
        target->resetInput();
        target->setCrouch(true);
        target->setEvent("onmovedone", "keep");
        target->go2waypoint("anywhere", false);
        target->setEvent("onmovedone", "keep");
        w.log().clear();
        EXPECT_LT(readRecord(*target, k.bytes), 0);
        if (k.message) {
            EXPECT_TRUE(w.logged(k.message));
        }
        EXPECT_TRUE(target->isCrouch());
        EXPECT_STREQ(target->handlers[Character::kOnMoveDone], "keep");
        ASSERT_NE(target->animator().target, nullptr);
        EXPECT_STREQ(target->animator().target->getName(), "anywhere");
    }
}

// ---- Movement encoder

TEST(MovementEncoder, FirstPersonWalkingCountsFootstepsByItsStepLength) {
    struct Case {
        const char* what;
        bool crouch, run;
        int frames;  // of 0.1 s
        float left;
        std::uint8_t leftFoot;
    } cases[] = {
        {"walking 2.5 a second for 0.5 s", false, false, 5, 0.25f, 1},
        {"a crouching runner steps at the crouch length", true, true, 1, 0.0f, 1},
        {"a runner steps at the run length", false, true, 1, 0.5f, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        testing_support::TestBackend backend;
        WalkWorld world;
        Model* hero = world.walker("hero", 0.0f, 0.0f);
        Character* c = characterOf(hero);
        ASSERT_NE(c, nullptr);
        gameCore.scene_setMainCharacter(GameObjectLink::fromObject(hero));
        gameCore.cameraMode = 1;
        c->setCrouch(k.crouch);
        if (k.run) c->flipRun();
        c->setForwardKey(true);
        const float x = hero->worldMatrix.m[9];
        world.frames(k.frames, 0.1);
        EXPECT_NEAR(c->encoder().stepDistance, k.left, 1e-4f);
        EXPECT_EQ(c->encoder().leftFoot, k.leftFoot);
        // The physics model carried the walk along the character's heading;
        // the model takes it at its next update.
        world.frames(1, 0.0);
        EXPECT_NEAR(hero->worldMatrix.m[9] - x, c->speed() * 0.1f * static_cast<float>(k.frames), 1e-3f);
        EXPECT_NEAR(hero->worldMatrix.m[11], 0.0f, 1e-3f);
    }
}

TEST(MovementEncoder, AModelWithoutPhysicsLosesItsControllerAfterItsUpdate) {
    ControllerWorld w;
    Model* hero = w.place("hero");
    Character* c = makeCharacter(hero);
    ASSERT_NE(c, nullptr);
    const float step[3] = {0.1f, 0.0f, 0.0f};
    const float none[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    c->moveLocal(step, none);
    w.scene->updatePhase1(CurrentTime(0.1), 0);
    EXPECT_TRUE(w.logged(" Try to walk model [hero] without physics: Movement encoder failed"));
    EXPECT_EQ(hero->controller, nullptr);
    EXPECT_EQ(hero->stateWords[0] & kModelHasController, 0u);
    EXPECT_FALSE(hero->controllerRemovalPending());
}

TEST(MovementEncoder, ARecordIsFiftyBytesAndAShortOneChangesNothing) {
    ControllerWorld w;
    Character* c = makeCharacter(w.place("hero"));
    ASSERT_NE(c, nullptr);
    MovementEncoder& encoder = c->encoder();
    const float d[3] = {1.0f, 2.0f, 3.0f};
    const float r[4] = {0.0f, 0.5f, 0.0f, 0.0f};
    encoder.addMotion(d, r);
    encoder.addMotion(d, r);
    EXPECT_FLOAT_EQ(encoder.displacement[2], 6.0f);
    encoder.falling = 1;
    encoder.verticalSpeed = -2.0f;
    encoder.leftFoot = 1;
    MemoryStream stream;
    ASSERT_EQ(encoder.write(stream), MovementEncoder::kRecordSize);
    MovementEncoder copy(*c);
    stream.setPosition(0);
    ASSERT_EQ(copy.read(stream), MovementEncoder::kRecordSize);
    EXPECT_EQ(copy.falling, 1);
    EXPECT_FLOAT_EQ(copy.verticalSpeed, -2.0f);
    EXPECT_FLOAT_EQ(copy.rotationDelta[1], 1.0f);
    MovementEncoder untouched(*c);
    std::vector<char> bytes(20);
    MemoryStream shortStream(bytes.data(), 20);
    EXPECT_LT(untouched.read(shortStream), 0);
    EXPECT_EQ(untouched.hasMotion, 0);
    EXPECT_FLOAT_EQ(untouched.displacement[0], 0.0f);
}

// ---- Character animator

TEST(CharacterAnimator, TheTurnStepWrapsAndClampsItsAngle) {
    const auto direction = [](float degrees) {
        const float h = degrees * 3.14159265f / 180.0f;
        return std::vector<float>{std::sin(h), 0.0f, -std::cos(h)};
    };
    struct Case {
        float from, to, speed, step;
        float difference, turned;
    } cases[] = {
        {0.0f, 170.0f, 3.0f, 0.1f, 170.0f, 0.3f},
        {100.0f, -90.0f, 3.0f, 0.1f, 170.0f, 0.3f},  // -190 wraps to +170
        {0.0f, -30.0f, 5.0f, 1.0f, -30.0f, -0.5236f},  // within reach: all of it
        {45.0f, 45.0f, 3.0f, 0.1f, 0.0f, 0.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.from << " to " << k.to);
        const std::vector<float> current = direction(k.from), wanted = direction(k.to);
        float out[3];
        const float difference = animatorTurnStep(current.data(), wanted.data(), k.speed, k.step, out);
        EXPECT_NEAR(difference, k.difference * 3.14159265f / 180.0f, 2e-3f);
        const float turned = std::atan2(out[0], -out[2]) - std::atan2(current[0], -current[2]);
        EXPECT_NEAR(std::remainder(turned, 2.0f * 3.14159265f), k.turned, 1e-3f);
    }
}

TEST(CharacterAnimator, AnAimWithinSkipDistanceIsReachedWithoutAWalk) {
    ControllerWorld w;
    Model* hero = w.place("hero");
    Character* c = makeCharacter(hero);
    ASSERT_NE(c, nullptr);
    w.point("near", 0.2f, 0.0f, 0.0f);
    ASSERT_TRUE(w.f.lua.load(R"(
        before = ""
        function almost(name) before = before .. name end
        local c = world:object("hero"):control()
        c:go2waypoint("near")
        c:setEvent("onbeforemovedone", "almost")
    )"));
    gameCore.debugFlags |= DebugCharacterAnimatorLog;
    w.scene->updatePhase1(CurrentTime(0.1), 0);
    w.f.runEvents();
    gameCore.debugFlags &= ~DebugCharacterAnimatorLog;
    EXPECT_EQ(c->animator().state, kAnimatorReached);
    EXPECT_EQ(w.f.value("before"), "hero");
    EXPECT_TRUE(w.logged("Character [hero] animator :  (Begin walking)->(Aim position reached)"));
    EXPECT_FALSE(w.logged("(Walk far)"));
    EXPECT_EQ(c->getCurrentState("movement"), "idle");
    // The controller is still the model's: nothing moved.
    EXPECT_EQ(hero->controller.get(), c);
}

TEST(CharacterAnimator, StayWhileWalkingStopsAndWaits) {
    testing_support::TestBackend backend;
    WalkWorld world;
    Model* hero = world.walker("hero", 0.0f, 0.0f);
    Character* c = characterOf(hero);
    ASSERT_NE(c, nullptr);
    world.w.point("far", 6.0f, 0.0f, 0.0f);
    c->go2waypoint("far", false);
    world.frames(5);
    EXPECT_EQ(c->animator().state, kAnimatorWalkFar);
    EXPECT_EQ(c->getCurrentState("movement"), "walk");
    EXPECT_EQ(c->getCurrentState("direction"), "fw");
    // The walk plays what the model's rules choose: its control block is on
    // while it moves, and the stop switches it off again.
    EXPECT_TRUE(c->control().enabled());
    ASSERT_NE(c->animator().pathObject(), nullptr);
    c->stay();
    EXPECT_FALSE(c->control().enabled());
    EXPECT_EQ(c->animator().state, kAnimatorWait);
    EXPECT_EQ(c->getCurrentState("movement"), "idle");
    EXPECT_EQ(c->getCurrentState("direction"), "none");
    EXPECT_EQ(c->getCurrentState("action"), "none");
    EXPECT_EQ(c->animator().pathObject(), nullptr);
    EXPECT_EQ(world.w.scene->lookupGrid("hero"), nullptr);
    // Its path object was never shown: it goes without a pop.
    EXPECT_FALSE(world.w.logged("Can't pop grid [hero]: push first"));
    EXPECT_FALSE(c->isBusy());
    // The model takes the capsule's last step at its next update.
    world.frames(1);
    const float x = hero->worldMatrix.m[9];
    world.frames(5);
    EXPECT_EQ(c->animator().state, kAnimatorSkip);
    EXPECT_FLOAT_EQ(hero->worldMatrix.m[9], x);
}

TEST(CharacterAnimator, ArrivalRaisesTheMoveDoneEventOnlyWithAHandler) {
    for (const char* handler : {"", "arrived"}) {
        SCOPED_TRACE(handler);
        testing_support::TestBackend backend;
        WalkWorld world;
        Model* hero = world.walker("hero", 0.0f, 0.0f);
        Character* c = characterOf(hero);
        ASSERT_NE(c, nullptr);
        world.w.point("goal", 0.0f, 0.0f, 3.0f);
        ASSERT_TRUE(world.w.f.lua.load(R"(
            calls = 0
            function arrived(name) calls = calls + 1 end
        )"));
        c->go2waypoint("goal", false);
        c->setEvent("onmovedone", handler);
        ASSERT_GE(world.walkUntilResting(*c, 600), 0);
        world.frames(3);
        EXPECT_EQ(world.w.f.value("calls"), handler[0] ? "1" : "0");
        EXPECT_LT(horizontalDistance(*hero, 0.0f, 3.0f), 0.15f + 1e-3f);
        // The waypoint's facing (its first row) is taken on arrival.
        EXPECT_NEAR(hero->worldMatrix.m[0], 1.0f, 1e-3f);
        // Resting with its target kept: busy until it stays.
        EXPECT_EQ(c->animator().state, kAnimatorSkip);
        EXPECT_TRUE(c->isBusy());
        c->stay();
        EXPECT_FALSE(c->isBusy());
    }
}

TEST(CharacterAnimator, ASaveMidWalkRestoresItsWalkAndChecksItsPathLink) {
    testing_support::TestBackend backend;
    WalkWorld world;
    Model* hero = world.walker("hero", 0.0f, 0.0f);
    Model* twin = world.walker("twin", 0.0f, 4.0f);
    Character* c = characterOf(hero);
    Character* other = characterOf(twin);
    ASSERT_TRUE(c && other);
    world.w.point("far", 8.0f, 0.0f, 0.0f);
    c->go2waypoint("far", false);
    world.frames(10);
    ASSERT_EQ(c->animator().state, kAnimatorWalkFar);
    MemoryStream stream;
    const std::int32_t size = c->animator().write(stream);
    ASSERT_GT(size, 0);
    std::vector<char> bytes(static_cast<std::size_t>(size));
    stream.setPosition(0);
    stream.read(bytes.data(), size);

    const auto load = [&](std::vector<char> record) {
        MemoryStream in(record.data(), static_cast<std::int32_t>(record.size()));
        return other->animator().read(in);
    };
    ASSERT_EQ(load(bytes), size);
    CharacterAnimator& restored = other->animator();
    EXPECT_EQ(restored.state, kAnimatorWalkFar);
    EXPECT_DOUBLE_EQ(restored.stateTime, c->animator().stateTime);
    ASSERT_NE(restored.target, nullptr);
    EXPECT_EQ(restored.target->getType(), kTargetWaypoint);
    EXPECT_STREQ(restored.target->getName(), "far");
    EXPECT_EQ(restored.path.value, c->animator().path.value);
    EXPECT_EQ(restored.pathObject(), c->animator().pathObject());

    // A link that names a model after the load is dropped at the next step,
    // and a path object of the walker's own is made.
    std::vector<char> wrong = bytes;
    const std::uint32_t model = GameObjectLink::fromObject(twin).value;
    std::memcpy(wrong.data() + wrong.size() - 90 - 12 - 4, &model, 4);
    ASSERT_EQ(load(wrong), size);
    EXPECT_EQ(other->animator().path.value, model);
    world.frames(1);
    EXPECT_TRUE(world.w.logged("Character [twin]: its path link names no grid of its scene: dropped"));
    Grid* own = other->animator().pathObject();
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(own->getName(), "twin");
}

// ---- On the game's simulation

// The file of the scene's path grid from its description.
testing_support::FixtureFile sceneGrid(const std::string& text) {
    Y3GridData grid;
    std::string error;
    EXPECT_TRUE(grid_tools::parseGridDescription(text, grid, error)) << error;
    return {".grid", "grid_intro", grid_tools::gridFileBytes(grid), ""};
}

// The lines of the log that begin with the text and hold the other.
int loggedLines(ControllerWorld& w, const std::string& begins, const std::string& holds) {
    int n = 0;
    for (const LogRecord& record : w.f.lua.log().records())
        n += record.text.find(begins) == 0 && record.text.find(holds) != std::string::npos;
    return n;
}

// The hero as the main character on a floor (on a raised slab when asked,
// its edge 2 m ahead of him), with a keyboard whose keys the frames read.
struct KeyedWalk {
    BulletWorlds simulation;
    testing_support::InputFixture input;
    const int keyboard = input.scripted->addDevice(platform::dinput8::DI8DEVTYPE_KEYBOARD, "Keyboard");
    WalkWorld world;
    Model* hero = nullptr;
    Character* c = nullptr;
    double now = 1.0;

    bool start(bool onSlab) {
        if (!input.input.Initialize()) return false;
        input.frame();
        if (!world.solid("ground", "floor", 0.0f, -0.5f, 0.0f)) return false;
        if (onSlab && !world.solid("slab", "slab", 0.0f, 0.5f, 0.0f)) return false;
        hero = world.walker("hero", 0.0f, 0.0f, onSlab ? 1.0f : 0.0f);
        c = characterOf(hero);
        if (!c) return false;
        world.frames(20);
        return gameCore.scene_setMainCharacter(GameObjectLink::fromObject(hero));
    }
    void press(std::uint8_t key, bool down) {
        input.scripted->queue(keyboard, 0, key, down ? 0x80 : 0);
    }
    void frame() {
        input.frameAt(now);
        world.frames(1);
        now += 1.0 / 60.0;
    }
};

// In his eyes the player's keys keep him on the ground, a walk to a target
// under way or not: a walk a script (the game's click) sends him on, down
// off the raised floor, is taken over by forward held in his eyes; the
// walk ends, its handler told that it did not arrive, and he stops at the
// edge standing on the floor.
TEST(CharacterWalk, AMovementKeyInHisEyesTakesHimOverFromAWalkAndKeepsHimOnTheFloor) {
    KeyedWalk k;
    ASSERT_TRUE(k.start(true));
    WalkWorld& world = k.world;
    Model* hero = k.hero;
    Character* c = k.c;
    const auto frame = [&] { k.frame(); };
    world.w.point("below", 6.0f, 1.25f, 0.0f);
    ASSERT_TRUE(world.w.f.lua.load(kWalkEnds));
    ASSERT_TRUE(world.w.f.lua.load(R"(
        local c = world:object("hero"):control()
        c:go2waypoint("below")
        c:setEvent("onmovedone", "walked")
    )"));
    for (int i = 0; i < 10; ++i) frame();
    ASSERT_TRUE(c->animator().active()) << "his walk is not under way";
    // Into his eyes, forward held toward the edge 2 m ahead for 2 s.
    gameCore.setCameraMode(1, CurrentTime{});
    k.press(platform::dinput8::DIK_W, true);
    for (int i = 0; i < 120; ++i) frame();
    EXPECT_EQ(c->getCurrentState("direction"), "fw");
    k.press(platform::dinput8::DIK_W, false);
    for (int i = 0; i < 30; ++i) frame();
    EXPECT_NEAR(hero->worldMatrix.m[9], 2.0f, 0.1f);
    EXPECT_NEAR(hero->worldMatrix.m[10], 2.25f, 0.05f);
    EXPECT_FALSE(c->animator().active());
    EXPECT_EQ(world.w.f.value("ends"), "1");
    EXPECT_EQ(world.w.f.value("last"), "hero false");
    EXPECT_EQ(loggedLines(world.w, "Character [hero] walk to [below] ends at",
                          "without arriving: taken over by the player's keys"),
              1);
}

// A scripted walk arrives on open floor; into a wall across its way it
// ends where it stands within seconds of the game's time, its handler told
// that it did not arrive and one log line saying why.
TEST(CharacterWalk, ACharacterWalksToAWaypointOrEndsAtAWall) {
    struct Case {
        const char* what;
        bool wall;
    } cases[] = {{"open floor", false}, {"a wall across the way", true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        BulletWorlds simulation;
        WalkWorld world;
        ASSERT_NE(world.solid("ground", "floor", 0.0f, -0.5f, 0.0f), nullptr);
        if (k.wall) {
            ASSERT_NE(world.solid("barrier", "wall", 2.5f, 1.0f, 0.0f), nullptr);
        }
        Model* hero = world.walker("hero", 0.0f, 0.0f);
        Character* c = characterOf(hero);
        ASSERT_NE(c, nullptr);
        world.frames(10);
        world.w.point("goal", 5.0f, 0.0f, 0.0f);
        ASSERT_TRUE(world.w.f.lua.load(kWalkEnds));
        c->go2waypoint("goal", false);
        c->setEvent("onmovedone", "walked");
        // Ten seconds of the game's time.
        const int frames = world.walkUntilResting(*c, 600);
        ASSERT_GE(frames, 0) << "the walk never ended";
        world.frames(30);
        EXPECT_EQ(world.w.f.value("ends"), "1");
        const int blocked = loggedLines(world.w, "Character [hero] walk to [goal] ends at", "without arriving: blocked");
        if (!k.wall) {
            EXPECT_EQ(world.w.f.value("last"), "hero true");
            EXPECT_EQ(blocked, 0);
            EXPECT_LT(horizontalDistance(*hero, 5.0f, 0.0f), 0.15f + 0.02f);
            EXPECT_NEAR(hero->worldMatrix.m[0], 1.0f, 1e-3f);
        } else {
            EXPECT_EQ(world.w.f.value("last"), "hero false");
            EXPECT_EQ(blocked, 1);
            // The wall's face is at 2.25, the capsule's radius 0.3.
            EXPECT_LT(hero->worldMatrix.m[9], 2.25f - 0.2f);
            EXPECT_GT(hero->worldMatrix.m[9], 1.5f);
            // It stays ended: no second call, no walking on.
            const float x = hero->worldMatrix.m[9];
            world.frames(300);
            EXPECT_EQ(world.w.f.value("ends"), "1");
            EXPECT_NEAR(hero->worldMatrix.m[9], x, 0.02f);
        }
        EXPECT_TRUE(c->isBusy());
        c->stay();
        EXPECT_FALSE(c->isBusy());
        // The model stands where its capsule stands.
        EXPECT_GT(hero->worldMatrix.m[10], 1.0f);
    }
}

// A crate's box in the hero's way that a script hides, or teleports 12 m
// away, or links to the hero, and a box that follows its model teleported
// away while the model is in no view (a script hid its elements, the model
// stays): the hero's walk past where it stood arrives. Shown again it stops
// his walk back; where it was put it stops a walk there.
TEST(CharacterWalk, AHiddenOrTeleportedBoxIsNoWallWhereItWas) {
    const struct {
        const char* what;
        const char* physics;  // of the crate
        const char* script;   // what is done to it
        bool outOfView;       // the crate is in no view all along
        const char* after;    // then done to it
        float aim;            // where the hero then walks
        float lowest, highest;  // where that walk stops
    } cases[] = {
        {"a hidden box", "wall", "world:object('crate'):hide(0)", false, "world:object('crate'):show(0)", 0.0f,
         2.25f + 0.2f, 3.5f},
        {"a box teleported away", "wall", "world:object('crate'):teleport('far', 0)", false, "", 14.0f, 10.5f,
         11.75f - 0.2f},
        {"a following box teleported out of view", "cart", "world:object('crate'):teleport('far', 0)", true, "", 14.0f,
         10.5f, 11.75f - 0.2f},
        // Carried, the box is in no one's way, its carrier's least; let go,
        // it stands where he left it.
        {"a box the hero carries", "wall", "world:object('crate'):link_object('hero')", false,
         "world:object('crate'):unlink()\nworld:object('crate'):teleport('far', 0)", 14.0f, 10.5f, 11.75f - 0.2f},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        BulletWorlds simulation;
        WalkWorld world;
        ASSERT_NE(world.solid("ground", "floor", 6.0f, -0.5f, 0.0f), nullptr);
        Model* crate = world.solid("crate", k.physics, 2.5f, 1.0f, 0.0f);
        ASSERT_NE(crate, nullptr);
        ASSERT_NE(crate->attachedPhysics(), nullptr);
        Model* hero = world.walker("hero", 0.0f, 0.0f);
        Character* c = characterOf(hero);
        ASSERT_NE(c, nullptr);
        world.w.point("far", 12.0f, 1.0f, 0.0f);
        world.w.point("goal", 5.0f, 1.25f, 0.0f);
        world.w.point("back", k.aim, 1.25f, 0.0f);
        // The frames as the game runs them, the crate culled as the draw
        // does when the case hides its elements.
        if (k.outOfView) {
            ASSERT_TRUE(world.w.f.lua.load(hideElementsScript(*crate)));
        }
        const auto frames = [&](int count) {
            for (int i = 0; i < count; ++i) {
                if (k.outOfView) {
                    crate->cull();
                    ASSERT_FALSE(crate->stateWords[0] & kModelActive);
                }
                world.frames(1);
            }
        };
        frames(10);
        ASSERT_TRUE(world.w.f.lua.load(k.script));
        frames(2);
        ASSERT_TRUE(c->go2waypoint("goal", false));
        const int walked = world.walkUntilResting(*c, 600, [&] { frames(1); });
        EXPECT_GE(walked, 0) << "the walk stopped at x " << hero->worldMatrix.m[9];
        EXPECT_LT(horizontalDistance(*hero, 5.0f, 0.0f), 0.15f + 0.02f);
        if (k.after[0]) {
            ASSERT_TRUE(world.w.f.lua.load(k.after));
        }
        frames(2);
        ASSERT_TRUE(c->go2waypoint("back", false));
        frames(600);
        EXPECT_GT(hero->worldMatrix.m[9], k.lowest);
        EXPECT_LT(hero->worldMatrix.m[9], k.highest);
    }
}

// A porter whose box goes at his side walks off the hero's way while he is
// in no view (a script hid his elements): his box goes with him, and the
// hero's walk through where it stood arrives.
TEST(CharacterWalk, ABoxFollowingAWalkerInNoViewGoesWithHim) {
    BulletWorlds simulation;
    WalkWorld world;
    ASSERT_NE(world.solid("ground", "floor", 3.0f, -0.5f, 0.0f), nullptr);
    Model* porter = world.w.place("porter", 2.0f, 1.25f, 0.0f);
    ASSERT_NE(porter, nullptr);
    ASSERT_TRUE(porter->attachPhysics("porter"));
    Character* carrier = characterOf(porter);
    ASSERT_NE(carrier, nullptr);
    Model* hero = world.walker("hero", 0.0f, 0.0f);
    Character* c = characterOf(hero);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(world.w.f.lua.load(hideElementsScript(*porter)));
    // The frames as the game runs them, the porter culled as the draw does.
    const auto frames = [&](int count) {
        for (int i = 0; i < count; ++i) {
            porter->cull();
            ASSERT_FALSE(porter->stateWords[0] & kModelActive);
            world.frames(1);
        }
    };
    frames(10);
    world.w.point("aside", 2.0f, 1.25f, 6.0f);
    ASSERT_TRUE(carrier->go2waypoint("aside", false));
    world.walkUntilResting(*carrier, 600, [&] { frames(1); });
    ASSERT_LT(horizontalDistance(*porter, 2.0f, 6.0f), 0.2f);
    world.w.point("goal", 6.0f, 1.25f, 0.0f);
    ASSERT_TRUE(c->go2waypoint("goal", false));
    const int walked = world.walkUntilResting(*c, 600, [&] { frames(1); });
    EXPECT_GE(walked, 0) << "the walk stopped at x " << hero->worldMatrix.m[9];
    EXPECT_LT(horizontalDistance(*hero, 6.0f, 0.0f), 0.15f + 0.02f);
}

// The position a model's save record stores.
std::vector<float> savedPosition(Model& model) {
    MemoryStream record;
    EXPECT_GT(model.write(record), 0);
    record.setPosition(0);
    std::uint16_t nameLength = 0;
    EXPECT_TRUE(readU16(record, nameLength) > 0);
    record.setPosition(2 + nameLength);
    float saved[12] = {};
    EXPECT_GT(readFloats(record, saved, 12), 0);
    return {saved[9], saved[10], saved[11]};
}

// A character standing at the end of the floor, put off the edge over
// nothing, is put back where he last stood before he has fallen a metre,
// told in one log line. Put above the floor he falls onto it: a game
// saved on the way stores him where he lands and leaves the running game
// as it was.
TEST(CharacterWalk, AFallingCharacterIsPutBackWhereHeLastStood) {
    BulletWorlds simulation;
    WalkWorld world;
    ASSERT_NE(world.solid("ground", "floor", 0.0f, -0.5f, 0.0f), nullptr);
    Model* hero = world.walker("hero", 19.9f, 0.0f);
    Character* c = characterOf(hero);
    ASSERT_NE(c, nullptr);
    world.frames(10);
    // The floor ends at x = 20.
    EXPECT_NEAR(hero->worldMatrix.m[9], 19.9f, 0.05f);
    EXPECT_NEAR(hero->worldMatrix.m[10], 1.25f, 0.05f);
    world.frames(5);
    const Matrix34 stood = hero->worldMatrix;
    Matrix34 off = stood;
    off.m[9] = 23.0f;

    const auto putBack = [&] { return loggedLines(world.w, "Character [hero]", "put back where he last stood"); };
    const auto standsWhereHeStood = [&] {
        EXPECT_NEAR(hero->worldMatrix.m[9], stood.m[9], 0.05f);
        EXPECT_NEAR(hero->worldMatrix.m[10], stood.m[10], 0.05f);
        EXPECT_NEAR(hero->worldMatrix.m[11], stood.m[11], 0.05f);
    };
    hero->setPose(off, CurrentTime(-1.0));
    float lowest = 100.0f;
    for (int frame = 0; frame < 120; ++frame) {
        world.frames(1);
        lowest = std::min(lowest, hero->worldMatrix.m[10]);
    }
    EXPECT_EQ(putBack(), 1);
    EXPECT_GT(lowest, stood.m[10] - 1.0f) << "he fell before he was put back";
    standsWhereHeStood();
    world.frames(60);
    standsWhereHeStood();
    EXPECT_EQ(putBack(), 1);

    // Four metres above the floor, away from the edge.
    Matrix34 above = stood;
    above.m[9] = 15.0f;
    above.m[10] = stood.m[10] + 4.0f;
    hero->setPose(above, CurrentTime(-1.0));
    world.frames(20);
    const Matrix34 falling = hero->worldMatrix;
    ASSERT_LT(falling.m[10], above.m[10] - 0.2f) << "he does not fall";
    ASSERT_GT(falling.m[10], stood.m[10] + 0.5f) << "he landed already";
    Matrix34 capsule{}, capsuleAfter{};
    ASSERT_TRUE(hero->attachedPhysics()->syncModelPose(capsule));
    const std::vector<float> saved = savedPosition(*hero);
    EXPECT_NEAR(saved[0], 15.0f, 0.05f);
    EXPECT_NEAR(saved[1], stood.m[10], 0.05f);
    // The save changed nothing: he goes on falling from where he was.
    ASSERT_TRUE(hero->attachedPhysics()->syncModelPose(capsuleAfter));
    for (int k = 0; k < 12; ++k) {
        EXPECT_EQ(hero->worldMatrix.m[k], falling.m[k]) << k;
        EXPECT_EQ(capsuleAfter.m[k], capsule.m[k]) << k;
    }
    world.frames(60);
    EXPECT_NEAR(hero->worldMatrix.m[9], 15.0f, 0.05f);
    EXPECT_NEAR(hero->worldMatrix.m[10], stood.m[10], 0.05f);
    EXPECT_EQ(putBack(), 1);
}

// A character put into the floor of a room under a ceiling slab, at his
// start or by a teleport, comes to rest on the floor he is in, as high as
// one put on it, never on the ceiling; 2 cm deep he is lifted too. In a
// room lower than he is tall he is not put above the ceiling either: one
// line says there is no room to stand.
TEST(CharacterWalk, ACharacterPutIntoTheFloorUnderACeilingStandsOnThatFloor) {
    const struct {
        const char* what;
        float depth;     // of his capsule's lowest point into the floor
        bool teleport;   // put there by a teleport once he stood elsewhere
        float ceiling;   // the slab's underside (it is 1 m thick)
    } cases[] = {
        {"0.2 m deep at his start", 0.2f, false, 3.0f},
        {"2 cm deep at his start", 0.02f, false, 3.0f},
        {"0.2 m deep by a teleport", 0.2f, true, 3.0f},
        {"0.2 m deep in a room lower than he is tall", 0.2f, false, 2.3f},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        BulletWorlds simulation;
        WalkWorld world;
        ASSERT_NE(world.solid("ground", "floor", 0.0f, -0.5f, 0.0f), nullptr);
        ASSERT_NE(world.solid("roof", "slab", 0.0f, k.ceiling + 0.5f, 0.0f), nullptr);
        // One put standing on the floor, in the open.
        Model* stands = world.walker("stands", -8.0f, 0.0f);
        // Standing, his capsule's lowest point is a skin (5 cm) above the floor.
        Model* hero =
            k.teleport ? world.walker("hero", -5.0f, 0.0f) : world.walker("hero", 0.0f, 0.0f, -0.05f - k.depth);
        ASSERT_NE(characterOf(hero), nullptr);
        if (k.teleport) {
            world.frames(10);
            Matrix34 into = hero->worldMatrix;
            into.m[9] = 0.0f;
            into.m[10] = 1.2f - k.depth;
            hero->setPose(into, CurrentTime(-1.0));
        }
        const bool room = k.ceiling > 2.5f;
        float highest = -100.0f;
        for (int frame = 0; frame < 60; ++frame) {
            world.frames(1);
            highest = std::max(highest, hero->worldMatrix.m[10]);
        }
        EXPECT_LT(highest, k.ceiling) << "put above the ceiling";
        EXPECT_NEAR(hero->worldMatrix.m[9], 0.0f, 0.05f);
        if (room) {
            EXPECT_NEAR(hero->worldMatrix.m[10], stands->worldMatrix.m[10], 0.01f);
            EXPECT_TRUE(hero->attachedPhysics()->onGround);
        }
        EXPECT_EQ(loggedLines(world.w, "Physics model [hero]", "no room to stand on it"), room ? 0 : 1);
    }
}

// A room under a ceiling slab too low for his capsule (its underside 2.3 m
// up, he is 2.4 m tall). Teleported into its floor by a script once he
// stood in the open, he is put back where he last stood, with one line,
// and walks on from there; put into it at his start, with no place he
// stood before, he is held where he was put, neither falling through the
// floor nor raised, with one line, and a walk ordered there ends.
TEST(CharacterWalk, ACharacterPutIntoARoomTooLowForHimIsHeldWhereHeCanStand) {
    for (const bool teleport : {true, false}) {
        SCOPED_TRACE(teleport ? "by a teleport" : "at his start");
        BulletWorlds simulation;
        WalkWorld world;
        ASSERT_NE(world.solid("ground", "floor", 0.0f, -0.5f, 0.0f), nullptr);
        ASSERT_NE(world.solid("roof", "slab", 0.0f, 2.8f, 0.0f), nullptr);
        // His capsule's lowest point 0.2 m into the floor under the slab.
        Model* hero = teleport ? world.walker("hero", -5.0f, 0.0f) : world.walker("hero", 0.0f, 0.0f, -0.25f);
        ASSERT_NE(characterOf(hero), nullptr);
        world.w.point("low", 0.0f, 1.0f, 0.0f);
        world.w.point("goal", -8.0f, 1.25f, 3.0f);
        ASSERT_TRUE(world.w.f.lua.load(kWalkEnds));
        world.frames(10);
        const Matrix34 stood = hero->worldMatrix;
        if (teleport) {
            ASSERT_TRUE(world.w.f.lua.load("world:object('hero'):teleport('low', 0)"));
        }
        const float expected[3] = {teleport ? stood.m[9] : 0.0f, teleport ? 1.25f : 1.0f, 0.0f};
        float off = 0.0f;  // the farthest he was from there, frame by frame
        for (int frame = 0; frame < 60; ++frame) {
            world.frames(1);
            for (int k = 0; k < 3; ++k) off = std::max(off, std::abs(hero->worldMatrix.m[9 + k] - expected[k]));
        }
        EXPECT_LT(off, 0.02f) << "at " << hero->worldMatrix.m[9] << " " << hero->worldMatrix.m[10] << " "
                              << hero->worldMatrix.m[11];
        EXPECT_EQ(loggedLines(world.w, "Physics model [hero]", "no room to stand on it"), 1);
        EXPECT_EQ(loggedLines(world.w, "Physics model [hero]",
                              teleport ? "put back where it last stood" : "held where it was put"),
                  1);
        ASSERT_TRUE(world.w.f.lua.load(R"(
            local c = world:object("hero"):control()
            c:go2waypoint("goal")
            c:setEvent("onmovedone", "walked")
        )"));
        for (int frame = 0; frame < 900 && world.w.f.value("ends") == "0"; ++frame) world.frames(1);
        EXPECT_EQ(world.w.f.value("last"), teleport ? "hero true" : "hero false");
        if (teleport) {
            EXPECT_LT(horizontalDistance(*hero, -8.0f, 3.0f), 0.5f);
        }
        EXPECT_EQ(loggedLines(world.w, "Physics model [hero]", "no room to stand on it"), 1);
    }
}

// A scripted walk off the floor's edge (x 20) over nothing below: the fall
// net puts him back standing on the floor, his centre over it and at its
// top, where he stays, though he last stood with his capsule hanging over
// the edge.
TEST(CharacterWalk, TheFallNetPutsHimBackStandingOnTheFloor) {
    const struct {
        const char* what;
        float aimZ;
    } cases[] = {{"straight off the edge", 0.0f}, {"across the edge", 3.0f}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        BulletWorlds simulation;
        WalkWorld world;
        ASSERT_NE(world.solid("ground", "floor", 0.0f, -0.5f, 0.0f), nullptr);
        Model* stands = world.walker("stands", 10.0f, 5.0f);
        Model* hero = world.walker("hero", 17.0f, 0.0f);
        Character* c = characterOf(hero);
        ASSERT_NE(c, nullptr);
        world.frames(10);
        world.w.point("beyond", 24.0f, 1.25f, k.aimZ);
        ASSERT_TRUE(world.w.f.lua.load(kWalkEnds));
        ASSERT_TRUE(c->go2waypoint("beyond", false));
        c->setEvent("onmovedone", "walked");
        const auto putBack = [&] { return loggedLines(world.w, "Character [hero]", "put back where he last stood"); };
        for (int frame = 0; frame < 600 && putBack() == 0; ++frame) world.frames(1);
        ASSERT_EQ(putBack(), 1);
        EXPECT_EQ(world.w.f.value("last"), "hero false");
        world.frames(60);
        EXPECT_EQ(putBack(), 1);
        EXPECT_FALSE(c->held());
        EXPECT_LT(hero->worldMatrix.m[9], 20.0f) << "put back over the edge";
        EXPECT_GT(hero->worldMatrix.m[9], 19.0f);
        // On its top, within his skin.
        EXPECT_NEAR(hero->worldMatrix.m[10], stands->worldMatrix.m[10], 0.05f);
        EXPECT_TRUE(hero->attachedPhysics()->onGround);
    }
}

// The floor under a standing character let go, or a character whose floor
// never had physics: he does not fall through the world. With a point of
// the scene over other ground he is put there; without one he is held
// where he stood or began. One log line says so, a walk under way ends
// without arriving (its handler told so, with a line of its own), and a
// save stores him where he stands.
TEST(CharacterWalk, ACharacterWithNoGroundToReturnToIsHeldWhereHeCanStand) {
    const struct {
        const char* what;
        bool stoodFirst;   // the floor let go once he stood on it
        bool otherGround;  // a point over another floor
    } cases[] = {
        {"his floor let go, a point over other ground", true, true},
        {"his floor let go, no other ground", true, false},
        {"never stood, a point over other ground", false, true},
        {"never stood, no other ground", false, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        BulletWorlds simulation;
        WalkWorld world;
        Model* floor = k.stoodFirst ? world.solid("ground", "floor", 0.0f, -0.5f, 0.0f) : nullptr;
        if (k.stoodFirst) {
            ASSERT_NE(floor, nullptr);
        }
        if (k.otherGround) {
            ASSERT_NE(world.solid("pad", "floor", 60.0f, -0.5f, 0.0f), nullptr);
            world.w.point("pad_spot", 55.0f, 1.25f, 0.0f);
        }
        world.w.point("far", -8.0f, 1.25f, 0.0f);
        Model* hero = world.walker("hero", 5.0f, 0.0f);
        Character* c = characterOf(hero);
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(world.w.f.lua.load(kWalkEnds));
        if (k.stoodFirst) world.frames(10);
        ASSERT_TRUE(c->go2waypoint("far", false));
        c->setEvent("onmovedone", "walked");
        if (k.stoodFirst) {
            world.frames(60);
            ASSERT_NEAR(hero->worldMatrix.m[10], 1.25f, 0.05f);
            ASSERT_TRUE(c->isBusy()) << "his walk is not under way";
            floor->detachPhysics();
        }
        const float x = hero->worldMatrix.m[9];
        float lowest = 100.0f;
        // Ten seconds: time for the walk to reach its point had he gone on.
        for (int frame = 0; frame < 600; ++frame) {
            world.frames(1);
            lowest = std::min(lowest, hero->worldMatrix.m[10]);
        }
        EXPECT_GT(lowest, 1.25f - 1.0f) << "he fell";
        EXPECT_EQ(loggedLines(world.w, "Character [hero]", "put at point [pad_spot]") +
                      loggedLines(world.w, "Character [hero]", "no ground to stand on; held at"),
                  1);
        EXPECT_EQ(world.w.f.value("ends"), "1");
        EXPECT_EQ(world.w.f.value("last"), "hero false");
        EXPECT_EQ(loggedLines(world.w, "Character [hero] walk to [far] ends at", "without arriving: fell"), 1);
        EXPECT_FALSE(c->isBusy());
        if (k.otherGround) {
            EXPECT_NEAR(hero->worldMatrix.m[9], 55.0f, 0.05f);
            EXPECT_NEAR(hero->worldMatrix.m[10], 1.25f, 0.05f);
            EXPECT_TRUE(hero->attachedPhysics()->onGround);
            EXPECT_FALSE(c->held());
        } else {
            EXPECT_NEAR(hero->worldMatrix.m[9], x, 0.05f);
            EXPECT_NEAR(hero->worldMatrix.m[10], 1.25f, 0.05f);
            EXPECT_TRUE(c->held());
        }
        const std::vector<float> saved = savedPosition(*hero);
        EXPECT_NEAR(saved[0], hero->worldMatrix.m[9], 0.05f);
        EXPECT_NEAR(saved[1], 1.25f, 0.05f);
    }
}

// A walk a script asks for goes where it leads: down off a raised floor
// to a point 1 m below, and across a 30 cm gap between two raised floors
// (the 60 cm capsule bridges it); each arrives and calls its handler.
TEST(CharacterWalk, AScriptedWalkGoesDownADropAndAcrossAGap) {
    struct Case {
        const char* what;
        std::vector<float> slabs;  // x of each raised floor's centre (its top at 1 m)
        float from, to;            // x where he starts on a raised floor and of the aim
        float toHeight;            // of the floor under the aim
    } cases[] = {
        {"a drop of 1 m", {0.0f}, -1.0f, 4.0f, 0.0f},
        {"a gap of 30 cm", {-2.15f, 2.15f}, -3.0f, 3.0f, 1.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        BulletWorlds simulation;
        WalkWorld world;
        ASSERT_NE(world.solid("ground", "floor", 0.0f, -0.5f, 0.0f), nullptr);
        for (std::size_t i = 0; i < k.slabs.size(); ++i)
            ASSERT_NE(world.solid(("slab" + std::to_string(i)).c_str(), "slab", k.slabs[i], 0.5f, 0.0f), nullptr);
        Model* hero = world.walker("hero", k.from, 0.0f, 1.0f);
        Character* c = characterOf(hero);
        ASSERT_NE(c, nullptr);
        world.frames(10);
        ASSERT_NEAR(hero->worldMatrix.m[10], 2.25f, 0.05f);
        world.w.point("aim", k.to, 1.25f + k.toHeight, 0.0f);
        ASSERT_TRUE(world.w.f.lua.load(R"(
            finished = 0
            function arrived(name) finished = finished + 1 end
        )"));
        ASSERT_TRUE(c->go2waypoint("aim", false));
        c->setEvent("onmovedone", "arrived");
        // 20 s of the game's time.
        const int walked = world.walkUntilResting(*c, 1200);
        EXPECT_GE(walked, 0) << "stalled at x " << hero->worldMatrix.m[9];
        if (walked < 0) continue;
        world.frames(1);
        EXPECT_EQ(world.w.f.value("finished"), "1");
        EXPECT_LT(horizontalDistance(*hero, k.to, 0.0f), 0.15f + 0.02f);
        EXPECT_NEAR(hero->worldMatrix.m[10], 1.25f + k.toHeight, 0.05f);
    }
}

// A walk restored from a save mid-way walks on and arrives: its watch for
// a blocked way starts afresh with the restored walk.
TEST(CharacterWalk, AWalkRestoredMidWayWalksOnAndArrives) {
    BulletWorlds simulation;
    WalkWorld world;
    ASSERT_NE(world.solid("ground", "floor", 0.0f, -0.5f, 0.0f), nullptr);
    Model* hero = world.walker("hero", 0.0f, 0.0f);
    Character* c = characterOf(hero);
    ASSERT_NE(c, nullptr);
    world.frames(10);
    ASSERT_NO_FATAL_FAILURE(world.walkToGoal(*c, 12.0f, 1.25f, 0.0f));
    c->setEvent("onmovedone", "walked");
    world.frames(60);
    ASSERT_EQ(c->animator().state, kAnimatorWalkFar);
    ASSERT_GT(readRecord(*c, recordOf(*c)), 0);
    ASSERT_GE(world.walkUntilResting(*c, 900), 0);
    world.frames(1);
    EXPECT_EQ(world.w.f.value("last"), "hero true");
    EXPECT_LT(horizontalDistance(*hero, 12.0f, 0.0f), 0.15f + 0.02f);
}

// A scripted walk off a raised floor whose fall lands on ground lands and
// arrives: on a lower floor that begins past the edge (the walk carries him
// over the gap as he falls), and at a point 26 m below, deeper than the
// fall net's floor depth.
TEST(CharacterWalk, AScriptedWalkOffAnEdgeLandsWhereItsFallCarriesHim) {
    struct Case {
        const char* what;
        float gap;     // from the raised floor's edge (x 2) to the lower floor
        float height;  // of the raised floor's top
    } cases[] = {
        {"a lower floor 0.3 m past the edge", 0.3f, 1.0f},
        {"a lower floor 0.8 m past the edge", 0.8f, 1.0f},
        {"a floor 26 m below", 0.0f, 26.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        BulletWorlds simulation;
        WalkWorld world;
        // The raised floor spans x -2..2; the lower one begins at 2 + gap.
        ASSERT_NE(world.solid("slab", "slab", 0.0f, k.height - 0.5f, 0.0f), nullptr);
        ASSERT_NE(world.solid("lower", "shelf", 12.0f + k.gap, -0.5f, 0.0f), nullptr);
        Model* hero = world.walker("hero", -1.0f, 0.0f, k.height);
        Character* c = characterOf(hero);
        ASSERT_NE(c, nullptr);
        world.frames(10);
        ASSERT_NEAR(hero->worldMatrix.m[10], 1.25f + k.height, 0.05f);
        world.w.point("aim", 5.0f, 1.25f, 0.0f);
        ASSERT_TRUE(world.w.f.lua.load(kWalkEnds));
        ASSERT_TRUE(c->go2waypoint("aim", false));
        c->setEvent("onmovedone", "walked");
        ASSERT_GE(world.walkUntilResting(*c, 1200), 0) << "stalled at x " << hero->worldMatrix.m[9];
        // A walk may end over its aim before the fall lands (2.3 s from 26 m).
        world.frames(180);
        EXPECT_EQ(world.w.f.value("last"), "hero true");
        EXPECT_EQ(world.w.f.value("ends"), "1");
        EXPECT_EQ(loggedLines(world.w, "Character [hero]", "put back where he last stood"), 0);
        EXPECT_LT(horizontalDistance(*hero, 5.0f, 0.0f), 0.15f + 0.02f);
        EXPECT_NEAR(hero->worldMatrix.m[10], 1.25f, 0.05f);
    }
}

// A walk the scene's grid leads where the character cannot go ends where he
// got to, within bounded time, its handler told that it did not arrive and
// one line saying why: up a 0.5 m step that the grid links (its climb is
// 1) and his capsule does not climb (0.4), and to a place beyond a wall of
// blocked cells that the grid cannot reach.
TEST(CharacterWalk, AWalkTheGridCannotCompleteEndsWhereHeGotTo) {
    std::string high = "cell 1\norigin -5\ncolumn -5\nheight 0 32\nfloor 0 step 0.5\n";
    std::string walled = "cell 1\norigin -5\ncolumn -5\nheight 0 32\nfloor 0\n";
    for (int row = 0; row < 10; ++row) {
        high += "|......1111\n";
        walled += "|.....#....\n";
    }
    struct Case {
        const char* what;
        std::string grid;
        bool step;          // the raised floor at x 1..5
        float aimHeight;    // of the floor under the aim
        const char* why;
    } cases[] = {
        {"a step too high", high, true, 0.5f, "blocked"},
        {"beyond the grid's reach", walled, false, 0.0f, "out of reach"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        BulletWorlds simulation;
        WalkWorld world({sceneGrid(k.grid)});
        ASSERT_NE(world.solid("ground", "floor", 0.0f, -0.5f, 0.0f), nullptr);
        if (k.step) {
            ASSERT_NE(world.solid("riser", "step", 3.0f, 0.25f, 0.0f), nullptr);
        }
        Model* hero = world.walker("hero", -3.0f, 0.0f);
        Character* c = characterOf(hero);
        ASSERT_NE(c, nullptr);
        world.frames(10);
        ASSERT_NO_FATAL_FAILURE(world.walkToGoal(*c, 3.0f, 1.25f + k.aimHeight, 0.0f));
        c->setEvent("onmovedone", "walked");
        // A minute of the game's time at most.
        int frame = 0;
        for (; frame < 3600 && world.w.f.value("ends") == "0"; ++frame) world.frames(1);
        ASSERT_EQ(world.w.f.value("ends"), "1") << "the walk never ended; he stands at " << hero->worldMatrix.m[9];
        EXPECT_EQ(world.w.f.value("last"), "hero false");
        EXPECT_EQ(loggedLines(world.w, "Character [hero] walk to [goal] ends at",
                              std::string("without arriving: ") + k.why),
                  1);
        // He got no farther than the step's foot or the blocked cells.
        EXPECT_LT(hero->worldMatrix.m[9], 1.0f);
        EXPECT_GT(hero->worldMatrix.m[9], -3.5f);
        EXPECT_NEAR(hero->worldMatrix.m[10], 1.25f, 0.05f);
        world.frames(120);
        EXPECT_EQ(world.w.f.value("ends"), "1");
    }
}

// A walk to a place on a 0.6 m step that the grid links (its climb is 1)
// and his capsule does not climb, along the line between two rows of
// cells: it routes round as often and ends as it does at 60 frames a
// second at other frame rates and with uneven frames.
TEST(CharacterWalk, ABlockedWalkAlongACellsEdgeEndsAlikeAtAnyFrameRate) {
    std::string high = "cell 1\norigin -5\ncolumn -5\nheight 0 32\nfloor 0 step 0.6\n";
    for (int row = 0; row < 10; ++row) high += "|......1111\n";
    const struct {
        const char* what;
        double step, other;  // frames of these two lengths in turn
    } cases[] = {
        {"60 frames a second", 1.0 / 60.0, 1.0 / 60.0},
        {"frames of 1/60 and 1/12 s in turn", 1.0 / 60.0, 1.0 / 12.0},
        {"20 frames a second", 1.0 / 20.0, 1.0 / 20.0},
        {"frames of 1/20 and 1/12 s in turn", 1.0 / 20.0, 1.0 / 12.0},
    };
    int detours = -1;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        BulletWorlds simulation;
        WalkWorld world({sceneGrid(high)});
        ASSERT_NE(world.solid("ground", "floor", 0.0f, -0.5f, 0.0f), nullptr);
        // Its top at 0.6 m, from x 1.
        ASSERT_NE(world.solid("riser", "step", 3.0f, 0.35f, 0.0f), nullptr);
        Model* hero = world.walker("hero", -3.0f, 0.0f);
        Character* c = characterOf(hero);
        ASSERT_NE(c, nullptr);
        world.frames(10);
        ASSERT_NO_FATAL_FAILURE(world.walkToGoal(*c, 1.5f, 1.85f, 1.0f));
        c->setEvent("onmovedone", "walked");
        double time = 0.0;
        for (int frame = 0; time < 60.0 && world.w.f.value("ends") == "0"; ++frame) {
            const double step = frame % 2 ? k.other : k.step;
            world.frames(1, step);
            time += step;
        }
        EXPECT_EQ(world.w.f.value("last"), "hero false");
        EXPECT_EQ(loggedLines(world.w, "Character [hero] walk to [goal] ends at", "without arriving: blocked"), 1);
        const int routes = loggedLines(world.w, "Character [hero] walk to [goal] blocked at", "routes round");
        if (detours < 0) detours = routes;
        EXPECT_EQ(routes, detours);
    }
}

// An order refused on the way to a place beyond the grid's reach changes
// nothing of the walk under way: it still ends where the grid's route
// ends, without arriving, with its one line.
TEST(CharacterWalk, ARefusedOrderLeavesTheWalkUnderWayAsItWas) {
    std::string walled = "cell 1\norigin -5\ncolumn -5\nheight 0 32\nfloor 0\n";
    for (int row = 0; row < 10; ++row) walled += "|.....#....\n";
    for (const char* refused : {"go2waypoint('nowhere')", "go2trajectory('nowhere')", "follow2model('hero', 1, 2)"}) {
        SCOPED_TRACE(refused);
        BulletWorlds simulation;
        WalkWorld world({sceneGrid(walled)});
        ASSERT_NE(world.solid("ground", "floor", 0.0f, -0.5f, 0.0f), nullptr);
        Model* hero = world.walker("hero", -3.0f, 0.0f);
        Character* c = characterOf(hero);
        ASSERT_NE(c, nullptr);
        world.frames(10);
        ASSERT_NO_FATAL_FAILURE(world.walkToGoal(*c, 3.0f, 1.25f, 0.0f));
        c->setEvent("onmovedone", "walked");
        world.frames(30);
        ASSERT_TRUE(c->animator().active());
        ASSERT_TRUE(world.w.f.lua.load(std::string("answer = world:object('hero'):control():") + refused));
        EXPECT_EQ(world.w.f.value("answer"), "false");
        int frame = 0;
        for (; frame < 3600 && world.w.f.value("ends") == "0"; ++frame) world.frames(1);
        ASSERT_EQ(world.w.f.value("ends"), "1") << "the walk never ended; he stands at " << hero->worldMatrix.m[9];
        EXPECT_EQ(world.w.f.value("last"), "hero false");
        EXPECT_EQ(loggedLines(world.w, "Character [hero] walk to [goal] ends at", "without arriving: out of reach"), 1);
        EXPECT_LT(hero->worldMatrix.m[9], 1.0f);
    }
}

// A walk from off the scene's grid enters it on his own floor, though
// cells of a terrace 1.5 m below lie nearer him on the other side (the
// grid links no cell of one to the other): he walks onto his floor's cells
// and arrives at the point on them, whichever side the terrace lies.
TEST(CharacterWalk, AWalkFromOffTheGridEntersItOnHisOwnFloor) {
    // Columns from x -8, rows z -2 to 1.
    const struct {
        const char* what;
        const char* own;      // his floor's cells
        const char* terrace;  // the terrace's
        float goal;           // x of the point on his floor's cells
    } cases[] = {
        {"his floor east (x 3 to 5), the terrace west (x -3 to -2)", "|           ...\n", "|     ..\n", 5.0f},
        {"his floor west (x -7 to -5), the terrace east (x 1 to 2)", "| ...\n", "|         ..\n", -6.0f},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::string text = "cell 1\norigin -2\ncolumn -8\nheight -2 32\nfloor 0\n";
        for (int row = 0; row < 4; ++row) text += k.own;
        text += "floor -1.5\n";
        for (int row = 0; row < 4; ++row) text += k.terrace;
        BulletWorlds simulation;
        WalkWorld world({sceneGrid(text)});
        ASSERT_NE(world.solid("ground", "floor", 0.0f, -0.5f, 0.0f), nullptr);
        Model* hero = world.walker("hero", 0.0f, 0.0f);
        Character* c = characterOf(hero);
        ASSERT_NE(c, nullptr);
        world.frames(10);
        ASSERT_NO_FATAL_FAILURE(world.walkToGoal(*c, k.goal, 1.25f, 0.0f));
        c->setEvent("onmovedone", "walked");
        for (int frame = 0; frame < 1200 && world.w.f.value("ends") == "0"; ++frame) world.frames(1);
        EXPECT_EQ(world.w.f.value("last"), "hero true");
        EXPECT_EQ(loggedLines(world.w, "Character [hero] walk to [goal] ends at", "out of reach"), 0);
        EXPECT_LT(horizontalDistance(*hero, k.goal, 0.0f), 0.15f + 0.02f);
    }
}

// His way blocked by a wall that the scene's grid does not know, a walk on
// the grid routes round it and arrives.
TEST(CharacterWalk, AWalkWhoseWayIsBlockedRoutesRoundOnTheGrid) {
    BulletWorlds simulation;
    std::string text = "cell 1\norigin -5\ncolumn -5\nheight 0 32\nfloor 0\n";
    for (int row = 0; row < 10; ++row) text += "|..........\n";
    WalkWorld world({sceneGrid(text)});
    ASSERT_NE(world.solid("ground", "floor", 0.0f, -0.5f, 0.0f), nullptr);
    // The wall spans z -2..2 at x 0.
    ASSERT_NE(world.solid("barrier", "wall", 0.0f, 1.0f, 0.0f), nullptr);
    Model* hero = world.walker("hero", -3.0f, 0.0f);
    Character* c = characterOf(hero);
    ASSERT_NE(c, nullptr);
    world.frames(10);
    ASSERT_NO_FATAL_FAILURE(world.walkToGoal(*c, 3.0f, 1.25f, 0.0f));
    c->setEvent("onmovedone", "walked");
    int frame = 0;
    for (; frame < 3600 && world.w.f.value("ends") == "0"; ++frame) world.frames(1);
    ASSERT_EQ(world.w.f.value("ends"), "1") << "the walk never ended; he stands at " << hero->worldMatrix.m[9];
    EXPECT_EQ(world.w.f.value("last"), "hero true");
    EXPECT_GE(loggedLines(world.w, "Character [hero] walk to [goal] blocked at", "routes round"), 1);
    EXPECT_LT(horizontalDistance(*hero, 3.0f, 0.0f), 0.15f + 0.02f);
}

// The player's own walk keeps to the ground: forward held toward the end
// of a raised floor stops him at its edge, standing on it.
TEST(CharacterWalk, ThePlayersOwnWalkStopsAtTheEdgeOfTheFloor) {
    KeyedWalk k;
    ASSERT_TRUE(k.start(true));
    Model* hero = k.hero;
    Character* c = k.c;
    gameCore.setCameraMode(1, CurrentTime{});
    const auto frame = [&] { k.frame(); };
    k.press(platform::dinput8::DIK_W, true);
    // 2 s: 5 m at his walking speed, the edge 2 m ahead.
    for (int i = 0; i < 120; ++i) frame();
    EXPECT_EQ(c->getCurrentState("direction"), "fw");
    k.press(platform::dinput8::DIK_W, false);
    for (int i = 0; i < 30; ++i) frame();
    EXPECT_NEAR(hero->worldMatrix.m[9], 2.0f, 0.1f);
    EXPECT_NEAR(hero->worldMatrix.m[10], 2.25f, 0.05f);
}

// The scene's path grid: x from -5 to 5 and z from -5 to 5, one cell a
// unit, with a wall of blocked cells at x 0..1 from z -5 to 2.
constexpr const char* kWalledGrid =
    "cell 1\norigin -5\ncolumn -5\nheight 0 32\nfloor 0\n"
    "|.....#....\n|.....#....\n|.....#....\n|.....#....\n|.....#....\n|.....#....\n|.....#....\n"
    "|..........\n|..........\n|..........\n";

TEST(CharacterWalk, AWalkOnTheScenesGridGoesRoundItsBlockedCells) {
    BulletWorlds simulation;
    WalkWorld world({sceneGrid(kWalledGrid)});
    ASSERT_NE(world.solid("ground", "floor", 0.0f, -0.5f, 0.0f), nullptr);
    Model* hero = world.walker("hero", -3.0f, 0.0f);
    Character* c = characterOf(hero);
    ASSERT_NE(c, nullptr);
    world.frames(10);
    world.w.point("goal", 3.0f, 0.0f, 0.0f);
    c->go2waypoint("goal", false);
    float highest = -10.0f;
    std::size_t routeNodes = 0;
    int frames = -1;
    for (int frame = 0; frame < 1200 && frames < 0; ++frame) {
        world.frames(1);
        const float x = hero->worldMatrix.m[9], z = hero->worldMatrix.m[11];
        // It passes round the wall's end: the smoothed route may round the
        // end cell's corner, never cross the wall's middle.
        EXPECT_FALSE(x > 0.2f && x < 0.8f && z < 1.25f) << "frame " << frame << " at " << x << ", " << z;
        highest = std::max(highest, z);
        if (const Grid* route = c->animator().pathObject()) routeNodes = std::max(routeNodes, route->nodes.size());
        if (c->animator().state == kAnimatorSkip) frames = frame;
    }
    ASSERT_GE(frames, 0) << "the walk never ended";
    EXPECT_GT(highest, 1.5f);
    EXPECT_LT(horizontalDistance(*hero, 3.0f, 0.0f), 0.15f + 0.02f);
    // A searched route: more cells than the straight line's six, its node
    // count logged when it was found.
    EXPECT_GT(routeNodes, 6u);
    EXPECT_TRUE(world.w.f.lua.log().contains("Route [hero]: " + std::to_string(routeNodes) + " nodes"));
}

// The blocked cells of the scene's grid stand for a wall there (x 0 to 1,
// z -5 to 2): a walk round its end keeps his width off it both ways, never
// meets it, is never stopped by it and arrives.
TEST(CharacterWalk, AWalkRoundTheEndOfAWallTheGridMarksNeverMeetsIt) {
    const struct {
        const char* what;
        float from, to;  // x of his start and of the point, at z 0
    } cases[] = {{"eastward", -3.0f, 3.0f}, {"westward", 3.0f, -3.0f}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        BulletWorlds simulation;
        WalkWorld world({sceneGrid(kWalledGrid)});
        ASSERT_NE(world.solid("ground", "floor", 0.0f, -0.5f, 0.0f), nullptr);
        ASSERT_NE(world.solid("wall", "rampart", 0.5f, 1.0f, -1.5f), nullptr);
        Model* hero = world.walker("hero", k.from, 0.0f);
        Character* c = characterOf(hero);
        ASSERT_NE(c, nullptr);
        world.frames(10);
        ASSERT_NO_FATAL_FAILURE(world.walkToGoal(*c, k.to, 1.25f, 0.0f));
        c->setEvent("onmovedone", "walked");
        float nearest = 100.0f;
        for (int frame = 0; frame < 1800 && world.w.f.value("ends") == "0"; ++frame) {
            world.frames(1);
            const float x = hero->worldMatrix.m[9], z = hero->worldMatrix.m[11];
            const float dx = std::max({0.0f - x, x - 1.0f, 0.0f}), dz = std::max({-5.0f - z, z - 2.0f, 0.0f});
            nearest = std::min(nearest, std::sqrt(dx * dx + dz * dz));
        }
        EXPECT_EQ(world.w.f.value("last"), "hero true");
        // His capsule's radius and skin.
        EXPECT_GT(nearest, 0.3f + 0.02f) << "he met the wall";
        EXPECT_EQ(loggedLines(world.w, "Character [hero] walk to [goal] blocked at", "routes round"), 0);
        EXPECT_LT(horizontalDistance(*hero, k.to, 0.0f), 0.15f + 0.02f);
    }
}

// A follower's aim round the followed object is a point with free cells
// all round it on the scene's grid: the post faces the wall's end, so its
// first candidates lie in the wall and the aim is one further round.
TEST(CharacterWalk, AFollowersAimLiesAmongFreeCellsOfTheGrid) {
    BulletWorlds simulation;
    std::string text = "cell 1\norigin -10\ncolumn -10\nheight 0 32\nfloor 0\n";
    for (int row = -10; row < 10; ++row) text += row < 2 ? "|..........#.........\n" : "|....................\n";
    WalkWorld world({sceneGrid(text)});
    ASSERT_NE(world.solid("ground", "floor", 0.0f, -0.5f, 0.0f), nullptr);
    Matrix34 facingSouth = testing_support::poseAtPoint(0.5f, 0.0f, 5.0f);
    facingSouth.m[0] = -1.0f;
    facingSouth.m[8] = -1.0f;
    ASSERT_NE(world.w.scene->createModel("box", "post", facingSouth, 0), nullptr);
    Model* hero = world.walker("hero", -6.0f, -6.0f);
    Character* c = characterOf(hero);
    ASSERT_NE(c, nullptr);
    world.frames(10);
    ASSERT_TRUE(c->follow2model("post", 2.0f, 3.0f));
    const auto inWall = [](float x, float z, float margin) {
        return x > -margin && x < 1.0f + margin && z < 2.0f + margin;
    };
    bool aimed = false;
    for (int frame = 0; frame < 900; ++frame) {
        world.frames(1);
        const Grid* route = c->animator().pathObject();
        if (!route || !(route->flags & kGridRoutePresent)) continue;
        aimed = true;
        // Three free cells on every side of the aim.
        EXPECT_FALSE(inWall(route->endPose[9], route->endPose[11], 3.0f))
            << "aim at " << route->endPose[9] << ", " << route->endPose[11];
        const float hx = hero->worldMatrix.m[9], hz = hero->worldMatrix.m[11];
        EXPECT_FALSE(hx > 0.2f && hx < 0.8f && hz < 1.25f) << "frame " << frame << " at " << hx << ", " << hz;
    }
    EXPECT_TRUE(aimed);
    EXPECT_LT(horizontalDistance(*hero, 0.5f, 5.0f), 3.0f);
}

// A follower whose object stands by the grid's edge finds no spot next to
// it with three free cells on every side: it waits where it stands and says
// why once, however many update periods pass, and its script hears once
// that it cannot follow (the move-done handler, not arrived); with the
// object in open ground it sets out. A leg under way when the object goes
// where no spot is ends where he stands, told the same way.
TEST(CharacterWalk, AFollowerWhoseObjectHasNoFreeSpotNextToItSaysOnceWhyItWaits) {
    BulletWorlds simulation;
    std::string text = "cell 1\norigin -10\ncolumn -10\nheight 0 32\nfloor 0\n";
    for (int row = -10; row < 10; ++row) text += "|....................\n";
    WalkWorld world({sceneGrid(text)});
    ASSERT_NE(world.solid("ground", "floor", 0.0f, -0.5f, 0.0f), nullptr);
    ASSERT_NE(world.w.scene->createModel("box", "post", testing_support::poseAtPoint(-9.5f, 0.0f, 0.0f), 0), nullptr);
    Model* hero = world.walker("hero", -2.0f, 0.0f);
    Character* c = characterOf(hero);
    ASSERT_NE(c, nullptr);
    world.frames(10);
    world.w.point("open", 3.0f, 0.0f, 4.0f);
    world.w.point("far", 3.0f, 0.0f, -6.0f);
    world.w.point("edge", 9.5f, 0.0f, -6.0f);
    ASSERT_TRUE(world.w.f.lua.load(R"(
        heard = ""
        function done(name, arrived) heard = heard .. name .. "=" .. tostring(arrived) .. " " end
        local c = world:object('hero'):control()
        -- A metre a second, walking or running: a leg of some metres is
        -- under way when the post moves off.
        c:setCharacterSpeed(0, 1)
        c:setCharacterSpeed(4, 1)
        c:follow2model('post', 1.5, 2.5)
        c:setEvent("onMoveDone", "done")
    )"));
    const auto waits = [&] {
        int n = 0;
        for (const LogRecord& record : world.w.f.lua.log().records())
            n += record.text == "Follower of [post] waits: no spot 1.50 from it has three free grid cells on every side";
        return n;
    };
    // Four update periods of two seconds.
    world.frames(8 * 60);
    EXPECT_EQ(waits(), 1);
    EXPECT_EQ(world.w.f.value("heard"), "hero=false ");
    EXPECT_LT(horizontalDistance(*hero, -2.0f, 0.0f), 0.1f);
    ASSERT_TRUE(world.w.f.lua.load("world:object('post'):teleport('open', 0)"));
    int frames = -1;
    for (int frame = 0; frame < 1200 && frames < 0; ++frame) {
        world.frames(1);
        if (horizontalDistance(*hero, 3.0f, 4.0f) < 2.5f && c->animator().state == kAnimatorSkip) frames = frame;
    }
    EXPECT_GE(frames, 0) << "the follower stands at " << hero->worldMatrix.m[9] << ", " << hero->worldMatrix.m[11];
    EXPECT_EQ(waits(), 1);
    world.frames(10);
    EXPECT_EQ(world.w.f.value("heard"), "hero=false hero=true ");
    // He sets out for the post again; on his way it goes to the grid's
    // other edge: his leg ends where he is, and he waits there.
    ASSERT_TRUE(world.w.f.lua.load("world:object('post'):teleport('far', 0)"));
    int walking = -1;
    for (int frame = 0; frame < 300 && walking < 0; ++frame) {
        world.frames(1);
        if (c->animator().active() && horizontalDistance(*hero, 3.0f, 4.0f) > 1.0f) walking = frame;
    }
    ASSERT_GE(walking, 0) << "the follower never set out";
    ASSERT_TRUE(world.w.f.lua.load("world:object('post'):teleport('edge', 0)"));
    world.frames(8 * 60);
    EXPECT_EQ(waits(), 2);
    EXPECT_EQ(world.w.f.value("heard"), "hero=false hero=true hero=false ");
    EXPECT_FALSE(c->animator().active());
    EXPECT_GT(horizontalDistance(*hero, 3.0f, -6.0f), 2.5f) << "he went on to the spot by where the post was";
}

// A figure with animation rules, as the game's walkers have them: a root
// bone whose walk strides one unit along the model's facing in 0.96 s
// (root motion, which its controller hands to its capsule), a stand, and
// the rules that play them for the control states.
std::vector<testing_support::FixtureFile> striderFiles() {
    std::vector<testing_support::FixtureFile> files = model_test::modelFiles(
        "model strider\nelement body\nlod\nbone root 0 rest 0 0 0 1 0 0 0 rootmotion\nbox 0.3 0.9 0.3 at 0 0.9 0\n"
        "lod\nbox 0.3 0.9 0.3 at 0 0.9 0\nlod\nbox 0.3 0.9 0.3 at 0 0.9 0\n");
    std::string stride;
    for (int frame = 0; frame < 25; ++frame) stride += " " + std::to_string(frame / 24.0);
    for (testing_support::FixtureFile& file : animation_tests::animationFiles(
             "anim strider.stand 2 loop\ntrack root 0 1\nchannel tx 0 0\nchannel ty 0 0\nchannel tz 0 0\n"
             "channel rw 0 1\n"
             "anim strider.walk 25 loop\ntrack root 0 24\nchannel tx 0" + stride +
             "\nchannel ty 0 0\nchannel tz 0 0\nchannel rw 0 1\n"
             "map default\nmapbone root 1 1 1 0 0\n"
             "ctrlrules strider\n"
             "ctrlrule stance stand idle * * *\nctrlelement strider.stand 8 0.04 0.2 0 0.5 1\n"
             "ctrlrule stance stand rotate * * *\nctrlelement strider.stand 8 0.04 0.2 0 0.2 1\n"
             "ctrlrule stance stand walk|run * * *\nctrlelement strider.walk 10 0.96 0.2 0 100 1\n"))
        files.push_back(std::move(file));
    return files;
}

// A follower keeps its target when it arrives: each time the followed
// figure has moved off farther than 0.6 x (near + far), it sets out again
// and arrives by it once more, leg after leg; with animation rules (its
// walk carried by its animation's root motion) as without.
TEST(CharacterWalk, AFollowerFollowsAgainWhenTheFollowedFigureMovesOff) {
    for (const char* walker : {"box", "strider"}) {
        SCOPED_TRACE(walker);
        BulletWorlds simulation;
        RenderCore render;
        testing_support::ScopedCoreMember<RenderCore> useRender{gameCore.render, &render};
        AnimationCore animations;
        testing_support::ScopedCoreMember<AnimationCore> useAnimations{gameCore.animation, &animations};
        std::string text = "cell 1\norigin -10\ncolumn -10\nheight 0 32\nfloor 0\n";
        for (int row = -10; row < 10; ++row) text += "|....................\n";
        std::vector<testing_support::FixtureFile> files = striderFiles();
        files.push_back(sceneGrid(text));
        WalkWorld world(files);
        ASSERT_NE(world.solid("ground", "floor", 0.0f, -0.5f, 0.0f), nullptr);
        ASSERT_NE(world.w.scene->createModel("box", "post", testing_support::poseAtPoint(-3.0f, 0.0f, -3.0f), 0),
                  nullptr);
        auto* hero = static_cast<Model*>(
            world.w.scene->createModel(walker, "hero", testing_support::poseAtPoint(0.0f, 1.25f, 0.0f), 0));
        ASSERT_NE(hero, nullptr);
        ASSERT_TRUE(hero->push());
        hero->attachPhysics("walker");
        world.w.point("east", 4.0f, 0.0f, 4.0f);
        world.w.point("north", -4.0f, 0.0f, 5.0f);
        world.w.point("west", -5.0f, 0.0f, -4.0f);
        ASSERT_TRUE(world.w.f.lua.load(R"(
            arrivals = 0
            function arrived(name) arrivals = arrivals + 1 end
            local o = world:object("hero")
            o:add_control("character")
            local c = o:control()
            c:follow2model("post", 1.5, 2.5)
            c:setEvent("onmovedone", "arrived")
        )"));
        Character* c = characterOf(hero);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ((c->control().controlFlags & kControlRulesBound) != 0, std::string(walker) == "strider");
        const auto* post =
            static_cast<const Model*>(world.w.scene->lookupModel("post", static_cast<std::int32_t*>(nullptr)));
        ASSERT_NE(post, nullptr);
        const auto nearPost = [&] {
            return horizontalDistance(*hero, post->worldMatrix.m[9], post->worldMatrix.m[11]) < 2.5f;
        };
        const auto walkUntilNear = [&](int limit) {
            for (int frame = 0; frame < limit; ++frame) {
                world.frames(1);
                if (nearPost() && c->animator().state == kAnimatorSkip) return frame;
            }
            return -1;
        };
        ASSERT_GE(walkUntilNear(1200), 0);
        EXPECT_EQ(world.w.f.value("arrivals"), "1");
        EXPECT_TRUE(c->isBusy());
        // The post moves off: the follower sets out again within its update
        // period and arrives by it once more.
        int arrivals = 1;
        for (const char* place : {"east", "north", "west"}) {
            SCOPED_TRACE(place);
            ASSERT_TRUE(world.w.f.lua.load(std::string("world:object('post'):teleport('") + place + "', 0)"));
            ASSERT_FALSE(nearPost());
            ASSERT_GE(walkUntilNear(1800), 0)
                << "the follower stands at " << hero->worldMatrix.m[9] << ", " << hero->worldMatrix.m[11];
            const int now = std::stoi(world.w.f.value("arrivals"));
            EXPECT_GT(now, arrivals);
            arrivals = now;
        }
    }
}

// A model waypoint "route" at the origin, or at x, z when given (its
// facing the identity), whose trajectory holds the points.
bool addRoute(WalkWorld& world, const std::vector<std::array<float, 3>>& points, float x = 0.0f, float z = 0.0f,
              const char* name = "route") {
    auto route = std::make_unique<Y3Pose_Model>(name);
    route->pose = testing_support::poseAtPoint(x, 0.0f, z);
    for (const auto& p : points) {
        PoseVector3 v;
        std::copy(p.begin(), p.end(), v.v);
        route->trajectory.push_back(v);
    }
    return world.w.scene->addWaypoint(std::move(route));
}

TEST(CharacterWalk, ATrajectoryIsWalkedPointByPoint) {
    BulletWorlds simulation;
    WalkWorld world;
    ASSERT_NE(world.solid("ground", "floor", 0.0f, -0.5f, 0.0f), nullptr);
    // The route's own pose, then its points; the walker stands by the
    // second leg and walks back along the route to its pose.
    ASSERT_TRUE(addRoute(world, {{0, 0, 3}, {3, 0, 3}, {3, 0, 6}, {6, 0, 6}, {9, 0, 6}, {12, 0, 6}}));
    Model* hero = world.walker("hero", 3.0f, 4.5f);
    Character* c = characterOf(hero);
    ASSERT_NE(c, nullptr);
    world.frames(10);
    ASSERT_TRUE(c->go2trajectory("route", 0));
    const float marks[][2] = {{3, 3}, {0, 3}, {0, 0}};
    int reached[3] = {-1, -1, -1};
    for (int frame = 0; frame < 900 && reached[2] < 0; ++frame) {
        world.frames(1);
        for (int i = 0; i < 3; ++i)
            if (reached[i] < 0 && horizontalDistance(*hero, marks[i][0], marks[i][1]) < 0.5f) reached[i] = frame;
    }
    ASSERT_GE(reached[0], 0);
    EXPECT_GT(reached[1], reached[0]);
    EXPECT_GT(reached[2], reached[1]);
}

// A trajectory walk ends as a walk to a waypoint does, once: from the
// segment nearest him he walks on to the last point when that segment
// lies in the later half of the points, else back to the waypoint's own
// place, and arrives there facing as the waypoint; a wall across its
// points ends it where he stands, as does standing where no segment
// passes beside him; each end tells the handler and, short of the end,
// logs one line.
TEST(CharacterWalk, ATrajectoryWalkEndsOnceArrivedOrWithItsLine) {
    const struct {
        const char* what;
        float x, z;        // where he stands
        bool wall;         // across the last segment, at x 7.5
        float endX, endZ;  // where the walk arrives
        const char* why;   // or why it ends short
    } cases[] = {
        {"on to the last point", 4.0f, 2.5f, false, 9.0f, 3.0f, nullptr},
        {"back to the waypoint's place", 0.5f, 2.0f, false, 0.0f, 0.0f, nullptr},
        {"into a wall across its points", 4.0f, 2.5f, true, 0.0f, 0.0f, "blocked"},
        {"from beside no segment", 12.0f, 6.0f, false, 0.0f, 0.0f, "no path to walk"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        BulletWorlds simulation;
        WalkWorld world;
        ASSERT_NE(world.solid("ground", "floor", 0.0f, -0.5f, 0.0f), nullptr);
        if (k.wall) {
            ASSERT_NE(world.solid("barrier", "wall", 7.5f, 1.0f, 3.0f), nullptr);
        }
        ASSERT_TRUE(addRoute(world, {{0, 0, 3}, {3, 0, 3}, {6, 0, 3}, {9, 0, 3}}));
        Model* hero = world.walker("hero", k.x, k.z);
        Character* c = characterOf(hero);
        ASSERT_NE(c, nullptr);
        world.frames(10);
        ASSERT_TRUE(world.w.f.lua.load(kWalkEnds));
        ASSERT_TRUE(world.w.f.lua.load(R"(
            local c = world:object("hero"):control()
            set = c:go2trajectory("route")
            c:setEvent("onmovedone", "walked")
        )"));
        EXPECT_EQ(world.w.f.value("set"), "true");
        ASSERT_GE(world.walkUntilResting(*c, 1200), 0) << "the walk never ended; he stands at "
                                                        << hero->worldMatrix.m[9] << ", " << hero->worldMatrix.m[11];
        // It stays ended: no second end, no walking on.
        world.frames(300);
        EXPECT_EQ(world.w.f.value("ends"), "1");
        EXPECT_EQ(c->animator().state, kAnimatorSkip);
        const int lines = loggedLines(world.w, "Character [hero] walk to [route] ends at", "without arriving");
        if (!k.why) {
            EXPECT_EQ(world.w.f.value("last"), "hero true");
            EXPECT_EQ(lines, 0);
            EXPECT_LT(horizontalDistance(*hero, k.endX, k.endZ), 0.15f + 0.02f);
            EXPECT_NEAR(hero->worldMatrix.m[0], 1.0f, 1e-3f);
        } else {
            EXPECT_EQ(world.w.f.value("last"), "hero false");
            EXPECT_EQ(loggedLines(world.w, "Character [hero] walk to [route] ends at",
                                  std::string("without arriving: ") + k.why),
                      1);
            EXPECT_EQ(lines, 1);
            // Short of the wall's face (7.25) by about his capsule's radius.
            if (k.wall) {
                EXPECT_LT(hero->worldMatrix.m[9], 7.25f - 0.2f);
            }
        }
    }
}

// A walk that begins ends: when his physics model goes while he walks,
// the walk ends where he stands, its handler told that he did not arrive
// and one line saying why, before the controller that could not move him
// goes.
TEST(CharacterWalk, AWalkWhosePhysicsGoesEndsAndSaysWhy) {
    BulletWorlds simulation;
    WalkWorld world;
    ASSERT_NE(world.solid("ground", "floor", 0.0f, -0.5f, 0.0f), nullptr);
    Model* hero = world.walker("hero", 0.0f, 0.0f);
    ASSERT_NE(characterOf(hero), nullptr);
    world.frames(10);
    world.w.point("goal", 6.0f, 0.0f, 0.0f);
    ASSERT_TRUE(world.w.f.lua.load(kWalkEnds));
    ASSERT_TRUE(world.w.f.lua.load(R"(
        local c = world:object("hero"):control()
        set = c:go2waypoint("goal")
        c:setEvent("onmovedone", "walked")
    )"));
    ASSERT_EQ(world.w.f.value("set"), "true");
    world.frames(30);
    ASSERT_EQ(world.w.f.value("ends"), "0");
    hero->detachPhysics();
    world.frames(60);
    EXPECT_EQ(world.w.f.value("ends"), "1");
    EXPECT_EQ(world.w.f.value("last"), "hero false");
    EXPECT_EQ(loggedLines(world.w, "Character [hero] walk to [goal] ends at", "without arriving: no physics"), 1);
    EXPECT_EQ(hero->controller, nullptr);
}

// A loop that doubles back on itself: its waypoint at (0, -1.5), then
// (9, -1.5), (9, -10), (-1, -10) and (-1, -2.5), its last segment running
// back up beside its start. Standing at (-1, -2), past that segment's end,
// he stands beside segment 3 alone (8 m off it): he walks straight down to
// its point 3, turns there and goes on up the last segment to point 4,
// where he arrives, the walk never rebuilt across the loop from where he
// stands. At the loop's own start he stands on segment 1, of the earlier
// half: its way back to the waypoint's place ends where he is, and the
// walk arrives there at once. Heading back up from point 3 his progress
// along the path passes the turn: were it held there, he would turn about
// between z -10 and -8 with nothing left of the path walked, and the walk
// would end "blocked".
TEST(CharacterWalk, ALoopThatDoublesBackIsWalkedToTheEndItsStartGives) {
    const struct {
        const char* what;
        float x, z;        // where he stands
        float viaX, viaZ;  // a point the walk passes on its way
        float endX, endZ;  // where it arrives
    } cases[] = {
        {"from beside its third segment", -1.0f, -2.0f, -1.0f, -10.0f, -1.0f, -2.5f},
        {"from the loop's own start", 0.0f, -1.5f, 0.0f, -1.5f, 0.0f, -1.5f},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        BulletWorlds simulation;
        WalkWorld world;
        ASSERT_NE(world.solid("ground", "floor", 0.0f, -0.5f, 0.0f), nullptr);
        ASSERT_TRUE(addRoute(world, {{9, 0, -1.5f}, {9, 0, -10}, {-1, 0, -10}, {-1, 0, -2.5f}}, 0.0f, -1.5f));
        Model* hero = world.walker("hero", k.x, k.z);
        Character* c = characterOf(hero);
        ASSERT_NE(c, nullptr);
        world.frames(10);
        ASSERT_TRUE(world.w.f.lua.load(kWalkEnds));
        ASSERT_TRUE(world.w.f.lua.load(R"(
            local c = world:object("hero"):control()
            set = c:go2trajectory("route")
            c:setEvent("onmovedone", "walked")
        )"));
        EXPECT_EQ(world.w.f.value("set"), "true");
        float nearest = horizontalDistance(*hero, k.viaX, k.viaZ);
        // Forty seconds of the game's time at most.
        for (int frame = 0; frame < 2400 && world.w.f.value("ends") == "0"; ++frame) {
            world.frames(1);
            nearest = std::min(nearest, horizontalDistance(*hero, k.viaX, k.viaZ));
        }
        EXPECT_EQ(world.w.f.value("last"), "hero true")
            << "he stands at " << hero->worldMatrix.m[9] << ", " << hero->worldMatrix.m[11];
        EXPECT_EQ(loggedLines(world.w, "Character [hero] walk to [route] ends at", "without arriving"), 0);
        EXPECT_LT(nearest, 0.5f);
        EXPECT_LT(horizontalDistance(*hero, k.endX, k.endZ), 0.15f + 0.02f);
        world.frames(120);
        EXPECT_EQ(world.w.f.value("ends"), "1");
    }
}

// The docs' loop "round" as written (its waypoint at (0, -1.5), then
// (9, -1.5), (9, -10), (-1, -10) and (-1, -2.5)) walked by figures other
// than the hero: another capsule, another pace, another turn, on an open
// floor with the scene's grid or without one. From (-1, -2) he walks down
// to point 3 and turns about up the last segment; from beside segment 3 he
// walks to point 3 and turns up it. He turns before the point (the way
// ahead he steers by bends there): a turn-about takes him back along what
// he heads for, and the walk arrives at point 4, never turning about
// between point 3 and the points ahead until it ends "blocked".
TEST(CharacterWalk, TheDocsLoopIsWalkedToItsEndByAnyFigure) {
    std::string open = "cell 1\norigin -12\ncolumn -12\nheight 0 32\nfloor 0\n";
    for (int row = 0; row < 24; ++row) open += "|" + std::string(24, '.') + "\n";
    const struct {
        const char* what;
        const char* physics;  // the figure's capsule
        float speed;          // its walking pace (m/s)
        const char* turn;     // [character] angular_walk (rad/s)
        bool grid;            // the scene has a path grid
        float x, z;           // where he stands
        float endX, endZ;     // where the walk arrives
    } cases[] = {
        {"the gardener, from (-1, -2)", "gardener", 1.04f, "5", false, -1.0f, -2.0f, -1.0f, -2.5f},
        {"the gardener on the grid, from (-1, -2)", "gardener", 1.04f, "5", true, -1.0f, -2.0f, -1.0f, -2.5f},
        {"the gardener on the grid, from beside segment 3", "gardener", 1.04f, "5", true, 4.0f, -9.0f, -1.0f, -2.5f},
        {"a stout slow turner on the grid, from (-1, -2)", "stout", 1.6f, "2", true, -1.0f, -2.0f, -1.0f, -2.5f},
        {"a stout slow turner, from beside segment 3", "stout", 1.6f, "2", false, 4.0f, -9.0f, -1.0f, -2.5f},
        {"a quick sharp turner on the grid, from (-1, -2)", "gardener", 4.0f, "9", true, -1.0f, -2.0f, -1.0f, -2.5f},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const testing_support::KeptValues kept(characterSettings);
        testing_support::SettingsFixture settings;
        settings.set("character", "angular_walk", k.turn);
        readCharacterSettings(settings.settings);
        BulletWorlds simulation;
        WalkWorld world(k.grid ? std::vector<testing_support::FixtureFile>{sceneGrid(open)}
                               : std::vector<testing_support::FixtureFile>{});
        ASSERT_NE(world.solid("ground", "floor", 0.0f, -0.5f, 0.0f), nullptr);
        ASSERT_TRUE(addRoute(world, {{9, 0, -1.5f}, {9, 0, -10}, {-1, 0, -10}, {-1, 0, -2.5f}}, 0.0f, -1.5f, "round"));
        Model* figure = world.figure("walker", k.physics, k.x, k.z);
        ASSERT_NE(characterOf(figure), nullptr);
        world.frames(10);
        ASSERT_TRUE(world.w.f.lua.load(kWalkEnds));
        ASSERT_TRUE(world.w.f.lua.load("local c = world:object(\"walker\"):control()\n"
                                       "c:setCharacterSpeed(0, " + std::to_string(k.speed) + ")\n"
                                       "set = c:go2trajectory(\"round\")\n"
                                       "c:setEvent(\"onmovedone\", \"walked\")\n"));
        EXPECT_EQ(world.w.f.value("set"), "true");
        // How near point 3 he comes: he turns before it, by up to 1.6 m on
        // a grid of 1 m cells.
        float nearest = horizontalDistance(*figure, -1.0f, -10.0f);
        // Sixty seconds of the game's time at most.
        for (int frame = 0; frame < 3600 && world.w.f.value("ends") == "0"; ++frame) {
            world.frames(1);
            nearest = std::min(nearest, horizontalDistance(*figure, -1.0f, -10.0f));
        }
        EXPECT_EQ(world.w.f.value("last"), "walker true")
            << "he stands at " << figure->worldMatrix.m[9] << ", " << figure->worldMatrix.m[11];
        EXPECT_EQ(loggedLines(world.w, "Character [walker] walk to [round] ends at", "without arriving"), 0);
        EXPECT_LT(nearest, 1.6f + 0.2f);
        EXPECT_LT(horizontalDistance(*figure, k.endX, k.endZ), 0.15f + 0.02f);
        world.frames(120);
        EXPECT_EQ(world.w.f.value("ends"), "1");
    }
}

// In his eyes the player's keys move him, never a walk: a walk under way
// when the view goes into his eyes, or one a script starts there, ends
// where he stands once it has waited there 10 s of the game's time, its
// handler told that it did not arrive and one line saying why. Back out of
// his eyes before that, the walk goes on and arrives.
TEST(CharacterWalk, AWalkInHisEyesEndsUnlessTheViewLeavesThemInTime) {
    const struct {
        const char* what;
        bool walkFirst;  // set off 10 frames before the view goes into his eyes
        int eyes;        // frames in his eyes before the view goes back; -1 never
        bool arrives;
    } cases[] = {
        {"under way when the view goes into his eyes", true, -1, false},
        {"started in his eyes", false, -1, false},
        {"five seconds in his eyes, then back", true, 300, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        KeyedWalk walk;
        ASSERT_TRUE(walk.start(false));
        WalkWorld& world = walk.world;
        Character* c = walk.c;
        world.w.point("goal", 6.0f, 1.25f, 0.0f);
        ASSERT_TRUE(world.w.f.lua.load(kWalkEnds));
        const std::int32_t before = gameCore.cameraMode;
        const auto setOff = [&] {
            return world.w.f.lua.load(R"(
                local c = world:object("hero"):control()
                c:go2waypoint("goal")
                c:setEvent("onmovedone", "walked")
            )");
        };
        if (k.walkFirst) {
            ASSERT_TRUE(setOff());
            for (int i = 0; i < 10; ++i) walk.frame();
            ASSERT_TRUE(c->animator().active()) << "his walk is not under way";
        }
        gameCore.setCameraMode(1, CurrentTime{});
        if (!k.walkFirst) {
            ASSERT_TRUE(setOff());
        }
        // Twenty seconds of the game's time at most.
        int frame = 0;
        for (; frame < 1200 && world.w.f.value("ends") == "0"; ++frame) {
            if (frame == k.eyes) gameCore.setCameraMode(before, CurrentTime{});
            walk.frame();
        }
        ASSERT_EQ(world.w.f.value("ends"), "1") << "the walk never ended";
        const int lines = loggedLines(world.w, "Character [hero] walk to [goal] ends at", "without arriving: in his eyes");
        if (k.arrives) {
            EXPECT_EQ(world.w.f.value("last"), "hero true");
            EXPECT_EQ(lines, 0);
            EXPECT_LT(horizontalDistance(*walk.hero, 6.0f, 0.0f), 0.15f + 0.02f);
        } else {
            EXPECT_EQ(world.w.f.value("last"), "hero false");
            EXPECT_EQ(lines, 1);
            EXPECT_LE(frame, 10 * 60 + 5);
        }
        for (int i = 0; i < 120; ++i) walk.frame();
        EXPECT_EQ(world.w.f.value("ends"), "1");
    }
}

// The dialog camera modes show the first-person view without handing the
// keys to the player: a scripted walk of the main character moves him.
TEST(CharacterWalk, TheMainCharacterWalksHisScriptedWayInTheDialogModes) {
    for (const int mode : {2, 3}) {
        SCOPED_TRACE(mode);
        BulletWorlds simulation;
        WalkWorld world;
        ASSERT_NE(world.solid("ground", "floor", 0.0f, -0.5f, 0.0f), nullptr);
        Model* hero = world.walker("hero", 0.0f, 0.0f);
        Character* c = characterOf(hero);
        ASSERT_NE(c, nullptr);
        world.frames(20);
        ASSERT_TRUE(gameCore.scene_setMainCharacter(GameObjectLink::fromObject(hero)));
        world.w.point("goal", 4.0f, 0.0f, 0.0f);
        ASSERT_TRUE(world.w.f.lua.load("world.camera = " + std::to_string(mode) + R"(
            world:object("hero"):control():go2waypoint("goal")
        )"));
        ASSERT_EQ(gameCore.cameraMode, mode);
        ASSERT_GE(world.walkUntilResting(*c, 900), 0);
        EXPECT_LT(horizontalDistance(*hero, 4.0f, 0.0f), 0.15f + 0.02f);
    }
}

TEST(CharacterWalk, ForwardHeldForASecondWalksTheMainCharacterWithFootsteps) {
    BulletWorlds simulation;
    testing_support::InputFixture input;
    const int keyboard = input.scripted->addDevice(platform::dinput8::DI8DEVTYPE_KEYBOARD, "Keyboard");
    ASSERT_TRUE(input.input.Initialize());
    input.frame();
    WalkWorld world;
    ASSERT_NE(world.solid("ground", "floor", 0.0f, -0.5f, 0.0f), nullptr);
    Model* hero = world.walker("hero", 0.0f, 0.0f);
    Character* c = characterOf(hero);
    ASSERT_NE(c, nullptr);
    world.frames(20);
    ASSERT_TRUE(gameCore.scene_setMainCharacter(GameObjectLink::fromObject(hero)));
    gameCore.setCameraMode(1, CurrentTime{});
    const float start[3] = {hero->worldMatrix.m[9], hero->worldMatrix.m[10], hero->worldMatrix.m[11]};
    // The first-person view stands at the character's eye.
    EXPECT_NEAR(c->getEyeHeight(false), 0.93f * hero->getEyeHeight(false), 1e-5f);
    double now = 1.0;
    const auto frame = [&] {
        input.frameAt(now);
        world.frames(1);
        now += 1.0 / 60.0;
    };
    input.scripted->queue(keyboard, 0, platform::dinput8::DIK_W, 0x80);
    frame();  // the device reads the press
    int footsteps = 0;
    for (int i = 0; i < 60; ++i) {
        const std::uint8_t foot = c->encoder().leftFoot;
        frame();
        if (c->encoder().leftFoot != foot) ++footsteps;
    }
    input.scripted->queue(keyboard, 0, platform::dinput8::DIK_W, 0);
    for (int i = 0; i < 4; ++i) frame();
    EXPECT_EQ(c->getCurrentState("direction"), "none");
    const float dx = hero->worldMatrix.m[9] - start[0], dz = hero->worldMatrix.m[11] - start[2];
    EXPECT_NEAR(std::sqrt(dx * dx + dz * dz), 2.5f, 0.15f);
    EXPECT_NEAR(dx, 2.5f, 0.15f);  // along its facing
    EXPECT_EQ(footsteps, 2);
    EXPECT_NEAR(hero->worldMatrix.m[10], start[1], 0.05f);
}

}  // namespace

// A trajectory is walked along its own points, not along the grid's
// routes: a leg through cells the scene's grid blocks past a wall's end
// (the wall x 0 to 1, z -5 to 2; the blocked cells two rows farther, to z
// 4) is walked straight, round the wall and on to its last point, however
// long the game's frames are: 60, 30 and 20 a second, and a 20th of a
// second every seventh frame among 60ths.
TEST(CharacterWalk, ATrajectoryThroughBlockedCellsArrivesAtAnyFrameRate) {
    std::string text = "cell 1\norigin -5\ncolumn -5\nheight 0 32\nfloor 0\n";
    for (int row = 0; row < 9; ++row) text += "|.....#....\n";
    text += "|..........\n";
    const struct {
        const char* what;
        double step, longStep;  // every seventh frame takes longStep
    } cases[] = {{"60 frames a second", 1.0 / 60.0, 1.0 / 60.0},
                 {"30 frames a second", 1.0 / 30.0, 1.0 / 30.0},
                 {"20 frames a second", 1.0 / 20.0, 1.0 / 20.0},
                 {"a long frame among short ones", 1.0 / 60.0, 1.0 / 20.0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        BulletWorlds simulation;
        WalkWorld world({sceneGrid(text)});
        ASSERT_NE(world.solid("ground", "floor", 0.0f, -0.5f, 0.0f), nullptr);
        ASSERT_NE(world.solid("wall", "rampart", 0.5f, 1.0f, -1.5f), nullptr);
        // Along the wall's west face, past its end at z 3.5 (in the blocked
        // cells), and back along its east face, 1.5 m off the wall.
        ASSERT_TRUE(addRoute(world, {{-1.5f, 0, -4}, {-1.5f, 0, -3}, {-1.5f, 0, 0}, {-1.5f, 0, 3.5f},
                                     {2.5f, 0, 3.5f}, {2.5f, 0, -3}}));
        Model* hero = world.walker("hero", -1.5f, 1.0f);
        Character* c = characterOf(hero);
        ASSERT_NE(c, nullptr);
        world.frames(10);
        ASSERT_TRUE(world.w.f.lua.load(kWalkEnds));
        ASSERT_TRUE(c->go2trajectory("route", 0));
        c->setEvent("onmovedone", "walked");
        // A minute of the game's time at most.
        double time = 0.0;
        for (int frame = 0; time < 60.0 && world.w.f.value("ends") == "0"; ++frame) {
            const double step = frame % 7 == 3 ? k.longStep : k.step;
            world.frames(1, step);
            time += step;
        }
        EXPECT_EQ(world.w.f.value("last"), "hero true") << "he stands at " << hero->worldMatrix.m[9] << ", "
                                                        << hero->worldMatrix.m[11];
        EXPECT_EQ(loggedLines(world.w, "Character [hero] walk to [route] ends at", "without arriving"), 0);
        EXPECT_LT(horizontalDistance(*hero, 2.5f, -3.0f), 0.15f + 0.02f);
    }
}
