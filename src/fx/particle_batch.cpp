/*
 * Keeps a fixed-capacity set of live effect carriers and turns them into emitters and point trails
 * each frame. Live slots stay packed at the front of the array, while a handle pool maps the
 * handles given to callers onto slots that move. An event is polled first; when the poll returns
 * true the caller fires the burst, and later polls refresh its slot through the stored handle.
 * fx_age_batch drops slots that were not refreshed, and fx_update_batch draws those that remain.
 */
#include "fx/particle_batch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/arena.h"
#include "core/frame_state.h"
#include "core/random.h"
#include "fx/composite_effect.h"
#include "fx/emitter_instance.h"
#include "fx/particle_system.h"
#include "render/draw_records.h"

namespace {

const BatchItemSet kNoItems = {};

// Returns the length of the shortest column of the 3x3 part. Squares are compared so that one
// square root is enough: lengths 2, 1 and 0.5 give 0.5.
float smallest_axis_scale(const Mat34& m) {
  float best = INFINITY;
  for (int c = 0; c < 3; ++c) {
    const float x = (&m.r[0].x)[c], y = (&m.r[1].x)[c], z = (&m.r[2].x)[c];
    best = std::min(best, x * x + y * y + z * z);
  }
  return std::sqrt(best);
}

uint32_t batch_seed_step(uint32_t x) { return x * 1664525u + 1013904223u; }

constexpr uint32_t kCarrierLayer = 7, kSecondLayer = 13, kTrailLayer1 = 10;

}  // namespace

void fx_init_batch(const BatchItemSet* items, uint32_t slot_count, ParticleBatch* b, const CompositeEffect* effect,
                   uint32_t seed) {
  std::memset(b, 0, sizeof *b);
  b->effect = effect;
  // An item set that is too large or lacks its arrays is replaced by the empty set, so b->items is
  // never null.
  b->items = items && items->count <= kMaxBatchItems && (items->count == 0 || (items->offsets && items->model_keys))
                 ? items
                 : &kNoItems;
  // Counts and pool entries are stored in bytes, hence the cap of 255.
  b->slot_count = uint8_t(std::min<uint32_t>(slot_count, 255));
  b->slots = static_cast<BatchSlot*>(arena_alloc(sizeof(BatchSlot) * (b->slot_count ? b->slot_count : 1), 16));
  auto* entries = static_cast<HandleSlot*>(arena_alloc(sizeof(HandleSlot) * (b->slot_count ? b->slot_count : 1), 2));
  core_init_handle_pool(b->slot_count, &b->ids, entries);
  core_reset_handle_pool(&b->ids);
  b->seed = seed;
}

// Appends at live_count and returns an empty handle when the batch is full. factor1 * factor2 is
// the carrier's pose.
GenHandle fx_emit_into_batch(const Mat34& factor2, const Vec4& velocity, ParticleBatch* b, const Mat34& factor1,
                             float time, float previous_time, uint32_t seed, uint32_t item_mask) {
  GenHandle h{};
  if (b->live_count >= b->slot_count || !core_handle_acquire(&b->ids, b->live_count, &h)) return GenHandle{};
  BatchSlot& s = b->slots[b->live_count];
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
  s.entry = uint8_t(h.value >> 16);
  // Lets the new slot survive the next ageing pass even if nothing refreshes it before then.
  s.keep_alive = 1;
  s.colour_slot = 0;
  b->live_count++;
  return h;
}

// Splits m into its translation and its linear part, whose product is m again.
GenHandle fx_emit_batch_burst(ParticleBatch* b, const Mat34& m, float time, float previous_time, uint32_t seed) {
  Mat34 translation, linear = m;
  mat34_from_translation(&translation, Vec4{m.r[0].w, m.r[1].w, m.r[2].w, 1});
  for (Vec4& r : linear.r) r.w = 0;
  return fx_emit_into_batch(linear, Vec4{0, 0, 0, 0}, b, translation, time, previous_time, seed, 0xffffffffu);
}

