// The owners of the texture rows: data rows become cached textures within
// their bytes and go when detached; reference rows exist from the first ask,
// get their data row's texture when created, and bind at load.
#include <gtest/gtest.h>

#include "core/memory/arena.h"
#include "data/archive_fixture.h"
#include "data/database/record_types.h"
#include "render/textures/builtin.h"
#include "render/textures/records.h"
#include "render/textures/ref.h"
#include "render/textures/resource.h"
#include "render/textures/table.h"
#include "render_fixture.h"
#include "support/image_builder.h"

namespace {

constexpr AssetKey kData{0x08, 1}, kDataTooShort{0x08, 2}, kDataMissing{0x08, 3};
constexpr AssetKey kRef{0x09, 1}, kRefToNothing{0x09, 2};
constexpr AssetKey kLink{0x45, 1};

Bytes word_bytes(uint32_t word) { return Bytes{uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)}; }

// Two data rows (the second claims more level bytes than it holds), two
// reference rows and a link to the first reference.
Bytes texture_rows_database() {
  const Bytes dds = make_dds(DdsLayout());
  const uint32_t levels = dds_data_bytes(DdsLayout());
  Bytes rows;
  AdbSource db;
  db.refs = {"rows.bin"};
  AdbTableSource data{type_hash(kRecordTextureData), {kData, kDataTooShort}, {}, {}, {}, {}};
  data.columns = {adb_pack_offsets(0, &rows, {dds, dds}),
                  adb_pack_fixed(0, &rows, {word_bytes(levels | 0xC0000000u), word_bytes(levels + 1)}, 4)};
  // Reference rows with their own data (a shared column would mark them for the binder to skip).
  put_align(&rows, 16);
  const uint32_t ref_at = uint32_t(rows.size());
  for (const AssetKey& k : {kData, kDataMissing}) {
    const Bytes b = key_bytes(k);
    rows.insert(rows.end(), b.begin(), b.end());
  }
  AdbTableSource refs{type_hash(kRecordTextureRef), {kRef, kRefToNothing}, {}, {}, {}, {}};
  refs.columns = {adb_per_row_column({0, 0}, {ref_at, ref_at + 8})};
  AdbTableSource links{type_hash(kRecordTextureLink), {kLink}, {}, {}, {}, {}};
  links.columns = {adb_pack_fixed(0, &rows, {key_bytes(kRef)}, 8)};
  db.tables = {data, refs, links};
  WadSource s;
  s.chunks = {WadChunk{}};
  s.files = {{"/adb/global.adb", write_adb(db), 0}, {"/ad/rows.bin", rows, 0}};
  return write_wad(s);
}

struct TextureRecords : RenderFixture {
  MemoryArchive archive{texture_rows_database()};
  AdbBlock block{};

  void SetUp() override {
    RenderFixture::SetUp();
    reset_global_database();
    tex_reset_row_refs();
    adb_set_record_type_owners(kTextureRecordOwners);
    adb_register_record_types();
    ASSERT_TRUE(archive.ok);
    g_global_db.depth = 1;
    ASSERT_TRUE(attach_memory_block(archive, "/adb/global.adb", &block, &g_global_db));
    adb_build_hash_table_in_arena(&g_global_db);
    tex_table_init(kTexFirstDynamicId);
  }
  void TearDown() override {
    reset_global_database();
    tex_reset_row_refs();
    adb_set_record_type_owner(kRecordTextureData, nullptr);
    adb_set_record_type_owner(kRecordTextureRef, nullptr);
    RenderFixture::TearDown();
  }
  AdbTableRef table_of(AssetKey key, uint32_t type) {
    return adb_row_table_ref(&g_global_db, adb_find_typed(&g_global_db, key, type));
  }
};

