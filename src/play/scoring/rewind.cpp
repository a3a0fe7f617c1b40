/*
 * Starts, bills and ends rewinds. play_update_rewind lets one player at a time begin a rewind and
 * ends it when the input, the charges or the lock say so. While the clock rate is negative,
 * update_rewind_charges turns the time run back into spent charges, and end_rewind settles the
 * part left over. The flags, rewind_accum and rewind_end_frame carry that bill into the next
 * begin_rewind, which may reopen it.
 */
#include <algorithm>

#include "core/system/frame_state.h"
#include "play/level/player_level.h"
#include "play/level/stand_ins.h"
#include "play/song/play.h"

namespace {
constexpr float kSecondsPerCharge = 2.0f;
constexpr float kFreeEndAccum = 0.25f;
constexpr float kRewindStartSeconds = 0.5f;
constexpr uint32_t kRefundFrames = 30;
}  // namespace

bool PlayerLevel::rewind_available() const {
  if (charges == 0 || play_type() == 1) return false;
  // A failed play can be rewound even while kRewindBlocked is set.
  return !(rewind_flags & kRewindBlocked) || g_play.result == kOutcomeFailed;
}

bool PlayerLevel::rewind_available_pressed() { return rewind_available() && play_poll_rewind_pressed(&input); }

bool PlayerLevel::rewind_available_now() {
  // A rewind already running counts without polling the input.
  return rewind_available() && ((rewind_flags & kRewindActive) || play_poll_rewind_held(&input));
}

void PlayerLevel::begin_rewind() {
  rewind_flags |= kRewindActive;
  stats.rewind_used = 1;
  const uint32_t frame = g_frame_state.frame_count;
  // A rewind begun within 30 frames of the last end, while the rate has not
  // come back to 1, gives back the charge that end took. A free end (frame
  // 0) leaves nothing to give back.
  const bool refund = g_play.clock.rate < 1.0f && rewind_end_frame != 0 && frame < rewind_end_frame + kRefundFrames &&
                      charges < kRewindCharges && play_type() != 2;
  // A refund keeps rewind_accum, so the old bill goes on: a rewind ended at 1.2 s and begun again
  // spends its charge after 0.8 s more. Otherwise the count starts at 0.
  if (refund) {
    charges += 1;
    blink_timer = 0.0f;
    rewind_flags &= uint8_t(~kRewindChargeTaken);
  } else {
    rewind_flags &= uint8_t(~kRewindChargeTaken);
    rewind_accum = blink_timer = 0.0f;
  }
}

void PlayerLevel::update_rewind_charges() {
  if (g_play.clock.rate < 0.0f) {
    const float x = -g_play.clock.rate * g_play.clock.frame_dt;
    stats.rewind_seconds += x;
    rewind_accum += x;
    // A loop, since one long frame can cross several 2 s steps. Play type 2 counts the use but
    // keeps its charges.
    while (rewind_accum >= kSecondsPerCharge) {
      rewind_accum -= kSecondsPerCharge;
      stats.rewind_charges_used += 1;
      if (play_type() != 2 && charges > 0) {
        charges -= 1;
        rewind_flags = uint8_t((rewind_flags | kRewindChargeTaken) & ~kRewindBlink);
        blink_timer = 0.0f;
      }
    }
  }
  blink_timer += g_play.clock.frame_dt;
  // The gauge blinks faster as the charge runs out: every 0.5 s at 0 s rewound, 0.275 s at 1 s,
  // close to 0.05 s just before 2 s.
  const float limit = 0.5f - 0.225f * rewind_accum;
  if (blink_timer > limit) {
    blink_timer -= limit;
    rewind_flags ^= kRewindBlink;
  }
}

void PlayerLevel::end_rewind() {
  rewind_flags &= uint8_t(~(kRewindActive | kRewindBlink));
  rewind_end_frame = g_frame_state.frame_count;
  // A rewind of 2.2 s paid at 2 s and has 0.2 s left over, so its end is free. One of 2.5 s pays
  // again here, and one of 0.1 s pays its first charge here.
  if ((rewind_flags & kRewindChargeTaken) && rewind_accum <= kFreeEndAccum) {
    rewind_end_frame = 0;
    return;
  }
  stats.rewind_charges_used += 1;
  if (charges > 0 && play_type() != 2) charges -= 1;
}

int32_t PlayerLevel::rewind_gauge_units() const {
  if (rewind_flags & kRewindBlocked) return 0;
  int32_t shown = charges;
  // The blink hides the charge being spent: 3 charges show as 2, which is 4 units.
  if ((rewind_flags & kRewindBlink) && shown > 0) shown -= 1;
  return 2 * shown;
}

float PlayerLevel::rewind_gauge_value() const { return float(rewind_gauge_units() / 2) * 0.1f; }

bool play_update_rewind() {
  if (!g_play.levels || g_play.player_count <= 0) return false;
  bool active = g_play.rewinding();
  if (active) {
    const int32_t p = std::min<int32_t>(g_play.rewinding_player, g_play.player_count - 1);
    PlayerLevel& l = g_play.levels[p];
    if (!(!g_play.locked() && l.charges > 0 && play_poll_rewind_held(&l.input))) {
      l.end_rewind();
      active = false;
    }
  } else if (!g_play.locked() && g_play.clock.song_seconds >= kRewindStartSeconds) {
    for (int32_t i = 0; i < g_play.player_count; ++i) {
      PlayerLevel& l = g_play.levels[i];
      if (!l.rewind_available_pressed()) continue;
      g_play.rewinding_player = uint8_t(i);
      l.begin_rewind();
      active = true;
      // The lowest player index wins when several press in the same frame.
      break;
    }
  }
  return active;
}
