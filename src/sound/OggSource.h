// The Ogg Vorbis decoder of one bank sound.
//
// The ".ogg" resource is found by the bank sound's name in its channel's
// package source and mapped read-only through the package database; the
// decoder reads the mapped bytes through a MemoryStream that does not own
// them. One decoder serves every play instance of the sound: each buffer
// keeps the stream time it has reached, and decode seeks there first, so
// instances decoding in turn stay independent.
//
// The decoder's state (some hundred kilobytes of setup and synthesis
// buffers) is held only while it is needed: open reads the format and
// closes the decoder again, a whole sound's decode closes it once done, and
// a streamed sound keeps it while any of its streamed buffers plays. The
// next decode opens it again from the mapped bytes.
//
// The output is 16-bit PCM at the stream's own rate and channel count (the
// mixer resamples to the output's rate). Decoding writes straight into the
// buffer's locked region, only there and never beyond: a non-looped sound's end closes
// the region with silence; a looped one rewinds, and a stream that yields
// nothing even right after a rewind ends the fill the same way instead of
// rewinding for ever.
#pragma once

#include <vorbis/vorbisfile.h>

#include <cstdint>

#include "foundation/DataStream.h"
#include "platform/sound/DirectSound.h"

class BankSound;
class SoundBuffer;

// The text of a vorbisfile error code for the log.
const char* oggErrorText(int code);

// Whether the sound buffers can carry a stream of that shape: one or two
// channels, a rate the buffers take, at least one frame, a length above 0
// and within the limit, and frames x blockAlign decoded bytes within 32
// bits. A source refuses to open any other stream.
bool playableOggStream(int channels, long rate, std::int64_t frames, double seconds, std::int64_t blockAlign);

class OggSource {
public:
    explicit OggSource(BankSound* owner);
    // A source still open is reported and released.
    ~OggSource();
    OggSource(const OggSource&) = delete;
    OggSource& operator=(const OggSource&) = delete;

    // Maps the resource and reads the stream's format through the decoder,
    // which is closed again before returning. With monoRequired a stream of
    // more than one channel is refused. The output format and decoded size
    // are read at every open, whatever the device and the volumes.
    bool open(bool monoRequired);
    // Closes the decoder and the map; false when it was not open or the
    // decoder's close failed (the rest is released anyway).
    bool release();
    // Release, open again with the same mono rule and open the decoder.
    bool relink();
    // Opens the decoder over the mapped bytes unless it is open. Refused
    // (logged) when the bytes no longer open as a stream of the format read
    // at open: their package changed under the game or was damaged.
    bool openDecoder();
    // Lets the decoder's state go unless a streamed buffer of the sound
    // plays (its position is needed for the next fill).
    void settle();
    // Counts the sound's streamed buffers that play (see settle).
    void streamStarted() { ++playingStreams_; }
    void streamStopped() {
        if (playingStreams_ > 0) --playingStreams_;
    }
    // Under the engine lock: decodes the buffer's write region into it; a
    // whole buffer's decode lets the decoder go once done.
    bool decodeInto(SoundBuffer& buffer);
    // Decodes length bytes from the buffer's own stream time into the
    // buffer at offset, opening the decoder when it is closed.
    bool decode(SoundBuffer& buffer, std::uint32_t offset, std::uint32_t length);

    bool isOpen() const { return map_ != nullptr; }
    bool decoderOpen() const { return decoderOpen_; }
    const WAVEFORMATEX& format() const { return format_; }
    // Total PCM bytes of the stream at the output format.
    std::uint32_t decodedSize() const { return decodedSize_; }
    double length() const { return length_; }
    std::uint32_t resourceId() const { return resourceId_; }

    // The decoder's callbacks read the mapped bytes through this stream.
    MemoryStream& stream() { return stream_; }
    const char* name() const;

private:
    bool mapResource();
    void unmap();
    // Clears the decoder's state; false when the decoder's close failed.
    bool closeDecoder();

    std::uint32_t resourceId_ = 0;
    const void* map_ = nullptr;
    MemoryStream stream_;
    BankSound* owner_;
    OggVorbis_File file_;
    bool decoderOpen_ = false;
    std::int32_t playingStreams_ = 0;
    double length_ = 0.0;
    std::uint32_t decodedSize_ = 0;
    std::uint8_t monoRequired_ = 0;
    WAVEFORMATEX format_{};
};
