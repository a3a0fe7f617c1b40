#include "frontend/module/saved_settings.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "audio/music/gain.h"
#include "audio/sounds/events.h"
#include "data/save/saved_game.h"
#include "frontend/flows/stack.h"
#include "frontend/module/visual_options.h"
#include "frontend/pages/menu_background.h"
#include "fx/effects/power_tint.h"

#include "input/saved_controls.h"
#include "play/queries.h"
#include "play/ship/streaming.h"
#include "play/song/section_schedule.h"
#include "render/view/ui_viewport.h"

uint8_t g_fe_volume_settings[2];
uint8_t g_fe_saved_progress[kSaveFrontEndCopySize];
uint32_t g_fe_session_counter;
uint8_t g_fe_defer_viewport_margins;
uint8_t g_fe_margins_asked;

namespace {

// Step 0 is silent; each step below 10 is 3 dB quieter.
struct VolumeSteps {
  float gain[11];
  VolumeSteps() {
    gain[0] = 0.0f;
    for (int n = 1; n <= 10; ++n) gain[n] = std::exp(-0.345388f * float(10 - n));
  }
};
const VolumeSteps g_volume_steps;

float volume_step(uint8_t setting) { return g_volume_steps.gain[setting <= 10 ? setting : 10]; }

}  // namespace

void fe_apply_volume_settings() {
  const float s = volume_step(g_fe_volume_settings[1]);
  const float m = volume_step(g_fe_volume_settings[0]);
  // In a song the music's own gains (its loudness curve, the quieter
  // reverse replay, a script's override) and attract play's fade apply.
  float f_song = 1.0f, f_music = 1.0f;
  // The power tint's reverb takes some of the stems' level and filters the
  // mix by the tint's amount. Only in a song: this runs every frame, and the
  // menus' music stays clear whatever the option (leaving a song switches
  // the route off).
  float g_a = 1.0f, g_b = 1.0f;
  if (g_flow_top.states && fe_stack_top(&g_flow_top) == kFlowInGame) {
    const float x = play_mode() == kPlayModeAutoplay ? g_attract.fade : 1.0f;
    f_song = music_current_gain() * x;
    f_music = music_base_gain() * x;
    play_apply_power_reverb(fx_power_tint_amount(), &g_a, &g_b);
  }
  // Groups 0 and 1 are the song's effects, 2 its stems, 3 the interface's
  // sounds and 4 the menu music.
  snd_set_group_gain(0, s * g_b * f_song);
  snd_set_group_gain(1, s * g_b * f_song);
  snd_set_group_gain(2, m * g_a * f_music);
  snd_set_group_gain(3, s);
  snd_set_group_gain(4, m);
}

void fe_store_options_and_save() {
  save_put_live_bytes(kSaveFrontEndCopyOffset, g_fe_saved_progress, kSaveFrontEndCopySize);
  save_put_live_bytes(offsetof(SaveRecord, volumes), g_fe_volume_settings, sizeof g_save.live.volumes);
  save_write_now();
}

void fe_take_saved_volumes(const uint8_t volumes[2]) {
  g_fe_volume_settings[0] = volumes[0];
  g_fe_volume_settings[1] = volumes[1];
  fe_apply_volume_settings();
}

void fe_take_saved_game(const SaveRecord& live) {
  std::memcpy(g_fe_saved_progress, reinterpret_cast<const uint8_t*>(&live) + kSaveFrontEndCopyOffset,
              kSaveFrontEndCopySize);
  // A visual option is on only once the progress has made it available:
  // the word is file data, and older files kept other bits in it.
  fe_set_visual_options(fe_visual_options() & uint32_t(live.unlocked_levels) & 0x1FFu);
  g_fe_session_counter = live.session_word + 1;
}

void fe_take_loaded_game(const SaveRecord& live) {
  play_enable_ship_streaming();
  fe_take_saved_game(live);
  inp_take_saved_controls(live.controls);
  if (!g_fe_defer_viewport_margins)
    gfx_apply_saved_margins(live);
  else
    g_fe_margins_asked = 1;
}

void fe_defer_viewport_margins() { g_fe_defer_viewport_margins = 1; }

void fe_release_viewport_margins() {
  g_fe_defer_viewport_margins = 0;
  if (!g_fe_margins_asked) return;
  g_fe_margins_asked = 0;
  gfx_apply_saved_margins(g_save.live);
}
