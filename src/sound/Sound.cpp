/*
 * Gives a game sound its voice from the bank and carries it through play, mute, fade, stop, save
 * and restore. The bits in flags are the state these steps share. A play connects a bank instance,
 * raises the play handler and sends the volume on, and that volume step may hand the voice back
 * while the sound is inaudible and fetch it again later. The envelope kept in the script object is
 * advanced by the frame update, which starts, revolumes or stops the sound by its level. Loading
 * only marks a sound as pending, and a later update plays it once the buffers are back. A handler
 * may delete the sound, so code that runs on after one first checks a weak life token.
 */
#include "sound/Sound.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <lua.hpp>
#include <luabind/luabind.hpp>
#include <luabind/std_shared_ptr_converter.hpp>

#include "app/GameCore.h"
#include "app/SaveGame.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/TimeCore.h"
#include "scene/Y3Pose.h"
#include "sound/BankSound.h"
#include "sound/SoundBank.h"
#include "sound/SoundBuffer.h"
#include "sound/SoundCore.h"
#include "sound/SoundSettings.h"

namespace {

// Atomic so that two threads naming sounds at once draw different numbers. It starts again with
// each run of the program, so a number is not unique across runs.
std::atomic<std::uint32_t> autoNameCounter{0};
// The start of the names the sound core gives sounds made without one.
constexpr char kAutoNamePrefix[] = "AUTO-";

// Bits that describe the running session, not the record. They are stripped on saving and again on
// loading, so a record can't make a sound look connected while it has no instance. kPlaying is not
// among them: a load relies on it to know what to play again.
constexpr std::uint32_t kLiveBits = Sound::kConnected | Sound::kPushed | Sound::kInEvent | Sound::kMuted;

// Twelve bytes in the order x, y, z, which readVector must match. The first field that fails ends
// the write, and total carries the outcome to the caller.
std::int32_t writeVector(DataStream& stream, const D3DVECTOR& v) {
    std::int32_t total = 0;
    if (!addField(total, writeF32(stream, v.x))) return total;
    if (!addField(total, writeF32(stream, v.y))) return total;
    addField(total, writeF32(stream, v.z));
    return total;
}

// A failure part way leaves v partly filled, so callers should read into a temporary.
std::int32_t readVector(DataStream& stream, D3DVECTOR& v) {
    std::int32_t total = 0;
    if (!addField(total, readF32(stream, v.x))) return total;
    if (!addField(total, readF32(stream, v.y))) return total;
    addField(total, readF32(stream, v.z));
    return total;
}

// The 64-byte 3D record, field by field.
std::int32_t write3d(DataStream& stream, const DS3DBUFFER& p) {
    // The sizes add up as 4 + 12 + 12 + 4 + 4 + 12 + 4 + 4 + 4 + 4 = 64. This order is the save
    // format: a change here needs the same change in read3d, and breaks records already written.
    std::int32_t total = 0;
    if (!addField(total, writeU32(stream, p.dwSize))) return total;
    if (!addField(total, writeVector(stream, p.vPosition))) return total;
    if (!addField(total, writeVector(stream, p.vVelocity))) return total;
    if (!addField(total, writeU32(stream, p.dwInsideConeAngle))) return total;
    if (!addField(total, writeU32(stream, p.dwOutsideConeAngle))) return total;
    if (!addField(total, writeVector(stream, p.vConeOrientation))) return total;
    if (!addField(total, writeI32(stream, p.lConeOutsideVolume))) return total;
    if (!addField(total, writeF32(stream, p.flMinDistance))) return total;
    if (!addField(total, writeF32(stream, p.flMaxDistance))) return total;
    addField(total, writeU32(stream, p.dwMode));
    return total;
}

// The integers go through fixed-width locals because DWORD and LONG are long types, to which the
// readers' 32-bit references can't bind. They are copied only after the last read, while vectors
// and distances go straight in, so a failed read leaves p mixed.
std::int32_t read3d(DataStream& stream, DS3DBUFFER& p) {
    std::int32_t total = 0;
    std::uint32_t size = 0, inside = 0, outside = 0, mode = 0;
    std::int32_t coneVolume = 0;
    if (!addField(total, readU32(stream, size))) return total;
    if (!addField(total, readVector(stream, p.vPosition))) return total;
    if (!addField(total, readVector(stream, p.vVelocity))) return total;
    if (!addField(total, readU32(stream, inside))) return total;
    if (!addField(total, readU32(stream, outside))) return total;
    if (!addField(total, readVector(stream, p.vConeOrientation))) return total;
    if (!addField(total, readI32(stream, coneVolume))) return total;
    if (!addField(total, readF32(stream, p.flMinDistance))) return total;
    if (!addField(total, readF32(stream, p.flMaxDistance))) return total;
    if (!addField(total, readU32(stream, mode))) return total;
    p.dwSize = size;
    p.dwInsideConeAngle = inside;
    p.dwOutsideConeAngle = outside;
    p.lConeOutsideVolume = coneVolume;
    p.dwMode = mode;
    return total;
}

// One saved sound record, read whole before anything is applied.
struct SavedSound {
    DS3DBUFFER parameters{};
    std::uint32_t flags = 0;
    float volume = 0.0f;
    char name[GameObject::kNameSize] = {};
    BlenderHeader blend;
    ScriptEventTable events;

