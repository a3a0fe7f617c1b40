// The device layer's entry points for textures, surfaces and buffers: each
// call is checked against the device's rules, then carried out by the
// backend.
#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_check.h"

namespace {

// gpu_format_info answers a format it does not list with all zeros, so zero bits per texel marks a
// format this layer cannot size.
bool known_format(GpuFormat format) { return gpu_format_info(format).bits_per_texel != 0; }

// A null rectangle means the whole surface and passes. Otherwise the right and bottom edges are
// exclusive, so {0, 0, 640, 480} fits a 640x480 surface while the empty {10, 10, 10, 20} is
// refused. The signed comparisons come first: once left >= 0 and left < right hold, right is
// positive and the casts to uint32_t cannot turn a negative edge into a huge one.
bool rect_inside(const GpuRect* rect, const GpuResourceDesc& desc) {
  return !rect || (rect->left >= 0 && rect->top >= 0 && rect->left < rect->right && rect->top < rect->bottom &&
                uint32_t(rect->right) <= desc.width && uint32_t(rect->bottom) <= desc.height);
}

// Gives gpu_stretch_rect a concrete rectangle where the caller passed null.
GpuRect whole(const GpuResourceDesc& desc) { return {0, 0, int32_t(desc.width), int32_t(desc.height)}; }

// Shared by the 2D, cube and volume entry points, which differ only in type and in the sizes they
// pass. The request is checked first, then an object is made in the front's table, and last the
// backend is called with that object's id. The output handle is cleared at the start, so a failed
// create leaves the caller with a zero handle.
GpuResult create_texture(GpuDevice* dev, GpuResourceType type, uint32_t width, uint32_t height, uint32_t depth,
                         uint32_t levels, uint32_t usage, GpuFormat format, GpuPool pool, GpuTexture* out) {
  GpuFront* f = dev->front;
  *out = {};
  const GpuCaps& caps = f->caps;
  bool volume = type == GPU_RTYPE_VOLUMETEXTURE;
  // Trace arguments for the failure paths. The leading 0 sits where the success trace puts the new
  // id, so both kinds of entry have the same layout.
  std::initializer_list<uint32_t> failed = {0, type, width, height, depth, levels, usage, format, pool};
  GpuResult r = GPU_OK;
  // The first rule that fails decides the result. A size beyond the device's caps gives
  // GPU_NOT_AVAILABLE without a misuse report, since the request is well formed and only this
  // device cannot meet it. A volume has to satisfy both the ordinary texture limits and the volume
  // extent in all three directions.
  if (width == 0 || height == 0 || depth == 0)
    r = gpu_misuse(f, "CreateTexture: empty size %ux%ux%u", width, height, depth);
  else if (!known_format(format) || gpu_format_info(format).is_depth)
    r = gpu_misuse(f, "CreateTexture: format %#x cannot be a texture", format);
  else if (width > caps.max_texture_width || height > caps.max_texture_height ||
           (volume && (width > caps.max_volume_extent || height > caps.max_volume_extent ||
                       depth > caps.max_volume_extent)))
    r = GPU_NOT_AVAILABLE;
  else if ((usage & GPU_USAGE_RENDERTARGET) && (pool != GPU_POOL_DEFAULT || volume))
    r = gpu_misuse(f, "CreateTexture: render targets live in the default pool");
  else if ((usage & GPU_USAGE_DYNAMIC) && pool == GPU_POOL_MANAGED)
    r = gpu_misuse(f, "CreateTexture: dynamic textures cannot be managed");
  if (gpu_failed(r)) return gpu_traced(dev, GPU_OP_CREATE_TEXTURE, r, failed);
  // Zero levels asks for the full chain, and a count beyond the chain is cut to it: 256x64 has 9
  // levels, so both 0 and 12 become 9. The clamp has to come before the descriptor and the
  // per-level arrays, which are sized from it. The success trace records the clamped count, the
  // failure traces the requested one.
  uint32_t chain = gpu_full_mip_chain(width, height, volume ? depth : 1);
  if (levels == 0 || levels > chain) levels = chain;
  // The id is made before the backend call because the backend is told to create its texture under
  // that same id.
  uint32_t id = gpu_front_new_object(f, GPU_OBJ_TEXTURE);
  GpuObject* o = gpu_object(f, id);
  o->desc = gpu_texture_desc_of(type, format, usage, pool, width, height, depth, levels);
  // One entry for each level of each face, indexed as face * levels + level by the lock, unlock
  // and surface calls. The descriptor is filled in first because gpu_faces_of is given the object.
  // A zero in level_locked means unlocked, and a zero in surfaces means that no surface has been
  // made for that level yet.
  uint32_t subresources = gpu_faces_of(*o) * levels;
  o->level_locked.assign(subresources, 0);
  o->surfaces.assign(subresources, 0);
  r = dev->ops->create_texture(dev, id, o->desc);
  // The object already exists in the front's table, so a backend failure has to take it out again
  // or the id would outlive a texture that was never made.
  if (gpu_failed(r)) {
    gpu_front_free_object(f, id);
    return gpu_traced(dev, GPU_OP_CREATE_TEXTURE, r, failed);
  }
  out->id = id;
  return gpu_traced(dev, GPU_OP_CREATE_TEXTURE, GPU_OK, {id, type, width, height, depth, levels, usage, format, pool});
}

// Any type other than the index buffer counts as a vertex buffer. The shared buffer functions
// below choose their trace op by the same test, so the kind checked and the op traced agree.
GpuObjKind buffer_kind(GpuResourceType type) {
  return type == GPU_RTYPE_INDEXBUFFER ? GPU_OBJ_INDEX_BUFFER : GPU_OBJ_VERTEX_BUFFER;
}

// Follows the same path as create_texture: check, make the object, call the backend, and undo the
// object if the backend fails. The format is checked only for index buffers, which must be 16 or
// 32 bit; vertex buffers arrive with the fixed GPU_FMT_VERTEXDATA.
GpuResult create_buffer(GpuDevice* dev, GpuResourceType type, uint32_t bytes, uint32_t usage, GpuFormat format,
                        GpuPool pool, uint32_t* out) {
  GpuFront* f = dev->front;
  *out = 0;
  GpuOp op = type == GPU_RTYPE_INDEXBUFFER ? GPU_OP_CREATE_INDEX_BUFFER : GPU_OP_CREATE_VERTEX_BUFFER;
  std::initializer_list<uint32_t> failed = {0, bytes, usage, format, pool};
  GpuResult r = GPU_OK;
  if (bytes == 0) r = gpu_misuse(f, "CreateBuffer: empty buffer");
  else if (type == GPU_RTYPE_INDEXBUFFER && format != GPU_FMT_INDEX16 && format != GPU_FMT_INDEX32)
    r = gpu_misuse(f, "CreateIndexBuffer: format %u", format);
  else if ((usage & GPU_USAGE_DYNAMIC) && pool == GPU_POOL_MANAGED)
    r = gpu_misuse(f, "CreateBuffer: dynamic buffers cannot be managed");
  if (gpu_failed(r)) return gpu_traced(dev, op, r, failed);
  uint32_t id = gpu_front_new_object(f, buffer_kind(type));
  GpuObject* o = gpu_object(f, id);
  o->desc = gpu_buffer_desc_of(type, format, usage, pool, bytes);
  r = dev->ops->create_buffer(dev, id, o->desc);
  // Nothing is written to the caller's id until the backend has succeeded, so it still holds the 0
  // set at the top.
  if (gpu_failed(r)) {
    gpu_front_free_object(f, id);
    return gpu_traced(dev, op, r, failed);
  }
  *out = id;
  return gpu_traced(dev, op, GPU_OK, {id, bytes, usage, format, pool});
}

// Callers filter out null handles first, so an id that fails the check here is traced as an
// invalid call.
void release_buffer(GpuDevice* dev, GpuResourceType type, uint32_t id) {
  GpuFront* f = dev->front;
  GpuOp op = type == GPU_RTYPE_INDEXBUFFER ? GPU_OP_RELEASE_INDEX_BUFFER : GPU_OP_RELEASE_VERTEX_BUFFER;
  GpuObject* o = gpu_check_object(f, id, buffer_kind(type), "ReleaseBuffer");
  if (o) {
    // A lock still held is reported, but the release goes ahead and is traced as GPU_OK. The
    // backend releases its side before the front frees the object and its id.
    if (o->locked) gpu_misuse(f, "ReleaseBuffer: buffer %#x is locked", id);
    dev->ops->release_object(dev, id);
    gpu_front_free_object(f, id);
  }
  // The object has been freed by now; the pointer serves only as a flag for whether the check
  // passed.
  gpu_traced(dev, op, o ? GPU_OK : GPU_INVALID_CALL, {id});
}

// Maps a byte range of a buffer. The output pointer is null unless the backend fills it, and a
// buffer holds at most one lock at a time, whatever the ranges.
GpuResult lock_buffer(GpuDevice* dev, GpuResourceType type, uint32_t id, uint32_t offset, uint32_t size,
                      uint32_t flags, void** out) {
  GpuFront* f = dev->front;
  *out = nullptr;
  GpuOp op = type == GPU_RTYPE_INDEXBUFFER ? GPU_OP_LOCK_INDEX_BUFFER : GPU_OP_LOCK_VERTEX_BUFFER;
  std::initializer_list<uint32_t> args = {id, offset, size, flags};
  GpuObject* o = gpu_check_object(f, id, buffer_kind(type), "LockBuffer");
  if (!o) return gpu_traced(dev, op, GPU_INVALID_CALL, args);
  // A size of 0 means up to the end of the buffer. For a 256-byte buffer, offset 64 with size 0
  // gives end 256, and the backend is asked for 192 bytes; offset 64 with size 32 gives end 96 and
  // 32 bytes.
  uint32_t end = size ? offset + size : o->desc.size;
  GpuResult r = GPU_OK;
  // Discard and no-overwrite need a dynamic buffer and exclude each other. In the range test, end
  // < offset catches a sum that wrapped: offset 16 with size 0xfffffff8 gives end 8. The separate
  // test of offset against the buffer size catches size 0 at or past the end, where end alone
  // would look valid.
  if (o->locked) r = gpu_misuse(f, "LockBuffer: buffer %#x is already locked", id);
  else if ((flags & (GPU_LOCK_DISCARD | GPU_LOCK_NOOVERWRITE)) && !(o->desc.usage & GPU_USAGE_DYNAMIC))
    r = gpu_misuse(f, "LockBuffer: discard or no-overwrite on buffer %#x, which is not dynamic", id);
  else if ((flags & GPU_LOCK_DISCARD) && (flags & GPU_LOCK_NOOVERWRITE))
    r = gpu_misuse(f, "LockBuffer: discard and no-overwrite together");
  else if (offset >= o->desc.size || end > o->desc.size || end < offset)
    r = gpu_misuse(f, "LockBuffer: range %u+%u outside %u bytes", offset, size, o->desc.size);
  else r = dev->ops->lock_buffer(dev, id, offset, end - offset, flags, out);
  // Set only after the backend has granted the lock, so a refused lock leaves the buffer's state
  // as it was and needs no unlock.
  if (r == GPU_OK) o->locked = true;
  return gpu_traced(dev, op, r, args);
}

// The counterpart of lock_buffer: the backend is called only for a buffer that the front has
// marked as locked, and the mark is cleared afterwards so that the next lock can pass.
GpuResult unlock_buffer(GpuDevice* dev, GpuResourceType type, uint32_t id) {
  GpuFront* f = dev->front;
  GpuOp op = type == GPU_RTYPE_INDEXBUFFER ? GPU_OP_UNLOCK_INDEX_BUFFER : GPU_OP_UNLOCK_VERTEX_BUFFER;
  GpuObject* o = gpu_check_object(f, id, buffer_kind(type), "UnlockBuffer");
  if (!o) return gpu_traced(dev, op, GPU_INVALID_CALL, {id});
  if (!o->locked) return gpu_traced(dev, op, gpu_misuse(f, "UnlockBuffer: buffer %#x is not locked", id), {id});
  dev->ops->unlock_buffer(dev, id);
  o->locked = false;
  return gpu_traced(dev, op, GPU_OK, {id});
}

}  // namespace

