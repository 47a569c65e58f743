// The model controller: the controllers made by type, the base behaviour of
// every operation with its "not supported" message, the speed table setter
// and the position smoother that follows the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "control/BoatControl.h"
#include "control/Character.h"
#include "control/ControllerFixture.h"
#include "control/ModelController.h"
#include "control/PositionController.h"
#include "foundation/DataStream.h"
#include "input/ViewSmoother.h"
#include "scene/CameraFixture.h"

using testing_support::ControllerWorld;

namespace {

// Refused and accepted type numbers run against one model, so the accepted loop also covers
// replacing a controller that is already set. A refusal has to return null, leave the
// kModelHasController bit clear and write nothing to the log.
TEST(ModelController, CreateMakesTheThreeTypesAndNothingElse) {
    ControllerWorld w;
    Model* boat = w.place("boat", 3.0f, 1.0f, -2.0f);
    ASSERT_NE(boat, nullptr);
    // Whatever placing the model logged is dropped here, so the empty-log check after the loop
    // speaks for the refused calls alone.
    w.log().clear();
    // 0 and 4 sit just outside the accepted range 1 to 3; -1 and 99 cover a negative number and
    // one far above it.
    for (std::int32_t type : {0, 4, -1, 99}) {
        EXPECT_EQ(ModelController::create(*boat, type), nullptr) << type;
        EXPECT_EQ(boat->setController(type), nullptr) << type;
        EXPECT_FALSE(boat->stateWords[0] & kModelHasController);
    }
    EXPECT_TRUE(w.log().records().empty());
    struct Case {
        std::int32_t type;
        // The class is tested with dynamic_cast as well as by getType(), because an object of the
        // wrong class could still answer with the right number. Later tests static_cast the result
        // of setController on the strength of this.
        std::function<bool(ModelController*)> isClass;
    };
    const Case cases[] = {
        {1, [](ModelController* c) { return dynamic_cast<Character*>(c) != nullptr; }},
        {2, [](ModelController* c) { return dynamic_cast<BoatControl*>(c) != nullptr; }},
        {3, [](ModelController* c) { return dynamic_cast<PositionController*>(c) != nullptr; }},
    };
    // From the second pass on, setController runs while the model still holds the previous
    // controller. The owner, the state bit and the smoother's start must come out right after a
    // replacement too.
    for (const Case& c : cases) {
        ModelController* made = boat->setController(c.type);
        ASSERT_NE(made, nullptr) << c.type;
        EXPECT_EQ(made->getType(), c.type);
        EXPECT_TRUE(c.isClass(made)) << c.type;
        // owner() is compared by address: the controller must refer to this very model, not to an
        // equal one.
        EXPECT_EQ(&made->owner(), boat);
        EXPECT_TRUE(boat->stateWords[0] & kModelHasController);
        // The smoother starts at the model's position: two stages, 0.05 s
        // and 0.10 s.
        ASSERT_EQ(made->positionSmoother.stages.size(), 2u);
        EXPECT_FLOAT_EQ(made->positionSmoother.stages[0].timeConstant, 0.05f);
        EXPECT_FLOAT_EQ(made->positionSmoother.stages[1].timeConstant, 0.10f);
        EXPECT_FLOAT_EQ(made->positionSmoother.output[0], 3.0f);
        EXPECT_FLOAT_EQ(made->positionSmoother.output[1], 1.0f);
        EXPECT_FLOAT_EQ(made->positionSmoother.output[2], -2.0f);
    }
    // The main character's controller is the model's.
    ASSERT_TRUE(gameCore.scene_setMainCharacterByName("boat"));
    // The controller compared here is the type 3 one left by the last pass of the loop.
    EXPECT_EQ(gameCore.scene_getMainController(), boat->controller.get());
    // The test leaves the boat as main character and takes away just its controller. The scene
    // must then answer null, so a pointer remembered from before the removal would fail the check
    // below.
    boat->removeController();
    EXPECT_EQ(boat->controller, nullptr);
    EXPECT_FALSE(boat->stateWords[0] & kModelHasController);
    EXPECT_EQ(gameCore.scene_getMainController(), nullptr);
    // Releasing a controller leaves no smoother behind.
    EXPECT_FALSE(w.logged("Release vector smoother before destructor call"));
}

// A controller that supplies only the operations every controller must
// have, so that all others keep the base body.
class BareController : public ModelController {
public:
    explicit BareController(Model& owner) : ModelController(owner) {}
    // The object is built directly and is not installed through setController, so nothing in the
    // test picks a class from this number.
    std::int32_t getType() const override { return TypePosition; }
    bool update(const CurrentTime&) override { return true; }
    void moveLocal(const float*, const float*) override {}
    bool setPose(const Matrix34&, double) override { return true; }
    void getOrientation(Matrix33&) const override {}
    void stopSilently() override {}
    void stopTarget() override {}
    void copyControlState(const AnimationControl&) override {}
    void bindAnimationRules(const char*) override {}
    bool isBusy() const override { return false; }
    void onMainCharacter() override {}
    std::int32_t write(DataStream&) override { return 0; }
    std::int32_t read(DataStream&) override { return 0; }
};

// The base body of every operation.
TEST(ModelController, EveryBaseOperationAnswersWithItsMessage) {
    ControllerWorld w;
    Model* post = w.place("post", 1.0f, 2.0f, 3.0f);
    ASSERT_NE(post, nullptr);
    // The controller keeps a reference to its owner. Being declared after the world, it is
    // destroyed before it.
    BareController c(*post);
    // Shared by the EyeGET and addPosition rows. Its position starts at zero, so the sum 0.000000
    // in the addPosition row shows that the base body left the position alone.
    Matrix34 matrix = matrix34Identity();
    const float limits[3] = {1.0f, 2.0f, 3.0f};
    struct Case {
        const char* slot;
        // Results of different kinds (bool, float, string, nothing) are turned into text, so that
        // one table and one comparison serve them all. std::string against const char* compares
        // the characters, not the pointers.
        std::function<std::string()> call;
        const char* result;
        const char* message;  // "" when the operation logs nothing
    };
    auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    // Adapts an action without a result to the table's string signature, with "-" standing for "no
    // result". The inner lambda captures f by value because the parameter is gone once none
    // returns.
    auto none = [](std::function<void()> f) {
        return [f] {
            f();
            return std::string("-");
        };
    };
    const Case cases[] = {
        {"isCrouch", [&] { return flag(c.isCrouch()); }, "false", ""},
        {"isItem", [&] { return flag(c.isItem()); }, "false", ""},
        {"isRun", [&] { return flag(c.isRun()); }, "false", ""},
        {"detach", none([&] { c.detach(); }), "-", ""},
        {"setEvent", [&] { return flag(c.setEvent("onmovedone", "f")); }, "false",
         "Controller not support optional EVENTS"},
        {"onActionDone", [&] { return flag(c.onActionDone("open")); }, "true", ""},
        {"getCurrentState", [&] { return "[" + c.getCurrentState("action") + "]"; }, "[]",
         "Controller NOT support getCUrrentState()"},
        {"run", none([&] { c.run(1); }), "-", "Controller NOT support RUN"},
        {"EyeGET", [&] { return flag(c.EyeGET(matrix)); }, "false", "Controller NOT support EyeGET method()"},
        {"stay", [&] { return flag(c.stay()); }, "false", "Controller NOT support NONE target type"},
        {"go2waypoint", [&] { return flag(c.go2waypoint("a", true)); }, "false",
         "Controller NOT support WAYPOINT target type"},
        {"follow2model", [&] { return flag(c.follow2model("hero", 1.0f, 2.0f)); }, "false",
         "Controller NOT support FOLLOW target type"},
        {"go2trajectory", [&] { return flag(c.go2trajectory("route", 1)); }, "false",
         "Controller NOT support TRAJECTORY target type"},
        {"onPush", [&] { return flag(c.onPush()); }, "true", ""},
        {"onPop", [&] { return flag(c.onPop()); }, "true", ""},
        {"getEyeHeight", [&] { return std::to_string(c.getEyeHeight(true)); }, "0.000000", ""},
        {"addPosition", [&] {
             // The call has to come before the sum is built, since addPosition changes its
             // argument rather than returning a value.
             c.addPosition(matrix);
             return std::to_string(matrix.m[9] + matrix.m[10] + matrix.m[11]);
         }, "0.000000", ""},
        {"setLimits", none([&] { c.setLimits(limits); }), "-", ""},
        {"resetInput", none([&] { c.resetInput(); }), "-", ""},
        {"onLookMotion", none([&] { c.onLookMotion(1.0f, -1.0f, 0.5f); }), "-", ""},
        {"keys", none([&] {
             // Several setters share one row and one log check, so a message from any of them
             // fails the row.
             c.setForwardKey(true);
             c.setBackwardKey(true);
             c.setLeftKey(true);
             c.setRightKey(false);
         }), "-", ""},
        {"stance", none([&] {
             c.flipCrouch();
             c.flipItem();
             c.setCrouch(true);
             c.setItem(true);
         }), "-", ""},
        {"running", none([&] {
             c.stopRun();
             c.setRun(true);
             c.flipRun();
             c.setAutoWalk(false);
             c.reserved();
         }), "-", ""},
    };
    for (const Case& k : cases) {
        // Clearing before each call ties the records read below to this one operation.
        w.log().clear();
        // The operation runs inside this comparison, so the log records must be fetched after it,
        // not before.
        EXPECT_EQ(k.call(), k.result) << k.slot;
        const auto records = w.log().records();
        // An empty message has the terminator as its first character, which selects the branch
        // that expects a silent operation.
        if (k.message[0]) {
            // This is an ASSERT because records[0] is read next and would be out of range on an
            // empty log. The count of one also rules out a second message.
            ASSERT_EQ(records.size(), 1u) << k.slot;
            EXPECT_EQ(records[0].text, k.message) << k.slot;
        } else {
            EXPECT_TRUE(records.empty()) << k.slot;
        }
    }
    // The do-nothing operations changed nothing a script can see.
    EXPECT_FALSE(c.isCrouch() || c.isItem() || c.isRun());
}

// Character and boat both take index 8 and refuse 9. The position controller refuses even indexes
// 0 and 8, which are good for the other two, so its refusal comes from the type and carries a
// different message.
TEST(ModelController, SpeedTableAcceptsItsRangeByControllerType) {
    ControllerWorld w;
    Model* hero = w.place("hero");
    Model* boat = w.place("boat");
    Model* post = w.place("post");
    ASSERT_TRUE(hero && boat && post);
    // The tables are read through the concrete classes, while the setter is called through the
    // model's base controller pointer. The casts hold because type 1 makes a Character and type 2
    // a BoatControl.
    auto* character = static_cast<Character*>(hero->setController(1));
    auto* rowboat = static_cast<BoatControl*>(boat->setController(2));
    post->setController(3);
    struct Case {
        Model* model;
        std::int32_t index;
        bool accepted;
        const char* message;
        // Rows that give no fifth value use 7.5, which a float holds exactly and which prints as
        // 7.500000. The two not-a-number rows supply their own.
        float value = 7.5f;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {hero, 8, true, "Set character [hero] speed [8] to [7.500000]"},
        {hero, 0, true, "Set character [hero] speed [0] to [7.500000]"},
        {hero, 9, false, "Invalid controller speed target type 9"},
        {hero, -1, false, "Invalid controller speed target type -1"},
        {boat, 2, true, "Set boat [boat] speed [2] to [7.500000]"},
        {boat, 7, true, "Set boat [boat] speed [7] to [7.500000]"},
        {boat, 8, true, "Set boat [boat] speed [8] to [7.500000]"},
        {boat, 9, false, "Invalid controller speed target type 9"},
        {hero, 0, false, "Can't set controller speed [0] to [nan]: not a number", nan},
        {boat, 2, false, "Can't set controller speed [2] to [inf]: not a number", inf},
        {post, 0, false, "Invalid controller type"},
        {post, 8, false, "Invalid controller type"},
    };
    for (const Case& c : cases) {
        // The tables are copied afresh for every row because accepted values stay: after the first
        // row hero's entry 8 is 7.5 for the rest of the test. The comparison is therefore with the
        // state just before this call.
        float heroBefore[Character::kSpeedEntries];
        float boatBefore[BoatControl::kSpeedEntries];
        std::copy(std::begin(character->speeds), std::end(character->speeds), heroBefore);
        std::copy(std::begin(rowboat->speeds), std::end(rowboat->speeds), boatBefore);
        w.log().clear();
        EXPECT_EQ(c.model->controller->setCharacterSpeed(c.index, c.value), c.accepted) << c.message;
        EXPECT_TRUE(w.logged(c.message)) << c.message;
        // No script is under the call: a refusal has no script position to
        // write before its line.
        EXPECT_FALSE(w.logged("------------------")) << c.message;
        for (std::int32_t i = 0; i < Character::kSpeedEntries; ++i) {
            const bool stored = c.accepted && c.model == hero && i == c.index;
            // An entry may change only if the call was accepted, went to this model and named this
            // index. For {boat, 7}, boat entry 7 must be 7.5, while its other entries and the
            // whole hero table keep their old values. A stored NaN would fail as well, since it
            // equals nothing.
            EXPECT_FLOAT_EQ(character->speeds[i], stored ? 7.5f : heroBefore[i]) << c.message << " " << i;
        }
        for (std::int32_t i = 0; i < BoatControl::kSpeedEntries; ++i) {
            const bool stored = c.accepted && c.model == boat && i == c.index;
            EXPECT_FLOAT_EQ(rowboat->speeds[i], stored ? 7.5f : boatBefore[i]) << c.message << " " << i;
        }
    }
    // A script's refusal is preceded by the script's position; its
    // success writes none.
    for (const bool accepted : {false, true}) {
        w.log().clear();
        // For a character, index 1 lies inside the table and 9 is one past its last entry, so the
        // same script succeeds once and is refused once.
        const std::string index = accepted ? "1" : "9";
        ASSERT_TRUE(w.f.lua.load("\nfunction speed()\n  ok = world:object('hero'):control():setCharacterSpeed(" +
                                 index + ", 2)\nend\nspeed()\n"));
        EXPECT_EQ(w.f.value("ok"), accepted ? "true" : "false");
        EXPECT_EQ(w.logged("------------------"), !accepted);
        EXPECT_EQ(w.logged("package\\test.lua speed() at 3: "), !accepted);
    }
}

// Direct control: only a character is directed; with the waypoint flag a
// model waypoint's own sequence is appended, anything else is reported.
TEST(ModelController, DirectControlTargetsAreForCharactersOnly) {
    ControllerWorld w;
    // The scene takes ownership of this waypoint below and leaves the local pointer null, so the
    // rest of the test refers to it by name.
    auto bench = std::make_unique<Y3Pose_Model>("bench");
    std::snprintf(bench->animation, sizeof(bench->animation), "%s", "[sit_down]");
    w.scene->addWaypoint(std::move(bench));
    // A plain point, not a model waypoint: it exists but has no sequence to append.
    w.point("spot", 1.0f, 0.0f, 1.0f);
    Model* hero = w.place("hero");
    ASSERT_NE(hero, nullptr);
    // The target is valid, so the refusal comes from the model having no controller; the next call
    // shows the same for a boat controller.
    EXPECT_FALSE(hero->checkDirectControlTarget("bench", true));
    hero->setController(ModelController::TypeBoat);
    EXPECT_FALSE(hero->checkDirectControlTarget("bench", true));
    // The two refusals must also have left the animation stack empty, not just returned false.
    EXPECT_TRUE(hero->animation.body().instances().empty());

    hero->setController(ModelController::TypeCharacter);
    w.log().clear();
    EXPECT_TRUE(hero->checkDirectControlTarget("bench", true));
    // The waypoint's sequence reached the animation stack (the test
    // packages hold no such animation).
    EXPECT_TRUE(w.logged("Can't load animation [sit_down] data"));
    // Must stay ahead of the "spot" and "nowhere" calls, which log this very text; the log is not
    // cleared in between.
    EXPECT_FALSE(w.logged("for direct control target"));
    // The result is true although the target is reported as unsuitable. It tells whether the
    // model's controller takes direct control, not whether the target was good.
    EXPECT_TRUE(hero->checkDirectControlTarget("spot", true));
    EXPECT_TRUE(w.logged("Model [hero]: Expected model waypoint destination (spot) for direct control target"));
    // No waypoint of this name was added. A missing target and one of the wrong kind give the same
    // result and the same message.
    EXPECT_TRUE(hero->checkDirectControlTarget("nowhere", true));
    EXPECT_TRUE(w.logged("Model [hero]: Expected model waypoint destination (nowhere) for direct control target"));
    // Without the flag the controller is sent to the target.
    w.log().clear();
    EXPECT_TRUE(hero->checkDirectControlTarget("bench", false));
    // The call returned true for bad targets too, so the busy state is what shows that the target
    // was taken up.
    EXPECT_TRUE(hero->controller->isBusy());
}

// ---- The position controller

// A base pose whose own axes differ from the world's: x row along world +z,
// y row along world +x, z row along world +y, standing at (1, 2, 3).
Matrix34 turnedPose() {
    Matrix34 pose{};
    // Nine rotation values by row, then the position in m[9] to m[11]. An offset of (0, 2, 0) in
    // this pose lands at (1, 2, 3) + 2 x (1, 0, 0) = (3, 2, 3); applied along the world's axes it
    // would give (1, 4, 3), so the two cases can be told apart.
    const float rows[12] = {0, 0, 1, 1, 0, 0, 0, 1, 0, 1, 2, 3};
    std::copy(rows, rows + 12, pose.m);
    return pose;
}

// Opposite keys held together do not cancel out: forward with back gives -1 on y, left with right
// gives +1 on x. The two axes are independent, as the forward and right row shows.
TEST(PositionController, HeldFlagsMoveTheTargetOffsetWithBackAndRightWinning) {
    struct Case {
        bool forward, back, left, right;
        float x, y;  // sign of the target offset after one frame
    };
    const Case cases[] = {
        {false, false, false, false, 0.0f, 0.0f},
        {true, false, false, false, 0.0f, 1.0f},
        {true, true, false, false, 0.0f, -1.0f},
        {false, false, true, false, -1.0f, 0.0f},
        {false, false, true, true, 1.0f, 0.0f},
        {true, false, false, true, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        // A new world for each row makes the offset start from zero, so the value after one frame
        // is exactly one step.
        ControllerWorld w;
        Model* post = w.place("post", 1.0f, 2.0f, 3.0f);
        ASSERT_NE(post, nullptr);
        auto* p = static_cast<PositionController*>(post->setController(ModelController::TypePosition));
        p->setForwardKey(c.forward);
        p->setBackwardKey(c.back);
        p->setLeftKey(c.left);
        p->setRightKey(c.right);
        post->updateFrame(testing_support::frameAt(1.0, 0.1), 0);
        // 0.1 x 150 x 0.005 per held axis; z never moves.
        const float* target = p->offsetSmoother.stages.front().value;
        EXPECT_NEAR(target[0], c.x * 0.075f, 1e-6f) << c.forward << c.back << c.left << c.right;
        EXPECT_NEAR(target[1], c.y * 0.075f, 1e-6f) << c.forward << c.back << c.left << c.right;
        EXPECT_EQ(target[2], 0.0f);
        post->removeController();
    }
}

// Holding a key moves the target at a steady rate up to its limit, and releasing it leaves the
// target there instead of returning it to zero.
TEST(PositionController, ForwardHeldSettlesAtTheLimitAlongThePosesOwnAxis) {
    ControllerWorld w;
    Model* post = w.place("post", 1.0f, 2.0f, 3.0f);
    ASSERT_NE(post, nullptr);
    auto* p = static_cast<PositionController*>(post->setController(ModelController::TypePosition));
    // Defaults: limits (3, 2, 0), rates (0.005, 0.005, 0.01), stages 0.3,
    // 0.4 and 0.5 s, the offset at 0.
    ASSERT_EQ(p->offsetSmoother.stages.size(), 3u);
    const float constants[3] = {0.3f, 0.4f, 0.5f};
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(p->offsetSmoother.stages[i].timeConstant, constants[i]);
    EXPECT_EQ(p->limits[0], 3.0f);
    EXPECT_EQ(p->limits[1], 2.0f);
    EXPECT_EQ(p->limits[2], 0.0f);
    EXPECT_FLOAT_EQ(post->worldMatrix.m[10], 2.0f);

    // The model hands every new pose to its controller.
    p->setPose(turnedPose(), 0.0);
    p->setForwardKey(true);
    // One clock runs through the three loops, so the controller sees time moving forward from
    // phase to phase.
    double t = 1.0;
    // A frame adds 0.1 x 150 x 0.005 = 0.075, so the limit of 2 is reached on the 27th frame. The
    // remaining frames of these ten seconds check that the target stays there.
    for (; t < 11.0; t += 0.1) post->updateFrame(testing_support::frameAt(t, 0.1), 0);
    EXPECT_FLOAT_EQ(p->offsetSmoother.stages.front().value[1], 2.0f);
    p->setForwardKey(false);
    // Ten more seconds without a key let the three stages, whose constants add up to 1.2 s, settle
    // to within the 1e-3 tolerance used below.
    for (; t < 21.0; t += 0.1) post->updateFrame(testing_support::frameAt(t, 0.1), 0);
    // 2 along the pose's y row (world +x); rotation as the pose.
    const float expected[12] = {0, 0, 1, 1, 0, 0, 0, 1, 0, 3, 2, 3};
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(post->worldMatrix.m[i], expected[i], 1e-3f) << i;
    // Get pose answers the base pose's rotation, not the moved model's.
    Matrix33 rotation{};
    p->getOrientation(rotation);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(rotation.m[i], expected[i]) << i;

    // Limits from a script bound the offset on each axis; a zero limit pins it.
    ASSERT_TRUE(w.f.lua.load("world:object('post'):control():setLimits(0.5, 0.25, 0)"));
    p->setLeftKey(true);
    p->setBackwardKey(true);
    // The y target has to travel from 2 to -0.25. Even at 0.075 a frame that takes 30 frames, well
    // within the roughly 100 run here, so both axes end on their new negative limits.
    for (; t < 31.0; t += 0.1) post->updateFrame(testing_support::frameAt(t, 0.1), 0);
    const float* target = p->offsetSmoother.stages.front().value;
    EXPECT_FLOAT_EQ(target[0], -0.5f);
    EXPECT_FLOAT_EQ(target[1], -0.25f);
    EXPECT_EQ(target[2], 0.0f);
}

TEST(PositionController, SaveRecordLeavesTheFlagsOutAndAReadClearsThem) {
    ControllerWorld w;
    Model* post = w.place("post", 1.0f, 2.0f, 3.0f);
    ASSERT_NE(post, nullptr);
    auto* p = static_cast<PositionController*>(post->setController(ModelController::TypePosition));
    p->setPose(turnedPose(), 0.0);
    const float limits[3] = {1.5f, 0.5f, 0.25f};
    p->setLimits(limits);
    p->setForwardKey(true);
    p->setRightKey(true);
    // One frame with the keys held puts a time and a non-zero target into the smoother, so the
    // record carries more than default values.
    post->updateFrame(testing_support::frameAt(1.0, 0.1), 0);

    MemoryStream first(true);
    const std::int32_t bytes = p->write(first);
    // Pose, limits, the smoother (time, output, count, 3 stages of 24), the
    // reserved words.
    EXPECT_EQ(bytes, 48 + 12 + (8 + 12 + 4 + 3 * 24) + 32);
    // The returned count must match what was really written, because the copies below take their
    // length from it.
    ASSERT_EQ(first.size(), bytes);

    Model* other = w.place("other");
    ASSERT_NE(other, nullptr);
    auto* q = static_cast<PositionController*>(other->setController(ModelController::TypePosition));
    // These are the flags opposite to those held on the writing controller. The read must neither
    // keep the reader's own nor take over the writer's.
    q->setBackwardKey(true);
    q->setLeftKey(true);
    // The stream stands at its end after the write and has to be rewound before it is read.
    first.setPosition(0);
    EXPECT_EQ(q->read(first), bytes);
    EXPECT_FALSE(q->forward || q->back || q->left || q->right);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(q->basePose.m[i], p->basePose.m[i]) << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(q->limits[i], limits[i]) << i;
    MemoryStream second(true);
    ASSERT_EQ(q->write(second), bytes);
    // Stage times are cleared by a read; everything else is the same.
    for (std::int32_t i = 0; i < 60; ++i) EXPECT_EQ(second.data()[i], first.data()[i]) << i;

    // A record cut short fails the read; so do a pose or limits that are
    // not numbers.
    MemoryStream cut(first.data(), bytes - 10);
    EXPECT_LT(q->read(cut), 0);
    // Byte 36 is m[9] of the pose, the first position value (9 x 4); byte 52 is the second limit
    // (48 + 4).
    for (std::int32_t offset : {36, 52}) {
        std::vector<std::uint8_t> damaged(first.data(), first.data() + bytes);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        std::memcpy(damaged.data() + offset, &nan, sizeof(nan));
        MemoryStream in(damaged.data(), bytes);
        w.log().clear();
        EXPECT_LT(q->read(in), 0) << offset;
        EXPECT_TRUE(w.logged("Can't read position controller of [other]: its pose or limits are not numbers"))
            << offset;
    }
    // Nor does a smoother value that is not a number: its time (a double),
    // its output, a stage's constant or value. The refused record leaves
    // the controller as it was.
    for (std::int32_t offset : {60, 68, 84, 92, 136}) {
        std::vector<std::uint8_t> damaged(first.data(), first.data() + bytes);
        // The time takes eight bytes, so it needs a double NaN. Four bytes of a float NaN could
        // land in the low half and leave an ordinary number.
        if (offset == 60) {
            const double nan = std::numeric_limits<double>::quiet_NaN();
            std::memcpy(damaged.data() + offset, &nan, sizeof(nan));
        } else {
            const float nan = std::numeric_limits<float>::quiet_NaN();
            std::memcpy(damaged.data() + offset, &nan, sizeof(nan));
        }
        MemoryStream in(damaged.data(), bytes);
        w.log().clear();
        EXPECT_LT(q->read(in), 0) << offset;
        EXPECT_TRUE(w.logged("Can't read position controller of [other]: its smoother holds values that are not "
                             "numbers"))
            << offset;
        // The controller is written out again and compared with the record saved after the good
        // read. A smoother partly overwritten before the refusal would show up as a differing
        // byte.
        MemoryStream again(true);
        ASSERT_EQ(q->write(again), bytes);
        for (std::int32_t i = 60; i < bytes; ++i) EXPECT_EQ(again.data()[i], second.data()[i]) << offset << " " << i;
    }
}

TEST(PositionController, TheViewOfItsMainCharacterTakesItsViewOffset) {
    ControllerWorld w;
    Model* post = w.place("post", 5.0f, 0.0f, 5.0f);
    ASSERT_NE(post, nullptr);
    PositionController* p = nullptr;
    {
        auto* made = post->setController(ModelController::TypePosition);
        p = static_cast<PositionController*>(made);
    }
    // The matrix goes in with a turned rotation and the position (1, 2, 3), and comes out with no
    // rotation and (0, -1, 6). PositionController's addPosition thus replaces the contents instead
    // of adding to them.
    Matrix34 offset = turnedPose();
    p->addPosition(offset);
    const float expected[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, -1, 6};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(offset.m[i], expected[i]) << i;

    ASSERT_TRUE(gameCore.scene_setMainCharacterByName("post"));
    ViewSmoother view;
    // The 4 must not appear in the result, since the controller's offset replaces the view's
    // position. The forward offset is still added afterwards: 6 + 0.5 = 6.5 on z.
    view.position[0] = 4.0f;
    view.forwardOffset = 0.5f;
    Matrix34 out{};
    view.getViewMatrix(1.0, out);
    EXPECT_EQ(out.m[9], 0.0f);
    EXPECT_EQ(out.m[10], -1.0f);
    EXPECT_EQ(out.m[11], 6.5f);
    view.release();

    // Stop frees the offset smoother; the model then stays where it is.
    post->updateFrame(testing_support::frameAt(1.0, 0.1), 0);
    const Matrix34 before = post->worldMatrix;
    p->detach();
    EXPECT_TRUE(p->offsetSmoother.stages.empty());
    // With a key held, a working smoother would move the model. That it stays exactly in place
    // shows that the frame copes with an empty stage list, and it leaves a flag set for the check
    // that follows.
    p->setForwardKey(true);
    post->updateFrame(testing_support::frameAt(2.0, 0.1), 0);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(post->worldMatrix.m[i], before.m[i]) << i;
    // Becoming the main character clears the flags.
    p->onMainCharacter();
    EXPECT_FALSE(p->forward);
    // The controller is destroyed before the log is searched, so a message from its destruction
    // would be caught.
    post->removeController();
    EXPECT_FALSE(w.logged("Release vector smoother before destructor call"));
}

}  // namespace
