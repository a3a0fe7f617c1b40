// The recording backend: every object and state in plain tables, every call
// in a log, every broken rule counted.
#include "platform/gpu/gpu_recording.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/gpu/gpu_backend.h"
#include "platform/gpu/gpu_shader_payload.h"

namespace {

// ---- Objects ----------------------------------------------------------------

enum ObjKind : uint8_t {
  // These values index the names in kind_name, so a new kind needs a name at the same position
  // there.
  OBJ_TEXTURE,
  OBJ_DEPTH_SURFACE,
  OBJ_VERTEX_BUFFER,
  OBJ_INDEX_BUFFER,
  OBJ_VERTEX_SHADER,
  OBJ_PIXEL_SHADER,
  OBJ_VERTEX_DECL,
  OBJ_QUERY,
  OBJ_TEXTURE_SURFACE,  // a level of a texture seen as a surface
  OBJ_BACK_BUFFER,
};

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};

// One slot of the device's object table. All kinds share this type and use just the fields that
// concern them; new_object and free_object reset the whole slot, so no field carries over to the
// next object except the generation.
struct Object {
  ObjKind kind = OBJ_TEXTURE;
  // False for a slot that waits in free_slots. find refuses such a slot, even when the generation
  // still matches.
  bool alive = false;
  // Part of the handle. It outlives the object so that the next object in the slot gets a
  // different handle and old handles stop matching.
  uint16_t generation = 0;
  GpuResourceDesc desc = {};
  // Textures: bytes and lock state per subresource (face * levels + level),
  // and the surfaces made of their levels.
  std::vector<std::vector<uint8_t>> levels;
  // One flag per subresource, 1 while locked. Bytes are used instead of a vector of bool so the
  // flags can be walked as plain values.
  std::vector<uint8_t> level_locked;
  // Handles made by dev_texture_surface, 0 for a level nobody has asked for. They are freed with
  // the texture.
  std::vector<uint32_t> surfaces;
  // Buffers: bytes (zeroed pages, taken lazily from the system) and lock.
  std::unique_ptr<uint8_t, FreeDeleter> bytes;
  bool locked = false;
  // Texture surfaces: the texture, face and level.
  uint32_t parent = 0;
  uint32_t face = 0, level = 0;
  // Shaders and declarations.
  std::string source;
  // Includes the end element, whose stream is 0xff, so readers can stop there without a count.
  std::vector<GpuVertexElement> elements;
  // Queries.
  GpuQueryType query_type = GPU_QUERY_EVENT;
  uint8_t query_state = 0;  // 0 new, 1 begun, 2 ended
};

// A handle has the slot number plus one in its low 20 bits and the generation in the 12 bits
// above. The first object of a fresh table is 1 << 20 | 1 = 0x100001, and 0 can mean no object.
constexpr uint32_t kIndexBits = 20;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;

// base must stay the first member, because rec_rt casts the GpuRuntime pointer straight back to
// this type.
struct RecRuntime {
  GpuRuntime base;
  GpuRecordingConfig config;
};

// Everything one recording device knows. Callers hold a pointer to base, which must stay first for
// the cast in rec. Bound objects are kept as handles and not as pointers, since the object table
// can move when it grows.
struct RecDevice {
  GpuDevice base;
  RecRuntime* rt;
  uint32_t adapter;
  GpuPresentParams params;
  // What dev_state reports. It decides whether reset, present and query reads succeed, and tests
  // change it through gpu_rec_set_device_state.
  GpuResult state = GPU_OK;
  // Used by one reset and then set back to GPU_OK.
  GpuResult next_reset_failure = GPU_OK;
  // How many coming creations are still to fail; creation_fails counts it down.
  uint32_t fail_creates = 0;
  // The pixel count that occlusion queries return when read; nothing here measures drawn pixels.
  uint32_t occlusion_pixels = 0;
  // Turns off the call log alone. States, contents and the misuse count are kept either way.
  bool logging = true;
  bool in_scene = false;

  std::vector<Object> objects;
  // Slot indices free for reuse, taken from the back, so the slot freed last is filled first.
  std::vector<uint32_t> free_slots;
  std::vector<GpuCall> log;
  uint32_t misuse_count = 0;
  std::string last_misuse;

  uint32_t render_states[kGpuRenderStateCount];
  uint32_t sampler_states[kGpuPixelSamplers + kGpuVertexSamplers][kGpuSamplerStateCount];
  uint32_t textures[kGpuPixelSamplers + kGpuVertexSamplers];
  struct Stream {
    uint32_t vb, offset, stride;
  } streams[16];
  uint32_t indices = 0;
  uint32_t vertex_shader = 0, pixel_shader = 0, decl = 0;
  uint32_t render_targets[4];
  uint32_t depth_stencil = 0;
  // Handle of the object that stands for the back buffer. It changes with every successful reset.
  uint32_t back_buffer = 0;
  GpuViewport viewport;
  GpuRect scissor;
  float clip_planes[6][4];
  float vs_constants[kGpuVsConstantRegisters][4];
  float ps_constants[kGpuPsConstantRegisters][4];
};

const GpuRuntimeOps* runtime_ops();
const GpuDeviceOps* device_ops();

// The operation table's address identifies the backend, so a runtime of another backend, or a null
// one, gives null instead of a wrong cast.
RecRuntime* rec_rt(GpuRuntime* rt) {
  return rt && rt->ops == runtime_ops() ? reinterpret_cast<RecRuntime*>(rt) : nullptr;
}
// Same test as rec_rt. The dev_ functions are reached through this backend's own table and so use
// the result without a check; the gpu_rec_ helpers that do the same need a recording device from
// their caller.
RecDevice* rec(GpuDevice* dev) {
  return dev && dev->ops == device_ops() ? reinterpret_cast<RecDevice*>(dev) : nullptr;
}

// Floats are logged by bit pattern so that the log keeps them exactly in its integer arguments:
// 1.0f becomes 0x3f800000. The copy through memcpy avoids reading the float through a pointer of
// another type.
uint32_t float_bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// ---- Log and misuse ---------------------------------------------------------

GpuResult logged(RecDevice* d, GpuOp op, GpuResult result, std::initializer_list<uint32_t> args = {}) {
  // The result passes through unchanged, which lets a caller write return logged(...) on every
  // path. When the result argument is a misuse call, the misuse has been counted before this test,
  // whether or not logging is on.
  if (!d->logging) return result;
  GpuCall call = {};
  call.op = op;
  call.result = result;
  size_t i = 0;
  for (uint32_t a : args) {
    // A record keeps at most nine arguments and further ones are dropped. Unused places stay 0,
    // which gpu_rec_format_call relies on when it trims the tail.
    if (i < 9) call.a[i++] = a;
  }
  d->log.push_back(call);
  return result;
}

// Counts the broken rule, keeps its text as the latest one and returns GPU_INVALID_CALL, so the
// call can stand where a result is expected. Text beyond 255 characters is cut. The format
// attribute makes the compiler check the arguments, with d as parameter 1.
__attribute__((format(printf, 2, 3))) GpuResult misuse(RecDevice* d, const char* fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  d->misuse_count++;
  d->last_misuse = text;
  return GPU_INVALID_CALL;
}

// The order must match ObjKind, as the kind is used directly as the index.
const char* kind_name(ObjKind k) {
  static const char* names[] = {"texture",       "depth surface", "vertex buffer", "index buffer",   "vertex shader",
                                "pixel shader",  "declaration",   "query",         "texture surface", "back buffer"};
  return names[k];
}

// ---- Object table -----------------------------------------------------------

uint32_t new_object(RecDevice* d, ObjKind kind, Object** out) {
  uint32_t index;
  // Freed slots are reused before the table grows. Growth moves the objects, so Object pointers
  // taken before this call may no longer be valid after it; callers that need one must look it up
  // again by handle.
  if (!d->free_slots.empty()) {
    index = d->free_slots.back();
    d->free_slots.pop_back();
  } else {
    index = uint32_t(d->objects.size());
    d->objects.emplace_back();
  }
  Object& o = d->objects[index];
  // Generations run from 1 to 0xfff and then start again at 1. Skipping 0 keeps every handle's
  // upper bits nonzero. The next object in the first slot gets 0x200001 where the previous one had
  // 0x100001.
  uint16_t gen = uint16_t((o.generation + 1) & 0xfff);
  if (gen == 0) gen = 1;
  // The assignment clears the generation too, which is why the new one was worked out beforehand.
  o = Object();
  o.generation = gen;
  o.kind = kind;
  o.alive = true;
  *out = &o;
  return uint32_t(gen) << kIndexBits | (index + 1);
}

// The quiet lookup: it records no misuse, so the inspection functions and clean-up code can probe
// any handle, 0 included.
Object* find(RecDevice* d, uint32_t id) {
  uint32_t index = (id & kIndexMask);
  // Handles count slots from 1, so index 0 means no object and an index equal to the table size is
  // still valid.
  if (index == 0 || index > d->objects.size()) return nullptr;
  Object& o = d->objects[index - 1];
  // The generation test is what makes a handle stale: after slot 0 is reused, 0x100001 fails here
  // while 0x200001 succeeds.
  if (!o.alive || o.generation != (id >> kIndexBits)) return nullptr;
  return &o;
}

// The object of a handle; a stale handle or one of another kind is misuse.
Object* get(RecDevice* d, uint32_t id, ObjKind kind, const char* call) {
  Object* o = find(d, id);
  if (!o) {
    misuse(d, "%s: handle %#x names no live %s", call, id, kind_name(kind));
    return nullptr;
  }
  // A live handle of the wrong kind gets its own message, naming both kinds, so a mix-up can be
  // told from a use after release.
  if (o->kind != kind) {
    misuse(d, "%s: handle %#x is a %s, not a %s", call, id, kind_name(o->kind), kind_name(kind));
    return nullptr;
  }
  return o;
}

// Accepts each of the three kinds that can serve as a surface: a depth surface, a texture level
// and the back buffer. Whether its usage fits is left for the caller to check.
Object* get_surface(RecDevice* d, uint32_t id, const char* call) {
  Object* o = find(d, id);
  if (!o || (o->kind != OBJ_DEPTH_SURFACE && o->kind != OBJ_TEXTURE_SURFACE && o->kind != OBJ_BACK_BUFFER)) {
    misuse(d, "%s: handle %#x names no live surface", call, id);
    return nullptr;
  }
  return o;
}

// Clears every binding that holds the handle, so that no bound slot refers to a dead object. A
// later draw then fails the plain tests for missing bindings in check_draw.
void drop_bindings(RecDevice* d, uint32_t id) {
  for (auto& t : d->textures)
    if (t == id) t = 0;
  // The whole stream entry is reset, offset and stride as well as the buffer.
  for (auto& s : d->streams)
    if (s.vb == id) s = {};
  for (auto& r : d->render_targets)
    if (r == id) r = 0;
  if (d->indices == id) d->indices = 0;
  if (d->vertex_shader == id) d->vertex_shader = 0;
  if (d->pixel_shader == id) d->pixel_shader = 0;
  if (d->decl == id) d->decl = 0;
  if (d->depth_stencil == id) d->depth_stencil = 0;
}

// The common end of every object. An unknown handle is ignored, which also covers the 0 entries
// for texture levels that have no surface.
void free_object(RecDevice* d, uint32_t id) {
  Object* o = find(d, id);
  if (!o) return;
  // The level surfaces go first, each losing its own bindings, so a render target made from a
  // texture is unbound when the texture is released. Freeing does not resize the table, so o stays
  // valid through the recursion.
  for (uint32_t s : o->surfaces) free_object(d, s);
  drop_bindings(d, id);
  // The generation is carried across the reset; starting over from 0 would give the next object
  // the same handle as an earlier one.
  uint16_t gen = o->generation;
  *o = Object();
  o->generation = gen;
  // The slot number comes back from the handle: 0x100001 & kIndexMask is 1, which is slot 0.
  d->free_slots.push_back((id & kIndexMask) - 1);
}

// Called after the argument checks in the create functions, so a refused call does not use up a
// planned failure.
bool creation_fails(RecDevice* d) {
  if (d->fail_creates == 0) return false;
  d->fail_creates--;
  return true;
}

// ---- Default states ---------------------------------------------------------

