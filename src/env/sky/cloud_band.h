// The cloud band: many small points (clouds, dust or stars) over a band of a
// sphere shell around the sky centre, made once from a seed. The band is cut
// into rings of latitude and each ring into cells, so that the draw keeps
// only the cells in view; the points are stored pass by pass, cell by cell,
// with a table of running counts per cell. Main thread only.
#pragma once
#include <cstdint>

#include "data_tables/env/band_settings.h"
#include "env/sky/band_shape.h"
#include "env/scene/draw.h"

constexpr uint32_t kCloudMaxRings = 32;
constexpr uint32_t kCloudMaxCellsPerRing = 255;
constexpr uint32_t kCloudMaxPoints = 65535;
constexpr uint32_t kCloudPasses = 5;  // four point passes, then the glints
constexpr uint32_t kCloudGlintPass = 4;
constexpr uint32_t kCloudPointsPerCell = 64;  // the cell step holds about this many points

struct CloudPoint {
  float x, y, z;  // band space
  float size;
  uint32_t colour;
  uint8_t pass;
  uint8_t point_class;  // channel factor 0-5
  uint16_t cell;
};
static_assert(sizeof(CloudPoint) == 24, "24-byte points");

struct CloudBandShape {
  BandShape band;
  uint32_t point_count;  // N, 1 to 65535
  uint32_t rings;        // 1 to 32
  float first_latitude;  // centre of ring 0
  float ring_step;       // radians of latitude, also the cells' width
  uint8_t cells_per_ring[kCloudMaxRings];
  uint32_t total_cells;
};

struct CloudBand {
  EnvGeometryHeader header;  // the draw class reads the material and slot 1
  const CloudBandSettings* settings;
  uint32_t seed;
  float saturation_low, saturation_scale;
  uint16_t alpha_low, alpha_count;
  float multipliers[6];
  uint32_t cells_built, total_cells;
  uint16_t* cell_table;  // (total cells + 1) x 5 running counts
  uint32_t pass_base[kCloudPasses];  // where each pass's points begin
  uint32_t point_count, point_capacity;
  CloudPoint* points;
  CloudBandShape shape;
  // Each cell's centre on the band's middle radius (band space), made at
  // the start; null when the arena had no room (the draw works them out).
  Vec4* cell_centres;
  // The points as the unfaded draw writes them when their sizes do not
  // flicker, made at the start for these multipliers and size base (null
  // when the sizes flicker, the points are built later or there was no room).
  EnvPointVertex* vertices;
  float vertex_multipliers[6];
  float vertex_size_base;
};

// The ring and cell layout of a settings block.
void env_cloud_band_shape(const CloudBandSettings& settings, CloudBandShape* out);
// The ring and cell of a point at latitude `latitude` (radians) and angle
// (radians, -pi to pi); points on the band's edges go to its edge cells.
uint32_t env_cloud_cell_of(const CloudBandShape& shape, float latitude, float angle);
// The centre of cell k of ring `ring` on the band's middle radius, band
// space, w 1: what the draw tests against the view.
Vec4 env_cloud_cell_centre(const CloudBandShape& shape, uint32_t ring, uint32_t third_index);
// The first cell of each ring (ring_first[r]), rings + 1 entries.
void env_cloud_ring_firsts(const CloudBandShape& shape, uint32_t* ring_first);
// Makes the band's points from the seed into `points` (room for `capacity`)
// and the running counts into `cell_table`; returns the number of points
// (0 when the scratch room for the work does not fit).
uint32_t env_build_cloud_points(const CloudBandSettings& settings, const CloudBandShape& shape, uint32_t seed,
                                uint16_t* cell_table, CloudPoint* points, uint32_t capacity,
                                uint32_t pass_base[kCloudPasses], float saturation_low, float saturation_scale,
                                uint16_t alpha_low, uint16_t alpha_count);
// Fills the band; the table and the points come from the arena (false when
// the arena has no room for them: the band then draws nothing). A seed that
// is not 0 builds the points at once.
bool env_start_cloud_band(CloudBand* band, const CloudBandSettings* settings, uint32_t seed);
// Builds the points of a band started with seed 0 (its first draw).
void env_build_cloud_band(CloudBand* band);
// The points of `pass` in cell `cell`: [first, end) of band.points.
void env_cloud_cell_run(const CloudBand& band, uint32_t cell, uint32_t pass, uint32_t* first, uint32_t* end);
