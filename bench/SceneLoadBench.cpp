// A scene's load at two sizes in one process, the two loads run alternately
// (see PairedRun.h): 30,000 models and 30,000 lights beside 3,000 of each,
// and 30,000 lights beside 1,000 (one model each). The scene writer makes
// the resources from its description format (the ".ms4" scene data record
// and the scene's default light set), stored with the model resource every
// placement shows (made by the model writer) in a package of a temporary
// data root; each load reads the record through the scene data manager,
// makes the scene on it and initialises it, as the game does. x_baseline is
// the large load over the small one (the size ratio when loading is
// linear); growth_exponent is its logarithm to the base of the size ratio,
// the exponent of n in the load's cost, and growth_exponent_cpu the same of
// the loads' processor times.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "BenchEngineRoot.h"
#include "BenchPackage.h"
#include "PairedRun.h"
#include "app/GameCore.h"
#include "effects/LightSetLibrary.h"
#include "effects/SkyDataManager.h"
#include "foundation/AppPaths.h"
#include "foundation/Log.h"
#include "foundation/Matrix.h"
#include "model/ModelDataManager.h"
#include "model/ModelWriter.h"
#include "package/PackageWriter.h"
#include "resources/PackageDatabase.h"
#include "scene/ObjectRepository.h"
#include "scene/Scene.h"
#include "scene/SceneContext.h"
#include "scene/SceneDataManager.h"
#include "scene/SceneDescription.h"

namespace {

// The description of a scene of models models and lights point lights
// spread over a grid, with its default light set.
std::string describedScene(const std::string& name, int models, int lights) {
    std::string text = "scene " + name + "\nlightset " + name + "_default ambient 0.2 0.2 0.2\n";
    auto at = [](int i) { return " at " + std::to_string(i % 200) + " 0 " + std::to_string(i / 200); };
    for (int i = 0; i < models; ++i) text += "model crate" + std::to_string(i) + " crate" + at(i) + "\n";
    for (int i = 0; i < lights; ++i) text += "light point lamp" + std::to_string(i) + at(i) + " radius 2\n";
    return text;
}

// A stored scene: its name, its model count and its light count.
struct SceneSize {
    std::string name;
    int models = 0;
    int lights = 0;
};

// The crate every model of the scenes shows: one element, a triangle on
// each of its three levels.
const char kCrateText[] =
    "model crate\nelement body\n"
    "lod\nmeshstream 2\nvertex p 0 0 0\nvertex p 1 0 0\nvertex p 0 1 0\nindex 0 1 2\n"
    "subset 0 0 3 3 kind 3\nbox 0.5 0.5 0.5\n"
    "lod\nmeshstream 2\nvertex p 0 0 0\nvertex p 1 0 0\nvertex p 0 1 0\nindex 0 1 2\n"
    "subset 0 0 3 3 kind 3\nbox 0.5 0.5 0.5\n"
    "lod\nmeshstream 2\nvertex p 0 0 0\nvertex p 1 0 0\nvertex p 0 1 0\nindex 0 1 2\n"
    "subset 0 0 3 3 kind 3\nbox 0.5 0.5 0.5\n";

// The stored files of the described scenes and of their crate, in one
// package.
package_tool::Manifest sceneManifest(const std::vector<SceneSize>& scenes) {
    package_tool::Manifest manifest;
    manifest.versions.push_back("bench");
    auto add = [&](const std::string& mask, const std::string& name, std::string bytes) {
        bench_package::addFile(manifest, "scenes", mask, name, std::move(bytes));
    };
    for (const SceneSize& size : scenes) {
        scene_tools::SceneDescription scene;
        std::string error;
        if (!scene_tools::parseSceneDescription(describedScene(size.name, size.models, size.lights), scene, error))
            continue;
        add(".ms4", size.name, scene_tools::sceneDataBytes(scene.data));
        add(".sky", size.name, "sky");
        for (const LightSet& set : scene.lightSets) add(".ls", set.name, scene_tools::lightSetBytes(set));
    }
    model_tools::ModelDescription crate;
    std::string error;
    if (model_tools::parseModelDescription(kCrateText, crate, error) && !crate.models.empty()) {
        const model_tools::ModelFile& file = crate.models.front();
        add(".mh4", "crate", model_tools::modelFileBytes(*file.model, "crate", true));
        add(".my3", "crate", model_tools::modelFileBytes(*file.model, "crate", false));
        for (model_tools::ModelFile& made : crate.models) made.model->release();
    }
    return manifest;
}

// A data root with the package of the scenes and the game core's members
// that read it; the root is removed at exit.
class SceneRoot {
public:
    explicit SceneRoot(const std::vector<SceneSize>& scenes) : root_("scenes", sceneManifest(scenes)) {}
    bool built() const { return root_.built(); }
    SceneDataManager& manager() { return root_.scenes; }

private:
    bench_package::EngineRoot root_;
};

// One load of a stored scene: its record read, the scene made on it and
// initialised. The scene stays until clear(), which also drops the record's
// data, so that the next load reads it again.
class SceneLoad {
public:
    SceneLoad(SceneRoot& root, std::string name) : root_(root), name_(std::move(name)) {}
    ~SceneLoad() { clear(); }
    SceneLoad(const SceneLoad&) = delete;
    SceneLoad& operator=(const SceneLoad&) = delete;

