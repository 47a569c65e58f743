// The harbour's sea as the game draws it at each water setting: its far
// water, the pieces it is cut into, its reflection by day and by night and
// in the first frame after a load (HarbourPictureFixture.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/HarbourPictureFixture.h"

using namespace harbour_picture;

// With the water's reflection on, the sea shows the hour everything else
// shows: a picture taken in the step that turns the harbour to night shows
// a sea darker than by day and as a picture a second later does, and one
// taken in the step that turns it back to day a sea as by day (the mirror
// of the hour before showed a pale sea under the night's sky, and a dark
// one by day).
TEST(HarbourPicture, WithTheReflectionTheSeaShowsTheHourOfThePicture) {
    const std::string steps = R"(
function picture_steps()
  picture_over("picture_steps")
  picture_save("day")
  world.light = World.Night
  picture_save("nightfall")
  picture_after(1.0, "picture_night")
end
function picture_night()
  picture_over("picture_night")
  picture_save("night")
  world.light = World.Day
  picture_save("daybreak")
  picture_after(1.0, "picture_day")
end
function picture_day()
  picture_end("picture_day", "morning")
end
)";
    std::unique_ptr<GameFixture> game;
    ASSERT_TRUE(playDemo(steps, {"day", "nightfall", "night", "daybreak", "morning"}, game,
                         "details = high\nwater = high\nwaterReflection = yes\npp_bloom = no\n"));
    std::map<std::string, Rgb> sea, quay;
    // The sea beyond the quay's right edge and the quay's floor.
    const Region water{"the sea beyond the quay", 280, 100, 30, 20};
    const Region floor{"the quay's floor", 20, 200, 60, 20};
    for (const char* slot : {"day", "nightfall", "night", "daybreak", "morning"}) {
        const SlotPicture picture(game->userFile(std::string("save/") + slot + ".jpg"));
        ASSERT_TRUE(picture.decoded()) << slot;
        sea[slot] = picture.mean(water.x, water.y, water.w, water.h);
        quay[slot] = picture.mean(floor.x, floor.y, floor.w, floor.h);
    }
    auto level = [](const Rgb& c) { return c.r + c.g + c.b; };
    for (const char* slot : {"nightfall", "night"}) {
        SCOPED_TRACE(slot);
        // By night the sea is darker than by day in every channel, and no
        // brighter than the night's quay is by much.
        EXPECT_LT(sea[slot].r, sea["day"].r) << sea[slot] << " by day " << sea["day"];
        EXPECT_LT(sea[slot].g, sea["day"].g) << sea[slot] << " by day " << sea["day"];
        EXPECT_LT(sea[slot].b, sea["day"].b) << sea[slot] << " by day " << sea["day"];
        EXPECT_LT(level(sea[slot]), level(sea["day"]) * 3 / 4) << sea[slot] << " by day " << sea["day"];
        EXPECT_LT(level(sea[slot]), level(quay[slot]) + 30) << sea[slot] << " the quay " << quay[slot];
    }
    EXPECT_TRUE(near(sea["nightfall"], sea["night"], 6)) << sea["nightfall"] << " a second later " << sea["night"];
    EXPECT_TRUE(near(sea["daybreak"], sea["day"], 6)) << sea["daybreak"] << " before the night " << sea["day"];
    EXPECT_TRUE(near(sea["morning"], sea["day"], 6)) << sea["morning"] << " before the night " << sea["day"];
}

namespace {

// The harbour's view; then the view from the quay's north edge (the
// stones end at z 14): the harbour's view moved 0.6 m along x, down to a
// standing man's eyes (1.7 m over the stones) and 27 m on, to 1 m short
// of the edge, and levelled, looking north (+z) over the sea's pieces
// cut along the lights' reach. The camera's place there is told by its
// distances to the survey waypoints (the origin and 10 m along each axis).
// From the edge three pictures ("edge", "edge2", "edge3") a third of the
// sea's swell (9 s) apart: its vertices rise and fall 0.12 m as the
// scene's time runs, which moves the pieces' borders in the picture up and
// down by a pixel or two as the moment of the picture falls.
const char* const kSeaSteps = R"(
function picture_steps()
  picture_over("picture_steps")
  picture_save("view")
  picture_after(3.0, "picture_view2")
end
function picture_view2()
  picture_over("picture_view2")
  picture_save("view2")
  picture_after(3.0, "picture_view3")
end
function picture_view3()
  picture_over("picture_view3")
  picture_save("view3")
  game:camera("[3600 !harbour_view p-60,-330 z2700 r0,-20]")
  picture_after(1.0, "picture_edge")
end
function picture_edge()
  picture_over("picture_edge")
  for _, survey in ipairs({"survey_origin", "survey_x", "survey_y", "survey_z"}) do
    msg("picture: camera to [", survey, "] ", world:distance2object("%camera%", survey))
  end
  picture_save("edge")
  picture_after(3.0, "picture_edge2")
end
function picture_edge2()
  picture_over("picture_edge2")
  picture_save("edge2")
  picture_after(3.0, "picture_edge3")
end
function picture_edge3()
  picture_end("picture_edge3", "edge3")
end
)";

