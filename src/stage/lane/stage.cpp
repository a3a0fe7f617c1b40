/*
 * Runs a lane-based stage behind a StageOps table. A build counts the chart to size its lists,
 * runs the grid builder, then hands the tap spans, spans and run leads to the level. Each update
 * moves the actors to the new time, matches band-level peaks to them, then steps the items, chart
 * objects, note groups and dodge items. Rewinds undo actor events, and a checkpoint restore reuses
 * that undo from the chart's end. The actor type layer and grid inspector are file-wide settings
 * that a build reads, so they must be set before it.
 */
#include "stage/lane/stage.h"

#include <algorithm>
#include <cmath>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "data/database/asset_database.h"
#include "data_tables/render/model_row.h"
#include "env/scene/layers.h"
#include "play/song/chart.h"
#include "play/draw/dodge_items.h"
#include "play/draw/lane_items.h"
#include "play/draw/note_groups.h"
#include "play/draw/layout.h"
#include "play/level/player_level.h"
#include "play/queries.h"
#include "play/song/play.h"
#include "stage/beam_presets.h"
#include "stage/actor_effects.h"
#include "play/notes/span_list.h"
#include "play/notes/tap_spans.h"
#include "stage/stage_actor_draw.h"
#include "stage/track_grid/grid.h"

