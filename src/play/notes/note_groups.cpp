/*
 * Lays out fans, runs and slides of moving segments from the chart, tests them against a box
 * around the ship, and scores each group as hit or passed. play_build_note_groups must run first,
 * because it sizes and allocates the groups; the placing functions then give the segments their
 * paths, and until that happens no group can go live or be settled. On each step
 * play_update_note_groups looks for hits and play_settle_note_groups passes what is done. Both
 * write the group's `scored` event, and the first to fill it bars the other. Reverting, skipping,
 * saving and restoring work on that event and the segments' hit times.
 */
#include "play/notes/note_groups.h"

#include <algorithm>
#include <cmath>

#include "audio/sounds/cue_set.h"
#include "audio/sounds/slots.h"
#include "audio/sounds/ui_sounds.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "play/song/chart.h"
#include "play/notes/judgement.h"
#include "play/draw/layout.h"
#include "play/level/player_level.h"
#include "play/ship/steering.h"
#include "play/song/play.h"

namespace {

// Per lane count 2-5: the fan's aspect, its turn per segment and the size
// of its first fan by gap lane.
struct FanRow {
  float aspect;
  float angle;
  // How many segments fan out below the gap; the rest of kFanSegments go above it. Entries past
  // the lane count are not read, because the gap lane is clamped first.
  int32_t first_fan[kNoteGroupLanes];
};
constexpr FanRow kFanTable[4] = {
    {7.0f, 0.034906585f, {5, 15, 15, 15, 15}},
    {5.0f, 0.05235988f, {6, 10, 14, 14, 14}},
    {4.0f, 0.05235988f, {4, 8, 12, 16, 16}},
    {3.0f, 0.05235988f, {5, 7, 10, 13, 15}},
};
// The fan's approach cue by song number (82: none, never played).
constexpr uint32_t kFanCueSlots[10] = {82, 82, 82, 77, 78, 79, 82, 80, 82, 81};
constexpr uint32_t kHoldSoundSlot = 49;
// Steps shorter than this many rows are not tested for hits.
constexpr float kGroupMinStep = 0.001f;
// Rows of the box that a segment must enter to hit; the lane sides follow the ship and are worked
// out at each update.
constexpr float kShipBoxRow0 = -3.3f, kShipBoxRow1 = -0.7f;
constexpr float kParallel = 1.0f / 1024.0f;
constexpr float kTiny = 1.0f / 65536.0f;
constexpr float kTwoHoldsGain = 0.7079458f;  // 3 dB down
// Serves both as a segment start and as a group's done time. It lies beyond any song time, so
// plain comparisons leave such segments and groups alone.
constexpr float kNeverLive = 1e30f;

// Falls back to the chart's lane count while the layout has none. The clamp to at least 2 also
// keeps `lanes - 2` a valid index into kFanTable.
int32_t group_lane_count() {
  const int32_t n = g_play.layout.lane_count > 0 ? g_play.layout.lane_count : g_chart.lane_count;
  return std::clamp(n, 2, kNoteGroupLanes);
}

// The fallback of 1 keeps the division in group_init_hold_slots finite before the clock has a
// tempo.
float group_seconds_per_row() { return g_play.clock.seconds_per_row > 0.0f ? g_play.clock.seconds_per_row : 1.0f; }

bool group_is_run(uint32_t kind) { return kind == kChartKindPath || kind == kChartKindPathSlide; }

uint8_t group_fail_type(NoteGroupKind kind) {
  return kind == kNoteGroupFan ? kEventFanHit : kind == kNoteGroupRun ? kEventRunHit : kEventSlideHit;
}
uint8_t group_pass_type(NoteGroupKind kind) {
  return kind == kNoteGroupFan ? kEventFanPassed : kind == kNoteGroupRun ? kEventRunPassed : kEventSlidePassed;
}

ScreenPoint group_point(const NoteGroupList* list, float row, float lane) {
  const Vec4 p = play_row_lane_to_screen(list->level ? list->level->player : 0, row, row, lane, lane);
  return ScreenPoint{p.x, p.y};
}

// The aiming velocity from p toward a target: row component -1. False when
// the target sits on p's row.
bool group_aim(RowLane row_lane, RowLane target, RowLane* value) {
  // Dividing by the row distance gives lanes per row: from row 10, lane 1 to row 0, lane 3 the
  // divisor is 10 and the lane velocity is 0.2.
  const float den = row_lane.row - target.row;
  if (std::fabs(den) <= kTiny) return false;
  *value = RowLane{(target.row - row_lane.row) / den, (target.lane - row_lane.lane) / den};
  return true;
}

// A segment whose layout divided by zero never goes live.
void group_segment_never_live(NoteSegment* segment, float end, uint8_t lane) {
  *segment = NoteSegment{{0, 0, 0}, {0, 0, 0}, kNeverLive, end, kSegmentUntouched, kSegmentUntouched, lane};
}

// A segment is at position + (end - t) * velocity, so it reaches `position` exactly at `end` and
// lies further along the velocity before that. The other code that reads segments relies on this
// formula.
void group_init_segment(NoteSegment* segment, RowLane position, RowLane velocity, float end, uint8_t lane) {
  // The start time divides by the row velocity. Repeated fan turns can shrink it, so a heading
  // with almost no row movement is retired here.
  if (std::fabs(velocity.row) <= kTiny || !std::isfinite(velocity.lane)) {
    group_segment_never_live(segment, end, lane);
    return;
  }
  // The segment goes live half a row before it crosses this edge. With 20 rows ahead, position row
  // 10, velocity -1 and end 100, the edge is -24, the way takes 34 rows and the start is 65.5.
  const float far_edge = -(g_play.layout.rows_ahead + 4.0f);
  *segment = NoteSegment{{position.row, position.lane, 0.0f},
                   {velocity.row, velocity.lane, 0.0f},
                   end - ((far_edge - position.row) / velocity.row + 0.5f),
                   end,
                   kSegmentUntouched,
                   kSegmentUntouched,
                   lane};
}

// An index outside the list gives null, and the placing functions then return without doing
// anything.
NoteGroup* group_at(NoteGroupList* list, int32_t index) {
  return index >= 0 && index < list->count ? &list->groups[index] : nullptr;
}

// Emptied even while the play keeps its statistics (the reverse replay):
// the group can fail again when replayed.
void group_undo(NoteGroupList* list, NoteGroup* group) {
  // Only applied events are taken back from the score. A skipped group carries an event that never
  // reached it, so it is just emptied.
  if (group->applied && list->level) score_undo_event(list->level, &group->scored);
  group->scored = kEmptyEvent;
  group->applied = 0;
}

// Rotates a fan velocity in the row-lane plane with its row scaled down by
// the aspect first.
RowLane group_turn(RowLane row_lane, float aspect, float angle) {
  // With a negative row component, a positive angle turns the heading toward lower lanes and a
  // negative one toward higher lanes. That is how the two halves of a fan open away from the gap.
  const float r = row_lane.row / aspect;
  const float c = std::cos(angle), s = std::sin(angle);
  return RowLane{(c * r - s * row_lane.lane) * aspect, s * r + c * row_lane.lane};
}

// The run's start along its heading: the distance `lead` in world units of
// the heading's row and lane components; false when the heading is empty.
bool group_lead_point(RowLane p0, RowLane row_lane, float lead, RowLane* p1, float* source) {
  const float rw = g_play_view.row_width > 0.0f ? g_play_view.row_width : 1.0f;
  const float lh = g_play_view.lane_height > 0.0f ? g_play_view.lane_height : 1.0f;
  // World length covered per unit of velocity. With a row width of 2 and velocity (-1, 0) it is 2,
  // so a lead of 3 gives a factor of 1.5 and moves the start 1.5 rows.
  const float w = std::hypot(row_lane.row * rw, row_lane.lane * lh);
  if (!(w > kTiny)) return false;
  *source = lead / w;
  *p1 = RowLane{p0.row + *source * row_lane.row, p0.lane + *source * row_lane.lane};
  return true;
}

// Loop periods of the hold sounds: each lane's variation length in rows.
void group_init_hold_slots(NoteGroupList* list) {
  const int32_t event = g_sound_slots[kHoldSoundSlot].bound ? g_sound_slots[kHoldSoundSlot].event : -1;
  const float rps = 1.0f / group_seconds_per_row();
  for (int32_t i = 0; i < kNoteGroupLanes; ++i) {
    SoundPick pick{};
    snd_pick_variation(0, event, &pick, 0, uint8_t(i));
    // The period is a whole number of rows and at least one, so it can serve as a divisor. A sound
    // of 1.3 s at 0.5 s per row is 2.6 rows and loops every 3.
    list->holds[i] = HoldSoundSlot{0, 0, kNoTime, std::fmax(std::nearbyint(pick.duration * rps), 1.0f)};
  }
}

// Starts the lane's hold sound as if it had begun at row `x_value`, entering it at the age it
// would have by `time`. The slot's start and direction are stored even when nothing plays; the
// handle then stays 0 and the next update with the lane held tries again.
void group_start_hold(HoldSoundSlot* slot, int32_t lane, float x_value, float time, bool reversed) {
  slot->loop_start = x_value;
  slot->reversed = reversed;
  slot->handle = 0;
  const int32_t event = g_sound_slots[kHoldSoundSlot].bound ? g_sound_slots[kHoldSoundSlot].event : -1;
  if (event < 0) return;
  const float age = (time - x_value) * group_seconds_per_row();
  SoundPick pick{};
  snd_pick_variation(0, event, &pick, 0, uint8_t(lane));
  if (age >= pick.duration || age < 0.0f) return;
  float offset = age;
  // Backwards, the offset is mirrored: 0.5 s into a 2 s sound it becomes 1.5 s, which leaves the
  // 0.5 s already heard to play out.
  if (reversed) {
    offset = pick.duration - age;
    if (offset < kTiny) return;
  }
  const SoundPlayRequest request{uint8_t(reversed ? SND_INST_USE_REFERENCE : 0), uint8_t(lane), offset, 0};
  slot->handle = snd_play_slot(kHoldSoundSlot, request);
}

void group_update_hold_slot(HoldSoundSlot* slot, int32_t lane, bool on, bool reversed, float time, float gain) {
  // A sound that has ended by itself leaves a stale handle. Clearing it lets the code below start
  // the sound again while the lane is still held.
  if (slot->handle && snd_instance_of(slot->handle) < 0) slot->handle = 0;
  if (!on) {
    if (slot->handle) snd_release_ui_sound(slot->handle);
    slot->handle = 0;
    return;
  }
  // Start of the row that holds `time`: 41.8 gives 83.1, rounded 83, halved 41.5, and so 41.
  const float whole = std::floor(std::nearbyint(2.0f * time - 0.5f) * 0.5f);
  // A change of direction needs a new instance. The old loop start is kept while `time` is still
  // past it, so the sound turns round at the place it had reached.
  if (slot->handle && slot->reversed != uint8_t(reversed)) {
    snd_release_ui_sound(slot->handle);
    const float from = time >= slot->loop_start ? slot->loop_start : play_hold_loop_start(time, slot->loop_start, slot->loop_period);
    group_start_hold(slot, lane, from, time, reversed);
  } else if (reversed) {
    if (!slot->handle) {
      group_start_hold(slot, lane, whole, time, false);
    } else if (slot->loop_start > time) {
      // Time has run back past the loop's start, so the loop before it is entered from its end.
      snd_release_ui_sound(slot->handle);
      group_start_hold(slot, lane, play_hold_loop_start(time, slot->loop_start, slot->loop_period), time, true);
    }
  } else {
    if (!slot->handle) {
      group_start_hold(slot, lane, whole, time, false);
    } else if (slot->loop_start + slot->loop_period <= time) {
      // The period is over, so the next loop starts on the grid set by the first start and not at
      // the current time, which would let it drift with the step length.
      snd_release_ui_sound(slot->handle);
      group_start_hold(slot, lane, play_hold_loop_start(time, slot->loop_start, slot->loop_period), time, false);
    }
  }
  if (slot->handle) snd_set_instance_gain(slot->handle, gain);
}

// One bit per lane held at `time`. It depends only on where the groups lie and not on hits, so a
// group that was hit still sounds.
uint32_t group_hold_bits(const NoteGroupList* list, float time) {
  uint32_t bits = 0;
  for (int32_t i = 0; i < list->count; ++i) {
    const NoteGroup& g = list->groups[i];
    if (!play_note_group_holds_at(g, time)) continue;
    const int32_t lane = play_note_group_hold_lane(g, time);
    if (lane >= 0 && lane < kNoteGroupLanes) bits |= 1u << lane;
  }
  return bits;
}

}  // namespace

