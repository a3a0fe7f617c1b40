// The preset text read at run time agrees with the records the catalogue
// compiler generated from the same file, and the engine core's two
// composite nodes carry their composites and compile them.
#include "fx/particles/preset_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fx/effects/composite.h"
#include "fx/particles/emitter_desc.h"
#include "fx/lanes/effects.h"
#include "fx/preset_names.h"
#include "fx/particles/presets.h"
#include "support/tool_paths.h"
#include "tools/common/tool_files.h"

namespace {

// Parses preset text into named blocks, fills emitter and composite records from those blocks, and
// holds the results against records and fill routines already built into the program. The helper
// reads the catalogue file from the source tree for the two tests that compare with built-in data;
// the refusal and slot tests use short inline texts instead. Blocks are always parsed first, since
// a fill takes the whole list as well as its own block in order to look up the presets that block
// names. The linking tests also share the global preset list and the composite records hanging
// from it.
std::vector<FxTextBlock> catalogue_blocks() {
  std::string text, error;
  std::vector<FxTextBlock> blocks;
  EXPECT_TRUE(tool_read_text(std::string(KELVO_SOURCE_DIR) + "/content/fx/presets.txt", &text));
  EXPECT_TRUE(fx_read_preset_text(text, &blocks, &error)) << error;
  return blocks;
}

// Presets are only checked to be present and accepted by fx_preset_refusal, while composites are
// compared byte for byte with their linked records.
TEST(PresetReader, TheTextGivesTheGeneratedRecords) {
  const std::vector<FxTextBlock> blocks = catalogue_blocks();
  // Every generated preset has its block, which reads as a fine record.
  for (const FxPresetName& p : kFxPresetNames) {
    const int b = fx_find_text_block(blocks, p.name);
    // Stops the test here, because a negative result would index outside the vector two lines on.
    ASSERT_GE(b, 0) << p.name;
    EmitterDesc read;
    fx_fill_preset_record(blocks[b], &read);
    EXPECT_EQ(fx_preset_refusal(read), "") << p.name;
  }
  // Composites: filled when the catalogue is linked, before the list runs.
  fx_link_catalogue_presets();
  // The engine core's two, the song play's lane composite, the stage
  // kinds' carrier effect, the lane stage actors' arrival burst, the two
  // effect sequences' bursts, the path object's own burst, the stage
  // props' two, the curve stage rig's start burst and its carriers'
  // sparks, the ending's five and the credits letters' bursts.
  ASSERT_EQ(kFxCompositeCount, 18u);
  for (const FxCompositeName& c : kFxCompositeNames) {
    const int b = fx_find_text_block(blocks, c.name);
    ASSERT_GE(b, 0) << c.name;
    // The core flag must be set for exactly the two records of kFxCoreComposites, matched by
    // address rather than by name.
    EXPECT_EQ(blocks[b].core, c.record == kFxCoreComposites[0] || c.record == kFxCoreComposites[1]) << c.name;
    // A new object for each composite, so nothing from the previous fill can reach the memcmp,
    // which compares padding bytes as well as fields.
    const auto read = std::make_unique<CompositeEffect>();
    fx_fill_composite_record(blocks, blocks[b], read.get());
    EXPECT_EQ(std::memcmp(read.get(), c.record, sizeof(CompositeEffect)), 0) << c.name;
    EXPECT_EQ(c.record->max_time, 10.0f);
  }
}

TEST(PresetReader, CoreCompositeNodesCompileTheirComposites) {
  fx_link_catalogue_presets();
  fx_link_composite_nodes();
  int nodes = 0;
  for (PresetListNode* n = g_preset_list; n; n = n->next) {
    // The list also holds plain preset nodes. The dispatcher tells them apart, and only behind
    // this check is the cast of user_data to CompositeEffect valid.
    if (n->dispatcher != fx_run_composite_node) continue;
    ++nodes;
    ASSERT_NE(n->user_data, nullptr);
    auto* c = static_cast<CompositeEffect*>(n->user_data);
    fx_run_composite_node(n);
    // Compiled: the light's window and the history rate.
    EXPECT_GT(c->history_rate, 0.0f);
    EXPECT_GT(c->fade_out_scale, 0.0f);
    EXPECT_GT(c->trail_time_limit, 0.0f);
  }
  // One node per composite: a composite left unlinked, or linked twice, would change the count.
  EXPECT_EQ(nodes, int(kFxCompositeCount)) << "the core's two and the catalogue's own";
  EXPECT_NE(kFxCoreComposites[0], kFxCoreComposites[1]);
}

TEST(PresetReader, ReadsCompositeEmittersAndRefusals) {
  const std::string text =
      "preset spark\n  emit_rate 10\n  life.min 1\n  life.max 2\n  drag 3\nend\n"
      "composite c\n  life 1 2\n  speed 3 4\n  carrier 4 0.5 2 spark\n  point_trail 1 0.25 spark\n"
      "  item_emitter 2 0 1 spark\n  item_emitter_last 0.75 spark\nend\n";
  std::vector<FxTextBlock> blocks;
  std::string error;
  ASSERT_TRUE(fx_read_preset_text(text, &blocks, &error)) << error;
  const auto c = std::make_unique<CompositeEffect>();
  // Blocks keep the order of the text: spark is block 0, the composite block 1.
  fx_fill_composite_record(blocks, blocks[1], c.get());
  // The text sets no max_time, so the 10 comes from the fill itself.
  EXPECT_EQ(c->max_time, 10.0f);
  EXPECT_EQ(c->speed_max, 4.0f);
  // A carrier line gives slot, start, end and preset: "4 0.5 2 spark" fills slot 4 from 0.5 to 2
  // with spark, recognised below by its drag of 3.
  EXPECT_EQ(c->carrier_emitters[4].start, 0.5f);
  EXPECT_EQ(c->carrier_emitters[4].end, 2.0f);
  EXPECT_EQ(c->carrier_emitters[4].desc.drag, 3.0f);
  EXPECT_NE(c->carrier_emitters[0].desc.drag, 3.0f);  // reset, not copied
  // A point_trail line has no end value: slot 1, start 0.25.
  EXPECT_EQ(c->point_trails[1].start, 0.25f);
  EXPECT_EQ(c->item_emitters[2].end, 1.0f);
  // The last item emitter is a single one, so its line starts directly with the start value,
  // without a slot.
  EXPECT_EQ(c->item_emitter_last.start, 0.75f);
  EXPECT_EQ(c->item_emitter_last.desc.drag, 3.0f);
  EXPECT_FALSE(fx_read_preset_text("composite c\n  fade_out_start 1.5\nend\n", &blocks, &error));
  EXPECT_EQ(error.rfind("line 1: c:", 0), 0u) << error;
}

TEST(PresetReader, LaneFormsReadAndRefuse) {
  const std::string presets =
      "preset spark\n  emit_rate 10\n  life.min 1\n  life.max 2\nend\n"
      "preset glow\n  emit_rate 5\n  life.min 1\n  life.max 2\nend\n";
  const std::string pair = "lane_item_pair pair\n  first glow\n  second spark\nend\n";
  std::vector<FxTextBlock> blocks;
  std::string error;
  ASSERT_TRUE(fx_read_preset_text(presets + pair, &blocks, &error)) << error;
  // The two presets take blocks 0 and 1, which puts the pair at 2.
  ASSERT_EQ(blocks[2].lane_form, FxTextBlock::kLaneItemPair);
  EXPECT_FALSE(fx_text_block_is_preset(blocks[2]));
  LaneItemEmitterPair p{};
  p.step = 0.5f;
  fx_fill_lane_pair_emitters(blocks, blocks[2], &p);
  // The presets differ in emit_rate, 5 for glow and 10 for spark, so swapped slots would show.
  EXPECT_EQ(p.first.emit_rate, 5.0f);
  EXPECT_EQ(p.second.emit_rate, 10.0f);
  EXPECT_EQ(p.step, 0.5f) << "the pair's own values are left";

  struct Case {
    const char* name;
    std::string text;
    const char* why;
  } cases[] = {
      {"a slot missing", "lane_item_pair p\n  first glow\nend\n", "names 2 emitters"},
      {"a slot twice", "lane_item_pair p\n  first glow\n  first spark\nend\n", "set twice"},
      {"a slot past the set", "lane_effect_set s\n  follow 4 glow\nend\n", "bad slot"},
      {"a field of another form", "lane_effect_set s\n  first glow\nend\n", "unknown field"},
      {"a lane form as a preset",
       "lane_item_pair p\n  first glow\n  second spark\nend\nlane_item_pair q\n  first p\n  second spark\nend\n",
       "is not a preset"},
  };
  for (const Case& c : cases) {
    // Each case follows the two valid presets, so glow and spark resolve and the refusal must come
    // from the case's own lines.
    EXPECT_FALSE(fx_read_preset_text(presets + c.text, &blocks, &error)) << c.name;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.name << ": " << error;
  }
}

// Only the emitters are compared, slot by slot, since the text fill leaves the other values of
// these structures alone. A mismatch then points at its slot.
TEST(PresetReader, TheLaneBasesHoldTheirTextsEmitters) {
  const std::vector<FxTextBlock> blocks = catalogue_blocks();
  const int set = fx_find_text_block(blocks, "lane_effect_set_base");
  const int pair = fx_find_text_block(blocks, "lane_item_pair_base");
  ASSERT_GE(set, 0);
  ASSERT_GE(pair, 0);
  const auto read_set = std::make_unique<LaneEffectSet>();
  const auto built_set = std::make_unique<LaneEffectSet>();
  fx_fill_lane_set_emitters(blocks, blocks[set], read_set.get());
  fx_fill_lane_effect_set_base_emitters(built_set.get());
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(std::memcmp(&read_set->follow[i], &built_set->follow[i], sizeof(EmitterDesc)), 0) << "follow " << i;
  // With the four follow emitters above, two in each burst make eight for the set.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(std::memcmp(&read_set->burst_a.emitters[i].desc, &built_set->burst_a.emitters[i].desc, sizeof(EmitterDesc)),
              0);
    EXPECT_EQ(std::memcmp(&read_set->burst_b.emitters[i].desc, &built_set->burst_b.emitters[i].desc, sizeof(EmitterDesc)),
              0);
  }
  const auto read_pair = std::make_unique<LaneItemEmitterPair>();
  const auto built_pair = std::make_unique<LaneItemEmitterPair>();
  fx_fill_lane_pair_emitters(blocks, blocks[pair], read_pair.get());
  fx_fill_lane_item_pair_base_emitters(built_pair.get());
  EXPECT_EQ(std::memcmp(&read_pair->first, &built_pair->first, sizeof(EmitterDesc)), 0);
  EXPECT_EQ(std::memcmp(&read_pair->second, &built_pair->second, sizeof(EmitterDesc)), 0);
}

}  // namespace
