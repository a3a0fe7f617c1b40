// The flare's passes over lanes, each written once over the lane
// operations of flare_lanes.h and made for each width: the rays' slices
// (a ray a lane), their writing into the strip, and the sprites (a flare a
// block of four lanes). Every operation is the one each lane does in the
// four-lane form, in the same order, so every width gives the same bits.
#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "data_tables/ui/hue_colours.h"
#include "fx/track/flare_lanes.h"
#include "fx/track/flare_rays.h"

// The sixteen-lane intrinsics' undefined starting vectors read as
// uninitialised to GCC 12, reported where the passes inline them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace {

// The rays of one slice of L::kLanes lanes of a batch, a ray a lane. Rows
// k hold the rays' k-th points; a ray past its last point repeats it.
//
// Plans the lanes [first_lane, first_lane + kLanes) of `batch`, walks them
// in their planes, then row by row places each point relative to the
// camera, pulls it, makes the segment that ends there and the vertex pair
// of the row before.
// Leaves each lane's point count, whether it may be drawn and its bounds,
// and its pairs in the rows of its group, each point as x, y, z, 0 (the
// rows' order of lanes: FlareBatchRows).
template <class L>
void flare_slice(FlareBatch* batch, uint32_t first_lane, float pull_value, const Vec4& normal) {
  using V = typename L::V;
  using M = typename L::M;
  constexpr uint32_t W = L::kLanes;
  FlareBatchRows& G = batch->rows[first_lane / kFlareGroupLanes];
  const uint32_t col = first_lane % kFlareGroupLanes;
  const V zero = L::zero(), one = L::set(1.0f);
  // The lanes' rays' traits, read from the cache's entries the lanes name.
  const uint32_t* ray = batch->ray + first_lane;
  const float* words = flare_trait_words();
  // The eight traits from brightness on, read together.
  V traits[8];
  L::traits8(words + FLARE_TRAIT_WORD(brightness), ray, traits);
  const V brightness = traits[0], half_width = traits[1], turn_cos = traits[2], turn_sin = traits[3];
  const V phase = traits[4], sweep = traits[5], radius = traits[6], c = traits[7];

  // From each lane's ray and flare: the start angle (phase plus sweep
  // times time), the plane axes (the frame's first two columns turned by
  // the ray's turn), the centre, and the grey of brightness times k in
  // every byte.
  {
    const FlareOwnerTable& own = batch->owners;
    const uint32_t* owner = batch->owner + first_lane;
    const V tc = turn_cos, ts = turn_sin, nts = L::neg(ts);
    L::store(batch->arg + first_lane, L::add(phase, L::mul(sweep, L::owned(own.time, owner))));
    for (int r = 0; r < 3; ++r) {
      const V fx = L::owned(own.fx[r], owner), fy = L::owned(own.fy[r], owner);
      L::store(batch->ax[r] + first_lane, L::add(L::mul(fx, tc), L::mul(fy, ts)));
      L::store(batch->ay[r] + first_lane, L::add(L::mul(fx, nts), L::mul(fy, tc)));
      L::store(batch->at[r] + first_lane, L::owned(own.at[r], owner));
    }
    V grey = L::mul(L::mul(brightness, L::owned(own.k, owner)), L::set(255.9f));
    grey = L::select(L::cmpgt(grey, zero), grey, zero);
    const V top = L::set(255.0f);
    grey = L::select(L::cmpgt(top, grey), grey, top);
    L::put_greys(batch->colour + first_lane, grey);
  }

  // The first step vectors from the start angles; past the range of the
  // lanes' reduction, the library's sine and cosine.
  const V theta = L::wrap(L::load(batch->arg + first_lane));
  V sine, cosine;
  L::sincos(theta, &sine, &cosine);
  if (const uint32_t far = L::mask(L::cmpnle(L::abs(theta), L::set(kMathTwoPi)))) {
    alignas(64) float ts[W], tc[W];
    L::store(ts, sine), L::store(tc, cosine);
    for (uint32_t j = 0; j < W; ++j)
      if (far >> j & 1) {
        const float angle = flare_wrap(batch->arg[first_lane + j]);
        tc[j] = std::cos(angle), ts[j] = std::sin(angle);
      }
    sine = L::load(ts), cosine = L::load(tc);
  }
  const V start_y = L::mul(radius, sine);

  // The walks in their planes, row by row until every ray stopped. A ray
  // that leaves the disc is moved onto the unit circle once all have
  // stopped: nothing in the walk reads its point after it left.
  const V nc = L::neg(c), s = L::table(words + FLARE_TRAIT_WORD(step), ray), e = L::neg(start_y);
  const V steps = L::table_count(words + FLARE_TRAIT_WORD(steps), ray), limit = L::set(kFlareDiscLimit);
  M walking = L::gt(steps, zero);
  V px = zero, py = zero, dx = L::mul(radius, cosine), dy = start_y, points = one;
  M gone = L::none();
  V leave_row = L::set(1e9f), lpx = zero, lpy = zero, lox = zero, loy = zero;
  alignas(64) float ox[kFlareRows][W], oy[kFlareRows][W];
  M live[kFlareRows];
  uint32_t k = 1;
  for (; L::any(walking); ++k) {
    points = L::add(points, L::keep(walking, one));
    const V ndx = L::add(L::mul(c, dx), L::mul(nc, dy));
    dy = L::add(L::mul(c, dx), L::mul(c, dy));
    dx = ndx;
    const V qx = L::add(px, s), qy = L::add(dy, e);
    const M left = L::mand(walking, L::ge(L::add(L::mul(qx, qx), L::mul(qy, qy)), limit));
    if (L::any(left)) {
      lpx = L::pick(left, px, lpx), lpy = L::pick(left, py, lpy);
      lox = L::pick(left, qx, lox), loy = L::pick(left, qy, loy);
      leave_row = L::pick(left, L::set(float(k)), leave_row);
      gone = L::mor(gone, left);
    }
    px = L::pick(walking, qx, px), py = L::pick(walking, qy, py);
    L::store(ox[k], px), L::store(oy[k], py), live[k] = walking;
    walking = L::mand(L::mandnot(left, walking), L::gt(steps, L::set(float(k))));
  }
  const uint32_t end = k;  // one past the last point of the longest ray
  L::store(ox[end], px), L::store(oy[end], py), live[end] = L::none();
  // Onto the unit circle along p -> o: the root ahead of p.
  M moved = L::none();
  V mx = zero, my = zero;
  if (L::any(gone)) {
    const V ex = L::sub(lox, lpx), ey = L::sub(loy, lpy);
    const V qa = L::add(L::mul(ex, ex), L::mul(ey, ey));
    const V qb = L::mul(L::set(2.0f), L::add(L::mul(ex, lpx), L::mul(ey, lpy)));
    const V qc = L::sub(L::add(L::mul(lpx, lpx), L::mul(lpy, lpy)), one);
    const V d = L::sub(L::mul(qb, qb), L::mul(L::mul(L::set(4.0f), qa), qc));
    const V u = L::div(L::sub(L::sqrt(d), qb), L::add(qa, qa));
    moved = L::mand(L::mand(gone, L::gt(qa, zero)), L::mand(L::ge(d, zero), L::finite_m(u)));
    mx = L::add(lpx, L::mul(u, ex)), my = L::add(lpy, L::mul(u, ey));
  }

  // Three passes over the rows, each with one root and one division a row
  // so that rows overlap: the points relative to the camera in each lane's
  // turned frame, pulled (not at all on the camera); the unit segments
  // ending there and whether each is whole (a row past the last point
  // counts as whole); then each row's side, the unit of the view axis
  // crossed with the sum of its two segments where it turns (both whole
  // and not cancelling; the first point always), the side before
  // elsewhere, and its pair: the point less and plus the side times the
  // half width.
  const uint32_t l0 = first_lane;
  const V ax0 = L::load(batch->ax[0] + l0), ax1 = L::load(batch->ax[1] + l0), ax2 = L::load(batch->ax[2] + l0);
  const V ay0 = L::load(batch->ay[0] + l0), ay1 = L::load(batch->ay[1] + l0), ay2 = L::load(batch->ay[2] + l0);
  const V at0 = L::load(batch->at[0] + l0), at1 = L::load(batch->at[1] + l0), at2 = L::load(batch->at[2] + l0);
  const V pull = L::set(pull_value);
  alignas(64) float qx[kFlareRows][W], qy[kFlareRows][W], qz[kFlareRows][W];
  alignas(64) float sx[kFlareRows][W], sy[kFlareRows][W], sz[kFlareRows][W];
  M wholes[kFlareRows];
  // Row 0: the centre, through the pull's arithmetic with no pull, with no
  // segment, counted whole.
  L::store(qx[0], L::sub(at0, L::mul(at0, zero))), L::store(qy[0], L::sub(at1, L::mul(at1, zero)));
  L::store(qz[0], L::sub(at2, L::mul(at2, zero)));
  L::store(sx[0], zero), L::store(sy[0], zero), L::store(sz[0], zero), wholes[0] = L::all();
  // Whether every pulled point is finite: x - x is 0 for a finite x and
  // not a number otherwise, and so is their sum.
  V nonfinite = zero;
  M first_whole = L::all();
  for (k = 1; k <= end; ++k) {
    const M fix = L::mand(moved, L::ge(L::set(float(k)), leave_row));
    const V okx = L::pick(fix, mx, L::load(ox[k])), oky = L::pick(fix, my, L::load(oy[k]));
    const V x = L::add(L::add(L::mul(okx, ax0), L::mul(oky, ay0)), at0);
    const V y = L::add(L::add(L::mul(okx, ax1), L::mul(oky, ay1)), at1);
    const V z = L::add(L::add(L::mul(okx, ax2), L::mul(oky, ay2)), at2);
    const V l2 = L::add(L::add(L::mul(x, x), L::mul(y, y)), L::mul(z, z));
    const V kk = L::keep_div(L::positive_finite(l2), pull, L::sqrt(l2));
    const V px2 = L::sub(x, L::mul(x, kk)), py2 = L::sub(y, L::mul(y, kk)), pz2 = L::sub(z, L::mul(z, kk));
    L::store(qx[k], px2), L::store(qy[k], py2), L::store(qz[k], pz2);
    nonfinite = L::add(L::add(L::add(nonfinite, L::sub(px2, px2)), L::sub(py2, py2)), L::sub(pz2, pz2));
  }
  for (k = 1; k <= end; ++k) {
    const V gx = L::sub(L::load(qx[k]), L::load(qx[k - 1])), gy = L::sub(L::load(qy[k]), L::load(qy[k - 1]));
    const V gz = L::sub(L::load(qz[k]), L::load(qz[k - 1]));
    const V g2 = L::add(L::add(L::mul(gx, gx), L::mul(gy, gy)), L::mul(gz, gz));
    const M whole = L::positive_finite(g2);
    const V inv = L::div(one, L::sqrt(g2));
    L::store(sx[k], L::keep_mul(whole, gx, inv)), L::store(sy[k], L::keep_mul(whole, gy, inv));
    L::store(sz[k], L::keep_mul(whole, gz, inv));
    const M counted = L::mor(whole, L::mnot(live[k]));
    wholes[k] = counted;
    if (k == 1) first_whole = counted;
  }
  const V nx = L::set(normal.x), ny = L::set(normal.y), nz = L::set(normal.z);
  const V tiny = L::set(1e-30f), hw = half_width;
  V side_x = zero, side_y = zero, side_z = zero;
  M first = L::all();
  V lo_x = zero, lo_y = zero, lo_z = zero, hi_x = zero, hi_y = zero, hi_z = zero;
  for (uint32_t r = 0; r < end; ++r) {
    const V dx2 = L::add(L::load(sx[r]), L::load(sx[r + 1])), dy2 = L::add(L::load(sy[r]), L::load(sy[r + 1]));
    const V dz2 = L::add(L::load(sz[r]), L::load(sz[r + 1]));
    const V dl2 = L::add(L::add(L::mul(dx2, dx2), L::mul(dy2, dy2)), L::mul(dz2, dz2));
    const V cx = L::sub(L::mul(ny, dz2), L::mul(nz, dy2));
    const V cy = L::sub(L::mul(nz, dx2), L::mul(nx, dz2));
    const V cz = L::sub(L::mul(nx, dy2), L::mul(ny, dx2));
    const V cl2 = L::add(L::add(L::mul(cx, cx), L::mul(cy, cy)), L::mul(cz, cz));
    const M ok = L::above_finite(cl2, L::mul(dl2, tiny));
    const V inv2 = L::div(one, L::sqrt(cl2));
    const V ux = L::keep_mul(ok, cx, inv2), uy = L::keep_mul(ok, cy, inv2);
    const V uz = L::keep_mul(ok, cz, inv2);
    const M turns = L::mor(first, L::mand(L::mand(L::gt(dl2, zero), wholes[r]), wholes[r + 1]));
    side_x = L::pick(turns, ux, side_x), side_y = L::pick(turns, uy, side_y);
    side_z = L::pick(turns, uz, side_z);
    const V ex = L::mul(side_x, hw), ey = L::mul(side_y, hw), ez = L::mul(side_z, hw);
    const V cqx = L::load(qx[r]), cqy = L::load(qy[r]), cqz = L::load(qz[r]);
    const V fx = L::sub(cqx, ex), fy = L::sub(cqy, ey), fz = L::sub(cqz, ez);
    const V hx = L::add(cqx, ex), hy = L::add(cqy, ey), hz = L::add(cqz, ez);
    L::put_points(G.f[r], col, fx, fy, fz), L::put_points(G.g[r], col, hx, hy, hz);
    if (r) {
      lo_x = L::min(lo_x, L::min(fx, hx)), hi_x = L::max(hi_x, L::max(fx, hx));
      lo_y = L::min(lo_y, L::min(fy, hy)), hi_y = L::max(hi_y, L::max(fy, hy));
      lo_z = L::min(lo_z, L::min(fz, hz)), hi_z = L::max(hi_z, L::max(fz, hz));
    } else {
      lo_x = L::min(fx, hx), hi_x = L::max(fx, hx);
      lo_y = L::min(fy, hy), hi_y = L::max(fy, hy);
      lo_z = L::min(fz, hz), hi_z = L::max(fz, hz);
    }
    first = L::none();
  }
  L::store(batch->points + first_lane, points);
  L::store(batch->fine + first_lane, L::mask_floats(L::mand(L::eq(nonfinite, zero), first_whole)));
  L::store(batch->lo[0] + l0, lo_x), L::store(batch->lo[1] + l0, lo_y), L::store(batch->lo[2] + l0, lo_z);
  L::store(batch->hi[0] + l0, hi_x), L::store(batch->hi[1] + l0, hi_y), L::store(batch->hi[2] + l0, hi_z);
}

