#include "play/note_track_draw.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "core/arena.h"
#include "core/random.h"
#include "fx/emitter_instance.h"
#include "fx/track_flare.h"
#include "play/layout.h"
#include "play/note_track.h"
#include "play/player_level.h"
#include "play/scoring.h"
#include "play/song_play.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/records.h"
#include "render/view/cameras.h"

namespace {

constexpr float kSeamRows = 0.5f;          // a chain's seam is drawn from end - 0.5 to end + 0.5
constexpr float kShortestSegment = 0.005f;  // rows
constexpr float kFadeSeconds = 0.2f;
constexpr uint32_t kConnectorSeed = 0x328FAB07u;
constexpr int32_t kConnectorNodes = 16;
constexpr float kWidthRampRows = 1.5f;
constexpr float kApproachLeadSeconds = 0.5f;  // how long before its lead a run's approach shows
constexpr int32_t kChainPieceRoom = 256;
constexpr int32_t kTrailNodeRoom = 2048;

// Whether the cut and the ribbons take four at a time: asked for and the
// processor has the 512-bit registers.
bool nt_trail_widest() {
  return g_play_trail_widest && g_play_trail_wide && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vl");
}

// std::fmin without the library call: a NaN gives the other value.
float nt_fmin(float a, float b) { return a < b || b != b ? a : b; }

constexpr float kTrailColours[8][4] = {{0, 1, 0, 1}, {1, 0, 0, 1}, {0.5f, 0.5f, 0, 1}, {0, 0, 1, 1},
                                       {0.5f, 0.3f, 0, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};

float chain_result_time(const NoteRun& r) { return r.result.empty() ? 1e30f : r.result.time; }

// x, y, z divided by their length (zero for a zero or NaN length).
__m128 nt_unit_lanes(__m128 v) {
  const __m128 sq = _mm_mul_ps(v, v);
  const __m128 l2 = _mm_add_ss(_mm_add_ss(sq, _mm_shuffle_ps(sq, sq, 1)), _mm_movehl_ps(sq, sq));
  const __m128 l = _mm_sqrt_ss(l2);
  if (!(_mm_cvtss_f32(l) > 0.0f)) return _mm_setzero_ps();
  return _mm_div_ps(v, _mm_shuffle_ps(l, l, 0));
}

// The unit side (0, 0, 1) x dir = (-dy, dx) of a direction's x, y, z as
// sx sy 0 0: zero for a tiny or non-finite direction. The ribbons spread
// across it; worked out where the direction is made.
__m128 nt_unit_side(__m128 dir) {
  alignas(16) float d[4];
  _mm_store_ps(d, dir);
  const float l2 = d[1] * d[1] + d[0] * d[0];
  // A finite l2 means finite x and y; z is checked apart.
  const float z_nought = d[2] * 0.0f;
  if (!(l2 > 1e-30f) || !(l2 < std::numeric_limits<float>::infinity()) || z_nought != z_nought)
    return _mm_setzero_ps();
  const float inv = 1.0f / _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(l2)));
  return _mm_setr_ps(-(d[1] * inv), d[0] * inv, 0.0f, 0.0f);
}

// A node as four aligned stores; `p`, `dir` and `side` have nothing in their
// spare lanes.
void nt_write_node(TrailNode* node, __m128 p, __m128 dir, float value, __m128 c, __m128 side) {
  auto* n = reinterpret_cast<float*>(node);
  _mm_store_ps(n, _mm_shuffle_ps(p, _mm_unpackhi_ps(p, _mm_set1_ps(value)), _MM_SHUFFLE(1, 0, 1, 0)));
  _mm_store_ps(n + 4, dir);
  _mm_store_ps(n + 8, side);
  _mm_store_ps(n + 12, c);
}

// A connector's nodes apart from where it starts: offsets from its first
// point, directions, and the curve's parameter and ease at each.
struct ConnectorShape {
  float blend, lane_delta, row_span;
  int32_t last;  // the node count
  alignas(16) float u[kConnectorNodes + 4], ease[kConnectorNodes + 4];  // four at a time: room past n
  // offset: x, y, z from the first point and, in lane 3, the rows (u x the
  // row span) that the first point's row is added to; ease4: the ease in
  // every lane.
  __m128 offset[kConnectorNodes + 1], dir[kConnectorNodes + 1], side[kConnectorNodes + 1], ease4[kConnectorNodes + 1];
};
// The shapes one walk has made: connectors in view mostly repeat a few
// (whole, a lane or two across), so each is worked out once a walk.
constexpr int32_t kConnectorShapeSlots = 8;
struct ConnectorShapes {
  int32_t made;  // slots filled, then the next to overwrite (modulo the slots)
  ConnectorShape shape[kConnectorShapeSlots];
};

// Four chords' unit directions and sides at once, as nt_unit_lanes and
// nt_unit_side give them one at a time: the same operations lane by lane.
// x, y, z, w hold the chords' components; writes dir[0..3] and side[0..3].
void nt_unit_dirs_sides4(__m128 x, __m128 y, __m128 z, __m128 w, __m128* dir, __m128* side) {
  const __m128 l = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z)));
  const __m128 some = _mm_cmpgt_ps(l, _mm_setzero_ps());
  x = _mm_and_ps(some, _mm_div_ps(x, l)), y = _mm_and_ps(some, _mm_div_ps(y, l));
  z = _mm_and_ps(some, _mm_div_ps(z, l)), w = _mm_and_ps(some, _mm_div_ps(w, l));
  const __m128 l2 = _mm_add_ps(_mm_mul_ps(y, y), _mm_mul_ps(x, x));
  const __m128 z_nought = _mm_mul_ps(z, _mm_setzero_ps());
  const __m128 fine = _mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(l2, _mm_set1_ps(1e-30f)),
                                            _mm_cmplt_ps(l2, _mm_set1_ps(std::numeric_limits<float>::infinity()))),
                                 _mm_cmpeq_ps(z_nought, z_nought));
  const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(l2));
  const __m128 sx = _mm_and_ps(fine, _mm_xor_ps(_mm_mul_ps(y, inv), _mm_set1_ps(-0.0f)));
  const __m128 sy = _mm_and_ps(fine, _mm_mul_ps(x, inv));
  _MM_TRANSPOSE4_PS(x, y, z, w);
  dir[0] = x, dir[1] = y, dir[2] = z, dir[3] = w;
  const __m128 lo = _mm_unpacklo_ps(sx, sy), hi = _mm_unpackhi_ps(sx, sy);  // sx0 sy0 sx1 sy1 | sx2 sy2 sx3 sy3
  const __m128 nought = _mm_setzero_ps();
  side[0] = _mm_movelh_ps(lo, nought), side[1] = _mm_movehl_ps(nought, lo);
  side[2] = _mm_movelh_ps(hi, nought), side[3] = _mm_movehl_ps(nought, hi);
}

