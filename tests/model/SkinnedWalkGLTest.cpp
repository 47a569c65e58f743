// Skinned figures drawn on the GL backend: a walk, the main character's
// shadow palette, a talking head and a head turning to a target.
#include "model/ModelDrawGLFixture.h"

#include "animation/AnimationCore.h"
#include "animation/AnimationTestSupport.h"
#include "animation/ModelAnimation.h"

namespace {

// A small skinned figure: a torso and a head on the spine, two legs hanging
// from the hips and two arms from the shoulders, each limb a bar skinned to
// its own bone. Its walk swings the legs against each other and the arms
// against the legs.
std::string limbQuad(float x0, float x1, float y0, float y1, int slot) {
    std::string lines;
    const std::string tail = " 0.5 c 0xFFFFFFFF t 0 0 i " + std::to_string(slot) + " 0 0 0 w 1 0 0 0\n";
    for (const auto& [x, y] : {std::pair{x0, y1}, {x1, y1}, {x0, y0}, {x1, y0}})
        lines += "vertex p " + std::to_string(x) + " " + std::to_string(y) + tail;
    return lines;
}

std::string walkerDescription() {
    std::string text = "model marcher\nelement body\nlod\nmeshstream 3\n";
    // Torso, head, left and right leg, left and right arm.
    text += limbQuad(-0.1f, 0.1f, 0.0f, 0.5f, 0) + limbQuad(-0.08f, 0.08f, 0.55f, 0.75f, 0) +
            limbQuad(-0.09f, -0.01f, -0.6f, 0.0f, 1) + limbQuad(0.01f, 0.09f, -0.6f, 0.0f, 2) +
            limbQuad(-0.18f, -0.12f, 0.05f, 0.45f, 3) + limbQuad(0.12f, 0.18f, 0.05f, 0.45f, 4);
    text += "index";
    for (int q = 0; q < 6; ++q)
        for (int i : {0, 1, 2, 2, 1, 3}) text += " " + std::to_string(4 * q + i);
    text += "\nsubset 0 0 36 24 kind 3 bones 1 face 1 diffuse chalk\n"
            "bone spine 0 rest 0 0 0 1 0 0 0\n"
            "bone leg_left 1 parent spine rest 0 0 0 1 -0.05 0 0\n"
            "bone leg_right 2 parent spine rest 0 0 0 1 0.05 0 0\n"
            "bone arm_left 3 parent spine rest 0 0 0 1 -0.15 0.45 0\n"
            "bone arm_right 4 parent spine rest 0 0 0 1 0.15 0.45 0\n"
            "box 0.3 0.8 0.1 at 0 0 0.5\nlod\nbox 0.5 0.5 0.5\nlod\nbox 0.5 0.5 0.5\n";
    return text;
}

// A 25-frame walk (0.96 s a pass): each limb turns about z at its joint
// by 0.5 cos(2 pi f / 24) radians, the left leg and the right arm one way,
// the others the other way.
std::string walkAnimation() {
    auto track = [](const char* bone, float tx, float ty, float sign) {
        std::string rz = "channel rz 0", rw = "channel rw 0";
        for (int f = 0; f < 25; ++f) {
            const double half = 0.25 * sign * std::cos(2.0 * M_PI * f / 24.0);
            rz += " " + std::to_string(std::sin(half));
            rw += " " + std::to_string(std::cos(half));
        }
        return std::string("track ") + bone + " 0 24\nchannel tx 0 " + std::to_string(tx) + "\nchannel ty 0 " +
               std::to_string(ty) + "\nchannel tz 0 0\nchannel sx 0 1\nchannel sy 0 1\nchannel sz 0 1\n"
               "channel rx 0 0\nchannel ry 0 0\n" + rz + "\n" + rw + "\n";
    };
    return "anim marcher.walk 25 loop\n" + track("leg_left", -0.05f, 0.0f, 1.0f) +
           track("leg_right", 0.05f, 0.0f, -1.0f) + track("arm_left", -0.15f, 0.45f, -1.0f) +
           track("arm_right", 0.15f, 0.45f, 1.0f) + "map default\nmapbone spine 1 1 1 0 0\n";
}

class SkinnedWalkGLTest : public ModelDrawGLTest {
protected:
    // One fixed step through the model's per-frame passes and its deferred
    // update, as the scene runs them for a model on screen.
    static void frame(Model& model, double step) {
        const CurrentTime time(step);
        EXPECT_TRUE(model.cull());  // on screen: drawn this frame
        model.prepareFrame(time, 0);
        model.updateFrame(time, 0);
        model.updateDeferred();
    }
    // The covered pixels of the model's element drawn into a cleared frame
    // at a detail level (0: the fixed pipeline).
    std::vector<bool> picture(ModelElement& element, int details) {
        const std::vector<std::uint8_t> bytes = renderElement(element, details);
        std::vector<bool> covered;
        for (std::size_t i = 0; i + 3 < bytes.size(); i += 4)
            covered.push_back(bytes[i] > 60 || bytes[i + 1] > 60 || bytes[i + 2] > 60);
        EXPECT_EQ(covered.size(), std::size_t(64) * 64);
        covered.resize(std::size_t(64) * 64);
        return covered;
    }
    static bool at(const std::vector<bool>& covered, int x, int y) { return covered[std::size_t(y) * 64 + std::size_t(x)]; }