void set_default_states(RecDevice* d) {
  // Needs params and the back buffer in place already, since defaults are derived from both.
  // Creation and reset therefore call make_back_buffer first.
  gpu_default_render_states(d->render_states, d->params.enable_auto_depth_stencil != 0);
  for (auto& s : d->sampler_states) {
    gpu_default_sampler_states(s);
  }
  std::memset(d->textures, 0, sizeof d->textures);
  std::memset(d->streams, 0, sizeof d->streams);
  d->indices = d->vertex_shader = d->pixel_shader = d->decl = 0;
  std::memset(d->render_targets, 0, sizeof d->render_targets);
  // Target 0 starts as the back buffer, and dev_set_render_target does not allow it to be unbound.
  d->render_targets[0] = d->back_buffer;
  d->depth_stencil = 0;
  // Viewport and scissor both cover the back buffer, in the form each type wants: the viewport
  // holds a width and height, the scissor right and bottom edges.
  d->viewport = {0, 0, d->params.back_buffer_width, d->params.back_buffer_height, 0.0f, 1.0f};
  d->scissor = {0, 0, int32_t(d->params.back_buffer_width), int32_t(d->params.back_buffer_height)};
  std::memset(d->clip_planes, 0, sizeof d->clip_planes);
  std::memset(d->vs_constants, 0, sizeof d->vs_constants);
  std::memset(d->ps_constants, 0, sizeof d->ps_constants);
  d->in_scene = false;
}

// The back buffer is an ordinary entry in the object table, so it can be bound, described and go
// stale like any other surface. The device owns it, and no release function accepts its kind.
void make_back_buffer(RecDevice* d) {
  Object* o;
  d->back_buffer = new_object(d, OBJ_BACK_BUFFER, &o);
  o->desc = gpu_surface_desc_of(d->params.back_buffer_format, GPU_USAGE_RENDERTARGET, d->params.back_buffer_width,
                                d->params.back_buffer_height, d->params.multisample_type,
                                d->params.multisample_quality);
}

// ---- Runtime ----------------------------------------------------------------

const GpuRecAdapterConfig* adapter_config(GpuRuntime* rt, uint32_t adapter) {
  // Gives null for a foreign runtime as well as for an adapter number past the configured count,
  // so callers need a single test.
  RecRuntime* r = rec_rt(rt);
  if (!r || adapter >= r->config.adapter_count) return nullptr;
  return &r->config.adapters[adapter];
}

void rt_release(GpuRuntime* rt) { delete rec_rt(rt); }
uint32_t rt_adapter_count(GpuRuntime* rt) { return rec_rt(rt)->config.adapter_count; }

// The adapter questions are answered by the gpu_table_ functions at the end of the file, which
// work on a bare configuration and do the range checks.
GpuResult rt_adapter_identifier(GpuRuntime* rt, uint32_t adapter, GpuAdapterIdentifier* out) {
  return gpu_table_adapter_identifier(&rec_rt(rt)->config, adapter, out);
}
uint32_t rt_adapter_monitor(GpuRuntime* rt, uint32_t adapter) {
  return gpu_table_adapter_monitor(&rec_rt(rt)->config, adapter);
}
uint32_t rt_adapter_mode_count(GpuRuntime* rt, uint32_t adapter, GpuFormat format) {
  return gpu_table_adapter_mode_count(&rec_rt(rt)->config, adapter, format);
}
GpuResult rt_adapter_mode(GpuRuntime* rt, uint32_t adapter, GpuFormat format, uint32_t index, GpuDisplayMode* out) {
  return gpu_table_adapter_mode(&rec_rt(rt)->config, adapter, format, index, out);
}
GpuResult rt_adapter_display_mode(GpuRuntime* rt, uint32_t adapter, GpuDisplayMode* out) {
  return gpu_table_adapter_display_mode(&rec_rt(rt)->config, adapter, out);
}
GpuResult rt_adapter_caps(GpuRuntime* rt, uint32_t adapter, GpuCaps* out) {
  return gpu_table_adapter_caps(&rec_rt(rt)->config, adapter, out);
}

// A format without a texel size is one the format table does not know.
bool known_format(GpuFormat f) { return gpu_format_info(f).bits_per_texel != 0; }

// The display format must be X8R8G8B8, while the back buffer may also have an alpha channel.
// Windowed and full-screen requests get the same answer.
GpuResult rt_check_device_type(GpuRuntime* rt, uint32_t adapter, GpuFormat display_format,
                               GpuFormat back_buffer_format, bool) {
  const GpuRecAdapterConfig* a = adapter_config(rt, adapter);
  if (!a || !a->supports_device) return GPU_NOT_AVAILABLE;
  if (display_format != GPU_FMT_X8R8G8B8) return GPU_NOT_AVAILABLE;
  if (back_buffer_format != GPU_FMT_A8R8G8B8 && back_buffer_format != GPU_FMT_X8R8G8B8) return GPU_NOT_AVAILABLE;
  return GPU_OK;
}

// Usage narrows the answer: with no depth or target bit set, a known format is enough. The adapter
// format and the resource type do not enter into it.
GpuResult rt_check_device_format(GpuRuntime* rt, uint32_t adapter, GpuFormat, uint32_t usage, GpuResourceType,
                                 GpuFormat format) {
  const GpuRecAdapterConfig* a = adapter_config(rt, adapter);
  if (!a || !a->supports_device || !known_format(format)) return GPU_NOT_AVAILABLE;
  bool depth = gpu_format_info(format).is_depth;
  if ((usage & GPU_USAGE_DEPTHSTENCIL) && !depth) return GPU_NOT_AVAILABLE;
  // Depth formats and block formats cannot be drawn to as colour targets.
  if ((usage & GPU_USAGE_RENDERTARGET) && (depth || gpu_format_info(format).block_bytes)) return GPU_NOT_AVAILABLE;
  return GPU_OK;
}

GpuResult rt_check_depth_stencil_match(GpuRuntime* rt, uint32_t adapter, GpuFormat, GpuFormat target_format,
                                       GpuFormat depth_format) {
  const GpuRecAdapterConfig* a = adapter_config(rt, adapter);
  if (!a || !a->supports_device) return GPU_NOT_AVAILABLE;
  if (!known_format(target_format) || !gpu_format_info(depth_format).is_depth) return GPU_NOT_AVAILABLE;
  return GPU_OK;
}

// The answer comes from one number in the adapter's configuration, which applies to all sample
// counts from 2 to 16 and every known format.
GpuResult rt_check_multisample(GpuRuntime* rt, uint32_t adapter, GpuFormat format, bool, uint32_t samples,
                               uint32_t* quality_levels) {
  const GpuRecAdapterConfig* a = adapter_config(rt, adapter);
  // Written before any refusal, so a caller that passed a pointer reads 0 levels when the request
  // is not available.
  if (quality_levels) *quality_levels = 0;
  if (!a || !known_format(format)) return GPU_NOT_AVAILABLE;
  // Zero samples means no multisampling and has one quality level, even when the adapter is
  // configured with none. One sample is refused by the range test below.
  if (samples == 0) {
    if (quality_levels) *quality_levels = 1;
    return GPU_OK;
  }
  if (samples < 2 || samples > 16 || a->multisample_quality_levels == 0) return GPU_NOT_AVAILABLE;
  if (quality_levels) *quality_levels = a->multisample_quality_levels;
  return GPU_OK;
}

// Builds a ready device with a back buffer and default states. The caller's params are completed
// in place, so afterwards they show the size and buffer count really used.
GpuResult rt_create_device(GpuRuntime* rt, uint32_t adapter, void* window, GpuPresentParams* params,
                           const GpuDisplayMode* fullscreen_mode, GpuDevice** out) {
  RecRuntime* r = rec_rt(rt);
  const GpuRecAdapterConfig* a = adapter_config(rt, adapter);
  if (!a || !params || !a->supports_device) return GPU_INVALID_CALL;
  if (!params->windowed && !fullscreen_mode) return GPU_INVALID_CALL;
  if (params->back_buffer_count > 3) return GPU_INVALID_CALL;
  // Planned creation failures live in the runtime's configuration and are used up one per
  // otherwise valid call: a value of 2 makes two calls fail and the third succeed.
  if (r->config.fail_create_device) {
    r->config.fail_create_device--;
    return GPU_NOT_AVAILABLE;
  }
  // The parentheses zero the members that have no initialiser of their own, such as the state
  // arrays.
  auto* d = new RecDevice();
  d->base.ops = device_ops();
  d->base.runtime = rt;
  d->rt = r;
  d->adapter = adapter;
  d->logging = !r->config.quiet;
  // If either dimension is 0, both are replaced by the current mode: 640 by 0 on a 1920x1080
  // desktop gives 1920x1080.
  if (params->back_buffer_width == 0 || params->back_buffer_height == 0) {
    params->back_buffer_width = a->current_mode.width;
    params->back_buffer_height = a->current_mode.height;
  }
  if (params->back_buffer_count == 0) params->back_buffer_count = 1;
  // Copied after the sizes are filled in, because the back buffer, viewport and scissor are built
  // from this copy.
  d->params = *params;
  d->params.window = window;
  // The order matters: set_default_states binds the handle that this call creates.
  make_back_buffer(d);
  set_default_states(d);
  *out = &d->base;
  logged(d, GPU_OP_CREATE_DEVICE, GPU_OK, {adapter, params->back_buffer_width, params->back_buffer_height,
                                          params->windowed, params->presentation_interval});
  return GPU_OK;
}

// ---- Device -----------------------------------------------------------------

void dev_release(GpuDevice* dev) {
  RecDevice* d = rec(dev);
  // Back buffers and texture surfaces are left out of the count, because the device and the
  // textures own them and callers have no way to release them.
  uint32_t live = 0;
  for (auto& o : d->objects)
    if (o.alive && o.kind != OBJ_BACK_BUFFER && o.kind != OBJ_TEXTURE_SURFACE) live++;
  // A device released with objects still alive leaks them on a real driver.
  if (live) misuse(d, "ReleaseDevice: %u objects still alive", live);
  delete d;
}

GpuResult dev_caps(GpuDevice* dev, GpuCaps* out) {
  RecDevice* d = rec(dev);
  *out = d->rt->config.adapters[d->adapter].caps;
  return logged(d, GPU_OP_DEVICE_CAPS, GPU_OK);
}

// Only reports and logs. The state does not move on by itself when polled; a test has to move it
// from lost to not reset.
GpuResult dev_state(GpuDevice* dev) {
  RecDevice* d = rec(dev);
  return logged(d, GPU_OP_DEVICE_STATE, d->state);
}

// Counts what must be released before a reset. Managed and system-memory textures and buffers may
// stay, and so may shaders, declarations and queries.
uint32_t live_default_pool(RecDevice* d) {
  uint32_t n = 0;
  for (auto& o : d->objects) {
    if (!o.alive) continue;
    switch (o.kind) {
      case OBJ_TEXTURE:
      case OBJ_VERTEX_BUFFER:
      case OBJ_INDEX_BUFFER:
        if (o.desc.pool == GPU_POOL_DEFAULT) n++;
        break;
      // Depth surfaces count without a look at their pool.
      case OBJ_DEPTH_SURFACE:
        n++;
        break;
      default:
        break;
    }
  }
  return n;
}

