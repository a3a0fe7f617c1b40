/*
 * Tests how string records are merged into the front end's string table, how lookups and text
 * placeholders read it, and how the tools make its keys and records. The usual path is to build a
 * record in memory, call fe_strings_create, merge spans over the record bytes, then read the rows
 * or look texts up by id. The table, the current variant and the text variables are globals, so
 * StringsTest resets the records and variables around each test, while tests that change the
 * variant end by setting it back to 0.
 */
#include "frontend/module/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "core/text/hash.h"
#include "data/database/block.h"
#include "data_tables/render/builtin_textures.h"
#include "support/test_paths.h"
#include "tools/key_manifest/manifest.h"
#include "tools/string_table/string_table.h"
#include "ui/text/variables.h"

namespace {

uint32_t key_of(const std::string& name) { return hash_mul33(name.data(), uint32_t(name.size())); }

void put32(std::vector<uint8_t>* items, size_t at, uint32_t value) { std::memcpy(items->data() + at, &value, 4); }

// A hand-made record: keys, and per variant the texts (empty vector: absent).
std::vector<uint8_t> record(const std::vector<uint32_t>& keys, const std::vector<std::vector<std::string>>& variants) {
  // The header is 24 bytes: the key count at 0 and five variant offsets at 4 to 20. The keys
  // follow from byte 24, so three keys end at byte 36.
  std::vector<uint8_t> r(24 + 4 * keys.size(), 0);
  put32(&r, 0, uint32_t(keys.size()));
  for (size_t i = 0; i < keys.size(); ++i) put32(&r, 24 + 4 * i, keys[i]);
  for (uint32_t v = 0; v < 5; ++v) {
    if (v >= variants.size() || variants[v].empty()) {
      put32(&r, 4 + 4 * v, 0xFFFFFFFFu);
      continue;
    }
    while (r.size() < 28) r.push_back(0);
    // Offsets count from byte 28, where a one-key record's keys end. With three keys the first
    // texts start at byte 36, so 8 is stored; with no keys the padding above keeps the subtraction
    // from going below zero.
    put32(&r, 4 + 4 * v, uint32_t(r.size() - 28));
    for (const std::string& t : variants[v]) {
      // Texts carry no index: the first belongs to the first key and so on, each ending at its
      // zero byte.
      r.insert(r.end(), t.begin(), t.end());
      r.push_back(0);
    }
  }
  return r;
}

AdbSpan span(std::vector<uint8_t>& items) { return AdbSpan{items.data(), uint32_t(items.size())}; }

}  // namespace

struct StringsTest : ::testing::Test {
  // As a member it is built before SetUp and destroyed after TearDown, so the tables are reset
  // while the arena scope is still open.
  ArenaScope arena;
  void SetUp() override {
    text_init_variables();
    fe_strings_forget_records();
  }
  // The variable tables lived in this test's arena scope.
  void TearDown() override {
    fe_strings_forget_records();
    text_reset_variables();
  }
};