    AnimationCore animations;
    testing_support::ScopedCoreMember<AnimationCore> useAnimations{gameCore.animation, &animations};
};

// Two figures walk side by side in time, one updated and drawn at the
// lowest detail (the fixed pipeline, skinned on the CPU at each update) and
// one at the shader detail (the palette in "mBones"): the same frame covers
// the same pixels. Half a second later (12.5 frames) the limbs have swung to
// the other side: the pictures differ where the legs and arms are, not at
// the head or the middle of the torso.
TEST_F(SkinnedWalkGLTest, AWalkingFigureMovesItsLimbsAlikeOnTheCpuAndThroughThePalette) {
    textures.files["chalk.dds"] = solid(255, 255, 255);
    render->textures.allocated = true;
    testing_support::CameraScene world{{walkerDescription()}, animation_tests::animationFiles(walkAnimation())};
    Model* models[2] = {};
    for (int details : {0, 1}) {
        textures.setup.details = details;
        const std::string name = "marcher" + std::to_string(details);
        models[details] = static_cast<Model*>(world.scene->createModel("marcher", name.c_str(), matrix34Identity(), 0));
        ASSERT_NE(models[details], nullptr) << allLines();
        ASSERT_TRUE(models[details]->push()) << allLines();
        ASSERT_TRUE(models[details]->playSequence("[marcher.walk]")) << allLines();
    }
    auto step = [&](double seconds) {
        for (int details : {0, 1}) {
            textures.setup.details = details;
            frame(*models[details], seconds);
        }
    };
    auto draw = [&](int details) { return picture(models[details]->elements.at(0), details); };

    step(0.04);  // frame 1: each limb turned 0.48 radians
    const std::vector<bool> cpu = draw(0);
    const std::vector<bool> shader = draw(1);
    for (int i = 0; i < 25; ++i) step(0.02);  // frame 13.5: turned 0.46 the other way
    const std::vector<bool> laterCpu = draw(0);
    const std::vector<bool> later = draw(1);

    int covered = 0, disagreeing = 0, moved = 0, movedLegs = 0, movedArms = 0, movedElsewhere = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            covered += at(cpu, x, y);
            disagreeing += at(cpu, x, y) != at(shader, x, y);
            disagreeing += at(laterCpu, x, y) != at(later, x, y);
            if (at(shader, x, y) == at(later, x, y)) continue;
            ++moved;
            // Legs: rows 32 on (below the hips); arms: rows 17 to 32
            // beside the torso (columns 29 to 35).
            if (y >= 32) ++movedLegs;
            else if (y >= 17 && (x < 29 || x > 35)) ++movedArms;
            else ++movedElsewhere;
        }
    EXPECT_GT(covered, 250) << allLines();
    EXPECT_LE(disagreeing, 12);
    EXPECT_GT(movedLegs, 60);
    EXPECT_GT(movedArms, 20);
    EXPECT_EQ(movedElsewhere, 0) << moved;
    // The head and the torso stand in every picture; nothing above the head.
    for (const std::vector<bool>* one : {&cpu, &shader, &laterCpu, &later}) {
        EXPECT_TRUE(at(*one, 32, 12));
        EXPECT_TRUE(at(*one, 32, 24));
        EXPECT_FALSE(at(*one, 32, 3));
    }
    EXPECT_GT(models[0]->elements.at(0).lod()->uploads, 0);
    // Its element hidden, the figure skinned on the CPU frees its skinned
    // streams without a leak report.
    ASSERT_TRUE(models[0]->setElementVisible(0, false));
    for (const LogRecord& record : engineLog().records())
        EXPECT_EQ(record.text.find("Vertex stream in mesh anim_instance is allocated"), std::string::npos);
    for (Model* model : models) world.scene->deleteModel(model);
}

