// Scene loading through the save game: the road from a script's "load" to
// the current scene, progress events, failures and their rollback, game over.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "app/SceneLoadFixture.h"
#include "app/StoredScenes.h"
#include "render/RenderCore.h"
#include "render/RenderManagerSupport.h"
#include "render/shaders/ShaderCore.h"
#include "render/states/DXStateCache.h"
#include "scene/Scene.h"
#include "scene/SceneDataManager.h"
#include "scene/Y3Pose.h"
#include "support/PackageFixture.h"
#include "scene/SceneDescription.h"
#include "game/SceneActionDataManager.h"
#include "game/WaypointDataManager.h"

using testing_support::SceneLoadFixture;

namespace {

// Handlers are named in the game's fields as strings, and the results land in the globals direct,
// loaded and over, which the test reads back with value(). game_start tries the load twice:
// straight away, which is refused, and through sendEvent, which runs load_intro only when the
// posted events are processed.
const char kGameScript[] = R"(
function note(text) log(text) end
function on_start() note("handler start") end
function on_progress() note("handler progress " .. game.progress) end
function on_finish() note("handler finish") end
function load_intro() loaded = game:load("intro") end
function end_game() over = game:gameOver() end
function game_start()
    game.onStartProgress = "on_start"
    game.onProgress = "on_progress"
    game.onFinishProgress = "on_finish"
    direct = game:load("intro")
    sendEvent("load_intro")
end
)";

// Follows one save game through a refused load, a posted load, a repeated load and a game over.
// The order of steps is checked by comparing positions in the log.
TEST(SceneLoading, FixtureGameLoadsItsFirstSceneFromAPostedEvent) {
    SceneLoadFixture f;
    // Without this the report that brings progress to 1 could fall inside a redraw period and
    // raise no event, and the "handler progress 1" line would be missing.
    f.redrawAlways();
    // The handlers leave their trace through the script's log function, so script messages have to
    // be switched on before the script runs.
    gameCore.debugFlags |= DebugEnableScriptLogMsg;
    ASSERT_TRUE(f.lua.load(kGameScript));
    ASSERT_TRUE(f.run("game_start"));

    // Straight from "game_start" the load is refused and nothing starts.
    EXPECT_EQ(f.value("direct"), "false");
    EXPECT_TRUE(f.logged("Load NOT enabled from this script execution point (called from SCENE object event handler), "
                         "use delayed call instead)"));
    // recordOf gives -1 when no record matches, so the refusal came before the load announced
    // itself.
    EXPECT_EQ(f.recordOf("Start to load scene"), -1);

    // Runs the posted load_intro; from inside a posted event the same call is allowed.
    f.runEvents();
    EXPECT_EQ(f.value("loaded"), "true");
    // Each search gives the first matching record. As start must be at least 0 and the later
    // positions must exceed an earlier one, a missing line (-1) fails the chain as surely as one
    // out of order.
    const int start = f.recordOf("Start to load scene [intro]");
    const int debugScene = f.recordOf("Can't find resource for scene [intro]. Create debug scene");
    const int startHandler = f.recordOf("handler start");
    // The search is for a substring, so it holds whether Lua prints the number as 1 or as 1.0.
    const int progressHandler = f.recordOf("handler progress 1");
    const int finishHandler = f.recordOf("handler finish");
    const int success = f.recordOf("Success load scene [intro]");
    EXPECT_GE(start, 0);
    EXPECT_GT(debugScene, start);
    EXPECT_GT(startHandler, start);
    EXPECT_GT(progressHandler, startHandler);
    EXPECT_GT(finishHandler, progressHandler);
    EXPECT_GT(success, finishHandler);
    ASSERT_NE(f.game->currentScene(), nullptr);
    EXPECT_STREQ(f.game->currentScene()->getName(), "intro");
    EXPECT_EQ(gameCore.sound->currentScene(), f.game->currentScene());
    // Starting progress blocks script events and finishing it lets them through again; a count
    // left above 0 would mean an unbalanced start. Progress rests at -1 while no load is open.
    EXPECT_EQ(f.lua.engine.eventsBlocked, 0);
    EXPECT_EQ(f.game->loading, 0);
    EXPECT_EQ(f.game->progress, -1.0f);

    // The same scene again: refused, the scene stays current.
    f.lua.log().clear();
    // The log was emptied first because recordOf finds the earliest match: the lines of the first
    // load would otherwise hide whether on_start ran again.
    ASSERT_TRUE(f.lua.load("sendEvent('load_intro')"));
    f.runEvents();
    EXPECT_EQ(f.value("loaded"), "false");
    EXPECT_TRUE(f.logged("Can't load scene [intro]: Already loaded"));
    EXPECT_EQ(f.recordOf("handler start"), -1);
    EXPECT_EQ(f.game->scenes.size(), 1u);
    EXPECT_TRUE(f.game->currentScene()->onStack());

    // Game over is posted for the same reason as the load: called from outside a posted event it
    // is refused.
    ASSERT_TRUE(f.lua.load("sendEvent('end_game')"));
    f.runEvents();
    EXPECT_EQ(f.value("over"), "true");
    const int finalize = f.recordOf("----------------- Finalize current game ----------------------");
    EXPECT_GE(finalize, 0);
    EXPECT_GT(f.recordOf("------------ Current game successfully finalized -------------"), finalize);
    EXPECT_FALSE(f.logged("Game over NOT  enabled"));
    EXPECT_EQ(f.game->currentScene(), nullptr);
    EXPECT_TRUE(f.game->scenes.empty());
    // The stored scene name is emptied along with the list, so no name of a scene that is gone
    // remains.
    EXPECT_EQ(f.game->scene, "");
}

