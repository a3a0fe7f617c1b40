// Placement, flight, idle float, reveal and closing of a text panel: one
// fixed step of 1/60 s per update, whatever the frame time.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/system/frame_state.h"
#include "core/math/scalar.h"
#include "core/anim/model_instances.h"
#include "core/math/random.h"
#include "core/math/rotation.h"
#include "core/anim/springs.h"
#include "render/view/records.h"
#include "ui/panels/text_panel.h"
#include "ui/panels/boards.h"
#include "ui/panels/models.h"

namespace {
// Compared with the distance text_panel_spring_to returns. The spring closes in ever more slowly,
// so arrival is a range, not zero.
constexpr float kArriveDistance = 0.2f;
// Nearer than this the spring leaves the panel where it is, which also keeps it from dividing by a
// distance close to zero.
constexpr float kSpringRest = 1.0f / 1024.0f;
constexpr float kRevealFloor = 0.015625f;
constexpr float kFlapThreshold = 0.02443461f;  // 1.4 degrees
constexpr float kSlideThreshold = 0.03f;
constexpr float kOpenSnap = 0.05f;
// Counted in updates: 60 steps of 1/60 s make the closing last one second.
constexpr uint32_t kCloseUpdates = 60;
const Vec4 kFocusPoint{0.0f, -0.9875f, 0.0f, 0.0f};

TextPanelView g_panel_view{{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}, 0.4142f, 0.4142f, 16.0f / 9.0f};
// The aspect the panels last worked out their base for. It starts at 0, which no real display has,
// so the first updates recompute base.
float g_panel_view_aspect_seen = 0.0f;

// The factor is about 2^-32, so a 32-bit draw lands between lo and hi; a draw of 2147483648 gives
// the midpoint. Rounding to float can yield hi itself. The calls advance the shared g_rand_state,
// so adding or reordering them changes later draws.
float panel_random_range(float lo, float hi) {
  return lo + (hi - lo) * static_cast<float>(rand_next(&g_rand_state)) * 2.3283064e-10f;
}

// A uniform z with a uniform angle spreads directions evenly over the sphere. The ring's radius at
// height z is r, for example 0.8 at z = 0.6; fmax keeps rounding from putting a negative number
// under the root.
Vec4 panel_random_direction(float amplitude) {
  const float z = panel_random_range(-1.0f, 1.0f);
  const float a = panel_random_range(-kMathPi, kMathPi);
  const float r = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
  return Vec4{r * std::cos(a) * amplitude, r * std::sin(a) * amplitude, z * amplitude, 0.0f};
}

// Starts a unit phasor at a random angle and stores the cosine and sine of its step, so that
// turning it later needs no trigonometry. A step of 0.020944 rad takes about 300 updates, or 5 s,
// for a full turn.
void panel_phasor_draw(TextPanelPhasor* phasor, Vec4* vector, float step_lo, float step_hi, float amp_lo, float amp_hi) {
  const float step = panel_random_range(step_lo, step_hi);
  const float phase = panel_random_range(-kMathPi, kMathPi);
  phasor->re = std::cos(phase);
  phasor->im = std::sin(phase);
  phasor->cos_step = std::cos(step);
  phasor->sin_step = std::sin(step);
  *vector = panel_random_direction(panel_random_range(amp_lo, amp_hi));
}

// Complex multiplication by the step. The old re is still needed for im, so the new one waits in a
// local. Nothing renormalizes the phasor; its length stays 1 apart from rounding.
void panel_phasor_turn(TextPanelPhasor* phasor) {
  const float re = phasor->re * phasor->cos_step - phasor->im * phasor->sin_step;
  phasor->im = phasor->re * phasor->sin_step + phasor->im * phasor->cos_step;
  phasor->re = re;
}

// Takes the real parts alone, so a vector swings between plus and minus itself as its phasor
// turns. The sum can't be longer than the four amplitudes together.
Vec4 panel_phasor_sum(const TextPanelPhasor phasor[4], const Vec4 vec[4]) {
  Vec4 s{0.0f, 0.0f, 0.0f, 0.0f};
  for (int i = 0; i < 4; ++i) {
    s.x += phasor[i].re * vec[i].x;
    s.y += phasor[i].re * vec[i].y;
    s.z += phasor[i].re * vec[i].z;
  }
  return s;
}

// One critically damped step of x (an offset from the goal) with one factor.
void panel_damp(float* x_values, float* values, float width, float height, float epsilon) {
  // Here width is the spring's rate, height the time step and epsilon the decay over that step.
  // With epsilon equal to e^(-width * height), as in panel_step_reveal_amount, the step is exact.
  // The speed line needs the new offset, so the order of the two assignments matters.
  const float u = width * *x_values + *values;
  *x_values = (*x_values + u * height) * epsilon;
  *values = u * epsilon - width * *x_values;
}

// The float is added to base afresh on each call and not stored in it, so the drift can't
// accumulate.
Vec4 panel_standing_target(const TextPanel* panel) {
  Vec4 t = vec4_plus(panel->base, panel_phasor_sum(panel->float_phasors, panel->float_vectors));
  t.w = 0.0f;
  return t;
}

// How far a focused item keeps of its distance to the focus point: narrower
// displays keep more of it; a display wider than 4:3 keeps what 4:3 does,
// since pulled closer the item would reach over the rows beside it.
float panel_display_focus_pull(float aspect) {
  // At 1:1 the formula gives 0.59. At 16:9 it gives 0.38, which max raises to 0.5, the value for
  // 4:3.
  return std::max(0.5f, 0.5f - 0.12f * ((aspect - 4.0f / 3.0f) * 2.25f));
}

// Leaving TEXT_PANEL_REVEAL_NONE is what stops text_panel_update from starting the reveal twice.
// Steps count from 1. The revolving kind waits at a quarter turn until its target becomes 0 here.
void panel_start_reveal(TextPanel* panel) {
  const TextPanelKindRow& kind = kTextPanelKinds[panel->kind];
  panel->reveal_phase = TEXT_PANEL_REVEAL_SWINGING;
  panel->reveal_step = 1;
  panel->swing = kind.reveal_style == TEXT_PANEL_REVEAL_SLIDE ? 1.0f : kMathPi;
  panel->swing_speed = 0.0f;
  if (panel->kind == 3) panel->swing_target = 0.0f;
}

// The wobble frame: forward axis from the orientation phasors; the world
// matrix from it, the scale, the position and the camera; the parts' places.
void panel_build_world(TextPanel* panel, const Mat34& wobble) {
  const TextPanelKindRow& kind = kTextPanelKinds[panel->kind];
  const float s = kind.scale;
  Mat34 m;
  for (int i = 0; i < 3; ++i) {
    const Vec4& r = wobble.r[i];
    // Negating the x and z columns together is a half turn about y, so the panel faces the other
    // way without being mirrored.
    m.r[i] = Vec4{-s * r.x, s * r.y, -s * r.z, 0.0f};
  }
  m.r[0].w = panel->current.x;
  m.r[1].w = panel->current.y;
  m.r[2].w = panel->current.z;
  Mat34 world;
  mat34_mul(g_panel_view.camera, m, &world);
  mat34_mul(panel->extra, world, &panel->world);
  // A kind with no parts also gets its first placement filled, because panel_build_effect_frames
  // reads it for all kinds.
  if (kind.parts < 2) {
    panel->part_placement[0] = panel->world;
    return;
  }
  Mat34& left = panel->part_placement[0];
  Mat34& right = panel->part_placement[1];
  mat34_translate_along_axes(&left, panel->world, Vec4{-panel->open_half_width, 0.0f, 0.0f, 0.0f});
  Mat34 mirrored = panel->world;
  for (int i = 0; i < 3; ++i) {
    // Flipping x and z together turns the right part half around its y axis; flipping x alone
    // would turn the part inside out.
    mirrored.r[i].x = -mirrored.r[i].x;
    mirrored.r[i].z = -mirrored.r[i].z;
  }
  // Mirrored x points the other way: moving along it by -w lands at +w.
  mat34_translate_along_axes(&right, mirrored, Vec4{-panel->open_half_width, 0.0f, 0.0f, 0.0f});
}

// The wobble amplitudes drawn in text_panel_begin add up to at most 0.06, so f stays within about
// 3.5 degrees of +z. That keeps it well away from the up vector, where the cross product would
// vanish. Larger amplitudes would need another look at this.
void panel_wobble_frame(const TextPanel* panel, Mat34* out) {
  Vec4 f = panel_phasor_sum(panel->wobble_phasors, panel->wobble_vectors);
  f.z += 1.0f;
  vec3_normalize_checked(&f, f);
  Vec4 x = vec4_cross3(Vec4{0.0f, 1.0f, 0.0f, 0.0f}, f);
  vec3_normalize_checked(&x, x);
  const Vec4 y = vec4_cross3(f, x);
  // Columns are the frame's axes.
  out->r[0] = Vec4{x.x, y.x, f.x, 0.0f};
  out->r[1] = Vec4{x.y, y.y, f.y, 0.0f};
  out->r[2] = Vec4{x.z, y.z, f.z, 0.0f};
}

// Runs once per update, after panel_build_world has set the placements, so previous holds the
// placement of one update ago. Parts that were refused an instance are skipped.
void panel_place_parts(TextPanel* panel) {
  const TextPanelKindRow& kind = kTextPanelKinds[panel->kind];
  for (uint32_t i = 0; i < kind.parts; ++i) {
    ModelInstance* instance = panel->part_instance[i];
    if (!instance) continue;
    instance->previous = instance->current;
    instance->current = panel->part_placement[i];
  }
}

// Called while the phase is TEXT_PANEL_REVEAL_SWINGING. The placements were built earlier in the
// same update, so a change of open_half_width shows in the next one.
void panel_step_reveal(TextPanel* panel) {
  const TextPanelKindRow& kind = kTextPanelKinds[panel->kind];
  if (panel->kind == 1 || panel->kind == 2) {
    const float goal = kind.width * 0.5f;
    math_smooth_damp(&panel->open_half_width, &panel->open_velocity, panel->open_half_width, panel->open_velocity, goal,
                     15.0f, kTextPanelStep);
    // The damped approach has an endless tail; the snap ends it on the exact half width and clears
    // the leftover speed.
    if (std::fabs(panel->open_half_width - goal) < kOpenSnap) {
      panel->open_half_width = goal;
      panel->open_velocity = 0.0f;
    }
  }
  // One swing runs per step, beginning at step 1, so a kind with 4 reveal steps makes 3 swings.
  // When swing falls to its threshold, the step count rises and swing goes back to its start value
  // for the next one.
  if (panel->reveal_step < kind.reveal_steps) {
    const bool slide = kind.reveal_style == TEXT_PANEL_REVEAL_SLIDE;
    const float w = slide ? 3.0f : 5.0f;
    const float e = slide ? 0.81873075f : 0.71653131f;  // e^-0.2, e^-1/3
    panel_damp(&panel->swing, &panel->swing_speed, w, kTextPanelStep, e);
    if (panel->swing <= (slide ? kSlideThreshold : kFlapThreshold)) {
      panel->reveal_step += 1;
      panel->swing = slide ? 1.0f : kMathPi;
      panel->swing_speed = 0.0f;
    }
  }
  // Tested after the count may have risen, so the last swing opens the panel in the same update. A
  // kind with a single step opens at once.
  if (panel->reveal_step >= kind.reveal_steps) panel->reveal_phase = TEXT_PANEL_REVEAL_OPEN;
}

// While swinging, the goal follows the step: with 4 steps, step 1 aims at 0.25, but at 0.5 for the
// revolving kind, which runs one step ahead. Once the phase is open the goal is 1.
void panel_step_reveal_amount(TextPanel* panel) {
  const TextPanelKindRow& kind = kTextPanelKinds[panel->kind];
  const float steps = static_cast<float>(kind.reveal_steps);
  float goal = 1.0f;
  if (panel->reveal_phase == TEXT_PANEL_REVEAL_SWINGING) {
    if (panel->kind != 3)
      goal = static_cast<float>(panel->reveal_step) / steps;
    else if (panel->reveal_step < kind.reveal_steps)
      goal = static_cast<float>(panel->reveal_step + 1) / steps;
  }
  float x = panel->reveal - goal;
  // The time step is 1 here, so reveal_velocity is per update, while swing_velocity below is per
  // second.
  panel_damp(&x, &panel->reveal_velocity, kind.reveal_stiffness, 1.0f, std::exp(-kind.reveal_stiffness));
  // The floor keeps the lines' planes, whose width or height is multiplied by reveal, from
  // collapsing to nothing.
  panel->reveal = std::fmax(goal + x, kRevealFloor);
  if (panel->kind == 3) {
    float a = panel->swing_angle - panel->swing_target;
    // The factor is e^(-10.472 / 60). Before the reveal starts, angle and target are equal and the
    // speed is 0, so nothing moves.
    panel_damp(&a, &panel->swing_velocity, 10.472f, kTextPanelStep, 0.8398492f);
    panel->swing_angle = panel->swing_target + a;
  }
}

// box_clock holds the time within the current wave and box_waves the number of full periods. The
// loop handles several periods in one step and needs particle_period above 0 to end. In closing no
// new waves are counted, and the clock just runs on.
void panel_step_effect_clocks(TextPanel* panel) {
  const TextPanelKindRow& kind = kTextPanelKinds[panel->kind];
  const bool closing = panel->state == TEXT_PANEL_CLOSING;
  panel->box_clock += kTextPanelStep;
  while (!closing && panel->box_clock >= kind.particle_period) {
    panel->box_waves += 1;
    panel->box_clock -= kind.particle_period;
  }
  panel->burst_clock += 1.0 / 60.0;
  // The start is dragged along until closing begins, so from then on burst_clock minus burst_start
  // is the time since closing.
  if (!closing) panel->burst_start = panel->burst_clock;
}

// Quarter and half turns of the first part's placement (the swing angle
// for the revolving kind) give the frames the standing particles come from.
void panel_build_effect_frames(TextPanel* panel) {
  const Mat34& base = panel->part_placement[0];
  if (panel->kind == 3) {
    // The two frames turn by opposite angles, as the two lines do in text_panel_line_planes.
    const float s = std::sin(panel->swing_angle), c = std::cos(panel->swing_angle);
    mat34_rotate_y_by_sincos(&panel->effect_frames[0], base, Vec4{s, s, s, s}, Vec4{c, c, c, c});
    mat34_rotate_y_by_sincos(&panel->effect_frames[1], base, Vec4{-s, -s, -s, -s}, Vec4{c, c, c, c});
    return;
  }
  // Sine 1 with cosine 0 is a quarter turn about z; sine 0 with cosine -1 below is a half turn
  // about y, applied to the first frame, which therefore has to be built first.
  mat34_rotate_z_by_sincos(&panel->effect_frames[0], base, Vec4{1, 1, 1, 1}, Vec4{0, 0, 0, 0});
  mat34_rotate_y_by_sincos(&panel->effect_frames[1], panel->effect_frames[0], Vec4{0, 0, 0, 0}, Vec4{-1, -1, -1, -1});
}

// The 60th update frees the panel and returns before anything else is written. Earlier ones fade
// it and slide the spring's target from the standing place to an exit further from the middle.
void panel_step_closing(TextPanel* panel) {
  panel->closing_updates += 1;
  if (panel->closing_updates >= kCloseUpdates) {
    text_panel_finish_close(panel);
    return;
  }
  const float t = static_cast<float>(panel->closing_updates) / static_cast<float>(kCloseUpdates);
  panel->closing_time = t;
  // The root holds the panel bright for longer: halfway through, fade is still about 0.71.
  panel->fade = std::sqrt(1.0f - t);
  const float lift = 0.2f * panel->base.z * g_panel_view.sy;
  // The exit lies on the side of the middle the panel already stands on: base.y of 1 with a lift
  // of 0.8 gives 1.8, and -1 gives -1.8.
  const Vec4 exit{panel->base.x, panel->base.y >= 0.0f ? panel->base.y + lift : panel->base.y - lift, -5.0f, 0.0f};
  const Vec4 standing = panel_standing_target(panel);
  Vec4 target;
  vec4_lerp(standing, exit, &target, std::fmin(t, 1.0f));
  target.w = 0.0f;
  text_panel_spring_to(panel, target);
}
}  // namespace

