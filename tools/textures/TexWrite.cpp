// texwrite <picture> <output.dds> [a8r8g8b8|dxt1|dxt3|dxt5]: writes a
// picture (PNG, JPEG or TGA) as a DDS texture of that format (A8R8G8B8
// when left out) with its full mip chain.
// texwrite <folder>: writes the demo's textures into folder:
//   stone.dds       64 x 64 A8R8G8B8 with a full mip chain, a grey-brown
//                   checker (the packed kind);
//   leaf.jpg/.png   64 x 64 green colours with a round alpha mask (the
//                   compressed kind with its alpha);
//   paint.dds, quay.dds, cloth.dds, jacket.dds, plaster.dds 16 x 16
//                   A8R8G8B8 of one colour each: the harbour props' red
//                   paint, the quay's grey stones, the sailor's yellow
//                   oilskins, the hero's blue jacket and the house's plaster;
//   menu_panel.dds, menu_button.dds, menu_button_hover.dds 16 x 16 of one
//                   colour each: the menu's dark blue panel, its blue
//                   buttons and the gold of the button under the pointer;
//   pointer.dds     32 x 32 A8R8G8B8: the game's pointer, a pink arrow with
//                   a dark rim, its tip (the hot spot) on the top left texel
//                   and transparent around it;
//   walk_marker.dds 32 x 32 A8R8G8B8: a gold ring with a dark rim, where a
//                   clicked walk goes;
//   puff.dds        32 x 32 A8R8G8B8 white with a round alpha that fades
//                   from the centre to the edge: the harbour smoke's points;
//   splash_screen.dds the start-up splash (an orange top half over a blue
//                   bottom half);
//   loading_screen.dds 64 x 64 A8R8G8B8 with a full mip chain: the loading
//                   screen's picture, an evening sky over a dark sea with a
//                   lighthouse's light on the horizon;
//   loading_bar.dds 64 x 64 A8R8G8B8 with a full mip chain, tiling: the
//                   loading bar's fill, gold and dark gold diagonal stripes
//                   (one of each a tile), which scroll while a load runs;
//   sky_main.dds    64 x 64 white with stars in its alpha; sky_clouds.dds,
//                   sky_fog.dds, sky_rain.dds 64 x 64 white, light grey and
//                   grey with their cover (soft tiling blobs) in alpha: the
//                   sky's layers;
//   sea.dds         1 x 1 A8R8G8B8: the sea's blue-green;
//   water20_wave.dds, water20_normal.dds 64 x 64 A8R8G8B8 with a full mip
//                   chain, tiling: the water paths' wave offsets (red and
//                   green, signed about 128) and their normal map (the
//                   slopes of the same swell);
//   water_ls_x0000.dds .. water_ls_x0007.dds 64 x 64 A8R8G8B8 with a full
//                   mip chain, tiling: the ripples of the water drawn
//                   without shaders, grey about the middle, eight frames
//                   of one cycle.
// Exit code 0 on success, 1 on failure (with a line on standard error), 2
// for a wrong command line.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "foundation/DataStream.h"
#include "foundation/Image.h"
#include "GameReadBack.h"
#include "WriterOutput.h"
#include "textures/DdsWriter.h"

