/*
 * Runs batches of effect carriers and the items they throw out: slots are emitted, refreshed
 * through handles, aged and drawn into the layers the caller passes. The emit variants end in
 * fx_emit_into_batch and differ in how they split the pose into two factors and in the velocity
 * and item mask they accept. During an update each carrier spawns its emitters, adds trail points,
 * lights its surroundings and flies its items, whose paths are recomputed from the slot's seed and
 * time instead of being stored. Models and lights go out through a replaceable set of sinks shared
 * by all batches.
 */
#include "fx/particles/batch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/scalar.h"
#include "core/math/random.h"
#include "fx/particles/batch_records.h"
#include "fx/effects/composite.h"
#include "fx/particles/emitter_instance.h"
#include "fx/particles/system.h"
#include "core/anim/model_instances.h"
#include "render/draw/records.h"
#include "render/frame/params.h"
#include "render/draw/model_submit.h"
#include "render/lighting/point_lights.h"
#include "render/device/state_shadow.h"
#include "render/view/cameras.h"

namespace {

const BatchItemSet kNoItems = {};

// Compares squared column lengths and takes one root at the end. The result later decides whether
// an item mesh is large enough to submit.
float smallest_axis_scale(const Mat34& matrix) {
  float best = INFINITY;
  for (int c = 0; c < 3; ++c) {
    const float x = (&matrix.r[0].x)[c], y = (&matrix.r[1].x)[c], z = (&matrix.r[2].x)[c];
    best = std::min(best, x * x + y * y + z * z);
  }
  return std::sqrt(best);
}

// A linear congruential step; unsigned overflow wraps modulo 2^32, which the sequence relies on.
uint32_t batch_seed_step(uint32_t x_value) { return x_value * 1664525u + 1013904223u; }

constexpr uint32_t kCarrierLayer = 7, kSecondLayer = 13, kTrailLayer1 = 10;

void default_submit_model(DrawLayer* layers, const uint8_t* model, const ModelInstanceRecord& instance,
                          uint32_t flags) {
  gfx_submit_model_instances(0, layers, model, &instance, 1, flags);
}

void default_light(const EffectLightArgs& args, const EffectLight& light, const Vec4& position, float time) {
  // The light call takes the arguments as a plain float array, so EffectLightArgs must stay laid
  // out as consecutive floats.
  gfx_light_from_effect(reinterpret_cast<const float*>(&args), &light, &g_gfx_visibility, position, time);
}

const FxBatchItemSinks kDefaultItemSinks = {fx_find_item_model, default_submit_model, default_light};
FxBatchItemSinks g_item_sinks = kDefaultItemSinks;

// A uniform direction on the sphere from three random lanes.
Vec4 uniform_direction(float zr, float angle, float quadrant) {
  // zr runs up to 2^31, so z falls evenly from 1 to -1 and 2^30 gives 0. Even steps in z give
  // equal areas on the sphere.
  const float z = 1.0f - zr * 0x1p-30f;
  Vec4 circle;
  rand_unit_circle4(&circle, Vec4{angle, angle, 0, 0}, Vec4{quadrant, quadrant, 0, 0});
  const float s = std::sqrt(std::max(0.0f, 1.0f - z * z));
  return Vec4{circle.x * s, circle.y * s, z, 0};
}

// Rotation by `angle` about the unit `axis`, scaled by `scale`.
void scaled_rotation(const Vec4& vec, float angle, float scale, Mat34* out) {
  // The axis-angle rotation matrix with each term scaled. The axis must have unit length, and the
  // fourth column is left at 0 for the caller to fill with a position.
  const float c = std::cos(angle), s = std::sin(angle), k = 1.0f - c;
  out->r[0] = Vec4{(vec.x * vec.x * k + c) * scale, (vec.x * vec.y * k - vec.z * s) * scale, (vec.x * vec.z * k + vec.y * s) * scale, 0};
  out->r[1] = Vec4{(vec.y * vec.x * k + vec.z * s) * scale, (vec.y * vec.y * k + c) * scale, (vec.y * vec.z * k - vec.x * s) * scale, 0};
  out->r[2] = Vec4{(vec.z * vec.x * k - vec.y * s) * scale, (vec.z * vec.y * k + vec.x * s) * scale, (vec.z * vec.z * k + c) * scale, 0};
}

// An item's fade at age tau: 1 until the fade-out start, then down to 0 at
// the end of its life. A scale of 0 (a fade-out start of 1 or more) never
// fades.
float item_fade(const CompositeEffect& composite, float tau, float life) {
  if (composite.fade_out_scale == 0.0f) return 1.0f;
  // With a scale of 4 the fade starts at three quarters of the life: at 0.75 the product is 1, at
  // 0.875 it is 0.5 and at the end 0.
  return std::min((1.0f - tau / life) * composite.fade_out_scale, 1.0f);
}

// Subtracts the nearest whole number of turns, leaving an angle between -pi and pi: 7 becomes
// about 0.717. This keeps sine and cosine accurate for long spins.
float wrap_angle(float angle) { return angle - kMathTwoPi * std::nearbyint(angle / kMathTwoPi); }

// The item emitters along an item's recorded path.
void spawn_item_trail(DrawLayer* layers, const CompositeEffect& composite, const Mat34& weights, const Vec4& offset, const Vec4& vec, float life,
                      float trail_time, uint32_t seed) {
  const float k = composite.history_rate, T = trail_time;
  if (!(k > 0.0f)) return;
  // Whole record cells: the newest at or before T, the oldest the history
  // span back (not before 0), and no more than a path draws.
  const double n1 = std::floor(double(T) * k);
  // With a rate of 10, T = 1.27 and a span of 0.5, n1 is 12 and n0 is 7, which gives six records,
  // the newest at 1.2. Times snap to whole cells, so a recorded point stays where it is from frame
  // to frame while the window slides.
  const double n0 = std::max({std::floor(double(T - composite.history_span) * k), 0.0, n1 - (kMaxItemTrailRecords - 1)});
  // A path needs at least two records.
  if (!(n1 - n0 >= 1.0)) return;
  const uint32_t count = uint32_t(n1 - n0) + 1;
  const float T1 = float(n1 / k);
  // One block of records serves all the emitters spawned below.
  auto* records = static_cast<Vec4*>(gfx_alloc_draw_record(uint32_t(sizeof(Vec4) * count), 16));
  if (!records) return;
  // Only the direction part of the matrix is applied, so records are relative to the carrier's
  // origin; the translation is supplied by `at` further down.
  const Vec4 base = mat34_rotate_vector(weights, offset);
  Vec4 lo{INFINITY, INFINITY, INFINITY, 0}, hi{-INFINITY, -INFINITY, -INFINITY, 0};
  for (uint32_t j = 0; j < count; ++j) {
    const float tau = float((n0 + j) / k), tt = tau * tau;
    // Gravity is multiplied by tau squared with no factor of one half, exactly as for the poses in
    // update_items. The two formulas must change together or the trail leaves its mesh.
    const Vec4 p{base.x + tt * composite.gravity[0] + tau * vec.x, base.y + tt * composite.gravity[1] + tau * vec.y,
                 base.z + tt * composite.gravity[2] + tau * vec.z, 0};
    records[j] = p;
    lo = Vec4{std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z), 0};
    hi = Vec4{std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z), 0};
  }
  const float dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
  // Half the diagonal of the box around the points is the radius of a sphere that encloses them
  // all.
  const Vec4 sphere{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2, std::sqrt(dx * dx + dy * dy + dz * dz) / 2};
  Mat34 at;
  mat34_from_translation(&at, Vec4{weights.r[0].w, weights.r[1].w, weights.r[2].w, 1});
  for (int e = 0; e < 6; ++e) {
    const bool last = e == 5;
    const EmitterDesc& d = last ? composite.item_emitter_last.desc : composite.item_emitters[e].desc;
    // Stepped before the time test, so an emitter's seed does not depend on which others are
    // active.
    seed = batch_seed_step(seed);
    const float start = last ? composite.item_emitter_last.start : composite.item_emitters[e].start;
    // The item's life stretches the emission window. With an end of 0.2, a scale of 0.5 and a life
    // of 1, emission stops at 0.7; the last emitter has no end of its own and counts from its
    // start.
    const float end = (last ? start : composite.item_emitters[e].end) + composite.item_emitter_scale * life;
    // Particles born at the very end still live for max_life, so the emitter is spawned until
    // then.
    if (!(start <= T && T <= end + d.max_life)) continue;
    // The count is passed as a byte, so kMaxItemTrailRecords must not exceed 255.
    EmitterInstance* m = fx_spawn_emitter_ex(at, sphere, &d, seed, records, uint8_t(count), 1.0f / k, T, T1);
    if (!m) continue;
    // T is not measured from the emitter's start, so the start is handed over here, where carrier
    // emitters use 0.
    m->switch_time = start;
    m->end_time = end;
    fx_submit_emitter_to(m, layers, e == 1 || last ? kSecondLayer : kCarrierLayer);
  }
}

