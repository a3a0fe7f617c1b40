/*
 * Plays a planned list of events as motion: a cursor marks how many are consumed, and the last one
 * consumed gives the row a transition is timed from. Advancing moves the cursor forward and sets
 * the state and the motion values; updating turns these and the current time into a pose; undoing
 * walks the cursor back and restarts a transition that the new time falls inside. Initialising
 * clears the whole actor, so it must come before the events are taken, and the events must be in
 * row order because advancing stops at the first one not yet reached. Small turns and drifts, and
 * a tumble before deliveries, sit apart in a modifier stack.
 */
#include "stage/stage_actor.h"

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
#include "play/queries.h"
#include "play/song/play.h"
#include "stage/lane/stage.h"

namespace {
// Rows a warp-in starts before its first event, in seconds.
constexpr float kWarpLeadSeconds = 2.0f;
// A lane change shown part-way again when rewound within this many rows.
constexpr float kLaneChangeRows = 2.0f;
// Shared by the update and the undo, which must agree on when a departure is over.
constexpr float kDepartRows = 8.0f;
// As long as the spin of a peak hit, so the full turn ends before the next event can change the
// state.
constexpr float kPeakNextEventRows = 4.0f;
constexpr float kPeakSpacingRows = 8.0f;
// The hovering update scales by 0.25, the inverse of this, so the two must change together.
constexpr float kPeakSpinRows = 4.0f;

const ScalarMotionRange kActorTurns[3] = {{0.08727f, 0.17453f, 1.5708f, 3.14159f},
                                          {0.08727f, 0.17453f, 3.14159f, 6.28319f},
                                          {0.05236f, 0.08727f, 6.28319f, 6.98132f}};
const VectorMotionRange kActorDrifts[3] = {{{0, 1, 0}, 0.05f, 0.15f, 1.74533f, 6.98132f},
                                           {{1, 0, 0}, 0.05f, 0.15f, 1.74533f, 6.98132f},
                                           {{0, 0, 1}, 0.05f, 0.15f, 1.74533f, 6.98132f}};

// A turn of -90 degrees about y: the actors face along the lanes.
Mat34 actor_base_pose() {
  Mat34 m;
  m.r[0] = Vec4{0, 0, -1, 0};
  m.r[1] = Vec4{0, 1, 0, 0};
  m.r[2] = Vec4{1, 0, 0, 0};
  return m;
}

// Rotation by `angle` about the unit axis (x, y, z).
Mat34 actor_axis_rotation(float x_value, float y_value, float z_value, float angle) {
  const float c = std::cos(angle), s = std::sin(angle), k = 1.0f - c;
  Mat34 m;
  m.r[0] = Vec4{c + x_value * x_value * k, x_value * y_value * k - z_value * s, x_value * z_value * k + y_value * s, 0};
  m.r[1] = Vec4{y_value * x_value * k + z_value * s, c + y_value * y_value * k, y_value * z_value * k - x_value * s, 0};
  m.r[2] = Vec4{z_value * x_value * k - y_value * s, z_value * y_value * k + x_value * s, c + z_value * z_value * k, 0};
  return m;
}

// The base pose turned about z, placed at (x, y, z).
Mat34 actor_pose_at(float x_value, float y_value, float z_value, float turn) {
  Mat34 m;
  mat34_mul(actor_axis_rotation(0, 0, 1, turn), actor_base_pose(), &m);
  m.r[0].w = x_value;
  m.r[1].w = y_value;
  m.r[2].w = z_value;
  return m;
}

// The row only selects the lead in force; the lane is a parameter so that a lane change can ask
// for both its ends.
Vec4 actor_point(const StageActor* actor, const ActorContext& ctx, float row, int32_t lane) {
  const float lead = stage_actor_lead_rows(actor, ctx, row);
  return play_row_lane_to_screen(ctx.player, lead, lead, float(lane), float(lane));
}

// The start row of the current transition, or 0 before any event is consumed. Fly-in rows are
// already moved earlier here.
float actor_last_row(const StageActor* actor) {
  return actor->cursor > 0 ? float(actor->events[actor->cursor - 1].row) : 0.0f;
}

// The update reads motion[1] as the starting y and motion[2] as the signed distance to the new
// lane. It finds x afresh from the lead each time.
void actor_start_lane_change(StageActor* actor, const ActorContext& ctx, float row, int32_t delta) {
  const int32_t old_lane = actor->lane;
  actor->lane = uint8_t(std::clamp(old_lane + delta, 0, 4));
  actor->state = kActorChangingLane;
  const Vec4 from = actor_point(actor, ctx, row, old_lane);
  const Vec4 to = actor_point(actor, ctx, row, actor->lane);
  actor->motion[0] = from.x;
  actor->motion[1] = from.y;
  actor->motion[2] = to.y - from.y;
}

// Half the view's width at depth 5: how far past the screen edge the
// actors leave and arrive.
float actor_edge_margin() {
  const float h = g_play_view.display_height;
  // Without a display height the view counts as 16:9, which gives 1.778 * 0.4228 * 5 = 3.76 units.
  const float aspect = h > 0.0f ? g_play_view.display_width / h : 16.0f / 9.0f;
  return aspect * std::tan(0.4f) * 5.0f;
}

// Screen x of a playfield unit position.
float actor_unit_x(const ActorContext& ctx, float unit) { return play_unit_to_screen(ctx.player, Vec4{unit, unit, unit, unit}).x; }

// Divisor that turns rows into playfield units: a point r rows ahead lies at (rows_behind + 4 + r)
// / span. With 4 rows behind and 56 ahead the span is 64, so r = 0 lies at 8 / 64 = 0.125. The 68
// used by the callers is this 4 plus 64 rows.
float actor_layout_span() { return play_layout().rows_behind + play_layout().rows_ahead + 4.0f; }

void actor_start_depart(StageActor* actor, const ActorContext& ctx, float row) {
  actor->state = kActorDeparting;
  // Just before the row, so the lead is that of the segment being left: row 32 looks up row 31. A
  // segment starting at the departure would otherwise make the actor jump.
  const float lead = stage_actor_lead_rows(actor, ctx, row - 0.01f);
  const Vec4 p = play_row_lane_to_screen(ctx.player, lead, lead, float(actor->lane), float(actor->lane));
  actor->motion[0] = p.x;
  actor->motion[1] = p.y;
  // Out to 64 rows past the lead and half a view beyond.
  const float far = actor_unit_x(ctx, (play_layout().rows_behind + lead + 68.0f) / actor_layout_span());
  actor->motion[2] = far + actor_edge_margin() - p.x;
}

void actor_start_fly_in(StageActor* actor, const ActorContext& ctx, float row) {
  actor->state = kActorFlyingIn;
  // The flight takes 8 rows, so it aims at the lead in force when it lands. A cell at row 100 has
  // its event at 96 and its landing at 104.
  const Vec4 p = actor_point(actor, ctx, row + 8.0f, actor->lane);
  const float span = actor_layout_span();
  const float reach = actor_unit_x(ctx, (play_layout().rows_behind + 68.0f) / span) -
                      actor_unit_x(ctx, (play_layout().rows_behind + 4.0f) / span);
  // Starts 64 rows' width plus the edge margin to the right of the landing point; motion[2] is the
  // negative distance back to it.
  const float start = reach + p.x + actor_edge_margin();
  actor->motion[0] = start;
  actor->motion[1] = p.y;
  actor->motion[2] = p.x - start;
}

// Leaving: out along x with u^2, back into the screen with u, facing the
// way it moves; the first two rows turn from the hovering pose by a slerp.
Mat34 actor_depart_pose(const float motion[3], float u_coord, float rows_since) {
  const Vec4 at{motion[0] + u_coord * u_coord * motion[2], motion[1], -5.0f * u_coord, 1.0f};
  // The derivative of the path above. Its z part is a constant -5, so the length is never zero,
  // and at u = 0 the actor faces straight into the screen.
  Vec4 d{2.0f * u_coord * motion[2], 0.0f, -5.0f, 0.0f};
  const float len = std::sqrt(d.x * d.x + d.z * d.z);
  d.x /= len;
  d.z /= len;
  Mat34 facing;
  mat34_from_direction_up(d, Vec4{0, 1, 0, 0}, &facing);
  Quat q;
  quat_from_mat34(&q, facing);
  if (rows_since < 2.0f) {
    Quat base;
    quat_from_mat34(&base, actor_base_pose());
    Quat blended;
    quat_slerp(&blended, base, q, stage_ease_in_out(std::max(rows_since, 0.0f) * 0.5f));
    const float n = std::sqrt(blended.x * blended.x + blended.y * blended.y + blended.z * blended.z + blended.w * blended.w);
    q = Quat{blended.x / n, blended.y / n, blended.z / n, blended.w / n};
  }
  Mat34 m;
  mat34_from_quat_pos(&m, q, at);
  return m;
}

// Leaves the actor hovering; if the event now last was a transition still under way, the undo loop
// restarts it on its next pass.
void actor_step_back(StageActor* actor) {
  --actor->cursor;
  actor->state = kActorHovering;
}

bool actor_evaluate(const TransformModifier* self, float time, float fade, Mat34* out) {
  // The cast relies on the TransformModifier being the first member of ActorEventModifier.
  const ActorEventModifier* m = reinterpret_cast<const ActorEventModifier*>(self);
  if (!m->actor) return false;
  *out = stage_actor_tumble(m->actor, m->seed, time, fade, m->rows_per_second);
  return true;
}

}  // namespace