// A slot emitted or refreshed survives one pass, which lowers keep_alive to 0; the next pass
// removes it unless a refresh came in between.
uint32_t fx_age_batch(ParticleBatch* b) {
  uint32_t i = 0;
  while (i < b->live_count) {
    BatchSlot& s = b->slots[i];
    if (s.keep_alive) {
      s.keep_alive--;
      ++i;
      continue;
    }
    // The handle must be built and released before the slot is overwritten below, because s is a
    // reference into the array.
    const GenHandle dead = GenHandle::make(s.entry, b->ids.slots[s.entry].generation);
    core_handle_release(&b->ids, dead);
    const uint32_t last = b->live_count - 1u;
    // The last slot fills the hole and its handle is pointed at the new index. i stays put so that
    // the moved slot is aged in this pass as well.
    if (i != last) {
      s = b->slots[last];
      const GenHandle moved = GenHandle::make(s.entry, b->ids.slots[s.entry].generation);
      core_handle_move(&b->ids, moved, uint16_t(i));
    }
    b->live_count--;
  }
  return b->live_count;
}

void fx_refresh_batch_slot(ParticleBatch* b, GenHandle h, float time, float previous_time) {
  uint16_t index;
  if (!b || !core_handle_resolve(b->ids, h, &index) || index >= b->live_count) return;
  BatchSlot& s = b->slots[index];
  s.time = time;
  s.previous_time = previous_time;
  s.keep_alive = 1;
}

bool fx_poll_event(FxEvent* e, ParticleBatch* b, float a, float bt, bool reevaluate, float lead) {
  const float diff = e->time - a;
  if (reevaluate) {
    if (diff > lead) {
      e->state = 0;
    } else if (diff <= 0) {
      e->state = 2;
    } else if (e->state != 1) {
      e->state = 1;
      return true;
    }
  }
  switch (e->state) {
    case 0:
      if (diff <= 0) {
        e->state = 2;
      } else if (diff <= lead) {
        e->state = 1;
        return true;
      }
      break;
    case 1:
      if (diff <= 0) e->state = 2;
      else fx_refresh_batch_slot(b, e->handle, diff, e->time - bt);
      break;
    default: break;
  }
  return false;
}

void fx_fire_event_burst(FxEvent* e, ParticleBatch* b, float a, float bt, const Mat34& m) {
  e->handle = fx_emit_batch_burst(b, m, e->time - a, e->time - bt, rand_next(&g_rand_state));
}

Vec4 fx_random_signs4(const Vec4& x) {
  // Inputs run up to 2^31 and the lower half gives -1, the upper half +1: 2^29 rounds to 0 and
  // becomes -1, 2^30 rounds to 1 and becomes +1.
  const auto s = [](float v) { return 2.0f * std::floor(v * 0x1p-31f + 0.5f) - 1.0f; };
  return Vec4{s(x.x), s(x.y), s(x.z), s(x.w)};
}

// Returns the unit direction whose cosine to the unit vector u is c, turned about u by the given
// angle. c = 1 returns u itself.
Vec4 fx_tangent_offset(float sin_a, float cos_a, const Vec4& u, float c) {
  Vec4 p, q;
  // Near the y axis x and z are too small to normalise, so the other branch builds p from y and z.
  if (u.x * u.x + u.z * u.z > 0x1p-20f) {
    const float l = 1.0f / std::sqrt(u.x * u.x + u.z * u.z);
    p = Vec4{u.z * l, 0, -u.x * l, 0};
  } else {
    const float l = 1.0f / std::sqrt(u.y * u.y + u.z * u.z);
    p = Vec4{0, u.z * l, -u.y * l, 0};
  }
  // q = u x p completes the frame about u.
  q = Vec4{u.y * p.z - u.z * p.y, u.z * p.x - u.x * p.z, u.x * p.y - u.y * p.x, 0};
  const float s = std::sqrt(std::max(0.0f, 1.0f - c * c));
  return Vec4{(p.x * cos_a + q.x * sin_a) * s + u.x * c, (p.y * cos_a + q.y * sin_a) * s + u.y * c,
              (p.z * cos_a + q.z * sin_a) * s + u.z * c, 0};
}

