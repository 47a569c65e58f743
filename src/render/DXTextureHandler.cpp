/*
 * Turns picture files into Direct3D 9 textures and answers pixel queries on mask pictures. A
 * handler's load fetches source bytes through the current TextureEnvironment or from disk,
 * converts them where needed, and hands them to createFromFileInMemory, which picks format, size,
 * mip levels and pool and retries when creation fails. The inspect methods settle the alpha flag
 * without creating a texture. Handlers own one reference to their device texture; unload releases
 * it together with decoded source data, and must come before a fresh load, because load keeps a
 * file texture it already has.
 */
#include "render/DXTextureHandler.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <utility>

#include "app/GameCore.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/TimeCore.h"
#include "platform/Process.h"
#include "platform/d3d9/D3DX9.h"
#include "render/ProcTexMap.h"
#include "render/TextureLibrary.h"
#include "render/VideoCore.h"
#include "render/VideoDevice.h"
#include "resources/PackageDatabase.h"

// Lowers the name byte by byte, so "Wall_A" and "wall_a" give the same key; null gives an empty
// key. The cast to unsigned char is needed because tolower is undefined for negative values, which
// a plain char above 127 may be.
std::string textureKey(const char* name) {
    std::string text = name ? name : "";
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// ---- environment ----------------------------------------------------------

IDirect3DDevice9* TextureEnvironment::device() { return gameCore.video ? gameCore.video->device() : nullptr; }

// The fallback is static because a reference is returned: it must outlive the call when there is
// no video core.
const VideoSetup& TextureEnvironment::videoSetup() {
    static const VideoSetup defaults;
    return gameCore.video ? gameCore.video->activeVideoSetup() : defaults;
}

double TextureEnvironment::now() { return gameCore.clocks ? gameCore.clocks->worldTime.time : 0.0; }

// A find result of 0 means the file is not there; without a package database nothing exists.
bool TextureEnvironment::fileExists(const std::string& name, const char* extension) {
    FilePackageDBData* packages = packageData();
    return packages && packages->find(extension, name, "") != 0;
}

// Replaces bytes only on success; after a failed read they still hold what the caller had. An
// empty resource counts as read, with no bytes.
bool TextureEnvironment::readFile(const std::string& name, const char* extension, std::vector<std::uint8_t>& bytes) {
    MemoryStream stream;
    if (!loadResource(extension, name, "", stream) || stream.size() < 0) return false;
    bytes.clear();
    bytes.reserve(std::size_t(stream.size()));
    // The block is reserved first, so assign fills the very memory passed here: a vector does not
    // reallocate when the new size fits its capacity.
    platform::populatePages(bytes.data(), std::size_t(stream.size()));
    bytes.assign(stream.data(), stream.data() + stream.size());
    return true;
}

// An index of 4 or more is treated as 0. The named table serves only while there is no video core;
// otherwise the video device's own table decides.
DWORD TextureEnvironment::textureAddress(std::uint32_t index) {
    static const DWORD named[4] = {D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_BORDER};
    if (index >= 4) index = 0;
    return gameCore.video ? gameCore.video->videoDevice.textureAddress[index] : named[index];
}

// A class out of range falls back to class 0, and without a video core the struct's default values
// are returned. The table's second index runs against intuition: 0 holds the anisotropic filters,
// 1 the others.
TextureEnvironment::SamplerFilters TextureEnvironment::samplerFilters(std::int32_t filterClass, bool anisotropic) {
    if (!gameCore.video) return {};
    const VideoDevice& video = gameCore.video->videoDevice;
    if (filterClass < 0 || filterClass >= VideoDevice::kTextureClassCount) filterClass = 0;
    const ::SamplerFilters& table = video.samplerFilters[filterClass][anisotropic ? 0 : 1];
    SamplerFilters filters;
    filters.min = static_cast<DWORD>(table.min);
    filters.mag = static_cast<DWORD>(table.mag);
    filters.mip = static_cast<DWORD>(table.mip);
    // The result is at least 1: a user setting of 8 gives 8 for an anisotropic request and 1 for
    // any other, and a setting of 0 or less gives 1 as well.
    filters.maxAnisotropy = anisotropic && video.userAnisotropy > 0 ? static_cast<DWORD>(video.userAnisotropy) : 1;
    return filters;
}

bool TextureEnvironment::resourceLogging() { return (gameCore.debugFlags & DebugResourceLog) != 0; }

namespace {

// Never destroyed: the game core's render core may still release textures
// while static objects are being destroyed at exit.
TextureEnvironment& gameEnvironment() {
    static TextureEnvironment* const environment = new TextureEnvironment();
    return *environment;
}

// Null selects the game's environment. The pointer is only borrowed, so whoever sets one must keep
// it alive until it is replaced.
TextureEnvironment* currentEnvironment = nullptr;

}  // namespace

TextureEnvironment& textureEnvironment() { return currentEnvironment ? *currentEnvironment : gameEnvironment(); }

namespace {

// The ".dds" file a handler read to inspect it: a handler that enters the
// library is mostly loaded at once, which then takes these bytes instead of
// reading and unpacking the file again. One file at most is kept, until the
// next inspection or load, or another environment.
struct InspectedFile {
    // The handler's key the bytes belong to; empty while nothing is kept.
    std::string name;
    std::vector<std::uint8_t> bytes;
};
// Shared by all packed handlers without a lock, so their inspectSource and load must not run on
// two threads at once.
InspectedFile inspectedFile;

}  // namespace

// The kept file goes too, because the same name may stand for other bytes in the new environment.
void setTextureEnvironment(TextureEnvironment* environment) {
    currentEnvironment = environment;
    inspectedFile = {};
}

// ---- base -----------------------------------------------------------------

DXTextureHandler::DXTextureHandler(const char* name) : name_(textureKey(name)) {}

// The texture is a bare COM pointer, so its reference has to be given back by hand.
DXTextureHandler::~DXTextureHandler() { releaseDeviceTexture(); }

// The base has no pixels to offer: this and the next two methods refuse and leave their outputs
// untouched. DXCompressedPackedTextureHandler has working versions.
bool DXTextureHandler::pixel(float, float, bool, std::uint32_t&) { return false; }

bool DXTextureHandler::pixel3x3(std::uint32_t*, float, float, float, float, bool) { return false; }

bool DXTextureHandler::createMovieTexture(std::uint32_t, std::uint32_t, bool) { return false; }

void DXTextureHandler::unload() {
    releaseDeviceTexture();
    freeSourceData();
}

// Gives up this handler's reference and resets lastUse even when there was no texture. Clearing
// the pointer makes a second call harmless and lets load run again.
void DXTextureHandler::releaseDeviceTexture() {
    lastUse = -1.0;
    if (texture) texture->Release();
    texture = nullptr;
}

// Wraps load so that a failure leaves a mark in flags. Procedural handlers are never marked, and
// neither is a failure while there is no device, so those can be tried again later.
bool DXTextureHandler::loadOnce() {
    if (unreadable()) return false;
    if (load()) return true;
    // Without a device nothing loads: the file is not to blame.
    if (kind() != kKindProcedural && textureEnvironment().device()) flags |= HandlerReloadFailed;
    return false;
}

// The unload must come first: the file handlers' load returns true at once while a texture is
// held, and the changed file would not be read.
bool DXTextureHandler::reload() {
    unload();
    return load();
}

// Takes over a copy of the picture in image_ and refuses an image without pixels. The device
// texture is not touched.
bool DXTextureHandler::reload(const TgaImage& image) {
    if (!image.pixels()) return false;
    image.copyTo(image_);
    return true;
}

namespace {

// The longest side a loaded texture may have, whatever the device allows.
constexpr UINT kMaxLoadedSide = 2048;

}  // namespace

// Creates the device texture from a whole picture file in memory and stores it in texture. The
// pointer is overwritten without a release, so callers must come with no texture held. The data is
// only read during the call and stays the caller's.
bool DXTextureHandler::createFromFileInMemory(const std::uint8_t* data, std::uint32_t size,
                                              std::uint32_t loadFlags) {
    TextureEnvironment& environment = textureEnvironment();
    Log& log = engineLog();
    IDirect3DDevice9* device = environment.device();
    if (!device) return false;
    dataSize = size;
    // The mark follows the link flags on each load, so a mark left from an earlier load is cleared
    // when the link no longer asks for it.
    flags = (linkFlags & LinkMarked) ? (flags | HandlerMarked) : (flags & ~HandlerMarked);
    const char* label = name_.c_str();

    // Cube maps take size and format straight from the file: none of the limits, load flags or
    // retries below apply to them.
    if (type == 1) {
        IDirect3DCubeTexture9* cube = nullptr;
        const HRESULT result = D3DXCreateCubeTextureFromFileInMemory(device, data, size, &cube);
        if (FAILED(result))
            return log.systemError("Cannot allocate texture [%s]. Reason: [%s]", label, d3dErrorText(result));
        texture = cube;
        return true;
    }
    if (type != 0) return log.error("Undefined texture type for [%s.dds]", label);

    const VideoSetup& mode = environment.videoSetup();
    const bool shaderDetail = mode.details != VideoDetailsMinimum;
    DWORD filter = D3DX_FILTER_NONE;
    DWORD mipFilter = D3DX_FILTER_NONE;
    D3DFORMAT format = D3DFMT_FROM_FILE;
    UINT width = D3DX_DEFAULT;
    UINT height = D3DX_DEFAULT;
    UINT mipLevels = D3DX_FROM_FILE;
    // Default-pool textures must be released before the device can be reset, while Direct3D
    // restores managed ones itself from its system memory copy.
    D3DPOOL pool = shaderDetail ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED;
    // Quality 2 keeps the file's own format even when compression is asked for. At other qualities
    // LoadCompress gives DXT5 with LoadAlpha and DXT1 without. LoadUncompressed is tested
    // afterwards and so wins over both.
    if (mode.quality != 2 && (loadFlags & LoadCompress)) format = (loadFlags & LoadAlpha) ? D3DFMT_DXT5 : D3DFMT_DXT1;
    if (loadFlags & LoadUncompressed) {
        format = (loadFlags & LoadAlpha) ? D3DFMT_A8R8G8B8 : D3DFMT_R8G8B8;
        if (environment.resourceLogging()) log.info("Load texture [%s] uncompressed", label);
    }

    D3DXIMAGE_INFO info{};
    const HRESULT readable = D3DXGetImageInfoFromFileInMemory(data, size, &info);
    const bool known = SUCCEEDED(readable);
    // A file that holds no picture (emptied, cut, or a file of another
    // kind) is said once: no other format, pool or size reads it.
    if (!known)
        return log.error("Can't read texture [%s]: its file of %u bytes holds no picture. Reason: [%s]", label, size,
                         d3dErrorText(readable));
    {
        // The struct starts zeroed, and a limit of 0 is taken as unknown, leaving kMaxLoadedSide
        // in charge. A device limit of 1024 gives 1024; one of 8192 gives 2048.
        D3DCAPS9 caps{};
        device->GetDeviceCaps(&caps);
        const UINT maxWidth = caps.MaxTextureWidth && caps.MaxTextureWidth < kMaxLoadedSide ? caps.MaxTextureWidth
                                                                                           : kMaxLoadedSide;
        const UINT maxHeight = caps.MaxTextureHeight && caps.MaxTextureHeight < kMaxLoadedSide
                                   ? caps.MaxTextureHeight
                                   : kMaxLoadedSide;
        bool changed = false;
        if (loadFlags & LoadLinear) {
            filter = D3DX_FILTER_LINEAR;
            changed = true;
        }
        UINT w = info.Width;
        UINT h = info.Height;
        if (w > maxWidth || h > maxHeight) {
            filter = D3DX_FILTER_LINEAR;
            changed = true;
            // Both sides are halved together to keep the proportions: with a limit of 2048,
            // 4096x1024 becomes 2048x512. info keeps the original size for the message.
            while (w > maxWidth || h > maxHeight) {
                w /= 2;
                h /= 2;
            }
            log.error("Texture [%s] too big (%ix%i), current hardware support only (%ix%i). Reduce to (%ix%i)", label,
                      static_cast<int>(info.Width), static_cast<int>(info.Height), static_cast<int>(maxWidth),
                      static_cast<int>(maxHeight), static_cast<int>(w), static_cast<int>(h));
            width = w;
            height = h;
        }
        if (!shaderDetail) {
            filter = D3DX_FILTER_LINEAR;
            if (info.MipLevels > 1) mipFilter = D3DX_FILTER_LINEAR;
            // At minimum detail and a quality below 2 a second limit of 1024 applies, starting
            // from the size already cut above: 2048x1024 becomes 1024x512. The tests for 0 end the
            // loop for very narrow pictures.
            if (mode.quality < 2) {
                while (w > 0 && h > 0 && (w > 1024 || h > 1024)) {
                    w /= 2;
                    h /= 2;
                    width = w;
                    height = h;
                    changed = true;
                    if (environment.resourceLogging())
                        log.info("Downgrade image [%s] size to %ix%i", label, static_cast<int>(w), static_cast<int>(h));
                }
            }
        }
        // The order matters: LoadNoMip comes last and overrides the linear mip filter, whether
        // that was chosen for a changed picture, by LoadLinearMip or by the minimum detail above.
        if ((info.MipLevels > 1 && changed) || (loadFlags & LoadLinearMip)) mipFilter = D3DX_FILTER_LINEAR;
        if (loadFlags & LoadNoMip) mipFilter = D3DX_FILTER_NONE;
        // From here the level count is the file's own number instead of D3DX_FROM_FILE, so a file
        // with one level asks for one level, even with a linear mip filter.
        mipLevels = info.MipLevels;
    }

    // The retry ladder: each failure changes one thing and tries again.
    HRESULT result = S_OK;
    // The step reached, not a plain count. Step 0 frees cached textures, 1 drops the format and
    // filter choices, 2 turns a default pool into a managed one and goes to 3, or shrinks an
    // already managed texture and goes to 4. Step 4 moves to system memory, and 3, 5 and 6 halve
    // the size. Each pass raises the number, so creation is tried at most seven times.
    int attempt = 0;
    // Halves the size for the next try and returns false once a side would fall below 8: 1024x512
    // becomes 512x256, while 64x8 would become 32x4 and ends the ladder. The D3DX placeholders are
    // first replaced by the file's real size, since halving them would give nonsense.
    auto reduce = [&]() {
        if (width == D3DX_DEFAULT || width == D3DX_FROM_FILE) width = known ? info.Width : 0;
        if (height == D3DX_DEFAULT || height == D3DX_FROM_FILE) height = known ? info.Height : 0;
        width /= 2;
        height /= 2;
        // A level count taken from the file no longer fits the smaller size; 0 asks D3DX for a
        // full chain. D3DX_FROM_FILE needs its own test because it is a huge unsigned value, also
        // above 1.
        if (mipLevels > 1 && mipLevels != D3DX_FROM_FILE) mipLevels = 0;
        if (width < 8 || height < 8) {
            log.info("Can't reduce image [%s] more", label);
            return false;
        }
        log.info("Reduce image [%s] size to %ix%i", label, static_cast<int>(width), static_cast<int>(height));
        return true;
    };
    while (attempt < 7) {
        IDirect3DTexture9* created = nullptr;
        result = D3DXCreateTextureFromFileInMemoryEx(device, data, size, width, height, mipLevels, 0, format, pool,
                                                     filter, mipFilter, 0, nullptr, nullptr, &created);
        if (SUCCEEDED(result)) {
            texture = created;
            return true;
        }
        log.systemError("Failed allocate texture [%s]: %s", label, d3dErrorText(result));
        if (result == D3DXERR_INVALIDDATA) break;  // a damaged file: no retry helps
        const int w = static_cast<int>(width == D3DX_DEFAULT && known ? info.Width : width);
        const int h = static_cast<int>(height == D3DX_DEFAULT && known ? info.Height : height);
        // If textures were evicted, the same request is repeated unchanged, as memory may now
        // suffice. If none were, repeating it is pointless, and the same pass goes straight on to
        // step 1.
        if (attempt == 0) {
            if (textureLibrary() && textureLibrary()->evictCachedTextures()) {
                log.info("Failed allocate image [%s] %ix%i. Unload all cached textures", label, w, h);
                attempt = 1;
                continue;
            }
            attempt = 1;
        }
        if (attempt == 1) {
            log.info("Failed allocate image [%s] %ix%i", label, w, h);
            format = D3DFMT_UNKNOWN;
            filter = D3DX_DEFAULT;
            mipFilter = D3DX_DEFAULT;
            if (mipLevels > 1 && mipLevels != D3DX_FROM_FILE) mipLevels = 0;
            log.info("Adopt image [%s] format to current hardware", label);
            attempt = 2;
        } else if (attempt == 2) {
            // A managed texture has no pool change left to try before shrinking, so step 3 is
            // skipped.
            if (pool == D3DPOOL_MANAGED) {
                if (!reduce()) break;
                attempt = 4;
            } else {
                pool = D3DPOOL_MANAGED;
                log.info("Change image [%s] pool to MANAGED", label);
                attempt = 3;
            }
        } else if (attempt == 4) {
            pool = D3DPOOL_SYSTEMMEM;
            log.info("Change image [%s] pool to SYSMEM", label);
            attempt = 5;
        } else {
            if (!reduce()) break;
            ++attempt;
        }
    }
    return log.systemError("Cannot allocate texture [%s]. Reason: [%s]", label, d3dErrorText(result));
}

// ---- shared source checks -------------------------------------------------

namespace {

// The alpha rule of ".dds" and loose files: alpha only for DXT2 to DXT5.
void inspectAlpha(DXTextureHandler& handler, const std::vector<std::uint8_t>& bytes) {
    // Set before the bytes are examined, so an unreadable picture counts as inspected too. In that
    // case the alpha flag keeps its earlier value; it is cleared only once the format is known.
    handler.flags |= HandlerInspected;
    D3DXIMAGE_INFO info{};
    const HRESULT result =
        D3DXGetImageInfoFromFileInMemory(bytes.data(), static_cast<UINT>(bytes.size()), &info);
    if (FAILED(result)) {
        engineLog().error("Cannot get alpha channel info for texture [%s]. Reason: [%s]", handler.name().c_str(),
                          d3dErrorText(result));
        return;
    }
    handler.flags &= ~HandlerAlpha;
    if (info.Format == D3DFMT_DXT2 || info.Format == D3DFMT_DXT3 || info.Format == D3DFMT_DXT4 ||
        info.Format == D3DFMT_DXT5)
        handler.flags |= HandlerAlpha;
}

// Of the link flags only LinkNoMipFilter has an effect on these files; they are never asked to be
// compressed or uncompressed here.
std::uint32_t fileLoadFlags(std::uint32_t linkFlags) { return (linkFlags & LinkNoMipFilter) ? static_cast<std::uint32_t>(LoadNoMip) : 0u; }

}  // namespace

// ---- packed ".dds" --------------------------------------------------------

DXPackedTextureHandler::DXPackedTextureHandler(const char* name) : DXTextureHandler(name) { flags = HandlerAlpha; }

// The old kept file is dropped first, so a failed read leaves nothing behind. A failed read also
// leaves the handler without HandlerInspected and its alpha flag as it was. The alpha check must
// come before the bytes are moved away.
void DXPackedTextureHandler::inspectSource() {
    inspectedFile = {};
    std::vector<std::uint8_t> bytes;
    if (!textureEnvironment().readFile(name(), ".dds", bytes)) return;
    inspectAlpha(*this, bytes);
    inspectedFile = {name(), std::move(bytes)};
}

bool DXPackedTextureHandler::load() {
    if (texture) return true;
    // The kept file is taken out whether or not it is this handler's, so its memory is freed when
    // this load ends. The explicit reset is needed because a moved-from string may hold anything.
    InspectedFile inspected = std::move(inspectedFile);
    inspectedFile = {};
    std::vector<std::uint8_t> bytes;
    if (!inspected.name.empty() && inspected.name == name())
        bytes = std::move(inspected.bytes);
    else if (!textureEnvironment().readFile(name(), ".dds", bytes))
        return engineLog().error("Missed texture [%s.dds]", name().c_str());
    return createFromFileInMemory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), fileLoadFlags(linkFlags));
}

