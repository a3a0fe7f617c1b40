/*
 * Judges presses against a song's notes, charges presses that hit nothing as bad shots, and keeps
 * this state reversible when song time runs backwards. A frame first reverts notes if time went
 * back, then passes the press along the notes in time order; a catch consumes it. Scoring results
 * stay in each note's event, which undo, skip and checkpoint code later read to tell what was
 * really applied. Notes, bad shots and hit markers are expected in ascending time, because several
 * loops stop at the first entry out of range. Positions are in rows; timing grades and the timing
 * log use seconds.
 */
#include "play/notes/judgement.h"

#include <algorithm>
#include <cmath>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "fx/lanes/effect_sets.h"
#include "generated/content_ids.h"
#include "play/song/chart.h"
#include "play/draw/layout.h"
#include "play/level/seams.h"
#include "play/items/pickups.h"
#include "play/level/player_level.h"
#include "play/ship/steering.h"
#include "play/song/play.h"
#include "play/view.h"
#include "play/notes/tap_spans.h"

namespace {

constexpr float kPlaceholderTime = 1e30f;
constexpr float kCaughtKeepRows = 3.0f;  // a catch survives going back this far
// Chart notes sit on whole rows, so this accepts gaps of one or two rows with a little slack for
// rounding, and rejects three.
constexpr float kChainGapRows = 2.01f;

// The fallback of 1 keeps the value positive, since play_update_note_approach divides by it.
float judge_rows_per_second() {
  const LevelDescriptor* l = g_play.level_desc;
  return l && l->song && l->song->rows_per_second > 0.0f ? l->song->rows_per_second : 1.0f;
}

// Gives the half-width of the hit window in rows. A table entry of 0.1 at 8 rows per second and
// speed 1 gives 0.8 rows either side of the note.
float judge_window_rows() {
  return kJudgeWindows[std::clamp(g_play.difficulty, 0, kDifficulties - 1)] * judge_rows_per_second() * g_play.clock.speed;
}

// Events the skip and the checkpoint write without applying them.
bool event_applied(const ScoredEvent& event) {
  if (event.empty() || event.time >= kPlaceholderTime) return false;
  return !(event.type == kRateOk && event.part.points == 0);
}

// An event that was never applied has no score to take back, so it is only cleared, and even that
// is left out in the reverse replay.
void undo_note_event(JudgedNote* note, PlayerLevel* level) {
  if (event_applied(note->event)) {
    score_undo_event(level, &note->event);
  } else if (!g_play.reverse_replay()) {
    note->event = kEmptyEvent;
  }
}

}  // namespace

// Each call draws one number from the shared random state, so the number and order of calls affect
// later draws. An approach of -1 marks a note not yet in range, which play_update_note_approach
// tests before handing out a pickup.
void play_init_judged_note(JudgedNote* note, int32_t lane, float time, bool pickup) {
  note->time = time;
  note->lane = lane;
  note->extent = 0.0f;
  note->pickup_eligible = pickup || play_modifier_nibble(g_play.play_modifiers, 1) == 3;
  note->seed = rand_next(&g_rand_state);
  note->state = kNotePending;
  note->event = kEmptyEvent;
  note->approach = note->caught_position = -1.0f;
  note->caught = 0;
  note->carries_pickup = note->pickup_given = 0;
}

// On entry count is the capacity of items; on return it is the number filled. The row index
// becomes the note's time, which gives the ascending order that other loops rely on.
void play_fill_judged_notes_from_chart(JudgedNotes* notes) {
  int32_t n = 0;
  for (int32_t row = 0; row < g_chart.row_count && n < notes->count; ++row) {
    const ChartWord w = g_chart.words[row];
    if (chart_event_class(w) != 1) continue;
    play_init_judged_note(&notes->items[n++], int32_t(chart_event_param(w)), float(row),
                          chart_row_flag(w) == kChartFlagPickup);
  }
  notes->count = n;
}