// The rays of lanes [from, to) of `batch` that may be drawn, in order, each
// joined to the strip before; the first that does not fit ends the strip.
template <class L>
void flare_write(const FlareBatch& batch, uint32_t from, uint32_t to, FlareRayOut* out) {
  Vec4 lo = *out->lo, hi = *out->hi;
  uint32_t count = out->count;
  for (uint32_t l = from; l < to; ++l) {
    const uint32_t n = uint32_t(batch.points[l]);
    if (n < 2 || !std::bit_cast<uint32_t>(batch.fine[l])) continue;
    const uint32_t join = count ? 2u : 0u, need = 2 * n + join;
    if (need > out->room - count) {
      out->full = true;
      break;
    }
    const FlareBatchRows& G = batch.rows[l / kFlareGroupLanes];
    const uint32_t c = flare_row_place(l % kFlareGroupLanes);
    const uint64_t tail0 = uint64_t(batch.colour[l]) << 32, tail1 = tail0 | 0x3f800000u;
    // The tails as lanes: {0, colour} low, and {1, colour} high.
    const __m128 t0 = _mm_castsi128_ps(_mm_cvtsi64_si128(int64_t(tail0)));
    const __m128 t1 = _mm_castsi128_ps(_mm_slli_si128(_mm_cvtsi64_si128(int64_t(tail1)), 8));
    RibbonVertex* v = out->out + count + join;
    auto* w = reinterpret_cast<float*>(v);
    for (uint32_t j = 0; j < n; ++j, w += 12) L::put_pair(w, _mm_load_ps(G.f[j] + c), _mm_load_ps(G.g[j] + c), t0, t1);
    // A ray after the first begins with the last vertex of the one before
    // and its own first.
    if (join) {
      v[-2] = out->last;
      flare_put_vertex(v - 1, _mm_load_ps(G.f[0] + c), tail0);
    }
    flare_put_vertex(&out->last, _mm_load_ps(G.g[n - 1] + c), tail1);
    count += need;
    lo.x = std::min(lo.x, batch.lo[0][l]), lo.y = std::min(lo.y, batch.lo[1][l]), lo.z = std::min(lo.z, batch.lo[2][l]);
    hi.x = std::max(hi.x, batch.hi[0][l]), hi.y = std::max(hi.y, batch.hi[1][l]), hi.z = std::max(hi.z, batch.hi[2][l]);
  }
  out->count = count;
  *out->lo = lo, *out->hi = hi;
}