// Finds the groups in the chart and allocates them with their segments from the arena; nothing
// here frees them. Without any group it returns early with the hold slots still empty, which is
// enough because no lane can then be held.
void play_build_note_groups(NoteGroupList* list, PlayerLevel* level) {
  *list = NoteGroupList{};
  list->level = level;
  list->seed = rand_next(&g_rand_state);
  const ChartWord* words = g_chart.words;
  const int32_t rows = words ? g_chart.row_count : 0;
  // Segment counts of the groups in order: a first pass counts, the second
  // fills.
  int32_t group_count = 0, segment_count = 0;
  for (int pass = 0; pass < 2; ++pass) {
    // Last row already taken by a run, for each slot. Without it every row inside a run would
    // start a shorter run of its own.
    int32_t last_taken[2] = {-1, -1};
    int32_t n = 0;
    for (int32_t i = 0; i < rows; ++i) {
      for (int32_t slot = 0; slot < 2; ++slot) {
        const ChartWord w = words[i];
        const uint32_t kind = slot == 0 ? chart_slot_a_kind(w) : chart_slot_b_kind(w);
        const uint32_t lane = slot == 0 ? chart_slot_a_lanes(w) : chart_slot_b_lanes(w);
        int32_t segments = 0;
        if (kind == kChartKindGroup) {
          segments = kFanSegments;
        } else if (group_is_run(kind) && i > last_taken[slot]) {
          // A run extends while kind and lanes stay the same. Path rows 8, 9 and 10 stop at k =
          // 11, so row 10 is the last taken and the group gets 6 segments, two per row.
          int32_t k = i + 1;
          while (k < rows) {
            const ChartWord x = words[k];
            const uint32_t xk = slot == 0 ? chart_slot_a_kind(x) : chart_slot_b_kind(x);
            const uint32_t xl = slot == 0 ? chart_slot_a_lanes(x) : chart_slot_b_lanes(x);
            if (xk != kind || xl != lane) break;
            ++k;
          }
          // A one-row slide needs a slide after it to aim at.
          const bool lone_slide = kind == kChartKindPathSlide && k == i + 1 &&
                                  (k >= rows || (slot == 0 ? chart_slot_a_kind(words[k]) : chart_slot_b_kind(words[k])) !=
                                                    kChartKindPathSlide);
          if (lone_slide) continue;
          last_taken[slot] = k - 1;
          segments = 2 * (k - i);
        }
        if (!segments) continue;
        // Both passes must take the same decisions, since the second writes exactly as many groups
        // as the first counted.
        if (pass == 0) {
          ++group_count;
          segment_count += segments;
        } else {
          NoteGroup& g = list->groups[n++];
          g.count = segments;
          g.kind = NoteGroupKind(kind);
          g.lane = uint8_t(std::min<uint32_t>(lane, kNoteGroupLanes - 1));
        }
      }
    }
    if (pass == 0) {
      if (!group_count) return;
      list->groups = static_cast<NoteGroup*>(arena_alloc(sizeof(NoteGroup) * size_t(group_count), alignof(NoteGroup)));
      for (int32_t g = 0; g < group_count; ++g)
        list->groups[g] = NoteGroup{nullptr, 0, kEmptyEvent, 0.0f, 0.0f, NoteGroupKind{}, 0, kEmptyEvent, 0, 0};
      list->count = group_count;
    }
  }
  for (int32_t g = 0; g < list->count; ++g) {
    NoteGroup& group = list->groups[g];
    group.segments =
        static_cast<NoteSegment*>(arena_alloc(sizeof(NoteSegment) * size_t(group.count), alignof(NoteSegment)));
    // Until a layout places them, no segment goes live.
    for (int32_t s = 0; s < group.count; ++s) group_segment_never_live(&group.segments[s], 0.0f, group.lane);
    // A group without a layout is never due, so settling and skipping pass it over.
    group.done_time = kNeverLive;
  }
  group_init_hold_slots(list);
}

