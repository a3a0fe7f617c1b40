// A new player's first song on the OpenGL device, as one scripted journey on
// the stepped clock: the main menu, the song select, song slot 0 of the main
// mode played without a shot until the fuel runs out (the screen ripples and
// flashes white), the retry from the song-over menu, a full play made from
// the chart to the results and their medal, and back to the main menu. Each
// screen is a golden image of the whole window (at half size, as the song
// shots compare theirs); the save read back keeps the medal and best score.
// A run's script shoots the frames of its way (the menus' two on ways of
// their own, the failure's and the retry's each in one run).
// KELVO_JOURNEY_SHOTS=folder also writes the whole frames there, to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "data/save/record.h"
#include "support/chart_play_script.h"
#include "support/game_copy.h"
#include "support/game_shots.h"
#include "support/song_select_script.h"

namespace first_song_journey {

constexpr int kTopMedal = 5;
// Beats past the failure's last that its slowing song may still note; the
// retry's lines for them wait on that last beat instead.
constexpr int kFailureTailBeats = 4;

// Main menu, the main mode, the tutorial declined, difficulty 0, song slot 0.
std::string to_song_slot_zero() {
  return game_script_to_song_select() + game_script_press_after("flow push front end 20", 30, "Return");
}

// The chart's play for the retry. The failed play noted the song's beats up
// to `failed_beat` (and a few past it as it slowed): a line waiting on such
// a beat waits on its second note, and one on the beats just past it waits
// on the last beat's second note, its rounds counted from there.
std::string retry_play(const ChartPlay& chart, int failed_beat) {
  const auto round_of = [&](double row) {
    return int(std::lround(row / chart.rows_per_second / chart.frame_seconds));
  };
  const std::string lines = chart_play_script(chart);
  const std::regex line("^([0-9]+) after 1 \"song beat ([0-9]+) starts\" (.*)$");
  std::string out;
  size_t at = 0;
  while (at < lines.size()) {
    const size_t end = lines.find('\n', at);
    const std::string text = lines.substr(at, end - at);
    at = end == std::string::npos ? lines.size() : end + 1;
    std::smatch m;
    if (!std::regex_match(text, m, line)) {
      ADD_FAILURE() << "a chart line of an unknown form: " << text;
      continue;
    }
    int rounds = std::stoi(m[1]), beat = std::stoi(m[2]), count = 1;
    if (beat <= failed_beat) {
      count = 2;
    } else if (beat <= failed_beat + kFailureTailBeats) {
      rounds += round_of(beat * kChartPlayBeatRows) - round_of(failed_beat * kChartPlayBeatRows);
      beat = failed_beat;
      count = 2;
    }
    out += std::to_string(rounds) + " after " + std::to_string(count) + " \"song beat " + std::to_string(beat) +
           " starts\" " + m[3].str() + "\n";
  }
  return out;
}

// The whole journey to the main menu again, the failure's last beat given.
std::string whole_journey(int failed_beat) {
  const ChartPlay chart = chart_play_read("song0_d0.chart");
  return to_song_slot_zero() + game_script_press_after("flow replace in game 19", 40, "Return") +  // retry
         retry_play(chart, failed_beat) + game_script_press_after("in game 23", 30, "Return") +     // results pages
         game_script_press_after("in game 23", 60, "Return") + game_script_press_after("in game 23", 90, "Return") +
         game_script_press_after("flow pop 1", 30, "Escape") +  // song select
         game_script_press_after("flow pop 1", 60, "Escape") +  // difficulty
         game_script_press_after("flow pop 1", 90, "Escape");   // play menu
}

// One run of `script` in a 400x300 window through `shots`, the last one
// ending it: its frames, notes and save. False when the run did not get
// there.
struct JourneyRun {
  std::vector<GlImage> frames;
  std::string notes;
  std::vector<uint8_t> save;
};
bool shoot(const std::string& script, const std::vector<GameShot>& shots, JourneyRun* run) {
  const GameCopy game;
  game.set_window(400, 300);
  const bool shot = game_run_shots(game, script, shots, kGameFrameGuard, "KELVO_JOURNEY_SHOTS", &run->frames, &run->notes);
  run->save = game.folder.read("save/SAVE01.SAV");
  return shot;
}

// The frame at half size against its golden: a streamed load may land a
// frame apart on a busy machine, so a few pixels (under two percent) may
// differ.
void expect_shot(const GlImage& frame, const char* golden) {
  const GlImage small = gl_half_size(frame);
  gl_expect_golden(small, golden, 12, small.width * small.height / 50);
}

// The notes from `from` on, in order; the position of the last.
size_t expect_in_order(const std::string& text, std::initializer_list<const char*> steps, size_t from = 0) {
  for (const char* step : steps) {
    const size_t found = text.find(step, from);
    EXPECT_NE(found, std::string::npos) << "missing after the earlier steps: " << step << "\n" << text;
    if (found == std::string::npos) return std::string::npos;
    from = found;
  }
  return from;
}

// The last song beat noted before `end`.
int last_beat_before(const std::string& text, size_t end) {
  const std::regex beat("song beat ([0-9]+) starts");
  int last = -1;
  const std::string head = text.substr(0, end);
  for (std::sregex_iterator it(head.begin(), head.end(), beat), stop; it != stop; ++it)
    last = std::max(last, std::stoi((*it)[1]));
  return last;
}

TEST(FirstSongJourney, FromTheMainMenuThroughAFailureAndARetryToTheMedalAndBackOnTheOpenGlDevice) {
  JourneyRun run;
  // The main menu over its turning sky, its signs settled.
  ASSERT_TRUE(shoot("", {{"flow push front end 19", 200, "journey_main_menu"}}, &run)) << run.notes;
  expect_shot(run.frames[0], "journey_main_menu");
  // The song select, its first song highlighted.
  ASSERT_TRUE(shoot(game_script_to_song_select(), {{"flow push front end 20", 60, "journey_song_select"}}, &run))
      << run.notes;
  expect_shot(run.frames[0], "journey_song_select");
  // In play, the first notes passing unplayed; the fuel gone: the white
  // flash of the failure's first frame, then its ripple spreading over the
  // screen (the flash lasts under a frame of the stepped clock).
  ASSERT_TRUE(shoot(to_song_slot_zero(),
                    {{"song bar 4 starts", 1, "journey_in_play"},
                     {"flow replace in game 18", 1, "journey_failure_flash"},
                     {"flow replace in game 18", 4, "journey_failure_ripple"}},
                    &run))
      << run.notes;
  expect_shot(run.frames[0], "journey_in_play");
  expect_shot(run.frames[1], "journey_failure_flash");
  expect_in_order(run.notes, {"flow push in game 22", "song outcome 1:", "flow replace in game 18",
                              "frame pass runs: screen effect"});
  expect_shot(run.frames[2], "journey_failure_ripple");
  const int failed_beat = last_beat_before(run.notes, run.notes.find("flow replace in game 18"));
  ASSERT_GT(failed_beat, 0) << run.notes;

  // The retry played from its chart to the results, every row shown down
  // to the top medal and its picture (before the key that closes them); then
  // back to the main menu, the save holding the clear.
  ASSERT_TRUE(shoot(whole_journey(failed_beat),
                    {{"flow replace in game 23", 55, "journey_results"},
                     {"flow pop front end 24", 200, "journey_main_menu_again"}},
                    &run))
      << run.notes;
  const std::string& text = run.notes;
  EXPECT_NE(text.find("song result: correct ratio 1.0000, medal 5"), std::string::npos) << text;
  expect_shot(run.frames[0], "journey_results");
  const size_t retried = expect_in_order(
      text, {"flow push front end 19", "flow push front end 24", "flow push front end 23", "flow replace front end 21",
             "flow push front end 20", "flow push 1\n", "flow push in game 22", "flow replace in game 18",
             "flow replace in game 19", "flow replace in game 22"});
  ASSERT_NE(retried, std::string::npos);
  // The failed play's slowing song noted no beat past those its retry's
  // lines count on.
  EXPECT_LE(last_beat_before(text, retried), failed_beat + kFailureTailBeats) << text;
  expect_in_order(text, {"flow replace in game 23", "song result: correct ratio 1.0000, medal 5",
                         "flow pop in game 23", "flow pop 1\n", "flow pop front end 20", "flow pop front end 21",
                         "flow pop front end 24"},
                  retried);
  EXPECT_EQ(text.find("in game 18", retried), std::string::npos) << "the retry never runs out of fuel\n" << text;
  EXPECT_EQ(text.find("song start refused"), std::string::npos) << text;
  expect_shot(run.frames[1], "journey_main_menu_again");

  ASSERT_GE(run.save.size(), kSaveMinSize);
  SaveResult result{};
  std::memcpy(&result, &run.save[offsetof(SaveRecord, results)], sizeof result);
  EXPECT_EQ(result.played, 1);
  EXPECT_EQ(result.best_medal, kTopMedal);
  // The clear's score is the best: the last outcome the song noted.
  const std::regex outcome("song outcome [0-9]+: score ([0-9]+)");
  int32_t score = -1;
  for (std::sregex_iterator it(text.begin() + std::ptrdiff_t(retried), text.end(), outcome), stop; it != stop; ++it)
    score = std::stoi((*it)[1]);
  EXPECT_LT(result.lowest_score, kSaveNoScore);
  EXPECT_EQ(result.lowest_score, score) << text;
}

// The results page names the medal earned by string 67 + the medal (the
// song select's medal names are 62 + the medal): each of the five has its
// verdict text, so the page never falls back to a bare "Medal".
TEST(FirstSongJourney, EachMedalHasItsVerdictTextForTheResultsPage) {
  const std::string strings = chart_play_text(std::string(KELVO_SOURCE_DIR) + "/content/strings");
  for (int medal = 1; medal <= 5; ++medal) {
    const std::regex verdict("\\nname string_" + std::to_string(67 + medal) + "\\n  0 \"[^\"]+\"");
    EXPECT_TRUE(std::regex_search(strings, verdict)) << "medal " << medal;
  }
}

}  // namespace first_song_journey
