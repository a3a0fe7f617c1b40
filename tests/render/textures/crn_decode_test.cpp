// Crunched texture decoding: exact round trips through the encoder, band-wise
// decoding through a circular window against one pass, texels of
// hand-checked blocks, and files that are refused or truncated (seeded
// mutations run in crn_fuzz_seeds_test.cpp).
#include "render/textures/crn_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/os/byte_order.h"
#include "support/crn_builder.h"

namespace {

// ---- Round trips -------------------------------------------------------------

struct RoundTripCase {
  const char* name;
  uint8_t format;
  uint16_t width;
  uint16_t height;
  uint8_t levels;  // 0: the full chain
  uint8_t faces;
};

const RoundTripCase kRoundTrips[] = {
    {"dxt1_single_block", kCrnFormatDxt1, 4, 4, 1, 1},
    {"dxt1_one_texel", kCrnFormatDxt1, 1, 1, 1, 1},
    {"dxt1_odd_sizes_full_chain", kCrnFormatDxt1, 13, 7, 0, 1},
    {"dxt1_square_full_chain", kCrnFormatDxt1, 64, 64, 0, 1},
    {"dxt1_wide_three_levels", kCrnFormatDxt1, 256, 32, 3, 1},
    {"dxt5_single_block", kCrnFormatDxt5, 4, 4, 1, 1},
    {"dxt5_odd_sizes_full_chain", kCrnFormatDxt5, 20, 12, 0, 1},
    {"dxt5_tall_full_chain", kCrnFormatDxt5, 32, 128, 0, 1},
    {"dxt5_cube_full_chain", kCrnFormatDxt5, 16, 16, 0, 6},
    {"xgxr_two_levels", kCrnFormatDxt5Xgxr, 24, 40, 2, 1},
    {"dxt5a_single_block", kCrnFormatDxt5a, 4, 4, 1, 1},
    {"dxt5a_odd_sizes_full_chain", kCrnFormatDxt5a, 36, 9, 0, 1},
    {"dxt5a_square_four_levels", kCrnFormatDxt5a, 128, 128, 4, 1},
    {"dxn_single_block", kCrnFormatDxnXy, 4, 4, 1, 1},
    {"dxn_odd_sizes_full_chain", kCrnFormatDxnXy, 44, 28, 0, 1},
    {"dxn_cube_two_levels", kCrnFormatDxnXy, 32, 32, 2, 6},
    {"dxt1_cube_full_chain", kCrnFormatDxt1, 8, 8, 0, 6},
};

TEST(CrnDecode, RoundTripsAreExact) {
  uint32_t seed = 1;
  for (const RoundTripCase& c : kRoundTrips) {
    SCOPED_TRACE(c.name);
    const uint8_t levels = c.levels ? c.levels : crn_max_levels(c.width, c.height);
    for (uint32_t pool : {1u, 5u, 200u}) {
      const CrnFixture f = crn_make_fixture(c.format, c.width, c.height, levels, c.faces, seed++, pool);
      ASSERT_FALSE(f.file.empty()) << "pool " << pool;
      TextureDesc desc{};
      uint32_t first = 0, size = 0;
      ASSERT_TRUE(crn_desc_from_header(f.file.data(), uint32_t(f.file.size()), &desc, &first, &size));
      EXPECT_EQ(std::memcmp(&desc, &f.desc, sizeof(desc)), 0) << "the header describes the texture";
      EXPECT_EQ(first, f.first_level_offset);
      EXPECT_EQ(size, f.file.size());
      const CrnDecoded d = crn_decode_whole(f.file, desc, first);
      ASSERT_TRUE(d.ok) << "pool " << pool;
      EXPECT_TRUE(d.guard_intact);
      EXPECT_TRUE(d.output == f.blocks) << "pool " << pool;
    }
  }
}

// ---- Bands through a circular window -------------------------------------------

// Decodes as the worker does: the file arrives `feed` bytes at a time into a
// 64 KiB circular window that never overruns the decoder's status, and each
// band takes what has arrived. Before every band the decoder's position must
// be the row index's entry for the row it starts.
struct WindowedResult {
  int8_t result = kCrnStepMore;
  uint32_t bands = 0;
  uint32_t index_mismatches = 0;
  std::vector<uint8_t> output;
};

WindowedResult decode_windowed(const CrnFixture& fixture, uint32_t band_limit, uint32_t feed) {
  std::vector<uint8_t> window(kCrnWindowBytes, 0);
  CrnWork work;
  WindowedResult r;
  r.output.assign(crn_output_bytes(fixture.desc), 0);
  CrnDecoder d;
  const CrnDecodeSetup setup{fixture.desc,         fixture.first_level_offset,  uint32_t(fixture.file.size()),
                             r.output.data(), uint32_t(r.output.size()), window.data(),
                             kCrnWindowBytes - 1, work.data(),     kCrnWorkBytes};
  EXPECT_TRUE(crn_decoder_init(&d, setup));
  d.band_limit = band_limit;
  const uint32_t size = uint32_t(fixture.file.size());
  uint32_t arrived = 0, copied = 0;
  auto copy = [&] {
    while (copied < arrived && copied < uint64_t(d.status) + kCrnWindowBytes) {
      window[copied & (kCrnWindowBytes - 1)] = fixture.file[copied];
      ++copied;
    }
  };
  for (uint32_t round = 0; round < 1000000 && r.result == kCrnStepMore; ++round) {
    arrived = arrived + feed < size ? arrived + feed : size;
    copy();
    while (r.result == kCrnStepMore && crn_decoder_ready(&d, copied)) {
      if (d.started) {
        CrnRowEntry want{};
        EXPECT_TRUE(crn_decoder_row_entry(&d, d.row_cursor, &want));
        const CrnRowEntry got = crn_decoder_position(&d);
        if (std::memcmp(&want, &got, sizeof(want)) != 0) ++r.index_mismatches;
        ++r.bands;
      }
      r.result = crn_decoder_step(&d, copied);
      copy();
    }
  }
  if (r.result == kCrnStepDone) {
    // The last entry is where the last level's data ends.
    CrnRowEntry end{};
    EXPECT_TRUE(crn_decoder_row_entry(&d, d.row_entries - 1, &end));
    EXPECT_EQ(end.bit_position, crn_decoder_position(&d).bit_position);
  }
  return r;
}

TEST(CrnDecode, BandsThroughTheWindowMatchOnePass) {
  struct Case {
    const char* name;
    uint8_t format;
    uint16_t w, h;
    uint8_t faces;
    uint32_t pool;
  };
  // The first two files are larger than the window, so the window wraps.
  const Case cases[] = {
      {"dxt5_larger_than_window", kCrnFormatDxt5, 256, 256, 1, 3000},
      {"dxt1_larger_than_window", kCrnFormatDxt1, 1024, 512, 1, 3000},
      {"dxn_cube", kCrnFormatDxnXy, 32, 32, 6, 300},
      {"dxt5a_odd", kCrnFormatDxt5a, 60, 44, 1, 100},
  };
  uint32_t seed = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CrnFixture f = crn_make_fixture(c.format, c.w, c.h, crn_max_levels(c.w, c.h), c.faces, seed++, c.pool);
    ASSERT_FALSE(f.file.empty());
    if (c.pool == 3000) {
      EXPECT_GT(f.file.size(), kCrnWindowBytes);
    }
    const CrnDecoded whole = crn_decode_whole(f.file, f.desc, f.first_level_offset);
    ASSERT_TRUE(whole.ok);
    ASSERT_TRUE(whole.output == f.blocks);
    const uint32_t level_faces = f.desc.levels * f.desc.faces;
    struct Run {
      uint32_t band_limit, feed;
    };
    for (const Run run : {Run{0, 1000000}, Run{0, 700}, Run{1, 4096}, Run{3, 257}}) {
      SCOPED_TRACE(testing::Message() << "band limit " << run.band_limit << ", feed " << run.feed);
      const WindowedResult r = decode_windowed(f, run.band_limit, run.feed);
      EXPECT_EQ(r.result, kCrnStepDone);
      EXPECT_TRUE(r.output == whole.output);
      EXPECT_EQ(r.index_mismatches, 0u) << "the row index describes every band start";
      if (run.band_limit == 1) {
        EXPECT_EQ(r.bands, crn_row_count(f.desc)) << "one band per chunk row";
      }
      if (run.feed == 700 && c.pool == 3000) {
        EXPECT_GT(r.bands, level_faces) << "partial input splits levels into bands";
      }
    }
  }
}

