/*
 * Turns DirectInput 8 devices into button events and axis motion. InputDeviceSet::create opens the
 * interface and enumerates the attached devices; its callback appends a record for each, and
 * InputDevice::setup configures it or has it dropped again. From then on poll does the work: it
 * hands an earlier queued event to the core, then reads the device buffer, queueing buttons and
 * applying axis values at once. Sequence numbers from DirectInput order these events against typed
 * characters. Setup never acquires a device; the first poll does.
 */
#include "input/InputDevice.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/GameCore.h"
#include "foundation/Log.h"
#include "input/InputCore.h"

using namespace platform::dinput8;

namespace {

// Room for one read; the device buffer itself holds kDeviceBufferItems.
constexpr DWORD kReadItems = 500;
// With 41 items arriving between two reads the device reports an overflow. kReadItems is larger,
// so a single read can empty the whole buffer.
constexpr DWORD kDeviceBufferItems = 40;
// Axis values beyond this count as no motion.
constexpr float kAxisLimit = 1000.0f;

// The action-map GUID of the game's descriptors.
constexpr GUID kActionMapGuid = {0x3F1D6C20, 0x5A11, 0x4C0B, {0x9E, 0x21, 0x47, 0x0D, 0x6B, 0x52, 0x19, 0x8A}};

void copyName(char (&to)[128], const char* from) {
    // Zero-padded like the device's own fields; a longer name is cut.
    std::memset(to, 0, sizeof(to));
    // At most 127 characters are taken, so the terminator always fits in the 128 bytes. A null
    // source gives an empty name.
    std::snprintf(to, sizeof(to), "%.127s", from ? from : "");
}

// The position in the table is returned as the kind, so the order here must match the InputObject
// axis values: GUID_YAxis, for example, gives 1. Keyboard keys and device buttons share one kind.
std::int32_t objectKind(const GUID& type) {
    const GUID* axes[] = {&GUID_XAxis, &GUID_YAxis, &GUID_ZAxis, &GUID_RxAxis, &GUID_RyAxis, &GUID_RzAxis, &GUID_Slider};
    for (std::int32_t k = 0; k < 7; ++k)
        if (*axes[k] == type) return k;
    if (type == GUID_Button || type == GUID_Key) return InputObjectButton;
    return InputObjectOther;
}

bool resourceLog() { return (gameCore.debugFlags & DebugResourceLog) != 0; }

}  // namespace

// Indexed by the device kind, so the names must stay in the order of the kind values; any value
// outside 0 to 4 gives "Unknown".
const char* deviceKindName(std::int32_t kind) {
    static const char* const names[] = {"Mouse", "Keyboard", "Joystick", "Gamepad", "Driving"};
    return kind >= 0 && kind < 5 ? names[kind] : "Unknown";
}

// Returns string literals, which the caller must not free. Callers test for DI_OK exactly, so
// success codes such as DI_WRITEPROTECT have a text here as well.
const char* directInputErrorText(HRESULT hr) {
    switch (hr) {
    case E_NOINTERFACE:
        return "The specified interface is not supported by the object. This value is equal to the E_NOINTERFACE "
               "standard COM return value";
    case E_POINTER: return "An invalid pointer, usually NULL, was passed as a parameter.";
    case DIERR_DEVICENOTREG: return "The device or device instance is not registered with Microsoft® DirectInput";
    case DIERR_NOTBUFFERED:
        return "The device is not buffered. Set the DIPROP_BUFFERSIZE property to enable buffering.";
    case DIERR_OTHERAPPHASPRIO:
        return "Another application has a higher priority level, preventing this call from succeeding";
    case DIERR_OUTOFMEMORY:
        return "The DirectInput subsystem couldn't allocate sufficient memory to complete the call.";
    case DIERR_NOTINITIALIZED: return "The object has not been initialized";
    case DIERR_INVALIDPARAM:
        return "An invalid parameter was passed to the returning function, or the object was not in a state that "
               "permitted the function to be called";
    case DIERR_ACQUIRED: return "The operation cannot be performed while the device is acquired";
    // The two version errors log their own explanation and return the generic text, so the
    // caller's message with "Unknown Error" follows as a second log line.
    case DIERR_OLDDIRECTINPUTVERSION:
        engineLog().error("Cannot initialize DirectInput8: The application requires a newer version of DirectInput");
        return "Unknown Error";
    case DIERR_BETADIRECTINPUTVERSION:
        engineLog().error(
            "Cannot initialize DirectInput8: The application was written for an unsupported prerelease version of "
            "DirectInput");
        return "Unknown Error";
    case DI_SETTINGSNOTSAVED: return "The action map was applied to the device, but the settings could not be saved";
    case DI_WRITEPROTECT: return "A SUCCESS code indicating that settings cannot be modified";
    default: return "Unknown Error";
    }
}

