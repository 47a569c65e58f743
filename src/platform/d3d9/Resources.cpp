// Textures, surfaces, buffers, declarations and shaders: their lock rules
// and the memory images they keep.
#include "platform/d3d9/DeviceLocal.h"
#include "platform/d3d9/PixelFormat.h"

#include <cstdio>
#include <cstring>

namespace platform::d3d9 {

namespace {

// Common exit for refused calls: counts the refusal, logs it under the object's name and returns
// the error to pass on. Device and context are tested separately, as an object may be without
// either.
HRESULT refuseOn(Tracked& object, const char* call, const char* why) {
    if (object.device) object.device->stats().refused++;
    if (object.context) object.context->message("%s of [%s] refused: %s", call, object.name.c_str(), why);
    return D3DERR_INVALIDCALL;
}

template <class Interface>
HRESULT deviceOfObject(Tracked& object, IDirect3DDevice9** device) {
    if (!device || !object.device) return D3DERR_INVALIDCALL;
    // The caller receives a counted reference and has to release it. On failure the out pointer is
    // left unwritten.
    object.device->AddRef();
    *device = object.device;
    return S_OK;
}

}  // namespace

// Surfaces.

ULONG SurfaceImpl::AddRef() {
    // A level's count is its texture's.
    return container ? container->base()->AddRef() : ++refs;
}

// Mirrors AddRef: a texture's level passes the call on to the texture, so holding a level keeps
// the whole texture alive. Only a surface without a container is counted and destroyed on its own.
ULONG SurfaceImpl::Release() {
    if (!container) return Object<IDirect3DSurface9>::Release();
    return container->base()->Release();
}

HRESULT SurfaceImpl::GetDevice(IDirect3DDevice9** out) {
    // A level answers with its texture's device, the same owner LockRect and UnlockRect use for
    // their checks.
    return deviceOfObject<IDirect3DSurface9>(containerObject ? *containerObject : *this, out);
}

HRESULT SurfaceImpl::GetDesc(D3DSURFACE_DESC* out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = desc;
    return S_OK;
}

std::string SurfaceImpl::label() const {
    if (!containerObject) return name;
    return containerObject->name + " level " + std::to_string(level) +
           (container->faces > 1 ? " face " + std::to_string(face) : std::string());
}

// Returns the memory image, creating it on demand. Empty bytes have two meanings, told apart by
// released: either the image was never needed, and a new one is enough, or it was given up, and
// its texels must come back from the backend.
ZeroedBytes& SurfaceImpl::image() {
    if (!bytes.empty()) return bytes;
    bytes = ZeroedBytes(levelBytes(desc.Format, desc.Width, desc.Height));
    if (!released) return bytes;
    released = false;
    // releaseImages tests this flag and leaves the texture's images alone while it is set, so a
    // texture that is read back is not dropped and fetched over and over. The container is used
    // unchecked here, so released may only be set on a surface that belongs to a texture.
    container->imageReturned = true;
    // Released only while the device's backend held a copy; a leaked
    // texture gets its images back before its device goes (DeviceCore::forget).
    if (!containerObject->device || !containerObject->device->backend().readLevelBack(*this, bytes.data())) {
        if (containerObject->context)
            containerObject->context->message("[%s]: its texels could not be read back; they read as zeros",
                                              label().c_str());
    }
    return bytes;
}

bool SurfaceImpl::lockable() const {
    // The target and depth usages rule out a lock in any pool. Of the rest, only the default pool
    // asks for dynamic usage as well.
    if (desc.Usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) return false;
    return desc.Pool != D3DPOOL_DEFAULT || (desc.Usage & D3DUSAGE_DYNAMIC);
}

// Refuses before anything changes: until all the checks have passed, neither the lock state nor
// the caller's record is touched. A null rect locks the whole surface.
HRESULT SurfaceImpl::LockRect(D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags) {
    Tracked& owner = containerObject ? *containerObject : static_cast<Tracked&>(*this);
    if (owner.context) owner.context->call("LockRect(%s, 0x%X)", label().c_str(), flags);
    if (!lockedRect) return refuseOn(owner, "LockRect", "no locked-rect record");
    const std::string what = label();
    auto refuse = [&](const char* why) {
        if (owner.device) owner.device->stats().refused++;
        if (owner.context) owner.context->message("LockRect of [%s] refused: %s", what.c_str(), why);
        return D3DERR_INVALIDCALL;
    };
    if (!owner.device) return refuse("its device has gone");
    if (locked) return refuse("already locked");
    if (!lockable()) return refuse("not lockable (render target, depth buffer or default pool without dynamic usage)");
    if (flags & D3DLOCK_NOOVERWRITE) return refuse("D3DLOCK_NOOVERWRITE is for buffers");
    if ((flags & D3DLOCK_DISCARD) && !(desc.Usage & D3DUSAGE_DYNAMIC)) return refuse("D3DLOCK_DISCARD without dynamic usage");
    std::size_t offset = 0;
    if (rect) {
        // Negative and empty rectangles go first, so the casts to UINT below only see positive
        // values.
        if (rect->left < 0 || rect->top < 0 || rect->right <= rect->left || rect->bottom <= rect->top ||
            UINT(rect->right) > desc.Width || UINT(rect->bottom) > desc.Height)
            return refuse("rectangle outside the surface");
        const FormatInfo info = formatInfo(desc.Format);
        if (info.compressed) {
            // Only the left and top edges have to lie on a block border, since they alone
            // determine the address. In DXT1, left 8 and top 4 give one pitch plus 2 * 8 bytes.
            if ((rect->left | rect->top) & 3) return refuse("rectangle not on 4 x 4 blocks");
            offset = std::size_t(rect->top / 4) * pitch + std::size_t(rect->left / 4) * info.bytes;
        } else {
            offset = std::size_t(rect->top) * pitch + std::size_t(rect->left) * info.bytes;
        }
    }
    // Runs before the pointer is handed out. A discarding lock skips it, since it gives up the old
    // contents anyway.
    if (!(flags & D3DLOCK_DISCARD)) owner.device->backend().readBack(*this);
    locked = true;
    lockFlags = flags;
    // The pitch is that of the whole surface even for a partial rectangle, so the caller steps
    // from row to row with it.
    lockedRect->Pitch = static_cast<INT>(pitch);
    lockedRect->pBits = image().data() + offset;
    return S_OK;
}

HRESULT SurfaceImpl::UnlockRect() {
    Tracked& owner = containerObject ? *containerObject : static_cast<Tracked&>(*this);
    if (owner.context) owner.context->call("UnlockRect(%s)", label().c_str());
    if (!locked) {
        if (owner.device) owner.device->stats().refused++;
        if (owner.context) owner.context->message("UnlockRect of [%s] refused: not locked", label().c_str());
        return D3DERR_INVALIDCALL;
    }
    // Cleared before the upload is reported, because TextureCore::releaseImages gives up nothing
    // while a surface of the texture is locked.
    locked = false;
    // A read-only lock changed nothing, so no upload is reported. A texture's level goes through
    // its container, which may then drop the image; a surface on its own reports straight to the
    // backend and keeps it.
    if (owner.device && !(lockFlags & D3DLOCK_READONLY)) {
        if (container)
            container->uploaded(this);
        else
            owner.device->backend().uploaded(owner, this);
    }
    return S_OK;
}

// Textures.

HRESULT TextureCore::lockLevel(const char* call, UINT face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                               DWORD flags) {
    SurfaceImpl* s = surface(face, level);
    if (!s) {
        // The longest text, with two ten-digit numbers, has 35 characters and fits; snprintf would
        // cut anything longer.
        char why[64];
        std::snprintf(why, sizeof why, "no level %u face %u", level, face);
        return refuseOn(tracked(), call, why);
    }
    return s->LockRect(locked, rect, flags);
}

HRESULT TextureCore::unlockLevel(const char* call, UINT face, UINT level) {
    SurfaceImpl* s = surface(face, level);
    if (!s) return refuseOn(tracked(), call, "no such level");
    return s->UnlockRect();
}

// The backend is told first and the images are released after, since releaseImages drops one only
// if the backend says it holds a copy. The texels must still be in memory while uploaded runs.
void TextureCore::uploaded(const SurfaceImpl* level) {
    Tracked& self = tracked();
    if (!self.device) return;
    self.device->backend().uploaded(self, level);
    releaseImages(level);
}

// Frees the memory images the backend can give back: that of one level, or those of all surfaces
// when level is null. SurfaceImpl::image fetches them again on demand.
void TextureCore::releaseImages(const SurfaceImpl* level) {
    Tracked& self = tracked();
    if (imageReturned || (pool != D3DPOOL_MANAGED && pool != D3DPOOL_DEFAULT) || !self.device) return;
    // Textures with these usages keep their images even where the backend holds a copy.
    if (usage & (D3DUSAGE_DYNAMIC | D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_AUTOGENMIPMAP)) return;
    // One locked surface holds back the whole texture, even when a different level was just
    // uploaded. The application still has a pointer into the locked image.
    for (const auto& s : surfaces)
        if (s->locked) return;
    if (!self.device->backend().holdsCopy(self)) return;
    for (const auto& s : surfaces)
        if ((!level || s.get() == level) && !s->bytes.empty()) {
            ZeroedBytes().swap(s->bytes);
            // Without this mark, image() would take the empty bytes for a level never used and
            // skip the read-back.
            s->released = true;
        }
}

HRESULT TextureCore::levelDesc(UINT level, D3DSURFACE_DESC* desc) {
    // Face 0 answers for every face of a cube map. A null desc is refused with the same message as
    // a missing level.
    SurfaceImpl* s = surface(0, level);
    if (!s || !desc) return refuseOn(tracked(), "GetLevelDesc", "no such level");
    *desc = s->desc;
    return S_OK;
}

HRESULT TextureImpl::GetDevice(IDirect3DDevice9** out) { return deviceOfObject<IDirect3DTexture9>(*this, out); }

HRESULT TextureImpl::GetSurfaceLevel(UINT level, IDirect3DSurface9** out) {
    SurfaceImpl* s = surface(0, level);
    if (!s || !out) return refuseOn(*this, "GetSurfaceLevel", "no such level");
    // Counts the texture itself, which is what the surface's own Release gives back.
    AddRef();
    *out = s;
    return S_OK;
}

HRESULT CubeTextureImpl::GetDevice(IDirect3DDevice9** out) {
    return deviceOfObject<IDirect3DCubeTexture9>(*this, out);
}

HRESULT CubeTextureImpl::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** out) {
    SurfaceImpl* s = surface(face, level);
    if (!s || !out) return refuseOn(*this, "GetCubeMapSurface", "no such face or level");
    AddRef();
    *out = s;
    return S_OK;
}

