/*
 * Turns the active video setup and the enumerated adapters into a working Direct3D 9 device and
 * keeps it alive from frame to frame. chooseAdapter fixes the adapter ordinal and device type;
 * createDevice has the presentation parameters built from a matching enumerated combination and
 * then creates the device. A small state machine moves one step per call, from the user's settings
 * to the safe ones and at last to Failed. The frame operations check the device first, and a lost
 * one sends the machine to Restore, where the device is built anew rather than reset.
 */
#include "render/VideoDevice.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/GameCore.h"
#include "foundation/IniFile.h"
#include "foundation/Log.h"
#include "platform/Time.h"
#include "render/RenderCore.h"
#include "render/VideoCore.h"
#include "scene/CameraCore.h"

namespace {

struct ErrorText {
    HRESULT result;
    const char* text;
};

// d3dErrorText searches this table from the top and takes the first equal code, so a code needs
// only one row and the order does not matter.
const ErrorText kErrorTexts[] = {
    {D3DERR_CONFLICTINGRENDERSTATE, "The currently set render states cannot be used together."},
    {D3DERR_UNSUPPORTEDTEXTUREFILTER, "The device does not support the specified texture filter"},
    {D3DERR_CONFLICTINGTEXTUREPALETTE, "The current textures cannot be used simultaneously"},
    {D3DERR_DRIVERINTERNALERROR,
     "Internal driver error. Applications should generally shut down when receiving this error. For more "
     "information, see Driver Internal Errors"},
    {D3DERR_NOTFOUND, "The requested item was not found"},
    {D3DERR_MOREDATA, "There is more data available than the specified buffer size can hold"},
    {D3DERR_DEVICELOST, "The device has been lost but cannot be reset at this time. Therefore, rendering is not possible"},
    {D3DERR_DEVICENOTRESET, "The device has been lost but can be reset at this time"},
    {D3DERR_NOTAVAILABLE, "This device does not support the queried technique"},
    {D3DERR_INVALIDDEVICE, "The requested device type is not valid"},
    {D3DERR_INVALIDCALL, "The method call is invalid. For example, a method's parameter may have an invalid value"},
    {D3DERR_UNSUPPORTEDFACTORVALUE, "The device does not support the specified texture factor value"},
    {E_FAIL, "An undetermined error occurred inside the Direct3D subsystem"},
    {E_OUTOFMEMORY, "Direct3D could not allocate sufficient memory to complete the call."},
    {E_INVALIDARG, "An invalid parameter was passed to the returning function"},
    {D3DERR_OUTOFVIDEOMEMORY, "Microsoft\xAE Direct3D\xAE does not have enough display memory to perform the operation"},
    {D3DERR_WRONGTEXTUREFORMAT, "The pixel format of the texture surface is not valid"},
    {D3DERR_UNSUPPORTEDCOLOROPERATION, "The device does not support a specified texture-blending operation for color values"},
    {D3DERR_UNSUPPORTEDCOLORARG, "The device does not support a specified texture-blending argument for color values"},
    {D3DERR_UNSUPPORTEDALPHAOPERATION,
     "The device does not support a specified texture-blending operation for the alpha channel"},
    {D3DERR_UNSUPPORTEDALPHAARG, "The device does not support a specified texture-blending argument for the alpha channel"},
    {D3DERR_TOOMANYOPERATIONS,
     "The application is requesting more texture-filtering operations than the device supports"},
    {D3DERR_CONFLICTINGTEXTUREFILTER, "The current texture filters cannot be used together"},
    // The image loaders' answer to a file they cannot read.
    {D3DXERR_INVALIDDATA, "The data is invalid"},
};

// Vertex-processing types: log line and creation flags.
struct VertexProcessingEntry {
    const char* line;
    DWORD flags;
};
// createDevice indexes this table with vertexProcessing, so the rows must stay in the numeric
// order of the VertexProcessing constants. The fixed-function rows carry the same flags as their
// shader partners; only the log line differs.
const VertexProcessingEntry kVertexProcessing[6] = {
    {"[render] Select software VP", D3DCREATE_SOFTWARE_VERTEXPROCESSING},
    {"[render] Select mixed VP", D3DCREATE_MIXED_VERTEXPROCESSING},
    {"[render] Select hardware VP", D3DCREATE_HARDWARE_VERTEXPROCESSING},
    {"[render] Select hardware FFP", D3DCREATE_HARDWARE_VERTEXPROCESSING},
    {"[render] Select pure device hardware VP", D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE},
    {"[render] Select pure device hardware FFP", D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE},
};

// vSync "None" .. "four".
const UINT kSyncIntervals[6] = {D3DPRESENT_INTERVAL_IMMEDIATE, D3DPRESENT_INTERVAL_DEFAULT, D3DPRESENT_INTERVAL_ONE,
                                D3DPRESENT_INTERVAL_TWO,       D3DPRESENT_INTERVAL_THREE,   D3DPRESENT_INTERVAL_FOUR};
// frequency "AUTO", "50" .. "100" (AUTO aims at 60 when the desktop rate
// is not used).
const std::int32_t kFrequencies[8] = {60, 50, 60, 65, 70, 75, 85, 100};

// In Hz. A faster desktop is not followed: with frequency on AUTO, a 144 Hz desktop gives an aim
// of 60 from the table, while a 75 Hz one gives 75.
constexpr std::int32_t kHighestDesktopAim = 85;
// The game state of a release after a failure and the run state that ends
// the message loop (fixed values of the game core).
constexpr std::int32_t kGameStateFailureRelease = 13;
constexpr std::int32_t kRunStateRenderGaveUp = 1;
constexpr int kLostCreationSleepMilliseconds = 50;

bool contains(const std::vector<std::int32_t>& list, std::int32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Whether word stands in text as a word of its own (no letter or digit
// right before or after it).
bool containsWord(const std::string& text, const char* word) {
    const std::size_t length = std::strlen(word);
    // The search goes on one character after a rejected hit, so a later whole word is still found.
    // In "corporation" the "ati" follows an r and is rejected.
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool startsWord = at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
        const std::size_t end = at + length;
        const bool endsWord = end >= text.size() || !std::isalnum(static_cast<unsigned char>(text[end]));
        if (startsWord && endsWord) return true;
    }
    return false;
}

// The highest filter from min(level, cap) down to 1 that the mask allows,
// else 0 (none).
std::int32_t cappedFilter(std::int32_t level, std::int32_t cap, unsigned mask) {
    // Works because the filter constants are numbered by quality: point 1, linear 2, anisotropic
    // 3. With level 3, cap 3 and mask 7 (bits 0 to 2) the loop rejects 3 and answers 2. A cap of 0
    // skips the loop and gives none.
    for (std::int32_t f = std::min(level, cap); f >= 1; --f)
        if (mask & (1u << f)) return f;
    return 0;
}

}  // namespace

// Returns a pointer to static text, never null, so it can go straight into a log format. Codes
// without a row, success codes among them, give "Unknown Error".
const char* d3dErrorText(HRESULT result) {
    for (const ErrorText& entry : kErrorTexts)
        if (entry.result == result) return entry.text;
    return "Unknown Error";
}

// Sets both halves of the shutdown: the game state always, the run state only while it is still
// negative, so that an end already decided elsewhere keeps its own value. Repeated calls change
// nothing more.
void endGameOnRenderFailure() {
    gameCore.gameState = kGameStateFailureRelease;
    if (gameCore.runState < 0) gameCore.runState = kRunStateRenderGaveUp;
}

std::uint32_t packColorRGB(float red, float green, float blue) {
    auto component = [](float value) {
        // Below 0 is taken as 0: it would spill into the other components.
        const float clamped = std::clamp(value, 0.0f, 1.0f);
        // Rounds to the nearest step, so 0.5 becomes 127.5 and then 128. The colour (1, 0.5, 0)
        // packs to 0xFF8000; the top byte stays 0, and a caller that needs alpha has to add it.
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(clamped * 255.0f)) & 0xFF);
    };
    return (component(red) << 16) | (component(green) << 8) | component(blue);
}

