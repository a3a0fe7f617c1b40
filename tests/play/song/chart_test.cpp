/*
 * Checks the built-in song tables and the functions that read chart rows, where one 32-bit word
 * packs a row's lanes, event, lane value and flag. The table tests walk from a song record through
 * its level descriptors to the chart, stems, leads and song data. Lead lookup, single-word
 * mirroring and counting run on small hand-made inputs whose results can be worked out by eye. The
 * prepare test changes shared state: it replaces g_chart, rewinds the arena and ends with an empty
 * chart.
 */
#include "play/song/chart.h"

#include <gtest/gtest.h>

#include "core/memory/arena.h"

namespace {

// Dereferences the record without a check, so kSongRecords[0] must exist; the level it returns may
// be null, as it is for slots from 6 up.
const LevelDescriptor* song0_level(int slot) { return kSongRecords[0]->levels[slot]; }

TEST(SongTables, SongSlotZeroHasItsSixLevels) {
  ASSERT_NE(kSongRecords[0], nullptr);
  EXPECT_EQ(kSongRecords[0]->song_index, 0);
  const int lanes[6] = {2, 3, 3, 4, 4, 5};
  const float grace[6] = {2.5f, 2.5f, 2.5f, 2.0f, 2.5f, 2.0f};
  for (int d = 0; d < 6; ++d) {
    SCOPED_TRACE(d);
    const LevelDescriptor* level = song0_level(d);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->chart->row_count, 1600);
    EXPECT_EQ(level->chart->lane_count, lanes[d]);
    EXPECT_EQ(level->chart->one, 1);
    EXPECT_EQ(level->bad_shot_grace, grace[d]);
    EXPECT_EQ(level->stage_kind, kStageLane);
    EXPECT_EQ(level->full_gain_stems, d < 3 ? 0x01 : 0x04);
    EXPECT_EQ(level->difficulty_gain_stems, d < 3 ? 0x02 : 0x08);
    EXPECT_STREQ(kMusicNameTable[level->stems[0]], "Song09/S09");
    EXPECT_STREQ(kMusicNameTable[level->stems[1]], d < 3 ? "Song09/S09_other_AC" : "Song09/S09_other_EGI");
    EXPECT_STREQ(kMusicNameTable[level->stems[2]], "Song09/S09_row");
    ASSERT_EQ(level->leads->count, 1);
    const LeadSegment& seg = level->leads->segments[0];
    EXPECT_EQ(seg.start_row, 0.0f);
    ASSERT_EQ(seg.lead_count, 3);
    EXPECT_EQ(seg.leads[0], 12);
    EXPECT_EQ(seg.leads[1], 18);
    EXPECT_EQ(seg.leads[2], 24);
    const SongInfo* song = level->song;
    EXPECT_EQ(song->song_number, 8);
    // At 6.67 rows a second the 1600 rows last 240 seconds, and 4 rows a beat make 100 beats a
    // minute.
    EXPECT_EQ(song->rows_per_second, 6.6666665f);
    EXPECT_EQ(song->rows_per_beat, 4.0f);
    EXPECT_EQ(song->scheme, 6);
    EXPECT_EQ(song->ids[0], 19);
    EXPECT_EQ(song->ids[3], 20);
  }
  for (int v = 6; v < kSongLevelSlots; ++v) EXPECT_EQ(song0_level(v), nullptr);
  // Song 9 has its six on the path stage (songs 1-8: the song table test).
  ASSERT_NE(kSongRecords[9], nullptr);
  EXPECT_EQ(kSongRecords[9]->song_index, 9);
  for (int v = 0; v < kSongLevelSlots; ++v) {
    const LevelDescriptor* level = kSongRecords[9]->levels[v];
    if (v >= kDifficulties) {
      EXPECT_EQ(level, nullptr) << v;
      continue;
    }
    ASSERT_NE(level, nullptr) << v;
    EXPECT_EQ(level->stage_kind, kStagePath);
    EXPECT_EQ(level->chart->row_count, 2300);
  }
  EXPECT_EQ(kSongInfos[9].rows_per_second, 9.0f);
  EXPECT_EQ(kSongInfos[6].song_number, 3);
  EXPECT_STREQ(kMusicNameTable[34], "concept/concept");
}

