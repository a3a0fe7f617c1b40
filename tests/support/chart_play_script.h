// A script that plays a two-lane chart on the stepped clock of 0.1 s a
// frame, for runs of the built game that must clear a song without the lane
// planner: for every judged note the ship steers to the note's lane and
// fires on its time; spans are drummed, section runs held, lane items and
// held lanes left and dodge items escaped by holding the key away. Its
// lines wait on the song's bar notes (KELVO_NOTES' "song bar N starts").
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/tool_paths.h"
#include "tools/chart_compiler/chart_compiler.h"

constexpr double kChartPlayFrameSeconds = 0.1;
// The song notes the start of each bar as its clock reaches it; the clock
// follows the music, whose start and pace the frames do not fix, so each
// line waits on the bar it falls in and counts its rounds from there.
constexpr int kChartPlayBarRows = 16;

inline std::string chart_play_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A chart of content/charts (e.g. "song0_d0.chart") and its song's rows per
// second, as the chart compiler reads them for the build.
struct ChartPlay {
  chart_compiler::Level level;
  double rows_per_second = 0.0;
};
inline ChartPlay chart_play_read(const std::string& file) {
  ChartPlay c;
  const std::string dir = std::string(KELVO_SOURCE_DIR) + "/content/";
  chart_compiler::Songs songs;
  std::string error;
  EXPECT_TRUE(chart_compiler::parse_manifest(chart_play_text(dir + "manifest"), "manifest", &songs, &error)) << error;
  EXPECT_TRUE(chart_compiler::parse_chart(chart_play_text(dir + "charts/" + file), file, songs,
                                          &c.level, &error))
      << error;
  if (c.level.song >= 0 && c.level.song < chart_compiler::kSongs)
    c.rows_per_second = std::stod(songs.songs[c.level.song].rows_per_second);
  return c;
}

// What the player does, on the song's rows: catch a note, drum a span, ride
// a section run, or keep out of a hazard's lanes (a lane item, a held lane
// or a dodge item, `mask` its lanes).
enum class ChartAct { kNote, kSpan, kRun, kHazard, kDodge };
struct ChartDeed {
  ChartAct act;
  int lane;
  int first, last;  // rows
  uint32_t mask;
};

// Chart words: event class in bits 21-23, its parameter below; a span's
// start is class 2, its inside class 3 and its end class 4; a section's rows
// class 5. Slot A's lane mask is in bits 0-4, its kind in bits 5-8 (1 lane
// items, 2 held lanes, 3 dodge items).
inline std::vector<ChartDeed> chart_play_deeds(const chart_compiler::Level& level) {
  std::vector<ChartDeed> deeds;
  const auto& w = level.words;
  const auto cls = [&](int row) { return (w[row] >> 21) & 7u; };
  const auto param = [&](int row) { return (w[row] >> 18) & 7u; };
  for (int r = 0; r < int(w.size()); ++r) {
    const uint32_t kind = (w[r] >> 5) & 15u, lanes = w[r] & 31u;
    if ((kind == 1 || kind == 2) && lanes) deeds.push_back({ChartAct::kHazard, 0, r, r, lanes});
    if (kind == 3 && lanes) deeds.push_back({ChartAct::kDodge, 0, r, r, lanes});
    if (cls(r) == 1) deeds.push_back({ChartAct::kNote, int(param(r)), r, r, 0});
    if (cls(r) == 2) {
      int end = r + 1;
      while (end < int(w.size()) && cls(end) != 4u) ++end;
      deeds.push_back({ChartAct::kSpan, int(param(r)), r, end, 0});
    }
    if (cls(r) == 5 && (r == 0 || cls(r - 1) != 5u || param(r - 1) != param(r))) {
      int end = r;
      while (end < int(w.size()) && cls(end) == 5u && param(end) == param(r)) ++end;
      if (int(param(r)) < level.lanes) deeds.push_back({ChartAct::kRun, int(param(r)), r, end, 0});
    }
  }
  return deeds;
}

// At difficulty 0 a dodge item's window opens 8 rows before its time and
// it strikes 2 rows after.
constexpr double kChartPlayDodgeOpenRows = 8.0, kChartPlayDodgeStrikeRows = 2.5;

// A span is drummed until three rows before its end, which leaves the ship
// time to reach a note right after it; its count is met long before.
template <class RoundOf>
inline int chart_play_span_end(const RoundOf& round_of, const ChartDeed& deed) {
  return round_of(deed.last - 3.0);
}

