/*
 * Places sprite resources in a scene and turns their shown elements into screen quads. Showing a
 * sprite pushes it: it joins the context shared through its resource record, and its shown
 * elements take their textures. For drawing, cull decides whether the context has anything to
 * show, update inserts draw items that refer to sprites and elements by index, and render looks
 * those indices up again to batch the quads. The pushed bit has to agree with the context's sprite
 * vector, and the registered bit with the texture an element holds. A sprite must be popped before
 * it is destroyed.
 */
#include "effects/Sprite.h"

#include "effects/RenderObject.h"
#include "render/QuadBatch.h"
#include "render/RenderCore.h"
#include "render/RenderList.h"
#include "ui/StillFrameItem.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "app/GameCore.h"

#include "foundation/TimeCore.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/Matrix.h"
#include "resources/FilePackageDBData.h"
#include "resources/PackageDatabase.h"
#include "resources/ResourceTypes.h"
#include "model/Y3Model.h"
#include "scene/CameraCore.h"
#include "scene/Scene.h"

namespace {

// The wanted state of an element. It may be set while the sprite is not pushed; push then
// registers the elements that carry it.
constexpr std::uint32_t kElementShown = 0x1;
// Set while the element has its texture through registerElement. A draw item needs this bit and
// the shown bit together, which is the 0x3 mask in SpriteContext::update.
constexpr std::uint32_t kElementRegistered = 0x2;
// Follows the shown bit at the end of setElementShown, and is cleared on all elements by
// updatePhase1 while the sprite is invisible.
constexpr std::uint32_t kElementFrame = 0x04;

// A null text gives an empty name. The whole array is lowered, the bytes after the terminator
// included, which does no harm as zero stays zero.
void lowerCopy(char (&out)[128], const char* text) {
    copyName128(out, text ? text : "");
    // tolower is undefined for negative values, so a char above 127 has to pass through unsigned
    // char first.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

}  // namespace

Y3SpriteData::Y3SpriteData(const char* recordName)
    : ResourceRecord(recordName, resourceDescriptor(ResourceKind::Sprite)) {}

// Disposing here, while the object is still a Y3SpriteData, lets virtual calls reach the overrides
// of this class; from the base destructor they would not.
Y3SpriteData::~Y3SpriteData() { dispose(); }

std::int32_t Y3SpriteData::readHeader(DataStream& stream) { return Y3Model::readFromStream(stream, model, name); }

// The model is told to release before the pointer destroys it. Without a model this does nothing,
// so it can be called twice.
void Y3SpriteData::deleteObject() {
    if (model) model->release();
    model.reset();
}

// A null or empty name is turned away before getOrCreate, so no record is asked for without a
// name. A header that is already loaded is not loaded again.
Y3SpriteData* SpriteDataManager::requestHeader(const char* name) {
    if (!name || !name[0]) return nullptr;
    Y3SpriteData* record = getOrCreate(name, true);
    if (!record->has(kResourceHeaderLoaded) && !loadHeader(record, nullptr)) return nullptr;
    return record;
}

// cull passes the camera's effective mode here, so any mapping of the type has to be done before
// the call.
bool cameraShowsSprites(std::int32_t cameraType) { return cameraType == 7 || cameraType == 12; }

// One visible sprite is enough, since the context is shared by the sprites pushed on the resource.
// Without a current scene or a camera nothing is drawn.
bool SpriteContext::cull() {
    Scene* scene = gameCore.currentScene();
    CameraCore* camera = scene ? scene->camera() : nullptr;
    if (!camera || !cameraShowsSprites(static_cast<std::int32_t>(camera->effectiveMode()))) return false;
    for (Sprite* sprite : sprites)
        if (sprite && sprite->visible()) return true;
    return false;
}

// Rebuilds the draw items from the present flags. Hidden sprites, sprites without a model and
// elements that are not both shown and registered add none.
void SpriteContext::update(const Matrix34&) {
    RenderList* list = gameCore.render ? &gameCore.render->renderList : nullptr;
    if (!list || !renderObject || !renderObject->visible) return;
    for (std::size_t s = 0; s < sprites.size(); ++s) {
        const Sprite* sprite = sprites[s];
        if (!sprite || !sprite->visible()) continue;
        const Y3ModelSprite* model = sprite->spriteModel();
        if (!model) continue;
        for (std::size_t e = 0; e < sprite->elements.size(); ++e) {
            const SpriteElement& element = *sprite->elements[e];
            // An element whose texture could not be allocated stays shown but unregistered, and is
            // skipped here. The index is checked against the model because the depth is read from
            // there.
            if ((element.flags & 0x3u) != 0x3u || element.index >= model->elements.size()) continue;
            // Queue 1 draws ascending depths first: the deepest element first.
            const float depth = -model->elements[element.index].depth;
            // The item carries positions in the sprites and elements vectors, not pointers.
            // Reordering either vector before render would make the item name another sprite or
            // element. The depth is negated for the ascending queue: depths 10 and 2 become -10
            // and -2, so 10 is drawn first.
            list->queues[1].insert(kSpriteKey,
                                   DrawItem{renderObject, std::int32_t(s), std::int32_t(e), -1, 0, depth, depth});
        }
    }
}

// Takes the run of neighbouring items that belong to this render object and returns the first
// index it did not take. The step may be negative, hence the check against zero: with own items at
// 4 to 6, starting at 4 with step 1 returns 7, and starting at 6 with step -1 returns 3.
std::int32_t SpriteContext::render(const DrawItem* items, std::int32_t count, std::int32_t index, std::int32_t step) {
    std::vector<StillFrameQuad> quads;
    std::int32_t i = index;
    for (; i >= 0 && i < count && items[i].renderObject == renderObject; i += step) {
        const DrawItem& item = items[i];
        // Items that no longer match a sprite, element or model are passed over but still count as
        // taken, so the run goes on behind them.
        if (item.instance < 0 || std::size_t(item.instance) >= sprites.size()) continue;
        Sprite* sprite = sprites[std::size_t(item.instance)];
        const Y3ModelSprite* model = sprite ? sprite->spriteModel() : nullptr;
        if (!model || item.element < 0 || std::size_t(item.element) >= sprite->elements.size()) continue;
        SpriteElement& element = *sprite->elements[std::size_t(item.element)];
        if (element.index >= model->elements.size()) continue;
        const SpriteElementData& data = model->elements[element.index];
        StillFrameQuad quad;
        quad.position[0] = sprite->screenX + float(data.x);
        quad.position[1] = sprite->screenY + float(data.y);
        quad.widthFactor = float(data.dx);
        quad.heightFactor = float(data.dy);
        // The quad points at the element's own texture link, so the elements must stay alive until
        // drawList has returned.
        quad.state.textures[0] = &element.texture;
        quads.push_back(quad);
    }
    // The quads go to the batch in the order of the items, which keeps the depth order made by the
    // queue.
    if (!quads.empty() && gameCore.render) gameCore.render->quadBatch.drawList(quads);
    return i;
}

// Reads the fields in the order write puts them out and adds up the bytes used. The first field
// that fails ends the reading, with the earlier fields already changed, so a caller must go by the
// result.
std::int32_t SpriteRecord::read(DataStream& stream) {
    SpriteRecord& sprite = *this;
    std::int32_t total = 0;
    const std::int32_t name = readString16(stream, sprite.spriteName, sizeof(sprite.spriteName));
    if (name < 0) {
        // Running out of data also ends in a negative result. Bytes still left in the stream point
        // to an overlong name instead, and that case is logged.
        if (bytesLeft(stream) > 0) engineLog().error("Can't read sprite: its name is longer than 127 characters");
        return name;
    }
    total += name;
    if (!addField(total, readUIntArray(stream, sprite.hideObjects)) ||
        !addField(total, readUIntArray(stream, sprite.hideParticles)) ||
        !addField(total, readExact(stream, sprite.pose.m, sizeof(sprite.pose.m))) ||
        !addField(total, readExact(stream, sprite.inversePose.m, sizeof(sprite.inversePose.m))) ||
        !addField(total, readU32(stream, sprite.flags)))
        return total;
    // The saved bit tells of a render list the loaded sprite has not joined. If it were kept, push
    // would refuse the sprite as pushed twice.
    sprite.flags &= ~kSpritePushed;
    std::uint32_t count = 0;
    if (!addField(total, readU32(stream, count))) return total;
    // Each element holds at least nine bytes.
    if (count > static_cast<std::uint32_t>(bytesLeft(stream)) / 9u) {
        engineLog().error("Can't read sprite [%s]: %u elements do not fit in the record", sprite.spriteName, count);
        return -1;
    }
    sprite.elements.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        auto element = std::make_unique<SpriteElement>();
        if (!addField(total, readU32(stream, element->flags)) || !addField(total, readU32(stream, element->index)) ||
            !addField(total, element->texture.read(stream)))
            return total;
        // The texture is not held yet after loading; with the registered bit left on,
        // registerElement would refuse the element.
        element->flags &= ~0x2u;
        sprite.elements.push_back(std::move(element));
    }
    return total;
}

