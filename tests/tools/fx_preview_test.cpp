// tools/fx_preview: a preset and a composite of the catalogue drawn on the
// OpenGL device (offscreen) to PNGs of the asked size; refusals.
#include "tools/fx_preview/preview.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/temp_folder.h"
#include "support/tool_paths.h"
#include "tools/common/tool_files.h"

namespace {

// Width and height from a PNG's header; false when it is not one.
bool preview_png_size(const std::string& path, uint32_t* weights, uint32_t* values) {
  // Binary mode keeps the CR and LF bytes of the signature as they are. A file that cannot be
  // opened leaves the vector empty, and the size check below then refuses it.
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const uint8_t magic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // 24 bytes reach to the end of the height: 8 of signature, 4 of chunk length, 4 of chunk type, 4
  // of width, 4 of height. The size test comes first because the other two read inside that range.
  // Both sizes are big-endian, so a width of 160 is stored as 00 00 00 A0.
  if (b.size() < 24 || !std::equal(magic, magic + 8, b.begin()) || std::string(b.begin() + 12, b.begin() + 16) != "IHDR")
    return false;
  *weights = uint32_t(b[16]) << 24 | uint32_t(b[17]) << 16 | uint32_t(b[18]) << 8 | b[19];
  *values = uint32_t(b[20]) << 24 | uint32_t(b[21]) << 16 | uint32_t(b[22]) << 8 | b[23];
  return true;
}

TEST(FxPreview, WritesAPictureOfTheAskedSize) {
  const TempFolder folder;  // of this process: other runs of the suite write theirs
  FxPreviewRequest r;
  ASSERT_TRUE(tool_read_text(std::string(KELVO_SOURCE_DIR) + "/content/fx/presets.txt", &r.text));
  struct Case {
    const char* name;
    uint32_t width, height;
  } cases[] = {{"ship_emitter_1", 160, 90}, {"core_shell_burst", 64, 48}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r.name = c.name;
    r.width = c.width;
    r.height = c.height;
    r.out_png = folder.file(std::string("fx_preview_") + c.name + ".png");
    std::string error;
    uint32_t instances = 0;
    ASSERT_TRUE(fx_preview_render(r, &error, &instances)) << error;
    // A picture of the right size could still be empty; at least one instance shows that the
    // effect drew something.
    EXPECT_GE(instances, 1u);
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(preview_png_size(r.out_png, &w, &h));
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    std::remove(r.out_png.c_str());
  }
}

TEST(FxPreview, RefusesUnknownNamesAndBadSizes) {
  FxPreviewRequest r;
  r.text = "preset p\n  emit_rate 5\n  life.min 1\n  life.max 2\nend\n";
  r.out_png = (std::filesystem::temp_directory_path() / "fx_preview_refused.png").string();
  std::string error;
  r.name = "q";
  EXPECT_FALSE(fx_preview_render(r, &error));
  EXPECT_NE(error.find("\"q\""), std::string::npos) << error;
  // Back to a name the text defines, so that the zero width is what gets refused.
  r.name = "p";
  r.width = 0;
  EXPECT_FALSE(fx_preview_render(r, &error));
  r.text = "preset p\n  time_scale 0\nend\n";
  r.width = 16;
  EXPECT_FALSE(fx_preview_render(r, &error));
  EXPECT_EQ(error.rfind("presets: line 1", 0), 0u) << error;
}

}  // namespace
