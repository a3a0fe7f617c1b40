/*
 * Steps the result page from opening to closing and works out which statistics it shows. Opening
 * and closing only set the target; fe_result_update_with moves the current state towards it, so
 * the page needs an update each frame. While open, step_rows times the row just revealed and
 * reveal_next_row advances to the following one, skipping rows whose flag is clear. The drawing
 * code reads the same global record and shares fe_result_counted_value, so the count's length and
 * the number on screen agree. One tally sound handle is kept in the record and must be released
 * through fe_result_stop_tally.
 */
#include "frontend/pages/result.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/sounds/ui_sounds.h"
#include "core/system/frame_state.h"
#include "data/save/saved_game.h"
#include "frontend/flows/in_game.h"
#include "play/queries.h"
#include "play/song/play.h"
#include "ui/nav/pointer.h"

ResultPage g_result_page;

namespace {

constexpr uint32_t kTallySlot = 30;
constexpr float kTallyGain = 0.385f;
constexpr uint32_t kRowDoneSound = 26;
constexpr uint32_t kVerdictSound = 33;
constexpr float kCloseSeconds = 0.35f;
constexpr float kFrameSeconds = 1.0f / 60.0f;
constexpr int32_t kActionAccept = 5;
constexpr int32_t kActionBack = 6;

// The values serve as bit positions in row_flags and as the order of reveal, and the drawing code
// uses the same numbers as literals.
enum ResultRow : int32_t {
  kRowCatch = 0, kRowRatings = 1, kRowDodge = 2, kRowBadShot = 3, kRowStreak = 4, kRowPercent = 5,
  kRowFuel = 6, kRowScore = 7, kRowLowScore = 8, kRowVerdict = 9, kRowChallenge = 10,
};

int32_t counter(const SongResult& result, int count) { return result.stats.counters[count]; }

void page_sound(uint32_t row) { snd_play_ui_sound(row, UiSoundParams{0, 255, 0.0f, 0}); }

void start_tally() {
  // A running tally is kept, so moving from one counting row to the next neither restarts the loop
  // nor loses its handle.
  if (g_result_page.tally) return;
  g_result_page.tally = snd_play_ui_sound(kTallySlot, UiSoundParams{0, 255, 0.0f, 0});
  snd_set_instance_gain(g_result_page.tally, kTallyGain);
}

void stop_tally_with(uint32_t sound) {
  fe_result_stop_tally();
  page_sound(sound);
}

// Reveals the next row that exists and starts its count.
void reveal_next_row(ResultPage& page) {
  int32_t row = page.row;
  while (row < kResultRows && !(page.row_flags & (1u << row))) ++row;
  // When no flagged row is left, the last row is taken anyway, which brings page.row to 11 and
  // ends the reveal. A career result without a medal goes this way after row 8.
  if (row >= kResultRows) row = kRowChallenge;
  page.count_time = 0.0f;
  page.row = uint8_t(row + 1);
  switch (row) {
    case kRowLowScore:
      stop_tally_with(kRowDoneSound);
      break;
    case kRowVerdict:
    case kRowChallenge:
      stop_tally_with(kVerdictSound);
      break;
    case kRowPercent:
    case kRowScore:
      start_tally();
      break;
    default: {
      const int32_t value = fe_result_counted_value(page.result, row);
      if (value == 0) {
        stop_tally_with(kRowDoneSound);
        page.count_duration = 0.0f;
      } else {
        start_tally();
        // Sixteen counts a second, at most half a second: a value of 4 takes 0.25 s, while 8 and
        // 100 both take 0.5 s.
        page.count_duration = std::min(float(value) / 16.0f, 0.5f);
      }
    }
  }
}

void step_rows(ResultPage& page, const ResultPageInput& in, float dt) {
  float t = page.count_time + dt;
  // A row stays for 0.1 s after its count, and for at least 0.3 s: a 0.5 s count holds for 0.6 s,
  // a zero value for 0.3 s.
  const float limit = std::max(page.count_duration + 0.1f, 0.3f);
  if (page.tally) {
    if (page.count_duration <= t)
      stop_tally_with(kRowDoneSound);
    else
      snd_set_instance_gain(page.tally, kTallyGain);
  }
  // Any of the three presses cuts the current row short, but pause cannot finish the page once all
  // rows are out.
  const bool skip = in.pause_new || in.accept_new || in.click_new;
  if (skip || t >= limit) {
    // Tested before the reveal, so the press that brings out the last row does not also leave the
    // page; that takes another one. The timer is pinned to the limit, so it stops growing while
    // the page waits.
    if (page.row >= kResultRows) {
      t = limit;
      if (in.accept_new || page.button_clicked) page.finished = 1;
    } else {
      reveal_next_row(page);
      t = 0.0f;
    }
  }
  page.count_time = t;
}

}  // namespace

// An ending run keeps only the percentage and the score, plus the challenge rows in that mode. A
// career result with catches, no dodges and no medal gives 0x1FB: rows 0, 1 and 3 to 8.
uint32_t fe_result_row_flags(const SongResult& result, int32_t play_mode, bool ending_run) {
  uint32_t flags = 0;
  if (!ending_run) {
    bool catches = false, dodges = false;
    for (int n = 0; n < 8; ++n) catches |= counter(result, n) != 0;
    for (int n = 8; n < 24; ++n) dodges |= counter(result, n) != 0;
    if (catches) flags |= 1u << kRowCatch | 1u << kRowRatings;
    if (dodges) flags |= 1u << kRowDodge;
    flags |= 1u << kRowBadShot | 1u << kRowStreak | 1u << kRowFuel;
  }
  flags |= 1u << kRowPercent | 1u << kRowScore;
  if (play_mode == kPlayModeChallenge) {
    flags |= 1u << kRowVerdict;
    if (result.threshold_flag) flags |= 1u << kRowChallenge;
  } else if (play_mode == kPlayModeCareer && !ending_run) {
    flags |= 1u << kRowLowScore;
    if (result.medal != 0) flags |= 1u << kRowVerdict;
  }
  return flags;
}