// The wanted name is lowered but the model's names are compared as they stand, so a match needs a
// lower-case name in the model. A missing model gives the same -1 as an unknown name.
std::int32_t Sprite::findElement(const char* elementName) const {
    const Y3ModelSprite* model = spriteModel();
    if (!model || !elementName) return -1;
    char wanted[128];
    lowerCopy(wanted, elementName);
    for (std::size_t i = 0; i < model->elements.size(); ++i)
        if (std::strcmp(model->elements[i].name, wanted) == 0) return static_cast<std::int32_t>(i);
    return -1;
}

// May load the header on the way, although it is const. A resource marked unavailable is not tried
// again, so repeated calls do not repeat the load.
Y3ModelSprite* Sprite::spriteModel() const {
    if (!resource) return nullptr;
    if (!resource->has(kResourceHeaderLoaded)) {
        SpriteDataManager* manager = gameCore.spriteData;
        if (resource->has(kResourceUnavailable) || !manager || !manager->loadHeader(resource, nullptr)) return nullptr;
    }
    // The kind is checked before the cast because the record holds a general Y3Model, and a file
    // of another kind must not be used as a sprite model.
    return resource->model && resource->model->kind() == kModelKindSprite
               ? static_cast<Y3ModelSprite*>(resource->model.get())
               : nullptr;
}

