/*
 * Spawns objects at a regular interval, sends them along +x and takes them back when the song
 * rewinds. Envelope values drive a row of spring bins, whose targets weigh the choice of lane and
 * whose positions set the height of a new object. Objects lie in one array in order of spawn time,
 * so forward steps append and rewinding pops from the end. The lane blocks, the group counts and
 * the trail pool mirror that array: each spawn into it is followed by env_flyby_store_lane and
 * then the count, and each pop undoes the same. Positions, poses and bursts are computed from age
 * alone, so a moment reached again looks the same while its objects live.
 */
#include "env/flyby/field.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>
#include <utility>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/scalar.h"
#include "core/math/trig.h"
#include "core/math/random.h"
#include "core/math/rotation.h"

namespace {
// Steps one random word into a chain of seeds in env_flyby_spawn: one for each burst slot in use,
// then one for the trail.
constexpr uint32_t kLcgMul = 1664525u, kLcgAdd = 1013904223u;

// A minimal-standard state from a word (never 0, which would stay 0).
float flyby_pm_state(uint32_t word) { return float((word >> 1) | 1u); }
// One step; the uniform in [0, 1).
float flyby_pm_uniform(float* state) {
  *state = rand_pm_next(*state);
  // A state close to 2^31 rounds up to 2^31 as a float and would give 1.0; the bound is the
  // largest float below 1.
  return std::min(*state * 0x1p-31f, 0.99999994f);
}
// Unlike flyby_pm_uniform this can return exactly 1, since float(0xFFFFFFFF) rounds to 2^32.
float flyby_uniform_word() { return float(rand_next(&g_rand_state)) * 0x1p-32f; }

// Even over the sphere: z is uniform in height and the angle uniform around it. It takes two draws
// from the caller's state, so moving a call changes the draws after it. The max guards the root
// against a rounding error below zero.
Vec4 flyby_random_direction(float* pm) {
  float z = 1.0f - 2.0f * flyby_pm_uniform(pm);
  float angle = kMathTwoPi * flyby_pm_uniform(pm);
  float s, c;
  math_sincos(&s, &c, angle);
  float r = std::sqrt(std::max(1.0f - z * z, 0.0f));
  return Vec4{c * r, s * r, z, 0.0f};
}

// Fills the block backwards in time: entry 0 is the pose at the end of life, the last entry the
// pose at spawn. The trail draw can therefore index it by time left divided by the pose step. The
// object's start, angles, scale and spin must be set by now.
void flyby_trail_path(const FlybyField& field, const FlybyObject& object, Mat34* block) {
  const FlybyParams& p = *field.params;
  const FlybyModelEntry& e = p.models[object.model];
  Vec4 attach{e.trail_position[0], e.trail_position[1], e.trail_position[2], 1.0f};
  Vec4 dir{e.trail_direction[0], e.trail_direction[1], e.trail_direction[2], 0.0f};
  for (uint32_t i = 0; i < kFlybyTrailPoses; i++) {
    float age = p.lifetime - float(i) * p.lifetime / float(kFlybyTrailPoses - 1);
    Mat34 pose;
    env_flyby_pose(object, age, env_flyby_position(field, object, age), &pose);
    Vec4 at = mat34_transform_point(pose, attach);
    Vec4 d = mat34_rotate_vector(pose, dir);
    Mat34 frame;
    mat34_from_direction_up(d, Vec4{0, 1, 0, 0}, &frame);
    for (int r = 0; r < 3; r++) frame.r[r].w = (&at.x)[r];
    block[i] = frame;
  }
}

// Restores a max-heap below root, provided both child subtrees are heaps already. It swaps the
// larger child up until the root is no smaller.
void flyby_sift_down(const FlybyObject** object, uint32_t root, uint32_t count) {
  for (;;) {
    uint32_t child = root * 2 + 1;
    if (child >= count) return;
    if (child + 1 < count && env_flyby_sort_key(*object[child + 1]) > env_flyby_sort_key(*object[child])) child++;
    if (env_flyby_sort_key(*object[root]) >= env_flyby_sort_key(*object[child])) return;
    std::swap(object[root], object[child]);
    root = child;
  }
}

// Quicksort that loops on the right part and recurses into the left. The budget shrinks by a
// quarter per split (100, 75, 56, 42...) and at zero the range is heap sorted, which bounds both
// depth and time on bad key orders. Objects with equal keys may change order.
void flyby_sort_range(const FlybyObject** object, uint32_t count, uint32_t budget) {
  while (count >= 8) {
    if (budget == 0) {
      // Builds the heap from the last parent up, then moves the largest key to the end of a
      // shrinking range.
      for (uint32_t i = count / 2; i-- > 0;) flyby_sift_down(object, i, count);
      for (uint32_t end = count - 1; end > 0; end--) {
        std::swap(object[0], object[end]);
        flyby_sift_down(object, 0, end);
      }
      return;
    }
    budget = budget * 3 / 4;
    uint32_t mid = count / 2;
    auto key = [&](uint32_t index) { return env_flyby_sort_key(*object[index]); };
    // Orders the first, middle and last keys, making the middle one their median. The ends then
    // stop the two scans below, which have no bounds test of their own.
    if (key(mid) < key(0)) std::swap(object[mid], object[0]);
    if (key(count - 1) < key(0)) std::swap(object[count - 1], object[0]);
    if (key(count - 1) < key(mid)) std::swap(object[count - 1], object[mid]);
    uint16_t pivot = key(mid);
    uint32_t i = 0, j = count - 1;
    for (;;) {
      while (key(i) < pivot) i++;
      while (key(j) > pivot) j--;
      // Both scans stop on keys equal to the pivot, so runs of duplicates split near the middle.
      // With at least 8 entries both parts are non-empty, and the loop always shrinks.
      if (i >= j) break;
      std::swap(object[i], object[j]);
      i++;
      j--;
    }
    uint32_t left = j + 1;
    flyby_sort_range(object, left, budget);
    object += left;
    count -= left;
  }
  // Insertion sort for what is left, fewer than 8 entries.
  for (uint32_t i = 1; i < count; i++) {
    const FlybyObject* v = object[i];
    uint32_t k = i;
    while (k > 0 && env_flyby_sort_key(*object[k - 1]) > env_flyby_sort_key(*v)) {
      object[k] = object[k - 1];
      k--;
    }
    object[k] = v;
  }
}

}  // namespace

