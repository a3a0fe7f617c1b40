// The curve stage on song 6's five-lane chart (difficulty 5, 2,112 rows),
// with the content's rig (and its hit shapes), arm, sweep, scenery (and its
// track set) and item models bound on the recording device as the game's
// load binds them: building it (the chart walk, the carriers' schedule, their
// planned keys, the rig's curves and its pose at every note for the hit
// shapes and sweep boxes) against one pass of the chart queries it rests on
// (target 30x), and one frame of its update and draw against 1% of a 60 Hz
// frame, over the whole song and over its part with all eight carriers
// posed. The build only sets the carriers' arrival falls up; their
// keyframes (ten constraint passes each) are made in play, one a frame.
// The rig is posed only at the notes it may touch: those within its reach
// (the middle three lanes, whose rays along the rows meet its hit shapes)
// and those whose rays may meet the sweeps' boxes (the outer lanes' rays
// pass the sweep carriers hanging beside the rig, so on this song nearly
// every note is posed, and a sweep carrier for most outer-lane notes).
// BM_CurveNoteViewsPosed poses every note, and most of a pose is its sway's
// sines and cosines: BM_CurveSwayAtNotes times those alone.
// The poses cannot wait until play nears the notes: the rig's lunge keys
// run from the song's end back, with no gap on this chart long enough to
// cut the chain, so the first frame's pose already rests on every one.
#include <algorithm>
#include <string>

#include "bench/bench_models.h"
#include "bench/lit_bench_common.h"
#include "data/database/components.h"
#include "bench/recording_renderer.h"
#include "bench/stage_song_benches.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/records.h"
#include "stage/curve/assets.h"
#include "stage/curve/stage.h"