// ---- Textures -----------------------------------------------------------------

GpuResult gpu_create_texture(GpuDevice* dev, uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                             GpuFormat format, GpuPool pool, GpuTexture* out) {
  return create_texture(dev, GPU_RTYPE_TEXTURE, width, height, 1, levels, usage, format, pool, out);
}

GpuResult gpu_create_cube_texture(GpuDevice* dev, uint32_t edge, uint32_t levels, uint32_t usage, GpuFormat format,
                                  GpuPool pool, GpuTexture* out) {
  // Both sides of a face are the edge length, and the depth is 1. The number of faces is not
  // passed; create_texture takes it from gpu_faces_of.
  return create_texture(dev, GPU_RTYPE_CUBETEXTURE, edge, edge, 1, levels, usage, format, pool, out);
}

GpuResult gpu_create_volume_texture(GpuDevice* dev, uint32_t width, uint32_t height, uint32_t depth, uint32_t levels,
                                    uint32_t usage, GpuFormat format, GpuPool pool, GpuTexture* out) {
  return create_texture(dev, GPU_RTYPE_VOLUMETEXTURE, width, height, depth, levels, usage, format, pool, out);
}

// Releasing a null handle does nothing and leaves no trace entry.
void gpu_release_texture(GpuDevice* dev, GpuTexture tex) {
  if (!tex) return;
  GpuFront* f = dev->front;
  GpuObject* o = gpu_check_object(f, tex.id, GPU_OBJ_TEXTURE, "ReleaseTexture");
  if (o) {
    // One report is enough however many levels are locked, so the scan stops at the first. As with
    // buffers, the release then goes ahead.
    for (uint8_t l : o->level_locked)
      if (l) {
        gpu_misuse(f, "ReleaseTexture: texture %#x is locked", tex.id);
        break;
      }
    dev->ops->release_object(dev, tex.id);
    gpu_front_free_object(f, tex.id);
  }
  gpu_traced(dev, GPU_OP_RELEASE_TEXTURE, o ? GPU_OK : GPU_INVALID_CALL, {tex.id});
}