void text_panels_set_view(const TextPanelView& view) { g_panel_view = view; }
const TextPanelView& text_panels_view() { return g_panel_view; }

// sx and sy are half the view's extent at depth 1, so a place scales with its depth. p.k is halved
// before the tangent, which makes it a full angle. When the projection flips x, x_sign turns
// placements round to match.
void text_panels_follow_view(const ViewRecord& view) {
  const ViewParams& p = view.params;
  const float t = std::tan(p.k * 0.5f);
  g_panel_view.camera = view.camera;
  g_panel_view.sy = t * (p.top - p.bottom) * 0.5f;
  g_panel_view.sx = t * (p.right - p.left) * 0.5f * p.aspect;
  g_panel_view.aspect = p.aspect;
  g_panel_view.x_sign = view.projection.r[0].x < 0.0f ? -1.0f : 1.0f;
}

Vec4 text_panel_map_place(float x_value, float y_value, float z_value, const TextPanelView& view) {
  return Vec4{x_value * view.sx * z_value * view.x_sign, y_value * view.sy * z_value, z_value, 0.0f};
}

// Starts entry_offset beyond one edge of the view and takes the other coordinate as
// text_panel_map_place does, so the flight runs along one axis. With sy 0.4, depth 10 and an
// offset of 1, the start from below is y = -5.
Vec4 text_panel_entry_start(int32_t side, float x_value, float y_value, float z_value, float entry_offset, const TextPanelView& view) {
  switch (side) {
    case TEXT_PANEL_FROM_BELOW:
      return Vec4{x_value * view.sx * z_value * view.x_sign, -(view.sy * z_value) - entry_offset, z_value, 0.0f};
    case TEXT_PANEL_FROM_LEFT:
      return Vec4{-(entry_offset + view.sx * z_value) * view.x_sign, y_value * view.sy * z_value, z_value, 0.0f};
    case TEXT_PANEL_FROM_RIGHT:
      return Vec4{(entry_offset + view.sx * z_value) * view.x_sign, y_value * view.sy * z_value, z_value, 0.0f};
    // Any side not listed above enters from the top.
    default: return Vec4{x_value * view.sx * z_value * view.x_sign, view.sy * z_value + entry_offset, z_value, 0.0f};
  }
}

