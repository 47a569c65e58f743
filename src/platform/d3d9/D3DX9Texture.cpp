// The D3DX texture functions: loading DDS and TGA images into textures
// (resize, format conversion, mip generation), requirements, fills, PNG
// export and render-to-surface. They write level memory directly through the
// core (as D3DX does through staging copies), so default-pool textures are
// filled as well, and tell the backend afterwards.
#include "platform/Process.h"
#include "platform/d3d9/D3DX9.h"
#include "platform/d3d9/DeviceLocal.h"
#include "platform/d3d9/ImageFile.h"
#include "platform/d3d9/PixelFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace platform::d3d9 {

namespace {

// The declaration stands apart from the definition so that it can carry the format attribute: the
// compiler then checks the arguments from the third on against the format string in the second.
void report(DeviceCore* device, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats one line and hands it to the device's context. Without a device it goes to the
// environment's sink, and with neither it is dropped.
void report(DeviceCore* device, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string line = formatLine(format, args);
    va_end(args);
    // The finished line is passed on as an argument of "%s", so a percent sign that came in
    // through a name or reason is not read as a format again.
    if (device)
        device->context()->message("%s", line.c_str());
    else if (environment().sink)
        environment().sink(line.c_str());
}

// Zero and the three D3DX markers all mean "the caller gave no size". The markers are not told
// apart here; what replaces them is up to the caller: the image's size in the loader, 256 or the
// other edge in checkRequirements.
bool isDefaultSize(UINT v) { return v == 0 || v == D3DX_DEFAULT || v == D3DX_DEFAULT_NONPOW2 || v == D3DX_FROM_FILE; }

// Rounds up to a power of two: 0 and 1 give 1, 256 stays 256, 300 gives 512. The shift stops at
// 0x80000000, since one more would wrap p to 0 and the loop would not end; a larger v therefore
// gets 0x80000000.
UINT nextPow2(UINT v) {
    UINT p = 1;
    while (p < v && p < 0x80000000u) p <<= 1;
    return p;
}

// An image the same size stays as it is; filters map onto the resampler.
std::vector<std::uint8_t> resample(const std::vector<std::uint8_t>& source, UINT sw, UINT sh, UINT dw, UINT dh,
                                   DWORD filter) {
    // Equal sizes skip the filter altogether, whatever it is, so an image level that already fits
    // a texture level keeps its texels exactly.
    if (sw == dw && sh == dh) return source;
    // The low byte of a D3DX filter names its kind; the bits above are modifier flags such as
    // mirroring and dithering, which are ignored here.
    const DWORD kind = filter & 0xFF;
    // Linear, triangle and box all end up as Resample::Linear, so the choice between
    // D3DX_FILTER_TRIANGLE and D3DX_FILTER_BOX elsewhere in these functions does not change the
    // result.
    const Resample mode = kind == D3DX_FILTER_NONE    ? Resample::Copy
                          : kind == D3DX_FILTER_POINT ? Resample::Point
                                                      : Resample::Linear;
    // The full qualification is needed: inside this unnamed namespace the plain name finds the
    // overload being defined and hides the resampler of platform::d3d9.
    return platform::d3d9::resample(source.data(), sw, 0, 0, sw, sh, dw, dh, mode);
}

// Fills one face of a texture from an image face. A texture level takes the
// image level of its size when there is one (byte for byte in the same
// format, converted otherwise); the top level is otherwise resized from the
// image's top level with filter, and the other levels are built from the
// level above with mipFilter.
HRESULT loadFace(DeviceCore& device, TextureCore& texture, UINT face, const ImageFile& image, UINT imageFace,
                 DWORD filter, DWORD mipFilter) {
    std::vector<std::uint8_t> previous;  // the level above as RGBA8, decoded when needed
    // Set at the end of each pass, so it is non-null whenever it is read: level 0 takes the file
    // branch or the resize branch and does not look above itself.
    SurfaceImpl* above = nullptr;
    for (UINT level = 0; level < texture.levels; ++level) {
        SurfaceImpl* s = texture.surface(face, level);
        const UINT w = s->desc.Width, h = s->desc.Height;
        // Searches by size, not by level number. A 256x256 image loaded into a 128x128 texture
        // matches image level 1 for texture level 0, so the stored smaller level is used in place
        // of a resized top level. Without a match the loop ends with match equal to image.levels.
        UINT match = 0;
        while (match < image.levels && (mipSize(image.width, match) != w || mipSize(image.height, match) != h)) ++match;
        const bool fromFile = match < image.levels;
        // Every level is written whole.
        platform::populatePages(s->image().data(), s->image().size());
        // With equal formats no decoding takes place, so compressed blocks are not compressed a
        // second time. The copy length is the smaller of the two sizes, which keeps it inside both
        // buffers.
        if (fromFile && image.format == texture.format) {
            const auto& bytes = image.level(imageFace, match);
            std::copy(bytes.begin(), bytes.begin() + std::ptrdiff_t(std::min(bytes.size(), s->image().size())),
                      s->image().begin());
            // No RGBA8 copy of this level exists after a byte copy. Clearing the older one makes
            // the next built level decode this one; otherwise it would be built from texels two or
            // more levels up.
            previous.clear();
            above = s;
            continue;
        }
        std::vector<std::uint8_t> rgba;
        // Level 0 has nothing above it to be built from, so it comes from the image even when no
        // level has its size; then the image's top level is the source.
        if (fromFile || level == 0) {
            const UINT source = fromFile ? match : 0;
            const UINT sw = mipSize(image.width, source), sh = mipSize(image.height, source);
            std::vector<std::uint8_t> decoded;
            if (!decodeLevel(image.format, image.level(imageFace, source).data(), rowPitch(image.format, sw), sw, sh,
                             decoded))
                return D3DXERR_INVALIDDATA;
            // The filter matters here just for a level 0 without a match: a matched level has the
            // same size on both sides, and resample returns it as it is.
            rgba = resample(decoded, sw, sh, w, h, filter);
        } else {
            // The level above is decoded from the texture's own memory, in the texture's format,
            // and just when it was copied as bytes. A level that was converted or built has left
            // its RGBA8 texels in previous.
            if (previous.empty() &&
                !decodeLevel(texture.format, above->image().data(), above->pitch, above->desc.Width, above->desc.Height,
                             previous))
                return D3DXERR_INVALIDDATA;
            // D3DX_FILTER_NONE for the mips does not leave levels out: they are still built, with
            // point sampling. Any other kind gives the smoothed version.
            rgba = resample(previous, above->desc.Width, above->desc.Height, w, h,
                            (mipFilter & 0xFF) == D3DX_FILTER_NONE ? D3DX_FILTER_POINT : D3DX_FILTER_BOX);
        }
        if (!encodeLevel(texture.format, rgba.data(), w, h, s->image().data(), s->pitch)) {
            report(&device, "D3DX refused: can't write format %s", formatName(texture.format));
            return D3DERR_INVALIDCALL;
        }
        // Keeps the texels from before encoding, so the next level is built without the loss of a
        // compressed or low-bit format and without a decode.
        previous = std::move(rgba);
        above = s;
    }
    return S_OK;
}

// Rebuilds levels 1.. of a face from level 0 with a box filter.
void rebuildMips(TextureCore& texture, UINT face) {
    std::vector<std::uint8_t> previous;
    // Level 0 must already hold current texels in memory; for a render target the caller reads it
    // back from the backend first, as RenderToSurface::EndScene does.
    SurfaceImpl* top = texture.surface(face, 0);
    // A format that can't be decoded ends the rebuild quietly and leaves the smaller levels as
    // they were.
    if (!decodeLevel(texture.format, top->image().data(), top->pitch, top->desc.Width, top->desc.Height, previous)) return;
    UINT pw = top->desc.Width, ph = top->desc.Height;
    for (UINT level = 1; level < texture.levels; ++level) {
        SurfaceImpl* s = texture.surface(face, level);
        // Each level is made from the one just before it, still in RGBA8, and not from the top:
        // 256 gives 128, that gives 64, and so on. Rounding from the texture's format does not add
        // up down the chain.
        auto rgba = resample(previous, pw, ph, s->desc.Width, s->desc.Height, D3DX_FILTER_BOX);
        // This changes level memory alone. The caller has to call uploaded afterwards so that the
        // backend learns of it.
        encodeLevel(texture.format, rgba.data(), s->desc.Width, s->desc.Height, s->image().data(), s->pitch);
        previous = std::move(rgba);
        pw = s->desc.Width;
        ph = s->desc.Height;
    }
}

// Returns the first format of a fallback list that the device supports for this usage and resource
// type, or D3DFMT_UNKNOWN when none is. The device must be one that deviceOf accepts, which
// checkRequirements has tested before the call.
D3DFORMAT pickFormat(IDirect3DDevice9* device, D3DFORMAT wanted, DWORD usage, D3DRESOURCETYPE type) {
    DeviceCore* core = deviceOf(device);
    IDirect3D9* direct3d = nullptr;
    // GetDirect3D adds a reference; the Release before the return gives it back.
    core->GetDirect3D(&direct3d);
    D3DCAPS9 caps{};
    core->GetDeviceCaps(&caps);
    auto supported = [&](D3DFORMAT f) {
        return SUCCEEDED(direct3d->CheckDeviceFormat(caps.AdapterOrdinal, caps.DeviceType, D3DFMT_X8R8G8B8,
                                                     usage & D3DUSAGE_RENDERTARGET, type, f));
    };
    // The wanted format is tried first and the substitutes follow in order of preference, so the
    // order in these lists decides the result. For D3DFMT_R5G6B5 on a device without it,
    // D3DFMT_X8R8G8B8 is tried and then D3DFMT_A8R8G8B8.
    std::vector<D3DFORMAT> candidates{wanted};
    switch (wanted) {
        // This case replaces the list where the others extend it: the 24-bit format itself is not
        // tried, and such images become 32-bit textures.
        case D3DFMT_R8G8B8: candidates = {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8}; break;
        case D3DFMT_X8R8G8B8: candidates.push_back(D3DFMT_A8R8G8B8); break;
        case D3DFMT_R5G6B5:
        case D3DFMT_X1R5G5B5: candidates.insert(candidates.end(), {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8}); break;
        case D3DFMT_L8: candidates.insert(candidates.end(), {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8}); break;
        case D3DFMT_DXT1: candidates.insert(candidates.end(), {D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5}); break;
        // DXT2 shares its block layout with DXT3, as DXT4 does with DXT5; the pairs differ in
        // whether colour is premultiplied by alpha. The sibling is therefore tried before an
        // uncompressed format.
        case D3DFMT_DXT2: candidates.insert(candidates.end(), {D3DFMT_DXT3, D3DFMT_A8R8G8B8}); break;
        case D3DFMT_DXT4: candidates.insert(candidates.end(), {D3DFMT_DXT5, D3DFMT_A8R8G8B8}); break;
        default: candidates.insert(candidates.end(), {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}); break;
    }
    D3DFORMAT chosen = D3DFMT_UNKNOWN;
    for (D3DFORMAT f : candidates)
        if (supported(f)) {
            chosen = f;
            break;
        }
    direct3d->Release();
    return chosen;
}

// Adjusts the requested size, level count and format to what the device takes and writes them back
// through the pointers. Each pointer may be null, in which case a default is used and nothing is
// returned for it. On failure the caller's values stay untouched. The pool has no influence.
HRESULT checkRequirements(IDirect3DDevice9* device, UINT* width, UINT* height, UINT* levels, DWORD usage,
                          D3DFORMAT* format, D3DPOOL pool, D3DRESOURCETYPE type) {
    DeviceCore* core = deviceOf(device);
    if (!core) return D3DERR_INVALIDCALL;
    (void)pool;
    const D3DCAPS9& caps = core->adapter().caps;
    UINT w = width && !isDefaultSize(*width) ? *width : 256;
    // A missing height follows a given width, so 512 by default becomes 512x512; with both missing
    // the result is 256x256.
    UINT h = height && !isDefaultSize(*height) ? *height : (width && !isDefaultSize(*width) ? w : 256);
    const bool pow2 = type == D3DRTYPE_CUBETEXTURE ? (caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP_POW2) != 0
                                                   : (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
    // Rounding goes upwards and comes before the clamp to the adapter's maximum, so 300x200
    // becomes 512x256 when the maximum allows it.
    if (pow2) {
        w = nextPow2(w);
        h = nextPow2(h);
    }
    // A cube face is square. The larger edge wins while the request is being met; after the clamp
    // below the smaller one wins, so that both of the adapter's limits hold.
    if (type == D3DRTYPE_CUBETEXTURE) h = w = std::max(w, h);
    w = std::min<UINT>(w, caps.MaxTextureWidth);
    h = std::min<UINT>(h, caps.MaxTextureHeight);
    if (type == D3DRTYPE_CUBETEXTURE) h = w = std::min(w, h);
    D3DFORMAT f = format && *format != D3DFMT_UNKNOWN && *format != D3DFMT_FROM_FILE ? *format : D3DFMT_A8R8G8B8;
    f = pickFormat(device, f, usage, type);
    // Returning before the write-back leaves *format as the caller set it;
    // D3DXCreateTextureFromFileInMemoryEx relies on this to name the wanted format in its message.
    if (f == D3DFMT_UNKNOWN) return D3DERR_NOTAVAILABLE;
    const UINT chain = fullChain(w, h);
    // Zero and the markers ask for the full chain; an explicit count is cut to it. For 256x256 the
    // chain has 9 levels, so a request for 12 gives 9 and a request for 3 stays 3.
    UINT l = levels && *levels != 0 && *levels != D3DX_DEFAULT && *levels != D3DX_FROM_FILE ? *levels : chain;
    l = std::min(l, chain);
    if (!(caps.TextureCaps & D3DPTEXTURECAPS_MIPMAP) || (usage & D3DUSAGE_AUTOGENMIPMAP)) l = 1;
    if (width) *width = w;
    if (height) *height = h;
    if (levels) *levels = l;
    if (format) *format = f;
    return S_OK;
}

}  // namespace

}  // namespace platform::d3d9

using namespace platform::d3d9;

// Describes an image without needing a device. Since there is none, a refusal is reported through
// the environment's sink. On failure *info is not written.
HRESULT D3DXGetImageInfoFromFileInMemory(const void* data, UINT size, D3DXIMAGE_INFO* info) {
    if (!data || !info) return D3DERR_INVALIDCALL;
    ImageFile image;
    std::string why;
    if (!readImageFile(data, size, image, true, why)) {
        report(nullptr, "D3DXGetImageInfoFromFileInMemory refused: %s", why.c_str());
        return D3DXERR_INVALIDDATA;
    }
    *info = {image.width, image.height, 1, image.levels, image.format,
             image.cube ? D3DRTYPE_CUBETEXTURE : D3DRTYPE_TEXTURE, image.fileFormat};
    return S_OK;
}

HRESULT D3DXCheckTextureRequirements(IDirect3DDevice9* device, UINT* width, UINT* height, UINT* levels, DWORD usage,
                                     D3DFORMAT* format, D3DPOOL pool) {
    return checkRequirements(device, width, height, levels, usage, format, pool, D3DRTYPE_TEXTURE);
}

// The edge goes in as both width and height. The height is a local copy whose result can be
// dropped, because checkRequirements makes the two equal for cubes; a null size leads to the
// default edge.
HRESULT D3DXCheckCubeTextureRequirements(IDirect3DDevice9* device, UINT* size, UINT* levels, DWORD usage,
                                         D3DFORMAT* format, D3DPOOL pool) {
    UINT height = size ? *size : 0;
    return checkRequirements(device, size, &height, levels, usage, format, pool, D3DRTYPE_CUBETEXTURE);
}

// Reads the image, settles size, levels and format with the device, creates the texture and fills
// face 0. *texture is null after every failure past the argument check, and is set just when all
// steps have succeeded.
HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* device, const void* data, UINT size, UINT width,
                                            UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            DWORD filter, DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* info,
                                            PALETTEENTRY* palette, IDirect3DTexture9** texture) {
    DeviceCore* core = deviceOf(device);
    if (!core || !data || !texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    // A colour key of 0 means none, as in D3DX, so it passes.
    if (palette || colorKey) {
        report(core, "D3DXCreateTextureFromFileInMemoryEx refused: palettes and colour keys are not supported");
        return D3DERR_INVALIDCALL;
    }
    ImageFile image;
    std::string why;
    if (!readImageFile(data, size, image, false, why)) {
        report(core, "D3DXCreateTextureFromFileInMemoryEx refused: %s", why.c_str());
        return D3DXERR_INVALIDDATA;
    }
    // The image supplies what the caller left open. These are still wishes: the requirements check
    // below may round, clamp or replace them, and loadFace then resizes or converts to match.
    UINT w = isDefaultSize(width) ? image.width : width;
    UINT h = isDefaultSize(height) ? image.height : height;
    // Just D3DX_FROM_FILE takes the image's count. Zero and D3DX_DEFAULT pass through and become
    // the full chain in the requirements check, with the levels the file lacks built by loadFace.
    UINT levels = mipLevels == D3DX_FROM_FILE ? image.levels : mipLevels;
    D3DFORMAT f = format == D3DFMT_FROM_FILE || format == D3DFMT_UNKNOWN ? image.format : format;
    if (const HRESULT hr = D3DXCheckTextureRequirements(device, &w, &h, &levels, usage, &f, pool); FAILED(hr)) {
        report(core, "D3DXCreateTextureFromFileInMemoryEx refused: no format of the device fits %s",
               formatName(f));
        return hr;
    }
    IDirect3DTexture9* created = nullptr;
    if (const HRESULT hr = device->CreateTexture(w, h, levels, usage, f, pool, &created, nullptr); FAILED(hr)) return hr;
    TextureCore* t = textureOf(created);
    if (filter == D3DX_DEFAULT) filter = D3DX_FILTER_TRIANGLE;
    if (mipFilter == D3DX_DEFAULT) mipFilter = D3DX_FILTER_BOX;
    // The texture already exists at this point, so a failed fill has to release it before
    // returning.
    if (const HRESULT hr = loadFace(*core, *t, 0, image, 0, filter, mipFilter); FAILED(hr)) {
        created->Release();
        return hr;
    }
    // The levels were written directly, without Lock and Unlock, so the backend has to be told
    // once they are complete.
    t->uploaded(nullptr);
    // The record describes the image as stored, which may differ in size, level count and format
    // from the texture just made.
    if (info)
        *info = {image.width, image.height, 1, image.levels, image.format,
                 image.cube ? D3DRTYPE_CUBETEXTURE : D3DRTYPE_TEXTURE, image.fileFormat};
    *texture = created;
    return S_OK;
}

// The cube counterpart with fixed choices: managed pool, no usage flags, full mip chain, and edge
// and format from the image as far as the device allows.
HRESULT D3DXCreateCubeTextureFromFileInMemory(IDirect3DDevice9* device, const void* data, UINT size,
                                              IDirect3DCubeTexture9** texture) {
    DeviceCore* core = deviceOf(device);
    if (!core || !data || !texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    ImageFile image;
    std::string why;
    if (!readImageFile(data, size, image, false, why)) {
        report(core, "D3DXCreateCubeTextureFromFileInMemory refused: %s", why.c_str());
        return D3DXERR_INVALIDDATA;
    }
    // loadFace asks for image faces 0 to 5 below, so a flat image has to be turned away before
    // that.
    if (!image.cube) {
        report(core, "D3DXCreateCubeTextureFromFileInMemory refused: the image is no cube map");
        return D3DXERR_INVALIDDATA;
    }
    // A level count of 0 asks the requirements check for the full chain; levels the image does not
    // store are built per face.
    UINT edge = image.width, levels = 0;
    D3DFORMAT f = image.format;
    if (const HRESULT hr = D3DXCheckCubeTextureRequirements(device, &edge, &levels, 0, &f, D3DPOOL_MANAGED); FAILED(hr))
        return hr;
    IDirect3DCubeTexture9* created = nullptr;
    if (const HRESULT hr = device->CreateCubeTexture(edge, levels, 0, f, D3DPOOL_MANAGED, &created, nullptr); FAILED(hr))
        return hr;
    TextureCore* t = textureOf(created);
    for (UINT face = 0; face < 6; ++face)
        if (const HRESULT hr = loadFace(*core, *t, face, image, face, D3DX_FILTER_TRIANGLE, D3DX_FILTER_BOX);
            FAILED(hr)) {
            // A failure on a later face discards the faces already filled along with the texture.
            created->Release();
            return hr;
        }
    // One notice after the sixth face covers the whole texture.
    t->uploaded(nullptr);
    *texture = created;
    return S_OK;
}

namespace {

// Runs fill over every texel of every level of every face.
HRESULT fillTexture(TextureCore* texture, const char* call,
                    void (*texel)(TextureCore&, UINT face, UINT x, UINT y, UINT w, UINT h, D3DXVECTOR4& out,
                                  void* context),
                    void* context) {
    if (!texture) return D3DERR_INVALIDCALL;
    Tracked& owner = texture->tracked();
    // All levels are checked before the first one is written, so a refusal because of a lock
    // leaves the texture unchanged.
    for (const auto& s : texture->surfaces)
        if (s->locked) {
            if (owner.context) owner.context->message("%s refused: [%s] is locked", call, s->label().c_str());
            return D3DERR_INVALIDCALL;
        }
    for (UINT face = 0; face < texture->faces; ++face)
        for (UINT level = 0; level < texture->levels; ++level) {
            SurfaceImpl* s = texture->surface(face, level);
            const UINT w = s->desc.Width, h = s->desc.Height;
            // The cast makes the product a size_t calculation; the four bytes per texel are R, G,
            // B, A in the order encodeLevel takes.
            std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
            for (UINT y = 0; y < h; ++y)
                for (UINT x = 0; x < w; ++x) {
                    // Starts at zero on each texel, so a component the callback leaves alone comes
                    // out as 0 and does not carry over from the texel before.
                    D3DXVECTOR4 v{0, 0, 0, 0};
                    texel(*texture, face, x, y, w, h, v, context);
                    const float channels[4] = {v.x, v.y, v.z, v.w};
                    // Values are clamped to 0..1 and rounded to the nearest step by adding a half:
                    // 0.5 gives 127.5 + 0.5 = 128, and 1.7 gives 255.
                    for (int c = 0; c < 4; ++c)
                        rgba[(std::size_t(y) * w + x) * 4 + c] =
                            static_cast<std::uint8_t>(std::clamp(channels[c], 0.0f, 1.0f) * 255.0f + 0.5f);
                }
            if (!encodeLevel(texture->format, rgba.data(), w, h, s->image().data(), s->pitch)) {
                if (owner.context)
                    owner.context->message("%s refused: can't write format %s", call, formatName(texture->format));
                return D3DERR_INVALIDCALL;
            }
        }
    texture->uploaded(nullptr);
    return S_OK;
}

// Carries the caller's function and its data through fillTexture's void pointer. The lambdas there
// have to convert to a plain function pointer and so can't capture anything.
struct Fill2D {
    LPD3DXFILL2D fill;
    void* data;
};

struct Fill3D {
    LPD3DXFILL3D fill;
    void* data;
};

}  // namespace

// The context record lives on this stack frame, which is enough because fillTexture finishes all
// callbacks before it returns.
HRESULT D3DXFillTexture(IDirect3DTexture9* texture, LPD3DXFILL2D fill, void* data) {
    if (!fill) return D3DERR_INVALIDCALL;
    Fill2D context{fill, data};
    return fillTexture(
        textureOf(texture), "D3DXFillTexture",
        [](TextureCore&, UINT, UINT x, UINT y, UINT w, UINT h, D3DXVECTOR4& out, void* c) {
            const auto* f = static_cast<Fill2D*>(c);
            // Coordinates go through the texel's centre: in a level 4 texels wide, x = 0 gives
            // 0.125 and x = 3 gives 0.875. The size passed with them is one texel, here 0.25, and
            // grows on smaller levels.
            const D3DXVECTOR2 coordinate{(x + 0.5f) / w, (y + 0.5f) / h};
            const D3DXVECTOR2 size{1.0f / w, 1.0f / h};
            f->fill(&out, &coordinate, &size, f->data);
        },
        &context);
}

HRESULT D3DXFillCubeTexture(IDirect3DCubeTexture9* texture, LPD3DXFILL3D fill, void* data) {
    if (!fill) return D3DERR_INVALIDCALL;
    Fill3D context{fill, data};
    return fillTexture(
        textureOf(texture), "D3DXFillCubeTexture",
        [](TextureCore&, UINT face, UINT x, UINT y, UINT w, UINT h, D3DXVECTOR4& out, void* c) {
            const auto* f = static_cast<Fill3D*>(c);
            // Face coordinates -1..1 through the texel centre, as cube maps
            // are addressed.
            const float s = 2.0f * (x + 0.5f) / w - 1.0f, t = 2.0f * (y + 0.5f) / h - 1.0f;
            // The axis of the face gets plus or minus 1 and the other two come from s and t. In a
            // 2x2 level, texel (0, 0) has s = t = -0.5, which on the positive X face is (1, 0.5,
            // 0.5). The vector is not normalized, so a callback that needs unit length has to do
            // that itself.
            D3DXVECTOR3 direction{};
            switch (face) {
                case D3DCUBEMAP_FACE_POSITIVE_X: direction = {1.0f, -t, -s}; break;
                case D3DCUBEMAP_FACE_NEGATIVE_X: direction = {-1.0f, -t, s}; break;
                case D3DCUBEMAP_FACE_POSITIVE_Y: direction = {s, 1.0f, t}; break;
                case D3DCUBEMAP_FACE_NEGATIVE_Y: direction = {s, -1.0f, -t}; break;
                case D3DCUBEMAP_FACE_POSITIVE_Z: direction = {s, -t, 1.0f}; break;
                // Faces run from 0 to 5 in the order of the D3D enumeration, so what remains here
                // is negative Z.
                default: direction = {-s, -t, -1.0f}; break;
            }
            // Face coordinates span 2 units, hence 2 / w per texel where the flat fill uses 1 / w.
            const D3DXVECTOR3 size{2.0f / w, 2.0f / h, 0.0f};
            f->fill(&out, &direction, &size, f->data);
        },
        &context);
}

namespace {

// A surface's image (what the backend drew, for targets) as a PNG.
HRESULT savePng(const char* call, ID3DXBuffer** buffer, D3DXIMAGE_FILEFORMAT format, SurfaceImpl& s) {
    *buffer = nullptr;
    // A texture's level finds its device and context through the texture that holds it; a surface
    // on its own is tracked itself. The cast gives both branches one type.
    Tracked& owner = s.containerObject ? *s.containerObject : static_cast<Tracked&>(s);
    if (format != D3DXIFF_PNG) {
        if (owner.context) owner.context->message("%s refused: only PNG is written", call);
        return D3DERR_INVALIDCALL;
    }
    // Must come before image() is read: what was drawn lies with the backend until it is read back
    // into the surface's memory.
    if (owner.device) owner.device->backend().readBack(s);
    std::vector<std::uint8_t> rgba;
    if (!decodeLevel(s.desc.Format, s.image().data(), s.pitch, s.desc.Width, s.desc.Height, rgba))
        return D3DERR_INVALIDCALL;
    std::vector<std::uint8_t> png;
    // The format's alpha property goes along, so that the PNG writer knows whether the fourth
    // channel means anything.
    if (!writePng(rgba.data(), s.desc.Width, s.desc.Height, formatInfo(s.desc.Format).alpha, png)) return E_FAIL;
    ID3DXBuffer* out = nullptr;
    // *buffer stays null until the copy is finished, so a caller does not receive a half-made
    // buffer.
    if (const HRESULT hr = D3DXCreateBuffer(static_cast<DWORD>(png.size()), &out); FAILED(hr)) return hr;
    std::memcpy(out->GetBufferPointer(), png.data(), png.size());
    *buffer = out;
    return S_OK;
}

}  // namespace

// Writes the top level of face 0; for a cube texture the other five faces are not part of the
// result. A palette is refused.
HRESULT D3DXSaveTextureToFileInMemory(ID3DXBuffer** buffer, D3DXIMAGE_FILEFORMAT format,
                                      IDirect3DBaseTexture9* texture, const PALETTEENTRY* palette) {
    TextureCore* t = textureOf(texture);
    if (!buffer || !t || palette) return D3DERR_INVALIDCALL;
    return savePng("D3DXSaveTextureToFileInMemory", buffer, format, *t->surface(0, 0));
}

// Saves whole surfaces: a rectangle is refused even when it would cover everything.
HRESULT D3DXSaveSurfaceToFileInMemory(ID3DXBuffer** buffer, D3DXIMAGE_FILEFORMAT format, IDirect3DSurface9* surface,
                                      const PALETTEENTRY* palette, const RECT* rect) {
    SurfaceImpl* s = surfaceOf(surface);
    if (!buffer || !s || palette || rect) return D3DERR_INVALIDCALL;
    return savePng("D3DXSaveSurfaceToFileInMemory", buffer, format, *s);
}

namespace {

// Draws a scene into a given surface and puts the device's earlier target, depth buffer and
// viewport back afterwards. BeginScene saves and binds, EndScene closes, rebuilds mips on request
// and restores; target_ being set marks the time between. The helper restore() also serves the
// failure paths and the destructor.
class RenderToSurface final : public Counted<ID3DXRenderToSurface> {
public:
    // The reference keeps the device alive for as long as this object may still have to restore
    // its state.
    RenderToSurface(IDirect3DDevice9* device, const D3DXRTS_DESC& desc) : device_(device), desc_(desc) {
        name_ = "render to surface";
        device_->AddRef();
    }
    // The order matters: restore() unbinds depth_ from the device before it is released, and the
    // device goes last because both earlier steps need it.
    ~RenderToSurface() override {
        restore();
        if (depth_) depth_->Release();
        device_->Release();
    }

    HRESULT GetDevice(IDirect3DDevice9** device) override {
        if (!device) return D3DERR_INVALIDCALL;
        device_->AddRef();
        *device = device_;
        return S_OK;
    }
    HRESULT GetDesc(D3DXRTS_DESC* desc) override {
        if (!desc) return D3DERR_INVALIDCALL;
        *desc = desc_;
        return S_OK;
    }

    // Each failure after the state has been saved goes through restore(), so the device is left
    // with the bindings it had before the call.
    HRESULT BeginScene(IDirect3DSurface9* surface, const D3DVIEWPORT9* viewport) override {
        DeviceCore* core = deviceOf(device_);
        if (target_) return core->refuse("ID3DXRenderToSurface::BeginScene refused: a scene is already open");
        if (!surface) return core->refuse("ID3DXRenderToSurface::BeginScene refused: no surface");
        // The context can supply a failure here in place of the real call; it comes before
        // anything is saved or bound, so nothing has to be undone.
        if (const HRESULT injected = core->context()->nextTargetBegin(); FAILED(injected)) return injected;
        D3DSURFACE_DESC d{};
        surface->GetDesc(&d);
        // The surface has to match the description exactly in width, height and format; the depth
        // buffer made below has that same size.
        if (d.Width != desc_.Width || d.Height != desc_.Height || d.Format != desc_.Format)
            return core->refuse("ID3DXRenderToSurface::BeginScene refused: surface %ux%u %s, the object is for "
                                "%ux%u %s",
                                d.Width, d.Height, formatName(d.Format), desc_.Width, desc_.Height,
                                formatName(desc_.Format));
        // Made on first use and kept for later scenes. After OnLostDevice the pointer is null
        // again, and the next scene makes a new one.
        if (desc_.DepthStencil && !depth_) {
            if (const HRESULT hr = device_->CreateDepthStencilSurface(desc_.Width, desc_.Height,
                                                                      desc_.DepthStencilFormat, D3DMULTISAMPLE_NONE, 0,
                                                                      FALSE, &depth_, nullptr);
                FAILED(hr))
                return hr;
            depth_->SetDebugName("render-to-surface depth");
        }
        // All three are read before SetRenderTarget, which overwrites the viewport with the full
        // size of the new target. The two getters for surfaces add references that restore() gives
        // back.
        device_->GetRenderTarget(0, &savedTarget_);
        // A device without a depth buffer answers D3DERR_NOTFOUND, which is no error here: null is
        // remembered and later bound again.
        if (device_->GetDepthStencilSurface(&savedDepth_) != S_OK) savedDepth_ = nullptr;
        device_->GetViewport(&savedViewport_);
        if (const HRESULT hr = device_->SetRenderTarget(0, surface); FAILED(hr)) {
            restore();
            return hr;
        }
        // From here on the scene counts as open, and restore() knows that the depth binding may
        // have changed. The reference holds the surface until then.
        target_ = surface;
        target_->AddRef();
        // Without a depth buffer of its own the object binds none, so the previous one, which may
        // have another size, does not stay in use.
        device_->SetDepthStencilSurface(desc_.DepthStencil ? depth_ : nullptr);
        // A null viewport keeps the full-surface one that SetRenderTarget has just set.
        if (viewport)
            if (const HRESULT hr = device_->SetViewport(viewport); FAILED(hr)) {
                restore();
                return hr;
            }
        if (const HRESULT hr = device_->BeginScene(); FAILED(hr)) {
            restore();
            return hr;
        }
        return S_OK;
    }

    HRESULT EndScene(DWORD mipFilter) override {
        if (!target_) return deviceOf(device_)->refuse("ID3DXRenderToSurface::EndScene refused: no scene is open");
        const HRESULT hr = device_->EndScene();
        SurfaceImpl* s = surfaceOf(target_);
        // Mips are rebuilt just for a surface inside a texture with more than one level, after a
        // scene that closed without error, and when the filter is neither 0 nor D3DX_FILTER_NONE.
        if (SUCCEEDED(hr) && s && s->container && s->container->levels > 1 && mipFilter != 0 &&
            (mipFilter & 0xFF) != D3DX_FILTER_NONE) {
            // rebuildMips reads level 0 from memory, so the drawn picture has to be fetched first;
            // uploaded() afterwards tells the backend about the new levels.
            if (s->containerObject && s->containerObject->device) s->containerObject->device->backend().readBack(*s);
            rebuildMips(*s->container, s->face);
            s->container->uploaded(nullptr);
        }
        // Runs also when the device's EndScene failed, so that the object can't get stuck with an
        // open scene.
        restore();
        return hr;
    }

    // The depth surface lies in the default pool, and DeviceCore::Reset refuses while such a
    // surface is alive. It has to go before the reset.
    HRESULT OnLostDevice() override {
        if (depth_) depth_->Release();
        depth_ = nullptr;
        return S_OK;
    }
    // Nothing to do: BeginScene makes the depth surface again when it is needed.
    HRESULT OnResetDevice() override { return S_OK; }

private:
    // Undoes whatever part of BeginScene has happened, judging by which pointers are set, and
    // clears them. A second call, or one without a scene, therefore does nothing.
    void restore() {
        if (savedTarget_) {
            device_->SetRenderTarget(0, savedTarget_);
            savedTarget_->Release();
            savedTarget_ = nullptr;
            // Has to follow SetRenderTarget, which resets the viewport to the whole target.
            device_->SetViewport(&savedViewport_);
        }
        // BeginScene changes the depth binding just after it has set target_, so without a target
        // there is no binding to put back.
        if (target_) {
            device_->SetDepthStencilSurface(savedDepth_);
            target_->Release();
            target_ = nullptr;
        }
        if (savedDepth_) savedDepth_->Release();
        savedDepth_ = nullptr;
    }

    IDirect3DDevice9* device_;
    D3DXRTS_DESC desc_;
    IDirect3DSurface9* depth_ = nullptr;
    // Held with a reference while a scene is open, null otherwise.
    IDirect3DSurface9* target_ = nullptr;
    IDirect3DSurface9* savedTarget_ = nullptr;
    IDirect3DSurface9* savedDepth_ = nullptr;
    D3DVIEWPORT9 savedViewport_{};
};

}  // namespace

HRESULT D3DXCreateRenderToSurface(IDirect3DDevice9* device, UINT width, UINT height, D3DFORMAT format,
                                  BOOL depthStencil, D3DFORMAT depthStencilFormat, ID3DXRenderToSurface** object) {
    DeviceCore* core = deviceOf(device);
    if (!core || !object) return D3DERR_INVALIDCALL;
    *object = nullptr;
    // An empty size is refused at once. The formats are not tested here; they come into play when
    // BeginScene compares the surface and creates the depth buffer.
    if (width == 0 || height == 0)
        return core->refuse("D3DXCreateRenderToSurface refused: size %ux%u", width, height);
    *object = new RenderToSurface(device, {width, height, format, depthStencil, depthStencilFormat});
    return S_OK;
}