TEST_F(StringsTest, RecordsFillFixedIdsAddNewNamesAndLeaveAbsentVariantsEmpty) {
  const uint32_t song0 = kStringKeys[kStringSongNames];
  const uint32_t fixed42 = kStringKeys[42];
  std::vector<std::vector<uint8_t>> records = {
      record({song0, key_of("brand_new"), key_of("second_new")},
             {{"Song", "New", "Two"}, {"Song*", "New*", "Two*"}, {}, {"3", "3", "3"}}),
      // A misfit record: its last text runs past its bytes. Skipped whole.
      [&] {
        auto r = record({fixed42}, {{"Lost"}});
        r.pop_back();
        return r;
      }(),
      // A later record overwrites a fixed id's texts; a new name seen again gets a new id.
      record({fixed42, key_of("brand_new")}, {{"abc", "New again"}}),
  };
  std::vector<AdbSpan> spans;
  for (auto& r : records) spans.push_back(span(r));
  fe_strings_create();
  fe_strings_merge_records(spans.data(), uint32_t(spans.size()));

  // 601 fixed ids, 0 to 600, plus three new ones: brand_new as 601, second_new as 602, and
  // brand_new from the last record as 603.
  EXPECT_EQ(g_string_count, 604);
  EXPECT_STREQ(g_string_rows[kStringSongNames].text[0], "Song");
  EXPECT_STREQ(g_string_rows[kStringSongNames].text[1], "Song*");
  EXPECT_EQ(g_string_rows[kStringSongNames].text[2], nullptr);
  EXPECT_STREQ(g_string_rows[kStringSongNames].text[3], "3");
  EXPECT_STREQ(g_string_rows[601].text[0], "New");
  EXPECT_STREQ(g_string_rows[602].text[1], "Two*");
  EXPECT_STREQ(g_string_rows[603].text[0], "New again");
  EXPECT_EQ(g_string_rows[603].key, key_of("brand_new"));
  uint32_t length = 99;
  EXPECT_STREQ(fe_string_lookup(&length, 42), "abc");
  EXPECT_EQ(length, 3u);
  // Equal neighbours are allowed because brand_new has two entries, one for 601 and one for 603.
  for (uint32_t i = 1; i < g_string_count; ++i) EXPECT_LE(g_string_pairs[i - 1].key, g_string_pairs[i].key);
  // The names are bound to their ids for the text variables.
  EXPECT_EQ(vartable_find_index(&g_text_var_tables[kTextVarStringIds], song0), int32_t(kStringSongNames));
  EXPECT_EQ(vartable_find_index(&g_text_var_tables[kTextVarStringIds], key_of("second_new")), 602);
}

// The return value is the variant in force before the call, so a refused request returns the one
// that stays current.
TEST_F(StringsTest, SelectingAVariantAnswersTheOneBeforeAndRefusesOnePastTheTable) {
  g_text_variant = 0;
  EXPECT_EQ(fe_select_text_variant(1), 0u);
  EXPECT_EQ(g_text_variant, 1);
  EXPECT_EQ(fe_select_text_variant(kTextVariantCount), 1u);
  EXPECT_EQ(g_text_variant, 1) << "no such variant: unchanged";
  EXPECT_EQ(fe_select_text_variant(0), 1u);
  EXPECT_EQ(g_text_variant, 0);
}

TEST_F(StringsTest, LookupsOutsideTheTableOrWithoutTextAreEmpty) {
  fe_strings_create();
  uint32_t length = 7;
  // The ids cover 0, fixed ids with no text merged, the first free id 601, the first id past the
  // capacity 665, and the largest uint32_t. The last two cases use variants past 4 with a valid
  // id.
  struct Case {
    uint32_t id;
    uint8_t variant;
  } cases[] = {{0, 0}, {25, 0}, {600, 4}, {601, 0}, {665, 0}, {0xFFFFFFFFu, 0}, {25, 5}, {25, 255}};
  for (const Case& c : cases) {
    g_text_variant = c.variant;
    EXPECT_STREQ(fe_string_lookup(&length, c.id), "") << c.id;
    EXPECT_EQ(length, 0u);
  }
  // The fixture does not reset this global, so later tests would inherit 255.
  g_text_variant = 0;
}

TEST_F(StringsTest, MisfitRecordsAreSkippedAndTheTableStopsAtItsCapacity) {
  fe_strings_create();
  std::vector<uint8_t> short_header(20, 0);
  std::vector<uint8_t> too_many_keys = record({1, 2}, {{"a", "b"}});
  // 0x40000000 keys of four bytes come to 2^32, which wraps to 0 in 32 bits, so a size check done
  // that way would see no key bytes.
  put32(&too_many_keys, 0, 0x40000000u);
  std::vector<uint8_t> offset_inside_keys = record({1, 2}, {{"a", "b"}});
  // As unsigned this is 0xFFFFFFF8, and adding the base of 28 wraps to byte 20, which lies before
  // the end of the two keys at byte 32.
  put32(&offset_inside_keys, 4, uint32_t(-8));
  std::vector<uint8_t> offset_past_end = record({1}, {{"a"}});
  put32(&offset_past_end, 4, 1000);
  std::vector<AdbSpan> spans = {span(short_header), span(too_many_keys), span(offset_inside_keys),
                                span(offset_past_end), AdbSpan{}};
  fe_strings_merge_records(spans.data(), uint32_t(spans.size()));
  EXPECT_EQ(g_string_count, kFixedStringCount);

  // 700 new names: the table takes 64 of them and drops the rest.
  std::vector<uint32_t> keys;
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < 700; ++i) {
    keys.push_back(key_of("extra_" + std::to_string(i)));
    texts.push_back("t" + std::to_string(i));
  }
  std::vector<uint8_t> big = record(keys, {texts});
  AdbSpan one = span(big);
  fe_strings_merge_records(&one, 1);
  EXPECT_EQ(g_string_count, kStringCapacity);
  uint32_t length = 0;
  // New names take ids in record order, so extra_0 to extra_63 get 601 to 664 and the last free id
  // holds t63.
  EXPECT_STREQ(fe_string_lookup(&length, 664), "t63");
}

