// The texture writer's picture form: a PNG, JPEG or TGA picture becomes a
// DDS texture with its whole mip chain, in the format asked for, that the
// game's image reader takes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/DataStream.h"
#include "foundation/Image.h"
#include "platform/d3d9/ImageFile.h"
#include "platform/d3d9/PixelFormat.h"
#include "support/TestSupport.h"
#include "tools/WriterRun.h"

namespace {

// A 16 x 8 picture: its left half opaque white, its right half black with
// alpha 0 (opaque black where the format has no alpha).
std::string picture(int format) {
    TgaImage image;
    const bool alpha = format != ImageFormatJpeg;
    image.create(alpha, 16, 8);
    const std::size_t step = alpha ? 4 : 3;
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 16; ++x) {
            std::uint8_t* p = image.pixels() + (y * 16 + x) * step;
            const bool left = x < 8;
            p[0] = p[1] = p[2] = left ? 255 : 0;
            if (alpha) p[3] = left ? 255 : 0;
        }
    MemoryStream stream;
    EXPECT_TRUE(encodeImage(format, image, stream, 100));
    return std::string(reinterpret_cast<const char*>(stream.data()), static_cast<std::size_t>(stream.size()));
}

// A picture wider than the game's device takes: the game would shrink it.
std::string widePicture() {
    TgaImage image;
    image.create(true, 8192, 1);
    MemoryStream stream;
    EXPECT_TRUE(encodeImage(ImageFormatPng, image, stream, 100));
    return std::string(reinterpret_cast<const char*>(stream.data()), static_cast<std::size_t>(stream.size()));
}

bool near(int value, int wanted, int tolerance) { return std::abs(value - wanted) <= tolerance; }

TEST(TextureWriter, PicturesBecomeMippedTexturesOfTheFormatAskedFor) {
    struct Case {
        int picture;
        const char* format;  // "" leaves it to the writer
        D3DFORMAT stored;
        bool alpha;  // the right half is transparent in the texture
        int tolerance;
    };
    const Case cases[] = {
        {ImageFormatPng, "", D3DFMT_A8R8G8B8, true, 2},
        {ImageFormatTga, "dxt5", D3DFMT_DXT5, true, 12},
        {ImageFormatJpeg, "dxt1", D3DFMT_DXT1, false, 40},
        {ImageFormatPng, "dxt3", D3DFMT_DXT3, true, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.picture) + " " + c.format);
        const writer_run::Run run;
        std::vector<std::string> arguments{"textures/banner.dds"};
        if (*c.format) arguments.push_back(c.format);
        const writer_run::Result result = run(WRITER_TEXWRITE, picture(c.picture), arguments);
        ASSERT_EQ(result.exitCode, 0) << result.errors;
        const std::string bytes = testing_support::readFile(run.work() + "/textures/banner.dds");
        platform::d3d9::ImageFile image;
        std::string why;
        ASSERT_TRUE(platform::d3d9::readImageFile(bytes.data(), bytes.size(), image, false, why)) << why;
        EXPECT_EQ(image.format, c.stored);
        ASSERT_EQ(image.width, 16u);
        ASSERT_EQ(image.height, 8u);
        // 16 x 8 down to 1 x 1.
        ASSERT_EQ(image.levels, 5u);
        std::vector<std::vector<std::uint8_t>> levels(image.levels);
        for (UINT level = 0; level < image.levels; ++level) {
            const UINT w = platform::d3d9::mipSize(16, level), h = platform::d3d9::mipSize(8, level);
            ASSERT_TRUE(platform::d3d9::decodeLevel(image.format, image.level(0, level).data(),
                                                    platform::d3d9::rowPitch(image.format, w), w, h, levels[level]));
        }
        const auto texel = [&](UINT level, UINT x, UINT y) {
            return &levels[level][(std::size_t(y) * platform::d3d9::mipSize(16, level) + x) * 4];
        };
        const std::uint8_t* white = texel(0, 2, 3);
        const std::uint8_t* black = texel(0, 13, 5);
        EXPECT_TRUE(near(white[0], 255, c.tolerance) && near(white[2], 255, c.tolerance) && white[3] == 255);
        EXPECT_TRUE(near(black[0], 0, c.tolerance) && near(black[2], 0, c.tolerance));
        if (c.alpha) {
            EXPECT_LT(black[3], 20);
        }
        // Each level halves the one above: the two texels of 2 x 1 keep the
        // halves, the last one mixes them.
        EXPECT_TRUE(near(texel(3, 0, 0)[1], 255, c.tolerance) && near(texel(3, 1, 0)[1], 0, c.tolerance));
        const std::uint8_t* mixed = texel(4, 0, 0);
        EXPECT_TRUE(near(mixed[0], 128, c.tolerance + 4) && near(mixed[1], 128, c.tolerance + 4))
            << int(mixed[0]) << " " << int(mixed[1]);
    }
}

TEST(TextureWriter, WhatIsNoPictureOrNoFormatIsRefused) {
    struct Case {
        std::string source;
        std::vector<std::string> arguments;
        int exitCode;
        const char* reason;
    };
    const Case cases[] = {
        {"not a picture", {"banner.dds"}, 1, "not a PNG, JPEG or TGA picture"},
        {picture(ImageFormatPng), {"banner.dds", "dxt9"}, 2, "[dxt9] is not a format"},
        {widePicture(), {"banner.dds", "dxt1"}, 1, "the texture is 8192 x 1; the game takes at most 4096 x 4096"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const writer_run::Run run;
        const writer_run::Result result = run(WRITER_TEXWRITE, c.source, c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_NE(result.errors.find(c.reason), std::string::npos) << result.errors;
        EXPECT_EQ(result.files, std::vector<std::string>{});
    }
}

}  // namespace