void fx_update_batch(ParticleBatch* b) {
  if (!b || !b->live_count || !b->effect) return;
  const CompositeEffect& c = *b->effect;
  // Point trails: one CPU point per live carrier.
  EmitterInstance* trails[2] = {};
  PrebuiltVertexWriter writers[2] = {};
  uint32_t seed = b->seed;
  for (int k = 0; k < 2; ++k) {
    const EmitterDesc& d = c.point_trails[k].desc;
    if (!d.instance_kind) continue;
    seed = batch_seed_step(seed);
    Mat34 id;
    mat34_identity(&id);
    trails[k] = fx_spawn_prebuilt_emitter(&d, id, seed);
    if (trails[k] && !fx_reserve_prebuilt_vertices(b->live_count, &writers[k], trails[k])) trails[k] = nullptr;
  }
  Vec4 lo{INFINITY, INFINITY, INFINITY, 0}, hi{-INFINITY, -INFINITY, -INFINITY, 0};
  for (uint32_t i = 0; i < b->live_count; ++i) {
    const BatchSlot& s = b->slots[i];
    if (s.time > c.max_time) continue;
    Mat34 local, w;
    mat34_mul(s.factor1, s.factor2, &local);
    mat34_mul(g_camera_frame, local, &w);
    const Vec4 origin{w.r[0].w, w.r[1].w, w.r[2].w, 1};
    lo = Vec4{std::min(lo.x, origin.x), std::min(lo.y, origin.y), std::min(lo.z, origin.z), 0};
    hi = Vec4{std::max(hi.x, origin.x), std::max(hi.y, origin.y), std::max(hi.z, origin.z), 0};
    uint32_t es = s.seed;
    for (int k = 0; k < 5; ++k) {
      const TimedEmitter& t = c.carrier_emitters[k];
      // The seed steps even for emitters that are skipped, so each emitter keeps its own seed as
      // others start and end.
      es = batch_seed_step(es);
      const float d = s.time - t.start;
      if (!(d > 0 && d <= t.desc.max_life + t.span)) continue;
      EmitterInstance* m = fx_spawn_emitter(w, &t.desc, es, d);
      if (!m) continue;
      m->switch_time = 0.0;
      m->end_time = t.span;
      fx_submit_emitter(m, k == 1 ? kSecondLayer : kCarrierLayer);
    }
    for (int k = 0; k < 2; ++k) {
      if (!trails[k]) continue;
      const float age = s.time - c.point_trails[k].start, l = c.point_trails[k].desc.max_life;
      // Accepts ages from 0 to l: with l = 2, an age of 0.5 is 0.5 from the middle and passes, 2.5
      // is 1.5 away and does not.
      if (!(std::fabs(age - l / 2) <= l / 2)) continue;
      float* p = reinterpret_cast<float*>(writers[k].cursor);
      p[0] = origin.x, p[1] = origin.y, p[2] = origin.z, p[3] = age;
      writers[k].cursor += 16;
    }
  }
  // Last reserved first: each finish gives its arena block back.
  for (int k = 1; k >= 0; --k) {
    if (!trails[k]) continue;
    // A point takes 16 bytes, three coordinates and an age, so the cursor's advance gives the
    // count.
    const uint32_t n = uint32_t((writers[k].cursor - writers[k].begin) / 16);
    Vec4 centre{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2, 0};
    const float dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
    centre.w = n ? std::sqrt(dx * dx + dy * dy + dz * dz) / 2 : 0;
    // The sphere is given as an offset from the descriptor's own bounds.
    const float* bs = trails[k]->desc->bounds_sphere;
    const Vec4 offset{centre.x - bs[0], centre.y - bs[1], centre.z - bs[2], centre.w - bs[3]};
    fx_finish_prebuilt_emitter(trails[k], offset, &writers[k], n, writers[k].begin, writers[k].cursor);
    if (n) fx_queue_prebuilt_emitter(trails[k], k == 0 ? kSecondLayer : kTrailLayer1);
  }
}
