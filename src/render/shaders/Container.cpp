#include "render/shaders/Container.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "app/GameCore.h"
#include "foundation/AppPaths.h"
#include "foundation/Log.h"
#include "foundation/PackedStream.h"
#include "platform/Process.h"

namespace {

// A stored entry takes at least its name length, a name of one byte and its
// data size. Names are distinct and ascending (the lookup is a binary
// search), so only one entry can have a name that short in each byte value.
constexpr std::int32_t kSmallestEntry = 2 + 1 + 4;
constexpr std::size_t kNameLimit = 127;
// A packed stream record's header: a u8 flag, the u32 packed and unpacked sizes.
constexpr std::int32_t kPackedHeader = 9;

// Unsigned byte order up to the first terminator.
int compareNames(const char* a, const char* b) {
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    while (*x && *x == *y) ++x, ++y;
    return int(*x) - int(*y);
}

// An entry's place and sizes in a few bytes: the shader package has some
// fifteen thousand entries.
static_assert(sizeof(ContainerEntry) <= 12);

std::string containerPath(std::uint32_t pathNumber) {
    return gameCore.paths && pathNumber < PathSlotCount ? gameCore.paths->get(int(pathNumber)) : std::string();
}

}  // namespace

void* ContainerEntry::operator new[](std::size_t bytes) {
    if (void* table = operator new[](bytes, std::nothrow)) return table;
    throw std::bad_alloc();
}

void* ContainerEntry::operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    void* table = std::malloc(bytes ? bytes : 1);
    platform::populatePages(table, bytes);
    return table;
}

void ContainerEntry::operator delete[](void* table) noexcept { std::free(table); }

Container::Container(const char* name, std::uint32_t pathNumber) : pathNumber_(pathNumber) {
    if (name) std::strncpy(name_, name, kNameLimit);
}

void Container::release() {
    entries_.reset();
    capacity_ = 0;
    count_ = 0;
    lastFound_ = 0;
    // The next block read or appended grows by doubling.
    MemoryStream empty(true);
    content_.swap(empty);
    unmap();
}

void Container::unmap() {
    platform::unmapView(mappedBase_, mappedLength_);
    platform::closeMapping(mapping_);
    mappedBase_ = nullptr;
    mappedLength_ = 0;
    mapping_ = {};
}

void Container::releaseResidentPages() { platform::releaseViewPages(mappedBase_, mappedLength_); }

std::uint32_t Container::reserveSize() const {
    std::uint32_t total = 128;
    for (std::int32_t i = 0; i < count_; ++i) total += entries_[i].dataSize;
    return total;
}

std::string_view Container::entryName(const ContainerEntry& entry) const {
    if (entry.nameLength == 0) return {};
    const char* name = reinterpret_cast<const char*>(content_.data()) + entry.nameAt;
    return {name, strnlen(name, entry.nameLength)};
}

std::span<const std::uint8_t> Container::entryData(const ContainerEntry& entry) const {
    if (entry.nameLength == 0) return {};
    return {content_.data() + entry.dataAt(), entry.dataSize};
}

std::span<const std::uint8_t> Container::block() const {
    return {content_.data(), std::size_t(std::max(const_cast<MemoryStream&>(content_).size(), 0))};
}

std::span<const std::uint8_t> Container::find(const char* key) {
    const ContainerEntry* entry = findEntry(key);
    return entry ? entryData(*entry) : std::span<const std::uint8_t>();
}