// Flies the carrier's items: meshes at their current and previous pose, and
// the trails of the items that leave one.
void update_items(DrawLayer* layers, const ParticleBatch& batch, const BatchSlot& slot, const Mat34& weights, const Mat34& wp) {
  const CompositeEffect& c = *batch.effect;
  const BatchItemSet& items = *batch.items;
  if (!items.count) return;
  // The emit velocity is turned by the current camera transform only, without the carrier's own
  // rotation.
  const Vec4 rv = mat34_rotate_vector(g_game_camera.cur.transform, Vec4{slot.velocity[0], slot.velocity[1], slot.velocity[2], 0});
  Vec4 q0;
  rand_quad_from_index(slot.seed, &q0);
  // Items have their own clock, time_offset behind the carrier, and the trail clock T is shifted
  // from that again.
  const float t = slot.time - c.time_offset, T = t + c.trail_time_offset;
  // Before the offset has passed the times are held at 0, so items rest in their starting pose.
  const float t0 = std::max(t, 0.0f), t1 = std::max(slot.previous_time - c.time_offset, 0.0f);
  const Vec4 centre = mat34_transform_point(weights, items.centre);
  for (uint32_t i = 0; i < items.count; ++i) {
    // A masked-out item takes no random step, so a different mask would shift the values of the
    // items after it. The mask is set at emission and refreshes leave it alone, which keeps paths
    // steady. Items are numbered by bit, so kMaxBatchItems must not exceed 32.
    if (!(slot.item_mask >> i & 1u)) continue;
    const Vec4 q1 = rand_minstd4(q0);
    // The chain advances before the life test, so an item that has expired does not change the
    // later ones.
    q0 = q1;
    // Random lanes are raw values up to 2^31 and nothing reduces them here, so the composite's
    // scale fields must already include that factor.
    const float life = q1.x * c.life_scale + c.life_min;
    if (life < t0) continue;
    const Vec4 q2 = rand_minstd4(q1), q3 = rand_minstd4(q2);
    const float speed = q2.x * c.speed_scale + c.speed_min;
    const Vec4& offset = items.offsets[i];
    const Vec4 out = mat34_transform_point(weights, offset);
    Vec4 r, dir;
    // An item away from the centre flies outwards within a cone about its own direction. If q2.w *
    // cone_scale is -0.5 the cosine is 0.5, 60 degrees off; a cone_scale of 0 sends it straight
    // out. An item at the centre has no outward direction and takes a uniform one.
    if (vec3_normalize_checked(&r, Vec4{out.x - centre.x, out.y - centre.y, out.z - centre.z, 0})) {
      const float azimuth = q2.y * kMathTwoPi * 0x1p-31f - kMathPi;
      dir = fx_tangent_offset(std::sin(azimuth), std::cos(azimuth), r, 1.0f + q2.w * c.cone_scale);
    } else {
      dir = uniform_direction(q2.w, q2.y, q2.z);
    }
    const Vec4 v{dir.x * speed + rv.x, dir.y * speed + rv.y, dir.z * speed + rv.z, 0};
    const float spin = (q3.x * c.spin_scale + c.spin_min) * fx_random_signs4(Vec4{q1.y, q1.y, q1.y, q1.y}).x;
    const Vec4 axis = uniform_direction(q3.w, q3.y, q3.z);
    Mat34 poses[2];
    float fade_now = 0.0f;
    // Pose 0 is the current one and pose 1 the previous one, each with the camera and time of its
    // own frame, so the submitted record describes the item's motion.
    for (int p = 0; p < 2; ++p) {
      const float tau = p == 0 ? t0 : t1;
      const float fade = item_fade(c, tau, life);
      if (p == 0) fade_now = fade;
      Mat34 local;
      scaled_rotation(axis, wrap_angle(tau * spin), fade, &local);
      // The offset becomes the translation of the local matrix, so an item spins about its own
      // position and not about the carrier's origin.
      local.r[0].w = offset.x, local.r[1].w = offset.y, local.r[2].w = offset.z;
      mat34_mul(p == 0 ? weights : wp, local, &poses[p]);
      const float tt = tau * tau;
      // The flight is added after the multiplication because v and gravity are not in the
      // carrier's axes; adding it earlier would rotate and scale it.
      poses[p].r[0].w += tt * c.gravity[0] + tau * v.x;
      poses[p].r[1].w += tt * c.gravity[1] + tau * v.y;
      poses[p].r[2].w += tt * c.gravity[2] + tau * v.z;
    }
    // Meshes shrunk to a sixteenth or less are skipped: a carrier scale of 0.5 with a fade of 0.1
    // gives 0.05. The trail below is decided separately.
    if (fade_now * slot.min_scale > 0.0625f && g_item_sinks.model_for_key && g_item_sinks.submit_model) {
      if (const uint8_t* model = g_item_sinks.model_for_key(items.model_keys[i])) {
        ModelInstanceRecord rec{};
        rec.world = poses[0];
        rec.previous_world = poses[1];
        rec.word = slot.colour_slot;
        g_item_sinks.submit_model(layers, model, rec, kBatchItemSubmitFlags);
      }
    }
    // q1.z selects the share of items that leave a trail, and q1.w seeds it. Both come from the
    // item's own step, so the choice holds for its whole life.
    if (q1.z <= c.trail_threshold && T > 0.0f && T < c.trail_time_limit)
      spawn_item_trail(layers, c, weights, offset, v, life, T, uint32_t(q1.w));
  }
}

}  // namespace

