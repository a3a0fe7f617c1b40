// A script that plays a chart on the stepped clock of 0.1 s a frame, for runs
// of the built game that must clear a song without the lane planner: for
// every judged note the ship steers to the note's lane and fires on its
// time; spans are drummed, section runs held, lane items, held lanes and
// note groups' paths left, fans passed in their gap, and dodge items kept
// two lanes away (with two lanes, escaped by holding the key away). Its
// lines wait on the song's beat notes (KELVO_NOTES' "song beat N starts").
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "support/tool_paths.h"
#include "tools/chart_compiler/chart_compiler.h"

constexpr double kChartPlayFrameSeconds = 0.1;
// The song notes the start of each beat as its clock reaches it; the clock
// follows the music, whose start and pace the frames do not fix, so each
// line waits on the beat it falls in and counts its rounds from there.
constexpr int kChartPlayBeatRows = 4;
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
  double frame_seconds = kChartPlayFrameSeconds;  // the run's KELVO_FRAME_SECONDS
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
// a section run, keep out of a hazard's lanes (`mask`), sit in a fan's gap
// lane, or (two lanes) escape a dodge item in the lanes of `mask`.
enum class ChartAct { kNote, kSpan, kRun, kHazard, kGap, kDodge, kNear };
struct ChartDeed {
  ChartAct act;
  int lane;
  double first, last;  // rows
  uint32_t mask;
};

// Dodge item timing at profile 0, by difficulty: lead, window opening after
// the lead, strike and tail, in rows.
constexpr double kChartPlayDodge[6][4] = {{12, 4, 10, 1}, {10, 4, 8, 1}, {8, 4, 6, 1},
                                          {7, 4, 4, 2},   {7, 3, 5, 2},  {6, 1, 6, 2}};
// Where a fan's segments cross the ship's rows and where a run's heads
// leave the playfield, relative to the chart row that names them.
constexpr double kChartPlayFanFirst = -3.5, kChartPlayFanLast = 5.5;
constexpr double kChartPlayRunFirst = -2.0, kChartPlayRunTail = 4.5;

