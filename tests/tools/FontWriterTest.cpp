// The font writer: clear texels round every glyph's cell of its atlas, so
// that a glyph drawn scaled or off the texel grid takes no ink from its
// neighbours, and its refusal of a pixel size it cannot take.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <class T>
T at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    T value{};
    if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

}  // namespace

TEST(FontWriter, EveryGlyphCellHasAClearBorder) {
#if !defined(FONTWRITE)
    GTEST_SKIP() << "the font writer is not built (no FreeType)";
#else
    const std::filesystem::path font = FONT_FILE;
    if (!std::filesystem::exists(font)) GTEST_SKIP() << "no TrueType font at " << font;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("fontwrite_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string command =
        std::string("\"") + FONTWRITE + "\" \"" + font.string() + "\" 20 \"" + folder.string() + "\" probe";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::vector<std::uint8_t> header = readAll(folder / "probe.font4");
    const std::vector<std::uint8_t> dds = readAll(folder / "probe.dds");
    std::filesystem::remove_all(folder);

    // The texture: A8L8 after the 128-byte header (a luminance byte, white
    // everywhere, then the alpha byte): half the bytes of A8R8G8B8 for the
    // same picture.
    const auto width = at<std::uint32_t>(dds, 16), height = at<std::uint32_t>(dds, 12);
    ASSERT_GT(width, 0u);
    EXPECT_EQ(at<std::uint32_t>(dds, 80), 0x20001u) << "pixel format flags: luminance and alpha";
    EXPECT_EQ(at<std::uint32_t>(dds, 88), 16u) << "bits a texel";
    ASSERT_EQ(dds.size(), 128u + std::size_t(width) * height * 2);
    auto alpha = [&](int x, int y) { return dds[128 + (std::size_t(y) * width + std::size_t(x)) * 2 + 1]; };
    bool white = true;
    for (std::size_t i = 128; i < dds.size(); i += 2) white = white && dds[i] == 255;
    EXPECT_TRUE(white) << "every texel's luminance is white";

    // The header: magic, a word, three sizes, the glyph count, then eight
    // floats a glyph (left, right, top, bottom of its cell first).
    const auto count = at<std::uint32_t>(header, 20);
    ASSERT_GT(count, 90u);
    ASSERT_GE(header.size(), 24u + std::size_t(count) * 32);
    int inked = 0;
    for (std::uint32_t g = 0; g < count; ++g) {
        const std::size_t base = 24 + std::size_t(g) * 32;
        const int x0 = int(std::lround(at<float>(header, base) * float(width)));
        const int x1 = int(std::lround(at<float>(header, base + 4) * float(width)));
        const int y0 = int(std::lround(at<float>(header, base + 8) * float(height)));
        const int y1 = int(std::lround(at<float>(header, base + 12) * float(height)));
        ASSERT_LT(x0, x1);
        ASSERT_LT(y0, y1);
        bool ink = false;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) ink = ink || alpha(x, y) != 0;
        inked += ink ? 1 : 0;
        // The ring of texels just outside the cell.
        int touched = 0;
        for (int y = y0 - 1; y <= y1; ++y)
            for (int x = x0 - 1; x <= x1; ++x) {
                const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
                if (inside || x < 0 || y < 0 || x >= int(width) || y >= int(height)) continue;
                touched += alpha(x, y) != 0 ? 1 : 0;
            }
        EXPECT_EQ(touched, 0) << "glyph " << g << " has ink round its cell";
    }
    EXPECT_GT(inked, 90);
#endif
}

// A pixel size the writer cannot take is refused with what is wrong with
// the size given, before the font is opened.
TEST(FontWriter, APixelSizeItCannotTakeIsRefusedWithWhatIsWrongWithIt) {
#if !defined(FONTWRITE)
    GTEST_SKIP() << "the font writer is not built (no FreeType)";
#else
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("fontwrite_size_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const struct {
        const char* size;
        const char* said;
    } cases[] = {
        {"20.5", "fontwrite: pixel size [20.5] is not a whole number\n"},
        {"big", "fontwrite: pixel size [big] is not a number\n"},
        {"300", "fontwrite: pixel size [300] is not from 4 to 256\n"},
        {"3.0", "fontwrite: pixel size [3.0] is not from 4 to 256\n"},
        {"2e1", "fontwrite: pixel size [2e1] is not written as a whole number (20 or 20.0)\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.size);
        const std::filesystem::path said = folder / "said.txt";
        const std::string command = std::string("\"") + FONTWRITE + "\" no-font.ttf " + k.size + " \"" +
                                    folder.string() + "\" probe 2> \"" + said.string() + "\"";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        const std::vector<std::uint8_t> text = readAll(said);
        EXPECT_EQ(std::string(text.begin(), text.end()), k.said);
    }
    std::filesystem::remove_all(folder);
#endif
}