// Describes a single level: the texture's own descriptor with width, height and depth replaced by
// that level's. Level 3 of a 256x64 texture reports 32x8. The levels field keeps the count of the
// whole texture, and on failure the output is left untouched.
GpuResult gpu_texture_desc(GpuDevice* dev, GpuTexture tex, uint32_t level, GpuResourceDesc* out) {
  GpuFront* f = dev->front;
  const GpuObject* o = gpu_check_object(f, tex.id, GPU_OBJ_TEXTURE, "GetLevelDesc");
  if (!o) return gpu_traced(dev, GPU_OP_TEXTURE_DESC, GPU_INVALID_CALL);
  if (level >= o->desc.levels) return gpu_traced(dev, GPU_OP_TEXTURE_DESC, gpu_misuse(f, "GetLevelDesc: level %u", level));
  *out = o->desc;
  GpuLevelLayout l = gpu_level_layout(o->desc, level);
  out->width = l.width;
  out->height = l.height;
  out->depth = l.depth;
  return gpu_traced(dev, GPU_OP_TEXTURE_DESC, GPU_OK, {tex.id, level});
}

// Locks one level of one face. Each level has its own lock mark, so different levels can be locked
// at the same time, but the same one cannot be locked twice. A null region is passed on to the
// backend as it is.
GpuResult gpu_lock_texture(GpuDevice* dev, GpuTexture tex, uint32_t face, uint32_t level, const GpuBox* region,
                           uint32_t flags, GpuMappedBox* out) {
  GpuFront* f = dev->front;
  *out = {};
  std::initializer_list<uint32_t> args = {tex.id, face, level, flags};
  GpuObject* o = gpu_check_object(f, tex.id, GPU_OBJ_TEXTURE, "LockTexture");
  if (!o) return gpu_traced(dev, GPU_OP_LOCK_TEXTURE, GPU_INVALID_CALL, args);
  GpuResult r = GPU_OK;
  // With 4 levels, face 2 level 1 is entry 9. The index is worked out before face and level are
  // checked, but the arrays are read with it only in the branches after that check has passed.
  uint32_t sub = face * o->desc.levels + level;
  if (face >= gpu_faces_of(*o) || level >= o->desc.levels) {
    r = gpu_misuse(f, "LockTexture: face %u level %u", face, level);
  } else if (o->desc.pool == GPU_POOL_DEFAULT && !(o->desc.usage & GPU_USAGE_DYNAMIC)) {
    r = gpu_misuse(f, "LockTexture: texture %#x of the default pool is not dynamic", tex.id);
  } else if (o->level_locked[sub]) {
    r = gpu_misuse(f, "LockTexture: level %u of %#x is already locked", level, tex.id);
  } else if (region) {
    GpuLevelLayout l = gpu_level_layout(o->desc, level);
    // Block-compressed formats store 4x4 texel blocks, so a region has to start on a block edge.
    // Or-ing left and top tests both at once: left 8 and top 6 give 14, whose low two bits are not
    // zero, so the region is refused. Front and back are compared only for volumes.
    bool block = gpu_format_info(o->desc.format).block_bytes != 0;
    if (region->left >= region->right || region->top >= region->bottom || region->right > l.width ||
        region->bottom > l.height ||
        (o->desc.type == GPU_RTYPE_VOLUMETEXTURE && (region->front >= region->back || region->back > l.depth)) ||
        (block && ((region->left | region->top) & 3)))
      r = gpu_misuse(f, "LockTexture: region outside level %u", level);
  }
  if (r == GPU_OK) r = dev->ops->lock_texture(dev, tex.id, face, level, region, flags, out);
  // The mark also keeps the kind of lock: 2 for read-only, 1 for one that may write. The checks in
  // this layer that read it only ask whether it is zero.
  if (r == GPU_OK) o->level_locked[sub] = (flags & GPU_LOCK_READONLY) ? 2 : 1;
  return gpu_traced(dev, GPU_OP_LOCK_TEXTURE, r, args);
}