struct Walker {
  const NoteTrack* track;
  const ChainView* view;
  ChainOutput* out;
  // The world point of (row, lane) is origin + row x row_step + lane x
  // lane_step: the screen mapping and the playfield matrix are both linear,
  // so the walk works their product out once.
  __m128 origin, row_step, lane_step;
  __m128 segment_dir, segment_side;  // every straight segment runs along the rows
  ConnectorShapes* shapes;
  // The trail colours of lanes 0-15 as the walk first asks for them (the
  // lane colours do not change during a walk).
  uint32_t colours_known;
  __m128 colours[16];

  void set_mapping() {
    const RowLaneScreenMap m = play_row_lane_screen_map(view->player);
    const Mat34& w = view->world;
    const __m128 col_x = _mm_setr_ps(w.r[0].x, w.r[1].x, w.r[2].x, 0.0f);
    const __m128 col_y = _mm_setr_ps(w.r[0].y, w.r[1].y, w.r[2].y, 0.0f);
    const __m128 t = _mm_setr_ps(w.r[0].w, w.r[1].w, w.r[2].w, 0.0f);
    row_step = _mm_mul_ps(col_x, _mm_set1_ps(m.row_scale));
    lane_step = _mm_mul_ps(col_y, _mm_set1_ps(m.lane_scale));
    origin = _mm_add_ps(_mm_add_ps(_mm_mul_ps(col_x, _mm_set1_ps(m.x0)), _mm_mul_ps(col_y, _mm_set1_ps(m.y0))), t);
    segment_dir = nt_unit_lanes(row_step);
    segment_side = nt_unit_side(segment_dir);
  }
  __m128 place(float row, float lane) const {
    return _mm_add_ps(_mm_add_ps(origin, _mm_mul_ps(row_step, _mm_set1_ps(row))),
                      _mm_mul_ps(lane_step, _mm_set1_ps(lane)));
  }
  void piece(uint8_t kind, uint32_t run, float from, float to, float blend, float fade, uint32_t seed) {
    if (out->piece_count < out->piece_room)
      out->pieces[out->piece_count++] = ChainPiece{kind, run, from, to, blend, fade, seed};
  }
  float fade_of(const NoteRun& r) const {
    return r.result.type == kRunFailureType ? (view->song_rows - r.result.time) * view->seconds_per_row : -1.0f;
  }
  static __m128 lane_colour(uint8_t lane) {
    return _mm_loadu_ps(kTrailColours[std::clamp(play_lane_colour_index(lane, 2), 0, 7)]);
  }
  __m128 colour_of(const NoteRun& r) {
    if (r.lane >= 16) return lane_colour(r.lane);
    if (!(colours_known >> r.lane & 1u)) colours[r.lane] = lane_colour(r.lane), colours_known |= 1u << r.lane;
    return colours[r.lane];
  }
  void node(__m128 p, float value, __m128 c) {
    if (out->node_count < out->node_room)
      nt_write_node(&out->nodes[out->node_count++], p, segment_dir, value, c, segment_side);
  }
  [[gnu::always_inline]] void segment(uint32_t k, float from, float to, float fade, uint32_t seed) {
    if (to - from < kShortestSegment) return;
    const NoteRun& r = track->runs[k];
    piece(kPieceSegment, k, from, to, 0.0f, fade, seed);
    const __m128 c = _mm_mul_ps(colour_of(r), _mm_set1_ps(play_run_fade_alpha(fade)));
    node(place(from, float(r.lane)), from, c);
    node(place(to, float(r.lane)), to, c);
  }
  // The connector of this blend, lane step and length, worked out once a
  // walk: most connectors in view are whole and step a lane or two.
  const ConnectorShape& connector_shape(float blend, float lane_delta, float row_span, int32_t n) {
    const int32_t made = std::min(shapes->made, kConnectorShapeSlots);
    for (const ConnectorShape* c = shapes->shape; c != shapes->shape + made; ++c)
      if (c->last == n && c->blend == blend && c->lane_delta == lane_delta && c->row_span == row_span) return *c;
    ConnectorShape& c = shapes->shape[shapes->made++ % kConnectorShapeSlots];
    c.blend = blend, c.lane_delta = lane_delta, c.row_span = row_span, c.last = n;
    // The curve's rows and lanes from its start; each node's direction is the
    // chord through its neighbours (the tangent of the even S-curve). Four
    // nodes at a time: the lanes past n are worked out and not used.
    alignas(16) float rows[kConnectorNodes + 8] = {}, lanes[kConnectorNodes + 8] = {};
    const __m128 one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f), half = _mm_set1_ps(0.5f);
    for (int32_t i = 0; i <= n; i += 4) {
      // min(1, v) as std::fmin gives it (a NaN v gives 1), and the ease as
      // play_connector_ease gives it, lane by lane.
      const __m128 at = _mm_setr_ps(float(i), float(i + 1), float(i + 2), float(i + 3));
      const __m128 u = _mm_min_ps(_mm_div_ps(_mm_mul_ps(at, _mm_set1_ps(blend)), _mm_set1_ps(float(n))), one);
      const __m128 rest = _mm_sub_ps(one, u);
      const __m128 low = _mm_cmplt_ps(u, half);
      const __m128 ease = _mm_or_ps(_mm_and_ps(low, _mm_mul_ps(_mm_mul_ps(two, u), u)),
                                    _mm_andnot_ps(low, _mm_sub_ps(one, _mm_mul_ps(_mm_mul_ps(two, rest), rest))));
      _mm_store_ps(c.u + i, u);
      _mm_store_ps(c.ease + i, ease);
      _mm_store_ps(rows + i, _mm_mul_ps(u, _mm_set1_ps(row_span)));
      _mm_store_ps(lanes + i, _mm_mul_ps(ease, _mm_set1_ps(lane_delta)));
    }
    rows[n + 1] = rows[n], lanes[n + 1] = lanes[n];
    alignas(16) float steps[8];
    _mm_store_ps(steps, row_step);
    _mm_store_ps(steps + 4, lane_step);
    for (int32_t i = 1; i <= n; i += 4) {
      const __m128 dr = _mm_sub_ps(_mm_loadu_ps(rows + i + 1), _mm_loadu_ps(rows + i - 1));
      const __m128 dl = _mm_sub_ps(_mm_loadu_ps(lanes + i + 1), _mm_loadu_ps(lanes + i - 1));
      const __m128 at_rows = _mm_loadu_ps(rows + i), at_lanes = _mm_loadu_ps(lanes + i);
      __m128 chord[4], offset[4];
      for (int a = 0; a < 4; ++a) {
        const __m128 rs = _mm_set1_ps(steps[a]), ls = _mm_set1_ps(steps[4 + a]);
        chord[a] = _mm_add_ps(_mm_mul_ps(rs, dr), _mm_mul_ps(ls, dl));
        offset[a] = _mm_add_ps(_mm_mul_ps(rs, at_rows), _mm_mul_ps(ls, at_lanes));
      }
      _MM_TRANSPOSE4_PS(offset[0], offset[1], offset[2], offset[3]);
      __m128 dir[4], side[4];
      nt_unit_dirs_sides4(chord[0], chord[1], chord[2], chord[3], dir, side);
      for (int32_t k = 0; k < 4 && i + k <= n; ++k) {
        const __m128 with_rows = _mm_unpackhi_ps(offset[k], _mm_set1_ps(rows[i + k]));  // z rows w rows
        c.dir[i + k] = dir[k], c.side[i + k] = side[k];
        c.offset[i + k] = _mm_shuffle_ps(offset[k], with_rows, _MM_SHUFFLE(1, 0, 1, 0));
        c.ease4[i + k] = _mm_set1_ps(c.ease[i + k]);
      }
    }
    return c;
  }
  void connector(uint32_t k, float start, float end, float blend, float fade, uint32_t seed) {
    const NoteRun& r = track->runs[k];
    const NoteRun& next = track->runs[k + 1];
    piece(kPieceConnector, k, start, end, blend, fade, seed);
    // blend is at most 1, so n is at most the connector's node count.
    const int32_t n = int32_t(std::floor(float(kConnectorNodes) * blend + 0.5f));
    if (n <= 0 || n > kConnectorNodes) return;
    const __m128 alpha = _mm_set1_ps(play_run_fade_alpha(fade));
    const __m128 c0 = colour_of(r), dc = _mm_sub_ps(colour_of(next), c0);
    const float l0 = float(r.lane);
    const ConnectorShape& shape = connector_shape(blend, float(next.lane) - l0, end - start, n);
    // The first point with its row in lane 3: adding an offset gives a node's
    // position and value (start + u x (end - start)) at once.
    const __m128 p0 = place(start, l0);
    const __m128 base = _mm_shuffle_ps(p0, _mm_unpackhi_ps(p0, _mm_set1_ps(start)), _MM_SHUFFLE(1, 0, 1, 0));
    // The nodes that find room, counted once.
    const int32_t fit = std::min(n, out->node_room - out->node_count);
    float* write = reinterpret_cast<float*>(out->nodes + out->node_count);
    out->node_count += std::max(fit, 0);
    for (int32_t i = 1; i <= fit; ++i, write += 16) {
      _mm_store_ps(write, _mm_add_ps(base, shape.offset[i]));
      _mm_store_ps(write + 4, shape.dir[i]);
      _mm_store_ps(write + 8, shape.side[i]);
      _mm_store_ps(write + 12, _mm_mul_ps(_mm_add_ps(c0, _mm_mul_ps(dc, shape.ease4[i])), alpha));
    }
  }
  // Draws the chain from run r; returns the last run handled and whether
  // the walk ends after it.
  uint32_t chain(uint32_t r, bool* stop) {
    const float d = view->display_row;
    float seg_from = float(track->runs[r].start) - d;
    float lead = track->runs[r].lead;
    float catch_row = track->runs[r].begun_at;
    for (uint32_t k = r; k < track->count; ++k) {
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
              fade, track->seed ^ r);
      if ((run.flags & kRunLast) || k + 1 >= track->count) {
        if (e > 0.0f) segment(k, seg_from, nt_fmin(e, lead), fade, seed);
        return k;
      }
      segment(k, seg_from, nt_fmin(e - kSeamRows, lead), fade, seed);
      const NoteRun& next = track->runs[k + 1];
      if (e - kSeamRows >= lead) {
        piece(kPieceApproach, k + 1, next.lead, float(next.end) - d, 0.0f, fade_of(next), track->seed ^ (k + 1));
        *stop = true;
        return k;
      }
      const float divisor = next.lead - lead + 1.0f;
      const float blend = divisor > 0.0f ? nt_fmin(1.0f, (lead - (e - kSeamRows)) / divisor) : 1.0f;
      connector(k, e - kSeamRows, e + kSeamRows, blend, fade_of(next), seed ^ kConnectorSeed);
      seg_from = e + kSeamRows;
      lead = next.lead;
    }
    return track->count - 1;
  }
};

}  // namespace

