// The ending's world: the beacon the ship shoots at through the intro. It
// closes in from far ahead, sways, takes the ship's shots (they stop at its
// hull), and from eleven seconds on tumbles away and falls behind as the
// ship launches. Its pose is a function of elapsed time alone, so the
// rewind retraces it.
#include <cmath>

#include "core/math/random.h"
#include "core/math/raycast.h"
#include "core/math/rotation.h"
#include "core/math/shape_check.h"
#include "core/system/frame_state.h"
#include "data/database/asset_database.h"
#include "data_tables/render/model_row.h"
#include "frontend/flows/ending/sequence.h"
#include "frontend/flows/ending/world.h"
#include "platform/os/os_harness_notes.h"
#include "play/draw/layout.h"
#include "play/queries.h"
#include "render/draw/model_submit.h"
#include "render/draw/records.h"
#include "render/view/cameras.h"

namespace {

constexpr float kEndingWorldScale = 2.0f;
constexpr float kEndingDriftStart = 11.0f;
constexpr Vec4 kEndingDrift{-10.0f, -12.0f, 0.0f, 0.0f};  // units per second squared after the launch
constexpr float kEndingNearRow = 24.0f, kEndingFarRow = 80.0f;
constexpr float kEndingApproachRate = 5.0f;
constexpr float kEndingRayReach = 1e4f;  // units; the casts' lane 3 carries it

// The slow sway: a turn about each axis and a drift along each, with the
// phases drawn at the start.
struct SwayMotion {
  float amplitude;  // radians, or units
  float period;     // seconds
};
constexpr SwayMotion kEndingTurns[3] = {{0.035f, 7.0f}, {0.05f, 9.5f}, {0.03f, 5.5f}};
constexpr SwayMotion kEndingShifts[3] = {{0.4f, 6.0f}, {0.6f, 8.0f}, {0.3f, 4.5f}};

// The movers: after the launch, each turns the beacon by its angle about
// the axis across its direction, springing in after its delay; the first
// acts twice.
struct EndingMover {
  float delay;  // seconds after the launch
  Vec4 direction;
  float angle;  // radians at rest
};
constexpr EndingMover kEndingMovers[8] = {
    {0.0f, {1.0f, 0.0f, 0.2f, 0.0f}, 0.10f},  {0.3f, {0.0f, 0.0f, 1.0f, 0.0f}, 0.12f},
    {0.6f, {-1.0f, 0.0f, 0.5f, 0.0f}, 0.08f}, {0.9f, {0.6f, 0.0f, -1.0f, 0.0f}, 0.14f},
    {1.2f, {1.0f, 0.0f, 1.0f, 0.0f}, 0.10f},  {1.5f, {-0.3f, 0.0f, -1.0f, 0.0f}, 0.16f},
    {1.8f, {1.0f, 0.0f, -0.4f, 0.0f}, 0.12f}, {2.1f, {0.2f, 0.0f, 1.0f, 0.0f}, 0.18f},
};
constexpr float kEndingMoverRate = 3.0f;  // the springs' rate, per second

struct EndingWorld {
  const uint8_t* model;
  CollisionShapeList shapes;
  uint8_t has_shapes;
  float phases[6];  // the sway's, radians
};
EndingWorld g_world = {};

Vec4 mover_axis(const Vec4& direction) {
  const Vec4 a = vec4_cross3(direction, Vec4{0.0f, 1.0f, 0.0f, 0.0f});
  const float length = std::sqrt(vec4_dot3(a, a));
  return length > 0.0f ? Vec4{a.x / length, a.y / length, a.z / length, 0.0f} : Vec4{1.0f, 0.0f, 0.0f, 0.0f};
}

void turn(Mat34* m, const Vec4& axis, float angle) {
  Mat34 r;
  mat34_from_axis_angle(&r, axis, angle);
  mat34_premul_rot(r, *m, m);
}

// The playfield point of a row ahead in the middle lane.
Vec4 playfield_point(float row) {
  const float middle = 0.5f * float(std::max(play_layout().lane_count - 1, 0));
  const Vec4 p = play_row_lane_to_screen(0, row, row, middle, middle);
  return Vec4{p.x, p.y, 0.0f, 1.0f};
}

// The beacon's model row (reached through its model link) when it opens,
// has nodes and every part's indices lie inside its tables; null otherwise.
const uint8_t* checked_model(AssetRowHandle row) {
  if (!row) {
    os_harness_note("ending model missing: the beacon is not drawn");
    return nullptr;
  }
  const AdbSpan span = adb_row_column_span(row, 0, &g_global_db);
  ModelView view;
  if (!span || !view.open(span.data, span.size) || view.h.node_count == 0 || !view.check_indices()) {
    os_harness_note("ending model refused: the beacon is not drawn");
    return nullptr;
  }
  return span.data;
}

}  // namespace

float fe_ending_path_row(float e) {
  if (e <= 1.0f) return kEndingFarRow;
  return kEndingNearRow + (kEndingFarRow - kEndingNearRow) * (1.0f - fe_ending_spring_share(kEndingApproachRate, e - 1.0f));
}

