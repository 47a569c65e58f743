// The per-frame animation update, paired with a bare loop of the same math
// (bench/PairedRun.h). The bare side never calls the project's animation
// or rotation functions: it keeps its own arrays (keys by frame, bone and
// channel; poses; 3x4 matrices; smoothing stages) and its own arithmetic,
// the project's precision kept (key slerps in single precision, the head
// turn and its smoothing in double precision, as the tracker has them).
// Both sides must end with the same bone matrices (within 1e-4), checked
// after a first frame of each side, before timing, and again after. Each
// side is timed by the thread's processor time, not the wall clock.
//   BM_AnimationUpdate: 500 characters of 40 bones in a chain, each playing
//     two looping instances on its body stack at levels 0.6 and 0.4: every
//     frame the instances advance and every bone is sampled from both
//     (two frames, lerp and slerp), blended and composed into its
//     model-space matrix; the last bone is a tracked head that the bone
//     tracker turns towards a fixed look target and smooths. The bare side
//     runs the same sampling, slerp, blend, head turn, smoothing and matrix
//     products as one loop over its own arrays.
//   BM_AnimationUpdateSailor: the same update on the demo's own character,
//     500 sailors read from demo/models/sailor.txt (its eight bones in their
//     hierarchy, its idle written by the animation writer), each playing
//     its idle twice at levels 0.6 and 0.4 at different phases; bones its
//     idle does not key keep their rest, and its "bip01 head" is tracked
//     with the weight its tracker map gives it (0.7). The bare side walks
//     the skeleton's evaluation order over the idle's keys laid out by
//     frame (channels the idle does not key hold the identity's values).
//   BM_AnimationPlays/N/B/T: N characters of B bones, T 1 a branching
//     figure (8 bones: the demo's sailor; 24: a spine with two legs and two
//     arms), T 0 a chain, each playing two looping animations that key every
//     channel of every bone but the root, at levels 0.6 and 0.4, through the
//     model's per-frame passes (ModelAnimation::prepare and update). The
//     bare side is the tightest plain loop of that work: it advances both
//     plays, takes each play's two key rows of the frame once, walks the
//     figure parents first, lerps the translation, slerps the rotation (the
//     textbook slerp), blends the two plays by their fixed shares,
//     normalises and composes the bone matrices in straight-line code.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSkeleton.h"
#include "PairedRun.h"
#include "animation/AnimationData.h"
#include "animation/AnimationDataManager.h"
#include "animation/AnimationTracker.h"
#include "animation/ModelAnimation.h"
#include "foundation/DataStream.h"
#include "foundation/TimeCore.h"
#include "model/AnimationWriter.h"
#include "model/Model.h"

namespace {

constexpr int kCharacters = 500;
constexpr int kBones = 40;
constexpr int kFrames = 30;
constexpr double kStep = 1.0 / 60.0;
// The head's look target (model space; the models stand at the origin).
constexpr float kTarget[3] = {1.5f, 3.0f, 2.0f};
// The plays' levels.
constexpr float kLevels[2] = {0.6f, 0.4f};

using bench_skeleton::boneName;

// ---- The bare side's own state and math

// The per-bone pieces go inline into the bare loops, as one would write them.
#define BARE_INLINE inline __attribute__((always_inline))

// The keys of one animation: frame by bone by channel (rotation x y z w,
// translation, scale).
struct PlainKeys {
    int frames = 0;
    int bones = 0;
    std::vector<float> values;
    void resize(int frameCount, int boneCount) {
        frames = frameCount;
        bones = boneCount;
        values.assign(std::size_t(frames) * std::size_t(bones) * 10, 0.0f);
    }
    float* at(int frame, int bone) { return &values[(std::size_t(frame) * std::size_t(bones) + std::size_t(bone)) * 10]; }
    const float* at(int frame, int bone) const {
        return &values[(std::size_t(frame) * std::size_t(bones) + std::size_t(bone)) * 10];
    }
    // Stores a frame's keys given in the writer's channel order
    // (translation, scale, rotation).
    void store(int frame, int bone, const float* written) {
        float* k = at(frame, bone);
        const float stored[10] = {written[6], written[7], written[8], written[9], written[0],
                                  written[1], written[2], written[3], written[4], written[5]};
        std::copy(stored, stored + 10, k);
    }
};

// One play: its looping position and the two frames around it.
struct Play {
    double position;
    std::int32_t frameA, frameB;
    double fraction;
};

struct PlainBone {
    float q[4];
    float t[3];
};

// One step of a play at 25 frames a second over an animation of the given
// frames.
void advancePlay(Play& p, int frames) {
    p.position += (1.0 / (frames - 1)) * kStep * 25.0;
    if (p.position > 1.0) {
        p.position = std::fmod(p.position, 1.0);
        if (p.position == 0.0) p.position = 1.0;
    }
    p.frameA = static_cast<std::int32_t>(p.position * (frames - 1));
    p.frameB = p.frameA + 1;
    p.fraction = (p.position - p.frameA * (1.0 / (frames - 1))) * (frames - 1);
}

// The key slerp in single precision along the shorter arc, the textbook
// way: the angle from the arc cosine, both weights from sines; nearly equal
// keys lerped and normalised, as are keys whose dot product reaches 1 (the
// same rotation, or rounded keys a little longer than 1, where the arc
// cosine has no angle).
BARE_INLINE void plainSlerp(const float* a, const float* b, float t, float* out) {
    float d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    float sign = 1.0f;
    if (d < 0.0f) d = -d, sign = -1.0f;
    if (d > 0.9995f) {
        for (int k = 0; k < 4; ++k) out[k] = (1.0f - t) * a[k] + sign * t * b[k];
        const float scale = 1.0f / std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2] + out[3] * out[3]);
        for (int k = 0; k < 4; ++k) out[k] *= scale;
        return;
    }
    const float angle = std::acos(d);
    const float sn = std::sqrt(1.0f - d * d);
    const float w0 = std::sin((1.0f - t) * angle) / sn;
    const float w1 = sign * std::sin(t * angle) / sn;
    for (int k = 0; k < 4; ++k) out[k] = w0 * a[k] + w1 * b[k];
}

