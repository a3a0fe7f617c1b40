// Lane hit effect sets: a note's effects while it approaches (a pair of
// emitters along its path) and once it is hit (two bursts with sprites and
// lights, a streak along the lane and four follow emitters). Everything is
// drawn again every frame from the note's times and seed; nothing is kept
// per note. Main thread, during the song play's draw.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"
#include "fx/effects/composite.h"
#include "fx/particles/emitter_desc.h"
#include "render/lighting/point_lights.h"

struct PlayView;

struct DrawLayer;
struct FunctionCommandRecord;

struct TimedSlotEmitter {
  float emit_time;  // seconds the emitter emits
  uint32_t spare[3];
  EmitterDesc desc;
};

// One sprite per burst; its four ranges run linearly over `length`.
struct BurstSprite {
  float length;
  uint32_t spare;
  uint32_t state_word, style_word;
  float size_start, size_end;
  float hue_start, hue_end;  // radians
  float saturation_start, saturation_end;
  float alpha_start, alpha_end;
  float pull;
  float power_size;  // burst A: the size grows to this factor at full power tint
  float rotation;    // burst B: a fixed rotation
  // compiled
  float size_rate, hue_rate, saturation_rate, alpha_rate;
  float rotation_sin, rotation_cos;
};

struct LaneBurst {
  TimedSlotEmitter emitters[2];
  BurstSprite sprite;
  float light_offset[3];
  EffectLight light;
  float span;  // compiled: how long anything of the burst shows
  EffectLightArgs light_args;
};

struct LaneStreak {
  uint32_t state_word, style_word;
  float length, width;
  float offset;  // start along the lane from the hit point
  uint32_t colour;
  float power_width;
  uint32_t spare;
};

struct LaneEffectSet {
  float delay;        // seconds after the hit at which streak and follow emitters start
  float follow_time;  // emission time of follow emitter 0; the streak's duration
  float follow_extra_time;
  uint32_t spare;
  LaneBurst burst_a;  // at the hit point
  LaneBurst burst_b;  // at the note's own position
  LaneStreak streak;
  EmitterDesc follow[4];
  float follow_rate;  // compiled: 1 / follow_time
  float total_span;   // compiled: after it nothing of the set shows
  // compiled: both bursts' lights side by side (A in lane 0, B in lane 1),
  // their style and their offsets' x, y and z
  EffectLightPair lights;
  Vec4 light_x, light_y, light_z;
};

struct LaneItemEmitterPair {
  float step;
  uint32_t spare_a[3];
  EmitterDesc first;
  float fade_length;
  uint32_t spare_b[3];
  float second_emit_time;
  uint32_t spare_c[3];
  EmitterDesc second;
  float step_life_ratio;  // compiled: max_life of second / step
  uint32_t spare_d[3];
};

// Draw layers of the set's parts.
enum : uint32_t {
  kLaneSpriteLayer = 13,
  kLaneEmitterLayer = 15,
  kLaneFollowLayerC = 10,
  kLaneStreakLayer = 16,
};

void fx_compile_lane_effect_set(LaneEffectSet* set);

// One frame of a hit note's set: hit_time.x seconds since the hit (above
// 0), note_offset.w the distance from the hit point to the note along the
// lane, `transform` the hit point's frame (third column along the lane),
// `scale` the width of follow emitters 1 and 3. Sprites and the streak go
// to `layers` (the frame's layer table); nothing for a non-finite time.
// The play's power tint in `view` brightens the sprites.
void fx_draw_paired_emitters(uint32_t seed, DrawLayer* layers, const Vec4& note_offset, const Vec4& hit_time,
                             const LaneEffectSet* set, const Mat34& transform, float scale, uint8_t light_flag,
                             const PlayView& view);

// Steps of a lane item's path for step length b: k = ceil(80 / b) (at most
// 256), path length l = k b. k = 0 for a b at or below 2^-16 or non-finite.
struct LaneItemSteps {
  uint32_t k;
  float length;
};
LaneItemSteps fx_lane_item_steps(float beta);

// The approaching note's pair at screen position a along the lane, step b,
// alpha c; returns the first emitter's fade (1 when it was not spawned).
float fx_spawn_lane_item_emitters(uint32_t seed, const Mat34& transform, DrawLayer* layers,
                                  const LaneItemEmitterPair* pair, float alpha, float beta, float coefficient);

// A camera-facing quad between two points (the renderer's beam record).
FunctionCommandRecord* fx_push_beam_quad(uint32_t colour, const Vec4& start, const Vec4& end, float width,
                                         DrawLayer* layer, uint32_t state_word, uint32_t style_word);
