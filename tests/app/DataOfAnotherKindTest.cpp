// Every kind of data file the game reads, given the bytes of a shipped file
// of another kind (a damaged data update, a misnamed file): the game's own
// reader refuses it with a line naming the file, as it refuses the same file
// cut in half, so what follows is the answer the game gives for a cut file.
// The files are the built demo's, read through its packages; each case is a
// data root holding the file under test (and the shipped files read beside
// it), read as the game reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "animation/AnimationDataManager.h"
#include "animation/AnimationMapData.h"
#include "control/PathGridDataManager.h"
#include "control/SurfaceDataManager.h"
#include "control/Y3PhysicsModelData.h"
#include "effects/LightSetLibrary.h"
#include "effects/ParticleData.h"
#include "effects/RainMap.h"
#include "effects/SkyDataManager.h"
#include "foundation/AppPaths.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "game/QuestDataManager.h"
#include "game/WaypointDataManager.h"
#include "game/Y3DialogData.h"
#include "game/Y3SceneActionData.h"
#include "model/ModelDataManager.h"
#include "render/FontData.h"
#include "resources/FilePackageDBData.h"
#include "resources/PackageDatabase.h"
#include "scene/SceneDataManager.h"
#include "script/VariablesCore.h"
#include "support/GameFixture.h"
#include "support/PackageFixture.h"

using testing_support::FixtureFile;

namespace {

// A stored file of the demo: its type, name and bytes as the game reads them.
struct Shipped {
    std::string mask, source, name, bytes;
};

std::vector<Shipped> readShippedFiles() {
    std::vector<Shipped> files;
    testing_support::ScopedPackageDatabase packages(DEMO_FOLDER);
    packages.paths().setPath(PathLanguage, "en");
    if (!packages.build()) return files;
    FilePackageDBData& data = packages.data();
    for (const PackageTypeRecord& type : data.types()) {
        const std::int32_t count = data.countFiles(type.mask, type.source);
        for (std::int32_t i = 0; i < count; ++i) {
            const std::uint32_t id = data.fileIdAt(type.mask, i, type.source);
            MemoryStream stream;
            if (!id || !loadResourceById(id, stream)) continue;
            files.push_back({type.mask, type.source, data.fileName(id),
                             std::string(reinterpret_cast<const char*>(stream.data()),
                                          static_cast<std::size_t>(stream.size()))});
        }
    }
    return files;
}

const std::vector<Shipped>& shippedFiles() {
    static const std::vector<Shipped> files = readShippedFiles();
    return files;
}

// The kind of a file: its type, but for the two variable files (one type,
// each a tree of its own).
std::string kindOf(const std::string& mask, const std::string& name) { return mask == ".ptxt4" ? name : mask; }

const Shipped* shipped(const std::string& mask, const std::string& name) {
    for (const Shipped& file : shippedFiles())
        if (file.mask == mask && file.name == name) return &file;
    return nullptr;
}

// A manager of no record type of its own: the game's header and data loads
// of any record.
class Loads : public ResourceManagerBase {
public:
    Loads() : ResourceManagerBase(kProgressNoReportStage, kProgressNoReportStage) {}

