// Every chart of the song that plays on the prop stage holds what its props
// assume: spans before row 76 (the main prop) and in rows 76-117 (the
// channel props), judged notes in rows 896-955 (the rings) and, from row
// 956, more than the 72 items and the difficulty's schedule rows there, and
// a span end after every span start.
#include <gtest/gtest.h>

#include "data_tables/env/stage_prop_tables.h"
#include "data_tables/play/song_tables.h"

namespace {

TEST(PropSongCharts, EveryLevelOfThePropStageSongHoldsWhatThePropsAssume) {
  int levels = 0;
  for (int slot = 0; slot < kSongSlots; ++slot) {
    const SongRecord* song = kSongRecords[slot];
    for (int l = 0; song && l < kSongLevelSlots; ++l) {
      const LevelDescriptor* d = song->levels[l];
      if (!d || d->stage_kind != kStageProp || !d->chart) continue;
      ++levels;
      SCOPED_TRACE(testing::Message() << "song " << slot << " level " << l);
      const Chart& c = *d->chart;
      int early_spans = 0, channel_spans = 0, ring_notes = 0, late_notes = 0;
      bool open = false;
      for (int32_t r = 0; r < c.row_count; ++r) {
        const uint32_t cls = chart_event_class(c.words[r]);
        if (cls == kChartEventSpanStart) {
          EXPECT_FALSE(open) << "a span starts at row " << r << " before the last one ended";
          open = true;
          early_spans += r < 76;
          channel_spans += r >= 76 && r <= 117;
        } else if (cls == kChartEventSpanEnd) {
          open = false;
        } else if (cls == kChartEventNote) {
          ring_notes += r >= 896 && r <= 955;
          late_notes += r >= 956;
        }
      }
      EXPECT_FALSE(open) << "the last span has no end";
      EXPECT_GT(early_spans, 0);
      EXPECT_GT(channel_spans, 0);
      EXPECT_GE(ring_notes, kPropRings);
      const int difficulty = l % kPropDifficulties;
      int schedule_late = 0;
      for (int i = 0; i < kPropScheduleRows[difficulty].count; ++i) schedule_late += kPropScheduleRows[difficulty].rows[i] >= 956;
      EXPECT_GE(late_notes, kPropItems + schedule_late);
    }
  }
  EXPECT_GT(levels, 0);
}

}  // namespace
