/*
 * Builds a stage from the song's chart and runs it each frame: moving props, with lane items, hold
 * beams, note groups and tap spans timed against them. The build makes one pass over the chart
 * rows, filling arrays sized beforehand by counting, and hands each row's content to the prop
 * schedules. Notes whose distance depends on drifting items are put aside and get their ray later,
 * as the drift is stepped ahead of the song. The operations table at the end is how the rest of
 * the program reaches all this. Times passed to the operations are rows; dividing by
 * rows_per_second gives the seconds that the props work in.
 */
#include "stage/prop/stage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio/sounds/cue_set.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "platform/os/os_harness_notes.h"
#include "generated/content_ids.h"
#include "play/draw/lane_items.h"
#include "play/draw/layout.h"
#include "play/draw/note_groups.h"
#include "play/level/player_level.h"
#include "play/notes/judgement.h"
#include "play/notes/span_list.h"
#include "play/notes/tap_spans.h"
#include "play/queries.h"
#include "play/song/chart.h"
#include "play/song/play.h"
#include "stage/beam_presets.h"
#include "stage/row_casts.h"

namespace {

// Size of the per-lane busy array and the bound of the lane-mask loops, so a lane count above it
// can't be used.
constexpr int32_t kPropStageLanes = 5;
// The release values are distances in rows, added to an item's own row.
constexpr float kItemReleaseLead = 4.0f;
constexpr float kItemReleaseReach = 12.0f;
constexpr float kItemMuzzle = 7.039f;
constexpr float kMoverScale = 0.4f;
constexpr float kGroupLead = 4.0f;

PropStage* prop_self(StageObject* self) { return reinterpret_cast<PropStage*>(self); }

// The layout's lane count wins over the chart's when it is positive. A result outside 1 to 5
// becomes 5: layout 0 with chart 4 gives 4, while layout 7 gives 5 whatever the chart says.
int32_t prop_lane_count() {
  const int32_t n = play_layout().lane_count > 0 ? play_layout().lane_count : g_chart.lane_count;
  return n > 0 && n <= kPropStageLanes ? n : kPropStageLanes;
}

int32_t prop_player(const PropStage* stage) { return stage->base.level ? stage->base.level->player : 0; }

// ---- The services the props ask of the play ----

// While the build runs: the judged notes from each row to the chart's end,
// counted once (the schedules ask for every note of the last stretch).
const int32_t* g_judged_suffix = nullptr;

// Answers from the suffix table while the build holds one, otherwise by counting through the
// chart. A start before row 0 counts as 0, and one past the end reads the table's last entry,
// which is 0.
int32_t prop_judged_rows_from(int32_t start) {
  if (!g_chart.words) return 0;
  start = std::max(start, 0);
  if (g_judged_suffix) return g_judged_suffix[std::min(start, g_chart.row_count)];
  return chart_count_judged_notes_from(g_chart.row_count, &g_chart, start);
}

// The build's table of judged notes from each row on, in the scratch region.
const int32_t* count_judged_suffix() {
  // Filled backwards so that each entry adds its own row to the one after it. With notes on rows 1
  // and 3 of a four-row chart the table is 2, 2, 1, 1, 0. The extra entry at row_count lets a
  // query at the chart's end read 0. The table lives in scratch, so g_judged_suffix must be
  // cleared before the scratch is restored.
  if (!g_chart.words || g_chart.row_count <= 0) return nullptr;
  int32_t* suffix = arena_scratch_array<int32_t>(uint64_t(g_chart.row_count) + 1);
  suffix[g_chart.row_count] = 0;
  for (int32_t r = g_chart.row_count - 1; r >= 0; --r)
    suffix[r] = suffix[r + 1] + (chart_event_class(g_chart.words[r]) == kChartEventNote ? 1 : 0);
  return suffix;
}
int32_t prop_next_span_end(int32_t row) { return chart_next_span_end_row(row, &g_chart); }
// The props hold the beams as an untyped pointer, which must be the ChartObjectList that
// prop_services stored. An index outside the list is ignored.
void prop_aim_beam(void* beams, int32_t index, const Vec4& start, const Vec4& direction) {
  ChartObjectList* list = static_cast<ChartObjectList*>(beams);
  if (index >= 0 && index < list->count) stage_extend_to_row_edge(list, index, start, direction);
}
// Returns -1 for an index outside the list, so callers must test before using the lane.
int32_t prop_beam_lane(void* beams, int32_t index) {
  const ChartObjectList* list = static_cast<const ChartObjectList*>(beams);
  return index >= 0 && index < list->count ? list->items[index].lane : -1;
}

// Takes a snapshot: beam_count and rows_per_second are copied here, so the chart objects must be
// allocated and the rate set before this is called. With 960 rows at 8 rows per second,
// song_seconds is 120.
StagePropServices prop_services(PropStage* stage, const LevelDescriptor* descriptor) {
  StagePropServices s{};
  s.row_lane_to_screen = play_row_lane_to_screen;
  s.screen_x_to_row = play_screen_x_to_row;
  s.screen_y_to_lane = play_screen_y_to_lane;
  s.raycast_to_row = stage_raycast_to_row;
  s.aim_beam = prop_aim_beam;
  s.beam_lane = prop_beam_lane;
  s.beams = &stage->chart_objects;
  s.beam_count = stage->chart_objects.count;
  s.judged_rows_from = prop_judged_rows_from;
  s.next_span_end_row = prop_next_span_end;
  s.row_count = g_chart.words ? g_chart.row_count : 0;
  s.lane_count = prop_lane_count();
  s.player_count = play_player_count() > 1 ? 2 : 1;
  const float h = g_play_view.display_height;
  // A display height of zero would divide by zero, so 16:9 stands in for it.
  s.display_aspect = h > 0.0f ? g_play_view.display_width / h : 16.0f / 9.0f;
  s.rows_per_second = stage->rows_per_second;
  s.song_seconds = float(s.row_count) / stage->rows_per_second;
  const int32_t d = play_difficulty();
  // An unknown difficulty falls back to 0, which keeps it within the kPropDifficulties range.
  s.difficulty = d >= 0 && d < kPropDifficulties ? d : 0;
  (void)descriptor;
  return s;
}

// Converts the clock from rows to seconds for the props, but leaves previous_rows in rows. The
// display offset is the gap between the displayed row and the clock's row, also in seconds.
StagePropFrame prop_frame(const PropStage* stage, bool back) {
  const SongClock& clock = play_clock();
  const float rps = stage->rows_per_second;
  StagePropFrame f{};
  f.song_seconds = clock.now.rows / rps;
  f.display_offset_seconds = (play_display_row(clock.now).x - clock.now.rows) / rps;
  f.previous_rows = clock.prev_rows;
  f.back = back;
  for (int32_t i = 0; i < 4; ++i) f.band_levels[i] = play_music().band_levels[i];
  return f;
}

// ---- The items' drift and the plain notes' rays, ahead of the song ----

// Notes show from this long before their time (their approach); the drift
// and the rays always reach a little past it.
constexpr float kNoteShowSeconds = 10.0f;
// Half a second beyond the show time, so a note has its distance before it comes into view.
constexpr float kCoverSeconds = kNoteShowSeconds + 0.5f;
// A frame's bounded share runs this much further ahead.
constexpr float kAheadSeconds = kCoverSeconds + 1.5f;
// These bound the extra work of one update, which spreads the drift and the rays over many frames.
constexpr int32_t kStepsPerCall = 1;
constexpr int32_t kRaysPerCall = 1;

// The plain notes up to `seconds` whose items are covered get their ray,
// at most `budget` of them (-1: all).
void cast_plain_notes(PropStage* stage, float seconds, int32_t budget) {
  const float spr = 1.0f / stage->rows_per_second;
  // A budget of -1 never equals the counter, which starts at 0, so the loop then ends only at the
  // list's end or at the break below.
  for (int32_t cast = 0; stage->plain_done < stage->plain_count && cast != budget; ++cast) {
    const PropPlainNote& p = stage->plain[stage->plain_done];
    const float t = float(p.row) * spr;
    // The list is in row order, because the build walks rows upwards, so the first note that is
    // too late or not yet covered ends the pass. plain_done stays on it and the next call tries it
    // again.
    if (t > seconds || !env_prop_items_cover(&stage->props, t)) break;
    const float d = env_prop_blocking_row(&stage->props, p.lane, p.row);
    if (p.index < stage->base.note_count) {
      stage->base.notes[p.index].release_distance = d;
      stage->base.notes[p.index].extent = d;
    }
    // Moves on even when the note index was out of range, so such an entry can't hold up those
    // after it.
    ++stage->plain_done;
  }
}

// The drift reaches two steps past a time so that its poses there can blend.
float blend_seconds() { return 2.0f / float(kPropItemConstants.steps_per_second); }

}  // namespace

