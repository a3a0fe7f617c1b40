#include "tools/chart_compiler/chart_compiler.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char* kManifest = R"(string 25 song_name_0
song 0 number 8 rows_per_second 6.6666665 rows_per_beat 4 stage 0 scheme 6 ids 19 18 21 20
song 1 number 3 rows_per_second 8.333333 rows_per_beat 4 stage 2 scheme 1 ids 9 8 0 0
song 9 number 9 rows_per_second 9.0 rows_per_beat 4 stage 3 scheme 7 ids 23 22 0 0
stems 0 0-5 m0 m1 m2
stems 1 0-5 m3 m4 m5
stems 9 0-5 m6 m7 m8
)";

// Music names m0..m34 (lines 1-35), then the songs (lines 36-42).
std::string manifest_text() {
  std::string text;
  for (int i = 0; i < chart_compiler::kMusicNames; ++i)
    text += "music " + std::to_string(i) + " m" + std::to_string(i) + "\n";
  return text + kManifest;
}

const char* kHeader = "level 0 1\nlanes 3\nrows 64\ngrace 2.5\nstem_masks 0x01 0x02\nlead 0 12 18 24\n";

chart_compiler::Songs songs() {
  chart_compiler::Songs s;
  std::string error;
  EXPECT_TRUE(chart_compiler::parse_manifest(manifest_text(), "manifest", &s, &error)) << error;
  return s;
}

TEST(ChartCompiler, AGoodChartBecomesItsWordsAndTables) {
  const std::string text = std::string(kHeader) +
                           "lead 32 12\n"
                           "0 hold 0+2 note 1 value 2 flag 1\n"
                           "4 span 2 4..6\n"
                           "5 hold 1\n"
                           "8 section 1\n"
                           "16 section 2   # a different section may follow at once\n"
                           "24 group 2\n";
  chart_compiler::Level level;
  std::string error;
  ASSERT_TRUE(chart_compiler::parse_chart(text, "c.chart", songs(), &level, &error)) << error;
  ASSERT_EQ(level.words.size(), 64u);
  EXPECT_EQ(level.words[0], 0x5u | 2u << 5 | 1u << 18 | 1u << 21 | 2u << 24 | 1u << 27);
  EXPECT_EQ(level.words[4], 2u << 18 | 2u << 21);
  EXPECT_EQ(level.words[5], 0x2u | 2u << 5 | 2u << 18 | 3u << 21);
  EXPECT_EQ(level.words[6], 2u << 18 | 4u << 21);
  for (int r = 8; r < 16; ++r) EXPECT_EQ(level.words[r], 1u << 18 | 5u << 21) << r;
  for (int r = 16; r < 24; ++r) EXPECT_EQ(level.words[r], 2u << 18 | 5u << 21) << r;
  EXPECT_EQ(level.words[24], 2u | 4u << 5);
  std::string cpp;
  ASSERT_TRUE(chart_compiler::write_tables(songs(), {level}, &cpp, &error)) << error;
  EXPECT_NE(cpp.find("const LeadSegment kSegments0_1[] = {{0.0f, 3, kLeads0_1_0}, {32.0f, 1, kLeads0_1_1}};"),
            std::string::npos);
  EXPECT_NE(cpp.find("{&kSongInfos[0], &kChart0_1, &kLeadMap0_1, 0x01, 0x02, 2.5f, 0, {0, 1, 2}}"),
            std::string::npos);
  EXPECT_NE(cpp.find("{{19, 18, 21, 20}, 8, 6.6666665f, 4.0f, 6}"), std::string::npos);
  EXPECT_NE(cpp.find("kRecord0 = {0, {nullptr, &kLevel0_1, nullptr"), std::string::npos);
  EXPECT_NE(cpp.find("const SongRecord* const kSongRecords[kSongSlots] = {&kRecord0, &kRecord1, nullptr"),
            std::string::npos);
  // Without a special track its entry holds string 0; with one, the key of
  // its music file.
  EXPECT_NE(cpp.find("kSpecialTrackNameTable[kSpecialTrackNames] = {{{0, 0}, 0}};"), std::string::npos);
  chart_compiler::Songs special;
  ASSERT_TRUE(chart_compiler::parse_manifest(manifest_text() + "special_track m34 string 259\n", "manifest", &special,
                                             &error))
      << error;
  ASSERT_TRUE(chart_compiler::write_tables(special, {level}, &cpp, &error)) << error;
  // hash_mul33("m34") = (109 * 33 + 51) * 33 + 52
  EXPECT_NE(cpp.find("kSpecialTrackNameTable[kSpecialTrackNames] = {{{kMusicKeySpace, 0x0001d674u}, 259}};"),
            std::string::npos)
      << cpp.substr(cpp.size() - 200);
  // A second chart of the same level is refused.
  EXPECT_FALSE(chart_compiler::write_tables(songs(), {level, level}, &cpp, &error));
  EXPECT_EQ(error, "c.chart:1: level 1 of song 0 is also given by c.chart");
}

