#include "env/scene/camera_path.h"

#include <cmath>
#include <cstring>

#include "core/anim/curves.h"
#include "core/math/quat.h"
#include "core/math/rotation.h"
#include "env/scene/keyframe_track.h"

namespace {

// Where the camera sits relative to the path's point: behind and above it.
constexpr float kPathOffsetYaw = 0.44157f, kPathOffsetDistance = 33.183f;

Vec4 path_value(const CameraPath& path, uint32_t key) {
  const float* v = path.values + size_t(key) * path.components;
  return Vec4{v[0], v[1], v[2], 1.0f};
}

// The smooth kinds are clamped B-splines of their degree over the keys as
// control points. Their knots come from the key parameters by averaging (knot
// m = the mean of parameters m - k .. m - 1), so that the curve starts at the
// first key, ends at the last and runs over the parameters' range.
float path_knot(const CameraPath& path, uint32_t knot, int64_t mask) {
  const int64_t n = path.count;
  if (mask <= int64_t(knot)) return path.parameters[0];
  if (mask >= n) return path.parameters[n - 1];
  float sum = 0.0f;
  for (int64_t i = mask - int64_t(knot); i < mask; ++i) sum += path.parameters[i];
  return sum / float(knot);
}

// The degree a path is evaluated with: its kind, lowered (to 3, then to
// linear) while it has too few keys for it.
uint32_t path_degree(const CameraPath& path) {
  uint32_t k = path.kind;
  while (k > 1 && uint32_t(path.count) < k + 1) k -= 2;
  return k;
}

// The point and direction of a smooth path at u: span s holds u between its
// knots k + s and k + s + 1 and uses keys s .. s + k.
void path_smooth_point(const CameraPath& path, uint32_t third_index, float u_coord, uint32_t* cursor, Vec4* point, Vec4* tangent) {
  const uint32_t spans = uint32_t(path.count) - third_index;  // n - k spans
  uint32_t s = *cursor < spans ? *cursor : spans - 1;
  while (s > 0 && u_coord < path_knot(path, third_index, int64_t(third_index) + s)) --s;
  while (s + 1 < spans && !(path_knot(path, third_index, int64_t(third_index) + s + 1) > u_coord)) ++s;
  *cursor = s;
  // The knots and control points this span reads, from index s on.
  float knots[2 * 5 + 2];
  float points[(5 + 1) * 3];
  for (uint32_t j = 0; j < 2 * third_index + 2; ++j) knots[j] = path_knot(path, third_index, int64_t(s) + j);
  for (uint32_t r = 0; r <= third_index; ++r) {
    const float* v = path.values + size_t(s + r) * path.components;
    points[3 * r] = v[0];
    points[3 * r + 1] = v[1];
    points[3 * r + 2] = v[2];
  }
  const float lo = knots[third_index], hi = knots[third_index + 1];
  const float at = std::fmin(hi, std::fmax(lo, u_coord));
  Vec4 d{};
  const Vec4 q = curve_interp_by_degree(0, knots, at, Vec4{1, 1, 1, 1}, &d, int(third_index), points);
  const bool finite = std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z);
  *point = finite ? Vec4{q.x, q.y, q.z, 1.0f} : path_value(path, s);
  *tangent = finite && std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z) ? Vec4{d.x, d.y, d.z, 0.0f}
                                                                                       : Vec4{0, 0, 0, 0};
}

}  // namespace

bool env_read_camera_path(const uint8_t* data, size_t size, CameraPath* out) {
  if (!data || size < kPathHeaderBytes) return false;
  CameraPath p{};
  p.components = data[0] & 0x3Fu;
  p.kind = data[1];
  p.count = uint16_t(data[2] | data[3] << 8);
  if (p.components < 3 || (p.kind != 1 && p.kind != 3 && p.kind != 5) || p.count == 0) return false;
  const uint64_t floats = uint64_t(p.count) * (uint64_t(p.components) + 1);
  if (floats * 4 > size - kPathHeaderBytes) return false;
  if (reinterpret_cast<uintptr_t>(data + kPathHeaderBytes) % alignof(float) != 0) return false;
  p.values = reinterpret_cast<const float*>(data + kPathHeaderBytes);
  p.parameters = p.values + size_t(p.count) * p.components;
  for (uint32_t i = 0; i < p.count; ++i) {
    if (!std::isfinite(p.parameters[i])) return false;
    if (i > 0 && !(p.parameters[i] >= p.parameters[i - 1])) return false;
    for (uint32_t c = 0; c < 3; ++c)
      if (!std::isfinite(p.values[size_t(i) * p.components + c])) return false;
  }
  *out = p;
  return true;
}

