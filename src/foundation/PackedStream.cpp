/*
 * Writes and reads blocks of bytes as records: zlib-packed behind a header, stored behind one, or
 * raw. Whole records are packed and unpacked in malloc'ed buffers that a MemoryStream adopts only
 * once zlib has succeeded, while PackedRecordStream unpacks step by step through a small input
 * buffer. Both take a header as real only if its flag is 0 or 1 and its packed size is the rest of
 * a record of known length. readPackedRanges uses PackedRecordStream for packed data and seeks to
 * the bytes otherwise. PackedRecordStream borrows its source, and once failed stays failed until
 * opened again.
 */
#include "foundation/PackedStream.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/DataStream.h"
#include "foundation/Log.h"

namespace {

// One flag byte, then the packed and unpacked sizes at four bytes each: 1 + 4 + 4.
constexpr std::int32_t kHeaderSize = 9;
// A larger unpacked size in a header than its packed bytes can give is
// damage, and allocating it would trust the damage.
bool unpackedSizePlausible(std::uint32_t packed, std::uint32_t unpacked) {
    // 10 packed bytes may claim at most 10 x 1032 + 64 = 10384 unpacked ones. The second limit is
    // there because lengths and positions are signed 32-bit.
    return unpacked <= maxUnpackedSize(packed) && unpacked < static_cast<std::uint32_t>(INT32_MAX);
}

// uncompress of count bytes into a fresh malloc'ed buffer of unpacked
// bytes; null (logged "Failed decompress...") on failure.
std::uint8_t* unpackBuffer(const std::uint8_t* data, std::uint32_t count, std::uint32_t unpacked,
                           std::int32_t& length) {
    // unpackMemoryStream and unpackFromStream come here without the plausibility check, so the
    // size must be bounded before it is cast to a signed length.
    if (unpacked >= static_cast<std::uint32_t>(INT32_MAX)) {
        engineLog().systemError("Failed decompress memory stream (%i)", Z_MEM_ERROR);
        return nullptr;
    }
    // malloc(0) may return null, which would pass for a lack of memory, so an empty result still
    // gets one byte.
    auto* buffer = static_cast<std::uint8_t*>(std::malloc(unpacked > 0 ? unpacked : 1));
    if (!buffer) {
        engineLog().systemError("Failed decompress memory stream (%i)", Z_MEM_ERROR);
        return nullptr;
    }
    uLongf got = unpacked;
    const int result = uncompress(buffer, &got, data, count);
    if (result != Z_OK) {
        std::free(buffer);
        engineLog().systemError("Failed decompress memory stream (%i)", result);
        return nullptr;
    }
    // zlib sets got to the bytes really produced, which can be fewer than unpacked; the length
    // follows got, not the header. The caller now owns the buffer.
    length = static_cast<std::int32_t>(got);
    return buffer;
}

bool unpackBytes(MemoryStream& destination, const std::uint8_t* data, std::uint32_t count, std::uint32_t unpacked) {
    std::int32_t length = 0;
    std::uint8_t* buffer = unpackBuffer(data, count, unpacked, length);
    if (!buffer) return false;
    destination.adopt(buffer, length, static_cast<std::int32_t>(unpacked));
    return true;
}

// Little-endian whatever the host's byte order or the pointer's alignment: bytes 44, 1, 0, 0 give
// 300. Each byte is widened to unsigned first, so that the shift by 24 can't reach a sign bit.
std::uint32_t u32At(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Reads count bytes of the source into destination (an owned buffer of
// exactly count bytes). False when they are not all there.
bool readBlock(MemoryStream& destination, DataStream& source, std::int32_t count) {
    // Tested before allocating, so a count the source can't back costs no memory.
    if (count > bytesLeft(source)) return false;
    if (!destination.allocateExact(count)) return false;
    return readExact(source, destination.data(), count) == count;
}

// Writes count bytes; a short write (a full disk) is a failure (-1).
std::int32_t writeAll(DataStream& destination, const void* data, std::int32_t count) {
    if (count <= 0) return 0;
    const std::int32_t written = destination.write(data, count);
    if (written < 0) return written;
    return written == count ? written : -1;
}

}  // namespace

// Worked out in 64 bits: in 32 bits the product would wrap from about 4.16 million packed bytes
// on, and the limit would come out far too low.
std::uint64_t maxUnpackedSize(std::uint64_t count) {
    constexpr std::uint64_t kMaxRatio = 1032;
    constexpr std::uint64_t kSlack = 64;
    return count * kMaxRatio + kSlack;
}

bool packMemoryStream(MemoryStream& stream, int level) {
    const std::uint32_t size = static_cast<std::uint32_t>(stream.size());
    // Room for data that does not shrink: 16384 bytes get 16384 + 4 + 1 + 27 = 16416. The sum is
    // 64-bit so that it can't wrap before the test against INT32_MAX.
    const std::uint64_t bound = static_cast<std::uint64_t>(size) + size / 4096 + size / 16384 + 27;
    if (bound > static_cast<std::uint64_t>(INT32_MAX)) {
        engineLog().systemError("Failed compress memory stream (%i)", Z_BUF_ERROR);
        return false;
    }
    auto* buffer = static_cast<std::uint8_t*>(std::malloc(static_cast<size_t>(bound)));
    if (!buffer) {
        engineLog().systemError("Failed compress memory stream (%i)", Z_MEM_ERROR);
        return false;
    }
    // Gives zlib a valid address when the stream has no bytes; with a size of 0 it is never read.
    static const std::uint8_t kEmpty = 0;
    uLongf length = static_cast<uLongf>(bound);
    const int result = compress2(buffer, &length, size > 0 ? stream.data() : &kEmpty, size, level);
    if (result != Z_OK) {
        std::free(buffer);
        engineLog().systemError("Failed compress memory stream (%i)", result);
        return false;
    }
    // The stream's old bytes are compress2's input, so they are replaced only here, after success.
    // That is also why each failure above leaves the stream as it was.
    stream.adopt(buffer, static_cast<std::int32_t>(length), static_cast<std::int32_t>(bound));
    return true;
}

bool unpackMemoryStream(MemoryStream& stream, std::uint32_t unpackedSize) {
    static const std::uint8_t kEmpty = 0;
    const std::uint8_t* data = stream.size() > 0 ? stream.data() : &kEmpty;
    std::int32_t length = 0;
    // Unpacks into a separate buffer, since the input is still the stream's own; on failure the
    // stream keeps its packed bytes.
    std::uint8_t* buffer = unpackBuffer(data, static_cast<std::uint32_t>(stream.size()), unpackedSize, length);
    if (!buffer) return false;
    stream.adopt(buffer, length, static_cast<std::int32_t>(unpackedSize));
    return true;
}

bool unpackFromStream(MemoryStream& destination, MemoryStream& source, std::uint32_t unpackedSize) {
    // The destination is emptied before the source is looked at, so the two must be different
    // streams.
    destination.release();
    const std::int32_t position = source.tell();
    // A position outside the source counts as no bytes left; zlib then finds no complete stream
    // and the call returns false.
    const std::int32_t left = position >= 0 && position < source.size() ? source.size() - position : 0;
    static const std::uint8_t kEmpty = 0;
    const std::uint8_t* data = left > 0 ? source.data() + position : &kEmpty;
    return unpackBytes(destination, data, static_cast<std::uint32_t>(left), unpackedSize);
}

std::int32_t writePackedStream(MemoryStream& source, int level, bool pack, DataStream& destination) {
    // Taken before packing, because packMemoryStream replaces the source's bytes and with them its
    // size.
    const std::uint32_t unpacked = static_cast<std::uint32_t>(source.size());
    bool packed = false;
    if (pack) {
        // A failed packing is not a failed write: the source is unchanged, and its bytes go out
        // below in raw form without a header.
        packed = packMemoryStream(source, level);
        if (!packed) engineLog().systemError("Can't compress memory data");
    }
    std::int32_t total = 0;
    if (packed) {
        std::uint8_t header[kHeaderSize];
        header[0] = 1;
        const std::uint32_t packedSize = static_cast<std::uint32_t>(source.size());
        // Lowest byte first, the order u32At reads: a size of 300 is written as 44, 1, 0, 0.
        for (int i = 0; i < 4; ++i) {
            header[1 + i] = static_cast<std::uint8_t>(packedSize >> (8 * i));
            header[5 + i] = static_cast<std::uint8_t>(unpacked >> (8 * i));
        }
        total = writeAll(destination, header, kHeaderSize);
        if (total < 0) return total;
    }
    // Raw form (packing not asked for, or failed): the bytes alone.
    const std::int32_t body = writeAll(destination, source.data(), source.size());
    if (body < 0) return body;
    return total + body;
}

std::int32_t readPackedStream(std::int32_t length, MemoryStream& destination, bool direct, DataStream& source) {
    destination.release();
    // A negative length takes the source's full size, which passes the check below only with the
    // source at its start: 100 bytes read from position 10 leave 90 and fail. An empty source ends
    // up as the case without a known length.
    std::int32_t recordLength = length > 0 ? length : length < 0 ? source.size() : 0;
    if (recordLength < 0) recordLength = 0;
    const bool haveLength = recordLength > 0;
    if (haveLength && recordLength > bytesLeft(source)) {
        engineLog().error("Can't read packed stream: record of %i bytes, %i bytes left", recordLength,
                          bytesLeft(source));
        return -1;
    }

    bool headerRead = false;
    bool headerGood = false;
    std::uint8_t flag = 0;
    std::uint32_t packed = 0;
    std::uint32_t unpacked = 0;
    // A known length of nine bytes or fewer has no room for a header with data behind it, so such
    // a record is read as raw.
    if (!haveLength || recordLength > kHeaderSize) {
        std::uint8_t header[kHeaderSize];
        const std::int32_t got = readExact(source, header, kHeaderSize);
        if (got < 0) return got;
        headerRead = true;
        flag = header[0];
        packed = u32At(header + 1);
        unpacked = u32At(header + 5);
        headerGood = flag <= 1;
        // Raw data may begin with a 0 or 1 by chance, so the packed size must also agree: a record
        // of 109 bytes has a header only if it says 100. The sum is 64-bit because a packed size
        // near 2^32 would otherwise wrap to a small number and could match.
        if (haveLength && static_cast<std::uint64_t>(packed) + kHeaderSize != static_cast<std::uint64_t>(recordLength))
            headerGood = false;
        // Without a length the header alone says how much follows: it must fit.
        if (headerGood && packed > static_cast<std::uint32_t>(bytesLeft(source))) {
            engineLog().error("Can't read packed stream: %u packed bytes, %i bytes left", packed, bytesLeft(source));
            return -1;
        }
    }

    if (headerGood && flag == 1) {
        if (!unpackedSizePlausible(packed, unpacked)) {
            engineLog().error("Can't read packed stream: unpacked size %u is out of range for %u packed bytes",
                              unpacked, packed);
            return -1;
        }
        // Null when the source is some other kind of stream; the packed bytes are then copied out
        // as without direct.
        auto* memory = direct ? dynamic_cast<MemoryStream*>(&source) : nullptr;
        if (memory) {
            const std::uint8_t* data = memory->data() + memory->tell();
            if (!unpackBytes(destination, data, packed, unpacked)) {
                engineLog().error("Can't decompress memory stream data");
                return -1;
            }
            // Only the header has been consumed here, so a caller that goes on reading this source
            // must step over the packed bytes itself.
            return kHeaderSize;
        }
        // The destination first holds the packed bytes and is then unpacked in place, so for a
        // moment both forms are in memory.
        if (!readBlock(destination, source, static_cast<std::int32_t>(packed))) {
            destination.release();
            return -1;
        }
        if (!unpackMemoryStream(destination, unpacked)) {
            destination.release();
            engineLog().error("Can't decompress memory stream data");
            return -1;
        }
        return kHeaderSize + static_cast<std::int32_t>(packed);
    }
    // Flag 1 has returned by now, so this is the stored form; the header's unpacked size is not
    // used.
    if (headerGood) {
        if (!readBlock(destination, source, static_cast<std::int32_t>(packed))) {
            destination.release();
            return -1;
        }
        return kHeaderSize + static_cast<std::int32_t>(packed);
    }

    // Raw: only where the record's length is known.
    if (!haveLength) return -1;
    // The nine bytes taken for a header are the start of the data, so the source goes back to read
    // them again.
    if (headerRead) source.seek(-kHeaderSize, 1);
    if (!readBlock(destination, source, recordLength)) {
        destination.release();
        return -1;
    }
    return recordLength;
}

namespace {

// Copies the part of a block of unpacked bytes (at position at) that falls
// into each range.
void copyIntoRanges(const std::uint8_t* block, std::uint64_t at, std::uint64_t size, PackedRange* ranges,
                    std::size_t count) {
    // Each range is clipped to the block on its own, so ranges may overlap or come in any order.
    // With a block of 16384 bytes at 16384 and a range of 1000 at 16000, from is 16384 and to is
    // 17000: 616 bytes go to out + 384.
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t from = std::max<std::uint64_t>(at, ranges[i].offset);
        const std::uint64_t to = std::min<std::uint64_t>(at + size, std::uint64_t(ranges[i].offset) + ranges[i].size);
        if (from < to) std::memcpy(ranges[i].out + (from - ranges[i].offset), block + (from - at), std::size_t(to - from));
    }
}

}  // namespace

namespace {

// The form of a record of exactly length bytes, as readPackedStream tells
// it: a header whose packed size is the rest of the record (flag 1 packed,
// 0 stored), else raw bytes (flag 2).
struct RecordForm {
    // Starts as raw, so a record too short for a header needs no further work. With flag 2 the two
    // sizes below mean nothing, even if they were filled from the bytes read.
    std::uint8_t flag = 2;
    std::uint32_t packed = 0;
    std::uint32_t unpacked = 0;
};

// Reads the header of a record at the source's position, if it has one;
// false when it can't be read.
bool readRecordForm(std::int32_t length, DataStream& source, RecordForm& form) {
    // The source ends up behind the nine bytes when they were read, even if they prove to be raw
    // data, and unmoved for a short record. Callers therefore note the position first and count
    // from that.
    form = {};
    if (length <= kHeaderSize) return true;
    std::uint8_t header[kHeaderSize];
    if (readExact(source, header, kHeaderSize) < 0) return false;
    form.flag = header[0];
    form.packed = u32At(header + 1);
    form.unpacked = u32At(header + 5);
    if (form.flag > 1 || std::uint64_t(form.packed) + kHeaderSize != std::uint64_t(length)) form.flag = 2;
    return true;
}

}  // namespace

// The source is left wherever the last read ended, not at the record's end, so a caller that reads
// on must set the position. After a failure some ranges may already be filled.
bool readPackedRanges(std::int32_t length, DataStream& source, PackedRange* ranges, std::size_t count) {
    Log& log = engineLog();
    if (length <= 0 || length > bytesLeft(source))
        return log.error("Can't read stream record ranges: record of %i bytes, %i bytes left", length,
                         bytesLeft(source));
    std::uint64_t end = 0;
    // The furthest byte asked for, in 64 bits so that offset + size can't wrap. An empty range
    // counts too: its offset must still lie within the data.
    for (std::size_t i = 0; i < count; ++i) end = std::max<std::uint64_t>(end, std::uint64_t(ranges[i].offset) + ranges[i].size);
    const std::int32_t start = source.tell();
    RecordForm form;
    if (!readRecordForm(length, source, form)) return log.error("Can't read stream record ranges: no header");
    const std::uint8_t flag = form.flag;
    const std::uint32_t packed = form.packed, unpacked = form.unpacked;
    if (flag == 1) {
        if (!unpackedSizePlausible(packed, unpacked) || end > unpacked)
            return log.error("Can't read stream record ranges: %llu bytes asked of %u unpacked",
                             static_cast<unsigned long long>(end), unpacked);
        // Unpacked in steps up to the end of the last range, each step's
        // bytes handed to the ranges.
        source.setPosition(start);
        // open() reads the header again for itself, which is why the source was moved back to the
        // record's start.
        PackedRecordStream data;
        if (!data.open(length, source)) return false;
        std::uint8_t step[16384];
        std::uint64_t made = 0;
        while (made < end) {
            // Nothing past the last range is unpacked: an end of 20000 takes steps of 16384 and
            // 3616. The packed stream's checksum is thus reached only when the ranges run to the
            // end of the data.
            const auto want = static_cast<std::int32_t>(std::min<std::uint64_t>(sizeof step, end - made));
            const std::int32_t got = data.read(step, want);
            if (got <= 0) break;
            copyIntoRanges(step, made, std::uint64_t(got), ranges, count);
            made += std::uint64_t(got);
        }
        if (made >= end) return true;
        return log.error("Can't unpack stream record ranges: data ends after %llu of %llu bytes",
                         static_cast<unsigned long long>(made), static_cast<unsigned long long>(end));
    }
    // Stored or raw: each range is read where it lies.
    const std::int32_t dataStart = flag == 0 ? start + kHeaderSize : start;
    const std::uint32_t dataSize = flag == 0 ? packed : static_cast<std::uint32_t>(length);
    if (end > dataSize)
        return log.error("Can't read stream record ranges: %llu bytes asked of %u",
                         static_cast<unsigned long long>(end), dataSize);
    for (std::size_t i = 0; i < count; ++i) {
        // An empty range needs no read, and its out pointer is not touched.
        if (ranges[i].size == 0) continue;
        // The casts can't overflow: end is within dataSize, which is at most the signed length.
        source.setPosition(dataStart + static_cast<std::int32_t>(ranges[i].offset));
        if (readExact(source, ranges[i].out, static_cast<std::int32_t>(ranges[i].size)) < 0)
            return log.error("Can't read stream record ranges: cut short");
    }
    return true;
}

// ---- PackedRecordStream

struct PackedRecordStream::Unpacker {
    static constexpr std::uint32_t kStep = 16384;
    // Holds pointers into input, and zlib's own state points back at it, so an Unpacker must stay
    // where it was made; the stream keeps it on the heap.
    z_stream z{};
    // Set only after inflateInit has succeeded, so that the destructor never ends a z_stream that
    // was not set up.
    bool started = false;
    std::uint8_t input[kStep];
    ~Unpacker() {
        if (started) inflateEnd(&z);
    }
};

// Constructor and destructor are defined here because unique_ptr needs the complete Unpacker to
// delete it.
PackedRecordStream::PackedRecordStream() = default;
PackedRecordStream::~PackedRecordStream() = default;

// Returns -1 so that read() and unpack() can pass it straight on; functions returning bool write
// fail(...) >= 0, which is false. Only the first failure is logged.
std::int32_t PackedRecordStream::fail(const char* reason) {
    if (!failed_)
        engineLog().error("Can't read stream record: %s at byte %i of %i", reason, position_, size_);
    failed_ = true;
    return -1;
}

bool PackedRecordStream::open(std::int32_t length, DataStream& source) {
    // Everything from an earlier record is dropped first, so one object can be opened again and
    // again, also after a failure.
    unpacker_.reset();
    source_ = nullptr;
    dataStart_ = position_ = size_ = 0;
    packedLeft_ = 0;
    failed_ = ended_ = false;
    if (length < 0 || length > bytesLeft(source)) {
        engineLog().error("Can't read stream record: record of %i bytes, %i bytes left", length, bytesLeft(source));
        // Sets failed_ and returns false in one expression.
        return !(failed_ = true);
    }
    RecordForm form;
    const std::int32_t start = source.tell();
    if (!readRecordForm(length, source, form)) {
        engineLog().error("Can't read stream record: no header");
        return !(failed_ = true);
    }
    source_ = &source;
    if (form.flag == 2) {
        dataStart_ = start;
        size_ = length;
        return true;
    }
    dataStart_ = start + kHeaderSize;
    if (form.flag == 0) {
        size_ = std::int32_t(form.packed);
        return true;
    }
    if (!unpackedSizePlausible(form.packed, form.unpacked)) {
        engineLog().error("Can't read stream record: unpacked size %u is out of range for %u packed bytes",
                          form.unpacked, form.packed);
        return !(failed_ = true);
    }
    unpacker_ = std::make_unique<Unpacker>();
    if (inflateInit(&unpacker_->z) != Z_OK) {
        unpacker_.reset();
        engineLog().error("Can't read stream record: no unpacker");
        return !(failed_ = true);
    }
    unpacker_->started = true;
    // read() returns 0 for an empty stream before it could reach checkEnd(), so a size of 0 is
    // checked right here.
    size_ = std::int32_t(form.unpacked);
    packedLeft_ = form.packed;
    // An empty file's packed stream must still end where it should.
    return size_ > 0 || checkEnd();
}

bool PackedRecordStream::refill() {
    z_stream& z = unpacker_->z;
    // Having no packed bytes left is not a failure here; the callers tell from inflate's result
    // whether the stream was complete.
    if (z.avail_in != 0 || packedLeft_ == 0) return true;
    const std::uint32_t step = std::min(packedLeft_, Unpacker::kStep);
    // Reads on from wherever the source stands, so nothing else may move the source while a packed
    // record is being read. 40000 packed bytes arrive as 16384, 16384 and 7232.
    if (readExact(*source_, unpacker_->input, std::int32_t(step)) < 0) return fail("packed data cut short") >= 0;
    packedLeft_ -= step;
    z.next_in = unpacker_->input;
    z.avail_in = step;
    return true;
}

std::int32_t PackedRecordStream::unpack(std::uint8_t* out, std::int32_t count) {
    z_stream& z = unpacker_->z;
    std::int32_t got = 0;
    while (got < count) {
        if (!refill()) return -1;
        z.next_out = out + got;
        z.avail_out = std::uint32_t(count - got);
        const int result = inflate(&z, Z_NO_FLUSH);
        // What inflate produced is the room offered less the room left: 100 offered and 30 left
        // make 70.
        const std::int32_t made = std::int32_t(std::uint32_t(count - got) - z.avail_out);
        got += made;
        // Advanced before the result is judged, so a logged failure names the byte where the data
        // broke off.
        position_ += made;
        if (result == Z_STREAM_END) {
            ended_ = true;
            if (got < count) return fail("packed data ends early");
            break;
        }
        if (result != Z_OK && !(result == Z_BUF_ERROR && made > 0))
            return fail(result == Z_BUF_ERROR ? "packed data cut short" : "packed data damaged");
        // inflate took the last input and gave nothing for it; with no more to come, the loop
        // could not get further.
        if (made == 0 && z.avail_in == 0 && packedLeft_ == 0) return fail("packed data cut short");
    }
    return got;
}

bool PackedRecordStream::checkEnd() {
    // The packed stream must end (its checksum read) without a byte more.
    std::uint8_t extra[64];
    // inflate can hand out the last data byte before it has read the checksum behind it, so
    // reaching size_ does not yet prove the stream whole.
    while (!ended_) {
        z_stream& z = unpacker_->z;
        if (!refill()) return false;
        z.next_out = extra;
        z.avail_out = sizeof extra;
        const int result = inflate(&z, Z_NO_FLUSH);
        // A single byte landing in extra means there is more data than size_ allows.
        if (z.avail_out != sizeof extra) return fail("packed data longer than its header says") >= 0;
        if (result == Z_STREAM_END) {
            ended_ = true;
        } else if (result != Z_OK || (z.avail_in == 0 && packedLeft_ == 0)) {
            return fail(result == Z_OK || result == Z_BUF_ERROR ? "packed data cut short" : "packed data damaged") >= 0;
        }
    }
    return true;
}

std::int32_t PackedRecordStream::read(void* buffer, std::int32_t count) {
    if (failed_ || !source_) return -1;
    // A negative count becomes 0 and a large one is cut to what remains: at 90 of 100, asking for
    // 20 gives 10.
    count = std::min(std::max(count, 0), size_ - position_);
    if (count == 0) return 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    if (!unpacker_) {
        // Positioned anew for each read, so for stored and raw data the source may be moved
        // between reads.
        source_->setPosition(dataStart_ + position_);
        if (readExact(*source_, out, count) < 0) return fail("data cut short");
        position_ += count;
        return count;
    }
    const std::int32_t got = unpack(out, count);
    if (got < 0) return got;
    // A bad ending turns the last read into -1, although its bytes are already in the buffer.
    if (position_ == size_ && !checkEnd()) return -1;
    return got;
}

void PackedRecordStream::setPosition(std::int32_t position) {
    if (failed_) return;
    if (position < 0 || position > size_) {
        fail("position outside the data");
        return;
    }
    // Without an unpacker only the number changes, in either direction; read() moves the source.
    if (!unpacker_) {
        position_ = position;
        return;
    }
    if (position < position_) {
        fail("position behind the packed data read");
        return;
    }
    // Forward through packed data: the bytes between are unpacked and dropped.
    std::uint8_t skipped[4096];
    // read() moves position_ and sets failed_ itself. Going from 1000 to 10000 takes steps of
    // 4096, 4096 and 808, and a skip to the very end also checks the checksum.
    while (position_ < position)
        if (read(skipped, std::min<std::int32_t>(position - position_, sizeof skipped)) <= 0) return;
}

bool writePackedFile(std::string_view path, MemoryStream& source, int level, bool pack) {
    // Comes first because opening a file for writing does not create missing folders.
    // CREATE_ALWAYS then empties a file that already exists.
    ensurePathFolders(path);
    std::unique_ptr<WinFileStream> file(
        WinFileStream::open(path, platform::GENERIC_WRITE, 0, platform::CREATE_ALWAYS));
    if (!file) return false;
    return writePackedStream(source, level, pack, *file) >= 0;
}
