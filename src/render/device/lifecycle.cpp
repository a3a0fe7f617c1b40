/*
 * Brings up the graphics device, recovers it after a loss and takes it down, with the shared state
 * held in g_gfx_device. gfx_device_create_pools comes first, because it sets up the circular
 * resource list and the listener table that the later steps walk. A failed gfx_present only sets a
 * flag; gfx_check_device reads the flags later and picks the way back. A reset and a re-creation
 * follow the same path: listeners hear that the device is going, resources let go of their
 * objects, the device is reset or replaced, then resources are restored and listeners hear that it
 * is usable.
 */
#include "render/device/lifecycle.h"

#include <cstring>

#include "core/memory/dlist.h"
#include "core/system/main_window.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/gpu_buffer.h"
#include "render/device/render_targets.h"
#include "render/shaders/pack.h"
#include "render/device/state_shadow.h"
#include "render/textures/resource.h"

GfxDeviceRecord g_gfx_device;
uint8_t g_gfx_video_flags;

void gfx_set_video_flags(uint8_t flags) {
  // Masking before both stores keeps the copies equal: without multisample support, 0x03 is stored
  // as 0x02.
  if (!g_gfx_device.msaa_supported) flags &= uint8_t(~GFX_VIDEO_ANTIALIAS);
  g_gfx_device.video_flags = flags;
  g_gfx_video_flags = flags;
}

namespace {

// The sentinel lives inside the device record and is no resource itself; the list is empty when
// its next pointer leads back to it.
DeviceResource* sentinel() { return &g_gfx_device.resources; }

// Calls one slot of every resource, in list order.
void for_each_resource(void (*DeviceResourceOps::*slot)(DeviceResource*)) {
  DeviceResource* s = sentinel();
  for (DeviceResource* r = s->next; r != s;) {
    // The next link is read before the call, so a slot can unlink its own resource without
    // breaking the walk.
    DeviceResource* next = r->next;
    if (r->ops && r->ops->*slot) (r->ops->*slot)(r);
    r = next;
  }
}

const GpuDisplayMode* fullscreen_mode() { return g_gfx_device.params.windowed ? nullptr : &g_gfx_device.fullscreen_mode; }

}  // namespace

// ---- Start-up and shutdown --------------------------------------------------

void gfx_device_create_pools() {
  DeviceResource* s = sentinel();
  s->ops = nullptr;
  dlist_init(s);
  g_gfx_device.resource_state = GFX_RESOURCES_OPERATIONAL;
  gfx_create_buffer_pools();
  gfx_create_shader_pools();
  gfx_create_texture_pools();
  gfx_create_target_pools();
  std::memset(g_gfx_state.owners, 0, sizeof g_gfx_state.owners);
  std::memset(g_gfx_state.textures, 0, sizeof g_gfx_state.textures);
  std::memset(g_gfx_device.listeners, 0, sizeof g_gfx_device.listeners);
  g_gfx_device.listener_count = 0;
  g_gfx_device.listener_walk = kNoListenerWalk;
}

bool gfx_device_meets_requirements(const GpuCaps& caps) {
  if (caps.texture_caps & GPU_TEXCAPS_POW2) return false;
  if (!(caps.texture_caps & GPU_TEXCAPS_CUBEMAP) || !(caps.texture_caps & GPU_TEXCAPS_VOLUMEMAP)) return false;
  // Both stages must reach shader model 3.0.
  uint32_t vs = caps.vertex_shader_version & 0xffff, ps = caps.pixel_shader_version & 0xffff;
  // The weaker stage decides: vertex 0x0300 with pixel 0x0200 gives 0x0200, which is turned down.
  return (vs < ps ? vs : ps) >= 0x0300;
}

bool gfx_create_device() {
  GfxDeviceRecord& g = g_gfx_device;
  g.device = nullptr;
  if (!g.runtime) return false;
  // The call gets a copy of the parameters, so whatever it changes reaches the record only when a
  // device came up.
  GpuPresentParams params = g.params;
  GpuDevice* device = nullptr;
  if (gpu_failed(gpu_create_device(g.runtime, g.adapter, params.window, &params, fullscreen_mode(), &device)) || !device)
    return false;
  g.device = device;
  g.params = params;
  gpu_device_caps(device, &g.caps);
  return true;
}

bool gfx_device_start(GpuRuntime* runtime, uint32_t adapter, const GpuPresentParams& params) {
  GfxDeviceRecord& g = g_gfx_device;
  g.runtime = runtime;
  g.adapter = adapter;
  g.params = params;
  g.back_buffer_format = params.back_buffer_format;
  g.depth_format = params.auto_depth_stencil_format;
  g.selected_mode = -1;
  g.pacing_enabled = 1;
  g.pacing_on = 0;
  g.vsync_unthrottled = 0;
  g.fast_presents = 0;
  g.fullscreen = !params.windowed;
  GpuDisplayMode mode;
  // Kept for gfx_check_device, which compares it with the adapter's current format to decide
  // whether a plain reset will do.
  if (!gpu_failed(gpu_adapter_display_mode(runtime, adapter, &mode))) g.display_format = mode.format;
  if (!gfx_create_device() || !gfx_device_meets_requirements(g.caps)) return false;
  g.monitor = gpu_adapter_monitor(runtime, adapter);
  g.lost = g.recreate = g.mode_change = 0;
  gfx_create_dynamic_buffers();
  return true;
}

