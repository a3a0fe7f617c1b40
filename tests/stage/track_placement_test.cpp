// The playfield follows a scene's camera: what the song places in track
// units reaches the renderer as track_to_world x placement (this frame's,
// and the previous frame's for the previous placement), and an unmoved
// track hands every placement over bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "core/memory/arena.h"
#include "core/anim/model_instances.h"
#include "play/song/play.h"
#include "render/draw/model_submit.h"
#include "render/draw/items.h"
#include "render/draw/records.h"
#include "render/view/cameras.h"
#include "stage/lane/scenery.h"
#include "stage/lane/stage.h"
#include "stage/stage_actor.h"
#include "stage/stage_actor_draw.h"
#include "tools/adb_writer/adb_writer.h"

namespace {

// The test model's material and the registered type record both carry this number, which is how
// the model's part reaches the capturing callbacks.
constexpr uint16_t kCaptureType = 77;

struct Captured {
  Mat34 world, previous;
};
// A global, because the callbacks are plain function pointers and can carry no state of their own.
// Draws only append to it, so it has to be cleared before each draw that is to be examined.
std::vector<Captured> g_captured;

int capture_instances(const MaterialTypeRecord*, void*, void* arguments) {
  const auto* a = static_cast<InstancePartArguments*>(arguments);
  // The stride counts matrices, not bytes: with a stride of 3, instance 2 is read from element 6.
  for (uint32_t i = 0; i < a->count; ++i)
    g_captured.push_back({a->current[i * a->matrix_stride], a->previous[i * a->matrix_stride]});
  return 0;
}
int capture_nothing(const MaterialTypeRecord*, void*, void*) { return 0; }

// The initialisers are positional, so a change in the record's field order must be followed here.
// Both instance slots hold the same callback, so a draw through either one is recorded.
MaterialTypeRecord g_capture_type{nullptr,           nullptr,         nullptr,         nullptr,
                                  capture_instances, capture_instances, capture_nothing, kCaptureType, 0};

// One node at the model's origin, one part of the capturing type.
Bytes one_part_model() {
  ModelSource m;
  m.nodes = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}};
  m.parents = {0};
  m.levels = {{0, 1, 0, 1}};
  m.groups = {{0, 0}};
  m.parts = {{0, 0, 0, -1, 1}};
  m.geometry = {AssetKey{1, 2}};
  ModelSourceMaterial material;
  material.asset_type = kCaptureType;
  material.render_layer = 3;
  m.materials = {material};
  Bytes row;
  std::string error;
  // A non-fatal check, since ASSERT macros need a function returning void; the writer's error text
  // goes into the failure message.
  EXPECT_TRUE(model_row_write(m, &row, &error)) << error;
  return row;
}

// Two of the angles are fixed and nonzero, so the rotations mix axes and a product taken in the
// wrong order gives a different matrix.
Mat34 turned_and_moved(float angle, float x_value, float y_value, float z_value) {
  Mat34 m;
  cam_build_projection(Vec4{0.2f, -0.1f, angle, 0}, Vec4{x_value, y_value, z_value, 1}, &m);
  return m;
}

void expect_near(const Mat34& got, const Mat34& want, const char* name, const char* what) {
  for (int r = 0; r < 3; ++r) {
    // Reads each row as four consecutive floats starting at x, with the translation in the last
    // one.
    const float* g = &got.r[r].x;
    const float* w = &want.r[r].x;
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(g[c], w[c], 1e-3f) << name << " " << what << " [" << r << "][" << c << "]";
  }
}

// The member initialisers run before SetUp, so the saved values are the globals as they stood
// before the test replaced them.
struct TrackPlacement : ::testing::Test {
  ArenaScope scope;
  DrawLayer* saved_layers = g_gfx_layers;
  GameCamera saved_camera = g_game_camera;
  DrawLayer* layers = nullptr;
  Bytes model = one_part_model();
  void SetUp() override {
    g_play = PlayGlobals{};
    gfx_clear_material_types();
    gfx_register_material_type(&g_capture_type);
    layers = static_cast<DrawLayer*>(arena_alloc(sizeof(DrawLayer) * kDrawLayers, 16));
    std::memset(static_cast<void*>(layers), 0, sizeof(DrawLayer) * kDrawLayers);
    g_gfx_layers = layers;
  }
  void TearDown() override {
    gfx_clear_material_types();
    // Runs before the fixture's members are destroyed, so the global stops pointing at the arena
    // block while the scope is still alive.
    g_gfx_layers = saved_layers;
    g_game_camera = saved_camera;
  }
  void place_track(const Mat34& current, const Mat34& previous) {
    g_game_camera.cur.track_to_world = current;
    g_game_camera.prev.track_to_world = previous;
  }
};

