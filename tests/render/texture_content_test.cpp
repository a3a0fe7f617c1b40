// The game's built textures: the archive the build made streams them with
// the start-up package, the loader's texture path decodes every one to its
// DDS header and blocks, and a picture's pixels are the ones the texture
// tool drew.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "data/built_archive.h"
#include "data/loader_fixture.h"
#include "data_tables/render/builtin_textures.h"
#include "data_tables/env/cut_mesh_tables.h"
#include "key_manifest/manifest.h"
#include "platform/gpu/gpu_gl_dxt.h"
#include "render/textures/builtin.h"
#include "render/stepped_texture_ops.h"
#include "support/test_paths.h"
#include "texture_tool/texture_tool.h"

namespace {

std::string content_read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

uint32_t content_le32(const uint8_t* bytes) { return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24; }

struct ContentTextures : ::testing::Test {
  LoaderWorld world;
  LoaderTextureOps ops = test_stepped_texture_ops();
  std::vector<texture_tool::TextureEntry> entries;

  void SetUp() override {
    const std::filesystem::path content = std::filesystem::path(KELVO_TESTS_DIR).parent_path() / "content";
    manifest::Manifest m;
    std::string error;
    ASSERT_TRUE(manifest::parse(content_read_text(content / "manifest"), &m, &error)) << error;
    ASSERT_TRUE(texture_tool::parse_list(content_read_text(content / "textures" / "textures.txt"), m.textures, &entries, &error))
        << error;
    // The viewer's full-screen pictures and the gallery's pictures are files
    // of their own, not texture rows.
    std::erase_if(entries, [](const texture_tool::TextureEntry& s) {
      return texture_tool::is_file_picture_family(s.family) || texture_tool::is_gallery_family(s.family);
    });
    adb_loader_set_texture_ops(&ops);
    test_load_built_archive(&world);
    if (HasFatalFailure()) return;
    ASSERT_EQ(adb_startup_package_state(), kStartupComplete);
  }

  const texture_tool::TextureEntry* entry(uint32_t id) const {
    for (const auto& s : entries)
      if (s.id == id) return &s;
    return nullptr;
  }
  AdbSpan decoded(uint64_t link_key) { return world.data(tex_asset_key(texture_tool::data_row_key(link_key))); }

