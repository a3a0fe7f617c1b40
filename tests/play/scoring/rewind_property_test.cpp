// Runs song slot 0 at every difficulty through the real song clock with a
// seeded script of presses, lane changes and rewinds, and checks that
// scoring and its undo stay exact.
#include <gtest/gtest.h>

#include "play/planner/planner.h"
#include "play/rewind_stand_ins.h"

namespace {
using level_test::g_actions;

// The route planner's wishes in place of the script's fire, lane and rewind.
const PlayActionSource kPlanned = {level_test::s_presses, level_test::s_down,       level_test::s_axis,
                                   level_test::s_frets,   level_test::s_axes,       level_test::s_tilt_power,
                                   play_planner_fire,     play_planner_lane,        play_planner_rewind,
                                   nullptr};
using level_test::LevelTest;

struct Totals {
  int64_t score;
  int32_t fuel;
  int32_t counters[kStatCounters];
};

bool counts(const ScoredEvent& event) { return !event.empty() && event.time < 1e30f; }

void add(Totals* totals, const ScorePart& part, uint8_t type) {
  totals->score += int64_t(part.points) * part.multiplier;
  totals->fuel += part.fuel_change;
  const int32_t c = kEventTypeRows[type].counter;
  if (c != kStatCounters) totals->counters[c] += 1;
}

bool caught_class(const JudgedNote& note) { return note.state == kNoteCaught || (note.state == kNoteDone && note.caught); }
bool missed_class(const JudgedNote& note) { return note.state == kNoteMissed || (note.state == kNoteDone && !note.caught); }

struct Snapshot {
  std::vector<JudgedNote> notes;
  std::vector<BadShot> shots;
  std::vector<HitMarker> markers;
  std::vector<LaneItem> items;
  std::vector<NoteRun> runs;
  PowerWindowList power;
  std::vector<TapSpan> spans;
  std::vector<TapTick> ticks[2];
  std::vector<ScorePopup> popups;
};

// A run's result counts once applied: a seek's mark never was.
bool run_counts(const NoteRun& run) { return counts(run.result) && !(run.flags & kRunSkipped); }

class RewindProperty : public LevelTest {
 protected:
  // The stats as the start values plus what the held events applied.
  void check_totals(const char* when) {
    const PlayerLevel& l = level();
    Totals t = {start_score_, int32_t(l.stats.fuel_capacity), {}};
    for (int k = 0; k < kStatCounters; ++k) t.counters[k] = start_counters_[k];
    for (int32_t i = 0; i < l.notes.count; ++i)
      if (counts(l.notes.items[i].event)) add(&t, l.notes.items[i].event.part, l.notes.items[i].event.type);
    for (int32_t i = 0; i < l.bad_shots.count; ++i) add(&t, l.bad_shots.items[i].part, l.bad_shots.items[i].type);
    if (lane_items_)
      for (const LaneItem& item : g_item_storage)
        if (item.scored_applied && counts(item.scored)) add(&t, item.scored.part, item.scored.type);
    for (uint32_t i = 0; i < l.note_track.count; ++i)
      if (run_counts(l.note_track.runs[i])) add(&t, l.note_track.runs[i].result.part, l.note_track.runs[i].result.type);
    // Pickups are permanent: their logged changes join the sums.
    if (l.pickups) {
      t.score += l.pickups->score_given;
      t.fuel += l.pickups->fuel_given;
    }
    const ItemStage& hz = g_item_stage;
    if (lane_items_ && g_hazards) {
      for (int32_t i = 0; i < hz.dodges.count; ++i)
        if (hz.dodges.items[i].applied && counts(hz.dodges.items[i].scored))
          add(&t, hz.dodges.items[i].scored.part, hz.dodges.items[i].scored.type);
      for (int32_t i = 0; i < hz.groups.count; ++i)
        if (hz.groups.groups[i].applied && counts(hz.groups.groups[i].scored))
          add(&t, hz.groups.groups[i].scored.part, hz.groups.groups[i].scored.type);
    }
    if (tap_spans_ || chart_spans_)
      for (int p = 0; p < 2; ++p)
        for (int32_t k = 0; k < l.tap_spans->pool_count[p]; ++k) {
          const TapTick& tick = l.tap_spans->pools[p][k];
          if (!tick.skipped && counts(tick.event)) add(&t, tick.event.part, tick.event.type);
        }
    bool ok = t.score == l.stats.score && t.fuel == l.stats.fuel;
    for (int k = 0; k < kStatCounters; ++k) ok = ok && t.counters[k] == l.stats.counters[k];
    if (!ok) {
      ++mismatches_;
      if (mismatches_ < 5)
        ADD_FAILURE() << when << " at rows " << g_play.clock.now.rows << ": score " << l.stats.score << " expected "
                      << t.score << ", fuel " << int(l.stats.fuel) << " expected " << t.fuel;
    }
  }

