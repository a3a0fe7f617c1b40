#include "stage/stage_object.h"

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "play/level/player_level.h"
#include "play/queries.h"
#include "play/song/chart.h"
#include "play/song/play.h"
#include "platform/os/os_harness_notes.h"
#include "stage/curve/stage.h"
#include "stage/lane/stage.h"
#include "stage/path/stage.h"
#include "stage/prop/stage.h"

namespace {

StageBase* stage_self(StageObject* self) { return reinterpret_cast<StageBase*>(self); }

// The rule every kind shares: the judged notes of the judged-note rows. The
// level fills them once when it starts (its seeds come from the global
// generator in row order); the kind keeps them to add its own content.
void stage_build_notes(StageObject* self, PlayerLevel* level, const LevelDescriptor*) {
  StageBase* stage = stage_self(self);
  stage->level = level;
  stage->notes = level ? level->notes.items : nullptr;
  stage->note_count = stage->notes ? level->notes.count : 0;
}

void stage_build_nothing(StageObject* self, PlayerLevel* level, const LevelDescriptor*) {
  StageBase* stage = stage_self(self);
  stage->level = level;
  stage->notes = nullptr;
  stage->note_count = 0;
}

void stage_op_none(StageObject*) {}
void stage_update_none(StageObject*, const LevelDescriptor*, float, float, int32_t, bool) {}
void stage_time_none(StageObject*, float) {}
void stage_draw_none(StageObject*, uint32_t, const LevelDescriptor*) {}
int32_t stage_no_lane(StageObject*, float) { return -1; }
LaneItemList* stage_no_lane_items(StageObject*) { return nullptr; }
void stage_save_none(StageObject*, bool) {}

// The shared shape of the kinds whose own content has not arrived; each
// kind keeps its own table so its operations can be filled in one by one.
constexpr StageOps kSharedStageOps = {stage_build_notes,   stage_op_none,   stage_update_none, stage_time_none,
                                      stage_draw_none,     stage_op_none,   stage_no_lane,     stage_op_none,
                                      stage_no_lane_items, stage_time_none, stage_save_none,   stage_op_none};
constexpr StageOps kEmptyStageOps = {stage_build_nothing, stage_op_none,   stage_update_none,   stage_time_none,
                                     stage_draw_none,     stage_op_none,   stage_no_lane,       stage_op_none,
                                     stage_no_lane_items, stage_time_none, stage_save_none,     stage_op_none};

}  // namespace

const StageOps* stage_kind_ops(int32_t kind) {
  switch (kind) {
    case kStageLane: return stage_lane_ops();
    case kStageProp: return stage_prop_ops();
    case kStageCurve: return stage_curve_ops();
    case kStagePath: return stage_path_ops();
    default: return &kEmptyStageOps;
  }
}

StageObject* stage_construct(PlayerLevel* level, const LevelDescriptor* descriptor) {
  int32_t kind = descriptor ? descriptor->stage_kind : -1;
  // A chart too large for the curve stage's counts gets the empty stage.
  if (kind == kStageCurve && !stage_curve_chart_fits(&g_chart, play_layout().lane_count > 0 ? play_layout().lane_count : g_chart.lane_count)) {
    os_harness_note("curve stage chart does not fit: empty stage");
    kind = -1;
  }
  // The lane stage begins with the shared record and adds its own.
  StageBase* stage;
  if (kind == kStageLane) {
    LaneStage* lane = static_cast<LaneStage*>(arena_alloc(sizeof(LaneStage), 16));
    *lane = LaneStage{};
    stage = &lane->base;
  } else if (kind == kStageProp) {
    PropStage* prop = static_cast<PropStage*>(arena_alloc(sizeof(PropStage), 16));
    *prop = PropStage{};
    stage = &prop->base;
  } else if (kind == kStageCurve) {
    CurveStage* curve = static_cast<CurveStage*>(arena_alloc(sizeof(CurveStage), 16));
    *curve = CurveStage{};
    stage = &curve->base;
  } else if (kind == kStagePath) {
    PathStage* path = static_cast<PathStage*>(arena_alloc(sizeof(PathStage), 16));
    *path = PathStage{};
    stage = &path->base;
  } else {
    stage = static_cast<StageBase*>(arena_alloc(sizeof(StageBase), 16));
    *stage = StageBase{};
  }
  stage->kind = kind >= kStageLane && kind <= kStagePath ? kind : -1;
  stage->object.ops = stage_kind_ops(stage->kind);
  stage->object.ops->build(&stage->object, level, descriptor);
  stage->object.ops->reset(&stage->object);
  return &stage->object;
}
