// Every level of songs 1 to 8, alternates included, through the real song
// clock (substituted performance counter) with its own stage: a player
// scripted from the level's chart (tests/support/chart_play_script.h), its
// shots moved a few milliseconds by a seeded draw, plays it to its end and
// succeeds with fuel left; a player who does nothing fails before the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "play/level/input.h"
#include "play/level/stage_interface.h"
#include "stage/stage_play_fixture.h"
#include "support/chart_play_script.h"

namespace chart_levels {

using level_test::g_actions;

// A chart command on the song clock: a lane picked by its fret, a shot, or
// the fire or step keys held and let go.
struct TimedCommand {
  double seconds;
  std::string text;
};

// The commands of `chart` in time order, shots moved by up to `jitter`
// seconds either way by the seeded draw.
std::vector<TimedCommand> chart_commands(const ChartPlay& chart, int difficulty, uint32_t seed, double jitter) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> shift(-jitter, jitter);
  std::vector<TimedCommand> out;
  chart_play_commands(
      chart, difficulty, [](int lane) { return std::to_string(lane + 1); },
      [&](int, double seconds, const std::string& text) {
        const bool shot = text == "key tap Space" || text == "key tap Return";
        out.push_back({shot ? seconds + shift(rng) : seconds, text});
      });
  std::stable_sort(out.begin(), out.end(), [](const TimedCommand& a, const TimedCommand& b) { return a.seconds < b.seconds; });
  return out;
}

class ChartLevels : public stage_play_test::StagePlayTest {
 protected:
  void TearDown() override {
    fret_held_ = -1;
    lane_ = -1;
    StagePlayTest::TearDown();
  }

  // Starts level `slot` of `song` (an alternate through its difficulty's
  // selection, then its own descriptor).
  void start_level(int song, int slot) {
    ASSERT_TRUE(play_select_song(0, song, slot % kDifficulties, nullptr));
    g_play.level_desc = kSongRecords[song]->levels[slot];
    play_start_song();
    g_play.play_modifiers = 0;  // rewinds cost fuel, a failure ends the song
    level().reset();
  }

  // One command on the scripted controller.
  void apply(const std::string& text) {
    if (text == "key tap Space" || text == "key tap Return") {
      g_actions.presses[kActionFire] += 1;
      // The lane last picked is held again for the shot: an item that pulled
      // the ship away since is answered as a player would.
      if (lane_ >= 0) hold_fret(lane_);
    } else if (text == "key down Space") {
      g_actions.down[kActionFire] = true;
      g_actions.presses[kActionFire] += 1;
    } else if (text == "key up Space") {
      g_actions.down[kActionFire] = false;
    } else if (text == "key down Up" || text == "key down Down") {
      const int32_t action = text == "key down Up" ? kActionLaneDown : kActionLaneUp;
      g_actions.down[action] = true;
      g_actions.presses[action] += 1;
    } else if (text == "key up Up") {
      g_actions.down[kActionLaneDown] = false;
    } else if (text == "key up Down") {
      g_actions.down[kActionLaneUp] = false;
    } else if (text.rfind("key down ", 0) == 0 || text.rfind("key up ", 0) == 0) {
      // A lane's number key held while the ship steers away from a dodge item.
      const bool down = text[4] == 'd';
      const int lane = std::stoi(text.substr(down ? 9 : 7)) - 1;
      g_actions.down[kActionFret0 + lane] = down;
      if (down) g_actions.presses[kActionFret0 + lane] += 1;
    } else if (text.rfind("key tap ", 0) == 0) {
      lane_ = std::stoi(text.substr(8)) - 1;
      hold_fret(lane_);
    }
  }

  // The number key of `lane` held for three frames.
  void hold_fret(int lane) {
    if (fret_held_ >= 0) g_actions.down[kActionFret0 + fret_held_] = false;
    fret_held_ = lane;
    fret_frames_ = 3;
    g_actions.down[kActionFret0 + lane] = true;
    g_actions.presses[kActionFret0 + lane] += 1;
  }

  // Plays the started level with `commands` at 60 frames a second until
  // its outcome; the outcome.
  int32_t play_out(const std::vector<TimedCommand>& commands) {
    size_t next = 0;
    constexpr double kLead = 0.5 / 60.0;  // a command goes to the frame nearest its time
    for (int f = 0; f < 60 * 60 * 12 && g_play.result == kOutcomePlaying; ++f) {
      const double now = g_play.clock.song_seconds;
      while (next < commands.size() && commands[next].seconds <= now + 1.0 / 60.0 - kLead) apply(commands[next++].text);
      frame();
      if (fret_held_ >= 0 && --fret_frames_ <= 0) {
        g_actions.down[kActionFret0 + fret_held_] = false;
        fret_held_ = -1;
      }
    }
    return g_play.result;
  }

  int fret_held_ = -1, fret_frames_ = 0, lane_ = -1;
};

// The levels of songs 1-8 by song and slot.
struct Level {
  int song, slot;
};
std::vector<Level> new_song_levels() {
  std::vector<Level> out;
  for (int song = 1; song <= 8; ++song)
    for (int slot = 0; slot < kSongLevelSlots; ++slot)
      if (kSongRecords[song]->levels[slot]) out.push_back({song, slot});
  return out;
}

TEST_F(ChartLevels, EveryLevelScriptedFromItsChartSucceedsWithFuelLeft) {
  const std::vector<Level> levels = new_song_levels();
  EXPECT_EQ(levels.size(), 53u);
  for (const Level& l : levels) {
    SCOPED_TRACE(testing::Message() << "song " << l.song << " level " << l.slot);
    const ArenaMark mark = g_arena_top;
    g_actions = level_test::ScriptedActions{};
    lane_ = fret_held_ = -1;
    start_level(l.song, l.slot);
    if (HasFatalFailure()) return;
    // The chart file of a level: an alternate's is named for its slot.
    const ChartPlay chart = chart_play_read("song" + std::to_string(l.song) + (l.slot < kDifficulties ? "_d" : "_a") +
                                            std::to_string(l.slot) + ".chart");
    const std::vector<TimedCommand> commands =
        chart_commands(chart, l.slot % kDifficulties, 0x5eed0000u + uint32_t(l.song * 16 + l.slot), 0.008);
    const int32_t outcome = play_out(commands);
    EXPECT_EQ(outcome, kOutcomeComplete);
    EXPECT_GT(level().stats.fuel, 0);
    play_leave_song();
    g_arena_top = mark;
  }
}

TEST_F(ChartLevels, MissingEverythingFailsEveryLevel) {
  for (const Level& l : new_song_levels()) {
    SCOPED_TRACE(testing::Message() << "song " << l.song << " level " << l.slot);
    const ArenaMark mark = g_arena_top;
    start_level(l.song, l.slot);
    if (HasFatalFailure()) return;
    EXPECT_EQ(play_out({}), kOutcomeFailed);
    EXPECT_LT(g_play.clock.now.rows, float(g_chart.row_count));
    play_leave_song();
    g_arena_top = mark;
  }
}

}  // namespace chart_levels