// Folds the scale of the random numbers into the parameters. A generator state times a weight
// total lands between 0 and the sum of weights. A 32-bit word times jitter_scale plus
// jitter_offset spans -jitter to +jitter: for jitter 3, word 0 gives -3 and word 2^31 gives 0.
void env_flyby_prepare_params(const FlybyParams& params, FlybyDerived* out) {
  FlybyDerived d{};
  float weights = 0.0f;
  for (uint32_t i = 0; i < params.model_count; i++) weights += params.models[i].weight;
  d.model_weight_total = weights * 0x1p-31f;
  for (int k = 0; k < 3; k++) {
    d.jitter_offset[k] = -params.jitter[k];
    d.jitter_scale[k] = params.jitter[k] * 0x1p-31f;
  }
  float trails = 0.0f;
  for (uint32_t i = 0; i < params.trail_pair_count; i++) trails += params.trail_pairs[i].weight;
  d.trail_weight_total = trails * 0x1p-31f;
  *out = d;
}

// Spawn attempts that fit in one lifetime plus the span: lifetime 10, span 2 and interval 0.5 give
// 24. The negated test also sends a NaN to 1, and the upper bound keeps the conversion in range.
uint32_t env_flyby_capacity(const FlybyParams& params, float span) {
  float n = std::ceil((params.lifetime + std::max(span, 0.0f)) / params.spawn_interval);
  if (!(n >= 1.0f)) return 1;
  return uint32_t(std::min(n, 4.0e6f));
}

