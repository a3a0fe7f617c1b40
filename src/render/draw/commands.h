// The draw routines of the draw-command classes and the state-word loop
// they share with the instance-batch class: each record's word pair names
// its shaders, vertex declaration, textures and render state, and the loop
// touches the device only for the fields that differ from the previous
// record's. Main thread only.
#pragma once
#include <cstdint>

#include "platform/gpu/gpu.h"
#include "render/draw/items.h"
#include "render/draw/records.h"

struct ShaderPair;

// Fields of a DrawStateWords pair.
inline uint32_t gfx_words_primitive(DrawStateWords words) { return words.lo & 0xf; }
inline uint32_t gfx_words_texture_b(DrawStateWords words) { return words.lo >> 21; }
inline uint32_t gfx_words_texture_a(DrawStateWords words) { return words.hi & 0x7ff; }
inline uint32_t gfx_words_format(DrawStateWords words) { return words.hi >> 11 & 0x7f; }
inline uint32_t gfx_words_pair(DrawStateWords words) { return words.hi >> 18 & 0xff; }
inline uint32_t gfx_words_pack(DrawStateWords words) { return words.hi >> 26 & 0x1f; }
inline DrawStateWords gfx_words_with_pair(DrawStateWords words, uint32_t pair) {
  return DrawStateWords{words.lo, (words.hi & ~(0xffu << 18)) | (pair & 0xff) << 18};
}
inline DrawStateWords gfx_words_with_format(DrawStateWords words, uint32_t format) {
  return DrawStateWords{words.lo, (words.hi & ~(0x7fu << 11)) | (format & 0x7f) << 11};
}

// Primitives drawn from n vertices (or indices) of a primitive type; strips
// and fans of fewer than three give 0, unknown types 0.
uint32_t gfx_primitive_count(uint32_t type, uint32_t count);

// The pair and declaration slot a word pair draws with. False, and nothing
// to draw, when the pack slot is empty, the pair lies beyond its pack, the
// vertex format is unknown or has no declaration.
bool gfx_resolve_words(DrawStateWords words, const ShaderPair** pair, GpuVertexDecl** decl);

// Binds texture A and/or B of the words to the stages the pair's sampler
// bytes name (255: the pair takes no such texture). An id with no texture
// bound unbinds its stage.
void gfx_bind_word_textures(const ShaderPair* pair, DrawStateWords words, bool first, bool second);

// The device state of a run of records: the first record sets everything,
// each later one only the fields that differ; leave() reverts the last
// render-state word.
struct WordsState {
  bool active = false;
  DrawStateWords words = {};
  const ShaderPair* pair = nullptr;
  GpuVertexDecl* decl = nullptr;

  // Makes the record's words current; returns true when the shaders
  // changed (always on the first record).
  bool enter(DrawStateWords draw_state_words, const ShaderPair* shader_pair, GpuVertexDecl* gpu_vertex_decl);
  void leave();
};

int gfx_draw_mesh_commands(DrawClassRecord* cls, uint32_t slot, DrawItem* items, uint32_t count);
int gfx_draw_buffer_records(DrawClassRecord* cls, uint32_t slot, DrawItem* items, uint32_t count);
int gfx_draw_function_commands(DrawClassRecord* cls, uint32_t slot, DrawItem* items, uint32_t count);
int gfx_draw_pass_commands(DrawClassRecord* cls, uint32_t slot, DrawItem* items, uint32_t count);
int gfx_draw_embedded_commands(DrawClassRecord* cls, uint32_t slot, DrawItem* items, uint32_t count);
