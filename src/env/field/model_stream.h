// The model stream: space along a direction divided into cells in up to
// four groups of rows; every cell is filled with models generated from its
// index and the stream's seed, and each group's window ring slides with
// the environment time, so any moment can be reached again with the same
// contents. Attractors scattered over each cell and its neighbours make the
// models clump and grow. Main thread only; buffers from the bump arena.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/random.h"
#include "data_tables/env/stream_tables.h"
#include "env/field/window_ring.h"
#include "env/scene/peak_meters.h"

struct StreamInstance {
  uint8_t model;
  uint8_t meter;
  float spin_start;  // environment time at which the spin angle is 0
  float spin_rate;   // radians per second
  Vec4 spin_axis;
  Mat34 transform;  // in the cell's frame
};

// A row: its start offset and four sway components.
struct alignas(16) StreamRow {
  float start;
  float angle_a[4];
  float angle_b[4];
  float length[4];
  float pad[3];
};
static_assert(sizeof(StreamRow) == 64, "rows shuffle as 64-byte items");

struct StreamGroup {
  uint16_t window;  // cells
  uint16_t slots;   // instances a cell holds
  float cell_length;
  float rate;  // cells per second
  float seconds_per_cell;
  float start_offset;  // 1.5 A - D
  uint8_t row_count;
  uint8_t reach;  // neighbouring cells an attractor reaches
  uint16_t attractor_capacity;
  float row_radius, row_jitter;
  float axis_low[3], axis_high[3];
  StreamRow* rows;
};

struct StreamModel {
  const uint8_t* model;  // null: neither boxed nor drawn
  float size;            // the entry's spacing radius
  float weight;
  float range_low, range_width;  // the entry's size factor
  float axis_low[3], axis_width[3];
  Vec4 box_centre, box_half;
};

struct ModelStream {
  const StreamFieldDesc* desc;
  const StreamModelEntry* entries;
  uint32_t seed;
  float time;
  uint8_t model_count;
  uint8_t group_count;
  uint8_t meter_count;  // meters the music feeds
  StreamModel models[kStreamModels];
  StreamGroup groups[kStreamGroupsMax];
  WindowRing rings[kStreamGroupsMax];
  Mat34 base;  // first axis the direction, the origin as translation
  PeakMeter meters[15];
};

// Seeds and builds the stream from the description and the models (null
// entries allowed) and generates the windows at `time`.
void env_stream_start(ModelStream* stream, const StreamFieldDesc* desc, const StreamModelEntry* entries,
                      const uint8_t* const* models, uint32_t seed, float time);
// Moves every group's window to the time and fills the cells that entered.
void env_stream_advance(ModelStream* stream, float time);
// The fifteen peak meters, stepped with the play's music.
void env_stream_update_meters(ModelStream* stream);
// Draws the cells in view round the camera at `camera`; the instances spin
// with `env_time`. Returns the instances submitted.
uint32_t env_stream_draw(const ModelStream& stream, const Vec4& camera, float env_time, void* layers);
// Fisher-Yates on 64-byte items; nothing for fewer than two.
void env_shuffle_64b(RandState* random, void* items, uint32_t count);
// A spin rate: (2 u^2 - 1) bound / |s|, 0 for |s| at most 2^-16.
float env_stream_spin_rate(uint32_t word, float bound, float scale_length);
