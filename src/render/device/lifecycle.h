// The one graphics device of the process and what keeps it usable: the
// device record, the list of device resources that are released and made
// again around a reset or a new device, and the device-event listeners.
// Main thread only.
#pragma once
#include <cstdint>

#include "platform/gpu/gpu.h"

// ---- Device resources -------------------------------------------------------

struct DeviceResource;

// What a resource does around device events, in this order of slots.
struct DeviceResourceOps {
  void (*on_destroy)(DeviceResource* self);  // the device is about to be released
  void (*on_create)(DeviceResource* self);   // a new device exists
  void (*on_lost)(DeviceResource* self);     // default-pool objects must go before a reset
  void (*on_reset)(DeviceResource* self);    // the reset succeeded
};

// Linked into the device's circular resource list; embedded first in every
// object that holds device objects. A zeroed resource is unlinked.
struct DeviceResource {
  const DeviceResourceOps* ops;
  DeviceResource* prev;
  DeviceResource* next;
};

enum : uint8_t {
  GFX_RESOURCES_OPERATIONAL = 0,
  GFX_RESOURCES_LOST = 1,       // every on_lost ran
  GFX_RESOURCES_DESTROYED = 2,  // every on_destroy ran too
};

// ---- Device listeners -------------------------------------------------------

enum : int {
  GFX_DEVICE_USABLE = 0,  // the device is usable again
  GFX_DEVICE_GOING = 1,   // the device is about to be lost or released
};

using DeviceListenerFn = void (*)(int event, void* argument);

struct DeviceListener {
  uint32_t reserved;
  DeviceListenerFn fn;
  void* argument;
  uint8_t skip_on_plain_loss;  // not told about a reset, only about a new device
};
constexpr uint8_t kDeviceListenerCapacity = 8;
constexpr uint8_t kNoListenerWalk = 255;

// ---- The device record ------------------------------------------------------

// Video flags (the quality settings of the device).
enum : uint8_t {
  GFX_VIDEO_ANTIALIAS = 0x01,  // four samples
  GFX_VIDEO_VSYNC = 0x02,
  GFX_VIDEO_TINT = 0x04,
  GFX_VIDEO_BLOOM = 0x08,
  GFX_VIDEO_SHADOWS = 0x10,
};

// Device settings: byte 0 reserved, byte 1 the multisample byte (low nibble
// the sample count, high nibble the quality level), byte 2 reserved.
constexpr uint8_t kDeviceSettingsLength = 3;
struct DeviceSettingsBlock {
  uint8_t length;
  uint8_t bytes[kDeviceSettingsLength];
};

// What the frame renderer supplies to the device's start-up, in this order.
struct DeviceSettingsProvider {
  void (*adjust_size)(int32_t* out_width, int32_t* out_height, int32_t width, int32_t height);
  // Writes the device settings bytes for a back buffer of this size.
  void (*fill_settings)(uint8_t* out, int32_t width, int32_t height);
  // The device and the renderer's tables are ready.
  void (*after_init)(int32_t width, int32_t height);
};

struct AdapterRow;

struct GfxDeviceRecord {
  GpuRuntime* runtime;
  GpuDevice* device;
  GpuPresentParams params;
  uint32_t adapter;
  uint32_t monitor;          // of the adapter, numbered as the window layer numbers monitors
  GpuFormat display_format;  // of the adapter when the device was made
  GpuCaps caps;
  GpuDisplayMode fullscreen_mode;  // the selected mode, used while full screen is wanted
  GpuFormat back_buffer_format;
  GpuFormat depth_format;
  uint8_t lost;         // a reset is pending
  uint8_t recreate;     // the device must be released and made again
  uint8_t mode_change;  // apply the display settings at the next frame begin
  uint8_t pacing_enabled;
  uint8_t fullscreen;  // wanted state
  uint8_t pacing_on;
  uint8_t vsync_unthrottled;  // vertical sync is on but presents do not wait: paced instead
  uint16_t fast_presents;     // presents in a row that came within 3/4 of the display period
  int64_t last_present_stamp;
  int32_t client_width;  // of the main window, as last read
  int32_t client_height;
  uintptr_t window_monitor;  // the main window's monitor, as last read
  uint8_t video_flags;
  uint8_t msaa_supported;
  uint8_t cursor_hidden;  // the frame begin hid the cursor for full screen
  DeviceSettingsBlock settings;
  DeviceSettingsBlock pending_settings;  // taken by the next frame begin
  uint8_t settings_pending;
  const DeviceSettingsProvider* provider;
  int16_t selected_mode;            // index into the display-mode table, -1 for none
  const AdapterRow* adapter_row;    // the adapter table's row of this processor, null when unknown

  DeviceResource resources;  // sentinel of the circular list
  uint8_t resource_state;
  DeviceListener listeners[kDeviceListenerCapacity];
  uint8_t listener_count;
  uint8_t listener_walk;  // index being called, kNoListenerWalk outside a walk
};

extern GfxDeviceRecord g_gfx_device;

// The device the renderer's own calls go to, and a render state set on it
// directly (past the state shadow).
inline GpuDevice* gfx_dev() { return g_gfx_device.device; }
inline void gfx_device_state(GpuRenderState state, uint32_t value) { gpu_set_render_state(gfx_dev(), state, value); }
// The copy of the video flags that the frame passes read.
extern uint8_t g_gfx_video_flags;

// Stores the video flags in both copies, without antialiasing when the
// device does not support it.
void gfx_set_video_flags(uint8_t flags);
// Reads the main window's client size and monitor into the device record.
void gfx_read_client_size();

// ---- Start-up and shutdown --------------------------------------------------

