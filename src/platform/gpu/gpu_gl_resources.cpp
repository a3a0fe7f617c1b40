// The gl backend's resources: textures (with CPU copies of the levels that
// can be locked), surfaces, StretchRect, vertex and index buffers with
// discard and no-overwrite locks, and queries.
#include <algorithm>
#include <cstring>

#include "platform/gpu/gpu_gl_dxt.h"
#include "platform/gpu/gpu_gl_internal.h"

namespace {

// Subresources are numbered face * levels + level throughout, so this count sizes the per-level
// arrays: a cube with 4 levels has 24 entries, and its face 2, level 1 is entry 9.
uint32_t faces_of(const GlObject& object) { return object.desc.type == GPU_RTYPE_CUBETEXTURE ? 6 : 1; }

// Storage and upload calls on a cube name a single face, and GL numbers the six face targets
// consecutively, so face 2 gives the positive Y target. Binding and texture parameters take
// object.target instead, never a face.
GLenum face_target(const GlObject& object, uint32_t face) {
  return object.target == GL_TEXTURE_CUBE_MAP ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face) : object.target;
}

// Leaves the texture bound and its unit active, so callers can go straight on with texture calls
// on object.target. The GL context of the device must already be current.
void bind_for_upload(GlDevice* device, const GlObject& object) {
  // Uploads go through the last unit, which draws never use.
  const uint32_t unit = kGlTextureUnits - 1;
  g_gl.ActiveTexture(GL_TEXTURE0 + unit);
  g_gl.BindTexture(object.target, object.texture);
  // The device's record of what each unit holds is changed along with the real binding; if the two
  // drifted apart, a later comparison against the record would trust a binding that is gone.
  device->bound_texture[unit] = object.texture;
  device->bound_target[unit] = object.target;
  device->dirty |= GL_DIRTY_TEXTURES;
}

// Sends a box of a level from Direct3D's layout (rows of texels, or rows of
// 4x4 blocks) to the GL texture.
void upload_box(GlDevice* device, GlObject& object, uint32_t face, uint32_t level, const GpuBox& box, const uint8_t* level_bytes) {
  const GlFormat& f = object.format;
  GpuLevelLayout l = gpu_level_layout(object.desc, level);
  const uint32_t block_bytes = gpu_format_info(object.desc.format).block_bytes;
  bind_for_upload(device, object);
  GLenum target = face_target(object, face);
  GLint x = GLint(box.left), y = GLint(box.top), z = GLint(box.front);
  GLsizei w = GLsizei(box.right - box.left), h = GLsizei(box.bottom - box.top), depth = GLsizei(box.back - box.front);
  // A non-zero block size marks a format stored in 4x4 blocks, where rows in memory are rows of
  // blocks and no single texel can be addressed.
  if (block_bytes) {
    // Whole blocks: the box grows to block edges inside the level.
    uint32_t bx0 = box.left / 4, by0 = box.top / 4;
    // Left edges round down and right edges round up. A box from 5 to 10 covers blocks 1 and 2, so
    // bx0 is 1, bx1 is 3 and the upload starts at x = 4.
    uint32_t bx1 = (box.right + 3) / 4, by1 = (box.bottom + 3) / 4;
    x = GLint(bx0 * 4);
    y = GLint(by0 * 4);
    // GL takes a width that is not a multiple of 4 only where the box reaches the level's edge. In
    // a level 6 texels wide, two blocks would span 8, so the width is cut back to 6.
    w = GLsizei(std::min(bx1 * 4, l.width) - bx0 * 4);
    h = GLsizei(std::min(by1 * 4, l.height) - by0 * 4);
    uint32_t row = (bx1 - bx0) * block_bytes;
    std::vector<uint8_t> packed;
    for (uint32_t s = box.front; s < box.back; s++) {
      // Slices count from the start of the level, not of the box, since level_bytes points at the
      // whole CPU copy.
      const uint8_t* slice = level_bytes + size_t(s) * l.slice_pitch;
      if (f.decoded_dxt) {
        std::vector<uint8_t> rgba(size_t(w) * h * 4);
        // The decoder reads whole blocks at the source pitch but writes just w by h texels, 4
        // bytes each with no padding, so the slices can be joined end to end in packed.
        gl_dxt_decode_image(object.desc.format, slice + by0 * l.row_pitch + bx0 * block_bytes, l.row_pitch, uint32_t(w),
                            uint32_t(h), rgba.data(), uint32_t(w) * 4);
        packed.insert(packed.end(), rgba.begin(), rgba.end());
      } else {
        // Only the blocks inside the box are copied, which drops the rest of each row: the
        // compressed upload below expects its blocks without gaps.
        for (uint32_t by = by0; by < by1; by++) {
          const uint8_t* src = slice + by * l.row_pitch + bx0 * block_bytes;
          packed.insert(packed.end(), src, src + row);
        }
      }
    }
    // Zero means that rows and slices are as long as the upload itself, which is how packed was
    // filled.
    g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    g_gl.PixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
    if (f.decoded_dxt) {
      if (object.target == GL_TEXTURE_3D)
        g_gl.TexSubImage3D(target, GLint(level), x, y, z, w, h, depth, GL_RGBA, GL_UNSIGNED_BYTE, packed.data());
      else
        g_gl.TexSubImage2D(target, GLint(level), x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, packed.data());
    } else {
      // The byte count has to match the size exactly or GL rejects the call: an 8x8 box of 8-byte
      // blocks is 2 by 2 blocks, 32 bytes.
      g_gl.CompressedTexSubImage2D(target, GLint(level), x, y, w, h, f.internal, GLsizei(packed.size()), packed.data());
    }
    return;
  }
  uint32_t bytes_per_texel = gpu_format_info(object.desc.format).bits_per_texel / 8;
  // GL counts this length in texels, not bytes: a pitch of 256 bytes with 4-byte texels becomes
  // 64. With it, GL steps over the part of each row outside the box and no copy is needed.
  g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, GLint(l.row_pitch / bytes_per_texel));
  g_gl.PixelStorei(GL_UNPACK_IMAGE_HEIGHT, GLint(l.rows));
  // The pointer starts at the box's first texel, so GL's own skip settings are not needed.
  const uint8_t* start = level_bytes + size_t(box.front) * l.slice_pitch + size_t(box.top) * l.row_pitch +
                         size_t(box.left) * bytes_per_texel;
  if (object.target == GL_TEXTURE_3D)
    g_gl.TexSubImage3D(target, GLint(level), x, y, z, w, h, depth, f.format, f.type, start);
  else
    g_gl.TexSubImage2D(target, GLint(level), x, y, w, h, f.format, f.type, start);
  // Pixel store settings belong to the context and outlast the call, so they go back to tight
  // packing for whatever uploads next.
  g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  g_gl.PixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
}

