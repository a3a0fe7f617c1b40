// The curve stage's schedule, planned once while the stage builds: the
// chart walk files every lane item window, lane hazard and sweep hazard as
// a task in its lane's list; the tasks are grouped by overlap, given to the
// carriers by preference and planned into each carrier's keys; the sweeps
// also give the rig's lateral curve and the spin of the sweep carriers.
#include <algorithm>
#include <cmath>

#include "core/memory/arena.h"
#include "core/math/scalar.h"
#include "data_tables/play/curve_stage_tables.h"
#include "stage/curve/stage.h"

// Circular doubly linked lists in the scratch region: walking forward from
// the head gives descending starts (or times), backward ascending.
struct CurveTaskNode {
  // In a list head these links reach the lowest key through previous and the highest through next.
  CurveTaskNode* previous;
  CurveTaskNode* next;
  CarrierTask task;
};
struct CurveTaskLists {
  CurveTaskNode heads[8];  // lanes 0-4, lane hazards, sweeps, dodge times
  int32_t counts[8];
};

namespace {

constexpr int32_t kListLaneHazards = 5;
constexpr int32_t kListSweeps = 6;
constexpr int32_t kListDodgeTimes = 7;
// Times closer than this, in rows, count as one and the same.
constexpr float kSameTime = 1.0f / 65536.0f;
constexpr float kSweepKeepAway = 4.0f;
constexpr float kMergeGap = 8.0f;

struct TaskWatch {
  void (*fn)(int32_t, const CarrierTask*, int32_t, void*);
  void* user;
};
TaskWatch g_curve_task_watch = {nullptr, nullptr};

// Row counts from the carrier state table: the columns up to 6 give the move to each state, column
// 7 the lead wanted before a target and column 8 the hold wanted before leaving.
float sched_move(int32_t from, int32_t to) { return kCarrierStateRows[from][to]; }
float sched_lead(int32_t state) { return kCarrierStateRows[state][7]; }
float sched_hold(int32_t state) { return kCarrierStateRows[state][8]; }

uint8_t sched_target_state(uint8_t kind) {
  return kind == kTaskItem ? kCarrierPlace : kind == kTaskLaneHazard ? kCarrierReady : kCarrierApproach;
}

// An empty list is a head linked to itself, so inserting and unlinking need no null tests. The
// links hold the head's own address, so the lists must not be moved after this.
void sched_list_init(CurveTaskNode* head) {
  head->previous = head->next = head;
  head->task = CarrierTask{};
}

void sched_insert_before(CurveTaskNode* at, CurveTaskNode* node) {
  node->next = at;
  node->previous = at->previous;
  // The old neighbour is reached through at->previous, so this must run before that link is
  // overwritten.
  at->previous->next = node;
  at->previous = node;
}

void sched_unlink(CurveTaskNode* node) {
  node->previous->next = node->next;
  node->next->previous = node->previous;
  // An unlinked node points at itself, so a walk has to fetch the following node before it unlinks
  // the current one.
  node->previous = node->next = node;
}

// Before the first node whose key is at or below the new one's: equal keys
// keep their insertion order in the ascending walk.
void sched_insert_sorted(CurveTaskLists* lists, int32_t list, const CarrierTask& task, bool by_start) {
  CurveTaskNode* head = &lists->heads[list];
  CurveTaskNode* node = arena_scratch_array<CurveTaskNode>(1);
  node->task = task;
  const float key = by_start ? task.start : task.time;
  // The scan runs from the highest key down: with 30 and 10 in the list, 20 passes 30 and goes in
  // before 10.
  CurveTaskNode* at = head->next;
  while (at != head && (by_start ? at->task.start : at->task.time) > key) at = at->next;
  sched_insert_before(at, node);
  ++lists->counts[list];
}

// The first node in ascending order, null for an empty list.
CurveTaskNode* sched_first(CurveTaskLists* lists, int32_t list) {
  CurveTaskNode* head = &lists->heads[list];
  return head->previous != head ? head->previous : nullptr;
}
// The node after `node` in ascending order.
CurveTaskNode* sched_after(CurveTaskLists* lists, int32_t list, CurveTaskNode* node) {
  return node->previous != &lists->heads[list] ? node->previous : nullptr;
}

const CurveWindowRow& sched_window(const CurveStageBody* body) { return stage_curve_window(body->difficulty); }

// The carrier lists: a pool of tasks linked per carrier by index.
struct CarrierLists {
  // Tasks of all carriers share this pool; next holds the pool index of the same carrier's
  // following task, and -1 ends a chain or marks an empty carrier in head and tail.
  CarrierTask* tasks;
  int32_t* next;
  int32_t head[kCurveCarriers];
  int32_t tail[kCurveCarriers];
  int32_t used;
  int32_t capacity;
};

void carrier_append(CarrierLists* c, int32_t carrier, const CarrierTask& task) {
  // A full pool drops the task silently, so the capacity must count each sweep twice, once for
  // each carrier that gets it.
  if (c->used >= c->capacity) return;
  const int32_t i = c->used++;
  c->tasks[i] = task;
  c->next[i] = -1;
  if (c->tail[carrier] < 0) c->head[carrier] = i;
  else c->next[c->tail[carrier]] = i;
  c->tail[carrier] = i;
}

CarrierTask* carrier_last(CarrierLists* c, int32_t carrier) {
  return c->tail[carrier] >= 0 ? &c->tasks[c->tail[carrier]] : nullptr;
}

// The carriers a task of `kind` in lane j of L lanes prefers, in order.
int32_t sched_preferences(uint8_t kind, int32_t lane, int32_t lanes, int32_t out[6]) {
  // Items can go to carriers 0 to 5 and hazards to 1, 3 and 5. Carriers 6 and 7 are in no list,
  // which keeps them for sweeps. With 5 lanes, lane 2 is the middle and an item there tries 4
  // first; with 4 lanes no lane is the middle, so the inner lanes have their own lists.
  const int32_t half = lanes / 2;
  auto put = [out](std::initializer_list<int32_t> list) {
    int32_t n = 0;
    for (int32_t v : list) out[n++] = v;
    return n;
  };
  if (kind == kTaskItem) {
    if (lanes == 4 && lane == 1) return put({0, 4, 5, 1});
    if (lanes == 4 && lane == 2) return put({2, 4, 5, 3});
    if ((lanes & 1) && lane == half) return put({4, 0, 5, 1, 2, 3});
    if (lane < half) return put({0, 1, 4, 5});
    return put({2, 3, 4, 5});
  }
  if ((lanes & 1) && lane == half) return put({5, 1, 3});
  if (lanes == 4 && lane == 2) return put({5, 3, 1});
  if (lane < half) return put({1, 5, 3});
  return put({3, 5, 1});
}

// A lane item window: a carrier whose last task ends within 8 rows of its
// start takes it over (one long stay at the lane); a busy carrier is
// passed; else the first free carrier of the list appends it.
bool sched_assign_item(const CurveStageBody* body, CarrierLists* c, const CarrierTask& task) {
  int32_t prefs[6];
  const int32_t n = sched_preferences(task.kind, task.lane, body->lane_count, prefs);
  int32_t chosen = -1;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t k = prefs[i];
    if (body->carriers[k].intro_row > task.start) continue;
    CarrierTask* p = carrier_last(c, k);
    if (p) {
      // Merging returns at once, even if an earlier carrier in the list was free, so a stay that
      // can be extended beats a new one. A last task that ends at 40 takes over a window starting
      // at 48, but not one at 49.
      if (p->end + kMergeGap >= task.start) {
        p->lane = task.lane;
        p->kind = kTaskItem;
        // A window merged behind a longer one never shortens the stay.
        p->end = std::max(p->end, task.end);
        return true;
      }
      if (task.start < p->end) continue;
    }
    // Only the first free carrier is remembered; the loop goes on because a later one may still
    // merge.
    if (chosen < 0) chosen = k;
  }
  if (chosen < 0) return false;
  carrier_append(c, chosen, task);
  return true;
}

