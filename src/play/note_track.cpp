/*
 * Turns the chart's sections into runs, notes that are begun by a press and held to near their
 * end, and judges them every frame. Starting a track builds the runs and resets them; after that
 * each update goes either forward, which scores, or reversed, which can take results back as the
 * song moves behind them. Runs stay in row order, and both directions rely on it to stop early. A
 * run's begun row and result time decide its state, and one run sound serves the whole track.
 */
#include "play/note_track.h"

#include <algorithm>
#include <cmath>

#include "audio/sound_slots.h"
#include "audio/ui_sounds.h"
#include "generated/content_ids.h"
#include "core/arena.h"
#include "core/frame_state.h"
#include "core/random.h"
#include "data_tables/song_tables.h"
#include "play/chart.h"
#include "play/judgement.h"
#include "play/layout.h"
#include "play/level_seams.h"
#include "play/player_level.h"
#include "play/song_play.h"

namespace {

constexpr uint32_t kRunSoundSlot = 76;
constexpr uint8_t kRunSoundReversed = 4;  // the variations' reversed samples
constexpr float kRunGraceRows = 3.0f;     // fire may be let go this long after a rewind
constexpr float kRunSoundGain = 1.0f;

float run_result_time(const NoteRun& r) { return r.result.empty() ? 1e30f : r.result.time; }
bool run_unscored(const NoteRun& r) { return r.result.type == kEventEmpty; }
bool run_continues(const NoteRun& r) { return !(r.flags & kRunFirst); }

ScreenPoint run_point(const NoteTrack* t, const NoteRun& r) {
  const float lane = float(r.lane);
  const Vec4 p = play_row_lane_to_screen(t->owner ? t->owner->player : 0, 0.0f, 0.0f, lane, lane);
  return ScreenPoint{p.x, p.y};
}

void score_run(NoteTrack* t, NoteRun* r, float time, uint8_t type) {
  // The result is about to be a real one, so a seek's mark must go, or the reversed update would
  // clear the result without undoing its score.
  r->flags &= uint8_t(~kRunSkipped);
  if (!t->owner) {
    r->result = ScoredEvent{time, {0, 1, 0}, type};
    return;
  }
  score_record_event(&r->result, type, t->owner, g_play.clock.now, time, r->lane, run_point(t, *r));
}

void fail_run(NoteTrack* t, NoteRun* r, float time, bool with_cue) {
  score_run(t, r, time, kRunFailureType);
  if (with_cue && t->owner) play_push_cue(t->owner, int32_t(kCueHitMarker), kCueNoPitch, run_point(t, *r));
}

void miss_start(NoteTrack* t, NoteRun* r, float x) {
  if (run_unscored(*r)) {
    fail_run(t, r, x, true);
    if (t->owner) t->owner->last_catch_time = float(r->start);
  }
}

int32_t run_song_index() {
  const int32_t slot = g_play.song_slot;
  const SongRecord* rec = slot >= 0 && slot < kSongSlots ? kSongRecords[slot] : nullptr;
  return rec ? rec->song_index : -1;
}

void start_note_sound(NoteTrack* t, int32_t row, uint8_t flags) {
  const int32_t variation = play_note_sound_variation(play_run_melody_note(row), row, run_song_index());
  t->sound = snd_play_slot(kRunSoundSlot, SoundPlayRequest{flags, uint8_t(variation), 0.0f, 0u});
  snd_set_instance_gain(t->sound, kRunSoundGain);
}

// Keeps the run sound alive for this frame, or starts it when stale.
void keep_note_sound(NoteTrack* t, const NoteRun& active, uint8_t flags) {
  if (t->sound && snd_instance_of(t->sound) >= 0) {
    snd_set_instance_gain(t->sound, kRunSoundGain);
    return;
  }
  start_note_sound(t, active.start, flags);
}

}  // namespace

RunWindows play_run_windows(float w) {
  RunWindows r;
  r.w = w;
  r.w11 = 1.1f * w;
  r.w125 = 1.25f * w;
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
  // The second modulo keeps negative notes within 0 to 11: note -10 gives -3, then 9.
  return ((note + 7) % 12 + 12) % 12;
}

void play_release_note_sound(NoteTrack* t) {
  const int32_t inst = t->sound ? snd_instance_of(t->sound) : -1;
  if (inst >= 0) snd_release_instance(uint32_t(inst));
  t->sound = 0;
}