// Only the reference is bound here. The video core holds this object as a member and is itself
// still under construction at this point, so its fields must not be relied on yet.
VideoDevice::VideoDevice(VideoCore& core) : core_(core) {}

VideoDevice::~VideoDevice() { releaseDevice(); }

// ---- Adapter choice ----

std::int32_t VideoDevice::classifyAdapter(const char* description) {
    std::string text = description ? description : "";
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The first run of at least four digits (or the run that reaches the
    // end of the text).
    std::string digits;
    for (const char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c)))
            digits += c;
        else if (digits.size() >= 4)
            break;
        else
            digits.clear();
    }
    // Three digits at the end of the text or a run of five say nothing usable, so such a card
    // counts as full. Past this test std::stoi gets exactly four digits and can neither throw nor
    // overflow.
    if (digits.size() != 4) return 2;
    const int number = std::stoi(digits);
    if (number == 0) return 2;
    // The vendor is matched as a word: "ati" inside another word (a
    // company name, "integrated") says nothing about the card.
    if (containsWord(text, "ati")) return number > 9800 ? 2 : number >= 9000 ? 1 : 0;
    // Both bounds belong to the middle grade: 5200 and 6200 give 1, 5199 gives 0 and 6201 gives 2.
    // A four-digit number without either vendor word falls through to 0.
    if (containsWord(text, "nvidia")) return number > 6200 ? 2 : number >= 5200 ? 1 : 0;
    return 0;
}

