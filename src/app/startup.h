// The process spine: entry, crash question, the three start-up tiers, the
// main loop and the reverse-order shutdown. Main thread only.
#pragma once
#include <cstdint>

#include "core/memory/arena.h"
#include "core/threads/callbacks.h"

extern CallbackList g_shutdown_top;
extern CallbackList g_tier1_shutdown;
extern CallbackList g_tier2_shutdown;
extern CallbackList g_tier3_shutdown;
extern ArenaMark g_run_mark;
// Process entry: returns what core_run_guarded returns.
int core_win_main(void* instance, void* prev_instance, const char* command_line, int show_command);
// Asks the crash question when relaunched, then runs the game inside the
// crash guard.
int core_run_guarded(const char* command_line);
// True when the whole command line is exactly "-crash" and the user declined
// to run the game again.
bool core_crash_prompt();
// Start-up, the main loop and shutdown; returns 0.
int core_run();
void core_init();
void core_init_tier1();
void core_init_tier2();
void core_init_tier3();
// After the global database has loaded: the frame counter and timer restart,
// then the camera, input and renderer finish their set-up.
void core_post_load();
