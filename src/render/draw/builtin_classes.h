// The renderer's own draw classes: instance batches, run callbacks and the
// five draw-command classes, registered first of all classes at start-up,
// and the secondary keys that bring records of equal state together.
// Main thread only.
#pragma once
#include <cstdint>

#include "render/draw/items.h"
#include "render/draw/records.h"

struct ShaderPair;
struct GpuVertexDecl;

// A record draw function of the function-command classes: issues its own
// draws with the state the class has set from the words.
using RecordDrawFn = int (*)(const ShaderPair* pair, GpuVertexDecl* decl_slot, uint32_t lo, uint32_t hi, void* user_data);
// A run callback: draws `count` consecutive items of one run function.
using RunCallbackFn = int (*)(DrawItem* first, uint32_t count);

// Run-callback record: the run function stands where a draw command keeps
// its low state word.
struct alignas(16) RunCallbackRecord {
  BoundedDrawRecord bounds;
  RunCallbackFn run;
};

struct alignas(16) FunctionCommandRecord {
  BoundedDrawRecord bounds;
  DrawStateWords words;
  RecordDrawFn draw;
  void* user_data;
};

// Drawn with its own format and pairs in the render modes other than 0.
struct alignas(16) PassCommandRecord {
  BoundedDrawRecord bounds;
  DrawStateWords words;
  uint8_t format;
  uint8_t pair_modes_1_3;
  uint8_t pair_mode_2;
  RecordDrawFn draw;
  void* user_data;
};

// The words stand before the header; items point at the header.
struct EmbeddedCommandRecord {
  DrawStateWords words;
  DrawRecord header;
  RecordDrawFn draw;
  void* user_data;
};

// Registry indices of the built-in classes, in registration order.
enum : uint8_t {
  GFX_CLASS_INSTANCE_BATCHES,
  GFX_CLASS_RUN_CALLBACKS,
  GFX_CLASS_MESH_COMMANDS,
  GFX_CLASS_BUFFER_RECORDS,
  GFX_CLASS_FUNCTION_COMMANDS,
  GFX_CLASS_PASS_COMMANDS,
  GFX_CLASS_EMBEDDED_COMMANDS,
  GFX_BUILTIN_CLASS_COUNT,
};

// Appends the seven classes at the next registry indices; the instance-batch
// service appends to the first one's slot.
void gfx_register_builtin_classes();
// The registry index each built-in class received.
uint8_t gfx_builtin_class_index(uint32_t which);

// Secondary keys.
uint32_t gfx_words_key(DrawStateWords words);
// The 7-bit blend part of those keys, folded from bits 4-13 of a state
// word's low half.
uint32_t gfx_blend_key(uint32_t lo);
// The secondary key of a record that draws a mesh: blend, the state bits
// 14-20, then the mesh's vertex format and id (null mesh: 0, 0).
struct MeshDrawData;
uint32_t gfx_mesh_words_key(uint32_t lo, const MeshDrawData* mesh);
uint32_t gfx_batch_submit(DrawClassRecord* cls, DrawItem* items, uint32_t count);
uint32_t gfx_key_run_callbacks(DrawClassRecord* cls, DrawItem* items, uint32_t count);
uint32_t gfx_key_mesh_commands(DrawClassRecord* cls, DrawItem* items, uint32_t count);
uint32_t gfx_key_buffer_records(DrawClassRecord* cls, DrawItem* items, uint32_t count);
uint32_t gfx_key_function_commands(DrawClassRecord* cls, DrawItem* items, uint32_t count);
uint32_t gfx_key_pass_commands(DrawClassRecord* cls, DrawItem* items, uint32_t count);
uint32_t gfx_key_embedded_commands(DrawClassRecord* cls, DrawItem* items, uint32_t count);

// Splits the items into runs of one run function and calls it per run;
// returns the last call's result.
int gfx_draw_run_callbacks(DrawClassRecord* cls, uint32_t slot, DrawItem* items, uint32_t count);
