// A menu frame of 40 panels (a body with its frame ring, three boxes, two
// soft shapes and a short text each) drawn through the UI calls and the
// frame's draw items, against the same quads and glyphs drawn with the same
// programs and constants by plain device calls from one vertex buffer made
// beforehand. Prints the ratio after the usual table.
//
// Without a display the benchmark draws offscreen on Mesa's llvmpipe.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "bench/bench_font.h"
#include "bench/bench_times.h"
#include "bench/gl_bench_device.h"
#include "core/memory/arena.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/state_shadow.h"
#include "render/device/vertex_format.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/layer_passes.h"
#include "render/mesh/draw_loop.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/textures/table.h"
#include "support/renderer_state.h"
#include "tools/font_baker/font_writer.h"
#include "ui/text/fonts.h"
#include "ui/text/glyph_runs.h"
#include "ui/text/draw.h"
#include "ui/draw/calls.h"
#include "ui/draw/items.h"
#include "ui/panels/shading.h"
#include "ui/panels/panel_text.h"

namespace {

// Draws one scene of panels in two ways and times each up to the end of the GPU's work. A single
// Scene, built on first use, holds the device, the panels' places and, for the plain way, a vertex
// buffer with its constants. frame_ui queues its calls anew each frame and then draws their layer,
// while frame_plain only binds and draws what make_plain prepared. The plain benchmark sets device
// state behind the state shadow, so it restores the defaults after its loop. main divides the
// first time by the second.
constexpr uint32_t kWidth = 1280, kHeight = 720;
constexpr int kPanels = 40;
// Rects with these anchors are measured from the screen's centre, so x runs from -640 to 640 and y
// from -360 to 360.
constexpr uint8_t kMiddle = kAnchorScreen | kAnchorHCentre | kAnchorVCentre;
const char kText[] = "ab ba";
// The text has five characters, but the space gets no quad in the plain way, which leaves four.
constexpr uint32_t kGlyphs = 4;

const UiShapeStyle kRounded{{0.02f, 0.3f, 1.0f, 1, 1, 1, 1, 0, 0, 0, 0}};
constexpr uint32_t kBoxWords[2] = {0x914, 0x4787800};

// Kept for the whole run, because the font binding is given a pointer into these bytes.
std::vector<uint8_t> g_font;
void bind_font() {
  g_font = bench_ascii_font();
  text_bind_font(kFontKeys[0].key, g_font.data(), g_font.size(), 0, nullptr);
}

// One panel's geometry, computed once and read by both ways. A box is its lower left corner with a
// size, while a shape is left, top, right, bottom.
struct PanelPlace {
  UiPanelFrame frame;
  AnchoredRect text_rect;
  float boxes[3][4];   // x, y, width, height (NDC)
  float shapes[2][4];  // NDC rects
};

struct Scene {
  GpuRuntime* rt = nullptr;
  GpuDevice* dev = nullptr;
  GpuQuery done = {};
  UiPanelStyle style{};
  TextParams params{};
  std::vector<PanelPlace> places;
  // The plain way's vertex buffer and what it draws.
  GpuVertexBuffer vb = {};
  // Byte offsets of the sections in vb. The draws divide them by the vertex stride to get a first
  // vertex, so each must be a multiple of its section's stride.
  uint32_t offset_body = 0, offset_ring = 0, offset_boxes = 0, offset_shapes = 0, offset_glyphs = 0;
  std::vector<UiPanelConstants> panel_constants;
  std::vector<UiSoftBoxConstants> soft_constants;
  bool ok = false;

