/*
 * Draws runs of items for five record classes. Each gfx_draw_* entry tells one of two shared loops
 * how to find an item's words and data: draw_buffer_run sets the streams and draws by itself,
 * while draw_function_run calls the record's own draw function. Both resolve the words to a shader
 * pair and declaration, pass them through one WordsState for the run, and call leave() at its end.
 * Records that do not resolve are skipped, yet still counted in the returned number.
 */
#include "render/draw/commands.h"

#include <cstddef>

#include "core/math/mat34.h"
#include "render/draw/builtin_classes.h"
#include "render/device/lifecycle.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/gpu_buffer.h"
#include "render/shaders/pack.h"
#include "render/device/state_shadow.h"
#include "render/textures/table.h"
#include "render/device/vertex_format.h"

// Division drops leftover vertices: 7 in a triangle list make 2 triangles, while 7 in a strip make
// 5. The tests before each subtraction keep a small unsigned count from wrapping to a huge number.
uint32_t gfx_primitive_count(uint32_t type, uint32_t count) {
  switch (type) {
    case GPU_PT_POINTLIST: return count;
    case GPU_PT_LINELIST: return count / 2;
    case GPU_PT_LINESTRIP: return count > 0 ? count - 1 : 0;
    case GPU_PT_TRIANGLELIST: return count / 3;
    case GPU_PT_TRIANGLESTRIP:
    case GPU_PT_TRIANGLEFAN: return count > 2 ? count - 2 : 0;
    default: return 0;
  }
}

// Both outputs are written only on success, so a caller must skip the record on false. *decl
// receives the address of the declaration slot, not the declaration itself.
bool gfx_resolve_words(DrawStateWords words, const ShaderPair** pair, GpuVertexDecl** decl) {
  const ShaderPackRecord* pack = gfx_shader_pack(gfx_words_pack(words));
  if (!pack || !pack->pairs) return false;
  const uint32_t index = gfx_words_pair(words);
  if (index >= pack->pair_count) return false;
  const int format = int(gfx_words_format(words));
  if (gfx_vertex_format_stride(format) == 0) return false;
  GpuVertexDecl* slot = gfx_decl_slot_for_pair(&pack->pairs[index], format);
  if (!slot || !*slot) return false;
  *pair = &pack->pairs[index];
  *decl = slot;
  return true;
}

// The low byte of the tag is texture A's sampler stage and the bits above it are texture B's. A
// tag of 0xff00 puts A on stage 0 and leaves B out, since 255 fails the stage test.
void gfx_bind_word_textures(const ShaderPair* pair, DrawStateWords words, bool first, bool second) {
  const uint32_t stage_a = pair->tag & 0xff, stage_b = pair->tag >> 8;
  if (first && stage_a < kSamplerStages) tex_bind_ref(tex_get(gfx_words_texture_a(words)), stage_a);
  if (second && stage_b < kSamplerStages) tex_bind_ref(tex_get(gfx_words_texture_b(words)), stage_b);
}

bool WordsState::enter(DrawStateWords draw_state_words, const ShaderPair* shader_pair, GpuVertexDecl* gpu_vertex_decl) {
  if (!active) {
    active = true;
    words = draw_state_words;
    pair = shader_pair;
    decl = gpu_vertex_decl;
    gfx_set_vertex_decl(*gpu_vertex_decl);
    gfx_bind_shader_pair(shader_pair);
    gfx_bind_word_textures(shader_pair, draw_state_words, true, true);
    gfx_apply_state_word(RenderStateWord{draw_state_words.lo});
    return true;
  }
  // The primitive type and the unused top bit never change the device.
  const uint32_t dlo = (draw_state_words.lo ^ words.lo) & ~0xfu;
  const uint32_t dhi = (draw_state_words.hi ^ words.hi) & 0x7fffffffu;
  // The stored words move on even when nothing differs on the device, because the next record is
  // compared with them and leave() reverts the last ones.
  words = draw_state_words;
  pair = shader_pair;
  decl = gpu_vertex_decl;
  if (!dlo && !dhi) return false;
  const bool shaders = dhi & 0x7ffc0000u;  // pack or pair
  // The declaration slot is looked up by pair as well as format, so a change in any of bits 11 to
  // 30 sets it again. A change of format alone does this without touching the shaders and returns
  // false.
  if (dhi & 0x7ffff800u) gfx_set_vertex_decl(*gpu_vertex_decl);
  if (shaders) gfx_bind_shader_pair(shader_pair);
  // Another pair may name other sampler stages, so a shader change binds both textures even when
  // their ids are equal.
  const bool tex_a = shaders || (dhi & 0x7ffu), tex_b = shaders || (dlo >> 21);
  if (tex_a || tex_b) gfx_bind_word_textures(shader_pair, draw_state_words, tex_a, tex_b);
  if (const uint32_t states = dlo & 0x1ffff0u) gfx_apply_state_mask(RenderStateWord{draw_state_words.lo}, states);
  return shaders;
}

