/*
 * Shows spans in flight: each leaves its launch point `lead` rows before its time and reaches its
 * arrival point at its time. Paths are homing curves built backwards, so node 0 is the arrival and
 * the last node lies at or near the launch. They are built on first use into a fixed pool ordered
 * by last use. Their shape follows from the span's index, its placement and the list's seed, so a
 * dropped path can be rebuilt the same; a reset, new spans or a new aspect drops them all.
 * Updating keeps the launch sparks going, and drawing adds flight emitters and models.
 */
#include "play/notes/span_list.h"

#include <algorithm>
#include <cmath>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/scalar.h"
#include "core/math/quat.h"
#include "core/math/random.h"
#include "core/math/rotation.h"
#include "play/song/chart.h"
#include "play/draw/layout.h"
#include "play/level/player_level.h"
#include "play/draw/ship.h"
#include "play/ship/roster.h"
#include "play/song/play.h"
#include "core/anim/model_instances.h"
#include "render/device/state_shadow.h"
#include "render/draw/model_submit.h"
#include "render/draw/records.h"
#include "render/device/state_shadow.h"
#include "fx/particles/emitter_desc.h"
#include "fx/particles/emitter_instance.h"
#include "fx/lanes/variants.h"
#include "fx/particles/batch.h"
#include "render/view/cameras.h"

namespace {
constexpr float kNearTarget = 5.0f;     // the wobble fades inside this distance
constexpr float kWobbleGone = 1.5f;     // and is gone inside this one
// The square of kWobbleGone: a path has arrived at the distance where its wobble has faded to
// nothing.
constexpr float kArrivedSquared = 2.25f;
constexpr float kTurnNear = 0.5235988f;  // radians per row near the target
constexpr float kTurnFar = 0.2617994f;   // and far from it
constexpr int32_t kFirstBudget = 48;
constexpr int32_t kLeastBudget = 8;  // below this the path is straight
constexpr int32_t kStraightNodes = 8;
constexpr float kSpeedGain = 1.2f;

// Amplitudes are in units per row and rates in radians per row; the path builder multiplies both
// by the rows per step.
struct WobbleRange {
  float amplitude_lo, amplitude_hi, rate_lo, rate_hi;
};
constexpr WobbleRange kWobbleRanges[3] = {{0.7853982f, kMathHalfPi, 0.15f, 0.2f},
                                          {kMathHalfPi, kMathPi, 0.2f, 0.3f},
                                          {kMathPi, kMathTwoPi, 0.2f, 0.3f}};

Vec4 v_scale(const Vec4& vec, float scale) { return Vec4{vec.x * scale, vec.y * scale, vec.z * scale, 0.0f}; }
float v_length(const Vec4& vec) { return std::sqrt(vec4_dot3(vec, vec)); }
Vec4 m_axis(const Mat34& matrix, int second_index) {
  const float* r0 = &matrix.r[0].x;
  const float* r1 = &matrix.r[1].x;
  const float* r2 = &matrix.r[2].x;
  return Vec4{r0[second_index], r1[second_index], r2[second_index], 0.0f};
}
void m_set_position(Mat34* matrix, const Vec4& position) {
  matrix->r[0].w = position.x;
  matrix->r[1].w = position.y;
  matrix->r[2].w = position.z;
}
Vec4 m_position(const Mat34& matrix) { return Vec4{matrix.r[0].w, matrix.r[1].w, matrix.r[2].w, 0.0f}; }

// Brings an angle into the range from -pi up to but not including pi. It goes one turn at a time,
// so it suits angles that are only a little outside.
float wrap_angle(float angle) {
  while (angle >= kMathPi) angle -= 2.0f * kMathPi;
  while (angle < -kMathPi) angle += 2.0f * kMathPi;
  return angle;
}

// One minimal-standard step as a share of the range.
float pm_unit(float* state) {
  *state = rand_pm_next(*state);
  return *state * 0x1p-31f;
}

// For paths on the used list only: one without a predecessor is taken to be its head.
void path_unlink(SpanList* list, SpanPath* path) {
  if (path->prev) path->prev->next = path->next;
  else list->used = path->next;
  if (path->next) path->next->prev = path->prev;
  path->next = path->prev = nullptr;
}

// Each use puts a path at the front, which leaves the one unused for longest at the tail.
void path_push_front(SpanList* list, SpanPath* path) {
  path->prev = nullptr;
  path->next = list->used;
  if (list->used) list->used->prev = path;
  list->used = path;
}

// Hands out a free record, or else takes the used path at the tail away from its span. The record
// comes back on neither list, so the caller has to push it onto the used one.
SpanPath* path_take(SpanList* list) {
  if (list->free_list) {
    SpanPath* p = list->free_list;
    list->free_list = p->next;
    p->next = p->prev = nullptr;
    return p;
  }
  SpanPath* last = list->used;
  while (last && last->next) last = last->next;
  if (!last) return nullptr;
  path_unlink(list, last);
  // The old span must forget the record, or it would go on pointing at nodes that now belong to
  // another span. The pointer is compared first, so a span that has since moved to another record
  // keeps it.
  if (last->span_index >= 0 && last->span_index < list->count && list->spans[last->span_index].path == last)
    list->spans[last->span_index].path = nullptr;
  return last;
}

// The last resort when no curve arrives: nine evenly spaced nodes from arrival to launch, all with
// one orientation. When both points coincide there is no direction to take, so the input's heading
// is used. Returns the last node's index, not the count.
int32_t straight_path(const SpanPathInput& in, SpanPath* out) {
  const Vec4 d = vec4_minus(in.launch, in.arrival);
  const float len = v_length(d);
  const Vec4 heading = len > 0.0f ? v_scale(d, 1.0f / len) : in.heading;
  Mat34 frame;
  mat34_from_direction_up(heading, Vec4{0.0f, 0.0f, 1.0f, 0.0f}, &frame);
  for (int32_t n = 0; n <= kStraightNodes; ++n) {
    out->nodes[n] = frame;
    m_set_position(&out->nodes[n], vec4_plus(in.arrival, v_scale(d, float(n) / float(kStraightNodes))));
  }
  return kStraightNodes;
}

}  // namespace

