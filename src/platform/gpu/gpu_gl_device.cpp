// The gl backend's device: its context and window, the records of its GL
// objects, the back buffer, reset, presentation, and the helpers tests and
// the harness use.
#include <SDL.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/gpu/gpu_gl_internal.h"
#include "platform/os/os_file.h"
#include "platform/os/os_screenshot.h"
#include "platform/wnd/wnd.h"

// The device whose context gl_use last made current, held without ownership. It lets gl_use skip
// the SDL call when nothing changes, so whatever takes a context away has to reset it: a replaced
// window and a release both set it back to null.
GlDevice* g_gl_current = nullptr;

namespace {

// Both switches are read once, in gl_create_device, and copied into the device; changing them
// later leaves existing devices as they are.
bool g_force_software_dxt = false;
bool g_force_shader_depth = false;
const GLenum kColour0 = GL_COLOR_ATTACHMENT0;

}  // namespace

// The address of the operations table identifies the backend: a null device, or one with another
// table, gives null. The cast relies on the GpuDevice base lying at the very start of GlDevice.
GlDevice* gl_dev(GpuDevice* dev) {
  return dev && dev->ops == gl_device_ops() ? reinterpret_cast<GlDevice*>(dev) : nullptr;
}

// Makes the device's context current before any GL call on its behalf. The check on the window
// comes before the early return, because a device can still be recorded as current after its
// window has been destroyed.
void gl_use(GlDevice* device) {
  if (device->wnd && !wnd_is_window(device->wnd)) {
    // SDL released the context's surface with the window; keep the context
    // usable (releases still need it) on a hidden window of the same kind.
    device->wnd = nullptr;
    device->window = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    // From here on the device counts as windowless: dev_present only flushes, apply_window_mode
    // leaves at once, and dev_release destroys this window. Clearing g_gl_current forces the
    // SDL_GL_MakeCurrent below, which ties the old context to the new window.
    device->own_window = device->window != nullptr;
    g_gl_current = nullptr;
  }
  if (g_gl_current == device) return;
  SDL_GL_MakeCurrent(device->window, device->context);
  g_gl_current = device;
}

// ---- Objects ------------------------------------------------------------------

GlObject* gl_add_object(GlDevice* device, uint32_t id) {
  // The front's record for this id must exist already, since its kind and description are copied
  // from it.
  const GpuObject* record = gpu_object(&device->base, id);
  GlObject* o = device->objects.add(id);
  o->id = id;
  o->kind = record->kind;
  o->desc = record->desc;
  return o;
}

namespace {

// Sets every binding that names the id back to 0, which means unbound, and marks the GL state
// built from it as dirty. The loops run on after a match because one texture or buffer may sit in
// several slots.
void drop_bindings(GlDevice* device, uint32_t id) {
  for (auto& t : device->textures)
    if (t == id) {
      t = 0;
      device->dirty |= GL_DIRTY_TEXTURES;
    }
  for (auto& s : device->streams)
    if (s.vb == id) {
      s = {};
      device->dirty |= GL_DIRTY_ATTRIBS;
    }
  for (auto& r : device->render_targets)
    if (r == id) {
      r = 0;
      device->dirty |= GL_DIRTY_FRAMEBUFFER;
    }
  if (device->indices == id) device->indices = 0;
  if (device->decl == id) {
    device->decl = 0;
    device->dirty |= GL_DIRTY_ATTRIBS;
  }
  if (device->depth_stencil == id) {
    device->depth_stencil = 0;
    device->dirty |= GL_DIRTY_FRAMEBUFFER | GL_DIRTY_RASTER;
  }
  if (device->vertex_shader == id || device->pixel_shader == id) {
    if (device->vertex_shader == id) device->vertex_shader = 0;
    if (device->pixel_shader == id) device->pixel_shader = 0;
    device->dirty |= GL_DIRTY_PROGRAM;
  }
}

}  // namespace