// The far edges are exclusive, so right minus left is the full width, and a level without depth
// slices still spans 0 to 1.
GpuBox whole_level(const GpuResourceDesc& desc, uint32_t level) {
  GpuLevelLayout l = gpu_level_layout(desc, level);
  return {0, 0, l.width, l.height, 0, l.depth};
}

// Storage for every level (and face) of a new GL texture.
void allocate_levels(GlObject& object) {
  // The texture must already be bound, as gl_dev_create_texture does just before. The contents
  // stay undefined until an upload.
  const GlFormat& f = object.format;
  uint32_t faces = faces_of(object);
  for (uint32_t face = 0; face < faces; face++) {
    GLenum target = face_target(object, face);
    for (uint32_t level = 0; level < object.desc.levels; level++) {
      GpuLevelLayout l = gpu_level_layout(object.desc, level);
      // Even without data, GL checks the byte count against the level's size, so the layout's
      // total is passed.
      if (f.compressed) {
        g_gl.CompressedTexImage2D(target, GLint(level), f.internal, GLsizei(l.width), GLsizei(l.height), 0,
                                GLsizei(l.bytes), nullptr);
      } else {
        // Format and type describe no data here, yet GL still checks that they suit the internal
        // format. Decoded DXT levels are plain RGBA bytes, the same pair upload_box sends.
        GLenum format = f.decoded_dxt ? GL_RGBA : f.format;
        GLenum type = f.decoded_dxt ? GL_UNSIGNED_BYTE : f.type;
        if (object.target == GL_TEXTURE_3D)
          g_gl.TexImage3D(target, GLint(level), GLint(f.internal), GLsizei(l.width), GLsizei(l.height),
                        GLsizei(l.depth), 0, format, type, nullptr);
        else
          g_gl.TexImage2D(target, GLint(level), GLint(f.internal), GLsizei(l.width), GLsizei(l.height), 0, format,
                        type, nullptr);
      }
    }
  }
  g_gl.TexParameteri(object.target, GL_TEXTURE_BASE_LEVEL, 0);
  // GL would otherwise expect a chain down to 1x1 and treat a shorter one as incomplete when
  // sampling with mip filters. A texture with 3 levels gets 2 here.
  g_gl.TexParameteri(object.target, GL_TEXTURE_MAX_LEVEL, GLint(object.desc.levels - 1));
  // The swizzle lets a format held in another channel layout read back with the channels the
  // shader expects.
  g_gl.TexParameteri(object.target, GL_TEXTURE_SWIZZLE_R, f.swizzle[0]);
  g_gl.TexParameteri(object.target, GL_TEXTURE_SWIZZLE_G, f.swizzle[1]);
  g_gl.TexParameteri(object.target, GL_TEXTURE_SWIZZLE_B, f.swizzle[2]);
  g_gl.TexParameteri(object.target, GL_TEXTURE_SWIZZLE_A, f.swizzle[3]);
  // Storage in the sRGB format must not change what a plain read returns, so the texture's own
  // setting hands out the stored values, and decoding has to be asked for.
  if (f.internal == f.srgb) g_gl.TexParameteri(object.target, GL_TEXTURE_SRGB_DECODE_EXT, GL_SKIP_DECODE_EXT);
}

}  // namespace

