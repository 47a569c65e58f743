// The software mixer: every playing voice read from its ring at its own
// rate, resampled linearly to the output rate, gained, panned and summed in
// floats, then clipped to 16 bits.
#include "platform/sound/SoundLocal.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace platform::dsound {

namespace {

constexpr float kHalfPi = 1.57079632679f;

// The gain of a volume in hundredths of a decibel; DSBVOLUME_MIN is silence.
float volumeGain(LONG volume) {
    if (volume <= DSBVOLUME_MIN) return 0.0f;
    if (volume >= 0) return 1.0f;
    return std::pow(10.0f, static_cast<float>(volume) / 2000.0f);
}

float dot(const D3DVECTOR& a, const D3DVECTOR& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

D3DVECTOR cross(const D3DVECTOR& a, const D3DVECTOR& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

D3DVECTOR normalized(const D3DVECTOR& v) {
    const float length = std::sqrt(dot(v, v));
    if (length < 1e-12f) return {0.0f, 0.0f, 0.0f};
    return {v.x / length, v.y / length, v.z / length};
}

// Left and right gains of a voice; down is set when the voice is mixed down
// to mono first (3D).
void voiceGains(const Voice& voice, const DS3DLISTENER& listener, float& left, float& right, bool& down) {
    const float gain = volumeGain(voice.volume());
    const DS3DBUFFER& params = voice.params();
    down = (voice.flags & DSBCAPS_CTRL3D) && params.dwMode != DS3DMODE_DISABLE;
    if (!down) {
        const LONG pan = voice.pan();
        left = gain * (pan > 0 ? volumeGain(-pan) : 1.0f);
        right = gain * (pan < 0 ? volumeGain(pan) : 1.0f);
        return;
    }
    D3DVECTOR relative = params.vPosition;
    float x = relative.x;
    if (params.dwMode == DS3DMODE_NORMAL) {
        relative = {relative.x - listener.vPosition.x, relative.y - listener.vPosition.y,
                    relative.z - listener.vPosition.z};
        const D3DVECTOR front = normalized(listener.vOrientFront);
        const D3DVECTOR rightAxis = normalized(cross(listener.vOrientTop, front));
        x = dot(relative, rightAxis);
    }
    const float distance = std::sqrt(dot(relative, relative));
    const float minimum = std::max(params.flMinDistance, 1e-6f);
    const float clamped = std::min(distance, std::max(params.flMaxDistance, minimum));
    float attenuation = 1.0f;
    if (clamped > minimum) attenuation = minimum / (minimum + listener.flRolloffFactor * (clamped - minimum));
    const float side = distance > 1e-6f ? std::clamp(x / distance, -1.0f, 1.0f) : 0.0f;
    const float angle = (side + 1.0f) * 0.5f * kHalfPi;
    left = gain * attenuation * std::cos(angle);
    right = gain * attenuation * std::sin(angle);
}

// The frame at index of a ring of Bits-bit samples, Channels per frame.
template <int Bits, int Channels>
inline void frameAt(const std::uint8_t* data, std::size_t index, float& left, float& right) {
    if constexpr (Bits == 16) {
        const std::int16_t* sample = reinterpret_cast<const std::int16_t*>(data) + index * Channels;
        left = sample[0];
        right = Channels == 2 ? sample[1] : left;
    } else {
        const std::uint8_t* sample = data + index * Channels;
        left = (static_cast<int>(sample[0]) - 128) * 256.0f;
        right = Channels == 2 ? (static_cast<int>(sample[1]) - 128) * 256.0f : left;
    }
}

// Adds frames first .. first + count of a ring played at the output's rate
// to target. The indices are the machine's width, so that the loop walks
// both arrays by plain strides (and the compiler can take several frames
// at once). Kept out of line: inlined into the walk over the voices, its
// loop came out with more register moves and loads than on its own.
template <int Bits, int Channels, bool Down>
__attribute__((noinline)) void addRun(const std::uint8_t* data, std::size_t first, std::size_t count,
                                      float* __restrict target, float gainLeft, float gainRight) {
    for (std::size_t k = 0; k < count; ++k) {
        float left, right;
        frameAt<Bits, Channels>(data, first + k, left, right);
        if constexpr (Down) left = right = left + right;
        target[2 * k] += left * gainLeft;
        target[2 * k + 1] += right * gainRight;
    }
}

// Adds frames of a ring played at another rate to target, resampled
// linearly from position on by step frames a frame. Answers the position
// after them, or -1 when a ring that does not loop ran out. Out of line
// for the same reason as addRun.
template <int Bits, int Channels, bool Down>
__attribute__((noinline)) double addResampled(const std::uint8_t* data, DWORD length, bool looping,
                                              double position, double step, std::uint32_t frames,
                                              float* __restrict target, float gainLeft, float gainRight) {
    const double end = static_cast<double>(length);
    // The frame after the ring's last: its first when it loops, else the
    // last again.
    const std::int64_t wrap = looping ? 0 : std::int64_t(length) - 1;
    for (std::size_t k = 0; k < frames; ++k) {
        const std::int64_t index = static_cast<std::int64_t>(position);
        const float fraction = static_cast<float>(position - static_cast<double>(index));
        const std::int64_t next = index + 1 < std::int64_t(length) ? index + 1 : wrap;
        float left0, right0, left1, right1;
        frameAt<Bits, Channels>(data, index, left0, right0);
        frameAt<Bits, Channels>(data, next, left1, right1);
        float left = left0 + (left1 - left0) * fraction;
        float right = right0 + (right1 - right0) * fraction;
        if constexpr (Down) left = right = left + right;
        target[2 * k] += left * gainLeft;
        target[2 * k + 1] += right * gainRight;
        position += step;
        if (position >= end) {
            if (!looping) return -1.0;
            position = std::fmod(position, end);
        }
    }
    return position;
}

// Ends a voice that ran off the end of its ring without looping.
void endVoice(Voice& voice) {
    voice.playing = false;
    voice.position = 0;
}

template <int Bits, int Channels, bool Down>
void mixVoice(Voice& voice, float* out, std::uint32_t frames, DWORD rate, DWORD outputRate, float gainLeft,
              float gainRight) {
    const std::uint8_t* data = voice.data.get();
    const DWORD length = voice.frames;
    if constexpr (Down) {
        gainLeft *= 0.5f;
        gainRight *= 0.5f;
    }
    // Same rate from a whole frame: straight copies, in runs up to the
    // ring's end.
    DWORD index = static_cast<DWORD>(voice.position);
    if (rate == outputRate && static_cast<double>(index) == voice.position) {
        for (std::uint32_t n = 0; n < frames;) {
            const std::uint32_t run = std::min<std::uint32_t>(length - index, frames - n);
            addRun<Bits, Channels, Down>(data, index, run, out + 2 * std::size_t(n), gainLeft, gainRight);
            n += run;
            index += run;
            if (index >= length) {
                if (!voice.looping) return endVoice(voice);
                index = 0;
            }
        }
        voice.position = index;
        return;
    }
    const double step = static_cast<double>(rate) / outputRate;
    const double position = addResampled<Bits, Channels, Down>(data, length, voice.looping, voice.position, step,
                                                               frames, out, gainLeft, gainRight);
    if (position < 0.0) return endVoice(voice);
    voice.position = position;
}

std::int16_t clip(float value) {
    const float clamped = std::min(32767.0f, std::max(-32768.0f, value));
    return static_cast<std::int16_t>(clamped + (clamped >= 0.0f ? 0.5f : -0.5f));
}

// A mono frame is its own mix-down: (s + s) at half the gains is s at the
// gains, to the bit, so mono voices skip the sum.
template <int Bits, int Channels>
void mixVoiceOf(Voice& voice, float* out, std::uint32_t frames, DWORD rate, DWORD outputRate, float left, float right,
                bool down) {
    if constexpr (Channels == 2) {
        if (down) return mixVoice<Bits, Channels, true>(voice, out, frames, rate, outputRate, left, right);
    }
    mixVoice<Bits, Channels, false>(voice, out, frames, rate, outputRate, left, right);
}

}  // namespace

Mixer::Mixer() {
    listener.dwSize = sizeof(DS3DLISTENER);
    listener.vOrientFront = {0.0f, 0.0f, 1.0f};
    listener.vOrientTop = {0.0f, 1.0f, 0.0f};
    listener.flDistanceFactor = 1.0f;
    listener.flRolloffFactor = 1.0f;
    listener.flDopplerFactor = 1.0f;
    pendingListener = listener;
}

Mixer::~Mixer() {
    // The output's thread stops before the voices and the mixer go.
    if (output) output->close();
}

void Mixer::updateGains(Voice& voice) {
    Voice::Gains& kept = voice.gains;
    voiceGains(voice, listener, kept.left, kept.right, kept.down);
    kept.valid = true;
    kept.listener = listenerVersion_;
}

void Mixer::reserveLocked(std::uint32_t frames) { accumulator_.reserve(static_cast<std::size_t>(frames) * 2); }

void Mixer::mix(std::int16_t* out, std::uint32_t frames) {
    std::lock_guard<std::mutex> hold(mutex);
    accumulator_.assign(static_cast<std::size_t>(frames) * 2, 0.0f);
    float* sum = accumulator_.data();
    if (std::memcmp(&gainListener_, &listener, sizeof(DS3DLISTENER)) != 0) {
        gainListener_ = listener;
        ++listenerVersion_;
    }
    const std::size_t count = voices.size();
    for (std::size_t i = 0; i < count; ++i) {
        Voice* voice = voices[i];
        // The next voice's record is fetched while this one mixes.
        if (i + 1 < count) {
            __builtin_prefetch(voices[i + 1]);
            __builtin_prefetch(&voices[i + 1]->gains);
        }
        if (!voice->playing || voice->lost || voice->frames == 0) continue;
        const Voice::Gains& gains = voice->gains;
        if (!gains.valid || ((voice->flags & DSBCAPS_CTRL3D) && gains.listener != listenerVersion_))
            updateGains(*voice);
        const float left = gains.left;
        const float right = gains.right;
        const bool down = gains.down;
        const DWORD rate = voice->frequency ? voice->frequency : voice->format.nSamplesPerSec;
        const bool wide = voice->format.wBitsPerSample == 16;
        if (voice->format.nChannels == 2) {
            if (wide) mixVoiceOf<16, 2>(*voice, sum, frames, rate, format.rate, left, right, down);
            else mixVoiceOf<8, 2>(*voice, sum, frames, rate, format.rate, left, right, down);
        } else {
            if (wide) mixVoiceOf<16, 1>(*voice, sum, frames, rate, format.rate, left, right, down);
            else mixVoiceOf<8, 1>(*voice, sum, frames, rate, format.rate, left, right, down);
        }
    }
    if (format.channels == 2) {
        for (std::uint32_t i = 0; i < frames * 2; ++i) out[i] = clip(sum[i]);
    } else {
        for (std::uint32_t i = 0; i < frames; ++i) out[i] = clip((sum[2 * i] + sum[2 * i + 1]) * 0.5f);
    }
}

void Mixer::commitLocked() {
    if (listenerPending) listener = pendingListener;
    listenerPending = false;
    for (Voice* voice : voices) {
        if (!voice->hasPending) continue;
        voice->setParams(voice->pending);
        voice->hasPending = false;
    }
}

void report(const char* format, ...) {
    const MessageSink& sink = environment().sink;
    if (!sink) return;
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof(line), format, arguments);
    va_end(arguments);
    sink(line);
}

}  // namespace platform::dsound
