/*
 * Chooses which play hint to show, both during play and between plays, and keeps each hint's
 * counters in a small record embedded in the save. The record is copied out, changed by the pick
 * and roll functions, and takes effect in the save only once it is copied back. Both picks walk
 * the hints from index 0, so a lower index wins when several qualify. Picking a due hint raises
 * its times shown, which in turn gates the pick between plays.
 */
#include "play/hints/hints.h"

#include <algorithm>
#include <cstring>

#include "data/save/record.h"

static_assert(offsetof(HintRecord, flags) == kHintRecordBytes - 1, "the record's bytes are its fields in order");
// The write back copies raw bytes, so the hint record has to end before option_value or saving
// hints would overwrite it.
static_assert(kHintRecordSaveOffset + kHintRecordBytes <= offsetof(SaveRecord, option_value));

namespace {

constexpr int32_t kHintBetweenPlayDifficultyHint = 9;

bool valid_hint(int32_t hint) { return hint >= 0 && hint < kHintCount; }

// a / (a + b) >= or <= a bound; a zero denominator never holds.
bool share_at_least(int32_t part, int32_t other, float bound) {
  // Each count is made unsigned before the sum, which is done in float, so large counters cannot
  // overflow an int.
  const float total = float(uint32_t(part)) + float(uint32_t(other));
  return total > 0.0f && float(uint32_t(part)) / total >= bound;
}
bool share_at_most(int32_t part, int32_t other, float bound) {
  const float total = float(uint32_t(part)) + float(uint32_t(other));
  return total > 0.0f && float(uint32_t(part)) / total <= bound;
}
// The same where a zero denominator counts as share 0.
float share_or_zero(uint32_t part, uint32_t other) {
  const float total = float(part) + float(other);
  return total > 0.0f ? float(part) / total : 0.0f;
}

}  // namespace

HintRecord play_read_hint_record(const SaveRecord& record) {
  HintRecord h{};
  std::memcpy(&h, reinterpret_cast<const uint8_t*>(&record) + kHintRecordSaveOffset, kHintRecordBytes);
  return h;
}

void play_write_hint_record(SaveRecord* record, const HintRecord& hints) {
  std::memcpy(reinterpret_cast<uint8_t*>(record) + kHintRecordSaveOffset, &hints, kHintRecordBytes);
}

bool play_hint_condition(const HintRecord& hints, int32_t hint, const HintPlay& p) {
  const int32_t* c = p.counters;
  if (!c || !valid_hint(hint)) return false;
  const float lanes = float(std::max(p.lane_count, 1));
  const int32_t d = std::clamp(p.difficulty, 0, kHintDifficulties - 1);
  switch (hint) {
    // The bound shrinks with the lane count: at 4 lanes it is 0.2, so 3 against 7 (0.3) holds and
    // 1 against 9 (0.1) does not.
    case 0: return share_at_least(c[13], c[12], 0.8f / lanes);
    case 1: return share_at_most(c[6], c[7], 0.3f);
    case 2: return share_at_most(c[14], c[15], 0.5f);
    // The table row is not the hint number: hint 3 reads row 2 and hint 4 reads row 1, both at the
    // clamped difficulty.
    case 3: return share_at_most(c[22], c[23], kInstantHintDefs[2].max_pass_share[d]);
    case 4: return share_at_most(c[20], c[21], kInstantHintDefs[1].max_pass_share[d]);
    case 5: return share_at_least(c[11], c[10], 1.0f / lanes);
    case 6: return p.frames > 0 && p.frame_rate_sum / float(p.frames) < 45.0f;
    case 7:
      // Ten timed hits are the least that count, which also keeps the division from zero; 8 of 10
      // late passes the share, and the mean must then exceed 0.075 too.
      return p.timing.count >= 10 && float(p.timing.late_or_exact) / float(p.timing.count) >= 0.75f &&
             p.timing.mean > 0.075f;
    case 8:
      return p.timing.count >= 10 && float(p.timing.late_or_exact) / float(p.timing.count) <= 0.25f &&
             p.timing.mean < -0.075f;
    case 9: return p.difficulty >= 4 && share_or_zero(p.repeat_steps, p.press_steps) >= 0.25f;
    case 10: return p.difficulty >= 3 && share_or_zero(p.other_presses, p.own_button_presses) >= 0.8f;
    // Holds whenever counters are given, so hints 12 to 14 are reached in play only while this one
    // is not yet due.
    case 11: return true;
    case 12: return !(hints.flags & kHintFlagScreenSeen);
    case 13: return !(hints.flags & (p.lane_style ? kHintFlagStyleOneSeen : kHintFlagStyleZeroSeen));
    case 14: return !(hints.flags & kHintFlagGuitarPlayed);
    default: return false;
  }
}