// Song 9's rows carry a second slot; a third is refused.
TEST(ChartCompiler, ThePathStagesSongFillsSlotB) {
  const std::string header = "level 9 0\nlanes 3\nrows 64\ngrace 2.5\nstem_masks 0x01 0x02\nlead 0 12 18 24\n";
  chart_compiler::Level level;
  std::string error;
  ASSERT_TRUE(chart_compiler::parse_chart(header + "24 group 2 slide 1\n", "c.chart", songs(), &level, &error)) << error;
  EXPECT_EQ(level.words[24], 2u | 4u << 5 | 1u << 9 | 6u << 14);
  EXPECT_FALSE(chart_compiler::parse_chart(header + "3 path 1 path 2 group 0\n", "c.chart", songs(), &level, &error));
  EXPECT_EQ(error, "c.chart:7: a row holds two slots at most");
}

TEST(ChartCompiler, EachBadChartNamesItsFileAndLine) {
  struct Case {
    std::string rows;  // after the 6 header lines
    const char* message;
  };
  // A pickup on every note: the multiplier soon at its top, most rewards
  // score bonuses, four power windows.
  std::string crowded;
  for (int r = 0; r < 64; ++r) crowded += std::to_string(r) + " note " + std::to_string(r % 3) + " flag 2\n";
  const Case cases[] = {
      {"4 note 0\n4 note 1\n", "bad.chart:8: row 4 is not after row 4"},
      {"2 note 0\n1 note 1\n", "bad.chart:8: row 1 is not after row 2"},
      {"64 note 0\n", "bad.chart:7: row 64 is outside the chart's rows 0..63"},
      {"-1 note 0\n", "bad.chart:7: row -1 is outside the chart's rows 0..63"},
      {"3 note 3\n", "bad.chart:7: \"note\" needs a lane below 3"},
      {"3 hold 0+3\n", "bad.chart:7: lanes \"0+3\" are not lanes below 3"},
      {"3 value 4\n", "bad.chart:7: \"value\" needs one lane below 3"},
      {"3 flag 3\n", "bad.chart:7: \"flag\" needs one value 0..2"},
      {"3 path 1\n", "bad.chart:7: \"path\" is not built by the song's lane stage"},
      {"3 window_at 1\n", "bad.chart:7: \"window_at\" is not built by the song's lane stage"},
      // Slot B is read on the path stage's song only.
      {"3 hold 1 dodge 2\n", "bad.chart:7: \"dodge\" would fill slot B, which only song 9 reads; one slot a row here"},
      {"4 span 1 4..4\n", "bad.chart:7: span 4..4 is not closed: its end must come after its start"},
      {"4 span 1 5..9\n", "bad.chart:7: span 5..9 must start at its own row 4"},
      {"60 span 1 60..64\n", "bad.chart:7: span 60..64 ends past the chart's last row 63"},
      {"4 span 1 4..9\n6 note 0\n", "bad.chart:8: row 6 already has an event (from row 4); the note cannot use it"},
      {"4 note 1 span 1 4..9\n", "bad.chart:7: row 4 already has an event (from row 4); the span cannot use it"},
      {"8 section 1\n12 note 0\n", "bad.chart:8: row 12 already has an event (from row 8); the note cannot use it"},
      {"8 section 1\n16 section 1\n", "bad.chart:8: section 1 at row 16 joins the one at row 8; sections are 8 rows"},
      {"60 section 1\n", "bad.chart:7: section 1 runs past the chart's end"},
      {"8 section 8\n", "bad.chart:7: \"section\" needs a number 0..7"},
      // What no play can meet: a run outside the lanes, a dodge over every
      // lane, a note or span under a beam of its own lane.
      {"8 section 3\n", "bad.chart:7: section 3 is a run in lane 3, outside the chart's 3 lanes"},
      {"8 dodge 0+1+2\n", "bad.chart:7: dodge 0+1+2 covers every lane: no lane is left to escape to"},
      {"4 hold 1\n5 hold 1+2 note 1\n6 hold 1\n",
       "bad.chart:8: the note in lane 1 at row 5 lies under the beam of its lane (held rows 4..6)"},
      {"4 hold 0 note 0\n", "bad.chart:7: the note in lane 0 at row 4 lies under the beam of its lane (held rows 4..4)"},
      {"2 span 2 2..6\n6 hold 2\n",
       "bad.chart:7: the span in lane 2 at row 6 lies under the beam of its lane (held rows 6..6)"},
      {"3 bounce 1\n", "bad.chart:7: unknown clause \"bounce\""},
      {"3\n", "bad.chart:7: row 3 is empty"},
      {"3 note 0\nlanes 4\n", "bad.chart:8: \"lanes\" after the first row; the header comes first"},
      // The score would end below zero: refused on the row that passes the
      // start score.
      {crowded,
       "bad.chart:34: a perfect play takes 2175800 points, more than the start score 711950 of song 0 at difficulty 1; "
       "it passes the start score by row 27"},
  };
  for (const Case& c : cases) {
    chart_compiler::Level level;
    std::string error;
    EXPECT_FALSE(chart_compiler::parse_chart(std::string(kHeader) + c.rows, "bad.chart", songs(), &level, &error))
        << c.rows;
    EXPECT_EQ(error, c.message) << c.rows;
  }
}