// ---- loose files ----------------------------------------------------------

DXFileTextureHandler::DXFileTextureHandler(const char* path, const char* name)
    : DXTextureHandler(name), path_(path ? path : "") {
    flags = HandlerAlpha;
}

// Delivers bytes that D3DX can read as a picture file. PNG and JPEG files are decoded and passed
// on as a TGA block; other content goes through as it is. Empty files and those above
// kMaxImageBytes are refused before anything is allocated.
bool DXFileTextureHandler::readSource(std::vector<std::uint8_t>& bytes) const {
    std::ifstream file(path_, std::ios::binary | std::ios::ate);
    if (!file) return false;
    // The file was opened at its end, so the position is its size; the seek back to 0 must precede
    // the read.
    const std::streamoff size = file.tellg();
    if (size <= 0 || size > static_cast<std::streamoff>(kMaxImageBytes)) return false;
    bytes.resize(static_cast<std::size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), size)) return false;
    if (!isPngOrJpeg(bytes.data(), bytes.size())) return true;
    TgaImage image;
    if (!decodeImage(bytes.data(), bytes.size(), image))
        return engineLog().error("Can't decode external texture [%s]", path_.c_str());
    // The block leaves here as a complete file, so its header has to match the decoded picture
    // before the move.
    image.updateHeader();
    bytes = std::move(image.block);
    return true;
}

