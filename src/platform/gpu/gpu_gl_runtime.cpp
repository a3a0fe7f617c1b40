// The gl backend's runtime: a probe context tells whether this machine has
// OpenGL 3.3 core and what it can do; the adapters are SDL's displays.
#include <SDL.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>

#include "platform/gpu/gpu_gl_internal.h"

namespace {

// Mesa's software rasterizer frees and takes again blocks of its scene
// memory while it draws. With glibc's default trim threshold each free at
// the top of the heap hands the pages back to the kernel and the next draw
// faults them in again, which costs more than the drawing on llvmpipe. The
// process keeps up to 256 MB of freed heap instead. Once per process.
void keep_freed_heap() {
  // The static initializer makes the call run once, even if several runtimes are created; the
  // shift gives 268435456 bytes.
  static const bool kept = mallopt(M_TRIM_THRESHOLD, 256 << 20) != 0;
  (void)kept;
}

// Keeps the reason of the latest failure. It is empty until one occurs and is not cleared by a
// later success.
char g_unavailable[256] = "";

// The colon appears only when there is a detail, so "the driver lacks" with a null or empty detail
// stands alone. Longer texts are cut to 255 characters and a terminator.
void unavailable(const char* what, const char* detail) {
  std::snprintf(g_unavailable, sizeof g_unavailable, "%s%s%s", what, detail && *detail ? ": " : "",
                detail ? detail : "");
}

// The cast holds because callers are handed the address of the base member, which must therefore
// stay first in GlRuntime.
GlRuntime* gl_rt(GpuRuntime* rt) { return reinterpret_cast<GlRuntime*>(rt); }

// Null means that the index is out of range, and the check functions use it as their range test.
const GpuRecAdapterConfig* adapter_of(GpuRuntime* rt, uint32_t adapter) {
  GlRuntime* r = gl_rt(rt);
  return adapter < r->adapters.adapter_count ? &r->adapters.adapters[adapter] : nullptr;
}

// Gives back the one library hold and the one SDL video start taken by
// gpu_gl_runtime_create_default, in the reverse order. The pointer is dead afterwards.
void gl_rt_release(GpuRuntime* rt) {
  delete gl_rt(rt);
  gl_library_release();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

GpuResult gl_rt_check_device_type(GpuRuntime* rt, uint32_t adapter, GpuFormat display_format,
                               GpuFormat back_buffer_format, bool) {
  // One display format is accepted, and the back buffer may differ from it only in having alpha.
  // The windowed flag makes no difference.
  if (!adapter_of(rt, adapter) || display_format != GPU_FMT_X8R8G8B8) return GPU_NOT_AVAILABLE;
  if (back_buffer_format != GPU_FMT_A8R8G8B8 && back_buffer_format != GPU_FMT_X8R8G8B8) return GPU_NOT_AVAILABLE;
  return GPU_OK;
}

GpuResult gl_rt_check_device_format(GpuRuntime* rt, uint32_t adapter, GpuFormat, uint32_t usage, GpuResourceType type,
                                 GpuFormat format) {
  if (!adapter_of(rt, adapter)) return GPU_NOT_AVAILABLE;
  GlFormat f;
  if (!gl_format_lookup(format, type == GPU_RTYPE_VOLUMETEXTURE || type == GPU_RTYPE_VOLUME, false, &f))
    return GPU_NOT_AVAILABLE;
  // Depth formats and depth usage must come together: a depth format asked for as a plain texture
  // fails just like a colour format asked for as depth.
  if ((usage & GPU_USAGE_DEPTHSTENCIL) && !f.depth) return GPU_NOT_AVAILABLE;
  if (!(usage & GPU_USAGE_DEPTHSTENCIL) && f.depth) return GPU_NOT_AVAILABLE;
  if ((usage & GPU_USAGE_RENDERTARGET) && (!f.renderable || f.depth)) return GPU_NOT_AVAILABLE;
  // The same rule as in gl_dev_create_texture; the two must agree, or a format reported as usable
  // would be refused at creation.
  if ((usage & GPU_USAGE_AUTOGENMIPMAP) && (f.compressed || f.decoded_dxt)) return GPU_NOT_AVAILABLE;
  return GPU_OK;
}

// No pair is tested against the driver: any drawable colour format matches any depth format.
GpuResult gl_rt_check_depth_stencil_match(GpuRuntime* rt, uint32_t adapter, GpuFormat, GpuFormat target_format,
                                       GpuFormat depth_format) {
  GlFormat t, d;
  if (!adapter_of(rt, adapter) || !gl_format_lookup(target_format, false, false, &t) ||
      !gl_format_lookup(depth_format, false, false, &d) || !d.depth || !t.renderable)
    return GPU_NOT_AVAILABLE;
  return GPU_OK;
}

GpuResult gl_rt_check_multisample(GpuRuntime* rt, uint32_t adapter, GpuFormat format, bool, uint32_t samples,
                               uint32_t* quality_levels) {
  // Set before any check, so that a refusal leaves 0 levels and not the caller's old value.
  if (quality_levels) *quality_levels = 0;
  GlFormat f;
  if (!adapter_of(rt, adapter) || !gl_format_lookup(format, false, false, &f) || !f.renderable)
    return GPU_NOT_AVAILABLE;
  // With a limit of 8, the counts 0 and 2 to 8 pass, while 1 and 9 do not.
  if (samples == 0 || (samples >= 2 && samples <= uint32_t(gl_rt(rt)->driver.max_samples))) {
    if (quality_levels) *quality_levels = 1;
    return GPU_OK;
  }
  return GPU_NOT_AVAILABLE;
}

GpuResult gl_rt_create_device(GpuRuntime* rt, uint32_t adapter, void* window, GpuPresentParams* params,
                           const GpuDisplayMode* fullscreen_mode, const GpuSwapChainIds& ids, GpuDevice** out) {
  return gl_create_device(gl_rt(rt), adapter, window, params, fullscreen_mode, ids, out);
}

// The entries are filled by position, so their order has to follow the declaration of
// GpuRuntimeOps.
const GpuRuntimeOps kGlRuntimeOps = {
    GPU_BACKEND_GL,         gl_rt_release,           gl_rt_check_device_type, gl_rt_check_device_format,
    gl_rt_check_depth_stencil_match, gl_rt_check_multisample, gl_rt_create_device,
};

// Vendor numbers as adapters report them, from the driver's vendor string.
uint32_t vendor_id(const char* vendor, const char* renderer) {
  struct Known {
    const char* word;
    uint32_t id;
  };
  // The search respects case, which matters for short words: "ATI" is not found in "NVIDIA
  // Corporation". The first entry that matches either string wins, and an unknown vendor gives 0.
  static const Known known[] = {{"NVIDIA", 0x10de}, {"AMD", 0x1002}, {"ATI", 0x1002}, {"Intel", 0x8086}};
  for (const Known& k : known)
    if ((vendor && std::strstr(vendor, k.word)) || (renderer && std::strstr(renderer, k.word))) return k.id;
  return 0;
}

void read_driver(GlDriverInfo* info) {
  *info = {};
  info->s3tc = gl_has_extension("GL_EXT_texture_compression_s3tc");
  // Where DXT textures are available, their sRGB forms must be too; otherwise decoding would work
  // for some textures and not for others.
  info->srgb_decode = gl_has_extension("GL_EXT_texture_sRGB_decode") &&
                      (!info->s3tc || gl_has_extension("GL_EXT_texture_sRGB") ||
                       gl_has_extension("GL_EXT_texture_compression_s3tc_srgb"));
  GLint major = 0, minor = 0;
  g_gl.GetIntegerv(GL_MAJOR_VERSION, &major);
  g_gl.GetIntegerv(GL_MINOR_VERSION, &minor);
  // Drivers can return an address for a function they do not support, so the pointer counts only
  // together with version 4.5 or the extension.
  info->clip_control = g_gl.ClipControl && (major > 4 || (major == 4 && minor >= 5) || gl_has_extension("GL_ARB_clip_control"));
  info->anisotropic = gl_has_extension("GL_EXT_texture_filter_anisotropic") ||
                      gl_has_extension("GL_ARB_texture_filter_anisotropic");
  info->mirror_clamp = gl_has_extension("GL_ARB_texture_mirror_clamp_to_edge") ||
                       gl_has_extension("GL_EXT_texture_mirror_clamp") || gl_has_extension("GL_ATI_texture_mirror_once");
  // Stays at 1, meaning no anisotropy, when the extension is absent, since the query would then be
  // an error.
  info->max_anisotropy = 1.0f;
  if (info->anisotropic) g_gl.GetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &info->max_anisotropy);
  g_gl.GetIntegerv(GL_MAX_SAMPLES, &info->max_samples);
  g_gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &info->max_texture_size);
  g_gl.GetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &info->max_3d_texture_size);
  g_gl.GetIntegerv(GL_MAX_DRAW_BUFFERS, &info->max_draw_buffers);
  // GL does not require three-channel sRGB to be drawable, so a 1x1 buffer is attached and the
  // driver asked. gl_dev_create_texture uses the answer when it chooses a render target's storage.
  if (info->srgb_decode) {
    GLuint fbo = 0, rb = 0;
    g_gl.GenFramebuffers(1, &fbo);
    g_gl.GenRenderbuffers(1, &rb);
    g_gl.BindRenderbuffer(GL_RENDERBUFFER, rb);
    g_gl.RenderbufferStorage(GL_RENDERBUFFER, GL_SRGB8, 1, 1);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    g_gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
    info->srgb8_renderable = g_gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    g_gl.DeleteFramebuffers(1, &fbo);
    g_gl.DeleteRenderbuffers(1, &rb);
    // A driver that rejects the probe may leave an error behind; reading it here keeps it from
    // being blamed on a later call.
    g_gl.GetError();
  }
  float range[2] = {1.0f, 1.0f};
  g_gl.GetFloatv(GL_POINT_SIZE_RANGE, range);
  // The range holds the smallest and the largest size; if the query writes nothing, the largest
  // stays 1.
  info->max_point_size = range[1];
}