// First step of the device's start-up: an empty resource list, the pools of
// buffers, textures, render targets and shader objects taken from the arena,
// no stage owners and no listeners.
void gfx_device_create_pools();
// True when a device with these capabilities can run the renderer: shader
// model 3.0, textures of any size, cube and volume textures.
bool gfx_device_meets_requirements(const GpuCaps& caps);
// Makes the device on an adapter with the given parameters (the window is in
// them) and, when it is strong enough, the dynamic buffers. False when no
// device or too weak a device came up; the caller reports it.
bool gfx_device_start(GpuRuntime* runtime, uint32_t adapter, const GpuPresentParams& params);
// The device's start-up: pools, the runtime of the chosen backend, the
// display modes, the main window (created hidden) and the device with its
// dynamic buffers. False when no device, or too weak a device, came up.
bool gfx_device_start_up(GpuFormat back_buffer_format, GpuFormat depth_format,
                         const DeviceSettingsProvider* provider);
// gfx_device_start_up, ending the process with the system's message when the
// graphics hardware cannot run the game.
void gfx_device_init(GpuFormat back_buffer_format, GpuFormat depth_format, const DeviceSettingsProvider* provider);
// Presentation parameters, adapter, default settings and multisampling for
// the main window, then the device.
void gfx_setup_device(GpuFormat back_buffer_format, GpuFormat depth_format, const DeviceSettingsProvider* provider);
// Releases the dynamic buffers, tells the listeners, destroys every
// resource, releases the device, closes the main window, releases the
// runtime and empties the list.
void gfx_device_shutdown();
// Creates the device from the record's runtime, adapter and parameters (and
// its full-screen mode when not windowed) and reads its capabilities.
bool gfx_create_device();

// ---- Resource list ----------------------------------------------------------

void gfx_resource_link(DeviceResource* resource);
void gfx_resource_unlink(DeviceResource* resource);
bool gfx_resource_linked(const DeviceResource* resource);
// on_lost of every resource (once), then the idle render targets go.
void gfx_resources_lose();
// Lose, then on_destroy of every resource (once).
void gfx_resources_destroy();
// on_create after a destroy, on_reset after a loss, then the listeners hear
// that the device is usable.
void gfx_resources_restore();

// ---- Listeners --------------------------------------------------------------

// False when the table is full.
bool gfx_add_device_listener(DeviceListenerFn fn, void* argument, bool skip_on_plain_loss);
// A listener may remove itself (or another) from inside its own call.
void gfx_remove_device_listener(void* argument, DeviceListenerFn fn);
void gfx_notify_device_listeners(int event, bool skip_flagged);

// ---- Loss and recovery ------------------------------------------------------

// Releases what a reset needs released and resets the device with the
// record's parameters; afterwards the device is usable, still lost, or
// marked for re-creation.
void gfx_reset_device();
// Destroys every resource, releases the device, makes a new one and
// restores everything on it. False when no device came up.
bool gfx_recreate_device();
// Fills the parameters for the wanted state (full screen in the selected
// mode, or windowed at the window's size kept within the sizing limits) and
// gives their adapter. When that adapter cannot take them, the parameters
// stay as they were and the current adapter is given.
uint32_t gfx_choose_device_params(uint8_t multisample);
// Applies the record's display settings: a reset when the device can keep
// its adapter, else a new device.
void gfx_apply_display_settings();
// Whether the device can draw this frame; recovers it when it can.
bool gfx_check_device();
// Frame begin: pumps the window's messages, applies requested settings and
// display-mode changes, recovers a lost device (ending the process when it
// cannot), keeps the video flags in step with the device, discards the
// dynamic buffers and hides the cursor in full screen. False when the
// window has asked to quit.
bool gfx_device_begin_frame();
// Pauses between the frame begin's tries to recover the device (tests make
// it return at once).
using GfxSleepFn = void (*)(uint32_t ms);
extern GfxSleepFn g_gfx_retry_sleep;
// A front end asks for new device settings; the next frame begin takes them.
void gfx_request_device_settings(const uint8_t bytes[kDeviceSettingsLength]);
// Presents the frame; a failure marks the device lost (or for re-creation).
void gfx_present();
// After the present: no texture stays bound, and render targets unused for
// long are released.
void gfx_device_end_frame();
// Waits for the display before a present while vertical sync is off.
void gfx_pace_frame();
// The same with vertical sync on, for presents that do not wait (see frame_pacing.h).
void gfx_pace_vsync_frame();

// The adapter's description (at most 512 characters with the closing zero)
// and its PCI id (vendor << 16 | device).
uint32_t gfx_adapter_description(char* out, uint32_t out_size);

// ---- Adapters ---------------------------------------------------------------

// Whether the adapter can make the renderer's device: the display mode (at
// least 200x150 when windowed), the back-buffer format with blending, the
// depth format, and the presentation interval when one is wanted.
bool gfx_check_adapter(uint32_t adapter, GpuFormat back_buffer_format, GpuFormat depth_format, bool windowed,
                       uint32_t interval);
// The main window's monitor (the primary when it lies on none); 0 without a
// window.
uintptr_t gfx_window_monitor();
// The first adapter that drives the monitor, -1 for none.
int gfx_adapter_of_monitor(uintptr_t monitor);
// The monitor's adapter when it passes the check, else the first other that
// does; -1 for none.
int gfx_choose_adapter(uintptr_t monitor, GpuFormat back_buffer_format, GpuFormat depth_format, bool windowed,
                       uint32_t interval);
// The quality level to use with a sample count (at most the wanted one),
// -1 when the back-buffer or the depth format cannot take the count.
int gfx_msaa_quality(uint32_t adapter, GpuFormat back_buffer_format, GpuFormat depth_format, uint32_t samples,
                     uint32_t wanted_quality);
