/*
 * Owns the table of 2D items and carries them through a frame: it settles which item the pointer
 * is over, updates parents before children, and draws the visible ones layer by layer through quad
 * batches. Pointer events end in sendEvent, which calls the Lua function named by the item's
 * handler. Such a handler can create or delete items in the middle of a walk, so the walks index
 * the table afresh, compare removals_ or ask contains before they touch a pointer again. The unit
 * quad's vertex buffer belongs to the device: releaseMedia drops it with the textures, and
 * createVertexBuffer must succeed before drawScreenQuad can draw.
 */
#include "ui/StillFrameData.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>

#include "app/GameCore.h"
#include "foundation/Log.h"
#include "foundation/TimeCore.h"
#include "input/InputCore.h"
#include "input/InputVirtualButton.h"
#include "render/FontData.h"
#include "render/QuadBatch.h"
#include "render/RenderCore.h"
#include "render/VideoCore.h"
#include "render/shaders/ShaderCore.h"
#include "render/states/DXStateCache.h"
#include "script/ScriptEngine.h"
#include "ui/StillFrameSettings.h"
#include "ui/lua/UiScripts.h"

namespace {

// Counted in bytes. Names that agree in their first 127 bytes are the same name to create and
// find, since both cut before they compare.
constexpr std::size_t kNameLength = 127;
// render starts its sweep here and ends the round if an item answers with a lower layer.
constexpr std::int32_t kFirstLayer = -100;

// The name as items hold it: cut and lower-cased; false (with the message)
// for a null or empty name.
bool itemName(const char* name, std::string& out) {
    if (!name || !*name) {
        engineLog().scriptError("stillframe: SF name is %s", name ? "EMPTY STRING" : "NULL PTR");
        return false;
    }
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
    // plain char holds for bytes above 127.
    out.assign(name, std::min(std::strlen(name), kNameLength));
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return true;
}

// Does nothing while no script engine exists, so the lookups can report a miss from native code as
// well.
void logScriptPosition() {
    if (gameCore.script) gameCore.script->logCallPosition();
}

// Still frames take the pointer and its buttons only in input modes 2 and 3.
bool pointerGate() {
    const std::int32_t mode = currentInputMode();
    return mode == 2 || mode == 3;
}

// Callers index the handler array with the event right after this check, so it has to come first.
// The item serves the message alone and may be null.
bool validEvent(std::int32_t event, const char* what, const StillFrameScriptDataItem* item) {
    if (event >= 0 && event < EventCount) return true;
    return engineLog().scriptError("%s: invalid event index %d for sf [%s]", what, event,
                                   item ? item->name.c_str() : "NULL");
}

// The unit quad: two triangles of x, y, z, u, v centred on the origin.
constexpr float kUnitQuad[6][5] = {{-0.5f, -0.5f, 0.0f, 0.0f, 0.0f}, {-0.5f, 0.5f, 0.0f, 0.0f, 1.0f},
                                   {0.5f, -0.5f, 0.0f, 1.0f, 0.0f},  {-0.5f, 0.5f, 0.0f, 0.0f, 1.0f},
                                   {0.5f, -0.5f, 0.0f, 1.0f, 0.0f},  {0.5f, 0.5f, 0.0f, 1.0f, 1.0f}};

}  // namespace

StillFrameData::~StillFrameData() {
    // releaseAll empties the table but keeps the quad buffer, so the buffer needs its own release
    // here.
    releaseAll();
    releaseQuadBuffer();
}

// ---- the table ----

StillFrameScriptDataItem* StillFrameData::create(const char* name) {
    std::string held;
    // Compared before any lower-casing, so "$auto" must be spelt exactly so. It skips the name and
    // duplicate checks and hands the item a null name.
    const bool automatic = name && std::strcmp(name, "$auto") == 0;
    if (!automatic) {
        if (!itemName(name, held)) return nullptr;
        if (find(held.c_str())) {
            engineLog().error(" stillframe:create(%s)  -> This name already used", held.c_str());
            return nullptr;
        }
    }
    // The table holds unique_ptrs, so the returned pointer stays good when the vector grows or
    // reorders; it ends with the item's deletion or releaseAll.
    items_.push_back(std::make_unique<StillFrameScriptDataItem>(automatic ? nullptr : held.c_str()));
    return items_.back().get();
}

