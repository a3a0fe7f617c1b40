/*
 * Answers each flag by calling the reader at its position in one table; a value past the last flag
 * reads as false.
 */
#include "frontend/flows/play_flags.h"

#include <cstddef>

#include "play/queries.h"

namespace {

// One reader per FePlayFlag, in its order.
bool (*const kFePlayFlagRows[])() = {play_halted, play_focus_prompt};
static_assert(sizeof(kFePlayFlagRows) / sizeof(kFePlayFlagRows[0]) == size_t(FePlayFlag::kCount));

}  // namespace

bool fe_play_flag(FePlayFlag flag) {
  if (flag >= FePlayFlag::kCount) return false;
  return kFePlayFlagRows[size_t(flag)]();
}