// Nothing is kept for load, which reads and decodes the file again. A PNG arrives here as TGA, not
// as a DXT format, so it clears the alpha flag even if it has transparency.
void DXFileTextureHandler::inspectSource() {
    std::vector<std::uint8_t> bytes;
    if (readSource(bytes)) inspectAlpha(*this, bytes);
}

bool DXFileTextureHandler::load() {
    if (texture) return true;
    unload();
    std::vector<std::uint8_t> bytes;
    if (!readSource(bytes)) return false;
    return createFromFileInMemory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), fileLoadFlags(linkFlags));
}

// ---- packed ".jpg" with ".png" alpha --------------------------------------

DXCompressedPackedTextureHandler::DXCompressedPackedTextureHandler(const char* name) : DXTextureHandler(name) {}

// Whether the ".png" exists is enough for the alpha flag; nothing is read or decoded. composeImage
// sets the flag again from what it could actually read.
void DXCompressedPackedTextureHandler::inspectSource() {
    flags |= HandlerInspected;
    flags &= ~HandlerAlpha;
    if (textureEnvironment().fileExists(name(), ".png")) flags |= HandlerAlpha;
}

// Builds one picture from up to two files: the ".jpg" gives colour and the ".png" alpha. Either
// may be missing, but not both. The flags are updated before decoding, so they are changed even
// when a damaged file makes this fail.
bool DXCompressedPackedTextureHandler::composeImage(TgaImage& image) {
    TextureEnvironment& environment = textureEnvironment();
    Log& log = engineLog();
    const char* label = name().c_str();
    std::vector<std::uint8_t> colour;
    std::vector<std::uint8_t> alpha;
    const bool hasPng = environment.readFile(name(), ".png", alpha);
    const bool hasJpg = environment.readFile(name(), ".jpg", colour);
    if (!hasPng && !hasJpg) return log.error("Missed texture [%s%s]", label, ".jpg");
    flags = hasPng ? (flags | HandlerAlpha) : (flags & ~HandlerAlpha);
    flags = (linkFlags & LinkMarked) ? (flags | HandlerMarked) : (flags & ~HandlerMarked);
    if (hasJpg) {
        if (!decodeJpeg(colour.data(), colour.size(), image, hasPng))
            return log.error("Can't load texture image from file %s%s", label, ".jpg");
    }
    if (hasPng) {
        if (!hasJpg) {
            // A mask alone: white colours under its alpha, at the mask's size.
            TgaImage mask;
            // Decoded here only to learn the size; loadPngAlpha below goes through the same bytes
            // again for the alpha itself.
            if (!decodePng(alpha.data(), alpha.size(), mask))
                return log.error("Invalid alpha channel texture %s%s", label, ".png");
            if (!image.create(true, mask.width, mask.height)) return false;
            image.fillRgb(255, 255, 255);
        }
        if (!loadPngAlpha(alpha.data(), alpha.size(), image))
            return log.error("Can't load alpha channel data from file %s%s", label, ".png");
    }
    return true;
}

