#include "play/draw/note_track.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "core/memory/arena.h"
#include "core/math/random.h"
#include "fx/particles/emitter_instance.h"
#include "fx/track/flare.h"
#include "play/draw/layout.h"
#include "play/notes/note_track.h"
#include "play/level/player_level.h"
#include "play/scoring/score.h"
#include "play/song/play.h"
#include "play/draw/trail_lanes.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/records.h"
#include "render/view/cameras.h"

namespace {

constexpr float kSeamRows = 0.5f;          // a chain's seam is drawn from end - 0.5 to end + 0.5
constexpr float kShortestSegment = 0.005f;  // rows
constexpr float kFadeSeconds = 0.2f;
constexpr uint32_t kConnectorSeed = 0x328FAB07u;
constexpr int32_t kConnectorNodes = 16;
constexpr float kApproachLeadSeconds = 0.5f;  // how long before its lead a run's approach shows
constexpr int32_t kChainPieceRoom = 256;
constexpr int32_t kTrailNodeRoom = 2048;

// std::fmin without the library call: a NaN gives the other value.
float nt_fmin(float first, float second) { return first < second || second != second ? first : second; }

constexpr float kTrailColours[8][4] = {{0, 1, 0, 1}, {1, 0, 0, 1}, {0.5f, 0.5f, 0, 1}, {0, 0, 1, 1},
                                       {0.5f, 0.3f, 0, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};

float chain_result_time(const NoteRun& run) { return run.result.empty() ? 1e30f : run.result.time; }

// A node as four aligned stores; `p`, `dir` and `side` have nothing in their
// spare lanes.
void nt_write_node(TrailNode* node, __m128 position, __m128 dir, float value, __m128 colour, __m128 side) {
  auto* n = reinterpret_cast<float*>(node);
  _mm_store_ps(n, _mm_shuffle_ps(position, _mm_unpackhi_ps(position, _mm_set1_ps(value)), _MM_SHUFFLE(1, 0, 1, 0)));
  _mm_store_ps(n + 4, dir);
  _mm_store_ps(n + 8, side);
  _mm_store_ps(n + 12, colour);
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
void nt_unit_dirs_sides4(__m128 xs, __m128 ys, __m128 zs, __m128 ws, __m128* dir, __m128* side) {
  const __m128 l = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(xs, xs), _mm_mul_ps(ys, ys)), _mm_mul_ps(zs, zs)));
  const __m128 some = _mm_cmpgt_ps(l, _mm_setzero_ps());
  xs = _mm_and_ps(some, _mm_div_ps(xs, l)), ys = _mm_and_ps(some, _mm_div_ps(ys, l));
  zs = _mm_and_ps(some, _mm_div_ps(zs, l)), ws = _mm_and_ps(some, _mm_div_ps(ws, l));
  const __m128 l2 = _mm_add_ps(_mm_mul_ps(ys, ys), _mm_mul_ps(xs, xs));
  const __m128 z_nought = _mm_mul_ps(zs, _mm_setzero_ps());
  const __m128 fine = _mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(l2, _mm_set1_ps(1e-30f)),
                                            _mm_cmplt_ps(l2, _mm_set1_ps(std::numeric_limits<float>::infinity()))),
                                 _mm_cmpeq_ps(z_nought, z_nought));
  const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(l2));
  const __m128 sx = _mm_and_ps(fine, _mm_xor_ps(_mm_mul_ps(ys, inv), _mm_set1_ps(-0.0f)));
  const __m128 sy = _mm_and_ps(fine, _mm_mul_ps(xs, inv));
  _MM_TRANSPOSE4_PS(xs, ys, zs, ws);
  dir[0] = xs, dir[1] = ys, dir[2] = zs, dir[3] = ws;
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
  float fade_of(const NoteRun& run) const {
    return run.result.type == kRunFailureType ? (view->song_rows - run.result.time) * view->seconds_per_row : -1.0f;
  }
  static __m128 lane_colour(uint8_t lane) {
    return _mm_loadu_ps(kTrailColours[std::clamp(play_lane_colour_index(lane, 2), 0, 7)]);
  }
  __m128 colour_of(const NoteRun& run) {
    if (run.lane >= 16) return lane_colour(run.lane);
    if (!(colours_known >> run.lane & 1u)) colours[run.lane] = lane_colour(run.lane), colours_known |= 1u << run.lane;
    return colours[run.lane];
  }
  void node(__m128 position, float value, __m128 colour) {
    if (out->node_count < out->node_room)
      nt_write_node(&out->nodes[out->node_count++], position, segment_dir, value, colour, segment_side);
  }
  [[gnu::always_inline]] void segment(uint32_t index, float from, float to, float fade, uint32_t seed) {
    if (to - from < kShortestSegment) return;
    const NoteRun& r = track->runs[index];
    piece(kPieceSegment, index, from, to, 0.0f, fade, seed);
    const __m128 c = _mm_mul_ps(colour_of(r), _mm_set1_ps(play_run_fade_alpha(fade)));
    node(place(from, float(r.lane)), from, c);
    node(place(to, float(r.lane)), to, c);
  }
  // The connector of this blend, lane step and length, worked out once a
  // walk: most connectors in view are whole and step a lane or two.
  const ConnectorShape& connector_shape(float blend, float lane_delta, float row_span, int32_t node_count) {
    const int32_t made = std::min(shapes->made, kConnectorShapeSlots);
    for (const ConnectorShape* c = shapes->shape; c != shapes->shape + made; ++c)
      if (c->last == node_count && c->blend == blend && c->lane_delta == lane_delta && c->row_span == row_span)
        return *c;
    ConnectorShape& c = shapes->shape[shapes->made++ % kConnectorShapeSlots];
    c.blend = blend, c.lane_delta = lane_delta, c.row_span = row_span, c.last = node_count;
    // The curve's rows and lanes from its start; each node's direction is the
    // chord through its neighbours (the tangent of the even S-curve). Four
    // nodes at a time: the lanes past node_count are worked out and not used.
    alignas(16) float rows[kConnectorNodes + 8] = {}, lanes[kConnectorNodes + 8] = {};
    const __m128 one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f), half = _mm_set1_ps(0.5f);
    for (int32_t i = 0; i <= node_count; i += 4) {
      // min(1, v) as std::fmin gives it (a NaN v gives 1), and the ease as
      // play_connector_ease gives it, lane by lane.
      const __m128 at = _mm_setr_ps(float(i), float(i + 1), float(i + 2), float(i + 3));
      const __m128 u = _mm_min_ps(_mm_div_ps(_mm_mul_ps(at, _mm_set1_ps(blend)), _mm_set1_ps(float(node_count))), one);
      const __m128 rest = _mm_sub_ps(one, u);
      const __m128 low = _mm_cmplt_ps(u, half);
      const __m128 ease = _mm_or_ps(_mm_and_ps(low, _mm_mul_ps(_mm_mul_ps(two, u), u)),
                                    _mm_andnot_ps(low, _mm_sub_ps(one, _mm_mul_ps(_mm_mul_ps(two, rest), rest))));
      _mm_store_ps(c.u + i, u);
      _mm_store_ps(c.ease + i, ease);
      _mm_store_ps(rows + i, _mm_mul_ps(u, _mm_set1_ps(row_span)));
      _mm_store_ps(lanes + i, _mm_mul_ps(ease, _mm_set1_ps(lane_delta)));
    }
    rows[node_count + 1] = rows[node_count], lanes[node_count + 1] = lanes[node_count];
    alignas(16) float steps[8];
    _mm_store_ps(steps, row_step);
    _mm_store_ps(steps + 4, lane_step);
    for (int32_t i = 1; i <= node_count; i += 4) {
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
      for (int32_t k = 0; k < 4 && i + k <= node_count; ++k) {
        const __m128 with_rows = _mm_unpackhi_ps(offset[k], _mm_set1_ps(rows[i + k]));  // z rows w rows
        c.dir[i + k] = dir[k], c.side[i + k] = side[k];
        c.offset[i + k] = _mm_shuffle_ps(offset[k], with_rows, _MM_SHUFFLE(1, 0, 1, 0));
        c.ease4[i + k] = _mm_set1_ps(c.ease[i + k]);
      }
    }
    return c;
  }
  void connector(uint32_t index, float start, float end, float blend, float fade, uint32_t seed) {
    const NoteRun& r = track->runs[index];
    const NoteRun& next = track->runs[index + 1];
    piece(kPieceConnector, index, start, end, blend, fade, seed);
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
  uint32_t chain(uint32_t first, bool* stop) {
    const float d = view->display_row;
    float seg_from = float(track->runs[first].start) - d;
    float lead = track->runs[first].lead;
    float catch_row = track->runs[first].begun_at;
    for (uint32_t k = first; k < track->count; ++k) {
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
              fade, track->seed ^ first);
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

Vec4 play_trail_colour(int32_t colour_index) {
  colour_index = std::clamp(colour_index, 0, 7);
  return Vec4{kTrailColours[colour_index][0], kTrailColours[colour_index][1], kTrailColours[colour_index][2],
              kTrailColours[colour_index][3]};
}

float play_run_fade_alpha(float fade) {
  return fade < kFadeSeconds ? nt_fmin(1.0f, 1.0f - fade / kFadeSeconds) : 0.0f;
}

float play_connector_ease(float progress) {
  return progress < 0.5f ? 2.0f * progress * progress : 1.0f - 2.0f * (1.0f - progress) * (1.0f - progress);
}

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