// Buffers.

HRESULT BufferCore::lock(Tracked& self, UINT offset, UINT size, void** data, DWORD flags) {
    if (self.context) self.context->call("Lock(%s, %u, %u, 0x%X)", self.name.c_str(), offset, size, flags);
    auto refuse = [&](const char* why) { return refuseOn(self, "Lock", why); };
    if (!data) return refuse("no place for the pointer");
    *data = nullptr;
    if (!self.device) return refuse("its device has gone");
    if (locked) return refuse("already locked");
    // The sum is taken in 64 bits: offset 16 with size 0xFFFFFFF8 would wrap to 8 in 32 bits and
    // pass. Size 0 stands for the rest of the buffer, so an offset equal to the length is accepted
    // and locks no bytes.
    if (offset > length || (size != 0 && std::uint64_t(offset) + size > length))
        return refuse("range outside the buffer");
    if (size == 0) size = length - offset;
    const bool dynamic = (usage & D3DUSAGE_DYNAMIC) != 0;
    if ((flags & D3DLOCK_DISCARD) && (flags & D3DLOCK_NOOVERWRITE))
        return refuse("D3DLOCK_DISCARD and D3DLOCK_NOOVERWRITE together");
    // Staging holds only what a lock writes, which a discarding lock (the
    // rest is undefined) or one that does not overwrite (it writes its
    // range) gives. A plain lock keeps the bytes it does not write: such a
    // buffer keeps its image from then on, read back once from the store.
    if (staged && !(flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE))) {
        staged = false;
        std::vector<std::uint8_t>().swap(staging);
    }
    std::uint8_t* range = nullptr;
    if (staged) {
        // Staging starts at the locked range, not at the buffer: its byte 0 belongs at offset,
        // which is kept in lockOffset below.
        staging.resize(size);
        range = staging.data();
    } else {
        // A released image comes back whole, whatever the range: the unlock
        // uploads only the range, and the image is the truth again.
        range = image(self).data() + offset;
    }
    // On a dynamic buffer a discard hands out fresh memory: the old contents
    // are undefined. The locked range is filled with 0xCD, so that reading
    // it shows; the rest is left as it is, so that discarding to write a
    // few vertices costs no more than those. Elsewhere both hints are
    // ignored, as by Direct3D.
    if (dynamic && (flags & D3DLOCK_DISCARD) && size) std::memset(range, 0xCD, size);
    locked = true;
    lockFlags = flags;
    lockOffset = offset;
    lockSize = size;
    *data = range;
    return S_OK;
}

