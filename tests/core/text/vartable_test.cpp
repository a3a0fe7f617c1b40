/*
 * Exercises a fixed-capacity hash table whose entries hold one of three kinds of value, chosen at
 * initialisation: counted text, an index or a provider with callbacks. The tests lay a table over
 * storage owned by the fixture, fill it through the setter of its kind and read it back through
 * the matching finder. Keys pick a bucket by their low bits, collisions chain, and entries come
 * from a free list until it is empty.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/text/vartable.h"

namespace {

// A table over storage of its own.
struct TableFixture {
  // 64-bit words give the table 8-byte alignment; the byte size is rounded up, so 17 bytes take
  // (17 + 7) / 8 = 3 words. The table works in this memory, which has to outlive it.
  std::vector<uint64_t> storage;
  VarTable table{};
  TableFixture(const char* name, uint8_t kind, uint32_t buckets, uint32_t capacity)
      : storage((vartable_storage_size(kind, buckets, capacity) + 7) / 8) {
    vartable_init(name, &table, kind, storage.data(), buckets, capacity);
  }
};

std::string found_text(const VarTable& table, uint32_t key) {
  uint32_t length = 0;
  const char* text = vartable_find_text(&table, key, &length);
  return text ? std::string(text, length) : std::string("<none>");
}

TEST(VarTable, InitCopiesNameAndEmptiesBuckets) {
  TableFixture f("global", kVarKindText, 8, 4);
  EXPECT_EQ(f.table.kind, kVarKindText);
  EXPECT_EQ(f.table.name_length, 6);
  EXPECT_STREQ(f.table.name, "global");
  EXPECT_EQ(f.table.mask, 7);
  EXPECT_EQ(f.table.capacity, 4);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(f.table.buckets[i], kVarNone);
  // Free list in array order, ending at the last entry.
  const VarTextEntry* e = static_cast<const VarTextEntry*>(f.table.entries);
  EXPECT_EQ(f.table.free_index, 0);
  EXPECT_EQ(e[0].next, 1);
  EXPECT_EQ(e[2].next, 3);
  EXPECT_EQ(e[3].next, kVarNone);

  // Thirteen characters are cut to the first nine, and the stored name still ends in a zero byte.
  TableFixture long_name("averylongname", kVarKindIndex, 1, 1);
  EXPECT_EQ(long_name.table.name_length, kVarNameMax);
  EXPECT_STREQ(long_name.table.name, "averylong");
}

TEST(VarTable, TextsChainInTheirBucketNewestFirst) {
  TableFixture f("t", kVarKindText, 4, 3);
  // Keys 1, 5 and 9 share bucket 1.
  ASSERT_TRUE(vartable_set_text(&f.table, 1, "one", 3));
  ASSERT_TRUE(vartable_set_text(&f.table, 5, "five", 4));
  // Key 1 took entry 0 and key 5 entry 1, the order of the free list.
  EXPECT_EQ(f.table.buckets[1], 1);  // the newest entry heads the chain
  EXPECT_EQ(found_text(f.table, 1), "one");
  EXPECT_EQ(found_text(f.table, 5), "five");
  EXPECT_EQ(found_text(f.table, 9), "<none>");
  EXPECT_EQ(found_text(f.table, 2), "<none>");

  // Setting a key again replaces its text without taking an entry.
  ASSERT_TRUE(vartable_set_text(&f.table, 1, "uno", 3));
  EXPECT_EQ(found_text(f.table, 1), "uno");
  ASSERT_TRUE(vartable_set_text(&f.table, 9, "nine", 4));
  // Keys 1, 5 and 9 hold the three entries, so a fourth key is refused, and key 9 keeps its text.
  EXPECT_FALSE(vartable_set_text(&f.table, 2, "full", 4));
  EXPECT_EQ(found_text(f.table, 9), "nine");

  vartable_reset(&f.table);
  EXPECT_EQ(found_text(f.table, 1), "<none>");
  EXPECT_TRUE(vartable_set_text(&f.table, 2, "two", 3));
  EXPECT_EQ(found_text(f.table, 2), "two");
}

TEST(VarTable, TextLongerThanSixteenBitsIsRefused) {
  TableFixture f("t", kVarKindText, 1, 1);
  // The length has to be refused before any copying: two bytes stand behind the pointer, not
  // 65536. The single entry stays free for the next call.
  EXPECT_FALSE(vartable_set_text(&f.table, 1, "x", 0x10000));
  EXPECT_TRUE(vartable_set_text(&f.table, 1, "x", 1));
}

TEST(VarTable, IndexValues) {
  TableFixture f("ids", kVarKindIndex, 2, 2);
  ASSERT_TRUE(vartable_set_index(&f.table, 10, 600));
  ASSERT_TRUE(vartable_set_index(&f.table, 12, 0));
  EXPECT_EQ(vartable_find_index(&f.table, 10), 600);
  // An index of 0 is a value; -1 alone means not found.
  EXPECT_EQ(vartable_find_index(&f.table, 12), 0);
  EXPECT_EQ(vartable_find_index(&f.table, 14), -1);
  EXPECT_FALSE(vartable_set_index(&f.table, 14, 1));
}

uint32_t length_of_key(uint32_t key, void*) { return key; }
uint32_t write_nothing(char*, uint32_t, void*) { return 0; }

TEST(VarTable, ProvidersChainThroughPointers) {
  TableFixture f("call", kVarKindProvider, 2, 3);
  int user = 0;
  ASSERT_TRUE(vartable_set_provider(&f.table, 2, VarProvider{length_of_key, write_nothing, &user}));
  ASSERT_TRUE(vartable_set_provider(&f.table, 4, VarProvider{length_of_key, write_nothing, nullptr}));
  ASSERT_TRUE(vartable_set_provider(&f.table, 3, VarProvider{length_of_key, write_nothing, nullptr}));
  EXPECT_FALSE(vartable_set_provider(&f.table, 5, VarProvider{length_of_key, write_nothing, nullptr}));
  // Keys 2, 4 and 6 share bucket 0 of two, so 6 is searched for along a chain of two entries.
  const VarProvider* p2 = vartable_find_provider(&f.table, 2);
  const VarProvider* p4 = vartable_find_provider(&f.table, 4);
  ASSERT_NE(p2, nullptr);
  ASSERT_NE(p4, nullptr);
  EXPECT_EQ(p2->user_data, &user);
  EXPECT_EQ(p4->length(4, nullptr), 4u);
  EXPECT_NE(vartable_find_provider(&f.table, 3), nullptr);
  EXPECT_EQ(vartable_find_provider(&f.table, 6), nullptr);
}

TEST(VarTable, LookupsOfAnotherKindFindNothing) {
  TableFixture f("t", kVarKindText, 2, 2);
  ASSERT_TRUE(vartable_set_text(&f.table, 1, "one", 3));
  EXPECT_EQ(vartable_find_index(&f.table, 1), -1);
  EXPECT_EQ(vartable_find_provider(&f.table, 1), nullptr);
  EXPECT_FALSE(vartable_set_index(&f.table, 1, 1));
}

}  // namespace