TEST(CrnDecode, SingleBlockDxt1IsOneBandOfEightBytes) {
  const CrnFixture f = crn_make_fixture(kCrnFormatDxt1, 4, 4, 1, 1, 7);
  ASSERT_EQ(crn_output_bytes(f.desc), 8u);
  const WindowedResult r = decode_windowed(f, 0, 1000000);
  EXPECT_EQ(r.result, kCrnStepDone);
  EXPECT_EQ(r.bands, 1u);
  EXPECT_TRUE(r.output == f.blocks);
}

// ---- Texels of hand-checked blocks ------------------------------------------------

struct Rgba {
  uint8_t r, g, b, a;
  bool operator==(const Rgba& colour) const { return r == colour.r && g == colour.g && b == colour.b && a == colour.a; }
};

Rgba expand565(uint32_t count) {
  const uint32_t r = (count >> 11) & 31, g = (count >> 5) & 63, b = count & 31;
  return {uint8_t((r << 3) | (r >> 2)), uint8_t((g << 2) | (g >> 4)), uint8_t((b << 3) | (b >> 2)), 255};
}

// Reference of the colour block: four colours, or three and transparent
// black when the first endpoint is not above the second.
void colour_texels(const uint8_t* bytes, Rgba out[16]) {
  const uint32_t c0 = os_le16(bytes), c1 = os_le16(bytes + 2);
  const Rgba e0 = expand565(c0), e1 = expand565(c1);
  Rgba pal[4] = {e0, e1, {}, {}};
  auto mix = [](uint8_t x_value, uint8_t y_value, uint32_t wx, uint32_t wy, uint32_t delta) {
    return uint8_t((wx * x_value + wy * y_value) / delta);
  };
  if (c0 > c1) {
    pal[2] = {mix(e0.r, e1.r, 2, 1, 3), mix(e0.g, e1.g, 2, 1, 3), mix(e0.b, e1.b, 2, 1, 3), 255};
    pal[3] = {mix(e0.r, e1.r, 1, 2, 3), mix(e0.g, e1.g, 1, 2, 3), mix(e0.b, e1.b, 1, 2, 3), 255};
  } else {
    pal[2] = {mix(e0.r, e1.r, 1, 1, 2), mix(e0.g, e1.g, 1, 1, 2), mix(e0.b, e1.b, 1, 1, 2), 255};
    pal[3] = {0, 0, 0, 0};
  }
  const uint32_t sel = os_le32(bytes + 4);
  for (uint32_t p = 0; p < 16; ++p) out[p] = pal[(sel >> (2 * p)) & 3];
}