// Frees an object and the GL names it holds; an unknown id does nothing, so callers may pass ids
// already gone. A texture's surfaces go first, by recursion, since they refer to the parent's
// texture name. The context must be current.
void gl_free_object(GlDevice* device, uint32_t id) {
  GlObject* o = gl_find(device, id);
  if (!o) return;
  for (uint32_t s : o->surfaces)
    if (s) gl_free_object(device, s);
  drop_bindings(device, id);
  // A texture whose level is attached to the device's framebuffer leaves it
  // before its name goes.
  if (o->texture) {
    // GL may hand a deleted name out again. A stale entry in this cache would then make a new
    // texture look as if it were already bound to the unit.
    for (uint32_t u = 0; u < kGlTextureUnits; u++)
      if (device->bound_texture[u] == o->texture) device->bound_texture[u] = 0;
    g_gl.DeleteTextures(1, &o->texture);
    device->dirty |= GL_DIRTY_FRAMEBUFFER;
  }
  if (o->renderbuffer) {
    g_gl.DeleteRenderbuffers(1, &o->renderbuffer);
    device->dirty |= GL_DIRTY_FRAMEBUFFER;
  }
  // Cached vertex array objects name buffers and declarations by id.
  if (o->kind == GPU_OBJ_VERTEX_BUFFER || o->kind == GPU_OBJ_VERTEX_DECL) gl_clear_vaos(device);
  if (o->buffer) {
    if (o->locked) {
      // A buffer released while locked is still mapped. It is unmapped through the copy-write
      // target, which leaves the array and element bindings alone.
      g_gl.BindBuffer(GL_COPY_WRITE_BUFFER, o->buffer);
      g_gl.UnmapBuffer(GL_COPY_WRITE_BUFFER);
    }
    g_gl.DeleteBuffers(1, &o->buffer);
    device->dirty |= GL_DIRTY_ATTRIBS;
  }
  for (uint32_t sh : o->shaders)
    if (sh) g_gl.DeleteShader(sh);
  if (o->query) {
    // A query still counting is ended before its name is deleted, and active_query is cleared so
    // that nothing tries to end it a second time.
    if (device->active_query == id) {
      g_gl.EndQuery(GL_SAMPLES_PASSED);
      device->active_query = 0;
    }
    g_gl.DeleteQueries(1, &o->query);
  }
  if (o->sync) g_gl.DeleteSync(static_cast<GLsync>(o->sync));
  if (o->kind == GPU_OBJ_VERTEX_SHADER || o->kind == GPU_OBJ_PIXEL_SHADER) gl_release_programs_of(device, id);
  device->objects.remove(id);
}

void gl_dev_release_object(GpuDevice* dev, uint32_t id) {
  GlDevice* d = gl_dev(dev);
  gl_use(d);
  gl_free_object(d, id);
}

// ---- Surfaces and blits -------------------------------------------------------

void gl_attach_surface(uint32_t fbo_target, uint32_t attachment, const GlObject* surface) {
  // A null surface empties the attachment point. Otherwise a surface is either a renderbuffer of
  // its own (the back buffer, for one) or one level of its parent texture.
  if (!surface) {
    g_gl.FramebufferRenderbuffer(fbo_target, attachment, GL_RENDERBUFFER, 0);
    return;
  }
  if (surface->renderbuffer) {
    g_gl.FramebufferRenderbuffer(fbo_target, attachment, GL_RENDERBUFFER, surface->renderbuffer);
  } else {
    // GL numbers the six cube face targets consecutively from positive X, so the face index is
    // simply added: face 3 gives GL_TEXTURE_CUBE_MAP_NEGATIVE_Y.
    GLenum target = surface->parent_target == GL_TEXTURE_CUBE_MAP ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + surface->face)
                                                            : GLenum(GL_TEXTURE_2D);
    g_gl.FramebufferTexture2D(fbo_target, attachment, target, surface->parent_texture, GLint(surface->level));
  }
}

// The scissor test would clip a blit, and sRGB encoding could change the values it stores, so both
// are turned off and all channels opened. The dirty bits record that GL no longer matches the
// device's states; the framebuffer bit is included because callers go on to rebind framebuffers.
void gl_open_for_blit(GlDevice* device) {
  g_gl.Disable(GL_SCISSOR_TEST);
  for (GLuint i = 0; i < 4; i++) g_gl.ColorMaski(i, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  g_gl.Disable(GL_FRAMEBUFFER_SRGB);
  device->dirty |= GL_DIRTY_SCISSOR | GL_DIRTY_COLOR_MASK | GL_DIRTY_FRAMEBUFFER | GL_DIRTY_SRGB;
}

// Leaves the surface's pixels readable on GL_READ_FRAMEBUFFER, for a blit or for ReadPixels, which
// GL refuses on multisampled buffers. When it has to resolve, it also leaves blit_fbo bound for
// drawing with resolve_rb attached, so callers must bind their own draw target afterwards, not
// before.
void gl_bind_read_surface(GlDevice* device, const GlObject* surface) {
  gl_open_for_blit(device);
  g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, device->read_fbo);
  gl_attach_surface(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, surface);
  g_gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
  if (surface->kind == GPU_OBJ_BACK_BUFFER && surface->desc.multisample_type >= 2 && device->resolve_rb) {
    // Blits out of a multisampled buffer must keep their rectangle: resolve
    // the whole buffer first, then read the copy.
    g_gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, device->blit_fbo);
    g_gl.FramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, device->resolve_rb);
    g_gl.DrawBuffers(1, &kColour0);
    GLint w = GLint(surface->desc.width), h = GLint(surface->desc.height);
    g_gl.BlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    g_gl.FramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, device->resolve_rb);
  }
}

