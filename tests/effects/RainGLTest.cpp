// Rain drawn on the GL backend of our Direct3D 9: a scene whose rain map
// and sky come from the scene writer's "rain" and "sky" lines, the rain
// shown through the game core (as the scripts' world shows it) and frames
// of the game's own passes: the scene context queues the sky and the rain,
// the object pass draws them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/GameCore.h"
#include "app/SaveGame.h"
#include "effects/RainMap.h"
#include "effects/RainMapTracer.h"
#include "effects/SkyDataManager.h"
#include "effects/Y3Sky.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/TimeCore.h"
#include "platform/D3D9TestSupport.h"
#include "platform/FileSystem.h"
#include "model/DXStreams.h"
#include "model/Y3MeshStream.h"
#include "render/RenderCore.h"
#include "render/ShaderPackageSupport.h"
#include "render/VideoCore.h"
#include "resources/PackageDatabase.h"
#include "render/shaders/ShaderCore.h"
#include "render/states/DXStateCache.h"
#include "scene/CameraCore.h"
#include "scene/CameraFixture.h"
#include "scene/SceneDescription.h"
#include "support/TestSupport.h"
#include "textures/DdsWriter.h"
#include "textures/MemoryTextureEnvironment.h"
#include "effects/SkySceneGLFixture.h"

namespace {

// A blue day sky without fog, the same blue in clear weather (its sky
// colour) and in the rainy form the sky takes while rain is shown (its
// cloud colour), and a rain map of 7 x 7 cells around the camera at the
// origin, ground 2 below the eye.
const char* const kScene =
    "scene camroom\n"
    "sky\n"
    "sky all all skyfog 0\n"
    "sky day all skycolor 0.2 0.4 0.8 cloudscolor 0.2 0.4 0.8\n"
    "rain origin -35 -2 -35\n"
    "rain grid 7 7\n"
    "rain dropcolour 1 1 1\n"
    "rain droppass 0.15 0.3\n"
    "rain textures drop ripple\n";

struct RainFixture {
    std::string rain, data, sky;
};

// The scene's files as the scene writer makes them, with its rain lines.
RainFixture sceneFiles(const std::string& rainLines) {
    scene_tools::SceneDescription description;
    std::string error;
    EXPECT_TRUE(scene_tools::parseSceneDescription(std::string(kScene) + rainLines, description, error)) << error;
    std::vector<writer_output::File> files;
    EXPECT_TRUE(scene_tools::sceneFiles(description, files, error)) << error;
    RainFixture fixture;
    for (const writer_output::File& file : files) {
        if (file.name == "camroom.rain") fixture.rain = file.bytes;
        if (file.name == "camroom.raindata") fixture.data = file.bytes;
        if (file.name == "camroom.sky") fixture.sky = file.bytes;
    }
    return fixture;
}

std::vector<std::uint8_t> whiteTexture() {
    texture_tools::DdsImage image;
    image.width = image.height = 8;
    image.blocks.push_back(std::vector<std::uint8_t>(8 * 8 * 4, 255));
    return texture_tools::writeDds(image);
}

class RainGLTest : public sky_test::SkySceneGLFixture {
protected:
    // Each test builds its scene (build) with its own rain lines.
    void SetUp() override {}

    // The scene with its rain map from the rain lines; drop and ripple
    // textures unless left out.
    // A damaged data form keeps only its first damagedBytes (all of it when
    // negative).
    void build(const std::string& rainLines, bool withTextures = true, long damagedBytes = -1,
               std::initializer_list<std::string> models = {}) {
        startRender();
        if (HasFatalFailure()) return;
        textures.files["sky_main.dds"] = whiteTexture();
        textures.files["sky_rain.dds"] = whiteTexture();
        if (withTextures) {
            textures.files["drop.dds"] = whiteTexture();
            textures.files["ripple.dds"] = whiteTexture();
        }
        files = sceneFiles(rainLines);
        if (damagedBytes >= 0) files.data.resize(std::size_t(damagedBytes));
        ASSERT_FALSE(files.rain.empty());
        ASSERT_FALSE(files.data.empty());
        enterScene({{".sky", "camroom", files.sky, ""},
                    {".rain", "camroom", files.rain, ""},
                    {".raindata", "camroom", files.data, "", packData}},
                   models);
    }

