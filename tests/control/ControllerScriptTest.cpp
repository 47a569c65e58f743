// The script class "Controller" as scripts reach it through a model's
// "Object": its methods in order, the controller types a script gives a
// model, and a controller whose model is gone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "control/BoatAnimator.h"
#include "control/BoatControl.h"
#include "control/Character.h"
#include "control/CharacterAnimator.h"
#include "control/ControllerFixture.h"
#include "control/ControllerTarget.h"
#include "control/ModelController.h"
#include "control/PhysicsCore.h"
#include "control/PhysicsTestPackage.h"
#include "control/RecordingController.h"

using testing_support::ControllerWorld;
using testing_support::RecordingController;

namespace {

// Bodies that let a mover walk (a capsule) or sail (a hull to drive).
constexpr const char* kMoverBodies =
    "model walker\nactor capsule body flags controller height 1.8 radius 0.3\n"
    "model hull\nactor box keel size 1 0.25 0.5 at 0 0.25 0 mass 80\n";

// The walk to "goal" under way goes on with its move-done handler
// "arrived", whether the model is a character or a boat.
void expectWalkGoesOn(Model& model) {
    const ControllerTarget* target = nullptr;
    const char* handler = "";
    if (auto* character = dynamic_cast<Character*>(model.controller.get())) {
        target = character->animator().target.get();
        handler = character->handlers[Character::kOnMoveDone];
    } else if (auto* boat = dynamic_cast<BoatControl*>(model.controller.get())) {
        target = boat->animator().target.get();
        handler = boat->handlers[BoatControl::kOnMoveDone];
    }
    ASSERT_NE(target, nullptr);
    EXPECT_STREQ(target->getName(), "goal");
    EXPECT_STREQ(handler, "arrived");
}

TEST(ControllerScript, MethodsForwardInTheirOrder) {
    testing_support::BulletWorlds simulation;
    PhysicsCore physics;
    testing_support::ScopedCoreMember<PhysicsCore> usePhysics{gameCore.physics, &physics};
    ControllerWorld w{testing_support::physicsPackage(kMoverBodies).files};
    Model* hero = w.place("hero");
    ASSERT_NE(hero, nullptr);
    // His capsule: the walks the recording controller is asked are his to take.
    ASSERT_TRUE(hero->attachPhysics("walker"));
    auto recording = std::make_unique<RecordingController>(*hero);
    RecordingController& record = *recording;
    hero->controller = std::move(recording);
    ASSERT_TRUE(w.f.lua.load(R"(
        local c = world:object("hero"):control()
        kind = c:classof()
        speed = c:setCharacterSpeed(3, 1.5)
        results = tostring(c:isItem()) .. tostring(c:isCrouch()) .. tostring(c:isRun())
        c:setLimits(1, 2, 3)
        c:setEvent("onmovedone", "done")
        c:stay()
        c:go2waypoint("a;b")
        c:go2trajectory("route")
        c:follow2model("boat", 1.5, 4)
        state = c:getState("movement")
        c:setCrouch(true)
        c:flipCrouch()
        c:setItem(false)
        c:flipItem()
        c:setRun(true)
        c:flipRun()
    )"));
    EXPECT_EQ(w.f.lua.global("kind"), "Controller");
    EXPECT_EQ(w.f.value("results"), "truetruetrue");
    EXPECT_EQ(w.f.lua.global("state"), "walk");
    // The recording controller is no Character: the speed table refuses it.
    EXPECT_EQ(w.f.value("speed"), "false");
    EXPECT_TRUE(w.logged("Invalid controller type"));
    const std::vector<std::string> expected = {
        "isItem", "isCrouch", "isRun", "setLimits 1.000000 2.000000 3.000000", "setEvent onmovedone done", "stay",
        "go2waypoint a;b list", "go2trajectory route 0", "follow2model boat 1.500000 4.000000",
        "getCurrentState movement", "setCrouch 1", "flipCrouch", "setItem 0", "flipItem", "setRun 1", "flipRun"};
    EXPECT_EQ(record.calls, expected);
}

TEST(ControllerScript, ObjectsGiveTheirModelsControllersByTypeName) {
    ControllerWorld w;
    ASSERT_NE(w.place("rowboat"), nullptr);
    struct Case {
        const char* name;
        const char* result;
        std::int32_t type;  // of the model's controller afterwards, 0 for none
        const char* message;
    };
    const Case cases[] = {
        // A boat without a body to drive could never move.
        {"BOAT", "false", 0, "Can't give object [rowboat] a controller of type [boat]: it has no physics model"},
        {"character", "true", 1, ""},
        {"Position", "true", 3, ""},
        {"none", "true", 0, ""},
        {"", "false", 0, "Unsupported controller type [] for object [rowboat]"},
        {"raft", "false", 0, "Invalid ModelControllerType map name [raft]"},
    };
    for (const Case& c : cases) {
        w.log().clear();
        ASSERT_TRUE(w.f.lua.load(std::string("o = world:object('rowboat'); added = o:add_control('") + c.name +
                                 "'); c = o:control(); kind = o:classof()"));
        EXPECT_EQ(w.f.value("added"), c.result) << c.name;
        EXPECT_EQ(w.f.lua.global("kind"), "Object");
        Model* model = static_cast<Model*>(w.scene->lookupModel("rowboat"));
        ModelController* controller = model->controller.get();
        EXPECT_EQ(controller ? controller->getType() : 0, c.type) << c.name;
        EXPECT_EQ(w.f.value("c") == "nil", c.type == 0) << c.name;
        if (c.message[0]) {
            EXPECT_TRUE(w.logged(c.message)) << c.name;
        }
    }
    EXPECT_TRUE(w.logged("Unsupported controller type [raft] for object [rowboat]"));

    // The base answers of a position controller and a character reach the
    // script: "getState" is not supported, "setLimits" does nothing.
    w.log().clear();
    ASSERT_TRUE(w.f.lua.load("o:add_control('position'); state = o:control():getState('action')"));
    EXPECT_EQ(w.f.lua.global("state"), "");
    EXPECT_TRUE(w.logged("Controller NOT support getCUrrentState()"));
    // A new character binds its model's animation rules (none here): the
    // model's first character said so, a later one says nothing again.
    ASSERT_TRUE(w.f.lua.load("o:add_control('character')"));
    EXPECT_FALSE(w.logged("Required animation rules map"));
    w.log().clear();
    ASSERT_TRUE(w.f.lua.load("o:control():setLimits(1, 2, 3)"));
    EXPECT_TRUE(w.log().records().empty());
}

TEST(ControllerScript, AControllerOfAGoneModelIsAScriptError) {
    ControllerWorld w;
    Model* boat = w.place("boat");
    ASSERT_NE(boat, nullptr);
    ASSERT_TRUE(w.f.lua.load("o = world:object('boat'); o:add_control('position'); c = o:control()"));
    ASSERT_TRUE(w.f.lua.load("ok, err = pcall(function() return c:isRun() end)"));
    EXPECT_EQ(w.f.value("ok"), "true");

    // A replaced controller is gone as well.
    ASSERT_TRUE(w.f.lua.load("o:add_control('character')"));
    ASSERT_TRUE(w.f.lua.load("ok, err = pcall(function() return c:isRun() end)"));
    EXPECT_EQ(w.f.value("ok"), "false");
    EXPECT_NE(w.f.lua.global("err").find("[Controller] object no longer exists"), std::string::npos);

    ASSERT_TRUE(w.f.lua.load("c = o:control()"));
    ASSERT_TRUE(w.scene->deleteModel(boat));
    ASSERT_TRUE(w.f.lua.load(R"(
        ok, err = pcall(function() return c:getState("action") end)
        objectOk, objectErr = pcall(function() return o:control() end)
    )"));
    EXPECT_EQ(w.f.value("ok"), "false");
    EXPECT_NE(w.f.lua.global("err").find("[Controller] object no longer exists"), std::string::npos);
    EXPECT_EQ(w.f.value("objectOk"), "false");
    EXPECT_NE(w.f.lua.global("objectErr").find("[Object] object no longer exists"), std::string::npos);
}

// A model its controller could never move is refused where a script asks
// for it, false with one line and the model as it was: a boat's controller
// for a model without a body to drive, a character's for one whose
// physics model holds no capsule, and a walk or a sail of such a model,
// whichever way it got its controller. A model that can move is given its
// controller and sets off; so does a character without any physics model
// (he may be the main character; his walk ends at its first step). With
// the scene's physics bodies hidden, a walk or a sail is refused the same
// way; the controller itself is given (the bodies may come back).
TEST(ControllerScript, AModelItsControllerCannotMoveIsRefusedWhereAsked) {
    constexpr const char* kBodies =
        "model walker\nactor capsule body flags controller height 1.8 radius 0.3\n"
        "model hull\nactor box keel size 1 0.25 0.5 at 0 0.25 0 mass 80\n"
        "model fixed\nactor box keel flags modelLink size 1 0.25 0.5 mass 80\n"
        "model slab\nactor box ground flags static group 0 size 2 0.5 2\n";
    const struct {
        const char* what;
        const char* physics;  // the model's physics description, or none
        std::int32_t given;   // the controller it has before the call, 0 none
        const char* call;     // the script's call
        const char* line;     // the one line of a refusal; "" when taken
        std::int32_t after;   // the model's controller afterwards, 0 none
        bool fall = false;    // the scene runs 3 s before the controller is given
        bool water = false;   // a static slab lies under the hull
        bool out = false;     // world:collision(nil, false) before the call
    } cases[] = {
        {"a boat without physics", nullptr, 0, "o:add_control('boat')",
         "Can't give object [mover] a controller of type [boat]: it has no physics model", 0},
        {"a boat whose hull follows its model", "fixed", 0, "o:add_control('boat')",
         "Can't give object [mover] a controller of type [boat]: its physics model has no dynamic body to drive", 0},
        {"a character of a static body", "slab", 0, "o:add_control('character')",
         "Can't give object [mover] a controller of type [character]: its physics model has no controller capsule", 0},
        {"a static body's position controller kept", "slab", 3, "o:add_control('character')",
         "Can't give object [mover] a controller of type [character]: its physics model has no controller capsule", 3},
        {"a walk of a character of a static body", "slab", 1, "o:control():go2waypoint('goal')",
         "Model [mover] can't move to [goal]: its physics model has no controller capsule", 1},
        {"a follow of a character of a static body", "slab", 1, "o:control():follow2model('post', 1, 2)",
         "Model [mover] can't move to [post]: its physics model has no controller capsule", 1},
        {"a sail of a boat without physics", nullptr, 2, "o:control():go2waypoint('goal')",
         "Model [mover] can't move to [goal]: it has no physics model", 2},
        {"a sail of a boat whose hull follows its model", "fixed", 2, "o:control():follow2model('post', 1, 2)",
         "Model [mover] can't move to [post]: its physics model has no dynamic body to drive", 2},
        {"a boat with its hull", "hull", 0, "o:add_control('boat')", "", 2},
        {"a boat whose hull fell away with nothing below", "hull", 0, "o:add_control('boat')",
         "Can't give object [mover] a controller of type [boat]: its hull has fallen more than 20 m below the model",
         0, true},
        {"a sail of a boat whose hull fell away before its controller came", "hull", 2,
         "o:control():go2waypoint('goal')",
         "Model [mover] can't move to [goal]: its hull has fallen more than 20 m below the model", 2, true},
        {"a boat whose hull fell onto the water", "hull", 0, "o:add_control('boat')", "", 2, true, true},
        {"a sail of a boat with its hull", "hull", 2, "o:control():go2waypoint('goal')", "", 2},
        {"a character without physics", nullptr, 0, "o:add_control('character')", "", 1},
        {"a walk of a character without physics", nullptr, 1, "o:control():go2waypoint('goal')", "", 1},
        {"a walk of a character with his capsule", "walker", 1, "o:control():go2waypoint('goal')", "", 1},
        {"a walk of a character whose capsule is out of the world", "walker", 1, "o:control():go2waypoint('goal')",
         "Model [mover] can't move to [goal]: its controller capsule is out of the physics world", 1, false, false,
         true},
        {"a trajectory walk of a character whose capsule is out of the world", "walker", 1,
         "o:control():go2trajectory('goal')",
         "Model [mover] can't move to [goal]: its controller capsule is out of the physics world", 1, false, false,
         true},
        {"a follow of a character whose capsule is out of the world", "walker", 1,
         "o:control():follow2model('post', 1, 2)",
         "Model [mover] can't move to [post]: its controller capsule is out of the physics world", 1, false, false,
         true},
        {"a sail of a boat whose hull is out of the world", "hull", 2, "o:control():go2waypoint('goal')",
         "Model [mover] can't move to [goal]: its hull is out of the physics world", 2, false, false, true},
        // The bodies may be shown again: the controller is given.
        {"a boat whose hull is out of the world", "hull", 0, "o:add_control('boat')", "", 2, false, false, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        testing_support::BulletWorlds simulation;
        PhysicsCore physics;
        testing_support::ScopedCoreMember<PhysicsCore> usePhysics{gameCore.physics, &physics};
        ControllerWorld w{testing_support::physicsPackage(kBodies).files};
        Model* model = w.place("mover");
        ASSERT_NE(model, nullptr);
        ASSERT_NE(w.place("post", 4.0f, 0.0f, 4.0f), nullptr);
        w.point("goal", 3.0f, 0.0f, 0.0f);
        if (k.water) {
            Model* water = w.place("water", 0.0f, -0.6f, 0.0f);
            ASSERT_NE(water, nullptr);
            ASSERT_TRUE(water->attachPhysics("slab"));
        }
        if (k.physics) {
            ASSERT_TRUE(model->attachPhysics(k.physics));
        }
        for (int frame = 0; k.fall && frame < 180; ++frame) {
            w.scene->updatePhase0(CurrentTime(1.0 / 60.0), 0);
            w.scene->updatePhase1(CurrentTime(1.0 / 60.0), 0);
        }
        if (k.given && (!model->controller || model->controller->getType() != k.given)) {
            ASSERT_NE(model->setController(k.given), nullptr);
        }
        ASSERT_TRUE(w.f.lua.load("o = world:object('mover')"));
        if (k.out) {
            ASSERT_TRUE(w.f.lua.load("hidden = world:collision(nil, false)"));
            ASSERT_EQ(w.f.value("hidden"), "true");
        }
        w.log().clear();
        ASSERT_TRUE(w.f.lua.load(std::string("r = ") + k.call));
        ModelController* controller = model->controller.get();
        EXPECT_EQ(controller ? controller->getType() : 0, k.after);
        if (k.line[0]) {
            EXPECT_EQ(w.f.value("r"), "false");
            ASSERT_EQ(w.log().records().size(), 1u);
            EXPECT_EQ(w.log().records()[0].text, k.line);
            if (controller) {
                EXPECT_FALSE(controller->isBusy());
            }
            // No drive took the model down to its fallen hull.
            EXPECT_EQ(model->worldMatrix.m[10], 0.0f);
        } else {
            EXPECT_EQ(w.f.value("r"), "true");
        }
    }
}

// A walk or a sail that cannot set off says so: go2waypoint gives false,
// and the move under way goes on with its handler, so no arrival is
// reported for a step never taken.
TEST(ControllerScript, AWaypointTextThatNamesNoWaypointOfTheSceneIsRefused) {
    struct Refused {
        const char* text;
        const char* missing;  // the name the log gives
    };
    const Refused refused[] = {{"nowhere", "nowhere"}, {"", ""}, {"{nowhere}", "nowhere"}, {"nowhere;goal", "nowhere"},
                               {";,", ""}};
    for (const char* type : {"character", "boat"}) {
        SCOPED_TRACE(type);
        testing_support::BulletWorlds simulation;
        PhysicsCore physics;
        testing_support::ScopedCoreMember<PhysicsCore> usePhysics{gameCore.physics, &physics};
        ControllerWorld w{testing_support::physicsPackage(kMoverBodies).files};
        Model* model = w.place("mover");
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(model->attachPhysics(std::string(type) == "boat" ? "hull" : "walker"));
        w.point("goal", 3.0f, 0.0f, 0.0f);
        ASSERT_TRUE(w.f.lua.load(std::string("c = world:object('mover'):add_control('") + type + R"(')
            c = world:object('mover'):control()
            first = c:go2waypoint("goal")
            c:setEvent("onmovedone", "arrived")
        )"));
        ASSERT_EQ(w.f.value("first"), "true");
        const auto targetName = [&] {
            const ControllerTarget* target = nullptr;
            if (auto* character = dynamic_cast<Character*>(model->controller.get()))
                target = character->animator().target.get();
            else if (auto* boat = dynamic_cast<BoatControl*>(model->controller.get()))
                target = boat->animator().target.get();
            return std::string(target ? target->getName() : "(none)");
        };
        const auto handler = [&] {
            if (auto* character = dynamic_cast<Character*>(model->controller.get()))
                return std::string(character->handlers[Character::kOnMoveDone]);
            return std::string(static_cast<BoatControl*>(model->controller.get())->handlers[BoatControl::kOnMoveDone]);
        };
        for (const Refused& k : refused) {
            SCOPED_TRACE(k.text);
            w.log().clear();
            ASSERT_TRUE(w.f.lua.load(std::string("again = c:go2waypoint('") + k.text + "')"));
            EXPECT_EQ(w.f.value("again"), "false");
            EXPECT_TRUE(w.logged(std::string("Can't find target waypoint with name [") + k.missing +
                                 "]. Target DISABLED"));
            EXPECT_EQ(targetName(), "goal");
            EXPECT_EQ(handler(), "arrived");
            EXPECT_TRUE(model->controller->isBusy());
        }
        // A list whose first name is found sets off for it; the name the
        // scene lacks is reported when the target takes its aim.
        ASSERT_TRUE(w.f.lua.load("listed = c:go2waypoint('goal;nowhere')"));
        EXPECT_EQ(w.f.value("listed"), "true");
        EXPECT_EQ(targetName(), "goal;nowhere");
        EXPECT_EQ(handler(), "");
    }
}

// A follow or a trajectory walk whose object or waypoint the scene lacks
// does not set off, nor does a follow of the mover itself or at a
// negative distance, nor a link of the mover to itself or to a model
// linked to it (it would follow nothing and never walk): false with the
// reason in the log, and the move under way goes on with its handler. One
// that finds its object or trajectory sets off as before.
TEST(ControllerScript, AFollowOrTrajectoryTheSceneLacksIsRefused) {
    struct Refused {
        const char* type;
        const char* call;
        const char* message;
    };
    const Refused refused[] = {
        {"character", "c:follow2model('nobody', 1, 2)", "Can't find game object with name [nobody]"},
        {"character", "c:follow2model('', 1, 2)", "Expected object [] for character target (follow mode)"},
        {"character", "c:go2trajectory('nowhere')", "Trajectory target: expected waypoint [nowhere] with trajectory"},
        {"character", "c:go2trajectory('')", "Trajectory target: expected waypoint [] with trajectory"},
        {"character", "c:go2trajectory('goal')", "Trajectory target: expected waypoint [goal] with trajectory"},
        {"character", "c:go2trajectory('bare')", "Trajectory target: expected trajectory on waypoint [bare]"},
        {"boat", "c:follow2model('nobody', 1, 2)", "Can't find game object with name [nobody]"},
        {"character", "c:follow2model('mover', 1, 2)", "Model [mover] can't follow itself"},
        {"boat", "c:follow2model('mover', 1, 2)", "Model [mover] can't follow itself"},
        {"character", "c:follow2model('post', -1, 2)", "Model [mover] can't follow [post] at distances -1.000000 and 2.000000"},
        {"boat", "c:follow2model('post', 1, -2)", "Model [mover] can't follow [post] at distances 1.000000 and -2.000000"},
        {"character", "world:object('mover'):link_object('mover')",
         "Object [mover] link: can't link to [mover]: it is the object itself or linked to it"},
        {"character", "world:object('post'):link_object('mover') and world:object('mover'):link_object('post')",
         "Object [mover] link: can't link to [post]: it is the object itself or linked to it"},
    };
    for (const Refused& k : refused) {
        SCOPED_TRACE(std::string(k.type) + " " + k.call);
        testing_support::BulletWorlds simulation;
        PhysicsCore physics;
        testing_support::ScopedCoreMember<PhysicsCore> usePhysics{gameCore.physics, &physics};
        ControllerWorld w{testing_support::physicsPackage(kMoverBodies).files};
        Model* model = w.place("mover");
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(model->attachPhysics(std::string(k.type) == "boat" ? "hull" : "walker"));
        ASSERT_NE(w.place("post", 4.0f, 0.0f, 4.0f), nullptr);
        w.point("goal", 3.0f, 0.0f, 0.0f);
        // A model waypoint without a trajectory.
        auto bare = std::make_unique<Y3Pose_Model>("bare");
        bare->pose = testing_support::poseAtPoint(-3.0f, 0.0f, 0.0f);
        ASSERT_TRUE(w.scene->addWaypoint(std::move(bare)));
        ASSERT_TRUE(w.f.lua.load(std::string("c = world:object('mover'):add_control('") + k.type + R"(')
            c = world:object('mover'):control()
            first = c:go2waypoint("goal")
            c:setEvent("onmovedone", "arrived")
        )"));
        ASSERT_EQ(w.f.value("first"), "true");
        w.log().clear();
        ASSERT_TRUE(w.f.lua.load(std::string("again = ") + k.call));
        EXPECT_EQ(w.f.value("again"), "false");
        EXPECT_TRUE(w.logged(k.message));
        expectWalkGoesOn(*model);
        EXPECT_TRUE(model->controller->isBusy());
        EXPECT_EQ(model->link.parent().value, 0u);

        // The object that is there is followed.
        ASSERT_TRUE(w.f.lua.load("followed = c:follow2model('post', 1, 2)"));
        EXPECT_EQ(w.f.value("followed"), "true");
        const ControllerTarget* target = nullptr;
        if (auto* character = dynamic_cast<Character*>(model->controller.get()))
            target = character->animator().target.get();
        else
            target = static_cast<BoatControl*>(model->controller.get())->animator().target.get();
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->getType(), kTargetFollow);
    }
}

// Models that follow each other round would walk round each other for
// ever: a follow that closes a ring of followers, two or three long, is
// refused as a link that closes a loop is, false with one line, and the
// walk under way goes on with its handler. Once the ring is broken (the
// followed model stays) the same follow is taken.
TEST(ControllerScript, AFollowThatClosesARingOfFollowersIsRefused) {
    constexpr const char* kLine =
        "Model [mover] can't follow [post]: [post] follows [mover], directly or down a chain of followers";
    const struct {
        const char* what;
        const char* type;  // the mover's controller
        const char* ring;  // the follows before the mover's
    } cases[] = {
        {"two characters", "character", "post:follow2model('mover', 1, 2)"},
        {"a boat and a character", "boat", "post:follow2model('mover', 1, 2)"},
        {"three characters", "character", "post:follow2model('gate', 1, 2) and gate:follow2model('mover', 1, 2)"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        testing_support::BulletWorlds simulation;
        PhysicsCore physics;
        testing_support::ScopedCoreMember<PhysicsCore> usePhysics{gameCore.physics, &physics};
        ControllerWorld w{testing_support::physicsPackage(kMoverBodies).files};
        Model* model = w.place("mover");
        ASSERT_NE(model, nullptr);
        ASSERT_TRUE(model->attachPhysics(std::string(k.type) == "boat" ? "hull" : "walker"));
        ASSERT_NE(w.place("post", 4.0f, 0.0f, 4.0f), nullptr);
        ASSERT_NE(w.place("gate", -4.0f, 0.0f, 4.0f), nullptr);
        w.point("goal", 3.0f, 0.0f, 0.0f);
        ASSERT_TRUE(w.f.lua.load(std::string("world:object('mover'):add_control('") + k.type + R"(')
            c = world:object('mover'):control()
            first = c:go2waypoint("goal")
            c:setEvent("onmovedone", "arrived")
            world:object('post'):add_control('character')
            world:object('gate'):add_control('character')
            post = world:object('post'):control()
            gate = world:object('gate'):control()
        )"));
        ASSERT_EQ(w.f.value("first"), "true");
        ASSERT_TRUE(w.f.lua.load(std::string("ring = ") + k.ring));
        ASSERT_EQ(w.f.value("ring"), "true");
        w.log().clear();
        ASSERT_TRUE(w.f.lua.load("closed = c:follow2model('post', 1, 2)"));
        EXPECT_EQ(w.f.value("closed"), "false");
        ASSERT_EQ(w.log().records().size(), 1u);
        EXPECT_EQ(w.log().records()[0].text, kLine);
        expectWalkGoesOn(*model);

        // The ring broken, the follow is taken.
        ASSERT_TRUE(w.f.lua.load("post:stay(); gate:stay(); broken = c:follow2model('post', 1, 2)"));
        EXPECT_EQ(w.f.value("broken"), "true");
    }
}

}  // namespace
