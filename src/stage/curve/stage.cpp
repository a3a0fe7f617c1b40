// The curve stage's operations, its chart walk and the scoring of its two
// hazard lists, with the exact undo that rewinding runs.
#include "stage/curve/stage.h"

#include "stage/curve/assets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio/sounds/cue_set.h"
#include "core/memory/arena.h"
#include "core/math/random.h"
#include "core/system/frame_state.h"
#include "platform/os/os_harness_notes.h"
#include "play/draw/dodge_items.h"
#include "play/draw/lane_items.h"
#include "play/level/player_level.h"
#include "play/notes/judgement.h"
#include "play/queries.h"
#include "play/ship/steering.h"
#include "play/song/chart.h"
#include "play/song/play.h"

namespace {

// Set as the extent of every judged note in curve_build, before the note views are judged.
constexpr float kCurveNoteExtent = 10.0f;
constexpr float kItemEndRows = 4.0f;
// A hazard at row 100 can strike from 100 up to, but not including, 101. From 101 to 102 it can do
// nothing, and at 102 the pass is scored.
constexpr float kLaneHazardReach = 1.0f;   // rows after its time the lane stays struck
constexpr float kLaneHazardPassed = 2.0f;  // rows after its time a miss is scored
// Must be no less than kLaneHazardPassed, the latest a lane hazard can be scored after its own
// row. With a smaller value the undo would stop before reaching some passes.
constexpr float kLaneUndoLead = 2.0f;
constexpr uint32_t kCountLimit = 0xFFFF;

// The cast checks nothing, so these operations may only be handed objects that really are curve
// stages.
CurveStage* curve_self(StageObject* self) { return reinterpret_cast<CurveStage*>(self); }

// The layout's lane count wins when it is positive, otherwise the chart's is used. The clamp keeps
// the result between 1 and kCurveLanes even when neither is set.
int32_t curve_lane_count() {
  const int32_t n = play_layout().lane_count > 0 ? play_layout().lane_count : g_chart.lane_count;
  return std::clamp(n, 1, kCurveLanes);
}

// Falls back to 1 when the descriptor, its song or a positive rate is lacking, so the stage always
// holds a rate above zero.
float curve_rps(const LevelDescriptor* descriptor) {
  return descriptor && descriptor->song && descriptor->song->rows_per_second > 0.0f ? descriptor->song->rows_per_second
                                                                                    : 1.0f;
}

ScreenPoint curve_lane_point(const PlayerLevel* level, int32_t lane) {
  const Vec4 p = play_row_lane_to_screen(level ? level->player : 0, 0.0f, 0.0f, float(lane), float(lane));
  return ScreenPoint{p.x, p.y};
}

// Scores a hazard passed at `due` rows (type `type`).
void curve_pass(CurveHazard* h, PlayerLevel* level, uint8_t type, float due) {
  // The due row is stored, not the frame's time. The undo compares this stamp with the rewound
  // time, so its answer does not depend on which frame noticed the pass.
  h->scored.time = due;
  h->scored.type = type;
  score_apply_event(level, play_clock().now, &h->scored.part, type, h->lane, curve_lane_point(level, h->lane), due, due);
}

// Fills the next free dodge item and moves `next` on; once the list is full, further notes are
// dropped. Each filled item draws one number from the shared random state, so the order of the
// walk decides which seed an item gets.
void curve_fill_dodge(CurveStage* stage, int32_t* next, float time, int32_t lane) {
  DodgeItemList& d = stage->dodge_items;
  if (*next >= d.count) return;
  DodgeItem& item = d.items[(*next)++];
  item.time = time;
  item.lane = lane;
  item.seed = rand_next(&g_rand_state);
  item.launch[0] = item.launch[1] = item.launch[2] = 0.0f;
  item.scored = kEmptyEvent;
  item.saved_scored = kEmptyEvent;
  item.applied = item.saved_applied = 0;
}

// Goes through the chart once in row order, so tasks, hazards and items are added by ascending
// time. Within a row the body is set up before the slot-A notes are read.
void curve_walk_chart(CurveStage* stage, PlayerLevel* level) {
  CurveStageBody* body = &stage->body;
  const int32_t lanes = body->lane_count;
  int32_t next_item = 0, next_dodge = 0;
  for (int32_t r = 0; g_chart.words && r < g_chart.row_count; ++r) {
    const ChartWord w = g_chart.words[r];
    const float t = float(r);
    // Only the first row with any of bits 18 to 23 set gets here, as the body is initialised from
    // then on.
    if (((w >> 18) & 63u) != 0 && !body->initialised) stage_curve_init_body(body, t, level ? level->player : 0);
    const uint32_t a = w & 0x1FFu;
    if (!a) continue;
    const uint32_t mask = chart_slot_a_lanes(w);
    const uint32_t kind = chart_slot_a_kind(w);
    // For this kind a field of 3 means lane 3; for the others it is a bit mask, where 3 means
    // lanes 0 and 1.
    if (kind == kChartKindWindowAt) {
      // The lane field is a lane number here; one past the lanes is refused.
      if (int32_t(mask) < lanes) stage_curve_add_sweep_hazard(body, int32_t(mask), t);
      else ++body->refused_lanes;
      continue;
    }
    // One entry is made per set bit, so a mask of 5 gives lanes 0 and 2 their own item or hazard
    // on the same row.
    for (int32_t j = 0; j < lanes; ++j) {
      if (!(mask >> j & 1u)) continue;
      if (kind == kChartKindDodge) {
        curve_fill_dodge(stage, &next_dodge, t, j);
        stage_curve_add_dodge_time(body, t);
      } else if (kind == kChartKindWindow) {
        stage_curve_add_lane_hazard(body, j, t);
      } else if (next_item < stage->lane_items.count) {
        // The end is the note's row plus what the carrier task returns plus four rows: row 40 with
        // 1.5 returned ends at 45.5. The task is added only when an item slot is left, which keeps
        // tasks and items paired.
        const float end = t + stage_curve_add_item_task(body, j, t) + kItemEndRows;
        const bool mark = chart_row_flag(w) == 1 && uint32_t(j) == chart_lane_value(w);
        play_init_lane_item(next_item++, &stage->lane_items, t, j, end, mark);
      }
    }
  }
}

// Counts the chart's notes to size the lists, walks the chart to fill them, then plans the
// carriers and hands out the cues. The order matters, as the later steps read what the earlier
// ones made.
void curve_build(StageObject* self, PlayerLevel* level, const LevelDescriptor* descriptor) {
  CurveStage* stage = curve_self(self);
  stage->base.level = level;
  stage->base.notes = level ? level->notes.items : nullptr;
  stage->base.note_count = stage->base.notes ? level->notes.count : 0;
  CurveStageBody* body = &stage->body;
  body->rows_per_second = curve_rps(descriptor);
  body->difficulty = play_difficulty();
  body->lane_count = curve_lane_count();
  const int32_t items = g_chart.words ? chart_count_lanes_of_kind(kChartKindItems, g_chart.row_count, g_chart.words) : 0;
  // Taken before the scratch mark below, so restoring the mark leaves the items in place. With no
  // items nothing is allocated and the pointer is null.
  stage->lane_items = LaneItemList{
      items > 0 ? static_cast<LaneItem*>(arena_alloc(sizeof(LaneItem) * size_t(items), alignof(LaneItem))) : nullptr,
      items, level};
  const int32_t dodges = g_chart.words ? chart_count_lanes_of_kind(kChartKindDodge, g_chart.row_count, g_chart.words) : 0;
  play_build_dodge_items(&stage->dodge_items, level, dodges);
  for (int32_t i = 0; i < stage->base.note_count; ++i) stage->base.notes[i].extent = kCurveNoteExtent;
  uint8_t* scratch = arena_scratch_mark();
  // The lists exist before the walk: a note ahead of the first event row
  // still finds them.
  stage_curve_open_task_lists(body);
  curve_walk_chart(stage, level);
  // A chart without an event row, or without words, still needs a body before carriers are
  // assigned; it starts at row 0.
  if (!body->initialised) stage_curve_init_body(body, 0.0f, level ? level->player : 0);
  // Must come before the next two calls. Judging the views and placing the dodge launches both
  // pose the rig, and those poses sample the keys and curves planned here.
  stage_curve_assign_carriers(body);
  stage_curve_judge_note_views(body, stage->base.notes, stage->base.note_count);
  stage_curve_place_dodge_items(body, &stage->dodge_items);
  // The task lists serve the build alone; the pointer is dropped before the scratch memory is
  // given back.
  body->task_lists = nullptr;
  arena_scratch_restore(scratch);
  if (level) {
    const LevelDescriptor* d = descriptor ? descriptor : play_level_desc();
    // Uses song number -1 when no descriptor or song is known.
    play_schedule_lane_items(&stage->lane_items, &level->cues, d && d->song ? d->song->song_number : -1);
    play_mark_dodge_items_on_timeline(&stage->dodge_items, &level->cues);
    stage_curve_build_cues(body, &level->cues);
    // Comes last, after the lane items, the dodge items and the body have all been handed the cue
    // list.
    if (level->cues.staging) snd_cue_list_rebuild(&level->cues);
  }
  char line[96];
  // Fits the buffer at its longest: 17 characters of text and eight 16-bit counts of up to five
  // digits, each with a space, make 65.
  std::snprintf(line, sizeof line, "curve stage tasks %u %u %u %u %u %u %u %u", body->task_counts[0],
                body->task_counts[1], body->task_counts[2], body->task_counts[3], body->task_counts[4],
                body->task_counts[5], body->task_counts[6], body->task_counts[7]);
  os_harness_note(line);
  const CurveRigAssets& a = g_curve_assets;
  std::snprintf(line, sizeof line, "curve stage models: rig %d arm %d sweep %d scenery %d item %d, mounts %d", a.rig_model != nullptr,
                a.carrier_models[0].model != nullptr, a.carrier_models[1].model != nullptr, a.scenery_model != nullptr,
                a.item_model != nullptr, int(std::count_if(a.mounts, a.mounts + 8, [](uint16_t m) { return m != kCurveNoNode; })));
  os_harness_note(line);
}

void curve_reset(StageObject* self) {
  CurveStage* stage = curve_self(self);
  play_reset_lane_items(&stage->lane_items);
  play_reset_dodge_items(&stage->dodge_items);
  stage_curve_reset_body(&stage->body);
}

void curve_update(StageObject* self, const LevelDescriptor*, float time, float, int32_t, bool reversed) {
  CurveStage* stage = curve_self(self);
  PlayerLevel* level = stage->base.level;
  // Hazard scores are taken back, and the hints moved back, before the body runs at the earlier
  // time.
  if (reversed) stage_curve_undo_hazards(&stage->body, level, time);
  stage_curve_update_body(&stage->body, level, time, reversed);
  play_update_dodge_items(&stage->dodge_items, time, reversed);
  play_update_lane_items(&stage->lane_items, time, stage->body.rows_per_second, reversed);
}

void curve_settle(StageObject* self, float time) {
  CurveStage* stage = curve_self(self);
  play_settle_lane_items(&stage->lane_items, time);
  play_settle_dodge_items(&stage->dodge_items, time);
}

void curve_draw(StageObject* self, uint32_t layer, const LevelDescriptor*) {
  CurveStage* stage = curve_self(self);
  stage_curve_draw_body(&stage->body, layer);
  play_draw_dodge_items(&stage->dodge_items, layer);
  play_draw_lane_items(&stage->lane_items, layer, stage->body.rows_per_second);
}

void curve_retire(StageObject*) {}

int32_t curve_lane_at(StageObject* self, float time) {
  const LaneItem* item = play_find_item_at_time(&curve_self(self)->lane_items, time);
  return item ? item->lane : -1;
}

void curve_fire_pending(StageObject* self) { play_fire_pending_lane_items(&curve_self(self)->lane_items); }

LaneItemList* curve_lane_items(StageObject* self) { return &curve_self(self)->lane_items; }

void curve_skip_to(StageObject* self, float time) {
  CurveStage* stage = curve_self(self);
  play_skip_passed_lane_items(&stage->lane_items, time);
  play_skip_passed_dodge_items(&stage->dodge_items, time);
}

// Only the dodge items are saved for curve_restore. Lane items are cancelled on a full save and
// left alone otherwise; the restore closes them.
void curve_save(StageObject* self, bool full) {
  CurveStage* stage = curve_self(self);
  if (full) play_cancel_lane_items(&stage->lane_items);
  play_save_dodge_items(&stage->dodge_items);
}

void curve_restore(StageObject* self) {
  CurveStage* stage = curve_self(self);
  play_close_lane_items(&stage->lane_items);
  play_restore_dodge_items(&stage->dodge_items);
}

// The entries are matched by position. Several share a signature, such as reset, retire,
// fire-pending and restore, or settle and skip-to, so swapping two of those would still compile.
constexpr StageOps kCurveOps = {curve_build,      curve_reset,   curve_update,   curve_settle,
                                curve_draw,       curve_retire,  curve_lane_at,  curve_fire_pending,
                                curve_lane_items, curve_skip_to, curve_save,     curve_restore};

// Walks from the last hazard back, undoing scores stamped after `time`. `lead` is the most rows
// after its own row that a hazard can be scored. With lead 2 and a rewind to 100, a hazard at 97
// ends the walk, as it and all earlier ones were settled by 99; one at 98 does not, and the hint
// returns to it.
void curve_undo_list(CurveHazardArray* array, PlayerLevel* level, float lead, float time) {
  for (int32_t i = int32_t(array->count) - 1; i >= 0; --i) {
    CurveHazard& h = array->items[i];
    if (!h.scored.empty() && h.scored.time > time) {
      // Without a level there is no score to correct, so the event is just emptied.
      if (level) score_undo_event(level, &h.scored);
      else h.scored = kEmptyEvent;
    }
    if (h.time + lead < time) {
      array->hint = uint16_t(i + 1);
      return;
    }
  }
  // No hazard was old enough to end the walk, so all of them can change again.
  array->hint = 0;
}

}  // namespace

