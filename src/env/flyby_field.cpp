/*
 * Keeps a stream of objects that spawn outside the view's side edge and drift along x, each posed
 * from its age alone, so nothing is updated per frame. env_flyby_start reserves arena memory and
 * env_flyby_reset fills the field as if it had already run for one lifetime. From then on
 * env_flyby_follow_spectrum moves the bins, and env_flyby_advance picks a lane, spawns an object
 * and copies it into the lane blocks. Objects stay in order of spawn time, which env_flyby_rewind
 * and env_flyby_collect rely on to stop early.
 */
#include "env/flyby_field.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>
#include <utility>

#include "core/arena.h"
#include "core/frame_state.h"
#include "core/math_scalar.h"
#include "core/math_trig.h"
#include "core/random.h"
#include "core/rotation.h"

namespace {
constexpr uint32_t kLcgMul = 1664525u, kLcgAdd = 1013904223u;

// A minimal-standard state from a word (never 0, which would stay 0).
float flyby_pm_state(uint32_t word) { return float((word >> 1) | 1u); }
// One step; the uniform in [0, 1).
float flyby_pm_uniform(float* state) {
  *state = rand_pm_next(*state);
  // A state that scales and rounds to 1 is held at the largest float below it, so the range stays
  // half open.
  return std::min(*state * 0x1p-31f, 0.99999994f);
}
float flyby_uniform_word() { return float(rand_next(&g_rand_state)) * 0x1p-32f; }

Vec4 flyby_random_direction(float* pm) {
  float z = 1.0f - 2.0f * flyby_pm_uniform(pm);
  float angle = kMathTwoPi * flyby_pm_uniform(pm);
  float s, c;
  math_sincos(&s, &c, angle);
  float r = std::sqrt(std::max(1.0f - z * z, 0.0f));
  return Vec4{c * r, s * r, z, 0.0f};
}

void flyby_trail_path(const FlybyField& f, const FlybyObject& o, Mat34* block) {
  const FlybyParams& p = *f.params;
  const FlybyModelEntry& e = p.models[o.model];
  Vec4 attach{e.trail_position[0], e.trail_position[1], e.trail_position[2], 1.0f};
  Vec4 dir{e.trail_direction[0], e.trail_direction[1], e.trail_direction[2], 0.0f};
  for (uint32_t i = 0; i < kFlybyTrailPoses; i++) {
    // Runs from the oldest pose to the newest: with a lifetime of 4, block[0] holds age 4 and the
    // last entry age 0.
    float age = p.lifetime - float(i) * p.lifetime / float(kFlybyTrailPoses - 1);
    Mat34 pose;
    env_flyby_pose(o, age, env_flyby_position(f, o, age), &pose);
    Vec4 at = mat34_transform_point(pose, attach);
    Vec4 d = mat34_rotate_vector(pose, dir);
    Mat34 frame;
    mat34_from_direction_up(d, Vec4{0, 1, 0, 0}, &frame);
    for (int r = 0; r < 3; r++) frame.r[r].w = (&at.x)[r];
    block[i] = frame;
  }
}

void flyby_sift_down(const FlybyObject** a, uint32_t root, uint32_t n) {
  for (;;) {
    uint32_t child = root * 2 + 1;
    if (child >= n) return;
    if (child + 1 < n && env_flyby_sort_key(*a[child + 1]) > env_flyby_sort_key(*a[child])) child++;
    if (env_flyby_sort_key(*a[root]) >= env_flyby_sort_key(*a[child])) return;
    std::swap(a[root], a[child]);
    root = child;
  }
}

// Quicksort that recurses into the left part and loops on the right, with insertion sort once
// fewer than 8 remain. The budget shrinks by a quarter per partition, as in 8, 6, 4, 3, 2, 1, 0,
// and at 0 a heap sort bounds the worst case. Equal keys may change order.
void flyby_sort_range(const FlybyObject** a, uint32_t n, uint32_t budget) {
  while (n >= 8) {
    if (budget == 0) {
      for (uint32_t i = n / 2; i-- > 0;) flyby_sift_down(a, i, n);
      for (uint32_t end = n - 1; end > 0; end--) {
        std::swap(a[0], a[end]);
        flyby_sift_down(a, 0, end);
      }
      return;
    }
    budget = budget * 3 / 4;
    uint32_t mid = n / 2;
    auto key = [&](uint32_t i) { return env_flyby_sort_key(*a[i]); };
    if (key(mid) < key(0)) std::swap(a[mid], a[0]);
    if (key(n - 1) < key(0)) std::swap(a[n - 1], a[0]);
    if (key(n - 1) < key(mid)) std::swap(a[n - 1], a[mid]);
    // Copied by value, because the swaps below may move the middle element. The three swaps above
    // leave a key no greater than it in front and one no less at the end, so neither scan runs off
    // the range.
    uint16_t pivot = key(mid);
    uint32_t i = 0, j = n - 1;
    for (;;) {
      while (key(i) < pivot) i++;
      while (key(j) > pivot) j--;
      if (i >= j) break;
      std::swap(a[i], a[j]);
      i++;
      j--;
    }
    uint32_t left = j + 1;
    flyby_sort_range(a, left, budget);
    a += left;
    n -= left;
  }
  for (uint32_t i = 1; i < n; i++) {
    const FlybyObject* v = a[i];
    uint32_t k = i;
    while (k > 0 && env_flyby_sort_key(*a[k - 1]) > env_flyby_sort_key(*v)) {
      a[k] = a[k - 1];
      k--;
    }
    a[k] = v;
  }
}

}  // namespace

