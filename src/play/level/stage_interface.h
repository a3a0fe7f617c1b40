// The stage object as the song play drives it: twelve operations in a fixed
// order, filled by each stage kind. The kinds and their construction live in
// the stage layer, which installs the factory below. Main thread only.
#pragma once
#include <cstdint>

struct LevelDescriptor;
struct PlayerLevel;
struct StageObject;
struct LaneItemList;

struct StageOps {
  void (*build)(StageObject* self, PlayerLevel* level, const LevelDescriptor* descriptor);
  void (*reset)(StageObject* self);
  void (*update)(StageObject* self, const LevelDescriptor* descriptor, float time, float ship_position,
                 int32_t ship_lane, bool reversed);
  void (*settle_until)(StageObject* self, float time);
  void (*draw)(StageObject* self, uint32_t layer, const LevelDescriptor* descriptor);
  void (*retire_actors)(StageObject* self);
  int32_t (*lane_at)(StageObject* self, float time);
  void (*fire_pending)(StageObject* self);
  LaneItemList* (*lane_items)(StageObject* self);
  void (*skip_to)(StageObject* self, float time);
  void (*save_checkpoint)(StageObject* self, bool full);
  void (*restore_checkpoint)(StageObject* self);
};

// The first word of every stage object is its table of operations.
struct StageObject {
  const StageOps* ops;
};

// Builds the stage of a level's kind (taken from the bump arena, built and
// reset); null while no stage layer is installed. Filled by app from stage's
// stage_construct.
using StageFactory = StageObject* (*)(PlayerLevel* level, const LevelDescriptor* descriptor);
void play_set_stage_factory(StageFactory factory);
StageObject* play_create_stage(PlayerLevel* level, const LevelDescriptor* descriptor);
