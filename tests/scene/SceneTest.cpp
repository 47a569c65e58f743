// Scenes made from their resource records: the debug scene of a missing
// resource, the scene context, the data record and stored scenes written by
// the scene writer.
#include "scene/Scene.h"

#include <gtest/gtest.h>

#include "model/ModelWriter.h"
#include "particle/ParticleWriter.h"
#include "model/Y3Model.h"

#include <limits>
#include <memory>
#include <string>

#include "app/ObjectFactories.h"
#include "control/Grid.h"
#include "effects/LightDataManager.h"
#include "effects/Sprite.h"
#include "effects/LightSetLibrary.h"
#include "effects/RainMap.h"
#include "effects/SkyDataManager.h"
#include "foundation/DataStream.h"
#include "game/SceneActionDataManager.h"
#include "game/WaypointDataManager.h"
#include "model/ModelDataManager.h"
#include "model/ModelResourceSupport.h"
#include "grid/GridWriter.h"
#include "scene/CameraCore.h"
#include "scene/SceneObjectFlags.h"
#include "scene/SceneDescription.h"
#include "foundation/TimeCore.h"
#include "scene/ObjectRepository.h"
#include "scene/SceneContext.h"
#include "scene/SceneDataManager.h"
#include "support/DetailsFixture.h"
#include "support/PackageFixture.h"
#include "support/PassContext.h"
#include "render/RenderCore.h"
#include "support/TestSupport.h"

using testing_support::FixtureFile;
using testing_support::FixturePackage;
using testing_support::ScopedGameCore;
using testing_support::TempDir;

namespace {

// Drives scenes through createScene, initialize, push, pop and release, and checks both the state
// they leave and the lines they log. SceneWorld puts empty managers into the global core for one
// test and puts the earlier ones back afterwards. Tests with stored resources turn a text
// description into package files with storedScene, write them to a temporary directory, build the
// package database and then fetch the scene's record from the manager. The record tests skip the
// packages and read the bytes from a memory stream. The world is declared before the scenes, so
// that scenes are destroyed while their managers still live.
struct SceneWorld {
    SceneWorld() {
        gameCore.objects = &objects;
        gameCore.lightSets = &lightSets;
        gameCore.waypoints = &waypoints;
        gameCore.spriteData = &sprites;
        setSceneDataManager(&manager);
    }
    // The destructor body runs before the members are destroyed, so the global pointers let go of
    // the managers while these are still alive. The light data records sit in a global registry
    // and not in a member, so they are cleared by hand; otherwise a record such as harbour.lamp
    // would outlast its test.
    ~SceneWorld() {
        setSceneDataManager(savedManager);
        gameCore.waypoints = savedWaypoints;
        gameCore.spriteData = savedSprites;
        gameCore.lightSets = savedLightSets;
        gameCore.objects = savedObjects;
        lightDataManager().clear();
    }
    // Default member initialisers run before the constructor body, so these five hold what was
    // installed before the body overwrites it. Saving after the assignments would make the
    // destructor put back pointers to this world's own dying members.
    ObjectRepository* savedObjects = gameCore.objects;
    LightSetLibrary* savedLightSets = gameCore.lightSets;
    WaypointDataManager* savedWaypoints = gameCore.waypoints;
    SpriteDataManager* savedSprites = gameCore.spriteData;
    SceneDataManager* savedManager = sceneDataManager();
    ObjectRepository objects;
    LightSetLibrary lightSets;
    WaypointDataManager waypoints;
    SpriteDataManager sprites;
    SceneDataManager manager;
    // The screen-action records of this test's packages only.
    SceneActionDataManager actions;
    // Declared after actions and therefore destroyed before it, since members go in reverse order
    // of declaration. Keep that order, here and for skies and useSkies below, so that the manager
    // outlives the object that installed it.
    testing_support::ScopedCoreMember<SceneActionDataManager> useActions{gameCore.screenActions, &actions};
    // The sky records of this test's packages only.
    SkyDataManager skies;
    testing_support::ScopedCoreMember<SkyDataManager> useSkies{gameCore.skyData, &skies};
};

// The resources the scene writer makes of a description, as package files.
std::vector<FixtureFile> storedScene(const std::string& description) {
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. After a
    // parse error the function goes on with whatever the scene holds, and the calling test is
    // already marked as failed.
    scene_tools::SceneDescription scene;
    std::string error;
    EXPECT_TRUE(scene_tools::parseSceneDescription(description, scene, error)) << error;
    const std::string name = scene.data.name;
    std::vector<FixtureFile> files = {{".ms4", name, scene_tools::sceneDataBytes(scene.data), ""}};
    // A resource gets a file just when the description asks for it. Leaving out the waypoint, sky
    // or actions lines is how tests make a scene that lacks its .wp, .sky or .as file.
    if (!scene.waypoints.poses().empty()) files.push_back({".wp", name, scene_tools::waypointBytes(scene.waypoints), ""});
    // Light sets are stored under their own names and not the scene's, so a description must spell
    // out the name the scene will look for, such as harbour_default for harbour.
    for (const LightSet& set : scene.lightSets) files.push_back({".ls", set.name, scene_tools::lightSetBytes(set), ""});
    if (scene.sky) files.push_back({".sky", name, "sky", ""});
    if (scene.actions)
        files.push_back({".as", name, scene_tools::sceneActionBytes(scene), ""});
    return files;
}

// The bytes of a scene data record of a description.
std::string sceneRecord(const std::string& description) {
    scene_tools::SceneDescription scene;
    std::string error;
    EXPECT_TRUE(scene_tools::parseSceneDescription(description, scene, error)) << error;
    return scene_tools::sceneDataBytes(scene.data);
}

// The position of the first log record that contains the text, or -1.
std::ptrdiff_t logPosition(const Log& log, const std::string& text) {
    // The loop walks its own vector of records, so the index it returns is the place in the log at
    // the time of the call. The result is signed to leave room for -1: callers test "not logged"
    // as less than 0 and compare positions to prove the order of two lines.
    const std::vector<LogRecord> records = log.records();
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].text.find(text) != std::string::npos) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

