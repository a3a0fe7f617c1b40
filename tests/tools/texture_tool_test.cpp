// The texture tool: tileable noise, pictures that fade to clear at their
// borders, the variants' hue and luminance, the compressed level chain and
// the list with its variants and archive rows, and the grading volumes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/img/img_headers.h"
#include "render/textures/crn_decode.h"
#include "texture_tool/texture_tool.h"

namespace {

using namespace texture_tool;

TEST(TextureTool, NoiseRepeatsWithItsPeriodSoTheOverlayTiles) {
  for (float x : {0.0f, 0.3f, 1.7f, 3.25f})
    for (float y : {0.0f, 0.6f, 2.9f}) {
      // The third argument is the period: moving either coordinate by 4 has to give the same
      // value.
      EXPECT_FLOAT_EQ(tile_fbm(x, y, 4, 5, 3), tile_fbm(x + 4.0f, y, 4, 5, 3));
      EXPECT_FLOAT_EQ(tile_fbm(x, y, 4, 5, 3), tile_fbm(x, y + 4.0f, 4, 5, 3));
    }
  // The overlay's opposite edges meet as closely as neighbouring columns do.
  TextureEntry wisps;
  wisps.family = "wisps";
  wisps.size = 64;
  wisps.seed = 3;
  Image image;
  std::string error;
  ASSERT_TRUE(draw_texture(wisps, &image, &error)) << error;
  double seam = 0, inner = 0;
  for (uint32_t y = 0; y < 64; ++y) {
    // Column 63 is compared with column 0 and row 63 with row 0, the neighbours that meet when the
    // picture is repeated. The inner sum takes columns and rows 31 and 32 as the measure of an
    // ordinary step.
    seam += std::fabs(image.at(63, y).a - image.at(0, y).a) + std::fabs(image.at(y, 63).a - image.at(y, 0).a);
    inner += std::fabs(image.at(31, y).a - image.at(32, y).a) + std::fabs(image.at(y, 31).a - image.at(y, 32).a);
  }
  // The seam may be up to twice as rough as the middle. The extra 0.5 is spread over 128
  // differences, about 0.004 each, and keeps a nearly flat middle from making the limit too tight.
  EXPECT_LT(seam, 2.0 * inner + 0.5);
}

TEST(TextureTool, PanelsFadeToClearAtTheirBordersAndShowSomething) {
  for (const char* family : {"nebula", "nebula_wide", "nebula_tall", "star_band", "aurora", "city_glow", "cluster",
                             "galaxy", "galaxy_edge", "planet", "ringed_planet", "comet", "moon", "flare"}) {
    SCOPED_TRACE(family);
    TextureEntry entry;
    entry.family = family;
    entry.size = 64;
    entry.seed = 5;
    Image image;
    std::string error;
    ASSERT_TRUE(draw_texture(entry, &image, &error)) << error;
    float edge = 0, most = 0;
    for (uint32_t i = 0; i < 64; ++i) {
      // The outermost texels of all four sides go into one maximum, so a single hard texel on the
      // border is enough to fail.
      edge = std::max({edge, image.at(i, 0).a, image.at(0, i).a, image.at(i, 63).a, image.at(63, i).a});
      for (uint32_t j = 0; j < 64; ++j) most = std::max(most, image.at(i, j).a);
    }
    EXPECT_LT(edge, 0.05f);
    // Without this, an entirely clear picture would pass the border check.
    EXPECT_GT(most, 0.3f);
  }
}

// The medals: each a disc of metal, opaque, hanging clear of the picture's
// lower corners, lit from the upper left (its upper-left rim brighter than
// its lower-right), and each of its own colour.
TEST(TextureTool, MedalsAreLitDiscsOfTheirOwnMetal) {
  std::vector<Rgba> faces;
  for (uint32_t medal = 1; medal <= 5; ++medal) {
    SCOPED_TRACE(medal);
    TextureEntry entry;
    entry.family = "medal";
    entry.size = 64;
    // The seed chooses the medal, 1 to 5.
    entry.seed = medal;
    Image image;
    std::string error;
    ASSERT_TRUE(draw_texture(entry, &image, &error)) << error;
    auto luma = [](const Rgba& t) { return 0.3f * t.r + 0.6f * t.g + 0.1f * t.b; };
    // The disc's centre lies at 5/8 of the height, its radius a third of it.
    EXPECT_GT(image.at(32, 40).a, 0.99f);
    // On a 64 texel picture the centre is (32, 40) and the radius about 21. The corner at (1, 62)
    // is 31 across and 22 down from the centre, some 38 texels away and well outside the disc.
    EXPECT_LT(image.at(1, 62).a, 0.05f);
    EXPECT_LT(image.at(62, 62).a, 0.05f);
    // Both points lie 15 texels across and 15 up or down from the centre, about 21.2 away, which
    // puts them on the rim at opposite ends of the light's diagonal.
    EXPECT_GT(luma(image.at(17, 25)), luma(image.at(47, 55)));
    // The sample is 8 texels left of and 8 below the centre, about half the radius out, so it is
    // taken from the face and not from the rim. Each medal is sampled at the same place to make
    // the colours comparable.
    faces.push_back(image.at(24, 48));
  }
  // Each pair is compared once, ten pairs for five medals.
  for (size_t a = 0; a < faces.size(); ++a)
    for (size_t b = a + 1; b < faces.size(); ++b)
      EXPECT_GT(std::fabs(faces[a].r - faces[b].r) + std::fabs(faces[a].g - faces[b].g) +
                    std::fabs(faces[a].b - faces[b].b),
                0.05f)
          << "medals " << a + 1 << " and " << b + 1;
}

// The planets' maps wrap a sphere: the last column meets the first as
// smoothly as any two neighbours; surfaces are opaque and not flat.
TEST(TextureTool, PlanetMapsTileRoundTheEquator) {
  struct Row {
    const char* family;
    bool opaque;
  } rows[] = {{"planet_gas", true}, {"planet_rock", true}, {"planet_ice", true}, {"planet_clouds", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.family);
    TextureEntry entry;
    entry.family = r.family;
    entry.size = 128;
    // The map is twice as wide as it is high; the square pictures elsewhere set only the size.
    entry.height = 64;
    entry.seed = 300;
    Image image;
    std::string error;
    ASSERT_TRUE(draw_texture(entry, &image, &error)) << error;
    // Sums the differences of all four channels, so a seam in the clouds' alpha counts as much as
    // one in a surface's colour.
    auto diff = [&](uint32_t x0, uint32_t x1, uint32_t y_value) {
      const Rgba a = image.at(x0, y_value), b = image.at(x1, y_value);
      return std::fabs(a.r - b.r) + std::fabs(a.g - b.g) + std::fabs(a.b - b.b) + std::fabs(a.a - b.a);
    };
    float seam = 0, inner = 0, lo = 1, hi = 0;
    for (uint32_t y = 0; y < 64; ++y) {
      // The worst row is kept instead of a sum, so a break at one latitude cannot hide among
      // smooth rows.
      seam = std::max(seam, diff(127, 0, y));
      inner = std::max(inner, diff(63, 64, y));
      for (uint32_t x = 0; x < 128; ++x) {
        const Rgba t = image.at(x, y);
        if (r.opaque) {
          EXPECT_EQ(t.a, 1.0f);
        }
        // Surfaces are measured by their green channel, clouds by their alpha, where their pattern
        // shows. Starting lo at 1 and hi at 0 lets the first texel in that range set both.
        lo = std::min(lo, r.opaque ? t.g : t.a);
        hi = std::max(hi, r.opaque ? t.g : t.a);
      }
    }
    // The floor of 0.08 keeps a very smooth pair of middle columns from pushing the limit close to
    // zero.
    EXPECT_LT(seam, std::max(inner * 2.0f, 0.08f));
    EXPECT_GT(hi - lo, 0.15f);
  }
}

// Premultiplied sprites are added without their alpha: their colour must
// fall to black with it, so that the sprite shows as its round form and
// not as a square.
TEST(TextureTool, PremultipliedSpritesCarryTheirFormInTheirColour) {
  for (const char* family : {"pm_soft", "pm_glow", "pm_star", "pm_disc"}) {
    SCOPED_TRACE(family);
    TextureEntry entry;
    entry.family = family;
    entry.size = 32;
    entry.seed = 286;
    Image image;
    std::string error;
    ASSERT_TRUE(draw_texture(entry, &image, &error)) << error;
    // Cutting the three characters of the prefix gives the plain sprite, pm_soft becoming soft.
    // Both are sampled at the same point and seed, so the only difference allowed is the colour
    // multiplied by alpha, with alpha itself unchanged.
    const Rgba straight = sprite_texel(entry.family.substr(3), 0.3f, 0.45f, 286);
    const Rgba pm = sprite_texel(entry.family, 0.3f, 0.45f, 286);
    EXPECT_FLOAT_EQ(pm.r, straight.r * straight.a);
    EXPECT_FLOAT_EQ(pm.a, straight.a);
    // Black corners with a bright centre are what make the sprite look round when its colour is
    // added.
    for (uint32_t i : {0u, 31u})
      for (uint32_t j : {0u, 31u}) EXPECT_LT(image.at(i, j).r, 0.02f) << "corner " << i << "," << j;
    EXPECT_GT(image.at(16, 16).r, 0.4f) << "centre";
    EXPECT_TRUE(is_sprite_family(family));
  }
  // The prefix alone is not enough; the name behind it must be a known sprite.
  EXPECT_FALSE(is_sprite_family("pm_blob"));
}

TEST(TextureTool, VariantsTurnTheHueAndBakeLuminanceIntoAlpha) {
  Image red;
  red.width = red.height = 1;
  red.texels = {{1.0f, 0.0f, 0.0f, 0.8f}};
  // The second argument is a turn of the hue in degrees: red turned by 120 is green, and alpha
  // stays as it was.
  const Rgba turned = make_variant(red, 120, 0).texels[0];
  EXPECT_NEAR(turned.r, 0.0f, 1e-5f);
  EXPECT_NEAR(turned.g, 1.0f, 1e-5f);
  EXPECT_NEAR(turned.a, 0.8f, 1e-6f);
  // The last argument multiplies alpha by the texel's luminance. Pure red has the weight 0.2126,
  // so 0.8 becomes about 0.17, while the colour is left alone.
  const Rgba lum = make_variant(red, 0, 1).texels[0];
  EXPECT_NEAR(lum.r, 1.0f, 1e-6f);
  EXPECT_NEAR(lum.a, 0.8f * 0.2126f, 1e-5f);
}

TEST(TextureTool, LevelsAreCompressedToOneTexelAndCrunch) {
  struct Case {
    // The byte counts come from 4x4 blocks, 16 bytes each in DXT5 and 8 in DXT1. A 64x64 level is
    // 16 by 16 blocks, so 256 * 16 = 4096. The 2x2 and 1x1 levels still take a whole block, which
    // is why the last sizes repeat instead of shrinking.
    const char* family;
    uint32_t size;
    uint8_t faces, format, levels;
    size_t bytes;
  };
  // 64x64 DXT5: 4096 + 1024 + 256 + 64 + 16 + 16 + 16; the 32x32 cube in
  // DXT1: six faces of 512 + 128 + 32 + 8 + 8 + 8.
  for (const Case& c : {Case{"spark", 64, 1, kCrnFormatDxt5, 7, 5488}, Case{"sky_cube", 32, 6, kCrnFormatDxt1, 6, 4176}}) {
    SCOPED_TRACE(c.family);
    TextureEntry entry;
    entry.family = c.family;
    entry.size = c.size;
    Image image;
    std::string error;
    ASSERT_TRUE(draw_texture(entry, &image, &error)) << error;
    const Blocks blocks = compress(image, sky_is_cube(c.family));
    EXPECT_EQ(blocks.faces, c.faces);
    EXPECT_EQ(blocks.format_code, c.format);
    EXPECT_EQ(blocks.levels, c.levels);
    EXPECT_EQ(blocks.data.size(), c.bytes);
    std::vector<uint8_t> crn;
    EXPECT_TRUE(crunch(blocks, &crn, &error)) << error;
  }
  TextureEntry odd;
  odd.family = "disc";
  // 48 divides by four but is not a power of two, and that is enough for a refusal.
  odd.size = 48;
  Image image;
  std::string error;
  EXPECT_FALSE(draw_texture(odd, &image, &error));
}

TEST(TextureTool, TheListAddsTheGroupVariantsAndWritesTheirRows) {
  // Keys are looked up at the texture id minus 2, so 558 entries cover ids 2 to 559, and id 1 is
  // outside.
  std::vector<uint64_t> keys(558, 0);
  keys[212 - 2] = 0x1111222200000001ull;
  keys[319 - 2] = 0x3333444400000002ull;
  std::vector<TextureEntry> entries;
  std::string error;
  // The large numbers would turn into valid ones if they were cut to 32 bits: -4294967084 would
  // become 212, and 4294967296 would become 0. They have to be refused as text, before any such
  // wrap.
  const struct {
    const char* text;
    const char* why;
  } bad[] = {{"212 smoke\n", "ID FAMILY"}, {"212 blob 64 1\n", "unknown family"}, {"213 disc 64 1\n", "no name"},
             {"212 disc 64 1\n212 disc 64 1\n", "twice"}, {"1 disc 64 1\n", "outside"},
             {"212 disc -1 1\n", "line 1: expected"}, {"212 disc 64 -1\n", "line 1: expected"},
             {"-4294967084 disc 64 1\n", "line 1: expected"}, {"212 disc 48 1\n", "line 1: size 48"},
             {"212 disc 4294967296 1\n", "line 1: expected"}};
  for (const auto& b : bad) {
    EXPECT_FALSE(parse_list(b.text, keys, &entries, &error)) << b.text;
    EXPECT_NE(error.find(b.why), std::string::npos) << error;
  }
  ASSERT_TRUE(parse_list("# sprites\n212 disc 8 1\n\n319 nebula 8 2\n", keys, &entries, &error)) << error;
  // Texture 212 has six variants in the group table.
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries[2].base, 212u);
  EXPECT_EQ(entries[2].name, "tex_212_h0_lum");
  std::map<std::string, std::vector<uint8_t>> files;
  ASSERT_TRUE(build_all(entries, 7, &files, &error)) << error;
  const std::string tables(files["texture_tables.txt"].begin(), files["texture_tables.txt"].end());
  // Numbers in the tables count up from the 7 passed to build_all: 7 and 8 here, and 9 in the
  // per-row column below.
  EXPECT_NE(tables.find("column packed ref=7 align=4"), std::string::npos);
  EXPECT_NE(tables.find("column packed ref=8 stride=8"), std::string::npos);
  // A row is written as the key's low word and then its high word.
  EXPECT_NE(tables.find("row 0x00000001 0x11112222"), std::string::npos);  // the link of 212
  // References name their data rows one reference per row (a one-reference
  // column would mark them for the binder to skip).
  EXPECT_NE(tables.find("column per-row 9:0 9:8 9:16"), std::string::npos);
  // Each reference takes 8 bytes, so the eight entries start at offsets 0, 8, 16 and so on, as the
  // 9:0 9:8 9:16 above begins to list.
  EXPECT_EQ(files["texture_refs.bin"].size(), 8 * entries.size());
  EXPECT_EQ(files.count("tex_319.crn"), 1u);
  EXPECT_EQ(files.count("tex_212_h245.crn"), 1u);
  // The data row's key keeps the upper half of the texture's key but must differ from the
  // reference row's key, so the two rows stay apart.
  EXPECT_EQ(data_row_key(keys[210]) >> 32, keys[210] >> 32);
  EXPECT_NE(data_row_key(keys[210]), ref_row_key(keys[210]));
}

