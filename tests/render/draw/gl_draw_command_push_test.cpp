// Sprites and an arc pushed as draw commands and drawn on the gl device
// through the draw-command classes, compared with a golden image. The arc's
// ribbon comes from a straight-strip builder of the test's own (the
// effects' builder lives above the renderer).
#include <cmath>
#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "render/draw/builtin_classes.h"
#include "render/device/lifecycle.h"
#include "render/draw/command_push.h"
#include "render/draw/commands.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/layer_passes.h"
#include "render/shaders/pack.h"
#include "render/device/state_shadow.h"
#include "render/device/vertex_format.h"
#include "render/view/records.h"
#include "support/gpu_gl_fixture.h"
#include "support/renderer_state.h"
#include "tools/shader_pack/shader_pack_writer.h"

namespace {

// Pushes sprites and an arc into draw layers, gathers the resulting records into items, and hands
// those to the function-command and mesh-command draw routines between scene begin and end. The
// fixture lends the renderer its global state first: a shader pack in a fixed slot, a region for
// draw records and a zeroed layer table. The state words built for each command name that same
// slot, which ties the pushed commands to the two shaders here.
const char kPushWorldVs[] =
    "#version 330 core\nuniform vec4 vs_c[4];\nin vec4 a_position0;\nin vec2 a_texcoord0;\nin vec4 a_color0;\n"
    "out vec2 v_uv;\nout vec4 v_colour;\n"
    "void main() { vec4 p = vec4(a_position0.xyz, 1.0);\n"
    "  gl_Position = vec4(dot(vs_c[0], p), dot(vs_c[1], p), dot(vs_c[2], p), dot(vs_c[3], p));\n"
    "  v_uv = a_texcoord0; v_colour = a_color0; }\n";
// The colour, shaded across by the second texture coordinate.
const char kPushColourPs[] =
    "#version 330 core\nin vec2 v_uv;\nin vec4 v_colour;\nout vec4 o_color0;\n"
    "void main() { o_color0 = vec4(v_colour.rgb * (0.6 + 0.4 * v_uv.y), 1.0); }\n";

// Registration in SetUp and the words from push_words must agree on this slot.
constexpr uint32_t kPushPackSlot = 2;

// The format sits from bit 11 and the pack slot from bit 26 of the high word. Format 16 gives
// 0x8000 | 0x08000000 = 0x08008000.
DrawStateWords push_words(uint32_t format) {
  return DrawStateWords{GPU_PT_TRIANGLELIST | 1u << 4, format << 11 | 0u << 18 | kPushPackSlot << 26};
}

// A straight strip of 24-byte vertices (position, u, v, colour) from a to
// b, a.w wide, as the effects' builder writes them.
uint32_t push_ribbon(Vec4 bounds[2], void* vertices, uint32_t room, const ArcDrawParams*, const Vec4& first, const Vec4& second) {
  struct V {
    float x, y, z, u, v;
    uint32_t colour;
  };
  // Room is counted in vertices, like the return value. Too little room returns 0 with the buffer
  // and bounds untouched.
  if (room < 6) return 0;
  auto* out = static_cast<V*>(vertices);
  // The strip reaches first.w above and below the centre line at both ends; second.w is not read.
  // With y = -1 and w = 0.15 the near edge runs from -1.15 to -0.85.
  const V corner[4] = {{first.x, first.y - first.w, first.z, 0, 0, 0xff40c0ffu}, {first.x, first.y + first.w, first.z, 0, 1, 0xff40c0ffu},
                       {second.x, second.y + first.w, second.z, 1, 1, 0xffffffffu}, {second.x, second.y - first.w, second.z, 1, 0, 0xffffffffu}};
  int n = 0;
  // Two triangles share the diagonal from corner 0 to corner 2, to suit the triangle list set in
  // push_words.
  for (int c : {0, 1, 2, 0, 2, 3}) out[n++] = corner[c];
  // The bounds are widened and never reset here, so the caller has to seed them before the call.
  for (const V& v : corner) {
    bounds[0] = Vec4{std::fmin(bounds[0].x, v.x), std::fmin(bounds[0].y, v.y), std::fmin(bounds[0].z, v.z), 0};
    bounds[1] = Vec4{std::fmax(bounds[1].x, v.x), std::fmax(bounds[1].y, v.y), std::fmax(bounds[1].z, v.z), 0};
  }
  return 6;
}

class GlDrawCommandPush : public GlDeviceTest {
 protected:
  void SetUp() override {
    GlDeviceTest::SetUp();
    if (!dev) return;
    ASSERT_TRUE(render_attach_device(dev));
    ShaderPackSource s;
    s.vertex_shaders = {shader_pack_make_payload(0, kPushWorldVs)};
    s.pixel_shaders = {shader_pack_make_payload(1, kPushColourPs)};
    s.rows = {{0, 0, {}}};
    s.ids = {{1, 0}};
    std::string error;
    ASSERT_TRUE(shader_pack_write(s, &pack, &error)) << error;
    ShaderPackDesc desc = {};
    desc.name_hash = 0x53;
    // The descriptor points into pack, a fixture member, so the bytes stay valid after SetUp
    // returns.
    desc.blob = pack.data();
    desc.blob_size = pack.size();
    desc.tag = 0xffff;
    desc.request_count = 1;
    // The requested id 1 is the one entered in s.ids above.
    desc.requested_ids = ids;
    ASSERT_GE(gfx_register_shader_pack(kPushPackSlot, desc), 0);
    saved_regions = g_gfx_frame_regions;
    uint8_t* region = static_cast<uint8_t*>(arena_alloc(16 * 1024, 16));
    g_gfx_frame_regions.draw_records_base = region;
    g_gfx_frame_regions.draw_records = {region, region + 16 * 1024};
    layers = static_cast<DrawLayer*>(arena_alloc(sizeof(DrawLayer) * kDrawLayers, 16));
    // Zeroed lists have a null first pointer, which items_of relies on to find the end.
    std::memset(layers, 0, sizeof(DrawLayer) * kDrawLayers);
    saved_layers = g_gfx_layers;
    // gfx_submit_arc receives a layer number, not a pointer, so its target layer comes from this
    // global table.
    g_gfx_layers = layers;
  }
  void TearDown() override {
    if (dev) {
      g_gfx_layers = saved_layers;
      g_gfx_frame_regions = saved_regions;
      // The view pushed by the test is a local of its body and is gone by now, so the stack must
      // let go of it.
      gfx_reset_view_stack(nullptr);
      render_detach_device();
    }
    GlDeviceTest::TearDown();
  }
  std::vector<DrawItem> items_of(const DrawRecordList& list) {
    std::vector<DrawItem> out;
    // Items keep the list's order; an empty list yields an empty vector.
    for (const DrawRecord* r = list.first; r; r = r->next) {
      DrawItem item = {};
      item.set_record(r);
      out.push_back(item);
    }
    return out;
  }
  ArenaScope arena;
  std::vector<uint8_t> pack;
  const uint32_t ids[1] = {1};
  FrameRegions saved_regions;
  DrawLayer* layers = nullptr;
  DrawLayer* saved_layers = nullptr;
};

TEST_F(GlDrawCommandPush, SpritesAndAnArc) {
  if (!dev) return;
  ASSERT_EQ(gpu_begin_scene(dev), GPU_OK);
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff202020, 1.0f, 0), GPU_OK);
  ViewRecord view = {};
  mat34_identity(&view.camera);
  gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 0.5f, 100.0f));
  gfx_build_view(&view);
  gfx_reset_view_stack(&view);
  // Three sprites 3 in front, of three sizes and colours.
  const DrawStateWords sprite = push_words(16);
  const uint32_t colours[3] = {0xffff4040u, 0xff40ff40u, 0xff4040ffu};
  // The centres land at x = -1.6, 0 and 1.6, with sizes 0.2, 0.35 and 0.5.
  for (int i = 0; i < 3; i++)
    ASSERT_NE(gfx_push_sprite_command(&layers[5], 1, sprite.lo, sprite.hi, 0.0f,
                                      Vec4{-1.6f + 1.6f * float(i), 1.0f, 3.0f, 1}, 0.2f + 0.15f * float(i),
                                      colours[i]),
              nullptr);
  // An arc below them; an arc with a layer outside the table pushes nothing.
  const DrawStateWords arc = push_words(15);
  ArcDrawParams params{arc.lo, arc.hi, 7, 1};
  Mat34 frame;
  mat34_identity(&frame);
  ASSERT_NE(gfx_submit_arc(&params, Vec4{-2, -1, 3, 0.15f}, frame, Vec4{2, -0.5f, 3, 0}, push_ribbon), nullptr);
  // Just the layer differs from the accepted arc, so a null result can be put down to it.
  ArcDrawParams outside = params;
  outside.layer = 24;
  EXPECT_EQ(gfx_submit_arc(&outside, Vec4{-2, -1, 3, 0.15f}, frame, Vec4{2, -0.5f, 3, 0}, push_ribbon), nullptr);
  // The lists are read after the pushes, since an item vector does not follow later additions.
  std::vector<DrawItem> sprites = items_of(layers[5].lists[GFX_CLASS_FUNCTION_COMMANDS]);
  std::vector<DrawItem> arcs = items_of(layers[7].lists[GFX_CLASS_MESH_COMMANDS]);
  ASSERT_EQ(sprites.size(), 3u);
  ASSERT_EQ(arcs.size(), 1u);
  gfx_draw_function_commands(nullptr, 0, sprites.data(), uint32_t(sprites.size()));
  gfx_draw_mesh_commands(nullptr, 0, arcs.data(), uint32_t(arcs.size()));
  ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
  const GlImage image = read_back_buffer();
  expect_golden(image, "sprites_and_arc");
  expect_clean();
}

}  // namespace