// Damps the distance to the target as a single number and moves the panel along the line between
// them. The result is the distance left, which is negative if the speed carries the panel past the
// target. spring_velocity is that distance's rate per second, negative while approaching.
float text_panel_spring_to(TextPanel* panel, const Vec4& target) {
  const Vec4 off = vec4_minus(panel->current, target);
  const float d = std::sqrt(vec4_dot3(off, off));
  if (d < kSpringRest) return d;
  // Focus outranks the state, so a focused panel follows fastest; an idle one trails its float
  // loosely.
  const float w = panel->focused ? 60.0f : (panel->state == TEXT_PANEL_IDLE ? 6.0f : 15.0f);
  const float e = std::exp(-w / 60.0f);
  const float u = d * w + panel->spring_velocity;
  // From rest at distance 1 with w = 15, e is 0.779 and u is 15, so d2 becomes 0.974 and the speed
  // about -2.92.
  const float d2 = (u / 60.0f + d) * e;
  panel->spring_velocity = u * e - w * d2;
  const float k = d2 / d;
  panel->current = Vec4{target.x + off.x * k, target.y + off.y * k, target.z + off.z * k, 0.0f};
  return d2;
}

void text_panel_begin(TextPanel* panel) {
  const TextPanelKindRow& kind = kTextPanelKinds[panel->kind];
  // Acts on a free panel alone; a call on a live one does nothing. The kind, the entry side and x,
  // y, z must be set beforehand.
  if (panel->state == TEXT_PANEL_FREE) {
    panel_phasor_draw(&panel->float_phasors[0], &panel->float_vectors[0], 0.020944f, 0.041888f, 0.05f, 0.1f);
    panel_phasor_draw(&panel->float_phasors[1], &panel->float_vectors[1], 0.020944f, 0.041888f, 0.05f, 0.1f);
    panel_phasor_draw(&panel->float_phasors[2], &panel->float_vectors[2], 0.010472f, 0.020944f, 0.025f, 0.05f);
    panel_phasor_draw(&panel->float_phasors[3], &panel->float_vectors[3], 0.010472f, 0.026180f, 0.025f, 0.05f);
    // The wobble turns faster than the float: these two take 60 to 100 updates for a turn, the
    // next two 100 to 150.
    panel_phasor_draw(&panel->wobble_phasors[0], &panel->wobble_vectors[0], 0.062832f, 0.104720f, 0.01f, 0.02f);
    panel_phasor_draw(&panel->wobble_phasors[1], &panel->wobble_vectors[1], 0.062832f, 0.104720f, 0.01f, 0.02f);
    panel_phasor_draw(&panel->wobble_phasors[2], &panel->wobble_vectors[2], 0.041888f, 0.062832f, 0.005f, 0.01f);
    panel_phasor_draw(&panel->wobble_phasors[3], &panel->wobble_vectors[3], 0.041888f, 0.062832f, 0.005f, 0.01f);
    panel->seed = rand_next(&g_rand_state);
    panel->age = 0.0f;
    panel->focused = panel->previous_focused = panel->activated = 0;
    panel->open_half_width = 0.25f;
    panel->open_velocity = 0.0f;
    panel->swing_angle = panel->swing_target = -kMathPi * 0.5f;
    panel->swing_velocity = 0.0f;
    // Half the plane height apart, so the revolving kind's two lines, each half as high as the
    // plane, meet in the middle.
    panel->line_offsets[0] = kind.plane_height * 0.25f;
    panel->line_offsets[1] = -kind.plane_height * 0.25f;
    for (uint32_t i = 0; i < kTextPanelMaxParts; ++i) {
      panel->part_rotation[i] = Quat{0.0f, 0.0f, 0.0f, 1.0f};
      panel->part_speed[i] = 0.0f;
    }
    panel->current = text_panel_entry_start(panel->entry_side, panel->x, panel->y, panel->z, kind.entry_offset,
                                            g_panel_view);
    panel->base = text_panel_map_place(panel->x, panel->y, panel->z, g_panel_view);
    panel->spring_velocity = 0.0f;
    // panel_build_world multiplies by extra, so it has to be set before the first build.
    mat34_identity(&panel->extra);
    Mat34 wobble;
    panel_wobble_frame(panel, &wobble);
    panel_build_world(panel, wobble);
    text_panel_acquire_parts(panel);
    // Reveal reset.
    panel->reveal = kRevealFloor / static_cast<float>(kind.reveal_steps);
    panel->reveal_velocity = 0.0f;
    panel->reveal_step = 0;
    panel->swing = panel->swing_speed = 0.0f;
    // Needs the first part's placement and swing_angle, both set above.
    panel_build_effect_frames(panel);
    panel->box_clock = 0.0f;
    panel->box_waves = 0;
    panel->burst_clock = panel->burst_start = 0.0;
    panel->effect_seeds[0] = rand_next(&g_rand_state);
    panel->effect_seeds[1] = rand_next(&g_rand_state);
    panel->state = TEXT_PANEL_APPEARING;
    panel->reveal_phase = TEXT_PANEL_REVEAL_NONE;
  }
}