// Offset is the note's time minus the current row, so it is negative once the note has passed. The
// miss test comes before the press test because a note expires without any press: with a window of
// 0.8, a note at row 40 is missed at row 40.9.
uint8_t play_judge_note(const PlayerLevel* level, float offset, float window, float advance, int32_t lane, int32_t second_lane,
                        bool press, const JudgedNote& note) {
  if (offset < -window) return level->fuel_safe_until >= note.time ? kRateMissSafe : kRateMiss;
  if (!press) return kRateNothing;
  // Takes the better of the current offset and the offset after one more step of the same length.
  // With offset 1.0 and advance 0.3 the error is 0.7 rows; at 0.125 seconds per row that is 0.0875
  // seconds, which rates good instead of ok.
  const float error = std::fmin(std::fabs(offset - advance), std::fabs(offset));
  if (error > window) return kRateNothing;
  if (lane != note.lane && second_lane != note.lane) return kRateNothing;
  const float e = error * level->seconds_per_row;
  if (e > 0.1f) return kRateOk;
  if (e > 0.07f) return kRateGood;
  return kRatePerfect;
}

// Returns the press that is left for later notes. A catch returns false, so one press catches at
// most one note: at row 10.4 with a window of 1, notes at 10 and 11 in the same lane both qualify,
// and the one at 10 takes it.
bool play_act_on_judgement(JudgedNote* note, PlayerLevel* level, SongPosition now, float offset, float window, float advance,
                           bool press, int32_t lane, int32_t second_lane) {
  const float rows = note->time - offset;
  uint8_t rating = play_judge_note(level, offset, window, advance, lane, second_lane, press, *note);
  // With this modifier set only a perfect hit counts; a weaker one is scored as a miss at once.
  if (play_modifier_nibble(g_play.play_modifiers, 6) != 0 && (rating == kRateOk || rating == kRateGood))
    rating = kRateMiss;
  const float note_lane = float(note->lane);
  const Vec4 p = play_row_lane_to_screen(level->player, 0.0f, 0.0f, note_lane, note_lane);
  const ScreenPoint at = {p.x, p.y};
  switch (rating) {
    case kRateMiss:
      score_record_event(&note->event, kRateMiss, level, now, rows, note->lane, at);
      play_add_hit_marker(&level->markers, at, rows, note->lane, kMarkerMiss);
      note->state = kNoteMissed;
      // The flag can still be set from a catch that a rewind undid, and play_revert_judged_note
      // reads it to choose between caught and missed.
      note->caught = 0;
      // A miss moves this time as well, so a press shortly after the missed note falls under the
      // grace in play_update_bad_shots.
      level->last_catch_time = note->time;
      return press;
    case kRateMissSafe:
      score_record_event(&note->event, kRateMissSafe, level, now, rows, note->lane, at);
      note->state = kNoteMissed;
      note->caught = 0;
      // A bad shot sets fuel_safe_until to its own row plus the grace, so the subtraction recovers
      // that row. A bad shot at row 40 with grace 4 gives 44; missing the note at 42 then logs 42
      // - 40 = 2 rows.
      play_log_timing(level, note->time - (level->fuel_safe_until - play_bad_shot_grace_rows(level)));
      return press;
    case kRateOk:
    case kRateGood:
    case kRatePerfect:
      level->settle_until(note->time);
      play_note_caught(note, level);
      score_record_event_at(&note->event, rating, level, now, rows, note->lane, at, note->time);
      play_push_cue(level, kCueCatch, play_catch_cue_pitch(g_play.music.melody, note->time), at);
      play_log_timing(level, offset);
      return false;
    default:
      return press;
  }
}

// Also called when a rewind revives a finished catch. Clearing carries_pickup keeps that second
// call from giving the same pickup again.
void play_note_caught(JudgedNote* note, PlayerLevel* level) {
  note->state = kNoteCaught;
  note->caught = 1;
  if (note->carries_pickup) {
    play_give_pickup(level, int32_t(std::nearbyint(note->time)));
    note->pickup_given = 1;
    note->carries_pickup = 0;
  }
}

