// The chart compiler: the songs of the key manifest and the level charts of
// content/charts into the program's song tables (generated C++).
//
// Manifest lines read here (other kinds belong to other tools):
//   music INDEX NAME                 a music file (stem or spectrum), 0..34
//   song SLOT number N rows_per_second R rows_per_beat B stage K scheme S ids A B C D
//   stems SLOT FIRST-LAST MAIN OTHER ROW
//                                    the stems of the song's difficulties
//                                    FIRST..LAST, by music name
//   special_track NAME string ID     the track (a music name) whose name
//                                    shows as string ID; at most one
//
// A chart file, one level:
//   # comment
//   level SLOT N        song slot and level slot (0-5 by difficulty,
//                       6-11 the alternates of difficulties 0-5)
//   lanes L             2..5
//   rows R              the chart's length in rows
//   grace G             bad-shot grace in rows
//   stem_masks F D      full-gain and difficulty-gain stem masks
//   lead START L...     a lead segment: its first row and leads in rows;
//                       segments ascend from row 0
//   ROW CLAUSE...       one non-empty row, rows ascending
// Clauses of a row:
//   items|hold|dodge|window LANES   a slot of a mask kind, lanes as "0+2"
//   group|path|slide|window_at LANE a slot of an index kind
//                                   (the first slot clause fills slot A,
//                                   a second one slot B: song 9 only)
//   note LANE                       a judged note
//   span LANE FIRST..LAST           a span: start at FIRST (this row), rows,
//                                   end at LAST
//   section N                       a section: 8 rows of section N, ridden
//                                   as a run in lane N (below the lanes)
//   value LANE                      the lane value
//   flag F                          the row flag, 0..2
// What no play can meet is refused: a run, item or note outside the lanes, a
// dodge item over every lane, a note or span on a held (beam) row of its lane;
// so is a chart whose perfect play would take more points than the song's
// start score at its difficulty (the score counts down and would end below
// zero).
// Errors read "file:line: message".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace chart_compiler {

constexpr int kSongs = 10;
constexpr int kLevelSlots = 12;
constexpr int kMusicNames = 35;

struct Song {
  bool given = false;
  int number = 0;
  std::string rows_per_second;  // as written, emitted as a float literal
  std::string rows_per_beat;
  int stage = 0;
  int scheme = 0;
  int ids[4] = {};
  int stems[6][3];  // by difficulty; -1 when not given
  Song() {
    for (auto& d : stems) d[0] = d[1] = d[2] = -1;
  }
};

struct Songs {
  std::vector<std::string> music = std::vector<std::string>(kMusicNames);
  Song songs[kSongs];
  int special_track = -1;  // music index; -1: none
  int special_track_string = 0;
};

struct LeadSegment {
  int start = 0;
  std::vector<int> leads;
};

struct Level {
  std::string file;
  int song = -1;
  int slot = -1;
  int lanes = 0;
  int rows = 0;
  std::string grace;
  int full_mask = -1;
  int difficulty_mask = -1;
  std::vector<LeadSegment> leads;
  std::vector<uint32_t> words;
};

// Reads the music, song and stems lines of the manifest.
bool parse_manifest(const std::string& text, const std::string& file, Songs* out, std::string* error);
// Reads one chart file against the songs.
bool parse_chart(const std::string& text, const std::string& file, const Songs& songs, Level* out,
                 std::string* error);
// The points a perfect play of the level takes from its start score: every
// note caught exactly, every span drummed to its last tick, every run ridden
// and every item passed, in row order, the streak raising the multiplier (at
// most 20); the notes' rewards drawn as the game draws them for a play that
// keeps its fuel full and its rewind charges (the level's seeded sequence),
// and the power charges among them spent where they double the most.
// `by_row`, when given, receives the running total at the end of each row.
int64_t perfect_play_points(const Level& level, std::vector<int64_t>* by_row = nullptr);
// The song's start score at the level's difficulty.
int64_t level_start_score(const Level& level);

// The song tables as C++; refuses two charts of one level.
bool write_tables(const Songs& songs, const std::vector<Level>& levels, std::string* cpp, std::string* error);

}  // namespace chart_compiler