// Reference of the single-channel block: eight values, or six with 0 and
// 255 when the first endpoint is not above the second.
void channel_texels(const uint8_t* bytes, uint8_t out[16]) {
  const uint32_t a0 = bytes[0], a1 = bytes[1];
  uint32_t pal[8] = {a0, a1};
  if (a0 > a1) {
    for (uint32_t i = 1; i <= 6; ++i) pal[1 + i] = ((7 - i) * a0 + i * a1) / 7;
  } else {
    for (uint32_t i = 1; i <= 4; ++i) pal[1 + i] = ((5 - i) * a0 + i * a1) / 5;
    pal[6] = 0;
    pal[7] = 255;
  }
  uint64_t sel = 0;
  for (int i = 5; i >= 0; --i) sel = (sel << 8) | bytes[2 + i];
  for (uint32_t p = 0; p < 16; ++p) out[p] = uint8_t(pal[(sel >> (3 * p)) & 7]);
}

// One 4x4 block crunched and decoded; returns the decoded block.
std::vector<uint8_t> crunch_one_block(uint8_t format, const std::vector<uint8_t>& block) {
  const TextureDesc desc = crn_desc_for(format, 4, 4, 1, 1);
  const CrnFixture f = crn_make_fixture_from(format, desc, block);
  EXPECT_FALSE(f.file.empty());
  const CrnDecoded d = crn_decode_whole(f.file, desc, f.first_level_offset);
  EXPECT_TRUE(d.ok);
  return d.output;
}