namespace {

// Sample counts of 0 and 1 both give plain storage. The new renderbuffer stays bound to
// GL_RENDERBUFFER.
uint32_t make_renderbuffer(GLenum internal, uint32_t width, uint32_t height, uint32_t samples) {
  GLuint rb = 0;
  g_gl.GenRenderbuffers(1, &rb);
  g_gl.BindRenderbuffer(GL_RENDERBUFFER, rb);
  if (samples >= 2)
    g_gl.RenderbufferStorageMultisample(GL_RENDERBUFFER, GLsizei(samples), internal, GLsizei(width), GLsizei(height));
  else
    g_gl.RenderbufferStorage(GL_RENDERBUFFER, internal, GLsizei(width), GLsizei(height));
  return rb;
}

// The back buffer is stored as sRGB where samplers can tell, so that the
// sRGB write state encodes what is drawn into it.
GLenum back_buffer_internal(const GlDevice* device) {
  // An A8R8G8B8 buffer becomes sRGB as soon as the driver has decode control; X8R8G8B8 also needs
  // a driver that can render to GL_SRGB8. Failing that, the linear format of the same channels is
  // used.
  bool x8 = device->params.back_buffer_format == GPU_FMT_X8R8G8B8;
  if (device->rt->driver.srgb_decode && (!x8 || device->rt->driver.srgb8_renderable)) return x8 ? GL_SRGB8 : GL_SRGB8_ALPHA8;
  return x8 ? GL_RGB8 : GL_RGBA8;
}

// Builds the back buffer from device->params, which must be completed and checked by now, under
// the ids the front chose. The previous buffers must already be freed, because the names stored
// here overwrite the old ones.
void make_back_buffer(GlDevice* device, const GpuSwapChainIds& ids) {
  const GpuPresentParams& p = device->params;
  uint32_t samples = p.multisample_type >= 2 ? p.multisample_type : 0;
  GlObject* o = device->objects.add(ids.back_buffer);
  o->id = ids.back_buffer;
  o->kind = GPU_OBJ_BACK_BUFFER;
  o->desc = gpu_surface_desc_of(p.back_buffer_format, GPU_USAGE_RENDERTARGET, p.back_buffer_width,
                                p.back_buffer_height, p.multisample_type, p.multisample_quality);
  device->back_buffer = ids.back_buffer;
  GLenum internal = back_buffer_internal(device);
  o->format.internal = internal;
  o->format.renderable = true;
  o->renderbuffer = make_renderbuffer(internal, p.back_buffer_width, p.back_buffer_height, samples);
  // Copies of the frame keep its format: blits between them copy the stored
  // values as they are.
  if (samples) device->resolve_rb = make_renderbuffer(internal, p.back_buffer_width, p.back_buffer_height, 0);
  // The copy of the last frame costs a blit at each present, so it exists only when a screenshot
  // path was given.
  if (!device->screenshot_path.empty())
    device->last_frame_rb = make_renderbuffer(internal, p.back_buffer_width, p.back_buffer_height, 0);
  device->have_last_frame = false;
  device->auto_depth = ids.auto_depth;
  if (ids.auto_depth)
    gl_make_depth_surface(device, ids.auto_depth, GPU_OBJ_AUTO_DEPTH,
                          gpu_surface_desc_of(p.auto_depth_stencil_format, GPU_USAGE_DEPTHSTENCIL, p.back_buffer_width,
                                              p.back_buffer_height, samples, 0));
}

// Freeing through gl_free_object also unbinds both surfaces from the render target and depth
// slots. The names are zeroed because make_back_buffer sets the two copies only under conditions,
// and dev_release deletes whatever is not zero.
void free_back_buffer(GlDevice* device) {
  gl_free_object(device, device->back_buffer);
  gl_free_object(device, device->auto_depth);
  device->back_buffer = device->auto_depth = 0;
  if (device->resolve_rb) g_gl.DeleteRenderbuffers(1, &device->resolve_rb);
  if (device->last_frame_rb) g_gl.DeleteRenderbuffers(1, &device->last_frame_rb);
  device->resolve_rb = device->last_frame_rb = 0;
}

// Full screen takes the window over with the mode; windowed gives it back.
void apply_window_mode(GlDevice* device, const GpuDisplayMode* mode) {
  // The device's own hidden window has no mode to set and is never swapped. For a real window,
  // full screen needs a mode as well as the flag: without a mode the window stays windowed.
  if (device->own_window) return;
  if (!device->params.windowed && mode) {
    SDL_DisplayMode m = {};
    m.w = int(mode->width);
    m.h = int(mode->height);
    m.refresh_rate = int(mode->refresh_rate);
    SDL_SetWindowDisplayMode(device->window, &m);
    SDL_SetWindowFullscreen(device->window, SDL_WINDOW_FULLSCREEN);
  } else {
    SDL_SetWindowFullscreen(device->window, 0);
  }
  // The swap interval belongs to the current context, so gl_use or context creation must come
  // first. Every interval other than immediate waits for one refresh.
  SDL_GL_SetSwapInterval(device->params.presentation_interval == GPU_PRESENT_INTERVAL_IMMEDIATE ? 0 : 1);
}

// Sizes of 0 take the window's (or, without one, the adapter's mode).
void complete_params(GlDevice* device, GpuPresentParams* params) {
  // One missing size replaces both: a request of 0 by 600 on a window with a 1280 by 720 drawable
  // gives 1280 by 720. A device with its own window skips the query, as that window is only 1 by
  // 1, and takes the adapter's current mode. The results go back to the caller through params.
  if (params->back_buffer_width == 0 || params->back_buffer_height == 0) {
    int w = 0, h = 0;
    if (!device->own_window) SDL_GL_GetDrawableSize(device->window, &w, &h);
    if (w <= 0 || h <= 0) {
      const GpuDisplayMode& m = device->rt->adapters.adapters[device->adapter].current_mode;
      w = int(m.width);
      h = int(m.height);
    }
    params->back_buffer_width = uint32_t(w);
    params->back_buffer_height = uint32_t(h);
  }
  if (params->back_buffer_count == 0) params->back_buffer_count = 1;
  // Only two back buffer formats exist here; anything but X8R8G8B8 turns into A8R8G8B8.
  if (params->back_buffer_format != GPU_FMT_X8R8G8B8) params->back_buffer_format = GPU_FMT_A8R8G8B8;
}

// The window's mode, a new back buffer (and depth surface) and the default
// states, after creation and after a reset.
void start_swap_chain(GlDevice* device, const GpuDisplayMode* mode, const GpuSwapChainIds& ids) {
  // The order matters: the default states bind the back buffer and the automatic depth surface as
  // targets and size the viewport by them, so both must exist first.
  apply_window_mode(device, mode);
  make_back_buffer(device, ids);
  gl_set_default_states(device);
}

// Sample counts the driver cannot draw with.
GpuResult check_samples(GlDevice* device, const GpuPresentParams* params) {
  // Type 0 passes as no multisampling and type 1 is refused outright. With a driver limit of 4,
  // types 2 to 4 pass and 8 is refused.
  if (params->multisample_type == 1 ||
      (params->multisample_type >= 2 && params->multisample_type > uint32_t(device->rt->driver.max_samples)))
    return GPU_NOT_AVAILABLE;
  return GPU_OK;
}

// Conventions that never change: the first vertex of a primitive carries
// its flat values, sprite coordinates start at the top row, shaders size
// points, depth runs from 0 to 1 in clip space where the driver allows it,
// rows of texels are packed.
void set_conventions(GlDevice* device) {
  // A core profile context draws only with a vertex array object bound. Each texture unit keeps
  // its own sampler object, which overrides the sampling parameters stored in the textures.
  g_gl.BindVertexArray(device->vao);
  device->bound_vao = device->vao;
  for (uint32_t u = 0; u < kGlTextureUnits; u++) g_gl.BindSampler(u, device->samplers[u]);
  g_gl.ProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
  // Images are kept with their top row at GL's row 0, so what GL calls the lower left is the top
  // left of the picture.
  g_gl.PointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, GL_LOWER_LEFT);
  g_gl.Enable(GL_PROGRAM_POINT_SIZE);
  if (device->clip_control) g_gl.ClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
  // GL's default alignment of 4 would pad rows: a row of 3 texels at 3 bytes each would be taken
  // as 12 bytes instead of 9.
  g_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
  g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  g_gl.PixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
}

