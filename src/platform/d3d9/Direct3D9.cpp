// The Direct3D object: adapters, modes, capabilities and format questions
// answered from the adapter profile, and device creation.
#include "platform/d3d9/DeviceLocal.h"
#include "platform/d3d9/MakingBudget.h"
#include "platform/d3d9/PixelFormat.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace platform::d3d9 {

namespace {

// Guards the process-wide Environment that setEnvironment replaces and Direct3DCreate9 copies.
// Each Direct3D object then works from the copy in its own Context, so its calls need no lock to
// read their settings.
std::mutex environmentLock;

// A function-local static is built on first use, so setEnvironment works even from another file's
// static initialiser.
Environment& currentEnvironment() {
    static Environment environment;
    return environment;
}

bool contains(const std::vector<D3DFORMAT>& list, D3DFORMAT format) {
    return std::find(list.begin(), list.end(), format) != list.end();
}

// These two formats are accepted as back buffers whatever the adapter profile lists. The
// multisample and depth-match checks accept them too, next to the profile's render-target formats.
bool isBackBufferFormat(D3DFORMAT format) { return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8; }

}  // namespace

// Looks for an answer planned for this exact format first, then for one stored under
// D3DFMT_UNKNOWN, which acts as the wildcard for that kind of check. With answers for both
// D3DFMT_D16 and D3DFMT_UNKNOWN, a D16 question gets the first and a D24S8 question the second. On
// false, result is left untouched and the caller goes on to the profile.
bool FaultPlan::chosenAnswer(FormatCheck kind, D3DFORMAT format, HRESULT& result) const {
    auto found = answers.find({kind, format});
    if (found == answers.end()) found = answers.find({kind, D3DFMT_UNKNOWN});
    if (found == answers.end()) return false;
    result = found->second;
    return true;
}

void setEnvironment(Environment environment) {
    std::lock_guard<std::mutex> guard(environmentLock);
    currentEnvironment() = std::move(environment);
}

const Environment& environment() { return currentEnvironment(); }

// Text beyond 1023 characters is cut, because vsnprintf keeps the last byte of the buffer for the
// terminator. The va_list is used up here, so a caller must not read it again.
std::string formatLine(const char* format, va_list args) {
    char line[1024];
    std::vsnprintf(line, sizeof line, format, args);
    return line;
}

void Context::message(const char* format, ...) {
    // Leaves before formatting, so messages cost next to nothing when nobody listens.
    if (!environment.sink) return;
    va_list args;
    va_start(args, format);
    const std::string line = formatLine(format, args);
    va_end(args);
    // The pointer refers to a local string, so a sink that wants to keep the text must copy it
    // before returning.
    environment.sink(line.c_str());
}

// Records API calls in the order they arrive. The methods below call it before checking their
// arguments, so refused calls are logged as well.
void Context::call(const char* format, ...) {
    if (!environment.callLog) return;
    va_list args;
    va_start(args, format);
    environment.callLog->lines.push_back(formatLine(format, args));
    va_end(args);
}