// ---- Textures -----------------------------------------------------------------

GpuResult gl_dev_create_texture(GpuDevice* dev, uint32_t id, const GpuResourceDesc& desc) {
  // Formats and usages are checked before the object is added, so a refusal leaves nothing behind.
  // After that, a failure has to free the object itself.
  GlDevice* d = gl_dev(dev);
  bool volume = desc.type == GPU_RTYPE_VOLUMETEXTURE;
  GlFormat f;
  if (!gl_format_lookup(desc.format, volume, d->software_dxt, &f) || f.depth)
    return gpu_note_failure(dev, GPU_NOT_AVAILABLE, "CreateTexture: the driver cannot keep format %#x", desc.format);
  if ((desc.usage & GPU_USAGE_RENDERTARGET) && !f.renderable)
    return gpu_note_failure(dev, GPU_NOT_AVAILABLE, "CreateTexture: the driver cannot draw into format %#x",
                            desc.format);
  // Automatic mip levels are made by GL from level 0, which is not offered for block formats,
  // whether kept compressed or decoded.
  if ((desc.usage & GPU_USAGE_AUTOGENMIPMAP) && (f.compressed || f.decoded_dxt)) return GPU_NOT_AVAILABLE;
  gl_use(d);
  GlObject* o = gl_add_object(d, id);
  // Stored as sRGB where the format has a twin, so that samplers can decode
  // it; an automatic mip chain stays linear, made from the stored values as
  // Direct3D makes it.
  bool srgb_target_ok =
      !(desc.usage & GPU_USAGE_RENDERTARGET) || f.srgb != GL_SRGB8 || d->rt->driver.srgb8_renderable;
  // A GL_SRGB8 render target takes the sRGB form only if the probe in read_driver found it
  // drawable; other targets and plain textures need just the decode extension and a twin.
  if (d->rt->driver.srgb_decode && f.srgb && srgb_target_ok && !(desc.usage & GPU_USAGE_AUTOGENMIPMAP))
    f.internal = f.srgb;
  // The object takes the format after the sRGB choice, because allocate_levels and upload_box read
  // the internal format from here.
  o->format = f;
  o->target = desc.type == GPU_RTYPE_CUBETEXTURE ? GL_TEXTURE_CUBE_MAP : volume ? GL_TEXTURE_3D : GL_TEXTURE_2D;
  uint32_t subresources = faces_of(*o) * desc.levels;
  // The byte arrays start empty and get their memory at the first lock or as an update source, so
  // a texture that is never locked costs no CPU copy.
  o->levels.resize(subresources);
  o->lock_box.assign(subresources, GpuBox{});
  // Zero means that no surface object exists yet for that level; gl_dev_texture_surface fills in
  // the ids.
  o->surfaces.assign(subresources, 0);
  // System-memory textures exist only as their CPU copies.
  if (desc.pool != GPU_POOL_SYSTEMMEM && desc.pool != GPU_POOL_SCRATCH) {
    g_gl.GenTextures(1, &o->texture);
    bind_for_upload(d, *o);
    allocate_levels(*o);
    // GL reports a failed allocation only through its error flag, so the flag is read once after
    // all the levels.
    if (g_gl.GetError() == GL_OUT_OF_MEMORY) {
      gl_free_object(d, id);
      return GPU_OUT_OF_MEMORY;
    }
  }
  return GPU_OK;
}

