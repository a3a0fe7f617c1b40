/*
 * Follows the player along the chart's runs and turns press, hold and lane into one result per
 * run. The runs are cut from the chart once, in row order, and both per-frame steps rely on that
 * order to stop early. The forward step begins, checks and scores runs; the reversed step takes
 * results back as time passes them; a seek fills results in without touching the score. They share
 * each run's flags, begin time and result, plus one looping sound that is released when time
 * changes direction.
 */
#include "play/notes/note_track.h"

#include <algorithm>
#include <cmath>

#include "audio/sounds/slots.h"
#include "audio/sounds/ui_sounds.h"
#include "generated/content_ids.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "data_tables/play/song_tables.h"
#include "play/song/chart.h"
#include "play/notes/judgement.h"
#include "play/draw/layout.h"
#include "play/level/seams.h"
#include "play/level/player_level.h"
#include "play/song/play.h"

namespace {

constexpr uint32_t kRunSoundSlot = 76;
constexpr uint8_t kRunSoundReversed = 4;  // the variations' reversed samples
constexpr float kRunGraceRows = 3.0f;     // fire may be let go this long after a rewind
constexpr float kRunSoundGain = 1.0f;

// An empty result reads as one far in the future, so a time below this value means not scored yet.
// A success kept through a short rewind reads the same way until time reaches it again.
float run_result_time(const NoteRun& run) { return run.result.empty() ? 1e30f : run.result.time; }
bool run_unscored(const NoteRun& run) { return run.result.type == kEventEmpty; }
bool run_continues(const NoteRun& run) { return !(run.flags & kRunFirst); }

ScreenPoint run_point(const NoteTrack* track, const NoteRun& run) {
  const float lane = float(run.lane);
  const Vec4 p = play_row_lane_to_screen(track->owner ? track->owner->player : 0, 0.0f, 0.0f, lane, lane);
  return ScreenPoint{p.x, p.y};
}

// The seek mark goes first because this result counts; with the mark left on, the reversed step
// would clear the result without undoing its score. Without an owner there is no score to change,
// so the event is written directly.
void score_run(NoteTrack* track, NoteRun* run, float time, uint8_t type) {
  run->flags &= uint8_t(~kRunSkipped);
  if (!track->owner) {
    run->result = ScoredEvent{time, {0, 1, 0}, type};
    return;
  }
  score_record_event(&run->result, type, track->owner, g_play.clock.now, time, run->lane, run_point(track, *run));
}

void fail_run(NoteTrack* track, NoteRun* run, float time, bool with_cue) {
  score_run(track, run, time, kRunFailureType);
  if (with_cue && track->owner) play_push_cue(track->owner, int32_t(kCueHitMarker), kCueNoPitch, run_point(track, *run));
}

// A run that already holds a result is left alone, so it can't fail twice. The catch time becomes
// the run's start row, not the row at which the miss was noticed.
void miss_start(NoteTrack* track, NoteRun* run, float x_value) {
  if (run_unscored(*run)) {
    fail_run(track, run, x_value, true);
    if (track->owner) track->owner->last_catch_time = float(run->start);
  }
}

int32_t run_song_index() {
  const int32_t slot = g_play.song_slot;
  const SongRecord* rec = slot >= 0 && slot < kSongSlots ? kSongRecords[slot] : nullptr;
  return rec ? rec->song_index : -1;
}

// Callers pass the run's start row, not the current one, so a sound restarted halfway through a
// run comes back with the same variation.
void start_note_sound(NoteTrack* track, int32_t row, uint8_t flags) {
  const int32_t variation = play_note_sound_variation(play_run_melody_note(row), row, run_song_index());
  track->sound = snd_play_slot(kRunSoundSlot, SoundPlayRequest{flags, uint8_t(variation), 0.0f, 0u});
  snd_set_instance_gain(track->sound, kRunSoundGain);
}

// Keeps the run sound alive for this frame, or starts it when stale.
void keep_note_sound(NoteTrack* track, const NoteRun& active, uint8_t flags) {
  // A live sound is kept whatever its flags or variation, so it plays on unbroken when a chain
  // moves to its next run. That is why a change of direction has to release it first.
  if (track->sound && snd_instance_of(track->sound) >= 0) {
    snd_set_instance_gain(track->sound, kRunSoundGain);
    return;
  }
  start_note_sound(track, active.start, flags);
}

}  // namespace