// The rotation rows of a pose (row vectors).
BARE_INLINE void plainRotationRows(const float* q, float* r) {
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    const float rows[9] = {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + z * w), 2.0f * (x * z - y * w),
                           2.0f * (x * y - z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + x * w),
                           2.0f * (x * z + y * w), 2.0f * (y * z - x * w), 1.0f - 2.0f * (x * x + y * y)};
    std::copy(rows, rows + 9, r);
}

// Rotation rows then translation, times the parent's matrix (row vectors).
BARE_INLINE void plainCompose(const PlainBone& pose, const float* parent, float* out) {
    float r[12];
    plainRotationRows(pose.q, r);
    std::copy(pose.t, pose.t + 3, r + 9);
    if (!parent) {
        std::copy(r, r + 12, out);
        return;
    }
    for (int row = 0; row < 4; ++row)
        for (int c = 0; c < 3; ++c) {
            float v = row == 3 ? parent[9 + c] : 0.0f;
            for (int k = 0; k < 3; ++k) v += r[row * 3 + k] * parent[k * 3 + c];
            out[row * 3 + c] = v;
        }
}

// One bone's blend of two plays: each sampled from its keys (the rotation
// slerped, the translation lerped), weighed by its share of the levels as
// a difference from the bone's last pose (the rotation's along the shorter
// arc), the sum added and the rotation normalised.
BARE_INLINE void plainBlend(PlainBone& pose, const PlainKeys* const keys[2], const Play* play, int bone) {
    const PlainBone reference = pose;
    const float total = kLevels[0] + kLevels[1];
    float acc[7] = {};
    for (int i = 0; i < 2; ++i) {
        const Play& p = play[i];
        const float* a = keys[i]->at(p.frameA, bone);
        float sample[7];
        if (p.fraction == 0.0) {
            std::copy(a, a + 7, sample);
        } else {
            const float* n = keys[i]->at(std::min(p.frameB, keys[i]->frames - 1), bone);
            const float t = static_cast<float>(p.fraction);
            plainSlerp(a, n, t, sample);
            for (int k = 4; k < 7; ++k) sample[k] = a[k] * (1.0f - t) + n[k] * t;
        }
        const float w = kLevels[i] / total;
        const float d = reference.q[0] * sample[0] + reference.q[1] * sample[1] + reference.q[2] * sample[2] +
                        reference.q[3] * sample[3];
        for (int k = 0; k < 4; ++k)
            acc[k] += w * (d < 0.0f ? -(reference.q[k] + sample[k]) : sample[k] - reference.q[k]);
        for (int k = 0; k < 3; ++k) acc[4 + k] += w * (sample[4 + k] - reference.t[k]);
    }
    for (int k = 0; k < 4; ++k) pose.q[k] += acc[k];
    for (int k = 0; k < 3; ++k) pose.t[k] += acc[4 + k];
    const float scale =
        1.0f / std::sqrt(pose.q[0] * pose.q[0] + pose.q[1] * pose.q[1] + pose.q[2] * pose.q[2] + pose.q[3] * pose.q[3]);
    for (float& v : pose.q) v *= scale;
}

// The head turn's rotations in double precision.
void plainSlerpWide(const float* a, const float* b, float t, float* out) {
    std::copy(a, a + 4, out);
    double d = double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2] + double(a[3]) * b[3];
    double sign = 1.0;
    if (d < 0.0) d = -d, sign = -1.0;
    const double rest = 1.0 - d * d;
    if (rest < double(1e-16f)) return;
    const float sn = float(std::sqrt(rest));
    const double angle = std::atan2(double(sn), d);
    const double w0 = std::sin((1.0 - t) * angle) / sn;
    const double w1 = sign * std::sin(t * angle) / sn;
    for (int k = 0; k < 4; ++k) out[k] = float(w0 * a[k] + w1 * b[k]);
}

void plainNormalizeWide(float* q) {
    const double scale =
        1.0 / std::sqrt(double(q[0]) * q[0] + double(q[1]) * q[1] + double(q[2]) * q[2] + double(q[3]) * q[3]);
    for (int k = 0; k < 4; ++k) q[k] = float(q[k] * scale);
}

// The unit rotation of 3x3 rows: from the trace, or from the largest
// diagonal entry when the trace is negative.
void plainRotationFromRows(const float* m, float* q) {
    const double a[9] = {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]};
    const double trace = double(m[4] + m[8]) + a[0];
    double x, y, z, w;
    if (trace >= 0.0) {
        const double s = std::sqrt(trace + 1.0), f = 0.5 / s;
        w = 0.5 * s, x = (a[5] - a[7]) * f, y = (a[6] - a[2]) * f, z = (a[1] - a[3]) * f;
    } else if (a[0] >= a[4] && a[0] >= a[8]) {
        const double s = std::sqrt(a[0] - (a[4] + a[8]) + 1.0), f = 0.5 / s;
        x = 0.5 * s, y = (a[3] + a[1]) * f, z = (a[6] + a[2]) * f, w = (a[5] - a[7]) * f;
    } else if (a[4] >= a[8]) {
        const double s = std::sqrt(a[4] - (a[0] + a[8]) + 1.0), f = 0.5 / s;
        y = 0.5 * s, z = (a[7] + a[5]) * f, x = (a[3] + a[1]) * f, w = (a[6] - a[2]) * f;
    } else {
        const double s = std::sqrt(a[8] - (a[4] + a[0]) + 1.0), f = 0.5 / s;
        z = 0.5 * s, x = (a[6] + a[2]) * f, y = (a[7] + a[5]) * f, w = (a[1] - a[3]) * f;
    }
    q[0] = float(x), q[1] = float(y), q[2] = float(z), q[3] = float(w);
}

