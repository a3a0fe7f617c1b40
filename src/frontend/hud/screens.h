// The HUD parts' LED screens: power-up, opening line by line, sparkles and
// flashes, and what they show: the gauges as ten bars of two LED rows and the
// score as ten digits or the ticker text. Steps of the HUD update. Main
// thread only.
#pragma once
#include <cstdint>

void hud_update_screens();
void hud_paint_gauges();
void hud_paint_score();

// Bar rows of a gauge, out of 20; values past it light every row.
constexpr int32_t kHudGaugeRows = 20;
