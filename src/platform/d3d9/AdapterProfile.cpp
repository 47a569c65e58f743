/*
 * Builds the adapter profile, either from defaults or from text. The defaults take the desktop
 * size from the platform display, give it to a standard adapter, and on the GL backend add the
 * host's GL stack to the driver text. Parsing starts each adapter from that same standard one, so
 * an entry left out of the text keeps its standard value, except the mode list, which starts
 * empty. Caps are not cut down while a profile is built; capsForRenderer does that on a copy once
 * a renderer is known.
 */
#include "platform/d3d9/AdapterProfile.h"

#include "platform/Display.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace platform::d3d9 {

namespace {

// Cuts the text to what fits and ends it with a zero: "engine-d3d9" into 8 bytes becomes
// "engine-". The size must be at least 1, since size - 1 is unsigned and would wrap at zero.
void copyText(char* target, std::size_t size, std::string_view text) {
    const std::size_t n = std::min(size - 1, text.size());
    std::memcpy(target, text.data(), n);
    target[n] = '\0';
}

// Accepts a word only when strtoull uses it up entirely, so "12x" fails. Base 0 reads 0x as
// hexadecimal and a leading 0 as octal. The minus sign is refused by hand because strtoull would
// wrap "-1" to a huge value. A number too large for 64 bits comes back as the maximum, which
// needNumbers then refuses.
bool parseNumber(const std::string& word, std::uint64_t& value) {
    if (word.empty()) return false;
    char* end = nullptr;
    value = std::strtoull(word.c_str(), &end, 0);
    return end && *end == '\0' && word[0] != '-';
}

bool parseVersion(const std::string& word, DWORD& major, DWORD& minor) {
    unsigned a = 0, b = 0;
    char tail = 0;
    // The extra %c catches trailing characters: "2.0" converts two fields and passes, "2.0a"
    // converts three and "2" only one, so both fail. Each part is held to 255 because the version
    // macros give it one byte.
    if (std::sscanf(word.c_str(), "%u.%u%c", &a, &b, &tail) != 2 || a > 255 || b > 255) return false;
    major = a;
    minor = b;
    return true;
}

}  // namespace

bool AdapterDescription::hasDeviceType(D3DDEVTYPE type) const {
    return std::find(deviceTypes.begin(), deviceTypes.end(), type) != deviceTypes.end();
}

