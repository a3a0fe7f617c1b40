// The sky flight's camera path: records checked as file data, key
// intervals, sample counts and the camera at song positions.
#include "env/scene/camera_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// A path record: header, the keys' values, then their parameters.
struct PathRecord {
  uint8_t components = 3, kind = 1;
  std::vector<float> values, parameters;
  uint16_t count_override = 0;
  std::vector<float> words() const {
    std::vector<float> w(1 + values.size() + parameters.size());
    const uint16_t count = count_override ? count_override : uint16_t(parameters.size());
    uint8_t head[4] = {components, kind, uint8_t(count), uint8_t(count >> 8)};
    std::memcpy(&w[0], head, 4);
    std::copy(values.begin(), values.end(), w.begin() + 1);
    std::copy(parameters.begin(), parameters.end(), w.begin() + 1 + long(values.size()));
    return w;
  }
};

PathRecord straight_path() {
  PathRecord r;
  r.values = {0, 0, 0, 100, 0, 0, 100, 50, 0};
  r.parameters = {0.0f, 0.5f, 1.0f};
  return r;
}

TEST(CameraPath, RecordsAreCheckedAsFileData) {
  struct Case {
    const char* name;
    void (*change)(PathRecord*);
    size_t cut;  // bytes taken off the end
    bool ok;
  } cases[] = {
      {"a whole path", nullptr, 0, true},
      {"two components", [](PathRecord* record) { record->components = 2; }, 0, false},
      {"curve kind 2", [](PathRecord* record) { record->kind = 2; }, 0, false},
      {"curve kind 5", [](PathRecord* record) { record->kind = 5; }, 0, true},
      {"no keys", [](PathRecord* record) { record->count_override = 0; record->values.clear(); record->parameters.clear(); }, 0, false},
      {"a count past the row", [](PathRecord* record) { record->count_override = 4; }, 0, false},
      {"parameters cut off", nullptr, 4, false},
      {"parameters out of order", [](PathRecord* record) { record->parameters[1] = 1.5f; }, 0, false},
      {"a parameter not a number", [](PathRecord* record) { record->parameters[2] = std::numeric_limits<float>::quiet_NaN(); }, 0, false},
      {"a point not finite", [](PathRecord* record) { record->values[4] = INFINITY; }, 0, false},
  };
  for (const Case& c : cases) {
    PathRecord r = straight_path();
    if (c.change) c.change(&r);
    const std::vector<float> w = r.words();
    CameraPath p{};
    p.count = 77;
    const bool ok = env_read_camera_path(reinterpret_cast<const uint8_t*>(w.data()), w.size() * 4 - c.cut, &p);
    EXPECT_EQ(ok, c.ok) << c.name;
    if (!ok) {
      EXPECT_EQ(p.count, 77) << c.name;
    }
  }
}

TEST(CameraPath, KeyIntervalsFromAnyCursor) {
  const std::vector<float> w = straight_path().words();
  CameraPath p{};
  ASSERT_TRUE(env_read_camera_path(reinterpret_cast<const uint8_t*>(w.data()), w.size() * 4, &p));
  struct Case {
    float u;
    uint32_t cursor, want;
  } cases[] = {{0.0f, 0, 0}, {0.25f, 1, 0}, {0.5f, 0, 1}, {0.75f, 0, 1}, {1.0f, 0, 1}, {2.0f, 0, 1}, {-1.0f, 1, 0},
               {0.3f, 99, 0}};
  for (const Case& c : cases) EXPECT_EQ(env_find_key_interval(p, c.u, c.cursor), c.want) << c.u << " " << c.cursor;
}

TEST(CameraPath, SampleCounts) {
  struct Case {
    float seconds;
    uint32_t count;
  } cases[] = {{120.0f, 1801}, {0.1f, 3}, {0.0f, 1}, {-4.0f, 1}, {NAN, 1}, {1e9f, kPathMaxSamples}};
  for (const Case& c : cases) EXPECT_EQ(env_path_sample_count(c.seconds), c.count) << c.seconds;
}