GpuResult gpu_unlock_texture(GpuDevice* dev, GpuTexture tex, uint32_t face, uint32_t level) {
  GpuFront* f = dev->front;
  std::initializer_list<uint32_t> args = {tex.id, face, level};
  GpuObject* o = gpu_check_object(f, tex.id, GPU_OBJ_TEXTURE, "UnlockTexture");
  if (!o) return gpu_traced(dev, GPU_OP_UNLOCK_TEXTURE, GPU_INVALID_CALL, args);
  uint32_t sub = face * o->desc.levels + level;
  // The order matters: face and level are proved in range before sub is used as an index, because
  // || stops at the first true test.
  if (face >= gpu_faces_of(*o) || level >= o->desc.levels || !o->level_locked[sub])
    return gpu_traced(dev, GPU_OP_UNLOCK_TEXTURE,
                      gpu_misuse(f, "UnlockTexture: level %u of %#x is not locked", level, tex.id), args);
  // The backend still sees the lock (a read-only one writes nothing back).
  GpuResult r = dev->ops->unlock_texture(dev, tex.id, face, level);
  // Cleared whatever the backend returned, so a failed unlock does not leave the level locked for
  // good. The caller still gets the backend's result.
  o->level_locked[sub] = 0;
  return gpu_traced(dev, GPU_OP_UNLOCK_TEXTURE, r, args);
}