// Takes the first carrier that has been introduced and is free. Hazards are never merged into an
// earlier task, since each needs its own strike.
bool sched_assign_hazard(const CurveStageBody* body, CarrierLists* c, const CarrierTask& task) {
  int32_t prefs[6];
  const int32_t n = sched_preferences(task.kind, task.lane, body->lane_count, prefs);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t k = prefs[i];
    if (body->carriers[k].intro_row > task.start) continue;
    const CarrierTask* p = carrier_last(c, k);
    // The test is strict, so a hazard may start on the very row where the last task ends.
    if (p && p->end > task.start) continue;
    carrier_append(c, k, task);
    return true;
  }
  return false;
}

// Copies a time list out of scratch memory into an arena array in ascending order, and leaves the
// list as it was. An empty list gives a null array with count 0.
CurveHazardArray sched_hazards_from(CurveTaskLists* lists, int32_t list) {
  CurveHazardArray out{nullptr, 0, 0};
  const int32_t n = lists->counts[list];
  if (n <= 0) return out;
  out.items = static_cast<CurveHazard*>(arena_alloc(sizeof(CurveHazard) * size_t(n), alignof(CurveHazard)));
  for (CurveTaskNode* node = sched_first(lists, list); node; node = sched_after(lists, list, node))
    out.items[out.count++] = CurveHazard{node->task.time, kEmptyEvent, node->task.lane};
  return out;
}