// Places a fan that leaves lane `gap` open. All its segments share the position p0 and the end
// `value` and differ only in heading. A group with fewer than kFanSegments segments is refused,
// since the loops below would write past its array.
void play_build_note_group(int32_t index, NoteGroupList* list, RowLane p0, float value, int32_t gap) {
  NoteGroup* g = group_at(list, index);
  if (!g || g->count < kFanSegments) return;
  const int32_t lanes = group_lane_count();
  gap = std::clamp(gap, 0, lanes - 1);
  g->kind = kNoteGroupFan;
  g->lane = uint8_t(gap);
  g->time = value;
  // Segments with row velocity -1 cross row 0 at `value - p0.row`, and the group is done 8 rows
  // after that, rounded. With value 100 and p0.row 12 they cross at 88 and the group is done at
  // 96.
  g->done_time = std::floor(value - p0.row + 8.5f);
  const FanRow& fan = kFanTable[lanes - 2];
  const float k = 36.0f / (g_play.layout.rows_ahead + g_play.layout.rows_behind + 4.0f);
  // Half the width of the gap in lanes, scaled by the visible depth. With 32 rows ahead and behind
  // together, k is 1 and five lanes give 0.5 on each side.
  const float h = 0.1f * k * float(lanes);
  const float lo = float(gap) - h, hi = float(gap) + h;
  RowLane a{}, b{}, c{}, d{};
  // A start on a target row would divide by zero: the fan never goes live.
  if (!group_aim(p0, {0.0f, lo}, &a) || !group_aim(p0, {-4.0f, lo}, &b) || !group_aim(p0, {0.0f, hi}, &c) ||
      !group_aim(p0, {-4.0f, hi}, &d)) {
    for (int32_t s = 0; s < g->count; ++s) group_segment_never_live(&g->segments[s], value, uint8_t(gap));
    return;
  }
  // Of the aims at rows 0 and -4, the one leaning further outward is taken on each side, so the
  // gap keeps its width over that whole stretch, which contains the ship's box rows.
  const RowLane low = a.lane < b.lane ? a : b;
  const RowLane high = c.lane > d.lane ? c : d;
  // The clamp leaves at least one segment on each side of the gap.
  const int32_t n = std::clamp(fan.first_fan[gap], 1, kFanSegments - 1);
  RowLane v = low;
  for (int32_t s = 0; s < n; ++s) {
    if (s > 0) v = group_turn(v, fan.aspect, fan.angle);
    group_init_segment(&g->segments[s], p0, v, value, uint8_t(gap));
  }
  v = high;
  for (int32_t s = n; s < kFanSegments; ++s) {
    if (s > n) v = group_turn(v, fan.aspect, -fan.angle);
    group_init_segment(&g->segments[s], p0, v, value, uint8_t(gap));
  }
}

