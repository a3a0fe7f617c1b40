// The HUD's drawing, every frame from the level's draw: the pods' and the
// score bar's effects, the models and the LED boards, in that order. Main
// thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"

struct EmitterDesc;
struct HudElementConfig;
struct HudGauge;
struct HudGaugeDesc;
struct HudPart;

// Frame counter + 1, then the four entry points below.
void hud_draw();
// The pods' effects, the fuel ship and the rewind lamps.
void hud_draw_widgets();
// The score bar's effects.
void hud_draw_gauges();
// The HUD models of every part that is not hidden.
void hud_draw_element_models();
// Both board tables' LED boards.
void hud_build_led_boards();

// A lamp-row bar point moved `offset` further from the UI camera and
// projected through the current view: its screen point (x, y, z over w) and
// 1 / w as the boxes' screen scale. False when the point sits at the camera
// or the projection's w is not above 2^-10.
bool hud_project_bar_point(const Vec4& point, float offset, Vec4* screen, float* scale);

// The box particles of a part's screen (config 0 pods, 1 score bar): a
// wave each screen step, the live ones replayed at the first two of
// `corners`. Returns the instances spawned; none before the first step.
uint32_t hud_emit_box_particles(const HudPart& part, const HudElementConfig& config, const Mat34 corners[4],
                                const EmitterDesc& emitter);

// The beam pair over the rewind pod's lit lamp row (lamp-row spring 2 above
// 0.01), in the rewind pose, seeded from the gauge panel. Returns the
// instances spawned.
uint32_t hud_draw_rewind_beams(const HudGauge& gauge, const HudGaugeDesc& desc, const Mat34& pose);

// The fuel ship in the fuel pod: `model` (the chosen ship's row; null draws
// no model) grown by the lit fuel section and the music's kick, tinted by
// the fuel left, with its glow box and engine effects while the gauge panel
// shows.
void hud_draw_fuel_ship(const HudGauge& gauge, const uint8_t* model);

// The fuel ship's tint at a fuel ratio (0 empty, 1 full), lanes in 0..1.
Vec4 hud_fuel_ship_tint(float ratio);
