#include "stage/chart_objects.h"

#include "core/frame_state.h"
#include "core/random.h"
#include "play/chart.h"

void stage_reset_chart_objects(ChartObjectList* list) {
  for (int32_t i = 0; i < list->count; ++i) {
    list->items[i].scored = kEmptyEvent;
    list->items[i].seed = rand_next(&g_rand_state);
  }
}

void stage_save_chart_objects(ChartObjectList* list) {
  for (int32_t i = 0; i < list->count; ++i) list->items[i].saved_scored = list->items[i].scored;
}

void stage_restore_chart_objects(ChartObjectList* list) {
  for (int32_t i = 0; i < list->count; ++i) list->items[i].scored = list->items[i].saved_scored;
}

int32_t stage_hold_end_row(int32_t row, int32_t lane) {
  const ChartWord* words = g_chart.words;
  int32_t end = row;
  while (end + 1 < g_chart.row_count && chart_slot_a_kind(words[end + 1]) == kChartKindHold &&
         (chart_slot_a_lanes(words[end + 1]) >> lane & 1u))
    ++end;
  return end;
}