    // One frame a tenth of a second on; its bytes and the primitives and
    // draws it made.
    std::vector<std::uint8_t> frame(std::uint64_t* primitives = nullptr, std::uint64_t* draws = nullptr) {
        return SkySceneGLFixture::frame(0.1, primitives, draws);
    }

    // The primitives and draws the rain adds to the sky's frame, before and
    // after the rain maps' buffers are made again as after a device reset.
    void expectRainDraws(std::uint64_t primitives, std::uint64_t draws) {
        std::uint64_t sky = 0, skyDraws = 0, drawn = 0, rainDraws = 0;
        frame(&sky, &skyDraws);
        EXPECT_TRUE(gameCore.visible_rain(true));
        frame(&drawn, &rainDraws);
        EXPECT_EQ(drawn - sky, primitives) << allLines();
        EXPECT_EQ(rainDraws - skyDraws, draws);
        Scene& scene = *world->scene;
        ASSERT_NE(scene.rainMap, nullptr);
        EXPECT_EQ(scene.rainMap->flags, kRainShown | kRainMapLoaded | kRainMapAllocated);
        RainMapDataManager& manager = *rainMapDataManager();
        manager.releaseBuffers();
        EXPECT_TRUE(manager.allocateAll());
        frame(&drawn, &rainDraws);
        EXPECT_EQ(drawn - sky, primitives) << "after the reset";
    }

    bool logged(const std::string& text) const {
        for (const LogRecord& r : gameCore.log->records())
            if (r.text.find(text) != std::string::npos) return true;
        return false;
    }

    // The scene's files as written, and whether the package packs the data file.
    RainFixture files;
    bool packData = true;
};

// Drops of 45 cells in the drop pass ((1 - d)^2 of 400 each, 3,780 in
// all) and ripples of 45 in the ripple pass (1 - d^2, 10,864), two
// triangles each, over the sky's dome.
TEST_F(RainGLTest, TheCellsAroundTheCameraDrawTheirShareOfDrops) {
    build("rain box -35 -35 35 35 -2\n");
    expectRainDraws(2 * (3780 + 10864), 90);
}

// The camera's cell marked -1 draws no drops, and in the ripple pass the
// empty-cell stream at its corner.
TEST_F(RainGLTest, ACellWithoutGroundDrawsOnlyTheEmptyCellsRipples) {
    build("rain box -35 -35 35 35 -2\nrain index 3 3 -1\n");
    expectRainDraws(2 * (3780 - 400 + 10864), 89);
}

// With rain shown the frame differs from the frame without it by streaks
// over the cells with ground, left of the eye; the cells the map marks -1
// (every cell right of x 0) stay as the sky drew them.
TEST_F(RainGLTest, StreaksFallOverTheCellsWithGroundAndNotOverEmptyCells) {
    build("rain box -35 -35 0 35 -2\nrain ripplecolour 0 0 0\n");
    const std::vector<std::uint8_t> dry = frame();
    gameCore.visible_rain(true);
    const std::vector<std::uint8_t> wet = frame();
    int left = 0, right = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const std::size_t at = (std::size_t(y) * 64 + std::size_t(x)) * 4;
            const bool differs = std::abs(int(dry[at]) - int(wet[at])) + std::abs(int(dry[at + 1]) - int(wet[at + 1])) +
                                     std::abs(int(dry[at + 2]) - int(wet[at + 2])) > 12;
            if (differs && x < 30) ++left;
            if (differs && x >= 36) ++right;
        }
    EXPECT_GT(left, 40) << allLines();
    EXPECT_EQ(right, 0);
    // Hidden again, the rain is dropped and the frame is the dry one.
    gameCore.visible_rain(false);
    EXPECT_EQ(world->scene->rainMap, nullptr);
    EXPECT_EQ(frame(), dry);
}

