// The stage props' mover planner: walks the lanes' timed entries in time
// order once at build and turns them into each mover's lane, angle and
// height channels and the beams it fires. Movers appear at the schedule
// rows, travel to the lanes where lane items and beams need them, turn to
// aim, and step off the lane line when another mover needs the lane.
#include <cmath>
#include <initializer_list>

#include "core/memory/arena.h"
#include "env/props/stage_props.h"

namespace {

// Two channel values, or two entry starts, closer than this count as equal: no key is added for
// the channel, and the entries are planned in the same pass.
constexpr float kKeyTolerance = 1.0f / 65536.0f;
// Seconds. A move ends this long before it is needed and starts this long after the channel's last
// commitment; add_interval_key gives up part or all of both gaps when time is short.
constexpr float kEndMargin = 0.1f;
constexpr float kRoomAppearance = 6.0f;
constexpr float kRoomSpecial = 3.0f;
constexpr float kPassHeight = -3.0f;
// So far in the past that a new channel is free at once, and its mover counts as the longest idle
// when pick_free_mover compares equal distances.
constexpr float kNever = -1e30f;

// Each key node holds start, end, value before and value after, so the last node's fourth float is
// where the channel comes to rest.
struct PlanChannel {
  PropList keys;
  float last;  // committed until; a new key starts no earlier than this plus the margin
};

struct PlanMover {
  PlanChannel lane, angle, height;
  PropList events;
};

// The cursor has reached the end when it is back at the list's own head. Until hold_until,
// key_lane takes arriving movers across off the line.
struct PlanLane {
  PropList* list;
  PropListNode* cursor;
  float hold_until;
};

// Only the first `count` movers are usable: their lists are initialised when an appearance takes
// the slot, not when the plan is allocated.
struct MoverPlan {
  StageProps* props;
  PlanMover movers[kPropMovers];
  int32_t count;
  PlanLane lanes[5];
  int32_t lane_count;
};

constexpr int32_t kNoMover = -1;

const PropListNode* last_key(const PlanChannel& c) { return c.keys.head.prev != &c.keys.head ? c.keys.head.prev : nullptr; }
float target(const PlanChannel& c) {
  const PropListNode* k = last_key(c);
  return k ? k->w[3] : 0.0f;
}

// Adds the key that moves the channel to `value` by time T - margin, led
// by `lead` and at least `minimum` long; the channel is then committed
// until `next_last`. Returns the key's start, or T when none was added.
float add_interval_key(PlanChannel* c, float time, float value, float lead, float minimum, float next_last) {
  const PropListNode* k = last_key(*c);
  // Stays at `time` when the value is unchanged or the channel is empty, so key_lane can read the
  // result as the moment the mover really starts to travel.
  float start = time;
  if (!k) {
    const float w[4] = {time, time, value, value};
    env_list_push(&c->keys, w);
  } else if (std::fabs(k->w[3] - value) > kKeyTolerance) {
    float e = time - kEndMargin;
    float s = e - lead;
    float o = 0.0f;
    // The wanted start falls inside the commitment, so the key starts one margin after it; `o`
    // remembers that this margin can still be given back.
    if (s < c->last + kEndMargin) {
      s = c->last + kEndMargin;
      o = kEndMargin;
    }
    // Keys of one channel must not overlap, so a start before the previous key's end is moved up
    // to that end, even when the commitment itself ended earlier.
    const bool after_previous = !(k->w[1] > s);
    if (!after_previous) s = k->w[1];
    if (after_previous && o == 0.0f) {
      // Fits: as led.
    } else if (e - s < minimum) {
      // Widened to the minimum from the two margins in proportion.
      const float t = o + kEndMargin;
      if (minimum <= (e - s) + t) {
        // Both margins shrink by the same factor until the key is exactly `minimum` long. With
        // last 10, time 10.35, lead 0.5 and minimum 0.25, s is 10.1 and e 10.25; f = (0.15 + 0.2 -
        // 0.25) / 0.2 = 0.5, which gives a key from 10.05 to 10.3.
        const float f = ((e - s) + t - minimum) / t;
        s = s - o + o * f;
        e = time - kEndMargin * f;
      } else {
        // Even without margins the minimum does not fit, so the key takes all the time there is
        // and ends right at `time`.
        s -= o;
        e = time;
      }
    }
    const float w[4] = {s, e, k->w[3], value};
    env_list_push(&c->keys, w);
    start = s;
  }
  // Set even when no key was added: a mover already in place must still be held there until
  // `next_last`.
  c->last = next_last;
  return start;
}

void key_height(MoverPlan* plan, int32_t m, float time, float height, float next_last) {
  add_interval_key(&plan->movers[m].height, time, height, 0.5f, 0.1f, next_last);
}

void key_angle(MoverPlan* plan, int32_t m, float time, float angle, float next_last) {
  add_interval_key(&plan->movers[m].angle, time, angle, 0.5f, 0.25f, next_last);
}

// Travel is led by half a second per lane crossed and squeezed to no less than a quarter second
// per lane while the margins allow it. The lane indexes plan->lanes, so it must be below
// lane_count.
void key_lane(MoverPlan* plan, int32_t m, float time, int32_t lane, float next_last) {
  PlanMover& mv = plan->movers[m];
  const float d = std::fabs(target(mv.lane) - float(lane));
  const float s = add_interval_key(&mv.lane, time, float(lane), 0.5f * d, 0.25f * d, next_last);
  if (!(d > kKeyTolerance) || !(s < mv.height.last)) return;
  // Pulls the height's commitment back to the start of the travel, so that a height key for the
  // crossing can run alongside it instead of waiting for the old commitment to end.
  mv.height.last = s;
  // A mover that crosses into a held lane does so off the line.
  if (s < plan->lanes[lane].hold_until) {
    // A mover already off the line keeps its height, which adds no key and only commits the
    // channel until `time`; one on the line dips to the pass height.
    const float h = target(mv.height);
    key_height(plan, m, time, h == 0.0f ? kPassHeight : h, time);
  }
}

// Goes by where movers will come to rest, not by where they are at this moment, and lists them in
// ascending order. Passing kNoMover spares nobody, because indices start at 0.
int32_t movers_at_lane(const MoverPlan* plan, int32_t lane, int32_t spared, int32_t out[kPropMovers]) {
  int32_t n = 0;
  for (int32_t i = 0; i < plan->count; ++i)
    if (i != spared && std::fabs(target(plan->movers[i].lane) - float(lane)) <= kKeyTolerance) out[n++] = i;
  return n;
}

float sign_of(float x) { return x >= 0.0f ? 1.0f : -1.0f; }
bool on_line(const MoverPlan* plan, int32_t m) { return std::fabs(target(plan->movers[m].height)) <= kKeyTolerance; }

// Moves at most the first two movers found at the lane. They get heights of `room` on either side
// of the line, and a mover that is already off the line tends to keep its side so that it need not
// cross.
void make_room_at_lane(MoverPlan* plan, int32_t lane, float time, float room, int32_t spared) {
  int32_t at[kPropMovers];
  const int32_t n = movers_at_lane(plan, lane, spared, at);
  if (!n) return;
  const int32_t m0 = at[0];
  const float h0 = target(plan->movers[m0].height);
  if (n == 1) {
    float to;
    // When the spared mover waits above the line, the other one leaves below it, and the reverse,
    // so the two do not pass through each other as the spared one comes in.
    if (spared != kNoMover && !on_line(plan, spared)) to = -sign_of(target(plan->movers[spared].height)) * room;
    else if (on_line(plan, m0)) to = -room;
    else to = sign_of(h0) * room;
    key_height(plan, m0, time, to, time);
    return;
  }
  const int32_t m1 = at[1];
  const float h1 = target(plan->movers[m1].height);
  const bool on0 = on_line(plan, m0), on1 = on_line(plan, m1);
  float to0, to1;
  // A mover on the line yields to the side the other one does not use: with h0 = 0, h1 = -3 and
  // room 6, the first goes to 6 and the second to -6. If both are on the line, the lower index
  // goes up.
  if (on0 && on1) to0 = room, to1 = -room;
  else if (on0) to0 = -sign_of(h1) * room, to1 = sign_of(h1) * room;
  else if (on1) to0 = sign_of(h0) * room, to1 = -sign_of(h0) * room;
  else to0 = sign_of(h0) * room, to1 = sign_of(h1) * room;
  key_height(plan, m1, time, to1, time);
  key_height(plan, m0, time, to0, time);
}

// A mover qualifies if it already faces the wanted way, or if its angle channel is free by `time`
// and can still be turned.
bool angle_ready(const PlanMover& m, float angle, float time) {
  return std::fabs(target(m.angle) - angle) <= kKeyTolerance || m.angle.last <= time;
}

// Among the free movers resting at this lane, one exactly on the line wins at once; otherwise the
// one closest to the line wins, and at equal distance the one above it, so 3 beats -3.
int32_t pick_mover_at_lane(const MoverPlan* plan, int32_t lane, float angle, float time) {
  int32_t found = kNoMover, best = kNoMover, n = 0;
  for (int32_t i = 0; i < plan->count; ++i) {
    const PlanMover& m = plan->movers[i];
    if (!(time - m.lane.last > 0.0f) || target(m.lane) != float(lane) || !angle_ready(m, angle, time)) continue;
    if (n++ == 0) found = i;
    const float h = target(m.height);
    if (h == 0.0f) return i;
    if (best == kNoMover) {
      best = i;
      continue;
    }
    const float bh = target(plan->movers[best].height);
    if (std::fabs(h) < std::fabs(bh) || (std::fabs(h) == std::fabs(bh) && h > bh)) best = i;
  }
  return n <= 1 ? found : best;
}

int32_t pick_free_mover(const MoverPlan* plan, int32_t lane, float angle, float time, bool try_at_lane) {
  if (try_at_lane) {
    const int32_t m = pick_mover_at_lane(plan, lane, angle, time);
    if (m != kNoMover) return m;
  }
  // The nearest resting lane wins, and equal distances go to the mover idle longest. At the lane
  // itself, a mover off the line replaces one on it, while one on the line never replaces an
  // earlier equal.
  int32_t best = kNoMover;
  float best_e = 1e30f, best_f = 0.0f, best_h = 0.0f;
  for (int32_t i = 0; i < plan->count; ++i) {
    const PlanMover& m = plan->movers[i];
    if (!(time - m.lane.last > 0.0f) || !angle_ready(m, angle, time)) continue;
    const float e = std::fabs(target(m.lane) - float(lane));
    const float f = time - m.lane.last;
    const float h = target(m.height);
    bool take = false;
    if (e < best_e) take = true;
    else if (e == best_e && !(e == 0.0f && h == 0.0f))
      take = f > best_f || (e == 0.0f && h != 0.0f && best_h == 0.0f);
    if (take) best = i, best_e = e, best_f = f, best_h = h;
  }
  return best;
}

void plan_lane_entry(MoverPlan* plan, int32_t lane) {
  PlanLane& l = plan->lanes[lane];
  const PropListNode* n = l.cursor;
  // Advanced before any branch can return, so that a refused or unknown entry is consumed too and
  // the loop in env_plan_movers comes to an end.
  l.cursor = l.cursor->next;
  const float s = n->w[0], e = n->w[1];
  const int32_t value = int32_t(n->w[2]);
  StageProps* props = plan->props;
  switch (int32_t(n->w[3])) {
    case kTimedAppearance: {
      // Done before the new mover is counted, so it is not pushed off the line it is about to
      // appear on.
      make_room_at_lane(plan, lane, s, kRoomAppearance, kNoMover);
      // A ninth appearance has no slot.
      if (plan->count >= kPropMovers) {
        ++props->refused;
        return;
      }
      PlanMover& m = plan->movers[plan->count++];
      // The plan is scratch memory, and a list only works once its head points to itself, so this
      // must come before the first push.
      for (PlanChannel* c : {&m.lane, &m.angle, &m.height}) {
        env_list_init(&c->keys);
        c->last = kNever;
      }
      env_list_init(&m.events);
      // Pushed directly as a zero-length key: the channel gets its starting value but no
      // commitment, and later keys still cannot start before `e`.
      const float lk[4] = {e, e, float(lane), float(lane)};
      const float zero[4] = {e, e, 0.0f, 0.0f};
      env_list_push(&m.lane.keys, lk);
      env_list_push(&m.angle.keys, zero);
      env_list_push(&m.height.keys, zero);
      return;
    }
    case kTimedLaneItem: {
      const int32_t m = pick_free_mover(plan, lane, kMathPi, s, true);
      if (m == kNoMover) {
        ++props->refused;
        return;
      }
      key_lane(plan, m, s, lane, e);
      key_angle(plan, m, s, kMathPi, e);
      // Must come before the mover's own height key: room is made on the side opposite to its
      // present height, which the next line replaces with 0.
      make_room_at_lane(plan, lane, s, kRoomAppearance, m);
      key_height(plan, m, s, 0.0f, e);
      return;
    }
    case kTimedBeam: {
      // The final aim depends on the chosen mover's height, so it is not known yet; the choice
      // asks for a mover that faces 0 or is free to turn.
      const int32_t m = pick_free_mover(plan, lane, 0.0f, s, false);
      if (m == kNoMover) {
        ++props->refused;
        return;
      }
      key_lane(plan, m, s, lane, e);
      // Reads the height after key_lane, which may just have sent the mover to the pass height;
      // the aim has to start from where it ends up.
      key_angle(plan, m, s, env_lane_aim_angle(props, lane, target(plan->movers[m].height)), e);
      const float ev[4] = {s, e, float(value), 0.0f};
      env_list_push(&plan->movers[m].events, ev);
      return;
    }
    case kTimedSpecial:
      make_room_at_lane(plan, lane, s, kRoomSpecial, kNoMover);
      // Set after room was made; from here on, key_lane checks it for movers that start towards
      // this lane before `e`.
      l.hold_until = e;
      return;
    default: return;
  }
}

void interval_list_to_array(const PropList* list, IntervalChannel* out) {
  const int32_t n = env_list_count(list);
  *out = IntervalChannel{};
  if (!n) return;
  out->keys = static_cast<IntervalKey*>(arena_alloc(sizeof(IntervalKey) * size_t(n), 4));
  int32_t i = 0;
  for (const PropListNode* p = list->head.next; p != &list->head; p = p->next)
    out->keys[i++] = IntervalKey{p->w[0], p->w[1], p->w[2], p->w[3]};
  out->count = uint16_t(n);
}

}  // namespace

