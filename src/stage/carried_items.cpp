#include "stage/carried_items.h"

#include <algorithm>
#include <cmath>

namespace {

// The dodge items' timing profiles {lead, open offset, strike, tail} in
// rows, two per difficulty.
constexpr int32_t kDodgeTiming[12][4] = {
    {12, 4, 10, 1}, {12, 4, 8, 3}, {10, 4, 8, 1}, {10, 4, 6, 3}, {8, 4, 6, 1}, {8, 3, 5, 3},
    {7, 4, 4, 2},   {6, 3, 3, 3},  {7, 3, 5, 2},  {6, 2, 4, 3},  {6, 1, 6, 2}, {6, 0, 6, 3},
};

}  // namespace

int32_t stage_dodge_offset_rows(int32_t difficulty, int32_t profile, float rps) {
  const int32_t row = std::clamp(difficulty, 0, 5) * 2 + (profile != 0 ? 1 : 0);
  const int32_t* t = kDodgeTiming[row];
  return int32_t(std::floor(float(t[3] + t[2] + t[1] - t[0]) + 0.1f * rps - 2.0f));
}

int32_t stage_note_group_lane(int32_t lanes, uint32_t mask) {
  if (lanes <= 0) return 0;
  const int32_t half = lanes / 2;
  const bool even = lanes % 2 == 0;
  const bool lower = int32_t(mask) < half ? lanes == 2 : lanes != 2;
  return even && lower ? half - 1 : half;
}

bool stage_add_section_run(SectionRunList* list, int32_t capacity, int32_t row, int32_t end, int32_t lane) {
  if (!list->items || list->count >= capacity) return false;
  uint8_t flags = kSectionRunContinues | kSectionRunStarts;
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
