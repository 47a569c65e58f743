/*
 * Gives Lua scripts access to the still frames: small handle objects are passed to Lua, and the
 * functions bound to them look the item or its container up again before they use it. Numbers from
 * scripts pass a check for range or finiteness before they reach an item, and a refused one leaves
 * the old value in place. Work beyond a field access is handed to the item's own parts, such as
 * its link, animation, scroll, particle and text. The provider kept in gStillFrames is shared by
 * all of this and has to be set before scripts or row building can reach a still frame. Calls also
 * go the other way, when an item's handler runs as a global Lua function with the item as its
 * argument.
 */
#include "ui/lua/UiScripts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <lua.hpp>
#include <luabind/luabind.hpp>
#include <string>
#include <type_traits>

#include "effects/Particle.h"
#include "foundation/ARGBColor.h"
#include "foundation/Log.h"
#include "foundation/TimeCore.h"
#include "script/ScriptBinding.h"
#include "script/ScriptCall.h"
#include "script/ScriptVariable.h"
#include "script/lua/VariableScript.h"
#include "ui/StillFrameBuilder.h"
#include "ui/StillFrameData.h"

namespace {

// A function and not a pointer to the data: it is asked again at each use, so the answer may
// change between two calls. Null until setStillFrameDataProvider is called, and each reader here
// tests for that before calling it.
StillFrameData* (*gStillFrames)() = nullptr;

// "StillFrame": the render core's still frames, found again at each call.
struct StillFrameHandle {
    // Set when the global "stillframe" is made, and needed by create and get, which have to build
    // a Lua object for their result.
    lua_State* state = nullptr;
    // No provider and a provider that returns null end the same way: both reach
    // requireScriptObject as a null pointer.
    StillFrameData& data() const { return requireScriptObject(gStillFrames ? gStillFrames() : nullptr, "StillFrame"); }
};

// "Image": a weak reference to a still-frame item.
struct ImageHandle {
    // Holds no ownership, so a script that keeps an Image does not keep the item alive. Code that
    // can live with a missing item calls ref.get() and tests for null; the rest goes through
    // item().
    ScriptRef<StillFrameScriptDataItem> ref;
    StillFrameScriptDataItem& item() const { return ref.require("Image"); }
};

// A null item becomes an empty luabind object, which the script sees as nil, so the result of a
// failed lookup can be tested in Lua. The callers below rely on this and pass their pointers on
// untested.
luabind::object wrapImage(lua_State* state, StillFrameScriptDataItem* item) {
    if (!item) return luabind::object();
    // The handle is made from the item's life token, not its address. Each call makes a new
    // handle, so several script objects may stand for one item. The pointer given must be null or
    // a live item, since its token is read here.
    return luabind::object(state, ImageHandle{ScriptRef<StillFrameScriptDataItem>(item->lifeToken())});
}

const char* stillFrameClassof(const StillFrameHandle&) { return "StillFrame"; }
luabind::object stillFrameCreate(const StillFrameHandle& h, const char* name) {
    return wrapImage(h.state, h.data().create(name));
}
luabind::object stillFrameGet(const StillFrameHandle& h, const char* name) {
    return wrapImage(h.state, h.data().get(name));
}
bool stillFrameTest(const StillFrameHandle& h, const char* name) { return h.data().test(name); }
// Uses ref.get() where other methods use item(): a handle whose item is already gone passes null
// on to deleteObject and does not go through require.
void stillFrameDelete(const StillFrameHandle& h, const ImageHandle& image) { h.data().deleteObject(image.ref.get()); }
void stillFrameDeleteNamed(const StillFrameHandle& h, const char* name) { h.data().deleteNamed(name); }
int stillFrameCount(const StillFrameHandle& h) { return h.data().itemCount(); }

// Indices that scripts give are checked against their tables: events
// (0..23), animation modes (0..11, bits of a 32-bit mask) and particle
// effects (0..11).
// The index is the script's number, so that NaN, an endless number or one
// past 32 bits is not made a valid index by a cast; a fraction is cut.
bool inTable(double number, int count, const char* what, const StillFrameScriptDataItem& item, int& index) {
    // The test is made on the double, before any cast. With a count of 24, 23.7 passes and becomes
    // 23, while 24 and -0.5 are refused; -0.5 is not first cut to 0. NaN fails the first
    // comparison and infinity the second.
    if (number >= 0.0 && number < count) {
        // Written only on success. Callers start their index at 0, which is itself a valid entry,
        // so they have to look at the result before using it.
        index = static_cast<int>(number);
        return true;
    }
    // Fifteen digits with sign, point and a three-digit exponent take 22 characters, so the
    // longest number fits with its terminator.
    char text[32];
    // The line shows the number as it would have been used, without its fraction: 24.9 is reported
    // as 24.
    std::snprintf(text, sizeof(text), "%.15g", std::isfinite(number) ? std::trunc(number) : number);
    // The log call's result is the refusal itself, so logging and returning false are one step.
    return engineLog().scriptError("Invalid %s index %s for sf [%s]", what, text, item.name.c_str());
}

// For the Image and Frame side, whose handles know their item but not the container it lives in.
// It makes the same lookup as StillFrameHandle::data.
StillFrameData& stillFrames() { return requireScriptObject(gStillFrames ? gStillFrames() : nullptr, "StillFrame"); }

// ---- "Frame": the image (which 0) or the mask (1) of an item ----

struct FrameHandle {
    // Refers to the item, not to the image or mask: both are members of the item, so its life
    // token covers them too.
    ScriptRef<StillFrameScriptDataItem> ref;
    // Any value but 0 selects the mask.
    int which = 0;
    StillFrameItemImage& frame() const {
        // Looked up at each access, so the returned reference is meant for the current call only
        // and must not be stored.
        StillFrameScriptDataItem& item = ref.require("Frame");
        return which ? item.mask : item.image;
    }
};

const char* frameClassof(const FrameHandle&) { return "Frame"; }
// The field is a template argument, so each instance is a plain function that luabind can bind as
// a getter, with no need of a separate one written for each field.
template <float StillFrameItemImage::*Field>
float frameGet(const FrameHandle& h) {
    return h.frame().*Field;
}
// Places, sizes and speeds are finite numbers: one that is no number would
// stay in the frame and be drawn and saved. A refusal keeps the value.
template <float StillFrameItemImage::*Field>
void frameSet(const FrameHandle& h, double v) {
    // The frame is found while the arguments are evaluated, so a handle whose item is gone is
    // caught before the number is judged.
    floatScriptNumber(v, h.frame().*Field, "set frame value");
}
template <int Index>
float frameGetSpeed(const FrameHandle& h) {
    // Index is fixed when compiling, so no range check is made at run time. Scripts know slots 0
    // to 3 as sx, sy, sdx and sdy, which makes the order of the array part of the script
    // interface.
    return h.frame().scrollSpeed[Index];
}
template <int Index>
void frameSetSpeed(const FrameHandle& h, double v) {
    floatScriptNumber(v, h.frame().scrollSpeed[Index], "set frame speed");
}

// ---- "Image" ----

const char* imageClassof(const ImageHandle&) { return "Image"; }

// T has to be exactly the field's type, because the member pointer is declared with it. The
// instances bound below use std::int32_t and float.
template <class T, T StillFrameScriptDataItem::*Field>
T imageGet(const ImageHandle& h) {
    return h.item().*Field;
}
// A whole number of an item (its own or one of its parts'): one that is none
// of 32 bits is refused with a line and the item keeps its value.
void setWhole(const ImageHandle& h, std::int32_t& field, double v) {
    // Converted into a local first, so the item's field is written only after the number was
    // accepted, whatever the conversion leaves in its output.
    std::int32_t whole = 0;
    // The item's name is put into the text so that a refusal can be traced to its item. The text
    // is built on each call, also when the number is accepted.
    if (wholeScriptNumber(v, whole, "set a value of sf [" + h.item().name + "]")) field = whole;
}
// A float of an item (its own or one of its parts'): what is no number a
// float keeps would be drawn and saved; it is refused with a line and the
// item keeps its value.
void setFloat(const ImageHandle& h, float& field, double v) {
    // Here the field itself is the output, so keeping the old value depends on floatScriptNumber
    // writing nothing when it refuses.
    floatScriptNumber(v, field, "set a value of sf [" + h.item().name + "]");
}

// A number property of an item: a float is a finite number, a whole number
// one of 32 bits (a fraction cut toward zero); anything else is refused and
// the item keeps its value.
template <class T, T StillFrameScriptDataItem::*Field>
void imageSet(const ImageHandle& h, double v) {
    // The choice has to be made at compile time: setFloat takes a float reference and setWhole a
    // 32-bit integer reference, so with an ordinary if the branch that does not fit the field
    // would fail to compile.
    if constexpr (std::is_same_v<T, float>)
        setFloat(h, h.item().*Field, v);
    else
        setWhole(h, h.item().*Field, v);
}

// The other bits stay as they are: flags 6 with bit 2 switched off gives 4, and switching it on
// again gives 6.
void setBit(std::uint32_t& flags, std::uint32_t bit, bool on) { flags = on ? flags | bit : flags & ~bit; }

// Undoes the negation made by setScroll: a stored -0.25 reads as 0.25.
float scrollGet(float stored) { return -stored; }
// Scroll positions are 0..1 to scripts and kept negated: a number outside is
// held at its nearer end with a warning, what is no finite number refused
// with a line.
void setScroll(const ImageHandle& h, float& stored, double v) {
    // Finding the item comes first, so a dead handle is caught before anything is checked or
    // logged about the number.
    const std::string& name = h.item().name;
    // Has to come before the clamp: NaN compares false with both ends, so std::clamp would hand it
    // back unchanged and it would be stored.
    if (!finiteScriptNumber(v, "set scroll of sf [" + name + "]")) return;
    // 1.5 is held at 1 and stored as -1; -0.2 is held at 0.
    const double held = std::clamp(v, 0.0, 1.0);
    // An exact comparison is right here, because clamp returns a value inside the range unchanged;
    // the warning appears only when the number was really moved.
    if (held != v)
        engineLog().warning("Scroll %s of sf [%s] is outside 0..1: set to %s", scriptNumberText(v).c_str(),
                            name.c_str(), scriptNumberText(held).c_str());
    stored = -static_cast<float>(held);
}

// An item's colour (which 0) or shadow colour (1) as a "Color": the member
// itself, found again through the item's life token at every use, so a
// script that keeps it past the item gets a Lua error, never freed memory.
struct ItemColorRef {
    using element_type = ARGBColor;
    // Copying this object copies the weak reference only, so a Color kept by a script still reads
    // and writes the item's own floats and not a snapshot.
    ScriptRef<StillFrameScriptDataItem> ref;
    int which = 0;
};
// Guards the cast in get_pointer: exactly four floats without padding, in standard layout. Size
// and layout are all it tests; that the members lie in the order setColor writes, red, green,
// blue, alpha, is a rule to keep by hand.
static_assert(sizeof(ARGBColor) == 4 * sizeof(float) && std::is_standard_layout_v<ARGBColor>,
              "an item's four colour floats are read as a colour");
// luabind finds this function by argument-dependent lookup and so treats ItemColorRef as a smart
// pointer to ARGBColor. It has to stay in the same namespace as ItemColorRef for that to work.
ARGBColor* get_pointer(const ItemColorRef& c) {
    StillFrameScriptDataItem& item = c.ref.require("Image");
    // The pointer leads into the item itself, so a script's write to one component changes the
    // item at once. It is good for that one access and must not be kept.
    return reinterpret_cast<ARGBColor*>(c.which ? item.shadow.color : item.color);
}
// Goes through item() before taking the token, so a dead Image fails here and not at the first use
// of the colour.
ItemColorRef colorOf(const ImageHandle& h, int which) {
    return ItemColorRef{ScriptRef<StillFrameScriptDataItem>(h.item().lifeToken()), which};
}
// Expects room for four floats. Components are copied by name, so this direction does not depend
// on how ARGBColor is laid out.
void setColor(float* c, const ARGBColor& v) {
    c[0] = v.red;
    c[1] = v.green;
    c[2] = v.blue;
    c[3] = v.alpha;
}

// Bound to all four physics properties: each reads as false, whatever was written to it. The item
// is still looked up, so a dead handle behaves as with any other property.
bool physicsGet(const ImageHandle& h) {
    h.item();
    return false;
}
// The value is dropped; only the check of the handle remains.
void physicsSet(const ImageHandle& h, bool) { h.item(); }

bool setEvent(const ImageHandle& h, double eventNumber, const char* handler) {
    StillFrameScriptDataItem& item = h.item();
    int event = 0;
    // The early return matters: event is still 0 here, a valid number, so going on would replace
    // the handler of event 0.
    if (!inTable(eventNumber, EventCount, "event", item, event)) return false;
    return StillFrameData::setEvent(event, handler, &item);
}
std::string getEvent(const ImageHandle& h, double eventNumber) {
    StillFrameScriptDataItem& item = h.item();
    int event = 0;
    // A refused number reads as an empty name, after its line in the log.
    if (!inTable(eventNumber, EventCount, "event", item, event)) return std::string();
    return item.handlers[std::size_t(event)];
}

// The image's media of a kind (the kind bits set first).
bool setMedia(StillFrameScriptDataItem& item, StillFrameItemImage& image, std::uint32_t kind, const char* name,
              int index) {
    // Both kind bits are cleared before the new one is set, so an image that showed a video and
    // now gets an animation is not marked as both. The other flags, such as the wrap bits, survive
    // the change of media.
    image.source.flags = (image.source.flags & ~(SourceVideo | SourceAnimated)) | kind;
    return image.setSource(item, name, index);
}
bool imageSetTexture(const ImageHandle& h, const char* name) {
    StillFrameScriptDataItem& item = h.item();
    // Kind 0 sets neither the video nor the animated bit: a plain texture.
    return setMedia(item, item.image, 0, name, 0);
}
bool imageSetIndex(const ImageHandle& h, const char* name, double number) {
    StillFrameScriptDataItem& item = h.item();
    std::int32_t index = 0;
    // The order of the two operands counts: with a refused index setMedia is not reached, so the
    // image keeps both its media and its kind bits.
    return wholeScriptNumber(number, index, "set texture index of sf [" + item.name + "]") &&
           setMedia(item, item.image, 0, name, index);
}
bool imageSetAnim(const ImageHandle& h, const char* name) {
    StillFrameScriptDataItem& item = h.item();
    return setMedia(item, item.image, SourceAnimated, name, 0);
}
bool imageSetMask(const ImageHandle& h, const char* name) {
    StillFrameScriptDataItem& item = h.item();
    // The mask is an image of its own with its own flags, so the kind bits of the item's main
    // image are not touched.
    return setMedia(item, item.mask, 0, name, 0);
}
bool imageSetVideo(const ImageHandle& h, const char* name) {
    StillFrameScriptDataItem& item = h.item();
    return setMedia(item, item.image, SourceVideo, name, 0);
}
bool imageSetParticleMask(const ImageHandle& h, const char* name) {
    StillFrameScriptDataItem& item = h.item();
    // The particle has a mask separate from item.mask, which setMask fills.
    return setMedia(item, item.particle.mask, 0, name, 0);
}

bool setParticle(const ImageHandle& h, const char* name) {
    StillFrameScriptDataItem& item = h.item();
    return item.particle.setParticle(item, name);
}
// Restarts the item's particle now; false when it has none.
bool resetParticle(const ImageHandle& h) {
    Particle* particle = h.item().particle.particle.get();
    if (!particle) return false;
    particle->restart(CurrentTime(-1.0));
    return true;
}
bool pauseParticle(const ImageHandle& h, bool pause) { return h.item().particle.setRunning(pause); }
// The particle's effect sets, by effect index (the item's mode numbers).
void setParticleEffect(const ImageHandle& h, double effectNumber, bool play) {
    StillFrameScriptDataItem& item = h.item();
    int effect = 0;
    if (!inTable(effectNumber, ModeCount, "particle effect", item, effect)) return;
    // The shift is at most 11 after the check, well inside 32 bits.
    const std::uint32_t bit = 1u << effect;
    // The two sets are kept exclusive: playing effect 3 sets bit 8 in playSet and clears it in
    // pauseSet, and pausing does the reverse. Until one of them is asked for, or after
    // resetParticleEffect, an effect may be in neither.
    setBit(item.particle.playSet, bit, play);
    setBit(item.particle.pauseSet, bit, !play);
}
bool testParticleEffect(const ImageHandle& h, double effectNumber, bool play) {
    StillFrameScriptDataItem& item = h.item();
    int effect = 0;
    if (!inTable(effectNumber, ModeCount, "particle effect", item, effect)) return false;
    // play chooses which set is asked. After a reset both questions give false, so "not playing"
    // does not mean "paused".
    return ((play ? item.particle.playSet : item.particle.pauseSet) & (1u << effect)) != 0;
}
void resetParticleEffect(const ImageHandle& h) {
    StillFrameParticle& particle = h.item().particle;
    particle.playSet = particle.pauseSet = 0;
}

bool callEvent(const ImageHandle& h, double eventNumber) {
    StillFrameScriptDataItem& item = h.item();
    int event = 0;
    // False means a refused number. True means the event was sent and tells nothing of whether a
    // handler ran or what it did.
    if (!inTable(eventNumber, EventCount, "event", item, event)) return false;
    // The item is not used after this call, so a handler that deletes it does no harm here. Keep
    // it that way when adding code.
    stillFrames().sendEvent(&item, event);
    return true;
}
std::string getName(const ImageHandle& h) { return h.item().name; }

// setText(Variable, size, font) and setText(text, size, font): the first
// argument's Lua type decides.
bool setText(const ImageHandle& h, const luabind::object& source, float size, const char* font) {
    StillFrameScriptDataItem& item = h.item();
    // Checked before the source is looked at, so a bad size leaves the item's text alone as well.
    if (!finiteScriptNumber(size, "set text of sf [" + item.name + "]")) return false;
    // Tests the Lua type and not whether the value converts, so a number is not taken as text: it
    // falls through to the null text below.
    if (luabind::type(source) == LUA_TSTRING) {
        // The copy keeps the characters alive during the call. They are passed as a C string, so
        // the text ends at its first zero byte.
        const std::string text = luabind::object_cast<std::string>(source);
        return item.text.setText(item, text.c_str(), nullptr, font, size);
    }
    ScriptVariable* node = nullptr;
    if (luabind::type(source) == LUA_TUSERDATA) {
        lua_State* state = source.interpreter();
        // scriptVariableAt reads from the stack, so the object is pushed, looked at on top and
        // popped again, which leaves the stack as it was found.
        source.push(state);
        node = scriptVariableAt(state, -1);
        lua_pop(state, 1);
    }
    // Reached for nil, numbers, tables and userdata that is no script variable. With both texts
    // null, setText reports false.
    if (!node) return item.text.setText(item, nullptr, nullptr, font, size);
    // Held in a local because setText gets only a pointer to its characters.
    const std::u16string wide = node->toWString();
    return item.text.setText(item, nullptr, wide.c_str(), font, size);
}

// A model given as its script object or its name.
std::string modelName(const luabind::object& model) {
    if (luabind::type(model) == LUA_TSTRING) return luabind::object_cast<std::string>(model);
    // An empty name stands for "no model", and the attach functions turn it into a null pointer.
    if (luabind::type(model) != LUA_TUSERDATA) return std::string();
    try {
        // The object is asked for its name by method, so its C++ class need not be known here. A
        // missing method, an error inside it or a result that is no string arrives as an
        // exception.
        return luabind::call_member<std::string>(model, "object_name");
    } catch (...) {
        // Userdata that cannot give a name is treated just like nil.
        return std::string();
    }
}
bool attachModel(const ImageHandle& h, const luabind::object& model) {
    StillFrameScriptDataItem& item = h.item();
    const std::string name = modelName(model);
    // nil, an empty string and an object without a name all reach attachToModel as null, so it has
    // one case to tell apart from a real name.
    return item.link.attachToModel(item, name.empty() ? nullptr : name.c_str(), nullptr);
}
// Bound under the same Lua name as attachModel; luabind picks between them by the number of
// arguments.
bool attachModelPoint(const ImageHandle& h, const luabind::object& model, const char* point) {
    StillFrameScriptDataItem& item = h.item();
    const std::string name = modelName(model);
    return item.link.attachToModel(item, name.empty() ? nullptr : name.c_str(), point);
}
// Follows another item from where it stands now; a null item clears the link.
bool attachImage(const ImageHandle& h, const luabind::object& other) {
    StillFrameScriptDataItem& item = h.item();
    StillFrameScriptDataItem* parent = nullptr;
    if (luabind::type(other) == LUA_TUSERDATA) {
        try {
            // The cast throws for userdata of another class, and parent then stays null. It also
            // stays null for an Image whose item is gone, so both cases clear the link.
            parent = luabind::object_cast<const ImageHandle*>(other)->ref.get();
        } catch (const luabind::cast_failed&) {
        }
    }
    if (!parent) {
        // Assigning a fresh link resets all of it, including the offsets ax and ay and the flags,
        // and not just the parent. The false result tells the script that nothing is followed now.
        item.link = StillFrameLink{};
        return false;
    }
    return item.link.attachToItem(item, parent);
}
bool attachSF(const ImageHandle& h, const char* name) {
    StillFrameScriptDataItem& item = h.item();
    return item.link.attachToItemByName(item, stillFrames(), name);
}
void deattach(const ImageHandle& h) { h.item().link = StillFrameLink{}; }
// luabind supplies the lua_State argument itself, so scripts call this without arguments. It is
// needed because an ImageHandle, unlike a StillFrameHandle, carries no state.
luabind::object getAttachedImage(const ImageHandle& h, lua_State* state) {
    // Relies on link.parent being null or a live item, because wrapImage reads its life token.
    return wrapImage(state, h.item().link.parent);
}
bool attach(const ImageHandle& h, bool follow) { return StillFrameLink::startDrag(h.item(), stillFrames(), follow); }
int childsCount(const ImageHandle& h) {
    StillFrameScriptDataItem& item = h.item();
    const StillFrameData& data = stillFrames();
    int count = 0;
    // Goes through all items at each call and counts direct children only: with B attached to A
    // and C attached to B, A has one child. The comparison adds 0 or 1.
    for (std::int32_t i = 0; i < data.itemCount(); ++i) count += data.item(i)->link.parent == &item;
    return count;
}
luabind::object childsObject(const ImageHandle& h, double number, lua_State* state) {
    const std::int32_t n = scriptIndexOrNone(number, "get child of sf [" + h.item().name + "]");
    // A null child comes back as nil.
    return wrapImage(state, stillFrames().getChildObject(&h.item(), n));
}
bool testEffect(const ImageHandle& h, double modeNumber) {
    StillFrameScriptDataItem& item = h.item();
    int mode = 0;
    // The table check has to stand on the left, as it sets mode and keeps the shift in range.
    // Modes are bit positions: mode 3 tests the bit with value 8.
    return inTable(modeNumber, ModeCount, "effect", item, mode) && (item.animation.modes & (1u << mode)) != 0;
}
bool setEffect(const ImageHandle& h, double modeNumber, float value) {
    StillFrameScriptDataItem& item = h.item();
    int mode = 0;
    // A bad value returns before the mode number is checked, so one call with both wrong logs one
    // refusal and not two.
    if (!finiteScriptNumber(value, "set effect of sf [" + item.name + "]")) return false;
    return inTable(modeNumber, ModeCount, "effect", item, mode) && item.animation.start(mode, value);
}
// Also bound as setEffect: a call with one name comes here, one with a mode number and a value
// goes to the function above.
bool setPostEffect(const ImageHandle& h, const char* name) { return h.item().animation.setPostProces(name); }
bool setupScroll(const ImageHandle& h, const char* x, const char* y, const char* xy) {
    StillFrameScriptDataItem& item = h.item();
    return item.scroll.setControllers(item, stillFrames(), x, y, xy);
}
luabind::object getScrollX(const ImageHandle& h, lua_State* state) {
    // nil when the item has no controller for this axis; the same holds for the two getters that
    // follow.
    return wrapImage(state, h.item().scroll.controllerX);
}
luabind::object getScrollY(const ImageHandle& h, lua_State* state) {
    return wrapImage(state, h.item().scroll.controllerY);
}
luabind::object getScrollXY(const ImageHandle& h, lua_State* state) {
    return wrapImage(state, h.item().scroll.controllerXY);
}
// A distance as a share of the scroll range; 0 while nothing overflows, and
// for a distance that is no number a float keeps (refused with a line).
float wrapScroll(const ImageHandle& h, double distance, float range) {
    float d = 0.0f;
    if (!floatScriptNumber(distance, d, "wrap scroll of sf [" + h.item().name + "]")) return 0.0f;
    // With a range of 200, a distance of 50 gives 0.25. The test avoids a division by zero when
    // the content fits. The result is not clamped, so 300 gives 1.5; setScroll does the limiting
    // if the share is stored.
    return range != 0.0f ? d / range : 0.0f;
}
float wrapScrollX(const ImageHandle& h, double d) { return wrapScroll(h, d, h.item().scroll.overflowX); }
float wrapScrollY(const ImageHandle& h, double d) { return wrapScroll(h, d, h.item().scroll.overflowY); }

using Item = StillFrameScriptDataItem;

bool buildRow(ScriptVariable& node, const char* itemName, std::int32_t row, bool rebuildText) {
    // Called through StillFrameBuilders and not as a method of a script object, so missing still
    // frames are logged and reported as false instead of going through requireScriptObject.
    StillFrameData* data = gStillFrames ? gStillFrames() : nullptr;
    if (!data) return engineLog().error("Can't build stillframe of [%s]: no still frames", node.name());
    return buildStillFrameFromVariable(*data, node, itemName, row, rebuildText);
}

}  // namespace

