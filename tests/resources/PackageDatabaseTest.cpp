/*
 * Writes small package files into temporary folders, builds the database over them and checks what
 * it then finds, loads, maps and refuses. The usual path is a fixture written as a data root, a
 * ScopedPackageDatabase bound to that folder, a build, and then queries by mask, name and source
 * or by numeric id. Ids encode type and position, so sort order matters as much as content. Loads
 * are repeated with maps on and off, since both routes must give the same bytes. The last test
 * compares the build with a simple model that merges one entry at a time.
 */
#include "resources/PackageDatabase.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/AppPaths.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "package/PackageWriter.h"
#include "resources/PackageFile.h"
#include "support/PackageFixture.h"

using testing_support::FixtureFile;
using testing_support::FixturePackage;
using testing_support::ScopedPackageDatabase;
using testing_support::TempDir;

namespace {

// Cycles through 13 consecutive characters from seed: text(15, 'a') is a to m followed by a and b.
// The repetition makes the result easy to pack.
std::string text(std::size_t size, char seed) {
    std::string b;
    for (std::size_t i = 0; i < size; ++i) b += static_cast<char>(seed + static_cast<char>(i % 13));
    return b;
}

std::string bytesOf(MemoryStream& s) {
    // An empty stream returns early, so data() is never turned into a string without bytes behind
    // it.
    return s.size() > 0 ? std::string(reinterpret_cast<const char*>(s.data()), static_cast<std::size_t>(s.size()))
                        : std::string();
}

// The two versions differ in length and in letter case, so a load that picks the wrong folder or
// mixes them cannot compare equal.
const std::string kScene1Old = text(3000, 'a');
const std::string kScene1New = text(5000, 'A');

FixturePackage scenes(int folder) {
    FixturePackage p;
    p.rule = "packs\\#\\Scenes.pak";
    p.folder = folder;
    p.item = "scene.ms4 >> scenes";
    // scene1 is in both folders, with stamps 10 and 30, and the remaining names are in one folder
    // only. Loading both therefore covers overriding, keeping an old entry and adding a new one.
    if (folder == 0) {
        p.files = {{".ms4", "scene1", kScene1Old, "", true, false, 10},
                   {".ms4", "scene2", text(100, 'k'), "", false, false, 20},
                   {".ms4", "blank", "", "", true, true, 0}};
    } else {
        p.files = {{".ms4", "scene1", kScene1New, "", true, false, 30},
                   {".ms4", "scene3", text(70, 'z'), "", true, false, 5}};
    }
    return p;
}

FixturePackage voices() {
    FixturePackage p;
    p.rule = "voice_$.pak";
    p.item = ".ogg >> voice";
    // Near misses for the variant counts: one digit, two digits, an underscore suffix and a longer
    // word that all share a prefix.
    for (const char* name : {"hello", "hello1", "hello2", "hello_x", "step01", "step02", "steps_big", "step1"})
        p.files.push_back({".ogg", name, std::string("ogg:") + name, "voice"});
    p.files.push_back({".ms4", "scene9", text(40, 'q'), "level"});
    return p;
}

// Loads a resource through the map path and the stream path.
void expectLoads(PackageDatabase& db, const char* mask, const char* name, const char* source,
                 const std::string& bytes) {
    for (bool maps : {true, false}) {
        db.setUseMaps(maps);
        MemoryStream out;
        // Leftover content shows that a load replaces what the stream held. If it appended, the
        // result would be four bytes too long.
        out.write("junk", 4);
        EXPECT_TRUE(db.loadResource(mask, name, source, out)) << name << " maps " << maps;
        EXPECT_EQ(bytesOf(out), bytes) << name << " maps " << maps;
        // The stream must come back rewound, so a caller can read it from the start without
        // seeking.
        EXPECT_EQ(out.tell(), 0);
    }
    // Callers continue with maps on, whichever route the loop ended with.
    db.setUseMaps(true);
}

}  // namespace