const ContainerEntry* Container::findEntry(const char* key) {
    std::int32_t low = 0, high = count_;
    // Lookups in a row mostly ask for near neighbours (the shader families'
    // permutations in the order of their walks): the range is first closed
    // in from the entry found last, in steps that double, which keeps the
    // probes among entries whose pages were just read.
    if (key && *key && lastFound_ < count_) {
        const int order = entryName(entries_[lastFound_]).compare(key);
        if (order == 0) return &entries_[lastFound_];
        std::int32_t inside = lastFound_;  // the key lies past this one (before it when order > 0)
        for (std::int32_t step = 1;; step *= 2) {
            const std::int32_t probe = order < 0 ? inside + step : inside - step;
            if (probe < 0 || probe >= count_) {
                if (order < 0) low = inside + 1;
                else high = inside;
                break;
            }
            const int side = entryName(entries_[probe]).compare(key);
            if (side == 0) return &entries_[lastFound_ = probe];
            if ((side < 0) != (order < 0)) {
                if (order < 0) low = inside + 1, high = probe;
                else low = probe + 1, high = inside;
                break;
            }
            inside = probe;
        }
    }
    while (low < high) {
        const std::int32_t middle = (low + high) / 2;
        if (!key || !*key) {
            low = middle + 1;  // an empty key is never found
            continue;
        }
        // std::string_view orders by unsigned bytes, as the writer sorted.
        const int order = entryName(entries_[middle]).compare(key);
        if (order == 0) return &entries_[lastFound_ = middle];
        if (order > 0)
            high = middle;
        else
            low = middle + 1;
    }
    engineLog().systemError("Container %s: can't find resource [%s] in database", name_, key ? key : "");
    return nullptr;
}

std::int32_t Container::read(DataStream& stream) {
    const std::int32_t total = readEntries(stream, false);
    content_.shrinkToFit();
    return total;
}

std::int32_t Container::entriesPresent(const std::uint8_t* content, std::int32_t position, std::int32_t size,
                                       std::uint32_t count, std::vector<ContainerEntry>& found) {
    std::int64_t at = position;
    std::int32_t present = 0;
    auto field = [&](int bytes) {
        std::uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) value |= std::uint32_t(content[at + i]) << (8 * i);
        at += bytes;
        return value;
    };
    // Only entries the read takes count: a name of 1 to 127 bytes, each after
    // the one before it in byte order (up to a name's first zero byte, as the
    // read compares them). The names are compared where they lie.
    std::string_view previous;
    while (std::uint32_t(present) < count) {
        if (at + 2 > size) break;
        const std::uint32_t length = field(2);
        if (length == 0 || length > kNameLimit || at + length + 4 > size) break;
        const char* text = reinterpret_cast<const char*>(content + at);
        const std::string_view name(text, strnlen(text, length));
        if (present > 0 && previous.compare(name) >= 0) break;
        previous = name;
        const auto nameAt = std::uint32_t(at);
        at += length;
        const std::uint32_t bytes = field(4);
        if (bytes > std::uint64_t(size - at)) break;
        at += bytes;
        found.push_back({nameAt, bytes, std::uint8_t(length)});
        ++present;
    }
    return present;
}