StillFrameScriptDataItem* StillFrameData::create(const char* name, const char* texture, float x, float y,
                                                 float width, float height) {
    StillFrameScriptDataItem* item = create(name);
    if (!item) return nullptr;
    item->x = x;
    item->y = y;
    item->width = width;
    item->height = height;
    if (texture && *texture) item->image.setSource(*item, texture, 0);
    return item;
}

StillFrameScriptDataItem* StillFrameData::get(const char* name) const {
    std::string held;
    if (!itemName(name, held)) return nullptr;
    StillFrameScriptDataItem* item = find(held.c_str());
    if (!item) {
        logScriptPosition();
        engineLog().scriptError(" stillframe:get(%s) -> Can't find stillframe", held.c_str());
    }
    return item;
}

bool StillFrameData::test(const char* name) const {
    std::string held;
    return itemName(name, held) && find(held.c_str());
}

// A linear search that cuts and lower-cases the name itself, so callers may pass it raw. The index
// is written on a hit alone, and it holds until the next deletion, which can move the last item to
// another place.
StillFrameScriptDataItem* StillFrameData::find(const char* name, std::int32_t* index) const {
    if (!name) return nullptr;
    std::string held(name, std::min(std::strlen(name), kNameLength));
    std::transform(held.begin(), held.end(), held.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->name == held) {
            if (index) *index = static_cast<std::int32_t>(i);
            return items_[i].get();
        }
    return nullptr;
}

// Compares addresses without reading through the pointer, so it can be asked about an item that
// may already be freed.
bool StillFrameData::contains(const StillFrameScriptDataItem* item) const {
    return item && std::any_of(items_.begin(), items_.end(), [&](const auto& p) { return p.get() == item; });
}

void StillFrameData::deleteObject(StillFrameScriptDataItem* item) {
    Log& log = engineLog();
    if (!item) {
        logScriptPosition();
        log.scriptError("stillframe:del(obj_image)  -> argument must be not NULL");
        return;
    }
    auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& p) { return p.get() == item; });
    if (it == items_.end()) {
        log.scriptError("[%s]:stillframe:del(obj_image)  -> Object not found", item->name.c_str());
        return;
    }
    // sendEvent sets this flag around the Lua call. Refusing here keeps alive the item whose
    // handler is running, which the script still holds.
    if (item->flags & ItemInHandler) {
        log.scriptError("**DELETING IGNORED** Image [%s] cannot delete self inside event handler. Delete method must "
                        "be in 'release' method.",
                        item->name.c_str());
        return;
    }
    // Without this the next updateHover would send mouse-out to a freed item.
    if (hovered_ == item) hovered_ = nullptr;
    // Children get a default link, so they lose their link flags along with the parent pointer.
    unlinkChildren(*item);
    // No item keeps a scroll controller that is gone.
    for (const auto& other : items_) {
        StillFrameScriptDataItem::Scroll& s = other->scroll;
        if (s.controllerX == item) s.controllerX = nullptr;
        if (s.controllerY == item) s.controllerY = nullptr;
        if (s.controllerXY == item) s.controllerXY = nullptr;
    }
    item->releaseAttachments();
    // The last item takes the freed place.
    if (&*it != &items_.back()) std::swap(*it, items_.back());
    items_.pop_back();
    // Tells update and updateChain, which may be running further up the call stack, that the
    // pointers they gathered can be stale.
    ++removals_;
}

void StillFrameData::deleteNamed(const char* name) {
    std::string held;
    if (!itemName(name, held)) return;
    StillFrameScriptDataItem* item = find(held.c_str());
    if (!item) {
        engineLog().scriptError("stillframe:del(%s)  -> Object with requested name not found", held.c_str());
        return;
    }
    if (item->flags & ItemInHandler) {
        engineLog().scriptError("**DELETING IGNORED** Image cannot delete self [%s] inside event handler. Delete "
                                "method must be in 'release' method.",
                                item->name.c_str());
        return;
    }
    deleteObject(item);
}

