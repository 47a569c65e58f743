// Meshes: their two stored parts, damaged parts, device data under the
// cache clock and subset drawing on the null Direct3D 9 backend, and the
// cloth list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/GameCore.h"
#include "control/ClothInstance.h"
#include "foundation/DataStream.h"
#include "foundation/IniFile.h"
#include "foundation/Log.h"
#include "foundation/TimeCore.h"
#include "model/MeshTestSupport.h"
#include "model/Model.h"
#include "model/ModelElement.h"
#include "render/Material.h"
#include "model/ModelWriter.h"
#include "model/Y3Mesh.h"
#include "model/Y3Model.h"
#include "model/Y3MeshStream.h"
#include "platform/D3D9TestSupport.h"
#include "render/RenderCore.h"
#include "render/VideoCore.h"
#include "support/TestSupport.h"

namespace {

using testing_support::ScopedCoreMember;

// Two streams of format 4 (position, normal, texture); stream 0 has two
// subsets, stream 1 one; three bones.
const char* const kTwoStreamMesh =
    "mesh m.mh m.my\n"
    "meshstream 4\n"
    "vertex p 0 0 0 t 0 0\n"
    "vertex p 1 0 0 t 1 0\n"
    "vertex p 0 1 0 t 0 1\n"
    "vertex p 1 1 0 t 1 1\n"
    "meshstream 4\n"
    "vertex p 0 0 1\n"
    "vertex p 1 0 1\n"
    "vertex p 0 1 1\n"
    "index 0 1 2 2 1 3 0 1 2\n"
    "subset 0 0 3 3 kind 3 diffuse stone\n"
    "subset 0 3 3 4 kind 3 diffuse stone lightmap shade\n"
    "subset 1 6 3 3 kind 5 bones 2\n"
    "bone root -1\n"
    "bone arm 1\n"
    "bone hand 0\n";

// The two stored parts of one mesh, kept apart because Y3Mesh reads and writes them in separate
// calls, with the header part read first.
struct MeshBytes {
    std::string header;
    std::string data;
};

// A text that does not parse is reported through EXPECT_TRUE, which does not stop the test, so the
// caller still gets a description, and its mesh list may be empty.
model_tools::ModelDescription describe(const std::string& text) {
    model_tools::ModelDescription description;
    std::string error;
    // Unchecked: the tests write meshes the game flags bad too.
    EXPECT_TRUE(model_tools::parseModelDescription(text, description, error, false)) << error;
    return description;
}

// Turns the first mesh of the text into its stored bytes; further meshes are ignored. The
// description dies on return, so the parts leave as strings of their own. Tests use these bytes as
// the reference that reading and writing back must match.
MeshBytes bytesOf(const std::string& text, bool skinTail = false) {
    model_tools::ModelDescription description = describe(text);
    // front() on an empty list is undefined, so a failed parse gives two empty parts instead. The
    // round-trip test asserts that neither is empty before it reads them.
    if (description.meshes.empty()) return {};
    Y3Mesh& mesh = *description.meshes.front().mesh;
    return {model_tools::meshPartBytes(mesh, skinTail, true), model_tools::meshPartBytes(mesh, skinTail, false)};
}

// Reads one part into the mesh and passes on the mesh's own result: the number of bytes consumed,
// or a negative value on failure. Here header comes before skinTail, while Y3Mesh::read takes them
// the other way round; both are bool, so a swap would still compile.
std::int32_t readPart(Y3Mesh& mesh, const std::string& bytes, bool header, bool skinTail = false) {
    // MemoryStream takes a pointer to writable data, so it gets a copy, which keeps the caller's
    // bytes untouched and lives until the read is over.
    std::string copy = bytes;
    MemoryStream in(copy.data(), std::int32_t(copy.size()));
    return mesh.read(in, skinTail, header);
}

// Writes one part to memory and returns its bytes. A failed write gives the text "(failed)", which
// cannot be mistaken for an empty part and shows up plainly in a failed comparison.
std::string writePart(Y3Mesh& mesh, bool header, bool skinTail = false) {
    MemoryStream out;
    if (mesh.write(out, skinTail, header) < 0) return "(failed)";
    return std::string(reinterpret_cast<const char*>(out.data()), std::size_t(out.size()));
}

// Overwrites four bytes in place, in the machine's own byte order, to forge a stored count. The
// string keeps its length, and at + 4 must not go past its end.
void putWord(std::string& bytes, std::size_t at, std::uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); }

// Reads both parts, checks what arrived in the mesh, then writes both again. Comparing whole
// strings catches a field that is dropped, moved or changed, even one that has no check of its own
// here.
TEST(Y3MeshTest, WriterMeshReadsAndWritesBackByteForByte) {
    testing_support::ScopedGameCore core;
    const MeshBytes stored = bytesOf(kTwoStreamMesh);
    ASSERT_FALSE(stored.header.empty());
    ASSERT_FALSE(stored.data.empty());
    Y3Mesh mesh;
    // A result equal to the part's size shows that the reader consumed the part to its last byte.
    EXPECT_EQ(readPart(mesh, stored.header, true), std::int32_t(stored.header.size()));
    EXPECT_EQ(readPart(mesh, stored.data, false), std::int32_t(stored.data.size()));
    // Compared as a whole, not masked: the loaded bit must be the only one, so a mesh marked bad
    // or already allocated fails here.
    EXPECT_EQ(mesh.flags(), Y3Mesh::kDataLoaded);
    ASSERT_EQ(mesh.subsetCount(), 3);
    EXPECT_EQ(mesh.subset(2).material.head.kind, 5u);
    EXPECT_EQ(mesh.subset(2).material.head.boneInfluences, 2);
    // Link 1 is the lightmap: subset 1 is the one whose description says "lightmap shade".
    EXPECT_STREQ(mesh.subset(1).material.links[1].baseName(), "shade");
    // The bones are stored in name order with their palette slots.
    ASSERT_EQ(mesh.skin().bones.size(), 3u);
    // The text lists root, arm, hand; by name they become arm, hand, root. The palette slot
    // travels with its bone, so arm keeps 1 and root keeps -1.
    EXPECT_STREQ(mesh.skin().bones[0].name, "arm");
    EXPECT_EQ(mesh.skin().bones[0].paletteSlot(), 1);
    EXPECT_STREQ(mesh.skin().bones[2].name, "root");
    EXPECT_EQ(mesh.skin().bones[2].paletteSlot(), -1);
    EXPECT_EQ(writePart(mesh, true), stored.header);
    EXPECT_EQ(writePart(mesh, false), stored.data);
}

