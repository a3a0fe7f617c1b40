// The curve stage on song 6's five-lane chart (difficulty 5, 2,112 rows):
// building it (the chart walk, the carriers' schedule, their planned keys and
// the rig's curves) against one pass of the chart queries it rests on
// (target 30x), and one frame of its update and draw, the carriers posed,
// against 1% of a 60 Hz frame.
// The benchmark loads no content, so the build finds no rig hit shapes or
// sweep model and skips the rig's pose at each note; BM_CurveNoteViewsPosed
// times that walk as it runs with the stage's models bound (less the casts
// themselves), to be added to the build's time.
#include "bench/stage_song_benches.h"

#include "stage/curve_assets.h"
#include "stage/curve_stage.h"

namespace {

void bench_curve_note_views_posed(benchmark::State& state) {
  bench_start_stage_song(6, 5);
  auto* stage = reinterpret_cast<CurveStage*>(g_play.levels[0].stage);
  PlayerLevel& level = g_play.levels[0];
  // An empty shape list: every note's pose is worked out, no cast hits.
  g_curve_assets.has_rig_shapes = true;
  g_curve_assets.rig_shapes = CollisionShapeList{};
  for (auto _ : state) {
    const ArenaMark mark = arena_mark();
    uint8_t* scratch = arena_scratch_mark();
    stage_curve_judge_note_views(&stage->body, level.notes.items, level.notes.count);
    arena_scratch_restore(scratch);
    arena_restore(mark);
  }
  g_curve_assets.has_rig_shapes = false;
  play_leave_song();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("BM_CurveNoteViewsPosed", bench_curve_note_views_posed);
  return bench_stage_song_main(argc, argv, StageSongBench{"Curve", 6, 5, 8.333333f / 60.0f, 30.0f});
}