TEST(PackageDatabase, LoadsByMaskAndNameWithLaterFoldersOverriding) {
    TempDir dir;
    ASSERT_TRUE(testing_support::writeDataRoot(dir.path(), {scenes(0), voices()}));
    ScopedPackageDatabase db(dir.path());
    ASSERT_TRUE(db.build());
    EXPECT_TRUE(db.database().built());
    // folderCount gives the number of the last folder, not how many there are: 0 with folder 000
    // alone, 1 once 001 exists, and -1 when no package is found.
    EXPECT_EQ(db.data().folderCount(), 0);
    const std::uint32_t before = db.data().find(".ms4", "scene1", "");
    ASSERT_NE(before, 0u);
    expectLoads(db.database(), ".ms4", "scene1", "", kScene1Old);

    // Folder 001 overrides scene1 and keeps its id.
    FixturePackage newer = scenes(1);
    ASSERT_TRUE(testing_support::writeFile(testing_support::fixturePackagePath(dir.path(), newer),
                                           testing_support::fixturePackageBytes(newer, 0)));
    ASSERT_TRUE(db.build());
    EXPECT_EQ(db.data().folderCount(), 1);
    // The new scene3 sorts after scene1, so scene1 stays second behind blank and keeps id
    // 250000002. A new name sorting before it would have shifted the id.
    EXPECT_EQ(db.data().find(".ms4", "scene1", ""), before);
    expectLoads(db.database(), ".ms4", "scene1", "", kScene1New);
    expectLoads(db.database(), ".ms4", "scene2", "", text(100, 'k'));  // stored raw
    expectLoads(db.database(), ".ms4", "scene3", "", text(70, 'z'));
    expectLoads(db.database(), ".ms4", "scene9", "level", text(40, 'q'));
    expectLoads(db.database(), ".ogg", "hello", "voice", "ogg:hello");
    MemoryStream viaCore;
    // The free function is given no database, so it has to reach the one that db set up.
    EXPECT_TRUE(loadResource(".ms4", "scene1", "", viaCore));
}

TEST(PackageDatabase, LookupsCountsAndNames) {
    TempDir dir;
    ASSERT_TRUE(testing_support::writeDataRoot(dir.path(), {scenes(0), scenes(1), voices()}));
    ScopedPackageDatabase db(dir.path());
    ASSERT_TRUE(db.build());
    FilePackageDBData& data = db.data();

    const std::uint32_t hello = data.find(".ogg", "hello", "voice");
    EXPECT_NE(hello, 0u);
    // An empty source matches an entry under whichever source it is stored, while a source that is
    // given must match: "music" finds nothing.
    EXPECT_EQ(data.find(".ogg", "hello", ""), hello);
    EXPECT_EQ(data.find(".ogg", "hello", "music"), 0u);
    EXPECT_EQ(data.find(".ogg", "", ""), 0u);
    EXPECT_EQ(data.find(".ms4", "Scene1", ""), 0u);  // names are case-sensitive
    EXPECT_EQ(data.find(".ms4", "scene9", ""), data.find(".ms4", "scene9", "level"));

    // Types ".ms4" (blank, scene1, scene2, scene3) and ".ms4@level" (scene9).
    EXPECT_EQ(data.countFiles(".ms4", ""), 5);
    EXPECT_EQ(data.countFiles(".ms4", "level"), 1);
    EXPECT_EQ(data.countFiles(".xyz", ""), 0);
    const char* expected[] = {"blank", "scene1", "scene2", "scene3", "scene9"};
    for (int n = 0; n < 5; ++n) {
        // Indexes run on from one matching type into the next: 0 to 3 fall in ".ms4", and 4 is the
        // first entry of ".ms4@level". Index 5 is past the end and gives id 0.
        const std::uint32_t id = data.fileIdAt(".ms4", n, "");
        ASSERT_NE(fileName(id), nullptr) << n;
        EXPECT_STREQ(fileName(id), expected[n]);
    }
    EXPECT_EQ(data.fileIdAt(".ms4", 5, ""), 0u);
    EXPECT_STREQ(fileName(data.fileIdAt(".ms4", 0, "level")), "scene9");
    EXPECT_EQ(resourcePath(hello), "package\\hello");

    // Ids: db 1 * 250,000,000 + type index * 500,000 + position from 1.
    EXPECT_EQ(data.find(".ms4", "blank", ""), 250000000u + 1u);
    // The key ".ms4@level" sorts right after ".ms4", which gives it type index 1, and scene9 is
    // its first entry.
    EXPECT_EQ(data.find(".ms4", "scene9", "level"), 250000000u + 500000u + 1u);

    struct Variants {
        const char* prefix;
        const char* source;
        int count;
    } variants[] = {{"hello", "voice", 0}, {"hel", "voice", 0}, {"hello", "", 0}, {"step", "", 2},
                    {"step", "voice", 2},  {"x", "voice", 0},   {"step", "music", 0}, {"steps_bi", "", 0}};
    // Two digits must follow the prefix: "step" counts step01 and step02 but not step1 or
    // steps_big, and "hello" gets 0 although hello1 and hello2 exist.
    for (const Variants& v : variants)
        EXPECT_EQ(countNameVariants(".ogg", v.prefix, v.source), v.count) << v.prefix << " " << v.source;
    EXPECT_EQ(countNameVariants(".ogg", std::string(65, 'h'), ""), 0);

    const std::uint32_t scene1 = data.find(".ms4", "scene1", "");
    const std::uint32_t scene3 = data.find(".ms4", "scene3", "");
    // scene1 now comes from folder 001 with stamp 30 against 5 for scene3, and a newer first
    // argument gives 1.
    EXPECT_EQ(data.compareStamps(scene1, scene3), 1);
    EXPECT_EQ(data.compareStamps(scene3, scene1), -1);
    EXPECT_EQ(data.compareStamps(scene1, scene1), 0);
}