  Snapshot snapshot() const {
    const PlayerLevel& l = g_play.levels[0];
    Snapshot s;
    s.notes.assign(l.notes.items, l.notes.items + l.notes.count);
    s.shots.assign(l.bad_shots.items, l.bad_shots.items + l.bad_shots.count);
    s.markers.assign(l.markers.items, l.markers.items + l.markers.count);
    if (lane_items_) s.items = g_item_storage;
    s.runs.assign(l.note_track.runs, l.note_track.runs + l.note_track.count);
    s.power = g_power_windows;
    if (tap_spans_ || chart_spans_) {
      s.spans = g_tap_storage;
      for (int p = 0; p < 2; ++p)
        s.ticks[p].assign(l.tap_spans->pools[p], l.tap_spans->pools[p] + l.tap_spans->pool_count[p]);
    }
    s.popups.assign(l.popups->entries, l.popups->entries + l.popups->count);
    return s;
  }

  // The last forward state, run back to t by the undo rules, against now.
  void check_rewound(const Snapshot& snapshot, float value) {
    const PlayerLevel& l = level();
    bool ok = true;
    for (size_t i = 0; i < snapshot.notes.size(); ++i) {
      const JudgedNote& was = snapshot.notes[i];
      const JudgedNote& now = l.notes.items[i];
      const bool undone = (caught_class(was) && was.event.time - 3.0f > value) ||
                          (missed_class(was) && was.event.time >= value);
      if (undone || was.state == kNotePending) {
        ok = ok && now.state == kNotePending && now.event.empty();
      } else {
        ok = ok && caught_class(now) == caught_class(was) && missed_class(now) == missed_class(was) &&
             now.event.time == was.event.time && now.event.type == was.event.type &&
             now.event.part.points == was.event.part.points &&
             now.event.part.multiplier == was.event.part.multiplier &&
             now.event.part.fuel_change == was.event.part.fuel_change;
      }
      if (!ok) {
        ++mismatches_;
        if (mismatches_ < 5)
          ADD_FAILURE() << "note " << i << " at t " << value << ": was state " << was.state << " event "
                        << was.event.time << "/" << int(was.event.type) << ", now " << now.state << " "
                        << now.event.time << "/" << int(now.event.type);
        return;
      }
    }
    for (size_t i = 0; i < snapshot.items.size(); ++i) {
      const LaneItem& was = snapshot.items[i];
      const LaneItem& now = g_item_storage[i];
      // A hit at or after t reopens; a pass after t is taken back; what
      // stays keeps its event exactly.
      const bool undone = (was.scored.type == 13 && was.scored.time >= value) ||
                          (was.scored.type == 14 && was.scored.time > value);
      const bool same = now.scored.time == was.scored.time && now.scored.type == was.scored.type &&
                        now.scored.part.points == was.scored.part.points &&
                        now.scored.part.multiplier == was.scored.part.multiplier &&
                        now.scored.part.fuel_change == was.scored.part.fuel_change;
      const bool item_ok = undone ? now.scored.empty() && (was.scored.type == 14 || now.state == kLaneItemPending)
                                  : same && (was.state != kLaneItemPending || now.state == kLaneItemPending);
      if (!item_ok) {
        ++mismatches_;
        if (mismatches_ < 5)
          ADD_FAILURE() << "lane item " << i << " at t " << value << ": was state " << was.state << " event "
                        << was.scored.time << "/" << int(was.scored.type) << ", now " << now.state << " "
                        << now.scored.time << "/" << int(now.scored.type);
        return;
      }
    }
    for (size_t i = 0; i < snapshot.runs.size(); ++i) {
      const NoteRun& was = snapshot.runs[i];
      const NoteRun& now = l.note_track.runs[i];
      // A success is taken back once time is more than 3 rows before it, a
      // failure as soon as time is at or before it.
      const bool undone = !was.result.empty() && (was.result.type == kRunSuccessType
                                                       ? was.result.time - kRunUndoKeepRows > value
                                                       : was.result.time >= value);
      const bool same = now.result.time == was.result.time && now.result.type == was.result.type &&
                        now.result.part.points == was.result.part.points &&
                        now.result.part.multiplier == was.result.part.multiplier &&
                        now.result.part.fuel_change == was.result.part.fuel_change;
      if (undone ? !now.result.empty() : (!was.result.empty() && !same)) {
        ++mismatches_;
        if (mismatches_ < 5)
          ADD_FAILURE() << "run " << i << " at t " << value << ": was " << was.result.time << "/"
                        << int(was.result.type) << ", now " << now.result.time << "/" << int(now.result.type);
        return;
      }
    }
    check_power_rewound(snapshot.power, value);
    if (lane_items_ && g_hazards) {
      // No dodge or group event and no segment hit at or after t.
      const ItemStage& hz = g_item_stage;
      int late = 0;
      for (int32_t i = 0; i < hz.dodges.count; ++i)
        late += !hz.dodges.items[i].scored.empty() && hz.dodges.items[i].scored.time >= value;
      for (int32_t i = 0; i < hz.groups.count; ++i) {
        const NoteGroup& g = hz.groups.groups[i];
        late += !g.scored.empty() && g.scored.time >= value;
        for (int32_t k = 0; k < g.count; ++k)
          late += g.segments[k].hit_time >= value && g.segments[k].hit_time < kSegmentUntouched;
      }
      if (late) {
        ++mismatches_;
        if (mismatches_ < 5) ADD_FAILURE() << late << " hazard events or segment hits at or after " << value;
      }
    }
    // Each span keeps exactly its ticks up to t, in the same pool places.
    for (size_t i = 0; i < snapshot.spans.size(); ++i) {
      const TapSpan& was = snapshot.spans[i];
      const TapSpan& now = g_tap_storage[i];
      const std::vector<TapTick>& pool = snapshot.ticks[i & 1];
      int32_t kept = was.tick_begin;
      if (was.state != kTapIdle)
        while (kept < was.tick_end && pool[size_t(kept)].event.time <= value) ++kept;
      bool span_ok = was.state == kTapIdle ? now.state == kTapIdle : now.tick_end == kept;
      for (int32_t k = now.tick_begin; span_ok && now.state != kTapIdle && k < now.tick_end; ++k) {
        const ScoredEvent& a = level().tap_spans->pools[i & 1][k].event;
        const ScoredEvent& b = pool[size_t(k)].event;
        span_ok = a.time == b.time && a.type == b.type && a.part.points == b.part.points &&
                  a.part.multiplier == b.part.multiplier && a.part.fuel_change == b.part.fuel_change;
      }
      if (!span_ok) {
        ++mismatches_;
        if (mismatches_ < 5)
          ADD_FAILURE() << "tap span " << i << " at t " << value << ": was state " << was.state << " ticks "
                        << was.tick_end - was.tick_begin << ", now " << now.state << " "
                        << now.tick_end - now.tick_begin << " expected end " << kept;
        return;
      }
    }
    size_t shots = 0;
    while (shots < snapshot.shots.size() && snapshot.shots[shots].time <= value) ++shots;
    int32_t markers = 0;
    for (const HitMarker& m : snapshot.markers) markers += m.kind == kMarkerMiss ? m.time < value : m.time <= value;
    // The pop-ups left are exactly the forward ones at or before t, in order.
    size_t popups = 0;
    while (popups < snapshot.popups.size() && snapshot.popups[popups].time <= value) ++popups;
    bool popups_ok = int32_t(popups) == l.popups->count;
    for (size_t i = 0; popups_ok && i < popups; ++i)
      popups_ok = std::memcmp(&snapshot.popups[i], &l.popups->entries[i], sizeof(ScorePopup)) == 0;
    if (!popups_ok) {
      ++mismatches_;
      if (mismatches_ < 5)
        ADD_FAILURE() << "at t " << value << ": pop-ups " << l.popups->count << " expected " << popups;
    }
    if (int32_t(shots) != l.bad_shots.count || markers != l.markers.count) {
      ++mismatches_;
      if (mismatches_ < 5)
        ADD_FAILURE() << "at t " << value << ": bad shots " << l.bad_shots.count << " expected " << shots
                      << ", markers " << l.markers.count << " expected " << markers;
    }
  }

