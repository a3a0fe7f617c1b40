/*
 * Maps the playfield between song rows, lanes and screen coordinates, and evaluates keyed curves.
 * play_layout_viewports derives the scale, offsets and lane spacing from the display size, the
 * play layout and the view edges into g_play_view, and the conversions read them from there. Until
 * it has run the scale is zero, and the inverse conversions divide by it, so it comes first, after
 * the size and edges are handed over. The mappings share one form: shift, divide by the span to a
 * 0 to 1 unit, then stretch to plus or minus the scale around the player's offset.
 */
#include "play/draw/layout.h"

#include <xmmintrin.h>

#include <cmath>

#include "core/math/scalar.h"
#include "core/math/random.h"
#include "core/anim/springs.h"
#include "play/song/play.h"

PlayViewValues g_play_view = {1280.0f, 720.0f, {}, false, kPlayVisibleAheadMax, 0.0f, {}, {}, 0, 0, 0, 0, {}, {}, 0};
PlayColourOptions g_play_colour_options = {};
// The tunable of play_split_aspect_factor.
static float g_split_aspect_gain = 2.2500002f;

namespace {

constexpr float kViewUnit = 12.683797f;
constexpr float kTwoPlayerOffset = 6.341898f;
constexpr float kParallelSlope = 1.0f / 1024.0f;

// The four extra rows lie behind the time line: with rows_behind 4 and rows_ahead 24 the span is
// 32, row -8 maps to unit 0, row 0 to 0.25 and row 24 to 1. The conversions that add rows_behind +
// 4 rely on the same 4.
float layout_span() { return g_play.layout.rows_ahead + g_play.layout.rows_behind + 4.0f; }
int32_t layout_player(int32_t player) { return player < 0 || player >= kPlayMaxPlayers ? 0 : player; }
float layout_rows_per_second() {
  return g_play.level_desc && g_play.level_desc->song ? g_play.level_desc->song->rows_per_second : 0.0f;
}

}  // namespace

void play_layout_set_display_size(float width, float height) {
  // Negated tests refuse NaN as well as zero; the last accepted size stays, so
  // play_layout_viewports has a height it can divide by.
  if (!(width > 0.0f) || !(height > 0.0f)) return;
  g_play_view.display_width = width;
  g_play_view.display_height = height;
}

void play_layout_set_view_edges(const PlayViewEdges* edges) {
  g_play_view.edges_valid = edges != nullptr;
  if (edges) g_play_view.edges = *edges;
}

void play_layout_viewports() {
  PlayViewValues& v = g_play_view;
  const int32_t players = g_play.player_count >= 2 ? 2 : 1;
  const float aspect = v.display_width / v.display_height;
  // Two players each get three quarters of the display's aspect: 1280 by 720 gives 1.778 for one
  // player and 1.333 for two.
  v.aspect = aspect * (1.0f - 0.25f * float(players - 1));
  const float sx = v.aspect * kViewUnit;
  // Negative, so screen y falls as the lane number rises. With two players it halves to about
  // -6.34, matching kTwoPlayerOffset, so player 0 fills y 0 to 12.68 and player 1 fills -12.68 to
  // 0.
  const float sy = -kViewUnit / float(players);
  v.scale = {sx, sy, 0.0f, sy};
  for (int i = 0; i < kPlayMaxPlayers; ++i) v.offset[i] = {0, 0, 0, 0};
  if (players == 2) {
    v.offset[0].y = kTwoPlayerOffset;
    v.offset[1].y = -kTwoPlayerOffset;
  }
  // The view reaches the crossing of an edge that is not parallel and lies
  // in front; never beyond the cap.
  v.visible_ahead = kPlayVisibleAheadMax;
  v.visible_behind = g_play.layout.rows_behind + 4.0f;
  // The scale must already be stored here, because play_screen_x_to_back_rows divides by it. A
  // crossing on the wrong side of the time line keeps the default above; the 1/1024 row tolerance
  // lets a crossing right on the line pass despite rounding.
  if (v.edges_valid) {
    if (std::fabs(v.edges.ahead_slope) > kParallelSlope) {
      const float rows = -play_screen_x_to_back_rows(v.edges.ahead_x);
      if (rows >= -kParallelSlope) v.visible_ahead = std::fmin(rows, kPlayVisibleAheadMax);
    }
    if (std::fabs(v.edges.behind_slope) > kParallelSlope) {
      const float rows = play_screen_x_to_back_rows(v.edges.behind_x);
      if (rows >= -kParallelSlope) v.visible_behind = rows;
    }
  }
  const int32_t lanes = g_play.layout.lane_count > 0 ? g_play.layout.lane_count : 1;
  v.lane_height = 2.0f * sy / float(lanes + 1);
  v.lane_height_recip = 1.0f / v.lane_height;
  // Lane 0 sits one lane step in from the edge, and lane0_index is the fractional lane at y = 0.
  // With five lanes and one player, lane_height is about -4.23, lane0_y about 8.46 and the index
  // 2, the middle lane.
  for (int i = 0; i < kPlayMaxPlayers; ++i) {
    v.lane0_y[i] = v.offset[i].y + v.lane_height - sy;
    v.lane0_index[i] = -(v.lane0_y[i] / v.lane_height);
  }
  v.row_width = 2.0f * sx / layout_span();
  v.lane_height_2 = g_play.layout.lane_step * 2.0f * sy;
}

