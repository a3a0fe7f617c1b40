// The effects that ride on the player's ship: the part emitters (engine
// flames and glows) at the nodes the roster lists, sized by the ship's fade
// and glow; the node emitters; and the frame of the parts that the rewind
// swirl turns around. Every instance is a per-frame record. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"

struct EmitterDesc;
struct RewindSwirl;
struct ShipRecord;

// One preset a part kind spawns: which of the part's three seed words it
// takes and the draw layer it is queued on.
struct ShipPartPreset {
  uint8_t preset;  // 0-25 of the part presets
  uint8_t word;    // 0-2
  uint8_t layer;
};
// The presets of a part kind (kinds above 10 draw as kind 0); returns how
// many (2 or 3) and points `out` at them.
uint32_t play_ship_part_presets(uint32_t kind, const ShipPartPreset** out);
// The part preset 0-25, and the node emitter preset of a type (0, 1, else 2).
const EmitterDesc* play_ship_part_preset(uint32_t preset);
const EmitterDesc* play_ship_node_preset(uint32_t type);

// The node's world matrix under `m`; false (out untouched) for a node outside
// the model.
bool play_ship_node_world(const uint8_t* model, uint32_t node, const Mat34& matrix, Mat34* out);

// Spawns every part's presets at its node under `m`, axes scaled by `glow`,
// at intensity (third axis length x fade); emitter time `seconds` + 10.
void play_draw_ship_model(const ShipRecord& ship, const uint8_t* model, float glow, float fade, const Mat34& matrix,
                          uint32_t seed, double seconds);
// Spawns the node emitters whose third axis is at least 0.05 long, on `layer`.
void play_draw_ship_node_emitters(const ShipRecord& ship, const uint8_t* model, const Mat34& matrix, uint32_t seed,
                                  double seconds, uint32_t layer);
// The frame of the parts of kinds 0 and 3 (all parts when there are none):
// at their centre, third axis along their summed third axes (m's own when
// that sum vanishes), the first axes' sum as up; `extents` the root of the
// summed squared axis lengths. Identity frame, zero extents without parts.
void play_ship_part_bounds(const ShipRecord& ship, const uint8_t* model, const Mat34& matrix, Mat34* frame,
                           Vec4* extents);

// The swirl presets' count of trailing frames.
constexpr uint32_t kSwirlFrames = 10;
// The rotations about z of the arcs' trailing frames: the last `lead`
// seconds of one turn a second in nine steps, each wrapped to [-pi, pi], the
// last the identity.
void play_swirl_frames(float lead, Mat34 frames[kSwirlFrames]);
// The rewind swirl around `frame` while its level is above 0.05: two arcs
// half a turn apart turning once a second, a core and a glow that plays
// backwards while the swirl lasts.
void play_draw_rewind_swirl(const RewindSwirl& swirl, const Mat34& frame, uint32_t seed);