  // Windows that start after t are gone with their charges back (up to the
  // cap); the span is the window holding t, else the forward one, cleared
  // when the active window went.
  void check_power_rewound(const PowerWindowList& was, float time) {
    const PowerWindowList& now = g_power_windows;
    int32_t kept = was.count;
    bool active_gone = false;
    while (kept > 0 && time < was.windows[kept - 1].start) {
      active_gone = active_gone || was.active == &g_power_windows.windows[kept - 1];
      --kept;
    }
    const int32_t charges = std::min<int32_t>(kPowerChargeCap, was.charges[0] + (was.count - kept));
    float span_start = active_gone ? kPowerNoSpan : was.span_start, span_end = active_gone ? kPowerNoSpan : was.span_end;
    for (int32_t i = 0; i < kept; ++i)
      if (was.windows[i].start <= time && time <= was.windows[i].end) {
        span_start = was.windows[i].start;
        span_end = was.windows[i].end;
      }
    const bool removed = kept < was.count;
    if (now.count != kept || (removed && now.charges[0] != charges) || (!removed && now.charges[0] != was.charges[0]) ||
        now.span_start != span_start || now.span_end != span_end) {
      ++mismatches_;
      if (mismatches_ < 5)
        ADD_FAILURE() << "power at t " << time << ": count " << now.count << " expected " << kept << ", charges "
                      << int(now.charges[0]) << " expected " << charges << ", span " << now.span_start << " "
                      << now.span_end << " expected " << span_start << " " << span_end;
    }
    windows_seen_ = std::max(windows_seen_, was.count);
    windows_removed_ += removed;
  }

  struct Result {
    int rewinds;
    int frames;
    float song_seconds;  // where the run stopped
    int caught, missed, bad_shots;
    int lane_steps;
    int32_t min_path_count;  // fewest live ship path samples seen
    int items_hit, items_passed;
    int runs_ridden, runs_broken;
    int hazards_struck, segments_hit;
    int ticks, span_failures;
    int popups_dropped;  // pop-ups a rewind took back
  };