StillFrameScriptDataItem* StillFrameData::findTextItem(const StillFrameScriptDataItem& item) const {
    std::string name = item.name + "_text";
    // Cut the same way as create cuts, so a companion with a long name is still found: a
    // 125-character name gives one ending in "_t".
    if (name.size() > kNameLength) name.resize(kNameLength);
    return find(name.c_str());
}

StillFrameScriptDataItem* StillFrameData::getChildObject(const StillFrameScriptDataItem* parent,
                                                         std::int32_t n) const {
    if (!parent) {
        logScriptPosition();
        engineLog().scriptError("getChildObject(): Requested NULL ptr");
        return nullptr;
    }
    // Counts matching children, not table places: with children at places 2, 5 and 7, n = 2
    // answers the item at 5. An n below 1 or past the last child falls through to the error.
    std::int32_t seen = 0;
    if (n >= 1)
        for (const auto& item : items_)
            if (item->link.parent == parent && ++seen == n) return item.get();
    logScriptPosition();
    engineLog().scriptError("[%s]:getChildObject(): Invalid index", parent->name.c_str());
    return nullptr;
}

bool StillFrameData::childBounds(const StillFrameScriptDataItem& parent, float& left, float& top, float& right,
                                 float& bottom) const {
    // The first visible child sets the rectangle and later ones widen it; with none, the four
    // outputs stay untouched. Children at (10, 20) sized 30 x 40 and at (0, 50) sized 20 x 20 give
    // left 0, top 20, right 40, bottom 70.
    bool any = false;
    for (const auto& item : items_) {
        if (item->link.parent != &parent || !item->visible()) continue;
        const float l = item->x, t = item->y, r = item->x + item->width, b = item->y + item->height;
        left = any ? std::min(left, l) : l;
        top = any ? std::min(top, t) : t;
        right = any ? std::max(right, r) : r;
        bottom = any ? std::max(bottom, b) : b;
        any = true;
    }
    return any;
}

StillFrameScriptDataItem* StillFrameData::findByScrollController(const StillFrameScriptDataItem& item) const {
    // Several items may share a controller; the first in table order is answered.
    for (const auto& other : items_) {
        const StillFrameScriptDataItem::Scroll& s = other->scroll;
        if (s.controllerX == &item || s.controllerY == &item || s.controllerXY == &item) return other.get();
    }
    return nullptr;
}

bool StillFrameData::unlinkChildren(const StillFrameScriptDataItem& item) {
    bool any = false;
    for (const auto& other : items_)
        if (other->link.parent == &item) {
            other->link = StillFrameScriptDataItem::Link{};
            any = true;
        }
    return any;
}

// ---- the frame ----

void StillFrameData::update(const CurrentTime& time) {
    // Runs before the items move, so the hit tests use their places as they stand before this
    // update. Its handlers may already add or delete items, which is harmless here because no walk
    // of the table has begun.
    updateHover();
    for (const auto& item : items_) item->flags &= ~ItemUpdated;
    // One pass in table order, each item after the ancestors that wait for
    // it: every chain resolves in it whatever the order of the table. A
    // further pass follows only when something changed on the way (a parent
    // link dropped, an item deleted); one that updates nothing leaves only
    // items whose parents wait on each other.
    for (;;) {
        bool progress = false;
        const std::uint64_t removals = removals_;
        // Goes by index and reads the size each time, since a handler can grow or shrink the
        // vector and would break an iterator. Items appended on the way are reached in the same
        // pass.
        for (std::size_t i = 0; i < items_.size(); ++i) updateChain(items_[i].get(), time, progress);
        // A deletion moves the last item into the freed place, which the
        // pass may have left behind.
        const bool waiting = std::any_of(items_.begin(), items_.end(),
                                         [](const auto& item) { return !(item->flags & ItemUpdated); });
        // A deletion counts as progress even if nothing else did, because the item moved into the
        // gap may have been skipped and deserves another pass.
        if (removals_ != removals) progress = true;
        if (!waiting) {
            if (console) console->shownLines = static_cast<std::int64_t>(engineLog().recordCount());
            return;
        }
        if (!progress) break;
    }
    Log& log = engineLog();
    log.error("Found SF loop: break all items parent links in loop:");
    // This takes in the items of the loop and also those hanging below it, since both are still
    // waiting. Their links are reset now and they are updated from the next frame on.
    for (const auto& item : items_)
        if (!(item->flags & ItemUpdated)) {
            item->link = StillFrameScriptDataItem::Link{};
            log.error("Found SF loop: break sf [%s]", item->name.c_str());
        }
}

