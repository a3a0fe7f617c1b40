// The HUD's draws on the recorded draw layers: which parts queue their
// models, the rewind pod's lamp part, the ship's tint, and the poses the
// models and screens take from their nodes.
#include "frontend/hud/draw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/system/frame_state.h"
#include "core/text/hash.h"
#include "data_tables/render/model_row.h"
#include "core/math/random.h"
#include "frontend/hud/boards.h"
#include "frontend/hud/state.h"
#include "play/draw/hud_hooks.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/state_shadow.h"
#include "render/draw/layer_passes.h"
#include "render/draw/model_submit.h"
#include "render/mesh/layer.h"
#include "render/mesh/material_emit.h"
#include "render/shaders/proshade_effect.h"
#include "render/view/records.h"
#include "support/model_layers_fixture.h"
#include "tools/adb_writer/adb_writer.h"
#include "ui/draw/model.h"
#include "ui/led/waves.h"
#include "fx/particles/emitter_desc.h"
#include "fx/preset_names.h"
#include "fx/particles/presets.h"

namespace {

// A HUD model as the content lays it out: root, pivot, the two screen
// corners and a lamp part, each with one part; `nodes` may leave the last
// ones out.
Bytes hdt_model(uint32_t nodes) {
  const std::array<float, 12> places[5] = {test_node_move(0, 0, 0), test_node_move(0, 0, 0), test_node_move(3, 0, -1),
                                           test_node_move(-3, 0, -1), test_node_move(0, -2, 0)};
  ModelSource m;
  for (uint32_t i = 0; i < nodes; ++i) {
    m.nodes.push_back(places[i]);
    m.parents.push_back(uint16_t(i == 0 ? 0 : 1));
  }
  m.levels = {{0, uint16_t(nodes), 0, 1}};
  m.groups = {{0, 0}};
  for (uint32_t i = 0; i < nodes; ++i) m.parts.push_back({uint16_t(i), 0, 0, -1, 0});
  return test_model_row(m);
}

struct HudDrawTest : ModelLayersFixture {
  void SetUp() override {
    set_up_layers(1 << 18);
    rand_seed_taus88(99, &g_rand_state);
    g_hud = HudState{};
    hud_compute_led_sizes();
    hud_create_led_tables();
    hud_reset(0);
    hud_set_view(Mat34{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}, 16.0f / 9.0f, 0.57735f);
  }
  // Puts the row in every HUD slot as hud_load_models would.
  void load(const Bytes& row, uint32_t nodes) {
    for (HudModelSlot& slot : g_hud.slots) {
      slot.model = row.data();
      slot.node_count = uint8_t(nodes);
      for (uint32_t i = 0; i < nodes; ++i) {
        const std::array<float, 12> m = i == 2 ? test_node_move(3, 0, -1) : i == 3 ? test_node_move(-3, 0, -1) : test_node_move(0, 0, 0);
        slot.nodes[i] = Mat34{{{m[0], m[1], m[2], m[3]}, {m[4], m[5], m[6], m[7]}, {m[8], m[9], m[10], m[11]}}};
        slot.parents[i] = i == 0 ? kHudNoNode : 0;
      }
      ModelView view;
      ASSERT_TRUE(view.open(row.data(), uint32_t(row.size())));
      hud_find_slot_nodes(&slot, view);
    }
  }
  void run(uint8_t wanted, int frames) {
    for (int n = 0; n < frames; ++n) {
      PlayHudFrame f = {};
      f.wanted = wanted;
      f.fuel = f.rewind = 20;
      hud_play_update(&f);
    }
  }
  uint32_t model_records() {
    uint32_t n = 0;
    for (const DrawLayer& layer : layers_) n += layer.lists[gfx_proshade_class()->index].count;
    return n;
  }
};

TEST_F(HudDrawTest, OnlyPartsNotHiddenQueueTheirModels) {
  const Bytes row = hdt_model(5);
  load(row, 5);
  const struct {
    const char* name;
    uint8_t wanted;
    uint32_t records;  // five parts a model
  } cases[] = {
      {"nothing wanted draws nothing", 0, 0},
      {"the fuel pod alone", kHudWantFuel, 5},
      {"both pods", kHudWantFuel | kHudWantRewind, 10},
      {"the score bar's two halves", kHudWantScore, 10},
      {"everything", kHudWantFuel | kHudWantRewind | kHudWantScore, 20},
  };
  for (const auto& c : cases) {
    SetUp();
    load(row, 5);
    run(c.wanted, 120);
    layers_.assign(kDrawLayers, DrawLayer{});
    hud_draw_element_models();
    EXPECT_EQ(model_records(), c.records) << c.name;
  }
}

TEST_F(HudDrawTest, ScreenFramesComeFromTheCornerNodesOrStayUnposed) {
  // Corners at x = +-3 of the pod: the frame's centre is the pod's pivot
  // point, its first axis three units along the placed x.
  Bytes row = hdt_model(5);
  load(row, 5);
  run(kHudWantFuel, 120);
  const HudPart& part = g_hud.parts[kHudPartFuel];
  const HudModelSlot& slot = g_hud.slots[0];
  ASSERT_EQ(part.state, kHudShown);
  const Vec4 centre = mat34_transform_point(slot.pose, Vec4{0, 0, -1, 1});
  EXPECT_NEAR(part.frame1.r[0].w, centre.x, 1e-4f);
  EXPECT_NEAR(part.frame1.r[1].w, centre.y, 1e-4f);
  EXPECT_NEAR(part.frame1.r[2].w, centre.z, 1e-4f);
  const float axis = std::sqrt(part.frame2.r[0].x * part.frame2.r[0].x + part.frame2.r[1].x * part.frame2.r[1].x +
                               part.frame2.r[2].x * part.frame2.r[2].x);
  EXPECT_NEAR(axis, 1.0f, 1e-5f);
  // The normal faces the camera.
  EXPECT_LE(part.frame2.r[2].z, 0.0f);

  // Without its corner nodes the screen takes the pod's own frame.
  SetUp();
  row = hdt_model(2);
  load(row, 2);
  run(kHudWantFuel, 120);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(g_hud.parts[kHudPartFuel].frame1.r[r].w, g_hud.slots[0].pose.r[r].w);
  layers_.assign(kDrawLayers, DrawLayer{});
  hud_draw_element_models();
  EXPECT_EQ(model_records(), 2u);
}

TEST_F(HudDrawTest, PodsSitInTheTopCornersAndTheScoreHalvesSlideApart) {
  const Bytes row = hdt_model(5);
  load(row, 5);
  run(kHudWantFuel | kHudWantRewind | kHudWantScore, 200);
  const float aspect = 16.0f / 9.0f, k = 0.57735f;
  EXPECT_NEAR(g_hud.slots[0].pose.r[0].w, (aspect - 0.434f) * 15.0f * k, 0.05f);
  EXPECT_NEAR(g_hud.slots[1].pose.r[0].w, -(aspect - 0.434f) * 15.0f * k, 0.05f);
  EXPECT_NEAR(g_hud.slots[0].pose.r[1].w, 1.025f * 15.0f * k, 0.05f);
  // Fully powered, the halves sit at +-0.7 d 15 k with d = 0.7.
  EXPECT_NEAR(g_hud.slots[2].pose.r[0].w, 0.7f * 0.7f * 15.0f * k, 0.05f);
  EXPECT_NEAR(g_hud.slots[3].pose.r[0].w, -0.7f * 0.7f * 15.0f * k, 0.05f);
}

TEST_F(HudDrawTest, TheLampRowBarDrawsWhileTheRowIsLit) {
  ViewRecord view = {};
  mat34_identity(&view.camera);
  gfx_init_view(&view, gfx_persp_params(1.0471976f, 16.0f / 9.0f, 0.5f, 200.0f));
  gfx_reset_view_stack(&view);
  const Bytes row = hdt_model(5);
  load(row, 5);
  run(kHudWantRewind, 200);
  ASSERT_EQ(g_hud.parts[kHudPartRewind].state, kHudShown);
  auto records = [&] {
    uint32_t n = 0;
    for (const DrawLayer& layer : layers_)
      for (const DrawRecordList& list : layer.lists) n += list.count;
    return n;
  };
  const struct {
    const char* name;
    float p1, p2;
    uint32_t added;  // items of the boxes and the middle, each with its colour rectangle
  } cases[] = {
      {"a dark row draws no bar", 0.0f, 0.0f, 0},
      {"just below the threshold", 1.0f / 1024.0f, 0.5f, 0},
      {"three lamps lit: two boxes and the middle", 1.0f, 2.0f, 6},
      {"the first lamp only: the boxes overlap, no middle", 1.0f, 0.0f, 4},
      {"a row half faded in", 0.5f, 4.0f, 6},
  };
  HudGauge& gauge = g_hud.gauges[1];
  gauge.panel.open_time = 0.0;  // no effect instances
  for (const auto& c : cases) {
    layers_.assign(kDrawLayers, DrawLayer{});
    gauge.row1.value = 0.0f;
    hud_draw_widgets();
    const uint32_t without = records();
    layers_.assign(kDrawLayers, DrawLayer{});
    gauge.row1.value = c.p1;
    gauge.row2.value = c.p2;
    hud_draw_widgets();
    EXPECT_EQ(records() - without, c.added) << c.name;
  }
  gfx_reset_view_stack(nullptr);
}

TEST_F(HudDrawTest, BarPointsProjectOnlyInFrontOfTheCamera) {
  ViewRecord view = {};
  mat34_identity(&view.camera);
  gfx_init_view(&view, gfx_persp_params(1.0471976f, 16.0f / 9.0f, 0.5f, 200.0f));
  gfx_reset_view_stack(&view);
  const struct {
    const char* name;
    Vec4 point;
    bool projects;
    float scale;  // 1 / w of the point moved one unit away
  } cases[] = {
      {"ahead", {0, 0, 10, 1}, true, 1.0f / 11.0f},
      {"at the camera", {0, 0, 0, 1}, false, 0},
      {"within 2^-9 of the camera", {0.001f, 0, 0, 1}, false, 0},
      {"behind", {0, 0, -5, 1}, false, 0},
      {"off to the side", {3, 4, 12, 1}, true, 1.0f / (12.0f + 12.0f / 13.0f)},
  };
  for (const auto& c : cases) {
    Vec4 screen = {};
    float scale = -1.0f;
    EXPECT_EQ(hud_project_bar_point(c.point, 1.0f, &screen, &scale), c.projects) << c.name;
    if (c.projects) {
      EXPECT_NEAR(scale, c.scale, 1e-5f) << c.name;
    }
  }
  gfx_reset_view_stack(nullptr);
}

TEST_F(HudDrawTest, TheFuelShipGrowsWithTheLitSectionBehindItsGlowBox) {
  ViewRecord view = {};
  mat34_identity(&view.camera);
  gfx_init_view(&view, gfx_persp_params(1.0471976f, 16.0f / 9.0f, 0.5f, 200.0f));
  gfx_reset_view_stack(&view);
  const Bytes pod = hdt_model(5), ship = hdt_model(3);
  load(pod, 5);
  run(kHudWantFuel, 200);
  // The interface's items: the ship's parts and the box's command.
  const auto item_class = [](uint32_t k) {
    return k == gfx_proshade_class()->index || k == gfx_builtin_class_index(GFX_CLASS_EMBEDDED_COMMANDS);
  };
  auto count = [&](bool models) {
    uint32_t n = 0;
    for (const DrawLayer& layer : layers_)
      for (uint32_t k = 0; k < std::size(layer.lists); ++k)
        if (item_class(k) == models) n += layer.lists[k].count;
    return n;
  };
  const struct {
    const char* name;
    float lit, powered, kick;
    bool model;
    uint32_t ship_records;  // three parts
    uint32_t box_items;
    float size;  // the ship's x axis against the pod's
  } cases[] = {
      {"dark section, unpowered panel: nothing", 0.0f, 0.0f, 0.0f, true, 0, 0, 0},
      {"lit and powered: the ship and its box", 1.0f, 1.0f, 0.0f, true, 3, 1, 1.0f},
      {"the music's kick grows it by a fifth", 1.0f, 1.0f, 1.0f, true, 3, 1, 1.2f},
      {"half lit, panel below its threshold", 0.5f, 1.0f / 1024.0f, 0.0f, true, 3, 0, 0.5f},
      {"at the size threshold the ship hides", 0.01f, 1.0f, 0.0f, true, 0, 1, 0},
      {"no ship model: the box alone", 1.0f, 1.0f, 0.0f, false, 0, 1, 0},
  };
  HudGauge& gauge = g_hud.gauges[0];
  gauge.panel.open_time = 0.0;  // no effect instances
  for (const auto& c : cases) {
    gauge.lit.value = c.lit;
    gauge.powered.value = c.powered;
    g_hud.audio_levels[8] = c.kick;
    g_hud.audio_levels[9] = 0.0f;
    layers_.assign(kDrawLayers, DrawLayer{});
    hud_draw_fuel_ship(gauge, c.model ? ship.data() : nullptr);
    // The ship's parts and the box share the interface's item layer; each
    // part also queues its material's mesh-layer record.
    EXPECT_EQ(count(true), c.ship_records + c.box_items) << c.name;
    EXPECT_EQ(count(false), c.ship_records) << c.name;
    if (!c.ship_records) continue;
    const Mat34 base = hud_part_model_pose(0, kHudGaugeDescs[0].placement);
    for (const DrawLayer& layer : layers_)
      for (const DrawRecord* r = layer.lists[gfx_proshade_class()->index].first; r; r = r->next) {
        if (r->flags != kUiModelKind) continue;  // the box
        // The ship writes its tinted colour (zero blend factors drew it black).
        EXPECT_EQ(RenderStateWord{reinterpret_cast<const ProShadeRecord*>(r)->base.words.lo}.src_blend_index(), 1u)
            << c.name;
        const Mat34& w = reinterpret_cast<const ProShadeRecord*>(r)->base.world;
        const float ratio =
            std::hypot(w.r[0].x, w.r[1].x, w.r[2].x) / std::hypot(base.r[0].x, base.r[1].x, base.r[2].x);
        EXPECT_NEAR(ratio, c.size, 1e-4f) << c.name;
      }
  }
  gfx_reset_view_stack(nullptr);
}

// Each screen step starts a wave of box particles at the screen's first two
// corners; the waves still alive replay every frame, none before the first
// step.
TEST_F(HudDrawTest, ScreenStepsStartWavesOfBoxParticles) {
  fx_run_preset_list();
  const Bytes row = hdt_model(5);
  load(row, 5);
  run(kHudWantFuel, 200);
  HudPart part = g_hud.parts[kHudPartFuel];
  ASSERT_EQ(part.state, kHudShown);
  const Mat34 corners[4] = {part.frame2, part.frame2, part.frame2, part.frame2};
  const struct {
    const char* name;
    int32_t steps;
    float period_timer;
  } cases[] = {{"before the first step", 0, 0.1f},
               {"the first step", 1, 0.0f},
               {"two steps, the newest half over", 2, 0.125f},
               {"many steps: only the live waves", 400, 0.2f}};
  for (const auto& c : cases) {
    part.step_counter = c.steps;
    part.period_timer = c.period_timer;
    LedWave waves[kLedMaxWaves];
    const uint32_t live = c.steps ? led_live_waves(LedWaveTimer{c.period_timer, part.seeds[2], uint32_t(c.steps)},
                                                   kHudConfigs[0].period, hud_fx_box_pods.max_life, waves)
                                  : 0;
    EXPECT_EQ(hud_emit_box_particles(part, kHudConfigs[0], corners, hud_fx_box_pods), 2 * live) << c.name;
    EXPECT_EQ(live > 0, c.steps > 0) << c.name;
  }
}

// A beam pair lies over the lit part of the rewind pod's lamp row once it is
// lit past a hundredth of a lamp.
TEST_F(HudDrawTest, RewindBeamsSpanTheLitLampRow) {
  fx_run_preset_list();
  Mat34 pose;
  hud_rewind_model_pose(&pose);
  HudGauge gauge = g_hud.gauges[1];
  const struct {
    const char* name;
    float p2;
    uint32_t beams;
  } cases[] = {
      {"a dark row", 0.0f, 0}, {"at the threshold", 0.01f, 0}, {"half a lamp", 0.5f, 2}, {"four lamps", 4.0f, 2}};
  for (const auto& c : cases) {
    gauge.row2.value = c.p2;
    EXPECT_EQ(hud_draw_rewind_beams(gauge, kHudGaugeDescs[1], pose), c.beams) << c.name;
  }
}

// The pods' bodies and the depth their materials lay down come before the
// LED boards on the boards' own layer: drawn after them, the flat bodies
// covered the gauges' screens.
TEST_F(HudDrawTest, ModelsDrawOnTheBoardsLayerBeforeTheBoards) {
  const Bytes row = hdt_model(5);
  load(row, 5);
  run(kHudWantFuel | kHudWantRewind | kHudWantScore, 120);
  layers_.assign(kDrawLayers, DrawLayer{});
  hud_draw_element_models();
  uint32_t records = 0;
  for (uint32_t l = 0; l < kDrawLayers; ++l)
    for (const DrawRecord* r = layers_[l].lists[gfx_proshade_class()->index].first; r; r = r->next) {
      EXPECT_EQ(l, kHudBoardLayer);
      EXPECT_LT(r->order, kHudBoardFirstOrder);
      // Solid and depth tested: blend factors of zero drew the pods black.
      const RenderStateWord w{reinterpret_cast<const ProShadeRecord*>(r)->base.words.lo};
      EXPECT_EQ(w.src_blend_index(), 1u);
      EXPECT_EQ(w.dst_blend_index(), 0u);
      EXPECT_TRUE(w.depth_test());
      ++records;
    }
  EXPECT_EQ(records, 20u);
}

// The lit rewind lamps are solid models on the near view's opaque layer,
// depth tested and written in front of the lamp plate; on the interface's
// item layer they drew flat, without depth, over the pod.
TEST_F(HudDrawTest, TheRewindLampsDrawSolidOnTheNearViewsOpaqueLayer) {
  fx_run_preset_list();
  const Bytes row = hdt_model(5);
  load(row, 5);
  run(kHudWantRewind, 120);
  HudGauge& gauge = g_hud.gauges[1];
  gauge.model = row.data();
  gauge.row1.value = 0.0f;  // no lamp-row bar or effects in the count
  for (int32_t k = 0; k < 5; ++k) gauge.lamps[k].on.value = k < 3 ? 1.0f : 0.0f;
  layers_.assign(kDrawLayers, DrawLayer{});
  hud_draw_widgets();
  uint32_t lamps = 0;
  for (uint32_t l = 0; l < kDrawLayers; ++l)
    for (const DrawRecord* r = layers_[l].lists[gfx_proshade_class()->index].first; r; r = r->next) {
      const ProShadeRecord* p = reinterpret_cast<const ProShadeRecord*>(r);
      EXPECT_EQ(l, 1u);
      EXPECT_EQ(r->flags, kUiFixedModelKind);
      EXPECT_EQ(r->order, kUiSceneModelSortLayer);
      EXPECT_EQ(p->base.words.lo & 0x134010u, 0x134010u);
      ++lamps;
    }
  EXPECT_EQ(lamps, 15u) << "three lamps of five parts";
  g_hud.gauges[1].model = nullptr;
}

TEST_F(HudDrawTest, WithoutPowerLampsTheLampPartCollapses) {
  const Bytes row = hdt_model(5);
  for (const bool lamps : {true, false}) {
    SetUp();
    hud_reset(lamps ? 0 : uint64_t(1) << 36);
    load(row, 5);
    run(kHudWantRewind, 120);
    layers_.assign(kDrawLayers, DrawLayer{});
    hud_draw_element_models();
    // The lamp part's record has no extent when the lamps are off.
    float smallest = 1e30f;
    for (const DrawLayer& layer : layers_)
      for (const DrawRecord* r = layer.lists[gfx_proshade_class()->index].first; r; r = r->next) {
        const Mat34& w = reinterpret_cast<const ProShadeRecord*>(r)->base.world;
        smallest = std::min(smallest, std::fabs(w.r[0].x) + std::fabs(w.r[1].y) + std::fabs(w.r[2].z));
      }
    if (lamps) EXPECT_GT(smallest, 0.0f);
    else EXPECT_EQ(smallest, 0.0f);
  }
}

// A row whose nodes carry the given names (hashed), or none when empty.
Bytes hdt_named_model(const std::vector<const char*>& names) {
  ModelSource m;
  for (size_t i = 0; i < names.size(); ++i) {
    m.nodes.push_back(test_node_move(float(i), 0, 0));
    m.parents.push_back(uint16_t(i == 0 ? 0 : 1));
    m.parts.push_back({uint16_t(i), 0, 0, -1, 0});
    if (names[i]) m.node_names.push_back(hash_mul33(names[i], uint32_t(std::strlen(names[i]))));
  }
  m.levels = {{0, uint16_t(names.size()), 0, 1}};
  m.groups = {{0, 0}};
  m.geometry = {AssetKey{1, 2}};
  ModelSourceMaterial mat;
  mat.asset_type = 161;
  m.materials = {mat};
  Bytes row;
  std::string error;
  EXPECT_TRUE(model_row_write(m, &row, &error)) << error;
  return row;
}

TEST(HudSlotNodes, FoundByNameElseByOrder) {
  const char* const kShuffled[] = {"root", "corner_b", "lamps", "pivot", "corner_a"};
  const char* const kNoCorner[] = {"root", "pivot", "frame", "corner_b"};
  const struct {
    const char* name;
    std::vector<const char*> names;  // null entries: the row names no nodes
    uint8_t node_count;              // nodes the slot keeps
    uint8_t pivot, corner_a, corner_b, lamps;
  } cases[] = {
      {"named nodes in any order", {std::begin(kShuffled), std::end(kShuffled)}, 5, 3, 4, 1, 2},
      {"a missing name is missing, not taken by order", {std::begin(kNoCorner), std::end(kNoCorner)}, 4, 1,
       kHudNoNode, 3, kHudNoNode},
      {"a named node past the nodes kept is missing", {std::begin(kShuffled), std::end(kShuffled)}, 4, 3, kHudNoNode,
       1, 2},
      {"no names: declaration order", {nullptr, nullptr, nullptr, nullptr, nullptr}, 5, 1, 2, 3, 4},
      {"no names and few nodes", {nullptr, nullptr, nullptr}, 3, 1, 2, kHudNoNode, kHudNoNode},
  };
  for (const auto& c : cases) {
    const Bytes row = hdt_named_model(c.names);
    ModelView view;
    ASSERT_TRUE(view.open(row.data(), uint32_t(row.size()))) << c.name;
    EXPECT_EQ(view.has_node_names(), c.names[0] != nullptr) << c.name;
    HudModelSlot slot{};
    slot.node_count = c.node_count;
    hud_find_slot_nodes(&slot, view);
    EXPECT_EQ(slot.pivot, c.pivot) << c.name;
    EXPECT_EQ(slot.corner_a, c.corner_a) << c.name;
    EXPECT_EQ(slot.corner_b, c.corner_b) << c.name;
    EXPECT_EQ(slot.lamps, c.lamps) << c.name;
  }
}

TEST(HudShipTint, FollowsTheFuelRamp) {
  const struct {
    const char* name;
    float ratio;
    Vec4 want;
  } cases[] = {
      {"empty is red", 0.0f, {255 / 256.0f, 0, 0, 255 / 256.0f}},
      {"halfway between the 0.5 and 0.75 keys", 0.625f, {216.5f / 256, 255 / 256.0f, 127.5f / 256, 255 / 256.0f}},
      {"full", 1.0f, {178 / 256.0f, 255 / 256.0f, 255 / 256.0f, 255 / 256.0f}},
  };
  for (const auto& c : cases) {
    const Vec4 t = hud_fuel_ship_tint(c.ratio);
    EXPECT_NEAR(t.x, c.want.x, 1e-3f) << c.name;
    EXPECT_NEAR(t.y, c.want.y, 1e-3f) << c.name;
    EXPECT_NEAR(t.z, c.want.z, 1e-3f) << c.name;
    EXPECT_NEAR(t.w, c.want.w, 1e-3f) << c.name;
  }
}

}  // namespace
