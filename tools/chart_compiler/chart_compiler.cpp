#include "tools/chart_compiler/chart_compiler.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "core/math/taus88.h"
#include "data_tables/play/score_tables.h"
#include "tools/key_manifest/manifest.h"

namespace chart_compiler {
namespace {

// Kinds each stage kind builds (bit k = kind k): LaneStage items, holds,
// dodge items, note groups; PropStage items, holds, groups; CurveStage items,
// dodge items, windowed notes; PathStage groups and path runs.
constexpr uint32_t kStageKinds[4] = {
    1u << 1 | 1u << 2 | 1u << 3 | 1u << 4,
    1u << 1 | 1u << 2 | 1u << 4,
    1u << 1 | 1u << 3 | 1u << 7 | 1u << 8,
    1u << 4 | 1u << 5 | 1u << 6,
};
const char* const kStageNames[4] = {"lane", "prop", "curve", "path"};

struct KindName {
  const char* name;
  uint32_t kind;
  bool mask;
};
constexpr KindName kKinds[] = {
    {"items", 1, true}, {"hold", 2, true},  {"dodge", 3, true},  {"group", 4, false},
    {"path", 5, false}, {"slide", 6, false}, {"window", 7, true}, {"window_at", 8, false},
};

constexpr int kSectionRows = 8;
constexpr int kSlotBSong = 9;  // the one song whose rows use slot B

bool to_int(const std::string& text, long lo, long hi, int* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const long v = std::strtol(text.c_str(), &end, hex ? 16 : 10);
  if (errno || *end || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

bool to_float(const std::string& text, double lo, double hi) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  return *end == '\0' && std::isfinite(v) && v >= lo && v <= hi;
}

std::string strip_comment(std::string line) {
  const size_t hash = line.find('#');
  if (hash != std::string::npos) line.erase(hash);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::vector<std::string> split_words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

int find_music(const Songs& songs, const std::string& name) {
  for (int i = 0; i < kMusicNames; ++i)
    if (songs.music[i] == name) return i;
  return -1;
}

// "0+2+4" into a lane mask.
bool to_mask(const std::string& text, int* out) {
  int mask = 0;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t plus = text.find('+', at);
    const std::string part = text.substr(at, plus == std::string::npos ? std::string::npos : plus - at);
    int lane = 0;
    if (!to_int(part, 0, 4, &lane) || (mask >> lane & 1)) return false;
    mask |= 1 << lane;
    if (plus == std::string::npos) break;
    at = plus + 1;
  }
  *out = mask;
  return mask != 0;
}

// A number as written, as a C++ float literal.
std::string float_literal(const std::string& text) {
  const bool has_point = text.find_first_of(".eE") != std::string::npos;
  return text + (has_point ? "f" : ".0f");
}

// What a row of the chart holds while it is being read.
struct RowState {
  int event_owner = -1;  // the row whose clause set its event, -1 none
  int event_line = 0;    // that clause's line
  int line = 0;          // the line that writes the row, 0 none
};

// Points of the scored kinds (the score drops by points x factor x multiplier).
constexpr int64_t kCaughtPoints = 100, kSpanReachedPoints = 100, kSpanExtraPoints = 10, kRunPoints = 100,
                  kPassedPoints = 25;
constexpr uint32_t kPickupFlag = 2;  // a note row that carries a pickup
constexpr float kUnit = 1.0f / 4294967296.0f;
// Rows a power window doubles: from its first success to 64.1 rows after.
constexpr int kPowerRows = int(kPowerWindowRows) + 1;

}  // namespace

bool parse_manifest(const std::string& text, const std::string& file, Songs* out, std::string* error) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  std::vector<bool> music_given(kMusicNames, false);
  while (std::getline(lines, line)) {
    ++number;
    const std::vector<std::string> w = split_words(strip_comment(line));
    if (w.empty()) continue;
    const std::string where = file + ":" + std::to_string(number) + ": ";
    if (w[0] == "music") {
      int index = 0;
      if (w.size() != 3 || !to_int(w[1], 0, kMusicNames - 1, &index)) {
        *error = where + "expected \"music INDEX NAME\" with an index 0..34";
        return false;
      }
      if (music_given[index] || find_music(*out, w[2]) >= 0) {
        *error = where + "music " + w[1] + " or its name is given twice";
        return false;
      }
      music_given[index] = true;
      out->music[index] = w[2];
    } else if (w[0] == "song") {
      int slot = 0;
      Song s;
      bool ok = w.size() == 17 && to_int(w[1], 0, kSongs - 1, &slot) && w[2] == "number" &&
                to_int(w[3], 0, 9, &s.number) && w[4] == "rows_per_second" && to_float(w[5], 0.5, 100.0) &&
                w[6] == "rows_per_beat" && to_float(w[7], 0.5, 64.0) && w[8] == "stage" &&
                to_int(w[9], 0, 3, &s.stage) && w[10] == "scheme" && to_int(w[11], 0, 255, &s.scheme) &&
                w[12] == "ids";
      for (int i = 0; ok && i < 4; ++i) ok = to_int(w[13 + i], 0, 255, &s.ids[i]);
      if (!ok) {
        *error = where +
                 "expected \"song SLOT number N rows_per_second R rows_per_beat B stage K scheme S ids A B C D\"";
        return false;
      }
      if (out->songs[slot].given) {
        *error = where + "song " + w[1] + " is given twice";
        return false;
      }
      s.rows_per_second = w[5];
      s.rows_per_beat = w[7];
      s.given = true;
      out->songs[slot] = s;
    } else if (w[0] == "stems") {
      int slot = 0, first = 0, last = 0;
      const size_t dash = w.size() == 6 ? w[2].find('-') : std::string::npos;
      if (dash == std::string::npos || !to_int(w[1], 0, kSongs - 1, &slot) ||
          !to_int(w[2].substr(0, dash), 0, 5, &first) || !to_int(w[2].substr(dash + 1), first, 5, &last)) {
        *error = where + "expected \"stems SLOT FIRST-LAST MAIN OTHER ROW\" with difficulties 0..5";
        return false;
      }
      if (!out->songs[slot].given) {
        *error = where + "stems of song " + w[1] + " come before its song line";
        return false;
      }
      int index[3];
      for (int i = 0; i < 3; ++i) {
        index[i] = find_music(*out, w[3 + i]);
        if (index[i] < 0) {
          *error = where + "\"" + w[3 + i] + "\" is not a music name";
          return false;
        }
      }
      for (int d = first; d <= last; ++d) {
        if (out->songs[slot].stems[d][0] >= 0) {
          *error = where + "song " + w[1] + " has stems for difficulty " + std::to_string(d) + " twice";
          return false;
        }
        for (int i = 0; i < 3; ++i) out->songs[slot].stems[d][i] = index[i];
      }
    } else if (w[0] == "special_track") {
      int string_id = 0;
      if (w.size() != 4 || w[2] != "string" || !to_int(w[3], 1, 65535, &string_id)) {
        *error = where + "expected \"special_track NAME string ID\" with an id 1..65535";
        return false;
      }
      if (out->special_track >= 0) {
        *error = where + "a second special track";
        return false;
      }
      out->special_track = find_music(*out, w[1]);
      if (out->special_track < 0) {
        *error = where + "\"" + w[1] + "\" is not a music name";
        return false;
      }
      out->special_track_string = string_id;
    }
  }
  for (int i = 0; i < kMusicNames; ++i)
    if (!music_given[i]) {
      *error = file + ": music " + std::to_string(i) + " is not given";
      return false;
    }
  return true;
}

bool parse_chart(const std::string& text, const std::string& file, const Songs& songs, Level* out,
                 std::string* error) {
  Level level;
  level.file = file;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  int previous_row = -1;
  std::vector<RowState> rows;
  std::string where;
  auto fail = [&](const std::string& message) {
    *error = where + message;
    return false;
  };
  // The header is complete when the first row arrives.
  auto check_header = [&]() -> bool {
    if (level.song < 0) return fail("a chart starts with \"level SLOT N\"");
    if (level.lanes == 0) return fail("the chart has no \"lanes\" line");
    if (level.rows == 0) return fail("the chart has no \"rows\" line");
    if (level.grace.empty()) return fail("the chart has no \"grace\" line");
    if (level.full_mask < 0) return fail("the chart has no \"stem_masks\" line");
    if (level.leads.empty()) return fail("the chart has no \"lead\" line");
    level.words.assign(static_cast<size_t>(level.rows), 0u);
    rows.assign(static_cast<size_t>(level.rows), RowState());
    return true;
  };
  while (std::getline(lines, line)) {
    ++number;
    const std::vector<std::string> w = split_words(strip_comment(line));
    if (w.empty()) continue;
    where = file + ":" + std::to_string(number) + ": ";
    int row = 0;
    if (!to_int(w[0], -0x7fffffffL, 0x7fffffffL, &row)) {
      if (!level.words.empty()) return fail("\"" + w[0] + "\" after the first row; the header comes first");
      const std::string& key = w[0];
      if (key == "level") {
        if (level.song >= 0) return fail("a second \"level\" line");
        if (w.size() != 3 || !to_int(w[1], 0, kSongs - 1, &level.song) ||
            !to_int(w[2], 0, kLevelSlots - 1, &level.slot))
          return fail("expected \"level SLOT N\" with a song slot 0..9 and a level slot 0..11");
        const Song& song = songs.songs[level.song];
        if (!song.given) return fail("song " + w[1] + " is not in the manifest");
        if (song.stems[level.slot % 6][0] < 0)
          return fail("song " + w[1] + " has no stems for difficulty " + std::to_string(level.slot % 6));
      } else if (key == "lanes") {
        if (w.size() != 2 || !to_int(w[1], 2, 5, &level.lanes)) return fail("expected \"lanes L\" with L 2..5");
      } else if (key == "rows") {
        if (w.size() != 2 || !to_int(w[1], 1, 0x100000, &level.rows))
          return fail("expected \"rows R\" with R 1..1048576");
      } else if (key == "grace") {
        if (w.size() != 2 || !to_float(w[1], 0.0, 64.0)) return fail("expected \"grace G\" with G 0..64 rows");
        level.grace = w[1];
      } else if (key == "stem_masks") {
        if (w.size() != 3 || !to_int(w[1], 0, 255, &level.full_mask) ||
            !to_int(w[2], 0, 255, &level.difficulty_mask))
          return fail("expected \"stem_masks F D\" with two byte masks");
      } else if (key == "lead") {
        LeadSegment seg;
        if (w.size() < 3 || !to_int(w[1], 0, 0x100000, &seg.start))
          return fail("expected \"lead START L...\" with at least one lead");
        for (size_t i = 2; i < w.size(); ++i) {
          int lead = 0;
          if (!to_int(w[i], 1, 255, &lead)) return fail("lead \"" + w[i] + "\" is not 1..255 rows");
          seg.leads.push_back(lead);
        }
        if (level.leads.empty() && seg.start != 0) return fail("the first lead segment starts at row 0");
        if (!level.leads.empty() && seg.start <= level.leads.back().start)
          return fail("lead segment at row " + w[1] + " is not after the one at row " +
                      std::to_string(level.leads.back().start));
        level.leads.push_back(seg);
      } else {
        return fail("unknown line \"" + key + "\"");
      }
      continue;
    }
    if (level.words.empty() && !check_header()) return false;
    if (row < 0 || row >= level.rows)
      return fail("row " + w[0] + " is outside the chart's rows 0.." + std::to_string(level.rows - 1));
    if (row <= previous_row) return fail("row " + w[0] + " is not after row " + std::to_string(previous_row));
    if (level.leads.back().start >= level.rows)
      return fail("lead segment at row " + std::to_string(level.leads.back().start) + " is past the chart");
    previous_row = row;
    rows[size_t(row)].line = number;
    if (w.size() < 2) return fail("row " + w[0] + " is empty");
    const Song& song = songs.songs[level.song];
    uint32_t lanes[2] = {}, kinds[2] = {};
    int slots = 0;
    int value = 0, flag = 0;
    bool has_value = false, has_flag = false;
    auto lane_ok = [&](const std::string& text, int* lane) {
      return to_int(text, 0, level.lanes - 1, lane);
    };
    auto claim = [&](int red, const char* what) -> bool {
      if (rows[red].event_owner >= 0) {
        *error = where + "row " + std::to_string(red) + " already has an event (from row " +
                 std::to_string(rows[red].event_owner) + "); " + what + " cannot use it";
        return false;
      }
      rows[red].event_owner = row;
      rows[red].event_line = number;
      return true;
    };
    auto set_event = [&](int row, uint32_t cls, uint32_t param) {
      level.words[row] = (level.words[row] & ~(63u << 18)) | (param & 7u) << 18 | (cls & 7u) << 21;
    };
    for (size_t i = 1; i < w.size(); ++i) {
      const std::string& c = w[i];
      const bool has_arg = i + 1 < w.size();
      const KindName* kind = nullptr;
      for (const KindName& k : kKinds)
        if (c == k.name) kind = &k;
      if (kind) {
        if (!has_arg) return fail("\"" + c + "\" needs its lanes");
        if (slots == 2) return fail("a row holds two slots at most");
        // Only the path stage's song reads slot B; any other song would drop
        // the second slot without a word.
        if (slots == 1 && level.song != kSlotBSong)
          return fail("\"" + c + "\" would fill slot B, which only song " + std::to_string(kSlotBSong) +
                      " reads; one slot a row here");
        if (!(kStageKinds[song.stage] >> kind->kind & 1u))
          return fail("\"" + c + "\" is not built by the song's " + kStageNames[song.stage] + " stage");
        int field = 0;
        if (kind->mask) {
          if (!to_mask(w[i + 1], &field) || field >> level.lanes)
            return fail("lanes \"" + w[i + 1] + "\" are not lanes below " + std::to_string(level.lanes));
        } else if (!lane_ok(w[i + 1], &field)) {
          return fail("lane \"" + w[i + 1] + "\" is not below " + std::to_string(level.lanes));
        }
        // A dodge item pulls the ship into its lanes; over every lane it
        // leaves none to escape to.
        if (kind->kind == 3 && field == (1 << level.lanes) - 1)
          return fail("dodge " + w[i + 1] + " covers every lane: no lane is left to escape to");
        lanes[slots] = static_cast<uint32_t>(field);
        kinds[slots] = kind->kind;
        ++slots;
        ++i;
      } else if (c == "note") {
        int lane = 0;
        if (!has_arg || !lane_ok(w[i + 1], &lane))
          return fail("\"note\" needs a lane below " + std::to_string(level.lanes));
        if (!claim(row, "the note")) return false;
        set_event(row, 1, static_cast<uint32_t>(lane));
        ++i;
      } else if (c == "span") {
        int lane = 0, first = 0, last = 0;
        const std::string range = i + 2 < w.size() ? w[i + 2] : std::string();
        const size_t dots = range.find("..");
        if (i + 2 >= w.size() || !lane_ok(w[i + 1], &lane) || dots == std::string::npos ||
            !to_int(range.substr(0, dots), 0, 0x7fffffffL, &first) ||
            !to_int(range.substr(dots + 2), 0, 0x7fffffffL, &last))
          return fail("expected \"span LANE FIRST..LAST\" with a lane below " + std::to_string(level.lanes));
        if (first != row) return fail("span " + range + " must start at its own row " + w[0]);
        if (last <= first) return fail("span " + range + " is not closed: its end must come after its start");
        if (last >= level.rows)
          return fail("span " + range + " ends past the chart's last row " + std::to_string(level.rows - 1));
        for (int r = first; r <= last; ++r) {
          if (!claim(r, "the span")) return false;
          set_event(r, r == first ? 2 : r == last ? 4 : 3, static_cast<uint32_t>(lane));
        }
        i += 2;
      } else if (c == "section") {
        int section = 0;
        if (!has_arg || !to_int(w[i + 1], 0, 7, &section)) return fail("\"section\" needs a number 0..7");
        // A section is ridden as a run in the lane of its number.
        if (section >= level.lanes)
          return fail("section " + w[i + 1] + " is a run in lane " + w[i + 1] + ", outside the chart's " +
                      std::to_string(level.lanes) + " lanes");
        if (row + kSectionRows > level.rows) return fail("section " + w[i + 1] + " runs past the chart's end");
        for (int r = row; r < row + kSectionRows; ++r) {
          if (!claim(r, "the section")) return false;
          set_event(r, 5, static_cast<uint32_t>(section));
        }
        ++i;
      } else if (c == "value") {
        if (!has_arg || !lane_ok(w[i + 1], &value) || has_value)
          return fail("\"value\" needs one lane below " + std::to_string(level.lanes));
        has_value = true;
        ++i;
      } else if (c == "flag") {
        if (!has_arg || !to_int(w[i + 1], 0, 2, &flag) || has_flag) return fail("\"flag\" needs one value 0..2");
        has_flag = true;
        ++i;
      } else {
        return fail("unknown clause \"" + c + "\"");
      }
    }
    level.words[row] |= (lanes[0] & 31u) | (kinds[0] & 15u) << 5 | (lanes[1] & 31u) << 9 | (kinds[1] & 15u) << 14 |
                        (static_cast<uint32_t>(value) & 7u) << 24 | (static_cast<uint32_t>(flag) & 3u) << 27;
  }
  where = file + ":" + std::to_string(number) + ": ";
  if (level.words.empty() && !check_header()) return false;
  // Sections must stay runs of 8: a section right after one of the same
  // number (written on a later line) merges with it.
  for (int r = 1; r < level.rows; ++r) {
    const uint32_t a = level.words[r], b = level.words[r - 1];
    if ((a >> 21 & 7u) == 5 && (b >> 21 & 7u) == 5 && (a >> 18 & 7u) == (b >> 18 & 7u) &&
        rows[r].event_owner != rows[r - 1].event_owner) {
      *error = file + ":" + std::to_string(rows[r].event_line) + ": section " + std::to_string(a >> 18 & 7u) +
               " at row " + std::to_string(rows[r].event_owner) + " joins the one at row " +
               std::to_string(rows[r - 1].event_owner) + "; sections are 8 rows";
      return false;
    }
  }
  // A held lane is a beam down that lane: a note or span in it cannot be
  // met without the beam catching the ship.
  for (int r = 0; r < level.rows; ++r) {
    const uint32_t word = level.words[r], cls = word >> 21 & 7u, lane = word >> 18 & 7u;
    if (cls < 1 || cls > 4) continue;
    for (int slot = 0; slot < 2; ++slot) {
      const uint32_t kind = word >> (slot ? 14 : 5) & 15u, lanes = word >> (slot ? 9 : 0) & 31u;
      if (kind != 2 || !(lanes >> lane & 1u)) continue;
      int first = r, last = r;
      const auto held = [&](int at) {
        const uint32_t x = level.words[size_t(at)];
        return ((x >> 5 & 15u) == 2 && (x >> lane & 1u)) || ((x >> 14 & 15u) == 2 && (x >> (9 + lane) & 1u));
      };
      while (first > 0 && held(first - 1)) --first;
      while (last + 1 < level.rows && held(last + 1)) ++last;
      *error = file + ":" + std::to_string(rows[r].event_line) + ": the " + (cls == 1 ? "note" : "span") +
               " in lane " + std::to_string(lane) + " at row " + std::to_string(r) +
               " lies under the beam of its lane (held rows " + std::to_string(first) + ".." + std::to_string(last) +
               ")";
      return false;
    }
  }
  // The score counts down from the start score: a perfect play must not
  // take it below zero.
  std::vector<int64_t> taken;
  const int64_t start = level_start_score(level);
  if (perfect_play_points(level, &taken) > start) {
    int r = 0;
    while (taken[size_t(r)] <= start) ++r;
    int line_of = r;
    while (line_of > 0 && rows[size_t(line_of)].line == 0) --line_of;
    *error = file + ":" + std::to_string(rows[size_t(line_of)].line) + ": a perfect play takes " +
             std::to_string(taken.back()) + " points, more than the start score " + std::to_string(start) +
             " of song " + std::to_string(level.song) + " at difficulty " + std::to_string(level.slot % 6) +
             "; it passes the start score by row " + std::to_string(r);
    return false;
  }
  *out = std::move(level);
  return true;
}

int64_t level_start_score(const Level& level) {
  if (level.song < 0 || level.song >= kStartScoreSongs || level.slot < 0) return 0;
  return kStartScores[level.song * 6 + level.slot % 6];
}

int64_t perfect_play_points(const Level& level, std::vector<int64_t>* by_row) {
  const int difficulty = level.slot < 0 ? 0 : level.slot % 6;
  const int64_t factor = kDifficultyFactors[difficulty];
  const auto& w = level.words;
  const int n = int(w.size());
  // What each row takes at the plain multiplier, and the rows at which a
  // power charge comes.
  std::vector<int64_t> taken(size_t(n), 0);
  std::vector<int> charges;
  int64_t streak = 0, bonus = 0, multiplier = 1;
  int r = 0;
  // A success steps the streak and the multiplier, then scores at it.
  const auto success = [&](int64_t points) {
    ++streak;
    multiplier = std::min<int64_t>(kMultiplierTop, bonus + streak / kStreakPerMultiplierStep + 1);
    taken[size_t(r)] += points * factor * multiplier;
  };
  // The rewards come as the game draws them with the fuel full and every
  // rewind charge kept: the bonus list, one word of the level's seeded
  // generator each.
  RandState draws;
  taus88_seed((uint32_t(difficulty) << 16 | uint32_t(std::max(level.song, 0))) ^ kPickupSeedA, &draws);
  const auto pickup = [&] {
    const float x = float(taus88_step(&draws)) * kUnit;
    const bool power_offered = charges.size() < kPowerGivenLimit;
    const float total = kRewardWeightMultiplier + (power_offered ? kRewardWeightPower : 0.0f) + kRewardWeightScore;
    const float at = x * total;
    if (at <= kRewardWeightMultiplier && multiplier < kMultiplierTop) {
      bonus += kRewardMultiplierBonus;
    } else if (at > kRewardWeightMultiplier && power_offered && at <= kRewardWeightMultiplier + kRewardWeightPower) {
      charges.push_back(r);
    } else {
      taken[size_t(r)] += kRewardScorePoints * factor * multiplier;
    }
  };
  const auto cls = [&](int row) { return w[size_t(row)] >> 21 & 7u; };
  const auto param = [&](int row) { return w[size_t(row)] >> 18 & 7u; };
  const auto kind = [&](int row, int slot) { return w[size_t(row)] >> (slot ? 14 : 5) & 15u; };
  const auto field = [&](int row, int slot) { return w[size_t(row)] >> (slot ? 9 : 0) & 31u; };
  for (r = 0; r < n; ++r) {
    const uint32_t flag = w[size_t(r)] >> 27 & 3u;
    if (cls(r) == 1) {
      success(kCaughtPoints);
      if (flag == kPickupFlag) pickup();
    }
    if (cls(r) == 2) {
      int end = r + 1;
      while (end < n && cls(end) != 4u) ++end;
      // Ticks come one a drum beat up to the span's length in rows; the one
      // that reaches the count asked for steps the streak, the rest beyond
      // it score a little each.
      const float length = float(end - r);
      const int64_t required = int64_t(std::floor(length * kSpanTickRates[difficulty]));
      const int64_t ticks = int64_t(std::nearbyint(length));
      if (required >= 1 && required <= ticks) success(kSpanReachedPoints);
      taken[size_t(r)] += (ticks - std::max<int64_t>(required, 0)) * kSpanExtraPoints * factor * multiplier;
    }
    if (cls(r) == 5 && (r == 0 || cls(r - 1) != 5u || param(r - 1) != param(r))) success(kRunPoints);
    for (int slot = 0; slot < 2; ++slot) {
      const uint32_t k = kind(r, slot), lanes = field(r, slot);
      if (k == 1 || k == 3 || k == 7) {
        for (uint32_t lane = 0; lane < 5; ++lane) {
          if (!(lanes >> lane & 1u)) continue;
          success(kPassedPoints);
        }
      } else if (k == 2) {
        // A held lane is one beam from the row it starts on.
        for (uint32_t lane = 0; lane < 5; ++lane)
          if (lanes >> lane & 1u && (r == 0 || kind(r - 1, 0) != 2u || !(field(r - 1, 0) >> lane & 1u)))
            success(kPassedPoints);
      } else if (k == 4 || k == 8) {
        success(kPassedPoints);
      } else if ((k == 5 || k == 6) && (r == 0 || kind(r - 1, slot) != k || field(r - 1, slot) != lanes)) {
        success(kPassedPoints);
      }
    }
  }
  // The charges spent where they double the most: window j starts after the
  // row of charge j and after window j - 1, and doubles kPowerRows rows from
  // its first success (the stretch a success early in it gives).
  const int windows = int(charges.size());
  std::vector<int64_t> sum(size_t(n) + 1, 0);
  for (int row = 0; row < n; ++row) sum[size_t(row) + 1] = sum[size_t(row)] + taken[size_t(row)];
  const auto block = [&](int first) { return sum[size_t(std::min(n, first + kPowerRows))] - sum[size_t(first)]; };
  // best[j][row]: the most windows j.. double from row on.
  std::vector<int> earliest(static_cast<size_t>(windows));
  for (int j = 0; j < windows; ++j) earliest[size_t(j)] = std::min(n, charges[size_t(j)] + 1);
  std::vector<std::vector<int64_t>> best(size_t(windows) + 1, std::vector<int64_t>(size_t(n) + 1, 0));
  for (int j = windows - 1; j >= 0; --j) {
    auto& b = best[size_t(j)];
    const auto& next = best[size_t(j) + 1];
    const int first = earliest[size_t(j)];
    for (int row = n - 1; row >= first; --row)
      b[size_t(row)] = std::max(b[size_t(row) + 1], block(row) + next[size_t(std::min(n, row + kPowerRows))]);
    for (int row = first - 1; row >= 0; --row) b[size_t(row)] = b[size_t(first)];
  }
  // The windows that give it, earliest first.
  std::vector<int64_t> doubled(size_t(n), 0);
  for (int j = 0, row = 0; j < windows && row < n;) {
    const int after = std::min(n, row + kPowerRows);
    if (row >= earliest[size_t(j)] && block(row) > 0 && best[size_t(j)][size_t(row)] == block(row) + best[size_t(j) + 1][size_t(after)]) {
      for (int q = row; q < after; ++q) doubled[size_t(q)] = taken[size_t(q)];
      row = after;
      ++j;
    } else {
      ++row;
    }
  }
  int64_t total = 0;
  if (by_row) by_row->assign(size_t(n), 0);
  for (int row = 0; row < n; ++row) {
    total += taken[size_t(row)] + doubled[size_t(row)];
    if (by_row) (*by_row)[size_t(row)] = total;
  }
  return total;
}

bool write_tables(const Songs& songs, const std::vector<Level>& levels, std::string* cpp, std::string* error) {
  const Level* by_slot[kSongs][kLevelSlots] = {};
  for (const Level& l : levels) {
    if (by_slot[l.song][l.slot]) {
      *error = l.file + ":1: level " + std::to_string(l.slot) + " of song " + std::to_string(l.song) +
               " is also given by " + by_slot[l.song][l.slot]->file;
      return false;
    }
    by_slot[l.song][l.slot] = &l;
  }
  std::ostringstream o;
  o << "// Generated by tools/chart_compiler from content/charts and content/manifest; do not edit.\n"
    << "#include \"data_tables/play/song_tables.h\"\n\nconst SongInfo kSongInfos[kSongSlots] = {\n";
  for (int s = 0; s < kSongs; ++s) {
    const Song& song = songs.songs[s];
    if (!song.given) {
      o << "    {{0, 0, 0, 0}, 0, 0.0f, 0.0f, 0},\n";
      continue;
    }
    o << "    {{" << song.ids[0] << ", " << song.ids[1] << ", " << song.ids[2] << ", " << song.ids[3] << "}, "
      << song.number << ", " << float_literal(song.rows_per_second) << ", " << float_literal(song.rows_per_beat)
      << ", " << song.scheme << "},\n";
  }
  o << "};\n\nnamespace {\n\n";
  char buf[64];
  for (int s = 0; s < kSongs; ++s) {
    const Song& song = songs.songs[s];
    if (!song.given) continue;
    for (int v = 0; v < kLevelSlots; ++v) {
      const Level* l = by_slot[s][v];
      if (!l) continue;
      const std::string id = std::to_string(s) + "_" + std::to_string(v);
      o << "\n// " << l->file.substr(l->file.find_last_of('/') + 1) << "\n";
      o << "const ChartWord kWords" << id << "[" << l->rows << "] = {";
      for (int r = 0; r < l->rows; ++r) {
        std::snprintf(buf, sizeof buf, "0x%08Xu,", l->words[r]);
        o << (r % 8 ? " " : "\n    ") << buf;
      }
      o << "\n};\n";
      o << "const Chart kChart" << id << " = {kWords" << id << ", " << l->rows << ", " << l->lanes << ", 1};\n";
      for (size_t g = 0; g < l->leads.size(); ++g) {
        o << "const uint8_t kLeads" << id << "_" << g << "[] = {";
        for (size_t j = 0; j < l->leads[g].leads.size(); ++j) o << (j ? ", " : "") << l->leads[g].leads[j];
        o << "};\n";
      }
      o << "const LeadSegment kSegments" << id << "[] = {";
      for (size_t g = 0; g < l->leads.size(); ++g)
        o << (g ? ", " : "") << "{" << l->leads[g].start << ".0f, " << l->leads[g].leads.size() << ", kLeads" << id
          << "_" << g << "}";
      o << "};\n";
      o << "const LeadMap kLeadMap" << id << " = {kSegments" << id << ", " << l->leads.size() << "};\n";
      const int* stems = song.stems[v % 6];
      std::snprintf(buf, sizeof buf, "0x%02X, 0x%02X", l->full_mask, l->difficulty_mask);
      o << "const LevelDescriptor kLevel" << id << " = {&kSongInfos[" << s << "], &kChart" << id << ", &kLeadMap" << id
        << ", " << buf << ", " << float_literal(l->grace) << ", " << song.stage << ", {" << stems[0] << ", " << stems[1] << ", "
        << stems[2] << "}};\n";
    }
    o << "const SongRecord kRecord" << s << " = {" << s << ", {";
    for (int v = 0; v < kLevelSlots; ++v)
      o << (v ? ", " : "") << (by_slot[s][v] ? "&kLevel" + std::to_string(s) + "_" + std::to_string(v) : "nullptr");
    o << "}};\n\n";
  }
  o << "}  // namespace\n\nconst SongRecord* const kSongRecords[kSongSlots] = {";
  for (int s = 0; s < kSongs; ++s)
    o << (s ? ", " : "") << (songs.songs[s].given ? "&kRecord" + std::to_string(s) : "nullptr");
  o << "};\n\nconst char* const kMusicNameTable[kMusicNameCount] = {\n";
  for (int i = 0; i < kMusicNames; ++i) o << "    \"" << songs.music[i] << "\",\n";
  o << "};\n";
  // The special track's name entry: its music file's key, named here rather
  // than read from whatever follows the music records.
  char entry[96];
  if (songs.special_track >= 0)
    std::snprintf(entry, sizeof entry, "{{kMusicKeySpace, 0x%08xu}, %d}",
                  unsigned(manifest::hash_mul33(songs.music[songs.special_track])), songs.special_track_string);
  else
    std::snprintf(entry, sizeof entry, "{{0, 0}, 0}");
  o << "\nconst SpecialTrackName kSpecialTrackNameTable[kSpecialTrackNames] = {" << entry << "};\n";
  *cpp = o.str();
  return true;
}

}  // namespace chart_compiler
