// The stage props' schedules: what the prop stage's chart walk hands them
// (appearances, ring and item launches, the spans traced along the props),
// the channel props' rotation keys, and after the walk the arrays the
// frames sample, the beams the movers aim and the props' sound cues.
#include <cmath>

#include "audio/sounds/cue_set.h"
#include "core/math/random.h"
#include "core/system/frame_state.h"
#include "core/math/scalar.h"
#include "core/memory/arena.h"
#include "env/props/stage_props.h"
#include "generated/content_ids.h"

namespace {

constexpr float kAppearanceLead = 0.5f;   // seconds an appearance entry opens before its note
constexpr float kSpecialHalfWidth = 0.1f;  // seconds a launch holds its lane either side
// Distance along a mover's local z from its origin to the point its beams leave from.
constexpr float kMuzzleReach = 7.022f;
// Distance reported to the chart walk when no prop takes the note.
constexpr float kDefaultDistance = 20.0f;
constexpr float kRingRadius = 10.26f;
// The first ring's radius as a share of kRingRadius; each further ring in the chain is larger than
// the one before by the link factor.
constexpr float kSchedRingBase = 0.8f;
constexpr float kSchedRingLink = 1.028f;
constexpr float kRingSettleSeconds = 20.0f;
constexpr float kChannelSettleSeconds = 15.0f;
// Spans that begin before this row are traced on the main prop, those from it on along the channel
// props.
constexpr int32_t kMainPropLastRow = 76;
constexpr float kTraceAheadRows = 24.0f;
constexpr float kTraceStart = 10.0f;  // the ray's start ahead of the prop's plane
constexpr float kTraceReach = 100.0f;
constexpr float kMainRestRate = 0.34906584f;
// Half of kMainRestRate, which is the mean speed while the main prop speeds up evenly from rest to
// that rate.
constexpr float kMainRestRamp = 0.17453292f;

// Seconds per row. Without a usable tempo a row counts as one second, so the division is never by
// zero.
float props_spr(const StageProps* props) {
  const float rps = props->play && props->play->rows_per_second > 0.0f ? props->play->rows_per_second : 1.0f;
  return 1.0f / rps;
}

float props_rps(const StageProps* props) { return 1.0f / props_spr(props); }

int32_t props_lanes(const StageProps* props) {
  const int32_t n = props->play ? props->play->lane_count : 0;
  return n > 0 && n <= 5 ? n : 5;
}

Vec4 props_translation(const Mat34& m) { return Vec4{m.r[0].w, m.r[1].w, m.r[2].w, 1.0f}; }

// Screen (row, lane) of a screen point, by the props' player's mapping.
void props_screen_row_lane(const StageProps* props, const Vec4& p, float* row, float* lane) {
  // The mapping takes four points at once. All four inputs are the same and only the first result
  // is read; without a mapping, x and y stand as row and lane.
  const float x[4] = {p.x, p.x, p.x, p.x};
  const float y[4] = {p.y, p.y, p.y, p.y};
  float rows[4] = {p.x, 0, 0, 0}, lanes[4] = {p.y, 0, 0, 0};
  if (props->play && props->play->screen_x_to_row) props->play->screen_x_to_row(props->player, x, rows);
  if (props->play && props->play->screen_y_to_lane) props->play->screen_y_to_lane(props->player, y, lanes);
  *row = rows[0];
  *lane = lanes[0];
}

int32_t props_judged_from(const StageProps* props, int32_t row) {
  return props->play && props->play->judged_rows_from ? props->play->judged_rows_from(row) : 0;
}

// Spreads the items evenly over the remaining free notes: one launches when items left per note
// left has risen to the ratio set at creation. With a ratio of 0.25, 3 items over 12 notes launch,
// while 3 over 16 (0.1875) wait. A refused launch keeps its item, so a later note tries again.
bool props_item_launch(StageProps* props, float* out_distance, int32_t lane, int32_t x) {
  PropSchedule* s = props->schedule;
  const int32_t left = s->items_left;
  if (left <= 0) return false;
  const int32_t j = props_judged_from(props, x);
  // Notes on the movers' schedule rows are taken by appearances first, so they are not counted as
  // free for items.
  const int32_t sched = env_count_schedule_rows_from(props->play->difficulty, float(x));
  if (j - sched <= 0 || float(left) / float(j - sched) < s->item_ratio) return false;
  const Vec4 c = props_translation(env_prop_transform(props, float(x)));
  Vec4 p;
  float d;
  if (!env_lane_sphere_entry(props, c, kPropItemConstants.radius * env_prop_scale(props->play), lane, &p, &d)) {
    ++props->refused;
    return false;
  }
  // Items are used in ascending order, so the slot follows from how many are left.
  const int32_t k = kPropItems - left;
  props->items[k].event.time = float(x) * props_spr(props);
  s->launch_points[k] = p;
  s->items_left = left - 1;
  *out_distance = d;
  return true;
}

// Paces the rings like the items, over the judged notes from row `x` up to 955. Rings must launch
// in order, because each one hangs on the chain of those before it.
bool props_ring_launch(StageProps* props, float* out_distance, int32_t lane, int32_t x) {
  PropSchedule* s = props->schedule;
  const int32_t c = s->rings_left;
  if (c <= 0) return false;
  const int32_t n = props_judged_from(props, x) - props_judged_from(props, 956);
  // No judged notes left in the stretch: nothing to spread over.
  if (n <= 0 || float(c) / float(n) < s->ring_ratio) return false;
  const int32_t g = kPropRings - c;
  const float t = float(x) * props_spr(props);
  Mat34 b = env_ring_base(env_prop_transform(props, float(x)));
  float r = kSchedRingBase * kRingRadius * env_prop_scale(props->play);
  // Walks the chain at time t through the rings already launched. Their keys exist because a
  // successful launch pushes both of them.
  for (int32_t j = 0; j < g; ++j) {
    r *= kSchedRingLink;
    b = env_ring_link(env_sample_rotation_list(&s->ring_keys[j], t), b);
  }
  Vec4 p;
  float d;
  if (!env_lane_sphere_entry(props, props_translation(b), r, lane, &p, &d)) {
    ++props->refused;
    return false;
  }
  s->rings_left = c - 1;
  // The ring's own frame: its chain pose turned a quarter about y.
  Mat34 f;
  for (int32_t i = 0; i < 3; ++i) f.r[i] = Vec4{-b.r[i].z, b.r[i].y, b.r[i].x, b.r[i].w};
  const Vec4 q = mat34_point_to_local_scaled(f, p);
  // The ring starts turned to the angle at which the lane line enters it.
  const float phi = std::atan2(q.y, q.x);
  const float w = kPropRingRates[g];
  // The phase a free spin at rate w would have 20 seconds later, less whole turns, so the ring
  // joins its steady spin without a jump.
  const float theta1 = math_wrap_angle(w * t) + kRingSettleSeconds * w;
  // The start rate is chosen so that the mean of both rates covers the whole angle. With w = 0.5,
  // phi = 1 and theta1 = 12, it is 11 * 2 / 20 - 0.5 = 0.6, and a mean of 0.55 over 20 seconds
  // gives 11.
  const float k0[4] = {t, phi, (theta1 - phi) * 2.0f / kRingSettleSeconds - w, 0.0f};
  const float k1[4] = {t + kRingSettleSeconds, theta1, w, 0.0f};
  env_list_push(&s->ring_keys[g], k0);
  env_list_push(&s->ring_keys[g], k1);
  props->rings[g].event.time = t;
  props->rings[g].launch_point = p;
  *out_distance = d;
  return true;
}

void props_list_to_array(const PropList* list, RotationChannel* out) { env_list_to_rotation_channel(list, out); }

}  // namespace