const char* Sprite::elementName(std::size_t element) const {
    const Y3ModelSprite* model = spriteModel();
    return model && element < model->elements.size() ? model->elements[element].name : nullptr;
}

// Fits the element list to the model and sets the default shown bits. Elements that already exist
// are reused and keep their other flags and their texture; surplus ones at the end release their
// texture first.
void Sprite::buildElements() {
    const Y3ModelSprite* model = spriteModel();
    if (!model) return;
    const std::size_t count = model->elements.size();
    while (elements.size() > count) {
        elements.back()->texture.release(false);
        elements.pop_back();
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (i >= elements.size()) elements.push_back(std::make_unique<SpriteElement>());
        SpriteElement& element = *elements[i];
        element.index = static_cast<std::uint32_t>(i);
        copyName128(element.name, model->elements[i].name);
        const char* elementName = model->elements[i].name;
        // "background" must match in full, while "bg-" is a prefix: "bg-sky" starts shown,
        // "background2" and "bg" start hidden. The comparison is case-sensitive.
        if (std::strcmp(elementName, "background") == 0 || std::strncmp(elementName, "bg-", 3) == 0)
            element.flags |= kElementShown;
        else
            element.flags &= ~kElementShown;
    }
}

// Changes the wanted state first and then the texture, if the sprite is on screen. For a hidden
// sprite the bit alone is changed, and a later push acts on it.
void Sprite::setElementShown(std::size_t index, bool shown) {
    if (index >= elements.size()) return;
    SpriteElement& element = *elements[index];
    // An unchanged state returns early. Showing an element twice would otherwise end in
    // registerElement's refusal and an error in the log.
    if (((element.flags & kElementShown) != 0) == shown) return;
    if (const char* elementName = this->elementName(index); elementName)
        engineLog().info("%s sprite element [%s.%s] (%s)", shown ? "Show" : "Hide", spriteName, elementName, name);
    else
        engineLog().info("%s sprite element [%s.%i] (%s)", shown ? "Show" : "Hide", spriteName, static_cast<int>(index),
                         name);
    if (shown) element.flags |= kElementShown;
    else element.flags &= ~kElementShown;
    // A failed registration does not take the shown bit back. The element then stays unregistered
    // and gives no draw item.
    if (visible() && pushed()) {
        if (shown) registerElement(element);
        else unregisterElement(element);
    }
    if (shown) element.flags |= kElementFrame;
    else element.flags &= ~kElementFrame;
}

