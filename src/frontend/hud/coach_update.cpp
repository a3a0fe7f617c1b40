// The tutorial coach's frame: markers, arrows and the pointer, the hint
// pop-ups of the steps and the scripted prompts, the rewind and power
// coaching, the guide windows and the HUD highlight.
#include "frontend/hud/coach.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "data_tables/play/song_tables.h"
#include "play/items/pickups.h"
#include "play/level/player_level.h"

namespace {

// A check of a step: at `row`, the hint shows when the share of successes
// since the last check is at or below `ratio`. Row 0 ends the list.
struct CoachCheck {
  float row;
  float ratio;
};
enum CoachFinder : uint8_t { kFindNextEvent, kFindNone, kFindNextLanes };
enum CoachGetter : uint8_t { kGetCaught, kGetFirstNotes, kGetPair89, kGetChange67, kGetPair45 };
struct CoachStep {
  int32_t text, alternate_text;
  CoachGetter getter;
  CoachFinder finder;
  CoachCheck checks[kCoachChecks];
};
// The ratio 10 at row 320 is above any share its getter can give, so that hint shows whenever its
// check is reached.
constexpr CoachStep kCoachStepTable[kCoachSteps] = {
    {371, 372, kGetCaught, kFindNextEvent, {{236, 0.15f}}},
    {279, 279, kGetFirstNotes, kFindNone, {{320, 10.0f}}},
    {373, 373, kGetPair89, kFindNextLanes, {{872, 0.75f}, {944, 0.75f}}},
    {376, 377, kGetChange67, kFindNextEvent, {{1193, 0.5f}}},
    {378, 379, kGetChange67, kFindNextEvent, {{1260, 0.67f}}},
    {374, 375, kGetPair45, kFindNextEvent, {{1484, 0.41f}, {1564, 0.41f}}},
};

// The scripted prompts: each releases a locked feature a little before its
// row and shows its text at the row.
struct CoachScript {
  float row, lead;
  int32_t text;
  uint8_t release_flag;  // the level flag it clears
};
// The text opens `lead` rows early: at 608 - 6 = 602 and 1000 - 8 = 992. The earlier release of
// the feature uses release_lead from the set-up instead.
constexpr CoachScript kCoachScripts[2] = {{608, 6, 273, 0x02}, {1000, 8, 274, 0x04}};

struct CoachWindow {
  float start, end;
};
// The end row is outside the window here, while the guide windows below include theirs.
constexpr CoachWindow kCoachRewindWindows[3] = {{384, 768}, {1024, 1152}, {1280, 1408}};
// From this row on, a player who has had no rewind hint yet gets one without a new failure.
constexpr float kCoachForcedRewindRow = 1376.0f;
constexpr float kCoachRewindSpacing = 256.0f;
// Must stay in ascending order, since guide_window only moves forward. The huge negative start
// makes the first window hold from any early row.
constexpr CoachWindow kCoachGuideTable[kCoachGuideWindows] = {{-1e30f, 320}, {768, 960}, {1152, 1280}, {1404, 1548}};
constexpr float kCoachPowerRow = 624.0f;
constexpr float kCoachPowerClaimRow = 1280.0f;
constexpr uint8_t kCoachRewindFlag = 0x08;
constexpr uint8_t kCoachGuideFlags = 0x30;
// Alpha per second: a marker fades fully in 1 / 25 = 0.04 seconds.
constexpr float kCoachMarkerRate = 25.0f;
constexpr float kCoachFireBlink = 0.2f;
constexpr float kCoachLaneArrowTilt = 1.25f;

constexpr float kCoachHudKindScale[4] = {0.0f, 1.75f, 3.0f, 3.0f};
static_assert(kCoachHudKindScale[1] > 0.0f);

void coach_open(HudSpring3* s, float value, float target, float velocity) { *s = {value, target, velocity}; }

// Rows outside the chart give 0, the same as a row without an event, so callers need no range
// check.
uint32_t coach_event_field(const Chart* chart, int32_t row) {
  if (!chart || !chart->words || row < 0 || row >= chart->row_count) return 0;
  return (chart->words[row] >> 18) & 63u;
}

// Replaces whatever highlight was running. The position is unknown until coach_step_hud gets an
// anchor, hence the find state.
void coach_start_hud(TutorialCoach* c, int32_t kind) {
  if (kind <= 0) return;
  c->hud_kind = kind;
  c->hud_state = kCoachHudFind;
  c->hud_spring = HudSpring3{};
}

// A highlight still looking for its anchor was never opened and is dropped at once; an open one
// has to spring shut first, and coach_step_hud frees it.
void coach_end_hud(TutorialCoach* c) {
  if (c->hud_state == kCoachHudFind) {
    c->hud_state = kCoachHudIdle;
    c->hud_kind = 0;
  } else if (c->hud_state == kCoachHudShow) {
    c->hud_state = kCoachHudFollow;
    c->hud_spring.target = kCoachClosing;
  }
}

void coach_step_hud(TutorialCoach* c, const CoachServices& sv) {
  if (c->hud_kind == 0 || c->hud_state == kCoachHudIdle) return;
  Vec4 at{};
  const bool found = sv.hud_anchor && sv.hud_anchor(c->hud_kind, &at);
  if (c->hud_state == kCoachHudFind) {
    if (!found) return;
    c->hud_state = kCoachHudShow;
    coach_open(&c->hud_spring, 0.25f, 1.0f, 2.5f);
    c->hud_position = at;
    return;
  }
  // When the anchor is lost, the last known position stays in use so the highlight can finish
  // closing there.
  if (found) c->hud_position = at;
  hud_coach_spring_step(&c->hud_spring);
  // Ending at 0.1 rather than at the target frees the slot without waiting for the spring to
  // settle.
  if (c->hud_state == kCoachHudFollow && c->hud_spring.value <= 0.1f) {
    c->hud_kind = 0;
    c->hud_state = kCoachHudIdle;
  }
}

// The values a step's checks compare: (successes, failures).
void coach_read_step(TutorialCoach* c, CoachGetter getter, const int32_t* n, int32_t* s, int32_t* f) {
  switch (getter) {
    case kGetCaught: *s = n[0] + n[1] + n[2]; *f = n[3]; return;
    // Always no success and one failure: 0 / 1 = 0, which lies below the step's ratio.
    case kGetFirstNotes: *s = 0; *f = 1; return;
    case kGetPair89: *s = n[8]; *f = n[9]; return;
    // Unlike the other getters this returns a change and moves previous_values on. Two steps share
    // that state, so the check at row 1260 judges what was counted since the one at 1193. A second
    // check in such a step would have last_successes subtracted from a value that is already a
    // difference.
    case kGetChange67:
      *s = n[6] - c->previous_values[0];
      *f = n[7] - c->previous_values[1];
      c->previous_values[0] = n[6];
      c->previous_values[1] = n[7];
      return;
    case kGetPair45: *s = n[4]; *f = n[5]; return;
  }
}

// Replaces the target list with the first matching row at or after `row`. An event gives one
// target, a row of notes one per occupied lane up to kCoachTargets. kFindNone leaves the list
// empty and highlights a HUD part instead.
void coach_find_targets(TutorialCoach* c, CoachFinder finder, const Chart* chart, int32_t row) {
  c->target_count = 0;
  if (finder == kFindNone) {
    coach_start_hud(c, 3);
    return;
  }
  const int32_t rows = chart && chart->words ? chart->row_count : 0;
  for (int32_t r = std::max(row, 0); r < rows; ++r) {
    const ChartWord w = chart->words[r];
    if (finder == kFindNextEvent && ((w >> 18) & 63u)) {
      c->targets[c->target_count++] = {float(r), int32_t(chart_event_param(w)), 0};
      break;
    }
    if (finder == kFindNextLanes && chart_slot_a_lanes(w)) {
      for (int32_t l = 0; l < 5 && c->target_count < kCoachTargets; ++l)
        if (chart_slot_a_lanes(w) >> l & 1u) c->targets[c->target_count++] = {float(r), l, 1};
      break;
    }
  }
}

void coach_show_targets(TutorialCoach* c) { coach_open(&c->highlight, 0.25f, 1.0f, 2.5f); }

void coach_place_marker(TutorialCoach* c, int32_t marker, float lane, const CoachServices& sv) {
  CoachMarker& m = c->markers[marker];
  m.visible = 1;
  m.position = sv.lane_point ? sv.lane_point(0.0f, lane) : Vec4{};
}

bool coach_prompt_active(const TutorialCoach* c) {
  for (const CoachPrompt& p : c->prompts)
    if (p.state == 1 || p.state == 2) return true;
  return false;
}

// Runs before failure_snapshot is renewed, so the snapshot is still the total of the previous
// update. `more` says the total rose since then.
void coach_rewind_hints(TutorialCoach* c, PlayerLevel* level, const CoachFrame& f, const CoachServices& sv,
                        int32_t failures, bool more) {
  const float row = f.row;
  int32_t text = -1;
  // A new hint needs a fresh failure inside a window, no prompt under way and 256 rows since the
  // last hint: one at row 400 blocks others until 656.
  if (more && !c->rewind_hint_suppressed && row >= c->rewind_hint_row + kCoachRewindSpacing && !coach_prompt_active(c)) {
    for (const CoachWindow& w : kCoachRewindWindows)
      if (row >= w.start && row < w.end) text = f.alternate_input ? 567 : 271;
  }
  if (text < 0 && c->rewind_hint_row == kCoachNoRow && row >= kCoachForcedRewindRow && !c->rewind_hint_suppressed &&
      !coach_prompt_active(c))
    text = f.alternate_input ? 568 : 272;
  if (text >= 0) {
    if (sv.show_popup) sv.show_popup(text);
    // Clearing the bit releases the feature, so the player can do what the text asks.
    level->level_flags &= uint8_t(~kCoachRewindFlag);
    c->flag = 0;
    c->rewind_hint_shown = 1;
    coach_start_hud(c, 2);
    c->rewind_hint_row = row;
  }
  // A rewind that took failures back: the player knows.
  if (f.went_back && failures < c->failure_snapshot) c->rewind_hint_suppressed = 1;
  // Without fuel neither branch runs, so the song is not held for a rewind the player cannot pay
  // for. With fuel, a rewind in progress closes the hint, and the song is held while
  // can_rewind_now is false.
  const int32_t fuel = std::min(level->stats.fuel, level->stats.fuel_capacity);
  if (c->rewind_hint_shown && fuel > 0) {
    if (f.level_rewinding) {
      if (sv.close_popup) sv.close_popup();
      c->rewind_hint_shown = 0;
      coach_end_hud(c);
    } else if (!f.can_rewind_now && sv.hold_song) {
      sv.hold_song();
    }
  }
}

// Each prompt moves through released, text open and done, at most one stage per update. States 1
// and 2 count as active in coach_prompt_active, so rewind hints stay quiet from the release until
// the pop-up has finished.
void coach_prompts(TutorialCoach* c, PlayerLevel* level, const CoachFrame& f, const CoachServices& sv) {
  for (int32_t p = 0; p < 2; ++p) {
    CoachPrompt& prompt = c->prompts[p];
    const CoachScript& s = kCoachScripts[p];
    if (prompt.state == 0) {
      // With a release_lead of 84 the first prompt releases its feature at row 608 - 84 - 1 = 523.
      if (f.row >= s.row - prompt.release_lead - 1.0f) {
        level->level_flags &= uint8_t(~s.release_flag);
        prompt.state = 1;
      }
    } else if (prompt.state == 1) {
      if (f.row >= s.row - s.lead) {
        if (sv.show_popup) sv.show_popup(s.text);
        // Overwrites the targets of a step hint; both kinds share one list and one highlight
        // spring.
        c->targets[0] = {s.row, 0, p};
        c->target_count = 1;
        coach_show_targets(c);
        prompt.state = 2;
      }
    } else if (prompt.state == 2) {
      if (sv.update_popup && sv.update_popup()) {
        c->highlight.target = kCoachClosing;
        prompt.state = 3;
      }
    }
  }
}

// Judges each step when the song crosses its check row, on the counts gained since that step's
// previous check. While a step's hint is open it only waits for the pop-up to finish.
void coach_steps(TutorialCoach* c, PlayerLevel* level, const CoachFrame& f, const CoachServices& sv) {
  for (int32_t i = 0; i < kCoachSteps; ++i) {
    CoachStepProgress& p = c->steps[i];
    const CoachStep& step = kCoachStepTable[i];
    if (p.shown) {
      if (sv.update_popup && sv.update_popup()) {
        p.shown = 0;
        c->highlight.target = kCoachClosing;
        coach_end_hud(c);
      }
      continue;
    }
    if (p.checks >= kCoachChecks) continue;
    const float check = step.checks[p.checks].row;
    // A check fires on the one update that crosses it: last_row 235.8 and row 236.1 cross 236.
    // That is why last_row may be renewed only after this has run.
    if (check == 0.0f || !(check > c->last_row && f.row >= check)) continue;
    int32_t s = 0, fails = 0;
    coach_read_step(c, step.getter, level->stats.counters, &s, &fails);
    const int32_t ds = s - p.last_successes;
    // After a rewind the failure total can be lower than at the last check. No share is worked out
    // then, but the new totals still become the baseline.
    if (fails >= p.last_failures) {
      const int32_t df = fails - p.last_failures;
      // The sum test prevents a division by zero when nothing was counted. At row 872, 6 successes
      // and 2 failures give 0.75 and show the hint; 3 more successes without a failure by row 944
      // give 1.0 and do not.
      if (ds + df > 0 && step.checks[p.checks].ratio >= float(ds) / float(ds + df)) {
        p.shown = 1;
        if (sv.show_popup) sv.show_popup(f.alternate_input ? step.alternate_text : step.text);
        coach_find_targets(c, step.finder, f.chart, int32_t(f.row));
        if (c->target_count) coach_show_targets(c);
      }
    }
    p.checks += 1;
    p.last_successes = s;
    p.last_failures = fails;
  }
}

// Steers the pickups towards the first power window, then explains it. State 0 waits for the
// window, state 1 holds the song while it lasts, and state 2 ends the intro, after which the
// pickup mode is no longer touched here.
void coach_power_intro(TutorialCoach* c, PlayerLevel* level, const CoachFrame& f, const CoachServices& sv) {
  PickupState* pickups = level->pickups;
  if (c->intro_state == 0) {
    if (f.power_window) {
      if (sv.show_popup) sv.show_popup(f.alternate_input ? 278 : 277);
      level->level_flags &= uint8_t(~kCoachRewindFlag);
      if (pickups) pickups->mode = kPickupNormal;
      coach_start_hud(c, 1);
      c->intro_state = 1;
      return;
    }
    // Looks ten seconds ahead. At 8 rows per second power is kept out up to row 543, where the
    // look-ahead is 623; from row 624 on, only power is asked for. In between the mode is left as
    // it is.
    const float look = f.row + 10.0f * f.rows_per_second;
    if (pickups && look < kCoachPowerRow) pickups->mode = kPickupNoPower;
    if (look >= kCoachPowerClaimRow && sv.claim_upcoming_entry) sv.claim_upcoming_entry();
    if (pickups && f.row >= kCoachPowerRow) pickups->mode = kPickupOnlyPower;
  } else if (c->intro_state == 1) {
    if (f.power_window) {
      if (sv.hold_song) sv.hold_song();
    } else {
      c->intro_state = 2;
      coach_end_hud(c);
      if (sv.close_popup) sv.close_popup();
    }
  }
}

// Sets both guide bits inside the current window and clears them outside it. Going back before the
// start clears them but keeps the window, so it works again on the next pass; only leaving past
// the end moves on to the next one.
void coach_guide_windows(TutorialCoach* c, PlayerLevel* level, float row) {
  if (c->guide_window >= kCoachGuideWindows) return;
  const CoachWindow& w = kCoachGuideTable[c->guide_window];
  if (!(level->level_flags & kCoachGuideFlags)) {
    if (row >= w.start && row <= w.end) level->level_flags |= kCoachGuideFlags;
  } else if (row < w.start) {
    level->level_flags &= uint8_t(~kCoachGuideFlags);
  } else if (row > w.end) {
    level->level_flags &= uint8_t(~kCoachGuideFlags);
    c->guide_window += 1;
  }
}

void coach_catch_arrow(TutorialCoach* c, const CoachFrame& f, const CoachServices& sv) {
  if (f.rewinding) {
    c->arrow_timer = 0.0f;
    c->catch_arrow.target = kCoachClosing;
    return;
  }
  float offset = 0.0f;
  const int32_t lane = sv.note_near ? sv.note_near(f.row, &offset) : -1;
  if (lane >= 0) {
    c->arrow_timer = 0.25f;
    // Reopens only when the arrow has mostly closed. A steady run of notes therefore does not
    // restart the spring, and the arrow keeps the place it was opened at.
    if (c->catch_arrow.value < 0.75f) {
      coach_open(&c->catch_arrow, 0.75f, 1.0f, 5.0f / 3.0f);
      const Vec4 p = sv.lane_point ? sv.lane_point(-2.0f, float(lane)) : Vec4{};
      c->catch_position = {p.x - 4.0f, p.y + 3.0f, p.z, 1.0f};
    }
    // Shifts the row by the audio offset: 0.05 seconds at 8 rows per second is 0.4 rows. The fire
    // marker shows only when a note is close to that shifted row.
    const float ahead = f.row + f.audio_offset * f.rows_per_second;
    float ahead_offset = 0.0f;
    const int32_t ahead_lane = sv.note_near ? sv.note_near(ahead, &ahead_offset) : -1;
    if (ahead_lane >= 0 && ahead_offset > -0.11f && ahead_offset < 0.07f)
      coach_place_marker(c, kCoachFireMarker, float(ahead_lane), sv);
  } else {
    c->arrow_timer = 0.0f;
    c->catch_arrow.target = kCoachClosing;
  }
  c->arrow_timer -= f.frame_dt;
  if (c->arrow_timer <= 0.0f) {
    c->arrow_timer = 0.0f;
    c->catch_arrow.target = kCoachClosing;
  }
}

// Reads the byte hud_plan_tutorial_path wrote for this row. For 0x23 lane 3 is advised and lane 2
// accepted too, so a ship in either gets no hint. The arrow target starts at 0 each update, so the
// arrow straightens as soon as the advice no longer applies.
void coach_lane_hint(TutorialCoach* c, const CoachFrame& f, const CoachServices& sv) {
  c->lane_arrow.target = 0.0f;
  if (!c->lane_path) return;
  int32_t row = int32_t(std::floor(f.row));
  // On a row whose event is of kind 5 the advice of the next row is used.
  if ((coach_event_field(f.chart, row) >> 3) == 5) row += 1;
  if (row < 0 || row >= c->lane_path_rows) return;
  const uint8_t b = c->lane_path[row];
  const int32_t advised = b & 15, second = b >> 4;
  if (advised == kCoachNoLane || f.ship_lane == advised || f.ship_lane == second) return;
  if (f.lane_markers) {
    if (advised < kCoachFireMarker) coach_place_marker(c, advised, float(advised), sv);
  } else {
    c->lane_arrow.target = advised < f.ship_lane ? kCoachLaneArrowTilt : -kCoachLaneArrowTilt;
    c->lane_arrow_position = sv.lane_point ? sv.lane_point(-2.0f, f.ship_lane_position) : Vec4{};
  }
}

}  // namespace