// The sinks are copied, so the caller's struct need not outlive the call; null restores the
// defaults. Single members may be null, as each is tested before use.
void fx_set_batch_item_sinks(const FxBatchItemSinks* sinks) { g_item_sinks = sinks ? *sinks : kDefaultItemSinks; }

const FxBatchItemSinks& fx_batch_item_sinks() { return g_item_sinks; }

// Reads the count from byte 0, the centre at 16, the offsets at 32 and the keys right after them.
// Three items need 32 + 3 * 20 = 92 bytes, with the keys at 80. On failure out is left untouched.
bool fx_read_item_set(const uint8_t* bytes, size_t size, BatchItemSet* out) {
  // The 16-byte alignment is needed because the offsets are used in place as Vec4; the size test
  // comes before the first read.
  if (!bytes || reinterpret_cast<uintptr_t>(bytes) % 16 != 0 || size < 32) return false;
  const uint32_t n = bytes[0];
  if (n > kMaxBatchItems || size < 32 + size_t(n) * (sizeof(Vec4) + sizeof(uint32_t))) return false;
  out->count = uint8_t(n);
  std::memcpy(&out->centre, bytes + 16, sizeof(Vec4));
  // Both arrays point into the caller's bytes, which must outlive the set and every batch that
  // uses it.
  out->offsets = reinterpret_cast<const Vec4*>(bytes + 32);
  out->model_keys = reinterpret_cast<const uint32_t*>(bytes + 32 + n * sizeof(Vec4));
  return true;
}

