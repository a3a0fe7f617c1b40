/*
 * Builds the path stage from the song chart and offers it as a table of stage operations. One walk
 * over the chart rows turns slot pairs into placed note groups and time-ordered targets, and span
 * events into tap spans with their deliveries; the object is built at the first row that needs it,
 * before that row's slots are read. The targets live in scratch and feed the part keys, then the
 * head keys, and last the blocked-note rows, which need the part poses. Afterwards the operations
 * mostly forward to the object and the note groups.
 */
#include "stage/path/stage.h"

#include <algorithm>
#include <cmath>

#include "audio/sounds/cue_set.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "generated/content_ids.h"
#include "play/song/chart.h"
#include "play/draw/layout.h"
#include "play/draw/note_groups.h"
#include "play/planner/planner.h"
#include "play/level/path_cue.h"
#include "play/level/player_level.h"
#include "play/queries.h"
#include "play/song/play.h"
#include "play/notes/span_list.h"
#include "play/notes/tap_spans.h"

namespace {

// Rows from a fan's chart row to its nominal launch, and also from its target time to the solved
// launch.
constexpr float kPathLaunchLead = 4.0f;
constexpr float kPathRunLead = 20.0f;
constexpr float kPathSpanLead = 10.0f;
constexpr float kPathNoteExtent = 10.0f;
// Bounds the search for a launch time, which also stops once two estimates lie within
// kPathLaunchSettle rows.
constexpr int32_t kPathLaunchSteps = 20;
constexpr float kPathLaunchSettle = 0.1f;
constexpr int kPathSwapNibble = 8;

struct PathTargetWatch {
  void (*fn)(const PathTargets&, void*);
  void* user;
};
PathTargetWatch g_path_target_watch = {nullptr, nullptr};

// The cast relies on the stage object being the first member of PathStage.
PathStage* pstage_self(StageObject* self) { return reinterpret_cast<PathStage*>(self); }

// A chart word packs two 9-bit slots, the first in bits 0 to 8 and the second in bits 9 to 17.
// Within a slot the low 5 bits are the lane and the rest the kind, so 0x45 is kind 2 in lane 5.
uint32_t pstage_slot_value(ChartWord width, int32_t count) { return count == 0 ? (width & 0x1FFu) : ((width >> 9) & 0x1FFu); }
uint32_t pstage_kind(uint32_t time) { return time >> 5; }
uint32_t pstage_lane(uint32_t time) { return time & 31u; }

// The layout's count wins over the chart's. The result is at least 1 because stage_path_add_span
// divides by it.
int32_t pstage_lane_count() {
  const int32_t n = play_layout().lane_count > 0 ? play_layout().lane_count : g_chart.lane_count;
  return n > 0 ? n : 1;
}

// These codes index the part scheduler's action table, and code 0 is also what makes the head
// fire.
uint8_t pstage_kind_code(const NoteGroup* group) { return group->kind == kNoteGroupFan ? 0 : group->kind == kNoteGroupRun ? 1 : 2; }

int32_t pstage_player(const PathStage* stage) { return stage->base.level ? stage->base.level->player : 0; }

// The conversions work on four values at a time, so one point is repeated in all of them and the
// first result is read.
RowLane pstage_screen_to_row_lane(int32_t player, const Vec4& pstage) {
  const float x[4] = {pstage.x, pstage.x, pstage.x, pstage.x};
  const float y[4] = {pstage.y, pstage.y, pstage.y, pstage.y};
  float rows[4], lanes[4];
  play_screen_x_to_row(player, x, rows);
  play_screen_y_to_lane(player, y, lanes);
  return RowLane{rows[0], lanes[0]};
}

// The time of a group's first segment: where a run's schedule begins.
float pstage_first_segment_time(const NoteGroup* group) { return group->segments && group->count ? group->segments[0].end : group->time; }

// Without a song the beat length is 0, which the fire-time builder raises to one row.
void pstage_build_object(PathStage* stage, int32_t row) {
  const LevelDescriptor* d = play_level_desc();
  const float rpb = d && d->song ? d->song->rows_per_beat : 0.0f;
  stage_path_build_object(&stage->path, float(row), pstage_player(stage), play_difficulty(), stage->rows_per_second,
                          rpb, pstage_lane_count());
}

// The first row that needs the object built: one with an event, or with a
// fan or run slot.
int32_t pstage_first_object_row() {
  for (int32_t r = 0; g_chart.words && r < g_chart.row_count; ++r) {
    const ChartWord w = g_chart.words[r];
    // The bitwise or catches a non-zero class or a non-zero parameter. With no such row the
    // function returns -1, which matches no row, and the object is not built.
    if (chart_event_class(w) | chart_event_param(w)) return r;
    for (int32_t c = 0; c < 2; ++c) {
      const uint32_t k = pstage_kind(pstage_slot_value(w, c));
      if (k >= kChartKindGroup && k <= kChartKindPathSlide) return r;
    }
  }
  return -1;
}

// Solves when the object's launch point lets the fan go, places the group at that point, and
// inserts its target 4 rows ahead of the launch. Slot 2 marks it as belonging to neither side.
void pstage_fan(PathStage* stage, PathTargets* targets, uint32_t time, int32_t row, int32_t group) {
  PathObject* path = &stage->path;
  const float t0 = float(row) + kPathLaunchLead;
  const Vec4 lo = g_path_assets.launch_offset;
  const float s = stage_path_scale(path);
  const Vec4 offset{lo.x * s, lo.y * s, lo.z * s, 1.0f};
  const float h = stage_path_launch_time(path, t0, offset);
  Mat34 m;
  stage_path_frame_at(path, h, &m);
  const Vec4 p = mat34_transform_point(m, offset);
  play_build_note_group(group, &stage->note_groups, pstage_screen_to_row_lane(pstage_player(stage), p), h,
                        int32_t(pstage_lane(time)));
  // An index past the list, possible if the chart has more fans than groups, adds no target.
  if (group < stage->note_groups.count) {
    const NoteGroup* g = &stage->note_groups.groups[group];
    stage_path_insert_target(targets, PathTargetEntry{g, h - kPathLaunchLead, 2, pstage_kind_code(g)});
  }
}

// The group must have been placed first, since its first segment supplies the target's time.
// `size` is the side.
void pstage_insert_run(PathStage* stage, PathTargets* targets, int32_t group, int32_t size) {
  if (group >= stage->note_groups.count) return;
  const NoteGroup* g = &stage->note_groups.groups[group];
  stage_path_insert_target(targets, PathTargetEntry{g, pstage_first_segment_time(g), uint8_t(size), pstage_kind_code(g)});
}

// The level's tap spans and deliveries: one delivery per row of each
// span, so the capacity is counted from the span starts.
void pstage_alloc_lane_events(PathStage* stage) {
  int32_t taps = 0, spans = 0;
  for (int32_t r = 0; g_chart.words && r < g_chart.row_count; ++r) {
    if (chart_event_class(g_chart.words[r]) != kChartEventSpanStart) continue;
    ++taps;
    // Must match the loop in stage_path_add_span, which leaves out the end row: a span from row 40
    // to 44 counts 4.
    spans += std::max(0, std::min(chart_next_span_end_row(r, &g_chart), g_chart.row_count - 1) - r);
  }
  LaneEventList& e = stage->lane_events;
  e = LaneEventList{};
  e.taps = taps ? static_cast<TapSpan*>(arena_alloc(sizeof(TapSpan) * size_t(taps), alignof(TapSpan))) : nullptr;
  e.tap_capacity = taps;
  e.spans = spans ? static_cast<Span*>(arena_alloc(sizeof(Span) * size_t(spans), alignof(Span))) : nullptr;
  e.span_capacity = spans;
}

void pstage_push_cues(PathStage* stage, PlayerLevel* level) {
  CueSet* cues = &level->cues;
  play_mark_note_groups_on_timeline(cues, &stage->note_groups, -kPathLaunchLead);
  if (stage->path.built) {
    Mat34 m;
    stage_path_matrix_at(&stage->path, stage_path_position_at(&stage->path, 0.0f), &m);
    play_push_path_cue(cues, CuePoint{m.r[0].w, m.r[1].w, m.r[2].w}, stage_path_event_row(&stage->path));
  }
  // The deliveries sound as they launch, in time order.
  const LaneEventList& e = stage->lane_events;
  if (!e.span_count) return;
  uint8_t* mark = arena_scratch_mark();
  const Span** order = arena_scratch_array<const Span*>(uint64_t(e.span_count));
  // Pointers are sorted rather than the spans, because the tap spans refer to their deliveries by
  // index. The stable sort keeps chart order among equal times.
  for (int32_t i = 0; i < e.span_count; ++i) order[i] = &e.spans[i];
  std::stable_sort(order, order + e.span_count, [](const Span* first, const Span* second) { return first->time < second->time; });
  for (int32_t i = 0; i < e.span_count; ++i) {
    const Span& s = *order[i];
    const Vec4 p = play_row_lane_to_screen(level->player, s.lead, s.lead, float(s.lane), float(s.lane));
    // The lead is both the distance at which the sound is placed and the number of rows it comes
    // early.
    snd_cue_push_at(cues, kCueSpanLaunch, CuePoint{p.x, p.y, 0.0f}, s.time - s.lead, 1.0f);
  }
  arena_scratch_restore(mark);
}

// Fills the stage in dependency order: note groups before the chart walk that places them, targets
// before schedules, and cues last, when launch times and spans are known.
void pstage_build(StageObject* self, PlayerLevel* level, const LevelDescriptor* descriptor) {
  PathStage* stage = pstage_self(self);
  stage->base.level = level;
  stage->base.notes = level ? level->notes.items : nullptr;
  stage->base.note_count = stage->base.notes ? level->notes.count : 0;
  // Falls back to 1 so that the object's conversion from rows to seconds does not divide by zero.
  stage->rows_per_second =
      descriptor && descriptor->song && descriptor->song->rows_per_second > 0.0f ? descriptor->song->rows_per_second
                                                                                 : 1.0f;
  stage->path = PathObject{};
  const int32_t player = pstage_player(stage);
  // Runs enter at the reach row, one side above and the other below the player's offset.
  const Vec4 x16 = play_row_lane_to_screen(player, kPathReachRow, kPathReachRow, 0.0f, 0.0f);
  const float oy = g_play_view.offset[player < kPlayMaxPlayers ? player : 0].y;
  stage->run_starts[0] = pstage_screen_to_row_lane(player, Vec4{x16.x, oy + kPathRunSide, 0.0f, 0.0f});
  stage->run_starts[1] = pstage_screen_to_row_lane(player, Vec4{x16.x, oy - kPathRunSide, 0.0f, 0.0f});
  play_build_note_groups(&stage->note_groups, level);
  // The route planner keeps the ship out of the sliding runs' way.
  play_planner_use_note_groups(&stage->note_groups);
  pstage_alloc_lane_events(stage);
  stage->swap = play_modifier_nibble(play_modifiers(), kPathSwapNibble) != 0;
  // The last row taken on each side; -1 leaves row 0 free.
  stage->busy[0] = stage->busy[1] = -1;
  uint8_t* scratch = arena_scratch_mark();
  // The target list starts empty at the scratch top and grows down.
  PathTargetEntry* room = arena_scratch_array<PathTargetEntry>(uint64_t(stage->note_groups.count));
  PathTargets targets{room + stage->note_groups.count, 0, room};
  const int32_t first = pstage_first_object_row();
  const int32_t rows = g_chart.words ? g_chart.row_count : 0;
  int32_t group = 0;
  for (int32_t r = 0; r < rows; ++r) {
    const ChartWord w = g_chart.words[r];
    // Comes before the span and slots of the same row, because placing fans and runs reads the
    // object's path and scale.
    if (r == first) pstage_build_object(stage, r);
    const uint32_t v = (w >> 18) & 63u;
    if (v != 0 && (v >> 3) == kChartEventSpanStart) stage_path_add_span(stage, v, r);
    for (int32_t c = 0; c < 2; ++c) {
      const uint32_t t = pstage_slot_value(w, c);
      // The swap changes which side a run uses; `c` still says which chart slot to read.
      const int32_t s = c ^ stage->swap;
      switch (pstage_kind(t)) {
        // The group number advances even when no target results, to stay in step with the list
        // made by play_build_note_groups.
        case kChartKindGroup: pstage_fan(stage, &targets, t, r, group++); break;
        case kChartKindPath:
          // A run covers several equal rows, so those up to its busy row are passed over and it is
          // placed once.
          if (r > stage->busy[s]) group = stage_path_add_run5(stage, &targets, t, r, group, s, c);
          break;
        case kChartKindPathSlide:
          if (r > stage->busy[s]) group = stage_path_add_run6(stage, &targets, t, r, group, s, c);
          break;
        default: break;
      }
    }
  }
  // The judged notes stand until the schedules find what blocks them.
  for (int32_t i = 0; i < stage->base.note_count; ++i) stage->base.notes[i].extent = kPathNoteExtent;
  if (stage->path.built) {
    stage_path_build_part_keys(&stage->path, targets);
    stage_path_build_head_keys(&stage->path, targets, stage->base.notes, stage->base.note_count);
    stage_path_build_note_rows(&stage->path, stage->base.notes, stage->base.note_count);
  }
  // The watcher must copy what it wants to keep, as the list's scratch is released on the next
  // line.
  if (g_path_target_watch.fn) g_path_target_watch.fn(targets, g_path_target_watch.user);
  arena_scratch_restore(scratch);
  if (level) {
    play_attach_tap_spans(level, stage->lane_events.taps, stage->lane_events.tap_count);
    play_attach_spans(level, stage->lane_events.spans, stage->lane_events.span_count);
    pstage_push_cues(stage, level);
    if (level->cues.staging) snd_cue_list_rebuild(&level->cues);
  }
}

void pstage_reset(StageObject* self) {
  PathStage* stage = pstage_self(self);
  stage_path_reset_object(&stage->path);
  play_reset_note_groups(&stage->note_groups);
}

// Takes both rows from the play clock and ignores its time arguments. Note groups are updated even
// if the object was not built.
void pstage_update(StageObject* self, const LevelDescriptor*, float, float, int32_t, bool) {
  PathStage* stage = pstage_self(self);
  if (stage->path.built) {
    const Vec4 now = play_display_row(play_clock().now);
    const Vec4 before = play_prev_display_row();
    stage_path_update_object(&stage->path, now.x, before.x, play_went_back());
  }
  play_update_note_groups(&stage->note_groups);
}

void pstage_settle(StageObject* self, float time) { play_settle_note_groups(&pstage_self(self)->note_groups, time); }

void pstage_draw(StageObject* self, uint32_t layer, const LevelDescriptor*) {
  PathStage* stage = pstage_self(self);
  if (stage->path.built) stage_path_draw_object(&stage->path, layer);
  play_draw_note_groups(&stage->note_groups, layer);
}

void pstage_none(StageObject*) {}
int32_t pstage_lane_at(StageObject*, float) { return -1; }
LaneItemList* pstage_lane_items(StageObject*) { return nullptr; }
void pstage_skip_to(StageObject* self, float time) {
  play_skip_passed_note_groups(&pstage_self(self)->note_groups, time);
}
void pstage_save(StageObject* self, bool) { play_save_note_groups(&pstage_self(self)->note_groups); }
void pstage_restore(StageObject* self) { play_restore_note_groups(&pstage_self(self)->note_groups); }

// The entries are positional, so their order must follow the fields of StageOps. The two
// pstage_none entries are operations this stage does not need.
constexpr StageOps kPathOps = {pstage_build,      pstage_reset,   pstage_update,  pstage_settle,
                               pstage_draw,       pstage_none,    pstage_lane_at, pstage_none,
                               pstage_lane_items, pstage_skip_to, pstage_save,    pstage_restore};

// The run that a slot's rows make from row r: the last row with the same
// slot value.
int32_t pstage_run_end(int32_t row, int32_t count, uint32_t time) {
  // `count` is the chart slot and `time` its packed value, so a change of lane ends a run as well
  // as a change of kind. A lone row returns itself.
  int32_t e = row;
  while (e + 1 < g_chart.row_count && pstage_slot_value(g_chart.words[e + 1], count) == time) ++e;
  return e;
}

}  // namespace

