/*
 * Checks how data is written as a record and read back, whole or in ranges, through memory streams
 * and files. A record is packed (first byte 1), stored (first byte 0) or raw. The first two carry
 * a 9-byte header: that byte, then the packed and the unpacked size as little-endian 32-bit
 * numbers. Raw data has no header, so its reader depends on the length passed in. The small
 * helpers turn strings into streams and back, so that the tests can compare and damage records as
 * plain strings.
 */
#include "foundation/PackedStream.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "support/TestSupport.h"

using testing_support::ScopedGameCore;

namespace {

// Replaces the stream's content and leaves the position at 0, so that the next read starts at the
// first byte. With empty input nothing is written and the stream stays released.
void fill(MemoryStream& s, const std::string& bytes) {
    s.release();
    if (!bytes.empty()) s.write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    s.setPosition(0);
}

// Takes the whole content whatever the position is; the size test avoids building a string from
// the data pointer of an empty stream.
std::string bytesOf(MemoryStream& s) {
    return s.size() > 0 ? std::string(reinterpret_cast<const char*>(s.data()), static_cast<std::size_t>(s.size()))
                        : std::string();
}

// Repeats the letters a to g, so size 9 gives "abcdefgab". The short period packs well, and a byte
// read from a wrong offset shows up unless the shift is a multiple of 7.
std::string block(std::size_t size) {
    std::string b;
    for (std::size_t i = 0; i < size; ++i) b += static_cast<char>('a' + i % 7);
    return b;
}

// Writes one record and returns the bytes written to the destination.
std::string writeRecord(const std::string& bytes, bool pack, int level = 9) {
    MemoryStream source;
    fill(source, bytes);
    MemoryStream out;
    // A fatal assertion cannot be used in a function that returns a value, so a failed write is
    // reported here and the caller still gets the bytes written so far.
    EXPECT_GE(writePackedStream(source, level, pack, out), 0);
    return bytesOf(out);
}

// Returns the reader's result, negative on failure. The data is overwritten in either case, so a
// caller can also see what a failed read left in the destination.
std::int32_t readRecord(const std::string& record, std::int32_t length, bool direct, std::string& data) {
    MemoryStream source;
    fill(source, record);
    MemoryStream destination;
    const std::int32_t r = readPackedStream(length, destination, direct, source);
    data = bytesOf(destination);
    return r;
}

}  // namespace

TEST(PackedStream, PackedRecordRoundTripsWithAndWithoutLength) {
    ScopedGameCore core;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{100}, std::size_t{70000}}) {
        const std::string data = block(size);
        const std::string record = writeRecord(data, true);
        ASSERT_GE(record.size(), 9u);
        EXPECT_EQ(record[0], 1);
        const std::int32_t length = static_cast<std::int32_t>(record.size());
        // A packed record knows its own size, so 0 and -1 have to work as well as the exact
        // length.
        for (std::int32_t given : {0, length, -1}) {
            for (bool direct : {false, true}) {
                std::string back;
                const std::int32_t taken = readRecord(record, given, direct, back);
                // In direct mode the result counts only the 9 header bytes, although all of the
                // data arrives.
                EXPECT_EQ(taken, direct ? 9 : length) << size << " " << given;
                EXPECT_EQ(back, data) << size << " " << given << " " << direct;
            }
        }
    }
}

TEST(PackedStream, WriterLeavesPackedBytesInSource) {
    ScopedGameCore core;
    MemoryStream source;
    fill(source, block(100));
    MemoryStream out;
    const std::int32_t written = writePackedStream(source, 6, true, out);
    // The size is taken after the call, when the source holds the packed bytes instead of the 100
    // original ones.
    EXPECT_EQ(written, 9 + source.size());
    EXPECT_EQ(source.tell(), 0);
    EXPECT_EQ(bytesOf(out).substr(9), bytesOf(source));
}

