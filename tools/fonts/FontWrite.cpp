// fontwrite <font.ttf> <pixel size> <folder> <name>: rasterises a TrueType
// font with FreeType into <folder>/<name>.dds (A8L8: white texels, the
// glyph's coverage as alpha, half the bytes of A8R8G8B8 for the same
// picture; one cell per glyph in rows of 16, clear texels between the
// cells) and writes the
// matching <folder>/<name>.font4: every cell one width, glyph 0 the space,
// ranges for ASCII, Latin-1, the European letters of Latin Extended-A,
// Greek and Cyrillic, and U+FFFD, a box that stands for every letter the
// font cannot draw (as does any code of a range the TrueType font lacks),
// sizes in units of the pixel size
// (a text size of N draws glyphs N pixels high), value A 0. Each glyph's
// T0, T1 are its cell's left and right u and T2, T3 its top and bottom v.
// Exit code 0 on success, 1 on failure (with a line on standard error), 2
// for a wrong command line.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "GameReadBack.h"
#include "WriterNumbers.h"
#include "WriterOutput.h"
#include "foundation/DataStream.h"
#include "render/FontData.h"
#include "textures/DdsWriter.h"

namespace {

constexpr std::uint32_t kMagic = 0x239AD4FAu;
constexpr UINT kColumns = 16;
// Clear texels between two cells: a glyph drawn scaled or off the texel
// grid samples past its cell's edge, which must not reach the next cell's
// ink (an underscore's line above an "o").
constexpr UINT kGap = 2;
using texture_tools::kMaxTextureSide;

struct Range {
    std::uint32_t first, last;
};
// After glyph 0 (the space): printable ASCII, Latin-1, Latin Extended-A,
// Greek, Cyrillic and the replacement character.
constexpr std::uint32_t kReplacement = 0xFFFD;
constexpr Range kRanges[] = {{0x21, 0x7E},   {0xA0, 0xFF},   {0x100, 0x17F},
                             {0x384, 0x3CE}, {0x400, 0x45F}, {kReplacement, kReplacement}};

struct Glyph {
    std::vector<std::uint8_t> coverage;
    int left = 0, top = 0, width = 0, rows = 0;
    float advance = 0.0f;
};

void put32(std::string& s, std::uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
void putF(std::string& s, float v) { s.append(reinterpret_cast<const char*>(&v), 4); }

UINT powerOfTwo(UINT v) {
    UINT p = 1;
    while (p < v) p <<= 1;
    return p;
}

// What is wrong with a pixel size that is no whole number from 4 to 256.
const char* pixelSizeProblem(std::string_view word) {
    double value = 0.0;
    if (!writer_numbers::readNumber(word, value)) return "is not a number";
    if (value != std::floor(value)) return "is not a whole number";
    if (value < 4.0 || value > 256.0) return "is not from 4 to 256";
    return "is not written as a whole number (20 or 20.0)";
}

}  // namespace

int main(int argc, char** argv) {
    if (writer_output::answerHelp(argc, argv, "fontwrite", "FONT.ttf PIXEL_SIZE FOLDER NAME",
                                  "Rasterises a TrueType font at PIXEL_SIZE (4..256, as long as its texture fits\n"
                                  "4096 x 4096: about 110 for most fonts) into FOLDER/NAME.dds and\n"
                                  "FOLDER/NAME.font4 (ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic and a box\n"
                                  "for any other letter). Details: docs/data.md.\n"))
        return 0;
    if (argc != 5) {
        std::fprintf(stderr, "usage: fontwrite FONT.ttf PIXEL_SIZE FOLDER NAME\n");
        return 2;
    }
    int pixels = 0;
    if (!writer_numbers::readWhole(std::string_view(argv[2]), pixels, 4, 256)) {
        std::fprintf(stderr, "fontwrite: pixel size [%s] %s\n", argv[2], pixelSizeProblem(argv[2]));
        return 2;
    }
    const std::string name(argv[4]);
    // The name names the two files.
    if (const std::string problem = writer_output::fileNameProblem(name); !problem.empty()) {
        std::fprintf(stderr, "fontwrite: the font's name %s\n", problem.c_str());
        return 2;
    }
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) || FT_New_Face(library, argv[1], 0, &face) ||
        FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixels))) {
        std::fprintf(stderr, "fontwrite: can't open %s at %d pixels\n", argv[1], pixels);
        if (library) FT_Done_FreeType(library);
        return 1;
    }
    std::vector<std::uint32_t> codes = {0x20};
    for (const Range& r : kRanges)
        for (std::uint32_t c = r.first; c <= r.last; ++c) codes.push_back(c);
    const int ascender = int(face->size->metrics.ascender >> 6);
    const int lineHeight = std::max(1, int((face->size->metrics.height) >> 6));
    std::vector<Glyph> glyphs(codes.size());
    int cellWidth = 1;
    // The box: the outline of a capital's size, one pixel wide (two from 24
    // pixels up).
    Glyph box;
    box.advance = float(pixels) * 0.6f;
    box.left = std::max(1, pixels / 12);
    box.width = std::max(3, int(box.advance + 0.5f) - 2 * box.left);
    box.rows = std::max(3, pixels * 7 / 10);
    box.top = std::max(0, ascender - box.rows);
    const int line = pixels >= 24 ? 2 : 1;
    box.coverage.assign(std::size_t(box.width) * std::size_t(box.rows), 0);
    for (int y = 0; y < box.rows; ++y)
        for (int x = 0; x < box.width; ++x)
            if (x < line || y < line || x >= box.width - line || y >= box.rows - line)
                box.coverage[std::size_t(y * box.width + x)] = 255;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        Glyph& g = glyphs[i];
        if (codes[i] == kReplacement || (codes[i] != 0x20 && FT_Get_Char_Index(face, codes[i]) == 0)) {
            g = box;
            cellWidth = std::max({cellWidth, g.left + g.width, int(g.advance + 0.5f)});
            continue;
        }
        if (FT_Load_Char(face, codes[i], FT_LOAD_RENDER)) continue;
        const FT_GlyphSlot slot = face->glyph;
        g.left = std::max(0, slot->bitmap_left);
        g.top = ascender - slot->bitmap_top;
        g.width = int(slot->bitmap.width);
        g.rows = int(slot->bitmap.rows);
        g.advance = float(slot->advance.x) / 64.0f;
        g.coverage.resize(std::size_t(g.width) * std::size_t(g.rows));
        for (int y = 0; y < g.rows; ++y)
            for (int x = 0; x < g.width; ++x)
                g.coverage[std::size_t(y * g.width + x)] = slot->bitmap.buffer[y * slot->bitmap.pitch + x];
        cellWidth = std::max({cellWidth, g.left + g.width, int(g.advance + 0.5f)});
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);

    const UINT rows = UINT((codes.size() + kColumns - 1) / kColumns);
    texture_tools::DdsImage image;
    image.format = D3DFMT_A8L8;
    const UINT strideX = UINT(cellWidth) + kGap, strideY = UINT(lineHeight) + kGap;
    image.width = powerOfTwo(kColumns * strideX);
    image.height = powerOfTwo(rows * strideY);
    // The game shrinks a larger texture, and the font's cells with it.
    if (image.width > kMaxTextureSide || image.height > kMaxTextureSide) {
        std::fprintf(stderr,
                     "fontwrite: at %d pixels the font's texture is %u x %u; the game takes at most %u x %u: give a "
                     "smaller size\n",
                     pixels, image.width, image.height, kMaxTextureSide, kMaxTextureSide);
        return 1;
    }
    // Luminance then alpha, a byte each.
    std::vector<std::uint8_t> texels(std::size_t(image.width) * image.height * 2, 0);
    for (std::size_t i = 0; i < texels.size(); i += 2) texels[i] = 255;
    std::string font;
    put32(font, kMagic);
    put32(font, 0);
    const float unit = float(pixels);
    putF(font, float(cellWidth) / unit);
    putF(font, float(lineHeight) / unit);
    putF(font, 0.0f);
    put32(font, std::uint32_t(codes.size()));
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const Glyph& g = glyphs[i];
        const UINT cellX = UINT(i % kColumns) * strideX + kGap / 2, cellY = UINT(i / kColumns) * strideY + kGap / 2;
        for (int y = 0; y < g.rows; ++y)
            for (int x = 0; x < g.width; ++x) {
                const int tx = int(cellX) + g.left + x, ty = int(cellY) + g.top + y;
                if (tx < int(cellX) || tx >= int(cellX) + cellWidth || ty < int(cellY) ||
                    ty >= int(cellY) + lineHeight)
                    continue;
                texels[(std::size_t(ty) * image.width + std::size_t(tx)) * 2 + 1] =
                    g.coverage[std::size_t(y * g.width + x)];
            }
        putF(font, float(cellX) / float(image.width));                // T0 left u
        putF(font, float(cellX + UINT(cellWidth)) / float(image.width));  // T1 right u
        putF(font, float(cellY) / float(image.height));               // T2 top v
        putF(font, float(cellY + UINT(lineHeight)) / float(image.height));  // T3 bottom v
        putF(font, g.advance / unit);
        putF(font, float(std::max(g.left + g.width, 1)) / unit);  // ink width
        putF(font, 0.0f);                                         // the cell starts at the pen
        putF(font, 0.0f);
    }
    put32(font, std::uint32_t(1 + std::size(kRanges)));
    put32(font, 0x20);
    put32(font, 0x20);
    put32(font, 0);
    put32(font, 0);
    std::uint32_t next = 1;
    for (const Range& r : kRanges) {
        put32(font, r.first);
        put32(font, r.last);
        put32(font, next);
        put32(font, 0);
        next += r.last - r.first + 1;
    }
    image.blocks.push_back(std::move(texels));
    const std::vector<std::uint8_t> dds = texture_tools::writeDds(image);
    std::string error;
    const std::vector<writer_output::File> files = {{name + ".dds", std::string(dds.begin(), dds.end())},
                                                    {name + ".font4", font}};
    // The game's font reader takes the header whole with every glyph, and
    // its texture loader the texture at its size.
    const auto readsBack = [&](const writer_output::File& file) {
        if (file.name == name + ".dds") return texture_tools::gameReadsTexture(file.bytes, image.format, image.width, image.height);
        std::string copy = file.bytes;
        MemoryStream in(copy.data(), static_cast<std::int32_t>(copy.size()));
        FontHeader header;
        return header.read(in) == in.size() && header.glyphs.size() == codes.size();
    };
    if (!gameReadsBack(files, readsBack, error) || !writer_output::writeInto(argv[3], files, error)) {
        std::fprintf(stderr, "fontwrite: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
