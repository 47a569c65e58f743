// The DirectSound objects: device, primary buffer, listener, secondary
// buffers and their 3D interfaces, all over one shared mixer.
#include "platform/sound/DirectSound.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/sound/SoundLocal.h"

namespace platform::dsound {

namespace {

// The function-local static is built on first use, so other static initialisers may call
// setEnvironment or environment() without depending on initialisation order. No lock guards it
// after that: replace the environment only while no other thread is using these objects.
Environment& currentEnvironment() {
    static Environment instance;
    return instance;
}

// Logs the refusal and hands the code back, so a caller can report and return in one statement.
// Several callers already hold the mixer's mutex here, and std::mutex cannot be taken twice by one
// thread, so report must not try to lock it.
HRESULT refuse(HRESULT result, const char* call, const char* reason) {
    report("%s: %s", call, reason);
    return result;
}

// Asks the fault plan what the next buffer creation should answer; without a plan the answer is
// DS_OK. The environment is read at each call, so a plan installed later also affects devices that
// already exist.
HRESULT nextCreation() {
    const std::shared_ptr<FaultPlan>& faults = environment().faults;
    return faults ? faults->nextCreation() : DS_OK;
}

// Supplies the COM-style reference count for the objects here. The count starts at 1, which is the
// reference handed to whoever receives the new object, so creation must not be followed by an
// extra AddRef. Objects must come from new, because the last Release deletes them.
template <class Interface>
class Counted : public Interface {
public:
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The new count is kept in a local because refs_ no longer exists once the object has
        // deleted itself. The atomic decrement lets exactly one thread see 0.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    std::atomic<ULONG> refs_{1};
};

// Holds no listener state of its own: the current and pending records live in the mixer. Several
// Listener objects from separate queries therefore read and change the same listener, and the
// shared pointer keeps the mixer alive even after the device is released.
class Listener final : public Counted<IDirectSound3DListener> {
public:
    explicit Listener(std::shared_ptr<Mixer> mixer) : mixer_(std::move(mixer)) {}

    HRESULT GetAllParameters(DS3DLISTENER* parameters) override {
        if (!parameters) return refuse(DSERR_INVALIDPARAM, "IDirectSound3DListener::GetAllParameters", "no record");
        std::lock_guard<std::mutex> hold(mixer_->mutex);
        // A deferred setting reads back as set.
        *parameters = mixer_->listenerPending ? mixer_->pendingListener : mixer_->listener;
        return DS_OK;
    }
    HRESULT SetAllParameters(const DS3DLISTENER* parameters, DWORD apply) override {
        if (!parameters) return refuse(DSERR_INVALIDPARAM, "IDirectSound3DListener::SetAllParameters", "no record");
        std::lock_guard<std::mutex> hold(mixer_->mutex);
        // Both paths write the whole record to pendingListener first. An immediate set therefore
        // replaces an earlier deferred one completely instead of being overwritten by it at the
        // next commit.
        mixer_->pendingListener = *parameters;
        // The size is set here whatever the caller passed, so a record read back later carries the
        // right dwSize.
        mixer_->pendingListener.dwSize = sizeof(DS3DLISTENER);
        // Only DS3D_DEFERRED postpones the change; any other value of apply takes effect at once.
        if (apply == DS3D_DEFERRED) {
            mixer_->listenerPending = true;
        } else {
            mixer_->listener = mixer_->pendingListener;
            mixer_->listenerPending = false;
        }
        return DS_OK;
    }
    HRESULT CommitDeferredSettings() override {
        // Pending records are written under this same mutex, so a commit cannot see one half
        // stored. commitLocked expects the lock to be held already.
        std::lock_guard<std::mutex> hold(mixer_->mutex);
        mixer_->commitLocked();
        return DS_OK;
    }

private:
    std::shared_ptr<Mixer> mixer_;
};

class SecondaryBuffer;

// A 3D view of one secondary buffer. It stores only the owner and keeps its parameters in the
// owner's voice, so several views of one buffer agree with each other.
class Buffer3D final : public Counted<IDirectSound3DBuffer> {
public:
    explicit Buffer3D(SecondaryBuffer* owner);
    ~Buffer3D() override;
    HRESULT GetAllParameters(DS3DBUFFER* parameters) override;
    HRESULT SetAllParameters(const DS3DBUFFER* parameters, DWORD apply) override;

private:
    SecondaryBuffer* owner_;
};

// Calls that a secondary buffer refuses on the primary one and the other
// way round answer DSERR_INVALIDCALL from this base.
class BufferBase : public Counted<IDirectSoundBuffer> {
public:
    explicit BufferBase(std::shared_ptr<Mixer> mixer) : mixer_(std::move(mixer)) {}