TEST(PackedStream, RawRecordsNeedTheirLength) {
    ScopedGameCore core;
    // Five bytes are too few for a header. In the second case the first byte looks like the packed
    // mark, but the letters "abcd" behind it read as a packed size of 0x64636261, which cannot
    // match a record of 41 bytes.
    struct Case {
        const char* what;
        std::string data;
    } cases[] = {
        {"five bytes, no header looked for", std::string("\x01\x02\x03\x04\x05", 5)},
        {"first byte 1, length test fails", std::string("\x01") + block(40)},
        {"plain text", block(300)},
    };
    for (const Case& c : cases) {
        const std::string record = writeRecord(c.data, false);
        EXPECT_EQ(record, c.data) << c.what;
        std::string back;
        EXPECT_EQ(readRecord(record, static_cast<std::int32_t>(record.size()), false, back),
                  static_cast<std::int32_t>(record.size()))
            << c.what;
        EXPECT_EQ(back, c.data) << c.what;
    }
    // Without a length a raw record is refused.
    std::string back;
    EXPECT_LT(readRecord(block(300), 0, false, back), 0);
}

TEST(PackedStream, PackedRecordWithOtherLengthIsReadRaw) {
    ScopedGameCore core;
    // Three extra bytes make the given length differ from 9 plus the packed size. The record then
    // counts as raw, and its header comes back as part of the data.
    const std::string record = writeRecord(block(100), true) + "xyz";
    std::string back;
    EXPECT_EQ(readRecord(record, static_cast<std::int32_t>(record.size()), false, back),
              static_cast<std::int32_t>(record.size()));
    EXPECT_EQ(back, record);
}

TEST(PackedStream, FailedPackWritesTheRawForm) {
    ScopedGameCore core;
    const std::string data = block(50);
    // Packing fails, yet the write itself succeeds with the 50 bytes unchanged. Reading them back
    // therefore needs the length, as for other raw records.
    const std::string record = writeRecord(data, true, 42);  // no such zlib level
    EXPECT_TRUE(core.log().contains("Failed compress memory stream ("));
    EXPECT_TRUE(core.log().contains("Can't compress memory data"));
    EXPECT_EQ(record, data);
    std::string back;
    EXPECT_EQ(readRecord(record, static_cast<std::int32_t>(record.size()), false, back), 50);
    EXPECT_EQ(back, data);
}

TEST(PackedStream, StoredFormIsRead) {
    ScopedGameCore core;
    const std::string data = block(30);
    // The explicit count of 9 is needed because the literal contains zero bytes. Both sizes are
    // 0x1e = 30, so the whole record takes 9 + 30 = 39 bytes.
    std::string record("\0\x1e\0\0\0\x1e\0\0\0", 9);
    record += data;
    for (std::int32_t length : {0, 39, -1}) {
        std::string back;
        EXPECT_EQ(readRecord(record, length, false, back), 39) << length;
        EXPECT_EQ(back, data) << length;
    }
}

TEST(PackedStream, ShortWritesFail) {
    ScopedGameCore core;
    for (bool pack : {false, true}) {
        // A destination with room for part of the record only.
        std::string room(12, '\0');
        // The stream works on the memory of the string, which must outlive it. Twelve bytes hold
        // the header and three more, too few for the packed body as well as for the 100 raw bytes.
        MemoryStream destination(room.data(), static_cast<std::int32_t>(room.size()));
        MemoryStream source;
        fill(source, block(100));
        EXPECT_LT(writePackedStream(source, 9, pack, destination), 0) << pack;
    }
    // A full disk takes nothing.
    if (fileExists("/dev/full")) {
        MemoryStream source;
        fill(source, block(100));
        EXPECT_FALSE(writePackedFile("/dev/full", source, 9, false));
        // Filled again so that the packed attempt starts with the full 100 bytes at position 0,
        // whatever the first attempt left.
        fill(source, block(100));
        EXPECT_FALSE(writePackedFile("/dev/full", source, 9, true));
    }
}