void fx_init_batch(const BatchItemSet* items, uint32_t slot_count, ParticleBatch* batch, const CompositeEffect* effect,
                   uint32_t seed) {
  // Capped before allocating so that the arrays match the byte-sized count kept in the batch. At
  // least one element is requested even for an empty batch.
  const uint32_t n = std::min<uint32_t>(slot_count, 255);
  auto* slots = static_cast<BatchSlot*>(arena_alloc(sizeof(BatchSlot) * (n ? n : 1), 16));
  auto* entries = static_cast<HandleSlot*>(arena_alloc(sizeof(HandleSlot) * (n ? n : 1), 2));
  fx_init_batch_in(items, n, slots, entries, batch, effect, seed);
}

// Sets up a batch on arrays the caller owns. They must hold slot_count elements, up to 255, and
// last as long as the batch.
void fx_init_batch_in(const BatchItemSet* items, uint32_t slot_count, BatchSlot* slots, HandleSlot* entries,
                      ParticleBatch* batch, const CompositeEffect* effect, uint32_t seed) {
  std::memset(batch, 0, sizeof *batch);
  batch->effect = effect;
  batch->items = items && items->count <= kMaxBatchItems && (items->count == 0 || (items->offsets && items->model_keys))
                 ? items
                 : &kNoItems;
  batch->slot_count = uint8_t(std::min<uint32_t>(slot_count, 255));
  batch->slots = slots;
  core_init_handle_pool(batch->slot_count, &batch->ids, entries);
  core_reset_handle_pool(&batch->ids);
  batch->seed = seed;
}