void create_gl_objects(GlDevice* device) {
  g_gl.GenVertexArrays(1, &device->vao);
  g_gl.GenFramebuffers(1, &device->target_fbo);
  g_gl.GenFramebuffers(1, &device->read_fbo);
  g_gl.GenFramebuffers(1, &device->blit_fbo);
  g_gl.GenSamplers(GLsizei(kGlTextureUnits), device->samplers);
  set_conventions(device);
}

void delete_gl_objects(GlDevice* device) {
  gl_clear_vaos(device);
  g_gl.DeleteSamplers(GLsizei(kGlTextureUnits), device->samplers);
  g_gl.DeleteFramebuffers(1, &device->blit_fbo);
  g_gl.DeleteFramebuffers(1, &device->read_fbo);
  g_gl.DeleteFramebuffers(1, &device->target_fbo);
  g_gl.DeleteVertexArrays(1, &device->vao);
}

void write_last_frame_file(GlDevice* device, const char* path) {
  // The target is checked first so that the message can name the reason. A usable target whose
  // write still fails is reported with the general failure words.
  const OsFileStatus target = os_file_check_target(path);
  if (target != OS_FILE_USABLE || !gpu_gl_write_last_frame(&device->base, path))
    std::fprintf(stderr, "gpu: the screenshot %s could not be written: %s\n", path,
                 os_file_target_words(target == OS_FILE_USABLE ? OS_FILE_FAILED : target));
}

