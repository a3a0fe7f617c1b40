// The texture table (ids, keys and buckets), the DDS headers built for
// block-compressed textures, and the default texture.
#include <cstring>
#include <vector>

#include "platform/os/byte_order.h"
#include "render/textures/dds_header.h"
#include "render/textures/ref.h"
#include "render/textures/resource.h"
#include "render/textures/table.h"
#include "render_fixture.h"

namespace {

// An unregistered reference: kTexNoIndex in table_index is what the tests look for to tell whether
// the table has taken a reference or let it go.
TextureRef make_ref() {
  TextureRef r = {};
  r.spare = 0xFFFF;
  r.table_index = kTexNoIndex;
  return r;
}

class TextureTableTest : public ::testing::Test {
 protected:
  // The table is global and holds pointers to the references the tests keep on their stacks, so
  // each test starts from a newly initialised one.
  void SetUp() override { tex_table_init(kTexFirstDynamicId); }
};

// Worked for b: its low word 0x00010004 xor 1 is 0x00010005, whose low 11 bits are 5. The low word
// of a and c is 5 already, with nothing above bit 15 to mix in. One chain therefore holds three
// entries, and only a compare of the full key tells them apart.
TEST_F(TextureTableTest, KeysSharingABucketAreFoundEachUnderItsOwnId) {
  // (k ^ k >> 16) & 0x7FF is 5 for both low words; the third differs only in the high word.
  const uint64_t a = 0x0000000100000005ull, b = 0x0000000200010004ull, c = 0x0000000300000005ull;
  TextureRef ra = make_ref(), rb = make_ref(), rc = make_ref();
  TextureSlot* sa = tex_register_slot_key(&ra, a);
  TextureSlot* sb = tex_register_slot_key(&rb, b);
  TextureSlot* sc = tex_register_slot_key(&rc, c);
  ASSERT_TRUE(sa && sb && sc);
  EXPECT_EQ(tex_slot_id(sa), kTexFirstDynamicId) << "dynamic ids are handed out in order";
  EXPECT_EQ(tex_slot_id(sb), kTexFirstDynamicId + 1);
  EXPECT_EQ(ra.table_index, kTexFirstDynamicId);
  EXPECT_EQ(tex_find_slot_by_key(a), sa);
  EXPECT_EQ(tex_find_slot_by_key(b), sb);
  EXPECT_EQ(tex_find_slot_by_key(c), sc);
  // The slot gives the id and the id gives back the caller's own reference, not a copy.
  EXPECT_EQ(tex_get(tex_slot_id(sb)), &rb);

  // Unlinking a must join up the rest of the chain wherever a stands in it, or b or c could no
  // longer be reached.
  tex_clear_slot_key(tex_slot_id(sa));
  EXPECT_EQ(ra.table_index, kTexNoIndex);
  EXPECT_EQ(tex_find_slot_by_key(a), nullptr);
  EXPECT_EQ(tex_find_slot_by_key(b), sb) << "clearing the first leaves the others findable";
  EXPECT_EQ(tex_find_slot_by_key(c), sc);
  // The id lookup reports an absent key as -1, where the slot lookup returns null.
  EXPECT_EQ(tex_find_id_by_key(0x1234), -1);
  // A cleared id does not go back to the free list.
  TextureRef rd = make_ref();
  // Three ids were taken, so this one is the first plus 3 and not the cleared first id. Key 0
  // still receives an id; it is just not findable by key.
  EXPECT_EQ(tex_slot_id(tex_register_slot_key(&rd, 0)), kTexFirstDynamicId + 3);
}

TEST_F(TextureTableTest, SettingAKeyedIdMovesItToTheNewKeyAndKeyZeroKeepsItOutOfEveryBucket) {
  TextureRef r = make_ref(), other = make_ref();
  // 42 is chosen by the caller and not drawn from the free list. Setting an id writes three things
  // together: the slot's reference, its key chain and the reference's own table_index.
  tex_set_slot_key(42, &r, 0x1111);
  EXPECT_EQ(tex_find_id_by_key(0x1111), 42);
  tex_set_slot_key(42, &other, 0x2222);
  EXPECT_EQ(tex_find_id_by_key(0x1111), -1);
  EXPECT_EQ(tex_find_id_by_key(0x2222), 42);
  EXPECT_EQ(other.table_index, 42);
  // Key 0 takes the id out of the 0x2222 chain while tex_get still finds the reference, so a
  // texture can be bound by id alone.
  tex_set_slot_key(42, &r, 0);
  EXPECT_EQ(tex_find_id_by_key(0x2222), -1);
  EXPECT_EQ(tex_get(42), &r);
  // Binding and clearing again keeps the chains sound.
  tex_set_slot_key(42, &r, 0x2222);
  // Only the high word differs from 0x2222, so both keys fall in bucket 0x2222 & 0x7FF = 0x222 and
  // share a chain.
  tex_set_slot_key(43, &other, 0x2222 + (0x800ull << 32));
  tex_clear_slot_key(42);
  // The second clear finds nothing to unlink and must leave the chain alone, since 43 is still on
  // it.
  tex_clear_slot_key(42);
  EXPECT_EQ(tex_find_id_by_key(0x2222 + (0x800ull << 32)), 43);
  // Valid ids run from 0 to kTexTableSize - 1, so the size itself is the first one refused, for
  // setting and for reading.
  EXPECT_EQ(tex_set_slot_key(kTexTableSize, &r, 1), nullptr) << "ids outside the table bind nothing";
  EXPECT_EQ(tex_get(kTexTableSize), nullptr);
}

TEST_F(TextureTableTest, TheDynamicIdsRunOutWithoutHarm) {
  // One reference per table entry is enough: the loop uses refs[1 + taken], and its last, failing
  // call still stays inside the vector. The vector must not grow meanwhile, because the table
  // keeps pointers into it.
  std::vector<TextureRef> refs(kTexTableSize, make_ref());
  // A dynamic id bound by the program is no longer handed out.
  tex_set_slot_key(kTexFirstDynamicId + 1, &refs[0], 7);
  uint32_t taken = 0;
  // Keys count up from 1000, clear of the 7 bound above and the 5 tried below. The loop ends when
  // registering returns null.
  while (tex_register_slot_key(&refs[1 + taken], 1000 + taken)) {
    EXPECT_NE(refs[1 + taken].table_index, kTexFirstDynamicId + 1);
    taken++;
  }
  // The range of dynamic ids less the one claimed by hand; handing that one out as well would make
  // the count one higher.
  EXPECT_EQ(taken, kTexTableSize - kTexFirstDynamicId - 1);
  EXPECT_EQ(g_tex_table.free_count, 0u);
  TextureRef late = make_ref();
  EXPECT_EQ(tex_register_slot_key(&late, 5), nullptr);
  // A failed registration leaves the reference as it was.
  EXPECT_EQ(late.table_index, kTexNoIndex);
  // Filling the table must not disturb earlier entries, so the first key registered is looked up
  // again at the end.
  EXPECT_EQ(tex_find_id_by_key(1000), int32_t(kTexFirstDynamicId));
  EXPECT_EQ(tex_find_id_by_key(7), int32_t(kTexFirstDynamicId + 1));
}

TEST_F(TextureTableTest, AFirstDynamicIdPastTheTableLeavesNoneFree) {
  // The table size itself, one past it and a far larger value are each cut down to the table size.
  // Without that limit, an unsigned size minus 5000 would wrap round to a huge free count.
  for (uint32_t first : {kTexTableSize, kTexTableSize + 1, 5000u}) {
    tex_table_init(first);
    EXPECT_EQ(g_tex_table.first_dynamic, kTexTableSize) << first;
    EXPECT_EQ(g_tex_table.free_count, 0u) << first;
    TextureRef r = make_ref();
    EXPECT_EQ(tex_register_slot_key(&r, 9), nullptr) << first;
  }
  tex_table_init(kTexTableSize - 1);
  EXPECT_EQ(g_tex_table.free_count, 1u) << "the last id alone";
}

// ---- DDS headers -------------------------------------------------------------

TEST(DdsHeader, TotalBytesOfEveryLevelAndFace) {
  // The description's fields run block class, faces, levels, format, width, height.
  struct Case {
    const char* name;
    TextureDesc desc;
    uint32_t bytes;
  };
  // The cube is six times the first case, 6 x 10,952 = 65,712. An 8x8 level is 2 x 2 = 4 blocks,
  // giving 64 bytes at 16 each or 32 at 8. The 5x3 texture takes 2 x 1 blocks and its 2x1 second
  // level takes one, which makes the 3.
  const Case cases[] = {
      // 1,024 + 256 + 64 + 16 + 4 + 2 + 1 + 1 + 1 blocks of 8 bytes.
      {"dxt1_256x64_9_levels", {TEX_BLOCK_DXT1, 1, 9, TEX_FOURCC_DXT1, 256, 64}, 10952},
      {"dxt1_cube", {TEX_BLOCK_DXT1, 6, 9, TEX_FOURCC_DXT1, 256, 64}, 65712},
      {"dxt5_blocks_are_16_bytes", {TEX_BLOCK_DXT5, 1, 1, TEX_FOURCC_DXT5, 8, 8}, 64},
      {"two_channel_blocks_are_16_bytes", {TEX_BLOCK_TWO, 1, 1, TEX_FOURCC_ATI2, 8, 8}, 64},
      {"one_channel_blocks_are_8_bytes", {TEX_BLOCK_ONE, 1, 1, TEX_FOURCC_ATI1, 8, 8}, 32},
      {"partial_blocks_round_up", {TEX_BLOCK_DXT1, 1, 2, TEX_FOURCC_DXT1, 5, 3}, 3 * 8},
  };
  for (const Case& c : cases) EXPECT_EQ(tex_dxt_total_bytes(c.desc), c.bytes) << c.name;
}

TEST(DdsHeader, HeaderFieldsFollowLevelsAndFaces) {
  uint8_t h[kDdsHeaderSize];
  ASSERT_TRUE(tex_build_dds_header({TEX_BLOCK_DXT5, 1, 1, TEX_FOURCC_DXT5, 32, 16}, h));
  EXPECT_EQ(std::memcmp(h, "DDS ", 4), 0);
  EXPECT_EQ(os_le32(h + 4), 124u);
  // Caps, height, width and pixel format are flagged (1 + 2 + 4 + 0x1000). The mip count flag,
  // 0x20000, joins them only when there is more than one level, as in the second header.
  EXPECT_EQ(os_le32(h + 8), 0x1007u);
  EXPECT_EQ(os_le32(h + 12), 16u);
  EXPECT_EQ(os_le32(h + 16), 32u);
  EXPECT_EQ(os_le32(h + 28), 0u) << "no mip count for one level";
  EXPECT_EQ(os_le32(h + 76), 32u);
  EXPECT_EQ(os_le32(h + 80), 4u);
  EXPECT_EQ(std::memcmp(h + 84, "DXT5", 4), 0);
  EXPECT_EQ(os_le32(h + 88), 0u);
  EXPECT_EQ(os_le32(h + 108), 0x1000u);
  EXPECT_EQ(os_le32(h + 112), 0u);

  // The buffer still holds the first header, so the fields that were zero there, such as the mip
  // count and the cube bits, must now be written over.
  ASSERT_TRUE(tex_build_dds_header({TEX_BLOCK_TWO, 6, 4, TEX_FOURCC_ATI2, 16, 16}, h));
  EXPECT_EQ(os_le32(h + 8), 0x21007u);
  EXPECT_EQ(os_le32(h + 28), 4u);
  // Eight bytes are compared: the format code at 84 and the next field at 88, which was zero for
  // DXT5 and here carries four more characters.
  EXPECT_EQ(std::memcmp(h + 84, "ATI2A2XY", 8), 0);
  // Texture 0x1000, mipmap 0x400000 and complex 8. The next word is the cube flag 0x200 with the
  // six face bits 0xFC00.
  EXPECT_EQ(os_le32(h + 108), 0x401008u);
  EXPECT_EQ(os_le32(h + 112), 0xFE00u);

  EXPECT_FALSE(tex_build_dds_header({TEX_BLOCK_DXT1, 1, 1, kTexFormatUnsupported, 4, 4}, h));
}

// Builds just enough of a crunched header for tex_header_to_desc to read. Two-byte fields are
// stored high byte first: a width of 300 is 0x012C, so byte 12 is 0x01 and byte 13 is 0x2C.
std::vector<uint8_t> crunched_header(uint8_t format_code, uint16_t width, uint16_t height, uint8_t levels, uint8_t faces) {
  // The minimum size already covers one level and each further level adds 4 bytes, so three levels
  // add 8. Zero levels is handled apart because 0 - 1 would give a negative size.
  std::vector<uint8_t> c(kCrnMinHeaderSize + 4 * (levels ? levels - 1 : 0), 0);
  c[0] = kCrnSignature0;
  c[1] = kCrnSignature1;
  c[12] = uint8_t(width >> 8);
  c[13] = uint8_t(width);
  c[14] = uint8_t(height >> 8);
  c[15] = uint8_t(height);
  c[16] = levels;
  c[17] = faces;
  c[18] = format_code;
  c[70] = 0;
  c[71] = 0;
  c[72] = 0x01;
  c[73] = 0x20;  // the first level at 0x120
  return c;
}

TEST(DdsHeader, CrunchedHeadersGiveTheirDescription) {
  struct Case {
    const char* name;
    uint8_t code;
    uint8_t block_class;
    uint8_t format_index;
  };
  const Case cases[] = {
      {"dxt1", 0, TEX_BLOCK_DXT1, TEX_FOURCC_DXT1}, {"dxt5", 2, TEX_BLOCK_DXT5, TEX_FOURCC_DXT5},
      {"xgxr", 4, TEX_BLOCK_DXT5, TEX_FOURCC_XGXR}, {"two_channel", 7, TEX_BLOCK_TWO, TEX_FOURCC_ATI2},
      {"one_channel", 9, TEX_BLOCK_ONE, TEX_FOURCC_ATI1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> header = crunched_header(c.code, 300, 20, 3, 1);
    TextureDesc d;
    // The return value is the offset of the first level, read from bytes 70 to 73, and 0 is the
    // failure result.
    EXPECT_EQ(tex_header_to_desc(header.data(), uint32_t(header.size()), &d), 0x120u) << c.name;
    EXPECT_EQ(d.block_class, c.block_class) << c.name;
    EXPECT_EQ(d.format_index, c.format_index) << c.name;
    EXPECT_EQ(d.width, 300);
    EXPECT_EQ(d.height, 20);
    EXPECT_EQ(d.levels, 3);
    EXPECT_EQ(d.faces, 1);
  }
  struct Bad {
    const char* name;
    std::vector<uint8_t> header;
  };
  std::vector<uint8_t> short_header = crunched_header(0, 4, 4, 1, 1);
  // With one level the header is exactly kCrnMinHeaderSize long, so dropping a byte puts it just
  // under the limit.
  short_header.pop_back();
  const Bad bad[] = {
      {"format_without_dds_form", crunched_header(1, 4, 4, 1, 1)},
      {"unknown_format_code", crunched_header(200, 4, 4, 1, 1)},
      {"three_faces", crunched_header(0, 4, 4, 1, 3)},
      {"no_levels", crunched_header(0, 4, 4, 0, 1)},
      {"no_width", crunched_header(0, 0, 4, 1, 1)},
      {"short_header", short_header},
  };
  for (const Bad& b : bad) {
    TextureDesc d;
    EXPECT_EQ(tex_header_to_desc(b.header.data(), uint32_t(b.header.size()), &d), 0u) << b.name;
    // The description is not initialised here, so the function must write TEX_BLOCK_NONE itself
    // even when it refuses the header.
    EXPECT_EQ(d.block_class, TEX_BLOCK_NONE) << b.name;
  }
}

// ---- Textures on the device --------------------------------------------------

class TextureTableDevice : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    tex_table_init(kTexFirstDynamicId);
  }
};