const StageOps* stage_curve_ops() { return &kCurveOps; }

// Counts notes by the same rules as curve_walk_chart, then checks the 16-bit limits and estimates
// the arena bytes. The two must stay in step, or a chart could pass here and overrun in the build.
// A missing or empty chart fits.
bool stage_curve_chart_fits(const Chart* chart, int32_t lane_count) {
  if (!chart || !chart->words || chart->row_count <= 0) return true;
  uint64_t items = 0, dodges = 0, lane_hazards = 0, sweeps = 0;
  for (int32_t r = 0; r < chart->row_count; ++r) {
    const ChartWord w = chart->words[r];
    const uint32_t kind = chart_slot_a_kind(w);
    const uint32_t mask = chart_slot_a_lanes(w);
    if (!(w & 0x1FFu)) continue;
    if (kind == kChartKindWindowAt) {
      // Adds 1 for a valid lane number and 0 for one the walk would refuse.
      sweeps += int32_t(mask) < lane_count;
      continue;
    }
    uint32_t n = 0;
    for (int32_t j = 0; j < lane_count; ++j) n += mask >> j & 1u;
    if (kind == kChartKindDodge) dodges += n;
    else if (kind == kChartKindWindow) lane_hazards += n;
    else items += n;
  }
  // Every count the stage keeps is 16-bit, and the carriers' keys grow by
  // at most eight a task.
  const uint64_t tasks = items + lane_hazards + sweeps;
  // The key limit is the tightest for tasks: 8191 give 65531 and fit, 8192 give 65539 and do not.
  // Dodges make no tasks, so their own test is what bounds them.
  if (items > kCountLimit || dodges > kCountLimit || lane_hazards > kCountLimit || sweeps > kCountLimit ||
      8 * tasks + 3 > kCountLimit)
    return false;
  // Bytes that stay after the build, with 1 MiB added. The counters are 64-bit, so the products do
  // not wrap.
  const uint64_t lasting = items * sizeof(LaneItem) + dodges * sizeof(DodgeItem) +
                           (lane_hazards + sweeps) * sizeof(CurveHazard) + dodges * sizeof(float) +
                           (8 * tasks + 24) * sizeof(CarrierKey) + (3 + 4 * sweeps) * (sizeof(CurveKey8) + sizeof(SpinKey)) +
                           uint64_t(chart->row_count) * 3 * 12 * sizeof(CurveKey) + (1u << 20);
  // Bytes needed only while building, again with 1 MiB added. They are in use alongside the
  // lasting ones, so the sum of both must fit.
  const uint64_t passing = (tasks + lane_hazards + sweeps + dodges) * 64 + 2 * tasks * (sizeof(CarrierTask) + 4) +
                           (8 * tasks + 3) * sizeof(CarrierKey) + (1u << 20);
  return lasting + passing <= arena_free_bytes();
}

