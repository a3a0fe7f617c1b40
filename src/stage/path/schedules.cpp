// The path object's schedules, planned once from the chart pass: each
// part's action keys and random strikes, the head's keys, idle actions and
// fire times, and the rows at which the object blocks each judged note
// (with the arm swings that block some of them). The same chart and seed
// give the same schedule.
#include <algorithm>
#include <cmath>

#include "core/memory/arena.h"
#include "core/math/path_math.h"
#include "play/notes/judgement.h"
#include "play/draw/layout.h"
#include "play/notes/note_groups.h"
#include "stage/path/object.h"
#include "stage/row_casts.h"

namespace {

// Stands for no limit: negated it dates the first key before any song row, and positive it means
// that no partner takes over.
constexpr float kSchedFar = 1e30f;
constexpr float kSchedLastStrike = 2224.0f;
constexpr float kSchedStrikeRows = 16.0f;
constexpr float kSchedSpacing = 64.0f;
constexpr float kSchedFanShoulder = 0.2617994f;
constexpr float kSchedArmKick = -0.5f;
// The two salts are mixed into the path's seed so that parts and head draw from separate random
// streams.
constexpr uint32_t kSchedPartSalt = 0x13FE9A02u;
constexpr uint32_t kSchedHeadSalt = 0x620552AFu;
// Indexed by the idle action's number, and equal to the rows its pose takes: 12 for the nod, 16
// for the look, 12 for the trace. Changing a pose's length means changing it here too.
constexpr float kSchedIdleRows[3] = {12.0f, 16.0f, 12.0f};

// The key kind and follow parameter of an action by the target's kind code.
struct ActionRow {
  int32_t kind;
  int32_t follow;
};
// Kind codes are 0 for a fan, 1 for a run and 2 for the other groups, as pstage_kind_code gives
// them. The approach code tells only zero from non-zero `follow`, and zero is left for a part's
// first action.
constexpr ActionRow kSchedActions[3] = {{kPartHoldGroup, 1}, {kPartHold, 2}, {kPartTrack, 2}};

// One stretch of work for a part, in rows. The two angles are elbow angles, with the shoulder
// already taken off: the first goes into the action's key, the second is where the part leaves
// from.
struct PathAction {
  float start, end;
  const NoteGroup* group;
  float first_angle, second_angle;
  int32_t kind_code;
  float shoulder;
};

// Keys kept as a linked list in scratch so strikes and idles can go in
// after a cursor; copied out in list order.
template <typename K>
struct SchedList {
  struct Node {
    K key;
    int32_t next;
  };
  // Links are indices into this fixed scratch block and nodes do not move, so cursors and
  // references stay good across inserts. The block lasts until the caller restores its scratch
  // mark.
  Node* nodes;
  int32_t count, capacity, head, tail;