void env_flyby_prepare_params(const FlybyParams& p, FlybyDerived* out) {
  FlybyDerived d{};
  float weights = 0.0f;
  for (uint32_t i = 0; i < p.model_count; i++) weights += p.models[i].weight;
  // Scaled by 2^-31 so that a random state times the total lands straight in the range of the
  // summed weights.
  d.model_weight_total = weights * 0x1p-31f;
  for (int k = 0; k < 3; k++) {
    // With these, offset + scale * word spans -jitter to +jitter for a 32-bit word: at jitter 2,
    // word 2^31 gives -2 + 2 = 0.
    d.jitter_offset[k] = -p.jitter[k];
    d.jitter_scale[k] = p.jitter[k] * 0x1p-31f;
  }
  float trails = 0.0f;
  for (uint32_t i = 0; i < p.trail_pair_count; i++) trails += p.trail_pairs[i].weight;
  d.trail_weight_total = trails * 0x1p-31f;
  *out = d;
}

// env_flyby_advance never removes objects, so there is room for each spawn attempt over the span
// plus the lifetime that reset fills: (30 + 180) / 0.5 gives 420. The negated test also turns NaN
// into 1, and the cap keeps the conversion to an integer in range.
uint32_t env_flyby_capacity(const FlybyParams& p, float span) {
  float n = std::ceil((p.lifetime + std::max(span, 0.0f)) / p.spawn_interval);
  if (!(n >= 1.0f)) return 1;
  return uint32_t(std::min(n, 4.0e6f));
}

uint32_t env_flyby_trail_capacity(const FlybyParams& p, uint32_t capacity) {
  double weighted = 0.0, weights = 0.0;
  for (uint32_t i = 0; i < p.model_count; i++) {
    weighted += double(p.models[i].weight) * p.models[i].trail_chance;
    weights += p.models[i].weight;
  }
  if (!(weights > 0.0)) return 0;
  // The expected number of trails plus a fifth: capacity 100 with weights 1 and 3 and chances 0.2
  // and 0 gives 1.2 * 100 * 0.2 / 4 = 6. The 1e-4 stops a rounding error from lifting 6 to 7.
  return uint32_t(std::ceil(1.2 * capacity * weighted / weights - 1e-4));
}

