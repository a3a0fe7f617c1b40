// The environment draw class's passes: each command's four point-sprite
// passes and its glint pass through the dynamic vertex buffer, and the two
// draw calls they end in.
#include <algorithm>

#include "core/memory/arena.h"
#include "core/math/mat44.h"
#include "env/scene/draw.h"
#include "render/device/lifecycle.h"
#include "render/draw/commands.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/layer_passes.h"
#include "render/device/state_shadow.h"
#include "render/device/target_stack.h"
#include "render/textures/table.h"
#include "render/view/records.h"

namespace {

constexpr uint32_t kEnvStateMaskBits = 0x1FFFF0u;  // the low word's render-state fields
constexpr uint32_t kEnvSizeRegister = 32;
// The glint pair's instance colour: white, the vertices carry the colour.
constexpr uint32_t kEnvInstanceColourRegister = 9;

// The pair, declaration, states, transform and texture both draws share.
bool env_prepare_draw(EnvDrawCache* cache, uint32_t low, uint32_t high, const Mat34& world) {
  // Everything that can fail is checked before any device state or the cache changes, so a refused
  // draw leaves both as the previous draw left them.
  const ViewRecord* view = gfx_current_view();
  const ShaderPair* pair = nullptr;
  GpuVertexDecl* decl = nullptr;
  if (!view || !g_gfx_dynamic.vertices || !gfx_resolve_words(DrawStateWords{low, high}, &pair, &decl)) return false;
  // Declaration and shader pair are set together when either differs, and the cache then records
  // both.
  if (cache->pair != pair || !(cache->decl == *decl)) {
    gfx_set_vertex_decl(*decl);
    gfx_bind_shader_pair(pair);
    cache->pair = pair;
    cache->decl = *decl;
  }
  // Going from the point low word 0x24111 to the glint word 0x20184 gives a difference of 0x4095,
  // masked to 0x4090, so only those fields are applied. With no states set yet the full mask is
  // used.
  if (const uint32_t diff = (low ^ cache->low) & kEnvStateMaskBits; diff || !cache->states_set)
    gfx_apply_state_mask(RenderStateWord{low}, cache->states_set ? diff : kEnvStateMaskBits);
  cache->low = low;
  cache->high = high;
  cache->states_set = true;
  Mat44 clip;
  mat44_mul_mat34(view->view_projection, world, &clip);
  gpu_set_vs_constants(gfx_dev(), 0, &clip.r[0].x, 4);
  // The low 11 bits of the high word are the texture number: 0x041880D5 gives 0xD5 = 213, and a
  // point word with 286 ORed in gives 286.
  tex_bind_ref(tex_get(high & 0x7FF), 0);
  return true;
}

// 2 x the target's pixel height x the vertical projection scale / the
// height of the view's box: a unit size at unit depth in pixels.
float env_point_size_scale() {
  // With no bound target, or a viewport height of 0, the back buffer's height is used; a box
  // without positive height counts as 2, which also avoids dividing by zero. A height of 720, a
  // projection scale of 1.5 and a box of 2 give 2 x 720 x 1.5 / 2 = 1080.
  const ViewRecord* view = gfx_current_view();
  const TargetBinding* top = gfx_top_targets();
  float pixels = float(g_gfx_device.params.back_buffer_height);
  float box = 2.0f;
  if (top) {
    if (top->viewport.height) pixels = float(top->viewport.height);
    if (top->box_max.y - top->box_min.y > 0.0f) box = top->box_max.y - top->box_min.y;
  }
  return view ? 2.0f * pixels * view->projection.r[1].y / box : 0.0f;
}

// Returns null for an item without a command, data or material. The pass functions rely on this
// and read the material without checking again.
const EnvDrawCommand* env_run_command(const DrawItem& item) {
  const auto* command = reinterpret_cast<const EnvDrawCommand*>(item.record());
  return command && command->data && command->data->material ? command : nullptr;
}

// One point pass: at most one lock's worth of vertices, written in place.
bool env_draw_point_pass(const EnvPassGeometry* geometry, const EnvDrawCommand* command, void* state, uint32_t pass,
                         uint32_t total, const EnvPassFrame& frame, EnvDrawCache* cache) {
  const EnvMaterial& m = *command->data->material;
  // A lock holds 4194304 / 20 = 209715 points. Points beyond that are dropped, not split over a
  // second lock.
  const uint32_t budget = std::min(total, kEnvPointsPerLock);
  const DynamicRange range = gfx_alloc_vertices(budget * kEnvPointVertexBytes);
  auto* out = static_cast<EnvPointVertex*>(gfx_lock_dynamic_vertices(range));
  if (!out) return false;
  // The outer min limits the number drawn, not what is written: write_points must itself keep to
  // the budget, the size of the locked range.
  const uint32_t written = std::min(geometry->write_points(command, state, pass, out, budget), budget);
  // Unlocks before the draw, and also when nothing was written.
  gfx_unlock_dynamic_vertices();
  // The texture number can simply be ORed in because the low 11 bits of the shared high word are
  // zero. A material with other words must keep them clear.
  return written &&
         env_draw_point_sprites(written, range.offset, cache, m.point_low, m.point_high | m.pass_textures[pass],
                                frame.point_world, frame.size_factor);
}

// The glint pass: as many crosses as the free space of the buffer holds,
// built in scratch and copied in.
bool env_draw_glint_pass(const EnvPassGeometry* geometry, const EnvDrawCommand* command, void* state,
                         uint32_t total, const EnvPassFrame& frame, EnvDrawCache* cache) {
  const ViewRecord* view = gfx_current_view();
  if (!view || !geometry->glint_points || !g_gfx_dynamic.vertices) return false;
  const DynamicRange chunk = gfx_reserve_vertex_chunk(4, kGfxFrameLimits.vertex_chunk_request);
  // A cross takes 12 x 20 = 240 bytes, so a chunk of 1000 bytes holds 4 and further glints are
  // dropped.
  const uint32_t budget = std::min(total, chunk.size / kEnvGlintBytes);
  if (!budget) return false;
  // Not freed here: env_draw_passes restores the arena mark after the command.
  auto* points = arena_scratch_array<EnvGlintPoint>(budget);
  const uint32_t n = std::min(geometry->glint_points(command, state, points, budget), budget);
  // The crosses that show are counted first, then built in the locked range.
  const uint32_t kept = env_keep_drawn_glints(points, n, *view);
  // This must equal what env_build_glint_quads writes. Both functions apply the same size test
  // with the same view, so 3 kept points give 36 vertices and 720 bytes exactly.
  const uint32_t count = kept * kEnvGlintVertices;
  if (!count) return false;
  const uint32_t bytes = count * uint32_t(sizeof(EnvGlintVertex));
  auto* out = static_cast<EnvGlintVertex*>(gfx_lock_dynamic_vertices(DynamicRange{chunk.offset, bytes}));
  if (!out) return false;
  env_build_glint_quads(out, points, kept, *view);
  gfx_unlock_dynamic_vertices();
  // The cursor moves by the bytes used, not by the whole chunk, and the early returns above do not
  // move it.
  gfx_advance_vertex_cursor(bytes);
  const EnvMaterial& m = *command->data->material;
  return env_draw_triangles(count, chunk.offset, cache, m.glint_low, m.glint_high, frame.glint_world);
}

}  // namespace

