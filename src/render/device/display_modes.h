// The display modes offered to the player: one entry per size, monitor and
// adapter, named for the player and keyed for the video settings, and the
// choice between windowed and full screen. Main thread only.
#pragma once
#include <cstdint>

#include "platform/gpu/gpu_types.h"

constexpr int kDisplayModeCapacity = 128;
constexpr int kDisplayModeNameSize = 64;
constexpr int kDisplayModeKeySize = 66;

struct DisplayModeEntry {
  // "1280x720", or "1280x720, Monitor 2" on a machine with more monitors;
  // a second adapter on the same monitor adds its description.
  char name[kDisplayModeNameSize];
  // "1280x720, Monitor 2 (Adapter <32 hexadecimal digits>)": stable across
  // runs, stored in the video settings.
  char key[kDisplayModeKeySize];
  uint16_t width;
  uint16_t height;
  uint16_t refresh;  // Hz
  uint8_t monitor;   // index of the monitor, 0 for the first
  uint8_t adapter;
  uint16_t mode_index;  // in the adapter's list of modes
  uint8_t scanline_ordering;
};

struct DisplayModeTable {
  uint16_t count;
  DisplayModeEntry entries[kDisplayModeCapacity];
};
extern DisplayModeTable g_gfx_display_modes;

// Fills the table from every adapter that can make a full-screen device on
// a desktop monitor: sizes from small to large, each size with its most
// preferred refresh rate. Gives the count.
uint16_t gfx_enum_display_modes(DisplayModeEntry* out, GpuFormat back_buffer_format, GpuFormat depth_format);
// The entry of that size (on that monitor index unless -1); else the nearest
// in pixel count among those of about the same aspect ratio; else the
// nearest in pixel count. Null for an empty table.
const DisplayModeEntry* gfx_find_mode_by_size(int32_t height, int32_t width, int32_t monitor);
// The entry of that size at 59 or 60 Hz on the first monitor, -1 for none.
int gfx_find_mode_exact(int32_t height, int32_t width);
// gfx_find_mode_exact, else the nearest in pixel count at 59 or 60 Hz on the
// first monitor, else 0.
int gfx_choose_display_mode(int32_t width, int32_t height);
// The entry whose key is the text, -1 for none.
int gfx_find_display_mode(const char* key);
// The selected entry, null for none.
const DisplayModeEntry* gfx_selected_display_mode();

// Wants full screen on or off; turning it on needs a selected mode, and with
// `follow` the mode of the same size on the window's monitor is taken when
// there is one. The next frame begin applies it. 1 when the wish changed.
int gfx_set_fullscreen(bool on, bool follow);
// Selects an entry (an index below 0 keeps the selection and follows the
// window's monitor), wants full screen or not, and writes the settings.
void gfx_select_display_mode(int index, bool fullscreen);
// Alt+Enter: between windowed and full screen in the selected mode.
void gfx_toggle_fullscreen();