std::int32_t Container::readEntries(DataStream& stream, bool inPlace) {
    if (!inPlace) release();
    std::int32_t total = 0;
    std::uint32_t count = 0;
    if (!addField(total, readU32(stream, count))) return total;
    if (std::int32_t(count) <= 0) return total;
    // Every entry needs at least its two length fields: a count the stream
    // cannot hold is damage, not a reason to allocate.
    if (count > std::uint32_t(bytesLeft(stream) / kSmallestEntry)) {
        engineLog().systemError("Container %s: %u entries do not fit in %i bytes", name_, count, bytesLeft(stream));
        return -1;
    }
    // The table grows as entries are read: a count is a claim, and a packed
    // file unpacks to far more bytes than it holds. Content read in place
    // is walked first, so the table is made once for the entries that are
    // there (and the one where the read stops).
    char previous[kNameLimit + 1] = {};
    std::int32_t first = 0;
    if (inPlace) {
        // The walk checks the entries as the read below checks them
        // (lengths, order, sizes) and notes where the present ones lie.
        std::vector<ContainerEntry> found;
        const std::int32_t present = entriesPresent(content_.data(), stream.tell(), stream.size(), count, found);
        if (!grow(std::min(std::int32_t(count), present + 1))) {
            engineLog().systemError("Container %s: no memory for %i entries", name_, present + 1);
            return -1;
        }
        std::copy(found.begin(), found.end(), entries_.get());
        count_ = first = present;
        if (present > 0) {
            const ContainerEntry& last = found.back();
            std::memcpy(previous, content_.data() + last.nameAt, last.nameLength);
            previous[last.nameLength] = 0;
            const std::uint32_t end = last.dataAt() + last.dataSize;
            total += std::int32_t(end) - stream.tell();
            stream.setPosition(std::int32_t(end));
        }
    }
    for (std::int32_t i = first; i < std::int32_t(count); ++i) {
        if (i == capacity_ && !grow(std::min(std::int32_t(count), std::max(1, capacity_ * 2)))) {
            engineLog().systemError("Container %s: no memory for %i entries", name_, i + 1);
            return -1;
        }
        // The entry the read stops at is counted without a name or data.
        ContainerEntry& entry = entries_[i];
        entry = {};
        count_ = i + 1;
        std::uint16_t length = 0;
        if (!addField(total, readU16(stream, length))) return total;
        if (length > kNameLimit) {
            engineLog().systemError("Container %s: entry %i has a name of %u bytes (at most %zu)", name_, i, length,
                                    kNameLimit);
            return -1;
        }
        // An empty name is never found: damage, like a name out of order.
        if (length == 0) {
            engineLog().systemError("Container %s: entry %i has an empty name", name_, i);
            return -1;
        }
        const std::int32_t nameAt = stream.tell();
        char name[kNameLimit + 1];
        if (!addField(total, readExact(stream, name, length))) return total;
        name[length] = 0;
        if (i > 0 && compareNames(previous, name) >= 0) {
            engineLog().systemError("Container %s: entry [%s] is not after [%s] in name order", name_, name,
                                    previous);
            return -1;
        }
        std::uint32_t size = 0;
        if (!addField(total, readU32(stream, size))) return total;
        if (size > std::uint32_t(bytesLeft(stream))) {
            engineLog().systemError("Container %s: entry [%s] claims %u bytes, %i left", name_, name, size,
                                    bytesLeft(stream));
            return -1;
        }
        std::memcpy(previous, name, std::size_t(length) + 1);
        if (inPlace) {
            // The bytes stay where they lie; the checks above keep the name
            // and the data within the block.
            entry = {std::uint32_t(nameAt), size, std::uint8_t(length)};
            stream.setPosition(stream.tell() + std::int32_t(size));
            total += std::int32_t(size);
            continue;
        }
        ContainerEntry placed;
        if (!appendEntry(name, std::uint8_t(length), size, placed)) {
            engineLog().systemError("Container %s: no memory for the %u bytes of entry [%s]", name_, size, name);
            return -1;
        }
        if (size && !addField(total, readExact(stream, content_.data() + placed.dataAt(), std::int32_t(size)))) {
            content_.setSize(std::int32_t(placed.nameAt) - 2);
            return total;
        }
        entry = placed;
    }
    return total;
}

bool Container::appendEntry(const char* name, std::uint8_t length, std::uint32_t size, ContainerEntry& entry) {
    const std::int32_t start = content_.size();
    const std::int64_t end = std::int64_t(start) + 2 + length + 4 + size;
    if (end > INT32_MAX) return false;
    if (end > content_.capacity() && !content_.growBuffer(std::int32_t(end - start))) return false;
    content_.setSize(std::int32_t(end));
    content_.setPosition(start);
    if (writeU16(content_, length) < 0 || content_.write(name, length) < 0 || writeU32(content_, size) < 0) {
        content_.setSize(start);
        return false;
    }
    content_.setPosition(std::int32_t(end));
    entry = {std::uint32_t(start + 2), size, length};
    return true;
}

std::int32_t Container::write(DataStream& stream) {
    std::int32_t total = 0;
    if (!addField(total, writeU32(stream, std::uint32_t(count_)))) return total;
    for (std::int32_t i = 0; i < count_; ++i) {
        const std::string_view name = entryName(entries_[i]);
        const std::span<const std::uint8_t> data = entryData(entries_[i]);
        const auto length = std::uint16_t(name.size());
        if (!addField(total, writeU16(stream, length))) return total;
        if (length && !addField(total, stream.write(name.data(), length))) return total;
        if (!addField(total, writeU32(stream, std::uint32_t(data.size())))) return total;
        if (!addField(total, stream.write(data.data(), std::int32_t(data.size())))) return total;
    }
    return total;
}