TEST(CameraPath, CameraFollowsTheSongPosition) {
  const std::vector<float> w = straight_path().words();
  CameraPath p{};
  ASSERT_TRUE(env_read_camera_path(reinterpret_cast<const uint8_t*>(w.data()), w.size() * 4, &p));
  const float song = 10.0f;
  const uint32_t n = env_path_sample_count(song);
  ASSERT_EQ(n, 151u);
  std::vector<PathSample> samples(n);
  Mat34 placement;
  mat34_identity(&placement);
  placement.r[2].w = 20.0f;
  env_sample_camera_path(p, placement, song, samples.data(), n);
  // The last sample's parameter is 1: the path's end, lifted by the placement.
  EXPECT_NEAR(samples[n - 1].position.x, 100.0f, 1e-3f);
  EXPECT_NEAR(samples[n - 1].position.y, 50.0f, 1e-3f);
  EXPECT_NEAR(samples[n - 1].position.z, 20.0f, 1e-3f);
  EXPECT_NEAR(samples[0].position.x, 0.0f, 1e-3f);
  // Halfway through the song the path is at its corner.
  EXPECT_NEAR(samples[75].position.x, 100.0f, 1e-3f);
  struct Case {
    const char* name;
    float seconds;
    uint32_t sample;
  } cases[] = {
      {"lead-in: the first sample", -2.0f, 0},
      {"the start", 0.0f, 0},
      {"mid song", 5.0f, 75},
      {"past the end: the last sample", 30.0f, n - 1},
  };
  for (const Case& c : cases) {
    const Mat34 cam = env_path_camera(samples.data(), n, c.seconds);
    const Mat34 at = env_path_camera(samples.data() + c.sample, 1, 0.0f);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(cam.r[i].w, at.r[i].w, 1e-2f) << c.name << " " << i;
  }
  // Rewinding goes back along the same positions.
  const Mat34 a = env_path_camera(samples.data(), n, 3.3f);
  env_path_camera(samples.data(), n, 8.0f);
  const Mat34 b = env_path_camera(samples.data(), n, 3.3f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.r[i].w, b.r[i].w);
}

// The smooth kinds: they start and end on their end keys, bend away from
// the straight line between the keys, leave along the first leg, run on
// without a jump over their spans, and a path with too few keys for its
// degree takes the lower one.
TEST(CameraPath, SmoothKindsCurveThroughTheirEnds) {
  PathRecord bent;
  bent.values = {0, 0, 0, 100, 0, 0, 100, 100, 0, 200, 100, 0, 200, 200, 0, 300, 200, 0};
  bent.parameters = {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
  struct Case {
    const char* name;
    uint8_t kind;
  } cases[] = {{"cubic", 3}, {"quintic", 5}};
  for (const Case& c : cases) {
    PathRecord r = bent;
    r.kind = c.kind;
    const std::vector<float> w = r.words();
    CameraPath path{};
    ASSERT_TRUE(env_read_camera_path(reinterpret_cast<const uint8_t*>(w.data()), w.size() * 4, &path)) << c.name;
    uint32_t cursor = 0;
    Vec4 p, t;
    env_path_point(path, 0.0f, &cursor, &p, &t);
    EXPECT_NEAR(p.x, 0.0f, 1e-3f) << c.name;
    EXPECT_NEAR(p.y, 0.0f, 1e-3f) << c.name;
    EXPECT_GT(t.x, 0.0f) << c.name;  // along the first leg
    EXPECT_NEAR(t.y, 0.0f, 1e-3f) << c.name;
    env_path_point(path, 1.0f, &cursor, &p, &t);
    EXPECT_NEAR(p.x, 300.0f, 1e-2f) << c.name;
    EXPECT_NEAR(p.y, 200.0f, 1e-2f) << c.name;
    // Off the straight legs: at u = 0.2 a linear path is at the second key.
    env_path_point(path, 0.2f, &cursor, &p, &t);
    EXPECT_GT(std::fabs(p.y) + std::fabs(p.x - 100.0f), 1.0f) << c.name;
    // Small steps make small moves, from any cursor.
    Vec4 before;
    uint32_t walk = 0;
    env_path_point(path, 0.0f, &walk, &before, &t);
    for (int i = 1; i <= 200; ++i) {
      Vec4 now;
      uint32_t cold = uint32_t(i * 7) % 9;
      env_path_point(path, float(i) / 200.0f, &walk, &now, &t);
      Vec4 again;
      env_path_point(path, float(i) / 200.0f, &cold, &again, &t);
      EXPECT_NEAR(again.x, now.x, 1e-3f) << c.name << " step " << i;
      const float dx = now.x - before.x, dy = now.y - before.y;
      EXPECT_LT(std::sqrt(dx * dx + dy * dy), 10.0f) << c.name << " step " << i;
      before = now;
    }
  }
  // Four keys: the quintic is evaluated as the cubic.
  PathRecord four;
  four.values = {0, 0, 0, 100, 0, 0, 100, 100, 0, 200, 100, 0};
  four.parameters = {0.0f, 0.3f, 0.6f, 1.0f};
  Vec4 points[2];
  const uint8_t kinds[2] = {3, 5};
  for (int i = 0; i < 2; ++i) {
    four.kind = kinds[i];
    const std::vector<float> w = four.words();
    CameraPath path{};
    ASSERT_TRUE(env_read_camera_path(reinterpret_cast<const uint8_t*>(w.data()), w.size() * 4, &path));
    uint32_t cursor = 0;
    Vec4 t;
    env_path_point(path, 0.45f, &cursor, &points[i], &t);
  }
  EXPECT_FLOAT_EQ(points[0].x, points[1].x);
  EXPECT_FLOAT_EQ(points[0].y, points[1].y);
}

}  // namespace