// Tries two roads on the adapter the active record names: first a device with shader support, then
// the fixed pipeline. On success adapterOrdinal and deviceType are set, and the later steps find
// their record through these two.
bool VideoDevice::chooseAdapter() {
    Log& log = engineLog();
    log.info("Find video adapter...");
    enumeration.direct3d = core_.direct3d();
    enumeration.minimumDepthBits = 16;
    enumeration.usesDepthBuffer = true;
    if (!enumeration.enumerate()) return log.systemError("Can't enumerate video adapter modes");

    // Cleared before the search so that an earlier fall back does not mark a shader device found
    // now; useFixedPipeline sets it again below.
    core_.fixedPipeline = false;
    const VideoSetup& record = core_.activeVideoSetup();
    const VideoAdapterRecord* adapter = nullptr;
    for (const VideoAdapterRecord& a : enumeration.adapters)
        if (static_cast<std::int32_t>(a.adapterOrdinal) == record.adapter) adapter = &a;

    // A record with minimum details asks for no shaders and goes straight to the fixed pipeline,
    // as does an ordinal that no enumerated adapter has.
    if (adapter && record.details > VideoDetailsMinimum) {
        for (const VideoDeviceRecord& device : adapter->devices) {
            // The reference device is a slow software implementation meant for testing, and a
            // device without combinations has no mode to create, so neither is a candidate.
            if (device.deviceType == D3DDEVTYPE_REF || device.combinations.empty()) continue;
            const DWORD vs = D3DSHADER_VERSION_MAJOR(device.caps.VertexShaderVersion);
            const DWORD ps = D3DSHADER_VERSION_MAJOR(device.caps.PixelShaderVersion);
            if (vs < 2 || ps < 2) continue;
            log.message("Detected vs%i.0 and ps%i.0", static_cast<int>(vs), static_cast<int>(ps));
            adapterOrdinal = static_cast<std::int32_t>(adapter->adapterOrdinal);
            deviceType = device.deviceType;
            log.message("Found Video accelerator: [%s]", adapter->identifier.Description);
            log.message("DirectX render device connected to [%i:%s]", adapterOrdinal, adapter->identifier.Description);
            limitedCard = classifyAdapter(adapter->identifier.Description) < 2;
            core_.detailsLimit = limitedCard ? 1 : 0;
            return true;
        }
    }

    // Runs before it is known whether the adapter can be used, so the records are limited even
    // when this function then returns false.
    core_.useFixedPipeline();
    log.message("Try connect to fixed pipeline");
    if (adapter) {
        // This road relies on the enumeration listing the hardware device first, since the type is
        // set to HAL without being read from the record.
        const VideoDeviceRecord& hal = adapter->devices[0];
        if (!hal.combinations.empty()) {
            adapterOrdinal = static_cast<std::int32_t>(adapter->adapterOrdinal);
            deviceType = D3DDEVTYPE_HAL;
            log.message("DirectX render device connected to FIXED PIPELINE adapter [%i:%s]", adapterOrdinal,
                        adapter->identifier.Description);
            return true;
        }
    }
    log.error("All devices failed");
    return false;
}

// Must follow chooseAdapter, because only devices of the chosen type are listed. All adapters
// contribute, not just the chosen one, and each entry carries its adapter's ordinal.
bool VideoDevice::buildResolutionList() {
    std::vector<VideoResolution>& list = core_.resolutions;
    list.clear();
    for (const VideoAdapterRecord& adapter : enumeration.adapters)
        for (const VideoDeviceRecord& device : adapter.devices) {
            if (device.deviceType != deviceType) continue;
            for (const VideoAdapterInfo& info : device.combinations) {
                VideoResolution entry;
                entry.width = static_cast<std::int32_t>(info.displayMode.Width);
                entry.height = static_cast<std::int32_t>(info.displayMode.Height);
                entry.adapter = static_cast<std::int32_t>(adapter.adapterOrdinal);
                // The first adapter's modes carry the bare size, "800x600"; others get a number
                // counted from 1, so ordinal 1 gives "2) 800x600".
                if (entry.adapter == 0)
                    std::snprintf(entry.label, sizeof entry.label, "%ix%i", entry.width, entry.height);
                else
                    std::snprintf(entry.label, sizeof entry.label, "%i) %ix%i", entry.adapter + 1, entry.width,
                                  entry.height);
                // Combinations also differ in refresh rate, format and windowing, none of which an
                // entry holds, so one size turns up several times and is kept once.
                const bool known = std::any_of(list.begin(), list.end(), [&](const VideoResolution& r) {
                    return r.width == entry.width && r.height == entry.height && r.adapter == entry.adapter &&
                           std::strcmp(r.label, entry.label) == 0;
                });
                if (!known) list.push_back(entry);
            }
        }
    // Neighbours are swapped while the later one is no greater in adapter,
    // width and height.
    for (std::size_t pass = 0; pass < list.size(); ++pass)
        for (std::size_t i = 0; i + 1 < list.size(); ++i) {
            // A swap needs all three values to be no greater. 1024x768 before 800x600 is swapped,
            // but 1280x720 before 1024x768 stays, since 768 is above 720. The list is therefore
            // not strictly sorted by width, and a search must not assume that it is.
            const VideoResolution& a = list[i];
            const VideoResolution& b = list[i + 1];
            if (b.adapter <= a.adapter && b.width <= a.width && b.height <= a.height) std::swap(list[i], list[i + 1]);
        }
    return !list.empty();
}

// The pointer leads into the enumeration's own vectors, so it must not be kept across a new
// enumeration or a call of release. It is null when no device matches the chosen ordinal and type.
const VideoDeviceRecord* VideoDevice::chosenRecord() const {
    for (const VideoAdapterRecord& adapter : enumeration.adapters)
        if (static_cast<std::int32_t>(adapter.adapterOrdinal) == adapterOrdinal)
            for (const VideoDeviceRecord& device : adapter.devices)
                if (device.deviceType == deviceType) return &device;
    return nullptr;
}

const D3DCAPS9& VideoDevice::currentCaps() const {
    // Without a chosen record callers read zeroed caps: no filters, no address modes and shader
    // version 0. The static object keeps the returned reference valid.
    static const D3DCAPS9 none{};
    const VideoDeviceRecord* record = chosenRecord();
    return record ? record->caps : none;
}

bool VideoDevice::isFixedPipeline() const {
    return core_.fixedPipeline || core_.activeVideoSetup().details == VideoDetailsMinimum;
}

// ---- Presentation parameters and creation ----