namespace {

// The band level opens a peak interval at 1 and closes it below a half.
constexpr float kPeakOpenLevel = 1.0f;
// A level between the two thresholds neither opens nor closes an interval, so one that hovers
// around 1 makes a single peak instead of many.
constexpr float kPeakCloseLevel = 0.5f;
constexpr int32_t kBandForPeaks = 1;

// A model row's data, or null when the row is not a model the renderer can
// read.
const uint8_t* lane_model_data(AssetRowHandle row) {
  // The view is opened only to check the data. The pointer returned is the database column's own,
  // so it is good for no longer than that row's data.
  if (!row) return nullptr;
  const AdbSpan span = adb_row_column_span(row, 0, &g_global_db);
  ModelView view;
  return view.open(span.data, span.size) ? span.data : nullptr;
}

// Works only for an object that really is a LaneStage with its StageObject at the very start.
LaneStage* lane_self(StageObject* self) { return reinterpret_cast<LaneStage*>(self); }

// Read when a stage is built, so a layer set later changes no types until the next build. The type
// records keep pointers to its elements, which must therefore outlive the stage.
const SceneLayer* g_stage_actor_layer = nullptr;

struct GridInspector {
  void (*fn)(const GridBuilder*, void*);
  void* user;
};
// Copied into the builder by lane_build; setting it afterwards does nothing for a grid that is
// already built.
GridInspector g_stage_grid_inspector = {nullptr, nullptr};

// The type lists by each type's flags: ChartObject carriers alone; else
// lead-centred or general, general ones also listed as NoteGroup or
// DodgeItem carriers.
void lane_take_actor_types(LaneStage* stage) {
  // Cleared before the layer check: with no layer the type count stays 0, and the `type <
  // type_count` tests below then treat each actor as untyped.
  stage->type_count = 0;
  for (auto& n : stage->type_list_counts) n = 0;
  const SceneLayer* layer = g_stage_actor_layer;
  if (!layer) return;
  const int32_t count = std::min<int32_t>(layer->element_count, kActorTypesMax);
  auto add = [stage](int32_t list, int32_t index) { stage->type_lists[list][stage->type_list_counts[list]++] = uint8_t(index); };
  for (int32_t i = 0; i < count; ++i) {
    const ActorTypeRecord t = stage_actor_type_from_element(layer->elements[i]);
    stage->type_records[i] = t;
    if (t.flags & kActorTypeCarriesChartObjects) {
      add(kTypesChartObjects, i);
    } else if (t.flags & kActorTypeLeadCentred) {
      add(kTypesLeadCentred, i);
    } else {
      // A type with both carrier flags is listed for note groups and not for dodge items. Either
      // kind stays in the general list too, whereas chart-object and lead-centred types are kept
      // out of it.
      add(kTypesGeneral, i);
      if (t.flags & kActorTypeCarriesNoteGroups) add(kTypesNoteGroups, i);
      else if (t.flags & kActorTypeCarriesDodgeItems) add(kTypesDodgeItems, i);
    }
  }
  stage->type_count = count;
  stage_init_type_batches(stage);
}

template <typename F>
void lane_each_actor(LaneStage* stage, F function) {
  // The parked actor keeps its slot in the array and is still counted, so passes over the actors
  // must step over it until stage_alloc_actor hands it out again.
  for (int32_t i = 0; i < stage->actor_count; ++i)
    if (&stage->actors[i] != stage->parked_actor) function(&stage->actors[i]);
}

float lane_rps(const LevelDescriptor* descriptor) {
  // A missing, zero or negative rate becomes 1 row per second, and so does NaN, since it fails the
  // comparison.
  return descriptor && descriptor->song && descriptor->song->rows_per_second > 0.0f ? descriptor->song->rows_per_second : 1.0f;
}

int32_t lane_count() {
  // A positive layout count wins over the chart's: layout 0 with chart 3 gives 3. A result of 0 or
  // less, or one above kStageLanes, becomes kStageLanes, which keeps loops over the lanes inside
  // peak_lanes.
  const int32_t n = play_layout().lane_count > 0 ? play_layout().lane_count : g_chart.lane_count;
  return n > 0 && n <= kStageLanes ? n : kStageLanes;
}

void lane_build(StageObject* self, PlayerLevel* level, const LevelDescriptor* descriptor) {
  LaneStage* stage = lane_self(self);
  stage->base.level = level;
  stage->base.notes = level ? level->notes.items : nullptr;
  stage->base.note_count = stage->base.notes ? level->notes.count : 0;
  stage->leads = descriptor ? descriptor->leads : nullptr;
  stage->rows_per_second = lane_rps(descriptor);
  stage->end_row = std::fmax(float(g_chart.row_count), 0.0f);
  // The lists get their room from counts over the chart, 0 when it has no words. They are
  // allocated before the grid build because the actor pool can grow only while it ends at the
  // arena's top; a block taken after the first actor would stop it.
  const int32_t items = g_chart.words ? chart_count_lanes_of_kind(kChartKindItems, g_chart.row_count, g_chart.words) : 0;
  stage->lane_items = LaneItemList{
      items > 0 ? static_cast<LaneItem*>(arena_alloc(sizeof(LaneItem) * size_t(items), alignof(LaneItem))) : nullptr,
      items, level};
  const int32_t holds = g_chart.words ? chart_count_hold_starts(&g_chart, lane_count()) : 0;
  stage->chart_objects = ChartObjectList{};
  stage->chart_objects.items =
      holds > 0 ? static_cast<ChartObject*>(arena_alloc(sizeof(ChartObject) * size_t(holds), alignof(ChartObject)))
                : nullptr;
  stage->chart_objects.count = holds;
  stage->chart_objects.level = level;
  for (int32_t i = 0; i < holds; ++i) stage->chart_objects.items[i] = ChartObject{};
  const int32_t dodges = g_chart.words ? chart_count_lanes_of_kind(kChartKindDodge, g_chart.row_count, g_chart.words) : 0;
  play_build_dodge_items(&stage->dodge_items, level, dodges);
  play_build_note_groups(&stage->note_groups, level);
  stage->note_group_count = 0;
  const int32_t sections = g_chart.words ? chart_count_sections(&g_chart) : 0;
  stage->section_runs = SectionRunList{
      sections > 0 ? static_cast<SectionRun*>(arena_alloc(sizeof(SectionRun) * size_t(sections), alignof(SectionRun)))
                   : nullptr,
      0};
  stage->section_run_capacity = sections;
  const int32_t taps = g_chart.words ? chart_count_span_starts(&g_chart) : 0;
  const int32_t spans = g_chart.words ? chart_count_span_rows(&g_chart) : 0;
  // Both arrays start with a count of 0 and the chart's totals as their capacity.
  stage->lane_events = LaneEventList{
      taps > 0 ? static_cast<TapSpan*>(arena_alloc(sizeof(TapSpan) * size_t(taps), alignof(TapSpan))) : nullptr, 0,
      taps, spans > 0 ? static_cast<Span*>(arena_alloc(sizeof(Span) * size_t(spans), alignof(Span))) : nullptr, 0,
      spans};
  stage_reset_chart_objects(&stage->chart_objects);
  stage_build_beam_presets();
  for (auto& lane : stage->peak_lanes) lane.count = lane.saved_count = 0;
  stage->parked_actor = nullptr;
  stage->actors = nullptr;
  stage->actor_count = 0;
  lane_take_actor_types(stage);
  stage->scenery = stage_find_lane_scenery();
  GridBuilder builder{};
  builder.stage = stage;
  builder.on_built = g_stage_grid_inspector.fn;
  builder.on_built_user = g_stage_grid_inspector.user;
  stage_build_grid(level, &builder, descriptor);
  // Has to follow the grid build: the tap and span counts passed here were still 0 before it.
  play_attach_tap_spans(level, stage->lane_events.taps, stage->lane_events.tap_count);
  play_attach_spans(level, stage->lane_events.spans, stage->lane_events.span_count);
  stage->items_without_actor = builder.items_without_actor;
  // The note track draws each run from where its actor delivers it.
  for (int32_t i = 0; level && i < stage->section_runs.count; ++i) {
    const SectionRun& run = stage->section_runs.items[i];
    play_set_note_run_lead(&level->note_track, run.row, run.lane, run.release_distance);
  }
}

void lane_reset(StageObject* self) {
  LaneStage* stage = lane_self(self);
  // The saved peak counts are left alone, as are each actor's type and saved values below, so a
  // restarted stage keeps the types it drew at random.
  for (auto& lane : stage->peak_lanes) lane.count = 0;
  play_reset_lane_items(&stage->lane_items);
  stage_reset_chart_objects(&stage->chart_objects);
  play_reset_note_groups(&stage->note_groups);
  play_reset_dodge_items(&stage->dodge_items);
  lane_each_actor(stage, [](StageActor* actor) {
    actor->lane = actor->initial_lane;
    actor->lead_index = actor->initial_lead_index;
    actor->state = actor->initial_state;
    actor->active = 0;
    actor->cursor = 0;
    actor->hit_count = 0;
    actor->has_last_world = 0;
    actor->arrival_burst = 0;
  });
}

void lane_update(StageObject* self, const LevelDescriptor*, float time, float ship_position, int32_t ship_lane,
                 bool reversed) {
  LaneStage* stage = lane_self(self);
  // Goes first because a reversed step drops the peaks that start after `time`; the peak pass
  // below then looks at a last interval that began at or before it.
  stage_step_actors(stage, time, play_clock().prev_rows, reversed);
  stage_update_peaks_and_actors(stage, time, play_music().band_levels[kBandForPeaks]);
  stage_age_type_batches(stage);
  play_update_lane_items(&stage->lane_items, time, stage->rows_per_second, reversed);
  stage_update_chart_objects(&stage->chart_objects, time, ship_position, ship_lane, reversed);
  play_update_note_groups(&stage->note_groups);
  play_update_dodge_items(&stage->dodge_items, time, reversed);
}

void lane_settle(StageObject* self, float time) {
  LaneStage* stage = lane_self(self);
  play_settle_lane_items(&stage->lane_items, time);
  stage_score_passed_objects(&stage->chart_objects, time);
  play_settle_note_groups(&stage->note_groups, time);
  play_settle_dodge_items(&stage->dodge_items, time);
}

void lane_draw(StageObject* self, uint32_t layer, const LevelDescriptor*) {
  LaneStage* stage = lane_self(self);
  stage_draw_lane_scenery(stage->scenery, stage->base.level ? stage->base.level->player : 0);
  stage_update_type_batches(stage);
  stage_draw_actors(stage, play_clock().now.rows);
  // Beams leave from their carrier as it stands this frame.
  lane_each_actor(stage, [stage](StageActor* actor) {
    if (!actor->carries_chart_object || !actor->active || !actor->has_last_world) return;
    // The matrix holds the model's axes in its columns: the w column is the carrier's position,
    // passed as a point with w 1, and the z column is its z axis, passed as a direction with w 0.
    const Mat34& m = actor->last_world;
    stage_draw_carried_beam(&stage->chart_objects, Vec4{m.r[0].w, m.r[1].w, m.r[2].w, 1.0f},
                            Vec4{m.r[0].z, m.r[1].z, m.r[2].z, 0.0f}, stage_actor_index(stage, actor));
  });
  stage_draw_chart_objects(&stage->chart_objects);
  play_draw_lane_items(&stage->lane_items, layer, stage->rows_per_second);
  play_draw_note_groups(&stage->note_groups, layer);
  play_draw_dodge_items(&stage->dodge_items, layer);
}

void lane_retire(StageObject* self) { stage_retire_other_actors(lane_self(self)); }

int32_t lane_at(StageObject* self, float time) {
  const LaneItem* item = play_find_item_at_time(&lane_self(self)->lane_items, time);
  // Lane 0 is a valid answer, so no item at that time is reported as -1.
  return item ? item->lane : -1;
}

void lane_fire_pending(StageObject* self) { play_fire_pending_lane_items(&lane_self(self)->lane_items); }

LaneItemList* lane_items(StageObject* self) { return &lane_self(self)->lane_items; }

void lane_skip_to(StageObject* self, float time) {
  LaneStage* stage = lane_self(self);
  // Actors advance by whole rows, so a time of 12.7 takes them to row 12, while the lists below
  // get the exact time. Nothing is undone here, so this suits forward jumps; going back is the job
  // of stage_step_actors.
  stage_advance_actors(stage, int32_t(std::floor(time)));
  play_skip_passed_lane_items(&stage->lane_items, time);
  stage_skip_chart_objects(&stage->chart_objects, time);
  play_skip_passed_note_groups(&stage->note_groups, time);
  play_skip_passed_dodge_items(&stage->dodge_items, time);
}

void lane_save_checkpoint(StageObject* self, bool full) {
  LaneStage* stage = lane_self(self);
  // A full save first runs the actors to the chart's end, so the lanes and hit counts stored below
  // are their final ones. That matches the restore, which puts each actor past its last event
  // before undoing. Saving before this step would pair a mid-song lane with an end-of-chart
  // cursor.
  if (full) stage_step_actors(stage, stage->end_row, play_clock().now.rows, false);
  for (auto& lane : stage->peak_lanes) lane.saved_count = lane.count;
  lane_each_actor(stage, [](StageActor* actor) {
    actor->saved_lane = actor->lane;
    actor->saved_hit_count = actor->hit_count;
  });
  if (full) play_cancel_lane_items(&stage->lane_items);
  stage_save_chart_objects(&stage->chart_objects);
  play_save_note_groups(&stage->note_groups);
  play_save_dodge_items(&stage->dodge_items);
}

void lane_restore_checkpoint(StageObject* self) {
  LaneStage* stage = lane_self(self);
  for (auto& lane : stage->peak_lanes) lane.count = lane.saved_count;
  lane_each_actor(stage, [](StageActor* actor) {
    actor->lane = actor->saved_lane;
    actor->hit_count = actor->saved_hit_count;
    // State and cursor are not saved. An actor with 6 events gets cursor 6 and counts as gone, and
    // the undo below then works back from there.
    actor->state = kActorGone;
    actor->cursor = actor->event_count;
  });
  const float now = play_clock().now.rows;
  // Undoes from the end row back to the present one, which also drops restored peaks that start
  // after now. At or past the end row there is nothing to undo and the actors stay gone.
  if (now < stage->end_row) stage_step_actors(stage, now, stage->end_row, true);
  play_close_lane_items(&stage->lane_items);
  stage_restore_chart_objects(&stage->chart_objects);
  play_restore_note_groups(&stage->note_groups);
  play_restore_dodge_items(&stage->dodge_items);
}

// The entries are matched by position, so they must follow the field order of StageOps. Several
// share a signature, such as lane_reset, lane_retire and lane_fire_pending, and swapping those
// would still compile.
constexpr StageOps kLaneOps = {lane_build,   lane_reset,        lane_update, lane_settle,
                               lane_draw,    lane_retire,       lane_at,     lane_fire_pending,
                               lane_items,   lane_skip_to,      lane_save_checkpoint, lane_restore_checkpoint};

}  // namespace

