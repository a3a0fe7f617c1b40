// Default detail levels of graphics processors: the adapter table, the
// settings of each level, and the video-flag presets of the quality indices.
#pragma once
#include <cstdint>

// A graphics processor known by a substring of its description, or by its
// PCI id (vendor << 16 | device; 0 matches by name only).
struct AdapterRow {
  const char* name;
  uint32_t pci_id;
  uint32_t level;  // 0-5
};

struct AdapterLevelRow {
  uint32_t quality;  // index into the quality presets
  uint16_t default_width;
  uint16_t default_height;
  uint32_t reduced_quality;  // for displays well above the default size
  uint16_t large_width;      // 0x0: the level has no large size
  uint16_t large_height;
};

constexpr uint32_t kAdapterRowCount = 54;
constexpr uint32_t kAdapterLevelCount = 6;
constexpr uint32_t kVideoQualityPresetCount = 4;

// In matching order: longer names stand before their prefixes.
extern const AdapterRow kAdapterRows[kAdapterRowCount];
extern const AdapterLevelRow kAdapterLevels[kAdapterLevelCount];
// Video flags of each quality index.
extern const uint8_t kVideoQualityPresets[kVideoQualityPresetCount];