// The checks run in a fixed order: parameters, device state, live objects, planned failure,
// full-screen mode. The first that fails ends the call, so a planned failure stays pending while
// default-pool objects block the reset. Success replaces the back buffer, restores default states
// and sets the device state to GPU_OK.
GpuResult dev_reset(GpuDevice* dev, GpuPresentParams* params, const GpuDisplayMode* fullscreen_mode) {
  RecDevice* d = rec(dev);
  if (!params) return logged(d, GPU_OP_RESET, misuse(d, "Reset: no parameters"));
  // A device in one of these states cannot be reset and simply reports the state again.
  // GPU_DEVICE_NOT_RESET is the failed state from which a reset may go ahead.
  if (d->state == GPU_DEVICE_REMOVED || d->state == GPU_DEVICE_HUNG || d->state == GPU_DEVICE_LOST)
    return logged(d, GPU_OP_RESET, d->state);
  uint32_t live = live_default_pool(d);
  // The device is left in the not-reset state, so presenting fails until the objects are released
  // and a further reset succeeds.
  if (live) {
    d->state = GPU_DEVICE_NOT_RESET;
    return logged(d, GPU_OP_RESET, misuse(d, "Reset: %u default-pool objects still alive", live), {live});
  }
  // The planned result is cleared first, so that the next attempt can succeed.
  if (d->next_reset_failure != GPU_OK) {
    GpuResult r = d->next_reset_failure;
    d->next_reset_failure = GPU_OK;
    // Removal and hanging stay as the device's state. Any other failure leaves it waiting for
    // another reset: a planned GPU_DEVICE_LOST is returned as such, but the state becomes
    // GPU_DEVICE_NOT_RESET.
    if (r == GPU_DEVICE_REMOVED || r == GPU_DEVICE_HUNG) d->state = r;
    else d->state = GPU_DEVICE_NOT_RESET;
    return logged(d, GPU_OP_RESET, r);
  }
  if (!params->windowed && !fullscreen_mode) return logged(d, GPU_OP_RESET, misuse(d, "Reset: full screen without a mode"));
  const GpuRecAdapterConfig& a = d->rt->config.adapters[d->adapter];
  // The sizes are written back into the caller's structure, as at creation.
  if (params->back_buffer_width == 0 || params->back_buffer_height == 0) {
    params->back_buffer_width = a.current_mode.width;
    params->back_buffer_height = a.current_mode.height;
  }
  // Saved before the copy overwrites it, so a reset without a window keeps the one in use.
  void* window = d->params.window;
  d->params = *params;
  if (!d->params.window) d->params.window = window;
  // Freeing the old back buffer makes handles to it stale, so callers must ask for the new one
  // after a reset. New parameters have to be in place by now, because make_back_buffer reads its
  // size and format from them.
  free_object(d, d->back_buffer);
  make_back_buffer(d);
  set_default_states(d);
  d->state = GPU_OK;
  return logged(d, GPU_OP_RESET, GPU_OK, {params->back_buffer_width, params->back_buffer_height, params->windowed});
}

// Presenting inside a scene counts as misuse but does not change the result, which follows the
// device state.
GpuResult dev_present(GpuDevice* dev) {
  RecDevice* d = rec(dev);
  if (d->in_scene) misuse(d, "Present inside a scene");
  // A device waiting for a reset presents as lost: the not-reset state is visible through
  // dev_state, and here it becomes GPU_DEVICE_LOST.
  GpuResult r = d->state == GPU_OK ? GPU_OK : (d->state == GPU_DEVICE_NOT_RESET ? GPU_DEVICE_LOST : d->state);
  return logged(d, GPU_OP_PRESENT, r);
}

GpuResult dev_back_buffer(GpuDevice* dev, GpuSurface* out) {
  RecDevice* d = rec(dev);
  out->id = d->back_buffer;
  return logged(d, GPU_OP_BACK_BUFFER, GPU_OK, {d->back_buffer});
}

// Scenes do not nest. A refused begin leaves the open scene open, and a default-state reset closes
// it.
GpuResult dev_begin_scene(GpuDevice* dev) {
  RecDevice* d = rec(dev);
  if (d->in_scene) return logged(d, GPU_OP_BEGIN_SCENE, misuse(d, "BeginScene inside a scene"));
  d->in_scene = true;
  return logged(d, GPU_OP_BEGIN_SCENE, GPU_OK);
}

GpuResult dev_end_scene(GpuDevice* dev) {
  RecDevice* d = rec(dev);
  if (!d->in_scene) return logged(d, GPU_OP_END_SCENE, misuse(d, "EndScene outside a scene"));
  d->in_scene = false;
  return logged(d, GPU_OP_END_SCENE, GPU_OK);
}

// ---- States -----------------------------------------------------------------

GpuResult dev_set_render_state(GpuDevice* dev, GpuRenderState state, uint32_t value) {
  RecDevice* d = rec(dev);
  // State 0 is refused like those past the end, so entry 0 of the table keeps its default. A
  // refused call is still logged with its arguments, which lets tests find it.
  if (state == 0 || state >= kGpuRenderStateCount)
    return logged(d, GPU_OP_SET_RENDER_STATE, misuse(d, "SetRenderState: unknown state %u", state), {state, value});
  d->render_states[state] = value;
  return logged(d, GPU_OP_SET_RENDER_STATE, GPU_OK, {state, value});
}

// Index of a sampler stage in the tables, -1 for an invalid stage.
int stage_index(uint32_t stage) {
  // Pixel samplers take the first entries and vertex samplers follow directly, although their
  // stage numbers start at kGpuVertexSampler0. Stage kGpuVertexSampler0 + 1 lands at
  // kGpuPixelSamplers + 1.
  if (stage < kGpuPixelSamplers) return int(stage);
  if (stage >= kGpuVertexSampler0 && stage < kGpuVertexSampler0 + kGpuVertexSamplers)
    return int(kGpuPixelSamplers + stage - kGpuVertexSampler0);
  return -1;
}

// The log holds the caller's stage number and not the table index, which is what
// gpu_rec_count_sampler_state compares with.
GpuResult dev_set_sampler_state(GpuDevice* dev, uint32_t stage, GpuSamplerState state, uint32_t value) {
  RecDevice* d = rec(dev);
  int s = stage_index(stage);
  if (s < 0 || state == 0 || state >= kGpuSamplerStateCount)
    return logged(d, GPU_OP_SET_SAMPLER_STATE, misuse(d, "SetSamplerState: stage %u state %u", stage, state),
                  {stage, state, value});
  d->sampler_states[s][state] = value;
  return logged(d, GPU_OP_SET_SAMPLER_STATE, GPU_OK, {stage, state, value});
}

GpuResult dev_set_texture(GpuDevice* dev, uint32_t stage, GpuTexture tex) {
  RecDevice* d = rec(dev);
  int s = stage_index(stage);
  if (s < 0) return logged(d, GPU_OP_SET_TEXTURE, misuse(d, "SetTexture: stage %u", stage), {stage, tex.id});
  // A zero handle skips the lookup and unbinds the stage. get has already counted the misuse for a
  // bad handle, so the result is given as a plain GPU_INVALID_CALL; calling misuse here would
  // count it twice.
  if (tex && !get(d, tex.id, OBJ_TEXTURE, "SetTexture")) return logged(d, GPU_OP_SET_TEXTURE, GPU_INVALID_CALL, {stage, tex.id});
  d->textures[s] = tex.id;
  return logged(d, GPU_OP_SET_TEXTURE, GPU_OK, {stage, tex.id});
}

// The viewport is stored as given, with no test against the size of the render target. The depth
// range goes into the log as float bits.
GpuResult dev_set_viewport(GpuDevice* dev, const GpuViewport* vp) {
  RecDevice* d = rec(dev);
  if (!vp) return logged(d, GPU_OP_SET_VIEWPORT, misuse(d, "SetViewport: no viewport"));
  d->viewport = *vp;
  return logged(d, GPU_OP_SET_VIEWPORT, GPU_OK, {vp->x, vp->y, vp->width, vp->height, float_bits(vp->min_z),
                                                 float_bits(vp->max_z)});
}

GpuResult dev_set_scissor_rect(GpuDevice* dev, const GpuRect* rect) {
  RecDevice* d = rec(dev);
  if (!rect) return logged(d, GPU_OP_SET_SCISSOR_RECT, misuse(d, "SetScissorRect: no rectangle"));
  // A copy is kept, so the caller's rectangle need not outlive the call.
  d->scissor = *rect;
  return logged(d, GPU_OP_SET_SCISSOR_RECT, GPU_OK,
                {uint32_t(rect->left), uint32_t(rect->top), uint32_t(rect->right), uint32_t(rect->bottom)});
}

GpuResult dev_set_clip_plane(GpuDevice* dev, uint32_t index, const float plane[4]) {
  RecDevice* d = rec(dev);
  // Six planes exist, 0 to 5. A refused call is logged without the plane, which may be null.
  if (index >= 6 || !plane) return logged(d, GPU_OP_SET_CLIP_PLANE, misuse(d, "SetClipPlane: plane %u", index));
  std::memcpy(d->clip_planes[index], plane, sizeof d->clip_planes[index]);
  return logged(d, GPU_OP_SET_CLIP_PLANE, GPU_OK,
                {index, float_bits(plane[0]), float_bits(plane[1]), float_bits(plane[2]), float_bits(plane[3])});
}

GpuResult dev_set_render_target(GpuDevice* dev, uint32_t index, GpuSurface surface) {
  RecDevice* d = rec(dev);
  if (index >= 4) return logged(d, GPU_OP_SET_RENDER_TARGET, misuse(d, "SetRenderTarget: index %u", index), {index, surface.id});
  // Targets 1 to 3 can be emptied with a null surface, but target 0 must hold something.
  if (!surface) {
    if (index == 0)
      return logged(d, GPU_OP_SET_RENDER_TARGET, misuse(d, "SetRenderTarget: target 0 cannot be null"), {index, 0});
    d->render_targets[index] = 0;
    return logged(d, GPU_OP_SET_RENDER_TARGET, GPU_OK, {index, 0});
  }
  Object* o = get_surface(d, surface.id, "SetRenderTarget");
  if (!o) return logged(d, GPU_OP_SET_RENDER_TARGET, GPU_INVALID_CALL, {index, surface.id});
  // Usage decides, not kind: a texture level qualifies if its texture was created as a render
  // target, because level surfaces copy the texture's usage.
  if (!(o->desc.usage & GPU_USAGE_RENDERTARGET))
    return logged(d, GPU_OP_SET_RENDER_TARGET, misuse(d, "SetRenderTarget: surface %#x is not a render target", surface.id),
                  {index, surface.id});
  d->render_targets[index] = surface.id;
  if (index == 0) {
    // Setting target 0 resets the viewport to its size.
    d->viewport = {0, 0, o->desc.width, o->desc.height, 0.0f, 1.0f};
  }
  return logged(d, GPU_OP_SET_RENDER_TARGET, GPU_OK, {index, surface.id});
}

GpuResult dev_set_depth_stencil(GpuDevice* dev, GpuSurface surface) {
  RecDevice* d = rec(dev);
  // A null surface passes straight through and unbinds depth. Unlike target 0, the depth surface
  // leaves the viewport alone.
  if (surface) {
    Object* o = get_surface(d, surface.id, "SetDepthStencilSurface");
    if (!o) return logged(d, GPU_OP_SET_DEPTH_STENCIL, GPU_INVALID_CALL, {surface.id});
    if (!(o->desc.usage & GPU_USAGE_DEPTHSTENCIL))
      return logged(d, GPU_OP_SET_DEPTH_STENCIL,
                    misuse(d, "SetDepthStencilSurface: surface %#x is not a depth surface", surface.id), {surface.id});
  }
  d->depth_stencil = surface.id;
  return logged(d, GPU_OP_SET_DEPTH_STENCIL, GPU_OK, {surface.id});
}

// Clears are checked and logged, and no surface contents change. Of the rectangles only their
// number is recorded.
GpuResult dev_clear(GpuDevice* dev, uint32_t rect_count, const GpuRect* rects, uint32_t flags, uint32_t argb, float z,
                    uint32_t stencil) {
  RecDevice* d = rec(dev);
  std::initializer_list<uint32_t> args = {rect_count, flags, argb, float_bits(z), stencil};
  if (rect_count && !rects) return logged(d, GPU_OP_CLEAR, misuse(d, "Clear: %u rectangles without a list", rect_count), args);
  // Depth and stencil flags need a bound depth surface. Since default states bind none, a clear
  // with these flags is refused right after creation or reset until one is set.
  if ((flags & (GPU_CLEAR_ZBUFFER | GPU_CLEAR_STENCIL)) && !d->depth_stencil)
    return logged(d, GPU_OP_CLEAR, misuse(d, "Clear: depth or stencil without a depth surface"), args);
  if (flags & ~(GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER | GPU_CLEAR_STENCIL))
    return logged(d, GPU_OP_CLEAR, misuse(d, "Clear: unknown flags %#x", flags), args);
  return logged(d, GPU_OP_CLEAR, GPU_OK, args);
}

// ---- Textures and surfaces --------------------------------------------------


uint32_t faces_of(const Object& o) { return o.desc.type == GPU_RTYPE_CUBETEXTURE ? 6 : 1; }