// The nearest sweep hazard's time to b, from the array's hint (moved).
float sched_nearest_sweep(CurveStageBody* body, float second) {
  CurveHazardArray& a = body->sweep_hazards;
  // The array must not be empty, or the index would become -1; both callers return early when
  // there are no sweeps.
  int32_t i = std::min<int32_t>(a.hint, a.count - 1);
  while (i > 0 && a.items[i].time > second) --i;
  while (i + 1 < a.count && a.items[i + 1].time <= second) ++i;
  // The index now rests on the last sweep at or before the time, or on the first one. With sweeps
  // at 10 and 20, a time of 16 moves on to 20, while 15 is a tie and stays at 10.
  if (i + 1 < a.count && std::fabs(a.items[i + 1].time - second) < std::fabs(second - a.items[i].time)) ++i;
  a.hint = uint16_t(i);
  return a.items[i].time;
}

// There is no bounds test here, so the caller's buffer must already have room for the whole plan.
void sched_push(CarrierKey* keys, int32_t* count, float time, uint8_t state, uint8_t lane) {
  keys[(*count)++] = CarrierKey{time, state, lane};
}

// Walks the carrier's tasks in order and lets each one start from the state of the last key
// written. free_from carries the row from which the carrier may leave its present task, so each
// branch must set it for the next move.
void sched_plan_carrier(CurveStageBody* body, CarrierLists* c, int32_t k, CarrierKey* room) {
  const CurveWindowRow& w = sched_window(body);
  int32_t count = 0;
  sched_push(room, &count, 0.0f, kCarrierRest, 0);
  float free_from = 0.0f;
  int32_t tasks = 0;
  for (int32_t i = c->head[k]; i >= 0; i = c->next[i]) {
    const CarrierTask& task = c->tasks[i];
    const uint8_t s = room[count - 1].state;
    ++tasks;
    if (task.kind == kTaskItem) {
      stage_curve_plan_move(body, task, s, task.time, free_from, room, &count);
      // An item window reaches 2 rows past its item time, so an unmerged stay is free from that
      // time itself. A merged stay ending at 140 is held until 138.
      free_from = task.end - 2.0f;
    } else if (task.kind == kTaskLaneHazard) {
      // The carrier must be ready when the approach begins, which leaves the approach rows before
      // the strike key at time - lane_lead.
      stage_curve_plan_move(body, task, s, task.time - w.lane_lead - w.lane_approach, free_from, room, &count);
      sched_push(room, &count, task.time - w.lane_lead, kCarrierStrike, task.lane);
      free_from = task.time + 2.0f;
    } else {
      stage_curve_plan_move(body, task, s, task.time - w.sweep_lead - w.sweep_approach, free_from, room, &count);
      sched_push(room, &count, task.time - w.sweep_lead, kCarrierMoving, task.lane);
      // The next two keys share one time, so only their order in the array puts the sweep before
      // the move that follows it. A sweep adds four keys here and up to four from the move, which
      // is the eight keys a task that the buffer allows for.
      sched_push(room, &count, task.time, kCarrierSweep, task.lane);
      sched_push(room, &count, task.time, kCarrierMoving, task.lane);
      sched_push(room, &count, task.time + 3.0f, kCarrierLeave, task.lane);
      free_from = task.time + 3.0f;
    }
  }
  const uint8_t s = room[count - 1].state;
  if (s != kCarrierRest) {
    const float back = free_from + sched_hold(s);
    sched_push(room, &count, back, kCarrierMoving, 0);
    // A negative table entry counts as zero, so the rest key can't come before the moving key.
    sched_push(room, &count, back + std::max(sched_move(s, kCarrierRest), 0.0f), kCarrierRest, 0);
  }
  CurveCarrier& carrier = body->carriers[k];
  carrier.keys.keys = static_cast<CarrierKey*>(arena_alloc(sizeof(CarrierKey) * size_t(count), alignof(CarrierKey)));
  // The buffer is used again for the next carrier, so the keys are copied to an array of their
  // exact size.
  std::copy(room, room + count, carrier.keys.keys);
  carrier.keys.count = uint16_t(count);
  carrier.keys.hint = 0;
  body->task_counts[k] = uint16_t(std::min(tasks, 0xFFFF));
}