// Expected number of trails with a fifth to spare, from the weighted mean of the models' chances.
// With capacity 100, weights 1 and 3 and chances 0.4 and 0 the mean is 0.1 and the result 12; the
// 1e-4 keeps float error in 0.4 from making that 13.
uint32_t env_flyby_trail_capacity(const FlybyParams& params, uint32_t capacity) {
  double weighted = 0.0, weights = 0.0;
  for (uint32_t i = 0; i < params.model_count; i++) {
    weighted += double(params.models[i].weight) * params.models[i].trail_chance;
    weights += params.models[i].weight;
  }
  if (!(weights > 0.0)) return 0;
  return uint32_t(std::ceil(1.2 * capacity * weighted / weights - 1e-4));
}

// On false the field has no objects array, which reset, advance and rewind test before doing
// anything. Null models, or an entry without model data, become one level of radius 1; such
// objects spawn but are not drawable.
bool env_flyby_start(FlybyField* field, const FlybyParams* flyby_params, const FlybyModelInfo* models, float span,
                     const FlybyView& view) {
  *field = FlybyField{};
  field->params = flyby_params;
  field->view = view;
  env_flyby_prepare_params(*flyby_params, &field->derived);
  for (uint32_t i = 0; i < kFlybyModels; i++) {
    field->models[i] = models ? models[i] : FlybyModelInfo{};
    if (!field->models[i].model) field->models[i] = FlybyModelInfo{nullptr, 1, 1.0f};
  }
  uint32_t capacity = env_flyby_capacity(*flyby_params, span);
  uint32_t trails = env_flyby_trail_capacity(*flyby_params, capacity);
  const uint32_t blocks = (capacity + kFlybyLaneCount - 1) / kFlybyLaneCount;
  size_t bytes = size_t(capacity) * sizeof(FlybyObject) + size_t(trails) * kFlybyTrailPoses * sizeof(Mat34) +
                 size_t(flyby_params->bin_count) * sizeof(SpectrumBin) + size_t(blocks) * sizeof(FlybyLaneBlock) + 128;
  // Two bins are the least, as a lane number is divided by bin_count - 1. The 128 bytes in the sum
  // cover alignment of the separate blocks.
  if (flyby_params->bin_count < 2 || arena_free_bytes() < bytes) return false;
  field->capacity = capacity;
  field->objects = static_cast<FlybyObject*>(arena_alloc(sizeof(FlybyObject) * capacity, 16));
  field->lanes = static_cast<FlybyLaneBlock*>(arena_alloc(sizeof(FlybyLaneBlock) * blocks, alignof(FlybyLaneBlock)));
  // The last block may have lanes past the capacity, which env_flyby_store_lane refuses to write,
  // so they keep these initial values.
  for (uint32_t b = 0; b < blocks; b++) field->lanes[b] = FlybyLaneBlock{};
  field->trail_capacity = trails;
  field->trail_pool = trails ? static_cast<Mat34*>(arena_alloc(sizeof(Mat34) * kFlybyTrailPoses * trails, 16)) : nullptr;
  field->bin_count = flyby_params->bin_count;
  field->bins = static_cast<SpectrumBin*>(arena_alloc(sizeof(SpectrumBin) * flyby_params->bin_count, 16));
  for (uint32_t i = 0; i < field->bin_count; i++) field->bins[i] = SpectrumBin{};
  // Comes last because it already spawns objects, which needs the view, derived values, models,
  // lanes and bins.
  env_flyby_reset(field);
  return true;
}

