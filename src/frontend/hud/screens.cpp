/*
 * Drives the LED boards of the HUD parts and writes the colours of their LEDs. For each part not
 * hidden, hud_update_screens steps the springs, moves the screen from powering through opening to
 * on, then places, lights and sparkles the board. The two paint functions fill the cells
 * afterwards, so they must run after it in the same update: the board handle they look up is
 * obtained there. All of it works on g_hud; state.cpp sets the part states, spring targets and
 * flashes this code consumes, and the previous_* fields it compares against change only at the end
 * of hud_update.
 */
#include "frontend/hud/screens.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "data_tables/ui/hud_tables.h"
#include "frontend/hud/boards.h"
#include "frontend/hud/poses.h"
#include "frontend/hud/state.h"
#include "input/markup_texts.h"
#include "ui/led/board.h"

namespace {

// Rounds by the current floating-point mode, which by default sends halves to the even neighbour:
// 2.5 gives 2 and 3.5 gives 4.
int32_t hud_nearest(float value) { return int32_t(std::lrint(value)); }

// Sets the strip of LEDs the opening lights next: the axis further from
// its target (height on a tie) gets one row or column strip.
void hud_open_screen(HudPart* part, const HudElementConfig& config) {
  // The timer holds the config's open_delay when opening begins; until it runs out, width and
  // height keep their start values.
  part->screen_timer -= kHudStep;
  if (part->screen_timer > 0.0f) return;
  part->screen_timer = 0.0f;
  part->width.target = part->height.target = 0.0f;
  hud_spring_set_rate(&part->width, config.width_rate);
  hud_spring_set_rate(&part->height, config.height_rate);
  const int32_t w = config.inner_width, h = config.inner_height;
  const int32_t cw = hud_nearest(float(w) * part->width.value), tw = hud_nearest(float(w) * part->width.target);
  const int32_t ch = hud_nearest(float(h) * part->height.value), th = hud_nearest(float(h) * part->height.target);
  // The opening ends when both distances round to the same whole LED, not when the springs reach
  // 0. With an inner width of 100, a width value of -0.004 gives -0.4, which rounds to the
  // target's 0. Only then is the fade released towards 0.
  if (cw == tw && ch == th) {
    part->fade.target = 0.0f;
    hud_spring_set_rate(&part->fade, config.fade_rate);
    part->screen = kHudScreenOn;
    return;
  }
  float rate;
  if (std::abs(ch - th) >= std::abs(cw - tw)) {
    const int16_t row = int16_t(ch < th ? ch : h + ch - config.row_strip);
    part->strip[0] = int16_t(config.margin_x);
    part->strip[1] = int16_t(config.margin_y + row);
    part->strip[2] = int16_t(w);
    part->strip[3] = int16_t(config.row_strip);
    rate = config.row_fill_rate;
  } else {
    const int16_t column = int16_t(cw < tw ? cw : w + cw - config.column_strip);
    part->strip[0] = int16_t(config.margin_x + column);
    part->strip[1] = int16_t(config.margin_y);
    part->strip[2] = int16_t(config.column_strip);
    part->strip[3] = int16_t(h);
    rate = config.column_fill_rate;
  }
  // The rate may be a fraction of a strip per update; hud_sparkle spends the whole part and
  // carries the rest over.
  part->strip_count += rate;
}

// A flash decays as a spring toward 0; its spare word is the velocity.
void hud_decay_flash(HudFlash* flash, float rate) {
  HudSpring3 s = {flash->value, 0.0f, flash->spare};
  hud_spring3_step(&s, rate);
  flash->value = s.value;
  flash->spare = s.velocity;
}

// The period timer keeps its remainder when it wraps, so steps do not drift. While the part hides,
// the clocks run on but the step counter and both *_end values stay put, leaving the ends at the
// time hiding began.
void hud_advance_clocks(HudPart* part, const HudElementConfig& config) {
  const bool hiding = part->state == kHudHiding;
  part->period_timer += kHudStep;
  if (!hiding && part->period_timer > config.period) {
    part->step_counter += 1;
    part->period_timer -= config.period;
  }
  part->clock_a += kHudStep;
  part->clock_b += kHudStep;
  if (!hiding) {
    part->clock_a_end = part->clock_a;
    part->clock_b_end = part->clock_b;
  }
}

// Adds random sparkles over the whole board and fills the strip chosen by hud_open_screen. Here
// `count` is the board's config index, not an amount.
void hud_sparkle(HudPart* part, const HudElementConfig& config, int32_t count) {
  const uint32_t x = rand_next(&g_rand_state);
  RandState state = {1664525u * x + 1285438434u, 389569705u * x + 1634122615u, 0u - 82961939u - 1354167659u * x};
  const uint32_t word = rand_next(&state);
  // A good flash can reach 1.5, so it is capped to keep the rate range from running past
  // sparkle_high.
  const float g = std::min(part->good.value, 1.0f);
  const float lo = config.sparkle_low[0] + g * (config.sparkle_high[0] - config.sparkle_low[0]);
  const float hi = config.sparkle_low[1] + g * (config.sparkle_high[1] - config.sparkle_low[1]);
  // The constant is 1 / 2^32 and maps the word to 0..1, picking a rate between lo and hi.
  // Fractions add up across updates: 0.4 left over plus 0.7 gives 1.1, so one sparkle is filled
  // now and 0.1 stays.
  part->sparkle_count += lo + float(word) * 2.3283064e-10f * (hi - lo);
  const float n = std::floor(part->sparkle_count);
  if (n > 0.0f) {
    part->sparkle_count -= n;
    const int16_t whole[4] = {0, 0, int16_t(hud_board_width(count)), int16_t(hud_board_height(count))};
    hud_fill_board_rect(part->board, count, word, uint32_t(n), whole);
  }
  const float strip = std::floor(part->strip_count);
  if (strip > 0.0f) {
    part->strip_count -= strip;
    // The changed word keeps this fill from receiving the same random word as the sparkles above.
    hud_fill_board_rect(part->board, count, word ^ 0x9e3779b9u, uint32_t(strip), part->strip);
  }
}

// The board's brightness, effect points and pattern scroll from the part's
// flashes, power and the music.
void hud_light_screen_board(HudPart* part, const HudElementConfig& config, LedBoard* board, int32_t count) {
  // Opposing flashes cancel, so at most one of good and bad is above 0 and the weight 1 - bad -
  // good stays within 0..1. A good flash of 1.5 against a bad one of 0.2 gives 1.3, clamped to 1:
  // fully good.
  const float v = std::clamp(part->good.value - part->bad.value, -1.0f, 1.0f);
  const float good = std::max(v, 0.0f), bad = std::max(-v, 0.0f);
  for (int i = 0; i < 2; ++i)
    board->halo_scale[i] =
        1.0f - bad - good + good * config.flash_brightness[1][i] + bad * config.flash_brightness[0][i];
  const float p = std::clamp(part->power.value, 0.0f, 1.0f);
  // The level is held at 0 or above because a negative base with the exponent 1.5 would give NaN.
  const float glow = std::pow(std::max(g_hud.audio_levels[9], 0.0f), 1.5f);
  const float* dim = &config.point_dim.x;
  const float* normal = &config.point_normal.x;
  const float* bad_c = &config.point_bad.x;
  const float* good_c = &config.point_good.x;
  const float* glow_c = &config.point_glow.x;
  float colour[4];
  for (int i = 0; i < 4; ++i) {
    const float mix = (1.0f - bad - good) * normal[i] + bad * bad_c[i] + good * good_c[i];
    // Power enters squared, so at half power the colour has moved only a quarter of the way from
    // dim to its mix. The audio glow is added on top, whatever the power.
    colour[i] = dim[i] + p * p * (mix - dim[i]) + glow * glow_c[i];
  }
  const Vec4 local[2] = {count == 0 ? Vec4{0, -1, 0.2f, 1} : Vec4{-1, 0, 0.2f, 1},
                         count == 0 ? Vec4{0, 1, 0.2f, 1} : Vec4{1, 0, 0.2f, 1}};
  board->effect_point_count = 2;
  for (int i = 0; i < 2; ++i) {
    board->effect_points[i].position = mat34_transform_point(board->board_matrix, local[i]);
    board->effect_points[i].colour = Vec4{colour[0], colour[1], colour[2], colour[3]};
  }
  // Two scrolls, wrapped within one repeat of the pattern.
  const float steps[2] = {0.011666667f, -0.005f};
  const float* scale = &board->pattern_scale.x;
  float* offset = &board->pattern_offset.x;
  for (int i = 0; i < 2; ++i) {
    // One repeat of the pattern is 1 / |scale| long; a zero scale falls back to 1 to avoid the
    // division. At scale 4 the period is 0.25, so a scroll of 0.26 wraps to 0.01. Taking the floor
    // also brings the second, negative scroll back into range.
    const float period = scale[i] != 0.0f ? 1.0f / std::fabs(scale[i]) : 1.0f;
    part->scroll[i] = part->scroll[i] + steps[i];
    part->scroll[i] -= period * std::floor(part->scroll[i] / period);
    offset[i] = part->scroll[i] * scale[i];
  }
}

// Advances one part's screen. The order matters: springs first, then the board's handle and
// placement, then the effects that need a live board.
void hud_update_screen(int32_t position) {
  HudPart* part = &g_hud.parts[position];
  const int32_t c = kHudPartDescs[position].config;
  const HudElementConfig& config = kHudConfigs[c];
  // Opening starts its delay on the next update, since the two steps are branches of one test.
  if (part->screen == kHudScreenPowering && part->power.value >= 1.0f - config.power_tolerance) {
    part->screen = kHudScreenOpening;
    part->screen_timer = config.open_delay;
  } else if (part->screen == kHudScreenOpening) {
    hud_open_screen(part, config);
  }
  // These step even with the screen off, because hud_update_part waits for the swing to finish
  // appearing or hiding.
  for (HudSpring* s : {&part->swing, &part->power, &part->width, &part->height, &part->fade}) hud_spring_step(s);
  // Relies on the numeric order of the screen states: anything below powering has no clocks,
  // flashes or board to run.
  if (part->screen < kHudScreenPowering) return;
  hud_decay_flash(&part->bad, config.flash_decay[0]);
  hud_decay_flash(&part->good, config.flash_decay[1]);
  hud_advance_clocks(part, config);
  // A board the table let go (nobody placed it) is asked for again.
  if (part->board && !hud_board_live(part->board, c)) part->board = 0;
  if (!part->board) part->board = hud_alloc_board(c, rand_next(&g_rand_state));
  // No board left in the table: no screen this update; the next one asks again.
  if (!part->board) return;
  Mat34 matrix = part->frame1;
  // Scales the matrix columns, which are the board's own axes; the translation in w is left alone.
  for (int r = 0; r < 3; ++r) {
    matrix.r[r].x *= config.frame_scale.x;
    matrix.r[r].y *= config.frame_scale.y;
    matrix.r[r].z *= config.frame_scale.z;
  }
  hud_place_board(part->board, c, matrix);
  LedBoard* board = hud_find_board(part->board, c);
  if (!board) return;
  hud_light_screen_board(part, config, board, c);
  if (part->screen == kHudScreenPowering && part->previous_screen != kHudScreenPowering)
    hud_kick_board(part->board, c, rand_next(&g_rand_state));
  // Hiding closes the board once, on the update it starts. If the part is wanted again before it
  // is hidden, the next test lights the same board again.
  if (part->state == kHudHiding && part->previous_state != kHudHiding) hud_close_board(part->board, c);
  if (part->previous_state == kHudHiding && part->state != kHudHiding && part->state != kHudHidden)
    hud_light_board(part->board, c);
  hud_sparkle(part, config, c);
  const bool relayout[2] = {config.relayout_on == 1, config.relayout_on == 2};
  HudFlash* flashes[2] = {&part->bad, &part->good};
  for (int i = 0; i < 2; ++i) {
    // The timer is exactly 0 only on the update after a flash was restarted, so a board is kicked
    // once per restart. The value relayout_on selects bad flashes with 1 and good ones with 2.
    if (flashes[i]->timer == 0.0f && relayout[i]) hud_kick_board(part->board, c, rand_next(&g_rand_state));
    flashes[i]->timer += kHudStep;
  }
  // The size is taken before the alpha rises, so a hiding part shows the value hud_update_part has
  // just set. After a hide is called off, the alpha climbs back in at most 15 updates.
  board->dot_size = part->screen_alpha * config.dot_size;
  part->screen_alpha = std::min(part->screen_alpha + 1.0f / 15.0f, 1.0f);
}

// The bake of a gauge's ramp over the inner width, as colour words.
uint32_t hud_pack_colour(const Vec4& colour) {
  // Adding 0.5 rounds to nearest, and the clamp keeps 255.5 truncating to 255. Red lands in the
  // low byte: (255, 128, 0, 255) packs to 0xff0080ff.
  auto byte = [](float value) { return uint32_t(std::clamp(value, 0.0f, 255.0f) + 0.5f) & 0xff; };
  return byte(colour.x) | (byte(colour.y) << 8) | (byte(colour.z) << 16) | (byte(colour.w) << 24);
}

}  // namespace

