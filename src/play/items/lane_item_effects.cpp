/*
 * Draws the judged notes from scratch each frame and keeps no state of its own. The list pass
 * drops finished notes, derives the time since a catch, and hands the rest to the single-item
 * drawing. That one builds a frame on the track from the note's two screen ends, then feeds it to
 * the emitters picked by the lane's colour index. The seed is stepped before each group of
 * effects, so a note's groups differ from each other yet repeat from frame to frame.
 */
#include "play/items/lane_item_effects.h"

#include <cmath>

#include "core/math/rotation.h"
#include "fx/effects/clock.h"
#include "fx/lanes/effect_sets.h"
#include "fx/shapes/orbiters.h"
#include "fx/effects/power_tint.h"
#include "play/notes/judgement.h"
#include "play/draw/layout.h"
#include "play/level/seams.h"
#include "play/view.h"
#include "play/song/play.h"
#include "render/draw/records.h"
#include "render/view/cameras.h"

namespace {

constexpr float kItemFadeFloor = 1.5258789e-05f;  // 2^-16

uint32_t lie_step(uint32_t size) { return size * 1664525u + 1013904223u; }

float lie_screen_x(int32_t player, float rows) {
  const float in[4] = {rows, 0, 0, 0};
  float out[4];
  play_row_to_screen_x(player, in, out);
  return out[0];
}

}  // namespace

void play_draw_lane_item_effect(float approach, float extent, float row_offset, int32_t player, int32_t lane,
                                uint32_t seed, float fade, bool pickup, float lane_position, float since_hit,
                                float song_seconds, const PlayView& view) {
  // Written as a negated comparison so that a NaN fade is rejected too.
  if (!(fade >= kItemFadeFloor) || !g_gfx_layers) return;
  const float lc = lane_position >= 0.0f ? lane_position : float(lane);
  const Vec4 pp = play_row_lane_to_screen(player, 0.0f, extent, lc, lc);
  Vec4 dir{pp.z - pp.x, pp.w - pp.y, 0, 0};
  const float l = std::sqrt(dir.x * dir.x + dir.y * dir.y);
  // A note whose two ends meet on screen has no direction; the x axis stands in and avoids a
  // division by zero.
  dir = l > 0.0f ? Vec4{dir.x / l, dir.y / l, 0, 0} : Vec4{1, 0, 0, 0};
  Mat34 placed;
  mat34_from_direction(dir, &placed);
  placed.r[0].w = pp.x, placed.r[1].w = pp.y, placed.r[2].w = 0.0f;
  const Mat34 M = cam_track_to_world(placed);
  const int32_t c = fx_play_lane_colour_index(view, lane, 0);
  seed = lie_step(seed);
  const float x0 = lie_screen_x(player, 0.0f);
  // Measured from the note's own origin, because the emitters get it together with M, which
  // already holds that origin.
  const float along = lie_screen_x(player, row_offset) - pp.x;
  // The screen width of four rows; subtracting row 0 removes the screen offset, and the sign is
  // dropped where it is used.
  const float step = 4.0f * (lie_screen_x(player, 1.0f) - x0);
  const float item_fade =
      fx_spawn_lane_item_emitters(seed, M, g_gfx_layers, &g_lane_item_pairs[c], along, std::fabs(step), fade);
  if (pickup) {
    seed = lie_step(seed);
    const Vec4 at = play_row_lane_to_screen(player, row_offset, row_offset, lc, lc);
    fx_draw_object_sprites(cam_track_point_to_world(Vec4{at.x, at.y, 0, 0}), g_gfx_layers, lane, seed, &g_note_orbiters,
                           item_fade * fade, song_seconds, view);
  }
  const LaneEffectSet& set = g_lane_effect_sets[c];
  if (approach > 0.0f && since_hit > 0.0f && set.total_span > 0.0f) {
    seed = lie_step(seed);
    const float e = along;
    fx_draw_paired_emitters(seed, g_gfx_layers, Vec4{0, 0, 0, e}, Vec4{since_hit, since_hit, since_hit, since_hit}, &set,
                            M, 1.0f, 1, view);
    // While the effect clock runs, the hit note may leave its lane's trail.
    if (fx_effect_clock_runs()) {
      seed = lie_step(seed);
      fx_spawn_trailing_emitter(seed, M, &g_lane_effect_emitters[c], &set, approach, g_play.clock.seconds_per_row,
                                g_play.clock.previous);
    }
  }
}

void play_draw_judged_notes(const JudgedNotes* notes, int32_t player, float fade, SongPosition now) {
  if (!notes || !notes->items) return;
  const float display = play_display_row(now).x;
  const float linger = play_catch_linger_seconds();
  const PlayView view = play_view();
  for (int32_t i = 0; i < notes->count; ++i) {
    const JudgedNote& n = notes->items[i];
    if (n.state == kNoteDone || !(n.approach > 0.0f)) continue;
    // A caught note's approach runs down through the linger: with a linger of 0.5 and 0.2 left, it
    // was caught 0.3 seconds ago.
    const float since_hit = n.state == kNoteCaught ? linger - n.approach : 0.0f;
    const bool pickup = n.state == kNotePending && n.carries_pickup;
    play_draw_lane_item_effect(n.approach, n.extent, n.time - display, player, n.lane, n.seed, fade, pickup,
                               n.caught_position, since_hit, now.seconds, view);
  }
}