void StillFrameData::updateChain(StillFrameScriptDataItem* item, const CurrentTime& time, bool& progress) {
    if (item->flags & ItemUpdated) return;
    const StillFrameScriptDataItem* parent = item->link.parent;
    // The usual case, with no ancestor waiting, is settled here without allocating a chain. The
    // progress argument is raised and never lowered, so one success anywhere in the pass counts.
    if (!parent || (parent->flags & ItemUpdated)) {
        if (item->update(time, *this) || item->link.parent != parent) progress = true;
        return;
    }
    // Up the parents that are not updated yet; a walk longer than the table
    // has met a loop. (A handler may load a scene, whose progress runs this
    // update again: the chain is the walk's own.)
    std::vector<StillFrameScriptDataItem*> chain;
    // For a parent A, its child B and B's child C, starting at C collects C, B, A, and the loop
    // below runs it backwards: A, B, C. In a parent loop the walk ends one entry past the table
    // size.
    for (StillFrameScriptDataItem* at = item; at && !(at->flags & ItemUpdated) && chain.size() <= items_.size();
         at = at->link.parent)
        chain.push_back(at);
    const std::uint64_t removals = removals_;
    for (std::size_t k = chain.size(); k-- > 0;) {
        StillFrameScriptDataItem* at = chain[k];
        const StillFrameScriptDataItem* parent = at->link.parent;
        const bool updated = at->update(time, *this);
        // A dropped parent (a link to itself) lets the item go next pass.
        if (updated || at->link.parent != parent) progress = true;
        // The items nearer the start of the chain depend on this one, so they wait too.
        if (!updated) return;
        // The chain's pointers may be gone: the rest waits for the next pass.
        if (removals_ != removals) return;
    }
}

void StillFrameData::updateHover() {
    StillFrameScriptDataItem* candidate = nullptr;
    if (pointerGate() && gameCore.input) {
        const InputVirtualPointer& pointer = gameCore.input->virtualDevices.pointer;
        const float cx = std::round(pointer.x), cy = std::round(pointer.y);
        std::int32_t best = -1;
        // Walks from the end and takes an item only if its layer is strictly higher than the best
        // so far. Of layers 5, 5, 3 in table order, the 3 is taken first, then the second 5, and
        // the first 5 loses the tie. Starting from -1 means items on negative layers are never
        // hovered. Items with link bit 0x2 are passed over, so what lies under a dragged item can
        // be found.
        for (std::size_t i = items_.size(); i-- > 0;) {
            StillFrameScriptDataItem* item = items_[i].get();
            if (!item->visible() || item->layer <= best || (item->link.flags & 0x2)) continue;
            if (!item->hitTest(cx, cy) || !item->hasPointerHandler()) continue;
            candidate = item;
            best = item->layer;
        }
    }
    if (candidate == hovered_) return;
    StillFrameScriptDataItem* old = hovered_;
    // Cleared before the mouse-out handler runs, so during that call no item counts as hovered.
    hovered_ = nullptr;
    if (old && !(old->link.flags & 0x2)) sendEvent(old, EventMouseOut);
    // A handler may have deleted the candidate.
    if (candidate && contains(candidate)) {
        // Set before the handler runs, so that a deletion inside it can find the pointer here and
        // reset it.
        hovered_ = candidate;
        sendEvent(candidate, EventMouseOver);
    }
}