// Loaded scenes stay in the list after they are left. Going back must find the same object, put it
// on the stack again and take the other one off.
TEST(SceneLoading, ALoadedSceneIsReenteredNotMadeAgain) {
    SceneLoadFixture f;
    // Calling loadScene directly from C++ needs the permission that a posted event gives a script.
    // Set once, it serves all the loads of this test.
    f.game->flags |= kSaveGameLoadAllowed;
    f.game->loadScene("intro");
    Scene* intro = f.game->currentScene();
    // Leaving a scene empties the render core's still-frame slots.
    ASSERT_NE(gameCore.render, nullptr);
    // Any value other than 0 will do; it makes the emptying by the next load visible.
    gameCore.render->stillFrameSlots.first = 3;
    f.game->loadScene("harbour");
    EXPECT_EQ(gameCore.render->stillFrameSlots.first, 0u);
    Scene* harbour = f.game->currentScene();
    // The checks on identity below mean something only if both scenes exist and are different
    // objects.
    ASSERT_TRUE(intro && harbour && intro != harbour);
    EXPECT_FALSE(intro->onStack());

    f.game->loadScene("intro");
    EXPECT_NE(f.game->flags & kSaveGameLoadSucceeded, 0u);
    EXPECT_EQ(f.game->currentScene(), intro);
    EXPECT_TRUE(intro->onStack());
    EXPECT_FALSE(harbour->onStack());
    // Three loads, two entries: intro and harbour, with no second intro.
    EXPECT_EQ(f.game->scenes.size(), 2u);

    f.game->loadScene(nullptr);  // no name: the scene "test"
    EXPECT_STREQ(f.game->currentScene()->getName(), "test");
    EXPECT_EQ(f.game->scene, "test");
}

// Going from one scene to another: the render core drops the draw items the
// last frame of the old scene collected, then, before the new scene's
// allocation, releases the resources nothing uses any more and gives up the
// buffers, shaders and textures its state cache and shader pass still held.
TEST(SceneLoading, ASceneChangeResetsTheRenderResources) {
    SceneLoadFixture f;
    f.game->flags |= kSaveGameLoadAllowed;
    ASSERT_NE(gameCore.render, nullptr);
    RenderCore& render = *gameCore.render;
    // The manager is declared before its registration, so the registration ends first and the
    // render core is not left with a manager already destroyed.
    render_test::CountingManager meshes;
    render_test::ScopedRenderManager registered(render, RenderDataManager::Model, meshes);
    // The intro is loaded before the resources are made, so that only the change to the harbour
    // can release them.
    f.game->loadScene("intro");
    render_test::CountingUser user;
    // The two records differ only in having a user: boat has one and must survive the change,
    // crate has none and must be released.
    render_test::CountingRecord* boat = meshes.allocated("boat", &user);
    render_test::CountingRecord* crate = meshes.allocated("crate");
    ASSERT_TRUE(crate && boat);
    // What a drawn frame of the intro leaves behind.
    render.renderList.queues[1].insert(0, DrawItem{});
    render.stateCache().setDeclaration(3);
    int texture = 0;
    // The address of a local integer serves as a texture pointer that is not null. There is no
    // texture object behind it, so the reset has to drop the pointer without calling through it.
    render.shaders().pass.textures[2] = reinterpret_cast<IDirect3DBaseTexture9*>(&texture);
    render.shaders().pass.textureSet[2] = 1;

    f.game->loadScene("harbour");
    EXPECT_STREQ(f.game->currentScene()->getName(), "harbour");
    // The queue keeps its one bucket and loses only the items in it.
    ASSERT_EQ(render.renderList.queues[1].buckets.size(), 1u);
    EXPECT_TRUE(render.renderList.queues[1].buckets[0].items.empty());
    EXPECT_FALSE(crate->has(kResourceAllocated));
    EXPECT_TRUE(boat->has(kResourceAllocated));
    EXPECT_EQ(render.stateCache().declarationDesired, DXStateCache::kNoDeclaration);
    // Each stage must end with a null texture that is marked as set, not merely left unset. Stage
    // 2 held the marker pointer; the other stages are checked to have come out the same way.
    for (int stage = 0; stage < 16; ++stage) {
        EXPECT_EQ(render.shaders().pass.textures[stage], nullptr) << stage;
        EXPECT_EQ(render.shaders().pass.textureSet[stage], 1) << stage;
    }
    // boat still counts its user, so that use is given back before the user and the manager go out
    // of scope.
    ASSERT_TRUE(ResourceManagerBase::pop(boat, &user));
}

