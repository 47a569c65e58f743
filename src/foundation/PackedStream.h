// Packed stream records: a block of bytes carried through a DataStream
// either zlib-packed behind a header or as it is.
//
// Forms (little-endian):
//   packed: u8 1, u32 packed size P, u32 unpacked size U, P bytes of zlib data
//   stored: u8 0, u32 P, u32 U, P bytes taken as they are
//   raw:    the bytes alone; readable only where the record's length is known
// The writer produces the packed form, or the raw form when packing is not
// asked for or fails; the reader also accepts the stored form. Sizes read
// from a header are checked against the bytes that remain in the source
// before anything is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "foundation/DataStream.h"


// The most bytes that count bytes of zlib data can unpack to (deflate never
// packs better than 1,032 to 1, plus the stream's own header and trailer).
std::uint64_t maxUnpackedSize(std::uint64_t count);

// Writes one record of the source's bytes. With pack set the source is
// packed in place and afterwards holds the packed bytes (position 0).
// Returns the bytes written, or a negative value when a write failed or
// was short.
std::int32_t writePackedStream(MemoryStream& source, int level, bool pack, DataStream& destination);

// Reads one record at the source's position into destination, which then
// owns a buffer of exactly the data's size, position 0. length > 0 is the
// record's exact length in the source, length < 0 means the whole source is
// the record, 0 that no length is known and the header is trusted. With
// direct set and a MemoryStream source the data is unpacked straight out of
// the source's buffer (9 is then returned, the source left behind the
// header). Returns the bytes taken from the source, or -1 on failure.
std::int32_t readPackedStream(std::int32_t length, MemoryStream& destination, bool direct, DataStream& source);

// A range of the data a record carries: offset and size in its unpacked
// bytes, and where they go (size bytes).
struct PackedRange {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint8_t* out = nullptr;
};

// Reads ranges of the data of the record of exactly length bytes at the
// source's position, in any form, without holding the rest of the data:
// packed data is unpacked in small steps up to the end of the last range,
// the bytes outside the ranges thrown away. False (logged) when the record
// is cut short or damaged, or a range lies past the end of its data.
bool readPackedRanges(std::int32_t length, DataStream& source, PackedRange* ranges, std::size_t count);

// The data of one record read in steps, as a stream: packed data is unpacked
// through a small buffer as it is read, stored and raw data are read where
// they lie, so the whole data never lies in memory at once. Reads never go
// past the record. A packed record is read forward only (a position behind
// the current one fails the stream) and its end and checksum are checked
// when its last byte is read; damage or a cut shows as a failed read,
// logged once. Writing is refused.
class PackedRecordStream : public DataStream {
public:
    PackedRecordStream();
    ~PackedRecordStream() override;
    PackedRecordStream(const PackedRecordStream&) = delete;
    PackedRecordStream& operator=(const PackedRecordStream&) = delete;

    // Opens the record of exactly length bytes at the source's position,
    // which the stream then reads until it is destroyed or opened again.
    // length 0 is an empty file. False (logged) when the record does not fit
    // in the source or its header can't be right.
    bool open(std::int32_t length, DataStream& source);

    bool reserve(std::int32_t) override { return false; }
    std::int32_t write(const void*, std::int32_t) override { return -1; }
    // Bytes read (fewer only at the data's end); -1 once the stream failed.
    std::int32_t read(void* buffer, std::int32_t count) override;
    std::int32_t tell() override { return position_; }
    void setPosition(std::int32_t position) override;
    std::int32_t size() override { return size_; }
    // True once a read or a move failed.
    bool failed() const { return failed_; }

private:
    struct Unpacker;
    std::int32_t fail(const char* reason);
    // Reads the next step of packed bytes once the last is used up; false
    // (failed) when the data is cut short.
    bool refill();
    std::int32_t unpack(std::uint8_t* out, std::int32_t count);
    bool checkEnd();

    DataStream* source_ = nullptr;
    std::int32_t dataStart_ = 0;
    std::int32_t position_ = 0;
    std::int32_t size_ = 0;
    std::uint32_t packedLeft_ = 0;
    bool failed_ = false;
    bool ended_ = false;
    std::unique_ptr<Unpacker> unpacker_;
};

// Creates the folders and the file, writes one record; true when the file
// was created and every byte was written.
bool writePackedFile(std::string_view path, MemoryStream& source, int level, bool pack);

// compress2 of the stream's bytes in place; the stream then holds the
// packed bytes at position 0. False (logged), stream unchanged, on failure.
bool packMemoryStream(MemoryStream& stream, int level);
// uncompress of the stream's bytes in place into unpackedSize bytes.
bool unpackMemoryStream(MemoryStream& stream, std::uint32_t unpackedSize);
// Unpacks the source's bytes from its position to its end into destination
// (emptied first); the source's position does not move.
bool unpackFromStream(MemoryStream& destination, MemoryStream& source, std::uint32_t unpackedSize);
