// A game with sound on the null output over a package of generated sounds,
// shared by the sound tests.
#pragma once

#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/GameCore.h"
#include "foundation/Log.h"
#include "platform/sound/DirectSound.h"
#include "sound/OggWriter.h"
#include "sound/SoundCore.h"
#include "support/PackageFixture.h"
#include "support/TestSupport.h"

namespace sound_fixture {

namespace ds = platform::dsound;
using testing_support::FixtureFile;
using testing_support::FixturePackage;
using testing_support::TempDir;

// Plain vorbisfile decoding of a whole file from memory (16-bit, little-endian).
struct MemoryReader {
    const std::string* bytes;
    std::size_t position = 0;
};
// Gives the interleaved samples of the whole stream, or an empty string when it can't be opened. A
// negative result from ov_read ends the loop just as the end of the stream does, so what was
// decoded before it is kept.
inline std::string plainDecode(const std::string& bytes) {
    MemoryReader reader{&bytes};
    ov_callbacks callbacks{};
    callbacks.read_func = [](void* ptr, size_t size, size_t count, void* data) -> size_t {
        auto& r = *static_cast<MemoryReader*>(data);
        // Capped at what is left: 4096 bytes asked with 100 remaining copies 100, and the next
        // call returns 0, which vorbisfile takes as the end of the file.
        const std::size_t n = std::min(size * count, r.bytes->size() - r.position);
        std::memcpy(ptr, r.bytes->data() + r.position, n);
        r.position += n;
        return n;
    };
    callbacks.seek_func = [](void* data, ogg_int64_t offset, int whence) -> int {
        auto& r = *static_cast<MemoryReader*>(data);
        // The end counts from the full size, so SEEK_END with offset 0 puts the position at the
        // length, which tell_func then reports.
        const ogg_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? ogg_int64_t(r.position) : ogg_int64_t(r.bytes->size());
        r.position = static_cast<std::size_t>(base + offset);
        return 0;
    };
    callbacks.tell_func = [](void* data) -> long { return static_cast<long>(static_cast<MemoryReader*>(data)->position); };
    OggVorbis_File file;
    std::string out;
    if (ov_open_callbacks(&reader, &file, nullptr, 0, callbacks) < 0) return out;
    char chunk[4096];
    int bitstream = 0;
    // The arguments ask for little-endian, 2-byte, signed samples. A call may fill less than the
    // chunk, so only n bytes are appended.
    for (long n; (n = ov_read(&file, chunk, sizeof chunk, 0, 2, 1, &bitstream)) > 0;) out.append(chunk, std::size_t(n));
    ov_clear(&file);
    return out;
}

inline std::string oggBytes(const std::string& description) {
    std::string error;
    std::string bytes = oggwrite::write(description, error);
    // A failed write is reported but doesn't stop the test: the caller goes on with an empty
    // string.
    EXPECT_FALSE(bytes.empty()) << error;
    return bytes;
}

inline FixtureFile oggFile(const std::string& name, const std::string& source, const std::string& bytes) {
    FixtureFile file;
    file.mask = ".ogg";
    file.name = name;
    file.source = source;
    file.bytes = bytes;
    file.packed = false;
    return file;
}

// A game with sound on the null output and a package of sounds.
class SoundWorld {
public:
    // Members are built in declaration order, so dir_ exists and makeRoot has written the package
    // into it before packages_ is constructed.
    explicit SoundWorld(std::vector<FixtureFile> files, ds::OutputKind output = ds::OutputKind::Null)
        : packages_(makeRoot(dir_, std::move(files))) {
        EXPECT_TRUE(packages_.build());
        ds::Environment environment;
        environment.output = output;
        // Set before the core initializes, so the chosen output is already in place then.
        ds::setEnvironment(environment);
        EXPECT_TRUE(core.initialize());
    }
    ~SoundWorld() {
        // Runs while the members still stand, so the core lets go of its sounds with the packages
        // and its gameCore entry in place.
        core.releaseAll();
        ds::setEnvironment(ds::Environment());
    }
    Log& log() { return packages_.log(); }
    // The package file the sounds are stored in.
    std::string packagePath() const { return testing_support::fixturePackagePath(dir_.path(), FixturePackage{}); }
    void advance(std::uint32_t milliseconds) { ASSERT_TRUE(ds::advance(core.device(), milliseconds)); }

    SoundCore core;

private:
    static const std::string& makeRoot(TempDir& dir, std::vector<FixtureFile> files) {
        FixturePackage package;
        package.files = std::move(files);
        EXPECT_TRUE(testing_support::writeDataRoot(dir.path(), {package}));
        return dir.path();
    }
    TempDir dir_;
    testing_support::ScopedPackageDatabase packages_;
    // Declared last, so it is destroyed first, before the packages, the folder and the core it
    // points to.
    testing_support::ScopedCoreMember<SoundCore> installed_{gameCore.sound, &core};
};

}  // namespace sound_fixture
