// The lane stage's actors on the gl device, compared with a golden image:
// the content's three actor models, one flying in, one hovering with
// deliveries ahead (tumbling), one departing, each posed by its own events
// and drawn through the lit-mesh class; and the actors of a frame of slot 0
// played at difficulty 5. Fixed seeds and camera.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "data/archive_fixture.h"
#include "data/database/components.h"
#include "data_tables/render/model_row.h"
#include "env/scene/layers.h"
#include "play/level_fixture.h"
#include "play/level/input.h"
#include "play/level/player_level.h"
#include "play/ship/steering.h"
#include "play/draw/ship.h"
#include "play/ship/effects.h"
#include "play/ship/roster.h"
#include "play/level/stage_interface.h"
#include "play/song/chart.h"
#include "play/items/dodge_items.h"
#include "play/draw/dodge_items.h"
#include "play/draw/layout.h"
#include "play/song/play.h"
#include "render/draw/layer_passes.h"
#include "render/draw/model_submit.h"
#include "render/lighting/level_lights.h"
#include "render/lighting/light_sets.h"
#include "render/mesh/layer.h"
#include "materials/classes.h"
#include "render/mesh/lit_mesh.h"
#include "render/textures/records.h"
#include "render/mesh/material_components.h"
#include "render/mesh/mesh_records.h"
#include "render/mesh/model_records.h"
#include "render/textures/table.h"
#include "render/view/records.h"
#include "stage/lane/stage.h"
#include "stage/stage_actor.h"
#include "stage/stage_actor_draw.h"
#include "support/disk_archive.h"
#include "data/global_rows_fixture.h"
#include "support/gpu_gl_fixture.h"
#include "support/renderer_state.h"
#include "support/tool_paths.h"
#include "tools/model_builder/model_builder.h"