Vec4 play_trail_colour(int32_t k) {
  k = std::clamp(k, 0, 7);
  return Vec4{kTrailColours[k][0], kTrailColours[k][1], kTrailColours[k][2], kTrailColours[k][3]};
}

float play_run_fade_alpha(float fade) {
  return fade < kFadeSeconds ? nt_fmin(1.0f, 1.0f - fade / kFadeSeconds) : 0.0f;
}

float play_connector_ease(float u) { return u < 0.5f ? 2.0f * u * u : 1.0f - 2.0f * (1.0f - u) * (1.0f - u); }

void play_walk_note_chains(const NoteTrack* track, const ChainView& view, ChainOutput* out) {
  out->piece_count = out->node_count = out->span_count = 0;
  if (!track->runs || track->count == 0) return;
  ConnectorShapes shapes;
  shapes.made = 0;
  Walker w{track, &view, out, {}, {}, {}, {}, {}, &shapes, 0, {}};
  w.set_mapping();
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

namespace {

// The cut's state: the points written, the last point's position and the
// distance along the trail (in lane 0, the others zero).
struct TrailCut {
  TrailPoint* out;
  int32_t room, n;
  __m128 last, distance;
};

// A node's position (w 1), direction (w 0) and colour.
inline __m128 nt_node_pos(const TrailNode& t) {
  return _mm_or_ps(_mm_and_ps(_mm_load_ps(t.position), _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0))),
                   _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f));
}
inline __m128 nt_node_dir(const TrailNode& t) {
  return _mm_and_ps(_mm_load_ps(t.direction), _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)));
}
inline __m128 nt_node_col(const TrailNode& t) { return _mm_load_ps(t.colour); }

[[gnu::always_inline]] inline void nt_cut_emit(TrailCut& s, __m128 p, __m128 dir, __m128 c, __m128 side) {
  if (s.n >= s.room) return;
  if (s.n > 0) {
    const __m128 d = _mm_sub_ps(p, s.last);
    const __m128 sq = _mm_mul_ps(d, d);
    s.distance = _mm_add_ss(
        s.distance, _mm_sqrt_ss(_mm_add_ss(_mm_add_ss(sq, _mm_shuffle_ps(sq, sq, 1)), _mm_movehl_ps(sq, sq))));
  }
  s.last = p;
  TrailPoint& t = s.out[s.n++];
  _mm_store_ps(&t.position.x, p);
  _mm_store_ps(&t.direction.x, dir);
  // The distance, width scale (minss: min(1, v) with a NaN v giving 1)
  // and side as one store.
  const __m128 width = _mm_min_ss(_mm_mul_ss(s.distance, _mm_set_ss(1.0f / kWidthRampRows)), _mm_set1_ps(1.0f));
  _mm_store_ps(&t.distance, _mm_movelh_ps(_mm_unpacklo_ps(s.distance, width), side));
  _mm_store_ps(&t.colour.x, c);
}

