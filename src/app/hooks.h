// Joins the layers: every hook a lower layer declares for a higher one is
// installed here, once, at the start of start-up. Main thread only.
#pragma once
#include <cstdint>

void app_install_hooks();

// One hook entry and whether app_install_hooks fills it. The name is the
// one hooks.cpp installs it by (a setter, a table's field, an owner list),
// so that a grep in src/app/hooks.cpp finds who fills it.
struct AppHookEntry {
  const char* name;
  bool filled;
};
// Every entry, in the order of installation; an entry filled by nothing is
// listed as empty. The array is rebuilt on each call.
const AppHookEntry* app_hook_entries(uint32_t* count);