// In his own eyes in a dialog mode (the game's camera mode 2, where he
// casts a shadow) the walking main character is not drawn, but the palette
// through which the shadow pass draws him ("mBones") moves with his walk:
// his element drawn through it covers what his twin's covers, the twin
// walking beside him in time and drawn, and half a second later both have
// swung their limbs.
TEST_F(SkinnedWalkGLTest, InHisEyesTheMainCharactersShadowPaletteWalksWithHim) {
    textures.files["chalk.dds"] = solid(255, 255, 255);
    render->textures.allocated = true;
    textures.setup.details = 1;
    testing_support::CameraScene world{{walkerDescription()}, animation_tests::animationFiles(walkAnimation())};
    Model* hero = static_cast<Model*>(world.scene->createModel("marcher", "hero", matrix34Identity(), 0));
    Model* twin = static_cast<Model*>(world.scene->createModel("marcher", "twin", matrix34Identity(), 0));
    ASSERT_TRUE(hero && twin) << allLines();
    for (Model* model : {hero, twin}) {
        ASSERT_TRUE(model->push()) << allLines();
        ASSERT_TRUE(model->playSequence("[marcher.walk]")) << allLines();
    }
    ASSERT_TRUE(world.scene->setMainCharacter(GameObjectLink::fromObject(hero)));
    const std::int32_t savedMode = gameCore.cameraMode;
    gameCore.cameraMode = 2;
    ASSERT_EQ(world.camera().effectiveMode(), 4u);
    auto step = [&](double seconds) {
        const CurrentTime time(seconds);
        for (Model* model : {hero, twin}) {
            model->cull();
            model->prepareFrame(time, 0);
            model->updateFrame(time, 0);
            model->updateDeferred();
        }
        EXPECT_FALSE(hero->stateWords[0] & kModelDrawnThisFrame);
        EXPECT_TRUE(twin->stateWords[0] & kModelDrawnThisFrame);
    };
    step(0.04);
    const std::vector<bool> heroFirst = picture(hero->elements.at(0), 1);
    const std::vector<bool> twinFirst = picture(twin->elements.at(0), 1);
    for (int i = 0; i < 25; ++i) step(0.02);
    const std::vector<bool> heroLater = picture(hero->elements.at(0), 1);
    const std::vector<bool> twinLater = picture(twin->elements.at(0), 1);
    gameCore.cameraMode = savedMode;
    int covered = 0, disagreeing = 0, moved = 0;
    for (std::size_t i = 0; i < heroFirst.size(); ++i) {
        covered += heroFirst[i];
        disagreeing += (heroFirst[i] != twinFirst[i]) + (heroLater[i] != twinLater[i]);
        moved += heroFirst[i] != heroLater[i];
    }
    EXPECT_GT(covered, 250) << allLines();
    EXPECT_LE(disagreeing, 4);
    EXPECT_GT(moved, 80);
    for (Model* model : {hero, twin}) world.scene->deleteModel(model);
}