SpanList* play_start_span_list(PlayerLevel* level) {
  auto* list = static_cast<SpanList*>(arena_alloc(sizeof(SpanList), 16));
  list->owner = level;
  list->spans = nullptr;
  list->count = 0;
  list->capacity = kSpanPathRecords;
  // The seed is drawn when the level resets.
  list->seed = 0;
  list->aspect = 0.0f;
  for (int32_t k = 0; k < 5; ++k)
    fx_init_batch(nullptr, kSpanSparkSlots, &list->sparks[k], &g_lane_colour_sets[k % kLaneCopies].composite, 0);
  play_clear_span_paths(list);
  return list;
}

void play_attach_spans(PlayerLevel* level, Span* spans, int32_t count) {
  if (!level || !level->span_list) return;
  SpanList* list = level->span_list;
  // No more spans than the chart has span rows.
  const int32_t rows = g_chart.words ? chart_count_span_rows(&g_chart) : 0;
  list->spans = spans;
  // Bounded by the chart's span rows as well, so without a chart, or with null spans, the list is
  // empty. The array stays the caller's and has to outlive its use here.
  list->count = spans ? std::clamp(count, 0, rows) : 0;
  for (int32_t i = 0; i < list->count; ++i) list->spans[i].spark = 0;
  play_clear_span_paths(list);
}

void play_clear_span_paths(SpanList* list) {
  // The spans let go of their records before the pool is relinked; a pointer left behind would
  // lead into a free record.
  for (int32_t i = 0; i < list->count; ++i) list->spans[i].path = nullptr;
  list->used = nullptr;
  list->free_list = nullptr;
  // Linking from the last record down makes record 0 the first one handed out.
  for (int32_t k = kSpanPathRecords - 1; k >= 0; --k) {
    list->paths[k].prev = nullptr;
    list->paths[k].next = list->free_list;
    list->paths[k].span_index = -1;
    list->paths[k].node_count = 0;
    list->free_list = &list->paths[k];
  }
}

void play_reset_span_list(SpanList* list) {
  // A new seed changes the flights, so the paths built from the old one are cleared below.
  list->seed = rand_next(&g_rand_state);
  for (int32_t i = 0; i < list->count; ++i) list->spans[i].spark = 0;
  play_clear_span_paths(list);
  for (int32_t k = 0; k < 5; ++k) list->lane_colours[k] = uint8_t(play_lane_colour_index(k, 1));
  list->aspect = 0.0f;
}

void play_update_spans(SpanList* list, float aspect) {
  // Differences up to 2 to the power -16 are ignored, so rounding noise doesn't rebuild the paths
  // on each frame. A reset sets the stored aspect to 0, which makes the next real aspect count as
  // a change.
  if (std::fabs(aspect - list->aspect) > 0x1p-16f) {
    list->aspect = aspect;
    play_clear_span_paths(list);
  }
}

