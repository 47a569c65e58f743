// packtool <manifest> <package file>: writes a package file from a manifest.
#include <cstdio>
#include <filesystem>

#include "GameReadBack.h"
#include "TextWriterMain.h"
#include "foundation/DataStream.h"
#include "resources/PackageFile.h"
#include "package/PackageWriter.h"

namespace {

// Shared by the help text and the wrong-argument message, so the two cannot drift apart.
const char kUsage[] = "<manifest> <package file>";
const char kFormat[] =
    "Manifest lines (\"#\" first starts a comment); at least one section:\n"
    "  package <number>  folder <number>  level <0-9>\n"
    "  version <text to the end of the line>\n"
    "  section <mask> <source or -> [title to the end of the line]\n"
    "  key <section key>                  (overrides mask \"@\" source)\n"
    "  file <name> <path> [raw] [stamp=<n>] [value=<n>]   a file of the section above\n"
    "  empty <name> [stamp=<n>] [value=<n>]              an empty entry\n"
    "Relative paths are taken from the manifest's folder. Details: docs/data.md.\n";

}  // namespace

// Exit codes are 0 for help or success, 2 for a wrong argument count and 1 for every later
// failure. The write to argv[2] comes last, after the bytes have been built and read back, so a
// bad manifest ends the run before that step.
int main(int argc, char** argv) {
    if (writer_output::answerHelp(argc, argv, "packtool", kUsage, kFormat)) return 0;
    if (argc != 3) {
        std::fprintf(stderr, "usage: packtool %s\n", kUsage);
        return 2;
    }
    std::string text;
    if (!readWriterSource("packtool", argv[1], text)) return 1;
    // Made absolute first, because a bare file name such as "pack.txt" has an empty parent path
    // and would give parseManifest no folder.
    const std::string base = std::filesystem::absolute(argv[1]).parent_path().string();
    package_tool::Manifest manifest;
    std::string error;
    if (!package_tool::parseManifest(text, base, manifest, error)) {
        std::fprintf(stderr, "packtool: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    if (manifest.sections.empty()) {
        std::fprintf(stderr, "packtool: %s: the manifest names no section\n", argv[1]);
        return 1;
    }
    std::string bytes;
    if (!package_tool::buildPackage(manifest, bytes, &error)) {
        std::fprintf(stderr, "packtool: %s\n", error.c_str());
        return 1;
    }
    // The game's package reader takes every section and every file.
    const auto readsBack = [&](const writer_output::File& file) {
        // The stream is given a non-const pointer and the file is const, so it runs over a copy,
        // which has to outlive the stream.
        std::string copy = file.bytes;
        MemoryStream in(copy.data(), static_cast<std::int32_t>(copy.size()));
        PackageFileContents contents;
        // argv[2] goes in only as a name; the bytes come from memory. Comparing the section counts
        // here also keeps index i valid for both lists in the loop below.
        if (!readPackageFile(in, argv[2], contents) || contents.sections.size() != manifest.sections.size())
            return false;
        // Empty entries count too: three file lines and one empty line must read back as four
        // entries.
        for (std::size_t i = 0; i < contents.sections.size(); ++i)
            if (contents.sections[i].entries.size() != manifest.sections[i].files.size()) return false;
        return true;
    };
    if (!gameReadsBack({{"", bytes}}, readsBack, error)) {
        std::fprintf(stderr, "packtool: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    if (!writer_output::writeAt(argv[2], bytes, error)) {
        std::fprintf(stderr, "packtool: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