// Gives the element a texture by the name in the model and sets the registered bit last, so the
// bit is on only after the allocation worked.
bool Sprite::registerElement(SpriteElement& element) {
    Log& log = engineLog();
    const char* texture = nullptr;
    if (const Y3ModelSprite* model = spriteModel(); model && element.index < model->elements.size())
        texture = model->elements[element.index].texture;
    if (!texture) return log.error("Sprite push: Can't get sprite source data");
    const char* elementName = this->elementName(element.index);
    if (element.flags & kElementRegistered)
        return log.error("Can't twice register sprite [%s] element [%s]", spriteName, elementName ? elementName : "");
    // Whatever link the element had, for example one read from a save, is dropped. The texture is
    // set up anew from the resource's name.
    element.texture.release(false);
    element.texture.enabled = false;
    // An element without a texture name has nothing to show.
    if (texture[0]) element.texture.init(texture);
    if (!texture[0] || !element.texture.allocateDefault(768, true))
        return log.error("Fail push sprite [%s.%s]", spriteName, elementName ? elementName : "");
    element.flags |= kElementRegistered;
    return true;
}

// Calling this for an unregistered element is logged and returns false, but the texture is
// released and the bit cleared all the same, so the element ends in one known state.
bool Sprite::unregisterElement(SpriteElement& element) {
    bool result = true;
    if (!(element.flags & kElementRegistered))
        result = engineLog().error("Can't pop sprite [%s] element [%i]: register first", spriteName,
                                   static_cast<int>(element.index));
    element.texture.release(false);
    element.flags &= ~kElementRegistered;
    return result;
}

// Adds the sprite to the context of its resource, making the context for the first one. The checks
// come first, so a refused sprite leaves the list and its pushed bit as they were.
bool Sprite::enterResource() {
    Log& log = engineLog();
    const char* label = resource ? resource->typeLabel : "sprite";
    // Draw items name sprites by position in the context's vector, so the vector is not changed
    // while the list is locked.
    if (renderListLocked())
        return log.error("Can't push sprite [%s] (%s): render context locked", spriteName, name);
    if (pushed()) return log.error("Can't push %s [%s] twice", label, spriteName);
    // An unavailable resource is still accepted when it is allocated; one that is neither
    // unavailable nor allocated passes too.
    if (!resource || (!resource->has(kResourceAllocated) && resource->has(kResourceUnavailable))) {
        log.resourceError("Can't push %s: resourse [%s] is invalid", label, name);
        return log.error("Can't push %s instance to %s resource repository", spriteName, name);
    }
    if (!resource->context) {
        auto* context = new SpriteContext();
        context->renderObject = &resource->renderObject;
        resource->renderObject.name = resource->name;
        // A refused render object deletes the context.
        if (!createRenderObject(resource->renderObject, context)) return false;
        // Stored after createRenderObject has accepted the context. Stored earlier, a refusal
        // would leave the record pointing at a deleted object.
        resource->context = context;
    }
    auto* context = resource->context;
    // The vector is searched as well as the flag: a sprite listed twice would have its elements
    // drawn twice, and leaveResource takes out one entry.
    if (std::find(context->sprites.begin(), context->sprites.end(), this) != context->sprites.end()) {
        log.resourceError("Can't push %s [%s] to %s [%s]: Already registered", label, spriteName, label, name);
        return log.error("Can't push %s instance to %s resource repository", spriteName, name);
    }
    context->sprites.push_back(this);
    flags |= kSpritePushed;
    return true;
}

// Undoes enterResource. The last sprite to leave also releases the render object, and the next
// push then makes a new context.
bool Sprite::leaveResource() {
    Log& log = engineLog();
    const char* label = resource ? resource->typeLabel : "sprite";
    if (renderListLocked()) return log.error("Can't pop sprite [%s] (%s): render context locked", spriteName, name);
    if (!pushed()) return log.error("Can't pop %s [%s]: push first", label, spriteName);
    auto* context = resource ? resource->context : nullptr;
    // Without a context the iterator is an empty one, which must not be compared; the test for the
    // context below comes first for that reason.
    auto at = context ? std::find(context->sprites.begin(), context->sprites.end(), this) : decltype(context->sprites.begin()){};
    if (!context || at == context->sprites.end()) {
        log.resourceError("Can't delete %s [%s] from %s references list [%s]", label, spriteName, label, name);
        return log.error("Can't pop %s instance from %s resources repository", spriteName, name);
    }
    // The last sprite fills the gap, which saves moving the others but changes the order. With A,
    // B, C listed, removing A leaves C, B.
    flags &= ~kSpritePushed;
    *at = context->sprites.back();
    context->sprites.pop_back();
    if (context->sprites.empty()) {
        // The render object deletes the context it owns.
        if (releaseRenderObject(resource->renderObject)) resource->context = nullptr;
    }
    return true;
}

