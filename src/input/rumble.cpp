/*
 * Works out one rumble strength per update and sends it to the pads. inp_update_rumble takes the
 * strongest of the onset pulse, the feedback pulse and the held value, and hands the result to
 * inp_rumble_set_all even when it is 0, which is what stops the pads. The onset cursor carries
 * over between updates until inp_rumble_reset clears it. inp_rumble_envelope_at stands apart and
 * works only on the envelope it is given.
 */
#include "input/rumble.h"

#include <cmath>

#include "audio/music/onsets.h"
#include "input/controller_types.h"
#include "input/devices.h"

const RumbleSongParams kRumbleSongParams[10] = {
    {0.6f, 0.45f, 0.1f},  {0.5f, 0.38f, 0.1f}, {0.45f, 0.35f, 0.1f}, {0.45f, 0.35f, 0.1f}, {0.48f, 0.4f, 0.1f},
    {0.52f, 0.4f, 0.1f},  {0.5f, 0.36f, 0.1f}, {0.44f, 0.35f, 0.1f}, {0.5f, 0.35f, 0.1f},  {0.5f, 0.35f, 0.1f},
};

float g_rumble_held = 0.0f;
uint8_t g_rumble_hold_off = 0;
uint16_t g_rumble_onset_cursor = 0;
float g_rumble_sent[8] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};

namespace {

constexpr int kRumbleXInputSlots = 4;
constexpr float kRumbleDenseGap = 2.0f;     // rows: closer onsets form a run
constexpr float kRumbleLookAhead = 0.1f;    // seconds
constexpr float kRumbleFeedback = 0.5f;
constexpr float kRumbleFeedbackSeconds = 0.2f;

float rumble_note_pulse(const RumbleSongFrame& frame) {
  const OnsetList& onsets = g_onset_rows;
  if (frame.driver_active || !onsets.rows || onsets.count == 0) return 0.0f;
  const RumbleSongParams& p = kRumbleSongParams[frame.song_slot >= 0 && frame.song_slot < 10 ? frame.song_slot : 0];
  // The look-ahead starts a pulse early: at 8 rows a second with a 0.1 s pulse, e runs 0.8 rows
  // ahead and len is 0.8, so an onset at row 16 sounds from row 15.2 up to 16.
  const float e = frame.rows + kRumbleLookAhead * frame.rows_per_second;
  const float len = frame.rows_per_second * p.pulse_seconds;
  uint16_t& c = g_rumble_onset_cursor;
  const uint16_t last = static_cast<uint16_t>(onsets.count - 1);
  if (c > last) c = last;
  if (frame.went_back) {
    while (c > 0 && static_cast<float>(onsets.rows[c]) > e) --c;
  } else {
    while (c < last && static_cast<float>(onsets.rows[c]) + len < e) ++c;
  }
  const float x = onsets.rows[c];
  if (!(x <= e && e < x + len)) return 0.0f;
  // The nearer neighbour decides; an onset with no neighbours keeps the huge gap and counts as
  // isolated.
  float gap = 1e30f;
  if (c > 0) gap = std::fmin(gap, x - static_cast<float>(onsets.rows[c - 1]));
  if (c < last) gap = std::fmin(gap, static_cast<float>(onsets.rows[c + 1]) - x);
  return gap > kRumbleDenseGap ? p.isolated : p.dense;
}

}  // namespace

float inp_update_rumble(const RumbleSongFrame& frame) {
  const float note = rumble_note_pulse(frame);
  const float feedback = frame.rows < frame.last_feedback + kRumbleFeedbackSeconds * frame.rows_per_second ? kRumbleFeedback : 0.0f;
  float strength = std::fmax(note, std::fmax(g_rumble_held, feedback));
  if (g_rumble_hold_off > 0 || !frame.option_on) strength = 0.0f;
  inp_rumble_set_all(strength);
  g_rumble_held = 0.0f;
  // Counted after use, so a hold-off of 1 mutes exactly one update.
  if (g_rumble_hold_off > 0) --g_rumble_hold_off;
  return strength;
}

void inp_rumble_reset() {
  if (g_in_play) inp_rumble_set_all(0.0f);
  g_rumble_onset_cursor = 0;
  g_rumble_held = 0.0f;
  g_rumble_hold_off = 0;
}

void inp_rumble_set_all(float strength) {
  const ControllerList& list = g_controller_lists[0];
  for (uint32_t i = 0; i < list.count && i < sizeof list.slots; ++i) {
    const uint8_t slot = list.slots[i];
    if (slot >= kNoSlot) break;
    const ControllerSlot& s = g_controller_slots[slot];
    if (slot >= kRumbleXInputSlots || !s.connected || !s.current.rumble_capable) continue;
    inp_rumble_pad(slot, strength);
    g_rumble_sent[slot] = strength;
  }
}

float inp_rumble_envelope_at(RumbleEnvelope* env, float x_value, bool reversed) {
  if (!env || !env->keys || env->count == 0) return 0.0f;
  // The cursor passes keys that must have ended: with lookback as the longest duration, a key
  // before it can no longer sound.
  uint32_t& c = env->cursor;
  if (c > env->count) c = env->count;
  if (reversed) {
    while (c > 0 && env->keys[c - 1].time + env->lookback > x_value) --c;
  } else {
    while (c < env->count && env->keys[c].time + env->lookback < x_value) ++c;
  }
  float best = 0.0f;
  for (uint32_t i = c; i < env->count && env->keys[i].time <= x_value; ++i) {
    const RumbleKey& k = env->keys[i];
    if (!k.value) continue;
    // With 0.05 s left the factor is 0.5; past the end it clamps to 0.
    const float fade = std::fmin(1.0f, std::fmax(0.0f, 10.0f * (k.value->duration - (x_value - k.time))));
    best = std::fmax(best, fade * k.value->strength);
  }
  return best;
}