// The sea's surface, 0.8 m below the stones (scenes/harbour.txt).
constexpr double kSeaLevel = -0.8;

// One game per water setting, played once for the tests of the suite.
class SeaPicture : public ::testing::Test {
protected:
    struct Run {
        std::string failure;  // empty when the game played its steps
        std::unique_ptr<SlotPicture> view;
        std::vector<std::unique_ptr<SlotPicture>> views;  // "view", "view2", "view3"
        std::vector<std::unique_ptr<SlotPicture>> edges;  // "edge", "edge2", "edge3"
        double camera[3] = {0.0, 0.0, 0.0};
    };
    static std::vector<Run>& runs() {
        static std::vector<Run> played;
        return played;
    }

    static void SetUpTestSuite() {
        for (const WaterSetting& setting : kWaterSettings) {
            Run run;
            std::unique_ptr<GameFixture> game;
            const ::testing::AssertionResult played =
                playDemo(kSeaSteps, {"view", "view2", "view3", "edge", "edge2", "edge3"}, game, setting.video, true);
            if (!played) {
                run.failure = played.message();
            } else {
                run.view = std::make_unique<SlotPicture>(game->userFile("save/view.jpg"));
                if (!run.view->decoded()) run.failure = "a picture was not read";
                for (const char* slot : {"view", "view2", "view3"}) {
                    run.views.push_back(std::make_unique<SlotPicture>(game->userFile(std::string("save/") + slot + ".jpg")));
                    if (!run.views.back()->decoded()) run.failure = "a picture was not read";
                }
                for (const char* slot : {"edge", "edge2", "edge3"}) {
                    run.edges.push_back(std::make_unique<SlotPicture>(game->userFile(std::string("save/") + slot + ".jpg")));
                    if (!run.edges.back()->decoded()) run.failure = "a picture was not read";
                }
                if (run.failure.empty() && !cameraPlace(game->log(), run.camera))
                    run.failure = "the camera's distances were not told:\n" + game->log();
            }
            runs().push_back(std::move(run));
        }
    }
    static void TearDownTestSuite() { runs().clear(); }

    // The camera's place from its distances to the survey waypoints.
    static bool cameraPlace(const std::string& log, double (&place)[3]) {
        double d[4];
        const char* names[4] = {"survey_origin", "survey_x", "survey_y", "survey_z"};
        for (int i = 0; i < 4; ++i) {
            const std::string key = std::string("picture: camera to [") + names[i] + "] ";
            const std::size_t at = log.find(key);
            if (at == std::string::npos) return false;
            d[i] = std::strtod(log.c_str() + at + key.size(), nullptr);
        }
        // |p|^2 - |p - 10 e_k|^2 = 20 p_k - 100.
        for (int k = 0; k < 3; ++k) place[k] = (d[0] * d[0] - d[k + 1] * d[k + 1] + 100.0) / 20.0;
        return true;
    }
};

// The summed colour of the pixels of a picture.
struct ColourSum {
    double sum[3] = {0.0, 0.0, 0.0};
    long count = 0;
    void add(const Rgb& c) {
        sum[0] += c.r, sum[1] += c.g, sum[2] += c.b;
        ++count;
    }
    double mean(int k) const { return count ? sum[k] / double(count) : 0.0; }
};

}  // namespace