// Copies a whole system-memory texture into one of the default pool, the way to fill a texture
// that gpu_lock_texture refuses because it is not dynamic.
GpuResult gpu_update_texture(GpuDevice* dev, GpuTexture source, GpuTexture dest) {
  GpuFront* f = dev->front;
  std::initializer_list<uint32_t> args = {source.id, dest.id};
  const GpuObject* s = gpu_check_object(f, source.id, GPU_OBJ_TEXTURE, "UpdateTexture");
  // The destination is looked up only when the source is good, so a call with two bad handles
  // fails on the first alone.
  const GpuObject* t = s ? gpu_check_object(f, dest.id, GPU_OBJ_TEXTURE, "UpdateTexture") : nullptr;
  if (!s || !t) return gpu_traced(dev, GPU_OP_UPDATE_TEXTURE, GPU_INVALID_CALL, args);
  GpuResult r = GPU_OK;
  // Type, format and top-level size have to match exactly. The level counts may differ in one
  // direction: a source with 5 levels can fill a destination with 3, but not the reverse, since
  // the destination would have levels without data. A lock on any source level stops the copy.
  if (s->desc.pool != GPU_POOL_SYSTEMMEM || t->desc.pool != GPU_POOL_DEFAULT)
    r = gpu_misuse(f, "UpdateTexture: needs a system-memory source and a default-pool destination");
  else if (s->desc.type != t->desc.type || s->desc.format != t->desc.format || s->desc.width != t->desc.width ||
           s->desc.height != t->desc.height || s->desc.depth != t->desc.depth || s->desc.levels < t->desc.levels)
    r = gpu_misuse(f, "UpdateTexture: textures differ in kind, format or size");
  else
    for (uint8_t l : s->level_locked)
      if (l) {
        r = gpu_misuse(f, "UpdateTexture: source is locked");
        break;
      }
  if (r == GPU_OK) r = dev->ops->update_texture(dev, source.id, dest.id);
  return gpu_traced(dev, GPU_OP_UPDATE_TEXTURE, r, args);
}

