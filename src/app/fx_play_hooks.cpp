#include "app/fx_play_hooks.h"

#include "play/layout.h"
#include "play/song_play.h"

// The power window's strength and its reset come with the power windows.
const FxPlayHooks kAppFxPlayHooks = {nullptr, play_envelope_band, play_song_lane_count, play_lane_colour_index,
                                     nullptr};