// What the player does, round by round on rounds of 0.1 s: each command
// goes to `emit`(round, seconds, command), where seconds is the song time it
// aims at (a note's own time for a shot, else the round's). A lane schedule
// first: the deeds' lanes are needed from a few rounds before them,
// hazards' lanes are left from before they arrive until they have passed;
// between, the ship stays where it is. `lane_key` names the key that takes
// the ship to a lane (tapped to steer, held to stay against a dodge item).
template <class LaneKey, class Emit>
inline void chart_play_commands(const ChartPlay& chart, const LaneKey& lane_key, const Emit& emit) {
  const auto round_of = [&](double row) { return int(std::lround(row / chart.rows_per_second / kChartPlayFrameSeconds)); };
  const auto at_round = [&](int round, const std::string& command) { emit(round, round * kChartPlayFrameSeconds, command); };
  const int lanes = std::max(1, chart.level.lanes);
  const uint32_t all_lanes = (1u << lanes) - 1u;
  // The first lane not in `mask`, or -1.
  const auto free_lane = [&](uint32_t mask) {
    for (int l = 0; l < lanes; ++l)
      if (!(mask >> l & 1u)) return l;
    return -1;
  };
  const std::vector<ChartDeed> deeds = chart_play_deeds(chart.level);
  const int rounds = round_of(chart.level.rows) + 1;
  // Per round: the lane a deed is being done in, the lane the next deed
  // wants soon, and the lanes hazards are passing.
  std::vector<int> doing(size_t(rounds), -1), coming(size_t(rounds), -1);
  std::vector<uint32_t> shunned(size_t(rounds), 0);
  const auto mark = [&](int from, int to, const auto& function) {
    for (int r = std::max(0, from); r <= std::min(rounds - 1, to); ++r) function(size_t(r));
  };
  for (const ChartDeed& d : deeds) {
    const int first = round_of(d.first);
    if (d.act == ChartAct::kHazard || d.act == ChartAct::kDodge)
      mark(round_of(d.first - 2.0), round_of(d.last + 3.5), [&](size_t row) { shunned[row] |= d.mask; });
    if (d.act == ChartAct::kNote) mark(first - 1, first + 1, [&](size_t row) { doing[row] = d.lane; });
    if (d.act == ChartAct::kSpan) mark(first, chart_play_span_end(round_of, d), [&](size_t row) { doing[row] = d.lane; });
    if (d.act == ChartAct::kRun) mark(first, round_of(d.last) - 1, [&](size_t row) { doing[row] = d.lane; });
  }
  for (const ChartDeed& d : deeds) {
    if (d.act == ChartAct::kHazard || d.act == ChartAct::kDodge) continue;
    const int first = round_of(d.first);
    mark(first - 5, first - 1, [&](size_t row) {
      if (doing[row] < 0 && !(shunned[row] >> d.lane & 1u)) coming[row] = d.lane;
    });
  }
  // A dodge item pulls the ship into its lane from its window's opening
  // until it strikes; holding the key away from it escapes. An item across
  // every lane cannot be escaped.
  std::vector<int> held(size_t(rounds), -1);
  for (const ChartDeed& d : deeds) {
    if (d.act != ChartAct::kDodge || (d.mask & all_lanes) == all_lanes) continue;
    const int away = free_lane(d.mask);
    const int from = round_of(d.first - kChartPlayDodgeOpenRows), to = round_of(d.first + kChartPlayDodgeStrikeRows);
    at_round(from, "key down " + lane_key(away));
    at_round(to, "key up " + lane_key(away));
    mark(from, to + 1, [&](size_t row) { held[row] = away; });
  }
  int lane = -1, busy_until = -1;  // the lane steered to; a steering key held
  for (int r = 0; r < rounds; ++r) {
    if (held[size_t(r)] >= 0) {
      lane = held[size_t(r)];
      continue;
    }
    int want = doing[size_t(r)] >= 0 ? doing[size_t(r)] : coming[size_t(r)];
    if (want < 0 && lane >= 0 && (shunned[size_t(r)] >> lane & 1u)) want = free_lane(shunned[size_t(r)]);
    if (want < 0 || want == lane || r <= busy_until) continue;
    at_round(r, "key tap " + lane_key(want));
    busy_until = r + 1;
    lane = want;
  }
  for (const ChartDeed& d : deeds) {
    const int first = round_of(d.first);
    if (d.act == ChartAct::kNote) emit(first, d.first / chart.rows_per_second, std::string("key tap Space"));
    // A span's first tap half a row inside it: a tap on its very start
    // would fall before or after the start by a frame's phase.
    if (d.act == ChartAct::kSpan)
      for (int r = first; r <= chart_play_span_end(round_of, d); r += 2)
        emit(r, std::max(r * kChartPlayFrameSeconds, (d.first + 0.5) / chart.rows_per_second), std::string("key tap Space"));
    if (d.act == ChartAct::kRun) {
      at_round(first, "key down Space");
      at_round(round_of(d.last) - 1, "key up Space");
    }
  }
}