const StageOps* stage_lane_ops() { return &kLaneOps; }

void stage_set_actor_type_layer(const SceneLayer* layer) { g_stage_actor_layer = layer; }

void stage_set_grid_inspector(void (*fn)(const GridBuilder* builder, void* user), void* user) {
  g_stage_grid_inspector = GridInspector{fn, user};
}

ActorTypeRecord stage_actor_type_from_element(const SceneElement& scene_element) {
  ActorTypeRecord t{};
  // The record borrows the element instead of copying it, so the layer has to stay in place while
  // the record is used.
  t.element = &scene_element;
  t.model = lane_model_data(scene_element.model);
  t.pivot[0] = scene_element.x;
  t.pivot[1] = scene_element.y;
  // An element without a size node measures 0 (its centre's height): it
  // draws at its model's own size rather than vanishing.
  t.scale = std::isfinite(scene_element.size) && scene_element.size > 0.0f ? scene_element.size : 1.0f;
  t.note_release_offset = float(scene_element.byte16);
  t.item_release_offset = float(scene_element.byte17);
  t.emitter_set = scene_element.byte18;
  t.flags = scene_element.flags;
  // Positions beyond the fourth are ignored, and anchors past the count keep the zeros the record
  // was initialised with.
  t.anchor_count = uint8_t(std::min<uint32_t>(scene_element.position_count, 4));
  for (int32_t k = 0; k < t.anchor_count; ++k)
    for (int32_t c = 0; c < 3; ++c) t.anchors[k][c] = scene_element.positions[k][c];
  return t;
}

