/*
 * Runs a DirectInput-style interface over a replaceable backend. DirectInput lists and creates
 * devices from the backend's descriptions, and each Device queues the items post hands it until
 * GetDeviceData takes them. A process-wide registry holds the open devices, the focus state and
 * the item counter; through it post and setFocus reach the devices. To deliver data a device needs
 * SetDataFormat and a buffer size from SetProperty, both refused while it is acquired, and then
 * Acquire. Nothing here takes a lock, so calls must stay on one thread.
 */
#include "platform/dinput8/DInput8.h"
#include "platform/dinput8/ScriptedInput.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

namespace platform::dinput8 {

namespace {

// The last eight bytes are the same for all of them, so two GUIDs built here differ only if one of
// the three arguments does.
constexpr GUID guid(std::uint32_t a, std::uint16_t b, std::uint16_t c) {
    return GUID{a, b, c, {0xA0, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};
}

}  // namespace

// The layer's own fixed GUIDs: only their identity matters.
const GUID GUID_XAxis = guid(0xA36D02E0, 0xC9F3, 0x11CF);
const GUID GUID_YAxis = guid(0xA36D02E1, 0xC9F3, 0x11CF);
const GUID GUID_ZAxis = guid(0xA36D02E2, 0xC9F3, 0x11CF);
const GUID GUID_RxAxis = guid(0xA36D02F4, 0xC9F3, 0x11CF);
const GUID GUID_RyAxis = guid(0xA36D02F5, 0xC9F3, 0x11CF);
const GUID GUID_RzAxis = guid(0xA36D02E3, 0xC9F3, 0x11CF);
const GUID GUID_Slider = guid(0xA36D02E4, 0xC9F3, 0x11CF);
const GUID GUID_Button = guid(0xA36D02F0, 0xC9F3, 0x11CF);
const GUID GUID_Key = guid(0x55728220, 0xD33C, 0x11CF);
const GUID GUID_POV = guid(0xA36D02F2, 0xC9F3, 0x11CF);
const GUID IID_IDirectInput8A = guid(0xBF798030, 0x483A, 0x4DA2);

// The fields are structure size, object size, flags, data size and object count. The data size
// also bounds the offsets a device accepts: with 16 for the mouse, the last button at offset 15
// still passes.
const DIDATAFORMAT c_dfDIMouse = {24, 16, DIDF_RELAXIS, 16, 7};
const DIDATAFORMAT c_dfDIKeyboard = {24, 16, 0, 256, 256};
const DIDATAFORMAT c_dfDIJoystick = {24, 16, DIDF_ABSAXIS, 80, 44};

namespace {

// Until a backend is installed, a scripted keyboard and mouse that report
// nothing unless a test scripts them.
Environment& currentEnvironment() {
    // Built on first use, so it is ready even when another static initializer asks for it. Clock,
    // sleeper and sink stay null, which selects the defaults in nowMs and sleepMs and drops leak
    // lines.
    static Environment env = [] {
        Environment e;
        auto scripted = std::make_shared<ScriptedInput>();
        scripted->addDevice(DI8DEVTYPE_KEYBOARD, "Keyboard");
        scripted->addDevice(DI8DEVTYPE_MOUSE, "Mouse");
        e.backend = std::move(scripted);
        return e;
    }();
    return env;
}

class Device;

struct Registry {
    std::vector<Device*> open;  // every device interface not released
    bool focused = true;        // a window that never reported focus counts as focused
    // Raised before use in post, so the first item gets 1 and 0 is left to mean that none was
    // posted.
    DWORD sequence = 0;
};

// The registry outlives every device: when the process ends through exit()
// (Xlib ends it so when the display goes), the game's input is released by
// static destructors in whatever order they run.
Registry& registry() {
    static Registry* const r = new Registry;
    return *r;
}

// Compares by content, so a caller's own copy of a predefined format is accepted. The two
// structure size fields are not compared.
bool sameFormat(const DIDATAFORMAT& a, const DIDATAFORMAT& b) {
    return a.dwFlags == b.dwFlags && a.dwDataSize == b.dwDataSize && a.dwNumObjs == b.dwNumObjs;
}

// A device is idle, acquired or lost. Acquire leads to acquired, Unacquire back to idle, and
// losing focus turns an acquired foreground device into a lost one until Acquire succeeds again.
// acquired_ and lost_ are never both true.
class Device final : public IDirectInputDevice8A {
public:
    // Holding the backend by shared_ptr keeps it alive for this device even after setEnvironment
    // installs another one.
    Device(std::shared_ptr<Backend> backend, DeviceDescription description)
        : backend_(std::move(backend)), description_(std::move(description)) {
        registry().open.push_back(this);
        backend_->deviceOpened(description_);
    }

