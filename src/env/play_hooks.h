// What the environments take from the song play above them: the hue table
// the field points are coloured from and the music-reactive values their
// sizes follow. Filled by app; every entry may be null (tests install fakes).
// Main thread only.
#pragma once
#include <cstdint>

struct LoadMaskArrays;

struct EnvPlayHooks {
  // Filled by app from the built-in hue table's play_hue_table_colour: ARGB of a hue in
  // degrees at an alpha and saturation.
  uint32_t (*hue_colour)(int32_t hue_degree, uint8_t alpha, float saturation);
  // Filled by app from play's play_gather_music_params: the values of the
  // mask's bits in order; returns how many.
  int32_t (*gather_music)(uint32_t mask, float* out);
  // Filled by app from the song clock: the song position in seconds
  // (negative in the lead-in) and the song's end in seconds.
  float (*song_seconds)();
  float (*song_end_seconds)();
  // Filled by app from play's power windows: the level of the active power
  // window, 0..1 (0 without one).
  float (*power_level)();
  // Filled by app from play's play_set_time_offsets: the ship's time offset
  // a background hands over at its reset (-1e30: none).
  void (*set_time_offsets)(float offset);
};
void env_set_play_hooks(const EnvPlayHooks* hooks);

// What the environments ask of the song play while a level's package is
// planned. Filled by app; the entry may be null.
struct EnvLevelLoadHooks {
  // Filled by app from play's play_request_level_subasset: marks a level's
  // sub-asset (a built-in texture id) with the level's load bit.
  uint32_t (*request_level_subasset)(uint32_t index, LoadMaskArrays* out, int32_t level);
};
void env_set_level_load_hooks(const EnvLevelLoadHooks* hooks);

// What the flyby field reads of the song play besides its clock. Filled by
// app; every entry may be null.
struct EnvMusicClockHooks {
  // Filled by app from play's play_sample_song_envelope over the playing song's
  // analysis: the envelope's bands at `seconds` into out[0..count) (zeros
  // past the bands or without a song).
  void (*sample_envelope)(float seconds, float* out, int32_t count);
  // Filled by app from the play's options: the display offset in seconds
  // that the picture's clocks add.
  float (*display_offset_seconds)();
  // Filled by app from the play's clock: its rewinding flag.
  bool (*rewinding)();
};
void env_set_music_clock_hooks(const EnvMusicClockHooks* hooks);

// A hue's colour through the hook; without it a plain white at the alpha.
uint32_t env_hue_colour(int32_t hue_degree, uint8_t alpha, float saturation);
// Up to `count` music values (the rest 0).
void env_music_values(float* out, uint32_t count);
// The music values of the mask's bits in order through the hook, at most
// `capacity` of them (a mask of more bits gives none); how many.
int32_t env_gather_music_params(uint32_t mask, float* out, int32_t capacity);
// The song position and end in seconds through the hooks; 0 without them.
float env_song_seconds();
float env_song_end_seconds();
// The envelope's first `count` bands at `seconds` through the hook; zeros
// without it.
void env_sample_envelope(float seconds, float* out, int32_t count);
// The display offset and the rewinding flag through the hooks; 0 and false
// without them.
float env_display_offset_seconds();
bool env_play_rewinding();
// The power-window level through the hook, limited to [0, 1]; 0 without it.
float env_power_level();
// Hands a ship time offset to the song play; nothing without the hook.
void env_set_time_offsets(float offset);
// A level's sub-asset requested while marking preloads; nothing without the
// hook.
void env_request_level_subasset(uint32_t index, LoadMaskArrays* out, int32_t level);