// Scenes whose initialisation fails, to follow the rollback.
class FailingScene : public Scene {
public:
    using Scene::Scene;
    // Fails whatever the matrix, after the scene object has been made, so the load has something
    // to undo.
    bool initialize(const Matrix34&) override { return false; }
};

// Swaps in the failing scene through the virtual createScene. Only the record named "broken" is
// affected; other names go to the base class, so one game can load a good scene and then a bad
// one.
class FailingSaveGame : public SaveGame {
protected:
    Scene* createScene(Y3SceneDataInstance* record) override {
        if (std::string(record->name) != "broken") return SaveGame::createScene(record);
        return new FailingScene(record, nullptr);
    }
};

TEST(SceneLoading, AFailedInitialisationRollsBackThenFinishesOnce) {
    // The game is made by a function because the fixture must save the game core's record before a
    // save game installs itself.
    SceneLoadFixture f([] { return std::make_unique<FailingSaveGame>(); });
    ASSERT_TRUE(f.lua.load(R"(
        starts = 0; finishes = 0
        function on_start() starts = starts + 1 end
        function on_finish() finishes = finishes + 1 end
        game.onStartProgress = "on_start"
        game.onFinishProgress = "on_finish"
    )"));
    f.game->flags |= kSaveGameLoadAllowed;
    f.game->loadScene("intro");
    Scene* intro = f.game->currentScene();
    ASSERT_NE(intro, nullptr);
    // A marker value: if the finish of the failed load updates the scene that stays current, it is
    // overwritten.
    intro->lastUpdateTime = -5.0;

    f.game->loadScene("broken");
    EXPECT_EQ(f.game->flags & kSaveGameLoadSucceeded, 0u);
    EXPECT_TRUE(f.logged(">>CRITICAL ERROR:\r\n\r\n Failed scene [broken] initialization"));
    // One start for the intro and one for the broken scene; the rollback to the intro must not
    // count as a third load.
    EXPECT_EQ(f.lua.number("starts"), 2);
    EXPECT_EQ(f.lua.number("finishes"), 2);  // one for each load
    // The previous scene is current and pushed again, the failed one is gone.
    EXPECT_EQ(f.game->currentScene(), intro);
    EXPECT_TRUE(intro->onStack());
    EXPECT_EQ(f.game->scenes.size(), 1u);
    EXPECT_EQ(f.game->findScene("broken"), -1);
    EXPECT_EQ(gameCore.sound->currentScene(), intro);
    EXPECT_EQ(f.lua.engine.eventsBlocked, 0);
    EXPECT_EQ(f.game->loading, 0);
    // The one finish refreshed the scene that stayed current.
    EXPECT_NE(intro->lastUpdateTime, -5.0);
    // count() covers slots, which may be free, so the live ones are counted one by one. The single
    // live object left is the intro's; a second would be a leftover of the failed scene.
    int live = 0;
    for (std::uint32_t slot = 0; slot < f.objects.count(); ++slot) live += f.objects.isLive(slot) ? 1 : 0;
    EXPECT_EQ(live, 1);
}

// Separates the two effects of a progress report: storing the higher value, which happens at once,
// and raising the script event, which also waits until a redraw is due.
TEST(SceneLoading, ProgressEventsFollowTheirHandlers) {
    SceneLoadFixture f;
    ASSERT_TRUE(f.lua.load(R"(
        progress_calls = 0
        function on_progress() progress_calls = progress_calls + 1 end
        game.onProgress = "on_progress"
    )"));
    // Two rising reports within one redraw period raise one event at most;
    // the second still raises the stored progress.
    f.game->startProgress();
    // Stage 1 weighs 0.4 and stage 0 adds nothing, so these reports give 0.2 and then 0.4, both
    // rises large enough to be kept.
    f.game->setProgress(1, 0.5f);
    f.game->setProgress(1, 1.0f);
    // At most one, not exactly one: whether a redraw is already due at the first report depends on
    // the clock.
    EXPECT_LE(f.lua.number("progress_calls"), 1);
    EXPECT_NEAR(f.game->progress, 0.4f, 1e-6);
    // Events stay blocked from startProgress to finishProgress, and the handlers named by the game
    // still run meanwhile.
    EXPECT_EQ(f.lua.engine.eventsBlocked, 1);
    f.game->finishProgress();
    EXPECT_EQ(f.lua.engine.eventsBlocked, 0);
    // Missing handlers are reported by their own lines and the load goes on.
    EXPECT_TRUE(f.logged("Event [game.onStartProgress] not initialized"));
    EXPECT_TRUE(f.logged("Event [game.onFinishProgress] not initialized"));

    // Switched on only now, since the first half needs the ordinary redraw period to hold back the
    // second event.
    f.redrawAlways();
    f.game->startProgress();
    f.game->setProgress(16, 0.0f);  // keep-alive only: no event, no change
    EXPECT_EQ(f.game->progress, 0.0f);
    // The first half may have raised no event or one, so the count is taken as a baseline instead
    // of assuming a number.
    const double calls = f.lua.number("progress_calls");
    // Stage 2 complete gives 0.44, a rise from 0 with a redraw due, so exactly one event follows.
    f.game->setProgress(2, 1.0f);
    EXPECT_EQ(f.lua.number("progress_calls"), calls + 1);
    f.game->finishProgress();

    // The start and finish handlers are still unset here; a load must succeed without them.
    f.game->flags |= kSaveGameLoadAllowed;
    f.game->loadScene("quiet");
    EXPECT_NE(f.game->flags & kSaveGameLoadSucceeded, 0u);

    f.game->startReload();
    f.game->finishReload();
    EXPECT_TRUE(f.logged("Event [game.onStartReload] NOT initialized"));
    EXPECT_TRUE(f.logged("Event [game.onFinishReload] NOT initialized"));
}

// Outside a posted event a game over and a load are refused with their
// messages and change nothing.
TEST(SceneLoading, GameOverAndLoadOutsidePostedEventsAreRefusedAndChangeNothing) {
    SceneLoadFixture f;
    f.game->flags |= kSaveGameLoadAllowed;
    f.game->loadScene("intro");
    Scene* intro = f.game->currentScene();
    ASSERT_NE(intro, nullptr);
    // Taken after the intro is in place, so any object made by the refused calls would show as a
    // difference.
    const std::size_t objects = f.objects.count();
    // Withdraws the permission the intro was loaded with, which puts the game in the state of a
    // call from outside a posted event.
    f.game->flags &= ~kSaveGameLoadAllowed;
    EXPECT_FALSE(f.game->gameOver());
    EXPECT_TRUE(f.logged("Game over NOT  enabled from this execution point (called from SCENE object event handler), "
                         "use delayed call instead)"));
    f.game->loadScene("other");
    EXPECT_TRUE(f.logged("Load NOT enabled from this execution point (called from SCENE object event handler), use "
                         "delayed call instead)"));
    // The intro's load had left this flag set, so the refused load must clear it; otherwise a
    // caller would take the earlier success for its own.
    EXPECT_EQ(f.game->flags & kSaveGameLoadSucceeded, 0u);
    EXPECT_EQ(f.game->currentScene(), intro);
    EXPECT_EQ(f.game->scenes.size(), 1u);
    EXPECT_EQ(f.objects.count(), objects);
}

}  // namespace

namespace {

// Here the scene is made but its stored data can't be read when it is pushed. Unlike a failed
// initialisation, this leaves the scene in the list, so a second attempt takes the path of a scene
// already known.
TEST(SceneLoading, AScenePushThatFailsGivesThePreviousSceneBack) {
    testing_support::TempDir dir;
    testing_support::FixturePackage package;
    // A stored scene with its sky and light set whose data record is not one.
    LightSet set;
    // Scenes look for their light set under their own name with "_default" added; the set's name
    // must match that of the stored file.
    std::strcpy(set.name, "broken_default");
    package.files = {{".ms4", "broken", "not a scene", ""},
                     {".sky", "broken", "sky", ""},
                     {".ls", "broken_default", scene_tools::lightSetBytes(set), ""}};
    ASSERT_TRUE(testing_support::writeDataRoot(dir.path(), {package}));
    // The database is built before the fixture and, being declared first, outlives it, so the
    // packages are there for as long as the scenes are.
    testing_support::ScopedPackageDatabase packages(dir.path());
    ASSERT_TRUE(packages.build());
    SceneLoadFixture f;
    ASSERT_TRUE(f.lua.load(R"(
        finishes = 0
        function on_finish() finishes = finishes + 1 end
        game.onFinishProgress = "on_finish"
    )"));
    f.game->flags |= kSaveGameLoadAllowed;
    f.game->loadScene("intro");
    Scene* intro = f.game->currentScene();
    f.game->loadScene("broken");
    EXPECT_EQ(f.game->flags & kSaveGameLoadSucceeded, 0u);
    EXPECT_TRUE(f.logged("Fail push current game scene"));
    // One finish for the intro and one for the failed load, which must close its progress too.
    EXPECT_EQ(f.lua.number("finishes"), 2);
    EXPECT_EQ(f.game->currentScene(), intro);
    EXPECT_TRUE(intro->onStack());
    EXPECT_EQ(gameCore.sound->currentScene(), intro);
    // The scene stays in the list, and a later attempt fails the same way.
    f.lua.log().clear();
    // If the failed push had left the scene marked as on the stack, this attempt would stop with
    // "Already on stack" and never reach the data again.
    f.game->loadScene("broken");
    EXPECT_TRUE(f.logged("Fail push current game scene"));
    EXPECT_FALSE(f.logged("Already on stack"));
    EXPECT_EQ(f.game->currentScene(), intro);
}

}  // namespace

namespace {

using testing_support::StoredScenes;
using testing_support::storedScene;

TEST(SceneLoading, DamagedSceneRecordsAreRefusedAndTheGameGoesOn) {
    // Records that still parse after damage are refused as surely as cut
    // ones: each load fails with its message, the previous scene stays
    // current, and a whole record loads afterwards.
    const std::uint32_t two = 2;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Makes a function that overwrites four bytes at an offset from the byte 5 that precedes
    // "water". That byte and the five letters take six bytes, so offset 6 is the first byte after
    // the name. Only the pointer is captured, so the value it points to must live until the damage
    // is applied.
    auto patch = [](const void* bytes, std::ptrdiff_t offset) {
        return [bytes, offset](std::string record) {
            const std::size_t at = record.find("\x05water");
            // A record without the marker comes back unchanged. The replacement is as long as what
            // it replaces, so the record keeps its size and can't be refused merely for being too
            // short or too long.
            if (at != std::string::npos)
                record.replace(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + offset), 4,
                               static_cast<const char*>(bytes), 4);
            return record;
        };
    };
    struct Damage {
        const char* scene;
        std::function<std::string(std::string)> damage;
        const char* message;
    };
    // Two cases change the length and two the content. Half a record fails in its header, while
    // four added bytes ("tail") are noticed only after everything else is read, hence the count of
    // 4 in that message.
    const Damage damages[] = {
        {"cut", [](std::string record) { return record.substr(0, record.size() / 2); }, "Fail read scene data [cut] header"},
        {"counted", patch(&two, 6), "Can't read visibility area [water]: its volume holds numbers that are not finite"},
        {"unbounded", patch(&nan, 6 + 4 + 4),
         "Can't read visibility area [water]: its volume holds numbers that are not finite"},
        {"longer", [](std::string record) { return record + "tail"; },
         "Can't read scene data [longer]: 4 bytes left after the visibility block"},
    };
    testing_support::FixturePackage package;
    // Each scene consists of several stored files; all go into one package, so one build of the
    // database serves the damaged scenes and the whole one.
    for (const Damage& d : damages)
        for (const testing_support::FixtureFile& file : storedScene(d.scene, d.damage)) package.files.push_back(file);
    for (const testing_support::FixtureFile& file : storedScene("whole", [](std::string record) { return record; }))
        package.files.push_back(file);
    StoredScenes stored(package);
    ASSERT_TRUE(stored.built);
    SceneLoadFixture f;
    f.game->flags |= kSaveGameLoadAllowed;
    f.game->loadScene("intro");
    Scene* intro = f.game->currentScene();
    ASSERT_NE(intro, nullptr);
    for (const Damage& d : damages) {
        // Two of the cases expect the same message, so without clearing the log the earlier one
        // could satisfy the later.
        f.lua.log().clear();
        f.game->loadScene(d.scene);
        EXPECT_EQ(f.game->flags & kSaveGameLoadSucceeded, 0u) << d.scene;
        EXPECT_TRUE(f.logged(d.message)) << d.scene;
        EXPECT_TRUE(f.logged("Can't load scene data [" + std::string(d.scene) + "]: the record is damaged")) << d.scene;
        EXPECT_TRUE(f.logged("Fail push current game scene")) << d.scene;
        EXPECT_FALSE(f.logged("Success load scene")) << d.scene;
        EXPECT_EQ(f.game->currentScene(), intro) << d.scene;
        EXPECT_TRUE(intro->onStack()) << d.scene;
    }
    f.lua.log().clear();
    f.game->loadScene("whole");
    EXPECT_TRUE(f.logged("Success load scene [whole]"));
    ASSERT_NE(f.game->currentScene(), nullptr);
    EXPECT_STREQ(f.game->currentScene()->getName(), "whole");
    // Both visibility areas arrive, which shows that the block damaged in the other records is
    // read through when it is whole.
    EXPECT_EQ(f.game->currentScene()->pvs.areas.size(), 2u);
}

TEST(SceneLoading, ALeftSceneLetsGoOfItsWaypointObjectsAndFindsThemAgainWhenReentered) {
    testing_support::FixturePackage package;
    package.files = storedScene("dock", [](std::string record) { return record; }, "waypoint trigger gate at 1 0 1\n");
    StoredScenes stored(package);
    ASSERT_TRUE(stored.built);
    SceneLoadFixture f;
    f.game->flags |= kSaveGameLoadAllowed;
    f.game->loadScene("dock");
    Scene* dock = f.game->currentScene();
    ASSERT_NE(dock, nullptr);
    // The cast gives null for a waypoint of another type, so the next check covers both a missing
    // gate and a wrong kind.
    auto* gate = dynamic_cast<Y3Pose_Trigger*>(dock->findWaypoint("gate", PoseTrigger));
    ASSERT_NE(gate, nullptr);
    // Index 0 means no linked object. The index is kept to compare with the one found on return.
    const std::uint32_t made = gate->link.index();
    ASSERT_NE(made, 0u);

    f.game->loadScene("intro");
    EXPECT_FALSE(dock->onStack());
    // The waypoint itself lives on with the scene, which stays in the list; only its link to the
    // object is dropped.
    EXPECT_EQ(gate->link.index(), 0u);

    f.game->loadScene("dock");
    EXPECT_EQ(f.game->currentScene(), dock);
    // The same index means the existing object was found again. Making a second one under the same
    // name would also have logged the clash checked below.
    EXPECT_EQ(gate->link.index(), made);
    EXPECT_FALSE(f.logged("this name already used"));
}

// Covers the save game going first: scenes that were not released remain valid objects, but must
// no longer point at records that went with the game.
TEST(SceneLoading, ScenesOutlivingTheSaveGameKeepNoRecord) {
    SceneLoadFixture f;
    f.game->flags |= kSaveGameLoadAllowed;
    f.game->loadScene("intro");
    Scene* intro = f.game->currentScene();
    f.game.reset();  // scenes not released: reported, then cut loose
    EXPECT_TRUE(f.logged(" Can't release game save core: Not all scene released"));
    EXPECT_EQ(intro->resource, nullptr);
    EXPECT_FALSE(intro->onStack());
    // The fixture's destructor calls releaseScenes on its game, so a new one has to take the place
    // of the destroyed one, in the game core as well.
    f.game = std::make_unique<SaveGame>();
    gameCore.game = f.game.get();
    // No save game holds this scene any more, so the test releases and deletes it itself, while
    // the fixture's object repository still exists.
    intro->release();
    delete intro;  // no record to touch
}

}  // namespace