// Runs the drift before the rays at each stage, since a ray is cast only where the items already
// cover the note's time. The first pair does what is due now without a budget; the second, for
// bounded calls, adds a small share further ahead. At row 80 with 8 rows per second, now is 10 s:
// notes up to 20.5 s are handled first, then at most one more up to 22 s.
void stage_prop_cover(PropStage* stage, float rows, bool bounded) {
  const float now = rows / stage->rows_per_second;
  env_advance_prop_items(&stage->props, now + kCoverSeconds + blend_seconds(), -1);
  cast_plain_notes(stage, now + kCoverSeconds, -1);
  if (!bounded) return;
  env_advance_prop_items(&stage->props, now + kAheadSeconds + blend_seconds(), kStepsPerCall);
  cast_plain_notes(stage, now + kAheadSeconds, kRaysPerCall);
}

namespace {

// ---- The build's chart walk ----

struct PropWalk {
  PropStage* stage;
  // Scratch array with room for one entry per judged note; the build copies it to the arena before
  // the scratch goes back.
  PropPlainNote* plain;
  int32_t plain_count;
  int32_t note;        // the next judged note
  int32_t lane_items;  // lane items made
  int32_t beams;       // chart objects made
  int32_t groups;      // note groups made
  // Last row of the latest hold in each lane, or -1 before the first.
  int32_t busy[kPropStageLanes];
  // Smallest and largest solved prop rows of the groups, used to key the rotation channels.
  float group_min, group_max;
  // Seconds per row, the inverse of rows_per_second.
  float spr;
};

// Schedules the note with the props and stores the distance they give as both release distance and
// extent. A result of 1 marks a plain note: its distance is provisional and is replaced when
// cast_plain_notes reaches it.
void walk_judged_note(PropWalk* w, ChartWord word, int32_t row) {
  PropStage* stage = w->stage;
  const int32_t lane = int32_t(chart_event_param(word));
  // Stays in force if the schedule call leaves the distance unwritten.
  float distance = 20.0f;
  const int32_t plain = env_schedule_prop_event(&stage->props, &distance, lane, row);
  if (w->note < stage->base.note_count) {
    JudgedNote& n = stage->base.notes[w->note];
    n.release_distance = distance;
    n.extent = distance;
    if (plain == 1) w->plain[w->plain_count++] = PropPlainNote{uint16_t(w->note), uint16_t(row), uint8_t(lane)};
  }
  // Counts every judged note, even one beyond the level's array, so that the running number stays
  // equal to the note's place in chart order.
  ++w->note;
}

// Turns one span start into a tap and its run of spans, following the path the props build for it.
// With no free tap the start is counted as refused.
void walk_span(PropWalk* w, ChartWord word, int32_t row) {
  LaneEventList& e = w->stage->lane_events;
  if (!e.taps || e.tap_count >= e.tap_capacity) {
    ++w->stage->refused;
    return;
  }
  // Sized to the span room left, which is also the limit passed to the path builder. The minimum
  // of 1 keeps the array length positive when no room remains.
  PropPathPoint* points = arena_scratch_array<PropPathPoint>(uint64_t(std::max(e.span_capacity - e.span_count, 1)));
  int32_t count = 0;
  PropPathNote note;
  env_build_prop_item_path(&w->stage->props, &note, points, &count, e.span_capacity - e.span_count,
                           chart_event_param(word), row);
  TapSpan& tap = e.taps[e.tap_count++];
  tap = TapSpan{};
  tap.start = note.start;
  tap.end = note.end;
  tap.lane = note.lane;
  // Taken before the loop appends, so the tap's spans lie together from this index on.
  tap.first_span = e.span_count;
  for (int32_t i = 0; i < count; ++i) {
    const PropPathPoint& p = points[i];
    // A negative screen row is raised to 0.
    e.spans[e.span_count++] = Span{p.row, p.lane, std::max(p.screen_row, 0.0f), p.screen_lane, 0, nullptr};
  }
}

// Makes one lane item for each lane bit of the row and registers its release with the props.
void walk_lane_items(PropWalk* w, ChartWord word, int32_t row) {
  PropStage* stage = w->stage;
  const uint32_t mask = chart_slot_a_lanes(word);
  const float aspect_term = stage->services.player_count > 1 ? 0.592f : stage->services.display_aspect * 0.5625f * 1.6f;
  const float width = env_prop_row_width(&stage->props);
  // The wider the prop row, the less is taken off the reach; a width of 0 is treated as 1. For one
  // player at 16:9 the aspect term is 1.6, so with width 1 the reach is 12 - 1.6 * 0.4 * 7.039,
  // about 7.5, and an item on row 100 releases near row 111.5.
  const float reach = kItemReleaseReach - aspect_term * kMoverScale * kItemMuzzle / (width != 0.0f ? width : 1.0f);
  const float release = float(row) + kItemReleaseLead + reach;
  for (int32_t lane = 0; lane < kPropStageLanes; ++lane) {
    if (!(mask >> lane & 1u)) continue;
    // Lanes past the chart's lanes carry nothing.
    if (lane >= stage->services.lane_count || w->lane_items >= stage->lane_items.count) {
      ++stage->refused;
      continue;
    }
    // A release is a moment rather than a stretch, so start and end are the same time, in seconds.
    env_insert_timed_entry(&stage->props, TimedEntry{-1, kTimedLaneItem, release * w->spr, release * w->spr}, lane);
    // Marks just the one lane named by the row's lane value, and only when the row's flag is 1.
    const bool mark = chart_row_flag(word) == 1 && int32_t(chart_lane_value(word)) == lane;
    play_init_lane_item(w->lane_items++, &stage->lane_items, float(row), lane, release, mark);
  }
}

void walk_holds(PropWalk* w, ChartWord word, int32_t row) {
  PropStage* stage = w->stage;
  const uint32_t mask = chart_slot_a_lanes(word);
  ChartObjectList& list = stage->chart_objects;
  for (int32_t lane = 0; lane < kPropStageLanes; ++lane) {
    // A lane bit inside a running hold belongs to that hold and starts nothing. After a hold from
    // row 10 to 18, bits on rows 11 to 18 are passed over and row 19 can start a new one.
    if (!(mask >> lane & 1u) || w->busy[lane] >= row) continue;
    if (lane >= stage->services.lane_count || w->beams >= list.count) {
      ++stage->refused;
      continue;
    }
    const int32_t end = stage_hold_end_row(row, lane);
    // Uses the beam index before it is advanced below, so the entry names the very object filled
    // in next.
    env_insert_timed_entry(&stage->props, TimedEntry{int16_t(w->beams), kTimedBeam, float(row) * w->spr, float(end) * w->spr},
                           lane);
    ChartObject& o = list.items[w->beams++];
    o.start_row = float(row);
    o.end_row = float(end);
    o.lane = lane;
    o.actor_index = 0;
    // Draws once per hold from the shared random state, so changing the order or number of holds
    // made changes the later seeds too.
    o.seed = rand_next(&g_rand_state);
    o.scored = kEmptyEvent;
    w->busy[lane] = end;
  }
}

// Places a note group where the prop will be: solves the prop's row for a point kGroupLead rows
// after the group's row, takes the position from that transform and converts it to a row and lane.
void walk_group(PropWalk* w, ChartWord word, int32_t row) {
  PropStage* stage = w->stage;
  if (w->groups >= stage->note_groups.count) {
    ++stage->refused;
    return;
  }
  const float solved = env_solve_prop_point(&stage->props, float(row) + kGroupLead, Vec4{0, 0, 0, 1});
  const Mat34 m = env_prop_transform(&stage->props, solved);
  w->group_min = std::fmin(w->group_min, solved);
  w->group_max = std::fmax(w->group_max, solved);
  // The screen conversions work on four values at once, so the single position fills all four and
  // element 0 of each result is used.
  const float xs[4] = {m.r[0].w, m.r[0].w, m.r[0].w, m.r[0].w};
  const float ys[4] = {m.r[1].w, m.r[1].w, m.r[1].w, m.r[1].w};
  float rows[4], lanes[4];
  play_screen_x_to_row(prop_player(stage), xs, rows);
  play_screen_y_to_lane(prop_player(stage), ys, lanes);
  play_build_note_group(w->groups++, &stage->note_groups, RowLane{rows[0], lanes[0]}, solved,
                        int32_t(chart_slot_a_lanes(word)));
}

// Adds the stage's sounds and events to the level's cue set. It needs the finished schedules and
// lists, so the build calls it after the chart walk.
void prop_push_cues(PropStage* stage, PlayerLevel* level, const LevelDescriptor* descriptor) {
  CueSet* cues = &level->cues;
  const int32_t song = descriptor && descriptor->song ? descriptor->song->song_number : 0;
  play_schedule_lane_items(&stage->lane_items, cues, song);
  // The negative of the lead used to solve the groups in walk_group; the two must change together.
  play_mark_note_groups_on_timeline(cues, &stage->note_groups, -kGroupLead);
  // The props arrive with the main event; none while it never comes.
  const float t = stage->props.main_event.time;
  if (t < kPropNoTime) {
    const float row = t * stage->rows_per_second;
    const Mat34 m = env_prop_transform(&stage->props, row);
    snd_cue_push_at(cues, kCuePathArrives, CuePoint{m.r[0].w, m.r[1].w, m.r[2].w}, row, 1.0f);
  }
  const LaneEventList& e = stage->lane_events;
  if (e.span_count) {
    // Gives the sorting array back at the end of this block, leaving the build's own scratch below
    // it untouched.
    uint8_t* mark = arena_scratch_mark();
    const Span** order = arena_scratch_array<const Span*>(uint64_t(e.span_count));
    for (int32_t i = 0; i < e.span_count; ++i) order[i] = &e.spans[i];
    // Orders spans by launch row, time minus lead, which can differ from their order in the list:
    // time 20 with lead 8 launches at 12, before time 18 with lead 2 at 16. The stable sort keeps
    // list order for equal launches.
    std::stable_sort(order, order + e.span_count,
                     [](const Span* a, const Span* b) { return a->time - a->lead < b->time - b->lead; });
    for (int32_t i = 0; i < e.span_count; ++i) {
      const Span& s = *order[i];
      const Vec4 p = play_row_lane_to_screen(level->player, s.lead, s.lead, float(s.lane), float(s.lane));
      snd_cue_push_at(cues, kCueSpanLaunch, CuePoint{p.x, p.y, 0.0f}, s.time - s.lead, 1.0f);
    }
    arena_scratch_restore(mark);
  }
  env_push_prop_cues(&stage->props, cues);
}

// Counts each kind of content in the chart and allocates its array once from the arena, since the
// walk appends and never grows anything. It runs before the build's scratch mark. Empty kinds get
// a null pointer and a count of 0.
void prop_alloc(PropStage* stage, PlayerLevel* level) {
  const int32_t lanes = prop_lane_count();
  const int32_t holds = g_chart.words ? chart_count_hold_starts(&g_chart, lanes) : 0;
  ChartObjectList& c = stage->chart_objects;
  c = ChartObjectList{};
  c.items = holds > 0 ? static_cast<ChartObject*>(arena_alloc(sizeof(ChartObject) * size_t(holds), alignof(ChartObject))) : nullptr;
  c.count = holds;
  c.level = level;
  // Arena memory is given default values before the list's own reset works on it.
  for (int32_t i = 0; i < holds; ++i) c.items[i] = ChartObject{};
  stage_reset_chart_objects(&c);
  stage_build_beam_presets();
  const int32_t items = g_chart.words ? chart_count_lanes_of_kind(kChartKindItems, g_chart.row_count, g_chart.words) : 0;
  stage->lane_items = LaneItemList{
      items > 0 ? static_cast<LaneItem*>(arena_alloc(sizeof(LaneItem) * size_t(items), alignof(LaneItem))) : nullptr,
      items, level};
  play_build_note_groups(&stage->note_groups, level);
  const int32_t taps = g_chart.words ? chart_count_span_starts(&g_chart) : 0;
  // Each span start needs one span per row up to its end, cut off at the last row. A start on row
  // 10 ending on 14 adds 4; in a 100-row chart a start on 97 with no earlier end adds 2.
  int32_t spans = 0;
  for (int32_t r = 0; g_chart.words && r < g_chart.row_count; ++r)
    if (chart_event_class(g_chart.words[r]) == kChartEventSpanStart)
      spans += std::max(0, std::min(chart_next_span_end_row(r, &g_chart), g_chart.row_count - 1) - r);
  stage->lane_events = LaneEventList{
      taps > 0 ? static_cast<TapSpan*>(arena_alloc(sizeof(TapSpan) * size_t(taps), alignof(TapSpan))) : nullptr, 0, taps,
      spans > 0 ? static_cast<Span*>(arena_alloc(sizeof(Span) * size_t(spans), alignof(Span))) : nullptr, 0, spans};
}

// What the build made, for runs that watch the notes.
void prop_note_build(const PropStage* stage) {
  const StageProps& p = stage->props;
  int32_t rings = 0, items = 0, channels = 0;
  // An event time below kPropNoTime means the ring was given a place in the schedule.
  for (int32_t k = 0; k < kPropRings; ++k) rings += p.rings[k].event.time < kPropNoTime;
  for (int32_t k = 0; k < kPropItems; ++k) items += p.items[k].keys != nullptr;
  for (int32_t k = 0; k < kChannelProps; ++k) channels += p.channel_props[k].event.time < kPropNoTime;
  char text[160];
  std::snprintf(text, sizeof text, "prop stage built: movers %d, channel props %d, rings %d, items %d, refused %u",
                int(p.mover_count), int(channels), int(rings), int(items), unsigned(p.refused + stage->refused));
  os_harness_note(text);
}

// The order matters: the rate and arrays come first because the services copy from them, then the
// props, then the chart walk, which feeds the schedules. Finishing the schedules, attaching spans
// and pushing cues follow, and the first cover comes last. A null level still builds, with no
// judged notes and no cues.
void prop_build(StageObject* self, PlayerLevel* level, const LevelDescriptor* descriptor) {
  PropStage* stage = prop_self(self);
  stage->base.level = level;
  stage->base.notes = level ? level->notes.items : nullptr;
  stage->base.note_count = stage->base.notes ? level->notes.count : 0;
  // A missing or non-positive rate becomes 1, because the rate is divided by throughout.
  stage->rows_per_second =
      descriptor && descriptor->song && descriptor->song->rows_per_second > 0.0f ? descriptor->song->rows_per_second : 1.0f;
  stage->refused = 0;
  prop_alloc(stage, level);
  stage->services = prop_services(stage, descriptor);
  uint8_t* scratch = arena_scratch_mark();
  g_judged_suffix = count_judged_suffix();
  env_create_stage_props(&stage->props, prop_player(stage), &stage->services);
  PropWalk w{};
  w.stage = stage;
  w.plain = arena_scratch_array<PropPlainNote>(uint64_t(std::max(stage->base.note_count, 1)));
  w.spr = 1.0f / stage->rows_per_second;
  // Starts with the range inverted so that the first group sets both ends.
  w.group_min = kPropNoTime;
  w.group_max = -kPropNoTime;
  // -1 rather than 0, so that a hold can start on row 0.
  for (int32_t& b : w.busy) b = -1;
  const int32_t rows = g_chart.words ? g_chart.row_count : 0;
  for (int32_t r = 0; r < rows; ++r) {
    const ChartWord word = g_chart.words[r];
    const uint32_t cls = chart_event_class(word);
    // A row's event class and its slot kind are read separately, so one row can carry a note and
    // also items, a hold or a group.
    if (cls == kChartEventNote) walk_judged_note(&w, word, r);
    else if (cls == kChartEventSpanStart) walk_span(&w, word, r);
    switch (chart_slot_a_kind(word)) {
      case kChartKindItems: walk_lane_items(&w, word, r); break;
      case kChartKindHold: walk_holds(&w, word, r); break;
      case kChartKindGroup: walk_group(&w, word, r); break;
      default: break;
    }
  }
  // Still inverted means the chart had no group, so the rotation channels get 0 for both ends.
  if (w.group_min > w.group_max) w.group_min = w.group_max = 0.0f;
  env_key_prop_rotation_channels(&stage->props, w.group_min, w.group_max);
  env_finish_prop_schedules(&stage->props);
  // The plain notes' rays wait for play, where the items' drift runs.
  stage->plain = w.plain_count > 0 && arena_free_bytes() >= sizeof(PropPlainNote) * size_t(w.plain_count) + 64
                     ? static_cast<PropPlainNote*>(
                           arena_alloc(sizeof(PropPlainNote) * size_t(w.plain_count), alignof(PropPlainNote)))
                     : nullptr;
  // When the arena has no room for the list, the count is 0 and the plain notes are counted as
  // refused; they keep the distance from the walk.
  stage->plain_count = stage->plain ? w.plain_count : 0;
  stage->plain_done = 0;
  if (stage->plain) std::copy(w.plain, w.plain + w.plain_count, stage->plain);
  else stage->refused += uint32_t(w.plain_count);
  if (level) {
    play_attach_tap_spans(level, stage->lane_events.taps, stage->lane_events.tap_count);
    play_attach_spans(level, stage->lane_events.spans, stage->lane_events.span_count);
    prop_push_cues(stage, level, descriptor);
    // Rebuilt after the last cue has been pushed, while the cue set is still in staging.
    if (level->cues.staging) snd_cue_list_rebuild(&level->cues);
  }
  // Both build-time pointers are dropped before the scratch is restored; judged-note queries after
  // this count from the chart itself.
  stage->props.schedule = nullptr;
  g_judged_suffix = nullptr;
  arena_scratch_restore(scratch);
  // The notes that show from the song's start.
  stage_prop_cover(stage, 0.0f, false);
  prop_note_build(stage);
}

// Leaves plain_done and the notes' distances as they are, so notes already cast are not cast again
// on a restart.
void prop_reset(StageObject* self) {
  PropStage* stage = prop_self(self);
  stage_reset_chart_objects(&stage->chart_objects);
  play_reset_lane_items(&stage->lane_items);
  play_reset_note_groups(&stage->note_groups);
  env_reset_stage_props(&stage->props);
}

// Despite its name, time is in rows. The cover runs first, so that the notes and items coming into
// view are ready before anything is updated. The props count as going back if either the caller or
// the play says so.
void prop_update(StageObject* self, const LevelDescriptor*, float time, float ship_position, int32_t ship_lane,
                 bool reversed) {
  PropStage* stage = prop_self(self);
  stage_prop_cover(stage, time, true);
  play_update_note_groups(&stage->note_groups);
  env_update_stage_props(&stage->props, prop_frame(stage, reversed || play_went_back()));
  stage_update_chart_objects(&stage->chart_objects, time, ship_position, ship_lane, reversed);
  play_update_lane_items(&stage->lane_items, time, stage->rows_per_second, reversed);
}

void prop_settle(StageObject* self, float time) {
  PropStage* stage = prop_self(self);
  play_settle_lane_items(&stage->lane_items, time);
  stage_score_passed_objects(&stage->chart_objects, time);
  play_settle_note_groups(&stage->note_groups, time);
}

// Takes its time from the play clock, as it is given none, and always draws with the back flag
// off.
void prop_draw(StageObject* self, uint32_t layer, const LevelDescriptor*) {
  PropStage* stage = prop_self(self);
  env_draw_stage_props(&stage->props, prop_frame(stage, false), play_clock().now.rows);
  stage_draw_chart_objects(&stage->chart_objects);
  play_draw_note_groups(&stage->note_groups, layer);
  play_draw_lane_items(&stage->lane_items, layer, stage->rows_per_second);
}

// Fills the table slots for which this stage has nothing to do.
void prop_none(StageObject*) {}

// Returns -1 when no lane item is found at that time.
int32_t prop_lane_at(StageObject* self, float time) {
  const LaneItem* item = play_find_item_at_time(&prop_self(self)->lane_items, time);
  return item ? item->lane : -1;
}

LaneItemList* prop_lane_items(StageObject* self) { return &prop_self(self)->lane_items; }

// The cover is unbounded but without the extra share: a jump can land far ahead, and everything
// due there must be ready at once, before the passed content is skipped.
void prop_skip_to(StageObject* self, float time) {
  PropStage* stage = prop_self(self);
  stage_prop_cover(stage, time, false);
  play_skip_passed_lane_items(&stage->lane_items, time);
  stage_skip_chart_objects(&stage->chart_objects, time);
  play_skip_passed_note_groups(&stage->note_groups, time);
}

// Lane items are not saved; a full save cancels them instead, and prop_restore puts them back to
// state 0.
void prop_save(StageObject* self, bool full) {
  PropStage* stage = prop_self(self);
  stage_save_chart_objects(&stage->chart_objects);
  play_save_note_groups(&stage->note_groups);
  if (full) play_cancel_lane_items(&stage->lane_items);
}

void prop_restore(StageObject* self) {
  PropStage* stage = prop_self(self);
  stage_restore_chart_objects(&stage->chart_objects);
  play_restore_note_groups(&stage->note_groups);
  for (int32_t i = 0; i < stage->lane_items.count; ++i) stage->lane_items.items[i].state = 0;
}

// Filled by position, so the entries must follow the member order of StageOps.
constexpr StageOps kPropOps = {prop_build,      prop_reset,   prop_update,  prop_settle,
                               prop_draw,       prop_none,    prop_lane_at, prop_none,
                               prop_lane_items, prop_skip_to, prop_save,    prop_restore};

}  // namespace

const StageOps* stage_prop_ops() { return &kPropOps; }

void stage_mark_prop_stage_assets(LoadMaskArrays* masks) { env_mark_stage_prop_assets(masks, kPropStageLevel); }
