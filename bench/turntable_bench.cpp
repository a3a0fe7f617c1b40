// The turntable toy's share of a 60 Hz frame (target <= 1% each): two decks
// of two stems (60 s, 16-bit mono at 24 kHz, in memory) scratched back and
// forth every half second while the offline mixer renders a sixtieth of a
// second of audio; and a frame of the toy on the recording device: the
// decks' update, the draw of the table's model (content/models/turntable,
// bound on that device as the game binds it: its posed parts' draw records)
// and both displays built and drawn, their lines laid out in a stand-in dot
// font of the same build (5 x 7 glyphs on one 1-bit page).
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio/engine.h"
#include "audio/music/transport.h"
#include "audio/sounds/event_slots.h"
#include "audio/sounds/slots.h"
#include "audio/voices/samples.h"
#include "audio/voices/source_voices.h"
#include "audio/voices/stream_user.h"
#include "audio/voices/update.h"
#include "bench_models.h"
#include "bench_times.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "data_tables/play/song_tables.h"
#include "env/display/dot_grid.h"
#include "frontend/turntable/turntable.h"
#include "recording_renderer.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/records.h"
#include "render/mesh/mesh_records.h"
#include "render/mesh/model_records.h"
#include "stem_record.h"
#include "tools/font_baker/font_writer.h"
#include "ui/text/dot_text.h"
#include "ui/text/font_component.h"
#include "ui/text/font_record.h"
#include "ui/text/fonts.h"