TEST(SongTables, TheFirstChartHoldsItsWrittenRows) {
  // The expected words show the packing: lanes from bit 0, slot A's kind from bit 5, event
  // parameter from bit 18, event class from bit 21, lane value from bit 24 and row flag from bit
  // 27. So 0x09240041 is flag 1, value 1, class 1, parameter 1, kind 2 and lane mask 1.
  const ChartWord* w = song0_level(0)->chart->words;
  // "64 section 0": eight section rows.
  for (int r = 64; r < 72; ++r) EXPECT_EQ(w[r], 0x00A00000u) << r;
  EXPECT_EQ(w[63], 0u);
  // "72 note 1 value 1".
  EXPECT_EQ(w[72], 0x01240000u);
  // "160 span 1 160..175": start, rows, end on lane 1.
  EXPECT_EQ(w[160], 0x00440000u);
  for (int r = 161; r < 175; ++r) EXPECT_EQ(w[r], 0x00640000u) << r;
  EXPECT_EQ(w[175], 0x00840000u);
  // "704 hold 0 note 1 value 1 flag 1".
  EXPECT_EQ(w[704], 0x09240041u);
  // "705 hold 0".
  EXPECT_EQ(w[705], 0x00000041u);
}

// Every shipped chart keeps the rules its readers rely on.
TEST(SongTables, EveryShippedChartIsWellFormed) {
  for (const SongRecord* record : kSongRecords) {
    for (const LevelDescriptor* level : record->levels) {
      if (!level) continue;
      const Chart& c = *level->chart;
      const uint32_t all_lanes = (1u << c.lane_count) - 1;
      // Lane of the span being read, or -1 between spans. It is declared per chart, so a span
      // cannot run on into the next chart.
      int32_t open_span = -1;
      for (int32_t r = 0; r < c.row_count; ++r) {
        const ChartWord w = c.words[r];
        SCOPED_TRACE(r);
        EXPECT_EQ(w >> 29, 0u);
        EXPECT_LE(chart_row_flag(w), 2u);
        EXPECT_LT(chart_lane_value(w), uint32_t(c.lane_count));
        // Other kinds may hold a lane index instead of a mask, as kind 4 does in the mirror cases,
        // and a mask test would misread them.
        if (chart_kind_uses_mask(chart_slot_a_kind(w))) {
          EXPECT_EQ(chart_slot_a_lanes(w) & ~all_lanes, 0u);
        }
        const uint32_t cls = chart_event_class(w);
        if (cls >= 1 && cls <= 4) {
          EXPECT_LT(chart_event_param(w), uint32_t(c.lane_count));
        }
        // Spans neither nest nor overlap: a start needs no open span, inner rows and the end must
        // name the lane of the start, and another event or an empty row inside a span fails.
        if (cls == kChartEventSpanStart) {
          EXPECT_EQ(open_span, -1);
          open_span = int32_t(chart_event_param(w));
        } else if (cls == kChartEventSpanRow || cls == kChartEventSpanEnd) {
          EXPECT_EQ(open_span, int32_t(chart_event_param(w)));
          if (cls == kChartEventSpanEnd) open_span = -1;
        } else {
          EXPECT_EQ(open_span, -1);
        }
        // Tests a run once, from its first row, since later rows of the run have a section row
        // before them. The run must be 8 rows long, so one that starts at row 64 is followed by
        // row 72.
        if (cls == kChartEventSection && (r == 0 || chart_event_class(c.words[r - 1]) != kChartEventSection)) {
          EXPECT_EQ(chart_skip_section_run(r, &c), r + 8);
        }
      }
      EXPECT_EQ(open_span, -1);
      EXPECT_GT(chart_count_judged_notes(&c), 0);
    }
  }
}

// Song slot 2's lead map: a single-lead region between two full ones.
const uint8_t kFull[3] = {12, 18, 24};
const uint8_t kSingle[1] = {12};
// Region 0 covers rows 0 to 847, region 1 rows 848 to 1343, and region 2 everything from 1344 on.
const LeadSegment kSegments[3] = {{0.0f, 3, kFull}, {848.0f, 1, kSingle}, {1344.0f, 3, kFull}};
const LeadMap kMap = {kSegments, 3};

