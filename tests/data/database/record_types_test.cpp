#include "data/database/record_types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "data_tables/play/record_type_table.h"

namespace {

std::vector<uint16_t> list(const uint16_t* items, uint32_t count) { return std::vector<uint16_t>(items, items + count); }

struct RecordTypesTest : ::testing::Test {
  ArenaScope arena;
  void TearDown() override {
    for (uint32_t id = 0; id < kRecordTypeCount; ++id) adb_set_record_type_owner(id, nullptr);
  }
};

TEST_F(RecordTypesTest, TheTreeGivesChildAndLeafListsInIdOrder) {
  adb_register_record_types();
  EXPECT_EQ(g_first_record_type, 0);
  EXPECT_EQ(g_record_type_count, 169);
  const RecordTypeDescriptor& t37 = g_record_types[37];
  // Children without children of their own: the leaves are the children.
  EXPECT_EQ(list(t37.children, t37.child_count), (std::vector<uint16_t>{48, 49}));
  EXPECT_EQ(list(t37.leaves, t37.leaf_count), (std::vector<uint16_t>{48, 49}));
  // A child with children (162) gives its leaves instead of itself, and the
  // list stays ascending.
  const RecordTypeDescriptor& t42 = g_record_types[42];
  EXPECT_EQ(list(t42.children, t42.child_count), (std::vector<uint16_t>{47, 50, 158, 159, 160, 161, 162, 164}));
  EXPECT_EQ(list(t42.leaves, t42.leaf_count),
            (std::vector<uint16_t>{47, 50, 158, 159, 160, 161, 164, 165, 166, 167}));
  const RecordTypeDescriptor& t162 = g_record_types[162];
  EXPECT_EQ(t162.parent, 42);
  EXPECT_EQ(list(t162.leaves, t162.leaf_count), (std::vector<uint16_t>{165, 166, 167}));
  // An only child without children of its own.
  EXPECT_EQ(list(g_record_types[43].leaves, g_record_types[43].leaf_count), (std::vector<uint16_t>{157}));
  EXPECT_EQ(g_record_types[57].child_count, 46);
  EXPECT_EQ(g_record_types[57].leaf_count, 46);
  // Roots and leaves have no lists.
  EXPECT_EQ(g_record_types[2].child_count, 0);
  EXPECT_EQ(g_record_types[2].leaf_count, 0);
  EXPECT_EQ(g_record_types[48].parent, 37);
  EXPECT_EQ(g_record_types[0].type_hash, 0u);
}

TEST_F(RecordTypesTest, HashesAlignmentsAndTheSortedList) {
  adb_register_record_types();
  EXPECT_EQ(g_record_types[1].type_hash, 0x2BD77B2Fu);
  EXPECT_EQ(g_record_types[168].type_hash, 0xAF854269u);
  EXPECT_EQ(g_record_types[27].alignment, 64);
  EXPECT_EQ(g_record_types[52].alignment, 2);
  EXPECT_EQ(g_record_types[10].alignment, 16);
  EXPECT_EQ(g_record_types[2].alignment, 4);
  EXPECT_EQ(g_record_types[1].alignment, 8);
  // Stored as 0 in the schema; laid out as 1.
  EXPECT_EQ(kRecordTypeRows[34].alignment, 0);
  EXPECT_EQ(g_record_types[34].alignment, 1);
  EXPECT_EQ(g_record_types[35].alignment, 1);

  ASSERT_EQ(g_sorted_record_type_count, 168u);
  for (uint32_t i = 1; i < g_sorted_record_type_count; ++i)
    EXPECT_LT(g_sorted_record_types[i - 1].hash, g_sorted_record_types[i].hash);
  for (uint16_t id = 1; id < kRecordTypeCount; ++id) EXPECT_EQ(adb_find_type_id(g_record_types[id].type_hash), id);
  EXPECT_EQ(adb_find_type_id(0x12345678u), 0);
  EXPECT_EQ(adb_find_type_id(0), 0);
}

std::vector<uint16_t> g_inits;
void note_init(RecordTypeDescriptor* type) { g_inits.push_back(uint16_t(type - g_record_types)); }
void bind_stub(RecordTypeDescriptor*, AssetDatabase*, const AdbTableRef&) {}
void set_own_bind_main(RecordTypeDescriptor* type) {
  note_init(type);
  type->hooks.bind_main = bind_stub;
}
void rows_stub(RecordTypeDescriptor*, const AdbTableRef&, uint32_t, uint32_t, const uint32_t*) {}
void loaded_stub(RecordTypeDescriptor*, AssetDatabase*, const AdbTableRef&) {}
uint32_t count_stub(const AdbTableRef&, const AssetRowHandle*, uint32_t) { return 0; }
uint32_t gather_stub(AssetKey*, uint16_t*, uint32_t, const AdbTableRef&, const AssetRowHandle*, uint32_t) { return 0; }

// Every hook set, as an owner that offers more than its type has.
RecordTypeHooks everything(RecordInitFn init) {
  RecordTypeHooks h{};
  h.init = init;
  h.attach_column1 = [](RecordTypeDescriptor*, const AdbTableRef&, uint32_t, uint32_t) {};
  h.attach = h.refresh = h.detach = rows_stub;
  h.table_loaded = loaded_stub;
  h.create = h.recreate = [](RecordTypeDescriptor*, AssetDatabase*, const AdbTableRef&, uint32_t, uint32_t,
                             const uint32_t*) {};
  h.count_refs_a = h.count_refs_b = count_stub;
  h.gather_refs_a = h.gather_refs_b = gather_stub;
  h.bind_early = h.bind_main = h.bind_late = bind_stub;
  return h;
}

TEST_F(RecordTypesTest, RegistrationTakesTheHooksTheSchemaListsAndRunsInitHooksInIdOrder) {
  static const RecordTypeHooks textures = everything(nullptr);
  static const RecordTypeHooks hookless = everything(note_init);
  static const RecordTypeHooks game = everything(set_own_bind_main);
  adb_set_record_type_owner(8, &textures);
  adb_set_record_type_owner(2, &hookless);
  adb_set_record_type_owner(38, &game);
  g_inits.clear();
  adb_register_record_types();

  // Type 8 has refresh and detach only.
  const RecordTypeHooks& t8 = g_record_types[8].hooks;
  EXPECT_EQ(t8.refresh, rows_stub);
  EXPECT_EQ(t8.detach, rows_stub);
  EXPECT_EQ(t8.attach, nullptr);
  EXPECT_EQ(t8.table_loaded, nullptr);
  EXPECT_EQ(t8.count_refs_a, nullptr);
  // A type without hooks takes none of its owner's, but its init runs.
  const RecordTypeHooks& t2 = g_record_types[2].hooks;
  EXPECT_EQ(t2.attach, nullptr);
  EXPECT_EQ(t2.bind_main, nullptr);
  // Type 38's init sets its own bind_main; inits run once each, in id order.
  EXPECT_EQ(g_record_types[38].hooks.bind_main, bind_stub);
  EXPECT_EQ(g_inits, (std::vector<uint16_t>{2, 38}));
  // Hooks the schema supplies itself, with no owner.
  EXPECT_NE(g_record_types[4].hooks.attach, nullptr);
  EXPECT_NE(g_record_types[10].hooks.attach_column1, nullptr);
  EXPECT_EQ(g_record_types[1].hooks.count_refs_a, adb_count_row_key_refs);
  EXPECT_EQ(g_record_types[44].hooks.gather_refs_a, adb_gather_row_key_refs);
  EXPECT_EQ(g_record_types[3].hooks.count_refs_a, nullptr);  // its owner is not built in

  RecordTypeDescriptor copy = g_record_types[38];
  adb_clear_descriptor(&copy);
  EXPECT_EQ(copy.hooks.init, set_own_bind_main);
  EXPECT_EQ(copy.hooks.bind_main, nullptr);
  EXPECT_EQ(copy.type_hash, 0u);
  EXPECT_EQ(copy.children, nullptr);
}

}  // namespace

