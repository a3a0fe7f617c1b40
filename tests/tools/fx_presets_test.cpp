#include "tools/fx_presets/presets_compiler.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char* kGood = R"(# a comment
preset a = b
  emit_rate 10
  life.min 1
  life.max 2
  gravity 0 -1 0
  colour_min 0.5 0.5 0.5 1
  spawn_boxes.1 0 0 0 1 2 3
  rotation_min -pi
end
)";

TEST(FxPresets, AGoodCatalogueGeneratesRecordsRoutinesAndNames) {
  std::string cpp, h, error;
  ASSERT_TRUE(fx_presets_compile(kGood, &cpp, &h, &error)) << error;
  EXPECT_NE(h.find("extern EmitterDesc a;"), std::string::npos);
  EXPECT_NE(h.find("extern EmitterDesc b;"), std::string::npos);
  EXPECT_NE(h.find("kFxPresetCount = 2;"), std::string::npos);
  EXPECT_NE(cpp.find("d->gravity[1] = -1.0f;"), std::string::npos);
  EXPECT_NE(cpp.find("d->colours.colour_min.a = 1.0f;"), std::string::npos);
  EXPECT_NE(cpp.find("d->spawn_boxes[1].end[2] = 3.0f;"), std::string::npos);
  // One routine fills both names.
  EXPECT_NE(cpp.find("build_0, &a"), std::string::npos);
  EXPECT_NE(cpp.find("build_0, &b"), std::string::npos);
}

TEST(FxPresets, BlocksThatWouldGiveInfinitiesOrAreMalformedAreRefused) {
  const std::string base = "preset p\n  emit_rate 10\n  life.min 1\n  life.max 2\n";
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"zero time scale", base + "  time_scale 0\nend\n"},
      {"zero lifetime", "preset p\n  emit_rate 10\n  life.max 2\nend\n"},
      {"zero atlas", base + "  atlas_rows 0\nend\n"},
      {"no timed rate", "preset p\n  life.min 1\n  life.max 2\nend\n"},
      {"negative timed rate", base + "  emit_rate -1\nend\n"},
      {"no particles", base + "  max_particles 0\nend\n"},
      {"too many particles", base + "  max_particles 4294967295\nend\n"},
      {"unknown field", base + "  wobble 1\nend\n"},
      {"field twice", base + "  drag 1\n  drag 2\nend\n"},
      {"wrong value count", base + "  gravity 0 1\nend\n"},
      {"byte out of range", base + "  flags 256\nend\n"},
      {"name twice", base + "end\n" + base + "end\n"},
      {"no end", base},
      {"field outside a block", "emit_rate 3\n"},
      {"bad pair", "preset a b\nend\n"},
  };
  for (const Case& c : cases) {
    std::string cpp, h, error;
    EXPECT_FALSE(fx_presets_compile(c.text, &cpp, &h, &error)) << c.what;
    EXPECT_EQ(error.rfind("line ", 0), 0u) << c.what << ": " << error;
  }
  // A timed rate is not needed when the caller places the particles.
  std::string cpp, h, error;
  EXPECT_TRUE(fx_presets_compile("preset p\n  emission_kind 1\n  life.min 1\n  life.max 2\nend\n", &cpp, &h, &error))
      << error;
}

}  // namespace