// The viewer's pictures need no name and no rows: each is a PNG file under
// "/rfr/previews" of the boot chunk, at any size, decoded to its own size.
TEST(TextureTool, PictureFilesAreWrittenAsPngFilesOfTheBootChunk) {
  std::vector<uint64_t> keys(558, 0);
  keys[319 - 2] = 0x3333444400000002ull;
  std::vector<TextureEntry> entries;
  std::string error;
  // 370 has been given no name, and 90x51 is no multiple of four; a picture file is accepted with
  // both.
  ASSERT_TRUE(parse_list("370 loading_scene 90x51 370\n319 nebula 8 2\n", keys, &entries, &error)) << error;
  std::map<std::string, std::vector<uint8_t>> files;
  ASSERT_TRUE(build_all(entries, 7, &files, &error)) << error;
  const std::vector<uint8_t>& png = files["tex_370.png"];
  // A PNG starts with an 8-byte signature, then 4 bytes of length and 4 of chunk type, which puts
  // the width in bytes 16 to 19 and the height in 20 to 23. Both sizes are below 256, so only the
  // last byte of each is looked at.
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  EXPECT_EQ(png[19], 90);  // the header's width and height, big-endian
  EXPECT_EQ(png[23], 51);
  const std::string list(files["texture_files.txt"].begin(), files["texture_files.txt"].end());
  EXPECT_NE(list.find("file /rfr/previews/370.png chunk=boot generated:tex_370.png\n"), std::string::npos) << list;
  const std::string tables(files["texture_tables.txt"].begin(), files["texture_tables.txt"].end());
  EXPECT_EQ(tables.find("tex_370"), std::string::npos) << "no rows of its own";
  EXPECT_NE(tables.find("tex_319"), std::string::npos);
  // Texture families keep their rules: a named id, blocks of four.
  EXPECT_FALSE(parse_list("371 loading_glow 90x51 1\n319 song_preview 90x51 1\n", keys, &entries, &error));
}