void sched_lateral_curve(CurveStageBody* body) {
  const CurveWindowRow& w = sched_window(body);
  const CurveHazardArray& s = body->sweep_hazards;
  // The middle is 2 with 5 lanes and 1.5 with 4. With an even count no sweep lane equals it, so
  // the branches for a middle sweep apply only to odd counts.
  const float mid = float(body->lane_count - 1) * 0.5f;
  // Each sweep appends at most four keys; three more frame them.
  const int32_t capacity = 3 + 4 * s.count;
  CurveKey8* keys = static_cast<CurveKey8*>(arena_alloc(sizeof(CurveKey8) * size_t(capacity), alignof(CurveKey8)));
  int32_t n = 0;
  keys[n++] = CurveKey8{-1e30f, mid};
  keys[n++] = CurveKey8{0.0f, mid};
  float pt = 0.0f, pl = mid;
  // Planning the carriers moved this hint along the sweeps, so it is put back to the first one.
  body->sweep_hazards.hint = 0;
  for (int32_t i = 0; i < s.count; ++i) {
    const float l = float(s.items[i].lane);
    const float start = s.items[i].time - w.sweep_lead - w.sweep_approach;
    const float t = s.items[i].time;
    if (l == mid) {
      if (pl != mid) {
        // The return to the middle takes at most 8 rows after the last sweep, or less if this
        // sweep's approach begins sooner.
        keys[n++] = CurveKey8{std::min(start, pt + 8.0f), l};
        keys[n++] = CurveKey8{t, l};
      }
    } else if (pl != mid) {
      // With 16 rows or more between two side sweeps the curve visits the middle. If the last
      // sweep was at 100 and the next approach starts at 130, the middle is held from 108 to 122;
      // with a shorter gap the next key is already the new lane.
      if (start - pt >= 16.0f) {
        keys[n++] = CurveKey8{pt + 8.0f, mid};
        keys[n++] = CurveKey8{start - 8.0f, mid};
      }
      keys[n++] = CurveKey8{start, l};
      keys[n++] = CurveKey8{t, l};
    } else {
      // When the last lane was the middle, the last key is a middle key too, so it can be moved
      // later to hold the middle until 8 rows before the approach. For a first approach at 40 the
      // key at 0 moves to 32. The limit at pt keeps it from falling before the previous sweep.
      keys[n - 1].time = std::max(start - 8.0f, pt);
      keys[n++] = CurveKey8{start, l};
      keys[n++] = CurveKey8{t, l};
    }
    pt = t;
    pl = l;
  }
  // This key still fits: the first sweep starts from the middle and so adds two keys at most, not
  // four.
  if (pl != mid) keys[n++] = CurveKey8{pt + 8.0f, mid};
  keys[n++] = CurveKey8{1e30f, mid};
  bool ordered = true;
  // Close sweeps can put keys out of order. With 6 rows of lead and approach, side sweeps at 50
  // and 52 write a key at 50 and then one at 46, and the flag stored with the curve records that.
  for (int32_t i = 1; i < n && ordered; ++i) ordered = keys[i - 1].time <= keys[i].time;
  body->lateral_curve = LateralCurve{keys, uint16_t(n), 0, 0, uint8_t(ordered)};
}

