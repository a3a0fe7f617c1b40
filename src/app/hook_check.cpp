#include "app/hook_check.h"

#include <cstdio>
#include <cstring>

#include "app/hooks.h"
#include "platform/os/os_harness_notes.h"
#include "play/level/stand_ins.h"

namespace {

const AppHookEntry* find_entry(const AppHookEntry* entries, uint32_t count, const char* name) {
  for (uint32_t i = 0; i < count; ++i)
    if (std::strcmp(entries[i].name, name) == 0) return &entries[i];
  return nullptr;
}

}  // namespace

const char* app_check_hook_entries(const AppHookEntry* entries, uint32_t count, char* why, size_t why_size) {
  for (uint32_t i = 0; i < count; ++i) {
    const AppHookEntry& e = entries[i];
    if (!e.later && !e.filled) {
      std::snprintf(why, why_size, "The hook %s is empty: fill it (src/app/hook_list.inc).", e.name);
      return why;
    }
    // The later entries shrink as their parts land: one that is filled is an error too.
    if (e.later && e.filled) {
      std::snprintf(why, why_size, "The hook %s is listed as filled later but is filled: say so in src/app/hook_list.inc.",
                    e.name);
      return why;
    }
  }
  for (const char* stand_in : play_stand_ins()) {
    const AppHookEntry* e = find_entry(entries, count, stand_in);
    if (e && e->later) continue;
    std::snprintf(why, why_size, "The stand-in %s of play is not in src/app/hook_list.inc as filled later.", stand_in);
    return why;
  }
  return nullptr;
}

const char* app_check_hooks() {
  // Static because the returned message outlives the call; the next call reuses it.
  static char why[160];
  uint32_t count = 0;
  const AppHookEntry* entries = app_hook_entries(&count);
  if (app_check_hook_entries(entries, count, why, sizeof why)) return why;
  char note[512] = "hooks left for later:";
  size_t used = std::strlen(note);
  // snprintf returns the length it wanted, so a cut name can push used past 512: at 505, a
  // ten-letter name adds 11 and gives 516. The loop test then stops before the size subtraction
  // wraps.
  for (uint32_t i = 0; i < count && used < sizeof note; ++i)
    if (entries[i].later) used += size_t(std::snprintf(note + used, sizeof note - used, " %s", entries[i].name));
  os_harness_note(note);
  return nullptr;
}