void plainNormalize3(float* v) {
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0.0f)
        for (int k = 0; k < 3; ++k) v[k] /= length;
}

void plainCross(const float* a, const float* b, float* out) {
    const float r[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    std::copy(r, r + 3, out);
}

// The head's smoothing: three stages, each following the one before it with
// its own time constant (0.4, 0.6, 0.8 s), time and rotation alike.
struct PlainSmooth {
    static constexpr int kStages = 3;
    float constants[kStages] = {0.4f, 0.6f, 0.8f};
    float rotation[kStages][4] = {};
    double time[kStages] = {};

    void step() {
        for (int i = 1; i < kStages; ++i) {
            const double x = 1.0 - std::exp(-(time[i - 1] - time[i]) / constants[i]);
            const float w = !(x >= 0.0) ? 0.0f : x > 1.0 ? 1.0f : float(x);
            time[i] = (1.0 - w) * time[i] + w * time[i - 1];
            float blended[4];
            plainSlerpWide(rotation[i], rotation[i - 1], w, blended);
            plainNormalizeWide(blended);
            std::copy(blended, blended + 4, rotation[i]);
        }
    }
    void reset(const float* q, double t) {
        for (int i = 0; i < kStages; ++i) std::copy(q, q + 4, rotation[i]), time[i] = t;
        step();
    }
    const float* follow(const float* q, double t) {
        std::copy(q, q + 4, rotation[0]);
        time[0] = t;
        step();
        return rotation[kStages - 1];
    }
};

// The head wander's waves: three terms a coordinate, sines and cosines
// alternating (copied from the tracker's settings).
struct PlainWander {
    float ampX[3], phaseX[3], ampY[3], phaseY[3];
    float angleLimit;

    PlainWander() {
        const TrackerSettings& s = trackerSettings;
        std::copy(s.headAmpX, s.headAmpX + 3, ampX);
        std::copy(s.headPhaseX, s.headPhaseX + 3, phaseX);
        std::copy(s.headAmpY, s.headAmpY + 3, ampY);
        std::copy(s.headPhaseY, s.headPhaseY + 3, phaseY);
        angleLimit = s.angleLimit;
    }
    static float waves(const float* amp, const float* phase, double t, bool cosineFirst) {
        float sum = 0.0f;
        for (int i = 0; i < 3; ++i) {
            const double x = double(phase[i]) * t;
            sum += float(amp[i] * ((i % 2 == 0) == cosineFirst ? std::cos(x) : std::sin(x)));
        }
        return sum;
    }
    void direction(double t, float* out) const {
        const float x = waves(ampX, phaseX, t, false);
        const float y = waves(ampY, phaseY, t, true);
        const float length = std::sqrt(x * x + y * y + 100.0f);
        out[0] = x / length, out[1] = y / length, out[2] = 10.0f / length;
    }
};

// The head turn: the look direction in the bone's frame plus the wander,
// the look rotation on the animated one weighed by the head's weight, kept
// within the angle limit, then smoothed.
void plainHead(PlainBone& pose, const float* parent, PlainSmooth& smooth, const PlainWander& wander, double clock,
               bool first, float weight) {
    if (first) smooth.reset(pose.q, clock);
    float a[12];
    plainCompose(pose, parent, a);
    const float c00 = a[4] * a[8] - a[5] * a[7], c01 = a[5] * a[6] - a[3] * a[8], c02 = a[3] * a[7] - a[4] * a[6];
    const float inv = 1.0f / (a[0] * c00 + a[1] * c01 + a[2] * c02);
    const float r[9] = {c00 * inv, (a[2] * a[7] - a[1] * a[8]) * inv, (a[1] * a[5] - a[2] * a[4]) * inv,
                        c01 * inv, (a[0] * a[8] - a[2] * a[6]) * inv, (a[2] * a[3] - a[0] * a[5]) * inv,
                        c02 * inv, (a[1] * a[6] - a[0] * a[7]) * inv, (a[0] * a[4] - a[1] * a[3]) * inv};
    float d[3];
    for (int c = 0; c < 3; ++c) {
        const float t = -(a[9] * r[c] + a[10] * r[3 + c] + a[11] * r[6 + c]);
        d[c] = kTarget[0] * r[c] + kTarget[1] * r[3 + c] + kTarget[2] * r[6 + c] + t;
    }
    plainNormalize3(d);
    float w[3];
    wander.direction(clock, w);
    for (int k = 0; k < 3; ++k) d[k] += w[k];
    plainNormalize3(d);
    const float x[3] = {1.0f, 0.0f, 0.0f};
    float side[3], up[3];
    plainCross(d, x, side);
    plainNormalize3(side);
    plainCross(side, d, up);
    plainNormalize3(up);
    const float* look[3] = {up, side, d};
    float animated[9];
    plainRotationRows(pose.q, animated);
    float turnedRows[9];
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 3; ++c)
            turnedRows[row * 3 + c] =
                look[row][0] * animated[c] + look[row][1] * animated[3 + c] + look[row][2] * animated[6 + c];
    float turned[4];
    plainRotationFromRows(turnedRows, turned);
    plainNormalizeWide(turned);
    float weighted[4], result[4];
    std::copy(pose.q, pose.q + 4, result);
    plainSlerpWide(pose.q, turned, weight, weighted);
    const double dot = std::fabs(double(pose.q[0]) * weighted[0] + double(pose.q[1]) * weighted[1] +
                                 double(pose.q[2]) * weighted[2] + double(pose.q[3]) * weighted[3]);
    if (2.0 * std::acos(std::fmin(dot, 1.0)) <= double(wander.angleLimit) * 3.14159265358979323846)
        plainSlerpWide(pose.q, weighted, 1.0f, result);
    const float* smoothed = smooth.follow(result, clock);
    std::copy(smoothed, smoothed + 4, pose.q);
}