// The gallery's pictures leave the texture rows for a package of their own:
// JPEG files packed on 16-byte boundaries, an index naming each one's id,
// size and byte range, and archive lines that keep the pack in a chunk read
// in place. The seed changes the scene: neighbouring pages differ and none
// is empty or burnt out.
TEST(TextureTool, GalleryPicturesArePackedJpegFilesWhoseSeedChangesTheScene) {
  std::vector<uint64_t> keys(558, 0);
  std::vector<TextureEntry> entries;
  std::string error;
  ASSERT_TRUE(parse_list("373 gallery 64x36 0\n374 gallery 64x36 1\n", keys, &entries, &error)) << error;
  std::map<std::string, std::vector<uint8_t>> files;
  ASSERT_TRUE(build_all(entries, 7, &files, &error)) << error;
  // Gallery entries produce neither a texture nor a preview picture of their own.
  EXPECT_EQ(files.count("tex_373.crn") + files.count("tex_373.png"), 0u);
  const std::vector<uint8_t>& index = files["gallery_index.bin"];
  const std::vector<uint8_t>& pack = files["gallery_pictures.bin"];
  // Puts a little-endian number together byte by byte, whatever the host's byte order. Reading
  // through at() makes a short index throw instead of being read past its end.
  const auto le = [&](size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t(index.at(at + i)) << (8 * i);
    return v;
  };
  ASSERT_EQ(index.size(), kGalleryIndexHeadBytes + 2 * kGalleryIndexRecordBytes);
  EXPECT_EQ(le(0, 4), kGalleryIndexMagic);
  EXPECT_EQ(le(4, 4), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    // Records follow the head in list order. Within one, the id is at byte 0, the width at 2, the
    // height at 4, the offset into the pack at 8 and the size at 12.
    const size_t r = kGalleryIndexHeadBytes + i * kGalleryIndexRecordBytes;
    EXPECT_EQ(le(r, 2), 373u + i);
    EXPECT_EQ(le(r + 2, 2), 64u);
    EXPECT_EQ(le(r + 4, 2), 36u);
    const uint32_t offset = le(r + 8, 4), size = le(r + 12, 4);
    EXPECT_EQ(offset % 16, 0u);
    // The sum is taken in 64 bits so that a huge offset cannot wrap round to a small one. These
    // two checks stop the test on failure because the marker checks index the pack with both
    // numbers.
    ASSERT_LE(uint64_t(offset) + size, pack.size());
    ASSERT_GT(size, 4u);
    // A JPEG stream: its start and end markers.
    EXPECT_TRUE(pack[offset] == 0xFF && pack[offset + 1] == 0xD8) << i;
    // The end marker has to be the very last two bytes, so the size in the index is the picture's
    // exact length without the padding up to the next boundary.
    EXPECT_TRUE(pack[offset + size - 2] == 0xFF && pack[offset + size - 1] == 0xD9) << i;
  }
  const std::string list(files["texture_files.txt"].begin(), files["texture_files.txt"].end());
  for (const char* line : {"chunk gallery in-archive\n", "file /rfr/gallery/index.bin chunk=boot generated:gallery_index.bin\n",
                           "file /rfr/gallery/pictures.bin chunk=gallery generated:gallery_pictures.bin\n"})
    EXPECT_NE(list.find(line), std::string::npos) << line;
  std::vector<double> means;
  for (uint32_t seed = 0; seed < 12; ++seed) {
    Image image;
    draw_gallery_picture(96, 54, seed, &image);
    ASSERT_EQ(image.texels.size(), 96u * 54u);
    double sum = 0, bright = 0;
    for (const Rgba& t : image.texels) {
      EXPECT_GE(std::min({t.r, t.g, t.b}), 0.0f);
      EXPECT_LE(std::max({t.r, t.g, t.b}), 1.0f);
      sum += t.r + t.g + t.b;
      // Counts texels whose three channels average above 0.9; the comparison adds 1 or 0.
      bright += t.r + t.g + t.b > 2.7f;
    }
    const double mean = sum / 3.0 / double(image.texels.size());
    EXPECT_GT(mean, 0.02) << "seed " << seed << " is nearly black";
    EXPECT_LT(mean, 0.6) << "seed " << seed << " is washed out";
    EXPECT_LT(bright / double(image.texels.size()), 0.1) << "seed " << seed << " is burnt out";
    if (!means.empty()) {
      // Two identical pictures would add up to exactly the same mean, so an exact comparison is
      // enough to catch a repeated scene.
      EXPECT_NE(mean, means.back()) << "seed " << seed << " repeats its neighbour";
    }
    means.push_back(mean);
  }
}