// The raw string ends with a line break, so tests can append more description lines directly. Its
// counts and numbers are checked below: two lights, two poses, two waypoints, two areas, lamp
// radius 4, camera z -10. A change here must be carried into those checks, and into the byte
// anchors water and spawn of the damage cases.
constexpr char kHarbour[] = R"(
# the harbour: two lights, a camera pose, a waypoint
scene harbour
sky
actions
lightset harbour_default ambient 0.2 0.2 0.3
light point lamp at 1 2 3 radius 4 colour 1 0.9 0.7
light direct sun radius 50 distance 100
pose camera view at 0 5 -10
pose point spawn at 0 0 1
waypoint point pier at 5 0 5
waypoint camera overview at 0 20 -20
area water at 0 0 0 extents 40 10 40
area pier at 12 0 4 extents 3 5 3
)";

TEST(Scene, MissingResourceGivesADebugSceneThatPushesAndPopsEmpty) {
    ScopedGameCore core;
    SceneWorld world;
    // The manager hands back a record even for a name without a file, and the debug scene is then
    // built on that record. This is why the record can be followed through push and pop below.
    Y3SceneDataInstance* record = world.manager.get("nowhere", true);
    EXPECT_TRUE(core.log().contains("Fail while create scene data [nowhere]: Resource file [nowhere.ms4] not found"));

    std::unique_ptr<Scene> scene(SceneContext::createScene(record));
    ASSERT_NE(scene, nullptr);
    EXPECT_TRUE(core.log().contains("Can't find resource for scene [nowhere]. Create debug scene"));
    EXPECT_TRUE(scene->isDebugScene());
    EXPECT_STREQ(scene->getName(), "nowhere");
    EXPECT_EQ(scene->getType(), static_cast<std::uint32_t>(ObjectScene));
    // The scene is already registered in the repository under its id right after createScene,
    // before initialize has run.
    EXPECT_EQ(world.objects.getObject(GameObjectLink{scene->id}), scene.get());

    EXPECT_TRUE(scene->initialize(matrix34Identity()));
    EXPECT_NE(scene->flags & kSceneInitialised, 0u);
    EXPECT_TRUE(scene->push());
    EXPECT_TRUE(scene->onStack());
    ASSERT_NE(record->context, nullptr);
    // The second push is refused and changes nothing: the pop below still takes the scene off in a
    // single call, and the pop after that one fails.
    EXPECT_FALSE(scene->push());
    EXPECT_TRUE(core.log().contains("Can't push scene [nowhere]: Already on stack"));

    EXPECT_TRUE(scene->pop(0));
    EXPECT_EQ(record->context, nullptr);
    EXPECT_TRUE(record->instances.empty());
    // Its sky, never pushed, is not popped either.
    EXPECT_EQ(scene->sky->state, 0u);
    EXPECT_FALSE(core.log().contains("sky"));
    EXPECT_FALSE(scene->pop(0));
    EXPECT_TRUE(core.log().contains("Can't pop scene [nowhere]: push first"));
    EXPECT_TRUE(scene->push());  // back again after a pop
    EXPECT_TRUE(scene->restoreSounds(CurrentTime()));
    scene->release();
}

TEST(Scene, ScenesOfOneResourceShareOneContextUntilTheLastLeaves) {
    ScopedGameCore core;
    SceneWorld world;
    Y3SceneDataInstance* record = world.manager.get("hall", false);
    std::unique_ptr<Scene> first(SceneContext::createScene(record));
    std::unique_ptr<Scene> second(SceneContext::createScene(record));
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->push());
    // The pointer is kept to prove identity: the second push must reuse this context, and popping
    // the first scene must leave it in place because the second still uses it.
    SceneContext* context = record->context;
    ASSERT_TRUE(second->push());
    EXPECT_EQ(record->context, context);
    EXPECT_EQ(context->instances.size(), 2u);
    ASSERT_TRUE(first->pop(0));
    EXPECT_EQ(record->context, context);
    // Neither push nor pop runs while a render pass holds the context.
    {
        RenderCore render;
        testing_support::ScopedCoreMember<RenderCore> useRender{gameCore.render, &render};
        // Both start as true so that the false results below also prove that the callback ran. At
        // this point first is off the stack and second is on it, so the push and the pop would
        // both be in order if no render pass held the context.
        bool pushed = true, popped = true;
        testing_support::PassContext during([&] {
            pushed = first->push();
            popped = second->pop(0);
        });
        // Running the pass is what calls the lambda given to PassContext; until here neither push
        // nor pop has been tried.
        render.updateContexts();
        EXPECT_FALSE(pushed);
        EXPECT_TRUE(core.log().contains("Can't push scene [hall] (hall): render context locked"));
        EXPECT_FALSE(popped);
        EXPECT_TRUE(core.log().contains("Can't pop scene [hall] (hall): render context locked"));
    }
    // The refused calls left the stack as it was: first stayed off and second stayed on.
    EXPECT_TRUE(second->onStack());
    EXPECT_FALSE(first->onStack());
    // A scene destroyed while on stack leaves its resource behind it clean.
    second.reset();
    EXPECT_TRUE(record->instances.empty());
    EXPECT_EQ(record->context, nullptr);
}

// The scene context is an object context (type 6) that the first push
// registers in the render list under the resource's name; the render core
// culls it as seen while it has scenes, and the last pop releases it.
TEST(Scene, TheSceneContextEntersTheRenderListThroughItsRenderObject) {
    ScopedGameCore core;
    SceneWorld world;
    RenderCore render;
    testing_support::ScopedCoreMember<RenderCore> useRender{gameCore.render, &render};
    Y3SceneDataInstance* record = world.manager.get("hall", false);
    std::unique_ptr<Scene> scene(SceneContext::createScene(record));
    ASSERT_TRUE(scene && scene->push());
    ASSERT_NE(record->context, nullptr);
    // The list points at the render object inside the resource record, not at the scene. The
    // record therefore has to outlive its place in the list, which ends with the last pop below.
    EXPECT_EQ(render.renderList.head, &record->renderObject);
    EXPECT_EQ(record->renderObject.context, record->context);
    EXPECT_EQ(record->context->type(), 6);
    EXPECT_STREQ(record->renderObject.displayName(), "hall");
    // Visibility is worked out during the update of the contexts and not by the push, so this call
    // has to come before the check of visible.
    render.updateContexts();
    EXPECT_EQ(record->renderObject.visible, 1);
    ASSERT_TRUE(scene->pop(0));
    EXPECT_EQ(record->context, nullptr);
    EXPECT_EQ(record->renderObject.context, nullptr);
    EXPECT_EQ(render.renderList.head, nullptr);
}