// Scores each lane hazard at most once, as a hit while the ship is in its lane or as a pass two
// rows after its time. Does nothing in reverse, where stage_curve_undo_hazards does the work. At
// time 102, a hazard at 100 is passed, one at 101 is waiting and one at 102 can still strike.
void stage_curve_score_lane_hazards(CurveStageBody* body, PlayerLevel* level, float time, bool reversed) {
  CurveHazardArray& a = body->lane_hazards;
  if (reversed || !level || !level->ship) return;
  const int32_t s = play_ship_current_lane(level->ship);
  int32_t hint = a.hint;
  bool contiguous = true;
  for (int32_t i = a.hint; i < a.count && time >= a.items[i].time; ++i) {
    CurveHazard& h = a.items[i];
    if (time >= h.time + kLaneHazardReach) {
      if (time >= h.time + kLaneHazardPassed) {
        if (h.scored.empty()) curve_pass(&h, level, kEventCurveLanePassed, h.time + kLaneHazardPassed);
        // The hint moves only over an unbroken run of finished hazards, so the next frame starts
        // at the first one still open.
        if (contiguous) hint = i + 1;
        continue;
      }
    } else if (h.lane == s && h.scored.empty()) {
      const ScreenPoint at = curve_lane_point(level, h.lane);
      // A hit is stamped with the frame's time, unlike a pass, which gets its due row.
      score_record_event(&h.scored, kEventCurveLaneHit, level, play_clock().now, time, h.lane, at);
      play_add_hit_marker(&level->markers, at, time, h.lane, kMarkerMiss);
    }
    contiguous = false;
  }
  a.hint = uint16_t(hint);
}