// Pages crunched by another tool join the same data and reference tables
// (a database holds one table of a type), without links.
TEST(TextureTool, ReadyTexturesJoinTheTables) {
  std::vector<ReadyTexture> ready;
  std::string error;
  // In turn: too few fields, a size of 0, a key word that needs more than 32 bits, and an unknown
  // line kind.
  for (const char* bad : {"page 1 2 3\n", "page 1 2 3 4 generated:a.crn 0\n", "page 1 2 3 0x1ffffffff x 8\n",
                          "pages 1 2 3 4 x 8\n"})
    EXPECT_FALSE(parse_ready_list(bad, &ready, &error)) << bad;
  // Empties whatever the refused lists may have left, so the count below belongs to the good list
  // alone.
  ready.clear();
  ASSERT_TRUE(parse_ready_list("# fonts\npage 0x33 256 0x44 256 generated:fonts/a_0.crn 2048\n", &ready, &error)) << error;
  ASSERT_EQ(ready.size(), 1u);
  // The first two numbers are the low and high words of the reference row's key, the next two
  // those of the data row's key. The last number is the size, written below as u32:2048.
  EXPECT_EQ(ready[0].ref_key, 0x33ull | 256ull << 32);
  std::map<std::string, std::vector<uint8_t>> files;
  ASSERT_TRUE(build_all({}, 4, &files, &error, ready)) << error;
  const std::string tables(files["texture_tables.txt"].begin(), files["texture_tables.txt"].end());
  EXPECT_NE(tables.find("row 0x00000044 0x00000100\n"), std::string::npos) << tables;
  EXPECT_NE(tables.find("value generated:fonts/a_0.crn\n"), std::string::npos);
  EXPECT_NE(tables.find("value u32:2048\n"), std::string::npos);
  EXPECT_NE(tables.find("row 0x00000033 0x00000100\n"), std::string::npos);
  // The same numbering as with listed textures: starting from 4, the reference data is 6, as it
  // was 9 when starting from 7.
  EXPECT_NE(tables.find("column per-row 6:0\n"), std::string::npos);
  const std::vector<uint8_t>& refs = files["texture_refs.bin"];
  // One reference is the 8-byte key of the data row, lowest byte first: 0x44 in the low word, then
  // 256 as the bytes 0x00 0x01 in the high word.
  ASSERT_EQ(refs.size(), 8u);
  EXPECT_EQ(refs[0], 0x44);
  EXPECT_EQ(refs[4], 0x00);
  EXPECT_EQ(refs[5], 0x01);
  // A ready page whose keys are taken is refused.
  ready.push_back(ready[0]);
  EXPECT_FALSE(build_all({}, 4, &files, &error, ready));
}

}  // namespace