// The head is a sentinel in a ring of nodes: an empty list points to itself, so push and the walks
// need no null checks. Must run before any other use of the list.
void env_list_init(PropList* list) { list->head.next = list->head.prev = &list->head; }

// Appends without sorting, so callers must push in time order. What the four floats mean depends
// on the list: interval keys, rotation keys, beams or timed entries.
PropListNode* env_list_push(PropList* list, const float w[4]) {
  PropListNode* n = arena_scratch_array<PropListNode>(1);
  for (int32_t i = 0; i < 4; ++i) n->w[i] = w[i];
  n->prev = list->head.prev;
  n->next = &list->head;
  list->head.prev->next = n;
  list->head.prev = n;
  return n;
}

int32_t env_list_count(const PropList* list) {
  int32_t n = 0;
  for (const PropListNode* p = list->head.next; p != &list->head; p = p->next) ++n;
  return n;
}

// Rotation keys carry time, angle and rate; the fourth float is padding and is dropped. An empty
// list leaves an empty channel and allocates nothing.
void env_list_to_rotation_channel(const PropList* list, RotationChannel* out) {
  const int32_t n = env_list_count(list);
  *out = RotationChannel{};
  if (!n) return;
  out->keys = static_cast<RotationKey*>(arena_alloc(sizeof(RotationKey) * size_t(n), 4));
  int32_t i = 0;
  for (const PropListNode* p = list->head.next; p != &list->head; p = p->next)
    out->keys[i++] = RotationKey{p->w[0], p->w[1], p->w[2]};
  out->count = uint16_t(n);
}

