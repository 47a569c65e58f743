// "ScreenActions" and its global "actions": inspection and editing of the
// current scene's screen actions. The selected screen belongs to the
// scene's holder; each script object keeps its own selected action (layer)
// name. Indices given to scripts are 1-based. Edits change the loaded data
// in memory only.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include <lua.hpp>
#include <luabind/luabind.hpp>

#include "app/GameCore.h"
#include "effects/Sprite.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "game/SceneActionDataManager.h"
#include "game/lua/GameScripts.h"
#include "scene/ObjectRepository.h"
#include "scene/Scene.h"
#include "script/ScriptBinding.h"

namespace {

constexpr const char kNoScreen[] = "Can't access to current screen: Select screen first";
constexpr const char kSelectAction[] = "Select action first";
// Screens and actions are found by name, and the empty name selects none.
constexpr const char kEmptyName[] = "the empty name means none";

// Holds the action's name, not a pointer or an index, because edits insert and erase actions. Each
// call looks the name up again in the screen selected at that moment, so a name that no longer
// fits finds nothing instead of pointing at a moved action.
struct ScreenActionScript {
    // An empty string means that no action is selected; currentAction and layerDel test just the
    // first byte for this.
    char layer[128] = {};
};

Log& log() { return engineLog(); }

// The 16 colours of new actions, 0xRRGGBB.
constexpr std::uint32_t kPalette[16] = {0xEB1A29, 0xCD3196, 0x8522AA, 0x3300FF, 0x00EAFF, 0x00FF84,
                                        0xCCFF00, 0xFFFC00, 0xFFC000, 0xFF9000, 0xC5C4FA, 0xFAC4EE,
                                        0xF6B2BA, 0xF0F6B2, 0xB2F6B4, 0xC6B2F6};

// Null when there are no actions to work on, so callers test the result before they touch the
// screens.
SceneActionData* data() { return gameCore.scene_getActionsData(); }

// The selected screen; logged when there is none.
ActionScreen* screenOrLog() {
    ActionScreen* screen = gameCore.scene_getActionsScreen();
    if (!screen) log().error("%s", kNoScreen);
    return screen;
}

// The object's current action: none silently when its name is empty or
// not in the screen; a missing screen is logged when report is set.
ScreenAction* currentAction(const ScreenActionScript& self, bool report = true) {
    // Tested before the screen is asked for, so an object without a selection does not also log a
    // missing screen.
    if (!self.layer[0]) return nullptr;
    ActionScreen* screen = report ? screenOrLog() : gameCore.scene_getActionsScreen();
    if (!screen) return nullptr;
    const std::int32_t index = screen->find(self.layer);
    // The pointer goes into the screen's own list. Use it at once and fetch it again after an
    // insert or erase, which may move the actions.
    return index < 0 ? nullptr : &screen->actions[static_cast<std::size_t>(index)];
}

// For methods that need a selected action. With a name set but no screen, two lines are logged:
// the missing screen from currentAction, then the request to select an action. With an empty name
// only the second appears.
ScreenAction* currentOrLog(const ScreenActionScript& self) {
    ScreenAction* action = currentAction(self);
    if (!action) log().error("%s", kSelectAction);
    return action;
}

// The named action of the selected screen; logged when missing.
ScreenAction* namedAction(const std::string& name) {
    ActionScreen* screen = screenOrLog();
    if (!screen) return nullptr;
    const std::int32_t index = screen->find(name.c_str());
    // The comma logs first and then yields the null pointer; the same form is used below to log
    // and return a string or -1.
    if (index < 0) return log().error("Can't find action [%s]", name.c_str()), nullptr;
    return &screen->actions[static_cast<std::size_t>(index)];
}

const char* classof(const ScreenActionScript&) { return "ScreenActions"; }

// ---- Properties

std::string getScreen(const ScreenActionScript&) { return gameCore.scene_getActionsName(); }
// Leaves the object's layer name as it is, so the next layer call looks for that same name in the
// newly selected screen.
void setScreen(ScreenActionScript&, const std::string& name) { gameCore.scene_selectActionsScreen(name.c_str()); }

std::string getLayer(const ScreenActionScript& self) { return self.layer; }
// Takes the name without looking it up, so it may be set before the screen is selected; a name
// that does not exist shows up only in a later call. The empty name clears the selection.
void setLayer(ScreenActionScript& self, const std::string& name) {
    // Logged before the copy, while self.layer still holds the old name.
    log().message("Select screen %s action from %s to %s", gameCore.scene_getActionsName(), self.layer, name.c_str());
    copyName128(self.layer, name.c_str());
}

bool getVisible(const ScreenActionScript& self) {
    // Passing false keeps a mere read of the property from logging a missing screen; with no
    // action the answer is simply false.
    const ScreenAction* action = currentAction(self, false);
    return action && !(action->flags & kScreenActionHidden);
}
void setVisible(ScreenActionScript& self, bool visible) {
    ScreenAction* action = currentAction(self);
    if (!action) {
        log().error("To change action visibility select action first");
        return;
    }
    // The stored bit means hidden, so showing clears it and hiding sets it. The other flag bits
    // stay unchanged.
    action->flags = visible ? (action->flags & ~kScreenActionHidden) : (action->flags | kScreenActionHidden);
    log().message("%s screen action grid [%s]", visible ? "Show" : "Hide", action->name);
}

// Indexes, orders, cells and the cursor are whole numbers: NaN or an
// endless number is refused before a cast could make it 0, a meaningful
// value.
bool wholeArgument(double number, int& out, const char* what) {
    std::int32_t whole = 0;
    if (!wholeScriptNumber(number, whole, what)) return false;
    // Written only after the conversion succeeded; on refusal the caller's variable keeps its
    // value and the caller gives up.
    out = whole;
    return true;
}

// ---- Screens

int screenCount(const ScreenActionScript&) {
    const SceneActionData* d = data();
    // -1 tells a script that there is no action data, while 0 means data without screens.
    return d ? static_cast<int>(d->screens.size()) : -1;
}

// Failures come back as marker strings: "INVALID" without action data, "INVALID_INDEX" for a bad
// number.
std::string screenName(const ScreenActionScript&, double number) {
    int i = 0;
    if (!wholeArgument(number, i, "get screen name")) return "INVALID_INDEX";
    const SceneActionData* d = data();
    if (!d) return log().error("s_getScreenName:Can't operate with screens: load scene first"), "INVALID";
    // The lower bound is tested first, so a negative number never reaches the unsigned cast. With
    // 3 screens, 1 to 3 pass and 3 reads position 2; 0 and 4 are refused.
    if (i < 1 || static_cast<std::size_t>(i) > d->screens.size())
        return log().error("Fail get screen name: Invalid screen index %i", i), "INVALID_INDEX";
    return d->screens[static_cast<std::size_t>(i - 1)].name;
}

bool screenTest(const ScreenActionScript&, const std::string& name) {
    const SceneActionData* d = data();
    // Also answers false without action data and logs nothing itself, so scripts can use it to
    // probe for a name.
    return d && d->find(name.c_str()) >= 0;
}

// Renames the selected screen by taking it out of the list and inserting it under the new name.
// The insert decides where it lands, so an index a script got earlier may no longer fit. All
// checks come before the first change, so a refused name leaves the data as it was.
bool screenRename(ScreenActionScript&, const std::string& newName) {
    SceneActionData* d = data();
    if (!d) return log().error("s_changeScreenName:Can't operate with screens: load scene first");
    const std::string selected = gameCore.scene_getActionsName();
    const std::int32_t index = selected.empty() ? -1 : d->find(selected.c_str());
    if (index < 0) return log().error("s_changeScreenName: Can't rename screen: Select screen first");
    // The name as stored (cut to its field) is the one that must be free.
    char stored[sizeof(ActionScreen::name)] = {};
    copyName128(stored, newName.c_str());
    if (!stored[0]) return log().error("s_changeScreenName: Can't rename screen [%s]: %s", selected.c_str(), kEmptyName);
    // Has to come before the search for a used name, which would find this very screen and refuse.
    // A long name that is cut to the present one also counts as unchanged.
    if (selected == stored) return true;
    if (d->find(stored) >= 0) return log().error("can't rename screen: name already used");
    // Moved out before the erase, which destroys the element in the list together with what it
    // holds.
    ActionScreen screen = std::move(d->screens[static_cast<std::size_t>(index)]);
    d->screens.erase(d->screens.begin() + index);
    std::memcpy(screen.name, stored, sizeof(stored));
    // The search above found the name free, so a refusal here means that find and insert disagree
    // about the names.
    if (!d->insert(std::move(screen))) return log().error("PANIC: STRUCTURE BROKEN");
    // Selects the screen again by its new name, since the old one is no longer in the data.
    return gameCore.scene_selectActionsScreen(stored);
}

// Adds an empty screen without selecting it; a script sets the "screen" property before it adds
// actions there.
bool screenAdd(ScreenActionScript&, const std::string& name) {
    SceneActionData* d = data();
    if (!d) return log().error("s_addScreen: Can't operate with screens: load scene first");
    ActionScreen screen;
    // The name is cut to its field before it is checked and inserted, so insert compares the
    // stored form with the other screens.
    copyName128(screen.name, name.c_str());
    if (!screen.name[0]) return log().error("s_addScreen: can't add new screen: %s", kEmptyName);
    if (!d->insert(std::move(screen))) return log().error("s_addScreen: can't add new screen: name already used");
    return true;
}

// Deletes the selected screen with its actions. The script object's layer name is not cleared, but
// it finds nothing until a screen is selected again.
bool screenDel(ScreenActionScript&) {
    SceneActionData* d = data();
    if (!d) return log().error("s_delScreen: Can't operate with screens: load scene first");
    const std::string selected = gameCore.scene_getActionsName();
    if (selected.empty()) return log().error("s_delScreen: Can't delete screen: Select screen first");
    const std::int32_t index = d->find(selected.c_str());
    if (index < 0) return log().error("PANIC: STRUCTURE BROKEN");
    d->screens.erase(d->screens.begin() + index);
    // The deleted name must not stay selected, so the empty name is selected; the script receives
    // the result of that selection.
    return gameCore.scene_selectActionsScreen("");
}

// ---- Actions of the selected screen

int layerCount(const ScreenActionScript&) {
    const ActionScreen* screen = screenOrLog();
    // 0 means a screen without actions, -1 that no screen is selected.
    return screen ? static_cast<int>(screen->actions.size()) : -1;
}

// The position of a 1-based index, or -1 (logged).
std::int32_t actionIndex(const ActionScreen& screen, int i) {
    const int count = static_cast<int>(screen.actions.size());
    if (i < 1 || i > count) return log().error("Invalid action index %i (1..%i)", i, count), -1;
    return i - 1;
}

// Counts in the order in which the screen stores its actions; layerSortedName counts by their
// order values instead.
std::string layerName(const ScreenActionScript&, double number) {
    int i = 0;
    if (!wholeArgument(number, i, "get action name")) return "INVALID_INDEX";
    const ActionScreen* screen = screenOrLog();
    if (!screen) return "INVALID";
    const std::int32_t index = actionIndex(*screen, i);
    return index < 0 ? "INVALID_INDEX" : screen->actions[static_cast<std::size_t>(index)].name;
}

// Names the action at a given rank, highest order value first. The ranking is built anew at each
// call, so it follows changes of order at once, and a loop over all names sorts once per name.
std::string layerSortedName(const ScreenActionScript&, double number) {
    int i = 0;
    if (!wholeArgument(number, i, "get sorted action name")) return "INVALID_INDEX";
    const ActionScreen* screen = screenOrLog();
    if (!screen) return "INVALID";
    const std::int32_t index = actionIndex(*screen, i);
    if (index < 0) return "INVALID_INDEX";
    // Positions are sorted instead of the actions, so the screen's own list keeps its sequence and
    // indices given to layer_name stay right.
    std::vector<std::size_t> order(screen->actions.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Stable, so actions with equal order keep their stored sequence. Orders 2, 7, 2 give
    // positions 1, 0, 2: rank 1 is the second action, rank 2 the first and rank 3 the third.
    std::stable_sort(order.begin(), order.end(), [screen](std::size_t a, std::size_t b) {
        return screen->actions[a].order > screen->actions[b].order;
    });
    return screen->actions[order[static_cast<std::size_t>(index)]].name;
}

bool layerTest(const ScreenActionScript&, const std::string& name) {
    const ActionScreen* screen = screenOrLog();
    return screen && screen->find(name.c_str()) >= 0;
}

// Renames the object's current action in the same way as screenRename: check everything, take the
// action out, insert it under the new name. Its position in the screen may change.
bool layerRename(ScreenActionScript& self, const std::string& newName) {
    // The name as stored (cut to its field) is the one that must be free.
    char stored[sizeof(ScreenAction::name)] = {};
    copyName128(stored, newName.c_str());
    if (!stored[0]) return log().error("Can't rename action [%s]: %s", self.layer, kEmptyName);
    // An unchanged name succeeds before the screen is even asked for; further down, the search
    // would find the action itself and call the name used.
    if (std::strcmp(stored, self.layer) == 0) return true;
    ActionScreen* screen = screenOrLog();
    if (!screen) return false;
    if (screen->find(stored) >= 0)
        return log().error("Can't rename action [%s] to [%s]: Name already used", self.layer, newName.c_str());
    const std::int32_t index = screen->find(self.layer);
    if (index < 0) return log().error("s_changeActionName: Can't get current action data");
    // The action is moved out whole, so its flags, colour, order and help position go along to the
    // new name.
    ScreenAction action = std::move(screen->actions[static_cast<std::size_t>(index)]);
    screen->actions.erase(screen->actions.begin() + index);
    std::memcpy(action.name, stored, sizeof(stored));
    if (!screen->insert(std::move(action))) return log().error("PANIC: STRUCTURE BROKEN");
    // The selection must follow the new name, or the next call would search for the old one and
    // find nothing. Another script object that selected the old name is not updated.
    copyName128(self.layer, stored);
    return true;
}

// Adds an action to the selected screen without selecting it; the script sets "layer" to work on
// it.
bool layerAdd(ScreenActionScript&, const std::string& name) {
    ActionScreen* screen = gameCore.scene_getActionsScreen();
    if (!screen) return log().error("s_addAction: Can't access to current screen: Select screen first");
    ScreenAction action;
    copyName128(action.name, name.c_str());
    if (!action.name[0]) return log().error("s_addAction: Can't add action: %s", kEmptyName);
    // The colour goes by the number of actions already there: the first gets entry 0, the
    // sixteenth entry 15 and the seventeenth entry 0 again. After deletions a colour may therefore
    // come up twice earlier.
    const std::uint32_t rgb = kPalette[screen->actions.size() % 16];
    // Shifts of 16, 8 and 0 take out red, green and blue, scaled to 0..1. For 0xEB1A29 the bytes
    // are 235, 26 and 41, which give about 0.92, 0.10 and 0.16.
    for (int c = 0; c < 3; ++c) action.colour[c] = static_cast<float>((rgb >> (16 - 8 * c)) & 0xFF) / 255.0f;
    if (!screen->insert(std::move(action)))
        return log().error("s_addAction: Can't add action [%s]: name already used", name.c_str());
    return true;
}

bool layerDel(ScreenActionScript& self) {
    ActionScreen* screen = gameCore.scene_getActionsScreen();
    if (!screen) return log().error("s_delAction: Can't delete action: Select screen first");
    if (!self.layer[0]) return log().error("s_delAction: select action before delete");
    const std::int32_t index = screen->find(self.layer);
    if (index < 0) return log().error("s_delAction: current action NOT FOUND");
    screen->actions.erase(screen->actions.begin() + index);
    // Clears the selection, so later calls ask for an action to be selected instead of searching
    // for the deleted name.
    std::memset(self.layer, 0, sizeof(self.layer));
    return true;
}

int layerGetOrder(const ScreenActionScript& self) {
    const ScreenAction* action = currentOrLog(self);
    return action ? action->order : -1;
}

// Sets the current action's order and keeps it unique: a value held by another action of the
// screen is refused. With A at 3 and B at 5, setting A to 5 fails and names B, while 4 is
// accepted.
bool layerSetOrder(ScreenActionScript& self, double number) {
    int order = 0;
    if (!wholeArgument(number, order, "set action order")) return false;
    if (order < 0) return log().error("Can't set negative action order value");
    ScreenAction* action = currentAction(self);
    if (!action) return log().error("%s", kSelectAction);
    if (action->order == order) return true;
    const ActionScreen* screen = gameCore.scene_getActionsScreen();
    if (!screen) return log().error("%s", kNoScreen);
    for (const ScreenAction& other : screen->actions)
        if (&other != action && other.order == order)
            return log().error("Can't set action [%s] order to [%i], already used by action [%s]", action->name, order,
                               other.name);
    action->order = order;
    return true;
}

int getLayerOrder(const ScreenActionScript&, const std::string& name) {
    const ScreenAction* action = namedAction(name);
    // A missing action gives 0 here but -1 in layerGetOrder. An action can have order 0 too, so a
    // script that must tell them apart asks layer_test first.
    return action ? action->order : 0;
}

// Takes whatever whole number it is given without comparing it to other actions, so several may
// share an order; layerSortedName then lists them in stored sequence.
bool setLayerOrder(ScreenActionScript&, const std::string& name, double number) {
    int order = 0;
    // The temporary string lives until the end of this full expression, so its pointer stays valid
    // during the call.
    if (!wholeArgument(number, order, ("set order of action [" + name + "]").c_str())) return false;
    ScreenAction* action = namedAction(name);
    if (!action) return false;
    action->order = order;
    return true;
}

int layerGetX(const ScreenActionScript& self) {
    const ScreenAction* action = currentOrLog(self);
    // -1 lies outside the range that layerSetXY accepts, so it marks a missing action.
    return action ? action->helpX : -1;
}

int layerGetY(const ScreenActionScript& self) {
    const ScreenAction* action = currentOrLog(self);
    return action ? action->helpY : -1;
}

// Both numbers are converted and checked before either is stored, so a refused call leaves the old
// position whole.
bool layerSetXY(ScreenActionScript& self, double numberX, double numberY) {
    int x = 0;
    int y = 0;
    if (!wholeArgument(numberX, x, "set action help x,y") || !wholeArgument(numberY, y, "set action help x,y"))
        return false;
    // The upper limit belongs to the range on both axes: 1024 is accepted, 1025 refused.
    if (x < 0 || x > 1024 || y < 0 || y > 1024)
        return log().error("s_setActionHelpXY: Invalid x,y values: Out of bounds");
    ScreenAction* action = currentOrLog(self);
    if (!action) return false;
    action->helpX = x;
    action->helpY = y;
    return true;
}

// Sets or clears one cell of the current action's grid. Unlike screen and action indices, cells
// count from 0.
bool layerSet(ScreenActionScript& self, double numberX, double numberY, bool value) {
    int x = 0;
    int y = 0;
    if (!wholeArgument(numberX, x, "set action cell") || !wholeArgument(numberY, y, "set action cell"))
        return false;
    // The width and height themselves are refused, so setCell only gets cells inside the grid.
    if (x < 0 || x >= kActionGridWidth || y < 0 || y >= kActionGridHeight)
        return log().error("s_setActionValue: Invalid x,y values: Out of bounds");
    ScreenAction* action = currentOrLog(self);
    if (!action) return false;
    action->setCell(x, y, value);
    return true;
}

// A colour component that is no finite number is refused: the grid would be
// drawn with it.
bool layerSetColor(ScreenActionScript& self, double r, double g, double b) {
    // Collected here first, so that a refused third component does not leave the action with two
    // new ones.
    float rgb[3] = {};
    for (int i = 0; i < 3; ++i)
        if (!floatScriptNumber(i == 0 ? r : i == 1 ? g : b, rgb[i], "set action color")) return false;
    ScreenAction* action = currentOrLog(self);
    if (!action) return false;
    for (int i = 0; i < 3; ++i) action->colour[i] = rgb[i];
    return true;
}

// C picks the component: 0 red, 1 green, 2 blue, as registered below. -1 marks a missing action.
template <int C>
float layerGetColor(const ScreenActionScript& self) {
    const ScreenAction* action = currentOrLog(self);
    return action ? action->colour[C] : -1.0f;
}

// Reads a named action whatever the object has selected. A missing one gives 0, so only the log
// line sets it apart from a component that is 0.
template <int C>
float getLayerColor(const ScreenActionScript&, const std::string& name) {
    const ScreenAction* action = namedAction(name);
    return action ? action->colour[C] : 0.0f;
}

void beginDraw(ScreenActionScript&, bool mode) { gameCore.scene_beginActionDraw(mode); }
void endDraw(ScreenActionScript&) { gameCore.scene_finishActionDraw(); }
void setCursor(ScreenActionScript&, double number) {
    int cursor = 0;
    // The cursor changes only if the number was accepted; the script gets no answer either way.
    if (wholeArgument(number, cursor, "set screen cursor")) gameCore.scene_setScreenCursor(cursor);
}

bool getLayerVisible(const ScreenActionScript&, const std::string& name) {
    const ScreenAction* action = namedAction(name);
    // A missing action reads as not visible, and namedAction logs it.
    return action && !(action->flags & kScreenActionHidden);
}

bool setLayerVisible(ScreenActionScript&, const std::string& name, bool visible) {
    ScreenAction* action = namedAction(name);
    if (!action) return false;
    action->flags = visible ? (action->flags & ~kScreenActionHidden) : (action->flags | kScreenActionHidden);
    return true;
}

int getLayerX(const ScreenActionScript&, const std::string& name) {
    const ScreenAction* action = namedAction(name);
    return action ? action->helpX : 0;
}

int getLayerY(const ScreenActionScript&, const std::string& name) {
    const ScreenAction* action = namedAction(name);
    return action ? action->helpY : 0;
}

// The sprite named like screen i, or null (logged by the lookup).
const Sprite* screenSprite(int i) {
    const SceneActionData* d = data();
    // A bad index gives null without a message, as the callers answer 0 for it.
    if (!d || i < 1 || static_cast<std::size_t>(i) > d->screens.size()) return nullptr;
    GameObjectLink link;
    if (!gameCore.scene_findSprite(d->screens[static_cast<std::size_t>(i - 1)].name, true, link)) return nullptr;
    // The lookup yields a link, which the object repository turns into the object; that can give
    // null, so the result is tested before use.
    const GameObject* object = gameCore.objects ? gameCore.objects->access(link) : nullptr;
    // The type is checked first, because the static_cast itself would accept another kind of
    // object.
    return object && object->getType() == ObjectSprite ? static_cast<const Sprite*>(object) : nullptr;
}

float getScreenX(const ScreenActionScript&, double number) {
    int i = 0;
    // The sprite is looked up only when the number was accepted. Each failure ends as 0, which may
    // also be a real position.
    const Sprite* sprite = wholeArgument(number, i, "get screen x") ? screenSprite(i) : nullptr;
    return sprite ? sprite->screenX : 0.0f;
}

float getScreenY(const ScreenActionScript&, double number) {
    int i = 0;
    const Sprite* sprite = wholeArgument(number, i, "get screen y") ? screenSprite(i) : nullptr;
    return sprite ? sprite->screenY : 0.0f;
}

bool exportActions(ScreenActionScript&) {
    log().message("Export scene actions");
    return false;
}

// Moves the position up by one, as scripts count from 1: 0 becomes 1 and -1 becomes 0.
int test(const ScreenActionScript&) { return gameCore.scene_actionAtCursor() + 1; }

}  // namespace

// Binds the methods, then creates the global. No constructor is bound, so Lua code cannot make
// further objects by calling the class.
void registerScreenActionsClass(lua_State* state, ScriptEngine&) {
    using namespace luabind;
    // A Lua object cannot hold both a method and a property named "visible":
    // the property (the current action's grid) is the one registered; the
    // actions screen is shown through the game core.
    module(state)[class_<ScreenActionScript>("ScreenActions")
                      .def("classof", &classof)
                      .def("screen_count", &screenCount)
                      .def("screen_name", &screenName)
                      .def("screen_test", &screenTest)
                      .def("screen_rename", &screenRename)
                      .def("screen_add", &screenAdd)
                      .def("screen_del", &screenDel)
                      .def("layer_count", &layerCount)
                      .def("layer_name", &layerName)
                      .def("layer_sorted_name", &layerSortedName)
                      .def("layer_test", &layerTest)
                      .def("layer_rename", &layerRename)
                      .def("layer_add", &layerAdd)
                      .def("layer_del", &layerDel)
                      .def("layer_getOrder", &layerGetOrder)
                      .def("layer_setOrder", &layerSetOrder)
                      .def("get_layer_order", &getLayerOrder)
                      .def("set_layer_order", &setLayerOrder)
                      .def("layer_getX", &layerGetX)
                      .def("layer_getY", &layerGetY)
                      .def("layer_setXY", &layerSetXY)
                      .def("layer_set", &layerSet)
                      .def("layer_setColor", &layerSetColor)
                      .def("layer_getColorR", &layerGetColor<0>)
                      .def("layer_getColorG", &layerGetColor<1>)
                      .def("layer_getColorB", &layerGetColor<2>)
                      .def("get_layer_colorR", &getLayerColor<0>)
                      .def("get_layer_colorG", &getLayerColor<1>)
                      .def("get_layer_colorB", &getLayerColor<2>)
                      .def("beginDraw", &beginDraw)
                      .def("endDraw", &endDraw)
                      .def("setCursor", &setCursor)
                      .def("get_layer_visible", &getLayerVisible)
                      .def("set_layer_visible", &setLayerVisible)
                      .def("get_layer_x", &getLayerX)
                      .def("get_layer_y", &getLayerY)
                      .def("get_screen_x", &getScreenX)
                      .def("get_screen_y", &getScreenY)
                      .def("export", &exportActions)
                      .def("test", &test)
                      .property("screen", &getScreen, &setScreen)
                      .property("layer", &getLayer, &setLayer)
                      .property("visible", &getVisible, &setVisible)];
    // Must follow the registration, since luabind can only hand over an object whose class it
    // knows. Lua keeps its own copy, so a layer selected through "actions" stays selected for
    // every script that uses this global.
    globals(state)["actions"] = ScreenActionScript{};
}