bool callImageHandler(lua_State* state, const char* function, StillFrameScriptDataItem* item) {
    // A null state or a name that fails the check ends the call before the stack is touched.
    if (!state || !checkScriptFunction(function)) return false;
    // Remembered so that each way out below can bring the stack back to the same height.
    const int top = lua_gettop(state);
    bool ok = false;
    try {
        lua_getglobal(state, function);
        // The function was pushed first and its argument has to lie directly above it. A null item
        // is pushed as nil, so the handler still gets one argument.
        wrapImage(state, item).push(state);
        // One argument and no results. The protected call turns a Lua error into a non-zero return
        // with the error value left on top of the stack.
        ok = lua_pcall(state, 1, 0, 0) == 0;
        if (!ok) {
            // Null when the handler raised something that is neither a string nor a number, such
            // as a table; the log then shows "?". The text belongs to Lua, so it is used before
            // the stack is cut back.
            const char* message = lua_tostring(state, -1);
            engineLog().scriptError("Lua [%s] Exception: %s", function, message ? message : "?");
        }
    } catch (...) {
        // C++ exceptions, from luabind while wrapping the item for example, end here and read as a
        // failed call, so the caller has only the result to check.
        ok = false;
    }
    // Removes an error value or half-pushed arguments; without it each failing handler would leave
    // the stack a little higher.
    lua_settop(state, top);
    return ok;
}