namespace {

const char* const kActorModels[3] = {"actor_scout", "actor_hauler", "actor_drone"};
// Loaded beside the actors: the dodge item's mesh, found by its link key.
const char* const kDodgeModel = "dodge_item";
// Loaded last: the first ship's pilot, its extra head.
const char* const kPilotModel = "ship_head";
// The two ships and the models their deliveries fly as.
const char* const kShipModels[4] = {"ship", "ship_arrow", "span_pod", "span_dart"};
// The texture links of the first ship's hull plates (content/models/ship.model).
constexpr AssetKey kHullPlatesLink{0x1FAF1, 0x76DB52F0}, kHullNormalsLink{0x1FAF1, 0x0FFD15D8};
// The station's steel plates, which the hauler's body wears.
constexpr AssetKey kStationSteelLink{0x1FAF1, 0x63FA341E};

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class LaneStageGlGolden : public GlDeviceTest {
 protected:
  void SetUp() override {
    GlDeviceTest::SetUp();
    if (!dev) return;
    ASSERT_TRUE(test_prepare_model_rows_rendering(dev));
    for (auto creator : {gfx_component_lit_mesh_light_a, gfx_component_lit_mesh_light_b}) {
      ComponentSlot slot = {};
      creator(&slot);
      slot.begin(&slot, 1);
    }
    // The lights as a fresh renderer has them, whatever an earlier test's
    // scene left: no light slot lit, the lighting sets all zero.
    saved_slots = g_gfx_light_slots;
    std::memcpy(saved_sets, g_gfx_scene.sets, sizeof saved_sets);
    g_gfx_light_slots = LightSlots{};
    for (ViewLighting& s : g_gfx_scene.sets) s = ViewLighting{};
    // The first ship's hull is rim lit, the actors' bodies sun lit.
    mat_reset_classes();
    for (auto init : {mat_lit_component_init, mat_rim_component_init}) {
      ComponentSlot kind = {};
      init(&kind);
      kind.begin(&kind, 1);
    }
    layers = test_begin_model_rows_frame(256 * 1024, &saved_regions, &saved_layers);
    view = ViewRecord{};
    mat34_identity(&view.camera);
    gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 1.0f, 100.0f));
    view.depth_min = 0.125f;
    view.depth_max = 0.9375f;
    // In front of the actors' lead row, looking along +z at the plane.
    view.camera.r[0].w = 10.5f;
    view.camera.r[2].w = -15.0f;
    gfx_build_view(&view);
    gfx_reset_view_stack(&view);
    gfx_set_mesh_geometry_resolver(gfx_find_mesh_geometry);
    load_rows();
    g_play = PlayGlobals{};
    play_layout_set_view_edges(nullptr);
    play_layout_set_display_size(1280.0f, 720.0f);
    g_play.player_count = 1;
    g_play.layout.lane_count = 5;
    g_play.layout.lane_step = 1.0f / 6.0f;
    g_play.layout.rows_ahead = 24.0f;
    g_play.layout.rows_behind = 8.0f;
    play_layout_viewports();
    rand_seed_taus88(48, &g_rand_state);
  }
  void TearDown() override {
    if (dev) mat_reset_classes();
    if (dev) test_release_model_rows_rendering(saved_layers, saved_regions);
    if (dev) {
      g_gfx_light_slots = saved_slots;
      std::memcpy(g_gfx_scene.sets, saved_sets, sizeof saved_sets);
    }
    GlDeviceTest::TearDown();
  }
  // The content's actor models as one database, bound as the global load
  // binds it.
  void load_rows() {
    std::vector<model_builder::Model> models;
    model_builder::Tables tables;
    std::string error;
    for (const char* name : kShipModels) {
      const std::string path = std::string(KELVO_SOURCE_DIR) + "/content/models/" + name + ".model";
      ASSERT_TRUE(model_builder::parse_models(read_text(path), path, &models, &error)) << error;
    }
    for (const char* name : {kActorModels[0], kActorModels[1], kActorModels[2], kDodgeModel, kPilotModel}) {
      const std::string path = std::string(KELVO_SOURCE_DIR) + "/content/models/" + name + ".model";
      ASSERT_TRUE(model_builder::parse_models(read_text(path), path, &models, &error)) << error;
    }
    ASSERT_TRUE(model_builder::build_tables(models, &tables, &error)) << error;
    Bytes file;
    AdbSource db;
    db.refs = {"rows.bin"};
    // The rim-lit hull's plates: a checker colour map and a flat normal map
    // under the texture links the ship's material names.
    test_add_checker_texture_rows(kHullPlatesLink, 0xffb8c0d0u, 0xff8890a8u, &db, &file);
    test_add_checker_texture_rows(kHullNormalsLink, 0x80ff8000u, 0x80ff8000u, &db, &file);
    test_add_checker_texture_rows(kStationSteelLink, 0xff8a7458u, 0xff6e5a44u, &db, &file);
    test_add_model_tables(tables, &db, &file, true);
    adb_set_record_type_owners(kTextureRecordOwners);
    adb_set_record_type_owners(kMeshRecordOwners);
    adb_set_record_type_owners(kModelRecordOwners);
    test_attach_global_rows(db, file, &archive, &block, true);
    if (HasFatalFailure()) return;
    for (int i = 0; i < 3; ++i) {
      const AdbSpan row = adb_row_column_span(
          adb_find_linked_model(kModelLinkNamespace, model_builder::model_link_key(kActorModels[i]).name), 0,
          &g_global_db);
      ASSERT_NE(row.data, nullptr) << kActorModels[i];
      stage.type_records[i].model = row.data;
      stage.type_records[i].scale = 1.0f;
    }
    stage.type_count = 3;
  }
  // Every lit-mesh record of the frame drawn.
  GlImage draw() {
    std::vector<DrawItem> items;
    for (uint32_t l = 0; l < kDrawLayers; ++l)
      for (const DrawRecord* r = layers[l].lists[gfx_lit_mesh_class()->index].first; r; r = r->next) {
        DrawItem item = {};
        item.set_record(const_cast<DrawRecord*>(r));
        item.key = DrawSortKey::make(127, gfx_lit_mesh_class()->index);
        items.push_back(item);
      }
    EXPECT_FALSE(items.empty());
    EXPECT_EQ(gfx_lit_mesh_submit(gfx_lit_mesh_class(), items.data(), uint32_t(items.size())), items.size());
    // The sun-lit and rim-lit parts through their own kinds, after the lit-mesh ones.
    struct KindItems {
      DrawClassRecord* cls = nullptr;
      std::vector<DrawItem> items;
    };
    KindItems kinds[2];
    const MaterialKindId kind_ids[2] = {MAT_KIND_LIT, MAT_KIND_RIM};
    for (int k = 0; k < 2; ++k) {
      if (g_material_classes[kind_ids[k]].draw.index == kDrawClassUnregistered) continue;
      const uint8_t index = g_material_classes[kind_ids[k]].draw.index;
      kinds[k].cls = g_gfx_draw_classes[index];
      for (uint32_t l = 0; l < kDrawLayers; ++l)
        for (const DrawRecord* r = layers[l].lists[index].first; r; r = r->next) {
          DrawItem item = {};
          item.set_record(const_cast<DrawRecord*>(r));
          item.key = DrawSortKey::make(127, index);
          kinds[k].items.push_back(item);
        }
      if (!kinds[k].items.empty()) {
        const uint32_t kept = kinds[k].cls->submit(kinds[k].cls, kinds[k].items.data(), uint32_t(kinds[k].items.size()));
        EXPECT_EQ(kept, kinds[k].items.size()) << "every part of kind " << k << " drawn";
        kinds[k].items.resize(kept);
      }
    }
    EXPECT_EQ(gpu_begin_scene(dev), GPU_OK);
    EXPECT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff101018, 1.0f, 0), GPU_OK);
    for (DrawItem& item : items)
      EXPECT_EQ(gfx_lit_mesh_draw_routine(gfx_lit_mesh_class(), item.key.slot(), &item, 1), 1);
    for (KindItems& k : kinds)
      for (DrawItem& item : k.items) k.cls->routines[item.key.slot()](k.cls, item.key.slot(), &item, 1);
    EXPECT_EQ(gpu_end_scene(dev), GPU_OK);
    return read_back_buffer();
  }
  // An actor of `type` in `lane` with these events, advanced to `row` and
  // updated at `time`.
  // (The pool grows in place: all three are taken before any events.)
  StageActor* actor(StageActor* stage_actor, uint8_t type, std::vector<ActorEvent> events, int32_t row, float time) {
    stage_actor_take_events(stage_actor, events.data(), int32_t(events.size()), stage.rows_per_second);
    stage_actor->type = type;
    const ActorContext ctx = stage_actor_context(&stage, time);
    stage_actor_advance_to(stage_actor, ctx, row);
    stage_actor_update(stage_actor, ctx, time);
    return stage_actor;
  }

  std::unique_ptr<MemoryArchive> archive;
  AdbBlock block{};
  FrameRegions saved_regions;
  DrawLayer* layers = nullptr;
  DrawLayer* saved_layers = nullptr;
  ViewRecord view;
  LaneStage stage{};
  LightSlots saved_slots{};
  ViewLighting saved_sets[kLightingSets]{};
};