  // A span of 4-12 rows in a seeded lane every 30 rows or so.
  void use_seeded_tap_spans(uint32_t seed) {
    std::mt19937 rng(seed ^ 0x5eedu);
    g_tap_storage.clear();
    for (float at = 24.0f; at < 1400.0f && g_tap_storage.size() < 48; at += 24.0f + float(rng() % 12)) {
      TapSpan span{};
      span.start = at;
      span.end = at + 4.0f + float(rng() % 9);
      span.lane = int32_t(rng() % uint32_t(g_chart.lane_count));
      g_tap_storage.push_back(span);
    }
    play_attach_tap_spans(&level(), g_tap_storage.data(), int32_t(g_tap_storage.size()));
  }

  // The chart's own held spans as the song's stage makes them, so that the
  // planner's taps along them land in a span rather than as stray shots.
  void use_chart_tap_spans() {
    g_tap_storage.clear();
    for (int32_t r = 0; r < g_chart.row_count; ++r) {
      if (chart_event_class(g_chart.words[r]) != kChartEventSpanStart) continue;
      int32_t end = r + 1;
      while (end < g_chart.row_count && chart_event_class(g_chart.words[end]) != kChartEventSpanEnd) ++end;
      TapSpan span{};
      span.start = float(r);
      span.end = float(end);
      span.lane = int32_t(chart_event_param(g_chart.words[r]));
      g_tap_storage.push_back(span);
    }
    play_attach_tap_spans(&level(), g_tap_storage.data(), int32_t(g_tap_storage.size()));
  }