// Checks the loaded record against the resource, so the resource must be set beforehand; the
// constructor does that.
std::int32_t Sprite::read(DataStream& stream) {
    const std::int32_t result = SpriteRecord::read(stream);
    if (result < 0) return result;
    const Y3ModelSprite* model = spriteModel();
    // Without a model the count is 0: a record with elements is refused, one without any passes.
    const std::size_t count = model ? model->elements.size() : 0;
    for (const std::unique_ptr<SpriteElement>& element : elements)
        if (element->index >= count) {
            engineLog().error("Can't load sprite [%s]: element index %u outside its %zu elements", spriteName,
                              static_cast<unsigned>(element->index), count);
            // Textures are released before the elements go. A refused sprite is left with no
            // elements rather than with some bad ones.
            for (const std::unique_ptr<SpriteElement>& each : elements) each->texture.release(false);
            elements.clear();
            return -1;
        }
    // Element names are not part of the record, so they are taken from the model again. findObject
    // depends on them.
    for (const std::unique_ptr<SpriteElement>& element : elements) {
        if (const char* elementName = this->elementName(element->index))
            copyName128(element->name, elementName);
    }
    return result;
}

// Accepts any number, so the -1 of findElement can be passed straight in and answers false.
bool Sprite::elementVisible(std::int32_t element) const {
    return element >= 0 && static_cast<std::size_t>(element) < elements.size() &&
           (elements[static_cast<std::size_t>(element)]->flags & 0x1u) != 0;
}

// Stops at the first shown match, and remembers a hidden one in case no shown one follows. A null
// or empty prefix matches every element. Unlike findElement it does not lower the text it is
// given.
std::int32_t Sprite::findObject(const char* prefix) const {
    const std::size_t length = prefix ? std::strlen(prefix) : 0;
    std::int32_t result = -1;
    for (const std::unique_ptr<SpriteElement>& element : elements) {
        if (std::strncmp(element->name, prefix ? prefix : "", length) != 0) continue;
        if (element->flags & 0x1u) return 1;
        result = 0;
    }
    return result;
}

bool effectResourceAvailable(const char* extension, const char* name) {
    FilePackageDBData* packages = packageData();
    return name && name[0] && packages && packages->find(extension, name, "") != 0;
}

bool Sprite::resourceReadable(const char* resource) {
    // The header is read at creation: a resource the packages do not hold
    // (or cannot read) makes no sprite.
    SpriteDataManager* manager = gameCore.spriteData;
    const Y3SpriteData* record = manager && resource && resource[0] ? manager->requestHeader(resource) : nullptr;
    return record && !record->has(kResourceUnavailable);
}

// When loading, the name is left empty on purpose: initialize then stops after the pose, and read
// brings the name and the elements from the save.
Sprite* Sprite::create(Scene& scene, const char* resource, const char* name, bool forLoading) {
    if (!resourceReadable(resource)) {
        engineLog().resourceError("Can't find sprite resource [%s]", resource ? resource : "");
        return nullptr;
    }
    return new Sprite(scene.id, resource, forLoading ? "" : name);
}

// Fetches the record without loading its header; spriteModel does that at first use. An empty
// resource name leaves the resource null.
Sprite::Sprite(std::uint32_t scene, const char* resourceName, const char* ownName)
    : GameObject(resourceName ? resourceName : ""), sceneLink(scene) {
    copyName(spriteName, sizeof(spriteName), ownName ? ownName : "");
    if (SpriteDataManager* manager = gameCore.spriteData; manager && resourceName && resourceName[0])
        resource = manager->getOrCreate(resourceName, true);
}

Sprite::~Sprite() {
    if (pushed()) {
        engineLog().error("Sprite Destructor: Object [%s] is registered: Unregister before release", spriteName);
        // Out of its render list whatever the list says: a pointer left
        // there would be drawn after the sprite is gone.
        if (!leaveResource() && resource && resource->context) {
            auto& held = resource->context->sprites;
            held.erase(std::remove(held.begin(), held.end(), this), held.end());
            if (held.empty() && releaseRenderObject(resource->renderObject)) resource->context = nullptr;
        }
    }
    for (const std::unique_ptr<SpriteElement>& element : elements) element->texture.release(false);
}