// Hands out a surface for one level of one face. The first request creates it and stores its id in
// the texture's surfaces array; later requests for the same level return the same id without
// calling the backend.
GpuResult gpu_texture_surface(GpuDevice* dev, GpuTexture tex, uint32_t face, uint32_t level, GpuSurface* out) {
  GpuFront* f = dev->front;
  *out = {};
  GpuObject* o = gpu_check_object(f, tex.id, GPU_OBJ_TEXTURE, "GetSurfaceLevel");
  if (!o) return gpu_traced(dev, GPU_OP_TEXTURE_SURFACE, GPU_INVALID_CALL, {tex.id, face, level});
  // A volume level has depth and cannot be shown as a flat surface, so volumes are refused
  // whatever the level.
  if (o->desc.type == GPU_RTYPE_VOLUMETEXTURE || face >= gpu_faces_of(*o) || level >= o->desc.levels)
    return gpu_traced(dev, GPU_OP_TEXTURE_SURFACE,
                      gpu_misuse(f, "GetSurfaceLevel: face %u level %u of %#x", face, level, tex.id),
                      {tex.id, face, level});
  uint32_t sub = face * o->desc.levels + level;
  if (!o->surfaces[sub]) {
    // Copied by value before the new object is made, because making it can move the table and
    // leave o pointing at old memory.
    GpuResourceDesc desc = o->desc;
    GpuLevelLayout l = gpu_level_layout(desc, level);
    uint32_t id = gpu_front_new_object(f, GPU_OBJ_TEXTURE_SURFACE);
    GpuObject* s = gpu_object(f, id);
    // The surface takes over format, usage and pool from its texture, so checks such as the render
    // target test in gpu_stretch_rect work on it directly. Only type, size and level count differ,
    // and parent, face and level record where it came from.
    s->desc = desc;
    s->desc.type = GPU_RTYPE_SURFACE;
    s->desc.width = l.width;
    s->desc.height = l.height;
    s->desc.levels = 0;
    s->parent = tex.id;
    s->face = face;
    s->level = level;
    GpuResult r = dev->ops->texture_surface(dev, tex.id, face, level, id);
    // On failure the texture's entry is still 0, so a later request tries again.
    if (gpu_failed(r)) {
      gpu_front_free_object(f, id);
      return gpu_traced(dev, GPU_OP_TEXTURE_SURFACE, r, {tex.id, face, level});
    }
    o = gpu_object(f, tex.id);  // the table may have moved
    o->surfaces[sub] = id;
  }
  out->id = o->surfaces[sub];
  return gpu_traced(dev, GPU_OP_TEXTURE_SURFACE, GPU_OK, {tex.id, face, level, out->id});
}

// ---- Surfaces -----------------------------------------------------------------

GpuResult gpu_create_depth_stencil_surface(GpuDevice* dev, uint32_t width, uint32_t height, GpuFormat format,
                                           uint32_t multisample_type, uint32_t multisample_quality, bool,
                                           GpuSurface* out) {
  // The unnamed bool parameter is accepted and ignored. The format must be one that
  // gpu_format_info marks as depth, the opposite of the rule in create_texture.
  GpuFront* f = dev->front;
  *out = {};
  std::initializer_list<uint32_t> failed = {0, width, height, format, multisample_type, multisample_quality};
  if (width == 0 || height == 0 || !gpu_format_info(format).is_depth)
    return gpu_traced(dev, GPU_OP_CREATE_DEPTH_STENCIL,
                      gpu_misuse(f, "CreateDepthStencilSurface: %ux%u format %u", width, height, format), failed);
  uint32_t id = gpu_front_new_object(f, GPU_OBJ_DEPTH_SURFACE);
  GpuObject* o = gpu_object(f, id);
  o->desc = gpu_surface_desc_of(format, GPU_USAGE_DEPTHSTENCIL, width, height, multisample_type, multisample_quality);
  GpuResult r = dev->ops->create_depth_surface(dev, id, o->desc);
  // The same undo as for textures and buffers: the object goes and the caller keeps a zero handle.
  if (gpu_failed(r)) {
    gpu_front_free_object(f, id);
    return gpu_traced(dev, GPU_OP_CREATE_DEPTH_STENCIL, r, failed);
  }
  out->id = id;
  return gpu_traced(dev, GPU_OP_CREATE_DEPTH_STENCIL, GPU_OK,
                    {id, width, height, format, multisample_type, multisample_quality});
}