TEST(Scene, DestructorReportsWhatReleaseLeft) {
    ScopedGameCore core;
    SceneWorld world;
    auto scene = std::unique_ptr<Scene>(SceneContext::createScene(world.manager.get("yard", false)));
    // The links are planted by hand in two of the scene's lists, and release is skipped on
    // purpose. The destructor then names the lists that still hold something: models, and
    // sounds[3], which it reports as ambient_loop. The particle list was left empty and so gets no
    // line.
    scene->models.push_back(GameObjectLink{12345});
    scene->sounds[3].push_back(GameObjectLink{12346});
    scene.reset();
    EXPECT_TRUE(core.log().contains(" Scene [yard] required call release() before destructor (models)"));
    EXPECT_TRUE(core.log().contains(" Scene [yard] required call release() before destructor (sound->ambient_loop)"));
    EXPECT_FALSE(core.log().contains("(particles)"));
}

TEST(SceneData, ReadsWhatTheWriterWritesAndRefusesDamagedRecords) {
    ScopedGameCore core;
    const std::string full = sceneRecord(std::string(kHarbour) + R"(
model boat boat_model at 1 0 0 texture_set 2
sprite gull gull_sprite at 0 3 0
)");
    {
        SceneData data;
        MemoryStream stream(const_cast<char*>(full.data()), static_cast<std::int32_t>(full.size()));
        // read returns the number of bytes it consumed, so a result equal to the whole size shows
        // that nothing was left over.
        ASSERT_EQ(data.read(stream), static_cast<std::int32_t>(full.size()));
        EXPECT_STREQ(data.name, "harbour");
        ASSERT_EQ(data.models.size(), 1u);
        EXPECT_STREQ(data.models[0].model, "boat_model");
        EXPECT_EQ(data.models[0].properties.textureSet, 2u);
        // Elements 9, 10 and 11 of a pose matrix hold the position x, y and z. The boat at 1 0 0
        // gives m[9] = 1, and the camera pose at 0 5 -10 gives m[11] = -10 further down.
        EXPECT_FLOAT_EQ(data.models[0].pose.m[9], 1.0f);
        ASSERT_EQ(data.sprites.size(), 1u);
        ASSERT_EQ(data.lights.size(), 2u);
        EXPECT_EQ(data.lights[0]->type(), 0u);
        EXPECT_FLOAT_EQ(data.lights[0]->radius, 4.0f);
        EXPECT_EQ(data.lights[1]->type(), 1u);
        // The two pose lines of the description make these entries. Its two waypoint lines are not
        // counted here, as they go into a resource of their own, the .wp file.
        ASSERT_EQ(data.poses.size(), 2u);
        EXPECT_EQ(data.pvs.areas.size(), 2u);
        EXPECT_EQ(data.poses[0]->type(), static_cast<std::uint32_t>(PoseCamera));
        EXPECT_FLOAT_EQ(data.poses[0]->pose.m[11], -10.0f);
    }
    // Every cut of the record is refused without a crash.
    for (std::size_t size = 0; size < full.size(); ++size) {
        Y3SceneDataInstance record("harbour");
        MemoryStream stream(const_cast<char*>(full.data()), static_cast<std::int32_t>(size));
        EXPECT_LT(record.readHeader(stream), 0) << size;
        EXPECT_FALSE(record.hasObject()) << size;
    }
    // A record that still parses after damage is refused all the same: a
    // count changed, numbers that are not finite where geometry is read,
    // bytes left after the visibility block.
    // The bytes at an offset from where the anchor's bytes begin, replaced.
    auto patched = [&full](const std::string& anchor, std::ptrdiff_t offset, const void* bytes, std::size_t size) {
        std::string copy = full;
        const std::size_t at = copy.find(anchor);
        // A missing anchor fails the test here and returns the bytes unpatched, which avoids a
        // replace at a position that does not exist.
        EXPECT_NE(at, std::string::npos) << anchor;
        if (at != std::string::npos)
            copy.replace(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + offset), size,
                         static_cast<const char*>(bytes), size);
        return copy;
    };
    const std::uint32_t one = 1;
    const std::uint32_t two = 2;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinite = std::numeric_limits<float>::infinity();
    struct Damage {
        const char* what;
        std::string bytes;
        const char* message;
    };
    // How the offsets come about: water takes 1 + 5 = 6 bytes, so its volume count is at 6, and 6
    // + 4 + 4 = 14 is the second number of its first volume. A pose starts right after the name,
    // and 36 = 9 * 4 is its element 9, the x position. The literal before boat_model is split
    // because b is a hexadecimal digit and would otherwise be taken into the \x0a escape.
    const Damage damages[] = {
        {"volume count 1 changed to 2", patched("\x05water", 6, &two, 4),
         "Can't read visibility area [water]: its volume holds numbers that are not finite"},
        {"area count 2 changed to 1", patched("\x05water", -4, &one, 4),
         "Can't read scene data [harbour]: bad visibility block"},
        {"model pose not a number", patched("\x0a" "boat_model", 11 + 36, &nan, 4),
         "Can't read scene data [harbour]: the pose of [boat] holds numbers that are not finite"},
        {"area box infinite", patched("\x05water", 6 + 4 + 4, &infinite, 4),
         "Can't read visibility area [water]: its volume holds numbers that are not finite"},
        {"waypoint pose not a number", patched("\x05spawn", 6 + 36, &nan, 4),
         "Can't read scene data [harbour]: waypoint [spawn] holds numbers that are not finite"},
        {"bytes left over", full + std::string(7, '\0'),
         "Can't read scene data [harbour]: 7 bytes left after the visibility block"},
    };
    for (const Damage& d : damages) {
        // Several cases expect the same message, so the log is emptied first; a line from an
        // earlier case would otherwise satisfy a later one.
        core.log().clear();
        Y3SceneDataInstance record("harbour");
        MemoryStream stream(const_cast<char*>(d.bytes.data()), static_cast<std::int32_t>(d.bytes.size()));
        EXPECT_LT(record.readHeader(stream), 0) << d.what;
        EXPECT_FALSE(record.hasObject()) << d.what;
        EXPECT_TRUE(core.log().contains(d.message)) << d.what;
        EXPECT_TRUE(core.log().contains("Can't load scene data [harbour]: the record is damaged")) << d.what;
    }

    // Patched fields: the magic, an overlong name, a count past the record.
    const std::string empty = sceneRecord("scene hall");
    std::string wrongMagic = empty;
    // Byte 0 is the lowest byte of the magic, as the record is little-endian; it shows up as the
    // last two digits, 15, in the expected message.
    wrongMagic[0] = 0x15;
    // Keeps the magic, puts in a length of 200 with 200 matching characters, and goes on with the
    // original bytes from the model count at 9. The string itself is well formed, so what is
    // refused is its length, which is over the limit of 127.
    std::string overlong = empty.substr(0, 4) + std::string(1, static_cast<char>(200)) + std::string(200, 'n') +
                           empty.substr(9);
    std::string hugeCount = empty;
    // Four bytes of 0xFF make the count 4294967295. The reader has to refuse such a count against
    // the bytes that remain, before it makes room for that many models.
    hugeCount.replace(9, 4, std::string(4, static_cast<char>(0xFF)));
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"wrong magic", wrongMagic, "Can't read scene data: wrong magic 0x9A70DE15"},
        {"name longer than its field", overlong, "Can't read scene data: the name is longer than 127 characters"},
        {"model count past the record", hugeCount, "Can't read scene data [hall]: 4294967295 models do not fit"},
    };
    for (const Case& c : cases) {
        core.log().clear();
        Y3SceneDataInstance record("hall");
        MemoryStream stream(c.bytes.data() ? const_cast<char*>(c.bytes.data()) : nullptr,
                            static_cast<std::int32_t>(c.bytes.size()));
        EXPECT_EQ(record.readHeader(stream), -1) << c.what;
        EXPECT_FALSE(record.hasObject()) << c.what;
        EXPECT_TRUE(core.log().contains(c.message)) << c.what;
        EXPECT_TRUE(core.log().contains("Can't load scene data [hall]: the record is damaged")) << c.what;
    }
    // An empty scene reads to an empty data object.
    Y3SceneDataInstance record("hall");
    MemoryStream stream(const_cast<char*>(empty.data()), static_cast<std::int32_t>(empty.size()));
    // The same bytes that were patched above read whole when left alone, so the refusals come from
    // the patches and not from the base record.
    EXPECT_EQ(record.readHeader(stream), static_cast<std::int32_t>(empty.size()));
    ASSERT_TRUE(record.hasObject());
    EXPECT_TRUE(record.data->models.empty() && record.data->lights.empty() && record.data->poses.empty());
}

