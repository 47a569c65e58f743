// The camera core: projection, screen mapping, mode pinning, effects, the
// stack blender's end and the save record.
#include "scene/CameraCore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/DataStream.h"
#include "model/Model.h"
#include "render/RenderCore.h"
#include "ui/StillFrameData.h"
#include "scene/CameraFixture.h"
#include "scene/CameraSettings.h"
#include "support/TestSupport.h"

using testing_support::CameraScene;
using testing_support::frameAt;
using testing_support::poseAt;
using testing_support::ScopedGameCore;

namespace {

// Keeps the process-wide camera settings for the test.
struct SettingsGuard {
    // Both copies are taken by the member initializers when the guard is constructed, so declare
    // the guard before the test changes either global. The destructor then puts them back even
    // when a failed ASSERT leaves the test early.
    CameraSettings saved = cameraSettings;
    float aspect = cameraServices.displayAspect;
    ~SettingsGuard() {
        cameraSettings = saved;
        cameraServices.displayAspect = aspect;
    }
};

// Returns a copy of the written bytes, because the stream and its buffer end with this function.
// Comparing two such copies compares all that the record stores.
std::vector<std::uint8_t> bytesOf(CameraCore& camera) {
    MemoryStream stream;
    EXPECT_GT(camera.write(stream), 0);
    return std::vector<std::uint8_t>(stream.data(), stream.data() + stream.size());
}

// With 73 degrees the half angle is 36.5, so the horizontal factor is 1 / tan(36.5) = 1.351, and
// the fixed 5:4 aspect makes the vertical one 1.25 times that, 1.689. The -1 given to initialize
// leaves the field of view to the settings.
TEST(CameraCore, DefaultFieldOfViewAndFixedAspectGiveTheProjection) {
    ScopedGameCore core;
    SettingsGuard guard;
    cameraSettings = CameraSettings{};
    cameraServices.displayAspect = 16.0f / 9.0f;  // ignored while the aspect is fixed
    CameraCore camera(nullptr, "test");
    ASSERT_TRUE(camera.initialize(-1.0f));
    EXPECT_FLOAT_EQ(camera.currentFov, 73.0f);
    const float h = 1.0f / std::tan(36.5f * 3.14159265f / 180.0f);
    EXPECT_NEAR(camera.horizontalFactor, h, 1e-5f);
    EXPECT_NEAR(camera.verticalFactor, 1.25f * h, 1e-5f);
    // Near is 0.15 and far is 800, so q is about -1.00019. With row vectors and w = -z, a point at
    // z = -0.15 gets depth 0.15 * -q + q * 0.15 = 0, and one at z = -800 gets depth 800 with w
    // 800, which is 1 after the divide.
    const float q = 800.0f / (0.15f - 800.0f);
    const float expected[16] = {h, 0, 0, 0, 0, 1.25f * h, 0, 0, 0, 0, q, -1, 0, 0, q * 0.15f, 0};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(camera.projectionMatrix[i], expected[i], 1e-5f) << i;

    // Without the fixed aspect the display's own aspect counts.
    cameraSettings.fixedAspectRatio = false;
    // A new angle scales both factors alike, so the ratio of the two shows the aspect alone: now
    // the 16:9 set above, no longer 5:4.
    camera.setProjection(60.0f);
    EXPECT_NEAR(camera.verticalFactor / camera.horizontalFactor, 16.0f / 9.0f, 1e-5f);
}

// Screen positions are in a 1024 by 768 space whatever the real display is, so a point straight
// ahead lands on 512, 384. The camera stands at 1, 2, 3 and looks along minus z.
TEST(CameraCore, ScreenProjectionRaysAndPointsBehind) {
    ScopedGameCore core;
    SettingsGuard guard;
    cameraSettings = CameraSettings{};
    CameraCore camera(nullptr, "test");
    camera.pose = poseAt(1.0f, 2.0f, 3.0f);
    camera.initialize(-1.0f);

    float screen[2];
    const float ahead[3] = {1.0f, 2.0f, -7.0f};
    camera.projectToScreen(ahead, screen);
    EXPECT_NEAR(screen[0], 512.0f, 1e-3f);
    EXPECT_NEAR(screen[1], 384.0f, 1e-3f);

    // A ray through the screen point of a world point runs through that point.
    const float point[3] = {3.0f, 3.0f, -6.0f};
    // Seen from the camera the point is 2 to the right, 1 up and 9 ahead, so it must land right of
    // the centre and above it.
    camera.projectToScreen(point, screen);
    EXPECT_GT(screen[0], 512.0f);
    EXPECT_LT(screen[1], 384.0f);  // above the centre: y grows downwards
    float ray[3];
    camera.screenRay(screen[0], screen[1], ray);
    // The expected direction is the point less the camera position, (2, 1, -9), scaled to length
    // one: about (0.216, 0.108, -0.970). screenRay must give a unit vector too, since the
    // components are compared directly.
    float toward[3] = {point[0] - 1.0f, point[1] - 2.0f, point[2] - 3.0f};
    vector3Normalize(toward);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(ray[k], toward[k], 1e-4f);

    // This point is 7 behind the camera and half a unit off its axis. A bare perspective divide
    // would put it some 50 units from the centre, well inside the screen, so the test demands at
    // least 20000 on both axes.
    const float behind[3] = {1.5f, 2.5f, 10.0f};
    camera.projectToScreen(behind, screen);
    EXPECT_GE(std::fabs(screen[0] - 512.0f), 20000.0f);
    EXPECT_GE(std::fabs(screen[1] - 384.0f), 20000.0f);
}

// The plane is given in world space but stored for clip space. The test checks that the stored
// plane, applied to a transformed point, still yields the signed world distance, so both the side
// and the scale are kept.
TEST(CameraCore, ClipPlaneKeepsTheSideOfEveryPoint) {
    ScopedGameCore core;
    CameraCore camera(nullptr, "test");
    camera.pose = poseAt(0.0f, 1.0f, 0.0f);
    camera.initialize(-1.0f);
    const float point[3] = {0.0f, 0.0f, -5.0f};
    const float normal[3] = {0.0f, 0.6f, 0.8f};
    camera.setClipPlane(point, normal);
    ASSERT_TRUE(camera.clipPlaneSet);
    // By the plane equation the samples lie on the plane (0), in front of it (0.6 * 2 + 0.8 * 2 =
    // 2.8) and behind it (0.6 * -1 + 0.8 * -4 = -3.8).
    const float samples[3][3] = {{0.0f, 0.0f, -5.0f}, {1.0f, 2.0f, -3.0f}, {-2.0f, -1.0f, -9.0f}};
    for (const auto& p : samples) {
        // The point is a row vector multiplied from the left, so column col gathers the elements k
        // * 4 + col. The result is not divided by w: the distance is equal only for the undivided
        // clip coordinates.
        float clip[4] = {};
        const float world[4] = {p[0], p[1], p[2], 1.0f};
        for (int col = 0; col < 4; ++col)
            for (int k = 0; k < 4; ++k) clip[col] += world[k] * camera.viewProjection[k * 4 + col];
        float inClip = 0.0f;
        for (int k = 0; k < 4; ++k) inClip += camera.clipPlane[k] * clip[k];
        const float inWorld = normal[0] * (p[0] - point[0]) + normal[1] * (p[1] - point[1]) + normal[2] * (p[2] - point[2]);
        EXPECT_NEAR(inClip, inWorld, 1e-3f);
    }
    camera.clearClipPlane();
    EXPECT_FALSE(camera.clipPlaneSet);
}

// The order of the steps is part of the test, because a fixed view takes over the mode that was in
// force when it was entered. Game modes 6 and 7 therefore expect different results here, 4 and 0,
// though both lead to mode 1 by themselves.
TEST(CameraCore, ModesFollowTheGameAndPinOnEnteringAFixedView) {
    ScopedGameCore core;
    CameraScene world;
    CameraCore& camera = world.camera();
    struct Step {
        std::int32_t gameMode;
        std::uint32_t expected;
    };
    // Game (4), then Stillframe (1 from 4: pinned to 4), Movie (0), Editor
    // (1 again: pinned to 0), 3d (8).
    const Step steps[] = {{1, 4}, {6, 4}, {5, 0}, {7, 0}, {10, 8}, {4, 6}};
    double t = 0.0;
    for (const Step& step : steps) {
        gameCore.cameraMode = step.gameMode;
        // The effective mode is read after an update that has seen the new game mode, with time
        // moving on by 0.1 for each step.
        camera.update(frameAt(t += 0.1, 0.1));
        EXPECT_EQ(camera.effectiveMode(), step.expected) << "game mode " << step.gameMode;
    }
    // A stack playing uses row 11: mode 5; leaving it for a fixed view is
    // no pin.
    gameCore.flags |= kGameFlagCameraOverride;
    // The bit is set by hand and no stack is loaded. The game mode is still 4, which gave 6 a
    // moment ago, so the bit alone changes the result.
    camera.update(frameAt(t += 0.1, 0.1));
    EXPECT_EQ(camera.effectiveMode(), 5u);
    gameCore.flags &= ~kGameFlagCameraOverride;
    // The same game mode gave 4 in the table, where it was entered from mode 4. Entered from the
    // stack's mode 5 it shows its own mode 1.
    gameCore.cameraMode = 6;
    camera.update(frameAt(t += 0.1, 0.1));
    EXPECT_EQ(camera.effectiveMode(), 1u);
}

TEST(CameraCore, EffectNamesAreComparedLowerCased) {
    ScopedGameCore core;
    CameraCore camera(nullptr, "test");
    EXPECT_TRUE(camera.setEffect("CRAZY"));
    EXPECT_EQ(camera.effect, CameraEffectCrazy);
    // A refused name returns false, logs the possible names and leaves the effect chosen before in
    // place.
    EXPECT_FALSE(camera.setEffect("wobble"));
    EXPECT_TRUE(core.log().contains("Can't set effect: invalid name: possible names is [none, crazy]"));
    EXPECT_EQ(camera.effect, CameraEffectCrazy);
    camera.initialize(-1.0f);
    // The frustum keeps the plain projection while projectionMatrix carries the effect. The effect
    // must leave the depth term alone; element 1, which is zero in a plain projection, shows that
    // it was applied.
    const float q = camera.frustum.projection[10];
    EXPECT_FLOAT_EQ(camera.projectionMatrix[10], q);
    EXPECT_NE(camera.projectionMatrix[1], 0.0f);  // the crazy matrix shears
    EXPECT_TRUE(camera.setEffect("none"));
}

// The text asks for a hold of 2 seconds at cam1 with no blend before it. The override bit is set
// by playStack itself, before the first update, and is cleared by the update in which the hold
// runs out.
TEST(CameraCore, StackHoldsTheWaypointThenItsEndClearsTheOverrideBit) {
    ScopedGameCore core;
    CameraScene world;
    Matrix34 waypoint = poseAt(4.0f, 1.0f, 2.0f);
    world.addCamera("cam1", waypoint);
    CameraCore& camera = world.camera();
    gameCore.cameraMode = 1;
    camera.update(frameAt(0.0, 0.0));

    CameraStack stack;
    ASSERT_TRUE(stack.parseCommands("[2 cam1]"));
    ASSERT_TRUE(camera.playStack(stack, false));
    // The caller may clear its stack straight after playStack: playback goes on in the updates
    // below, so it doesn't depend on these items.
    stack.clear();
    EXPECT_NE(gameCore.flags & kGameFlagCameraOverride, 0u);
    camera.update(frameAt(0.5, 0.5));
    EXPECT_EQ(camera.effectiveMode(), 5u);
    // The camera stands at the waypoint, looking the waypoint's way (its
    // third axis reversed).
    EXPECT_FLOAT_EQ(camera.pose.m[9], 4.0f);
    EXPECT_FLOAT_EQ(camera.pose.m[11], 2.0f);
    EXPECT_FLOAT_EQ(camera.pose.m[8], -1.0f);
    camera.update(frameAt(1.5, 1.0));
    EXPECT_NE(gameCore.flags & kGameFlagCameraOverride, 0u);
    // The steps since the start add up to 0.5 + 1.0 + 1.1 = 2.6 seconds, past the hold of 2. At
    // 1.5 seconds the bit still had to be set.
    camera.update(frameAt(2.6, 1.1));
    EXPECT_EQ(gameCore.flags & kGameFlagCameraOverride, 0u);
    EXPECT_TRUE(camera.blender.empty());
    // With the override bit gone, the next frame follows the game mode again, and game mode 1
    // gives 4 as it does without a stack.
    camera.update(frameAt(2.7, 0.1));
    EXPECT_EQ(camera.effectiveMode(), 4u);

    // A missing waypoint fails the entry's frame with its message.
    ASSERT_TRUE(stack.parseCommands("[nowhere]"));
    // The waypoint's name is looked up while the entry plays, not when the stack is handed over,
    // so the message is expected after the update.
    camera.playStack(stack, false);
    stack.clear();
    camera.update(frameAt(2.8, 0.1));
    EXPECT_TRUE(core.log().contains("Can't find camera with name [nowhere]"));
    camera.stopStack();
    EXPECT_EQ(gameCore.flags & kGameFlagCameraOverride, 0u);
}

// Both texts mean a blend of 1 second and then a hold of 5. The camera starts at x = 0, so half a
// second into the first blend it is at 2, and after 1.5 seconds it rests at cam1 in the hold.
TEST(CameraCore, StacksFadeInFromTheCameraAndCrossFadeIntoANewStack) {
    ScopedGameCore core;
    CameraScene world;
    world.addCamera("cam1", poseAt(4.0f, 0.0f, 0.0f));
    world.addCamera("cam2", poseAt(-4.0f, 0.0f, 0.0f));
    CameraCore& camera = world.camera();
    CameraStack stack;
    ASSERT_TRUE(stack.parseCommands("1[5 cam1]"));
    camera.playStack(stack, false);
    stack.clear();
    camera.update(frameAt(0.5, 0.5));
    EXPECT_NEAR(camera.pose.m[9], 2.0f, 1e-4f);  // half-way from where it stood
    camera.update(frameAt(1.5, 1.0));
    EXPECT_NEAR(camera.pose.m[9], 4.0f, 1e-4f);

    // A new stack with a blend fades out of the playing entry.
    ASSERT_TRUE(stack.parseCommands("1[5 cam2]"));
    camera.playStack(stack, false);
    stack.clear();
    // Half a second into the second blend the position is midway between 4 and -4, which is 0. The
    // blend starts at the playing entry's pose, not at the pose from before the first stack.
    camera.update(frameAt(2.0, 0.5));
    EXPECT_NEAR(camera.pose.m[9], 0.0f, 1e-4f);
    camera.update(frameAt(2.5, 0.5));
    EXPECT_NEAR(camera.pose.m[9], -4.0f, 1e-4f);
    // Once the blend is complete the entry that faded out must be gone, leaving only the one that
    // holds cam2.
    EXPECT_EQ(camera.blender.entries.size(), 1u);
    camera.stopStack();
}

// Stacks stored raw (a dialog's saved stack) bypass the command reader:
// an item whose envelope cannot be set is never played, and a pose that is
// not finite is never taken.
TEST(CameraCore, StacksWithBadTimesAreRefusedAndPosesStayFinite) {
    struct Case {
        float blendTime, hold, curve;
    };
    // Each row spoils one or two of the three envelope values: negative, not a number, infinite,
    // or a curve of 25. Only the second item gets them, so a valid first item must not save the
    // stack.
    const Case cases[] = {
        {-1.0f, 0.0f, 1.0f},
        {0.0f, -5.0f, 1.0f},
        {0.5f, -5.0f, 1.0f},
        {-12345.0f, 0.0f, 1.0f},
        {std::nanf(""), 0.0f, 1.0f},
        {1.0f, INFINITY, 1.0f},
        {1.0f, 0.0f, 25.0f},
    };
    for (const Case& c : cases) {
        // The scene and the game core are built anew for each row, so the log message and the flag
        // checked below can only come from that row.
        ScopedGameCore core;
        CameraScene world;
        world.addCamera("cam1", poseAt(4.0f, 0.0f, 0.0f));
        CameraCore& camera = world.camera();
        CameraStack stack;
        // The text must be valid to get past the reader, which rejects negative times itself. The
        // bad values are then written straight into the item.
        ASSERT_TRUE(stack.parseCommands("[cam1] [current]"));
        stack.items[1].blendTime = c.blendTime;
        stack.items[1].hold = c.hold;
        stack.items[1].curve = c.curve;
        EXPECT_FALSE(camera.playStack(stack, false)) << c.blendTime << " " << c.hold << " " << c.curve;
        stack.clear();
        EXPECT_EQ(gameCore.flags & kGameFlagCameraOverride, 0u);
        EXPECT_TRUE(camera.blender.empty());
        EXPECT_TRUE(core.log().contains("can't set the envelope of stack item"));
    }

    ScopedGameCore core;
    CameraScene world;
    CameraCore& camera = world.camera();
    camera.update(frameAt(0.0, 0.1));
    CameraStack stack;
    ASSERT_TRUE(stack.parseCommands("[1 current z10]"));
    // The zoom is no part of the envelope, so playStack accepts the item. The infinite move must
    // be caught later, when the pose is worked out.
    stack.items[0].zoom = INFINITY;
    ASSERT_TRUE(camera.playStack(stack, false));
    stack.clear();
    // The 29 frames cover 2.9 seconds, well past the hold of 1, so the stack must end normally
    // even though its pose could not be used.
    for (int frame = 1; frame < 30; ++frame) camera.update(frameAt(0.1 * frame, 0.1));
    EXPECT_EQ(gameCore.flags & kGameFlagCameraOverride, 0u);
    for (float v : camera.pose.m) EXPECT_TRUE(std::isfinite(v));
}

// The two queries differ: isObjectVisible asks whether the object is in the view, while
// isWithinDistance compares the distance less the object's radius with render parameter 12. The
// box behind the camera fails the first and passes the second.
TEST(CameraCore, ObjectsInViewAndWithinTheVisibilityDistance) {
    ScopedGameCore core;
    CameraScene world;
    CameraCore& camera = world.camera();
    camera.update(frameAt(0.0, 0.1));  // at the origin, looking along -z
    Scene& scene = *world.scene;
    GameObject* ahead = scene.createModel("box", "ahead", poseAt(0.0f, 0.0f, -5.0f), 0);
    GameObject* behind = scene.createModel("box", "behind", poseAt(0.0f, 0.0f, 5.0f), 0);
    GameObject* far = scene.createModel("box", "far", poseAt(0.0f, 0.0f, -12.0f), 0);
    ASSERT_TRUE(ahead && behind && far);
    EXPECT_TRUE(camera.isObjectVisible(ahead));
    EXPECT_FALSE(camera.isObjectVisible(behind));
    EXPECT_FALSE(camera.isObjectVisible(nullptr));

    // The limit is restored by hand at the end. Only EXPECT checks follow, which don't leave the
    // test, so the last line is reached even after a failure.
    const float saved = gameCore.renderParameters[12];
    EXPECT_EQ(saved, 3000.0f);
    EXPECT_TRUE(camera.isWithinDistance(far));
    gameCore.renderParameters[12] = 10.0f;
    EXPECT_TRUE(camera.isWithinDistance(ahead));
    EXPECT_TRUE(camera.isWithinDistance(behind));  // distance only, not the view
    EXPECT_FALSE(camera.isWithinDistance(far));    // 12 less its radius is not below 10
    gameCore.renderParameters[12] = 12.5f;
    EXPECT_TRUE(camera.isWithinDistance(far));     // the radius brings it in
    gameCore.renderParameters[12] = saved;
}

// The focus follows the scene's look target (a model with a head in front
// of the camera) before the main character.
TEST(CameraCore, FocusIsTakenFromTheLookTargetFirst) {
    ScopedGameCore core;
    SettingsGuard guard;
    CameraScene world;
    CameraCore& camera = world.camera();
    // The character stands 10 in front of the camera, and with no look target in the scene the
    // focus distance is 10.
    world.character().pose = poseAt(0.0f, 0.0f, -10.0f);
    camera.update(frameAt(0.0, 0.1));
    EXPECT_FLOAT_EQ(camera.focus[0], 10.0f);
    // createModel returns a GameObject, and the state words belong to Model, hence the cast. The
    // box stands 5 ahead, nearer than the character, so the two distances tell which one was
    // chosen.
    auto* head = static_cast<Model*>(world.scene->createModel("box", "talker", poseAt(0.0f, 0.0f, -5.0f), 0));
    ASSERT_NE(head, nullptr);
    head->stateWords[0] |= 0x2000008 | 0x2;
    camera.focusSmoother.stages.clear();  // a fresh cascade takes the new distance at once
    camera.update(frameAt(0.1, 0.1));
    EXPECT_FLOAT_EQ(camera.focus[0], 5.0f);
}

// "z" moves toward what the camera faces. A "current" item follows the
// camera every frame, so its move adds up frame by frame; ".current" takes
// the pose of its first frame only.
TEST(CameraCore, AZoomedCurrentViewMovesForwardOnceOrEveryFrame) {
    struct Case {
        const char* text;
        float forward;
    };
    // z100 is a move of 1. For ".current" that is all. For "current", frame n of the ten blend
    // frames gives n / 10 of the previous position plus 1: 0.1, 0.22, 0.366 and so on up to 3.66.
    // Nineteen full steps of 1 follow before the stack ends at 1.5 seconds, which makes 22.66.
    for (const Case& c : {Case{"0.5[1 .current z100]", 1.0f}, Case{"0.5[1 current z100]", 22.66f}}) {
        ScopedGameCore core;
        CameraScene world;
        CameraCore& camera = world.camera();
        gameCore.cameraMode = 5;  // a fixed view keeps the pose the stack left
        camera.update(frameAt(0.0, 0.05));
        CameraStack stack;
        ASSERT_TRUE(stack.parseCommands(c.text));
        ASSERT_TRUE(camera.playStack(stack, false));
        stack.clear();
        // Forty frames of 0.05 are 2 seconds, more than the 0.5 of blend and 1 of hold, so the
        // stack is over when the pose is read.
        for (int frame = 1; frame <= 40; ++frame) camera.update(frameAt(0.05 * frame, 0.05));
        EXPECT_EQ(gameCore.flags & kGameFlagCameraOverride, 0u) << c.text;
        // Forward is minus z for this camera, so the sign is turned to compare a positive
        // distance.
        EXPECT_NEAR(-camera.pose.m[11], c.forward, 0.01f) << c.text;
    }
}

// "b": the view cuts to the new pose and the still frame "camera_blend",
// showing the screenshot, fades out over the blend time.
TEST(CameraCore, ACrossFadeLaysTheScreenshotOverTheCutAndFadesItOut) {
    ScopedGameCore core;
    RenderCore render;
    // Declared before the scene, so that the scene is destroyed first, while the render core is
    // still in place.
    testing_support::ScopedCoreMember<RenderCore> use(gameCore.render, &render);
    CameraScene world;
    world.addCamera("cam1", poseAt(4.0f, 0.0f, 0.0f));
    CameraCore& camera = world.camera();
    StillFrameData& frames = render.stillFrames().data;
    CameraStack stack;
    ASSERT_TRUE(stack.parseCommands("b1[2 cam1]"));
    ASSERT_TRUE(camera.playStack(stack, false));
    stack.clear();
    camera.update(frameAt(0.25, 0.25));
    EXPECT_FLOAT_EQ(camera.pose.m[9], 4.0f);  // cut at once
    StillFrameScriptDataItem* overlay = frames.find("camera_blend");
    ASSERT_NE(overlay, nullptr);
    EXPECT_STREQ(overlay->image.source.link.baseName(), "procsavescreenshot");
    // The overlay covers the whole 1024 by 768 screen space.
    EXPECT_EQ(overlay->width, 1024.0f);
    EXPECT_EQ(overlay->height, 768.0f);
    const float first = overlay->color[3];
    EXPECT_GT(first, 0.0f);
    // The colour is expected at half the alpha, so it has to fade together with the alpha.
    EXPECT_FLOAT_EQ(overlay->color[0], 0.5f * first);
    camera.update(frameAt(0.5, 0.25));
    // The same item must be found again: the fade changes the existing overlay and doesn't add a
    // new one each frame.
    ASSERT_EQ(frames.find("camera_blend"), overlay);
    EXPECT_LT(overlay->color[3], first);
    // The time played is now 1.25 seconds, past the blend of 1 but within the hold of 2. The
    // overlay goes while the stack keeps the camera.
    camera.update(frameAt(1.25, 0.75));
    EXPECT_EQ(frames.find("camera_blend"), nullptr);  // faded out
    EXPECT_NE(gameCore.flags & kGameFlagCameraOverride, 0u);

    // A stack stopped while the overlay shows takes it away.
    ASSERT_TRUE(stack.parseCommands("b1[2 cam1]"));
    ASSERT_TRUE(camera.playStack(stack, false));
    stack.clear();
    camera.update(frameAt(1.5, 0.25));
    EXPECT_NE(frames.find("camera_blend"), nullptr);
    // The overlay must vanish within this call; no update follows that could remove it.
    camera.stopStack();
    EXPECT_EQ(frames.find("camera_blend"), nullptr);
}

// The record is written, read into a second camera and written again. Comparing the bytes covers
// every stored value without naming it, though a value that is never written would go unnoticed.
TEST(CameraCore, SaveRecordRoundTripsByteForByte) {
    ScopedGameCore core;
    CameraScene world;
    world.addCamera("cam1", poseAt(4.0f, 1.0f, 2.0f));
    world.addCamera("cam2", poseAt(-4.0f, 1.0f, 2.0f));
    CameraCore& camera = world.camera();
    camera.pose = poseAt(1.0f, 2.0f, 3.0f);
    camera.setEffect("crazy");
    camera.update(frameAt(0.2, 0.2));
    CameraStack stack;
    ASSERT_TRUE(stack.parseCommands("[1 cam1 p10,5 *hero] 0.5[cam2 $y10,2]"));
    // Called only to create the object named hero, which the first item targets, before the stack
    // is played.
    world.character();
    camera.playStack(stack, false);
    stack.clear();
    // Only 0.2 of the first item's 1 second has passed, so the record is taken in the middle of
    // playback, with entries in the blender.
    camera.update(frameAt(0.4, 0.2));
    ASSERT_FALSE(camera.blender.empty());

    const std::vector<std::uint8_t> first = bytesOf(camera);
    CameraCore copy(world.scene.get(), "other");
    MemoryStream in(const_cast<std::uint8_t*>(first.data()), static_cast<std::int32_t>(first.size()));
    // read returns the number of bytes it used. It must equal the full size, so nothing may be
    // left over.
    ASSERT_EQ(copy.read(in), static_cast<std::int32_t>(first.size()));
    EXPECT_EQ(bytesOf(copy), first);
    // The camera was constructed as "other", so this name can only have come from the record.
    EXPECT_STREQ(copy.name, "default");
    EXPECT_EQ(copy.blender.entries.size(), camera.blender.entries.size());

    // A record cut short fails.
    MemoryStream cut(const_cast<std::uint8_t*>(first.data()), static_cast<std::int32_t>(first.size()) - 10);
    CameraCore broken(world.scene.get(), "broken");
    EXPECT_LT(broken.read(cut), 0);
    camera.stopStack();
}

TEST(CameraCore, ViewportOfTheFixedAspectIsCentred) {
    SettingsGuard guard;
    cameraSettings.fixedAspectRatio = true;
    std::int32_t viewport[4];
    fixedAspectViewport(1920, 1080, viewport);
    EXPECT_EQ(viewport[0], (1920 - 1350) / 2);
    EXPECT_EQ(viewport[2], 1350);
    EXPECT_EQ(viewport[3], 1080);
    // In a square window the width is the limit: the height becomes 1000 / 1.25 = 800, with 100
    // above and 100 below.
    fixedAspectViewport(1000, 1000, viewport);
    EXPECT_EQ(viewport[1], 100);
    EXPECT_EQ(viewport[3], 800);
}

}  // namespace
