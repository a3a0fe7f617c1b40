// The model stream's constant blocks (the backdrop of record type 115): the
// field description with its one group of rows, and the fourteen model
// entries, whose keys are the flyby field's. Any thread (constant).
#pragma once
#include <cstdint>

constexpr uint32_t kStreamGroupsMax = 4;
constexpr uint32_t kStreamGroupValues = 13;
constexpr uint32_t kStreamModels = 14;

// A group of rows; a value of -1 or 0 (or not above 2^-16) takes the
// description's default. Values: 0 cell length, 1 view distance, 2 the rows'
// distance from the axis, 3 its jitter, 4 unused, 5-7 the group's x, y, z
// scale low ends, 8-10 their high ends, 11-12 unused.
struct StreamGroupDesc {
  uint8_t row_count;  // 0: no group
  float values[kStreamGroupValues];
};

struct StreamFieldDesc {
  uint8_t flags;
  float origin[3];
  float direction[3];  // normalised on use: the field frame's first axis
  float speed;         // units per second along the direction
  float min_spacing;   // of instances along a row
  float spin_bound;    // radians per second
  uint32_t music_mask;
  uint8_t hold_count;
  float fall_acceleration;
  uint8_t attractors_min, attractors_max;  // per cell
  float attractor_distance[2];  // from the axis
  float attractor_radius[2];
  float scale_values[5];
  float spacing_jitter[2];   // a signed range (centre, half width) added to the gaps near attractors
  float model_strength[2];   // weight an attractor adds to its model
  float meter_strength[2];   // and to its meter
  float sway_angles[4];      // two angle ranges (low, high)
  float sway_length[2];
  float default_cell_length;
  float default_view_distance;
  float default_group_value;
  float size_centre, size_half;  // the uniform size draw
  float axis_centre[3], axis_half[3];
  float height_centre, height_half;  // the rows' height about the axis
  StreamGroupDesc groups[kStreamGroupsMax];
};

struct StreamModelEntry {
  uint32_t name_space, name;
  float size;    // the spacing radius of its instances
  float weight;
  float range[2];  // the entry's size factor: centre, half width
  float axis_centre[3];
  float axis_half[3];
};

extern const StreamFieldDesc kModelStreamDesc;
extern const StreamModelEntry kModelStreamEntries[kStreamModels];
