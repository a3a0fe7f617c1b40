// The scatter sphere: a sphere turning about its axis at a constant surface
// speed, with up to six latitude bands whose lanes carry model instances
// generated cell by cell from seeds. Each band keeps the cells round the
// camera in a window ring and generates only the cells that enter it, so a
// cell always gets the same content; influencers scattered over each cell
// and its neighbours make the content clump. The open sky and the turning
// world own one. Main thread only; buffers come from the bump arena at
// start.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/random.h"
#include "data_tables/env/sphere_tables.h"
#include "env/field/window_ring.h"
#include "env/scene/peak_meters.h"

// low + width x word, width already scaled by 2^-32 (or 2^-31).
struct SpherePair {
  float low, width;
};

struct ScatterInstance {
  uint8_t model;
  uint8_t channel;
  float music_offset;
  uint32_t random;  // drawn at generation, for the draw
  Mat34 transform;  // in the cell's frame
  float anim[4];    // kinds 0 and 1: rate, phase, angle A, angle B - A
};

struct ScatterLane {
  float angle;  // lateral
  float phase;  // along
};

struct ScatterBand {
  uint16_t window;  // cells
  uint16_t slots;   // instance slots per cell
  uint8_t light_a, light_b;
  uint8_t lane_count;
  uint8_t reach_cells;  // neighbour reach m of the influencers
  uint16_t influencer_capacity;
  uint32_t cells_per_turn;
  float cells_per_second, seconds_per_cell;
  float cell_angle, angular_speed;
  float start_offset;  // (1.5 U - reach) / R
  SpherePair jitter, scale, scale_axes[3], gap, height;
  float total_weight;
  ScatterLane* lanes;
};

struct MeshPart;
struct GfxLayerRoutes;

// A model's part groups by material: the glowing building parts, the lit
// parts on light slot B and on slot A, and the rest.
enum SpherePartGroup : uint8_t { kSphereGlowGroup, kSphereLitBGroup, kSphereLitAGroup, kSphereOtherGroup, kSphereGroups };

struct ScatterModel {
  const uint8_t* model;  // null: nothing drawn, a zero box
  // Its level-0 parts at the rest pose, by group, built once at start.
  MeshPart* parts[kSphereGroups];
  uint8_t part_counts[kSphereGroups];
  uint16_t part_total;
  int8_t anim_kind;
  uint16_t node_count;
  SpherePair size, factors[3];
  SpherePair rate, phase, angle_a, angle_b;
  float damping;  // e^-k
  PeakMeter meter;
  float spring_target, spring_position, spring_velocity;
  uint8_t nodes[4];  // 255: missing
  Mat34* node_matrices;  // node_count of them
  Vec4 box_centre, box_half;
};

struct ScatterInfluencer {
  float inv_lateral, inv_along, lateral_term, along_term;
  float size[3];
  float gap;
  float model_bonus, channel_bonus, offset_bonus;
  uint8_t model, channel;
};

struct ScatterSphere {
  const ScatterSphereParams* params;
  const ScatterModelSlot* slots;
  uint32_t seed;
  float time, previous_time;
  uint8_t model_count;
  ScatterModel* models;
  WindowRing rings[kSphereBands];
  // The frames: the pole frame puts a model's up axis away from the centre,
  // the placement frame carries the sphere's axis and centre.
  Mat34 pole;
  Mat34 placement;
  Mat34 basis;
  Vec4 centre;  // lane 3: R
  float inv_radius;
  float angular_speed;
  float near_slope, near_offset;
  float arc[4];        // latitude from, to, longitude from, to
  Vec4 arc_rect;       // bounding values of the arc
  uint8_t channels;
  SpherePair music_offset;
  uint8_t band_count;
  ScatterBand bands[kSphereBands];
  uint8_t influencers_min, influencers_range;
  SpherePair radius_lateral, radius_along, gap_factor, model_bonus, channel_bonus, offset_bonus;
  PeakMeter* music_meters;  // 15, or null
  PeakMeter* light_meters;  // one per light, or null
};

constexpr uint32_t kSphereMusicMeters = 15;
constexpr uint8_t kSphereNoNode = 255;

// Binds the models (null entries give no parts), lays out the bands and
// lanes from the seed, carves the rings and generates the window at `time`.
// `models` holds model_count model rows (or nulls) in slot order.
void env_sphere_start(ScatterSphere* sphere, const ScatterSphereParams* params, const uint8_t* const* models,
                      const ScatterModelSlot* slots, uint32_t model_count, uint32_t seed, float time);
// Advances every band's window to `time` and generates the cells that
// entered it; `first` makes the previous time equal the current one.
void env_sphere_update(ScatterSphere* sphere, float time, bool first);
// Once per frame before the update: the peak meters and the node springs.
void env_sphere_music_step(ScatterSphere* sphere);
// Fisher-Yates on 8-byte pairs; nothing for fewer than two.
void env_shuffle_pairs(uint64_t* pairs, RandState* random, uint32_t count);

// Routes the models' layers 24 and 25 to the main view's opaque and
// translucent scene layers, for the parts built at start and at the draw
// alike; returns the routes it replaced.
GfxLayerRoutes env_sphere_route_layers();
// The group of a part by its material type.
SpherePartGroup env_sphere_part_group(const MeshPart& part);
// Copies `count` parts into `out` group by group (at most 255 a group),
// pointing groups[g] at each group's run and its count in counts[g];
// returns the parts copied.
uint32_t env_sphere_group_parts(const MeshPart* parts, uint32_t count, MeshPart* out, MeshPart** groups,
                                uint8_t* counts);

// Steps of the start, for the tests.
void env_sphere_layout(ScatterSphere* sphere);
// One spring step of the node toward x: a critically damped unit step.
void env_sphere_spring_step(float* position, float* velocity, float target, float k, float damping);