void sched_spin_curve(CurveStageBody* body) {
  const CurveWindowRow& w = sched_window(body);
  const CurveHazardArray& s = body->sweep_hazards;
  const float spr = body->rows_per_second > 0.0f ? 1.0f / body->rows_per_second : 1.0f;
  // Two full turns a second, as radians a row: at 8 rows a second this is a quarter turn a row. A
  // missing row rate counts as one row a second, which avoids dividing by zero.
  const float turn = 4.0f * kMathPi * spr;
  SpinKey* keys = static_cast<SpinKey*>(arena_alloc(sizeof(SpinKey) * size_t(1 + 4 * s.count), alignof(SpinKey)));
  int32_t n = 0;
  keys[n++] = SpinKey{0.0f, 0.0f, 0};
  float a = 0.0f;
  for (int32_t i = 0; i < s.count; ++i) {
    const float t = s.items[i].time;
    keys[n++] = SpinKey{t - w.sweep_lead - w.sweep_approach, a, 1};
    // Half the full rate over the approach is what an even speed-up from standstill covers: 4 rows
    // at a quarter turn each give half a turn. The lead then runs at full rate, and the same
    // length after the sweep slows down at half rate again.
    a = math_wrap_angle(a + 0.5f * w.sweep_approach * turn);
    keys[n++] = SpinKey{t - w.sweep_lead, a, 2};
    a = math_wrap_angle(a + w.sweep_lead * turn);
    keys[n++] = SpinKey{t, a, 3};
    a = math_wrap_angle(a + 0.5f * w.sweep_lead * turn);
    // The angle carries over to the next sweep's first key, so the spin goes on from where it
    // stopped.
    keys[n++] = SpinKey{t + w.sweep_lead, a, 0};
  }
  body->spin_curve = SpinCurve{keys, uint16_t(n), 0};
}

}  // namespace

// A difficulty outside the table gets its nearest row. The size check ties the struct to one table
// row, because the row is read through a cast.
const CurveWindowRow& stage_curve_window(int32_t difficulty) {
  static_assert(sizeof(CurveWindowRow) == sizeof(kCurveWindowRows[0]));
  return *reinterpret_cast<const CurveWindowRow*>(kCurveWindowRows[std::clamp(difficulty, 0, kCurveDifficulties - 1)]);
}

// The watch is called from stage_curve_assign_carriers once for each carrier, even one without
// tasks, after the tasks are shared out and before keys are planned. Its array is scratch memory,
// and a null function turns the watch off.
void stage_set_curve_task_watch(void (*fn)(int32_t, const CarrierTask*, int32_t, void*), void* user) {
  g_curve_task_watch = TaskWatch{fn, user};
}

// Must run before tasks are added, since without lists the functions that add them file nothing.
// The lists have to last in scratch memory until the carriers are assigned.
void stage_curve_open_task_lists(CurveStageBody* body) {
  CurveTaskLists* lists = arena_scratch_array<CurveTaskLists>(1);
  for (int32_t i = 0; i < 8; ++i) {
    sched_list_init(&lists->heads[i]);
    lists->counts[i] = 0;
  }
  body->task_lists = lists;
}

// Files a window of 4 rows that starts 12 rows after the given time: 100 gives start 112, item
// time 114 and end 116. The lane picks the list directly, so it must be 0 to 4; 5 to 7 would land
// in the hazard and dodge lists.
float stage_curve_add_item_task(CurveStageBody* body, int32_t lane, float time) {
  if (body->task_lists)
    sched_insert_sorted(body->task_lists, lane, CarrierTask{kTaskItem, uint8_t(lane), time + 12.0f, time + 16.0f, time + 14.0f},
                        true);
  return 10.0f;
}

// Files the hazard twice: as a lane task for a carrier and as a bare time in the list that becomes
// the hazard array. With a lead of 2 and an approach of 4, a hazard at 100 has a task from 92 to
// 104, which starts 2 rows before the carrier must be ready.
void stage_curve_add_lane_hazard(CurveStageBody* body, int32_t lane, float time) {
  if (!body->task_lists) return;
  const CurveWindowRow& w = sched_window(body);
  sched_insert_sorted(body->task_lists, lane,
                      CarrierTask{kTaskLaneHazard, uint8_t(lane), time - (w.lane_lead + w.lane_approach + 2.0f),
                                  time + 4.0f, time},
                      true);
  sched_insert_sorted(body->task_lists, kListLaneHazards, CarrierTask{0, uint8_t(lane), time, time, time}, false);
}

