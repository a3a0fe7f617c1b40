// The stage props' tumbling items: the 72 small models that appear with the
// last stretch's judged notes and drift around the props' origin on a
// sphere, pushing apart when they come close. The build sets up the drift;
// play runs it ahead of the song, 30 steps a second, into Euler keys that
// are kept once made, so a rewind only samples them.
#include <cmath>

#include "core/math/quat.h"
#include "core/math/random.h"
#include "core/system/frame_state.h"
#include "core/math/rotation.h"
#include "core/math/scalar.h"
#include "core/memory/arena.h"
#include "env/props/item_drift.h"
#include "env/props/stage_props.h"

namespace {

Vec4 column(const Mat34& m, int32_t c) {
  return Vec4{(&m.r[0].x)[c], (&m.r[1].x)[c], (&m.r[2].x)[c], 0.0f};
}
Vec4 scaled(const Vec4& v, float s) { return Vec4{v.x * s, v.y * s, v.z * s, 0.0f}; }
Vec4 added(const Vec4& a, const Vec4& b) { return Vec4{a.x + b.x, a.y + b.y, a.z + b.z, 0.0f}; }
Vec4 normalised(const Vec4& v) {
  const float l = std::sqrt(vec4_dot3(v, v));
  return l > 0.0f ? scaled(v, 1.0f / l) : v;
}

// The rotation of a turn by `angle` about the unit axis, applied to v.
Vec4 turned(const Vec4& v, const Vec4& axis, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  const Vec4 k = vec4_cross3(axis, v);
  const float d = vec4_dot3(axis, v);
  return Vec4{v.x * c + k.x * s + axis.x * d * (1.0f - c), v.y * c + k.y * s + axis.y * d * (1.0f - c),
              v.z * c + k.z * s + axis.z * d * (1.0f - c), 0.0f};
}

// The item on its sphere under `parent`, turned by r.
void item_local_pose(const StageProps* props, int32_t item, const Mat34& r, const Mat34& parent, Mat34* out) {
  const float s = kPropModelRows[props->items[item].model].scale;
  Mat34 local;
  for (int32_t i = 0; i < 3; ++i)
    local.r[i] = Vec4{r.r[i].x * s, r.r[i].y * s, r.r[i].z * s, r.r[i].z * kPropItemConstants.radius};
  mat34_mul(parent, local, out);
}

}  // namespace

void env_prop_item_push_pair(PropItemState& a, PropItemState& b, float c, float now, bool b_active) {
  const PropItemConstants& k = kPropItemConstants;
  const Vec4 di = column(a.frame, 2), dj = column(b.frame, 2);
  // c is at least the cone's cosine here: only its top needs holding.
  const float theta = std::acos(c > 1.0f ? 1.0f : c);
  const float rising = (now - (b.time - k.ramp_seconds)) / k.ramp_seconds;
  const float ramp = rising < 1.0f ? rising : 1.0f;
  const float s = (1.0f - theta / k.cone_angle) * ramp * (k.push_rate / float(k.steps_per_second)) * a.weight * b.weight;
  const Vec4 x = vec4_cross3(di, dj);
  const Vec4 e = vec4_dot3(x, x) >= k.degenerate ? normalised(x) : column(a.frame, 1);
  a.omega = added(a.omega, scaled(vec4_cross3(di, e), s));
  if (b_active) b.omega = added(b.omega, scaled(vec4_cross3(e, dj), s));
}

void env_prop_item_turn(PropItemState& it) {
  const PropItemConstants& k = kPropItemConstants;
  const float phi = std::sqrt(vec4_dot3(it.omega, it.omega));
  if (!(phi > k.tolerance)) {
    it.omega = scaled(it.omega, k.damping);
    return;
  }
  const Vec4 ax = scaled(it.omega, 1.0f / phi);
  const Vec4 di = column(it.frame, 2);
  const Vec4 d = normalised(turned(di, ax, phi));
  const Vec4 c1 = column(it.frame, 1);
  const Vec4 ref = c1.y >= k.tolerance ? Vec4{0, 1, 0, 0} : c1.y <= -k.tolerance ? Vec4{0, -1, 0, 0} : c1;
  Mat34 next;
  mat34_from_direction_two(d, ref, column(it.frame, 0), &next);
  it.frame = next;
  it.omega = scaled(normalised(vec4_cross3(vec4_cross3(di, ax), d)), phi * k.damping);
}