namespace {

// ((a + b) / c x 2 - 1) x s + o lane by lane: rows to screen x and lanes to
// screen y share this form, so one vector does up to four of them.
__m128 layout_scaled_to_screen(__m128 first, __m128 second, __m128 ch, __m128 scaled, __m128 other) {
  const __m128 u = _mm_div_ps(_mm_add_ps(first, second), ch);
  return _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_mul_ps(u, _mm_set1_ps(2.0f)), _mm_set1_ps(1.0f)), scaled), other);
}

}  // namespace

void play_row_to_screen_x(int32_t player, const float rows[4], float out_x[4]) {
  const int32_t p = layout_player(player);
  const float back = g_play.layout.rows_behind + 4.0f;
  _mm_storeu_ps(out_x, layout_scaled_to_screen(_mm_loadu_ps(rows), _mm_set1_ps(back), _mm_set1_ps(layout_span()),
                                               _mm_set1_ps(g_play_view.scale.x), _mm_set1_ps(g_play_view.offset[p].x)));
}

void play_screen_x_to_row(int32_t player, const float x_values[4], float out_rows[4]) {
  const int32_t p = layout_player(player);
  const float back = g_play.layout.rows_behind + 4.0f;
  for (int i = 0; i < 4; ++i)
    out_rows[i] = ((x_values[i] - g_play_view.offset[p].x) / g_play_view.scale.x + 1.0f) * 0.5f * layout_span() - back;
}

// Lanes are shifted by 1 and divided by the lane count plus 1, which leaves one step of margin at
// both edges: of five lanes, lane 0 maps to unit 1/6 and lane 4 to 5/6.
Vec4 play_row_lane_to_screen(int32_t player, float row0, float row1, float lane0, float lane1) {
  const int32_t p = layout_player(player);
  const float back = g_play.layout.rows_behind + 4.0f, span = layout_span();
  const float lanes = float(g_play.layout.lane_count + 1);
  const float sx = g_play_view.scale.x, sy = g_play_view.scale.y;
  const float ox = g_play_view.offset[p].x, oy = g_play_view.offset[p].y;
  // Lanes 0 and 2 rows to x, lanes 1 and 3 lanes to y.
  Vec4 out;
  _mm_storeu_ps(&out.x, layout_scaled_to_screen(_mm_setr_ps(row0, lane0, row1, lane1), _mm_setr_ps(back, 1.0f, back, 1.0f),
                                                _mm_setr_ps(span, lanes, span, lanes), _mm_setr_ps(sx, sy, sx, sy),
                                                _mm_setr_ps(ox, oy, ox, oy)));
  return out;
}

// Multiplies out the formula of play_row_lane_to_screen into slope and constant, so the two must
// change together. The result is a snapshot and goes stale once the view values or the layout
// change.
RowLaneScreenMap play_row_lane_screen_map(int32_t player) {
  const int32_t p = layout_player(player);
  const float back = g_play.layout.rows_behind + 4.0f, span = layout_span();
  const float lanes = float(g_play.layout.lane_count + 1);
  const float sx = g_play_view.scale.x, sy = g_play_view.scale.y;
  return RowLaneScreenMap{2.0f * sx / span, (2.0f * back / span - 1.0f) * sx + g_play_view.offset[p].x,
                          2.0f * sy / lanes, (2.0f / lanes - 1.0f) * sy + g_play_view.offset[p].y};
}

