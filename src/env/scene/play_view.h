// The song play's view as the environments read it. The play hands its
// view to each kind operation it calls; the operation makes it the view of
// the call (EnvPlayViewScope) and the readers below, deep in the fields,
// bands and scenes, answer from it. Outside any call they answer as a view
// without a play. Main thread only.
#pragma once
#include <cstdint>

struct PlayView;

// Makes `view` the view of the running call until the scope ends (scopes
// nest: the previous view comes back).
class EnvPlayViewScope {
 public:
  explicit EnvPlayViewScope(const PlayView& view);
  ~EnvPlayViewScope();
  EnvPlayViewScope(const EnvPlayViewScope&) = delete;
  EnvPlayViewScope& operator=(const EnvPlayViewScope&) = delete;

 private:
  const PlayView* previous_;
};

// A hue's colour through the view's hue table; without it a plain white at
// the alpha.
uint32_t env_hue_colour(int32_t hue_degree, uint8_t alpha, float saturation);
// Up to `count` music values (the rest 0).
void env_music_values(float* out, uint32_t count);
// The music values of the mask's bits in order, at most `capacity` of them
// (a mask of more bits gives none); how many (none without the play's).
int32_t env_gather_music_params(uint32_t mask, float* out, int32_t capacity);
// The song position and end in seconds.
float env_song_seconds();
float env_song_end_seconds();
// The envelope's first `count` bands at `seconds`; zeros past its bands or
// without one.
void env_sample_envelope(float seconds, float* out, int32_t count);
// The display offset and the rewinding flag.
float env_display_offset_seconds();
bool env_play_rewinding();
// Whether a sequence driver holds the camera (the scene must not move it).
bool env_camera_held();
// Whether a song is being played, and its rows per second (0: none).
bool env_song_active();
float env_song_rows_per_second();
// The song's difficulty index (0 without a song).
int32_t env_song_difficulty();
// The camera tracks' time: max(0, song position + display offset).
float env_camera_track_seconds();
// The power-window level, limited to [0, 1].
float env_power_level();

// A ship time offset a background hands over at its reset: kept here until
// the caller of the reset takes it for the song play (-1e30: none; taking
// clears it).
void env_offer_ship_time_offset(float offset);
float env_take_ship_time_offset();

// The record of four floats a background hands the first player level while
// it runs (its fuel warning notes that one is given); null: none.
void env_set_player_record(const float* record);
const float* env_player_record();