void env_prop_item_launch(StageProps* props, int32_t item, float t, bool light, RandState* rs, PropItemState* out) {
  const PropItemConstants& k = kPropItemConstants;
  const float steps = float(k.steps_per_second);
  const StagePropServices* play = props->play;
  const float rps = play && play->rows_per_second > 0.0f ? play->rows_per_second : 1.0f;
  PropItemState& s = *out;
  s.item = item;
  s.time = t;
  s.weight = light ? k.light_weight : 1.0f;
  const Mat34 p = env_prop_transform(props, t * rps);
  const Vec4 local = mat34_point_to_local_scaled(p, props->schedule ? props->schedule->launch_points[item] : Vec4{});
  const Vec4 d = normalised(Vec4{local.x, local.y, local.z, 0.0f});
  mat34_from_direction_up(d, Vec4{0, 1, 0, 0}, &s.frame);
  uint32_t words[3];
  rand_fill(words, rs, 3);
  const float speed = float(words[0]) * k.speed_span + k.speed_min;
  RandWordStream stream{words + 1};
  const Vec4 u = rand_stream_dir2(&stream);
  s.omega = scaled(added(scaled(column(s.frame, 0), u.x), scaled(column(s.frame, 1), u.y)), speed / steps);
}

void env_euler_to_mat34(const Vec4& a, Mat34* out) {
  const float s0 = std::sin(a.x), c0 = std::cos(a.x);
  const float s1 = std::sin(a.y), c1 = std::cos(a.y);
  const float s2 = std::sin(a.z), c2 = std::cos(a.z);
  out->r[0] = Vec4{s0 * s1 * s2 + c0 * c2, c0 * s1 * s2 - s0 * c2, c1 * s2, 0.0f};
  out->r[1] = Vec4{s0 * c1, c0 * c1, -s1, 0.0f};
  out->r[2] = Vec4{s0 * s1 * c2 - c0 * s2, c0 * s1 * c2 + s0 * s2, c1 * c2, 0.0f};
}

Vec4 env_mat34_to_euler(const Mat34& f) {
  const float h = std::sqrt(f.r[0].z * f.r[0].z + f.r[2].z * f.r[2].z);
  if (h > kPropItemConstants.tolerance)
    return Vec4{std::atan2(f.r[1].x, f.r[1].y), std::atan2(-f.r[1].z, h), std::atan2(f.r[0].z, f.r[2].z), 0.0f};
  return Vec4{std::atan2(-f.r[0].y, f.r[0].x), std::atan2(-f.r[1].z, h), 0.0f, 0.0f};
}

// The drift's state between steps: the launched items in launch order,
// each one's frame at launch (for where it first shows), the next step and
// the step scan's columns. Lives as long as the props.
struct PropItemSim {
  PropItemState live[kPropItems];
  Mat34 first_frame[kPropItems];  // by item
  float dx[kPropItems], dy[kPropItems], dz[kPropItems], cosines[kPropItems];
  int32_t near[kPropItems];
  int32_t count;
  int32_t step;       // the next step to run
  int32_t last_step;  // the song's end
  float t0;           // the first launch
  bool finished;      // every key is final
};