TEST(SceneData, LightsWithProjectedTexturesReadWithTheirLinks) {
    // A light whose projected texture is enabled carries the whole stored
    // link; the scene reads it (and writes it back) though the light does
    // not load it yet.
    ScopedGameCore core;
    scene_tools::SceneDescription scene;
    std::string error;
    ASSERT_TRUE(scene_tools::parseSceneDescription(kHarbour, scene, error)) << error;
    // The concrete types are needed because the two lights keep their textures differently: the
    // point light has one link, the direct light an array of them. The indices 0 and 1 follow the
    // order of the light lines in the description.
    auto* lamp = dynamic_cast<Y3Light_POINT*>(scene.data.lights[0].get());
    auto* sun = dynamic_cast<Y3Light_DIRECT*>(scene.data.lights[1].get());
    ASSERT_TRUE(lamp && sun);
    // The arguments are the name, type, addressU, addressV and option. The values 1, 2 and 7
    // differ from one another, so a reader that swapped two of these fields would be caught by the
    // checks below.
    lamp->texture.init("lamp_mask", 0, 1, 2, 7);
    // Slot 1 is filled and slot 0 is left disabled. Reading back must keep the gap: a link that
    // moved into the first free slot would fail both checks on readSun.
    sun->textures[1].init("clouds", 1);
    const std::string bytes = scene_tools::sceneDataBytes(scene.data);

    Y3SceneDataInstance record("harbour");
    MemoryStream stream(const_cast<char*>(bytes.data()), static_cast<std::int32_t>(bytes.size()));
    ASSERT_EQ(record.readHeader(stream), static_cast<std::int32_t>(bytes.size()));
    ASSERT_TRUE(record.hasObject());
    EXPECT_FALSE(core.log().contains("bad light record"));
    const auto* readLamp = dynamic_cast<const Y3Light_POINT*>(record.data->lights[0].get());
    const auto* readSun = dynamic_cast<const Y3Light_DIRECT*>(record.data->lights[1].get());
    ASSERT_TRUE(readLamp && readSun);
    EXPECT_TRUE(readLamp->texture.enabled);
    EXPECT_STREQ(readLamp->texture.baseName(), "lamp_mask");
    EXPECT_EQ(readLamp->texture.addressU, 1u);
    EXPECT_EQ(readLamp->texture.addressV, 2u);
    EXPECT_EQ(readLamp->texture.option, 7u);
    EXPECT_FALSE(readSun->textures[0].enabled);
    EXPECT_STREQ(readSun->textures[1].baseName(), "clouds");
    EXPECT_EQ(readSun->textures[1].type, 1u);
    // The radius is checked again after the links because a link read with the wrong length would
    // shift the fields and records around it.
    EXPECT_FLOAT_EQ(readLamp->radius, 4.0f);
    // The light data record takes a copy with the link.
    const std::unique_ptr<Y3Light> copy = readLamp->clone();
    EXPECT_STREQ(static_cast<const Y3Light_POINT&>(*copy).texture.baseName(), "lamp_mask");
    // Written again, the record is the same bytes.
    MemoryStream again;
    ASSERT_EQ(record.data->write(again), static_cast<std::int32_t>(bytes.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.data()), bytes.size()), bytes);
}