    HRESULT GetCurrentPosition(DWORD*, DWORD*) override { return invalid("GetCurrentPosition"); }
    HRESULT SetCurrentPosition(DWORD) override { return invalid("SetCurrentPosition"); }
    HRESULT Lock(DWORD, DWORD, void**, DWORD*, void**, DWORD*, DWORD) override { return invalid("Lock"); }
    HRESULT Unlock(void*, DWORD, void*, DWORD) override { return invalid("Unlock"); }
    HRESULT SetPan(LONG) override { return invalid("SetPan"); }
    HRESULT SetFrequency(DWORD) override { return invalid("SetFrequency"); }
    HRESULT GetFrequency(DWORD*) override { return invalid("GetFrequency"); }
    HRESULT SetFormat(const WAVEFORMATEX*) override { return invalid("SetFormat"); }
    HRESULT GetFormat(WAVEFORMATEX*, DWORD, DWORD*) override { return invalid("GetFormat"); }
    // Succeeds by default, as there is nothing to restore on the primary buffer; SecondaryBuffer
    // overrides it to clear its lost flag.
    HRESULT Restore() override { return DS_OK; }

    Mixer& mixer() { return *mixer_; }
    const std::shared_ptr<Mixer>& sharedMixer() const { return mixer_; }

protected:
    HRESULT invalid(const char* call) {
        report("IDirectSoundBuffer::%s: not a call of this kind of buffer", call);
        return DSERR_INVALIDCALL;
    }
    std::shared_ptr<Mixer> mixer_;
};

// A thin front for the mixer's output rather than a voice in the mix. Creating it twice gives two
// objects that act on the same output, and Stop and SetVolume are accepted without changing
// anything.
class PrimaryBuffer final : public BufferBase {
public:
    using BufferBase::BufferBase;