void gfx_device_shutdown() {
  GfxDeviceRecord& g = g_gfx_device;
  // A start-up that never ran leaves an empty list.
  if (!sentinel()->next) dlist_init(sentinel());
  gfx_release_dynamic_buffers();
  // Listeners and resources are told while the device still exists, since a resource may need it
  // to release its objects.
  gfx_notify_device_listeners(GFX_DEVICE_GOING, false);
  gfx_resources_destroy();
  gpu_release_device(g.device);
  g.device = nullptr;
  if (g_main_window.window) wnd_send_message(g_main_window.window, WND_MSG_CLOSE, 0, 0);
  gpu_runtime_release(g.runtime);
  g.runtime = nullptr;
  DeviceResource* s = sentinel();
  // Clearing both links makes gfx_resource_linked return false for each former member, so a late
  // gfx_resource_unlink does not touch the emptied list.
  for (DeviceResource* r = s->next; r != s;) {
    DeviceResource* next = r->next;
    r->prev = r->next = nullptr;
    r = next;
  }
  dlist_init(s);
  // The pools were carved from the arena at start-up; a later start carves
  // them again.
  gfx_drop_buffer_pools();
  gfx_drop_shader_pools();
  gfx_clear_shader_pack_slots();  // their records name the dropped shader objects
  gfx_drop_texture_pools();
  gfx_drop_target_pools();
}

// ---- Resource list ----------------------------------------------------------

void gfx_resource_link(DeviceResource* resource) { dlist_push_back(sentinel(), resource); }

void gfx_resource_unlink(DeviceResource* resource) {
  if (resource->prev) dlist_remove_clear(resource);
}

bool gfx_resource_linked(const DeviceResource* resource) { return resource->prev != nullptr; }

void gfx_resources_lose() {
  // Resets that keep failing come here again with the state already at lost; the test then keeps
  // on_lost from running a second time.
  if (g_gfx_device.resource_state < GFX_RESOURCES_LOST) for_each_resource(&DeviceResourceOps::on_lost);
  gfx_release_idle_targets();
  g_gfx_device.resource_state = GFX_RESOURCES_LOST;
}

void gfx_resources_destroy() {
  gfx_resources_lose();
  if (g_gfx_device.resource_state < GFX_RESOURCES_DESTROYED) for_each_resource(&DeviceResourceOps::on_destroy);
  g_gfx_device.resource_state = GFX_RESOURCES_DESTROYED;
}

void gfx_resources_restore() {
  // Read up front because the old state is still needed after the record's is overwritten.
  // Destroyed gives on_create for the whole list and then on_reset; lost gives on_reset alone, and
  // flagged listeners are skipped.
  uint8_t state = g_gfx_device.resource_state;
  if (state == GFX_RESOURCES_DESTROYED) for_each_resource(&DeviceResourceOps::on_create);
  if (state >= GFX_RESOURCES_LOST) for_each_resource(&DeviceResourceOps::on_reset);
  g_gfx_device.resource_state = GFX_RESOURCES_OPERATIONAL;
  gfx_notify_device_listeners(GFX_DEVICE_USABLE, state == GFX_RESOURCES_LOST);
}

// ---- Listeners --------------------------------------------------------------

bool gfx_add_device_listener(DeviceListenerFn fn, void* argument, bool skip_on_plain_loss) {
  GfxDeviceRecord& g = g_gfx_device;
  // A null function marks a removed entry, so it cannot be registered.
  if (!fn || g.listener_count >= kDeviceListenerCapacity) return false;
  g.listeners[g.listener_count++] = {0, fn, argument, uint8_t(skip_on_plain_loss)};
  return true;
}

void gfx_remove_device_listener(void* argument, DeviceListenerFn fn) {
  GfxDeviceRecord& g = g_gfx_device;
  for (uint8_t i = 0; i < g.listener_count; i++) {
    DeviceListener& e = g.listeners[i];
    if (e.argument != argument || e.fn != fn) continue;
    // During a walk the entry is only blanked, because moving entries could make the walk miss
    // one. Outside a walk the last entry fills the gap, so the order of registration is not kept.
    if (g.listener_walk != kNoListenerWalk) {
      e.fn = nullptr;  // the walk completes the removal
    } else {
      e = g.listeners[g.listener_count - 1];
      g.listeners[--g.listener_count] = {};
    }
    return;
  }
}

