// Fuzz target of the sound decoder: the input is an ".ogg" resource of a
// package; it is opened as an Effect sound, given a buffer of the null
// output and decoded whole (a streamed one through a bounded number of
// refills as the sound thread would make them).
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/GameCore.h"
#include "foundation/AppPaths.h"
#include "fuzz/FuzzTarget.h"
#include "package/PackageWriter.h"
#include "platform/sound/DirectSound.h"
#include "resources/PackageDatabase.h"
#include "sound/BankSound.h"
#include "sound/OggWriter.h"
#include "sound/SoundBuffer.h"
#include "sound/SoundCore.h"

namespace fuzzing {

namespace {

// Holds a temporary folder and its paths for as long as the process runs, while play rebuilds the
// package in it for each input. Without a folder the object stays inert: play and the destructor
// both test root_.
class SoundRoot {
public:
    SoundRoot() {
        root_ = makeTempFolder("engine-fuzz-sound");
        if (root_.empty()) return;
        writeFile(root_ + "/data.txt", "[fuzz.pak]\n.* >> data\n");
        paths_.setPath(PathLanguage, "en");
        paths_.setPath(PathDataRootInput, root_);
    }
    ~SoundRoot() {
        std::error_code error;
        // The error_code form reports a failed removal through its argument, so the destructor
        // does not throw over a file that cannot be deleted.
        if (!root_.empty()) std::filesystem::remove_all(root_, error);
    }
    // A copy would share the folder, and the first of the two to be destroyed would delete it
    // under the other.
    SoundRoot(const SoundRoot&) = delete;
    SoundRoot& operator=(const SoundRoot&) = delete;

    void play(const std::string& ogg) {
        if (root_.empty()) return;
        package_tool::Manifest manifest;
        package_tool::Section sounds{".ogg", "effect", "Sounds", "", {}};
        package_tool::StoredFile file;
        file.name = "fuzz";
        file.bytes = ogg;
        // The input is stored unpacked, so the decoder's bytes are the fuzzer's bytes.
        file.packed = false;
        sounds.files.push_back(file);
        manifest.sections = {sounds};
        std::string bytes;
        // Leaves before the global pointers are swapped, so there is nothing to put back on this
        // path.
        if (!package_tool::buildPackage(manifest, bytes)) return;
        writeFile(root_ + "/fuzz.pak", bytes);

        // The global core is pointed at local objects for one play. The old pointers have to be
        // restored before this method returns, because the database and the sound core end with
        // it; a new early return below would leave them dangling.
        AppPaths* savedPaths = gameCore.paths;
        PackageDatabase* savedPackages = gameCore.packages;
        SoundCore* savedSound = gameCore.sound;
        PackageDatabase database;
        gameCore.paths = &paths_;
        gameCore.packages = &database;
        platform::dsound::Environment environment;
        environment.output = platform::dsound::OutputKind::Null;
        platform::dsound::setEnvironment(environment);
        {
            // The inner block destroys the sound core while the null output is still set and the
            // database still exists.
            SoundCore core;
            gameCore.sound = &core;
            // The steps depend on one another and stop at the first failure: packages, then
            // device, then format. releaseAll runs in either case.
            if (database.build() && core.initDevice(DSSCL_EXCLUSIVE) && core.SetPrimaryBufferFormat(2, 44100, 16))
                decode();
            core.releaseAll();
        }
        platform::dsound::setEnvironment(platform::dsound::Environment());
        gameCore.sound = savedSound;
        gameCore.packages = savedPackages;
        gameCore.paths = savedPaths;
    }

private:
    static void decode() {
        BankSound sound("fuzz", SoundChannelEffect, "fuzz");
        if (!sound.open()) return;
        {
            // The instance has its own block so that it is gone before the decoder is checked
            // below.
            SoundInstance instance(&sound, true);
            if (instance.allocate()) {
                SoundBuffer& buffer = *instance.buffer;
                fuzzCheck(buffer.written.size <= sound.source.decodedSize(), "ogg: a buffer longer than the sound");
                buffer.play(false);
                // At most 400 rounds of 50 are played, 20000 in all, so a sound that claims a huge
                // length still ends.
                for (int tick = 0; tick < 400 && buffer.playing(); ++tick) {
                    platform::dsound::advance(gameCore.sound->device(), 50);
                    // The device moves first and the instance ticks after it, so a refill sees the
                    // space that playing has just freed.
                    instance.tick();
                }
            }
        }
        // The decoder is held only while a stream plays.
        fuzzCheck(!sound.source.decoderOpen(), "ogg: the decoder outlived the sound's plays");
        // Comes after the check, because releasing the source first could hide a decoder that was
        // left open.
        sound.source.release();
    }

    std::string root_;
    AppPaths paths_;
};

}  // namespace

int fuzzOgg(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    // Created at the first input that passes the size test and then reused, which spares making a
    // folder for each input.
    static SoundRoot root;
    root.play(std::string(reinterpret_cast<const char*>(data), size));
    forgetLog();
    return 0;
}

void seedOgg(std::vector<std::string>& out) {
    std::string error;
    // The lengths differ widely: 0.3 s at 22050 is 6615 frames, 2.0 s at 44100 is 88200, and 0.5 s
    // at 48000 is 24000. The second is also the stereo one.
    const char* descriptions[] = {
        "rate 22050\nchannels 1\nlength 0.3\ntone 880 0.5\nenvelope 0.05 0.1\n",
        "rate 44100\nchannels 2\nlength 2.0\nchord 0.2 0 2 262 330 392\nnoise 0.1 1.0 1.2\nsilence 1.5 1.7\n",
        "rate 48000\nchannels 1\nlength 0.5\nnoise 0.3\n",
    };
    for (const char* description : descriptions) {
        const std::string bytes = oggwrite::write(description, error);
        fuzzCheck(!bytes.empty(), "ogg: a seed description");
        out.push_back(bytes);
    }
    // Cut short, and one bit flipped in the middle.
    out.push_back(out[1].substr(0, out[1].size() / 2));
    // out[1] is the stereo sound provided that the list was empty on entry. The flip keeps the
    // length and changes one bit, for example 0x41 to 0x51.
    std::string flipped = out[1];
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x10);
    out.push_back(flipped);
}

}  // namespace fuzzing