// Puts marker values into blocks that the description text leaves alone, then checks that they
// survive a read and a write. Without this, a block the reader skips could be written back as
// zeros unnoticed.
TEST(Y3MeshTest, BlocksKeptUnreadAreWrittenBackAndTriangleCountsRecomputed) {
    testing_support::ScopedGameCore core;
    model_tools::ModelDescription description = describe(std::string(kTwoStreamMesh));
    Y3Mesh& source = *description.meshes.front().mesh;
    source.subset(0).carried = 0xA1B2C3D4u;
    // The values run from 1 to 190 (63 * 3 + 1), so none wraps and no two bytes are alike; a
    // shifted or shortened block cannot compare equal.
    for (int i = 0; i < 64; ++i) source.subset(1).tail[i] = std::uint8_t(i * 3 + 1);
    source.secondMatrix.m[3][1] = 7.5f;
    source.boxBlock[0] = 0x40;
    source.boxBlock[63] = 0x41;
    source.skin().bones[1].block[39] = 0x99;
    // Two records with a mark only in the second, so that the record count and the step from one
    // record to the next are both put to the test.
    source.skin().records.resize(2);
    source.skin().records[1].bytes[319] = 0x55;
    source.skin().tailWords[0] = 17;
    source.skin().tailWords[1] = 0xFFFFFFFFu;
    source.skin().tailMatrices.resize(1);
    source.skin().tailMatrices[0].m[0][0] = -2.0f;
    const std::string header = model_tools::meshPartBytes(source, true, true);
    const std::string data = model_tools::meshPartBytes(source, true, false);

    Y3Mesh mesh;
    ASSERT_EQ(readPart(mesh, header, true, true), std::int32_t(header.size()));
    // The data part was made with skinTail true but is read, and later written, with false. The
    // byte comparison below therefore also shows that the flag makes no difference to this part.
    ASSERT_EQ(readPart(mesh, data, false), std::int32_t(data.size()));
    EXPECT_TRUE(mesh.flags() & Y3Mesh::kSkinMatrices);
    EXPECT_EQ(writePart(mesh, true, true), header);
    EXPECT_EQ(writePart(mesh, false), data);

    // A stored triangle count that disagrees with the index count is put
    // right when the mesh is written.
    std::string wrongCount = header;
    // The subset count sits at byte 4 and the first subset starts at byte 8; its triangle count
    // lies 20 bytes further on, at byte 28.
    putWord(wrongCount, 8 + 20, 99);
    Y3Mesh again;
    ASSERT_GT(readPart(again, wrongCount, true, true), 0);
    // Reading keeps the stored 99 as it is; the correction belongs to writing, where three indices
    // give one triangle and the header equals the good one again.
    EXPECT_EQ(again.subset(0).triangleCount, 99);
    EXPECT_EQ(writePart(again, true, true), header);
}

// Tries each possible cut, from an empty part up to one byte short of the whole, so that each
// field's read is interrupted at some point.
TEST(Y3MeshTest, CutPartsAreRefused) {
    testing_support::ScopedGameCore core;
    const MeshBytes stored = bytesOf(kTwoStreamMesh, true);
    for (std::size_t cut = 0; cut < stored.header.size(); ++cut) {
        Y3Mesh mesh;
        EXPECT_LT(readPart(mesh, stored.header.substr(0, cut), true, true), 0) << "header cut at " << cut;
    }
    for (std::size_t cut = 0; cut < stored.data.size(); ++cut) {
        // A new mesh for each cut, so nothing left by an earlier attempt can help or spoil the
        // next. The intact header goes in first, which leaves the cut data part as the only cause
        // of failure.
        Y3Mesh mesh;
        ASSERT_GT(readPart(mesh, stored.header, true, true), 0);
        EXPECT_LT(readPart(mesh, stored.data.substr(0, cut), false), 0) << "data cut at " << cut;
        // A failed data read must leave the loaded bit clear, or later code would take half-read
        // streams for whole ones.
        EXPECT_FALSE(mesh.flags() & Y3Mesh::kDataLoaded);
    }
}