bool VideoDevice::buildPresentParameters() {
    // The parameters are not put together freely: one enumerated combination that matches size,
    // format and windowing is picked, and mode, depth format, intervals and samples are taken from
    // it. False means that nothing matched, and the state machine then moves on to the safe setup.
    const VideoDeviceRecord* record = chosenRecord();
    if (!record) return false;
    const VideoSetup& setup = core_.activeVideoSetup();
    const bool fixed = setup.details == VideoDetailsMinimum;
    const bool windowed = setup.windowMode != 0;

    // A negative size is raised to 0 before the cast; -1 would otherwise turn into 4294967295.
    UINT width = static_cast<UINT>(std::max(setup.res_width, 0));
    UINT height = static_cast<UINT>(std::max(setup.res_height, 0));
    // A windowed setup is matched at the desktop's size, not at the record's resolution, which
    // counts only when the desktop mode cannot be read.
    if (windowed) {
        D3DDISPLAYMODE desktop{};
        if (core_.direct3d() && SUCCEEDED(core_.direct3d()->GetAdapterDisplayMode(UINT(adapterOrdinal), &desktop))) {
            width = desktop.Width;
            height = desktop.Height;
        }
    }

    // The depth of field keeps depth in the back buffer's alpha. When the
    // device offers no back buffer with alpha for this size and windowing,
    // the depth of field is vetoed and the plain format is taken.
    auto fitsAs = [&](const VideoAdapterInfo& info, D3DFORMAT format) {
        return info.backBufferFormat == format && info.displayMode.Width == width &&
               info.displayMode.Height == height && info.windowed == windowed;
    };
    auto offers = [&](D3DFORMAT format) {
        return std::any_of(record->combinations.begin(), record->combinations.end(),
                           [&](const VideoAdapterInfo& info) { return fitsAs(info, format); });
    };
    const bool depthOfField = setup.pp_depth == 1 && !fixed;
    // Computed afresh on each build, so a change to a mode that has a back buffer with alpha lifts
    // an earlier veto.
    core_.depthOfFieldVeto = depthOfField && !offers(D3DFMT_A8R8G8B8);
    if (core_.depthOfFieldVeto) engineLog().info("No back buffer with alpha: depth of field disabled");
    const D3DFORMAT backBuffer = depthOfField && !core_.depthOfFieldVeto ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;

    std::int32_t aim = 0;
    const std::int32_t desktopRate = core_.refreshRate;
    if (desktopRate != 0 && desktopRate <= kHighestDesktopAim && setup.frequency == 0) {
        aim = desktopRate;
    } else {
        // The clamp keeps a setting outside 0 to 7 inside the table. An index of 0 gets here when
        // the desktop rate is unknown or above the limit, and gives 60.
        aim = kFrequencies[std::clamp(setup.frequency, 0, 7)];
        engineLog().message("Use user frequency aim [%i]", aim);
    }

    auto fits = [&](const VideoAdapterInfo& info) { return fitsAs(info, backBuffer); };
    // Finds the highest offered rate that does not exceed the aim: of 60, 75 and 85 Hz an aim of
    // 70 picks 60. When each rate is above the aim, best stays 0 and a full-screen mode can match
    // only if it reports a rate of 0.
    UINT best = 0;
    for (const VideoAdapterInfo& info : record->combinations)
        if (fits(info) && info.displayMode.RefreshRate <= static_cast<UINT>(aim))
            best = std::max(best, info.displayMode.RefreshRate);

    presentParameters = D3DPRESENT_PARAMETERS{};
    const VideoAdapterInfo* chosen = nullptr;
    // The first hit wins. The rate is compared for full-screen modes only, since a window runs at
    // the desktop's rate whatever the combination says.
    for (const VideoAdapterInfo& info : record->combinations)
        if (fits(info) && (info.windowed || info.displayMode.RefreshRate == best)) {
            chosen = &info;
            break;
        }
    if (!chosen) return false;

    static const std::int32_t kFixedOrder[] = {VertexProcessingPureFixed, VertexProcessingHardwareFixed,
                                               VertexProcessingMixed, VertexProcessingSoftware};
    static const std::int32_t kShaderOrder[] = {VertexProcessingPure, VertexProcessingHardware, VertexProcessingMixed,
                                                VertexProcessingSoftware};
    // The order lists go from the least work for the processor to the most; software also stands
    // when the combination offers none of the listed types.
    vertexProcessing = VertexProcessingSoftware;
    for (const std::int32_t type : fixed ? kFixedOrder : kShaderOrder)
        if (contains(chosen->vertexProcessing, type)) {
            vertexProcessing = type;
            break;
        }

    D3DPRESENT_PARAMETERS& p = presentParameters;
    p.Windowed = chosen->windowed ? TRUE : FALSE;
    // Direct3D 9 allows the copy swap effect with one back buffer only, so the count below must
    // change together with it. presentScene tests this field to decide whether it may pass a
    // source rectangle.
    p.SwapEffect = chosen->windowed ? D3DSWAPEFFECT_COPY : D3DSWAPEFFECT_DISCARD;
    p.BackBufferCount = chosen->windowed ? 1 : 2;
    p.hDeviceWindow = nullptr;
    // Direct3D 9 requires a rate of 0 for a windowed device.
    p.FullScreen_RefreshRateInHz = chosen->windowed ? 0 : chosen->displayMode.RefreshRate;

    p.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
    // Steps down to the nearest interval the device supports: a vSync of 3 asks for two refreshes
    // and then tries one, default and immediate. The default set above remains if none is listed.
    for (std::int32_t i = std::clamp(setup.vSync, 0, 5); i >= 0; --i) {
        const UINT interval = kSyncIntervals[i];
        if (std::find(chosen->presentIntervals.begin(), chosen->presentIntervals.end(), interval) !=
            chosen->presentIntervals.end()) {
            p.PresentationInterval = interval;
            break;
        }
    }

    p.BackBufferWidth = chosen->displayMode.Width;
    p.BackBufferHeight = chosen->displayMode.Height;
    p.BackBufferFormat = chosen->backBufferFormat;
    p.EnableAutoDepthStencil = TRUE;
    p.AutoDepthStencilFormat = D3DFMT_D16;
    // Prefers the deeper formats; the 16-bit one assigned before the loop stays when the
    // combination lists none of the three.
    for (const D3DFORMAT depth : {D3DFMT_D32, D3DFMT_D24X8, D3DFMT_D16})
        if (std::find(chosen->depthFormats.begin(), chosen->depthFormats.end(), depth) != chosen->depthFormats.end()) {
            p.AutoDepthStencilFormat = depth;
            break;
        }

    p.MultiSampleType = D3DMULTISAMPLE_NONE;
    p.MultiSampleQuality = 0;
    // Direct3D 9 accepts multisampling only with the discard swap effect, which the windowed case
    // does not use.
    if (!chosen->windowed && !chosen->multiSamples.empty()) {
        // aa picks the n-th supported entry, not a sample count.
        const std::size_t index =
            std::min(static_cast<std::size_t>(std::clamp(setup.aa, 0, 3)), chosen->multiSamples.size() - 1);
        const VideoMultiSample& entry = chosen->multiSamples[index];
        p.MultiSampleType = entry.type;
        // qualityLevels is a count, while the parameter is an index from 0, so 4 levels give
        // quality 3.
        p.MultiSampleQuality = entry.qualityLevels > 0 ? entry.qualityLevels - 1 : 0;
    }

    setupFromCaps();
    buildGammaRamp(setup.gamma);
    backBufferSize[0] = static_cast<float>(p.BackBufferWidth);
    backBufferSize[1] = static_cast<float>(p.BackBufferHeight);
    screenSize[0] = core_.screenWidth;
    screenSize[1] = core_.screenHeight;
    // The host tells no physical size; a horizontal size of 0 becomes 3.0.
    physicalScreenSize[0] = 3.0f;
    physicalScreenSize[1] = 0.0f;

    engineLog().info("Screen [%i][%i](%i)+[%i] (AA [%i][%i]) %ix%i, %i Hz, %sbit%s", static_cast<int>(p.BackBufferFormat),
                     static_cast<int>(p.AutoDepthStencilFormat), static_cast<int>(p.BackBufferCount),
                     static_cast<int>(p.PresentationInterval), static_cast<int>(p.MultiSampleType),
                     static_cast<int>(p.MultiSampleQuality), static_cast<int>(p.BackBufferWidth),
                     static_cast<int>(p.BackBufferHeight), static_cast<int>(p.FullScreen_RefreshRateInHz),
                     p.AutoDepthStencilFormat == D3DFMT_D16 ? "16" : "32", p.Windowed ? ", Window mode" : "");
    return true;
}