    // Reads the fields in the order Sound::write puts them out. A negative result means the record
    // is unusable.
    std::int32_t read(DataStream& stream) {
        std::int32_t total = 0;
        if (!addField(total, read3d(stream, parameters))) return total;
        if (!addField(total, readU32(stream, flags))) return total;
        if (!addField(total, readF32(stream, volume))) return total;
        std::uint8_t length = 0;
        if (!addField(total, readU8(stream, length))) return total;
        // The name needs room for its terminator, so a length equal to kNameSize is refused too.
        // The check must come before the read, which would otherwise run past the array.
        if (length >= GameObject::kNameSize) {
            engineLog().systemError("Can't load sound: its name of %u bytes does not fit its field",
                                    static_cast<unsigned>(length));
            return -1;
        }
        // An empty name is valid and has no bytes to read.
        if (length && !addField(total, readExact(stream, name, length))) return total;
        // The record holds no terminator, so it is added here.
        name[length] = 0;
        if (!addField(total, blend.read(stream))) return total;
        addField(total, events.read(stream));
        return total;
    }
};

}  // namespace

// The envelope's full level is 1, which updateEnvelope turns into a volume of 100.
SoundScript::SoundScript(Sound* owner_) : owner(owner_) { blend.high = 1.0f; }

// The local shared pointer keeps this script object alive if the handler deletes the sound. The
// handler receives the script object, not the Sound, and owner may be null by the time the call
// returns.
bool SoundScript::callEvent(std::int32_t event) {
    std::shared_ptr<SoundScript> self = shared_from_this();
    return events.call(event, "class SoundScript", owner ? owner->getName() : "", owner != nullptr,
                       [&self](lua_State* state, const char* name) { luabind::call_function<void>(state, name, self); });
}

// life_ is a token that dies with the sound: a weak pointer taken from it before a handler runs
// tells afterwards whether this object still exists.
Sound::Sound(BankSound* bankSound, const char* name_, bool looped, bool want3D)
    : GameObject(name_), bank_(bankSound), script_(std::make_shared<SoundScript>(this)),
      life_(std::make_shared<Sound*>(this)) {
    if (looped) flags |= kLooped;
    if (want3D) flags |= k3D | kSoftAttenuation;
    parameters.dwSize = sizeof(DS3DBUFFER);
    // Both cones cover the full circle, so the sound is equally loud in every direction whatever
    // its orientation.
    parameters.dwInsideConeAngle = 360;
    parameters.dwOutsideConeAngle = 360;
    parameters.vConeOrientation = {0.0f, 0.0f, 1.0f};
    // DirectSound does not attenuate within the minimum distance. A huge one therefore switches
    // its own attenuation off and leaves the falloff to distanceFactor; otherwise both would
    // apply.
    parameters.flMinDistance = soundSettings.useSoft3dAttenuation ? 1.0e9f : 1.0f;
    parameters.flMaxDistance = 1.0e9f;
    parameters.dwMode = DS3DMODE_NORMAL;
}