// Keeps the pointer to the params, which must outlive the field. On failure objects stays null,
// and env_flyby_reset, env_flyby_advance and env_flyby_rewind then return at once.
bool env_flyby_start(FlybyField* f, const FlybyParams* p, const FlybyModelInfo* models, float span,
                     const FlybyView& view) {
  *f = FlybyField{};
  f->params = p;
  f->view = view;
  env_flyby_prepare_params(*p, &f->derived);
  for (uint32_t i = 0; i < kFlybyModels; i++) {
    f->models[i] = models ? models[i] : FlybyModelInfo{};
    if (!f->models[i].model) f->models[i] = FlybyModelInfo{nullptr, 1, 1.0f};
  }
  uint32_t capacity = env_flyby_capacity(*p, span);
  uint32_t trails = env_flyby_trail_capacity(*p, capacity);
  const uint32_t blocks = (capacity + kFlybyLaneCount - 1) / kFlybyLaneCount;
  size_t bytes = size_t(capacity) * sizeof(FlybyObject) + size_t(trails) * kFlybyTrailPoses * sizeof(Mat34) +
                 size_t(p->bin_count) * sizeof(SpectrumBin) + size_t(blocks) * sizeof(FlybyLaneBlock) + 128;
  // At least two bins are needed because lane positions divide by bin_count - 1; the room is
  // checked for all the arrays together, before the first is taken.
  if (p->bin_count < 2 || arena_free_bytes() < bytes) return false;
  f->capacity = capacity;
  f->objects = static_cast<FlybyObject*>(arena_alloc(sizeof(FlybyObject) * capacity, 16));
  f->lanes = static_cast<FlybyLaneBlock*>(arena_alloc(sizeof(FlybyLaneBlock) * blocks, alignof(FlybyLaneBlock)));
  for (uint32_t b = 0; b < blocks; b++) f->lanes[b] = FlybyLaneBlock{};
  f->trail_capacity = trails;
  f->trail_pool = trails ? static_cast<Mat34*>(arena_alloc(sizeof(Mat34) * kFlybyTrailPoses * trails, 16)) : nullptr;
  f->bin_count = p->bin_count;
  f->bins = static_cast<SpectrumBin*>(arena_alloc(sizeof(SpectrumBin) * p->bin_count, 16));
  for (uint32_t i = 0; i < f->bin_count; i++) f->bins[i] = SpectrumBin{};
  env_flyby_reset(f);
  return true;
}

void env_flyby_reset(FlybyField* f) {
  if (!f->objects) return;
  const FlybyParams& p = *f->params;
  f->count = 0;
  f->trail_used = 0;
  for (uint32_t& n : f->group_objects) n = 0;
  for (uint32_t i = 0; i < f->bin_count; i++) f->bins[i] = SpectrumBin{};
  float pm = flyby_pm_state(rand_next(&g_rand_state));
  // Starts one lifetime before time 0, at a random offset within an interval, so the field is
  // already populated when time 0 comes.
  float t = flyby_pm_uniform(&pm) * p.spawn_interval - p.lifetime;
  while (t < 0.0f) {
    uint32_t lane = env_flyby_pick_lane(*f);
    if (flyby_uniform_word() > p.skip_chance && f->count < f->capacity) {
      env_flyby_spawn(f, &f->objects[f->count], 0.0f, float(lane) / float(f->bin_count - 1) - 1.0f, t);
      env_flyby_store_lane(f, f->count);
      f->count++;
    }
    t += p.spawn_interval;
  }
  f->next_spawn = t;
  f->last_time = 0.0f;
  for (uint32_t i = 0; i < f->bin_count; i++) f->bins[i] = SpectrumBin{};
}

