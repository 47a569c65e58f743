// What the writer programs accept, the game loads: each writer is run as a
// game maker runs it on a source at the edges of what it takes, its outputs
// are stored in a package, and the game's own data managers load every one
// of them without an error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "animation/AnimationDataManager.h"
#include "control/PathGridDataManager.h"
#include "control/SurfaceDataManager.h"
#include "control/Y3PhysicsModelData.h"
#include "effects/LightSetLibrary.h"
#include "effects/ParticleData.h"
#include "effects/RainMap.h"
#include "effects/SkyDataManager.h"
#include "foundation/DataStream.h"
#include "foundation/Image.h"
#include "foundation/Log.h"
#include "game/DialogDataManager.h"
#include "game/QuestDataManager.h"
#include "game/SceneActionDataManager.h"
#include "game/WaypointDataManager.h"
#include "model/ModelDataManager.h"
#include "platform/d3d9/D3DX9.h"
#include "render/FontData.h"
#include "resources/PackageDatabase.h"
#include "script/ScriptVariable.h"
#include "resources/ResourceTestSupport.h"
#include "support/TestSupport.h"

namespace {

using Args = std::vector<std::string>;

struct Writer {
    const char* program;
    std::string source;
    Args outputs;  // after the source, relative to the run's folder
    bool fromSource = true;  // false: the writer is given the outputs' arguments alone
};

// A screen-action source of one action over the cell (x, y): its fields,
// and its 192 rows of 256 cells each.
std::string actionSource(const std::string& fields, int x, int y) {
    std::string text = "screen yard\ngrid door\n" + fields;
    for (int row = 0; row < 192; ++row) {
        std::string cells(256, '.');
        if (row == y) cells[static_cast<std::size_t>(x)] = 'X';
        text += (row < 10 ? "d0" : "d") + std::to_string(row) + " " + cells + "\n";
    }
    return text;
}

// Sources the writers take, each at the edge of what the game takes.
std::vector<Writer> writers() {
    return {
        // Commands whose object is optional, given none.
        {WRITER_DLGWRITE,
         "dialog keeper\nlabel greet\nphrase hello 3600\n  3600 voice - hello\n  0 sound - bell\n  0 script - fn\n"
         "  0 camera - [2 !view]\nphrase bye 0\n  0 teleport keeper quay\n",
         {"out/keeper.dlg"}},
        // Colours far out of 0 to 1 are drawn saturated.
        {WRITER_PARTICLEWRITE,
         "name glow\nlayer core\nperiod 599 1\ncolor 2000 1 1 1 -3 0 0 1\ntint 5000 1 1 1\nframes 1 4\n",
         {"out/glow.effect"}},
        {WRITER_PHYSICSWRITE,
         "model crate\nactor box lid size 1 0.1 1\nactor sphere ball radius 0.5\njoint fixed weld actors 0 1\n"
         "actor convex rock\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
         "actor mesh floor flags static\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 0 1\ntriangle 0 1 2\n"
         // One triangle of no area beside one that holds; flags as a word of bits.
         "actor mesh deck flags 0x1\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 0 1\ntriangle 0 0 0\ntriangle 0 1 2\n"
         "actor convex stone\nvertex 0 0 0\nvertex 0 0 0\nvertex 1 0 0\nvertex 2 0 0\nvertex 0 0 1\n"
         "surface wood restitution 0\n",
         {"out"}},
        {WRITER_SCENEWRITE,
         "scene hall\nsky\nlightset hall_default\nwaypoint point door\n"
         "waypoint camera view matrix 1 0 0  0 0.9397 0.3420  0 -0.3420 0.9397  0 5 -14\n"
         // Axes at right angles as their rows' four decimals give them.
         "light direct sun matrix 0.8 0 -0.6  0.36 0.8 0.48  0.48 -0.6 0.64  -38.4 48 -51.2 distance 120\n"
         "screen main\n"
         "action door order 2147483647 help -5 7 colour 2 0 0 flags 2147483647 cells 0 0 255 191\n",
         {"out"}},
        {WRITER_ASWRITE, "screen yard\nscreen quay\n", {"out/yard.as"}},
        // Blanks before a value, as every writer takes them.
        {WRITER_ASWRITE,
         actionSource("order  7\nhelp.x 10\nhelp.y  -3\ncolor.r 1\ncolor.g  0.5\ncolor.b 0\nflags  2\n", 255, 191),
         {"out/yard.as"}},
        {WRITER_VARWRITE, "game.score number  7\ngame.open boolean  true \ngame.name string caf\xC3\xA9\n",
         {"out/globals.ptxt4"}},
        {WRITER_WPWRITE,
         "type Point\nid door\npose "
         "0000803F0000000000000000000000000000803F0000000000000000000000000000803F000000000000000000000000\n",
         {"out/hall.wp"}},
        {WRITER_QUESTWRITE, "quest harbour\nevent start\ndo say hi\nobject boat\naction use\ncase a\ndo x\ncase b\n",
         {"out/harbour.quest"}},
        // A model with its level's mesh, an animation with side events,
        // a tracker map, a lip track and a rules table.
        {WRITER_MODELWRITE,
         "model crate\nelement body\nlod\nmeshstream 4\nvertex p 0 0 0\nvertex p 1 0 0\nvertex p 0 1 0\n"
         "index 0 1 2\nsubset 0 0 3 3\nbone root -1\nbox 1 1 1\nlod\nlod\n"
         "anim crate.rock 5 loop\ntrack root 0 4\nchannel rw 0 1\nevent 0 4 sound=creak\nsideevent 4 4 sound=splash\n"
         "map crate\nmapbone root 1 1 1 0 0\nmapbone tip 1 0 0 0 0.5\n"
         "lip crate.hello 3600\nlipframe 0 0 0 0 0 1 0 0\n"
         "ctrlrules crate\nctrlrule stance * * * * *\nctrlelement crate.rock 0 1 0 0 1 1\n"
         // The largest times and speed a float holds.
         "ctrlrule movement * walk * * *\nctrlelement crate.rock 2 3.4e38 0.2 0 1 3.4e38\n",
         {"out"}},
        // Whole numbers written with a decimal point.
        {WRITER_MODELWRITE,
         "anim walk 5.0\ntrack root 0 4.0\nchannel tx 1.0 0 1 2 3\nevent 1.0 3. sound=step\n"
         "sideevent 2 4.00 sound=splash\n"
         "model crate\ntextureset 1.0\nelement body\nlod\nmeshstream 4\nvertex p 0 0 0\nvertex p 1 0 0\n"
         "vertex p 0 1 0\nindex 0 1 2\nsubset 0.0 0 3.0 3. group 2.00\nbone root -1\nbox 1 1 1\nlod\nlod\n",
         {"out"}},
        // The demo's textures: packed, and compressed with an alpha mask.
        {WRITER_TEXWRITE, "", {"out"}, false},
#if defined(FONTWRITE)
        // The largest size whose texture the game takes whole.
        {FONTWRITE, "", {FONT_FILE, "100", "out", "menu"}, false},
#endif
        // A floor below 0 within its height range, no climb (only cells of
        // one height link), a character of two bytes in a map row (one
        // column, no cell).
        {WRITER_GRIDWRITE, "height -0.5 32\nclimb 0\nfloor -0.5\n|.\xC3\xA9.\nfloor 0\n|  .\n", {"out/grid_yard.grid"}},
        {WRITER_RAINWRITE, "name court\ngrid 2 2\ndropsize 0.1 0.1\nframes 4 4\ncell 1 1 0\nindex 0 0 0\nindex 0 1 -1\n",
         {"out/court.rain", "out/court.raindata"}},
    };
}

// The writer's files under out/, as stored files of a package.
std::vector<testing_support::FixtureFile> storedOutputs(const std::string& folder) {
    std::vector<testing_support::FixtureFile> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::filesystem::path path = entry.path();
        files.push_back(resource_tests::storedFile(path.extension().string(), path.stem().string(),
                                                   testing_support::readFile(path.string())));
    }
    return files;
}