TEST(PackageDatabase, InvalidIdsAreRefusedEverywhere) {
    TempDir dir;
    ASSERT_TRUE(testing_support::writeDataRoot(dir.path(), {scenes(0)}));
    ScopedPackageDatabase db(dir.path());
    ASSERT_TRUE(db.build());
    FilePackageDBData& data = db.data();
    const std::uint32_t good = data.find(".ms4", "scene1", "");
    // Each id breaks a different part of the scheme. The first three lie below database 1's range,
    // 250000000 has position 0, +4 is one past the three files, 250500001 names a second type that
    // does not exist, and 500000001 belongs to database 2.
    for (std::uint32_t id : {0u, 1u, 249999999u, 250000000u, 250000000u + 4u, 250500001u, 500000001u}) {
        MemoryStream out;
        EXPECT_FALSE(db.database().loadResourceById(id, out)) << id;
        EXPECT_EQ(data.fileName(id), nullptr) << id;
        EXPECT_EQ(data.resourcePath(id), "") << id;
        EXPECT_EQ(data.openFile(id, nullptr, false), nullptr) << id;
        EXPECT_EQ(data.openMap(id, nullptr), nullptr) << id;
        // An invalid id on either side gives 0, the same answer as equal stamps, so a caller
        // cannot tell the two apart from the result.
        EXPECT_EQ(data.compareStamps(id, good), 0);
        EXPECT_EQ(data.compareStamps(good, id), 0);
    }
    EXPECT_TRUE(db.log().contains("Can't load invalid file handler"));
    EXPECT_TRUE(db.log().contains("\n\n\n\nInvalid file index f1\n\n\n\n"));
    EXPECT_TRUE(db.log().contains("\n\n\n\nInvalid file index f2\n\n\n\n"));

    MemoryStream out;
    EXPECT_FALSE(db.database().loadResource(".ms4", "nothing", "", out));
    EXPECT_TRUE(db.log().contains("\t\tFailed load resource [nothing.ms4] with mask []: NOT FOUND"));
}

TEST(PackageDatabase, EmptyEntryLoadsEmptyThroughBothPaths) {
    TempDir dir;
    ASSERT_TRUE(testing_support::writeDataRoot(dir.path(), {scenes(0)}));
    ScopedPackageDatabase db(dir.path());
    ASSERT_TRUE(db.build());
    // The next file's bytes follow the empty entry's offset: none may leak in.
    expectLoads(db.database(), ".ms4", "blank", "", "");
    EXPECT_TRUE(db.log().contains("Try to open empty map to file [blank]: size = 0 Bytes "));
}