// Without its textures the rain still makes its buffers, but the push
// reports failure: the rain is turned off (state 16) and released on the
// next frame; nothing of it is drawn.
TEST_F(RainGLTest, MissingTexturesTurnTheRainOff) {
    build("rain box -35 -35 35 35 -2\n", false);
    std::uint64_t sky = 0, drawn = 0;
    frame(&sky);
    gameCore.visible_rain(true);
    frame(&drawn);
    Scene& scene = *world->scene;
    ASSERT_NE(scene.rainMap, nullptr);
    EXPECT_TRUE(logged("Can't allocate rain map [drops] texture"));
    EXPECT_TRUE(logged("Can't allocate rain map [ripple] texture"));
    EXPECT_EQ(scene.rainMap->flags & (kRainShown | kRainPushFailed | kRainMapAllocated), kRainPushFailed);
    ASSERT_NE(scene.rainMap->record, nullptr);
    EXPECT_TRUE(scene.rainMap->record->has(kResourceAllocated));
    EXPECT_EQ(drawn, sky);
    frame(&drawn);
    EXPECT_EQ(scene.rainMap->flags & kRainMapLoaded, 0u);
    EXPECT_EQ(drawn, sky);
}

// A rain map whose data file is damaged is refused with its messages; the
// push fails, the rain is turned off and the scene draws on without it.
TEST_F(RainGLTest, ADamagedRainMapLeavesTheSceneWithoutRain) {
    build("rain box -35 -35 35 35 -2\n", true, 100);
    std::uint64_t sky = 0, drawn = 0;
    frame(&sky);
    gameCore.visible_rain(true);
    frame(&drawn);
    EXPECT_TRUE(logged("Rain map [camroom]: index table cut short")) << allLines();
    EXPECT_TRUE(logged("Can't allocate rain data [camroom] mesh streams"));
    EXPECT_TRUE(logged("Rain map [camroom] turned off: it could not be pushed"));
    Scene& scene = *world->scene;
    ASSERT_NE(scene.rainMap, nullptr);
    EXPECT_EQ(scene.rainMap->flags & (kRainShown | kRainPushFailed), kRainPushFailed);
    frame(&drawn);
    EXPECT_EQ(drawn, sky);
}

// Rain is drawn only with shaders: once the video mode has none, the
// pushed rain gives back its textures and buffers and nothing of it is
// drawn; with shaders again it is pushed and drawn again.
TEST_F(RainGLTest, WithoutShadersTheRainIsReleasedAndNotDrawn) {
    build("rain box -35 -35 35 35 -2\n");
    gameCore.visible_rain(true);
    std::uint64_t wet = 0, drawn = 0;
    frame(&wet);
    Scene& scene = *world->scene;
    ASSERT_NE(scene.rainMap->flags & kRainMapLoaded, 0u);
    textures.setup.details = 0;
    frame(&drawn);
    EXPECT_EQ(scene.rainMap->flags & (kRainMapLoaded | kRainMapAllocated), 0u);
    EXPECT_FALSE(scene.rainMap->record->has(kResourceAllocated));
    EXPECT_LT(drawn, 2000u);  // the fixed-function sky alone
    textures.setup.details = 1;
    frame(&drawn);
    EXPECT_EQ(drawn, wet);
}

// The generator through the game core: the scene (without models) is seen
// from above over the rain's user bounds (-100 to 100: 20 x 20 cells, one
// tile of 512 texels), the empty tile is reported, every cell is left
// without ground, and the result cannot be stored by the game.
TEST_F(RainGLTest, GeneratingARainMapTracesTheSceneAndCannotStoreIt) {
    build("rain box -35 -35 35 35 -2\n");
    EXPECT_FALSE(gameCore.scene_generateRainMap());
    for (const char* line : {"rain_min(-100.0,-100.0,-100.0)", "Prepare rain map render tracer (1x1)...",
                             "Rain map segment [0_0] is empty", "rain map progress = 100%", "Rain map render tracer is DONE",
                             "Can't save rain data [camroom] to file [camroom.raindata]", "Fail to generate rain map"})
        EXPECT_TRUE(logged(line)) << line << "\n" << allLines();
    Scene& scene = *world->scene;
    ASSERT_NE(scene.rainMap, nullptr);
    ASSERT_TRUE(scene.rainMap->record->data);
    EXPECT_TRUE(scene.rainMap->record->data->segments.empty());
}