// Places a run: all segments follow one heading through p0 toward `lane` at row -4, half a row
// apart in time.
void play_place_note_group_run(int32_t index, NoteGroupList* list, RowLane p0, float lead, float value, int32_t lane) {
  NoteGroup* g = group_at(list, index);
  if (!g) return;
  g->kind = kNoteGroupRun;
  g->lane = uint8_t(std::clamp(lane, 0, kNoteGroupLanes - 1));
  RowLane v{}, p1{};
  float s = 0.0f;
  const bool ok = group_aim(p0, {-4.0f, float(lane)}, &v) && group_lead_point(p0, v, lead, &p1, &s);
  for (int32_t i = 0; i < g->count; ++i) {
    // The path starts at p1, further along the heading than p0, and a segment is there `s` rows
    // sooner. Taking `s` off the end keeps the path's timing the same as if it ended at p0.
    const float end = value - s + 0.5f * float(i);
    if (ok) group_init_segment(&g->segments[i], p1, v, end, g->lane);
    else group_segment_never_live(&g->segments[i], end, g->lane);
  }
  g->time = value - s + 0.5f * float(g->count);
  g->done_time = std::nearbyint(value);
}

// Places a slide: the segments leave one by one, half a row apart, with headings that sweep evenly
// from the first lane to the last.
void play_place_note_group_slide(int32_t index, NoteGroupList* list, RowLane p0, float lead, float value, int32_t first_lane,
                                  int32_t last_lane) {
  NoteGroup* g = group_at(list, index);
  if (!g) return;
  g->kind = kNoteGroupSlide;
  g->lane = uint8_t(std::clamp(last_lane, 0, kNoteGroupLanes - 1));
  RowLane first{};
  const bool aimed = group_aim(p0, {-4.0f, float(first_lane)}, &first) && std::fabs(p0.row + 4.0f) > kTiny && g->count > 1;
  const float steps = float(std::max(g->count - 1, 1));
  // Lane velocity added per segment, chosen so that the sweep is even at row -4. From lane 1 to 3
  // with 6 segments the step there is 0.4 lanes; with p0.row 16 the distance is 20 rows and the
  // addition 0.02.
  const float delta = aimed ? float(last_lane - first_lane) / steps / (p0.row + 4.0f) : 0.0f;
  for (int32_t i = 0; i < g->count; ++i) {
    // Nearest whole lane of the sweep, used for the hold sound. Six segments from lane 1 to 3 get
    // 1, 1, 2, 2, 3, 3.
    const uint8_t lane =
        uint8_t(std::clamp(int32_t(std::nearbyint(float(first_lane) + float(last_lane - first_lane) * float(i) / steps)), 0, kNoteGroupLanes - 1));
    const RowLane v{first.row, first.lane + delta * float(i)};
    RowLane p1{};
    float s = 0.0f;
    if (aimed && group_lead_point(p0, v, lead, &p1, &s))
      group_init_segment(&g->segments[i], p1, v, value + 0.5f * float(i) - s, lane);
    else
      group_segment_never_live(&g->segments[i], value + 0.5f * float(i), lane);
  }
  g->time = value + 0.5f * float(g->count);
  g->done_time = std::nearbyint(g->time);
}