    // The record's header, then its data where it has a data file.
    bool load(ResourceRecord& record) {
        if (!loadHeader(&record, nullptr)) return false;
        if (record.dataMask && record.dataMask[0] && !loadData(&record)) return false;
        return true;
    }

protected:
    ResourceRecord* createRecord(const char*) override { return nullptr; }
};

template <class Record>
bool loadRecord(const std::string& name) {
    Loads loads;
    Record record(name.c_str());
    const bool loaded = loads.load(record);
    if (record.hasObject()) record.deleteObject();
    return loaded;
}

// The header alone (a rain map's, read before its drops).
template <class Record>
bool loadHeaderOf(const std::string& name) {
    Loads loads;
    Record record(name.c_str());
    const bool loaded = loads.loadHeader(&record, nullptr);
    if (record.hasObject()) record.deleteObject();
    return loaded;
}

// One reader of the game: the type it reads, the shipped file the cases
// replace, the shipped files read beside it (the other part of a model or
// a physics description) and the read itself.
struct Reader {
    std::string mask;
    std::string name;
    std::vector<std::pair<std::string, std::string>> beside;
    std::function<bool(const std::string& name)> read;
};

std::vector<Reader> readers() {
    return {
        {".ms4", "harbour", {}, loadRecord<Y3SceneDataInstance>},
        {".sky", "harbour", {}, loadRecord<Y3SkyDataInstance>},
        {".ls", "harbour_default", {},
         [](const std::string& name) {
             LightSetLibrary library;
             LightSet set;
             return library.load(set, name.c_str(), false, false);
         }},
        {".wp", "harbour", {}, loadRecord<WaypointDataInstance>},
        {".as", "harbour", {}, loadRecord<Y3SceneActionData>},
        {".effect", "harbour_smoke", {}, loadRecord<Y3ParticleData>},
        {".rain", "harbour", {}, loadHeaderOf<Y3RainMapData>},
        {".raindata", "harbour", {{".rain", "harbour"}}, loadRecord<Y3RainMapData>},
        {".grid", "grid_harbour", {}, loadRecord<PathGridRecord>},
        {".mh4", "crate", {{".my3", "crate"}}, loadRecord<Y3ModelData>},
        {".my3", "crate", {{".mh4", "crate"}}, loadRecord<Y3ModelData>},
        {".fh4", "hero", {{".fy3", "hero"}}, loadRecord<PhysicsModelRecord>},
        {".fy3", "hero", {{".fh4", "hero"}}, loadRecord<PhysicsModelRecord>},
        {".mat", "wood", {},
         [](const std::string& name) {
             SurfaceDataManager surfaces;
             return surfaces.request(name.c_str()) != nullptr;
         }},
        {".quest", "harbour", {}, loadRecord<Y3QuestData>},
        {".ani4", "rowboat.rock", {{".events", "rowboat.rock"}}, loadRecord<Y3AnimData>},
        {".amap", "default", {}, loadRecord<AnimationMapData>},
        {".adb", "hero", {}, loadRecord<AnimCtrlRulesData>},
        {".lip", "keeper.hello", {}, loadRecord<Y3MorphAnimationDataInstance>},
        {".dlg", "keeper", {}, loadRecord<Y3DialogData>},
        {".font4", "menu", {}, loadRecord<Y3FontHandler>},
        // Each variable file beside the other: the other one's bytes in
        // its place are that file.
        {".ptxt4", "globals", {{".ptxt4", "locale"}},
         [](const std::string&) {
             ScriptGlobals globals;
             return globals.initialize();
         }},
        {".ptxt4", "locale", {{".ptxt4", "globals"}},
         [](const std::string&) {
             ScriptLocales locales;
             return locales.initialize();
         }},
    };
}

// The answer of one read: whether the reader took the file, and the error
// lines it logged.
struct Answer {
    bool read = false;
    std::vector<std::string> errors;