Vec4 play_unit_to_screen(int32_t player, const Vec4& unit) {
  const Vec4& s = g_play_view.scale;
  const Vec4& o = g_play_view.offset[layout_player(player)];
  return {(2 * unit.x - 1) * s.x + o.x, (2 * unit.y - 1) * s.y + o.y, (2 * unit.z - 1) * s.z + o.z, (2 * unit.w - 1) * s.w + o.w};
}

float play_unit_to_screen_y(int32_t player, float unit) {
  return (2.0f * unit - 1.0f) * g_play_view.scale.y + g_play_view.offset[layout_player(player)].y;
}

void play_screen_y_to_lane(int32_t player, const float y_values[4], float out_lanes[4]) {
  const int32_t lanes = g_play.layout.lane_count;
  const float oy = g_play_view.offset[layout_player(player)].y;
  for (int i = 0; i < 4; ++i)
    out_lanes[i] = ((y_values[i] - oy) / g_play_view.scale.y + 1.0f) * 0.5f * float(lanes + 1) - 1.0f;
}

float play_row_to_unit(float offset) { return (offset + g_play.layout.rows_behind + 4.0f) / layout_span(); }

// The left edge, x = -scale.x, gives rows_behind + 4, and points ahead of the time line come out
// negative, which is why the ahead edge in play_layout_viewports negates the result.
float play_screen_x_to_back_rows(float x_value) {
  // Rows from the time line back to x: the inverse of the row mapping, negated.
  return -(((x_value / g_play_view.scale.x) + 1.0f) * 0.5f * layout_span() - (g_play.layout.rows_behind + 4.0f));
}

// The offset option is in seconds, as the song's rows per second turn it into rows. With no level
// or song the rate is 0 and the shift drops out.
Vec4 play_display_row(SongPosition now) {
  const float r = now.rows + layout_rows_per_second() * g_play.options.beat_offset;
  return {r, r, r, r};
}

Vec4 play_prev_display_row() {
  const float r = g_play.clock.prev_rows + layout_rows_per_second() * g_play.options.beat_offset;
  return {r, r, r, r};
}

// Ramps from 0 at an aspect of 4:3 to 1 at about 1.778, since 1 / 2.25 is 0.444. Two players on a
// 16:9 display have 1.333 each and get about 0.
float play_split_aspect_factor() {
  return std::fmin(1.0f, std::fmax(0.0f, (g_play_view.aspect - 1.3333334f) * g_split_aspect_gain));
}

int32_t play_lane_colour_index(int32_t lane, int32_t kind) {
  static constexpr int32_t kTableA[7] = {2, 3, 3, 3, 0, 3, 2};
  static constexpr int32_t kTableB[8] = {0, 4, 3, 1, 3, 2, 3, 4};
  if (!g_play.play_active()) return lane;
  const PlayColourOptions& o = g_play_colour_options;
  // The style wins over the two options below. Lane 2 reads bits 6 to 8, and lane 9 ends at bit
  // 29, the last whole field in 32 bits. The result can reach 7, beyond the five colours of
  // play_lane_colour_rgb, so callers that index with it must bound it.
  if (o.has_style) return (lane < 0 || lane > 9) ? lane : int32_t(o.style_palette >> (lane * 3) & 7u);
  // A kind beyond a table (pop-up styles past the classes) keeps the lane.
  if (o.visual_option5) return kind >= 0 && kind < 7 ? kTableA[kind] : lane;
  if (o.forced_lane_colours) return kind >= 0 && kind < 8 ? kTableB[kind] : lane;
  return lane;
}

uint32_t play_lane_colour_rgb(int32_t index) {
  static constexpr uint32_t kRgb[5] = {0xa000, 0xa0, 0xa0a0, 0xa00000, 0x50a0};
  return index >= 0 && index < 5 ? kRgb[index] : 0;
}

void play_random_position_and_angle(const float range[4], RandState* state, PlayPositionAngle* out) {
  // The draws are taken in a fixed order, x, y, then angle, so the same state gives the same
  // placement. range holds x min, x max, y min, y max.
  const uint32_t r1 = rand_next(state), r2 = rand_next(state), r3 = rand_next(state);
  constexpr float kInv32 = 1.0f / 4294967296.0f;
  out->x = range[0] + float(r1) * (range[1] - range[0]) * kInv32;
  out->y = range[2] + float(r2) * (range[3] - range[2]) * kInv32;
  out->angle = float(r3) * kMathTwoPi * kInv32 - kMathPi;
}