// Approach is the seconds until the note plus the linger time, so it counts down to zero at the
// moment a caught note finishes. With a linger of 0.5, a note 16 rows ahead at 8 rows per second
// has approach 2.5.
void play_update_note_approach(JudgedNote* note, const JudgeContext& context, PlayerLevel* level) {
  const float a = (note->time - context.now.rows) / context.rows_per_second;
  if (a > 10.0f) {
    note->approach = -1.0f;
    return;
  }
  const float linger = play_catch_linger_seconds();
  // A missed note finishes once its row is reached, while a caught one stays for the linger time.
  // Since a late miss is already past its row, it is judged and finished in the same update.
  if ((note->state == kNoteMissed && a <= 0.0f) ||
      ((note->state == kNoteCaught || note->state == kNoteMissed) && linger + a <= 0.0f)) {
    note->state = kNoteDone;
    return;
  }
  const float old = note->approach;
  note->approach = linger + a;
  note->caught_position = -1.0f;
  if (note->state == kNoteCaught) {
    // Until 0.05 seconds past the note the ship is held to the note's lane; after that the note
    // follows the ship's lane position.
    if (a < -0.05f) note->caught_position = context.lane_position;
    else if (level->ship) level->ship->forced_lane = note->lane;
  }
  // A negative old value means the note was out of range until now, so the level flag is consulted
  // when the note enters and not again while it approaches.
  if (old < 0.0f && !context.went_back && note->pickup_eligible && !(level->level_flags & kLevelNibble1) &&
      !note->pickup_given)
    note->carries_pickup = 1;
}

bool play_update_judged_note(JudgedNotes* notes, const JudgeContext& context, JudgedNote* note, bool press) {
  if (note->state == kNoteDone) return press;
  if (note->state == kNotePending && !context.went_back)
    press = play_act_on_judgement(note, notes->owner, context.now, note->time - context.now.rows, context.window, context.advance, press,
                                  context.entered_lane, context.second_lane);
  play_update_note_approach(note, context, notes->owner);
  return press;
}

bool play_update_judged_notes(JudgedNotes* notes, const LevelDescriptor*, SongPosition now, float lane_position,
                              int32_t lane, bool press, bool went_back) {
  const float rows = now.rows;
  (void)lane;
  if (notes->count <= 0 || !notes->items) return press;
  // The lanes' item emitters grow with the power tint and the music before
  // the notes draw them.
  fx_update_lane_presets_for_power(play_view());
  // Must run before the loop, so that notes returned to pending get their approach updated in this
  // same frame.
  if (went_back) play_revert_judged_notes(notes, rows);
  JudgeContext c;
  c.now = now;
  c.rows_per_second = judge_rows_per_second();
  c.window = judge_window_rows();
  c.advance = rows - g_play.clock.prev_rows;
  c.lane_position = lane_position;
  // The lane the ship steers to (-1 without a ship).
  const PlayerShip* ship = notes->owner ? notes->owner->ship : nullptr;
  const int32_t target = ship ? ship->steer.lane : -1;
  // Picks the lane the ship is moving into. At 1.3 steering to lane 2 it rounds up to 2; at 1.7
  // steering to lane 1 it truncates to 1.
  c.entered_lane = lane_position < float(target) ? int32_t(std::ceil(lane_position)) : int32_t(lane_position);
  c.second_lane = -1;
  c.went_back = went_back;
  for (int32_t i = 0; i < notes->count; ++i) press = play_update_judged_note(notes, c, &notes->items[i], press);
  return press;
}

// A finished note first gets back its caught or missed state, because the undo test below looks
// only at those two.
void play_revert_judged_note(JudgedNote* note, PlayerLevel* level, float value) {
  if (note->state == kNoteDone) {
    if (note->caught) play_note_caught(note, level);
    else note->state = kNoteMissed;
  }
  // A catch at row 20 survives going back to row 17 and is undone below that; a miss at row 20 is
  // undone at row 20 already.
  const bool undo = (note->state == kNoteCaught && note->event.time - kCaughtKeepRows > value) ||
                    (note->state == kNoteMissed && note->event.time >= value);
  if (!undo) return;
  // In the reverse replay the event is kept: the checkpoint restore reads it.
  undo_note_event(note, level);
  note->state = kNotePending;
}

void play_revert_judged_notes(JudgedNotes* notes, float time) {
  for (int32_t i = 0; i < notes->count; ++i) play_revert_judged_note(&notes->items[i], notes->owner, time);
}

// Marks notes up to the given row as caught without scoring them. The event carries the row
// skipped to, not the note's own time, so a later rewind compares against that row.
void play_skip_judged_notes(JudgedNotes* notes, float value) {
  for (int32_t i = 0; i < notes->count && notes->items[i].time <= value; ++i) {
    JudgedNote& n = notes->items[i];
    // A note already scored keeps its event, so its undo stays exact.
    if (!n.event.empty()) continue;
    n.state = kNoteCaught;
    n.caught = 1;
    n.event = {value, {0, 1, 0}, kRateOk};
  }
}