// Copies the composed picture into a one-level managed texture, bypassing D3DX's file reading. A
// false result leaves texture unset, and load then falls back to createFromFileInMemory.
bool DXCompressedPackedTextureHandler::loadUncompressed(const TgaImage& image) {
    Log& log = engineLog();
    if (textureEnvironment().resourceLogging()) log.info("Allocate compressed texture [%s] uncompressed", name().c_str());
    UINT width = image.width;
    UINT height = image.height;
    D3DPOOL pool = D3DPOOL_MANAGED;
    IDirect3DTexture9* created =
        ProcTexMap::createTexture(name().c_str(), 1, 0, D3DFMT_A8R8G8B8, pool, width, height);
    if (!created) return false;
    D3DLOCKED_RECT locked{};
    // The copy below does no scaling and indexes the source by width, so a texture of another size
    // is refused. The size tests come first, so the lock is taken only when they pass. The new
    // texture is released here because no handler owns it yet.
    if (width != image.width || height != image.height || FAILED(created->LockRect(0, &locked, nullptr, 0))) {
        created->Release();
        return log.error("Can't lock imported screen shot surface");
    }
    const std::uint8_t* source = image.pixels();
    for (UINT y = 0; y < height; ++y) {
        // Rows are found by the pitch, which may be larger than width * 4.
        auto* row = static_cast<std::uint8_t*>(locked.pBits) + static_cast<std::size_t>(y) * locked.Pitch;
        for (UINT x = 0; x < width; ++x) {
            const std::uint8_t* p = source + (static_cast<std::size_t>(y) * width + x) * image.bytesPerPixel;
            row[x * 4 + 0] = p[0];
            row[x * 4 + 1] = p[1];
            row[x * 4 + 2] = p[2];
            // Pictures with three bytes per pixel have no alpha, so they become fully opaque.
            row[x * 4 + 3] = image.bytesPerPixel == 4 ? p[3] : 0xFF;
        }
    }
    created->UnlockRect(0);
    texture = created;
    return true;
}