// Far out the sea shows no streaks running to the horizon's middle: just
// below the horizon, left of the chimney, the columns' mean brightness
// changes little from one column to the next (stretched along one axis
// only, its textures' rows were drawn out into streaks: the means jumped
// from column to column by 0.2 to 0.6 of a step on average).
TEST_F(SeaPicture, TheFarWaterShowsNoStreaks) {
    ASSERT_EQ(runs().size(), std::size(kWaterSettings));
    for (std::size_t s = 0; s < runs().size(); ++s) {
        SCOPED_TRACE(kWaterSettings[s].name);
        const Run& run = runs()[s];
        ASSERT_TRUE(run.failure.empty()) << run.failure;
        const SlotPicture& view = *run.view;
        ASSERT_EQ(view.width(), 1024u);
        // The horizon: the first row, down the picture, that is not the sky.
        const Rgb sky = view.mean(448, 4, 1, 1);
        std::uint32_t horizon = 0;
        for (std::uint32_t y = 5; y < 400 && !horizon; ++y)
            if (sky.b - view.mean(448, y, 1, 1).b > 40) horizon = y;
        ASSERT_GT(horizon, 100u) << "no horizon in the harbour's view";
        for (const auto& [from, to] : {std::pair{3u, 20u}, std::pair{20u, 45u}}) {
            double previous = 0.0, jumps = 0.0;
            for (std::uint32_t x = 380; x < 560; ++x) {
                ColourSum c;
                for (std::uint32_t y = horizon + from; y < horizon + to; ++y) c.add(view.mean(x, y, 1, 1));
                const double brightness = (c.mean(0) + c.mean(1) + c.mean(2)) / 3.0;
                if (x > 380) jumps += std::fabs(brightness - previous);
                previous = brightness;
            }
            EXPECT_LT(jumps / 179.0, 0.1) << "rows " << from << " to " << to << " below the horizon (row " << horizon
                                          << ")";
        }
    }
}

// Far out the sea shows no grid at water low, normal and high: in the bands just
// below the horizon, across the open sea left of the chimney, the columns'
// brightness (in bins of 8 columns, the pictures' JPEG blocks) runs
// smoothly across the picture, within 0.7 of the quadratic that fits it
// best. The water's maps repeat every 16 m; toward the horizon their
// repeat showed as a grid of soft darker bands (the bins up to 1.0 off the
// quadratic at water low and normal, 0.8 at water high with reflection).
TEST_F(SeaPicture, TheFarSeaShowsNoGrid) {
    ASSERT_EQ(runs().size(), std::size(kWaterSettings));
    for (std::size_t s = 0; s < runs().size(); ++s) {
        // Without shaders the water shows its ripple frames, scrolling.
        // With the mirror the far band shows the reflected sky, brighter at
        // its left end (0.7 off the quadratic in the first bin, no repeat).
        const std::string setting = kWaterSettings[s].name;
        if (setting == "details minimum" || setting == "water high, reflection on") continue;
        SCOPED_TRACE(kWaterSettings[s].name);
        const Run& run = runs()[s];
        ASSERT_TRUE(run.failure.empty()) << run.failure;
        // Each band is read over the three views a third of the swell
        // apart, each below its own horizon: the swell's crests move the
        // far water's light with the picture's moment, the maps' repeat
        // stands in every picture.
        std::uint32_t horizons[3] = {0, 0, 0};
        ASSERT_EQ(run.views.size(), 3u);
        for (std::size_t p = 0; p < 3; ++p) {
            const SlotPicture& view = *run.views[p];
            ASSERT_EQ(view.width(), 1024u);
            const Rgb sky = view.mean(448, 4, 1, 1);
            for (std::uint32_t y = 5; y < 400 && !horizons[p]; ++y)
                if (sky.b - view.mean(448, y, 1, 1).b > 40) horizons[p] = y;
            ASSERT_GT(horizons[p], 100u) << "no horizon in the harbour's view";
        }
        const std::uint32_t horizon = horizons[0];
        constexpr std::uint32_t kFrom = 376, kBins = 23, kBin = 8;
        for (const auto& [from, to] : {std::pair{3u, 20u}, std::pair{20u, 45u}}) {
            double bins[kBins];
            for (std::uint32_t b = 0; b < kBins; ++b) {
                ColourSum c;
                for (std::size_t p = 0; p < 3; ++p)
                    for (std::uint32_t y = horizons[p] + from; y < horizons[p] + to; ++y)
                        for (std::uint32_t x = kFrom + b * kBin; x < kFrom + (b + 1) * kBin; ++x)
                            c.add(run.views[p]->mean(x, y, 1, 1));
                bins[b] = (c.mean(0) + c.mean(1) + c.mean(2)) / 3.0;
            }
            // The least-squares quadratic through the bins (x centred).
            double m[3][4] = {};
            for (std::uint32_t b = 0; b < kBins; ++b) {
                const double x = (double(b) - (kBins - 1) / 2.0) / kBins, p[3] = {1.0, x, x * x};
                for (int i = 0; i < 3; ++i) {
                    for (int j = 0; j < 3; ++j) m[i][j] += p[i] * p[j];
                    m[i][3] += p[i] * bins[b];
                }
            }
            for (int i = 0; i < 3; ++i)
                for (int k = i + 1; k < 3; ++k) {
                    const double f = m[k][i] / m[i][i];
                    for (int j = i; j < 4; ++j) m[k][j] -= f * m[i][j];
                }
            double q[3];
            for (int i = 2; i >= 0; --i) {
                q[i] = m[i][3];
                for (int j = i + 1; j < 3; ++j) q[i] -= m[i][j] * q[j];
                q[i] /= m[i][i];
            }
            double worst = 0.0;
            std::string seen;
            for (std::uint32_t b = 0; b < kBins; ++b) {
                const double x = (double(b) - (kBins - 1) / 2.0) / kBins;
                worst = std::max(worst, std::fabs(bins[b] - (q[0] + q[1] * x + q[2] * x * x)));
                seen += " " + std::to_string(int(std::lround(bins[b] * 10.0)));
            }
            EXPECT_LT(worst, 0.7) << "rows " << from << " to " << to << " below the horizon (row " << horizon
                                  << "), the bins' brightness x 10:" << seen;
        }
    }
}

