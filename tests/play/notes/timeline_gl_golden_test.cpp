// The timeline strip on the gl device, compared with a golden image: beats,
// a judged note, a tap span and mirrored lane items as lines across the
// lanes, and a note run's faint bar, over one player's playfield (the
// mirrored half on the right as this camera sees it).
#include <memory>
#include <vector>

#include "play/play_gl_fixture.h"
#include "play/notes/judgement.h"
#include "play/draw/layout.h"
#include "play/notes/note_track.h"
#include "play/song/play.h"
#include "play/level/stage_interface.h"
#include "play/notes/tap_spans.h"
#include "play/notes/timeline.h"
#include "render/device/vertex_format.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/commands.h"
#include "render/draw/layer_passes.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/view/records.h"

namespace {

constexpr uint32_t kStripLayer = 16;

class TimelineGlGolden : public PlayGlGolden {
 protected:
  void SetUp() override {
    if (!start_pack()) return;
    // The back buffer's size: the lines are 4 pixels wide. Back from the
    // playfield far enough to see the whole strip.
    begin_playfield(0.0f, -30.0f, 64.0f, 64.0f);
  }

  static int32_t items_at(StageObject*, float amount) { return amount == 27 ? 3 : (amount == 29 ? 1 : -1); }
};

TEST_F(TimelineGlGolden, NotesSpansBarsAndMirroredItems) {
  if (!dev) return;
  JudgedNote items[2] = {};
  items[0].time = 26, items[0].lane = 2;
  items[1].time = 31, items[1].lane = 0;
  const JudgedNotes notes{items, 2, nullptr};
  auto spans = std::make_unique<TapSpanList>();
  TapSpan span{};
  span.start = 34, span.end = 36, span.lane = 4;
  spans->spans = &span;
  spans->count = 1;
  NoteRun run{};
  run.start = 22, run.end = 33, run.lane = 1;
  NoteTrack track{};
  track.runs = &run;
  track.count = 1;
  StageOps ops{};
  ops.lane_at = items_at;
  StageObject stage{&ops};
  TimelineInputs in{};
  in.display_row = 24.0f;
  in.rows_per_beat = 4.0f;
  in.visible_ahead = g_play_view.visible_ahead;
  in.visible_behind = g_play_view.visible_behind;
  in.fade = 1.0f;
  in.started = true;
  in.notes = &notes;
  in.tap_spans = spans.get();
  in.stage = &stage;
  in.track = &track;
  auto marks = std::make_unique<TimelineMarkSet>();
  auto bars = std::make_unique<TimelineBarSet>();
  play_build_timeline(in, 0, marks.get(), bars.get());
  ASSERT_TRUE(play_queue_timeline_bars_draw(*bars, g_gfx_layers));
  ASSERT_TRUE(play_queue_timeline_draw(*marks, g_gfx_layers));
  std::vector<DrawItem> commands;
  for (const DrawRecord* r = g_gfx_layers[kStripLayer].lists[GFX_CLASS_FUNCTION_COMMANDS].first; r; r = r->next) {
    DrawItem item = {};
    item.set_record(r);
    commands.push_back(item);
  }
  ASSERT_EQ(commands.size(), 2u);
  gfx_draw_function_commands(nullptr, 0, commands.data(), uint32_t(commands.size()));
  gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
  expect_golden(read_back_buffer(), "timeline_strip");
  expect_clean();
}

}  // namespace