// Returns string literals, so the result needs no freeing and never expires. A format outside the
// list still gets printable text, which lets the refusal messages pass it straight to %s.
const char* formatName(D3DFORMAT format) {
    switch (format) {
        case D3DFMT_UNKNOWN: return "D3DFMT_UNKNOWN";
        case D3DFMT_R8G8B8: return "D3DFMT_R8G8B8";
        case D3DFMT_A8R8G8B8: return "D3DFMT_A8R8G8B8";
        case D3DFMT_X8R8G8B8: return "D3DFMT_X8R8G8B8";
        case D3DFMT_R5G6B5: return "D3DFMT_R5G6B5";
        case D3DFMT_X1R5G5B5: return "D3DFMT_X1R5G5B5";
        case D3DFMT_A1R5G5B5: return "D3DFMT_A1R5G5B5";
        case D3DFMT_A4R4G4B4: return "D3DFMT_A4R4G4B4";
        case D3DFMT_R3G3B2: return "D3DFMT_R3G3B2";
        case D3DFMT_A8: return "D3DFMT_A8";
        case D3DFMT_A8R3G3B2: return "D3DFMT_A8R3G3B2";
        case D3DFMT_X4R4G4B4: return "D3DFMT_X4R4G4B4";
        case D3DFMT_A2B10G10R10: return "D3DFMT_A2B10G10R10";
        case D3DFMT_A2R10G10B10: return "D3DFMT_A2R10G10B10";
        case D3DFMT_L8: return "D3DFMT_L8";
        case D3DFMT_A8L8: return "D3DFMT_A8L8";
        case D3DFMT_D32: return "D3DFMT_D32";
        case D3DFMT_D15S1: return "D3DFMT_D15S1";
        case D3DFMT_D24S8: return "D3DFMT_D24S8";
        case D3DFMT_D24X8: return "D3DFMT_D24X8";
        case D3DFMT_D24X4S4: return "D3DFMT_D24X4S4";
        case D3DFMT_D16: return "D3DFMT_D16";
        case D3DFMT_VERTEXDATA: return "D3DFMT_VERTEXDATA";
        case D3DFMT_INDEX16: return "D3DFMT_INDEX16";
        case D3DFMT_INDEX32: return "D3DFMT_INDEX32";
        case D3DFMT_DXT1: return "D3DFMT_DXT1";
        case D3DFMT_DXT2: return "D3DFMT_DXT2";
        case D3DFMT_DXT3: return "D3DFMT_DXT3";
        case D3DFMT_DXT4: return "D3DFMT_DXT4";
        case D3DFMT_DXT5: return "D3DFMT_DXT5";
        default: return "Unknown Format";
    }
}

// Does nothing when deviceOf does not recognise the device. The helpers below follow the same rule
// and answer null, zero or false in that case.
void loseDevice(IDirect3DDevice9* device, int lostChecks) {
    if (DeviceCore* core = deviceOf(device)) core->lose(lostChecks);
}

// The result points at the device's own counters rather than a copy, so it must not be used after
// the device is gone.
const DeviceStatistics* statistics(IDirect3DDevice9* device) {
    DeviceCore* core = deviceOf(device);
    return core ? &core->stats() : nullptr;
}

void setMakingBudget(IDirect3DDevice9* device, int makings, bool makingsOnly, double seconds) {
    if (DeviceCore* core = deviceOf(device)) core->backend().setMakingBudget(makings, makingsOnly, seconds);
}

void keepContentsUnderBudget(IDirect3DBaseTexture9* texture) {
    if (TextureCore* core = textureOf(texture)) core->keptUnderBudget = true;
}

// Zero can mean either that no draw was put off or that the device is not one of ours.
std::uint64_t drawsPutOff(IDirect3DDevice9* device) {
    DeviceCore* core = deviceOf(device);
    return core ? core->backend().drawsPutOff() : 0;
}

std::uint64_t makingsDone(IDirect3DDevice9* device) {
    DeviceCore* core = deviceOf(device);
    return core ? core->backend().makingsDone() : 0;
}

std::uint64_t drawsMadeAhead(IDirect3DDevice9* device) {
    DeviceCore* core = deviceOf(device);
    return core ? core->backend().drawsMadeAhead() : 0;
}

std::uint64_t imageBytes(IDirect3DDevice9* device) {
    const DeviceCore* core = deviceOf(device);
    return core ? core->imageBytes() : 0;
}

bool recordGLFrame(IDirect3DDevice9* device, GLFrameRecord* record) {
    DeviceCore* core = deviceOf(device);
    return core && core->backend().record(record);
}

// Copies the surface's bytes and description out to the caller. Neither output is touched when the
// surface is not recognised.
bool readSurface(IDirect3DSurface9* surface, std::vector<std::uint8_t>& bytes, D3DSURFACE_DESC& desc) {
    SurfaceImpl* s = surfaceOf(surface);
    if (!s) return false;
    // A texture level's device is its texture's.
    const Tracked& owner = s->containerObject ? *s->containerObject : static_cast<const Tracked&>(*s);
    // Must run before the image is read below, so that the bytes copied are those left after the
    // backend's read-back. A surface without a device skips this and gives its image as it stands.
    if (owner.device) owner.device->backend().readBack(*s);
    const ZeroedBytes& image = s->image();
    bytes.assign(image.begin(), image.end());
    desc = s->desc;
    return true;
}