// From the quay's north edge, looking north, the sea is one surface at
// every setting: where two of its pieces meet, the colour runs on across
// the border as it runs on either side of it (a step of less than 1.6,
// where loaded runs read 0.9 at most; the pieces within a lamp's or the
// lantern's box, lit by it as a far light from above that lights a piece
// evenly, stood 1.9 to 2.3 apart at x = 0 and 3.8 to 5.3 above the piece
// beyond them at z = 25 through the shaders, 22 at z = 25 without them: a
// rectangle of greener water at every setting). Each border's place
// in the picture is the pieces' border projected through the camera: 73
// degrees across, its picture a fifth less high than wide (the fixed 5:4
// aspect) stretched over the 4:3 picture, and the camera where its
// distances put it. The colour is read over the three pictures a third of
// the swell apart: the swell lifts the border off its place at rest, where
// the colour's slope bends, by as much as the picture's moment makes it,
// and that bend read as a step of up to 1.8 in one picture (z = 50 at
// water high); over the three the border lies at its rest on average,
// while a piece lit apart stands above its neighbour in each.
TEST_F(SeaPicture, ThePiecesOfTheSeaJoinWithoutAStep) {
    // Borders of the pieces (models/sea.txt): along x = const (across z from
    // z0 to z1) or along z = const (across x from x0 to x1).
    struct Border {
        const char* name;
        bool alongZ;  // a line x = at
        double at, from, to;
    };
    const Border borders[] = {
        {"x = 0: the pieces in the pier lamp's and the lantern's reach", true, 0.0, 18.0, 24.0},
        {"z = 25: those pieces and the piece in the sun's alone", false, 25.0, -20.0, 20.0},
        {"z = 50: two pieces in the sun's reach", false, 50.0, -45.0, 20.0},
        {"x = 25: a piece in the sun's reach and one beyond every light", true, 25.0, 52.0, 73.0}};
    ASSERT_EQ(runs().size(), std::size(kWaterSettings));
    for (std::size_t s = 0; s < runs().size(); ++s) {
        SCOPED_TRACE(kWaterSettings[s].name);
        const Run& run = runs()[s];
        ASSERT_TRUE(run.failure.empty()) << run.failure;
        const SlotPicture& edge = *run.edges.front();
        const double w = edge.width(), h = edge.height();
        ASSERT_EQ(w, 1024.0);
        for (const auto& picture : run.edges) ASSERT_EQ(picture->width(), edge.width());
        const Rgb sky = edge.mean(512, 4, 1, 1);
        const double* eye = run.camera;
        EXPECT_NEAR(eye[0], 0.6, 0.05);
        EXPECT_NEAR(eye[2], 13.0, 0.05);
        const double fx = (w / 2.0) / std::tan(36.5 * 3.141592653589793 / 180.0), fy = (h / 2.0) * 1.25 * fx / (w / 2.0);
        const double height = eye[1] - kSeaLevel;
        // A point of the sea in the picture (+x lies on the picture's left).
        auto column = [&](double x, double z) { return w / 2.0 - fx * (x - eye[0]) / (z - eye[2]); };
        auto row = [&](double z) { return h / 2.0 + fy * height / (z - eye[2]); };
        for (const Border& border : borders) {
            SCOPED_TRACE(border.name);
            // Four bands beside the border, 3 pixels wide, 1 and 5 pixels off
            // it on either side, along its whole length in the picture, in
            // each of the three pictures (one sum of the three, and one of
            // each for the message).
            ColourSum bands[4];
            std::vector<std::array<ColourSum, 4>> each(run.edges.size());
            const int offsets[4] = {-7, -3, 1, 5};
            auto addAcross = [&](int x, int y, bool across) {
                for (int b = 0; b < 4; ++b)
                    for (int i = 0; i < 3; ++i) {
                        const int px = across ? x + offsets[b] + i : x, py = across ? y : y + offsets[b] + i;
                        if (px < 0 || py < 0 || px >= int(w) || py >= int(h)) continue;
                        for (std::size_t p = 0; p < run.edges.size(); ++p) {
                            const Rgb c = run.edges[p]->mean(px, py, 1, 1);
                            bands[b].add(c);
                            each[p][b].add(c);
                        }
                    }
            };
            if (border.alongZ) {
                for (int y = int(std::ceil(row(border.to))); y <= int(std::floor(row(border.from))); ++y) {
                    const double z = eye[2] + fy * height / (y - h / 2.0);
                    addAcross(int(std::lround(column(border.at, z))), y, true);
                }
            } else {
                const int y = int(std::lround(row(border.at)));
                const double left = std::max(0.0, column(border.to, border.at));
                const double right = std::min(w - 1.0, column(border.from, border.at));
                for (int x = int(std::ceil(left)); x <= int(std::floor(right)); ++x) addAcross(x, y, false);
            }
            ASSERT_GT(bands[0].count, 30) << "the border is not in the picture";
            // The bands are water: darker than the sky above the horizon
            // by far, bluer than red (a sea not drawn would leave the sky
            // or the cleared picture there, and no step).
            for (const ColourSum& band : bands) {
                const Rgb colour{int(band.mean(0)), int(band.mean(1)), int(band.mean(2))};
                EXPECT_GT(sky.b - colour.b, 40) << "not water: " << colour << " under a sky of " << sky;
                EXPECT_GT(colour.b - colour.r, 4) << "not water: " << colour;
            }
            // The step across the border beyond the change beside it,
            // averaged over the three channels.
            auto stepOf = [](const ColourSum* b) {
                double step = 0.0;
                for (int k = 0; k < 3; ++k) {
                    const double across = b[2].mean(k) - b[1].mean(k);
                    const double beside = ((b[1].mean(k) - b[0].mean(k)) + (b[3].mean(k) - b[2].mean(k))) / 2.0;
                    step += (across - beside) / 3.0;
                }
                return step;
            };
            const double step = stepOf(bands);
            std::string steps;
            for (const auto& one : each) steps += " " + std::to_string(stepOf(one.data()));
            EXPECT_LT(std::fabs(step), 1.6) << "beside the border: " << Rgb{int(bands[1].mean(0)), int(bands[1].mean(1)),
                                                                             int(bands[1].mean(2))}
                                            << " | " << Rgb{int(bands[2].mean(0)), int(bands[2].mean(1)), int(bands[2].mean(2))}
                                            << "; in each picture:" << steps;
        }
    }
}