bool Container::load() {
    const std::string path = containerPath(pathNumber_);
    const platform::MappingHandle mapping =
        path.empty() ? platform::MappingHandle{} : platform::openMapping(path, false);
    if (!mapping)
        return engineLog().systemError("Container %s: Can't open source file [%s]", name_, logPath(path).c_str());
    // The old entries stay until the new content is there.
    const std::int64_t fileSize = platform::mappingSize(mapping);
    void* base = fileSize > 0 && fileSize < INT32_MAX
                     ? platform::mapView(mapping, 0, std::uint64_t(fileSize), false)
                     : nullptr;
    MemoryStream content;
    if (base) {
        // The record as readPackedStream reads a whole source: a header whose
        // packed size covers the rest of the file, else raw bytes.
        auto* bytes = static_cast<std::uint8_t*>(base);
        const auto length = std::int32_t(fileSize);
        std::uint32_t packed = 0;
        if (length > kPackedHeader)
            for (int i = 0; i < 4; ++i) packed |= std::uint32_t(bytes[1 + i]) << (8 * i);
        const bool header = length > kPackedHeader && bytes[0] <= 1 && packed == std::uint32_t(length - kPackedHeader);
        if (header && bytes[0] == 1) {
            // Unpacked straight out of the mapping, which is then let go.
            MemoryStream mapped(bytes, length);
            if (readPackedStream(-1, content, true, mapped) < 0) content.release();
        } else if (header) {
            content.setFixed(bytes + kPackedHeader, std::int32_t(packed));
        } else {
            content.setFixed(bytes, length);
        }
    }
    if (content.size() <= 0) {
        platform::unmapView(base, std::uint64_t(fileSize));
        platform::closeMapping(mapping);
        return engineLog().systemError("Container %s: Can't read data from file [%s]", name_, logPath(path).c_str());
    }
    release();
    content_.swap(content);
    if (content_.ownsBuffer()) {
        platform::unmapView(base, std::uint64_t(fileSize));
        platform::closeMapping(mapping);
    } else {
        mapping_ = mapping;
        mappedBase_ = base;
        mappedLength_ = std::uint64_t(fileSize);
    }
    content_.setPosition(0);
    if (readEntries(content_, true) < 0)
        return engineLog().systemError("Container %s: Can't read data from memory file", name_);
    if (gameCore.debugFlags & DebugResourceLog)
        engineLog().info("Loaded container %s from file [%s]", name_, logPath(path).c_str());
    return true;
}

bool Container::save() {
    MemoryStream memory(true);
    if (!memory.reserve(std::int32_t(reserveSize())) || write(memory) < 0)
        return engineLog().systemError("Container %s: Can't write data to memory file", name_);
    // The game has no stream saving: the file stays as it is.
    engineLog().error("Stream save not possible in release exe");
    return engineLog().systemError("Container %s: Can't write data to file [%s]", name_,
                                   logPath(containerPath(pathNumber_)).c_str());
}

bool Container::grow(std::int32_t capacity) {
    std::unique_ptr<ContainerEntry[]> larger(new (std::nothrow) ContainerEntry[std::size_t(capacity)]);
    if (!larger) return false;
    std::copy(entries_.get(), entries_.get() + count_, larger.get());
    entries_ = std::move(larger);
    capacity_ = capacity;
    return true;
}

void Container::reserveEntries(std::int32_t count) {
    release();
    if (count <= 0) return;
    entries_ = std::make_unique<ContainerEntry[]>(std::size_t(count));
    capacity_ = count;
}

bool Container::append(const std::string& name, const void* data, std::int32_t size) {
    if (count_ >= capacity_ || name.empty() || name.size() > kNameLimit || size < 0) return false;
    // Compared as the lookup compares: up to a zero byte.
    if (count_ > 0 && entryName(entries_[count_ - 1]).compare(name.c_str()) >= 0) return false;
    ContainerEntry& entry = entries_[count_];
    if (!appendEntry(name.data(), std::uint8_t(name.size()), std::uint32_t(size), entry)) return false;
    if (size) std::memcpy(content_.data() + entry.dataAt(), data, std::size_t(size));
    ++count_;
    flags_ |= kModified;
    return true;
}
