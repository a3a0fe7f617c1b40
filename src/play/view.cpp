/*
 * Copies the play's state into a PlayView by value, so the layers below can draw without reading
 * g_play. The clock, music, power window and lane colours are gathered afresh on each call. The
 * spectrum is passed as a pointer, not copied. In the other direction, a time offset from the
 * environment is handed on to the play.
 */
#include "play/view.h"

#include "data_tables/ui/hue_colours.h"
#include "env/scene/play_view.h"
#include "play/draw/layout.h"
#include "play/scoring/power_tint_state.h"
#include "play/scoring/power_windows.h"
#include "play/song/play.h"

// The copy loop below runs to kMusicValues, so a smaller array in the view would be overrun.
static_assert(kPlayViewMusicValues == kMusicValues, "the view carries every music value");

PlayView play_view() {
  PlayView v;
  v.song_seconds = g_play.clock.previous;  // unclamped: negative in the lead-in
  v.song_end_seconds = g_play.clock.song_end;
  v.display_offset_seconds = g_play.options.display_offset;
  v.rewinding = g_play.rewinding();
  v.camera_held = play_driver_holds_camera();
  v.song_active = g_play.play_active();
  v.difficulty = g_play.difficulty;
  // With no level or song chosen the row rate is 0, so users of the view must not divide by it
  // unchecked.
  v.rows_per_second = g_play.level_desc && g_play.level_desc->song ? g_play.level_desc->song->rows_per_second : 0.0f;
  const PowerWindow* w = g_power_windows.active;
  v.power_level = w ? play_power_window_level(*w, g_play.clock.now.rows) : 0.0f;
  v.power_tint = play_power_tint();
  v.music_given = true;
  for (int i = 0; i < 4; ++i) v.band_levels[i] = g_play.music.band_levels[i];
  v.beat_pulse = g_play.music.beat_pulse;
  for (int i = 0; i < kMusicValues; ++i) v.music_values[i] = g_play.music.music_values[i];
  // The flyby field reads the envelope of the stem the play is on.
  v.envelope = g_play.music.spectra[g_play.player_success(0) ? 0 : 1];
  v.lane_count = play_song_lane_count();
  v.lane_colours_given = true;
  // The last column answers for every slot past the tables (kind 8).
  for (int32_t lane = 0; lane < kPlayViewLanes; ++lane)
    for (int32_t slot = 0; slot < kPlayViewColourSlots; ++slot)
      v.lane_colours[lane][slot] = int8_t(play_lane_colour_index(lane, slot));
  v.hue_colour = play_hue_table_colour;
  return v;
}

void play_take_environment_time_offset() {
  const float offset = env_take_ship_time_offset();
  // A hugely negative offset means none was offered; ordinary negative offsets still pass.
  if (offset > -1e30f) play_set_time_offsets(offset);
}