AdapterDescription AdapterProfile::standardAdapter(const char* description, UINT desktopWidth, UINT desktopHeight) {
    AdapterDescription a;
    copyText(a.identifier.Driver, sizeof a.identifier.Driver, "engine-d3d9");
    copyText(a.identifier.Description, sizeof a.identifier.Description, description);
    copyText(a.identifier.DeviceName, sizeof a.identifier.DeviceName, "\\\\.\\DISPLAY1");
    // The refresh rate is fixed at 60 here and in the modes below; only the size comes from the
    // caller.
    a.desktop = {desktopWidth, desktopHeight, 60, D3DFMT_X8R8G8B8};
    static const UINT sizes[][2] = {{640, 480},   {800, 600},   {1024, 768},  {1152, 864},  {1280, 720},
                                    {1280, 1024}, {1366, 768},  {1600, 900},  {1680, 1050}, {1920, 1080},
                                    {1920, 1200}, {2560, 1440}, {3840, 2160}};
    // Keeps the sizes that fit the desktop in both directions. A 1440 x 900 desktop gets 640x480,
    // 800x600, 1024x768, 1152x864, 1280x720 and 1366x768; 1280x1024 is too tall.
    for (const auto& size : sizes)
        if (size[0] <= desktopWidth && size[1] <= desktopHeight)
            a.modes.push_back({size[0], size[1], 60, D3DFMT_X8R8G8B8});
    const bool listed = std::any_of(a.modes.begin(), a.modes.end(), [&](const D3DDISPLAYMODE& m) {
        return m.Width == desktopWidth && m.Height == desktopHeight;
    });
    // A desktop of an unusual size still has to be a mode. It goes at the end, so the list is not
    // strictly ordered by size: 1440x900 follows 1366x768 in the example above.
    if (!listed) a.modes.push_back(a.desktop);

    D3DCAPS9& c = a.caps;
    c.DeviceType = D3DDEVTYPE_HAL;
    c.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_TWO |
                              D3DPRESENT_INTERVAL_THREE | D3DPRESENT_INTERVAL_FOUR;
    c.DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_PUREDEVICE;
    c.ZCmpCaps = c.AlphaCmpCaps = 0xFF;
    c.TextureCaps = D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_MIPMAP |
                    D3DPTEXTURECAPS_MIPCUBEMAP;
    c.TextureFilterCaps = c.CubeTextureFilterCaps =
        D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MINFANISOTROPIC |
        D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
        D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MAGFANISOTROPIC;
    c.TextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_CLAMP |
                           D3DPTADDRESSCAPS_BORDER | D3DPTADDRESSCAPS_INDEPENDENTUV;
    c.MaxTextureWidth = c.MaxTextureHeight = 4096;
    c.MaxTextureAspectRatio = 4096;
    c.MaxAnisotropy = 16;
    c.MaxTextureBlendStages = c.MaxSimultaneousTextures = 8;
    c.MaxActiveLights = 8;
    c.MaxUserClipPlanes = 6;
    c.MaxPrimitiveCount = 0xFFFFF;
    c.MaxVertexIndex = 0xFFFFFF;
    c.MaxStreams = 16;
    c.MaxStreamStride = 255;
    c.VertexShaderVersion = D3DVS_VERSION(2, 0);
    c.MaxVertexShaderConst = 256;
    c.PixelShaderVersion = D3DPS_VERSION(2, 0);

    a.deviceTypes = {D3DDEVTYPE_HAL};
    a.textureFormats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
                        D3DFMT_A4R4G4B4, D3DFMT_A8,       D3DFMT_L8,     D3DFMT_A8L8,     D3DFMT_DXT1,
                        D3DFMT_DXT3,     D3DFMT_DXT5};
    a.renderTargetFormats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A8};
    a.depthFormats = {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8, D3DFMT_D32};
    a.multiSamples = {{D3DMULTISAMPLE_NONE, 1}, {D3DMULTISAMPLE_2_SAMPLES, 1}, {D3DMULTISAMPLE_4_SAMPLES, 1}};
    return a;
}

// The start values stand if the display call leaves them alone. The floor of 640 x 480 is applied
// before the cast, so a negative size can't become a huge unsigned one, and the smallest listed
// mode fits every desktop.
AdapterProfile AdapterProfile::fromDisplay(const char* description) {
    std::int32_t width = 1024, height = 768;
    platform::desktopResolution(width, height);
    AdapterProfile profile;
    profile.adapters.push_back(
        standardAdapter(description, static_cast<UINT>(std::max(width, 640)), static_cast<UINT>(std::max(height, 480))));
    return profile;
}

// Works on a copy, so the adapter's own caps stay as they were. The anisotropic bits and
// MaxAnisotropy change together: a caller that reads either one learns that the filter is not
// offered.
D3DCAPS9 capsForRenderer(const D3DCAPS9& adapterCaps, std::string_view renderer) {
    D3DCAPS9 caps = adapterCaps;
    if (isSoftwareRenderer(renderer)) {
        // Textures are filtered linearly there, at every setting.
        for (DWORD* filters : {&caps.TextureFilterCaps, &caps.CubeTextureFilterCaps})
            *filters &= ~DWORD(D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC);
        caps.MaxAnisotropy = 1;
    }
    return caps;
}

