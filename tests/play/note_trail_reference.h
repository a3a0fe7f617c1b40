// The note track's walk, trail cut and ribbons in their first form, one
// point at a time through the screen mapping and the playfield matrix: the
// reference that the linear forms must stay close to.
#pragma once
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/math/random.h"
#include "fx/particles/emitter_instance.h"
#include "fx/shapes/ribbons.h"
#include "play/draw/layout.h"
#include "play/notes/note_track.h"
#include "play/draw/note_track.h"
#include "play/scoring/score.h"
#include "render/draw/vertex_colour.h"

namespace note_trail_reference {

constexpr float kSeamRows = 0.5f;          // a chain's seam is drawn from end - 0.5 to end + 0.5
constexpr float kShortestSegment = 0.005f;  // rows
constexpr float kFadeSeconds = 0.2f;
constexpr uint32_t kConnectorSeed = 0x328FAB07u;
constexpr int32_t kConnectorNodes = 16;
constexpr float kWidthRampRows = 1.5f;


inline Vec4 nt_sub(const Vec4& first, const Vec4& second) { return vec4_minus(first, second); }
inline Vec4 nt_add(const Vec4& first, const Vec4& second) { return vec4_plus(first, second); }
inline Vec4 nt_scale(const Vec4& vec, float factor) { return Vec4{vec.x * factor, vec.y * factor, vec.z * factor, vec.w * factor}; }
inline float nt_length3(const Vec4& vec) { return std::sqrt(vec4_dot3(vec, vec)); }
// Each of x, y, z divided by the length: one four-lane division, each lane
// the scalar quotient.
inline Vec4 nt_unit3(const Vec4& vec) {
  const float l = nt_length3(vec);
  if (!(l > 0.0f)) return Vec4{0, 0, 0, 0};
  Vec4 u;
  _mm_store_ps(&u.x, _mm_div_ps(_mm_setr_ps(vec.x, vec.y, vec.z, 0.0f), _mm_set1_ps(l)));
  return u;
}
// min(1, v) as std::fmin gives it (a NaN v gives 1) without the library call.
inline float nt_at_most_one(float value) { return value < 1.0f ? value : 1.0f; }

constexpr float kTrailColours[8][4] = {{0, 1, 0, 1}, {1, 0, 0, 1}, {0.5f, 0.5f, 0, 1}, {0, 0, 1, 1},
                                       {0.5f, 0.3f, 0, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};

inline float chain_result_time(const NoteRun& run) { return run.result.empty() ? 1e30f : run.result.time; }

struct Walker {
  const NoteTrack* track;
  const ChainView* view;
  ChainOutput* out;

  void piece(uint8_t kind, uint32_t run, float from, float to, float blend, float fade, uint32_t seed) {
    if (out->piece_count < out->piece_room)
      out->pieces[out->piece_count++] = ChainPiece{kind, run, from, to, blend, fade, seed};
  }
  float fade_of(const NoteRun& run) const {
    return run.result.type == kRunFailureType ? (view->song_rows - run.result.time) * view->seconds_per_row : -1.0f;
  }
  // The points of two (row, lane) places: the screen holds both in one call.
  void points2(const float rows[2], const float lanes[2], Vec4* first, Vec4* second) const {
    const Vec4 s = play_row_lane_to_screen(view->player, rows[0], rows[1], lanes[0], lanes[1]);
    *first = fx_transform_xyz(view->world, s.x, s.y, 0.0f);
    *second = fx_transform_xyz(view->world, s.z, s.w, 0.0f);
  }
  Vec4 colour_of(const NoteRun& run) const {
    const int32_t k = std::clamp(play_lane_colour_index(run.lane, 2), 0, 7);
    return Vec4{kTrailColours[k][0], kTrailColours[k][1], kTrailColours[k][2], kTrailColours[k][3]};
  }
  void node(const Vec4& point, const Vec4& dir, float value, const Vec4& colour) {
    if (out->node_count >= out->node_room) return;
    TrailNode& n = out->nodes[out->node_count++];
    n = TrailNode{{point.x, point.y, point.z}, value, {dir.x, dir.y, dir.z}, 0.0f, {}, {}, {colour.x, colour.y, colour.z, colour.w}};
  }
  void segment(uint32_t third_index, float from, float to, float fade, uint32_t seed) {
    if (to - from < kShortestSegment) return;
    const NoteRun& r = track->runs[third_index];
    piece(kPieceSegment, third_index, from, to, 0.0f, fade, seed);
    const float lane = float(r.lane);
    const Vec4 ends = play_row_lane_to_screen(view->player, from, to, lane, lane);
    const Vec4 a = fx_transform_xyz(view->world, ends.x, ends.y, 0.0f);
    const Vec4 b = fx_transform_xyz(view->world, ends.z, ends.w, 0.0f);
    const Vec4 dir = nt_unit3(nt_sub(b, a));
    const float alpha = play_run_fade_alpha(fade);
    const Vec4 c = nt_scale(colour_of(r), alpha);
    node(a, dir, from, c);
    node(b, dir, to, c);
  }
  void connector(uint32_t third_index, float start, float end, float blend, float fade, uint32_t seed) {
    const NoteRun& r = track->runs[third_index];
    const NoteRun& next = track->runs[third_index + 1];
    piece(kPieceConnector, third_index, start, end, blend, fade, seed);
    const int32_t n = int32_t(std::floor(float(kConnectorNodes) * blend + 0.5f));
    const float alpha = play_run_fade_alpha(fade);
    const Vec4 c0 = colour_of(r), c1 = colour_of(next);
    if (n <= 0) return;
    const float l0 = float(r.lane), l1 = float(next.lane);
    // The curve's points from u = 0 on; each node's direction is the chord
    // through its neighbours (the tangent of the even S-curve).
    Vec4 pts[kConnectorNodes + 2];
    float us[kConnectorNodes + 2];
    const int32_t last = std::min(n, kConnectorNodes + 1);
    float rows[kConnectorNodes + 3], lanes[kConnectorNodes + 3];
    for (int32_t i = 0; i <= last; ++i) {
      us[i] = nt_at_most_one(float(i) * blend / float(n));
      rows[i] = start + us[i] * (end - start);
      lanes[i] = l0 + play_connector_ease(us[i]) * (l1 - l0);
    }
    rows[last + 1] = rows[last], lanes[last + 1] = lanes[last];
    for (int32_t i = 0; i <= last; i += 2) {
      Vec4 spare;
      const float pair_rows[2] = {rows[i], rows[i + 1]}, pair_lanes[2] = {lanes[i], lanes[i + 1]};
      points2(pair_rows, pair_lanes, &pts[i], i + 1 <= last ? &pts[i + 1] : &spare);
    }
    for (int32_t i = 1; i <= last; ++i) {
      const Vec4 dir = nt_unit3(nt_sub(pts[std::min(i + 1, last)], pts[i - 1]));
      const float e = play_connector_ease(us[i]);
      node(pts[i], dir, start + us[i] * (end - start), nt_scale(nt_add(c0, nt_scale(nt_sub(c1, c0), e)), alpha));
    }
  }
  // Draws the chain from run r; returns the last run handled and whether
  // the walk ends after it.
  uint32_t chain(uint32_t row, bool* stop) {
    const float d = view->display_row;
    float seg_from = float(track->runs[row].start) - d;
    float lead = track->runs[row].lead;
    float catch_row = track->runs[row].begun_at;
    for (uint32_t k = row; k < track->count; ++k) {
      const NoteRun& run = track->runs[k];
      const float e = float(run.end) - d;
      const uint32_t seed = track->seed ^ k;
      const float fade = fade_of(run);
      if (e > lead) piece(kPieceApproach, k, lead, e, 0.0f, fade, seed);
      if (lead < seg_from) return k;
      const bool before = chain_result_time(run) < d;
      if (before && run.result.type == kRunFailureType) catch_row = 1e30f;
      if (!before && (run.flags & kRunFirst) == 0) catch_row = float(run.start);
      if (e > 0.0f && seg_from < 0.0f && catch_row < view->song_rows)
        piece(kPieceFlare, k, (view->song_rows - catch_row) * view->seconds_per_row, e * view->seconds_per_row, 0.0f,
              fade, track->seed ^ row);
      if ((run.flags & kRunLast) || k + 1 >= track->count) {
        if (e > 0.0f) segment(k, seg_from, std::fmin(e, lead), fade, seed);
        return k;
      }
      segment(k, seg_from, std::fmin(e - kSeamRows, lead), fade, seed);
      const NoteRun& next = track->runs[k + 1];
      if (e - kSeamRows >= lead) {
        piece(kPieceApproach, k + 1, next.lead, float(next.end) - d, 0.0f, fade_of(next), track->seed ^ (k + 1));
        *stop = true;
        return k;
      }
      const float divisor = next.lead - lead + 1.0f;
      const float blend = divisor > 0.0f ? std::fmin(1.0f, (lead - (e - kSeamRows)) / divisor) : 1.0f;
      connector(k, e - kSeamRows, e + kSeamRows, blend, fade_of(next), seed ^ kConnectorSeed);
      seg_from = e + kSeamRows;
      lead = next.lead;
    }
    return track->count - 1;
  }
};


inline void ref_walk_note_chains(const NoteTrack* track, const ChainView& view, ChainOutput* out) {
  out->piece_count = out->node_count = out->span_count = 0;
  if (!track->runs || track->count == 0) return;
  Walker w{track, &view, out};
  const float d = view.display_row;
  for (uint32_t r = 0; r < track->count;) {
    const NoteRun& run = track->runs[r];
    if (run.lead + view.approach_rows <= float(run.start) - d) break;
    uint32_t q = r;
    while (q + 1 < track->count && !(track->runs[q].flags & kRunLast)) ++q;
    if (float(track->runs[q].end) - d + kSeamRows <= 0.0f) {
      ++r;
      continue;
    }
    const int32_t first = out->node_count;
    bool stop = false;
    const uint32_t last = w.chain(r, &stop);
    if (out->node_count > first && out->span_count < kChainSpans)
      out->spans[out->span_count++] = ChainSpan{track->seed ^ r, first, out->node_count - first};
    if (stop) break;
    r = last + 1;
  }
}

inline int32_t ref_resample_trail(const TrailNode* nodes, int32_t count, TrailPoint* out, int32_t room) {
  int32_t n = 0;
  float distance = 0.0f;
  Vec4 last{};
  auto emit = [&](const Vec4& point, const Vec4& dir, const Vec4& colour) {
    if (n >= room) return;
    if (n > 0) distance += nt_length3(nt_sub(point, last));
    last = point;
    out[n++] = TrailPoint{point, dir, distance, nt_at_most_one(distance / kWidthRampRows), {}, colour};
  };
  auto pos = [](const TrailNode& trail) { return Vec4{trail.position[0], trail.position[1], trail.position[2], 1.0f}; };
  auto dir = [](const TrailNode& trail) { return Vec4{trail.direction[0], trail.direction[1], trail.direction[2], 0.0f}; };
  auto col = [](const TrailNode& trail) { return Vec4{trail.colour[0], trail.colour[1], trail.colour[2], trail.colour[3]}; };
  for (int32_t i = 0; i < count; ++i) {
    const TrailNode& b = nodes[i];
    if (b.value < 0.0f) continue;
    if (i > 0 && nodes[i - 1].value < 0.0f) {
      // The cut at the judgement line.
      const TrailNode& a = nodes[i - 1];
      const float t = -a.value / (b.value - a.value);
      emit(nt_add(pos(a), nt_scale(nt_sub(pos(b), pos(a)), t)),
           nt_unit3(nt_add(dir(a), nt_scale(nt_sub(dir(b), dir(a)), t))),
           nt_add(col(a), nt_scale(nt_sub(col(b), col(a)), t)));
    }
    emit(pos(b), dir(b), col(b));
  }
  return n;
}

inline void ref_ribbon_shapes(uint32_t seed, float ds, RibbonShape out[3]) {
  uint32_t w[15];
  rand_fill_seeded(w, seed, 15);
  for (int r = 0; r < 3; ++r) {
    float u[5];
    for (int k = 0; k < 5; ++k) u[k] = float(w[5 * r + k]) * (1.0f / 4294967296.0f);
    const float side = 2.0f * std::round(u[0]) - 1.0f;
    float scroll = std::fmod(u[2] + ds * side * (0.5f + 1.0f * u[4]), 1.0f);
    if (scroll < 0.0f) scroll += 1.0f;
    out[r] = RibbonShape{side, 0.3f + 0.3f * u[1], side * (0.07f + 0.13f * u[3]), scroll};
  }
}

inline int32_t ref_build_trail_ribbons(const TrailPoint* points, int32_t count, uint32_t seed, float ds,
                                 RibbonVertex* write, Vec4* bounds_min, Vec4* bounds_max) {
  if (count < 2) return 0;
  RibbonShape shapes[3];
  ref_ribbon_shapes(seed, ds, shapes);
  const Vec4 normal{0, 0, 1, 0};
  // A point's side and colour serve all three ribbons: the points are walked
  // once, each ribbon written to its own strip. Each strip keeps its own
  // bounds, merged in strip order as if the strips were written one by one.
  // Four lanes at once: lanes 0-2 hold x, y, z and lane 3 is never read.
  // minps(v, b) and maxps(v, b) are b's plain comparison, v < b ? v : b.
  constexpr float kInf = std::numeric_limits<float>::infinity();
  RibbonVertex* strip[3] = {write, write + 2 * count, write + 4 * count};
  __m128 lo[3] = {_mm_loadu_ps(&bounds_min->x), _mm_set1_ps(kInf), _mm_set1_ps(kInf)};
  __m128 hi[3] = {_mm_loadu_ps(&bounds_max->x), _mm_set1_ps(-kInf), _mm_set1_ps(-kInf)};
  auto channel = [](float value) { return uint32_t(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f); };
  for (int32_t i = 0; i < count; ++i) {
    const TrailPoint& p = points[i];
    const uint32_t c = gfx_argb_to_vertex_colour(channel(p.colour.w) << 24 | channel(p.colour.x) << 16 |
                                                 channel(p.colour.y) << 8 | channel(p.colour.z));
    const Vec4 side4 = fx_ribbon_side(normal, p.direction);
    // Built from the lanes, not loaded: the side was just written as two
    // halves, and a whole load of it would wait for them.
    const __m128 side = _mm_setr_ps(side4.x, side4.y, side4.z, 0.0f);
    const __m128 centre = _mm_loadu_ps(&p.position.x);
    for (int r = 0; r < 3; ++r) {
      const RibbonShape& s = shapes[r];
      const __m128 w = _mm_mul_ps(side, _mm_set1_ps(s.width * p.width_scale));
      const __m128 along = _mm_set1_ps(p.distance * s.texture_rate + s.scroll);
      const __m128 a = _mm_sub_ps(centre, w), b = _mm_add_ps(centre, w);
      // x, y, z then `along` in lane 3.
      const __m128 va = _mm_shuffle_ps(a, _mm_unpackhi_ps(a, along), _MM_SHUFFLE(1, 0, 1, 0));
      const __m128 vb = _mm_shuffle_ps(b, _mm_unpackhi_ps(b, along), _MM_SHUFFLE(1, 0, 1, 0));
      RibbonVertex* v = strip[r] + 2 * i;
      _mm_storeu_ps(&v[0].x, va);
      v[0].across = 0.0f, v[0].colour = c;
      _mm_storeu_ps(&v[1].x, vb);
      v[1].across = 1.0f, v[1].colour = c;
      lo[r] = _mm_min_ps(b, _mm_min_ps(a, lo[r]));
      hi[r] = _mm_max_ps(b, _mm_max_ps(a, hi[r]));
    }
  }
  // Merged as the plain comparisons of one strip after another.
  for (int r = 1; r < 3; ++r) {
    lo[0] = _mm_min_ps(lo[r], lo[0]);
    hi[0] = _mm_max_ps(hi[r], hi[0]);
  }
  alignas(16) float out_lo[4], out_hi[4];
  _mm_store_ps(out_lo, lo[0]);
  _mm_store_ps(out_hi, hi[0]);
  bounds_min->x = out_lo[0], bounds_min->y = out_lo[1], bounds_min->z = out_lo[2];
  bounds_max->x = out_hi[0], bounds_max->y = out_hi[1], bounds_max->z = out_hi[2];
  return 6 * count;
}


}  // namespace note_trail_reference
