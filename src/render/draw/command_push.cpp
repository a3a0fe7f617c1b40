/*
 * Builds draw records in the frame's record region and links them into layers. Function commands
 * all go through cp_fill_draw_command, whether pushed alone, with a trailing record, in a group or
 * for a sprite. Arcs take another path: gfx_submit_arc has a builder write vertices, uploads them,
 * and passes their bounds to gfx_push_box_mesh_in_frame, which makes a mesh command. When that
 * command is drawn, gfx_upload_wvp_cb sends its matrix to the device.
 */
#include "render/draw/command_push.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/memory/arena.h"
#include "core/math/geometry.h"
#include "core/math/mat44.h"
#include "render/device/lifecycle.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/gpu_buffer.h"
#include "render/draw/command_store.h"
#include "render/draw/layer_passes.h"
#include "render/draw/quads.h"

namespace {

// The command's fields, then its place in the layer.
void cp_fill_draw_command(DrawCommand* command, DrawLayer* layer, uint8_t order, const Vec4& sphere, uint32_t low_word,
                          uint32_t high_word, RecordDrawFn draw_fn, void* user_data) {
  gfx_store_draw_command(command, order, sphere, low_word, high_word, draw_fn, user_data);
  gfx_link_draw_command(layer, command);
}

}  // namespace

DrawCommand* gfx_push_draw_command(DrawLayer* layer, uint8_t order, const Vec4& sphere, uint32_t low_word,
                                   uint32_t high_word, RecordDrawFn draw_fn, void* user_data, const Mat34& box) {
  // Checked before allocating, so a call without a layer takes no region space.
  if (!layer) return nullptr;
  auto* c = static_cast<DrawCommand*>(gfx_alloc_draw_record(sizeof(DrawCommand), 16));
  if (!c) return nullptr;
  cp_fill_draw_command(c, layer, order, sphere, low_word, high_word, draw_fn, user_data);
  // Written after the shared fill, so the caller's box is the one that stays.
  c->bounds.box = box;
  return c;
}

DrawCommand* gfx_push_draw_command_with_record(DrawLayer* layer, uint8_t order, const Vec4& sphere,
                                               uint32_t low_word, uint32_t high_word, RecordDrawFn draw_fn,
                                               uint32_t record_bytes) {
  if (!layer) return nullptr;
  constexpr uint32_t kHead = sizeof(DrawCommand);
  auto* c = static_cast<DrawCommand*>(gfx_alloc_draw_record(kHead + record_bytes, 16));
  if (!c) return nullptr;
  // DrawCommand is aligned to 16 and its size is a multiple of 16, so the trailing record starts
  // on a 16-byte boundary too.
  cp_fill_draw_command(c, layer, order, sphere, low_word, high_word, draw_fn, reinterpret_cast<uint8_t*>(c) + kHead);
  return c;
}

// Sums the sizes first, allocates once, then carves the block up in push order. Pushes without a
// layer take no space but still get a null in out.
void gfx_push_draw_commands_with_records(const GroupedDrawCommand* pushes, uint32_t count, DrawCommand** out) {
  constexpr uint32_t kHead = sizeof(DrawCommand);
  uint32_t total = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (pushes[i].layer) total += (kHead + pushes[i].record_bytes + 15u) & ~15u;  // each 16-aligned, as alone
  auto* block = total ? static_cast<uint8_t*>(gfx_alloc_draw_record(total, 16)) : nullptr;
  for (uint32_t i = 0; i < count; ++i) {
    const GroupedDrawCommand& p = pushes[i];
    if (!p.layer) {
      out[i] = nullptr;
    } else if (!block) {
      // Not room for all: one at a time while the region lasts.
      out[i] = gfx_push_draw_command_with_record(p.layer, p.order, p.sphere, p.low_word, p.high_word, p.draw_fn,
                                                 p.record_bytes);
    } else {
      auto* c = reinterpret_cast<DrawCommand*>(block);
      cp_fill_draw_command(c, p.layer, p.order, p.sphere, p.low_word, p.high_word, p.draw_fn, block + kHead);
      // Must round exactly as the sum above does, or the last commands would run past the block. A
      // 20-byte record takes 32 bytes after its head.
      block += (kHead + p.record_bytes + 15u) & ~15u;
      out[i] = c;
    }
  }
}

DrawCommand* gfx_push_sprite_command(DrawLayer* layer, uint8_t order, uint32_t low_word, uint32_t high_word,
                                     float pull, const Vec4& position, float size, uint32_t colour) {
  if (!layer) return nullptr;
  auto* s = static_cast<SpriteCmd*>(gfx_alloc_draw_record(sizeof(SpriteCmd), 4));
  if (!s) return nullptr;
  *s = SpriteCmd{position.x, position.y, position.z, size, size, colour, pull};
  // Only the sphere decides: the box reaches everywhere.
  Mat34 box = {};
  // Half extents of 1e30 on each axis around the origin, so a test against this box does not
  // reject the sprite.
  box.r[0].x = box.r[1].y = box.r[2].z = 1e30f;
  // The corner of a square of half size 2 lies 2.83 from its centre. The absolute value keeps the
  // radius positive for a negative size.
  const Vec4 sphere{position.x, position.y, position.z, std::fabs(size) * 1.4142135f};
  return gfx_push_draw_command(layer, order, sphere, low_word, high_word, gfx_draw_cmd_sprite, s, box);
}

