// The path stage on song 9's densest chart (difficulty 5): building it (the
// chart pass, the object and its schedules) against one pass of the chart
// queries it rests on (target 50x), and one frame of its update and draw
// against 1% of a 60 Hz frame.
#include "bench/stage_song_benches.h"

int main(int argc, char** argv) { return bench_stage_song_main(argc, argv, StageSongBench{"Path", 9, 5, 9.0f / 60.0f}); }