// The tools hash names as the program does, and the generated table is the
// manifest's.
TEST(StringTools, ManifestKeysMatchTheProgramsHashAndTheGeneratedTable) {
  for (const char* name : {"", "a", "song_name_0", "\xC3\xA9t\xC3\xA9", "string_600"})
    EXPECT_EQ(manifest::hash_mul33(name), hash_mul33(name, uint32_t(std::strlen(name)))) << name;
  EXPECT_EQ(kStringKeys[0], 0u);
  EXPECT_EQ(kStringKeys[kStringSongNames], key_of("song_name_0"));
  EXPECT_EQ(kStringKeys[kStringUnlockLead], key_of("unlock_lead"));
  EXPECT_EQ(kStringKeys[kStringDifficultyNames + 5], key_of("difficulty_5"));
  // An id without a name of its own is keyed by string_ and its number, which is why string_6 is
  // refused below as a name for id 5.
  EXPECT_EQ(kStringKeys[600], key_of("string_600"));

  // The generated tables are the content manifest's.
  std::ifstream in(std::string(KELVO_TESTS_DIR) + "/../content/manifest");
  std::ostringstream text;
  text << in.rdbuf();
  manifest::Manifest content;
  std::string content_error;
  ASSERT_TRUE(manifest::parse(text.str(), &content, &content_error)) << content_error;
  for (uint32_t id = 0; id < kFixedStringCount; ++id) EXPECT_EQ(kStringKeys[id], content.keys[id]) << id;
  for (uint32_t j = 0; j < kBuiltinTextureKeyCountA + kBuiltinTextureKeyCountB; ++j)
    EXPECT_EQ(j < kBuiltinTextureKeyCountA ? kBuiltinTextureKeysA[j] : kBuiltinTextureKeysB[j - kBuiltinTextureKeyCountA],
              content.textures[j])
        << j + 2;

  manifest::Manifest with_textures;
  std::string error;
  ASSERT_TRUE(manifest::parse("texture 2 ui logo\ntexture 559 0x4B564C4F 7\n", &with_textures, &error)) << error;
  // A name is hashed and a number is taken as it stands. The first word fills the low 32 bits and
  // the second the high 32; the index is the texture id less 2, so id 559 is at 557.
  EXPECT_EQ(with_textures.textures[0], uint64_t(key_of("ui")) | uint64_t(key_of("logo")) << 32);
  EXPECT_EQ(with_textures.textures[557], 0x4B564C4Full | 7ull << 32);

  struct Bad {
    const char* manifest;
    const char* strings;
    const char* why;
  } bad[] = {
      {"string 0 x\n", "", "not 1..600"},
      {"string 601 x\n", "", "not 1..600"},
      {"string 5 x\nstring 5 y\n", "", "named twice"},
      {"string 5 x\nstring 6 x\n", "", "used twice"},
      {"string 5 string_6\n", "", "used twice"},
      {"string 5 x\nnamed_string x\n", "", "used twice"},
      {"named_string string_7\n", "", "used twice"},
      {"named_string y\nnamed_string y\n", "", "used twice"},
      {"named_string\n", "", "named_string NAME"},
      {"named_string a b\n", "", "named_string NAME"},
      {"texture 1 a b\n", "", "2..559"},
      {"texture 560 a b\n", "", "2..559"},
      {"texture 2 a b\ntexture 3 a b\n", "", "taken"},
      {"texture 2 0 0\n", "", "key is 0"},
      {"", "name nobody\n", "not in the key manifest"},
      {"", "name string_5\nname string_5\n", "given twice"},
      {"", "name string_5\n  7 \"x\"\n", "variant 0..4"},
      {"", "  0 \"x\"\n", "before any name"},
      {"", "name string_5\n  0 \"x\"\n  0 \"y\"\n", "given twice"},
      {"", "name string_5\n  0 x\n", "quoted"},
  };
  // The string table is parsed only when the manifest passes, so error comes from whichever parser
  // refused, and why need only be part of it.
  for (const Bad& b : bad) {
    manifest::Manifest m;
    std::string error;
    bool ok = manifest::parse(b.manifest, &m, &error);
    if (ok) {
      std::vector<string_table::Entry> entries;
      ok = string_table::parse(b.strings, m, &entries, &error);
    }
    EXPECT_FALSE(ok) << b.manifest << b.strings;
    EXPECT_NE(error.find(b.why), std::string::npos) << error;
  }
}