namespace {

constexpr UINT kSide = 64;

// The checker, level by level (each level's squares half as wide).
texture_tools::DdsImage stone() {
    texture_tools::DdsImage image;
    image.format = D3DFMT_A8R8G8B8;
    image.width = image.height = kSide;
    image.levels = 7;  // 64 .. 1
    for (UINT level = 0; level < image.levels; ++level) {
        const UINT side = kSide >> level;
        const UINT square = side >= 8 ? side / 8 : 1;
        std::vector<std::uint8_t> block(static_cast<std::size_t>(side) * side * 4);
        for (UINT y = 0; y < side; ++y)
            for (UINT x = 0; x < side; ++x) {
                const bool dark = ((x / square) + (y / square)) % 2 != 0;
                std::uint8_t* p = &block[(static_cast<std::size_t>(y) * side + x) * 4];
                p[0] = dark ? 60 : 120;   // blue
                p[1] = dark ? 80 : 140;   // green
                p[2] = dark ? 100 : 170;  // red
                p[3] = 255;
            }
        image.blocks.push_back(std::move(block));
    }
    return image;
}

// A texture of one colour, 16 x 16 with its mip chain unless another side
// (a power of two) is given.
texture_tools::DdsImage solid(std::uint8_t red, std::uint8_t green, std::uint8_t blue, UINT size = 16) {
    texture_tools::DdsImage image;
    image.format = D3DFMT_A8R8G8B8;
    image.width = image.height = size;
    image.levels = 1;
    while ((size >> image.levels) != 0) ++image.levels;  // size .. 1
    for (UINT level = 0; level < image.levels; ++level) {
        const UINT side = size >> level;
        std::vector<std::uint8_t> block;
        for (UINT i = 0; i < side * side; ++i) block.insert(block.end(), {blue, green, red, 255});
        image.blocks.push_back(std::move(block));
    }
    return image;
}

// A soft round puff: white, its alpha 255 at the centre falling off to 0 at
// the edge of the inscribed circle, level by level.
texture_tools::DdsImage puff() {
    texture_tools::DdsImage image;
    image.format = D3DFMT_A8R8G8B8;
    image.width = image.height = 32;
    image.levels = 6;  // 32 .. 1
    for (UINT level = 0; level < image.levels; ++level) {
        const UINT side = 32u >> level;
        const float half = static_cast<float>(side) * 0.5f;
        std::vector<std::uint8_t> block;
        for (UINT y = 0; y < side; ++y)
            for (UINT x = 0; x < side; ++x) {
                const float dx = (static_cast<float>(x) + 0.5f - half) / half;
                const float dy = (static_cast<float>(y) + 0.5f - half) / half;
                const float fall = 1.0f - (dx * dx + dy * dy);
                const auto alpha = static_cast<std::uint8_t>(fall > 0.0f ? 255.0f * fall : 0.0f);
                block.insert(block.end(), {255, 255, 255, alpha});
            }
        image.blocks.push_back(std::move(block));
    }
    return image;
}

// A 32 x 32 A8R8G8B8 image of one figure, drawn at its size: the fill
// colour (blue, green, red) where fill(x, y) holds, a dark rim where
// rim(x, y) does, transparent elsewhere; (x, y) is a texel's centre.
template <class Fill, class Rim>
texture_tools::DdsImage figure(std::array<std::uint8_t, 3> colour, Fill fill, Rim rim) {
    texture_tools::DdsImage image;
    image.format = D3DFMT_A8R8G8B8;
    image.width = image.height = 32;
    std::vector<std::uint8_t> block;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
            if (fill(cx, cy))
                block.insert(block.end(), {colour[0], colour[1], colour[2], 255});
            else if (rim(cx, cy))
                block.insert(block.end(), {30, 20, 20, 255});
            else
                block.insert(block.end(), {0, 0, 0, 0});
        }
    image.blocks.push_back(std::move(block));
    return image;
}

// The pointer's arrow: the outline below, filled pink from its tip at the
// top left texel; a dark rim of one texel along the slanted and lower sides
// (none above or left of the tip, so that the fill's top left corner is the
// hot spot); transparent elsewhere. One level: it is drawn at its size.
texture_tools::DdsImage pointer() {
    struct Point {
        float x, y;
    };
    static constexpr Point kOutline[] = {{0, -1}, {0, 23}, {6, 17}, {10, 26}, {13.5f, 24.5f}, {9.5f, 16}, {17, 16}};
    const auto inside = [](float x, float y) {
        bool in = false;
        constexpr std::size_t n = sizeof(kOutline) / sizeof(kOutline[0]);
        for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
            const Point& a = kOutline[i];
            const Point& b = kOutline[j];
            if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
        }
        return in;
    };
    const auto rim = [&](float x, float y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (inside(x + static_cast<float>(dx), y + static_cast<float>(dy))) return true;
        return false;
    };
    return figure({200, 80, 255}, inside, rim);
}