void stage_choose_actor_types(LaneStage* stage) {
  lane_each_actor(stage, [stage](StageActor* actor) {
    // An actor that already has a type is skipped and draws no random number, so calling this
    // again fills in only the untyped ones.
    if (actor->type != kActorNoType) return;
    int32_t list = kTypesGeneral;
    // The first match whose list has entries wins, in the order chart object, note group, dodge
    // item, lead-centred. A carrier with no special type available falls through to the later
    // tests and at last to the general list.
    if (actor->carries_chart_object && stage->type_list_counts[kTypesChartObjects]) list = kTypesChartObjects;
    else if (actor->carries_note_group && stage->type_list_counts[kTypesNoteGroups]) list = kTypesNoteGroups;
    else if (actor->carries_dodge_item && stage->type_list_counts[kTypesDodgeItems]) list = kTypesDodgeItems;
    else if (actor->lead_centred && stage->type_list_counts[kTypesLeadCentred]) list = kTypesLeadCentred;
    // An empty list leaves the actor without a type: it draws nothing.
    if (!stage->type_list_counts[list]) return;
    // The remainder picks the entry: a random value of 17 with 5 types listed takes entry 2. The
    // early return above also keeps the divisor from being 0.
    actor->type = stage->type_lists[list][rand_next(&g_rand_state) % stage->type_list_counts[list]];
  });
}