    const DeviceDescription& description() const { return description_; }

    HRESULT GetCapabilities(DIDEVCAPS* caps) override {
        // The caller must fill in dwSize beforehand. An injected fault returns before the
        // structure is written, so its contents survive a failure.
        if (!caps || caps->dwSize != sizeof(DIDEVCAPS)) return DIERR_INVALIDPARAM;
        if (const HRESULT hr = backend_->fault(Call::GetCapabilities, &description_); hr != DI_OK) return hr;
        *caps = DIDEVCAPS{};
        caps->dwFlags = 1;  // attached
        caps->dwDevType = description_.type;
        // Whatever is not a button, key or POV counts as an axis, sliders included.
        for (const ObjectDescription& object : description_.objects) {
            if (object.type == GUID_Button || object.type == GUID_Key)
                ++caps->dwButtons;
            else if (object.type == GUID_POV)
                ++caps->dwPOVs;
            else
                ++caps->dwAxes;
        }
        return DI_OK;
    }

    HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA callback, void* ref, DWORD) override {
        if (!callback) return DIERR_INVALIDPARAM;
        if (const HRESULT hr = backend_->fault(Call::EnumObjects, &description_); hr != DI_OK) return hr;
        for (const ObjectDescription& object : description_.objects) {
            DIDEVICEOBJECTINSTANCEA instance;
            instance.guidType = object.type;
            instance.dwOfs = object.offset;
            // The record starts zeroed and the copy stops one byte short, so the name stays
            // terminated; names over 259 characters are cut. The record is a local, so the
            // callback must copy what it wants to keep.
            std::strncpy(instance.tszName, object.name.c_str(), sizeof(instance.tszName) - 1);
            if (callback(&instance, ref) == DIENUM_STOP) break;
        }
        return DI_OK;
    }

    HRESULT SetCooperativeLevel(void*, DWORD flags) override {
        const bool exclusive = (flags & DISCL_EXCLUSIVE) != 0, shared = (flags & DISCL_NONEXCLUSIVE) != 0;
        const bool foreground = (flags & DISCL_FOREGROUND) != 0, background = (flags & DISCL_BACKGROUND) != 0;
        // Exactly one flag of each pair must be set: exclusive with foreground (5) passes, while 0
        // or exclusive with both foreground and background (13) is refused.
        if (exclusive == shared || foreground == background) return DIERR_INVALIDPARAM;
        // The flags cannot change during an acquisition, so the backend is told of its end with
        // the same flags as of its start.
        if (acquired_) return DIERR_ACQUIRED;
        if (const HRESULT hr = backend_->fault(Call::SetCooperativeLevel, &description_); hr != DI_OK) return hr;
        cooperative_ = flags;
        return DI_OK;
    }

    HRESULT SetDataFormat(const DIDATAFORMAT* format) override {
        if (!format) return DIERR_INVALIDPARAM;
        if (acquired_) return DIERR_ACQUIRED;
        if (const HRESULT hr = backend_->fault(Call::SetDataFormat, &description_); hr != DI_OK) return hr;
        if (!sameFormat(*format, c_dfDIMouse) && !sameFormat(*format, c_dfDIKeyboard) &&
            !sameFormat(*format, c_dfDIJoystick))
            return DIERR_INVALIDPARAM;
        // Stored by value, so the caller's structure may go away after the call.
        format_ = *format;
        hasFormat_ = true;
        return DI_OK;
    }

    HRESULT SetProperty(DWORD property, const DIPROPHEADER* header) override {
        if (!header || property != DIPROP_BUFFERSIZE || header->dwSize != sizeof(DIPROPDWORD) ||
            header->dwHeaderSize != sizeof(DIPROPHEADER) || header->dwHow != DIPH_DEVICE || header->dwObj != 0)
            return DIERR_INVALIDPARAM;
        if (acquired_) return DIERR_ACQUIRED;
        if (const HRESULT hr = backend_->fault(Call::SetProperty, &description_); hr != DI_OK) return hr;
        // The cast relies on the dwSize test above, which requires the caller to declare a whole
        // DIPROPDWORD, whose first member is this header. Changing the size also discards items
        // still queued.
        bufferSize_ = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
        buffer_.clear();
        return DI_OK;
    }