bool StillFrameData::onKey(std::int32_t id, bool pressed) {
    // Refreshed first so that a click between two frames goes to what is under the pointer now. It
    // comes before the input-mode check because, with the pointer refused, it finds no candidate
    // and ends the old hover with a mouse-out.
    updateHover();
    if (!pointerGate()) return false;
    std::int32_t event;
    if (id == 6) event = pressed ? EventMouseDown : EventMouseUp;
    else if (id == 7) event = pressed ? EventMouse1Down : EventMouse1Up;
    else return false;
    bool sent = false;
    if (hovered_ && !hovered_->handlers[std::size_t(event)].empty()) {
        sendEvent(hovered_, event);
        sent = true;
    }
    // Handlers may create and delete items: walk a copy of the table.
    std::vector<StillFrameScriptDataItem*> dragged;
    for (const auto& item : items_)
        if ((item->link.flags & 0x2) && !item->handlers[std::size_t(event)].empty()) dragged.push_back(item.get());
    for (StillFrameScriptDataItem* item : dragged)
        if (contains(item)) {
            sendEvent(item, event);
            sent = true;
        }
    return sent;
}

void StillFrameData::sendEvent(StillFrameScriptDataItem* item, std::int32_t event) {
    if (!item) {
        engineLog().error("Can't send event [%s] to null SF", stillFrameEventName(event));
        return;
    }
    if (!validEvent(event, "sendEvent", item)) return;
    // A text label passes its events to the item it labels (a chain that
    // loops back stops after as many steps as there are items).
    for (std::size_t steps = 0; item->textGlyphs > 0 && item->link.parent && steps < items_.size(); ++steps)
        item = item->link.parent;
    // A handler may send its own item another event. The inner call then finds the flag set and
    // leaves it, so the item stays protected from deletion until the outermost call returns.
    const bool wasRunning = (item->flags & ItemInHandler) != 0;
    item->flags |= ItemInHandler;
    call_event(item->handlers, event, item);
    // releaseAll ignores the flag, so the item can be gone despite it; hence the check before the
    // write.
    if (!wasRunning && contains(item)) item->flags &= ~ItemInHandler;
}

bool StillFrameData::call_event(std::array<std::string, EventCount>& handlers, std::int32_t event,
                                StillFrameScriptDataItem* item) {
    if (!validEvent(event, "call_event", item)) return false;
    const std::string& name = handlers[std::size_t(event)];
    // An event without a handler is normal and ends quietly.
    if (name.empty()) return false;
    if (!item)
        return engineLog().error("Try to call NULL ptr event %s(%s NULL)", name.c_str(),
                                 StillFrameScriptDataItem::kTypeName);
    if (!gameCore.script || !gameCore.script->context || !gameCore.script->context->state) return false;
    // The name is copied: the handler may change the table.
    const std::string function = name;
    if (!callImageHandler(gameCore.script->context->state, function.c_str(), item))
        return engineLog().error("Exception %s(%s* [%s]): Unknown", function.c_str(),
                                 StillFrameScriptDataItem::kTypeName, item->name.c_str());
    return true;
}

bool StillFrameData::setEvent(std::int32_t event, const char* handler, StillFrameScriptDataItem* item) {
    if (!item) return engineLog().scriptError("Can't set event %d of a NULL sf", event);
    if (!validEvent(event, "setEvent", item)) return false;
    std::string& current = item->handlers[std::size_t(event)];
    // Checked before the new name is looked at, so passing an empty name does not clear a handler
    // that is set.
    if (!current.empty())
        return engineLog().error("Can't set event %s::[%s].%s = [%s]: Already assigned to [%s]",
                                 StillFrameScriptDataItem::kTypeName, item->name.c_str(), stillFrameEventName(event),
                                 handler ? handler : "", current.c_str());
    if (!handler || !*handler)
        return engineLog().error("Can't set event %s::[%s].%s to [%s]", StillFrameScriptDataItem::kTypeName,
                                 item->name.c_str(), stillFrameEventName(event), handler ? handler : "NULL");
    current = handler;
    return true;
}

// ---- drawing ----

