// The song tables of songs 1-8, a row per level: chart rows, lanes, grace,
// stem masks and stems, lead maps and stage kinds as the songs are shipped;
// every chart, plain and mirrored, well-formed for its stage; judged notes
// rising with the difficulty.
#include <gtest/gtest.h>

#include <string>

#include "core/memory/arena.h"
#include "play/song/chart.h"

namespace {

// The expected values shared by every level of one song; what differs from level to level is in
// LevelRow.
struct SongRow {
  // The slot indexes kSongRecords and kSongInfos, while number is only compared with song_number.
  // The two differ, as in slot 1 holding song number 5.
  int32_t slot, number;
  float rows_per_second;
  // ids[0] must equal first_id and ids[1] one less, so 13 stands for the pair 13 and 12.
  int32_t stage, scheme, first_id;
  // These three names are matched in order against stems 0, 1 and 2, each looked up through
  // kMusicNameTable.
  const char* main;
  const char* other;
  const char* row;
};
// Rows must stay in slot order without gaps, because the tests below find a song as kSongs[slot -
// 1].
const SongRow kSongs[] = {
    {1, 5, 6.6666665f, kStageLane, 6, 13, "Song06/S06", "Song06/S06_other", "Song06/S06_row"},
    {2, 7, 7.3333335f, kStageLane, 3, 17, "Song08/S08", "Song08/S08_other", "Song08/S08_row"},
    {3, 6, 7.3333335f, kStageProp, 5, 15, "Song07/S07", "Song07/S07_other", "Song07/S07_row"},
    {4, 2, 8.0f, kStageLane, 0, 7, "Song03/S03", "Song03/S03_Other", "Song03/S03_row"},
    {5, 0, 7.6666665f, kStageLane, 1, 3, "Song01/S01", "Song01/S01_Other", "Song01/S01_row"},
    {6, 3, 8.333333f, kStageCurve, 1, 9, "Song04/S04", "Song04/S04_Other", "Song04/S04_row"},
    {7, 1, 8.0f, kStageLane, 5, 5, "Song02/S02", "Song02/S02_Other", "Song02/S02_row"},
    {8, 4, 8.666667f, kStageLane, 4, 11, "Song05/S05", "Song05/S05_Other", "Song05/S05_row"},
};

// Expected lead segments of a level; several levels share one instance through a pointer.
struct Leads {
  int32_t count;
  // Only the first count entries are compared, so the zeros left in a shorter table mean nothing.
  float starts[3];
  int32_t lead_counts[3];  // a full segment leads 12, 18, 24; a single one 12
};
const Leads kPlainLeads = {1, {0.0f}, {3}};
// Rows 0 to 847 use the three leads, 848 to 1343 the single lead of 12, and from 1344 on all three
// again.
const Leads kSlot2Leads = {3, {0.0f, 848.0f, 1344.0f}, {3, 1, 3}};
const Leads kSlot4Leads = {3, {0.0f, 896.0f, 1024.0f}, {3, 1, 3}};
const Leads kSlot8Leads = {3, {0.0f, 1040.0f, 1456.0f}, {3, 1, 3}};

// What one level of a song must hold. The level indexes the record's levels array directly, and
// song 6 goes on past its six normal levels with its alternates at 6 to 10.
struct LevelRow {
  int32_t slot, level, rows, lanes;
  float grace;
  const Leads* leads;
};
// Row counts are given per level because levels of one song can differ: slot 3 level 1 has 1732
// rows against 1728, and slot 7 level 0 has 1921 against 1920.
const LevelRow kLevels[] = {
    {1, 0, 1600, 2, 2.5f, &kPlainLeads},
    {1, 1, 1600, 3, 2.5f, &kPlainLeads},
    {1, 2, 1600, 3, 2.5f, &kPlainLeads},
    {1, 3, 1600, 4, 2.0f, &kPlainLeads},
    {1, 4, 1600, 4, 2.0f, &kPlainLeads},
    {1, 5, 1600, 5, 2.0f, &kPlainLeads},
    {2, 0, 1792, 2, 2.5f, &kSlot2Leads},
    {2, 1, 1792, 3, 2.5f, &kSlot2Leads},
    {2, 2, 1792, 3, 2.5f, &kSlot2Leads},
    {2, 3, 1792, 4, 2.0f, &kSlot2Leads},
    {2, 4, 1792, 4, 2.0f, &kSlot2Leads},
    {2, 5, 1792, 5, 2.0f, &kSlot2Leads},
    {3, 0, 1728, 2, 2.5f, &kPlainLeads},
    {3, 1, 1732, 3, 2.5f, &kPlainLeads},
    {3, 2, 1728, 3, 2.5f, &kPlainLeads},
    {3, 3, 1728, 4, 2.0f, &kPlainLeads},
    {3, 4, 1728, 4, 2.0f, &kPlainLeads},
    {3, 5, 1728, 5, 2.0f, &kPlainLeads},
    {4, 0, 1952, 2, 2.5f, &kPlainLeads},
    {4, 1, 1952, 3, 2.5f, &kPlainLeads},
    {4, 2, 1952, 3, 2.5f, &kSlot4Leads},
    {4, 3, 1952, 4, 2.0f, &kSlot4Leads},
    {4, 4, 1952, 4, 2.0f, &kPlainLeads},
    {4, 5, 1952, 5, 2.0f, &kPlainLeads},
    {5, 0, 1856, 2, 2.5f, &kPlainLeads},
    {5, 1, 1856, 3, 2.5f, &kPlainLeads},
    {5, 2, 1856, 3, 2.5f, &kPlainLeads},
    {5, 3, 1856, 4, 2.0f, &kPlainLeads},
    {5, 4, 1856, 4, 2.0f, &kPlainLeads},
    {5, 5, 1856, 5, 2.0f, &kPlainLeads},
    {6, 0, 2112, 2, 2.5f, &kPlainLeads},
    {6, 1, 2112, 3, 2.5f, &kPlainLeads},
    {6, 2, 2112, 3, 2.5f, &kPlainLeads},
    {6, 3, 2112, 4, 2.0f, &kPlainLeads},
    {6, 4, 2112, 4, 2.0f, &kPlainLeads},
    {6, 5, 2112, 5, 2.0f, &kPlainLeads},
    {6, 6, 2112, 2, 2.0f, &kPlainLeads},
    {6, 7, 2112, 3, 2.0f, &kPlainLeads},
    {6, 8, 2112, 3, 2.0f, &kPlainLeads},
    {6, 9, 2112, 4, 2.0f, &kPlainLeads},
    {6, 10, 2112, 4, 2.0f, &kPlainLeads},
    {7, 0, 1921, 2, 2.5f, &kPlainLeads},
    {7, 1, 1920, 3, 2.5f, &kPlainLeads},
    {7, 2, 1920, 3, 2.5f, &kPlainLeads},
    {7, 3, 1920, 4, 2.0f, &kPlainLeads},
    {7, 4, 1920, 4, 2.0f, &kPlainLeads},
    {7, 5, 1920, 5, 2.0f, &kPlainLeads},
    {8, 0, 2048, 2, 2.5f, &kSlot8Leads},
    {8, 1, 2048, 3, 2.5f, &kSlot8Leads},
    {8, 2, 2048, 3, 2.5f, &kSlot8Leads},
    {8, 3, 2048, 4, 2.0f, &kSlot8Leads},
    {8, 4, 2048, 4, 2.0f, &kSlot8Leads},
    {8, 5, 2048, 5, 2.0f, &kSlot8Leads},
};

// Kinds each stage builds, bit k for kind k.
uint32_t legal_kinds(int32_t stage) {
  // Bit 0 is in no mask, since kind 0 is an empty slot and chart_fault skips this test for it. A
  // new stage kind falls to the default mask until it gets its own case.
  switch (stage) {
    case kStageLane: return 1u << 1 | 1u << 2 | 1u << 3 | 1u << 4;
    case kStageProp: return 1u << 1 | 1u << 2 | 1u << 4;
    case kStageCurve: return 1u << 1 | 1u << 3 | 1u << 7 | 1u << 8;
    default: return 1u << 4 | 1u << 5 | 1u << 6;
  }
}

// The first fault of a chart's words, or "".
std::string chart_fault(const Chart& c, int32_t stage) {
  // One bit per lane, so 3 lanes give 7; a mask with a bit outside it names a lane the chart
  // lacks.
  const uint32_t all = (1u << c.lane_count) - 1;
  const uint32_t lanes = uint32_t(c.lane_count);
  // State carried from row to row: the lane of the open span, the lane of the current section run
  // and that run's length. A lane of -1 means none is open.
  int32_t span_lane = -1, section = -1, section_rows = 0;
  for (int32_t r = 0; r < c.row_count; ++r) {
    const ChartWord w = c.words[r];
    const std::string at = "row " + std::to_string(r) + ": ";
    const uint32_t kind = chart_slot_a_kind(w), field = chart_slot_a_lanes(w);
    if (w >> 29) return at + "the top bits are set";
    if (chart_slot_b_kind(w) || chart_slot_b_lanes(w)) return at + "slot B is filled";
    // The shift binds tighter than the &, so this picks out bit kind. For kind 3 on the prop stage
    // the mask is 22, 22 >> 3 is 2, its low bit is 0 and the row is refused.
    if (kind && !(legal_kinds(stage) >> kind & 1u)) return at + "kind " + std::to_string(kind) + " is not the stage's";
    // The same field is a lane mask for some kinds and a single lane index for the rest. With 3
    // lanes a mask must be 1 to 7, while an index must be 0 to 2.
    if (kind && (chart_kind_uses_mask(kind) ? (field == 0 || (field & ~all)) : field >= lanes))
      return at + "slot A's lanes are outside the chart's";
    // A full mask passes the range check above, so it needs its own test: with 2 lanes, field 3
    // would leave no lane free.
    if (kind == kChartKindDodge && field == all) return at + "a dodge item covers every lane";
    if (!kind && field) return at + "an empty slot has lanes";
    // Checked on every row, including those with an empty slot and no event.
    if (chart_lane_value(w) >= lanes) return at + "the lane value is outside the lanes";
    if (chart_row_flag(w) > 2) return at + "the flag is past 2";
    const uint32_t cls = chart_event_class(w), param = chart_event_param(w);
    if (cls > kChartEventSection) return at + "an unknown event class";
    // The range test relies on the note to section classes being numbered consecutively. It must
    // come before the span code, which stores param as a lane and uses -1 for none.
    if (cls >= kChartEventNote && cls <= kChartEventSection && param >= lanes)
      return at + "the event's lane is outside the lanes";
    if (cls == kChartEventNone && param) return at + "a parameter without an event";
    // Spans: a start, rows and an end on consecutive rows of one lane.
    if (cls == kChartEventSpanStart) {
      if (span_lane >= 0) return at + "a span starts inside a span";
      span_lane = int32_t(param);
    } else if (cls == kChartEventSpanRow || cls == kChartEventSpanEnd) {
      // With no span open span_lane is -1, which no param in range equals, so a stray row or end
      // fails here as well as one in the wrong lane.
      if (span_lane != int32_t(param)) return at + "a span row or end outside its span";
      if (cls == kChartEventSpanEnd) span_lane = -1;
    } else if (span_lane >= 0) {
      return at + "a span breaks off without its end";
    }
    // Sections: runs of exactly 8 rows.
    const int32_t now = cls == kChartEventSection ? int32_t(param) : -1;
    // A run is judged on the first row that differs from it, so the fault names the row after the
    // run. Two sections back to back in one lane count as a single run of 16 and fail; in
    // different lanes they pass.
    if (now != section) {
      if (section >= 0 && section_rows != 8) return at + "a section run of " + std::to_string(section_rows) + " rows";
      section = now;
      section_rows = 0;
    }
    // Adds 1 on a section row and 0 on others.
    section_rows += now >= 0;
  }
  // A span or section that reaches the last row has no later row to close it, so both are settled
  // after the loop.
  if (span_lane >= 0) return "a span has no end";
  if (section >= 0 && section_rows != 8) return "the last section run is not 8 rows";
  return "";
}

// Pointers and counts use ASSERT because later lines dereference or index with them; such a
// failure ends the whole test, leaving the remaining levels unchecked. EXPECT failures let the
// loop go on.
TEST(SongTables, EveryLevelOfSongsOneToEightIsAsShipped) {
  for (const LevelRow& row : kLevels) {
    SCOPED_TRACE(testing::Message() << "song " << row.slot << " level " << row.level);
    const SongRow& song = kSongs[row.slot - 1];
    const SongRecord* record = kSongRecords[row.slot];
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->song_index, row.slot);
    const LevelDescriptor* d = record->levels[row.level];
    ASSERT_NE(d, nullptr);
    // Compares addresses, so a descriptor pointing at an equal copy of the song info would fail.
    ASSERT_EQ(d->song, &kSongInfos[row.slot]);
    EXPECT_EQ(d->song->song_number, song.number);
    // Exact float equality: the literal in kSongs must round to the very same float as the shipped
    // value.
    EXPECT_EQ(d->song->rows_per_second, song.rows_per_second);
    EXPECT_EQ(d->song->rows_per_beat, 4.0f);
    EXPECT_EQ(d->song->scheme, song.scheme);
    EXPECT_EQ(d->song->ids[0], song.first_id);
    EXPECT_EQ(d->song->ids[1], song.first_id - 1);
    ASSERT_NE(d->chart, nullptr);
    EXPECT_EQ(d->chart->row_count, row.rows);
    EXPECT_EQ(d->chart->lane_count, row.lanes);
    EXPECT_EQ(d->chart->one, 1);
    EXPECT_EQ(d->bad_shot_grace, row.grace);
    EXPECT_EQ(d->full_gain_stems, 0x01);
    EXPECT_EQ(d->difficulty_gain_stems, 0x02);
    EXPECT_EQ(d->stage_kind, song.stage);
    EXPECT_STREQ(kMusicNameTable[d->stems[0]], song.main);
    EXPECT_STREQ(kMusicNameTable[d->stems[1]], song.other);
    EXPECT_STREQ(kMusicNameTable[d->stems[2]], song.row);
    ASSERT_NE(d->leads, nullptr);
    ASSERT_EQ(d->leads->count, row.leads->count);
    for (int32_t g = 0; g < row.leads->count; ++g) {
      const LeadSegment& seg = d->leads->segments[g];
      EXPECT_EQ(seg.start_row, row.leads->starts[g]);
      ASSERT_EQ(seg.lead_count, row.leads->lead_counts[g]);
      for (int32_t i = 0; i < seg.lead_count; ++i) EXPECT_EQ(seg.leads[i], 12 + 6 * i);
    }
  }
  // Only song 6 has alternates, at difficulties 0-4.
  for (int32_t s = 1; s <= 8; ++s)
    for (int32_t v = kDifficulties; v < kSongLevelSlots; ++v)
      EXPECT_EQ(kSongRecords[s]->levels[v] != nullptr, s == 6 && v < kSongLevelSlots - 1) << s << " " << v;
}

