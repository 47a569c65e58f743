/*
 * Turns a text manifest into a package file and lists the contents of an existing one.
 * parseManifest collects sections and loads the bytes of their files, buildPackage lays the whole
 * package out in memory, and writePackage stores that result on disk. The layout is the file
 * records, then a directory record, an information record and four closing bytes that hold the
 * directory's offset. Text limits are tested twice, while parsing so that the error can name the
 * line, and while building for manifests made in other ways. listPackage goes the opposite way,
 * through the package reader.
 */
#include "package/PackageWriter.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <sstream>

#include "foundation/DataStream.h"
#include "foundation/FilePath.h"
#include "foundation/PackedStream.h"
#include "resources/PackageFile.h"
#include "WriterNames.h"
#include "WriterNumbers.h"
#include "WriterOutput.h"

namespace package_tool {
namespace {

// The three number writers put the lowest byte first whatever the machine's own order: 0x1234
// becomes 34 12.
void putU16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}
void putU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void putU64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Stores a 16-bit length and then the characters, with no closing zero. The text must be shorter
// than field, so a field of 8 takes up to 7 bytes. A refused text adds nothing to out, and error
// may be null.
bool putString(std::string& out, std::string_view text, std::size_t field, std::string* error) {
    if (text.size() >= field) {
        if (error) *error = "text [" + std::string(text) + "] is longer than " + std::to_string(field - 1) + " bytes";
        return false;
    }
    putU16(out, static_cast<std::uint16_t>(text.size()));
    out += text;
    return true;
}

// One packed stream record of bytes.
std::string record(std::string_view bytes, int level, bool pack) {
    // The header tested for below is nine bytes: a byte of 0 or 1, then two 32-bit sizes, the
    // first of them the number of bytes after the header. Raw bytes match it by chance when, say,
    // 20 of them begin 00 0B 00 00 00, since 11 is 20 - 9. The test for more than 9 bytes comes
    // first, so that the indexing stays in range and the subtraction can't wrap.
    MemoryStream block;
    if (!bytes.empty()) block.write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    MemoryStream out;
    // A raw record that looks like a header would be misread: store it instead.
    const bool ambiguous = !pack && bytes.size() > 9 && static_cast<std::uint8_t>(bytes[0]) <= 1 &&
                           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[1])) |
                            static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[2])) << 8 |
                            static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[3])) << 16 |
                            static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[4])) << 24) ==
                               bytes.size() - 9;
    // The bytes get a real header with first byte 0 and their length in both sizes. The 20 bytes
    // of the example become 29, and the header's 20 now agrees with 29 - 9.
    if (ambiguous) {
        std::string stored(1, '\0');
        putU32(stored, static_cast<std::uint32_t>(bytes.size()));
        putU32(stored, static_cast<std::uint32_t>(bytes.size()));
        stored += bytes;
        return stored;
    }
    writePackedStream(block, level, pack, out);
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(out.size()));
}

// The value counts only when ok comes back true, so callers test ok before they use it.
std::uint64_t parseNumber(std::string_view text, bool& ok) {
    std::uint64_t v = 0;
    ok = writer_numbers::readWhole(text, v);
    return v;
}

// Takes what the words read so far have left of the line, trimmed at both ends with inner blanks
// kept. The carriage return of a Windows line end is trimmed too.
std::string restOfLine(std::istringstream& in) {
    std::string rest;
    std::getline(in, rest);
    const std::size_t start = rest.find_first_not_of(" \t");
    if (start == std::string::npos) return {};
    const std::size_t end = rest.find_last_not_of(" \t\r");
    return rest.substr(start, end - start + 1);
}

}  // namespace

// A key line wins. Otherwise mask "*.dds" with source "art" gives "*.dds@art", and without a
// source just "*.dds".
std::string Section::effectiveKey() const {
    if (!key.empty()) return key;
    return source.empty() ? mask : mask + "@" + source;
}