void write_screenshot(GlDevice* device) {
  if (device->screenshot_path.empty() || !device->have_last_frame) return;
  write_last_frame_file(device, device->screenshot_path.c_str());
}

// ---- Device operations --------------------------------------------------------

void dev_release(GpuDevice* dev) {
  GlDevice* d = gl_dev(dev);
  gl_use(d);
  // The screenshot reads the kept copy of the frame, so it must be written while the context and
  // that renderbuffer still exist.
  write_screenshot(d);
  gl_release_all_programs(d);
  for (GlObject* o : d->objects.items)
    if (o) gl_free_object(d, o->id);
  // These two renderbuffers have no record in the object table, so the loop above does not reach
  // them.
  if (d->resolve_rb) g_gl.DeleteRenderbuffers(1, &d->resolve_rb);
  if (d->last_frame_rb) g_gl.DeleteRenderbuffers(1, &d->last_frame_rb);
  delete_gl_objects(d);
  // Teardown runs from the inside out: the context is detached and deleted before its window, and
  // the hold on the GL library ends last, after every call that needs it.
  SDL_GL_MakeCurrent(d->window, nullptr);
  SDL_GL_DeleteContext(d->context);
  if (d->own_window) SDL_DestroyWindow(d->window);
  if (g_gl_current == d) g_gl_current = nullptr;
  delete d;
  gl_library_release();
}

GpuResult dev_reset(GpuDevice* dev, GpuPresentParams* params, const GpuDisplayMode* fullscreen_mode,
                    const GpuSwapChainIds& ids) {
  GlDevice* d = gl_dev(dev);
  gl_use(d);
  // Completion and the sample check come before anything is freed, so a refused reset keeps the
  // old back buffer and the old d->params. The caller's params have been filled in even then.
  complete_params(d, params);
  GpuResult r = check_samples(d, params);
  if (gpu_failed(r)) return r;
  d->params = *params;
  free_back_buffer(d);
  start_swap_chain(d, fullscreen_mode, ids);
  return GPU_OK;
}

// The watcher's late display: this frame into the ring, the one `delay`
// presents old out of it.
void watch_present(GpuDevice* dev, GlDevice* d, uint32_t width, uint32_t height) {
  // One slot more than the delay, so that the oldest frame is still there when the newest is
  // stored. With a delay of 2 the ring has 3 slots: the first two presents show nothing, and the
  // third fills slot 2 and shows slot (3 - 1 - 2) % 3 = 0. A delay of 0 shows the frame just read.
  const size_t ring = size_t(d->watcher_delay) + 1;
  if (d->watched.size() != ring) d->watched.assign(ring, {});
  std::vector<uint8_t>& slot = d->watched[d->watched_presents % ring];
  slot.resize(size_t(width) * height * 4);
  // A failed read leaves the counter alone, so the next present uses the same slot again.
  if (!gpu_gl_read_surface(dev, GpuSurface{d->back_buffer}, slot.data(), slot.size())) return;
  if (d->watched_presents++ < d->watcher_delay) return;
  const std::vector<uint8_t>& shown = d->watched[(d->watched_presents - 1 - d->watcher_delay) % ring];
  d->watcher(d->watcher_context, shown.data(), width, height);
}

