// A note group on the gl device, compared with a golden image: a fan of
// twenty segments converging on its point, each drawn as its lane colour's
// sphere at its current point, the gap lane left open. Fixed times.
#include <cstring>
#include <vector>

#include "fx/lanes/effects.h"
#include "fx/lanes/variants.h"
#include "play/play_gl_fixture.h"
#include "play/draw/layout.h"
#include "play/notes/note_groups.h"
#include "play/draw/note_groups.h"
#include "play/song/play.h"
#include "render/device/vertex_format.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/commands.h"
#include "render/draw/layer_passes.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/view/records.h"

namespace {

class NoteGroupsGlGolden : public PlayGlGolden {
 protected:
  void SetUp() override {
    if (!start_pack()) return;
    fx_build_lane_colour_emitters();
    fx_build_lane_presets();
    fx_build_lane_emitters();
    ASSERT_EQ(fx_build_lane_spheres(), uint32_t(kLaneCopies));
    // Close to the ship's row, where the fan sweeps past the lanes.
    begin_playfield(-10.0f, -6.0f);
  }
  void TearDown() override {
    if (dev)
      for (SphereMesh& s : g_lane_spheres) fx_release_sphere_mesh(&s);
    PlayGlGolden::TearDown();
  }
};

TEST_F(NoteGroupsGlGolden, AFanConvergesAroundItsGapLane) {
  if (!dev) return;
  g_play.clock.seconds_per_row = 0.125f;
  g_play.clock.now.rows = 88.0f;
  NoteSegment segments[kFanSegments];
  NoteGroup group{segments, kFanSegments, kEmptyEvent, 0, 0, kNoteGroupFan, 2, kEmptyEvent, 0, 0};
  NoteGroupList list{};
  list.groups = &group;
  list.count = 1;
  play_build_note_group(0, &list, RowLane{10.0f, 2.0f}, 100.0f, 2);
  NoteSegmentDraw draws[kFanSegments];
  ASSERT_EQ(play_collect_note_segment_draws(&list, play_display_row(g_play.clock.now).x, draws, kFanSegments),
            kFanSegments);
  // Every live segment also carries its block's first emitter.
  static int32_t riders = 0;
  riders = 0;
  play_set_note_group_spawner([](int32_t, const NoteGroupSpawn& spawn) { riders += spawn.emitter == 0; });
  play_draw_note_groups(&list, 0);
  play_set_note_group_spawner(nullptr);
  EXPECT_EQ(riders, kFanSegments);
  std::vector<DrawItem> items;
  for (uint32_t l = 0; l < kDrawLayers; ++l)
    for (const DrawRecord* r = g_gfx_layers[l].lists[GFX_CLASS_MESH_COMMANDS].first; r; r = r->next) {
      DrawItem item = {};
      item.set_record(r);
      items.push_back(item);
    }
  ASSERT_EQ(items.size(), size_t(kFanSegments));
  gfx_draw_mesh_commands(nullptr, 0, items.data(), uint32_t(items.size()));
  gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
  expect_golden(read_back_buffer(), "note_group_fan_converging");
  expect_clean();
}

}  // namespace
