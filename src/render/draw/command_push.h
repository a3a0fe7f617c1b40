// Game-side drawing that is not a mesh: function commands appended to a
// draw layer, sprites, procedural arcs that become one box-bounded mesh
// command, the world-view-projection upload of such commands, and three
// small device helpers. Records live in the frame's draw-record region and
// last one frame. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/records.h"

// A draw command: the function-command record.
using DrawCommand = FunctionCommandRecord;

// Sprite record, drawn by gfx_draw_cmd_sprite.
struct SpriteCmd;

// Appends a function command (flags 4, depth byte 16, the box copied) to the
// function-command list of `layer`; null when the region is full or there
// is no layer.
DrawCommand* gfx_push_draw_command(DrawLayer* layer, uint8_t order, const Vec4& sphere, uint32_t low_word,
                                   uint32_t high_word, RecordDrawFn draw_fn, void* user_data, const Mat34& box);

// As gfx_push_draw_command with the box that reaches everywhere and room for
// the command's own `record_bytes` record right after it, taken from the
// region at once; user_data points at that room for the caller to fill.
DrawCommand* gfx_push_draw_command_with_record(DrawLayer* layer, uint8_t order, const Vec4& sphere,
                                               uint32_t low_word, uint32_t high_word, RecordDrawFn draw_fn,
                                               uint32_t record_bytes);

// One command of a group pushed together.
struct GroupedDrawCommand {
  DrawLayer* layer;  // null: not pushed
  Vec4 sphere;
  uint32_t low_word, high_word;
  RecordDrawFn draw_fn;
  uint32_t record_bytes;
  uint8_t order;
};
// gfx_push_draw_command_with_record for each push in order (the same
// records in the same places), the region space of all taken at once: an
// effect's sprites and beams. out[i] is push i's command, null when it was
// not pushed; with too little room left, one at a time while it lasts.
void gfx_push_draw_commands_with_records(const GroupedDrawCommand* pushes, uint32_t count, DrawCommand** out);

// A camera-facing square of half size |size| at `position`, pulled `pull`
// towards the camera; only its sphere (radius |size| * sqrt 2) decides its
// culling. Null when the region is full.
DrawCommand* gfx_push_sprite_command(DrawLayer* layer, uint8_t order, uint32_t low_word, uint32_t high_word,
                                     float pull, const Vec4& position, float size, uint32_t colour);

struct ArcStyle;
struct ArcParams;

// An arc's draw state, layer (index into the frame's layer table) and
// order, and what its builder reads: the effect's authored style, its
// compiled form and the seed of its sparks.
struct ArcDrawParams {
  uint32_t low_word;
  uint32_t high_word;
  uint32_t layer;
  uint8_t order;
  const ArcStyle* style = nullptr;
  const ArcParams* params = nullptr;
  uint32_t seed = 0;
};

// Writes an arc's ribbon (24-byte vertices, at most `room`) into `vertices`,
// grows bounds[0] (minimum) and bounds[1] (maximum) by each vertex and
// returns how many it wrote; `a` is the time in all lanes, `b` the colour
// scale. The effects hand theirs to gfx_submit_arc.
using ArcRibbonFn = uint32_t (*)(Vec4 bounds[2], void* vertices, uint32_t room, const ArcDrawParams* params,
                                 const Vec4& first, const Vec4& second);

constexpr uint32_t kArcVertexBytes = 24;
constexpr uint32_t kArcMaxVertices = 4096;  // the most one arc reserves

// Builds the ribbon for (a, b) with `builder` in the dynamic vertex buffer
// and pushes it as one mesh command in `frame`. Null, and nothing pushed,
// when no vertex was written, the layer index is outside the table, there is
// no layer table, buffer or builder, or the region is full.
MeshCommandRecord* gfx_submit_arc(const ArcDrawParams* params, const Vec4& first, const Mat34& frame, const Vec4& second,
                                  ArcRibbonFn builder);

// One mesh command of dynamic vertices whose box (box_min..box_max) is taken
// through `frame`; its item function uploads the world-view-projection.
MeshCommandRecord* gfx_push_box_mesh_in_frame(const Vec4& box_min, const Vec4& box_max, DrawLayer* layer,
                                              uint8_t order, uint32_t low_word, uint32_t high_word,
                                              uint16_t vertex_count, const Mat34& frame, uint32_t vertex_offset,
                                              uint32_t byte_size);

// Item function: the current view's view-projection times `matrix` goes to
// vertex registers 0-3. Nothing without a view.
void gfx_upload_wvp_cb(const ShaderPair* pair, const Mat34* matrix, uint32_t low_word, uint32_t high_word,
                       void* user_data);

// Index of the lowest set bit of hi:lo, 64 when both are zero.
uint32_t gfx_lowest_set_bit64(uint32_t lo, uint32_t hi);
// The sampler's border colour (ARGB word).
void gfx_set_sampler_border(uint32_t colour, uint32_t sampler);
// The dynamic vertex buffer as stream 0 from `offset` with `stride`; the
// base vertex of the draws that follow becomes offset / stride.
void gfx_bind_dynamic_stream(uint32_t stride, uint32_t offset);