// Loads one stored file through the manager the game reads its kind with.
struct GameLoaders {
    DialogDataManager dialogs;
    ParticleDataManager effects;
    PhysicsModelDataManager physics;
    SurfaceDataManager surfaces;
    SkyDataManager skies;
    LightSetLibrary lightSets;
    WaypointDataManager waypoints;
    SceneActionDataManager actions;
    QuestDataManager quests;
    RainMapDataManager rain;
    ModelDataManager models;
    AnimationDataManager animations;
    AnimationTrackerMapManager maps;
    AnimCtrlRulesManager rules;
    MorphDataManager lips;
    FontData fonts;
    PathGridDataManager grids;

    static bool headerAndData(ResourceManagerBase& manager, ResourceRecord* record, bool data) {
        if (!record || !(record->has(kResourceHeaderLoaded) || manager.loadHeader(record, nullptr))) return false;
        return !data || manager.loadData(record);
    }

    bool load(const std::string& kind, const std::string& name) {
        const char* n = name.c_str();
        if (kind == ".dlg")
            return dialogs.getOrCreate(n, true) && dialogs.findLabelByName((name + ".greet").c_str()) != nullptr;
        if (kind == ".effect") return effects.acquire(n) != nullptr;
        if (kind == ".grid") return grids.acquire(n) != nullptr;
        // A header file, then its data file.
        if (kind == ".fh4" || kind == ".fy3")
            return headerAndData(physics, physics.getOrCreate(n, true), kind == ".fy3");
        if (kind == ".rain" || kind == ".raindata")
            return headerAndData(rain, rain.getOrCreate(n, true), kind == ".raindata");
        if (kind == ".mh4" || kind == ".my3")
            return headerAndData(models, models.getOrCreate(n, true), kind == ".my3");
        // An animation reads its side events with it.
        if (kind == ".ani4" || kind == ".events") return headerAndData(animations, animations.getOrCreate(n, true), false);
        if (kind == ".amap") return headerAndData(maps, maps.getOrCreate(n, true), false);
        if (kind == ".adb") {
            const AnimCtrlRulesData* table = rules.loadRules(n, true);
            return table && table->data;
        }
        if (kind == ".lip") return lips.loadTrack(lips.getOrCreate(n, true)) != nullptr;
        if (kind == ".font4") return fonts.acquire(n) != nullptr;
        // A texture as its loader reads it from the packages: a DDS file
        // whole, a ".jpg" picture and its ".png" alpha mask decoded.
        if (kind == ".dds" || kind == ".jpg" || kind == ".png") {
            MemoryStream stream;
            if (!loadResource(kind, name, "", stream) || stream.size() <= 0) return false;
            D3DXIMAGE_INFO info{};
            TgaImage image;
            return kind == ".dds" ? D3DXGetImageInfoFromFileInMemory(stream.data(), UINT(stream.size()), &info) == S_OK &&
                                        info.Width <= 4096 && info.Height <= 4096
                                  : decodeImage(stream.data(), std::size_t(stream.size()), image) && image.pixels();
        }
        if (kind == ".mat") return surfaces.request(n) != nullptr;
        if (kind == ".sky") return skies.loadHeader(skies.getOrCreate(n, true), nullptr);
        if (kind == ".ls") return lightSets.request(n) != nullptr;
        if (kind == ".wp") return waypoints.dataOf(waypoints.getOrCreate(n, true)) != nullptr;
        if (kind == ".as") return actions.dataOf(actions.getOrCreate(n, true)) != nullptr;
        if (kind == ".ptxt4") {
            MemoryStream stream;
            if (!loadResource(kind, name, "", stream)) return false;
            stream.setPosition(0);
            ScriptVariable root(n, ScriptVariable::TypeArray);
            return root.read(stream, false) == stream.size();
        }
        if (kind == ".quest") {
            QuestRecord quest;
            return quests.initialize() && quests.selectQuest(quest, n);
        }
        // The scene record is loaded by the scene's own road.
        return kind == ".ms4";
    }
};

