// The timed tone: a sustained note that a level's time-window events start.
// While it runs, the tone loop sounds at the pitch of the song's melody at
// the window's note, fading in over its first four rows and out over the row
// after its end, and switching at once to its reversed form when the song
// runs backwards. One per player's level. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"

struct PlayerLevel;
struct MelodyView;

struct TimedTone {
  PlayerLevel* level;
  uint32_t sound;  // instance handle, 0 none
  float fade;      // 0..1
  float gain;      // 0..1, set with the fade
  float start, end;  // rows; kNoTime when unset
  float pitch;     // speed factor, 2^(-11/12)..1
  uint32_t seed;
  uint8_t reversed;  // the direction the sound was started in
};

constexpr float kToneFadeInRows = 4.0f;

// The speed factor of melody note `n` (past the end: the last note; no
// melody: note 0 with key 0).
float play_tone_pitch(const MelodyView& melody, uint32_t value);
// Clears the tone at the level's start and reset (no sound, no window).
void play_clear_timed_tone(TimedTone* tone, PlayerLevel* level);
// Starts a window: releases the sound, takes start, end, a new seed and the
// pitch of note `n` of the play's melody.
void play_reset_timed_tone(TimedTone* tone, uint32_t count, float start, float end);
// One frame at song rows `t`, the play running backwards or not.
void play_step_timed_tone(TimedTone* tone, float time, bool reversed);

// Where the tone's tube starts (row -2.2 at the ship's lane position) and
// its length on screen.
struct TonePlacement {
  Vec4 origin;
  float length;
};
TonePlacement play_tone_placement(int32_t player, float lane_position);
// The emitter's time at display row d, seconds: the time since the start
// while the tone runs; after its end, the run's length plus the rows since
// the end x `time_factor`, with `end_time` the run's length (else left
// alone). False in the tone's first 2^-16 seconds.
bool play_tone_emitter_time(const TimedTone* tone, float distance, float rows_per_second, float time_factor, double* time,
                            double* end_time);
// Once a frame from the level's draw while the tone runs at display row d:
// the beat flash at the tube's origin and the tone's emitter.
void play_draw_timed_tone(const TimedTone* tone, int32_t player, float lane_position, float distance, float rows_per_beat,
                          float rows_per_second);

struct ToneLayerRow;
// What one tube layer draws with this frame: its scroll rates and offsets
// drawn from the tone's seed (which advances), its colour times the fade.
struct ToneLayerDraw {
  float rate_u, rate_v;
  float offset_u, offset_v;
  float colour[4];
};
ToneLayerDraw play_tone_layer_draw(const ToneLayerRow& row, uint32_t* seed, float fade);

// The tube: four layers drawn from the tone buffers (the dome's trig table
// as 24-byte vertices, format 15, through the general pack's textured,
// vertex-colour, scrolling pair 68), each tinted by its layer's colour x the
// fade and its texture scrolled by its rates over the tone's seconds from
// its offsets. The tube faces the camera from its origin, scaled (L, L, 1.2 L).
constexpr uint32_t kToneTubeTexture = 556;  // the plain flash's glow
constexpr uint32_t kToneTubePair = 68;
constexpr uint32_t kToneTubeFormat = 15;
constexpr float kToneTubeDepth = 1.2f;
uint32_t play_tone_tube_style_word();
// The tube's world matrix for an origin, length and camera position.
Mat34 play_tone_tube_matrix(const Vec4& origin, float length, const Vec4& camera);
// Pushes the four layers on the flash layer; the seed advances per layer.
// How many were pushed (0 without the buffers or layers).
int32_t play_push_tone_tube(const Mat34& world, uint32_t seed, float fade, float seconds);
