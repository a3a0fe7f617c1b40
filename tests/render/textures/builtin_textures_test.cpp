// Built-in textures: the sorted key search, binding link rows to fixed or
// dynamic ids, the texture links of an asset database, texture groups, the
// group setters with their presets, and the image records.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "core/memory/arena.h"
#include "data/archive_fixture.h"
#include "data_tables/render/builtin_textures.h"
#include "render/textures/builtin.h"
#include "render/device/sampler_presets.h"
#include "render/textures/groups.h"
#include "render/textures/records.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"

namespace {

TEST(SortedRecords, BisectionFindsKeysOrderedByHighThenLowWord) {
  // The last two fields are the low and high words. The record with the largest low word comes
  // first because its high word is 0, and a high word of 0x80000000 comes last, which a signed
  // compare would place before the others.
  const SortedKeyRecord table[] = {
      {1, 0, 0xFFFFFFFF, 0}, {2, 0, 5, 1}, {3, 0, 7, 1}, {4, 0, 0, 2}, {5, 0, 9, 0x80000000},
  };
  // The search takes the end pointer first and the start second, so an empty table is the same
  // pointer twice.
  const SortedKeyRecord* end = table + 5;
  for (const SortedKeyRecord& r : table) EXPECT_EQ(gfx_find_sorted_record(end, table, r.key_low, r.key_high), &r);
  // Low word 6 falls between 5 and 7 under high word 1. The next lookup has a low word that
  // exists, but under another high word.
  EXPECT_EQ(gfx_find_sorted_record(end, table, 6, 1), nullptr);
  EXPECT_EQ(gfx_find_sorted_record(end, table, 5, 0), nullptr);
  EXPECT_EQ(gfx_find_sorted_record(table, table, 5, 1), nullptr) << "an empty table";
}

// The two arguments become width and height; only the image record test needs them, to give its
// textures proportions.
TextureRef plain_ref(uint16_t weight = 0, uint16_t value = 0) {
  TextureRef r = {};
  r.spare = 0xFFFF;
  r.table_index = kTexNoIndex;
  r.width = weight;
  r.height = value;
  r.depth = 1;
  return r;
}

// A database of texture links: key -> texture and skip flag.
struct FakeLinks {
  std::vector<uint64_t> rows;
  std::map<uint64_t, TextureRef*> textures;
  std::map<uint64_t, bool> skip;