// The three casts turn a public interface pointer into this implementation's class. Null input, or
// an object of some other implementation, gives null, which is why callers test the result. No
// reference is added, so the caller must not release what it gets.
DeviceCore* deviceOf(IDirect3DDevice9* device) { return dynamic_cast<DeviceCore*>(device); }
TextureCore* textureOf(IDirect3DBaseTexture9* texture) { return dynamic_cast<TextureCore*>(texture); }
SurfaceImpl* surfaceOf(IDirect3DSurface9* surface) { return dynamic_cast<SurfaceImpl*>(surface); }

// Reports why a call was turned down and returns D3DERR_INVALIDCALL, so that a method can refuse
// in a single return statement.
HRESULT Direct3D9Impl::refuse(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string line = formatLine(format, args);
    va_end(args);
    // The finished line goes through "%s" because a percent sign inside it would otherwise be read
    // as a new conversion.
    context_->message("%s", line.c_str());
    return D3DERR_INVALIDCALL;
}

// The shared opening check for methods that take an adapter and a device type. An unknown adapter
// is refused with a message under the name in call; a type outside HAL to SW gives
// D3DERR_INVALIDDEVICE, and a valid type the adapter lacks gives D3DERR_NOTAVAILABLE. The
// description may be used only when the result is S_OK.
HRESULT Direct3D9Impl::lookup(const char* call, UINT adapter, D3DDEVTYPE type,
                              const AdapterDescription*& description) {
    // The parameter hides the method of the same name, hence the explicit this.
    description = this->adapter(adapter);
    if (!description) return refuse("%s refused: no adapter %u", call, adapter);
    if (type < D3DDEVTYPE_HAL || type > D3DDEVTYPE_SW) return D3DERR_INVALIDDEVICE;
    if (!description->hasDeviceType(type)) return D3DERR_NOTAVAILABLE;
    return S_OK;
}

UINT Direct3D9Impl::GetAdapterCount() {
    context_->call("GetAdapterCount()");
    return static_cast<UINT>(context_->profile->adapters.size());
}

// The flags are logged but do not alter the answer, which is the profile's identifier record as
// stored.
HRESULT Direct3D9Impl::GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) {
    context_->call("GetAdapterIdentifier(%u, %u)", adapter, flags);
    const AdapterDescription* a = this->adapter(adapter);
    if (!a) return refuse("GetAdapterIdentifier refused: no adapter %u", adapter);
    if (!identifier) return refuse("GetAdapterIdentifier refused: no identifier record");
    *identifier = a->identifier;
    return S_OK;
}

UINT Direct3D9Impl::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
    context_->call("GetAdapterModeCount(%u, %u)", adapter, format);
    const AdapterDescription* a = this->adapter(adapter);
    // The return type has no room for an error code, so an unknown adapter simply has no modes.
    if (!a) return 0;
    return static_cast<UINT>(std::count_if(a->modes.begin(), a->modes.end(),
                                           [&](const D3DDISPLAYMODE& m) { return m.Format == format; }));
}

// The mode number counts only modes of the requested format, in profile order. With modes
// X8R8G8B8, R5G6B5, X8R8G8B8, asking for X8R8G8B8 mode 1 gives the third entry. This is the same
// filter GetAdapterModeCount uses, so valid numbers run from 0 to that count minus one.
HRESULT Direct3D9Impl::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* displayMode) {
    context_->call("EnumAdapterModes(%u, %u, %u)", adapter, format, mode);
    const AdapterDescription* a = this->adapter(adapter);
    if (!a) return refuse("EnumAdapterModes refused: no adapter %u", adapter);
    if (!displayMode) return refuse("EnumAdapterModes refused: no mode record");
    UINT index = 0;
    for (const auto& m : a->modes) {
        if (m.Format != format) continue;
        if (index++ == mode) {
            *displayMode = m;
            return S_OK;
        }
    }
    // After a full pass, index holds the number of matching modes, which is what the message
    // reports.
    return refuse("EnumAdapterModes refused: mode %u of %s past the %u modes", mode, formatName(format), index);
}