// The order matters: the spring moves the panel, the world is built from its new position, and the
// parts and effect frames are taken from that world.
void text_panel_update(TextPanel* panel) {
  panel->age += kTextPanelStep;
  for (TextPanelPhasor& p : panel->float_phasors) panel_phasor_turn(&p);
  // The seen aspect is written after all panels have moved, so each one notices the change. The
  // new base replaces the one settled on at arrival.
  if (g_panel_view.aspect != g_panel_view_aspect_seen)
    panel->base = text_panel_map_place(panel->x, panel->y, panel->z, g_panel_view);
  Vec4 target = panel_standing_target(panel);
  if (panel->focused) {
    const float k = panel_display_focus_pull(g_panel_view.aspect);
    // With k = 0.5 the panel stands halfway between its floating place and the focus point.
    target = Vec4{kFocusPoint.x + k * (target.x - kFocusPoint.x), kFocusPoint.y + k * (target.y - kFocusPoint.y),
                  kFocusPoint.z + k * (target.z - kFocusPoint.z), 0.0f};
  }
  switch (panel->state) {
    case TEXT_PANEL_APPEARING:
      // The flight heads for base itself, without float or focus pull.
      if (text_panel_spring_to(panel, panel->base) <= kArriveDistance) {
        // Arrival is declared up to 0.2 short, so base moves to where the panel is and the float
        // starts from there.
        panel->base = panel->current;
        panel->state = TEXT_PANEL_IDLE;
        if (panel->reveal_phase == TEXT_PANEL_REVEAL_NONE) panel_start_reveal(panel);
      }
      break;
    case TEXT_PANEL_SHOWN:
      if (text_panel_spring_to(panel, target) <= kArriveDistance) {
        panel->state = TEXT_PANEL_IDLE;
        if (panel->reveal_phase == TEXT_PANEL_REVEAL_NONE) panel_start_reveal(panel);
      }
      break;
    case TEXT_PANEL_IDLE: text_panel_spring_to(panel, target); break;
    case TEXT_PANEL_CLOSING: panel_step_closing(panel); break;
    default: break;
  }
  // Tested again because panel_step_closing may just have freed the panel and released its
  // instances.
  if (panel->state != TEXT_PANEL_FREE) {
    for (TextPanelPhasor& p : panel->wobble_phasors) panel_phasor_turn(&p);
    Mat34 wobble;
    panel_wobble_frame(panel, &wobble);
    text_panel_orient_parts(panel, wobble);
    panel_build_world(panel, wobble);
    panel_place_parts(panel);
    if (panel->reveal_phase == TEXT_PANEL_REVEAL_SWINGING) panel_step_reveal(panel);
    text_panel_pose_parts(panel);
    panel_step_reveal_amount(panel);
    // During closing the frames stay where they last were, so the particles' source doesn't follow
    // the panel out.
    if (panel->state != TEXT_PANEL_CLOSING) panel_build_effect_frames(panel);
    panel_step_effect_clocks(panel);
    if (panel->reveal_phase != TEXT_PANEL_REVEAL_NONE) text_panel_update_lines(panel);
    text_panel_update_glint(panel);
  }
  panel->previous_focused = panel->focused;
  // Focus lasts for one update; whoever wants it must set it again before the next.
  panel->focused = 0;
  panel->previous_state = panel->state;
  panel->previous_reveal_phase = panel->reveal_phase;
}