TEST_F(TextureTableDevice, TheDefaultTextureIsAOnePixelLuminanceTextureUnderItsKey) {
  tex_make_default_texture();
  EXPECT_EQ(tex_find_id_by_key(kTexDefaultKey), int32_t(kTexDefaultId));
  TextureRef* ref = tex_get(kTexDefaultId);
  // The table entry and tex_default_texture must be the same record, so a change made through one
  // is seen through the other.
  ASSERT_EQ(ref, tex_default_texture());
  ASSERT_NE(ref->object, nullptr);
  ASSERT_TRUE(ref->object->texture);
  EXPECT_EQ(ref->spare, 0xFFFF);
  EXPECT_EQ(ref->table_index, kTexDefaultId);
  EXPECT_EQ(ref->width, 1);
  EXPECT_EQ(ref->height, 1);
  EXPECT_EQ(ref->depth, 1);
  EXPECT_EQ(ref->format, GPU_FMT_L8);
  EXPECT_EQ(ref->sampler.lod_bias, 0);
  EXPECT_EQ(ref->type(), TEX_REF_2D);
  EXPECT_EQ(ref->levels(), 1u);
  SamplerWord w{ref->sampler.word};
  EXPECT_EQ(w.address_u(), uint32_t(GPU_TADDRESS_WRAP));
  EXPECT_EQ(w.address_v(), uint32_t(GPU_TADDRESS_WRAP));
  EXPECT_EQ(w.address_w(), 0u);
  EXPECT_EQ(w.min_filter(), uint32_t(GPU_TEXF_POINT));
  EXPECT_EQ(w.mag_filter(), uint32_t(GPU_TEXF_POINT));
  EXPECT_EQ(w.mip_filter(), uint32_t(GPU_TEXF_NONE));
  EXPECT_EQ(w.max_anisotropy(), 1u);
  uint32_t size = 0;
  const uint8_t* texel = gpu_rec_texture_bytes(dev(), ref->object->texture, 0, 0, &size);
  ASSERT_EQ(size, 1u);
  EXPECT_EQ(texel[0], 0);

  // Bound with its own sampler state.
  tex_bind_ref(ref, 2);
  EXPECT_EQ(gpu_rec_texture(dev(), 2), ref->object->texture);
  EXPECT_EQ(gpu_rec_sampler_state(dev(), 2, GPU_SAMP_MINFILTER), uint32_t(GPU_TEXF_POINT));
  // A null reference unbinds the stage.
  tex_bind_ref(nullptr, 2);
  EXPECT_FALSE(gpu_rec_texture(dev(), 2));
}