    HRESULT GetStatus(DWORD* status) override {
        if (!status) return refuse(DSERR_INVALIDPARAM, "IDirectSoundBuffer::GetStatus", "no status");
        *status = 0;
        return DS_OK;
    }
    // The output runs from device creation on; playing the primary buffer
    // starts it where it waited.
    HRESULT Play(DWORD, DWORD, DWORD) override {
        // The output pointer is checked because the mixer exists before an output is attached to
        // it.
        if (mixer_->output) mixer_->output->start();
        return DS_OK;
    }
    HRESULT Stop() override { return DS_OK; }
    HRESULT SetVolume(LONG) override { return DS_OK; }
    HRESULT GetVolume(LONG* volume) override {
        // Volume 0 is DSBVOLUME_MAX, that is, no attenuation; the value does not follow earlier
        // SetVolume calls.
        if (!volume) return refuse(DSERR_INVALIDPARAM, "IDirectSoundBuffer::GetVolume", "no value");
        *volume = 0;
        return DS_OK;
    }
    HRESULT SetFormat(const WAVEFORMATEX* format) override {
        // The checks run before the output is touched, so a bad request leaves the current format
        // alone. Only the rate and channel count are used afterwards; block align and byte rate in
        // the caller's record are ignored.
        if (!format || format->wFormatTag != WAVE_FORMAT_PCM || (format->nChannels != 1 && format->nChannels != 2) ||
            (format->wBitsPerSample != 8 && format->wBitsPerSample != 16) || format->nSamplesPerSec < 8000 ||
            format->nSamplesPerSec > kMaxBufferRate)
            return refuse(DSERR_BADFORMAT, "IDirectSoundBuffer::SetFormat", "not a PCM format of the output");
        OutputFormat wanted;
        wanted.rate = format->nSamplesPerSec;
        wanted.channels = format->nChannels;
        // The mix is always 16-bit; an 8-bit request reads back as 16.
        wanted.bits = 16;
        if (!mixer_->output) return refuse(DSERR_NODRIVER, "IDirectSoundBuffer::SetFormat", "no output");
        if (!mixer_->output->open(wanted))
            return refuse(DSERR_GENERIC, "IDirectSoundBuffer::SetFormat", "the output refused the format");
        return DS_OK;
    }
    HRESULT GetFormat(WAVEFORMATEX* format, DWORD size, DWORD* written) override {
        if (!format || size < sizeof(WAVEFORMATEX))
            return refuse(DSERR_INVALIDPARAM, "IDirectSoundBuffer::GetFormat", "record too small");
        OutputFormat current;
        {
            // Takes a copy under the lock so that rate, channels and bits belong to one format,
            // then fills the caller's record with the lock released.
            std::lock_guard<std::mutex> hold(mixer_->mutex);
            current = mixer_->format;
        }
        format->wFormatTag = WAVE_FORMAT_PCM;
        format->nChannels = current.channels;
        format->nSamplesPerSec = current.rate;
        format->wBitsPerSample = current.bits;
        // Block align has to be set before the next line, which reads it. For 2 channels of 16
        // bits it is 2 * 16 / 8 = 4 bytes, and at 44100 Hz the byte rate is then 4 * 44100 =
        // 176400.
        format->nBlockAlign = static_cast<WORD>(current.channels * current.bits / 8);
        format->nAvgBytesPerSec = format->nBlockAlign * current.rate;
        format->cbSize = 0;
        if (written) *written = sizeof(WAVEFORMATEX);
        return DS_OK;
    }
    HRESULT QueryInterface(SoundInterfaceId id, void** object) override {
        if (!object) return refuse(DSERR_INVALIDPARAM, "IDirectSoundBuffer::QueryInterface", "no slot");
        *object = nullptr;
        // Only the listener is reachable from the primary buffer. Each successful query makes a
        // new Listener with one reference, which the caller must release.
        if (id != IID_IDirectSound3DListener)
            return refuse(DSERR_NOINTERFACE, "IDirectSoundBuffer::QueryInterface", "the primary buffer has no 3D buffer");
        *object = static_cast<IDirectSound3DListener*>(new Listener(mixer_));
        return DS_OK;
    }
};

// One playable sound: a Voice that the mixer reaches through a raw pointer. The mixer's mutex
// guards the voice's changing state, so methods take it before touching cursor, play flags or
// settings. A lost buffer refuses Play, Lock and SetCurrentPosition until Restore.
class SecondaryBuffer final : public BufferBase {
public:
    // The voice is complete before its address goes into the mixer's list, because it can be mixed
    // as soon as the lock is released. The address stays valid since voice_ lives inside this
    // object and is never moved.
    SecondaryBuffer(std::shared_ptr<Mixer> mixer, const Voice& voice) : BufferBase(std::move(mixer)), voice_(voice) {
        std::lock_guard<std::mutex> hold(mixer_->mutex);
        mixer_->voices.push_back(&voice_);
    }
    // Takes the voice off the list under the lock before its memory goes, so the mixer is never
    // left with a dangling pointer. The search must succeed, because the constructor added this
    // exact address; erasing end() would be undefined.
    ~SecondaryBuffer() override {
        std::lock_guard<std::mutex> hold(mixer_->mutex);
        mixer_->voices.erase(std::find(mixer_->voices.begin(), mixer_->voices.end(), &voice_));
    }

