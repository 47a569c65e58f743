// A named package of named binary entries kept in one file: the renderer's
// compiled-shader package ("render shaders") is one.
//
// The file is one packed stream record whose content is a u32 entry count,
// then per entry a u16 name length, the name bytes, a u32 data size and the
// data. Entries are kept in ascending unsigned byte order of their names,
// which the lookup's binary search relies on; a file keeps the order it was
// written in, so writers must write them sorted. Names hold at most 127
// characters. The game only reads the file; save() is refused.
//
// load() maps the file instead of reading it into memory: a packed record is
// unpacked straight out of the mapping into one buffer, a raw one is used
// where it lies. Entries read from a stream or appended are copied, in the
// file's own layout, into one buffer the container owns. Either way every
// entry's name and data lie in that one block of bytes, and the entry table
// holds only where: offsets and sizes checked against the block when it was
// read. The block lives until the entries are released or another file is
// loaded or read.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/DataStream.h"
#include "platform/FileMapping.h"

// Where an entry lies in its container's block: the name's bytes at nameAt,
// then the data's u32 size and dataSize bytes of data, as in the file.
struct ContainerEntry {
    std::uint32_t nameAt = 0;
    std::uint32_t dataSize = 0;
    // The name's stored bytes (1 to 127; 0 only for the entry a failed read
    // stopped at, which has neither name nor data).
    std::uint8_t nameLength = 0;

    std::uint32_t dataAt() const { return nameAt + nameLength + 4; }

    // A table of entries is written whole as it is made: its pages are
    // made resident in one request.
    static void* operator new[](std::size_t bytes);
    static void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept;
    static void operator delete[](void* table) noexcept;
};

class Container {
public:
    static constexpr std::uint32_t kModified = 2;

    // name: the display name of every message, cut to 127 characters.
    // pathNumber: the application path that names the file.
    Container(const char* name, std::uint32_t pathNumber);
    ~Container() { release(); }
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    // Reads the file of the path number. On failure false, logged; when the
    // file could not be opened or unpacked the entries are unchanged.
    bool load();
    // Refused in the game: logs why and answers false; the file is untouched.
    bool save();
    // The data of the named entry (kept by the container); when there is
    // none, logged, an empty span whose data() is null.
    std::span<const std::uint8_t> find(const char* name);
    // The same lookup giving the whole entry (see entryName, entryData).
    const ContainerEntry* findEntry(const char* name);
    // An entry's name (its stored bytes up to a zero byte, if one is among
    // them) and data, where they lie in the block.
    std::string_view entryName(const ContainerEntry& entry) const;
    std::span<const std::uint8_t> entryData(const ContainerEntry& entry) const;
    // The block every entry's name and data lie in.
    std::span<const std::uint8_t> block() const;

    // The unpacked content. read() refuses counts, name lengths and data
    // sizes that the stream cannot hold; returns bytes or a negative count.
    // Entries read from a stream are copied into the container's block.
    std::int32_t read(DataStream& stream);
    std::int32_t write(DataStream& stream);
    // Frees every entry, the block they lie in and the file mapping.
    void release();
    // Lets the mapped file's pages go from memory once the entries were
    // read and checked: they stay readable and come back from the file
    // when an entry's bytes are next read. Nothing for unpacked content.
    void releaseResidentPages();
    // The data sizes of every entry plus 128.
    std::uint32_t reserveSize() const;

    // The shader packer's way in: room for count entries (the current ones
    // are dropped), then each entry appended in ascending name order. append
    // is false without room, for an empty name, one over 127 characters or
    // one that does not sort after the last.
    void reserveEntries(std::int32_t count);
    bool append(const std::string& name, const void* data, std::int32_t size);

    const char* name() const { return name_; }
    std::uint32_t flags() const { return flags_; }
    std::int32_t count() const { return count_; }
    std::int32_t capacity() const { return capacity_; }
    const ContainerEntry& entry(std::int32_t index) const { return entries_[index]; }

private:
    // read() over a stream. In place (the stream is content_, the loaded
    // block) the entries lie where they are read; otherwise each is copied
    // to the end of content_, which holds only entries.
    std::int32_t readEntries(DataStream& stream, bool inPlace);
    // Adds an entry's name length, name and data size to the end of
    // content_ with room for its data (written by the caller); the entry's
    // place, or false without memory.
    bool appendEntry(const char* name, std::uint8_t length, std::uint32_t size, ContainerEntry& entry);
    // How many of count entries lie whole in content from position on (the
    // first one that does not ends the count); each is added to found.
    static std::int32_t entriesPresent(const std::uint8_t* content, std::int32_t position, std::int32_t size,
                                       std::uint32_t count, std::vector<ContainerEntry>& found);
    // Maps the file and gives its unpacked content in content_ (a view of
    // the mapping or an unpacked buffer); false when the record is unusable.
    bool mapContent(const std::string& path);
    void unmap();
    // Moves the entries into a table of capacity entries; false without memory.
    bool grow(std::int32_t capacity);

    std::uint32_t pathNumber_ = 0;
    char name_[128] = {};
    std::uint32_t flags_ = 0;
    std::unique_ptr<ContainerEntry[]> entries_;
    std::int32_t capacity_ = 0;
    std::int32_t count_ = 0;
    // The index of the entry the last lookup found (where the next starts).
    std::int32_t lastFound_ = 0;
    // The block the entries lie in (the loaded file's content, or the
    // bytes read or appended), and the file's mapping.
    MemoryStream content_;
    platform::MappingHandle mapping_;
    void* mappedBase_ = nullptr;
    std::uint64_t mappedLength_ = 0;
};