// The due count is left as it was, so the same hint stays due until play_roll_hint_value moves it
// on.
int32_t play_pick_due_hint(HintRecord* hints, uint32_t failures, const HintPlay& play) {
  for (int32_t i = 0; i < kHintCount; ++i) {
    HintState& s = hints->states[i];
    if (s.due_failures <= failures && play_hint_condition(*hints, i, play)) {
      s.times_shown += 1;
      return i;
    }
  }
  return -1;
}

void play_roll_hint_value(int32_t hint, HintRecord* hints, uint32_t failures, uint32_t random_word) {
  if (!valid_hint(hint)) return;
  const HintDef& def = kHintDefs[hint];
  HintState& s = hints->states[hint];
  const uint32_t lo = uint32_t(std::min(def.rest_min, def.rest_max)), hi = uint32_t(std::max(def.rest_min, def.rest_max));
  // The product wraps at 32 bits and the remainder lands in lo to hi inclusive: word 0 with a rest
  // of 3 to 5 gives 4, so at 10 failures the hint is next due at 14.
  s.due_failures = lo + (random_word * 1664525u + 1013904223u) % (hi - lo + 1u) + failures;
  // Zero means not set yet; later rolls keep the value that the pick between plays has moved on.
  if (s.next_continues == 0) s.next_continues = uint32_t(def.first_continues) + hints->continues;
}

int32_t play_best_level_progress(const SaveRecord& record) {
  const auto* bytes = reinterpret_cast<const int8_t*>(&record) + kSaveSongProgressOffset;
  int32_t best = bytes[0];
  for (int i = 1; i < 6; ++i) best = std::max<int32_t>(best, bytes[i]);
  return best;
}

bool play_hint_fits_between_plays(int32_t hint, const HintRecord& hints, const HintChart& chart) {
  if (!valid_hint(hint)) return false;
  const HintDef& def = kHintDefs[hint];
  if (def.min_shown == kHintNeverBetweenPlays || hints.states[hint].times_shown < uint32_t(def.min_shown)) return false;
  if (chart.best_progress > def.max_progress) return false;
  if (chart.difficulty > def.max_difficulty) return false;
  switch (hint) {
    case 0: return chart.hold_starts >= 1;
    case 1: return chart.sections >= 1;
    case 2: return chart.group_rows >= 1;
    case 3: return chart.window_rows > 0;
    case 4: return chart.window_lanes > 0;
    case 5: return chart.dodge_lanes > 0;
    case kHintBetweenPlayDifficultyHint: return chart.difficulty >= 4;
    default: return true;  // the frame rate and the timing hints need no content
  }
}

int32_t play_pick_between_play_hint(HintRecord* hints, bool hints_on, const HintChart& chart) {
  if (!hints_on) return -1;
  for (int32_t i = 0; i < kHintCount; ++i) {
    HintState& s = hints->states[i];
    if (!play_hint_fits_between_plays(i, *hints, chart) || s.next_shown > s.times_shown) continue;
    const HintDef& def = kHintDefs[i];
    if (hints->continues >= s.next_continues) {
      s.next_shown = s.times_shown + uint32_t(def.shown_spacing);
      s.next_continues = hints->continues + uint32_t(def.continue_spacing);
      return i;
    }
    // Too few continues puts the hint off until it is shown in play once more: shown 4 times, it
    // waits for a fifth even if the continues catch up sooner. This changes the record even when
    // -1 is returned.
    s.next_shown = s.times_shown + 1;
  }
  return -1;
}

int32_t play_hint_text(int32_t hint, bool second_family) {
  if (!valid_hint(hint)) return kHintNoText;
  const HintDef& def = kHintDefs[hint];
  return def.alt_text != kHintNoText && second_family ? def.alt_text : def.text;
}