TEST(ChartLeads, TheLeadOfTheRegionWhereTheOtherRowLandsApplies) {
  EXPECT_EQ(chart_find_lead_segment(&kMap, 0), 0);
  EXPECT_EQ(chart_find_lead_segment(&kMap, 847), 0);
  EXPECT_EQ(chart_find_lead_segment(&kMap, 848), 1);
  EXPECT_EQ(chart_find_lead_segment(&kMap, 5000), 2);
  EXPECT_EQ(chart_find_lead_segment(&kMap, -5), 0);
  // Minus a chosen lead: the single-lead region is passed over.
  EXPECT_EQ(chart_row_minus_lead(1, &kMap, 850), 832);
  // Lead index 1 is 18 rows. Above, 850 - 18 = 832 lies in region 0, which has that lead; here
  // 1000 - 18 = 982 lies in region 1, which has a single lead, so there is no answer.
  EXPECT_EQ(chart_row_minus_lead(1, &kMap, 1000), -1);
  EXPECT_EQ(chart_row_minus_lead(0, &kMap, 900), 888);
  EXPECT_EQ(chart_row_minus_lead(2, &kMap, 100), 76);
  // Minus the last lead.
  EXPECT_EQ(chart_row_minus_last_lead(&kMap, 850), 826);
  EXPECT_EQ(chart_row_minus_last_lead(&kMap, 900), 888);
  // Region 2's last lead would give 1350 - 24 = 1326, before that region begins at 1344, so region
  // 1's 12 applies and gives 1338. From 1370 the 24 reaches 1346 and fits.
  EXPECT_EQ(chart_row_minus_last_lead(&kMap, 1350), 1338);
  EXPECT_EQ(chart_row_minus_last_lead(&kMap, 1370), 1346);
  // Plus a chosen lead.
  EXPECT_EQ(chart_row_plus_lead(&kMap, 100, 2), 124);
  EXPECT_EQ(chart_row_plus_lead(&kMap, 830, 2), -1);  // 854 lands in the single-lead region
  EXPECT_EQ(chart_row_plus_lead(&kMap, 830, 0), 842);
  EXPECT_EQ(chart_row_plus_lead(&kMap, 1330, 0), 1342);
  // Row 1340 is in the single-lead region, but 1340 + 24 = 1364 is in region 2, whose leads
  // decide, so lead index 2 exists.
  EXPECT_EQ(chart_row_plus_lead(&kMap, 1340, 2), 1364);
  EXPECT_EQ(chart_row_plus_lead(&kMap, 1400, 1), 1418);
  EXPECT_EQ(chart_row_plus_lead(&kMap, 1400, 3), -1);  // past the last region's leads
  // No map, no answer.
  EXPECT_EQ(chart_row_minus_last_lead(nullptr, 10), -1);
  const LeadMap empty = {kSegments, 0};
  EXPECT_EQ(chart_row_plus_lead(&empty, 10, 0), -1);
}