TEST_F(TextureTableDevice, BlockTexturesAreMadeFromABuiltHeaderAndTheirLevels) {
  // The levels are 12x8, 6x4 and 3x2, or 6, 2 and 1 blocks: 9 x 8 = 72 bytes after the header.
  const TextureDesc desc = {TEX_BLOCK_DXT1, 1, 3, TEX_FOURCC_DXT1, 12, 8};
  std::vector<uint8_t> file(kDdsHeaderSize + tex_dxt_total_bytes(desc));
  ASSERT_TRUE(tex_build_dds_header(desc, file.data()));
  // Since 13 is odd, i * 13 does not repeat within 256 bytes, so a level read from the wrong
  // offset would show up in the compare.
  for (size_t i = kDdsHeaderSize; i < file.size(); i++) file[i] = uint8_t(i * 13);
  TextureResource* t = tex_create_from_file_data(file.data(), uint32_t(file.size()));
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(t->object.texture);
  TextureRef ref;
  tex_fill_ref(&ref, t, SamplerWord::make(GPU_TADDRESS_CLAMP, GPU_TADDRESS_CLAMP, 0, 2, 2, 2, 0, 1, false));
  EXPECT_EQ(ref.width, 12);
  EXPECT_EQ(ref.height, 8);
  EXPECT_EQ(ref.format, GPU_FMT_DXT1);
  EXPECT_EQ(ref.levels(), 3u);
  uint32_t size = 0;
  const uint8_t* level2 = gpu_rec_texture_bytes(dev(), t->object.texture, 0, 2, &size);
  ASSERT_EQ(size, 8u) << "a 3x2 level is one block";
  // The third level comes after 6 and 2 blocks of 8 bytes, so it starts 64 bytes past the header.
  EXPECT_EQ(std::memcmp(level2, file.data() + kDdsHeaderSize + 6 * 8 + 2 * 8, 8), 0);
  uint32_t w = 0, h = 0;
  // A zero width makes tex_get_size go back to the device, and the result is also stored in the
  // reference, as the last check shows.
  ref.width = 0;
  EXPECT_TRUE(tex_get_size(&w, &h, &ref));
  EXPECT_EQ(w, 12u) << "the size is read again from the device texture";
  EXPECT_EQ(h, 8u);
  EXPECT_EQ(ref.width, 12);
  tex_destroy(t);
}

}  // namespace

