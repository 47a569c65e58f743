// Waypoint poses: their text, binary and tree forms, and the models that
// model poses spawn in the current scene.
#include <gtest/gtest.h>

#include "model/ModelResourceSupport.h"

#include <cstring>
#include <set>
#include <string>

#include "animation/AnimationCore.h"
#include "app/SceneLoadFixture.h"
#include "foundation/DataStream.h"
#include "foundation/XmlWriter.h"
#include "game/WaypointDataManager.h"
#include "effects/Light.h"
#include "model/Model.h"
#include "scene/NpcRandomizer.h"
#include "scene/Scene.h"
#include "scene/SceneWriter.h"
#include "scene/Y3Pose.h"
#include "script/ScriptVariable.h"
#include "script/VariablesCore.h"
#include "support/PackageFixture.h"
#include "support/TestSupport.h"

using scene_tools::poseAt;
using testing_support::SceneLoadFixture;
using testing_support::ScopedGameCore;

namespace {

// Takes the whole content from the start, wherever the stream stands. The size is passed along
// because binary forms hold zero bytes, which would end a plain C string.
std::string bytesOf(MemoryStream& stream) {
    return std::string(reinterpret_cast<const char*>(stream.data()), static_cast<std::size_t>(stream.size()));
}

// The non-const reference refuses a temporary, so a caller must keep its text in a named string
// that is still alive while the stream is read.
MemoryStream over(std::string& bytes) { return MemoryStream(bytes.data(), static_cast<std::int32_t>(bytes.size())); }

// A pose of each kind with every field away from its default.
std::unique_ptr<Y3Pose> filledPose(std::uint32_t type) {
    std::unique_ptr<Y3Pose> pose = Y3Pose::create(type);
    // The id carries the name of the kind, such as "wp.Point", so each kind gets an id of its own.
    std::snprintf(pose->id, sizeof(pose->id), "wp.%s", poseTypeName(type));
    pose->pose = poseAt(1.5f, -2.25f, 3.0f, 0.5f);
    pose->pose.m[1] = 0.1f;  // a value that only hex text keeps exactly
    const float size[3] = {2.0f, 0.75f, 1.25f};
    // The casts rely on create having returned the class that belongs to the type. A kind without
    // fields of its own, such as a point, falls through to the default.
    switch (type) {
    case PoseTrigger: static_cast<Y3Pose_Trigger&>(*pose).setSize(size); break;
    case PoseModel: {
        auto& model = static_cast<Y3Pose_Model&>(*pose);
        std::memcpy(model.size, size, sizeof(size));
        std::strcpy(model.model, "barrel");
        std::strcpy(model.animation, "[x* roll]");
        std::strcpy(model.faceAnimation, "blink");
        model.textureSet = 3;
        // Two points, of which only the last value of the second is set: a reader that loses a
        // point or shifts the values gives other bytes.
        model.trajectory.resize(2);
        model.trajectory[1].v[2] = -7.5f;
        break;
    }
    case PoseCamera: {
        auto& camera = static_cast<Y3Pose_Camera&>(*pose);
        // Fills the limits byte by byte with 0, 7, 14 and so on, cut to eight bits. Neighbouring
        // bytes differ, so a shifted or swapped one shows up in the comparison.
        for (std::size_t i = 0; i < sizeof(camera.limits); ++i) camera.limits[i] = static_cast<std::uint8_t>(i * 7);
        camera.minRange = 0.3f;
        camera.maxRange = 55.5f;
        camera.pose2 = poseAt(9.0f, 8.0f, 7.0f);
        break;
    }
    // Particle and light poses share the Y3Pose_Resource fields, so one branch fills both and only
    // the resource name differs.
    case PoseParticle:
    case PoseLight: {
        auto& resource = static_cast<Y3Pose_Resource&>(*pose);
        std::memcpy(resource.size, size, sizeof(size));
        std::strcpy(resource.resourceName, type == PoseParticle ? "-smoke" : "lamp");
        break;
    }
    case PoseVolume: static_cast<Y3Pose_Volume&>(*pose).polygon.resize(3); break;
    default: break;
    }
    return pose;
}

// Each form is written, read back and written again, and the two outputs are compared instead of
// the fields. A new field is covered only if the writer puts it out and filledPose gives it a
// value other than its default; otherwise a loss in reading goes unnoticed.
TEST(Y3Pose, EveryKindReadsBackByteForByteInTextAndBinary) {
    ScopedGameCore log;
    for (std::uint32_t type = 0; type < PoseTypeCount; ++type) {
        SCOPED_TRACE(poseTypeName(type));
        std::unique_ptr<Y3Pose> pose = filledPose(type);

        MemoryStream text;
        const std::int32_t written = pose->write(text);
        std::string textBytes = bytesOf(text);
        EXPECT_EQ(written, static_cast<std::int32_t>(textBytes.size()));
        MemoryStream textIn = over(textBytes);
        std::unique_ptr<Y3Pose> fromText;
        // The reader returns a positive number on success and hands the pose over through its last
        // argument, which owns it.
        ASSERT_GT(Y3Pose::createFromText(textIn, "wp.txt", fromText), 0);
        ASSERT_TRUE(fromText);
        EXPECT_EQ(fromText->type(), type);
        EXPECT_STREQ(fromText->id, pose->id);
        MemoryStream again;
        fromText->write(again);
        EXPECT_EQ(bytesOf(again), textBytes);

        MemoryStream binary;
        const std::int32_t binaryWritten = pose->writeBinary(binary);
        EXPECT_EQ(binaryWritten, binary.size());
        std::string binaryBytes = bytesOf(binary);
        MemoryStream binaryIn = over(binaryBytes);
        std::unique_ptr<Y3Pose> fromBinary;
        // The binary reader must use up the whole record: its result equals the number of bytes
        // written. For the text form only a positive result is asked for.
        EXPECT_EQ(Y3Pose::readBinary(binaryIn, fromBinary), static_cast<std::int32_t>(binaryBytes.size()));
        ASSERT_TRUE(fromBinary);
        MemoryStream binaryAgain;
        fromBinary->writeBinary(binaryAgain);
        EXPECT_EQ(bytesOf(binaryAgain), binaryBytes);
    }
}

TEST(Y3Pose, TextAndBinaryLayoutsAreTheStoredOnes) {
    ScopedGameCore log;
    Y3Pose point("p");
    point.pose = Matrix34{};
    MemoryStream text;
    point.write(text);
    // A pose opens with two line ends, which part it from the one before it. The matrix is twelve
    // floats of four bytes, two hex digits a byte: 12 * 4 * 2 = 96 digits.
    EXPECT_EQ(bytesOf(text), "\r\n\r\ntype Point\r\nid p\r\npose " + std::string(96, '0') + "\r\n");
    MemoryStream binary;
    point.writeBinary(binary);
    const std::string bytes = bytesOf(binary);
    // 58 bytes: a head of eight that starts with the magic checked below, two for the one-letter
    // id and 48 for the matrix.
    ASSERT_EQ(bytes.size(), 8u + 1u + 1u + 48u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\xFE\xAE\x61\x32", 4));

    Y3Pose_Model model("m");
    MemoryStream modelText;
    model.write(modelText);
    const std::string lines = bytesOf(modelText);
    // Floats are written as hex in the order of their bytes in memory, lowest first: 1.0 is
    // 0x3F800000 and comes out as 0000803F. A new model pose thus has the size 1, 1, 1.
    EXPECT_NE(lines.find("\r\nsize 0000803F0000803F0000803F\r\n"), std::string::npos);
    // An empty trajectory still gets its line, with the space after the keyword, and a count of
    // eight zeros.
    EXPECT_NE(lines.find("\r\ncount 00000000\r\ntrajectory \r\n"), std::string::npos);
}

TEST(Y3Pose, TextReadingTakesOptionalLinesAndAbsoluteSizesAndRefusesBadHex) {
    ScopedGameCore log;
    const std::string pose = std::string(96, '0');
    // The size line holds -1, 1 and -2 (000080BF, 0000803F, 000000C0), which the reader turns into
    // 1, 1 and 2. The texture 02000000 is 2 with its lowest byte first. The two animation lines
    // are left out and must read as empty names.
    std::string text = "type Model\r\nid m\r\npose " + pose +
                       "\r\nsize 000080BF0000803F000000C0\r\nmodel crate\r\ntexture 02000000\r\ncount 00000000\r\n"
                       "trajectory \r\n";
    MemoryStream in = over(text);
    std::unique_ptr<Y3Pose> read;
    ASSERT_GT(Y3Pose::createFromText(in, "wp.txt", read), 0);
    auto& model = static_cast<Y3Pose_Model&>(*read);
    EXPECT_STREQ(model.model, "crate");
    EXPECT_STREQ(model.animation, "");
    EXPECT_STREQ(model.faceAnimation, "");
    EXPECT_EQ(model.textureSet, 2);
    EXPECT_EQ(model.size[0], 1.0f);
    EXPECT_EQ(model.size[2], 2.0f);

    // A size needs 24 hex digits and gets four here. The pointer still holds the model read above,
    // so the check after the call also shows that a failed read empties it.
    std::string bad = "type Trigger\r\nid t\r\npose " + pose + "\r\nsize 0000\r\n";
    MemoryStream badIn = over(bad);
    EXPECT_EQ(Y3Pose::createFromText(badIn, "wp.txt", read), -1);
    EXPECT_FALSE(read);
    // The name "((ANY))" is recognised and gives type 7, but no pose can be created of that type,
    // so the refusal comes from the creation and not from the name.
    std::string any = "type ((ANY))\r\n";
    MemoryStream anyIn = over(any);
    EXPECT_EQ(Y3Pose::createFromText(anyIn, "wp.txt", read), -1);
    EXPECT_TRUE(log.log().contains("Can't create Y3Pose: invalid type requested: 0x00000007"));
    // Text without a pose gives -2, while a damaged pose gives -1, so a caller can tell the end of
    // a source from an error in it.
    std::string none;
    MemoryStream empty = over(none);
    EXPECT_EQ(Y3Pose::createFromText(empty, "wp.txt", read), -2);
}

TEST(Y3Pose, BinaryReadingRefusesBadMagicLinksAndLongNames) {
    ScopedGameCore log;
    std::unique_ptr<Y3Pose> read;
    // The fourth byte is 33 where the magic has 32. The length is passed because the zeros after
    // it would otherwise end the string.
    std::string wrong("\xFE\xAE\x61\x33\x00\x00\x00\x00", 8);
    MemoryStream wrongIn = over(wrong);
    EXPECT_EQ(Y3Pose::readBinary(wrongIn, read), -1);
    // The reader stops right after the four bytes of the magic and does not touch what follows.
    EXPECT_EQ(wrongIn.tell(), 4);
    EXPECT_FALSE(read);

    // A stored link word never becomes a live handle.
    Y3Pose_Trigger trigger("t");
    // The link is set only to get the word 5 into the stored bytes and is emptied again after the
    // writing, as no object belongs to it.
    trigger.link = GameObjectLink{5};
    MemoryStream stored;
    trigger.writeBinary(stored);
    trigger.link = GameObjectLink{};
    std::string bytes = bytesOf(stored);
    MemoryStream in = over(bytes);
    ASSERT_GT(Y3Pose::readBinary(in, read), 0);
    EXPECT_EQ(static_cast<Y3Pose_Trigger&>(*read).link.value, 0u);

    // A model name longer than its 128-byte field is refused.
    Y3Pose_Model model("m");
    MemoryStream modelOut;
    model.writeBinary(modelOut);
    std::string modelBytes = bytesOf(modelOut);
    // 4 + 4 + 1 + 1 + 48 + 4 + 12 + 4 = 78 bytes come before the model name. The 1 + 1 belongs to
    // the one-letter id "m", so another id would move this offset.
    const std::size_t nameAt = 4 + 4 + 1 + 1 + 48 + 4 + 12 + 4;
    // A name of 300 bytes; the fields after it are whole.
    modelBytes[nameAt] = static_cast<char>(0x2C);
    // The length of the name is a word of two bytes, lowest first: 2C 01 is 0x012C, or 300. It was
    // 0 for the empty name, so the letters can be put in right behind it.
    modelBytes[nameAt + 1] = static_cast<char>(0x01);
    modelBytes.insert(nameAt + 2, std::string(300, 'a'));
    MemoryStream longIn = over(modelBytes);
    EXPECT_EQ(Y3Pose::readBinary(longIn, read), -1);
}

TEST(Y3Pose, TreeFormNamesTheKindAndItsRows) {
    ScopedGameCore log;
    XmlTag root("waypoints");
    filledPose(PoseModel)->exportTree(root, 4);
    filledPose(PoseVolume)->exportTree(root, 5);
    filledPose(PoseCamera)->exportTree(root, -1);
    // Three poses were exported but only two tags appear: a volume adds nothing to the tree.
    ASSERT_EQ(root.children().size(), 2u);
    const XmlTag& model = root.children()[0];
    EXPECT_EQ(model.name(), "model");
    ASSERT_GE(model.attributes().size(), 6u);
    EXPECT_EQ(model.attributes()[0].name, "No");
    EXPECT_EQ(model.attributes()[0].value, "4");
    EXPECT_EQ(model.attributes()[5].name, "textureSet");
    // A model has five children and a camera four; the one more is the size, which comes last.
    ASSERT_EQ(model.children().size(), 5u);
    EXPECT_EQ(model.children()[3].name(), "c");
    EXPECT_EQ(model.children()[4].name(), "size");
    const XmlTag& camera = root.children()[1];
    // The camera was exported with the number -1, so it has no "No" attribute and its list starts
    // with the name.
    EXPECT_EQ(camera.attributes()[0].name, "name");
    EXPECT_EQ(camera.children().size(), 4u);
}

TEST(Y3Pose, NoWaypointTextIsWrittenThatCannotBeReadBack) {
    // A point line is read through 2048 bytes: a volume's "items" line holds
    // 85 points, a trajectory line 84. The writer refuses more, which the
    // reader could not take back.
    testing_support::ScopedGameCore core;
    // A point takes 24 characters, three floats of eight hex digits. After "items " (6) 85 points
    // make 2046 characters and 86 make 2070; after "trajectory " (11) 84 make 2027 and 85 make
    // 2051. Only the smaller count of each pair stays within 2048.
    Y3Pose_Volume volume("shore");
    Y3Pose_Model walker("walker");
    struct Case {
        Y3Pose* pose;
        std::vector<PoseVector3>* points;
        std::size_t fit;
    };
    // The cases point at the two poses and at their point lists, so both poses must be declared
    // before the table and stay in place while the loop runs.
    const Case cases[] = {{&volume, &volume.polygon, 85}, {&walker, &walker.trajectory, 84}};
    for (const Case& c : cases) {
        // Tries the last count that fits and the first that does not, so a limit that is off by
        // one in either direction fails here.
        for (const std::size_t count : {c.fit, c.fit + 1}) {
            c.points->assign(count, PoseVector3{});
            MemoryStream text(true);
            const std::int32_t written = c.pose->write(text);
            // A refused write gives a negative result and leaves no whole pose to read, so the
            // reading is skipped.
            if (count > c.fit) {
                EXPECT_LT(written, 0) << c.pose->id;
                continue;
            }
            ASSERT_GT(written, 0) << c.pose->id;
            text.setPosition(0);
            std::unique_ptr<Y3Pose> read;
            EXPECT_GT(Y3Pose::createFromText(text, "shore.txt", read), 0) << c.pose->id;
        }
    }
    EXPECT_TRUE(core.log().contains("Can't write waypoint field [items]: 86 points, a line holds 85"));
    EXPECT_TRUE(core.log().contains("Can't write waypoint field [trajectory]: 85 points, a line holds 84"));
}

TEST(Y3Pose, HelpersOfTheScene) {
    Y3Pose_Volume volume;
    volume.pose = poseAt(0.0f, 0.0f, 0.0f);
    volume.polygon.resize(3);
    const float corners[3][3] = {{-2.0f, 0.0f, -2.0f}, {2.0f, 0.0f, -2.0f}, {0.0f, 0.0f, 3.0f}};
    for (int i = 0; i < 3; ++i) std::memcpy(volume.polygon[i].v, corners[i], sizeof(corners[i]));
    const float inside[3] = {0.2f, 1.0f, -1.0f};
    // The point (0.2, -1) in x and z lies in the triangle: at z = -1 it reaches from x = -1.6 to
    // 1.6. The ground is at y = 0, so the height is 1, which is between the given -0.5 and 2. The
    // result for a point outside, -1, is below that range and cannot be mistaken for a height in
    // it.
    EXPECT_FLOAT_EQ(volume.heightAbove(inside, -0.5f, 2.0f), 1.0f);
    const float outside[3] = {9.0f, 1.0f, 9.0f};
    EXPECT_FLOAT_EQ(volume.heightAbove(outside, -0.5f, 2.0f), -1.0f);

    // The kind comes from the ending of the id alone: ".line" gives 2, ".flyer" gives 4 and an id
    // without either of them 0.
    EXPECT_EQ(cameraPoseKind("hall.a"), 0);
    EXPECT_EQ(cameraPoseKind("hall.a.line"), 2);
    EXPECT_EQ(cameraPoseKind("hall.a.flyer"), 4);

    const float a[3] = {0, 0, 0}, b[3] = {4, 0, 0}, p[3] = {2, 3, 0}, beyond[3] = {5, 1, 0};
    // The foot of the first point is (2, 0, 0), three away. The foot of the second would be at x =
    // 5, past the end at 4, and it gives 10000 instead of the distance to the nearer end. A
    // segment without length gives 10000 too, so callers must read this value as "not beside the
    // segment".
    EXPECT_FLOAT_EQ(distanceToSegment(p, a, b), 3.0f);
    EXPECT_EQ(distanceToSegment(beyond, a, b), 10000.0f);
    EXPECT_EQ(distanceToSegment(p, a, a), 10000.0f);

    Y3Pose_Model first("crowd#1"), second("crowd#2"), plain("crowd");
    // Poses group by the part of the id before '#'. An id without a number does not belong to the
    // group, even when its text is the same.
    EXPECT_TRUE(first.sameGroup(second));
    EXPECT_FALSE(plain.sameGroup(first));

    NameArray animations(3);
    setNameField(animations[0], "chr_sailor.face.idle");
    setNameField(animations[1], "chr_sailor.walk");
    setNameField(animations[2], "chr_sailor.sit");
    // The whole model name need not match: "chr_sailor_old" finds the animations of "chr_sailor".
    // The face and walk animations come first in the list and are passed over for the sitting one.
    // Without a match the result is empty, not the first entry.
    EXPECT_EQ(characterDefaultAnimation("chr_sailor_old", animations), "chr_sailor.sit");
    EXPECT_EQ(characterDefaultAnimation("zzz_x", animations), "");
}

// A scene is current; models spawn into it.
class PoseScene : public ::testing::Test {
protected:
    PoseScene() {
        f.game->flags |= kSaveGameLoadAllowed;
        f.game->loadScene("quay");
    }
    Scene& scene() { return *gameCore.currentScene(); }
    // Looks the link up anew on each call, so it gives null once the model is gone. The type is
    // checked before the cast because a link can lead to any kind of object.
    Model* spawned(const Y3Pose_Model& pose) {
        GameObject* object = gameCore.objects->getObject(pose.link);
        return object && object->getType() == ObjectModel ? static_cast<Model*>(object) : nullptr;
    }

    // The spawned models' sequences make their animation records here; it
    // outlives the scene's models.
    AnimationCore animations;
    // Members are destroyed in reverse order: the models and the fixture go first, then this one,
    // then the records. The core thus keeps its animation pointer while the fixture takes the
    // scene down.
    testing_support::ScopedCoreMember<AnimationCore> useAnimations{gameCore.animation, &animations};
    SceneLoadFixture f;
    model_test::ScopedModelResources models{"box", "hero", "walker", "crate", "prop", "sailor"};
};

TEST_F(PoseScene, AModelSpawnsAtItsPoseFirstAndWhereItWasReleasedAfter) {
    ASSERT_NE(gameCore.currentScene(), nullptr);
    Y3Pose_Model pose("crate.1");
    pose.pose = poseAt(4.0f, 0.0f, -2.0f);
    std::strcpy(pose.model, "crate");
    const float size[3] = {2.0f, 1.0f, 1.0f};
    std::memcpy(pose.size, size, sizeof(size));
    ASSERT_TRUE(pose.spawn(0));
    Model* model = spawned(pose);
    ASSERT_NE(model, nullptr);
    EXPECT_STREQ(model->name, "crate.1");
    EXPECT_STREQ(model->resourceName, "crate");
    // The place of a matrix is in its last three values: m[9] is x and m[11] is z.
    EXPECT_EQ(model->worldMatrix.m[9], 4.0f);
    EXPECT_EQ(model->worldMatrix.m[11], -2.0f);
    EXPECT_EQ(model->scale[0], 2.0f);

    // While the linked model exists, a second spawn makes no other one; it returns false and logs
    // the id with the resource name.
    EXPECT_FALSE(pose.spawn(0));  // already there
    EXPECT_TRUE(f.logged("Model [crate.1]>[crate] already exist"));

    Matrix34 moved = model->worldMatrix;
    moved.m[9] = 6.0f;
    model->setWorldMatrix(moved);
    // Releasing deletes the model from the scene and empties the link, but the pose keeps the
    // place where the model stood.
    pose.release();
    EXPECT_EQ(pose.link.value, 0u);
    EXPECT_TRUE(scene().models.empty());
    ASSERT_TRUE(pose.spawn(0));
    // The second spawn uses the x of 6 that the model was moved to, not the 4 the pose was given
    // at first.
    EXPECT_EQ(spawned(pose)->worldMatrix.m[9], 6.0f);
    pose.release();
}

TEST_F(PoseScene, ALightPoseNamesItsLightUnlessTheNameIsTaken) {
    GameObject* lamp = scene().addLight("lamp", nullptr, true);
    GameObject* torch = scene().addLight("torch", nullptr, true);
    ASSERT_TRUE(lamp && torch);
    Y3Pose_Light pose("lamp.1");
    // The pose is tied to a light that already exists instead of spawning one, so that refresh has
    // only the renaming to do.
    pose.link = GameObjectLink::fromObject(lamp);
    pose.refresh(true);
    EXPECT_STREQ(lamp->getName(), "lamp.1");
    // The other light holds this name. The refresh then leaves the light with the name it had and
    // logs both names.
    std::strcpy(pose.id, "torch");
    pose.refresh(true);
    EXPECT_STREQ(lamp->getName(), "lamp.1");
    EXPECT_TRUE(f.logged("Can't rename light [lamp.1] to [torch]"));
    pose.link = GameObjectLink{};  // the scene deletes its lights
}

// The empty randomisation table of the group "crowd" of the scene "quay" by
// day: its four rows without variants.
ScriptVariable* crowdTable(VariablesCore& variables) {
    // The table lies at npcrandomization.quay.crowd.day. The second step must be the name of the
    // scene the fixture loads, or the group is not found.
    ScriptVariable* table = variables.globals()
                                .ensureRoot()
                                ->appendChild("npcrandomization")
                                ->appendChild("quay")
                                ->appendChild("crowd")
                                ->appendChild("day", ScriptVariable::TypeArray2D);
    // The tests reach these rows by position: 0 is anim, 1 texture, 2 face-anim and 3 frequency. A
    // change of the order here breaks them.
    for (const char* row : {"anim", "texture", "face-anim", "frequency"})
        table->appendChild(row, ScriptVariable::TypeArray);
    return table;
}

TEST_F(PoseScene, ARandomisedGroupWithoutVariantsSpawnsNothing) {
    VariablesCore variables;
    // Declared after the variables, so the core lets go of them before they are destroyed.
    testing_support::ScopedCoreMember<VariablesCore> use(gameCore.variables, &variables);
    ScriptVariable* table = crowdTable(variables);

    Y3Pose_Model pose("crowd#1");
    // The leading '$' makes this the name of a randomised group and not of a model resource.
    std::strcpy(pose.model, "$crowd");
    // The spawn succeeds even though no model appears. A true result is therefore no proof of a
    // model; the link has to be looked at as well.
    EXPECT_TRUE(pose.spawn(0));
    EXPECT_EQ(pose.link.value, 0u);
    EXPECT_TRUE(scene().models.empty());

    // With a variant, its model spawns with its texture set and animation.
    table->child(0)->appendChild("sailor", ScriptVariable::TypeString)->setString("wave");
    // Entries at the same position in the rows form one variant: here the model sailor with
    // animation wave and texture set 2. The face and frequency rows stay empty, and the variant
    // can still be used.
    table->child(1)->appendChild("1", ScriptVariable::TypeNumber)->setNumber(2.0f);
    EXPECT_TRUE(pose.spawn(0));
    Model* model = spawned(pose);
    ASSERT_NE(model, nullptr);
    EXPECT_STREQ(model->resourceName, "sailor");
    EXPECT_EQ(model->textureSet, 2);
    // Both bits of the mask have to be set, hence the comparison with 0xC; a test for non-zero
    // would pass with one of them.
    EXPECT_EQ(model->stateWords[0] & 0xC, 0xCu);
    // The sequence reached the model's stack, which asked for its animation
    // (not in these packages, so it plays nothing).
    EXPECT_NE(animations.animations().findRecord("wave"), nullptr);
    pose.release();
}

// A "$group" sequence name plays one of the group's variants of the
// model's resource, whatever its weight.
TEST_F(PoseScene, AGroupArrayGivesAVariantOfTheModel) {
    VariablesCore variables;
    testing_support::ScopedCoreMember<VariablesCore> use(gameCore.variables, &variables);
    ScriptVariable* table = crowdTable(variables);
    // Each line here is a variant: model, animation, face animation. The loop turns it into one
    // entry in each row of the table, so the rows stay equally long.
    const char* const rows[3][3] = {{"sailor", "wave", "blink"}, {"fisher", "cast", "nod"}, {"sailor", "sit", "yawn"}};
    for (const auto& row : rows) {
        table->child(0)->appendChild(row[0], ScriptVariable::TypeString)->setString(row[1]);
        table->child(1)->appendChild("t", ScriptVariable::TypeNumber)->setNumber(0.0f);
        table->child(2)->appendChild(row[0], ScriptVariable::TypeString)->setString(row[2]);
        table->child(3)->appendChild("f", ScriptVariable::TypeNumber)->setNumber(1.0f);
    }
    std::set<std::string> seen;
    // The choice is random, so one call proves little. If both sailor variants are equally likely,
    // the chance that 64 draws give only one of them is 1 in 2^63.
    for (int i = 0; i < 64; ++i) {
        const NpcVariant* variant = NpcRandomizer::readGroupArray("crowd", "sailor");
        ASSERT_NE(variant, nullptr);
        EXPECT_EQ(variant->model, "sailor");
        seen.insert(variant->animation + "/" + variant->faceAnimation);
    }
    // Both sailor variants turn up, the fisher does not, and each animation keeps the face
    // animation of its own variant.
    EXPECT_EQ(seen, (std::set<std::string>{"wave/blink", "sit/yawn"}));
    const NpcVariant* fisher = NpcRandomizer::readGroupArray("crowd", "fisher");
    ASSERT_NE(fisher, nullptr);
    EXPECT_EQ(fisher->animation, "cast");
    // A group without a variant of the model gives null, and so does a group without a table; the
    // message checked below names the path where the latter was looked for.
    EXPECT_EQ(NpcRandomizer::readGroupArray("crowd", "captain"), nullptr);
    EXPECT_EQ(NpcRandomizer::readGroupArray("nobody", "sailor"), nullptr);
    EXPECT_TRUE(f.logged("Expected NPC randomization array at [npcrandomization.quay.nobody.day] for group [nobody]"));
}

}  // namespace

namespace {

TEST(SceneWaypoints, AScenesPosesComeFromItsWaypointResourceAndABrokenOneIsRefused) {
    scene_tools::WaypointSet set;
    set.add(PoseCamera, "quay.cam.fixed", poseAt(0, 2, 5));
    set.add(PosePoint, "quay.spawn", poseAt(1, 0, 1));
    MemoryStream compiled;
    ASSERT_GT(set.writeCompiled(compiled), 0);
    testing_support::TempDir dir;
    testing_support::FixturePackage package;
    package.files = {{".wp", "quay", bytesOf(compiled), ""}, {".wp", "pier", "\x02\x00\x00\x00garbage", ""}};
    // The packages must be on disk before the database is built from them, and the waypoint
    // manager has to be in the core before a scene loads.
    ASSERT_TRUE(testing_support::writeDataRoot(dir.path(), {package}));
    testing_support::ScopedPackageDatabase packages(dir.path());
    ASSERT_TRUE(packages.build());
    WaypointDataManager waypoints;
    testing_support::ScopedCoreMember<WaypointDataManager> use(gameCore.waypoints, &waypoints);
    // Declared last and so destroyed first: the game goes while the waypoint manager and the
    // packages are still there.
    SceneLoadFixture f;
    f.game->flags |= kSaveGameLoadAllowed;

    f.game->loadScene("quay");
    Scene* quay = gameCore.currentScene();
    ASSERT_NE(quay, nullptr);
    // The poses come out in the order they were compiled in, with the camera first.
    ASSERT_EQ(quay->staticWaypoints().size(), 2u);
    EXPECT_STREQ(quay->staticWaypoints()[0]->id, "quay.cam.fixed");
    EXPECT_NE(quay->findWaypoint("quay.spawn", PosePoint), nullptr);

    f.game->loadScene("pier");
    EXPECT_TRUE(f.logged("Waypoints initialize: Can't load WP [pier] data"));
}

}  // namespace

namespace {

TEST(WaypointSet, ASourceCompilesToTheSamePosesAndRefusesATakenId) {
    ScopedGameCore core;
    scene_tools::WaypointSet set;
    // A volume's ground polygon has at least three corners.
    static_cast<Y3Pose_Volume&>(set.add(PoseVolume, "b.area", poseAt(0, 0, 0))).polygon = {
        PoseVector3{{0, 0, 0}}, PoseVector3{{1, 0, 0}}, PoseVector3{{0, 0, 1}}};
    set.add(PoseModel, "a.crate", poseAt(1, 0, 0));
    MemoryStream source;
    ASSERT_GT(set.writeSource(source), 0);
    std::string text = bytesOf(source);

    scene_tools::WaypointSet read;
    std::string error;
    MemoryStream in = over(text);
    // The error text is passed on with the check, so a failure names the line of the source that
    // was refused.
    ASSERT_TRUE(read.readSource(in, "quay.txt", error)) << error;
    MemoryStream a, b;
    set.writeCompiled(a);
    read.writeCompiled(b);
    // Comparing the compiled forms covers the order of the poses as well as their fields.
    EXPECT_EQ(bytesOf(a), bytesOf(b));

    // The first stream has been read to its end, so the same text needs a new one. The set still
    // holds the poses from the first reading, which makes the ids taken.
    MemoryStream again = over(text);
    EXPECT_FALSE(read.readSource(again, "quay.txt", error));
    EXPECT_EQ(error, "line 4: waypoint id [a.crate] is taken");
}

}  // namespace
