// The prop stage on song 3's first chart (its one level so far): building
// it (the chart walk, the props' schedules, the mover plan and the items'
// simulation) against one pass of the chart queries it rests on (target
// 50x), and one frame of its update and draw against 1% of a 60 Hz frame.
#include "bench/stage_song_benches.h"

int main(int argc, char** argv) {
  return bench_stage_song_main(argc, argv, StageSongBench{"Prop", 3, 0, 7.3333335f / 60.0f});
}