// The walk marker: a gold ring between radii 10 and 14 of the 32 x 32
// image, a dark texel's rim inside and out, transparent elsewhere.
texture_tools::DdsImage walkMarker() {
    const auto radius = [](float x, float y) { return std::hypot(x - 16.0f, y - 16.0f); };
    return figure(
        {40, 200, 255}, [&](float x, float y) { return radius(x, y) >= 10.0f && radius(x, y) <= 14.0f; },
        [&](float x, float y) { return radius(x, y) >= 9.0f && radius(x, y) <= 15.0f; });
}

// A sky layer: one grey level, the alpha given by cover(x, y) in 0..1 over
// a tile of kSide (without mip levels: the dome shows it large).
template <class Cover>
texture_tools::DdsImage skyLayer(std::uint8_t grey, Cover cover) {
    texture_tools::DdsImage image;
    image.format = D3DFMT_A8R8G8B8;
    image.width = image.height = kSide;
    std::vector<std::uint8_t> block;
    for (UINT y = 0; y < kSide; ++y)
        for (UINT x = 0; x < kSide; ++x) {
            const double a = std::fmin(std::fmax(cover(double(x) / kSide, double(y) / kSide), 0.0), 1.0);
            block.insert(block.end(), {grey, grey, grey, static_cast<std::uint8_t>(a * 255.0 + 0.5)});
        }
    image.blocks.push_back(std::move(block));
    return image;
}

// Soft blobs that tile: sums of whole periods over the tile.
double blobs(double u, double v) {
    constexpr double kTurn = 6.283185307179586;
    return 0.5 + 0.35 * std::sin(kTurn * u) * std::cos(kTurn * 2.0 * v) + 0.25 * std::sin(kTurn * (3.0 * u + v));
}

// The swell of the water over a tile: whole periods in u and v, so that
// it tiles; phase (0..1) moves it through one cycle.
double swell(double u, double v, double phase) {
    constexpr double kTurn = 6.283185307179586;
    return 0.45 * std::sin(kTurn * (2.0 * u + v + phase)) + 0.25 * std::sin(kTurn * (3.0 * v - u - 2.0 * phase)) +
           0.15 * std::sin(kTurn * (5.0 * u + 4.0 * v + 3.0 * phase)) +
           0.15 * std::sin(kTurn * (7.0 * u - 3.0 * v + 0.3 * std::sin(kTurn * (u + 2.0 * v)) - phase));
}

// A tiling 64 x 64 picture by texel(u, v) giving R, G, B, A, with its mip
// chain.
template <class Texel>
texture_tools::DdsImage tiled(Texel texel) {
    std::vector<std::uint8_t> rgba;
    rgba.reserve(kSide * kSide * 4);
    for (UINT y = 0; y < kSide; ++y)
        for (UINT x = 0; x < kSide; ++x) {
            const std::array<double, 4> c = texel((x + 0.5) / kSide, (y + 0.5) / kSide);
            for (double channel : c)
                rgba.push_back(static_cast<std::uint8_t>(std::fmin(std::fmax(channel, 0.0), 1.0) * 255.0 + 0.5));
        }
    return texture_tools::mippedDds(rgba, kSide, kSide, D3DFMT_A8R8G8B8);
}