TEST(SceneData, ScenePlacementNamesLongerThanTheirFieldAreRefused) {
    ScopedGameCore core;
    scene_tools::SceneDescription scene;
    std::string error;
    // 128 characters is one more than a name field can hold, the smallest length the parser has to
    // refuse.
    EXPECT_FALSE(scene_tools::parseSceneDescription("scene hall\nmodel " + std::string(128, 'm') + " boat", scene, error));
    EXPECT_NE(error.find("longer than 127"), std::string::npos) << error;
    // The same name written by hand, past the writer's check.
    MemoryStream stream(true);
    writeU32(stream, kSceneDataMagic);
    writeString8(stream, "hall");
    writeU32(stream, 1);
    writeString8(stream, std::string(200, 'm').c_str());
    for (int i = 0; i < 80; ++i) writeU8(stream, 0);
    // Writing left the position at the end, so the stream has to be rewound before it is read.
    stream.setPosition(0);
    SceneData data;
    EXPECT_EQ(data.read(stream), -1);
    EXPECT_TRUE(core.log().contains("Can't read scene data [hall]: a name is longer than 127 characters"));
}

TEST(Scene, AStoredSceneLoadsItsLightsAndWaypointsPushesAndPops) {
    TempDir dir;
    FixturePackage package;
    // Beside the boat, placements of a missing and of a damaged model.
    package.files = storedScene(std::string(kHarbour) +
                                "model boat boat_model at 12 0 4\nmodel ghost ghost_model\nmodel wreck wreck_model\n");
    for (const FixtureFile& file : model_test::modelFiles(model_test::boxModel("boat_model")))
        package.files.push_back(file);
    // A good model is made first and then a single byte of it is changed. The file is therefore
    // present in the package but unreadable, while ghost_model has no file at all; the two
    // placements take different paths and are told apart by their messages.
    std::string damaged = model_test::modelFiles(model_test::boxModel("wreck_model")).front().bytes;
    damaged[4] = 3;  // a kind no model has
    package.files.push_back({".mh4", "wreck_model", damaged});
    ASSERT_TRUE(testing_support::writeDataRoot(dir.path(), {package}));
    testing_support::ScopedPackageDatabase packages(dir.path());
    ASSERT_TRUE(packages.build());
    ModelDataManager models;
    // The one installed before comes back.
    struct Uninstall {
        ModelDataManager* previous = modelDataManager();
        ~Uninstall() { setModelDataManager(previous); }
    } uninstall;
    setModelDataManager(&models);
    SceneWorld world;
    Y3SceneDataInstance* record = world.manager.get("harbour", true);
    std::unique_ptr<Scene> scene(SceneContext::createScene(record));
    ASSERT_NE(scene, nullptr);
    EXPECT_FALSE(scene->isDebugScene());
    // The placements of ghost and wreck fail, yet initialize still succeeds: a model that cannot
    // be made is logged and left out without stopping the scene.
    ASSERT_TRUE(scene->initialize(matrix34Identity()));
    EXPECT_TRUE(packages.log().contains("Scene lights created"));
    EXPECT_TRUE(packages.log().contains("Scene objects created"));
    EXPECT_NE(scene->lighting.getDefault(0), nullptr);
    EXPECT_STREQ(scene->lighting.defaults[3].name, "harbour_default");
    // The lights are named after the scene and take their data records.
    ASSERT_EQ(scene->lights.size(), 2u);
    // A light is looked up by the scene's name, a dot and its own name, so lamp of harbour becomes
    // harbour.lamp. The data records use the same form.
    EXPECT_NE(scene->lookupLight("harbour.lamp"), nullptr);
    EXPECT_NE(lightDataManager().find("harbour.sun"), nullptr);
    EXPECT_TRUE(lightDataManager().find("harbour.sun")->allocated());
    EXPECT_NE(scene->findWaypoint("pier", PosePoint), nullptr);
    // The model placement made a model registered in the visibility areas;
    // the placements of the missing and damaged models made none, each
    // logged.
    ASSERT_NE(scene->lookupModel("boat"), nullptr);
    // Three models were placed but a single one was made, so a single object is registered. The
    // boat stands at 12 0 4, the same point as the area pier.
    EXPECT_EQ(scene->pvs.objects.size(), 1u);
    for (const char* missing : {"ghost", "wreck"}) {
        EXPECT_EQ(scene->lookupModel(missing), nullptr) << missing;
        EXPECT_TRUE(packages.log().contains("Fail to initialize object [" + std::string(missing) + "](model [" +
                                            missing + "_model]) for scene [harbour]"))
            << missing;
    }
    EXPECT_TRUE(packages.log().contains("Can't create model [wreck_model]: its resource is in the packages but can't be read"));
    EXPECT_TRUE(packages.log().contains("Can't create model [ghost_model]: resource not found"));
    EXPECT_NE(scene->findWaypoint("overview", PoseCamera), nullptr);
    ASSERT_NE(scene->camera(), nullptr);
    // The camera of the scene is called default; the pose named view in the description does not
    // lend it its name.
    EXPECT_STREQ(scene->camera()->getName(), "default");
    // The visibility block's areas are the scene's own copy.
    ASSERT_EQ(scene->pvs.areas.size(), 2u);
    EXPECT_STREQ(scene->pvs.areas[1]->name, "pier");

    ASSERT_TRUE(scene->push());
    EXPECT_NE(record->context, nullptr);
    // The lookup result is cast across to the flags base, which is where the on-stack bit can be
    // read. The pointer is used up to the pop and not after release, because release empties the
    // list of lights.
    auto* lamp = dynamic_cast<SceneObjectFlags*>(scene->lookupLight("harbour.lamp"));
    ASSERT_NE(lamp, nullptr);
    EXPECT_NE(lamp->stateFlags() & kLightOnStack, 0u);
    ASSERT_TRUE(scene->pop(0));
    EXPECT_EQ(lamp->stateFlags() & kLightOnStack, 0u);
    EXPECT_EQ(record->context, nullptr);
    scene->release();
    EXPECT_TRUE(scene->lights.empty());
}

