// Which of the mesh pack's pairs a bound material's warm-up prepares
// declarations for.
#include "materials/binding.h"

#include <gtest/gtest.h>

// mat_pair_can_draw takes the pack's pair first and the material's key second, and the relation
// has a direction: the pair 0x00000080 can draw the key 0x00401080, but with the two swapped the
// answer is false.
TEST(MaterialWarmUp, PairsThatCanDrawAKey) {
  struct Case {
    const char* name;
    // The "another vertex kind" row differs in the lowest bit alone, 0x00401081 against
    // 0x00401080, and that is enough to rule the pair out.
    uint32_t pair_key, key;
    bool drawn;
  } cases[] = {
      {"the same features", 0x00409080, 0x00409080, true},
      {"another vertex kind", 0x00401081, 0x00401080, false},
      {"a depth pair for a lit, textured key", 0x00000010, 0x00409080, true},
      {"a depth pair for an unlit key", 0x00000010, 0x00008080, false},
      {"a depth pair with a normal map for a key without", 0x00004010, 0x00409080, false},
      {"an untextured unlit pair draws anything", 0x00008400, 0x01445080, true},
      {"an unlit uniform-colour pair for a lit key", 0x00000180, 0x00401080, true},
      {"a plain unlit pair for a lit key", 0x00000080, 0x00401080, true},
      {"a lit pair for an unlit key", 0x00401080, 0x00000080, false},
      {"cube reflection for specular", 0x00809080, 0x00409080, false},
      {"a normal-map pair for a key without", 0x01405080, 0x01401080, false},
      {"a textured pair for an untextured key", 0x00409080, 0x00c08000, false},
      {"vertex colour must match", 0x00409080, 0x00419080, false},
      {"the ambient map must match", 0x0060d080, 0x0040d080, false},
      {"kept alpha must match", 0x04401080, 0x00401080, false},
  };
  // A failed EXPECT does not stop the loop, so one run names all the rows that disagree.
  for (const Case& c : cases) EXPECT_EQ(mat_pair_can_draw(c.pair_key, c.key), c.drawn) << c.name;
}