// Popping the scene pops its rain (textures and buffers given back); the
// rain stays shown and is pushed and drawn again after the next push.
TEST_F(RainGLTest, APoppedSceneGivesBackItsRainAndDrawsItAgainWhenPushed) {
    build("rain box -35 -35 35 35 -2\n");
    gameCore.visible_rain(true);
    std::uint64_t wet = 0, drawn = 0;
    frame(&wet);
    Scene& scene = *world->scene;
    ASSERT_TRUE(scene.pop(0));
    EXPECT_EQ(scene.rainMap->flags & (kRainMapLoaded | kRainMapAllocated), 0u);
    EXPECT_FALSE(scene.rainMap->record->has(kResourceAllocated));
    EXPECT_NE(scene.rainMap->flags & kRainShown, 0u);
    ASSERT_TRUE(scene.push());
    frame(&drawn);
    EXPECT_EQ(drawn, wet);
}

}  // namespace

namespace {

// A generation while the rain is shown hands the rain map back whole: the
// next frames draw the same rain as before it.
TEST_F(RainGLTest, ARainShownDuringAGenerationIsDrawnAgainAfterIt) {
    build("rain box -35 -35 35 35 -2\n");
    gameCore.visible_rain(true);
    std::uint64_t wet = 0, drawn = 0;
    frame(&wet);
    EXPECT_FALSE(gameCore.scene_generateRainMap());
    frame();
    frame(&drawn);
    EXPECT_EQ(drawn, wet) << allLines();
    Scene& scene = *world->scene;
    EXPECT_EQ(scene.rainMap->flags, kRainShown | kRainMapLoaded | kRainMapAllocated);
}

}  // namespace

namespace {

// The height pass over a scene with a model: the tracer reads the top of
// a slab (a quad of half size 1 at height 0.5 over its placement) where it
// stands and no geometry beside it.
TEST_F(RainGLTest, TheTracerReadsTheHeightOfAModelFromAbove) {
    build("rain box -35 -35 35 35 -2\n", true, -1,
          {"model slab\nelement top\nlod\nmeshstream 4\n"
           "vertex p -1 0.5 -1 n 0 1 0 t 0 0\nvertex p 1 0.5 -1 n 0 1 0 t 1 0\n"
           "vertex p -1 0.5 1 n 0 1 0 t 0 1\nvertex p 1 0.5 1 n 0 1 0 t 1 1\n"
           "index 0 1 2 2 1 3\nsubset 0 0 6 4 kind 6 face 1 diffuse drop\nbox 1 0.5 1\n"});
    Scene& scene = *world->scene;
    GameObject* slab = scene.createModel("slab", "slab1", testing_support::poseAt(4.0f, 1.0f, 4.0f), 0);
    ASSERT_NE(slab, nullptr);
    ASSERT_TRUE(slab->push());
    frame();
    RainMapTracer tracer;
    ASSERT_TRUE(tracer.init(64, 64)) << allLines();
    ASSERT_TRUE(tracer.run(0.0f, 0.0f, 20.0f, 20.0f, 10.0f, -5.0f)) << allLines();
    const struct {
        float x, z, height;
    } cases[] = {{4.0f, 4.0f, 1.5f}, {3.4f, 4.6f, 1.5f}, {-5.0f, -5.0f, -1000.0f}, {6.0f, 4.0f, -1000.0f}};
    for (const auto& c : cases) EXPECT_NEAR(tracer.sampleHeight(c.x, c.z), c.height, 0.05f) << c.x << " " << c.z;
    tracer.release();
}

}  // namespace

