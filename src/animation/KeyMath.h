// Single-precision helpers of the per-frame sampling and blending: the
// far-hemisphere test, the normalisation, the key slerp and the sampling of
// a track from the table of keys by frame. Inline: every bone of every
// animated model goes through them each frame.
#pragma once

#include <cmath>
#include <cstdint>

#include "animation/AnimationData.h"
#include "animation/BoneTransform.h"
#include "foundation/Quaternion.h"

// True when two unit rotations of this dot product lie more than half a
// turn apart (twice the arc cosine above pi): the dot product is negative
// beyond the float nearest the point where the double arc cosine of it
// rounds past pi / 2.
inline bool onFarHemisphere(float cosine) { return cosine <= -0x1.cb3b3ap-55f; }

// Scales a rotation to unit length in single precision.
inline void normalizeRotation(Quaternion& q) {
    const float length2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    // Lengths whose squares leave the float range take the double way.
    if (!(length2 > 1e-30f && length2 < 1e30f)) {
        quaternionNormalize(q);
        return;
    }
    const float scale = 1.0f / std::sqrt(length2);
    q = {q.x * scale, q.y * scale, q.z * scale, q.w * scale};
}

// The spherical blend of two key rotations in single precision, along the
// shorter arc: the arc cosine's angle, whose sine and cosine at t give both
// weights (sin((1 - t) a) = sin a cos ta - cos a sin ta). Below a small
// angle the blend is linear and normalised, which the arc matches there to
// well under a millionth; equal rotations (and a rotation and its negation)
// give the first.
inline void keySlerp(const Quaternion& a, const Quaternion& b, Quaternion& out, float t) {
    float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    float sign = 1.0f;
    if (d < 0.0f) {
        d = -d;
        sign = -1.0f;
    }
    if (!(d <= 0.9995f)) {
        // Equal keys, and keys no slerp can blend (not a number), give the first.
        if (!(d * d < 1.0f)) {
            out = a;
            return;
        }
        const float w0 = 1.0f - t, w1 = sign * t;
        out = {w0 * a.x + w1 * b.x, w0 * a.y + w1 * b.y, w0 * a.z + w1 * b.z, w0 * a.w + w1 * b.w};
        normalizeRotation(out);
        return;
    }
    const float angle = std::acos(d);
    const float sn = std::sqrt(1.0f - d * d);
    const float w1 = std::sin(t * angle) / sn;
    const float w0 = std::cos(t * angle) - d * w1;
    const float s1 = sign * w1;
    out = {w0 * a.x + s1 * b.x, w0 * a.y + s1 * b.y, w0 * a.z + s1 * b.z, w0 * a.w + s1 * b.w};
}

// A frame's place in a track's own frames, held at both ends.
inline std::int64_t localFrame(const AnimationTrack& track, std::int32_t frame) {
    if (frame < track.firstFrame) return 0;
    if (frame <= track.lastFrame) return std::int64_t{frame} - track.firstFrame;
    return std::int64_t{track.lastFrame} - track.firstFrame;
}

// The sample of a track between frames a and b at fraction t from the
// data's table of keys by frame: the first frame's keys at t 0 or when a is
// b, the second's at t 1, else the translation and scale lerped and the
// rotation slerped. Channels the track does not key keep the sample's
// values when a frame's keys are taken whole; between frames they keep its
// translation and scale and take the identity's rotation. False (sample
// untouched) when the track has no keys in the table. Without withScale
// the sample's scale is left as it is (for a blend that keeps none).
inline bool sampleFrameKeys(const AnimationData& data, std::int32_t track, std::int32_t a, std::int32_t b, double t,
                            BoneTransform& sample, bool withScale = true) {
    if (track < 0 || static_cast<std::size_t>(track) >= data.frameKeyStart.size() ||
        static_cast<std::size_t>(track) >= data.frameKeyChannels.size() ||
        static_cast<std::size_t>(track) >= data.tracks.size())
        return false;
    const std::int32_t start = data.frameKeyStart[static_cast<std::size_t>(track)];
    if (start < 0) return false;
    const std::uint16_t keyed = data.frameKeyChannels[static_cast<std::size_t>(track)];
    const AnimationTrack& keys = data.tracks[static_cast<std::size_t>(track)];
    const float* ka = data.frameKeys.data() + start + localFrame(keys, a) * 10;
    const float* kb = data.frameKeys.data() + start + localFrame(keys, b) * 10;
    float* v = sample.values();
    const int channels = withScale ? 10 : 7;
    const bool first = t == 0.0 || a == b;
    if (keyed == kAllKeyChannels) {
        if (first || t == 1.0) {
            const float* k = first ? ka : kb;
            for (int c = 0; c < channels; ++c) v[c] = k[c];
        } else {
            const float f = static_cast<float>(t);
            for (int c = 4; c < channels; ++c) v[c] = ka[c] * (1.0f - f) + kb[c] * f;
            keySlerp({ka[0], ka[1], ka[2], ka[3]}, {kb[0], kb[1], kb[2], kb[3]}, sample.rotation, f);
        }
        return true;
    }
    if (first || t == 1.0) {
        const float* k = first ? ka : kb;
        for (int c = 0; c < channels; ++c)
            if (keyed & (1u << c)) v[c] = k[c];
        return true;
    }
    BoneTransform from = sample;
    from.rotation = quaternionIdentity();
    BoneTransform to = from;
    float* x = from.values();
    float* y = to.values();
    for (int c = 0; c < channels; ++c)
        if (keyed & (1u << c)) x[c] = ka[c], y[c] = kb[c];
    const float f = static_cast<float>(t);
    for (int c = 4; c < channels; ++c) v[c] = x[c] * (1.0f - f) + y[c] * f;
    keySlerp(from.rotation, to.rotation, sample.rotation, f);
    return true;
}