    HRESULT GetStatus(DWORD* status) override {
        if (!status) return refuse(DSERR_INVALIDPARAM, "IDirectSoundBuffer::GetStatus", "no status");
        std::lock_guard<std::mutex> hold(mixer_->mutex);
        *status = 0;
        // The looping flag outlives Stop, so it is reported only together with playing.
        if (voice_.playing) *status |= DSBSTATUS_PLAYING | (voice_.looping ? DSBSTATUS_LOOPING : 0);
        if (voice_.lost) *status |= DSBSTATUS_BUFFERLOST;
        return DS_OK;
    }
    HRESULT Play(DWORD, DWORD, DWORD flags) override {
        std::lock_guard<std::mutex> hold(mixer_->mutex);
        if (voice_.lost) return refuse(DSERR_BUFFERLOST, "IDirectSoundBuffer::Play", "buffer lost");
        // The position is not reset: playing resumes where Stop or SetCurrentPosition left it.
        // Calling Play on a buffer that already plays just updates the looping flag.
        voice_.playing = true;
        voice_.looping = (flags & DSBPLAY_LOOPING) != 0;
        return DS_OK;
    }
    HRESULT Stop() override {
        std::lock_guard<std::mutex> hold(mixer_->mutex);
        voice_.playing = false;
        return DS_OK;
    }
    HRESULT GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) override {
        std::lock_guard<std::mutex> hold(mixer_->mutex);
        const DWORD align = voice_.format.nBlockAlign;
        // Counts whole frames only, so it can be smaller than voice_.bytes: 10 bytes at 4 bytes
        // per frame give 2 frames and a size of 8. Creation demands at least one frame, so the
        // modulo below never divides by zero.
        const DWORD size = voice_.frames * align;
        // The cast drops any fraction of a frame, so the reported cursor sits on a frame boundary.
        const DWORD play = static_cast<DWORD>(voice_.position) * align;
        if (playCursor) *playCursor = play;
        if (writeCursor) {
            // The division comes before the multiplication by align so that the margin is a whole
            // number of frames. At 44100 Hz, 10 ms of margin would be 441 frames, or 1764 bytes at
            // 4 bytes per frame. While playing, the sum wraps at the buffer's end; when stopped,
            // both cursors are equal.
            const DWORD margin = voice_.format.nSamplesPerSec * kWriteMarginMilliseconds / 1000 * align;
            *writeCursor = voice_.playing ? (play + margin) % size : play;
        }
        return DS_OK;
    }
    HRESULT SetCurrentPosition(DWORD position) override {
        std::lock_guard<std::mutex> hold(mixer_->mutex);
        if (voice_.lost) return refuse(DSERR_BUFFERLOST, "IDirectSoundBuffer::SetCurrentPosition", "buffer lost");
        if (position >= voice_.frames * voice_.format.nBlockAlign)
            return refuse(DSERR_INVALIDPARAM, "IDirectSoundBuffer::SetCurrentPosition", "beyond the buffer");
        // Integer division rounds down to the start of a frame: byte 10 at 4 bytes per frame
        // becomes frame 2, which reads back as byte 8.
        voice_.position = position / voice_.format.nBlockAlign;
        return DS_OK;
    }
    HRESULT Lock(DWORD offset, DWORD bytes, void** part1, DWORD* bytes1, void** part2, DWORD* bytes2,
                 DWORD flags) override {
        // The first span's slots are required, the second's optional. They are cleared before any
        // later check, so a refused call leaves null pointers and zero lengths.
        if (!part1 || !bytes1) return refuse(DSERR_INVALIDPARAM, "IDirectSoundBuffer::Lock", "no span slots");
        *part1 = nullptr;
        *bytes1 = 0;
        if (part2) *part2 = nullptr;
        if (bytes2) *bytes2 = 0;
        DWORD write = 0;
        // Must run before the lock below: GetCurrentPosition takes the same non-recursive mutex,
        // and calling it with the mutex held would deadlock.
        GetCurrentPosition(nullptr, &write);
        std::lock_guard<std::mutex> hold(mixer_->mutex);
        if (voice_.lost) return refuse(DSERR_BUFFERLOST, "IDirectSoundBuffer::Lock", "buffer lost");
        const DWORD size = voice_.bytes;
        // The flags override the arguments before the range check, so with either flag set the
        // matching argument may hold anything. With both, the whole buffer is locked starting from
        // the write cursor.
        if (flags & DSBLOCK_FROMWRITECURSOR) offset = write;
        if (flags & DSBLOCK_ENTIREBUFFER) bytes = size;
        if (bytes == 0 || offset >= size || bytes > size)
            return refuse(DSERR_INVALIDPARAM, "IDirectSoundBuffer::Lock", "span outside the buffer");
        // Splits the span where the buffer ends. With size 1000, offset 900 and 300 bytes, the
        // first part gets 100 bytes at 900 and the second 200 bytes at 0. The subtraction cannot
        // underflow because offset is already known to be below size.
        const DWORD first = std::min(bytes, size - offset);
        // Refuses a wrapping span when the caller has no room for the second part, since silently
        // returning less would lose the tail.
        if (first < bytes && (!part2 || !bytes2))
            return refuse(DSERR_INVALIDPARAM, "IDirectSoundBuffer::Lock", "span wraps but no second slot");
        *part1 = voice_.data.get() + offset;
        *bytes1 = first;
        if (first < bytes) {
            *part2 = voice_.data.get();
            *bytes2 = bytes - first;
        }
        return DS_OK;
    }
    // Lock hands out pointers into the sample memory itself, so there is nothing to copy back
    // here; the spans are only checked against the buffer.
    HRESULT Unlock(void* part1, DWORD bytes1, void* part2, DWORD bytes2) override {
        std::uint8_t* begin = voice_.data.get();
        std::uint8_t* end = begin + voice_.bytes;
        const auto inside = [&](void* part, DWORD bytes) {
            auto* at = static_cast<std::uint8_t*>(part);
            // A null part is accepted only with 0 bytes, which covers the unused second span. The
            // pointer is compared with both ends before end - at is computed, so the cast never
            // sees a negative value. In a 1000-byte buffer, a part at 900 may have 100 bytes but
            // not 101.
            return !part ? bytes == 0 : at >= begin && at <= end && bytes <= static_cast<DWORD>(end - at);
        };
        if (!inside(part1, bytes1) || !inside(part2, bytes2))
            return refuse(DSERR_INVALIDPARAM, "IDirectSoundBuffer::Unlock", "span not from this buffer");
        return DS_OK;
    }
    HRESULT SetVolume(LONG volume) override {
        // Controls work only if the buffer was created with their flag, and this is tested before
        // the value, so a missing control answers DSERR_CONTROLUNAVAIL even for an out-of-range
        // volume.
        if (!(voice_.flags & DSBCAPS_CTRLVOLUME))
            return refuse(DSERR_CONTROLUNAVAIL, "IDirectSoundBuffer::SetVolume", "no volume control");
        if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX)
            return refuse(DSERR_INVALIDPARAM, "IDirectSoundBuffer::SetVolume", "volume out of range");
        std::lock_guard<std::mutex> hold(mixer_->mutex);
        voice_.setVolume(volume);
        return DS_OK;
    }
    HRESULT GetVolume(LONG* volume) override {
        if (!volume) return refuse(DSERR_INVALIDPARAM, "IDirectSoundBuffer::GetVolume", "no value");
        std::lock_guard<std::mutex> hold(mixer_->mutex);
        *volume = voice_.volume();
        return DS_OK;
    }
    HRESULT SetPan(LONG pan) override {
        if (!(voice_.flags & DSBCAPS_CTRLPAN))
            return refuse(DSERR_CONTROLUNAVAIL, "IDirectSoundBuffer::SetPan", "no pan control");
        if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT)
            return refuse(DSERR_INVALIDPARAM, "IDirectSoundBuffer::SetPan", "pan out of range");
        std::lock_guard<std::mutex> hold(mixer_->mutex);
        voice_.setPan(pan);
        return DS_OK;
    }
    HRESULT SetFrequency(DWORD frequency) override {
        if (!(voice_.flags & DSBCAPS_CTRLFREQUENCY))
            return refuse(DSERR_CONTROLUNAVAIL, "IDirectSoundBuffer::SetFrequency", "no frequency control");
        // DSBFREQUENCY_ORIGINAL is 0, below the allowed range, so it needs its own exception. It
        // is stored as 0, and GetFrequency turns it back into the format's own rate.
        if (frequency != DSBFREQUENCY_ORIGINAL && (frequency < kMinBufferRate || frequency > kMaxBufferRate))
            return refuse(DSERR_INVALIDPARAM, "IDirectSoundBuffer::SetFrequency", "rate out of range");
        std::lock_guard<std::mutex> hold(mixer_->mutex);
        voice_.frequency = frequency;
        return DS_OK;
    }
    HRESULT GetFrequency(DWORD* frequency) override {
        if (!frequency) return refuse(DSERR_INVALIDPARAM, "IDirectSoundBuffer::GetFrequency", "no value");
        std::lock_guard<std::mutex> hold(mixer_->mutex);
        *frequency = voice_.frequency ? voice_.frequency : voice_.format.nSamplesPerSec;
        return DS_OK;
    }
    HRESULT Restore() override {
        std::lock_guard<std::mutex> hold(mixer_->mutex);
        // Clears the flag only. The buffer stays stopped with its position kept, so the caller has
        // to call Play again.
        voice_.lost = false;
        return DS_OK;
    }
    HRESULT QueryInterface(SoundInterfaceId id, void** object) override {
        if (!object) return refuse(DSERR_INVALIDPARAM, "IDirectSoundBuffer::QueryInterface", "no slot");
        *object = nullptr;
        // The flag test means a Buffer3D exists only for voices created with DSBCAPS_CTRL3D, so
        // Buffer3D itself need not check it again.
        if (id != IID_IDirectSound3DBuffer || !(voice_.flags & DSBCAPS_CTRL3D))
            return refuse(DSERR_NOINTERFACE, "IDirectSoundBuffer::QueryInterface", "not a 3D buffer");
        *object = static_cast<IDirectSound3DBuffer*>(new Buffer3D(this));
        return DS_OK;
    }

    // Guarded by the mixer's lock.
    Voice& voice() { return voice_; }