// The inverse is taken after the axes are normalised, so the two matrices belong together. Values
// 0 to 8 hold the three axes and 9 to 11 the position.
bool Sprite::initialize(const Matrix34& placement) {
    pose = placement;
    for (int axis = 0; axis < 3; ++axis) vector3Normalize(pose.m + 3 * axis);
    matrix34Inverse(pose, inversePose);
    // An unnamed sprite gets no elements here, as they are expected from its save record. A
    // missing model is logged and still returns true.
    if (!spriteName[0]) return true;
    if (spriteModel()) buildElements();
    else engineLog().error("Can't create sprite [%s]: resource not found", spriteName);
    return true;
}

void Sprite::setVisible(bool show) {
    if (show == visible()) return;
    engineLog().info("%s sprite %s", show ? "Show" : "Hide", spriteName);
    if (show) {
        // The bit has to be set before push, which refuses an invisible sprite.
        flags |= kSpriteVisible;
        push();
        const CurrentTime still{};
        updatePhase0(still, 0);
        updatePhase1(still, 0);
    } else {
        // Cleared before pop, and pop runs just for a sprite that was pushed, so hiding one that
        // is not in the list logs no error.
        flags &= ~kSpriteVisible;
        if (pushed()) pop(0);
    }
}

// An element that fails does not undo the push. False can therefore mean a sprite that is pushed
// with some elements missing; pushed() tells the two cases apart.
bool Sprite::push() {
    Log& log = engineLog();
    if (pushed()) return log.error("Can't push object [%s] twice", spriteName);
    if (!visible()) return log.error("Can't push invisible sprite: push only at visible phase");
    if (!enterResource()) return false;
    bool result = true;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        SpriteElement& element = *elements[i];
        if (!(element.flags & kElementShown)) continue;
        if (!registerElement(element))
            result = log.error(" Can't push  %i element from sprite [%s]", static_cast<int>(i), spriteName);
    }
    return result;
}

// Goes on with the elements even when leaveResource refuses, so the textures are given back either
// way. Shown elements that were not registered are skipped, which keeps a failed push from causing
// a second error.
bool Sprite::pop(std::uint32_t) {
    Log& log = engineLog();
    if (!pushed()) return log.error("Can't pop sprite [%s]: push first", spriteName);
    flags &= ~kSpritePopCleared;
    bool result = leaveResource();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        SpriteElement& element = *elements[i];
        if ((element.flags & kElementShown) && (element.flags & kElementRegistered) && !unregisterElement(element))
            result = log.error(" Can't pop %i element from sprite [%s]", static_cast<int>(i), spriteName);
    }
    return result;
}

// Acts on invisible sprites alone; for a visible one the bits from setElementShown are left as
// they are.
bool Sprite::updatePhase1(const CurrentTime&, std::int32_t) {
    if (!visible())
        for (const std::unique_ptr<SpriteElement>& element : elements) element->flags &= ~0x04u;
    return true;
}

// Empties the elements without leaving the context. A sprite still listed there then adds no draw
// items, and render's range check drops older ones.
void Sprite::release() {
    for (const std::unique_ptr<SpriteElement>& element : elements) element->texture.release(false);
    elements.clear();
}

// Must keep the same order as read. The flags go out as they are, pushed and registered bits
// included; read clears those two.
std::int32_t SpriteRecord::write(DataStream& stream) const {
    std::int32_t total = 0;
    if (!addField(total, writeString16(stream, spriteName, sizeof(spriteName)))) return total;
    if (!addField(total, writeUIntArray(stream, hideObjects)) || !addField(total, writeUIntArray(stream, hideParticles)) ||
        !addField(total, stream.write(pose.m, sizeof(pose.m))) ||
        !addField(total, stream.write(inversePose.m, sizeof(inversePose.m))) ||
        !addField(total, writeU32(stream, flags)) ||
        !addField(total, writeU32(stream, static_cast<std::uint32_t>(elements.size()))))
        return total;
    for (const std::unique_ptr<SpriteElement>& element : elements)
        if (!addField(total, writeU32(stream, element->flags)) || !addField(total, writeU32(stream, element->index)) ||
            !addField(total, element->texture.write(stream)))
            return total;
    return total;
}
