// The bits of the player's visual option word, one table for every reader:
// the section colours, the mirror switch, the power tint and the play
// screen's lane, zoom, item and speed options.
#pragma once
#include <cstdint>

enum VisualOptionBit : uint8_t {
  VISUAL_OPTION_ZOOM = 0,
  VISUAL_OPTION_LANE_TABLE_A = 1,  // lane colour table A, language-1 pickup texts, score pop-up prefix
  VISUAL_OPTION_LANE_COLOURS = 2,
  VISUAL_OPTION_COLOUR_EFFECTS = 3,
  VISUAL_OPTION_MIRROR = 4,
  VISUAL_OPTION_POWER_TINT = 5,  // power tint and its reverb
  VISUAL_OPTION_HIDE_PLAY_ITEMS = 6,
  VISUAL_OPTION_SPEED = 7,
  VISUAL_OPTION_SPARE = 8,  // reserved: no reader
};

struct VisualOptionRow {
  uint8_t bit;
  const char* name;
};
constexpr uint32_t kVisualOptionCount = 9;
extern const VisualOptionRow kVisualOptions[kVisualOptionCount];

// While the special overlay sequence runs only these bits are read.
constexpr uint32_t kVisualOptionOverlayMask = 0x2D;
