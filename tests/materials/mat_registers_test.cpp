// Each lit and unlit routine with its steps built writes exactly the
// constant registers its pair's shaders read, and binds every stage they
// sample: the routines run on the recording device with the built-in mesh
// pack, with every feature's input present.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "core/arena.h"
#include "data/components.h"
#include "data_tables/mesh_material_slots.h"
#include "materials/mat_classes.h"
#include "materials/mat_emit.h"
#include "materials/mat_instances.h"
#include "materials/mat_keys.h"
#include "materials/mat_steps.h"
#include "materials/mat_submit.h"
#include "platform/gpu/gpu_recording.h"
#include "render/frame/params.h"
#include "render/lighting/light_sets.h"
#include "render/lighting/point_lights.h"
#include "render/mesh/layer.h"
#include "render/mesh/lit_mesh.h"
#include "render/mesh_fixture.h"
#include "support/glsl_reads.h"
#include "render/shaders/pack.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"
#include "render/view/visibility.h"

namespace {

struct MatRegisters : MeshFixture {
  void SetUp() override {
    gfx_clear_material_types();
    gfx_reset_lit_mesh_class();
    mat_reset_classes();
    MeshFixture::SetUp();
    gfx_clear_shader_pack_slots();
    gfx_reset_mesh_layer();
    gfx_set_mesh_pack_source(gfx_builtin_mesh_pack());
    tex_table_init(kTexFirstDynamicId);
    tex_make_default_texture();
    for (void (*init)(ComponentSlot*) : {mat_lit_component_init, mat_unlit_component_init}) {
      ComponentSlot slot = {};
      init(&slot);
      slot.begin(&slot, 1);
    }
    saved_set = g_gfx_scene.lighting_set;
    g_gfx_scene.lighting_set = 0;
    ASSERT_EQ(gpu_create_texture(dev(), 4, 4, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_DEFAULT, &texture), GPU_OK);
    object = TextureObject{{}, texture, kNoStage, {kDefaultSamplerWord, 0, {0, 0}}};
    ref.object = &object;
    ref.sampler.word = kDefaultSamplerWord;
    m = static_cast<MatLitInstance*>(arena_alloc(sizeof(MatLitInstance), 16));
    std::memset(static_cast<void*>(m), 0, sizeof *m);
    m->surface = MatSurface{&ref, &ref, &ref, &ref, {0.5f, 0.5f, 0.5f}, 8.0f, MAT_REFLECT_OWN_TEXTURE};
    m->reflection_texture = &ref;
    m->reflection_args[2] = 0.5f;
    // One light in one set; one ground volume; two fog volumes.
    static PointLight light = {Vec4{0, 0, 5, 0.5f}, Vec4{1, 1, 1, 4}};
    static uint8_t list1[33] = {1, 0};
    static PointLightFrame frame;
    frame = PointLightFrame{};
    frame.count = 1;
    frame.lights = &light;
    frame.set_tables[1] = list1;
    g_gfx_published_point_lights = &frame;
    static ColourVolumeArray ground = {};
    ground.count = 1;
    g_gfx_published_colour_volumes = &ground;
    static PriorityVolumeArray fog = {};
    fog.count = 2;
    g_gfx_published_priority_volumes = &fog;
    mesh = make_mesh(3, false, 5);
    mesh->decode_scale = Vec4{1, 1, 1, 1};
    gpu_begin_scene(dev());
  }
  void TearDown() override {
    gpu_end_scene(dev());
    mat_release_step_textures();
    gpu_release_texture(dev(), texture);
    g_gfx_published_point_lights = nullptr;
    g_gfx_published_colour_volumes = nullptr;
    g_gfx_published_priority_volumes = nullptr;
    g_gfx_scene.lighting_set = saved_set;
    mat_reset_classes();
    gfx_reset_lit_mesh_class();
    gfx_clear_material_types();
    MeshFixture::TearDown();
  }
  DrawItem item(uint32_t mode) {
    static Vec4 bones[6] = {};
    static const BonePalette palette = {bones, 2};
    auto* r = static_cast<MeshDrawRecord*>(arena_alloc(sizeof(MeshDrawRecord), 16));
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    r->base.mesh = mesh;
    r->base.palette = &palette;
    mat34_identity(&r->base.world);
    r->base.world.r[2].w = 12;
    r->material = m;
    r->permutation_key = matkey::kFog;
    const uint64_t word = mode | 2u << drawword::kFogVolumeShift | 1u << drawword::kGroundVolumeShift |
                          uint64_t(0x20) << drawword::kLightsShift;
    DrawItem it = {};
    it.set_record(&r->base.header);
    it.class_words[0] = int32_t(word);
    return it;
  }
  // Runs one slot's routine; compares what it wrote with what its pair reads.
  void check(MaterialKindId kind, uint32_t slot) {
    DrawClassRecord* cls = &g_material_classes[kind].draw;
    DrawRoutineFn routine = cls->routines[slot];
    if (!routine) return;
    DrawItem items[2] = {item(4), item(4)};
    gpu_rec_clear_log(dev());
    ASSERT_EQ(routine(cls, slot, items, 2), 2) << "slot " << slot;
    std::set<uint32_t> vs, ps;
    const GpuCall* calls = gpu_rec_calls(dev());
    for (size_t i = 0; i < gpu_rec_call_count(dev()); i++) {
      const GpuCall& c = calls[i];
      if (c.op == GPU_OP_SET_VS_CONSTANTS || c.op == GPU_OP_SET_PS_CONSTANTS)
        for (uint32_t r = c.a[0]; r < c.a[0] + c.a[1]; r++) (c.op == GPU_OP_SET_VS_CONSTANTS ? vs : ps).insert(r);
    }
    const char* vs_source = gpu_rec_shader_source(dev(), 0, gpu_rec_vertex_shader(dev()).id);
    const char* ps_source = gpu_rec_shader_source(dev(), 1, gpu_rec_pixel_shader(dev()).id);
    ASSERT_TRUE(vs_source && ps_source) << "slot " << slot;
    const GlslReads reads = glsl_reads(vs_source, ps_source);
    if (reads.bones) std::erase_if(vs, [](uint32_t r) { return r >= 32 && r < 224; });
    EXPECT_EQ(reads.vs, vs) << "slot " << slot << ": vertex registers";
    EXPECT_EQ(reads.ps, ps) << "slot " << slot << ": pixel registers";
    for (uint32_t s : reads.samplers) EXPECT_TRUE(gpu_rec_texture(dev(), s)) << "slot " << slot << " s" << s;
  }

