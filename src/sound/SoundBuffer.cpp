/*
 * Gives each play instance a DirectSound secondary buffer and keeps the byte counts by which a
 * decoder can refill it. allocate or duplicateFrom obtains the device buffer, play has the
 * OggSource fill it before starting it, and SoundInstance::tick then ends a finished play or sends
 * a running stream back to the decoder. writeRegion, update and playPosition work from the
 * decoded, written and played totals, which stop sets back to zero. The core counts allocated and
 * playing buffers by flags, so those flags must not change while a buffer is counted.
 */
#include "sound/SoundBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/GameCore.h"
#include "foundation/Log.h"
#include "sound/BankSound.h"
#include "sound/SoundCore.h"

namespace {

bool soundLog() { return (gameCore.debugFlags & DebugSoundLog) != 0; }

// Buffer flags and lengths by channel.
constexpr DWORD kEffectBufferFlags =
    DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME | DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_LOCSOFTWARE;
constexpr DWORD kStereoBufferFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_LOCSOFTWARE;
constexpr double kEffectSeconds = 1.5;
constexpr double kStereoSeconds = 1.0;

}  // namespace

// Halving the volume costs 10 dB: log2(50 / 100) is -1 and gives -1000, and 25 gives -2000. The
// negated comparison also sends NaN to silence, and the clamp holds tiny volumes at DSBVOLUME_MIN.
LONG toDirectSoundVolume(float volume) {
    if (!(volume > 0.0f)) return DSBVOLUME_MIN;
    const double hundredths = std::trunc(1000.0 * std::log2(static_cast<double>(volume) / 100.0));
    return static_cast<LONG>(std::clamp(hundredths, static_cast<double>(DSBVOLUME_MIN), static_cast<double>(DSBVOLUME_MAX)));
}

// Keeps total() growing across the ring's end: with size 100, position 90 and 30 more bytes,
// position becomes 20 and wraps grows by 100, so the total goes from 90 to 120. A size of 0 would
// loop forever and is left alone.
void SoundStreamPosition::advance(std::uint32_t bytes) {
    if (size == 0) return;
    std::uint64_t position64 = static_cast<std::uint64_t>(position) + bytes;
    while (position64 >= size) {
        position64 -= size;
        wraps += size;
    }
    position = static_cast<std::uint32_t>(position64);
}

SoundBuffer::SoundBuffer(SoundInstance* owner_, bool want3D) : owner(owner_) {
    if (want3D) flags |= k3D;
}

SoundBuffer::~SoundBuffer() {
    if (buffer_) deallocate();
}

BankSound& SoundBuffer::bank() const { return *owner->bank; }
const char* SoundBuffer::name() const { return owner && owner->bank ? owner->bank->name() : ""; }

// 0 is a stream without 3D, 1 a 3D stream, 2 a whole buffer without 3D, 3 a whole 3D one.
int SoundBuffer::kind() const { return (streamed() ? 0 : 2) + ((flags & k3D) ? 1 : 0); }

void SoundBuffer::clearStream() {
    for (SoundStreamPosition* group : {&decoded, &written, &played}) {
        group->position = 0;
        group->wraps = 0;
    }
    regionOffset = regionLength = 0;
    playCursor = writeCursor = 0;
}