GpuResult dev_create_texture(GpuDevice* dev, GpuResourceType type, uint32_t width, uint32_t height, uint32_t depth,
                             uint32_t levels, uint32_t usage, GpuFormat format, GpuPool pool, GpuTexture* out) {
  RecDevice* d = rec(dev);
  // The first argument is the place of the new handle, 0 while there is none. All failures log the
  // level count as requested, while success logs the count really made.
  std::initializer_list<uint32_t> args = {0, type, width, height, depth, levels, usage, format, pool};
  const GpuCaps& caps = d->rt->config.adapters[d->adapter].caps;
  if (width == 0 || height == 0 || depth == 0)
    return logged(d, GPU_OP_CREATE_TEXTURE, misuse(d, "CreateTexture: empty size %ux%ux%u", width, height, depth), args);
  if (!known_format(format) || gpu_format_info(format).is_depth)
    return logged(d, GPU_OP_CREATE_TEXTURE, misuse(d, "CreateTexture: format %#x cannot be a texture", format), args);
  // Too large a texture is an answer about the adapter, not a broken rule, so it is not counted as
  // misuse. Volumes must meet both the texture limits and the volume limit, which also covers
  // depth.
  if (width > caps.max_texture_width || height > caps.max_texture_height ||
      (type == GPU_RTYPE_VOLUMETEXTURE && (width > caps.max_volume_extent || height > caps.max_volume_extent ||
                                           depth > caps.max_volume_extent)))
    return logged(d, GPU_OP_CREATE_TEXTURE, GPU_NOT_AVAILABLE, args);
  // Covers two cases under one message: a target outside the default pool, and a volume target in
  // any pool.
  if ((usage & GPU_USAGE_RENDERTARGET) && (pool != GPU_POOL_DEFAULT || type == GPU_RTYPE_VOLUMETEXTURE))
    return logged(d, GPU_OP_CREATE_TEXTURE, misuse(d, "CreateTexture: render targets live in the default pool"), args);
  if ((usage & GPU_USAGE_DYNAMIC) && pool == GPU_POOL_MANAGED)
    return logged(d, GPU_OP_CREATE_TEXTURE, misuse(d, "CreateTexture: dynamic textures cannot be managed"), args);
  // Zero levels asks for the full chain, and a larger number is cut to it: with a chain of 9, both
  // 0 and 12 give 9. Depth takes part for volumes only.
  uint32_t chain = gpu_full_mip_chain(width, height, type == GPU_RTYPE_VOLUMETEXTURE ? depth : 1);
  if (levels == 0 || levels > chain) levels = chain;
  if (creation_fails(d)) return logged(d, GPU_OP_CREATE_TEXTURE, GPU_OUT_OF_MEMORY, args);
  Object* o;
  uint32_t id = new_object(d, OBJ_TEXTURE, &o);
  o->desc = gpu_texture_desc_of(type, format, usage, pool, width, height, depth, levels);
  // A subresource is one level of one face, numbered face * levels + level. With 4 levels, face 2
  // level 1 is number 9. The levels themselves stay empty until a lock or an update fills them.
  uint32_t subresources = faces_of(*o) * levels;
  o->levels.resize(subresources);
  o->level_locked.assign(subresources, 0);
  o->surfaces.assign(subresources, 0);
  out->id = id;
  return logged(d, GPU_OP_CREATE_TEXTURE, GPU_OK, {id, type, width, height, depth, levels, usage, format, pool});
}

// A bad handle is counted and logged but frees nothing. Releasing a locked texture is misuse too,
// once for each locked level, and still goes through.
void dev_release_texture(GpuDevice* dev, GpuTexture tex) {
  RecDevice* d = rec(dev);
  Object* o = get(d, tex.id, OBJ_TEXTURE, "ReleaseTexture");
  if (o) {
    for (uint8_t l : o->level_locked)
      if (l) misuse(d, "ReleaseTexture: texture %#x is locked", tex.id);
    // Takes the level surfaces and all bindings along. Afterwards o points at an emptied slot, so
    // below it serves just to tell whether the handle was good.
    free_object(d, tex.id);
  }
  logged(d, GPU_OP_RELEASE_TEXTURE, o ? GPU_OK : GPU_INVALID_CALL, {tex.id});
}

GpuResult dev_texture_desc(GpuDevice* dev, GpuTexture tex, uint32_t level, GpuResourceDesc* out) {
  RecDevice* d = rec(dev);
  Object* o = get(d, tex.id, OBJ_TEXTURE, "GetLevelDesc");
  // get has counted a bad handle already, so misuse is called here just for a bad level.
  if (!o || level >= o->desc.levels) return logged(d, GPU_OP_TEXTURE_DESC, o ? misuse(d, "GetLevelDesc: level %u", level) : GPU_INVALID_CALL);
  *out = o->desc;
  // The stored description is that of the top level; the size of the wanted level replaces it in
  // the caller's copy.
  GpuLevelLayout l = gpu_level_layout(o->desc, level);
  out->width = l.width;
  out->height = l.height;
  out->depth = l.depth;
  return logged(d, GPU_OP_TEXTURE_DESC, GPU_OK, {tex.id, level});
}

// Hands out a pointer into the kept bytes, so what the caller writes is what gpu_rec_texture_bytes
// returns. The pointer stays good when the object table grows, as moving a vector keeps its
// storage, but not once the texture is released.
GpuResult dev_lock_texture(GpuDevice* dev, GpuTexture tex, uint32_t face, uint32_t level, const GpuBox* region,
                           uint32_t flags, GpuMappedBox* out) {
  RecDevice* d = rec(dev);
  std::initializer_list<uint32_t> args = {tex.id, face, level, flags};
  Object* o = get(d, tex.id, OBJ_TEXTURE, "LockTexture");
  if (!o) return logged(d, GPU_OP_LOCK_TEXTURE, GPU_INVALID_CALL, args);
  if (face >= faces_of(*o) || level >= o->desc.levels)
    return logged(d, GPU_OP_LOCK_TEXTURE, misuse(d, "LockTexture: face %u level %u", face, level), args);
  // Default-pool textures can be locked when dynamic. Others in that pool get their contents
  // through dev_update_texture.
  if (o->desc.pool == GPU_POOL_DEFAULT && !(o->desc.usage & GPU_USAGE_DYNAMIC))
    return logged(d, GPU_OP_LOCK_TEXTURE, misuse(d, "LockTexture: texture %#x of the default pool is not dynamic", tex.id), args);
  uint32_t sub = face * o->desc.levels + level;
  // Locks are per subresource: another level or face of the same texture may be locked at the same
  // time.
  if (o->level_locked[sub])
    return logged(d, GPU_OP_LOCK_TEXTURE, misuse(d, "LockTexture: level %u of %#x is already locked", level, tex.id), args);
  GpuLevelLayout l = gpu_level_layout(o->desc, level);
  std::vector<uint8_t>& bytes = o->levels[sub];
  // The first lock allocates zeros. A later one finds the size unchanged and keeps the old
  // contents, whatever the flags say, as they are logged and not acted on.
  if (bytes.size() != l.bytes) bytes.assign(l.bytes, 0);
  uint32_t offset = 0;
  if (region) {
    bool block = gpu_format_info(o->desc.format).block_bytes != 0;
    // A region must be non-empty and inside the level. Front and back count for volumes alone, and
    // block formats need left and top to be multiples of 4, tested together by joining their low
    // bits: left 4 with top 6 is refused.
    if (region->left >= region->right || region->top >= region->bottom || region->right > l.width ||
        region->bottom > l.height || (o->desc.type == GPU_RTYPE_VOLUMETEXTURE &&
                                      (region->front >= region->back || region->back > l.depth)) ||
        (block && ((region->left | region->top) & 3)))
      return logged(d, GPU_OP_LOCK_TEXTURE, misuse(d, "LockTexture: region outside level %u", level), args);
    // A block row covers four texel rows, so top 8 is stored row 2. Column and, for volumes, slice
    // are then added to give the byte offset.
    uint32_t row = block ? region->top / 4 : region->top;
    offset = row * l.row_pitch + gpu_format_row_bytes(o->desc.format, region->left);
    if (o->desc.type == GPU_RTYPE_VOLUMETEXTURE) offset += region->front * l.slice_pitch;
  }
  // Set after the region is accepted, so a refused lock leaves nothing to unlock.
  o->level_locked[sub] = 1;
  out->data = bytes.data() + offset;
  out->row_pitch = l.row_pitch;
  out->slice_pitch = l.slice_pitch;
  return logged(d, GPU_OP_LOCK_TEXTURE, GPU_OK, args);
}

GpuResult dev_unlock_texture(GpuDevice* dev, GpuTexture tex, uint32_t face, uint32_t level) {
  RecDevice* d = rec(dev);
  Object* o = get(d, tex.id, OBJ_TEXTURE, "UnlockTexture");
  if (!o) return logged(d, GPU_OP_UNLOCK_TEXTURE, GPU_INVALID_CALL, {tex.id, face, level});
  // Computed before face and level are checked, but used as an index in the last part of the test,
  // which is reached only when both are in range.
  uint32_t sub = face * o->desc.levels + level;
  if (face >= faces_of(*o) || level >= o->desc.levels || !o->level_locked[sub])
    return logged(d, GPU_OP_UNLOCK_TEXTURE, misuse(d, "UnlockTexture: level %u of %#x is not locked", level, tex.id),
                  {tex.id, face, level});
  o->level_locked[sub] = 0;
  return logged(d, GPU_OP_UNLOCK_TEXTURE, GPU_OK, {tex.id, face, level});
}

// Copies whole levels from a system-memory texture to a default-pool one of the same shape. This
// is how a non-dynamic default-pool texture, which cannot be locked, receives its bytes.
GpuResult dev_update_texture(GpuDevice* dev, GpuTexture source, GpuTexture dest) {
  RecDevice* d = rec(dev);
  std::initializer_list<uint32_t> args = {source.id, dest.id};
  Object* s = get(d, source.id, OBJ_TEXTURE, "UpdateTexture");
  // The destination is looked up after the source proves good, so one call counts at most one
  // misuse for bad handles.
  Object* t = s ? get(d, dest.id, OBJ_TEXTURE, "UpdateTexture") : nullptr;
  if (!s || !t) return logged(d, GPU_OP_UPDATE_TEXTURE, GPU_INVALID_CALL, args);
  if (s->desc.pool != GPU_POOL_SYSTEMMEM || t->desc.pool != GPU_POOL_DEFAULT)
    return logged(d, GPU_OP_UPDATE_TEXTURE, misuse(d, "UpdateTexture: needs a system-memory source and a default-pool destination"), args);
  // The source may have more levels than the destination, never fewer; the extra ones are ignored.
  if (s->desc.type != t->desc.type || s->desc.format != t->desc.format || s->desc.width != t->desc.width ||
      s->desc.height != t->desc.height || s->desc.depth != t->desc.depth || s->desc.levels < t->desc.levels)
    return logged(d, GPU_OP_UPDATE_TEXTURE, misuse(d, "UpdateTexture: textures differ in kind, format or size"), args);
  // One locked level anywhere in the source blocks the copy, even a level the destination does not
  // have.
  for (uint8_t l : s->level_locked)
    if (l) return logged(d, GPU_OP_UPDATE_TEXTURE, misuse(d, "UpdateTexture: source is locked"), args);
  uint32_t faces = faces_of(*t);
  for (uint32_t f = 0; f < faces; f++)
    for (uint32_t l = 0; l < t->desc.levels; l++) {
      // The two level counts can differ, so each side computes its own index. With 4 source and 2
      // destination levels, face 1 level 1 is entry 5 in the source and 3 in the destination.
      const std::vector<uint8_t>& from = s->levels[f * s->desc.levels + l];
      std::vector<uint8_t>& to = t->levels[f * t->desc.levels + l];
      // A level that was never locked has no bytes and is copied as zeros of the proper size, so
      // every destination level has contents after an update.
      if (from.empty()) to.assign(gpu_level_layout(t->desc, l).bytes, 0);
      else to = from;
    }
  return logged(d, GPU_OP_UPDATE_TEXTURE, GPU_OK, args);
}