// Draws a bin with weight 1 + 19 * target, so a target of 1 is 20 times as likely as 0. Targets 0,
// 1, 0 sum to 1, 21, 22, and r = 10 picks lane 1.
uint32_t env_flyby_pick_lane(const FlybyField& f) {
  if (f.bin_count == 0) return 0;
  float total = 0.0f;
  uint8_t* mark = arena_scratch_mark();
  float* c = arena_scratch_array<float>(f.bin_count);
  for (uint32_t i = 0; i < f.bin_count; i++) {
    total += 1.0f + 19.0f * f.bins[i].target;
    c[i] = total;
  }
  float r = float(rand_next(&g_rand_state)) * 0x1p-32f * total;
  uint32_t lane = f.bin_count - 1;
  for (uint32_t i = 0; i + 1 < f.bin_count; i++)
    if (r < c[i]) {
      lane = i;
      break;
    }
  arena_scratch_restore(mark);
  return lane;
}

// Moves each bin towards its target as a critically damped spring, solved exactly over dt, so a
// long step stays stable. dt is a magnitude, so the motion also runs when t goes backwards.
void env_flyby_follow_spectrum(FlybyField* f, float t, const float* e, bool rewinding) {
  float dt = std::fabs(t - f->last_time);
  const float omega = 35.0f;
  float k = math_exp(-omega * dt);
  bool flip = rewinding != f->was_rewinding;
  uint32_t last = f->bin_count - 1;
  for (uint32_t i = 0; i < f->bin_count; i++) {
    SpectrumBin& b = f->bins[i];
    if (i == last) {
      b.target = e[kFlybyEnvelopeChannels - 1];
    } else {
      float a = 9.0f * float(i) / float(last);
      // With 19 bins, bin 3 sits at a = 1.5, halfway between channels 1 and 2. The min keeps m + 1
      // inside the envelope.
      uint32_t m = std::min(uint32_t(a), kFlybyEnvelopeChannels - 2);
      b.target = e[m] + (e[m + 1] - e[m]) * (a - float(m));
    }
    float v = flip ? -b.velocity : b.velocity;
    float y = b.position - b.target;
    float c = v + omega * y;
    float y1 = (y + c * dt) * k;
    b.velocity = c * k - omega * y1;
    b.position = b.target + y1;
  }
  f->last_time = t;
  f->was_rewinding = rewinding;
}

void env_flyby_advance(FlybyField* f, float t) {
  if (!f->objects || !(f->next_spawn <= t)) return;
  const FlybyParams& p = *f->params;
  // Attempts older than one lifetime would be gone before they are seen.
  float oldest = t - p.lifetime;
  // Skips whole intervals only, keeping the spawn rhythm: at interval 0.5, lifetime 30, next_spawn
  // 10 and t 100 it moves on by 60 to 70.
  if (f->next_spawn < oldest) f->next_spawn += std::floor((oldest - f->next_spawn) / p.spawn_interval) * p.spawn_interval;
  float pm = flyby_pm_state(rand_next(&g_rand_state));
  do {
    uint32_t lane = env_flyby_pick_lane(*f);
    if (flyby_pm_uniform(&pm) > p.skip_chance && f->count < f->capacity) {
      env_flyby_spawn(f, &f->objects[f->count], f->bins[lane].position,
                      float(lane) / float(f->bin_count - 1) - 1.0f, f->next_spawn);
      env_flyby_store_lane(f, f->count);
      f->count++;
    }
    f->next_spawn += p.spawn_interval;
  } while (f->next_spawn <= t);
}

void env_flyby_rewind(FlybyField* f, float t) {
  if (!f->objects || f->count == 0 || !(f->objects[f->count - 1].spawn_time > t)) return;
  // The newest objects lie at the end, so popping them undoes spawns in reverse; trail blocks were
  // handed out in the same order, so lowering trail_used frees the right one.
  while (f->count > 0 && f->objects[f->count - 1].spawn_time > t) {
    if (f->objects[f->count - 1].trail && f->trail_used > 0) f->trail_used--;
    f->count--;
    const FlybyLaneBlock& b = f->lanes[f->count / kFlybyLaneCount];
    const uint32_t k = f->count % kFlybyLaneCount;
    if (b.drawable[k]) f->group_objects[b.group[k]]--;
  }
  f->next_spawn = f->count > 0 ? f->objects[f->count - 1].spawn_time + f->params->spawn_interval : t;
}