// The walk goes by index and rereads the count, since a call may add or remove entries. With A, B
// and C, where A removes itself, C moves to position 0 and is called next, then B, and the count
// ends at 2.
void gfx_notify_device_listeners(int event, bool skip_flagged) {
  GfxDeviceRecord& g = g_gfx_device;
  uint8_t i = 0;
  while (i < g.listener_count) {
    g.listener_walk = i;
    DeviceListener& e = g.listeners[i];
    if (e.fn && !(skip_flagged && e.skip_on_plain_loss)) e.fn(event, e.argument);
    if (!g.listeners[i].fn) {
      // Removed during its call: the last entry takes its place and is
      // visited at the same position.
      g.listeners[i] = g.listeners[g.listener_count - 1];
      g.listeners[--g.listener_count] = {};
      continue;
    }
    i++;
  }
  // Entries before the current one that were removed during the walk.
  uint8_t kept = 0;
  for (uint8_t k = 0; k < g.listener_count; k++)
    if (g.listeners[k].fn) g.listeners[kept++] = g.listeners[k];
  for (uint8_t k = kept; k < g.listener_count; k++) g.listeners[k] = {};
  g.listener_count = kept;
  g.listener_walk = kNoListenerWalk;
}

// ---- Loss and recovery ------------------------------------------------------

void gfx_reset_device() {
  GfxDeviceRecord& g = g_gfx_device;
  gfx_notify_device_listeners(GFX_DEVICE_GOING, true);
  gfx_resources_lose();
  // Set before the reset is tried, so each early return below leaves the loss pending.
  g.lost = 1;
  if (!g.device) return;
  GpuPresentParams params = g.params;
  GpuResult r = gpu_reset(g.device, &params, fullscreen_mode());
  // A removed device cannot be reset; the flag sends the next gfx_check_device through
  // gfx_apply_display_settings.
  if (r == GPU_DEVICE_REMOVED) {
    g.recreate = 1;
    return;
  }
  if (r == GPU_DEVICE_LOST || r == GPU_INVALID_CALL || r == GPU_DEVICE_HUNG) return;
  g.params = params;
  gfx_resources_restore();
  g.lost = 0;
  gfx_apply_default_states();
}

bool gfx_recreate_device() {
  GfxDeviceRecord& g = g_gfx_device;
  // Passing false also reaches the listeners that skip plain resets, because the device itself is
  // replaced.
  gfx_notify_device_listeners(GFX_DEVICE_GOING, false);
  gfx_resources_destroy();
  gpu_release_device(g.device);
  g.device = nullptr;
  // On failure the device stays null and both flags keep their values, so a pending request stays
  // pending.
  if (!gfx_create_device()) return false;
  gfx_resources_restore();
  g.lost = 0;
  g.recreate = 0;
  gfx_apply_default_states();
  gfx_reset_state_contexts();
  return true;
}

bool gfx_check_device() {
  GfxDeviceRecord& g = g_gfx_device;
  if (g.recreate) {
    gfx_apply_display_settings();
    if (!g.device) return false;
  }
  if (!g.device) {
    if (!g.lost) return false;
    gfx_apply_display_settings();
    if (!g.device) return false;
  }
  if (!g.lost) return true;
  GpuResult state = gpu_device_state(g.device);
  // The loss is turned into a re-creation, which starts with the next call; this frame is not
  // drawn.
  if (state == GPU_DEVICE_REMOVED) {
    g.lost = 0;
    g.recreate = 1;
    return false;
  }
  if (state != GPU_OK && state != GPU_DEVICE_NOT_RESET) return false;
  GpuDisplayMode mode = {};
  gpu_adapter_display_mode(g.runtime, g.adapter, &mode);
  // A plain reset is enough only while the adapter's display format is unchanged and the
  // parameters already match the wanted screen state.
  if (mode.format == g.display_format && bool(g.fullscreen) == !g.params.windowed) gfx_reset_device();
  else gfx_apply_display_settings();
  return !g.lost;
}

void gfx_present() {
  GfxDeviceRecord& g = g_gfx_device;
  if (!g.device) return;
  if (g.pacing_enabled) {
    if (g.params.presentation_interval != GPU_PRESENT_INTERVAL_ONE) gfx_pace_frame();
    else gfx_pace_vsync_frame();
  }
  GpuResult r = gpu_present(g.device);
  if (!gpu_failed(r)) return;
  // Nothing is repaired here; the flags wait for gfx_check_device.
  if (r == GPU_DEVICE_REMOVED) g.recreate = 1;
  else g.lost = 1;
}

void gfx_device_end_frame() {
  // Textures are unbound first, so that no stage still refers to a render target that the eviction
  // releases.
  gfx_unbind_all_textures();
  gfx_evict_idle_targets();
}

uint32_t gfx_adapter_description(char* out, uint32_t out_size) {
  GpuAdapterIdentifier id;
  // Terminated before anything can fail, so a caller that gets 0 back still has an empty string.
  if (out_size) out[0] = 0;
  if (!g_gfx_device.runtime || gpu_failed(gpu_adapter_identifier(g_gfx_device.runtime, g_gfx_device.adapter, &id)))
    return 0;
  if (out_size) {
    uint32_t limit = out_size < 512 ? out_size : 512;
    uint32_t n = 0;
    // Testing n + 1 keeps room for the closing zero: a size of 4 takes at most three characters.
    while (n + 1 < limit && id.description[n]) {
      out[n] = id.description[n];
      n++;
    }
    out[n] = 0;
  }
  // Vendor 0x1234 with device 0x5678 gives 0x12345678.
  return id.vendor_id << 16 | (id.device_id & 0xffff);
}
