// The turning world (environment kind 163): an open sky over a small
// turning world whose sun sets with the song. A cut-mesh sky, the scatter
// sphere of radius 150 with its seeded models, and a grid of the level's
// own models on the sphere, one model per latitude row. The camera is
// fixed, or follows the sky camera track while a song plays. Main thread
// only.
#pragma once
#include <cstdint>

#include "data_tables/env/sky_rows.h"
#include "env/field/cut_mesh.h"
#include "env/sky/cloud_band.h"
#include "env/scene/keyframe_track.h"
#include "env/scene/layers.h"
#include "env/scene/peak_meters.h"
#include "env/sky/scatter_sphere.h"
#include "materials/scroll_layers.h"
#include "render/lighting/shadow_maps.h"

struct ViewRecord;

constexpr uint32_t kWorldGroupModelsMax = 32;

// The level's models for the row grid: group g serves rows g and -g - 1.
struct WorldRowGroups {
  uint8_t row_count;  // the first group that gave no model (5 when all did)
  float row_height, column_angle, scale_divisor;
  uint8_t counts[kWorldRowGroups];
  const uint8_t* models[kWorldRowGroups][kWorldGroupModelsMax];
};

struct TurningWorld {
  ScatterSphere sphere;
  WorldRowGroups groups;
  CutMesh sky;
  CloudBand cloud;
  uint8_t cloud_started;
  uint8_t started;
  uint8_t track_ready;
  float span;
  const uint8_t* models[kTurningWorldSphereModels];
  TrackCamera camera;
  PeakMeter meter;
  float planet_angle;
  // The level's two material scroll blocks (from its override asset).
  ScrollLayerBlock scroll[kScrollLayerCount];
  EnvFade fade;
  float saved_far;  // the main view's far plane before start
  uint8_t far_saved;
  AssetRowHandle row;
};

extern const EnvKindOps kTurningWorldOps;
// The world's colour grading, the level's look-up volume.
constexpr uint16_t kTurningWorldGradingTexture = 372;
// The crop fields' normal and specular maps, through which they reflect
// the level's scroll layer.
constexpr uint16_t kWorldCropNormalTexture = 131, kWorldCropSheenTexture = 132;
extern const TrackCameraConfig kTurningWorldTrack;

// The row model groups from a kind-163 row's first column: each group's
// keys resolved in order (unresolved keys left out); the row count is the
// first group without a model. A column shorter than its header, or a row
// height, column angle or scale divisor that is not finite or not above
// 2^-16, gives no rows.
void env_turning_world_bind_row(WorldRowGroups* out, const uint8_t* column, uint32_t size);

// The rows and columns of the grid that the visible arc (latitude from, to,
// longitude from, to) covers: rows [first_row, end_row), columns c0 and
// `columns` of them (at most kWorldGridColumnsMax). False when there is
// nothing to draw.
constexpr int32_t kWorldGridColumnsMax = 256;
struct WorldGridRange {
  int32_t first_row, end_row;
  int32_t first_column, columns;
};
bool env_turning_world_grid_range(const WorldRowGroups& groups, const float arc[4], WorldGridRange* out);

// The world's shadow settings at a difficulty: three slices over 288 units
// of the sun-lit world, shadow maps on below difficulty 6.
ShadowSettings env_turning_world_shadow(int32_t difficulty);

// The record the world hands the first player level while it is up.
extern const float kTurningWorldPlayerRecord[4];

// How far the main view reaches while the world is up: past the distant
// planet, which stands beyond the scene's own view distance.
float env_turning_world_view_reach();

// The sun's elevation at environment time t: +15 degrees at t = span, -80
// at t = 0; without a span, a cycle of 240 s.
float env_turning_world_sun_elevation(float time, float span);
// The views' light frame under the sky's turn: its third axis the way the
// sunlight travels, away from the sun (the sky's first axis, which the
// turn about z lifts to the sun's elevation); no translation.
void env_turning_world_sun_frame(const Mat34& sky, Mat34* out);

// The distant planet at environment time `time`: where it stands (1200
// units from the camera along its direction through the sky's turn), its
// size and spin, and the colours it is drawn with at visibility a, power
// tint t and peak meter m. The light is the way toward the sun.
struct WorldPlanet {
  Mat34 transform;
  Vec4 light;
  Vec4 sun_colour, surface_colour, tint_colour;
};
WorldPlanet env_turning_world_planet(const Mat34& sky, const Vec4& camera, const Vec4& sun, float angle, float time,
                                     float a, float t, float m);

// A cell's transform: the grid frame turned about z by the column's angle,
// times the row's base matrix: a scale of 1 / divisor one unit up y, turned
// half a turn about y for the rows from the equator down (r >= 0).
void env_turning_world_cell_transform(const Mat34& grid, float angle, int32_t row, float scale_divisor, Mat34* out);

// The camera's view cone: its apex and unit axis, the near and far
// distances along the axis, and its radius per unit of distance.
struct WorldViewCone {
  Vec4 apex, axis;
  float near_distance, far_distance, slope;
};
WorldViewCone env_turning_world_view_cone(const ViewRecord& view);
// Whether the cone sees the cell of row r at column angle `angle` (row
// height h, column angle w) through the grid frame: one of its eight
// outline points (corners and edge midpoints on the unit sphere) between
// the near and far distances and within the radius there. Each point
// stands for its share of the cell: the distances and the radius widen by
// half the cell's diagonal, so a cell larger than the view is kept.
bool env_turning_world_cell_seen(const WorldViewCone& cone, const Mat34& grid, int32_t row, float angle, float h,
                                 float w);

// Submits the row grid's cells for the sphere drawn through `matrix`; a
// sphere whose header asks for the horizon test first culls each cell
// against the main view's cone. Returns the cells submitted.
uint32_t env_turning_world_draw_row_grid(const ScatterSphere& sphere, const WorldRowGroups& groups,
                                         const Mat34& matrix, void* layers);

// The component's begin hook: registers the kind, the planet kinds and the
// environment draw class when the database holds its rows.
void env_begin_turning_world(uint32_t argument);