HRESULT Direct3D9Impl::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* displayMode) {
    context_->call("GetAdapterDisplayMode(%u)", adapter);
    const AdapterDescription* a = this->adapter(adapter);
    if (!a) return refuse("GetAdapterDisplayMode refused: no adapter %u", adapter);
    if (!displayMode) return refuse("GetAdapterDisplayMode refused: no mode record");
    *displayMode = a->desktop;
    return S_OK;
}

HRESULT Direct3D9Impl::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                       D3DFORMAT backBufferFormat, BOOL windowed) {
    context_->call("CheckDeviceType(%u, %u, %u, %u, %d)", adapter, type, adapterFormat, backBufferFormat, windowed);
    HRESULT chosen = S_OK;
    // A planned answer is returned before the adapter and type are looked at, so it applies even
    // to an adapter that does not exist. The other format checks keep this order too.
    if (context_->chosenAnswer(FormatCheck::DeviceType, backBufferFormat, chosen)) return chosen;
    const AdapterDescription* a = nullptr;
    if (const HRESULT hr = lookup("CheckDeviceType", adapter, type, a); FAILED(hr)) return hr;
    const bool modeFormat = std::any_of(a->modes.begin(), a->modes.end(),
                                        [&](const D3DDISPLAYMODE& m) { return m.Format == adapterFormat; });
    // Only full screen needs the adapter format to be one of the display modes; a windowed request
    // passes this step with any adapter format.
    if (!modeFormat && !windowed) return D3DERR_NOTAVAILABLE;
    if (!isBackBufferFormat(backBufferFormat)) return D3DERR_NOTAVAILABLE;
    return S_OK;
}