// The script lines that play the deeds of a two-lane chart on the stepped
// clock of 0.1 s, each some rounds after its bar's note. With two lanes a
// step up always reaches lane 0 and a step down lane 1.
inline std::string chart_play_script(const ChartPlay& chart) {
  const auto round_of = [&](double row) { return int(std::lround(row / chart.rows_per_second / kChartPlayFrameSeconds)); };
  std::string s;
  const auto line = [&](int round, double, const std::string& command) {
    int bar = std::max(0, int(round * kChartPlayFrameSeconds * chart.rows_per_second) / kChartPlayBarRows);
    while (bar > 0 && round_of(bar * kChartPlayBarRows) > round) --bar;
    const int after = round - round_of(bar * kChartPlayBarRows);
    s += std::to_string(std::max(0, after)) + " after 1 \"song bar " + std::to_string(bar) + " starts\" " + command + "\n";
  };
  chart_play_commands(chart, [](int lane) { return std::string(lane == 0 ? "Up" : "Down"); }, line);
  return s;
}

// A rewind of a play by the clock: the rewind key held for `hold_seconds`
// from `offset_seconds` into bar `bar`.
struct ChartRewind {
  int bar;
  double offset_seconds, hold_seconds;
};

// The same play for any frame rate: lines by the frame clock ("<seconds>s
// after"), each from the start of its bar, the number keys picking lanes
// (1 for lane 0 ...), shots aimed `shot_lead` seconds before their notes,
// and the rewinds. Time that a rewind takes back is played again only from
// the bar after the one it began in (the bars between are noted once more
// as the song comes back through them, and no line counts on those notes);
// what the song passes there on its way goes unplayed, the same at every
// rate.
inline std::string chart_play_script_by_clock(const ChartPlay& chart, const std::vector<ChartRewind>& rewinds,
                                              double shot_lead = 0.012) {
  const double bar_seconds = kChartPlayBarRows / chart.rows_per_second;
  struct Command {
    double seconds;
    std::string text;
  };
  std::vector<Command> commands;
  const std::vector<ChartDeed> deeds = chart_play_deeds(chart.level);
  chart_play_commands(
      chart, [](int lane) { return std::to_string(lane + 1); },
      [&](int, double seconds, const std::string& command) {
        // A note's shot comes a little before its time.
        for (const ChartDeed& d : deeds)
          if (d.act == ChartAct::kNote && command == "key tap Space" && seconds == d.first / chart.rows_per_second)
            seconds -= shot_lead;
        commands.push_back({std::max(0.0, seconds), command});
      });
  // Nothing from the rewind key's press to the start of the next bar.
  std::vector<Command> kept;
  for (const Command& c : commands) {
    bool dropped = false;
    for (const ChartRewind& r : rewinds)
      if (c.seconds >= r.bar * bar_seconds + r.offset_seconds && c.seconds < (r.bar + 1) * bar_seconds) dropped = true;
    if (!dropped) kept.push_back(c);
  }
  std::string s;
  const auto line = [&](double seconds, const std::string& command) {
    const int bar = std::max(0, int(seconds / bar_seconds));
    char offset[32];
    std::snprintf(offset, sizeof offset, "%.4fs", std::max(0.0, seconds - bar * bar_seconds));
    s += std::string(offset) + " after 1 \"song bar " + std::to_string(bar) + " starts\" " + command + "\n";
  };
  for (const Command& c : kept) line(c.seconds, c.text);
  for (const ChartRewind& r : rewinds) {
    char at[32];
    std::snprintf(at, sizeof at, "%.4fs", r.offset_seconds);
    const std::string anchor = std::string(" after 1 \"song bar ") + std::to_string(r.bar) + " starts\" key ";
    s += at + anchor + "down N\n";
    std::snprintf(at, sizeof at, "%.4fs", r.offset_seconds + r.hold_seconds);
    s += at + anchor + "up N\n";
  }
  return s;
}