void hud_update_screens() {
  for (int32_t p = 0; p < kHudPartCount; ++p)
    if (g_hud.parts[p].state != kHudHidden) hud_update_screen(p);
}

// Draws each gauge as bars whose length follows the audio levels and whose lit rows show the
// gauge's value. Both gauges take their margins and inner size from config 0.
void hud_paint_gauges() {
  // The ramps and the inner width never change: the bars' colours are baked
  // once.
  static uint32_t baked[2][256];
  static bool have_baked = false;
  const HudElementConfig& config = kHudConfigs[0];
  const int32_t w = std::min<int32_t>(config.inner_width, 256), h = config.inner_height;
  if (!have_baked) {
    for (int32_t n = 0; n < 2; ++n) {
      const HudRampKey* ramp = n == 0 ? kHudFuelLedRamp : kHudRewindLedRamp;
      int32_t cached = 0;
      for (int32_t x = 0; x < w; ++x)
        baked[n][x] = hud_pack_colour(hud_sample_ramp(ramp, ramp + 3, w > 1 ? float(x) / float(w - 1) : 0.0f, &cached));
    }
    have_baked = true;
  }
  for (int32_t n = 0; n < 2; ++n) {
    const int32_t p = kHudGaugeDescs[n].part;
    const HudPart& part = g_hud.parts[p];
    if (part.state == kHudHidden || part.screen == kHudScreenOff) continue;
    LedCell* leds = hud_board_cells(part.board, kHudPartDescs[p].config);
    if (!leds) continue;
    const int32_t stride = hud_board_width(kHudPartDescs[p].config);
    // The width runs from its start towards 0: at -0.25 with 100 columns, 75 are revealed. An
    // undershoot below -1 is held at none.
    const int32_t revealed = std::max(hud_nearest((part.width.value + 1.0f) * float(w)), 0);
    // Values past the board's 20 rows light all of them.
    const int32_t dark_rows = kHudGaugeRows - std::min<int32_t>(g_hud.gauges[n].value, kHudGaugeRows);
    // Each bar takes two LED rows and a gap, and the last gap may be missing: 29 rows still hold
    // ten bars, 28 only nine.
    const int32_t rows = std::min((h + 1) / 3 * 3, h);
    // The fade stays at 1 until the screen has opened, so bars are drawn at full length up to the
    // revealed edge and then sink to the audio levels.
    const float glow = config.glow_weight * part.good.value + part.fade.value;
    for (int32_t bar = 0; bar < 10 && bar * 3 < rows; ++bar) {
      const float e = std::clamp(glow + g_hud.audio_levels[bar], 0.0f, 1.0f);
      // A silent bar still shows three LEDs, and a full one reaches all w columns.
      const int32_t length = std::min(hud_nearest(e * float(w - 3)) + 3, std::min(revealed, w));
      for (int32_t k = 0; k < 2 && bar * 3 + k < rows; ++k) {
        LedCell* row = leds + (config.margin_y + bar * 3 + k) * stride + config.margin_x;
        // Rows fill from the last one upwards. A value of 7 leaves 13 dark, so lighting starts at
        // bar 6, second row (6 * 2 + 1 = 13). Gap rows are not written.
        const int32_t lit = bar * 2 + k < dark_rows ? 0 : length;
        for (int32_t x = 0; x < lit; ++x) row[x].colour = baked[n][x];
        for (int32_t x = lit; x < w; ++x) row[x].colour = 0u;
      }
    }
  }
}

