// The model data writer: descriptions into stream records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/DataStream.h"
#include "model/ModelWriter.h"
#include "support/TestSupport.h"

namespace {

using model_tools::ModelDescription;
using model_tools::parseModelDescription;

using testing_support::floatAt;
using testing_support::wordAt;

// Two streams in one text: the first checks the place of each component in a wide vertex, the
// second a short format with a colour. Offsets below are written as 12 (the record's head) plus
// the vertex's start plus the field's own offset.
TEST(ModelWriterTest, AStreamDescriptionBecomesItsRecord) {
    ModelDescription description;
    std::string error;
    ASSERT_TRUE(parseModelDescription("# a skinned, lit vertex pair\n"
                                      "stream quad.vs 9\n"
                                      "vertex p 1 2 3 n 0 0 -1 t 0.5 0.25 b 0 1 0 i 1 2 3 255 w 0.75 0.25 0 0\n"
                                      "vertex t 1 1   # the rest stays zero\n"
                                      "stream lit.vs 2\n"
                                      "vertex p 0 0 0 c 0xFF204060\n",
                                      description, error))
        << error;
    ASSERT_EQ(description.streams.size(), 2u);
    // Format 9 ("D+Bump+Weights", stride 64): 12 + 2 x 64 bytes, fields at
    // P0 N12 T24 B32 I44 W48.
    const std::string bytes = model_tools::streamRecordBytes(*description.streams[0].stream);
    // The head is three words: the magic, the format code and the vertex count. The two 64-byte
    // vertices follow with nothing after them.
    ASSERT_EQ(bytes.size(), 140u);
    EXPECT_EQ(wordAt(bytes, 0), 0x89EFA012u);
    EXPECT_EQ(wordAt(bytes, 4), 9u);
    EXPECT_EQ(wordAt(bytes, 8), 2u);
    // Checking a later component of a field, not its first, also proves the order within it: 12 +
    // 8 is the position's z (3), 12 + 20 the normal's z (12 + 8 into the vertex, -1), 12 + 28 the
    // second texture coordinate (24 + 4, 0.25).
    EXPECT_EQ(floatAt(bytes, 12 + 8), 3.0f);
    EXPECT_EQ(floatAt(bytes, 12 + 20), -1.0f);
    EXPECT_EQ(floatAt(bytes, 12 + 28), 0.25f);
    EXPECT_EQ(floatAt(bytes, 12 + 36), 1.0f);
    // The four values of "i" take one byte each, the first lowest: 1 2 3 255 is stored as 01 02 03
    // FF, which reads as 0xFF030201 in a little-endian word.
    EXPECT_EQ(wordAt(bytes, 12 + 44), 0xFF030201u);
    EXPECT_EQ(floatAt(bytes, 12 + 48), 0.75f);
    // The second vertex starts 64 bytes on. It gave only "t", so its first texture coordinate is 1
    // while its position, like the other components left out, stays zero.
    EXPECT_EQ(floatAt(bytes, 12 + 64 + 24), 1.0f);
    EXPECT_EQ(wordAt(bytes, 12 + 64), 0u);
    // Format 2 ("DC"): the colour after the position.
    const std::string lit = model_tools::streamRecordBytes(*description.streams[1].stream);
    // One vertex of 24 bytes: the position fills the first 12, and the colour comes next as the
    // very word written in the description.
    ASSERT_EQ(lit.size(), 12u + 24u);
    EXPECT_EQ(wordAt(lit, 12 + 12), 0xFF204060u);

    std::vector<writer_output::File> files;
    // The files keep the order and names of the description, and the first holds exactly the
    // record checked above, so those offsets hold for the file too.
    ASSERT_TRUE(model_tools::modelFiles(description, files, error)) << error;
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "quad.vs");
    EXPECT_EQ(files[1].name, "lit.vs");
    EXPECT_EQ(files[0].bytes, bytes);
}