// Gives a surface handle for one level. Asking again returns the same handle, and it lives as long
// as the texture: dev_release_surface does not accept it, and the texture's release frees it.
GpuResult dev_texture_surface(GpuDevice* dev, GpuTexture tex, uint32_t face, uint32_t level, GpuSurface* out) {
  RecDevice* d = rec(dev);
  Object* o = get(d, tex.id, OBJ_TEXTURE, "GetSurfaceLevel");
  if (!o) return logged(d, GPU_OP_TEXTURE_SURFACE, GPU_INVALID_CALL, {tex.id, face, level});
  if (o->desc.type == GPU_RTYPE_VOLUMETEXTURE || face >= faces_of(*o) || level >= o->desc.levels)
    return logged(d, GPU_OP_TEXTURE_SURFACE, misuse(d, "GetSurfaceLevel: face %u level %u of %#x", face, level, tex.id),
                  {tex.id, face, level});
  uint32_t sub = face * o->desc.levels + level;
  if (!o->surfaces[sub]) {
    // Copied by value, because new_object below may move the table and leave references into it
    // dangling.
    GpuResourceDesc desc = o->desc;
    GpuLevelLayout l = gpu_level_layout(desc, level);
    Object* s;
    uint32_t id = new_object(d, OBJ_TEXTURE_SURFACE, &s);
    o = find(d, tex.id);  // the table may have moved
    s->desc = desc;
    // Usage, format and pool stay those of the texture, which is what lets the render-target check
    // accept the surface. Type, size and level count are set for a single level.
    s->desc.type = GPU_RTYPE_SURFACE;
    s->desc.width = l.width;
    s->desc.height = l.height;
    s->desc.levels = 0;
    s->parent = tex.id;
    s->face = face;
    s->level = level;
    // Remembered for later calls and for free_object, which finds the surfaces to free through
    // this list.
    o->surfaces[sub] = id;
  }
  out->id = o->surfaces[sub];
  return logged(d, GPU_OP_TEXTURE_SURFACE, GPU_OK, {tex.id, face, level, out->id});
}

// Only depth formats are accepted. No bytes are kept for the surface, just its description.
GpuResult dev_create_depth_stencil_surface(GpuDevice* dev, uint32_t width, uint32_t height, GpuFormat format,
                                           uint32_t multisample_type, uint32_t multisample_quality, bool,
                                           GpuSurface* out) {
  RecDevice* d = rec(dev);
  std::initializer_list<uint32_t> args = {0, width, height, format, multisample_type, multisample_quality};
  if (width == 0 || height == 0 || !gpu_format_info(format).is_depth)
    return logged(d, GPU_OP_CREATE_DEPTH_STENCIL, misuse(d, "CreateDepthStencilSurface: %ux%u format %u", width, height, format), args);
  uint32_t levels = d->rt->config.adapters[d->adapter].multisample_quality_levels;
  // Quality counts from 0, so with one configured level only quality 0 is possible. Without
  // multisampling the quality is not looked at.
  if (multisample_type && (multisample_type < 2 || multisample_type > 16 || multisample_quality >= levels))
    return logged(d, GPU_OP_CREATE_DEPTH_STENCIL, GPU_NOT_AVAILABLE, args);
  if (creation_fails(d)) return logged(d, GPU_OP_CREATE_DEPTH_STENCIL, GPU_OUT_OF_MEMORY, args);
  Object* o;
  uint32_t id = new_object(d, OBJ_DEPTH_SURFACE, &o);
  o->desc = gpu_surface_desc_of(format, GPU_USAGE_DEPTHSTENCIL, width, height, multisample_type, multisample_quality);
  out->id = id;
  return logged(d, GPU_OP_CREATE_DEPTH_STENCIL, GPU_OK, {id, width, height, format, multisample_type, multisample_quality});
}

// Accepts depth surfaces alone. A back buffer or a texture level passed here is counted as misuse
// and stays alive.
void dev_release_surface(GpuDevice* dev, GpuSurface surface) {
  RecDevice* d = rec(dev);
  Object* o = get(d, surface.id, OBJ_DEPTH_SURFACE, "ReleaseSurface");
  if (o) free_object(d, surface.id);
  logged(d, GPU_OP_RELEASE_SURFACE, o ? GPU_OK : GPU_INVALID_CALL, {surface.id});
}

// For a texture level this describes the level itself, since its size was stored when the surface
// was made.
GpuResult dev_surface_desc(GpuDevice* dev, GpuSurface surface, GpuResourceDesc* out) {
  RecDevice* d = rec(dev);
  Object* o = get_surface(d, surface.id, "GetDesc");
  if (!o) return logged(d, GPU_OP_SURFACE_DESC, GPU_INVALID_CALL, {surface.id});
  *out = o->desc;
  return logged(d, GPU_OP_SURFACE_DESC, GPU_OK, {surface.id});
}

// A null rectangle stands for the whole surface. Left and top are known to be non-negative and
// smaller than right and bottom before these are converted, so the casts cannot turn a negative
// number into a large one.
bool rect_inside(const GpuRect* r, const GpuResourceDesc& desc) {
  return !r || (r->left >= 0 && r->top >= 0 && r->left < r->right && r->top < r->bottom &&
                uint32_t(r->right) <= desc.width && uint32_t(r->bottom) <= desc.height);
}

// Checks both surfaces, the rectangles and the filter and logs the call; no bytes are copied
// between surfaces.
GpuResult dev_stretch_rect(GpuDevice* dev, GpuSurface source, const GpuRect* source_rect, GpuSurface dest,
                           const GpuRect* dest_rect, uint32_t filter) {
  RecDevice* d = rec(dev);
  std::initializer_list<uint32_t> args = {source.id, dest.id, filter};
  Object* s = get_surface(d, source.id, "StretchRect");
  Object* t = s ? get_surface(d, dest.id, "StretchRect") : nullptr;
  if (!s || !t) return logged(d, GPU_OP_STRETCH_RECT, GPU_INVALID_CALL, args);
  // Depth-stencil copies must stay outside a scene; colour copies may not.
  if (d->in_scene && (s->desc.usage & GPU_USAGE_DEPTHSTENCIL))
    return logged(d, GPU_OP_STRETCH_RECT, misuse(d, "StretchRect of a depth surface inside a scene"), args);
  if (!(t->desc.usage & GPU_USAGE_RENDERTARGET))
    return logged(d, GPU_OP_STRETCH_RECT, misuse(d, "StretchRect: destination %#x is not a render target", dest.id), args);
  if ((s->desc.usage & GPU_USAGE_DEPTHSTENCIL) != (t->desc.usage & GPU_USAGE_DEPTHSTENCIL))
    return logged(d, GPU_OP_STRETCH_RECT, misuse(d, "StretchRect: colour and depth surfaces mixed"), args);
  if (!rect_inside(source_rect, s->desc) || !rect_inside(dest_rect, t->desc))
    return logged(d, GPU_OP_STRETCH_RECT, misuse(d, "StretchRect: rectangle outside its surface"), args);
  if (filter > GPU_TEXF_LINEAR) return logged(d, GPU_OP_STRETCH_RECT, misuse(d, "StretchRect: filter %u", filter), args);
  return logged(d, GPU_OP_STRETCH_RECT, GPU_OK, args);
}

// ---- Buffers ----------------------------------------------------------------

ObjKind buffer_kind(GpuResourceType type) { return type == GPU_RTYPE_INDEXBUFFER ? OBJ_INDEX_BUFFER : OBJ_VERTEX_BUFFER; }

// Serves both buffer types. The type selects the logged operation and the object kind, and the
// index format is checked for index buffers only.
GpuResult dev_create_buffer(GpuDevice* dev, GpuResourceType type, uint32_t bytes, uint32_t usage, GpuFormat format,
                            GpuPool pool, uint32_t* out_id) {
  RecDevice* d = rec(dev);
  GpuOp op = type == GPU_RTYPE_INDEXBUFFER ? GPU_OP_CREATE_INDEX_BUFFER : GPU_OP_CREATE_VERTEX_BUFFER;
  std::initializer_list<uint32_t> args = {0, bytes, usage, format, pool};
  if (bytes == 0) return logged(d, op, misuse(d, "CreateBuffer: empty buffer"), args);
  if (type == GPU_RTYPE_INDEXBUFFER && format != GPU_FMT_INDEX16 && format != GPU_FMT_INDEX32)
    return logged(d, op, misuse(d, "CreateIndexBuffer: format %u", format), args);
  if ((usage & GPU_USAGE_DYNAMIC) && pool == GPU_POOL_MANAGED)
    return logged(d, op, misuse(d, "CreateBuffer: dynamic buffers cannot be managed"), args);
  if (creation_fails(d)) return logged(d, op, GPU_OUT_OF_MEMORY, args);
  // Allocated before the object is made, so a failure here leaves the table unchanged. The bytes
  // start as zeros and are handed to the object, whose deleter calls free.
  uint8_t* memory = static_cast<uint8_t*>(std::calloc(bytes, 1));
  if (!memory) return logged(d, op, GPU_OUT_OF_MEMORY, args);
  Object* o;
  uint32_t id = new_object(d, buffer_kind(type), &o);
  o->desc = gpu_buffer_desc_of(type, format, usage, pool, bytes);
  o->bytes.reset(memory);
  *out_id = id;
  return logged(d, op, GPU_OK, {id, bytes, usage, format, pool});
}

// Looks the handle up under the kind the type asks for, so an index buffer released as a vertex
// buffer is misuse and survives. A locked buffer is counted as misuse and freed all the same.
void dev_release_buffer(GpuDevice* dev, GpuResourceType type, uint32_t id) {
  RecDevice* d = rec(dev);
  GpuOp op = type == GPU_RTYPE_INDEXBUFFER ? GPU_OP_RELEASE_INDEX_BUFFER : GPU_OP_RELEASE_VERTEX_BUFFER;
  Object* o = get(d, id, buffer_kind(type), "ReleaseBuffer");
  if (o) {
    if (o->locked) misuse(d, "ReleaseBuffer: buffer %#x is locked", id);
    free_object(d, id);
  }
  logged(d, op, o ? GPU_OK : GPU_INVALID_CALL, {id});
}

// Returns a pointer into the kept bytes and marks the buffer locked until dev_unlock_buffer. One
// lock at a time is allowed, even for separate ranges.
GpuResult dev_lock_buffer(GpuDevice* dev, GpuResourceType type, uint32_t id, uint32_t offset, uint32_t size,
                          uint32_t flags, void** out) {
  RecDevice* d = rec(dev);
  GpuOp op = type == GPU_RTYPE_INDEXBUFFER ? GPU_OP_LOCK_INDEX_BUFFER : GPU_OP_LOCK_VERTEX_BUFFER;
  std::initializer_list<uint32_t> args = {id, offset, size, flags};
  Object* o = get(d, id, buffer_kind(type), "LockBuffer");
  if (!o) return logged(d, op, GPU_INVALID_CALL, args);
  if (o->locked) return logged(d, op, misuse(d, "LockBuffer: buffer %#x is already locked", id), args);
  // Both flags are promises about streaming use and need a dynamic buffer. They change nothing in
  // the bytes: a discard here keeps the old contents.
  if ((flags & (GPU_LOCK_DISCARD | GPU_LOCK_NOOVERWRITE)) && !(o->desc.usage & GPU_USAGE_DYNAMIC))
    return logged(d, op, misuse(d, "LockBuffer: discard or no-overwrite on buffer %#x, which is not dynamic", id), args);
  if ((flags & GPU_LOCK_DISCARD) && (flags & GPU_LOCK_NOOVERWRITE))
    return logged(d, op, misuse(d, "LockBuffer: discard and no-overwrite together"), args);
  // Size 0 locks from the offset to the end of the buffer.
  uint32_t end = size ? offset + size : o->desc.size;
  // The last comparison catches a sum that wraps around: offset 16 with size 0xfffffff8 gives end
  // 8, which would pass the size test. An offset equal to the buffer size is refused as well, even
  // with size 0.
  if (offset >= o->desc.size || end > o->desc.size || end < offset)
    return logged(d, op, misuse(d, "LockBuffer: range %u+%u outside %u bytes", offset, size, o->desc.size), args);
  o->locked = true;
  *out = o->bytes.get() + offset;
  return logged(d, op, GPU_OK, args);
}

// A buffer that is not locked is refused, so each lock pairs with exactly one accepted unlock.
GpuResult dev_unlock_buffer(GpuDevice* dev, GpuResourceType type, uint32_t id) {
  RecDevice* d = rec(dev);
  GpuOp op = type == GPU_RTYPE_INDEXBUFFER ? GPU_OP_UNLOCK_INDEX_BUFFER : GPU_OP_UNLOCK_VERTEX_BUFFER;
  Object* o = get(d, id, buffer_kind(type), "UnlockBuffer");
  if (!o) return logged(d, op, GPU_INVALID_CALL, {id});
  if (!o->locked) return logged(d, op, misuse(d, "UnlockBuffer: buffer %#x is not locked", id), {id});
  o->locked = false;
  return logged(d, op, GPU_OK, {id});
}