// Fills the field as if it had been running for one lifetime before time 0, so the view does not
// start empty. Bins are cleared first, giving all lanes equal weight and height level 0.
void env_flyby_reset(FlybyField* field) {
  if (!field->objects) return;
  const FlybyParams& p = *field->params;
  field->count = 0;
  field->trail_used = 0;
  for (uint32_t& n : field->group_objects) n = 0;
  for (uint32_t i = 0; i < field->bin_count; i++) field->bins[i] = SpectrumBin{};
  float pm = flyby_pm_state(rand_next(&g_rand_state));
  // A random phase within the first interval. With lifetime 10, interval 4 and a draw of 0.5 the
  // attempts fall at -8 and -4, and next_spawn becomes 0.
  float t = flyby_pm_uniform(&pm) * p.spawn_interval - p.lifetime;
  while (t < 0.0f) {
    uint32_t lane = env_flyby_pick_lane(*field);
    if (flyby_uniform_word() > p.skip_chance && field->count < field->capacity) {
      // Lane numbers map to -1 for the first bin up to 0 for the last: lane 1 of 5 gives -0.75.
      env_flyby_spawn(field, &field->objects[field->count], 0.0f, float(lane) / float(field->bin_count - 1) - 1.0f, t);
      env_flyby_store_lane(field, field->count);
      field->count++;
    }
    t += p.spawn_interval;
  }
  field->next_spawn = t;
  field->last_time = 0.0f;
  for (uint32_t i = 0; i < field->bin_count; i++) field->bins[i] = SpectrumBin{};
}

// Draws a bin with weight 1 + 19 x target, so a silent bin can still be picked and one at target 1
// is 20 times as likely. Targets 0, 1, 0 give running sums 1, 21, 22; a draw at half is 11 and
// picks lane 1.
uint32_t env_flyby_pick_lane(const FlybyField& field) {
  if (field.bin_count == 0) return 0;
  float total = 0.0f;
  uint8_t* mark = arena_scratch_mark();
  float* c = arena_scratch_array<float>(field.bin_count);
  for (uint32_t i = 0; i < field.bin_count; i++) {
    total += 1.0f + 19.0f * field.bins[i].target;
    c[i] = total;
  }
  float r = float(rand_next(&g_rand_state)) * 0x1p-32f * total;
  // The last bin is the default and is not tested, so a draw rounded up to the total still gets a
  // valid lane.
  uint32_t lane = field.bin_count - 1;
  for (uint32_t i = 0; i + 1 < field.bin_count; i++)
    if (r < c[i]) {
      lane = i;
      break;
    }
  arena_scratch_restore(mark);
  return lane;
}

// Moves each bin towards its target as a critically damped spring, using the exact solution rather
// than small steps, so long frames stay stable. A bin at rest 1 away from its target is about
// 0.136 away after 0.1 seconds.
void env_flyby_follow_spectrum(FlybyField* field, float spectrum_time, const float* envelope, bool rewinding) {
  float dt = std::fabs(spectrum_time - field->last_time);
  const float omega = 35.0f;
  float k = math_exp(-omega * dt);
  // The step length is absolute, so when the direction of play changes the velocities are negated
  // instead.
  bool flip = rewinding != field->was_rewinding;
  uint32_t last = field->bin_count - 1;
  for (uint32_t i = 0; i < field->bin_count; i++) {
    SpectrumBin& b = field->bins[i];
    if (i == last) {
      b.target = envelope[kFlybyEnvelopeChannels - 1];
    } else {
      // Spreads the channels over the bins and interpolates: bin 5 of 19 gives a = 2.5, midway
      // between envelope[2] and envelope[3]. The bound on m keeps m + 1 inside the array.
      float a = 9.0f * float(i) / float(last);
      uint32_t m = std::min(uint32_t(a), kFlybyEnvelopeChannels - 2);
      b.target = envelope[m] + (envelope[m + 1] - envelope[m]) * (a - float(m));
    }
    float v = flip ? -b.velocity : b.velocity;
    float y = b.position - b.target;
    float c = v + omega * y;
    float y1 = (y + c * dt) * k;
    b.velocity = c * k - omega * y1;
    b.position = b.target + y1;
  }
  field->last_time = spectrum_time;
  field->was_rewinding = rewinding;
}