// Takes effect at once for handles that scripts already hold, since they ask the provider at each
// use. Null is accepted and makes the still frames unavailable.
void setStillFrameDataProvider(StillFrameData* (*provider)()) { gStillFrames = provider; }

void registerStillFrameClass(lua_State* state, ScriptEngine&) {
    using namespace luabind;
    // The unary plus turns each lambda into a plain function pointer, from which luabind reads the
    // signature. A property with one function is read-only, as "attached" is. The "mode" values
    // are the numbers that setEffect and testEffect take. Reading "frame" or "mask_frame" returns
    // a FrameHandle, so registerFrameClass must have run on the same state before a script does
    // that; the colour properties need the Color class in the same way.
    module(state)
        [(class_<ImageHandle>("Image")
             .def("classof", &imageClassof)
             .enum_("mode")[(value("None", ModeNone), value("Show", ModeShow), value("Hide", ModeHide),
                            value("Move", ModeMove), value("Trace", ModeTrace), value("Size", ModeSize),
                            value("Rotate", ModeRotate), value("Animate", ModeAnimate),
                            value("TextureAnimate", ModeTextureAnimate), value("ShowPostProcess", ModeShowPostProcess),
                            value("HidePostProcess", ModeHidePostProcess), value("ScrollMove", ModeScrollMove))]
             .property("tag", &imageGet<std::int32_t, &Item::tag>, &imageSet<std::int32_t, &Item::tag>)
             .property("state", &imageGet<std::int32_t, &Item::state>, &imageSet<std::int32_t, &Item::state>)
             .property("number", &imageGet<float, &Item::number>, &imageSet<float, &Item::number>)
             .property("order", &imageGet<std::int32_t, &Item::layer>, &imageSet<std::int32_t, &Item::layer>)
             .property(
                 "particle_order", +[](const ImageHandle& h) { return h.item().particle.layer; },
                 +[](const ImageHandle& h, double v) { setWhole(h, h.item().particle.layer, v); })
             .property("angle", &imageGet<float, &Item::angle>, &imageSet<float, &Item::angle>)
             .property("x", &imageGet<float, &Item::x>, &imageSet<float, &Item::x>)
             .property("y", &imageGet<float, &Item::y>, &imageSet<float, &Item::y>)
             .property("rx", &imageGet<float, &Item::rx>, &imageSet<float, &Item::rx>)
             .property("ry", &imageGet<float, &Item::ry>, &imageSet<float, &Item::ry>)
             .property("width", &imageGet<float, &Item::width>, &imageSet<float, &Item::width>)
             .property("height", &imageGet<float, &Item::height>, &imageSet<float, &Item::height>)
             .property(
                 "wrap_imageU", +[](const ImageHandle& h) { return (h.item().image.source.flags & SourceWrapU) != 0; },
                 +[](const ImageHandle& h, bool v) { h.item().image.source.setWrap(SourceWrapU, v); })
             .property(
                 "wrap_imageV", +[](const ImageHandle& h) { return (h.item().image.source.flags & SourceWrapV) != 0; },
                 +[](const ImageHandle& h, bool v) { h.item().image.source.setWrap(SourceWrapV, v); })
             .property(
                 "wrap_maskU", +[](const ImageHandle& h) { return (h.item().mask.source.flags & SourceWrapU) != 0; },
                 +[](const ImageHandle& h, bool v) { h.item().mask.source.setWrap(SourceWrapU, v); })
             .property(
                 "wrap_maskV", +[](const ImageHandle& h) { return (h.item().mask.source.flags & SourceWrapV) != 0; },
                 +[](const ImageHandle& h, bool v) { h.item().mask.source.setWrap(SourceWrapV, v); })
             .property(
                 "particle_x", +[](const ImageHandle& h) { return h.item().particle.x; },
                 +[](const ImageHandle& h, double v) { setFloat(h, h.item().particle.x, v); })
             .property(
                 "particle_y", +[](const ImageHandle& h) { return h.item().particle.y; },
                 +[](const ImageHandle& h, double v) { setFloat(h, h.item().particle.y, v); })
             .property(
                 "particle_mask_power", +[](const ImageHandle& h) { return h.item().particle.power; },
                 +[](const ImageHandle& h, double v) { setFloat(h, h.item().particle.power, v); })
             .property(
                 "shadow_dx", +[](const ImageHandle& h) { return h.item().shadow.dx; },
                 +[](const ImageHandle& h, double v) { setWhole(h, h.item().shadow.dx, v); })
             .property(
                 "shadow_dy", +[](const ImageHandle& h) { return h.item().shadow.dy; },
                 +[](const ImageHandle& h, double v) { setWhole(h, h.item().shadow.dy, v); })
             .property(
                 "shadow_dw", +[](const ImageHandle& h) { return h.item().shadow.dw; },
                 +[](const ImageHandle& h, double v) { setWhole(h, h.item().shadow.dw, v); })
             .property(
                 "shadow_dh", +[](const ImageHandle& h) { return h.item().shadow.dh; },
                 +[](const ImageHandle& h, double v) { setWhole(h, h.item().shadow.dh, v); })
             .property(
                 "visible", +[](const ImageHandle& h) { return h.item().visible(); },
                 +[](const ImageHandle& h, bool v) { h.item().setVisible(v); })
             .property(
                 "alpha_test", +[](const ImageHandle& h) { return (h.item().flags & ItemAlphaTest) != 0; },
                 +[](const ImageHandle& h, bool v) { setBit(h.item().flags, ItemAlphaTest, v); })
             .property(
                 "auto", +[](const ImageHandle& h) { return (h.item().autoFlags & 1u) != 0; },
                 +[](const ImageHandle& h, bool v) { setBit(h.item().autoFlags, 1u, v); })
             .property(
                 "ax", +[](const ImageHandle& h) { return h.item().link.ax; },
                 +[](const ImageHandle& h, double v) { setFloat(h, h.item().link.ax, v); })
             .property(
                 "ay", +[](const ImageHandle& h) { return h.item().link.ay; },
                 +[](const ImageHandle& h, double v) { setFloat(h, h.item().link.ay, v); })
             .property(
                 "mx", +[](const ImageHandle& h) { return h.item().animation.mx; },
                 +[](const ImageHandle& h, double v) { setFloat(h, h.item().animation.mx, v); })
             .property(
                 "my", +[](const ImageHandle& h) { return h.item().animation.my; },
                 +[](const ImageHandle& h, double v) { setFloat(h, h.item().animation.my, v); })
             .property(
                 "sx", +[](const ImageHandle& h) { return h.item().animation.sx; },
                 +[](const ImageHandle& h, double v) { setFloat(h, h.item().animation.sx, v); })
             .property(
                 "sy", +[](const ImageHandle& h) { return h.item().animation.sy; },
                 +[](const ImageHandle& h, double v) { setFloat(h, h.item().animation.sy, v); })
             .property(
                 "av", +[](const ImageHandle& h) { return h.item().animation.av; },
                 +[](const ImageHandle& h, double v) { setFloat(h, h.item().animation.av, v); })
             .property(
                 "texture_frame_fps", +[](const ImageHandle& h) { return h.item().image.framesPerSecond; },
                 +[](const ImageHandle& h, double v) { setFloat(h, h.item().image.framesPerSecond, v); })
             .property(
                 "texture_frame_pos", +[](const ImageHandle& h) { return h.item().image.sequencePosition; },
                 +[](const ImageHandle& h, double v) { setFloat(h, h.item().image.sequencePosition, v); })
             .property(
                 "texture_frame_loop", +[](const ImageHandle& h) { return h.item().image.loop; },
                 +[](const ImageHandle& h, bool v) { h.item().image.loop = v; })
             .property(
                 "anim_frames", +[](const ImageHandle& h) { return h.item().image.frameCount; },
                 +[](const ImageHandle& h, double v) { setWhole(h, h.item().image.frameCount, v); })
             .property(
                 "anim_speed", +[](const ImageHandle& h) { return h.item().image.speed; },
                 +[](const ImageHandle& h, double v) { setWhole(h, h.item().image.speed, v); })
             .property(
                 "blur", +[](const ImageHandle& h) { return h.item().animation.blur; },
                 +[](const ImageHandle& h, double v) { setWhole(h, h.item().animation.blur, v); })
             .property(
                 "blur_power", +[](const ImageHandle& h) { return h.item().animation.blurPower; },
                 +[](const ImageHandle& h, double v) { setFloat(h, h.item().animation.blurPower, v); })
             .property(
                 "blur_speed", +[](const ImageHandle& h) { return h.item().animation.blurSpeed; },
                 +[](const ImageHandle& h, double v) { setFloat(h, h.item().animation.blurSpeed, v); })
             .property(
                 "attached", +[](const ImageHandle& h) { return (h.item().link.flags & LinkFollowsCursor) != 0; })
             .property(
                 "color", +[](const ImageHandle& h) { return colorOf(h, 0); },
                 +[](const ImageHandle& h, const ARGBColor& v) { setColor(h.item().color, v); })
             .property(
                 "shadow_color", +[](const ImageHandle& h) { return colorOf(h, 1); },
                 +[](const ImageHandle& h, const ARGBColor& v) { setColor(h.item().shadow.color, v); })
             .property(
                 "frame",
                 +[](const ImageHandle& h) {
                     // Made from the live item, so reading the property of a dead Image fails here
                     // and not at the first use of the frame.
                     return FrameHandle{ScriptRef<Item>(h.item().lifeToken()), 0};
                 })
             .property(
                 "mask_frame",
                 +[](const ImageHandle& h) {
                     // The same item reference as for "frame"; only the 1 makes it lead to the
                     // mask.
                     return FrameHandle{ScriptRef<Item>(h.item().lifeToken()), 1};
                 })
             .property(
                 "scrollX", +[](const ImageHandle& h) { return scrollGet(h.item().scroll.x); },
                 +[](const ImageHandle& h, double v) { setScroll(h, h.item().scroll.x, v); })
             .property(
                 "scrollY", +[](const ImageHandle& h) { return scrollGet(h.item().scroll.y); },
                 +[](const ImageHandle& h, double v) { setScroll(h, h.item().scroll.y, v); })
             .property(
                 "mScrollX", +[](const ImageHandle& h) { return h.item().animation.mScrollX; },
                 +[](const ImageHandle& h, double v) { setFloat(h, h.item().animation.mScrollX, v); })
             .property(
                 "mScrollY", +[](const ImageHandle& h) { return h.item().animation.mScrollY; },
                 +[](const ImageHandle& h, double v) { setFloat(h, h.item().animation.mScrollY, v); })
             .property(
                 "power", +[](const ImageHandle& h) { return h.item().animation.postPower; },
                 +[](const ImageHandle& h, double v) { setFloat(h, h.item().animation.postPower, v); })
             .property("physics_dynamic", &physicsGet, &physicsSet)
             .property("physics_gravity", &physicsGet, &physicsSet)
             .property("physics_trigger", &physicsGet, &physicsSet)
             .property("physics_enable", &physicsGet, &physicsSet)
             .def("setEvent", &setEvent)
             .def("getEvent", &getEvent)
             .def("set", &imageSetTexture)
             .def("setIndex", &imageSetIndex)
             .def("setAnim", &imageSetAnim)
             .def("setMask", &imageSetMask)
             .def("setParticle", &setParticle)
             .def("resetParticle", &resetParticle)
             .def("pauseParticle", &pauseParticle)
             .def("setParticleMask", &imageSetParticleMask)
             .def("setParticleEffect", &setParticleEffect)
             .def("testParticleEffect", &testParticleEffect)
             .def("resetParticleEffect", &resetParticleEffect)
             .def("setVideo", &imageSetVideo)
             .def("call_event", &callEvent)
             .def("getName", &getName)
             .def("setText", &setText)
             .def("attachModel", &attachModel)
             .def("attachModel", &attachModelPoint)
             .def("attachImage", &attachImage)
             .def("attachSF", &attachSF)
             .def("deattach", &deattach)
             .def("getAttachedImage", &getAttachedImage)
             .def("attach", &attach)
             .def("childsCount", &childsCount)
             .def("childsObject", &childsObject)
             .def("testEffect", &testEffect)
             .def("setEffect", &setEffect)
             .def("setupScroll", &setupScroll)
             .def("getScrollX", &getScrollX)
             .def("getScrollY", &getScrollY)
             .def("getScrollXY", &getScrollXY)
             .def("wrapScrollX", &wrapScrollX)
             .def("wrapScrollY", &wrapScrollY)
             .def("setEffect", &setPostEffect),
         class_<StillFrameHandle>("StillFrame")
             .def("classof", &stillFrameClassof)
             .def("create", &stillFrameCreate)
             .def("get", &stillFrameGet)
             .def("test", &stillFrameTest)
             .def("delete", &stillFrameDelete)
             .def("delete", &stillFrameDeleteNamed)
             .def("count", &stillFrameCount)
             .property(
                 "event_debug", +[](const StillFrameHandle& h) { return h.data().event_debug; },
                 +[](const StillFrameHandle& h, bool v) { h.data().event_debug = v; })
             .def(
                 "setGravity",
                 +[](const StillFrameHandle& h, float, float) {
                     // Called for its check alone: missing still frames are dealt with before the
                     // line about physics is logged. The two numbers are ignored.
                     h.data();
                     engineLog().scriptError("This EXE not support physics");
                 })
             .property(
                 "onTriggerEnter", +[](const StillFrameHandle& h) { return h.data().onTriggerEnter; },
                 +[](const StillFrameHandle& h, const std::string& v) { h.data().onTriggerEnter = v; })
             .property(
                 "onTriggerLeave", +[](const StillFrameHandle& h) { return h.data().onTriggerLeave; },
                 +[](const StillFrameHandle& h, const std::string& v) { h.data().onTriggerLeave = v; }))];
    // The one instance scripts work with. It lives inside the Lua state it points to.
    globals(state)["stillframe"] = StillFrameHandle{state};
    // Screens described by script variables are built into these still frames.
    StillFrameBuilders builders;
    // Can be installed before any still frames exist, because buildRow asks the provider only when
    // a row is built.
    builders.buildRow = &buildRow;
    setStillFrameBuilders(builders);
}