// Draws the ticker text if it is on, otherwise the score.
void hud_paint_score() {
  const HudPart& part = g_hud.parts[kHudPartScore];
  if (part.state == kHudHidden || part.screen == kHudScreenOff) return;
  const int32_t c = kHudPartDescs[kHudPartScore].config;
  LedCell* leds = hud_board_cells(part.board, c);
  if (!leds) return;
  // While the screen opens, width and height move towards 0 and the text slides to its resting
  // place at column 0, row 1.
  const int32_t x = hud_nearest(86.0f * part.width.value);
  const int32_t y = hud_nearest(8.0f * part.height.value) + 1;
  const int32_t count = int32_t(hud_board_width(c)) * hud_board_height(c);
  // The whole board is cleared first, as the text moves and changes length between updates.
  for (int32_t i = 0; i < count; ++i) leds[i].colour = 0u;
  if (g_hud.score.ticker_on) {
    hud_draw_board_string(part.board, c, g_hud.ticker, uint32_t(g_hud.ticker_length), x, y);
    return;
  }
  char label[kTextLabelSize];
  const int length = text_format_label(label, "%010i", g_hud.score.value);
  // The clamp keeps the count inside the label whatever length comes back.
  hud_draw_board_string(part.board, c, label, uint32_t(std::clamp(length, 0, int(kTextLabelSize) - 1)), x, y);
}
