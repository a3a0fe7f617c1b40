// The planets' pairs read what planet_draw sets: a body of each shader
// variant and a shell are drawn on the recording device with the built-in
// packs, and the bound shaders' sources, with their defines applied, are
// searched for the registers and samplers they read.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "core/memory/arena.h"
#include "env/sky/planet_draw.h"
#include "render/textures/ref.h"
#include "render/device/state_shadow.h"
#include "render/device/vertex_format.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/commands.h"
#include "render/draw/layer_passes.h"
#include "render/render_fixture.h"
#include "render/shaders/families.h"
#include "render/textures/table.h"
#include "render/view/records.h"
#include "support/glsl_reads.h"

namespace {

// Checks that shader sources and draw code agree on constants by comparing two sets: registers
// uploaded during a draw, taken from the recording device's call log, and registers the bound
// sources mention. SetUp readies the packs, texture table, view and planet kinds that a submission
// relies on. For each case the test loads the description's textures, submits into fresh layers
// and hands each filled layer to the checker, which replays its commands singly. The texture array
// and its count are shared by all cases of a test and emptied only in TearDown.
struct PlanetRegisters : RenderFixture {
  void SetUp() override {
    RenderFixture::SetUp();
    gfx_create_builtin_vertex_formats();
    gfx_register_proshade_pack();
    gfx_register_planet_pack();
    ASSERT_NE(gfx_shader_pack(kPlanetPackSlot), nullptr);
    tex_table_init(kTexFirstDynamicId);
    // The frame regions are global, so they are saved before being pointed at a private 64 KiB
    // block (1 << 16 bytes) and put back in TearDown.
    saved_regions = g_gfx_frame_regions;
    auto* region = static_cast<uint8_t*>(arena_alloc(1 << 16, 16));
    g_gfx_frame_regions.draw_records_base = region;
    g_gfx_frame_regions.draw_records = {region, region + (1 << 16)};
    mat34_identity(&view.camera);
    gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 0.5f, 100.0f));
    gfx_build_view(&view);
    gfx_reset_view_stack(&view);
    env_forget_planet_kinds();
    env_register_planet_kinds();
    gpu_begin_scene(dev());
  }
  void TearDown() override {
    gpu_end_scene(dev());
    // Textures are unbound and their table entries cleared before release, and the base TearDown
    // runs last because these calls still need its device.
    gfx_unbind_all_textures();
    for (uint32_t i = 0; i < texture_count; i++) {
      tex_clear_slot_key(textures[i].id);
      gpu_release_texture(dev(), textures[i].texture);
    }
    env_forget_planet_kinds();
    g_gfx_frame_regions = saved_regions;
    RenderFixture::TearDown();
  }
  // A loaded texture under each of the description's ids.
  void load_textures(const PlanetDesc& desc) {
    for (uint16_t id : desc.textures) {
      // Id 0 means no texture. An id already in the table, repeated in this description or loaded
      // by an earlier case, is not created again.
      if (!id || tex_get(id)) continue;
      Texture& t = textures[texture_count++];
      t.id = id;
      ASSERT_EQ(gpu_create_texture(dev(), 4, 4, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_MANAGED, &t.texture), GPU_OK);
      t.object = TextureObject{{}, t.texture, kNoStage, {kDefaultSamplerWord, 0, {0, 0}}};
      t.ref = TextureRef{};
      t.ref.object = &t.object;
      t.ref.sampler.word = kDefaultSamplerWord;
      // The table receives a pointer into this entry, and the ref points at the entry's own
      // object, so entries must not move while registered; a fixed array guarantees that.
      tex_set_slot_key(id, &t.ref, 0);
    }
  }
  // Draws the layer's commands one at a time and compares what each bound
  // pair reads with what the routine set.
  void check(const char* what, DrawLayer* layer, uint32_t expect_pack) {
    uint32_t n = 0;
    for (const DrawRecord* r = layer->lists[GFX_CLASS_FUNCTION_COMMANDS].first; r; r = r->next, n++) {
      DrawItem item{};
      item.set_record(r);
      const auto* c = reinterpret_cast<const FunctionCommandRecord*>(r);
      EXPECT_EQ(gfx_words_pack(c->words), expect_pack) << what;
      // Clearing the log per command keeps a register uploaded by an earlier command from hiding
      // one this command fails to set.
      gpu_rec_clear_log(dev());
      ASSERT_EQ(gfx_draw_function_commands(nullptr, 0, &item, 1), 1) << what;
      std::set<uint32_t> vs, ps;
      const GpuCall* calls = gpu_rec_calls(dev());
      for (size_t i = 0; i < gpu_rec_call_count(dev()); i++) {
        const GpuCall& call = calls[i];
        // A call carries a first register and a count: first 4 with count 3 adds 4, 5 and 6.
        if (call.op == GPU_OP_SET_VS_CONSTANTS || call.op == GPU_OP_SET_PS_CONSTANTS)
          for (uint32_t reg = call.a[0]; reg < call.a[0] + call.a[1]; reg++)
            (call.op == GPU_OP_SET_VS_CONSTANTS ? vs : ps).insert(reg);
      }
      const char* vs_source = gpu_rec_shader_source(dev(), 0, gpu_rec_vertex_shader(dev()).id);
      const char* ps_source = gpu_rec_shader_source(dev(), 1, gpu_rec_pixel_shader(dev()).id);
      ASSERT_TRUE(vs_source && ps_source) << what;
      const GlslReads reads = glsl_reads(vs_source, ps_source);
      EXPECT_FALSE(reads.bones) << what;
      // The cap's frame (vertex 4-6) shapes the mesh on the processor; no
      // pair needs it. Everything else set is read, and nothing more.
      for (uint32_t reg : reads.vs) EXPECT_TRUE(vs.count(reg)) << what << " reads vertex register " << reg;
      // Without this, a vertex source in which no registers were found would pass the loop above.
      for (uint32_t reg = 0; reg < 4; reg++) EXPECT_TRUE(reads.vs.count(reg)) << what << ": the matrix row " << reg;
      // Set equality fails both ways: on a register read but not set, and on one set but never
      // read.
      EXPECT_EQ(reads.ps, ps) << what << ": pixel registers";
      for (uint32_t s : reads.samplers) EXPECT_TRUE(gpu_rec_texture(dev(), s)) << what << " reads sampler " << s;
    }
    // An empty command list would skip every check above, so at least one command is required.
    EXPECT_GT(n, 0u) << what;
  }

  struct Texture {
    uint32_t id = 0;
    GpuTexture texture = {};
    TextureObject object = {};
    TextureRef ref = {};
  };
  // Sized for the test's three cases; the factor has to grow with them.
  Texture textures[kPlanetTextures * 3];
  uint32_t texture_count = 0;
  FrameRegions saved_regions;
  ViewRecord view = {};
};

TEST_F(PlanetRegisters, EachVariantsBodyAndTheShell) {
  const struct {
    const char* what;
    uint32_t kind;
    bool shell;
  } cases[] = {
      {"lit body with its shell (variant 1)", 0, true},
      {"clouded body (variant 3)", 1, false},
      {"night-lit body (variant 2)", 5, false},
  };
  for (const auto& c : cases) {
    // The same index picks the description and the registered kind, so both must keep one order.
    const PlanetDesc& d = kPlanetDescs[c.kind];
    load_textures(d);
    DrawLayer body = {}, shell = {};
    const Mat34 at{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 6}}};
    const Vec4 one{1, 1, 1, 1};
    ASSERT_EQ(planet_submit(at, Vec4{0.6f, 0.5f, -0.6f, 0}, one, one, &body, 0, &shell, 0, 0, one, d,
                            *env_planet_kind(c.kind), nullptr),
              c.shell ? 2u : 1u)
        << c.what;
    check(c.what, &body, kPlanetPackSlot);
    // Only a case with a shell checks that layer, since the checker rejects an empty one.
    if (c.shell) check(c.what, &shell, kPlanetShellPack);
  }
}

}  // namespace