TEST(WriterOutputsLoad, EveryWritersAcceptedOutputsLoadInTheGame) {
    for (const Writer& writer : writers()) {
        SCOPED_TRACE(writer.program);
        testing_support::TempDir dir;
        Args arguments;
        if (writer.fromSource) {
            testing_support::writeFile(dir.file("source.txt"), writer.source);
            arguments.push_back("source.txt");
        }
        arguments.insert(arguments.end(), writer.outputs.begin(), writer.outputs.end());
        std::string errors;
        ASSERT_EQ(testing_support::runProgram(writer.program, arguments, {}, dir.path(), 300, &errors), 0) << errors;
        const std::vector<testing_support::FixtureFile> files = storedOutputs(dir.file("out"));
        ASSERT_FALSE(files.empty());
        resource_tests::ScopedPackages packages(files);
        ASSERT_TRUE(packages.built());
        GameLoaders game;
        const std::size_t mark = packages.log().recordCount();
        for (const testing_support::FixtureFile& file : files) {
            SCOPED_TRACE(file.name + file.mask);
            EXPECT_TRUE(game.load(file.mask, file.name));
        }
        const std::vector<LogRecord> records = packages.log().records();
        for (std::size_t i = mark; i < records.size(); ++i) EXPECT_GT(records[i].level, LevelError) << records[i].text;
    }
}

}  // namespace