// Pushes one approach cue per fan. Call it after the fans are placed, because time and position
// are still zero before that.
void play_mark_note_groups_on_timeline(CueSet* cues, const NoteGroupList* list, float time_offset) {
  if (!cues) return;
  const LevelDescriptor* d = g_play.level_desc;
  const int32_t song = d && d->song ? d->song->song_number : -1;
  if (song < 0 || song >= 10) return;
  for (int32_t i = 0; i < list->count; ++i) {
    const NoteGroup& g = list->groups[i];
    if (g.kind != kNoteGroupFan || g.count < 1) continue;
    const ScreenPoint at = group_point(list, g.segments[0].position[0], g.segments[0].position[1]);
    // Cue times are rounded to even rows: 41.4 halves to 20.7, rounds to 21 and gives 42.
    snd_cue_push_flags(cues, kFanCueSlots[song], CuePoint{at.x, at.y, 0.0f}, 2.0f * std::nearbyint((time_offset + g.time) * 0.5f),
                       1.0f, 0);
  }
}

// Clears events and hit times but keeps the layout. The score is not touched here, unlike in
// group_undo.
void play_reset_note_groups(NoteGroupList* list) {
  list->seed = rand_next(&g_rand_state);
  for (int32_t i = 0; i < list->count; ++i) {
    NoteGroup& g = list->groups[i];
    g.scored = kEmptyEvent;
    g.applied = 0;
    for (int32_t s = 0; s < g.count; ++s) g.segments[s].hit_time = kSegmentUntouched;
  }
  // Emptied without stopping: the sounds end with their cue set.
  for (HoldSoundSlot& h : list->holds) {
    h.handle = 0;
    h.reversed = 0;
    h.loop_start = kNoTime;
  }
}