void stage_curve_add_sweep_hazard(CurveStageBody* body, int32_t lane, float time) {
  if (!body->task_lists) return;
  const CurveWindowRow& w = sched_window(body);
  // The task ends 3 rows after the sweep, on the row where the carrier's plan puts its leave key.
  sched_insert_sorted(body->task_lists, lane,
                      CarrierTask{kTaskSweep, uint8_t(lane), time - (w.sweep_lead + w.sweep_approach), time + 3.0f, time},
                      true);
  sched_insert_sorted(body->task_lists, kListSweeps, CarrierTask{0, uint8_t(lane), time, time, time}, false);
}

void stage_curve_add_dodge_time(CurveStageBody* body, float time) {
  CurveTaskLists* lists = body->task_lists;
  if (!lists) return;
  CurveTaskNode* head = &lists->heads[kListDodgeTimes];
  CurveTaskNode* at = head->next;
  for (; at != head; at = at->next) {
    // This test comes before the order test, since a time just below the new one may still be the
    // same and would otherwise end the scan and be stored twice.
    if (std::fabs(at->task.time - time) <= kSameTime) return;
    if (at->task.time < time) break;
  }
  CurveTaskNode* node = arena_scratch_array<CurveTaskNode>(1);
  node->task = CarrierTask{0, 0, time, time, time};
  sched_insert_before(at, node);
  ++lists->counts[kListDodgeTimes];
}