TEST(PackageDatabase, OpenAndMapStateRules) {
    TempDir dir;
    ASSERT_TRUE(testing_support::writeDataRoot(dir.path(), {scenes(0)}));
    ScopedPackageDatabase db(dir.path());
    ASSERT_TRUE(db.build());
    FilePackageDBData& data = db.data();
    const std::uint32_t a = data.find(".ms4", "scene1", "");
    const std::uint32_t b = data.find(".ms4", "scene2", "");

    std::uint32_t size = 0;
    // The last argument asks for write access. The refusal must leave the entry closed, or the
    // read-only open that follows would fail.
    EXPECT_EQ(data.openFile(a, &size, true), nullptr);
    EXPECT_TRUE(db.log().contains("Can't write to package from default resources APi"));
    ASSERT_NE(data.openFile(a, &size, false), nullptr);
    EXPECT_GT(size, 0u);
    EXPECT_EQ(data.openFile(a, &size, false), nullptr);
    EXPECT_TRUE(db.log().contains("Can't open file [scene1]: already opened"));
    EXPECT_EQ(data.openFile(b, &size, false), nullptr);  // one entry of a package file at a time
    EXPECT_TRUE(db.log().contains("file [scene2]: already opened"));
    // An entry open as a file cannot be mapped at the same time; it has to be closed first.
    EXPECT_EQ(data.openMap(a, &size), nullptr);
    EXPECT_TRUE(db.log().contains("Can't open file map [scene1]: already opened"));
    EXPECT_TRUE(data.closeFile(a));
    EXPECT_FALSE(data.closeFile(a));
    EXPECT_TRUE(db.log().contains("Can't close file [scene1]: first open"));

    // Maps are not limited; they all lie in the package's one view, which
    // stays mapped until the database closes.
    DataFileMap* ma = data.openMap(a, &size);
    DataFileMap* mb = data.openMap(b, &size);
    ASSERT_NE(ma, nullptr);
    ASSERT_NE(mb, nullptr);
    PackageRecord* record = data.package(0, 0);
    ASSERT_NE(record, nullptr);
    // Two maps are open but the count is 1: the package's view is referenced once, not once per
    // entry. It is still 1 after both maps are closed.
    EXPECT_EQ(record->map.references, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mb->data), mb->size), text(100, 'k'));
    EXPECT_TRUE(data.closeMap(a));
    EXPECT_TRUE(data.closeMap(b));
    EXPECT_EQ(record->map.references, 1);
    // Kept to compare addresses: opening a map again has to reuse this view, not create another.
    const std::uint8_t* view = record->view.viewData;
    ASSERT_NE(data.openMap(a, &size), nullptr);
    EXPECT_EQ(record->view.viewData, view);
    EXPECT_TRUE(data.closeMap(a));
    EXPECT_FALSE(data.closeMap(a));
    EXPECT_TRUE(db.log().contains("Can't close file map [scene1]: first open as map"));
    // Unreleased references would be reported on closing, so the log is checked only afterwards.
    data.close();
    EXPECT_FALSE(db.log().contains("not all references released"));
}