bool StillFrameData::queueQuad(const StillFrameQuad& quad) {
    // The lock refuses quads while at least one batch is in use; with none in use a quad is still
    // accepted.
    if (batchLock_ && batchCount_ > 0) return false;
    for (std::size_t i = 0; i < batchCount_; ++i) {
        std::vector<StillFrameQuad>& batch = batches_[i];
        if (batch.empty()) {
            batch.push_back(quad);
            return true;
        }
        const StillFrameQuad& last = batch.back();
        if (!QuadBatch::canMerge(last.state, quad.state)) continue;
        // A quad joins the first batch it can merge with whose last quad has its key, or failing
        // that the last batch if the states merge. With two mergeable batches ending in keys 3 and
        // 7, key 3 joins the first, key 7 the second, and key 9 the second too. Batches are drawn
        // in order, so a quad that joins an early batch is drawn before older quads of later ones.
        if (last.key == quad.key || i + 1 == batchCount_) {
            batch.push_back(quad);
            return true;
        }
    }
    if (batchCount_ == batches_.size()) batches_.emplace_back();
    // A slot kept from an earlier pass may still hold old quads; clearing drops them and keeps the
    // memory.
    batches_[batchCount_].clear();
    batches_[batchCount_].push_back(quad);
    ++batchCount_;
    return true;
}

void StillFrameData::drawBatches(QuadBatch& batch) {
    batchLock_ = false;
    for (std::size_t i = 0; i < batchCount_; ++i) batch.drawList(batches_[i]);
    batchCount_ = 0;
}

namespace {

// An item led by the cursor alone (the pointer's arrow, an item dragged).
bool ledByCursor(const StillFrameScriptDataItem& item) {
    const StillFrameLink& link = item.link;
    // An item with a parent is not counted, even if that parent is led by the cursor, and so is
    // drawn in the first round.
    return (link.flags & LinkActive) && (link.flags & LinkFollowsCursor) && !link.parent && !link.value &&
           !(link.flags & LinkFollowsObject);
}

// While it lives, the viewport is the whole render target and the still-frame
// screen keeps its place in it: what is drawn may lie on the bars beside
// the picture. Nothing changes where the viewport is the whole target.
class WholeTargetViewport {
public:
    explicit WholeTargetViewport(IDirect3DDevice9* device) : device_(device) {
        // Every early return leaves changed_ false, and the destructor then restores nothing.
        if (!device_ || FAILED(device_->GetViewport(&picture_)) || picture_.Width == 0 || picture_.Height == 0)
            return;
        IDirect3DSurface9* target = nullptr;
        if (FAILED(device_->GetRenderTarget(0, &target)) || !target) return;
        D3DSURFACE_DESC desc{};
        const bool described = SUCCEEDED(target->GetDesc(&desc));
        // GetRenderTarget adds a reference, which must be given back on success and failure of
        // GetDesc alike.
        target->Release();
        if (!described || desc.Width == 0 || desc.Height == 0 ||
            (picture_.X == 0 && picture_.Y == 0 && picture_.Width == desc.Width && picture_.Height == desc.Height))
            return;
        const D3DVIEWPORT9 whole{0, 0, desc.Width, desc.Height, picture_.MinZ, picture_.MaxZ};
        if (FAILED(device_->SetViewport(&whole))) return;
        changed_ = true;
        // The picture's place as fractions of the target: a 1440 x 1080 picture at X 240 in a 1920
        // x 1080 target gives left 0.125, top 0, width 0.75, height 1.
        StillFrameScreenArea area;
        area.left = float(picture_.X) / float(desc.Width);
        area.top = float(picture_.Y) / float(desc.Height);
        area.width = float(picture_.Width) / float(desc.Width);
        area.height = float(picture_.Height) / float(desc.Height);
        setStillFrameScreenArea(area);
    }
    ~WholeTargetViewport() {
        if (!changed_) return;
        setStillFrameScreenArea(StillFrameScreenArea{});
        device_->SetViewport(&picture_);
    }
    // A copy would restore the viewport and the screen area a second time.
    WholeTargetViewport(const WholeTargetViewport&) = delete;
    WholeTargetViewport& operator=(const WholeTargetViewport&) = delete;

private:
    IDirect3DDevice9* device_;
    D3DVIEWPORT9 picture_{};
    bool changed_ = false;
};

}  // namespace

