// The background scene's draw rules: instance light masks by visibility
// byte, bytes past the set, the region layout and the point lights' fade.
#include "env/scene/background_draw.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "env/scene/background_eval.h"
#include "render/draw/items.h"
#include "render/draw/model_submit.h"
#include "render/frame/params.h"
#include "render/device/dynamic_buffers.h"
#include "render/lighting/level_lights.h"
#include "render/mesh/lit_mesh.h"
#include "render/mesh/material_emit.h"
#include "generated/content_ids.h"
#include "render/post/tint.h"
#include "render/view/visibility.h"

namespace {

// Checks how the background scene turns visibility bytes into draw submissions, and how it lays
// out, fades and lets go of the data around them. The small tests call one rule each; the larger
// ones build a scene by hand, call env_scene_draw and look at what arrives in a capturing
// callback, a draw record list or the global light slots. Those paths run through global tables,
// so the tests that replace a material type, the layers, the frame regions or the light slots save
// the old value first and put it back at the end.
TEST(SceneDraw, InstanceLightMaskByVisibilityByte) {
  struct Case {
    const char* name;
    // Zero is hidden and gives mask 0. With bit 0 set, the high nibble decides between 255 and 239
    // (255 - 16). Without bit 0 the mask is 243 (255 - 12), and the high nibble changes nothing,
    // as 0x02 and 0xF0 show.
    uint8_t byte, mask;
  } cases[] = {
      {"hidden", 0x00, 0}, {"lit with far lights", 0x11, 255}, {"lit, near lights only", 0x01, 239},
      {"unlit", 0x02, 243}, {"lit, every far bit", 0xF1, 255}, {"far bits without the lit bit", 0xF0, 243},
  };
  for (const Case& c : cases) EXPECT_EQ(env_scene_instance_light_mask(c.byte), c.mask) << c.name;
}

TEST(SceneDraw, BytesPastTheSetOrWithoutABlockAreVisible) {
  // Room for exactly four bytes behind the PvsState header, so index 4 is the first one outside
  // the block as well as outside the set.
  alignas(16) uint8_t block[sizeof(PvsState) + 4] = {};
  auto* state = reinterpret_cast<PvsState*>(block);
  state->bytes()[0] = 0x00;
  state->bytes()[3] = 0x02;
  BgScene s = {};
  EXPECT_EQ(env_scene_visibility_byte(s, 0), 0xFF) << "no block";
  s.visibility.state = state;
  s.visibility.set_size = 4;
  EXPECT_EQ(env_scene_visibility_byte(s, 0), 0x00);
  EXPECT_EQ(env_scene_visibility_byte(s, 3), 0x02);
  EXPECT_EQ(env_scene_visibility_byte(s, 4), 0xFF) << "past the set: visible, never read";
  // The largest index guards the bound against wrapping: a check on index + 1 would turn it into 0
  // and take it as inside the set.
  EXPECT_EQ(env_scene_visibility_byte(s, 0xFFFFFFFFu), 0xFF);
}

TEST(SceneDraw, StopLetsGoOfAPostMaskInTheScenesBytes) {
  alignas(16) uint8_t block[sizeof(PvsState) + 16] = {};
  auto* state = reinterpret_cast<PvsState*>(block);
  BgScene s = {};
  s.visibility.state = state;
  s.visibility.set_size = 16;
  const uint8_t other[4] = {1, 0, 0, 0};
  gfx_set_post_mask(other, 4, 1.0f, 8, 4);
  env_scene_stop(&s);
  EXPECT_EQ(g_gfx_post_mask, other) << "another owner's mask stays";
  // Stop sets the scene's state pointer to null, so the block has to be attached again for the
  // second round.
  s.visibility.state = state;
  // This mask starts four bytes into the scene's bytes, so ownership must be decided by address
  // range and not by equality with the first byte. Left set, the global would point into a block
  // the scene has given up.
  gfx_set_post_mask(state->bytes() + 4, 8, 1.0f, 8, 4);
  env_scene_stop(&s);
  EXPECT_EQ(g_gfx_post_mask, nullptr);
  EXPECT_EQ(s.visibility.state, nullptr);
}

TEST(SceneDraw, RegionsFollowEachOther) {
  BgScene s = {};
  // Each region starts where the one before it ends: 10 instance bytes put the emitters at 10, 9
  // bits round up to 2 bytes and give 12, 5 tile bytes give 17, 8 post mask bytes give 25, and
  // three lights of 43 bytes, both kinds counted, put the sky at 154.
  s.meshes.instance_total = 10;
  s.emitter_instance_total = 9;  // two bytes of bits
  s.mask.tile_bytes = 5;
  s.mask.post_mask_bytes = 8;
  s.mask.bytes_per_light = 43;
  s.lights[kLightPoint].count = 2;
  s.lights[kLightSphere].count = 1;
  const SceneVisibilityLayout l = env_scene_visibility_layout(s);
  EXPECT_EQ(l.emitters, 10u);
  EXPECT_EQ(l.tiles, 12u);
  EXPECT_EQ(l.post_mask, 17u);
  EXPECT_EQ(l.lights, 25u);
  EXPECT_EQ(l.sky, 25u + 3 * 43);
}

TEST(SceneDraw, PointLightsFadeWithImportanceOverDepth) {
  ArenaScope arena;
  VisibilityLists lists;
  gfx_init_visibility_lists(&lists);
  lists.depth_row = Vec4{0, 0, 1, 0};  // depth = z
  lists.min_luminance = 1.0f / 128.0f;
  // The fade is importance x 100 / depth - 3, held to at most 1; a light that falls below 0 is not
  // added. Depth 10 gives 7, so full colour, and intensity 1.4 at depth 40 gives 3.5 - 3 = 0.5.
  env_set_point_light_falloff({100.0f, -3.0f});
  struct Case {
    const char* name;
    float z, intensity;
    float expected_r;  // the kept colour's red, or -1: not kept
  } cases[] = {
      {"near: full colour", 10.0f, 1.0f, 1.0f},
      // importance 1 x 1: 100 / 25 - 3 = 1; 100 / 40 - 3 < 0
      {"at the edge of full", 25.0f, 1.0f, 1.0f},
      {"half way", 40.0f, 1.4f, 0.5f},
      {"far: faded out", 40.0f, 1.0f, -1.0f},
  };
  for (const Case& c : cases) {
    // Emptying the list per case makes the count and nodes[0] belong to the light just added.
    lists.node_count = 0;
    env_add_point_light(&lists, Vec4{0, 0, c.z, 1}, Vec4{1, 1, 1, 1}, c.intensity, 7);
    if (c.expected_r < 0.0f) {
      EXPECT_EQ(lists.node_count, 0) << c.name;
      continue;
    }
    ASSERT_EQ(lists.node_count, 1) << c.name;
    EXPECT_NEAR(lists.nodes[0].colour[0], c.expected_r, 1e-4f) << c.name;
    EXPECT_EQ(lists.nodes[0].tag, 7) << c.name;
  }
}

// What the submission receives: each run's part once, its pass byte open,
// and one instance record per kept placement (the visibility byte's light
// mask, the node's two worlds); the placements multiply out exactly as
// mat34_mul makes them.
struct SceneDrawTaken {
  MeshPart part;
  // Held by value, so the checks made after env_scene_draw has returned don't depend on the
  // submitter's array still being there.
  std::vector<PartInstance> instances;
};
std::vector<SceneDrawTaken> g_scene_draw_taken;
int scene_draw_take_parts(const MaterialTypeRecord*, void*, void* arguments) {
  const auto* a = static_cast<const PartRunArguments*>(arguments);
  for (uint32_t i = 0; i < a->count; ++i) {
    SceneDrawTaken t{a->first[i], {}};
    if (a->instances) t.instances.assign(a->instances, a->instances + a->instance_count);
    g_scene_draw_taken.push_back(t);
  }
  return int(a->count);
}

TEST(SceneDraw, RunsGoOnceWithAnInstanceRecordPerKeptPlacement) {
  ArenaScope arena;
  constexpr uint16_t kType = 13;
  const MaterialTypeRecord type{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, scene_draw_take_parts, kType, 0};
  // The record registered below is a local of this test, so the old entry must go back into the
  // table before it goes out of scope.
  const MaterialTypeRecord* before = g_gfx_material_types[kType];
  ASSERT_TRUE(gfx_register_material_type(&type));
  Mat34 worlds[4], previous[4];
  for (int n = 0; n < 4; ++n)
    for (int r = 0; r < 3; ++r) {
      // Negative zeros, tiny and huge values make the byte comparison below strict: a different
      // order of multiplying and adding, or a lost sign on a zero, can show up where a tolerance
      // would hide it.
      const float k = float(n * 3 + r);
      worlds[n].r[r] = Vec4{0.3f * k - 1.1f, -0.0f, 1e-20f * k, 7.5f - k};
      previous[n].r[r] = Vec4{-0.7f * k, 2.25f, -0.0f, 1e8f * k};
    }
  PlacedPartRun runs[2] = {};
  // Placements 0 and 4 share node 3 and the list is not in node order, so confusing a placement's
  // index with its node's picks the wrong matrices.
  uint16_t nodes[5] = {3, 0, 1, 2, 3};
  for (int r = 0; r < 2; ++r) {
    // Run 0 covers placements 0 and 1, run 1 covers 2 to 4. Class 2 is neither of the lit classes,
    // so both runs reach the type's callback.
    runs[r].first = uint16_t(r * 2);
    runs[r].count = uint16_t(r == 0 ? 2 : 3);
    runs[r].part_class = 2;
    runs[r].part.asset_type = kType;
    runs[r].part.part_value = 40u + uint32_t(r);
    runs[r].part.skin = -1;
    runs[r].part.material_word0 = 0xABCD0000u | uint32_t(r);
    for (int k = 0; k < 3; ++k) runs[r].part.world.r[k] = Vec4{0.5f + float(k), -0.25f * float(r), 3.0f, -0.0f};
    runs[r].part.previous_world = runs[r].part.world;
  }
  alignas(16) uint8_t block[sizeof(PvsState) + 8] = {};
  auto* state = reinterpret_cast<PvsState*>(block);
  // Only placement 1 is hidden, which leaves one instance for run 0 and three for run 1: the draw
  // returns 4 kept placements while the callback sees two parts.
  const uint8_t bytes[5] = {0x11, 0x00, 0x01, 0x02, 0xF1};
  std::memcpy(state->bytes(), bytes, 5);
  BgScene s = {};
  s.nodes.count = 4;
  s.worlds = worlds;
  s.previous_worlds = previous;
  s.meshes = PlacedMeshes{2, 5, runs, nodes};
  s.visibility.state = state;
  s.visibility.set_size = 5;
  g_scene_draw_taken.clear();
  EXPECT_EQ(env_scene_draw(&s, 1.0f, 0.0f), 4u);
  ASSERT_EQ(g_scene_draw_taken.size(), 2u);
  const std::vector<int> kept[2] = {{0}, {2, 3, 4}};
  for (int r = 0; r < 2; ++r) {
    const SceneDrawTaken& t = g_scene_draw_taken[size_t(r)];
    MeshPart want = runs[r].part;
    // Apart from the opened pass byte the submitted part must equal the run's own, byte for byte.
    want.caller_flags = 0xFF;
    EXPECT_EQ(std::memcmp(&t.part, &want, sizeof want), 0) << r;
    ASSERT_EQ(t.instances.size(), kept[r].size()) << r;
    // The run's arguments are rebuilt around the captured copies so that gfx_part_run_place can
    // expand each record into the matrices a drawing type would get.
    PartRunArguments args{&t.part, 1, 0, 0, t.instances.data(), uint32_t(t.instances.size())};
    for (size_t i = 0; i < kept[r].size(); ++i) {
      const int at = kept[r][i];
      const PartInstance& in = t.instances[i];
      EXPECT_EQ(in.flags[0], env_scene_instance_light_mask(bytes[at])) << at;
      EXPECT_EQ(in.flags[1] | in.flags[2], 0) << at;
      PartPlacement placed;
      gfx_part_run_place(args, t.part, uint32_t(i), &placed);
      Mat34 world, prev;
      mat34_mul(worlds[nodes[at]], runs[r].part.world, &world);
      mat34_mul(previous[nodes[at]], runs[r].part.world, &prev);
      EXPECT_EQ(std::memcmp(&placed.world, &world, sizeof(Mat34)), 0) << at;
      EXPECT_EQ(std::memcmp(&placed.previous_world, &prev, sizeof(Mat34)), 0) << at;
      EXPECT_EQ(placed.pass_mask, in.flags[0]) << at;
    }
  }
  g_gfx_material_types[kType] = before;
}

// Lit parts (classes 0 and 1) go through the lit meshes' own submission,
// not their type's part-run operation: a record per kept placement on the
// light slot of the part's material word, order 127, its passes masked by
// the placement's light mask.
int g_scene_lit_part_runs = 0;
// Registered for the lit type only to catch a wrong route: the test expects the count to stay 0.
int scene_draw_count_lit_runs(const MaterialTypeRecord*, void*, void*) { return ++g_scene_lit_part_runs; }
MeshDrawData g_scene_draw_mesh;
const MeshDrawData* scene_draw_mesh_of(const uint8_t*) { return &g_scene_draw_mesh; }

TEST(SceneDraw, LitPartsGoThroughTheLitMeshesOnTheirLightSlot) {
  ArenaScope arena;
  gfx_register_lit_mesh_class();
  ASSERT_TRUE(gfx_lit_mesh_registered());
  const MaterialTypeRecord type{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, scene_draw_count_lit_runs,
                                kRecordLitMeshLightA, 0};
  const MaterialTypeRecord* before = g_gfx_material_types[kRecordLitMeshLightA];
  ASSERT_TRUE(gfx_register_material_type(&type));
  DrawLayer* saved_layers = g_gfx_layers;
  // Layers and a record region owned by the test start out empty, so the list's count of 2 comes
  // from this draw alone.
  std::vector<DrawLayer> layers(kDrawLayers);
  g_gfx_layers = layers.data();
  const FrameRegions saved_regions = g_gfx_frame_regions;
  std::vector<uint8_t> region(1 << 14);
  g_gfx_frame_regions.draw_records_base = region.data();
  g_gfx_frame_regions.draw_records = {region.data(), region.data() + region.size()};
  g_scene_draw_mesh = MeshDrawData{};
  g_scene_draw_mesh.sphere = Vec4{0, 0, 0, 1};
  gfx_set_mesh_geometry_resolver(scene_draw_mesh_of);
  static const uint8_t kGeometry[4] = {1, 2, 3, 4};
  Mat34 worlds[2];
  for (int n = 0; n < 2; ++n) {
    mat34_identity(&worlds[n]);
    // Positions x = 1 and x = 2 tell the two placements' records apart when the list is walked.
    worlds[n].r[0].w = float(n + 1);
  }
  PlacedPartRun run = {};
  run.count = 2;
  run.part_class = 1;
  run.part.asset_type = kRecordLitMeshLightA;
  run.part.geometry = kGeometry;
  run.part.render_layer = kSceneOpaqueLayer;
  run.part.material_word = 0x0601;  // kind 1 on slot 6
  run.part.material_word0 = 1u << 16;  // depth writes: passes 6
  mat34_identity(&run.part.world);
  run.part.previous_world = run.part.world;
  uint16_t nodes[2] = {0, 1};
  alignas(16) uint8_t block[sizeof(PvsState) + 4] = {};
  auto* state = reinterpret_cast<PvsState*>(block);
  state->bytes()[0] = 0x11;  // every pass
  state->bytes()[1] = 0x02;  // light mask 243
  BgScene s = {};
  s.nodes.count = 2;
  s.worlds = worlds;
  s.previous_worlds = worlds;
  s.meshes = PlacedMeshes{1, 2, &run, nodes};
  s.visibility.state = state;
  s.visibility.set_size = 2;
  g_scene_lit_part_runs = 0;
  EXPECT_EQ(env_scene_draw(&s, 1.0f, 0.0f), 2u);
  EXPECT_EQ(g_scene_lit_part_runs, 0) << "not through the type's part runs";
  const DrawRecordList& list = layers[kSceneOpaqueLayer].lists[gfx_lit_mesh_class()->index];
  ASSERT_EQ(list.count, 2u);
  const auto* first = reinterpret_cast<const LitMeshRecord*>(list.first);
  const auto* second = reinterpret_cast<const LitMeshRecord*>(first->base.header.next);
  ASSERT_TRUE(second);
  for (const LitMeshRecord* r : {first, second}) {
    EXPECT_EQ(r->light_slot, 6);
    EXPECT_EQ(r->kind, 1);
    EXPECT_EQ(r->base.header.order, 127);
  }
  EXPECT_EQ(first->base.header.flags, 6u);
  // 243 has bits 2 and 3 clear, so of passes 6 (bits 1 and 2) only bit 1 is left and the flags are
  // 2.
  EXPECT_EQ(second->base.header.flags, 6u & 243u);
  EXPECT_FLOAT_EQ(second->base.world.r[0].w, 2.0f);
  // The globals must let go of the layers and the region here, since both vectors are freed when
  // the test returns.
  gfx_set_mesh_geometry_resolver(nullptr);
  g_gfx_layers = saved_layers;
  g_gfx_frame_regions = saved_regions;
  g_gfx_material_types[kRecordLitMeshLightA] = before;
  gfx_reset_lit_mesh_class();
}

// Light slot i of the settings lights dynamic slot 6 + i with the entry's
// colour, dimmed by the power window and the brightness, at its meter's
// level; a still meter leaves its slot dark.
TEST(SceneDraw, LightSlotsLightTheDynamicSlotsFromSix) {
  ArenaScope arena;
  const LightSlots saved = g_gfx_light_slots;
  std::memset(&g_gfx_light_slots, 0, sizeof g_gfx_light_slots);
  const SceneLightSlot entries[2] = {{{1.0f, 0.5f, 0.25f}, 0.0f, {0x20, 10, 1.0f / 720.0f}},
                                     {{0.2f, 0.4f, 1.0f}, 0.0f, {0x40, 10, 1.0f / 720.0f}}};
  BgSceneSettings settings = {};
  settings.light_slot_count = 2;
  settings.light_slot_entries = entries;
  // The first meter stands at level 1 and the second at 0, so only the first entry may enable its
  // slot.
  PeakMeter meters[2] = {{0, 1.0f, 0.0f}, {0, 0.0f, 0.0f}};
  BgScene s = {};
  s.settings = &settings;
  s.light_slots = meters;
  const float b = 0.5f, p = 0.5f;
  env_scene_draw(&s, b, p);
  EXPECT_EQ(g_gfx_light_slots.enable_mask, 1u << 6) << "slot 6 at a peak, slot 7 still";
  // With both inputs at 0.5, k is 0.75 x 0.5 = 0.375 and k4 is 0.625 x 0.5 = 0.3125; the fourth
  // component is dimmed more by the window than the colour is.
  const float k = (1.0f - 0.5f * p) * b, k4 = (1.0f - 0.75f * p) * b;
  const Vec4& c = g_gfx_light_slots.colour[6];
  EXPECT_NEAR(c.x, 1.0f * k, 1e-5f);
  EXPECT_NEAR(c.y, 0.5f * k, 1e-5f);
  EXPECT_NEAR(c.z, 0.25f * k, 1e-5f);
  EXPECT_NEAR(c.w, k4, 1e-5f);
  // Slots 0, 1 and 5 lie below the first one used and 8 is the first past the two entries, so a
  // wrong base or count would colour one of them.
  for (uint32_t slot : {0u, 1u, 5u, 8u}) EXPECT_EQ(g_gfx_light_slots.colour[slot].x, 0.0f) << slot;
  g_gfx_light_slots = saved;
}

}  // namespace