AdapterProfile AdapterProfile::forBackend(BackendKind kind) {
    // Static because gl below may refer to it; its available flag is false, so the null backend
    // keeps the standard driver text.
    static const GLStack none;
    // One after the other: with the driver loading on another thread, the
    // display's video start-up hung waiting on the session bus (which it may
    // launch through a child process). The display goes first: a child made
    // before the driver is loaded copies a small process, where after it
    // every page the driver had written would fault once more on its next
    // write.
    std::int32_t width = 0, height = 0;
    // The size is thrown away; the call is made only to start the display before hostGLStack loads
    // the driver. fromDisplay asks for the size again.
    platform::desktopResolution(width, height);
    const GLStack& gl = kind == BackendKind::GL ? hostGLStack() : none;
    AdapterProfile profile = fromDisplay(adapterDescription(kind, gl).c_str());
    profile.capsFollowRenderer = kind == BackendKind::GL;
    if (gl.available) {
        const std::string driver =
            "engine-d3d9 on " + gl.vendor + " " + gl.renderer + (gl.version.empty() ? "" : ", OpenGL " + gl.version);
        // copyText cuts a long renderer or version string to the field's size.
        for (auto& a : profile.adapters) copyText(a.identifier.Driver, sizeof a.identifier.Driver, driver);
    }
    return profile;
}