// The voice and the bank listing go first, while the members they need still exist.
Sound::~Sound() {
    release();
    // The script object is shared and can outlive the sound. With owner cleared, a later callEvent
    // sees that there is no sound behind it.
    script_->owner = nullptr;
    // A sound deleted by another owner (the repository's last release)
    // leaves the global lists.
    if (gameCore.sound) gameCore.sound->forget(this);
}

std::uint32_t Sound::getSubtype() const { return bank_ ? static_cast<std::uint32_t>(bank_->channel()) : 0u; }

// A voice still held is reported and then given back anyway, before the sound leaves the bank's
// list.
void Sound::release() {
    GameSoundLock lock;
    if (instance_) {
        engineLog().systemError("Sound Release: The sound instance [%s] is allocated. Deallocate before releasing",
                                name);
        disconnect();
    }
    if (flags & kPushed) pop();
}

// The flag is set only once the bank has accepted the sound, which is why pop can use bank_
// without testing it.
bool Sound::push() {
    if (flags & kPushed) return engineLog().error("Sound [%s] already registered: Cant push twice", name);
    if (!bank_ || !bank_->push(this)) return false;
    flags |= kPushed;
    return true;
}

// The voice is given back even when the sound turns out not to be registered and the call fails.
// The argument is ignored.
bool Sound::pop(std::uint32_t) {
    if (flags & kConnected) disconnect();
    if (!(flags & kPushed)) return engineLog().error("Sound [%s] not registered: Can't pop", name);
    bank_->pop(this);
    flags &= ~(kConnected | kPushed);
    return true;
}

std::int32_t Sound::write(DataStream& stream) {
    std::int32_t total = 0;
    // The name is stored as one length byte followed by its characters without a terminator.
    const std::size_t length = std::strlen(name);
    if (!addField(total, write3d(stream, parameters))) return total;
    // The live state (connection, push, handler, mute, a pending restore)
    // is not saved: a load marks every sound for restore.
    if (!addField(total, writeU32(stream, flags & ~(kLiveBits | kRestorePending | kVolumeFromPlay)))) return total;
    if (!addField(total, writeF32(stream, volume))) return total;
    if (!addField(total, writeU8(stream, static_cast<std::uint8_t>(length)))) return total;
    if (length && !addField(total, stream.write(name, static_cast<std::int32_t>(length)))) return total;
    if (!addField(total, script_->blend.write(stream))) return total;
    addField(total, script_->events.write(stream));
    return total;
}

// Uses the same reader as read and drops the result, so a record can be tested without changing a
// sound. The stream moves on past what was read.
std::int32_t Sound::checkRecord(DataStream& stream) {
    SavedSound saved;
    return saved.read(stream);
}

std::int32_t Sound::read(DataStream& stream) {
    SavedSound saved;
    // The whole record is read before the sound is touched, so a bad one leaves it as it was.
    const std::int32_t total = saved.read(stream);
    if (total < 0) return total;
    GameSoundLock lock;
    // What the sound holds now gives way to the saved state.
    if (instance_) disconnect();
    if (flags & kPushed) pop();
    parameters = saved.parameters;
    // kPlaying survives from the record, and together with kRestorePending it makes updateEnvelope
    // play the sound again.
    flags = (saved.flags & ~kLiveBits) | kRestorePending;
    volume = saved.volume;
    // A value outside 0 to 100 can't match a volume, so the next setVolume is not skipped as
    // unchanged.
    applied_ = -1.0f;
    if (std::strcmp(name, saved.name) != 0) {
        copyName(name, sizeof(name), saved.name);
        nameChanged();
    }
    // The state is copied into the existing script object, so references that scripts hold to it
    // stay valid.
    script_->blend = saved.blend;
    script_->events = saved.events;
    return total;
}