// A texture loaded from files is kept, but one made by createMovieTexture is replaced by the
// picture from the files.
bool DXCompressedPackedTextureHandler::load() {
    if (texture) {
        if (!movie_) return true;
        releaseDeviceTexture();
    }
    TgaImage image;
    if (!composeImage(image)) return false;
    if (linkFlags & LinkUncompressed) {
        if (loadUncompressed(image)) return true;
        engineLog().error(
            "Failed to allocated compressed texture [%s] in uncompresed mode. try adopt this texture for current "
            "hardware",
            name().c_str());
    }
    // D3DX reads the block as a file, so the header must be current; loadUncompressed used the
    // pixels directly and did not need it.
    image.updateHeader();
    // Relies on composeImage having just set HandlerAlpha. With alpha and no link flags the result
    // is LoadAlpha, LoadCompress, LoadLinear and LoadLinearMip; with both link flags set it is
    // LoadAlpha, LoadUncompressed and LoadNoMip.
    std::uint32_t loadFlags = (flags & HandlerAlpha) ? static_cast<std::uint32_t>(LoadAlpha) : 0u;
    loadFlags |= (linkFlags & LinkUncompressed) ? LoadUncompressed : (LoadCompress | LoadLinear);
    loadFlags |= (linkFlags & LinkNoMipFilter) ? LoadNoMip : (LoadLinearMip | LoadLinear);
    return createFromFileInMemory(image.block.data(), static_cast<std::uint32_t>(image.block.size()), loadFlags);
}

