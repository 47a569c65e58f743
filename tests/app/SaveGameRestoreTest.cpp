// Restores over a running harbour after a data update: each save either
// comes back and plays on, or is refused with its reason while the same
// harbour runs on; and a saved game that fails to come up after the running
// one was let go gives the running one back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "animation/AnimationCore.h"
#include "animation/AnimationInstance.h"
#include "animation/AnimationTestSupport.h"
#include "app/ObjectFactories.h"
#include "app/SaveFileFixture.h"
#include "app/StoredScenes.h"
#include "control/PathGridDataManager.h"
#include "control/PhysicsCore.h"
#include "control/PhysicsModel.h"
#include "control/PhysicsScene.h"
#include "control/PhysicsTestBackend.h"
#include "control/PhysicsTestPackage.h"
#include "control/lua/ControllerScript.h"
#include "dialog/DialogWriter.h"
#include "effects/Light.h"
#include "effects/Particle.h"
#include "effects/lua/EffectsScripts.h"
#include "game/DialogDataManager.h"
#include "game/SceneActionDataManager.h"
#include "game/WaypointDataManager.h"
#include "game/lua/GameScripts.h"
#include "grid/GridWriter.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/TimerCore.h"
#include "model/Model.h"
#include "model/ModelResourceSupport.h"
#include "model/ModelWriter.h"
#include "model/lua/ObjectScript.h"
#include "model/Y3Model.h"
#include "particle/ParticleWriter.h"
#include "scene/CameraFixture.h"
#include "scene/ObjectRepository.h"
#include "scene/Scene.h"
#include "scene/Trigger.h"
#include "script/lua/BlenderScript.h"
#include "sound/SoundFixture.h"
#include "sound/lua/SoundScript.h"
#include "support/PackageFixture.h"
#include "textures/DdsWriter.h"
#include "ui/StillFrameData.h"

using testing_support::FixtureFile;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

std::string ddsBytes() {
    const std::vector<std::uint8_t> bytes = texture_tools::writeDds(texture_tools::countingDds(D3DFMT_A8R8G8B8, 4, 4, 1));
    return std::string(bytes.begin(), bytes.end());
}

// A crate of one quad whose material shows the texture "crate".
const char kCrate[] = "model crate\nelement body\nlod\nmeshstream 4\n"
                      "vertex p -0.5 0.5 0 n 0 0 -1 t 0 0\nvertex p 0.5 0.5 0 n 0 0 -1 t 1 0\n"
                      "vertex p -0.5 -0.5 0 n 0 0 -1 t 0 1\nvertex p 0.5 -0.5 0 n 0 0 -1 t 1 1\n"
                      "index 0 1 2 2 1 3\nsubset 0 0 6 4 kind 6 diffuse crate\nbox 0.5 0.5 0.5\n"
                      "lod\nbox 0.5 0.5 0.5\nlod\nbox 0.5 0.5 0.5\n";

const char kWalker[] = "model walker\nelement body\nlod\nbone root 0 rest 0 0 0 1 0 0 0\n"
                       "box 0.5 0.5 0.5\nlod\nbox 0.5 0.5 0.5\nlod\nbox 0.5 0.5 0.5\n";

std::vector<FixtureFile> swayFiles() {
    return animation_tests::animationFiles("anim walker.sway 3 loop\ntrack root 0 2\nchannel tx 0 0 1 2\n");
}

// The sprite resource "panel" of one element, as the model writer writes a
// sprite model.
std::string panelBytes() {
    Y3ModelSprite model;
    SpriteElementData element;
    copyName128(element.name, "background");
    copyName128(element.texture, "crate");
    model.elements.push_back(element);
    return model_tools::modelFileBytes(model, "panel", true);
}

// The data of the game: the stored scenes "harbour" (with screen actions)
// and "cellar", the crate with its texture and its second texture set, the
// walker with its swaying animation, the keeper's dialog, a smoke effect,
// the sprite "panel" and the sound "bell".
std::vector<FixtureFile> harbourData() {
    const auto whole = [](std::string record) { return record; };
    std::vector<FixtureFile> files =
        testing_support::storedScene("harbour", whole, "screen quay\naction lamp cells 0 0 4 4\n");
    for (FixtureFile& file : testing_support::storedScene("cellar", whole)) files.push_back(file);
    for (FixtureFile& file : model_test::modelFiles(kCrate)) files.push_back(file);
    files.push_back({".dds", "crate", ddsBytes(), ""});
    files.push_back({".dds", "crate-t1", ddsBytes(), ""});
    for (FixtureFile& file : model_test::modelFiles(kWalker)) files.push_back(file);
    for (FixtureFile& file : animation_tests::animationFiles("map default\nmapbone root 1 0 0 0 0\n"))
        files.push_back(file);
    for (FixtureFile& file : swayFiles()) files.push_back(file);
    std::string error;
    files.push_back({".dlg", "keeper", dlgwrite::write("label greet\nphrase keeper\\hello 0\n  0 voice -\n", error), ""});
    EXPECT_FALSE(files.back().bytes.empty()) << error;
    files.push_back({".effect", "smoke", particle_tools::effectFileBytes("name smoke\nlayer plume\n", error), ""});
    EXPECT_FALSE(files.back().bytes.empty()) << error;
    files.push_back({".sprite", "panel", panelBytes(), ""});
    files.push_back(sound_fixture::oggFile("bell", "effect", sound_fixture::oggBytes("length 3.0\ntone 660 0.5\n")));
    return files;
}

// The files without those of the mask and name.
void removeFile(std::vector<FixtureFile>& files, const std::string& mask, const std::string& name) {
    std::erase_if(files, [&](const FixtureFile& file) { return file.mask == mask && file.name == name; });
}

FixtureFile& fileOf(std::vector<FixtureFile>& files, const std::string& mask, const std::string& name) {
    for (FixtureFile& file : files)
        if (file.mask == mask && file.name == name) return file;
    ADD_FAILURE() << "no file " << name << mask;
    return files.front();
}

// One start of the game on the data: the packages, the managers the
// harbour's objects take their resources from, the sound core on the null
// output, and the dialog and sound classes.
class HarbourGame {
public:
    explicit HarbourGame(const std::vector<FixtureFile>& files)
        : usePackages_(gameCore.packages, &packages_), savedModels_(modelDataManager()),
          savedRenderModels_(s.render.dataManager(RenderDataManager::Model)) {
        // One model data manager, as in the game: the models' and the render
        // core's, whose allocation closes a restore.
        setModelDataManager(&models_);
        s.render.registerDataManager(RenderDataManager::Model, &models_);
        registerDialogDataManagerClass(s.f.lua.state, s.f.lua.engine);
        registerDialogClass(s.f.lua.state, s.f.lua.engine);
        registerBlenderClass(s.f.lua.state, s.f.lua.engine);
        registerSoundClasses(s.f.lua.state, s.f.lua.engine);
        testing_support::FixturePackage package;
        package.files = files;
        built = testing_support::writeDataRoot(root_.path(), {package});
        s.paths.setPath(PathLanguage, "en");
        s.paths.setPath(PathDataRootInput, root_.path());
        built = built && packages_.build();
        sound_fixture::ds::Environment environment;
        environment.output = sound_fixture::ds::OutputKind::Null;
        sound_fixture::ds::setEnvironment(environment);
        built = built && sound_.initialize();
    }
    ~HarbourGame() {
        s.f.game->releaseScenes();
        sound_.releaseAll();
        sound_fixture::ds::setEnvironment(sound_fixture::ds::Environment());
        animations_.animations().releaseAll();
        models_.releaseAll();
        s.render.registerDataManager(RenderDataManager::Model, savedRenderModels_);
        setModelDataManager(savedModels_);
    }
    HarbourGame(const HarbourGame&) = delete;
    HarbourGame& operator=(const HarbourGame&) = delete;

    Scene* scene() { return s.f.game->currentScene(); }
    Model* model(const char* name) {
        Scene* current = scene();
        return current ? dynamic_cast<Model*>(current->lookupModel(name, static_cast<std::int32_t*>(nullptr)))
                       : nullptr;
    }

    testing_support::SaveFileFixture s;
    bool built = false;

private:
    testing_support::TempDir root_;
    PackageDatabase packages_;
    testing_support::ScopedCoreMember<PackageDatabase> usePackages_;
    WaypointDataManager waypoints_;
    testing_support::ScopedCoreMember<WaypointDataManager> useWaypoints_{gameCore.waypoints, &waypoints_};
    SceneActionDataManager actions_;
    testing_support::ScopedCoreMember<SceneActionDataManager> useActions_{gameCore.screenActions, &actions_};
    DialogDataManager dialogs_;
    testing_support::ScopedCoreMember<DialogDataManager> useDialogs_{gameCore.dialogs, &dialogs_};
    AnimationCore animations_;
    testing_support::ScopedCoreMember<AnimationCore> useAnimations_{gameCore.animation, &animations_};
    ModelDataManager models_;
    ModelDataManager* savedModels_;
    ResourceManagerBase* savedRenderModels_;
    SoundCore sound_;
    testing_support::ScopedCoreMember<SoundCore> useSound_{gameCore.sound, &sound_};
};

// The harbour runs on as it was: the same scene object, the crate where it
// was put, script events running, and a save of it restores.
void expectTheHarbourRunsOn(HarbourGame& game, Scene* harbour, bool saveRestores) {
    EXPECT_EQ(game.scene(), harbour);
    Model* crate = game.model("crate_a");
    ASSERT_NE(crate, nullptr);
    EXPECT_FLOAT_EQ(crate->worldMatrix.m[9], 1.0f);
    EXPECT_FLOAT_EQ(crate->worldMatrix.m[11], 2.0f);
    EXPECT_EQ(game.s.f.lua.engine.eventsBlocked, 0);
    ASSERT_TRUE(game.s.runPosted("ran = true\nsaved = game:save('next')\ngame:restore('next')\nrestored = game:state()"));
    EXPECT_EQ(game.s.text("ran"), "true");
    EXPECT_EQ(game.s.text("saved"), saveRestores ? "true" : "false");
    EXPECT_EQ(game.s.text("restored"), saveRestores ? "true" : "false");
    if (saveRestores) {
        ASSERT_NE(game.model("crate_a"), nullptr);
        EXPECT_STREQ(game.scene()->getName(), "harbour");
    }
}

}  // namespace

// A game saved in the harbour, then the game's data updated, then the save
// restored over a new game's running harbour.
TEST(SaveGameRestore, AfterADataUpdateASaveComesBackOrIsRefusedWithTheHarbourRunningOn) {
    const struct {
        const char* what;
        std::function<void(HarbourGame&)> play;  // the first game, before its save
        std::function<void(std::vector<FixtureFile>&)> update;
        bool restores;
        const char* logged;
        bool saveRestores;  // the harbour's own save restores after the update
    } updates[] = {
        {"texture set gone",
         [](HarbourGame& game) {
             auto* crate = static_cast<Model*>(
                 game.scene()->createModel("crate", "crate_b", testing_support::poseAt(3, 0, 3), 0));
             ASSERT_NE(crate, nullptr);
             ASSERT_TRUE(crate->setTextureSet(1));
         },
         [](std::vector<FixtureFile>& files) { removeFile(files, ".dds", "crate-t1"); }, true,
         "Can't allocate material 0 for element [body] texture 1", true},
        {"dialog gone",
         [](HarbourGame& game) { ASSERT_TRUE(game.s.runPosted("dlg:createMain('keeper.greet')")); },
         [](std::vector<FixtureFile>& files) { removeFile(files, ".dlg", "keeper"); }, true,
         "Dialog [keeper.greet] has no data: restored without it", true},
        {"screen actions cut short", [](HarbourGame&) {},
         [](std::vector<FixtureFile>& files) {
             std::string& bytes = fileOf(files, ".as", "harbour").bytes;
             ASSERT_GT(bytes.size(), 12u);
             bytes.resize(12);
         },
         true, "Fail read actions data [harbour] header", true},
        {"effect gone",
         [](HarbourGame& game) {
             ASSERT_NE(game.scene()->createParticle("smoke_a", "smoke", testing_support::poseAt(0, 1, 0)), nullptr);
         },
         [](std::vector<FixtureFile>& files) { removeFile(files, ".effect", "smoke"); }, true,
         "Particle effect [smoke] can't be read: its particles are left out", true},
        {"sprite resource gone",
         [](HarbourGame& game) {
             ASSERT_NE(game.scene()->createSprite("panel_a", "panel", testing_support::poseAt(0, 2, 0)), nullptr);
         },
         [](std::vector<FixtureFile>& files) { removeFile(files, ".sprite", "panel"); }, false,
         "Can't create sprite [panel] for loading: its resource is not in the packages", true},
        {"sound alias gone",
         [](HarbourGame& game) {
             ASSERT_TRUE(game.s.runPosted("bell = soundManager:create(SoundManager.Effect, 'bell', 'bell')\n"
                                          "played = bell:play()"));
             ASSERT_EQ(game.s.text("played"), "true");
         },
         [](std::vector<FixtureFile>& files) { removeFile(files, ".ogg", "bell"); }, true,
         "Can't create new sound instance [bell] for loading. Create dummy", true},
        {"animation gone",
         [](HarbourGame& game) {
             auto* walker = static_cast<Model*>(
                 game.scene()->createModel("walker", "walker_a", testing_support::poseAt(0, 0, 0), 0));
             ASSERT_NE(walker, nullptr);
             ASSERT_TRUE(walker->push());
             ASSERT_TRUE(walker->playSequence("[walker.sway]"));
         },
         [](std::vector<FixtureFile>& files) {
             for (const FixtureFile& file : swayFiles()) removeFile(files, file.mask, file.name);
         },
         true, "its data can't be loaded, the restored instance is invalid", true},
    };
    for (const auto& u : updates) {
        SCOPED_TRACE(u.what);
        std::string saved;
        {
            HarbourGame first(harbourData());
            ASSERT_TRUE(first.built);
            ASSERT_TRUE(first.s.runPosted("game:load('harbour')"));
            ASSERT_NE(first.scene(), nullptr);
            u.play(first);
            ASSERT_TRUE(first.s.runPosted("saved = game:save('harbour')"));
            ASSERT_EQ(first.s.text("saved"), "true");
            saved = readFile(first.s.userSave("harbour"));
        }
        std::vector<FixtureFile> files = harbourData();
        u.update(files);
        HarbourGame game(files);
        ASSERT_TRUE(game.built);
        ASSERT_TRUE(game.s.runPosted("game:load('harbour')"));
        Scene* const harbour = game.scene();
        ASSERT_NE(harbour, nullptr);
        ASSERT_NE(harbour->createModel("crate", "crate_a", testing_support::poseAt(1, 0, 2), 0), nullptr);
        ASSERT_TRUE(writeFile(game.s.userSave("harbour"), saved));

        ASSERT_TRUE(game.s.runPosted("game:restore('harbour')\nrestored = game:state()"));
        EXPECT_EQ(game.s.text("restored"), u.restores ? "true" : "false");
        EXPECT_TRUE(game.s.f.logged(u.logged));
        if (u.restores) {
            Scene* scene = game.scene();
            ASSERT_NE(scene, nullptr);
            for (int frame = 0; frame < 5; ++frame) {
                EXPECT_TRUE(scene->updatePhase0(CurrentTime(1.0 / 60.0), 0));
                EXPECT_TRUE(scene->updatePhase1(CurrentTime(1.0 / 60.0), 0));
            }
            ASSERT_TRUE(game.s.runPosted("saved = game:save('next')\ngame:restore('next')\nrestored = game:state()"));
            EXPECT_EQ(game.s.text("saved"), "true");
            EXPECT_EQ(game.s.text("restored"), "true");
            continue;
        }
        // Refused before the running game was let go.
        EXPECT_FALSE(game.s.f.logged("LOAD GAME [harbour]"));
        expectTheHarbourRunsOn(game, harbour, u.saveRestores);
    }
}

// The game's own load factory, except that once armed it throws at the first
// object it is asked for, as a load that runs out of memory would. A check
// makes no object: that is the load's, after the running game was let go.
bool g_throwAfterRelease = false;
GameObject* throwingAfterRelease(std::uint32_t type, const char* name, std::uint32_t scene, std::uint32_t subtype) {
    if (g_throwAfterRelease) {
        g_throwAfterRelease = false;
        throw std::bad_alloc();
    }
    return createObjectForLoading(type, name, scene, subtype);
}

