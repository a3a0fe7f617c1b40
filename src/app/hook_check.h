// The start-up check of the hook list (src/app/hook_list.inc): every entry
// is filled, but for those the list marks as filled later, which must still
// be empty; every stand-in of play is on the list as filled later. Main
// thread.
#pragma once
#include <cstddef>
#include <cstdint>

struct AppHookEntry;

// Null when every entry is filled or marked later and empty, and every
// stand-in play reports has an entry marked later; else a message naming the
// first entry at fault, written to `why`.
const char* app_check_hook_entries(const AppHookEntry* entries, uint32_t count, char* why, size_t why_size);

// Start-up, right after app_install_hooks: the check on the installed
// entries. On success it notes the entries left for later and returns null;
// else the message naming the entry.
const char* app_check_hooks();