bool SoundBuffer::allocate() {
    Log& log = engineLog();
    if (buffer_) return log.error("Try to twice allocate sound buffer [%s]", name());
    SoundCore* core = gameCore.sound;
    if (!core || !core->device())
        return log.error("Can't allocate sound buffer [%s]: sound device not initialized", name());
    const std::int32_t channel = bank().channel();
    if (channel < SoundChannelEffect || channel > SoundChannelMusic)
        return log.error("Can't allocate sound buffer [%s]: Sound channel is out of bounds", name());
    if ((flags & k3D) && channel >= SoundChannelAmbient)
        return log.error("Can't create sound buffer [%s]: Stereo source can't played as 3D", name());
    const bool effect = channel == SoundChannelEffect;
    const WAVEFORMATEX& format = bank().format();
    DSBUFFERDESC description{};
    description.dwSize = 36;
    description.dwFlags = effect ? kEffectBufferFlags : kStereoBufferFlags;
    description.lpwfxFormat = &format;
    // Only Effect buffers are 3D.
    if (effect) flags |= k3D;
    else flags &= ~k3D;
    description.guid3DAlgorithm = (flags & k3D) ? DS3DALG_NO_VIRTUALIZATION : DS3DALG_DEFAULT;
    if (!(flags & k3D)) description.dwFlags &= ~(DSBCAPS_CTRL3D | DSBCAPS_MUTE3DATMAXDISTANCE);
    // At 176400 bytes a second (44100 Hz, 16-bit stereo) an Effect buffer is 264600 bytes and any
    // other 176400. A shorter sound shrinks the buffer to its own size and is held whole; one of
    // exactly that length is streamed.
    auto length = static_cast<DWORD>(format.nAvgBytesPerSec * (effect ? kEffectSeconds : kStereoSeconds));
    const std::uint32_t wholeSize = bank().source.decodedSize();
    if (length > wholeSize) {
        length = wholeSize;
        flags &= ~kStreamed;
    } else {
        flags |= kStreamed;
    }
    description.dwBufferBytes = length;
    decoded.size = written.size = played.size = length;
    const HRESULT result = core->device()->CreateSoundBuffer(&description, &buffer_, nullptr);
    if (FAILED(result)) {
        buffer_ = nullptr;
        return log.error("Can't create sound buffer [%s]: DXSound error [%s]", name(), soundErrorName(result));
    }
    ++core->allocatedBuffers[kind()];
    if (soundLog()) log.info("Allocated sound buffer [%s] for [%i]", name(), static_cast<int>(length));
    return reset();
}

// The play is stopped first, so that the playing count and the source's stream count come down
// while the device buffer still exists. The lock is taken by hand because the core may be absent.
bool SoundBuffer::deallocate() {
    SoundCore* core = gameCore.sound;
    if (!buffer_) return engineLog().error("Can't deallocate sound [%s]: not allocated", name());
    if (core) core->lock();
    if (playing()) stop();
    if (buffer3D_) buffer3D_->Release();
    buffer3D_ = nullptr;
    buffer_->Release();
    buffer_ = nullptr;
    if (soundLog()) engineLog().info("Deallocated sound buffer [%s]", name());
    if (core) {
        --core->allocatedBuffers[kind()];
        core->unlock();
    }
    return true;
}

// DuplicateSoundBuffer makes a second buffer over the same sample memory with its own play cursor,
// which cannot suit a ring rewritten for one player. A buffer already held is given up first, so
// after a failure this object has none.
bool SoundBuffer::duplicateFrom(SoundBuffer& source) {
    Log& log = engineLog();
    if (!source.buffer_ || source.streamed()) return log.error("The sound buffer [%s] can't be duplicated", name());
    SoundCore* core = gameCore.sound;
    if (!core || !core->device()) return log.error("Cant duplicate sound [%s] : can't find sound device", name());
    if (buffer_) deallocate();
    const HRESULT result = core->device()->DuplicateSoundBuffer(source.buffer_, &buffer_);
    if (FAILED(result)) {
        buffer_ = nullptr;
        return log.error("Can't duplicate sound buffer: DSOUND error [%s]", soundErrorName(result));
    }
    status = source.status;
    // kStreamed and k3D come along, so kind() is right for the count below; kPlaying must not,
    // because the copy has not started.
    flags = source.flags & ~(kPlaying | kReleased);
    startTime = source.startTime;
    decoded = source.decoded;
    written = source.written;
    played = source.played;
    regionOffset = source.regionOffset;
    regionLength = source.regionLength;
    playCursor = source.playCursor;
    writeCursor = source.writeCursor;
    // Silent until the owner sets its volume.
    buffer_->SetVolume(DSBVOLUME_MIN);
    ++core->allocatedBuffers[kind()];
    return reset();
}