  MatLitInstance* m = nullptr;
  MeshDrawData* mesh = nullptr;
  GpuTexture texture{};
  TextureObject object{};
  TextureRef ref{};
  int8_t saved_set = 0;
};

// The lit slots whose pairs take the lit path or the colour-map path.
TEST_F(MatRegisters, TheLitSlotsWithTheirStepsBuilt) {
  const uint32_t later = matkey::kFabric | matkey::kLightColourMap | 3u << 16 | matkey::kRimLight | matkey::kSunRamp |
                         matkey::kSpecialMask;
  for (uint32_t slot = 0; slot < kLitSlotCount; slot++) {
    const uint32_t key = kQuenUberShaderFamily.keys[kLitSlotPairs[slot]][0];
    if (key & later) continue;
    check(MAT_KIND_LIT, slot);
  }
}

}  // namespace

namespace {

// The unlit slots but the fog-colour-only one, whose step comes with the
// unlit kind's own colour sources.
TEST_F(MatRegisters, TheUnlitColourMapSlotsRigidAndSkinned) {
  for (uint32_t slot = 0; slot < kUnlitSlotCount; slot++) {
    const uint32_t key = kQuenUberShaderFamily.keys[kUnlitSlotPairs[slot]][0];
    if ((key & matkey::kColourSourceMask) == matkey::kFogColourOnly) continue;
    check(MAT_KIND_UNLIT, slot);
  }
}

}  // namespace