TEST(CrnDecode, HandCheckedColourBlocks) {
  const Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    Rgba row0[4];  // texels of the first row; the other rows take selector 0
    Rgba rest;
  };
  const Case cases[] = {
      // Red over blue: four colours, the mixes at thirds.
      {"four_colours", {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0x00, 0x00, 0x00},
       {red, blue, {170, 0, 85, 255}, {85, 0, 170, 255}}, red},
      // Blue under red: three colours, the half mix and transparent black.
      {"three_colours_and_transparent", {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0x00, 0x00, 0x00},
       {blue, red, {127, 0, 127, 255}, {0, 0, 0, 0}}, blue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint8_t format : {kCrnFormatDxt1, kCrnFormatDxt5}) {
      std::vector<uint8_t> block = c.block;
      if (format == kCrnFormatDxt5) block.insert(block.begin(), {255, 0, 0, 0, 0, 0, 0, 0});  // alpha 255 everywhere
      const std::vector<uint8_t> out = crunch_one_block(format, block);
      ASSERT_EQ(out.size(), block.size());
      Rgba texels[16];
      colour_texels(out.data() + (format == kCrnFormatDxt5 ? 8 : 0), texels);
      for (int x = 0; x < 4; ++x) EXPECT_EQ(texels[x], c.row0[x]) << "texel " << x;
      for (int p = 4; p < 16; ++p) EXPECT_EQ(texels[p], c.rest) << "texel " << p;
      if (format == kCrnFormatDxt5) {
        uint8_t alpha[16];
        channel_texels(out.data(), alpha);
        for (int p = 0; p < 16; ++p) EXPECT_EQ(alpha[p], 255) << "alpha " << p;
      }
    }
  }
}

