// A restore gives the moment the game was saved at: its world and game time,
// and its sounds under way, however often the load redraws its screen.
#include <gtest/gtest.h>

#include <string>

#include "app/HarbourRestoreFixture.h"
#include "foundation/TimeCore.h"

using namespace harbour_restore;

namespace {

struct Clocks {
    double world = 0.0, game = 0.0;
};

Clocks clocksOf(const TimeCore& clocks) { return {clocks.worldTime.time, clocks.gameTime.time}; }

}  // namespace

// The harbour saved with its bell ringing, a few frames in, then restored
// from the start menu and over a running harbour, the loading screen
// redrawn at every report of the load: the restored game stands at the
// saved world and game time, its bell still under way, and a save made at
// once holds those times.
TEST(RestoredMoment, ARestoreComesBackAtTheSavedTimeWithItsSoundsUnderWay) {
    std::string saved;
    Clocks atSave;
    {
        HarbourGame first(harbourData());
        ASSERT_TRUE(first.built);
        loadTheHarbour(first);
        TimeCore& clocks = first.s.f.clocks;
        for (int frame = 0; frame < 4; ++frame) clocks.step();
        ASSERT_TRUE(first.s.runPosted("saved = game:save('moment')"));
        ASSERT_EQ(first.s.text("saved"), "true");
        atSave = clocksOf(clocks);
        saved = readFile(first.s.userSave("moment"));
    }
    ASSERT_FALSE(saved.empty());

    struct Case {
        const char* name;
        bool overRunningGame;
    };
    for (const Case& c : {Case{"from the start menu", false}, Case{"over the running harbour", true}}) {
        SCOPED_TRACE(c.name);
        HarbourGame game(harbourData());
        ASSERT_TRUE(game.built);
        game.s.f.redrawAlways();
        TimeCore& clocks = game.s.f.clocks;
        if (c.overRunningGame) {
            loadTheHarbour(game);
            for (int frame = 0; frame < 2; ++frame) clocks.step();
        }
        ASSERT_TRUE(writeFile(game.s.userSave("moment"), saved));
        ASSERT_TRUE(game.s.runPosted("game:restore('moment')\nrestored = game:state()\n"
                                     "bell = soundManager:get(SoundManager.Effect, 'bell') ~= nil"));
        ASSERT_EQ(game.s.text("restored"), "true");
        const Clocks restored = clocksOf(clocks);
        EXPECT_EQ(restored.world, atSave.world);
        EXPECT_EQ(restored.game, atSave.game);
        EXPECT_EQ(game.s.text("bell"), "true");
        // The first frame of the restored game passes nothing of the load.
        clocks.step();
        EXPECT_EQ(clocks.gameTime.time, atSave.game);
        EXPECT_EQ(clocks.worldTime.time, atSave.world);
    }
}