// Returns false when the handler deleted this sound; the caller must then return without touching
// a member. A nested event leaves kInEvent set for the outer one to clear.
bool Sound::raise(std::int32_t event) {
    const bool wasInEvent = (flags & kInEvent) != 0;
    flags |= kInEvent;
    std::weak_ptr<Sound*> alive = life_;
    {
        // No load, restore or game over releases the game under this call.
        const GameObjectsInUse inUse;
        // The handler's own result is ignored: a failing script does not keep the sound from
        // playing.
        script_->callEvent(event);
    }
    // This test has to precede the flag change, because flags is gone along with a deleted sound.
    if (alive.expired()) return false;
    if (!wasInEvent) flags &= ~kInEvent;
    return true;
}

bool Sound::connect(bool allocate, double startTime) {
    if (flags & kConnected) return engineLog().error("Sound [%s] already connected: Try to connect twice", name);
    GameSoundLock lock;
    instance_ = bank_ ? bank_->newInstance(allocate, (flags & k3D) != 0) : nullptr;
    if (!instance_) return engineLog().error("Can't connect sound [%s]", name);
    // Used when a muted sound becomes audible again, to go on from its kept position.
    if (startTime > 0.0) instance_->setStart(startTime);
    flags |= kConnected;
    // The new voice has not been given a volume yet, so the remembered one is made invalid.
    applied_ = -1.0f;
    return true;
}

// Fails only when the flag claims a connection and there is no instance. Calling it on a sound
// that has neither is harmless and succeeds.
bool Sound::disconnect() {
    if ((flags & kConnected) && !instance_) return engineLog().error("Sound [%s] not connected: Try to disconnect", name);
    GameSoundLock lock;
    // An instance can only have come from bank_, so bank_ is not null here.
    if (instance_) bank_->releaseInstance(instance_);
    instance_ = nullptr;
    // Being 3D is the sound's own: the next connection (a play after a
    // stop, an unmute) makes a 3D voice again, which the frame places.
    flags &= ~kConnected;
    return true;
}

bool Sound::play(bool allocate, bool autorelease) {
    // An auto-release sound plays once: while armed it waits to be released and refuses another
    // play.
    if (flags & kAutoReleaseArmed)
        return engineLog().error("Can't play sound [%s]: This sound in AUTORELEASE mode", name);
    GameSoundLock lock;
    if (autorelease) flags |= kAutoRelease;
    // kAutoRelease stays on the sound, so a restore, which clears only the armed bit, arms it
    // again here.
    if (flags & kAutoRelease) flags |= kAutoReleaseArmed;
    flags &= ~kRestorePending;
    if (!(flags & kConnected) && !connect(allocate, 0.0))
        return engineLog().error("Can't play sound [%s]: Delete this sound object from script", name);
    // A voice that is already running is stopped so that the sound starts afresh.
    if (playing() && instance_) instance_->buffer->stop();
    flags |= kPlaying;
    // The mute is decided anew by refreshMute below, from the volumes in force now.
    flags &= ~kMuted;
    // The handler runs before the volume and 3D parameters are sent, so what it changes counts
    // from the first moment. False means the sound is gone.
    if (!raise(onPlay)) return false;
    // While this bit is set, a level of silence mutes the sound only if the channel product is 0.
    // A sound started at volume 0, as before a fade-in, keeps its voice.
    flags |= kVolumeFromPlay;
    refreshMute();
    flags &= ~kVolumeFromPlay;
    if (!instance_) {
        // Muted by the volume: the instance comes back when it is audible.
        if (muted()) return true;
        return engineLog().error("Can't play sound buffer [%s]: not allocated", name);
    }
    // Placed at once, before the buffer starts, so that the sound is not first heard from an old
    // position.
    if (instance_->buffer->device3D()) instance_->buffer->set3dParameters(&parameters, true);
    if (!instance_->buffer->play((flags & kLooped) != 0)) return engineLog().error("Can't play sound [%s]", name);
    return true;
}