// Derives a flight's inputs from its index and the seed alone, apart from the span's own
// placement. The random numbers are drawn in a fixed sequence, so adding or moving a draw changes
// the values that follow and with them the look of the flights.
SpanPathInput play_span_path_input(const SpanList* list, int32_t index, int32_t player) {
  const Span& span = list->spans[index];
  SpanPathInput in{};
  uint32_t w = 0;
  rand_fill_seeded(&w, uint32_t(index) ^ list->seed, 1);
  float state = float(w);
  const float r1 = rand_pm_next(state);
  const float r2 = rand_pm_next(r1);
  state = r2;
  const float u3 = pm_unit(&state);
  Vec4 circle;
  rand_unit_circle4(&circle, Vec4{r1, r1, r1, r1}, Vec4{r2, r2, r2, r2});
  // A cosine from 0.7 to 1 keeps the heading within about 46 degrees of the z axis, and `side`
  // makes its length 1. For u3 = 0.5, c is 0.85 and side about 0.527.
  const float c = 0.7f + 0.3f * u3;
  const float side = std::sqrt(std::max(0.0f, 1.0f - c * c));
  in.heading = Vec4{circle.x * side, circle.y * side, c, 0.0f};
  const Vec4 a = play_row_lane_to_screen(player, 0.0f, span.lead, float(span.lane), span.lane_position);
  in.arrival = Vec4{a.x, a.y, 0.0f, 0.0f};
  in.launch = Vec4{a.z, a.w, 0.0f, 0.0f};
  in.lead = span.lead;
  // A fifth more than the straight distance needs, to leave room for the curve: 24 units over 8
  // rows give 3.6 units per row instead of 3. No lead means no speed, which avoids the division.
  in.speed = span.lead > 0.0f ? v_length(vec4_minus(in.launch, in.arrival)) * kSpeedGain / span.lead : 0.0f;
  for (int k = 0; k < 3; ++k) {
    const WobbleRange& r = kWobbleRanges[k];
    SpanWobble& o = in.wobbles[k];
    o.amplitude = r.amplitude_lo + (r.amplitude_hi - r.amplitude_lo) * pm_unit(&state);
    o.amplitude *= rand_pm_sign(&state);
    o.rate = r.rate_lo + (r.rate_hi - r.rate_lo) * pm_unit(&state);
    o.phase = pm_unit(&state) * 2.0f * kMathPi - kMathPi;
  }
  return in;
}

// Walks from the arrival toward the launch, turning a limited angle per step and adding the
// wobbles sideways. Returns the index of the node that got within 1.5 units of the launch, or -1
// when the nodes run out or the lead isn't positive. A failed try leaves its nodes in `out` for
// the next one to overwrite.
int32_t play_build_span_path(const SpanPathInput& in, int32_t budget, SpanPath* out) {
  if (budget <= 0 || !(in.lead > 0.0f)) return -1;
  // Rows per step. Speed, turn limits and wobbles are all scaled by it, so a smaller budget takes
  // longer steps and the same number of nodes reaches further.
  const float h = in.lead / float(budget);
  const float step_length = in.speed * h;
  SpanWobble wob[3];
  for (int k = 0; k < 3; ++k) wob[k] = {in.wobbles[k].amplitude * h, in.wobbles[k].rate * h, in.wobbles[k].phase};
  const float near_limit = kTurnNear * h;
  const float far_limit = kTurnFar * h;
  const Vec4 z_up = {0.0f, 0.0f, 1.0f, 0.0f};
  const Vec4 y_ref = {0.0f, 1.0f, 0.0f, 0.0f};
  Vec4 heading = in.heading;
  mat34_from_direction_up(heading, z_up, &out->nodes[0]);
  m_set_position(&out->nodes[0], in.arrival);
  Vec4 p = in.arrival;
  float fade = 1.0f;
  for (int32_t n = 1; n < kSpanPathNodes; ++n) {
    const Vec4 to = vec4_minus(in.launch, p);
    const float d = v_length(to);
    const Vec4 dir = d > 0.0f ? v_scale(to, 1.0f / d) : heading;
    float limit = far_limit;
    if (d <= kNearTarget) {
      // Runs from 1 at distance 5 to 0 at 1.5. At 3.25 it is 0.5: the turn limit lies halfway
      // between far and near, and the wobble is down to a quarter.
      const float f = std::max(0.0f, (d - kWobbleGone) / (kNearTarget - kWobbleGone));
      limit = near_limit + f * (far_limit - near_limit);
      // Taking the minimum means a wobble once faded doesn't grow back if the path swings away
      // from the target again.
      fade = std::min(fade, f * f);
    }
    heading = play_rotate_toward(heading, dir, limit);
    Mat34 frame;
    mat34_from_direction_two(heading, z_up, y_ref, &frame);
    Vec4 step = v_scale(heading, step_length);
    const Vec4 ax0 = m_axis(frame, 0), ax1 = m_axis(frame, 1);
    for (SpanWobble& o : wob) {
      const float ph = o.phase;
      step = vec4_plus(step, v_scale(vec4_plus(v_scale(ax0, std::cos(ph)), v_scale(ax1, std::sin(ph))), o.amplitude * fade));
      o.phase = wrap_angle(ph + o.rate);
    }
    p = vec4_plus(p, step);
    // The wobbles bend the step, so the next turn starts from the direction really travelled, not
    // the one aimed for.
    const float len = v_length(step);
    if (len > 0.0f) heading = v_scale(step, 1.0f / len);
    // Taking the up direction from the previous node carries the orientation along the curve and
    // avoids sudden rolls between nodes.
    mat34_from_direction_up(heading, m_axis(out->nodes[n - 1], 1), &out->nodes[n]);
    m_set_position(&out->nodes[n], p);
    const Vec4 left = vec4_minus(in.launch, p);
    if (vec4_dot3(left, left) <= kArrivedSquared) return n;
  }
  return -1;
}

