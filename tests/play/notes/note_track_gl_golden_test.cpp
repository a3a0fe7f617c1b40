// The note track's trails on the gl device, compared with a golden image:
// a chain of two runs whose trail bends from lane 1 to lane 3 through its
// connector, and a lone run further on. Fixed seed, times and camera.
#include <cstring>
#include <vector>

#include "../playfield_layout.h"
#include "play/play_gl_fixture.h"
#include "fx/shapes/ribbons.h"
#include "play/draw/layout.h"
#include "play/notes/note_track.h"
#include "play/draw/note_track.h"
#include "play/song/play.h"
#include "render/device/vertex_format.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/commands.h"
#include "render/draw/layer_passes.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/view/records.h"

namespace {

// SetUp stops before binding the disc and opening the playfield if the pack does not start, which
// is why a test checks dev before it draws.
class NoteTrackGlGolden : public PlayGlGolden {
 protected:
  void SetUp() override {
    if (!start_pack()) return;
    bind_disc({kRibbonStyleWord & 0x7ffu});
    begin_playfield(2.5f, -24.0f);
  }

  // Collects the mesh records that the track queued in its layer, in list order, draws them in one
  // call and ends the scene before the pixels are read back.
  void finish(const char* golden, size_t commands) {
    std::vector<DrawItem> items;
    DrawLayer* layer = &g_gfx_layers[kNoteTrackLayer];
    for (const DrawRecord* r = layer->lists[GFX_CLASS_MESH_COMMANDS].first; r; r = r->next) {
      DrawItem item = {};
      item.set_record(r);
      items.push_back(item);
    }
    ASSERT_EQ(items.size(), commands) << "three ribbons a chain";
    gfx_draw_mesh_commands(nullptr, 0, items.data(), uint32_t(items.size()));
    // The layers are global, so the lists are emptied once drawn; otherwise these records would
    // stay linked there.
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
    expect_golden(read_back_buffer(), golden);
    expect_clean();
  }
};

TEST_F(NoteTrackGlGolden, AChainBendsThroughItsConnector) {
  if (!dev) return;
  // The three clock values must agree: 20 rows at 0.125 seconds a row are 2.5 seconds.
  g_play.clock.now.rows = 20.0f;
  g_play.clock.now.seconds = 2.5f;
  g_play.clock.seconds_per_row = 0.125f;
  NoteRun runs[3] = {};
  const struct {
    uint16_t start, end;
    // The first run ends at row 28, where the second starts, and their flags make them one chain;
    // the third carries both flags and is a chain of its own.
    uint8_t lane, flags;
  } rows[3] = {{22, 28, 1, kRunFirst}, {28, 34, 3, kRunLast}, {38, 42, 0, kRunFirst | kRunLast}};
  for (int i = 0; i < 3; ++i) {
    runs[i].start = rows[i].start;
    runs[i].end = rows[i].end;
    runs[i].lane = rows[i].lane;
    runs[i].flags = rows[i].flags;
    runs[i].lead = 40.0f;
    // The runs are filled by hand without play_reset_runs, so the state of an untouched run is set
    // here.
    runs[i].begun_at = kRunNotBegun;
    runs[i].result = kEmptyEvent;
  }
  NoteTrack track{};
  track.runs = runs;
  track.count = 3;
  track.seed = 0x5eed;
  play_draw_note_track(&track, kNoteTrackLayer);
  // Two chains of three ribbons each give six records.
  finish("note_track_chain_with_connector", 6);
}

}  // namespace