// Decodes the ".png" on first use and keeps it for later queries. The pointer leads into this
// handler and its pixels last until freeSourceData. Each failure path leaves mask_ empty, so the
// next call tries again instead of taking a half-decoded picture for a good one.
const TgaImage* DXCompressedPackedTextureHandler::imageBuffer() {
    if (mask_.pixels()) return &mask_;
    Log& log = engineLog();
    const char* label = name().c_str();
    std::vector<std::uint8_t> bytes;
    if (!textureEnvironment().readFile(name(), ".png", bytes)) {
        log.error("Missed mask image texture [%s%s]", label, ".png");
        return nullptr;
    }
    if (!decodePng(bytes.data(), bytes.size(), mask_)) {
        mask_ = TgaImage();
        log.error("Invalid mask image alpha channel texture %s%s", label, ".png");
        return nullptr;
    }
    if (!mask_.pixels()) {
        mask_ = TgaImage();
        log.error("Can't load mask image alpha channel data from file %s%s", label, ".png");
        return nullptr;
    }
    return &mask_;
}

// Needs a loaded mask and coordinates inside it; neither is checked here. The first byte lands
// lowest: bytes 10, 20, 30, FF in hex give 0xFF302010. With three bytes the top byte is 0, and
// with fewer only the first byte is returned.
std::uint32_t DXCompressedPackedTextureHandler::maskPixel(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = mask_.pixels() + (static_cast<std::size_t>(y) * mask_.width + x) * mask_.bytesPerPixel;
    if (mask_.bytesPerPixel < 3) return p[0];
    const std::uint32_t colour = p[0] | (p[1] << 8) | (p[2] << 16);
    return mask_.bytesPerPixel == 4 ? colour | (static_cast<std::uint32_t>(p[3]) << 24) : colour;
}