HRESULT BufferCore::unlock(Tracked& self) {
    if (self.context) self.context->call("Unlock(%s)", self.name.c_str());
    if (!locked) return refuseOn(self, "Unlock", "not locked");
    // Order matters here: releaseImage does nothing while locked is set, and it must follow the
    // upload, because it drops the image only if the backend holds a copy.
    locked = false;
    if (self.device && !(lockFlags & D3DLOCK_READONLY)) self.device->backend().uploaded(self, nullptr);
    releaseImage(self);
    return S_OK;
}

ZeroedBytes& BufferCore::image(Tracked& self) {
    // A staged buffer has none (empty).
    if (!imageReleased()) return bytes;
    bytes = ZeroedBytes(length);
    // Keeps releaseImage from dropping the image again while it is set, even after a read-only
    // lock. It is set whether or not the read-back below succeeds.
    imageReturned = true;
    // Released only while the device's backend held a copy; a leaked buffer
    // gets its image back before its device goes (DeviceCore::forget).
    if (!self.device || !self.device->backend().readBufferBack(self, bytes.data())) {
        if (self.context)
            self.context->message("[%s]: its bytes could not be read back; it reads as zeros", self.name.c_str());
    }
    return bytes;
}

// Counterpart of image(): drops the bytes once the backend can supply them. Dynamic buffers keep
// theirs, and a staged buffer has none to drop.
void BufferCore::releaseImage(Tracked& self) {
    if (locked || imageReturned || bytes.empty() || (usage & D3DUSAGE_DYNAMIC) || !self.device) return;
    // The cast limits this to vertex buffers; an index buffer keeps its image for good.
    if (!dynamic_cast<VertexBufferImpl*>(&self) || !self.device->backend().holdsCopy(self)) return;
    ZeroedBytes().swap(bytes);
}