void play_start_note_track(NoteTrack* t, PlayerLevel* owner) {
  t->owner = owner;
  t->runs = nullptr;
  t->count = 0;
  t->sound = 0;
  fx_make_flare_record(&t->flare);
  const int32_t n = g_chart.words ? chart_count_sections(&g_chart) : 0;
  if (n <= 0) return;
  t->runs = static_cast<NoteRun*>(arena_alloc(sizeof(NoteRun) * size_t(n), 16));
  if (!t->runs) return;
  int32_t row = 0;
  while (row < g_chart.row_count && t->count < uint32_t(n)) {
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
    // A section that starts on the row where the previous one ended continues it: it needs no
    // press of its own, and the earlier run loses its last mark.
    if (t->count > 0 && t->runs[t->count - 1].end == r.start) {
      t->runs[t->count - 1].flags &= uint8_t(~kRunLast);
      r.flags &= uint8_t(~kRunFirst);
    }
    t->runs[t->count++] = r;
    row = end > row ? end : row + 1;
  }
  play_reset_runs(t);
}

// Clears the state of play only; the rows, lanes, chain flags and leads of the runs stay.
void play_reset_runs(NoteTrack* t) {
  t->seed = rand_next(&g_rand_state);
  t->reversed_mode = 0;
  t->sound = 0;
  t->last_reversed_rows = kNoTime;
  for (uint32_t i = 0; i < t->count; ++i) {
    NoteRun& r = t->runs[i];
    r.begun_at = kRunNotBegun;
    r.result = kEmptyEvent;
    r.flags &= uint8_t(~(kRunCompleted | kRunSeen | kRunSkipped));
  }
}

void play_set_note_run_lead(NoteTrack* t, int32_t start, int32_t lane, float lead) {
  if (!std::isfinite(lead)) return;
  for (uint32_t i = 0; i < t->count; ++i)
    if (t->runs[i].start == start && t->runs[i].lane == lane) {
      t->runs[i].lead = lead;
      return;
    }
}

// Rounds the position towards `lane`, so a ship less than one lane away already counts as in it:
// with lane 2, positions 1.2 and 2.7 both give 2, while 0.4 gives 1.
int32_t play_run_lane_seen(float p, int32_t lane) {
  return p < float(lane) ? int32_t(std::ceil(p)) : int32_t(p);
}

// Tells whether lane v is acceptable at row x. With w = 2, a first run starting at row 100 accepts
// every lane before 102.2, then only its own. A continuation accepts the previous run's lane or
// its own before 102.5, then only its own, which gives the ship time to cross.
bool play_note_run_lane_ok(const NoteTrack* t, uint32_t index, int32_t v, float x, float m, float i) {
  const NoteRun& r = t->runs[index];
  if (run_continues(r) && index > 0) {
    if (x < float(r.start) + i) return v == t->runs[index - 1].lane || v == r.lane;
  }
  if (x < float(r.start) + m) return true;
  return v == r.lane;
}