TEST(Scene, StoredSpritesAndTheScenesParticlesAndGridsAreMadeAndSaved) {
    TempDir dir;
    FixturePackage package;
    package.files = storedScene(std::string(kHarbour) + "sprite gull gull_sprite at 0 3 0\n");
    Y3ModelSprite gullSprite;
    gullSprite.elements.emplace_back();
    copyName128(gullSprite.elements.back().name, "background");
    package.files.push_back({".sprite", "gull_sprite", model_tools::modelFileBytes(gullSprite, "gull_sprite", true), ""});
    std::string error;
    package.files.push_back({".effect", "smoke", particle_tools::effectFileBytes("name smoke\nlayer plume\n", error), ""});
    // effectFileBytes reports a failure by returning no bytes and filling error, so the result is
    // checked before an empty file could go into the package.
    ASSERT_FALSE(package.files.back().bytes.empty()) << error;
    // The scene's path-finding grid: a grid is made only on an available one.
    Y3GridData quay;
    // The file is named grid_harbour, that is grid_ and the scene's name. createGrid is later
    // given just the instance name walker and finds the resource through the scene.
    ASSERT_TRUE(grid_tools::parseGridDescription("floor 0\n|...\n", quay, error)) << error;
    package.files.push_back({".grid", "grid_harbour", grid_tools::gridFileBytes(quay), ""});
    for (const FixtureFile& file : storedScene("scene hall\nsky\nlightset hall_default\nsprite ghost ghost_sprite\n"))
        package.files.push_back(file);
    ASSERT_TRUE(testing_support::writeDataRoot(dir.path(), {package}));
    testing_support::ScopedPackageDatabase packages(dir.path());
    ASSERT_TRUE(packages.build());
    SceneWorld world;
    std::unique_ptr<Scene> scene(SceneContext::createScene(world.manager.get("harbour", true)));
    ASSERT_NE(scene, nullptr);
    ASSERT_TRUE(scene->initialize(matrix34Identity()));
    EXPECT_TRUE(packages.log().contains("Scene sprites created"));
    auto* gull = dynamic_cast<Sprite*>(scene->lookupSprite("gull"));
    ASSERT_NE(gull, nullptr);
    EXPECT_STREQ(gull->name, "gull_sprite");
    EXPECT_FLOAT_EQ(gull->pose.m[10], 3.0f);
    EXPECT_EQ(gull->getSceneLink(), scene->id);
    // A sprite starts hidden: the scene's push leaves it, showing pushes it,
    // and the scene's pop takes it off again.
    ASSERT_TRUE(scene->push());
    EXPECT_FALSE(gull->pushed());
    gull->setVisible(true);
    EXPECT_TRUE(gull->pushed());
    EXPECT_TRUE(packages.log().contains("Show sprite gull"));

    GameObject* smoke = scene->createParticle("chimney", "smoke", scene_tools::poseAt(1, 5, 1));
    ASSERT_NE(smoke, nullptr);
    EXPECT_EQ(smoke->getType(), static_cast<std::uint32_t>(ObjectParticle));
    EXPECT_STREQ(smoke->getName(), "chimney");
    // An effect the packages do not hold leaves its particle out of the
    // picture, with its message: made under its name, drawing nothing.
    EXPECT_NE(scene->createParticle("fog", "no_such_effect", matrix34Identity()), nullptr);
    EXPECT_TRUE(packages.log().contains("Particle effect [no_such_effect] can't be read: its particles are left out"));
    GameObject* path = scene->createGrid("walker");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->getType(), static_cast<std::uint32_t>(ObjectGrid));
    EXPECT_STREQ(path->getName(), "walker");
    EXPECT_STREQ(path->name, "grid_harbour");

    // Each saves a record the loader's check takes whole.
    for (GameObject* object : {static_cast<GameObject*>(gull), smoke, path}) {
        MemoryStream saved;
        const std::int32_t size = object->write(saved);
        ASSERT_GT(size, 0) << object->getName();
        saved.setPosition(0);
        ObjectRepository::SavedRecord record;
        record.type = object->getType();
        record.name = object->name;
        EXPECT_EQ(checkObjectForLoading(record, saved), size) << object->getName();
    }
    // The gull is visible and pushed at this moment, but the saved flags must equal kSpriteVisible
    // exactly. The saved name is the instance name gull, by which the scene can find the sprite
    // again.
    MemoryStream saved;
    gull->write(saved);
    saved.setPosition(0);
    SpriteRecord copy;
    EXPECT_EQ(copy.read(saved), saved.size());
    EXPECT_STREQ(copy.spriteName, "gull");
    EXPECT_EQ(copy.flags, kSpriteVisible);  // not pushed after a load

    ASSERT_TRUE(scene->pop(0));
    EXPECT_FALSE(gull->pushed());
    scene->release();
    EXPECT_TRUE(scene->sprites.empty());
    EXPECT_TRUE(scene->particles.empty());
    EXPECT_TRUE(scene->grids.empty());

    // A sprite whose resource the packages do not hold is not made.
    std::unique_ptr<Scene> hall(SceneContext::createScene(world.manager.get("hall", true)));
    ASSERT_NE(hall, nullptr);
    // This scene has no waypoints stored either, and that too can fail initialize. The false
    // result alone would not prove much, so the two log lines below pin the failure to the sprite.
    EXPECT_FALSE(hall->initialize(matrix34Identity()));
    EXPECT_TRUE(packages.log().contains(" Cannot create sprite instance 'ghost' ( model data [ghost_sprite]) in scene [hall]"));
    EXPECT_TRUE(packages.log().contains("Scene sprites failed"));
    hall->release();
}