// Wipes progress without undoing any score; time, lane, seed and pickup eligibility stay, so the
// same notes can be played again.
void play_reset_judged_notes(JudgedNotes* notes) {
  for (int32_t i = 0; i < notes->count; ++i) {
    JudgedNote& n = notes->items[i];
    n.state = kNotePending;
    n.event = kEmptyEvent;
    n.approach = n.caught_position = -1.0f;
    n.carries_pickup = n.pickup_given = 0;
    n.caught = 0;
  }
}

void play_stop_judged_notes(JudgedNotes* notes) {
  for (int32_t i = 0; i < notes->count; ++i) notes->items[i].state = kNoteDone;
}

// Gives unscored notes a non-empty event so that play_restore_judged_notes can recognise them.
// Until then play_skip_judged_notes passes over them, so a save needs its matching restore.
void play_save_judged_notes(JudgedNotes* notes) {
  for (int32_t i = 0; i < notes->count; ++i)
    if (notes->items[i].event.empty()) notes->items[i].event = {kPlaceholderTime, {0, 0, 0}, kRateMissSafe};
}

// Rebuilds each state from the event alone. A note whose event is empty keeps the state it has.
void play_restore_judged_notes(JudgedNotes* notes) {
  for (int32_t i = 0; i < notes->count; ++i) {
    JudgedNote& n = notes->items[i];
    if (n.event.time >= kPlaceholderTime) {
      // The checkpoint's placeholder: the note was unscored.
      n.event = kEmptyEvent;
      n.state = kNotePending;
      n.caught = 0;
    } else if (n.event.type == kRateMiss || n.event.type == kRateMissSafe) {
      n.state = kNoteMissed;
    } else if (n.event.type >= kRateOk && n.event.type <= kRatePerfect) {
      n.state = kNoteCaught;
    }
  }
}

// Returns the lane of the first match in list order, not the nearest: for notes at 10 and 11, time
// 10.8 and window 1 give the note at 10 with offset -0.8. Without a match it returns -1 and leaves
// the outputs untouched.
int32_t play_find_note_in_window(const JudgedNotes* notes, bool* caught, float* offset, float time, float window) {
  for (int32_t i = 0; i < notes->count; ++i) {
    const JudgedNote& n = notes->items[i];
    const float d = n.time - time;
    if (std::fabs(d) > window) continue;
    if (caught) *caught = n.state == kNoteCaught || (n.state == kNoteDone && n.caught);
    if (offset) *offset = d;
    return n.lane;
  }
  return -1;
}

float play_judge_window_rows() { return judge_window_rows(); }

float play_latest_catch_time(const JudgedNotes* notes, float now, float window) {
  float latest = kNoTime;
  for (int32_t i = 0; i < notes->count; ++i) {
    const JudgedNote& n = notes->items[i];
    if (!n.event.empty() && n.event.time > now) break;
    const bool caught = !n.event.empty() && n.event.type >= kRateOk && n.event.type <= kRatePerfect;
    // An uncaught note whose window is still open could yet be caught, so the search ends there;
    // one whose window has closed is passed over.
    if (!caught && n.time + window > now) break;
    if (caught) latest = n.event.time;
  }
  return latest;
}

// ---- Bad shots ---------------------------------------------------------------------

float play_bad_shot_grace_rows(const PlayerLevel* level) {
  (void)level;
  return g_play.level_desc ? g_play.level_desc->bad_shot_grace : 0.0f;
}

// Catches up to kCaughtKeepRows ahead survive a rewind and cannot be caught again, so pressing on
// them must not cost a bad shot. With rev_time 100, this covers presses up to row 103.
bool play_press_near_caught_note(const PlayerLevel* level, float rows, float window) {
  const float rev = g_play.replay.rev_time;
  if (!(rows <= rev + kCaughtKeepRows)) return false;
  for (int32_t i = 0; i < level->notes.count; ++i) {
    const JudgedNote& n = level->notes.items[i];
    if (n.state == kNotePending) break;
    if (n.caught && n.time > rev - window && n.time <= rev + kCaughtKeepRows) return true;
  }
  return false;
}