namespace {

// The rain data the scene's shown rain holds.
RainData& shownRain(testing_support::CameraScene& world) { return *world.scene->rainMap->record->data; }

// Each segment's vertices as the written data file holds them.
std::vector<std::string> storedVertices(const RainFixture& files) {
    std::string header = files.rain, data = files.data;
    Y3RainMapData record("copy");
    MemoryStream headerStream(header.data(), std::int32_t(header.size()));
    MemoryStream dataStream(data.data(), std::int32_t(data.size()));
    std::vector<std::string> out;
    if (record.readHeader(headerStream) < 0 || record.readData(dataStream) < 0) return out;
    for (const RainSegment& segment : record.data->segments)
        out.emplace_back(reinterpret_cast<const char*>(segment.stream->getData()), std::size_t(segment.stream->getSize()));
    return out;
}

// What a segment's device buffer holds; empty without one.
std::string bufferBytes(RainSegment& segment) {
    DXVertexStream& buffer = segment.stream->vertexStream();
    if (!buffer.buffer()) return {};
    const void* bytes = buffer.lock(D3DLOCK_READONLY);
    std::string out;
    if (bytes) out.assign(static_cast<const char*>(bytes), std::size_t(buffer.count()) * std::size_t(buffer.stride()));
    buffer.unlock();
    return out;
}

// The package file that holds the scene's data file, and the stored record's
// place in it.
struct StoredRecord {
    std::string path;
    std::uint32_t offset = 0, size = 0;
};
StoredRecord storedDataRecord() {
    FilePackageDBData* packages = packageData();
    const std::uint32_t id = packages ? packages->find(".raindata", "camroom", "") : 0;
    const PackageFileEntry* entry = id ? packages->entry(id) : nullptr;
    const PackageRecord* package = entry ? packages->package(entry->package, entry->folder) : nullptr;
    if (!package) return {};
    return {platform::hostPath(package->path), entry->offset, entry->size};
}

// Overwrites bytes of a file in place, as a package changed on disk.
void overwrite(const std::string& path, std::uint64_t at, const std::string& bytes) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file.is_open()) << path;
    file.seekp(std::streamoff(at));
    file.write(bytes.data(), std::streamsize(bytes.size()));
    ASSERT_TRUE(file.good());
}

// The primitives one cell draws at (dx, dz) from the camera's cell in both passes.
std::uint64_t cellPrimitives(std::int32_t dx, std::int32_t dz) {
    return 2 * std::uint64_t(rainDropsDrawn(dx, dz, false) + rainDropsDrawn(dx, dz, true));
}

std::size_t countLogged(const std::string& text) {
    std::size_t n = 0;
    for (const LogRecord& r : gameCore.log->records())
        if (r.text.find(text) != std::string::npos) ++n;
    return n;
}

class RainReReadTest : public RainGLTest {
protected:
    // The rain of 7 x 7 cells with ground everywhere drawn with the camera
    // at the origin (its primitives in wet), then the camera walked 40
    // units along +x, so that the cells of columns 0 to 3 leave the view.
    void drawAndWalkAway() {
        build("rain box -35 -35 35 35 -2\n");
        if (HasFatalFailure()) return;
        gameCore.visible_rain(true);
        frame(&wet);
        RainData& data = shownRain(*world);
        ASSERT_EQ(data.segments.size(), 49u) << allLines();
        // Each buffer holds its cell; the streams keep no vertices.
        for (RainSegment& segment : data.segments) {
            EXPECT_NE(segment.stream->vertexStream().buffer(), nullptr);
            EXPECT_EQ(segment.stream->getCount(), 0);
        }
        cameraX = 40.0f;
        std::uint64_t away = 0;
        frame(&away);
        EXPECT_LT(away, wet);
        for (std::int32_t z = 0; z < 7; ++z)
            for (std::int32_t x = 0; x < 7; ++x) {
                RainSegment& segment = data.segments[std::size_t(data.cellEntry(x, z))];
                EXPECT_EQ(segment.stream->vertexStream().buffer() != nullptr, x >= 4) << x << " " << z;
            }
    }

    // The segment of the cell in column 0 on the camera's row.
    std::size_t edgeSegment() { return std::size_t(shownRain(*world).cellEntry(0, 3)); }

    std::uint64_t wet = 0;
};

