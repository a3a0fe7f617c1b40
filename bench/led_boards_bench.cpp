// 26 LED boards of 87 x 10 (the text panels' largest set) animated by the
// four-lane table update against the same step one LED at a time. Prints
// the ratio after the usual table (the target: at most 0.6x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/bench_times.h"
#include "core/memory/arena.h"
#include "ui/led/board.h"
#include "ui/led/content.h"
#include "ui/led/update.h"

namespace {

constexpr uint8_t kBoards = 26;
constexpr LedBoardSize kSize{87, 10};

struct BoardSet {
  std::vector<LedBoard> boards = std::vector<LedBoard>(kBoards);
  std::vector<HandleSlot> slots = std::vector<HandleSlot>(kBoards);
  std::vector<Vec4> memory;
  LedCellPool pool{};
  LedBoardTable table{};

  BoardSet() {
    const uint32_t bytes = uint32_t(kSize.columns) * kSize.rows * uint32_t(sizeof(LedCell));
    memory.resize(led_cell_pool_bytes(bytes, kBoards) / sizeof(Vec4));
    led_init_cell_pool(&pool, memory.data(), bytes, kBoards);
    led_init_board_table(&table, &kLedBoardPanelSign, boards.data(), slots.data(), kBoards);
    const Mat34 place{{{4, 0, 0, 0}, {0, 0.5f, 0, 0}, {0, 0, 1, -10}}};
    for (uint32_t i = 0; i < kBoards; ++i) {
      const GenHandle h = led_alloc_board(&table, &pool, i, 1.0f, &kSize);
      led_place_board(&table, h, place);
      led_fill_board_colour(&table, h, i % 2 ? 0xFFFFC040u : kLedUnlit);
      // A close under way: some LEDs released, levels running out.
      led_create_board(&table, kLedCloseEffectDescs[i % kLedCloseEffects], h, place);
      // Every LED stays visible through the run; the released ones stay free.
      LedBoard* b = led_find_board(&table, h);
      for (uint32_t c = 0; c < uint32_t(kSize.columns) * kSize.rows; ++c) b->cells[c].level = kLedForever;
    }
  }
  void keep_alive() {
    for (uint32_t i = 0; i < table.live; ++i) table.boards[i].keep_alive = 2;
  }
};

void BM_LedTableFourLanes(benchmark::State& state) {
  BoardSet s;
  for (auto _ : state) {
    s.keep_alive();
    led_update_board_table(&s.table);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LedTableFourLanes);

void BM_LedTablePlain(benchmark::State& state) {
  BoardSet s;
  for (auto _ : state) {
    s.keep_alive();
    for (uint32_t i = 0; i < s.table.live; ++i) {
      s.table.boards[i].keep_alive -= 1;
      led_animate_board_plain(&s.table.boards[i], s.table);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LedTablePlain);

}  // namespace

int main(int argc, char** argv) {
  arena_create();
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  if (const double r = times.ratio("BM_LedTableFourLanes", "BM_LedTablePlain"))
    std::printf("26 LED boards of 87 x 10, four-lane update vs one LED at a time: %.2fx the time\n", r);
  benchmark::Shutdown();
  return 0;
}