int32_t play_build_span_path_fitted(const SpanPathInput& in, SpanPath* out) {
  // The wobbles push sideways by up to 11 units a row against a flight of
  // 1-2, so most paths never come back within 64 nodes: those fly the same
  // homing curve without them rather than a straight line.
  SpanPathInput calm = in;
  for (SpanWobble& w : calm.wobbles) w.amplitude = 0.0f;
  // Tries the budgets 48, 46 and so on down to 8 with wobbles, then all of them again without. The
  // largest budget that arrives wins, as it gives the finest steps. Returns a node count, one more
  // than the index the builders return.
  for (const SpanPathInput* tried : {&in, static_cast<const SpanPathInput*>(&calm)})
    for (int32_t budget = kFirstBudget; budget >= kLeastBudget; budget -= 2) {
      const int32_t n = play_build_span_path(*tried, budget, out);
      if (n >= 0) return n + 1;
    }
  return straight_path(in, out) + 1;
}

// Returns the cached path or builds it, and marks it as the latest used. The pointer holds only
// until the paths are cleared or a later call for another span recycles the record. Null means a
// bad index or no record to take.
const SpanPath* play_span_path(SpanList* list, int32_t index) {
  if (index < 0 || index >= list->count) return nullptr;
  Span& span = list->spans[index];
  if (span.path && span.path->span_index == index) {
    path_unlink(list, span.path);
    path_push_front(list, span.path);
    return span.path;
  }
  SpanPath* p = path_take(list);
  if (!p) return nullptr;
  path_push_front(list, p);
  p->span_index = index;
  span.path = p;
  const int32_t player = list->owner ? list->owner->player : 0;
  p->node_count = play_build_span_path_fitted(play_span_path_input(list, index, player), p);
  return p;
}

Mat34 play_span_pose(const SpanPath& path, float factor) {
  const int32_t last = std::max(path.node_count - 1, 0);
  factor = std::clamp(factor, 0.0f, float(last));
  const int32_t j = int32_t(std::floor(factor));
  // At the last node there is no next one to blend with, so that node is returned as it is. A path
  // without nodes also ends up here and returns node 0.
  if (j >= last) return path.nodes[last];
  Quat a, b, q;
  quat_from_mat34(&a, path.nodes[j]);
  quat_from_mat34(&b, path.nodes[j + 1]);
  const float t = factor - float(j);
  quat_slerp(&q, a, b, t);
  const Vec4 pa = m_position(path.nodes[j]), pb = m_position(path.nodes[j + 1]);
  Mat34 out;
  mat34_from_quat_pos(&out, q, vec4_plus(pa, v_scale(vec4_minus(pb, pa), t)));
  return out;
}

int play_compare_span_launch(const Span* first, const Span* second) {
  const float ka = first->time - first->lead, kb = second->time - second->lead;
  return ka < kb ? -1 : ka > kb ? 1 : 0;
}