void env_flyby_spawn(FlybyField* f, FlybyObject* o, float level, float lane, float spawn_time) {
  const FlybyParams& p = *f->params;
  const FlybyDerived& d = f->derived;
  // w1 seeds the bursts and the trail, w2 starts the pm stream used below and w3 sets the size.
  // Moving a draw changes the values that follow it.
  uint32_t w1 = rand_next(&g_rand_state), w2 = rand_next(&g_rand_state), w3 = rand_next(&g_rand_state);
  Vec4 axis_draws;
  rand_triple_from_index(rand_next(&g_rand_state), &axis_draws);
  float size_u = float(w3) * 0x1p-32f;
  FlybyObject obj{};
  // Model by weight.
  float pm = flyby_pm_state(w2);
  pm = rand_pm_next(pm);
  // Weights 1 and 3 with a state of 2^30 give target 2: the running sum 1 falls short, 4 reaches
  // it, so model 1 is taken.
  float target = pm * d.model_weight_total;
  obj.model = uint8_t(p.model_count - 1);
  float running = 0.0f;
  for (uint32_t i = 0; i < p.model_count; i++) {
    running += p.models[i].weight;
    if (running >= target) {
      obj.model = uint8_t(i);
      break;
    }
  }
  const FlybyModelEntry& e = p.models[obj.model];
  // Orientation: a random turn about a random direction.
  Vec4 dir = flyby_random_direction(&pm);
  Mat34 turn;
  mat34_from_axis_angle(&turn, dir, kMathTwoPi * flyby_pm_uniform(&pm));
  Vec4 angles = mat34_to_euler_angles(turn);
  obj.yaw = angles.x;
  obj.pitch = angles.y;
  obj.roll = angles.z;
  obj.spin_axis = flyby_random_direction(&pm);
  const float axis_u[3] = {axis_draws.x, axis_draws.y, axis_draws.z};
  float size = e.base_scale * (p.size_min + (p.size_max - p.size_min) * size_u);
  for (int k = 0; k < 3; k++) {
    float u = std::clamp(std::fabs(axis_u[k]) * 0x1p-32f, 0.0f, 1.0f);
    obj.scale[k] = size * (p.axis_min + (p.axis_max - p.axis_min) * u);
  }
  // Start: on the plane of the view's side edge, then further out.
  float y = p.height_scale * level + d.jitter_offset[1] + d.jitter_scale[1] * float(rand_next(&g_rand_state));
  float z = p.depth_scale * lane + d.jitter_offset[2] + d.jitter_scale[2] * float(rand_next(&g_rand_state));
  const Vec4& plane = f->view.edge_plane;
  // Solves the edge plane for x at this y and z; a plane almost parallel to x has no usable
  // solution, so the camera's x stands in.
  float x = std::fabs(plane.x) > 1e-6f ? -(plane.y * y + plane.z * z + plane.w) / plane.x : f->view.camera.x;
  obj.start[0] = x - kFlybyStartOutside;
  obj.start[1] = y;
  obj.start[2] = z;
  // Level of detail, fixed for the object's life.
  const FlybyModelInfo& info = f->models[obj.model];
  if (info.levels > 1) {
    float radius = std::max({obj.scale[0], obj.scale[1], obj.scale[2]}) * info.bound_radius;
    const Vec4& w = f->view.w_row;
    // Taken at the camera's x, as the object passes, so the level suits its size there and not at
    // its start. A point not in front gets a huge size and keeps level 0.
    float clip_w = w.x * f->view.camera.x + w.y * y + w.z * z + w.w;
    float s = clip_w > 1e-6f ? radius / clip_w : 1e30f;
    if (info.levels > 2 && s < p.lod2_factor * e.lod2)
      obj.lod = 2;
    else if (s < p.lod1_factor * e.lod1)
      obj.lod = 1;
  }
  obj.spin_speed = p.spin_min + (p.spin_max - p.spin_min) * flyby_pm_uniform(&pm);
  obj.spawn_time = spawn_time;
  uint32_t seed = w1;
  for (uint32_t s = 0; s < kFlybyBurstSlots; s++) {
    if (e.bursts[s].period > 0.0f) {
      seed = seed * kLcgMul + kLcgAdd;
      // Seed 0 marks a slot without bursts in env_flyby_burst_window and env_flyby_cull_radius, so
      // a zero is replaced by 1.
      obj.bursts[s].seed = seed ? seed : 1u;
      obj.bursts[s].phase = e.bursts[s].period * flyby_pm_uniform(&pm);
    }
  }
  if (e.trail_chance > 0.0f && flyby_uniform_word() <= e.trail_chance) {
    Mat34* block = nullptr;
    // When the pool is used up the object still spawns, with a null trail.
    if (f->trail_pool && f->trail_used < f->trail_capacity) block = f->trail_pool + size_t(f->trail_used++) * kFlybyTrailPoses;
    obj.trail_seed = seed * kLcgMul + kLcgAdd;
    pm = rand_pm_next(pm);
    float pick = pm * d.trail_weight_total;
    obj.trail_pair = uint8_t(p.trail_pair_count ? p.trail_pair_count - 1 : 0);
    float sum = 0.0f;
    for (uint32_t i = 0; i < p.trail_pair_count; i++) {
      sum += p.trail_pairs[i].weight;
      if (sum >= pick) {
        obj.trail_pair = uint8_t(i);
        break;
      }
    }
    obj.trail = block;
    env_flyby_turn(obj, &obj.turn);
    // Needs the bursts and the trail set first, because either one switches to the effect radius.
    obj.cull_radius = env_flyby_cull_radius(obj, info);
    *o = obj;
    if (block) flyby_trail_path(*f, *o, block);
    return;
  }
  env_flyby_turn(obj, &obj.turn);
  obj.cull_radius = env_flyby_cull_radius(obj, info);
  *o = obj;
}

