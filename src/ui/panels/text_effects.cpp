// The particles a text panel draws each frame: two emitters trailing every
// part, the standing box waves and the appear burst from the effect frames.
#include "fx/particles/emitter_desc.h"
#include "fx/particles/emitter_instance.h"
#include "fx/preset_names.h"
#include "ui/led/draw.h"
#include "ui/led/waves.h"
#include "ui/panels/text_panel.h"

namespace {
// Indexed by panel->kind, so the entries must stay in the order of the kinds.
EmitterDesc* const kPanelBoxEmitters[kTextPanelKindCount] = {&panel_box_sign, &panel_box_plain, &panel_box_plain_2,
                                                             &panel_box_plain_3};
EmitterDesc* const kPanelBurstEmitters[kTextPanelKindCount] = {&panel_burst_sign, &panel_burst_plain,
                                                               &panel_burst_small, &panel_burst_plain};

// The product wraps modulo 2^32, and as the multiplier is odd, two different seeds never step to
// the same value. Seed 0 moves on to 1013904223.
uint32_t panel_next_seed(uint32_t seed) { return seed * 1664525u + 1013904223u; }

// The part's frame: its rotation on the instance's place, unscaled, moved to
// the kind's emitter origin.
Mat34 panel_part_frame(const TextPanel& panel, uint32_t part) {
  const TextPanelKindRow& kind = kTextPanelKinds[panel.kind];
  Mat34 rotation, frame;
  quat_to_mat34(&rotation, panel.part_rotation[part]);
  mat34_mul(panel.part_placement[part], rotation, &frame);
  // Takes the kind's scale back out of the axes: a scale of 0.5 gives a factor of 2. A scale of 0
  // falls back to 1 rather than dividing by zero. Each row's w is left alone.
  const float inv = kind.scale != 0.0f ? 1.0f / kind.scale : 1.0f;
  for (Vec4& r : frame.r) r.x *= inv, r.y *= inv, r.z *= inv;
  Mat34 out;
  // Comes after the unscaling, so the kind's scale does not stretch the offset.
  mat34_translate_along_axes(&out, frame, Vec4{kind.emitter_offset[0], kind.emitter_offset[1], kind.emitter_offset[2], 0});
  return out;
}

Mat34 panel_reveal_scaled(const Mat34& frame, float reveal) {
  Mat34 m = frame;
  for (Vec4& r : m.r) r.y *= reveal;
  return m;
}
}  // namespace

uint32_t text_panel_draw_effects(const TextPanel* panel) {
  const TextPanelKindRow& kind = kTextPanelKinds[panel->kind];
  const uint32_t layer = kLedPanelDrawLayers.main.layer;
  uint32_t spawned = 0;
  // Works on a copy: while panel->seed is unchanged, each draw repeats the same sequence and an
  // emitter keeps its seed from frame to frame.
  uint32_t seed = panel->seed;
  for (uint32_t part = 0; part < kind.parts; ++part) {
    const Mat34 frame = panel_part_frame(*panel, part);
    for (EmitterDesc* desc : {&panel_line_motes, &panel_line_points}) {
      // Stepped before the spawn is tried, so a failed spawn does not shift the seeds of the
      // emitters after it.
      seed = panel_next_seed(seed);
      if (EmitterInstance* m = fx_spawn_emitter(frame, desc, seed, panel->age)) {
        fx_submit_emitter(m, layer);
        ++spawned;
      }
    }
  }
  // Without a reveal only the trailing emitters are drawn; box waves and burst need one.
  if (panel->reveal_phase == TEXT_PANEL_REVEAL_NONE) return spawned;
  const Mat34 frames[2] = {panel_reveal_scaled(panel->effect_frames[0], panel->reveal),
                           panel_reveal_scaled(panel->effect_frames[1], panel->reveal)};
  const LedWaveTimer timer{panel->box_clock, panel->effect_seeds[0], panel->box_waves};
  // Centre and half extents from two opposite corners: 3 and 1 on an axis give centre 2 and half
  // extent 1. The extent is negative where corner 0 is the smaller.
  const LedWaveBox box{Vec4{(kind.box_corners[0][0] + kind.box_corners[1][0]) * 0.5f,
                            (kind.box_corners[0][1] + kind.box_corners[1][1]) * 0.5f,
                            (kind.box_corners[0][2] + kind.box_corners[1][2]) * 0.5f, 1.0f},
                       Vec4{(kind.box_corners[0][0] - kind.box_corners[1][0]) * 0.5f,
                            (kind.box_corners[0][1] - kind.box_corners[1][1]) * 0.5f,
                            (kind.box_corners[0][2] - kind.box_corners[1][2]) * 0.5f, 0.0f},
                       kind.particle_period, kind.wave_length};
  spawned += led_emit_box_particles(timer, layer, frames[0], frames[1], box, kPanelBoxEmitters[panel->kind]);
  spawned += led_emit_burst(panel->burst_start, panel->effect_seeds[1], kind.burst_count, 1.0f, layer, frames,
                            kPanelBurstEmitters[panel->kind]);
  return spawned;
}