  // The callbacks capture nothing and receive this object back as an untyped pointer, so the
  // FakeLinks must outlive the source made from it. The row callback does not check its index;
  // callers have to stay below the row count passed here.
  TextureLinkSource source() const {
    return {this, uint32_t(rows.size()),
            [](const void* db, uint32_t row) { return static_cast<const FakeLinks*>(db)->rows[row]; },
            [](const void* db, uint64_t key) -> TextureRef* {
              auto& t = static_cast<const FakeLinks*>(db)->textures;
              auto it = t.find(key);
              // An unknown key gives null, which stands for a link whose texture is absent. The
              // skip callback likewise answers false for a key it does not know.
              return it == t.end() ? nullptr : it->second;
            },
            [](const void* db, uint64_t key) {
              auto& s = static_cast<const FakeLinks*>(db)->skip;
              auto it = s.find(key);
              return it != s.end() && it->second;
            }};
  }
};

class BuiltinTextures : public ::testing::Test {
 protected:
  // Groups and bindings refer to table ids, so each test begins with an empty table.
  void SetUp() override { tex_table_init(kTexFirstDynamicId); }
  ArenaScope arena_;
};

TEST_F(BuiltinTextures, LinkRowsTakeTheirFixedIdOrADynamicOne) {
  // The position in a list fixes the id: list A starts at id 2 and list B at 207, so keys_a[9] is
  // 11 and keys_b[5] is 212. Entries left at 0 are unused.
  std::vector<uint64_t> keys_a(kBuiltinTextureKeyCountA, 0), keys_b(kBuiltinTextureKeyCountB, 0);
  keys_a[0] = 0x100000001ull;   // id 2
  keys_a[9] = 0x300000002ull;   // id 11, missing from the database
  keys_b[5] = 0x200000001ull;   // id 212
  keys_b[6] = 0x400000004ull;   // id 213, skipped
  TextureRef fixed_a = plain_ref(), fixed_b = plain_ref(), other = plain_ref(), skipped = plain_ref(),
             known = plain_ref();
  FakeLinks db;
  // The rows are deliberately not in key order, and they mix built-in keys, other keys, a skipped
  // one, one without a texture and a zero key.
  db.rows = {0x900000009ull, 0x200000001ull, 0x400000004ull, 0x100000001ull, 0x500000005ull, 0x600000006ull, 0};
  db.textures = {{0x100000001ull, &fixed_a}, {0x200000001ull, &fixed_b}, {0x900000009ull, &other},
                 {0x400000004ull, &skipped}, {0x600000006ull, &known}};
  db.skip[0x400000004ull] = true;
  // Key 0 gives this reference id 50 without a key, so only its table_index can tell the binder
  // that it is taken.
  tex_set_slot_key(50, &known, 0);  // already has an id
  tex_bind_textures(db.source(), keys_a.data(), uint32_t(keys_a.size()), keys_b.data(), uint32_t(keys_b.size()));
  EXPECT_EQ(tex_get(2), &fixed_a);
  EXPECT_EQ(tex_find_id_by_key(0x100000001ull), 2);
  EXPECT_EQ(tex_get(212), &fixed_b);
  EXPECT_EQ(tex_get(11), nullptr) << "a built-in key the database lacks leaves its id unbound";
  EXPECT_EQ(tex_get(213), nullptr) << "textures with the skip flag are left alone";
  EXPECT_EQ(skipped.table_index, kTexNoIndex);
  // This is the only row that needs a new id, so it gets the first dynamic one. Had a skipped or
  // already bound row used one up, the number would be higher.
  EXPECT_EQ(other.table_index, kTexFirstDynamicId);
  EXPECT_EQ(tex_find_id_by_key(0x900000009ull), int32_t(kTexFirstDynamicId));
  EXPECT_EQ(known.table_index, 50) << "a reference with an id keeps it";
  EXPECT_EQ(tex_find_id_by_key(0x500000005ull), -1) << "a link without a texture binds nothing";

  // Without a link table nothing happens.
  tex_table_init(kTexFirstDynamicId);
  FakeLinks empty;
  tex_bind_textures(empty.source(), keys_a.data(), uint32_t(keys_a.size()), keys_b.data(), uint32_t(keys_b.size()));
  tex_bind_builtin_textures();
  EXPECT_EQ(tex_get(2), nullptr);
}

TEST_F(BuiltinTextures, GroupsListTheirRegisteredMembers) {
  TextureRef a = plain_ref(), b = plain_ref(), c = plain_ref();
  // Members are registered before the groups are built, because building turns keys into ids and
  // drops a key the table does not know.
  tex_set_slot_key(700, &a, 0xA1);
  tex_set_slot_key(701, &b, 0xB1);
  tex_set_slot_key(702, &c, 0xC1);
  const TextureGroupSourceRow rows[] = {
      {0xA1, 210, 90, 1}, {0xB1, 210, 511, 0}, {0xC1, 289, 3, 2},
      {0xD1, 210, 1, 0},  // not registered
      {0xA1, 206, 1, 0},  // not a group id
      {0xB1, 290, 1, 0},
  };
  // Of the six rows three are kept. Group ids run from 207 to 289, so the rows for 206 and 290 are
  // ignored although their keys are registered.
  tex_build_texture_groups_from(rows, 6);
  TextureGroup g = tex_texture_group(210);
  ASSERT_EQ(g.count, 2);
  EXPECT_EQ(g.members[0].texture_id, 700);
  // The fourth field sits above nine bits of the third: 1 x 512 + 90 = 602.
  EXPECT_EQ(g.members[0].value, 1 << 9 | 90);
  EXPECT_EQ(g.members[1].texture_id, 701);
  // 511 is the largest number that fits in the nine low bits; one more would spill into the field
  // above.
  EXPECT_EQ(g.members[1].value, 511);
  EXPECT_EQ(tex_texture_group(289).count, 1);
  EXPECT_EQ(tex_texture_group(289).members[0].value, 2 << 9 | 3);
  EXPECT_EQ(tex_texture_group(207).count, 0);
  EXPECT_EQ(tex_texture_group(206).count, 0);
  EXPECT_EQ(tex_texture_group(290).count, 0);
}

TEST_F(BuiltinTextures, GroupSettersChangeTheGroupTextureAndEveryMember) {
  TextureRef group = plain_ref(), m1 = plain_ref(), m2 = plain_ref(), alone = plain_ref(), bystander = plain_ref();
  tex_set_slot_key(230, &group, 0x230);
  tex_set_slot_key(700, &m1, 0x701);
  tex_set_slot_key(701, &m2, 0x702);
  tex_set_slot_key(100, &alone, 0x100);
  tex_set_slot_key(702, &bystander, 0x703);
  // The last row names id 100, which is outside the group range, so the bystander becomes no
  // member of anything.
  const TextureGroupSourceRow rows[] = {{0x701, 230, 0, 0}, {0x702, 230, 0, 0}, {0x703, 100, 0, 0}};
  tex_build_texture_groups_from(rows, 3);

  tex_set_group_anisotropy(230, 2);
  for (TextureRef* r : {&group, &m1, &m2}) EXPECT_EQ(SamplerWord{r->sampler.word}.max_anisotropy(), 2u);
  // The bias is stored in steps of 1/2048 of a level. 20 levels would be 40,960, past a signed
  // 16-bit value, so it stops at 32,767; -0.5 gives -1024 and -100 stops at -32,768.
  tex_set_group_lod_bias(230, 20.0f);
  for (TextureRef* r : {&group, &m1, &m2}) EXPECT_EQ(r->sampler.lod_bias, 32767) << "about 16 levels at most";
  tex_set_group_lod_bias(230, -0.5f);
  EXPECT_EQ(m2.sampler.lod_bias, -1024);
  tex_set_group_lod_bias(230, -100.0f);
  EXPECT_EQ(m1.sampler.lod_bias, -32768);
  // The first mode goes to v and the second to u, as the two checks show; swapping the arguments
  // by habit would turn the wrapping round.
  tex_set_group_address(230, GPU_TADDRESS_CLAMP, GPU_TADDRESS_WRAP);
  EXPECT_EQ(SamplerWord{m1.sampler.word}.address_u(), uint32_t(GPU_TADDRESS_WRAP));
  EXPECT_EQ(SamplerWord{m1.sampler.word}.address_v(), uint32_t(GPU_TADDRESS_CLAMP));
  tex_set_group_srgb(230);
  EXPECT_TRUE(SamplerWord{m2.sampler.word}.srgb());

  // An id outside 207-289 changes only its own texture.
  tex_set_group_anisotropy(100, 7);
  EXPECT_EQ(SamplerWord{alone.sampler.word}.max_anisotropy(), 7u);
  EXPECT_EQ(SamplerWord{bystander.sampler.word}.max_anisotropy(), 0u);
  // An id without a texture changes nothing, its group neither.
  tex_clear_slot_key(230);
  // The members still have the 2 from the first call, so a group id without a texture of its own
  // ends the call before its members are reached.
  tex_set_group_anisotropy(230, 9);
  EXPECT_EQ(SamplerWord{m1.sampler.word}.max_anisotropy(), 2u);
}

TEST_F(BuiltinTextures, LoweredFiltersTradeLinearMipsForPointAndAnisotropyForLinear) {
  // The values are three two-bit fields, with the mip filter on top. 43 is 2, 2, 3 and becomes 1,
  // 2, 2 = 26: the mip drops from linear to point and the 3 becomes 2. 42 is 2, 2, 2 and stays as
  // it is although its mip is linear, so the rule is a list of cases and not a plain operation on
  // bits.
  const uint32_t table[][2] = {{37, 21}, {39, 22}, {43, 26}, {45, 25}, {5, 5}, {42, 42}};
  TextureRef r = plain_ref();
  tex_set_slot_key(300, &r, 0);
  for (const auto& row : table) {
    EXPECT_EQ(tex_lowered_filter(row[0]), row[1]);
    tex_set_group_filter(300, row[0]);
    // Lowering reads the filter that was just set and must agree with tex_lowered_filter for the
    // same value.
    tex_lower_group_filter(300);
    // The filter occupies bits 9 to 14 of the sampler word, hence the shift and the mask of 63.
    EXPECT_EQ(r.sampler.word >> 9 & 63, row[1]);
  }
}

TEST_F(BuiltinTextures, DefaultsAndThePlayTableSetTheirIds) {
  // Indexed by id, so entries 0 and 1 stay unused. The table holds pointers into the vector, which
  // must therefore keep its size.
  std::vector<TextureRef> refs(560, plain_ref());
  for (uint32_t id = 2; id < 560; id++) {
    // Mirrored addressing and an anisotropy of 8 differ from the values expected below, so a
    // setting that was never applied shows up.
    refs[id].sampler.word = SamplerWord::make(GPU_TADDRESS_MIRROR, GPU_TADDRESS_MIRROR, 0, 2, 2, 2, 0, 8, false);
    tex_set_slot_key(id, &refs[id], 0);
  }
  // With no groups built, a setter reaches only the id it is given, and each value below comes
  // from that id's own entry.
  tex_build_texture_groups_from(nullptr, 0);
  tex_apply_builtin_sampler_defaults();
  auto word = [&](uint32_t id) { return SamplerWord{refs[id].sampler.word}; };
  EXPECT_EQ(word(3).address_u(), uint32_t(GPU_TADDRESS_WRAP));
  EXPECT_EQ(word(4).address_v(), uint32_t(GPU_TADDRESS_WRAP));
  EXPECT_EQ(word(2).address_u(), uint32_t(GPU_TADDRESS_CLAMP));
  EXPECT_EQ(word(559).address_v(), uint32_t(GPU_TADDRESS_CLAMP));
  EXPECT_EQ(word(559).max_anisotropy(), 1u);
  // -2048 is one level towards sharper. Ids 5 and 206 have it while 4 and 207 do not, which pins
  // both ends of the range.
  EXPECT_EQ(refs[5].sampler.lod_bias, -2048);
  EXPECT_EQ(refs[206].sampler.lod_bias, -2048);
  EXPECT_EQ(refs[4].sampler.lod_bias, 0);
  EXPECT_EQ(refs[207].sampler.lod_bias, 0);
  EXPECT_EQ(refs[100].sampler.word >> 9 & 63, 42u) << "linear min, mag and mip: not a lowered value";

  // Applied on top of the defaults, so order matters: id 221 has anisotropy 4 and filter 43 only
  // because this table comes second.
  tex_apply_group_quality_table();
  EXPECT_EQ(word(228).address_u(), uint32_t(GPU_TADDRESS_WRAP));
  EXPECT_EQ(word(259).address_v(), uint32_t(GPU_TADDRESS_CLAMP));
  EXPECT_EQ(word(259).address_u(), uint32_t(GPU_TADDRESS_WRAP));
  EXPECT_EQ(word(251).address_u(), uint32_t(GPU_TADDRESS_BORDER));
  EXPECT_EQ(refs[559].sampler.word >> 9 & 63, 5u);
  EXPECT_TRUE(word(290).srgb());
  // 294 has sRGB and 295 has not, which pins the upper end of that range.
  EXPECT_TRUE(word(294).srgb());
  EXPECT_FALSE(word(295).srgb());
  EXPECT_EQ(refs[214].sampler.lod_bias, -1024);
  EXPECT_EQ(refs[231].sampler.lod_bias, -2048);
  // A positive bias, one level towards blurrier, where 214 and 231 are pushed half a level and one
  // level the other way.
  EXPECT_EQ(refs[256].sampler.lod_bias, 2048);
  EXPECT_EQ(word(215).max_anisotropy(), 2u);
  EXPECT_EQ(refs[221].sampler.word >> 9 & 63, 43u);
  EXPECT_EQ(word(221).max_anisotropy(), 4u);
  EXPECT_EQ(refs[221].sampler.lod_bias, -1024);
  EXPECT_EQ(refs[224].sampler.lod_bias, -2048);
}

TEST_F(BuiltinTextures, ImageRecordsScaleByTheirTexturesProportions) {
  TextureRef tall = plain_ref(50, 100), wide = plain_ref(200, 100);
  tex_set_slot_key(20, &tall, 0);
  tex_set_slot_key(21, &wide, 0);
  // A row gives key, texture id, share and size. The third names id 22, which has no texture.
  const ImageAspectSourceRow rows[] = {{0xAAA, 20, 0.25f, 8.0f}, {0xBBB, 21, 0.5f, 4.0f}, {0xCCC, 22, 0.5f, 1.0f}};
  // The results are worked out and stored here, so the textures need their ids and sizes
  // beforehand.
  tex_set_aspects_from(rows, 3);
  const ImageAspectRecord* a = tex_find_image_aspect(0xAAA);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->texture_id, 20u);
  EXPECT_FLOAT_EQ(a->size, 8.0f);
  // The size is 8 and the share a quarter of it, 2, leaving 6. The texture is twice as tall as
  // wide, so both parts are doubled while the size stays 8.
  EXPECT_FLOAT_EQ(a->share, 4.0f);  // 2 x 100 / 50
  EXPECT_FLOAT_EQ(a->rest, 12.0f);  // 6 x 2
  const ImageAspectRecord* b = tex_find_image_aspect(0xBBB);
  ASSERT_NE(b, nullptr);
  // A wide texture is treated differently: the size itself is scaled to 8, the share stays half of
  // the original 4, and the rest is what remains, 8 - 2 = 6.
  EXPECT_FLOAT_EQ(b->size, 8.0f);  // 4 x 200 / 100
  EXPECT_FLOAT_EQ(b->share, 2.0f);
  EXPECT_FLOAT_EQ(b->rest, 6.0f);
  EXPECT_EQ(tex_find_image_aspect(0xCCC), nullptr) << "an id without a texture makes no record";
}

}  // namespace