// Extends that excuse along a run of closely spaced notes. With rev_time 100 and caught notes at
// 102, 104 and 106, a press at 106 steps back to 102, which is within 103, and is excused; a gap
// of three rows on the way ends the run.
bool play_press_in_caught_chain(const PlayerLevel* level, float rows, float window) {
  const float rev = g_play.replay.rev_time;
  if (!(rows <= rev + 32.0f)) return false;
  const JudgedNote* items = level->notes.items;
  for (int32_t i = 0; i < level->notes.count; ++i) {
    const JudgedNote& n = items[i];
    // Undoing a catch leaves the caught flag set, so the pending state has to be ruled out too.
    if (!n.caught || n.state == kNotePending) continue;
    if (!(n.time - window < rows && n.time + window >= rows)) continue;
    int32_t j = i;
    while (true) {
      if (items[j].time <= rev + kCaughtKeepRows) return true;
      if (j == 0 || items[j].time - items[j - 1].time > kChainGapRows) return false;
      --j;
    }
  }
  return false;
}

// Going back removes entries later than the current row, newest first, and ignores any press in
// that frame. Going forward, a press is charged only if no caught note, active tap span or grace
// period excuses it.
void play_update_bad_shots(BadShotList* list, SongPosition now, float lane_position, bool went_back, bool press) {
  const float rows = now.rows;
  PlayerLevel* level = list->owner;
  if (went_back) {
    while (list->count > 0 && list->items[list->count - 1].time > rows) {
      const BadShot& b = list->items[--list->count];
      level->fuel_safe_until = kNoTime;
      if (!g_play.reverse_replay()) score_undo_part(&level->stats, b.part, b.type);
    }
    return;
  }
  if (!press) return;
  const float window = judge_window_rows();
  if (play_press_near_caught_note(level, rows, window) || play_press_in_caught_chain(level, rows, window) ||
      play_tap_span_active(level))
    return;
  const float g = play_bad_shot_grace_rows(level);
  // A press at row 42 after a last time of 40 with grace 4 is logged as -2 rows and costs nothing.
  if (rows >= level->last_catch_time && rows - level->last_catch_time <= g) {
    play_log_timing(level, level->last_catch_time - rows);
    return;
  }
  // A full list takes no bad shot at all, so that every applied one stays
  // undoable.
  if (list->count >= kBadShotEntries) return;
  // Type 3 needs a type 2 entry within the last four rows; a type 3 entry does not count. Bad
  // shots at rows 10, 13 and 16 therefore get types 2, 3 and 2.
  uint8_t type = 2;
  for (int32_t i = list->count - 1; i >= 0 && list->items[i].time >= rows - 4.0f; --i)
    if (list->items[i].type == 2) type = 3;
  // Notes up to this row that go by uncaught are rated kRateMissSafe by play_judge_note.
  level->fuel_safe_until = rows + g;
  BadShot& b = list->items[list->count++];
  b.time = rows;
  b.type = type;
  b.part = {0, 1, 0};
  score_apply_event(level, now, &b.part, type, int32_t(std::nearbyint(lane_position)), ScreenPoint{0.0f, 0.0f}, rows, rows);
  // At the ship on the time line, in the playfield's space like every marker.
  const Vec4 ship = play_row_lane_to_screen(level->player, 0.0f, 0.0f, lane_position, lane_position);
  const ScreenPoint marker = {ship.x, ship.y};
  play_add_hit_marker(&level->markers, marker, rows, int32_t(std::nearbyint(lane_position)), kMarkerBadShot);
}

// ---- Timing log -----------------------------------------------------------------------

void play_log_timing(PlayerLevel* level, float offset_rows) {
  // Positive offsets are presses before the note, negative ones after it. Once the log is full,
  // further offsets are dropped.
  TimingLog& log = level->timing;
  if (log.count >= log.capacity || !log.offsets) return;
  log.offsets[log.count++] = offset_rows * level->seconds_per_row;
}