// Node i on its own: left out behind the judgement line, after the cut
// point where the line falls between it and the one before.
[[gnu::always_inline]] inline void nt_cut_one(TrailCut& s, const TrailNode* nodes, int32_t i) {
  const TrailNode& b = nodes[i];
  if (b.value < 0.0f) return;
  if (i > 0 && nodes[i - 1].value < 0.0f) {
    // The cut at the judgement line.
    const TrailNode& a = nodes[i - 1];
    const __m128 t = _mm_set1_ps(-a.value / (b.value - a.value));
    auto mix = [&](__m128 u, __m128 v) { return _mm_add_ps(u, _mm_mul_ps(_mm_sub_ps(v, u), t)); };
    const __m128 unit = nt_unit_lanes(mix(nt_node_dir(a), nt_node_dir(b)));
    nt_cut_emit(s, mix(nt_node_pos(a), nt_node_pos(b)), unit, mix(nt_node_col(a), nt_node_col(b)),
                nt_unit_side(unit));
  }
  nt_cut_emit(s, nt_node_pos(b), nt_node_dir(b), nt_node_col(b), _mm_load_ps(b.side));
}

int32_t nt_resample_trail_sse2(const TrailNode* nodes, int32_t count, TrailPoint* out, int32_t room) {
  TrailCut s{out, room, 0, _mm_setzero_ps(), _mm_setzero_ps()};
  const __m128 rate4 = _mm_set1_ps(1.0f / kWidthRampRows), one = _mm_set1_ps(1.0f);
  for (int32_t i = 0; i < count; ++i) {
    // Four nodes at a time where none is cut or left out and all find room:
    // the four step lengths' roots at once, summed in order as emit does.
    while (s.n > 0 && i + 4 <= count && s.n + 4 <= room && !(i > 0 && nodes[i - 1].value < 0.0f) &&
           _mm_movemask_ps(_mm_cmplt_ps(_mm_setr_ps(nodes[i].value, nodes[i + 1].value, nodes[i + 2].value,
                                                    nodes[i + 3].value),
                                        _mm_setzero_ps())) == 0) {
      const int32_t n = s.n;
      __m128 p[4];
      for (int k = 0; k < 4; ++k) {
        const TrailNode& b = nodes[i + k];
        TrailPoint& t = out[n + k];
        p[k] = nt_node_pos(b);
        _mm_store_ps(&t.position.x, p[k]);
        _mm_store_ps(&t.direction.x, nt_node_dir(b));
        _mm_store_ps(&t.colour.x, nt_node_col(b));
      }
      __m128 sq0 = _mm_sub_ps(p[0], s.last), sq1 = _mm_sub_ps(p[1], p[0]);
      __m128 sq2 = _mm_sub_ps(p[2], p[1]), sq3 = _mm_sub_ps(p[3], p[2]);
      sq0 = _mm_mul_ps(sq0, sq0), sq1 = _mm_mul_ps(sq1, sq1), sq2 = _mm_mul_ps(sq2, sq2), sq3 = _mm_mul_ps(sq3, sq3);
      _MM_TRANSPOSE4_PS(sq0, sq1, sq2, sq3);
      const __m128 step = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(sq0, sq1), sq2));
      const __m128 d0 = _mm_add_ss(s.distance, step);
      const __m128 d1 = _mm_add_ss(d0, _mm_shuffle_ps(step, step, 1));
      const __m128 d2 = _mm_add_ss(d1, _mm_shuffle_ps(step, step, 2));
      s.distance = _mm_add_ss(d2, _mm_shuffle_ps(step, step, 3));
      const __m128 d4 = _mm_movelh_ps(_mm_unpacklo_ps(d0, d1), _mm_unpacklo_ps(d2, s.distance));
      const __m128 w4 = _mm_min_ps(_mm_mul_ps(d4, rate4), one);
      const __m128 dw01 = _mm_unpacklo_ps(d4, w4), dw23 = _mm_unpackhi_ps(d4, w4);
      _mm_store_ps(&out[n].distance, _mm_movelh_ps(dw01, _mm_load_ps(nodes[i].side)));
      _mm_store_ps(&out[n + 1].distance, _mm_shuffle_ps(dw01, _mm_load_ps(nodes[i + 1].side), _MM_SHUFFLE(1, 0, 3, 2)));
      _mm_store_ps(&out[n + 2].distance, _mm_movelh_ps(dw23, _mm_load_ps(nodes[i + 2].side)));
      _mm_store_ps(&out[n + 3].distance, _mm_shuffle_ps(dw23, _mm_load_ps(nodes[i + 3].side), _MM_SHUFFLE(1, 0, 3, 2)));
      s.last = p[3];
      s.n += 4, i += 4;
    }
    if (i >= count) break;
    nt_cut_one(s, nodes, i);
  }
  return s.n;
}