void InputDevice::kindFromType() {
    // Only the low byte holds the main device type; the higher bytes carry the subtype and flags.
    // A type of 0x0413 is masked to 0x13, a keyboard. Types not listed fall back to the mouse
    // kind, and with it to the mouse's data format and cooperative level.
    switch (type & 0xFF) {
    case DI8DEVTYPE_MOUSE: kind = InputDeviceMouse; break;
    case DI8DEVTYPE_KEYBOARD: kind = InputDeviceKeyboard; break;
    case DI8DEVTYPE_JOYSTICK: kind = InputDeviceJoystick; break;
    case DI8DEVTYPE_GAMEPAD: kind = InputDeviceGamepad; break;
    case DI8DEVTYPE_DRIVING: kind = InputDeviceDriving; break;
    default: kind = InputDeviceMouse; break;
    }
}

// DirectInput calls this once per object during EnumObjects, with the InputDevice as reference.
// Every path continues the enumeration; objects that are neither axis nor button, such as hats,
// are not recorded.
BOOL InputDevice::onEnumObject(const DIDEVICEOBJECTINSTANCEA* object, void* ref) {
    if (!ref || !object) return DIENUM_CONTINUE;
    InputDevice& self = *static_cast<InputDevice*>(ref);
    InputDeviceObject record;
    record.instance = *object;
    copyName(record.name, object->tszName);
    record.kind = objectKind(object->guidType);
    if (record.kind >= InputObjectXAxis && record.kind <= InputObjectSlider)
        self.axes.push_back(record);
    else if (record.kind == InputObjectButton)
        self.buttons.push_back(record);
    return DIENUM_CONTINUE;
}

