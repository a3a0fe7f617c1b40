// The start-up check of the hook surface: every entry that a lower layer
// declares is filled, except those a later issue fills (the list in
// HACKING.md, "Hooks filled by a later issue", mirrored below). Main thread.
#pragma once
#include <cstddef>
#include <cstdint>

struct AppHookEntry;

extern const char* const kHooksForLaterIssues[];
extern const uint32_t kHooksForLaterIssueCount;

// Null when every empty entry is on the later list and every entry on that
// list is present and still empty; else a message naming the first entry
// at fault, written to `why`.
const char* app_check_hook_entries(const AppHookEntry* entries, uint32_t count, char* why, size_t why_size);

// Start-up, right after app_install_hooks: the check on the installed
// entries. On success it notes the entries left for later issues and returns
// null; else the message naming the entry.
const char* app_check_hooks();