#define NT_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx2")))
// GCC 12's 512-bit shuffles and broadcasts start from an undefined register
// that its own headers then report as uninitialised.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The same cut with up to four nodes at a time wherever none of them is cut
// or left out (the first trail point among them too): a node is one 64-byte
// register, turned into its point by one permute with the four distances
// and width scales; the step lengths are summed in order as above.
NT_AVX512 int32_t nt_resample_trail_avx512(const TrailNode* nodes, int32_t count, TrailPoint* out, int32_t room) {
  static_assert(sizeof(TrailNode) == 64 && sizeof(TrailPoint) == 64, "nodes and points are one register each");
  TrailCut s{out, room, 0, _mm_setzero_ps(), _mm_setzero_ps()};
  const __m128 rate4 = _mm_set1_ps(1.0f / kWidthRampRows), one = _mm_set1_ps(1.0f);
  // Node q's point: position with w 1, direction with w 0, then distance q,
  // width scale q and the side, then the colour (lanes 16-23 the distances
  // and widths, 24 the 1 and 25 the 0).
  const __m512i place[4] = {_mm512_setr_epi32(0, 1, 2, 24, 4, 5, 6, 25, 16, 17, 8, 9, 12, 13, 14, 15),
                            _mm512_setr_epi32(0, 1, 2, 24, 4, 5, 6, 25, 18, 19, 8, 9, 12, 13, 14, 15),
                            _mm512_setr_epi32(0, 1, 2, 24, 4, 5, 6, 25, 20, 21, 8, 9, 12, 13, 14, 15),
                            _mm512_setr_epi32(0, 1, 2, 24, 4, 5, 6, 25, 22, 23, 8, 9, 12, 13, 14, 15)};
  const __m128 one_nought = _mm_setr_ps(1.0f, 0.0f, 0.0f, 0.0f);
  for (int32_t i = 0; i < count && s.n < room;) {
    const int32_t k = std::min(std::min(4, count - i), room - s.n);
    if (!(i > 0 && nodes[i - 1].value < 0.0f)) {
      __m512 node[4];
      __m128 p[4];
#pragma GCC unroll 4
      for (int q = 0; q < 4; ++q) {
        node[q] = _mm512_maskz_loadu_ps(q < k ? 0xffff : 0, nodes + i + q);
        p[q] = _mm512_castps512_ps128(node[q]);  // x y z value
      }
      const __m128 v01 = _mm_unpackhi_ps(p[0], p[1]), v23 = _mm_unpackhi_ps(p[2], p[3]);
      const int below = _mm_movemask_ps(_mm_cmplt_ps(_mm_movehl_ps(v23, v01), _mm_setzero_ps()));
      if ((below & ((1 << k) - 1)) == 0) {
        // The values' lanes drop out with the transpose.
        __m128 sq0 = _mm_sub_ps(p[0], s.last), sq1 = _mm_sub_ps(p[1], p[0]);
        __m128 sq2 = _mm_sub_ps(p[2], p[1]), sq3 = _mm_sub_ps(p[3], p[2]);
        sq0 = _mm_mul_ps(sq0, sq0), sq1 = _mm_mul_ps(sq1, sq1), sq2 = _mm_mul_ps(sq2, sq2), sq3 = _mm_mul_ps(sq3, sq3);
        _MM_TRANSPOSE4_PS(sq0, sq1, sq2, sq3);
        __m128 step = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(sq0, sq1), sq2));
        // The trail's first point adds nothing.
        if (s.n == 0) step = _mm_and_ps(step, _mm_castsi128_ps(_mm_setr_epi32(0, -1, -1, -1)));
        const __m128 d0 = _mm_add_ss(s.distance, step);
        const __m128 d1 = _mm_add_ss(d0, _mm_shuffle_ps(step, step, 1));
        const __m128 d2 = _mm_add_ss(d1, _mm_shuffle_ps(step, step, 2));
        const __m128 d3 = _mm_add_ss(d2, _mm_shuffle_ps(step, step, 3));
        const __m128 d4 = _mm_movelh_ps(_mm_unpacklo_ps(d0, d1), _mm_unpacklo_ps(d2, d3));
        const __m128 w4 = _mm_min_ps(_mm_mul_ps(d4, rate4), one);
        const __m512 dw = _mm512_insertf32x4(
            _mm512_castps256_ps512(_mm256_set_m128(_mm_unpackhi_ps(d4, w4), _mm_unpacklo_ps(d4, w4))), one_nought, 2);
        TrailPoint* write = out + s.n;
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q)
          _mm512_mask_storeu_ps(write + q, q < k ? 0xffff : 0, _mm512_permutex2var_ps(node[q], place[q], dw));
        // The last node taken: its position (w 1) and distance (lane 0 alone).
        s.last = nt_node_pos(nodes[i + k - 1]);
        s.distance = _mm_and_ps(_mm_permutevar_ps(d4, _mm_set1_epi32(k - 1)),
                                _mm_castsi128_ps(_mm_setr_epi32(-1, 0, 0, 0)));
        s.n += k, i += k;
        continue;
      }
    }
    nt_cut_one(s, nodes, i);
    ++i;
  }
  return s.n;
}

}  // namespace

int32_t play_resample_trail(const TrailNode* nodes, int32_t count, TrailPoint* out, int32_t room) {
  return (nt_trail_widest() ? nt_resample_trail_avx512 : nt_resample_trail_sse2)(nodes, count, out, room);
}

namespace {

// What a chain seed gives its three ribbons apart from the song time: the
// side, width, texture rate, scroll start and the scroll's rate before its
// side. Kept for the chains drawn lately, as the same chains show frame after
// frame; a slot holds one seed's values and is overwritten by another's.
struct RibbonDraw {
  uint32_t seed;
  bool filled;
  float side[3], width[3], rate[3], scroll_start[3], scroll_rate[3];
};
constexpr uint32_t kRibbonDrawSlots = 64;
RibbonDraw g_ribbon_draws[kRibbonDrawSlots];

const RibbonDraw& nt_ribbon_draw(uint32_t seed) {
  RibbonDraw& d = g_ribbon_draws[(seed ^ seed >> 7) % kRibbonDrawSlots];
  if (d.filled && d.seed == seed) return d;
  uint32_t w[15];
  rand_fill_seeded(w, seed, 15);
  d.seed = seed, d.filled = true;
  for (int r = 0; r < 3; ++r) {
    float u[5];
    for (int k = 0; k < 5; ++k) u[k] = float(w[5 * r + k]) * (1.0f / 4294967296.0f);
    d.side[r] = u[0] >= 0.5f ? 1.0f : -1.0f;  // u < 1: the rounding of u
    d.width[r] = 0.3f + 0.3f * u[1];
    d.rate[r] = d.side[r] * (0.07f + 0.13f * u[3]);
    d.scroll_start[r] = u[2];
    d.scroll_rate[r] = 0.5f + 1.0f * u[4];
  }
  return d;
}

}  // namespace

void play_ribbon_shapes(uint32_t seed, float ds, RibbonShape out[3]) {
  const RibbonDraw& d = nt_ribbon_draw(seed);
  for (int r = 0; r < 3; ++r) {
    // x - trunc(x) is fmod(x, 1) exactly; from 2^23 on floats are whole.
    const float x = d.scroll_start[r] + ds * d.side[r] * d.scroll_rate[r];
    float scroll = x - (std::fabs(x) < 8388608.0f ? float(int32_t(x)) : x);
    if (scroll < 0.0f) scroll += 1.0f;
    out[r] = RibbonShape{d.side[r], d.width[r], d.rate[r], scroll};
  }
}

