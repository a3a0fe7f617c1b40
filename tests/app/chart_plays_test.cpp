// Every chart of the ten songs is played by the built game on the stepped
// clock with a script made from its chart (tests/support/chart_play_script.h)
// and ends on the results page with a score at or above zero (the score
// counts down from the song's start score); the save keeps the score the
// result noted. The script meets every chart in full but those listed below
// (kNotMetInFull): those end at a correct ratio of 1 and the top medal, and
// the save keeps it.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data/save/record.h"
#include "support/chart_play_script.h"
#include "support/game_copy.h"
#include "support/save_builder.h"

// Named apart: the folder's tests compile as one unit.
namespace chart_plays {

constexpr int kTopMedal = 5;

// The main mode from a save whose unlocked row of every difficulty is the
// song's (the songs before it cleared): difficulty `difficulty`, the
// song `song` rows down the list, its chart played, the results page passed
// unless `pass_results` is false; on the stepped clock of `frame_seconds` a
// frame (the waits between keys are the same times at every step).
std::string main_mode_chart_script(const GameCopy& game, int song, int difficulty,
                                   double frame_seconds = kChartPlayFrameSeconds, bool pass_results = true) {
  SaveRecord record = make_save_record(0);
  for (uint32_t d = 0; d < 6; ++d) reinterpret_cast<uint8_t*>(&record)[kSaveSongProgressOffset + d] = uint8_t(song);
  std::filesystem::create_directories(game.folder.file("save"));
  game.folder.write("save/SAVE01.SAV", seal_save(record));
  ChartPlay chart = chart_play_read("song" + std::to_string(song) + "_d" + std::to_string(difficulty) + ".chart");
  chart.frame_seconds = frame_seconds;
  // Rounds of the tenth-second clock, as rounds of this one.
  const auto press = [&](const char* anchor, int tenths, const char* key) {
    return game_script_press_after(anchor, int(tenths * kChartPlayFrameSeconds / frame_seconds + 0.5), key);
  };
  // The difficulty menu opens on row 1: up to row 0, then down.
  std::string script = press("flow push front end 19", 30, "Return") + press("flow push front end 24", 30, "Return") +
                       press("flow push front end 23", 20, "Escape") + press("flow replace front end 21", 40, "Up");
  for (int d = 0; d < difficulty; ++d) script += press("flow replace front end 21", 48 + d * 8, "Down");
  script += press("flow replace front end 21", 100, "Return");
  for (int i = 0; i < song; ++i) script += press("flow push front end 20", 20 + i * 8, "Down");
  script += press("flow push front end 20", 110, "Return") + chart_play_script_by_clock(chart, {}, frame_seconds / 2, difficulty);
  if (!pass_results) return script;
  return script + press("in game 23", 30, "Return") + press("in game 23", 60, "Return") + press("in game 23", 90, "Return");
}

// That play, then the hot key once the menus are back. The output of the run.
std::string play_chart(const GameCopy& game, int song, int difficulty) {
  const std::string script = main_mode_chart_script(game, song, difficulty) + game_script_quit_after("flow pop 1", 30) +
                             // The last song's results roll the credits: the run ends as they begin.
                             game_script_quit_after("in game flow replace by 22", 5);
  return game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, kGameSteppedClock);
}

SaveResult saved_result(const GameCopy& game, int song, int difficulty) {
  SaveResult result{};
  const std::vector<uint8_t> save = game.folder.read("save/SAVE01.SAV");
  const size_t at = offsetof(SaveRecord, results) + sizeof(SaveResult) * size_t(song * 6 + difficulty);
  if (save.size() >= kSaveMinSize && at + sizeof result <= save.size()) std::memcpy(&result, &save[at], sizeof result);
  return result;
}

// The failures a run noted, one a line, for the message of a play that
// missed.
std::string failures(const std::string& text) {
  std::string out;
  for (const char* what : {"play failure:", "song result:"})
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      out += text.substr(at, text.find('\n', at) - at) + "\n";
  return out;
}

// The score the song's result noted, or INT_MIN when none was.
int noted_score(const std::string& text) {
  const size_t at = text.find("song result: ");
  const size_t score = at == std::string::npos ? at : text.find(", score ", at);
  return score == std::string::npos || score > text.find('\n', at) ? INT_MIN
                                                                    : std::atoi(text.c_str() + score + 8);
}

// The charts whose script still misses (song, difficulty): they play to
// their results at or above zero, but below the top medal.
constexpr int kNotMetInFull[][2] = {{4, 1}, {6, 3}};

// On the stepped clock the music stream waits for its reads, so a loaded
// machine plays the same as a quiet one: one play a chart.
void play_every_difficulty(int song) {
  for (int difficulty = 0; difficulty < 6; ++difficulty) {
    bool met_in_full = true;
    for (const auto& chart : kNotMetInFull) met_in_full = met_in_full && !(chart[0] == song && chart[1] == difficulty);
    SCOPED_TRACE("song " + std::to_string(song) + " difficulty " + std::to_string(difficulty));
    const GameCopy game;
    const std::string text = play_chart(game, song, difficulty);
    const SaveResult result = saved_result(game, song, difficulty);
    const std::string missed = failures(text);
    EXPECT_NE(text.find("flow replace in game 23"), std::string::npos) << "no results page\n" << text;
    const int score = noted_score(text);
    EXPECT_NE(score, INT_MIN) << missed;
    EXPECT_GE(score, 0) << missed;
    std::printf("song %d difficulty %d: score %d\n", song, difficulty, score);
    EXPECT_EQ(result.played, 1);
    EXPECT_EQ(result.lowest_score, score);
    if (!met_in_full) continue;
    EXPECT_NE(text.find("song result: correct ratio 1.0000, medal 5"), std::string::npos) << missed;
    EXPECT_EQ(result.best_medal, kTopMedal);
  }
}

