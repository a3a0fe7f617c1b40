// Pools of render-target textures and depth-stencil surfaces, reused by
// exact size, format and sample count, and the back-buffer record. Entries
// nobody owns stay idle for reuse until they have gone unused for 30
// frames. Main thread only.
#pragma once
#include <cstdint>

#include "platform/gpu/gpu.h"
#include "render/device/state_shadow.h"

struct TextureRef;
struct RenderTargetHandle;

constexpr uint32_t kColorTargetPoolSize = 64;
constexpr uint32_t kDepthTargetPoolSize = 8;
constexpr uint32_t kTargetHandlePoolSize = 32;
constexpr uint32_t kTargetIdleFrames = 30;

// One pooled target: a colour texture with its level-0 surface, or a
// depth-stencil surface.
struct TargetEntry {
  TextureObject object;  // the texture of a colour entry; the resource links of both kinds
  GpuSurface surface;
  TargetEntry* prev;  // in the pool's free, in-use or idle list
  TargetEntry* next;
  RenderTargetHandle* owner;
  uint16_t width;
  uint16_t height;
  GpuFormat format;
  uint8_t multisample;  // low nibble samples, high nibble quality
  uint8_t list;
  uint32_t last_use;  // the pool's frame when last acquired
};

struct TargetPool {
  TargetEntry* entries;
  uint32_t capacity;
  TargetEntry free_list;  // sentinels of circular lists
  TargetEntry in_use;
  TargetEntry idle;
  uint16_t idle_count;
  uint32_t frame;
  uint8_t depth;
};

enum : uint8_t { GFX_TARGET_COLOR = 0, GFX_TARGET_DEPTH = 1 };

struct RenderTargetHandle {
  uint8_t kind;
  // Depth targets: the multisample byte. Colour targets: which device
  // settings byte gives their multisampling (0 none, 1 the multisample byte).
  uint8_t multisample;
  GpuFormat format;
  uint16_t width;
  uint16_t height;
  TargetEntry* entry;
  RenderTargetHandle* next_free;
  uint32_t caller_value;
  uint8_t in_use;
};

extern TargetPool g_gfx_color_targets;

// Both pools and the 32 handles (device start-up).
void gfx_create_target_pools();
// Forgets both pools and the handles (device shutdown), as before start-up.
void gfx_drop_target_pools();
// Null when the handles or the pool's entries are used up.
RenderTargetHandle* gfx_acquire_color_target(uint32_t caller_value, uint32_t width, uint32_t height, GpuFormat format);
RenderTargetHandle* gfx_acquire_depth_target(uint32_t caller_value, uint32_t width, uint32_t height, uint8_t multisample);
// Gives a handle back; its entry stays idle for reuse, and the applied
// render-target binding forgets it. A handle already given back (as device
// loss does for its owner) is left alone.
void gfx_release_target(RenderTargetHandle* handle);
// Unbinds and releases the target a slot holds, and empties the slot.
void gfx_release_target_slot(RenderTargetHandle** slot);
// A texture reference that samples a colour target.
void gfx_target_sampler(const RenderTargetHandle* handle, TextureRef* out);
// Frame end: each pool releases its oldest idle entry when it has gone
// unused for more than 30 frames; the pools' frames advance.
void gfx_evict_idle_targets();
// Device loss: every idle entry releases its device objects and returns to
// the free list.
void gfx_release_idle_targets();

// The device's back buffer as a resource: fetched again after every reset.
// Its handle (multisampled as the device is) binds it like a pooled target.
struct BackBufferRecord {
  DeviceResource resource;
  GpuSurface surface;
  uint16_t width;
  uint16_t height;
  GpuFormat format;
  TargetEntry entry;
  RenderTargetHandle handle;
  uint32_t copy_count;
};
// The renderer's back buffer.
extern BackBufferRecord g_gfx_back_buffer;
void gfx_register_back_buffer(BackBufferRecord* record, GpuFormat format);
void gfx_unregister_back_buffer(BackBufferRecord* record);