TEST(ChartMirror, LanesTurnAroundAndKindsStay) {
  struct Case {
    ChartWord in;
    int32_t lanes;
    ChartWord out;
  };
  // Lane l of n becomes n - 1 - l. Masks are reversed within the lane count, while kinds, event
  // class and flag stay as they are.
  const Case cases[] = {
      // A 2-lane hold on lane 0 with a note on lane 0: lane 1 both.
      {chart_make_word(0b01, 2, 0, 0, 0, 1, 0, 0), 2, chart_make_word(0b10, 2, 0, 0, 1, 1, 1, 0)},
      // A kind-4 index 1 over 2 lanes becomes index 0.
      {chart_make_word(1, 4, 0, 0, 0, 0, 1, 0), 2, chart_make_word(0, 4, 0, 0, 0, 0, 0, 0)},
      // A section row's parameter 0 becomes 1; the flag stays.
      {chart_make_word(0, 0, 0, 0, 0, 5, 0, 2), 2, chart_make_word(0, 0, 0, 0, 1, 5, 1, 2)},
      // Five lanes: mask 0b00011 -> 0b11000; slot B index 0 -> 4; span lane 1 -> 3.
      {chart_make_word(0b00011, 1, 0, 6, 1, 3, 4, 1), 5, chart_make_word(0b11000, 1, 4, 6, 3, 3, 0, 1)},
      // No event: the parameter is 0 after the mirror too.
      {chart_make_word(0b101, 7, 0, 0, 2, 0, 1, 0), 3, chart_make_word(0b101, 7, 0, 0, 0, 0, 1, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(chart_mirror_word(c.in, c.lanes), c.out) << std::hex << c.in;
}

TEST(ChartMirror, PrepareCopiesOrMirrorsIntoTheArena) {
  const Chart* chart = song0_level(5)->chart;
  chart_prepare(chart, false);
  EXPECT_EQ(g_chart.words, chart->words);
  // Taken before mirroring so that the arena can be rewound afterwards. From the rewind on,
  // g_chart.words refers to released space until the null prepare leaves a chart of 0 rows.
  const ArenaMark mark = g_arena_top;
  chart_prepare(chart, true);
  ASSERT_NE(g_chart.words, chart->words);
  EXPECT_EQ(g_chart.row_count, 1600);
  // The round trip holds because rows without an event have parameter 0 in this chart. The mirror
  // clears such a parameter, as the last case of the test above shows, and could not bring another
  // value back.
  for (int32_t r = 0; r < chart->row_count; ++r)
    ASSERT_EQ(chart_mirror_word(g_chart.words[r], 5), chart->words[r]) << r;  // mirroring twice is no change
  g_arena_top = mark;
  chart_prepare(nullptr, false);
  EXPECT_EQ(g_chart.row_count, 0);
}

TEST(ChartCounts, RunsSectionsAndEnds) {
  const ChartWord S0 = chart_make_word(0, 0, 0, 0, 0, 5, 0, 0), S1 = chart_make_word(0, 0, 0, 0, 1, 5, 0, 0);
  const ChartWord N = chart_make_word(0, 0, 0, 0, 0, 1, 0, 0);
  const ChartWord H01 = chart_make_word(0b011, 2, 0, 0, 0, 0, 0, 0), H1 = chart_make_word(0b010, 2, 0, 0, 0, 0, 0, 0);
  const ChartWord I12 = chart_make_word(0b110, 1, 0, 0, 0, 0, 0, 0);
  const ChartWord G = chart_make_word(2, 4, 0, 0, 0, 0, 0, 0);
  const ChartWord B = chart_make_word(0, 0, 0, 0, 2, 2, 0, 0), R = chart_make_word(0, 0, 0, 0, 2, 3, 0, 0),
                  E = chart_make_word(0, 0, 0, 0, 2, 4, 0, 0);
  // Two adjacent runs with different sections; two runs of one section apart.
  const ChartWord words[] = {S0, S0, S1, S1, N, S1, S1, H01, H1, H01, I12, G, B, R, E, N, H1};
  // By index: sections on rows 0 to 3 and 5 to 6, notes on 4 and 15, holds on 7 to 9 and 16, and
  // the span on 12 to 14, in 17 rows over 3 lanes.
  const Chart c = {words, int32_t(sizeof words / sizeof words[0]), 3, 1};
  EXPECT_EQ(chart_count_sections(&c), 3);
  EXPECT_EQ(chart_skip_section_run(0, &c), 2);
  EXPECT_EQ(chart_skip_section_run(2, &c), 4);
  EXPECT_EQ(chart_count_judged_notes(&c), 2);
  EXPECT_EQ(chart_count_judged_notes_from(c.row_count, &c, 5), 1);
  EXPECT_EQ(chart_count_judged_notes_from(c.row_count, &c, c.row_count), 0);
  // Notes lie on rows 4 and 15: the count stops before the given row count.
  const struct {
    const char* name;
    int32_t row_count, start, want;
  } judged[] = {
      {"a note on the row count is past the end", 15, 0, 1},
      {"one row more takes it in", 16, 0, 2},
      {"from after the first note", 16, 5, 1},
      {"from after the first note, stopping at the second", 15, 5, 0},
      {"a note on the start row counts", 16, 15, 1},
      {"a row count past the chart reads the chart only", 40, 0, 2},
  };
  for (const auto& j : judged) EXPECT_EQ(chart_count_judged_notes_from(j.row_count, &c, j.start), j.want) << j.name;
  // Lane 0 starts twice (rows 7 and 9), lane 1 twice (rows 7 and 16).
  EXPECT_EQ(chart_count_hold_starts(&c, 3), 4);
  // Row 8 drops lane 0 and keeps lane 1, so row 9 is a new start for lane 0 alone. With a lane
  // count of 1, just lane 0's two starts count.
  EXPECT_EQ(chart_count_hold_starts(&c, 1), 2);
  // Counts mask bits, not rows: 2 + 1 + 2 + 1 over rows 7, 8, 9 and 16.
  EXPECT_EQ(chart_count_lanes_of_kind(2, c.row_count, words), 6);
  EXPECT_EQ(chart_count_lanes_of_kind(1, c.row_count, words), 2);
  EXPECT_EQ(chart_count_group_rows(&c), 1);
  EXPECT_EQ(chart_count_span_starts(&c), 1);
  EXPECT_EQ(chart_count_span_rows(&c), 2);
  // The search begins after the given row: from 12 it finds the end at 14, and from 14 itself it
  // finds none.
  EXPECT_EQ(chart_next_span_end_row(12, &c), 14);
  // No end after the last span: the chart's length, never a row past it.
  EXPECT_EQ(chart_next_span_end_row(14, &c), c.row_count);
  const Chart none = {words, 0, 3, 1};
  EXPECT_EQ(chart_count_sections(&none), 0);
  EXPECT_EQ(chart_count_hold_starts(&none, 3), 0);
}

}  // namespace