void fx_empty_batch(ParticleBatch* batch) {
  // A zeroed batch that was never set up has no slots and no pool to reset. Otherwise the batch
  // can be filled again at once, with its effect, items and seed kept.
  if (batch->slots) core_reset_handle_pool(&batch->ids);
  batch->live_count = 0;
}

// The new slot goes to index live_count, the same index the pool records for its handle; the two
// must stay equal for refreshes to find it.
GenHandle fx_emit_into_batch(const Mat34& factor2, const Vec4& velocity, ParticleBatch* batch, const Mat34& factor1,
                             float time, float previous_time, uint32_t seed, uint32_t item_mask) {
  GenHandle h{};
  if (batch->live_count >= batch->slot_count || !core_handle_acquire(&batch->ids, batch->live_count, &h)) return GenHandle{};
  BatchSlot& s = batch->slots[batch->live_count];
  std::memset(&s, 0, sizeof s);
  s.factor1 = factor1;
  s.factor2 = factor2;
  Mat34 product;
  mat34_mul(factor1, factor2, &product);
  s.min_scale = smallest_axis_scale(product);
  s.velocity[0] = velocity.x, s.velocity[1] = velocity.y, s.velocity[2] = velocity.z;
  s.time = time;
  s.previous_time = previous_time;
  s.seed = seed;
  s.item_mask = item_mask;
  // The pool entry is kept in the slot so that ageing can rebuild the handle from it and the
  // entry's current generation.
  s.entry = uint8_t(h.value >> 16);
  s.keep_alive = 1;
  s.colour_slot = 0;
  batch->live_count++;
  return h;
}

GenHandle fx_emit_batch_burst(ParticleBatch* batch, const Mat34& transform, float time, float previous_time, uint32_t seed) {
  Mat34 translation, linear = transform;
  // The translation becomes the first factor and the linear part the second, so the slot's product
  // equals the transform passed in.
  mat34_from_translation(&translation, Vec4{transform.r[0].w, transform.r[1].w, transform.r[2].w, 1});
  for (Vec4& r : linear.r) r.w = 0;
  return fx_emit_into_batch(linear, Vec4{0, 0, 0, 0}, batch, translation, time, previous_time, seed, 0xffffffffu);
}