// Called once per update after every panel moved.
void text_panels_note_view_seen() { g_panel_view_aspect_seen = g_panel_view.aspect; }

// Handles are cleared even when there is no release function, so a second call finds no boards to
// release. The table depends on the kind, which must not change before this.
void text_panel_finish_close(TextPanel* panel) {
  const TextPanelBoardOps& ops = text_panels_board_ops();
  panel->idle_animation = 0;
  panel->glint = TextPanelGlint{};
  for (uint32_t i = 0; i < kTextPanelMaxLines; ++i) {
    TextPanelLine& line = panel->lines[i];
    if (line.board.value && ops.release) ops.release(text_panel_board_table(panel->kind, i), line.board);
    line.board = GenHandle{};
  }
  text_panel_release_parts(panel);
  // A panel freed from another state keeps its extra matrix here; text_panel_begin resets it in
  // either case.
  if (panel->state == TEXT_PANEL_CLOSING) mat34_identity(&panel->extra);
  panel->state = TEXT_PANEL_FREE;
}

// Returns how many planes it wrote; further entries of out are left untouched. The first two
// columns of a plane are half extents, so a square from -1 to 1 covers the full size.
uint32_t text_panel_line_planes(const TextPanel* panel, Mat34 out[kTextPanelMaxLines]) {
  const TextPanelKindRow& kind = kTextPanelKinds[panel->kind];
  const Vec4 offset{kind.plane_offset[0], kind.plane_offset[1], kind.plane_offset[2], 0.0f};
  if (panel->kind == 3) {
    const float s = std::sin(panel->swing_angle), c = std::cos(panel->swing_angle);
    for (uint32_t i = 0; i < 2; ++i) {
      // The first line turns one way, the second the other.
      const float si = i == 0 ? s : -s;
      Mat34 local;
      local.r[0] = Vec4{c * kind.width * 0.5f, 0.0f, si, offset.x};
      local.r[1] = Vec4{0.0f, kind.plane_height * 0.25f, 0.0f, offset.y + panel->line_offsets[i]};
      local.r[2] = Vec4{-si * kind.width * 0.5f, 0.0f, c, offset.z};
      mat34_mul(panel->world, local, &out[i]);
    }
    return 2;
  }
  float w = kind.width * panel->reveal;
  float h = kind.plane_height;
  if (kind.parts == 2) {
    const Vec4 a{panel->part_placement[0].r[0].w, panel->part_placement[0].r[1].w, panel->part_placement[0].r[2].w, 0};
    const Vec4 b{panel->part_placement[1].r[0].w, panel->part_placement[1].r[1].w, panel->part_placement[1].r[2].w, 0};
    const Vec4 d = vec4_minus(a, b);
    // The placements already carry the kind's scale, and panel->world applies it again below, so
    // it is divided out here.
    w = std::sqrt(vec4_dot3(d, d)) / kind.scale;
    // With two parts the width comes from the gap between them, so reveal drives the height
    // instead.
    h = kind.plane_height * panel->reveal;
  }
  Mat34 local;
  local.r[0] = Vec4{w * 0.5f, 0.0f, 0.0f, offset.x};
  local.r[1] = Vec4{0.0f, h * 0.5f, 0.0f, offset.y};
  local.r[2] = Vec4{0.0f, 0.0f, 1.0f, offset.z};
  mat34_mul(panel->world, local, &out[0]);
  return 1;
}