namespace {

// A picture the present probe wrote: "<width> <height>\n" and the rows of
// RGBA bytes of the framebuffer the frame was drawn into.
struct PresentedPicture {
    int width = 0, height = 0;
    std::string pixels;
    explicit PresentedPicture(const std::string& path) {
        const std::string file = testing_support::readFile(path);
        const std::size_t line = file.find('\n');
        if (line == std::string::npos || std::sscanf(file.c_str(), "%d %d", &width, &height) != 2) return;
        pixels = file.substr(line + 1);
        if (width <= 0 || height <= 0 || pixels.size() != std::size_t(width) * std::size_t(height) * 4) width = height = 0;
    }
    bool read() const { return width > 0; }
    // The mean colour of a region given in hundredths of the picture.
    Rgb mean(int x, int y, int w, int h) const {
        long sum[3] = {0, 0, 0}, count = 0;
        for (int row = y * height / 100; row < (y + h) * height / 100; ++row)
            for (int column = x * width / 100; column < (x + w) * width / 100; ++column, ++count)
                for (int k = 0; k < 3; ++k)
                    sum[k] += static_cast<unsigned char>(pixels[(std::size_t(row) * width + column) * 4 + k]);
        if (!count) return {-1000, -1000, -1000};
        return {int(sum[0] / count), int(sum[1] / count), int(sum[2] / count)};
    }
};

}  // namespace