    bool named(const std::string& name) const {
        return std::any_of(errors.begin(), errors.end(),
                           [&](const std::string& line) { return line.find("[" + name + "]") != std::string::npos; });
    }
    std::string text() const {
        std::string all;
        for (const std::string& line : errors) all += "\n    " + line;
        return all;
    }
};

// The reader run on a data root holding its file with the given bytes and
// the shipped files it reads beside it.
Answer readWith(const Reader& reader, const std::string& bytes) {
    const Shipped* own = shipped(reader.mask, reader.name);
    testing_support::TempDir root;
    testing_support::FixturePackage package;
    package.files.push_back({reader.mask, reader.name, bytes, own ? own->source : ""});
    package.files.back().empty = bytes.empty();
    for (const auto& [mask, name] : reader.beside)
        if (const Shipped* file = shipped(mask, name)) package.files.push_back({mask, name, file->bytes, file->source});
    // Large files stored as they are (the rain map's drops): packing them
    // for every case would only take time.
    for (FixtureFile& file : package.files) file.packed = file.bytes.size() <= 65536;
    // A light set is read as its fixed-pipeline variant where shaders are
    // not drawn: both hold the bytes.
    if (reader.mask == ".ls") package.files.push_back({".ls", reader.name + "-ffp", bytes, ""});
    Answer answer;
    if (!testing_support::writeDataRoot(root.path(), {package})) {
        ADD_FAILURE() << "the data root of " << reader.name << reader.mask << " was not written";
        return answer;
    }
    testing_support::ScopedPackageDatabase packages(root.path());
    packages.paths().setPath(PathLanguage, "en");
    if (!packages.build()) {
        ADD_FAILURE() << "the packages of " << reader.name << reader.mask << " were not built";
        return answer;
    }
    answer.read = reader.read(reader.name);
    for (const LogRecord& record : packages.log().records())
        if (record.level <= LevelError) answer.errors.push_back(record.text);
    return answer;
}

}  // namespace

// The shipped file is read; cut in half it is refused; and every shipped
// file of another type in its place is refused as the cut one is, with a
// line naming the file.
TEST(DataOfAnotherKind, EveryReaderRefusesAnotherKindsBytesAsItRefusesItsFileCut) {
    const std::vector<Shipped>& files = shippedFiles();
    ASSERT_FALSE(files.empty()) << "the demo's packages were not read from " << DEMO_FOLDER;
    for (const Reader& reader : readers()) {
        SCOPED_TRACE(reader.name + reader.mask);
        const Shipped* own = shipped(reader.mask, reader.name);
        ASSERT_NE(own, nullptr) << "the demo ships no " << reader.name << reader.mask;
        const Answer whole = readWith(reader, own->bytes);
        EXPECT_TRUE(whole.read) << "the shipped file is refused:" << whole.text();
        const Answer cut = readWith(reader, own->bytes.substr(0, own->bytes.size() / 2));
        EXPECT_FALSE(cut.read) << "the file cut in half is read";
        EXPECT_TRUE(cut.named(reader.name)) << "the cut file is refused without its name:" << cut.text();
        // The smallest and the largest shipped file of every other kind
        // (the largest one below 64 KB where there is one: a longer file
        // is refused as such a one is, only slower).
        std::map<std::string, std::pair<const Shipped*, const Shipped*>> others;
        for (const Shipped& other : files) {
            const std::string kind = kindOf(other.mask, other.name);
            if (kind == kindOf(reader.mask, reader.name) || other.bytes == own->bytes) continue;
            // Four zero bytes, a list of nothing (the pier's screen
            // actions), are also the empty record of the waypoints,
            // quests, tracker maps and dialogs: the same bytes, whole and
            // of each of those kinds.
            if (other.bytes == std::string(4, '\0')) continue;
            auto& [small, large] = others[kind];
            if (!small || other.bytes.size() < small->bytes.size()) small = &other;
            const auto fits = [](const Shipped* file) { return file->bytes.size() <= 65536; };
            if (!large || (fits(&other) && (!fits(large) || other.bytes.size() > large->bytes.size()))) large = &other;
        }
        std::set<std::string> tried;
        for (const auto& [kind, pair] : others)
            for (const Shipped* other : {pair.first, pair.second}) {
                if (!tried.insert(other->mask + "/" + other->name).second) continue;
                const Answer answer = readWith(reader, other->bytes);
                EXPECT_FALSE(answer.read) << "takes " << other->name << other->mask << "'s bytes";
                EXPECT_TRUE(answer.read || answer.named(reader.name))
                    << other->name << other->mask << "'s bytes refused without naming the file:" << answer.text();
            }
        EXPECT_GE(others.size(), 20u);
    }
}