// Forges one stored count at a time and expects the reader to refuse it with a message naming that
// count, instead of allocating for it or reading on past the end.
TEST(Y3MeshTest, CountsPastTheEndAndLongBoneNamesAreRefused) {
    testing_support::ScopedGameCore core;
    const MeshBytes stored = bytesOf(kTwoStreamMesh);
    // Finds the first letter of the stored name. Its length stands in the bytes just before, low
    // byte first, which is what the end of the test relies on.
    const std::size_t boneName = stored.header.find("hand");
    ASSERT_NE(boneName, std::string::npos);
    // header tells which of the two parts is patched, at is the byte offset within that part, and
    // message is the text the log must contain.
    struct Case {
        const char* what;
        bool header;
        std::size_t at;
        std::uint32_t value;
        const char* message;
    };
    // The data part ends with nine 4-byte indices, preceded by their 4-byte count, so the count
    // lies 40 bytes before the end. Changing the number of indices in kTwoStreamMesh means
    // changing the 9 here and the forged 10 below.
    const std::size_t indexCountAt = stored.data.size() - 4 - 9 * 4;
    const Case cases[] = {
        {"subset count", true, 4, 0x7FFFFFFF, "subset count"},
        {"negative subset count", true, 4, 0xFFFFFFFF, "subset count"},
        {"stream count", false, 4, 1000, "stream count"},
        {"index count", false, indexCountAt, 10, "index count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared per case, so that a message logged by an earlier one cannot satisfy the check.
        gameCore.log->clear();
        Y3Mesh mesh;
        std::string header = stored.header;
        std::string data = stored.data;
        putWord(c.header ? header : data, c.at, c.value);
        const std::int32_t read = readPart(mesh, header, true);
        if (c.header) {
            EXPECT_EQ(read, -1);
        } else {
            // For the cases in the data part, the header is intact and must be accepted first.
            ASSERT_GT(read, 0);
            EXPECT_EQ(readPart(mesh, data, false), -1);
        }
        EXPECT_TRUE(gameCore.log->contains(c.message));
    }
    // A bone name of 128 bytes does not fit its 127 characters and a 0.
    std::string header = stored.header;
    // Sets the name's length to 128, low byte then high byte; the letters that follow stay as they
    // were.
    header[boneName - 2] = char(128);
    header[boneName - 1] = 0;
    Y3Mesh mesh;
    EXPECT_EQ(readPart(mesh, header, true), -1);
    EXPECT_TRUE(gameCore.log->contains("bone name of 128 bytes"));
}

// A mesh can be well formed as a stream of bytes and still point outside its own arrays. Both
// reads succeed then, but the mesh is marked bad, the fault is logged and drawing is refused.
TEST(Y3MeshTest, SubsetsAndIndicesOutsideTheirArraysMakeTheMeshBad) {
    testing_support::ScopedGameCore core;
    const char* const kStream =
        "mesh a b\n"
        "meshstream 4\n"
        "vertex p 0 0 0\nvertex p 1 0 0\nvertex p 0 1 0\nvertex p 1 1 0\n";
    struct Case {
        const char* lines;
        const char* fault;
    };
    // All cases share one stream of four vertices and six indices. In the first, start 3 plus 6
    // indices ends at 9, past the six there are. In the last, the index 4 is one past vertex 3 and
    // only subset 1 uses it, so that subset is the one named.
    const Case cases[] = {
        {"index 0 1 2 2 1 3\nsubset 0 3 6 4\n", "reaches outside the index array"},
        {"index 0 1 2 2 1 3\nsubset 0 -3 3 4\n", "reaches outside the index array"},
        {"index 0 1 2 2 1 3\nsubset 0 0 -3 4\n", "reaches outside the index array"},
        {"index 0 1 2 2 1 3\nsubset 1 0 3 4\n", "names a missing stream"},
        {"index 0 1 2 2 1 3\nsubset -1 0 3 4\n", "names a missing stream"},
        {"index 0 1 2 2 1 4\nsubset 0 0 3 4\nsubset 0 3 3 4\n", "subset 1 has an index past its stream's vertices"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        gameCore.log->clear();
        const MeshBytes stored = bytesOf(std::string(kStream) + c.lines);
        Y3Mesh mesh;
        // These names, not the "a b" of the text, identify the mesh in the log message expected
        // below.
        mesh.setNames("crate", "lid");
        ASSERT_GT(readPart(mesh, stored.header, true), 0);
        ASSERT_GT(readPart(mesh, stored.data, false), 0);
        EXPECT_TRUE(mesh.flags() & Y3Mesh::kBad);
        EXPECT_TRUE(gameCore.log->contains("Bad mesh [crate.lid]"));
        EXPECT_TRUE(gameCore.log->contains(c.fault));
        EXPECT_FALSE(mesh.drawSubset(0));
    }
}

// A second push of a listed cloth is reported but still returns true, because the cloth is on the
// list as asked; the list keeps its length and order.
TEST(Y3MeshTest, ClothIsListedOnce) {
    testing_support::ScopedGameCore core;
    Y3Mesh mesh;
    ClothInstance first(&mesh);
    ClothInstance second(&mesh);
    ClothInstance third(&mesh);
    EXPECT_TRUE(mesh.pushCloth(&first));
    EXPECT_TRUE(mesh.pushCloth(&second));
    EXPECT_TRUE(mesh.pushCloth(&third));
    EXPECT_TRUE(mesh.pushCloth(&second));
    char message[64];
    // The message carries the cloth's address, cut to an unsigned and padded to eight places, so
    // it has to be built at run time for this very object.
    std::snprintf(message, sizeof message, "Can't push cloth [%8X] instance: already registered",
                  unsigned(reinterpret_cast<std::uintptr_t>(&second)));
    EXPECT_TRUE(gameCore.log->contains(message));
    EXPECT_EQ(mesh.cloths(), (std::vector<ClothInstance*>{&first, &second, &third}));
    // Removal moves the last entry into the freed place.
    mesh.removeClothInstance(&first);
    // Order is not kept on removal: from first, second, third, the last entry takes place 0,
    // giving third, second. Code that walks the list while removing must allow for that.
    EXPECT_EQ(mesh.cloths(), (std::vector<ClothInstance*>{&third, &second}));
}

// A mesh on the null backend, with the render core, a video core, the game
// clock and the settings of section "render".
class MeshDeviceTest : public d3d9_test::D3D9Test, protected mesh_test::MeshCores {
protected:
    // The state cache and the stream declarations work on the device, so they come after open().
    // The clock is set to 100 for the tests that check times of use, and the scene begun here
    // stays open through the test body.
    void SetUp() override {
        environment.callLog = calls;
        D3D9Test::SetUp();
        open();
        makeRender();
        render->stateCache().setDevice(device);
        render->stateCache().initialize(false);
        video.videoDevice.vertexProcessing = VertexProcessingHardware;
        ASSERT_TRUE(render->streamDeclarations().allocate(device));
        Y3Mesh::readConfig();
        clocks.gameTime.time = 100.0;
        ASSERT_EQ(device->BeginScene(), S_OK);
    }
    // Ends the scene first, then releases the render core before the base class takes the test
    // environment down: the reverse of SetUp. The check on device covers a setup that stopped
    // before there was one.
    void TearDown() override {
        if (device) device->EndScene();
        releaseRender();
        D3D9Test::TearDown();
    }

    // Changes one value of section "render" and reads the configuration again at once, since the
    // mesh code takes its settings through readConfig. Tests call this before the step that
    // depends on the value.
    void setting(const char* key, const char* value) {
        settings.getCategory("render").getVariable(key).setString(value);
        Y3Mesh::readConfig();
    }
    // ASSERT_TRUE leaves only this helper: after a failed load the test is marked failed but its
    // body goes on.
    void load(Y3Mesh& mesh, const std::string& text) { ASSERT_TRUE(mesh_test::loadMesh(mesh, text)); }
    // The calls made since the last look whose text begins with prefix.
    std::vector<std::string> takeCalls(const std::string& prefix) {
        std::vector<std::string> found;
        // rfind with position 0 can match only at the start of a line, so an empty prefix takes
        // every line.
        for (const std::string& line : calls->lines)
            if (line.rfind(prefix, 0) == 0) found.push_back(line);
        // Empties the whole log, including calls that did not match. Tests use takeCalls("") for
        // this, to drop earlier calls before the step they want to look at.
        calls->lines.clear();
        return found;
    }

    // Made with the fixture itself, so it exists when SetUp hands it to the environment; both
    // sides share the one log.
    std::shared_ptr<platform::d3d9::CallLog> calls = std::make_shared<platform::d3d9::CallLog>();
};

// Follows one mesh through the cache: created on first draw, kept while in recent use, released by
// the cache step, and created again on the next draw.
TEST_F(MeshDeviceTest, CachedDeviceDataFollowsTheDraws) {
    Y3Mesh mesh;
    load(mesh, kTwoStreamMesh);
    takeCalls("");
    // With caching on, allocating makes nothing; the first draw does.
    EXPECT_TRUE(mesh.allocate());
    EXPECT_TRUE(takeCalls("Create").empty());
    // allocate() reports success although nothing exists yet, so with caching on its result says
    // nothing about buffers; the flag does.
    EXPECT_FALSE(mesh.flags() & Y3Mesh::kAllocated);
    EXPECT_TRUE(mesh.drawSubset(0));
    EXPECT_EQ(takeCalls("Create").size(), 3u);  // two vertex buffers, one index buffer
    EXPECT_TRUE(mesh.flags() & Y3Mesh::kAllocated);
    EXPECT_EQ(mesh.lastUse(), 100.0);

    // Exactly 30 seconds after the last use at 100 the data stays; only at 30.5 does it go. The
    // limit itself still counts as in use.
    clocks.gameTime.time = 130.0;
    mesh.collectUnused();
    EXPECT_TRUE(mesh.flags() & Y3Mesh::kAllocated);
    clocks.gameTime.time = 130.5;
    mesh.collectUnused();
    EXPECT_FALSE(mesh.flags() & Y3Mesh::kAllocated);
    EXPECT_EQ(mesh.stream(0)->vertexStream().buffer(), nullptr);
    EXPECT_EQ(mesh.indexStream().buffer(), nullptr);

    // The next draw makes it again.
    EXPECT_TRUE(mesh.drawSubset(2));
    // Subset 2 uses stream 1 alone, yet all three buffers come back: device data is made for the
    // whole mesh, not per subset.
    EXPECT_EQ(takeCalls("Create").size(), 3u);
}

// An element whose level of detail is a resource mesh draws each subset
// with that subset's material through the element paths: each ends in that
// subset's draw call, in subset order.
TEST_F(MeshDeviceTest, AnElementDrawsEachSubsetOfItsMeshWithItsOwnMaterial) {
    // The fixed-function paths (minimum details).
    video.activeVideoSetup().details = VideoDetailsMinimum;
    Y3Mesh mesh;
    load(mesh, kTwoStreamMesh);
    ModelElement element;
    element.world = identityMatrix();
    ModelElementLod& level = element.lods.emplace_back();
    level.setMesh(mesh);
    takeCalls("");
    EXPECT_TRUE(element.render());
    // The arguments are primitive type (4 is a triangle list), base vertex, lowest index, vertex
    // count, start index and triangle count. The start indices 0, 3 and 6 show which subset made
    // each call.
    const std::vector<std::string> expected = {"DrawIndexedPrimitive(4, 0, 0, 3, 0, 1)",
                                               "DrawIndexedPrimitive(4, 0, 0, 4, 3, 1)",
                                               "DrawIndexedPrimitive(4, 0, 0, 3, 6, 1)"};
    EXPECT_EQ(takeCalls("DrawIndexedPrimitive"), expected);
    EXPECT_EQ(element.drawCount, 3);
    // The last subset's material is the level's current one.
    EXPECT_EQ(level.material, level.materials.back().get());

    // A level without a mesh or material draws nothing.
    ModelElement empty;
    empty.lods.emplace_back();
    EXPECT_FALSE(empty.render());
}

// The counterpart of the cached case: allocate() itself creates both vertex buffers and the index
// buffer, with no draw needed.
TEST_F(MeshDeviceTest, WithoutCachingAllocationMakesTheDataAtOnce) {
    setting("enable_mesh_caching", "0");
    Y3Mesh mesh;
    load(mesh, kTwoStreamMesh);
    takeCalls("");
    EXPECT_TRUE(mesh.allocate());
    EXPECT_TRUE(mesh.flags() & Y3Mesh::kAllocated);
    EXPECT_EQ(takeCalls("Create").size(), 3u);
    // The cache step leaves it.
    clocks.gameTime.time = 1000.0;
    // 900 seconds have passed, far beyond the 30 that would release cached data; with caching off,
    // age plays no part.
    mesh.collectUnused();
    EXPECT_TRUE(mesh.flags() & Y3Mesh::kAllocated);
}

TEST_F(MeshDeviceTest, DrawCallsOfSubsetsAndStreams) {
    Y3Mesh mesh;
    load(mesh, kTwoStreamMesh);
    // A selector from 0 up names a subset. A negative one names a whole stream, -1 being stream 0
    // and -2 stream 1. With three subsets and two streams, 3 and -3 are the first values out of
    // range on either side.
    struct Case {
        std::int32_t selector;
        const char* call;  // nullptr: nothing drawn
    };
    const Case cases[] = {
        {0, "DrawIndexedPrimitive(4, 0, 0, 3, 0, 1)"},
        {1, "DrawIndexedPrimitive(4, 0, 0, 4, 3, 1)"},
        {2, "DrawIndexedPrimitive(4, 0, 0, 3, 6, 1)"},
        // Stream 0: its two subsets from the first one's start, the largest
        // vertex count.
        {-1, "DrawIndexedPrimitive(4, 0, 0, 4, 0, 2)"},
        {-2, "DrawIndexedPrimitive(4, 0, 0, 3, 6, 1)"},
        {3, nullptr},
        {-3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        takeCalls("");
        // The return value must agree with the log: true exactly where a draw call is expected.
        EXPECT_EQ(mesh.drawSubset(c.selector), c.call != nullptr);
        const std::vector<std::string> draws = takeCalls("DrawIndexedPrimitive");
        if (c.call) {
            EXPECT_EQ(draws, std::vector<std::string>{c.call});
        } else {
            EXPECT_TRUE(draws.empty());
        }
    }
}

TEST_F(MeshDeviceTest, MeshWithoutSubsetsIsNeverAllocatedOrDrawn) {
    // With caching off, an allocate() that went ahead would create buffers at once, so the empty
    // log really shows that it stopped early.
    setting("enable_mesh_caching", "0");
    Y3Mesh mesh;
    const MeshBytes stored = bytesOf("mesh a b\nmeshstream 4\nvertex p 0 0 0\nindex 0 0 0\n");
    ASSERT_GT(readPart(mesh, stored.header, true), 0);
    // The header alone settles it: the mesh is marked bad before its data part is read, and that
    // part is still accepted afterwards.
    EXPECT_TRUE(mesh.flags() & Y3Mesh::kBad);
    ASSERT_GT(readPart(mesh, stored.data, false), 0);
    takeCalls("");
    EXPECT_FALSE(mesh.allocate());
    EXPECT_FALSE(mesh.drawSubset(0));
    EXPECT_FALSE(mesh.drawSubset(-1));
    EXPECT_TRUE(takeCalls("Create").empty());
    EXPECT_TRUE(takeCalls("Draw").empty());
}

// The mesh already holds two streams of format 4. The other data part brings a single stream of
// format 2, and reading it over the loaded mesh must fail.
TEST_F(MeshDeviceTest, DataPartOfAnotherFormatFails) {
    Y3Mesh mesh;
    load(mesh, kTwoStreamMesh);
    const MeshBytes other = bytesOf("mesh a b\nmeshstream 2\nvertex p 0 0 0\nindex 0 0 0\nsubset 0 0 3 1\n");
    EXPECT_EQ(readPart(mesh, other.data, false), -1);
}

// Device buffers have a fixed size, so one made for four vertices cannot take five. The draw after
// the second read must notice the new count and replace the buffer.
TEST_F(MeshDeviceTest, DataReadAgainWithMoreVerticesIsDrawnFromANewBuffer) {
    Y3Mesh mesh;
    load(mesh, kTwoStreamMesh);
    ASSERT_TRUE(mesh.drawSubset(0));
    ASSERT_EQ(mesh.stream(0)->vertexStream().count(), 4);
    // The same mesh with a fifth vertex in stream 0.
    std::string text = kTwoStreamMesh;
    // The search text includes the first vertex of stream 1, "0 0 1", because "meshstream 4" alone
    // would find stream 0. Inserting before it adds the vertex at the end of stream 0, so the
    // existing indices still mean the same vertices.
    text.insert(text.find("meshstream 4\nvertex p 0 0 1"), "vertex p 2 2 0\n");
    const MeshBytes grown = bytesOf(text);
    // Only the data part is read again; the subsets from the first header stay in force.
    ASSERT_GT(readPart(mesh, grown.data, false), 0);
    // The count held in memory grows with the read, while the device buffer's count is checked
    // only after the draw that brings it up to date.
    EXPECT_EQ(mesh.stream(0)->getCount(), 5);
    takeCalls("");
    ASSERT_TRUE(mesh.drawSubset(0));
    EXPECT_EQ(mesh.stream(0)->vertexStream().count(), 5);
}

}  // namespace

namespace {

using mesh_test::translation;

// Format 5 (position, normal, texture, blend indices and weights); bones
// in name order a, b, c, d feed palette slots 1, 0, 2, 3.
const char* const kSkinnedMesh =
    "mesh s.mh s.my\n"
    "meshstream 5\n"
    "vertex p 1 0 0 n 0 1 0 t 0.25 0.75 i 0 1 2 3 w 1 0 0.5 0.5\n"
    "vertex p 1 0 0 n 0 1 0 i 0 1 2 3 w 0.5 0.25 0.25 0\n"
    "vertex p 1 0 0 n 0 1 0 i 0 9 0 0 w 0.5 0.5 0 0\n"
    "meshstream 0\n"
    "vertex p 0 0 0\n"
    "index 0 1 2 0 0 0\n"
    "subset 0 0 3 3 bones 4\n"
    "subset 1 3 3 1\n"
    "bone a 1\nbone b 0\nbone c 2\nbone d 3\n";

// Checks the positions worked out on the CPU from weights and palette, then that the result can be
// drawn, and last how the instance is given back.
TEST_F(MeshDeviceTest, SkinningFollowsTheNestedWeightsAndThePaletteSlots) {
    Y3Mesh mesh;
    load(mesh, kSkinnedMesh);
    MeshAnimInstance* instance = mesh.createAnimInstance();
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(instance->allocate());
    // Only the weighted stream has a copy; allocation copies it unchanged.
    ASSERT_NE(instance->stream(0), nullptr);
    EXPECT_EQ(instance->stream(1), nullptr);
    D3DXVECTOR3 p{};
    EXPECT_EQ(instance->stream(0)->getPosition(0, p).x, 1.0f);

    // Palette in bone order a, b, c, d: bone b feeds slot 0, bone a slot 1.
    const MeshMatrix palette[4] = {translation(0, 100, 0), translation(10, 0, 0), translation(0, 0, 1000),
                                   translation(0, 0, 5000)};
    // The matrices come in bone order, but vertices refer to slots. Slot 0 is therefore bone b (x
    // + 10), slot 1 bone a (y + 100) and slot 2 bone c (z + 1000).
    instance->skin(palette, 4);
    Y3MeshStream& skinned = *instance->stream(0);
    struct Expected {
        D3DXVECTOR3 position;
    };
    // Each vertex starts at (1, 0, 0). The first has weight 1 on slot 0, and its later weights of
    // 0.5 after the zero are ignored, giving x 11. The second mixes to x 5.5 + 0.25 + 0.25 = 6, y
    // 25, z 250. The third keeps only its first half, x 5.5: the remaining weight is not scaled up
    // to make 1.
    const Expected expected[3] = {
        // (1, 0, 0.5, 0.5): slot 0 (bone b) alone.
        {{11, 0, 0}},
        // (0.5, 0.25, 0.25, 0): three influences.
        {{0.5f * 11 + 0.25f * 1 + 0.25f * 1, 0.25f * 100, 0.25f * 1000}},
        // The second index is past the four slots: it adds nothing.
        {{0.5f * 11, 0, 0}},
    };
    for (int v = 0; v < 3; ++v) {
        SCOPED_TRACE(v);
        skinned.getPosition(v, p);
        EXPECT_FLOAT_EQ(p.x, expected[v].position.x);
        EXPECT_FLOAT_EQ(p.y, expected[v].position.y);
        EXPECT_FLOAT_EQ(p.z, expected[v].position.z);
    }
    // A translation leaves the normal's direction; the weights scale it.
    D3DXVECTOR3 n{};
    EXPECT_FLOAT_EQ(skinned.getNormal(0, n).y, 1.0f);
    // This vertex's three weights add up to 1, so its normal keeps its full length.
    EXPECT_FLOAT_EQ(skinned.getNormal(1, n).y, 1.0f);
    D3DXVECTOR2 uv{};
    EXPECT_FLOAT_EQ(skinned.getUV(0, uv).y, 0.75f);

    takeCalls("");
    EXPECT_TRUE(instance->drawSubset(0));
    EXPECT_EQ(takeCalls("DrawIndexedPrimitive"), std::vector<std::string>{"DrawIndexedPrimitive(4, 0, 0, 3, 0, 1)"});
    EXPECT_FALSE(instance->drawSubset(1));  // stream 1 has no skinned copy

    EXPECT_TRUE(instance->deallocate());
    // A second deallocation does no harm but returns false and logs a message, so callers can tell
    // that there was nothing to release.
    EXPECT_FALSE(instance->deallocate());
    EXPECT_TRUE(gameCore.log->contains("Can't deallocate mesh anim_instance: allocate first"));
    mesh.destroyAnimInstance(instance);
    EXPECT_EQ(mesh.animInstanceCount(), 0);
}

// Covers three rules of skinned copies: a mesh without bones gives no instance, the fixed pipeline
// gets a simpler vertex format, and an instance that was allocated but not drawn still ages out of
// the cache.
TEST_F(MeshDeviceTest, AnimInstancesNeedBonesAndFallBackOnTheFixedPipeline) {
    Y3Mesh plain;
    load(plain, std::string("mesh a b\nmeshstream 4\nvertex p 0 0 0\nindex 0 0 0\nsubset 0 0 3 1\n"));
    EXPECT_EQ(plain.createAnimInstance(), nullptr);

    // Set before the instance is allocated, because that is when the format of the copy is chosen:
    // format 5 falls back to 4, which has no blend data.
    video.fixedPipeline = true;
    Y3Mesh mesh;
    load(mesh, kSkinnedMesh);
    MeshAnimInstance* instance = mesh.createAnimInstance();
    ASSERT_TRUE(instance->allocate());
    EXPECT_EQ(instance->stream(0)->getFormat(), 4);
    // Allocating twice returns true, since the data is there, but it is logged as a mistake.
    EXPECT_TRUE(instance->allocate());
    EXPECT_TRUE(gameCore.log->contains("Mesh anim_instance already allocated. Deallocate first"));
    // Never drawn: the first cache step stamps it, a step more than 30 s
    // later releases it.
    clocks.gameTime.time = 500.0;
    mesh.collectUnused();
    EXPECT_TRUE(instance->flags() & MeshAnimInstance::kAllocated);
    clocks.gameTime.time = 531.0;
    mesh.collectUnused();
    EXPECT_FALSE(instance->flags() & MeshAnimInstance::kAllocated);
}

}  // namespace

namespace {

// Builds a request whose key differs from others by name alone, as values[0] is 7 for all of them.
// The mesh keeps pointers to registered members, so the returned object must stay in place until
// it is unregistered.
MeshInstanceMember member(const char* model, const char* keyName, float x) {
    MeshInstanceMember m;
    m.modelName = model;
    m.elementName = "body";
    m.key.values[0] = 7;
    std::snprintf(m.key.name, sizeof m.key.name, "%s", keyName);
    m.matrix = translation(x, 0, 0);
    return m;
}

// Takes requests through their whole life: waiting, grouped once enough share a key, refused when
// pushed twice, and unregistered one by one until the group is gone.
TEST_F(MeshDeviceTest, InstancingGroupsFormFromWaitingRequests) {
    setting("min_instances_per_group", "3");
    Y3Mesh mesh;
    load(mesh, kTwoStreamMesh);
    MeshInstanceMember a = member("a", "crate", 0), b = member("b", "crate", 1), c = member("c", "crate", 2);
    MeshInstanceMember other = member("d", "barrel", 3);
    mesh.registerInstance(&a);
    mesh.registerInstance(&other);
    EXPECT_EQ(mesh.instanceCount(), 0);
    mesh.registerInstance(&b);
    EXPECT_EQ(mesh.instanceCount(), 0);
    // Three requests wait, as many as the minimum, but they do not form a group: two are "crate"
    // and one is "barrel", and the count is taken per key.
    EXPECT_EQ(mesh.pendingRequests().size(), 3u);
    // The third of a key forms the group: itself, then the waiting ones in
    // their order; the other key waits on.
    mesh.registerInstance(&c);
    ASSERT_EQ(mesh.instanceCount(), 1);
    EXPECT_EQ(mesh.instance(0).members(), (std::vector<MeshInstanceMember*>{&c, &a, &b}));
    EXPECT_TRUE(a.instanced && b.instanced && c.instanced);
    EXPECT_EQ(mesh.pendingRequests(), std::vector<MeshInstanceMember*>{&other});
    EXPECT_FALSE(mesh.instance(0).push(&a));
    EXPECT_TRUE(gameCore.log->contains("Can't PUSH instance model [a] element [body]: Already instanced"));

    // Unregistering one leaves two; a waiting one leaves the pending list.
    mesh.unregisterInstance(&a);
    EXPECT_FALSE(a.instanced);
    ASSERT_EQ(mesh.instanceCount(), 1);
    // Two members are below the minimum of 3, yet the group stays. The minimum decides only when a
    // group forms, not when it ends.
    EXPECT_EQ(mesh.instance(0).members().size(), 2u);
    mesh.unregisterInstance(&other);
    EXPECT_TRUE(mesh.pendingRequests().empty());
    // The second removal finds the request in no list and only logs a message.
    mesh.unregisterInstance(&other);
    EXPECT_TRUE(gameCore.log->contains(
        "Unregistered mesh instance for model [d] element [body]: Failed POP from instancing list"));
    // The last member gone, the group goes.
    mesh.unregisterInstance(&b);
    mesh.unregisterInstance(&c);
    EXPECT_EQ(mesh.instanceCount(), 0);
}

// No minimum is set here, which leaves instancing off: the request is neither queued nor grouped,
// and the mesh holds no pointer to it.
TEST_F(MeshDeviceTest, InstancingOffLeavesRequestsAlone) {
    Y3Mesh mesh;
    load(mesh, kTwoStreamMesh);
    MeshInstanceMember a = member("a", "crate", 0);
    mesh.registerInstance(&a);
    EXPECT_TRUE(mesh.pendingRequests().empty());
    EXPECT_EQ(mesh.instanceCount(), 0);
}

// A mesh whose subsets draw few vertices of a large stream: the group is
// full by the stream's count, not the subsets'.
TEST_F(MeshDeviceTest, AFullGroupIsPassedByAndRefusesPushes) {
    setting("min_instances_per_group", "2");
    std::string text = "mesh a b\nmeshstream 0\n";
    // 20000 vertices, of which the subsets use only 0 to 2. A limit worked out from the subsets
    // would stay far from full.
    for (int i = 0; i < 20000; ++i) text += "vertex p 0 0 0\n";
    text += "index 0 1 2 2 1 0\nsubset 0 0 3 3\nsubset 0 3 3 3\n";
    Y3Mesh mesh;
    load(mesh, text);
    MeshInstanceMember m[6] = {member("m0", "k", 0), member("m1", "k", 1), member("m2", "k", 2),
                               member("m3", "k", 3), member("m4", "k", 4), member("m5", "k", 5)};
    mesh.registerInstance(&m[0]);
    mesh.registerInstance(&m[1]);
    ASSERT_EQ(mesh.instanceCount(), 1);
    // With two members there is still room: one more would make 3 x 20000 = 60000, below 65535.
    EXPECT_FALSE(mesh.instance(0).flags() & MeshInstance::kFull);
    mesh.registerInstance(&m[2]);
    // (3 + 1) x 20000 reaches 65535.
    EXPECT_TRUE(mesh.instance(0).flags() & MeshInstance::kFull);
    EXPECT_FALSE(mesh.instance(0).push(&m[5]));
    // Later requests pass the full group by and wait for a group of their own.
    mesh.registerInstance(&m[3]);
    EXPECT_EQ(mesh.pendingRequests(), std::vector<MeshInstanceMember*>{&m[3]});
    mesh.registerInstance(&m[4]);
    ASSERT_EQ(mesh.instanceCount(), 2);

    // The full group's indices stay inside 16 bits and its buffer.
    MeshInstance& group = mesh.instance(0);
    ASSERT_TRUE(group.allocate());
    const std::vector<std::uint32_t>& indices = group.indices();
    // The third member's vertices start at 40000 and the highest index used is 2, giving 40002.
    EXPECT_EQ(*std::max_element(indices.begin(), indices.end()), 2u * 20000u + 2u);
    EXPECT_LT(*std::max_element(indices.begin(), indices.end()), 65535u);
    EXPECT_EQ(group.stream(0)->getCount(), 60000);
    // Taking a member out changes both facts: two members leave room for a third again, and the
    // buffers built for three no longer match, so they must be built anew.
    mesh.unregisterInstance(&m[0]);
    EXPECT_FALSE(mesh.instance(0).flags() & MeshInstance::kFull);
    EXPECT_FALSE(mesh.instance(0).flags() & MeshInstance::kAllocated);
}

// Uses a mirrored and an unmirrored member to check how one shared buffer is put together: where
// each subset's run begins, how indices are moved and turned, and which matrix moves which
// vertices.
TEST_F(MeshDeviceTest, GroupIndicesVerticesAndDraw) {
    setting("min_instances_per_group", "2");
    Y3Mesh mesh;
    load(mesh, kTwoStreamMesh);
    MeshInstanceMember a = member("a", "k", 10);
    MeshInstanceMember b = member("b", "k", 20);
    // A mirror reverses the winding of triangles on screen, so culling would drop the wrong side
    // unless their indices are reversed to match.
    b.matrix.m[0][0] = -1.0f;  // a mirror: negative determinant
    mesh.registerInstance(&a);
    mesh.registerInstance(&b);
    ASSERT_EQ(mesh.instanceCount(), 1);
    MeshInstance& group = mesh.instance(0);
    // The request that completes the group comes first, so b is member 0 although a was registered
    // earlier.
    ASSERT_EQ(group.members(), (std::vector<MeshInstanceMember*>{&b, &a}));
    takeCalls("");
    EXPECT_TRUE(group.drawSubset(1));
    // Each subset's run holds the copies of both members side by side. Stored start 3 becomes 6,
    // four vertices become eight and one triangle becomes two, so a single call draws both
    // members.
    EXPECT_EQ(takeCalls("DrawIndexedPrimitive"), std::vector<std::string>{"DrawIndexedPrimitive(4, 0, 0, 8, 6, 2)"});
    // Subset 1 (indices 2 1 3 of stream 0, four vertices): member 0 (b,
    // a mirror) has its triangle reversed, member 1 (a, positive
    // determinant) keeps the stored order, moved past b's four vertices.
    const std::vector<std::uint32_t> subset1(group.indices().begin() + 6, group.indices().begin() + 12);
    EXPECT_EQ(subset1, (std::vector<std::uint32_t>{3, 1, 2, 4 + 2, 4 + 1, 4 + 3}));
    // Stream 1's subset: member 1's values grow by stream 1's three vertices.
    const std::vector<std::uint32_t> subset2(group.indices().begin() + 12, group.indices().end());
    EXPECT_EQ(subset2, (std::vector<std::uint32_t>{2, 1, 0, 3 + 0, 3 + 1, 3 + 2}));
    // The vertices of each member, moved by its matrix.
    D3DXVECTOR3 p{};
    // Vertex 1 lies at x 1. Member b mirrors it to -1 and moves it by 20, giving 19. Vertex 5 is
    // the same vertex in a's copy, after b's four, moved by 10 to 11.
    EXPECT_FLOAT_EQ(group.stream(0)->getPosition(1, p).x, 20.0f - 1.0f);
    EXPECT_FLOAT_EQ(group.stream(0)->getPosition(5, p).x, 11.0f);
    D3DXVECTOR2 uv{};
    // Texture coordinates are copied as stored; the member's matrix acts on the geometry only.
    EXPECT_FLOAT_EQ(group.stream(0)->getUV(5, uv).x, 1.0f);
    mesh.unregisterInstance(&a);
    mesh.unregisterInstance(&b);
}

}  // namespace

namespace {

// The render core's device-data release reaches each mesh through its model
// data as a forced deallocation; the device resets only once no buffer of
// the default pool is left.
TEST_F(MeshDeviceTest, AfterADeviceResetTheMeshDrawsAgain) {
    // Sets up the three holders of device data, the mesh, a skinned instance and a group, and
    // draws each so that all of them have buffers when the device is lost.
    setting("min_instances_per_group", "2");
    Y3Mesh mesh;
    load(mesh, kSkinnedMesh);
    MeshAnimInstance* instance = mesh.createAnimInstance();
    MeshInstanceMember a = member("a", "k", 0), b = member("b", "k", 1);
    mesh.registerInstance(&a);
    mesh.registerInstance(&b);
    ASSERT_EQ(mesh.instanceCount(), 1);
    ASSERT_TRUE(mesh.drawSubset(0));
    ASSERT_TRUE(instance->drawSubset(0));
    ASSERT_TRUE(mesh.instance(0).drawSubset(1));
    // Resources in the default pool do not survive a reset, and Direct3D 9 refuses to reset while
    // one is left. This shows that the release below is really needed.
    ASSERT_EQ(mesh.stream(0)->vertexStream().pool(), D3DPOOL_DEFAULT);

    device->EndScene();
    platform::d3d9::loseDevice(device, 1);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    // One forced call on the mesh must also reach its skinned instances and groups, which the next
    // flags confirm; a buffer left in either would make Reset fail.
    EXPECT_TRUE(mesh.deallocate(true));
    EXPECT_FALSE(mesh.flags() & Y3Mesh::kAllocated);
    EXPECT_FALSE(instance->flags() & MeshAnimInstance::kAllocated);
    EXPECT_FALSE(mesh.instance(0).flags() & MeshInstance::kAllocated);
    render->streamDeclarations().release();
    // A reset returns the device's states to their defaults. Remembered values would then be
    // wrong, and the cache could leave out a state change that is needed.
    render->stateCache().invalidate();
    D3DPRESENT_PARAMETERS p = windowed();
    ASSERT_EQ(device->Reset(&p), S_OK) << allLines();
    ASSERT_TRUE(render->streamDeclarations().allocate(device));
    // The reset needed the scene ended, so it is begun again here, both for the draws and for the
    // EndScene in TearDown.
    ASSERT_EQ(device->BeginScene(), S_OK);

    // No explicit allocation follows the reset: each draw has to rebuild its own device data.
    takeCalls("");
    EXPECT_TRUE(mesh.drawSubset(0)) << allLines();
    EXPECT_TRUE(instance->drawSubset(0)) << allLines();
    EXPECT_TRUE(mesh.instance(0).drawSubset(1)) << allLines();
    EXPECT_EQ(takeCalls("DrawIndexedPrimitive").size(), 3u);
    mesh.unregisterInstance(&a);
    mesh.unregisterInstance(&b);
    instance->deallocate();
    mesh.destroyAnimInstance(instance);
}

}  // namespace

namespace {

TEST(Y3MeshTest, TexturesValidateWhenEverySubsetsMaterialDoes) {
    testing_support::ScopedGameCore core;
    const char* const kPlain = "mesh a b\nmeshstream 0\nvertex p 0 0 0\nindex 0 0 0\nsubset 0 0 3 1\n";
    Y3Mesh plain;
    MeshBytes stored = bytesOf(kPlain);
    ASSERT_GT(readPart(plain, stored.header, true), 0);
    // A material that names no texture has nothing to look up, so it passes even though there is
    // no texture library.
    EXPECT_TRUE(plain.validateTextures());
    // Without a texture library no named texture can be found.
    Y3Mesh textured;
    // The first subset still names no texture and is valid by itself; the added one alone makes
    // the whole mesh invalid.
    stored = bytesOf(std::string(kPlain) + "subset 0 0 3 1 diffuse stone\n");
    ASSERT_GT(readPart(textured, stored.header, true), 0);
    EXPECT_FALSE(textured.validateTextures());
    EXPECT_TRUE(gameCore.log->contains("Invalid texture [Diffuse]"));
}

}  // namespace

namespace {

// Releases a mesh that still has a skinned instance, a group and a waiting request. Each leftover
// kind is reported in the log, and all are ended, so that nothing goes on pointing into the
// emptied mesh.
TEST_F(MeshDeviceTest, AFullReleaseReportsAndEndsWhatWasLeft) {
    setting("min_instances_per_group", "2");
    Y3Mesh mesh;
    load(mesh, kSkinnedMesh);
    MeshAnimInstance* instance = mesh.createAnimInstance();
    ASSERT_TRUE(instance->allocate());
    // The first two share a key and form the group; the third has a key of its own and stays in
    // the waiting list.
    MeshInstanceMember a = member("a", "k", 0), b = member("b", "k", 1), waiting = member("c", "other", 2);
    mesh.registerInstance(&a);
    mesh.registerInstance(&b);
    mesh.registerInstance(&waiting);
    ASSERT_TRUE(mesh.drawSubset(0));
    ASSERT_TRUE(mesh.instance(0).drawSubset(0));

    mesh.release(3, false);
    for (const char* message : {"Not all mesh instance requests deleted",
                                "Y3Mesh:release() -> first release mesh anim_instances",
                                "Y3Mesh:release() -> first release mesh instances"})
        EXPECT_TRUE(gameCore.log->contains(message)) << message;
    EXPECT_EQ(mesh.animInstanceCount(), 0);
    EXPECT_EQ(mesh.instanceCount(), 0);
    EXPECT_TRUE(mesh.pendingRequests().empty());
    // The former members are marked as free again, as they are when unregistered one by one.
    EXPECT_FALSE(a.instanced || b.instanced);
    EXPECT_EQ(mesh.streamCount(), 0);
    EXPECT_EQ(mesh.subsetCount(), 0);
    EXPECT_EQ(mesh.flags(), 0u);
    EXPECT_FALSE(mesh.drawSubset(0));
}

// A model resource's allocation: a mesh that cannot get its device data
// leaves the model unallocated, and the next allocation succeeds once the
// device can make it.
TEST_F(MeshDeviceTest, FailedModelAllocationLeavesTheFlagClear) {
    // With caching on, a mesh's allocate() succeeds without making anything, and the missing
    // device would not be noticed until a draw.
    setting("enable_mesh_caching", "0");
    const std::string lod =
        "lod\nmeshstream 0\nvertex p 0 0 0\nvertex p 1 0 0\nvertex p 0 1 0\nindex 0 1 2\nsubset 0 0 3 3\n";
    model_tools::ModelDescription description;
    std::string error;
    // The same level three times gives element "a" three meshes, so the model's allocation has
    // several to get through.
    ASSERT_TRUE(model_tools::parseModelDescription("model m\nelement a\n" + lod + lod + lod, description, error))
        << error;
    Y3Model& written = *description.models.at(0).model;
    std::string header = model_tools::modelFileBytes(written, "m", true);
    std::string data = model_tools::modelFileBytes(written, "m", false);
    std::unique_ptr<Y3Model> read;
    MemoryStream headerIn(header.data(), std::int32_t(header.size()));
    // The header part creates the model object; the data part is then read into that object, so
    // the order cannot be changed.
    ASSERT_GT(Y3Model::readFromStream(headerIn, read, "m"), 0);
    MemoryStream dataIn(data.data(), std::int32_t(data.size()));
    ASSERT_GT(read->read(dataIn, false, "m"), 0);
    // The cast is not checked at run time; it relies on the model read back being of this class.
    auto& model = static_cast<Y3ModelDefault&>(*read);

    // Without a device no mesh gets its data.
    render->stateCache().setDevice(nullptr);
    gameCore.log->clear();
    EXPECT_FALSE(model.allocate("m"));
    EXPECT_TRUE(gameCore.log->contains("Failed allocation mesh for model [a]"));
    // A set flag would claim data that does not exist. Left clear, it lets the next call try
    // again, which is what the second half of the test does.
    EXPECT_FALSE(model.allocated);

    // With the device back the next allocation makes everything.
    render->stateCache().setDevice(device);
    EXPECT_TRUE(model.allocate("m"));
    EXPECT_TRUE(model.allocated);
    for (const auto& element : model.elements)
        for (const Y3Mesh& mesh : element->lods) EXPECT_TRUE(mesh.flags() & Y3Mesh::kAllocated);
    // Device data is given back by force before the model itself is released.
    EXPECT_TRUE(model.deallocate(true));
    EXPECT_TRUE(model.release());
}

}  // namespace
