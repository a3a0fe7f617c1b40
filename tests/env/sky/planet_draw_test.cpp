// Planets on the recording device: the commands a submit pushes, the words
// they carry, and the draw of body and shell: nothing behind the camera, the
// segment count held between its limits, one strip per pass.
#include <gtest/gtest.h>

#include <vector>

#include "core/memory/arena.h"
#include "env/sky/planet_draw.h"
#include "env/sky/planet_mesh.h"
#include "env/sky/element_draw.h"
#include "env/sky/elements.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/state_shadow.h"
#include "render/draw/commands.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/draw/layer_passes.h"
#include "render/draw/records.h"
#include "render/render_fixture.h"
#include "render/view/records.h"

namespace {

// Runs planet, sky mesh and star layer draws against a recording device and checks return values,
// command words and logged calls in place of pixels. SetUp places a camera at the origin, provides
// a 64 KiB record region, registers the packs and planet kinds, then opens a scene and clears the
// log. Cases either look at what a submit put in a layer, or bind a command's words with enter,
// run its draw routine and read the result back through indexed_draws. The record region and
// planet kinds are global, so TearDown restores or forgets them.
struct PlanetDraw : RenderFixture {
  ViewRecord view = {};
  DrawLayer layer = {}, shell_layer = {};
  FrameRegions saved_regions = {};
  ArenaMark kinds_mark{};

  void SetUp() override {
    RenderFixture::SetUp();
    saved_regions = g_gfx_frame_regions;
    auto* region = static_cast<uint8_t*>(arena_alloc(1 << 16, 16));
    g_gfx_frame_regions.draw_records_base = region;
    g_gfx_frame_regions.draw_records = {region, region + (1 << 16)};
    mat34_identity(&view.camera);
    gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 1.0f, 1000.0f));
    gfx_reset_view_stack(&view);
    gfx_create_builtin_vertex_formats();
    gfx_register_proshade_pack();
    gfx_register_planet_pack();
    // Forgotten first so that registration starts afresh, whatever an earlier test left behind.
    env_forget_planet_kinds();
    env_register_planet_kinds();
    gpu_begin_scene(dev());
    gpu_rec_clear_log(dev());
  }
  void TearDown() override {
    gpu_end_scene(dev());
    env_forget_planet_kinds();
    g_gfx_frame_regions = saved_regions;
    RenderFixture::TearDown();
  }
  // A record of kind `k` at distance z on the view axis with radius r.
  PlanetDrawRecord record_of(uint32_t third_index, float z_value, float record) {
    PlanetDrawRecord rec{};
    rec.desc = &kPlanetDescs[third_index];
    rec.kind = env_planet_kind(third_index);
    // A uniform scale by the radius with the centre in the last column: z 50 and radius 5 cover
    // depths 45 to 55.
    rec.transform = Mat34{{{record, 0, 0, 0}, {0, record, 0, 0}, {0, 0, record, z_value}}};
    rec.light = Vec4{1, 0, 0, 0};
    rec.sun_colour = rec.surface_colour = rec.tint_colour = Vec4{1, 1, 1, 1};
    return rec;
  }
  // What the renderer sets up for a command before its routine runs.
  static bool enter(DrawStateWords words) {
    const ShaderPair* pair;
    GpuVertexDecl* decl;
    // Words that name no pair or format leave the device state as it was; callers assert on the
    // result before drawing.
    if (!gfx_resolve_words(words, &pair, &decl)) return false;
    gfx_set_vertex_decl(*decl);
    gfx_bind_shader_pair(pair);
    return true;
  }
  struct Indexed {
    uint32_t type, vertices, primitives;
  };
  static std::vector<Indexed> indexed_draws() {
    std::vector<Indexed> out;
    const GpuCall* calls = gpu_rec_calls(dev());
    for (size_t i = 0; i < gpu_rec_call_count(dev()); ++i)
      if (calls[i].op == GPU_OP_DRAW_INDEXED) out.push_back({calls[i].a[0], calls[i].a[3], calls[i].a[5]});
    // The log keeps the arguments in call order: 0 is the primitive type, 3 the vertex count and 5
    // the primitive count.
    return out;
  }
};

