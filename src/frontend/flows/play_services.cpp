/*
 * Joins the input, save, sound and ship streaming modules to the flows through free functions over
 * shared globals. Assigning a controller records its type word twice, as the song's and as the
 * last one seen; the later check refreshes only the last one seen and compares the two. The
 * frame-rate figures need a reset before the first record, because the minima start at a huge
 * value and can only fall.
 */
#include "frontend/flows/play_services.h"

#include "audio/sounds/ui_sounds.h"
#include "input/controller_types.h"
#include "input/saved_controls.h"
#include "data/save/saved_game.h"
#include "play/ship/roster.h"
#include "play/ship/streaming.h"

FeFrameRateStats g_fe_frame_rate;

namespace {
uint16_t g_song_controller_type = 0;
uint16_t g_remembered_controller_type = 0;
constexpr int32_t kKeyboardSlot = 8;
constexpr float kCappedRate = 60.0f;
}  // namespace

uint16_t fe_controller_type(int32_t slot) {
  if (slot < 0 || slot >= kKeyboardSlot) return 0;
  const uint8_t type = g_slot_type_bytes[slot][0];
  const uint16_t guitar = type >= 5 && type <= 9 ? 1u : 0u;
  const int8_t profile = g_slot_profile[slot];
  const uint8_t remap =
      profile >= 0 && uint32_t(profile) < kMaxControllerProfiles ? g_inp_saved_controls.profiles[profile].remap : 0;
  // A type 7 device whose profile has remap 1 gives 0x0101; without a valid profile it gives
  // 0x0100.
  return uint16_t(guitar << 8 | remap);
}

void fe_assign_player_controller(int32_t slot) {
  // A slot outside 0 to 8 falls back to the keyboard.
  const uint8_t s = slot >= 0 && slot <= kKeyboardSlot ? uint8_t(slot) : uint8_t(kKeyboardSlot);
  inp_give_player_controller(0, s);
  g_remembered_controller_type = fe_controller_type(s);
  g_song_controller_type = g_remembered_controller_type;
}

int32_t fe_controller_changed() {
  const ControllerList& list = g_controller_lists[0];
  const int32_t slot = list.count ? list.slots[0] : kKeyboardSlot;
  if (slot >= kKeyboardSlot) return 0;
  // A slot without a profile keeps the word last seen, so its missing remap flag does not count as
  // a change.
  if (g_slot_profile[slot] >= 0) g_remembered_controller_type = fe_controller_type(slot);
  return g_remembered_controller_type != g_song_controller_type ? 1 : 0;
}

uint32_t fe_play_ui_sound(uint32_t count, const UiSoundParams& params) { return snd_play_ui_sound(count, params); }

void fe_reset_frame_rate_stats() {
  g_fe_frame_rate = FeFrameRateStats{1e30f, 0.0f, 1e30f, 0.0f, 0.0f, 0.0f, 0};
}

void fe_record_frame_rate_stats(float raw_seconds, float smoothed_seconds) {
  // The negated tests also turn away NaN, which would otherwise stay in the sums for the rest of
  // the song.
  if (!(raw_seconds > 0.0f) || !(smoothed_seconds > 0.0f)) return;
  const float r = 1.0f / raw_seconds;
  const float q = 1.0f / smoothed_seconds;
  FeFrameRateStats& s = g_fe_frame_rate;
  if (r < s.raw_min) s.raw_min = r;
  if (r > s.raw_max) s.raw_max = r;
  if (q < s.smooth_min) s.smooth_min = q;
  if (q > s.smooth_max) s.smooth_max = q;
  s.raw_sum += r;
  s.capped_sum += r < kCappedRate ? r : kCappedRate;
  s.frames += 1;
}

float fe_mean_capped_frame_rate() {
  return g_fe_frame_rate.frames ? g_fe_frame_rate.capped_sum / float(g_fe_frame_rate.frames) : 0.0f;
}

bool fe_ship_package_in() {
  const ShipStreaming& s = g_ship_streaming;
  // Without streaming (no arena room for a slot) the built-in ship flies;
  // a ship whose package could not be read is not waited for.
  if ((s.flags & (kStreamInitialised | kStreamEnabled)) != (kStreamInitialised | kStreamEnabled)) return true;
  if (g_save.load_mode == kSaveLoadRunning) return false;
  const uint8_t chosen = g_save.live.selected_ship;
  return s.loaded == chosen || s.failed == chosen || chosen >= play_ship_count();
}