// A saved game that does not come up once the running game was let go: the
// load throws, as one that runs out of memory would. The running harbour is
// loaded back, under the same handles, with what a save does not hold given
// back alike: the camera mode and the global timers; the still frames go
// with the released game (the scripts build theirs again). It plays on.
TEST(SaveGameRestore, ASavedGameThatDoesNotComeUpGivesTheRunningGameBack) {
    std::string saved;
    {
        HarbourGame first(harbourData());
        ASSERT_TRUE(first.built);
        ASSERT_TRUE(first.s.runPosted("game:load('harbour')"));
        ASSERT_TRUE(first.s.runPosted("game:load('cellar')\nsaved = game:save('cellar')"));
        ASSERT_EQ(first.s.text("saved"), "true");
        saved = readFile(first.s.userSave("cellar"));
    }
    const struct {
        const char* what;
        bool throws;
    } cases[] = {{"the load throws", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HarbourGame game(harbourData());
        ASSERT_TRUE(game.built);
        TimerCoreHolder globalTimers;
        testing_support::ScopedCoreMember<TimerCoreHolder> useTimers{gameCore.timers, &globalTimers};
        ASSERT_TRUE(game.s.runPosted("game:load('harbour')\nworld.camera = 3"));
        ASSERT_NE(game.scene(), nullptr);
        ASSERT_EQ(gameCore.cameraMode, 3);
        ASSERT_NE(globalTimers.core->create("menu_wait", 5.0), nullptr);
        ASSERT_NE(gameCore.render->stillFrames().data.create("menu_panel"), nullptr);
        const std::uint32_t handle = objectHandle(game.scene());
        ASSERT_NE(game.scene()->createModel("crate", "crate_a", testing_support::poseAt(1, 0, 2), 0), nullptr);
        const std::uint32_t crateHandle = objectHandle(game.model("crate_a"));
        ASSERT_TRUE(writeFile(game.s.userSave("cellar"), saved));

        g_throwAfterRelease = c.throws;
        gameCore.objects->setLoadFactory(throwingAfterRelease);
        ASSERT_TRUE(game.s.runPosted("game:restore('cellar')\nrestored = game:state()"));
        gameCore.objects->setLoadFactory(createObjectForLoading);
        EXPECT_FALSE(g_throwAfterRelease);
        EXPECT_EQ(game.s.text("restored"), "false");
        EXPECT_TRUE(game.s.f.logged("LOAD GAME [cellar]"));
        EXPECT_TRUE(game.s.f.logged("Fail to load game from file ["));
        EXPECT_TRUE(game.s.f.logged("Can't load game [cellar]: the running game is kept"));
        Scene* harbour = game.scene();
        ASSERT_NE(harbour, nullptr);
        EXPECT_STREQ(harbour->getName(), "harbour");
        EXPECT_EQ(objectHandle(harbour), handle);
        EXPECT_EQ(gameCore.sound->currentScene(), harbour);
        ASSERT_NE(game.model("crate_a"), nullptr);
        EXPECT_EQ(objectHandle(game.model("crate_a")), crateHandle);
        EXPECT_EQ(gameCore.cameraMode, 3);
        ASSERT_NE(globalTimers.core->find("menu_wait"), nullptr);
        EXPECT_DOUBLE_EQ(globalTimers.core->find("menu_wait")->period(), 5.0);
        EXPECT_EQ(gameCore.render->stillFrames().data.find("menu_panel"), nullptr);
        for (int frame = 0; frame < 5; ++frame) {
            harbour->updatePhase0(CurrentTime(1.0 / 60.0), 0);
            harbour->updatePhase1(CurrentTime(1.0 / 60.0), 0);
        }
        expectTheHarbourRunsOn(game, harbour, true);
    }
}

// A restore refused by its check leaves the running game as it was, in the
// frame it was asked for: the saved visibility records name other objects
// of the running harbour under the same handles, and the saved walker's
// resource is read for the first time by the check.
TEST(SaveGameRestore, ARefusedRestoreLeavesTheRunningGameAsItWas) {
    std::string saved;
    {
        HarbourGame first(harbourData());
        ASSERT_TRUE(first.built);
        ASSERT_TRUE(first.s.runPosted("game:load('harbour')"));
        Scene* harbour = first.scene();
        ASSERT_NE(harbour, nullptr);
        // A crate made and deleted: the walker takes its handle with the
        // next visibility record.
        ASSERT_NE(harbour->createModel("crate", "crate_gone", testing_support::poseAt(0, 0, 0), 0), nullptr);
        ASSERT_TRUE(harbour->deleteModel("crate_gone"));
        ASSERT_NE(harbour->createModel("walker", "walker_a", testing_support::poseAt(2, 0, 0), 0), nullptr);
        ASSERT_NE(harbour->createModel("crate", "crate_a", testing_support::poseAt(1, 0, 2), 0), nullptr);
        ASSERT_TRUE(first.s.runPosted("saved = game:save('harbour')"));
        ASSERT_EQ(first.s.text("saved"), "true");
        saved = readFile(first.s.userSave("harbour"));
    }
    // The save cut short at its end: the check reads every record but the
    // last one's tail.
    const testing_support::SaveFileData file(saved);
    ASSERT_TRUE(file.unpacked);
    const std::string cut = file.withData(file.plain.substr(0, file.plain.size() - 1));

    HarbourGame game(harbourData());
    ASSERT_TRUE(game.built);
    ASSERT_TRUE(game.s.runPosted("game:load('harbour')"));
    Scene* const harbour = game.scene();
    ASSERT_NE(harbour, nullptr);
    ASSERT_NE(harbour->createModel("crate", "crate_a", testing_support::poseAt(1, 0, 2), 0), nullptr);
    ASSERT_NE(harbour->createModel("crate", "crate_b", testing_support::poseAt(3, 0, 2), 0), nullptr);
    ASSERT_TRUE(writeFile(game.s.userSave("harbour"), cut));
    // A frame's clocks: the world clocks run with a step of their own.
    TimeCore& clocks = game.s.f.clocks;
    clocks.step();
    clocks.step();
    ASSERT_NE(clocks.worldTime.counterFrequency, 0);

    struct Running {
        std::int32_t crateA, crateB;
        double worldStep, worldTime, secondStep;
        std::int64_t worldFrequency, worldCounter;
        std::vector<std::uint32_t> scenes;
        std::int32_t current;
        bool operator==(const Running&) const = default;
    };
    const auto running = [&] {
        return Running{game.model("crate_a")->pvsAreaIndex,
                       game.model("crate_b")->pvsAreaIndex,
                       clocks.worldTime.stepLength,
                       clocks.worldTime.time,
                       clocks.worldTime2.stepLength,
                       clocks.worldTime.counterFrequency,
                       clocks.worldTime.lastCounter,
                       game.s.f.game->scenes,
                       game.s.f.game->currentIndex};
    };
    const Running before = running();
    ASSERT_TRUE(game.s.runPosted("game:restore('harbour')\nrestored = game:state()"));
    EXPECT_EQ(game.s.text("restored"), "false");
    EXPECT_FALSE(game.s.f.logged("LOAD GAME [harbour]"));
    const Running after = running();
    EXPECT_EQ(after.crateA, before.crateA);
    EXPECT_EQ(after.crateB, before.crateB);
    EXPECT_EQ(after.worldFrequency, before.worldFrequency);
    EXPECT_TRUE(after == before);
    EXPECT_EQ(game.scene(), harbour);
    expectTheHarbourRunsOn(game, harbour, true);
}

namespace {

// The harbour of the tour-like runs: a good sky table, screen actions, the
// quay's smoke shown by a particle waypoint and a crate placed on the quay,
// with the files the harbour data gives beside them (the crate, its
// texture, the smoke effect, the cellar).
std::vector<FixtureFile> tourData(const std::string& more = "") {
    scene_tools::SceneDescription scene;
    std::string error;
    EXPECT_TRUE(scene_tools::parseSceneDescription(
                    "scene harbour\nsky\nactions\nscreen quay\naction lamp cells 0 0 4 4\n"
                    "lightset harbour_default\nlight point lamp at 1 2 3 radius 4\n"
                    "model harbour_crate crate at -4 0 -6\n"
                    "waypoint point pier at 5 0 5\nwaypoint particle quay_smoke at -3 4 11 effect smoke\n"
                    "area water at 0 0 0 extents 40 10 40\n" + more,
                    scene, error))
        << error;
    std::vector<FixtureFile> files = harbourData();
    std::erase_if(files, [](const FixtureFile& file) { return file.name == "harbour" || file.name == "harbour_default"; });
    files.push_back({".ms4", "harbour", scene_tools::sceneDataBytes(scene.data), ""});
    files.push_back({".sky", "harbour", scene_tools::skyTableBytes(scene.skyTable), ""});
    files.push_back({".as", "harbour", scene_tools::sceneActionBytes(scene), ""});
    files.push_back({".wp", "harbour", scene_tools::waypointBytes(scene.waypoints), ""});
    files.push_back({".ls", "harbour_default", scene_tools::lightSetBytes(scene.lightSets.front()), ""});
    return files;
}

// Frames of the running scene: every update pass, the sky's among them.
void playFrames(HarbourGame& game, int count) {
    for (int frame = 0; frame < count; ++frame) {
        Scene* scene = game.scene();
        ASSERT_NE(scene, nullptr);
        // A pass answers false in a camera mode that stops the scene's time.
        const CurrentTime time(1.0 / 60.0);
        scene->updatePhase0(time, 0);
        scene->updatePhase1(time, 0);
        scene->updatePhase2(time, 0);
        scene->updatePhase3(time, 0);
    }
}

// The harbour with its second crate in its texture set 1.
const char kSecondCrate[] = "model harbour_crate_b crate at 4 0 -6 texture_set 1\n";

// The harbour loaded, and its bell rung, as a player has it.
void loadTheHarbour(HarbourGame& game) {
    ASSERT_TRUE(game.s.runPosted("game:load('harbour')\nloaded = game:state()\n"
                                 "bell = soundManager:create(SoundManager.Effect, 'bell', 'bell')\n"
                                 "if bell ~= nil then bell:play() end"));
    ASSERT_EQ(game.s.text("loaded"), "true");
    ASSERT_NE(game.scene(), nullptr);
}

// The save of a new game's harbour on the data; empty when it failed.
std::string harbourSave(const std::vector<FixtureFile>& files) {
    HarbourGame first(files);
    if (!first.built || !first.s.runPosted("game:load('harbour')\nsaved = game:save('harbour')") ||
        first.s.text("saved") != "true")
        return "";
    return readFile(first.s.userSave("harbour"));
}

// The log's records that hold text.
std::size_t loggedTimes(HarbourGame& game, const std::string& text) {
    std::size_t times = 0;
    for (const LogRecord& record : game.s.f.lua.log().records())
        if (record.text.find(text) != std::string::npos) ++times;
    return times;
}

// A damaged copy of a save (FILE) written to the slot "damaged" and
// restored: refused at the check with SAID in the log, before the running
// game was let go (no load begun, the same scene current).
void expectRefusedAtTheCheck(HarbourGame& game, const std::string& file, const std::string& said) {
    ASSERT_TRUE(writeFile(game.s.userSave("damaged"), file));
    const std::size_t loads = loggedTimes(game, "LOAD GAME [damaged]");
    Scene* const running = game.scene();
    ASSERT_TRUE(game.s.runPosted("game:restore('damaged')\nrestored = game:state()"));
    EXPECT_EQ(game.s.text("restored"), "false");
    EXPECT_TRUE(game.s.f.logged(said)) << said;
    EXPECT_EQ(loggedTimes(game, "LOAD GAME [damaged]"), loads);
    EXPECT_EQ(game.scene(), running);
}

}  // namespace

// One file of the harbour damaged or missing from the start: the harbour
// loads without what needs it, saying why; a save of it (the quick save and
// its load run game:save and game:restore) restores, plays and saves again,
// and a save made before the damage restores too, each load leaving the
// same thing out with the same message; the slots are listed.
TEST(SaveGameRestore, ADamagedOrMissingFileGivesTheSameAnswerAtEveryLoad) {
    const auto cut = [](const char* mask, const char* name, std::size_t keep) {
        return [=](std::vector<FixtureFile>& files) {
            std::string& bytes = fileOf(files, mask, name).bytes;
            bytes.resize(keep ? keep : bytes.size() / 2);
        };
    };
    const auto gone = [](const char* mask, const char* name) {
        return [=](std::vector<FixtureFile>& files) { removeFile(files, mask, name); };
    };
    // The file holding the bytes of another one (a misnamed file).
    const auto holding = [](const char* mask, const char* name, const char* otherMask, const char* other) {
        return [=](std::vector<FixtureFile>& files) {
            fileOf(files, mask, name).bytes = fileOf(files, otherMask, other).bytes;
        };
    };
    // The crate's header or data of an older crate of eight vertices whose
    // quad drew the last four: each part whole, the two of two versions.
    const auto older = [](const char* mask) {
        return [=](std::vector<FixtureFile>& files) {
            std::string description = kCrate;
            const std::string corner = "vertex p 0.5 -0.5 0 n 0 0 -1 t 1 1\n";
            description.insert(description.find("index"), corner + corner + corner + corner);
            description.replace(description.find("index 0 1 2 2 1 3"), 17, "index 4 5 6 6 5 7");
            description.replace(description.find("subset 0 0 6 4"), 14, "subset 0 0 6 8");
            for (FixtureFile& file : model_test::modelFiles(description.c_str()))
                if (file.mask == mask) fileOf(files, mask, "crate").bytes = file.bytes;
        };
    };
    // The header of a crate skinned to a bone beside the data of the
    // unskinned crate before it: the vertices and subsets the same, the
    // data's stream without the weights the header's subset is drawn with.
    const auto skinnedHeader = [](std::vector<FixtureFile>& files) {
        std::string description = kCrate;
        description.replace(description.find("meshstream 4"), 12, "meshstream 5");
        for (std::size_t at = description.find(" t "); at != std::string::npos; at = description.find(" t ", at + 1))
            description.insert(description.find('\n', at), " i 0 0 0 0 w 1 0 0 0");
        description.replace(description.find("kind 6"), 6, "kind 6 bones 1");
        description.insert(description.find("box"), "bone root 0 rest 0 0 0 1 0 0 0\n");
        for (FixtureFile& file : model_test::modelFiles(description.c_str()))
            if (file.mask == ".mh4") fileOf(files, ".mh4", "crate").bytes = file.bytes;
    };
    const struct {
        const char* what;
        std::function<void(std::vector<FixtureFile>&)> change;
        const char* logged;  // when the harbour first reads the file
        bool again;          // said again at every load (what is read once, or a texture
                             // no package holds, says it once)
        bool crates;         // the harbour's load makes the crates
    } cases[] = {
        {"sky cut to 4 bytes", cut(".sky", "harbour", 4), "Fail read sky data [harbour] header", false, true},
        {"sky holding the scene's record", holding(".sky", "harbour", ".ms4", "harbour"),
         "Fail read sky data [harbour] header", false, true},
        {"effect holding the waypoints", holding(".effect", "smoke", ".wp", "harbour"),
         "Particle effect [smoke] can't be read: its particles are left out", false, true},
        {"screen actions holding the sky", holding(".as", "harbour", ".sky", "harbour"),
         "Fail read actions data [harbour] header", false, true},
        {"model data holding the walker's", holding(".my3", "crate", ".my3", "walker"),
         "Can't show model [harbour_crate]: resource [crate] is damaged", true, true},
        {"model data of an older crate", older(".my3"),
         "Can't show model [harbour_crate]: resource [crate] is damaged", true, true},
        {"model header of an older crate", older(".mh4"),
         "Can't show model [harbour_crate]: resource [crate] is damaged", true, true},
        {"model data of an older, unskinned crate", skinnedHeader,
         "Can't show model [harbour_crate]: resource [crate] is damaged", true, true},
        {"effect cut in half", cut(".effect", "smoke", 0),
         "Particle effect [smoke] can't be read: its particles are left out", false, true},
        {"effect cut to 3 bytes", cut(".effect", "smoke", 3),
         "Particle effect [smoke] can't be read: its particles are left out", false, true},
        {"effect missing", gone(".effect", "smoke"),
         "Particle effect [smoke] can't be read: its particles are left out", false, true},
        {"screen actions cut to 12 bytes", cut(".as", "harbour", 12), "Fail read actions data [harbour] header", false,
         true},
        {"texture missing", gone(".dds", "crate"), "Can't allocate material 0 for element [body] texture 0", false,
         true},
        {"texture cut in half", cut(".dds", "crate", 0),
         "Cannot get alpha channel info for texture [crate]. Reason: [The data is invalid]", false, true},
        {"texture set's texture missing", gone(".dds", "crate-t1"),
         "Can't allocate material 0 for element [body] texture 1", false, true},
        {"model data cut in half", cut(".my3", "crate", 0),
         "Can't show model [harbour_crate]: resource [crate] is damaged", true, true},
        {"model header cut in half", cut(".mh4", "crate", 0), "Fail read model [crate] header", false, false},
        {"model missing",
         [](std::vector<FixtureFile>& files) {
             removeFile(files, ".mh4", "crate");
             removeFile(files, ".my3", "crate");
         },
         "Resource file [crate.mh4] not found", false, false},
        {"sound missing", gone(".ogg", "bell"), "[bell]", false, true},
    };
    std::string before;
    {
        HarbourGame first(tourData(kSecondCrate));
        ASSERT_TRUE(first.built);
        loadTheHarbour(first);
        ASSERT_NE(first.model("harbour_crate_b"), nullptr);
        EXPECT_EQ(first.model("harbour_crate_b")->elements.at(0).textureSet(), 1u);
        ASSERT_TRUE(first.s.runPosted("saved = game:save('before')"));
        ASSERT_EQ(first.s.text("saved"), "true");
        before = readFile(first.s.userSave("before"));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FixtureFile> files = tourData(kSecondCrate);
        c.change(files);
        std::string third;
        {
            HarbourGame game(files);
            ASSERT_TRUE(game.built);
            ASSERT_TRUE(writeFile(game.s.userSave("before"), before));
            loadTheHarbour(game);
            EXPECT_EQ(game.model("harbour_crate") != nullptr, c.crates);
            playFrames(game, 3);
            ASSERT_TRUE(game.s.runPosted("saved = game:save('first')\ngame:restore('first')\nrestored = game:state()"));
            EXPECT_EQ(game.s.text("saved"), "true");
            EXPECT_EQ(game.s.text("restored"), "true");
            EXPECT_TRUE(game.s.f.logged(c.logged));
            ASSERT_NE(game.scene(), nullptr);
            EXPECT_STREQ(game.scene()->getName(), "harbour");
            EXPECT_EQ(game.model("harbour_crate") != nullptr, c.crates);
            playFrames(game, 3);
            ASSERT_TRUE(
                game.s.runPosted("saved = game:save('second')\ngame:restore('second')\nrestored = game:state()"));
            EXPECT_EQ(game.s.text("saved"), "true");
            EXPECT_EQ(game.s.text("restored"), "true");
            // The save made before the damage: what the damaged file leaves out
            // is left out alike.
            const std::size_t said = loggedTimes(game, c.logged);
            ASSERT_TRUE(game.s.runPosted("game:restore('before')\nrestored = game:state()"));
            EXPECT_EQ(game.s.text("restored"), "true");
            ASSERT_NE(game.scene(), nullptr);
            EXPECT_STREQ(game.scene()->getName(), "harbour");
            EXPECT_NE(game.model("harbour_crate"), nullptr);
            if (c.again) {
                EXPECT_GT(loggedTimes(game, c.logged), said);
            }
            playFrames(game, 3);
            ASSERT_TRUE(game.s.runPosted("saved = game:save('third')\ngame:restore('third')\nrestored = game:state()"));
            EXPECT_EQ(game.s.text("saved"), "true");
            EXPECT_EQ(game.s.text("restored"), "true");
            EXPECT_FALSE(game.s.f.logged("would not load back"));
            EXPECT_FALSE(game.s.f.logged("the running game could not be brought back"));
            ASSERT_TRUE(game.s.runPosted("listed = game:dir_build() and game:dir_count() or -1"));
            EXPECT_EQ(game.s.text("listed"), "4");
            third = readFile(game.s.userSave("third"));
        }
        // The data mended: the save made over the damage comes back whole,
        // its crate shown.
        HarbourGame mended(tourData(kSecondCrate));
        ASSERT_TRUE(mended.built);
        ASSERT_TRUE(writeFile(mended.s.userSave("third"), third));
        loadTheHarbour(mended);
        ASSERT_TRUE(mended.s.runPosted("game:restore('third')\nrestored = game:state()"));
        EXPECT_EQ(mended.s.text("restored"), "true");
        ASSERT_NE(mended.model("harbour_crate"), nullptr);
        playFrames(mended, 1);
        EXPECT_TRUE(mended.model("harbour_crate")->isShown());
    }
}

// A harbour save restored where the harbour's data is gone or cut: refused
// at the check, at every try, with the cellar running on; a game:load of
// the harbour is refused as well, every time alike: its data gone with its
// default light set still in the packages is lost data, not a debug scene.
TEST(SaveGameRestore, ASaveWhoseSceneHasNoDataIsRefusedAtEveryTry) {
    const auto dataGone = [](std::vector<FixtureFile>& files) { removeFile(files, ".ms4", "harbour"); };
    const auto dataCut = [](std::vector<FixtureFile>& files) {
        std::string& bytes = fileOf(files, ".ms4", "harbour").bytes;
        bytes.resize(bytes.size() / 2);
    };
    const char* const dataUnread = "Can't load scene [harbour]: its data can't be read";
    const char* const dataLost = "Can't load scene source data [harbour]";
    // The last case's save was made when the harbour had neither its data
    // nor its light set, as a debug scene; the light set is back since.
    std::vector<FixtureFile> debugHarbour = tourData();
    dataGone(debugHarbour);
    removeFile(debugHarbour, ".ls", "harbour_default");
    const struct {
        const char* what;
        std::string saved;
        std::function<void(std::vector<FixtureFile>&)> damage;
        const char* loadSays;
        const char* restoreSays;
    } cases[] = {
        {"scene data gone", harbourSave(tourData()), dataGone, dataLost, dataUnread},
        {"scene data cut in half", harbourSave(tourData()), dataCut, nullptr, dataUnread},
        {"saved as a debug scene", harbourSave(debugHarbour), dataGone, dataLost, dataLost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.saved.empty());
        std::vector<FixtureFile> files = tourData();
        c.damage(files);
        HarbourGame game(files);
        ASSERT_TRUE(game.built);
        ASSERT_TRUE(writeFile(game.s.userSave("harbour"), c.saved));
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            ASSERT_TRUE(game.s.runPosted("game:load('harbour')\nloaded = game:state()"));
            EXPECT_EQ(game.s.text("loaded"), "false");
            if (c.loadSays) {
                EXPECT_TRUE(game.s.f.logged(c.loadSays));
            }
            EXPECT_FALSE(game.s.f.logged("Create debug scene"));
            ASSERT_TRUE(game.s.runPosted("game:load('cellar')"));
            Scene* const cellar = game.scene();
            ASSERT_NE(cellar, nullptr);
            ASSERT_STREQ(cellar->getName(), "cellar");
            ASSERT_TRUE(game.s.runPosted("game:restore('harbour')\nrestored = game:state()"));
            EXPECT_EQ(game.s.text("restored"), "false");
            EXPECT_TRUE(game.s.f.logged(c.restoreSays));
            EXPECT_FALSE(game.s.f.logged("LOAD GAME [harbour]"));
            EXPECT_EQ(game.scene(), cellar);
        }
    }
}