// Starts and ends with zero slope: 0.25 gives 0.125 and 0.75 gives 0.875. It holds only for 0 to 1
// (2 would give -1), so callers bound the input first.
float stage_ease_in_out(float x_value) { return 2.0f * x_value - 0.5f - 2.0f * std::fabs(x_value - 0.5f) * (x_value - 0.5f); }

// The initial copies keep the starting values apart from the ones that events change; the undo
// consults the initial state to decide whether the actor waits again.
void stage_actor_init(StageActor* actor, int32_t lane, int32_t lead_index, int32_t state) {
  *actor = StageActor{};
  actor->lane = actor->initial_lane = uint8_t(lane);
  actor->lead_index = actor->initial_lead_index = uint8_t(lead_index);
  actor->state = actor->initial_state = uint8_t(state);
  actor->type = kActorNoType;
  actor->pose = actor_base_pose();
}

void stage_actor_take_events(StageActor* actor, const ActorEvent* events, int32_t count, float rps) {
  // The count and the cursor are 16 bits wide.
  count = std::clamp(count, 0, 0xffff);
  actor->events =
      count ? static_cast<ActorEvent*>(arena_alloc(sizeof(ActorEvent) * size_t(count), alignof(ActorEvent))) : nullptr;
  actor->event_count = uint16_t(count);
  for (int32_t i = 0; i < count; ++i) {
    ActorEvent e = events[i];
    if (e.type == kActorFlyIn) e.row = int16_t(std::max<int32_t>(INT16_MIN, e.row - kActorFlyInLeadRows));
    actor->events[i] = e;
  }
  actor->active = 0;
  // The seeds come from the shared random state, one draw each for the effects and the tumble,
  // then three for turns and three for drifts. Reordering these changes the motion of this actor
  // and of whatever draws next.
  actor->effect_seed = rand_next(&g_rand_state);
  actor->event_modifier = ActorEventModifier{{actor_evaluate}, rand_next(&g_rand_state), actor, rps};
  // The stack holds pointers into the actor itself, and the event modifier points back at it, so
  // the actor must stay at this address from here on.
  actor->modifiers = TransformModifierStack{};
  actor->modifiers.items[actor->modifiers.count++] = &actor->event_modifier.base;
  for (int k = 0; k < 3; ++k) {
    fx_rand_scalar_motion(rand_next(&g_rand_state), kActorTurns[k], &actor->rotations[k], rps);
    actor->modifiers.items[actor->modifiers.count++] = &actor->rotations[k].base;
  }
  for (int k = 0; k < 3; ++k) {
    fx_rand_vector_motion(rand_next(&g_rand_state), kActorDrifts[k], &actor->offsets[k], rps);
    actor->modifiers.items[actor->modifiers.count++] = &actor->offsets[k].base;
  }
  actor->modifiers.fade_start = count ? float(actor->events[0].row) : 0.0f;
  // A quarter of a second in rows: 2 rows at 8 rows per second.
  actor->modifiers.fade_duration = rps * 0.25f;
}