float env_prop_aim_scale(const StagePropServices* play) { return 0.4f * env_prop_scale(play); }

Vec4 env_prop_lane_point(const StageProps* props, float row, int32_t lane, int32_t player) {
  Vec4 s{row, float(lane), 0, 0};
  if (props->play && props->play->row_lane_to_screen)
    s = props->play->row_lane_to_screen(player, row, row, float(lane), float(lane));
  return Vec4{s.x, s.y, s.x, 1.0f};
}

// Finds where the lane line, running along x from row 0, first enters the sphere. The outputs are
// written only on success.
bool env_lane_sphere_entry(StageProps* props, const Vec4& centre, float radius, int32_t lane, Vec4* point, float* row) {
  const Vec4 e = env_prop_lane_point(props, 0.0f, lane, props->player);
  const Vec4 v{e.x - centre.x, e.y - centre.y, e.z - centre.z, 0.0f};
  const float c = v.x * v.x + v.y * v.y + v.z * v.z - radius * radius;
  const float disc = v.x * v.x - c;
  // A lane line that misses the sphere launches nothing.
  if (!(disc >= 0.0f)) return false;
  // The smaller root is the near side. With the centre 10 ahead on the line and radius 2, v.x is
  // -10, c is 96 and disc is 4, so t = 10 - 2 = 8.
  const float t = -v.x - std::sqrt(disc);
  *point = Vec4{e.x + t, e.y, e.z, 1.0f};
  float lane_out;
  props_screen_row_lane(props, *point, row, &lane_out);
  return true;
}

// Returns 0 when a prop takes the note and 1 when none does; the distance is set either way. Notes
// must come in ascending row order, because the schedule cursor only moves forward, by one
// appearance per call.
int32_t env_schedule_prop_event(StageProps* props, float* out_distance, int32_t lane, int32_t row) {
  *out_distance = kDefaultDistance;
  PropSchedule* s = props->schedule;
  if (!s || lane < 0 || lane >= props_lanes(props)) {
    ++props->refused;
    return 1;
  }
  const float spr = props_spr(props);
  const float x = float(row);
  const PropScheduleRow& rows = kPropScheduleRows[props->play->difficulty >= 0 && props->play->difficulty < kPropDifficulties
                                                      ? props->play->difficulty
                                                      : 0];
  // A note past the scheduled row also triggers the appearance, so a schedule row without a note
  // of its own is served by the next one.
  if (s->cursor < rows.count && x >= float(rows.rows[s->cursor]) - 0.001f) {
    env_insert_timed_entry(props, TimedEntry{-1, kTimedAppearance, x * spr - kAppearanceLead, x * spr}, lane);
    // The distance in rows from the player to the muzzle of a mover at row 12. For one player at
    // 16:9 the aim scale is 0.64, so with a row width of 1 this is 12 - 7.022 * 0.64, about 7.51.
    const float w = env_prop_row_width(props);
    *out_distance = 12.0f - kMuzzleReach * env_prop_aim_scale(props->play) / (w != 0.0f ? w : 1.0f);
    ++s->cursor;
    return 0;
  }
  bool taken = false;
  // Rows 896 to 955 belong to the rings and rows from 956 on to the items; earlier rows have
  // appearances only.
  if (row >= 956) taken = props_item_launch(props, out_distance, lane, row);
  else if (row >= 896) taken = props_ring_launch(props, out_distance, lane, row);
  if (!taken) return 1;
  env_insert_timed_entry(props, TimedEntry{-1, kTimedSpecial, x * spr - kSpecialHalfWidth, x * spr + kSpecialHalfWidth},
                         lane);
  return 0;
}