// A lock hands out memory in the CPU copy and makes no GL call; the texture changes at unlock. The
// texture, face and level must exist, as nothing is checked here.
GpuResult gl_dev_lock_texture(GpuDevice* dev, uint32_t tex, uint32_t face, uint32_t level, const GpuBox* region,
                              uint32_t, GpuMappedBox* out) {
  GlDevice* d = gl_dev(dev);
  GlObject* o = gl_find(d, tex);
  uint32_t sub = face * o->desc.levels + level;
  GpuLevelLayout l = gpu_level_layout(o->desc, level);
  std::vector<uint8_t>& bytes = o->levels[sub];
  // The first lock makes the copy, filled with zeros. Later locks find the size already right and
  // keep the bytes, so a partial write builds on what was there.
  if (bytes.size() != l.bytes) bytes.assign(l.bytes, 0);
  GpuBox box = whole_level(o->desc, level);
  uint32_t offset = 0;
  if (region) {
    bool block = gpu_format_info(o->desc.format).block_bytes != 0;
    bool vol = o->desc.type == GPU_RTYPE_VOLUMETEXTURE;
    box = *region;
    // Only volumes have slices to choose, so for other textures the region's front and back are
    // replaced by the single slice 0 to 1.
    if (!vol) {
      box.front = 0;
      box.back = 1;
    }
    // Block formats step by rows of blocks: a top of 8 is block row 2. The left edge is turned
    // into bytes in the same way by the format's row size.
    uint32_t row = block ? region->top / 4 : region->top;
    offset = row * l.row_pitch + gpu_format_row_bytes(o->desc.format, region->left);
    if (vol) offset += region->front * l.slice_pitch;
  }
  // Unlock receives no region, so the box is kept here and only that part is sent to GL.
  o->lock_box[sub] = box;
  // The pointer lasts as long as the vector keeps its storage, so the level's array must not be
  // resized while it is locked.
  out->data = bytes.data() + offset;
  out->row_pitch = l.row_pitch;
  out->slice_pitch = l.slice_pitch;
  return GPU_OK;
}

GpuResult gl_dev_unlock_texture(GpuDevice* dev, uint32_t tex, uint32_t face, uint32_t level) {
  GlDevice* d = gl_dev(dev);
  GlObject* o = gl_find(d, tex);
  uint32_t sub = face * o->desc.levels + level;
  // A read-only lock writes nothing back.
  bool wrote = gpu_object(dev, tex)->level_locked[sub] == 1;
  // Without a GL texture, as in system memory, the CPU copy is the resource and there is nothing
  // to send.
  if (wrote && o->texture) {
    gl_use(d);
    upload_box(d, *o, face, level, o->lock_box[sub], o->levels[sub].data());
    // The smaller levels are only marked, so several writes to level 0 cost one rebuild in
    // gl_generate_stale_mips.
    if (level == 0 && (o->desc.usage & GPU_USAGE_AUTOGENMIPMAP)) o->mips_stale = true;
  }
  return GPU_OK;
}

// Copies level by level, matched by number from 0, sending the source's CPU bytes to the target's
// GL texture. The source needs at least as many levels and faces as the target, with the same
// sizes.
GpuResult gl_dev_update_texture(GpuDevice* dev, uint32_t source, uint32_t dest) {
  GlDevice* d = gl_dev(dev);
  GlObject* s = gl_find(d, source);
  GlObject* t = gl_find(d, dest);
  gl_use(d);
  uint32_t faces = faces_of(*t);
  for (uint32_t f = 0; f < faces; f++)
    for (uint32_t l = 0; l < t->desc.levels; l++) {
      // Each side is indexed with its own level count, as the two may differ: face 1, level 0 is
      // entry 4 in a chain of 4 and entry 1 in a chain of 1.
      std::vector<uint8_t>& from = s->levels[f * s->desc.levels + l];
      // A source level that was never locked has no bytes yet and counts as zeros, just as a lock
      // would show it.
      if (from.empty()) from.assign(gpu_level_layout(s->desc, l).bytes, 0);
      upload_box(d, *t, f, l, whole_level(t->desc, l), from.data());
      std::vector<uint8_t>& copy = t->levels[f * t->desc.levels + l];
      // If the target has been locked before, its copy must follow. Otherwise the next partial
      // lock would show old bytes and could send them back over the new ones.
      if (!copy.empty()) copy = from;
    }
  if (t->desc.usage & GPU_USAGE_AUTOGENMIPMAP) t->mips_stale = true;
  return GPU_OK;
}