// Without a stage, a segment or leads the answer is 0. A slot index past the segment's leads uses
// the last one, as segments may hold different numbers of leads.
float stage_actor_lead_rows(const StageActor* actor, const ActorContext& ctx, float row) {
  const LeadMap* map = ctx.stage ? ctx.stage->leads : nullptr;
  const int32_t s = chart_find_lead_segment(map, int32_t(std::floor(row)));
  if (s < 0) return 0.0f;
  const LeadSegment& seg = map->segments[s];
  if (seg.lead_count <= 0 || !seg.leads) return 0.0f;
  const int32_t i = std::min<int32_t>(actor->lead_index, seg.lead_count - 1);
  int32_t lead = seg.leads[i];
  // Half the gap between the first two leads is taken off, whatever the slot: leads 16 and 24 with
  // index 1 give 24 - 4 = 20.
  if (actor->lead_centred && seg.lead_count > 1) lead -= (seg.leads[1] - seg.leads[0]) / 2;
  return float(lead);
}

float stage_actor_next_row(const StageActor* actor) {
  return actor->cursor < actor->event_count ? float(actor->events[actor->cursor].row) : kActorNoNextRow;
}

// One call may consume several events, and the last sets the final state. Leads are looked up at
// the row reached, but the update counts from the event's own row, so a transition consumed late
// is joined part-way.
void stage_actor_advance_to(StageActor* actor, const ActorContext& ctx, int32_t row) {
  while (actor->cursor < actor->event_count && actor->events[actor->cursor].row <= row) {
    const ActorEvent e = actor->events[actor->cursor++];
    switch (e.type) {
      case kActorShow:
        actor->active = 1;
        actor->state = kActorHovering;
        break;
      case kActorLaneDown: actor_start_lane_change(actor, ctx, float(row), -1); break;
      case kActorLaneUp: actor_start_lane_change(actor, ctx, float(row), 1); break;
      case kActorDepart: actor_start_depart(actor, ctx, float(row)); break;
      case kActorFlyIn:
        actor->active = 1;
        actor_start_fly_in(actor, ctx, float(row));
        break;
      // Deliveries, arrivals and carry or hold ends have no motion of their own; they put the
      // actor back to hovering.
      default: actor->state = kActorHovering; break;
    }
  }
}

