// Each routine of the four mesh material kinds writes exactly the constant
// registers its pair's shaders read, and binds every stage they sample:
// the routines run on the recording device with the built-in mesh pack,
// with every feature's input present (a light-colour map, a sun ramp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "core/memory/arena.h"
#include "data/database/components.h"
#include "data_tables/render/mesh_material_slots.h"
#include "materials/classes.h"
#include "materials/emit.h"
#include "materials/instances.h"
#include "materials/keys.h"
#include "materials/light_steps.h"
#include "materials/steps.h"
#include "materials/submit.h"
#include "platform/gpu/gpu_recording.h"
#include "render/frame/params.h"
#include "render/device/state_shadow.h"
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

// Gives the routines one material with its maps filled in, one light, one ground volume and two
// fog volumes, then lets a test run single slots and read back the device's log. Much of this
// lives in globals that point at members of the fixture, so TearDown has to undo what SetUp
// publishes.
struct MatRegisters : MeshFixture {
  void SetUp() override {
    // The registries are global, so they are emptied before the base fixture starts; types and
    // classes left by an earlier test would otherwise still be there when the four kinds register.
    gfx_clear_material_types();
    gfx_reset_lit_mesh_class();
    mat_reset_classes();
    MeshFixture::SetUp();
    gfx_clear_shader_pack_slots();
    gfx_reset_mesh_layer();
    gfx_set_mesh_pack_source(gfx_builtin_mesh_pack());
    tex_table_init(kTexFirstDynamicId);
    tex_make_default_texture();
    // Registers the four kinds the way a component table would: init fills a slot with its
    // callbacks, then begin runs for one instance. After this loop g_material_classes holds the
    // routines the tests call.
    for (void (*init)(ComponentSlot*) :
         {mat_lit_component_init, mat_unlit_component_init, mat_rim_component_init, mat_fabric_component_init}) {
      ComponentSlot slot = {};
      init(&slot);
      slot.begin(&slot, 1);
    }
    saved_set = g_gfx_scene.lighting_set;
    g_gfx_scene.lighting_set = 0;
    ASSERT_EQ(gpu_create_texture(dev(), 4, 4, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_DEFAULT, &texture), GPU_OK);
    // The reference points at the object member and the object holds the texture, so all three
    // must outlive the draws. The object starts with no stage assigned.
    object = TextureObject{{}, texture, kNoStage, {kDefaultSamplerWord, 0, {0, 0}}};
    ref.object = &object;
    ref.sampler.word = kDefaultSamplerWord;
    // Large enough for every kind's instance; all begin with the surface.
    constexpr size_t kInstanceSize = std::max(sizeof(MatLitInstance), sizeof(MatFabricInstance));
    // One zeroed block serves as the material of all four kinds, whatever its static type says.
    // That lets a test send the same items through a lit slot and then a rim or unlit slot.
    m = static_cast<MatLitInstance*>(arena_alloc(kInstanceSize, 16));
    std::memset(static_cast<void*>(m), 0, kInstanceSize);
    // These globals now point into the fixture. TearDown sets them back to null before the fixture
    // goes away.
    g_gfx_pass_state.light_colour_map = &ref;
    g_rim_light_params.sun_colour_ramp = &ref;
    m->surface = MatSurface{&ref, &ref, &ref, &ref, {0.5f, 0.5f, 0.5f}, 8.0f, MAT_REFLECT_OWN_TEXTURE};
    m->reflection_texture = &ref;
    m->reflection_args[2] = 0.5f;
    // One light in one set; one ground volume; two fog volumes.
    static PointLight light = {Vec4{0, 0, 5, 0.5f}, Vec4{1, 1, 1, 4}};
    // The first byte is the number of sets and the light indices follow. This list has one set,
    // holding light 0.
    static uint8_t list1[33] = {1, 0};
    static PointLightFrame frame;
    // The frame is static so that the published pointer stays valid after SetUp returns. It is
    // therefore cleared by hand for every test.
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
  // Ends the scene first, then drops the published pointers and releases the textures, and empties
  // the class registries before the base fixture closes.
  void TearDown() override {
    gpu_end_scene(dev());
    g_gfx_pass_state.light_colour_map = nullptr;
    g_rim_light_params.sun_colour_ramp = nullptr;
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
    // Two bones at three rows each make the six rows. The palette is static because the record
    // keeps just its address.
    static Vec4 bones[6] = {};
    static const BonePalette palette = {bones, 2};
    auto* r = static_cast<MeshDrawRecord*>(arena_alloc(sizeof(MeshDrawRecord), 16));
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    r->base.mesh = mesh;
    r->base.palette = &palette;
    mat34_identity(&r->base.world);
    // Moves the mesh 12 units along world z; the w lane of each row is the translation.
    r->base.world.r[2].w = 12;
    r->material = m;
    r->permutation_key = matkey::kFog;
    // Volume numbers count from 1, with 0 for none: fog volume 2 is the last of the two published
    // and ground volume 1 is the single one. In the lights byte the top three bits give the number
    // of lights and the lower five the set, so 0x20 is one light from set 0.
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
    // An empty slot passes without a word here. The test over every slot therefore asserts that
    // the routine exists before it calls this.
    if (!routine) return;
    DrawItem items[2] = {item(4), item(4)};
    // The log must start empty, or registers written by the previous slot would count for this
    // one.
    gpu_rec_clear_log(dev());
    ASSERT_EQ(routine(cls, slot, items, 2), 2) << "slot " << slot;
    std::set<uint32_t> vs, ps;
    const GpuCall* calls = gpu_rec_calls(dev());
    for (size_t i = 0; i < gpu_rec_call_count(dev()); i++) {
      const GpuCall& c = calls[i];
      // An upload carries its first register and a count, and is spread into single registers:
      // first 13 with count 2 adds 13 and 14. Sets are enough, since how often a register is sent
      // does not matter here.
      if (c.op == GPU_OP_SET_VS_CONSTANTS || c.op == GPU_OP_SET_PS_CONSTANTS)
        for (uint32_t r = c.a[0]; r < c.a[0] + c.a[1]; r++) (c.op == GPU_OP_SET_VS_CONSTANTS ? vs : ps).insert(r);
    }
    // Asks for the sources of the shaders still bound after the run, the pair the routine left on
    // the device. Stage 0 is the vertex shader and 1 the pixel shader.
    const char* vs_source = gpu_rec_shader_source(dev(), 0, gpu_rec_vertex_shader(dev()).id);
    const char* ps_source = gpu_rec_shader_source(dev(), 1, gpu_rec_pixel_shader(dev()).id);
    ASSERT_TRUE(vs_source && ps_source) << "slot " << slot;
    const GlslReads reads = glsl_reads(vs_source, ps_source);
    // Rows 32 to 223 are the bone palette, 64 bones at three rows each. How many of them are
    // uploaded depends on the item's palette, here two bones and so rows 32 to 37, so they stay
    // out of the comparison.
    if (reads.bones) std::erase_if(vs, [](uint32_t row) { return row >= 32 && row < 224; });
    // Equality works in both directions: a register the shader reads but nobody wrote fails, and
    // so does an upload the shader has no use for.
    EXPECT_EQ(reads.vs, vs) << "slot " << slot << ": vertex registers";
    EXPECT_EQ(reads.ps, ps) << "slot " << slot << ": pixel registers";
    // This direction is one-sided. A sampled stage must have a texture, but an extra bound stage
    // does not fail.
    for (uint32_t s : reads.samplers) EXPECT_TRUE(gpu_rec_texture(dev(), s)) << "slot " << slot << " s" << s;
  }

  // Runs one slot's routine over `items` with a fresh log.
  void run(MaterialKindId kind, uint32_t slot, DrawItem* items, uint32_t count) {
    // The slot must hold a routine, as nothing here tests for null. A failed assertion leaves this
    // helper but not the calling test, which then goes on with its own checks.
    DrawClassRecord* cls = &g_material_classes[kind].draw;
    gpu_rec_clear_log(dev());
    ASSERT_EQ(cls->routines[slot](cls, slot, items, count), int(count)) << "slot " << slot;
  }
  // The constant uploads of the last run, in order, with their values.
  std::vector<std::vector<float>> constant_stream() {
    std::vector<std::vector<float>> out;
    const GpuCall* calls = gpu_rec_calls(dev());
    for (size_t i = 0; i < gpu_rec_call_count(dev()); i++) {
      const GpuCall& c = calls[i];
      if (c.op != GPU_OP_SET_VS_CONSTANTS && c.op != GPU_OP_SET_PS_CONSTANTS) continue;
      // An entry is the op, the first register and the register count. Two streams are equal when
      // the same ranges went to the same stages in the same order.
      out.push_back({float(c.op), float(c.a[0]), float(c.a[1])});
    }
    return out;
  }
  // How often the last run uploaded a register range starting at `reg`.
  size_t ps_uploads(uint32_t reg) {
    // Matches the start of a range alone: an upload of c10 and c11 counts for 10 and not for 11.
    size_t n = 0;
    const GpuCall* calls = gpu_rec_calls(dev());
    for (size_t i = 0; i < gpu_rec_call_count(dev()); i++)
      n += calls[i].op == GPU_OP_SET_PS_CONSTANTS && calls[i].a[0] == reg;
    return n;
  }
  // A render state as the first draw of the last run met it.
  uint32_t state_at_first_draw(GpuRenderState state, uint32_t before) {
    // Starts from the value the device had before the run, because a routine may set nothing when
    // the state already fits. Later settings replace earlier ones until the first draw ends the
    // search.
    uint32_t v = before;
    const GpuCall* calls = gpu_rec_calls(dev());
    for (size_t i = 0; i < gpu_rec_call_count(dev()); i++) {
      const GpuCall& c = calls[i];
      if (c.op == GPU_OP_DRAW || c.op == GPU_OP_DRAW_INDEXED) break;
      if (c.op == GPU_OP_SET_RENDER_STATE && c.a[0] == uint32_t(state)) v = c.a[1];
    }
    return v;
  }

  MatLitInstance* m = nullptr;
  MeshDrawData* mesh = nullptr;
  GpuTexture texture{};
  TextureObject object{};
  TextureRef ref{};
  int8_t saved_set = 0;
};

TEST_F(MatRegisters, EverySlotOfTheFourKinds) {
  const struct {
    MaterialKindId kind;
    uint32_t slots;
  } kinds[] = {{MAT_KIND_LIT, kLitSlotCount},
               {MAT_KIND_UNLIT, kUnlitSlotCount},
               {MAT_KIND_RIM, kRimSlotCount},
               {MAT_KIND_FABRIC, kFabricSlotCount}};
  for (const auto& k : kinds) {
    for (uint32_t slot = 0; slot < k.slots; slot++) {
      // Also proves that the tables have no gaps below their slot counts. The trace adds the kind
      // to failures inside check, whose own messages name the slot alone.
      ASSERT_TRUE(g_material_classes[k.kind].draw.routines[slot]) << "kind " << int(k.kind) << " slot " << slot;
      SCOPED_TRACE(testing::Message() << "kind " << int(k.kind));
      check(k.kind, slot);
    }
  }
}

}  // namespace