// The sprites of `count` flares (a multiple of four), flare i's from
// traits[i] at times[i] with alphas[i], L::kLanes / 4 flares a vector: k
// the alpha scaled and held to [0, 1], the sizes the layers' size factors
// times the ramp (held to 1, 0 before the start), the colours of the
// layers' hues by k times their colour factors, each channel 128 - 127.5 k
// + k c and the alpha a k, held to 0..255 and truncated.
template <class L>
void flare_sprites(const FlareFactorTraits* const* traits, const float* times, const float* alphas, uint32_t count,
                   const FlareRecord& record, FlareSprites* out) {
  using V = typename L::V;
  constexpr uint32_t kFlares = L::kLanes / 4;
  const V zero = L::zero(), one = L::set(1.0f);
  // Each layer's hue and alpha bytes as floats in every block, and the
  // grey's lanes (the alpha's lane has none).
  V bytes[2];
  for (int s = 0; s < 2; ++s) {
    const FlareLayerStyle& style = kFlareLayerStyles[s];
    const uint32_t entry = kHueColours[style.hue % 360];
    const __m128i hue = _mm_unpacklo_epi16(
        _mm_unpacklo_epi8(_mm_cvtsi32_si128(int((entry & 0xFFFFFFu) | uint32_t(style.alpha) << 24)),
                          _mm_setzero_si128()),
        _mm_setzero_si128());
    bytes[s] = L::of_block(_mm_cvtepi32_ps(hue));
  }
  const V channels = L::of_block(_mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)));
  for (uint32_t i = 0; i < count; i += kFlares) {
    // level x (1 + (depth - 1) x (1 + cos(rate t + phase)) / 2), the four
    // factors of each flare in its block.
    const V level = L::blocks(traits + i, 0), depth = L::blocks(traits + i, 4);
    const V rate = L::blocks(traits + i, 8), phase = L::blocks(traits + i, 12);
    V sine, cosine;
    L::sincos(L::wrap(L::add(L::mul(rate, L::spread(times + i)), phase)), &sine, &cosine);
    const V swing = L::mul(L::mul(L::sub(depth, one), L::add(one, cosine)), L::set(0.5f));
    const V factors = L::mul(level, L::add(one, swing));
    alignas(16) float ks[4], ramps[4];
    for (uint32_t j = 0; j < kFlares; ++j) {
      const float time = times[i + j];
      ks[j] = std::clamp(record.alpha_scale * alphas[i + j], 0.0f, 1.0f);
      ramps[j] = time > 0.0f ? std::min(1.0f, record.size_ramp * time) : 0.0f;
    }
    alignas(64) float sizes[L::kLanes];
    L::store(sizes, L::mul(factors, L::spread(ramps)));
    const V kf = L::mul(L::spread(ks), factors);
    alignas(16) uint32_t colours[2][4];
    for (int s = 0; s < 2; ++s) {
      // k times the colour factor (lane 0 or 2) held to [0, 1], a NaN as 0.
      const V raw = s ? L::block_lane2(kf) : L::block_lane0(kf);
      V kk = L::select(L::cmplt(raw, zero), zero, raw);
      kk = L::select(L::cmplt(one, kk), one, kk);
      kk = L::select(L::cmpord(raw, raw), kk, zero);
      const V grey = L::and_(channels, L::sub(L::set(128.0f), L::mul(L::set(127.5f), kk)));
      const V v = L::add(grey, L::mul(kk, bytes[s]));
      L::put_bytes(colours[s], L::min(L::max(v, zero), L::set(255.0f)));
    }
    for (uint32_t j = 0; j < kFlares; ++j) {
      FlareSprites& sprite = out[i + j];
      sprite.size[0] = sizes[4 * j + 1], sprite.size[1] = sizes[4 * j + 3];
      sprite.colour[0] = colours[0][j], sprite.colour[1] = colours[1][j];
      sprite.k = ks[j];
    }
  }
}