// A cell that left the view and comes back is read again from the package
// and draws the same vertices as before; its stream lets them go again
// once uploaded. The data form written afterwards is the file's byte for
// byte, read from the package where the vertices went.
TEST_F(RainReReadTest, ACellComingBackIntoViewDrawsTheSameVerticesAgain) {
    drawAndWalkAway();
    if (HasFatalFailure()) return;
    const std::vector<std::string> stored = storedVertices(files);
    ASSERT_EQ(stored.size(), 49u);
    cameraX = 0.0f;
    std::uint64_t back = 0;
    frame(&back);
    EXPECT_EQ(back, wet) << allLines();
    RainData& data = shownRain(*world);
    for (std::size_t i = 0; i < data.segments.size(); ++i) {
        RainSegment& segment = data.segments[i];
        EXPECT_FALSE(segment.damaged);
        EXPECT_EQ(segment.stream->getCount(), 0) << i;
        EXPECT_TRUE(bufferBytes(segment) == stored[i]) << "segment " << i;
    }
    MemoryStream out;
    ASSERT_EQ(data.writeData(out), std::int32_t(files.data.size())) << allLines();
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(out.data()), std::size_t(out.size())) == files.data);
    // After a device reset every cell in view is read again and drawn.
    RainMapDataManager& manager = *rainMapDataManager();
    manager.releaseBuffers();
    ASSERT_TRUE(manager.allocateAll());
    frame(&back);
    EXPECT_EQ(back, wet) << allLines();
    for (std::size_t i = 0; i < data.segments.size(); ++i)
        EXPECT_TRUE(bufferBytes(data.segments[i]) == stored[i]) << "segment " << i << " after the reset";
}

// A rain wider than the view (11 x 7 cells, the camera's cell in column 7,
// columns 0 to 3 out of view) keeps no vertices read from the package: the
// push leaves each cell its checksum only (the records never lie beside
// the whole unpacked file), the first frame reads the cells in view again,
// and the cells out of view are read when the camera walks toward them;
// all draw the vertices the file holds.
TEST_F(RainReReadTest, CellsKeepNoVerticesUntilTheyComeIntoView) {
    build("rain origin -75 -2 -35\nrain grid 11 7\nrain box -75 -35 35 35 -2\n");
    if (HasFatalFailure()) return;
    gameCore.visible_rain(true);
    // Pushed as the first frame pushes it.
    ASSERT_TRUE(world->scene->rainMap->push()) << allLines();
    RainData& data = shownRain(*world);
    ASSERT_EQ(data.segments.size(), 77u) << allLines();
    for (const RainSegment& segment : data.segments) EXPECT_EQ(segment.stream->getCount(), 0);
    frame(&wet);
    const std::vector<std::string> stored = storedVertices(files);
    ASSERT_EQ(stored.size(), 77u);
    for (std::int32_t z = 0; z < 7; ++z)
        for (std::int32_t x = 0; x < 11; ++x) {
            RainSegment& segment = data.segments[std::size_t(data.cellEntry(x, z))];
            EXPECT_EQ(segment.stream->vertexStream().buffer() != nullptr, x >= 4) << x << " " << z;
            EXPECT_EQ(segment.stream->getCount(), 0) << x << " " << z;
        }
    cameraX = -40.0f;
    std::uint64_t there = 0;
    frame(&there);
    EXPECT_EQ(there, wet) << allLines();
    for (std::int32_t z = 0; z < 7; ++z)
        for (std::int32_t x = 0; x < 11; ++x) {
            const std::size_t i = std::size_t(data.cellEntry(x, z));
            RainSegment& segment = data.segments[i];
            EXPECT_FALSE(segment.damaged);
            EXPECT_EQ(segment.stream->getCount(), 0) << x << " " << z;
            ASSERT_EQ(segment.stream->vertexStream().buffer() != nullptr, x <= 6) << x << " " << z;
            if (x <= 6) {
                EXPECT_TRUE(bufferBytes(segment) == stored[i]) << x << " " << z;
            }
        }
}