namespace {

// What the normal-mapped shaders make of a texel.
void decode_normal(const texture_tool::Rgba& colour, float normal[3]) {
  // X is the product of the alpha and red terms. With red at 1 its term is 1 and alpha alone
  // carries x: 0.6 is stored as alpha 0.8, since 2 * 0.8 - 1 = 0.6.
  normal[0] = (2.0f * colour.a - 1.0f) * (2.0f * colour.r - 1.0f);
  normal[1] = 2.0f * colour.g - 1.0f;
  // Z is not stored but follows from the normal's unit length. The clamp keeps rounding from
  // putting a negative number under the root, which would give NaN.
  normal[2] = std::sqrt(std::max(0.0f, 1.0f - normal[0] * normal[0] - normal[1] * normal[1]));
}

TEST(TextureTool, NormalMapsDecodeToTheirSurfacesNormals) {
  struct Case {
    float x, y;
  } cases[] = {{0, 0}, {0.6f, 0}, {-0.5f, 0.3f}, {0.2f, -0.9f}};
  for (const Case& c : cases) {
    float n[3];
    decode_normal(texture_tool::encode_normal(c.x, c.y), n);
    EXPECT_NEAR(n[0], c.x, 1e-6) << c.x << "," << c.y;
    EXPECT_NEAR(n[1], c.y, 1e-6) << c.x << "," << c.y;
  }
  for (const char* family : {"normal_ridges", "normal_bumps"}) {
    SCOPED_TRACE(family);
    texture_tool::TextureEntry entry;
    entry.family = family;
    entry.size = 32;
    texture_tool::Image image;
    std::string error;
    ASSERT_TRUE(texture_tool::draw_texture(entry, &image, &error)) << error;
    float most = 0;
    for (uint32_t y = 0; y < 32; ++y)
      for (uint32_t x = 0; x < 32; ++x) {
        const texture_tool::Rgba& t = image.at(x, y);
        // A red below 1 would scale x down in the decoding above.
        EXPECT_NEAR(t.r, 1.0f, 1e-6);
        float n[3];
        decode_normal(t, n);
        EXPECT_GT(n[2], 0.3f) << "facing out of the surface";
        most = std::max(most, std::fabs(n[0]));
      }
    EXPECT_GT(most, 0.3f) << "the surface is not flat";
  }
}

TEST(TextureTool, TheReflectionCubeHasSixFacesSkyAboveGroundBelow) {
  texture_tool::TextureEntry entry;
  entry.family = "reflect_cube";
  entry.size = 16;
  texture_tool::Image image;
  std::string error;
  ASSERT_TRUE(texture_tool::draw_texture(entry, &image, &error)) << error;
  // Has to hold before the next line, which reads faces 2 and 3.
  ASSERT_EQ(image.faces, 6u);
  EXPECT_GT(image.at(8, 8, 2).b, image.at(8, 8, 3).b) << "+y is sky, -y ground";
}

}  // namespace