// Peak hits later than the time are popped first. Then events are undone from the newest back
// until one lies at or before the time, the same bound that advancing uses to consume them.
void stage_actor_undo_to(StageActor* actor, const ActorContext& ctx, float time) {
  while (actor->hit_count > 0 && time < actor->hits[actor->hit_count - 1]) --actor->hit_count;
  while (actor->cursor > 0) {
    const ActorEvent e = actor->events[actor->cursor - 1];
    const float row = float(e.row);
    if (e.type == kActorShow) {
      if (row <= time) break;
      --actor->cursor;
      actor->active = 0;
      // Before its show event the actor is warping in again; the cleared burst handle means none
      // has been started yet.
      actor->state = kActorWarping;
      actor->motion[0] = 0.0f;
      actor->arrival_burst = 0;
      continue;
    }
    if (e.type >= kActorDeliver && e.type <= kActorHoldEnd) {
      if (row <= time) break;
      actor_step_back(actor);
      continue;
    }
    if (e.type == kActorLaneDown || e.type == kActorLaneUp) {
      const int32_t d = e.type == kActorLaneUp ? 1 : -1;
      // A finished change is replayed if the time falls within its two rows. After a move from
      // lane 1 to 2 at row 40, a rewind to 41 sets lane 1, restarts the move to 2, and the update
      // shows it half done.
      if (actor->state != kActorChangingLane && time - row < kLaneChangeRows) {
        actor->lane = uint8_t(actor->lane - d);
        actor_start_lane_change(actor, ctx, row, d);
      }
      if (row <= time) break;
      actor->lane = uint8_t(actor->lane - d);
      actor_step_back(actor);
      continue;
    }
    if (e.type == kActorDepart) {
      if (actor->state != kActorDeparting && time < row + kDepartRows) {
        // A finished departure has switched the actor off, so it must be switched on again, both
        // to replay the exit and to hover before it.
        actor->active = 1;
        actor_start_depart(actor, ctx, row);
      }
      if (row <= time) break;
      actor_step_back(actor);
      continue;
    }
    if (e.type == kActorFlyIn) {
      // A flight that ended long ago is restarted too; the next update bounds its progress to 1,
      // places it at the landing point and returns it to hovering.
      if (actor->state != kActorFlyingIn) actor_start_fly_in(actor, ctx, row);
      if (row > time) {
        --actor->cursor;
        actor->active = 0;
        actor->state = kActorAbsent;
      }
      break;
    }
    break;
  }
  // The reverse of the waiting case in the update. At 8 rows per second with a first event at row
  // 64, a rewind to row 40 leaves 3 seconds, more than the 2 of the warp, so the actor waits
  // again.
  if (actor->cursor == 0 && actor->initial_state == kActorWaiting && actor->state == kActorWarping &&
      actor->event_count > 0 && (float(actor->events[0].row) - time) / ctx.rows_per_second > kWarpLeadSeconds) {
    actor->active = 0;
    actor->state = kActorWaiting;
  }
}