bool Sound::restore() {
    // play refuses an armed sound, and would take a set kPlaying for a voice to restart.
    flags &= ~(kPlaying | kAutoReleaseArmed);
    // A global sound comes back listed as in use with its bank sound, as a
    // script's is made (a scene's sounds are listed by the scene's push):
    // else the next load would take its buffer while it plays.
    if (!getSceneLink() && !(flags & kPushed)) push();
    std::weak_ptr<Sound*> alive = life_;
    // Taken and cleared before play, whose handler may delete the sound; it also keeps a later
    // restore from using the position again.
    const double resume = resumeAt_;
    resumeAt_ = 0.0;
    // When the handler deleted the sound, the expired token stops the expression before name is
    // read for the log.
    if (!play(false, false)) return !alive.expired() && engineLog().error("Can't restore sound [%s]", name);
    return resume <= 0.0 || playFrom(resume);
}

void Sound::resumeAt(double seconds) {
    // One restored already plays from its start: it moves on now.
    if (playing() && instance_ && !(flags & kRestorePending)) playFrom(seconds);
    else resumeAt_ = seconds;
}

bool Sound::playFrom(double seconds) {
    if (!instance_ || !playing()) return false;
    // A whole buffer moves its cursor there, a stream starts its decoder
    // there and plays again.
    GameSoundLock lock;
    SoundBuffer& buffer = *instance_->buffer;
    if (buffer.streamed()) {
        // A stream can't go on without its decoder at the new time, so failure here is an error. A
        // whole buffer that can't be moved still plays, and only a warning is logged.
        if (!instance_->setStart(seconds) || !buffer.play((flags & kLooped) != 0))
            return engineLog().error("Can't play sound [%s] on from %.3f s", name, seconds);
        return true;
    }
    if (!buffer.setPlayPosition(seconds))
        engineLog().warning("Can't play sound [%s] on from %.3f s: it plays from its start", name, seconds);
    return true;
}

// Returns -1 when there is no position, which includes a muted sound: it counts as playing but has
// no voice.
double Sound::playPosition() const {
    if (!playing() || !instance_ || !instance_->buffer) return -1.0;
    return instance_->buffer->playPosition();
}

bool Sound::stop(bool withEvent) {
    GameSoundLock lock;
    // A muted sound has no connection but can still be stopped.
    if (!(flags & (kConnected | kMuted))) return false;
    if (!playing()) return engineLog().error("The sound [%s] is not played. Can't stop", name);
    if ((flags & kConnected) && !disconnect()) return engineLog().error("Can't stop sound [%s]", name);
    flags &= ~(kPlaying | kMuted);
    // A handler that deleted the sound ends the call here. The stop itself succeeded, hence true.
    if (withEvent && script_->events.get(onStop)[0] && !raise(onStop)) return true;
    // Ends the envelope as well, since one still running would start the sound again at the next
    // update.
    fade(0.0f);
    return true;
}

float Sound::distanceFactor(float d) {
    // The share of the attenuation range that the distance has covered. An
    // empty range divides nothing, and a share that is not positive (a
    // distance before the range, or a NaN) is held just above 0, so that the
    // logarithm is always taken of a positive number.
    const SoundSettings& s = soundSettings;
    if (d <= s.attenMinDistance) return s.attenMaxValue;
    constexpr float kSmallest = 1e-6f;
    const float range = s.attenMaxDistance - s.attenMinDistance;
    float share = range != 0.0f ? (d - s.attenMinDistance) / range : (d > s.attenMinDistance ? 1.0f : kSmallest);
    if (!(share >= kSmallest)) share = kSmallest;
    // With a range from 10 to 110, a distance of 60 gives a share of 0.5 and a factor of about
    // 0.69; at 110 the share is 1 and the factor 0. The limits below then hold it between
    // attenMinValue and attenMaxValue.
    float f = -std::log(share);
    if (f < s.attenMinValue) f = s.attenMinValue;
    if (f > s.attenMaxValue) f = s.attenMaxValue;
    return f;
}

bool Sound::setVolume(float v) { return applyVolume(v, false); }

// Applies the unchanged volume again, forced, because the channel volumes or the listener may have
// changed the level meanwhile.
bool Sound::refreshMute() {
    if (!playing()) return true;
    // A loaded sound waiting for its first update to play again has no
    // buffer yet; that play applies the volume in force then.
    if ((flags & kRestorePending) && !(flags & kConnected) && !muted()) return true;
    return applyVolume(volume, true);
}