// Mirrors one object into its lane: with sixteen lanes a block, index 20 is block 1, lane 4. It
// raises the group's count, which env_flyby_rewind lowers again, so call it once per spawned
// object.
void env_flyby_store_lane(FlybyField* f, uint32_t index) {
  if (!f->lanes || index >= f->capacity) return;
  const FlybyObject& o = f->objects[index];
  FlybyLaneBlock& b = f->lanes[index / kFlybyLaneCount];
  const uint32_t k = index % kFlybyLaneCount;
  b.spawn_time[k] = o.spawn_time;
  for (int i = 0; i < 3; i++) b.start[i][k] = o.start[i];
  b.cull_radius[k] = o.cull_radius;
  const bool known = o.model < kFlybyModels && o.lod < 3;
  b.drawable[k] = known && f->models[o.model].model ? ~0u : 0u;
  b.group[k] = known ? uint8_t(o.model * 3 + o.lod) : 0;
  if (b.drawable[k]) f->group_objects[b.group[k]]++;
  b.spin_speed[k] = o.spin_speed;
  const float x = o.spin_axis.x, y = o.spin_axis.y, z = o.spin_axis.z;
  b.axis[0][k] = x;
  b.axis[1][k] = y;
  b.axis[2][k] = z;
  for (int r = 0; r < 3; r++) {
    b.turn[r * 3 + 0][k] = o.turn.r[r].x;
    b.turn[r * 3 + 1][k] = o.turn.r[r].y;
    b.turn[r * 3 + 2][k] = o.turn.r[r].z;
  }
}

float env_flyby_cull_radius(const FlybyObject& o, const FlybyModelInfo& model) {
  const bool effects_on = o.trail || o.bursts[0].seed || o.bursts[1].seed;
  return effects_on ? kFlybyEffectCullRadius : std::max({o.scale[0], o.scale[1], o.scale[2]}) * model.bound_radius;
}

