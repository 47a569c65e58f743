// The headless demo's start-up against a bare floor program, processes
// launched alternately (PairedRun.h), with tests/demo/PresentProbe.cpp preloaded
// into both to see their presents:
//   Startup/first_present   the launch (fork) to the first presented frame
//                           of the game's menu (the demo's splash is
//                           presented before it, from the render core's
//                           start; the menu's frame is the message loop's
//                           first) of the built demo's game, headless (the
//                           offscreen video driver, surfaceless EGL),
//                           against engine_bench_floor startup (an SDL
//                           window, a surfaceless GL 4.5 context, a Lua
//                           state, the data root read) to its one clear; the
//                           process is ended at that present. Counters: the
//                           peak resident memory of each at that point
//                           (game_rss_mib, floor_rss_mib)
//   Startup/first_present_window
//                           the same in a window on a private X display
//                           (Xvfb at 1280 x 960, no window manager) that
//                           the bench starts and ends (where Xvfb cannot
//                           start, on the display DISPLAY names; skipped
//                           with the reason without either): the game
//                           in its window, the floor showing its clear in a
//                           GL window of the desktop's size on that display
//                           (the game's first run is full screen at the
//                           desktop's size); the window's set-up is part of
//                           the time
//   Startup/splash          the game launched headless to its first present
//                           (the splash) against engine_bench_floor splash:
//                           the floor's start-up drawing the same picture
//                           (the splash file as a texture, its own shaders,
//                           one quad over the game's picture area). The two
//                           presented pictures are read back in a first
//                           launch of each and compared before the timed
//                           ones. Counters game_rss_mib and floor_rss_mib
//                           (peak resident memory to that present) and
//                           rss_x_floor, their ratio
//   Startup/tour            the whole headless tour of the demo, launched
//                           to its end; counter tour_peak_rss_mib, the
//                           peak resident memory of the run
//   Startup/tour_memory     the headless tour's peak resident memory against
//                           its floor: first the tour is played once with
//                           its GL work recorded (engine_bench_demo_frame
//                           beside a copy of the demo's executable; the
//                           frames whose GL work differs, with the
//                           textures, buffers and programs they use) and
//                           the floor program replays that record in bare
//                           GL (engine_bench_floor tour); the last recorded
//                           frame's picture and the floor's are compared
//                           before the measured launches. Then the game's
//                           tour and the floor launched alternately, each
//                           to its end. Counters: the medians of their
//                           peaks (game_peak_mib, floor_peak_mib), their
//                           ratio (rss_x_floor), the engine's own share
//                           (engine_share_mib: the game's peak less the
//                           floor's), the floor's window and context alone
//                           (floor_base_mib) and the driver's growth for
//                           the tour's frames in the floor (floor_driver_mib:
//                           the floor less its base); the frames played and
//                           kept (tour_frames, kept_frames). With
//                           TOUR_NULL_GAME naming the game of a build made
//                           with ENGINE_NULL_DRAWING (its demo folder's
//                           bin/game), that game's tour is launched in the
//                           same rounds: null_peak_mib, the game's own
//                           driver growth (game_driver_mib: the GL game's
//                           peak less the null one's) and the engine's share
//                           seen without the driver's work
//                           (engine_share_null_mib: the null game's peak less
//                           the floor's base)
// The demo runs with a user and runtime folder of its own under the
// temporary folder. Needs the built demo data folder (target demo_data).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "GLReplay.h"
#include "PairedRun.h"
#include "d3d9/TestScenes.h"

extern char** environ;