TEST(Scene, AStoredSceneWithoutItsWaypointsOrScreenActionsDoesNotPushWhole) {
    // The scene's waypoints (".wp") and screen actions (".as") are pushed
    // with it; one missing from the packages makes the push fail, and the
    // pop and the destructor give back only what was pushed. Missing
    // waypoints fail the initialisation already.
    struct Case {
        const char* description;
        const char* scene;
        const char* message;
        const char* initMessage;
    };
    // The first description has no waypoint line and the second no actions line, so storedScene
    // leaves out one file in each. A null initMessage means that initialize is expected to
    // succeed, and the failure then shows up at push.
    const Case cases[] = {
        {"scene nowp\nsky\nactions\nlightset nowp_default\n", "nowp", "Can't push scene [nowp] waypoints data",
         "Waypoints initialize: Can't load WP [nowp] data"},
        {"scene noas\nsky\nlightset noas_default\nwaypoint point door at 0 0 0\n", "noas",
         "Can't push scene [noas] actions data", nullptr},
    };
    TempDir dir;
    FixturePackage package;
    for (const Case& c : cases)
        for (const FixtureFile& file : storedScene(c.description)) package.files.push_back(file);
    ASSERT_TRUE(testing_support::writeDataRoot(dir.path(), {package}));
    testing_support::ScopedPackageDatabase packages(dir.path());
    ASSERT_TRUE(packages.build());
    SceneWorld world;
    for (const Case& c : cases) {
        packages.log().clear();
        std::unique_ptr<Scene> scene(SceneContext::createScene(world.manager.get(c.scene, true)));
        ASSERT_NE(scene, nullptr) << c.scene;
        // Missing screen actions go unnoticed until the push, whereas missing waypoints are found
        // here. The expected result is therefore derived from initMessage: false for nowp, true
        // for noas.
        EXPECT_EQ(scene->initialize(matrix34Identity()), c.initMessage == nullptr) << c.scene;
        if (c.initMessage) {
            EXPECT_TRUE(packages.log().contains(c.initMessage)) << c.scene;
        }
        EXPECT_FALSE(scene->push()) << c.scene;
        EXPECT_TRUE(packages.log().contains(c.message)) << c.scene;
        // The other resource is pushed, and given back by the pop.
        const bool waypointsPushed = scene->waypointData->resourcePushed();
        const ResourceUser& present = waypointsPushed ? static_cast<const ResourceUser&>(*scene->waypointData)
                                                      : *scene->screenActions;
        const ResourceRecord* record = waypointsPushed
                                           ? static_cast<const ResourceRecord*>(scene->waypointData->record)
                                           : scene->screenActions->record;
        EXPECT_TRUE(present.resourcePushed()) << c.scene;
        // A failed push keeps what it had pushed so far, so the record still counts one user.
        EXPECT_EQ(record->users.count(), 1u) << c.scene;
        // The pop succeeds although the push returned false. Code that gets a failed push of this
        // kind still has to pop, or the user count stays at 1.
        EXPECT_TRUE(scene->pop(0)) << c.scene;
        EXPECT_EQ(record->users.count(), 0u) << c.scene;
        EXPECT_FALSE(packages.log().contains("push first")) << c.scene;
        scene->release();
    }
}

