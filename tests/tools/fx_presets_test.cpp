/*
 * Feeds small catalogue texts to fx_presets_compile and inspects the C++ source and header it
 * hands back by searching for fragments, so the layout around a fragment may change without
 * breaking a test. The accepting tests assert success first, with the error text as the failure
 * message, then look for declarations in the header and assignments in the source. The refusing
 * tests walk a table of broken texts and want false plus a message that begins with a line number.
 * The tests share no state: the output strings are local, and the catalogue constants are read but
 * not written.
 */
#include "tools/fx_presets/presets_compiler.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One block with two names, a and b, so a single routine has to serve two records. The fields
// cover the forms a line can take: a single number, a vector, a colour, a member after a dot, an
// indexed box and the word -pi in place of a number.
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
  // The count is of names, not of blocks: one preset block named a and b gives 2.
  EXPECT_NE(h.find("kFxPresetCount = 2;"), std::string::npos);
  // A vector line is spread by position, so in gravity 0 -1 0 the second value goes to index 1,
  // written as a float literal. In the same way the fourth colour value becomes alpha, and the
  // last of the six numbers of spawn_boxes.1, the 3, becomes end[2] of box 1.
  EXPECT_NE(cpp.find("d->gravity[1] = -1.0f;"), std::string::npos);
  EXPECT_NE(cpp.find("d->colours.colour_min.a = 1.0f;"), std::string::npos);
  EXPECT_NE(cpp.find("d->spawn_boxes[1].end[2] = 3.0f;"), std::string::npos);
  // One routine fills both names.
  EXPECT_NE(cpp.find("build_0, &a"), std::string::npos);
  EXPECT_NE(cpp.find("build_0, &b"), std::string::npos);
}

TEST(FxPresets, BlocksThatWouldGiveInfinitiesOrAreMalformedAreRefused) {
  // Holds the fields a timed preset needs but no end line, so a case can append one bad line and
  // close the block. The "no end" case uses it bare.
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
      {"not a number", base + "  drag nan\nend\n"},
      {"infinite", base + "  gravity 0 inf 0\nend\n"},
      {"past a float", base + "  drag 1e39\nend\n"},
      {"cone cosine far above 1", base + "  cone_cos_min 4294967295\nend\n"},
      {"cone cosine below -1", base + "  cone_cos_max -1.5\nend\n"},
  };
  for (const Case& c : cases) {
    std::string cpp, h, error;
    EXPECT_FALSE(fx_presets_compile(c.text, &cpp, &h, &error)) << c.what;
    // A search from position 0 backwards can match at the start alone, so a result of 0 means that
    // the message begins with "line ".
    EXPECT_EQ(error.rfind("line ", 0), 0u) << c.what << ": " << error;
  }
  // A timed rate is not needed when the caller places the particles.
  std::string cpp, h, error;
  // The same text without emission_kind 1 is the "no timed rate" case above, so this line alone
  // makes the difference.
  EXPECT_TRUE(fx_presets_compile("preset p\n  emission_kind 1\n  life.min 1\n  life.max 2\nend\n", &cpp, &h, &error))
      << error;
}

const char* kComposites = R"(
preset spark
  emit_rate 10
  life.min 1
  life.max 2
end
composite shell core
  light 0 0.75 0.0625 1 0.8 0.5 7.5 0 0.1
  gravity -8 0 0
  life 1 2
  history_interval 0.05
  trail_chance 0.5
  carrier 1 0 2 spark
  point_trail 1 0.5 spark
  item_emitter_last 0.25 spark
end
composite other
  speed 1 2
end
)";

