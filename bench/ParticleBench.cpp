// Particle simulation against a plain loop: 20 layers of 600 points each,
// simulated over one second of 60 frames. The plain loop integrates, ages
// and kills the same points in the same sub-steps; both must end with the
// same live points.
//
// Emitters: one frame of 10, 100 and 1,000 emitters of 100 points each, the
// layers' update against a bare pass doing the same math over the same
// 272-byte records (checked byte for byte), with the ratio and the growth
// of each side with the emitter count at each size: at 1,000 emitters the
// records (27 MB a side) no longer fit the caches and both sides grow.
//
// Particle drawing: 10,000 points of 20 pushed particles queued by their
// particle context and drawn through the render core's object pass, against
// the same points handed to the quad batch alone (null backend); both
// append the same vertices.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchDevice.h"
#include "PairedRun.h"
#include "app/GameCore.h"
#include "effects/Particle.h"
#include "effects/ParticleData.h"
#include "render/RenderCore.h"
#include "render/shaders/ShaderCore.h"
#include "render/states/DXStateCache.h"
#include "effects/ParticleLayer.h"
#include "foundation/DataStream.h"
#include "particle/ParticleWriter.h"

namespace {

constexpr int kLayers = 20;
constexpr int kPoints = 600;
constexpr int kFrames = 60;
constexpr double kFrame = 1.0 / 60.0;

std::vector<ParticlePoint> startingPoints() {
    std::vector<ParticlePoint> points(kPoints);
    for (int i = 0; i < kPoints; ++i) {
        ParticlePoint& p = points[static_cast<std::size_t>(i)];
        p.age = static_cast<float>(i) / kPoints;
        p.ageRate = 0.5f;
        p.velocity[0] = 0.1f * static_cast<float>(i % 7);
        p.velocity[1] = 1.0f;
        p.sizeScale = 1.0f;
        p.scale = 1.0f;
    }
    return points;
}

// The plain loop: the same sub-steps (at most 1/85 s), age, kill by moving
// the last point into place, integrate.
void plainStep(std::vector<ParticlePoint>& points, double dt) {
    const float step = static_cast<float>(dt);
    for (std::size_t i = 0; i < points.size();) {
        ParticlePoint& p = points[i];
        p.age += p.ageRate * step;
        if (p.age < 0.0f || p.age > 1.0f) {
            points[i] = points.back();
            points.pop_back();
            continue;
        }
        p.width = p.height = 0.5f * p.sizeScale;
        for (int c = 0; c < 3; ++c) p.position[c] += p.velocity[c] * step;
        ++i;
    }
}

// The effect the particle writer makes of a description, loaded as the
// game loads it; null when it does not load.
std::unique_ptr<ParticleEffect> loadedEffect(const std::string& text, const char* name) {
    std::string error;
    std::string bytes = particle_tools::effectFileBytes(text, error);
    MemoryStream stream(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    std::unique_ptr<ParticleEffect> effect;
    if (ParticleDataManager::createData(stream, effect, name) < 0) return nullptr;
    return effect;
}

void BM_ParticleSimulation(benchmark::State& state) {
    bench_pairs::fixAllocator();
    std::string text = "limit 600\n";
    for (int i = 0; i < kLayers; ++i) text += "layer l" + std::to_string(i) + "\nrate 0\nsize 1\n";
    std::unique_ptr<ParticleEffect> effect = loadedEffect(text, "bench");
    if (!effect) {
        state.SkipWithError("the effect does not load");
        return;
    }
    Particle particle(0, "bench", "bench", matrix34Identity());
    particle.effectData = effect.get();
    std::vector<std::unique_ptr<ParticleLayer>> layers;
    for (int i = 0; i < kLayers; ++i) layers.push_back(std::make_unique<ParticleLayer>(particle, i));
    const std::vector<ParticlePoint> start = startingPoints();
    std::vector<std::vector<ParticlePoint>> plain(kLayers);
    std::size_t projectLive = 0, baselineLive = 0;

    const auto reset = [&] {
        particle.livePointCount = kLayers * kPoints;
        for (auto& layer : layers) layer->points = start;
        for (auto& points : plain) points = start;
    };
    const auto project = [&] {
        for (int frame = 0; frame < kFrames; ++frame)
            for (auto& layer : layers) layer->update(CurrentTime(kFrame), true);
        projectLive = 0;
        for (auto& layer : layers) projectLive += layer->points.size();
    };
    const auto baseline = [&] {
        for (int frame = 0; frame < kFrames; ++frame)
            for (auto& points : plain) {
                // 1/60 s cut into sub-steps of at most 1/85 s, as the layers cut it.
                plainStep(points, 1.0 / 85.0);
                plainStep(points, kFrame - 1.0 / 85.0);
            }
        baselineLive = 0;
        for (auto& points : plain) baselineLive += points.size();
    };
    bench_pairs::runPaired(state, project, baseline, double(kLayers) * kPoints * kFrames, reset);
    // Both sides, run once more from the same start, hold the same points,
    // in the same order, at the same ages and positions.
    reset();
    project();
    baseline();
    bool same = projectLive == baselineLive && projectLive != 0;
    for (int l = 0; same && l < kLayers; ++l) {
        const auto& a = layers[std::size_t(l)]->points;
        const auto& b = plain[std::size_t(l)];
        for (std::size_t i = 0; same && i < a.size(); ++i)
            same = a[i].age == b[i].age && a[i].position[0] == b[i].position[0] &&
                   a[i].position[1] == b[i].position[1] && a[i].position[2] == b[i].position[2];
    }
    if (!same) state.SkipWithError("the live points differ");
    state.counters["live_points"] = static_cast<double>(projectLive);
    effect->release();
}

// ---- Emitters: the growth of the point update with the emitter count.

// The emitters' effect: one layer, its size growing from 1 to 2 with age,
// drag (mode 0) and gravity, tinted; in world space, so that each point
// is placed at the pose it was born at.
constexpr char kEmitterEffect[] = "limit 100\nworldspace 1\nlayer l\nrate 0\nsize 1 2\ndrag 0.5 0\ngravity 2\ntint 1 0.5 0.25 1\n";
constexpr int kEmitterPoints = 100;

// The points of emitter e: ages spread over [0, 0.8), so that the oldest
// die within the timed frames; each born at a pose of its own.
std::vector<ParticlePoint> emitterPoints(int e) {
    std::vector<ParticlePoint> points(kEmitterPoints);
    for (int i = 0; i < kEmitterPoints; ++i) {
        ParticlePoint& p = points[std::size_t(i)];
        p.age = 0.8f * float(i) / kEmitterPoints;
        p.ageRate = 0.05f;
        p.velocity[0] = 0.1f * float(i % 7);
        p.velocity[1] = 1.0f;
        p.velocity[2] = -0.05f * float(i % 3);
        p.downDirection[1] = -1.0f;
        p.sizeScale = 1.0f + 0.1f * float(i % 5);
        p.scale = 1.5f;
        for (float& c : p.color) c = 0.5f;
        p.birthPose[0] = p.birthPose[4] = p.birthPose[8] = 1.0f;
        p.birthPose[9] = float(e);
        p.birthPose[11] = 0.01f * float(i);
    }
    return points;
}

// The bare pass: one sub-step of dt over one emitter's records, the math of
// a layer's update of points out of view written out (age and death by
// moving the last record into place, the size table read at the age, drag,
// gravity, motion, the upright axis) and, in the frame's last sub-step, the
// placement at the point's birth pose (world position, size and tint).
struct BareLife {
    const double* size;  // the 100 entries of the size table
    float drag, gravity;
    float tint[4];
};
void bareSubStep(std::vector<ParticlePoint>& points, const BareLife& life, double dt, bool place) {
    const float k = float(life.drag * dt);
    const float step = float(dt);
    for (std::size_t i = 0; i < points.size();) {
        ParticlePoint& p = points[i];
        p.age += p.ageRate * step;
        if (p.age < 0.0f || p.age > 1.0f) {
            if (i + 1 != points.size()) p = points.back();
            points.pop_back();
            continue;
        }
        const double scaled = 99.0 * double(p.age);
        std::int32_t first = std::int32_t(scaled), second = first + 1;
        double fraction = scaled - first;
        if (second >= 100) first = second = 99, fraction = 1.0;
        p.ageKeys[0] = first;
        p.ageKeys[1] = second;
        p.ageKeyFraction = fraction;
        const float s = float((1.0 - fraction) * life.size[first] + fraction * life.size[second]) * p.sizeScale;
        p.width = p.height = 0.5f * s;
        for (float& v : p.velocity) v = v - v * k;
        if (life.gravity != 0.0f)
            for (int c = 0; c < 3; ++c) p.velocity[c] += p.downDirection[c] * life.gravity * step;
        for (int c = 0; c < 3; ++c) p.position[c] += p.velocity[c] * step;
        p.axis[0] = p.axis[2] = 0.0f;
        p.axis[1] = 1.0f;
        if (place) {
            const float* m = p.birthPose;
            float world[3];
            for (int c = 0; c < 3; ++c)
                world[c] = p.position[0] * m[c] + p.position[1] * m[3 + c] + p.position[2] * m[6 + c] + m[9 + c];
            for (int c = 0; c < 3; ++c) p.worldPositionScratch[c] = p.worldPosition[c] = world[c];
            p.width *= p.scale;
            p.height *= p.scale;
            for (int c = 0; c < 4; ++c) p.color[c] *= life.tint[c];
        }
        ++i;
    }
}

struct GrowthFigures {
    double project = 0, baseline = 0;
};
std::map<int, GrowthFigures> emitterFigures;

// One frame (1/60 s, two sub-steps) of n emitters of 100 points each: the
// particles' layers updated as the game updates them, against the bare
// pass over the same 272-byte records, one vector per emitter on both
// sides. Both start from the same records; the records are compared byte
// for byte after one frame of each, before the timing, and again after it
// (both sides ran the same frames). No reset between frames, so that
// neither side finds its records in the cache the other's reset left.
void BM_ParticleEmitters(benchmark::State& state) {
    bench_pairs::fixAllocator();
    const int emitters = int(state.range(0));
    std::unique_ptr<ParticleEffect> effect = loadedEffect(kEmitterEffect, "emitters");
    if (!effect) {
        state.SkipWithError("the effect does not load");
        return;
    }
    std::vector<std::unique_ptr<Particle>> particles;
    std::vector<std::unique_ptr<ParticleLayer>> layers;
    std::vector<std::vector<ParticlePoint>> bare;
    for (int e = 0; e < emitters; ++e) {
        particles.push_back(std::make_unique<Particle>(0, "emitters", "emitter", matrix34Identity()));
        particles.back()->effectData = effect.get();
        particles.back()->livePointCount = kEmitterPoints;
        layers.push_back(std::make_unique<ParticleLayer>(*particles.back(), 0));
        layers.back()->points = emitterPoints(e);
        bare.push_back(emitterPoints(e));
    }
    const ParticleLayerData* data = layers.front()->data();
    if (!data || data->life.dragMode != 0) {
        state.SkipWithError("the effect's layer is not the one described");
        effect->release();
        return;
    }
    const BareLife life{data->life.size, data->life.drag, data->life.gravity,
                        {data->tint[0], data->tint[1], data->tint[2], data->tint[3]}};
    const auto project = [&] {
        for (auto& layer : layers) layer->update(CurrentTime(kFrame), true);
    };
    const auto baseline = [&] {
        // 1/60 s cut into sub-steps of at most 1/85 s, as the layers cut it.
        for (auto& points : bare) {
            bareSubStep(points, life, 1.0 / 85.0, false);
            bareSubStep(points, life, kFrame - 1.0 / 85.0, true);
        }
    };
    const auto same = [&] {
        for (std::size_t e = 0; e < bare.size(); ++e) {
            const auto& a = layers[e]->points;
            const auto& b = bare[e];
            if (a.size() != b.size() || std::memcmp(a.data(), b.data(), a.size() * sizeof(ParticlePoint)) != 0)
                return false;
        }
        return true;
    };
    project();
    baseline();
    if (!same()) {
        state.SkipWithError("the bare pass and the layers leave different records");
        effect->release();
        return;
    }
    std::size_t live = 0;
    for (int e = 0; e < emitters; ++e) {
        layers[std::size_t(e)]->points = emitterPoints(e);
        bare[std::size_t(e)] = emitterPoints(e);
        live += kEmitterPoints;
    }
    bench_pairs::runPaired(state, project, baseline, double(emitters) * kEmitterPoints);
    if (!same()) state.SkipWithError("the records differ after the timed frames");
    std::size_t left = 0;
    for (const auto& points : bare) left += points.size();
    state.counters["emitters"] = emitters;
    state.counters["points_died_pct"] = 100.0 * double(live - left) / double(live);
    emitterFigures[emitters] = {state.counters["project_ns"], state.counters["baseline_ns"]};
    layers.clear();
    particles.clear();
    effect->release();
}

void BM_ParticleDrawing(benchmark::State& state) {
    bench_pairs::fixAllocator();
    bench_device::ScopedDevice scoped(state, false);
    IDirect3DDevice9* device = scoped.device();
    if (!device) return;
    RenderCore render;
    RenderCore* savedRender = gameCore.render;
    gameCore.render = &render;
    render.stateCache().setDevice(device);
    render.stateCache().initialize(false);
    render.shaders().attach(device, &render.stateCache());

    constexpr int kParticles = 20, kEach = 500;
    std::string error;
    std::string bytes = particle_tools::effectFileBytes("layer glow\nmaterial additive\n", error);
    MemoryStream stream(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    Y3ParticleData record("glow");
    if (ParticleDataManager::createData(stream, record.effect, "glow") < 0) {
        state.SkipWithError("the effect does not load");
        gameCore.render = savedRender;
        return;
    }
    record.flags |= kResourceHeaderLoaded;
    // Pushed particles whose one layer holds points in view, as the
    // visibility step leaves them under a camera that sees them all.
    std::vector<std::unique_ptr<Particle>> particles;
    for (int i = 0; i < kParticles; ++i) {
        auto particle = std::make_unique<Particle>(0, "glow", ("p" + std::to_string(i)).c_str(), matrix34Identity());
        particle->effectRecord = &record;
        particle->buildLayers();
        if (particle->layers.size() != 1 || !particle->push()) {
            state.SkipWithError("the particle does not push");
            break;
        }
        ParticleLayer& layer = *particle->layers[0];
        layer.points.assign(kEach, ParticlePoint{});
        for (int k = 0; k < kEach; ++k) {
            ParticlePoint& p = layer.points[std::size_t(k)];
            p.inView = 1;
            p.width = p.height = 0.1f;
            p.axis[1] = 1.0f;
            p.worldPosition[0] = float(k % 50) * 0.1f;
            p.worldPosition[1] = float(i) * 0.2f;
            p.texRect[2] = p.texRect[3] = 1.0f;
            for (float& c : p.color) c = 0.5f;
        }
        layer.flags |= kLayerPointInView;
        particle->state |= kParticlePointInView;
        particles.push_back(std::move(particle));
    }
    if (particles.size() == std::size_t(kParticles) && record.context) {
        record.renderObject.visible = 1;
        std::int32_t contextVertices = 0, batchVertices = 0;
        const auto context = [&] {
            render.quadBatch.resetCounters();
            device->BeginScene();
            render.renderList.clearQueues();
            record.context->update(matrix34Identity());
            render.renderObjectContexts();
            render.quadBatch.flush();
            device->EndScene();
            contextVertices = render.quadBatch.used();
        };
        const auto batch = [&] {
            render.quadBatch.resetCounters();
            device->BeginScene();
            for (const auto& particle : particles) {
                ParticleLayer& layer = *particle->layers[0];
                render.quadBatch.addSpriteQuads(layer.points.data(), std::int32_t(layer.points.size()), 0,
                                                layer.material.get(), false);
            }
            render.quadBatch.flush();
            device->EndScene();
            batchVertices = render.quadBatch.used();
        };
        bench_pairs::runPaired(state, context, batch, double(kParticles) * kEach);
        if (contextVertices != batchVertices || contextVertices == 0) state.SkipWithError("the vertices differ");
        state.counters["vertices"] = double(contextVertices);
    }
    render.renderList.clearQueues();
    for (auto& particle : particles) particle->release();
    particles.clear();
    record.effect->release();
    gameCore.render = savedRender;
}

}  // namespace

BENCHMARK(BM_ParticleDrawing)->UseManualTime()->MinTime(0.5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParticleSimulation)->UseManualTime()->MinTime(0.5)->Unit(benchmark::kMillisecond);
// A fixed number of frames, so that the points' ages (and deaths) are the
// same at every size.
BENCHMARK(BM_ParticleEmitters)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(400)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Per emitter count: each side's time a point, their ratio, and the
    // growth of each side's time with the emitter count (the exponent of n
    // from the size before; 1 when linear).
    if (emitterFigures.empty()) return 0;
    std::printf("\n%8s %10s %10s %9s %8s %8s\n", "emitters", "layers_ns", "bare_ns", "x_bare", "growth", "bare_g");
    const std::pair<const int, GrowthFigures>* last = nullptr;
    for (const auto& entry : emitterFigures) {
        const GrowthFigures& f = entry.second;
        std::printf("%8d %10.2f %10.2f %9.2f", entry.first, f.project, f.baseline,
                    f.baseline > 0 ? f.project / f.baseline : 0.0);
        if (last) {
            // Per-point times: the growth of the whole frame's time is 1 + the
            // exponent of the per-point time.
            const double n = std::log(double(entry.first) / last->first);
            std::printf(" %8.2f %8.2f\n", 1.0 + std::log(f.project / last->second.project) / n,
                        1.0 + std::log(f.baseline / last->second.baseline) / n);
        } else {
            std::printf(" %8s %8s\n", "-", "-");
        }
        last = &entry;
    }
    return 0;
}