TEST(PackedStream, DamagedHeadersAndDataAreRefusedBeforeAllocation) {
    ScopedGameCore core;
    const std::string good = writeRecord(block(1000), true);
    // Returns a copy of the good record with four bytes replaced, lowest byte first. Offset 1 is
    // the packed size and offset 5 the unpacked size.
    auto withU32 = [&](std::size_t at, std::uint32_t v) {
        std::string r = good;
        for (int i = 0; i < 4; ++i) r[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
        return r;
    };
    std::string corrupt = good;
    // Both offsets lie behind the 9-byte header, so the sizes still agree and the damage is found
    // only while unpacking.
    corrupt[12] = static_cast<char>(corrupt[12] ^ 0x5A);
    corrupt[20] = static_cast<char>(corrupt[20] ^ 0x33);
    struct Case {
        const char* what;
        std::string record;
        const char* message;
    } cases[] = {
        {"packed size past the end", withU32(1, 0x7FFFFFF0u), "packed bytes"},
        {"unpacked size beyond any ratio", withU32(5, 0xFFFFFFF0u), "out of range"},
        {"truncated body", good.substr(0, good.size() - 5), "packed bytes"},
        {"truncated header", good.substr(0, 6), nullptr},
        {"corrupt zlib data", corrupt, "Can't decompress memory stream data"},
    };
    for (const Case& c : cases) {
        for (bool direct : {false, true}) {
            std::string back = "left over";
            // Length 0 makes the reader go by the header. With a length given, a packed size that
            // does not match would turn the record into raw data instead of an error.
            EXPECT_EQ(readRecord(c.record, 0, direct, back), -1) << c.what;
            EXPECT_TRUE(back.empty()) << c.what;
            if (c.message) {
                EXPECT_TRUE(core.log().contains(c.message)) << c.what;
            }
        }
    }
    EXPECT_TRUE(core.log().contains("Failed decompress memory stream ("));
}

TEST(PackedStream, LengthBeyondSourceIsRefused) {
    ScopedGameCore core;
    std::string back;
    EXPECT_EQ(readRecord(block(20), 500, false, back), -1);
}

TEST(PackedStream, PackAndUnpackInPlace) {
    ScopedGameCore core;
    const std::string data = block(5000);
    MemoryStream s;
    fill(s, data);
    ASSERT_TRUE(packMemoryStream(s, 9));
    EXPECT_LT(s.size(), 5000);
    MemoryStream copy;
    fill(copy, bytesOf(s));
    MemoryStream unpacked;
    // The caller supplies the unpacked size. The source is left at position 0, unlike a stream
    // that has been read through.
    ASSERT_TRUE(unpackFromStream(unpacked, copy, 5000));
    EXPECT_EQ(copy.tell(), 0);
    EXPECT_EQ(bytesOf(unpacked), data);
    ASSERT_TRUE(unpackMemoryStream(s, 5000));
    EXPECT_EQ(bytesOf(s), data);
    EXPECT_FALSE(unpackMemoryStream(s, 5000));  // not zlib data any more: unchanged
    EXPECT_EQ(bytesOf(s), data);
}

TEST(PackedStream, PackedFileIsWrittenWithItsFolders) {
    ScopedGameCore core;
    testing_support::TempDir dir;
    const std::string path = dir.file("a/b/record.bin");
    MemoryStream s;
    fill(s, block(300));
    // Neither folder exists in the new temporary directory, so the write has to create both.
    ASSERT_TRUE(writePackedFile(path, s, 9, true));
    std::string back;
    const std::string record = testing_support::readFile(path);
    EXPECT_GT(readRecord(record, -1, false, back), 0);
    EXPECT_EQ(back, block(300));
}

namespace {

// Reads the ranges (offset, size) of a record's data; their bytes, or
// nothing when the read failed.
std::vector<std::string> readRanges(const std::string& record, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& wanted) {
    std::vector<std::string> out;
    // All strings get their final size before any pointer is taken below: adding to the vector
    // later could move them and leave the ranges pointing at freed memory.
    for (const auto& w : wanted) out.emplace_back(w.second, '\0');
    std::vector<PackedRange> ranges;
    for (std::size_t i = 0; i < wanted.size(); ++i)
        ranges.push_back({wanted[i].first, wanted[i].second, reinterpret_cast<std::uint8_t*>(out[i].data())});
    MemoryStream source;
    fill(source, record);
    // The empty result stands for failure, which callers can tell apart because they ask for at
    // least one range, and even a range of size 0 yields an entry.
    if (!readPackedRanges(static_cast<std::int32_t>(record.size()), source, ranges.data(), ranges.size())) return {};
    return out;
}

}  // namespace

// Ranges of a record's data come out of each form the same: the bytes at
// their offsets, in any order, across the unpacker's steps (the data is
// larger than one), the data's last byte included. A range past the end
// of the data, a record cut short or packed bytes damaged fail, logged.
TEST(PackedStream, RangesOfTheDataAreReadWithoutTheRest) {
    ScopedGameCore core;
    const std::string data = block(70000);
    std::string stored("\0", 1);
    // Appends the packed and the unpacked size, equal in the stored form: 70000 is 0x11170, so
    // each is written as the bytes 70 11 01 00.
    for (int i = 0; i < 2; ++i)
        for (int b = 0; b < 4; ++b) stored += static_cast<char>((70000u >> (8 * b)) & 0xff);
    stored += data;
    const std::string packed = writeRecord(data, true);
    const std::string raw = "\x07" + data.substr(1);  // a first byte no header has
    // The first range ends exactly at 70000, the end of the data. The ranges are out of order on
    // purpose, and the one of size 0 must succeed without bytes.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> wanted = {
        {69000, 1000}, {10, 5}, {16380, 20}, {0, 0}, {40000, 12000}};
    const struct {
        const char* form;
        std::string record;
        std::string data;
    } forms[] = {{"packed", packed, data}, {"stored", stored, data}, {"raw", raw, raw}};
    for (const auto& f : forms) {
        const std::vector<std::string> got = readRanges(f.record, wanted);
        // Fatal, because the loop below indexes the result and a failed read returns no entries.
        ASSERT_EQ(got.size(), wanted.size()) << f.form;
        for (std::size_t i = 0; i < wanted.size(); ++i)
            EXPECT_EQ(got[i], f.data.substr(wanted[i].first, wanted[i].second)) << f.form << " " << i;
        // The range would end at 70001, one byte past the data; its first byte alone would be
        // valid.
        EXPECT_TRUE(readRanges(f.record, {{69999, 2}}).empty()) << f.form;
        EXPECT_TRUE(core.log().contains("Can't read stream record ranges")) << f.form;
    }
    // Packed bytes damaged before the range: the unpacker stops.
    std::string damaged = packed;
    // The header stays whole. Packed data can only be unpacked from its start, so reaching offset
    // 60000 leads through the damaged bytes.
    for (std::size_t i = 20; i < 60; ++i) damaged[i] = '\xff';
    EXPECT_TRUE(readRanges(damaged, {{60000, 100}}).empty());
    EXPECT_TRUE(core.log().contains("Can't unpack stream record ranges"));
    // A record whose length goes past the source.
    std::vector<PackedRange> one(1);
    std::string bytes(10, '\0');
    // Asks for the first byte only, so the range lies within the data and the record's length is
    // what makes the read fail.
    one[0] = {0, 1, reinterpret_cast<std::uint8_t*>(bytes.data())};
    MemoryStream cut;
    fill(cut, packed.substr(0, 100));
    EXPECT_FALSE(readPackedRanges(static_cast<std::int32_t>(packed.size()), cut, one.data(), one.size()));
}