namespace {

std::string u32Bytes(std::uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i) & 0xFF);
    return bytes;
}

// Where the object table's record of the object begins (its type, scene,
// handle, subtype, name), or npos.
std::size_t recordHead(const std::string& plain, const GameObject* object) {
    const std::string type = u32Bytes(object->getType()), handle = u32Bytes(objectHandle(object));
    const std::string name = std::string(object->recordName()).substr(0, GameObject::kNameSize - 1);
    for (std::size_t at = plain.find(handle, 8); at != std::string::npos; at = plain.find(handle, at + 1))
        if (plain.compare(at - 8, 4, type) == 0 && at + 9 + name.size() <= plain.size() &&
            static_cast<unsigned char>(plain[at + 8]) == name.size() && plain.compare(at + 9, name.size(), name) == 0)
            return at - 8;
    return std::string::npos;
}

// The live object of the type and record name in the game's table.
GameObject* tableObject(std::uint32_t type, const char* name) {
    for (std::uint32_t slot = 0; gameCore.objects && slot < gameCore.objects->count(); ++slot) {
        if (!gameCore.objects->isLive(slot)) continue;
        GameObject* object = gameCore.objects->getObject(GameObjectLink{slot + 1});
        if (object && object->getType() == type && std::string(object->recordName()) == name) return object;
    }
    return nullptr;
}

}  // namespace