uint32_t env_find_key_interval(const CameraPath& path, float parameter, uint32_t cursor) {
  if (path.count < 2) return 0;
  const uint32_t last = path.count - 2;  // the last interval starts here
  uint32_t i = cursor < last ? cursor : last;
  while (i > 0 && parameter < path.parameters[i]) --i;
  while (i < last && !(path.parameters[i + 1] > parameter)) ++i;
  return i;
}

void env_path_point(const CameraPath& path, float parameter, uint32_t* cursor, Vec4* point, Vec4* tangent) {
  const uint32_t degree = path_degree(path);
  if (degree > 1) {
    path_smooth_point(path, degree, parameter, cursor, point, tangent);
    return;
  }
  const uint32_t i = env_find_key_interval(path, parameter, *cursor);
  *cursor = i;
  const Vec4 a = path_value(path, i);
  if (path.count < 2) {
    *point = a;
    *tangent = Vec4{0, 0, 0, 0};
    return;
  }
  const Vec4 b = path_value(path, i + 1);
  const float span = path.parameters[i + 1] - path.parameters[i];
  const float t = span > 0.0f ? std::fmin(1.0f, std::fmax(0.0f, (parameter - path.parameters[i]) / span)) : 0.0f;
  *point = Vec4{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, 1.0f};
  const float inv = span > 0.0f ? 1.0f / span : 0.0f;
  *tangent = Vec4{(b.x - a.x) * inv, (b.y - a.y) * inv, (b.z - a.z) * inv, 0.0f};
}

uint32_t env_path_sample_count(float song_seconds) {
  if (!(song_seconds > 0.0f)) return 1;
  const double n = std::ceil(double(song_seconds) * kPathSamplesPerSecond + 1.0);
  return n >= double(kPathMaxSamples) ? kPathMaxSamples : uint32_t(n);
}

void env_sample_camera_path(const CameraPath& path, const Mat34& placement, float song_seconds, PathSample* out,
                            uint32_t count) {
  const float step = song_seconds > 0.0f ? 1.0f / (float(kPathSamplesPerSecond) * song_seconds) : 0.0f;
  uint32_t cursor = 0;
  Vec4 direction{1, 0, 0, 0};
  for (uint32_t i = 0; i < count; ++i) {
    const float u = std::fmin(1.0f, float(i) * step);
    Vec4 point, tangent;
    env_path_point(path, u, &cursor, &point, &tangent);
    const Vec4 p = mat34_transform_point(placement, point);
    const Vec4 d{placement.r[0].x * tangent.x + placement.r[0].y * tangent.y + placement.r[0].z * tangent.z,
                 placement.r[1].x * tangent.x + placement.r[1].y * tangent.y + placement.r[1].z * tangent.z,
                 placement.r[2].x * tangent.x + placement.r[2].y * tangent.y + placement.r[2].z * tangent.z, 0.0f};
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // A standing path keeps the direction it had.
    if (len > 0.0f && std::isfinite(len)) direction = Vec4{d.x / len, d.y / len, d.z / len, 0.0f};
    Mat34 rotation;
    mat34_from_direction(direction, &rotation);
    out[i].position = Vec4{p.x, p.y, p.z, 1.0f};
    quat_from_mat34(&out[i].orientation, rotation);
  }
}

Mat34 env_path_camera(const PathSample* samples, uint32_t count, float song_seconds) {
  Mat34 a;
  if (!samples || count == 0) {
    mat34_identity(&a);
    return a;
  }
  const float f = song_seconds * float(kPathSamplesPerSecond);
  const float k = std::floor(f);
  Vec4 position;
  Quat orientation;
  if (!(k >= 0.0f)) {
    // Before the song's start (or no position): the path's first sample.
    position = samples[0].position;
    orientation = samples[0].orientation;
  } else if (k < float(count - 1)) {
    const uint32_t i = uint32_t(k);
    const float t = f - k;
    const Vec4 &p0 = samples[i].position, &p1 = samples[i + 1].position;
    position = Vec4{p0.x + (p1.x - p0.x) * t, p0.y + (p1.y - p0.y) * t, p0.z + (p1.z - p0.z) * t, 1.0f};
    quat_slerp(&orientation, samples[i].orientation, samples[i + 1].orientation, t);
  } else {
    position = samples[count - 1].position;
    orientation = samples[count - 1].orientation;
  }
  quat_to_mat34(&a, orientation);
  a.r[0].w = position.x;
  a.r[1].w = position.y;
  a.r[2].w = position.z;
  const Mat34 b = env_orbit_camera(Vec4{0, 0, 0, 1}, kPathOffsetYaw, 0.0f, kPathOffsetDistance);
  Mat34 out;
  mat34_mul(a, b, &out);
  return out;
}