bool SoundBuffer::reset() {
    if (playing()) return engineLog().error("Can't reset sound buffer [%s]: Stop first", name());
    if (!buffer_) return false;
    buffer_->SetCurrentPosition(0);
    // If the query fails, reset still returns true and buffer3D_ stays null, which set3dParameters
    // then refuses.
    if ((flags & k3D) && !buffer3D_) {
        void* object = nullptr;
        if (SUCCEEDED(buffer_->QueryInterface(IID_IDirectSound3DBuffer, &object)))
            buffer3D_ = static_cast<IDirectSound3DBuffer*>(object);
    }
    return true;
}

bool SoundBuffer::restore(bool refill) {
    if (!gameCore.sound) return false;
    EngineLock guard(*gameCore.sound);
    if (!buffer_) return false;
    flags &= ~kPlayStarted;
    if (FAILED(buffer_->GetStatus(&status))) return false;
    if (!(status & DSBSTATUS_BUFFERLOST)) return true;
    const HRESULT result = buffer_->Restore();
    if (FAILED(result))
        return engineLog().error("Can't restore sound buffer [%s]: %s", name(), soundErrorName(result));
    // stop calls restore(false) in turn, but the memory is back by now, so that call normally
    // finds no lost status and the recursion ends.
    stop();
    startTime = 0.0;
    if (!refill) return true;
    // The buffer is stopped now: the decoder goes again unless another
    // stream of the sound plays.
    OggSource& source = bank().source;
    const bool ok = source.decodeInto(*this);
    source.settle();
    return ok;
}

// Works out where and how much may be written now. A stopped buffer offers its whole length, a
// playing one what the player has passed: with size 1000, written total 1200 and played total 900,
// 300 bytes still wait to be played, 700 are free and the region is 668 after the guard.
bool SoundBuffer::writeRegion() {
    regionOffset = written.position;
    regionLength = 0;
    const std::int64_t size = written.size;
    if (!playing()) {
        regionLength = written.size;
        return true;
    }
    if (!buffer_ || FAILED(buffer_->GetCurrentPosition(&playCursor, &writeCursor))) return false;
    if (playCursor >= size) playCursor = 0;
    if (writeCursor >= size) writeCursor = 0;
    // A cursor below the last one seen counts as one wrap, so a playing ring must be looked at at
    // least once per buffer length.
    if (playCursor < played.position) played.wraps += written.size;
    played.position = playCursor;
    std::int64_t free = size - (written.total() - played.total());
    // Less than nothing left to play (free above the size): the player
    // overtook the writer. More than a buffer ahead cannot be right either.
    if (free < 0 || free > size) {
        // The player overtook the writer: what was written is played, and
        // writing goes on at the device's write cursor.
        const bool decodedWithWriter = decoded.total() == written.total();
        // With size 1000, play cursor 980 and write cursor 20, the write cursor is already in the
        // next round: wraps gains 1000, which puts the written total 40 ahead of the played one.
        written.position = writeCursor;
        written.wraps = played.wraps + (writeCursor < playCursor ? written.size : 0);
        // Equal totals mean no closing silence was written yet, so the decoder position moves with
        // the writer. Otherwise decoded stays and keeps marking the sound's end for update.
        if (decodedWithWriter) decoded = written;
        regionOffset = written.position;
        free = size - (written.total() - played.total());
    }
    if (free - kGuardBytes < 0) return false;
    regionLength = static_cast<std::uint32_t>(std::min(free - kGuardBytes, size));
    return true;
}

bool SoundBuffer::lock(std::uint32_t offset, std::uint32_t bytes, Locked& locked) {
    locked = Locked{};
    if (!gameCore.sound) return false;
    EngineLock guard(*gameCore.sound);
    if (!buffer_) return engineLog().error("Can't lock sound buffer [%s]: Allocate first", name());
    void* part1 = nullptr;
    void* part2 = nullptr;
    DWORD bytes1 = 0, bytes2 = 0;
    HRESULT result = buffer_->Lock(offset, bytes, &part1, &bytes1, &part2, &bytes2, 0);
    // Lost memory is restored and the lock tried once more; if that fails too, kLost makes the
    // next update replace the device buffer.
    if (result == DSERR_BUFFERLOST) {
        buffer_->Restore();
        result = buffer_->Lock(offset, bytes, &part1, &bytes1, &part2, &bytes2, 0);
    }
    if (FAILED(result)) {
        flags |= kLost;
        return engineLog().error("Can't write to sound buffer [%s]: lock or restore failed [%s]", name(),
                                 soundErrorName(result));
    }
    locked.part1 = static_cast<std::uint8_t*>(part1);
    locked.bytes1 = part1 ? bytes1 : 0;
    locked.part2 = static_cast<std::uint8_t*>(part2);
    locked.bytes2 = part2 ? bytes2 : 0;
    return true;
}

