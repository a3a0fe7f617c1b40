// What the effects and the environments see of the song play: one value
// the play builds from its state and hands down with each update and draw
// call, in place of their asking the play back. Declared here, in the
// lowest layer that takes it, so that fx and env (above it) share it.
// A default-made view is "no play": no song, no music, no power, lanes
// drawing their own colour copies and points without a hue table (white).
// Main thread only.
#pragma once
#include <cstdint>

struct SpectrumView;

// The play's music values: four band levels, the beat pulse and the
// analysis envelope's values.
constexpr int32_t kPlayViewMusicValues = 11;
// The lanes and colour slots the colour-copy table covers; the last slot
// column stands for every slot past the others.
constexpr int32_t kPlayViewLanes = 10;
constexpr int32_t kPlayViewColourSlots = 9;

struct PlayView {
  // The song clock in seconds: position (negative in the lead-in), end,
  // the display offset the picture's clocks add, and the rewinding flag.
  float song_seconds = 0.0f;
  float song_end_seconds = 0.0f;
  float display_offset_seconds = 0.0f;
  bool rewinding = false;
  // A sequence driver (the ending) places the camera itself: the scene
  // leaves the camera alone while it does.
  bool camera_held = false;
  // Whether a song is being played (set from its start to its leaving), and
  // its rows per second (0 without a song), the unit of its onsets.
  bool song_active = false;
  float rows_per_second = 0.0f;
  // The song's difficulty index (0 without a song).
  int32_t difficulty = 0;
  // The active power window: its level at the song clock and the tint
  // strength it ramps to (both 0..1, 0 without one).
  float power_level = 0.0f;
  float power_tint = 0.0f;
  // Music: whether the values below come from a play (without one there
  // are none to gather), the band levels, the beat pulse and the envelope's
  // values now; the envelope sampled ahead reads `envelope` (null: zeros).
  bool music_given = false;
  float band_levels[4] = {};
  float beat_pulse = 0.0f;
  float music_values[kPlayViewMusicValues] = {};
  const SpectrumView* envelope = nullptr;
  // Lanes of the song and the colour copy each lane draws for each colour
  // slot; without a table (or past its lanes) a lane draws its own copy.
  int32_t lane_count = 0;
  bool lane_colours_given = false;
  int8_t lane_colours[kPlayViewLanes][kPlayViewColourSlots] = {};
  // ARGB of a hue in degrees at an alpha and saturation: the game's hue
  // table; null: plain white at the alpha.
  uint32_t (*hue_colour)(int32_t hue_degree, uint8_t alpha, float saturation) = nullptr;
};