TEST(ChartCompiler, EachBadHeaderNamesItsFileAndLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"lanes 3\n0 note 0\n", "h.chart:2: a chart starts with \"level SLOT N\""},
      {"level 2 0\n", "h.chart:1: song 2 is not in the manifest"},
      {"level 0 12\n", "h.chart:1: expected \"level SLOT N\" with a song slot 0..9 and a level slot 0..11"},
      {"level 0 0\nlanes 6\n", "h.chart:2: expected \"lanes L\" with L 2..5"},
      {"level 0 0\nlanes 2\nrows 16\ngrace 2\nstem_masks 1 2\nlead 4 12\n",
       "h.chart:6: the first lead segment starts at row 0"},
      {"level 0 0\nlanes 2\nrows 16\ngrace 2\nstem_masks 1 2\nlead 0 12\nlead 0 18\n",
       "h.chart:7: lead segment at row 0 is not after the one at row 0"},
      {"level 0 0\nlanes 2\nrows 16\ngrace 2\nstem_masks 1 2\nlead 0 0\n", "h.chart:6: lead \"0\" is not 1..255 rows"},
      {"level 0 0\nlanes 2\nrows 16\ngrace 2\nstem_masks 1 2\nlead 0 12\nlead 16 12\n0 note 0\n",
       "h.chart:8: lead segment at row 16 is past the chart"},
      {"level 0 0\nlanes 2\nrows 16\nstem_masks 1 2\nlead 0 12\n0 note 0\n",
       "h.chart:6: the chart has no \"grace\" line"},
      {"level 1 0\nlanes 2\nrows 16\ngrace 2\nstem_masks 1 2\nlead 0 12\n0 hold 1\n",
       "h.chart:7: \"hold\" is not built by the song's curve stage"},
  };
  for (const Case& c : cases) {
    chart_compiler::Level level;
    std::string error;
    EXPECT_FALSE(chart_compiler::parse_chart(c.text, "h.chart", songs(), &level, &error)) << c.text;
    EXPECT_EQ(error, c.message) << c.text;
  }
}

