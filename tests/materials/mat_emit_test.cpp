// The passes a mesh material record takes part in.
#include "materials/emit.h"

#include <gtest/gtest.h>

// Checks which passes a record joins, as a sum of bits: 4 is there in each row, depth writes add
// 2, a nonzero cull field in part flag bits 0 and 1 adds 16, and flag bit 2 adds 8 if the rule
// allows it. The rim row sums to 4 + 2 + 16 + 8 = 30.
TEST(MaterialEmit, PassMasksByDepthWritesPartFlagsAndKind) {
  constexpr uint32_t kDepthWrite = 1u << 16;
  // Bit 0x1000 is lit, 0x80 the colour map and 0x2000 light-colour-map lighting, which keeps the
  // lit rule from adding 8.
  constexpr uint32_t kLitTextured = 0x1080, kLitMapOnly = 0x3080, kSunOnly = 0x1000;
  struct Case {
    const char* name;
    uint32_t key, word0;
    uint8_t part_flags;
    MatPassRule rule;
    uint16_t mask;
  } cases[] = {
      {"no depth writes", kLitTextured, 0, 0, MAT_PASS_LIT, 4},
      {"depth writes", kLitTextured, kDepthWrite, 0, MAT_PASS_LIT, 6},
      {"depth writes with a cull field", kLitTextured, kDepthWrite, 2, MAT_PASS_LIT, 22},
      {"flag bit 2 on a lit textured key", kLitTextured, 0, 4, MAT_PASS_LIT, 12},
      {"flag bit 2 with light-colour-map lighting", kLitMapOnly, 0, 4, MAT_PASS_LIT, 4},
      {"flag bit 2, lit but untextured", kSunOnly, 0, 4, MAT_PASS_LIT, 4},
      {"rim light: lit is enough", kSunOnly, kDepthWrite, 5, MAT_PASS_RIM, 30},
      {"unlit and fabric never add it", kLitTextured, 0, 4, MAT_PASS_PLAIN, 4},
  };
  for (const Case& c : cases) EXPECT_EQ(mat_pass_flag_mask(c.key, c.word0, 0, c.part_flags, c.rule), c.mask) << c.name;
}
