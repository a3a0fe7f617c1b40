/*
 * Answers yes-or-no questions about the play state for the front end, each flag looked up as a
 * byte of g_play and a mask.
 */
#include "frontend/fe_play_flags.h"

#include <cstddef>

#include "play/song_play.h"

namespace {

struct FePlayFlagRow {
  uint8_t PlayGlobals::*byte;
  uint8_t mask;
};

// One row per FePlayFlag, in its order.
constexpr FePlayFlagRow kFePlayFlagRows[] = {
    {&PlayGlobals::clock_bits, kClockHalted},
    {&PlayGlobals::session_bits, kSessionFocusPrompt},
};
// Breaks the build when a flag is added without its row.
static_assert(sizeof(kFePlayFlagRows) / sizeof(kFePlayFlagRows[0]) == size_t(FePlayFlag::kCount));

}  // namespace

bool fe_play_flag(FePlayFlag flag) {
  if (flag >= FePlayFlag::kCount) return false;
  const FePlayFlagRow& row = kFePlayFlagRows[size_t(flag)];
  return (g_play.*row.byte & row.mask) != 0;
}