namespace {

// What the three strips' writing needs of a chain: the strips (widest
// first), each ribbon's width, rate and scroll (rate and scroll in lane 3),
// and the bounds grown so far.
struct RibbonBlock {
  RibbonVertex* strip[3];
  __m128 width[3], rate[3], scroll[3];
  __m128 lo, hi;
};

// A point's colour bytes R, G, B, A, each channel clamped (NaN as 0) and
// rounded; with 0 and 1 beside it for the pair's `across` words: 0 c 1 c.
inline __m128 nt_colour_tail(const TrailPoint& p) {
  const __m128i q = _mm_cvttps_epi32(_mm_add_ps(
      _mm_mul_ps(_mm_min_ps(_mm_max_ps(_mm_load_ps(&p.colour.x), _mm_setzero_ps()), _mm_set1_ps(1.0f)),
                 _mm_set1_ps(255.0f)),
      _mm_set1_ps(0.5f)));
  const __m128i packed = _mm_packs_epi32(q, q);
  return _mm_castsi128_ps(_mm_unpacklo_epi32(_mm_setr_epi32(0, 0x3f800000, 0, 0), _mm_packus_epi16(packed, packed)));
}

// Lane 3 of a vertex's first four floats carries `along`: x, y, z come from
// the centre (lane 3 zero) and side (lanes 2, 3 zero), and lane 3 from the
// distance (lane 3 alone) times the rate plus the scroll.
inline __m128 nt_point_centre(const TrailPoint& p) {
  return _mm_and_ps(_mm_load_ps(&p.position.x), _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)));
}
inline __m128 nt_point_distance(const TrailPoint& p) {
  return _mm_and_ps(_mm_loadu_ps(&p.position.x + 5), _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1)));
}

// Point i's three pairs; `side` is sx sy 0 0. minps(v, b) and maxps(v, b)
// are b's plain comparison, v < b ? v : b: a NaN coordinate leaves the
// bounds alone.
inline void nt_write_point_pairs(RibbonBlock& r, const TrailPoint& p, int32_t i, __m128 side) {
  const __m128 tail = nt_colour_tail(p);
  const __m128 centre = nt_point_centre(p), distance = nt_point_distance(p);
  const __m128 scale = _mm_set1_ps(p.width_scale);
#pragma GCC unroll 3
  for (int k = 0; k < 3; ++k) {
    const __m128 w = _mm_mul_ps(side, _mm_mul_ps(r.width[k], scale));
    const __m128 c = _mm_add_ps(centre, _mm_add_ps(_mm_mul_ps(distance, r.rate[k]), r.scroll[k]));
    const __m128 a = _mm_sub_ps(c, w), b = _mm_add_ps(c, w);
    // The pair's 48 bytes: a x y z along | 0 colour b x y | b z along 1 colour.
    float* v = &r.strip[k][2 * i].x;
    _mm_storeu_ps(v, a);
    _mm_storeu_ps(v + 4, _mm_shuffle_ps(tail, b, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm_storeu_ps(v + 8, _mm_shuffle_ps(b, tail, _MM_SHUFFLE(3, 2, 3, 2)));
    if (k == 0) {
      r.lo = _mm_min_ps(b, _mm_min_ps(a, r.lo));
      r.hi = _mm_max_ps(b, _mm_max_ps(a, r.hi));
    }
  }
}

inline __m128 nt_point_side(const TrailPoint& p) {
  return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p.side)));  // sx sy 0 0
}

// Points first .. first + count - 1.
void nt_write_pairs_sse2(RibbonBlock& block, const TrailPoint* points, int32_t first, int32_t count) {
  RibbonBlock r = block;  // kept in registers, apart from the vertices written
  for (int32_t j = 0; j < count; ++j)
    nt_write_point_pairs(r, points[first + j], first + j, nt_point_side(points[first + j]));
  block.lo = r.lo, block.hi = r.hi;
}

__attribute__((target("avx2"))) inline __m256 nt_pair256(__m128 lo, __m128 hi) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

// The same two points at a time: the two points' 96 bytes of a strip as
// three 32-byte stores, every value from the same operations in the same
// order, the bounds grown point after point as above.
__attribute__((target("avx2"))) void nt_write_pairs_avx2(RibbonBlock& block, const TrailPoint* points,
                                                         int32_t first, int32_t count) {
  RibbonBlock r = block;
  int32_t j = 0;
  for (; j + 2 <= count; j += 2) {
    const TrailPoint &p0 = points[first + j], &p1 = points[first + j + 1];
    const __m256 side = nt_pair256(nt_point_side(p0), nt_point_side(p1));
    const __m256 tail = nt_pair256(nt_colour_tail(p0), nt_colour_tail(p1));
    const __m256 centre = nt_pair256(nt_point_centre(p0), nt_point_centre(p1));
    const __m256 distance = nt_pair256(nt_point_distance(p0), nt_point_distance(p1));
    const __m256 scale = nt_pair256(_mm_set1_ps(p0.width_scale), _mm_set1_ps(p1.width_scale));
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
      const __m256 width = nt_pair256(r.width[k], r.width[k]);
      const __m256 rate = nt_pair256(r.rate[k], r.rate[k]), scroll = nt_pair256(r.scroll[k], r.scroll[k]);
      const __m256 w = _mm256_mul_ps(side, _mm256_mul_ps(width, scale));
      const __m256 c = _mm256_add_ps(centre, _mm256_add_ps(_mm256_mul_ps(distance, rate), scroll));
      const __m256 a = _mm256_sub_ps(c, w), b = _mm256_add_ps(c, w);
      const __m256 m = _mm256_shuffle_ps(tail, b, _MM_SHUFFLE(1, 0, 1, 0));
      const __m256 h = _mm256_shuffle_ps(b, tail, _MM_SHUFFLE(3, 2, 3, 2));
      float* v = &r.strip[k][2 * (first + j)].x;
      _mm256_storeu_ps(v, _mm256_permute2f128_ps(a, m, 0x20));  // a0 | m0
      _mm256_storeu_ps(v + 8, _mm256_blend_ps(h, a, 0xf0));      // h0 | a1
      _mm256_storeu_ps(v + 16, _mm256_permute2f128_ps(m, h, 0x31));  // m1 | h1
      if (k == 0) {
        const __m128 a0 = _mm256_castps256_ps128(a), b0 = _mm256_castps256_ps128(b);
        const __m128 a1 = _mm256_extractf128_ps(a, 1), b1 = _mm256_extractf128_ps(b, 1);
        r.lo = _mm_min_ps(b1, _mm_min_ps(a1, _mm_min_ps(b0, _mm_min_ps(a0, r.lo))));
        r.hi = _mm_max_ps(b1, _mm_max_ps(a1, _mm_max_ps(b0, _mm_max_ps(a0, r.hi))));
      }
    }
  }
  block.lo = r.lo, block.hi = r.hi;
  if (j < count) nt_write_pairs_sse2(block, points, first + j, count - j);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The same four points at a time: a strip's 192 bytes of them as three
