// Default settings by graphics processor: the adapter table's level of the
// processor gives the video flags and the display mode a first run starts
// with. Main thread only.
#pragma once
#include <cstdint>

struct AdapterRow;

struct AdapterDefaults {
  uint8_t video_flags;
  int mode_index;  // into the display-mode table
};

// The row with that PCI id (vendor << 16 | device) when it is not 0, else
// the first row whose name the description contains (A-Z matched without
// case); null when unknown. The result is remembered for the defaults below.
const AdapterRow* gfx_match_adapter(uint32_t pci_id, const char* description);
// The video flags of the level's quality (unknown processors: quality 1)
// and the mode nearest the level's default size (unknown: 1280x720).
AdapterDefaults gfx_adapter_defaults(const char* description, uint32_t pci_id);
// A display well above the level's default size (at least a tenth of the
// way to its large size) gets the level's reduced quality.
void gfx_apply_adapter_defaults(uint32_t pixel_count);
// The remembered level's default size: width in the low 16 bits, height in
// the high 16 bits.
uint32_t gfx_default_resolution();
