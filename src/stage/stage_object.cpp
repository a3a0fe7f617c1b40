#include "stage/stage_object.h"

#include "core/arena.h"
#include "core/frame_state.h"
#include "core/random.h"
#include "play/chart.h"
#include "play/judged_note.h"
#include "play/song_play.h"

namespace {

constexpr float kEmptyEventTime = -1e30f;
constexpr uint8_t kEmptyEventType = 29;
// The row flag that marks a note as able to carry a pickup.
constexpr uint32_t kPickupRowFlag = 2;
// Play-modifier nibble 1 value that makes every note pickup-eligible.
constexpr uint32_t kAllNotesPickups = 3;

StageBase* stage_self(StageObject* self) { return reinterpret_cast<StageBase*>(self); }

// The rule every kind shares: judged notes from the judged-note rows, handed
// to the level.
void stage_build_notes(StageObject* self, PlayerLevel* level, const LevelDescriptor*) {
  StageBase* stage = stage_self(self);
  stage->level = level;
  const int32_t count = chart_count_judged_notes(&g_chart);
  stage->notes = count > 0 ? static_cast<JudgedNote*>(arena_alloc(sizeof(JudgedNote) * size_t(count), 16)) : nullptr;
  stage->note_count = stage->notes ? stage_fill_judged_notes(stage->notes, count, g_play.play_modifiers) : 0;
  if (StageNotesSink sink = play_stage_notes_sink()) sink(level, stage->notes, stage->note_count);
}

void stage_build_nothing(StageObject* self, PlayerLevel* level, const LevelDescriptor*) {
  StageBase* stage = stage_self(self);
  stage->level = level;
  stage->notes = nullptr;
  stage->note_count = 0;
  if (StageNotesSink sink = play_stage_notes_sink()) sink(level, nullptr, 0);
}

void stage_op_none(StageObject*) {}
void stage_update_none(StageObject*, const LevelDescriptor*, float, float, int32_t, bool) {}
void stage_time_none(StageObject*, float) {}
void stage_draw_none(StageObject*, uint32_t, const LevelDescriptor*) {}
int32_t stage_no_lane(StageObject*, float) { return -1; }
LaneItemList* stage_no_lane_items(StageObject*) { return nullptr; }
void stage_save_none(StageObject*, bool) {}

// The shared shape of the four kinds until their own content arrives; each
// kind keeps its own table so its operations can be filled in one by one.
constexpr StageOps kLaneStageOps = {stage_build_notes, stage_op_none,   stage_update_none,   stage_time_none,
                                    stage_draw_none,   stage_op_none,   stage_no_lane,       stage_op_none,
                                    stage_no_lane_items, stage_time_none, stage_save_none,   stage_op_none};
constexpr StageOps kPropStageOps = kLaneStageOps;
constexpr StageOps kCurveStageOps = kLaneStageOps;
constexpr StageOps kPathStageOps = kLaneStageOps;
constexpr StageOps kEmptyStageOps = {stage_build_nothing, stage_op_none,   stage_update_none,   stage_time_none,
                                     stage_draw_none,     stage_op_none,   stage_no_lane,       stage_op_none,
                                     stage_no_lane_items, stage_time_none, stage_save_none,     stage_op_none};

}  // namespace

const StageOps* stage_kind_ops(int32_t kind) {
  switch (kind) {
    case kStageLane: return &kLaneStageOps;
    case kStageProp: return &kPropStageOps;
    case kStageCurve: return &kCurveStageOps;
    case kStagePath: return &kPathStageOps;
    default: return &kEmptyStageOps;
  }
}

int32_t stage_fill_judged_notes(JudgedNote* notes, int32_t capacity, uint64_t play_modifiers) {
  const bool all_pickups = play_modifier_nibble(play_modifiers, 1) == kAllNotesPickups;
  int32_t n = 0;
  for (int32_t row = 0; row < g_chart.row_count && n < capacity; ++row) {
    const ChartWord w = g_chart.words[row];
    if (chart_event_class(w) != kChartEventNote) continue;
    JudgedNote& note = notes[n++];
    note = JudgedNote{};
    note.time = float(row);
    note.lane = int32_t(chart_event_param(w));
    note.pickup_eligible = all_pickups || chart_row_flag(w) == kPickupRowFlag;
    note.seed = rand_next(&g_rand_state);
    note.state = 0;
    note.event = {kEmptyEventTime, {0, 0, 0}, kEmptyEventType};
    note.approach = -1.0f;
    note.caught_position = -1.0f;
  }
  return n;
}

StageObject* stage_construct(PlayerLevel* level, const LevelDescriptor* descriptor) {
  StageBase* stage = static_cast<StageBase*>(arena_alloc(sizeof(StageBase), 16));
  *stage = StageBase{};
  const int32_t kind = descriptor ? descriptor->stage_kind : -1;
  stage->kind = kind >= kStageLane && kind <= kStagePath ? kind : -1;
  stage->object.ops = stage_kind_ops(stage->kind);
  stage->object.ops->build(&stage->object, level, descriptor);
  stage->object.ops->reset(&stage->object);
  return &stage->object;
}
