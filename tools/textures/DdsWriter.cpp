/*
 * Builds texture images in memory, turns them into DDS file bytes and checks such bytes by reading
 * them back. The builders fill a DdsImage whose blocks run level by level within each face, and
 * writeDds accepts one only if the count and size of its blocks fit its format and dimensions.
 * Failure travels as emptiness: mippedDds returns an image without blocks, which writeDds turns
 * into an empty vector, so a caller need only test the final bytes.
 */
#include "textures/DdsWriter.h"

#include "foundation/Log.h"
#include "platform/d3d9/ImageFile.h"
#include "platform/d3d9/PixelFormat.h"

#include <cstring>

namespace texture_tools {

namespace {

// Shifting writes the low byte first whatever the host's byte order: 124 becomes 7C 00 00 00. The
// vector must already hold at + 4 bytes.
void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Members stand in the order of the header's fields, since both the braces in pixelFormat and the
// array in writeDds rely on it.
struct PixelFormat {
    std::uint32_t flags, fourCC, bits, red, green, blue, alpha;
};

// Doubles as the test for a supported format; on false, pf is left untouched.
bool pixelFormat(D3DFORMAT format, PixelFormat& pf) {
    switch (format) {
        case D3DFMT_DXT1:
        case D3DFMT_DXT3:
        // The D3DFMT_DXT values are themselves the four-character codes, so the format is stored
        // directly and the masks stay zero.
        case D3DFMT_DXT5: pf = {0x4, format, 0, 0, 0, 0, 0}; return true;
        // 0x41 joins the RGB flag 0x40 with the alpha flag 0x1; the X8 format below has the same
        // colour masks but neither the alpha flag nor its mask.
        case D3DFMT_A8R8G8B8: pf = {0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u}; return true;
        case D3DFMT_X8R8G8B8: pf = {0x40, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0}; return true;
        case D3DFMT_R8G8B8: pf = {0x40, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0}; return true;
        case D3DFMT_L8: pf = {0x20000, 0, 8, 0xFF, 0, 0, 0}; return true;
        case D3DFMT_A8L8: pf = {0x20001, 0, 16, 0xFF, 0, 0, 0xFF00}; return true;
        case D3DFMT_A8: pf = {0x2, 0, 8, 0, 0, 0, 0xFF}; return true;
        default: return false;
    }
}

std::size_t blockSize(const DdsImage& image, UINT level) {
    return static_cast<std::size_t>(platform::d3d9::levelBytes(image.format, platform::d3d9::mipSize(image.width, level),
                                                                platform::d3d9::mipSize(image.height, level)));
}

}  // namespace

std::vector<std::uint8_t> writeDds(const DdsImage& image) {
    PixelFormat pf{};
    const UINT faces = image.cube ? 6 : 1;
    if (!pixelFormat(image.format, pf) || image.width == 0 || image.height == 0 || image.levels == 0 ||
        image.blocks.size() != std::size_t(faces) * image.levels)
        return {};
    // Blocks are face-major: with 3 levels, face 2 level 1 is block 2 * 3 + 1 = 7.
    for (UINT face = 0; face < faces; ++face)
        for (UINT level = 0; level < image.levels; ++level)
            if (image.blocks[face * image.levels + level].size() != blockSize(image, level)) return {};

    // Exactly the header's length, so the blocks appended at the end start at kDdsDataAt; fields
    // not set below stay zero.
    std::vector<std::uint8_t> file(kDdsDataAt, 0);
    std::memcpy(file.data(), "DDS ", 4);
    const bool compressed = platform::d3d9::isDxt(image.format);
    put32(file, kDdsHeaderSizeAt, 124);
    // caps, height, width, pixel format; pitch or linear size; mip count
    put32(file, 8, 0x1 | 0x2 | 0x4 | 0x1000 | (compressed ? 0x80000 : 0x8) | (image.levels > 1 ? 0x20000 : 0));
    put32(file, kDdsHeightAt, image.height);
    put32(file, kDdsWidthAt, image.width);
    put32(file, 20, compressed ? static_cast<std::uint32_t>(blockSize(image, 0))
                               : platform::d3d9::rowPitch(image.format, image.width));
    put32(file, kDdsMipCountAt, image.levels > 1 ? image.levels : 0);
    put32(file, kDdsPixelFormatAt, 32);
    const std::uint32_t fields[] = {pf.flags, pf.fourCC, pf.bits, pf.red, pf.green, pf.blue, pf.alpha};
    // Seven fields fill offsets 80 to 107, right after the pixel format's own size at 76.
    for (int i = 0; i < 7; ++i) put32(file, 80 + 4 * std::size_t(i), fields[i]);
    put32(file, 108, 0x1000 | (image.levels > 1 || image.cube ? 0x8 : 0) | (image.levels > 1 ? 0x400000 : 0));
    // 0x200 marks a cube map and 0xFC00 sets the bits of all six faces.
    put32(file, kDdsCaps2At, image.cube ? 0x200 | 0xFC00 : 0);
    for (const auto& block : image.blocks) file.insert(file.end(), block.begin(), block.end());
    return file;
}

DdsImage mippedDds(const std::vector<std::uint8_t>& rgba, UINT width, UINT height, D3DFORMAT format) {
    namespace d3d9 = platform::d3d9;
    DdsImage image;
    image.format = format;
    image.width = width;
    image.height = height;
    image.levels = d3d9::fullChain(width, height);
    PixelFormat pf{};
    // Here pf is only a probe for the format; its contents go unused.
    if (!pixelFormat(format, pf) || width == 0 || height == 0 || rgba.size() != std::size_t(width) * height * 4)
        return image;
    // Stays RGBA throughout: each pass shrinks the previous level's texels, not the encoded block,
    // so compression losses don't build up down the chain.
    std::vector<std::uint8_t> level = rgba;
    for (UINT index = 0; index < image.levels; ++index) {
        const UINT w = d3d9::mipSize(width, index), h = d3d9::mipSize(height, index);
        if (index > 0)
            level = d3d9::resample(level.data(), d3d9::mipSize(width, index - 1), 0, 0, d3d9::mipSize(width, index - 1),
                                   d3d9::mipSize(height, index - 1), w, h, d3d9::Resample::Linear);
        std::vector<std::uint8_t> block(blockSize(image, index));
        if (!d3d9::encodeLevel(format, level.data(), w, h, block.data(), d3d9::rowPitch(format, w))) {
            // Dropping the finished levels too keeps a partial chain from being returned.
            image.blocks.clear();
            return image;
        }
        image.blocks.push_back(std::move(block));
    }
    return image;
}

DdsImage countingDds(D3DFORMAT format, UINT width, UINT height, UINT levels, bool cube, std::uint8_t seed) {
    DdsImage image;
    image.format = format;
    image.width = width;
    image.height = height;
    image.levels = levels;
    image.cube = cube;
    for (UINT face = 0; face < (cube ? 6u : 1u); ++face)
        for (UINT level = 0; level < levels; ++level) {
            std::vector<std::uint8_t> block(blockSize(image, level));
            // The seed runs on across levels and faces and wraps from 255 to 0, so long images
            // repeat every 256 bytes.
            for (auto& byte : block) byte = seed++;
            image.blocks.push_back(std::move(block));
        }
    return image;
}

}  // namespace texture_tools