TEST(TextureTool, TheOpenSkyGradeCoolsShadowsAndWarmsHighlights) {
  texture_tool::TextureEntry entry;
  entry.family = "grade_open_sky";
  entry.size = 16;
  std::vector<uint8_t> dds;
  std::string error;
  ASSERT_TRUE(texture_tool::is_volume_family(entry.family));
  ASSERT_TRUE(texture_tool::volume_dds(entry, &dds, &error)) << error;
  // A DDS header with its magic takes 128 bytes, and 16 * 16 * 16 texels of 4 bytes take 16384, so
  // there is room for one level and no smaller ones.
  ASSERT_EQ(dds.size(), 128u + 16u * 16u * 16u * 4u);
  const auto grade = [](float r, float g, float b) { return texture_tool::grading_texel("grade_open_sky", r, g, b); };
  // The inputs are pure greys, so any difference between red and blue in the result was added by
  // the grade.
  const texture_tool::Rgba dark = grade(0.25f, 0.25f, 0.25f), light = grade(0.85f, 0.85f, 0.85f);
  EXPECT_GT(dark.b, dark.r) << "shadows lean blue";
  EXPECT_GT(light.r, light.b) << "highlights lean warm";
  const texture_tool::Rgba green = grade(0.3f, 0.6f, 0.3f);
  // The input already has 0.3 between green and red, so only a stronger saturation gets above
  // that.
  EXPECT_GT(green.g - green.r, 0.3f) << "greens come out fuller";
  for (float v : {0.0f, 1.0f}) {
    const texture_tool::Rgba end = grade(v, v, v);
    EXPECT_NEAR(end.g, v, 0.05f) << "black and white keep their ends";
  }
}