  // Builds the device, the renderer's tables and the panels in that order. A failure returns early
  // with ok still false, and the benchmarks then skip themselves.
  bool make() {
    if (!bench_create_gl_device(kWidth, kHeight, &rt, &dev)) return false;
    gpu_create_query(dev, GPU_QUERY_EVENT, &done);
    if (!render_attach_device(dev)) return false;
    gfx_init_frame_regions();
    gfx_init_frame_layers(gfx_get_frame_block());
    g_gfx_layers = gfx_get_frame_block()->layers;
    gfx_register_proshade_pack();
    tex_table_init(kTexFirstDynamicId);
    tex_make_default_texture();
    gfx_clear_draw_classes();
    gfx_register_builtin_classes();
    text_register_text_class();
    ui_compute_screen_metrics(&g_ui_screen, float(kWidth), float(kHeight), 0, 0, float(kWidth) / float(kHeight));
    text_clear_font_slots();
    bind_font();
    style = kFeStyleFront;
    style.emitters[0] = style.emitters[1] = style.emitters[2] = nullptr;
    params.font = 0;
    params.size = AnchoredSpan{24, 0, 0};
    params.blend = 0x098;
    text_init_style(&params.style);
    place_panels();
    // The query made above is checked only here; without it the vertex buffer is not built either.
    ok = done && make_plain();
    return ok;
  }

  // Eight columns of five panels, each 140 x 120 units, fully open.
  void place_panels() {
    for (int i = 0; i < kPanels; ++i) {
      // Panel 9 is in column 1 of row 1, so its centre is (-400, -140). The columns leave gaps of
      // 20 units, as do the rows, and the outermost edges at 630 and 340 stay on the screen.
      const float cx = -560.0f + 160.0f * float(i % 8), cy = -280.0f + 140.0f * float(i / 8);
      const AnchoredRect rect{cx - 70, cy - 60, cx + 70, cy + 60, kMiddle, kMiddle};
      UiPanel p;
      ui_init_panel(&p, uint32_t(i) + 1, 100.0);
      ui_update_panel_clock(100.0, std::numeric_limits<double>::infinity(), &p, style);
      PanelPlace place{};
      AnchoredRect out;
      // The frame is filled once here, so neither way has the panel's clock or layout in its time.
      ui_fill_panel_frame(&place.frame, rect, &out, p, style, false, 0);
      const float* n = place.frame.ndc;
      // ndc holds left, top, right, bottom with y upwards, hence top minus bottom for a positive
      // height.
      const float w = n[2] - n[0], h = n[1] - n[3];
      // The boxes start at 0.1, 0.38 and 0.66 of the width and are 0.22 wide, so they don't touch
      // and the last ends at 0.88.
      for (int b = 0; b < 3; ++b)
        place.boxes[b][0] = n[0] + w * (0.1f + 0.28f * float(b)), place.boxes[b][1] = n[3] + h * 0.55f,
        place.boxes[b][2] = w * 0.22f, place.boxes[b][3] = h * 0.3f;
      // The shapes span 0.1 to 0.45 and 0.55 to 0.9 of the width, and end at 0.45 of the height,
      // below the boxes that begin at 0.55.
      for (int s = 0; s < 2; ++s) {
        place.shapes[s][0] = n[0] + w * (0.1f + 0.45f * float(s));
        place.shapes[s][1] = n[3] + h * 0.45f;
        place.shapes[s][2] = place.shapes[s][0] + w * 0.35f;
        place.shapes[s][3] = n[3] + h * 0.1f;
      }
      place.text_rect = AnchoredRect{cx - 60, cy - 55, cx + 60, cy - 20, kMiddle, kMiddle};
      places.push_back(place);
    }
  }