TEST_F(LaneStageGlGolden, ActorsFlyingInDeliveringAndDeparting) {
  if (!dev) return;
  g_gfx_light_slots.colour[0] = Vec4{0.9f, 0.85f, 0.8f, 1};
  g_gfx_scene.lighting_set = 0;
  uint8_t lead = 12;
  LeadSegment segment{0.0f, 1, &lead};
  LeadMap leads{&segment, 1};
  stage.leads = &leads;
  stage.rows_per_second = 8.0f;
  StageActor* pool[3] = {stage_alloc_actor(&stage, 2, 0, kActorWaiting), stage_alloc_actor(&stage, 4, 0, kActorWaiting),
                         stage_alloc_actor(&stage, 0, 0, kActorAbsent)};
  for (StageActor* a : pool) ASSERT_NE(a, nullptr);
  StageActor* delivering =
      actor(pool[0], 0, {{0, kActorShow, 0}, {21, kActorDeliver, 0}, {26, kActorDeliver, 0}}, 20, 20.5f);
  StageActor* departing = actor(pool[1], 1, {{0, kActorShow, 0}, {16, kActorDepart, 0}}, 20, 19.0f);
  StageActor* flying = actor(pool[2], 2, {{24, kActorFlyIn, 0}}, 20, 27.0f);
  EXPECT_EQ(delivering->state, kActorHovering);
  EXPECT_EQ(departing->state, kActorDeparting);
  EXPECT_EQ(flying->state, kActorFlyingIn);
  EXPECT_TRUE(stage_actor_draw(delivering, &stage, 20.5f));
  EXPECT_TRUE(stage_actor_draw(departing, &stage, 19.0f));
  EXPECT_TRUE(stage_actor_draw(flying, &stage, 27.0f));
  expect_golden(draw(), "lane_stage_actors_flying_delivering_departing");
  expect_clean();
}