// Needs a chosen adapter, a Direct3D object and no device alive, and it never replaces an existing
// device; callers release the old one first. On failure device_ is null, so the next state can try
// again.
bool VideoDevice::createDevice() {
    Log& log = engineLog();
    if (device_) return log.error("Can't create render device: already exist");
    IDirect3D9* direct3d = core_.direct3d();
    if (!direct3d) return log.error("Can't create render device: %s", "no Direct3D");
    if (!buildPresentParameters()) return false;

    const std::int32_t type = std::clamp(vertexProcessing, 0, 5);
    DWORD flags = kVertexProcessing[type].flags;
    log.message("%s", kVertexProcessing[type].line);
    bool disableManagement = false;
    if (gameCore.settings)
        gameCore.settings->getCategory("render").getVariable("disable_driver_management").getBool(disableManagement,
                                                                                                  false);
    if (disableManagement) log.info("[render]: Disable driver management");
    flags |= D3DCREATE_DISABLE_DRIVER_MANAGEMENT;

    const HWND focus = hooks.focusWindow ? hooks.focusWindow() : nullptr;
    HRESULT hr = D3DERR_DEVICELOST;
    // A creation that finds the device lost is tried again, a bounded number
    // of times: the display may come back, or the state machine moves on.
    for (int attempt = 1; attempt <= kLostCreationTries; ++attempt) {
        // CreateDevice may write into the structure it is given, so each try gets a fresh copy and
        // presentParameters stays as it was built.
        D3DPRESENT_PARAMETERS parameters = presentParameters;
        hr = direct3d->CreateDevice(UINT(adapterOrdinal), deviceType, focus, flags, &parameters, &device_);
        // Only a lost device is worth waiting for; success and other errors end the loop at once.
        // The last try is not followed by a sleep.
        if (hr != D3DERR_DEVICELOST) break;
        log.warning("Can't create render device: %s (try %i of %i)", d3dErrorText(hr), attempt, kLostCreationTries);
        if (attempt < kLostCreationTries) platform::sleepMilliseconds(kLostCreationSleepMilliseconds);
    }
    if (FAILED(hr) || !device_) {
        device_ = nullptr;
        return log.error("Can't create render device: %s", d3dErrorText(hr));
    }
    device_->ShowCursor(FALSE);
    // Told only after device_ is set and the creation has succeeded, so the render core can
    // already reach the device.
    if (gameCore.render) gameCore.render->deviceCreated();
    return true;
}