void play_sort_spans(Span** out, const SpanList* list) {
  for (int32_t i = 0; i < list->count; ++i) out[i] = &list->spans[i];
  // The sort is stable, so spans launched on the same row keep their list order. `out` needs room
  // for all of the list's spans.
  std::stable_sort(out, out + list->count, [](const Span* first, const Span* second) { return play_compare_span_launch(first, second) < 0; });
}

int32_t play_collect_span_poses(SpanList* list, float rows, SpanPose* out, int32_t capacity) {
  int32_t n = 0;
  for (int32_t i = 0; i < list->count && n < capacity; ++i) {
    const Span& span = list->spans[i];
    // In flight from the launch row up to but not including the arrival row. The lead check also
    // keeps the division below away from zero.
    if (!(span.lead > 0.0f) || rows < span.time - span.lead || rows >= span.time) continue;
    const SpanPath* path = play_span_path(list, i);
    if (!path || path->node_count < 1) continue;
    // Counts down because the nodes run from arrival to launch. With time 40, lead 8 and 41 nodes,
    // row 32 gives 40, row 36 gives 20, and values near row 40 approach 0.
    const float f = (span.time - rows) / span.lead * float(path->node_count - 1);
    out[n].span = i;
    out[n].pose = play_span_pose(*path, f);
    ++n;
  }
  return n;
}

// The longest emitter life over the lane colour sets, used as the widest margin before launch at
// which a flight can already need an emitter.
float play_span_flight_lead() {
  float lead = 0.0f;
  for (const LaneColourSet& set : g_lane_colour_sets)
    for (const EmitterDesc& e : set.emitters) lead = std::max(lead, e.max_life);
  return lead;
}

int32_t play_spawn_span_flight_emitters(SpanList* list, float seconds_per_row, float rows, float lead_max) {
  if (!g_gfx_layers || !(seconds_per_row > 0.0f)) return 0;
  int32_t spawned = 0;
  for (int32_t i = 0; i < list->count; ++i) {
    const Span& span = list->spans[i];
    if (!(span.lead > 0.0f) || span.lane < 0 || span.lane >= 5) continue;
    const float now = rows * seconds_per_row, arrival = span.time * seconds_per_row;
    const float flight = span.lead * seconds_per_row, launch = arrival - flight;
    // The widest margin is tested first, so no path is fetched for spans that can't need an
    // emitter yet; each emitter's own life is tested in the loop below.
    if (now < launch - lead_max || !(arrival - now > 0.0f)) continue;
    const SpanPath* path = play_span_path(list, i);
    // Two nodes at least, since the flight time is divided by the number of steps between them.
    if (!path || path->node_count < 2) continue;
    // The seeds depend on the span alone, so a rewind replays the flight.
    uint32_t words[4];
    rand_fill_seeded(words, uint32_t(i) ^ list->seed, 4);
    const LaneColourSet& set = g_lane_colour_sets[list->lane_colours[span.lane] % kLaneCopies];
    // The flight's nodes are in track units.
    const Mat34 world = cam_track_to_world(kIdentityMat34);
    for (int32_t k = 0; k < 4; ++k) {
      const EmitterDesc& desc = set.emitters[k];
      if (now < launch - desc.max_life) continue;
      EmitterInstance* m = fx_spawn_emitter_ex(world, Vec4{0, 0, 0, 0}, &desc, words[k], path->nodes,
                                               uint8_t(path->node_count), flight / float(path->node_count - 1),
                                               double(arrival - now), double(flight));
      if (!m) continue;
      m->header.order = kSpanFlightOrders[k];
      fx_submit_emitter(m, k == 0 ? kSpanFlightFirstLayer : kSpanFlightLayer);
      ++spawned;
    }
  }
  return spawned;
}