// The water's textures: its colour, the wave offsets and normal map of the
// shader paths, and the ripple frames of the fixed-function path.
bool waterTextures(const std::function<bool(const char*, const texture_tools::DdsImage&)>& dds) {

    // The slopes of the swell: the wave offsets and the normal's tilt.
    constexpr double kStep = 1.0 / kSide;
    const auto slope = [&](double u, double v) {
        return std::array<double, 2>{(swell(u + kStep, v, 0.0) - swell(u - kStep, v, 0.0)) / (2.0 * kStep),
                                     (swell(u, v + kStep, 0.0) - swell(u, v - kStep, 0.0)) / (2.0 * kStep)};
    };
    const auto wave = [&](double u, double v) {
        const auto d = slope(u, v);
        return std::array<double, 4>{0.5 + d[0] / 40.0, 0.5 + d[1] / 40.0, 0.5, 1.0};
    };
    const auto normal = [&](double u, double v) {
        const auto d = slope(u, v);
        const double x = -d[0] * 0.025, y = -d[1] * 0.025, length = std::sqrt(x * x + y * y + 1.0);
        return std::array<double, 4>{0.5 + 0.5 * x / length, 0.5 + 0.5 * y / length, 0.5 + 0.5 / length, 1.0};
    };
    // The colour is one: a material's texture is clamped at its edges, and
    // the sea's coordinates run far past them. One texel, the same colour:
    // the game filters a material's colour anisotropically, which over
    // water seen at a glance is the dearest lookup of the sea's passes, and
    // least dear from a single texel.
    if (!dds("sea.dds", solid(36, 100, 125, 1)) || !dds("water20_wave.dds", tiled(wave)) ||
        !dds("water20_normal.dds", tiled(normal)))
        return false;
    // The ripple frames: light crests and shaded troughs, grey about the
    // middle, which the fixed-function path doubles: the water keeps its
    // colour texture's hue and its light's level, as through the shaders
    // (frames tinted blue-green made the water at minimum half as green
    // and blue again as with shaders wherever its light was below full).
    for (int frame = 0; frame < 8; ++frame) {
        const double phase = frame / 8.0;
        const auto ripples = [&](double u, double v) {
            const double crest = 0.5 + 0.5 * swell(u, v, phase);
            const double grey = 0.35 + 0.3 * crest;
            return std::array<double, 4>{grey, grey, grey, 1.0};
        };
        char name[32];
        std::snprintf(name, sizeof(name), "water_ls_x%04d.dds", frame);
        if (!dds(name, tiled(ripples))) return false;
    }
    return true;
}

// The format and size a texture was made in.
struct Made {
    D3DFORMAT format;
    UINT width, height;
};