// The line names the set the packages lack: at details minimum, where sets
// are read from their "-ffp" form, that form (it named the set found
// there). A scene with the sets of its setting finds its default set.
TEST(Scene, ASceneWithoutItsDefaultLightSetFailsWithTheCriticalBanner) {
    // The scene is always hall; what varies is the details setting and the set that is stored. At
    // minimum the form with -ffp is required and the plain set does not help, while at high the
    // plain set is required and the -ffp form does not help. The last two rows store the matching
    // form and expect no complaint.
    const struct {
        std::int32_t details;
        const char* sets;
        const char* line;  // nullptr: the scene initialises
    } cases[] = {
        {VideoDetailsNormal, "", "Required default lightset [hall_default]"},
        {VideoDetailsHigh, "lightset hall_default-ffp\n", "Required default lightset [hall_default]"},
        {VideoDetailsMinimum, "",
         "Required default lightset [hall_default]: the packages hold no [hall_default-ffp], its form without "
         "shaders"},
        {VideoDetailsMinimum, "lightset hall_default\n",
         "Required default lightset [hall_default]: the packages hold no [hall_default-ffp]"},
        {VideoDetailsNormal, "lightset hall_default\n", nullptr},
        {VideoDetailsMinimum, "lightset hall_default-ffp\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.details) + " " + c.sets);
        const testing_support::ScopedDetails setting(c.details);
        TempDir dir;
        FixturePackage package;
        package.files = storedScene(std::string("scene hall\nsky\n") + c.sets);
        ASSERT_TRUE(testing_support::writeDataRoot(dir.path(), {package}));
        testing_support::ScopedPackageDatabase packages(dir.path());
        ASSERT_TRUE(packages.build());
        SceneWorld world;
        std::unique_ptr<Scene> scene(SceneContext::createScene(world.manager.get("hall", true)));
        ASSERT_NE(scene, nullptr);
        const Log& log = packages.log();
        if (!c.line) {
            // The result is not checked because these scenes store no waypoints, which fails
            // initialisation for a reason of its own. What counts here is that no line about light
            // sets appears.
            scene->initialize(matrix34Identity());
            EXPECT_LT(logPosition(log, "Required default lightset"), 0);
            EXPECT_LT(logPosition(log, "light sets not initialized"), 0);
            scene->release();
            continue;
        }
        EXPECT_FALSE(scene->initialize(matrix34Identity()));
        const std::ptrdiff_t banner = logPosition(log, "--------------------- CRITICAL -----------------");
        ASSERT_GE(banner, 0);
        // The line that names the missing set must follow the banner directly. The scene's own
        // error may come at any later position, so it is just compared as greater.
        EXPECT_EQ(logPosition(log, c.line), banner + 1);
        EXPECT_GT(logPosition(log, "Can't initialize scene [hall]: light sets not initialized"), banner);
        EXPECT_EQ(scene->flags & kSceneInitialised, 0u);
        scene->release();
    }
}

TEST(SceneContext, AStoredSceneNeedsItsSkyAndReadsItsDataWhenPushed) {
    TempDir dir;
    FixturePackage package;
    package.files = storedScene("scene hall\nsky\nactions\nlightset hall_default\nwaypoint point door at 0 0 0\n");
    // bare gets no sky line and therefore no .sky file, which makes createScene return null.
    // broken, stored below, has a sky and a default light set, so it gets past creation although
    // its data is not a scene.
    for (const FixtureFile& file : storedScene("scene bare\nlightset bare_default\n")) package.files.push_back(file);
    package.files.push_back({".ms4", "broken", "not a scene", ""});
    package.files.push_back({".sky", "broken", "sky", ""});
    package.files.push_back({".ls", "broken_default", scene_tools::lightSetBytes(LightSet()), ""});
    ASSERT_TRUE(testing_support::writeDataRoot(dir.path(), {package}));
    testing_support::ScopedPackageDatabase packages(dir.path());
    ASSERT_TRUE(packages.build());
    SceneWorld world;

    EXPECT_EQ(SceneContext::createScene(world.manager.get("bare", true)), nullptr);
    EXPECT_TRUE(packages.log().contains("Y3Sky [bare] resource is invalid"));
    EXPECT_TRUE(packages.log().contains("Required sky settings sky for scene [bare]"));

    std::unique_ptr<Scene> hall(SceneContext::createScene(world.manager.get("hall", true)));
    ASSERT_NE(hall, nullptr);
    EXPECT_FALSE(hall->isDebugScene());
    EXPECT_TRUE(hall->initialize(matrix34Identity()));
    EXPECT_TRUE(hall->push());
    EXPECT_TRUE(hall->resource->hasObject());
    // The sky of the scene's name is pushed last: registered and pushed.
    ASSERT_NE(hall->sky, nullptr);
    EXPECT_STREQ(hall->sky->description->name, "hall");
    EXPECT_EQ(hall->sky->state, kSkyRegistered | kSkyAllocated);

    std::unique_ptr<Scene> broken(SceneContext::createScene(world.manager.get("broken", true)));
    // Creating the scene does not read its data, so the damaged record goes unnoticed until the
    // first push.
    ASSERT_NE(broken, nullptr);
    // A push that cannot read the data leaves nothing pushed; the next one
    // finds the resource invalid instead of finding the scene on stack.
    const char* const failures[] = {"Can't load scene source data [broken]", "Can't push scene data [broken]"};
    for (const char* failure : failures) {
        packages.log().clear();
        EXPECT_FALSE(broken->push());
        EXPECT_TRUE(packages.log().contains(failure)) << failure;
        EXPECT_FALSE(broken->onStack());
        EXPECT_TRUE(broken->resource->instances.empty());
    }
    EXPECT_FALSE(packages.log().contains("Already on stack"));
    EXPECT_TRUE(hall->pop(0));
    EXPECT_EQ(hall->sky->state, 0u);
    EXPECT_FALSE(packages.log().contains("sky data"));
    hall->release();
    broken->release();

    // A scene destroyed on stack takes its sky out of the description's
    // user list, which must not keep a freed sky; the sky still reports.
    ASSERT_TRUE(hall->push());
    // The description belongs to the sky manager of the world, which outlives the scene, so this
    // pointer can still be read after the reset.
    const StoredResourceRecord* sky = hall->sky->description;
    ASSERT_EQ(sky->users.count(), 1u);
    hall.reset();
    EXPECT_EQ(sky->users.count(), 0u);
    EXPECT_TRUE(packages.log().contains("Deallocate scene sky before destructor call"));
}

}  // namespace

TEST(SceneRain, RainIsMadeFromTheSceneRainMapShownHiddenAndDropped) {
    TempDir dir;
    FixturePackage package;
    package.files = {{".rain", "wet", "rain map", ""}};
    ASSERT_TRUE(testing_support::writeDataRoot(dir.path(), {package}));
    testing_support::ScopedPackageDatabase packages(dir.path());
    ASSERT_TRUE(packages.build());
    SceneWorld world;
    RainMapDataManager rain;
    // SceneWorld does not look after the rain manager, so this test saves and restores it itself.
    // It is put back at the end, after both scenes have released their rain.
    RainMapDataManager* const previousRain = rainMapDataManager();
    setRainMapDataManager(&rain);

    std::unique_ptr<Scene> dry(SceneContext::createScene(world.manager.get("dry", true)));
    EXPECT_FALSE(dry->showRain(false));
    const Log& log = packages.log();
    EXPECT_TRUE(log.contains("Required rain map for scene [dry]"));
    EXPECT_TRUE(log.contains("Can't show rain: Create rain for scene first"));
    EXPECT_EQ(dry->rainMap, nullptr);

    std::unique_ptr<Scene> wet(SceneContext::createScene(world.manager.get("wet", true)));
    EXPECT_TRUE(wet->createRain());
    ASSERT_NE(wet->rainMap, nullptr);
    EXPECT_EQ(wet->rainMap->flags, 0u);  // pushed by its first frame shown
    // A second createRain is refused and keeps the first rain map, which the next call then shows.
    EXPECT_FALSE(wet->createRain());
    EXPECT_TRUE(log.contains("Can't create rain map: already exist for scene [wet]"));
    EXPECT_TRUE(wet->showRain(true));
    EXPECT_EQ(wet->rainMap->flags, kRainShown);
    EXPECT_TRUE(wet->showRain(false));
    EXPECT_EQ(wet->rainMap, nullptr);  // hidden rain is dropped
    // Generating fails for want of a setup file, but the scene is left with a rain map although it
    // had none before the call. Release has to drop that one as well.
    EXPECT_FALSE(wet->generateRainMap());
    EXPECT_TRUE(log.contains("Can't generate rain map [wet]: Create rain map setup file first"));
    EXPECT_NE(wet->rainMap, nullptr);
    wet->release();
    EXPECT_EQ(wet->rainMap, nullptr);
    dry->release();
    setRainMapDataManager(previousRain);
}