// No expected placement is written down. Each kind is first drawn with an identity track, which
// captures its placement in track units, then drawn again on a moved track, where each matrix must
// equal the first one multiplied on the left by track_to_world.
TEST_F(TrackPlacement, EachKindOfDrawIsItsTrackPlacementTimesTrackToWorld) {
  LaneStage stage{};
  stage.type_count = 1;
  stage.type_records[0].scale = 1.0f;
  // The stage and the scenery keep raw pointers into the fixture's bytes, so the model must not be
  // resized while they are in use.
  stage.type_records[0].model = model.data();
  StageActor actor;
  const Mat34 last_placement = turned_and_moved(0.4f, 2, -1, 3);
  const LaneScenery scenery{model.data(), model.data()};
  const struct {
    const char* name;
    std::function<void()> draw;
  } kinds[] = {
      {"an actor, with its previous placement",
       [&] {
         // The draw runs twice, so the actor is set up afresh each time and nothing the first draw
         // leaves in it can affect the second.
         stage_actor_init(&actor, 1, 0, kActorHovering);
         actor.active = 1;
         actor.type = 0;
         actor.pose = turned_and_moved(1.1f, 5, 2, -4);
         actor.last_world = last_placement;
         actor.has_last_world = 1;
         stage_actor_draw(&actor, &stage, 3.0f);
       }},
      {"the lane deck and its beacons", [&] { stage_draw_lane_scenery(scenery, 0); }},
  };
  const Mat34 current = turned_and_moved(2.7f, -20, 1, 30);
  // Differs from the current track (x is -19 against -20, z is 31 against 30), so using one
  // frame's matrix for the other goes beyond the tolerance.
  const Mat34 previous = turned_and_moved(2.6f, -19, 1, 31);
  for (const auto& kind : kinds) {
    place_track(kIdentityMat34, kIdentityMat34);
    g_captured.clear();
    kind.draw();
    const std::vector<Captured> on_track = g_captured;
    // With nothing captured, the comparison loop below would pass without checking anything.
    ASSERT_FALSE(on_track.empty()) << kind.name;
    place_track(current, previous);
    g_captured.clear();
    kind.draw();
    // Fatal on a mismatch, because the loop indexes both lists by the first one's size.
    ASSERT_EQ(g_captured.size(), on_track.size()) << kind.name;
    for (size_t i = 0; i < on_track.size(); ++i) {
      Mat34 world, before;
      mat34_mul(current, on_track[i].world, &world);
      mat34_mul(previous, on_track[i].previous, &before);
      expect_near(g_captured[i].world, world, kind.name, "world");
      expect_near(g_captured[i].previous, before, kind.name, "previous world");
    }
  }
}

TEST_F(TrackPlacement, TheTrackHelpersAgreeWithTheCameraRig) {
  const Mat34 rig = turned_and_moved(0.7f, 4, -3, -12);
  const Mat34 camera = turned_and_moved(-1.3f, 100, 20, -400);
  cam_init_main_camera();
  cam_set_view_matrix(rig, true);
  cam_set_transform(camera, nullptr, true);
  const Mat34 placement = turned_and_moved(0.3f, 1, 2, 3);
  Mat34 want;
  mat34_mul(g_game_camera.cur.track_to_world, placement, &want);
  expect_near(cam_track_to_world(placement), want, "a placement", "world");
  // The world camera seen from the track is the rig: the playfield is
  // framed as the rig frames it, wherever the scene flies the camera.
  expect_near(cam_camera_in_track(camera), rig, "the camera", "in track units");
  // The point is the placement's own translation, so it must land on the translation column of the
  // expected matrix. Its w of 0.5 shows that w does not weight the track's translation: a track
  // offset of 100 must add 100, not 50.
  const Vec4 p = cam_track_point_to_world(Vec4{1, 2, 3, 0.5f});
  EXPECT_NEAR(p.x, want.r[0].w, 1e-3f);
  EXPECT_NEAR(p.y, want.r[1].w, 1e-3f);
  EXPECT_NEAR(p.z, want.r[2].w, 1e-3f);
  EXPECT_EQ(p.w, 0.5f) << "a point keeps its w";
  EXPECT_FALSE(cam_track_is_world());
}

TEST_F(TrackPlacement, AnUnmovedTrackHandsPlacementsOverBitForBit) {
  place_track(kIdentityMat34, kIdentityMat34);
  Mat34 placement = turned_and_moved(0.3f, 1, 2, 3);
  placement.r[1].x = -0.0f;  // a product would turn it into +0
  const Mat34 world = cam_track_to_world(placement);
  // Passing true selects the previous frame's track instead of the current one.
  const Mat34 before = cam_track_to_world(placement, true);
  // Compared as bytes, because == treats -0 and +0 as equal and would miss a lost sign.
  EXPECT_EQ(std::memcmp(&world, &placement, sizeof(Mat34)), 0);
  EXPECT_EQ(std::memcmp(&before, &placement, sizeof(Mat34)), 0);
  Mat44 vp;
  // The rows differ in x, row 2 being {2, -0, 2.5, 1}, so swapped rows show up as well as a lost
  // negative zero.
  for (int r = 0; r < 4; ++r) vp.r[r] = Vec4{float(r), -0.0f, 2.5f, 1.0f};
  const Mat44 track_vp = cam_track_view_projection(vp);
  EXPECT_EQ(std::memcmp(&track_vp, &vp, sizeof(Mat44)), 0);
  EXPECT_TRUE(cam_track_is_world());
}

}  // namespace
