// The checking front's object table, its words for broken rules and the
// report of every call to the backend.
#include "platform/gpu/gpu_check.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Keeps one device's table of objects, turns handles into live entries and words the rules that
// calls break. A new object takes a freed slot or grows the table, and its handle joins the slot's
// generation to index + 1, so an old handle fails once its object is gone or the slot holds a
// newer generation. Checks look a handle up and note the misuse if it does not fit; the call's
// result then goes through gpu_traced to the backend's trace entry. A checked release goes to the
// backend first and frees the table's slot second.
int gpu_sampler_slot(uint32_t stage) {
  if (stage < kGpuPixelSamplers) return int(stage);
  if (stage >= kGpuVertexSampler0 && stage < kGpuVertexSampler0 + kGpuVertexSamplers)
    return int(kGpuPixelSamplers + stage - kGpuVertexSampler0);
  return -1;
}

// Copies the bits instead of converting the value, so 1.0f is reported as 0x3f800000.
uint32_t gpu_float_bits(float factor) {
  uint32_t u;
  std::memcpy(&u, &factor, 4);
  return u;
}

// ---- Object table -------------------------------------------------------------

uint32_t gpu_front_new_object(GpuFront* front, GpuObjKind kind) {
  uint32_t index;
  if (!front->free_slots.empty()) {
    index = front->free_slots.back();
    front->free_slots.pop_back();
  } else {
    index = uint32_t(front->objects.size());
    // Growing the table may move it, so a GpuObject pointer taken before this call must be looked
    // up again.
    front->objects.emplace_back();
  }
  GpuObject& o = front->objects[index];
  // The generation has 12 bits because the index takes the lower 20 of the handle. It skips 0,
  // going from 0xfff to 1; the first object of slot 0 gets generation 1 and handle 0x100001.
  uint16_t gen = uint16_t((o.generation + 1) & 0xfff);
  if (gen == 0) gen = 1;
  o = GpuObject();
  o.generation = gen;
  o.kind = kind;
  o.alive = true;
  return uint32_t(gen) << kGpuHandleIndexBits | (index + 1);
}

GpuObject* gpu_object(GpuFront* front, uint32_t id) {
  uint32_t index = id & kGpuHandleIndexMask;
  // Index 0 is the handle that names nothing, which is why handles store index + 1.
  if (index == 0 || index > front->objects.size()) return nullptr;
  GpuObject& o = front->objects[index - 1];
  if (!o.alive || o.generation != (id >> kGpuHandleIndexBits)) return nullptr;
  return &o;
}

uint32_t gpu_faces_of(const GpuObject& object) { return object.desc.type == GPU_RTYPE_CUBETEXTURE ? 6 : 1; }

namespace {

// Zeroes each binding of the handle, so later draws find nothing bound there instead of a stale
// object. A stream loses its offset and stride too.
void drop_bindings(GpuFront* front, uint32_t id) {
  for (auto& t : front->textures)
    if (t == id) t = 0;
  for (auto& s : front->streams)
    if (s.vb == id) s = {};
  for (auto& r : front->render_targets)
    if (r == id) r = 0;
  if (front->indices == id) front->indices = 0;
  if (front->vertex_shader == id) front->vertex_shader = 0;
  if (front->pixel_shader == id) front->pixel_shader = 0;
  if (front->decl == id) front->decl = 0;
  if (front->depth_stencil == id) front->depth_stencil = 0;
  if (front->active_query == id) front->active_query = 0;
}

}  // namespace

void gpu_front_free_object(GpuFront* front, uint32_t id) {
  GpuObject* o = gpu_object(front, id);
  if (!o) return;
  // The surfaces made of a texture's levels are freed first, each by its own handle; entries of 0
  // are skipped.
  std::vector<uint32_t> surfaces = std::move(o->surfaces);
  for (uint32_t s : surfaces)
    if (s) gpu_front_free_object(front, s);
  o = gpu_object(front, id);
  drop_bindings(front, id);
  // The generation survives the wipe, because gpu_front_new_object counts on from it: a slot freed
  // at 5 is handed out next at 6.
  uint16_t gen = o->generation;
  *o = GpuObject();
  o->generation = gen;
  front->free_slots.push_back((id & kGpuHandleIndexMask) - 1);
}