// The plain chart is checked straight from the tables, the mirrored one as chart_prepare leaves it
// in g_chart.
TEST(SongTables, EveryChartOfSongsOneToEightIsWellFormedPlainAndMirrored) {
  for (const LevelRow& row : kLevels) {
    SCOPED_TRACE(testing::Message() << "song " << row.slot << " level " << row.level);
    const Chart* chart = kSongRecords[row.slot]->levels[row.level]->chart;
    const int32_t stage = kSongs[row.slot - 1].stage;
    EXPECT_EQ(chart_fault(*chart, stage), "");
    // Taken before chart_prepare and put back after the check, so arena use does not pile up over
    // the levels. g_chart has to be read before the top goes back.
    const ArenaMark mark = g_arena_top;
    chart_prepare(chart, true);
    EXPECT_EQ(chart_fault(g_chart, stage), "") << "mirrored";
    g_arena_top = mark;
    chart_prepare(nullptr, false);
  }
}

TEST(SongTables, JudgedNotesRiseWithTheDifficulty) {
  for (const SongRow& song : kSongs) {
    const SongRecord* record = kSongRecords[song.slot];
    // The normal levels, then the alternates.
    for (int32_t first : {0, kDifficulties}) {
      // Starting from 0 makes the first level need at least one judged note, and keeps the
      // alternates from being compared with the normal levels. Equal counts on neighbouring levels
      // fail too.
      int32_t previous = 0;
      for (int32_t v = first; v < first + kDifficulties && record->levels[v]; ++v) {
        const int32_t notes = chart_count_judged_notes(record->levels[v]->chart);
        EXPECT_GT(notes, previous) << "song " << song.slot << " level " << v;
        previous = notes;
      }
    }
  }
}

}  // namespace
