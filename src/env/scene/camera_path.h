// The camera path of the sky flight: a curve record read as file data, its
// key intervals, the samples taken fifteen times a second over a song, and
// the camera at a song position. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"

constexpr uint32_t kPathSamplesPerSecond = 15;
constexpr uint32_t kPathMaxSamples = 15 * 3600 + 1;  // an hour of song
constexpr uint32_t kPathHeaderBytes = 4;

// A path record checked against its row: components per key (at least 3,
// the first three the point), curve kind 1, 3 or 5, at least one key, its
// values and ascending finite parameters inside the row.
struct CameraPath {
  uint8_t components;
  uint8_t kind;
  uint16_t count;
  const float* values;  // count x components
  const float* parameters;
};
// False (and *out untouched) for a record that is not such a path.
bool env_read_camera_path(const uint8_t* data, size_t size, CameraPath* out);

// The key that starts the interval holding `parameter`, walking from
// `cursor` (the last interval at most).
uint32_t env_find_key_interval(const CameraPath& path, float parameter, uint32_t cursor);

// A point and the direction of travel of the path at a parameter. Kind 1
// runs straight between its keys; kinds 3 and 5 are clamped B-splines of
// that degree with the keys as control points and knots averaged from the
// key parameters (a path with too few keys for its degree takes a lower
// one). `cursor` is the interval or span of the last call.
void env_path_point(const CameraPath& path, float parameter, uint32_t* cursor, Vec4* point, Vec4* tangent);

// One sample: position and orientation.
struct PathSample {
  Vec4 position;
  Vec4 orientation;  // quaternion
};
// ceil(15 E + 1) for a song of E seconds, at most an hour's; 1 for E <= 0
// or not a number.
uint32_t env_path_sample_count(float song_seconds);
// The samples of a path placed by `placement` over a song of E seconds; a
// tangent of 0 keeps the direction before it.
void env_sample_camera_path(const CameraPath& path, const Mat34& placement, float song_seconds, PathSample* out,
                            uint32_t count);
// The camera at a song position: between the samples of position x 15
// (before the song's start the first, past the last the last), turned and
// moved back by the kind's offset.
Mat34 env_path_camera(const PathSample* samples, uint32_t count, float song_seconds);