bool SoundBuffer::unlock(const Locked& locked) {
    if (!gameCore.sound || !buffer_) return false;
    EngineLock guard(*gameCore.sound);
    if (FAILED(buffer_->Unlock(locked.part1, locked.bytes1, locked.part2, locked.bytes2)))
        return engineLog().error("Can't write to sound buffer [%s]: unlock failed", name());
    return true;
}

bool SoundBuffer::play(bool loop) {
    if (!buffer_) return engineLog().error("Can't play sound buffer [%s]: allocate first", name());
    if (playing()) return engineLog().error("Can't play sound buffer [%s] twice", name());
    SoundCore& core = *gameCore.sound;
    EngineLock guard(core);
    OggSource& source = bank().source;
    // Bytes that no longer decode (their package was damaged since the
    // sound was opened) give no play.
    if (source.isOpen() && !source.openDecoder())
        return engineLog().error("Can't play sound buffer [%s]: its data can't be decoded", name());
    // Decoded before Play, so the device has data from the first sample. kPlaying is still clear,
    // the state in which writeRegion offers the whole buffer.
    source.decodeInto(*this);
    // A stream loops on the device even when the sound does not, because its ring is refilled as
    // it turns; update finds its end from the totals.
    const bool ok = SUCCEEDED(buffer_->Play(0, 0, (streamed() || loop) ? DSBPLAY_LOOPING : 0));
    if (ok) {
        flags |= kPlaying | kPlayStarted;
        ++core.playingBuffers[kind()];
        if (streamed()) source.streamStarted();
    } else {
        flags &= ~(kPlaying | kPlayStarted);
        source.settle();
    }
    if (loop) flags |= kLooped;
    else flags &= ~kLooped;
    if (!restore(true)) return false;
    return ok;
}

// Also rewinds a buffer that is not playing. The counts come down only if kPlaying was set, and
// the flag is cleared before restore, so a stop called from there counts nothing twice.
bool SoundBuffer::stop() {
    if (!buffer_) return engineLog().error("Can't stop sound buffer: allocate first");
    SoundCore& core = *gameCore.sound;
    EngineLock guard(core);
    const bool ok = SUCCEEDED(buffer_->Stop());
    buffer_->SetCurrentPosition(0);
    startTime = 0.0;
    clearStream();
    if (playing()) {
        --core.playingBuffers[kind()];
        if (streamed()) bank().source.streamStopped();
    }
    flags &= ~(kPlaying | kPlayStarted);
    if (ok) restore(false);
    // The sound's last stream stopped: its decoder goes until the next play.
    bank().source.settle();
    return ok;
}

bool SoundBuffer::setVolume(LONG hundredthsOfDecibel) {
    if (!buffer_) return engineLog().error("Can't set volume on sound buffer [%s]: allocate first", name());
    EngineLock guard(*gameCore.sound);
    if (!restore(true)) return false;
    return SUCCEEDED(buffer_->SetVolume(hundredthsOfDecibel));
}

double SoundBuffer::playPosition() {
    if (!buffer_ || !playing() || !gameCore.sound) return -1.0;
    EngineLock guard(*gameCore.sound);
    const WAVEFORMATEX& format = bank().format();
    if (format.nAvgBytesPerSec == 0) return -1.0;
    DWORD cursor = 0;
    if (FAILED(buffer_->GetCurrentPosition(&cursor, nullptr))) return -1.0;
    const double rate = static_cast<double>(format.nAvgBytesPerSec);
    if (!streamed()) return static_cast<double>(cursor) / rate;
    // The bytes played so far, the last cursor seen carried over a wrap of
    // the ring since.
    const std::int64_t wraps = played.wraps + (cursor < played.position ? played.size : 0);
    const std::int64_t playedNow = wraps + cursor;
    const double ahead = static_cast<double>(std::max<std::int64_t>(decoded.total() - playedNow, 0)) / rate;
    return std::max(startTime - ahead, 0.0);
}