bool buildPackage(const Manifest& manifest, std::string& bytes, std::string* error) {
    bytes.clear();
    std::string directory;
    for (const Section& section : manifest.sections) {
        putU32(directory, static_cast<std::uint32_t>(section.files.size()));
        for (const StoredFile& file : section.files) {
            // Taken before the record is appended, so it is where the record starts. An empty file
            // adds no record but still gets an entry: after 100 stored bytes it has offset 100 and
            // size 0, and the next file starts at 100 as well.
            const std::uint64_t offset = bytes.size();
            std::uint64_t size = 0;
            if (!file.empty) {
                const std::string stored = record(file.bytes, manifest.level, file.packed);
                bytes += stored;
                size = stored.size();
            }
            // Tested before the offset and size are cut to 32 bits for the directory entry.
            if (bytes.size() > UINT32_MAX) {
                if (error) *error = "package passes 4 GB at [" + file.name + "]";
                return false;
            }
            directory += static_cast<char>(manifest.packageNumber);
            directory += static_cast<char>(manifest.folderNumber);
            putU16(directory, file.reserved);
            if (!putString(directory, file.name, kEntryNameSize, error)) return false;
            putU32(directory, static_cast<std::uint32_t>(offset));
            putU32(directory, static_cast<std::uint32_t>(size));
            putU32(directory, file.value);
            putU64(directory, file.stamp);
        }
        // The section's texts follow its entries, while the file count stands before them, so a
        // reader knows how many entries to take first.
        if (!putString(directory, section.effectiveKey(), kSectionTextSize, error) ||
            !putString(directory, section.mask, kSectionTextSize, error) ||
            !putString(directory, section.source, kSectionTextSize, error) ||
            !putString(directory, section.title, kSectionTextSize, error))
            return false;
    }
    std::string information;
    putU32(information, static_cast<std::uint32_t>(manifest.sections.size()));
    putU32(information, static_cast<std::uint32_t>(manifest.versions.size()));
    for (const std::string& version : manifest.versions)
        if (!putString(information, version, kVersionTextSize, error)) return false;

    // The directory starts where the file records end, so this must be taken before it is
    // appended. Both closing records are packed at level 9, whatever level the manifest sets for
    // files.
    const std::uint64_t locator = bytes.size();
    bytes += record(directory, 9, true);
    bytes += record(information, 9, true);
    if (bytes.size() + 4 > UINT32_MAX) {
        if (error) *error = "package passes 4 GB";
        return false;
    }
    putU32(bytes, static_cast<std::uint32_t>(locator));
    return true;
}

bool writePackage(const Manifest& manifest, const std::string& path, std::string* error) {
    std::string bytes;
    // The package is built before the target is opened, because CREATE_ALWAYS empties an existing
    // file: a manifest that can't be built leaves the old package in place.
    if (!buildPackage(manifest, bytes, error)) return false;
    ensurePathFolders(path);
    std::unique_ptr<WinFileStream> file(WinFileStream::open(path, platform::GENERIC_WRITE, 0, platform::CREATE_ALWAYS));
    if (!file || file->write(bytes.data(), static_cast<std::int32_t>(bytes.size())) != static_cast<std::int32_t>(bytes.size())) {
        if (error) *error = "can't write [" + path + "]";
        return false;
    }
    return true;
}