TimingStats play_timing_stats(const TimingLog* log, float window_seconds) {
  TimingStats s = {};
  TimingGroup* groups[3] = {&s.inside, &s.outside, &s.all};
  // Variance needs the finished mean, hence two passes. Offsets 0.02 and -0.04 give mean -0.01,
  // mean magnitude 0.03 and variance 0.0009.
  for (int pass = 0; pass < 2; ++pass) {
    for (int32_t i = 0; i < log->count; ++i) {
      const float v = log->offsets[i];
      TimingGroup* gs[2] = {std::fabs(v) > window_seconds ? &s.outside : &s.inside, &s.all};
      for (TimingGroup* g : gs) {
        if (pass == 0) {
          g->count += 1;
          g->mean += v;
          g->mean_magnitude += std::fabs(v);
          if (v >= 0.0f) g->late_or_exact += 1;
        } else {
          g->variance += (v - g->mean) * (v - g->mean);
        }
      }
    }
    for (TimingGroup* g : groups) {
      // An empty group keeps its zeros instead of dividing by zero.
      if (g->count == 0) continue;
      if (pass == 0) {
        g->mean /= float(g->count);
        g->mean_magnitude /= float(g->count);
      } else {
        g->variance /= float(g->count);
      }
    }
  }
  return s;
}

// ---- Hit markers ----------------------------------------------------------------------

void play_start_hit_markers(HitMarkerList* list, PlayerLevel* owner, float rows_per_second) {
  list->owner = owner;
  // One second expressed in rows, since marker times are rows.
  list->linger = 1.0f * rows_per_second;
  list->items = static_cast<HitMarker*>(arena_alloc(sizeof(HitMarker) * kHitMarkerEntries, 16));
  list->count = 0;
  list->sprites = g_play_marker_hooks.start ? g_play_marker_hooks.start(owner) : nullptr;
}

void play_reset_hit_markers(HitMarkerList* list) {
  list->count = 0;
  if (list->sprites && g_play_marker_hooks.clear) g_play_marker_hooks.clear(list->sprites);
}

// Clearing has to come first, while the sprites handle is still there to pass to the hook.
void play_stop_hit_markers(HitMarkerList* list) {
  play_reset_hit_markers(list);
  list->sprites = nullptr;
}

namespace {
void judge_show_marker(const HitMarkerList* list, const HitMarker& marker) {
  if (list->sprites && g_play_marker_hooks.add)
    g_play_marker_hooks.add(list->sprites, Vec4{marker.x, marker.y, marker.z, 1.0f}, marker.lane);
}
}  // namespace

// A full list refuses the marker before the cue is pushed, so neither sound cue nor sprite appears
// without an entry.
void play_add_hit_marker(HitMarkerList* list, ScreenPoint position, float time, int32_t lane, uint8_t kind) {
  if (!list->items || list->count >= kHitMarkerEntries) return;
  if (list->owner) play_push_cue(list->owner, kCueHitMarker, kCueNoPitch, position);
  list->items[list->count++] = {position.x, position.y, 0.0f, time, uint8_t(lane), kind};
  judge_show_marker(list, list->items[list->count - 1]);
}

void play_update_hit_markers(HitMarkerList* list, float value, float prev_rows, bool went_back) {
  if (!went_back || !list->items) return;
  int32_t first = list->count;
  while (first > 0 && list->items[first - 1].time >= value) --first;
  int32_t out = first;
  for (int32_t i = first; i < list->count; ++i) {
    const HitMarker& m = list->items[i];
    // Matches how the causes are undone: going back to row 50 removes a miss at 50 but keeps a bad
    // shot at 50.
    const bool drop = m.kind == kMarkerMiss ? m.time >= value : m.time > value;
    if (!drop) list->items[out++] = m;
  }
  list->count = out;
  // Shows again the markers that had expired before the rewind but are within their linger time
  // now. With linger 8, a marker at 40 ends at 48: going from 50 to 45 shows it again, while going
  // from 47 to 45 does not, as it had not expired.
  for (int32_t i = list->count - 1; i >= 0 && list->items[i].time + list->linger >= value; --i)
    if (list->items[i].time + list->linger < prev_rows) judge_show_marker(list, list->items[i]);
}

PlayMarkerHooks g_play_marker_hooks = {};
// Copies the table, and null clears it. Hooks must be set before play_start_hit_markers, because
// without a sprites handle from start no marker is shown.
void play_set_marker_hooks(const PlayMarkerHooks* hooks) { g_play_marker_hooks = hooks ? *hooks : PlayMarkerHooks{}; }