Vec4 env_flyby_position(const FlybyField& f, const FlybyObject& o, float age) {
  return Vec4{o.start[0] + f.params->speed * age, o.start[1], o.start[2], 1.0f};
}

void env_flyby_turn(const FlybyObject& o, Mat34* out) {
  Vec4 s, c;
  vec4_sincos(&s, &c, Vec4{o.yaw, o.pitch, o.roll, 0.0f});
  mat34_from_euler_zyx_sc(out, s, c);
  for (int r = 0; r < 3; r++) {
    // Scaling the rows applies the stretch after the turn and before the spin, so the stretched
    // shape spins as a whole.
    out->r[r].x *= o.scale[r];
    out->r[r].y *= o.scale[r];
    out->r[r].z *= o.scale[r];
    out->r[r].w = 0.0f;
  }
}

void env_flyby_spin_pose(const FlybyObject& o, const Mat34& turn, float sine, float cosine, const Vec4& position,
                         Mat34* out) {
  // The spin's rows as mat34_from_axis_sc makes them and the product as
  // mat34_mul forms it (its zero translation term included), kept in
  // registers with the position put in lane 3.
  const float x = o.spin_axis.x, y = o.spin_axis.y, z = o.spin_axis.z;
  const float sn = sine, cs = cosine, k = 1.0f - cs;
  const float spin[3][3] = {{cs + x * x * k, x * y * k - z * sn, x * z * k + y * sn},
                            {x * y * k + z * sn, cs + y * y * k, y * z * k - x * sn},
                            {x * z * k - y * sn, y * z * k + x * sn, cs + z * z * k}};
  const __m128 t0 = _mm_load_ps(&turn.r[0].x), t1 = _mm_load_ps(&turn.r[1].x), t2 = _mm_load_ps(&turn.r[2].x);
  const __m128 w_lane = _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1)), zero = _mm_setzero_ps();
  const float at[3] = {position.x, position.y, position.z};
  for (int r = 0; r < 3; r++) {
    __m128 row = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(spin[r][0]), t0), _mm_mul_ps(_mm_set1_ps(spin[r][1]), t1)),
                            _mm_mul_ps(_mm_set1_ps(spin[r][2]), t2));
    // Not idle: it turns -0 into +0, as the zero term in mat34_mul does, which keeps the bits
    // equal.
    row = _mm_add_ps(row, zero);
    row = _mm_or_ps(_mm_andnot_ps(w_lane, row), _mm_and_ps(w_lane, _mm_set1_ps(at[r])));
    _mm_store_ps(&out->r[r].x, row);
  }
}

void env_flyby_pose(const FlybyObject& o, float age, const Vec4& position, Mat34* out) {
  Mat34 turn;
  env_flyby_turn(o, &turn);
  Vec4 s, c;
  vec4_sincos(&s, &c, vec4_wrap_angle(Vec4{o.spin_speed * age, 0, 0, 0}));
  env_flyby_spin_pose(o, turn, s.x, c.x, position, out);
}

FlybyView env_flyby_view_from_camera(const Mat34& cam, float k, const Vec4& w_row) {
  FlybyView v{};
  Vec4 x_axis{cam.r[0].x, cam.r[1].x, cam.r[2].x, 0.0f};
  Vec4 z_axis{cam.r[0].z, cam.r[1].z, cam.r[2].z, 0.0f};
  float inv = 1.0f / std::sqrt(1.0f + k * k);
  // The camera's x axis leaned by k along z, then normalised: for an unrotated camera at the
  // origin and k = 0.75 this is (0.8, 0, -0.6), so at z = -40 the edge lies at x = -30.
  Vec4 n{(x_axis.x - k * z_axis.x) * inv, (x_axis.y - k * z_axis.y) * inv, (x_axis.z - k * z_axis.z) * inv, 0.0f};
  v.camera = Vec4{cam.r[0].w, cam.r[1].w, cam.r[2].w, 1.0f};
  n.w = -vec4_dot3(n, v.camera);
  v.edge_plane = n;
  v.w_row = w_row;
  return v;
}