namespace {

constexpr uint32_t kRate = 24000;
constexpr uint32_t kSeconds = 60;
constexpr uint32_t kFrames = kRate * kSeconds;
constexpr float kDt = 1.0f / 60.0f;
constexpr uint32_t kOutFrames = 800;  // a sixtieth of a second at 48 kHz

std::vector<uint8_t> sample_record(bool reversed) {
  std::vector<int16_t> pcm(kFrames);
  for (uint32_t i = 0; i < kFrames; ++i) {
    const uint32_t n = reversed ? kFrames - 1 - i : i;
    pcm[i] = int16_t(6000.0 * std::sin(n * 0.031) + 3000.0 * std::sin(n * 0.0071));
  }
  return bench_sample_record(pcm, kRate, false);
}

// Forward sample 0, its reversed copy 1.
const uint8_t kStemDef[] = {0x01, 1, 0, 0, 0x01, 0, 0, 0, 1, 0, 0, 0};
const SongInfo kSong{{19, 18, 0, 0}, 8, 6.6666665f, 4.0f, 0};
const LevelDescriptor kLevel{&kSong, nullptr, nullptr, 0x01, 0x02, 0.0f, 0, {-1, -1, -1}};

struct DeckAudio {
  std::vector<uint8_t> rows[2] = {sample_record(false), sample_record(true)};
  void open() {
    snd_reset_samples();
    snd_events_init(1);
    snd_voices_init();
    snd_reset_slots();
    snd_stream_cache_open();
    snd_engine_open_sink(MIX_SINK_OFFLINE, 48000, 2);
    for (auto& row : rows) snd_set_sample_memory(snd_register_sample(row.data(), row.size()));
    const int32_t ev = snd_event_for_definition(kStemDef, sizeof kStemDef, 8, 0);
    snd_alloc_event_slots();
    snd_bind_slot(19, ev, 1.0f, 1.0f);
    snd_bind_slot(18, ev, 1.0f, 1.0f);
    fe_tt_reset();
    for (uint32_t d = 0; d < 2; ++d) music_transport_start(&g_tt.decks[d].transport, &kLevel);
  }
  void close() {
    fe_tt_reset();
    snd_voices_shutdown();
    snd_engine_close();
    snd_stream_cache_close();
  }
  // One frame: deck 0 scratched, reversing every half second; deck 1 plays.
  void step(uint32_t frame) {
    const float axis = (frame / 30) % 2 ? -0.9f : 0.9f;
    music_deck_scratch_input(&g_tt.decks[0].transport, frame % 120 < 90 ? axis : 0.0f);
    for (TtDeck& d : g_tt.decks) music_update_deck_transport(&d.transport, kDt);
  }
};

void BM_TwoDecksScratchedMixing(benchmark::State& state) {
  DeckAudio audio;
  audio.open();
  std::vector<float> out(kOutFrames * 2);
  uint32_t frame = 0;
  float peak = 0.0f;
  for (auto _ : state) {
    audio.step(frame++);
    snd_begin_operation_set();
    snd_update_instances(kDt);
    snd_update_voices();
    snd_commit_operation_set();
    mix_render(out.data(), kOutFrames);
    peak = std::fmax(peak, std::fabs(out[frame % out.size()]));
  }
  state.counters["peak"] = peak;  // the decks were heard
  audio.close();
}
BENCHMARK(BM_TwoDecksScratchedMixing)->Unit(benchmark::kMicrosecond);

// The stand-in dot font: printable ASCII in 5 x 7 glyphs 6 pixels apart on
// one 1-bit page, each glyph's box lit.
constexpr uint32_t kDotAtlasWidth = 576, kDotAtlasHeight = 8;
constexpr AssetKey kDotPageKey{kFontBitPageNamespace, 1};

std::vector<uint8_t>& dot_font_glyphs() {
  static std::vector<uint8_t> glyphs = [] {
    BakedFont f;
    f.first_char = ' ';
    BakedRow r;
    r.ascent = 7;
    r.descent = 1;
    r.line_height = 9;
    r.atlas_width = kDotAtlasWidth;
    r.atlas_height = kDotAtlasHeight;
    r.kind = 0;
    for (uint16_t c = 0; c < 95; ++c) {
      f.char_map.push_back(c);
      r.glyphs.push_back(BakedGlyph{uint16_t(6 * c), 0, 5, 7, 0, 7 * 16, 6 * 16, 0, {}});
    }
    f.rows = {r};
    return font_write_glyph_data(f);
  }();
  return glyphs;
}

// The page's row, beside the model's rows in the global database.
void add_dot_font_page(AdbSource* db, Bytes* file) {
  std::vector<uint8_t> coverage(kDotAtlasWidth * kDotAtlasHeight, 0);
  for (uint32_t y = 0; y < 7; ++y)
    for (uint32_t x = 0; x < kDotAtlasWidth; ++x) coverage[y * kDotAtlasWidth + x] = x % 6 < 5 ? 255 : 0;
  AdbTableSource t{record_type_hash(kFontBitPageType), {kDotPageKey}, {}, {}, {}, {}};
  t.columns = {adb_pack_offsets(0, file, {font_bit_image_descriptor(kDotAtlasWidth, kDotAtlasHeight)}, 4),
               adb_pack_offsets(0, file, {font_bit_image_rows(coverage, kDotAtlasWidth, kDotAtlasHeight)}, 4)};
  db->tables.push_back(t);
}

// The font in the dot text's slot with its page's row, as a font record
// binds a 1-bit font, and the dot text's layout as the game sets it.
bool bind_dot_font() {
  const AssetRowHandle page = adb_find_typed(&g_global_db, kDotPageKey, kFontBitPageType);
  const std::vector<uint8_t>& glyphs = dot_font_glyphs();
  if (!page || text_bind_font(kFontKeys[kDotTextFontSlot - 1].key, glyphs.data(), glyphs.size(), 1, nullptr) !=
                   kDotTextFontSlot)
    return false;
  g_font_slots[kDotTextFontSlot].rows[0].pages[0] = 0;
  g_font_slots[kDotTextFontSlot].rows[0].pages[1] = page.bits;
  env_set_dot_text_layout(text_layout_dot_glyphs);
  FontBitPage bits;
  return text_font_bit_page(&g_global_db, kDotTextFontSlot, 0, 0, &bits);
}

// The recording device with the frame's own layers, and the turntable's
// model rows and the dot font bound on it; null when they are all there,
// else what failed.
const char* start_turntable_frames() {
  static BenchModelRows rows;
  static const char* failure = []() -> const char* {
    if (const char* failed = bench_start_recording_renderer()) return failed;
    gfx_init_frame_regions();
    gfx_init_frame_layers(gfx_get_frame_block());
    g_gfx_layers = gfx_get_frame_block()->layers;
    std::string error;
    const std::string text = bench_content_models({"turntable"});
    if (text.empty() || !rows.make(text, "turntable.model", &error, add_dot_font_page))
      return "the turntable model was refused";
    rows.bind();
    if (gfx_count_bound_models() != 1) return "the turntable model did not bind";
    if (!bind_dot_font()) return "the dot font did not bind";
    return nullptr;
  }();
  return failure;
}

void BM_TurntableFrame(benchmark::State& state) {
  if (const char* failed = start_turntable_frames()) {
    state.SkipWithError(failed);
    return;
  }
  DeckAudio audio;
  audio.open();
  fe_tt_bind();  // the screen's bind hook: the model row and its nodes by name
  if (!g_tt.model || g_tt.decks[1].nodes[kTtNodeDisplay] == kTtNoNode) {
    audio.close();
    state.SkipWithError("the turntable's model or its nodes were not found");
    return;
  }
  fe_tt_enter();
  g_tt.choice_pending = 0;
  // Both decks hold a track of the toy's list, so that their displays show
  // its time and speed lines and meters.
  for (uint32_t d = 0; d < 2; ++d) {
    g_tt.decks[d].track = uint8_t(d);
    g_tt.decks[d].length = float(kSeconds);
    g_tt.decks[d].playing = 1;
  }
  g_frame_state.dt = kDt;
  uint32_t frame = 0, records = 0;
  for (auto _ : state) {
    const ArenaScope scope;
    audio.step(frame++);
    fe_tt_update_decks(kDt);
    fe_tt_draw();  // the table's parts, and both displays built and drawn
    // The frame's end, as the renderer runs it, is not in the time.
    state.PauseTiming();
    gfx_count_layer_records(g_gfx_layers, kDrawLayers);
    records = gfx_count_records_masked(g_gfx_layers, ~uint64_t(0));
    gfx_draw_records_frame_step(frame);
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    gfx_discard_dynamic_buffers();
    state.ResumeTiming();
  }
  // The model's meshes, and the draw records a frame queued (its parts and
  // the displays' dots).
  state.counters["meshes"] = double(gfx_count_ready_meshes());
  state.counters["records"] = double(records);
  // Deck 0's display: its lines' and meters' lit dots.
  std::vector<uint32_t> bits(kTtDisplayWords, 0u);
  fe_tt_build_display(0, bits.data());
  uint32_t lit = 0;
  for (uint32_t w : bits) lit += uint32_t(std::popcount(w));
  state.counters["dots"] = double(lit);
  audio.close();
}
BENCHMARK(BM_TurntableFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  BenchTimes times;
  bench_run_drawing(&argc, argv, &times);
  bench_print_frame_shares(times, {"BM_TwoDecksScratchedMixing", "BM_TurntableFrame"}, 1.0);
  benchmark::Shutdown();
  return 0;
}