  void init(int32_t cap) {
    capacity = cap;
    nodes = arena_scratch_array<Node>(uint64_t(cap));
    count = 0;
    head = tail = -1;
  }
  // Returns the new node's index, or -1 with the list unchanged when it is full.
  int32_t append(const K& value) {
    if (count >= capacity) return -1;
    nodes[count] = Node{value, -1};
    if (tail >= 0) nodes[tail].next = count;
    else head = count;
    tail = count;
    return count++;
  }
  // A negative position appends. Inserting behind the tail must move the tail, since the slot
  // search stops there.
  int32_t insert_after(int32_t at, const K& value) {
    if (at < 0) return append(value);
    if (count >= capacity) return -1;
    nodes[count] = Node{value, nodes[at].next};
    nodes[at].next = count;
    if (tail == at) tail = count;
    return count++;
  }
  // The list must not be empty, because the tail is then -1.
  const K& last() const { return nodes[tail].key; }
  // Copies in link order, as nodes lie in the order they were added. The result comes from the
  // main arena and outlives the scratch list; it is null for an empty list and stops at 65535
  // keys.
  K* copy_to_arena(uint16_t* out_count) const {
    const int32_t n = std::min<int32_t>(count, 0xFFFF);
    K* keys = n ? static_cast<K*>(arena_alloc(sizeof(K) * size_t(n), alignof(K))) : nullptr;
    int32_t i = 0;
    for (int32_t at = head; at >= 0 && i < n; at = nodes[at].next) keys[i++] = nodes[at].key;
    *out_count = uint16_t(i);
    return keys;
  }
};

// Steps the state before reading it. Adding, dropping or reordering a draw changes every later
// draw from the same state, and with it the schedule.
float sched_next_unit(uint32_t* state) {
  *state = stage_path_step_seed(*state);
  return stage_path_unit(*state);
}

// The search shared by strikes and idle actions: the first time from t0 on
// (at least 64 rows later) where an action of `rows` fits after a resting
// key (`rest_kind`), 2 rows clear of both neighbours; -1 past row 2224.
// `pick` draws the action on the step whose value the strike ignores.
template <typename K, typename KindOf, typename Pick>
float sched_find_slot(const SchedList<K>& list, int32_t* cursor, uint32_t* state, float t0, int32_t rest_kind,
                      KindOf kind_of, Pick pick) {
  // From row 100 a draw of 0.5 gives 100 + 1.5 * 64 = 196.
  float t = t0 + (1.0f + sched_next_unit(state)) * kSchedSpacing;
  if (t >= kSchedLastStrike) return -1.0f;
  for (;;) {
    // Stops at the resting key that is in force at t, meaning that its successor starts at t or
    // later. The cursor goes forward only, so callers must ask for increasing times.
    while (*cursor != list.tail) {
      const auto& node = list.nodes[*cursor];
      if (kind_of(node.key) == rest_kind && list.nodes[node.next].key.time >= t) break;
      *cursor = node.next;
    }
    t = std::max(t, list.nodes[*cursor].key.time + 2.0f);
    // A number is drawn on every attempt, even by strikes that ignore it, and the idle picker also
    // records its choice here. The length must be known before the fit test.
    const float rows = pick(sched_next_unit(state));
    if (*cursor == list.tail) return t;
    const float next = list.nodes[list.nodes[*cursor].next].key.time;
    // For 16 rows starting at 110, the next key has to be at row 128 or later.
    if (next >= t + rows + 2.0f) return t;
    // The gap was too short, so the search restarts beyond the key that blocked it. As t keeps
    // growing, the loop ends at a fit or at the row limit.
    t = next + 2.0f + (1.0f + sched_next_unit(state)) * kSchedSpacing;
    if (t >= kSchedLastStrike) return -1.0f;
  }
}

// Stores the sway angles of that very row, so a blend that starts or ends here meets the swaying
// pose without a jump.
PathPartKey sched_sway_key(const PathObject* path, int32_t part, int32_t kind, float time) {
  PathPartKey k{kind, time, nullptr, 0.0f, 0.0f};
  stage_path_part_sway(path, part, time, &k.elbow, &k.shoulder);
  return k;
}

// The keys that lead into an action starting at a from the previous
// action's end p and angles; returns the action key's time.
float sched_add_approach_keys(const PathObject* path, int32_t part, SchedList<PathPartKey>* list, float approach, float position,
                              float epsilon, float sh, int32_t follow) {
  // The gap decides how much of the way back to swaying fits in. The returned time becomes the
  // action key's, and so also the end of the last blend added here.
  const float d = approach - position;
  if (d <= 0.0f) return approach;
  // The first action has no earlier one to leave, so it blends straight out of the sway during
  // rows -4 to -2 before its start.
  if (follow == 0) {
    list->append(PathPartKey{kPartBlend, approach - 4.0f, nullptr, epsilon, sh});
    return approach - 2.0f;
  }
  if (d <= 2.0f) {
    list->append(PathPartKey{kPartBlend, position, nullptr, epsilon, sh});
    return approach;
  }
  // The blend lasts 2 rows throughout this range. A gap of 3 blends from 1 to 3 rows after the
  // previous end, and a gap of 5 from 2 to 4.
  if (d <= 6.0f) {
    list->append(PathPartKey{kPartBlend, position + std::min(d - 2.0f, 2.0f), nullptr, epsilon, sh});
    return approach - std::max(d - 4.0f, 0.0f);
  }
  list->append(PathPartKey{kPartBlend, position + 2.0f, nullptr, epsilon, sh});
  // A gap of 20 settles into sway 4 rows after the previous end and leaves it 4 rows before the
  // next start. Shorter gaps go directly from one action to the next.
  if (d > 10.0f) {
    list->append(sched_sway_key(path, part, kPartSway, position + 4.0f));
    list->append(sched_sway_key(path, part, kPartBlend, approach - 4.0f));
  }
  return approach - 2.0f;
}

Vec4 sched_segment_point(const NoteSegment& segment) { return Vec4{segment.position[0], segment.position[1], 0.0f, 0.0f}; }

// Filters the targets into this part's actions in rising time order and returns their number. At
// most one action is added per target, so an array of targets.count entries is enough. `h` and `m`
// hold the last action's end and whether it was a fan.
int32_t sched_collect_actions(const PathObject* path, int32_t third_index, const PathTargets& targets, float gain,
                              PathAction* actions) {
  const float r = stage_path_part_row(path, third_index);
  // Parts 0 and 1 share one side, 2 and 3 the other. The odd part serves its side until the even
  // one's row, then hands over.
  const float e = third_index == 1 ? stage_path_part_row(path, 0) : third_index == 3 ? stage_path_part_row(path, 2) : kSchedFar;
  const int32_t side = third_index < 2 ? 0 : 1;
  const float sw = path->parts[third_index].swing;
  int32_t n = 0;
  float h = 0.0f;
  bool m = false;
  // The target list is sorted from latest to earliest, so walking it backwards gives rising time.
  for (int32_t i = targets.count - 1; i >= 0; --i) {
    const PathTargetEntry& t = targets.first[i];
    const NoteGroup* group = t.group;
    PathAction act{};
    // Slot 2 marks a fan, which belongs to no side and is offered to all parts.
    if (t.slot == 2) {
      // The blend into a first action starts 4 rows ahead of it, so a nearer fan would cut into
      // the opening strike.
      if (t.time < gain + 4.0f) continue;
      // Fans at most 8 rows apart become one long action rather than a return and a new approach.
      if (m && n > 0 && t.time <= h + 8.0f) {
        actions[n - 1].end = t.time;
        continue;
      }
      // After a run the part needs more than 2 free rows, otherwise the fan is skipped.
      if (!m && t.time - 2.0f <= h) continue;
      act = PathAction{t.time, t.time, group, -sw, -sw, t.kind_code, sw - kSchedFanShoulder};
    } else {
      if (t.slot != side || t.time < r || t.time >= e || !group || !group->segments || group->count <= 0) continue;
      const NoteSegment& first = group->segments[0];
      const NoteSegment& last = group->segments[group->count - 1];
      const float end = last.end;
      act = PathAction{t.time,
                       end,
                       group,
                       stage_path_aim_angle(path, sched_segment_point(first), end, third_index) - sw,
                       stage_path_aim_angle(path, sched_segment_point(last), end, third_index) - sw,
                       t.kind_code,
                       sw};
      // A run takes precedence over a fan that reaches into it. With a fan from row 100 and a run
      // at 104 the fan now ends at 102; with the run at 103 just 1 row would remain, so the fan is
      // dropped.
      if (m && n > 0 && act.start < h + 1.0f) {
        if (act.start - 2.0f - actions[n - 1].start < 2.0f) --n;
        else actions[n - 1].end = act.start - 2.0f;
      }
    }
    actions[n++] = act;
    h = act.end;
    m = act.kind_code == 0;
  }
  return n;
}

// Builds one part's whole key list. The random state is shared by the parts, so their order is
// part of the result.
void sched_part_keys(PathObject* path, int32_t third_index, const PathTargets& targets, uint32_t* second) {
  PathPart& part = path->parts[third_index];
  const float r = stage_path_part_row(path, third_index);
  float g = r, s = 0.0f;
  // With four lanes the part opens with a strike 5 to 12 rows before its own row. For row 100 and
  // a draw of 0.5 it starts at 91.5 and ends at 107.5, and fans are accepted from 4 rows after
  // that.
  const bool four = path->lane_count == 4;
  if (four) {
    s = r - (5.0f + 7.0f * sched_next_unit(second));
    g = s + kSchedStrikeRows;
  }
  PathAction* actions = arena_scratch_array<PathAction>(uint64_t(targets.count));
  const int32_t n = sched_collect_actions(path, third_index, targets, g, actions);
  SchedList<PathPartKey> list;
  // An action adds at most four keys, three of approach and its own, so 8 per action leaves room.
  // The fixed part covers the opening, the closing keys and the strikes.
  list.init(16 + 8 * n + 128);
  list.append(sched_sway_key(path, third_index, kPartSway, -kSchedFar));
  if (four) {
    const PathPartKey& first = list.last();
    list.append(PathPartKey{kPartStrike, s, nullptr, first.elbow, first.shoulder});
    list.append(sched_sway_key(path, third_index, kPartSway, s + kSchedStrikeRows));
  }
  for (int32_t i = 0; i < n; ++i) {
    const PathAction& a = actions[i];
    float p = 0.0f, e = 0.0f, sh = 0.0f;
    int32_t follow = 0;
    if (i > 0) {
      p = actions[i - 1].end;
      e = actions[i - 1].second_angle;
      sh = actions[i - 1].shoulder;
      follow = kSchedActions[std::clamp(actions[i - 1].kind_code, 0, 2)].follow;
    } else {
      // Samples the sway at the row where the approach puts its first blend key, so the part
      // leaves its sway smoothly.
      stage_path_part_sway(path, third_index, a.start - 4.0f, &e, &sh);
    }
    const float at = sched_add_approach_keys(path, third_index, &list, a.start, p, e, sh, follow);
    list.append(PathPartKey{kSchedActions[std::clamp(a.kind_code, 0, 2)].kind, at, a.group, a.first_angle,
                            a.shoulder});
  }
  if (n > 0) {
    const PathAction& a = actions[n - 1];
    list.append(PathPartKey{kPartBlend, a.end + 2.0f, nullptr, a.second_angle, a.shoulder});
    list.append(sched_sway_key(path, third_index, kPartSway, a.end + 4.0f));
  }
  // Over the last 8 rows the part blends from its sway to the final angles while the elbow moves
  // to the binding's first position, where the last key holds it.
  list.append(sched_sway_key(path, third_index, kPartBlendMove, kPathEndRow - 8.0f));
  list.append(PathPartKey{kPartHoldMoved, kPathEndRow, nullptr, g_path_assets.parts[third_index].second_angle, 0.0f});
  // Random strikes between the keys, from the part's row on.
  int32_t cursor = list.head;
  auto kind_of = [](const PathPartKey& key) { return key.kind; };
  auto strike = [](float) { return kSchedStrikeRows; };
  for (float t = sched_find_slot(list, &cursor, second, r, kPartSway, kind_of, strike); t >= 0.0f;
       t = sched_find_slot(list, &cursor, second, t + kSchedStrikeRows, kPartSway, kind_of, strike)) {
    // The strike starts from the sway angles at its own row, and the sway key 16 rows later
    // supplies the angles it returns to.
    const PathPartKey first = sched_sway_key(path, third_index, kPartStrike, t);
    const int32_t at = list.insert_after(cursor, first);
    if (at < 0) break;
    if (list.insert_after(at, sched_sway_key(path, third_index, kPartSway, t + kSchedStrikeRows)) < 0) break;
  }
  part.keys.keys = list.copy_to_arena(&part.keys.count);
  part.keys.hint = 0;
}

// Reads the finished head keys, so they must be stored before fire times are built. It searches
// from index 0 and leaves the drawing hint alone.
int32_t sched_head_state_at(const PathObject* path, float amount) {
  const HeadKeyList& h = path->head_keys;
  if (!h.keys || !h.count) return kHeadRest;
  return h.keys[stage_find_head_key_scalar(0, h.keys, h.count, amount)].state;
}

}  // namespace