TEST(TextureTool, TheWarmGradeIsAVolumeOfGradedColours) {
  texture_tool::TextureEntry entry;
  entry.family = "grade_warm";
  entry.size = 16;
  std::vector<uint8_t> dds;
  std::string error;
  ASSERT_TRUE(texture_tool::volume_dds(entry, &dds, &error)) << error;
  ASSERT_EQ(dds.size(), 128u + 16u * 16u * 16u * 4u);
  ImgDdsHeader h;
  ASSERT_TRUE(img_read_dds_header(dds.data(), dds.size(), &h));
  EXPECT_EQ(h.shape, IMG_DDS_VOLUME);
  EXPECT_EQ(h.width, 16u);
  EXPECT_EQ(h.height, 16u);
  EXPECT_EQ(h.depth, 16u);
  EXPECT_EQ(h.bits, 32u);
  // Bits 16 to 23 of a little-endian word are its third byte.
  EXPECT_EQ(h.masks[0], 0x00FF0000u) << "red in the third byte, as the colour layers read it";
  // Texel r + 16 g + 256 b, bytes B, G, R, A.
  auto texel = [&](uint32_t red, uint32_t green, uint32_t blue) { return dds.data() + 128 + 4 * (red + 16 * green + 256 * blue); };
  struct Case {
    const char* what;
    uint32_t r, g, b;
    // False only means that red and blue are not compared for this colour, not that blue has to
    // win.
    bool warm;  // red above blue
  };
  const Case cases[] = {{"black", 0, 0, 0, false}, {"a dark grey", 4, 4, 4, true}, {"a mid grey", 8, 8, 8, true},
                        {"white", 15, 15, 15, false}, {"red", 15, 0, 0, true}, {"blue", 0, 0, 15, false}};
  for (const Case& c : cases) {
    const uint8_t* t = texel(c.r, c.g, c.b);
    // Grid steps 0 to 15 stand for 0 to 1, so step 15 is exactly 1 and step 8 is about 0.53.
    const texture_tool::Rgba want = texture_tool::grading_texel("grade_warm", c.r / 15.0f, c.g / 15.0f, c.b / 15.0f);
    // Rounding to the nearest byte is off by at most half a step; the 0.01 on top allows for float
    // error.
    EXPECT_NEAR(t[2], want.r * 255.0f, 0.51f) << c.what;
    EXPECT_NEAR(t[1], want.g * 255.0f, 0.51f) << c.what;
    EXPECT_NEAR(t[0], want.b * 255.0f, 0.51f) << c.what;
    EXPECT_EQ(t[3], 255) << c.what;
    if (c.warm) {
      EXPECT_GT(t[2], t[0]) << c.what;
    }
  }
  EXPECT_LT(texel(0, 0, 0)[2], 24) << "black stays dark";
  EXPECT_GT(texel(15, 15, 15)[1], 230) << "white stays bright";
  EXPECT_GT(texel(0, 0, 15)[0], texel(0, 0, 15)[2]) << "blue stays blue";
  // Greys grow brighter along the diagonal.
  for (uint32_t i = 1; i < 16; ++i) EXPECT_GT(texel(i, i, i)[1], texel(i - 1, i - 1, i - 1)[1]) << i;
  // Other families and sizes are refused.
  for (const auto& [family, size] : {std::pair<const char*, uint32_t>{"soft", 16}, {"grade_warm", 128}, {"grade_warm", 1}}) {
    // Copying the good entry leaves family and size as the only possible reasons for the refusal:
    // soft is no grade, and 128 and 1 are sizes a volume does not take.
    texture_tool::TextureEntry bad = entry;
    bad.family = family;
    bad.size = size;
    EXPECT_FALSE(texture_tool::volume_dds(bad, &dds, &error)) << family << " " << size;
  }
}
