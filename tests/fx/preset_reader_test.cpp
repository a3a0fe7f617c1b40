// The preset text read at run time agrees with the records the catalogue
// compiler generated from the same file, and the engine core's two
// composite nodes carry their composites and compile them.
#include "fx/preset_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fx/composite_effect.h"
#include "fx/emitter_desc.h"
#include "fx/preset_names.h"
#include "fx/presets.h"
#include "support/tool_paths.h"
#include "tools/common/tool_files.h"

namespace {

std::vector<FxTextBlock> catalogue_blocks() {
  std::string text, error;
  std::vector<FxTextBlock> blocks;
  EXPECT_TRUE(tool_read_text(std::string(KELVO_SOURCE_DIR) + "/content/fx/presets.txt", &text));
  EXPECT_TRUE(fx_read_preset_text(text, &blocks, &error)) << error;
  return blocks;
}

TEST(PresetReader, TheTextGivesTheGeneratedRecords) {
  const std::vector<FxTextBlock> blocks = catalogue_blocks();
  // Every generated preset has its block, which reads as a fine record.
  for (const FxPresetName& p : kFxPresetNames) {
    const int b = fx_find_text_block(blocks, p.name);
    ASSERT_GE(b, 0) << p.name;
    EmitterDesc read;
    fx_fill_preset_record(blocks[b], &read);
    EXPECT_EQ(fx_preset_refusal(read), "") << p.name;
  }
  // Composites: filled when the catalogue is linked, before the list runs.
  fx_link_catalogue_presets();
  ASSERT_EQ(kFxCompositeCount, 2u);
  for (const FxCompositeName& c : kFxCompositeNames) {
    const int b = fx_find_text_block(blocks, c.name);
    ASSERT_GE(b, 0) << c.name;
    EXPECT_TRUE(blocks[b].core);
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
  EXPECT_EQ(nodes, 2);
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
  fx_fill_composite_record(blocks, blocks[1], c.get());
  EXPECT_EQ(c->max_time, 10.0f);
  EXPECT_EQ(c->speed_max, 4.0f);
  EXPECT_EQ(c->carrier_emitters[4].start, 0.5f);
  EXPECT_EQ(c->carrier_emitters[4].end, 2.0f);
  EXPECT_EQ(c->carrier_emitters[4].desc.drag, 3.0f);
  EXPECT_NE(c->carrier_emitters[0].desc.drag, 3.0f);  // reset, not copied
  EXPECT_EQ(c->point_trails[1].start, 0.25f);
  EXPECT_EQ(c->item_emitters[2].end, 1.0f);
  EXPECT_EQ(c->item_emitter_last.start, 0.75f);
  EXPECT_EQ(c->item_emitter_last.desc.drag, 3.0f);
  EXPECT_FALSE(fx_read_preset_text("composite c\n  fade_out_start 1.5\nend\n", &blocks, &error));
  EXPECT_EQ(error.rfind("line 1: c:", 0), 0u) << error;
}

}  // namespace