// Builds the hazard and dodge arrays, empties the lane lists group by group into the carriers'
// task chains, then plans keys for each carrier and the two sweep curves. The sweep array has to
// come first, because planning a move looks up the nearest sweep in it. Without open lists nothing
// happens.
void stage_curve_assign_carriers(CurveStageBody* body) {
  CurveTaskLists* lists = body->task_lists;
  if (!lists) return;
  body->lane_hazards = sched_hazards_from(lists, kListLaneHazards);
  body->sweep_hazards = sched_hazards_from(lists, kListSweeps);
  const int32_t dodges = lists->counts[kListDodgeTimes];
  body->dodge_times = TimeList{dodges ? static_cast<float*>(arena_alloc(sizeof(float) * size_t(dodges), 4)) : nullptr, 0, 0};
  for (CurveTaskNode* node = sched_first(lists, kListDodgeTimes); node; node = sched_after(lists, kListDodgeTimes, node))
    body->dodge_times.times[body->dodge_times.count++] = node->task.time;

  const int32_t lanes = std::clamp(body->lane_count, 1, kCurveLanes);
  int32_t total = 0;
  for (int32_t l = 0; l < lanes; ++l) total += lists->counts[l];
  // A sweep goes to carrier 6 and its copy to 7.
  const int32_t capacity = total + lists->counts[kListSweeps] + 1;
  CarrierLists c{};
  c.tasks = arena_scratch_array<CarrierTask>(uint64_t(capacity));
  c.next = arena_scratch_array<int32_t>(uint64_t(capacity));
  c.capacity = capacity;
  for (int32_t k = 0; k < kCurveCarriers; ++k) c.head[k] = c.tail[k] = -1;

  CurveTaskNode* cursor[kCurveLanes];
  for (int32_t l = 0; l < lanes; ++l) cursor[l] = sched_first(lists, l);
  CurveTaskNode* group[64];
  CurveTaskNode* latest[kCurveLanes];
  for (;;) {
    // Seed: the earliest-starting task and those that start before it ends.
    int32_t n = 0;
    float m = 1e30f, e = 1e30f;
    for (int32_t l = 0; l < lanes; ++l) {
      CurveTaskNode* t = cursor[l];
      if (!t || t->task.start > e) continue;
      group[n++] = t;
      // An earlier start becomes the new seed, and members that start after its end are dropped.
      // If lane 0 has 20 to 30 and lane 1 has 5 to 10, lane 0 goes in first and is removed again
      // when lane 1 is reached.
      if (t->task.start < m) {
        m = t->task.start;
        e = t->task.end;
        for (int32_t i = 0; i < n;)
          if (group[i]->task.start > e) group[i] = group[--n];
          else ++i;
      }
    }
    if (n == 0) break;
    // Grow: each member once, members added on the way included.
    for (int32_t l = 0; l < kCurveLanes; ++l) latest[l] = nullptr;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t l = group[i]->task.lane;
      if (!latest[l] || latest[l]->task.start <= group[i]->task.start) latest[l] = group[i];
    }
    // The limit e stays at the seed's end, so new members don't stretch the group. It also stops
    // at 64, the size of the array; tasks left out stay in their lists for a later round.
    for (int32_t i = 0; i < n && n < 64; ++i) {
      const int32_t l = group[i]->task.lane;
      CurveTaskNode* next = sched_after(lists, l, latest[l]);
      if (next && next->task.start <= e) {
        group[n++] = next;
        latest[l] = next;
      }
    }
    // Edges first, then by start; neighbours swap only when strictly out of order.
    auto edge = [lanes](const CurveTaskNode* t) { return std::min<int32_t>(t->task.lane, lanes - 1 - t->task.lane); };
    for (bool swapped = true; swapped;) {
      swapped = false;
      for (int32_t i = 0; i + 1 < n; ++i) {
        const int32_t a = edge(group[i]), b = edge(group[i + 1]);
        if (a > b || (a == b && group[i]->task.start > group[i + 1]->task.start)) {
          std::swap(group[i], group[i + 1]);
          swapped = true;
        }
      }
    }
    for (int32_t i = 0; i < n; ++i) {
      CurveTaskNode* node = group[i];
      const int32_t l = node->task.lane;
      // The lane's front task leaves its list whether a carrier takes it
      // or not, so the walk always ends.
      CurveTaskNode* front = cursor[l];
      if (!front) continue;
      // The cursor has to move on before the unlink, which makes the node's links point at itself.
      cursor[l] = sched_after(lists, l, front);
      sched_unlink(front);
      --lists->counts[l];
      const CarrierTask task = front->task;
      bool carried = true;
      if (task.kind == kTaskItem) carried = sched_assign_item(body, &c, task);
      else if (task.kind == kTaskLaneHazard) carried = sched_assign_hazard(body, &c, task);
      else {
        // Sweeps skip the intro and busy tests and always go to both carriers, so they never count
        // as uncarried.
        carrier_append(&c, 6, task);
        carrier_append(&c, 7, task);
      }
      if (!carried) ++body->uncarried_tasks;
    }
  }
  int32_t most = 1;
  for (int32_t k = 0; k < kCurveCarriers; ++k) {
    int32_t n = 0;
    for (int32_t i = c.head[k]; i >= 0; i = c.next[i]) ++n;
    most = std::max(most, n);
    if (g_curve_task_watch.fn) {
      CarrierTask* flat = arena_scratch_array<CarrierTask>(uint64_t(n));
      int32_t j = 0;
      for (int32_t i = c.head[k]; i >= 0; i = c.next[i]) flat[j++] = c.tasks[i];
      g_curve_task_watch.fn(k, flat, n, g_curve_task_watch.user);
    }
  }
  // One rest key, at most eight keys a task and two to come back to rest.
  CarrierKey* room = arena_scratch_array<CarrierKey>(uint64_t(3 + 8 * most));
  // The carriers share one buffer, so they are planned one at a time. The lateral curve follows
  // them because it resets the sweep hint they move.
  for (int32_t k = 0; k < kCurveCarriers; ++k) sched_plan_carrier(body, &c, k, room);
  sched_lateral_curve(body);
  sched_spin_curve(body);
}

