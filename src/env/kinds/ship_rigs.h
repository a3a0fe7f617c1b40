// The ship rigs: procedural animation laid over a ship model's own channels.
// A rig binds the model's nodes by name, then every pose runs a default clip
// of pulse curves and the clips of a seeded schedule that changes every
// twenty seconds with a one-second cross-fade; some rigs flicker four nodes,
// all grow a few nodes when the visual options ask, and two hide mesh parts
// through a mask driven by the strongest clip and a random blink.
// Main thread only.
#pragma once
#include <cstdint>

#include "data_tables/env/rig_tables.h"

struct ModelView;

struct RigClipPick {
  float weight;
  const RigClipRow* clip;
};
// The clips of one pose, the default clip last when it shares the weight.
struct RigPickList {
  uint8_t count;
  RigClipPick picks[3];
};

// The rig of a kind byte (1-4); null for 0 and above 4.
const RigTable* env_rig_table(uint32_t kind);
// Each rig node's model node (the first with the rig's name key), 255 when
// the model has none; writes table.node_count bytes.
void env_bind_rig_nodes(const RigTable& rig, const ModelView& model, uint8_t* map);
// The clips at `time`: the default alone at weight 1 when weight <= 2^-16,
// else the schedule's clip (two during a cross-fade) at weight x their
// share, then the default at 1 - weight when that is above 2^-16.
void env_pick_rig_clips(const RigTable& rig, uint32_t seed, RigPickList* out, float weight, float time);
// The default clip's phase: the user phase modulo the rig's period, moved
// into [0, period).
float env_rig_default_phase(const RigTable& rig, double phase);
// The rig's steps on evaluated pose values (12 per model node): added
// angles, the picked clips, the flicker and, with `grow`, the option nodes.
// Curves address pose values by rig node and skip nodes past the model's
// count; the steps through the map leave unmapped nodes alone.
void env_pose_rig(const RigTable& rig, float* pose, uint32_t model_nodes, const uint8_t* map, float time,
                  double phase, uint32_t seed, float weight, bool grow);
// The mask of hidden mesh part groups: of parts 0-2 only the strongest
// clip's part g shows (2 during a blink), of parts 3-6 only 3 + h.
uint32_t env_rig_blink_mask(const RigPickList& picks, double phase, uint32_t seed);
// Part 1 hidden (mask 2) when the strongest clip's g is 0 or none is picked.
uint32_t env_rig_part_mask(const RigPickList& picks);
// The picked clip with the largest weight (the first of equals), or null.
const RigClipRow* env_rig_strongest_clip(const RigPickList& picks);

// ---- Posing and drawing a model ------------------------------------------------

struct KeyTrackSet;
struct Mat34;

// What a rig's draw needs of its caller besides the model.
struct RigDrawArgs {
  const uint8_t* map;       // the bound node map
  const KeyTrackSet* set;   // the model's own channels, or null
  float time;
  double phase;
  uint32_t seed;
  float weight;  // of the scheduled clips against the default
  bool grow;     // the visual options' zoom bit: the option nodes grow
};

// The model's local node matrices posed by the rig (node count of them):
// the channels at the time (the rest pose without a set), the rig's steps
// over them, each node's scale, angles and offset on its rest matrix.
// False for a row that does not open.
bool env_rig_pose_nodes(const RigTable& rig, const uint8_t* model, const RigDrawArgs& args, Mat34* out);
// The mesh part groups a draw hides: kind 1's blink mask, kind 3's part
// mask, 0 for kinds 2 and 4.
uint32_t env_rig_draw_mask(uint32_t kind, const RigDrawArgs& args);
// Submits the posed model once at `level` through `layers` (kinds above 4
// draw the plain model), its part groups hidden by env_rig_draw_mask.
// Returns false when nothing was submitted.
bool env_draw_rig(uint32_t kind, const uint8_t* model, uint32_t level, const Mat34& transform_a,
                  const Mat34& transform_b, const RigDrawArgs& args, void* layers);