// Tests the ship against both sweep carriers from `sweep_lead` rows before a hazard's row up to
// and including it. With a lead of 3, a hazard at 100 is tested from 97 to 100 and passed on the
// first frame after 100, unless already hit.
void stage_curve_score_sweep_hazards(CurveStageBody* body, PlayerLevel* level, float time, bool reversed) {
  CurveHazardArray& a = body->sweep_hazards;
  if (reversed || !level || !level->ship) return;
  const float lead = stage_curve_window(body->difficulty).sweep_lead;
  const Vec4 p = play_ship_screen_position(level->ship);
  int32_t hint = a.hint;
  bool contiguous = true;
  for (int32_t i = a.hint; i < a.count && a.items[i].time - lead <= time; ++i) {
    CurveHazard& h = a.items[i];
    if (h.time < time) {
      if (h.scored.empty()) curve_pass(&h, level, kEventCurveSweepPassed, h.time);
      if (contiguous) hint = i + 1;
      continue;
    }
    // Even a hazard already hit holds the hint until its row has gone by.
    contiguous = false;
    if (!h.scored.empty()) continue;
    if (stage_curve_sweep_hits_ship(body, 6, p, time) || stage_curve_sweep_hits_ship(body, 7, p, time)) {
      const int32_t lane = play_ship_current_lane(level->ship);
      const ScreenPoint at{p.x, p.y};
      // Stamped with the hazard's own row, although contact may come earlier. Every sweep score
      // thus carries its hazard's time, which is why the undo can use a lead of 0.
      h.scored.time = h.time;
      h.scored.type = kEventCurveSweepHit;
      score_apply_event(level, play_clock().now, &h.scored.part, kEventCurveSweepHit, lane, at, h.time, h.time);
      play_add_hit_marker(&level->markers, at, time, lane, kMarkerMiss);
    }
  }
  a.hint = uint16_t(hint);
}

void stage_curve_undo_hazards(CurveStageBody* body, PlayerLevel* level, float time) {
  curve_undo_list(&body->lane_hazards, level, kLaneUndoLead, time);
  curve_undo_list(&body->sweep_hazards, level, 0.0f, time);
}