// The builder writes to arena memory first, because the vertex count is known only afterwards; the
// buffer is then locked for just those bytes. The cursor advances only after a successful copy, so
// an earlier return leaves the reserved range unconsumed.
MeshCommandRecord* gfx_submit_arc(const ArcDrawParams* params, const Vec4& first, const Mat34& frame, const Vec4& second,
                                  ArcRibbonFn builder) {
  if (!params || params->layer >= kDrawLayers || !g_gfx_layers) return nullptr;
  if (!builder || !g_gfx_dynamic.vertices) return nullptr;
  // Starts inverted, minimum high and maximum low, so the first vertex sets both.
  Vec4 bounds[2] = {Vec4{1e30f, 1e30f, 1e30f, 1e30f}, Vec4{-1e30f, -1e30f, -1e30f, -1e30f}};
  const DynamicRange range = gfx_reserve_vertex_chunk(4, kArcMaxVertices * kArcVertexBytes);
  // The range may be smaller than asked for: 100 bytes hold 4 vertices of 24 bytes. Less than one
  // vertex ends the call.
  const uint32_t room = range.size / kArcVertexBytes;
  if (!room) return nullptr;
  ArenaScope scope;
  void* vertices = arena_alloc(size_t(room) * kArcVertexBytes, 4);
  uint32_t count = builder(bounds, vertices, room, params, first, second);
  // Keeps the copy below inside the arena block and the reserved range, whatever the builder
  // returns.
  if (count > room) count = room;
  if (!count) return nullptr;
  const uint32_t bytes = count * kArcVertexBytes;
  void* dst = gfx_lock_dynamic_vertices(DynamicRange{range.offset, bytes});
  if (!dst) return nullptr;
  std::memcpy(dst, vertices, bytes);
  gfx_unlock_dynamic_vertices();
  gfx_advance_vertex_cursor(bytes);
  return gfx_push_box_mesh_in_frame(bounds[0], bounds[1], &g_gfx_layers[params->layer], params->order,
                                    params->low_word, params->high_word, uint16_t(count), frame, range.offset,
                                    bytes);
}

MeshCommandRecord* gfx_push_box_mesh_in_frame(const Vec4& box_min, const Vec4& box_max, DrawLayer* layer,
                                              uint8_t order, uint32_t low_word, uint32_t high_word,
                                              uint16_t vertex_count, const Mat34& frame, uint32_t vertex_offset,
                                              uint32_t byte_size) {
  if (!layer) return nullptr;
  Mat34 local, box;
  mat34_from_box(&local, box_min, box_max);
  mat34_mul(frame, local, &box);
  // Adds up the squares of the box's three axis columns. With perpendicular half axes of 1, 2 and
  // 2 the radius is 3, the distance from the centre to a corner.
  float r2 = 0;
  for (int axis = 0; axis < 3; axis++) {
    const float x = (&box.r[0].x)[axis], y = (&box.r[1].x)[axis], z = (&box.r[2].x)[axis];
    r2 += x * x + y * y + z * z;
  }
  const Vec4 sphere{box.r[0].w, box.r[1].w, box.r[2].w, std::sqrt(r2)};
  DrawCallTriples calls = {};
  calls.item = gfx_upload_wvp_cb;
  DrawRecordList* list = &layer->lists[GFX_CLASS_MESH_COMMANDS];
  MeshCommandRecord* r = gfx_push_mesh_command(list, order, frame, box, sphere, DrawStateWords{low_word, high_word},
                                               nullptr, byte_size, nullptr, vertex_count, calls);
  // The push is not given the offset, so it is set on the returned record; for an arc it is the
  // start of its reserved range.
  if (r) r->command.vertices.offset = vertex_offset;
  return r;
}

void gfx_upload_wvp_cb(const ShaderPair*, const Mat34* matrix, uint32_t, uint32_t, void*) {
  // The view is read when the callback runs, not when the command is pushed, so the matrix follows
  // the view being drawn.
  const ViewRecord* v = gfx_current_view();
  if (!v || !matrix || !gfx_dev()) return;
  Mat44 wvp;
  mat44_mul_mat34(v->view_projection, *matrix, &wvp);
  gpu_set_vs_constants(gfx_dev(), 0, &wvp.r[0].x, 4);
}

// __builtin_ctz is undefined for zero, so each half is tested first. With lo 0 and hi 8 the result
// is 35.
uint32_t gfx_lowest_set_bit64(uint32_t lo, uint32_t hi) {
  if (lo) return uint32_t(__builtin_ctz(lo));
  if (hi) return 32 + uint32_t(__builtin_ctz(hi));
  return 64;
}

void gfx_set_sampler_border(uint32_t colour, uint32_t sampler) {
  if (gfx_dev()) gpu_set_sampler_state(gfx_dev(), sampler, GPU_SAMP_BORDERCOLOR, colour);
}

void gfx_bind_dynamic_stream(uint32_t stride, uint32_t offset) {
  // A zero stride is refused because the base vertex divides by it.
  if (!gfx_dev() || !g_gfx_dynamic.vertices || !stride) return;
  gpu_set_stream_source(gfx_dev(), 0, g_gfx_dynamic.vertices, offset, stride);
  // Offset 480 at stride 24 gives base vertex 20; an offset that is not a multiple of the stride
  // is rounded down.
  g_gfx_base_vertex = int32_t(offset / stride);
}