TEST(PackageDatabase, PackageRemovedOrCutAfterTheBuildFailsLoadsSafely) {
    struct Case {
        const char* what;
        bool remove;
        const char* message;
    } cases[] = {
        {"removed", true, "\t\tFailed load resource [package\\scene1]: READ OPENING FAILED"},
        {"cut short", false, "\t\tFailed load resource [package\\scene1]: READ FAILED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_TRUE(testing_support::writeDataRoot(dir.path(), {scenes(0)}));
        ScopedPackageDatabase db(dir.path());
        ASSERT_TRUE(db.build());
        // The database read the package's index during the build, so the name is still found after
        // the file is changed and the failure appears only when the bytes are wanted.
        const std::string path = testing_support::fixturePackagePath(dir.path(), scenes(0));
        if (c.remove) {
            ASSERT_EQ(::unlink(path.c_str()), 0);
        } else {
            ASSERT_EQ(::truncate(path.c_str(), 20), 0);  // inside scene1's record
        }
        for (bool maps : {true, false}) {
            db.database().setUseMaps(maps);
            MemoryStream out;
            EXPECT_FALSE(db.database().loadResource(".ms4", "scene1", "", out));
            EXPECT_EQ(out.size(), 0);
        }
        // Checked once after both routes, so it holds if at least one of them logged the message.
        EXPECT_TRUE(db.log().contains(c.message));
    }
}

// Bytes that do not pack: their packed record is larger than the 16 KB
// the stepped reader takes from it at a time.
std::string noise(std::size_t size) {
    // A fixed seed gives the same bytes on every run, so the stored record is the same each time.
    std::mt19937 random(144);
    std::string b(size, '\0');
    for (char& c : b) c = static_cast<char>(random());
    return b;
}

// What readResourceInSteps hands its reader, read in steps of step bytes
// until a read gives no more; failed is set when a read failed.
struct SteppedRead {
    bool found = false;
    bool failed = false;
    std::string bytes;
    // Set only inside the reader, so -1 afterwards means the reader was never called.
    std::int32_t size = -1;
};
SteppedRead readInSteps(PackageDatabase& db, const char* name, std::int32_t step) {
    SteppedRead out;
    out.found = db.readResourceInSteps(".ms4", name, "", [&](DataStream& stream) {
        out.size = stream.size();
        std::string buffer(static_cast<std::size_t>(step), '\0');
        for (;;) {
            const std::int32_t got = stream.read(buffer.data(), step);
            if (got < 0) out.failed = true;
            // Zero is the normal end and a negative count a failure. Both stop the loop, but only
            // the failure sets failed.
            if (got <= 0) break;
            out.bytes.append(buffer.data(), static_cast<std::size_t>(got));
        }
    });
    return out;
}

// A stored file read in steps, through the map and through the package's
// stream, in steps of any size: the bytes of the whole read, never a byte
// of the next file, and nothing after the end.
TEST(PackageDatabase, StoredFilesReadInStepsGiveTheBytesOfTheWholeRead) {
    TempDir dir;
    FixturePackage p = scenes(0);
    // 70000 bytes need at least five takes of 16 KB, since four cover only 65536, so small steps
    // have to cross several refills of the packed input.
    p.files.push_back({".ms4", "noise", noise(70000), "", true, false, 40});
    ASSERT_TRUE(testing_support::writeDataRoot(dir.path(), {p}));
    ScopedPackageDatabase db(dir.path());
    ASSERT_TRUE(db.build());
    for (bool maps : {true, false}) {
        db.database().setUseMaps(maps);
        for (const char* name : {"scene1", "scene2", "blank", "noise"}) {
            MemoryStream whole;
            ASSERT_TRUE(db.database().loadResource(".ms4", name, "", whole));
            // One byte at a time, a step that does not divide the sizes evenly, a common block
            // size, and one larger than any of these files, where the first read must come back
            // short.
            for (std::int32_t step : {1, 7, 4096, 100000}) {
                SCOPED_TRACE(std::string(name) + " maps " + std::to_string(maps) + " step " + std::to_string(step));
                const SteppedRead read = readInSteps(db.database(), name, step);
                EXPECT_TRUE(read.found);
                EXPECT_FALSE(read.failed);
                EXPECT_EQ(read.size, whole.size());
                // Compared as a bool so that a mismatch does not print 70000 bytes of noise.
                EXPECT_TRUE(read.bytes == bytesOf(whole));
            }
        }
    }
    // Its reader may open the entry while it reads (the rain data checks its
    // entry so).
    db.database().setUseMaps(true);
    const std::uint32_t id = db.data().find(".ms4", "noise", "");
    bool reopened = false;
    EXPECT_TRUE(db.database().readResourceInSteps(".ms4", "noise", "", [&](DataStream&) {
        std::uint32_t size = 0;
        // The close runs only if the open gave a map, so reopened is true only when both worked.
        reopened = db.data().openMap(id, &size) != nullptr && db.data().closeMap(id);
    }));
    EXPECT_TRUE(reopened);
    // For an unknown name the reader must not be called at all, not even with an empty stream.
    EXPECT_FALSE(db.database().readResourceInSteps(".ms4", "nothing", "", [](DataStream&) { ADD_FAILURE(); }));
    EXPECT_TRUE(db.log().contains("\t\tFailed load resource [nothing.ms4] with mask []: NOT FOUND"));
}

// A package damaged or cut inside a packed file's bytes after the build:
// the reader gets a failed read, never bytes past the file's size, and the
// load is refused with the file named.
TEST(PackageDatabase, StoredFilesDamagedOrCutFailTheirReadInSteps) {
    struct Case {
        const char* what;
        bool cut;
    } const cases[] = {{"damaged", false}, {"cut", true}};
    for (const Case& c : cases) {
        for (bool maps : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + " maps " + std::to_string(maps));
            TempDir dir;
            FixturePackage p;
            // A second file follows the noise, so a read that runs past the first one would find
            // real bytes there instead of the end of the file.
            p.files = {{".ms4", "noise", noise(70000), "", true, false, 1},
                       {".ms4", "after", text(5000, 'x'), "", true, false, 2}};
            ASSERT_TRUE(testing_support::writeDataRoot(dir.path(), {p}));
            ScopedPackageDatabase db(dir.path());
            ASSERT_TRUE(db.build());
            const PackageFileEntry* entry = db.data().entry(db.data().find(".ms4", "noise", ""));
            ASSERT_NE(entry, nullptr);
            const std::string path = testing_support::fixturePackagePath(dir.path(), p);
            std::string bytes = testing_support::readFile(path);
            ASSERT_EQ(bytes[entry->offset], 1) << "a packed record";
            // Noise does not shrink when packed, so this point lies inside the record and well
            // clear of its header.
            const std::size_t middle = entry->offset + entry->size / 2;
            if (c.cut) {
                bytes.resize(middle);
            } else {
                // Inverting all bits guarantees that each of the 64 bytes changes, while the file
                // keeps its length.
                for (std::size_t i = middle; i < middle + 64; ++i) bytes[i] = static_cast<char>(~bytes[i]);
            }
            ASSERT_TRUE(testing_support::writeFile(path, bytes));
            db.database().setUseMaps(maps);
            const SteppedRead read = readInSteps(db.database(), "noise", 4096);
            // The result covers the whole read: it is false even if the reader was called and had
            // already received good bytes from the first half.
            EXPECT_FALSE(read.found);
            EXPECT_LE(read.bytes.size(), 70000u);
            // The failure may show in two ways: a negative read inside the reader, or a refusal
            // before the reader is called, which leaves size at -1.
            EXPECT_TRUE(read.failed || read.size < 0);
            EXPECT_TRUE(db.log().contains("\t\tFailed load resource [package\\noise]: READ"));
            // A cut file may already fail for lack of bytes, so the message about damaged data is
            // required only when the length is intact.
            if (!c.cut) {
                EXPECT_TRUE(db.log().contains("Can't read stream record: packed data damaged"));
            }
        }
    }
}

