// The scatter sphere's window step and cell generation: every value of a
// cell comes from seeds of (sphere seed, band, cell, lane), so a cell that
// re-enters a window is generated again identically.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math/rotation.h"
#include "core/memory/arena.h"
#include "env/sky/scatter_sphere.h"
#include "render/draw/model_submit.h"

namespace {

// The three constants are mixed into the seeds by exclusive or, so that the band, influencer and
// lane streams of one cell differ. Changing one of them changes the generated layout.
constexpr uint32_t kBandSeed = 0x246E5D8Au;
constexpr uint32_t kInfluencerSeed = 0x2629409Fu;
constexpr uint32_t kLaneRowSeed = 0x07383994u;
// A word scaled by this lies in 0 to 1, and 1 itself can occur because the largest words round up
// to 2^32 as floats.
constexpr float kCellWordScale = 1.0f / 4294967296.0f;
constexpr float kCellHalfWordScale = 2.0f / 4294967296.0f;
// Each influencer reads w[0] to w[13]. A new random value needs a larger count here, which also
// moves the words of the later influencers.
constexpr uint32_t kInfluencerWords = 14;
constexpr uint32_t kInstanceWords = 16;

// The word goes in unscaled, so width is the step per unit of a 32-bit word and the whole span is
// width x 2^32.
float pair_at(const SpherePair& p, uint32_t word) { return p.low + p.width * float(word); }
// Squares the size but keeps the sign, so -0.5 gives -0.25 and an even spread over -1 to 1 gathers
// around 0.
float signed_square(float x) { return x * std::fabs(x); }

// floor(x) as rint(2x - 0.5) >> 1, limited to the int range (0 when x is
// not finite).
int32_t sphere_cell_floor(float x) {
  if (!std::isfinite(x)) return 0;
  // This relies on the default rounding of ties to even: 2.0 gives 3.5, rounds to 4 and halves to
  // 2, while -0.25 gives -1 and shifts down to cell -1.
  const double r = std::nearbyint(2.0 * double(x) - 0.5);
  // The limit applies to the doubled value, so the result lies between -1073741824 and 1073741823.
  const double limited = std::clamp(r, -2147483648.0, 2147483647.0);
  return int32_t(int64_t(limited) >> 1);
}

// Chooses by weight with the word: the first whose running sum reaches
// word x 2^-32 x total; the last when none.
uint32_t pick_weighted(const float* weights, uint32_t count, uint32_t word) {
  if (count <= 1) return 0;
  float total = 0.0f;
  for (uint32_t i = 0; i < count; ++i) total += weights[i];
  // With weights 1, 2, 1 and the word 2^31, x starts at 2, falls to 1 after the first weight and
  // to -1 after the second, so index 1 is chosen.
  float x = float(word) * kCellWordScale * total;
  for (uint32_t i = 0; i < count; ++i) {
    x -= weights[i];
    if (x <= 0.0f) return i;
  }
  return count - 1;
}

Mat34 yaw_pitch(float pitch, float yaw) {
  Mat34 out;
  mat34_from_yaw_pitch_sc(&out, Vec4{std::sin(pitch), std::sin(yaw), 0, 0}, Vec4{std::cos(pitch), std::cos(yaw), 1, 1});
  return out;
}

Mat34 turn_y(float angle) {
  Mat34 out;
  mat34_rotation_y(&out, angle);
  return out;
}

// Collects the influencers of cell c and of its neighbours within reach, with positions relative
// to the start of c. Each neighbour is seeded by its own index, so adjacent cells see the same
// influencers and their effect runs on across the cell border. The band needs at least one lane.
uint32_t sphere_influencers(const ScatterSphere& s, const ScatterBand& band, int32_t c, uint32_t t,
                            ScatterInfluencer* out, uint32_t* words) {
  const float l0 = band.lanes[0].angle, l1 = band.lanes[band.lane_count - 1].angle;
  const ScatterSphereParams& p = *s.params;
  uint32_t n = 0;
  for (int32_t j = c - band.reach_cells; j <= c + int32_t(band.reach_cells); ++j) {
    RandState r;
    rand_seed_taus88(t ^ uint32_t(j) ^ kInfluencerSeed, &r);
    // The count runs from influencers_min to influencers_min + influencers_range - 1, so the range
    // must not be 0. A minimum of 2 with a range of 3 gives 2, 3 or 4.
    const uint32_t count = s.influencers_min + rand_next(&r) % s.influencers_range;
    if (count == 0) continue;
    rand_fill(words, &r, int(kInfluencerWords * count));
    for (uint32_t q = 0; q < count && n < band.influencer_capacity; ++q) {
      const uint32_t* w = words + q * kInfluencerWords;
      ScatterInfluencer& f = out[n++];
      const float lateral = l0 + float(w[0]) * kCellWordScale * (l1 - l0);
      const float along = float(j - c) * band.cell_angle + float(w[1]) * kCellWordScale * band.cell_angle;
      const float rl = pair_at(s.radius_lateral, w[2]), ra = pair_at(s.radius_along, w[3]);
      // A radius that is not positive gives a zero inverse, and then the distance along that axis
      // counts as 0 everywhere.
      f.inv_lateral = rl > 0.0f ? 1.0f / rl : 0.0f;
      f.inv_along = ra > 0.0f ? 1.0f / ra : 0.0f;
      // With the terms precomputed, l * inv_lateral + lateral_term in sphere_fill_lanes equals (l
      // - lateral) / radius.
      f.lateral_term = -lateral * f.inv_lateral;
      f.along_term = -along * f.inv_along;
      const float d = float(w[4]) * kCellHalfWordScale - 1.0f;
      // One random factor is shared by the three axes and each axis multiplies in its own, so an
      // influencer changes both the overall size and the proportions.
      const float shared = p.size_centre + p.size_amount * signed_square(d);
      for (int k = 0; k < 3; ++k) {
        const float e = float(w[5 + k]) * kCellHalfWordScale - 1.0f;
        f.size[k] = (p.size_axis_centre[k] + p.size_axis_amount[k] * signed_square(e)) * shared;
      }
      f.gap = pair_at(s.gap_factor, w[8]);
      f.model_bonus = pair_at(s.model_bonus, w[9]);
      f.channel_bonus = pair_at(s.channel_bonus, w[10]);
      f.offset_bonus = pair_at(s.offset_bonus, w[11]);
      f.model = uint8_t(s.model_count ? w[12] % s.model_count : 0);
      f.channel = uint8_t(w[13] % std::max<uint32_t>(1, s.channels));
    }
  }
  return n;
}

// Places the lanes of cell c into its slots; returns the instance count.
uint32_t sphere_fill_lanes(const ScatterSphere& s, uint32_t band_index, int32_t c, uint32_t t,
                           const ScatterInfluencer* inf, uint32_t inf_count, ScatterInstance* slots, float* weights) {
  const ScatterBand& band = s.bands[band_index];
  // The scratch of 512 floats is split in two halves, which leaves room for at most 256 models and
  // 256 channels.
  float* model_w = weights;
  float* channel_w = weights + 256;
  const uint32_t channels = std::max<uint32_t>(1, s.channels);
  uint32_t placed = 0;
  for (uint32_t k = 0; k < band.lane_count; ++k) {
    const float l = band.lanes[k].angle;
    const float f0 = band.lanes[k].phase;
    RandState random;
    // The lane number sits in the high half of the seed, so each lane has its own stream and does
    // not depend on how many instances the lanes before it placed.
    rand_seed_taus88((k << 16) ^ uint32_t(c) ^ t ^ kLaneRowSeed, &random);
    float p = f0;
    const float end_z = f0 + band.cell_angle;
    const uint32_t lane_first = placed;
    while (true) {
      float h[3] = {1, 1, 1}, g = 1.0f, o = 0.0f;
      for (uint32_t i = 0; i < s.model_count; ++i) model_w[i] = 1.0f;
      for (uint32_t i = 0; i < channels; ++i) channel_w[i] = 1.0f;
      for (uint32_t i = 0; i < inf_count; ++i) {
        const ScatterInfluencer& f = inf[i];
        // The influence is taken at p, the near edge of the next instance, because its size is not
        // known yet.
        const float dx = l * f.inv_lateral + f.lateral_term, dy = p * f.inv_along + f.along_term;
        // The weight m falls from 1 at the influencer to 0 at its radius. At half the radius n is
        // 0.25 and m is 0.75, so a size of 2 multiplies h by 0.25 + 1.5 = 1.75.
        const float n = std::clamp(dx * dx + dy * dy, 0.0f, 1.0f), m = 1.0f - n;
        for (int a = 0; a < 3; ++a) h[a] *= n + m * f.size[a];
        g *= n + m * f.gap;
        if (f.model < s.model_count) model_w[f.model] += m * f.model_bonus;
        channel_w[f.channel % channels] += m * f.channel_bonus;
        o += m * f.offset_bonus;
      }
      uint32_t w[kInstanceWords];
      // The full set of words is drawn before the fit test, and the animation words below come
      // from the same stream. Changing how many are drawn alters the rest of the lane.
      rand_fill(w, &random, int(kInstanceWords));
      for (uint32_t i = 0; i < s.model_count; ++i) model_w[i] *= float(s.slots[i].weights[band_index]);
      const uint32_t model = s.model_count ? pick_weighted(model_w, s.model_count, w[0]) : 0;
      const ScatterModel* sm = s.model_count ? &s.models[model] : nullptr;
      const float b = pair_at(band.scale, w[1]);
      const float q = sm ? pair_at(sm->size, w[6]) : 1.0f;
      float scale[3];
      for (int a = 0; a < 3; ++a)
        scale[a] = b * h[a] * pair_at(band.scale_axes[a], w[2 + a]) * q * (sm ? pair_at(sm->factors[a], w[7 + a]) : 1.0f);
      const float limit = pair_at(band.height, w[10]);
      const float top = sm ? (sm->box_centre.y + sm->box_half.y) * scale[1] : 0.0f;
      // Reduces the height alone: a top of 6 under a limit of 3 halves scale[1] and leaves the
      // width as it was.
      if (top > limit && top > 0.0f) scale[1] *= limit / top;
      const float footprint = s.model_count ? s.slots[model].footprint : 0.0f;
      // Dividing by the radius turns the length into an angle. A footprint of 2 at scale 1 on a
      // radius of 100 gives 0.02, and the instance takes up 0.04 of the lane.
      const float half = footprint * scale[0] * s.inv_radius;
      const float centre = p + half;
      const float end = centre + half;
      // The negated test also stops the lane when end is not a number. The slots are shared by the
      // lanes of the cell, so a full cell stops the later lanes too.
      if (!(end <= end_z) || placed >= band.slots) break;
      const float gap = pair_at(band.gap, w[5]) * scale[0] * g;
      const float next = end + gap;
      const float lateral = l + pair_at(band.jitter, w[11]);
      // Two bits of the word choose one of four quarter turns. The scale multiplies the rows of
      // the matrix below and so acts after the turn, which keeps scale[0] along x whichever turn
      // is chosen.
      float cs = (w[12] & 1u) ? 0.0f : 1.0f, sn = (w[12] & 1u) ? 1.0f : 0.0f;
      if (w[12] & 2u) {
        cs = -cs;
        sn = -sn;
      }
      const uint32_t channel = pick_weighted(channel_w, channels, w[13]);
      o += pair_at(s.music_offset, w[14]);
      const Mat34 local{{{scale[0] * cs, 0, scale[0] * sn, 0}, {0, scale[1], 0, 0}, {-scale[2] * sn, 0, scale[2] * cs, 0}}};
      Mat34 posed;
      mat34_postmul_rot(local, s.pole, &posed);
      ScatterInstance& inst = slots[placed++];
      mat34_premul_rot(yaw_pitch(lateral, centre), posed, &inst.transform);
      inst.model = uint8_t(model);
      inst.channel = uint8_t(channel);
      inst.music_offset = o;
      inst.random = w[15];
      std::fill(inst.anim, inst.anim + 4, 0.0f);
      if (sm && sm->anim_kind == 0) {
        uint32_t a[3];
        rand_fill(a, &random, 3);
        float rate = pair_at(sm->rate, a[0]);
        if (a[1] & 0x1000u) rate = -rate;
        inst.anim[0] = rate;
        inst.anim[1] = pair_at(sm->phase, a[1]);
      } else if (sm && sm->anim_kind == 1) {
        uint32_t a[5];
        rand_fill(a, &random, 5);
        float rate = pair_at(sm->rate, a[0]);
        if (a[4] & 0x1000u) rate = -rate;
        const float angle_a = pair_at(sm->angle_a, a[2]);
        inst.anim[0] = rate;
        inst.anim[1] = pair_at(sm->phase, a[1]);
        inst.anim[2] = angle_a;
        // Stored as a difference, so that the draw gets the angle as anim[2] + anim[3] x spring
        // position.
        inst.anim[3] = pair_at(sm->angle_b, a[3]) - angle_a;
      }
      // Stopping before p is replaced keeps p finite for the share worked out below.
      if (!std::isfinite(next)) break;
      p = next;
    }
    // The room left past the stop is shared among the gaps in front of
    // the lane's instances.
    const uint32_t n = placed - lane_first;
    if (n == 0) continue;
    // If 0.3 is left and three instances were placed, they move by 0.1, 0.2 and 0.3. The last gap
    // may have carried p past the end, and then the share is negative and draws them back.
    const float share = (end_z - p) / float(n);
    for (uint32_t i = 1; i <= n; ++i) {
      ScatterInstance& inst = slots[lane_first + i - 1];
      mat34_premul_rot(turn_y(float(i) * share), inst.transform, &inst.transform);
    }
  }
  return placed;
}

// Boxes the instances in a frame turned to the middle of the cell, where the box fits more closely
// than in the sphere's own axes. It reads cell->count, so the lanes must have been filled first.
void sphere_cell_bounds(const ScatterSphere& s, const ScatterBand& band, WindowCell* cell) {
  float lo_phase = 1e30f, hi_phase = -1e30f;
  for (uint32_t k = 0; k < band.lane_count; ++k) {
    lo_phase = std::min(lo_phase, band.lanes[k].phase);
    hi_phase = std::max(hi_phase, band.lanes[k].phase);
  }
  const float x = 0.5f * (band.lanes[0].angle + band.lanes[band.lane_count - 1].angle);
  const float y = 0.5f * (lo_phase + hi_phase + band.cell_angle);
  const Mat34 fc = yaw_pitch(x, y);
  // The transpose serves as the inverse because fc is a pure rotation.
  const Mat34 fct{{{fc.r[0].x, fc.r[1].x, fc.r[2].x, 0}, {fc.r[0].y, fc.r[1].y, fc.r[2].y, 0}, {fc.r[0].z, fc.r[1].z, fc.r[2].z, 0}}};
  Vec4 lo{1e30f, 1e30f, 1e30f, 0}, hi{-1e30f, -1e30f, -1e30f, 0};
  bool any = false;
  const auto* inst = static_cast<const ScatterInstance*>(cell->instances);
  for (uint32_t i = 0; i < cell->count; ++i) {
    const ScatterModel& m = s.models[inst[i].model];
    if (!m.model) continue;  // an unresolved model is neither boxed nor drawn
    Mat34 in_cell;
    mat34_mul(fct, inst[i].transform, &in_cell);
    Aabb box;
    gfx_transform_aabb(in_cell, &box, Aabb{m.box_centre, m.box_half});
    lo = Vec4{std::min(lo.x, box.centre.x - box.half.x), std::min(lo.y, box.centre.y - box.half.y),
              std::min(lo.z, box.centre.z - box.half.z), 0};
    hi = Vec4{std::max(hi.x, box.centre.x + box.half.x), std::max(hi.y, box.centre.y + box.half.y),
              std::max(hi.z, box.centre.z + box.half.z), 0};
    any = true;
  }
  if (!any) lo = hi = Vec4{0, 0, 0, 0};  // an empty union is a zero box
  const Vec4 k{0.5f * (lo.x + hi.x), 0.5f * (lo.y + hi.y), 0.5f * (lo.z + hi.z), 1};
  const Vec4 e{0.5f * (hi.x - lo.x), 0.5f * (hi.y - lo.y), 0.5f * (hi.z - lo.z), 0};
  const Vec4 centre = mat34_transform_point(fc, k);
  cell->sphere = Vec4{centre.x, centre.y, centre.z, std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z)};
  // Maps the cube from -1 to 1 onto the box, and fc then carries it back into the frame of the
  // instances.
  const Mat34 axes{{{e.x, 0, 0, k.x}, {0, e.y, 0, k.y}, {0, 0, e.z, k.z}}};
  mat34_mul(fc, axes, &cell->box);
}

