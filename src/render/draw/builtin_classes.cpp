/*
 * Registers the renderer's seven draw classes, each pairing a key function with one draw routine.
 * The key functions fill an item's secondary key from its state words and its class words from its
 * callbacks, so that sorting can bring items of equal state together. The keys are folded hashes,
 * so equal keys do not prove equal state. gfx_register_builtin_classes must run before the class
 * indices are read. Of the draw routines, the one for run callbacks is defined here; it relies on
 * that sorting to make its runs long.
 */
#include "render/draw/builtin_classes.h"

#include <cstring>

#include "render/draw/commands.h"
#include "render/draw/instance_batches.h"
#include "render/mesh/layer.h"

namespace {

// Keeps the low 32 bits of a pointer, enough for a sort key but not to get the pointer back.
uint32_t low32(const void* bytes) { return uint32_t(reinterpret_cast<uintptr_t>(bytes)); }
uint32_t fn32(const void* data) { return uint32_t(reinterpret_cast<uintptr_t>(data)); }

void set_class_words(DrawItem* item, uint64_t value) {
  item->class_words[0] = int32_t(uint32_t(value));
  item->class_words[1] = int32_t(uint32_t(value >> 32));
}

// Begin function, begin user data and item user data of the buffer-drawing
// classes in one 64-bit word.
uint64_t call_key(const void* begin, const void* begin_user, const void* item_user) {
  // Layout from the low end: item user data in bits 0-15, the begin function in 16-30, begin user
  // data in 31-46, and the begin function again in 47-61. The fields do not overlap.
  const uint64_t b = fn32(begin), u = low32(begin_user), v = low32(item_user);
  const uint64_t h = ((b >> 17) ^ (b >> 2)) & 0x7fff;
  const uint64_t uu = ((u >> 16) ^ u) & 0xffff;
  const uint64_t vv = ((v >> 16) ^ v) & 0xffff;
  return (h << 47) | (uu << 31) | (h << 16) | vv;
}

template <typename Record>
const Record* as(const DrawItem& item) {
  return reinterpret_cast<const Record*>(item.record());
}

// Items point at the header inside the record, so step back by its offset to reach the words in
// front of it.
const EmbeddedCommandRecord* embedded(const DrawItem& item) {
  const auto* header = reinterpret_cast<const uint8_t*>(item.record());
  return reinterpret_cast<const EmbeddedCommandRecord*>(header - offsetof(EmbeddedCommandRecord, header));
}

const DrawRoutineFn kBatchRoutines[1] = {gfx_batch_draw};
const DrawRoutineFn kRunRoutines[1] = {gfx_draw_run_callbacks};
const DrawRoutineFn kMeshRoutines[1] = {gfx_draw_mesh_commands};
const DrawRoutineFn kBufferRoutines[1] = {gfx_draw_buffer_records};
const DrawRoutineFn kFunctionRoutines[1] = {gfx_draw_function_commands};
const DrawRoutineFn kPassRoutines[1] = {gfx_draw_pass_commands};
const DrawRoutineFn kEmbeddedRoutines[1] = {gfx_draw_embedded_commands};

// The rows must stay in the order of the GFX_CLASS_ values, which index this table.
DrawClassRecord g_classes[GFX_BUILTIN_CLASS_COUNT] = {
    {gfx_batch_submit, 0, 1, kBatchRoutines},
    {gfx_key_run_callbacks, 0, 1, kRunRoutines},
    {gfx_key_mesh_commands, 0, 1, kMeshRoutines},
    {gfx_key_buffer_records, 0, 1, kBufferRoutines},
    {gfx_key_function_commands, 0, 1, kFunctionRoutines},
    {gfx_key_pass_commands, 0, 1, kPassRoutines},
    {gfx_key_embedded_commands, 0, 1, kEmbeddedRoutines},
};

}  // namespace

void gfx_register_builtin_classes() {
  for (uint32_t i = 0; i < GFX_BUILTIN_CLASS_COUNT; ++i) {
    g_classes[i].slot_count = 1;
    gfx_register_draw_class(&g_classes[i]);
  }
  g_gfx_batch_class_index = g_classes[GFX_CLASS_INSTANCE_BATCHES].index;
}

uint8_t gfx_builtin_class_index(uint32_t which) {
  return which < GFX_BUILTIN_CLASS_COUNT ? g_classes[which].index : 0xff;
}

// Folds ten bits into seven, so different blends can share a key. For lo 0x3ff0, x is 0x3ff, the
// two parts are 0x78 and 0x21, and the key is 0x59.
uint32_t gfx_blend_key(uint32_t lo) {
  const uint32_t x = (lo >> 4) & 0x3ff;
  return ((x >> 3) & 0x78) ^ ((((x >> 2) & 6) ^ x) & 0x27);
}

// The blend key fills bits 0-6 and the low word from bit 14 up lands in bits 7-24; the high word
// is mixed in from bit 14. With lo 0x4000, hi 0 gives 0x80 and hi 1 gives 0x4080.
uint32_t gfx_words_key(DrawStateWords words) { return (words.hi << 14) ^ (gfx_blend_key(words.lo) | (words.lo >> 14) << 7); }