namespace {

double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

struct Launch {
    bool ran = false;          // started and ended with exit code 0
    double presentAt = -1.0;   // monotonic seconds of the first present; -1: none
    double seconds = 0.0;      // launch to the first present (or to the end without one)
    double wholeRun = 0.0;     // launch to the end
    double peakMiB = 0.0;      // peak resident memory
};

class Launcher {
public:
    Launcher() {
        folder_ = std::filesystem::temp_directory_path() / ("engine_bench_startup_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_ / "appdata");
        std::filesystem::create_directories(folder_ / "runtime");
    }
    ~Launcher() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Runs the program with the probe preloaded; a positive presents ends
    // it at that present (the process is killed as its line arrives). With
    // a display the program opens its window there, else it runs headless.
    // With a picture file the probe writes the first present's picture there.
    Launch run(const std::vector<std::string>& arguments, int presents, const std::string& display = {},
               const std::string& picture = {}) const {
        int pipeEnds[2];
        Launch launch;
        if (pipe(pipeEnds) != 0) return launch;
        std::vector<std::string> environment;
        auto replaced = [](const std::string& text) {
            for (const char* name : {"LD_PRELOAD=", "SDL_VIDEODRIVER=", "SDL_AUDIODRIVER=", "XDG_DATA_HOME=",
                                     "XDG_RUNTIME_DIR=", "DISPLAY=", "WAYLAND_DISPLAY=", "PRESENT_PROBE_"})
                if (text.rfind(name, 0) == 0) return true;
            return false;
        };
        for (char** entry = environ; *entry; ++entry)
            if (!replaced(*entry)) environment.push_back(*entry);
        environment.push_back(std::string("LD_PRELOAD=") + PRESENT_PROBE);
        environment.push_back("PRESENT_PROBE_FD=" + std::to_string(pipeEnds[1]));
        if (!picture.empty()) environment.push_back("PRESENT_PROBE_PICTURE=" + picture);
        if (display.empty())
            environment.push_back("SDL_VIDEODRIVER=offscreen");
        else
            environment.push_back("DISPLAY=" + display);
        environment.push_back("SDL_AUDIODRIVER=dummy");
        environment.push_back("XDG_DATA_HOME=" + (folder_ / "appdata").string());
        environment.push_back("XDG_RUNTIME_DIR=" + (folder_ / "runtime").string());
        std::vector<char*> argv;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);

        const double start = monotonicSeconds();
        const pid_t child = fork();
        if (child == 0) {
            close(pipeEnds[0]);
            if (FILE* quiet = std::freopen("/dev/null", "w", stdout)) (void)quiet;
            if (FILE* quiet = std::freopen("/dev/null", "w", stderr)) (void)quiet;
            if (chdir(folder_.c_str()) != 0) _exit(126);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(pipeEnds[1]);
        std::string lines;
        char buffer[4096];
        int seen = 0;
        bool ended = false;
        long long nanoseconds = -1;
        for (ssize_t n; !ended && (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
            lines.append(buffer, std::size_t(n));
            // Complete lines only: "present <ns>".
            for (std::size_t at; !ended && (at = lines.find('\n')) != std::string::npos; lines.erase(0, at + 1)) {
                long long value = 0;
                if (std::sscanf(lines.c_str(), "present %lld", &value) != 1) continue;
                if (++seen == presents) {
                    nanoseconds = value;
                    if (child > 0) kill(child, SIGKILL);
                    ended = true;
                }
            }
        }
        close(pipeEnds[0]);
        int status = 0;
        rusage usage{};
        if (child < 0 || wait4(child, &status, 0, &usage) != child) return launch;
        const double end = monotonicSeconds();
        // Ended at the present asked for, or by itself with exit code 0.
        launch.ran = ended || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
        if (nanoseconds >= 0) launch.presentAt = double(nanoseconds) * 1e-9;
        launch.seconds = (launch.presentAt >= 0.0 ? launch.presentAt : end) - start;
        launch.wholeRun = end - start;
        launch.peakMiB = double(usage.ru_maxrss) / 1024.0;
        return launch;
    }

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

// A picture the probe wrote: "<width> <height>\n", then RGBA bytes.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

bool readPicture(const std::filesystem::path& path, Picture& picture) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    const bool sized = std::fscanf(file, "%d %d", &picture.width, &picture.height) == 2 && std::fgetc(file) == '\n' &&
                       picture.width > 0 && picture.height > 0 && picture.width <= 16384 && picture.height <= 16384;
    if (sized) picture.pixels.resize(std::size_t(picture.width) * std::size_t(picture.height) * 4);
    const bool read = sized && std::fread(picture.pixels.data(), 1, picture.pixels.size(), file) == picture.pixels.size();
    std::fclose(file);
    return read;
}

// The same picture: the same size, and at most 2 % of the pixels more than
// 2 apart in a colour (the two draws sample a fraction of a pixel apart,
// which shows on the rows where colours meet). Empty when the same, else
// what differs.
std::string pictureDifference(const Picture& game, const Picture& floor) {
    if (game.width != floor.width || game.height != floor.height)
        return "sizes " + std::to_string(game.width) + "x" + std::to_string(game.height) + " and " +
               std::to_string(floor.width) + "x" + std::to_string(floor.height);
    const std::size_t differing = d3d9_scenes::differingPixels(game.pixels, floor.pixels);
    const std::size_t pixels = game.pixels.size() / 4;
    if (differing * 50 <= pixels) return {};
    return std::to_string(differing) + " of " + std::to_string(pixels) + " pixels differ";
}

const std::vector<std::string> kGame = {DEMO_FOLDER "/bin/game"};
const std::vector<std::string> kFloor = {FLOOR_PROGRAM, "startup", DEMO_FOLDER};
const std::vector<std::string> kSplashFloor = {FLOOR_PROGRAM, "splash", DEMO_FOLDER};

// The game's present that shows its menu: the first when no splash lies
// beside its executable, else the one after the splash's.
int menuPresent() { return std::filesystem::exists(DEMO_FOLDER "/bin/splash_screen.dds") ? 2 : 1; }

// Launch to the game's present given (the menu's first frame, or the
// splash's), the game against the floor program given, headless or on the
// display given.
void firstPresentOn(benchmark::State& state, const std::string& display, int gamePresent,
                    const std::vector<std::string>& floor = kFloor) {
    Launcher launcher;
    std::vector<double> gameMiB, floorMiB;
    bool failed = false;
    auto launch = [&](const std::vector<std::string>& program, std::vector<double>& peaks) {
        const Launch run = launcher.run(program, &program == &kGame ? gamePresent : 1, display);
        if (!run.ran || run.presentAt < 0.0) failed = true;
        peaks.push_back(run.peakMiB);
        return run.seconds;
    };
    bench_pairs::runPaired(state, [&] { return launch(kGame, gameMiB); }, [&] { return launch(floor, floorMiB); });
    if (failed) state.SkipWithError("a launch ended without a present (demo data built? EGL?)");
    state.counters["game_rss_mib"] = bench_pairs::median(gameMiB);
    state.counters["floor_rss_mib"] = bench_pairs::median(floorMiB);
    state.counters["rss_x_floor"] = bench_pairs::median(gameMiB) / bench_pairs::median(floorMiB);
}

void firstPresent(benchmark::State& state) { firstPresentOn(state, {}, menuPresent()); }
BENCHMARK(firstPresent)->Name("Startup/first_present")->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// A private X display: Xvfb at 1280 x 960 x 24 without a window manager,
// started here and ended with this object. display() is ":N" once the
// server serves, empty (with why()) when it cannot start.
class PrivateDisplay {
public:
    PrivateDisplay() {
        int ends[2];
        if (pipe(ends) != 0) {
            why_ = "no pipe for Xvfb's display number";
            return;
        }
        server_ = fork();
        if (server_ == 0) {
            close(ends[0]);
            if (FILE* quiet = std::freopen("/dev/null", "w", stderr)) (void)quiet;
            // Xvfb picks a free display number and writes it to the pipe
            // once it serves.
            const std::string fd = std::to_string(ends[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x960x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ends[1]);
        if (server_ < 0) {
            close(ends[0]);
            why_ = "Xvfb could not be started (fork failed)";
            return;
        }
        std::string number;
        pollfd wait{ends[0], POLLIN, 0};
        char c = 0;
        // Up to 20 s for the server to serve.
        while (poll(&wait, 1, 20000) == 1 && read(ends[0], &c, 1) == 1 && c != '\n') number += c;
        close(ends[0]);
        if (number.empty()) {
            why_ = "Xvfb did not report a display (is Xvfb on the PATH?)";
            stop();
            return;
        }
        display_ = ":" + number;
    }
    ~PrivateDisplay() { stop(); }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    const std::string& display() const { return display_; }
    const std::string& why() const { return why_; }

private:
    void stop() {
        if (server_ <= 0) return;
        kill(server_, SIGTERM);
        waitpid(server_, nullptr, 0);
        server_ = -1;
    }
    pid_t server_ = -1;
    std::string display_;
    std::string why_;
};

// On a display of its own, so that the figure does not depend on a desktop
// and its window manager; where Xvfb cannot start, on the display DISPLAY
// names; skipped, saying why, without either.
void firstPresentWindow(benchmark::State& state) {
    PrivateDisplay own;
    std::string display = own.display();
    const char* named = std::getenv("DISPLAY");
    if (display.empty() && named && *named) display = named;
    if (display.empty()) {
        state.SkipWithError(("skipped: no X display for the window: " + own.why() + ", and DISPLAY is not set").c_str());
        for (auto _ : state) {
        }
        return;
    }
    state.SetLabel(own.display().empty() ? "on DISPLAY " + display : "on a private Xvfb 1280x960 " + display);
    firstPresentOn(state, display, menuPresent());
}
BENCHMARK(firstPresentWindow)
    ->Name("Startup/first_present_window")
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// What differs between the game's splash and the splash floor's picture,
// each read back at its first present; empty when they are the same.
std::string splashDifference() {
    const Launcher launcher;
    Picture game, floor;
    const std::filesystem::path gameFile = launcher.folder() / "game.picture";
    const std::filesystem::path floorFile = launcher.folder() / "floor.picture";
    const bool drawn = launcher.run(kGame, 1, {}, gameFile).ran && launcher.run(kSplashFloor, 1, {}, floorFile).ran &&
                       readPicture(gameFile, game) && readPicture(floorFile, floor);
    return drawn ? pictureDifference(game, floor) : "a picture was not presented";
}

void splash(benchmark::State& state) {
    // The floor must draw what the game shows.
    if (const std::string difference = splashDifference(); !difference.empty()) {
        state.SkipWithError(("the floor's splash is not the game's: " + difference).c_str());
        for (auto _ : state) {
        }
        return;
    }
    firstPresentOn(state, {}, 1, kSplashFloor);
}
BENCHMARK(splash)->Name("Startup/splash")->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void tour(benchmark::State& state) {
    Launcher launcher;
    std::vector<double> peaks;
    for (auto _ : state) {
        const Launch run = launcher.run(kGame, 0);
        if (!run.ran) {
            state.SkipWithError("the headless tour did not end with exit code 0");
            return;
        }
        state.SetIterationTime(run.wholeRun);
        peaks.push_back(run.peakMiB);
    }
    state.counters["tour_peak_rss_mib"] = bench_pairs::median(peaks);
}
BENCHMARK(tour)->Name("Startup/tour")->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The tour's recorded GL work (the record file and the last frame's
// picture beside it, "<record>.picture"), made by the demo-frame bench
// program beside a copy of the demo's executable; false when the tour did
// not run to its end or wrote no record.
bool recordTour(const Launcher& launcher, const std::filesystem::path& record, int& played, int& kept) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path demo = launcher.folder() / "recorder";
    fs::remove_all(demo, error);
    fs::copy(DEMO_FOLDER, demo, fs::copy_options::recursive, error);
    const fs::path recorder = demo / "bin" / fs::path(DEMO_FRAME_PROGRAM).filename();
    fs::copy_file(DEMO_FRAME_PROGRAM, recorder, fs::copy_options::overwrite_existing, error);
    if (error) return false;
    const Launch run = launcher.run({recorder.string(), "--tour-record-child", record.string()}, 0);
    fs::remove_all(demo, error);
    if (!run.ran) return false;
    bench_replay::TourFile file(record.string(), false);
    bench_replay::TourFrame frame;
    std::uint32_t frames = 0;
    for (kept = 0; file.readFrame(frame, frames);) ++kept;
    played = int(frames);
    return file.ok() && kept > 0;
}

void tourMemory(benchmark::State& state) {
    namespace fs = std::filesystem;
    Launcher launcher;
    const fs::path record = launcher.folder() / "tour.record";
    const fs::path floorPicture = launcher.folder() / "floor.picture";
    int played = 0, kept = 0;
    auto skip = [&](const std::string& why) {
        state.SkipWithError(why.c_str());
        for (auto _ : state) {
        }
    };
    if (!recordTour(launcher, record, played, kept)) return skip("the tour was not recorded (demo data built? EGL?)");
    const std::vector<std::string> floor = {FLOOR_PROGRAM, "tour", record.string()};
    std::vector<std::string> floorWithPicture = floor;
    floorWithPicture.push_back(floorPicture.string());
    Picture game, replayed;
    if (!launcher.run(floorWithPicture, 0).ran || !readPicture(record.string() + ".picture", game) ||
        !readPicture(floorPicture, replayed))
        return skip("the floor did not replay the tour's record");
    if (const std::string difference = pictureDifference(game, replayed); !difference.empty())
        return skip("the floor's last frame is not the game's: " + difference);
    const char* nullGame = std::getenv("TOUR_NULL_GAME");
    const std::vector<std::string> nullTour = {nullGame ? nullGame : ""};
    std::vector<double> gameMiB, floorMiB, nullMiB;
    bool failed = false;
    for (auto _ : state) {
        const Launch tour = launcher.run(kGame, 0);
        const Launch replay = launcher.run(floor, 0);
        failed = failed || !tour.ran || !replay.ran;
        gameMiB.push_back(tour.peakMiB);
        floorMiB.push_back(replay.peakMiB);
        if (nullGame && *nullGame) {
            const Launch quiet = launcher.run(nullTour, 0);
            failed = failed || !quiet.ran;
            nullMiB.push_back(quiet.peakMiB);
        }
        state.SetIterationTime(tour.wholeRun);
    }
    const Launch base = launcher.run({FLOOR_PROGRAM, "tour", "-"}, 0);
    if (failed || !base.ran) return state.SkipWithError("a tour or a replay did not run to its end");
    state.counters["tour_frames"] = played;
    state.counters["kept_frames"] = kept;
    const double gamePeak = bench_pairs::median(gameMiB), floorPeak = bench_pairs::median(floorMiB);
    state.counters["game_peak_mib"] = gamePeak;
    state.counters["floor_peak_mib"] = floorPeak;
    state.counters["rss_x_floor"] = gamePeak / floorPeak;
    state.counters["engine_share_mib"] = gamePeak - floorPeak;
    state.counters["floor_base_mib"] = base.peakMiB;
    state.counters["floor_driver_mib"] = floorPeak - base.peakMiB;
    if (!nullMiB.empty()) {
        const double nullPeak = bench_pairs::median(nullMiB);
        state.counters["null_peak_mib"] = nullPeak;
        state.counters["game_driver_mib"] = gamePeak - nullPeak;
        state.counters["engine_share_null_mib"] = nullPeak - base.peakMiB;
    }
}
BENCHMARK(tourMemory)->Name("Startup/tour_memory")->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