// Saves damaged where a record names another object: a handle must name an
// object of the kind its list holds and a parent scene the table made
// before; a number must lie in the range a play gives it. The check refuses
// what the load could not take, before the running game is let go; a play
// state out of range comes back rewound, as one that is not a number.
TEST(SaveGameRestore, HandlesOfAnotherKindOrSceneAreRefusedAndNumbersOutOfRangeRewound) {
    HarbourGame game(harbourData());
    ASSERT_TRUE(game.built);
    ASSERT_TRUE(game.s.runPosted("game:load('harbour')\n"
                                 "bell = soundManager:create(SoundManager.Effect, 'bell', 'bell')\n"
                                 "played = bell:play()"));
    Scene* const harbour = game.scene();
    ASSERT_NE(harbour, nullptr);
    ASSERT_EQ(game.s.text("played"), "true");
    TriggerDescription gate;
    gate.name = "gate";
    TriggerStatic* trigger = harbour->triggers->addTrigger(gate);
    ASSERT_NE(trigger, nullptr);
    auto* crate = static_cast<Model*>(harbour->createModel("crate", "crate_a", testing_support::poseAt(1, 0, 2), 0));
    ASSERT_NE(crate, nullptr);
    auto* other = static_cast<Model*>(harbour->createModel("crate", "crate_b", testing_support::poseAt(3, 0, 2), 0));
    ASSERT_NE(other, nullptr);
    ASSERT_GE(crate->pvsAreaIndex, 0);
    ASSERT_GE(other->pvsAreaIndex, 0);
    auto* walker = static_cast<Model*>(harbour->createModel("walker", "walker_a", testing_support::poseAt(0, 0, 0), 0));
    ASSERT_NE(walker, nullptr);
    ASSERT_TRUE(walker->push());
    ASSERT_TRUE(walker->playSequence("[walker.sway]"));
    ASSERT_EQ(walker->animation.body().instances().size(), 1u);
    const std::string animation = walker->animation.body().instances()[0]->name;
    GameObject* bell = tableObject(ObjectSound, "bell");
    ASSERT_NE(bell, nullptr);
    ASSERT_TRUE(game.s.runPosted("saved = game:save('whole')"));
    ASSERT_EQ(game.s.text("saved"), "true");
    const testing_support::SaveFileData whole(readFile(game.s.userSave("whole")));
    ASSERT_TRUE(whole.unpacked);
    const std::string& plain = whole.plain;
    const std::size_t triggerAt = recordHead(plain, trigger), bellAt = recordHead(plain, bell),
                      crateAt = recordHead(plain, crate), otherAt = recordHead(plain, other);
    ASSERT_NE(triggerAt, std::string::npos);
    ASSERT_NE(bellAt, std::string::npos);
    ASSERT_NE(crateAt, std::string::npos);
    ASSERT_NE(otherAt, std::string::npos);
    const auto swapHandles = [&](std::string& bytes, std::size_t first, std::size_t second) {
        bytes.replace(first + 8, 4, plain, second + 8, 4);
        bytes.replace(second + 8, 4, plain, first + 8, 4);
    };
    // The animation's record: its name (a u16 count and the bytes), then its
    // previous position and its position (doubles).
    const std::string named = std::string(1, static_cast<char>(animation.size())) + '\0' + animation;
    const std::size_t positions = plain.find(named);
    ASSERT_NE(positions, std::string::npos);
    const auto putDouble = [](std::string& bytes, std::size_t at, double value) {
        std::memcpy(bytes.data() + at, &value, sizeof(value));
    };

    const struct {
        const char* what;
        std::function<void(std::string&)> damage;
        bool restores;
        const char* logged;
    } cases[] = {
        {"the trigger's and the sound's handles swapped",
         [&](std::string& bytes) { swapHandles(bytes, triggerAt, bellAt); }, false,
         "Can't load game: a scene lists trigger ["},
        {"the two crates' handles swapped", [&](std::string& bytes) { swapHandles(bytes, crateAt, otherAt); }, false,
         "do not name each other"},
        {"a model's scene handle naming no saved scene",
         [&](std::string& bytes) { bytes.replace(crateAt + 4, 4, u32Bytes(0x00FFFFFEu)); }, false,
         "Can't find parent scene for model [crate]"},
        {"a model's scene handle naming the sound",
         [&](std::string& bytes) { bytes.replace(crateAt + 4, 4, u32Bytes(objectHandle(bell))); }, false,
         "Can't find parent scene for model [crate]"},
        {"an animation position of 1e30",
         [&](std::string& bytes) { putDouble(bytes, positions + named.size() + 8, 1e30); }, true,
         "invalid saved play state"},
        {"an animation's previous position below 0",
         [&](std::string& bytes) { putDouble(bytes, positions + named.size(), -2.5); }, true,
         "invalid saved play state"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = plain;
        c.damage(bytes);
        ASSERT_TRUE(writeFile(game.s.userSave("damaged"), whole.withData(bytes)));
        const std::size_t loads = loggedTimes(game, "LOAD GAME [damaged]");
        Scene* const running = game.scene();
        ASSERT_TRUE(game.s.runPosted("game:restore('damaged')\nrestored = game:state()"));
        EXPECT_EQ(game.s.text("restored"), c.restores ? "true" : "false");
        EXPECT_TRUE(game.s.f.logged(c.logged));
        if (!c.restores) {
            // Refused before the running game was let go.
            EXPECT_EQ(loggedTimes(game, "LOAD GAME [damaged]"), loads);
            EXPECT_EQ(game.scene(), running);
            continue;
        }
        Model* restored = game.model("walker_a");
        ASSERT_NE(restored, nullptr);
        ASSERT_EQ(restored->animation.body().instances().size(), 1u);
        const AnimationInstance& instance = *restored->animation.body().instances()[0];
        EXPECT_GE(instance.position, 0.0);
        EXPECT_LE(instance.position, 1.0);
        EXPECT_GE(instance.previousPosition, 0.0);
        EXPECT_LE(instance.previousPosition, 1.0);
        for (int frame = 0; frame < 5; ++frame) {
            EXPECT_TRUE(game.scene()->updatePhase0(CurrentTime(1.0 / 60.0), 0));
            EXPECT_TRUE(game.scene()->updatePhase1(CurrentTime(1.0 / 60.0), 0));
        }
        ASSERT_TRUE(game.s.runPosted("game:restore('whole')\nrestored = game:state()"));
        ASSERT_EQ(game.s.text("restored"), "true");
    }
}

namespace {

// Frames of the running scene, and a save of it that restores into it.
void expectItPlaysAndSaves(HarbourGame& game, const char* name) {
    playFrames(game, 3);
    ASSERT_TRUE(game.s.runPosted("saved = game:save('after')\ngame:restore('after')\nrestored = game:state()\n"
                                 "name = game.scene"));
    EXPECT_EQ(game.s.text("saved"), "true");
    EXPECT_EQ(game.s.text("restored"), "true");
    EXPECT_EQ(game.s.text("name"), name);
    ASSERT_NE(game.scene(), nullptr);
    EXPECT_STREQ(game.scene()->getName(), name);
}

}  // namespace

// A scene load that fails once the scene was made leaves no trace: the scene
// that ran stays current and pushed under its name, the failed scene is not
// listed, and the game plays, saves and restores on. After a game over the
// same load leaves no scene and no scene name, and the next scene loads and
// saves.
TEST(SaveGameRestore, AFailedSceneLoadLeavesNoTraceAndSavesGoOn) {
    const struct {
        const char* what;
        const char* mask;
        const char* name;
        const char* logged;
    } cases[] = {
        {"screen actions gone", ".as", "harbour", "Can't push scene [harbour] actions data"},
        {"waypoints gone", ".wp", "harbour", "Can't load scene [harbour]"},
        {"default light set gone", ".ls", "harbour_default", "Required default lightset [harbour_default]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FixtureFile> files = harbourData();
        removeFile(files, c.mask, c.name);
        HarbourGame game(files);
        ASSERT_TRUE(game.built);
        ASSERT_TRUE(game.s.runPosted("game:load('cellar')"));
        Scene* const cellar = game.scene();
        ASSERT_NE(cellar, nullptr);
        ASSERT_TRUE(game.s.runPosted("loaded = game:load('harbour')\nname = game.scene"));
        EXPECT_EQ(game.s.text("loaded"), "false");
        EXPECT_TRUE(game.s.f.logged(c.logged));
        EXPECT_EQ(game.s.text("name"), "cellar");
        EXPECT_EQ(game.scene(), cellar);
        EXPECT_TRUE(cellar->onStack());
        EXPECT_EQ(game.s.f.game->scenes.size(), 1u);
        EXPECT_EQ(gameCore.sound->currentScene(), cellar);
        expectItPlaysAndSaves(game, "cellar");

        ASSERT_TRUE(game.s.runPosted("game:gameOver()\nloaded = game:load('harbour')\nname = game.scene"));
        EXPECT_EQ(game.s.text("loaded"), "false");
        EXPECT_EQ(game.s.text("name"), "");
        EXPECT_EQ(game.scene(), nullptr);
        EXPECT_TRUE(game.s.f.game->scenes.empty());
        ASSERT_TRUE(game.s.runPosted("loaded = game:load('cellar')"));
        EXPECT_EQ(game.s.text("loaded"), "true");
        expectItPlaysAndSaves(game, "cellar");
    }
}

// A saved scene that cannot load now (its data or its default light set
// gone since the save) is refused as a whole when the game goes to it, as a
// new game's load of it is: the scene that runs stays current, pushed and
// playable under its name. A save made meanwhile holds the scene as it was
// saved: restored, the scene is refused alike, and once the data is mended
// it loads with its objects.
TEST(SaveGameRestore, ASavedSceneThatCannotLoadIsRefusedWholeAndTheRunningSceneStays) {
    const struct {
        const char* what;
        const char* current;  // at the save; the other scene is left before it
        const char* other;
        const char* mask;
        const char* name;
        const char* logged;
    } cases[] = {
        {"the cellar's data gone", "harbour", "cellar", ".ms4", "cellar", "Can't load scene source data [cellar]"},
        {"the harbour's data gone", "cellar", "harbour", ".ms4", "harbour", "Can't load scene source data [harbour]"},
        {"the cellar's default light set gone", "harbour", "cellar", ".ls", "cellar_default",
         "Required default lightset [cellar_default]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string other = c.other, current = c.current;
        std::string saved;
        {
            HarbourGame first(harbourData());
            ASSERT_TRUE(first.built);
            ASSERT_TRUE(first.s.runPosted("game:load('" + other + "')"));
            GameObject* left = first.scene()->createModel("crate", "crate_left", testing_support::poseAt(0, 0, 1), 0);
            ASSERT_NE(left, nullptr);
            ASSERT_TRUE(left->push());
            ASSERT_TRUE(first.s.runPosted("game:load('" + current + "')\nloaded = game:state()"));
            ASSERT_EQ(first.s.text("loaded"), "true");
            ASSERT_NE(first.scene()->createModel("crate", "crate_a", testing_support::poseAt(1, 0, 2), 0), nullptr);
            ASSERT_TRUE(first.s.runPosted("saved = game:save('mid')"));
            ASSERT_EQ(first.s.text("saved"), "true");
            saved = readFile(first.s.userSave("mid"));
        }
        std::string during;
        {
            std::vector<FixtureFile> files = harbourData();
            removeFile(files, c.mask, c.name);
            HarbourGame game(files);
            ASSERT_TRUE(game.built);
            ASSERT_TRUE(writeFile(game.s.userSave("mid"), saved));
            for (const char* slot : {"mid", "during"}) {
                SCOPED_TRACE(slot);
                ASSERT_TRUE(game.s.runPosted(std::string("game:restore('") + slot + "')\nrestored = game:state()"));
                ASSERT_EQ(game.s.text("restored"), "true");
                Scene* const running = game.scene();
                ASSERT_NE(running, nullptr);
                ASSERT_STREQ(running->getName(), c.current);
                ASSERT_TRUE(game.s.runPosted("loaded = game:load('" + other + "')\nname = game.scene"));
                EXPECT_EQ(game.s.text("loaded"), "false");
                EXPECT_TRUE(game.s.f.logged(c.logged));
                EXPECT_EQ(game.s.text("name"), current);
                EXPECT_EQ(game.scene(), running);
                EXPECT_TRUE(running->onStack());
                const std::int32_t left = game.s.f.game->findScene(c.other);
                ASSERT_GE(left, 0);
                const auto* leftScene = static_cast<const Scene*>(
                    gameCore.objects->getObject(GameObjectLink{game.s.f.game->scenes[static_cast<std::size_t>(left)]}));
                ASSERT_NE(leftScene, nullptr);
                EXPECT_FALSE(leftScene->onStack());
                EXPECT_NE(game.model("crate_a"), nullptr);
                playFrames(game, 3);
                ASSERT_TRUE(game.s.runPosted("saved = game:save('during')"));
                EXPECT_EQ(game.s.text("saved"), "true");
            }
            during = readFile(game.s.userSave("during"));
        }
        HarbourGame mended(harbourData());
        ASSERT_TRUE(mended.built);
        ASSERT_TRUE(writeFile(mended.s.userSave("during"), during));
        ASSERT_TRUE(mended.s.runPosted("game:restore('during')\nrestored = game:state()\n"
                                       "loaded = game:load('" + other + "')"));
        EXPECT_EQ(mended.s.text("restored"), "true");
        EXPECT_EQ(mended.s.text("loaded"), "true");
        EXPECT_NE(mended.model("crate_left"), nullptr);
    }
}

// The harbour's default light set cut, emptied or removed after a save: a
// new game's load of the harbour and the restore of the save give the same
// answer, refused by one rule said once, with the running cellar kept.
TEST(SaveGameRestore, ANewGameAndARestoreAgreeOnAMissingDefaultLightSet) {
    const std::string saved = harbourSave(harbourData());
    ASSERT_FALSE(saved.empty());
    const struct {
        const char* what;
        std::function<void(std::vector<FixtureFile>&)> damage;
    } cases[] = {
        {"cut", [](std::vector<FixtureFile>& files) { fileOf(files, ".ls", "harbour_default").bytes.resize(7); }},
        {"emptied", [](std::vector<FixtureFile>& files) { fileOf(files, ".ls", "harbour_default").bytes.clear(); }},
        {"removed", [](std::vector<FixtureFile>& files) { removeFile(files, ".ls", "harbour_default"); }},
        {"holding a sound",
         [](std::vector<FixtureFile>& files) {
             fileOf(files, ".ls", "harbour_default").bytes = fileOf(files, ".ogg", "bell").bytes;
         }},
    };
    const char* const rule = "Required default lightset [harbour_default]";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FixtureFile> files = harbourData();
        c.damage(files);
        HarbourGame game(files);
        ASSERT_TRUE(game.built);
        ASSERT_TRUE(writeFile(game.s.userSave("harbour"), saved));
        ASSERT_TRUE(game.s.runPosted("loaded = game:load('harbour')"));
        EXPECT_EQ(loggedTimes(game, rule), 1u);
        ASSERT_TRUE(game.s.runPosted("game:load('cellar')"));
        Scene* const cellar = game.scene();
        ASSERT_NE(cellar, nullptr);
        ASSERT_TRUE(game.s.runPosted("game:restore('harbour')\nrestored = game:state()"));
        EXPECT_EQ(game.s.text("loaded"), "false");
        EXPECT_EQ(game.s.text("restored"), game.s.text("loaded"));
        EXPECT_EQ(loggedTimes(game, rule), 2u);
        EXPECT_FALSE(game.s.f.logged("LOAD GAME [harbour]"));
        EXPECT_EQ(game.scene(), cellar);
        expectItPlaysAndSaves(game, "cellar");
        EXPECT_FALSE(game.s.f.logged("dynamic lightset"));
    }
}

namespace {

// The hero's controller capsule and the crate's static slab: the harbour's
// load gives each its physics model.
const char kHarbourPhysics[] =
    "model walker\nactor capsule body flags controller height 1.25 radius 0.25 at 0 0.875 0\n"
    "model crate\nactor box slab flags static group 0 size 1 0.5 1\n";

// The tour's harbour with the hero (a walker) beside its crate, and the
// physics descriptions of both.
std::vector<FixtureFile> physicalHarbourData() {
    std::vector<FixtureFile> files = tourData("model hero walker at -6 0 5\n");
    for (FixtureFile& file : testing_support::physicsPackage(kHarbourPhysics).files) files.push_back(file);
    return files;
}

// The harbour game with the physics core the game starts with.
struct PhysicalHarbour {
    explicit PhysicalHarbour(const std::vector<FixtureFile>& files) : game(files) {}
    PhysicsCore physics;
    testing_support::ScopedCoreMember<PhysicsCore> usePhysics{gameCore.physics, &physics};
    HarbourGame game;
};

// The physics models of the current scene's physics scene, by the names of
// the models they drive; a link that resolves to nothing reads "dead".
std::vector<std::string> physicsModelsOfTheScene(HarbourGame& game) {
    std::vector<std::string> names;
    const PhysicsScene* physics = game.scene() ? physicsSceneOf(game.scene()) : nullptr;
    if (!physics) return {"no physics scene"};
    for (GameObjectLink link : physics->models) {
        GameObject* object = gameCore.objects->getObject(link);
        names.push_back(object && object->getType() == ObjectPhysicsModel
                            ? static_cast<PhysicsModel*>(object)->displayName()
                            : "dead");
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A new game's harbour on the physical harbour's data, loaded, looked at by
// check (when given) and saved as "before" with the hero made the main
// character; the save's bytes into before.
void saveBeforeWithTheHero(std::string& before, const std::function<void(HarbourGame&)>& check = nullptr) {
    PhysicalHarbour first(physicalHarbourData());
    ASSERT_TRUE(first.game.built);
    loadTheHarbour(first.game);
    if (check) {
        ASSERT_NO_FATAL_FAILURE(check(first.game));
    }
    ASSERT_TRUE(first.game.s.runPosted("main = world:setMainCharacter('hero')\nsaved = game:save('before')"));
    ASSERT_EQ(first.game.s.text("main"), "true");
    ASSERT_EQ(first.game.s.text("saved"), "true");
    before = readFile(first.game.s.userSave("before"));
}

}  // namespace

// A physics description gone, cut or emptied after a save made with the
// hero as the main character. The crate's, or the hero's gone as a whole (a
// model made without one): a new game's harbour plays without the physics
// model it can't make, the hero taken as the main character, and the save
// made before the damage restores to the same game, every time, with that
// physics model and its links left out and said once a restore; what is
// saved then restores, and restores again once the data is mended. The
// hero's in the packages but unreadable: he could never walk, so the new
// game's choice of him and every restore of the save are refused with the
// reason, the running cellar playing on; mended, the save restores.
TEST(SaveGameRestore, ANewGameAndARestoreAgreeOnAPhysicsDescriptionThatCannotBeRead) {
    testing_support::TestBackend simulation;  // scenes with physics scenes
    Model::installPhysicsHooks();
    std::string before;
    ASSERT_NO_FATAL_FAILURE(saveBeforeWithTheHero(before, [](HarbourGame& game) {
        ASSERT_EQ(physicsModelsOfTheScene(game), (std::vector<std::string>{"harbour_crate", "hero"}));
    }));
    const auto gone = [](std::vector<std::string> masks, const char* name) {
        return [=](std::vector<FixtureFile>& files) {
            for (const std::string& mask : masks) removeFile(files, mask, name);
        };
    };
    const auto cut = [](const char* mask, const char* name, std::size_t keep) {
        return [=](std::vector<FixtureFile>& files) { fileOf(files, mask, name).bytes.resize(keep); };
    };
    const char* const heroRefused = "main character [hero] without physics: physics model [walker] can't be read";
    const struct {
        const char* what;
        std::function<void(std::vector<FixtureFile>&)> damage;
        const char* without;  // the model left without its physics model
        const char* with;     // the model that keeps its own
        const char* said;
        const char* newGameSaid;  // what the new game says of the description ("": a model without one)
        bool refused;             // the hero can't walk: the new game's choice and the restore refused
    } cases[] = {
        {"the hero's description gone", gone({".fh4", ".fy3"}, "walker"), "hero", "harbour_crate",
         "Can't restore physics model [walker] of [hero]", "", false},
        {"the hero's header gone", gone({".fh4"}, "walker"), "hero", "harbour_crate", heroRefused,
         "Cannot allocate physics model [walker] data", true},
        {"the hero's header cut", cut(".fh4", "walker", 6), "hero", "harbour_crate", heroRefused,
         "Cannot allocate physics model [walker] data", true},
        {"the hero's header emptied", cut(".fh4", "walker", 0), "hero", "harbour_crate", heroRefused,
         "Cannot allocate physics model [walker] data", true},
        {"the hero's data gone", gone({".fy3"}, "walker"), "hero", "harbour_crate", heroRefused,
         "Cannot allocate physics model [walker] data", true},
        {"the crate's header gone", gone({".fh4"}, "crate"), "harbour_crate", "hero",
         "Can't restore physics model [crate] of [harbour_crate]", "Cannot allocate physics model [crate] data", false},
        {"the crate's header cut", cut(".fh4", "crate", 6), "harbour_crate", "hero",
         "Can't restore physics model [crate] of [harbour_crate]", "Cannot allocate physics model [crate] data", false},
        {"the crate's header emptied", cut(".fh4", "crate", 0), "harbour_crate", "hero",
         "Can't restore physics model [crate] of [harbour_crate]", "Cannot allocate physics model [crate] data", false},
        {"the crate's data gone", gone({".fy3"}, "crate"), "harbour_crate", "hero",
         "Can't restore physics model [crate] of [harbour_crate]", "Cannot allocate physics model [crate] data", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FixtureFile> files = physicalHarbourData();
        c.damage(files);
        std::string after;
        {
            PhysicalHarbour played(files);
            HarbourGame& game = played.game;
            ASSERT_TRUE(game.built);
            ASSERT_TRUE(writeFile(game.s.userSave("before"), before));
            // The new game's answer: the harbour loads without that physics
            // model.
            loadTheHarbour(game);
            const std::vector<std::string> kept{c.with};
            EXPECT_EQ(physicsModelsOfTheScene(game), kept);
            ASSERT_NE(game.model(c.without), nullptr);
            EXPECT_EQ(game.model(c.without)->attachedPhysics(), nullptr);
            // A description in the packages that can't be read is said, a
            // model without one plays without a word.
            if (*c.newGameSaid)
                EXPECT_TRUE(game.s.f.logged(c.newGameSaid)) << c.newGameSaid;
            else
                EXPECT_FALSE(game.s.f.logged("physics model [walker]"));
            // Without its capsule the model has no character controller, in
            // the new game as after each restore.
            EXPECT_EQ(game.model(c.without)->controller, nullptr);
            // The hero as the main character: refused with the reason when
            // he could never walk; without his capsule, so without a
            // controller, the choice answers false in any case.
            const std::size_t refusedBefore = loggedTimes(game, heroRefused);
            ASSERT_TRUE(game.s.runPosted("main = world:setMainCharacter('hero')"));
            EXPECT_EQ(game.s.text("main"), std::string(c.without) == "hero" ? "false" : "true");
            EXPECT_EQ(loggedTimes(game, heroRefused), refusedBefore + (c.refused ? 1 : 0));
            if (c.refused) {
                // The game that runs when the restore is asked: the cellar.
                ASSERT_TRUE(game.s.runPosted("game:gameOver()\nloaded = game:load('cellar')"));
                ASSERT_EQ(game.s.text("loaded"), "true");
                Scene* const cellar = game.scene();
                ASSERT_NE(cellar, nullptr);
                for (int attempt = 0; attempt < 2; ++attempt) {
                    SCOPED_TRACE(attempt);
                    const std::size_t said = loggedTimes(game, c.said);
                    ASSERT_NO_FATAL_FAILURE(expectRefusedAtTheCheck(game, before, c.said));
                    EXPECT_EQ(loggedTimes(game, c.said), said + 1);
                    EXPECT_EQ(game.scene(), cellar);
                }
                EXPECT_FALSE(game.s.f.logged("Can't restore physics model [walker]"));
                expectItPlaysAndSaves(game, "cellar");
                after = before;
            } else {
                for (int attempt = 0; attempt < 2; ++attempt) {
                    SCOPED_TRACE(attempt);
                    const std::size_t said = loggedTimes(game, c.said);
                    ASSERT_TRUE(game.s.runPosted("game:restore('before')\nrestored = game:state()"));
                    EXPECT_EQ(game.s.text("restored"), "true");
                    EXPECT_EQ(loggedTimes(game, c.said), said + 1);
                    ASSERT_NE(game.scene(), nullptr);
                    EXPECT_STREQ(game.scene()->getName(), "harbour");
                    EXPECT_EQ(physicsModelsOfTheScene(game), kept);
                    Model* without = game.model(c.without);
                    ASSERT_NE(without, nullptr);
                    EXPECT_EQ(without->physicsModel.value, 0u);
                    EXPECT_EQ(without->attachedPhysics(), nullptr);
                    EXPECT_EQ(without->controller, nullptr);
                    ASSERT_NE(game.model(c.with), nullptr);
                    ASSERT_NE(game.model(c.with)->attachedPhysics(), nullptr);
                    playFrames(game, 3);
                    // The kept one was given its simulation again.
                    const PhysicsModel* physics = game.model(c.with)->attachedPhysics();
                    ASSERT_EQ(physics->actors.size(), 1u);
                    EXPECT_NE(physics->actors[0].handle, 0u);
                }
                ASSERT_TRUE(
                    game.s.runPosted("saved = game:save('after')\ngame:restore('after')\nrestored = game:state()"));
                EXPECT_EQ(game.s.text("saved"), "true");
                EXPECT_EQ(game.s.text("restored"), "true");
                EXPECT_EQ(physicsModelsOfTheScene(game), kept);
                after = readFile(game.s.userSave("after"));
            }
            EXPECT_FALSE(game.s.f.logged("Can't create physics model"));
            EXPECT_FALSE(game.s.f.logged("would not load back"));
            EXPECT_FALSE(game.s.f.logged("the running game could not be brought back"));
            EXPECT_FALSE(game.s.f.logged("dead object pointer"));
        }
        // The data mended: the save made over the damage (or the refused
        // one) comes back as it was saved, both models in the harbour.
        PhysicalHarbour mended(physicalHarbourData());
        ASSERT_TRUE(mended.game.built);
        ASSERT_TRUE(writeFile(mended.game.s.userSave("after"), after));
        loadTheHarbour(mended.game);
        ASSERT_TRUE(mended.game.s.runPosted("game:restore('after')\nrestored = game:state()"));
        EXPECT_EQ(mended.game.s.text("restored"), "true");
        EXPECT_NE(mended.game.model(c.without), nullptr);
        ASSERT_NE(mended.game.model(c.with), nullptr);
        EXPECT_NE(mended.game.model(c.with)->attachedPhysics(), nullptr);
        if (c.refused) {
            EXPECT_NE(mended.game.model("hero")->attachedPhysics(), nullptr);
            EXPECT_NE(mended.game.model("hero")->controller, nullptr);
        }
        playFrames(mended.game, 1);
    }
}

// The hero's model files damaged after a save made with him as the main
// character: gone, cut, emptied or replaced by another file, his header
// leaves the new game's harbour without him; his data cut leaves him made
// but hidden. Either way he can't be the player's: the new game's choice of
// him and every restore of the save are refused with the reason, before
// the running cellar is let go.
TEST(SaveGameRestore, AMainCharacterWhoseModelCannotBeReadIsRefusedAtANewGameAndARestore) {
    testing_support::TestBackend simulation;  // scenes with physics scenes
    Model::installPhysicsHooks();
    std::string before;
    ASSERT_NO_FATAL_FAILURE(saveBeforeWithTheHero(before));
    const char* const refused = "Can't load game: main character [hero] can't be drawn: model [walker] can't be read";
    const struct {
        const char* what;
        std::function<void(std::vector<FixtureFile>&)> damage;
        bool made;  // the new game makes him, hidden
    } cases[] = {
        {"his header gone", [](std::vector<FixtureFile>& files) { removeFile(files, ".mh4", "walker"); }, false},
        {"his header cut", [](std::vector<FixtureFile>& files) { fileOf(files, ".mh4", "walker").bytes.resize(6); },
         false},
        {"his header emptied", [](std::vector<FixtureFile>& files) { fileOf(files, ".mh4", "walker").bytes.clear(); },
         false},
        {"his header replaced by a texture",
         [](std::vector<FixtureFile>& files) { fileOf(files, ".mh4", "walker").bytes = ddsBytes(); }, false},
        {"his data cut",
         [](std::vector<FixtureFile>& files) {
             std::string& bytes = fileOf(files, ".my3", "walker").bytes;
             bytes.resize(bytes.size() / 2);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FixtureFile> files = physicalHarbourData();
        c.damage(files);
        PhysicalHarbour played(files);
        HarbourGame& game = played.game;
        ASSERT_TRUE(game.built);
        ASSERT_TRUE(writeFile(game.s.userSave("before"), before));
        loadTheHarbour(game);
        EXPECT_EQ(game.model("hero") != nullptr, c.made);
        ASSERT_TRUE(game.s.runPosted("main = world:setMainCharacter('hero')"));
        EXPECT_EQ(game.s.text("main"), "false");
        if (c.made) {
            EXPECT_TRUE(game.s.f.logged(
                "Can't set main character: main character [hero] can't be drawn: model [walker] can't be read"));
        }
        ASSERT_TRUE(game.s.runPosted("game:gameOver()\nloaded = game:load('cellar')"));
        ASSERT_EQ(game.s.text("loaded"), "true");
        Scene* const cellar = game.scene();
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            const std::size_t said = loggedTimes(game, refused);
            ASSERT_NO_FATAL_FAILURE(expectRefusedAtTheCheck(game, before, refused));
            EXPECT_EQ(loggedTimes(game, refused), said + 1);
            EXPECT_EQ(game.scene(), cellar);
        }
        expectItPlaysAndSaves(game, "cellar");
    }
}

namespace {

// The harbour on floors: the stones under the hero, the pier a metre lower
// east of them, and a deep floor 30 m under the stones (made of the
// stones' physics). The hero's capsule stands on his model's origin.
const char kFloorsPhysics[] =
    "model walker\nactor capsule body flags controller height 1.25 radius 0.25 at 0 0.875 0\n"
    "model crate\nactor box slab flags static group 0 size 1 0.5 1\n"
    "model stones\nactor box floor flags static group 0 size 10 0.5 10 at 0 -0.5 0\n"
    "model pier\nactor box floor flags static group 0 size 5 0.5 5 at 0 -0.5 0\n";

std::vector<FixtureFile> floorsHarbourData() {
    std::vector<FixtureFile> files = tourData(
        "model hero walker at -6 0 5\nmodel harbour_stones stones at 0 0 0\nmodel harbour_pier pier at 30 -1 0\n"
        "model harbour_deep stones at 0 -30 0\n"
        "waypoint point pier_low at 30 -1 0\nwaypoint point deep at -6 -30 5\n");
    // The floors' models are the crate's mesh under their own names.
    for (const char* floor : {"stones", "pier"}) {
        std::string text = kCrate;
        text.replace(0, std::strlen("model crate"), std::string("model ") + floor);
        for (FixtureFile& file : model_test::modelFiles(text)) files.push_back(file);
    }
    for (FixtureFile& file : testing_support::physicsPackage(kFloorsPhysics).files) files.push_back(file);
    return files;
}

// The harbour game on the game's simulation.
struct SimulatedHarbour {
    explicit SimulatedHarbour(const std::vector<FixtureFile>& files) : game(files) {}
    testing_support::BulletWorlds simulation;
    PhysicsCore physics;
    testing_support::ScopedCoreMember<PhysicsCore> usePhysics{gameCore.physics, &physics};
    HarbourGame game;

    Model* hero() { return game.model("hero"); }
    // The harbour loaded as the game loads it, the scripts' object classes
    // (and the controllers' where asked) registered first, and half a
    // second of it played so that the hero stands.
    void start(bool controllers = false) {
        registerObjectClass(game.s.f.lua.state, game.s.f.lua.engine);
        if (controllers) registerControllerClass(game.s.f.lua.state, game.s.f.lua.engine);
        loadTheHarbour(game);
        play(30);
    }
    // Frames of the running scene; the hero's lowest height over them.
    float play(int frames) {
        float lowest = 1e9f;
        for (int frame = 0; frame < frames; ++frame) {
            playFrames(game, 1);
            if (Model* model = hero()) lowest = std::min(lowest, model->worldMatrix.m[10]);
        }
        return lowest;
    }
};

void expectAt(Model* model, float x, float y, float z) {
    ASSERT_NE(model, nullptr);
    EXPECT_NEAR(model->worldMatrix.m[9], x, 0.05f);
    EXPECT_NEAR(model->worldMatrix.m[10], y, 0.05f);
    EXPECT_NEAR(model->worldMatrix.m[11], z, 0.05f);
}

}  // namespace

// A float of a saved pose changed from 0, in the quay's smoke or in the
// hero: a value the game's arithmetic can't carry (a particle's pose its
// saved inverse does not undo, a model's pose beyond a billion) is refused
// at the restore, the running game as it was (its save the same bytes); a
// value it can carry plays, and what is saved then loads back.
TEST(SaveGameRestore, ADamagedPoseIsRefusedAtTheRestoreOrPlaysAndSaves) {
    Model::installPhysicsHooks();
    SimulatedHarbour harbour(floorsHarbourData());
    HarbourGame& game = harbour.game;
    ASSERT_TRUE(game.built);
    harbour.start();
    ASSERT_TRUE(game.s.runPosted("main = world:setMainCharacter('hero')\nsaved = game:save('whole')"));
    ASSERT_EQ(game.s.text("saved"), "true");
    const testing_support::SaveFileData whole(readFile(game.s.userSave("whole")));
    ASSERT_TRUE(whole.unpacked);
    const std::string& plain = whole.plain;
    // Where the record of the object holds the axes of its pose (as the
    // running object has them), or npos.
    const auto axesAt = [&](const GameObject* object, const Matrix34& pose) {
        const std::size_t head = object ? recordHead(plain, object) : std::string::npos;
        if (head == std::string::npos) return head;
        return plain.find(std::string(reinterpret_cast<const char*>(pose.m), 9 * sizeof(float)), head);
    };
    auto* smoke = dynamic_cast<Particle*>(game.scene()->lookupParticle("quay_smoke"));
    ASSERT_NE(smoke, nullptr);
    const std::size_t smokeAxes = axesAt(smoke, smoke->pose);
    const std::size_t heroAxes = axesAt(harbour.hero(), harbour.hero()->worldMatrix);
    ASSERT_NE(smokeAxes, std::string::npos);
    ASSERT_NE(heroAxes, std::string::npos);
    const float denormal = 1e-40f;
    const struct {
        const char* what;
        std::size_t at;  // the axes' second float: 0 in an upright pose
        float value;
        const char* refused;  // the reason, or null where it plays
    } cases[] = {
        {"the smoke's pose, 65535", smokeAxes + 4, 65535.0f,
         "Can't read particle [quay_smoke]: its pose and its inverse do not agree"},
        {"the smoke's pose, -3e38", smokeAxes + 4, -3e38f,
         "Can't read particle [quay_smoke]: its pose and its inverse do not agree"},
        {"the smoke's pose, a denormal", smokeAxes + 4, denormal, nullptr},
        {"the hero's pose, -3e38", heroAxes + 4, -3e38f,
         "Can't load model [hero]: its pose or scale is not a finite number within a billion"},
        {"the hero's pose, a denormal", heroAxes + 4, denormal, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        float was = 1.0f;
        std::memcpy(&was, plain.data() + c.at, sizeof(was));
        ASSERT_EQ(was, 0.0f);
        std::string bytes = plain;
        std::memcpy(bytes.data() + c.at, &c.value, sizeof(c.value));
        ASSERT_TRUE(game.s.runPosted("game:restore('whole')\nrestored = game:state()\nworld.camera = 0"));
        ASSERT_EQ(game.s.text("restored"), "true");
        harbour.play(10);
        if (c.refused) {
            ASSERT_TRUE(game.s.runPosted("saved = game:save('running')"));
            ASSERT_EQ(game.s.text("saved"), "true");
            const testing_support::SaveFileData running(readFile(game.s.userSave("running")));
            ASSERT_NO_FATAL_FAILURE(expectRefusedAtTheCheck(game, whole.withData(bytes), c.refused));
            ASSERT_TRUE(game.s.runPosted("saved = game:save('running')"));
            ASSERT_EQ(game.s.text("saved"), "true");
            EXPECT_TRUE(testing_support::SaveFileData(readFile(game.s.userSave("running"))).plain == running.plain);
            continue;
        }
        ASSERT_TRUE(writeFile(game.s.userSave("damaged"), whole.withData(bytes)));
        ASSERT_TRUE(game.s.runPosted("game:restore('damaged')\nrestored = game:state()\nworld.camera = 0"));
        ASSERT_EQ(game.s.text("restored"), "true");
        harbour.play(60);
        ASSERT_TRUE(game.s.runPosted("saved = game:save('after')\ngame:restore('after')\nrestored = game:state()"));
        EXPECT_EQ(game.s.text("saved"), "true");
        EXPECT_EQ(game.s.text("restored"), "true");
    }
    EXPECT_FALSE(game.s.f.logged("would not load back"));
}

// A script teleports the hero a metre down onto the pier and saves in the
// same handler: the running game and the save keep the teleport, and so
// does the game restored from it. A teleport 30 m down onto the deep floor
// is kept too, frame after frame.
TEST(SaveGameRestore, ATeleportIsKeptByTheSaveInItsHandlerAndByTheFrames) {
    Model::installPhysicsHooks();
    SimulatedHarbour harbour(floorsHarbourData());
    HarbourGame& game = harbour.game;
    ASSERT_TRUE(game.built);
    harbour.start();
    expectAt(harbour.hero(), -6.0f, 0.0f, 5.0f);

    ASSERT_TRUE(game.s.runPosted("world:object('hero'):teleport('pier_low', 0)\nsaved = game:save('low')"));
    EXPECT_EQ(game.s.text("saved"), "true");
    expectAt(harbour.hero(), 30.0f, -1.0f, 0.0f);
    EXPECT_GT(harbour.play(60), -1.05f);
    expectAt(harbour.hero(), 30.0f, -1.0f, 0.0f);

    ASSERT_TRUE(game.s.runPosted("world:object('hero'):teleport('deep', 0)"));
    EXPECT_GT(harbour.play(120), -30.05f);
    expectAt(harbour.hero(), -6.0f, -30.0f, 5.0f);
    EXPECT_EQ(loggedTimes(game, "Character [hero]"), 0u);

    ASSERT_TRUE(game.s.runPosted("game:restore('low')\nrestored = game:state()"));
    EXPECT_EQ(game.s.text("restored"), "true");
    expectAt(harbour.hero(), 30.0f, -1.0f, 0.0f);
    EXPECT_GT(harbour.play(60), -1.05f);
    expectAt(harbour.hero(), 30.0f, -1.0f, 0.0f);
    EXPECT_EQ(loggedTimes(game, "Character [hero]"), 0u);
}

// A restore as the game makes it: the load ends in the still frame's mode,
// and the game's handler gives the camera its mode back, so the scene runs.
void restoreAndPlayOn(HarbourGame& game, const std::string& slot) {
    ASSERT_TRUE(game.s.runPosted("game:restore('" + slot + "')\nrestored = game:state()"));
    EXPECT_EQ(game.s.text("restored"), "true");
    ASSERT_TRUE(game.s.runPosted("world.camera = 0"));
}

// The stones' floor rebuilt lower or higher after a game was saved on it:
// every restore of the save, and of a save made then, sets the hero on the
// floor as it now lies, as the new game does: one he comes down to, one he
// stood inside he is put on.
TEST(SaveGameRestore, ARestoredCharacterStandsOnTheFloorAsItNowLies) {
    Model::installPhysicsHooks();
    std::string before;
    {
        SimulatedHarbour first(floorsHarbourData());
        ASSERT_TRUE(first.game.built);
        loadTheHarbour(first.game);
        first.play(30);
        expectAt(first.hero(), -6.0f, 0.0f, 5.0f);
        ASSERT_TRUE(first.game.s.runPosted("saved = game:save('before')"));
        ASSERT_EQ(first.game.s.text("saved"), "true");
        before = readFile(first.game.s.userSave("before"));
    }
    const struct {
        const char* what;
        float floorTop;  // the stones' top now (it was at 0)
    } cases[] = {
        {"half a metre lower", -0.5f},
        {"three metres lower", -3.0f},
        {"a metre higher", 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FixtureFile> files = floorsHarbourData();
        std::string physics = kFloorsPhysics;
        const std::string stones = "size 10 0.5 10 at 0 -0.5 0\n";
        const std::size_t at = physics.find(stones);
        ASSERT_NE(at, std::string::npos);
        char moved[64];
        std::snprintf(moved, sizeof(moved), "size 10 0.5 10 at 0 %.2f 0\n", c.floorTop - 0.5f);
        physics.replace(at, stones.size(), moved);
        std::erase_if(files, [](const FixtureFile& file) { return file.mask == ".fh4" || file.mask == ".fy3"; });
        for (FixtureFile& file : testing_support::physicsPackage(physics.c_str()).files) files.push_back(file);
        SimulatedHarbour harbour(files);
        HarbourGame& game = harbour.game;
        ASSERT_TRUE(game.built);
        ASSERT_TRUE(writeFile(game.s.userSave("before"), before));
        loadTheHarbour(game);
        EXPECT_GT(harbour.play(120), std::min(c.floorTop, 0.0f) - 0.05f) << "he fell through";
        expectAt(harbour.hero(), -6.0f, c.floorTop + 0.05f, 5.0f);
        for (const char* slot : {"before", "again", "again"}) {
            SCOPED_TRACE(slot);
            restoreAndPlayOn(game, slot);
            EXPECT_GT(harbour.play(120), c.floorTop - 0.05f) << "he fell through";
            expectAt(harbour.hero(), -6.0f, c.floorTop + 0.05f, 5.0f);
            ASSERT_TRUE(game.s.runPosted("saved = game:save('again')"));
            EXPECT_EQ(game.s.text("saved"), "true");
        }
        EXPECT_EQ(loggedTimes(game, "Character [hero]"), 0u);
    }
}

// A script teleports the hero onto a point that lies inside a floor (the
// pier rebuilt a metre higher, its point left where it was): he comes to
// rest on the floor's top, and stays there, as a restore puts him.
TEST(SaveGameRestore, ATeleportOntoAPointInsideAFloorPutsHimOnItsTop) {
    Model::installPhysicsHooks();
    std::vector<FixtureFile> files = floorsHarbourData();
    std::string physics = kFloorsPhysics;
    const std::string pier = "model pier\nactor box floor flags static group 0 size 5 0.5 5 at 0 -0.5 0\n";
    const std::size_t at = physics.find(pier);
    ASSERT_NE(at, std::string::npos);
    physics.replace(at, pier.size(), "model pier\nactor box floor flags static group 0 size 5 0.5 5 at 0 0.5 0\n");
    std::erase_if(files, [](const FixtureFile& file) { return file.mask == ".fh4" || file.mask == ".fy3"; });
    for (FixtureFile& file : testing_support::physicsPackage(physics.c_str()).files) files.push_back(file);
    SimulatedHarbour harbour(files);
    HarbourGame& game = harbour.game;
    ASSERT_TRUE(game.built);
    harbour.start();
    expectAt(harbour.hero(), -6.0f, 0.0f, 5.0f);
    ASSERT_TRUE(game.s.runPosted("world:object('hero'):teleport('pier_low', 0)"));
    EXPECT_GT(harbour.play(120), -1.05f);
    expectAt(harbour.hero(), 30.0f, 0.05f, 0.0f);
    ASSERT_TRUE(game.s.runPosted("saved = game:save('pier')"));
    EXPECT_EQ(game.s.text("saved"), "true");
    restoreAndPlayOn(game, "pier");
    EXPECT_GT(harbour.play(60), -0.05f) << "he fell through";
    expectAt(harbour.hero(), 30.0f, 0.05f, 0.0f);
    EXPECT_EQ(loggedTimes(game, "Character [hero]"), 0u);
}

// A walk to the pier's point on the harbour's grid, saved while under way
// and restored, ends as the walk not saved does: across a wall of blocked
// cells, where the route to the reachable cell nearest the point ends, its
// handler told that it did not arrive, with one line saying why; with no
// wall, at the point, arrived.
TEST(SaveGameRestore, ARestoredWalkOutOfReachEndsWithoutArriving) {
    Model::installPhysicsHooks();
    const struct {
        const char* what;
        const char* row;  // x -10 to 9
        bool arrives;
    } cases[] = {
        {"a wall at x 0", "|..........#.........\n", false},
        {"no wall", "|....................\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PathGridDataManager grids;
        testing_support::ScopedCoreMember<PathGridDataManager> useGrids{gameCore.pathGrids, &grids};
        // z 0 to 9.
        std::string text = "cell 1\norigin 0\ncolumn -10\nheight 0 32\nfloor 0\n";
        for (int row = 0; row < 10; ++row) text += c.row;
        Y3GridData grid;
        std::string error;
        ASSERT_TRUE(grid_tools::parseGridDescription(text, grid, error)) << error;
        std::vector<FixtureFile> files = floorsHarbourData();
        files.push_back({".grid", "grid_harbour", grid_tools::gridFileBytes(grid), ""});
        SimulatedHarbour harbour(files);
        HarbourGame& game = harbour.game;
        ASSERT_TRUE(game.built);
        harbour.start(true);
        expectAt(harbour.hero(), -6.0f, 0.0f, 5.0f);
        ASSERT_TRUE(game.s.runPosted("function walked(name, arrived) ends = ends + 1; last = name .. ' ' .. "
                                     "tostring(arrived) end\nends = 0\nlast = ''\n"
                                     "hero = world:object('hero'):control()\nwent = hero:go2waypoint('pier')\n"
                                     "hero:setEvent('onMoveDone', 'walked')"));
        ASSERT_EQ(game.s.text("went"), "true");
        // A minute of the game's time at most.
        const auto walkToItsEnd = [&] {
            for (int frame = 0; frame < 3600 && game.s.text("ends") == "0"; ++frame) {
                playFrames(game, 1);
                game.s.f.runEvents();
            }
        };
        harbour.play(30);
        game.s.f.runEvents();
        ASSERT_EQ(game.s.text("ends"), "0");
        ASSERT_TRUE(game.s.runPosted("saved = game:save('walking')"));
        ASSERT_EQ(game.s.text("saved"), "true");
        const std::string said = c.arrives ? "hero true" : "hero false";
        const std::size_t lines = c.arrives ? 0u : 1u;
        const std::string line = "Character [hero] walk to [pier] ends at";
        walkToItsEnd();
        ASSERT_EQ(game.s.text("ends"), "1") << "the walk never ended";
        EXPECT_EQ(game.s.text("last"), said);
        EXPECT_EQ(loggedTimes(game, line), lines);
        EXPECT_EQ(loggedTimes(game, "without arriving: out of reach"), lines);
        ASSERT_NE(harbour.hero(), nullptr);
        const float endX = harbour.hero()->worldMatrix.m[9], endY = harbour.hero()->worldMatrix.m[10];
        EXPECT_NEAR(endY, 0.0f, 0.06f);
        if (c.arrives) {
            EXPECT_NEAR(endX, 5.0f, 0.2f);
        } else {
            EXPECT_LT(endX, 0.0f);
            EXPECT_GT(endX, -3.0f);
        }

        restoreAndPlayOn(game, "walking");
        ASSERT_TRUE(game.s.runPosted("ends = 0\nlast = ''"));
        walkToItsEnd();
        ASSERT_EQ(game.s.text("ends"), "1") << "the restored walk never ended";
        EXPECT_EQ(game.s.text("last"), said);
        EXPECT_EQ(loggedTimes(game, line), 2 * lines);
        EXPECT_EQ(loggedTimes(game, "without arriving: out of reach"), 2 * lines);
        EXPECT_NEAR(harbour.hero()->worldMatrix.m[9], endX, 0.2f);
        EXPECT_NEAR(harbour.hero()->worldMatrix.m[10], endY, 0.01f);
    }
}

// The floor under the hero left out for a physics description that cannot
// be read: the new game does not let him fall. With the pier's point over
// ground he is put there; with no ground left he is held at his start.
// One log line says so; what is saved then restores him there. (The load
// of a save made on whole data gives the same answer: demo_floor_gone.)
TEST(SaveGameRestore, ANewGameOnAFloorWhosePhysicsCannotBeReadDoesNotLetHimFall) {
    Model::installPhysicsHooks();
    const struct {
        const char* what;
        std::function<void(std::vector<FixtureFile>&)> damage;
        float x, y, z;  // where he stands, or is held
        const char* said;
    } cases[] = {
        {"the stones' header gone", [](std::vector<FixtureFile>& files) { removeFile(files, ".fh4", "stones"); },
         30.0f, -1.0f, 0.0f, "put at point [pier_low]"},
        {"the stones' header cut", [](std::vector<FixtureFile>& files) { fileOf(files, ".fh4", "stones").bytes.resize(6); },
         30.0f, -1.0f, 0.0f, "put at point [pier_low]"},
        {"the stones' and the pier's headers gone",
         [](std::vector<FixtureFile>& files) {
             removeFile(files, ".fh4", "stones");
             removeFile(files, ".fh4", "pier");
         },
         -6.0f, 0.0f, 5.0f, "no ground to stand on; held at"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FixtureFile> files = floorsHarbourData();
        c.damage(files);
        SimulatedHarbour harbour(files);
        HarbourGame& game = harbour.game;
        ASSERT_TRUE(game.built);
        loadTheHarbour(game);
        EXPECT_GT(harbour.play(180), c.y - 0.5f) << "he fell";
        expectAt(harbour.hero(), c.x, c.y, c.z);
        EXPECT_EQ(loggedTimes(game, c.said), 1u);
        // Saved now, he comes back there.
        ASSERT_TRUE(game.s.runPosted("saved = game:save('after')\ngame:restore('after')\nrestored = game:state()"));
        EXPECT_EQ(game.s.text("saved"), "true");
        EXPECT_EQ(game.s.text("restored"), "true");
        expectAt(harbour.hero(), c.x, c.y, c.z);
        EXPECT_GT(harbour.play(60), c.y - 0.5f) << "he fell";
        expectAt(harbour.hero(), c.x, c.y, c.z);
    }
}

// A mid-game save (the harbour current, the cellar left behind with its
// trigger) whose one record names another scene than the one whose list
// holds it, or a handle that is no scene: refused at the check with the
// harbour running on; the game restores its good save and ends as ever.
TEST(SaveGameRestore, EverySavedObjectLiesInTheSceneThatListsIt) {
    testing_support::TestBackend simulation;  // scenes with physics scenes, triggers with physics triggers
    HarbourGame game(harbourData());
    ASSERT_TRUE(game.built);
    ASSERT_TRUE(game.s.runPosted("game:load('harbour')\n"
                                 "bell = soundManager:create(SoundManager.Effect, 'bell', 'bell')\n"
                                 "played = bell:play()"));
    ASSERT_EQ(game.s.text("played"), "true");
    Scene* const harbour = game.scene();
    ASSERT_NE(harbour, nullptr);
    ASSERT_TRUE(game.s.runPosted("game:load('cellar')"));
    Scene* const cellar = game.scene();
    ASSERT_NE(cellar, nullptr);
    ASSERT_NE(cellar, harbour);
    TriggerDescription description;
    description.name = "gate";
    TriggerStatic* gate = cellar->triggers->addTrigger(description);
    ASSERT_NE(gate, nullptr);
    ASSERT_NE(gate->physicsTrigger.index(), 0u);
    ASSERT_TRUE(game.s.runPosted("game:load('harbour')"));
    ASSERT_EQ(game.scene(), harbour);
    ASSERT_FALSE(harbour->lights.empty());
    const GameObject* lamp = gameCore.objects->getObject(harbour->lights.front());
    const GameObject* physics = physicsSceneOf(harbour);
    const GameObject* bell = tableObject(ObjectSound, "bell");
    ASSERT_NE(lamp, nullptr);
    ASSERT_NE(physics, nullptr);
    ASSERT_NE(bell, nullptr);
    ASSERT_TRUE(game.s.runPosted("saved = game:save('whole')"));
    ASSERT_EQ(game.s.text("saved"), "true");
    const testing_support::SaveFileData whole(readFile(game.s.userSave("whole")));
    ASSERT_TRUE(whole.unpacked);
    const std::uint32_t harbourHandle = objectHandle(harbour), cellarHandle = objectHandle(cellar),
                        gateHandle = objectHandle(gate);

    // The records' places are taken now: a restore makes new objects.
    const struct {
        const char* what;
        std::size_t record;
        std::uint32_t scene;  // the handle its scene field is given
    } cases[] = {
        {"the cellar's trigger naming the harbour", recordHead(whole.plain, gate), harbourHandle},
        {"a harbour light naming the cellar", recordHead(whole.plain, lamp), cellarHandle},
        {"the sound naming the trigger", recordHead(whole.plain, bell), gateHandle},
        {"the harbour's physics scene naming the trigger", recordHead(whole.plain, physics), gateHandle},
        {"the harbour's physics scene naming the cellar", recordHead(whole.plain, physics), cellarHandle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.record, std::string::npos);
        std::string bytes = whole.plain;
        bytes.replace(c.record + 4, 4, u32Bytes(c.scene));
        ASSERT_NO_FATAL_FAILURE(
            expectRefusedAtTheCheck(game, whole.withData(bytes), "names scene [" + std::to_string(c.scene) + "]"));
        // A good restore lets the running scenes go, the cellar's trigger
        // with them.
        ASSERT_TRUE(game.s.runPosted("game:restore('whole')\nrestored = game:state()"));
        ASSERT_EQ(game.s.text("restored"), "true");
        ASSERT_NE(game.scene(), nullptr);
        EXPECT_STREQ(game.scene()->getName(), "harbour");
    }
    ASSERT_TRUE(game.s.runPosted("ended = game:gameOver()"));
    EXPECT_EQ(game.s.text("ended"), "true");
}

namespace {

// The harbour loaded, then the cellar, where a trigger "gate" is made when
// asked for: the scenes of a mid-game whose cellar is left behind.
void harbourThenCellar(HarbourGame& game, Scene*& harbour, Scene*& cellar, TriggerStatic** gate = nullptr) {
    ASSERT_TRUE(game.s.runPosted("game:load('harbour')"));
    harbour = game.scene();
    ASSERT_NE(harbour, nullptr);
    ASSERT_TRUE(game.s.runPosted("game:load('cellar')"));
    cellar = game.scene();
    ASSERT_NE(cellar, nullptr);
    if (!gate) return;
    TriggerDescription description;
    description.name = "gate";
    *gate = cellar->triggers->addTrigger(description);
    ASSERT_NE(*gate, nullptr);
}

}  // namespace

// A mid-game save whose cellar trigger names, as its physics trigger, its
// scene, a light, or a handle no object has: refused at the check with the
// harbour running on (the trigger's release would drop what its link names:
// its own scene, whose release releases the trigger again).
TEST(SaveGameRestore, ATriggersPhysicsTriggerIsASavedPhysicsTriggerOfItsOwn) {
    testing_support::TestBackend simulation;  // scenes with physics scenes, triggers with physics triggers
    HarbourGame game(harbourData());
    ASSERT_TRUE(game.built);
    Scene *harbour = nullptr, *cellar = nullptr;
    TriggerStatic* gate = nullptr;
    ASSERT_NO_FATAL_FAILURE(harbourThenCellar(game, harbour, cellar, &gate));
    ASSERT_NE(gate->physicsTrigger.index(), 0u);
    ASSERT_TRUE(game.s.runPosted("game:load('harbour')\nsaved = game:save('whole')"));
    ASSERT_EQ(game.s.text("saved"), "true");
    ASSERT_FALSE(harbour->lights.empty());
    const testing_support::SaveFileData whole(readFile(game.s.userSave("whole")));
    ASSERT_TRUE(whole.unpacked);
    const std::size_t head = recordHead(whole.plain, gate);
    ASSERT_NE(head, std::string::npos);
    // The trigger's own data begins with its physics trigger's handle.
    const std::size_t link = head + 17 + static_cast<unsigned char>(whole.plain[head + 16]);
    ASSERT_EQ(whole.plain.substr(link, 4), u32Bytes(gate->physicsTrigger.index()));

    const std::uint32_t cases[] = {objectHandle(cellar), harbour->lights.front().index(), 0x00FFFFFE};
    for (const std::uint32_t named : cases) {
        SCOPED_TRACE(named);
        std::string bytes = whole.plain;
        bytes.replace(link, 4, u32Bytes(named));
        ASSERT_NO_FATAL_FAILURE(expectRefusedAtTheCheck(
            game, whole.withData(bytes),
            "names physics trigger [" + std::to_string(named) + "], which is no saved physics"));
        ASSERT_TRUE(game.s.runPosted("game:restore('whole')\nrestored = game:state()"));
        EXPECT_EQ(game.s.text("restored"), "true");
    }
    ASSERT_TRUE(game.s.runPosted("ended = game:gameOver()"));
    EXPECT_EQ(game.s.text("ended"), "true");
}

// A mid-game save (the harbour with the hero's and the crate's physics
// models and a trigger "bollard" current, the cellar left behind with its
// trigger "gate") whose physics record names an object of the other scene,
// or another object than the one it drives: refused at the check with the
// harbour running on; the good save restores after each.
TEST(SaveGameRestore, APhysicsRecordNamesObjectsOfItsOwnScene) {
    testing_support::TestBackend simulation;  // scenes with physics scenes, triggers with physics triggers
    Model::installPhysicsHooks();
    PhysicalHarbour played(physicalHarbourData());
    HarbourGame& game = played.game;
    ASSERT_TRUE(game.built);
    loadTheHarbour(game);
    Scene* const harbour = game.scene();
    TriggerDescription description;
    description.name = "bollard";
    TriggerStatic* bollard = harbour->triggers->addTrigger(description);
    ASSERT_NE(bollard, nullptr);
    ASSERT_TRUE(game.s.runPosted("game:load('cellar')"));
    Scene* const cellar = game.scene();
    ASSERT_NE(cellar, harbour);
    description.name = "gate";
    TriggerStatic* gate = cellar->triggers->addTrigger(description);
    ASSERT_NE(gate, nullptr);
    ASSERT_TRUE(game.s.runPosted("game:load('harbour')\nsaved = game:save('whole')"));
    ASSERT_EQ(game.s.text("saved"), "true");
    ASSERT_EQ(game.scene(), harbour);
    const PhysicsModel* hero = game.model("hero") ? game.model("hero")->attachedPhysics() : nullptr;
    const GameObject* gatePhysics = gameCore.objects->getObject(gate->physicsTrigger);
    ASSERT_NE(hero, nullptr);
    ASSERT_NE(gatePhysics, nullptr);
    const std::uint32_t cellarPhysics = objectHandle(physicsSceneOf(cellar)), bollardHandle = objectHandle(bollard),
                        crateHandle = objectHandle(game.model("harbour_crate"));
    const testing_support::SaveFileData whole(readFile(game.s.userSave("whole")));
    ASSERT_TRUE(whole.unpacked);
    // A record's own data follows its head (type, scene, handle, subtype)
    // and name; a physics model's begins with its scale, a physics
    // trigger's with its source.
    const auto dataAt = [&whole](std::size_t head) {
        return head + 17 + static_cast<unsigned char>(whole.plain[head + 16]);
    };
    const std::size_t heroHead = recordHead(whole.plain, hero), gateHead = recordHead(whole.plain, gatePhysics);
    ASSERT_NE(heroHead, std::string::npos);
    ASSERT_NE(gateHead, std::string::npos);
    ASSERT_EQ(whole.plain.substr(gateHead + 4, 4), u32Bytes(objectHandle(gate)));

    const struct {
        const char* what;
        std::vector<std::size_t> at;  // the fields given the handle
        std::uint32_t named;
        std::string said;
    } cases[] = {
        {"the hero's physics model giving the cellar's physics scene in the table", {heroHead + 4}, cellarPhysics,
         "names [" + std::to_string(cellarPhysics) + "] in the object table"},
        {"the hero's physics model naming the cellar's physics scene", {dataAt(heroHead) + 12}, cellarPhysics,
         "names no physics model of its own"},
        {"the hero's physics model driving the crate", {dataAt(heroHead) + 16}, crateHandle,
         "names physics object [" + std::to_string(objectHandle(hero)) + "], whose source it is not"},
        {"the gate's physics trigger naming the harbour's trigger", {gateHead + 4, dataAt(gateHead)}, bollardHandle,
         "names [" + std::to_string(bollardHandle) + "] as its source, which is no saved trigger of its scene"},
        {"the gate's physics trigger giving the harbour's trigger in the table", {gateHead + 4}, bollardHandle,
         "names [" + std::to_string(bollardHandle) + "] in the object table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = whole.plain;
        for (const std::size_t at : c.at) bytes.replace(at, 4, u32Bytes(c.named));
        ASSERT_NO_FATAL_FAILURE(expectRefusedAtTheCheck(game, whole.withData(bytes), c.said));
        ASSERT_TRUE(game.s.runPosted("game:restore('whole')\nrestored = game:state()"));
        EXPECT_EQ(game.s.text("restored"), "true");
        ASSERT_NE(game.scene(), nullptr);
        EXPECT_STREQ(game.scene()->getName(), "harbour");
    }
    ASSERT_TRUE(game.s.runPosted("ended = game:gameOver()"));
    EXPECT_EQ(game.s.text("ended"), "true");
}

// The player has turned the hero's view in his eyes and saves twice in a
// row: the view stays where the player turned it, and the two saves hold
// the same game.
TEST(SaveGameRestore, ASaveLeavesTheRunningViewAsItWas) {
    testing_support::TestBackend simulation;
    Model::installPhysicsHooks();
    PhysicalHarbour played(physicalHarbourData());
    HarbourGame& game = played.game;
    ASSERT_TRUE(game.built);
    loadTheHarbour(game);
    ASSERT_TRUE(game.s.runPosted("main = world:setMainCharacter('hero')\nworld.camera = 1"));
    ASSERT_EQ(game.s.text("main"), "true");
    playFrames(game, 3);
    ViewSmoother& view = game.s.input.viewSmoother;
    view.mouseLook(0.5, 150.0f, 12.0f);
    view.followEyeHeight(view.heightTarget + 0.25f, 0.5);
    view.update(0.55);
    const ViewSmoother before = view;
    ASSERT_TRUE(game.s.runPosted("first = game:save('first')\nsecond = game:save('second')"));
    ASSERT_EQ(game.s.text("first"), "true");
    ASSERT_EQ(game.s.text("second"), "true");
    EXPECT_EQ(std::memcmp(view.orientation.matrix.m, before.orientation.matrix.m, sizeof(before.orientation.matrix.m)),
              0);
    EXPECT_EQ(view.heightCurrent, before.heightCurrent);
    EXPECT_EQ(view.heightStart, before.heightStart);
    EXPECT_EQ(view.heightTarget, before.heightTarget);
    EXPECT_EQ(view.heightStartTime, before.heightStartTime);
    const testing_support::SaveFileData first(readFile(game.s.userSave("first")));
    const testing_support::SaveFileData second(readFile(game.s.userSave("second")));
    ASSERT_TRUE(first.unpacked);
    ASSERT_TRUE(second.unpacked);
    EXPECT_TRUE(first.plain == second.plain);
}

namespace {

// Where the save game's block keeps its scene list (a u32 count, then the
// handles): behind the flags, the camera mask, the game time, the current
// scene's index and four texts.
std::size_t sceneListAt(const std::string& plain) {
    const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(plain[i])); };
    std::size_t at = 4;
    at += 2 + (byte(at) | byte(at + 1) << 8);
    at += 8 + 4;
    for (int text = 0; text < 4; ++text)
        at += 4 + (byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24);
    return at;
}

}  // namespace

// A mid-game save (the harbour current, the cellar left behind) whose scene
// list names a handle that is no saved scene, a scene twice, or leaves a
// saved scene out: refused at the check with the harbour running on, and
// the good save restores after it without the net; a list the check let
// through would leave the restored game unable to let its scenes go.
TEST(SaveGameRestore, TheSceneListNamesEverySavedSceneOnce) {
    HarbourGame game(harbourData());
    ASSERT_TRUE(game.built);
    Scene *harbour = nullptr, *cellar = nullptr;
    ASSERT_NO_FATAL_FAILURE(harbourThenCellar(game, harbour, cellar));
    ASSERT_TRUE(game.s.runPosted("game:load('harbour')\nsaved = game:save('whole')"));
    ASSERT_EQ(game.s.text("saved"), "true");
    ASSERT_EQ(game.scene(), harbour);
    ASSERT_FALSE(harbour->lights.empty());
    const testing_support::SaveFileData whole(readFile(game.s.userSave("whole")));
    ASSERT_TRUE(whole.unpacked);
    const std::uint32_t harbourHandle = objectHandle(harbour), cellarHandle = objectHandle(cellar),
                        lampHandle = harbour->lights.front().index();
    const std::size_t list = sceneListAt(whole.plain);
    ASSERT_EQ(whole.plain.substr(list, 12), u32Bytes(2) + u32Bytes(harbourHandle) + u32Bytes(cellarHandle));

    const struct {
        const char* what;
        std::string entries;  // the list's count and handles
        std::string said;
    } cases[] = {
        {"a light in the cellar's place", u32Bytes(2) + u32Bytes(harbourHandle) + u32Bytes(lampHandle),
         "the scene list names [" + std::to_string(lampHandle) + "], which is no saved scene"},
        {"a handle no object has", u32Bytes(2) + u32Bytes(harbourHandle) + u32Bytes(0x00FFFFFE),
         "the scene list names [16777214], which is no saved scene"},
        {"the harbour twice", u32Bytes(2) + u32Bytes(harbourHandle) + u32Bytes(harbourHandle),
         "the scene list names scene [" + std::to_string(harbourHandle) + "] twice"},
        {"the cellar left out", u32Bytes(1) + u32Bytes(harbourHandle),
         "saved scene [" + std::to_string(cellarHandle) + "] is not in the scene list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = whole.plain;
        bytes.replace(list, 12, c.entries);
        ASSERT_NO_FATAL_FAILURE(expectRefusedAtTheCheck(game, whole.withData(bytes), c.said));
        ASSERT_TRUE(game.s.runPosted("game:restore('whole')\nrestored = game:state()"));
        EXPECT_EQ(game.s.text("restored"), "true");
        EXPECT_FALSE(game.s.f.logged("Fail to release current scenes data"));
        ASSERT_NE(game.scene(), nullptr);
        EXPECT_STREQ(game.scene()->getName(), "harbour");
    }
    ASSERT_TRUE(game.s.runPosted("ended = game:gameOver()"));
    EXPECT_EQ(game.s.text("ended"), "true");
}

namespace {

// Where a saved model's record keeps its visible phase: the second state
// word, behind the record head and name, the instance name, the pose, the
// scale, two distances, the physics model's link, the reserved name and
// the visibility index.
std::size_t modelPhaseWord(const std::string& plain, std::size_t head) {
    std::size_t at = head + 17 + static_cast<unsigned char>(plain[head + 16]);
    const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(plain[i])); };
    const auto skipText = [&] { at += 2 + (byte(at) | byte(at + 1) << 8); };
    skipText();
    at += 48 + 12 + 4 + 4 + 4;
    skipText();
    return at + 4 + 4;
}

}  // namespace

// A save of the cellar with its crate shown, restored over a new game's
// harbour after a data update damaged what the cellar's push reads first
// (the crate's mesh, the cellar's waypoints), or with the crate saved shown
// outside its visible phase: every restore of the same slot on the same
// data gives the same answer, and none lets the running game go to fail
// after it.
TEST(SaveGameRestore, TheSameSlotAndDataGiveTheSameAnswerAtEveryRestore) {
    std::string saved;
    std::size_t phaseAt = std::string::npos;
    {
        HarbourGame first(harbourData());
        ASSERT_TRUE(first.built);
        ASSERT_TRUE(first.s.runPosted("game:load('harbour')"));
        ASSERT_TRUE(first.s.runPosted("game:load('cellar')"));
        ASSERT_NE(first.scene(), nullptr);
        GameObject* crate = first.scene()->createModel("crate", "crate_a", testing_support::poseAt(1, 0, 2), 0);
        ASSERT_NE(crate, nullptr);
        ASSERT_TRUE(first.s.runPosted("saved = game:save('cellar')"));
        ASSERT_EQ(first.s.text("saved"), "true");
        saved = readFile(first.s.userSave("cellar"));
        const testing_support::SaveFileData file(saved);
        ASSERT_TRUE(file.unpacked);
        const std::size_t head = recordHead(file.plain, crate);
        ASSERT_NE(head, std::string::npos);
        phaseAt = modelPhaseWord(file.plain, head);
        ASSERT_EQ(testing_support::u32At(file.plain, phaseAt - 4) & kModelShown, kModelShown);
        ASSERT_EQ(testing_support::u32At(file.plain, phaseAt) & kModelVisiblePhase, kModelVisiblePhase);
    }
    const testing_support::SaveFileData file(saved);
    std::string phaseless = file.plain;
    phaseless.replace(phaseAt, 4, u32Bytes(testing_support::u32At(file.plain, phaseAt) & ~kModelVisiblePhase));

    const auto cut = [](const char* mask, const char* name, std::size_t keep) {
        return [=](std::vector<FixtureFile>& files) { fileOf(files, mask, name).bytes.resize(keep); };
    };
    const auto half = [](const char* mask, const char* name) {
        return [=](std::vector<FixtureFile>& files) {
            std::string& bytes = fileOf(files, mask, name).bytes;
            bytes.resize(bytes.size() / 2);
        };
    };
    const auto gone = [](const char* mask, const char* name) {
        return [=](std::vector<FixtureFile>& files) { removeFile(files, mask, name); };
    };
    const auto same = [](std::vector<FixtureFile>&) {};
    const char kHidden[] = "Can't show model [crate_a]: resource [crate] is damaged";
    const char kNoWaypoints[] = "Can't load scene [cellar]: its waypoints can't be read";
    const struct {
        const char* what;
        std::function<void(std::vector<FixtureFile>&)> update;
        const std::string slot;
        bool restores;
        const char* logged;
        bool crateShown;
    } cases[] = {
        {"the crate's mesh cut in half", half(".my3", "crate"), saved, true, kHidden, false},
        {"the crate's mesh emptied", cut(".my3", "crate", 0), saved, true, kHidden, false},
        {"the crate's mesh gone", gone(".my3", "crate"), saved, true, kHidden, false},
        {"the cellar's waypoints cut in half", half(".wp", "cellar"), saved, false, kNoWaypoints, false},
        {"the cellar's waypoints emptied", cut(".wp", "cellar", 0), saved, false, kNoWaypoints, false},
        {"the cellar's waypoints gone", gone(".wp", "cellar"), saved, false, kNoWaypoints, false},
        {"the crate saved shown outside its visible phase", same, file.withData(phaseless), true, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FixtureFile> files = harbourData();
        c.update(files);
        HarbourGame game(files);
        ASSERT_TRUE(game.built);
        ASSERT_TRUE(writeFile(game.s.userSave("cellar"), c.slot));
        ASSERT_TRUE(game.s.runPosted("game:load('harbour')"));
        Scene* const harbour = game.scene();
        ASSERT_NE(harbour, nullptr);
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            ASSERT_TRUE(game.s.runPosted("game:restore('cellar')\nrestored = game:state()"));
            EXPECT_EQ(game.s.text("restored"), c.restores ? "true" : "false");
            if (c.logged) {
                EXPECT_TRUE(game.s.f.logged(c.logged));
            }
            EXPECT_FALSE(game.s.f.logged("Fail to re-allocate model textures"));
            EXPECT_FALSE(game.s.f.logged("Can't push invisible model"));
            EXPECT_FALSE(game.s.f.logged("the running game is kept"));
            if (!c.restores) {
                EXPECT_FALSE(game.s.f.logged("LOAD GAME [cellar]"));
                EXPECT_EQ(game.scene(), harbour);
                continue;
            }
            ASSERT_NE(game.scene(), nullptr);
            EXPECT_STREQ(game.scene()->getName(), "cellar");
            Model* crate = game.model("crate_a");
            ASSERT_NE(crate, nullptr);
            EXPECT_EQ(crate->isShown(), c.crateShown);
            playFrames(game, 2);
        }
    }
}

// A model hidden because its resource is damaged (its mesh file cut or
// emptied) is never pushed, yet its elements keep their places in the
// resource's header: the once-a-second collector and the release after a
// load drop the resource's allocation, not its header, while the model
// lives, so a move of the model (a script's teleport) reads what is still
// there.
TEST(SaveGameRestore, AHiddenModelKeepsItsResourceHeader) {
    std::string saved;
    {
        HarbourGame first(harbourData());
        ASSERT_TRUE(first.built);
        ASSERT_TRUE(first.s.runPosted("game:load('harbour')"));
        ASSERT_NE(first.scene()->createModel("crate", "crate_a", testing_support::poseAt(1, 0, 2), 0), nullptr);
        ASSERT_TRUE(first.s.runPosted("saved = game:save('crate')"));
        ASSERT_EQ(first.s.text("saved"), "true");
        saved = readFile(first.s.userSave("crate"));
    }
    const struct {
        const char* what;
        std::size_t keep;  // bytes of the mesh file kept, of 2
    } cases[] = {{"the crate's mesh cut in half", 1}, {"the crate's mesh emptied", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FixtureFile> files = harbourData();
        std::string& bytes = fileOf(files, ".my3", "crate").bytes;
        bytes.resize(bytes.size() * c.keep / 2);
        HarbourGame game(files);
        ASSERT_TRUE(game.built);
        ASSERT_TRUE(writeFile(game.s.userSave("crate"), saved));
        ASSERT_TRUE(game.s.runPosted("game:restore('crate')\nrestored = game:state()"));
        ASSERT_EQ(game.s.text("restored"), "true");
        EXPECT_TRUE(game.s.f.logged("Can't show model [crate_a]: resource [crate] is damaged"));
        Model* crate = game.model("crate_a");
        ASSERT_NE(crate, nullptr);
        ASSERT_FALSE(crate->isShown());
        ASSERT_EQ(crate->stateWords[0] & kModelInContext, 0u);
        ResourceManagerBase* models = game.s.render.dataManager(RenderDataManager::Model);
        ASSERT_NE(models, nullptr);
        ASSERT_NE(gameCore.clocks, nullptr);
        for (int pass = 0; pass < 3; ++pass) {
            // Two seconds of real time a pass: the collector looks at every
            // record of the few the harbour has.
            gameCore.clocks->realTime.stepLength = 2.0;
            game.s.render.updateResources();
            game.s.render.resetResources();
            EXPECT_NE(crate->meshModel(), nullptr);
            Matrix34 moved = crate->worldMatrix;
            moved.m[9] += 1.0f;
            crate->setWorldMatrix(moved);
        }
        playFrames(game, 2);
    }
}


namespace {

// The harbour on floors with the hero's sway hanging the smoke on his root
// as his pipe: a particle that every frame takes its place from his pose
// and his animation.
std::vector<FixtureFile> pipedHarbourData() {
    std::vector<FixtureFile> files = floorsHarbourData();
    std::erase_if(files, [](const FixtureFile& file) { return file.name == "walker.sway"; });
    for (FixtureFile& file : animation_tests::animationFiles(
             "anim walker.sway 3 loop\ntrack root 0 2\nchannel tx 0 0 1 2\nattach pipe smoke root at 0.1 0.2 0\n"))
        files.push_back(file);
    return files;
}

// The piped harbour started as the game starts it, the hero the main
// character and swaying with his pipe, and saved as "whole".
struct PipedHarbour {
    PipedHarbour() : harbour(pipedHarbourData()) {}
    void begin() {
        Model::installPhysicsHooks();
        ASSERT_TRUE(harbour.game.built);
        harbour.start();
        ASSERT_TRUE(harbour.game.s.runPosted("main = world:setMainCharacter('hero')\n"
                                             "swaying = world:object('hero'):sequence('[walker.sway x1000]')"));
        ASSERT_EQ(harbour.game.s.text("swaying"), "true");
        harbour.play(30);
        ASSERT_NE(harbour.game.scene()->lookupParticle("hero.pipe"), nullptr);
        ASSERT_TRUE(harbour.game.s.runPosted("saved = game:save('whole')"));
        ASSERT_EQ(harbour.game.s.text("saved"), "true");
    }
    SimulatedHarbour harbour;
};

// Where the own data of an object's record begins (behind its head and the
// name the head holds), or npos.
std::size_t recordData(const std::string& plain, const GameObject* object) {
    const std::size_t head = object ? recordHead(plain, object) : std::string::npos;
    if (head == std::string::npos) return head;
    return head + 17 + std::min<std::size_t>(std::strlen(object->recordName()), GameObject::kNameSize - 1);
}

// The game data (PLAIN) restored over the harbour as the slot "whole" left
// it: the restore either is refused, the running game's save then the same
// bytes as before it, or the game plays on, and its quick save and a save
// by name both load back. "refused" or "played".
std::string restoreRefusedUnchangedOrSaveable(SimulatedHarbour& harbour, const testing_support::SaveFileData& whole,
                                              const std::string& plain) {
    HarbourGame& game = harbour.game;
    EXPECT_TRUE(game.s.runPosted("game:restore('whole')\nrestored = game:state()\nworld.camera = 0"));
    EXPECT_EQ(game.s.text("restored"), "true");
    harbour.play(10);
    EXPECT_TRUE(game.s.runPosted("saved = game:save('running')"));
    EXPECT_EQ(game.s.text("saved"), "true");
    const std::string before = testing_support::SaveFileData(readFile(game.s.userSave("running"))).plain;
    EXPECT_TRUE(writeFile(game.s.userSave("damaged"), whole.withData(plain)));
    EXPECT_TRUE(game.s.runPosted("game:restore('damaged')\nrestored = game:state()"));
    if (game.s.text("restored") != "true") {
        EXPECT_TRUE(game.s.runPosted("saved = game:save('running')"));
        EXPECT_EQ(game.s.text("saved"), "true");
        const std::string after = testing_support::SaveFileData(readFile(game.s.userSave("running"))).plain;
        const auto differs = std::mismatch(before.begin(), before.end(), after.begin(), after.end());
        EXPECT_TRUE(after == before) << "the running game changed: its save differs from byte "
                                     << (differs.first - before.begin()) << " of " << before.size();
        return "refused";
    }
    EXPECT_TRUE(game.s.runPosted("world.camera = 0"));
    harbour.play(20);
    EXPECT_TRUE(game.s.runPosted("quick = game:save('quicksave')\nnamed = game:save('named')\n"
                                 "game:restore('quicksave')\nquickBack = game:state()\n"
                                 "game:restore('named')\nnamedBack = game:state()\nworld.camera = 0"));
    EXPECT_EQ(game.s.text("quick"), "true");
    EXPECT_EQ(game.s.text("named"), "true");
    EXPECT_EQ(game.s.text("quickBack"), "true");
    EXPECT_EQ(game.s.text("namedBack"), "true");
    return "played";
}

template <typename T>
void put(std::string& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof(value));
}

template <typename T>
T at(const std::string& bytes, std::size_t offset) {
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

}  // namespace

// Saved values that read well but give a game no save can take: an axis of
// the swaying hero 0 0 0 (his pipe's place then no number), his
// animation's last frame beyond its data (sampled, his bones leave every
// range), a lamp's scale or place no number. Each is refused with the
// running game as it was (its save the same bytes), or the game plays on
// and saves by the quick save and by name, and both load back.
TEST(SaveGameRestore, AValueThatGivesAGameNoSaveTakesIsRefusedOrPlaysAndSaves) {
    PipedHarbour piped;
    ASSERT_NO_FATAL_FAILURE(piped.begin());
    HarbourGame& game = piped.harbour.game;
    const testing_support::SaveFileData whole(readFile(game.s.userSave("whole")));
    ASSERT_TRUE(whole.unpacked);
    const std::string& plain = whole.plain;

    Model* hero = piped.harbour.hero();
    const std::size_t heroData = recordData(plain, hero);
    ASSERT_NE(heroData, std::string::npos);
    // His pose behind his instance name (a u16 length and its bytes).
    const std::size_t heroPose = heroData + 2 + std::strlen(hero->getName());
    ASSERT_EQ(at<float>(plain, heroPose + 16), 1.0f);
    // The sway's play state behind its name: two positions, direction and
    // speed, then the last frame.
    const std::string sway = std::string("\x0b\x00", 2) + "walker.sway";
    const std::size_t swayName = plain.find(sway, heroData);
    ASSERT_NE(swayName, std::string::npos);
    const std::size_t lastFrame = swayName + sway.size() + 24;
    ASSERT_EQ(at<std::int32_t>(plain, lastFrame), 2);
    // The lamp's scale behind its flags and its own name.
    const Light* lamp = nullptr;
    for (std::uint32_t slot = 0; slot < gameCore.objects->count() && !lamp; ++slot)
        if (gameCore.objects->isLive(slot))
            if (auto* light = dynamic_cast<const Light*>(gameCore.objects->getObject(GameObjectLink{slot + 1})))
                if (std::strstr(light->lightName, "lamp")) lamp = light;
    ASSERT_NE(lamp, nullptr);
    const std::size_t lampData = recordData(plain, lamp);
    ASSERT_NE(lampData, std::string::npos);
    const std::size_t lampScale = lampData + 4 + 2 + std::strlen(lamp->lightName);
    ASSERT_EQ(at<float>(plain, lampScale + 8), 1.0f);
    const std::size_t lampPlace = lampScale + 12 + 36;

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        std::function<void(std::string&)> damage;
        const char* outcome;
        const char* said;  // a line of the log, or null
    } cases[] = {
        {"his y axis 1 -> -0", [&](std::string& b) { put(b, heroPose + 16, -0.0f); }, "refused",
         "Can't load model [hero]: its pose has axes without an inverse"},
        {"his first diagonal entry 0", [&](std::string& b) { put(b, heroPose, 0.0f); }, "refused", nullptr},
        {"his second diagonal entry 0", [&](std::string& b) { put(b, heroPose + 16, 0.0f); }, "refused", nullptr},
        {"his third diagonal entry 0", [&](std::string& b) { put(b, heroPose + 32, 0.0f); }, "refused", nullptr},
        {"the sway's last frame 2 -> 2.1e9", [&](std::string& b) { put(b, lastFrame, std::int32_t{2143289344}); },
         "played", "Animation [walker.sway]->[hero] (walker): invalid saved play state"},
        {"the lamp's scale (1, 1, NaN)", [&](std::string& b) { put(b, lampScale + 8, nan); }, "refused",
         "its pose, scale or light factors are not finite numbers within a billion"},
        {"the lamp's place infinite", [&](std::string& b) { put(b, lampPlace + 4, infinity); }, "refused", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = plain;
        c.damage(bytes);
        EXPECT_EQ(restoreRefusedUnchangedOrSaveable(piped.harbour, whole, bytes), c.outcome);
        if (c.said) {
            EXPECT_TRUE(game.s.f.logged(c.said)) << c.said;
        }
    }
    EXPECT_FALSE(game.s.f.logged("would not load back"));
}

// One record of each kind the harbour saves (the scene, its models, the
// hero's pipe and the quay's smoke, the lights, sounds, triggers, the
// physics), damaged word by word with values that read as no number, as
// a whole number past two billion, as -0 or as 0: every restore either is
// refused with the running game as it was, or gives a game that plays and
// saves, its saves loading back. The lamp's second axis damaged at byte 49
// of its record loads and gives a game the save's check refuses: the running
// game comes back by a load of its kept copy, and saves the bytes it saved
// before (the change marks a load sets are saved as a load leaves them).
TEST(SaveGameRestore, EveryDamagedRecordIsRefusedUnchangedOrPlaysAndSaves) {
    PipedHarbour piped;
    ASSERT_NO_FATAL_FAILURE(piped.begin());
    HarbourGame& game = piped.harbour.game;
    const testing_support::SaveFileData whole(readFile(game.s.userSave("whole")));
    ASSERT_TRUE(whole.unpacked);
    const std::string& plain = whole.plain;
    // Every record's head, in the order of the data; a record ends where
    // the next begins.
    std::vector<std::pair<std::size_t, const GameObject*>> heads;
    for (std::uint32_t slot = 0; slot < gameCore.objects->count(); ++slot) {
        const GameObject* object =
            gameCore.objects->isLive(slot) ? gameCore.objects->getObject(GameObjectLink{slot + 1}) : nullptr;
        const std::size_t head = object ? recordHead(plain, object) : std::string::npos;
        if (head != std::string::npos) heads.emplace_back(head, object);
    }
    std::sort(heads.begin(), heads.end());
    struct Record {
        std::uint32_t type;
        std::string name;
        std::size_t begin, end;
    };
    std::vector<Record> records;
    for (std::size_t i = 0; i < heads.size(); ++i) {
        const GameObject* object = heads[i].second;
        const std::uint32_t type = object->getType();
        // The first record of each kind, and the hero's and his pipe's.
        const std::string name = object->getName();
        const bool wanted = name == "hero" || name == "hero.pipe" ||
                            std::none_of(records.begin(), records.end(), [&](const Record& r) { return r.type == type; });
        if (!wanted) continue;
        const std::size_t end = i + 1 < heads.size() ? heads[i + 1].first : plain.size();
        records.push_back({type, name, recordData(plain, object), end});
    }
    ASSERT_GE(records.size(), 6u);
    // No number as a float and 2,143,289,344 as a whole number; -0 and
    // -2,147,483,648; 0. Each record is damaged at its first word, its
    // middle and its last, one value at each place, the values turning from
    // record to record: every kind meets every value at some place.
    const std::uint32_t values[] = {0x7FC00000u, 0x80000000u, 0u};
    constexpr std::size_t kPlaces = 3;
    struct Damage {
        std::string what;
        std::size_t place;
        std::uint32_t value;
    };
    std::vector<Damage> damages;
    for (std::size_t r = 0; r < records.size(); ++r) {
        const Record& record = records[r];
        const std::size_t length = record.end - record.begin;
        for (std::size_t k = 0; k < kPlaces; ++k) {
            const std::size_t place = record.begin + (length >= 4 ? (length - 4) * k / (kPlaces - 1) : 0);
            if (place + 4 > record.end) continue;
            damages.push_back({std::string(gameObjectTypeName(record.type)) + " [" + record.name + "] at byte " +
                                   std::to_string(place - record.begin) + " of " + std::to_string(length),
                               place, values[(r + k) % std::size(values)]});
        }
    }
    // The lamp's pose, with every value, at byte 49 of its record: the word
    // across its second axis's y and z, that y then a tiny or subnormal
    // number.
    const Light* lamp = nullptr;
    for (std::uint32_t slot = 0; slot < gameCore.objects->count() && !lamp; ++slot)
        if (gameCore.objects->isLive(slot))
            if (auto* light = dynamic_cast<const Light*>(gameCore.objects->getObject(GameObjectLink{slot + 1})))
                if (std::strstr(light->lightName, "lamp")) lamp = light;
    ASSERT_NE(lamp, nullptr);
    const std::size_t lampData = recordData(plain, lamp);
    ASSERT_NE(lampData, std::string::npos);
    const std::size_t lampSecondAxis = lampData + 4 + 2 + std::strlen(lamp->lightName) + 12 + 16 + 3;
    for (const std::uint32_t value : values)
        damages.push_back({std::string("the lamp's second axis at byte ") + std::to_string(lampSecondAxis - lampData),
                           lampSecondAxis, value});
    std::size_t refused = 0, played = 0;
    for (const Damage& damage : damages) {
        if (at<std::uint32_t>(plain, damage.place) == damage.value) continue;
        SCOPED_TRACE(damage.what + ", word " + std::to_string(damage.value));
        std::string bytes = plain;
        put(bytes, damage.place, damage.value);
        const std::string outcome = restoreRefusedUnchangedOrSaveable(piped.harbour, whole, bytes);
        (outcome == "refused" ? refused : played) += 1;
        if (HasFatalFailure()) return;
    }
    std::printf("%zu damaged restores refused, %zu played\n", refused, played);
    EXPECT_FALSE(game.s.f.logged("would not load back"));
}

// A setter refuses what a load refuses: a model or a particle teleported
// beyond a billion answers false with a line and stays; the game saves and
// loads back. Within the limit the teleport is taken.
TEST(SaveGameRestore, ATeleportBeyondWhatALoadTakesIsRefusedWhereItIsAsked) {
    Model::installPhysicsHooks();
    SimulatedHarbour harbour(floorsHarbourData());
    HarbourGame& game = harbour.game;
    ASSERT_TRUE(game.built);
    registerParticleClass(game.s.f.lua.state, game.s.f.lua.engine);
    harbour.start();
    ASSERT_TRUE(game.s.runPosted("pier = world:object('harbour_pier')\nfar = pier:teleport('pier_low', 2e9)\n"
                                 "smoke = world:particle('quay_smoke')\nsmokeFar = smoke:teleport('pier_low', 2e9)\n"
                                 "saved = game:save('after')\ngame:restore('after')\nrestored = game:state()"));
    EXPECT_EQ(game.s.text("far"), "false");
    EXPECT_EQ(game.s.text("smokeFar"), "false");
    EXPECT_TRUE(game.s.f.logged("Can't teleport object [harbour_pier] to [pier_low] with offset 2000000000.000000: "
                                "its place would have an entry beyond a billion or no number"));
    EXPECT_TRUE(game.s.f.logged("Can't teleport particle [quay_smoke] to [pier_low] with offset"));
    EXPECT_EQ(game.s.text("saved"), "true");
    EXPECT_EQ(game.s.text("restored"), "true");
    expectAt(game.model("harbour_pier"), 30.0f, -1.0f, 0.0f);
    ASSERT_TRUE(game.s.runPosted("near = world:object('harbour_pier'):teleport('pier_low', 5)\n"
                                 "saved = game:save('after')"));
    EXPECT_EQ(game.s.text("near"), "true");
    EXPECT_EQ(game.s.text("saved"), "true");
    expectAt(game.model("harbour_pier"), 35.0f, -1.0f, 0.0f);
}