bool sameMatrices(const std::vector<std::unique_ptr<Model>>& models, const std::vector<float>& worlds, int bones) {
    for (std::size_t c = 0; c < models.size(); ++c)
        for (int b = 0; b < bones; ++b) {
            const Matrix34& mine = models[c]->animation.skeleton.pose(std::size_t(b)).world;
            const float* base = &worlds[(c * std::size_t(bones) + std::size_t(b)) * 12];
            for (int k = 0; k < 12; ++k)
                if (!(std::fabs(mine.m[k] - base[k]) <= 1e-4f)) return false;
        }
    return true;
}

// The bare side's pose and matrix of every bone of the models as they
// stand.
void copyPoses(const std::vector<std::unique_ptr<Model>>& models, std::vector<PlainBone>& locals,
               std::vector<float>& worlds) {
    for (const auto& model : models) {
        const Skeleton& skeleton = model->animation.skeleton;
        for (std::size_t b = 0; b < skeleton.bones.size(); ++b) {
            const BoneTransform& local = skeleton.pose(b).local;
            const Matrix34& world = skeleton.pose(b).world;
            PlainBone plain{};
            const float* q = &local.rotation.x;
            std::copy(q, q + 4, plain.q);
            std::copy(local.translation, local.translation + 3, plain.t);
            locals.push_back(plain);
            worlds.insert(worlds.end(), world.m, world.m + 12);
        }
    }
}

// The instances were never registered: nothing to pop.
void dropInstances(std::vector<std::unique_ptr<Model>>& models) {
    for (auto& model : models) {
        for (auto& instance : model->animation.body().instances()) instance->flags &= ~kInstanceInitialized;
        model->animation.body().instances().clear();
    }
}

// Times a scene's project frame against its bare frame once both gave the
// same matrices after a first frame each.
template <class Scene, class Project, class Bare>
void timePaired(benchmark::State& state, Scene& scene, int bones, Project project, Bare bare) {
    project(scene);
    bare(scene);
    if (!sameMatrices(scene.models, scene.worlds, bones)) {
        state.SkipWithError("the update and the bare loop disagree before timing");
        dropInstances(scene.models);
        return;
    }
    // Each side's time is the thread's processor time: on a machine shared
    // with other work a frame of a thousand characters (milliseconds) is
    // often taken off its core, and the wait is neither side's.
    const auto processor = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
    };
    bench_pairs::runPaired(
        state,
        [&] {
            const double start = processor();
            project(scene);
            return processor() - start;
        },
        [&] {
            const double start = processor();
            bare(scene);
            return processor() - start;
        },
        double(scene.models.size()));
    if (!sameMatrices(scene.models, scene.worlds, bones)) state.SkipWithError("the update and the bare loop disagree");
    dropInstances(scene.models);
    state.counters["bones"] = double(bones);
}

// ---- Characters of 40 bones in a chain