// Each row has two segments, so 6 segments hold for 3 rows from the rounded end of the first, both
// limits included.
bool play_note_group_holds_at(const NoteGroup& group, float amount) {
  if ((group.kind != kNoteGroupRun && group.kind != kNoteGroupSlide) || group.count < 1) return false;
  const float r = std::nearbyint(group.segments[0].end);
  return amount >= r && amount <= r + float((group.count + 1) / 2);
}

int32_t play_note_group_hold_lane(const NoteGroup& group, float time) {
  if (group.kind == kNoteGroupRun) return group.lane;
  if (group.count < 1) return -1;
  const float r = std::nearbyint(group.segments[0].end);
  // Two segments per row: with r = 40, time 41.3 gives index 2. A time outside the slide takes the
  // last segment's lane.
  int32_t i = int32_t(std::floor(2.0f * (time - r)));
  if (i < 0 || i > group.count - 1) i = group.count - 1;
  return group.segments[i].lane;
}

// Returns how much of the move `delta` is done when the point first touches the box: 0 if it
// starts inside, -1 if it never gets there. Each face is tested by itself and the smallest
// fraction wins.
float play_segment_box_hit(RowLane row_lane, RowLane delta, float r0, float r1, float l0, float l1) {
  if (row_lane.row >= r0 && row_lane.row <= r1 && row_lane.lane >= l0 && row_lane.lane <= l1) return 0.0f;
  float best = -1.0f;
  auto face = [&](float from, float dir, float at, float other_from, float other_dir, float lo, float hi) {
    // A move nearly parallel to a face cannot be divided by safely; the crossing is then left to
    // the other pair of faces.
    if (std::fabs(dir) <= kParallel) return;
    const float u = (at - from) / dir;
    if (!(u >= 0.0f && u <= 1.0f)) return;
    const float other = other_from + u * other_dir;
    if (other < lo || other > hi) return;
    if (best < 0.0f || u < best) best = u;
  };
  face(row_lane.row, delta.row, r0, row_lane.lane, delta.lane, l0, l1);
  face(row_lane.row, delta.row, r1, row_lane.lane, delta.lane, l0, l1);
  face(row_lane.lane, delta.lane, l0, row_lane.row, delta.row, r0, r1);
  face(row_lane.lane, delta.lane, l1, row_lane.row, delta.row, r0, r1);
  return best;
}

// Moves the segments from the previous row time to the current one and records hits. The whole
// step is swept, so a fast step cannot jump over the ship's box.
void play_update_note_groups(NoteGroupList* list) {
  const float t = g_play.clock.now.rows;
  const float tp = g_play.clock.prev_rows;
  if (g_play.went_back()) {
    play_revert_note_groups(list, t);
    return;
  }
  if (!(tp + kGroupMinStep <= t)) return;
  const int32_t lanes = group_lane_count();
  PlayerLevel* level = list->level;
  const float p = level ? level->ship_lane_position : 0.0f;
  // The box reaches 0.05 lanes to each side per lane in play: a quarter of a lane with five.
  const float l0 = p - 0.05f * float(lanes), l1 = p + 0.05f * float(lanes);
  const uint32_t bits = group_hold_bits(list, t);
  for (int32_t i = 0; i < list->count; ++i) {
    NoteGroup& g = list->groups[i];
    if (t >= g.done_time) continue;
    for (int32_t k = 0; k < g.count; ++k) {
      NoteSegment& s = g.segments[k];
      if (s.start > t) break;
      // A segment already hit is passed over once time is beyond its hit, so it keeps its first
      // hit time.
      if (t > s.end || t > s.hit_time) continue;
      const RowLane o{s.position[0] + (s.end - tp) * s.velocity[0], s.position[1] + (s.end - tp) * s.velocity[1]};
      const RowLane d{(tp - t) * s.velocity[0], (tp - t) * s.velocity[1]};
      const float u = play_segment_box_hit(o, d, kShipBoxRow0, kShipBoxRow1, l0, l1);
      if (u < 0.0f) continue;
      // Turns the fraction into a time inside the step: from 10 to 10.5, a segment going from row
      // -3.5 to -3 meets -3.3 at u = 0.4, so the hit is at 10.2.
      s.hit_time = tp + u * (t - tp);
      // Later hits in the same group still keep their times, but only the first one is scored.
      if (!g.scored.empty() || !level) continue;
      const int32_t lane = std::clamp(int32_t(std::nearbyint(p)), 0, lanes - 1);
      const ScreenPoint at = group_point(list, 0.0f, p);
      score_record_event(&g.scored, group_fail_type(g.kind), level, g_play.clock.now, s.hit_time, lane, at);
      g.applied = 1;
      play_add_hit_marker(&level->markers, at, t, lane, kMarkerMiss);
    }
  }
  play_update_hold_sounds(list, t, false, bits);
}