// Steps the path's seed, as the head builder does, so calling the two in another order gives
// another schedule. Scratch is released after each part, once its keys are in the main arena.
void stage_path_build_part_keys(PathObject* path, const PathTargets& targets) {
  path->seed = stage_path_step_seed(path->seed);
  uint32_t b = path->seed ^ kSchedPartSalt;
  for (int32_t k = 0; k < kPathParts; ++k) {
    uint8_t* mark = arena_scratch_mark();
    sched_part_keys(path, k, targets, &b);
    arena_scratch_restore(mark);
  }
}

// Plans a fire key for each fan, fills the rests with idle actions, then builds the fire times,
// which depend on the finished keys.
void stage_path_build_head_keys(PathObject* path, const PathTargets& targets, const JudgedNote* notes,
                                int32_t note_count) {
  path->seed = stage_path_step_seed(path->seed);
  uint32_t h = path->seed ^ kSchedHeadSalt;
  uint8_t* mark = arena_scratch_mark();
  SchedList<HeadKey> list;
  list.init(8 + 4 * targets.count + 128);
  list.append(HeadKey{kHeadRest, 0.0f, 0.0f});
  const float w = stage_path_row_width();
  const float reach = stage_path_scale(path) * g_path_assets.barrel_length;
  for (int32_t i = targets.count - 1; i >= 0; --i) {
    const PathTargetEntry& t = targets.first[i];
    if (t.kind_code != 0 || !t.group || !t.group->segments || t.group->count <= 0) continue;
    const float time = t.group->segments[0].end;
    Mat34 m;
    stage_path_frame_at(path, time, &m);
    const float lane = float(t.group->segments[0].lane);
    const Vec4 p = play_row_lane_to_screen(path->head.player, -2.0f, -2.0f, lane, lane);
    const Vec4 v = mat34_vector_to_local(m, Vec4{p.x - m.r[0].w, p.y - m.r[1].w, -m.r[2].w, 0.0f});
    const float e = std::atan2(v.y, v.z);
    // The shot comes one row plus the barrel's forward reach ahead of the segment. With a reach of
    // two row widths and a level barrel that is 3 rows before.
    const float f = time - reach * std::cos(e) / w - 1.0f;
    const HeadKey q = list.last();
    // Six rows are needed to come down and aim again. A shot at 100 followed by one at 110 aims
    // home at 102, rests at 104 and aims again at 108; one at 105 instead holds the old angle
    // until 103.
    if (q.state == kHeadRest || f - q.time < 6.0f) {
      list.append(HeadKey{kHeadAim, f - 2.0f, q.value});
    } else {
      list.append(HeadKey{kHeadAim, q.time + 2.0f, q.value});
      list.append(HeadKey{kHeadRest, q.time + 4.0f, 0.0f});
      list.append(HeadKey{kHeadAim, f - 2.0f, 0.0f});
    }
    list.append(HeadKey{kHeadFire, f, -e});
  }
  const HeadKey q = list.last();
  list.append(HeadKey{kHeadAim, q.time + 2.0f, q.value});
  list.append(HeadKey{kHeadRest, q.time + 4.0f, 0.0f});
  // Idle actions between the keys.
  int32_t cursor = list.head;
  // Set by `pick` during the search and stored as the key's state, so the idle states must be
  // numbered in the order of kSchedIdleRows. In the loop's step the length is read before the
  // call, so it belongs to the action just inserted.
  int32_t action = 0;
  auto kind_of = [](const HeadKey& key) { return key.state; };
  auto pick = [&action](float u_coord) {
    const float e = 3.0f * u_coord;
    action = e <= 1.0f ? 0 : e <= 2.0f ? 1 : 2;
    return kSchedIdleRows[action];
  };
  for (float t = sched_find_slot(list, &cursor, &h, stage_path_event_row(path), kHeadRest, kind_of, pick); t >= 0.0f;
       t = sched_find_slot(list, &cursor, &h, t + kSchedIdleRows[action], kHeadRest, kind_of, pick)) {
    const int32_t at = list.insert_after(cursor, HeadKey{action, t, 0.0f});
    if (at < 0 || list.insert_after(at, HeadKey{kHeadRest, t + kSchedIdleRows[action], 0.0f}) < 0) break;
  }
  path->head_keys.keys = list.copy_to_arena(&path->head_keys.count);
  path->head_keys.hint = 0;
  arena_scratch_restore(mark);
  stage_path_build_fire_times(path, h, notes, note_count);
}

