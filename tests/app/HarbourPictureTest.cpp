// The built demo's harbour as the game draws it on the GL backend, headless:
// a copy of the demo whose extra scripts package replaces "game_start" with
// a short script, played to its end. The pictures are the screenshots at
// the start of its save slots, each drawn from the live scene at its save;
// regions of them are compared with tolerances.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Image.h"
#include "support/GameFixture.h"
#include "support/TestSupport.h"

using testing_support::GameFixture;

namespace {

// The script's waits: a timer of the scene's time, or of the global list
// (which runs while a restored game stands in the still-frame mode), whose
// period starts the named step. Each step stops its own timer (a timer
// cannot be deleted inside its event).
const char* const kWaits = R"(
function picture_timers(global)
  return global and timersAPI:getGlobal() or timersAPI:get()
end
function picture_after(seconds, step, global)
  local timer = picture_timers(global):create(step, seconds)
  if timer == nil then
    msg("picture: no timer for ", step)
    world:quitGame()
    return
  end
  -- Event 6 is the timer's "onAction".
  timer:setEvent(6, step)
end
function picture_over(step, global)
  local timer = picture_timers(global):get(step)
  if timer ~= nil then
    timer:stop()
  end
end
function picture_save(slot)
  msg("picture: [", slot, "] ", game:save(slot) and "saved" or "not saved")
end
-- The last step: its picture, then the game ends.
function picture_end(step, slot)
  picture_over(step)
  picture_save(slot)
  world:quitGame()
end
-- The harbour loaded from a posted event and watched from its view in the
-- free view; two seconds of its frames, then the script's own steps.
function game_start()
  sendEvent("picture_load")
end
function picture_load()
  msg("picture: harbour ", game:load("harbour") and "loaded" or "not loaded")
  game:camera("[1 !harbour_view]")
  picture_after(2.0, "picture_steps")
end
)";

struct Rgb {
    int r = 0, g = 0, b = 0;
};

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// A slot's picture: the JPEG at the start of the save file (its length is
// the footer's last word but one).
class SlotPicture {
public:
    explicit SlotPicture(const std::string& path) {
        const std::string file = path.empty() ? std::string() : testing_support::readFile(path);
        if (file.size() < 8) return;
        std::uint32_t length = 0;
        std::memcpy(&length, file.data() + file.size() - 8, 4);
        if (length == 0 || length > file.size()) return;
        decoded_ = decodeImage(reinterpret_cast<const std::uint8_t*>(file.data()), length, image_) &&
                   image_.pixels() && image_.bytesPerPixel >= 3;
    }
    bool decoded() const { return decoded_; }

    // The mean colour of a region of the 320 x 240 picture.
    Rgb mean(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) const {
        long sum[3] = {0, 0, 0};
        if (!decoded_ || x + w > image_.width || y + h > image_.height || w == 0 || h == 0) return {-1000, -1000, -1000};
        for (std::uint32_t row = y; row < y + h; ++row)
            for (std::uint32_t column = x; column < x + w; ++column) {
                const std::uint8_t* p =
                    image_.pixels() + (static_cast<std::size_t>(row) * image_.width + column) * image_.bytesPerPixel;
                // Stored blue, green, red.
                for (int k = 0; k < 3; ++k) sum[k] += p[2 - k];
            }
        const long count = static_cast<long>(w) * h;
        return {int(sum[0] / count), int(sum[1] / count), int(sum[2] / count)};
    }

private:
    TgaImage image_;
    bool decoded_ = false;
};

struct Region {
    const char* name;
    std::uint32_t x, y, w, h;
};

bool near(const Rgb& a, const Rgb& b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// The demo with the waits and the script's steps (from "picture_steps"),
// played to its end; fails with the log unless it ended by itself with
// the harbour loaded and each slot saved in order.
::testing::AssertionResult playDemo(const std::string& steps, const std::vector<std::string>& slots,
                                    std::unique_ptr<GameFixture>& game) {
    game = std::make_unique<GameFixture>(DEMO_FOLDER, std::map<std::string, std::string>{{"zz_picture", kWaits + steps}},
                                         GAME_BINARY);
    if (!game->ready()) return ::testing::AssertionFailure() << game->error();
    std::string errors;
    const int code = game->run(300, &errors);
    const std::string log = game->log();
    if (code != 0) return ::testing::AssertionFailure() << "exit " << code << "\n" << errors << "\n" << log;
    std::vector<std::string> lines = {"msg(): picture: harbour loaded"};
    for (const std::string& slot : slots) lines.push_back("msg(): picture: [" + slot + "] saved");
    std::string missing;
    if (!testing_support::containsInOrder(log, lines, &missing))
        return ::testing::AssertionFailure() << "not logged: " << missing << "\n" << log;
    return ::testing::AssertionSuccess();
}

}  // namespace

