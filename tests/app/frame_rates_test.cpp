// One play at every frame rate: the built game on the stepped clock at 30,
// 60 and 144 frames a second plays a song in free play from one script whose
// lines wait on the song's bar notes and count seconds of the clock from
// them (shots aimed at their notes, lanes picked with the number keys, three
// rewinds held along the way). The song's end notes the first player's
// score, medal, fuel, rewinds and every counter; all three rates must give
// the same, and a difference is named by its first field.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "data/save/record.h"
#include "support/chart_play_script.h"
#include "support/game_copy.h"
#include "support/save_builder.h"

namespace frame_rates {

// A key pressed `seconds` after the k-th note containing `anchor` (by the
// frame clock) and let go a tenth of a second later.
std::string press_by_clock(const char* anchor, double seconds, const char* key, int occurrence = 1) {
  char at[24];
  std::snprintf(at, sizeof at, "%.3fs", seconds);
  std::string s = std::string(at) + " after " + std::to_string(occurrence) + " \"" + anchor + "\" key down " + key + "\n";
  std::snprintf(at, sizeof at, "%.3fs", seconds + 0.1);
  return s + at + " after " + std::to_string(occurrence) + " \"" + anchor + "\" key up " + key + "\n";
}

// Main menu, the play menu's third item (free play), difficulty 0 (one up
// from the new game's row), then `downs` rows down the song select.
std::string into_free_play(int downs) {
  std::string s = press_by_clock("flow push front end 19", 1.0, "Return") +
                  press_by_clock("flow push front end 24", 1.0, "Down") +
                  press_by_clock("flow push front end 24", 1.5, "Down") +
                  press_by_clock("flow push front end 24", 2.0, "Return") +
                  press_by_clock("front end 21", 1.0, "Up") + press_by_clock("front end 21", 1.5, "Return");
  for (int i = 0; i < downs; ++i) s += press_by_clock("flow push front end 20", 1.0 + 0.3 * i, "Down");
  return s + press_by_clock("flow push front end 20", 1.5 + 0.3 * downs, "Return");
}

// The fields of the note of the song's end, by name.
struct Outcome {
  std::vector<std::pair<std::string, int>> fields;
};
Outcome read_outcome(const std::string& text) {
  Outcome o;
  const std::regex note("song outcome 2: score (-?[0-9]+), medal (-?[0-9]+), best streak (-?[0-9]+), fuel (-?[0-9]+), "
                        "rewinds (-?[0-9]+), counters([ 0-9-]*)");
  std::smatch m;
  if (!std::regex_search(text, m, note)) return o;
  const char* names[] = {"score", "medal", "best streak", "fuel", "rewinds"};
  for (int i = 0; i < 5; ++i) o.fields.push_back({names[i], std::stoi(m[i + 1].str())});
  std::istringstream counters(m[6].str());
  int value = 0;
  for (int i = 0; counters >> value; ++i) o.fields.push_back({"counter " + std::to_string(i), value});
  return o;
}

// The first field in which two outcomes differ, or "".
std::string first_difference(const Outcome& a, const Outcome& b) {
  if (a.fields.size() != b.fields.size()) return "the number of fields";
  for (size_t i = 0; i < a.fields.size(); ++i)
    if (a.fields[i].second != b.fields[i].second)
      return a.fields[i].first + " (" + std::to_string(a.fields[i].second) + " against " +
             std::to_string(b.fields[i].second) + ")";
  return "";
}

struct SongCase {
  int slot;
  const char* chart;
  bool cleared_save;  // the songs before the slot cleared at every difficulty, so its row shows
  std::vector<ChartRewind> rewinds;
};

void expect_same_play_at_every_rate(const SongCase& c) {
  const ChartPlay chart = chart_play_read(c.chart);
  ASSERT_GT(chart.rows_per_second, 0.0);
  const std::string script = into_free_play(c.slot) + chart_play_script_by_clock(chart, c.rewinds) +
                             "0.5s after 1 \"song outcome 2\" key down Left Alt\n" +
                             "0.5s after 1 \"song outcome 2\" key down F4\n";
  struct Rate {
    const char* name;
    const char* step;
  };
  const Rate rates[] = {{"30", "KELVO_FRAME_SECONDS=0.0333333333"},
                        {"60", "KELVO_FRAME_SECONDS=0.0166666667"},
                        {"144", "KELVO_FRAME_SECONDS=0.0069444444"}};
  Outcome first;
  for (const Rate& rate : rates) {
    SCOPED_TRACE(std::string(rate.name) + " frames a second");
    const GameCopy game;
    if (c.cleared_save) {
      SaveRecord record = make_save_record(0);
      for (uint32_t d = 0; d < 6; ++d) reinterpret_cast<uint8_t*>(&record)[kSaveSongProgressOffset + d] = uint8_t(c.slot);
      std::filesystem::create_directories(game.folder.file("save"));
      game.folder.write("save/SAVE01.SAV", seal_save(record));
    }
    const std::string text = game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, rate.step);
    ASSERT_EQ(text.find("pad: the input script"), std::string::npos) << "the whole script is read\n" << text;
    const Outcome o = read_outcome(text);
    ASSERT_FALSE(o.fields.empty()) << "the song never ended\n" << text;
    EXPECT_GE(o.fields[4].second, 0);
    if (first.fields.empty()) {
      first = o;
      continue;
    }
    const std::string diff = first_difference(first, o);
    EXPECT_EQ(diff, "") << "the first field that differs from 30 frames a second";
  }
}

TEST(FrameRates, SongSlotZeroScoresTheSameAtThirtySixtyAndOneFortyFourFramesASecond) {
  expect_same_play_at_every_rate({0, "song0_d0.chart", false, {{10, 0.6, 3.0}, {30, 0.6, 3.0}, {60, 0.6, 3.0}}});
}

TEST(FrameRates, SongSlotNineScoresTheSameAtThirtySixtyAndOneFortyFourFramesASecond) {
  expect_same_play_at_every_rate({9, "song9_d0.chart", true, {{12, 0.5, 3.0}, {40, 0.5, 3.0}, {80, 0.5, 3.0}}});
}

}  // namespace frame_rates
