/*
 * Holds the chart of the running play and answers row-by-row questions about charts and lead maps.
 * The counters scan packed row words, several of them through one shared loop that takes a
 * predicate. The lead functions convert between a row and the row one lead earlier or later,
 * crossing segments where the lead length changes. Before a play, chart_prepare fills g_chart,
 * either sharing the given chart's words or pointing at a mirrored copy. The queries work on the
 * chart or map passed in and leave g_chart alone.
 */
#include "play/song/chart.h"

#include "core/memory/arena.h"

Chart g_chart = {nullptr, 0, 0, 1};

const float kJudgeWindows[kDifficulties] = {0.20f, 0.20f, 0.18f, 0.18f, 0.15f, 0.15f};

// The number of set bits of every 5-bit lane mask.
const uint8_t kLaneBitCounts[32] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,
                                       1, 2, 2, 3, 2, 3, 3, 4, 2, 3, 3, 4, 3, 4, 4, 5};

namespace {
bool chart_has_rows(const Chart* chart) { return chart && chart->words && chart->row_count > 0; }

// A negative start counts from row 0, and a start at or past row_count counts nothing.
template <typename Pred>
int32_t chart_count_rows(const Chart* chart, int32_t start, Pred pred) {
  if (!chart_has_rows(chart)) return 0;
  int32_t n = 0;
  for (int32_t i = start < 0 ? 0 : start; i < chart->row_count; ++i)
    if (pred(chart->words[i])) ++n;
  return n;
}

bool lead_map_usable(const LeadMap* map) { return map && map->segments && map->count > 0; }
}  // namespace

int32_t chart_count_lanes_of_kind(uint32_t kind, int32_t row_count, const ChartWord* words) {
  if (!words || row_count <= 0) return 0;
  int32_t n = 0;
  for (int32_t i = 0; i < row_count; ++i)
    if (chart_slot_a_kind(words[i]) == kind) n += kLaneBitCounts[chart_slot_a_lanes(words[i])];
  return n;
}

// A lane counts when it is held in this row but was not in the row before. Hold masks 00001,
// 00011, 00010 give 2: lane 0 starts in the first row, lane 1 in the second.
int32_t chart_count_hold_starts(const Chart* chart, int32_t lane_count) {
  if (!chart_has_rows(chart)) return 0;
  // The running array has five entries, so a larger count would index past it.
  if (lane_count > 5) lane_count = 5;
  bool running[5] = {};
  int32_t n = 0;
  for (int32_t i = 0; i < chart->row_count; ++i) {
    const ChartWord w = chart->words[i];
    const bool hold = chart_slot_a_kind(w) == kChartKindHold;
    for (int32_t lane = 0; lane < lane_count; ++lane) {
      if (hold && (chart_slot_a_lanes(w) >> lane & 1u)) {
        if (!running[lane]) ++n;
        running[lane] = true;
      } else {
        // Any row that is not a hold ends the runs of all counted lanes, so a later hold on the
        // same lane counts again.
        running[lane] = false;
      }
    }
  }
  return n;
}

int32_t chart_count_group_rows(const Chart* chart) {
  return chart_count_rows(chart, 0, [](ChartWord width) { return chart_slot_a_kind(width) == kChartKindGroup; });
}

int32_t chart_count_judged_notes(const Chart* chart) {
  return chart_count_rows(chart, 0, [](ChartWord width) { return chart_event_class(width) == kChartEventNote; });
}

int32_t chart_count_judged_notes_from(int32_t row_count, const Chart* chart, int32_t start) {
  if (!chart_has_rows(chart) || start >= row_count) return 0;
  // The shallow copy lets the end be lowered without changing the caller's chart. With 100 rows,
  // row_count 40 and start 10, rows 10 to 39 are counted; a row_count above the chart's own has no
  // effect.
  Chart view = *chart;
  if (row_count < view.row_count) view.row_count = row_count;
  return chart_count_rows(&view, start, [](ChartWord width) { return chart_event_class(width) == kChartEventNote; });
}

int32_t chart_count_span_starts(const Chart* chart) {
  return chart_count_rows(chart, 0, [](ChartWord width) { return chart_event_class(width) == kChartEventSpanStart; });
}

int32_t chart_count_span_rows(const Chart* chart) {
  return chart_count_rows(chart, 0, [](ChartWord width) {
    return chart_event_class(width) == kChartEventSpanStart || chart_event_class(width) == kChartEventSpanRow;
  });
}

int32_t chart_count_sections(const Chart* chart) {
  if (!chart_has_rows(chart)) return 0;
  int32_t n = 0;
  int32_t previous = -1;
  for (int32_t i = 0; i < chart->row_count; ++i) {
    const ChartWord w = chart->words[i];
    if (chart_event_class(w) != kChartEventSection) {
      // Forgetting the parameter makes an interrupted section count twice: parameters 3, 3, 4,
      // another class, then 4 give 3.
      previous = -1;
    } else if (static_cast<int32_t>(chart_event_param(w)) != previous) {
      ++n;
      previous = static_cast<int32_t>(chart_event_param(w));
    }
  }
  return n;
}

// The class of the given row is not checked, only its parameter is used. If rows 4 to 7 are
// sections with parameters 2, 2, 2, 3, row 4 gives 7.
int32_t chart_skip_section_run(int32_t row, const Chart* chart) {
  if (!chart_has_rows(chart)) return 0;
  if (row < 0) row = 0;
  if (row >= chart->row_count) return chart->row_count;
  const uint32_t param = chart_event_param(chart->words[row]);
  int32_t i = row + 1;
  while (i < chart->row_count && chart_event_class(chart->words[i]) == kChartEventSection &&
         chart_event_param(chart->words[i]) == param)
    ++i;
  return i;
}

