// Timed set pieces of a scripted sequence: effect lists that fire one
// particle carrier per entry when the clock passes the entry's time, and
// model groups whose models fly in along straight lines, tumbling, and burst
// at their end pose. Every per-entry random value comes from a seed stepped
// entry by entry from the list's seed, so a seek or a second pass draws the
// same. The tables are built in and must be in ascending time order: a table
// out of order starts as an empty list. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "data/database/asset_key.h"
#include "fx/particles/batch.h"

struct CompositeEffect;
struct CueSet;

// The model groups' clock runs this far behind the song clock.
constexpr float kTimedModelLead = 12.0f;
// Time and previous time of a carrier fired "fully aged".
constexpr float kTimedBurstAge = 100.0f;

struct TimedEffectEntry {
  float position[3];
  float angles[3];  // radians
  float time;       // seconds after the list's origin
};
static_assert(sizeof(TimedEffectEntry) == 28, "28-byte effect entry");

struct TimedEffectDesc {
  const TimedEffectEntry* entries;
  uint32_t count;
  const CompositeEffect* effect;
  uint32_t reserved;
  AssetKey item_key;  // a particle-batch row whose first column is the item set; null: none
  uint32_t cue;       // sound slot of every entry
  uint8_t orient;     // carriers take the parent's orientation, not the entry's
  uint32_t list_id1, list_id2;  // 0: not listed for the script
};

struct TimedEffectState {
  Mat34 factor1, factor2;
  GenHandle handle;
};

struct TimedEffectList {
  uint32_t seed;
  const TimedEffectDesc* desc;
  TimedEffectState* states;
  uint32_t count;  // the desc's count, 0 when its table was refused
  BatchItemSet items;
  ParticleBatch batch;
};

struct TimedModelEntry {
  float position[3];
  float angles[3];
  float speed;
  float show_time;
  float time;
};
static_assert(sizeof(TimedModelEntry) == 36, "36-byte model entry");

struct TimedModelDesc {
  const TimedModelEntry* entries;
  uint32_t count;
  const CompositeEffect* effect;
  uint32_t reserved;
  AssetKey model_key;  // the model's link row and the batch's item set
  float min_spin, max_spin;  // radians per second
  uint32_t list_id1, list_id2;
  uint32_t burst_cue;  // sound slot of every burst
};

struct TimedModelGroup {
  uint32_t seed;
  const TimedModelDesc* desc;
  GenHandle* bursts;
  uint32_t count;
  const uint8_t* model;  // null: drawn without models
  float list_time;
  BatchItemSet items;
  ParticleBatch batch;
};

// Pairs for the sequence's script.
struct TimedIdTime {
  uint32_t id;
  float time;
};
struct TimedTimeId {
  float time;
  uint32_t id;
};

// s x 1664525 + 1013904223: the step between entries' seeds.
constexpr uint32_t env_timed_seed_step(uint32_t seed) { return seed * 1664525u + 1013904223u; }
// The rotation of an entry's angles (the tumbling props' rule).
void env_timed_rotation(const float angles[3], Mat34* out);
bool env_timed_effects_in_order(const TimedEffectDesc& desc);
bool env_timed_models_in_order(const TimedModelDesc& desc);

// ---- Effect lists ----
// Arena storage for the entry states; a table out of time order gives an
// empty list.
void env_init_timed_effect_list(const TimedEffectDesc* desc, TimedEffectList* list);
// Every frame: starts the entries whose time (after origin a) falls in
// (b, c] and refreshes those already started.
void env_update_timed_effects_window(TimedEffectList* list, const Mat34& parent, float origin, float previous,
                                     float current);
// Fires an entry's stored carrier again, fully aged.
GenHandle env_emit_timed_burst(uint32_t seed, TimedEffectList* list, const TimedEffectState* state);
// The desc's cue at every entry's own position, at x + its time.
void env_push_timed_effect_cues(CueSet* cues, const TimedEffectList* list, float x);
// Appends {id 1, x + time} (or {x + time, id 2}) per entry while there is
// room; the new count. Nothing when that id is 0 or the pairs would not fit.
uint32_t env_collect_effect_id_times(const TimedEffectList* list, TimedIdTime* pairs, uint32_t count,
                                     uint32_t capacity, float x);
uint32_t env_collect_effect_time_ids(const TimedEffectList* list, TimedTimeId* pairs, uint32_t count,
                                     uint32_t capacity, float x);

// ---- Model groups ----
void env_init_timed_model_list(const TimedModelDesc* desc, TimedModelGroup* list);
// Every frame: list time = current - 12; bursts for the entries whose time
// the clock (less 12) passed this frame, refreshes for those before.
void env_update_timed_models_window(TimedModelGroup* list, float previous, float current);
// Fires every entry's burst, fully aged.
void env_spawn_timed_models(TimedModelGroup* list);
void env_push_timed_model_cues(CueSet* cues, const TimedModelGroup* list);
// Submits the visible models (show time <= list time < time) and updates
// the batch into the layers; the batch update's live count.
uint32_t env_draw_timed_models(TimedModelGroup* list, DrawLayer* layers);
uint32_t env_collect_model_id_times(const TimedModelGroup* list, TimedIdTime* pairs, uint32_t count,
                                    uint32_t capacity);
uint32_t env_collect_model_time_ids(const TimedModelGroup* list, TimedTimeId* pairs, uint32_t count,
                                    uint32_t capacity);
// An entry's pose at `time` on the list's clock and its velocity.
void env_timed_model_pose(uint32_t seed, const TimedModelGroup* list, Mat34* pose, Vec4* velocity,
                          const TimedModelEntry& entry, float time);
// The entry's instance when it shows at the list time.
bool env_timed_model_instance(const TimedModelEntry& entry, const TimedModelGroup* list, ModelInstanceRecord* out,
                              uint32_t seed);