  // The UI way: the calls queue their items, the layer is drawn.
  void frame_ui() {
    // Marks the record memory before the calls queue into it, so that the frame can give back all
    // it took.
    void* mark = gfx_draw_records_top();
    const float uv[4] = {0, 0, 1, 1};
    const float colour[4] = {0.9f, 0.5f, 0.2f, 1.0f};
    const float no_offset[2] = {0, 0};
    const AnchoredRect screen{-640, -360, 640, 360, kMiddle, kMiddle};
    for (const PanelPlace& p : places) {
      ui_draw_panel(p.frame, 0, nullptr, false);
      for (const auto& b : p.boxes)
        ui_draw_box(p.frame, 0, nullptr, kBoxWords[0], kBoxWords[1], b[0], b[1], b[2], b[3], 0, uv, 0xffc0c0c0u);
      for (const auto& s : p.shapes)
        ui_queue_shape(kRounded, s, no_offset, p.frame, 0, 0x914, 0x4000800, colour, 0);
      // sizeof counts the closing zero, so one is taken off to pass five characters.
      ui_draw_text_in_rect(uint32_t(sizeof kText - 1), kText, p.text_rect, p.frame, 0, params, screen);
    }
    gfx_discard_dynamic_buffers();
    gpu_begin_scene(dev);
    gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET, 0xff202830, 1.0f, 0);
    gfx_push_translucent_state();
    ui_draw_layer_items(22);
    gfx_pop_state();
    gpu_end_scene(dev);
    // Waiting inside the timed frame makes the GPU's work count, as in frame_plain.
    finish();
    // The lists go first, since they link records in the memory released next.
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    gfx_release_draw_records_from(mark);
  }

  // The same vertices written once: per panel the centre, the four ring
  // quads, three boxes, two shapes and the glyph quads.
  bool make_plain() {
    std::vector<uint8_t> bytes;
    // Appends a quad, given as left, top, right, bottom, as two triangles of six vertices. Only
    // the first stride bytes of each vertex are kept: 8 for a position alone, 24 with depth,
    // texture coordinates and colour.
    auto quad = [&](uint32_t stride, const float values[4], bool depth_uv_colour) {
      const float c[4][2] = {{values[0], values[1]}, {values[0], values[3]}, {values[2], values[3]}, {values[2], values[1]}};
      for (int k : {0, 1, 2, 2, 3, 0}) {
        uint8_t v[24] = {};
        std::memcpy(v, c[k], 8);
        if (depth_uv_colour) {
          // Depth is 0; u is 1 at the right corners 2 and 3, v is 1 at the bottom corners 1 and 2,
          // so the texture starts at the top left.
          const float uvw[3] = {0, float(k == 2 || k == 3), float(k == 1 || k == 2)};
          std::memcpy(v + 8, uvw, 12);
          const uint32_t colour = 0xffc0c0c0u;
          std::memcpy(v + 20, &colour, 4);
        }
        bytes.insert(bytes.end(), v, v + stride);
      }
    };
    // Sized for the ring's four quads; the centre part uses only the first.
    float rects[4][4], uvs[4][4];
    offset_body = 0;
    for (const PanelPlace& p : places) {
      ui_build_frame_quads(p.frame, UiFramePart::kCentre, rects, uvs);
      // Frame quads come as a corner and a size, and are turned into the two opposite corners that
      // quad takes.
      const float r[4] = {rects[0][0], rects[0][1], rects[0][0] + rects[0][2], rects[0][1] + rects[0][3]};
      quad(8, r, false);
    }
    offset_ring = uint32_t(bytes.size());
    for (const PanelPlace& p : places) {
      ui_build_frame_quads(p.frame, UiFramePart::kRing, rects, uvs);
      for (auto& q : rects) {
        const float r[4] = {q[0], q[1], q[0] + q[2], q[1] + q[3]};
        quad(8, r, false);
      }
    }
    // The body takes 40 * 6 * 8 = 1920 bytes and the ring 7680, so the boxes start at 9600. That
    // is 400 vertices of 24 bytes exactly; a section added before this one must keep it a multiple
    // of 24.
    offset_boxes = uint32_t(bytes.size());
    for (const PanelPlace& p : places)
      for (const auto& b : p.boxes) {
        // From lower left corner and size to left, top, right, bottom.
        const float r[4] = {b[0], b[1] + b[3], b[0] + b[2], b[1]};
        quad(24, r, true);
      }
    offset_shapes = uint32_t(bytes.size());
    for (const PanelPlace& p : places)
      for (const auto& s : p.shapes) quad(8, s, false);
    // Glyphs: 8-byte vertices of 16-bit eighth pixels and atlas coordinates.
    offset_glyphs = uint32_t(bytes.size());
    for (const PanelPlace& p : places)
      for (uint32_t g = 0; g < kGlyphs; ++g) {
        // An NDC of 1 becomes 2560 across and 1440 down the height, so positions on the screen fit
        // 16 bits.
        const int16_t x = int16_t((p.frame.ndc[0] + 0.02f + 0.02f * float(g)) * 4.0f * float(kWidth) * 0.5f);
        const int16_t y = int16_t((p.frame.ndc[1] - 0.05f) * 4.0f * float(kHeight) * 0.5f);
        const int16_t c[4][4] = {{x, y, 0, 0}, {x, int16_t(y - 160), 0, 320}, {int16_t(x + 80), int16_t(y - 160), 192, 320},
                                 {int16_t(x + 80), y, 192, 0}};
        for (int k : {0, 1, 2, 2, 3, 0}) {
          const uint8_t* v = reinterpret_cast<const uint8_t*>(c[k]);
          bytes.insert(bytes.end(), v, v + 8);
        }
      }
    if (gpu_failed(gpu_create_vertex_buffer(dev, uint32_t(bytes.size()), GPU_USAGE_WRITEONLY, GPU_POOL_MANAGED, &vb)))
      return false;
    void* p = nullptr;
    gpu_lock_vertex_buffer(dev, vb, 0, 0, 0, &p);
    std::memcpy(p, bytes.data(), bytes.size());
    gpu_unlock_vertex_buffer(dev, vb);
    // Stored in panel order, with two soft entries per panel, because frame_plain finds them by
    // index: shape s of panel i is at i * 2 + s.
    for (const PanelPlace& pl : places) {
      UiPanelConstants k;
      ui_compute_panel_constants(pl.frame, style.body, &k);
      panel_constants.push_back(k);
      for (const auto& s : pl.shapes) {
        UiSoftBoxConstants b{};
        ui_soft_box_constants(s, kRounded.values, g_ui_screen.aspect, float(kHeight) * 0.5f, &b);
        soft_constants.push_back(b);
      }
    }
    return true;
  }