// Makes one attempt per interval up to and including field time. A skipped attempt, or one that
// finds the array full, still moves next_spawn on. Objects past their lifetime stay in the array,
// so that a rewind can show them again.
void env_flyby_advance(FlybyField* field, float field_time) {
  if (!field->objects || !(field->next_spawn <= field_time)) return;
  const FlybyParams& p = *field->params;
  // Attempts older than one lifetime would be gone before they are seen.
  float oldest = field_time - p.lifetime;
  // Jumps by whole intervals to keep the spawn grid. With next_spawn 1, interval 0.5, lifetime 10
  // and field time 20.2, oldest is 10.2, 18 intervals are skipped and next_spawn becomes 10.
  if (field->next_spawn < oldest) field->next_spawn += std::floor((oldest - field->next_spawn) / p.spawn_interval) * p.spawn_interval;
  float pm = flyby_pm_state(rand_next(&g_rand_state));
  do {
    uint32_t lane = env_flyby_pick_lane(*field);
    if (flyby_pm_uniform(&pm) > p.skip_chance && field->count < field->capacity) {
      // The lane was chosen by target, but the height uses the spring's smoothed position.
      env_flyby_spawn(field, &field->objects[field->count], field->bins[lane].position,
                      float(lane) / float(field->bin_count - 1) - 1.0f, field->next_spawn);
      env_flyby_store_lane(field, field->count);
      field->count++;
    }
    field->next_spawn += p.spawn_interval;
  } while (field->next_spawn <= field_time);
}

// Pops objects from the end until the newest one is no later than field time. This relies on the
// array being in order of spawn time.
void env_flyby_rewind(FlybyField* field, float field_time) {
  if (!field->objects || field->count == 0 || !(field->objects[field->count - 1].spawn_time > field_time)) return;
  while (field->count > 0 && field->objects[field->count - 1].spawn_time > field_time) {
    // Trail blocks are handed out in spawn order, so the pool is a stack and the popped object's
    // block is its top. An object that got no block has a null trail and releases nothing.
    if (field->objects[field->count - 1].trail && field->trail_used > 0) field->trail_used--;
    field->count--;
    const FlybyLaneBlock& b = field->lanes[field->count / kFlybyLaneCount];
    const uint32_t k = field->count % kFlybyLaneCount;
    // Undoes the count made by env_flyby_store_lane, read from the lane since that holds what was
    // counted.
    if (b.drawable[k]) field->group_objects[b.group[k]]--;
  }
  // Attempts after the newest remaining object are made again with fresh random numbers when play
  // runs forward.
  field->next_spawn = field->count > 0 ? field->objects[field->count - 1].spawn_time + field->params->spawn_interval : field_time;
}