void stage_actor_update(StageActor* actor, const ActorContext& ctx, float time) {
  const float e = actor_last_row(actor);
  switch (actor->state) {
    case kActorHovering: {
      const Vec4 p = actor_point(actor, ctx, time, actor->lane);
      float turn = 0.0f;
      if (actor->hit_count > 0) {
        const float since = time - actor->hits[actor->hit_count - 1];
        // One full turn over the four rows after the latest hit, ending in the plain hovering
        // pose.
        if (since >= 0.0f && since < kPeakSpinRows) turn = 2.0f * kMathPi * stage_ease_in_out(since * 0.25f);
      }
      actor->pose = actor_pose_at(p.x, p.y, 0.0f, turn);
      break;
    }
    case kActorWaiting:
      if (actor->event_count > 0 &&
          (float(actor->events[0].row) - time) / ctx.rows_per_second <= kWarpLeadSeconds) {
        actor->state = kActorWarping;
        actor->motion[0] = 0.0f;
        actor->arrival_burst = 0;
      }
      break;
    case kActorChangingLane: {
      // The 0.5 is the inverse of the two rows that the undo allows for a lane change; keep them
      // in step. The turn below is a whole one, so the change ends in the hovering pose.
      const float u = std::min((time - e) * 0.5f, 1.0f);
      const float s = stage_ease_in_out(std::max(u, 0.0f));
      const Vec4 p = actor_point(actor, ctx, time, actor->lane);
      actor->pose = actor_pose_at(p.x, actor->motion[1] + s * actor->motion[2], 0.0f, 2.0f * kMathPi * s);
      if (u >= 1.0f) actor->state = kActorHovering;
      break;
    }
    case kActorDeparting: {
      const float u = (time - e) / kDepartRows;
      if (u >= 1.0f) {
        // The last pose stays in place; only the undo brings the actor back from here.
        actor->active = 0;
        actor->state = kActorGone;
        break;
      }
      const float v = std::max(u, 0.0f);
      actor->pose = actor_depart_pose(actor->motion, v, time - e);
      break;
    }
    case kActorFlyingIn: {
      const float u = std::clamp((time - e) * 0.125f, 0.0f, 1.0f);
      // x moves evenly through all 8 rows, while the drop, the approach in depth and most of the
      // roll wait for the second half. At u = 0.75, f is 0.5: the actor is 1.5 above its lane at
      // depth -2.5. At f = 1 the angle is -2 pi, which wraps to 0 and meets the hovering pose.
      const float f = u >= 0.5f ? (u - 0.5f) * 2.0f : 0.0f;
      actor->pose =
          actor_pose_at(actor->motion[0] + u * actor->motion[2], actor->motion[1] + 3.0f * (1.0f - f), -5.0f * (1.0f - f),
                        std::remainder(-kMathPi / 2 - f * 1.5f * kMathPi, 2.0f * kMathPi));
      if (u >= 1.0f) actor->state = kActorHovering;
      break;
    }
    // Absent, warping and gone actors keep the pose they had.
    default: break;
  }
}