namespace texture_tools {

DdsImage splashScreen() {
    DdsImage image;
    image.format = D3DFMT_A8R8G8B8;
    image.width = 128;
    image.height = 96;
    std::vector<std::uint8_t> texels(static_cast<std::size_t>(image.width) * image.height * 4);
    for (UINT y = 0; y < image.height; ++y)
        for (UINT x = 0; x < image.width; ++x) {
            // Rows 0 to 47 take the top colour, 48 to 95 the bottom one.
            const std::uint32_t rgb = y < image.height / 2 ? kSplashTop : kSplashBottom;
            std::uint8_t* p = &texels[(static_cast<std::size_t>(y) * image.width + x) * 4];
            // A8R8G8B8 lies in memory as B, G, R, A, so 0xE6781E is stored as 1E 78 E6 FF.
            p[0] = static_cast<std::uint8_t>(rgb);
            p[1] = static_cast<std::uint8_t>(rgb >> 8);
            p[2] = static_cast<std::uint8_t>(rgb >> 16);
            p[3] = 255;
        }
    image.blocks.push_back(std::move(texels));
    return image;
}

}  // namespace texture_tools

namespace texture_tools {

bool gameReadsTexture(const std::string& bytes, D3DFORMAT format, UINT width, UINT height) {
    platform::d3d9::ImageFile image;
    std::string why;
    if (!platform::d3d9::readImageFile(bytes.data(), bytes.size(), image, false, why))
        return engineLog().error("the texture can't be read: %s", why.c_str());
    if (image.width > kMaxTextureSide || image.height > kMaxTextureSide)
        return engineLog().error("the texture is %u x %u; the game takes at most %u x %u and shrinks it", image.width,
                                 image.height, kMaxTextureSide, kMaxTextureSide);
    // Readable bytes aren't enough: the decoded format and both sides must equal what the caller
    // made.
    return image.format == format && image.width == width && image.height == height;
}

}  // namespace texture_tools