  Result run(int difficulty, uint64_t modifiers, int wanted_rewinds, int prefill_bad_shots, uint32_t seed,
             bool full_ship_path = false) {
    if (song_stems_ && !mixed_stems_) {
      // The first song's own stems: virtual 240 s instances in its slots
      // 18-21, stepped after each game frame as the engine does.
      snd_reset_samples();
      snd_events_init(1);
      snd_reset_slots();
      snd_register_sample_info(nullptr, 240 * 48000, 48000, false, true);
      static const uint8_t def[] = {0, 1, 0, 0, 0x01, 0, 0, 0};
      const int32_t ev = snd_event_for_definition(def, sizeof def, 8, 0);
      for (uint8_t slot : kSongInfos[0].ids) snd_bind_slot(slot, ev, 1.0f, 1.0f);
      play_set_song_stems(&kMusicStems);
    }
    if (mixed_stems_) {
      // The same slots over the real stems, in memory, heard through the
      // offline mixer: slot 19 and 21 the base, 18 lead A, 20 lead B.
      snd_reset_samples();
      snd_events_init(1);
      snd_voices_init();
      snd_reset_slots();
      EXPECT_TRUE(snd_engine_open_sink(MIX_SINK_OFFLINE, 48000, 2));
      int32_t events[3];
      for (int k = 0; k < 3; ++k) {
        for (int copy = 0; copy < 2; ++copy) {
          const std::vector<uint8_t>& r = mixed_stem_records()[2 * k + copy];
          snd_set_sample_memory(snd_register_sample(r.data(), r.size()));
        }
        // One variation: the forward sample, its reference the reversed one.
        mixed_defs_[k] = {0x01, 1, 0, 0, 0x01, 0, uint8_t(2 * k), 0, uint8_t(2 * k + 1), 0, 0, 0};
        events[k] = snd_event_for_definition(mixed_defs_[k].data(), mixed_defs_[k].size(), 4, 0);
      }
      snd_alloc_event_slots();
      const int32_t by_slot[4] = {events[0], events[1], events[0], events[2]};  // kSongInfos[0].ids order
      for (int i = 0; i < 4; ++i) EXPECT_TRUE(snd_bind_slot(kSongInfos[0].ids[i], by_slot[i], 1.0f, 1.0f));
      play_set_song_stems(&kMusicStems);
      mixed_peak_ = mixed_drift_ = 0.0f;
      steady_frames_ = 0;
    }
    if (lane_items_) play_set_stage_factory(item_stage_make);
    start(difficulty, modifiers);
    PlayerLevel& l = level();
    // Every note may carry a pickup (the modifiers came after the notes).
    if (press_power_ || no_pickups_)
      for (int32_t i = 0; i < l.notes.count; ++i) l.notes.items[i].pickup_eligible = press_power_;
    if (tap_spans_) use_seeded_tap_spans(seed);
    if (chart_spans_) use_chart_tap_spans();
    // The lead state of the forward pass by song time, for each rewind's end.
    std::vector<std::pair<float, bool>> lead_history;
    mismatches_ = 0;
    start_score_ = l.stats.score;
    for (int k = 0; k < kStatCounters; ++k) start_counters_[k] = l.stats.counters[k];
    // A nearly full bad-shot list: filler entries long before the song.
    for (int i = 0; i < prefill_bad_shots; ++i) {
      l.bad_shots.items[i] = {-1000.0f + float(i) * 0.01f, {0, 1, 0}, 3};
      l.stats.counters[24] += 1;
    }
    l.bad_shots.count = prefill_bad_shots;
    // A full ship path: samples long before the song after the anchor, so
    // the play's first recorded motion compacts it.
    if (full_ship_path) {
      ShipPath& path = l.ship->path;
      const float lane = float(l.ship->steer.lane);
      for (int32_t i = path.count; i < kShipPathCapacity; ++i)
        path.samples[i] = {-1000.0f + float(i) * 0.01f, lane, lane, 0.0f};
      path.count = path.recorded_end = kShipPathCapacity;
    }
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const float window = kJudgeWindows[difficulty] * 6.6666665f;
    Result r = {};
    r.min_path_count = kShipPathCapacity;
    int phase_frames = 60 + int(u(rng) * 180.0f);
    bool rewinding_phase = false;
    int32_t lane = 0;
    int lane_hold = 0;
    bool was_back = false;
    bool fire_down = true;
    Snapshot forward;
    float last_rows = g_play.clock.now.rows;
    if (planned_) {
      // The menus' planner plays in autoplay; the script only watches.
      g_play.play_mode = kPlayModeAutoplay;
      g_play_actions = &kPlanned;
      const PlanChart chart = g_lane_planner.chart;
      play_init_planner(&g_lane_planner, &kPlannerAutoplayParams, chart, g_lane_planner.rows_per_second, seed);
    }
    while (r.rewinds < wanted_rewinds && r.frames < 400000 && g_play.clock.song_seconds < 235.0f &&
           (!planned_ || g_play.result == kOutcomePlaying)) {
      if (!planned_) {
        // The script: rewinds of random length between forward stretches.
        if (--phase_frames <= 0) {
          rewinding_phase = !rewinding_phase;
          phase_frames = rewinding_phase ? 10 + int(u(rng) * 170.0f) : 30 + int(u(rng) * 150.0f);
        }
        g_actions.down[kActionRewind] = rewinding_phase;
        // Aim at the next pending note, now and then the wrong lane; press
        // around its time (early, late, or not at all), and at random.
        const JudgedNote* next = nullptr;
        for (int32_t i = 0; i < l.notes.count; ++i)
          if (l.notes.items[i].state == kNotePending && l.notes.items[i].time >= g_play.clock.now.rows - window) {
            next = &l.notes.items[i];
            break;
          }
        if (--lane_hold <= 0) {
          lane = next && u(rng) < 0.85f ? next->lane : int32_t(u(rng) * float(g_chart.lane_count)) % g_chart.lane_count;
          lane_hold = 5 + int(u(rng) * 20.0f);
        }
        // Now and then a run is ridden: its lane, a press at its start and
        // fire held through it; every second is left, from another lane.
        const NoteRun* ride = nullptr;
        for (uint32_t i = 0; press_power_ && i < l.note_track.count; ++i) {
          const NoteRun& run = l.note_track.runs[i];
          if (g_play.clock.now.rows < float(run.end) && g_play.clock.now.rows > float(run.start) - 4.0f) {
            ride = i % 2 == 0 ? &run : nullptr;
            if (!ride) lane = (run.lane + 1) % g_chart.lane_count;
            break;
          }
        }
        if (ride) {
          lane = ride->lane;
          fire_down = true;
          if (std::fabs(g_play.clock.now.rows - float(ride->start)) < 0.5f * window) g_actions.presses[kActionFire] = 1;
        }
        // The ship steers by the keyboard's lane steps, one new step a frame.
        const int32_t steered = l.ship->steer.lane;
        const int32_t step = lane > steered ? kActionLaneUp : lane < steered ? kActionLaneDown : -1;
        g_actions.down[kActionLaneUp] = step == kActionLaneUp;
        g_actions.down[kActionLaneDown] = step == kActionLaneDown;
        if (step != -1) g_actions.presses[step] = 1;
        // Drum the span the ship is in or about to enter; every third span is
        // left alone and fails.
        if (tap_spans_) {
          for (size_t j = 0; j < g_tap_storage.size(); ++j) {
            const TapSpan& span = g_tap_storage[j];
            if (span.start - 3.0f > g_play.clock.now.rows || g_play.clock.now.rows >= span.end) continue;
            if (j % 3 != 2) {
              lane = span.lane;
              if (l.tap_spans->in_span && u(rng) < 0.2f) g_actions.presses[kActionFire] = 1;
            }
            break;
          }
        }
        const bool near = next && std::fabs(next->time - g_play.clock.now.rows) < 1.2f * window;
        if ((near && u(rng) < 0.07f) || u(rng) < 0.01f) g_actions.presses[kActionFire] = 1;
        // Fire is held now and then to ride the runs.
        if (u(rng) < 0.03f) fire_down = !fire_down;
        g_actions.down[kActionFire] = fire_down || ride;
        if (press_power_ && u(rng) < 0.01f) g_actions.presses[kActionPower] = 1;
      }
      if (!was_back) forward = snapshot();
      frame();
      if (mixed_stems_) {
        mix_frame();
      } else if (song_stems_) {
        snd_update_instances(level_test::kDt);
      }
      ++r.frames;
      const bool back = g_play.went_back();
      if (back) {
        check_rewound(forward, g_play.clock.now.rows);
        r.popups_dropped += int(forward.popups.size()) - l.popups->count > 0 ? 1 : 0;
      }
      if (back && !was_back) ++r.rewinds;
      if (song_stems_) check_lead(&lead_history, back, was_back);
      was_back = back;
      check_totals(back ? "back" : "forward");
      r.min_path_count = std::min(r.min_path_count, l.ship->path.count);
      if (tap_spans_) {
        // The most ticks and failures held at once.
        int ticks = 0, failures = 0;
        for (int p = 0; p < 2; ++p)
          for (int32_t k = 0; k < l.tap_spans->pool_count[p]; ++k) {
            ticks += l.tap_spans->pools[p][k].event.type >= 7 && l.tap_spans->pools[p][k].event.type <= 9;
            failures += l.tap_spans->pools[p][k].event.type == 10;
          }
        r.ticks = std::max(r.ticks, ticks);
        r.span_failures = std::max(r.span_failures, failures);
      }
      const float top = float(g_chart.lane_count - 1);
      if (!(l.ship->steer.position >= -1e-3f && l.ship->steer.position <= top + 1e-3f)) {
        ++mismatches_;
        if (mismatches_ < 5) ADD_FAILURE() << "ship at " << l.ship->steer.position << " rows " << g_play.clock.now.rows;
      }
      last_rows = g_play.clock.now.rows;
      if (mismatches_ > 20) break;
    }
    (void)last_rows;
    for (int32_t i = 0; i < l.notes.count; ++i) {
      r.caught += caught_class(l.notes.items[i]);
      r.missed += missed_class(l.notes.items[i]);
    }
    for (uint32_t i = 0; i < l.note_track.count; ++i) {
      r.runs_ridden += l.note_track.runs[i].result.type == kRunSuccessType;
      r.runs_broken += l.note_track.runs[i].result.type == kRunFailureType;
    }
    r.bad_shots = l.bad_shots.count - prefill_bad_shots;
    r.lane_steps = l.input.press_steps;
    if (lane_items_) {
      for (const LaneItem& item : g_item_storage) {
        r.items_hit += item.scored.type == 13;
        r.items_passed += item.scored.type == 14 && item.scored_applied;
      }
      for (int32_t i = 0; g_hazards && i < g_item_stage.dodges.count; ++i)
        r.hazards_struck += g_item_stage.dodges.items[i].scored.type == kEventDodgeStruck;
      for (int32_t i = 0; g_hazards && i < g_item_stage.groups.count; ++i) {
        const NoteGroup& g = g_item_stage.groups.groups[i];
        r.hazards_struck += g.scored.type == kEventFanHit;
        for (int32_t k = 0; k < g.count; ++k) r.segments_hit += g.segments[k].hit_time < kSegmentUntouched;
      }
    }
    r.song_seconds = g_play.clock.song_seconds;
    play_leave_song();
    play_set_stage_factory(nullptr);
    play_set_song_stems(nullptr);
    if (mixed_stems_) {
      snd_voices_shutdown();
      snd_engine_close();
    }
    return r;
  }