// Shortens the actor's lead by its release offset, scaled by the type's size and turned into rows
// through the row width. With a lead of 10, an aspect factor of 0, scale 1, offset 2 and row width
// 1.2, the cut is 0.9 * 2 * 1.2 / 1.2 = 1.8, leaving 8.2 rows. An untyped actor uses scale 1, and
// a row width that is not positive counts as 1.
float stage_actor_release_distance(const LaneStage* stage, const StageActor* actor, float row, float offset) {
  const ActorContext ctx = stage_actor_context(stage, row);
  const float lead = stage_actor_lead_rows(actor, ctx, row);
  const bool typed = actor->type < stage->type_count;
  const float scale = typed ? stage->type_records[actor->type].scale : 1.0f;
  const float row_width = g_play_view.row_width > 0.0f ? g_play_view.row_width : 1.0f;
  return lead - (0.3f * play_split_aspect_factor() + 0.9f) * scale * offset * 1.2f / row_width;
}

StageActor* stage_alloc_actor(LaneStage* stage, int32_t lane, int32_t lead_index, int32_t state) {
  StageActor* actor = nullptr;
  // The parked slot is reused before the pool grows, even when the pool is full. Clearing the
  // pointer brings the actor back into lane_each_actor's passes.
  if (stage->parked_actor) {
    actor = stage->parked_actor;
    stage->parked_actor = nullptr;
  } else if (stage->actor_count >= kActorPoolMax) {
    // A refusal is counted and returned as null, so callers must be ready to go without an actor.
    ++stage->refused_actors;
    return nullptr;
  } else if (!stage->actors) {
    stage->actors = static_cast<StageActor*>(arena_alloc(sizeof(StageActor), 16));
    actor = stage->actors;
    stage->actor_count = 1;
  } else {
    // The pool grows in place only while nothing else took the arena top.
    uint8_t* end = reinterpret_cast<uint8_t*>(stage->actors + stage->actor_count);
    if (end != g_arena_top) {
      ++stage->refused_actors;
      return nullptr;
    }
    arena_resize_last(stage->actors, sizeof(StageActor) * size_t(stage->actor_count + 1));
    actor = &stage->actors[stage->actor_count++];
  }
  // A reused slot still holds its former actor's values, so each path that yields an actor ends in
  // this initialisation.
  stage_actor_init(actor, lane, lead_index, state);
  return actor;
}