// The record of an animation written by the animation writer and loaded
// from its bytes.
std::unique_ptr<Y3AnimData> loadedRecord(const char* name, const model_tools::AnimationFileDescription& animation) {
    std::string bytes = model_tools::animationFileBytes(animation);
    MemoryStream stream(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    auto record = std::make_unique<Y3AnimData>(name);
    loadAnimationData(record->data, name, stream);
    record->flags |= kResourceHeaderLoaded;
    return record;
}

// An animation keying every channel of every bone but the root (which holds
// its rest) on every frame; the same keys in both forms.
std::unique_ptr<Y3AnimData> makeAnimation(const char* name, float phase, PlainKeys& keys) {
    model_tools::AnimationFileDescription animation;
    animation.name = name;
    animation.frameCount = kFrames;
    animation.flags = 1;
    keys.resize(kFrames, kBones);
    for (int b = 1; b < kBones; ++b) {
        model_tools::TrackDescription track;
        track.bone = boneName(b);
        track.lastFrame = kFrames - 1;
        for (int f = 0; f < kFrames; ++f) {
            const float a = 0.5f * std::sin(phase + 0.2f * float(f) + 0.1f * float(b));
            const float v[10] = {0.0f, 0.1f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, std::sin(a), std::cos(a)};
            for (int c = 0; c < 10; ++c) track.channels[std::size_t(c)].values.push_back(v[c]);
            keys.store(f, b, v);
        }
        animation.tracks.push_back(std::move(track));
    }
    return loadedRecord(name, animation);
}

struct ChainScene {
    std::vector<std::unique_ptr<Y3AnimData>> animations;
    std::vector<std::unique_ptr<Model>> models;
    // The bare side's own state.
    PlainKeys keys[2];
    std::vector<Play> plays;
    std::vector<PlainBone> locals;
    std::vector<float> worlds;  // 12 floats a bone
    std::vector<PlainSmooth> heads;
    PlainWander wander;
    double clock = 0.0;
};

// The head's tracked record: weight 1, three smoothing stages.
TrackedBone trackedHead() {
    TrackedBone head;
    head.kind = kTrackedHead;
    head.weight = 1.0f;
    head.distanceFactor = 0.7f;
    head.stages = 3;
    head.smooth.setStages(3, 0.4f, 0.2f);
    return head;
}

// Plays the record on the model's body stack at that level from that
// position; boneMap maps the skeleton's bones to the record's tracks.
void addInstance(Model& model, Y3AnimData& record, float level, double position, int frames,
                 const std::vector<std::int32_t>& boneMap) {
    auto instance = std::make_unique<AnimationInstance>(&model, &record, record.name, kInstanceLoop);
    instance->flags |= kInstanceInitialized;
    instance->lastFrame = frames - 1;
    instance->frameStep = 1.0 / (frames - 1);
    instance->position = position;
    instance->blender.setHigh(level);
    instance->blender.run();
    instance->blender.setStart(0.0, 0.0);
    instance->boneMap = boneMap;
    model.animation.body().instances().push_back(std::move(instance));
}

// A tracked head looking at the fixed target (a dialog's target: used
// without the distance and timer checks).
void trackHead(Model& model, std::int32_t bone, float weight) {
    Skeleton& skeleton = model.animation.skeleton;
    skeleton.bones[std::size_t(bone)].tracked = static_cast<std::int16_t>(skeleton.tracked.size());
    TrackedBone tracked = trackedHead();
    tracked.weight = weight;
    skeleton.tracked.push_back(std::move(tracked));
    // The walk reads the tracked index from the bone's slot.
    skeleton.reorder();
    BoneTrackerState& tracker = model.animation.tracker;
    tracker.hasTarget = 1;
    tracker.automaticTarget = 0;
    std::copy(kTarget, kTarget + 3, tracker.target);
}

std::unique_ptr<ChainScene> makeChainScene() {
    auto scene = std::make_unique<ChainScene>();
    scene->animations.push_back(makeAnimation("bench.walk", 0.0f, scene->keys[0]));
    scene->animations.push_back(makeAnimation("bench.wave", 1.0f, scene->keys[1]));
    std::vector<std::int32_t> boneMap;
    for (int b = 0; b < kBones; ++b) boneMap.push_back(b - 1);
    for (int c = 0; c < kCharacters; ++c) {
        auto model = std::make_unique<Model>(("m" + std::to_string(c)).c_str(), "bench", 0);
        model->stateWords[0] |= kModelDrawnThisFrame | kModelActive;
        bench_skeleton::makeChain(*model, kBones);
        trackHead(*model, kBones - 1, 1.0f);
        scene->heads.emplace_back();
        const double positions[2] = {double(c % 7) / 7.0, double(c % 5) / 5.0};
        for (int i = 0; i < 2; ++i) {
            addInstance(*model, *scene->animations[std::size_t(i)], kLevels[i], positions[i], kFrames, boneMap);
            scene->plays.push_back({positions[i], -1, -1, 0.0});
        }
        scene->models.push_back(std::move(model));
    }
    copyPoses(scene->models, scene->locals, scene->worlds);
    return scene;
}

// The project: the stacks' frame step and the model update (of the chain
// characters or of the demo's sailors).
template <class Characters>
void projectFrame(Characters& scene) {
    const CurrentTime time(kStep);
    for (auto& model : scene.models) {
        model->animation.body().update(time, false);
        model->animation.flags |= kAnimationStackChanged;
        model->animation.update(time, false, false);
        // The tracker's clock, as the tracking slot advances it.
        model->animation.trackerClock += kStep;
    }
}

// The bare side: the chain's bones in order, the root at its rest.
void chainBareFrame(ChainScene& scene) {
    const PlainKeys* keys[2] = {&scene.keys[0], &scene.keys[1]};
    for (int c = 0; c < kCharacters; ++c) {
        Play* play = &scene.plays[std::size_t(c) * 2];
        for (int i = 0; i < 2; ++i) advancePlay(play[i], kFrames);
        PlainBone* locals = &scene.locals[std::size_t(c) * kBones];
        float* worlds = &scene.worlds[std::size_t(c) * kBones * 12];
        plainCompose(locals[0], nullptr, worlds);
        for (int b = 1; b < kBones; ++b) {
            PlainBone& pose = locals[b];
            plainBlend(pose, keys, play, b);
            if (b == kBones - 1)
                plainHead(pose, worlds + (b - 1) * 12, scene.heads[std::size_t(c)], scene.wander, scene.clock,
                          scene.clock == 0.0, 1.0f);
            plainCompose(pose, worlds + (b - 1) * 12, worlds + b * 12);
        }
    }
    scene.clock += kStep;
}

void BM_AnimationUpdate(benchmark::State& state) {
    bench_pairs::fixAllocator();
    std::unique_ptr<ChainScene> scene = makeChainScene();
    timePaired(state, *scene, kBones, projectFrame<ChainScene>, chainBareFrame);
}

// ---- The demo's sailor

constexpr float kSailorHeadWeight = 0.7f;

struct SailorBone {
    std::string name;
    std::string parent;
    float rest[7] = {0, 0, 0, 1, 0, 0, 0};  // rotation x y z w, translation
};

// A name of a description line, in double quotes when it holds spaces.
std::string readWord(std::istringstream& words) {
    std::string word;
    words >> word;
    if (word.empty() || word[0] != '"') return word;
    std::string name = word.substr(1);
    while (name.empty() || name.back() != '"') {
        std::string more;
        if (!(words >> more)) break;
        name += ' ' + more;
    }
    if (!name.empty() && name.back() == '"') name.pop_back();
    return name;
}

// The bone lines of the sailor's description and its idle, as the writer
// writes it.
struct SailorSource {
    std::vector<SailorBone> bones;
    std::unique_ptr<Y3AnimData> idle;
    model_tools::AnimationFileDescription idleText;
    int frames = 0;
};

std::unique_ptr<SailorSource> readSailor() {
    std::ifstream in(DEMO_SOURCE "/models/sailor.txt");
    std::stringstream text;
    text << in.rdbuf();
    auto source = std::make_unique<SailorSource>();
    std::istringstream lines(text.str());
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string keyword;
        words >> keyword;
        if (keyword != "bone") continue;
        SailorBone bone;
        bone.name = readWord(words);
        std::string slot, option;
        words >> slot;
        while (words >> option) {
            if (option == "parent") bone.parent = readWord(words);
            if (option == "rest")
                for (float& v : bone.rest) words >> v;
        }
        source->bones.push_back(bone);
    }
    model_tools::AnimationDescription description;
    std::string rest, error;
    if (!model_tools::parseAnimationLines(text.str(), description, rest, error)) return nullptr;
    for (const auto& animation : description.animations) {
        if (animation.name != "sailor.idle") continue;
        std::string bytes = model_tools::animationFileBytes(animation);
        MemoryStream stream(bytes.data(), static_cast<std::int32_t>(bytes.size()));
        source->idle = std::make_unique<Y3AnimData>("sailor.idle");
        loadAnimationData(source->idle->data, "sailor.idle", stream);
        source->idle->flags |= kResourceHeaderLoaded;
        source->frames = animation.frameCount;
        source->idleText = animation;
    }
    if (source->bones.size() != 8 || !source->idle || !source->idle->data || source->frames < 2) return nullptr;
    return source;
}