// A talking head: a torso and a head on the spine, and between them a jaw
// on its own bone whose pose for the mouth shape "A" drops it 0.14.
std::string talkerDescription() {
    std::string text = "model talker\nelement body\nlod\nmeshstream 3\n";
    text += limbQuad(-0.1f, 0.1f, 0.0f, 0.34f, 0) + limbQuad(-0.08f, 0.08f, 0.6f, 0.8f, 0) +
            limbQuad(-0.08f, 0.08f, 0.48f, 0.58f, 1);
    text += "index";
    for (int q = 0; q < 3; ++q)
        for (int i : {0, 1, 2, 2, 1, 3}) text += " " + std::to_string(4 * q + i);
    text += "\nsubset 0 0 18 12 kind 3 bones 1 face 1 diffuse chalk\n"
            "bone spine 0 rest 0 0 0 1 0 0 0\n"
            "bone jaw 1 parent spine rest 0 0 0 1 0 0.48 0 channel 1 pose 1 0 0 0 1 0 0.34 0\n"
            "box 0.3 0.8 0.1 at 0 0 0.5\nlod\nbox 0.5 0.5 0.5\nlod\nbox 0.5 0.5 0.5\n";
    return text;
}

// At the "A" frame of its lip track the jaw stands open below the head;
// at rest, before the voice and after it stopped, it is closed. Only the
// pixels around the mouth differ between the two pictures.
TEST_F(SkinnedWalkGLTest, ATalkingHeadOpensItsJawAtAnAFrameOfItsTrack) {
    textures.files["chalk.dds"] = solid(255, 255, 255);
    render->textures.allocated = true;
    testing_support::CameraScene world{
        {talkerDescription()},
        animation_tests::animationFiles("map default\nmapbone spine 1 1 1 0 0\nlip say 1\nlipframe 1 0 0 0 0 0 0 0\n")};
    textures.setup.details = 1;
    auto* talker = static_cast<Model*>(world.scene->createModel("talker", "talker0", matrix34Identity(), 0));
    ASSERT_NE(talker, nullptr) << allLines();
    ASSERT_TRUE(talker->push()) << allLines();
    frame(*talker, 0.04);
    const std::vector<bool> rest = picture(talker->elements.at(0), 1);
    EXPECT_FLOAT_EQ(talker->voice("say"), 1.0f) << allLines();
    frame(*talker, 0.04);
    const std::vector<bool> open = picture(talker->elements.at(0), 1);
    talker->stopVoice();
    frame(*talker, 0.04);
    const std::vector<bool> closed = picture(talker->elements.at(0), 1);

    int differing = 0, outside = 0, covered = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            covered += at(rest, x, y);
            EXPECT_EQ(at(rest, x, y), at(closed, x, y)) << x << ", " << y;
            if (at(rest, x, y) == at(open, x, y)) continue;
            ++differing;
            // The mouth: from the torso's top to the head's chin.
            if (y < 11 || y > 22 || x < 26 || x > 38) ++outside;
        }
    EXPECT_GT(covered, 100) << allLines();
    EXPECT_GT(differing, 12);
    EXPECT_EQ(outside, 0) << differing;
    world.scene->deleteModel(talker);
}

// A looking figure: a torso on its spine and a face 0.5 in front of the
// head bone's pivot, so that a turn of the head moves the face sideways;
// a marker on the figure's left (+x) shows where its left lies on screen.
std::string lookerDescription() {
    std::string text = "model gazer\nelement body\nlod\nmeshstream 3\n";
    text += limbQuad(-0.1f, 0.1f, 0.0f, 0.5f, 0) + limbQuad(-0.08f, 0.08f, 0.55f, 0.75f, 1) +
            limbQuad(0.3f, 0.4f, 0.1f, 0.2f, 0);
    text += "index";
    for (int q = 0; q < 3; ++q)
        for (int i : {0, 1, 2, 2, 1, 3}) text += " " + std::to_string(4 * q + i);
    text += "\nsubset 0 0 18 12 kind 3 bones 1 face 1 diffuse chalk\n"
            "bone bip01 -1 rest 0 0 0 1 0 0 0\n"
            "bone \"bip01 spine\" 0 parent bip01 rest 0 0 0 1 0 0 0\n"
            "bone \"bip01 head\" 1 parent \"bip01 spine\" rest 0 0 0 1 0 0.6 0\n"
            "box 0.5 0.8 0.5 at 0 0.3 0.3\nlod\nbox 0.5 0.5 0.5\nlod\nbox 0.5 0.5 0.5\n";
    return text;
}

