// The five-lane playfield the drawing tests share: one player on a back
// buffer of 1280 x 720 (or the size given), 24 rows ahead and 8 behind, no
// camera edges.
#pragma once

#include "play/draw/layout.h"
#include "play/song/play.h"

namespace play_test {

inline void set_five_lane_playfield(float width = 1280.0f, float height = 720.0f) {
  g_play = PlayGlobals{};
  play_layout_set_view_edges(nullptr);
  play_layout_set_display_size(width, height);
  g_play.player_count = 1;
  g_play.layout.lane_count = 5;
  g_play.layout.lane_step = 1.0f / 6.0f;
  g_play.layout.rows_ahead = 24.0f;
  g_play.layout.rows_behind = 8.0f;
  play_layout_viewports();
}

}  // namespace play_test
