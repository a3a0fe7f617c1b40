// The checking front of the graphics device layer: the one table of a
// device's objects (handles, generations, kinds, descriptions, locks, the
// surfaces of textures, queries) and the bindings its rules look at. Every
// entry point of gpu.h checks its call here; a call that breaks a rule fails
// with GPU_INVALID_CALL and a message, and never reaches the backend. The
// backends only carry out calls that passed. Included by the front and the
// backends only.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/gpu/gpu_backend.h"
#include "platform/gpu/gpu_calls.h"

enum GpuObjKind : uint8_t {
  GPU_OBJ_TEXTURE,
  GPU_OBJ_DEPTH_SURFACE,  // made by gpu_create_depth_stencil_surface
  GPU_OBJ_VERTEX_BUFFER,
  GPU_OBJ_INDEX_BUFFER,
  GPU_OBJ_VERTEX_SHADER,
  GPU_OBJ_PIXEL_SHADER,
  GPU_OBJ_VERTEX_DECL,
  GPU_OBJ_QUERY,
  GPU_OBJ_TEXTURE_SURFACE,  // a level (of a face) of a texture
  GPU_OBJ_BACK_BUFFER,
  GPU_OBJ_AUTO_DEPTH,  // the depth surface made with the device
  GPU_OBJ_KIND_COUNT,
};

struct GpuObject {
  GpuObjKind kind = GPU_OBJ_TEXTURE;
  bool alive = false;
  uint16_t generation = 0;
  GpuResourceDesc desc = {};
  // Textures: lock state per subresource (face * levels + level; 1 locked
  // for writing, 2 read-only) and the surfaces made of their levels.
  std::vector<uint8_t> level_locked;
  std::vector<uint32_t> surfaces;
  // Buffers.
  bool locked = false;
  // Texture surfaces: the texture, face and level.
  uint32_t parent = 0;
  uint32_t face = 0, level = 0;
  // Declarations: the elements up to and including the end element.
  std::vector<GpuVertexElement> elements;
  // Queries.
  GpuQueryType query_type = GPU_QUERY_EVENT;
  uint8_t query_state = 0;  // 0 new, 1 begun, 2 ended
};

struct GpuFront {
  uint32_t adapter = 0;
  GpuCaps caps = {};
  GpuResult state = GPU_OK;
  bool in_scene = false;
  std::vector<GpuObject> objects;  // by handle index - 1
  std::vector<uint32_t> free_slots;

  // Rules broken since the device was made, and the last failure in words
  // (a broken rule, or a backend's own failure such as a shader that does
  // not compile).
  uint32_t misuse_count = 0;
  std::string message;

  // The bindings the rules look at.
  uint32_t textures[kGpuSamplerSlots] = {};
  struct Stream {
    uint32_t vb, offset, stride;
  } streams[kGpuStreams] = {};
  uint32_t indices = 0;
  uint32_t vertex_shader = 0, pixel_shader = 0, decl = 0;
  uint32_t render_targets[4] = {};
  uint32_t depth_stencil = 0;
  uint32_t back_buffer = 0, auto_depth = 0;
  uint32_t active_query = 0;  // the occlusion query between begin and end
};

// The object of a device a handle names; null for a handle that names
// nothing live.
GpuObject* gpu_object(GpuFront* front, uint32_t id);
inline GpuObject* gpu_object(GpuDevice* dev, uint32_t id) { return gpu_object(dev->front, id); }
// Subresources of a texture: faces times levels.
uint32_t gpu_faces_of(const GpuObject& object);

// A backend's own failure in words (not a broken rule); returns result.
__attribute__((format(printf, 3, 4))) GpuResult gpu_note_failure(GpuDevice* dev, GpuResult result, const char* fmt,
                                                                  ...);

// ---- For the front's own files --------------------------------------------------

uint32_t gpu_front_new_object(GpuFront* front, GpuObjKind kind);
// Frees the object's slot (and those of its texture surfaces); bindings to
// it go.
void gpu_front_free_object(GpuFront* front, uint32_t id);
// A broken rule: counted, kept in words; returns GPU_INVALID_CALL.
__attribute__((format(printf, 2, 3))) GpuResult gpu_misuse(GpuFront* front, const char* fmt, ...);
// The object of a handle of one kind; a stale handle or one of another kind
// is a broken rule named after the call.
GpuObject* gpu_check_object(GpuFront* front, uint32_t id, GpuObjKind kind, const char* call);
GpuObject* gpu_check_surface(GpuFront* front, uint32_t id, const char* call);
// Releases an object of one kind that nothing else holds back (shaders,
// declarations, queries, depth surfaces) and reports the call.
void gpu_release_checked(GpuDevice* dev, uint32_t id, GpuObjKind kind, const char* call, GpuOp op);
// Binds an object of one kind, or none (id 0), where the front keeps the
// binding, and has the backend bind it too.
GpuResult gpu_bind_checked(GpuDevice* dev, uint32_t id, GpuObjKind kind, const char* call, GpuOp op,
                           uint32_t* binding, void (*bind)(GpuDevice* dev, uint32_t id));
// Tells the backend of a call and its result (the recording backend logs
// it); returns the result.
GpuResult gpu_traced(GpuDevice* dev, GpuOp op, GpuResult result, std::initializer_list<uint32_t> args = {});
uint32_t gpu_float_bits(float factor);
// Live objects the device must have released before a reset.
uint32_t gpu_front_live_default_pool(const GpuFront* front);