bool play_update_note_track_forward(NoteTrack* t, bool press, float x, int32_t v, bool held, const RunWindows& w) {
  if (t->reversed_mode) {
    play_release_note_sound(t);
    t->reversed_mode = 0;
  }
  const bool grace = x < t->last_reversed_rows + kRunGraceRows;
  bool consumed = false;
  const NoteRun* active = nullptr;
  for (uint32_t k = 0; k < t->count; ++k) {
    NoteRun& r = t->runs[k];
    const float start = float(r.start), end = float(r.end);
    const bool cont = run_continues(r) && k > 0;
    const float m = cont ? w.w : w.w11;
    const float j = (r.flags & kRunLast) ? w.w : w.w125;
    // Settles a run the song has passed, dating the result at the end row however late the frame
    // comes. It is done first so that the tests below already see the result.
    if (x >= end && x < run_result_time(r) && run_unscored(r)) {
      if (r.flags & kRunCompleted) {
        score_run(t, &r, end, kRunSuccessType);
      } else {
        score_run(t, &r, end, kRunFailureType);
        if (t->owner) play_add_hit_marker(&t->owner->markers, run_point(t, r), x, r.lane, kMarkerMiss);
      }
    }
    // Runs are in row order and reach covers the widest start margin, so no later run can matter
    // yet.
    if (x < start - w.reach) break;
    if (x < start - m) continue;
    const bool scored = !(x < run_result_time(r));
    if (!scored) {
      if (!cont && x < r.begun_at) {
        // With w = 2 and a start at row 100, the press counts from 97.8 to 102.2; after that the
        // run is missed.
        if (x > start + w.w11 && run_unscored(r)) {
          miss_start(t, &r, x);
          continue;
        }
        // One press serves one run: in the wrong lane it is used up too, and the run fails.
        if (press && !consumed && x >= start - w.w11) {
          consumed = true;
          if (v == r.lane) {
            r.begun_at = x;
            if (t->owner) score_log_success(t->owner->player, g_play.clock.now);
          } else {
            miss_start(t, &r, x);
          }
          continue;
        }
      } else if (x <= end) {
        active = &r;
      }
    } else if ((r.flags & kRunCompleted) && x <= end) {
      active = &r;
    }
    // The body of the run, up to j rows before its end: with w = 2, a last run ending at row 120
    // must be held until 118. Here a live run fails when fire is let go outside the grace, or when
    // the lane is wrong after its margin has passed.
    if (x < end - j) {
      if (!scored) {
        const bool live = cont || x >= r.begun_at;
        if (!held && !grace && live && run_unscored(r)) {
          // A result that lies ahead of x, kept through a rewind, passes whatever the lane.
          fail_run(t, &r, x, true);
        } else if (play_note_run_lane_ok(t, k, v, x, m, w.w125) || !run_unscored(r)) {
          consumed = true;
          if (v == r.lane) r.flags |= kRunSeen;
          if (cont && t->owner) score_log_success(t->owner->player, g_play.clock.now);
        } else {
          fail_run(t, &r, x, true);
        }
      } else if (press && play_note_run_lane_ok(t, k, v, x, m, w.w125)) {
        consumed = true;
      }
    } else if (!scored && !(r.flags & kRunCompleted) && (cont || x >= r.begun_at) && run_unscored(r)) {
      if (v == r.lane) r.flags |= kRunSeen;
      if (r.flags & kRunSeen) r.flags |= kRunCompleted;
    }
  }
  if (active && held) keep_note_sound(t, *active, 0);
  else play_release_note_sound(t);
  return press && !consumed;
}

void play_update_note_track_reversed(NoteTrack* t, float x) {
  if (!t->reversed_mode) {
    play_release_note_sound(t);
    t->reversed_mode = 1;
  }
  t->last_reversed_rows = x;
  if (t->count == 0 || x > float(t->runs[t->count - 1].end)) {
    play_release_note_sound(t);
    return;
  }
  const bool undo = !g_play.reverse_replay();
  const NoteRun* active = nullptr;
  for (uint32_t k = t->count; k-- > 0;) {
    NoteRun& r = t->runs[k];
    // On a seam row both runs qualify and the earlier one, visited last, wins; failed runs are
    // passed over.
    if (x >= float(r.start) && r.result.type != kRunFailureType)
      active = (run_continues(r) && k > 0) || r.begun_at <= x ? &r : nullptr;
    if (undo) {
      if (!run_unscored(r)) {
        // A success is taken back only once x is more than kRunUndoKeepRows before it, a failure
        // as soon as x is back at its time.
        const bool back = r.result.type == kRunSuccessType ? x < r.result.time - kRunUndoKeepRows : x <= r.result.time;
        if (back) {
          r.flags &= uint8_t(~(kRunCompleted | kRunSeen));
          // A seek's mark was never applied: only it is cleared.
          if (r.flags & kRunSkipped) r.result = kEmptyEvent;
          else if (t->owner) score_undo_event(t->owner, &r.result);
          else r.result = kEmptyEvent;
          r.flags &= uint8_t(~kRunSkipped);
        }
      }
      if (x < r.begun_at - kRunUndoKeepRows) r.begun_at = kRunNotBegun;
    }
    // Stops when the next run down ended before x, since the results of the runs behind still
    // stand.
    if (k == 0 || float(t->runs[k - 1].end) < x) break;
  }
  if (active) keep_note_sound(t, *active, kRunSoundReversed);
  else play_release_note_sound(t);
}

// Marks the runs that ended by `time` as completed after a seek, with a success that does not go
// through the scoring, so that forward play does not judge them as missed.
void play_skip_runs(NoteTrack* t, float time) {
  for (uint32_t k = 0; k < t->count && float(t->runs[k].end) <= time; ++k) {
    NoteRun& r = t->runs[k];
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
  if (t->count == 0) return press;
  if (reversed) {
    play_update_note_track_reversed(t, rows);
    // Presses are swallowed while the song runs backwards, whereas a track without runs hands them
    // back unchanged.
    return false;
  }
  const int32_t v = play_run_lane_seen(lane_position, lane);
  return play_update_note_track_forward(t, press, rows, v, held, play_run_windows(play_judge_window_rows()));
}

void play_skip_note_track(PlayerLevel* level, float rows) { play_skip_runs(&level->note_track, rows); }