// Needs the kind to be set already, since it picks the cooperative level and the names in the log.
// A null interface, left by a failed CreateDevice, ends here with false. Failures after that
// release the device first.
bool InputDevice::initObjects(void* window) {
    Log& log = engineLog();
    if (!device) return false;
    caps = DIDEVCAPS{};
    if (const HRESULT hr = device->GetCapabilities(&caps); hr != DI_OK) {
        release();
        return log.error("Cannot get device [%s] capabality. Reason: [%s]", deviceKindName(kind),
                         directInputErrorText(hr));
    }
    if (const HRESULT hr = device->EnumObjects(&InputDevice::onEnumObject, this, DIDFT_ALL); hr != DI_OK) {
        release();
        return log.error("Cannot enumerate device [%s] objects. Reason: [%s]", deviceKindName(kind),
                         directInputErrorText(hr));
    }
    // The mouse is taken exclusively while the window is in the foreground; other devices are
    // shared. Foreground access means DirectInput takes the device away when the window loses
    // focus, which is why poll acquires again on every call.
    const DWORD level = kind == InputDeviceMouse ? (DISCL_EXCLUSIVE | DISCL_FOREGROUND)
                                                 : (DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
    device->SetCooperativeLevel(window, level);
    return true;
}

// Data format and buffer size can only be set while the device is not acquired, so these steps
// must all come before the first poll. The instance name must be filled in beforehand, as the
// errors print it; release leaves it intact.
bool InputDevice::setup(void* window) {
    Log& log = engineLog();
    kindFromType();
    enabled = true;
    if (!initObjects(window)) return log.error("Can't initialize input device [%s]", instanceName);
    const DIDATAFORMAT* format = nullptr;
    // Gamepads and driving devices have no format here, so they fail below and are dropped from
    // the set.
    switch (kind) {
    case InputDeviceMouse: format = &c_dfDIMouse; break;
    case InputDeviceKeyboard: format = &c_dfDIKeyboard; break;
    case InputDeviceJoystick: format = &c_dfDIJoystick; break;
    default: break;
    }
    // A device that cannot be used is released here, so no interface
    // outlives its dropped record.
    if (!format || device->SetDataFormat(format) != DI_OK) {
        release();
        return log.error("Ca't set data format for device [%s]", instanceName);
    }
    DIPROPDWORD property;
    property.diph.dwSize = sizeof(DIPROPDWORD);
    property.diph.dwHeaderSize = sizeof(DIPROPHEADER);
    // With DIPH_DEVICE the property applies to the whole device, and dwObj has to be 0. Without a
    // buffer size GetDeviceData would fail with DIERR_NOTBUFFERED, as the default is no buffer.
    property.diph.dwObj = 0;
    property.diph.dwHow = DIPH_DEVICE;
    property.dwData = kDeviceBufferItems;
    if (device->SetProperty(DIPROP_BUFFERSIZE, &property.diph) != DI_OK) {
        release();
        return log.error("Can't set input device [%s] buffer size", instanceName);
    }
    return true;
}

// Delivery comes before reading, so an event read now acts in the next frame at the earliest. If a
// press and its release arrive in one read, the press is delivered one frame later and the release
// the frame after that, so a quick tap is not lost. With flushing set nothing is delivered, but
// items are still read, buttons queued and axes applied.
void InputDevice::poll(InputCore& core, const CurrentTime& time, bool flushing) {
    const bool locked = (core.flags & kInputCoreLocked) != 0;
    // Emptying the queue first means the delivery below finds nothing while the core is locked.
    // The device is still read, which keeps its buffer from filling up, and axis items still take
    // effect.
    if (locked) {
        events.clear();
        events.shrink_to_fit();
    }
    // The event stays at the front while an older typed character waits, and is tried again at the
    // next poll.
    if (!flushing && !events.empty() && !core.typedBefore(events.front().sequence)) {
        // Copied because the erase destroys the queue's element before it is delivered.
        const InputDeviceEvent event = events.front();
        events.erase(events.begin());
        core.deliverButton(event, time);
    }
    if (device) {
        // A disabled device is let go once and not read, yet events queued earlier still go out
        // one per poll.
        if (!enabled) {
            if (acquired) {
                device->Unacquire();
                acquired = false;
            }
        } else {
            if (!acquired) {
                device->Acquire();
                acquired = true;
            }
            // Repeated on each poll because the flag above does not notice a device lost with the
            // window focus. Acquiring a device that is already held does no harm.
            device->Acquire();
            device->Poll();
            DIDEVICEOBJECTDATA items[kReadItems];
            DWORD count = kReadItems;
            const HRESULT hr = device->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), items, &count, 0);
            // An overflowing read has still taken its items from the device
            // buffer: they are used, or a lost release would leave its key
            // down until pressed again.
            if (hr == DI_BUFFEROVERFLOW)
                engineLog().warning("Input device [%s] buffer overflow: items lost", instanceName);
            // Other results, such as a lost device, leave this frame without input; the next poll
            // acquires and tries again.
            if (hr == DI_OK || hr == DI_BUFFEROVERFLOW) {
                for (DWORD i = 0; i < count; ++i) {
                    const DIDEVICEOBJECTDATA& item = items[i];
                    const std::int32_t id = buttonIdFromOffset(kind, item.dwOfs);
                    if (id == kInputButtonNone) continue;
                    // Ids 0 to 4 are axes: 0 and 2 horizontal, 1 and 3 vertical, 4 the wheel.
                    // Higher ids are buttons.
                    if (id <= 4) {
                        // The data is an unsigned word holding a signed value: 0xFFFFFFFB becomes
                        // -5 through the signed cast, where a direct conversion would give about
                        // 4.29 billion. A value of exactly 1000 still counts; 1001 becomes 0.
                        float value = static_cast<float>(static_cast<std::int32_t>(item.dwData));
                        if (std::fabs(value) > kAxisLimit) value = 0.0f;
                        if (id == 0 || id == 2) {
                            core.virtualDevices.motion.addMotion(value, 0.0f);
                            core.virtualDevices.pointer.move(value, 0.0f);
                        } else if (id == 1 || id == 3) {
                            core.virtualDevices.motion.addMotion(0.0f, value);
                            core.virtualDevices.pointer.move(0.0f, value);
                        } else {
                            core.virtualDevices.virtualButton.onWheel(value);
                            core.virtualDevices.motion.addWheel(value);
                        }
                        continue;
                    }
                    events.push_back({id, (item.dwData & kButtonDown) != 0, item.dwTimeStamp, item.dwSequence});
                }
            }
        }
    }
    // Drops the button items just read, so none is left to act after an unlock.
    if (locked) events.clear();
}

// Tells whether a button event older than the given sequence number is still undelivered, in the
// queue or in the device's own buffer. The queue is in arrival order, so its front is enough to
// check.
bool InputDevice::holdsButtonBefore(std::uint32_t sequence) {
    if (!events.empty() && sequenceBefore(events.front().sequence, sequence)) return true;
    if (!device || !acquired) return false;
    DIDEVICEOBJECTDATA items[kDeviceBufferItems];
    DWORD count = kDeviceBufferItems;
    // Peeking leaves the items in place for the next poll. The array is as large as the device
    // buffer, so one call sees all of it.
    const HRESULT hr = device->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), items, &count, DIGDD_PEEK);
    if (hr != DI_OK && hr != DI_BUFFEROVERFLOW) return false;
    // Items come oldest first, so the loop stops at the first one that is not older. Axis items
    // are skipped, since only buttons count.
    for (DWORD i = 0; i < count && sequenceBefore(items[i].dwSequence, sequence); ++i) {
        const std::int32_t id = buttonIdFromOffset(kind, items[i].dwOfs);
        if (id != kInputButtonNone && id > 4) return true;
    }
    return false;
}