bool env_insert_timed_entry(StageProps* props, const TimedEntry& entry, int32_t lane) {
  if (!props->schedule || lane < 0 || lane >= props_lanes(props)) {
    ++props->refused;
    return false;
  }
  PropList* list = &props->schedule->lanes[lane];
  // Value and type are stored as floats, which hold whole numbers exactly up to 16777216; larger
  // beam indices would be rounded.
  PropListNode* n = arena_scratch_array<PropListNode>(1);
  n->w[0] = entry.start;
  n->w[1] = entry.end;
  n->w[2] = float(entry.value);
  n->w[3] = float(entry.type);
  // After the last node that starts at or before it: equal starts keep
  // their order.
  PropListNode* after = list->head.prev;
  while (after != &list->head && after->w[0] > entry.start) after = after->prev;
  n->prev = after;
  n->next = after->next;
  after->next->prev = n;
  after->next = n;
  return true;
}

bool env_build_prop_item_path(StageProps* props, PropPathNote* note, PropPathPoint* points, int32_t* point_count,
                              int32_t point_capacity, uint32_t bits, int32_t b) {
  const StagePropServices* play = props->play;
  // The end row is clamped between b and the last row. When it equals b, both loops below run zero
  // times and the note has no points.
  int32_t g = play->next_span_end_row ? play->next_span_end_row(b) : play->row_count;
  // Without a later span end the path ends at the chart's last row.
  if (g >= play->row_count) g = play->row_count - 1;
  if (g < b) g = b;
  // The low three bits of the packed word are the lane.
  const int32_t lane = int32_t(bits & 7u);
  *note = PropPathNote{float(b), float(g), lane, *point_count, 0};
  const float spr = props_spr(props);
  auto append = [&](int32_t r, const Vec4& p) -> float {
    float sr, sl;
    props_screen_row_lane(props, p, &sr, &sl);
    // A full array drops the point but still returns its screen row, so the launch times below do
    // not depend on the capacity.
    if (*point_count < point_capacity) {
      points[(*point_count)++] = PropPathPoint{float(r), lane, sr, sl};
      ++note->point_count;
    } else {
      ++props->refused;
    }
    return sr;
  };
  if (b < kMainPropLastRow) {
    const PropModelSlot& slot = props->slots[kPropModelMain];
    RandState rs;
    // Takes a single step of the global generator whatever the span's length, so later draws
    // elsewhere do not shift with the number of rows traced.
    rand_seed_taus88(rand_next(&g_rand_state), &rs);
    const float h = props->main_height;
    float m = kPropNoTime;
    for (int32_t r = b; r < g; ++r) {
      const Mat34 pose = env_prop_transform(props, float(r) + kTraceAheadRows);
      // Maps the 32-bit word evenly onto -h up to h: 0 gives -h, and half the range gives 0.
      const float y = -h + float(double(rand_next(&rs)) * 2.0 * double(h) / 4294967296.0);
      // A missed cast leaves the ray's start: the prop's plane.
      float t = kTraceStart;
      Vec4 normal;
      if (slot.has_shapes)
        play_raycast_shapes(slot.shapes, Vec4{0.0f, y, kTraceStart, kTraceReach}, Vec4{0.0f, 0.0f, -1.0f, 0.0f}, &t, &normal);
      const Vec4 hit = mat34_transform_point(pose, Vec4{0.0f, y, kTraceStart - t, 1.0f});
      const float sr = append(r, hit);
      // The point lies sr rows ahead, so it has to leave sr rows before row r; the earliest such
      // row over the span is kept.
      m = std::fmin(m, float(r) - sr);
    }
    // Several spans may trace the main prop, and the earliest launch among them wins. The
    // comparison is in rows, the stored event time in seconds.
    if (m < props->main_event.time * props_rps(props)) {
      props->main_event.time = m * spr;
      props->main_stack.fade_start = m;
      props->main_stack.fade_duration = props_rps(props);
    }
  } else {
    // The channel prop is the last table entry whose first row is at or before r, so the table
    // must be in ascending order.
    for (int32_t r = b; r < g; ++r) {
      int32_t k = 0;
      while (k + 1 < kChannelProps && kChannelPropRows[k + 1].first_row <= r) ++k;
      const ChannelPropRow& row = kChannelPropRows[k];
      const float sm = kPropModelRows[row.model].scale;
      const Mat34 pose = env_prop_transform(props, float(r) + kTraceAheadRows);
      const Vec4 p = mat34_transform_point(pose, Vec4{0.0f, row.x * sm, row.y * sm, 1.0f});
      const float sr = append(r, p);
      ChannelProp& cp = props->channel_props[k];
      cp.event.time = std::fmin(cp.event.time, (float(r) - sr) * spr);
      cp.launch_point = p;
    }
  }
  return true;
}