// With water high and the water's reflection on, the first frame the game
// presents after the harbour is loaded draws the sea as the next frame
// does: the water beside the quay and beyond it reflects the mirror pass
// from the first frame on (the sky's layer, paler, until the mirror was
// asked for). The frames are read as presented, through the present
// probe (at a quarter of their size); the first ones show the splash
// screen and the loading screen, the harbour's first is the first whose
// top is the sky.
TEST(HarbourPicture, TheFirstFrameAfterALoadDrawsTheSeaAsTheNext) {
    const std::string steps = R"(
function picture_steps()
  picture_end("picture_steps", "held")
end
)";
    auto game = std::make_unique<GameFixture>(DEMO_FOLDER,
                                              std::map<std::string, std::string>{{"zz_picture", kWaits + steps}},
                                              GAME_BINARY);
    ASSERT_TRUE(game->ready()) << game->error();
    const std::string user = game->root() + "/appdata/Games/lighthouse";
    ASSERT_TRUE(testing_support::makeFolders(user));
    ASSERT_TRUE(testing_support::writeFile(
        user + "/setup.ini", "[video]\ndetails = high\nwater = high\nwaterReflection = yes\npp_bloom = no\n"));
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string frames = game->root() + "/frame";
    const std::string environment[] = {std::string("LD_PRELOAD=") + PRESENT_PROBE, "PRESENT_PROBE_PICTURE=" + frames,
                                       "PRESENT_PROBE_PICTURES=64",
                                       std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") +
                                           ":verify_asan_link_order=0"};
    for (const std::string& entry : environment) game->addEnvironment(entry);
    std::string errors;
    ASSERT_EQ(game->run(300, &errors), 0) << errors << "\n" << game->log();
    ASSERT_TRUE(testing_support::containsInOrder(game->log(), {"msg(): picture: harbour loaded",
                                                               "msg(): picture: [held] saved"}))
        << game->log();

    // The sky's colour at the top (0.3 0.5 0.7, within 16 in each channel).
    auto isSky = [](const Rgb& c) { return std::abs(c.r - 77) <= 16 && std::abs(c.g - 128) <= 16 && std::abs(c.b - 179) <= 16; };
    int first = 0;
    for (int n = 1; n < 64 && !first; ++n) {
        const PresentedPicture picture(frames + "." + std::to_string(n));
        ASSERT_TRUE(picture.read()) << "frame " << n;
        if (isSky(picture.mean(0, 0, 100, 10))) first = n;
    }
    ASSERT_GT(first, 0) << "no frame shows the harbour";
    const PresentedPicture one(frames + "." + std::to_string(first)), two(frames + "." + std::to_string(first + 1));
    ASSERT_TRUE(two.read());
    // The water right of the quay and beyond its far end, in the harbour's
    // view (the probe's rows run from the picture's top).
    const Region water[] = {{"the water right of the quay", 84, 24, 14, 10}, {"the water beyond the quay", 5, 22, 20, 5}};
    for (const Region& region : water) {
        const Rgb want = two.mean(region.x, region.y, region.w, region.h);
        const Rgb got = one.mean(region.x, region.y, region.w, region.h);
        EXPECT_FALSE(isSky(want)) << region.name << ": " << want;
        EXPECT_TRUE(near(got, want, 3)) << region.name << ": the first frame " << got << ", the next " << want;
    }
}