Mat34 fe_ending_sway_at(float e) {
  const EndingWorld& w = g_world;
  Mat34 m = kIdentityMat34;
  const Vec4 axes[3] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  constexpr float kTwoPi = 6.2831853f;
  for (uint32_t k = 0; k < 3; ++k)
    turn(&m, axes[k], kEndingTurns[k].amplitude * std::sin(kTwoPi * e / kEndingTurns[k].period + w.phases[k]));
  for (uint32_t k = 0; k < kEndingMoverCount + 1; ++k) {
    const EndingMover& mover = kEndingMovers[k % kEndingMoverCount];
    const float share = fe_ending_spring_share(kEndingMoverRate, e - kEndingDriftStart - mover.delay);
    if (share > 0.0f) turn(&m, mover_axis(mover.direction), mover.angle * share);
  }
  for (uint32_t k = 0; k < 3; ++k) {
    const float s = kEndingShifts[k].amplitude * std::sin(kTwoPi * e / kEndingShifts[k].period + w.phases[3 + k]);
    (&m.r[0])[k].w += s;
  }
  return m;
}

Mat34 fe_ending_transform_at(float e) {
  Mat34 m = fe_ending_sway_at(e);
  for (Vec4& row : m.r) row = Vec4{row.x * kEndingWorldScale, row.y * kEndingWorldScale, row.z * kEndingWorldScale, row.w};
  const Vec4 at = playfield_point(fe_ending_path_row(e));
  float ax = at.x, ay = at.y, az = at.z;
  if (e > kEndingDriftStart) {
    const float d = 0.5f * (e - kEndingDriftStart) * (e - kEndingDriftStart);
    ax += d * kEndingDrift.x;
    ay += d * kEndingDrift.y;
    az += d * kEndingDrift.z;
  }
  m.r[0].w += ax;
  m.r[1].w += ay;
  m.r[2].w += az;
  return m;
}

bool fe_ending_raycast(Vec4* hit_point, Vec4* hit_normal, const Vec4& origin, const Vec4& direction,
                       const CollisionShapeList& shapes) {
  const float length = std::sqrt(vec4_dot3(direction, direction));
  if (!(length > 0.0f) || !shapes.base) return false;
  const Vec4 dir{direction.x / length, direction.y / length, direction.z / length, 0.0f};
  float t = 0.0f;
  Vec4 normal{};
  Vec4 from = origin;
  from.w = kEndingRayReach;
  if (!play_raycast_shapes(shapes, from, dir, &t, &normal)) return false;
  *hit_point = Vec4{origin.x + dir.x * t, origin.y + dir.y * t, origin.z + dir.z * t, 1.0f};
  *hit_normal = normal;
  return true;
}

void fe_ending_start_world() {
  EndingWorld& w = g_world;
  w = EndingWorld{};
  if (g_global_db.block_count) {
    // The model through its model link; the hit shapes through their shape
    // link (a block that fails its layout check is not found).
    w.model = checked_model(adb_find_linked_model(kEndingWorldKey.ns, kEndingWorldKey.name));
    if (const AssetRowHandle row = adb_find_linked_shapes(kEndingWorldKey.ns, kEndingWorldKey.name)) {
      const AdbSpan span = adb_row_column_span(row, 0, &g_global_db);
      w.has_shapes = span && core_check_shape_block(span.data, span.size, &w.shapes) == kShapeBlockOk;
    }
    if (!w.has_shapes) os_harness_note("ending hit shape missing: shots run their full reach");
  }
  // One draw of the global generator for each motion.
  for (float& phase : w.phases) phase = float(rand_next(&g_rand_state) >> 8) * (6.2831853f / 16777216.0f);
}

const uint8_t* fe_ending_world_model() { return g_world.model; }

void fe_ending_use_shapes(const CollisionShapeList* shapes) {
  g_world.has_shapes = shapes != nullptr;
  g_world.shapes = shapes ? *shapes : CollisionShapeList{};
}

float fe_ending_shot_rows(float e, int32_t lane, float reach) {
  const EndingWorld& w = g_world;
  if (!w.has_shapes) return reach;
  // The shot leaves the ship's point along the rows; the cast runs in the
  // beacon's own space.
  const Vec4 p = play_row_lane_to_screen(0, 0.0f, 1.0f, float(lane), float(lane));
  const Vec4 origin{p.x, p.y, 0.0f, 1.0f};
  const Vec4 ahead{p.z - p.x, p.w - p.y, 0.0f, 0.0f};  // one row
  const float row_length = std::sqrt(vec4_dot3(ahead, ahead));
  if (!(row_length > 0.0f)) return reach;
  Mat34 inverse;
  mat34_inverse(&inverse, fe_ending_transform_at(e));
  const Vec4 local_origin = mat34_transform_point(inverse, origin);
  const Vec4 local_dir = mat34_rotate_vector(inverse, ahead);
  Vec4 hit, normal;
  if (!fe_ending_raycast(&hit, &normal, local_origin, local_dir, w.shapes)) return reach;
  const Mat34 frame = fe_ending_transform_at(e);
  const Vec4 world_hit = mat34_transform_point(frame, hit);
  const float rows = ((world_hit.x - origin.x) * ahead.x + (world_hit.y - origin.y) * ahead.y) / (row_length * row_length);
  return rows > 0.0f && rows < reach ? rows : reach;
}

void fe_ending_draw_world(float e) {
  const EndingWorld& w = g_world;
  if (!w.model || !g_gfx_layers) return;
  ModelInstanceRecord instance = {};
  instance.world = cam_track_to_world(fe_ending_transform_at(e));
  instance.previous_world = instance.world;
  gfx_submit_model_instances(0, g_gfx_layers, w.model, &instance, 1, 0);
}