// With the main character standing to its left the figure's head turns
// towards it: the head bone's forward axis leans to +x, and the face's
// pixels move to the side of the screen where the figure's left marker is.
TEST_F(SkinnedWalkGLTest, AHeadTurnsTowardsATargetOnItsLeft) {
    textures.files["chalk.dds"] = solid(255, 255, 255);
    render->textures.allocated = true;
    testing_support::CameraScene world{
        {lookerDescription()},
        animation_tests::animationFiles(animation_tests::stillAnimation("gazer.still") +
                                        "map gazer\nmapbone bip01 1 0 0 0 0\nmapbone \"bip01 spine\" 1 0 0 0 0\n"
                                        "mapbone \"bip01 head\" 1 0 0 0 1\n")};
    textures.setup.details = 1;
    Model* models[2] = {};
    for (int i : {0, 1}) {
        const std::string name = "gazer" + std::to_string(i);
        Matrix34 pose = matrix34Identity();
        pose.m[9] = i == 0 ? 0.0f : 40.0f;  // the second stands far away first
        models[i] = static_cast<Model*>(world.scene->createModel("gazer", name.c_str(), pose, 0));
        ASSERT_NE(models[i], nullptr) << allLines();
        ASSERT_TRUE(models[i]->push()) << allLines();
        ASSERT_TRUE(models[i]->playSequence("[gazer.still]")) << allLines();
    }
    Model& gazer = *models[0];
    ASSERT_TRUE(world.scene->setMainCharacter(GameObjectLink::fromObject(models[1])));
    auto run = [&](double seconds) {
        for (double t = 0.0; t < seconds; t += 0.04) {
            const CurrentTime time(0.04);
            frame(gazer, 0.04);
            // The main character may stand off screen.
            models[1]->cull();
            models[1]->prepareFrame(time, 0);
            models[1]->updateFrame(time, 0);
            for (Model* model : models) model->updateTracking(time);
        }
    };
    // The mean column of the covered pixels in the face's rows.
    auto faceColumn = [](const std::vector<bool>& covered) {
        double sum = 0.0;
        int count = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                if (covered[std::size_t(y) * 64 + std::size_t(x)] && y < 16) {
                    sum += x;
                    ++count;
                }
        return count ? sum / count : -1.0;
    };
    run(1.0);
    const std::vector<bool> ahead = picture(gazer.elements.at(0), 1);
    Matrix34 head;
    ASSERT_TRUE(gazer.getBoneWorldMatrix(gazer.findBone("bip01 head"), head));
    EXPECT_NEAR(head.m[6], 0.0f, 0.05f);  // facing +z, give or take the wander

    Matrix34 left = matrix34Identity();
    left.m[9] = 1.2f;
    models[1]->setWorldMatrix(left);
    run(3.0);
    const std::vector<bool> turned = picture(gazer.elements.at(0), 1);
    ASSERT_TRUE(gazer.getBoneWorldMatrix(gazer.findBone("bip01 head"), head));
    EXPECT_GT(head.m[6], 0.5f) << allLines();  // leaning to +x

    // The marker's side of the screen (rows of the figure's middle).
    double marker = 0.0;
    int markerCount = 0;
    for (int y = 16; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            if (ahead[std::size_t(y) * 64 + std::size_t(x)] && (x < 26 || x > 38)) {
                marker += x;
                ++markerCount;
            }
    ASSERT_GT(markerCount, 4) << allLines();
    const double leftSide = marker / markerCount > 32.0 ? 1.0 : -1.0;
    const double before = faceColumn(ahead), after = faceColumn(turned);
    ASSERT_GE(before, 0.0);
    ASSERT_GE(after, 0.0);
    EXPECT_NEAR(before, 32.0, 3.0);
    EXPECT_GT((after - before) * leftSide, 4.0) << before << " -> " << after;
    for (Model* model : models) world.scene->deleteModel(model);
}

}  // namespace
