// Fakes of every subsystem service that the start-up spine and the frame
// call. Each records its name in a trace, so that tests can check the order.
#include "support/fake_services.h"

#include "app/hook_check.h"
#include "app/hooks.h"

#include "audio/audio.h"
#include "core/threads/callbacks.h"
#include "core/system/frame_state.h"
#include "data/archive/mount.h"
#include "data/archive/file_system.h"
#include "data/database/game_module.h"
#include "data/loading/global_load.h"
#include "data/loading/loader.h"
#include "data/database/record_types.h"
#include "data/save/saved_game.h"
#include "input/input.h"
#include "platform/img/img.h"
#include "render/view/cameras.h"
#include "render/frame/path.h"
#include "render/textures/image_decode.h"
#include "render/renderer.h"
#include "render/post/screen_effect.h"
#include "render/textures/stream.h"
#include "render/view/ui_viewport.h"

// Entries pile up across calls and none of the fakes empties the list, so a test that compares the
// whole order has to start from a cleared trace.
std::vector<std::string> g_fake_trace;
uint32_t g_fake_quit_after_frames = 1;

namespace {
// The plain form, for calls whose entry is the same whether or not the image services run.
void note(const char* name) { g_fake_trace.emplace_back(name); }
// Teardowns also note whether the image services were still running.
void note_teardown(const char* name) { g_fake_trace.emplace_back(std::string(name) + (img_is_started() ? "+img" : "")); }
}  // namespace

// The fakes here lower this mode but never raise it: adb_mount_archive just adds its trace entry,
// so after a mount the mode is still what the test set.
uint8_t g_archive_mode = 0;
uint8_t g_loader_flags = 0;
// Raised by inp_open_listener_dispatch and lowered by inp_frame_begin; inp_sort_listeners shows
// its state in the trace.
uint8_t g_inp_listener_dispatch_flag = 0;
SoundGroupKeys g_snd_group_keys{};
ScreenEffectAnim g_screen_effect_anim{0.0f, 0.0f};
const GameModuleHooks* g_game_module_hooks = nullptr;

void fs_set_cwd_to_exe_dir() { note("fs_set_cwd_to_exe_dir"); }
void fs_init() { note("fs_init"); }
// The callback entry is ignored, so a null one will do. The trace gets "fs_teardown+img" while
// img_is_started() holds and plain "fs_teardown" after that, which lets a test see on which side
// of the image shutdown a teardown ran.
void fs_teardown(CallbackEntry*) { note_teardown("fs_teardown"); }
void adb_loader_init() { note("adb_loader_init"); }
void adb_loader_shutdown(CallbackEntry*) { note_teardown("adb_loader_shutdown"); }
void adb_loader_frame() { note("adb_loader_frame"); }
void adb_mount_archive() { note("adb_mount_archive"); }
const char* adb_archive_failure() { return nullptr; }
void adb_register_record_types() { note("adb_register_record_types"); }
void adb_clear_level_stack() { note("adb_clear_level_stack"); }
void adb_load_global() { note("adb_load_global"); }
// Not a callback teardown: its entry never carries the "+img" suffix.
void adb_shutdown() { note("adb_shutdown"); }
void save_io_frame() { note("save_io_frame"); }
void gfx_init() { note("gfx_init"); }
void gfx_shutdown(CallbackEntry*) { note_teardown("gfx_shutdown"); }
void gfx_set_default_lighting() { note("gfx_set_default_lighting"); }
void gfx_clear_light_nodes(CallbackEntry*) { note_teardown("gfx_clear_light_nodes"); }
void gfx_init_frame() { note("gfx_init_frame"); }
void gfx_shutdown_frame(CallbackEntry*) { note_teardown("gfx_shutdown_frame"); }
void gfx_begin_frame() {
  note("gfx_begin_frame");
  // With a limit of 3, quit is set once frame_count is 2, since 2 + 1 >= 3. The comparison is >=
  // so that a count already past the limit still ends the run, and the first test keeps a limit of
  // 0 from quitting at once.
  if (g_fake_quit_after_frames && g_frame_state.frame_count + 1 >= g_fake_quit_after_frames) g_frame_state.quit = 1;
}
void gfx_animate_scroll_layers() { note("gfx_animate_scroll_layers"); }
void gfx_reset_frame_views() { note("gfx_reset_frame_views"); }
void gfx_render_frame() { note("gfx_render_frame"); }
void gfx_reset_after_load() { note("gfx_reset_after_load"); }
void gfx_queue_instance_batches() { note("gfx_queue_instance_batches"); }
void gfx_init_ui_viewport() { note("gfx_init_ui_viewport"); }
void gfx_reset_ui_draw_lists(CallbackEntry*) { note_teardown("gfx_reset_ui_draw_lists"); }
void gfx_refit_ui_viewport() { note("gfx_refit_ui_viewport"); }
void tex_stream_init() { note("tex_stream_init"); }
void tex_stream_teardown(CallbackEntry*) { note_teardown("tex_stream_teardown"); }
void tex_stream_frame() { note("tex_stream_frame"); }
void tex_find_bmp_encoder() { note("tex_find_bmp_encoder"); }
void cam_init_aux_camera() { note("cam_init_aux_camera"); }
void cam_update_views() { note("cam_update_views"); }
void inp_fill_button_map() {}
void inp_init() { note("inp_init"); }
void inp_teardown(CallbackEntry*) { note_teardown("inp_teardown"); }
void inp_post_load() { note("inp_post_load"); }
// The suffix appears when the dispatch was opened after the last inp_frame_begin, so the entry
// proves the order of three calls, one of which leaves no entry itself.
void inp_sort_listeners() { note(g_inp_listener_dispatch_flag ? "inp_sort_listeners(flag)" : "inp_sort_listeners"); }
void inp_frame_begin() {
  note("inp_frame_begin");
  g_inp_listener_dispatch_flag = 0;
}
void inp_release_readers() { note("inp_release_readers"); }
void snd_reset_group_keys() { note("snd_reset_group_keys"); }
void snd_init() { note("snd_init"); }
void snd_shutdown(CallbackEntry*) { note_teardown("snd_shutdown"); }
void snd_frame() { note("snd_frame"); }
void app_install_hooks() { note("app_install_hooks"); }
const char* app_check_hooks() { return nullptr; }
// Leaves no trace entry, so an expected order must not list it; the cleared mode and flags are its
// visible effect.
void adb_reset_load_state() {
  g_archive_mode = 0;
  g_loader_flags = 0;
}
void inp_open_listener_dispatch() { g_inp_listener_dispatch_flag = 1; }
void text_advance_effect_time(float) {}
void gfx_advance_screen_effect_anim() {
  g_screen_effect_anim.phase = g_screen_effect_anim.phase + g_screen_effect_anim.rate;
  // One subtraction is enough while the rate stays between 0 and 1: a phase of 0.75 with a rate of
  // 0.5 gives 1.25 and wraps to 0.25.
  if (g_screen_effect_anim.phase >= 1.0f) g_screen_effect_anim.phase -= 1.0f;
}