GpuResult dev_buffer_desc(GpuDevice* dev, GpuResourceType type, uint32_t id, GpuResourceDesc* out) {
  RecDevice* d = rec(dev);
  Object* o = get(d, id, buffer_kind(type), "GetDesc");
  if (!o) return logged(d, GPU_OP_BUFFER_DESC, GPU_INVALID_CALL, {id});
  *out = o->desc;
  return logged(d, GPU_OP_BUFFER_DESC, GPU_OK, {id});
}

// A null buffer unbinds the stream, yet offset and stride are stored as passed. Neither is checked
// against the buffer.
GpuResult dev_set_stream_source(GpuDevice* dev, uint32_t stream, GpuVertexBuffer vb, uint32_t offset,
                                uint32_t stride) {
  RecDevice* d = rec(dev);
  std::initializer_list<uint32_t> args = {stream, vb.id, offset, stride};
  if (stream >= 16) return logged(d, GPU_OP_SET_STREAM_SOURCE, misuse(d, "SetStreamSource: stream %u", stream), args);
  if (vb && !get(d, vb.id, OBJ_VERTEX_BUFFER, "SetStreamSource")) return logged(d, GPU_OP_SET_STREAM_SOURCE, GPU_INVALID_CALL, args);
  d->streams[stream] = {vb.id, offset, stride};
  return logged(d, GPU_OP_SET_STREAM_SOURCE, GPU_OK, args);
}

// A null handle unbinds; drawing with indices then fails in check_draw.
GpuResult dev_set_indices(GpuDevice* dev, GpuIndexBuffer ib) {
  RecDevice* d = rec(dev);
  if (ib && !get(d, ib.id, OBJ_INDEX_BUFFER, "SetIndices")) return logged(d, GPU_OP_SET_INDICES, GPU_INVALID_CALL, {ib.id});
  d->indices = ib.id;
  return logged(d, GPU_OP_SET_INDICES, GPU_OK, {ib.id});
}

// ---- Shaders and declarations -----------------------------------------------

GpuResult dev_create_shader(GpuDevice* dev, uint32_t stage, const void* payload, size_t size, uint32_t* out_id) {
  // Unpacks the payload, checks that it was built for the requested stage and keeps the source it
  // carries, which gpu_rec_shader_source returns. Nothing is compiled.
  RecDevice* d = rec(dev);
  GpuOp op = stage == GPU_STAGE_VERTEX ? GPU_OP_CREATE_VERTEX_SHADER : GPU_OP_CREATE_PIXEL_SHADER;
  GpuShaderPayloadView view;
  if (!gpu_parse_shader_payload(payload, size, &view))
    return logged(d, op, misuse(d, "CreateShader: the payload is damaged"), {0, uint32_t(size)});
  if (view.stage != stage) return logged(d, op, misuse(d, "CreateShader: the payload is of the other stage"), {0});
  if (creation_fails(d)) return logged(d, op, GPU_OUT_OF_MEMORY, {0});
  Object* o;
  uint32_t id = new_object(d, stage == GPU_STAGE_VERTEX ? OBJ_VERTEX_SHADER : OBJ_PIXEL_SHADER, &o);
  // The string takes its own copy, so the payload may be freed after the call.
  o->source.assign(view.source, view.source_size);
  *out_id = id;
  return logged(d, op, GPU_OK, {id, uint32_t(size)});
}

void dev_release_shader(GpuDevice* dev, uint32_t stage, uint32_t id) {
  RecDevice* d = rec(dev);
  GpuOp op = stage == GPU_STAGE_VERTEX ? GPU_OP_RELEASE_VERTEX_SHADER : GPU_OP_RELEASE_PIXEL_SHADER;
  Object* o = get(d, id, stage == GPU_STAGE_VERTEX ? OBJ_VERTEX_SHADER : OBJ_PIXEL_SHADER, "ReleaseShader");
  if (o) free_object(d, id);
  logged(d, op, o ? GPU_OK : GPU_INVALID_CALL, {id});
}

// One binding per stage. Any stage other than GPU_STAGE_VERTEX is treated as the pixel stage, and
// 0 unbinds.
GpuResult dev_set_shader(GpuDevice* dev, uint32_t stage, uint32_t id) {
  RecDevice* d = rec(dev);
  bool vs = stage == GPU_STAGE_VERTEX;
  GpuOp op = vs ? GPU_OP_SET_VERTEX_SHADER : GPU_OP_SET_PIXEL_SHADER;
  if (id && !get(d, id, vs ? OBJ_VERTEX_SHADER : OBJ_PIXEL_SHADER, "SetShader")) return logged(d, op, GPU_INVALID_CALL, {id});
  (vs ? d->vertex_shader : d->pixel_shader) = id;
  return logged(d, op, GPU_OK, {id});
}

// Reads elements up to the one whose stream is 0xff and keeps a copy including it. The checks on
// each element are what check_draw relies on when it indexes the streams.
GpuResult dev_create_vertex_decl(GpuDevice* dev, const GpuVertexElement* elements, GpuVertexDecl* out) {
  RecDevice* d = rec(dev);
  if (!elements) return logged(d, GPU_OP_CREATE_VERTEX_DECL, misuse(d, "CreateVertexDeclaration: no elements"));
  std::vector<GpuVertexElement> list;
  for (uint32_t i = 0;; i++) {
    // Tested before the element is read, so a list with no end element is not read past
    // kGpuMaxDeclElements entries.
    if (i >= kGpuMaxDeclElements)
      return logged(d, GPU_OP_CREATE_VERTEX_DECL, misuse(d, "CreateVertexDeclaration: no end element"));
    const GpuVertexElement& e = elements[i];
    list.push_back(e);
    // The end element leaves the loop before the checks, so its other fields may hold anything.
    if (e.stream == 0xff) break;
    if (e.stream >= 16 || e.type >= GPU_DECLTYPE_UNUSED || e.usage > GPU_DECLUSAGE_SAMPLE || e.usage_index > 15)
      return logged(d, GPU_OP_CREATE_VERTEX_DECL, misuse(d, "CreateVertexDeclaration: element %u is invalid", i));
    // Compares with all earlier elements, as a usage and index pair may appear once. Usage 0 with
    // index 0 and again with index 1 is fine; index 0 twice is refused.
    for (uint32_t j = 0; j < i; j++)
      if (elements[j].usage == e.usage && elements[j].usage_index == e.usage_index)
        return logged(d, GPU_OP_CREATE_VERTEX_DECL,
                      misuse(d, "CreateVertexDeclaration: usage %u index %u appears twice", e.usage, e.usage_index));
  }
  if (creation_fails(d)) return logged(d, GPU_OP_CREATE_VERTEX_DECL, GPU_OUT_OF_MEMORY);
  Object* o;
  uint32_t id = new_object(d, OBJ_VERTEX_DECL, &o);
  o->elements = std::move(list);
  out->id = id;
  // The log gives the number of real elements, without the end element, so an empty declaration
  // logs 0.
  return logged(d, GPU_OP_CREATE_VERTEX_DECL, GPU_OK, {id, uint32_t(o->elements.size() - 1)});
}

void dev_release_vertex_decl(GpuDevice* dev, GpuVertexDecl decl) {
  RecDevice* d = rec(dev);
  Object* o = get(d, decl.id, OBJ_VERTEX_DECL, "ReleaseVertexDeclaration");
  if (o) free_object(d, decl.id);
  logged(d, GPU_OP_RELEASE_VERTEX_DECL, o ? GPU_OK : GPU_INVALID_CALL, {decl.id});
}

// Null unbinds the declaration, after which draws are refused until another is set.
GpuResult dev_set_vertex_decl(GpuDevice* dev, GpuVertexDecl decl) {
  RecDevice* d = rec(dev);
  if (decl && !get(d, decl.id, OBJ_VERTEX_DECL, "SetVertexDeclaration"))
    return logged(d, GPU_OP_SET_VERTEX_DECL, GPU_INVALID_CALL, {decl.id});
  d->decl = decl.id;
  return logged(d, GPU_OP_SET_VERTEX_DECL, GPU_OK, {decl.id});
}

// Copies whole registers of four floats into the table of the stage, where they stay until
// overwritten or until a reset clears them.
GpuResult dev_set_constants(GpuDevice* dev, uint32_t stage, uint32_t first, const float* values, uint32_t count) {
  RecDevice* d = rec(dev);
  bool vs = stage == GPU_STAGE_VERTEX;
  GpuOp op = vs ? GPU_OP_SET_VS_CONSTANTS : GPU_OP_SET_PS_CONSTANTS;
  uint32_t limit = vs ? kGpuVsConstantRegisters : kGpuPsConstantRegisters;
  // Written as a subtraction so that a huge count cannot wrap: first is known to be below limit by
  // then. With first at limit - 2, a count of 2 fits and 3 is refused.
  if (!values || count == 0 || first >= limit || count > limit - first)
    return logged(d, op, misuse(d, "Set%sShaderConstantF: registers %u+%u past the %u of the register file",
                                vs ? "Vertex" : "Pixel", first, count, limit),
                  {first, count});
  float(*regs)[4] = vs ? d->vs_constants : d->ps_constants;
  std::memcpy(regs[first], values, count * 16);
  // The log holds just the first register's values. At least one register is present by now, so
  // the four reads are within the caller's data.
  return logged(d, op, GPU_OK,
                {first, count, float_bits(values[0]), float_bits(values[1]), float_bits(values[2]), float_bits(values[3])});
}

// ---- Draws and queries ------------------------------------------------------

// The rules every draw must meet; returns GPU_OK or the misuse result.
GpuResult check_draw(RecDevice* d, bool indexed) {
  // Rules are tested in order and the first broken one ends the check, so a bad draw adds one
  // misuse and not several.
  if (!d->in_scene) return misuse(d, "Draw outside a scene");
  if (!d->decl) return misuse(d, "Draw without a vertex declaration");
  if (!d->vertex_shader || !d->pixel_shader) return misuse(d, "Draw without a vertex and a pixel shader");
  Object* decl = find(d, d->decl);
  if (!decl) return misuse(d, "Draw with a released vertex declaration");
  // Only the streams the declaration names need a buffer; others may be empty. The stream number
  // is a valid index because dev_create_vertex_decl refused 16 and above.
  for (const GpuVertexElement& e : decl->elements) {
    if (e.stream == 0xff) break;
    const auto& s = d->streams[e.stream];
    Object* vb = find(d, s.vb);
    // A released buffer ends up here too, because drop_bindings has set the stream's handle to 0.
    if (!vb) return misuse(d, "Draw: stream %u of the declaration has no buffer", e.stream);
    if (vb->locked) return misuse(d, "Draw: the buffer of stream %u is locked", e.stream);
  }
  if (indexed) {
    Object* ib = find(d, d->indices);
    if (!ib) return misuse(d, "DrawIndexedPrimitive without an index buffer");
    if (ib->locked) return misuse(d, "DrawIndexedPrimitive: the index buffer is locked");
  }
  return GPU_OK;
}

// Validates and logs; nothing is drawn. The primitive type is looked at after the other rules
// pass, which keeps it to one misuse per call.
GpuResult dev_draw(GpuDevice* dev, GpuPrimitive type, uint32_t start_vertex, uint32_t primitive_count) {
  RecDevice* d = rec(dev);
  GpuResult r = check_draw(d, false);
  if (r == GPU_OK && (type < GPU_PT_POINTLIST || type > GPU_PT_TRIANGLEFAN)) r = misuse(d, "Draw: primitive type %u", type);
  return logged(d, GPU_OP_DRAW, r, {type, start_vertex, primitive_count});
}

// Adds the index buffer rules to those of dev_draw. The base vertex may be negative and is logged
// as unsigned bits, so -1 appears as 4294967295.
GpuResult dev_draw_indexed(GpuDevice* dev, GpuPrimitive type, int32_t base_vertex, uint32_t min_index,
                           uint32_t vertex_count, uint32_t start_index, uint32_t primitive_count) {
  RecDevice* d = rec(dev);
  GpuResult r = check_draw(d, true);
  if (r == GPU_OK && (type < GPU_PT_POINTLIST || type > GPU_PT_TRIANGLEFAN)) r = misuse(d, "Draw: primitive type %u", type);
  return logged(d, GPU_OP_DRAW_INDEXED, r,
                {type, uint32_t(base_vertex), min_index, vertex_count, start_index, primitive_count});
}