private:
    Voice voice_;
};

// The 3D interface holds a reference to its buffer, so a caller may release the buffer first and
// keep using the interface. The destructor gives the reference back, which may delete the buffer.
Buffer3D::Buffer3D(SecondaryBuffer* owner) : owner_(owner) { owner_->AddRef(); }
Buffer3D::~Buffer3D() { owner_->Release(); }

HRESULT Buffer3D::GetAllParameters(DS3DBUFFER* parameters) {
    if (!parameters) return refuse(DSERR_INVALIDPARAM, "IDirectSound3DBuffer::GetAllParameters", "no record");
    std::lock_guard<std::mutex> hold(owner_->mixer().mutex);
    const Voice& voice = owner_->voice();
    *parameters = voice.hasPending ? voice.pending : voice.params();
    return DS_OK;
}

HRESULT Buffer3D::SetAllParameters(const DS3DBUFFER* parameters, DWORD apply) {
    if (!parameters) return refuse(DSERR_INVALIDPARAM, "IDirectSound3DBuffer::SetAllParameters", "no record");
    // Distances are tested as !(x > 0) rather than x <= 0 so that NaN is refused too. The checks
    // come before anything is stored, so a refused record changes neither the pending nor the
    // active parameters.
    if (parameters->dwMode > DS3DMODE_DISABLE || !(parameters->flMinDistance > 0.0f) ||
        !(parameters->flMaxDistance > 0.0f))
        return refuse(DSERR_INVALIDPARAM, "IDirectSound3DBuffer::SetAllParameters", "bad mode or distance");
    std::lock_guard<std::mutex> hold(owner_->mixer().mutex);
    Voice& voice = owner_->voice();
    voice.pending = *parameters;
    voice.pending.dwSize = sizeof(DS3DBUFFER);
    if (apply == DS3D_DEFERRED) {
        voice.hasPending = true;
    } else {
        // Goes through setParams rather than a plain assignment, and clears hasPending so that an
        // older deferred record cannot replace this one at a later commit.
        voice.setParams(voice.pending);
        voice.hasPending = false;
    }
    return DS_OK;
}