// Needs the launch times that the path tracing sets, and must run before env_finish_prop_schedules
// copies these lists to arrays.
void env_key_prop_rotation_channels(StageProps* props, float first_row, float last_row) {
  PropSchedule* s = props->schedule;
  if (!s) return;
  const float spr = props_spr(props);
  const float quarter = kMathPi / 4.0f;
  for (int32_t k = 1; k < kChannelProps; ++k) {
    const float t = props->channel_props[k].event.time;
    if (!(t < kPropNoTime)) continue;  // never traced: never shown
    const float a = kChannelPropRows[k].angle;
    // The angle a steady spin from time 0 would have reached at t; both branches end on this
    // phase.
    const float theta = a * t;
    const float w = math_wrap_angle(theta);
    // Already 45 degrees or more from upright, so one key with the steady rate is enough.
    if (std::fabs(w) >= quarter) {
      const float key[4] = {t, theta, a, 0};
      env_list_push(&s->channel_keys[k], key);
      continue;
    }
    // Off its nearest upright turn by 45 degrees, settling into its spin.
    const float start = theta + (w >= 0.0f ? quarter : -quarter) - w;
    const float end = t + kChannelSettleSeconds;
    // As for the rings, the first rate makes the mean of both rates cover the angle: 7 radians in
    // 15 seconds with a = 0.5 gives 14 / 15 - 0.5, about 0.433.
    const float k0[4] = {t, start, (end * a - start) * 2.0f / kChannelSettleSeconds - a, 0};
    const float k1[4] = {end, a * end, a, 0};
    env_list_push(&s->channel_keys[k], k0);
    env_list_push(&s->channel_keys[k], k1);
  }
  const float t0 = props->channel_props[0].event.time;
  if (t0 < kPropNoTime) {
    const float a = first_row * spr, bt = last_row * spr;
    const float span = a - t0;
    // Turns from -45 degrees to upright while slowing evenly to a stop at first_row, so the start
    // rate is twice the mean, a half pi over the span.
    const float k0[4] = {t0, -quarter, span > 0.0f ? (kMathPi / 2.0f) / span : 0.0f, 0};
    const float k1[4] = {a, 0, 0, 0};
    const float k2[4] = {bt, 0, 0, 0};
    env_list_push(&s->channel_keys[0], k0);
    env_list_push(&s->channel_keys[0], k1);
    env_list_push(&s->channel_keys[0], k2);
    // After last_row the main prop speeds up from rest and lands on the phase of a steady spin.
    // With v = -1 it turns 1 radian in about 5.73 seconds, while the steady spin would go from -1
    // by 2 radians to the same angle.
    float v = math_wrap_angle(kMainRestRate * bt);
    if (v > 0.0f) v -= kMathTwoPi;
    const float k3[4] = {bt - v / kMainRestRamp, -v, kMainRestRate, 0};
    env_list_push(&s->channel_keys[0], k3);
  }
}