ActorContext stage_actor_context(const LaneStage* stage, float time) {
  const PlayerLevel* level = stage->base.level;
  // The last value comes from the play clock whatever `time` is, so the `previous` given to
  // stage_step_actors does not reach the actors through the context.
  return ActorContext{stage, level ? level->player : 0, stage->rows_per_second, time, play_clock().prev_rows};
}

void stage_advance_actors(LaneStage* stage, int32_t row) {
  const ActorContext ctx = stage_actor_context(stage, float(row));
  lane_each_actor(stage, [&](StageActor* actor) { stage_actor_advance_to(actor, ctx, row); });
}

void stage_step_actors(LaneStage* stage, float time, float previous, bool reversed) {
  // Undoing takes the exact time, not a whole row. Peaks are stored in order of their start, so
  // dropping from the back until one starts at or before `time` removes just the later ones.
  if (reversed) {
    const ActorContext ctx = stage_actor_context(stage, time);
    lane_each_actor(stage, [&](StageActor* actor) { stage_actor_undo_to(actor, ctx, time); });
    for (auto& lane : stage->peak_lanes)
      while (lane.count > 0 && lane.intervals[lane.count - 1].start > time) --lane.count;
  }
  // Advances only when a whole row is crossed: 14.8 to 15.1 advances to row 15, 14.2 to 14.8 does
  // nothing. A step back from 14.8 to 12.3 fails the test, so what was just undone is not
  // replayed.
  if (std::floor(time) > std::floor(previous)) stage_advance_actors(stage, int32_t(std::floor(time)));
}

// Records the band level's peaks on every lane in play, then offers each new peak to the actors of
// its lane before updating them.
void stage_update_peaks_and_actors(LaneStage* stage, float time, float value) {
  const int32_t lanes = lane_count();
  for (int32_t l = 0; l < lanes; ++l) {
    PeakIntervalList& lane = stage->peak_lanes[l];
    lane.new_peak = 0;
    // An open interval's end lies ahead of the time, so this branch holds until the level falls.
    // Levels of 1.2 at row 8, 0.7 at row 8.5 and 0.4 at row 9 give one interval from 8 to 9; after
    // that, 0.8 opens nothing and 1.0 starts the next.
    if (lane.count > 0 && time < lane.intervals[lane.count - 1].end) {
      if (value < kPeakCloseLevel) lane.intervals[lane.count - 1].end = time;
    } else if (value >= kPeakOpenLevel) {
      // A full lane keeps its intervals; the new peak is not recorded.
      if (lane.count >= kPeakIntervalsPerLane) {
        ++stage->refused_peaks;
        continue;
      }
      lane.intervals[lane.count++] = PeakInterval{time, kPeakOpen};
      lane.new_peak = 1;
    }
  }
  const ActorContext ctx = stage_actor_context(stage, time);
  lane_each_actor(stage, [&](StageActor* actor) {
    // An actor off the lanes (a lane below 0 wraps to a large one) takes no
    // lane's peak.
    PeakIntervalList* lane = actor->lane < kStageLanes ? &stage->peak_lanes[actor->lane] : nullptr;
    const bool reacts = actor->type < stage->type_count && (stage->type_records[actor->type].flags & kActorTypeReactsToPeaks);
    // The first actor in pool order that takes the hit uses up the lane's peak, so one peak gives
    // at most one hit per lane. A peak nobody takes is cleared at the next update.
    if (lane && lane->new_peak && reacts && stage_actor_try_peak_hit(actor, time)) lane->new_peak = 0;
    stage_actor_update(actor, ctx, time);
    stage_actor_update_burst(stage, actor, ctx);
  });
}

// Ends the actors' part at once without touching their cursors, lanes or hit counts. The parked
// actor is passed over and keeps its state.
void stage_retire_other_actors(LaneStage* stage) {
  lane_each_actor(stage, [](StageActor* actor) {
    actor->active = 0;
    actor->state = kActorGone;
  });
}