GpuResult dev_present(GpuDevice* dev) {
  GlDevice* d = gl_dev(dev);
  gl_use(d);
  const GlObject* bb = gl_find(d, d->back_buffer);
  GLint w = GLint(bb->desc.width), h = GLint(bb->desc.height);
  // The watcher goes first because its read rebinds the framebuffers; the frame is bound for
  // reading only after it.
  if (d->watcher) watch_present(dev, d, uint32_t(w), uint32_t(h));
  gl_bind_read_surface(d, bb);
  if (d->last_frame_rb) {
    g_gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, d->blit_fbo);
    g_gl.FramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, d->last_frame_rb);
    g_gl.DrawBuffers(1, &kColour0);
    g_gl.BlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    d->have_last_frame = true;
    // A shot the script asked for this round is this frame, the one a run
    // ended by a key on the same round would have shown last.
    char shot[1024];
    if (os_harness_take_shot_request(shot, sizeof shot)) {
      write_last_frame_file(d, shot);
      // Writing the shot attached the kept copy to read_fbo, so the back buffer is bound again for
      // the blit to the window.
      gl_bind_read_surface(d, bb);
    }
  }
  if (!d->own_window) {
    // The window's framebuffer has its first row at the bottom: the frame is
    // turned over on its way there, and scaled to the window's size.
    int ww = 0, wh = 0;
    SDL_GL_GetDrawableSize(d->window, &ww, &wh);
    g_gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    GLenum back = GL_BACK;
    g_gl.DrawBuffers(1, &back);
    // Without scaling, nearest filtering copies each pixel exactly; linear filtering is used only
    // when the window and back buffer differ in size.
    GLenum filter = (ww == w && wh == h) ? GL_NEAREST : GL_LINEAR;
    g_gl.BlitFramebuffer(0, 0, w, h, 0, wh, ww, 0, GL_COLOR_BUFFER_BIT, filter);
    SDL_GL_SwapWindow(d->window);
  } else {
    g_gl.Flush();
  }
  return GPU_OK;
}

// The entries are matched by position, so their order must follow the fields of GpuDeviceOps. A
// null entry is an operation this backend does not supply.
const GpuDeviceOps kDeviceOps = {
    dev_release,
    nullptr,
    dev_reset,
    dev_present,
    nullptr,
    nullptr,
    gl_dev_set_render_state,
    gl_dev_set_sampler_state,
    gl_dev_set_texture,
    gl_dev_set_viewport,
    gl_dev_set_scissor_rect,
    gl_dev_set_clip_plane,
    gl_dev_set_render_target,
    gl_dev_set_depth_stencil,
    gl_dev_clear,
    gl_dev_create_texture,
    gl_dev_lock_texture,
    gl_dev_unlock_texture,
    gl_dev_update_texture,
    gl_dev_texture_surface,
    gl_dev_create_depth_surface,
    gl_dev_stretch_rect,
    gl_dev_create_buffer,
    gl_dev_lock_buffer,
    gl_dev_unlock_buffer,
    gl_dev_set_stream_source,
    gl_dev_set_indices,
    gl_dev_create_shader,
    gl_dev_set_shader,
    gl_dev_create_vertex_decl,
    gl_dev_set_vertex_decl,
    gl_dev_set_constants,
    gl_dev_release_object,
    gl_dev_draw,
    gl_dev_draw_indexed,
    gl_dev_create_query,
    gl_dev_issue_query,
    gl_dev_query_data,
};

}  // namespace

const GpuDeviceOps* gl_device_ops() { return &kDeviceOps; }

