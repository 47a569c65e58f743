// Restores of the hero and what he stands on: physics descriptions that
// can't be read, damaged poses, teleports and floors rebuilt after a save,
// and the saved triggers and physics records of a mid-game with the cellar
// left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/HarbourRestoreFixture.h"
#include "control/PathGridDataManager.h"
#include "control/PhysicsModel.h"
#include "control/PhysicsScene.h"
#include "effects/Particle.h"
#include "grid/GridWriter.h"
#include "scene/Trigger.h"

using namespace harbour_restore;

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

