/*
 * Keeps a level's score popups in a list ordered by their time in song rows, and works out how
 * each one looks at a given row. An insert places the new entry by time and gives it random rise
 * and spin, so its look later depends only on the stored entry and the row asked for. Entries that
 * have run out stay in the list until an insert finds it full; the update only takes entries off
 * the tail.
 */
#include "play/draw/score_popups.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/scalar.h"
#include "core/math/random.h"
#include "play/level/seams.h"
#include "play/level/player_level.h"
#include "play/song/play.h"

PopupRanges g_popup_ranges = {};

namespace {

constexpr float kPopupSecondsShown = 0.5f;
// 2^-32 turns a 32-bit word into a fraction: 0x80000000 gives 0.5. The largest words round up as
// floats and give exactly 1.
constexpr float kUnitFromWord = 0x1p-32f;

float popup_rows_per_second(const PlayerLevel* level) {
  return level->seconds_per_row > 0.0f ? 1.0f / level->seconds_per_row : 1.0f;
}

// Drops the entries that have run out by `now` (a prefix: every entry
// lives equally long); returns how many went.
int32_t popup_drop_expired(ScorePopupList* list, float now) {
  int32_t n = 0;
  while (n < list->count && list->entries[n].time + list->entries[n].lifetime <= now) ++n;
  if (n == 0) return 0;
  std::memmove(list->entries, list->entries + n, sizeof(ScorePopup) * size_t(list->count - n));
  list->count -= n;
  return n;
}

}  // namespace

// Ranges whose `set` is already true stand, so values put in before the first insert are kept.
void play_init_popup_ranges() {
  if (g_popup_ranges.set) return;
  g_popup_ranges = {0.5f, 0.5f, 1.0f, 0.5f, 0.5f, 1.5f, 12.0f, true};
}

// Returns null when the list is full and nothing has run out. The pointer is good only until the
// next insert, which may shift the entries.
ScorePopup* play_insert_score_popup(ScorePopupList* list, float rps, float now, float x_value, float y_value, float z_value,
                                    int32_t value, uint8_t style, int32_t lane, float time, int32_t multiplier) {
  if (!list) return nullptr;
  play_init_popup_ranges();
  if (list->count >= kScorePopupCapacity && popup_drop_expired(list, now) == 0) return nullptr;
  uint32_t words[4];
  rand_fill_seeded(words, rand_next(&g_rand_state), 4);
  // Searching from the back with a strict comparison puts equal times in order of arrival: into 4,
  // 8, 8 a new 8 goes last and a 6 goes second.
  int32_t at = list->count;
  while (at > 0 && list->entries[at - 1].time > time) --at;
  std::memmove(list->entries + at + 1, list->entries + at, sizeof(ScorePopup) * size_t(list->count - at));
  const PopupRanges& r = g_popup_ranges;
  ScorePopup& p = list->entries[at];
  p.x = x_value;
  p.y = y_value;
  p.z = z_value;
  p.rise_base = r.rise_base_min + r.rise_base_span * (float(words[0]) * kUnitFromWord);
  p.rise = r.rise_min + r.rise_span * (float(words[1]) * kUnitFromWord);
  p.time = time;
  // Half a second in rows: at 8 rows a second the popup lasts 4 rows.
  p.lifetime = rps * kPopupSecondsShown;
  p.spin_a = r.spin_min + r.spin_span * (float(words[2]) * kUnitFromWord);
  p.spin_b = r.spin_min + r.spin_span * (float(words[3]) * kUnitFromWord);
  p.value = int16_t(std::clamp(value, int32_t(INT16_MIN), int32_t(INT16_MAX)));
  p.multiplier = uint8_t(std::clamp(multiplier, 0, 255));
  p.lane = uint8_t(lane);
  p.style = style;
  list->count += 1;
  return &p;
}

void play_update_score_popup_list(ScorePopupList* list, float rps, float now, bool went_back) {
  if (!list) return;
  const float shown = rps * kPopupSecondsShown;
  for (int32_t i = list->count - 1; i >= 0; --i) {
    const ScorePopup& p = list->entries[i];
    // After a step back, cuts this entry and all later ones: with times 4, 8, 12 and now at 9,
    // only 12 goes.
    if (went_back && now < p.time) list->count = i;
    if (now >= p.time + shown) break;
  }
}

void play_start_score_popups(PlayerLevel* level) {
  level->popups = static_cast<ScorePopupList*>(arena_alloc(sizeof(ScorePopupList), 16));
  level->popups->count = 0;
}

void play_update_popups(PlayerLevel* level) {
  play_update_score_popup_list(level->popups, popup_rows_per_second(level), g_play.clock.now.rows,
                               g_play.went_back());
}

void play_push_score_popup(PlayerLevel* level, int32_t value, uint8_t style, int32_t lane, float time,
                           int32_t multiplier, ScreenPoint position) {
  play_insert_score_popup(level->popups, popup_rows_per_second(level), g_play.clock.now.rows, position.x, position.y,
                          0.0f, value, style, lane, time, multiplier);
}

namespace {
// Wraps into -pi up to pi: 3pi/2 becomes -pi/2.
float popup_wrap_angle(float angle) { return angle - kMathTwoPi * std::floor((angle + kMathPi) / kMathTwoPi); }
}  // namespace

bool play_popup_look(const ScorePopup& popup, float distance, PopupLook* out) {
  // The start row counts and the end row does not; outside them `out` is left untouched.
  if (!(popup.time <= distance && distance < popup.time + popup.lifetime) || !(popup.lifetime > 0.0f)) return false;
  const float u = (distance - popup.time) / popup.lifetime;
  out->u = u;
  out->lift = u * popup.rise + popup.rise_base;
  out->text_size = 12.0f * u + 36.0f;
  // 255.9 truncates to a full 255 at the start; halfway gives 127.
  out->alpha = uint8_t((1.0f - u) * 255.9f);
  out->saturation_scale = 1.0f - u;
  out->angle_a = popup_wrap_angle(popup.spin_a * (distance - popup.time));
  out->angle_b = popup_wrap_angle(popup.spin_b * (distance - popup.time));
  return true;
}

int32_t play_format_popup_text(const ScorePopup& popup, bool prefix, char* out, int32_t size) {
  if (!out || size <= 0) return 0;
  const char* lead = prefix ? "Le " : "";
  const int n = popup.multiplier <= 1 ? std::snprintf(out, size_t(size), "%s%i", lead, int(popup.value))
                                  : std::snprintf(out, size_t(size), "%s%i\xD7%i", lead, int(popup.value), int(popup.multiplier));
  // snprintf returns the untruncated length, so it is capped to what fits before the terminator.
  return n < 0 ? 0 : std::min(n, size - 1);
}
