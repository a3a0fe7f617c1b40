/*
 * Small row and lane rules for carried items: how early dodge items are taken, which lane a note
 * group uses, and how section runs are joined.
 */
#include "stage/carried_items.h"

#include <algorithm>
#include <cmath>

int32_t stage_dodge_offset_rows(int32_t difficulty, int32_t profile, float rps) {
  const DodgeTiming t = play_dodge_timing(difficulty, uint32_t(profile));
  // Floored before the cast, so -1.5 becomes -2, not -1.
  return int32_t(std::floor(t.tail + t.strike + t.open_offset - t.lead + 0.1f * rps - 2.0f));
}

int32_t stage_note_group_lane(int32_t lanes, uint32_t mask) {
  if (lanes <= 0) return 0;
  const int32_t half = lanes / 2;
  const bool even = lanes % 2 == 0;
  // The mask is compared as a number: with 4 lanes a mask below 2 gives lane 2, others lane 1;
  // with 2 lanes, 0 gives lane 0.
  const bool lower = int32_t(mask) < half ? lanes == 2 : lanes != 2;
  return even && lower ? half - 1 : half;
}

bool stage_add_section_run(SectionRunList* list, int32_t capacity, int32_t row, int32_t end, int32_t lane) {
  if (!list->items || list->count >= capacity) return false;
  uint8_t flags = kSectionRunContinues | kSectionRunStarts;
  // Only the last run is compared, so runs must arrive in row order to join.
  if (list->count > 0) {
    SectionRun& previous = list->items[list->count - 1];
    if (previous.end == row) {
      previous.flags &= uint8_t(~kSectionRunContinues);
      flags &= uint8_t(~kSectionRunStarts);
    }
  }
  list->items[list->count++] = SectionRun{int16_t(row), int16_t(end), uint8_t(lane), flags, 0.0f};
  return true;
}