// Drops this object's reference only. Resources made from the device have to go before it, which
// recreate sees to by releasing the render core's data first.
void VideoDevice::releaseDevice() {
    if (!device_) return;
    device_->Release();
    device_ = nullptr;
}

// With the enumeration emptied chosenRecord answers null, so no device can be created until
// chooseAdapter has run again.
void VideoDevice::release() {
    enumeration.adapters.clear();
    enumeration.allowedAdapterFormats.clear();
    core_.resolutions.clear();
}

// ---- Device states ----

bool VideoDevice::initialize() {
    releaseDevice();
    state_ = DeviceStateCreate;
    // The loop ends after two rounds at most: Create falls to CreateSafe, and that one ends in
    // Ready or Failed. Failed is returned to the caller here without another step, so a failed
    // start does not itself set the game's end state.
    for (;;) {
        if (updateDeviceState()) break;
        if (state_ == DeviceStateFailed) return false;
    }
    // The fall back may have made the safe record active, so the switch is computed once the
    // states have settled.
    core_.updatePostprocessing();
    return true;
}

// startReload and finishReload frame the work as a pair, and the second runs even when an
// allocation fails. Device data is allocated only after allocate_device succeeded; without a
// render core the answer is false.
bool VideoDevice::restoreRenderData() {
    if (hooks.startReload) hooks.startReload();
    bool restored = false;
    if (RenderCore* render = gameCore.render) {
        if (render->allocate_device()) restored = render->allocateDeviceData(0);
    }
    if (hooks.finishReload) hooks.finishReload();
    return restored;
}

// Gives two answers: created tells whether a new device exists, the return value whether the
// render data is back on it. Data goes before the old device and comes back after the new one,
// because it belongs to the device it was made with. When the creation fails the state is left
// alone, and the caller picks the next one.
bool VideoDevice::recreate(bool& created) {
    if (gameCore.render) gameCore.render->releaseDeviceData();
    releaseDevice();
    created = createDevice();
    if (!created) return false;
    state_ = DeviceStateReady;
    return restoreRenderData();
}

// Performs one step and returns; a false answer means calling again, on the next frame or in
// initialize's loop. True means that the device is ready and that any render data restored in this
// step is back.
bool VideoDevice::updateDeviceState() {
    Log& log = engineLog();
    bool created = false;
    switch (state_) {
        case DeviceStateCreate:
            // The comma expression stores the new state first and then returns true.
            if (createDevice()) return state_ = DeviceStateReady, true;
            state_ = DeviceStateCreateSafe;
            return false;
        case DeviceStateCreateSafe:
            // Every later read of the active record now sees the safe set, and no state here
            // switches back to the user's.
            core_.activeSetup = 0;
            if (createDevice()) return state_ = DeviceStateReady, true;
            state_ = DeviceStateFailed;
            return false;
        case DeviceStateRestore: {
            const bool restored = recreate(created);
            // recreate has already moved the state to Ready when created is true, so only a failed
            // creation goes on to the safe settings.
            if (created) return restored;
            log.error("Can't restore D3D device: Back to safe settings");
            state_ = DeviceStateRestoreSafe;
            return false;
        }
        case DeviceStateRestoreSafe: {
            core_.activeSetup = 0;
            const bool restored = recreate(created);
            if (created) return restored;
            log.error("Can't restore safe D3D device");
            state_ = DeviceStateFailed;
            return false;
        }
        case DeviceStateReady: return true;
        default:
            // Failed: the game cannot go on. It ends through the failure road
            // of the state machine, so its exit code reports the failure.
            log.error("Critical D3D error: Can't create D3D Device");
            // Written out at once, so that the reason is in the log before the game ends.
            log.flush();
            endGameOnRenderFailure();
            return false;
    }
}

// ---- Frame operations ----

bool VideoDevice::checkDevice() {
    // A frame that finds no ready device spends its call on one state step and is skipped, even if
    // that step succeeds; drawing resumes with the next call.
    if (!device_ || state_ != DeviceStateReady) {
        updateDeviceState();
        return false;
    }
    // A device that could be reset fails this test too, so both kinds of loss take the same road
    // through Restore. The actual rebuild waits for the next call.
    if (FAILED(device_->TestCooperativeLevel())) {
        state_ = DeviceStateRestore;
        return false;
    }
    return true;
}

