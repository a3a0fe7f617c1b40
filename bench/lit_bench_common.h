// What the lit material benchmarks share: the renderer made ready for the
// mesh material kinds, the view and scene lighting both halves draw under,
// a pair's GLSL from the pack for the plain half, and the interleaved run
// whose ratios take each side's median.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_times.h"
#include "core/math/mat34.h"
#include "materials/classes.h"
#include "platform/gpu/gpu_shader_payload.h"
#include "render/device/vertex_format.h"
#include "render/draw/items.h"
#include "render/draw/layer_passes.h"
#include "render/lighting/light_sets.h"
#include "render/mesh/layer.h"
#include "render/shaders/pack.h"
#include "render/view/records.h"
#include "support/renderer_state.h"

// Draw classes, material types and the mesh layer cleared, the mesh pack
// the kinds register from.
inline void lit_bench_reset_renderer() {
  gfx_clear_draw_classes();
  gfx_clear_material_types();
  gfx_reset_mesh_layer();
  mat_reset_classes();
  gfx_set_mesh_pack_source(gfx_builtin_mesh_pack());
}

// The other way round, after the benchmark's own buffers and textures: the
// view stack emptied, the kinds, mesh layer, material types and draw classes
// cleared, and the device detached and released.
inline void lit_bench_release_renderer(GpuDevice* dev) {
  gfx_reset_view_stack(nullptr);
  mat_reset_classes();
  gfx_set_mesh_pack_source(nullptr);
  gfx_reset_mesh_layer();
  gfx_clear_material_types();
  gfx_clear_draw_classes();
  render_detach_device();
  gpu_release_device(dev);
}

// The view both halves draw from, current, and lighting set 0 (white sun
// and a warm second row) as the draw routines read it; the set in use
// before goes to `saved_set`.
inline void lit_bench_set_view_and_sun(ViewRecord* view, int8_t* saved_set) {
  view->params = gfx_persp_params(1.2f, 1.0f, 1.0f, 40.0f);
  mat34_identity(&view->camera);
  gfx_init_view(view, view->params);
  gfx_build_view(view);
  gfx_reset_view_stack(view);
  *saved_set = g_gfx_scene.lighting_set;
  g_gfx_scene.lighting_set = 0;
  ViewLighting& l = g_gfx_scene.sets[0];
  l.ambient[0] = Vec4{0.3f, 0.3f, 0.3f, 1};
  l.light_colour[0] = Vec4{1, 1, 1, 1};
  l.ambient[1] = Vec4{0.25f, 0.2f, 0.3f, 1};
  l.light_colour[1] = Vec4{1, 0.9f, 0.8f, 1};
  mat34_identity(&l.light_matrix);
}

// Pair `pair` of the mesh pack: its two GLSL sources.
inline bool lit_bench_pair_sources(uint32_t pair, std::string* vs, std::string* ps) {
  ShaderPackView v;
  const ShaderFamilyData& f = kQuenUberShaderFamily;
  if (pair >= f.pair_count || !gfx_parse_shader_pack(f.blob, f.blob_size, &v)) return false;
  for (uint32_t i = 0; i < v.id_count; ++i) {
    if (v.id(i) != f.ids[pair]) continue;
    const uint32_t row = v.id_row(i);
    uint32_t size = 0;
    const uint8_t* code = v.shader_code(0, v.row_vs(row), &size);
    *vs = std::string(reinterpret_cast<const char*>(code) + kGpuShaderPayloadHeaderSize);
    code = v.shader_code(1, v.row_ps(row), &size);
    *ps = std::string(reinterpret_cast<const char*>(code) + kGpuShaderPayloadHeaderSize);
    return true;
  }
  return false;
}

// Every benchmark asked for, the repetitions of both sides interleaved so
// that a busy spell of the machine falls on both; flags given on the
// command line come after and win.
inline void lit_bench_run_interleaved(int argc, char** argv, BenchTimes* times) {
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + (argc > 0 ? 1 : 0), interleave);
  int count = int(args.size());
  args.push_back(nullptr);
  bench_run_drawing(&count, args.data(), times);
}

// The median of a run's repetitions (its name carries the run's settings
// after the benchmark's own), else its single time; 0 when it did not run.
inline double lit_bench_median_time(const BenchTimes& times, const std::string& run) {
  double single = 0;
  for (const auto& [key, t] : times.time) {
    if (key.rfind(run + "/", 0) != 0) continue;
    if (key.size() >= 7 && key.compare(key.size() - 7, 7, "_median") == 0) return t;
    const size_t tail = key.rfind('_');
    const std::string suffix = tail == std::string::npos ? "" : key.substr(tail);
    if (suffix != "_mean" && suffix != "_stddev" && suffix != "_cv") single = t;
  }
  return single;
}