// Other query types are answered as not available, without a misuse, so a caller can probe for
// support.
GpuResult dev_create_query(GpuDevice* dev, GpuQueryType type, GpuQuery* out) {
  RecDevice* d = rec(dev);
  if (type != GPU_QUERY_EVENT && type != GPU_QUERY_OCCLUSION)
    return logged(d, GPU_OP_CREATE_QUERY, GPU_NOT_AVAILABLE, {0, type});
  if (creation_fails(d)) return logged(d, GPU_OP_CREATE_QUERY, GPU_OUT_OF_MEMORY, {0, type});
  Object* o;
  uint32_t id = new_object(d, OBJ_QUERY, &o);
  o->query_type = type;
  out->id = id;
  return logged(d, GPU_OP_CREATE_QUERY, GPU_OK, {id, type});
}

void dev_release_query(GpuDevice* dev, GpuQuery q) {
  RecDevice* d = rec(dev);
  Object* o = get(d, q.id, OBJ_QUERY, "ReleaseQuery");
  if (o) free_object(d, q.id);
  logged(d, GPU_OP_RELEASE_QUERY, o ? GPU_OK : GPU_INVALID_CALL, {q.id});
}

// Moves the query through its states. An occlusion query needs a begin and then an end; an event
// query has an end alone. A new begin after an end starts an occlusion query over.
GpuResult dev_issue_query(GpuDevice* dev, GpuQuery q, uint32_t flags) {
  RecDevice* d = rec(dev);
  Object* o = get(d, q.id, OBJ_QUERY, "Issue");
  if (!o) return logged(d, GPU_OP_ISSUE_QUERY, GPU_INVALID_CALL, {q.id, flags});
  if (flags == GPU_ISSUE_BEGIN) {
    if (o->query_type == GPU_QUERY_EVENT) return logged(d, GPU_OP_ISSUE_QUERY, misuse(d, "Issue: an event query has no begin"), {q.id, flags});
    o->query_state = 1;
  } else if (flags == GPU_ISSUE_END) {
    if (o->query_type == GPU_QUERY_OCCLUSION && o->query_state != 1)
      return logged(d, GPU_OP_ISSUE_QUERY, misuse(d, "Issue: end of an occlusion query that was not begun"), {q.id, flags});
    o->query_state = 2;
  } else {
    return logged(d, GPU_OP_ISSUE_QUERY, misuse(d, "Issue: flags %#x", flags), {q.id, flags});
  }
  return logged(d, GPU_OP_ISSUE_QUERY, GPU_OK, {q.id, flags});
}

// The result is ready as soon as the query has ended, so a caller's wait loop finishes on its
// first read. With no output or size 0 the call just asks whether the result is there.
GpuResult dev_query_data(GpuDevice* dev, GpuQuery q, void* out, uint32_t size, uint32_t flags) {
  RecDevice* d = rec(dev);
  Object* o = get(d, q.id, OBJ_QUERY, "GetData");
  if (!o) return logged(d, GPU_OP_QUERY_DATA, GPU_INVALID_CALL, {q.id, size, flags});
  // Every state other than GPU_OK reads as lost here, even one that dev_state would report
  // differently.
  if (d->state != GPU_OK) return logged(d, GPU_OP_QUERY_DATA, GPU_DEVICE_LOST, {q.id, size, flags});
  if (o->query_state != 2) return logged(d, GPU_OP_QUERY_DATA, misuse(d, "GetData: the query was not ended"), {q.id, size, flags});
  const uint32_t need = 4;  // a pixel count or a done flag
  if (out && size) {
    if (size < need) return logged(d, GPU_OP_QUERY_DATA, misuse(d, "GetData: %u bytes for %u", size, need), {q.id, size, flags});
    // The occlusion count is taken when read, not when the query ended, so a test may set it any
    // time before. An event reports 1.
    uint32_t value = o->query_type == GPU_QUERY_OCCLUSION ? d->occlusion_pixels : 1;
    std::memcpy(out, &value, 4);
  }
  return logged(d, GPU_OP_QUERY_DATA, GPU_OK, {q.id, size, flags});
}

}  // namespace

// The operation tables are defined after the functions they name.
namespace {
// Filled by position, so the order must match GpuRuntimeOps. Its address also marks a runtime as
// belonging to this backend, as rec_rt compares against it.
const GpuRuntimeOps kRuntimeOps = {
    GPU_BACKEND_RECORDING,  rt_release,           rt_adapter_count,      rt_adapter_identifier,
    rt_adapter_monitor,     rt_adapter_mode_count, rt_adapter_mode,      rt_adapter_display_mode,
    rt_adapter_caps,        rt_check_device_type, rt_check_device_format, rt_check_depth_stencil_match,
    rt_check_multisample,   rt_create_device,
};

// Filled by position like the runtime table. Neighbours with the same signature, such as begin and
// end scene, could be swapped without a compiler error, so take care when adding an entry.
const GpuDeviceOps kDeviceOps = {
    dev_release,
    dev_caps,
    dev_state,
    dev_reset,
    dev_present,
    dev_back_buffer,
    dev_begin_scene,
    dev_end_scene,
    dev_set_render_state,
    dev_set_sampler_state,
    dev_set_texture,
    dev_set_viewport,
    dev_set_scissor_rect,
    dev_set_clip_plane,
    dev_set_render_target,
    dev_set_depth_stencil,
    dev_clear,
    dev_create_texture,
    dev_release_texture,
    dev_texture_desc,
    dev_lock_texture,
    dev_unlock_texture,
    dev_update_texture,
    dev_texture_surface,
    dev_create_depth_stencil_surface,
    dev_release_surface,
    dev_surface_desc,
    dev_stretch_rect,
    dev_create_buffer,
    dev_release_buffer,
    dev_lock_buffer,
    dev_unlock_buffer,
    dev_buffer_desc,
    dev_set_stream_source,
    dev_set_indices,
    dev_create_shader,
    dev_release_shader,
    dev_set_shader,
    dev_create_vertex_decl,
    dev_release_vertex_decl,
    dev_set_vertex_decl,
    dev_set_constants,
    dev_draw,
    dev_draw_indexed,
    dev_create_query,
    dev_release_query,
    dev_issue_query,
    dev_query_data,
};
const GpuRuntimeOps* runtime_ops() { return &kRuntimeOps; }
const GpuDeviceOps* device_ops() { return &kDeviceOps; }
}  // namespace

// ---- Set-up -----------------------------------------------------------------

void gpu_rec_default_config(GpuRecordingConfig* out) {
  // Everything not set below is 0, which means no planned failures and logging on. The mode list
  // also depends on it, since mode_count is used as a running index from 0.
  std::memset(out, 0, sizeof *out);
  out->adapter_count = 1;
  GpuRecAdapterConfig& a = out->adapters[0];
  std::snprintf(a.identifier.driver, sizeof a.identifier.driver, "recording");
  std::snprintf(a.identifier.description, sizeof a.identifier.description, "Recording Adapter");
  std::snprintf(a.identifier.device_name, sizeof a.identifier.device_name, "rec0");
  a.identifier.vendor_id = 0x1234;
  a.identifier.device_id = 0x0001;
  // Gives sixteen distinct bytes, 0xa0 to 0xaf, so a misplaced or shortened copy shows up in a
  // test.
  for (int i = 0; i < 16; i++) a.identifier.device_identifier[i] = uint8_t(0xa0 + i);
  a.monitor = 1;
  static const uint32_t sizes[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1600, 900}, {1920, 1080}};
  // Each mode goes to the next free entry and raises the count, ending at 6 with all modes at 60
  // Hz.
  for (const auto& s : sizes) a.modes[a.mode_count++] = {s[0], s[1], 60, GPU_FMT_X8R8G8B8, GPU_SCANLINE_PROGRESSIVE};
  a.current_mode = {1920, 1080, 60, GPU_FMT_X8R8G8B8, GPU_SCANLINE_PROGRESSIVE};
  a.caps.texture_caps = GPU_TEXCAPS_CUBEMAP | GPU_TEXCAPS_VOLUMEMAP | GPU_TEXCAPS_MIPMAP;
  a.caps.vertex_shader_version = gpu_vs_version(3, 0);
  a.caps.pixel_shader_version = gpu_ps_version(3, 0);
  a.caps.presentation_intervals = GPU_PRESENT_INTERVAL_ONE | GPU_PRESENT_INTERVAL_IMMEDIATE;
  a.caps.max_point_size = 256.0f;
  a.caps.max_texture_width = a.caps.max_texture_height = 8192;
  a.caps.max_volume_extent = 2048;
  a.caps.max_anisotropy = 16;
  a.caps.max_streams = 16;
  a.caps.simultaneous_render_targets = 4;
  // Taken from the constant that sizes the register table, so the reported capability and the
  // limit in dev_set_constants agree.
  a.caps.vs_constant_registers = kGpuVsConstantRegisters;
  a.multisample_quality_levels = 1;
  a.supports_device = 1;
}

// Works on its own copy of the configuration, or on the defaults for null. The runtime is freed by
// rt_release through the operation table.
GpuRuntime* gpu_rec_create_runtime(const GpuRecordingConfig* config) {
  auto* r = new RecRuntime();
  r->base.ops = runtime_ops();
  if (config) r->config = *config;
  else gpu_rec_default_config(&r->config);
  // The adapter count is the bound used for every later index into the adapters array, so it must
  // not exceed the array's size.
  if (r->config.adapter_count > kGpuRecMaxAdapters) r->config.adapter_count = kGpuRecMaxAdapters;
  return &r->base;
}

GpuRuntime* gpu_recording_runtime_create_default() { return gpu_rec_create_runtime(nullptr); }

// Returns the live configuration, not a copy. Changes take effect on the next call that reads it,
// which allows a test to plan a device creation failure or alter capabilities while a device
// exists.
GpuRecordingConfig* gpu_rec_config(GpuRuntime* rt) {
  RecRuntime* r = rec_rt(rt);
  return r ? &r->config : nullptr;
}

// The one device helper here that accepts a device of another backend or null; use it before the
// others when the backend is in doubt.
bool gpu_rec_is_recording(GpuDevice* dev) { return rec(dev) != nullptr; }

// ---- Log ----------------------------------------------------------------------

const char* gpu_op_name(GpuOp op) {
  // Indexed by GpuOp, so a new operation needs its name at the same position.
  static const char* names[GPU_OP_COUNT] = {
      "CreateDevice",        "ReleaseDevice",        "GetDeviceCaps",       "DeviceState",
      "Reset",               "Present",              "GetBackBuffer",       "BeginScene",
      "EndScene",            "SetRenderState",       "SetSamplerState",     "SetTexture",
      "SetViewport",         "SetScissorRect",       "SetClipPlane",        "SetRenderTarget",
      "SetDepthStencil",     "Clear",                "CreateTexture",       "ReleaseTexture",
      "GetLevelDesc",        "LockTexture",          "UnlockTexture",       "UpdateTexture",
      "GetSurfaceLevel",     "CreateDepthStencil",   "ReleaseSurface",      "GetSurfaceDesc",
      "StretchRect",         "CreateVertexBuffer",   "CreateIndexBuffer",   "ReleaseVertexBuffer",
      "ReleaseIndexBuffer",  "LockVertexBuffer",     "UnlockVertexBuffer",  "LockIndexBuffer",
      "UnlockIndexBuffer",   "GetBufferDesc",        "SetStreamSource",     "SetIndices",
      "CreateVertexShader",  "CreatePixelShader",    "ReleaseVertexShader", "ReleasePixelShader",
      "SetVertexShader",     "SetPixelShader",       "CreateVertexDecl",    "ReleaseVertexDecl",
      "SetVertexDecl",       "SetVsConstants",       "SetPsConstants",      "Draw",
      "DrawIndexed",         "CreateQuery",          "ReleaseQuery",        "IssueQuery",
      "GetQueryData",
  };
  return op < GPU_OP_COUNT ? names[op] : "?";
}