// Two dodge items flying back to their launch points, tumbling, scaled and
// lit as the play draws them after their windows.
TEST_F(LaneStageGlGolden, DodgeItemsTumbleBackToTheirLaunchPoints) {
  if (!dev) return;
  g_gfx_light_slots.colour[0] = Vec4{0.9f, 0.85f, 0.8f, 1};
  g_gfx_scene.lighting_set = 0;
  play_init_dodge_resources();
  ASSERT_TRUE(play_dodge_mesh_found());
  g_play.clock.seconds_per_row = 0.125f;
  g_play.clock.rate = 1.0f;
  g_play.difficulty = 5;
  DodgeItem items[2] = {};
  items[0] = DodgeItem{10.0f, 2, 7, {18.0f, 2.0f, -14.0f}, kEmptyEvent, kEmptyEvent, 0, 0, 0.0f};
  items[1] = DodgeItem{8.0f, 2, 9, {16.0f, 2.6f, -12.0f}, kEmptyEvent, kEmptyEvent, 0, 0, 0.0f};
  DodgeItemList list{};
  list.items = items;
  list.count = 2;
  list.seed = 0x5eed;
  // The display row 0.25 rows behind these song rows: both windows closed.
  g_play.clock.now.rows = 29.25f;
  g_play.clock.now.seconds = g_play.clock.now.rows * g_play.clock.seconds_per_row;
  play_draw_dodge_items(&list, 0);
  expect_golden(draw(), "lane_stage_dodge_items_tumbling");
  expect_clean();
}

}  // namespace