RunWindows play_run_windows(float window_rows) {
  RunWindows r;
  r.w = window_rows;
  r.w11 = 1.1f * window_rows;
  r.w125 = 1.25f * window_rows;
  // No run reacts earlier than this before its start, which lets the forward loop stop at the
  // first run further away. A window of 2 rows gives 2, 2.2 and 2.5, and a reach of 2.5.
  r.reach = std::max(r.w11, r.w125);
  return r;
}

int32_t play_run_melody_note(int32_t row) {
  const MelodyView& m = g_play.music.melody;
  if (!m.notes || m.count == 0) return 0;
  return int32_t(music_melody_note_at(m, row)) + int32_t(m.key);
}

int32_t play_note_sound_variation(int32_t note, int32_t row, int32_t song_index) {
  if (song_index == 1) {
    if (note == 13) return 14;
    if (note == 16) return 13;
    if (note == 20 && !(540 <= row && row <= 600)) return 12;
  }
  // The remainder of a negative number is negative, so 12 is added and the remainder taken again:
  // note -8 gives -1, then 11; note 5 gives 0.
  return ((note + 7) % 12 + 12) % 12;
}

void play_release_note_sound(NoteTrack* track) {
  const int32_t inst = track->sound ? snd_instance_of(track->sound) : -1;
  if (inst >= 0) snd_release_instance(uint32_t(inst));
  track->sound = 0;
}

void play_start_note_track(NoteTrack* track, PlayerLevel* owner) {
  track->owner = owner;
  track->runs = nullptr;
  track->count = 0;
  track->sound = 0;
  fx_make_flare_record(&track->flare);
  const int32_t n = g_chart.words ? chart_count_sections(&g_chart) : 0;
  if (n <= 0) return;
  track->runs = static_cast<NoteRun*>(arena_alloc(sizeof(NoteRun) * size_t(n), 16));
  if (!track->runs) return;
  int32_t row = 0;
  while (row < g_chart.row_count && track->count < uint32_t(n)) {
    const ChartWord w = g_chart.words[row];
    if (chart_event_class(w) != kChartEventSection) {
      ++row;
      continue;
    }
    const int32_t end = chart_skip_section_run(row, &g_chart);
    NoteRun r{};
    r.start = uint16_t(std::clamp(row, 0, 0xffff));
    r.end = uint16_t(std::clamp(end, 0, 0xffff));
    r.lane = uint8_t(std::min<uint32_t>(chart_event_param(w), 255u));
    r.flags = kRunFirst | kRunLast;
    // Sections that touch form a chain: with rows 16 to 32 and 32 to 48, the first loses its last
    // mark and the second its first mark. With a gap of even one row, the second needs a press of
    // its own.
    if (track->count > 0 && track->runs[track->count - 1].end == r.start) {
      track->runs[track->count - 1].flags &= uint8_t(~kRunLast);
      r.flags &= uint8_t(~kRunFirst);
    }
    track->runs[track->count++] = r;
    // Moves on by at least one row, so a section that ends no later than it starts can't stall the
    // loop.
    row = end > row ? end : row + 1;
  }
  play_reset_runs(track);
}

// Results are cleared, not undone, and the sound handle is dropped, not released. Lanes, chain
// marks and leads stay as they were.
void play_reset_runs(NoteTrack* track) {
  track->seed = rand_next(&g_rand_state);
  track->reversed_mode = 0;
  track->sound = 0;
  track->last_reversed_rows = kNoTime;
  for (uint32_t i = 0; i < track->count; ++i) {
    NoteRun& r = track->runs[i];
    r.begun_at = kRunNotBegun;
    r.result = kEmptyEvent;
    r.flags &= uint8_t(~(kRunCompleted | kRunSeen | kRunSkipped));
  }
}

void play_set_note_run_lead(NoteTrack* track, int32_t start, int32_t lane, float lead) {
  if (!std::isfinite(lead)) return;
  for (uint32_t i = 0; i < track->count; ++i)
    if (track->runs[i].start == start && track->runs[i].lane == lane) {
      track->runs[i].lead = lead;
      return;
    }
}