void stage_path_build_fire_times(PathObject* path, uint32_t x_value, const JudgedNote* notes, int32_t note_count) {
  const int32_t n = path->lane_count;
  // True for an odd number of lanes, the case with a middle lane; five lanes give lane 2.
  const bool notes_count = n % 2 == 1;
  const int32_t middle = n / 2;
  // A beat that rounds to no rows would never move on: at least one.
  const int32_t c = std::max(1, int32_t(std::lround(path->rows_per_beat)));
  const int32_t e = int32_t(std::ceil(stage_path_event_row(path)));
  // Rounds up to a whole beat: row 50 with 16-row beats gives 64. For negative rows integer
  // division already rounds up, so -20 gives -16 without the added term.
  int64_t g = (int64_t(e) + c - 1) / c * c;
  if (e < 0) g = int64_t(e) / c * c;
  const int64_t last = int64_t(std::ceil(kPathEndRow));
  // The steps below are at least two beats long, which bounds the beats; a note adds at most one
  // time.
  const int64_t capacity = int64_t(note_count) + (last - g) / (2 * c) + 4;
  float* times = static_cast<float*>(arena_alloc(sizeof(float) * size_t(std::max<int64_t>(capacity, 1)), alignof(float)));
  int32_t count = 0;
  int32_t next_note = 0;
  float latest = -kSchedFar;
  // Takes the notes up to a row, going through them once, so they must come in time order.
  // Middle-lane notes count if the head is resting then.
  auto collect = [&](float limit) {
    for (; next_note < note_count && notes[next_note].time <= limit; ++next_note) {
      const JudgedNote& note = notes[next_note];
      if (!notes_count || note.lane != middle || sched_head_state_at(path, note.time) != kHeadRest) continue;
      if (count < capacity) times[count++] = latest = note.time;
    }
  };
  while (g < last) {
    x_value = stage_path_step_seed(x_value);
    // Moves on by 2 to 8 beats.
    g += int64_t(c) * int64_t(x_value % 7u + 2u);
    collect(float(g));
    if (latest >= float(g) + 2.0f) continue;
    const int32_t state = sched_head_state_at(path, float(g));
    // Beats are left out during the nod and the look, the two idle actions that lower the tilt
    // factor.
    if (state != kHeadIdleNod && state != kHeadIdleLook && count < capacity) times[count++] = latest = float(g);
  }
  collect(kSchedFar);
  std::sort(times, times + count);
  path->fire_times = FireTimeList{times, uint16_t(std::min(count, 0xFFFF)), 0};
}

