// The harbour a restore test runs: its data (the stored scenes "harbour"
// and "cellar", a crate, a swaying walker, the keeper's dialog, a smoke
// effect, a sprite and a bell), the game started on it with the managers
// its objects take their resources from, the tour-like harbour and the one
// on floors under the game's simulation, and the helpers that play frames,
// find a record in a save's game data and restore a damaged copy.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "animation/AnimationCore.h"
#include "animation/AnimationTestSupport.h"
#include "app/SaveFileFixture.h"
#include "app/StoredScenes.h"
#include "control/PhysicsCore.h"
#include "control/PhysicsTestBackend.h"
#include "control/PhysicsTestPackage.h"
#include "control/lua/ControllerScript.h"
#include "dialog/DialogWriter.h"
#include "game/DialogDataManager.h"
#include "game/SceneActionDataManager.h"
#include "game/WaypointDataManager.h"
#include "game/lua/GameScripts.h"
#include "foundation/Log.h"
#include "model/Model.h"
#include "model/ModelDataManager.h"
#include "model/ModelResourceSupport.h"
#include "model/ModelWriter.h"
#include "model/Y3Model.h"
#include "model/lua/ObjectScript.h"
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

namespace harbour_restore {

using testing_support::FixtureFile;
using testing_support::readFile;
using testing_support::writeFile;

inline std::string ddsBytes() {
    const std::vector<std::uint8_t> bytes = texture_tools::writeDds(texture_tools::countingDds(D3DFMT_A8R8G8B8, 4, 4, 1));
    return std::string(bytes.begin(), bytes.end());
}

// A crate of one quad whose material shows the texture "crate".
inline constexpr char kCrate[] = "model crate\nelement body\nlod\nmeshstream 4\n"
                      "vertex p -0.5 0.5 0 n 0 0 -1 t 0 0\nvertex p 0.5 0.5 0 n 0 0 -1 t 1 0\n"
                      "vertex p -0.5 -0.5 0 n 0 0 -1 t 0 1\nvertex p 0.5 -0.5 0 n 0 0 -1 t 1 1\n"
                      "index 0 1 2 2 1 3\nsubset 0 0 6 4 kind 6 diffuse crate\nbox 0.5 0.5 0.5\n"
                      "lod\nbox 0.5 0.5 0.5\nlod\nbox 0.5 0.5 0.5\n";

inline constexpr char kWalker[] = "model walker\nelement body\nlod\nbone root 0 rest 0 0 0 1 0 0 0\n"
                       "box 0.5 0.5 0.5\nlod\nbox 0.5 0.5 0.5\nlod\nbox 0.5 0.5 0.5\n";

inline std::vector<FixtureFile> swayFiles() {
    return animation_tests::animationFiles("anim walker.sway 3 loop\ntrack root 0 2\nchannel tx 0 0 1 2\n");
}

// The sprite resource "panel" of one element, as the model writer writes a
// sprite model.
inline std::string panelBytes() {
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
inline std::vector<FixtureFile> harbourData() {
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
inline void removeFile(std::vector<FixtureFile>& files, const std::string& mask, const std::string& name) {
    std::erase_if(files, [&](const FixtureFile& file) { return file.mask == mask && file.name == name; });
}

inline FixtureFile& fileOf(std::vector<FixtureFile>& files, const std::string& mask, const std::string& name) {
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
inline void expectTheHarbourRunsOn(HarbourGame& game, Scene* harbour, bool saveRestores) {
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

// The harbour of the tour-like runs: a good sky table, screen actions, the
// quay's smoke shown by a particle waypoint and a crate placed on the quay,
// with the files the harbour data gives beside them (the crate, its
// texture, the smoke effect, the cellar).
inline std::vector<FixtureFile> tourData(const std::string& more = "") {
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
inline void playFrames(HarbourGame& game, int count) {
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

// The harbour loaded, and its bell rung, as a player has it.
inline void loadTheHarbour(HarbourGame& game) {
    ASSERT_TRUE(game.s.runPosted("game:load('harbour')\nloaded = game:state()\n"
                                 "bell = soundManager:create(SoundManager.Effect, 'bell', 'bell')\n"
                                 "if bell ~= nil then bell:play() end"));
    ASSERT_EQ(game.s.text("loaded"), "true");
    ASSERT_NE(game.scene(), nullptr);
}

// The log's records that hold text.
inline std::size_t loggedTimes(HarbourGame& game, const std::string& text) {
    std::size_t times = 0;
    for (const LogRecord& record : game.s.f.lua.log().records())
        if (record.text.find(text) != std::string::npos) ++times;
    return times;
}

// A damaged copy of a save (FILE) written to the slot "damaged" and
// restored: refused at the check with SAID in the log, before the running
// game was let go (no load begun, the same scene current).
inline void expectRefusedAtTheCheck(HarbourGame& game, const std::string& file, const std::string& said) {
    ASSERT_TRUE(writeFile(game.s.userSave("damaged"), file));
    const std::size_t loads = loggedTimes(game, "LOAD GAME [damaged]");
    Scene* const running = game.scene();
    ASSERT_TRUE(game.s.runPosted("game:restore('damaged')\nrestored = game:state()"));
    EXPECT_EQ(game.s.text("restored"), "false");
    EXPECT_TRUE(game.s.f.logged(said)) << said;
    EXPECT_EQ(loggedTimes(game, "LOAD GAME [damaged]"), loads);
    EXPECT_EQ(game.scene(), running);
}

// The game data of a save of the running game (the slot "running"), as a
// restore reads it; empty, a failure added, where the save was refused.
inline std::string runningGameData(HarbourGame& game) {
    if (!game.s.runPosted("saved = game:save('running')") || game.s.text("saved") != "true") {
        ADD_FAILURE() << "the running game could not be saved";
        return "";
    }
    return testing_support::SaveFileData(readFile(game.s.userSave("running"))).plain;
}

// The running game is the one whose game data were before: a save of it
// holds the same bytes, or the failure says where they first differ.
inline void expectTheSameRunningGame(HarbourGame& game, const std::string& before) {
    const std::string after = runningGameData(game);
    const auto differs = std::mismatch(before.begin(), before.end(), after.begin(), after.end());
    EXPECT_TRUE(after == before) << "the running game changed: its save differs from byte "
                                 << (differs.first - before.begin()) << " of " << before.size();
}

inline std::string u32Bytes(std::uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i) & 0xFF);
    return bytes;
}

// Where the object table's record of the object begins (its type, scene,
// handle, subtype, name), or npos.
inline std::size_t recordHead(const std::string& plain, const GameObject* object) {
    const std::string type = u32Bytes(object->getType()), handle = u32Bytes(objectHandle(object));
    const std::string name = std::string(object->recordName()).substr(0, GameObject::kNameSize - 1);
    for (std::size_t at = plain.find(handle, 8); at != std::string::npos; at = plain.find(handle, at + 1))
        if (plain.compare(at - 8, 4, type) == 0 && at + 9 + name.size() <= plain.size() &&
            static_cast<unsigned char>(plain[at + 8]) == name.size() && plain.compare(at + 9, name.size(), name) == 0)
            return at - 8;
    return std::string::npos;
}

// The live object of the type and record name in the game's table.
inline GameObject* tableObject(std::uint32_t type, const char* name) {
    for (std::uint32_t slot = 0; gameCore.objects && slot < gameCore.objects->count(); ++slot) {
        if (!gameCore.objects->isLive(slot)) continue;
        GameObject* object = gameCore.objects->getObject(GameObjectLink{slot + 1});
        if (object && object->getType() == type && std::string(object->recordName()) == name) return object;
    }
    return nullptr;
}

// Frames of the running scene, and a save of it that restores into it.
inline void expectItPlaysAndSaves(HarbourGame& game, const char* name) {
    playFrames(game, 3);
    ASSERT_TRUE(game.s.runPosted("saved = game:save('after')\ngame:restore('after')\nrestored = game:state()\n"
                                 "name = game.scene"));
    EXPECT_EQ(game.s.text("saved"), "true");
    EXPECT_EQ(game.s.text("restored"), "true");
    EXPECT_EQ(game.s.text("name"), name);
    ASSERT_NE(game.scene(), nullptr);
    EXPECT_STREQ(game.scene()->getName(), name);
}

// The harbour on floors: the stones under the hero, the pier a metre lower
// east of them, and a deep floor 30 m under the stones (made of the
// stones' physics). The hero's capsule stands on his model's origin.
inline constexpr char kFloorsPhysics[] =
    "model walker\nactor capsule body flags controller height 1.25 radius 0.25 at 0 0.875 0\n"
    "model crate\nactor box slab flags static group 0 size 1 0.5 1\n"
    "model stones\nactor box floor flags static group 0 size 10 0.5 10 at 0 -0.5 0\n"
    "model pier\nactor box floor flags static group 0 size 5 0.5 5 at 0 -0.5 0\n";

inline std::vector<FixtureFile> floorsHarbourData() {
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

inline void expectAt(Model* model, float x, float y, float z) {
    ASSERT_NE(model, nullptr);
    EXPECT_NEAR(model->worldMatrix.m[9], x, 0.05f);
    EXPECT_NEAR(model->worldMatrix.m[10], y, 0.05f);
    EXPECT_NEAR(model->worldMatrix.m[11], z, 0.05f);
}

// The harbour loaded, then the cellar, where a trigger "gate" is made when
// asked for: the scenes of a mid-game whose cellar is left behind.
inline void harbourThenCellar(HarbourGame& game, Scene*& harbour, Scene*& cellar, TriggerStatic** gate = nullptr) {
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

}  // namespace harbour_restore