HRESULT VertexBufferImpl::GetDevice(IDirect3DDevice9** out) {
    return deviceOfObject<IDirect3DVertexBuffer9>(*this, out);
}

HRESULT VertexBufferImpl::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, usage, pool, length, 0};
    return S_OK;
}

HRESULT IndexBufferImpl::GetDevice(IDirect3DDevice9** out) { return deviceOfObject<IDirect3DIndexBuffer9>(*this, out); }

HRESULT IndexBufferImpl::GetDesc(D3DINDEXBUFFER_DESC* desc) {
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = {format, D3DRTYPE_INDEXBUFFER, usage, pool, length};
    return S_OK;
}

HRESULT DeclarationImpl::GetDeclaration(D3DVERTEXELEMENT9* out, UINT* count) {
    if (!count) return D3DERR_INVALIDCALL;
    // The stored elements leave out the end marker, which is added on the way out: three elements
    // need room for four. A caller can pass a null out first to learn the count, then call again
    // with an array. If *count is too small, nothing is written.
    const UINT needed = static_cast<UINT>(elements.size() + 1);
    if (out) {
        if (*count < needed) return D3DERR_INVALIDCALL;
        std::memcpy(out, elements.data(), elements.size() * sizeof(D3DVERTEXELEMENT9));
        out[elements.size()] = D3DDECL_END();
    }
    *count = needed;
    return S_OK;
}

template <class Interface>
HRESULT ShaderImpl<Interface>::GetFunction(void* data, UINT* size) {
    if (!size) return D3DERR_INVALIDCALL;
    // Works in two steps like GetDeclaration: a null data only reports the size in bytes. A buffer
    // that is too small is refused with *size unchanged.
    if (data) {
        if (*size < code.size()) return D3DERR_INVALIDCALL;
        std::memcpy(data, code.data(), code.size());
    }
    *size = static_cast<UINT>(code.size());
    return S_OK;
}

// The body of GetFunction is visible only in this source, so the code for both interfaces has to
// be generated here for others to link against. Another shader interface would need its own line.
template class ShaderImpl<IDirect3DVertexShader9>;
template class ShaderImpl<IDirect3DPixelShader9>;

}  // namespace platform::d3d9
