/*
 * Brings the program up in three tiers, runs frames until core_frame returns false, then takes the
 * tiers down in reverse. Each tier has a callback list that it fills with teardowns as its
 * services start, and core_init puts one runner per tier on g_shutdown_top, so one reverse walk
 * there unwinds the tiers newest first. The order matters: hooks go in before any tier, tier 2
 * resets the random state before core_init reseeds it, and the global load follows all three
 * tiers.
 */
#include "app/startup.h"

#include <cstring>

#include "app/frame.h"
#include "app/hook_check.h"
#include "app/hooks.h"
#include "audio/audio.h"
#include "core/system/crash.h"
#include "core/system/main_window.h"
#include "core/system/platform_services.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "core/system/splash.h"
#include "core/threads/timer.h"
#include "data/archive/mount.h"
#include "data/archive/file_system.h"
#include "data/loading/global_load.h"
#include "data/loading/loader.h"
#include "data/database/record_types.h"
#include "input/input.h"
#include "platform/img/img.h"
#include "platform/os/os.h"
#include "render/view/cameras.h"
#include "render/frame/path.h"
#include "render/textures/image_decode.h"
#include "render/renderer.h"
#include "render/textures/stream.h"
#include "render/view/ui_viewport.h"

CallbackList g_shutdown_top;
CallbackList g_tier1_shutdown;
CallbackList g_tier2_shutdown;
CallbackList g_tier3_shutdown;
ArenaMark g_run_mark = nullptr;
// Token of the image services started in tier 1.
static uintptr_t g_img_token = 0;

namespace {
// Storage for the four lists; each size must match the capacity passed to core_list_init. Start-up
// uses 3 of 3, 7 of 8, 13 of 16 and 2 of 4 entries, so a fourth top-level entry needs a larger
// array.
CallbackEntry g_top_entries[3];
CallbackEntry g_tier1_entries[8];
CallbackEntry g_tier2_entries[16];
CallbackEntry g_tier3_entries[4];

// Fixed start state for the random generator, in use from tier 2 until core_init reseeds it.
constexpr uint32_t kFixedRandWords[3] = {0x96B35C0Au, 0xB3314D7Fu, 0x1B4EB455u};

void run_tier1_shutdown(CallbackEntry*) {
  // The image services go first, before any tier-1 teardown.
  img_shutdown(g_img_token);
  core_run_list_reverse(&g_tier1_shutdown);
}
void run_tier2_shutdown(CallbackEntry*) { core_run_list_reverse(&g_tier2_shutdown); }
void run_tier3_shutdown(CallbackEntry*) { core_run_list_reverse(&g_tier3_shutdown); }

}  // namespace

int core_win_main(void*, void*, const char* command_line, int) { return core_run_guarded(command_line); }

bool core_crash_prompt() {
  if (std::strcmp(os_command_line(), "-crash") != 0) return false;
  int answer = os_message_box("Kelvo/Strun has unfortunately crashed. Would you like to run the game again?",
                              "Kelvo/Strun Crash", OS_MB_YESNO | OS_MB_ICONERROR);
  // Only the No button ends the run; any other answer goes on to a normal start.
  return answer == OS_ID_NO;
}

// The argument is unused: core_crash_prompt reads the command line from the os layer itself.
int core_run_guarded(const char*) {
  if (core_crash_prompt()) return 0;
  core_crash_guard_enter();
  int result = core_run();
  core_crash_guard_leave();
  return result;
}

int core_run() {
  core_init();
  while (core_frame()) {
  }
  // Runs ahead of the lists, while the loader, file system and renderer that the tiers started are
  // still up.
  adb_shutdown();
  core_run_list_reverse(&g_shutdown_top);
  // Comes last, as it gives back the arena memory taken since core_init set the mark, which the
  // teardowns may still use.
  arena_restore(g_run_mark);
  return core_exit_code();
}