namespace {

TEST_F(TextureTableTest, AFixedSlotShowsACopyOutOfItsBucketUntilReset) {
  TextureRef owner = make_ref(), backdrop = make_ref();
  // The width serves only as a mark to tell the copy from the owner.
  backdrop.width = 320;
  tex_set_slot_key(2, &owner, 0x5151);
  tex_set_fixed_slot(2, backdrop);
  backdrop.width = 1;  // a copy is shown, not the caller's record
  ASSERT_NE(tex_get(2), nullptr);
  EXPECT_NE(tex_get(2), &owner);
  EXPECT_EQ(tex_get(2)->width, 320);
  // The copy carries the slot's own id, although the record passed in had kTexNoIndex.
  EXPECT_EQ(tex_get(2)->table_index, 2);
  EXPECT_EQ(tex_find_id_by_key(0x5151), -1) << "out of the key's bucket while it holds the copy";
  // The owner is told it has lost its id while the copy is shown; the reset has to give back the
  // reference, the key and this index together.
  EXPECT_EQ(owner.table_index, kTexNoIndex);
  tex_reset_fixed_slot(2);
  EXPECT_EQ(tex_get(2), &owner);
  EXPECT_EQ(tex_find_id_by_key(0x5151), 2);
  EXPECT_EQ(owner.table_index, 2);
  // A slot that held nothing is empty again after the reset.
  tex_set_fixed_slot(7, backdrop);
  // The width is 1 because this copy was taken after the caller's record was changed above.
  EXPECT_EQ(tex_get(7)->width, 1);
  tex_reset_fixed_slot(7);
  EXPECT_EQ(tex_get(7), nullptr);
}

}  // namespace
