// Inside the DirectSound layer: the mixer, its voices and the outputs.
#pragma once

#include "platform/sound/DirectSound.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::dsound {

// One secondary buffer's state as the mixer reads it. Guarded by the
// mixer's lock. What the mixer reads for every block comes first, the
// record starting on a cache line, so that a voice's walk touches two
// lines of it.
struct alignas(64) Voice {
    std::shared_ptr<std::uint8_t[]> data;  // the ring, shared by duplicates
    WAVEFORMATEX format{};
    DWORD flags = 0;       // DSBCAPS_*
    DWORD frames = 0;      // ring length in frames
    DWORD frequency = 0;   // 0: the format's rate
    double position = 0;   // play position in frames (fractional while resampling)
    bool playing = false;
    bool looping = false;
    bool lost = false;
    // The gains the mixer last worked out. Setting the volume, the pan or
    // the 3D parameters clears valid; a 3D voice's gains are also worked
    // out again when the listener changed.
    struct Gains {
        bool valid = false;
        bool down = false;
        float left = 0.0f;
        float right = 0.0f;
        std::uint64_t listener = 0;  // the mixer's listener version (3D only)
    } gains;
    DWORD bytes = 0;       // the ring's size
    DS3DBUFFER pending{};  // set deferred, applied at commit
    bool hasPending = false;

    LONG volume() const { return volume_; }
    LONG pan() const { return pan_; }
    const DS3DBUFFER& params() const { return params_; }  // in effect
    void setVolume(LONG volume) {
        if (volume != volume_) gains.valid = false;
        volume_ = volume;
    }
    void setPan(LONG pan) {
        if (pan != pan_) gains.valid = false;
        pan_ = pan;
    }
    void setParams(const DS3DBUFFER& params) {
        if (std::memcmp(&params, &params_, sizeof(DS3DBUFFER)) != 0) gains.valid = false;
        params_ = params;
    }

private:
    LONG volume_ = 0;
    LONG pan_ = 0;
    DS3DBUFFER params_{};
};

// The output format the mixer writes: 16-bit samples, 1 or 2 channels.
struct OutputFormat {
    DWORD rate = 44100;
    WORD channels = 2;
    WORD bits = 16;
};

class Mixer;

// What plays the mix: the null output (clock moved by tests) or SDL audio.
class Output {
public:
    virtual ~Output() = default;
    virtual OutputKind kind() const = 0;
    // Opens (or reopens) at the format, paused until start when it was not
    // started yet; false when the host refuses. The format the output took
    // becomes the mixer's before the output's thread mixes with it.
    virtual bool open(const OutputFormat& format) = 0;
    virtual void start() = 0;
    virtual void close() = 0;
};

std::unique_ptr<Output> createNullOutput(Mixer& mixer);
// SDL audio pulling from the mixer in its callback; null when SDL's audio
// cannot start.
std::unique_ptr<Output> createSdlOutput(Mixer& mixer);

class Mixer {
public:
    Mixer();
    ~Mixer();

    std::mutex mutex;
    std::vector<Voice*> voices;  // every secondary buffer, playing or not
    DS3DLISTENER listener{};
    DS3DLISTENER pendingListener{};
    bool listenerPending = false;
    OutputFormat format;
    std::unique_ptr<Output> output;
    // Frames of the null clock not yet mixed (fractions of a millisecond).
    std::uint64_t clockMicroFrames = 0;

    // Mixes frames frames into out (format.channels interleaved); takes the
    // lock.
    void mix(std::int16_t* out, std::uint32_t frames);
    // Sizes the mix's sums for blocks of up to frames frames, so that an
    // output's thread mixing them allocates nothing; caller holds the lock.
    void reserveLocked(std::uint32_t frames);
    // Applies the deferred listener and 3D settings; caller holds the lock.
    void commitLocked();

private:
    // Works a voice's gains out again (see Voice::Gains).
    void updateGains(Voice& voice);

    std::vector<float> accumulator_;
    // The listener the gains were last worked out for, and its version.
    DS3DLISTENER gainListener_{};
    std::uint64_t listenerVersion_ = 0;
};

void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace platform::dsound
