// A function command's bytes stored and linked inline, for the submitters
// that place several commands in one piece of the draw-record region (an
// effect's sprites and beams) without a call each. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include <emmintrin.h>

#include "render/draw/command_push.h"

// Every byte of the command stored once, in 16-byte blocks: its fields,
// the box that reaches everywhere, zero elsewhere.
[[gnu::always_inline]] inline void gfx_store_draw_command(DrawCommand* command, uint8_t order, const Vec4& sphere,
                                                          uint32_t low_word, uint32_t high_word,
                                                          RecordDrawFn draw_fn, void* user_data) {
  static_assert(sizeof(DrawCommand) == 112 && alignof(DrawCommand) == 16 && offsetof(DrawCommand, words) == 80 &&
                    offsetof(DrawCommand, user_data) == 96,
                "the blocks stored below");
  auto* out = reinterpret_cast<__m128i*>(command);
  const uint64_t head = uint64_t(GFX_RECORD_COLOUR) | uint64_t(order) << 16 | uint64_t(16) << 24;
  _mm_store_si128(out + 0, _mm_set_epi64x(int64_t(head), 0));
  _mm_store_ps(reinterpret_cast<float*>(out + 1), _mm_loadu_ps(&sphere.x));
  _mm_store_ps(reinterpret_cast<float*>(out + 2), _mm_setr_ps(1e30f, 0, 0, 0));
  _mm_store_ps(reinterpret_cast<float*>(out + 3), _mm_setr_ps(0, 1e30f, 0, 0));
  _mm_store_ps(reinterpret_cast<float*>(out + 4), _mm_setr_ps(0, 0, 1e30f, 0));
  _mm_store_si128(out + 5, _mm_set_epi64x(int64_t(reinterpret_cast<uintptr_t>(draw_fn)),
                                          int64_t(uint64_t(high_word) << 32 | low_word)));
  _mm_store_si128(out + 6, _mm_set_epi64x(0, int64_t(reinterpret_cast<uintptr_t>(user_data))));
}

// Appends the command to the layer's function-command list without the
// call into the records library.
[[gnu::always_inline]] inline void gfx_link_draw_command(DrawLayer* layer, DrawCommand* command) {
  DrawRecordList& list = layer->lists[GFX_CLASS_FUNCTION_COMMANDS];
  command->bounds.header.next = nullptr;
  if (list.last) list.last->next = &command->bounds.header;
  else list.first = &command->bounds.header;
  list.last = &command->bounds.header;
  list.count++;
}