// Starting values for a new voice. Two 360-degree cones leave no direction outside the cone, so
// orientation has no effect until the caller narrows them, and the huge maximum distance leaves
// falloff practically unlimited.
DS3DBUFFER default3dParameters() {
    DS3DBUFFER parameters{};
    parameters.dwSize = sizeof(DS3DBUFFER);
    parameters.dwInsideConeAngle = 360;
    parameters.dwOutsideConeAngle = 360;
    parameters.vConeOrientation = {0.0f, 0.0f, 1.0f};
    parameters.flMinDistance = 1.0f;
    parameters.flMaxDistance = 1e9f;
    parameters.dwMode = DS3DMODE_NORMAL;
    return parameters;
}

// A secondary buffer's description, checked field by field: it comes from
// decoded files.
HRESULT checkDescription(const DSBUFFERDESC& description) {
    const char* call = "IDirectSound8::CreateSoundBuffer";
    const WAVEFORMATEX* format = description.lpwfxFormat;
    if (!format) return refuse(DSERR_INVALIDPARAM, call, "no format");
    if (format->wFormatTag != WAVE_FORMAT_PCM) return refuse(DSERR_INVALIDPARAM, call, "not PCM");
    if (format->nChannels != 1 && format->nChannels != 2)
        return refuse(DSERR_INVALIDPARAM, call, "channels other than 1 or 2");
    if (format->wBitsPerSample != 8 && format->wBitsPerSample != 16)
        return refuse(DSERR_INVALIDPARAM, call, "bits other than 8 or 16");
    if (format->nSamplesPerSec < kMinBufferRate || format->nSamplesPerSec > kMaxBufferRate)
        return refuse(DSERR_INVALIDPARAM, call, "rate out of range");
    // For 16-bit stereo this demands 2 * 16 / 8 = 4. Together with the channel and bit checks
    // above, it ensures that block align is never 0 where later code divides by it.
    if (format->nBlockAlign != format->nChannels * format->wBitsPerSample / 8)
        return refuse(DSERR_INVALIDPARAM, call, "block align does not match the format");
    // The lower bound is one whole frame, not one byte, so a voice always has at least one frame
    // to play.
    if (description.dwBufferBytes < format->nBlockAlign || description.dwBufferBytes > kMaxBufferBytes)
        return refuse(DSERR_INVALIDPARAM, call, "size 0 or above the cap");
    return DS_OK;
}

// Creates buffers over the one mixer made with it. Buffers share ownership of that mixer, so they
// stay usable after the device is released.
class Device final : public Counted<IDirectSound8> {
public:
    explicit Device(std::shared_ptr<Mixer> mixer) : mixer_(std::move(mixer)) {}