int32_t fe_result_counted_value(const SongResult& result, int32_t row) {
  switch (row) {
    case kRowCatch:
      return counter(result, 0) + counter(result, 1) + counter(result, 2) + counter(result, 4) + counter(result, 6);
    case kRowRatings:
      // The three ratings count up together, so the largest one sets how long the row takes.
      return std::max({counter(result, 0), counter(result, 1), counter(result, 2)});
    case kRowDodge: {
      int32_t even = 0;
      // Only the even counters of the dodge range 8 to 23 make up the counted number; the drawing
      // sets it against the sum of them all.
      for (int n = 8; n <= 22; n += 2) even += counter(result, n);
      return even;
    }
    case kRowBadShot:
      return counter(result, 24);
    case kRowStreak:
      return result.stats.best_streak;
    case kRowFuel:
      return result.stats.rewind_charges_used;
    default:
      return 0;
  }
}

int32_t fe_result_lowest_score(const SaveRecord* record, int32_t song, int32_t difficulty) {
  // The table is flat, with the difficulties of one song side by side, so both indices are checked
  // before they are combined; an oversized difficulty would otherwise land in the next song's
  // entries.
  if (!record || song < 0 || song >= kSaveSongs || difficulty < 0 || difficulty >= kSaveDifficulties)
    return kSaveNoScore;
  const SaveResult& entry = record->results[song * kSaveDifficulties + difficulty];
  return std::min(entry.lowest_score, entry.lowest_score_second_mode);
}

// Mode, song and difficulty are captured here along with the result, so the page does not depend
// on the play's state afterwards. An out-of-range song or difficulty becomes 0, which keeps later
// lookups in range.
void fe_result_open(const SongResult* result) {
  ResultPage& page = g_result_page;
  page.target = kResultPageOpen;
  // The whole result is copied, or none at all.
  page.result = result ? *result : SongResult{};
  page.ending_run = play_credits_driver() ? 1 : 0;
  page.play_mode = play_mode();
  page.song = uint8_t(play_song_slot() >= 0 && play_song_slot() < kSaveSongs ? play_song_slot() : 0);
  page.difficulty = uint8_t(play_difficulty() >= 0 && play_difficulty() < kSaveDifficulties ? play_difficulty() : 0);
  page.button_hovered = page.button_clicked = 0;
}

void fe_result_close() { g_result_page.target = kResultPageClosed; }
bool fe_result_finished() { return g_result_page.finished != 0; }
bool fe_result_closed() { return g_result_page.current == kResultPageClosed && g_result_page.target == kResultPageClosed; }

// The handle is cleared after release, so repeated calls do nothing.
void fe_result_stop_tally() {
  if (g_result_page.tally) snd_release_ui_sound(g_result_page.tally);
  g_result_page.tally = 0;
}

void fe_result_reset() {
  // Has to come before the record is overwritten, as the tally's handle would be lost with it.
  fe_result_stop_tally();
  g_result_page = ResultPage{};
}

void fe_result_update_with(const ResultPageInput& in, float dt) {
  ResultPage& page = g_result_page;
  if (page.current != page.target) {
    // All reveal state is cleared on the way from closed to open, then the same call goes on to
    // step the rows.
    if (page.current == kResultPageClosed) {
      page.panel_clock = 0.0f;
      page.row = 0;
      page.close_timer = 0.0f;
      page.count_time = 0.0f;
      page.count_duration = 0.0f;
      start_tally();
      page.row_flags = fe_result_row_flags(page.result, page.play_mode, page.ending_run != 0);
      page.finished = 0;
      page.current = page.target;
    } else if (page.target == kResultPageClosed) {
      // Closing advances by a fixed 1/60 s per update, not by dt, so it takes about 21 updates.
      // The page counts as finished once it is shut.
      page.close_timer += kFrameSeconds;
      if (page.close_timer >= kCloseSeconds) {
        page.finished = 1;
        page.current = kResultPageClosed;
        fe_result_stop_tally();
      }
    } else {
      page.finished = page.current != kResultPageClosed;
      page.current = page.target;
    }
  }
  if (page.current == kResultPageClosed) return;
  // If the page is wanted again before it has shut, the closing runs backwards faster than it ran
  // forwards: 0.3 s is undone in six updates.
  if (page.target != kResultPageClosed) page.close_timer = std::max(0.0f, page.close_timer - 0.05f);
  page.panel_clock += kFrameSeconds;
  // While closing, the panel's clock still runs for the animation, but rows and input stand still.
  if (page.target == kResultPageClosed) return;
  step_rows(page, in, dt);
}

void fe_result_update() {
  // A shut page leaves before the play's input operations are touched.
  if (g_result_page.current == kResultPageClosed && g_result_page.target == kResultPageClosed) return;
  const InGamePlayOps& ops = *g_in_game_play;
  ResultPageInput in{};
  in.pause_new = ops.presses(kActionPause) > 0;
  in.accept_new = ops.presses(kActionAccept) > 0 || ops.presses(kActionBack) > 0;
  in.click_new = g_ui_pointer.clicked != 0;
  fe_result_update_with(in, g_frame_state.dt);
}