// Builds the object in a local and copies it out once complete. Level scales the height and lane
// the depth. The caller stores the lane and raises the count; the trail block is claimed here.
void env_flyby_spawn(FlybyField* field, FlybyObject* object, float level, float lane, float spawn_time) {
  const FlybyParams& p = *field->params;
  const FlybyDerived& d = field->derived;
  uint32_t w1 = rand_next(&g_rand_state), w2 = rand_next(&g_rand_state), w3 = rand_next(&g_rand_state);
  Vec4 axis_draws;
  rand_triple_from_index(rand_next(&g_rand_state), &axis_draws);
  float size_u = float(w3) * 0x1p-32f;
  FlybyObject obj{};
  // Model by weight.
  float pm = flyby_pm_state(w2);
  pm = rand_pm_next(pm);
  // Walks the running weights until they reach the target: weights 1 and 3 with a half-way draw
  // give target 2, passed at 4, so model 1. The last model, set beforehand, catches a sum that
  // rounding leaves short.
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
    // The clamp holds each axis between axis_min and axis_max; the axes draw separately, so
    // objects are stretched unevenly.
    float u = std::clamp(std::fabs(axis_u[k]) * 0x1p-32f, 0.0f, 1.0f);
    obj.scale[k] = size * (p.axis_min + (p.axis_max - p.axis_min) * u);
  }
  // Start: on the plane of the view's side edge, then further out.
  float y = p.height_scale * level + d.jitter_offset[1] + d.jitter_scale[1] * float(rand_next(&g_rand_state));
  float z = p.depth_scale * lane + d.jitter_offset[2] + d.jitter_scale[2] * float(rand_next(&g_rand_state));
  const Vec4& plane = field->view.edge_plane;
  // Solves the edge plane's equation for x at this y and z. A plane nearly parallel to the x axis
  // has no usable solution and falls back to the camera's x.
  float x = std::fabs(plane.x) > 1e-6f ? -(plane.y * y + plane.z * z + plane.w) / plane.x : field->view.camera.x;
  // Travel is along +x, so the object needs kFlybyStartOutside / speed to reach the edge, the same
  // time by which env_flyby_sample_time reads ahead.
  obj.start[0] = x - kFlybyStartOutside;
  obj.start[1] = y;
  obj.start[2] = z;
  // Level of detail, fixed for the object's life.
  const FlybyModelInfo& info = field->models[obj.model];
  if (info.levels > 1) {
    float radius = std::max({obj.scale[0], obj.scale[1], obj.scale[2]}) * info.bound_radius;
    const Vec4& w = field->view.w_row;
    // Measured with the camera's x rather than the start's, so the level suits the object as it
    // passes the camera. A w near zero or behind gives a huge ratio and keeps level 0.
    float clip_w = w.x * field->view.camera.x + w.y * y + w.z * z + w.w;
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
      // a real seed must not be 0.
      obj.bursts[s].seed = seed ? seed : 1u;
      obj.bursts[s].phase = e.bursts[s].period * flyby_pm_uniform(&pm);
    }
  }
  // A chance of 1 passes even when the draw is exactly 1; a chance of 0 is ruled out first, since
  // the draw may be 0.
  if (e.trail_chance > 0.0f && flyby_uniform_word() <= e.trail_chance) {
    Mat34* block = nullptr;
    // The pool is sized for the expected number, so it can run out; the object then lives on
    // without a trail.
    if (field->trail_pool && field->trail_used < field->trail_capacity) block = field->trail_pool + size_t(field->trail_used++) * kFlybyTrailPoses;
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
    // Needs the trail and burst seeds in place, because either one switches to the larger effect
    // radius.
    obj.cull_radius = env_flyby_cull_radius(obj, info);
    *object = obj;
    if (block) flyby_trail_path(*field, *object, block);
    return;
  }
  env_flyby_turn(obj, &obj.turn);
  obj.cull_radius = env_flyby_cull_radius(obj, info);
  *object = obj;
}