uint32_t fx_age_batch(ParticleBatch* batch) {
  uint32_t i = 0;
  while (i < batch->live_count) {
    BatchSlot& s = batch->slots[i];
    if (s.keep_alive) {
      s.keep_alive--;
      ++i;
      continue;
    }
    const GenHandle dead = GenHandle::make(s.entry, batch->ids.slots[s.entry].generation);
    core_handle_release(&batch->ids, dead);
    const uint32_t last = batch->live_count - 1u;
    if (i != last) {
      // This copy also replaces s.entry, so the handle built on the next line belongs to the moved
      // slot and no longer to the dead one.
      s = batch->slots[last];
      const GenHandle moved = GenHandle::make(s.entry, batch->ids.slots[s.entry].generation);
      core_handle_move(&batch->ids, moved, uint16_t(i));
    }
    batch->live_count--;
  }
  return batch->live_count;
}

void fx_refresh_batch_slot(ParticleBatch* batch, GenHandle handle, float time, float previous_time) {
  uint16_t index;
  // The index is checked as well as the handle, so one that no longer leads to a live slot changes
  // nothing.
  if (!batch || !core_handle_resolve(batch->ids, handle, &index) || index >= batch->live_count) return;
  BatchSlot& s = batch->slots[index];
  s.time = time;
  s.previous_time = previous_time;
  s.keep_alive = 1;
}

// Returns true only on entering the window between 0 and lead; the caller must then emit so that
// event->handle names the slot that later polls refresh.
bool fx_poll_event(FxEvent* event, ParticleBatch* batch, float first, float bt, bool reevaluate, float lead) {
  const float diff = event->time - first;
  if (reevaluate) {
    if (diff > lead) {
      event->state = 0;
    } else if (diff <= 0) {
      event->state = 2;
    } else if (event->state != 1) {
      event->state = 1;
      return true;
    }
  }
  switch (event->state) {
    case 0:
      if (diff <= 0) {
        event->state = 2;
      } else if (diff <= lead) {
        event->state = 1;
        return true;
      }
      break;
    case 1:
      // Once the event is over its slot is no longer refreshed and leaves the batch through
      // ageing.
      if (diff <= 0) event->state = 2;
      else fx_refresh_batch_slot(batch, event->handle, diff, event->time - bt);
      break;
    default: break;
  }
  return false;
}

void fx_fire_event_burst(FxEvent* event, ParticleBatch* batch, float first, float bt, const Mat34& transform) {
  // Each firing takes a number from the shared random state, so repeated events look different and
  // the order of firing affects the results.
  event->handle = fx_emit_batch_burst(batch, transform, event->time - first, event->time - bt, rand_next(&g_rand_state));
}

// Like fx_fire_event_burst, but with a velocity for the items and the two factors chosen by the
// caller.
GenHandle fx_emit_timed_burst(FxEvent* event, const Vec4& velocity, ParticleBatch* batch, float first, float bt,
                              const Mat34& factor1, const Mat34& factor2) {
  event->handle = fx_emit_into_batch(factor2, velocity, batch, factor1, event->time - first, event->time - bt, rand_next(&g_rand_state),
                                 0xffffffffu);
  return event->handle;
}

void fx_emit_event_frames(FxEvent* event, ParticleBatch* batch, float first, float bt, const Mat34& factor1, const Mat34& factor2,
                          uint32_t item_mask) {
  event->handle = fx_emit_into_batch(factor2, Vec4{0, 0, 0, 0}, batch, factor1, event->time - first, event->time - bt,
                                 rand_next(&g_rand_state), item_mask);
}