void gpu_release_surface(GpuDevice* dev, GpuSurface surface) {
  if (!surface) return;
  const GpuObject* o = gpu_object(dev->front, surface.id);
  // The automatic depth surface belongs to the device, so the caller may not release it. It is
  // caught before the general path, which is told to expect a GPU_OBJ_DEPTH_SURFACE.
  if (o && o->kind == GPU_OBJ_AUTO_DEPTH) {
    gpu_misuse(dev->front, "ReleaseSurface: the device's own depth surface goes with the device");
    gpu_traced(dev, GPU_OP_RELEASE_SURFACE, GPU_INVALID_CALL, {surface.id});
    return;
  }
  gpu_release_checked(dev, surface.id, GPU_OBJ_DEPTH_SURFACE, "ReleaseSurface", GPU_OP_RELEASE_SURFACE);
}

// The stored descriptor already holds the surface's own size, also for a texture level, so it
// needs no level calculation as in gpu_texture_desc.
GpuResult gpu_surface_desc(GpuDevice* dev, GpuSurface surface, GpuResourceDesc* out) {
  const GpuObject* o = gpu_check_surface(dev->front, surface.id, "GetDesc");
  if (!o) return gpu_traced(dev, GPU_OP_SURFACE_DESC, GPU_INVALID_CALL, {surface.id});
  *out = o->desc;
  return gpu_traced(dev, GPU_OP_SURFACE_DESC, GPU_OK, {surface.id});
}

// Copies between two surfaces, either of which may be limited to a rectangle. Colour copies may
// scale with a filter up to linear and need a render target as destination; depth copies must keep
// both size and format.
GpuResult gpu_stretch_rect(GpuDevice* dev, GpuSurface source, const GpuRect* source_rect, GpuSurface dest,
                           const GpuRect* dest_rect, uint32_t filter) {
  GpuFront* f = dev->front;
  std::initializer_list<uint32_t> args = {source.id, dest.id, filter};
  const GpuObject* s = gpu_check_surface(f, source.id, "StretchRect");
  const GpuObject* t = s ? gpu_check_surface(f, dest.id, "StretchRect") : nullptr;
  if (!s || !t) return gpu_traced(dev, GPU_OP_STRETCH_RECT, GPU_INVALID_CALL, args);
  // The source alone decides which set of rules applies; a later test then requires the
  // destination to be of the same sort.
  bool depth = (s->desc.usage & GPU_USAGE_DEPTHSTENCIL) != 0;
  // The backend receives full rectangles, never null. The bounds test below still looks at the
  // caller's pointers, and it comes before the depth size comparison, so those subtractions work
  // on rectangles known to lie inside their surfaces.
  GpuRect sr = source_rect ? *source_rect : whole(s->desc);
  GpuRect dr = dest_rect ? *dest_rect : whole(t->desc);
  GpuResult r = GPU_OK;
  // Depth-stencil copies must stay outside a scene; colour copies may not.
  if (depth && f->in_scene) r = gpu_misuse(f, "StretchRect of a depth surface inside a scene");
  else if (depth != ((t->desc.usage & GPU_USAGE_DEPTHSTENCIL) != 0))
    r = gpu_misuse(f, "StretchRect: colour and depth surfaces mixed");
  else if (!depth && !(t->desc.usage & GPU_USAGE_RENDERTARGET))
    r = gpu_misuse(f, "StretchRect: destination %#x is not a render target", dest.id);
  else if (!rect_inside(source_rect, s->desc) || !rect_inside(dest_rect, t->desc))
    r = gpu_misuse(f, "StretchRect: rectangle outside its surface");
  else if (filter > GPU_TEXF_LINEAR) r = gpu_misuse(f, "StretchRect: filter %u", filter);
  else if (depth && (sr.right - sr.left != dr.right - dr.left || sr.bottom - sr.top != dr.bottom - dr.top ||
                     s->desc.format != t->desc.format))
    r = gpu_misuse(f, "StretchRect: depth surfaces copy only at their size and format");
  else r = dev->ops->stretch_rect(dev, source.id, sr, dest.id, dr, filter);
  return gpu_traced(dev, GPU_OP_STRETCH_RECT, r, args);
}