// Copies one object into its lane of the block arrays that the draw reads. Call it once per
// spawned object: it also adds to group_objects, so a second call for the same index counts it
// twice.
void env_flyby_store_lane(FlybyField* field, uint32_t index) {
  if (!field->lanes || index >= field->capacity) return;
  const FlybyObject& o = field->objects[index];
  FlybyLaneBlock& b = field->lanes[index / kFlybyLaneCount];
  const uint32_t k = index % kFlybyLaneCount;
  b.spawn_time[k] = o.spawn_time;
  for (int i = 0; i < 3; i++) b.start[i][k] = o.start[i];
  b.cull_radius[k] = o.cull_radius;
  const bool known = o.model < kFlybyModels && o.lod < 3;
  // All bits set or none, usable directly as a SIMD mask. Objects without model data stay in the
  // field but are not counted for drawing.
  b.drawable[k] = known && field->models[o.model].model ? ~0u : 0u;
  // Model 2 at level 1 is group 7; the draw gets them back as 7 / 3 and 7 % 3.
  b.group[k] = known ? uint8_t(o.model * 3 + o.lod) : 0;
  if (b.drawable[k]) field->group_objects[b.group[k]]++;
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

// Rebuilds the group counts from the stored lanes. It trusts their drawable masks and does not
// look at field->models again.
void env_flyby_recount_groups(FlybyField* field) {
  for (uint32_t& n : field->group_objects) n = 0;
  if (!field->lanes) return;
  const uint32_t count = std::min(field->count, field->capacity);
  for (uint32_t i = 0; i < count; i++) {
    const FlybyLaneBlock& b = field->lanes[i / kFlybyLaneCount];
    const uint32_t k = i % kFlybyLaneCount;
    if (b.drawable[k] && b.group[k] < kFlybyDrawGroups) field->group_objects[b.group[k]]++;
  }
}

// Particles reach beyond the model, so an object with a trail or bursts uses a fixed radius.
// Otherwise scales 1, 2, 0.5 with bound radius 1.5 give 3.
float env_flyby_cull_radius(const FlybyObject& object, const FlybyModelInfo& model) {
  const bool effects_on = object.trail || object.bursts[0].seed || object.bursts[1].seed;
  return effects_on ? kFlybyEffectCullRadius : std::max({object.scale[0], object.scale[1], object.scale[2]}) * model.bound_radius;
}

Vec4 env_flyby_position(const FlybyField& field, const FlybyObject& object, float age) {
  return Vec4{object.start[0] + field.params->speed * age, object.start[1], object.start[2], 1.0f};
}

// Multiplying row r by scale[r] applies the scale after the rotation, so the stretch follows the
// outer axes rather than the model's own. Age plays no part, which is why the result can be kept
// in the object and its lane.
void env_flyby_turn(const FlybyObject& object, Mat34* out) {
  Vec4 s, c;
  vec4_sincos(&s, &c, Vec4{object.yaw, object.pitch, object.roll, 0.0f});
  mat34_from_euler_zyx_sc(out, s, c);
  for (int r = 0; r < 3; r++) {
    out->r[r].x *= object.scale[r];
    out->r[r].y *= object.scale[r];
    out->r[r].z *= object.scale[r];
    out->r[r].w = 0.0f;
  }
}

// Turn and out must be 16-byte aligned for the SSE loads and stores. All rows of turn are loaded
// before the first store, so out may be the same matrix.
void env_flyby_spin_pose(const FlybyObject& object, const Mat34& turn, float sine, float cosine, const Vec4& position,
                         Mat34* out) {
  // The spin's rows as mat34_from_axis_sc makes them and the product as
  // mat34_mul forms it (its zero translation term included), kept in
  // registers with the position put in lane 3.
  const float x = object.spin_axis.x, y = object.spin_axis.y, z = object.spin_axis.z;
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
    // Adding zero changes -0 to +0 and nothing else, matching the product it mirrors bit for bit.
    row = _mm_add_ps(row, zero);
    row = _mm_or_ps(_mm_andnot_ps(w_lane, row), _mm_and_ps(w_lane, _mm_set1_ps(at[r])));
    _mm_store_ps(&out->r[r].x, row);
  }
}

// The full pose at any age, rebuilt from the angles. The spin angle is wrapped before the sine and
// cosine, keeping its size down at large ages.
void env_flyby_pose(const FlybyObject& object, float age, const Vec4& position, Mat34* out) {
  Mat34 turn;
  env_flyby_turn(object, &turn);
  Vec4 s, c;
  vec4_sincos(&s, &c, vec4_wrap_angle(Vec4{object.spin_speed * age, 0, 0, 0}));
  env_flyby_spin_pose(object, turn, s.x, c.x, position, out);
}

// The edge plane contains the camera and its normal is the x axis minus factor times the z axis,
// made unit length. With an unrotated camera at the origin and factor 1 it is x = z, so at z = -10
// the edge lies at x = -10.
FlybyView env_flyby_view_from_camera(const Mat34& cam, float factor, const Vec4& w_row) {
  FlybyView v{};
  Vec4 x_axis{cam.r[0].x, cam.r[1].x, cam.r[2].x, 0.0f};
  Vec4 z_axis{cam.r[0].z, cam.r[1].z, cam.r[2].z, 0.0f};
  float inv = 1.0f / std::sqrt(1.0f + factor * factor);
  Vec4 n{(x_axis.x - factor * z_axis.x) * inv, (x_axis.y - factor * z_axis.y) * inv, (x_axis.z - factor * z_axis.z) * inv, 0.0f};
  v.camera = Vec4{cam.r[0].w, cam.r[1].w, cam.r[2].w, 1.0f};
  n.w = -vec4_dot3(n, v.camera);
  v.edge_plane = n;
  v.w_row = w_row;
  return v;
}