// One mesh is split over two files: the header describes the subsets, materials and bones, the
// data holds the vertices and indices.
TEST(ModelWriterTest, AMeshDescriptionBecomesItsTwoParts) {
    ModelDescription description;
    std::string error;
    ASSERT_TRUE(parseModelDescription("mesh box.mh box.my\n"
                                      "meshstream 0\n"
                                      "vertex p 0 0 0\nvertex p 1 0 0\nvertex p 0 1 0\n"
                                      "index 0 1 2\n"
                                      "subset 0 0 3 3 kind 4 diffuse crate\n"
                                      "bone b 0\nbone a -1\n",
                                      description, error))
        << error;
    ASSERT_EQ(description.meshes.size(), 1u);
    Y3Mesh& mesh = *description.meshes[0].mesh;
    // The last argument picks the part: true for the header, false for the data.
    const std::string header = model_tools::meshPartBytes(mesh, false, true);
    const std::string data = model_tools::meshPartBytes(mesh, false, false);
    // Header: magic, one subset (stream 0, carried 0, 3 vertices, start 0,
    // 3 indices, 1 triangle), then the material head's kind.
    EXPECT_EQ(wordAt(header, 0), 0x73836505u);
    EXPECT_EQ(wordAt(header, 4), 1u);
    // The description gives stream, start index, index count, vertex count; the record puts the
    // vertex count before the start and adds the triangle count, here 3 / 3 = 1. Six words from
    // offset 8 end at 32, where the material's kind begins.
    const std::uint32_t subsetWords[6] = {0, 0, 3, 0, 3, 1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(wordAt(header, 8 + 4 * i), subsetWords[i]) << i;
    EXPECT_EQ(wordAt(header, 32), 4u);
    // The bones in name order: "a" before "b".
    EXPECT_LT(header.find(std::string("\x01\0a", 3)), header.find(std::string("\x01\0b", 3)));
    // Data: magic, one stream record of format 0 with three vertices, three
    // indices.
    EXPECT_EQ(wordAt(data, 0), 0x73836505u);
    EXPECT_EQ(wordAt(data, 4), 1u);
    // The stream inside the data part has the same head as a stream file: magic, format code,
    // vertex count. It begins at 8, after the part's own magic and the word 1.
    EXPECT_EQ(wordAt(data, 8), 0x89EFA012u);
    EXPECT_EQ(wordAt(data, 12), 0u);
    EXPECT_EQ(wordAt(data, 16), 3u);
    // The stream's head ends at 20 and three vertices of 20 bytes follow, so the index count
    // stands at 80. The indices are 32-bit words: 80 + 4 is the first, 80 + 8 the second, whose
    // value is 1. The part ends at 80 + 4 + 12 = 96.
    const std::size_t indices = 20 + 3 * 20;
    EXPECT_EQ(wordAt(data, indices), 3u);
    EXPECT_EQ(wordAt(data, indices + 8), 1u);
    EXPECT_EQ(data.size(), indices + 4 + 12);

    std::vector<writer_output::File> files;
    // A mesh yields its header file first, then its data file, under the two names of the "mesh"
    // line.
    ASSERT_TRUE(model_tools::modelFiles(description, files, error)) << error;
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "box.mh");
    EXPECT_EQ(files[1].name, "box.my");
    EXPECT_EQ(files[1].bytes, data);
}

TEST(ModelWriterTest, BadDescriptionsNameTheirLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"stream a 49\n", "line 1: format code 49 is not 0 to 48"},
        {"stream a\n", "line 1: expected: stream <file> <format code>"},
        {"vertex p 0 0 0\n", "line 1: a vertex before any stream"},
        {"stream a 0\nvertex n 0 0 1\n", "line 2: format 0 has no component [n]"},
        {"stream a 0\nvertex p 0 0\n", "line 2: bad values of component [p]"},
        {"stream a 1\nvertex i 1 2 3 256\n", "line 2: bad values of component [i]"},
        {"stream a 0\nvertex q 1\n", "line 2: unknown vertex component [q]"},
        {"shape a\n", "line 1: unknown keyword [shape]"},
        {"sprite a\n", "line 1: [sprite] before any model"},
        {"model m\nlod\n", "line 2: a lod before any element"},
        {"model m\nelement e\nlod\nlod\nlod\nlod\n", "line 6: an element has three levels of detail"},
        {"model m\nsprite a t 0 0 1 1 0\n", "line 2: a sprite in a model that is not a sprite model"},
        {"model m sprite\nelement e\n", "line 2: [element] in a sprite model"},
        {"mesh a\n", "line 1: expected: mesh <header file> <data file> [skintail]"},
        {"mesh a b tail\n", "line 1: unknown mesh option [tail]"},
        {"index 0 1 2\n", "line 1: [index] before any mesh"},
        {"mesh a b\nindex 0 1 x\n", "line 2: bad index value"},
        {"mesh a b\nmeshstream 49\n", "line 2: format code 49 is not 0 to 48"},
        {"mesh a b\nsubset 0 0 3\n", "line 2: expected: subset <stream> <start index> <index count> <vertex count>"},
        {"mesh a b\nsubset 0 0 3 3 shine 2\n", "line 2: unknown subset field [shine]"},
        {"mesh a b\nbone root -2\n", "line 2: palette slot -2 is not -1 to 254"},
        {"mesh a b\nbone root\n", "line 2: expected: bone <name> <palette slot>"},
    };
    // A new description for each text, so that nothing parsed before a refusal reaches the next
    // case.
    for (const Case& c : cases) {
        ModelDescription description;
        std::string error;
        EXPECT_FALSE(parseModelDescription(c.text, description, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

}  // namespace
