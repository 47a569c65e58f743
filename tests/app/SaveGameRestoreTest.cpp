// Restores over a running harbour after a data update: each save either
// comes back and plays on, or is refused with its reason while the same
// harbour runs on; and a saved game that fails to come up after the running
// one was let go gives the running one back. Damaged or missing files, saves
// whose records name objects of another kind and scene loads that fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "animation/AnimationInstance.h"
#include "app/HarbourRestoreFixture.h"
#include "app/ObjectFactories.h"
#include "game/Dialog.h"
#include "game/DialogDataManager.h"
#include "effects/Light.h"
#include "effects/Particle.h"
#include "foundation/DataStream.h"
#include "foundation/TimeCore.h"
#include "foundation/TimerCore.h"
#include "scene/Trigger.h"
#include "sound/Sound.h"
#include "sound/SoundBuffer.h"
#include "ui/StillFrameData.h"

using namespace harbour_restore;

namespace {

// The harbour with its second crate in its texture set 1.
const char kSecondCrate[] = "model harbour_crate_b crate at 4 0 -6 texture_set 1\n";

// The save of a new game's harbour on the data; empty when it failed.
std::string harbourSave(const std::vector<FixtureFile>& files) {
    HarbourGame first(files);
    if (!first.built || !first.s.runPosted("game:load('harbour')\nsaved = game:save('harbour')") ||
        first.s.text("saved") != "true")
        return "";
    return readFile(first.s.userSave("harbour"));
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

// The game's own load factory, except that a dialog it makes throws at its
// next write once armed, as a save that runs out of memory would.
bool g_throwAtWrite = false;
class DialogThrowingAtWrite : public Dialog {
public:
    using Dialog::Dialog;
    std::int32_t write(DataStream& stream) override {
        if (g_throwAtWrite) {
            g_throwAtWrite = false;
            throw std::bad_alloc();
        }
        return Dialog::write(stream);
    }
};
GameObject* dialogsThrowingAtWrite(std::uint32_t type, const char* name, std::uint32_t scene, std::uint32_t subtype) {
    if (type != ObjectDialog) return createObjectForLoading(type, name, scene, subtype);
    auto* parent = dynamic_cast<Scene*>(gameCore.objects->getObject(GameObjectLink{scene}));
    std::string dialog, label;
    if (!parent || !DialogDataManager::splitLabelName(name, dialog, label)) return nullptr;
    Y3DialogData* record = gameCore.dialogs->getOrCreate(dialog.c_str(), true);
    return record ? new DialogThrowingAtWrite(record, label.c_str(), parent->id) : nullptr;
}

// Restores the slot "cellar" with the dialogs' write armed to throw, so the
// restored game fails the save's check after its load; what game:state()
// answered after it.
std::string restoreThrowingAtWrite(HarbourGame& game) {
    g_throwAtWrite = true;
    gameCore.objects->setLoadFactory(dialogsThrowingAtWrite);
    EXPECT_TRUE(game.s.runPosted("game:restore('cellar')\nrestored = game:state()"));
    gameCore.objects->setLoadFactory(createObjectForLoading);
    EXPECT_FALSE(g_throwAtWrite) << "the write did not throw";
    g_throwAtWrite = false;
    return game.s.text("restored");
}

// The game a restore gives is written as a save writes it before it stays:
// a write that throws there goes as a load that failed, inside the load's
// guard. The running harbour comes back, the load's state undone (nothing
// left loading, script events running), and it plays on.
TEST(SaveGameRestore, AWriteOfTheRestoredGameThatThrowsGivesTheRunningGameBack) {
    std::string saved;
    {
        HarbourGame first(harbourData());
        ASSERT_TRUE(first.built);
        ASSERT_TRUE(first.s.runPosted("game:load('cellar')\ndlg:createMain('keeper.greet')\n"
                                      "saved = game:save('cellar')"));
        ASSERT_EQ(first.s.text("saved"), "true");
        saved = readFile(first.s.userSave("cellar"));
    }
    HarbourGame game(harbourData());
    ASSERT_TRUE(game.built);
    ASSERT_TRUE(game.s.runPosted("game:load('harbour')"));
    Scene* const harbour = game.scene();
    ASSERT_NE(harbour, nullptr);
    ASSERT_NE(harbour->createModel("crate", "crate_a", testing_support::poseAt(1, 0, 2), 0), nullptr);
    ASSERT_TRUE(writeFile(game.s.userSave("cellar"), saved));

    EXPECT_EQ(restoreThrowingAtWrite(game), "false");
    EXPECT_TRUE(game.s.f.logged("LOAD GAME [cellar]"));
    EXPECT_TRUE(game.s.f.logged("Can't load game [cellar]: the game it gives could not be saved"));
    EXPECT_TRUE(game.s.f.logged("Can't load game [cellar]: the running game is kept"));
    EXPECT_EQ(game.s.f.game->loading, 0);
    ASSERT_NE(game.scene(), nullptr);
    EXPECT_STREQ(game.scene()->getName(), "harbour");
    expectTheHarbourRunsOn(game, game.scene(), true);
}

// The slot "cellar" saved by a simulated harbour of these files with the
// keeper's dialog under way; empty (with the failure) when it could not be.
std::string cellarSaveOf(const std::vector<FixtureFile>& files) {
    SimulatedHarbour first(files);
    if (!first.game.built) {
        ADD_FAILURE() << "the harbour was not built";
        return {};
    }
    EXPECT_TRUE(first.game.s.runPosted("game:load('cellar')\ndlg:createMain('keeper.greet')\n"
                                       "saved = game:save('cellar')"));
    if (first.game.s.text("saved") != "true") {
        ADD_FAILURE() << "the cellar was not saved";
        return {};
    }
    return readFile(first.game.s.userSave("cellar"));
}

// A restored game refused after its load (its write throws) gives back the
// running game with its clocks as they ran, mid-play: the game, fixed and
// world clocks with the steps they were taking (a load starts them over),
// so that its next save holds the clocks it held before.
TEST(SaveGameRestore, AGameRefusedAfterItsLoadKeepsItsClocksAsTheyRan) {
    const std::string saved = cellarSaveOf(floorsHarbourData());
    ASSERT_FALSE(saved.empty());
    SimulatedHarbour harbour(floorsHarbourData());
    ASSERT_TRUE(harbour.game.built);
    harbour.start();
    HarbourGame& game = harbour.game;
    ASSERT_TRUE(game.s.runPosted("world.camera = 0"));
    // Frames as the main loop plays them: the clocks step, then the scene.
    TimeCore* clocks = gameCore.clocks;
    ASSERT_NE(clocks, nullptr);
    for (int frame = 0; frame < 10; ++frame) {
        clocks->step();
        harbour.play(1);
    }
    ASSERT_GT(clocks->gameTime.stepLength, 0.0);
    ASSERT_GT(clocks->fixedTime.stepLength, 0.0);
    MemoryStream before;
    ASSERT_GE(clocks->write(before), 0);
    ASSERT_TRUE(writeFile(game.s.userSave("cellar"), saved));

    EXPECT_EQ(restoreThrowingAtWrite(game), "false");
    EXPECT_TRUE(game.s.f.logged("Can't load game [cellar]: the running game is kept"));
    MemoryStream after;
    ASSERT_GE(clocks->write(after), 0);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(std::memcmp(after.data(), before.data(), static_cast<std::size_t>(before.size())), 0)
        << "the clocks' record differs after the refusal";
}

// The running game as a refusal after the load must give it back, as the
// game plays it (the clocks stepped, then the scene's frame): the hero
// walking to the pier, the keeper's dialog under way, a one-shot chime half
// rung (short enough to play from one buffer), the hero's eyes turned by the
// mouse. The game data of a save made before the refused restore and of
// one made right after it are the same bytes (the file's picture and time
// around them are the save's own); the chime plays on where it was, not
// from its start, and to its end.
TEST(SaveGameRestore, AGameRefusedAfterItsLoadIsGivenBackAsItRan) {
    Model::installPhysicsHooks();
    const auto data = [] {
        std::vector<FixtureFile> files = floorsHarbourData();
        files.push_back(
            sound_fixture::oggFile("chime", "effect", sound_fixture::oggBytes("length 1.0\ntone 440 0.5\n")));
        return files;
    };
    const std::string saved = cellarSaveOf(data());
    ASSERT_FALSE(saved.empty());
    const struct {
        const char* what;
        const char* play;  // the script that sets the running game up
        bool chime;        // the chime rung and half played
        bool eyes;         // the view turned by the mouse
    } cases[] = {
        {"the hero walking to the pier",
         "main = world:setMainCharacter('hero')\nwent = world:object('hero'):control():go2waypoint('pier')", false,
         false},
        {"a dialog under way", "main = world:setMainCharacter('hero')\nwent = dlg:createMain('keeper.greet') ~= nil",
         false, false},
        {"a one-shot chime under way",
         "main = true\nchime = soundManager:create(SoundManager.Effect, 'chime', 'chime')\nwent = chime:play()", true,
         false},
        {"the hero's eyes", "main = world:setMainCharacter('hero')\nworld.camera = 1\nwent = true", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedHarbour harbour(data());
        HarbourGame& game = harbour.game;
        ASSERT_TRUE(game.built);
        harbour.start(true);
        ASSERT_TRUE(game.s.runPosted(c.play));
        ASSERT_EQ(game.s.text("main"), "true");
        ASSERT_EQ(game.s.text("went"), "true");
        TimeCore* clocks = gameCore.clocks;
        ASSERT_NE(clocks, nullptr);
        for (int frame = 0; frame < 20; ++frame) {
            clocks->step();
            harbour.play(1);
            game.s.f.runEvents();
        }
        if (c.eyes) {
            ViewSmoother& view = game.s.input.viewSmoother;
            view.mouseLook(0.5, 150.0f, 12.0f);
            view.update(0.55);
        }
        // The chime's voice, and where it plays.
        const auto voice = [] {
            auto* chime = static_cast<Sound*>(tableObject(ObjectSound, "chime"));
            return chime && chime->instance() && chime->instance()->buffer->device() ? chime->instance()->buffer
                                                                                   : nullptr;
        };
        const auto cursor = [](SoundBuffer* buffer) {
            DWORD play = 0;
            EXPECT_TRUE(SUCCEEDED(buffer->device()->GetCurrentPosition(&play, nullptr)));
            return play;
        };
        DWORD rung = 0;
        if (c.chime) {
            ASSERT_TRUE(sound_fixture::ds::advance(gameCore.sound->device(), 400));
            SoundBuffer* buffer = voice();
            ASSERT_NE(buffer, nullptr);
            ASSERT_FALSE(buffer->streamed());
            rung = cursor(buffer);
            ASSERT_GT(rung, 0u);
        }
        const std::string before = runningGameData(game);
        ASSERT_FALSE(before.empty());
        ASSERT_TRUE(writeFile(game.s.userSave("cellar"), saved));

        EXPECT_EQ(restoreThrowingAtWrite(game), "false");
        EXPECT_TRUE(game.s.f.logged("Can't load game [cellar]: the running game is kept"));
        expectTheSameRunningGame(game, before);
        if (c.chime) {
            // A frame of the given back game: the chime goes on playing.
            playFrames(game, 1);
            SoundBuffer* buffer = voice();
            ASSERT_NE(buffer, nullptr) << "the chime is silent";
            EXPECT_TRUE(buffer->playing());
            EXPECT_EQ(cursor(buffer), rung) << "the chime plays from elsewhere than where it was";
            // What is left of it (0.6 s) plays, and it ends: the voice's
            // status as the output leaves it.
            const auto sounding = [&buffer] {
                DWORD status = 0;
                EXPECT_TRUE(SUCCEEDED(buffer->device()->GetStatus(&status)));
                return (status & DSBSTATUS_PLAYING) != 0;
            };
            ASSERT_TRUE(sound_fixture::ds::advance(gameCore.sound->device(), 500));
            EXPECT_TRUE(sounding());
            ASSERT_TRUE(sound_fixture::ds::advance(gameCore.sound->device(), 200));
            EXPECT_FALSE(sounding()) << "the chime plays on past its end";
        }
    }
}

// A save whose scene record lists an object twice (one handle of a list
// changed to another of the same list), which the game never writes: the
// scene's push of the second entry would fail on an object already pushed,
// after the running game was let go. The check refuses it first, the
// running game as it was: its save the same bytes before and after.
TEST(SaveGameRestore, AListThatNamesAnObjectTwiceIsRefusedWithTheRunningGameAsItWas) {
    HarbourGame game(harbourData());
    ASSERT_TRUE(game.built);
    ASSERT_TRUE(game.s.runPosted("game:load('harbour')"));
    Scene* const harbour = game.scene();
    ASSERT_NE(harbour, nullptr);
    ASSERT_NE(harbour->createModel("crate", "crate_a", testing_support::poseAt(1, 0, 2), 0), nullptr);
    ASSERT_NE(harbour->createModel("crate", "crate_b", testing_support::poseAt(3, 0, 2), 0), nullptr);
    ASSERT_NE(harbour->createModel("crate", "crate_c", testing_support::poseAt(5, 0, 2), 0), nullptr);
    ASSERT_TRUE(game.s.runPosted("saved = game:save('whole')"));
    ASSERT_EQ(game.s.text("saved"), "true");
    const testing_support::SaveFileData whole(readFile(game.s.userSave("whole")));
    ASSERT_TRUE(whole.unpacked);
    const std::string& plain = whole.plain;
    // The harbour's record keeps its list of models as its count, then the
    // handles.
    std::string list = u32Bytes(static_cast<std::uint32_t>(harbour->models.size()));
    for (const GameObjectLink link : harbour->models) list += u32Bytes(link.value);
    const std::size_t listAt = plain.find(list);
    ASSERT_NE(listAt, std::string::npos);
    ASSERT_EQ(plain.find(list, listAt + 1), std::string::npos);
    const std::size_t last = harbour->models.size() - 1;
    ASSERT_GE(last, 2u);
    const auto entry = [&](std::size_t index) { return listAt + 4 + 4 * index; };

    const struct {
        const char* what;
        std::size_t at, from;  // the entry changed, the entry it takes the handle of
    } cases[] = {
        {"the second model names the first", entry(1), entry(0)},
        {"the first model names the last", entry(0), entry(last)},
        {"the last model names the one before", entry(last), entry(last - 1)},
    };
    const std::string before = runningGameData(game);
    ASSERT_FALSE(before.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = plain;
        bytes.replace(c.at, 4, plain, c.from, 4);
        expectRefusedAtTheCheck(game, whole.withData(bytes), "Can't read scene record: its list of ");
        EXPECT_TRUE(game.s.f.logged("] twice"));
        EXPECT_EQ(game.scene(), harbour);
        expectTheSameRunningGame(game, before);
    }
    EXPECT_FALSE(game.s.f.logged("LOAD GAME [damaged]"));
    expectTheHarbourRunsOn(game, harbour, true);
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


// The game's script judges a slot (game.onRestored), with the slot's name
// and what the slot holds (its scene, its scenes, that scene's models),
// before anything of the running game is let go: the judge sees the running
// game beside it. A slot the judge accepts comes up with the cursor where
// the player's mouse stands, not where the save had it. A slot whose hero's
// record is renamed holds no hero: a judge that refuses it (a text, false,
// or a judge that fails) loads nothing (no load is begun), and the running
// game goes on byte for byte, its hero in it, the cursor where the mouse
// put it.
TEST(SaveGameRestore, ASlotTheGamesScriptRefusesGivesTheRunningGameBackAsItWas) {
    HarbourGame game(tourData("model hero walker at -6 0 5\n"));
    ASSERT_TRUE(game.built);
    registerObjectClass(game.s.f.lua.state, game.s.f.lua.engine);
    loadTheHarbour(game);
    ASSERT_NE(game.scene()->createModel("crate", "crate_a", testing_support::poseAt(1, 0, 2), 0), nullptr);
    // A view where the mouse leads the cursor, as a player has it.
    ASSERT_TRUE(game.s.runPosted("world.camera = 3"));
    InputVirtualPointer& cursor = game.s.input.virtualDevices.pointer;
    ASSERT_TRUE(cursor.enabled);
    // The mouse's motion leads the cursor, as the window's does.
    const auto mouseAt = [&](float x, float y) {
        cursor.follow(x, y);
        ASSERT_FLOAT_EQ(cursor.x, x);
    };
    ASSERT_NO_FATAL_FAILURE(mouseAt(300.0f, 200.0f));
    ASSERT_TRUE(game.s.runPosted("saved = game:save('hero')"));
    ASSERT_EQ(game.s.text("saved"), "true");
    const testing_support::SaveFileData slot(readFile(game.s.userSave("hero")));
    ASSERT_TRUE(slot.unpacked);
    // The hero's instance name (a u16 length and its letters behind the
    // record's head) renamed.
    Model* hero = game.model("hero");
    ASSERT_NE(hero, nullptr);
    const std::size_t head = recordHead(slot.plain, hero);
    ASSERT_NE(head, std::string::npos);
    const std::size_t instance = head + 17 + std::strlen(hero->recordName());
    ASSERT_EQ(slot.plain.compare(instance, 6, std::string("\x04\x00hero", 6)), 0);
    std::string renamed = slot.plain;
    renamed.replace(instance + 2, 4, "hera");
    ASSERT_TRUE(writeFile(game.s.userSave("nohero"), slot.withData(renamed)));
    ASSERT_TRUE(game.s.runPosted("function judge(slot, held)\n"
                                 "  heard = slot\n"
                                 "  seen = held.scene .. ' ' .. table.concat(held.scenes, ',') .. ' '\n"
                                 "    .. tostring(held.models.hero) .. ' ' .. tostring(held.models.crate_a)\n"
                                 "  running = tostring(world:object('hero') ~= nil)\n"
                                 "  if held.scene == 'harbour' and not held.models.hero then\n"
                                 "    return verdict()\n"
                                 "  end\n"
                                 "end\n"
                                 "game.onRestored = 'judge'"));

    // The slot with its hero: judged and taken, the cursor where the mouse is.
    ASSERT_NO_FATAL_FAILURE(mouseAt(700.0f, 500.0f));
    ASSERT_TRUE(game.s.runPosted("game:restore('hero')\nrestored = game:state()"));
    EXPECT_EQ(game.s.text("restored"), "true");
    EXPECT_EQ(game.s.text("heard"), "hero");
    EXPECT_EQ(game.s.text("seen"), "harbour harbour true true");
    EXPECT_EQ(game.s.text("running"), "true");
    EXPECT_FLOAT_EQ(cursor.x, 700.0f);
    EXPECT_FLOAT_EQ(cursor.y, 500.0f);
    const std::string before = runningGameData(game);
    ASSERT_FALSE(before.empty());

    const struct {
        const char* what;
        const char* verdict;  // the body of the judge's answer for a game without the hero
        const char* said;
    } cases[] = {
        {"a reason", "return 'it has no hero'", "Can't load game [nohero]: the game's script refuses it: it has no hero"},
        {"false", "return false", "Can't load game [nohero]: the game's script refuses it: no reason given"},
        {"a judge that fails", "error('no verdict')",
         "Can't load game [nohero]: the game's script refuses it: its function [judge] failed: "},
        // The game a judge would save is the one it may refuse: the save is
        // refused, and no slot holds the refused game.
        {"a judge that saves", "judged = game:save('judged') return 'it has no hero'",
         "Can't save game [judged]: the game's script is judging a restored game, which may not stay"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(game.s.runPosted(std::string("function verdict() ") + c.verdict + " end\nheard = nil"));
        ASSERT_TRUE(game.s.runPosted("game:restore('nohero')\nrestored = game:state()\n"
                                     "hero = world:object('hero') ~= nil"));
        EXPECT_EQ(game.s.text("restored"), "false");
        EXPECT_EQ(game.s.text("heard"), "nohero");
        EXPECT_EQ(game.s.text("seen"), "harbour harbour nil true");
        EXPECT_EQ(game.s.text("running"), "true");
        EXPECT_TRUE(game.s.f.logged(c.said)) << c.said;
        EXPECT_FALSE(game.s.f.logged("LOAD GAME [nohero]"));
        EXPECT_EQ(game.s.text("hero"), "true");
        EXPECT_EQ(game.s.f.game->loading, 0);
        EXPECT_FLOAT_EQ(cursor.x, 700.0f);
        EXPECT_FLOAT_EQ(cursor.y, 500.0f);
        expectTheSameRunningGame(game, before);
    }
    EXPECT_FALSE(game.s.f.logged("SUCCESS LOADED GAME [nohero]"));
    EXPECT_EQ(game.s.text("judged"), "false");
    EXPECT_FALSE(fileExists(game.s.userSave("judged")));
    ASSERT_NE(game.scene(), nullptr);
    EXPECT_STREQ(game.scene()->getName(), "harbour");
    ASSERT_NE(game.model("hero"), nullptr);
    expectTheHarbourRunsOn(game, game.scene(), true);
}
