#include "app/hook_check.h"

#include <cstdio>
#include <cstring>

#include "app/hooks.h"
#include "platform/os/os_harness_notes.h"

// Keep in step with HACKING.md, "Hooks filled by a later issue": a test
// compares the two. An entry leaves both when its issue fills it.
// The list ends with a null that is not counted, so that it may be empty.
const char* const kHooksForLaterIssues[] = {
    nullptr,
};
const uint32_t kHooksForLaterIssueCount = sizeof kHooksForLaterIssues / sizeof kHooksForLaterIssues[0] - 1;

namespace {

bool left_for_later(const char* name) {
  for (uint32_t i = 0; i < kHooksForLaterIssueCount; ++i)
    if (std::strcmp(kHooksForLaterIssues[i], name) == 0) return true;
  return false;
}

const AppHookEntry* find_entry(const AppHookEntry* entries, uint32_t count, const char* name) {
  for (uint32_t i = 0; i < count; ++i)
    if (std::strcmp(entries[i].name, name) == 0) return &entries[i];
  return nullptr;
}

}  // namespace

const char* app_check_hook_entries(const AppHookEntry* entries, uint32_t count, char* why, size_t why_size) {
  for (uint32_t i = 0; i < count; ++i) {
    if (entries[i].filled || left_for_later(entries[i].name)) continue;
    std::snprintf(why, why_size, "The hook %s is empty: fill it in src/app/hooks.cpp.", entries[i].name);
    return why;
  }
  // The later list shrinks as issues land: a filled or unknown name on it is an error too.
  for (uint32_t i = 0; i < kHooksForLaterIssueCount; ++i) {
    const AppHookEntry* e = find_entry(entries, count, kHooksForLaterIssues[i]);
    if (e && !e->filled) continue;
    std::snprintf(why, why_size, "The hook %s is listed as filled by a later issue but %s.", kHooksForLaterIssues[i],
                  e ? "is filled" : "does not exist");
    return why;
  }
  return nullptr;
}

const char* app_check_hooks() {
  static char why[160];
  uint32_t count = 0;
  const AppHookEntry* entries = app_hook_entries(&count);
  if (app_check_hook_entries(entries, count, why, sizeof why)) return why;
  char note[256] = "hooks left for later issues:";
  size_t used = std::strlen(note);
  for (uint32_t i = 0; i < kHooksForLaterIssueCount && used < sizeof note; ++i)
    used += size_t(std::snprintf(note + used, sizeof note - used, " %s", kHooksForLaterIssues[i]));
  os_harness_note(note);
  return nullptr;
}