TEST_F(TextureRecords, DataRowsBecomeTexturesAndReferencesTakeThem) {
  // At load the binder gives the reference a dynamic id, before any texture exists.
  tex_bind_builtin_textures();
  const AssetRowHandle ref_row = adb_find_typed(&g_global_db, kRef, kRecordTextureRef);
  TextureRef* ref = tex_row_texture(&g_global_db, ref_row);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->table_index, kTexFirstDynamicId);
  EXPECT_EQ(ref->object, nullptr);
  EXPECT_EQ(tex_row_texture(&g_global_db, adb_find_typed(&g_global_db, kData, kRecordTextureData)), nullptr)
      << "a data row has no reference";

  const RecordTypeHooks& data_hooks = g_record_types[kRecordTextureData].hooks;
  const RecordTypeHooks& ref_hooks = g_record_types[kRecordTextureRef].hooks;
  ASSERT_TRUE(data_hooks.refresh && data_hooks.detach && ref_hooks.create && ref_hooks.gather_refs_b);
  const AdbTableRef data = table_of(kData, kRecordTextureData);
  data_hooks.refresh(&g_record_types[kRecordTextureData], data, 0, 2, nullptr);
  TextureResource* texture = tex_cache_find(tex_key64(kData));
  ASSERT_NE(texture, nullptr);
  EXPECT_TRUE(texture->object.texture);
  EXPECT_EQ(tex_cache_find(tex_key64(kDataTooShort)), nullptr) << "a size past the row's bytes";

  const AdbTableRef refs = table_of(kRef, kRecordTextureRef);
  ref_hooks.create(&g_record_types[kRecordTextureRef], &g_global_db, refs, 0, 2, nullptr);
  EXPECT_EQ(ref->object, &texture->object);
  EXPECT_EQ(ref->width, 4);
  EXPECT_EQ(ref->height, 4);
  EXPECT_EQ(ref->type(), uint32_t(TEX_REF_2D));
  EXPECT_EQ(tex_get(kTexFirstDynamicId), ref);
  // Bound, the picture is filtered smoothly, magnified and minified: a
  // sprite drawn many times its size shows no square texels.
  tex_bind_ref(ref, 0);
  for (GpuSamplerState s : {GPU_SAMP_MINFILTER, GPU_SAMP_MAGFILTER, GPU_SAMP_MIPFILTER})
    EXPECT_EQ(gpu_rec_sampler_state(dev(), 0, s), uint32_t(GPU_TEXF_LINEAR)) << "sampler state " << s;
  gfx_unbind_texture(0);
  TextureRef* other = tex_row_texture(&g_global_db, adb_find_typed(&g_global_db, kRefToNothing, kRecordTextureRef));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->object, nullptr) << "its data row does not exist";

  // A reference waits for its data row.
  AssetKey keys[4];
  uint16_t starts[3];
  const AssetRowHandle ref_rows[2] = {ref_row, adb_find_typed(&g_global_db, kRefToNothing, kRecordTextureRef)};
  ASSERT_EQ(ref_hooks.gather_refs_b(keys, starts, 4, refs, ref_rows, 2), 2u);
  EXPECT_EQ(keys[0], kData);
  EXPECT_EQ(keys[1], kDataMissing);

  // Detaching drops the cache's reference: the texture goes.
  data_hooks.detach(&g_record_types[kRecordTextureData], data, 0, 2, nullptr);
  EXPECT_EQ(tex_cache_find(tex_key64(kData)), nullptr);
  EXPECT_EQ(gpu_rec_live(dev(), GPU_REC_TEXTURE), 0u);
}

TEST_F(TextureRecords, TheCacheDestroysATextureWithItsLastReference) {
  const Bytes file = make_dds(DdsLayout());
  const uint64_t key = 0x77;
  TextureResource* a = tex_acquire_by_key(key, file.data(), uint32_t(file.size()));
  TextureResource* b = tex_acquire_by_key(key + kTextureCacheBuckets, file.data(), uint32_t(file.size()));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(tex_acquire_by_key(key, file.data(), uint32_t(file.size())), a);
  EXPECT_EQ(tex_cache_release(key), 1u);
  EXPECT_EQ(tex_cache_find(key), a);
  EXPECT_EQ(tex_cache_release(key), 0u);
  EXPECT_EQ(tex_cache_find(key), nullptr);
  EXPECT_EQ(tex_cache_find(key + kTextureCacheBuckets), b) << "its bucket keeps the other key";
  EXPECT_EQ(tex_cache_release(key), 0u) << "an absent key";
  EXPECT_EQ(tex_cache_release(key + kTextureCacheBuckets), 0u);
  EXPECT_EQ(tex_cache_find(key + kTextureCacheBuckets), nullptr);
  EXPECT_EQ(gpu_rec_live(dev(), GPU_REC_TEXTURE), 0u);
}

}  // namespace