// Writes the name, the arguments in decimal and the result, as in "SetTexture 0 1048577 -> 0" for
// a result of 0. Output that does not fit is cut off but stays terminated.
void gpu_rec_format_call(const GpuCall& call, char* out, size_t size) {
  int n = std::snprintf(out, size, "%s", gpu_op_name(call.op));
  int last = 8;
  while (last >= 0 && call.a[last] == 0) last--;
  // snprintf returns the length the text would have needed, so n can pass size. The test on each
  // round stops before size - n could wrap.
  for (int i = 0; i <= last && n >= 0 && size_t(n) < size; i++) n += std::snprintf(out + n, size - n, " %u", call.a[i]);
  if (n >= 0 && size_t(n) < size) std::snprintf(out + n, size - n, " -> %d", int(call.result));
}

size_t gpu_rec_call_count(GpuDevice* dev) { return rec(dev)->log.size(); }
// Points into the growing log, so the next logged call or a clear may invalidate it. Read it
// together with gpu_rec_call_count.
const GpuCall* gpu_rec_calls(GpuDevice* dev) { return rec(dev)->log.data(); }
void gpu_rec_clear_log(GpuDevice* dev) { rec(dev)->log.clear(); }
// Off means new calls are not added; what is already logged stays.
void gpu_rec_set_logging(GpuDevice* dev, bool on) { rec(dev)->logging = on; }

// Counts refused calls as well as successful ones, since both are logged.
size_t gpu_rec_count(GpuDevice* dev, GpuOp op) {
  size_t n = 0;
  for (const GpuCall& c : rec(dev)->log) n += c.op == op;
  return n;
}

// Relies on the state being the first logged argument of dev_set_render_state. Repeated settings
// of the same value all count, which makes redundant calls visible.
size_t gpu_rec_count_render_state(GpuDevice* dev, GpuRenderState state) {
  size_t n = 0;
  for (const GpuCall& c : rec(dev)->log) n += c.op == GPU_OP_SET_RENDER_STATE && c.a[0] == state;
  return n;
}

// Matches the stage number as the caller passed it, so vertex samplers are counted by their
// kGpuVertexSampler0-based number.
size_t gpu_rec_count_sampler_state(GpuDevice* dev, uint32_t stage, GpuSamplerState state) {
  size_t n = 0;
  for (const GpuCall& c : rec(dev)->log) n += c.op == GPU_OP_SET_SAMPLER_STATE && c.a[0] == stage && c.a[1] == state;
  return n;
}

// ---- Inspection -------------------------------------------------------------

uint32_t gpu_rec_render_state(GpuDevice* dev, GpuRenderState state) {
  // Unknown states read as 0 without counting as misuse, so inspection does not disturb what a
  // test measures.
  return state < kGpuRenderStateCount ? rec(dev)->render_states[state] : 0;
}

uint32_t gpu_rec_sampler_state(GpuDevice* dev, uint32_t stage, GpuSamplerState state) {
  int s = stage_index(stage);
  return s >= 0 && state < kGpuSamplerStateCount ? rec(dev)->sampler_states[s][state] : 0;
}

// Returns the bound handle, 0 for an empty or invalid stage. Because released textures are
// unbound, a nonzero result names a live one.
GpuTexture gpu_rec_texture(GpuDevice* dev, uint32_t stage) {
  int s = stage_index(stage);
  return {s >= 0 ? rec(dev)->textures[s] : 0};
}

GpuVertexShader gpu_rec_vertex_shader(GpuDevice* dev) { return {rec(dev)->vertex_shader}; }
GpuPixelShader gpu_rec_pixel_shader(GpuDevice* dev) { return {rec(dev)->pixel_shader}; }
GpuVertexDecl gpu_rec_vertex_decl(GpuDevice* dev) { return {rec(dev)->decl}; }
GpuSurface gpu_rec_render_target(GpuDevice* dev, uint32_t index) { return {index < 4 ? rec(dev)->render_targets[index] : 0}; }
GpuSurface gpu_rec_depth_stencil(GpuDevice* dev) { return {rec(dev)->depth_stencil}; }

// A stream of 16 or more reads as stream 0. Each output is optional.
void gpu_rec_stream_source(GpuDevice* dev, uint32_t stream, GpuVertexBuffer* vb, uint32_t* offset, uint32_t* stride) {
  const auto& s = rec(dev)->streams[stream < 16 ? stream : 0];
  if (vb) vb->id = s.vb;
  if (offset) *offset = s.offset;
  if (stride) *stride = s.stride;
}

// Points at the four floats of the register inside the device, so later uploads are seen through
// it and it must not be used after the device is released.
const float* gpu_rec_vs_constant(GpuDevice* dev, uint32_t reg) {
  return reg < kGpuVsConstantRegisters ? rec(dev)->vs_constants[reg] : nullptr;
}
const float* gpu_rec_ps_constant(GpuDevice* dev, uint32_t reg) {
  return reg < kGpuPsConstantRegisters ? rec(dev)->ps_constants[reg] : nullptr;
}
// The parameters in force, with default sizes filled in; a successful reset updates them in place.
const GpuPresentParams* gpu_rec_params(GpuDevice* dev) { return &rec(dev)->params; }

uint32_t gpu_rec_live(GpuDevice* dev, GpuRecKind kind, bool default_pool_only) {
  // Maps the public kinds to the table's kinds by position. Texture surfaces and the back buffer
  // have no public kind and so cannot be counted here.
  static const ObjKind map[GPU_REC_KIND_COUNT] = {OBJ_TEXTURE,       OBJ_DEPTH_SURFACE,  OBJ_VERTEX_BUFFER,
                                                  OBJ_INDEX_BUFFER,  OBJ_VERTEX_SHADER,  OBJ_PIXEL_SHADER,
                                                  OBJ_VERTEX_DECL,   OBJ_QUERY};
  if (kind >= GPU_REC_KIND_COUNT) return 0;
  uint32_t n = 0;
  // The pool filter reads the stored description, which only objects with a resource description
  // fill in.
  for (const Object& o : rec(dev)->objects)
    if (o.alive && o.kind == map[kind] && (!default_pool_only || o.desc.pool == GPU_POOL_DEFAULT)) n++;
  return n;
}

bool gpu_rec_alive(GpuDevice* dev, uint32_t id) { return find(rec(dev), id) != nullptr; }

// Needs no lock and ignores the lock state, so a test can look at a buffer while it is being
// written. The pointer is good until the buffer is released.
const uint8_t* gpu_rec_buffer_bytes(GpuDevice* dev, GpuResourceType type, uint32_t id, uint32_t* size) {
  Object* o = find(rec(dev), id);
  if (!o || o->kind != buffer_kind(type)) return nullptr;
  if (size) *size = o->desc.size;
  return o->bytes.get();
}

// Returns null with size 0 for a level that was never filled, and null with the size untouched for
// a bad handle, face or level.
const uint8_t* gpu_rec_texture_bytes(GpuDevice* dev, GpuTexture tex, uint32_t face, uint32_t level, uint32_t* size) {
  Object* o = find(rec(dev), tex.id);
  if (!o || o->kind != OBJ_TEXTURE || face >= faces_of(*o) || level >= o->desc.levels) return nullptr;
  const std::vector<uint8_t>& bytes = o->levels[face * o->desc.levels + level];
  if (size) *size = uint32_t(bytes.size());
  return bytes.empty() ? nullptr : bytes.data();
}

// The kind must fit the stage, so a handle of the other stage gives null. The text ends with the
// shader object.
const char* gpu_rec_shader_source(GpuDevice* dev, uint32_t stage, uint32_t id) {
  Object* o = find(rec(dev), id);
  if (!o || o->kind != (stage == GPU_STAGE_VERTEX ? OBJ_VERTEX_SHADER : OBJ_PIXEL_SHADER)) return nullptr;
  return o->source.c_str();
}

// No count is returned; read until the element whose stream is 0xff, which is kept at the end of
// each list.
const GpuVertexElement* gpu_rec_decl_elements(GpuDevice* dev, GpuVertexDecl decl) {
  Object* o = find(rec(dev), decl.id);
  if (!o || o->kind != OBJ_VERTEX_DECL) return nullptr;
  return o->elements.data();
}

// ---- Misuse and failures ----------------------------------------------------

uint32_t gpu_rec_misuse_count(GpuDevice* dev) { return rec(dev)->misuse_count; }
// Empty when no rule has been broken since the start or the last clear. The text is replaced by
// the next misuse, so copy it to keep it.
const char* gpu_rec_last_misuse(GpuDevice* dev) { return rec(dev)->last_misuse.c_str(); }
// Clears count and text together, so a test can provoke a misuse on purpose and still check for
// none afterwards.
void gpu_rec_clear_misuse(GpuDevice* dev) {
  rec(dev)->misuse_count = 0;
  rec(dev)->last_misuse.clear();
}
// Sets the state directly with no side effects: objects, bindings and an open scene stay as they
// are. To play through a loss, set GPU_DEVICE_LOST, then GPU_DEVICE_NOT_RESET, and let a reset
// return it to GPU_OK.
void gpu_rec_set_device_state(GpuDevice* dev, GpuResult state) { rec(dev)->state = state; }
void gpu_rec_fail_next_reset(GpuDevice* dev, GpuResult result) { rec(dev)->next_reset_failure = result; }
// Replaces the remaining number rather than adding to it, and 0 cancels. It covers textures, depth
// surfaces, buffers, shaders, declarations and queries alike.
void gpu_rec_fail_next_creates(GpuDevice* dev, uint32_t n) { rec(dev)->fail_creates = n; }
void gpu_rec_set_occlusion_result(GpuDevice* dev, uint32_t pixels) { rec(dev)->occlusion_pixels = pixels; }

namespace {
// The range check shared by the table functions below. They take a bare configuration and need no
// runtime, and a null table counts as having no adapters.
const GpuRecAdapterConfig* table_adapter(const GpuRecordingConfig* table, uint32_t adapter) {
  return table && adapter < table->adapter_count ? &table->adapters[adapter] : nullptr;
}
}  // namespace

GpuResult gpu_table_adapter_identifier(const GpuRecordingConfig* table, uint32_t adapter, GpuAdapterIdentifier* out) {
  const GpuRecAdapterConfig* a = table_adapter(table, adapter);
  if (!a) return GPU_INVALID_CALL;
  *out = a->identifier;
  return GPU_OK;
}

// An unknown adapter gives 0, the same as an adapter configured without a monitor.
uint32_t gpu_table_adapter_monitor(const GpuRecordingConfig* table, uint32_t adapter) {
  const GpuRecAdapterConfig* a = table_adapter(table, adapter);
  return a ? a->monitor : 0;
}

// Modes are listed for X8R8G8B8 alone; any other format has none.
uint32_t gpu_table_adapter_mode_count(const GpuRecordingConfig* table, uint32_t adapter, GpuFormat format) {
  const GpuRecAdapterConfig* a = table_adapter(table, adapter);
  if (!a || format != GPU_FMT_X8R8G8B8) return 0;
  // The configured count can be larger than the array, so it is capped before others use it as a
  // bound.
  return a->mode_count < kGpuRecMaxModes ? a->mode_count : kGpuRecMaxModes;
}

// The count is 0 for an unknown adapter, so the index test refuses that case too and the lookup
// after it cannot be null.
GpuResult gpu_table_adapter_mode(const GpuRecordingConfig* table, uint32_t adapter, GpuFormat format, uint32_t index, GpuDisplayMode* out) {
  if (index >= gpu_table_adapter_mode_count(table, adapter, format)) return GPU_INVALID_CALL;
  *out = table_adapter(table, adapter)->modes[index];
  return GPU_OK;
}

// The current mode is a field of its own and need not appear in the list of modes. On failure the
// output is left unwritten.
GpuResult gpu_table_adapter_display_mode(const GpuRecordingConfig* table, uint32_t adapter, GpuDisplayMode* out) {
  const GpuRecAdapterConfig* a = table_adapter(table, adapter);
  if (!a) return GPU_INVALID_CALL;
  *out = a->current_mode;
  return GPU_OK;
}

GpuResult gpu_table_adapter_caps(const GpuRecordingConfig* table, uint32_t adapter, GpuCaps* out) {
  const GpuRecAdapterConfig* a = table_adapter(table, adapter);
  if (!a) return GPU_INVALID_CALL;
  *out = a->caps;
  return GPU_OK;
}