HRESULT Direct3D9Impl::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                         D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) {
    context_->call("CheckDeviceFormat(%u, %u, %u, 0x%X, %u, %u)", adapter, type, adapterFormat, usage, resourceType,
                   checkFormat);
    HRESULT chosen = S_OK;
    if (context_->chosenAnswer(FormatCheck::DeviceFormat, checkFormat, chosen)) return chosen;
    const AdapterDescription* a = nullptr;
    if (const HRESULT hr = lookup("CheckDeviceFormat", adapter, type, a); FAILED(hr)) return hr;
    // The usage bits choose which list is searched, and the first match decides. If both
    // depth-stencil and render-target usage are set, only the depth list is consulted.
    if (usage & D3DUSAGE_DEPTHSTENCIL) return contains(a->depthFormats, checkFormat) ? S_OK : D3DERR_NOTAVAILABLE;
    if (usage & D3DUSAGE_RENDERTARGET)
        return contains(a->renderTargetFormats, checkFormat) ? S_OK : D3DERR_NOTAVAILABLE;
    // Cube textures need the adapter's cube-map capability on top of a listed texture format, so
    // passing this test is not yet a yes.
    if (resourceType == D3DRTYPE_CUBETEXTURE && !(a->caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP))
        return D3DERR_NOTAVAILABLE;
    return contains(a->textureFormats, checkFormat) ? S_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D9Impl::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surfaceFormat,
                                                  BOOL windowed, D3DMULTISAMPLE_TYPE multiSample,
                                                  DWORD* qualityLevels) {
    context_->call("CheckDeviceMultiSampleType(%u, %u, %u, %d, %u)", adapter, type, surfaceFormat, windowed,
                   multiSample);
    HRESULT chosen = S_OK;
    if (context_->chosenAnswer(FormatCheck::MultiSample, surfaceFormat, chosen)) {
        // A planned success reports one quality level, which leaves 0 as the only usable quality,
        // and a planned failure reports none. CreateDevice depends on this number when it compares
        // the requested quality.
        if (qualityLevels) *qualityLevels = SUCCEEDED(chosen) ? 1 : 0;
        return chosen;
    }
    const AdapterDescription* a = nullptr;
    if (const HRESULT hr = lookup("CheckDeviceMultiSampleType", adapter, type, a); FAILED(hr)) return hr;
    // A value beyond the sixteen-sample type is a malformed request and is refused with a message,
    // while a valid type the adapter lacks ends in D3DERR_NOTAVAILABLE below.
    if (multiSample > D3DMULTISAMPLE_16_SAMPLES)
        return refuse("CheckDeviceMultiSampleType refused: multisample type %u", multiSample);
    // Does not depend on the multisample type, so it is worked out once before the loop. An
    // unknown surface format makes every entry fail.
    const bool surfaceKnown = isBackBufferFormat(surfaceFormat) || contains(a->depthFormats, surfaceFormat) ||
                              contains(a->renderTargetFormats, surfaceFormat);
    for (const auto& entry : a->multiSamples)
        if (entry.type == multiSample && surfaceKnown) {
            if (qualityLevels) *qualityLevels = entry.qualityLevels;
            return S_OK;
        }
    // The quality pointer is optional, and when given it is set to zero here so the caller does
    // not read a stale count.
    if (qualityLevels) *qualityLevels = 0;
    return D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D9Impl::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                              D3DFORMAT renderTargetFormat, D3DFORMAT depthStencilFormat) {
    context_->call("CheckDepthStencilMatch(%u, %u, %u, %u, %u)", adapter, type, adapterFormat, renderTargetFormat,
                   depthStencilFormat);
    HRESULT chosen = S_OK;
    if (context_->chosenAnswer(FormatCheck::DepthStencilMatch, depthStencilFormat, chosen)) return chosen;
    const AdapterDescription* a = nullptr;
    if (const HRESULT hr = lookup("CheckDepthStencilMatch", adapter, type, a); FAILED(hr)) return hr;
    // Both formats are judged separately against the profile: the target must be a back-buffer or
    // listed render-target format, and the depth format must be in the depth list. The adapter
    // format is only logged.
    const bool target = isBackBufferFormat(renderTargetFormat) || contains(a->renderTargetFormats, renderTargetFormat);
    return target && contains(a->depthFormats, depthStencilFormat) ? S_OK : D3DERR_NOTAVAILABLE;
}

// Leaves logging and checking to capsDrawnBy, so one query makes one log line. The host's GL stack
// is asked only when the profile's capabilities follow the renderer.
HRESULT Direct3D9Impl::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
    // Before a device draws, the host's renderer is the best guess.
    return capsDrawnBy(adapter, type, context_->profile->capsFollowRenderer ? hostGLStack().renderer : "", caps);
}

// Fills the capabilities for a given renderer name. The name matters only when the profile has
// capsFollowRenderer set; otherwise the adapter's stored capabilities are copied as they are.
HRESULT Direct3D9Impl::capsDrawnBy(UINT adapter, D3DDEVTYPE type, std::string_view renderer, D3DCAPS9* caps) {
    context_->call("GetDeviceCaps(%u, %u)", adapter, type);
    const AdapterDescription* a = nullptr;
    if (const HRESULT hr = lookup("GetDeviceCaps", adapter, type, a); FAILED(hr)) return hr;
    if (!caps) return refuse("GetDeviceCaps refused: no caps record");
    *caps = context_->profile->capsFollowRenderer ? capsForRenderer(a->caps, renderer) : a->caps;
    // The type and ordinal are written after the copy, since the copy would overwrite them. They
    // echo the request, whatever the profile's record holds.
    caps->DeviceType = type;
    caps->AdapterOrdinal = adapter;
    return S_OK;
}