  // The audio layer's frame as the game runs it after the play's, then the
  // mixer renders the same 1/60 s: the voices move with the injected clock.
  void mix_frame() {
    snd_begin_operation_set();
    snd_stream_step(level_test::kDt);
    snd_update_instances(level_test::kDt);
    snd_update_voices();
    snd_commit_operation_set();
    mix_render(mixed_out_.data(), kMixedFramesPerTick);
    for (float x : mixed_out_) mixed_peak_ = std::fmax(mixed_peak_, std::fabs(x));
    // How far the heard position is from the clock's, in forward play once
    // the stems have run a while in one direction.
    const bool forward = !g_play.went_back() && g_song_music.stems.forward;
    steady_frames_ = forward ? steady_frames_ + 1 : 0;
    if (steady_frames_ > 30 && !g_play.music_start_pending()) {
      const float heard = music_stems_position(&g_song_music.stems);
      const float wanted = g_play.options.calibration + g_play.clock.now.seconds;
      if (heard >= 0.0f && wanted < g_song_music.stems.length - 1.0f)
        mixed_drift_ = std::fmax(mixed_drift_, std::fabs(heard - wanted));
    }
  }

  // Forward frames record the lead state by song time; a frame that runs
  // the reversed music in step must show the state the forward pass had
  // before that time (the entries at or after it are dropped).
  void check_lead(std::vector<std::pair<float, bool>>* history, bool back, bool was_back) {
    (void)was_back;
    const float t = g_play.clock.now.seconds;
    if (!back) {
      while (!history->empty() && history->back().first > t) history->pop_back();
      history->emplace_back(t, g_run_log.in_success);
      return;
    }
    while (!history->empty() && history->back().first >= t) history->pop_back();
    const bool synced = g_song_music.stems.forward == 0 && !g_play.music_start_pending();
    lead_checks_ += synced;
    lead_flips_ = std::max(lead_flips_, g_run_log.count - 1);
    if (synced && !history->empty() && history->back().second != g_run_log.in_success) {
      ++mismatches_;
      if (mismatches_ < 5)
        ADD_FAILURE() << "lead going back at " << t << ": " << g_run_log.in_success << ", forward "
                      << history->back().second << " at " << history->back().first;
    }
  }