bool version_at_least_33() {
  GLint major = 0, minor = 0;
  g_gl.GetIntegerv(GL_MAJOR_VERSION, &major);
  g_gl.GetIntegerv(GL_MINOR_VERSION, &minor);
  // The minor number counts only when the major is 3: 3.2 fails, while 4.0 passes.
  return major > 3 || (major == 3 && minor >= 3);
}

}  // namespace

// Worth reading after gpu_gl_runtime_create_default has returned null. The text is in a static
// buffer, so the caller must not free it, and the next failure overwrites it.
const char* gpu_gl_unavailable_reason() { return g_unavailable; }

// The context every device asks SDL for; set again before each creation, as
// other code may have changed SDL's attributes.
void gl_set_context_attributes() {
  // The reset comes first so that attributes set elsewhere and not named below fall back to SDL's
  // defaults.
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  // The window's own framebuffer only receives finished frames.
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
}

// Takes the video subsystem, the library, a window and a context in that order. Each failure
// records its reason before undoing the earlier steps, because the cleanup could change SDL's
// error text.
GpuRuntime* gpu_gl_runtime_create_default() {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    unavailable("SDL video does not start", SDL_GetError());
    return nullptr;
  }
  if (!gl_library_hold()) {
    unavailable("no OpenGL library", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  gl_set_context_attributes();
  // A context needs a window, but nothing is drawn for the user, so this one is hidden and a
  // single pixel in size.
  SDL_Window* probe = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!probe) {
    unavailable("no OpenGL window", SDL_GetError());
    gl_library_release();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  SDL_GLContext context = SDL_GL_CreateContext(probe);
  if (!context) {
    unavailable("no OpenGL 3.3 core context", SDL_GetError());
    SDL_DestroyWindow(probe);
    gl_library_release();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  // Creating the probe context made it current behind the back of this record, so the record is
  // cleared; otherwise a device could be taken for current when it is not.
  g_gl_current = nullptr;
  const char* missing = nullptr;
  bool ok = gl_load_funcs(&missing);
  // The version query is itself a loaded function, so it is tried only once loading has succeeded.
  if (!ok) unavailable("the driver lacks", missing);
  if (ok && !version_at_least_33()) {
    unavailable("the driver's OpenGL is older than 3.3", reinterpret_cast<const char*>(g_gl.GetString(GL_VERSION)));
    ok = false;
  }
  keep_freed_heap();
  // Created even when the driver has failed the tests, so both outcomes share the probe's teardown
  // and the failure branch below deletes it.
  auto* r = new GlRuntime();
  r->base.ops = &kGlRuntimeOps;
  r->base.adapters = &r->adapters;
  if (ok) {
    read_driver(&r->driver);
    const char* vendor = reinterpret_cast<const char*>(g_gl.GetString(GL_VENDOR));
    const char* renderer = reinterpret_cast<const char*>(g_gl.GetString(GL_RENDERER));
    const char* version = reinterpret_cast<const char*>(g_gl.GetString(GL_VERSION));
    // The displays supply the adapter list; the loop then writes the same driver facts into each
    // entry, as one GL driver serves them all.
    gpu_rec_config_from_displays(&r->adapters);
    for (uint32_t i = 0; i < r->adapters.adapter_count; i++) {
      GpuRecAdapterConfig& a = r->adapters.adapters[i];
      GpuAdapterIdentifier& id = a.identifier;
      std::snprintf(id.driver, sizeof id.driver, "%s", version ? version : "OpenGL");
      std::snprintf(id.description, sizeof id.description, "%s", renderer ? renderer : "OpenGL");
      std::snprintf(id.device_name, sizeof id.device_name, "gl%u", i);
      id.vendor_id = vendor_id(vendor, renderer);
      id.device_id = 0;
      // A stable identity: the renderer's name, hashed, and the display.
      uint64_t h = 0xcbf29ce484222325ull;
      // Unsigned arithmetic wraps, so the result depends only on the characters. Changing either
      // constant would give every machine a new identity.
      for (const char* c = renderer ? renderer : ""; *c; c++) h = (h ^ uint8_t(*c)) * 0x100000001b3ull;
      // Bytes 0 to 7 take the hash from its lowest byte up, whatever the processor's byte order; 8
      // to 14 stay zero and 15 holds the display's index, which tells two displays on one renderer
      // apart.
      for (int k = 0; k < 8; k++) id.device_identifier[k] = uint8_t(h >> (8 * k));
      std::memset(id.device_identifier + 8, 0, 8);
      id.device_identifier[15] = uint8_t(i);
      GpuCaps& c = a.caps;
      c.texture_caps = GPU_TEXCAPS_CUBEMAP | GPU_TEXCAPS_VOLUMEMAP | GPU_TEXCAPS_MIPMAP;
      c.vertex_shader_version = gpu_vs_version(3, 0);
      c.pixel_shader_version = gpu_ps_version(3, 0);
      c.presentation_intervals = GPU_PRESENT_INTERVAL_ONE | GPU_PRESENT_INTERVAL_IMMEDIATE;
      c.max_point_size = r->driver.max_point_size;
      c.max_texture_width = c.max_texture_height = uint32_t(r->driver.max_texture_size);
      c.max_volume_extent = uint32_t(r->driver.max_3d_texture_size);
      c.max_anisotropy = uint32_t(r->driver.max_anisotropy);
      c.max_streams = 16;
      // Never more than 4, even if the driver offers 8.
      c.simultaneous_render_targets = r->driver.max_draw_buffers < 4 ? uint32_t(r->driver.max_draw_buffers) : 4;
      c.vs_constant_registers = kGpuVsConstantRegisters;
      a.multisample_quality_levels = r->driver.max_samples >= 2 ? 1 : 0;
      a.supports_device = 1;
    }
  }
  // The context is released before it is deleted, and the driver's strings were copied into the
  // adapters above, so nothing still refers to it. The library must stay loaded until this is
  // done.
  SDL_GL_MakeCurrent(probe, nullptr);
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(probe);
  if (!ok) {
    delete r;
    gl_library_release();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  // The caller owns the runtime and ends it through the release entry of its ops table, which also
  // returns the library and video holds kept here.
  return &r->base;
}