// Finds for each note the row at which the object blocks it. It needs the finished part keys, as
// it poses the parts at the note's time.
void stage_path_build_note_rows(PathObject* path, JudgedNote* notes, int32_t note_count) {
  uint8_t* mark = arena_scratch_mark();
  const uint16_t cap = uint16_t(std::clamp(note_count, 1, 0xFFFF));
  CurveKey* buffers[kPathArms];
  for (int32_t a = 0; a < kPathArms; ++a) {
    buffers[a] = arena_scratch_array<CurveKey>(cap);
    play_curve_init(&path->arms[a].curve, buffers[a], cap);
  }
  const int32_t player = path->head.player;
  const PathAssets& assets = g_path_assets;
  // Notes go from last to first, and an arm tested here already carries the swings pushed for
  // later notes, so the direction affects the result.
  for (int32_t i = note_count - 1; i >= 0; --i) {
    JudgedNote& note = notes[i];
    const float x = note.time;
    const float lane = float(note.lane);
    const Vec4 pl = play_row_lane_to_screen(player, 0.0f, 0.0f, lane, lane);
    const Vec4 p{pl.x, pl.y, 0.0f, 1.0f};
    Mat34 t, turn, q;
    stage_path_frame_at(path, x, &t);
    stage_path_rotation_at(path, x, &turn);
    mat34_postmul_rot(turn, t, &q);
    float row = 0.0f;
    bool hit = false;
    // The parts are tried first, then the main body, then the arms, and the first hit wins. A part
    // whose own row is later than the note is skipped.
    for (int32_t k = 0; k < kPathParts && !hit; ++k) {
      if (!assets.parts[k].model || stage_path_part_row(path, k) > x) continue;
      const PathPartDef& def = kPathPartDefs[k];
      Mat34 a, b, qa, f1, f;
      stage_path_part_pose(path, x, &a, &b, k);
      mat34_mul(q, a, &qa);
      mat34_mul(qa, b, &f1);
      // Orthonormalizing removes the scale along with any skew, so the length of the x axis is
      // saved and put back on all three axes.
      const float scale = std::sqrt(f1.r[0].x * f1.r[0].x + f1.r[1].x * f1.r[1].x + f1.r[2].x * f1.r[2].x);
      mat34_orthonormalize(&f, f1);
      for (Vec4& r : f.r) {
        r.x *= scale;
        r.y *= scale;
        r.z *= scale;
      }
      hit = stage_raycast_box_to_row(f, Vec4{def.box_b_half[0], def.box_b_half[1], def.box_b_half[2], 0.0f},
                                     Vec4{def.box_b_centre[0], def.box_b_centre[1], def.box_b_centre[2], 1.0f}, p,
                                     &row, player) ||
            stage_raycast_box_to_row(qa, Vec4{def.box_a_half[0], def.box_a_half[1], def.box_a_half[2], 0.0f},
                                     Vec4{def.box_a_centre[0], def.box_a_centre[1], def.box_a_centre[2], 1.0f}, p,
                                     &row, player);
    }
    if (!hit && assets.has_main_shapes) hit = stage_raycast_to_row(t, p, &row, player, assets.main_shapes);
    for (int32_t a = 0; a < kPathArms && !hit && assets.arm_model && assets.has_arm_shapes; ++a) {
      Mat34 arm, f;
      stage_path_arm_pose(path, a, x, &arm);
      mat34_mul(t, arm, &f);
      if (stage_raycast_to_row(f, p, &row, player, assets.arm_shapes)) {
        // An arm that blocks a note gets a swing key at that note's time.
        hit = true;
        play_curve_push_key(&path->arms[a].curve, x, kSchedArmKick, kPathArmCurveRate);
      }
    }
    // A note that nothing blocks keeps the extent pstage_build gave it.
    if (hit) note.extent = row;
  }
  for (int32_t a = 0; a < kPathArms; ++a) {
    KeyedCurve& curve = path->arms[a].curve;
    // The curves still point into scratch, so they are moved to the main arena before the mark is
    // restored. An empty curve gets room for one key.
    CurveKey* keys = static_cast<CurveKey*>(arena_alloc(sizeof(CurveKey) * size_t(curve.count ? curve.count : 1),
                                                        alignof(CurveKey)));
    std::copy(curve.keys, curve.keys + curve.count, keys);
    curve.keys = keys;
    curve.room = keys;
    curve.hint = 0;
  }
  arena_scratch_restore(mark);
}