namespace {

// Slots that share a routine send the same constants, register by register,
// for the same items.
TEST_F(MatRegisters, SharedRoutinesSendTheSameConstantsForBothSlots) {
  const struct {
    const char* name;
    MaterialKindId kind_a;
    uint32_t a;
    MaterialKindId kind_b;
    uint32_t b;
  } shared[] = {
      {"kept alpha without fog", MAT_KIND_LIT, 27, MAT_KIND_LIT, 35},
      {"skinned kinds 1 and 2", MAT_KIND_LIT, 155, MAT_KIND_LIT, 156},
      {"skinned with point lights", MAT_KIND_LIT, 163, MAT_KIND_LIT, 166},
      {"depth and normal, lit and rim light", MAT_KIND_LIT, 175, MAT_KIND_RIM, 23},
      {"depth and normal with the normal map", MAT_KIND_LIT, 176, MAT_KIND_RIM, 24},
      {"light-colour rim, lit and rim light", MAT_KIND_LIT, 191, MAT_KIND_RIM, 25},
      {"colour map, lit and unlit", MAT_KIND_LIT, 4, MAT_KIND_UNLIT, 2},
      {"unlit skinned kinds", MAT_KIND_UNLIT, 5, MAT_KIND_UNLIT, 7},
      {"fabric skinned kinds", MAT_KIND_FABRIC, 1, MAT_KIND_FABRIC, 3},
  };
  for (const auto& c : shared) {
    DrawItem items[2] = {item(4), item(4)};
    run(c.kind_a, c.a, items, 2);
    // The stream has to be copied out now, since the second run clears the log. The second run
    // also gets newly built items, so both start from the same input.
    const auto first = constant_stream();
    DrawItem again[2] = {item(4), item(4)};
    run(c.kind_b, c.b, again, 2);
    EXPECT_EQ(constant_stream(), first) << c.name;
  }
}

// The runs' edge cases, a row each, on the recording device.
TEST_F(MatRegisters, RunEdgeCases) {
  // Reads the value the device holds now, which is the last one sent, and not the log.
  auto ps = [&](uint32_t reg) {
    const float* v = gpu_rec_ps_constant(dev(), reg);
    return std::vector<float>(v, v + 4);
  };
  {
    SCOPED_TRACE("layered reflection sends PS c10 only beside point lights: 84 and 87");
    DrawItem a[1] = {item(0)};
    run(MAT_KIND_LIT, 84, a, 1);
    EXPECT_EQ(ps_uploads(10), 0u);
    DrawItem b[1] = {item(0)};
    run(MAT_KIND_LIT, 87, b, 1);
    EXPECT_EQ(ps_uploads(10), 1u);
  }
  {
    SCOPED_TRACE("kept alpha with fog: 129 fogs with lane w 0, 105 with 1");
    DrawItem a[1] = {item(0)};
    // Lane w of PS c23 is the alpha that fog fades towards, so these two slots differ in what full
    // fog leaves in the alpha channel.
    run(MAT_KIND_LIT, 129, a, 1);
    EXPECT_EQ(ps(23)[3], 0.0f);
    DrawItem b[1] = {item(0)};
    run(MAT_KIND_LIT, 105, b, 1);
    EXPECT_EQ(ps(23)[3], 1.0f);
  }
  {
    SCOPED_TRACE("a 1280 x 720 light-colour map: PS c25 = (1/1280, 1/720, scale)");
    GpuTexture big{};
    // Width and height differ on purpose: with the fixture's 4 x 4 texture, swapped lanes would
    // give the same numbers.
    ASSERT_EQ(gpu_create_texture(dev(), 1280, 720, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_DEFAULT, &big), GPU_OK);
    TextureObject big_object = {{}, big, kNoStage, {kDefaultSamplerWord, 0, {0, 0}}};
    TextureRef map = ref;
    map.object = &big_object;
    g_gfx_pass_state.light_colour_map = &map;
    g_gfx_pass_state.light_colour_scale = 0.75f;
    DrawItem a[1] = {item(0)};
    run(MAT_KIND_LIT, 190, a, 1);
    EXPECT_EQ(ps(25)[0], 1.0f / 1280.0f);
    EXPECT_EQ(ps(25)[1], 1.0f / 720.0f);
    EXPECT_EQ(ps(25)[2], 0.75f);
    g_gfx_pass_state.light_colour_map = &ref;
    g_gfx_pass_state.light_colour_scale = 1.0f;
    // The object is local to this block, so it is unbound before it goes out of scope and before
    // its texture is released. The global map was pointed back at the fixture's reference just
    // above.
    gfx_unbind_texture_object(&big_object);
    gpu_release_texture(dev(), big);
  }
  {
    SCOPED_TRACE("the colour test: a first colour of (-1, -1, -1) still sends; 1/512 apart shares");
    // If a run remembered its last colour as -1 at the start, this material would look already
    // sent and the register would keep an old value.
    m->surface.specular_colour[0] = m->surface.specular_colour[1] = m->surface.specular_colour[2] = -1.0f;
    DrawItem a[1] = {item(0)};
    run(MAT_KIND_LIT, 178, a, 1);
    EXPECT_EQ(ps_uploads(10), 1u);
    m->surface.specular_colour[0] = m->surface.specular_colour[1] = m->surface.specular_colour[2] = 0.5f;
  }
  {
    SCOPED_TRACE("rim light defaults and the kind's own colour rows");
    ViewLighting& l = g_gfx_scene.sets[0];
    const ViewLighting saved = l;
    // Row 1 belongs to the rim kind, while lit materials take row 0. Every lane has its own
    // number, so a swapped row or lane shows up in c14 and c15.
    l.ambient[1] = Vec4{0.1f, 0.2f, 0.3f, 0.4f};
    l.light_colour[1] = Vec4{0.9f, 0.8f, 0.7f, 0.6f};
    const RimLightParams rim = g_rim_light_params;
    g_rim_light_params = RimLightParams{{0.7f, 0.5f, 1.0f}, 8.0f, 1.0f, 0.6f, &ref};
    DrawItem a[1] = {item(0)};
    run(MAT_KIND_RIM, 0, a, 1);
    // The colour and its power travel together, the power in lane w; the next two parameters open
    // c12.
    EXPECT_EQ(ps(11), (std::vector<float>{0.7f, 0.5f, 1.0f, 8.0f}));
    EXPECT_EQ(ps(12)[0], 1.0f);
    EXPECT_EQ(ps(12)[1], 0.6f);
    EXPECT_EQ(ps(15), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(ps(14), (std::vector<float>{0.9f, 0.8f, 0.7f, 0.6f}));
    g_rim_light_params = rim;
    l = saved;
  }
  {
    SCOPED_TRACE("no sun ramp binds the fixed ramp texture, else the default texture, never nothing");
    g_rim_light_params.sun_colour_ramp = nullptr;
    DrawItem a[1] = {item(0)};
    run(MAT_KIND_RIM, 0, a, 1);
    // Mirrors the fallback order: the fixed ramp if the table has it, otherwise the default
    // texture made in SetUp.
    const TextureRef* expected = tex_get(kSunColourRampTextureId) ? tex_get(kSunColourRampTextureId) : tex_default_texture();
    EXPECT_EQ(gpu_rec_texture(dev(), 5).id, expected->object->texture.id);
    g_rim_light_params.sun_colour_ramp = &ref;
  }
  {
    SCOPED_TRACE("the pre-pass overwrites: one/zero, no alpha test, whatever the material asks");
    DrawItem a[1] = {item(0)};
    auto* r = const_cast<MeshDrawRecord*>(reinterpret_cast<const MeshDrawRecord*>(a[0].record()));
    r->base.words.lo |= 2u << 4 | 2u << 8 | 1u << 15;  // additive, alpha-tested
    const GpuRenderState states[3] = {GPU_RS_SRCBLEND, GPU_RS_DESTBLEND, GPU_RS_ALPHATESTENABLE};
    uint32_t before[3];
    // Taken before the run, because state_at_first_draw needs them when the routine finds a state
    // already right and sends nothing.
    for (int i = 0; i < 3; i++) before[i] = gpu_rec_render_state(dev(), states[i]);
    run(MAT_KIND_LIT, 175, a, 1);
    EXPECT_EQ(state_at_first_draw(GPU_RS_SRCBLEND, before[0]), uint32_t(GPU_BLEND_ONE));
    EXPECT_EQ(state_at_first_draw(GPU_RS_DESTBLEND, before[1]), uint32_t(GPU_BLEND_ZERO));
    EXPECT_EQ(state_at_first_draw(GPU_RS_ALPHATESTENABLE, before[2]), 0u);
    EXPECT_EQ(ps_uploads(0) + gpu_rec_count(dev(), GPU_OP_SET_PS_CONSTANTS), 0u) << "no pixel constant";
  }
}

// The light-colour permutations' specular test looks at the colour alone:
// a colour within 1/256 shares the register whatever the power; a colour
// further off sends it again.
TEST_F(MatRegisters, TheLightColourSpecularTestLooksAtTheColourOnly) {
  // The first item keeps the fixture's material, with colour 0.5 and power 8. The second gets a
  // fresh copy of it for every case, so the red steps do not add up from one case to the next.
  auto* other = static_cast<MatLitInstance*>(arena_alloc(sizeof(MatLitInstance), 16));
  const struct {
    const char* name;
    float red_step;
    float power;
    size_t uploads;
  } cases[] = {
      {"1/512 apart, powers 8 and 64: shared", 1.0f / 512, 64.0f, 1},
      {"the same colour, power 0: shared", 0.0f, 0.0f, 1},
      {"1/128 apart, the same power: sent again", 1.0f / 128, 8.0f, 2},
  };
  for (const auto& c : cases) {
    *other = *m;
    other->surface.specular_colour[0] += c.red_step;
    other->surface.specular_power = c.power;
    DrawItem items[2] = {item(0), item(0)};
    // item() gives every record the fixture's material, so the second one is redirected here,
    // before the run.
    reinterpret_cast<MeshDrawRecord*>(items[1].record())->material = other;
    run(MAT_KIND_LIT, 178, items, 2);
    EXPECT_EQ(ps_uploads(10), c.uploads) << c.name;
  }
}

// The light-colour rim (lit 191) applies every item's state word with the
// alpha-like-colour bit set, and compares the next item's word without it:
// in a pass that keeps destination alpha, words that differ only in that
// bit draw the same states, and a repeated word applies nothing.
TEST_F(MatRegisters, TheLightColourRimAppliesWordsBlendingAlphaLikeColour) {
  constexpr uint32_t kAdditive = 2u << 4 | 2u << 8, kAlphaBlend = 5u << 4 | 6u << 8;
  const uint8_t saved_alpha_mode = g_gfx_pass_state.alpha_mode;
  g_gfx_pass_state.alpha_mode = 1;
  auto states = [&](uint32_t extra) {
    DrawItem items[3] = {item(0), item(0), item(0)};
    // Additive, then alpha blending twice: the first change must reach the device, and the repeat
    // must not.
    const uint32_t words[3] = {kAdditive, kAlphaBlend, kAlphaBlend};
    for (int i = 0; i < 3; i++)
      reinterpret_cast<MeshDrawRecord*>(items[i].record())->base.words.lo |= words[i] | extra;
    run(MAT_KIND_LIT, 191, items, 3);
    // Each render state set, and a marker per draw.
    std::vector<std::pair<uint32_t, uint32_t>> out;
    const GpuCall* calls = gpu_rec_calls(dev());
    for (size_t i = 0; i < gpu_rec_call_count(dev()); i++) {
      const GpuCall& c = calls[i];
      if (c.op == GPU_OP_SET_RENDER_STATE) out.emplace_back(c.a[0], c.a[1]);
      // The value ~0u serves as the draw marker, so one list keeps both the states and their place
      // between draws.
      if (c.op == GPU_OP_DRAW || c.op == GPU_OP_DRAW_INDEXED) out.emplace_back(~0u, 0u);
    }
    return out;
  };
  const auto plain = states(0), with_bit = states(1u << 14);
  EXPECT_EQ(plain, with_bit);
  // Between the second and the third draw no state is set.
  std::vector<size_t> draws;
  for (size_t i = 0; i < plain.size(); i++)
    if (plain[i].first == ~0u) draws.push_back(i);
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(draws[2], draws[1] + 1);
  // Guards against an empty pass: if no state were ever sent, the equality tests above would hold
  // as well.
  EXPECT_GT(draws[1], draws[0] + 1) << "the second word changes the blend";
  g_gfx_pass_state.alpha_mode = saved_alpha_mode;
}

TEST(MatPowerCode, ThePowerFillsTheLowerHalfOfTheNormalsZ) {
  const struct {
    const char* name;
    float power, code;
  } cases[] = {
      {"25", 25.0f, 25.0f * 0.02f * (127.0f / 255.0f)},
      {"0", 0.0f, 0.0f},
      {"50 and more are the top", 100.0f, 127.0f / 255.0f},
      {"a negative power is 0, not into the sign half", -40.0f, 0.0f},
      {"not a number is the top", std::nanf(""), 127.0f / 255.0f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(mat_power_code(c.power), c.code) << c.name;
  // A literal number beside the table's formula, so that a wrong factor copied into both places
  // would still be noticed.
  EXPECT_NEAR(mat_power_code(25.0f), 0.2490196f, 1e-6f);
}

}  // namespace
