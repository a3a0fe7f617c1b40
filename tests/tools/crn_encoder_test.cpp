// The crunched-texture encoder's DDS input: block-compressed files become
// crunched files that decode to the same blocks; other files are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crn_encoder/crn_writer.h"
#include "support/crn_builder.h"
#include "support/image_builder.h"

namespace {

// The code's letters as they stand in the file, lowest byte first: 0x44 'D', 0x58 'X', 0x54 'T',
// 0x31 '1'.
constexpr uint32_t kFourccDxt1 = 0x31545844;
constexpr uint32_t kFourccDxt5 = 0x35545844;

TEST(CrnEncoderDds, BlockCompressedFilesRoundTrip) {
  struct Case {
    const char* name;
    uint32_t fourcc, w, h, levels;
    bool cube;
  };
  // The 12x12 chain halves to 6, 3 and 1, so it also covers levels whose sides are not multiples
  // of the 4-texel block and need partly used blocks.
  const Case cases[] = {
      {"dxt1_three_levels", kFourccDxt1, 16, 8, 3, false},
      {"dxt5_full_chain", kFourccDxt5, 12, 12, 4, false},
      {"dxt5_cube", kFourccDxt5, 8, 8, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DdsLayout layout;
    layout.fourcc = c.fourcc;
    layout.width = c.w;
    layout.height = c.h;
    layout.levels = c.levels;
    layout.cube = c.cube;
    const std::vector<uint8_t> dds = make_dds(layout);
    CrnWriterInput in{};
    std::string error;
    ASSERT_TRUE(crn_input_from_dds(dds.data(), dds.size(), &in, &error)) << error;
    EXPECT_EQ(in.faces, c.cube ? 6 : 1);
    std::vector<uint8_t> file;
    ASSERT_TRUE(crn_write(in, &file, &error)) << error;
    TextureDesc desc{};
    uint32_t first = 0, size = 0;
    ASSERT_TRUE(crn_desc_from_header(file.data(), uint32_t(file.size()), &desc, &first, &size));
    const CrnDecoded d = crn_decode_whole(file, desc, first);
    ASSERT_TRUE(d.ok);
    // A DDS file's magic and header take 128 bytes; the rest is block data. Exact equality means
    // that crunching must lose nothing here, over all levels and faces in the file's order.
    EXPECT_TRUE(d.output == std::vector<uint8_t>(dds.begin() + 128, dds.end()));
  }
}

TEST(CrnEncoderDds, OtherFilesAreRefused) {
  DdsLayout rgba;  // 32-bit texels
  DdsLayout volume;
  volume.fourcc = kFourccDxt1;
  volume.volume = true;
  volume.depth = 2;
  DdsLayout partial_cube;
  partial_cube.fourcc = kFourccDxt1;
  partial_cube.cube = true;
  // Two face bits are set, where a whole cube has six.
  partial_cube.cube_faces = 0x0C00;
  DdsLayout dxt3;
  dxt3.fourcc = 0x33545844;
  for (const DdsLayout* layout : {&rgba, &volume, &partial_cube, &dxt3}) {
    const std::vector<uint8_t> dds = make_dds(*layout);
    CrnWriterInput in{};
    std::string error;
    EXPECT_FALSE(crn_input_from_dds(dds.data(), dds.size(), &in, &error));
    EXPECT_FALSE(error.empty());
  }
  // Block data that does not match the header.
  DdsLayout dxt1;
  // The reader accepts a file one byte short of its block data, and the fault comes out only in
  // crn_write(). A caller therefore has to check both results.
  dxt1.fourcc = kFourccDxt1;
  std::vector<uint8_t> dds = make_dds(dxt1);
  dds.pop_back();
  CrnWriterInput in{};
  std::string error;
  ASSERT_TRUE(crn_input_from_dds(dds.data(), dds.size(), &in, &error));
  std::vector<uint8_t> file;
  EXPECT_FALSE(crn_write(in, &file, &error));
}

}  // namespace