// Chart words: event class in bits 21-23, its parameter below; a span's
// start is class 2, its inside class 3 and its end class 4; a section's rows
// class 5. A slot's lane field is in bits 0-4 (slot B 9-13), its kind in bits
// 5-8 (slot B 14-17): 1 lane items, 2 held lanes, 3 dodge items, 7 lane
// windows (masks), 4 fans, 5 and 6 runs (a lane).
inline std::vector<ChartDeed> chart_play_deeds(const chart_compiler::Level& level, int difficulty) {
  std::vector<ChartDeed> deeds;
  const auto& w = level.words;
  const int n = int(w.size());
  const auto cls = [&](int row) { return (w[size_t(row)] >> 21) & 7u; };
  const auto param = [&](int row) { return int((w[size_t(row)] >> 18) & 7u); };
  const auto kind = [&](int row, int slot) { return (w[size_t(row)] >> (slot ? 14 : 5)) & 15u; };
  const auto field = [&](int row, int slot) { return (w[size_t(row)] >> (slot ? 9 : 0)) & 31u; };
  const double* dodge = kChartPlayDodge[std::clamp(difficulty, 0, 5)];
  const uint32_t all = (1u << level.lanes) - 1u;
  for (int r = 0; r < n; ++r) {
    for (int slot = 0; slot < 2; ++slot) {
      const uint32_t k = kind(r, slot), lanes = field(r, slot);
      // A lane item strikes a ship in its lane from its row to 3.25 rows on;
      // a held lane's beam from 0.75 rows into the lane's run of held rows to
      // 0.75 rows before its last. A row more is kept either side: a key
      // lands in the first frame after its time.
      if (k == 1 && lanes) deeds.push_back({ChartAct::kHazard, 0, r - 1.0, r + 4.25, lanes});
      // A curve stage's lane window strikes in its lanes for a row.
      if (k == 7 && lanes) deeds.push_back({ChartAct::kHazard, 0, r - 1.0, r + 2.0, lanes});
      for (int l = 0; k == 2 && l < level.lanes; ++l) {
        const auto held = [&](int row) { return row < n && kind(row, slot) == 2 && (field(row, slot) >> l & 1u); };
        if (!held(r) || (r > 0 && held(r - 1))) continue;
        int end = r;
        while (held(end + 1)) ++end;
        deeds.push_back({ChartAct::kHazard, 0, r + 0.75 - 1.0, end - 0.75 + 1.0, 1u << l});
      }
      if (k == 3 && lanes) {
        const double open = r - dodge[0] + dodge[1], close = open + dodge[2] + dodge[3];
        if (level.lanes == 2) {
          deeds.push_back({ChartAct::kDodge, 0, open, open + dodge[2] + 0.5, lanes});
        } else {
          uint32_t near = 0;  // a dodge item pulls a ship within a lane of it
          for (int l = 0; l < level.lanes; ++l)
            if (lanes >> l & 1u) near |= (7u << l >> 1) & all;
          deeds.push_back({ChartAct::kNear, 0, open - 3.0, close + 2.0, near});
          // Where a deed keeps the ship beside it, the ship escapes.
          deeds.push_back({ChartAct::kDodge, 0, open, close, lanes});
        }
      }
      if (k == 4) deeds.push_back({ChartAct::kGap, int(lanes), r + kChartPlayFanFirst, r + kChartPlayFanLast, 0});
      if ((k == 5 || k == 6) && (r == 0 || kind(r - 1, slot) != k || field(r - 1, slot) != lanes)) {
        int end = r;
        while (end < n && kind(end, slot) == k && field(end, slot) == lanes) ++end;
        // A slide sweeps from its lane to the lane of the run after it.
        uint32_t to = lanes;
        for (int q = end; k == 6 && q < n; ++q)
          if (kind(q, slot) == 5) {
            to = field(q, slot);
            break;
          }
        uint32_t mask = 0;
        for (uint32_t l = std::min(lanes, to); l <= std::max(lanes, to); ++l) mask |= 1u << l;
        deeds.push_back({ChartAct::kHazard, 0, r + kChartPlayRunFirst, end + kChartPlayRunTail, mask});
      }
    }
    if (cls(r) == 1) deeds.push_back({ChartAct::kNote, param(r), double(r), double(r), 0});
    if (cls(r) == 2) {
      int end = r + 1;
      while (end < n && cls(end) != 4u) ++end;
      deeds.push_back({ChartAct::kSpan, param(r), double(r), double(end), 0});
    }
    if (cls(r) == 5 && (r == 0 || cls(r - 1) != 5u || param(r - 1) != param(r))) {
      int end = r;
      while (end < n && cls(end) == 5u && param(end) == param(r)) ++end;
      if (param(r) < level.lanes) deeds.push_back({ChartAct::kRun, param(r), double(r), double(end), 0});
    }
  }
  return deeds;
}

// A span is drummed every round, the two fire keys in turn, until four rows
// before its end, which leaves the ship time to reach a note right after it.
template <class RoundOf>
inline int chart_play_span_end(const RoundOf& round_of, const ChartDeed& deed) {
  return round_of(deed.last - 4.0);
}