// The stored data file holds the records as they are (not packed): the
// vertices of one cell's record are damaged on disk while the cell is out
// of view. Coming back, that cell is logged once and not drawn, every
// other cell is; the data form can no longer be written whole.
TEST_F(RainReReadTest, ACellDamagedInThePackageIsLoggedOnceAndNotDrawn) {
    packData = false;
    drawAndWalkAway();
    if (HasFatalFailure()) return;
    const StoredRecord record = storedDataRecord();
    ASSERT_FALSE(record.path.empty());
    RainData& data = shownRain(*world);
    const RainSegment& edge = data.segments[edgeSegment()];
    // The raw record's bytes lie at the segment's offset in the entry.
    const std::string package = testing_support::readFile(record.path);
    ASSERT_EQ(package.compare(record.offset + edge.offset, edge.size, files.data, edge.offset, edge.size), 0);
    overwrite(record.path, std::uint64_t(record.offset) + edge.offset + 12 + 40 * 7, std::string(16, '\xff'));
    cameraX = 0.0f;
    std::uint64_t back = 0;
    frame(&back);
    const std::string message = "Rain map [camroom]: cell record " + std::to_string(edgeSegment()) +
                                " of data file [camroom.raindata] is damaged";
    EXPECT_EQ(countLogged(message), 1u) << allLines();
    EXPECT_EQ(back, wet - cellPrimitives(-3, 0));
    EXPECT_TRUE(data.segments[edgeSegment()].damaged);
    EXPECT_EQ(data.segments[edgeSegment()].stream->vertexStream().buffer(), nullptr);
    for (std::size_t i = 0; i < data.segments.size(); ++i)
        if (i != edgeSegment()) {
            EXPECT_NE(data.segments[i].stream->vertexStream().buffer(), nullptr) << i;
        }
    // The damaged cell is not tried again each frame.
    frame(&back);
    EXPECT_EQ(countLogged(message), 1u);
    EXPECT_EQ(back, wet - cellPrimitives(-3, 0));
    MemoryStream out;
    EXPECT_LT(data.writeData(out), 0);
    EXPECT_TRUE(logged("Can't write rain map [camroom]: cell " + std::to_string(edgeSegment()) + " has no vertices"));
}

// A packed data file damaged in the middle of its packed bytes: the cells
// read again are refused with their message rather than drawn from what
// the damage unpacks to; the cells that stayed in view draw on.
TEST_F(RainReReadTest, APackedDataFileDamagedOnDiskLeavesItsCellsUndrawn) {
    drawAndWalkAway();
    if (HasFatalFailure()) return;
    const StoredRecord record = storedDataRecord();
    ASSERT_GT(record.size, 100u);
    overwrite(record.path, std::uint64_t(record.offset) + 9 + (record.size - 9) / 2, std::string(32, '\x5a'));
    cameraX = 0.0f;
    std::uint64_t back = 0;
    frame(&back);
    EXPECT_TRUE(logged("can't be read again") || logged("is damaged")) << allLines();
    RainData& data = shownRain(*world);
    std::size_t damaged = 0;
    for (std::int32_t z = 0; z < 7; ++z)
        for (std::int32_t x = 0; x < 7; ++x) {
            RainSegment& segment = data.segments[std::size_t(data.cellEntry(x, z))];
            if (x >= 4) {
                EXPECT_NE(segment.stream->vertexStream().buffer(), nullptr) << x << " " << z;
            }
            if (segment.damaged) {
                ++damaged;
                EXPECT_EQ(segment.stream->vertexStream().buffer(), nullptr);
            }
        }
    EXPECT_GT(damaged, 0u);
    EXPECT_LT(back, wet);
}

// A package changed since the load (its data record cut off the file) is
// refused with its message: the cells coming back stay undrawn.
TEST_F(RainReReadTest, ADataFileCutFromThePackageLeavesItsCellsUndrawn) {
    drawAndWalkAway();
    if (HasFatalFailure()) return;
    const StoredRecord record = storedDataRecord();
    ASSERT_FALSE(record.path.empty());
    std::filesystem::resize_file(record.path, record.offset + record.size / 2);
    cameraX = 0.0f;
    std::uint64_t back = 0;
    frame(&back);
    EXPECT_TRUE(logged("Rain map [camroom]: data file [camroom.raindata] can't be read again; 28 cells not drawn"))
        << allLines();
    RainData& data = shownRain(*world);
    for (std::int32_t z = 0; z < 7; ++z)
        for (std::int32_t x = 0; x < 4; ++x) EXPECT_TRUE(data.segments[std::size_t(data.cellEntry(x, z))].damaged);
    EXPECT_LT(back, wet);
}

}  // namespace