namespace {

// Slot 0 at difficulty 5 played through the song clock for a while with a
// seeded keyboard script: the frame's actors as the lane stage placed them.
TEST_F(LaneStageGlGolden, SlotZeroPlayedAtDifficultyFive) {
  if (!dev) return;
  g_gfx_light_slots.colour[0] = Vec4{0.9f, 0.85f, 0.8f, 1};
  g_gfx_scene.lighting_set = 0;
  // Level 0's three actor types, as its scene layer binds them.
  SceneLayer layer{};
  layer.element_count = 3;
  const uint8_t flags[3] = {kActorTypeReactsToPeaks, kActorTypeCarriesChartObjects, kActorTypeReactsToPeaks};
  for (int i = 0; i < 3; ++i) {
    layer.elements[i].model = adb_find_linked_model(kModelLinkNamespace, model_builder::model_link_key(kActorModels[i]).name);
    layer.elements[i].size = 1.0f;
    layer.elements[i].flags = flags[i];
  }
  stage_set_actor_type_layer(&layer);
  play_set_stage_factory(stage_construct);
  os_set_perf_counter_source(level_test::fake_counter);
  core_seconds_per_tick();
  level_test::g_fake_ns = 1000000000;
  g_play = PlayGlobals{};
  g_play.play_mode = 1;
  level_test::g_actions = level_test::ScriptedActions{};
  g_play_actions = &level_test::kScripted;
  g_frame_state.dt = level_test::kDt;
  play_set_song_stems(nullptr);
  ASSERT_TRUE(play_select_song(0, 0, 5, nullptr));
  play_start_song();
  PlayerLevel& level = g_play.levels[0];
  level.reset();
  level.level_flags |= kLevelNoFuelLoss;
  std::mt19937 rng(48);
  int32_t target = 0;
  int hold = 0;
  for (int f = 0; f < 750; ++f) {
    if (--hold <= 0) {
      target = int32_t(rng() % uint32_t(g_chart.lane_count));
      hold = 10 + int(rng() % 60);
    }
    const int32_t lane = level.ship->steer.lane;
    const int32_t step = target > lane ? kActionLaneUp : target < lane ? kActionLaneDown : -1;
    level_test::g_actions.down[kActionLaneUp] = step == kActionLaneUp;
    level_test::g_actions.down[kActionLaneDown] = step == kActionLaneDown;
    if (step != -1) level_test::g_actions.presses[step] = 1;
    level_test::g_fake_ns += int64_t(double(level_test::kDt) * 1e9);
    g_frame_state.frame_count += 1;
    play_update_song();
    std::memset(level_test::g_actions.presses, 0, sizeof level_test::g_actions.presses);
  }
  LaneStage* stage = reinterpret_cast<LaneStage*>(level.stage);
  const float rows = g_play.clock.now.rows;
  // Nearer, over the middle of the lanes and the leads.
  view.camera.r[0].w = 11.0f;
  view.camera.r[2].w = -9.0f;
  gfx_build_view(&view);
  gfx_reset_view_stack(&view);
  int drawn = 0;
  for (int32_t i = 0; i < stage->actor_count; ++i) {
    StageActor& a = stage->actors[i];
    if (&a == stage->parked_actor || !a.active) continue;
    drawn += stage_actor_draw(&a, stage, rows);
  }
  // Three departing or hovering with deliveries ahead; the rest still
  // warping in (their bursts are particles, not drawn here).
  EXPECT_EQ(drawn, 3);
  play_leave_song();
  play_set_stage_factory(nullptr);
  stage_set_actor_type_layer(nullptr);
  g_play_actions = &kPlayGameActions;
  os_set_perf_counter_source(nullptr);
  core_seconds_per_tick();
  expect_golden(draw(), "lane_stage_slot0_difficulty5");
}

// The ships seen from above and behind, turned a little, each with its
// delivery model beside it in lane colours.
TEST_F(LaneStageGlGolden, ShipsAndTheirDeliveries) {
  if (!dev) return;
  g_gfx_light_slots.colour[0] = Vec4{0.9f, 0.85f, 0.8f, 1};
  g_gfx_scene.lighting_set = 0;
  const float xs[4] = {4.0f, 17.0f, 4.5f, 16.5f};
  const float ys[4] = {5.0f, 5.0f, -6.0f, -6.0f};
  const float scale[4] = {3.8f, 3.8f, 5.0f, 5.0f};
  for (int i = 0; i < 4; ++i) {
    const AdbSpan row = adb_row_column_span(
        adb_find_linked_model(kModelLinkNamespace, model_builder::model_link_key(kShipModels[i]).name), 0,
        &g_global_db);
    ASSERT_NE(row.data, nullptr) << kShipModels[i];
    // Nose up the screen, tipped towards the camera to show the top.
    const float a = 0.5f, b = -0.9f;
    Mat34 turn = {{{std::cos(a), 0, std::sin(a), 0}, {0, 1, 0, 0}, {-std::sin(a), 0, std::cos(a), 0}}};
    Mat34 tip = {{{1, 0, 0, 0}, {0, std::cos(b), -std::sin(b), 0}, {0, std::sin(b), std::cos(b), 0}}};
    Mat34 m;
    mat34_mul(tip, turn, &m);
    for (Vec4& r : m.r) r.x *= scale[i], r.y *= scale[i], r.z *= scale[i];
    m.r[0].w = xs[i];
    m.r[1].w = ys[i];
    m.r[2].w = 0.0f;
    ModelInstanceRecord instance = {};
    instance.world = instance.previous_world = m;
    instance.word = uint32_t(i + 1) | uint32_t(i + 1) << 8 | 1u << 16;
    gfx_submit_model_instances(0, g_gfx_layers, row.data, &instance, 1, 0);
  }
  expect_golden(draw(), "ships_and_their_deliveries");
  expect_clean();
}

// The two ships posed by their nodes: the first with its left engine as the
// head at full swing, the arrow with a fin spun a quarter turn, the other
// fin bobbed and its engine spun.
TEST_F(LaneStageGlGolden, ShipsPosedByTheirNodes) {
  if (!dev) return;
  g_gfx_light_slots.colour[0] = Vec4{0.9f, 0.85f, 0.8f, 1};
  g_gfx_scene.lighting_set = 0;
  const ShipSpinEntry spins[2] = {{0, 2, 0.25f}, {0, 4, 0.125f}};
  const ShipBobEntry bobs[1] = {{0, 3, 0.25f, 0.0f, 0.6f}};
  ShipRecord arrow{};
  arrow.spins = spins;
  arrow.bobs = bobs;
  arrow.counts[kShipSpins] = 2;
  arrow.counts[kShipBobs] = 1;
  const ShipRecord plain{};
  const ShipRecord* records[2] = {&plain, &arrow};
  const float xs[2] = {4.0f, 17.0f};
  for (int i = 0; i < 2; ++i) {
    const AdbSpan row = adb_row_column_span(
        adb_find_linked_model(kModelLinkNamespace, model_builder::model_link_key(kShipModels[i]).name), 0,
        &g_global_db);
    ASSERT_NE(row.data, nullptr) << kShipModels[i];
    ModelView view;
    ASSERT_TRUE(view.open(row.data, row.size));
    std::vector<Mat34> pose(view.h.node_count);
    ASSERT_TRUE(play_pose_ship_body(row.data, i == 0 ? 2 : -1, play_ship_head_swing(0.0f), false, pose.data(),
                                    view.h.node_count));
    play_pose_ship_nodes(*records[i], view.h.node_count, 1.0, 7, pose.data());
    const float a = 0.5f, b = -0.9f;
    Mat34 turn = {{{std::cos(a), 0, std::sin(a), 0}, {0, 1, 0, 0}, {-std::sin(a), 0, std::cos(a), 0}}};
    Mat34 tip = {{{1, 0, 0, 0}, {0, std::cos(b), -std::sin(b), 0}, {0, std::sin(b), std::cos(b), 0}}};
    Mat34 m;
    mat34_mul(tip, turn, &m);
    for (Vec4& r : m.r) r.x *= 4.5f, r.y *= 4.5f, r.z *= 4.5f;
    m.r[0].w = xs[i];
    m.r[1].w = 0.0f;
    m.r[2].w = 0.0f;
    ModelInstanceRecord instance = {};
    instance.world = instance.previous_world = m;
    instance.pose = pose.data();
    instance.word = uint32_t(i + 1) | uint32_t(i + 1) << 8 | 1u << 16;
    gfx_submit_model_instances(0, g_gfx_layers, row.data, &instance, 1, 0);
  }
  expect_golden(draw(), "ships_posed_by_their_nodes");
  expect_clean();
}

// The first ship with its pilot on the nodding cockpit node, at the top of
// its nod: as it is, and with the big-head option's helmet and antenna.
TEST_F(LaneStageGlGolden, TheFirstShipsPilotAndItsBigHead) {
  if (!dev) return;
  g_gfx_light_slots.colour[0] = Vec4{0.9f, 0.85f, 0.8f, 1};
  g_gfx_scene.lighting_set = 0;
  auto row_of = [](const char* name) {
    return adb_row_column_span(
        adb_find_linked_model(kModelLinkNamespace, model_builder::model_link_key(name).name), 0, &g_global_db);
  };
  const AdbSpan ship = row_of(kShipModels[0]), pilot = row_of(kPilotModel);
  ASSERT_NE(ship.data, nullptr);
  ASSERT_NE(pilot.data, nullptr);
  ModelView view;
  ASSERT_TRUE(view.open(pilot.data, pilot.size));
  uint8_t big_nodes[2] = {255, 255};
  for (uint32_t i = 0; i < view.h.node_count; ++i) {
    if (view.node_name(i) == kShipBigHeadNodeA) big_nodes[0] = uint8_t(i);
    if (view.node_name(i) == kShipBigHeadNodeB) big_nodes[1] = uint8_t(i);
  }
  ASSERT_NE(big_nodes[0], 255);
  ASSERT_NE(big_nodes[1], 255);
  constexpr uint32_t kCockpit = 1;
  const float xs[2] = {4.0f, 17.0f};
  for (int i = 0; i < 2; ++i) {
    const float a = 0.5f, b = -0.9f;
    Mat34 turn = {{{std::cos(a), 0, std::sin(a), 0}, {0, 1, 0, 0}, {-std::sin(a), 0, std::cos(a), 0}}};
    Mat34 tip = {{{1, 0, 0, 0}, {0, std::cos(b), -std::sin(b), 0}, {0, std::sin(b), std::cos(b), 0}}};
    Mat34 m;
    mat34_mul(tip, turn, &m);
    for (Vec4& r : m.r) r.x *= 4.5f, r.y *= 4.5f, r.z *= 4.5f;
    m.r[0].w = xs[i];
    m.r[1].w = 0.0f;
    m.r[2].w = 0.0f;
    ModelInstanceRecord body = {};
    body.world = body.previous_world = m;
    body.word = 1u | 1u << 8 | 1u << 16;
    gfx_submit_model_instances(0, g_gfx_layers, ship.data, &body, 1, 0);
    std::vector<Mat34> pose(view.h.node_count);
    ASSERT_TRUE(play_pose_ship_head(pilot.data, play_ship_head_swing(0.0f), i == 1, big_nodes[0], big_nodes[1],
                                    pose.data(), view.h.node_count));
    ModelInstanceRecord head = body;
    ASSERT_TRUE(play_ship_node_world(ship.data, kCockpit, m, &head.world));
    head.previous_world = head.world;
    head.pose = pose.data();
    gfx_submit_model_instances(0, g_gfx_layers, pilot.data, &head, 1, 0);
  }
  expect_golden(draw(), "first_ship_pilot_and_big_head");
  expect_clean();
}

}  // namespace