GpuResult gl_create_device(GlRuntime* rt, uint32_t adapter, void* window, GpuPresentParams* params,
                           const GpuDisplayMode* fullscreen_mode, const GpuSwapChainIds& ids, GpuDevice** out) {
  // An explicit window wins over the one in params; with neither, the device runs on a hidden
  // window of its own. Each failure after this undoes exactly what was done before it, and *out is
  // written only on success.
  if (!window) window = params->window;
  SDL_Window* sdl = nullptr;
  if (window) {
    WndWindow* w = static_cast<WndWindow*>(window);
    if (!wnd_is_window(w)) return GPU_INVALID_CALL;
    sdl = static_cast<SDL_Window*>(wnd_sdl_window(w));
    // SDL fixes OpenGL support when a window is created, so a window without the flag cannot be
    // given a context here.
    if (!sdl || !(SDL_GetWindowFlags(sdl) & SDL_WINDOW_OPENGL)) {
      std::fprintf(stderr, "gpu: the window was made without an OpenGL surface\n");
      return GPU_NOT_AVAILABLE;
    }
  }
  auto* d = new GlDevice();
  d->base.ops = gl_device_ops();
  d->base.runtime = &rt->base;
  d->rt = rt;
  d->adapter = adapter;
  // Texels are decoded in software when a test asks for it or when the driver lacks S3TC.
  d->software_dxt = g_force_software_dxt || !rt->driver.s3tc;
  d->clip_control = rt->driver.clip_control && !g_force_shader_depth;
  if (const char* shot = os_harness_screenshot_path()) d->screenshot_path = shot;
  // Held until the release: the presenting window may go first.
  if (!gl_library_hold()) {
    std::fprintf(stderr, "gpu: no OpenGL library: %s\n", SDL_GetError());
    delete d;
    return GPU_NOT_AVAILABLE;
  }
  gl_set_context_attributes();
  if (!sdl) {
    // Without a window the device draws into its own hidden one, which it
    // never shows: frames stay in the back buffer.
    sdl = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    d->own_window = true;
  }
  d->window = sdl;
  // Only a caller's window is remembered in wnd, which gl_use checks for being destroyed. The
  // device's own window lives until the release.
  if (!d->own_window) d->wnd = static_cast<WndWindow*>(window);
  d->context = sdl ? SDL_GL_CreateContext(sdl) : nullptr;
  if (!d->context) {
    std::fprintf(stderr, "gpu: no OpenGL 3.3 core context: %s\n", SDL_GetError());
    if (d->own_window && sdl) SDL_DestroyWindow(sdl);
    delete d;
    gl_library_release();
    return GPU_NOT_AVAILABLE;
  }
  // SDL_GL_CreateContext has already made the new context current, so this records the fact
  // without another switch.
  g_gl_current = d;
  const char* missing = nullptr;
  gl_load_funcs(&missing);
  complete_params(d, params);
  GpuResult r = check_samples(d, params);
  if (gpu_failed(r)) {
    std::fprintf(stderr, "gpu: no device: %u samples are more than the driver draws with\n", params->multisample_type);
    // The device has no GL objects yet, so undoing the creation needs only the context, its own
    // window if any, the record and the library hold.
    SDL_GL_MakeCurrent(sdl, nullptr);
    SDL_GL_DeleteContext(d->context);
    if (d->own_window) SDL_DestroyWindow(sdl);
    g_gl_current = nullptr;
    delete d;
    gl_library_release();
    return r;
  }
  d->params = *params;
  d->params.window = window;
  create_gl_objects(d);
  start_swap_chain(d, fullscreen_mode, ids);
  *out = &d->base;
  return GPU_OK;
}

// Puts every cached device state back to its default, and serves both creation and reset. It
// clears bindings but frees nothing: textures, buffers and shaders outlive a reset and must be
// bound again.
void gl_set_default_states(GlDevice* device) {
  gpu_default_render_states(device->rs, device->auto_depth != 0);
  for (uint32_t u = 0; u < kGlTextureUnits; u++) {
    uint32_t* s = device->ss[u];
    gpu_default_sampler_states(s);
    gl_update_sampler(device, u);
  }
  std::memset(device->textures, 0, sizeof device->textures);
  std::memset(device->streams, 0, sizeof device->streams);
  device->indices = device->vertex_shader = device->pixel_shader = device->decl = 0;
  std::memset(device->render_targets, 0, sizeof device->render_targets);
  device->render_targets[0] = device->back_buffer;
  device->depth_stencil = device->auto_depth;
  device->viewport = {0, 0, device->params.back_buffer_width, device->params.back_buffer_height, 0.0f, 1.0f};
  device->scissor = {0, 0, int32_t(device->params.back_buffer_width), int32_t(device->params.back_buffer_height)};
  std::memset(device->clip_planes, 0, sizeof device->clip_planes);
  std::memset(device->constants_vs, 0, sizeof device->constants_vs);
  std::memset(device->constants_ps, 0, sizeof device->constants_ps);
  // Every register is new to every program.
  device->constant_gen[0]++;
  device->constant_gen[1]++;
  // Stamps all registers with the generation just raised. If it went from 7 to 8, a program that
  // last saw 7 finds every register newer and takes the zeroed constants.
  for (auto& g : device->register_gen_vs) g = device->constant_gen[0];
  for (auto& g : device->register_gen_ps) g = device->constant_gen[1];
  device->fix_gen++;
  device->program = nullptr;
  device->dirty = GL_DIRTY_ALL;
}

// ---- Helpers for tests, tools and the harness ---------------------------------

const char* gpu_gl_last_error(GpuDevice* dev) { return gl_dev(dev) ? dev->front->message.c_str() : ""; }

void gpu_gl_clear_error(GpuDevice* dev) {
  if (gl_dev(dev)) dev->front->message.clear();
}

uint32_t gpu_gl_poll_driver_errors(GpuDevice* dev) {
  GlDevice* d = gl_dev(dev);
  if (!d) return 0;
  gl_use(d);
  uint32_t n = 0;
  // GL may hold several error flags, and each GetError call clears one. The limit of 16 ends the
  // loop even if the driver keeps reporting an error.
  for (int i = 0; i < 16 && g_gl.GetError() != GL_NO_ERROR; i++) n++;
  return n;
}