// ---- "UnicodeEdit" (the class itself in UnicodeEditScript.cpp) ----

StillFrameScriptDataItem* stillFrameItemAt(lua_State* state, int index) {
    // An index past the top of the stack has no type, so a missing argument returns null here just
    // like one of the wrong type.
    if (!state || lua_type(state, index) != LUA_TUSERDATA) return nullptr;
    luabind::object value(luabind::from_stack(state, index));
    try {
        // Null has two meanings for the caller: the value is no Image, or it is one whose item is
        // gone.
        return luabind::object_cast<const ImageHandle*>(value)->ref.get();
    } catch (const luabind::cast_failed&) {
        // Userdata of another class is an ordinary answer here and not an error, so nothing is
        // logged.
        return nullptr;
    }
}

void registerUnicodeEditClass(lua_State* state, ScriptEngine&) { registerUnicodeEditScript(state); }

void registerFrameClass(lua_State* state, ScriptEngine&) {
    using namespace luabind;
    // The script names differ from the fields: x, y, dx and dy are left, top, width and height.
    // One class serves both image and mask, since the handle decides which of them is meant.
    module(state)[class_<FrameHandle>("Frame")
                      .def("classof", &frameClassof)
                      .property("x", &frameGet<&StillFrameItemImage::left>, &frameSet<&StillFrameItemImage::left>)
                      .property("y", &frameGet<&StillFrameItemImage::top>, &frameSet<&StillFrameItemImage::top>)
                      .property("dx", &frameGet<&StillFrameItemImage::width>, &frameSet<&StillFrameItemImage::width>)
                      .property("dy", &frameGet<&StillFrameItemImage::height>, &frameSet<&StillFrameItemImage::height>)
                      .property("sx", &frameGetSpeed<0>, &frameSetSpeed<0>)
                      .property("sy", &frameGetSpeed<1>, &frameSetSpeed<1>)
                      .property("sdx", &frameGetSpeed<2>, &frameSetSpeed<2>)
                      .property("sdy", &frameGetSpeed<3>, &frameSetSpeed<3>)];
}