bool parseManifest(std::string_view text, const std::string& baseFolder, Manifest& manifest, std::string& error) {
    std::istringstream lines{std::string(text)};
    std::string line;
    int number = 0;
    // Returns false so that a branch can set the error and leave in one statement. The number
    // counts blank and comment lines too, to match what an editor shows.
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(lines, line)) {
        ++number;
        std::istringstream in(line);
        std::string word;
        if (!(in >> word) || word[0] == '#') continue;
        // Names are found and shown as UTF-8.
        if (std::string bad = writer_names::utf8Problem(line); !bad.empty()) return fail(bad);
        // A text its field of the package can't hold, said at its line.
        const auto fits = [&](const std::string& text, std::size_t field, const char* what) {
            // The same limit as in putString: a text as long as the field is already refused.
            return text.size() < field || fail(std::string(what) + " [" + text + "] is longer than " +
                                               std::to_string(field - 1) + " bytes");
        };
        bool ok = true;
        if (word == "package" || word == "folder" || word == "level") {
            std::string value;
            in >> value;
            const std::uint64_t v = parseNumber(value, ok);
            // The upper bound also makes the casts below lossless, since 255 is the most a byte
            // holds.
            if (!ok || v > (word == "level" ? 9u : 255u)) return fail("bad " + word + " number [" + value + "]");
            if (word == "package") manifest.packageNumber = static_cast<std::uint8_t>(v);
            else if (word == "folder") manifest.folderNumber = static_cast<std::uint8_t>(v);
            else manifest.level = static_cast<int>(v);
        } else if (word == "version") {
            manifest.versions.push_back(restOfLine(in));
            if (!fits(manifest.versions.back(), kVersionTextSize, "version")) return false;
        } else if (word == "section") {
            Section section;
            std::string source;
            if (!(in >> section.mask >> source)) return fail("section needs a mask and a source");
            // The source is a required word because the title takes the rest of the line; "-"
            // fills its place when there is none.
            section.source = source == "-" ? std::string() : source;
            section.title = restOfLine(in);
            // The joined key needs its own test, as mask and source can each fit while both plus
            // the "@" do not.
            if (!fits(section.mask, kSectionTextSize, "mask") || !fits(section.source, kSectionTextSize, "source") ||
                !fits(section.title, kSectionTextSize, "title") ||
                !fits(section.effectiveKey(), kSectionTextSize, "section key"))
                return false;
            manifest.sections.push_back(std::move(section));
        } else if (word == "key") {
            // Key, file and empty lines apply to the section started last, so one must exist.
            if (manifest.sections.empty()) return fail("key before any section");
            in >> manifest.sections.back().key;
            if (!fits(manifest.sections.back().effectiveKey(), kSectionTextSize, "section key")) return false;
        } else if (word == "file" || word == "empty") {
            if (manifest.sections.empty()) return fail(word + " before any section");
            StoredFile file;
            file.empty = word == "empty";
            if (!(in >> file.name)) return fail(word + " needs a name");
            if (!fits(file.name, kEntryNameSize, "file name")) return false;
            // The game finds a section's file by its name: it would keep one.
            for (const StoredFile& earlier : manifest.sections.back().files)
                if (earlier.name == file.name) return fail("a second file named [" + file.name + "] in the section");
            if (!file.empty) {
                std::string path;
                if (!(in >> path)) return fail("file needs a path");
                // A path that starts with "/" is used as it stands; others are taken from
                // baseFolder.
                const std::string full = !path.empty() && path[0] == '/' ? path : baseFolder + "/" + path;
                std::string reason;
                if (!writer_output::readSource(full, file.bytes, reason)) return fail(reason);
            }
            std::string option;
            while (in >> option) {
                if (option == "raw") {
                    file.packed = false;
                } else if (option.rfind("stamp=", 0) == 0) {
                    file.stamp = parseNumber(option.substr(6), ok);
                } else if (option.rfind("value=", 0) == 0) {
                    const std::uint64_t v = parseNumber(option.substr(6), ok);
                    // The value is stored in 32 bits, so 4294967296 is refused rather than cut to
                    // 0. The stamp has 64 bits and needs no such limit.
                    ok = ok && v <= UINT32_MAX;
                    file.value = static_cast<std::uint32_t>(v);
                } else {
                    ok = false;
                }
                // Tested after each option, since the next one could set ok to true again.
                if (!ok) return fail("bad option [" + option + "]");
            }
            manifest.sections.back().files.push_back(std::move(file));
        } else {
            return fail("unknown word [" + word + "]");
        }
        // A word the line does not use is refused, not dropped.
        if (const std::string extra = writer_numbers::unreadWord(in); !extra.empty())
            return fail("[" + extra + "] is no word of a [" + word + "] line");
    }
    return true;
}

bool listPackage(const std::string& path, std::string& listing, std::string& error) {
    listing.clear();
    std::unique_ptr<WinFileStream> file(WinFileStream::open(path, platform::GENERIC_READ, 0, platform::OPEN_EXISTING));
    if (!file) {
        error = "can't open [" + path + "]";
        return false;
    }
    PackageFileContents contents;
    // The result is kept until the end, so that the sections and entries read before a failure are
    // still listed.
    const bool ok = readPackageFile(*file, path, contents);
    char line[512];
    std::snprintf(line, sizeof(line), "package [%s]: directory at %u, %u sections\n", path.c_str(),
                  contents.directoryOffset, contents.sectionCount);
    listing += line;
    for (const std::string& version : contents.versions.strings) listing += "version " + version + "\n";
    for (const PackageSection& section : contents.sections) {
        std::snprintf(line, sizeof(line), "section [%s] mask [%s] source [%s] title [%s]: %zu files\n",
                      section.key.c_str(), section.mask.c_str(), section.source.c_str(), section.title.c_str(),
                      section.entries.size());
        listing += line;
        for (const PackageFileEntry& e : section.entries) {
            std::snprintf(line, sizeof(line), "  %-40s %3u:%-3u offset %10u size %10u stamp %" PRId64 "\n", e.name,
                          e.package, e.folder, e.offset, e.size, e.stamp);
            listing += line;
        }
    }
    if (!ok) error = "package [" + path + "] is damaged (see the log)";
    return ok;
}

}  // namespace package_tool