void sphere_fill_cells(const ScatterSphere& s, const WindowRun* runs, uint32_t run_count, uint32_t band_index,
                       uint32_t t) {
  const ScatterBand& band = s.bands[band_index];
  const uint32_t most = std::max(s.influencers_min + s.influencers_range - 1u, 1u);
  const size_t bytes = sizeof(ScatterInfluencer) * (band.influencer_capacity + 1u) +
                       sizeof(uint32_t) * kInfluencerWords * most + sizeof(float) * 512 + 256;
  // Without enough scratch the cells are emptied, so that instances left from their earlier use
  // are not drawn in the wrong place.
  if (bytes >= arena_free_bytes()) {
    for (uint32_t r = 0; r < run_count; ++r)
      for (uint32_t i = 0; i < runs[r].count; ++i) runs[r].cells[i].count = 0;
    return;
  }
  uint8_t* mark = arena_scratch_mark();
  auto* inf = static_cast<ScatterInfluencer*>(arena_scratch_alloc(sizeof(ScatterInfluencer) * (band.influencer_capacity + 1u), 16));
  auto* words = arena_scratch_array<uint32_t>(kInfluencerWords * most);
  auto* weights = arena_scratch_array<float>(512);
  for (uint32_t r = 0; r < run_count; ++r)
    for (uint32_t i = 0; i < runs[r].count; ++i) {
      WindowCell* cell = &runs[r].cells[i];
      const int32_t c = runs[r].first + int32_t(i);
      const uint32_t n = sphere_influencers(s, band, c, t, inf, words);
      cell->count = uint16_t(sphere_fill_lanes(s, band_index, c, t, inf, n, static_cast<ScatterInstance*>(cell->instances), weights));
      sphere_cell_bounds(s, band, cell);
    }
  arena_scratch_restore(mark);
}

}  // namespace

// Moves the sphere to the given time and fills the cells that enter each band's window. On the
// first call the previous time equals the current one, so the draw sees no motion.
void env_sphere_update(ScatterSphere* sphere, float time, bool first) {
  sphere->previous_time = first ? time : sphere->time;
  sphere->time = time;
  if (!sphere->params) return;
  RandState random;
  rand_seed_taus88(sphere->seed ^ kBandSeed, &random);
  for (uint32_t n = 0; n < sphere->band_count; ++n) {
    const ScatterBand& band = sphere->bands[n];
    WindowRing& ring = sphere->rings[n];
    const int32_t c = sphere_cell_floor(time * band.cells_per_second);
    // Drawn before the check for cells, so a band without a ring does not shift the seeds of the
    // bands after it.
    const uint32_t t = rand_next(&random);
    if (!ring.cells) continue;
    WindowRun runs[kWindowRunsMax];
    const uint32_t count = std::min<uint32_t>(band.window, ring.capacity);
    const uint32_t run_count = env_window_ring_advance(&ring, runs, c, count);
    if (run_count) sphere_fill_cells(*sphere, runs, run_count, n, t);
  }
}