// Rounds toward the ship's lane: position 1.3 with lane 2 gives 2, 1.7 with lane 1 gives 1, and
// 0.4 with lane 3 gives 1, the next lane on the way.
int32_t play_run_lane_seen(float lane_position, int32_t lane) {
  return lane_position < float(lane) ? int32_t(std::ceil(lane_position)) : int32_t(lane_position);
}

bool play_note_run_lane_ok(const NoteTrack* track, uint32_t index, int32_t value, float x_value, float magnitude, float item) {
  const NoteRun& r = track->runs[index];
  // A continuation accepts the lane it comes from for a while, giving the ship time to cross. With
  // a start at row 32 and `item` 2.5, both lanes pass until row 34.5, then just its own.
  if (run_continues(r) && index > 0) {
    if (x_value < float(r.start) + item) return value == track->runs[index - 1].lane || value == r.lane;
  }
  if (x_value < float(r.start) + magnitude) return true;
  return value == r.lane;
}

bool play_update_note_track_forward(NoteTrack* track, bool press, float x_value, int32_t value, bool held, const RunWindows& windows) {
  if (track->reversed_mode) {
    play_release_note_sound(track);
    track->reversed_mode = 0;
  }
  // A player coming out of a rewind may not be holding fire yet, so a released button breaks no
  // run during these rows.
  const bool grace = x_value < track->last_reversed_rows + kRunGraceRows;
  bool consumed = false;
  const NoteRun* active = nullptr;
  for (uint32_t k = 0; k < track->count; ++k) {
    NoteRun& r = track->runs[k];
    const float start = float(r.start), end = float(r.end);
    const bool cont = run_continues(r) && k > 0;
    const float m = cont ? windows.w : windows.w11;
    const float j = (r.flags & kRunLast) ? windows.w : windows.w125;
    // Runs passed since the last frame are settled at their end row, however far time has moved
    // on, so the result doesn't depend on the frame rate.
    if (x_value >= end && x_value < run_result_time(r) && run_unscored(r)) {
      if (r.flags & kRunCompleted) {
        score_run(track, &r, end, kRunSuccessType);
      } else {
        score_run(track, &r, end, kRunFailureType);
        if (track->owner) play_add_hit_marker(&track->owner->markers, run_point(track, r), x_value, r.lane, kMarkerMiss);
      }
    }
    if (x_value < start - windows.reach) break;
    if (x_value < start - m) continue;
    // A result later than now, left over from a short rewind, counts as not scored: the run can be
    // ridden again, but the checks for an empty result keep it from being scored twice.
    const bool scored = !(x_value < run_result_time(r));
    if (!scored) {
      if (!cont && x_value < r.begun_at) {
        if (x_value > start + windows.w11 && run_unscored(r)) {
          miss_start(track, &r, x_value);
          continue;
        }
        if (press && !consumed && x_value >= start - windows.w11) {
          // The press is used up even in the wrong lane, where it fails the run at once instead of
          // leaving time for a second try.
          consumed = true;
          if (value == r.lane) {
            r.begun_at = x_value;
            if (track->owner) score_log_success(track->owner->player, g_play.clock.now);
          } else {
            miss_start(track, &r, x_value);
          }
          continue;
        }
      } else if (x_value <= end) {
        active = &r;
      }
    } else if ((r.flags & kRunCompleted) && x_value <= end) {
      active = &r;
    }
    if (x_value < end - j) {
      if (!scored) {
        // A first run that hasn't begun isn't failed for released fire; its late check above deals
        // with it. A continuation is live without a press.
        const bool live = cont || x_value >= r.begun_at;
        if (!held && !grace && live && run_unscored(r)) {
          fail_run(track, &r, x_value, true);
        } else if (play_note_run_lane_ok(track, k, value, x_value, m, windows.w125) || !run_unscored(r)) {
          consumed = true;
          if (value == r.lane) r.flags |= kRunSeen;
          if (cont && track->owner) score_log_success(track->owner->player, g_play.clock.now);
        } else {
          fail_run(track, &r, x_value, true);
        }
      } else if (press && play_note_run_lane_ok(track, k, value, x_value, m, windows.w125)) {
        // A press in a run that is already decided still belongs to that run and isn't handed back
        // to the caller.
        consumed = true;
      }
    } else if (!scored && !(r.flags & kRunCompleted) && (cont || x_value >= r.begun_at) && run_unscored(r)) {
      // Inside the end window neither fire nor lane can break the run any more. One sighting in
      // the lane, now or earlier, completes it; the success itself is scored at the end row.
      if (value == r.lane) r.flags |= kRunSeen;
      if (r.flags & kRunSeen) r.flags |= kRunCompleted;
    }
  }
  if (active && held) keep_note_sound(track, *active, 0);
  else play_release_note_sound(track);
  return press && !consumed;
}