// What the player does, round by round: each command goes to
// `emit`(round, seconds, command), where seconds is the song time it aims
// at (a note's own time for a shot, half a row inside a span for its first
// tap, else the round's). A lane schedule first: the deeds' lanes are
// needed from a few rounds before them, hazards' lanes are left from before
// they arrive until they have passed; between, the ship stays where it is,
// or leaves for the free lane nearest to the next lane it needs. `lane_key`
// names the key that steers to a lane; a two-lane dodge item is escaped by
// holding Up or Down away from it.
template <class LaneKey, class Emit>
inline void chart_play_commands(const ChartPlay& chart, int difficulty, const LaneKey& lane_key, const Emit& emit) {
  const int lanes = chart.level.lanes;
  const auto round_of = [&](double row) { return int(std::lround(row / chart.rows_per_second / chart.frame_seconds)); };
  const auto line = [&](int round, const std::string& command) { emit(round, round * chart.frame_seconds, command); };
  const std::vector<ChartDeed> deeds = chart_play_deeds(chart.level, difficulty);
  const int rounds = round_of(chart.level.rows) + 1;
  // Per round: the lane a deed is being done in, the lane the next deed
  // wants soon, and the lanes hazards are passing.
  std::vector<int> doing(size_t(rounds), -1), coming(size_t(rounds), -1);
  std::vector<uint32_t> shunned(size_t(rounds), 0);
  // Lanes beside a dodge item: left when another lane is free, else the
  // ship escapes (below).
  std::vector<uint32_t> avoided(size_t(rounds), 0);
  const auto mark = [&](int from, int to, const auto& function) {
    for (int r = std::max(0, from); r <= std::min(rounds - 1, to); ++r) function(size_t(r));
  };
  for (const ChartDeed& d : deeds) {
    const int first = round_of(d.first);
    if (d.act == ChartAct::kHazard) mark(first, round_of(d.last), [&](size_t row) { shunned[row] |= d.mask; });
    if (d.act == ChartAct::kNear) mark(first, round_of(d.last), [&](size_t row) { avoided[row] |= d.mask; });
    if (d.act == ChartAct::kGap)
      mark(first, round_of(d.last), [&](size_t row) { shunned[row] |= ((1u << lanes) - 1u) & ~(1u << d.lane); });
    if (d.act == ChartAct::kDodge)
      mark(round_of(d.first - 2.0), round_of(d.last + 3.5), [&](size_t row) { shunned[row] |= d.mask; });
    // A note's lane from a round before its shot; the ship may leave once
    // it is fired (a run or another note may need it a round on).
    if (d.act == ChartAct::kNote) mark(first - 1, first, [&](size_t row) { doing[row] = d.lane; });
    if (d.act == ChartAct::kSpan) mark(first, chart_play_span_end(round_of, d), [&](size_t row) { doing[row] = d.lane; });
    if (d.act == ChartAct::kRun) mark(first - 1, round_of(d.last) - 1, [&](size_t row) { doing[row] = d.lane; });
  }
  for (const ChartDeed& d : deeds) {
    if (d.act != ChartAct::kNote && d.act != ChartAct::kSpan && d.act != ChartAct::kRun) continue;
    // Back from the deed to the one before it: a lane wanted soon never
    // draws the ship away from a deed still to be done.
    for (int r = std::min(rounds, round_of(d.first)) - 1; r >= std::max(0, round_of(d.first - 3.5)); --r) {
      if (doing[size_t(r)] >= 0 && doing[size_t(r)] != d.lane) break;
      if (doing[size_t(r)] < 0 && !((shunned[size_t(r)] | avoided[size_t(r)]) >> d.lane & 1u)) coming[size_t(r)] = d.lane;
    }
  }
  // A dodge item pulls the ship into its lane from its window's opening
  // until it strikes; holding the key away from it escapes.
  std::vector<int> held(size_t(rounds), -1);
  for (const ChartDeed& d : deeds) {
    if (d.act != ChartAct::kDodge || lanes != 2) continue;
    const int away = d.mask == 1u ? 1 : 0;
    const int from = round_of(d.first), to = round_of(d.last);
    line(from, away == 0 ? "key down Up" : "key down Down");
    line(to, away == 0 ? "key up Up" : "key up Down");
    mark(from, to + 1, [&](size_t row) { held[row] = away; });
  }
  // The next lane a deed needs after round r, for choosing where to wait.
  const auto next_need = [&](int r) {
    for (int q = r; q < std::min(rounds, r + 40); ++q) {
      if (doing[size_t(q)] >= 0) return doing[size_t(q)];
      if (coming[size_t(q)] >= 0) return coming[size_t(q)];
    }
    return -1;
  };
  // The lane steered to each round, and the rounds a lane key is pressed.
  std::vector<int> lane_at(size_t(rounds), -1);
  std::vector<std::pair<int, int>> taps;
  const auto steer = [&] {
    taps.clear();
    int lane = -1, busy_until = -1;  // the lane steered to; a key just pressed
    for (int r = 0; r < rounds; lane_at[size_t(r)] = lane, ++r) {
      if (held[size_t(r)] >= 0) {
        lane = held[size_t(r)];
        continue;
      }
      int want = doing[size_t(r)] >= 0 ? doing[size_t(r)] : coming[size_t(r)];
      // Out of a hazard's way: to the lane free for longest, nearest the
      // next need.
      uint32_t soon = 0;
      for (int q = r; q < std::min(rounds, r + 4); ++q) soon |= shunned[size_t(q)] | avoided[size_t(q)];
      if (want < 0 && lane >= 0 && (soon >> lane & 1u)) {
        const int need = next_need(r);
        int best = -1, best_cost = 1 << 30;
        for (int l = 0; l < lanes; ++l) {
          if (shunned[size_t(r)] >> l & 1u) continue;
          const auto free_rounds = [&](uint32_t also_avoided) {
            int n = 0;
            while (r + n < rounds && n < 12 && !((shunned[size_t(r + n)] | (avoided[size_t(r + n)] & also_avoided)) >> l & 1u))
              ++n;
            return n;
          };
          const int cost = (12 - free_rounds(0)) * 100 + (12 - free_rounds(~0u)) * 10 +
                           std::abs(l - (need >= 0 ? need : lane));
          if (cost < best_cost) best = l, best_cost = cost;
        }
        want = best;
      }
      if (want < 0 || want == lane || r <= busy_until) continue;
      taps.push_back({r, want});
      busy_until = r + 1;
      lane = want;
    }
  };
  // With three lanes or more, where a deed keeps the ship beside a dodge
  // item in its window, the ship steers away from the item: the lane key
  // away from it (Up toward lane 0, Down toward the last) goes down and, a
  // round later, the ship's own lane key holds it in place while that key
  // lets go (a held lane key keeps the direction the ship was steered in).
  // Beside the item from the window's opening, the key goes down in the
  // window's first frame and the pull lets the ship go at once, for the
  // rest of the window. A ship that arrives later is pulled at once, and
  // its escape runs five rows and ends when it stops steering away: its
  // lane key stays down six rows (or until the ship leaves), and the ship
  // stays (span taps skip the rounds it is steered off). Beside lane 1 from
  // lane 0, or beside the last lane but one from the last, the ship is let
  // go only while the key stays down, and there the key moves nothing: it
  // stays down until the ship leaves or the window closes.
  struct Escape {
    int k, p, from, to, r0;
    bool late;
    double open;  // the window's opening row
  };
  const auto escapes = [&] {
    std::vector<Escape> out;
    for (const ChartDeed& d : deeds) {
      if (d.act != ChartAct::kDodge || lanes == 2) continue;
      // The rounds whose keys may fall in the window: up to the last before
      // it closes.
      const int from = std::max(0, round_of(d.first));
      const int to = std::min(rounds - 1, int(std::ceil(d.last / chart.rows_per_second / chart.frame_seconds)) - 1);
      for (int k = 0; k < lanes; ++k) {
        if (!(d.mask >> k & 1u)) continue;
        // From a round before the window: a lane key that round may fall in
        // the window's first frame.
        int r0 = std::max(0, from - 1);
        while (r0 <= to && std::abs(lane_at[size_t(r0)] - k) != 1) ++r0;
        if (r0 > to) continue;
        const int p = lane_at[size_t(r0)];
        // Between two items the two pulls cancel: the ship stays.
        if (p > 0 && p + 1 < lanes && (d.mask >> (p - 1) & 1u) && (d.mask >> (p + 1) & 1u)) continue;
        const bool late = r0 > from || from < 2 || lane_at[size_t(std::max(r0, from - 1) - 1)] != p;
        out.push_back({k, p, from, to, r0, late, d.first});
      }
    }
    return out;
  };
  const auto hold_rounds = [&](const Escape& e) { return e.r0 + 3 + int(std::ceil(6.0 / chart.rows_per_second / chart.frame_seconds)); };
  steer();
  for (const Escape& e : escapes())
    if (e.late) mark(e.r0, hold_rounds(e), [&](size_t row) {
        if (doing[row] < 0) doing[row] = e.p;
      });
  steer();
  std::vector<char> steadied(size_t(rounds), 0);  // rounds without span taps
  std::vector<char> stepped(size_t(rounds), 0);   // lane keys given over to the step keys
  const std::vector<Escape> found = escapes();
  for (const Escape& e : found) {
    const int side = e.k == 0 ? -1 : e.k == lanes - 1 ? 1 : e.k >= e.p ? 1 : -1;
    const std::string away = side > 0 ? "Up" : "Down";
    const double fs = chart.frame_seconds;
    int leave = e.r0;
    while (leave <= e.to && lane_at[size_t(leave)] == e.p) ++leave;
    // A ship that leaves one lane away from the item as the window opens
    // leaves with the step key: the pull sees it steer away.
    const bool edge = (e.k == 1 && e.p == 0) || (e.k == lanes - 2 && e.p == lanes - 1);
    // The window's first frame is the first at or after its opening.
    const double opening = e.open / chart.rows_per_second + 0.0002;
    if (!e.late && !edge && leave <= e.to && leave * fs <= opening + fs && lane_at[size_t(leave)] == e.p - side &&
        !(shunned[size_t(e.from)] >> (e.p - side) & 1u)) {
      stepped[size_t(leave)] = 1;
      const double step = opening;
      const int round = int(std::ceil(step / fs - 1e-9));
      emit(round, step, "key down " + away);
      emit(round + 2, step + 2 * fs, "key up " + away);
      continue;
    }
    const double at = e.late ? (e.r0 + 2) * fs : opening;
    const int round = int(std::ceil(at / fs - 1e-9));
    emit(round, at, "key down " + away);
    if ((e.k == 1 && e.p == 0) || (e.k == lanes - 2 && e.p == lanes - 1)) {
      emit(std::max(leave, round + 1), std::max(leave * fs, at + fs), "key up " + away);
      continue;
    }
    emit(round + 1, at + fs, "key down " + lane_key(e.p));
    emit(round + 1, at + fs, "key up " + away);
    // Held on after an escape at the opening too: a frame's phase may let
    // the pull take hold first.
    const int release = std::min(leave, e.late ? hold_rounds(e) : round + 1 + int(std::ceil(6.0 / chart.rows_per_second / fs)));
    emit(std::max(release, round + 2), std::max(release, round + 2) * fs, "key up " + lane_key(e.p));
    mark(round - 1, round + 1, [&](size_t row) { steadied[row] = 1; });
  }
  for (const auto& [r, want] : taps)
    if (!stepped[size_t(r)]) line(r, "key tap " + lane_key(want));
  for (const ChartDeed& d : deeds) {
    const int first = round_of(d.first);
    if (d.act == ChartAct::kNote) emit(first, d.first / chart.rows_per_second, std::string("key tap Space"));
    // A span's first tap half a row inside it: a tap on its very start
    // would fall before or after the start by a frame's phase.
    if (d.act == ChartAct::kSpan)
      for (int r = first; r <= chart_play_span_end(round_of, d); ++r)
        if (!steadied[size_t(r)])
          emit(r, std::max(r * chart.frame_seconds, (d.first + 0.5) / chart.rows_per_second),
             std::string((r - first) % 2 ? "key tap Return" : "key tap Space"));
    if (d.act == ChartAct::kRun) {
      emit(first, d.first / chart.rows_per_second, std::string("key down Space"));
      // Held through the run's end window (by the clock, past its end).
      emit(round_of(d.last) - 1, d.last / chart.rows_per_second + 0.05, std::string("key up Space"));
    }
  }
}