// ---- On an asset database ---------------------------------------------------------

namespace {

constexpr AssetKey kLink1{0x45, 1}, kLink2{0x45, 2}, kLinkToNothing{0x45, 3};
// No table holds a row for kTexMissing; the third link points to it so that a broken link can be
// tested.
constexpr AssetKey kTex1{0x09, 1}, kTex2{0x09, 2}, kTexMissing{0x09, 3};

// Texture links (type 45) to two texture references (type 9): the first
// with its data per row, the second in one shared file reference (column
// flag bit 1, the skip flag).
Bytes texture_database() {
  Bytes rows;
  AdbSource db;
  db.refs = {"rows.bin"};
  // In the same order as the link keys below, 8 bytes per target, so link n leads to target n.
  std::vector<Bytes> targets = {key_bytes(kTex1), key_bytes(kTex2), key_bytes(kTexMissing)};
  AdbTableSource links{type_hash(kRecordTextureLink), {kLink1, kLink2, kLinkToNothing}, {}, {}, {}, {}};
  links.columns = {adb_pack_fixed(0, &rows, targets, 8)};
  put_align(&rows, 16);
  // Taken after the padding, so the offset points at the row's first byte and not at the gap
  // before it.
  const uint32_t own_row = uint32_t(rows.size());
  rows.insert(rows.end(), 24, 0x11);
  AdbTableSource per_row{type_hash(kRecordTextureRef), {kTex1}, {}, {}, {}, {}};
  per_row.columns = {adb_per_row_column({0}, {own_row})};
  AdbTableSource shared{type_hash(kRecordTextureRef), {kTex2}, {}, {}, {}, {}};
  // Packing the column as one shared reference is what sets the skip flag; the table above differs
  // by using a column with an offset per row.
  shared.columns = {adb_pack_fixed(0, &rows, {Bytes(24, 0x22)}, 24)};
  db.tables = {links, per_row, shared};
  WadSource s;
  s.chunks = {WadChunk{}};
  s.files = {{"/adb/global.adb", write_adb(db), 0}, {"/ad/rows.bin", rows, 0}};
  return write_wad(s);
}

struct TextureDatabase : ::testing::Test {
  ArenaScope arena;
  MemoryArchive archive{texture_database()};
  AdbBlock block{};