bool stage_actor_try_peak_hit(StageActor* actor, float song_rows) {
  if (actor->hit_count >= kActorMaxHits || actor->state != kActorHovering) return false;
  // With every event consumed the next row is far away: the hit is taken.
  if (song_rows + kPeakNextEventRows > stage_actor_next_row(actor)) return false;
  if (actor->hit_count > 0 && song_rows < actor->hits[actor->hit_count - 1] + kPeakSpacingRows) return false;
  // Hits are pushed in row order, which lets the undo pop them from the top.
  actor->hits[actor->hit_count++] = song_rows;
  return true;
}

Mat34 stage_actor_pose_at_row(const StageActor* actor, const ActorContext& ctx, float row, int32_t lane) {
  const Vec4 p = actor_point(actor, ctx, row, lane);
  return actor_pose_at(p.x, p.y, 0.0f, 0.0f);
}

Mat34 stage_actor_tumble(const StageActor* actor, uint32_t seed, float time, float fade, float rps) {
  Mat34 out;
  mat34_identity(&out);
  if (actor->carries_chart_object) return out;
  // Consumed events no longer count, and of those ahead only plain deliveries tumble the actor,
  // not held ones.
  for (uint32_t i = actor->cursor; i < actor->event_count; ++i) {
    const ActorEvent& e = actor->events[i];
    if (e.type != kActorDeliver) continue;
    const float h = (float(e.row) - time) / (rps > 0.0f ? rps : 1.0f);
    // Also skips a delivery whose row has passed but which is not consumed yet.
    if (!(h > 0.0f)) continue;
    uint32_t words[4];
    // Seeding by the delivery's row gives it the same axis and strength on every call, so a
    // rewound passage tumbles alike.
    rand_fill_seeded(words, seed ^ uint32_t(int32_t(e.row)), 4);
    RandWordStream stream{words};
    const Vec4 axis = rand_stream_on_sphere(&stream);
    // The fourth word scaled to 0..1 gives a strength of 0.2 to 0.3.
    const float a = 0.2f + 0.1f * (float(words[3]) * 2.3283064e-10f);
    // The angle is zero at the delivery itself and largest 0.1 seconds before it: at strength 0.25
    // and full fade, 40 * 0.1 * 0.368 * 0.25 = 0.37 radians. One second ahead it is under 0.001.
    const Mat34 turn = actor_axis_rotation(axis.x, axis.y, axis.z, -40.0f * h * std::exp(-10.0f * h) * a * fade);
    mat34_mul(out, turn, &out);
  }
  return out;
}