TEST(ChartCompiler, TheManifestsSongLinesAreChecked) {
  struct Case {
    std::string extra;
    const char* message;
  };
  const Case cases[] = {
      {"song 0 number 8 rows_per_second 7 rows_per_beat 4 stage 0 scheme 6 ids 1 2 3 4\n",
       "manifest:44: song 0 is given twice"},
      {"song 2 number 8 rows_per_second 7 rows_per_beat 4 stage 4 scheme 6 ids 1 2 3 4\n",
       "manifest:44: expected \"song SLOT number N rows_per_second R rows_per_beat B stage K scheme S ids A B C D\""},
      {"stems 3 0-5 m0 m1 m2\n", "manifest:44: stems of song 3 come before its song line"},
      {"stems 0 2-1 m0 m1 m2\n", "manifest:44: expected \"stems SLOT FIRST-LAST MAIN OTHER ROW\" with difficulties 0..5"},
      {"stems 0 0-0 m0 m1 nothing\n", "manifest:44: \"nothing\" is not a music name"},
      {"special_track nothing string 259\n", "manifest:44: \"nothing\" is not a music name"},
      {"special_track m34 string 0\n", "manifest:44: expected \"special_track NAME string ID\" with an id 1..65535"},
      {"special_track m34 259\n", "manifest:44: expected \"special_track NAME string ID\" with an id 1..65535"},
      {"special_track m34 string 259\nspecial_track m33 string 259\n", "manifest:45: a second special track"},
  };
  for (const Case& c : cases) {
    const std::string text = manifest_text() + "\n" + c.extra;
    chart_compiler::Songs s;
    std::string error;
    EXPECT_FALSE(chart_compiler::parse_manifest(text, "manifest", &s, &error)) << c.extra;
    EXPECT_EQ(error, c.message) << c.extra;
  }
}