bool VideoDevice::setViewportAndClear(bool clear) {
    const D3DPRESENT_PARAMETERS& p = presentParameters;
    const D3DVIEWPORT9 whole{0, 0, p.BackBufferWidth, p.BackBufferHeight, 0.0f, 1.0f};
    // Clear works only inside the current viewport, so the whole back buffer must be selected
    // before the border can be reached.
    if (FAILED(device_->SetViewport(&whole))) return false;
    // The picture's own viewport keeps the camera's aspect inside the back
    // buffer; the border is black.
    std::int32_t area[4];
    fixedAspectViewport(static_cast<std::int32_t>(p.BackBufferWidth), static_cast<std::int32_t>(p.BackBufferHeight),
                        area);
    const D3DVIEWPORT9 picture{DWORD(area[0]), DWORD(area[1]), DWORD(area[2]), DWORD(area[3]), 0.0f, 1.0f};
    if (clear) {
        // The current sky's background colour and its alpha (a constant
        // without a scene) inside the picture; black with that alpha in the
        // border; depth 1 everywhere. The whole back buffer takes the
        // background and the depth first, the border strips black after it
        // (their depth is set already): the same
        // picture as black everywhere and then the picture's area, but a
        // clear of a part of the target costs a software rasteriser a drawn
        // quad, and the border is the smaller part.
        const std::uint32_t background =
            gameCore.render ? gameCore.render->refreshBackground() : StillFrameSlotBlock::kDefaultBackground;
        // Keeps the alpha byte and blackens the colour: a background of 0x80FF8040 gives
        // 0x80000000.
        const D3DCOLOR alpha = background & 0xFF000000u;
        const DWORD flags = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER;
        if (FAILED(device_->Clear(0, nullptr, flags, background, 1.0f, 0))) return false;
        const INT left = INT(picture.X), top = INT(picture.Y);
        const INT right = INT(picture.X + picture.Width), bottom = INT(picture.Y + picture.Height);
        const INT width = INT(whole.Width), height = INT(whole.Height);
        RECT border[4];
        DWORD strips = 0;
        // A picture 720 high placed at 152 in a 1280x1024 buffer gives two strips, rows 0 to 152
        // and 872 to 1024. The side strips run only from top to bottom of the picture, so they do
        // not clear the corners twice.
        if (top > 0) border[strips++] = {0, 0, width, top};
        if (bottom < height) border[strips++] = {0, bottom, width, height};
        if (left > 0) border[strips++] = {0, top, left, bottom};
        if (right < width) border[strips++] = {right, top, width, bottom};
        // A picture that fills the buffer leaves no strips and must skip this call, since Direct3D
        // 9 does not accept a count of 0 with a rectangle pointer.
        if (strips > 0 && FAILED(device_->Clear(strips, border, D3DCLEAR_TARGET, alpha, 1.0f, 0))) return false;
    }
    // The picture's viewport stays set on return, so the draws that follow are confined to it.
    return SUCCEEDED(device_->SetViewport(&picture));
}

bool VideoDevice::beginFrame() {
    if (!checkDevice()) return false;
    if (FAILED(device_->BeginScene())) return false;
    if (!setViewportAndClear(true)) return false;
    // Direct3D 9 applies a gamma ramp only in full screen. It is sent on each frame, so a ramp
    // rebuilt in between takes effect with the next one.
    if (!presentParameters.Windowed) {
        D3DGAMMARAMP ramp;
        std::memcpy(ramp.red, gammaRamp[0], sizeof ramp.red);
        std::memcpy(ramp.green, gammaRamp[1], sizeof ramp.green);
        std::memcpy(ramp.blue, gammaRamp[2], sizeof ramp.blue);
        device_->SetGammaRamp(0, D3DSGR_CALIBRATE, &ramp);
    }
    return true;
}

bool VideoDevice::endScene() {
    if (!checkDevice()) return false;
    // Batched quads must be drawn before the scene is closed, since Direct3D 9 accepts draws only
    // between BeginScene and EndScene.
    if (gameCore.render && gameCore.render->quadBatch.pending()) gameCore.render->quadBatch.flush();
    return SUCCEEDED(device_->EndScene());
}

bool VideoDevice::resumeScene() {
    if (!checkDevice()) return false;
    // Passes false so that the colour and depth drawn so far are kept; only the viewport is set
    // again.
    if (!setViewportAndClear(false)) return false;
    return SUCCEEDED(device_->BeginScene());
}

bool VideoDevice::clearDepth() {
    if (!device_) return false;
    // Resets depth to the far value inside the current viewport and leaves the colour alone, so
    // that what follows is drawn over the earlier picture.
    return SUCCEEDED(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0));
}

bool VideoDevice::presentScene() {
    if (!endScene()) return false;
    const D3DPRESENT_PARAMETERS& p = presentParameters;
    const RECT whole{0, 0, static_cast<std::int32_t>(p.BackBufferWidth), static_cast<std::int32_t>(p.BackBufferHeight)};
    // Direct3D 9 accepts a source rectangle only with the copy swap effect; full screen must pass
    // null.
    const bool copy = p.SwapEffect == D3DSWAPEFFECT_COPY;
    if (SUCCEEDED(device_->Present(copy ? &whole : nullptr, nullptr, nullptr, nullptr))) return true;
    // A failed Present on a device that still answers counts as a shown frame. Only a lost device
    // moves to Restore, which the next checkDevice picks up.
    if (SUCCEEDED(device_->TestCooperativeLevel())) return true;
    state_ = DeviceStateRestore;
    return false;
}

bool VideoDevice::setClipPlane(const float* plane) {
    // A true answer says only that a device exists. Without a render core a null plane does
    // nothing.
    if (!device_) return false;
    // The render core sets the plane and has its state cache record the
    // switch, so that the next draw applies it.
    if (gameCore.render) gameCore.render->setUserClipPlane(plane);
    else if (plane) device_->SetClipPlane(0, plane);
    return true;
}

// ---- Capabilities ----