// Each teardown is appended after its service starts, so the reverse walk stops the renderer
// before the loader, and the loader before the file system.
void core_init_tier1() {
  core_list_init(&g_tier1_shutdown, g_tier1_entries, 8);
  fs_set_cwd_to_exe_dir();
  core_list_append(&g_tier1_shutdown, core_nop);
  core_platform_init();
  core_list_append(&g_tier1_shutdown, core_nop);
  fs_init();
  core_list_append(&g_tier1_shutdown, fs_teardown);
  adb_reset_load_state();
  adb_loader_init();
  core_list_append(&g_tier1_shutdown, adb_loader_shutdown);
  adb_mount_archive();
  // Nothing runs without the archive: say what is wrong with it and end.
  if (const char* why = adb_archive_failure()) os_fatal(why, "Kelvo/Strun", 1);
  core_list_append(&g_tier1_shutdown, core_nop);
  core_list_append(&g_tier1_shutdown, core_nop);
  gfx_init();
  core_list_append(&g_tier1_shutdown, gfx_shutdown);
  // Not on the tier's list: run_tier1_shutdown ends the image services directly with this token.
  g_img_token = img_startup();
  tex_find_bmp_encoder();
}

void core_init_tier2() {
  core_reset_frame_state(RandState{kFixedRandWords[0], kFixedRandWords[1], kFixedRandWords[2]});
  core_list_init(&g_tier2_shutdown, g_tier2_entries, 16);
  core_list_append(&g_tier2_shutdown, core_nop);
  core_list_append(&g_tier2_shutdown, core_nop);
  gfx_init_frame();
  core_list_append(&g_tier2_shutdown, gfx_shutdown_frame);
  adb_register_record_types();
  core_list_append(&g_tier2_shutdown, core_nop);
  adb_clear_level_stack();
  core_list_append(&g_tier2_shutdown, core_nop);
  snd_init();
  core_list_append(&g_tier2_shutdown, snd_shutdown);
  gfx_init_ui_viewport();
  core_list_append(&g_tier2_shutdown, gfx_reset_ui_draw_lists);
  inp_init();
  core_list_append(&g_tier2_shutdown, inp_teardown);
  // Four set-up steps without teardown; only the sound group keys change.
  snd_reset_group_keys();
  for (int i = 0; i < 4; ++i) core_list_append(&g_tier2_shutdown, core_nop);
  // Started last in this tier, so its teardown runs first, before input, sound and the frame
  // renderer go.
  tex_stream_init();
  core_list_append(&g_tier2_shutdown, tex_stream_teardown);
}

void core_init_tier3() {
  core_frame_timer_init(&g_frame_timer);
  core_list_init(&g_tier3_shutdown, g_tier3_entries, 4);
  core_list_append(&g_tier3_shutdown, core_nop);
  gfx_set_default_lighting();
  core_list_append(&g_tier3_shutdown, gfx_clear_light_nodes);
}

void core_post_load() {
  core_restart_frame_timing();
  cam_init_aux_camera();
  inp_post_load();
  gfx_reset_after_load();
}

void core_init() {
  app_install_hooks();
  // An empty hook not left for a later issue is a build of the program
  // that cannot run: say which and end.
  if (const char* why = app_check_hooks()) os_fatal(why, "Kelvo/Strun", 1);
  g_run_mark = arena_mark();
  core_list_init(&g_shutdown_top, g_top_entries, 3);
  core_init_tier1();
  // Each runner is added only once its tier has finished, which gives the order tier 3, tier 2,
  // tier 1 at shutdown.
  core_list_append(&g_shutdown_top, run_tier1_shutdown);
  core_splash_start();
  core_init_tier2();
  core_list_append(&g_shutdown_top, run_tier2_shutdown);
  core_init_tier3();
  core_list_append(&g_shutdown_top, run_tier3_shutdown);
  // The fixed words alone would give the same value here on every run; mixing in the performance
  // counter makes the seed vary.
  uint32_t d = rand_next(&g_frame_state.rand_state) ^ static_cast<uint32_t>(core_read_perf_counter());
  rand_seed_taus88(d, &g_frame_state.rand_state);
  adb_load_global();
  // Asked again because the global load reads the archive after tier 1's check has passed.
  if (const char* why = adb_archive_failure()) os_fatal(why, "Kelvo/Strun", 1);
  core_post_load();
  core_splash_stop();
  core_show_main_window();
}