namespace {

// A coordinate as the canvas messages print it: non-finite values and values
// beyond the int range never reach a conversion.
int printedCoordinate(float value) {
    if (!std::isfinite(value)) return 0;
    // 2147483520 is the largest float below 2^31; the next one is 2^31 itself, which an int can't
    // hold.
    if (value >= 2147483520.0f) return std::numeric_limits<int>::max();
    if (value <= -2147483520.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// Whether (x, y) lies on a canvas of width x height; compared as floats, so
// that no coordinate is converted before it is known to fit.
bool onCanvas(float x, float y, std::uint32_t width, std::uint32_t height) {
    return std::isfinite(x) && std::isfinite(y) && x >= 0.0f && y >= 0.0f && x < static_cast<float>(width) &&
           y < static_cast<float>(height);
}

}  // namespace

bool DXCompressedPackedTextureHandler::pixel(float x, float y, bool normalized, std::uint32_t& value) {
    if (!imageBuffer()) return false;
    if (normalized) {
        x *= static_cast<float>(mask_.width);
        y *= static_cast<float>(mask_.height);
    }
    if (!onCanvas(x, y, mask_.width, mask_.height))
        return engineLog().error("Can't get texture [%s] pixel (%i,%i): out of canvas [%ix%i]", name().c_str(),
                                 printedCoordinate(x), printedCoordinate(y), static_cast<int>(mask_.width),
                                 static_cast<int>(mask_.height));
    // Truncation may still reach the size when x lies just below it.
    const std::uint32_t px = std::min(static_cast<std::uint32_t>(x), mask_.width - 1);
    const std::uint32_t py = std::min(static_cast<std::uint32_t>(y), mask_.height - 1);
    value = maskPixel(px, py);
    return true;
}

// Samples a grid around (x, y) with steps dx and dy, stored row by row with the centre in out[4].
// Only the centre has to lie on the canvas; neighbours beyond it repeat the edge pixel.
bool DXCompressedPackedTextureHandler::pixel3x3(std::uint32_t out[9], float x, float y, float dx, float dy,
                                                bool normalized) {
    if (!imageBuffer()) return false;
    const float w = static_cast<float>(mask_.width);
    const float h = static_cast<float>(mask_.height);
    if (normalized) {
        x *= w;
        y *= h;
        dx *= w;
        dy *= h;
    }
    if (!onCanvas(x, y, mask_.width, mask_.height) || !std::isfinite(dx) || !std::isfinite(dy))
        return engineLog().error("Can't get texture [%s] pixel3x3 (%i,%i): out of canvas [%ix%i]", name().c_str(),
                                 printedCoordinate(x), printedCoordinate(y), static_cast<int>(mask_.width),
                                 static_cast<int>(mask_.height));
    // A sample far off the canvas (even one whose sum overflowed) is
    // clamped to its edge before it becomes an index.
    auto clampRound = [](float v, std::uint32_t size) {
        // Rounds to the nearest pixel, unlike pixel(), which truncates: 10.6 reads column 11 here
        // and 10 there.
        const float rounded = std::floor(v + 0.5f);
        // Written as a negation so that NaN, which fails every comparison, also ends at 0.
        if (!(rounded >= 0.0f)) return 0u;
        return rounded >= static_cast<float>(size) ? size - 1 : static_cast<std::uint32_t>(rounded);
    };
    // On a width of 256 with x = 255.2 and dx = 1, the columns round to 254, 255 and 256, and the
    // last is clamped to 255.
    for (int row = -1; row <= 1; ++row)
        for (int column = -1; column <= 1; ++column)
            out[3 * (row + 1) + (column + 1)] = maskPixel(clampRound(x + static_cast<float>(column) * dx, mask_.width),
                                                          clampRound(y + static_cast<float>(row) * dy, mask_.height));
    return true;
}

// Makes an empty one-level texture for movie frames; its pixels are not filled here. The flags
// change even if the creation fails.
bool DXCompressedPackedTextureHandler::createMovieTexture(std::uint32_t width, std::uint32_t height, bool alpha) {
    flags = alpha ? (flags | HandlerAlpha) : (flags & ~HandlerAlpha);
    flags = (linkFlags & LinkMarked) ? (flags | HandlerMarked) : (flags & ~HandlerMarked);
    UINT w = width;
    UINT h = height;
    D3DPOOL pool = D3DPOOL_MANAGED;
    IDirect3DTexture9* created = ProcTexMap::createTexture(name().c_str(), 1, 0,
                                                          alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8, pool, w, h);
    if (!created) {
        freeSourceData();
        return engineLog().error("Can't create movie texture [%s] with %ix%i", name().c_str(), static_cast<int>(width),
                                 static_cast<int>(height));
    }
    // The old texture is released only after the new one exists.
    releaseDeviceTexture();
    texture = created;
    movie_ = true;
    return true;
}

// Ends the life of the pixels imageBuffer handed out, so callers must not hold that pointer across
// an unload.
void DXCompressedPackedTextureHandler::freeSourceData() {
    movie_ = false;
    mask_ = TgaImage();
}

// Unloads the texture and the mask when a ".bik" of the same name exists. The result is false
// either way, so it doesn't tell whether anything was dropped.
bool DXCompressedPackedTextureHandler::dropIfMovieExists() {
    if (textureEnvironment().fileExists(name(), ".bik")) unload();
    return false;
}
