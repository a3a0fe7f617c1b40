// The curve stage on song 6's five-lane chart (difficulty 5, 2,112 rows):
// building it (the chart walk, the carriers' schedule, their planned keys and
// the rig's curves) against one pass of the chart queries it rests on
// (target 30x), and one frame of its update and draw, the carriers posed,
// against 1% of a 60 Hz frame.
#include "bench/stage_song_benches.h"

int main(int argc, char** argv) {
  return bench_stage_song_main(argc, argv, StageSongBench{"Curve", 6, 5, 8.333333f / 60.0f, 30.0f});
}