// The flag is cleared even when there is nothing to build, so a texture with one level is not
// tried again until the next write. Binding goes through the upload unit, which marks the texture
// state dirty.
void gl_generate_stale_mips(GlDevice* device, GlObject* tex) {
  tex->mips_stale = false;
  if (!tex->texture || tex->desc.levels < 2) return;
  bind_for_upload(device, *tex);
  g_gl.GenerateMipmap(tex->target);
}

// A surface owns no storage; it points at one face and level of its parent and copies the parent's
// GL name and target, so the texture must outlive it.
GpuResult gl_dev_texture_surface(GpuDevice* dev, uint32_t tex, uint32_t face, uint32_t level, uint32_t id) {
  GlDevice* d = gl_dev(dev);
  GlObject* s = gl_add_object(d, id);
  GlObject* o = gl_find(d, tex);
  s->format = o->format;
  s->parent = tex;
  s->parent_texture = o->texture;
  s->parent_target = o->target;
  s->face = face;
  s->level = level;
  o->surfaces[face * o->desc.levels + level] = id;
  return GPU_OK;
}

// ---- Depth surfaces -----------------------------------------------------------

GpuResult gl_make_depth_surface(GlDevice* device, uint32_t id, GpuObjKind kind, const GpuResourceDesc& desc) {
  // Takes the object's kind from the caller, so that depth buffers created in other ways can share
  // it. It does not make the context current itself; the caller must.
  GlFormat f;
  if (!gl_format_lookup(desc.format, false, false, &f) || !f.depth)
    return gpu_note_failure(&device->base, GPU_NOT_AVAILABLE, "CreateDepthStencilSurface: the driver cannot keep format %u",
                            desc.format);
  uint32_t samples = desc.multisample_type;
  // Zero means no multisampling and real counts start at 2, so 1 is refused. With samples, quality
  // 0 is the only level, in line with the single level gl_rt_check_multisample reports.
  if (samples == 1 || samples > uint32_t(device->rt->driver.max_samples) || (samples && desc.multisample_quality >= 1))
    return GPU_NOT_AVAILABLE;
  GlObject* o = device->objects.add(id);
  o->id = id;
  o->kind = kind;
  o->desc = desc;
  o->format = f;
  g_gl.GenRenderbuffers(1, &o->renderbuffer);
  g_gl.BindRenderbuffer(GL_RENDERBUFFER, o->renderbuffer);
  if (samples >= 2)
    g_gl.RenderbufferStorageMultisample(GL_RENDERBUFFER, GLsizei(samples), f.internal, GLsizei(desc.width),
                                      GLsizei(desc.height));
  else
    g_gl.RenderbufferStorage(GL_RENDERBUFFER, f.internal, GLsizei(desc.width), GLsizei(desc.height));
  return GPU_OK;
}

// The context has to be current before the shared helper makes its GL calls.
GpuResult gl_dev_create_depth_surface(GpuDevice* dev, uint32_t id, const GpuResourceDesc& desc) {
  GlDevice* d = gl_dev(dev);
  gl_use(d);
  return gl_make_depth_surface(d, id, GPU_OBJ_DEPTH_SURFACE, desc);
}