// The script lines that play a chart, each some rounds after its beat's
// note. Lanes are picked with the number keys (1 for lane 0); `arrows`
// steps a two-lane chart with the up and down keys instead.
inline std::string chart_play_script(const ChartPlay& chart, int difficulty = 0, bool arrows = true) {
  if (chart.level.lanes != 2) arrows = false;
  const auto round_of = [&](double row) { return int(std::lround(row / chart.rows_per_second / chart.frame_seconds)); };
  std::string s;
  const auto line = [&](int round, double, const std::string& command) {
    int beat = std::max(0, int(round * chart.frame_seconds * chart.rows_per_second) / kChartPlayBeatRows);
    // A beat's note may come late in its round: a line waits on an earlier
    // beat.
    while (beat > 0 && round_of(beat * kChartPlayBeatRows) >= round) --beat;
    const int after = round - round_of(beat * kChartPlayBeatRows);
    s += std::to_string(std::max(0, after)) + " after 1 \"song beat " + std::to_string(beat) + " starts\" " + command +
         "\n";
  };
  chart_play_commands(
      chart, difficulty,
      [&](int lane) { return arrows ? std::string(lane == 0 ? "Up" : "Down") : std::to_string(lane + 1); }, line);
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
// rate. A line runs in the first frame at or after its time, whatever the
// frames the bar notes fell in, so lines keep their spacing.
inline std::string chart_play_script_by_clock(const ChartPlay& chart, const std::vector<ChartRewind>& rewinds,
                                              double shot_lead = 0.012, int difficulty = 0) {
  const double bar_seconds = kChartPlayBarRows / chart.rows_per_second;
  struct Command {
    double seconds;
    std::string text;
  };
  std::vector<Command> commands;
  const std::vector<ChartDeed> deeds = chart_play_deeds(chart.level, difficulty);
  chart_play_commands(
      chart, difficulty, [](int lane) { return std::to_string(lane + 1); },
      [&](int, double seconds, const std::string& command) {
        // A note's shot and a run's press come a little before their time.
        for (const ChartDeed& d : deeds)
          if (((d.act == ChartAct::kNote && command == "key tap Space") ||
               (d.act == ChartAct::kRun && command == "key down Space")) &&
              seconds == d.first / chart.rows_per_second)
            seconds -= shot_lead;
        // A lane key stays down two frames: in the frame after a catch the
        // ship is held in the note's lane, and a key down for that frame
        // alone would be lost.
        if (command.size() == 9 && command.rfind("key tap ", 0) == 0 && command[8] >= '1' && command[8] <= '5') {
          commands.push_back({std::max(0.0, seconds), "key down " + command.substr(8)});
          commands.push_back({std::max(0.0, seconds) + 2 * chart.frame_seconds, "key up " + command.substr(8)});
          return;
        }
        commands.push_back({std::max(0.0, seconds), command});
      });
  // A shot while a run holds Space, or just after it, fires with Return: a
  // run must hold fire through its end window.
  for (const Command& down : commands) {
    if (down.text != "key down Space") continue;
    double up = 1e30;
    for (const Command& c : commands)
      if (c.text == "key up Space" && c.seconds > down.seconds) up = std::min(up, c.seconds);
    for (Command& c : commands)
      if (c.text == "key tap Space" && c.seconds >= down.seconds && c.seconds <= up + 1.5 * chart.frame_seconds)
        c.text = "key tap Return";
  }
  // A key let go lets go at least a frame and a half before its next press
  // (a held run's end against the shot just after it): lines by the clock
  // fall in whichever frame follows their time, and a release and a press
  // in one frame would be no press.
  const auto key_of = [](const std::string& command) { return command.substr(command.find(' ', 4) + 1); };
  for (Command& up : commands) {
    if (up.text.rfind("key up ", 0) != 0) continue;
    const std::string key = key_of(up.text);
    double next = 1e30, pressed = -1e30;
    for (const Command& c : commands) {
      if (c.text.rfind("key up ", 0) == 0 || key_of(c.text) != key) continue;
      if (c.seconds >= up.seconds) next = std::min(next, c.seconds);
      else pressed = std::max(pressed, c.seconds);
    }
    up.seconds = std::max(std::min(up.seconds, next - 1.5 * chart.frame_seconds), pressed + 0.5 * chart.frame_seconds);
  }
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
    int bar = std::max(0, int(seconds / bar_seconds));
    // The bar's note is read after the frame it falls in has taken its
    // keys: a line in that frame waits on the bar before (unless a rewind
    // began there).
    bool rewound = false;
    for (const ChartRewind& r : rewinds) rewound = rewound || r.bar == bar - 1;
    if (bar > 0 && !rewound && seconds - bar * bar_seconds < chart.frame_seconds) --bar;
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