// The harbour saved, then restored: the restored game stands in the
// still-frame mode, where its objects do not update, until the script
// switches the camera. Its first picture, a picture after half a second of
// its still frames and one after a second in the free view all show the
// harbour as it was saved: the sun on the quay's floor and the house's
// front, and the crate's shadow.
TEST(HarbourPicture, ARestoredHarbourLooksAsItWasSaved) {
    const std::string steps = R"(
function picture_steps()
  picture_over("picture_steps")
  picture_save("saved")
  sendEvent("picture_restore")
end
function picture_restore()
  game:restore("saved")
  msg("picture: restore ", game:state() and "done" or "failed", ", camera ", world.camera)
  picture_save("restored")
  picture_after(0.5, "picture_still", true)
end
function picture_still()
  picture_over("picture_still", true)
  picture_save("still")
  world.camera = 0
  picture_after(1.0, "picture_running")
end
function picture_running()
  picture_end("picture_running", "running")
end
)";
    std::unique_ptr<GameFixture> game;
    ASSERT_TRUE(playDemo(steps, {"saved", "restored", "still", "running"}, game));
    EXPECT_TRUE(game->log().find("msg(): picture: restore done, camera 6") != std::string::npos);

    const SlotPicture saved(game->userFile("save/saved.jpg"));
    ASSERT_TRUE(saved.decoded());
    const Region floor{"the quay's floor", 20, 200, 60, 20};
    const Region shadow{"the crate's shadow", 218, 150, 12, 8};
    const Region house{"the house's front", 192, 66, 24, 8};
    // The saved harbour is sunlit (a warm floor) and the crate's shadow
    // lies darker on it.
    const Rgb sunlit = saved.mean(floor.x, floor.y, floor.w, floor.h);
    const Rgb shade = saved.mean(shadow.x, shadow.y, shadow.w, shadow.h);
    EXPECT_GT(sunlit.r - sunlit.b, 6) << sunlit;
    EXPECT_GT(sunlit.r - shade.r, 30) << sunlit << " " << shade;
    for (const char* slot : {"restored", "still", "running"}) {
        SCOPED_TRACE(slot);
        const SlotPicture picture(game->userFile(std::string("save/") + slot + ".jpg"));
        ASSERT_TRUE(picture.decoded());
        for (const Region& region : {floor, shadow, house}) {
            const Rgb want = saved.mean(region.x, region.y, region.w, region.h);
            const Rgb got = picture.mean(region.x, region.y, region.w, region.h);
            EXPECT_TRUE(near(got, want, 6)) << region.name << ": " << got << " where the save shows " << want;
        }
    }
}

// A picture taken in the step that turns the harbour's time of day to
// night shows the night's sky whole, its low part over the quay as its
// top, as a picture a second later does; the models take the night's
// light sets in both.
TEST(HarbourPicture, APictureTakenAsNightFallsShowsTheNightSky) {
    const std::string steps = R"(
function picture_steps()
  picture_over("picture_steps")
  world.light = World.Night
  picture_save("nightfall")
  picture_after(1.0, "picture_night")
end
function picture_night()
  picture_end("picture_night", "night")
end
)";
    std::unique_ptr<GameFixture> game;
    ASSERT_TRUE(playDemo(steps, {"nightfall", "night"}, game));

    const SlotPicture nightfall(game->userFile("save/nightfall.jpg"));
    const SlotPicture night(game->userFile("save/night.jpg"));
    ASSERT_TRUE(nightfall.decoded());
    ASSERT_TRUE(night.decoded());
    // The sea lies below the horizon (y 48): it reflects the sky's layer,
    // lighter than the night's sky, so it is held to a looser dark.
    struct NightRegion {
        Region region;
        int darkest;
    };
    const NightRegion regions[] = {{{"the top of the sky", 20, 10, 40, 20}, 60},
                                   {{"the sky low over the quay", 280, 25, 30, 15}, 60},
                                   {{"the sea beyond the quay", 280, 100, 30, 20}, 90},
                                   {{"the quay's floor", 20, 200, 60, 20}, 60}};
    for (const auto& [region, darkest] : regions) {
        const Rgb want = night.mean(region.x, region.y, region.w, region.h);
        const Rgb got = nightfall.mean(region.x, region.y, region.w, region.h);
        // The night is dark everywhere.
        EXPECT_LT(want.b, darkest) << region.name << ": " << want;
        EXPECT_TRUE(near(got, want, 6)) << region.name << ": " << got << " where a second later shows " << want;
    }
}