// Runs once after the walk. The planner has to come before the aiming loop, which reads the
// movers' finished channels and beam events.
void env_finish_prop_schedules(StageProps* props) {
  PropSchedule* s = props->schedule;
  if (!s) return;
  for (int32_t k = 0; k < kChannelProps; ++k) props_list_to_array(&s->channel_keys[k], &props->channel_props[k].channel);
  for (int32_t k = 0; k < kPropRings; ++k) props_list_to_array(&s->ring_keys[k], &props->rings[k].channel);
  env_start_prop_items(props);
  env_plan_movers(props);
  for (int32_t i = 0; i < props->mover_count; ++i) {
    const PropMover& m = props->movers[i];
    for (int32_t e = 0; e < m.event_count; ++e) {
      float lane;
      // Each beam is aimed from the mover's pose at the moment the beam starts.
      const Mat34 pose = env_mover_pose(props, m.events[e].start, i, &lane);
      env_aim_chart_object(props, m.events[e].index, pose);
    }
  }
}

// Gives a beam its start at the muzzle and a unit direction to its lane's point at row -2. A beam
// without a lane, or one of zero length, is left unaimed.
void env_aim_chart_object(StageProps* props, int32_t index, const Mat34& pose) {
  const StagePropServices* play = props->play;
  if (!play || !play->aim_beam || !play->beam_lane) return;
  const int32_t lane = play->beam_lane(play->beams, index);
  if (lane < 0) return;
  const Vec4 c = mat34_transform_point(pose, Vec4{0.0f, 0.0f, kMuzzleReach, 1.0f});
  const Vec4 target = env_prop_lane_point(props, -2.0f, lane, 0);
  Vec4 d{target.x - c.x, target.y - c.y, target.z - c.z, 0.0f};
  const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  if (!(len > 0.0f)) return;
  d = Vec4{d.x / len, d.y / len, d.z / len, 0.0f};
  play->aim_beam(play->beams, index, c, d);
}

// Must run after env_finish_prop_schedules, since the movers' positions come from their finished
// channels.
void env_push_prop_cues(StageProps* props, CueSet* cues) {
  if (!cues) return;
  const float rps = props_rps(props);
  auto push = [&](const Vec4& p, float seconds) {
    // Props that never launch still hold the no-time value and get no sound.
    if (!(seconds < kPropNoTime)) return;
    const CuePoint at{p.x, p.y, p.z};
    snd_cue_push_at(cues, kCueActorArrives, at, seconds * rps, 1.0f);
    snd_cue_push_flags(cues, kCueActorShows, at, seconds * rps, 1.0f, 255);
  };
  for (int32_t i = 0; i < props->mover_count; ++i) {
    const PropMover& m = props->movers[i];
    if (!m.lane.count) continue;
    const float t = m.lane.keys[0].start;
    float lane;
    push(props_translation(env_mover_pose(props, t, i, &lane)), t);
  }
  for (int32_t k = 0; k < kChannelProps; ++k) push(props->channel_props[k].launch_point, props->channel_props[k].event.time);
  for (int32_t k = 0; k < kPropRings; ++k) push(props->rings[k].launch_point, props->rings[k].event.time);
  for (int32_t k = 0; k < kPropItems; ++k) {
    const PropItem& it = props->items[k];
    if (!it.keys) continue;
    // Where it launches: its drift has not run yet.
    Mat34 pose;
    env_item_launch_pose(props, k, env_prop_transform(props, it.event.time * rps), &pose);
    push(props_translation(pose), it.event.time);
  }
}

// Finds the row at which the prop's local point lies `rows` rows ahead, by feeding each estimate
// back into the pose. If the point stays 5 rows ahead, the first step gives rows + 5 and the
// second confirms it.
float env_solve_prop_point(StageProps* props, float rows, const Vec4& local) {
  const float x0 = env_prop_screen_point(props, 0.0f, 0.0f).x;
  const float w = env_prop_row_width(props);
  if (w == 0.0f) return rows;
  float m = rows;
  for (int32_t i = 0; i < 20; ++i) {
    const float x = mat34_transform_point(env_prop_transform(props, m), local).x;
    const float next = (x - x0) / w + rows;
    // Keeps the last finite estimate instead of passing infinity or NaN on to the caller.
    if (!std::isfinite(next)) return m;
    const bool settled = std::fabs(next - m) <= 0.1f;
    m = next;
    if (settled) break;
  }
  return m;
}