// One test a song, so that ctest runs the songs side by side.
class EverySongsCharts : public testing::TestWithParam<int> {};
TEST_P(EverySongsCharts, PlayToTheResultsAtOrAboveZeroAndToAllCorrectAndTheTopMedal) {
  play_every_difficulty(GetParam());
}
INSTANTIATE_TEST_SUITE_P(ChartPlays, EverySongsCharts, testing::Range(0, 10));

// The last song's results lead into the credits at thirty and sixty frames a
// second alike: its clear on each stepped clock, its results page left up
// for five and a half minutes (the song runs backwards behind it, again and
// again, and its scenery with it), then Return, the credits' notice
// answered, and the run ends cleanly from the credits.
TEST(ChartPlays, TheLastSongsResultsStartTheCreditsAtThirtyAndSixtyFramesASecond) {
  for (const double step : {1.0 / 30.0, 1.0 / 60.0}) {
    SCOPED_TRACE("a frame of " + std::to_string(step) + " s");
    const GameCopy game;
    const auto seconds = [&](double s) { return int(std::lround(s / step)); };
    const std::string script = main_mode_chart_script(game, 9, 0, step, false) +
                               game_script_press_after("in game 23", seconds(330.0), "Return") +
                               game_script_press_after("in game flow replace by 22", seconds(8.0), "Return") +
                               game_script_quit_after("credits running", seconds(2.0));
    char env[64];
    std::snprintf(env, sizeof env, "KELVO_FRAME_SECONDS=%.9f", step);
    int exit_code = -1;
    const std::string text = game_run_scripted(game, script.c_str(), "400000", kGameHangSeconds, env, &exit_code);
    const std::string end = text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
    size_t at = 0;
    for (const char* step_note : {"song result: ", "in game flow replace by 22", "credits running"}) {
      at = text.find(step_note, at);
      if (at == std::string::npos) {
        ADD_FAILURE() << "missing after the earlier steps: " << step_note << "\n" << end;
        break;
      }
    }
    EXPECT_EQ(text.find("has unfortunately crashed"), std::string::npos) << end;
    EXPECT_EQ(exit_code, 0) << end;
  }
}

// From the last song's clear to the ending: its results roll the credits over
// it (their notice answered), fire held from the first page bursts letters
// for 2500 points each; at their end the credits play backwards behind the
// results again, which lead back to the menus; that first return after the
// last song's clear starts the ending, skipped from its dialog, and the save
// read back keeps it as seen.
TEST(ChartPlays, TheLastSongsClearRollsTheCreditsThenTheEndingStartsAndIsSkipped) {
  const GameCopy game;
  auto after = [](const char* anchor, int rounds, const char* key, int occurrence = 1) {
    return game_script_press_after(anchor, rounds, key, occurrence);
  };
  const std::string script = main_mode_chart_script(game, 9, 0) + after("in game flow replace by 22", 80, "Return") +
                             "20 after 1 \"credits running\" key down Space\n" +
                             after("flow replace in game 23", 60, "Return", 2) +
                             after("flow replace in game 23", 90, "Return", 2) + after("ending state 0", 40, "Return") +
                             after("ending state 1", 30, "Escape") + after("ending skip dialog", 20, "Escape") +
                             game_script_quit_after("flow memory after the song", 30, 3);
  const std::string text = game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, kGameSteppedClock);
  const char* const steps[] = {"song result: correct ratio 1.0000, medal 5",
                               "in game flow replace by 22",
                               "credits running",
                               "credits letter hit: 1, score 2500",
                               "credits letter hit: 2, score 5000",
                               "song outcome 4",
                               "flow replace in game 23",
                               "flow pop 1",
                               "ending started",
                               "ending skip dialog",
                               "ending seen: saved"};
  size_t at = 0;
  for (const char* step : steps) {
    const size_t found = text.find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing after the earlier steps: " << step << "\n" << text;
    at = found;
  }
  // Every hit counts 2500 and nothing else scores.
  unsigned hits = 0;
  int score = 0;
  const size_t last = text.rfind("credits letter hit: ");
  ASSERT_EQ(std::sscanf(text.c_str() + last, "credits letter hit: %u, score %d", &hits, &score), 2);
  EXPECT_EQ(score, int(hits) * 2500);
  const std::vector<uint8_t> save = game.folder.read("save/SAVE01.SAV");
  ASSERT_GE(save.size(), kSaveMinSize) << text;
  uint16_t bits = 0;
  std::memcpy(&bits, &save[offsetof(SaveRecord, option_bits)], sizeof bits);
  EXPECT_TRUE(bits & 0x80u) << "byte 1812 bit 7: the ending seen";
  EXPECT_EQ(saved_result(game, 9, 0).best_medal, kTopMedal);
}

}  // namespace chart_plays