// Adds counter 24 and the odd counters 3 to 23, so the array needs at least 25 entries. The total
// can fall after a rewind, which the callers rely on.
int32_t hud_tutorial_failures(const int32_t* counters) {
  int32_t sum = counters[24];
  for (int32_t i = 3; i <= 23; i += 2) sum += counters[i];
  return sum;
}

void hud_coach_spring_step(HudSpring3* spring) { hud_spring3_step(spring, kCoachSpringRate); }

// Runs the coach once per frame. Marker visibility is cleared first because the passes below only
// switch markers on, and the fades come after all of them. While f.held is set the panel clock and
// the springs stand still, but hints, prompts and marker fades go on, so a pop-up that holds the
// song can still be closed.
void hud_update_tutorial(TutorialCoach* c, PlayerLevel* level, const CoachFrame& f, const CoachServices& sv) {
  if (!c || !level) return;
  for (CoachMarker& m : c->markers) m.visible = 0;
  if (!f.held) {
    c->panel_clock += double(f.frame_dt);
    ui_update_panel_clock(c->panel_clock, std::numeric_limits<double>::infinity(), &c->panel, kFeStyleFront);
  }
  // The coach keeps the rewind block away and fuel coming while it is low.
  if (PickupState* pickups = level->pickups) {
    pickups->harm_hold = 2;
    const int32_t capacity = level->stats.fuel_capacity;
    // No capacity: no fuel hint (never a division by zero).
    if (capacity > 0 && float(std::min<int32_t>(level->stats.fuel, capacity)) / float(capacity) < 0.5f)
      pickups->fuel_first = 2;
  }
  const int32_t failures = hud_tutorial_failures(level->stats.counters);
  const bool more = failures > c->failure_snapshot;
  coach_rewind_hints(c, level, f, sv, failures, more);
  coach_prompts(c, level, f, sv);
  coach_steps(c, level, f, sv);
  coach_power_intro(c, level, f, sv);
  coach_guide_windows(c, level, f.row);
  if (more) {
    c->pointer_position = sv.lane_point ? sv.lane_point(0.0f, f.ship_lane_position) : Vec4{};
    coach_open(&c->pointer, 0.25f, 1.0f, 2.5f);
    // A new failure restarts the pointer and its frame count; it begins to close on the update
    // that counts down to 0.
    c->pointer_frames = kCoachPointerFrames;
  } else if (c->pointer_frames > 0 && --c->pointer_frames == 0) {
    c->pointer.target = kCoachClosing;
  }
  coach_catch_arrow(c, f, sv);
  // The fire marker blinks through rows of events 2 and 3; a section row shows it.
  const int32_t row = int32_t(std::floor(f.row));
  const uint32_t event = coach_event_field(f.chart, row);
  const uint32_t kind = event >> 3;
  if (kind == 2 || kind == 3) {
    // Measures song time from the rows travelled, so the blink follows the song and stops with it.
    // The first blink comes after 0.1 seconds, later ones every 0.2.
    if (f.rows_per_second > 0.0f) c->fire_timer -= (f.row - c->last_row) / f.rows_per_second;
    // A long jump may owe many blinks; the guard ends the catch-up after 64 of them, or 12.8
    // seconds.
    for (int32_t guard = 0; c->fire_timer <= 0.0f && guard < 64; ++guard) {
      c->fire_timer += kCoachFireBlink;
      coach_place_marker(c, kCoachFireMarker, float(event & 7u), sv);
    }
  }
  if (kind == 5) coach_place_marker(c, kCoachFireMarker, float(event & 7u), sv);
  coach_lane_hint(c, f, sv);
  for (CoachMarker& m : c->markers) {
    const float goal = m.visible ? 1.0f : 0.0f;
    const float stepped = kCoachMarkerRate * f.frame_dt;
    // The clamp stops the fade at its goal. At 60 frames per second a step is about 0.42, so a
    // marker is full on the third frame.
    m.alpha = m.alpha < goal ? std::min(goal, m.alpha + stepped) : std::max(goal, m.alpha - stepped);
  }
  if (!f.held) {
    coach_step_hud(c, sv);
    for (HudSpring3* s : {&c->pointer, &c->catch_arrow, &c->lane_arrow, &c->highlight}) hud_coach_spring_step(s);
  }
  // Both values must be written last: the passes above compare this update with the previous one
  // through them.
  c->failure_snapshot = failures;
  c->last_row = f.row;
}