TEST_F(PlanetDraw, SubmitPushesTheShellOnlyForKindsWithOne) {
  struct Row {
    // Two commands mean a body and a shell, one means a body alone.
    uint32_t kind, commands;
  } rows[] = {{0, 2}, {1, 1}, {5, 1}, {11, 2}};
  for (const Row& r : rows) {
    PlanetDrawRecord rec = record_of(r.kind, 50, 5);
    EXPECT_EQ(planet_submit(rec.transform, rec.light, rec.sun_colour, rec.surface_colour, &layer, 200, &shell_layer, 3,
                            0x80000005u, rec.tint_colour, *rec.desc, *rec.kind, nullptr),
              r.commands)
        << "kind " << r.kind;
  }
  PlanetAtmosphere a = env_planet_kind(1)->atmosphere;
  DrawStateWords w = planet_body_words(kPlanetDescs[1], a, 0x80000005u);
  EXPECT_EQ(w.lo & 0x3ff0u, 0x50u);
  // In the high word the pair takes 8 bits from bit 18, the format 7 bits from bit 11 and the pack
  // 5 bits from bit 26; the low 5 bits carry part of the sort key.
  EXPECT_EQ(w.hi >> 18 & 0xff, kPlanetCapPairBase + 3u) << "the variant picks its cap pair";
  EXPECT_EQ(w.hi >> 11 & 0x7f, 10u) << "the key byte is the format";
  EXPECT_EQ(w.hi >> 26 & 0x1f, 2u) << "the planet pack";
  EXPECT_EQ(w.hi & 0x1fu, 0x18u) << "the key's top bits and sign";
  EXPECT_EQ(planet_shell_words(kPlanetDescs[0], 3).hi >> 26 & 0x1f, kPlanetShellPack);
}

TEST_F(PlanetDraw, BehindTheCameraDrawsNothing) {
  PlanetDrawRecord rec = record_of(0, -50, 5);
  // The words are not bound with enter here, because planet_draw is expected to return before it
  // reaches the device.
  DrawStateWords w = planet_body_words(*rec.desc, rec.kind->atmosphere, 0);
  EXPECT_EQ(planet_draw(nullptr, nullptr, w.lo, w.hi, &rec), 0);
  EXPECT_TRUE(indexed_draws().empty());
  // The centre is 0.5 in front of the camera and the radius is 5, so the surface surrounds the
  // camera even though the centre is ahead.
  PlanetDrawRecord inside = record_of(0, 0.5f, 5);
  EXPECT_EQ(planet_draw(nullptr, nullptr, w.lo, w.hi, &inside), 0) << "camera inside the body";
}

TEST_F(PlanetDraw, BodiesAndShellsDrawOneStripEach) {
  struct Row {
    const char* name;
    uint32_t kind;
    float z, r;
    bool shell;
    // Upper bounds from the segment limits. A body has one vertex plus 14 per segment, so 141 for
    // 10 segments and 1401 for 100; a shell has 5 per segment, so 500.
    uint32_t most_vertices;
  } rows[] = {
      {"tiny lit body: the least segments", 0, 900, 0.5f, false, 1 + 10 * 14},
      {"huge lit body: at most 100 segments", 0, 20, 15, false, 1 + 100 * 14},
      {"kind 1 plain body", 1, 50, 5, false, 1 + 100 * 14},
      {"kind 5 plain body", 5, 50, 5, false, 1 + 100 * 14},
      {"kind 0 shell", 0, 50, 5, true, 100 * 5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Cleared for every row, so that the single draw expected below belongs to this row.
    gpu_rec_clear_log(dev());
    PlanetDrawRecord rec = record_of(r.kind, r.z, r.r);
    // The record is built the same way for both; the words passed to planet_draw are what tell a
    // shell from a body.
    DrawStateWords w = r.shell ? planet_shell_words(*rec.desc, 0) : planet_body_words(*rec.desc, rec.kind->atmosphere, 0);
    ASSERT_TRUE(enter(w)) << "the words name a pair and format";
    EXPECT_EQ(planet_draw(nullptr, nullptr, w.lo, w.hi, &rec), 1);
    std::vector<Indexed> d = indexed_draws();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].type, uint32_t(GPU_PT_TRIANGLESTRIP));
    EXPECT_LE(d[0].vertices, r.most_vertices);
    EXPECT_GT(d[0].primitives, 10u);
  }
}