void StillFrameData::render(std::int32_t pass) {
    if (items_.empty() || !gameCore.render) return;
    QuadBatch& batch = gameCore.render->quadBatch;
    for (std::uint32_t bit : {QuadBatch::FlagSolid, QuadBatch::FlagSecondDraw, QuadBatch::FlagLit,
                              QuadBatch::FlagDepthAlways})
        if (batch.flags & bit) {
            // Quads already waiting were queued under this flag, so they are drawn before it is
            // cleared.
            batch.flush();
            batch.flags &= ~bit;
        }
    const double now = CurrentTime(-1.0).real.time;
    // The post effects need the programs; blur copies are drawn while the
    // frame is post-processed.
    const bool fixedPipeline = gameCore.render->shaders().fixedPipeline();
    const bool postProcessing = !fixedPipeline && gameCore.render->postProcessing != 0;
    // Each item belongs to one pass: those with SourcePostPass to a non-zero pass, the rest to
    // pass 0.
    const std::uint32_t passBit = pass ? SourcePostPass : 0u;
    // The items led by the cursor come last, over the whole render target:
    // the cursor stands wherever the mouse is in the window, also over the
    // bars beside the picture.
    bool cursorLed = false;
    for (const bool led : {false, true}) {
        if (led && !cursorLed) break;
        std::unique_ptr<WholeTargetViewport> whole;
        if (led) whole = std::make_unique<WholeTargetViewport>(gameCore.render->stateCache().device());
        // Each sweep hands the current layer to the items' draw and takes the smallest layer they
        // answer as the next one, so answers of 5, 20 and kNoLayer lead to 5. Gaps between layers
        // cost no sweeps, and kNoLayer from all of them ends the round.
        for (std::int32_t current = kFirstLayer;;) {
            std::int32_t next = StillFrameScriptDataItem::kNoLayer;
            for (const auto& item : items_) {
                if (!item->visible() || (item->image.source.flags & SourcePostPass) != passBit) continue;
                if (ledByCursor(*item) != led) {
                    cursorLed = cursorLed || !led;
                    continue;
                }
                next = std::min(next, item->draw(current, *this, now, postProcessing, fixedPipeline));
            }
            if (next == StillFrameScriptDataItem::kNoLayer || next < kFirstLayer) break;
            current = next;
        }
        lockBatches();
        drawBatches(batch);
        // The quads must reach the device while the viewport is still the whole target; it is
        // restored when this iteration ends.
        if (led) batch.flush();
    }
}

void StillFrameData::drawUnshownStates(QuadBatch& batch, FontData& fonts) {
    // The pass record's blend modes 0 to 14; 6 leaves the blending as it is.
    constexpr std::uint32_t kStillFrameBlendModes = 15, kBlendUnchanged = 6;
    std::vector<TextureLink*> links;
    for (const auto& item : items_)
        if (item->image.source.link.handler()) links.push_back(&item->image.source.link);
    // A font's glyphs are drawn from the texture of its name, clamped, as
    // a text item binds it.
    std::vector<std::unique_ptr<TextureLink>> fontLinks;
    for (std::uint32_t i = 0; i < fonts.count(); ++i) {
        const ResourceRecord* font = fonts.recordAt(i);
        if (!font || !font->hasObject()) continue;
        auto link = std::make_unique<TextureLink>();
        link->init(font->name, 0, 0, 0, 0);
        if (!link->allocateDefault(0, true) || !link->handler()) continue;
        // The raw pointer stays good while fontLinks grows, since each link lives in its own
        // allocation.
        links.push_back(link.get());
        fontLinks.push_back(std::move(link));
    }
    std::vector<StillFrameQuad> quads;
    for (TextureLink* link : links)
        for (std::uint32_t blend = 0; blend < kStillFrameBlendModes; ++blend) {
            if (blend == kBlendUnchanged) continue;
            StillFrameQuad quad;
            quad.position[0] = quad.position[1] = -4096.0f;  // no pixel on the screen
            quad.alpha = 0.0f;
            quad.state.textures[0] = link;
            quad.state.values[0] = blend;
            quads.push_back(quad);
            batch.drawList(quads);
        }
    // Quads refer to their texture by link pointer, so they have to be drawn before the font links
    // are released below.
    batch.flush();
    for (const auto& link : fontLinks) link->release(false);
}