// ---- The song-over prompts ------------------------------------------------------------------

int32_t hud_tutorial_retry_prompt(PlayerLevel* level, bool alternate_input) {
  // An empty supply is refilled here, and the text returned differs from the plain retry one.
  // Without a level the plain text is used.
  if (level && level->charges == 0) {
    level->charges = kCoachRefillCharges;
    return alternate_input ? 571 : 382;
  }
  return alternate_input ? 570 : 381;
}

int32_t hud_tutorial_next_prompt(uint8_t* prompt_state, PlayerLevel* level, bool alternate_input) {
  const bool charges = level && level->charges > 0;
  if (*prompt_state == 4 || charges) {
    // With charges left the prompt is given only from state 0 or 1; a later state returns -1,
    // meaning no text. Without charges, and outside state 4, the code below refills them and moves
    // to state 3.
    if (*prompt_state != 0 && *prompt_state != 1) return -1;
    *prompt_state = 1;
    return alternate_input ? 569 : 380;
  }
  if (level) level->charges = kCoachRefillCharges;
  *prompt_state = 3;
  return alternate_input ? 571 : 382;
}

const char* hud_coach_marker_label(int32_t marker) {
  static const char* const kLabels[kCoachMarkers] = {"{Icon_Row0}", "{Icon_Row1}", "{Icon_Row2}",
                                                     "{Icon_Row3}", "{Icon_Row4}", "{Icon_Shoot}"};
  // An index out of range gives an empty string, not null, so the result can be used as text
  // directly.
  return marker >= 0 && marker < kCoachMarkers ? kLabels[marker] : "";
}