void play_revert_note_groups(NoteGroupList* list, float value) {
  const uint32_t bits = group_hold_bits(list, value);
  for (int32_t i = 0; i < list->count; ++i) {
    NoteGroup& g = list->groups[i];
    // Events at exactly `value` are undone too, passes as well as hits, and the hit times below
    // follow the same rule, so the replay can produce them again.
    if (!g.scored.empty() && g.scored.time >= value) group_undo(list, &g);
    for (int32_t k = 0; k < g.count; ++k)
      if (g.segments[k].hit_time >= value) g.segments[k].hit_time = kSegmentUntouched;
  }
  play_update_hold_sounds(list, value, true, bits);
}

// Scores a pass for each due group that has no event yet. Run it after the update of the same
// step, or the pass would keep a hit from being scored.
void play_settle_note_groups(NoteGroupList* list, float x_value) {
  for (int32_t i = 0; i < list->count; ++i) {
    NoteGroup& g = list->groups[i];
    if (!g.scored.empty() || g.done_time > x_value || g.count < 1) continue;
    const uint8_t type = group_pass_type(g.kind);
    const NoteSegment& last = g.segments[g.count - 1];
    g.scored.time = g.done_time;
    g.scored.type = type;
    g.applied = 1;
    if (list->level)
      score_apply_event(list->level, g_play.clock.now, &g.scored.part, type, g.lane,
                        group_point(list, last.position[0], last.position[1]), g.done_time, g.done_time);
  }
}

void play_skip_passed_note_groups(NoteGroupList* list, float x_value) {
  // Done times are not ordered across shapes: every due group is skipped,
  // or a later settle would score the rest.
  for (int32_t i = 0; i < list->count; ++i) {
    NoteGroup& g = list->groups[i];
    if (g.done_time > x_value || !g.scored.empty()) continue;
    // The event marks the group as judged and carries no points. With `applied` at 0, a later undo
    // takes nothing from the score.
    g.scored = ScoredEvent{g.done_time, {0, 1, 0}, group_pass_type(g.kind)};
    g.applied = 0;
  }
}

void play_save_note_groups(NoteGroupList* list) {
  for (int32_t i = 0; i < list->count; ++i) {
    NoteGroup& g = list->groups[i];
    g.saved_scored = g.scored;
    g.saved_applied = g.applied;
    for (int32_t k = 0; k < g.count; ++k) g.segments[k].saved_hit_time = g.segments[k].hit_time;
  }
}

// Puts back the last saved events and hit times. Before any save the saved values are the
// untouched ones from the build. Score totals and sounds are not changed here.
void play_restore_note_groups(NoteGroupList* list) {
  for (int32_t i = 0; i < list->count; ++i) {
    NoteGroup& g = list->groups[i];
    g.scored = g.saved_scored;
    g.applied = g.saved_applied;
    for (int32_t k = 0; k < g.count; ++k) g.segments[k].hit_time = g.segments[k].saved_hit_time;
  }
}

// Start of the loop that contains `first`, on the grid of `second` plus multiples of the period.
// With start 10 and period 4, time 19 gives 18 and time 5 gives 2. A period that is not positive
// returns `second`.
float play_hold_loop_start(float first, float second, float coefficient) {
  if (!(coefficient > 0.0f)) return second;
  if (first < second) return second - coefficient * std::ceil((second - first) / coefficient);
  if (first < second + coefficient) return second;
  float m = std::fmod(first - second, coefficient);
  if (m < 0.0f) m += coefficient;
  return first - m;
}

void play_update_hold_sounds(NoteGroupList* list, float time, bool reversed, uint32_t bits) {
  // Clearing the lowest bit leaves something only when two or more lanes are held.
  const float gain = (bits & (bits - 1)) ? kTwoHoldsGain : 1.0f;
  for (int32_t i = 0; i < kNoteGroupLanes; ++i)
    group_update_hold_slot(&list->holds[i], i, bits >> i & 1u, reversed, time, gain);
}