void VideoDevice::setupFromCaps(bool rebuildGamma) {
    // Before a device exists the enumerated caps have to do; afterwards the device's own answer
    // replaces them.
    D3DCAPS9 caps = currentCaps();
    if (device_) device_->GetDeviceCaps(&caps);
    const DWORD filters = caps.TextureFilterCaps;
    // Bit n stands for filter n, as cappedFilter expects. Point and linear support gives 1 + 2 + 4
    // = 7.
    unsigned minMask = 1, magMask = 1, mipMask = 1;  // none is always allowed
    if (filters & D3DPTFILTERCAPS_MINFPOINT) minMask |= 1u << D3DTEXF_POINT;
    if (filters & D3DPTFILTERCAPS_MINFLINEAR) minMask |= 1u << D3DTEXF_LINEAR;
    if (filters & D3DPTFILTERCAPS_MINFANISOTROPIC) minMask |= 1u << D3DTEXF_ANISOTROPIC;
    if (filters & D3DPTFILTERCAPS_MAGFPOINT) magMask |= 1u << D3DTEXF_POINT;
    if (filters & D3DPTFILTERCAPS_MAGFLINEAR) magMask |= 1u << D3DTEXF_LINEAR;
    if (filters & D3DPTFILTERCAPS_MAGFANISOTROPIC) magMask |= 1u << D3DTEXF_ANISOTROPIC;
    if (filters & D3DPTFILTERCAPS_MIPFPOINT) mipMask |= 1u << D3DTEXF_POINT;
    if (filters & D3DPTFILTERCAPS_MIPFLINEAR) mipMask |= 1u << D3DTEXF_LINEAR;

    const VideoSetup& setup = core_.activeVideoSetup();
    maxAnisotropy = static_cast<std::int32_t>(caps.MaxAnisotropy);
    std::int32_t level = 3;
    // Setting 0 stops at linear filtering, 1 takes half the device's anisotropy and higher ones
    // all of it. With a maximum of 16 the values are 1, 8 and 16; a maximum of 1 still rounds its
    // half up to 1.
    switch (setup.texture) {
        case 0:
            level = 2;
            userAnisotropy = 1;
            break;
        case 1: userAnisotropy = static_cast<std::int32_t>(std::lround(maxAnisotropy * 0.5)); break;
        default: userAnisotropy = maxAnisotropy; break;
    }

    const bool screenCoversBackBuffer =
        screenSize[0] >= backBufferSize[0] && screenSize[1] >= backBufferSize[1];
    bool pointSpriteLogged = false;
    for (int textureClass = 0; textureClass < kTextureClassCount; ++textureClass) {
        // Caps of 3 leave a class to the level and the device's mask; the cases below lower them
        // for single classes.
        std::int32_t mipCap = 3, minCap = 3, magCap = 3;
        switch (textureClass) {
            case 6:
            case 9:
            case 10: continue;  // kept as they are
            case 14:
                if (screenCoversBackBuffer) {
                    mipCap = 1;
                } else {
                    mipCap = minCap = magCap = 1;
                    if (!pointSpriteLogged) engineLog().message("Use point sprite filter for best image quality");
                    pointSpriteLogged = true;
                }
                break;
            case 15: mipCap = 0, minCap = 1; break;
            case 16: mipCap = 0; break;
            case 17: mipCap = 0, minCap = 1, magCap = 1; break;
            default: break;
        }
        // Each class gets two sets: the first follows the user's level, the second starts from 3
        // whatever the user chose. With setting 0, class 15 has mag linear in the first set and
        // anisotropic in the second, if the device allows it.
        const std::int32_t levels[2] = {level, 3};
        for (int which = 0; which < 2; ++which) {
            SamplerFilters& f = samplerFilters[textureClass][which];
            f.mip = cappedFilter(levels[which], mipCap, mipMask);
            f.min = cappedFilter(levels[which], minCap, minMask);
            f.mag = cappedFilter(levels[which], magCap, magMask);
        }
    }

    const DWORD address = caps.TextureAddressCaps;
    // Each mode the device lacks is replaced by one it can do: clamp and mirror by wrap, border by
    // clamp and, failing that, by wrap.
    const DWORD clamp = (address & D3DPTADDRESSCAPS_CLAMP) ? D3DTADDRESS_CLAMP : D3DTADDRESS_WRAP;
    textureAddress[0] = clamp;
    textureAddress[1] = D3DTADDRESS_WRAP;
    textureAddress[2] = (address & D3DPTADDRESSCAPS_MIRROR) ? D3DTADDRESS_MIRROR : D3DTADDRESS_WRAP;
    textureAddress[3] = (address & D3DPTADDRESSCAPS_BORDER) ? D3DTADDRESS_BORDER : clamp;

    if (rebuildGamma) buildGammaRamp(setup.gamma);
}

void VideoDevice::buildGammaRamp(float gamma) {
    // A gamma of 0 gives exponent 1, a straight ramp; larger values brighten the middle. With 0.25
    // the exponent is 0.5, and entry 64 becomes 32831 instead of about 16448.
    float exponent = 1.0f - 2.0f * gamma;
    // Holds the exponent above zero, which entry 0 needs to stay black. The negated comparison
    // also catches a gamma that is not a number.
    if (!(exponent > 0.1f)) exponent = 0.1f;
    for (int i = 0; i < 256; ++i) {
        const double level = std::pow(i / 255.0, static_cast<double>(exponent)) * 65535.0;
        // The level lies between 0 and 65535 because its base runs from 0 to 1, so the cast fits;
        // the fraction is cut off.
        const std::uint16_t entry = static_cast<std::uint16_t>(level);
        gammaRamp[0][i] = gammaRamp[1][i] = gammaRamp[2][i] = entry;
    }
}