namespace {

// The song's rows a 60 Hz frame.
constexpr float kRowsPerFrame = 8.333333f / 60.0f;

// Null when the models are bound and the stage finds every one of them,
// else what failed.
const char* bench_bind_curve_models() {
  static BenchModelRows rows;
  static const char* failure = []() -> const char* {
    arena_create();
    if (const char* failed = bench_start_recording_renderer()) return failed;
    gfx_init_frame_regions();
    gfx_init_frame_layers(gfx_get_frame_block());
    g_gfx_layers = gfx_get_frame_block()->layers;
    // The sun-lit material kind the models' parts draw with, as the game's
    // components start it.
    lit_bench_reset_renderer();
    ComponentSlot lit = {};
    mat_lit_component_init(&lit);
    lit.begin(&lit, 1);
    std::string error;
    const std::string text =
        bench_content_models({"curve_rig", "curve_arm", "curve_sweep", "curve_scenery", "curve_item"});
    if (text.empty() || !rows.make(text, "curve.model", &error)) return "the curve stage's models were refused";
    rows.bind();
    stage_curve_bind_assets();
    const CurveRigAssets& a = g_curve_assets;
    if (!a.rig_model || !a.has_rig_shapes || !a.carrier_models[0].model || !a.carrier_models[1].model ||
        !a.scenery_model || !a.has_scenery_tracks || !a.item_model)
      return "the curve stage did not find every model it draws";
    return nullptr;
  }();
  return failure;
}

// The note views the build judges, sparing the notes the rig certainly
// leaves alone (`every`: the rig posed at every judged note for its
// hit-shape cast and the sweep boxes' tests).
void bench_curve_note_views(benchmark::State& state, bool every) {
  bench_start_stage_song(6, 5);
  auto* stage = reinterpret_cast<CurveStage*>(g_play.levels[0].stage);
  PlayerLevel& level = g_play.levels[0];
  for (auto _ : state) {
    const ArenaMark mark = arena_mark();
    uint8_t* scratch = arena_scratch_mark();
    stage_curve_judge_note_views(&stage->body, level.notes.items, level.notes.count, every);
    arena_scratch_restore(scratch);
    arena_restore(mark);
  }
  play_leave_song();
}

// The rig's sway stack alone at every judged note's time: the sines and
// cosines every pose of the build rests on.
void bench_curve_sway_at_notes(benchmark::State& state) {
  bench_start_stage_song(6, 5);
  auto* stage = reinterpret_cast<CurveStage*>(g_play.levels[0].stage);
  const PlayerLevel& level = g_play.levels[0];
  for (auto _ : state) {
    for (int32_t i = 0; i < level.notes.count; ++i) {
      Mat34 m;
      fx_eval_sine_stack(level.notes.items[i].time, &stage->body.flash.modifiers, &m);
      benchmark::DoNotOptimize(m);
    }
  }
  play_leave_song();
}

// One frame of the stage's update and draw from `first_row` on (back there
// past the chart's end, untimed); the frame's end, as the renderer runs it,
// is not in the time. Counts the carriers posed and the draw records queued
// per frame.
void bench_curve_frames(benchmark::State& state, float first_row) {
  bench_start_stage_song(6, 5);
  StageObject* object = g_play.levels[0].stage;
  auto* stage = reinterpret_cast<CurveStage*>(object);
  float start = first_row;
  if (first_row < 0.0f)
    for (const CurveCarrier& c : stage->body.carriers) start = std::max(start, c.intro_row + 1.0f);
  float rows = start;
  g_play.clock.now.rows = rows;
  uint32_t frame = 0;
  int64_t posed = 0, records = 0, frames = 0;
  for (auto _ : state) {
    rows += kRowsPerFrame;
    if (rows > float(g_chart.row_count)) {
      state.PauseTiming();
      object->ops->reset(object);
      rows = start;
      state.ResumeTiming();
    }
    g_play.clock.prev_rows = g_play.clock.now.rows;
    g_play.clock.now.rows = rows;
    object->ops->update(object, g_play.level_desc, rows, 0.0f, 0, false);
    object->ops->draw(object, 0, g_play.level_desc);
    state.PauseTiming();
    for (const CurveCarrier& c : stage->body.carriers) posed += c.posed;
    gfx_count_layer_records(g_gfx_layers, kDrawLayers);
    records += gfx_count_records_masked(g_gfx_layers, ~uint64_t(0));
    ++frames;
    gfx_draw_records_frame_step(frame++);
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    gfx_discard_dynamic_buffers();
    state.ResumeTiming();
  }
  if (frames) {
    state.counters["carriers_posed"] = double(posed) / double(frames);
    state.counters["records"] = double(records) / double(frames);
    state.counters["meshes"] = double(gfx_count_ready_meshes());
  }
  play_leave_song();
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* failed = bench_bind_curve_models()) {
    std::fprintf(stderr, "%s\n", failed);
    return 1;
  }
  const StageSongBench song{"Curve", 6, 5, kRowsPerFrame, 30.0f};
  benchmark::RegisterBenchmark("BM_CurveChartQueries", bench_stage_chart_queries, song);
  benchmark::RegisterBenchmark("BM_CurveBuild", bench_stage_build, song);
  benchmark::RegisterBenchmark("BM_CurveNoteViews", bench_curve_note_views, false);
  benchmark::RegisterBenchmark("BM_CurveNoteViewsPosed", bench_curve_note_views, true);
  benchmark::RegisterBenchmark("BM_CurveSwayAtNotes", bench_curve_sway_at_notes);
  benchmark::RegisterBenchmark("BM_CurveStageFrame", bench_curve_frames, 0.0f)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_CurveEightCarriersFrame", bench_curve_frames, -1.0f)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  std::printf("BM_CurveBuild: %.1fx one pass of its chart queries (target 30x)\n",
              times.ratio("BM_CurveBuild", "BM_CurveChartQueries"));
  std::printf("BM_CurveNoteViews: %.1fx one pass of the chart queries\n",
              times.ratio("BM_CurveNoteViews", "BM_CurveChartQueries"));
  std::printf("BM_CurveNoteViewsPosed: %.1fx one pass of the chart queries\n",
              times.ratio("BM_CurveNoteViewsPosed", "BM_CurveChartQueries"));
  std::printf("BM_CurveSwayAtNotes: %.1fx one pass of the chart queries\n",
              times.ratio("BM_CurveSwayAtNotes", "BM_CurveChartQueries"));
  bench_print_frame_shares(times, {"BM_CurveStageFrame", "BM_CurveEightCarriersFrame"}, 1.0);
  benchmark::Shutdown();
  return 0;
}