const StageOps* stage_path_ops() { return &kPathOps; }

// Passing a null function turns the watch off.
void stage_set_path_target_watch(void (*fn)(const PathTargets& targets, void* user), void* user) {
  g_path_target_watch = PathTargetWatch{fn, user};
}

// Keeps the list sorted from latest to earliest, growing towards its floor. Inserting 20 into 30,
// 10 moves 30 down one place and writes 20 behind it.
void stage_path_insert_target(PathTargets* targets, const PathTargetEntry& entry) {
  // The first entry moves down one place; later-inserted equal times lie
  // nearer the start.
  if (!targets->first || targets->first == targets->floor) return;
  PathTargetEntry* first = targets->first - 1;
  int32_t k = 0;
  while (k < targets->count && targets->first[k].time > entry.time) {
    first[k] = targets->first[k];
    ++k;
  }
  first[k] = entry;
  targets->first = first;
  ++targets->count;
}

// Places a straight run 20 rows after its chart row and returns the next group number. `size` is
// the side it uses and `count` the chart slot it is read from.
int32_t stage_path_add_run5(PathStage* stage, PathTargets* targets, uint32_t time, int32_t run5, int32_t group, int32_t size,
                            int32_t count) {
  const int32_t e = pstage_run_end(run5, count, time);
  stage->busy[size] = e;
  const float x = float(run5) + kPathRunLead;
  const float length = stage_path_run_length(&stage->path, x);
  play_place_note_group_run(group, &stage->note_groups, stage->run_starts[size], length, x, int32_t(pstage_lane(time)));
  pstage_insert_run(stage, targets, group, size);
  return group + 1;
}