// The demo's textures, each a file of the folder; made keeps each DDS
// file's format and size by its name.
bool demoTextures(std::vector<writer_output::File>& files, std::map<std::string, Made>& made) {
    const std::function<bool(const char*, const texture_tools::DdsImage&)> dds =
        [&](const char* name, const texture_tools::DdsImage& image) {
        const std::vector<std::uint8_t> bytes = texture_tools::writeDds(image);
        files.push_back({name, std::string(bytes.begin(), bytes.end())});
        made[name] = {image.format, image.width, image.height};
        return !bytes.empty();
    };
    const auto encoded = [&](const char* name, TgaImage& image, int format) {
        MemoryStream stream;
        if (!encodeImage(format, image, stream, 90)) return false;
        files.push_back({name, std::string(reinterpret_cast<const char*>(stream.data()),
                                           static_cast<std::size_t>(stream.size()))});
        return true;
    };
    TgaImage colour;
    TgaImage mask;
    if (!colour.create(false, kSide, kSide) || !mask.create(true, kSide, kSide)) return false;
    for (UINT y = 0; y < kSide; ++y)
        for (UINT x = 0; x < kSide; ++x) {
            std::uint8_t* c = colour.pixels() + (static_cast<std::size_t>(y) * kSide + x) * 3;
            c[0] = 40;                                         // blue
            c[1] = static_cast<std::uint8_t>(120 + y * 2);     // green
            c[2] = static_cast<std::uint8_t>(30 + x);          // red
            const int dx = static_cast<int>(x) - 32;
            const int dy = static_cast<int>(y) - 32;
            std::uint8_t* m = mask.pixels() + (static_cast<std::size_t>(y) * kSide + x) * 4;
            m[0] = m[1] = m[2] = 255;
            m[3] = dx * dx + dy * dy < 30 * 30 ? 255 : 0;
        }
    if (!dds("stone.dds", stone()) || !encoded("leaf.jpg", colour, ImageFormatJpeg) ||
        !encoded("leaf.png", mask, ImageFormatPng))
        return false;
    for (const auto& [name, image] : {std::pair{"paint.dds", solid(200, 40, 30)}, std::pair{"quay.dds", solid(150, 150, 150)},
                                     std::pair{"cloth.dds", solid(230, 190, 40)},
                                     std::pair{"jacket.dds", solid(40, 80, 210)},
                                     std::pair{"plaster.dds", solid(215, 205, 185)},
                                     std::pair{"puff.dds", puff()},
                                     std::pair{"menu_panel.dds", solid(20, 30, 60)},
                                     std::pair{"menu_button.dds", solid(40, 70, 130)},
                                     std::pair{"menu_button_hover.dds", solid(220, 160, 40)},
                                     std::pair{"pointer.dds", pointer()},
                                     std::pair{"walk_marker.dds", walkMarker()}})
        if (!dds(name, image)) return false;
    // Stars: one texel in 37, by a fixed scatter.
    const auto stars = [](double u, double v) {
        const unsigned i = unsigned(v * kSide) * kSide + unsigned(u * kSide);
        return (i * 2654435761u) % 37u == 0 ? 1.0 : 0.0;
    };
    const auto fog = [](double u, double v) { return 0.3 + 0.4 * blobs(u, v); };
    const auto rain = [](double u, double v) { return 0.6 + 0.3 * std::sin(6.283185307179586 * 8.0 * u) * blobs(u, v); };
    // The loading screen: a sky from gold at the horizon up to deep blue,
    // the sea below it, and a light on the horizon.
    const auto evening = [](double u, double v) -> std::array<double, 4> {
        constexpr double kHorizon = 0.62;
        const double dx = (u - 0.7) * 1.333, dy = v - kHorizon;
        if (dx * dx + dy * dy < 0.0009) return {1.0, 0.95, 0.7, 1.0};
        if (v >= kHorizon) return {0.05, 0.12 + 0.1 * (1.0 - v), 0.22, 1.0};
        const double up = (kHorizon - v) / kHorizon;
        return {0.85 - 0.75 * up, 0.55 - 0.4 * up, 0.25 + 0.15 * up, 1.0};
    };
    const auto stripes = [](double u, double v) -> std::array<double, 4> {
        const bool gold = std::fmod(u + v, 1.0) < 0.5;
        return {gold ? 0.86 : 0.55, gold ? 0.63 : 0.36, gold ? 0.16 : 0.06, 1.0};
    };
    if (!dds("loading_screen.dds", tiled(evening)) || !dds("loading_bar.dds", tiled(stripes))) return false;
    return dds("sky_main.dds", skyLayer(255, stars)) && dds("sky_clouds.dds", skyLayer(255, blobs)) &&
           dds("sky_fog.dds", skyLayer(220, fog)) && dds("sky_rain.dds", skyLayer(160, rain)) &&
           waterTextures(dds) && dds("splash_screen.dds", texture_tools::splashScreen());
}

// The texel formats a picture may be written in, by their command-line
// names.
struct NamedFormat {
    const char* name;
    D3DFORMAT format;
};
constexpr NamedFormat kFormats[] = {{"a8r8g8b8", D3DFMT_A8R8G8B8}, {"dxt1", D3DFMT_DXT1}, {"dxt3", D3DFMT_DXT3},
                                    {"dxt5", D3DFMT_DXT5}};