  // Binds a shader pair with the declaration and stride of one vertex format. The stream always
  // starts at byte 0, so a draw's first vertex is counted in that format's stride from the start
  // of vb.
  void use_pair(uint32_t pair, uint32_t format) {
    const ShaderPackRecord* pack = gfx_shader_pack(kProShadePackSlot);
    const ShaderPair& p = pack->pairs[pair];
    gpu_set_vertex_shader(dev, p.vertex_shader);
    gpu_set_pixel_shader(dev, p.pixel_shader);
    gpu_set_vertex_decl(dev, g_gfx_vertex_formats[format].decl);
    gpu_set_stream_source(dev, 0, vb, 0, gfx_vertex_format_stride(int(format)));
  }

  // The plain way: the same programs, constants and quads, one draw per item.
  void frame_plain() {
    gpu_begin_scene(dev);
    gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET, 0xff202830, 1.0f, 0);
    gpu_set_render_state(dev, GPU_RS_ALPHABLENDENABLE, 1);
    // Source colour is added as it is and the target is scaled by one minus source alpha, which
    // suits colours already multiplied by alpha.
    gpu_set_render_state(dev, GPU_RS_SRCBLEND, GPU_BLEND_ONE);
    gpu_set_render_state(dev, GPU_RS_DESTBLEND, GPU_BLEND_INVSRCALPHA);
    const float white[4] = {1, 1, 1, 1};
    for (int i = 0; i < kPanels; ++i) {
      const UiPanelFrame& f = places[size_t(i)].frame;
      const float w = f.ndc[2] - f.ndc[0], h = f.ndc[1] - f.ndc[3];
      // Scale and offset that take an NDC position to 0..1 within the panel: x at the left edge
      // gives 0, and y at the bottom edge gives 1.
      const float map[4] = {1.0f / w, -1.0f / h, -f.ndc[0] / w, f.ndc[1] / h};
      use_pair(kUiPairPanelBody, 1);
      gpu_set_ps_constants(dev, kUiPanelFirstRegister, &panel_constants[size_t(i)].frame[0].x, kUiPanelRegisterCount);
      gpu_set_vs_constants(dev, kUiPanelUvRegister, map, 1);
      gpu_draw(dev, GPU_PT_TRIANGLELIST, offset_body / 8 + uint32_t(i) * 6, 2);
      // The ring sets no constants of its own and uses those set for the body, so it must follow
      // that draw.
      use_pair(kUiPairPanelTop, 1);
      gpu_draw(dev, GPU_PT_TRIANGLELIST, offset_ring / 8 + uint32_t(i) * 24, 8);
      use_pair(kUiPairBoxGlow, 15);
      // Box 1 of panel 2 starts at vertex 400 + (2 * 3 + 1) * 6 = 442.
      for (uint32_t b = 0; b < 3; ++b) gpu_draw(dev, GPU_PT_TRIANGLELIST, offset_boxes / 24 + (uint32_t(i) * 3 + b) * 6, 2);
      use_pair(kUiPairShapeRounded, 1);
      for (uint32_t s = 0; s < 2; ++s) {
        const UiSoftBoxConstants& k = soft_constants[size_t(i) * 2 + s];
        gpu_set_vs_constants(dev, kUiSoftBoxMapRegister, &k.map.x, 1);
        gpu_set_ps_constants(dev, kUiSoftBoxColourRegister, white, 1);
        gpu_set_ps_constants(dev, kUiSoftBoxFirstShapeRegister, &k.inner.x, 3);
        gpu_draw(dev, GPU_PT_TRIANGLELIST, offset_shapes / 8 + (uint32_t(i) * 2 + s) * 6, 2);
      }
      use_pair(kTextFirstPair + 1, kTextVertexFormat);
      // Four glyphs are 24 vertices, drawn as eight triangles in one call.
      gpu_draw(dev, GPU_PT_TRIANGLELIST, offset_glyphs / 8 + uint32_t(i) * kGlyphs * 6, kGlyphs * 2);
    }
    gpu_end_scene(dev);
    finish();
  }

  // Puts an event at the end of the commands and spins until the GPU has passed it. Without this
  // the time would cover little more than handing the commands over. A result other than not
  // ready, a failure included, ends the wait.
  void finish() {
    gpu_issue_query(dev, done, GPU_ISSUE_END);
    while (gpu_query_data(dev, done, nullptr, 0, GPU_GETDATA_FLUSH) == GPU_NOT_READY) {
    }
  }
};

