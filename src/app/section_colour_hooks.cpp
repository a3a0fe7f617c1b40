#include "app/section_colour_hooks.h"

#include "core/random.h"
#include "core/frame_state.h"
#include "frontend/tint_sets.h"
#include "frontend/visual_options.h"
#include "fx/power_tint.h"
#include "play/song_play.h"
#include "render/post/section_colours.h"

namespace {

uint64_t section_play_modifiers() { return g_play.play_modifiers; }

// Song length in seconds, the song's rows per second and rows per beat: one
// step every four beats.
bool section_song_timing(float* length, float* rows_per_second, float* beat_length) {
  const SongInfo* song = g_play.level_desc ? g_play.level_desc->song : nullptr;
  if (!song) return false;
  *length = g_play.song_end;
  *rows_per_second = song->rows_per_second;
  *beat_length = song->rows_per_beat;
  return true;
}

// Sixteen a step of four beats: four a beat of the song's rows.
float section_song_position() {
  const SongInfo* song = g_play.level_desc ? g_play.level_desc->song : nullptr;
  if (!song || !(song->rows_per_beat > 0.0f)) return 0.0f;
  return 4.0f * g_play.time.rows / song->rows_per_beat;
}

// Every seed of the play comes from the global generator.
uint32_t section_play_rand() { return rand_next(&g_rand_state); }

// The renderer names the view slots by their mask (1 or 2).
void section_tint_colours(uint32_t slot_mask, const Vec4& a, const Vec4& b) {
  fe_set_tint_colours_by_luminance(a, b, slot_mask);
}

}  // namespace

// The play flag byte has no keeper yet: left null, read as 0 (nothing
// suppressed).
const GfxSectionHooks kAppSectionHooks = {
    fe_visual_options,     fe_special_overlay_running, section_play_modifiers, nullptr,
    section_song_timing,   section_song_position,      section_play_rand,      fx_power_tint_amount,
    section_tint_colours,  fe_clear_tint_sets,
};