GpuResult gl_dev_stretch_rect(GpuDevice* dev, uint32_t source, const GpuRect& sr, uint32_t dest, const GpuRect& dr,
                              uint32_t filter) {
  GlDevice* d = gl_dev(dev);
  GlObject* s = gl_find(d, source);
  GlObject* t = gl_find(d, dest);
  bool depth = (s->desc.usage & GPU_USAGE_DEPTHSTENCIL) != 0;
  // The source is read through a framebuffer, so it must be a renderbuffer or a format that can be
  // attached as a colour target.
  if (!depth && !s->renderbuffer && !s->format.renderable)
    return gl_fail(d, "StretchRect: the driver cannot read source %#x", source);
  gl_use(d);
  if (depth) {
    gl_open_for_blit(d);
    // A format with stencil is attached at the combined point and copied with both bits, so depth
    // and stencil move together.
    GLenum attach = s->format.stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
    GLbitfield bits = GL_DEPTH_BUFFER_BIT | (s->format.stencil ? GL_STENCIL_BUFFER_BIT : 0);
    g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, d->read_fbo);
    // Colour is detached first: an attachment left there with another sample count would make the
    // framebuffer incomplete.
    g_gl.FramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
    gl_attach_surface(GL_READ_FRAMEBUFFER, attach, s);
    g_gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, d->blit_fbo);
    g_gl.FramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
    gl_attach_surface(GL_DRAW_FRAMEBUFFER, attach, t);
    g_gl.DepthMask(GL_TRUE);
    g_gl.StencilMaskSeparate(GL_FRONT_AND_BACK, 0xff);
    // GL allows only nearest filtering for depth and stencil, so the caller's filter is not used
    // on this path.
    g_gl.BlitFramebuffer(sr.left, sr.top, sr.right, sr.bottom, dr.left, dr.top, dr.right, dr.bottom, bits, GL_NEAREST);
    gl_attach_surface(GL_READ_FRAMEBUFFER, attach, nullptr);
    gl_attach_surface(GL_DRAW_FRAMEBUFFER, attach, nullptr);
    // The two write masks were set directly, so the device's depth and stencil states must be sent
    // again before the next draw.
    d->dirty |= GL_DIRTY_DEPTH | GL_DIRTY_STENCIL;
    return GPU_OK;
  }
  gl_bind_read_surface(d, s);
  g_gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, d->blit_fbo);
  gl_attach_surface(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, t);
  const GLenum colour0 = GL_COLOR_ATTACHMENT0;
  g_gl.DrawBuffers(1, &colour0);
  // Both rectangles are in rows from the top, as the surfaces store them.
  g_gl.BlitFramebuffer(sr.left, sr.top, sr.right, sr.bottom, dr.left, dr.top, dr.right, dr.bottom, GL_COLOR_BUFFER_BIT,
                     filter == GPU_TEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
  // The target is detached at once, so the blit framebuffer does not keep referring to a surface
  // that may be freed.
  gl_attach_surface(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, nullptr);
  // A blit into level 0 outdates the smaller levels just as an unlock does. Writing any other
  // level leaves the flag alone.
  if (t->kind == GPU_OBJ_TEXTURE_SURFACE && t->level == 0) {
    GlObject* parent = gl_find(d, t->parent);
    if (parent && (parent->desc.usage & GPU_USAGE_AUTOGENMIPMAP)) parent->mips_stale = true;
  }
  return GPU_OK;
}

// ---- Buffers ------------------------------------------------------------------

namespace {

// Buffers are bound to a target of their own for maps and uploads, so that
// the device's vertex array keeps its element buffer.
constexpr GLenum kEditTarget = GL_COPY_WRITE_BUFFER;

}  // namespace

// Reserves the size without contents. The usage is only a hint to the driver, so it affects speed
// and not which locks are allowed.
GpuResult gl_dev_create_buffer(GpuDevice* dev, uint32_t id, const GpuResourceDesc& desc) {
  GlDevice* d = gl_dev(dev);
  gl_use(d);
  GlObject* o = gl_add_object(d, id);
  g_gl.GenBuffers(1, &o->buffer);
  g_gl.BindBuffer(kEditTarget, o->buffer);
  g_gl.BufferData(kEditTarget, GLsizeiptr(desc.size), nullptr,
                (desc.usage & GPU_USAGE_DYNAMIC) ? GL_STREAM_DRAW : GL_STATIC_DRAW);
  if (g_gl.GetError() == GL_OUT_OF_MEMORY) {
    gl_free_object(d, id);
    return GPU_OUT_OF_MEMORY;
  }
  return GPU_OK;
}