namespace {

// One step of the drift at `now`: every active item's pairs, its turn and
// its key. The same steps in the same order give the same keys however
// they are split between calls.
void run_step(StageProps* props, PropItemSim* sim, float now) {
  const PropItemConstants& k = kPropItemConstants;
  const float steps = float(k.steps_per_second);
  PropItemState* live = sim->live;
  const int32_t n = sim->count;
  int32_t active = 1;
  while (active < n && live[active].time - k.tolerance <= now) ++active;
  // An item pushes from a ramp before its launch; every active item's
  // ramp has begun, so the pushing items run on from the active ones.
  int32_t reach = active;
  while (reach < n && !(now < live[reach].time - k.ramp_seconds)) ++reach;
  // Each step's pairs compare the directions the items had when it began
  // (an item turns only after its own pairs), kept apart for a quick scan.
  float *dx = sim->dx, *dy = sim->dy, *dz = sim->dz, *cosines = sim->cosines;
  int32_t* near = sim->near;
  for (int32_t j = 0; j < reach; ++j) {
    dx[j] = live[j].frame.r[0].z;
    dy[j] = live[j].frame.r[1].z;
    dz[j] = live[j].frame.r[2].z;
  }
  for (int32_t i = 0; i < active; ++i) {
    // The pairs within the cone, in order; most are not.
    const float xi = dx[i], yi = dy[i], zi = dz[i];
    for (int32_t j = i + 1; j < reach; ++j) cosines[j] = xi * dx[j] + yi * dy[j] + zi * dz[j];
    int32_t count = 0;
    for (int32_t j = i + 1; j < reach; ++j) {
      near[count] = j;
      count += cosines[j] >= k.cone_cos;
    }
    for (int32_t q = 0; q < count; ++q) {
      const int32_t j = near[q];
      env_prop_item_push_pair(live[i], live[j], cosines[j], now, live[j].time < now);
    }
    env_prop_item_turn(live[i]);
    PropItem& it = props->items[live[i].item];
    const int32_t key = math_round_to_int((now - live[i].time) * steps);
    if (key >= it.ready && key < it.key_count) {
      // Keys no step reached stay zero (the room is not cleared up front).
      for (int32_t q = it.ready; q < key; ++q) it.keys[q] = Vec4{};
      it.keys[key] = env_mat34_to_euler(live[i].frame);
      it.ready = key + 1;
    } else if (key >= 0 && key < it.key_count) {
      it.keys[key] = env_mat34_to_euler(live[i].frame);
    }
  }
}

}  // namespace

void env_start_prop_items(StageProps* props) {
  const PropItemConstants& k = kPropItemConstants;
  const float steps = float(k.steps_per_second);
  const StagePropServices* play = props->play;
  const float end = std::ceil((play ? play->song_seconds : 0.0f) * steps) / steps;
  const uint32_t w = rand_next(&g_rand_state);
  RandState rs{w * 1664525u + 1285438434u, w * 389569705u + 1634122615u, w * uint32_t(-1354167659) - 82961939u};
  props->item_sim = nullptr;
  uint8_t* mark = arena_scratch_mark();
  PropItemState* live = arena_scratch_array<PropItemState>(kPropItems);
  Mat34* first = arena_scratch_array<Mat34>(kPropItems);
  int32_t n = 0, sevens = 0;
  for (int32_t i = 0; i < kPropItems; ++i) {
    PropItem& it = props->items[i];
    // The model share counts every item, launched or not.
    const bool light = i >= 1 && float(sevens) / float(i) < k.light_share;
    if (light) ++sevens;
    it.model = light ? kPropModelItemLight : kPropModelItemHeavy;
    it.keys = nullptr;
    it.key_count = 0;
    it.ready = 0;
    mat34_identity(&first[i]);
    if (!(it.event.time < kPropNoTime)) continue;  // never launched: left out
    const float t = std::floor(it.event.time * steps + 0.5f) / steps;
    it.event.time = t;
    const int32_t count = math_round_to_int((end - t) * steps);
    const size_t bytes = sizeof(Vec4) * size_t(count + 1);
    if (count < 0 || arena_free_bytes() < bytes + 64) {
      ++props->refused;
      continue;
    }
    it.keys = static_cast<Vec4*>(arena_alloc(bytes, 16));
    it.key_count = count + 1;
    PropItemState& s = live[n++];
    env_prop_item_launch(props, i, t, light, &rs, &s);
    first[i] = s.frame;
  }
  // The state goes after the keys so that their room checks stay as they were.
  if (n > 0 && arena_free_bytes() >= sizeof(PropItemSim) + 64) {
    PropItemSim* sim = static_cast<PropItemSim*>(arena_alloc(sizeof(PropItemSim), alignof(PropItemSim)));
    for (int32_t i = 0; i < n; ++i) sim->live[i] = live[i];
    for (int32_t i = 0; i < kPropItems; ++i) sim->first_frame[i] = first[i];
    sim->count = n;
    sim->step = 0;
    sim->finished = false;
    sim->t0 = live[0].time;
    sim->last_step = int32_t(std::floor((end - sim->t0) * steps + 0.5f));
    props->item_sim = sim;
  } else if (n > 0) {
    // No room for the drift: its items are left out.
    for (int32_t i = 0; i < n; ++i) {
      props->items[live[i].item].keys = nullptr;
      props->items[live[i].item].key_count = 0;
      ++props->refused;
    }
  }
  arena_scratch_restore(mark);
}