// The bodies' shared strip draw: index count / 2 primitives.
TEST_F(PlanetDraw, StripDrawsHalfItsIndicesAsPrimitives) {
  // Half of one index rounds down to no primitives, so the call reports false and nothing reaches
  // the log. Ten indices, further down, give 5.
  EXPECT_FALSE(env_draw_strip(4, 1));
  EXPECT_TRUE(indexed_draws().empty());
  ASSERT_TRUE(enter(planet_body_words(kPlanetDescs[1], env_planet_kind(1)->atmosphere, 0)));
  gpu_set_stream_source(dev(), 0, g_gfx_dynamic.vertices, 0, 8);  // the bodies bind their vertices first
  EXPECT_TRUE(env_draw_strip(8, 10));
  std::vector<Indexed> d = indexed_draws();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].type, uint32_t(GPU_PT_TRIANGLESTRIP));
  EXPECT_EQ(d[0].primitives, 5u);
}

TEST_F(PlanetDraw, LitSkyMeshNeedsGain) {
  Mat34 sky;
  mat34_identity(&sky);
  SkyElement element{0.5f, 2.0f, nullptr, {0, 0}};
  SkyElementSettings settings{500, 0.01f, -3.14159265f, 3.14159265f, 0};
  SkyLightRecord light{};
  EXPECT_FALSE(env_draw_lit_sky_mesh(sky, element, settings, &light, &layer, 0.0f, 0, 0));
  EXPECT_FALSE(env_draw_lit_sky_mesh(sky, element, settings, &light, &layer, -1.0f, 0, 0));
  EXPECT_EQ(layer.lists[GFX_CLASS_FUNCTION_COMMANDS].first, nullptr);
  // The light record names no mesh. That is enough here, since the command is only queued and its
  // routine is not run.
  EXPECT_TRUE(env_draw_lit_sky_mesh(sky, element, settings, &light, &layer, 0.5f, 0, 0));
  EXPECT_NE(layer.lists[GFX_CLASS_FUNCTION_COMMANDS].first, nullptr);
}

TEST_F(PlanetDraw, StarLayerDrawsItsRingAsOneStrip) {
  Mat34 sky;
  mat34_identity(&sky);
  SkyElement element{0.0f, 0.0f, nullptr, {0, 0}};
  // The last field packs the star grid: 24 segments in the low half and 6 rings from bit 16.
  SkyElementSettings settings{800, 0.0f, -3.14159265f, 3.14159265f, 24u | 6u << 16};
  StarLayerSettings stars{};
  stars.first_angle = 0.3f;
  stars.last_angle = 1.2f;
  // A plain planet body's words are borrowed because they resolve to a registered pair and format,
  // which enter needs below.
  DrawStateWords w = planet_body_words(kPlanetDescs[1], env_planet_kind(1)->atmosphere, 0);
  stars.low_word = w.lo;
  stars.high_word = w.hi;
  ASSERT_TRUE(env_draw_star_layer(sky, element, settings, Vec4{0, 1, 0, 0}, &shell_layer, 249, &stars, 0.8f));
  const auto* command =
      reinterpret_cast<const FunctionCommandRecord*>(shell_layer.lists[GFX_CLASS_FUNCTION_COMMANDS].first);
  ASSERT_NE(command, nullptr);
  ASSERT_TRUE(enter(w));
  // The pair and declaration can be null because enter has already bound both from the same words.
  EXPECT_EQ(command->draw(nullptr, nullptr, w.lo, w.hi, command->user_data), 1);
  std::vector<Indexed> d = indexed_draws();
  ASSERT_EQ(d.size(), 1u);
  // Each ring has one vertex more than its 24 segments, so 6 * 25 = 150.
  EXPECT_EQ(d[0].vertices, 6u * 25u);
  // Six rings make 5 bands of 25 index pairs, 250 indices. The 4 joins between bands add 2 each,
  // giving 258, and a strip has two fewer primitives than indices: 256.
  EXPECT_EQ(d[0].primitives, 2u * 25u * 5u + 2u * 4u - 2u);
}

}  // namespace