int32_t stage_path_add_run6(PathStage* stage, PathTargets* targets, uint32_t time, int32_t run6, int32_t group, int32_t size,
                            int32_t count) {
  const uint32_t lane = pstage_lane(time);
  const int32_t e = pstage_run_end(run6, count, time);
  // The slide ends in the lane of the path or slide that follows it, otherwise in its own. Rows 40
  // to 43 in lane 3 followed by a path in lane 7 slide from 3 to 7.
  uint32_t next = lane;
  if (e + 1 < g_chart.row_count) {
    const uint32_t u = pstage_slot_value(g_chart.words[e + 1], count);
    const uint32_t k = pstage_kind(u);
    if (e == run6) {
      // A lone sliding row makes nothing; the note-group list still holds
      // a group for one followed by another slide, which stays unplaced.
      return k == kChartKindPathSlide ? group + 1 : group;
    }
    if (k == kChartKindPathSlide || k == kChartKindPath) next = pstage_lane(u);
  } else if (e == run6) {
    return group;
  }
  // Reached by slides of two rows or more; the lone-row returns above leave the side free.
  stage->busy[size] = e;
  const float x = float(run6) + kPathRunLead;
  const float length = stage_path_run_length(&stage->path, x);
  play_place_note_group_slide(group, &stage->note_groups, stage->run_starts[size], length, x, int32_t(lane),
                              int32_t(next));
  pstage_insert_run(stage, targets, group, size);
  return group + 1;
}