struct SailorScene {
    std::unique_ptr<SailorSource> source;
    std::vector<std::unique_ptr<Model>> models;
    // The bare side's own state: the idle's keys by skeleton bone, the
    // evaluation order, the parents, which bones the idle keys, the rests.
    PlainKeys keys;
    std::vector<int> order;
    std::vector<int> parents;
    std::vector<char> keyed;
    std::vector<PlainBone> rests;
    int head = -1;
    std::vector<Play> plays;
    std::vector<PlainBone> locals;
    std::vector<float> worlds;  // 12 floats a bone
    std::vector<PlainSmooth> heads;
    PlainWander wander;
    double clock = 0.0;
};

// Gives the model the sailor's skeleton (its bones sorted by name, as a
// pushed mesh leaves them), driven by the body part, and places it at the
// origin.
void makeSailorSkeleton(Model& model, std::vector<SailorBone> bones) {
    std::sort(bones.begin(), bones.end(), [](const SailorBone& a, const SailorBone& b) { return a.name < b.name; });
    Skeleton& skeleton = model.animation.skeleton;
    skeleton.bones.resize(bones.size());
    for (std::size_t b = 0; b < bones.size(); ++b) {
        SkeletonBone& bone = skeleton.bones[b];
        copyName(bone.name, sizeof(bone.name), bones[b].name.c_str());
        copyName(bone.parentName, sizeof(bone.parentName), bones[b].parent.c_str());
        bone.rest.rotation = {bones[b].rest[0], bones[b].rest[1], bones[b].rest[2], bones[b].rest[3]};
        for (int k = 0; k < 3; ++k) bone.rest.translation[k] = bones[b].rest[4 + k];
        bone.partWeights[0] = 1.0f;
    }
    skeleton.reorder();
    model.worldMatrix = matrix34Identity();
}


// The bare side's figure: the skeleton's evaluation order, parents and
// rests, as its own arrays.
template <class Scene>
void copyFigure(const Skeleton& skeleton, Scene& scene) {
    scene.order.assign(skeleton.order.begin(), skeleton.order.end());
    for (const SkeletonBone& bone : skeleton.bones) {
        scene.parents.push_back(bone.parent);
        PlainBone rest{};
        const float* q = &bone.rest.rotation.x;
        std::copy(q, q + 4, rest.q);
        std::copy(bone.rest.translation, bone.rest.translation + 3, rest.t);
        scene.rests.push_back(rest);
    }
}

// The idle's keys laid out by frame for the skeleton's bones, from its
// description: a channel's value at a frame is its value at the frame's
// offset from its start, held at both ends; channels without values hold
// the identity's.
void layOutKeys(const model_tools::AnimationFileDescription& animation, const Skeleton& skeleton, PlainKeys& keys,
                std::vector<char>& keyed) {
    const int bones = int(skeleton.bones.size());
    keys.resize(animation.frameCount, bones);
    keyed.assign(std::size_t(bones), 0);
    const float identity[10] = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    for (const auto& track : animation.tracks) {
        const std::int32_t bone = skeleton.find(track.bone.c_str());
        if (bone < 0) continue;
        keyed[std::size_t(bone)] = 1;
        for (int f = 0; f < animation.frameCount; ++f) {
            const int local = std::clamp(f, track.firstFrame, track.lastFrame) - track.firstFrame;
            float v[10];
            for (int c = 0; c < 10; ++c) {
                const auto& channel = track.channels[std::size_t(c)];
                const int count = int(channel.values.size());
                v[c] = count == 0 ? identity[c]
                                  : channel.values[std::size_t(std::clamp(local - channel.startFrame, 0, count - 1))];
            }
            keys.store(f, bone, v);
        }
    }
}

std::unique_ptr<SailorScene> makeSailors() {
    auto scene = std::make_unique<SailorScene>();
    scene->source = readSailor();
    if (!scene->source) return nullptr;
    const SailorSource& source = *scene->source;
    const AnimationData& data = *source.idle->data;
    std::vector<std::int32_t> boneMap;
    for (int c = 0; c < kCharacters; ++c) {
        auto model = std::make_unique<Model>(("sailor" + std::to_string(c)).c_str(), "sailor", 0);
        model->stateWords[0] |= kModelDrawnThisFrame | kModelActive;
        makeSailorSkeleton(*model, source.bones);
        const Skeleton& skeleton = model->animation.skeleton;
        const std::int32_t head = skeleton.find("bip01 head");
        if (head < 0) return nullptr;
        trackHead(*model, head, kSailorHeadWeight);
        scene->heads.emplace_back();
        if (c == 0) {
            for (const SkeletonBone& bone : skeleton.bones) {
                int track = -1;
                for (std::size_t t = 0; t < data.tracks.size(); ++t)
                    if (std::strncmp(data.tracks[t].boneName, bone.name, 128) == 0) track = int(t);
                boneMap.push_back(track);
            }
            copyFigure(skeleton, *scene);
            layOutKeys(source.idleText, skeleton, scene->keys, scene->keyed);
            scene->head = head;
        }
        const double positions[2] = {double(c % 7) / 7.0, double(c % 5) / 5.0};
        for (int i = 0; i < 2; ++i) {
            addInstance(*model, *source.idle, kLevels[i], positions[i], source.frames, boneMap);
            scene->plays.push_back({positions[i], -1, -1, 0.0});
        }
        scene->models.push_back(std::move(model));
    }
    copyPoses(scene->models, scene->locals, scene->worlds);
    return scene;
}