Scene& scene() {
  static Scene s;
  // The static initialiser runs make once for both benchmarks, and a failed attempt is not
  // repeated.
  static const bool made = s.make();
  (void)made;
  return s;
}

void BM_UiPanelCalls(benchmark::State& state) {
  Scene& s = scene();
  if (!s.ok) {
    state.SkipWithError("no OpenGL device");
    return;
  }
  for (auto _ : state) s.frame_ui();
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
// Wall time is used because the wait for the GPU need not show as CPU time. It also adds
// "/real_time" to the name, which main relies on.
BENCHMARK(BM_UiPanelCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainDeviceCalls(benchmark::State& state) {
  Scene& s = scene();
  if (!s.ok) {
    state.SkipWithError("no OpenGL device");
    return;
  }
  for (auto _ : state) s.frame_plain();
  // The device's state shadow no longer matches what was set behind it.
  gfx_apply_default_states();
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainDeviceCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  BenchTimes times;
  bench_run_drawing(&argc, argv, &times);
  // The names must match the registered ones with their suffix, or the times are not found.
  const double ui = times.of("BM_UiPanelCalls/real_time"), plain = times.of("BM_PlainDeviceCalls/real_time");
  // Both times are divided by below, so the line is printed only when both are above zero. They
  // are in milliseconds: 4 ms gives 250 frames/s.
  if (ui > 0 && plain > 0)
    std::printf("%d panels (body and ring, 3 boxes, 2 shapes, a text): %.1f frames/s through the UI calls, %.1f by "
                "plain device calls: %.2fx the time\n",
                kPanels, 1000.0 / ui, 1000.0 / plain, ui / plain);
  benchmark::Shutdown();
  return 0;
}