// Checks the request in stages, fills defaults into a private copy of the parameters, then builds
// the device. The caller's parameters change only on success. Once the output pointer is known to
// be valid it is nulled, so each later failure leaves it null.
HRESULT Direct3D9Impl::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                                    D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) {
    context_->call("CreateDevice(%u, %u, 0x%X)", adapter, type, behaviorFlags);
    if (!device) return refuse("CreateDevice refused: no place for the device");
    *device = nullptr;
    if (!parameters) return refuse("CreateDevice refused: no presentation parameters");
    const AdapterDescription* a = nullptr;
    if (const HRESULT hr = lookup("CreateDevice", adapter, type, a); FAILED(hr)) return hr;

    // Masking out the other flags lets plain comparisons demand exactly one mode. Software is 0x20
    // and hardware 0x40, so asking for both gives 0x60, which equals none of the three and is
    // refused, as is 0.
    const DWORD processing = behaviorFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING |
                                              D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING);
    if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING && processing != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
        processing != D3DCREATE_MIXED_VERTEXPROCESSING)
        return refuse("CreateDevice refused: behaviour flags 0x%X name no single vertex processing", behaviorFlags);
    // Mixed processing needs the hardware capability as well; only pure software processing does
    // without it.
    if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING && !(a->caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT))
        return refuse("CreateDevice refused: the adapter has no hardware vertex processing");
    if ((behaviorFlags & D3DCREATE_PUREDEVICE) &&
        (processing != D3DCREATE_HARDWARE_VERTEXPROCESSING || !(a->caps.DevCaps & D3DDEVCAPS_PUREDEVICE)))
        return refuse("CreateDevice refused: a pure device needs hardware vertex processing on a pure-device adapter");

    // Defaults go into this copy, so a refusal further down does not hand back half-adjusted
    // parameters.
    D3DPRESENT_PARAMETERS p = *parameters;
    if (p.Windowed) {
        // Each zero field is filled from the desktop mode on its own. On a 1920x1080 desktop, a
        // request for 0x600 becomes 1920x600.
        if (p.BackBufferWidth == 0) p.BackBufferWidth = a->desktop.Width;
        if (p.BackBufferHeight == 0) p.BackBufferHeight = a->desktop.Height;
        if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = a->desktop.Format;
    } else {
        // Full screen gets no size defaults, so width and height must match a listed mode exactly.
        // A refresh rate of 0 accepts any rate. The mode's format is not compared; the back-buffer
        // format has its own check below.
        const bool modeFound = std::any_of(a->modes.begin(), a->modes.end(), [&](const D3DDISPLAYMODE& m) {
            return m.Width == p.BackBufferWidth && m.Height == p.BackBufferHeight &&
                   (p.FullScreen_RefreshRateInHz == 0 || m.RefreshRate == p.FullScreen_RefreshRateInHz);
        });
        if (!modeFound)
            return refuse("CreateDevice refused: no display mode %ux%u at %u Hz", p.BackBufferWidth, p.BackBufferHeight,
                          p.FullScreen_RefreshRateInHz);
    }
    // Has to follow the windowed defaults, because D3DFMT_UNKNOWN is acceptable there once
    // replaced by the desktop format. A desktop in R5G6B5 would still be refused here, and so is
    // D3DFMT_UNKNOWN in full screen.
    if (!isBackBufferFormat(p.BackBufferFormat))
        return refuse("CreateDevice refused: back-buffer format %s", formatName(p.BackBufferFormat));
    // Zero becomes one before the count is tested, so a copy swap effect with a count of 0 passes
    // the later one-buffer rule, while a count of 2 does not.
    if (p.BackBufferCount == 0) p.BackBufferCount = 1;
    if (p.BackBufferCount > 3) return refuse("CreateDevice refused: %u back buffers", p.BackBufferCount);
    if (p.SwapEffect < D3DSWAPEFFECT_DISCARD || p.SwapEffect > D3DSWAPEFFECT_COPY)
        return refuse("CreateDevice refused: swap effect %u", p.SwapEffect);
    if (p.SwapEffect == D3DSWAPEFFECT_COPY && p.BackBufferCount != 1)
        return refuse("CreateDevice refused: the copy swap effect takes one back buffer, not %u", p.BackBufferCount);
    if (p.MultiSampleType != D3DMULTISAMPLE_NONE) {
        DWORD quality = 0;
        if (p.SwapEffect != D3DSWAPEFFECT_DISCARD)
            return refuse("CreateDevice refused: multisampling needs the discard swap effect");
        // Asks through the public method, so this inner question also appears in the call log and
        // obeys planned answers. The result is a count of levels, so qualities run from 0 to
        // quality minus one: with one level, quality 0 passes and quality 1 is refused.
        if (FAILED(CheckDeviceMultiSampleType(adapter, type, p.BackBufferFormat, p.Windowed, p.MultiSampleType,
                                              &quality)) ||
            p.MultiSampleQuality >= quality)
            return refuse("CreateDevice refused: multisample type %u quality %u not supported", p.MultiSampleType,
                          p.MultiSampleQuality);
    }
    const UINT interval = p.PresentationInterval;
    if (interval != D3DPRESENT_INTERVAL_DEFAULT) {
        // Intervals are single bits, and the capability test alone would accept a mixture. ONE
        // with TWO gives 3, which still overlaps an adapter that offers only ONE, so the value
        // must first equal one of the named intervals.
        const bool single = interval == D3DPRESENT_INTERVAL_IMMEDIATE || interval == D3DPRESENT_INTERVAL_ONE ||
                            interval == D3DPRESENT_INTERVAL_TWO || interval == D3DPRESENT_INTERVAL_THREE ||
                            interval == D3DPRESENT_INTERVAL_FOUR;
        // A window may present immediately or at every refresh; the longer intervals are for full
        // screen, even where the adapter lists them.
        const bool windowedOk = interval == D3DPRESENT_INTERVAL_IMMEDIATE || interval == D3DPRESENT_INTERVAL_ONE;
        if (!single || !(a->caps.PresentationIntervals & interval) || (p.Windowed && !windowedOk))
            return refuse("CreateDevice refused: presentation interval 0x%X", interval);
    }
    if (p.EnableAutoDepthStencil && !contains(a->depthFormats, p.AutoDepthStencilFormat))
        return refuse("CreateDevice refused: depth-stencil format %s", formatName(p.AutoDepthStencilFormat));

    // Planned creation failures are drawn only after the request has passed validation, so a
    // refused call does not reach nextCreation.
    if (const HRESULT injected = context_->nextCreation(); FAILED(injected)) {
        context_->message("CreateDevice failed: injected failure 0x%08X", static_cast<unsigned>(injected));
        return injected;
    }
    // The device receives the adjusted copy, so it sees the filled-in size, format and buffer
    // count rather than the caller's zeros.
    auto* created = new DeviceCore(context_, this, adapter, type, focusWindow, behaviorFlags, p);
    if (const HRESULT hr = created->initialize(); FAILED(hr)) {
        // The object is reference counted, so it is given up through Release rather than delete.
        // The error code is returned, and the caller's parameters stay as they were.
        created->Release();
        return hr;
    }
    *parameters = p;
    *device = created;
    return S_OK;
}

}  // namespace platform::d3d9

// Entry point that hands out the Direct3D object. It works from a snapshot of the environment, so
// a later setEnvironment affects only objects created afterwards.
IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
    using namespace platform::d3d9;
    Environment environment;
    {
        // The lock covers just the copy; building the profile and the object happens after it is
        // released.
        std::lock_guard<std::mutex> guard(environmentLock);
        environment = currentEnvironment();
    }
    // No context exists yet, so this refusal leaves neither a message nor a log line.
    if (!environment.present || sdkVersion != D3D_SDK_VERSION) return nullptr;
    auto context = std::make_shared<Context>();
    // A profile set in the environment wins; otherwise one is built for the chosen backend. This
    // must come before the move below, which empties the local environment's profile pointer.
    context->profile = environment.profile ? environment.profile
                                           : std::make_shared<const AdapterProfile>(
                                                 AdapterProfile::forBackend(environment.backend));
    context->environment = std::move(environment);
    // Logging has to wait until the environment is in the context, because call finds the log
    // there.
    context->call("Direct3DCreate9(%u)", sdkVersion);
    return new Direct3D9Impl(std::move(context));
}