// texwrite <picture> <output.dds> [format]: the picture (PNG, JPEG or TGA,
// read by the engine's image decoders) as a texture with its mip chain.
int writePicture(const char* picture, const char* output, const char* formatName) {
    D3DFORMAT format = D3DFMT_UNKNOWN;
    for (const NamedFormat& named : kFormats)
        if (std::strcmp(formatName, named.name) == 0) format = named.format;
    if (format == D3DFMT_UNKNOWN) {
        std::fprintf(stderr, "texwrite: [%s] is not a format: a8r8g8b8, dxt1, dxt3 or dxt5\n", formatName);
        return 2;
    }
    std::string text;
    std::string error;
    if (!writer_output::readSource(picture, text, error)) {
        std::fprintf(stderr, "texwrite: %s\n", error.c_str());
        return 1;
    }
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    TgaImage image;
    if (bytes.empty() || !decodeImage(bytes.data(), bytes.size(), image) || !image.pixels()) {
        std::fprintf(stderr, "texwrite: %s: not a PNG, JPEG or TGA picture that can be read\n", picture);
        return 1;
    }
    // The decoded texels run B, G, R (and A), top row first.
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(image.width) * image.height * 4);
    const std::size_t step = image.hasAlpha() ? 4 : 3;
    for (std::size_t i = 0, count = rgba.size() / 4; i < count; ++i) {
        const std::uint8_t* p = image.pixels() + i * step;
        rgba[i * 4] = p[2];
        rgba[i * 4 + 1] = p[1];
        rgba[i * 4 + 2] = p[0];
        rgba[i * 4 + 3] = step == 4 ? p[3] : 255;
    }
    const std::vector<std::uint8_t> dds =
        texture_tools::writeDds(texture_tools::mippedDds(rgba, image.width, image.height, format));
    const std::string stored(dds.begin(), dds.end());
    // What the game's texture loader reads back: the picture's size and format.
    const auto readsBack = [&](const writer_output::File& file) {
        return texture_tools::gameReadsTexture(file.bytes, format, UINT(image.width), UINT(image.height));
    };
    if (dds.empty()) error = "the texture can't be stored";
    if (dds.empty() || !gameReadsBack({{"", stored}}, readsBack, error) ||
        !writer_output::writeAt(output, stored, error)) {
        std::fprintf(stderr, "texwrite: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

const char kUsage[] =
    "<folder>                                the demo's textures\n"
    "       texwrite <picture> <output.dds> [a8r8g8b8|dxt1|dxt3|dxt5]";
const char kFormat[] =
    "The picture is a PNG, JPEG or TGA file; it becomes a texture with its mip\n"
    "chain in the format named (default a8r8g8b8). Details: docs/data.md.\n";

int main(int argc, char** argv) {
    if (writer_output::answerHelp(argc, argv, "texwrite", kUsage, kFormat)) return 0;
    if (argc == 3 || argc == 4) return writePicture(argv[1], argv[2], argc == 4 ? argv[3] : "a8r8g8b8");
    if (argc != 2) {
        std::fprintf(stderr, "usage: texwrite %s\n", kUsage);
        return 2;
    }
    std::vector<writer_output::File> files;
    std::map<std::string, Made> made;
    std::string error;
    // Each DDS file as the game's texture loader reads it, each picture as
    // its image decoder does.
    const auto readsBack = [&](const writer_output::File& file) {
        const auto found = made.find(file.name);
        if (found != made.end())
            return texture_tools::gameReadsTexture(file.bytes, found->second.format, found->second.width,
                                                   found->second.height);
        TgaImage image;
        return decodeImage(reinterpret_cast<const std::uint8_t*>(file.bytes.data()), file.bytes.size(), image) &&
               image.pixels();
    };
    if (!demoTextures(files, made)) error = "can't make the demo's textures";
    if (!error.empty() || !gameReadsBack(files, readsBack, error) || !writer_output::writeInto(argv[1], files, error)) {
        std::fprintf(stderr, "texwrite: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