// The bare side over a figure: both plays advanced, then the bones parents
// first, the keyed ones blended from both plays, the others at their rest,
// each given to turn (for a tracked head) and composed with its parent's
// matrix.
template <class Scene, class Turn>
void figureBareFrame(Scene& scene, const PlainKeys* const keys[2], Turn&& turn) {
    const std::size_t bones = scene.parents.size();
    for (std::size_t c = 0; c < scene.models.size(); ++c) {
        Play* play = &scene.plays[c * 2];
        for (int i = 0; i < 2; ++i) advancePlay(play[i], keys[i]->frames);
        PlainBone* locals = &scene.locals[c * bones];
        float* worlds = &scene.worlds[c * bones * 12];
        for (const int b : scene.order) {
            PlainBone& pose = locals[b];
            const int parent = scene.parents[std::size_t(b)];
            if (scene.keyed[std::size_t(b)]) plainBlend(pose, keys, play, b);
            else pose = scene.rests[std::size_t(b)];
            const float* parentWorld = parent >= 0 ? worlds + parent * 12 : nullptr;
            turn(c, b, pose, parentWorld);
            plainCompose(pose, parentWorld, worlds + b * 12);
        }
    }
}

// The sailors' bare side: the idle played twice, the head turned.
void sailorBareFrame(SailorScene& scene) {
    const PlainKeys* keys[2] = {&scene.keys, &scene.keys};
    figureBareFrame(scene, keys, [&](std::size_t c, int b, PlainBone& pose, const float* parentWorld) {
        if (b == scene.head && parentWorld)
            plainHead(pose, parentWorld, scene.heads[c], scene.wander, scene.clock, scene.clock == 0.0,
                      kSailorHeadWeight);
    });
    scene.clock += kStep;
}

void BM_AnimationUpdateSailor(benchmark::State& state) {
    bench_pairs::fixAllocator();
    std::unique_ptr<SailorScene> scene = makeSailors();
    if (!scene) {
        state.SkipWithError("the demo's sailor description could not be read");
        return;
    }
    timePaired(state, *scene, int(scene->parents.size()), projectFrame<SailorScene>, sailorBareFrame);
}

// ---- Plays on the demo's figure

constexpr int kPlayFrames = 30;

// An animation keying every channel of every bone of the skeleton but its
// root (which holds its rest) on every frame: each bone turns about an axis
// of its own and its translation wobbles about its rest; the same keys in
// both forms.
std::unique_ptr<Y3AnimData> makePlayAnimation(const char* name, float phase, const Skeleton& skeleton,
                                              PlainKeys& keys) {
    model_tools::AnimationFileDescription animation;
    animation.name = name;
    animation.frameCount = kPlayFrames;
    animation.flags = 1;
    const int bones = int(skeleton.bones.size());
    keys.resize(kPlayFrames, bones);
    for (int b = 0; b < bones; ++b) {
        const SkeletonBone& bone = skeleton.bones[std::size_t(b)];
        if (bone.parent < 0) continue;
        model_tools::TrackDescription track;
        track.bone = bone.name;
        track.lastFrame = kPlayFrames - 1;
        const float axis[3] = {std::sin(0.7f * float(b)), std::cos(0.7f * float(b)), 0.5f};
        const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        for (int f = 0; f < kPlayFrames; ++f) {
            const float a = 0.6f * std::sin(phase + 0.2f * float(f) + 0.1f * float(b));
            const float s = std::sin(a) / length;
            const float* rest = bone.rest.translation;
            // Translation, scale, rotation: the writer's channel order.
            const float v[10] = {rest[0], rest[1], rest[2] + 0.02f * float(f % 3), 1.0f, 1.0f, 1.0f,
                                 s * axis[0], s * axis[1], s * axis[2], std::cos(a)};
            for (int c = 0; c < 10; ++c) track.channels[std::size_t(c)].values.push_back(v[c]);
            keys.store(f, b, v);
        }
        animation.tracks.push_back(std::move(track));
    }
    return loadedRecord(name, animation);
}

struct PlayScene {
    std::vector<std::unique_ptr<Y3AnimData>> animations;
    std::vector<std::unique_ptr<Model>> models;
    // The bare side's own state: the keys, the figure's evaluation order,
    // parents and rests, which bones have keys, two plays a character, the
    // bones' local poses and their 3x4 matrices.
    PlainKeys keys[2];
    std::vector<int> order;
    std::vector<int> parents;
    std::vector<PlainBone> rests;
    std::vector<char> keyed;
    std::vector<Play> plays;
    std::vector<PlainBone> locals;
    std::vector<float> worlds;  // 12 floats a bone
};

// The sailor's figure (8 bones, branching).
constexpr int kSailorBones = 8;

std::unique_ptr<PlayScene> makePlayScene(int characters, int bones, bool branching) {
    auto scene = std::make_unique<PlayScene>();
    std::unique_ptr<SailorSource> source = readSailor();
    if (!source) return nullptr;
    std::vector<std::int32_t> boneMaps[2];
    for (int c = 0; c < characters; ++c) {
        auto model = std::make_unique<Model>(("p" + std::to_string(c)).c_str(), "plays", 0);
        model->stateWords[0] |= kModelDrawnThisFrame;
        if (branching && bones == kSailorBones) makeSailorSkeleton(*model, source->bones);
        else if (branching) bench_skeleton::makeFigure(*model, bones);
        else bench_skeleton::makeChain(*model, bones);
        const Skeleton& skeleton = model->animation.skeleton;
        if (c == 0) {
            scene->animations.push_back(makePlayAnimation("plays.walk", 0.0f, skeleton, scene->keys[0]));
            scene->animations.push_back(makePlayAnimation("plays.wave", 1.0f, skeleton, scene->keys[1]));
            copyFigure(skeleton, *scene);
            for (const SkeletonBone& bone : skeleton.bones) scene->keyed.push_back(bone.parent >= 0);
            for (int i = 0; i < 2; ++i) {
                const AnimationData& data = *scene->animations[std::size_t(i)]->data;
                for (const SkeletonBone& bone : skeleton.bones) {
                    int track = -1;
                    for (std::size_t t = 0; t < data.tracks.size(); ++t)
                        if (std::strncmp(data.tracks[t].boneName, bone.name, 128) == 0) track = int(t);
                    boneMaps[i].push_back(track);
                }
            }
        }
        const double positions[2] = {double(c % 7) / 7.0, double(c % 5) / 5.0};
        for (int i = 0; i < 2; ++i) {
            addInstance(*model, *scene->animations[std::size_t(i)], kLevels[i], positions[i], kPlayFrames,
                        boneMaps[i]);
            scene->plays.push_back({positions[i], -1, -1, 0.0});
        }
        model->animation.flags |= kAnimationHasInstances;
        scene->models.push_back(std::move(model));
    }
    copyPoses(scene->models, scene->locals, scene->worlds);
    return scene;
}