// Turns first about the axis first x second, keeping its length and w. With first (1, 0, 0),
// second (0, 1, 0) and max_angle 0.5, the angle of 1.571 is cut to 0.5 and the result is about
// (0.878, 0.479, 0).
Vec4 play_rotate_toward(const Vec4& first, const Vec4& second, float max_angle) {
  const Vec4 n = {first.y * second.z - first.z * second.y, first.z * second.x - first.x * second.z, first.x * second.y - first.y * second.x, 0};
  const float n2 = vec4_dot3(n, n);
  // Without a usable cross product there is no axis, and the divisions by len below would break
  // down. For unit vectors the limit is an angle of about 0.001 radians.
  if (n2 <= 1e-6f) return second;
  const float len = std::sqrt(n2);
  const float theta = std::fmin(std::atan2(len, vec4_dot3(first, second)), max_angle);
  const Vec4 k = {n.x / len, n.y / len, n.z / len, 0};
  const float ka = vec4_dot3(k, first);
  const Vec4 p = {k.x * ka, k.y * ka, k.z * ka, 0};
  const Vec4 kxa = {k.y * first.z - k.z * first.y, k.z * first.x - k.x * first.z, k.x * first.y - k.y * first.x, 0};
  const float c = std::cos(theta), s = std::sin(theta);
  return {p.x + (first.x - p.x) * c + kxa.x * s, p.y + (first.y - p.y) * c + kxa.y * s, p.z + (first.z - p.z) * c + kxa.z * s, first.w};
}

namespace {
// The argument named height is a time distance, key.time - time, so the step runs from a key
// toward earlier times.
void curve_step(const CurveKey& key, float height, float rate, float* position, float* velocity) {
  math_smooth_damp(position, velocity, key.position, key.velocity, 0.0f, rate, height);
}
}  // namespace

void play_curve_init(KeyedCurve* curve, CurveKey* buffer, uint16_t capacity) {
  curve->room = buffer;
  // One past the buffer's end: keys fill it from the back, and the buffer must outlive the curve.
  curve->keys = buffer + capacity;
  curve->count = 0;
  curve->hint = 0;
}

// Keys must be pushed from late to early. The new key takes over the position the front key gives
// at its time and adds the impulse to the velocity alone, so the curve has no jump in position if
// it is sampled with the same rate.
bool play_curve_push_key(KeyedCurve* curve, float time, float impulse, float rate) {
  if (curve->keys <= curve->room || curve->count == 0xffff) return false;
  CurveKey key{time, 0.0f, impulse};
  if (curve->count) {
    float p, v;
    curve_step(curve->keys[0], curve->keys[0].time - time, rate, &p, &v);
    key.position = p;
    key.velocity = v + impulse;
  }
  --curve->keys;
  curve->keys[0] = key;
  ++curve->count;
  return true;
}

float play_curve_eval_key(int32_t key, const KeyedCurve* curve, float time, float rate) {
  if (key < 0 || key >= curve->count) return 0.0f;
  float p, v;
  curve_step(curve->keys[key], curve->keys[key].time - time, rate, &p, &v);
  return p;
}

int32_t play_curve_find_key(int32_t hint, const CurveKey* keys, int32_t count, float time) {
  if (count <= 0) return 0;
  int32_t k = hint < 0 ? 0 : hint >= count ? count - 1 : hint;
  while (k + 1 < count && keys[k + 1].time <= time) ++k;
  while (k > 0 && keys[k].time > time) --k;
  return k;
}

float play_curve_sample(KeyedCurve* curve, float time, float rate) {
  if (curve->count == 0) return 0.0f;
  int32_t k = play_curve_find_key(curve->hint, curve->keys, curve->count, time);
  // A push shifts the indices by one, which can leave the hint behind; the search walks both ways
  // from it, so a stale hint costs steps, not correctness.
  curve->hint = uint16_t(k);
  // Evaluation starts from the first key later than time. With keys at 1 and 3, time 2 uses key 1
  // at distance 1; time 3 moves past the last key, where play_curve_eval_key returns 0.
  if (curve->keys[k].time <= time) ++k;
  return play_curve_eval_key(k, curve, time, rate);
}
