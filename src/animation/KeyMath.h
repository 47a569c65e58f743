// Single-precision helpers of the per-frame sampling and blending: the
// far-hemisphere test, the normalisation, the key slerp and the sampling of
// a track from the table of keys by frame. Inline: every bone of every
// animated model goes through them each frame.
#pragma once

#include <bit>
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

// Coefficients of the key slerp's weights: sin(t a) / sin a as a nested
// product in cos a - 1 with u_i = 1 / (i (2i + 1)) and v_i = i / (2i + 1),
// the eighth pair scaled by mu. Eight terms stay within a millionth of the
// sine ratio from cos a = 0.5 up (keys up to 120 degrees apart); the
// error grows below (2e-5 near cos a = 0.13), where the slerp takes the
// sines instead.
namespace key_slerp {
constexpr float kMu = 1.85298109240830f;
constexpr float kU[8] = {1.0f / (1 * 3), 1.0f / (2 * 5), 1.0f / (3 * 7),  1.0f / (4 * 9),
                         1.0f / (5 * 11), 1.0f / (6 * 13), 1.0f / (7 * 15), kMu / (8 * 17)};
constexpr float kV[8] = {1.0f / 3, 2.0f / 5, 3.0f / 7, 4.0f / 9, 5.0f / 11, 6.0f / 13, 7.0f / 15, kMu * 8 / 17};
// From this dot product up (keys within about 41 degrees of each other) the
// first three pairs, unscaled, are enough.
constexpr float kNear = 0.9375f;

// Scales the linear weights w0 (of 1 - t = s) and w1 (of t) by the nested
// products of the first Terms pairs; below is cos a - 1.
template <int Terms>
inline void scaleWeights(float below, float t, float s, float& w0, float& w1) {
    const float t2 = t * t, s2 = s * s;
    float toB = 1.0f, toA = 1.0f;
    for (int i = Terms - 1; i >= 0; --i) {
        toB = 1.0f + (kU[i] * t2 - kV[i]) * below * toB;
        toA = 1.0f + (kU[i] * s2 - kV[i]) * below * toA;
    }
    w0 *= toA;
    w1 *= toB;
}
}  // namespace key_slerp

// The key slerp's rare cases, out of the common road: keys wider than 120
// degrees from the arc cosine and sines, keys no slerp can blend (not a
// number) as the first. d is the keys' dot product after the sign flip.
[[gnu::cold, gnu::noinline]] inline void keySlerpWide(const Quaternion& a, const Quaternion& b, Quaternion& out,
                                                      float t, float d, float sign) {
    if (!(d * d < 1.0f)) {
        out = a;
        return;
    }
    const float angle = std::acos(d), inverseSine = 1.0f / std::sqrt(1.0f - d * d);
    const float w0 = std::sin((1.0f - t) * angle) * inverseSine, w1 = sign * std::sin(t * angle) * inverseSine;
    out = {w0 * a.x + w1 * b.x, w0 * a.y + w1 * b.y, w0 * a.z + w1 * b.z, w0 * a.w + w1 * b.w};
}

// The spherical blend of two key rotations in single precision, along the
// shorter arc: the weights sin((1 - t) a) / sin a and sin(t a) / sin a.
// For keys up to 120 degrees apart (cos a from 0.5 up, nearly all an
// animation's neighbouring keys) they are polynomials in the keys' dot
// product cos a (no arc cosine, sine or division), within a millionth of
// the sines' weights; wider keys take the arc cosine and sines. Keys whose
// dot product rounds to 1 (equal, or within about 0.05 degrees of each
// other, or a rotation and its negation) blend linearly: their blend's
// length stays within float precision of 1. Every component stays within
// 1e-5 of a double-precision slerp. Keys no slerp can blend (not a number)
// give the first.
inline void keySlerp(const Quaternion& a, const Quaternion& b, Quaternion& out, float t) {
    float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    float sign = 1.0f;
    if (d < 0.0f) {
        d = -d;
        sign = -1.0f;
    }
    const float s = 1.0f - t;
    float w0 = s, w1 = sign * t;
    if (d >= key_slerp::kNear) {
        // Neighbouring keys of an animation mostly lie this close: three
        // terms of the product are within 1.4e-7 of the sines' weights, and
        // the weights' chains are half as long.
        if (d < 1.0f) key_slerp::scaleWeights<3>(d - 1.0f, t, s, w0, w1);
    } else if (std::bit_cast<std::uint32_t>(d) >> 23 == 126u) {
        // One test for d in [0.5, 1): the float's sign and exponent bits.
        key_slerp::scaleWeights<8>(d - 1.0f, t, s, w0, w1);
    } else if (!(d >= 1.0f)) {
        keySlerpWide(a, b, out, t, d, sign);
        return;
    }
    out = {w0 * a.x + w1 * b.x, w0 * a.y + w1 * b.y, w0 * a.z + w1 * b.z, w0 * a.w + w1 * b.w};
}

// A sample from a frame's ten keys (ka) and the next frame's (kb), in the
// transform's order, for a track keying every channel; only the first
// `channels` values are written. Between the two frames the rotation is
// slerped at t and the values after it lerped; otherwise the first
// frame's keys are taken or, with second, the next frame's.
inline void sampleKeyRows(const float* ka, const float* kb, bool between, bool second, float t,
                          BoneTransform& sample, int channels) {
    float* v = sample.values();
    if (!between) {
        const float* k = second ? kb : ka;
        for (int c = 0; c < channels; ++c) v[c] = k[c];
        return;
    }
    for (int c = 4; c < channels; ++c) v[c] = ka[c] * (1.0f - t) + kb[c] * t;
    keySlerp({ka[0], ka[1], ka[2], ka[3]}, {kb[0], kb[1], kb[2], kb[3]}, sample.rotation, t);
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
        sampleKeyRows(ka, kb, !first && t != 1.0, !first, static_cast<float>(t), sample, channels);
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