    // A refused or faulted attempt returns before lost_ is cleared, so reads go on answering
    // DIERR_INPUTLOST and the caller knows to try again. Acquiring twice gives DI_NOEFFECT and
    // does not notify the backend again, which keeps its acquired and unacquired notices paired.
    HRESULT Acquire() override {
        if (!hasFormat_) return DIERR_INVALIDPARAM;
        if ((cooperative_ & DISCL_FOREGROUND) && !registry().focused) return DIERR_OTHERAPPHASPRIO;
        if (const HRESULT hr = backend_->fault(Call::Acquire, &description_); hr != DI_OK) return hr;
        lost_ = false;
        if (acquired_) return DI_NOEFFECT;
        acquired_ = true;
        backend_->acquisitionChanged(description_, cooperative_, true);
        return DI_OK;
    }

    // The queue is left alone: items filed earlier can be read after the next Acquire, unless
    // SetProperty empties it first.
    HRESULT Unacquire() override {
        if (!acquired_) return DI_NOEFFECT;
        acquired_ = false;
        backend_->acquisitionChanged(description_, cooperative_, false);
        return DI_OK;
    }

    HRESULT Poll() override {
        if (const HRESULT hr = backend_->fault(Call::Poll, &description_); hr != DI_OK) return hr;
        if (!acquired_) return lost_ ? DIERR_INPUTLOST : DIERR_NOTACQUIRED;
        // Devices without polling answer DI_NOEFFECT.
        return DI_NOEFFECT;
    }

    HRESULT GetDeviceData(DWORD itemSize, DIDEVICEOBJECTDATA* items, DWORD* count, DWORD flags) override {
        if (!count || itemSize != sizeof(DIDEVICEOBJECTDATA) || (flags & ~DIGDD_PEEK) != 0) return DIERR_INVALIDPARAM;
        const DWORD room = *count;
        *count = 0;
        if (bufferSize_ == 0) return DIERR_NOTBUFFERED;
        // Pumping comes before the state test, so items due now are part of this read and a focus
        // change made during the pump is noticed.
        backend_->pump(nowMs());
        if (!acquired_) return lost_ ? DIERR_INPUTLOST : DIERR_NOTACQUIRED;
        if (flags & DIGDD_PEEK) {
            // A look changes nothing: no fault a test set up is spent on it.
            DWORD copied = 0;
            for (; copied < room && copied < buffer_.size(); ++copied)
                if (items) items[copied] = buffer_[copied].item;
            *count = copied;
            return overflowed_ ? DI_BUFFEROVERFLOW : DI_OK;
        }
        // Unlike the other calls, only a negative result stops this one. An injected
        // DI_BUFFEROVERFLOW (1) is returned along with the items, while a failure leaves both the
        // queue and the overflow mark for the next read.
        HRESULT result = backend_->fault(Call::GetDeviceData, &description_);
        if (FAILED(result)) return result;
        // The overflow is reported by one taking read and then cleared; a peek reports it without
        // clearing it.
        if (overflowed_) result = DI_BUFFEROVERFLOW;
        overflowed_ = false;
        DWORD taken = 0;
        // With a null items pointer the entries are still removed, so this also serves to flush
        // the queue. With room for 10 and 3 queued, the count becomes 3.
        while (taken < room && !buffer_.empty()) {
            if (items) items[taken] = buffer_.front().item;
            buffer_.pop_front();
            ++taken;
        }
        *count = taken;
        return result;
    }

    // The order matters: the backend hears of the end of acquisition before the close, and the
    // registry entry goes before the object, since post and setFocus would otherwise follow a
    // dangling pointer.
    std::uint32_t Release() override {
        if (acquired_) Unacquire();
        auto& open = registry().open;
        open.erase(std::remove(open.begin(), open.end(), this), open.end());
        backend_->deviceClosed(description_);
        delete this;
        return 0;
    }

