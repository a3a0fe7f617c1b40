// The quad record draw functions, the screen band and a batch of marker
// quads drawn on the gl device through the draw-command and batch classes,
// with a small GLSL pack of the test's own, and compared with a golden
// image.
#include <cmath>
#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "render/draw/builtin_classes.h"
#include "render/device/lifecycle.h"
#include "render/draw/commands.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/instance_batches.h"
#include "render/draw/layer_passes.h"
#include "render/draw/quads.h"
#include "render/shaders/pack.h"
#include "render/device/state_shadow.h"
#include "render/device/vertex_format.h"
#include "render/view/records.h"
#include "support/gpu_gl_fixture.h"
#include "tools/shader_pack/shader_pack_writer.h"
#include "support/renderer_state.h"

namespace {

// Screen layouts pass x and y through as clip space; world layouts go
// through the view-projection in registers 0-3.
const char kScreenVs[] =
    "#version 330 core\nin vec4 a_position0;\nin vec2 a_texcoord0;\nin vec4 a_color0;\n"
    "out vec2 v_uv;\nout vec4 v_colour;\n"
    "void main() { gl_Position = vec4(a_position0.xy, 0.0, 1.0); v_uv = a_texcoord0; v_colour = a_color0; }\n";
// Each of the four registers is one row of the view-projection, so a dot product with the position
// gives one clip component. The position's w is forced to 1, whatever the vertex carries.
const char kWorldVs[] =
    "#version 330 core\nuniform vec4 vs_c[4];\nin vec4 a_position0;\nin vec2 a_texcoord0;\nin vec4 a_color0;\n"
    "out vec2 v_uv;\nout vec4 v_colour;\n"
    "void main() { vec4 p = vec4(a_position0.xyz, 1.0);\n"
    "  gl_Position = vec4(dot(vs_c[0], p), dot(vs_c[1], p), dot(vs_c[2], p), dot(vs_c[3], p));\n"
    "  v_uv = a_texcoord0; v_colour = a_color0; }\n";
const char kColourPs[] =
    "#version 330 core\nin vec2 v_uv;\nin vec4 v_colour;\nout vec4 o_color0;\n"
    "void main() { o_color0 = v_colour; }\n";
// Texture coordinates in red and green, the colour's third channel in blue.
const char kUvPs[] =
    "#version 330 core\nin vec2 v_uv;\nin vec4 v_colour;\nout vec4 o_color0;\n"
    "void main() { o_color0 = vec4(v_uv, v_colour.b, 1.0); }\n";

// Used twice, for the registration in SetUp and in the state words of quad_words; both must name
// the same slot or the draws look up another pack.
constexpr uint32_t kQuadPackSlot = 2;
// The values index the pack's rows, so their order must follow s.rows in SetUp. kPairWorld joins
// the world vertex shader to the texture-coordinate pixel shader, so world quads show their
// coordinates too.
enum : uint32_t { kPairColour, kPairUv, kPairWorld };

// Opaque triangle lists: blend source ONE, destination ZERO, no depth, no cull.
DrawStateWords quad_words(uint32_t format, uint32_t pair) {
  // The format starts at bit 11, the pair at bit 18 and the pack slot at bit 26, so a format must
  // stay below 128 to keep out of the pair's bits. For example, format 5 with kPairUv gives 0x2800
  // | 0x40000 | 0x8000000 = 0x08042800.
  return DrawStateWords{GPU_PT_TRIANGLELIST | 1u << 4, format << 11 | pair << 18 | kQuadPackSlot << 26};
}

// QuadMarker quads of a batch: element = centre (x, y) and colour.
struct QuadMarker {
  float x, y;
  uint32_t colour;
  // Brings the element to 16 bytes, the step by which marker_vertices walks a block.
  uint32_t pad;
};
// Expands the batch's markers into two triangles each, in block order, and returns the number of
// vertices written. max is counted in vertices, not bytes or quads.
uint32_t marker_vertices(void* dst, uint32_t max, InstanceBatch* batch) {
  auto* v = static_cast<ScreenQuadVertex*>(dst);
  uint32_t n = 0;
  // The blocks form a ring whose head sits inside the batch and holds no markers, so the walk ends
  // on coming back to it, and an empty batch gives 0 vertices.
  for (BatchBlock* b = batch->blocks.next; b != &batch->blocks; b = b->next) {
    for (uint32_t at = b->start; at + sizeof(QuadMarker) <= b->used; at += sizeof(QuadMarker)) {
      // A quad is written whole or not at all: a max of 16 stops after 12 vertices.
      if (n + 6 > max) return n;
      const auto* m = reinterpret_cast<const QuadMarker*>(b->address + at);
      // Half the side in clip units, since the screen shader passes x and y through; each marker
      // is 0.12 wide and high.
      const float h = 0.06f;
      const ScreenQuadVertex q[4] = {{m->x - h, m->y - h, 0, 0, m->colour},
                                     {m->x - h, m->y + h, 0, 1, m->colour},
                                     {m->x + h, m->y + h, 1, 1, m->colour},
                                     {m->x + h, m->y - h, 1, 0, m->colour}};
      // The corners run round the quad, so 0 1 2 and 2 3 0 share the diagonal from corner 0 to
      // corner 2.
      for (int c : {0, 1, 2, 2, 3, 0}) v[n++] = q[c];
    }
  }
  return n;
}

class GlQuadDraw : public GlDeviceTest {
 protected:
  void SetUp() override {
    GlDeviceTest::SetUp();
    if (!dev) return;
    ASSERT_TRUE(render_attach_device(dev));
    ShaderPackSource s;
    s.vertex_shaders = {shader_pack_make_payload(0, kScreenVs), shader_pack_make_payload(0, kWorldVs)};
    s.pixel_shaders = {shader_pack_make_payload(1, kColourPs), shader_pack_make_payload(1, kUvPs)};
    // A row names a vertex shader and a pixel shader by their places in the two lists above.
    s.rows = {{0, 0, {}}, {0, 1, {}}, {1, 1, {}}};
    // Ids 1, 2 and 3 lead to rows 0, 1 and 2, and are requested in that same order.
    s.ids = {{1, 0}, {2, 1}, {3, 2}};
    std::string error;
    ASSERT_TRUE(shader_pack_write(s, &pack, &error)) << error;
    ShaderPackDesc desc = {};
    desc.name_hash = 0x51;
    // The description only points at the blob and the ids; both are fixture members, so their
    // storage lasts beyond SetUp.
    desc.blob = pack.data();
    desc.blob_size = pack.size();
    desc.tag = 0xffff;
    desc.request_count = 3;
    desc.requested_ids = ids;
    ASSERT_GE(gfx_register_shader_pack(kQuadPackSlot, desc), 0);
  }
  void TearDown() override {
    if (dev) {
      // The view handed to the stack is a local of the test body and has ended by now, so the
      // stack is emptied before the device is detached.
      gfx_reset_view_stack(nullptr);
      render_detach_device();
    }
    GlDeviceTest::TearDown();
  }
  // The item refers to the record by pointer, so the record must stay alive until the list is
  // drawn.
  void add(const DrawRecord* record) {
    DrawItem item = {};
    item.set_record(record);
    items.push_back(item);
  }
  // Queues one draw function with its arguments; nothing is drawn until the list is submitted. The
  // record's user data carries no type, so Cmd must be the struct that fn reads.
  template <typename Cmd>
  void function(RecordDrawFn fn, uint32_t format, uint32_t pair, const Cmd& cmd) {
    auto* r = static_cast<FunctionCommandRecord*>(arena_alloc(sizeof(FunctionCommandRecord), 16));
    // Arena memory is cleared first so that the fields not set below are zero.
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    r->words = quad_words(format, pair);
    r->draw = fn;
    // The callers pass temporaries, which end with the call, so the record points at a copy in the
    // arena instead.
    auto* copy = static_cast<Cmd*>(arena_alloc(sizeof(Cmd), 16));
    *copy = cmd;
    r->user_data = copy;
    add(&r->bounds.header);
  }

