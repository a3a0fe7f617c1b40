// A frame's worth of text: 40 markup texts of 60 characters compiled, laid
// out and built into glyph runs, against 40 plain glyph strings of the same
// characters. Prints the ratio after the usual table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_times.h"
#include "core/memory/arena.h"
#include "render/device/dynamic_buffers.h"
#include "tools/font_baker/font_writer.h"
#include "ui/text/fonts.h"
#include "ui/text/glyph_runs.h"
#include "ui/text/markup.h"
#include "ui/text/layout.h"
#include "ui/text/measure.h"

namespace {

// Times two routes from a string to draw records in g_layer, both using a synthetic font made by
// bind_font. The markup route compiles, lays out and builds each text; the plain route pushes one
// run and builds every string against it. Each iteration calls frame_begin first, so records don't
// pile up from one frame to the next. main prints the markup time over the plain time.
constexpr int kTexts = 40;

// At file scope because text_bind_font is handed a pointer into it, and the bytes have to outlast
// bind_font.
std::vector<uint8_t> g_font;
std::vector<uint8_t> g_region(4 << 20);
DrawLayer g_layer;

// Printable ASCII, every glyph 10 px wide and kerned against 'a'.
void bind_font() {
  BakedFont f;
  f.first_char = 32;
  BakedRow r;
  r.ascent = 32;
  r.descent = 8;
  r.line_height = 44;
  r.atlas_width = r.atlas_height = 512;
  r.kind = kRowDistanceField;
  // The 95 glyphs cover codes 32 to 126. Glyph indices count from first_char, so the 65 in each
  // glyph's kerning is 'a': 97 - 32.
  for (uint16_t c = 0; c < 95; ++c) {
    f.char_map.push_back(c);
    r.glyphs.push_back(BakedGlyph{uint16_t(c * 5), 0, 10, 20, 16, 320, 192, 65, {-8}});
  }
  f.rows = {r};
  g_font = font_write_glyph_data(f);
  ui_compute_screen_metrics(&g_ui_screen, 1920, 1080, 0, 0, 16.0f / 9.0f);
  text_bind_font(kFontKeys[0].key, g_font.data(), g_font.size(), 0, nullptr);
  // Has to match the list whose count the benchmarks read, g_layer.lists[9].
  g_text_draw_class = 9;
}

void frame_begin() {
  // Rewinds to the start of the same 4 MiB region, so records of the previous frame are
  // overwritten.
  g_gfx_frame_regions.draw_records_base = g_region.data();
  g_gfx_frame_regions.draw_records = {g_region.data(), g_region.data() + g_region.size()};
  g_layer = DrawLayer{};
}

const std::string kPlain = "Score 1,234,567  Combo 89  Great 412  Good 37  Miss 2  Rank";
// The visible characters equal kPlain's; the tags add 25 bytes, whose cost belongs to the markup
// side of the ratio.
const std::string kMarkup = "Score <color=1,0.8,0.2>1,234,567</color>  Combo 89  Great 412  Good 37  Miss 2  Rank";

// Font 1, size 24 and blend 0x98 repeat the text_push_run arguments in BM_GlyphStrings, keeping
// the two routes comparable.
TextParams params() {
  TextParams p{};
  p.font = 1;
  p.placement = 2 << 4;
  p.tab_width = 4;
  p.size = AnchoredSpan{24, 0, 0};
  text_init_style(&p.style);
  p.blend = 0x98;
  return p;
}

void BM_MarkupTexts(benchmark::State& state) {
  arena_create();
  bind_font();
  const TextParams p = params();
  const AnchoredRect box{100, 100, 500, 600, 0, 0};
  for (auto _ : state) {
    frame_begin();
    for (int i = 0; i < kTexts; ++i) {
      // Closes after each text, giving back arena memory taken in between, so program and lines
      // mustn't be kept beyond this pass.
      ArenaScope scope;
      uint32_t size = 0, count = 0;
      float height = 0;
      const uint8_t* program = text_compile_markup(uint32_t(kMarkup.size()), &size, kMarkup.data());
      const TextLine* lines =
          text_layout_lines(&count, &height, program, kMarkup.data(), uint32_t(kMarkup.size()), size, 400, p);
      text_build_draw_runs(&g_layer, 100, lines, count, height, program, size, kMarkup.data(), box, box, p, 0);
    }
    benchmark::DoNotOptimize(g_layer.lists[9].count);
  }
  // Still holds the last frame's count, since the layer is cleared at the start of a frame and not
  // at its end.
  state.counters["records"] = double(g_layer.lists[9].count);
}
BENCHMARK(BM_MarkupTexts);

void BM_GlyphStrings(benchmark::State& state) {
  arena_create();
  bind_font();
  TextStyle style;
  text_init_style(&style);
  for (auto _ : state) {
    frame_begin();
    // Pushed anew each frame, after frame_begin has rewound the region, and then shared by all 40
    // strings.
    const TextRun* run = text_push_run(0, 0x98, style, 1, 24.0f, 0);
    for (int i = 0; i < kTexts; ++i)
      text_build_glyph_string(GlyphStringRequest{&g_layer, kPlain.data(), AnchoredPoint{640, 360, 0}, run},
                              uint32_t(kPlain.size()));
    benchmark::DoNotOptimize(g_layer.lists[9].count);
  }
  state.counters["records"] = double(g_layer.lists[9].count);
}
BENCHMARK(BM_GlyphStrings);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BenchTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  if (const double r = times.ratio("BM_MarkupTexts", "BM_GlyphStrings"))
    std::printf("40 markup texts laid out and built vs 40 glyph strings: %.2fx the time\n", r);
  benchmark::Shutdown();
  return 0;
}