// Reads line by line; each entry changes the adapter begun last. It is all or nothing: a failure
// empties the adapter list, including what it held before the call. On success error is left
// untouched, so only the return value tells the outcome.
bool AdapterProfile::parse(std::string_view text, std::string& error) {
    adapters.clear();
    std::istringstream in{std::string(text)};
    std::string line;
    int lineNumber = 0;
    bool samplesGiven = false;
    auto fail = [&](const char* why, const std::string& what) {
        error = "line " + std::to_string(lineNumber) + ": " + why + " [" + what + "]";
        adapters.clear();
        return false;
    };
    while (std::getline(in, line)) {
        ++lineNumber;
        // Cuts from the first '#' anywhere in the line, so an adapter's description can't contain
        // one.
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string key;
        if (!(words >> key)) continue;
        if (key == "adapter") {
            std::string rest;
            std::getline(words, rest);
            // For a description of blanks only, the search gives npos and the erase empties the
            // string, which leaves an adapter without a description.
            rest.erase(0, rest.find_first_not_of(" \t"));
            while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) rest.pop_back();
            adapters.push_back(standardAdapter(rest.c_str(), 1024, 768));
            // Only modes named in the text should count; the final loop fills the list if none
            // were.
            adapters.back().modes.clear();
            samplesGiven = false;
            continue;
        }
        if (adapters.empty()) return fail("entry before the first adapter", key);
        // Fetched anew for each line, since adding an adapter may move the others in memory.
        AdapterDescription& a = adapters.back();
        std::vector<std::uint64_t> numbers;
        std::vector<std::string> raw;
        for (std::string word; words >> word;) raw.push_back(word);
        // Checks the count of words and that each fits 32 bits, then fills numbers. u(i) may be
        // used only after this has succeeded, and only below numbers.size().
        auto needNumbers = [&](std::size_t least, std::size_t most) {
            if (raw.size() < least || raw.size() > most) return false;
            numbers.clear();
            for (const auto& word : raw) {
                std::uint64_t v = 0;
                if (!parseNumber(word, v) || v > 0xFFFFFFFFull) return false;
                numbers.push_back(v);
            }
            return true;
        };
        auto u = [&](std::size_t i) { return static_cast<UINT>(numbers[i]); };
        if (key == "driver") {
            copyText(a.identifier.Driver, sizeof a.identifier.Driver, raw.empty() ? "" : raw[0]);
        } else if (key == "vendor" || key == "device") {
            if (!needNumbers(1, 1)) return fail("bad value of", key);
            (key == "vendor" ? a.identifier.VendorId : a.identifier.DeviceId) = u(0);
        } else if (key == "desktop" || key == "mode") {
            // Width and height must be positive, but a refresh rate of 0 is accepted.
            if (!needNumbers(3, 4) || u(0) == 0 || u(1) == 0) return fail("bad value of", key);
            const D3DDISPLAYMODE mode{u(0), u(1), u(2), numbers.size() == 4 ? D3DFORMAT(u(3)) : D3DFMT_X8R8G8B8};
            if (key == "desktop")
                a.desktop = mode;
            else
                a.modes.push_back(mode);
        } else if (key == "vs" || key == "ps") {
            DWORD major = 0, minor = 0;
            if (raw.size() != 1 || !parseVersion(raw[0], major, minor)) return fail("bad value of", key);
            if (key == "vs")
                a.caps.VertexShaderVersion = D3DVS_VERSION(major, minor);
            else
                a.caps.PixelShaderVersion = D3DPS_VERSION(major, minor);
        } else if (key == "maxtexture") {
            if (!needNumbers(2, 2) || u(0) == 0 || u(1) == 0) return fail("bad value of", key);
            a.caps.MaxTextureWidth = u(0);
            a.caps.MaxTextureHeight = u(1);
        } else if (key == "maxanisotropy" || key == "devcaps" || key == "texturecaps" || key == "filtercaps" ||
                   key == "addresscaps" || key == "alphacmpcaps" || key == "intervals") {
            if (!needNumbers(1, 1)) return fail("bad value of", key);
            DWORD& field = key == "maxanisotropy" ? a.caps.MaxAnisotropy
                           : key == "devcaps"     ? a.caps.DevCaps
                           : key == "texturecaps" ? a.caps.TextureCaps
                           : key == "filtercaps"  ? a.caps.TextureFilterCaps
                           : key == "addresscaps" ? a.caps.TextureAddressCaps
                           : key == "alphacmpcaps" ? a.caps.AlphaCmpCaps
                                                   : a.caps.PresentationIntervals;
            field = u(0);
            // One entry sets the filters of both flat and cube textures, as in the standard
            // adapter.
            if (key == "filtercaps") a.caps.CubeTextureFilterCaps = u(0);
        } else if (key == "devicetypes") {
            if (!needNumbers(1, 3)) return fail("bad value of", key);
            a.deviceTypes.clear();
            for (std::size_t i = 0; i < numbers.size(); ++i) {
                if (u(i) < 1 || u(i) > 3) return fail("bad device type in", key);
                a.deviceTypes.push_back(D3DDEVTYPE(u(i)));
            }
        } else if (key == "textureformats" || key == "rendertargetformats" || key == "depthformats") {
            // No numbers at all is valid and empties the list, so the adapter then has no format
            // of that kind.
            if (!needNumbers(0, 64)) return fail("bad value of", key);
            auto& list = key == "textureformats"        ? a.textureFormats
                         : key == "rendertargetformats" ? a.renderTargetFormats
                                                        : a.depthFormats;
            list.clear();
            for (std::size_t i = 0; i < numbers.size(); ++i) list.push_back(D3DFORMAT(u(i)));
        } else if (key == "multisample") {
            if (!needNumbers(2, 2) || u(0) > 16 || u(1) == 0) return fail("bad value of", key);
            // Later entries of the same adapter add to the list: "multisample 0 1" then
            // "multisample 4 2" leaves exactly those two. The flag is reset at each adapter line,
            // so every adapter replaces its own list.
            if (!samplesGiven) a.multiSamples.clear();  // the first entry replaces the standard list
            samplesGiven = true;
            a.multiSamples.push_back({D3DMULTISAMPLE_TYPE(u(0)), u(1)});
        } else {
            return fail("unknown key", key);
        }
    }
    if (adapters.empty()) {
        error = "no adapter";
        return false;
    }
    // Done after the last line because a desktop entry may come anywhere below its adapter. With
    // "desktop 1280 1024 60" and no mode entry, the only mode is 1280x1024 at 60.
    for (auto& a : adapters)
        if (a.modes.empty()) a.modes.push_back(a.desktop);
    return true;
}

// A file that can't be opened leaves the current adapters in place, unlike a parse failure. An
// empty file opens and then fails in parse with "no adapter". Carriage returns kept by the binary
// read do no harm, as parse treats them as blanks.
bool AdapterProfile::load(const std::string& path, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "can't open [" + path + "]";
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    return parse(text.str(), error);
}

}  // namespace platform::d3d9