TEST_F(StringsTest, TheToolsRecordReadsBackWithItsVariants) {
  manifest::Manifest m;
  std::string error;
  ASSERT_TRUE(manifest::parse("string 25 song_name_0\n", &m, &error));
  std::vector<string_table::Entry> entries;
  ASSERT_TRUE(string_table::parse("name song_name_0\n  0 \"Opening \\\"Signal\\\"\"\n  2 \"alt\"\nname string_9\n  2 \"nine\"\n",
                                  m, &entries, &error))
      << error;
  std::vector<uint8_t> r = string_table::write_record(entries);
  AdbSpan one = span(r);
  fe_strings_create();
  fe_strings_merge_records(&one, 1);
  EXPECT_STREQ(g_string_rows[25].text[0], "Opening \"Signal\"");
  EXPECT_STREQ(g_string_rows[25].text[2], "alt");
  EXPECT_STREQ(g_string_rows[9].text[0], "");  // a variant the string lacks: empty
  EXPECT_STREQ(g_string_rows[9].text[2], "nine");
  // No entry has variant 1, so the whole variant is absent and the pointer stays null. Variant 0
  // is present for song_name_0, which is why string 9 reads as an empty text there.
  EXPECT_EQ(g_string_rows[9].text[1], nullptr);
}

// Placeholders name strings: the names are bound to ids and the lookup
// gives the current variant's text.
TEST_F(StringsTest, PlaceholdersExpandToTheStringOfTheirName) {
  const uint32_t song0 = kStringKeys[kStringSongNames];
  std::vector<uint8_t> r = record({song0, key_of("fresh_name")}, {{"Opening Signal", "Fresh"}, {"Alt", "Fresh*"}});
  AdbSpan one = span(r);
  fe_strings_create();
  fe_strings_merge_records(&one, 1);
  text_set_string_lookup(fe_string_lookup_var, nullptr);
  text_use_string_lookup(true);
  auto expand = [](const char* text) {
    ArenaScope scope;
    uint32_t length = 0;
    const char* out = format_expand_braces(&g_text_var_context, &length, text, uint32_t(std::strlen(text)), nullptr, 0, 4);
    return out ? std::string(out, length) : std::string("<failed>");
  };
  EXPECT_EQ(expand("Now: {song_name_0}, {fresh_name}"), "Now: Opening Signal, Fresh");
  // No new merge is needed: names are bound to ids, and the variant is read at each lookup.
  g_text_variant = 1;
  EXPECT_EQ(expand("{song_name_0}"), "Alt");
  g_text_variant = 0;
  // Doubled braces come out as single ones with the name left unexpanded, and an unknown name
  // stays as written, braces included.
  EXPECT_EQ(expand("{{song_name_0}} {no_such_name}"), "{song_name_0} {no_such_name}");
  text_use_string_lookup(false);
  text_set_string_lookup(nullptr, nullptr);
}