// Appends the keys that bring a carrier from its state at free_from to the task's state by target.
// The rows between the two choose the case: the more there are, the more of the wanted hold and
// lead is kept. The body changes only in its sweep search hint, which is why the const is cast
// away.
void stage_curve_plan_move(const CurveStageBody* body, const CarrierTask& task, uint8_t state, float target,
                           float free_from, CarrierKey* keys, int32_t* count) {
  CurveStageBody* mutable_body = const_cast<CurveStageBody*>(body);
  const uint8_t d = sched_target_state(task.kind);
  const uint8_t lane = task.lane;
  const float diff = target - free_from;
  const float h = sched_lead(d);
  const float g = sched_move(kCarrierRest, d);
  if (state == kCarrierRest) {
    // With a move of 4, a lead of 2, free_from 0 and target 10, the carrier leaves at 4 and
    // arrives at 8, if no sweep is near. Below 6 rows the lead is dropped, and below 4 it leaves
    // at once and the move is shortened.
    if (diff >= g + h) {
      const float w = stage_curve_delay_past_sweep(mutable_body, target - h, target);
      sched_push(keys, count, w - g, kCarrierMoving, lane);
      sched_push(keys, count, w, d, lane);
    } else if (diff >= g) {
      sched_push(keys, count, target - g, kCarrierMoving, lane);
      sched_push(keys, count, target, d, lane);
    } else {
      sched_push(keys, count, free_from, kCarrierMoving, lane);
      sched_push(keys, count, target, d, lane);
    }
    return;
  }
  // States above 6 use row 6 of the table.
  const int32_t s = std::min<int32_t>(state, 6);
  const float o = sched_move(s, d);
  const float t = sched_move(s, kCarrierRest);
  const float r = sched_hold(s);
  // There is time to go back to rest in between. With g 4, t 3, r 1 and h 2 this needs 10 rows:
  // free at 20 for a target of 32, it leaves at 21, rests at 24, leaves again at 26 and arrives at
  // 30. Sweep shifts only bring the first departure forward and put the arrival back, so they
  // widen the rest and keep the keys in order.
  if (diff >= g + t + r + h) {
    const float v = stage_curve_advance_before_sweep(mutable_body, free_from + r, free_from);
    const float w = stage_curve_delay_past_sweep(mutable_body, target - h, target);
    sched_push(keys, count, v, kCarrierMoving, 0);
    sched_push(keys, count, v + t, kCarrierRest, 0);
    sched_push(keys, count, w - g, kCarrierMoving, lane);
    sched_push(keys, count, w, d, lane);
  } else if (diff >= o + r + h) {
    // Not enough for a rest, so it goes straight over, with the full hold before and the full lead
    // after.
    sched_push(keys, count, free_from + r, kCarrierMoving, 0);
    sched_push(keys, count, target - h, d, lane);
  } else if (diff >= o) {
    // Here h + r > 0, or the branch before would have taken it.
    const float q = r / (h + r);
    // The spare rows are split between hold and lead in proportion, and the move keeps its full
    // length. With o 4, r 1, h 3 and diff 6, q is 0.25: it leaves 0.5 rows after free_from and
    // arrives 1.5 before target.
    sched_push(keys, count, free_from + q * (diff - o), kCarrierMoving, 0);
    sched_push(keys, count, target - (1.0f - q) * (diff - o), d, lane);
  } else {
    sched_push(keys, count, free_from, kCarrierMoving, 0);
    sched_push(keys, count, target, d, lane);
  }
}

// Takes an arrival row first and its latest allowed row second, and moves first later if it falls
// within 4 rows of the sweep nearest to second. For a sweep at 100 and first 98, a second of 102
// gives 102 and a second of 103 gives 103, while a limit past 104 stops at 104, as long as that
// sweep is still the nearest.
float stage_curve_delay_past_sweep(CurveStageBody* body, float first, float second) {
  if (std::fabs(first - second) <= kSameTime || body->sweep_hazards.count == 0) return first;
  const float c = sched_nearest_sweep(body, second);
  if (c - kSweepKeepAway <= first && first <= c + kSweepKeepAway) return second <= c + kSweepKeepAway ? second : c + kSweepKeepAway;
  return first;
}

// The mirror case for a departure: second is the earliest allowed row, and first moves back
// towards it. With a sweep at 100 and first 98, a second of 90 gives 96 and a second of 97 gives
// 97.
float stage_curve_advance_before_sweep(CurveStageBody* body, float first, float second) {
  if (std::fabs(first - second) <= kSameTime || body->sweep_hazards.count == 0) return first;
  const float c = sched_nearest_sweep(body, second);
  if (c - kSweepKeepAway <= first && first <= c + kSweepKeepAway) return second >= c - kSweepKeepAway ? second : c - kSweepKeepAway;
  return first;
}