// Works out bursts from their index and the seed alone, so the same age gives the same window
// whether time runs forwards or back. start and end are written just when it returns true.
bool env_flyby_burst_window(const FlybyObject& o, const FlybyModelEntry& e, uint32_t slot, float a,
                            float particle_life, float* start, float* end) {
  const FlybyBurstSlot& s = e.bursts[slot];
  const FlybyBurst& b = o.bursts[slot];
  if (!(s.period > 0.0f) || b.seed == 0) return false;
  float g = s.period, j = s.jitter;
  int32_t n_first = int32_t(std::floor((a - b.phase) / g));
  // Jitter can bring the next burst forward, so two are tried: with period 4, jitter 0.25, phase 1
  // and a = 8, burst 1 starts within 4 to 6 and burst 2 within 8 to 10.
  for (int32_t n = n_first; n <= n_first + 1; n++) {
    float pm = flyby_pm_state(uint32_t(n) ^ b.seed);
    float u1 = flyby_pm_uniform(&pm), u2 = flyby_pm_uniform(&pm);
    float t_n = b.phase + float(n) * g - g * j + 2.0f * g * j * u1;
    float duration = s.duration_min + (s.duration_max - s.duration_min) * u2;
    float e_n = t_n + duration + particle_life;
    if (t_n < a && a < e_n) {
      *start = t_n;
      *end = e_n;
      return true;
    }
  }
  return false;
}

uint32_t env_flyby_collect(const FlybyField& f, float t, const FlybyObject** out, uint32_t room) {
  uint32_t n = 0;
  for (uint32_t i = f.count; i-- > 0 && n < room;) {
    float age = t - f.objects[i].spawn_time;
    // Walking from the newest, the first object past its lifetime means the rest are older still.
    // If room runs out, the oldest are the ones dropped.
    if (age > f.params->lifetime) break;
    if (age < 0.0f) continue;
    out[n++] = &f.objects[i];
  }
  env_flyby_sort_by_key(out, n);
  return n;
}

// Counting sort by model and level that keeps the incoming order within a group. An unknown model
// or level, or too little scratch memory, falls back to sort_ptrs_by_u16_key, which may reorder
// equal keys.
void env_flyby_sort_by_key(const FlybyObject** items, uint32_t n) {
  constexpr uint32_t kLevels = 3, kGroups = kFlybyModels * kLevels;
  if (n < 2) return;
  uint32_t group_start[kGroups + 1] = {};
  bool counted = true;
  for (uint32_t i = 0; i < n && counted; i++) {
    const FlybyObject& o = *items[i];
    counted = o.model < kFlybyModels && o.lod < kLevels;
    // Counted one slot up, so the running sum turns counts into starts: 2, 0, 3 objects give 0, 2,
    // 2, 5.
    if (counted) group_start[o.model * kLevels + o.lod + 1]++;
  }
  const size_t bytes = sizeof(const FlybyObject*) * n + 64;
  if (!counted || bytes >= arena_free_bytes()) {
    sort_ptrs_by_u16_key(items, n);
    return;
  }
  uint8_t* mark = arena_scratch_mark();
  auto** taken = arena_scratch_array<const FlybyObject*>(n);
  std::copy(items, items + n, taken);
  for (uint32_t g = 0; g < kGroups; g++) group_start[g + 1] += group_start[g];
  for (uint32_t i = 0; i < n; i++) {
    const FlybyObject& o = *taken[i];
    items[group_start[o.model * kLevels + o.lod]++] = &o;
  }
  arena_scratch_restore(mark);
}

void sort_ptrs_by_u16_key(const FlybyObject** items, uint32_t count) { flyby_sort_range(items, count, count); }
