// Restores over a running harbour after a data update: each save either
// comes back and plays on, or is refused with its reason while the same
// harbour runs on; and a saved game that fails to come up after the running
// one was let go gives the running one back.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "animation/AnimationCore.h"
#include "animation/AnimationTestSupport.h"
#include "app/SaveFileFixture.h"
#include "app/StoredScenes.h"
#include "dialog/DialogWriter.h"
#include "game/DialogDataManager.h"
#include "game/SceneActionDataManager.h"
#include "game/WaypointDataManager.h"
#include "game/lua/GameScripts.h"
#include "foundation/DataStream.h"
#include "model/Model.h"
#include "model/ModelResourceSupport.h"
#include "model/ModelWriter.h"
#include "model/Y3Model.h"
#include "particle/ParticleWriter.h"
#include "scene/CameraFixture.h"
#include "scene/Scene.h"
#include "script/lua/BlenderScript.h"
#include "sound/SoundFixture.h"
#include "sound/lua/SoundScript.h"
#include "support/PackageFixture.h"
#include "textures/DdsWriter.h"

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
    files.push_back(sound_fixture::oggFile("bell", "effect", sound_fixture::oggBytes("length 3.0\ntone 660 3.0\n")));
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
        : usePackages_(gameCore.packages, &packages_), savedModels_(modelDataManager()) {
        setModelDataManager(&models_);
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
         [](std::vector<FixtureFile>& files) { removeFile(files, ".dds", "crate-t1"); }, false,
         "Can't create model [crate] for loading: texture [crate-t1] of texture set 1 of element [body] is not in "
         "the packages",
         true},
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
         false, "Can't load scene [harbour]: its screen actions can't be read", false},
        {"effect gone",
         [](HarbourGame& game) {
             ASSERT_NE(game.scene()->createParticle("smoke_a", "smoke", testing_support::poseAt(0, 1, 0)), nullptr);
         },
         [](std::vector<FixtureFile>& files) { removeFile(files, ".effect", "smoke"); }, false,
         "Can't create particle [smoke] for loading: its effect is not in the packages", true},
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

// A saved game whose current scene's data a data update damaged: nothing
// asks the scene's data before the running game is let go, and the saved
// scene does not come up. The running harbour is loaded back, under the
// same handles, and plays on.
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
    std::vector<FixtureFile> files = harbourData();
    std::string& cellar = fileOf(files, ".ms4", "cellar").bytes;
    cellar.resize(cellar.size() / 2);
    HarbourGame game(files);
    ASSERT_TRUE(game.built);
    ASSERT_TRUE(game.s.runPosted("game:load('harbour')"));
    ASSERT_NE(game.scene(), nullptr);
    const std::uint32_t handle = objectHandle(game.scene());
    ASSERT_NE(game.scene()->createModel("crate", "crate_a", testing_support::poseAt(1, 0, 2), 0), nullptr);
    const std::uint32_t crateHandle = objectHandle(game.model("crate_a"));
    ASSERT_TRUE(writeFile(game.s.userSave("cellar"), saved));

    ASSERT_TRUE(game.s.runPosted("game:restore('cellar')\nrestored = game:state()"));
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
    for (int frame = 0; frame < 5; ++frame) {
        EXPECT_TRUE(harbour->updatePhase0(CurrentTime(1.0 / 60.0), 0));
        EXPECT_TRUE(harbour->updatePhase1(CurrentTime(1.0 / 60.0), 0));
    }
    expectTheHarbourRunsOn(game, harbour, true);
}