  ArenaScope arena;
  std::vector<uint8_t> pack;
  const uint32_t ids[3] = {1, 2, 3};
  std::vector<DrawItem> items;
};

TEST_F(GlQuadDraw, RecordDrawFunctionsBandAndMarkerBatch) {
  if (!dev) return;
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff202020, 1.0f, 0), GPU_OK);
  ASSERT_EQ(gpu_begin_scene(dev), GPU_OK);
  ViewRecord view = {};
  mat34_identity(&view.camera);
  // The angle is pi/2, so at depth 2 the view reaches 2 units to each side, and a world x of -1.3
  // lands at -0.65 on the screen.
  gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 0.5f, 100.0f));
  gfx_reset_view_stack(&view);

  // Top row: the screen rectangles.
  function(gfx_draw_cmd_rect_uv, 5, kPairUv, RectUvCmd{-0.95f, 0.55f, 0.4f, 0.4f, 0xff0000ffu, 0, 0, 1, 1});
  // The rectangles are 0.4 wide with gaps of 0.1: the first ends at -0.95 + 0.4 = -0.55 and this
  // one starts at -0.45.
  function(gfx_draw_cmd_rect, 4, kPairUv, RectCmd{-0.45f, 0.55f, 0.4f, 0.4f, 1, 0, 0, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
  function(gfx_draw_cmd_rect_colour, 15, kPairUv, RectColourCmd{0.05f, 0.55f, 0.4f, 0.4f, 0.5f, 0xff000000u, 0, 0, 1, 0.5f});
  function(gfx_draw_cmd_text_rect, 5, kPairUv,
           TextRectCmd{{{0.6f, 0.55f}, {0.55f, 0.95f}, {0.95f, 0.95f}, {0.9f, 0.55f}}, {{0, 0}, {0, 1}, {1, 1}, {1, 0}},
                       0xff808080u});
  // Second row: a turned rectangle.
  function(gfx_draw_cmd_rect_rotated, 5, kPairUv, RectRotatedCmd{-0.95f, 0.05f, 0.4f, 0.4f, 0xffffffffu, 0.70710677f, 0.70710677f});
  // Bottom row: world quads 2 in front of the eye.
  function(gfx_draw_cmd_sprite, 16, kPairWorld, SpriteCmd{-1.3f, -1.5f, 2.0f, 0.3f, 0.2f, 0xff000000u, 0.0f});
  function(gfx_draw_cmd_fx_record, 16, kPairWorld, FxQuadCmd{-0.4f, -1.5f, 2.0f, 0.5f, 0.8660254f, 0.3f, 0xffffffffu, 0.0f});
  function(gfx_draw_cmd_beam, 16, kPairWorld, BeamCmd{{0.3f, -1.8f, 2.0f}, {1.6f, -1.2f, 2.0f}, 0.1f, 0xff0000ffu});
  gfx_draw_function_commands(nullptr, 0, items.data(), uint32_t(items.size()));

  // A band across the screen.
  const FrameRegions saved = g_gfx_frame_regions;
  // The band's record is taken from the frame's draw-record region, so a small arena region stands
  // in for it until the band is drawn.
  uint8_t* region = static_cast<uint8_t*>(arena_alloc(1024, 16));
  g_gfx_frame_regions.draw_records_base = region;
  g_gfx_frame_regions.draw_records = {region, region + 1024};
  std::vector<DrawLayer> band_layer(1);
  const DrawStateWords band_words = quad_words(3, kPairColour);
  FunctionCommandRecord* band =
      gfx_push_screen_band(band_layer.data(), 0, band_words.lo, band_words.hi, -0.12f, -0.02f, 0xff00c0c0u);
  ASSERT_NE(band, nullptr);
  items.clear();
  add(&band->bounds.header);
  gfx_draw_function_commands(nullptr, 0, items.data(), 1);
  g_gfx_frame_regions = saved;

  // A batch of marker quads beside the turned rectangle.
  gfx_create_instance_heap(kBatchRegionBytes);
  BatchType type = {};
  type.element_size = sizeof(QuadMarker);
  type.record_count = 1;
  type.index = kBatchTypeUnlisted;
  // The batch has one record, and this function fills its vertices.
  type.vertex_fns[0] = marker_vertices;
  auto* batch = static_cast<InstanceBatch*>(arena_alloc(sizeof(InstanceBatch), 16));
  // Format 5 has to describe ScreenQuadVertex, the layout marker_vertices writes.
  const BatchRecordParams params[2] = {{quad_words(5, kPairColour), 0, {}}, {quad_words(5, kPairColour), 0, {}}};
  gfx_init_instance_batch(batch, &type, params);
  // Four columns by two rows. Marker 5 is in column 1 of row 1, at x = -0.35 + 0.17 = -0.18 and y
  // = 0.35 - 0.2 = 0.15, with grey 0x1f * 6 = 0xba. The brightest is 0x1f * 8 = 0xf8, so no
  // channel carries into the next.
  for (int i = 0; i < 8; i++) {
    // Into the last block while it has room, else a new block.
    BatchBlock* last = batch->blocks.prev;
    QuadMarker* m;
    // In an empty ring prev is the head itself, which has no room to offer, so it is ruled out
    // before its size is looked at.
    if (batch->next && last != &batch->blocks && size_t(last->size - last->used) >= sizeof(QuadMarker)) {
      m = reinterpret_cast<QuadMarker*>(last->address + last->used);
      last->used = uint16_t(last->used + sizeof(QuadMarker));
    } else {
      uint32_t room = 0;
      m = static_cast<QuadMarker*>(gfx_alloc_batch_block(&room, batch));
    }
    ASSERT_NE(m, nullptr);
    *m = QuadMarker{-0.35f + 0.17f * float(i % 4), 0.35f - 0.2f * float(i / 4), 0xff000000u | 0x1f1f1fu * uint32_t(i + 1), 0};
  }
  items.clear();
  add(&batch->records[0].header);
  gfx_batch_draw(nullptr, 0, items.data(), 1);
  // The blocks are given back only after the draw, which still reads the markers from them.
  gfx_reset_instance_batches();

  ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
  expect_golden(read_back_buffer(), "render_quad_routines");
  expect_clean();
}

}  // namespace