// Fails without touching the buffer for a foreign device, a null buffer, an unknown surface, a
// depth surface or a buffer that is too small. A 640 by 480 surface needs 1,228,800 bytes; a
// larger buffer is filled only that far.
bool gpu_gl_read_surface(GpuDevice* dev, GpuSurface surface, uint8_t* rgba, size_t size) {
  GlDevice* d = gl_dev(dev);
  if (!d || !rgba) return false;
  gl_use(d);
  const GpuObject* record = gpu_object(dev, surface.id);
  const GlObject* s = record ? gl_find(d, surface.id) : nullptr;
  if (!s || (s->desc.usage & GPU_USAGE_DEPTHSTENCIL)) return false;
  if (size < size_t(s->desc.width) * s->desc.height * 4) return false;
  // Reads wait for every draw: llvmpipe may not count a draw into a target
  // that is no longer bound as pending on its pixels.
  g_gl.Finish();
  gl_bind_read_surface(d, s);
  g_gl.ReadPixels(0, 0, GLsizei(s->desc.width), GLsizei(s->desc.height), GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  return true;
}

void gpu_gl_set_present_watcher(GpuDevice* dev, GpuPresentWatcher watcher, void* context, uint32_t delay_frames) {
  GlDevice* d = gl_dev(dev);
  if (!d) return;
  d->watcher = watcher;
  d->watcher_context = context;
  d->watcher_delay = delay_frames;
  // Emptying the ring makes the next present allocate it for the new delay, so no frame kept for
  // an earlier watcher reaches the new one.
  d->watched.clear();
  d->watched_presents = 0;
}

bool gpu_gl_write_last_frame(GpuDevice* dev, const char* path) {
  GlDevice* d = gl_dev(dev);
  if (!d) return false;
  gl_use(d);
  const GlObject* bb = gl_find(d, d->back_buffer);
  if (!bb) return false;
  uint32_t w = bb->desc.width, h = bb->desc.height;
  std::vector<uint8_t> pixels(size_t(w) * h * 4);
  // The kept copy exists only on a device with a screenshot path that has presented since its back
  // buffer was made. Otherwise the back buffer is read as it stands at the time of the call.
  if (d->have_last_frame) {
    g_gl.Finish();
    gl_open_for_blit(d);
    g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, d->read_fbo);
    g_gl.FramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, d->last_frame_rb);
    g_gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
    g_gl.ReadPixels(0, 0, GLsizei(w), GLsizei(h), GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  } else if (!gpu_gl_read_surface(dev, {d->back_buffer}, pixels.data(), pixels.size())) {
    return false;
  }
  // A frame is opaque: what its alpha channel holds is no part of the picture.
  for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
  return os_write_png(path, w, h, pixels.data(), w * 4);
}

void gpu_gl_force_software_dxt(bool on) { g_force_software_dxt = on; }
void gpu_gl_force_shader_depth(bool on) { g_force_shader_depth = on; }

bool gpu_gl_uses_software_dxt(GpuDevice* dev) {
  GlDevice* d = gl_dev(dev);
  return d && d->software_dxt;
}

bool gpu_gl_make_current(GpuDevice* dev) {
  GlDevice* d = gl_dev(dev);
  if (!d) return false;
  gl_use(d);
  return true;
}

// Brings the cache and GL back into agreement after foreign GL calls, by setting GL again where
// that is cheap and otherwise by giving the cache values that match nothing. The device's own
// states, such as bindings and constants, are kept.
void gpu_gl_forget_state(GpuDevice* dev) {
  GlDevice* d = gl_dev(dev);
  if (!d) return;
  gl_use(d);
  gl_clear_vaos(d);
  set_conventions(d);
  // No real texture has the name 0, so the next use of each unit sees a difference and binds
  // again, whatever GL holds there now.
  for (uint32_t u = 0; u < kGlTextureUnits; u++) {
    d->bound_texture[u] = 0;
    d->bound_target[u] = 0;
  }
  std::memset(d->attached, 0, sizeof d->attached);
  g_gl.BindFramebuffer(GL_FRAMEBUFFER, d->target_fbo);
  // The cache of attachments was just zeroed, so the framebuffer is really emptied too; otherwise
  // an old attachment could remain where the cache shows none.
  for (uint32_t i = 0; i < 4; i++) gl_attach_surface(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, nullptr);
  g_gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, 0);
  // All 16 attribute bits are set, so every array counts as possibly enabled.
  d->enabled_attribs = 0xffff;
  d->program = nullptr;
  // Generations are raised in gl_set_default_states before any draw, so a seen value of 0 lies
  // behind them and each program's uniforms count as out of date.
  for (auto& programs : d->programs)
    for (auto& [key, p] : programs) p->fix_seen = p->constants_seen[0] = p->constants_seen[1] = 0;
  d->dirty = GL_DIRTY_ALL;
}