// The demo updated with its globals file holding its locale file, or cut in
// half: the game does not start, saying why, the same answer for both (a
// game that started on the locale's tree failed at New game while every
// save restored on it).
TEST(DataOfAnotherKind, TheDemoRefusesToStartOnItsLocaleInItsGlobalsPlaceAsOnItsGlobalsCut) {
    const Shipped* globals = shipped(".ptxt4", "globals");
    const Shipped* locale = shipped(".ptxt4", "locale");
    ASSERT_NE(globals, nullptr);
    ASSERT_NE(locale, nullptr);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut in half", globals->bytes.substr(0, globals->bytes.size() / 2)},
        {"holding the locale", locale->bytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::GameFixture game(
            DEMO_FOLDER, {{"zz_start", "function game_start()\n  msg('start: the game started')\n  world:quitGame()\nend\n"}},
            GAME_BINARY);
        ASSERT_TRUE(game.ready()) << game.error();
        // The update: a package of the next database folder whose globals
        // file overrides the shipped one.
        testing_support::FixturePackage update;
        update.rule = "#\\globals.pak";
        update.folder = 1;
        update.files.push_back({".ptxt4", "globals", c.bytes, "var"});
        ASSERT_TRUE(testing_support::writeFile(testing_support::fixturePackagePath(game.root(), update),
                                               testing_support::fixturePackageBytes(update, 1)));
        EXPECT_EQ(game.run(120), 1) << game.log();
        std::string missing;
        EXPECT_TRUE(testing_support::containsInOrder(
            game.log(), {"Can't read single-file variables [globals] data", "Can't initialize game variables"},
            &missing))
            << missing << "\n"
            << game.log();
        EXPECT_EQ(game.log().find("start: the game started"), std::string::npos);
    }
}

// An animation's events file is text whose lines that are no events are
// skipped, and whose last line without its line feed is not taken: the
// animation plays whatever the file holds. A file of another kind adds no
// events, and a binary one (holding a zero byte) is refused with a line
// naming the animation.
TEST(DataOfAnotherKind, AnAnimationPlaysWhateverItsEventsFileHoldsAndTakesNoEventsOfAnotherKind) {
    const Shipped* own = shipped(".events", "rowboat.rock");
    ASSERT_NE(own, nullptr) << "the demo ships no rowboat.rock.events";
    std::size_t events = 0;
    const Reader reader{".events", "rowboat.rock", {{".ani4", "rowboat.rock"}}, [&](const std::string& name) {
                            Loads loads;
                            Y3AnimData record(name.c_str());
                            const bool loaded = loads.load(record);
                            events = record.data ? record.data->events.size() : 0;
                            if (record.hasObject()) record.deleteObject();
                            return loaded;
                        }};
    ASSERT_TRUE(readWith(reader, "").read);
    const std::size_t fileEvents = events;
    const Answer whole = readWith(reader, own->bytes);
    ASSERT_TRUE(whole.read) << whole.text();
    const std::size_t shippedEvents = events - fileEvents;
    EXPECT_GT(shippedEvents, 0u);
    const Answer cut = readWith(reader, own->bytes.substr(0, own->bytes.size() - 1));
    EXPECT_TRUE(cut.read) << cut.text();
    EXPECT_EQ(events, fileEvents + shippedEvents - 1) << "the last line, without its line feed, is taken";
    std::set<std::string> kinds;
    for (const Shipped& other : shippedFiles()) {
        if (other.mask == ".events" || !kinds.insert(kindOf(other.mask, other.name)).second) continue;
        SCOPED_TRACE(other.name + other.mask);
        const Answer answer = readWith(reader, other.bytes);
        EXPECT_TRUE(answer.read) << "the animation is refused:" << answer.text();
        EXPECT_EQ(events, fileEvents) << "takes events from another kind's bytes";
        if (other.bytes.find('\0') != std::string::npos) {
            EXPECT_TRUE(answer.named(reader.name)) << "refused without naming the animation:" << answer.text();
        }
    }
    EXPECT_GE(kinds.size(), 20u);
}