// Does nothing after a run in which no record resolved. Clearing active makes the next enter() set
// everything again.
void WordsState::leave() {
  if (active) gfx_revert_state_word(RenderStateWord{words.lo});
  active = false;
}

namespace {

// Begin and end calls of the buffer-drawing classes: one end per group of
// records with equal begin function and begin user data.
struct BeginGroup {
  bool open = false;
  DrawBeginFn begin = nullptr;
  void* user = nullptr;
  DrawEndFn end = nullptr;

  void close() {
    if (open && end) end(user);
    open = false;
  }
  void enter(const MeshCommand& command, const ShaderPair* pair) {
    // The end function takes no part in the comparison: a group ends with the one its first record
    // carried. A null begin still opens a group, so an end function without a begin is called too.
    if (open && command.begin == begin && command.begin_user_data == user) return;
    close();
    open = true;
    begin = command.begin;
    user = command.begin_user_data;
    end = command.end;
    if (begin) begin(pair, command.words.lo, command.words.hi, user);
  }
};

// Streams and draws one buffer-drawing record with the current state.
void draw_mesh_command(const MeshCommand& command) {
  const uint32_t stride = gfx_vertex_format_stride(int(gfx_words_format(command.words)));
  if (!stride) return;
  uint32_t vertex_count;
  // Flag 2 takes the vertices from the record's own GpuBuffer, flag 4 does the same for the
  // indices, and flag 1 makes the draw indexed. Without flags 2 and 4 the data lies at a byte
  // offset in the shared dynamic buffers.
  if (command.flags & 2) {
    const GpuBuffer* vb = command.vertices.object;
    if (!vb || !vb->vertices) return;
    gpu_set_stream_source(gfx_dev(), 0, vb->vertices, 0, stride);
    vertex_count = vb->size / stride;
  } else {
    if (!g_gfx_dynamic.vertices) return;
    gpu_set_stream_source(gfx_dev(), 0, g_gfx_dynamic.vertices, command.vertices.offset, stride);
    vertex_count = command.vertex_bytes / stride;
  }
  g_gfx_base_vertex = 0;
  const uint32_t type = gfx_words_primitive(command.words);
  const uint32_t primitives = gfx_primitive_count(type, command.element_count);
  if (!(command.flags & 1)) {
    gpu_draw(gfx_dev(), GpuPrimitive(type), 0, primitives);
    return;
  }
  if (command.flags & 4) {
    const GpuBuffer* ib = command.indices.object;
    if (!ib || !ib->indices) return;
    gpu_set_indices(gfx_dev(), ib->indices);
    gpu_draw_indexed(gfx_dev(), GpuPrimitive(type), 0, 0, vertex_count, 0, primitives);
  } else {
    if (!g_gfx_dynamic.indices) return;
    gpu_set_indices(gfx_dev(), g_gfx_dynamic.indices);
    // The offset is in bytes and the draw wants an index number: 16-bit indices at byte 600 start
    // at index 300.
    gpu_draw_indexed(gfx_dev(), GpuPrimitive(type), 0, 0, vertex_count, command.indices.offset / 2, primitives);
  }
}

// The run of a buffer-drawing class; `command_of` finds an item's command
// and `world_of` the matrix its item function is given.
template <typename CommandOf, typename WorldOf>
int draw_buffer_run(DrawItem* items, uint32_t count, CommandOf command_of, WorldOf world_of) {
  if (!gfx_dev()) return 0;
  WordsState state;
  BeginGroup group;
  for (uint32_t i = 0; i < count; i++) {
    const MeshCommand& c = command_of(items[i]);
    const ShaderPair* pair;
    GpuVertexDecl* decl;
    if (!gfx_resolve_words(c.words, &pair, &decl)) continue;
    const bool first = !state.active;
    // New shaders end the open group, so begin runs again for the new pair even when its function
    // and user data are unchanged.
    if (state.enter(c.words, pair, decl) && !first) group.close();
    group.enter(c, pair);
    if (c.item) c.item(pair, world_of(items[i]), c.words.lo, c.words.hi, c.item_user_data);
    draw_mesh_command(c);
    if (c.after_draw) c.after_draw(c.item_user_data);
  }
  group.close();
  state.leave();
  return int(count);
}

// One record of a function-command class, as the loop needs it.
struct FunctionCall {
  DrawStateWords words;
  RecordDrawFn draw;
  void* user_data;
};

// The words are compared with the previous record's, not with the device, so a draw function that
// changes a state the words cover must put it back before it returns.
template <typename CallOf>
int draw_function_run(DrawItem* items, uint32_t count, CallOf call_of) {
  if (!gfx_dev()) return 0;
  WordsState state;
  for (uint32_t i = 0; i < count; i++) {
    FunctionCall c;
    if (!call_of(items[i], &c)) continue;
    const ShaderPair* pair;
    GpuVertexDecl* decl;
    if (!gfx_resolve_words(c.words, &pair, &decl)) continue;
    state.enter(c.words, pair, decl);
    if (c.draw) c.draw(pair, decl, c.words.lo, c.words.hi, c.user_data);
  }
  state.leave();
  return int(count);
}

template <typename Record>
const Record* command_record_as(const DrawItem& item) {
  return reinterpret_cast<const Record*>(item.record());
}

const Mat34* command_identity_matrix() {
  static const Mat34 identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  return &identity;
}

}  // namespace

