// The path object on the gl device, compared with golden images: the
// content's body, head, claws, arms, tails and sway fins posed from a
// built path stage at fixed rows: claws flying in, a strike, the head on a
// fire time. Before its event nothing of it is drawn. Fixed seeds and camera.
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
#include "render/mesh/lit_mesh.h"
#include "render/mesh/material_components.h"
#include "render/mesh/mesh_records.h"
#include "render/mesh/model_records.h"
#include "render/textures/table.h"
#include "render/view/cameras.h"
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

#include "stage/path/stage.h"

namespace {

// Each name is a file under content/models, without its extension; load_rows parses them in this
// order.
const char* const kPathModels[8] = {"path_body", "path_head", "path_claw_long", "path_claw_short",
                                    "path_claw_low", "path_arm", "path_tail", "path_sway"};

// A file that cannot be opened gives an empty text and no error at this point.
std::string path_read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A word with one group note in the given lane and zero for the other arguments, ready to be OR-ed
// into a row.
ChartWord path_fan(uint32_t lane) { return chart_make_word(lane, kChartKindGroup, 0, 0, 0, 0, 0, 0); }

// Runs a path stage on the gl device. SetUp loads the model rows and fixes the view, layout, light
// and random seed; build makes the stage from a chart; draw_at or draw turns its mesh records into
// an image. Tests call build before posing anything, as it fills the chart, level and notes the
// stage is made from. Without a device SetUp stops early, so each test checks dev first.
class PathStageGlGolden : public GlDeviceTest {
 protected:
  // Whether the database also holds the arrival pod (the effect sequence's carrier).
  virtual bool with_pod() const { return false; }
  void SetUp() override {
    GlDeviceTest::SetUp();
    if (!dev) return;
    ASSERT_TRUE(test_prepare_model_rows_rendering(dev));
    for (auto creator : {gfx_component_lit_mesh_light_a, gfx_component_lit_mesh_light_b}) {
      ComponentSlot slot = {};
      creator(&slot);
      slot.begin(&slot, 1);
    }
    // The regions and layers saved here are what TearDown passes back when it releases the frame.
    layers = test_begin_model_rows_frame(512 * 1024, &saved_regions, &saved_layers);
    view = ViewRecord{};
    mat34_identity(&view.camera);
    gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 1.0f, 200.0f));
    view.depth_min = 0.125f;
    view.depth_max = 0.9375f;
    gfx_set_mesh_geometry_resolver(gfx_find_mesh_geometry);
    load_rows();
    // The reset comes before the layout fields below, since it would wipe them.
    g_play = PlayGlobals{};
    play_layout_set_view_edges(nullptr);
    play_layout_set_display_size(1280.0f, 720.0f);
    g_play.player_count = 1;
    g_play.layout.lane_count = 4;
    g_play.layout.lane_step = 1.0f / 5.0f;
    g_play.layout.rows_ahead = 24.0f;
    g_play.layout.rows_behind = 8.0f;
    play_layout_viewports();
    // Reseeded for each test, so that the random strikes, and with them the images, do not depend
    // on which tests ran before.
    rand_seed_taus88(61, &g_rand_state);
    g_gfx_light_slots.colour[0] = Vec4{0.9f, 0.85f, 0.8f, 1};
    g_gfx_scene.lighting_set = 0;
  }
  void TearDown() override {
    // The global chart points into the words member, which dies with the fixture, so it is cleared
    // here even when there was no device.
    g_chart = Chart{};
    if (dev) test_release_model_rows_rendering(saved_layers, saved_regions);
    GlDeviceTest::TearDown();
  }
  void load_rows() {
    std::vector<model_builder::Model> models;
    model_builder::Tables tables;
    std::string error;
    std::vector<const char*> names(std::begin(kPathModels), std::end(kPathModels));
    // SetUp runs on the fully constructed object, so a derived fixture's override takes effect
    // here.
    if (with_pod()) names.insert(names.end(), {"path_pod", "path_pod_plate"});
    for (const char* name : names) {
      const std::string path = std::string(KELVO_SOURCE_DIR) + "/content/models/" + name + ".model";
      ASSERT_TRUE(model_builder::parse_models(path_read_text(path), path, &models, &error)) << error;
    }
    ASSERT_TRUE(model_builder::build_tables(models, &tables, &error)) << error;
    Bytes file;
    AdbSource db;
    db.refs = {"rows.bin"};
    test_add_model_tables(tables, &db, &file);
    adb_set_record_type_owners(kMeshRecordOwners);
    adb_set_record_type_owners(kModelRecordOwners);
    test_attach_global_rows(db, file, &archive, &block);
  }
  // A four-lane chart with a fan now and then, built as the play builds it.
  PathStage* build() {
    words.assign(1400, 0u);
    // This event at row 2 is the one the tests call the object's event: rows below 2 come before
    // it.
    words[2] = chart_make_word(0, 0, 0, 0, 1, kChartEventNote, 0, 0);
    // Fans come at rows 200, 290, 380 and so on, in lanes 2, 3, 0, 1 in turn (200 / 90 = 2, 380 /
    // 90 = 4, which wraps to 0). The OR keeps whatever a row already holds.
    for (int32_t r = 200; r < 1380; r += 90) words[size_t(r)] |= path_fan(uint32_t(r / 90 % 4));
    for (int32_t r = 40; r < 1380; r += 24) words[size_t(r)] |= chart_make_word(0, 0, 0, 0, uint32_t(r % 4), kChartEventNote, 0, 0);
    // The chart keeps a bare pointer to the words, so the vector must not be resized once this is
    // set.
    g_chart = Chart{words.data(), int32_t(words.size()), 4, 1};
    desc.chart = &g_chart;
    g_play.level_desc = &desc;
    // The level is emptied before its notes are attached; they use the fixture's array of 64 and
    // point back to this level.
    level = PlayerLevel{};
    level.notes = JudgedNotes{notes, 64, &level};
    play_fill_judged_notes_from_chart(&level.notes);
    // The cast relies on desc naming kStagePath as the stage to construct.
    return reinterpret_cast<PathStage*>(stage_construct(&level, &desc));
  }
  // Poses the object at `row` (the frame before a row earlier) and draws it
  // with the camera in front of it.
  GlImage draw_at(PathStage* stage, float row) {
    // Two updates give the object a real previous pose 0.15 rows back: for row 295.5 it is posed
    // at 295.35, then at 295.5. Seconds are rows / 9, so the clock's two values agree.
    g_play.clock.prev_rows = row - 0.15f;
    g_play.clock.now = SongPosition{row - 0.15f, (row - 0.15f) / 9.0f};
    stage_path_update_object(&stage->path, row - 0.15f, row - 0.3f, false);
    g_play.clock.now = SongPosition{row, row / 9.0f};
    stage_path_update_object(&stage->path, row, row - 0.15f, false);
    // Read only after the second update, so the camera is placed from the pose that is drawn. It
    // stands 2 to the side of the head's flash and 2 above it, at a fixed depth of -12, and the
    // view is rebuilt before the object is drawn.
    const Mat34& m = stage->path.head.flash.transform;
    view.camera.r[0].w = m.r[0].w - 2.0f;
    view.camera.r[1].w = m.r[1].w + 2.0f;
    view.camera.r[2].w = -12.0f;
    gfx_build_view(&view);
    gfx_reset_view_stack(&view);
    stage_path_draw_object(&stage->path, 0);
    return draw();
  }
  // Counts records of the lit mesh class over all the layers; records of other classes are not
  // seen here.
  size_t record_count() {
    size_t n = 0;
    for (uint32_t l = 0; l < kDrawLayers; ++l)
      for (const DrawRecord* r = layers[l].lists[gfx_lit_mesh_class()->index].first; r; r = r->next) ++n;
    return n;
  }
  // At least `parts` meshes are drawn (the object shows many; the pod two).
  GlImage draw(size_t parts = 4) {
    // The records already listed in the layers are gathered layer by layer and drawn in that
    // order, with no sort. Call this after the object's draw function, which queues them.
    std::vector<DrawItem> items;
    for (uint32_t l = 0; l < kDrawLayers; ++l)
      for (const DrawRecord* r = layers[l].lists[gfx_lit_mesh_class()->index].first; r; r = r->next) {
        DrawItem item = {};
        item.set_record(const_cast<DrawRecord*>(r));
        item.key = DrawSortKey::make(127, gfx_lit_mesh_class()->index);
        items.push_back(item);
      }
    // Keeps a nearly empty scene from being compared, or saved, as if it were the object.
    EXPECT_GE(items.size(), parts);
    EXPECT_EQ(gfx_lit_mesh_submit(gfx_lit_mesh_class(), items.data(), uint32_t(items.size())), items.size());
    EXPECT_EQ(gpu_begin_scene(dev), GPU_OK);
    EXPECT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff101018, 1.0f, 0), GPU_OK);
    // Each item goes to the draw routine alone, and a return of 1 means that it was drawn.
    for (DrawItem& item : items)
      EXPECT_EQ(gfx_lit_mesh_draw_routine(gfx_lit_mesh_class(), item.key.slot(), &item, 1), 1);
    EXPECT_EQ(gpu_end_scene(dev), GPU_OK);
    return read_back_buffer();
  }

  std::unique_ptr<MemoryArchive> archive;
  AdbBlock block{};
  FrameRegions saved_regions;
  DrawLayer* layers = nullptr;
  DrawLayer* saved_layers = nullptr;
  ViewRecord view;
  std::vector<ChartWord> words;
  SongInfo song{{0, 0, 0, 0}, 9, 9.0f, 4.0f, 0};
  LevelDescriptor desc{&song, nullptr, nullptr, 0, 0, 0.0f, kStagePath, {-1, -1, -1}};
  PlayerLevel level{};
  JudgedNote notes[64] = {};
};

