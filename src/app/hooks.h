// Joins the layers: every hook a lower layer declares for a higher one is
// installed here, once, at the start of start-up, from the one hook list
// (src/app/hook_list.inc). Main thread only.
#pragma once
#include <cstdint>

void app_install_hooks();

// One entry of the hook list and whether it is filled. The name is the one
// the list gives it (a setter, `Type.field` of a table, an owner list, a
// stand-in of play), so that a grep in src/app/hook_list.inc finds its row.
struct AppHookEntry {
  const char* name;
  bool filled;
  const char* later;  // what fills it later; null when it is filled now
};
// Every entry, in the list's order; the array is rebuilt on each call.
const AppHookEntry* app_hook_entries(uint32_t* count);