namespace {

// A row of two offsets at 0, each to two 20-byte sub-entries 8 bytes past
// it, whose field at 16 is an offset too: every offset and field is held
// to the row's bytes.
TEST(RelocateOffsets, EveryOffsetAndSubEntryFieldLiesInsideTheRow) {
  struct Case {
    const char* what;
    uint32_t at, value;
    uint32_t size;  // of the row
    bool holds;
  };
  constexpr uint32_t kSize = 8 + 2 * (8 + 2 * 20);
  const Case cases[] = {
      {"sound", 0, 8, kSize, true},
      {"the second block's last entry ends at the end", 4, kSize - 48, kSize, true},
      {"the second block's last entry one past the end", 4, kSize - 47, kSize, false},
      {"an offset far past the end (no wrap)", 4, 0xFFFFFFF0u, kSize, false},
      {"a field on the last byte", 8 + 8 + 16, kSize - 1, kSize, true},
      {"a field at the end", 8 + 8 + 16, kSize, kSize, false},
      {"the last sub-entry's field past the end", 56 + 8 + 20 + 16, kSize + 4, kSize, false},
      {"a row too short for its list", 0, 8, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Zeros past the row's end: a read beyond it would find null fields.
    std::vector<uint8_t> row(kSize + 64, 0);
    const auto put = [&](uint32_t at, uint32_t v) { std::memcpy(row.data() + at, &v, 4); };
    put(0, 8);
    put(4, 56);
    put(8 + 8 + 20 + 16, 3);  // a field that holds
    put(c.at, c.value);
    EXPECT_EQ(adb_relocate_offsets(2, row.data(), row.data(), row.data() + c.size, AdbOffsetBlocks{8, 2, 16}), c.holds);
  }
  std::vector<uint8_t> row(kSize, 0);
  EXPECT_FALSE(adb_relocate_offsets(1, row.data(), row.data(), row.data() + kSize, AdbOffsetBlocks{8, 1, 17}))
      << "a field that crosses its sub-entry";
}

}  // namespace