TEST(PackageDatabase, PackagesResolveAgainstTheDataRootFromAnyFolder) {
    TempDir dir;
    TempDir elsewhere;
    ASSERT_TRUE(testing_support::writeDataRoot(dir.path(), {scenes(0), voices()}));
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof(saved)), nullptr);
    // With the process in an unrelated folder, a package path taken relative to the current folder
    // would not be found.
    ASSERT_EQ(::chdir(elsewhere.path().c_str()), 0);
    {
        ScopedPackageDatabase db(dir.path());
        EXPECT_TRUE(db.build());
        expectLoads(db.database(), ".ogg", "hello", "", "ogg:hello");
    }
    // Returns before elsewhere goes out of scope, and lets later tests start from the original
    // folder.
    ASSERT_EQ(::chdir(saved), 0);
}

TEST(PackageDatabase, BuildOutcomes) {
    {
        // No rules file.
        TempDir dir;
        ScopedPackageDatabase db(dir.path());
        EXPECT_FALSE(db.build());
        EXPECT_FALSE(db.database().built());
        EXPECT_TRUE(db.log().contains("Can't initialize resource rules from file ["));
    }
    {
        // Rules without any package file: the build succeeds, and says so loudly.
        TempDir dir;
        ASSERT_TRUE(testing_support::writeFile(dir.file("data.txt"), "[packs\\#\\a.pak]\n.ms4 >> a\n"));
        ScopedPackageDatabase db(dir.path());
        EXPECT_TRUE(db.build());
        EXPECT_EQ(db.data().folderCount(), -1);
        EXPECT_TRUE(db.log().contains("No package file found under data root ["));
    }
    {
        // A package without items ends the list, and says so.
        TempDir dir;
        FixturePackage empty;
        empty.rule = "empty.pak";
        ASSERT_TRUE(testing_support::writeDataRoot(dir.path(), {empty, voices()}));
        // Replaces the rules written by writeDataRoot so that the first package has no items. The
        // voice package is on disk and readable, yet hello is not found, because the list stops
        // before its rule is used.
        ASSERT_TRUE(testing_support::writeFile(dir.file("data.txt"), "[empty.pak]\n[voice_$.pak]\n.ogg >> v\n"));
        ScopedPackageDatabase db(dir.path());
        EXPECT_TRUE(db.build());
        EXPECT_EQ(db.data().find(".ogg", "hello", ""), 0u);
        EXPECT_TRUE(db.log().contains("Package [empty.pak] has no items"));
    }
}

TEST(PackageDatabase, UnreadablePackageFailsTheBuild) {
    {
        // What was merged before the unreadable package stays.
        TempDir dir;
        ASSERT_TRUE(testing_support::writeDataRoot(dir.path(), {voices()}));
        // The order matters: the voice package is merged before the build reaches the one that
        // cannot be read.
        ASSERT_TRUE(testing_support::writeFile(dir.file("data.txt"),
                                               "[voice_$.pak]\n.ogg >> v\n[locked.pak]\n.x >> y\n"));
        // A FIFO where the package file should be: no user can read a
        // package from it, whatever the user's rights.
        ASSERT_EQ(::mkfifo(dir.file("locked.pak").c_str(), 0600), 0);
        ScopedPackageDatabase db(dir.path());
        EXPECT_FALSE(db.build());
        EXPECT_FALSE(db.database().built());
        EXPECT_TRUE(db.log().contains("Can't open package ["));
        EXPECT_TRUE(db.log().contains("Fail to build data packages DB"));
        // built() is false but the data is not rolled back, so lookups still answer from what was
        // merged.
        EXPECT_NE(db.data().find(".ogg", "hello", ""), 0u);
    }
}

