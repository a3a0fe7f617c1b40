// The four kinds of animated 3D text panel (menu title sign, the two-flap
// menu line, the narrow flap and the revolving two-line sign): their model,
// parts, LED lines and every constant of their motion, one row per kind, and
// the small records the panel lines read (fonts, the text-change slide, the
// meter's ramp). Any thread (the tables are constant).
#pragma once
#include <cstdint>

constexpr uint32_t kTextPanelKindCount = 4;
constexpr uint32_t kTextPanelMaxNodes = 7;
constexpr uint32_t kTextPanelMaxParts = 2;
constexpr uint32_t kTextPanelMaxLines = 2;
// Namespace of the kinds' model link rows.
constexpr uint32_t kTextPanelModelNamespace = 0x35c54a4au;

// How the reveal swings: flaps fall open from a half turn; the slide kind
// moves its lines from 1.0 to 0.
enum TextPanelRevealStyle : uint8_t { TEXT_PANEL_REVEAL_FLAP = 0, TEXT_PANEL_REVEAL_SLIDE = 1 };

struct TextPanelKindRow {
  uint32_t model_key;  // name of the model link row
  uint8_t parts;       // model instances of a panel
  uint8_t burst_count;
  float scale;         // model scale and mirror factor
  float entry_offset;  // start distance beyond the view edge
  const char* const* node_names;  // nodes the code poses; node 0 is the hinge
  uint8_t node_count;
  uint8_t hinge_node;
  float emitter_offset[3];
  float width;         // full width of the line plane when open
  float plane_height;  // height of the line plane; half of it places the focus point
  float plane_offset[3];
  uint8_t reveal_steps;
  uint8_t reveal_style;  // TextPanelRevealStyle
  uint8_t has_text_change;
  uint8_t lines;
  uint8_t boards_per_line;
  float led_scale;
  int16_t margin_x, margin_y;  // dark LEDs around the text area
  uint16_t text_columns, text_rows;
  float box_corners[2][4];
  float particle_period;  // seconds between box-particle waves
  float wave_length;      // seconds each wave is emitted
  uint8_t sparkles;       // random sparkles on the line boards
  float sparkle_rates[2]; // range of sparkles per update
  float reveal_stiffness;
  uint8_t idle_glint;
  uint8_t font;           // row of kTextPanelFonts
};

extern const TextPanelKindRow kTextPanelKinds[kTextPanelKindCount];

// Font of a kind's lines: font slot, size row, alignment (0 left, 1 right,
// 2 centre), y offset, and the normal and dim colour factors.
struct TextPanelFontRow {
  uint8_t font_slot;
  uint8_t size_row;
  uint8_t align;
  int8_t y_offset;
  float normal[4];
  float dim[4];
};
extern const TextPanelFontRow kTextPanelFonts[2];

// The animated text change of the sign kind: the slide's spring and start,
// its direction (1 vertical, 0 sideways) and the sparkles on its edge.
struct TextPanelChangeRow {
  float stiffness;
  float start;
  uint8_t vertical;
  uint8_t sparkle_depth;
  float sparkle_rate;  // LEDs per update
};
extern const TextPanelChangeRow kTextPanelChange;

// The ten-bar meter: bar heights, the colour ramp's keys (position,
// ARGB) and its eight samples.
constexpr uint32_t kTextPanelMeterBars = 10;
constexpr uint32_t kTextPanelMeterRampSize = 8;
constexpr uint32_t kTextPanelMeterWidth = 39;  // LED columns of the ten bars
extern const uint8_t kTextPanelMeterBarHeights[kTextPanelMeterBars];
struct TextPanelRampKey {
  float position;
  uint32_t colour;  // 0xAARRGGBB
};
extern const TextPanelRampKey kTextPanelMeterRamp[3];
constexpr uint32_t kTextPanelMeterUnlit = 0xFF323232u;
