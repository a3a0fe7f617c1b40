#include "fx/particles/presets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "data_tables/render/builtin_textures.h"
#include "fx/particles/emitter_compile.h"
#include "fx/preset_names.h"
#include "render/device/state_shadow.h"
#include "render/shaders/particle.h"
#include "render/textures/groups.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"
#include "support/test_paths.h"

namespace {

std::vector<uint8_t> snapshot() {
  std::vector<uint8_t> bytes;
  for (const FxPresetName& p : kFxPresetNames) {
    const auto* b = reinterpret_cast<const uint8_t*>(p.record);
    bytes.insert(bytes.end(), b, b + sizeof(EmitterDesc));
  }
  return bytes;
}

struct PresetListTest : ::testing::Test {
  ArenaScope arena;
  void TearDown() override {
    gfx_set_particle_shader_keys(nullptr, 0);
    tex_build_texture_groups_from(nullptr, 0);
    tex_table_init(kTexFirstDynamicId);
  }
};

TEST_F(PresetListTest, EveryPresetBuildsToADrawableRecordAndARerunChangesNothing) {
  // The program links the catalogue once at start-up; linking it again is
  // refused node by node, so the list still ends.
  fx_link_catalogue_presets();
  fx_link_composite_nodes();
  uint32_t nodes = 0;
  for (PresetListNode* n = g_preset_list; n; n = n->next) ++nodes;
  // Every preset and the catalogue's own composites (the core's two link
  // through the engine core's nodes).
  EXPECT_EQ(nodes, kFxPresetCount + kFxCompositeCount);

  // A pack holding every preset's key and reduced key.
  fx_run_preset_list();
  std::vector<uint64_t> keys;
  for (const FxPresetName& p : kFxPresetNames) {
    uint32_t texture = p.record->texture_word & 0x7FF;
    const PermutationKey k = fx_build_particle_key(&texture, *p.record);
    const PermutationKey r = fx_reduced_key(k);
    keys.push_back(uint64_t(k.high) << 32 | k.low);
    keys.push_back(uint64_t(r.high) << 32 | r.low);
  }
  // One pair per distinct key: a pair index is a byte below 255.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  ASSERT_LT(keys.size(), size_t{kNoParticleShader});
  gfx_set_particle_shader_keys(keys.data(), static_cast<uint32_t>(keys.size()));
  fx_run_preset_list();
  for (const FxPresetName& p : kFxPresetNames) {
    EXPECT_LT(p.record->draw_slot, kNoParticleShader) << p.name;
    EXPECT_LT(p.record->draw_slot_reduced, kNoParticleShader) << p.name;
  }
  // Records of one routine are equal, and a second run writes the same bytes.
  for (const FxPresetName& a : kFxPresetNames)
    for (const FxPresetName& b : kFxPresetNames)
      if (&a != &b && a.routine == b.routine) {
        EXPECT_EQ(std::memcmp(a.record, b.record, sizeof(EmitterDesc)), 0) << a.name << " = " << b.name;
      }
  const std::vector<uint8_t> first = snapshot();
  fx_run_preset_list();
  EXPECT_EQ(snapshot(), first);
}

TEST_F(PresetListTest, CatalogueRowsCompileToTheirKeys) {
  fx_link_catalogue_presets();
  fx_run_preset_list();
  struct Case {
    const EmitterDesc* record;
    uint32_t low, high;
  } cases[] = {
      {&ship_emitter_3, 0x04044014u, 0x04148210u},
      {&ship_emitter_12, 0x04655030u, 0x0159a000u},
      {&light_glow_emitter_1, 0x04204014u, 0x00884010u},
  };
  for (const Case& c : cases) {
    uint32_t texture = c.record->texture_word & 0x7FF;
    const PermutationKey k = fx_build_particle_key(&texture, *c.record);
    EXPECT_EQ(k.low, c.low);
    EXPECT_EQ(k.high, c.high);
  }
  // Without speed, gravity, velocity or drag: motion model 0.
  uint32_t texture = 0;
  EXPECT_EQ(fx_build_particle_key(&texture, env132_emitter_2).field(4, 2), 0u);
  EXPECT_EQ(light_glow_emitter_1.box_count, 2u);
}

// With every prepared variant of the group table in the texture table, the
// presets draw with their variants: the worked keys hold, and no preset
// needs the colour matrix (bit 60) or the luminance mix (bit 6) in the
// particle shaders.
TEST_F(PresetListTest, PresetsDrawWithThePreparedVariantsOfTheGroupTable) {
  tex_table_init(kTexFirstDynamicId);
  std::vector<TextureRef> refs(kTextureGroupSourceRows);
  std::vector<uint64_t> keys;
  for (uint32_t i = 0; i < kTextureGroupSourceRows; ++i) {
    const TextureGroupSourceRow& row = kTextureGroupSource[i];
    if (!row.key) continue;
    ASSERT_GE(row.group_id, 212u);
    ASSERT_LE(row.group_id, 285u);
    refs[i].spare = 0xFFFF;
    refs[i].table_index = kTexNoIndex;
    refs[i].depth = 1;
    ASSERT_LT(row.value, 360u);
    ASSERT_LE(row.flag, 1u);
    ASSERT_NE(tex_register_slot_key(&refs[i], row.key), nullptr);
    keys.push_back(row.key);
  }
  ASSERT_FALSE(keys.empty());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << "two variants share a texture name";
  tex_build_texture_groups();

  fx_link_catalogue_presets();
  fx_run_preset_list();
  struct Case {
    const EmitterDesc* record;
    uint32_t low, high;
  } cases[] = {
      {&ship_emitter_1, 0x44644030u, 0x01198200u},     {&ship_emitter_3, 0x04044014u, 0x04148210u},
      {&ship_emitter_12, 0x04655030u, 0x0159a000u},    {&ship_emitter_28, 0xd4654030u, 0x01098000u},
      {&light_glow_emitter_1, 0x04204014u, 0x00884010u}, {&lane_item_emitter_2, 0x0ce44014u, 0x01298230u},
  };
  for (const Case& c : cases) {
    uint32_t texture = c.record->texture_word & 0x7FF;
    const PermutationKey k = fx_build_particle_key(&texture, *c.record);
    EXPECT_EQ(k.low, c.low);
    EXPECT_EQ(k.high, c.high);
  }
  // ship_emitter_1 draws texture 212's variant turned to hue 245.
  int32_t hue_245 = -1;
  for (const TextureGroupSourceRow& row : kTextureGroupSource)
    if (row.key && row.group_id == 212 && row.value == 245 && row.flag == 0) hue_245 = tex_find_id_by_key(row.key);
  ASSERT_GE(hue_245, 0);
  EXPECT_EQ(ship_emitter_1.draw_texture, 0x14000000u | uint32_t(hue_245));
  for (const FxPresetName& p : kFxPresetNames) {
    uint32_t texture = p.record->texture_word & 0x7FF;
    const PermutationKey k = fx_build_particle_key(&texture, *p.record);
    EXPECT_EQ(k.low & (1u << 6), 0u) << p.name;
    EXPECT_EQ(k.high & (1u << 28), 0u) << p.name;
  }
  // And every variant of the table is drawn by some preset.
  std::vector<uint32_t> drawn;
  for (const FxPresetName& p : kFxPresetNames) drawn.push_back(p.record->draw_texture & 0x7FF);
  for (const TextureGroupSourceRow& row : kTextureGroupSource)
    if (row.key) {
      EXPECT_NE(std::find(drawn.begin(), drawn.end(), uint32_t(tex_find_id_by_key(row.key))), drawn.end())
          << "variant of " << row.group_id << " hue " << row.value << " flag " << int(row.flag);
    }
}

// A preset whose blend takes the source colour as it is (source factor one:
// added, or over a premultiplied edge) ignores the sprite's alpha, so its
// sprite must carry its form in its colour too: drawn from a white picture
// with the form in alpha only, every particle shows as a lit square.
TEST_F(PresetListTest, PresetsThatAddTheirSpriteDrawPremultipliedSprites) {
  std::ifstream in(std::string(KELVO_TESTS_DIR) + "/../content/textures/textures.txt");
  ASSERT_TRUE(in.good());
  std::map<uint32_t, std::string> family;  // by texture id
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    uint32_t id = 0;
    std::string name;
    if (line.empty() || line[0] == '#' || !(words >> id >> name)) continue;
    family[id] = name;
  }
  const auto is_picture = [](const std::string& text) {
    const std::string base = text.rfind("pm_", 0) == 0 ? text.substr(3) : text;
    for (const char* sprite : {"disc", "soft", "ring", "glow", "spark", "star", "streak", "line", "smoke"})
      if (base == sprite) return true;
    return false;
  };
  fx_link_catalogue_presets();
  fx_run_preset_list();
  uint32_t checked = 0;
  for (const FxPresetName& p : kFxPresetNames) {
    const RenderStateWord state{p.record->state_word};
    const auto it = family.find(p.record->texture_word & 0x7FF);
    if (state.src_blend_index() != 1 || it == family.end() || !is_picture(it->second)) continue;
    ++checked;
    EXPECT_EQ(it->second.rfind("pm_", 0), 0u) << p.name << " adds texture " << it->first << " (" << it->second << ")";
  }
  EXPECT_GT(checked, 50u);
}

// A composite node runs only while its enable word is set; a preset node
// calls its build routine with its record.
int g_built = 0;
void count_build(EmitterDesc*) { ++g_built; }

TEST_F(PresetListTest, NodesRunTheirRoutines) {
  EmitterDesc record;
  PresetListNode node;
  PresetListNode* saved = g_preset_list;
  g_preset_list = nullptr;
  ASSERT_TRUE(fx_link_preset_node(&node, count_build, &record));
  EXPECT_FALSE(fx_link_preset_node(&node, count_build, &record));
  g_built = 0;
  fx_run_preset_list();
  EXPECT_EQ(g_built, 1);
  g_preset_list = saved;
}

}  // namespace