// Works out, for each row and each lane k the ship may be in, which lanes m the slides block, and
// names the free lane where just one is left. Each non-null lane table must hold rows *
// kNoteGroupLanes bytes; a null one is skipped and its lane then never counts as blocked.
void play_note_group_lane_blocks(const NoteGroupList* list, LaneBlockTable* table) {
  const int32_t lanes = group_lane_count();
  const int32_t rows = table->rows > 0 ? table->rows : 0;
  constexpr uint8_t kMarked = 1, kClear = 0, kNone = 255;
  for (int32_t k = 0; k < kNoteGroupLanes; ++k)
    if (table->lanes[k]) std::fill(table->lanes[k], table->lanes[k] + size_t(rows) * kNoteGroupLanes, kClear);
  if (table->free_lane) std::fill(table->free_lane, table->free_lane + rows, kNone);
  const auto marked = [&](int32_t third_index, int32_t second_index, int32_t mask) {
    return table->lanes[third_index] && mask >= 0 && mask < kNoteGroupLanes && table->lanes[third_index][second_index * kNoteGroupLanes + mask] == kMarked;
  };
  const uint32_t all = (1u << lanes) - 1u;
  uint32_t U = 0, V = 0;
  for (int32_t j = 0; j < rows; ++j) {
    const float g = float(j) + 0.2f;
    for (int32_t i = 0; i < list->count; ++i) {
      const NoteGroup& group = list->groups[i];
      if (group.kind != kNoteGroupSlide) continue;
      for (int32_t n = 0; n < group.count; ++n) {
        const NoteSegment& s = group.segments[n];
        if (!(s.start <= g && s.end - g > 0.0f)) continue;
        const float row = s.position[0] + (s.end - g) * s.velocity[0];
        if (row < -3.25f || row > -0.35f) continue;
        const float q = s.position[1] + (s.end - g) * s.velocity[1];
        const float nearest = std::nearbyint(q);
        for (int32_t k = 0; k < lanes; ++k) {
          int32_t m;
          // The lane blocked depends on where the ship is. With five lanes and a segment at 2.5,
          // lanes 0 to 2 have lane 3 marked and lanes 3 and 4 have lane 2 marked.
          if (std::fabs(q - float(k)) <= 0.05f * float(lanes + 1)) m = k;
          else if (std::fabs(q - nearest) <= 0.1f) m = int32_t(nearest);
          else m = q > float(k) ? int32_t(std::ceil(q)) : int32_t(std::floor(q));
          if (table->lanes[k] && m >= 0 && m < kNoteGroupLanes) table->lanes[k][j * kNoteGroupLanes + m] = kMarked;
        }
      }
    }
    uint32_t B = 0;
    for (int32_t k = 0; k < lanes; ++k)
      if (marked(k, j, k)) B |= 1u << k;
    // U and V carry the closed lanes from row to row. A lane closed by a segment stays closed
    // until a neighbouring open lane can reach it.
    U |= B;
    V |= B;
    for (int32_t k = 0; k < lanes; ++k) {
      for (int32_t side : {k - 1, k + 1}) {
        if (side < 0 || side >= lanes) continue;
        // Lane k reopens its neighbour if the step across is not marked. U also requires that the
        // neighbour is not blocked in this row; V leaves that out and so is the looser of the two.
        if (!(U >> k & 1u) && !(B >> side & 1u) && !marked(k, j, side)) U &= ~(1u << side);
        if (!(V >> k & 1u) && !marked(k, j, side)) V &= ~(1u << side);
      }
    }
    if (U == all) U = V;
    const uint32_t open = all & ~U;
    // Clearing the lowest bit gives zero only for a single open lane; otherwise the entry stays at
    // 255.
    if (table->free_lane && open && !(open & (open - 1))) {
      int32_t lane = 0;
      while (!(open >> lane & 1u)) ++lane;
      table->free_lane[j] = uint8_t(lane);
    }
  }
  // Marks become run lengths, from the last row back.
  for (int32_t k = 0; k < kNoteGroupLanes; ++k) {
    uint8_t* a = table->lanes[k];
    if (!a) continue;
    // Going backwards, the row below already holds its length while this one still holds its mark.
    // Marks on rows 4, 5 and 6 become 2, 1 and 0, the number of marked rows that follow.
    for (int32_t j = rows - 1; j >= 0; --j)
      for (int32_t m = 0; m < kNoteGroupLanes; ++m) {
        uint8_t& b = a[j * kNoteGroupLanes + m];
        if (b != kMarked) {
          b = kNone;
          continue;
        }
        const uint8_t next = j + 1 < rows ? a[(j + 1) * kNoteGroupLanes + m] : kNone;
        // The cap at 254 keeps a long block distinct from 255, which means not blocked.
        b = next == kNone ? 0 : uint8_t(std::min(next + 1, 254));
      }
  }
}