// The project: the model's preparation (the stacks' frame step) and its
// update (sampling, blending, composing).
void playsProjectFrame(PlayScene& scene) {
    const CurrentTime time(kStep);
    for (auto& model : scene.models) {
        model->animation.prepare(time, false);
        model->animation.update(time, false, false);
    }
}

// A play's two key rows of the frame (every bone's keys side by side) and
// the fraction between them.
struct PlayRows {
    const float* a;
    const float* b;
    float t;
    bool between;
};

BARE_INLINE PlayRows playRows(const PlainKeys& keys, const Play& p) {
    return {keys.at(p.frameA, 0), keys.at(std::min(p.frameB, keys.frames - 1), 0), static_cast<float>(p.fraction),
            p.fraction != 0.0};
}

// Rotation rows and translation times the parent's 3x4 matrix, written out.
BARE_INLINE void plainComposeRows(const PlainBone& pose, const float* p, float* out) {
    float r[9];
    plainRotationRows(pose.q, r);
    for (int c = 0; c < 3; ++c) {
        out[c] = r[0] * p[c] + r[1] * p[3 + c] + r[2] * p[6 + c];
        out[3 + c] = r[3] * p[c] + r[4] * p[3 + c] + r[5] * p[6 + c];
        out[6 + c] = r[6] * p[c] + r[7] * p[3 + c] + r[8] * p[6 + c];
        out[9 + c] = pose.t[0] * p[c] + pose.t[1] * p[3 + c] + pose.t[2] * p[6 + c] + p[9 + c];
    }
}

// The plays' bare side: two animations, no head, the per-bone work inline.
void playsBareFrame(PlayScene& scene) {
    const std::size_t bones = scene.parents.size();
    const float total = kLevels[0] + kLevels[1];
    const float share[2] = {kLevels[0] / total, kLevels[1] / total};
    const int* order = scene.order.data();
    const int* parents = scene.parents.data();
    const char* keyed = scene.keyed.data();
    const std::size_t count = scene.order.size();
    for (std::size_t c = 0; c < scene.models.size(); ++c) {
        Play* play = &scene.plays[c * 2];
        advancePlay(play[0], scene.keys[0].frames);
        advancePlay(play[1], scene.keys[1].frames);
        const PlayRows rows[2] = {playRows(scene.keys[0], play[0]), playRows(scene.keys[1], play[1])};
        PlainBone* locals = &scene.locals[c * bones];
        float* worlds = &scene.worlds[c * bones * 12];
        for (std::size_t i = 0; i < count; ++i) {
            const int b = order[i];
            PlainBone& pose = locals[b];
            const int parent = parents[b];
            if (keyed[b]) {
                float acc[7] = {};
                for (int k = 0; k < 2; ++k) {
                    const float* a = rows[k].a + b * 10;
                    float sample[7];
                    if (rows[k].between) {
                        const float* n = rows[k].b + b * 10;
                        const float t = rows[k].t;
                        plainSlerp(a, n, t, sample);
                        for (int j = 4; j < 7; ++j) sample[j] = a[j] * (1.0f - t) + n[j] * t;
                    } else {
                        for (int j = 0; j < 7; ++j) sample[j] = a[j];
                    }
                    const float w = share[k];
                    const float d =
                        pose.q[0] * sample[0] + pose.q[1] * sample[1] + pose.q[2] * sample[2] + pose.q[3] * sample[3];
                    for (int j = 0; j < 4; ++j) acc[j] += w * (d < 0.0f ? -(pose.q[j] + sample[j]) : sample[j] - pose.q[j]);
                    for (int j = 0; j < 3; ++j) acc[4 + j] += w * (sample[4 + j] - pose.t[j]);
                }
                for (int j = 0; j < 4; ++j) pose.q[j] += acc[j];
                for (int j = 0; j < 3; ++j) pose.t[j] += acc[4 + j];
                const float scale = 1.0f / std::sqrt(pose.q[0] * pose.q[0] + pose.q[1] * pose.q[1] +
                                                     pose.q[2] * pose.q[2] + pose.q[3] * pose.q[3]);
                for (float& v : pose.q) v *= scale;
            } else {
                pose = scene.rests[std::size_t(b)];
            }
            float* world = worlds + b * 12;
            if (parent >= 0) {
                plainComposeRows(pose, worlds + parent * 12, world);
            } else {
                plainRotationRows(pose.q, world);
                std::copy(pose.t, pose.t + 3, world + 9);
            }
        }
    }
}

void BM_AnimationPlays(benchmark::State& state) {
    bench_pairs::fixAllocator();
    std::unique_ptr<PlayScene> scene = makePlayScene(int(state.range(0)), int(state.range(1)), state.range(2) != 0);
    if (!scene) {
        state.SkipWithError("the demo's sailor description could not be read");
        return;
    }
    timePaired(state, *scene, int(scene->parents.size()), playsProjectFrame, playsBareFrame);
}

}  // namespace

BENCHMARK(BM_AnimationUpdate)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnimationUpdateSailor)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnimationPlays)
    ->ArgNames({"characters", "bones", "tree"})
    ->ArgsProduct({{10, 100, 1000}, {8, 24}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