int32_t chart_next_span_end_row(int32_t row, const Chart* chart) {
  if (!chart_has_rows(chart)) return 0;
  // The given row itself is skipped, while any negative row starts the search at row 0.
  for (int32_t i = row < 0 ? 0 : row + 1; i < chart->row_count; ++i)
    if (chart_event_class(chart->words[i]) == kChartEventSpanEnd) return i;
  return chart->row_count;
}

// The scan keeps the last match, so it relies on segments sorted by start_row. Starts 0, 100, 200
// and row 150 give 1.
int32_t chart_find_lead_segment(const LeadMap* map, int32_t row) {
  if (!lead_map_usable(map)) return -1;
  int32_t k = 0;
  for (int32_t i = 1; i < map->count; ++i)
    if (map->segments[i].start_row <= static_cast<float>(row)) k = i;
  return k;
}

namespace {
// Row minus lead `choice` (the last lead of each segment when choice < 0).
int32_t chart_row_minus(const LeadMap* map, int32_t row, int32_t choice) {
  int32_t k = chart_find_lead_segment(map, row);
  if (k < 0) return -1;
  for (;;) {
    const LeadSegment& seg = map->segments[k];
    const int32_t index = choice < 0 ? seg.lead_count - 1 : choice;
    if (!seg.leads || index < 0 || index >= seg.lead_count) {
      if (k == 0) return -1;
      --k;
      continue;
    }
    const int32_t d = row - seg.leads[index];
    // The earlier segment's lead lands beyond its own end, so no segment fits: with a lead of 10
    // instead of 24, row 110 is already in the next segment.
    if (k + 1 < map->count && static_cast<float>(d) >= map->segments[k + 1].start_row) return -1;
    if (k == 0 || static_cast<float>(d) >= seg.start_row) return d;
    --k;
  }
}
}  // namespace

int32_t chart_row_minus_last_lead(const LeadMap* map, int32_t row) { return chart_row_minus(map, row, -1); }

int32_t chart_row_minus_lead(int32_t choice, const LeadMap* map, int32_t row) {
  // A negative choice is refused here because chart_row_minus would read it as the last lead.
  return choice < 0 ? -1 : chart_row_minus(map, row, choice);
}

// Walks forward instead: with starts 0 and 100 and chosen leads 24 and 40, row 90 gives 114,
// outside the first segment, so the second gives 130.
int32_t chart_row_plus_lead(const LeadMap* map, int32_t row, int32_t choice) {
  int32_t k = chart_find_lead_segment(map, row);
  if (k < 0 || choice < 0) return -1;
  for (; k < map->count - 1; ++k) {
    const LeadSegment& seg = map->segments[k];
    if (!seg.leads || choice >= seg.lead_count) continue;
    const int32_t s = row + seg.leads[choice];
    if (k > 0 && static_cast<float>(s) < seg.start_row) return -1;
    if (static_cast<float>(s) < map->segments[k + 1].start_row) return s;
  }
  // The last segment has no upper bound, so only its start is checked.
  const LeadSegment& last = map->segments[k];
  if (!last.leads || choice >= last.lead_count) return -1;
  const int32_t s = row + last.leads[choice];
  return static_cast<float>(s) < last.start_row ? -1 : s;
}

ChartWord chart_mirror_word(ChartWord word, int32_t lane_count) {
  const uint32_t lanes = lane_count < 1 ? 1u : lane_count > 5 ? 5u : static_cast<uint32_t>(lane_count);
  const uint32_t top = lanes - 1;
  // A mask has its bits reversed within the lane count, dropping higher ones: over 5 lanes 00011
  // becomes 11000. Other kinds hold a single lane number, so lane 1 becomes 3.
  auto mirror_field = [&](uint32_t field, uint32_t kind) -> uint32_t {
    if (kind == kChartKindEmpty) return 0;
    if (chart_kind_uses_mask(kind)) {
      uint32_t out = 0;
      for (uint32_t lane = 0; lane < lanes; ++lane)
        if (field >> lane & 1u) out |= 1u << (top - lane);
      return out;
    }
    return (top - field) & 31u;
  };
  const uint32_t a_kind = chart_slot_a_kind(word), b_kind = chart_slot_b_kind(word);
  const uint32_t event_class = chart_event_class(word);
  const uint32_t param = event_class ? (top - chart_event_param(word)) & 7u : 0u;
  return chart_make_word(mirror_field(chart_slot_a_lanes(word), a_kind), a_kind,
                         mirror_field(chart_slot_b_lanes(word), b_kind), b_kind, param, event_class,
                         (top - chart_lane_value(word)) & 7u, chart_row_flag(word));
}

void chart_prepare(const Chart* chart, bool mirror) {
  if (!chart) {
    g_chart = Chart{nullptr, 0, 0, 1};
    return;
  }
  g_chart = *chart;
  // Without mirroring, g_chart keeps pointing at the given chart's words, which must outlive its
  // use.
  if (!mirror || !chart->words || chart->row_count <= 0) return;
  auto* words = static_cast<ChartWord*>(
      arena_alloc(sizeof(ChartWord) * static_cast<size_t>(chart->row_count), alignof(ChartWord)));
  for (int32_t i = 0; i < chart->row_count; ++i) words[i] = chart_mirror_word(chart->words[i], chart->lane_count);
  g_chart.words = words;
}
