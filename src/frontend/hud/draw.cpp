#include "frontend/hud/draw.h"

#include <algorithm>
#include <cmath>

#include "core/math/scalar.h"
#include "core/math/rotation.h"
#include "frontend/pages/draw_routines.h"
#include "frontend/pages/utils.h"
#include "data_tables/render/model_row.h"
#include "frontend/hud/boards.h"
#include "frontend/hud/state.h"
#include "fx/particles/emitter_instance.h"
#include "fx/preset_names.h"
#include "render/draw/records.h"
#include "ui/draw/calls.h"
#include "ui/draw/items.h"
#include "ui/panels/panel.h"
#include "ui/draw/model.h"
#include "ui/led/waves.h"
#include "frontend/hud/screens.h"
#include "play/draw/ship.h"
#include "play/ship/roster.h"

namespace {

// The HUD draws on the first UI layer, its effects in that layer's items.
constexpr int32_t kHudUiLayer = 0;
constexpr uint32_t kHudLcgMul = 1664525u, kHudLcgAdd = 1013904223u;
// Where the effects sort among the interface's: the screens' glow under their
// sparks, the gauges' effects above both.
// The lamp-row beams' emission: the second rewind preset's rate and its
// repeated value.
constexpr float kHudBeamsShownAbove = 0.01f;
constexpr float kHudBeamRate = 50.0f, kHudBeamRepeat = 4.0f;
// The rewind lamps: solid, depth tested and written, on the near view's
// opaque layer (bit 16), so they stand in front of the pod's lamp plate.
constexpr uint32_t kHudLampWord = 0x134010u;
constexpr uint8_t kHudGlowOrder = 126, kHudSparkOrder = 128, kHudGaugeEffectOrder = 136;

// The pods and the score half: their flat bodies and the depth their
// materials lay down come before the LED boards on the boards' layer, which
// draw on the screens in front of those faces. They draw solid and depth
// tested (kUiModelOpaqueState): a word without blend factors drew them black.
constexpr UiModelTarget kHudElementModelTarget = {kHudBoardLayer, kHudBoardLayer, kHudBoardFirstOrder - 1, kUiModelKind,
                                                  true};

uint32_t hud_next_seed(uint32_t seed) { return seed * kHudLcgMul + kHudLcgAdd; }

int32_t hud_effect_layer() {
  uint32_t mesh = 0, item = 0;
  uint8_t overlay = 0;
  ui_resolve_draw_layer(kHudUiLayer, &mesh, &item, &overlay);
  return int32_t(item);
}

// One effect instance running from `start` to `end` seconds of its clock at
// `alpha`. Beam instances get their timing and spawn box set before they are
// queued; `prepare` may be null.
EmitterInstance* hud_spawn_effect(const EmitterDesc& desc, const Mat34& at, uint32_t seed, double start, double end,
                                  uint8_t order, float alpha, void (*prepare)(EmitterInstance*, float) = nullptr,
                                  float length = 0.0f) {
  if (!g_gfx_layers) return nullptr;
  EmitterInstance* inst = fx_spawn_emitter(at, &desc, seed, start);
  if (!inst) return nullptr;
  inst->header.order = order;
  inst->intensity = alpha;
  inst->switch_time = end;
  inst->end_time = end;
  if (prepare) prepare(inst, length);
  fx_submit_emitter(inst, uint32_t(hud_effect_layer()));
  return inst;
}

// A lamp-row beam `length` long: its emission runs at the second rewind
// preset's rate and repeat over the row, and it spawns along the row's
// length at the preset's height.
void hud_prepare_beam(EmitterInstance* beam, float length) {
  fx_set_instance_time(beam, kHudBeamRate * length / (kHudBeamRepeat * kMathPi));
  const Vec4 box[2] = {{-0.5f * length, kHudBeamRepeat, 0, 0}, {0.5f * length, kHudBeamRepeat, 0, 0}};
  fx_write_spawn_boxes(beam, box);
}

// The screen's four corner frames: frame 2 turned 90 degrees about y and 180
// about z, at the centre plus or minus the first two axes of frame 1.
void hud_corner_frames(const HudPart& part, Mat34 out[4]) {
  Mat34 turned;
  mat34_rotate_y_by_sincos(&turned, part.frame2, Vec4{1, 1, 1, 1}, Vec4{0, 0, 0, 0});
  mat34_rotate_z_by_sincos(&turned, turned, Vec4{0, 0, 0, 0}, Vec4{-1, -1, -1, -1});
  const float signs[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
  for (int k = 0; k < 4; ++k) {
    out[k] = turned;
    for (int r = 0; r < 3; ++r)
      out[k].r[r].w = part.frame1.r[r].w + signs[k][0] * part.frame1.r[r].x + signs[k][1] * part.frame1.r[r].y;
  }
}

// The box each screen's LED particles rise from, about its first two corner
// frames (pods, score bar): centre, half extents and one wave's length.
struct HudBoxEmitter {
  Vec4 centre, half;
  float length;
};
constexpr HudBoxEmitter kHudBoxEmitters[2] = {
    {{0, 0, 0, 1}, {0.2f, 0.6f, 0.2f, 0}, 0.25f},
    {{0, 0, 0, 1}, {0.2f, 0.4f, 0.2f, 0}, 0.2f},
};

// Box particles, glow over the screen and sparks at its corners, tinted by
// the flashes.
}  // namespace

uint32_t hud_emit_box_particles(const HudPart& part, const HudElementConfig& config, const Mat34 corners[4],
                                const EmitterDesc& emitter) {
  if (!g_gfx_layers || part.step_counter <= 0) return 0;
  const LedWaveTimer timer{double(part.period_timer), part.seeds[2], uint32_t(part.step_counter)};
  const HudBoxEmitter& b = kHudBoxEmitters[&config == &kHudConfigs[0] ? 0 : 1];
  const LedWaveBox wave_box{b.centre, b.half, config.period, b.length};
  return led_emit_box_particles(timer, uint32_t(hud_effect_layer()), corners[0], corners[1], wave_box, &emitter);
}

namespace {

void hud_draw_screen_effects(const HudPart& part, const HudElementConfig& config, const EmitterDesc& box,
                             const EmitterDesc& glow, const EmitterDesc& spark, int32_t glows) {
  const float v = std::clamp(part.good.value - part.bad.value, -1.0f, 1.0f);
  const float bad = std::max(-v, 0.0f), good = std::max(v, 0.0f);
  Mat34 corners[4];
  hud_corner_frames(part, corners);
  hud_emit_box_particles(part, config, corners, box);
  uint32_t seed = hud_next_seed(part.seeds[0]);
  for (int32_t g = 0; g < glows; ++g) {
    hud_spawn_effect(glow, part.frame2, seed, part.clock_a, part.clock_a_end, kHudGlowOrder, 1.0f);
    seed = hud_next_seed(seed);
  }
  // Flashes brighten or dim the sparks: alpha 1 at rest.
  const float spark_alpha = 1.0f - bad - good + good * config.good_alpha + bad * config.bad_alpha;
  const float* bc = &config.bad_colour.x;
  const float* gc = &config.good_colour.x;
  seed = part.seeds[1];
  for (Mat34& corner : corners) {
    // The colour factor scales the frame's rows, which the spark preset
    // reads as its colour.
    for (int r = 0; r < 3; ++r) {
      const float f = bad * (bc[r] - 1.0f) + 1.0f + (gc[r] - 1.0f) * good;
      corner.r[r].x *= f;
      corner.r[r].y *= f;
      corner.r[r].z *= f;
    }
    seed = hud_next_seed(seed);
    hud_spawn_effect(spark, corner, seed, part.clock_b, part.clock_b_end, kHudSparkOrder, spark_alpha);
  }
}

bool hud_screen_showing(const HudPart& part) { return part.state != kHudHidden && part.screen != kHudScreenOff; }

// The gauge panel's frame for this draw: the front style over the whole
// screen, the boxes' alpha in its fourth fade value.
UiPanelFrame hud_gauge_frame(const HudGauge& gauge, float box_alpha, float alpha) {
  UiPanelFrame frame{};
  frame.style = &kFeStyleFront;
  frame.bounce_offset = gauge.panel.bounce_offset;
  frame.open_time = gauge.panel.open_time;
  frame.close_start = gauge.panel.close_start;
  frame.fade[0] = frame.fade[1] = frame.fade[2] = 1.0f;
  frame.fade[3] = box_alpha;
  frame.alpha = alpha;
  frame.seed = gauge.panel.seed;
  frame.ndc[0] = -1.0f, frame.ndc[1] = 1.0f, frame.ndc[2] = 1.0f, frame.ndc[3] = -1.0f;
  return frame;
}

float hud_axis_length(const Mat34& matrix, int axis) {
  const float x = (&matrix.r[0].x)[axis], y = (&matrix.r[1].x)[axis], z = (&matrix.r[2].x)[axis];
  return std::sqrt(x * x + y * y + z * z);
}

// An ARGB word of four unit lanes, each clamped to [0, 1].
uint32_t hud_unit_argb(const Vec4& colour) {
  auto byte = [](float value) { return uint32_t(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f); };
  return byte(colour.w) << 24 | byte(colour.x) << 16 | byte(colour.y) << 8 | byte(colour.z);
}

// The lamp-row bar's boxes: their state words, their colour (0.15, 0.2,
// 0.7, 2 clamped), the colour rectangle's words and colour, and the size unit
// per length of the pose's x axis.
constexpr uint32_t kHudBarStateA = 0x24114u, kHudBarStateB = 0x04bc70f1u, kHudBarColour = 0xff2633b3u;
constexpr uint32_t kHudBarRectStateA = 2436u, kHudBarRectStateB = 74983659u, kHudBarRectColour = 0xff007f7fu;
constexpr float kHudBarSize = 4.0f;
// The fuel ship's glow box: the tint times these lanes (R, G, B, A).
constexpr Vec4 kHudShipBoxColour = {0.15f, 0.2f, 0.7f, 2.0f};
// A gauge panel draws above this alpha; the ship shows above this size.
constexpr float kHudMinPanelAlpha = 1.0f / 512.0f, kHudShipShownAbove = 0.01f;

// One box of the bar, centred on the projected point, with its colour
// rectangle over the same quad; uv_left picks the texture's half.
void hud_draw_bar_box(const UiPanelFrame& frame, const Vec4& screen, float size, float uv_left) {
  const float x = screen.x - 0.5f * size, y = screen.y - 0.5f * size;
  const float uv[4] = {uv_left, 0.0f, uv_left + 0.5f, 1.0f};
  ui_draw_box(frame, kHudUiLayer, nullptr, kHudBarStateA, kHudBarStateB, x, y, size, size, screen.z, uv, kHudBarColour);
  if (!g_gfx_layers) return;
  fe_push_colour_rect(kHudBarRectColour, &g_gfx_layers[hud_effect_layer()], 255, kHudBarRectStateA, kHudBarRectStateB,
                      x, y, size, size, uv_left, 0.0f, uv_left + 0.5f, 1.0f);
}

// The bar's middle: the texture's centre column stretched between the two
// boxes' inner edges, with its colour rectangle; nothing while the boxes
// overlap.
void hud_draw_bar_middle(const UiPanelFrame& frame, const Vec4& first, float size_a, const Vec4& second, float size_b) {
  const bool a_left = first.x <= second.x;
  const Vec4& left = a_left ? first : second;
  const Vec4& right = a_left ? second : first;
  const float hl = 0.5f * (a_left ? size_a : size_b), hr = 0.5f * (a_left ? size_b : size_a);
  const float x0 = left.x + hl, x1 = right.x - hr;
  if (!(x1 > x0)) return;
  // Top-left, bottom-left, bottom-right, top-right.
  const float quad[8] = {x0, left.y + hl, x0, left.y - hl, x1, right.y - hr, x1, right.y + hr};
  const float uv[8] = {0.5f, 0.0f, 0.5f, 1.0f, 0.5f, 1.0f, 0.5f, 0.0f};
  ui_draw_text_widget(frame, kHudUiLayer, nullptr, kHudBarStateA, kHudBarStateB, quad, uv, kHudBarColour);
  if (!g_gfx_layers) return;
  ui_push_text_rect_item(kHudBarRectColour, &g_gfx_layers[hud_effect_layer()], 255, kHudBarRectStateA,
                         kHudBarRectStateB, quad, uv);
}

// The fuel ship: the chosen ship's model in the fuel pod, grown by the lit
// fuel section and the music's kick, wobbling, tinted by the fuel left, with
// a glow box behind it and its engine effects while the panel shows.
}  // namespace

void hud_draw_fuel_ship(const HudGauge& gauge, const uint8_t* model) {
  const float kick = std::pow(std::max(g_hud.audio_levels[8], 0.0f), 1.5f);
  const float glow = std::pow(std::max(g_hud.audio_levels[9], 0.0f), 1.5f);
  const float size = gauge.lit.value * (1.0f + 0.2f * kick);
  const UiPanelFrame frame = hud_gauge_frame(gauge, 1.0f, glow + gauge.powered.value);
  const bool panel_drawn = frame.alpha > kHudMinPanelAlpha;
  const Vec4 tint = hud_fuel_ship_tint(float(gauge.value) / float(kHudGaugeRows));
  const Mat34 base = hud_part_model_pose(0, kHudGaugeDescs[0].placement);
  const Mat34 pose = hud_ship_pose(Vec4{size, size, size, 1.0f}, base);
  if (panel_drawn) {
    Vec4 at;
    float scale = 0.0f;
    if (fe_project_point(Vec4{pose.r[0].w, pose.r[1].w, pose.r[2].w, 1.0f}, &at, &scale)) {
      const float box = hud_axis_length(base, 0) * kHudBarSize * scale;
      const float uv[4] = {0.0f, 0.0f, 1.0f, 1.0f};
      const uint32_t colour = hud_unit_argb(Vec4{tint.x * kHudShipBoxColour.x, tint.y * kHudShipBoxColour.y,
                                                   tint.z * kHudShipBoxColour.z, tint.w * kHudShipBoxColour.w});
      ui_draw_box(frame, kHudUiLayer, nullptr, kHudBarStateA, kHudBarStateB, at.x - 0.5f * box, at.y - 0.5f * box, box,
                  box, at.z, uv, colour);
    }
  }
  // Solid and depth tested: without blend factors the ship drew black.
  if (model && size > kHudShipShownAbove) ui_draw_posed_model(kHudUiLayer, model, kUiModelOpaqueState, 0, pose, tint, nullptr);
  if (panel_drawn && gauge.panel.open_time > 1.0 / 65536.0) {
    // The engine effects fade with the ship's size.
    const float alpha = size;
    hud_spawn_effect(hud_fx_ship_a, pose, gauge.panel.seed ^ 0x2770a399u, gauge.panel.open_time, 1e30,
                     kHudGaugeEffectOrder, alpha);
    hud_spawn_effect(hud_fx_ship_b, pose, gauge.panel.seed ^ 0x16290b50u, gauge.panel.open_time, 1e30,
                     kHudGaugeEffectOrder, alpha);
  }
}

namespace {

// The bar over the lit part of the lamp row: a box at the row's base, one
// at the end of the lit part and the stretch between, faded by the first row
// spring.
void hud_draw_lamp_bar(const HudGauge& gauge, const HudGaugeDesc& desc, const Mat34& pose) {
  const UiPanelFrame frame = hud_gauge_frame(gauge, gauge.row1.value, 1.0f);
  const float unit = hud_axis_length(pose, 0) * kHudBarSize;
  const float p2 = gauge.row2.value;
  const Vec4 base = mat34_transform_point(pose, Vec4{desc.lamp_base.x, desc.lamp_base.y, desc.lamp_base.z, 1.0f});
  const Vec4 end = mat34_transform_point(pose, Vec4{desc.lamp_base.x + p2 * desc.lamp_step.x,
                                                    desc.lamp_base.y + p2 * desc.lamp_step.y,
                                                    desc.lamp_base.z + p2 * desc.lamp_step.z, 1.0f});
  Vec4 at_base, at_end;
  float scale_base = 0.0f, scale_end = 0.0f;
  if (!hud_project_bar_point(base, 1.0f, &at_base, &scale_base)) return;
  const float size_base = unit * scale_base;
  hud_draw_bar_box(frame, at_base, size_base, 0.5f);
  if (!hud_project_bar_point(end, 1.0f, &at_end, &scale_end)) return;
  const float size_end = unit * scale_end;
  hud_draw_bar_box(frame, at_end, size_end, 0.0f);
  hud_draw_bar_middle(frame, at_base, size_base, at_end, size_end);
}

}  // namespace

uint32_t hud_draw_rewind_beams(const HudGauge& gauge, const HudGaugeDesc& desc, const Mat34& pose) {
  const float p2 = gauge.row2.value;
  const Vec4 step = desc.lamp_step;
  const float step_length = std::sqrt(vec4_dot3(step, step));
  if (!(p2 > kHudBeamsShownAbove) || !(step_length > 0.0f)) return 0;
  const float length = p2 * step_length;
  const Vec4 u = {step.x / step_length, step.y / step_length, step.z / step_length, 0.0f};
  const Vec4 side = vec4_cross3(u, Vec4{0, 0, 1, 0});
  Mat34 local = {{{u.x, side.x, 0, desc.lamp_base.x + 0.5f * p2 * step.x},
                  {u.y, side.y, 0, desc.lamp_base.y + 0.5f * p2 * step.y},
                  {u.z, side.z, 1, desc.lamp_base.z + 0.5f * p2 * step.z}}};
  Mat34 frame;
  mat34_mul(pose, local, &frame);
  uint32_t spawned = 0;
  spawned += hud_spawn_effect(hud_fx_rewind_beam, frame, gauge.panel.seed ^ 0x3e450b16u, gauge.panel.open_time, 1e30,
                              kHudGaugeEffectOrder, gauge.row1.value, hud_prepare_beam, length) != nullptr;
  // The same beam turned half a turn about its normal.
  for (Vec4& r : frame.r) r.x = -r.x, r.y = -r.y;
  spawned += hud_spawn_effect(hud_fx_rewind_beam, frame, gauge.panel.seed ^ 0x4e788f5bu, gauge.panel.open_time, 1e30,
                              kHudGaugeEffectOrder, gauge.row1.value, hud_prepare_beam, length) != nullptr;
  return spawned;
}

namespace {

// The rewind pod's lamp-row effects and its lamps.
void hud_draw_rewind_extras(const HudGauge& gauge, const HudGaugeDesc& desc) {
  Mat34 pose;
  hud_rewind_model_pose(&pose);
  const float p1 = gauge.row1.value, p2 = gauge.row2.value;
  if (p1 > 1.0f / 512.0f) hud_draw_lamp_bar(gauge, desc, pose);
  if (p1 > 1.0f / 512.0f && gauge.panel.open_time > 1.0 / 65536.0) {
    Mat34 at = pose;
    const Vec4 first = mat34_transform_point(pose, vec4_plus(desc.lamp_base, desc.effect_offset));
    at.r[0].w = first.x, at.r[1].w = first.y, at.r[2].w = first.z;
    hud_spawn_effect(hud_fx_rewind_a, at, gauge.panel.seed ^ 0x2770a399u, gauge.panel.open_time, 1e30,
                     kHudGaugeEffectOrder, p1);
    const Vec4 base = mat34_transform_point(pose, desc.lamp_base);
    at.r[0].w = base.x, at.r[1].w = base.y, at.r[2].w = base.z;
    hud_spawn_effect(hud_fx_rewind_b, at, gauge.panel.seed ^ 0x16290b50u, gauge.panel.open_time, 1e30,
                     kHudGaugeEffectOrder, p1);
    const Vec4 end_local = {desc.lamp_base.x + p2 * desc.lamp_step.x, desc.lamp_base.y + p2 * desc.lamp_step.y,
                            desc.lamp_base.z + p2 * desc.lamp_step.z, 1.0f};
    const Vec4 end = mat34_transform_point(pose, end_local);
    mat34_rotate_z_by_sincos(&at, pose, Vec4{0, 0, 0, 0}, Vec4{-1, -1, -1, -1});
    at.r[0].w = end.x, at.r[1].w = end.y, at.r[2].w = end.z;
    hud_spawn_effect(hud_fx_rewind_b, at, gauge.panel.seed ^ 0x3e450b16u, gauge.panel.open_time, 1e30,
                     kHudGaugeEffectOrder, p1);
    hud_draw_rewind_beams(gauge, desc, pose);
  }
  if (!gauge.model) return;
  for (int32_t k = 0; k < 5; ++k) {
    const HudLamp& lamp = gauge.lamps[k];
    const float scale = desc.lamp_scale * lamp.on.value;
    if (!(scale > 0.1f)) continue;
    Mat34 local;
    mat34_rotation_y(&local, lamp.angle);
    for (Vec4& row : local.r) row = Vec4{row.x * scale, row.y * scale, row.z * scale, 0.0f};
    local.r[0].w = desc.lamp_base.x + float(k) * desc.lamp_step.x;
    local.r[1].w = desc.lamp_base.y + float(k) * desc.lamp_step.y + desc.lamp_lift * lamp.level.value;
    local.r[2].w = desc.lamp_base.z + float(k) * desc.lamp_step.z;
    Mat34 world;
    mat34_mul(pose, local, &world);
    ui_draw_posed_model(kHudUiLayer, gauge.model, kHudLampWord, 0, world, Vec4{1, 1, 1, 1}, nullptr);
  }
}

}  // namespace

bool hud_project_bar_point(const Vec4& point, float offset, Vec4* screen, float* scale) {
  const Mat34& camera = g_hud_view.camera;
  const Vec4 d = {point.x - camera.r[0].w, point.y - camera.r[1].w, point.z - camera.r[2].w, 0.0f};
  const float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
  if (!(d2 > 1.0f / 262144.0f)) return false;
  const float step = offset / std::sqrt(d2);
  const Vec4 moved = {point.x + d.x * step, point.y + d.y * step, point.z + d.z * step, 1.0f};
  return fe_project_point(moved, screen, scale);
}

Vec4 hud_fuel_ship_tint(float ratio) {
  static int32_t cached = 0;
  const Vec4 c = hud_sample_ramp(kHudFuelShipRamp, kHudFuelShipRamp + 4, ratio, &cached);
  auto unit = [](float value) { return std::clamp(value / 256.0f, 0.0f, 1.0f); };
  return Vec4{unit(c.x), unit(c.y), unit(c.z), unit(c.w)};
}

void hud_draw() {
  ++g_hud.frame_counter;
  hud_draw_widgets();
  hud_draw_gauges();
  hud_draw_element_models();
  hud_build_led_boards();
}

void hud_draw_widgets() {
  for (int32_t p = kHudPartFuel; p <= kHudPartRewind; ++p) {
    const HudPart& part = g_hud.parts[p];
    if (!hud_screen_showing(part)) continue;
    hud_draw_screen_effects(part, kHudConfigs[0], hud_fx_box_pods, hud_fx_glow_pods, hud_fx_spark_pods, 1);
  }
  if (hud_screen_showing(g_hud.parts[kHudPartFuel]))
    hud_draw_fuel_ship(g_hud.gauges[0], play_ship_model_data(play_drawn_ship()));
  if (hud_screen_showing(g_hud.parts[kHudPartRewind]) && g_hud.power_lamps)
    hud_draw_rewind_extras(g_hud.gauges[1], kHudGaugeDescs[1]);
}

void hud_draw_gauges() {
  const HudPart& part = g_hud.parts[kHudPartScore];
  if (hud_screen_showing(part))
    hud_draw_screen_effects(part, kHudConfigs[1], hud_fx_box_score, hud_fx_glow_score, hud_fx_spark_score, 2);
}

void hud_draw_element_models() {
  for (int32_t p = 0; p < kHudPartCount; ++p) {
    if (g_hud.parts[p].state == kHudHidden) continue;
    const HudPartDesc& desc = kHudPartDescs[p];
    for (int32_t i = 0; i < desc.model_count; ++i) {
      const HudModelSlot& slot = g_hud.slots[i == 0 ? desc.model : desc.second_model];
      if (!slot.model) continue;
      Mat34 bones[kHudMaxNodes];
      const Mat34* pose = nullptr;
      // The slot's node transforms stand for the model's own only when it
      // has no more nodes than the slot keeps.
      ModelView view;
      if (view.open(slot.model, ModelView::stated_size(slot.model)) && view.h.node_count == slot.node_count) {
        std::copy(slot.nodes, slot.nodes + slot.node_count, bones);
        // The rewind pod's lamp part hides without the power lamps.
        if (&slot == &g_hud.slots[1] && !g_hud.power_lamps && slot.lamps < slot.node_count)
          for (Vec4& row : bones[slot.lamps].r) row = Vec4{0, 0, 0, row.w};
        pose = bones;
      }
      ui_draw_posed_model_to(kHudElementModelTarget, slot.model, kUiModelOpaqueState, 0, slot.pose, Vec4{1, 1, 1, 1},
                             pose);
    }
  }
}

void hud_build_led_boards() {
  // The boards' matrices already carry the UI camera (the screen frames are
  // taken from the placed poses).
  static constexpr Mat34 kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  hud_queue_board_draws(kIdentity);
}
