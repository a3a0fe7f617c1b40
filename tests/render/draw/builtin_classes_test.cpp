// Registration of the renderer's own classes, the run callbacks and the
// secondary keys of the draw-command classes.
#include "render/draw/builtin_classes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "render/draw/commands.h"
#include "render/draw/instance_batches.h"

namespace {

// The callback's number and the count it was given, in call order. The callbacks also return
// different values, 11 and 22, so a result can be traced to its function.
std::vector<std::pair<int, uint32_t>> g_runs;
int run_a(DrawItem*, uint32_t count) {
  g_runs.push_back({1, count});
  return 11;
}
int run_b(DrawItem*, uint32_t count) {
  g_runs.push_back({2, count});
  return 22;
}

// Makes a zeroed, 16-byte aligned record in the arena. Nothing frees it singly, so a test opens an
// ArenaScope first and must not use the record beyond that scope.
template <typename Record>
Record* new_record() {
  auto* r = static_cast<Record*>(arena_alloc(sizeof(Record), 16));
  std::memset(static_cast<void*>(r), 0, sizeof(Record));
  return r;
}

TEST(BuiltinClasses, SevenClassesRegisterFirstInOrder) {
  // Indices are handed out in order of registration, so the table must be empty for class k to
  // land at index k. The test clears it again at the end to leave no classes behind.
  gfx_clear_draw_classes();
  gfx_register_builtin_classes();
  EXPECT_EQ(g_gfx_draw_class_count, GFX_BUILTIN_CLASS_COUNT);
  for (uint32_t k = 0; k < GFX_BUILTIN_CLASS_COUNT; k++) {
    EXPECT_EQ(gfx_builtin_class_index(k), k);
    EXPECT_EQ(g_gfx_draw_classes[k]->slot_count, 1);
  }
  EXPECT_EQ(g_gfx_draw_classes[GFX_CLASS_RUN_CALLBACKS]->submit, gfx_key_run_callbacks);
  // The order here must follow the class constants, since entry k is compared with the routine of
  // class k.
  const DrawRoutineFn routines[GFX_BUILTIN_CLASS_COUNT] = {
      gfx_batch_draw,          gfx_draw_run_callbacks,     gfx_draw_mesh_commands,    gfx_draw_buffer_records,
      gfx_draw_function_commands, gfx_draw_pass_commands, gfx_draw_embedded_commands};
  for (uint32_t k = 0; k < GFX_BUILTIN_CLASS_COUNT; k++) EXPECT_EQ(g_gfx_draw_classes[k]->routines[0], routines[k]) << k;
  EXPECT_EQ(g_gfx_batch_class_index, 0);
  gfx_clear_draw_classes();
}

TEST(BuiltinClasses, RunCallbacksDrawEachRunOnce) {
  ArenaScope arena;
  // run_a appears in two separate stretches. Runs are formed from neighbours only and nothing
  // sorts the items here, so three calls are expected, with counts 2, 1 and 3.
  const RunCallbackFn order[] = {run_a, run_a, run_b, run_a, run_a, run_a};
  DrawItem items[6] = {};
  for (int i = 0; i < 6; i++) {
    auto* r = new_record<RunCallbackRecord>();
    r->run = order[i];
    items[i].set_record(&r->bounds.header);
  }
  // Keys come first: the asserts below show that neighbours with the same function share a key and
  // that a new function changes it.
  gfx_key_run_callbacks(nullptr, items, 6);
  EXPECT_EQ(items[0].class_key(), items[1].class_key());
  EXPECT_NE(items[1].class_key(), items[2].class_key());
  g_runs.clear();
  // The value 11 is run_a's own result, which both the first and the last run return; the results
  // are not added up.
  EXPECT_EQ(gfx_draw_run_callbacks(nullptr, 0, items, 6), 11);
  EXPECT_EQ(g_runs, (std::vector<std::pair<int, uint32_t>>{{1, 2}, {2, 1}, {1, 3}}));
}

int draw_fn(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t, void*) { return 0; }

// The two record types lay out the same words, function and user data differently, yet their key
// functions must agree on both the secondary key and the class key. The low 32 bits of the user
// data, 0xabcd, show up in the first class word.
TEST(BuiltinClasses, CommandKeysFollowWordsFunctionAndUserData) {
  ArenaScope arena;
  auto* f = new_record<FunctionCommandRecord>();
  auto* e = new_record<EmbeddedCommandRecord>();
  f->words = e->words = DrawStateWords{0x00304014u, 0x1234u};
  f->draw = e->draw = draw_fn;
  f->user_data = e->user_data = reinterpret_cast<void*>(uintptr_t(0xabcd));
  DrawItem items[2] = {};
  items[0].set_record(&f->bounds.header);
  // An item refers to the header inside the record, not to the record's start, and the key
  // function has to find the other fields from there.
  items[1].set_record(&e->header);
  gfx_key_function_commands(nullptr, items, 1);
  gfx_key_embedded_commands(nullptr, items + 1, 1);
  EXPECT_EQ(items[0].secondary, items[1].secondary);
  EXPECT_EQ(items[0].class_key(), items[1].class_key());
  EXPECT_EQ(uint32_t(items[0].class_words[0]), 0xabcdu);
  // Only the primitive type differs: the same key.
  EXPECT_EQ(gfx_words_key(DrawStateWords{0x00304014u, 0x1234u}), gfx_words_key(DrawStateWords{0x00304016u, 0x1234u}));
  // A single changed bit in the high word, 0x1234 against 0x1235, is enough for a different key.
  EXPECT_NE(gfx_words_key(DrawStateWords{0x00304014u, 0x1234u}), gfx_words_key(DrawStateWords{0x00304014u, 0x1235u}));
}

}  // namespace