// Records one tap span and a delivery for each of its rows except the last. It does nothing when
// the storage is full or was not allocated.
void stage_path_add_span(PathStage* stage, uint32_t value, int32_t row) {
  LaneEventList& e = stage->lane_events;
  if (!e.taps || e.tap_count >= e.tap_capacity) return;
  const int32_t lane = int32_t(value & 7u);
  // A span that no end row closes ends at the chart's last row.
  const int32_t j = std::min(chart_next_span_end_row(row, &g_chart), g_chart.row_count - 1);
  TapSpan& tap = e.taps[e.tap_count++];
  tap = TapSpan{};
  tap.start = float(row);
  tap.end = float(std::max(j, row));
  tap.lane = lane;
  // Deliveries of one tap are stored side by side, so an index to the first finds them.
  tap.first_span = e.span_count;
  const int32_t lanes = pstage_lane_count();
  // The first launch lane is random and the rest follow in turn. With 4 lanes and a start of 3,
  // rows 40 to 42 use 3, 0 and 1. The draw advances the shared random state even for a span
  // without deliveries.
  int32_t c = int32_t(rand_next(&g_rand_state) % uint32_t(lanes));
  for (int32_t q = row; q < j && e.span_count < e.span_capacity; ++q) {
    e.spans[e.span_count++] = Span{float(q), lane, kPathSpanLead, float(c), 0, nullptr};
    c = (c + 1) % lanes;
  }
}