    // An item of this device arrived.
    void receive(const DIDEVICEOBJECTDATA& item, bool button) {
        // A device reports only the offsets its data format holds.
        if (!hasFormat_ || item.dwOfs >= format_.dwDataSize) return;
        // While lost, the releases stay (so no key is left down after the
        // re-acquire); presses and motion are dropped.
        if (lost_) {
            // For a button item, data 0x80 is a press and is dropped, while data with that bit
            // clear is a release and is queued.
            if (!button || (item.dwData & kButtonDown)) return;
        } else if (!acquired_) {
            return;
        }
        // The size is tested again because merging may free nothing, for example when the queue
        // holds only button items.
        if (buffer_.size() >= bufferSize_) mergeMotion();
        if (buffer_.size() >= bufferSize_) {
            // A full buffer loses the newest items.
            overflowed_ = true;
            return;
        }
        buffer_.push_back({item, button});
    }

    // Regaining focus changes nothing here; the application has to call Acquire itself. Background
    // devices keep their acquisition throughout.
    void focusChanged(bool focused) {
        if (focused || !acquired_ || !(cooperative_ & DISCL_FOREGROUND)) return;
        acquired_ = false;
        lost_ = true;
        backend_->acquisitionChanged(description_, cooperative_, false);
    }

private:
    // The flag is stored beside the item because offset and data alone do not tell a button from
    // an axis.
    struct Buffered {
        DIDEVICEOBJECTDATA item;
        bool button;
    };

    // Makes room in a full buffer of relative motion (a mouse moved while
    // the game read nothing, as in a slow frame): the moves of an axis
    // between two button items become one, their sum, so that the buttons
    // keep their places among the moves and none is lost to them.
    void mergeMotion() {
        // Only relative moves can be added up; for absolute positions a sum would have no meaning.
        if (!(format_.dwFlags & DIDF_RELAXIS)) return;
        std::deque<Buffered> merged;
        std::size_t segment = 0;  // where the moves since the last button begin
        for (const Buffered& entry : buffer_) {
            if (entry.button) {
                merged.push_back(entry);
                segment = merged.size();
                continue;
            }
            // The search starts at the current segment, so a move never merges across a button.
            // X+3, Y+1, X+2, button, X-1 becomes X+5, Y+1, button, X-1: five entries shrink to
            // four. The merged entry keeps the time stamp and sequence number of its first move.
            auto same = std::find_if(merged.begin() + std::ptrdiff_t(segment), merged.end(),
                                     [&](const Buffered& m) { return m.item.dwOfs == entry.item.dwOfs; });
            if (same == merged.end()) {
                merged.push_back(entry);
                continue;
            }
            // Motion is signed although the field is not: 0xFFFFFFFF means -1, so adding it to 3
            // gives 2.
            same->item.dwData = static_cast<DWORD>(static_cast<std::int32_t>(same->item.dwData) +
                                                   static_cast<std::int32_t>(entry.item.dwData));
        }
        buffer_ = std::move(merged);
    }

    std::shared_ptr<Backend> backend_;
    DeviceDescription description_;
    // Until SetCooperativeLevel is called the device counts as a background one, so losing focus
    // does not take it away.
    DWORD cooperative_ = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
    DIDATAFORMAT format_;
    bool hasFormat_ = false;
    DWORD bufferSize_ = 0;
    bool acquired_ = false;
    bool lost_ = false;
    bool overflowed_ = false;
    std::deque<Buffered> buffer_;
};

// Keeps its own copy of the environment from the time of creation, so a later setEnvironment does
// not change where its devices come from. post, nowMs and sleepMs use the current environment
// instead.
class DirectInput final : public IDirectInput8A {
public:
    explicit DirectInput(Environment env) : env_(std::move(env)) {}

    HRESULT EnumDevices(DWORD devClass, LPDIENUMDEVICESCALLBACKA callback, void* ref, DWORD) override {
        if (!callback || devClass != DI8DEVCLASS_ALL) return DIERR_INVALIDPARAM;
        // Having no backend counts as having no devices: the call succeeds without a callback.
        if (!env_.backend) return DI_OK;
        if (const HRESULT hr = env_.backend->fault(Call::EnumDevices, nullptr); hr != DI_OK) return hr;
        for (const DeviceDescription& device : env_.backend->attachedDevices()) {
            DIDEVICEINSTANCEA instance;
            instance.guidInstance = device.instance;
            instance.guidProduct = device.product;
            instance.dwDevType = device.type;
            std::strncpy(instance.tszInstanceName, device.instanceName.c_str(), sizeof(instance.tszInstanceName) - 1);
            std::strncpy(instance.tszProductName, device.productName.c_str(), sizeof(instance.tszProductName) - 1);
            if (callback(&instance, ref) == DIENUM_STOP) break;
        }
        return DI_OK;
    }