bool env_advance_prop_items(StageProps* props, float seconds, int32_t max_steps) {
  PropItemSim* sim = props->item_sim;
  if (!sim || sim->finished) return true;
  const float steps = float(kPropItemConstants.steps_per_second);
  for (int32_t done = 0; sim->step <= sim->last_step && (max_steps < 0 || done < max_steps); ++done) {
    const float now = sim->t0 + float(sim->step) / steps;
    if (now > seconds) break;
    run_step(props, sim, now);
    ++sim->step;
  }
  if (sim->step <= sim->last_step) return false;
  // Past the last step every key is final, those no step reached included.
  for (int32_t i = 0; i < sim->count; ++i) {
    PropItem& it = props->items[sim->live[i].item];
    for (int32_t q = it.ready; q < it.key_count; ++q) it.keys[q] = Vec4{};
    it.ready = it.key_count;
  }
  sim->finished = true;
  return true;
}

bool env_prop_items_cover(const StageProps* props, float seconds) {
  if (!props->items) return true;
  const float steps = float(kPropItemConstants.steps_per_second);
  for (int32_t k = 0; k < kPropItems; ++k) {
    const PropItem& it = props->items[k];
    if (!it.keys || it.event.time > seconds || it.ready >= it.key_count) continue;
    // The sample reads its interval's two keys, or the last one near the end.
    const float b = std::floor((seconds - it.event.time) * steps);
    if (!(b < float(it.key_count - 2)) || float(it.ready) < b + 2.0f) return false;
  }
  return true;
}

void env_simulate_prop_items(StageProps* props) {
  env_start_prop_items(props);
  env_advance_prop_items(props, kPropNoTime, -1);
}

void env_item_launch_rotation(const StageProps* props, int32_t item, Mat34* out) {
  if (props->item_sim) *out = props->item_sim->first_frame[item];
  else mat34_identity(out);
  for (Vec4& row : out->r) row.w = 0.0f;
}

void env_item_launch_pose(const StageProps* props, int32_t item, const Mat34& parent, Mat34* out) {
  Mat34 r;
  env_item_launch_rotation(props, item, &r);
  item_local_pose(props, item, r, parent, out);
}

void env_sample_item_rotation(const StageProps* props, int32_t item, float seconds, Mat34* out) {
  const PropItem& it = props->items[item];
  mat34_identity(out);
  if (!it.keys || it.key_count <= 0) return;
  const float x = (seconds - it.event.time) * float(kPropItemConstants.steps_per_second);
  const float b = std::floor(x);
  // Before the launch (or any key): as it launches, before its first step.
  if (b < 0.0f || it.ready <= 0) {
    env_item_launch_rotation(props, item, out);
    return;
  }
  if (b < float(it.key_count - 2) && b + 1.0f < float(it.ready)) {
    const int32_t i = int32_t(b);
    Mat34 r0, r1;
    env_euler_to_mat34(it.keys[i], &r0);
    env_euler_to_mat34(it.keys[i + 1], &r1);
    Quat q0, q1, q;
    quat_from_mat34(&q0, r0);
    quat_from_mat34(&q1, r1);
    quat_slerp(&q, q0, q1, x - b);
    quat_to_mat34(out, q);
    for (Vec4& r : out->r) r.w = 0.0f;
    return;
  }
  // The last two intervals hold the last key; past what the drift has
  // reached so far, its latest key.
  env_euler_to_mat34(it.keys[it.ready - 1], out);
}

void env_item_pose(const StageProps* props, int32_t item, float seconds, const Mat34& parent, Mat34* out) {
  Mat34 r;
  env_sample_item_rotation(props, item, seconds, &r);
  item_local_pose(props, item, r, parent, out);
}