bool env_draw_point_sprites(uint32_t vertex_count, uint32_t offset, EnvDrawCache* cache, uint32_t low,
                            uint32_t high, const Mat34& world, float size_factor) {
  if (!vertex_count || !env_prepare_draw(cache, low, high, world)) return false;
  GpuDevice* dev = gfx_dev();
  // The size scale sits in the z lane; size_factor lets a geometry scale its points per command.
  const float size[4] = {0.0f, 0.0f, env_point_size_scale() * size_factor, 0.0f};
  gpu_set_vs_constants(dev, kEnvSizeRegister, size, 1);
  gfx_device_state(GPU_RS_POINTSPRITEENABLE, 1);
  gpu_set_stream_source(dev, 0, g_gfx_dynamic.vertices, offset, kEnvPointVertexBytes);
  gpu_draw(dev, GPU_PT_POINTLIST, 0, vertex_count);
  // Switched off again at once so that the glint triangles, drawn through the same cache, do not
  // run with point sprites enabled.
  gfx_device_state(GPU_RS_POINTSPRITEENABLE, 0);
  return true;
}

bool env_draw_triangles(uint32_t vertex_count, uint32_t offset, EnvDrawCache* cache, uint32_t low, uint32_t high,
                        const Mat34& world) {
  if (vertex_count < 3 || !env_prepare_draw(cache, low, high, world)) return false;
  GpuDevice* dev = gfx_dev();
  const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  gpu_set_vs_constants(dev, kEnvInstanceColourRegister, white, 1);
  gpu_set_stream_source(dev, 0, g_gfx_dynamic.vertices, offset, uint32_t(sizeof(EnvGlintVertex)));
  // The count is in triangles: one cross of 12 vertices gives 4. A remainder below 3 vertices is
  // not drawn.
  gpu_draw(dev, GPU_PT_TRIANGLELIST, 0, vertex_count / 3);
  return true;
}

int env_draw_passes(const EnvPassGeometry* geometry, DrawItem* items, uint32_t count) {
  // The culling and point callbacks are required, while glint_points may be null and then only the
  // glint pass is left out.
  if (!geometry || !geometry->cull || !geometry->write_points) return 0;
  const EnvDrawCommand* first = nullptr;
  for (uint32_t i = 0; i < count && !first; ++i) first = env_run_command(items[i]);
  if (!first) return 0;
  // One application of the first command's point states for the whole run.
  const RenderStateWord point_word{first->data->material->point_low};
  gfx_apply_state_word(point_word);
  // The cache starts with the states just applied, so the first draw changes only what differs.
  // Its pair is still null, which makes that draw bind shaders and declaration.
  EnvDrawCache cache{};
  cache.low = point_word.bits;
  cache.high = first->data->material->point_high;
  cache.states_set = true;
  int draws = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const EnvDrawCommand* command = env_run_command(items[i]);
    if (!command) continue;
    // Marked per command, so scratch taken by the callbacks does not pile up over a long run. The
    // restore also runs when cull returns false.
    uint8_t* scratch = arena_scratch_mark();
    EnvPassTotals totals{};
    EnvPassFrame frame{};
    // Defaults for a cull that leaves parts of the frame unset: identity worlds and a size factor
    // of 1.
    mat34_identity(&frame.point_world);
    mat34_identity(&frame.glint_world);
    frame.size_factor = 1.0f;
    void* state = nullptr;
    if (geometry->cull(command, &totals, &frame, &state)) {
      // Each pass that draws adds 1, so a command adds at most 4 for its points and 1 for its
      // glints.
      for (uint32_t pass = 0; pass < kEnvPointPasses; ++pass)
        if (totals.points[pass])
          draws += env_draw_point_pass(geometry, command, state, pass, totals.points[pass], frame, &cache);
      if (totals.glints) draws += env_draw_glint_pass(geometry, command, state, totals.glints, frame, &cache);
    }
    arena_scratch_restore(scratch);
  }
  // Reverts the same word that was applied before the loop, even if later commands used other
  // materials, so the two calls stay paired.
  gfx_revert_state_word(point_word);
  return draws;
}
