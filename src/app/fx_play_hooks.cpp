/*
 * Binds five song-play functions to the effects' hook table, matched to its fields by position.
 */
#include "app/fx_play_hooks.h"

#include "play/layout.h"
#include "play/power_tint_state.h"
#include "play/song_play.h"

const FxPlayHooks kAppFxPlayHooks = {play_power_tint, play_envelope_band, play_song_lane_count,
                                     play_lane_colour_index, play_clear_power_tint_state};