// ---- Buffers ------------------------------------------------------------------

GpuResult gpu_create_vertex_buffer(GpuDevice* dev, uint32_t bytes, uint32_t usage, GpuPool pool,
                                   GpuVertexBuffer* out) {
  // The buffer entry points below only add the resource type, which selects the object kind and
  // trace op in the shared functions. An index buffer handle passed as a vertex buffer is
  // therefore checked against the wrong kind.
  return create_buffer(dev, GPU_RTYPE_VERTEXBUFFER, bytes, usage, GPU_FMT_VERTEXDATA, pool, &out->id);
}
GpuResult gpu_create_index_buffer(GpuDevice* dev, uint32_t bytes, uint32_t usage, GpuFormat format, GpuPool pool,
                                  GpuIndexBuffer* out) {
  return create_buffer(dev, GPU_RTYPE_INDEXBUFFER, bytes, usage, format, pool, &out->id);
}
void gpu_release_vertex_buffer(GpuDevice* dev, GpuVertexBuffer vb) {
  // Null is dropped here, as release_buffer would trace it as an invalid call.
  if (vb) release_buffer(dev, GPU_RTYPE_VERTEXBUFFER, vb.id);
}
void gpu_release_index_buffer(GpuDevice* dev, GpuIndexBuffer ib) {
  if (ib) release_buffer(dev, GPU_RTYPE_INDEXBUFFER, ib.id);
}
GpuResult gpu_lock_vertex_buffer(GpuDevice* dev, GpuVertexBuffer vb, uint32_t offset, uint32_t size, uint32_t flags,
                                 void** out) {
  return lock_buffer(dev, GPU_RTYPE_VERTEXBUFFER, vb.id, offset, size, flags, out);
}
GpuResult gpu_unlock_vertex_buffer(GpuDevice* dev, GpuVertexBuffer vb) {
  return unlock_buffer(dev, GPU_RTYPE_VERTEXBUFFER, vb.id);
}
GpuResult gpu_lock_index_buffer(GpuDevice* dev, GpuIndexBuffer ib, uint32_t offset, uint32_t size, uint32_t flags,
                                void** out) {
  return lock_buffer(dev, GPU_RTYPE_INDEXBUFFER, ib.id, offset, size, flags, out);
}
GpuResult gpu_unlock_index_buffer(GpuDevice* dev, GpuIndexBuffer ib) {
  return unlock_buffer(dev, GPU_RTYPE_INDEXBUFFER, ib.id);
}

// Binds a vertex buffer to a stream. The binding is kept in the front's streams array as well as
// sent to the backend.
GpuResult gpu_set_stream_source(GpuDevice* dev, uint32_t stream, GpuVertexBuffer vb, uint32_t offset,
                                uint32_t stride) {
  GpuFront* f = dev->front;
  std::initializer_list<uint32_t> args = {stream, vb.id, offset, stride};
  // Has to come first, since stream indexes the streams array below.
  if (stream >= kGpuStreams)
    return gpu_traced(dev, GPU_OP_SET_STREAM_SOURCE, gpu_misuse(f, "SetStreamSource: stream %u", stream), args);
  // A null buffer is a valid argument that clears the stream, so it skips the object check and its
  // id is stored and passed on like any other.
  if (vb && !gpu_check_object(f, vb.id, GPU_OBJ_VERTEX_BUFFER, "SetStreamSource"))
    return gpu_traced(dev, GPU_OP_SET_STREAM_SOURCE, GPU_INVALID_CALL, args);
  f->streams[stream] = {vb.id, offset, stride};
  dev->ops->set_stream_source(dev, stream, vb.id, offset, stride);
  return gpu_traced(dev, GPU_OP_SET_STREAM_SOURCE, GPU_OK, args);
}

GpuResult gpu_set_indices(GpuDevice* dev, GpuIndexBuffer ib) {
  // The check, the binding and the trace go through the shared helper, which is given the kind to
  // expect, the front's indices slot and the backend's setter.
  return gpu_bind_checked(dev, ib.id, GPU_OBJ_INDEX_BUFFER, "SetIndices", GPU_OP_SET_INDICES, &dev->front->indices,
                          dev->ops->set_indices);
}