    HRESULT GetCaps(DSCAPS* caps) override {
        // The caller must fill in dwSize beforehand; a mismatch is refused before anything is
        // written to the record.
        if (!caps || caps->dwSize != sizeof(DSCAPS))
            return refuse(DSERR_INVALIDPARAM, "IDirectSound8::GetCaps", "no record or wrong size");
        *caps = DSCAPS{};
        caps->dwSize = sizeof(DSCAPS);
        caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT |
                        DSCAPS_CONTINUOUSRATE | DSCAPS_SECONDARYMONO | DSCAPS_SECONDARYSTEREO |
                        DSCAPS_SECONDARY8BIT | DSCAPS_SECONDARY16BIT;
        caps->dwMinSecondarySampleRate = kMinBufferRate;
        caps->dwMaxSecondarySampleRate = kMaxBufferRate;
        caps->dwPrimaryBuffers = 1;
        const std::shared_ptr<FaultPlan>& faults = environment().faults;
        // A planned limit changes only the reported maximum; buffer creation still checks against
        // kMaxBufferRate.
        if (faults && faults->maxSecondaryRate) caps->dwMaxSecondarySampleRate = faults->maxSecondaryRate;
        return DS_OK;
    }
    HRESULT SetCooperativeLevel(HWND, DWORD level) override {
        // The level is checked but not stored, and the window is ignored, so no later call depends
        // on this one.
        if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY)
            return refuse(DSERR_INVALIDPARAM, "IDirectSound8::SetCooperativeLevel", "unknown level");
        const std::shared_ptr<FaultPlan>& faults = environment().faults;
        if (faults && faults->refusedLevels.count(level))
            return refuse(DSERR_ALLOCATED, "IDirectSound8::SetCooperativeLevel", "level refused");
        return DS_OK;
    }
    HRESULT CreateSoundBuffer(const DSBUFFERDESC* description, IDirectSoundBuffer** buffer, void* outer) override {
        const char* call = "IDirectSound8::CreateSoundBuffer";
        if (outer) return refuse(DSERR_NOAGGREGATION, call, "no aggregation");
        if (!description || !buffer) return refuse(DSERR_INVALIDPARAM, call, "no description or slot");
        *buffer = nullptr;
        if (description->dwFlags & DSBCAPS_PRIMARYBUFFER) {
            if (description->dwBufferBytes != 0 || description->lpwfxFormat)
                return refuse(DSERR_INVALIDPARAM, call, "the primary buffer has no size or format");
        } else if (const HRESULT checked = checkDescription(*description); FAILED(checked)) {
            return checked;
        }
        // Asked only once the arguments are valid, so a refused description does not reach the
        // fault plan.
        if (const HRESULT injected = nextCreation(); FAILED(injected))
            return refuse(injected, call, "injected failure");
        if (description->dwFlags & DSBCAPS_PRIMARYBUFFER) {
            *buffer = new PrimaryBuffer(mixer_);
            return DS_OK;
        }
        Voice voice;
        voice.format = *description->lpwfxFormat;
        // Computed afresh because checkDescription does not examine the caller's byte rate.
        voice.format.nAvgBytesPerSec = voice.format.nBlockAlign * voice.format.nSamplesPerSec;
        voice.flags = description->dwFlags;
        voice.frames = description->dwBufferBytes / voice.format.nBlockAlign;
        // Fills the buffer with silence: unsigned 8-bit samples rest at the midpoint 0x80, signed
        // 16-bit ones at 0.
        voice.data = std::make_shared<std::uint8_t[]>(description->dwBufferBytes,
                                                      voice.format.wBitsPerSample == 8 ? 0x80 : 0);
        voice.bytes = description->dwBufferBytes;
        voice.setParams(default3dParameters());
        *buffer = new SecondaryBuffer(mixer_, voice);
        return DS_OK;
    }
    HRESULT DuplicateSoundBuffer(IDirectSoundBuffer* original, IDirectSoundBuffer** duplicate) override {
        const char* call = "IDirectSound8::DuplicateSoundBuffer";
        if (!duplicate) return refuse(DSERR_INVALIDPARAM, call, "no slot");
        *duplicate = nullptr;
        // A null original or a primary buffer gives a null source here. The mixer comparison then
        // rejects buffers of another device, whose voice is guarded by a different mutex.
        auto* source = dynamic_cast<SecondaryBuffer*>(original);
        if (!source || source->sharedMixer() != mixer_)
            return refuse(DSERR_INVALIDPARAM, call, "not a secondary buffer of this device");
        if (const HRESULT injected = nextCreation(); FAILED(injected))
            return refuse(injected, call, "injected failure");
        Voice copy;
        {
            std::lock_guard<std::mutex> hold(mixer_->mutex);
            // The voice's data is a shared pointer, so the duplicate plays the same sample memory,
            // and writing through Lock on either buffer is heard in both. Settings such as volume
            // and pan start out as the original's, then change separately.
            copy = source->voice();
        }
        // The duplicate starts stopped at the beginning, and not lost, whatever state the original
        // is in.
        copy.position = 0;
        copy.playing = false;
        copy.looping = false;
        copy.lost = false;
        *duplicate = new SecondaryBuffer(mixer_, copy);
        return DS_OK;
    }

    Mixer& mixer() { return *mixer_; }