bool Sound::applyVolume(float v, bool force) {
    GameSoundLock lock;
    if (!force && std::fabs(applied_ - v) < 0.001f && std::fabs(volume - v) < 0.001f) return true;
    // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
    if (!(v >= 0.0f && v <= 100.0f)) {
        engineLog().error("The sound [%s] volume is invalid (%s) expected in range 0..100%%: Can't set sound volume",
                          name, std::to_string(v).c_str());
        return false;
    }
    volume = v;
    applied_ = v;
    float factor = 1.0f;
    SoundCore* core = gameCore.sound;
    if ((flags & kSoftAttenuation) && soundSettings.useSoft3dAttenuation && core) {
        const D3DVECTOR& l = core->listenerParameters().vPosition;
        const D3DVECTOR& p = parameters.vPosition;
        const float dx = p.x - l.x, dy = p.y - l.y, dz = p.z - l.z;
        factor = distanceFactor(std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    float channelProduct = 1.0f;
    if (core && bank_) {
        const SoundVolumes& vol = core->volumes;
        const SoundChannelVolume& channel = vol.channels[bank_->channel()];
        // Any one of the four volumes at 0 makes the product 0 and silences the sound, even during
        // a play.
        channelProduct = vol.master.setup * channel.setup * vol.master.script * channel.script;
    }
    // For example, a volume of 50 with factor 1 and channel volumes 0.8, 0.5, 1 and 0.5 gives 50 x
    // 0.2 = 10.
    const float effective = v * factor * channelProduct;
    const LONG level = toDirectSoundVolume(effective);
    if ((flags & (kPlaying | kMuted)) && (channelProduct == 0.0f || !(flags & kVolumeFromPlay))) {
        // Audible again: a voice is fetched, placed and started here, and its level is set at the
        // end of the method.
        if (level > DSBVOLUME_MIN && muted()) {
            flags &= ~kMuted;
            if (!(flags & kConnected)) {
                if (!connect(false, keptPosition))
                    return engineLog().error("Can't unMUTE sound [%s]: Delete this sound object from script", name);
                if (instance_->buffer->device3D()) instance_->buffer->set3dParameters(&parameters, true);
                if (playing() && !instance_->buffer->play((flags & kLooped) != 0))
                    return engineLog().error("Can't play unMUTED sound [%s]", name);
            }
        } else if (level <= DSBVOLUME_MIN && !muted()) {
            // Has to be read before disconnect gives the instance back.
            keptPosition = instance_ ? instance_->buffer->startTime : 0.0;
            if ((flags & kConnected) && playing()) {
                if (!disconnect()) return engineLog().error("Can't MUTE sound [%s]", name);
                // kPlaying stays set beside kMuted: the sound counts as playing without holding a
                // voice, and comes back when the level rises.
                flags |= kMuted;
            } else if (flags & kConnected) {
                return engineLog().error("The sound [%s] is not played. Can't MUTE", name);
            } else {
                return engineLog().error("The sound [%s] is not allocated. Can't MUTE", name);
            }
        }
        // Still muted, so there is no voice to set a level on, and that is no error.
        if (muted()) return true;
    }
    // The call fails without a voice, but volume is already stored and the next play uses it.
    if (!(flags & kConnected) || muted() || !instance_)
        return engineLog().error("Can't set volume for sound [%s]: Not allocated", name);
    if (!instance_->buffer->setVolume(level)) return engineLog().error("Can't set sound [%s] volume", name);
    return true;
}

bool Sound::setPosition(const D3DVECTOR& p, bool keep) {
    if (!keep) flags |= kPositioned;
    const D3DVECTOR& s = parameters.vPosition;
    const float dx = p.x - s.x, dy = p.y - s.y, dz = p.z - s.z;
    // Moves below 0.05 are dropped, but the stored position stays too, so slow drift adds up: from
    // 0, a move to 0.03 is ignored and one to 0.06 is taken. Once kMoved is set, every move is
    // taken until apply3d clears it. False means no change, not failure.
    if (std::sqrt(dx * dx + dy * dy + dz * dz) < 0.05f && !(flags & kMoved)) return false;
    parameters.vPosition = p;
    flags |= kMoved;
    return true;
}

void Sound::apply3d(bool immediate) {
    // A sound that was never given a position is not sent to the device.
    if (!instance_ || !instance_->buffer->device3D() || !(flags & (kPositioned | kPositionedToo))) return;
    instance_->buffer->set3dParameters(&parameters, immediate);
    flags &= ~(kMoved | k3dChanged);
}

bool Sound::teleport(const char* waypoint) {
    if (!waypoint || !waypoint[0])
        return engineLog().scriptError("Fail teleport sound to empty destination: [%s]->NULL", name);
    Y3Pose* pose = gameCore.scene_findWaypointOfKind(waypoint, 0);
    if (!pose)
        return engineLog().error("Required waypoint with name [%s] to execute TELEPORT for Sound object [%s]", waypoint,
                                 name);
    // Elements 9 to 11 hold the translation. It is copied once, so the sound does not follow a
    // waypoint that moves later.
    setPosition({pose->pose.m[9], pose->pose.m[10], pose->pose.m[11]}, false);
    return true;
}

bool Sound::updateLink() {
    if (flags & kFinished) return true;
    // Without a parent, the sound keeps the position it was given.
    if (!link.parent().index()) return true;
    Matrix34 world{};
    if (!link.evaluate(world)) return engineLog().error("Can't update sound link [%s]: link not initialized", name);
    setPosition({world.m[9], world.m[10], world.m[11]}, false);
    return true;
}

bool Sound::loadRunning() {
    // While a load runs, the bank gives its buffers back and takes them
    // again: a voice made now would lose its buffer and stay silent.
    return gameCore.game && gameCore.game->loading;
}

// This only stores the linked position; apply3d, called from updateEnvelope, passes it to the
// voice.
bool Sound::updatePhase1(const CurrentTime&, std::int32_t) { return updateLink(); }

bool Sound::updatePhase0(const CurrentTime& time, std::int32_t) { return updateEnvelope(time); }

bool Sound::updateEnvelope(const CurrentTime& time) {
    if (flags & kFinished) return true;
    // An armed sound that no longer plays is released once. kFinished then makes further updates
    // return at once.
    if ((flags & kAutoReleaseArmed) && !playing()) {
        flags &= ~kAutoReleaseArmed;
        flags |= kFinished;
        release();
        return true;
    }
    GameSoundLock lock;
    BlenderHeader& blend = script_->blend;
    if (!blend.enabled && !playing()) return true;
    // The play handler may delete this sound.
    std::weak_ptr<Sound*> alive = life_;
    bool restored = false;
    if (playing()) {
        if (flags & k3D) apply3d(false);
        // The buffer has run out by itself, so the sound is stopped with its event. One waiting
        // for a restore is left out, since its play is still to come.
        if (instance_ && !instance_->buffer->playing() && !(flags & kRestorePending)) {
            stop(true);
            return true;
        }
        if (flags & kRestorePending) {
            // The restore waits for the load's end and its buffers.
            if (loadRunning() || (bank_ && bank_->bankOwner && !bank_->bankOwner->buffersAllocated)) return true;
            restored = true;
            restore();
            if (alive.expired()) return true;
        }
    } else if (blend.enabled && loadRunning()) {
        // An envelope about to start the sound (an automatic sound a
        // progress tick of a load runs) waits for the load's end too.
        return true;
    }
    // An envelope about to start its sound takes a long step as a short one: a step of 0.5 counts
    // as 0.01, so one slow frame can't swallow the fade-in.
    const CurrentTime sample =
        blend.enabled && blend.level == 0.0f && !playing() && time.game.step > 0.1 ? CurrentTime::copyWithStep(time, 0.01)
                                                                                   : time;
    // Kept so that the end of the envelope is acted on only in the update where it happens.
    const bool wasOn = blend.enabled != 0;
    const float before = blend.level;
    if (!blend.update(sample)) engineLog().error("Scene sound [%s] can't be updated: blender not initialized", name);
    if (!blend.enabled) {
        // The envelope has just ended: a sound that would go on by itself
        // stops with it. A buffer loops when it plays looped or streams (a
        // streamed buffer plays round its ring until the sound has ended).
        if (wasOn && playing()) {
            // A one-shot, non-streamed sound on another channel is left to play out; the check for
            // a finished buffer stops it later.
            const std::int32_t channel = bank_ ? bank_->channel() : 0;
            const SoundBuffer* buffer = instance_ ? instance_->buffer : nullptr;
            if (channel == SoundChannelAmbient || channel == SoundChannelMusic || !buffer || buffer->streamed() ||
                (buffer->flags & SoundBuffer::kLooped) || !buffer->playing())
                stop(true);
        }
        return true;
    }
    if (blend.level > 0.0f) {
        // Sent only on a change, or after a restore. A level of 0.25 becomes volume 25.
        if ((blend.level != before || restored) && (flags & (kConnected | kMuted))) setVolume(blend.level * 100.0f);
        // A muted sound counts as playing and must not be started again.
        if (!muted() && !(playing() && (flags & kConnected))) {
            const bool played = play(false, false);
            if (alive.expired()) return true;
            // A started sound begins its envelope anew, in step with it. After a failed play the
            // envelope stops, or the play would be tried again every frame.
            if (played)
                blend.restart();
            else
                blend.stop();
        }
    }
    return true;
}

void Sound::startBlend(float fadeIn, float blendSeconds) {
    BlenderHeader& blend = script_->blend;
    // An envelope already sounding keeps its ramps and only runs again from the beginning.
    if (!(blend.enabled && blend.level > 0.0f)) {
        blend.setStart(fadeIn, blendSeconds);
        // A sound of 3 s with a fade-in of 0.5 s gets its end at 3.7 s, after the sound has run
        // out. A looped one gets no end here.
        if (!(flags & kLooped)) blend.setEnd(getDuration() + fadeIn + 0.2, 0.0);
    }
    blend.enabled = 1;
    blend.level = 0.0f;
    blend.elapsed = 0.0;
}

void Sound::fade(float seconds) {
    BlenderHeader& blend = script_->blend;
    // Zero, negative and NaN times all end the envelope at once.
    if (!(seconds > 0.0f)) {
        blend.stop();
        return;
    }
    if (!blend.enabled || (blend.level == 0.0f && playing())) {
        // A sound playing without an envelope fades from its full level, and
        // so does one whose envelope waits at level 0 before its ramp (as it
        // does again after a play restarts it): an envelope at level 0 never
        // begins its end ramp, so the fade would never end the sound.
        blend.setStart(0.0, 0.0);
        blend.enabled = 1;
        blend.elapsed = 0.0;
        blend.level = blend.high;
    }
    // A fade can bring the end nearer but never put it off. With 2 s elapsed, an end at 10 s gives
    // way to a 5 s fade, while an end at 3 s stays. A negative end time means none is set.
    if (blend.endTime < 0.0 || blend.endTime - blend.elapsed > seconds) blend.setEnd(0.0, seconds);
}

double Sound::getDuration() { return bank_ ? bank_->getDuration() : 0.0; }

const char* Sound::recordName() const { return bank_ ? bank_->name() : name; }

std::string Sound::makeAutoName() const {
    char text[160];
    // Builds names such as AUTO-, the channel's list name and -00000001. Text beyond the array is
    // cut off, not overrun.
    std::snprintf(text, sizeof text, "%s%s-%08X", kAutoNamePrefix, soundChannelListName(bank_ ? bank_->channel() : 0),
                  autoNameCounter.fetch_add(1) + 1u);
    return text;
}

void fadeMovieSound(Sound* sound, float seconds) {
    if (!sound) return;
    sound->fade(seconds);
    // Armed directly, without a play: from now on play refuses the sound, and updateEnvelope
    // releases it once it no longer plays.
    sound->flags |= Sound::kAutoRelease | Sound::kAutoReleaseArmed;
}