void play_draw_spans(SpanList* list, float rows) {
  if (!g_gfx_layers || list->count <= 0) return;
  // Sparks and flight emitters come before the model check, so they appear even when the ship has
  // no span model.
  play_draw_span_sparks(list);
  play_spawn_span_flight_emitters(list, g_play.clock.seconds_per_row, rows, play_span_flight_lead());
  const uint8_t* model = play_ship_span_model_data(play_drawn_ship());
  if (!model) return;
  // The flying models' material layers route as the ship's body does.
  const GfxLayerRoutes routes = gfx_set_layer_routes({kSpanLayerMode, kSpanSecondLayerMode});
  const ArenaMark mark = arena_mark();
  auto* poses = static_cast<SpanPose*>(arena_alloc(sizeof(SpanPose) * size_t(list->count), 16));
  const int32_t n = play_collect_span_poses(list, rows, poses, list->count);
  // One more than needed keeps the size above zero when nothing is in flight.
  auto* instances = static_cast<ModelInstanceRecord*>(arena_alloc(sizeof(ModelInstanceRecord) * size_t(n + 1), 16));
  // One submission per lane: the lane's colours come with its word.
  for (int32_t lane = 0; lane < 5; ++lane) {
    int32_t m = 0;
    for (int32_t k = 0; k < n; ++k) {
      if (list->spans[poses[k].span].lane != lane) continue;
      ModelInstanceRecord& r = instances[m++];
      r = ModelInstanceRecord{};
      r.world = cam_track_to_world(poses[k].pose);
      r.previous_world = cam_track_to_world(poses[k].pose, true);
      // The lane plus one goes into each of the two low bytes and 2 into the third: lane 2 gives
      // 0x020303.
      r.word = uint32_t(lane + 1) | uint32_t(lane + 1) << 8 | 2u << 16;
    }
    if (m > 0) gfx_submit_model_instances(0, g_gfx_layers, model, instances, uint32_t(m), 0);
  }
  // The poses and instances were scratch for this call; the arena goes back to its mark and the
  // former layer routes are put back.
  arena_restore(mark);
  gfx_set_layer_routes(routes);
}

// Emits a burst at each launch point during the last kSpanSparkSeconds before launch and refreshes
// it on each update. Times are handed on as seconds left until launch, for this frame and the
// previous one.
void play_update_span_sparks(SpanList* list, float rows, float previous_rows, int32_t player) {
  const float spr = g_play.clock.seconds_per_row;
  bool changed = false;
  for (int32_t lane = 0; lane < 5; ++lane) {
    const uint8_t c = uint8_t(play_lane_colour_index(lane, 1));
    changed |= c != list->lane_colours[lane];
    list->lane_colours[lane] = c;
  }
  // A span's batch is picked by its lane's colour, so new colours move spans to other batches. All
  // bursts are dropped and emitted again below rather than left in the wrong batch.
  if (changed)
    for (ParticleBatch& b : list->sparks) fx_empty_batch(&b);
  const float now = rows * spr, prev = previous_rows * spr;
  for (int32_t i = 0; i < list->count; ++i) {
    Span& span = list->spans[i];
    const float launch = (span.time - span.lead) * spr;
    // Outside its window a span forgets its burst, so coming back into it, by a rewind for
    // example, emits a new one from the same seed.
    if (!(spr > 0.0f) || span.lane < 0 || span.lane >= 5 || !(launch - kSpanSparkSeconds < now && now < launch)) {
      span.spark = 0;
      continue;
    }
    ParticleBatch& batch = list->sparks[list->lane_colours[span.lane] % 5];
    if (span.spark == 0 || changed) {
      const Vec4 a = play_row_lane_to_screen(player, 0.0f, span.lead, float(span.lane), span.lane_position);
      Mat34 at;
      mat34_from_direction(Vec4{1.0f, 0.0f, 0.0f, 0.0f}, &at);
      m_set_position(&at, Vec4{a.z, a.w, 0.0f, 0.0f});
      span.spark =
          fx_emit_batch_burst(&batch, cam_track_to_camera(at), launch - now, launch - prev,
                              list->seed ^ uint32_t(i) ^ kSpanSparkSalt)
              .value;
    }
    // A stale burst (the batch dropped it) is left alone.
    fx_refresh_batch_slot(&batch, GenHandle{span.spark}, launch - now, launch - prev);
  }
  for (ParticleBatch& b : list->sparks) fx_age_batch(&b);
}

void play_draw_span_sparks(SpanList* list) {
  if (!g_gfx_layers) return;
  for (ParticleBatch& b : list->sparks)
    if (b.live_count) fx_update_batch(&b, g_gfx_layers);
}

void play_reset_event_lists(PlayerLevel* level) {
  if (level->span_list) play_reset_span_list(level->span_list);
}

void play_update_event_lists(PlayerLevel* level, float rows) {
  if (!level->span_list) return;
  const float players = float(std::max(g_play.player_count, 1));
  // Each player beyond the first takes a quarter off the aspect: the factor is 1 for one player,
  // 0.75 for two and 0.5 for three. A changed player count therefore also drops the cached paths.
  play_update_spans(level->span_list, g_play_view.aspect * (1.0f + (0.75f - 1.0f) * (players - 1.0f)));
  play_update_span_sparks(level->span_list, rows, g_play.clock.prev_rows, level->player);
}