private:
    std::shared_ptr<Mixer> mixer_;
};

}  // namespace

void setEnvironment(Environment environment) { currentEnvironment() = std::move(environment); }

const Environment& environment() { return currentEnvironment(); }

// Moves a null-output device forward by a span of time and appends the samples to mixed if given.
// Any other output kind, a null device or a foreign one answers false. Mixing happens even when
// mixed is null, so the voices still move on.
bool advance(IDirectSound8* device, std::uint32_t milliseconds, std::vector<std::int16_t>* mixed) {
    auto* owner = dynamic_cast<Device*>(device);
    if (!owner || !owner->mixer().output || owner->mixer().output->kind() != OutputKind::Null) return false;
    Mixer& mixer = owner->mixer();
    std::uint32_t frames = 0;
    WORD channels = 2;
    {
        std::lock_guard<std::mutex> hold(mixer.mutex);
        // Milliseconds times rate counts thousandths of a frame, and the remainder is carried to
        // the next call. At 44100 Hz, 1 ms gives 44100, so 44 frames with 100 left over; ten such
        // calls yield 441 frames, not 440.
        const std::uint64_t total = mixer.clockMicroFrames + std::uint64_t{milliseconds} * mixer.format.rate;
        frames = static_cast<std::uint32_t>(total / 1000);
        mixer.clockMicroFrames = total % 1000;
        channels = mixer.format.channels;
    }
    std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * channels);
    mixer.mix(samples.data(), frames);
    if (mixed) mixed->insert(mixed->end(), samples.begin(), samples.end());
    return true;
}

// Mixes an exact number of frames for any output kind, without touching the carried remainder that
// advance keeps. The caller's out must have room for frames times the channel count.
bool mix(IDirectSound8* device, std::uint32_t frames, std::int16_t* out) {
    auto* owner = dynamic_cast<Device*>(device);
    if (!owner) return false;
    owner->mixer().mix(out, frames);
    return true;
}

// Simulates the loss of a buffer, which then stays refused until Restore. Both fields change under
// one lock, so no one can see a lost buffer that still plays. Other kinds of buffer are ignored.
void loseBuffer(IDirectSoundBuffer* buffer) {
    auto* secondary = dynamic_cast<SecondaryBuffer*>(buffer);
    if (!secondary) return;
    std::lock_guard<std::mutex> hold(secondary->mixer().mutex);
    secondary->voice().lost = true;
    secondary->voice().playing = false;
}

}  // namespace platform::dsound

HRESULT DirectSoundCreate8(const void*, IDirectSound8** sound, void* outer) {
    using namespace platform::dsound;
    const char* call = "DirectSoundCreate8";
    if (outer) return refuse(DSERR_NOAGGREGATION, call, "no aggregation");
    if (!sound) return refuse(DSERR_INVALIDPARAM, call, "no slot");
    *sound = nullptr;
    const Environment& current = environment();
    if (current.faults && FAILED(current.faults->createResult))
        return refuse(current.faults->createResult, call, "injected failure");
    // The output refers to the mixer, so the mixer is declared first: if opening fails, locals are
    // destroyed in reverse order and the output goes before the mixer it uses.
    auto mixer = std::make_shared<Mixer>();
    std::unique_ptr<Output> output =
        current.output == OutputKind::Null ? createNullOutput(*mixer) : createSdlOutput(*mixer);
    if (!output) return refuse(DSERR_NODRIVER, call, "no audio output");
    if (!output->open(mixer->format)) return refuse(DSERR_NODRIVER, call, "the audio output cannot open");
    // Attached only after a successful open, so a device is never created with an output that
    // failed to open. From here the mixer owns the output.
    mixer->output = std::move(output);
    *sound = new Device(mixer);
    return DS_OK;
}