bool SoundBuffer::setPlayPosition(double seconds) {
    if (!buffer_ || !playing() || streamed() || !gameCore.sound) return false;
    EngineLock guard(*gameCore.sound);
    const WAVEFORMATEX& format = bank().format();
    // Rounded to a whole frame, so the cursor cannot land inside a sample: 0.5 s at 22050 Hz is
    // frame 11025, byte 44100 with 4-byte frames. The negated test below refuses NaN along with
    // negative times.
    const double frames = std::floor(seconds * static_cast<double>(format.nSamplesPerSec) + 0.5);
    if (!(frames >= 0.0) || frames * format.nBlockAlign >= static_cast<double>(written.size)) return false;
    return SUCCEEDED(buffer_->SetCurrentPosition(static_cast<DWORD>(frames) * format.nBlockAlign));
}

// Deferred parameters wait for the listener's CommitDeferredSettings, which
// SoundCore::updateListener calls at the end of its pass.
bool SoundBuffer::set3dParameters(const DS3DBUFFER* parameters, bool immediate) {
    if (!buffer_) return engineLog().error("Can't set position of sound buffer [%s]: allocate first", name());
    if (!buffer3D_) return engineLog().error("Can't set position of sound [%s]: this sound is not 3d", name());
    return SUCCEEDED(buffer3D_->SetAllParameters(parameters, immediate ? DS3D_IMMEDIATE : DS3D_DEFERRED));
}

bool SoundBuffer::update() {
    if ((flags & kLost) && buffer_) {
        deallocate();
        const bool ok = allocate();
        if (ok) flags &= ~kLost;
        else flags |= kLost;
        if (!ok) return true;
    }
    if (!buffer_) return false;
    if (!(flags & kLooped) && playing()) {
        // A failed query counts as stopped. A whole buffer ends when the device drops
        // DSBSTATUS_PLAYING; a stream ends once the played total passes the decoded one.
        if (FAILED(buffer_->GetStatus(&status))) status = 0;
        if (!(status & DSBSTATUS_PLAYING) || played.total() > decoded.total()) stop();
    }
    return true;
}

SoundInstance::SoundInstance(BankSound* bank_, bool want3D) : bank(bank_), buffer(new SoundBuffer(this, want3D)) {}

// Deleted while bank is still readable, since the buffer's destructor reaches it through owner.
SoundInstance::~SoundInstance() { delete buffer; }

SoundInstance* SoundInstance::duplicate(SoundInstance& source) {
    auto* instance = new SoundInstance(source.bank, (source.buffer->flags & SoundBuffer::k3D) != 0);
    if (!instance->buffer->duplicateFrom(*source.buffer)) {
        engineLog().systemError("Can't duplicate sound buffer [%s]", source.bank->name());
        delete instance;
        return nullptr;
    }
    return instance;
}

bool SoundInstance::allocate() {
    if (buffer->allocated())
        return engineLog().resourceError("Sound buffer [%s] already allocated: Can't allocate", bank->name());
    if (!buffer->allocate()) {
        // A device buffer left by a late failure is freed, so that a retry is not refused as a
        // second allocation.
        if (buffer->allocated()) buffer->deallocate();
        return false;
    }
    buffer->startTime = 0.0;
    return true;
}

bool SoundInstance::setStart(double seconds) {
    EngineLock guard(*gameCore.sound);
    if (buffer->playing()) buffer->stop();
    // Set after the stop, which zeroes startTime.
    buffer->startTime = seconds;
    return true;
}

// update comes first because it may end the play; only a stream still running is refilled.
void SoundInstance::tick() {
    EngineLock guard(*gameCore.sound);
    if (!buffer->playing()) return;
    buffer->update();
    if (buffer->streamed() && buffer->playing()) bank->source.decodeInto(*buffer);
}
