// Pad rumble during a song: a pulse as each onset row of the music passes
// (strong for a lone beat, weaker inside a run), a short pulse after the
// scored events the play picks, and what the credits hold for a frame. One
// strength a frame goes to every rumble-capable XInput pad of player 0.
// Main thread only.
#pragma once
#include <cstdint>

// Per song slot: strengths of an isolated and a dense onset, pulse length.
struct RumbleSongParams {
  float isolated;
  float dense;
  float pulse_seconds;
};
extern const RumbleSongParams kRumbleSongParams[10];

// What the song play hands over each frame.
struct RumbleSongFrame {
  float rows;              // song time
  float rows_per_second;
  int32_t song_slot;
  bool went_back;          // time ran back this frame
  bool driver_active;      // a sequence driver plays: no onset pulses
  bool option_on;          // the saved options allow rumble
  float last_feedback;     // rows of the newest feedback pulse, -1e30 none
};

// Set by the credits before the next update; cleared by every update.
extern float g_rumble_held;
// While above 0 the pads get 0; counts down once an update.
extern uint8_t g_rumble_hold_off;
// Index into g_onset_rows of the onset the pulse looks at.
extern uint16_t g_rumble_onset_cursor;
// The strength last sent to each controller slot (-1 never), for checks.
extern float g_rumble_sent[8];

// Once a frame of song play; returns the strength sent.
float inp_update_rumble(const RumbleSongFrame& frame);
// On a song (re)start and the credits' reset: pads to 0 while a song runs,
// cursor, held value and hold-off back to 0.
void inp_rumble_reset();
// Sends a strength to every real, connected, rumble-capable XInput slot of
// player 0's list.
void inp_rumble_set_all(float strength);

struct RumbleKeyValue {
  float strength;
  float duration;  // seconds
};
struct RumbleKey {
  float time;
  const RumbleKeyValue* value;
};
// Keys in time order; lookback = the longest duration (set by the owner).
struct RumbleEnvelope {
  const RumbleKey* keys;
  uint32_t count;
  uint32_t cursor;
  float lookback;
};
// The strongest key sounding at x: full until 0.1 s before its end, then
// fading to 0. Moves the cursor back when reversed, on otherwise.
float inp_rumble_envelope_at(RumbleEnvelope* envelope, float x_value, bool reversed);