  bool planned_ = false;      // the route planner plays in place of the script
  bool press_power_ = false;  // every note carries a pickup; the script asks for power windows
  bool no_pickups_ = false;   // no note carries one
  int32_t windows_seen_ = 0;
  int windows_removed_ = 0;
  bool lane_items_ = false;  // the stand-in stage's lane items join the play
  bool tap_spans_ = false;  // seeded tap spans join the play
  bool chart_spans_ = false;  // the chart's held spans join the play
  bool song_stems_ = false;
  bool mixed_stems_ = false;  // the real stems through the offline mixer
  std::array<uint8_t, 12> mixed_defs_[3] = {};
  std::vector<float> mixed_out_ = std::vector<float>(kMixedFramesPerTick * 2);
  float mixed_peak_ = 0.0f;
  float mixed_drift_ = 0.0f;  // seconds, in steady forward play
  int steady_frames_ = 0;
  int lead_checks_ = 0;
  int32_t lead_flips_ = 0;  // most run-log entries seen going back

  int64_t start_score_ = 0;
  int32_t start_counters_[kStatCounters] = {};
  int mismatches_ = 0;
};

// Every note carries a pickup and the power input is pressed now and then:
// pickups stay as logged, windows and their charges go back exactly.
TEST_F(RewindProperty, PickupsAndPowerWindowsKeepUndoExact) {
  press_power_ = true;
  int ridden = 0, broken = 0;
  for (int d = 0; d < kDifficulties; d += 2) {
    SCOPED_TRACE(testing::Message() << "difficulty " << d);
    const Result r = run(d, 2, 300, 0, 77u + uint32_t(d));
    EXPECT_EQ(mismatches_, 0);
    ridden += r.runs_ridden;
    broken += r.runs_broken;
  }
  EXPECT_GT(ridden, 0);
  EXPECT_GT(broken, 0);
  EXPECT_GT(windows_seen_, 1);
  EXPECT_GT(windows_removed_, 0);
}

// Play type 2 (free rewinds): 500 rewinds per difficulty.
TEST_F(RewindProperty, FreeRewindsUndoExactlyAtEveryDifficulty) {
  for (int d = 0; d < kDifficulties; ++d) {
    SCOPED_TRACE(testing::Message() << "difficulty " << d);
    const Result r = run(d, 2, 500, 0, 1234u + uint32_t(d));
    EXPECT_EQ(mismatches_, 0);
    EXPECT_GE(r.rewinds, 100);
    EXPECT_GT(r.caught, 0);
    EXPECT_GT(r.missed, 0);
    EXPECT_GT(r.bad_shots, 0);
    EXPECT_GT(r.lane_steps, 0);
    EXPECT_GT(r.popups_dropped, 0) << "rewinds took pop-ups back";
  }
}

// The menus' route planner playing slot 0 in autoplay with a fixed seed and
// its ten charges: its own rewinds and clean replays undo exactly. (Whether
// it finishes the song is the stage's autoplay test's: the stand-in stage
// here is not the song's.)
TEST_F(RewindProperty, ThePlannersRewindsUndoExactlyAtEveryDifficulty) {
  planned_ = true;
  for (int d = 0; d < kDifficulties; ++d) {
    SCOPED_TRACE(testing::Message() << "difficulty " << d);
    const Result r = run(d, 0, 1 << 30, 0, 9u);
    EXPECT_EQ(mismatches_, 0);
    EXPECT_GE(r.rewinds, 5);
    EXPECT_GT(r.caught, 50);
  }
}

// The same with free rewinds (play type 2). On the bare stand-in stage the
// taps along the chart's held spans are stray shots, so even a clean replay
// fails there: the planner must not rewind such a failure again (it did, for
// ever). With the chart's spans in the play it plays on to the song's end.
// (Seed 10: on the sparse easy charts seed 9's planner fails too seldom to
// rewind five times.)
TEST_F(RewindProperty, ThePlannerWithFreeRewindsNeverLoopsAndPlaysToTheSongsEnd) {
  planned_ = true;
  for (const bool spans : {false, true}) {
    chart_spans_ = spans;
    for (int d = 0; d < kDifficulties; ++d) {
      SCOPED_TRACE(testing::Message() << "difficulty " << d << (spans ? ", the chart's spans" : ", bare stage"));
      const Result r = run(d, 2, 1 << 30, 0, 10u);
      EXPECT_EQ(mismatches_, 0);
      EXPECT_LT(r.rewinds, 300);
      if (spans) {
        EXPECT_GE(r.song_seconds, 235.0f) << "after " << r.rewinds << " rewinds";
        EXPECT_GE(r.rewinds, 5);
        EXPECT_GT(r.caught, 50);
      } else {
        EXPECT_GT(r.song_seconds, 30.0f) << "past the first held span's passage";
      }
    }
  }
}

// With charges: ten, then no more rewinds start.
TEST_F(RewindProperty, ChargedRewindsUndoExactly) {
  no_pickups_ = true;  // no rewind charges won on the way
  for (int d = 0; d < kDifficulties; d += 5) {
    SCOPED_TRACE(testing::Message() << "difficulty " << d);
    const Result r = run(d, 0, 500, 0, 99u + uint32_t(d));
    EXPECT_EQ(mismatches_, 0);
    EXPECT_GE(r.rewinds, 5);
    EXPECT_LE(r.rewinds, 12);
  }
}

// With the song's own stems following the clock: the same exact undo, and
// the lead state of each rewind's end is the forward pass's.
TEST_F(RewindProperty, WithTheSongsOwnStemsTheLeadStateRewindsToo) {
  song_stems_ = true;
  for (int d = 0; d < kDifficulties; d += 5) {
    SCOPED_TRACE(testing::Message() << "difficulty " << d);
    lead_checks_ = lead_flips_ = 0;
    const Result r = run(d, 2, 200, 0, 555u + uint32_t(d));
    EXPECT_EQ(mismatches_, 0);
    EXPECT_GE(r.rewinds, 50);
    EXPECT_GT(lead_checks_, 1000);
    EXPECT_GT(lead_flips_, 2) << "failures and successes were logged and rewound";
  }
}

// The same with the song's real stems sounding through the offline mixer,
// which renders each frame's time after the play's frame.
TEST_F(RewindProperty, WithTheRealStemsMixedTheLeadStateRewindsToo) {
  song_stems_ = mixed_stems_ = true;
  for (int d = 0; d < kDifficulties; d += 5) {
    SCOPED_TRACE(testing::Message() << "difficulty " << d);
    lead_checks_ = lead_flips_ = 0;
    const Result r = run(d, 2, 200, 0, 777u + uint32_t(d));
    EXPECT_EQ(mismatches_, 0);
    EXPECT_GE(r.rewinds, 50);
    EXPECT_GT(lead_checks_, 1000);
    EXPECT_GT(lead_flips_, 2) << "failures and successes were logged and rewound";
    EXPECT_GT(mixed_peak_, 0.05f) << "the stems were heard";
    // The heard position keeps within a few frames of the clock's, well
    // inside the drift the sync tolerates before it seeks.
    EXPECT_GT(mixed_drift_, 0.0f) << "steady forward play was measured";
    EXPECT_LE(mixed_drift_, 0.05f);
  }
}

// Lane items in the seeded lanes: hits and passes undo exactly too.
TEST_F(RewindProperty, LaneItemsUndoExactlyAtEveryDifficulty) {
  lane_items_ = true;
  for (int d = 0; d < kDifficulties; ++d) {
    SCOPED_TRACE(testing::Message() << "difficulty " << d);
    const Result r = run(d, 2, 200, 0, 4321u + uint32_t(d));
    EXPECT_EQ(mismatches_, 0);
    EXPECT_GE(r.rewinds, 50);
    EXPECT_GT(r.items_hit, 0);
    EXPECT_GT(r.items_passed, 0);
  }
}

// The chart's dodge items and fans beside the lane items: strikes, segment
// hits and passes undo exactly too, and a rewind clears the hits after it.
TEST_F(RewindProperty, DodgeItemsAndNoteGroupsUndoExactlyAtEveryDifficulty) {
  lane_items_ = g_hazards = true;
  int struck = 0, segments = 0;
  for (int d = 0; d < kDifficulties; ++d) {
    SCOPED_TRACE(testing::Message() << "difficulty " << d);
    // Enough rewinds that the script's net progress reaches the fans.
    const Result r = run(d, 2, 600, 0, 8642u + uint32_t(d));
    EXPECT_EQ(mismatches_, 0);
    EXPECT_GE(r.rewinds, 50);
    struck += r.hazards_struck;
    segments += r.segments_hit;
  }
  g_hazards = false;
  EXPECT_GT(struck, 0);
  EXPECT_GT(segments, 0);
}

// A nearly full bad-shot list: the shots past its size are not scored.
TEST_F(RewindProperty, TapSpanPoolsUndoExactlyAtEveryDifficulty) {
  tap_spans_ = true;
  for (int d = 0; d < kDifficulties; ++d) {
    SCOPED_TRACE(testing::Message() << "difficulty " << d);
    const Result r = run(d, 2, 200, 0, 2468u + uint32_t(d));
    EXPECT_EQ(mismatches_, 0);
    EXPECT_GE(r.rewinds, 50);
    EXPECT_GT(r.ticks, 0);
    EXPECT_GT(r.span_failures, 0);
  }
}

TEST_F(RewindProperty, AFullBadShotListKeepsUndoExact) {
  for (int d = 0; d < kDifficulties; d += 2) {
    SCOPED_TRACE(testing::Message() << "difficulty " << d);
    const Result r = run(d, 2, 200, kBadShotEntries - 8, 7u + uint32_t(d));
    EXPECT_EQ(mismatches_, 0);
    EXPECT_LE(r.bad_shots, 8);
  }
}

// The ship's path full from the start: every recorded motion compacts it.
TEST_F(RewindProperty, AFullShipPathKeepsUndoExact) {
  for (int d = 0; d < kDifficulties; d += 3) {
    SCOPED_TRACE(testing::Message() << "difficulty " << d);
    const Result r = run(d, 2, 200, 0, 31u + uint32_t(d), true);
    EXPECT_EQ(mismatches_, 0);
    EXPECT_GE(r.rewinds, 50);
    EXPECT_GT(r.caught, 0);
    EXPECT_LE(r.min_path_count, kShipPathCapacity / 2 + 1);  // compacted
  }
}

}  // namespace
