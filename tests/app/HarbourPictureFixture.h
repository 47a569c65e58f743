// The built demo's harbour as the game draws it on the GL backend, headless,
// for the picture tests (HarbourPictureTest, SeaPictureTest,
// RainPictureTest, WaterPictureTest): a copy of the demo whose extra
// scripts package replaces "game_start" with a short script, played to its
// end. The pictures are the screenshots at the start of its save slots,
// each drawn from the live scene at its save; regions of them are compared
// with tolerances.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/Image.h"
#include "support/GameFixture.h"
#include "support/PackageFixture.h"
#include "support/TestSupport.h"

namespace harbour_picture {

using testing_support::GameFixture;

// The script's waits: a timer of the scene's time, or of the global list
// (which runs while a restored game stands in the still-frame mode), whose
// period starts the named step. Each step stops its own timer (a timer
// cannot be deleted inside its event).
inline const char* const kWaits = R"(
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

inline std::ostream& operator<<(std::ostream& out, const Rgb& c) {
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
    std::uint32_t width() const { return decoded_ ? image_.width : 0; }
    std::uint32_t height() const { return decoded_ ? image_.height : 0; }

    // The mean colour of a region of the picture (320 x 240 unless the
    // game asks for another size).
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

// A scene of a test's own: its name and its stored files (scene data, sky,
// light sets, waypoints, actions, models, textures).
struct OwnScene {
    std::string name;
    std::vector<testing_support::FixtureFile> files;
};

struct Region {
    const char* name;
    std::uint32_t x, y, w, h;
};

inline bool near(const Rgb& a, const Rgb& b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// A colour at details minimum close to the shaders' (want): each channel
// within a quarter of the shaders' value, or for dark values (where a few
// levels are a large share) within three quarters of it and a level (2 at
// least, 15 at most), so that the tolerance follows the value: a black
// surface is not close to a night sea of 1 6 8. share, where given, is
// the part of the value allowed in place of a quarter (3: a third).
inline bool closeToShaders(const Rgb& got, const Rgb& want, int share = 4) {
    const int x[3] = {got.r, got.g, got.b}, y[3] = {want.r, want.g, want.b};
    for (int c = 0; c < 3; ++c)
        if (std::abs(x[c] - y[c]) > std::max(y[c] / share, std::min(15, std::max(2, 1 + y[c] * 3 / 4)))) return false;
    return true;
}

// The demo with the waits and the script's steps (from "picture_steps"),
// played to its end; fails with the log unless it ended by itself with
// the harbour loaded and each slot saved in order.
// video, when given, is the player's [video] section of setup.ini (the
// player's folder is written before the game starts, as the player's
// options leave it); large asks for slot pictures of 1024 x 768.
// scene, when given, is a scene of the test's own (its stored files, the
// scene's name first), packed as a later database folder's scenes package
// over the demo's, so that the game finds it with the demo's textures; the
// steps then load it in place of the harbour.
inline ::testing::AssertionResult playDemo(const std::string& steps, const std::vector<std::string>& slots,
                                           std::unique_ptr<GameFixture>& game, const std::string& video = "",
                                           bool large = false, const OwnScene& scene = {}) {
    game = std::make_unique<GameFixture>(DEMO_FOLDER, std::map<std::string, std::string>{{"zz_picture", kWaits + steps}},
                                         GAME_BINARY);
    if (!game->ready()) return ::testing::AssertionFailure() << game->error();
    if (!scene.files.empty()) {
        testing_support::FixturePackage package;
        package.rule = "#\\scenes.pak";
        package.folder = 1;
        package.files = scene.files;
        // The package's number is its place among the rules file's packages.
        const std::string rules = testing_support::readFile(game->root() + "/data.txt");
        int number = 0;
        for (std::size_t at = rules.find('['); at != std::string::npos; at = rules.find('[', at + 1), ++number)
            if (rules.compare(at + 1, package.rule.size() + 1, package.rule + "]") == 0) break;
        if (!testing_support::writeFile(testing_support::fixturePackagePath(game->root(), package),
                                        testing_support::fixturePackageBytes(package, number)))
            return ::testing::AssertionFailure() << "the scene's package not written";
    }
    if (!video.empty()) {
        const std::string user = game->root() + "/appdata/Games/lighthouse";
        if (!testing_support::makeFolders(user) || !testing_support::writeFile(user + "/setup.ini", "[video]\n" + video))
            return ::testing::AssertionFailure() << "setup.ini not written";
    }
    if (large) {
        const std::string ini = game->root() + "/game.ini";
        if (!testing_support::writeFile(ini, testing_support::readFile(ini) +
                                                 "\n[game]\nscreenshot_width = 1024\nscreenshot_height = 768\n"))
            return ::testing::AssertionFailure() << "game.ini not written";
    }
    std::string errors;
    const int code = game->run(300, &errors);
    const std::string log = game->log();
    if (code != 0) return ::testing::AssertionFailure() << "exit " << code << "\n" << errors << "\n" << log;
    std::vector<std::string> lines = {"msg(): picture: " + (scene.name.empty() ? "harbour" : scene.name) + " loaded"};
    for (const std::string& slot : slots) lines.push_back("msg(): picture: [" + slot + "] saved");
    std::string missing;
    if (!testing_support::containsInOrder(log, lines, &missing))
        return ::testing::AssertionFailure() << "not logged: " << missing << "\n" << log;
    return ::testing::AssertionSuccess();
}

// The demo played through the steps with shaders ([0]) and at details
// minimum ([1]) (no mirror, no bloom): the mean colours of the regions in
// each slot's picture, by "slot region"; fails unless each game logged the
// line too, when one is given.
inline ::testing::AssertionResult playWithAndWithoutShaders(const std::string& steps,
                                                            const std::vector<std::string>& slots,
                                                            const std::vector<Region>& regions,
                                                            std::map<std::string, Rgb> (&seen)[2],
                                                            const std::string& line = "", const OwnScene& scene = {}) {
    const char* const video[2] = {"details = high\nwater = high\nwaterReflection = no\npp_bloom = no\n",
                                  "details = minimum\nwater = normal\nwaterReflection = no\npp_bloom = no\n"};
    for (int minimum = 0; minimum < 2; ++minimum) {
        std::unique_ptr<GameFixture> game;
        if (auto played = playDemo(steps, slots, game, video[minimum], false, scene); !played) return played;
        if (!line.empty() && game->log().find(line) == std::string::npos)
            return ::testing::AssertionFailure() << "not logged: " << line << "\n" << game->log();
        for (const std::string& slot : slots) {
            const SlotPicture picture(game->userFile("save/" + slot + ".jpg"));
            if (!picture.decoded()) return ::testing::AssertionFailure() << slot << " not decoded";
            for (const Region& region : regions)
                seen[minimum][slot + " " + region.name] = picture.mean(region.x, region.y, region.w, region.h);
        }
    }
    return ::testing::AssertionSuccess();
}

// The water settings of the player's options as setup.ini holds them (no
// post-processing: each picture is the scene as drawn).
struct WaterSetting {
    const char* name;
    const char* video;
};
const WaterSetting kWaterSettings[] = {
    {"water low", "details = normal\nwater = low\nwaterReflection = no\npp_bloom = no\n"},
    {"water normal", "details = normal\nwater = normal\nwaterReflection = no\npp_bloom = no\n"},
    {"water high", "details = high\nwater = high\nwaterReflection = no\npp_bloom = no\n"},
    {"water high, reflection on", "details = high\nwater = high\nwaterReflection = yes\npp_bloom = no\n"},
    {"details minimum", "details = minimum\nwater = normal\nwaterReflection = no\npp_bloom = no\n"}};

}  // namespace harbour_picture
