// The current chart of a play and the read-only queries on charts and lead
// maps. Main thread only (g_chart).
#pragma once
#include <cstdint>

#include "play/song/tables.h"

// The chart of the running play, set by play_prepare_chart; content builders
// read this copy, never the level's chart.
extern Chart g_chart;

// ---- Counting (a chart with no rows counts 0) -------------------------------

// Sum over rows whose slot-A kind is `kind` of the lanes in their lane mask.
int32_t chart_count_lanes_of_kind(uint32_t kind, int32_t row_count, const ChartWord* words);
// (row, lane) pairs where a run of kind-2 rows holding that lane begins, for
// lanes below `lane_count`.
int32_t chart_count_hold_starts(const Chart* chart, int32_t lane_count);
// Rows whose slot-A kind is 4.
int32_t chart_count_group_rows(const Chart* chart);
// Rows of event class 1, overall and from `start` on.
int32_t chart_count_judged_notes(const Chart* chart);
int32_t chart_count_judged_notes_from(int32_t row_count, const Chart* chart, int32_t start);
// Rows of class 2; rows of class 2 or 3.
int32_t chart_count_span_starts(const Chart* chart);
int32_t chart_count_span_rows(const Chart* chart);
// Runs of class-5 rows with one parameter.
int32_t chart_count_sections(const Chart* chart);
// The row after the class-5 run that follows `row` with row's parameter.
int32_t chart_skip_section_run(int32_t row, const Chart* chart);
// The first class-4 row after `row`; row_count when none follows.
int32_t chart_next_span_end_row(int32_t row, const Chart* chart);

// ---- Leads (null or empty maps answer -1) ---------------------------------

// Index of the segment holding `row`: the last one starting at or before it
// (the first for rows before all).
int32_t chart_find_lead_segment(const LeadMap* map, int32_t row);
// The row at which content due at `row` starts with the longest lead of its
// region, or -1.
int32_t chart_row_minus_last_lead(const LeadMap* map, int32_t row);
// The same with lead number `choice`, or -1.
int32_t chart_row_minus_lead(int32_t choice, const LeadMap* map, int32_t row);
// The row lying lead number `choice` after `row`, or -1.
int32_t chart_row_plus_lead(const LeadMap* map, int32_t row, int32_t choice);

// ---- Mirroring ----------------------------------------------------------------

// One word with its lanes mirrored over `lane_count` lanes.
ChartWord chart_mirror_word(ChartWord word, int32_t lane_count);
// Copies the level's chart into g_chart; with `mirror`, into row_count new
// arena words holding the mirrored rows. A null chart leaves g_chart empty.
void chart_prepare(const Chart* chart, bool mirror);