  void SetUp() override {
    reset_global_database();
    adb_register_record_types();
    ASSERT_TRUE(archive.ok);
    g_global_db.depth = 1;
    ASSERT_TRUE(attach_memory_block(archive, "/adb/global.adb", &block, &g_global_db));
    // Built after the block is attached, so that lookups by key can find its rows.
    adb_build_hash_table_in_arena(&g_global_db);
    tex_table_init(kTexFirstDynamicId);
  }
  // The global database was attached to this fixture's block and archive, so it is reset before
  // those members are destroyed. The row references are dropped too, so the next test makes its
  // own.
  void TearDown() override {
    reset_global_database();
    tex_reset_row_refs();
  }
};

TEST_F(TextureDatabase, LinksLeadToTheirTextureRowsAndSharedDataMarksTheSkipFlag) {
  const AssetDatabase* db = &g_global_db;
  EXPECT_EQ(tex_find_by_key(db, tex_key64(kLink1)), adb_find_typed(db, kTex1, kRecordTextureRef));
  EXPECT_EQ(tex_find_by_key(db, tex_key64(kLink2)), adb_find_typed(db, kTex2, kRecordTextureRef));
  // Needed beside the two comparisons above, which would also pass if both sides were empty
  // handles.
  EXPECT_TRUE(tex_find_by_key(db, tex_key64(kLink1)));
  EXPECT_FALSE(tex_find_by_key(db, tex_key64(kLinkToNothing))) << "a link to a missing texture";
  EXPECT_FALSE(tex_find_by_key(db, tex_key64(kTex1))) << "a texture key is not a link";
  EXPECT_FALSE(tex_find_by_key(db, 0x1234));
  EXPECT_FALSE(tex_asset_has_flag(db, tex_key64(kTex1)));
  // The flag is asked for by texture key, whereas the skip callback below takes the link's key and
  // has to follow the link first.
  EXPECT_TRUE(tex_asset_has_flag(db, tex_key64(kTex2)));
  EXPECT_FALSE(tex_asset_has_flag(db, 0x1234));

  const TextureLinkSource links = tex_link_source(db);
  // The link to the missing texture is counted as a row as well; it drops out only when its
  // texture is asked for.
  ASSERT_EQ(links.row_count, 3u);
  EXPECT_EQ(links.row_key(links.database, 0), tex_key64(kLink1));
  EXPECT_EQ(links.row_key(links.database, 2), tex_key64(kLinkToNothing));
  EXPECT_FALSE(links.skip(links.database, tex_key64(kLink1)));
  EXPECT_TRUE(links.skip(links.database, tex_key64(kLink2)));
  // Texture-reference rows have their references before their textures
  // arrive: the first link binds a dynamic id, the second is skipped.
  TextureRef* ref = links.texture(links.database, tex_key64(kLink1));
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->object, nullptr);
  EXPECT_EQ(links.texture(links.database, tex_key64(kLinkToNothing)), nullptr);
  tex_bind_builtin_textures();
  // Three links use up a single id: the second is skipped and the third has no texture.
  EXPECT_EQ(g_tex_table.free_count, kTexTableSize - kTexFirstDynamicId - 1);
  EXPECT_EQ(tex_get(kTexFirstDynamicId), ref);
}

}  // namespace