void play_update_note_track_reversed(NoteTrack* track, float x_value) {
  if (!track->reversed_mode) {
    play_release_note_sound(track);
    track->reversed_mode = 1;
  }
  track->last_reversed_rows = x_value;
  if (track->count == 0 || x_value > float(track->runs[track->count - 1].end)) {
    play_release_note_sound(track);
    return;
  }
  const bool undo = !g_play.reverse_replay();
  const NoteRun* active = nullptr;
  for (uint32_t k = track->count; k-- > 0;) {
    NoteRun& r = track->runs[k];
    // Two chained runs both match on the row they share; the loop goes backwards, so the earlier
    // one decides the sound.
    if (x_value >= float(r.start) && r.result.type != kRunFailureType)
      active = (run_continues(r) && k > 0) || r.begun_at <= x_value ? &r : nullptr;
    if (undo) {
      if (!run_unscored(r)) {
        // A failure goes as soon as time is back at it, a success only after 3 more rows: one
        // scored at row 48 is still there at 45 and gone at 44.9.
        const bool back = r.result.type == kRunSuccessType ? x_value < r.result.time - kRunUndoKeepRows : x_value <= r.result.time;
        if (back) {
          r.flags &= uint8_t(~(kRunCompleted | kRunSeen));
          // A seek's mark was never applied: only it is cleared.
          if (r.flags & kRunSkipped) r.result = kEmptyEvent;
          else if (track->owner) score_undo_event(track->owner, &r.result);
          else r.result = kEmptyEvent;
          r.flags &= uint8_t(~kRunSkipped);
        }
      }
      if (x_value < r.begun_at - kRunUndoKeepRows) r.begun_at = kRunNotBegun;
    }
    // Runs that ended before now have nothing to take back, since their results lie no later than
    // their ends.
    if (k == 0 || float(track->runs[k - 1].end) < x_value) break;
  }
  if (active) keep_note_sound(track, *active, kRunSoundReversed);
  else play_release_note_sound(track);
}

void play_skip_runs(NoteTrack* track, float time) {
  // Ends ascend, so the first run that ends after `time` stops the walk.
  for (uint32_t k = 0; k < track->count && float(track->runs[k].end) <= time; ++k) {
    NoteRun& r = track->runs[k];
    if (!run_unscored(r)) continue;  // what was applied stays, so its undo stays exact
    r.flags |= kRunCompleted | kRunSkipped;
    r.result = ScoredEvent{float(r.end), {0, 1, 0}, kRunSuccessType};
  }
}

// ---- The level's calls ----------------------------------------------------------------

void play_reset_note_track(PlayerLevel* level) { play_reset_runs(&level->note_track); }

bool play_update_note_track(PlayerLevel* level, float rows, float lane_position, int32_t lane, bool held, bool press,
                            bool reversed) {
  NoteTrack* t = &level->note_track;
  // Without runs the press goes back untouched, even while time runs backwards.
  if (t->count == 0) return press;
  if (reversed) {
    play_update_note_track_reversed(t, rows);
    return false;
  }
  const int32_t v = play_run_lane_seen(lane_position, lane);
  return play_update_note_track_forward(t, press, rows, v, held, play_run_windows(play_judge_window_rows()));
}

void play_skip_note_track(PlayerLevel* level, float rows) { play_skip_runs(&level->note_track, rows); }