    HRESULT CreateDevice(const GUID& instance, IDirectInputDevice8A** device, void*) override {
        if (!device) return E_POINTER;
        *device = nullptr;
        if (!env_.backend) return DIERR_DEVICENOTREG;
        // The attached devices are asked for afresh, so one that the backend no longer lists since
        // enumeration gives DIERR_DEVICENOTREG. The output was cleared first and stays null on
        // failure.
        for (const DeviceDescription& description : env_.backend->attachedDevices()) {
            if (!(description.instance == instance)) continue;
            if (const HRESULT hr = env_.backend->fault(Call::CreateDevice, &description); hr != DI_OK) return hr;
            *device = new Device(env_.backend, description);
            return DI_OK;
        }
        return DIERR_DEVICENOTREG;
    }

    std::uint32_t Release() override {
        // Devices outlive the object that made them; a device still open
        // when the object goes is reported as a leak.
        if (env_.sink)
            for (const std::string& name : liveDevices())
                env_.sink(("DirectInput device not released: [" + name + "]").c_str());
        delete this;
        return 0;
    }

private:
    Environment env_;
};

}  // namespace

// Arguments are checked before the backend can inject a fault, so a wrong version or interface id
// gives its own error: 0x0700 is too old, 0x0900 too new. The output is cleared before those
// checks, and creation succeeds even without a backend.
HRESULT DirectInput8Create(void*, DWORD version, const GUID& iid, void** out, void*) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (version < DIRECTINPUT_VERSION) return DIERR_OLDDIRECTINPUTVERSION;
    if (version > DIRECTINPUT_VERSION) return DIERR_BETADIRECTINPUTVERSION;
    if (!(iid == IID_IDirectInput8A)) return E_NOINTERFACE;
    const Environment& env = environment();
    if (env.backend)
        if (const HRESULT hr = env.backend->fault(Call::Create, nullptr); hr != DI_OK) return hr;
    *out = static_cast<IDirectInput8A*>(new DirectInput(env));
    return DI_OK;
}

void setEnvironment(Environment env) { currentEnvironment() = std::move(env); }

const Environment& environment() { return currentEnvironment(); }

DWORD nowMs() {
    if (const auto& clock = environment().clock) return clock();
    using namespace std::chrono;
    // The 32-bit count wraps after about 49.7 days. Times should be compared by unsigned
    // subtraction, which stays right across one wrap.
    return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void sleepMs(DWORD ms) {
    if (const auto& sleeper = environment().sleeper) return sleeper(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The item is built once, so every open interface of the instance sees the same time stamp and
// sequence number. At clock 5000 with ageMs 20 the stamp is 4980. The counter rises even if no
// device is open to receive the item.
void post(const GUID& instance, DWORD offset, DWORD data, bool button, DWORD ageMs) {
    Registry& r = registry();
    DIDEVICEOBJECTDATA item;
    item.dwOfs = offset;
    item.dwData = data;
    item.dwTimeStamp = nowMs() - ageMs;
    item.dwSequence = ++r.sequence;
    for (Device* device : r.open)
        if (device->description().instance == instance) device->receive(item, button);
}

DWORD lastSequence() { return registry().sequence; }

void setFocus(bool focused) {
    Registry& r = registry();
    // Stored before the devices are told, so a backend that calls hasFocus from acquisitionChanged
    // sees the new state.
    r.focused = focused;
    for (Device* device : r.open) device->focusChanged(focused);
}

bool hasFocus() { return registry().focused; }

void setCursorFollowsPointer(bool follows) {
    if (const std::shared_ptr<Backend>& backend = environment().backend) backend->cursorFollowsPointer(follows);
}

// Names appear in the order of opening, and an instance opened twice is listed twice.
std::vector<std::string> liveDevices() {
    std::vector<std::string> names;
    for (const Device* device : registry().open) names.push_back(device->description().instanceName);
    return names;
}

}  // namespace platform::dinput8