TEST_F(PathStageGlGolden, NothingBeforeItsEventThenClawsFlyIn) {
  if (!dev) return;
  PathStage* stage = build();
  ASSERT_NE(stage->path.built, 0);
  ASSERT_NE(g_path_assets.main_model, nullptr);
  ASSERT_NE(g_path_assets.parts[1].model, nullptr);
  // Row 1 is before the event at row 2. The update and draw are called directly because draw_at
  // expects at least four meshes, while here there must be none. That also leaves the layers empty
  // for the image that follows.
  g_play.clock.now = SongPosition{1.0f, 1.0f / 9.0f};
  stage_path_update_object(&stage->path, 1.0f, 0.9f, false);
  stage_path_draw_object(&stage->path, 0);
  EXPECT_EQ(record_count(), 0u);
  // Difficulty 0: part 1's row is 296; half a row before it, it is still
  // spinning in along its reach.
  expect_golden(draw_at(stage, 295.5f), "path_object_claws_flying_in");
  expect_clean();
}

// A random strike after part 1's row, its elbow pushed out.
TEST_F(PathStageGlGolden, AStrike) {
  if (!dev) return;
  PathStage* stage = build();
  const PathPartKeyList& keys = stage->path.parts[1].keys;
  // -1 means not found; the loop stops at the first strike key later than the part's own row, and
  // the assertion below catches a list without one.
  float strike = -1.0f;
  for (uint16_t i = 0; i < keys.count && strike < 0.0f; ++i)
    if (keys.keys[i].kind == kPartStrike && keys.keys[i].time > stage_path_part_row(&stage->path, 1))
      strike = keys.keys[i].time;
  ASSERT_GT(strike, 0.0f);
  // The picture is taken 8 rows after the key's time, not on it.
  expect_golden(draw_at(stage, strike + 8.0f), "path_object_strike");
  expect_clean();
}

