/*
 * Turns a run of draw items into device draws, leaving out state the previous item already set. A
 * new mesh must pass mdl_select_format before its streams are bound; mdl_bind_streams then returns
 * the vertex count its indexed draws use. The last mesh, vertex format and state word are
 * remembered within one call only, so a run starts by setting them afresh.
 */
#include "render/mesh/draw_loop.h"

#include "render/device/gpu_buffer.h"
#include "render/device/lifecycle.h"
#include "render/device/state_shadow.h"
#include "render/device/vertex_format.h"
#include "render/draw/items.h"
#include "render/mesh/layer.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"

namespace {

// Whether a mesh can be drawn with `pair`: a vertex stride, a first stream
// with a buffer, and indices when it is indexed. Sets the pair's declaration
// for the mesh's format when that differs from *last_format.
bool mdl_select_format(const MeshDrawData& mesh, const ShaderPair* pair, int* last_format) {
  const uint32_t stride = gfx_vertex_format_stride(mesh.vertex_format);
  if (!stride || !mesh.streams || !mesh.streams->count || !mesh.streams->streams[0].buffer) return false;
  if (mesh.flags & 1 && (!mesh.index_buffer || !mesh.index_buffer->indices)) return false;
  if (int(mesh.vertex_format) != *last_format) {
    GpuVertexDecl* decl = gfx_decl_slot_for_pair(pair, mesh.vertex_format);
    if (!decl || !*decl) return false;
    gfx_set_vertex_decl(*decl);
    *last_format = mesh.vertex_format;
  }
  return true;
}

// Binds a checked mesh's streams and indices; returns its vertex count.
uint32_t mdl_bind_streams(const MeshDrawData& mesh) {
  gfx_bind_vertex_streams(mesh.streams);
  const VertexStream& s0 = mesh.streams->streams[0];
  // The stream's own stride wins over the format's. The divisor cannot be zero, because
  // mdl_select_format turns down formats of stride 0. A 3200-byte buffer at stride 32 gives 100
  // vertices.
  const uint32_t stride = s0.stride ? s0.stride : gfx_vertex_format_stride(mesh.vertex_format);
  if (mesh.flags & 1) gpu_set_indices(gfx_dev(), mesh.index_buffer->indices);
  return s0.buffer->size / stride;
}

}  // namespace

int gfx_draw_mesh_records(const MeshDrawRun& run, DrawItem* items, uint32_t count) {
  GpuDevice* dev = gfx_dev();
  const MeshDrawOps& ops = *run.ops;
  bool pair_bound = run.pair_bound, state_set = false;
  // No 8-bit format equals -1, so the first mesh sets its declaration.
  int last_format = -1;
  const MeshDrawData* last_mesh = nullptr;
  uint32_t applied = 0, vertex_count = 0;
  int drawn = 0;
  for (uint32_t i = 0; i < count; i++) {
    const MeshLayerRecord* r = ops.record(run.context, items[i]);
    if (!r || !r->mesh) continue;
    const MeshDrawData& mesh = *r->mesh;
    if (&mesh != last_mesh) {
      if (!mdl_select_format(mesh, run.pair, &last_format)) continue;
      // Waits for a mesh that passed the check, so a run with nothing to draw binds no pair. With
      // run.pair_bound set, bind_run is not called either.
      if (!pair_bound) {
        gfx_bind_shader_pair(run.pair);
        if (ops.bind_run) ops.bind_run(run.context);
        pair_bound = true;
      }
      vertex_count = mdl_bind_streams(mesh);
      if (ops.bind_mesh) ops.bind_mesh(run.context, mesh);
      last_mesh = &mesh;
    }
    const uint32_t word = ops.state_word ? ops.state_word(run.context, *r) : r->words.lo | run.state_bits;
    // The first record applies its whole word, later ones the bits that changed. A change outside
    // bits 4-20 applies nothing: 0x130010 to 0x130011 differs in bit 0 alone.
    if (!state_set) gfx_apply_state_word(RenderStateWord{word});
    else if ((word ^ applied) & 0x1ffff0) gfx_apply_state_mask(RenderStateWord{word}, word ^ applied);
    applied = word;
    state_set = true;
    if (ops.bind_record) ops.bind_record(run.context, items[i], *r, mesh);
    const GpuPrimitive type = GpuPrimitive(mesh.primitive_type);
    if (mesh.flags & 1) gpu_draw_indexed(dev, type, 0, 0, vertex_count, 0, mesh.primitive_count);
    else gpu_draw(dev, type, 0, mesh.primitive_count);
    drawn++;
  }
  // May run without bind_run having run, so it must not count on it.
  if (ops.end_run) ops.end_run(run.context);
  if (state_set) gfx_revert_state_word(RenderStateWord{applied});
  return drawn;
}

void gfx_bind_texture_or_default(const TextureRef* ref, uint32_t stage) {
  if (!ref || !ref->object) ref = tex_get(1);
  // Without a default texture the stage keeps what it had, sampler included.
  if (!ref || !ref->object) return;
  gfx_bind_texture(ref->object, stage);
  gfx_apply_sampler_word(stage, ref->sampler);
}