TEST(PackageDatabase, ResourceLogNamesEachPackage) {
    TempDir dir;
    ASSERT_TRUE(testing_support::writeDataRoot(dir.path(), {scenes(0)}));
    ScopedPackageDatabase db(dir.path());
    // Has to be set before build(), because the package lines are logged while the packages are
    // being read.
    gameCore.debugFlags |= DebugResourceLog;
    ASSERT_TRUE(db.build());
    EXPECT_TRUE(db.log().contains("Load package ["));
}

namespace {

// The database as merging the entries one at a time builds it: the plain
// reference that the batched build must match.
struct ReferenceType {
    // mask and source are cut from the key when the type is created; a section that joins later
    // may carry a different mask and source of its own.
    std::string key, mask, source, title;
    std::vector<PackageFileEntry> entries;  // sorted by name
};

struct ReferenceDatabase {
    // Kept sorted by key, because a type's index is part of the ids and so the order itself is
    // under comparison.
    std::vector<ReferenceType> types;
    std::vector<std::string> messages;

    // Wrapping e.name in a string compares the characters of the names, in the form lower_bound
    // needs: entry first, sought name second.
    static bool before(const PackageFileEntry& e, const std::string& name) { return std::string(e.name) < name; }

    void merge(const PackageSection& section) {
        for (const PackageFileEntry& entry : section.entries) {
            const std::string name = entry.name;
            // Refused before a type is looked up or created, so a section holding only empty names
            // adds no type.
            if (name.empty()) {
                messages.push_back("Can't add package file []: empty name in section [" + section.key + "]");
                continue;
            }
            // Overriding goes by the section's mask and source, not its key. A match is replaced
            // where it stands and without a message, so its position is kept. This also applies to
            // a name repeated within one section.
            auto overridden = std::find_if(types.begin(), types.end(), [&](const ReferenceType& t) {
                return t.mask == section.mask && t.source == section.source;
            });
            if (overridden != types.end()) {
                auto at = std::lower_bound(overridden->entries.begin(), overridden->entries.end(), name, before);
                if (at != overridden->entries.end() && name == at->name) {
                    *at = entry;
                    continue;
                }
            }
            // Nothing was overridden, so the entry is new and goes by key, possibly into another
            // type than the one just searched.
            auto joined = std::find_if(types.begin(), types.end(),
                                       [&](const ReferenceType& t) { return t.key == section.key; });
            if (joined == types.end()) {
                ReferenceType created;
                created.key = section.key;
                // Without an '@' the whole key is the mask. ".a@" gives mask ".a" and an empty
                // source, just like ".a", yet stays a separate type because the keys differ.
                const std::size_t at = section.key.find('@');
                created.mask = section.key.substr(0, at);
                created.source = at == std::string::npos ? "" : section.key.substr(at + 1);
                // The first section to use a key sets the title; titles of later sections with
                // that key are ignored.
                created.title = section.title;
                auto place = std::find_if(types.begin(), types.end(),
                                          [&](const ReferenceType& t) { return t.key > created.key; });
                // Inserting can move the whole vector, so joined is taken from the returned
                // iterator and overridden is not used again.
                joined = types.insert(place, created);
            }
            auto at = std::lower_bound(joined->entries.begin(), joined->entries.end(), name, before);
            // Reached when key and mask disagree. Two files n5 in a section with key ".b", mask
            // ".a" and source "x" find no n5 under ".a@x": the first joins ".b", the second is
            // refused, and the first stays.
            if (at != joined->entries.end() && name == at->name) {
                messages.push_back("Can't add package file [" + name + "]: Already registered");
                continue;
            }
            joined->entries.insert(at, entry);
        }
    }
};

}  // namespace