// The launch row depends on where the object is, which depends on the row, so the two are solved
// by repetition from t0. A launch point two row widths beyond row 0 gives t0 + 2 as the next
// guess. After 20 steps the latest estimate is used as it stands.
float stage_path_launch_time(const PathObject* path, float t0, const Vec4& offset) {
  const float rows0[4] = {0, 0, 0, 0};
  float x0[4];
  play_row_to_screen_x(path->head.player, rows0, x0);
  const float w = stage_path_row_width();
  float h = t0, next = t0;
  for (int32_t i = 0; i < kPathLaunchSteps; ++i) {
    Mat34 m;
    stage_path_frame_at(path, h, &m);
    const Vec4 p = mat34_transform_point(m, offset);
    next = t0 + (p.x - x0[0]) / w;
    // A non-finite estimate would spoil the later steps, so the nominal time is returned.
    if (!std::isfinite(next)) return t0;
    if (std::fabs(next - h) <= kPathLaunchSettle) break;
    h = next;
  }
  return next;
}

// Uses part 0 from its own row on and part 1 before that, the same handover as in
// sched_collect_actions. Both sides take their length from this pair.
float stage_path_run_length(const PathObject* path, float x_value) {
  const int32_t part = x_value >= stage_path_part_row(path, 0) ? 0 : 1;
  return stage_path_scale(path) * g_path_assets.parts[part].distance;
}