// Can be called repeatedly: the interface pointer is cleared, so a second call finds nothing to
// release. The device must be unacquired before its interface goes.
void InputDevice::release() {
    if (resourceLog()) engineLog().info("Release device [%s]", instanceName);
    events = {};
    axes = {};
    buttons = {};
    if (device) {
        device->Unacquire();
        device->Release();
        device = nullptr;
    }
    acquired = false;
}

InputDeviceSet::InputDeviceSet() { initActionFormats(); }

void InputDeviceSet::initActionFormats() {
    const InputDeviceButtonTable tables[3] = {mouseButtonTable(), joystickButtonTable(), keyboardButtonTable()};
    for (int i = 0; i < 3; ++i) {
        DIACTIONFORMATA& f = actionFormats[i];
        f = DIACTIONFORMATA{};
        f.dwSize = 328;
        f.dwActionSize = 40;
        f.dwNumActions = static_cast<DWORD>(tables[i].count);
        f.dwDataSize = 4 * f.dwNumActions;
        // Only the pointer is stored, so the table rows must outlive this set. The data size above
        // is four bytes per action: 10 actions give 40.
        f.rgoAction = tables[i].rows;
        f.guidActionMap = kActionMapGuid;
        f.dwGenre = DIVIRTUAL_ARCADE_PLATFORM;
        f.dwBufferSize = kReadItems;
    }
}

// The record is added first and filled in place, then removed from the back if setup fails. A
// device that cannot be created takes the same way out, through its null pointer. The enumeration
// goes on in every case, so one bad device does not hide the others.
BOOL InputDeviceSet::onEnumDevice(const DIDEVICEINSTANCEA* instance, void* ref) {
    if (!ref || !instance) return DIENUM_CONTINUE;
    InputDeviceSet& set = *static_cast<InputDeviceSet*>(ref);
    InputDevice& device = set.devices.emplace_back();
    device.instance = instance->guidInstance;
    device.product = instance->guidProduct;
    device.type = instance->dwDevType;
    if (const HRESULT hr = set.directInput->CreateDevice(instance->guidInstance, &device.device, nullptr);
        hr != DI_OK) {
        engineLog().error("Can't create device [%s]. Reason: [%s]", instance->tszInstanceName,
                          directInputErrorText(hr));
        device.device = nullptr;
    }
    copyName(device.instanceName, instance->tszInstanceName);
    copyName(device.productName, instance->tszProductName);
    device.kindFromType();
    // A device that fails its set-up has released its interface already.
    if (!device.setup(set.window_)) set.devices.pop_back();
    return DIENUM_CONTINUE;
}

// May be called again, as it first releases what an earlier call opened. The window must be stored
// before EnumDevices, whose callback runs during that call and passes it to setup. When no device
// is left the result is an error, but the interface stays open until releaseAll.
bool InputDeviceSet::create(void* window) {
    Log& log = engineLog();
    releaseAll();
    window_ = window;
    void* object = nullptr;
    if (const HRESULT hr = DirectInput8Create(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput8A, &object, nullptr);
        hr != DI_OK) {
        return log.error("Cannot initialize DirectInput8. Reason: [%s]", directInputErrorText(hr));
    }
    directInput = static_cast<IDirectInput8A*>(object);
    // The callback is given the set itself as its reference.
    directInput->EnumDevices(DI8DEVCLASS_ALL, &InputDeviceSet::onEnumDevice, this, DIEDFL_ATTACHEDONLY);
    if (devices.empty()) return log.error("No supported input devices found.");
    log.info("Found input devices:");
    for (std::size_t i = 0; i < devices.size(); ++i)
        log.info("%i: [%s]", static_cast<int>(i), devices[i].instanceName);
    return true;
}

// Devices are released before the DirectInput interface that created them.
void InputDeviceSet::releaseAll() {
    for (InputDevice& device : devices) device.release();
    devices = {};
    if (directInput) {
        directInput->Release();
        directInput = nullptr;
    }
}

// Devices are served in the order they were enumerated, each with its own queue, so several
// devices can each deliver an event in the same frame.
void InputDeviceSet::pollAll(InputCore& core, const CurrentTime& time) {
    for (InputDevice& device : devices) device.poll(core, time, false);
}