// 64-byte stores. The points come in as one register each and are turned
// into centres, distances, sides, scales and colours of the four at once;
// every value comes from the same operations in the same order, and the
// bounds grow point after point as above.
NT_AVX512 void nt_write_pairs_avx512(RibbonBlock& block, const TrailPoint* points, int32_t first, int32_t count) {
  static_assert(sizeof(TrailPoint) == 64, "a point is one 64-byte register");
  RibbonVertex* const strip[3] = {block.strip[0], block.strip[1], block.strip[2]};
  __m512 width[3], rate[3], scroll[3];
#pragma GCC unroll 3
  for (int k = 0; k < 3; ++k) {
    width[k] = _mm512_broadcast_f32x4(block.width[k]);
    rate[k] = _mm512_broadcast_f32x4(block.rate[k]);
    scroll[k] = _mm512_broadcast_f32x4(block.scroll[k]);
  }
  __m128 lo = block.lo, hi = block.hi;
  // The four points' pairs a0 m0 h0 a1 | m1 h1 a2 m2 | h2 a3 m3 h3 (m = 0 colour
  // b.x b.y, h = b.z b.along 1 colour): where each of the three registers
  // takes its lanes of a (0-15) and b (16-31), and which of its lanes are the
  // colour words, taken from the four tails (0 colour 1 colour each).
  const __m512i pick0 = _mm512_setr_epi32(0, 1, 2, 3, 0, 0, 16, 17, 18, 19, 0, 0, 4, 5, 6, 7);
  const __m512i pick1 = _mm512_setr_epi32(0, 0, 20, 21, 22, 23, 0, 0, 8, 9, 10, 11, 0, 0, 24, 25);
  const __m512i pick2 = _mm512_setr_epi32(26, 27, 0, 0, 12, 13, 14, 15, 0, 0, 28, 29, 30, 31, 0, 0);
  const __m512i tail0 = _mm512_setr_epi32(0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 3, 0, 0, 0, 0);
  const __m512i tail1 = _mm512_setr_epi32(4, 5, 0, 0, 0, 0, 6, 7, 0, 0, 0, 0, 8, 9, 0, 0);
  const __m512i tail2 = _mm512_setr_epi32(0, 0, 10, 11, 0, 0, 0, 0, 12, 13, 0, 0, 0, 0, 14, 15);
  constexpr __mmask16 kTail0 = 0x0C30, kTail1 = 0x30C3, kTail2 = 0xC30C;
  int32_t j = 0;
  for (; j + 4 <= count; j += 4) {
    const float* in = &points[first + j].position.x;
    const __m512 p0 = _mm512_loadu_ps(in), p1 = _mm512_loadu_ps(in + 16);
    const __m512 p2 = _mm512_loadu_ps(in + 32), p3 = _mm512_loadu_ps(in + 48);
    // Quarters 0 (position), 2 (distance, width scale, side) and 3 (colour).
    const __m512 e01 = _mm512_shuffle_f32x4(p0, p1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m512 e23 = _mm512_shuffle_f32x4(p2, p3, _MM_SHUFFLE(2, 0, 2, 0));
    const __m512 position = _mm512_shuffle_f32x4(e01, e23, _MM_SHUFFLE(2, 0, 2, 0));
    const __m512 dws = _mm512_shuffle_f32x4(e01, e23, _MM_SHUFFLE(3, 1, 3, 1));
    const __m512 colour = _mm512_shuffle_f32x4(_mm512_shuffle_f32x4(p0, p1, _MM_SHUFFLE(3, 3, 3, 3)),
                                               _mm512_shuffle_f32x4(p2, p3, _MM_SHUFFLE(3, 3, 3, 3)),
                                               _MM_SHUFFLE(2, 0, 2, 0));
    const __m512 centre = _mm512_maskz_mov_ps(0x7777, position);
    const __m512 distance = _mm512_maskz_permute_ps(0x8888, dws, _MM_SHUFFLE(0, 0, 0, 0));
    const __m512 side = _mm512_maskz_permute_ps(0x3333, dws, _MM_SHUFFLE(3, 2, 3, 2));
    const __m512 scale = _mm512_permute_ps(dws, _MM_SHUFFLE(1, 1, 1, 1));
    const __m512i q = _mm512_cvttps_epi32(_mm512_add_ps(
        _mm512_mul_ps(_mm512_min_ps(_mm512_max_ps(colour, _mm512_setzero_ps()), _mm512_set1_ps(1.0f)),
                      _mm512_set1_ps(255.0f)),
        _mm512_set1_ps(0.5f)));
    const __m512i packed = _mm512_packs_epi32(q, q);
    const __m512i tails = _mm512_unpacklo_epi32(_mm512_set4_epi32(0, 0, 0x3f800000, 0), _mm512_packus_epi16(packed, packed));
    // The picks with the colour words in place: lanes outside the masks below.
    const __m512i pick_tail0 = _mm512_mask_permutexvar_epi32(pick0, kTail0, tail0, tails);
    const __m512i pick_tail1 = _mm512_mask_permutexvar_epi32(pick1, kTail1, tail1, tails);
    const __m512i pick_tail2 = _mm512_mask_permutexvar_epi32(pick2, kTail2, tail2, tails);
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
      const __m512 w = _mm512_mul_ps(side, _mm512_mul_ps(width[k], scale));
      const __m512 c = _mm512_add_ps(centre, _mm512_add_ps(_mm512_mul_ps(distance, rate[k]), scroll[k]));
      const __m512 a = _mm512_sub_ps(c, w), b = _mm512_add_ps(c, w);
      float* v = &strip[k][2 * (first + j)].x;
      _mm512_storeu_ps(v, _mm512_mask2_permutex2var_ps(a, pick_tail0, __mmask16(~kTail0), b));
      _mm512_storeu_ps(v + 16, _mm512_mask2_permutex2var_ps(a, pick_tail1, __mmask16(~kTail1), b));
      _mm512_storeu_ps(v + 32, _mm512_mask2_permutex2var_ps(a, pick_tail2, __mmask16(~kTail2), b));
      if (k == 0) {
        const __m128 a0 = _mm512_castps512_ps128(a), b0 = _mm512_castps512_ps128(b);
        const __m128 a1 = _mm512_extractf32x4_ps(a, 1), b1 = _mm512_extractf32x4_ps(b, 1);
        const __m128 a2 = _mm512_extractf32x4_ps(a, 2), b2 = _mm512_extractf32x4_ps(b, 2);
        const __m128 a3 = _mm512_extractf32x4_ps(a, 3), b3 = _mm512_extractf32x4_ps(b, 3);
        lo = _mm_min_ps(b1, _mm_min_ps(a1, _mm_min_ps(b0, _mm_min_ps(a0, lo))));
        hi = _mm_max_ps(b1, _mm_max_ps(a1, _mm_max_ps(b0, _mm_max_ps(a0, hi))));
        lo = _mm_min_ps(b3, _mm_min_ps(a3, _mm_min_ps(b2, _mm_min_ps(a2, lo))));
        hi = _mm_max_ps(b3, _mm_max_ps(a3, _mm_max_ps(b2, _mm_max_ps(a2, hi))));
      }
    }
  }
  block.lo = lo, block.hi = hi;
  if (j < count) nt_write_pairs_avx2(block, points, first + j, count - j);
}
#pragma GCC diagnostic pop