// Each pass made at each width, with that width's instructions.
template void flare_slice<FlareLanes4>(FlareBatch*, uint32_t, float, const Vec4&);
template void flare_write<FlareLanes4>(const FlareBatch&, uint32_t, uint32_t, FlareRayOut*);
template void flare_sprites<FlareLanes4>(const FlareFactorTraits* const*, const float*, const float*, uint32_t,
                                         const FlareRecord&, FlareSprites*);

#pragma GCC push_options
#pragma GCC target("avx2")
template void flare_slice<FlareLanes8>(FlareBatch*, uint32_t, float, const Vec4&);
template void flare_write<FlareLanes8>(const FlareBatch&, uint32_t, uint32_t, FlareRayOut*);
template void flare_sprites<FlareLanes8>(const FlareFactorTraits* const*, const float*, const float*, uint32_t,
                                         const FlareRecord&, FlareSprites*);
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl")
template void flare_slice<FlareLanes16>(FlareBatch*, uint32_t, float, const Vec4&);
template void flare_slice<FlareLanes16Pair>(FlareBatch*, uint32_t, float, const Vec4&);
template void flare_write<FlareLanes16>(const FlareBatch&, uint32_t, uint32_t, FlareRayOut*);
template void flare_sprites<FlareLanes16>(const FlareFactorTraits* const*, const float*, const float*, uint32_t,
                                          const FlareRecord&, FlareSprites*);
#pragma GCC pop_options

}  // namespace

#pragma GCC diagnostic pop

FlareSlicing flare_slicing(uint32_t lanes) {
  if (lanes >= 16 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx512vl"))
    return {flare_slice<FlareLanes16>, 16, flare_slice<FlareLanes16Pair>, flare_sprites<FlareLanes16>,
            flare_write<FlareLanes16>};
  if (lanes >= 8 && __builtin_cpu_supports("avx2"))
    return {flare_slice<FlareLanes8>, 8, nullptr, flare_sprites<FlareLanes8>, flare_write<FlareLanes8>};
  return {flare_slice<FlareLanes4>, 4, nullptr, flare_sprites<FlareLanes4>, flare_write<FlareLanes4>};
}

FlareSlicing g_flare_slicing = flare_slicing(16);