int gfx_draw_mesh_commands(DrawClassRecord*, uint32_t, DrawItem* items, uint32_t count) {
  auto record = [](const DrawItem& item) {
    // item.record() points at the header inside the record, so the member's offset is subtracted
    // to reach the record's start.
    const auto* header = reinterpret_cast<const uint8_t*>(item.record());
    return reinterpret_cast<const MeshCommandRecord*>(header - offsetof(MeshCommandRecord, record));
  };
  return draw_buffer_run(
      items, count, [&](const DrawItem& item) -> const MeshCommand& { return record(item)->command; },
      [&](const DrawItem& item) { return &record(item)->world; });
}

int gfx_draw_buffer_records(DrawClassRecord*, uint32_t, DrawItem* items, uint32_t count) {
  return draw_buffer_run(
      items, count, [](const DrawItem& item) -> const MeshCommand& { return command_record_as<VbDrawRecord>(item)->command; },
      [](const DrawItem&) { return command_identity_matrix(); });
}

int gfx_draw_function_commands(DrawClassRecord*, uint32_t, DrawItem* items, uint32_t count) {
  return draw_function_run(items, count, [](const DrawItem& item, FunctionCall* out) {
    const auto* r = command_record_as<FunctionCommandRecord>(item);
    *out = FunctionCall{r->words, r->draw, r->user_data};
    return true;
  });
}

// Mode 0 draws with the words as stored; other modes change a copy and leave the record as it was.
// The pack bits stay, so the replacement pairs must be indices into the same pack as the stored
// one.
int gfx_draw_pass_commands(DrawClassRecord*, uint32_t, DrawItem* items, uint32_t count) {
  const uint32_t mode = g_gfx_pass_state.render_mode;
  return draw_function_run(items, count, [mode](const DrawItem& item, FunctionCall* out) {
    const auto* r = command_record_as<PassCommandRecord>(item);
    DrawStateWords w = r->words;
    if (mode != 0) {
      // Depth and shadow passes: the record's own format and pair, no
      // alpha test.
      w.lo &= ~0x8000u;
      w = gfx_words_with_format(w, r->format);
      w = gfx_words_with_pair(w, mode == 2 ? r->pair_mode_2 : r->pair_modes_1_3);
    }
    *out = FunctionCall{w, r->draw, r->user_data};
    return true;
  });
}

int gfx_draw_embedded_commands(DrawClassRecord*, uint32_t, DrawItem* items, uint32_t count) {
  return draw_function_run(items, count, [](const DrawItem& item, FunctionCall* out) {
    // The header is a member of this record too, hence the same step back as for mesh commands.
    const auto* header = reinterpret_cast<const uint8_t*>(item.record());
    const auto* r = reinterpret_cast<const EmbeddedCommandRecord*>(header - offsetof(EmbeddedCommandRecord, header));
    *out = FunctionCall{r->words, r->draw, r->user_data};
    return true;
  });
}