bool nt_trail_wide() { return g_play_trail_wide && __builtin_cpu_supports("avx2"); }

}  // namespace

bool g_play_trail_wide = true;
bool g_play_trail_widest = true;

void play_fill_trail_sides(TrailPoint* points, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    _mm_storel_pi(reinterpret_cast<__m64*>(points[i].side), nt_unit_side(_mm_load_ps(&points[i].direction.x)));
}

int32_t play_build_trail_ribbons(const TrailPoint* points, int32_t count, uint32_t seed, float ds,
                                 RibbonVertex* write, Vec4* bounds_min, Vec4* bounds_max) {
  static_assert(offsetof(TrailPoint, distance) == 32 && offsetof(TrailPoint, side) == 40,
                "the distance follows the direction, the side the width scale");
  if (count < 2) return 0;
  RibbonShape shapes[3];
  play_ribbon_shapes(seed, ds, shapes);
  // The widest ribbon first: c -/+ side x width is monotonic in the width,
  // so its pair alone grows the bounds as far as all three pairs would.
  int order[3] = {0, 1, 2};
  auto wider_first = [&](int x, int y) {
    if (shapes[order[y]].width > shapes[order[x]].width) std::swap(order[x], order[y]);
  };
  wider_first(0, 1), wider_first(0, 2);
  RibbonBlock r;
  for (int k = 0; k < 3; ++k) {
    const RibbonShape& sh = shapes[order[k]];
    r.strip[k] = write + 2 * count * order[k];
    r.width[k] = _mm_set1_ps(sh.width);
    r.rate[k] = _mm_setr_ps(0.0f, 0.0f, 0.0f, sh.texture_rate);
    r.scroll[k] = _mm_setr_ps(0.0f, 0.0f, 0.0f, sh.scroll);
  }
  r.lo = _mm_loadu_ps(&bounds_min->x), r.hi = _mm_loadu_ps(&bounds_max->x);
  (!nt_trail_wide() ? nt_write_pairs_sse2 : nt_trail_widest() ? nt_write_pairs_avx512 : nt_write_pairs_avx2)(
      r, points, 0, count);
  const __m128 lo = r.lo, hi = r.hi;
  alignas(16) float out_lo[4], out_hi[4];
  _mm_store_ps(out_lo, lo);
  _mm_store_ps(out_hi, hi);
  bounds_min->x = out_lo[0], bounds_min->y = out_lo[1], bounds_min->z = out_lo[2];
  bounds_max->x = out_hi[0], bounds_max->y = out_hi[1], bounds_max->z = out_hi[2];
  return 6 * count;
}

Vec4 play_flare_position(const ChainView& view, float lane) {
  const Vec4 s = play_row_lane_to_screen(view.player, 0.0f, 0.0f, lane, lane);
  return mat34_transform_point(view.world, Vec4{s.x, s.y, 0.0f, 1.0f});
}

void play_draw_track_flares(const NoteTrack* track, const ChainView& view, const ChainOutput& out) {
  const float lane = track->owner ? track->owner->ship_lane_position : 0.0f;
  // Gathered and drawn together, a block at a time, in the pieces' order.
  constexpr int32_t kBlock = 32;
  Vec4 positions[kBlock];
  float times[kBlock], alphas[kBlock];
  uint32_t seeds[kBlock];
  int32_t n = 0;
  for (int32_t i = 0; i < out.piece_count; ++i) {
    const ChainPiece& p = out.pieces[i];
    if (p.kind != kPieceFlare) continue;
    positions[n] = play_flare_position(view, lane), times[n] = p.from, alphas[n] = p.to, seeds[n] = p.seed;
    if (++n == kBlock) fx_draw_flares(track->flare, positions, times, alphas, seeds, uint32_t(n)), n = 0;
  }
  if (n) fx_draw_flares(track->flare, positions, times, alphas, seeds, uint32_t(n));
}

void play_draw_note_track(const NoteTrack* track, uint32_t layer) {
  if (!track->runs || track->count == 0 || !g_gfx_layers || layer >= kDrawLayers) return;
  const SongPosition now = g_play.clock.now;
  const float spr = track->owner && track->owner->seconds_per_row > 0.0f ? track->owner->seconds_per_row : 0.125f;
  ChainView view{play_display_row(now).x, now.rows, spr, kApproachLeadSeconds / spr,
                 track->owner ? track->owner->player : 0, {}};
  view.world = cam_track_to_world(kIdentityMat34);
  ArenaScope scope;
  ChainOutput out{};
  out.pieces = static_cast<ChainPiece*>(arena_alloc(sizeof(ChainPiece) * kChainPieceRoom, 16));
  out.nodes = static_cast<TrailNode*>(arena_alloc(sizeof(TrailNode) * kTrailNodeRoom, 16));
  auto* points = static_cast<TrailPoint*>(arena_alloc(sizeof(TrailPoint) * (kTrailNodeRoom + 1), 16));
  if (!out.pieces || !out.nodes || !points) return;
  out.piece_room = kChainPieceRoom;
  out.node_room = kTrailNodeRoom;
  play_walk_note_chains(track, view, &out);
  play_draw_track_flares(track, view, out);
  const float ds = now.seconds + g_play.options.display_offset;
  for (int32_t c = 0; c < out.span_count; ++c) {
    const ChainSpan& span = out.spans[c];
    const int32_t n = play_resample_trail(out.nodes + span.first_node, span.node_count, points, kTrailNodeRoom + 1);
    if (n < 2) continue;
    const uint32_t bytes = uint32_t(6 * n) * uint32_t(sizeof(RibbonVertex));
    const DynamicRange range = gfx_alloc_vertices(bytes);
    if (range.size < bytes) continue;
    auto* write = static_cast<RibbonVertex*>(gfx_lock_dynamic_vertices(DynamicRange{range.offset, bytes}));
    if (!write) continue;
    Vec4 lo{1e30f, 1e30f, 1e30f, 0}, hi{-1e30f, -1e30f, -1e30f, 0};
    const int32_t count = play_build_trail_ribbons(points, n, span.seed, ds, write, &lo, &hi);
    gfx_unlock_dynamic_vertices();
    // Each ribbon is its own strip of vertex pairs.
    for (int32_t r = 0; r < 3 && count == 6 * n; ++r)
      fx_push_box_mesh(lo, hi, &g_gfx_layers[layer], range.offset + uint32_t(2 * n * r) * uint32_t(sizeof(RibbonVertex)),
                       uint32_t(2 * n));
  }
}