// The folded id starts at bit 14 and the format at bit 25. Format 2 with id 5 adds 0x0400C000, as
// 5 folds to 3. Ids from 4096 up reach into the format's bits.
uint32_t gfx_mesh_words_key(uint32_t lo, const MeshDrawData* mesh) {
  const uint32_t format = mesh ? mesh->vertex_format : 0;
  const uint32_t id = mesh ? mesh->mesh_id : 0;
  return gfx_blend_key(lo) | (lo >> 14 & 0x7f) << 7 | ((format << 12) | ((id >> 1) ^ (id & 1)) * 2) << 13;
}

// Writes out inline the same secondary key as gfx_words_key and the same class words as call_key,
// so a change to either layout has to be repeated here to keep them alike. It only fills keys and
// keeps every item.
uint32_t gfx_batch_submit(DrawClassRecord*, DrawItem* items, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    const BatchDrawRecord* r = as<BatchDrawRecord>(items[i]);
    const uint64_t W = uint64_t(r->words.lo) | uint64_t(r->words.hi) << 32;
    const uint32_t e = uint32_t(W >> 4) & 0x3ff;
    const uint32_t v = ((e ^ ((e >> 2) & 6)) & 0x27) ^ ((e >> 3) & 0x78);
    items[i].secondary = uint32_t(v | (((W >> 7) & 0x1ffff80) ^ ((W >> 18) & 0xffffc000)));
    const uint64_t fb = fn32(reinterpret_cast<const void*>(r->calls.begin));
    const uint64_t ua = low32(r->calls.begin_user_data), uc = low32(r->calls.item_user_data);
    const uint64_t h = ((fb >> 2) ^ (fb >> 17)) & 0x7fff;
    const uint64_t fa = (ua ^ (ua >> 16)) & 0xffff;
    const uint64_t fc = (uc ^ (uc >> 16)) & 0xffff;
    set_class_words(&items[i], ((((h << 16 | fa) << 15) | h) << 16) | fc);
  }
  return count;
}

// These records have no state words, so the secondary key is zero and the run function alone
// groups them.
uint32_t gfx_key_run_callbacks(DrawClassRecord*, DrawItem* items, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    items[i].class_words[0] = int32_t(fn32(reinterpret_cast<const void*>(as<RunCallbackRecord>(items[i])->run)));
    items[i].class_words[1] = 0;
    items[i].secondary = 0;
  }
  return count;
}

uint32_t gfx_key_mesh_commands(DrawClassRecord*, DrawItem* items, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    // The item points at the member named record, so the start of the whole mesh record lies
    // offsetof bytes before it.
    const auto* rec = reinterpret_cast<const uint8_t*>(items[i].record());
    const MeshCommand& c =
        reinterpret_cast<const MeshCommandRecord*>(rec - offsetof(MeshCommandRecord, record))->command;
    items[i].secondary = gfx_words_key(c.words);
    set_class_words(&items[i], call_key(reinterpret_cast<const void*>(c.begin), c.begin_user_data, c.item_user_data));
  }
  return count;
}

uint32_t gfx_key_buffer_records(DrawClassRecord*, DrawItem* items, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    const MeshCommand& c = as<VbDrawRecord>(items[i])->command;
    items[i].secondary = gfx_words_key(c.words);
    set_class_words(&items[i], call_key(reinterpret_cast<const void*>(c.begin), c.begin_user_data, c.item_user_data));
  }
  return count;
}

namespace {

// Unlike call_key, this keeps the user data's low 32 bits unfolded, with the draw function in the
// second word less its two lowest bits.
void function_key(DrawItem* item, DrawStateWords words, RecordDrawFn draw, void* user) {
  item->secondary = gfx_words_key(words);
  item->class_words[0] = int32_t(low32(user));
  item->class_words[1] = int32_t(fn32(reinterpret_cast<const void*>(draw)) >> 2);
}

}  // namespace

uint32_t gfx_key_function_commands(DrawClassRecord*, DrawItem* items, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    const FunctionCommandRecord* r = as<FunctionCommandRecord>(items[i]);
    function_key(&items[i], r->words, r->draw, r->user_data);
  }
  return count;
}

// Only the words, draw function and user data enter the key; the record's separate format and
// pairs do not.
uint32_t gfx_key_pass_commands(DrawClassRecord*, DrawItem* items, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    const PassCommandRecord* r = as<PassCommandRecord>(items[i]);
    function_key(&items[i], r->words, r->draw, r->user_data);
  }
  return count;
}

uint32_t gfx_key_embedded_commands(DrawClassRecord*, DrawItem* items, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    const EmbeddedCommandRecord* r = embedded(items[i]);
    function_key(&items[i], r->words, r->draw, r->user_data);
  }
  return count;
}

// Items A, A, B give one call for two items and one for a single item. A run whose function is
// null is skipped and leaves the earlier result in place; zero comes back if nothing was called.
int gfx_draw_run_callbacks(DrawClassRecord*, uint32_t, DrawItem* items, uint32_t count) {
  int result = 0;
  uint32_t i = 0;
  while (i < count) {
    const RunCallbackFn run = as<RunCallbackRecord>(items[i])->run;
    uint32_t j = i + 1;
    while (j < count && as<RunCallbackRecord>(items[j])->run == run) j++;
    if (run) result = run(&items[i], j - i);
    i = j;
  }
  return result;
}