// Puts the first factor's origin on the point and cancels the shift in the second, so the product
// is still `matrix`. With the identity and the point (1, 0, 0) the factors translate by +1 and -1
// along x.
void fx_emit_burst_at_point(const Mat34& matrix, const Vec4& point, FxEvent* event, ParticleBatch* batch, float alpha, float bt) {
  Mat34 first = matrix, back;
  const Vec4 at = mat34_transform_point(matrix, point);
  first.r[0].w = at.x, first.r[1].w = at.y, first.r[2].w = at.z;
  mat34_from_translation(&back, Vec4{-point.x, -point.y, -point.z, 1});
  fx_emit_event_frames(event, batch, alpha, bt, first, back, 0xffffffffu);
}

// The product (matrix * quotient) * inverse(quotient) is matrix again. quotient must be a rotation
// and translation without scale, or the rigid inverse does not cancel it.
void fx_emit_event_rigid(FxEvent* event, ParticleBatch* batch, float alpha, float bt, const Mat34& matrix, const Mat34& quotient,
                         uint32_t item_mask) {
  Mat34 first, second;
  mat34_mul(matrix, quotient, &first);
  mat34_inverse_rigid(&second, quotient);
  fx_emit_event_frames(event, batch, alpha, bt, first, second, item_mask);
}

Vec4 fx_random_signs4(const Vec4& x_axis) {
  // The 0.5 makes floor round to the nearest whole number, so inputs from 2^30 upwards give +1 and
  // smaller ones -1.
  const auto s = [](float value) { return 2.0f * std::floor(value * 0x1p-31f + 0.5f) - 1.0f; };
  return Vec4{s(x_axis.x), s(x_axis.y), s(x_axis.z), s(x_axis.w)};
}

// Mixes the axis with a perpendicular direction: coefficient is the cosine to the axis and the
// angle picks the side. The axis must have unit length for the result to have it too.
Vec4 fx_tangent_offset(float sin_a, float cos_a, const Vec4& axis, float coefficient) {
  Vec4 p, q;
  if (axis.x * axis.x + axis.z * axis.z > 0x1p-20f) {
    const float l = 1.0f / std::sqrt(axis.x * axis.x + axis.z * axis.z);
    p = Vec4{axis.z * l, 0, -axis.x * l, 0};
  } else {
    const float l = 1.0f / std::sqrt(axis.y * axis.y + axis.z * axis.z);
    p = Vec4{0, axis.z * l, -axis.y * l, 0};
  }
  // q = u x p completes the frame about u.
  q = Vec4{axis.y * p.z - axis.z * p.y, axis.z * p.x - axis.x * p.z, axis.x * p.y - axis.y * p.x, 0};
  const float s = std::sqrt(std::max(0.0f, 1.0f - coefficient * coefficient));
  return Vec4{(p.x * cos_a + q.x * sin_a) * s + axis.x * coefficient, (p.y * cos_a + q.y * sin_a) * s + axis.y * coefficient,
              (p.z * cos_a + q.z * sin_a) * s + axis.z * coefficient, 0};
}