TEST(CrnDecode, HandCheckedChannelBlocks) {
  // Codes of the first row 0, 1, 2, 7 then 6, 5, 4, 3 in the second row;
  // the other rows code 0.
  const uint64_t codes = 0ull | (1ull << 3) | (2ull << 6) | (7ull << 9) | (6ull << 12) | (5ull << 15) |
                         (4ull << 18) | (3ull << 21);
  auto block = [&](uint8_t a0, uint8_t a1) {
    std::vector<uint8_t> b = {a0, a1};
    for (int i = 0; i < 6; ++i) b.push_back(uint8_t(codes >> (8 * i)));
    return b;
  };
  struct Case {
    const char* name;
    uint8_t a0, a1;
    uint8_t first_rows[8];
  };
  const Case cases[] = {
      // 255 over 0: sevenths between.
      {"eight_values", 255, 0, {255, 0, 218, 36, 72, 109, 145, 182}},
      // 0 under 255: fifths between, then 0 and 255.
      {"six_values_and_limits", 0, 255, {0, 255, 51, 255, 0, 204, 153, 102}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> single = crunch_one_block(kCrnFormatDxt5a, block(c.a0, c.a1));
    ASSERT_EQ(single.size(), 8u);
    uint8_t v[16];
    channel_texels(single.data(), v);
    for (int p = 0; p < 8; ++p) EXPECT_EQ(v[p], c.first_rows[p]) << "texel " << p;
    for (int p = 8; p < 16; ++p) EXPECT_EQ(v[p], c.a0) << "texel " << p;

    // Two channels: X as above, Y with the endpoints swapped.
    std::vector<uint8_t> two = block(c.a0, c.a1);
    const std::vector<uint8_t> y = block(c.a1, c.a0);
    two.insert(two.end(), y.begin(), y.end());
    const std::vector<uint8_t> dxn = crunch_one_block(kCrnFormatDxnXy, two);
    ASSERT_EQ(dxn.size(), 16u);
    uint8_t x_texels[16], y_texels[16];
    channel_texels(dxn.data(), x_texels);
    channel_texels(dxn.data() + 8, y_texels);
    EXPECT_EQ(std::memcmp(x_texels, v, 16), 0);
    EXPECT_EQ(y_texels[0], c.a1);
    EXPECT_EQ(y_texels[1], c.a0);
  }
}

// ---- Refused, truncated and corrupted files ----------------------------------------

void put_be(std::vector<uint8_t>* items, uint32_t at, uint32_t bytes, uint32_t value) {
  // Fields wider than 4 bytes get zeros in front of the value.
  for (uint32_t i = 0; i < bytes; ++i) {
    const uint32_t shift = 8 * (bytes - 1 - i);
    (*items)[at + i] = shift < 32 ? uint8_t(value >> shift) : 0;
  }
}

// Decodes with the description the (changed) header gives; a header that is
// refused counts as a clean failure.
CrnDecoded decode_as_read(const std::vector<uint8_t>& file) {
  TextureDesc desc{};
  uint32_t first = 0, size = 0;
  if (!crn_desc_from_header(file.data(), uint32_t(file.size()), &desc, &first, &size)) return CrnDecoded{};
  if (size != file.size()) return CrnDecoded{};
  return crn_decode_whole(file, desc, first);
}

TEST(CrnDecode, FormatsWithoutADecoderAreRefused) {
  const CrnFixture f = crn_make_fixture(kCrnFormatDxt1, 8, 8, 1, 1, 3);
  for (uint8_t code : {1, 3, 5, 6, 8, 10, 255}) {
    std::vector<uint8_t> file = f.file;
    file[kCrnOffFormat] = code;
    TextureDesc desc{};
    uint32_t first = 0, size = 0;
    EXPECT_FALSE(crn_desc_from_header(file.data(), uint32_t(file.size()), &desc, &first, &size)) << int(code);
    uint8_t index = 0, cls = 0;
    EXPECT_FALSE(crn_format_desc(code, &index, &cls));
    EXPECT_EQ(index, kTexFormatUnsupported);
  }
  // A description naming such a format is refused before any input.
  TextureDesc desc = f.desc;
  desc.format_index = kTexFormatUnsupported;
  CrnDecoded d = crn_decode_whole(f.file, desc, f.first_level_offset);
  EXPECT_FALSE(d.ok);
  desc = f.desc;
  desc.block_class = TEX_BLOCK_DXT5;  // DXT1's format with another class
  d = crn_decode_whole(f.file, desc, f.first_level_offset);
  EXPECT_FALSE(d.ok);
}

TEST(CrnDecode, HeaderFieldsAreCheckedAgainstFileWindowAndWorkArea) {
  const CrnFixture f = crn_make_fixture(kCrnFormatDxt5, 16, 16, 3, 1, 11, 20);
  ASSERT_FALSE(f.file.empty());
  ASSERT_TRUE(decode_as_read(f.file).ok);
  const uint32_t first = f.first_level_offset;
  const uint32_t size = uint32_t(f.file.size());
  struct Edit {
    uint32_t at;
    uint32_t bytes;
    uint32_t value;
  };
  struct Case {
    const char* name;
    std::vector<Edit> edits;
  };
  const Case cases[] = {
      {"palettes beyond the work area",
       {{kCrnOffColourEndpoints + 6, 2, 8192}, {kCrnOffColourSelectors + 6, 2, 8192},
        {kCrnOffAlphaEndpoints + 6, 2, 8192}, {kCrnOffAlphaSelectors + 6, 2, 8192}}},
      {"colour endpoint count larger than its palette", {{kCrnOffColourEndpoints + 6, 2, 8192}}},
      {"alpha selectors beyond the largest alphabet", {{kCrnOffAlphaSelectors + 6, 2, 8193}}},
      {"colour selector count zero while its endpoints exist", {{kCrnOffColourSelectors + 6, 2, 0}}},
      {"alpha palettes missing for alpha blocks", {{kCrnOffAlphaEndpoints + 6, 2, 0}, {kCrnOffAlphaSelectors + 6, 2, 0}}},
      {"palette starting in the level data", {{kCrnOffColourSelectors, 3, first}}},
      {"palette inside the header", {{kCrnOffAlphaEndpoints, 3, 20}}},
      {"palette running into the level data", {{kCrnOffAlphaSelectors + 3, 3, first}}},
      {"tables running into the level data", {{kCrnOffTablesSize, 2, 0xFFFF}}},
      {"tables offset past the file", {{kCrnOffTablesOffset, 3, 0xFFFFFF}}},
      {"second level before the first", {{kCrnOffLevelOffsets + 4, 4, first - 1}}},
      {"last level past the file", {{kCrnOffLevelOffsets + 8, 4, size + 1}}},
      {"first level beyond the window", {{kCrnOffLevelOffsets, 4, kCrnWindowBytes + 4}}},
      {"first level inside the level table", {{kCrnOffLevelOffsets, 4, kCrnOffLevelOffsets + 8}}},
      {"row count not the texture's", {{kCrnOffRowCount, 2, crn_row_count(f.desc) + 1}}},
      {"width beyond the window", {{kCrnOffWidth, 2, kCrnMaxWidth + 1}}},
      {"height zero", {{kCrnOffHeight, 2, 0}}},
      {"more levels than the size has", {{kCrnOffLevels, 1, 6}}},
      {"three faces", {{kCrnOffFaces, 1, 3}}},
      {"file size smaller than the file", {{kCrnOffDataSize, 4, size - 1}}},
  };
  // The signature and checksums are not checked.
  std::vector<uint8_t> unsigned_file = f.file;
  put_be(&unsigned_file, 0, 6, 0);
  put_be(&unsigned_file, kCrnOffDataCrc, 2, 0);
  EXPECT_TRUE(decode_as_read(unsigned_file).ok);
  for (const Case& c : cases) {
    std::vector<uint8_t> file = f.file;
    for (const Edit& e : c.edits) put_be(&file, e.at, e.bytes, e.value);
    const CrnDecoded d = decode_as_read(file);
    EXPECT_FALSE(d.ok) << c.name;
    EXPECT_TRUE(d.guard_intact) << c.name;
    // Given the true description, the decoder's own reading of the header
    // must refuse it too.
    const CrnDecoded with_desc = crn_decode_whole(file, f.desc, first);
    EXPECT_FALSE(with_desc.ok) << c.name;
  }
}

// A colour selector palette written by hand: a model of `symbols` code
// lengths sent as the given items (each a code-length symbol and its extra
// bits), then every selector as symbol 0. The items use two code-length
// symbols, so each gets a one-bit code, the lower one 0.
struct ModelItem {
  uint8_t symbol;
  uint8_t extra_bits;
  uint32_t extra;
};
std::vector<uint8_t> selector_section(uint32_t symbols, const std::vector<ModelItem>& items, uint32_t count) {
  std::vector<uint8_t> out;
  uint64_t acc = 0;
  uint32_t held = 0;
  auto put = [&](uint32_t value, uint32_t count) {
    // Runs wider than the value get zeros in front of it.
    for (uint32_t i = count; i-- > 0;) {
      acc = acc << 1 | (i < 32 ? value >> i & 1 : 0);
      if (++held == 8) {
        out.push_back(uint8_t(acc));
        acc = 0;
        held = 0;
      }
    }
  };
  uint8_t low = 255, high = 0;
  for (const ModelItem& it : items) {
    low = std::min(low, it.symbol);
    high = std::max(high, it.symbol);
  }
  put(symbols, kCrnSymbolCountBits);
  put(kCrnCodeLengthSymbols, 5);
  for (uint8_t s : kCrnCodeLengthOrder) put(s == low || s == high ? 1 : 0, 3);
  for (const ModelItem& it : items) {
    put(it.symbol == high ? 1 : 0, 1);
    put(it.extra, it.extra_bits);
  }
  put(0, 8 * count * 2);  // symbol 0 has a code of at most two zero bits
  put(0, 7);
  return out;
}

TEST(CrnDecode, CodeLengthRunsMustEndInsideTheAlphabet) {
  const CrnFixture f = crn_make_fixture(kCrnFormatDxt1, 16, 16, 1, 1, 5, 40);
  ASSERT_FALSE(f.file.empty());
  const uint32_t at = os_be24(f.file.data() + kCrnOffColourSelectors);
  const uint32_t room = os_be24(f.file.data() + kCrnOffColourSelectors + 3);
  const uint32_t count = os_be16(f.file.data() + kCrnOffColourSelectors + 6);
  struct Case {
    const char* name;
    uint32_t symbols;
    std::vector<ModelItem> items;
    bool ok;
  };
  // Lengths 1, 1 then zeros; or length 2 repeated.
  const Case cases[] = {
      {"a zero run ending the alphabet", 10, {{1, 0, 0}, {1, 0, 0}, {kCrnSmallZeroRun, 3, 8 - 3}}, true},
      {"a zero run past the alphabet", 10, {{1, 0, 0}, {1, 0, 0}, {kCrnSmallZeroRun, 3, 9 - 3}}, false},
      {"a repeat ending the alphabet", 4, {{2, 0, 0}, {kCrnSmallRepeat, 2, 0}}, true},
      {"a repeat past the alphabet", 3, {{2, 0, 0}, {kCrnSmallRepeat, 2, 0}}, false},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> section = selector_section(c.symbols, c.items, count);
    ASSERT_LE(section.size(), room) << c.name;
    std::vector<uint8_t> file = f.file;
    std::copy(section.begin(), section.end(), file.begin() + at);
    put_be(&file, kCrnOffColourSelectors + 3, 3, uint32_t(section.size()));
    const CrnDecoded d = decode_as_read(file);
    EXPECT_EQ(d.ok, c.ok) << c.name;
    EXPECT_TRUE(d.guard_intact) << c.name;
  }
}

TEST(CrnDecode, EveryTruncationFailsCleanly) {
  const CrnFixture f = crn_make_fixture(kCrnFormatDxt5, 12, 8, 3, 1, 21, 6);
  ASSERT_FALSE(f.file.empty());
  const uint32_t size = uint32_t(f.file.size());
  for (uint32_t n = 0; n < size; ++n) {
    SCOPED_TRACE(n);
    // The file cut short, its size word saying so.
    std::vector<uint8_t> cut(f.file.begin(), f.file.begin() + n);
    if (n >= kCrnOffDataSize + 4) put_be(&cut, kCrnOffDataSize, 4, n);
    const CrnDecoded d = decode_as_read(cut);
    EXPECT_FALSE(d.ok);
    EXPECT_TRUE(d.guard_intact);

    // The file as announced, of which only n bytes ever arrive: the decoder
    // waits, never finishes and never reads what has not arrived.
    if (n < f.first_level_offset) continue;
    std::vector<uint8_t> window(kCrnWindowBytes, 0);
    std::memcpy(window.data(), f.file.data(), n);
    std::vector<uint8_t> out(crn_output_bytes(f.desc), 0);
    CrnWork work;
    CrnDecoder dec;
    const CrnDecodeSetup setup{f.desc,     f.first_level_offset, size,         out.data(), uint32_t(out.size()),
                               window.data(), kCrnWindowBytes - 1, work.data(), kCrnWorkBytes};
    ASSERT_TRUE(crn_decoder_init(&dec, setup));
    int8_t r = kCrnStepMore;
    for (int i = 0; i < 1000 && r == kCrnStepMore && crn_decoder_ready(&dec, n); ++i) r = crn_decoder_step(&dec, n);
    EXPECT_NE(r, kCrnStepDone);
    EXPECT_FALSE(crn_decoder_ready(&dec, n));
  }
}

}  // namespace