// Random packages over a few folders, with names out of order, repeated in
// and across sections, and section keys that disagree with their mask and
// source: the database holds what the entry-by-entry reference holds, in
// the same order (so the same ids), and logs the same refusals.
TEST(PackageDatabase, BatchedBuildMatchesEntryByEntryMerging) {
    struct SectionName {
        const char* key;
        const char* mask;
        const char* source;
    } const sectionNames[] = {{".a", ".a", ""},   {".a@x", ".a", "x"}, {".a@", ".a", ""},  {".b", ".b", ""},
                              {".a@x", ".a", ""}, {".b", ".a", "x"},   {".c@y", ".c", "y"}, {".c", ".c", "y"}};
    // The seed is fixed and the round is traced, so a failing round can be repeated exactly.
    std::mt19937 random(20261209);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        TempDir dir;
        ASSERT_TRUE(testing_support::writeFile(dir.file("data.txt"), "[p0_#.pak]\n.* >> p\n[p1_#.pak]\n.* >> p\n"));
        std::vector<std::string> paths;
        const int folders = 1 + static_cast<int>(random() % 3);
        std::uint64_t stamp = 0;
        for (int folder = 0; folder < folders; ++folder) {
            for (int number = 0; number < 2; ++number) {
                // A folder without packages would end the database's folders.
                if (number == 1 && random() % 4 == 0) continue;
                package_tool::Manifest manifest;
                manifest.packageNumber = static_cast<std::uint8_t>(number);
                manifest.folderNumber = static_cast<std::uint8_t>(folder);
                const int sections = 1 + static_cast<int>(random() % 4);
                for (int s = 0; s < sections; ++s) {
                    const SectionName& n = sectionNames[random() % std::size(sectionNames)];
                    package_tool::Section section{n.mask, n.source, "title " + std::to_string(s), n.key, {}};
                    // Up to 39 files draw from only 60 possible names, so repeats are frequent.
                    // Zero files is possible too, and such a section adds no type to the
                    // reference.
                    const int files = static_cast<int>(random() % 40);
                    for (int f = 0; f < files; ++f) {
                        package_tool::StoredFile file;
                        // Some names tie over their first 16 bytes and more.
                        file.name = (random() % 3 == 0 ? "a_long_shared_prefix_of_names_" : "n") +
                                    std::to_string(random() % 30);
                        file.bytes = "data";
                        file.packed = false;
                        // Unique over the whole round, so comparing stamps tells which of several
                        // files with the same name was kept.
                        file.stamp = ++stamp;
                        file.value = static_cast<std::uint32_t>(random());
                        section.files.push_back(file);
                    }
                    manifest.sections.push_back(section);
                }
                char name[32];
                // Number 1 in folder 2 gives p1_002.pak, which is what the rule p1_#.pak looks
                // for.
                std::snprintf(name, sizeof(name), "p%i_%03i.pak", number, folder);
                // Collected folder by folder, with package 0 before package 1. The reference
                // merges in this order, and since later entries override earlier ones, the build
                // has to follow it too.
                paths.push_back(dir.file(name));
                ASSERT_TRUE(package_tool::writePackage(manifest, paths.back()));
            }
        }

        ReferenceDatabase reference;
        for (const std::string& path : paths) {
            std::unique_ptr<WinFileStream> file(
                WinFileStream::open(path, platform::GENERIC_READ, 0, platform::OPEN_EXISTING));
            ASSERT_TRUE(file);
            PackageFileContents contents;
            // The reference starts from the stored files rather than the manifests, so offsets,
            // package and folder numbers can be compared as well.
            ASSERT_TRUE(readPackageFile(*file, path, contents));
            for (const PackageSection& section : contents.sections) reference.merge(section);
        }

        ScopedPackageDatabase db(dir.path());
        ASSERT_TRUE(db.build());
        const std::vector<PackageTypeRecord>& types = db.data().types();
        // Fatal on a mismatch, because the loop indexes both lists by the same position.
        ASSERT_EQ(types.size(), reference.types.size());
        for (std::size_t t = 0; t < types.size(); ++t) {
            const ReferenceType& expected = reference.types[t];
            EXPECT_EQ(types[t].key, expected.key);
            EXPECT_EQ(types[t].mask, expected.mask);
            EXPECT_EQ(types[t].source, expected.source);
            EXPECT_EQ(types[t].title, expected.title);
            ASSERT_EQ(types[t].entries.size(), expected.entries.size()) << expected.key;
            for (std::size_t i = 0; i < expected.entries.size(); ++i) {
                // Equal names at equal positions under equal type indexes mean equal ids.
                const PackageFileEntry& a = types[t].entries[i];
                const PackageFileEntry& b = expected.entries[i];
                EXPECT_STREQ(a.name, b.name);
                EXPECT_EQ(a.stamp, b.stamp) << a.name;
                EXPECT_EQ(a.value, b.value) << a.name;
                EXPECT_EQ(a.offset, b.offset) << a.name;
                EXPECT_EQ(a.package, b.package) << a.name;
                EXPECT_EQ(a.folder, b.folder) << a.name;
            }
        }
        std::vector<std::string> messages;
        // Other build messages are left out. Both refusals share this text, and comparing the
        // lists checks their order as well as their wording.
        for (const LogRecord& record : db.log().records())
            if (record.text.find("Can't add package file") != std::string::npos) messages.push_back(record.text);
        EXPECT_EQ(messages, reference.messages);
    }
}