TEST(FxPresets, CompositesFillFromPresetsAndTheCoreOnesAreListed) {
  std::string cpp, h, error;
  ASSERT_TRUE(fx_presets_compile(kComposites, &cpp, &h, &error)) << error;
  EXPECT_NE(h.find("extern CompositeEffect shell;"), std::string::npos);
  EXPECT_NE(h.find("kFxCompositeCount = 2;"), std::string::npos);
  EXPECT_NE(h.find("kFxPresetCount = 1;"), std::string::npos);
  // No line of the text gives a max_time, so this 10 comes from the compiler and not from the
  // catalogue.
  EXPECT_NE(cpp.find("c->max_time = 10.0f;"), std::string::npos);
  // The nine light values are written through a pointer to the first light member, so index 6 is
  // the seventh value, 7.5.
  EXPECT_NE(cpp.find("(&c->light.light_start)[6] = 7.5f;"), std::string::npos);
  EXPECT_NE(cpp.find("(&c->gravity[0])[0] = -8.0f;"), std::string::npos);
  // A carrier line reads slot, start, end, preset: 1 0 2 spark gives slot 1 an end of 2.
  EXPECT_NE(cpp.find("c->carrier_emitters[1].end = 2.0f;"), std::string::npos);
  EXPECT_NE(cpp.find("fill_0(&c->point_trails[1].desc);"), std::string::npos);
  EXPECT_NE(cpp.find("c->item_emitter_last.start = 0.25f;"), std::string::npos);
  // The core composite's node is the engine's; the other one is linked here.
  EXPECT_NE(cpp.find("kFxCoreComposites[2] = {&shell, nullptr};"), std::string::npos);
  EXPECT_NE(cpp.find("fx_link_composite_node(&g_nodes[1], &other);"), std::string::npos);
  EXPECT_EQ(cpp.find("fx_link_composite_node(&g_nodes[0], &shell)"), std::string::npos);
}

TEST(FxPresets, CompositesWithoutDefinedBatchValuesAreRefused) {
  const std::string spark = "preset spark\n  emit_rate 10\n  life.min 1\n  life.max 2\nend\n";
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"fade-out start of 1", "composite c\n  fade_out_start 1\nend\n"},
      {"trails without history", "composite c\n  trail_chance 0.5\nend\n"},
      {"history too fine", "composite c\n  trail_chance 0.5\n  history_interval 0.001\nend\n"},
      {"chance above 1", "composite c\n  trail_chance 2\n  history_interval 0.1\nend\n"},
      {"negative life", "composite c\n  life -1 2\nend\n"},
      {"unknown preset", "composite c\n  carrier 0 0 1 nothing\nend\n"},
      {"a composite as preset", "composite d\nend\ncomposite c\n  carrier 0 0 1 d\nend\n"},
      {"slot out of range", spark + "composite c\n  point_trail 2 0 spark\nend\n"},
      {"slot twice", spark + "composite c\n  carrier 0 0 1 spark\n  carrier 0 0 1 spark\nend\n"},
      {"end before start", spark + "composite c\n  carrier 0 2 1 spark\nend\n"},
      {"preset field in a composite", "composite c\n  emit_rate 3\nend\n"},
      {"three core composites", "composite a core\nend\ncomposite b core\nend\ncomposite c core\nend\n"},
  };
  for (const Case& c : cases) {
    std::string cpp, h, error;
    EXPECT_FALSE(fx_presets_compile(c.text, &cpp, &h, &error)) << c.what;
    EXPECT_EQ(error.rfind("line ", 0), 0u) << c.what << ": " << error;
  }
}

}  // namespace

TEST(FxPresets, LaneFormsFillTheirEmittersFromPresets) {
  // Presets are numbered in the order they appear, spark 0 and glow 1, which is what the fill_0
  // and fill_1 calls below rely on.
  const char* text =
      "preset spark\n  emit_rate 10\n  life.min 1\n  life.max 2\nend\n"
      "preset glow\n  emit_rate 5\n  life.min 1\n  life.max 2\nend\n"
      "lane_effect_set set_base\n  burst_a 0 spark\n  burst_a 1 glow\n  burst_b 0 spark\n  burst_b 1 glow\n"
      "  follow 0 spark\n  follow 1 spark\n  follow 2 glow\n  follow 3 spark\nend\n"
      "lane_item_pair pair_base\n  first glow\n  second spark\nend\n";
  std::string cpp, h, error;
  ASSERT_TRUE(fx_presets_compile(text, &cpp, &h, &error)) << error;
  EXPECT_NE(h.find("kFxPresetCount = 2;"), std::string::npos) << "lane forms are no presets";
  EXPECT_NE(h.find("void fx_fill_set_base_emitters(LaneEffectSet* s);"), std::string::npos);
  EXPECT_NE(h.find("void fx_fill_pair_base_emitters(LaneItemEmitterPair* p);"), std::string::npos);
  EXPECT_NE(cpp.find("fill_1(&s->burst_a.emitters[1].desc);"), std::string::npos);
  EXPECT_NE(cpp.find("fill_1(&s->follow[2]);"), std::string::npos);
  EXPECT_NE(cpp.find("fill_0(&p->second);"), std::string::npos);
  EXPECT_EQ(cpp.find("&set_base"), std::string::npos) << "no record, no node";
}