// Draws the batch without ageing it or moving its clocks; slot times come from emission and
// refreshes.
void fx_update_batch(ParticleBatch* batch, DrawLayer* layers) {
  if (!batch || !batch->live_count || !batch->effect || !layers) return;
  const CompositeEffect& c = *batch->effect;
  // Point trails: one CPU point per live carrier.
  EmitterInstance* trails[2] = {};
  PrebuiltVertexWriter writers[2] = {};
  uint32_t seed = batch->seed;
  for (int k = 0; k < 2; ++k) {
    const EmitterDesc& d = c.point_trails[k].desc;
    if (!d.instance_kind) continue;
    seed = batch_seed_step(seed);
    Mat34 id;
    mat34_identity(&id);
    trails[k] = fx_spawn_prebuilt_emitter(&d, id, seed);
    // Room is reserved for one point per live slot, the most the loop can write; a trail without
    // room is dropped.
    if (trails[k] && !fx_reserve_prebuilt_vertices(batch->live_count, &writers[k], trails[k])) trails[k] = nullptr;
  }
  const bool lit = c.light.light_length > 0;
  // Item meshes route their redirected material layers to 2 and 6.
  const uint8_t saved_routes[2] = {g_gfx_pass_state.other[0], g_gfx_pass_state.other[1]};
  gfx_set_pass_layer_routes(2, 6);
  Vec4 lo{INFINITY, INFINITY, INFINITY, 0}, hi{-INFINITY, -INFINITY, -INFINITY, 0};
  for (uint32_t i = 0; i < batch->live_count; ++i) {
    const BatchSlot& s = batch->slots[i];
    // A carrier past the composite's end draws nothing and does not widen the bounds, though its
    // slot stays until ageing removes it.
    if (s.time > c.max_time) continue;
    Mat34 local, w, wp;
    mat34_mul(s.factor1, s.factor2, &local);
    // The same carrier pose goes through both cameras, so the previous pose of its items includes
    // the camera's movement.
    mat34_mul(g_game_camera.cur.transform, local, &w);
    mat34_mul(g_game_camera.prev.transform, local, &wp);
    const Vec4 origin{w.r[0].w, w.r[1].w, w.r[2].w, 1};
    lo = Vec4{std::min(lo.x, origin.x), std::min(lo.y, origin.y), std::min(lo.z, origin.z), 0};
    hi = Vec4{std::max(hi.x, origin.x), std::max(hi.y, origin.y), std::max(hi.z, origin.z), 0};
    uint32_t es = s.seed;
    for (int k = 0; k < 5; ++k) {
      const TimedEmitter& t = c.carrier_emitters[k];
      es = batch_seed_step(es);
      const float d = s.time - t.start;
      // The window stays open for the emission span plus one particle life. With a span of 0.5 and
      // a max_life of 1 the emitter is spawned while d is above 0 and up to 1.5.
      if (!(d > 0 && d <= t.desc.max_life + t.span)) continue;
      EmitterInstance* m = fx_spawn_emitter(w, &t.desc, es, d);
      if (!m) continue;
      m->switch_time = 0.0;
      m->end_time = t.span;
      fx_submit_emitter_to(m, layers, k == 1 ? kSecondLayer : kCarrierLayer);
    }
    for (int k = 0; k < 2; ++k) {
      if (!trails[k]) continue;
      const float age = s.time - c.point_trails[k].start, l = c.point_trails[k].desc.max_life;
      if (!(std::fabs(age - l / 2) <= l / 2)) continue;
      float* p = reinterpret_cast<float*>(writers[k].cursor);
      p[0] = origin.x, p[1] = origin.y, p[2] = origin.z, p[3] = age;
      writers[k].cursor += 16;
    }
    if (lit && g_item_sinks.light) g_item_sinks.light(c.light_args, c.light, origin, s.time);
    update_items(layers, *batch, s, w, wp);
  }
  gfx_set_pass_layer_routes(saved_routes[0], saved_routes[1]);
  // Last reserved first: each finish gives its arena block back.
  for (int k = 1; k >= 0; --k) {
    if (!trails[k]) continue;
    const uint32_t n = uint32_t((writers[k].cursor - writers[k].begin) / 16);
    Vec4 centre{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2, 0};
    const float dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
    // The sphere surrounds the carriers' origins; with no points written its radius is 0.
    centre.w = n ? std::sqrt(dx * dx + dy * dy + dz * dz) / 2 : 0;
    // The sphere is given as an offset from the descriptor's own bounds.
    const float* bs = trails[k]->desc->bounds_sphere;
    const Vec4 offset{centre.x - bs[0], centre.y - bs[1], centre.z - bs[2], centre.w - bs[3]};
    // Runs even when no point was written, because the reserved block must be given back; only
    // trails with points are queued.
    fx_finish_prebuilt_emitter(trails[k], offset, &writers[k], n, writers[k].begin, writers[k].cursor);
    if (n) fx_queue_prebuilt_emitter_to(trails[k], layers, k == 0 ? kSecondLayer : kTrailLayer1);
  }
}