// Measured in the plane of x and z, with x negated so that a target straight down the x axis gives
// 0. Only z is taken from the mover's height; its row is fixed at 12.
float env_lane_aim_angle(const StageProps* props, int32_t lane, float height) {
  const Vec4 s1 = env_prop_lane_point(props, 12.0f, lane, 0);
  const Vec4 target = env_prop_lane_point(props, -2.0f, lane, 0);
  const Vec4 d{target.x - s1.x, target.y - s1.y, target.z - height, 0.0f};
  return std::atan2(d.z, -d.x);
}

// Merges the sorted lane lists by start time. Each pass takes one entry from every lane that
// shares the earliest start, so each entry is planned against the keys left by those before it.
void env_plan_movers(StageProps* props) {
  PropSchedule* s = props->schedule;
  if (!s) return;
  MoverPlan* plan = arena_scratch_array<MoverPlan>(1);
  plan->props = props;
  plan->count = 0;
  // Bounded by 5, the size of the plan's lane array and of the set below.
  plan->lane_count = props->play && props->play->lane_count > 0 && props->play->lane_count <= 5 ? props->play->lane_count : 5;
  for (int32_t j = 0; j < plan->lane_count; ++j) plan->lanes[j] = PlanLane{&s->lanes[j], s->lanes[j].head.next, kNever};
  for (;;) {
    float m = 1e30f;
    int32_t set[5], n = 0;
    for (int32_t j = 0; j < plan->lane_count; ++j) {
      const PlanLane& l = plan->lanes[j];
      if (l.cursor == &l.list->head) continue;
      const float start = l.cursor->w[0];
      if (std::fabs(start - m) <= kKeyTolerance) {
        set[n++] = j;
      } else if (start < m) {
        n = 0;
        set[n++] = j;
        m = start;
      }
    }
    if (!n) break;
    // The lanes nearest an edge first, ascending among equals.
    for (int32_t i = 1; i < n; ++i)
      for (int32_t k = i; k > 0; --k) {
        // With five lanes the keys are 0, 1, 2, 1, 0, so the lanes are planned in the order 0, 4,
        // 1, 3, 2.
        auto key = [&](int32_t j) { return std::min(j, plan->lane_count - 1 - j); };
        if (key(set[k]) < key(set[k - 1])) std::swap(set[k], set[k - 1]);
        else break;
      }
    for (int32_t i = 0; i < n; ++i) plan_lane_entry(plan, set[i]);
  }
  // env_create_stage_props prepared spin and motions for the scheduled count only, so movers
  // planned beyond it are dropped.
  const int32_t used = std::min(plan->count, env_prop_schedule_count(props));
  const float rps = props->play && props->play->rows_per_second > 0.0f ? props->play->rows_per_second : 1.0f;
  props->mover_count = used;
  for (int32_t i = 0; i < used; ++i) {
    PropMover& mv = props->movers[i];
    const PlanMover& pm = plan->movers[i];
    interval_list_to_array(&pm.lane.keys, &mv.lane);
    interval_list_to_array(&pm.angle.keys, &mv.angle);
    interval_list_to_array(&pm.height.keys, &mv.height);
    const int32_t ne = env_list_count(&pm.events);
    mv.events = ne ? static_cast<PropEvent*>(arena_alloc(sizeof(PropEvent) * size_t(ne), 4)) : nullptr;
    mv.event_count = uint16_t(ne);
    mv.event_cursor = 0;
    int32_t k = 0;
    for (const PropListNode* p = pm.events.head.next; p != &pm.events.head; p = p->next)
      mv.events[k++] = PropEvent{p->w[0], p->w[1], int32_t(p->w[2])};
    // A mover without keys never shows.
    const float first = mv.lane.count ? mv.lane.keys[0].start : kPropNoTime;
    // The motion stack runs in rows while keys and events run in seconds, hence the conversion
    // here and for the quarter-second fade below.
    mv.stack.fade_start = mv.lane.count ? first * rps : -1e30f;
    mv.stack.fade_duration = 0.25f * rps;
    mv.event.time = first;
  }
}