TEST_F(PathStageGlGolden, TheHeadFiring) {
  if (!dev) return;
  PathStage* stage = build();
  const FireTimeList& fire = stage->path.fire_times;
  // Takes the first fire time beyond row 340, which is past part 1's row of 296. With times 300,
  // 345 and 390 it would be 345.
  float at = -1.0f;
  for (uint16_t i = 0; i < fire.count && at < 0.0f; ++i)
    if (fire.times[i] > 340.0f) at = fire.times[i];
  ASSERT_GT(at, 0.0f);
  expect_golden(draw_at(stage, at), "path_object_head_firing");
  // Checked after draw_at, whose last update was at exactly the fire time.
  EXPECT_NEAR(stage->path.fire_angle, 0.0f, 1e-6f);
  expect_clean();
}

// With its carrier in the database, the object's effect sequence flies the
// arrival pod in before the event: at row 1 it is a few rows from landing
// where the object first shows, and only the pod is drawn.
class PathPodGlGolden : public PathStageGlGolden {
 protected:
  bool with_pod() const override { return true; }
};

TEST_F(PathPodGlGolden, ThePodFallsInBeforeTheEvent) {
  if (!dev) return;
  // The game camera is global, so its current and previous transforms are both set here and reset
  // at the end of the test.
  mat34_identity(&g_game_camera.cur.transform);
  mat34_identity(&g_game_camera.prev.transform);
  PathStage* stage = build();
  ASSERT_NE(stage->path.sequence.carrier, nullptr);
  // Four rows before the event, and a negative song time: -2 / 9 is about -0.22 seconds.
  const float row = -2.0f;
  g_play.clock.now = SongPosition{row, row / 9.0f};
  stage_path_update_object(&stage->path, row, row - 0.15f, false);
  Mat34 m;
  const float seconds = row / 9.0f;
  // The same time fills all four components. The resulting pose only aims the camera: level with
  // the pod in x and y, and 6 units back in z.
  fx_sequence_pose_at(stage->path.sequence, Vec4{seconds, seconds, seconds, seconds}, &m);
  view.camera.r[0].w = m.r[0].w;
  view.camera.r[1].w = m.r[1].w;
  view.camera.r[2].w = m.r[2].w - 6.0f;
  gfx_build_view(&view);
  gfx_reset_view_stack(&view);
  stage_path_draw_object(&stage->path, 0);
  EXPECT_GT(record_count(), 0u);
  // The pod has just two models, so the default minimum of four meshes is lowered.
  expect_golden(draw(2), "path_object_pod_falling_in");
  cam_reset_game_camera();
  expect_clean();
}

}  // namespace
