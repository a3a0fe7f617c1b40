// The particle backdrop along a panel's edges: each edge of the panel's rect,
// carried onto the plane in front of the UI camera, emits one instance of
// each of the style's emitters, spread over the edge by its spawn box.
#include <cmath>

#include "core/math/random.h"
#include "fx/particles/emitter_instance.h"
#include "render/view/cameras.h"
#include "ui/draw/calls.h"

namespace {

constexpr double kBackdropTimeOffset = 10.0;  // emitters run from open time + 10
constexpr float kBackdropMinEdge = 0x1p-10f;

}  // namespace

float ui_plane_half_height() {
  const float fov = g_cam_aux.enabled ? g_cam_aux.view.params.k : g_cam_main_view.params.k;
  if (!(fov > 0.0f && fov < 3.1f)) return kUiPlaneHalfHeight;
  return kUiPlaneDistance * std::tan(fov * 0.5f);
}

uint32_t ui_backdrop_edges(const float ndc[4], float aspect, float half_height, UiBackdropEdge out[4]) {
  const float h = half_height, w = half_height * aspect;
  const float l = ndc[0] * w, t = ndc[1] * h, r = ndc[2] * w, b = ndc[3] * h;
  // Top, right, bottom, left, each running clockwise with its outward normal.
  const float ends[4][4] = {{l, t, r, t}, {r, t, r, b}, {r, b, l, b}, {l, b, l, t}};
  for (uint32_t e = 0; e < 4; ++e) {
    const float dx = ends[e][2] - ends[e][0], dy = ends[e][3] - ends[e][1];
    const float len = std::sqrt(dx * dx + dy * dy);
    UiBackdropEdge& o = out[e];
    o.length = len;
    const float ux = len > 0.0f ? dx / len : 1.0f, uy = len > 0.0f ? dy / len : 0.0f;
    // Columns: along the edge, outward (the edge turned a quarter left), toward
    // the camera; centred on the edge.
    o.transform.r[0] = Vec4{ux, -uy, 0.0f, (ends[e][0] + ends[e][2]) * 0.5f};
    o.transform.r[1] = Vec4{uy, ux, 0.0f, (ends[e][1] + ends[e][3]) * 0.5f};
    o.transform.r[2] = Vec4{0.0f, 0.0f, 1.0f, kUiPlaneDistance};
  }
  return 4;
}

uint32_t ui_spawn_panel_backdrop(const UiPanelFrame& frame, int32_t count, DrawLayer* layer) {
  if (!frame.style || !layer || !g_gfx_layers) return 0;
  const UiPanelStyle& s = *frame.style;
  if (!s.emitters[0] && !s.emitters[1] && !s.emitters[2]) return 0;
  UiBackdropEdge edges[4];
  ui_backdrop_edges(frame.ndc, g_ui_screen.aspect > 0.0f ? g_ui_screen.aspect : 1.0f, ui_plane_half_height(), edges);
  RandState rng;
  rand_seed_taus88(frame.seed, &rng);
  const uint32_t layer_index = uint32_t(layer - g_gfx_layers);
  uint32_t spawned = 0;
  for (const UiBackdropEdge& e : edges) {
    for (uint32_t i = 0; i < 3; ++i) {
      const EmitterDesc* desc = s.emitters[i];
      if (!desc) continue;
      const uint32_t seed = rand_next(&rng);
      if (i == 0 && !(e.length > kBackdropMinEdge)) continue;
      EmitterInstance* inst = fx_spawn_emitter(e.transform, desc, seed, frame.open_time + kBackdropTimeOffset);
      if (!inst) return spawned;
      inst->switch_time = frame.close_start + kBackdropTimeOffset;
      inst->end_time = frame.close_start + kBackdropTimeOffset;
      inst->header.order = ui_sort_particles(count);
      if (i == 0) {
        // Longer edges emit more: the rate scales with the length.
        fx_set_instance_time(inst, desc->emit_rate * e.length);
        const Vec4 box[2] = {{-0.5f * e.length, 0.0f, 0.0f, 0.0f}, {0.5f * e.length, 0.0f, 0.0f, 0.0f}};
        fx_write_spawn_boxes(inst, box);
      }
      fx_submit_emitter(inst, layer_index);
      ++spawned;
    }
  }
  return spawned;
}