// ---- device life ----

bool StillFrameData::createVertexBuffer(IDirect3DDevice9* device) {
    // The ready flag does not look at which device is passed; releaseMedia has to run before a
    // buffer is wanted on another one.
    if (vertexBufferReady_) return true;
    if (!device) return false;
    releaseQuadBuffer();
    // Six vertices of five floats, 120 bytes. Direct3D 9 does not keep default-pool memory over a
    // device reset, and such a buffer must be released before the reset.
    if (FAILED(device->CreateVertexBuffer(sizeof kUnitQuad, D3DUSAGE_WRITEONLY, 0,
                                          D3DPOOL_DEFAULT, &quadBuffer_, nullptr))) {
        quadBuffer_ = nullptr;
        return engineLog().error("Cannot create stillframe vertex buffer");
    }
    void* data = nullptr;
    if (FAILED(quadBuffer_->Lock(0, sizeof kUnitQuad, &data, 0))) {
        releaseQuadBuffer();
        return engineLog().error("Cannot create stillframe vertex buffer");
    }
    std::memcpy(data, kUnitQuad, sizeof kUnitQuad);
    quadBuffer_->Unlock();
    quadBuffer_->SetDebugName("stillframe vertex buffer");
    quadDevice_ = device;
    vertexBufferReady_ = true;
    return true;
}

void StillFrameData::releaseQuadBuffer() {
    if (quadBuffer_) {
        // Told before the release, so that a new buffer at the same address is not mistaken for
        // one already bound.
        if (gameCore.render) gameCore.render->stateCache().forgetStream(quadBuffer_);
        quadBuffer_->Release();
    }
    quadBuffer_ = nullptr;
    quadDevice_ = nullptr;
    vertexBufferReady_ = false;
}

void StillFrameData::releaseMedia() {
    // The items and their links stay in the table, which lets restoreMedia allocate the same
    // textures again.
    for (const auto& item : items_) {
        item->image.source.link.release(false);
        item->mask.source.link.release(false);
        item->particle.mask.source.link.release(false);
    }
    releaseQuadBuffer();
}

bool StillFrameData::restoreMedia() {
    // The quad buffer is not rebuilt here; that takes another call of createVertexBuffer.
    bool ok = true;
    for (const auto& item : items_) {
        if (!item->image.source.allocate(*item)) ok = false;
        if (!item->mask.source.allocate(*item)) ok = false;
        if (!item->particle.mask.source.allocate(*item)) ok = false;
    }
    return ok;
}

void StillFrameData::releaseAll() {
    // Attachments go while the whole table still stands; the items themselves are freed
    // afterwards.
    for (const auto& item : items_) item->releaseAttachments();
    items_.clear();
    // One step is enough for any number of items, since the counter is compared for a change and
    // not for an amount.
    ++removals_;
    hovered_ = nullptr;
    // Queued quads can point at texture links inside the items just freed, so they are dropped
    // undrawn.
    batchCount_ = 0;
    batchLock_ = false;
}

bool StillFrameRenderer::createVertexBuffer() {
    IDirect3DDevice9* device = gameCore.video ? gameCore.video->device() : nullptr;
    return data.createVertexBuffer(device);
}

bool StillFrameRenderer::drawScreenQuad() {
    IDirect3DDevice9* device = data.quadDevice();
    if (!device || !data.vertexBufferReady()) return false;
    device->SetStreamSource(0, data.quadBuffer(), 0, 5 * sizeof(float));
    // The stream was bound directly on the device, so the state cache must forget what it believes
    // is bound.
    if (gameCore.render) gameCore.render->stateCache().forgetDrawBindings();
    return SUCCEEDED(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2));
}

StillFrameConsole::StillFrameConsole() {
    // These are shared settings, so constructing a console switches both on for every user of
    // them.
    stillFrameSettings.conEnable = true;
    stillFrameSettings.conForceErrors = true;
}