// What a perfect play takes, difficulty 1 (factor 2), by what the rows hold:
// the streak raises the multiplier every ten successes, the rewards are the
// game's own draws for the song and difficulty, and the power charges among
// them are spent where they double the most.
TEST(ChartCompiler, APerfectPlaysPointsFollowWhatTheRowsHold) {
  struct Case {
    const char* header;
    const char* rows;
    int64_t points;
  };
  const char* lane = kHeader;
  const char* long_lane = "level 0 1\nlanes 3\nrows 128\ngrace 2.5\nstem_masks 0x01 0x02\nlead 0 12 18 24\n";
  const char* curve = "level 1 1\nlanes 3\nrows 64\ngrace 2.5\nstem_masks 0x01 0x02\nlead 0 12 18 24\n";
  const char* path = "level 9 1\nlanes 3\nrows 64\ngrace 2.5\nstem_masks 0x01 0x02\nlead 0 12 18 24\n";
  const Case cases[] = {
      {lane, "0 note 1\n", 200},
      // Song 0's rewards at difficulty 1 come as power, power, power, power,
      // score, multiplier ... A power window doubles the rows after its
      // charge.
      {lane, "0 note 1 flag 2\n1 note 0\n", 200 + 2 * 200},
      // The fifth reward scores 400 at multiplier 1; the sixth lifts the
      // bonus to 5, so the next note scores at 6; one window doubles rows
      // 1-6.
      {lane, "0 note 0 flag 2\n1 note 1 flag 2\n2 note 2 flag 2\n3 note 0 flag 2\n4 note 1 flag 2\n5 note 2 flag 2\n6 note 0\n",
       200 + 2 * (5 * 200 + 800 + 1200)},
      // A window doubles 65 rows from its first success: rows 1 and 65.
      {long_lane, "0 note 1 flag 2\n1 note 0\n65 note 2\n", 200 + 2 * (200 + 200)},
      {lane, "0 note 1 flag 1\n1 note 0\n", 200 + 200},
      // Ten rows asked for at 0.4 a row: four ticks, the fourth scores, six beyond.
      {lane, "4 span 2 4..14\n", 200 + 6 * 10 * 2},
      {lane, "8 section 1\n24 section 1\n", 200 + 200},
      // A beam a lane from each row its hold starts on.
      {lane, "0 hold 0+2\n1 hold 0+2\n2 hold 2\n3 hold 0+2\n", 3 * 50},
      {lane, "0 items 0+1\n2 dodge 0+1\n", 4 * 50},
      {lane, "0 group 2\n1 group 2\n", 2 * 50},
      {curve, "0 window 0+2\n1 window_at 1\n", 3 * 50},
      {path, "0 path 1\n1 path 1\n2 slide 1\n3 path 2\n", 3 * 50},
      // The tenth success scores at multiplier 2.
      {lane, "0 note 0\n1 note 1\n2 note 2\n3 note 0\n4 note 1\n5 note 2\n6 note 0\n7 note 1\n8 note 2\n9 note 0\n",
       9 * 200 + 400},
  };
  for (const Case& c : cases) {
    chart_compiler::Level level;
    std::string error;
    ASSERT_TRUE(chart_compiler::parse_chart(std::string(c.header) + c.rows, "c.chart", songs(), &level, &error))
        << error;
    EXPECT_EQ(chart_compiler::perfect_play_points(level), c.points) << c.rows;
  }
}

// Song 0 at difficulty 0 starts at 378175: sixteen items passed, then 268
// notes, take it exactly and the chart is kept; one note more passes it on
// that note's row and the chart is refused there. The start score follows
// the song and difficulty.
TEST(ChartCompiler, APerfectPlayIsMeasuredAgainstTheSongsStartScore) {
  chart_compiler::Level level;
  std::string error;
  std::string exact = "level 0 0\nlanes 3\nrows 300\ngrace 2.5\nstem_masks 0x01 0x02\nlead 0 12 18 24\n";
  for (int r = 0; r < 16; ++r) exact += std::to_string(r) + " items 0\n";
  for (int r = 16; r < 16 + 268; ++r) exact += std::to_string(r) + " note " + std::to_string(r % 3) + "\n";
  ASSERT_TRUE(chart_compiler::parse_chart(exact, "exact.chart", songs(), &level, &error)) << error;
  EXPECT_EQ(chart_compiler::perfect_play_points(level), 378175);
  EXPECT_EQ(chart_compiler::level_start_score(level), 378175);
  EXPECT_FALSE(chart_compiler::parse_chart(exact + "284 note 0\n", "exact.chart", songs(), &level, &error));
  EXPECT_EQ(error,
            "exact.chart:291: a perfect play takes 380175 points, more than the start score 378175 of song 0 at "
            "difficulty 0; it passes the start score by row 284");
  ASSERT_TRUE(chart_compiler::parse_chart(std::string(kHeader) + "0 note 0\n", "c.chart", songs(), &level, &error));
  EXPECT_EQ(chart_compiler::level_start_score(level), 711950);
  const std::string curve = "level 1 3\nlanes 3\nrows 64\ngrace 2.5\nstem_masks 0x01 0x02\nlead 0 12 18 24\n0 note 0\n";
  ASSERT_TRUE(chart_compiler::parse_chart(curve, "c.chart", songs(), &level, &error)) << error;
  EXPECT_EQ(chart_compiler::level_start_score(level), 6118800);
}

}  // namespace