GpuResult gl_dev_lock_buffer(GpuDevice* dev, uint32_t id, uint32_t offset, uint32_t size, uint32_t flags, void** out) {
  GlDevice* d = gl_dev(dev);
  GlObject* o = gl_find(d, id);
  // Discard gives the buffer new storage and no-overwrite promises not to
  // touch what pending draws read: neither waits for the GPU.
  GLbitfield access;
  // The first match wins: read-only comes before discard, and discard before no-overwrite. A lock
  // with both of the last two replaces the storage and waits for synchronization as GL sees fit.
  if (flags & GPU_LOCK_READONLY) access = GL_MAP_READ_BIT;
  else if (flags & GPU_LOCK_DISCARD) access = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT;
  else if (flags & GPU_LOCK_NOOVERWRITE) access = GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT;
  else if (o->desc.usage & GPU_USAGE_WRITEONLY) access = GL_MAP_WRITE_BIT;
  else access = GL_MAP_READ_BIT | GL_MAP_WRITE_BIT;
  gl_use(d);
  g_gl.BindBuffer(kEditTarget, o->buffer);
  void* p = g_gl.MapBufferRange(kEditTarget, GLintptr(offset), GLsizeiptr(size), access);
  // On failure neither the output pointer nor the locked flag is touched, so no unlock is due.
  if (!p) return gl_fail(d, "LockBuffer: the driver did not map buffer %#x", id);
  o->locked = true;
  *out = p;
  return GPU_OK;
}

void gl_dev_unlock_buffer(GpuDevice* dev, uint32_t id) {
  GlDevice* d = gl_dev(dev);
  GlObject* o = gl_find(d, id);
  gl_use(d);
  // Other buffers may have used the edit target since the lock, so this one is bound again before
  // it is unmapped. GL does not let draws read a buffer that is still mapped this way.
  g_gl.BindBuffer(kEditTarget, o->buffer);
  g_gl.UnmapBuffer(kEditTarget);
  o->locked = false;
}

// ---- Queries ------------------------------------------------------------------

GpuResult gl_dev_create_query(GpuDevice* dev, uint32_t id, GpuQueryType type) {
  GlDevice* d = gl_dev(dev);
  gl_use(d);
  GlObject* o = gl_add_object(d, id);
  o->query_type = type;
  // Only occlusion queries need a GL query object; the other types get a fence each time they are
  // issued.
  if (type == GPU_QUERY_OCCLUSION) g_gl.GenQueries(1, &o->query);
  return GPU_OK;
}

void gl_dev_issue_query(GpuDevice* dev, uint32_t id, uint32_t flags) {
  GlDevice* d = gl_dev(dev);
  GlObject* o = gl_find(d, id);
  gl_use(d);
  if (flags == GPU_ISSUE_BEGIN) {
    // GL allows one running query per target, and beginning a second is an error, hence the end
    // before the new begin.
    if (d->active_query == id) g_gl.EndQuery(GL_SAMPLES_PASSED);  // begun again: counting starts over
    g_gl.BeginQuery(GL_SAMPLES_PASSED, o->query);
    d->active_query = id;
  } else if (o->query_type == GPU_QUERY_OCCLUSION) {
    g_gl.EndQuery(GL_SAMPLES_PASSED);
    d->active_query = 0;
  } else {
    // A query may be issued again before its last fence was read; the old fence is deleted first
    // or it would leak.
    if (o->sync) g_gl.DeleteSync(static_cast<GLsync>(o->sync));
    // The fence signals once all the commands sent before it have finished, which is what the
    // query's end marks.
    o->sync = g_gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  }
}

GpuResult gl_dev_query_data(GpuDevice* dev, uint32_t id, uint32_t* out, uint32_t flags) {
  GlDevice* d = gl_dev(dev);
  GlObject* o = gl_find(d, id);
  gl_use(d);
  // A finished fence query reports 1; an occlusion query overwrites this with its sample count.
  uint32_t value = 1;
  if (o->query_type == GPU_QUERY_OCCLUSION) {
    // Asking for the result itself would wait for the GPU, so availability is polled first and the
    // caller is told to try again.
    GLuint available = 0;
    g_gl.GetQueryObjectuiv(o->query, GL_QUERY_RESULT_AVAILABLE, &available);
    if (!available) {
      // Without a flush, the commands might sit in the driver's queue and a caller that polls in a
      // loop could wait forever.
      if (flags & GPU_GETDATA_FLUSH) g_gl.Flush();
      return GPU_NOT_READY;
    }
    g_gl.GetQueryObjectuiv(o->query, GL_QUERY_RESULT, &value);
  } else {
    // A timeout of zero makes this a poll, not a wait. The flush bit has the same purpose as the
    // flush above.
    GLenum r = g_gl.ClientWaitSync(static_cast<GLsync>(o->sync), (flags & GPU_GETDATA_FLUSH) ? GL_SYNC_FLUSH_COMMANDS_BIT : 0, 0);
    if (r == GL_TIMEOUT_EXPIRED) return GPU_NOT_READY;
  }
  *out = value;
  return GPU_OK;
}