    void load() {
        record_ = root_.manager().get(name_.c_str(), true);
        scene_.reset(SceneContext::createScene(record_));
        loaded_ = scene_ && !scene_->isDebugScene() && scene_->initialize(matrix34Identity());
    }
    void clear() {
        if (scene_) scene_->release();
        scene_.reset();
        if (record_) record_->release();
        loaded_ = false;
    }
    // True when the scene loaded whole, with its models and lights.
    bool holds(const SceneSize& size) const {
        return loaded_ && scene_->models.size() == static_cast<std::size_t>(size.models) &&
               scene_->lights.size() == static_cast<std::size_t>(size.lights);
    }

private:
    SceneRoot& root_;
    std::string name_;
    Y3SceneDataInstance* record_ = nullptr;
    std::unique_ptr<Scene> scene_;
    bool loaded_ = false;
};

// The processor time of the whole process (the load's threads with it).
double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The large scene's load against the small one's.
void runGrowth(benchmark::State& state, const SceneSize& large, const SceneSize& small, double sizeRatio) {
    bench_pairs::fixAllocator();
    SceneRoot root({large, small});
    if (!root.built()) {
        state.SkipWithError("the data root did not build");
        return;
    }
    SceneLoad big(root, large.name);
    SceneLoad little(root, small.name);
    // Each load's processor time too: on a machine busier than its cores a
    // load of a few milliseconds often runs within one time slice, where a
    // long one waits its share, which inflates the wall-clock ratio.
    std::vector<double> bigCpu, littleCpu;
    const auto cpuTimed = [](SceneLoad& scene, std::vector<double>& seconds) {
        const double start = processCpuSeconds();
        scene.load();
        seconds.push_back(processCpuSeconds() - start);
    };
    bench_pairs::runPaired(
        state, [&] { cpuTimed(big, bigCpu); }, [&] { cpuTimed(little, littleCpu); }, 1.0,
        [&] {
            big.clear();
            little.clear();
        });
    big.load();
    little.load();
    if (!big.holds(large) || !little.holds(small)) state.SkipWithError("a scene did not load whole");
    const auto exponentOf = [&](double ratio) { return ratio > 0.0 ? std::log(ratio) / std::log(sizeRatio) : 0.0; };
    const double ratio = state.counters["x_baseline"];
    const double cpuRatio = bench_pairs::median(bigCpu) / bench_pairs::median(littleCpu);
    state.counters["growth_exponent"] = exponentOf(ratio);
    state.counters["growth_exponent_cpu"] = exponentOf(cpuRatio);
    // The sizes and the exponents in words beside the counters.
    char label[200];
    std::snprintf(label, sizeof label,
                  "%d -> %d models, %d -> %d lights: load x%.2f, growth exponent %.2f (processor time %.2f; linear: 1)",
                  small.models, large.models, small.lights, large.lights, ratio, exponentOf(ratio),
                  exponentOf(cpuRatio));
    state.SetLabel(label);
}

// Models and lights together, ten times as many.
void BM_SceneLoadGrowth(benchmark::State& state) {
    const int small = static_cast<int>(state.range(0));
    runGrowth(state, {"big", small * 10, small * 10}, {"little", small, small}, 10.0);
}

// Lights alone (one model), thirty times as many.
void BM_SceneLoadLightGrowth(benchmark::State& state) {
    const int small = static_cast<int>(state.range(0));
    runGrowth(state, {"lamps_big", 1, small * 30}, {"lamps_little", 1, small}, 30.0);
}

}  // namespace

BENCHMARK(BM_SceneLoadGrowth)->Arg(3000)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SceneLoadLightGrowth)->Arg(1000)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
