#include "app/frame.h"

#include "audio/audio.h"
#include "core/system/frame_state.h"
#include "core/threads/timer.h"
#include "data/database/game_module.h"
#include "data/loading/loader.h"
#include "data/save/saved_game.h"
#include "input/input.h"
#include "render/view/cameras.h"
#include "render/frame/path.h"
#include "render/post/screen_effect.h"
#include "render/textures/stream.h"
#include "render/view/ui_viewport.h"
#include "ui/text/effects.h"

bool core_frame() {
  core_seconds_per_tick();
  // The hooks of this frame come from this value even if the table changes.
  const GameModuleHooks* hooks = g_game_module_hooks;
  adb_loader_frame();
  tex_stream_frame();
  save_io_frame();
  inp_open_listener_dispatch();
  inp_sort_listeners();
  gfx_begin_frame();
  gfx_refit_ui_viewport();
  inp_frame_begin();
  gfx_animate_scroll_layers();
  gfx_advance_screen_effect_anim();
  if (hooks && hooks->update) hooks->update();
  cam_update_views();
  snd_frame();
  gfx_reset_frame_views();
  // The text effects' patterns move with the frame's time.
  text_advance_effect_time(g_frame_state.dt);
  if (hooks && hooks->draw) hooks->draw();
  gfx_queue_instance_batches();
  inp_release_readers();
  gfx_render_frame();
  core_advance_frame();
  return g_frame_state.quit == 0;
}