  // A cleared load-mask word per row of every table of the global block.
  struct MaskWords {
    std::vector<std::vector<uint32_t>> rows;
    std::vector<uint32_t*> tables;
    MaskWords() : rows(g_global_block.table_count) {
      for (uint32_t t = 0; t < g_global_block.table_count; ++t) {
        rows[t].assign(g_global_block.tables[t].row_count + 1, 0);
        tables.push_back(rows[t].data());
      }
    }
    uint32_t at(AssetRowHandle row) const { return rows[row.table() - 1][row.row()]; }
  };
};

TEST_F(ContentTextures, EveryTextureDecodesToItsSizeFormatAndLevels) {
  struct Case {
    uint32_t id;
    uint32_t size, levels;
    const char* fourcc;
    bool cube;
  };
  for (const Case& c : {Case{319, 128, 8, "DXT5", false}, Case{336, 128, 8, "DXT5", false}, Case{3, 128, 8, "DXT5", false},
                        Case{337, 32, 6, "DXT1", true}, Case{212, 64, 7, "DXT5", false}, Case{216, 128, 8, "DXT5", false},
                        Case{285, 64, 7, "DXT5", false}}) {
    SCOPED_TRACE(c.id);
    // The manifest's key of the id is the program's built-in key.
    const uint64_t key = c.id < 207 ? kBuiltinTextureKeysA[c.id - 2] : kBuiltinTextureKeysB[c.id - 207];
    ASSERT_TRUE(entry(c.id));
    EXPECT_EQ(key, entry(c.id)->key);
    const AdbSpan dds = decoded(key);
    ASSERT_GE(dds.size, 128u);
    EXPECT_EQ(std::memcmp(dds.data, "DDS ", 4), 0);
    EXPECT_EQ(content_le32(dds.data + 12), c.size);
    EXPECT_EQ(content_le32(dds.data + 16), c.size);
    EXPECT_EQ(content_le32(dds.data + 28), c.levels);
    EXPECT_EQ(std::memcmp(dds.data + 84, c.fourcc, 4), 0);
    EXPECT_EQ((content_le32(dds.data + 112) & 0x200u) != 0, c.cube);
    // The link resolves through its reference row to the data row.
    const AssetRowHandle ref = tex_find_by_key(&g_global_db, key);
    const AdbSpan target = adb_row_column_span(ref, 0, &g_global_db);
    ASSERT_GE(target.size, 8u);
    AssetKey data_key;
    std::memcpy(&data_key, target.data, 8);
    EXPECT_EQ(tex_key64(data_key), texture_tool::data_row_key(key));
    // The binder takes it: its reference row does not carry the owners' flag.
    EXPECT_FALSE(tex_asset_has_flag(&g_global_db, texture_tool::ref_row_key(key)));
  }
  // The front end's preload marking finds every texture's link, reference
  // and data rows (the sky's and the particles' alike) by the built-in and
  // group keys.
  MaskWords words;
  LoadMaskArrays masks{words.tables.data(), nullptr};
  EXPECT_EQ(tex_mark_builtin_textures(&masks, 4), 3 * entries.size());
  const AssetRowHandle data = world.row(tex_asset_key(texture_tool::data_row_key(entry(321)->key)));
  ASSERT_TRUE(data);
  EXPECT_EQ(words.at(data), 4u);
  // Every listed texture and variant arrived.
  for (const auto& s : entries) EXPECT_GE(decoded(s.key).size, 128u + 16u) << s.name;
  EXPECT_GT(entries.size(), 92u);
}

// The menus' sky (set 1) and the other sets: the background its draw word
// names is a cube the build made, and every picture of its parts was made.
TEST_F(ContentTextures, SkySetsFindTheirBackgroundCubeAndPictures) {
  for (uint32_t set : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(set);
    const CutMeshSet& s = kCutMeshSets[set];
    const uint32_t background = uint32_t(s.draw_word) >> 21;
    ASSERT_TRUE(entry(background)) << background;
    const AdbSpan dds = decoded(entry(background)->key);
    ASSERT_GE(dds.size, 128u);
    EXPECT_NE(content_le32(dds.data + 112) & 0x200u, 0u);
    for (uint32_t i = 0; i < s.part_count; ++i) EXPECT_TRUE(entry(kCutMeshParts[s.parts[i]].texture)) << i;
  }
}

// Block averages of level 0 of a panel and of a variant against the
// pictures the tool draws.
TEST_F(ContentTextures, PixelsAreThoseTheToolDrew) {
  for (uint32_t id : {321u, 212u}) {
    SCOPED_TRACE(id);
    texture_tool::Image image;
    std::string error;
    ASSERT_TRUE(texture_tool::draw_texture(*entry(id), &image, &error)) << error;
    const AdbSpan dds = decoded(entry(id)->key);
    ASSERT_GE(dds.size, 128u + image.width * image.height);
    // Two blocks of the middle row of blocks.
    for (uint32_t bx : {image.width / 16, image.width / 8 - 1}) {
      const uint32_t by = image.height / 8;
      uint8_t texels[16][4];
      gl_dxt_decode_block(GPU_FMT_DXT5, dds.data + 128 + (size_t(by) * (image.width / 4) + bx) * 16, texels);
      for (int channel = 0; channel < 4; ++channel) {
        float drawn = 0, stored = 0;
        for (uint32_t i = 0; i < 16; ++i) {
          const texture_tool::Rgba& t = image.at(bx * 4 + i % 4, by * 4 + i / 4);
          drawn += (&t.r)[channel] / 16.0f;
          stored += texels[i][channel] / (255.0f * 16.0f);
        }
        EXPECT_NEAR(stored, drawn, 0.04f) << "block " << bx << " channel " << channel;
      }
    }
  }
}

// The grading volumes' rows hold their DDS files as they are: a 32-bit
// volume of one level that arrives whole, marked for a level's package by
// its built-in id. Every background's grading is such a volume of its own
// (the mining station's, the open sky's, the works', the station's, the
// subway's, the circuit board's).
TEST_F(ContentTextures, GradingVolumesArriveUncompressedAndMarkByTheirId) {
  const uint32_t edge = 16;
  std::vector<std::vector<uint8_t>> texels;
  for (const uint32_t id : {340u, 338u, 339u, 344u, 345u, 346u, 372u}) {
    SCOPED_TRACE(id);
    const texture_tool::TextureEntry* volume = entry(id);
    ASSERT_TRUE(volume);
    ASSERT_TRUE(texture_tool::is_volume_family(volume->family));
    const AdbSpan dds = decoded(volume->key);
    ASSERT_GE(dds.size, 128u + edge * edge * edge * 4);
    EXPECT_EQ(std::memcmp(dds.data, "DDS ", 4), 0);
    EXPECT_EQ(content_le32(dds.data + 12), edge);
    EXPECT_EQ(content_le32(dds.data + 16), edge);
    EXPECT_EQ(content_le32(dds.data + 24), edge);
    EXPECT_EQ(content_le32(dds.data + 88), 32u) << "32-bit texels";
    EXPECT_NE(content_le32(dds.data + 112) & 0x200000u, 0u) << "a volume";
    texels.emplace_back(dds.data + 128, dds.data + 128 + edge * edge * edge * 4);
    for (size_t k = 0; k + 1 < texels.size(); ++k) EXPECT_NE(texels[k], texels.back()) << "a grade of its own";
  }
  const texture_tool::TextureEntry* grade = entry(340);
  ASSERT_TRUE(grade);

  MaskWords words;
  LoadMaskArrays masks{words.tables.data(), nullptr};
  struct Case {
    uint32_t id;
    uint32_t rows;
  } cases[] = {{340, 3}, {1, 0}, {560, 0}, {0xFFFFFFFFu, 0}};
  for (const Case& c : cases) EXPECT_EQ(tex_mark_builtin_texture(c.id, &masks, 8), c.rows) << c.id;
  for (const AssetKey key : {tex_asset_key(grade->key), tex_asset_key(texture_tool::ref_row_key(grade->key)),
                             tex_asset_key(texture_tool::data_row_key(grade->key))}) {
    const AssetRowHandle row = world.row(key);
    ASSERT_TRUE(row);
    EXPECT_EQ(words.at(row), 8u);
  }
}

}  // namespace