uint32_t gpu_front_live_default_pool(const GpuFront* front) {
  uint32_t n = 0;
  for (const GpuObject& o : front->objects) {
    if (!o.alive) continue;
    switch (o.kind) {
      case GPU_OBJ_TEXTURE:
      case GPU_OBJ_VERTEX_BUFFER:
      case GPU_OBJ_INDEX_BUFFER:
        n += o.desc.pool == GPU_POOL_DEFAULT;
        break;
      case GPU_OBJ_DEPTH_SURFACE:
        // Counted whatever its pool says. Texture surfaces and the device's own surfaces fall to
        // the default case and are not counted.
        n++;
        break;
      default:
        break;
    }
  }
  return n;
}

// ---- Broken rules -------------------------------------------------------------

GpuResult gpu_misuse(GpuFront* front, const char* fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  // Text past 511 characters is cut.
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  front->misuse_count++;
  front->message = text;
  return GPU_INVALID_CALL;
}

// Replaces the message but leaves misuse_count alone, unlike gpu_misuse.
GpuResult gpu_note_failure(GpuDevice* dev, GpuResult result, const char* fmt, ...) {
  char text[2048];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  dev->front->message = text;
  return result;
}

namespace {

const char* kind_name(GpuObjKind kind) {
  // Indexed by GpuObjKind, so the order must follow the enum.
  static const char* names[GPU_OBJ_KIND_COUNT] = {
      "texture",      "depth surface", "vertex buffer",   "index buffer", "vertex shader",          "pixel shader",
      "declaration",  "query",         "texture surface", "back buffer",  "device's depth surface",
  };
  return kind < GPU_OBJ_KIND_COUNT ? names[kind] : "?";
}

bool is_surface(GpuObjKind kind) {
  return kind == GPU_OBJ_DEPTH_SURFACE || kind == GPU_OBJ_TEXTURE_SURFACE || kind == GPU_OBJ_BACK_BUFFER ||
         kind == GPU_OBJ_AUTO_DEPTH;
}

}  // namespace

GpuObject* gpu_check_object(GpuFront* front, uint32_t id, GpuObjKind kind, const char* call) {
  GpuObject* o = gpu_object(front, id);
  if (!o) {
    gpu_misuse(front, "%s: handle %#x names no live %s", call, id, kind_name(kind));
    return nullptr;
  }
  if (o->kind != kind) {
    gpu_misuse(front, "%s: handle %#x is a %s, not a %s", call, id, kind_name(o->kind), kind_name(kind));
    return nullptr;
  }
  return o;
}

GpuObject* gpu_check_surface(GpuFront* front, uint32_t id, const char* call) {
  GpuObject* o = gpu_object(front, id);
  if (!o || !is_surface(o->kind)) {
    gpu_misuse(front, "%s: handle %#x names no live surface", call, id);
    return nullptr;
  }
  return o;
}

void gpu_release_checked(GpuDevice* dev, uint32_t id, GpuObjKind kind, const char* call, GpuOp op) {
  const GpuObject* o = gpu_check_object(dev->front, id, kind, call);
  if (o) {
    // The backend lets go while the handle is still live in the table. Afterwards o is only tested
    // for null, since its slot has been wiped.
    dev->ops->release_object(dev, id);
    gpu_front_free_object(dev->front, id);
  }
  gpu_traced(dev, op, o ? GPU_OK : GPU_INVALID_CALL, {id});
}

GpuResult gpu_bind_checked(GpuDevice* dev, uint32_t id, GpuObjKind kind, const char* call, GpuOp op,
                           uint32_t* binding, void (*bind)(GpuDevice* dev, uint32_t id)) {
  // A refused handle leaves the earlier binding in place.
  if (id && !gpu_check_object(dev->front, id, kind, call)) return gpu_traced(dev, op, GPU_INVALID_CALL, {id});
  *binding = id;
  bind(dev, id);
  return gpu_traced(dev, op, GPU_OK, {id});
}

// ---- Report of calls ----------------------------------------------------------

GpuResult gpu_traced(GpuDevice* dev, GpuOp op, GpuResult result, std::initializer_list<uint32_t> args) {
  if (!dev->ops->trace) return result;
  GpuCall call = {};
  call.op = op;
  call.result = result;
  size_t i = 0;
  // Words past the ninth are dropped; those not given stay 0.
  for (uint32_t a : args)
    if (i < 9) call.a[i++] = a;
  dev->ops->trace(dev, call);
  return result;
}