// Finds the burst showing at this age without stored state: its start and duration come from the
// burst number and the slot's seed, so repeated frames and rewinds agree. The end includes
// particle life. On false, start and end are left unwritten.
bool env_flyby_burst_window(const FlybyObject& object, const FlybyModelEntry& entry, uint32_t slot, float age,
                            float particle_life, float* start, float* end) {
  const FlybyBurstSlot& s = entry.bursts[slot];
  const FlybyBurst& b = object.bursts[slot];
  if (!(s.period > 0.0f) || b.seed == 0) return false;
  float g = s.period, j = s.jitter;
  int32_t n_first = int32_t(std::floor((age - b.phase) / g));
  // The next burst is tried too, as jitter can start it early. With period 2, phase 0.5, jitter
  // 0.1 and age 4.4, n_first is 1, yet burst 2 starts between 4.3 and 4.7.
  for (int32_t n = n_first; n <= n_first + 1; n++) {
    float pm = flyby_pm_state(uint32_t(n) ^ b.seed);
    float u1 = flyby_pm_uniform(&pm), u2 = flyby_pm_uniform(&pm);
    float t_n = b.phase + float(n) * g - g * j + 2.0f * g * j * u1;
    float duration = s.duration_min + (s.duration_max - s.duration_min) * u2;
    float e_n = t_n + duration + particle_life;
    if (t_n < age && age < e_n) {
      *start = t_n;
      *end = e_n;
      return true;
    }
  }
  return false;
}

// Gathers up to room live objects, newest first, then sorts them. The first one past its lifetime
// ends the walk, since those before it are older; ones not yet spawned at field time are passed
// over.
uint32_t env_flyby_collect(const FlybyField& field, float field_time, const FlybyObject** out, uint32_t room) {
  uint32_t n = 0;
  for (uint32_t i = field.count; i-- > 0 && n < room;) {
    float age = field_time - field.objects[i].spawn_time;
    if (age > field.params->lifetime) break;
    if (age < 0.0f) continue;
    out[n++] = &field.objects[i];
  }
  env_flyby_sort_by_key(out, n);
  return n;
}

// Counting sort by model, then level, keeping the incoming order within a group. If a model or
// level is out of range, or scratch memory is short, it falls back to the comparison sort, which
// does not keep that order.
void env_flyby_sort_by_key(const FlybyObject** items, uint32_t count) {
  constexpr uint32_t kLevels = 3, kGroups = kFlybyModels * kLevels;
  if (count < 2) return;
  uint32_t group_start[kGroups + 1] = {};
  bool counted = true;
  for (uint32_t i = 0; i < count && counted; i++) {
    const FlybyObject& o = *items[i];
    counted = o.model < kFlybyModels && o.lod < kLevels;
    if (counted) group_start[o.model * kLevels + o.lod + 1]++;
  }
  const size_t bytes = sizeof(const FlybyObject*) * count + 64;
  if (!counted || bytes >= arena_free_bytes()) {
    sort_ptrs_by_u16_key(items, count);
    return;
  }
  uint8_t* mark = arena_scratch_mark();
  auto** taken = arena_scratch_array<const FlybyObject*>(count);
  std::copy(items, items + count, taken);
  // Turns counts into start positions: counts 2, 0, 3 become starts 0, 2, 2. Each start then moves
  // on as its group is filled.
  for (uint32_t g = 0; g < kGroups; g++) group_start[g + 1] += group_start[g];
  for (uint32_t i = 0; i < count; i++) {
    const FlybyObject& o = *taken[i];
    items[group_start[o.model * kLevels + o.lod]++] = &o;
  }
  arena_scratch_restore(mark);
}

// The count doubles as the split budget, which gives large arrays more splits before the heap sort
// takes over.
void sort_ptrs_by_u16_key(const FlybyObject** items, uint32_t count) { flyby_sort_range(items, count, count); }
