// The feature steps of the permutation draw routines on the recording
// device: the sun's three forms, the specular change test, point lights,
// the normal matrix, ground and fog volumes, the shadow map and the skinned
// parts' palette; every run starts with nothing sent.
#include "materials/steps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/memory/arena.h"
#include "data/database/components.h"
#include "data_tables/render/mesh_material_slots.h"
#include "materials/classes.h"
#include "materials/emit.h"
#include "materials/instances.h"
#include "materials/keys.h"
#include "materials/submit.h"
#include "materials/frame.h"
#include "materials/scroll_layers.h"
#include "platform/gpu/gpu_recording.h"
#include "render/draw/layer_passes.h"
#include "render/frame/params.h"
#include "render/lighting/light_sets.h"
#include "render/lighting/point_lights.h"
#include "render/mesh/layer.h"
#include "render/mesh/lit_mesh.h"
#include "render/mesh_fixture.h"
#include "render/textures/ref.h"
#include "render/view/visibility.h"

namespace {

// Registers the lit kind alone and sets up one view whose light, ambient and fog values are known,
// so that tests can recognise them in the registers. Tests build items from small zeroed
// materials, call one slot through draw() and then ask two things of the recording device: how
// often a register was sent, and what it holds at the end.
struct MatSteps : MeshFixture {
  void SetUp() override {
    gfx_clear_material_types();
    gfx_reset_lit_mesh_class();
    mat_reset_classes();
    MeshFixture::SetUp();
    ComponentSlot slot = {};
    mat_lit_component_init(&slot);
    slot.begin(&slot, 1);
    saved_set = g_gfx_scene.lighting_set;
    // A copy of the whole view, since tests change its light matrix and fog terms as well as the
    // rows set here. TearDown writes it back.
    saved_view = g_gfx_scene.sets[0];
    g_gfx_scene.lighting_set = 0;
    ViewLighting& l = g_gfx_scene.sets[0];
    // Every lane of the ambient row differs, so a single lane is enough to tell which row reached
    // a register.
    l.ambient[0] = Vec4{0.1f, 0.2f, 0.3f, 0.4f};
    l.light_colour[0] = Vec4{1.0f, 0.9f, 0.8f, 1.0f};
    mat34_identity(&l.light_matrix);
    // The z column is the way the light travels, (-k, -k, k) with k = 1/sqrt(3), which has length
    // 1. The routines send the opposite direction, towards the sun.
    l.light_matrix.r[0].z = -1.0f / std::sqrt(3.0f);
    l.light_matrix.r[1].z = -1.0f / std::sqrt(3.0f);
    l.light_matrix.r[2].z = 1.0f / std::sqrt(3.0f);
    l.fog.colour = Vec4{0.5f, 0.5f, 0.5f, 1.0f};
    mesh = make_mesh(1, false, 5);
    mesh->decode_scale = Vec4{1, 1, 1, 1};
    ASSERT_EQ(gpu_create_texture(dev(), 4, 4, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_DEFAULT, &texture), GPU_OK);
    object = TextureObject{{}, texture, kNoStage, {kDefaultSamplerWord, 0, {0, 0}}};
    gpu_begin_scene(dev());
  }
  void TearDown() override {
    gpu_end_scene(dev());
    mat_release_step_textures();
    gpu_release_texture(dev(), texture);
    g_gfx_published_point_lights = nullptr;
    g_gfx_published_colour_volumes = nullptr;
    g_gfx_scene.lighting_set = saved_set;
    g_gfx_scene.sets[0] = saved_view;
    mat_reset_classes();
    gfx_reset_lit_mesh_class();
    gfx_clear_material_types();
    MeshFixture::TearDown();
  }
  // Each call makes a separate material with its map pointers null. Two items with equal values
  // therefore still have different material addresses, which puts the value comparison to the test
  // and not a pointer comparison.
  MatLitInstance* instance(float power, float red = 0.0f) {
    auto* m = static_cast<MatLitInstance*>(arena_alloc(sizeof(MatLitInstance), 16));
    std::memset(static_cast<void*>(m), 0, sizeof *m);
    m->surface.specular_power = power;
    m->surface.specular_colour[0] = red;
    return m;
  }
  // Builds a zeroed record at the identity transform with permutation key 0; tests that need a key
  // or a moved mesh change the record afterwards. The 64-bit word is split, its lower half in
  // class word 0 and its upper half in class word 1.
  DrawItem item(const void* material, uint64_t word = 0, const BonePalette* palette = nullptr) {
    auto* r = static_cast<MeshDrawRecord*>(arena_alloc(sizeof(MeshDrawRecord), 16));
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    r->base.mesh = mesh;
    r->base.palette = palette;
    mat34_identity(&r->base.world);
    r->material = material;
    DrawItem it = {};
    it.set_record(&r->base.header);
    it.class_words[0] = int32_t(word);
    it.class_words[1] = int32_t(word >> 32);
    return it;
  }
  // Works because the item stores the address of the header, and the header lies at the very start
  // of the record.
  static MeshDrawRecord* record_of(const DrawItem& it) { return reinterpret_cast<MeshDrawRecord*>(it.record()); }
  // Clears the log first, so counts cover this one run, and returns how many items were drawn. An
  // empty slot reports a failure and gives -1; the expectation does not stop the test, so the call
  // itself needs the guard.
  int draw(uint32_t slot, DrawItem* items, uint32_t count) {
    DrawClassRecord* cls = &g_material_classes[MAT_KIND_LIT].draw;
    EXPECT_TRUE(cls->routines[slot]) << "slot " << slot;
    gpu_rec_clear_log(dev());
    return cls->routines[slot] ? cls->routines[slot](cls, slot, items, count) : -1;
  }
  // Counts calls whose range begins at the register. A range that starts lower and runs across it
  // is not counted.
  size_t writes(GpuOp op, uint32_t reg) {
    size_t n = 0;
    const GpuCall* calls = gpu_rec_calls(dev());
    for (size_t i = 0; i < gpu_rec_call_count(dev()); i++) n += calls[i].op == op && calls[i].a[0] == reg;
    return n;
  }
  size_t ps(uint32_t reg) { return writes(GPU_OP_SET_PS_CONSTANTS, reg); }
  size_t vs(uint32_t reg) { return writes(GPU_OP_SET_VS_CONSTANTS, reg); }

  MeshDrawData* mesh = nullptr;
  GpuTexture texture{};
  TextureObject object{};
  int8_t saved_set = 0;
  ViewLighting saved_view;
};

TEST_F(MatSteps, TheSunTakesTheFormItsKeyFixes) {
  // The light matrix has z column (-k, -k, k), so the sun sent must be (k, k, -k). Lanes 0 and 2
  // have opposite signs, which catches a missing negation.
  const float k = 1.0f / std::sqrt(3.0f);
  struct Case {
    const char* name;
    uint32_t slot;
    bool vertex;  // VS c18 rather than PS c13
  } cases[] = {{"world, pixel: slot 7", 7, false}, {"view with point lights: slot 8", 8, false},
               {"world, vertex with a normal map: slot 27", 27, true}};
  for (const Case& c : cases) {
    DrawItem items[1] = {item(instance(8))};
    ASSERT_EQ(draw(c.slot, items, 1), 1) << c.name;
    // Checks both registers for every slot: the one its form uses is written once and the other
    // not at all.
    EXPECT_EQ(ps(13), c.vertex ? 0u : 1u) << c.name;
    EXPECT_EQ(vs(18), c.vertex ? 1u : 0u) << c.name;
    const float* d = c.vertex ? gpu_rec_vs_constant(dev(), 18) : gpu_rec_ps_constant(dev(), 13);
    // The camera's view is the identity: view space equals world space.
    EXPECT_NEAR(d[0], k, 1e-6) << c.name;
    EXPECT_NEAR(d[2], -k, 1e-6) << c.name;
    EXPECT_FLOAT_EQ(gpu_rec_ps_constant(dev(), 14)[1], 0.9f) << c.name;
    EXPECT_FLOAT_EQ(gpu_rec_ps_constant(dev(), 15)[3], 0.4f) << c.name;
  }
}

// The colour's three lanes and the power are compared with the last values sent, not with the
// previous item. Powers 8, 8.003 and 7.998 show it: the last two are 0.005 apart, more than 1/256
// (about 0.0039), yet both lie within it of the 8 that was sent, so one write is enough. A power
// of 8.009 is too far from 8 and is sent.
TEST_F(MatSteps, TheSpecularConstantFollowsFourLanesOfWhatWasSent) {
  struct Case {
    const char* name;
    float powers[3];
    float reds[3];
    size_t writes;
  } cases[] = {
      {"within 1/256 of what was sent", {8.0f, 8.003f, 7.998f}, {0, 0, 0}, 1},
      {"a drift in 1/256 steps reaches the device", {8.0f, 8.003f, 8.006f + 0.003f}, {0, 0, 0}, 2},
      {"powers 8 and 9", {8.0f, 9.0f, 9.0f}, {0, 0, 0}, 2},
      {"a second colour at equal power", {8.0f, 8.0f, 8.0f}, {0.1f, 0.5f, 0.5f}, 2},
      {"a first power of -1 is sent", {-1.0f, -1.0f, -1.0f}, {0, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    DrawItem items[3] = {item(instance(c.powers[0], c.reds[0])), item(instance(c.powers[1], c.reds[1])),
                         item(instance(c.powers[2], c.reds[2]))};
    draw(15, items, 3);
    EXPECT_EQ(ps(10), c.writes) << c.name;
  }
}

// A null map has to clear the stage; a texture left from other draws would otherwise be sampled as
// this material's specular map. The second run shows that a material with a map fills the same
// stage.
TEST_F(MatSteps, AMissingSpecularMapUnbindsItsStage) {
  TextureRef ref{};
  ref.object = &object;
  MatLitInstance* with = instance(8);
  with->surface.specular_map = &ref;
  DrawItem items[2] = {item(instance(8)), item(with)};
  draw(7, items, 1);
  EXPECT_FALSE(gpu_rec_texture(dev(), matreg::kStageSpecularMap));
  draw(7, items + 1, 1);
  EXPECT_TRUE(gpu_rec_texture(dev(), matreg::kStageSpecularMap));
}

TEST_F(MatSteps, PointLightsSendTheItemsSetAndZeroTheRest) {
  static PointLightFrame frame;
  // The frame is static, so values from an earlier use are wiped before it is filled.
  frame = PointLightFrame{};
  // A fifth light lies past the frame's count of four.
  PointLight lights[5];
  // Light i has 1/(i + 1) in its first vector's lane w, so the lanes of c43 tell which lights were
  // chosen: 0.5 is light 1 and 1/3 is light 2.
  for (int i = 0; i < 5; i++) lights[i] = {Vec4{float(i), 0, 0, 1.0f / float(i + 1)}, Vec4{1, 1, 1, 4}};
  uint8_t list1[1 + 32] = {1, 3};
  // A list starts with its number of sets, and set s of n lights begins at byte 1 + s * n. Set 5
  // of pairs is thus at bytes 11 and 12 and holds lights 1 and 2. Set 4 begins with light 4, which
  // is not below the frame's count of 4.
  uint8_t list2[1 + 64] = {6};
  list2[1 + 5 * 2] = 1;
  list2[1 + 5 * 2 + 1] = 2;
  list2[1 + 4 * 2] = 4;
  list2[1 + 4 * 2 + 1] = 1;
  frame.count = 4;
  frame.lights = lights;
  frame.set_tables[1] = list1;
  frame.set_tables[2] = list2;
  g_gfx_published_point_lights = &frame;
  // Slot 10 lights with three.
  struct Case {
    const char* name;
    // The top three bits choose the list by number of lights and the lower five the set: 0x45 is
    // two lights, set 5. 0x3f is one light, set 31, and 0x46 is two lights, set 6, where valid
    // sets end at 5.
    uint8_t bytes[2];
    size_t light_writes;  // uploads or clears from c45
    float c43[3];
  } cases[] = {
      {"two lights of set 5: the third is zero", {0x45, 0x45}, 1, {0.5f, 1.0f / 3, 0}},
      {"a first item without lights still clears them", {0, 0}, 1, {0, 0, 0}},
      {"one light, then none", {0x20, 0}, 2, {0, 0, 0}},
      {"a set past the list's count has no lights", {0x3f, 0x3f}, 1, {0, 0, 0}},
      {"a set index equal to the list's count has no lights", {0x46, 0x46}, 1, {0, 0, 0}},
      {"a set index equal to a one-set list's count has no lights", {0x21, 0x21}, 1, {0, 0, 0}},
      {"a set whose first light equals the frame's light count sends none", {0x44, 0x44}, 1, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    DrawItem items[2] = {item(instance(8), uint64_t(c.bytes[0]) << drawword::kLightsShift),
                         item(instance(8), uint64_t(c.bytes[1]) << drawword::kLightsShift)};
    draw(10, items, 2);
    // Two items with the same byte share one upload. Going from one light to none costs a second,
    // because the registers must be cleared or the item would keep its neighbour's light.
    EXPECT_EQ(ps(45), c.light_writes) << c.name;
    EXPECT_GE(ps(43), 1u) << c.name;
    for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(gpu_rec_ps_constant(dev(), 43)[i], c.c43[i]) << c.name << " lane " << i;
    // No case has a third light, so c50 must read zero in each of them.
    EXPECT_FLOAT_EQ(gpu_rec_ps_constant(dev(), 50)[0], 0.0f) << c.name;
  }
}

TEST_F(MatSteps, TheNormalMatrixIsTheInverseTranspose) {
  DrawItem items[1] = {item(instance(8))};
  Mat34& w = record_of(items[0])->base.world;
  // With this shear the inverse has rows (1, 0, 0), (-1, 1, 0), (0, 0, 1), and its transpose
  // starts with (1, -1, 0). Sending the world matrix itself would put 0 where -1 is expected.
  w.r[1].x = 1.0f;  // rows (1, 0, 0), (1, 1, 0), (0, 0, 1)
  draw(7, items, 1);
  const float* n0 = gpu_rec_vs_constant(dev(), 4);
  const float* n1 = gpu_rec_vs_constant(dev(), 5);
  EXPECT_NEAR(n0[0], 1.0f, 1e-5);
  EXPECT_NEAR(n0[1], -1.0f, 1e-5);
  EXPECT_NEAR(n1[1], 1.0f, 1e-5);
  EXPECT_EQ(vs(15), 0u) << "world space";
  draw(8, items, 1);
  // The two lighting spaces use separate registers, c4 for world and c15 for view, and a slot
  // sends the one its shader takes.
  EXPECT_EQ(vs(4), 0u) << "view space with point lights";
  EXPECT_EQ(vs(15), 1u);
}

// The diffuse term a surface of local normal +y gets: its normal through
// the rows the routine sent (world or view), against the sun it sent.
float sun_facing(const float* r0, const float* r1, const float* r2, const float* sun) {
  // Multiplying the rows by +y picks lane 1 of each. The division by the length removes any scale
  // in the rows; the sun is taken to be a unit vector.
  const float n[3] = {r0[1], r1[1], r2[1]};
  const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  return (n[0] * sun[0] + n[1] * sun[1] + n[2] * sun[2]) / len;
}

TEST_F(MatSteps, ASurfaceFacingTheSunIsLitInBothLightingSpaces) {
  // Model +y to world `up`, stretched across and along as the lane stage
  // places its deck; the sun shines from `toward` (unit); the camera looks
  // along `look`, with its x axis mirrored or not.
  struct Case {
    const char* name;
    Vec4 across, up, along, toward, look;
    bool mirrored_camera;
  } cases[] = {
      {"a floor under a high sun", {2, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 3, 0}, {0.3f, 0.9f, 0.316228f, 0}, {0, -0.6f, -0.8f, 0}, false},
      {"an upright deck turned towards the camera, sun behind it",
       {0.91f * 1.4f, 0, -0.41f * 1.4f, 0}, {0.41f, 0.05f, 0.91f, 0}, {-0.0205f * 1.3f, 0.996f * 1.3f, -0.0455f * 1.3f, 0},
       {-0.527f, 0.574f, 0.626f, 0}, {0.015f, -0.057f, -0.998f, 0}, true},
      {"a deck placed through a mirror", {-1, 0, 0, 0}, {0, 0.6f, 0.8f, 0}, {0, -0.8f, 0.6f, 0},
       {0, 0.8f, 0.6f, 0}, {0.2f, -0.2f, -0.96f, 0}, false},
  };
  for (const Case& c : cases) {
    Mat34& l = g_gfx_scene.sets[0].light_matrix;
    // The matrix is built from the direction the light travels, so the vector towards the sun goes
    // in negated.
    mat34_from_direction(Vec4{-c.toward.x, -c.toward.y, -c.toward.z, 0}, &l);
    // The look vectors are rounded by hand and not exactly of length 1, so they are normalised
    // before the camera is built from them.
    const float len = std::sqrt(c.look.x * c.look.x + c.look.y * c.look.y + c.look.z * c.look.z);
    mat34_from_direction(Vec4{c.look.x / len, c.look.y / len, c.look.z / len, 0}, &view.camera);
    // Negating lane x of every row turns the camera's x axis round, which makes its matrix a
    // mirror. A view-space normal and a view-space sun must both go through it, or the diffuse
    // term changes.
    if (c.mirrored_camera)
      for (Vec4& row : view.camera.r) row.x = -row.x;
    // Moves the camera away from the origin, which must not affect directions. The view is rebuilt
    // after this, once the camera's rows are final.
    view.camera.r[0].w = 3, view.camera.r[1].w = 20, view.camera.r[2].w = 40;
    gfx_build_view(&view);
    DrawItem items[1] = {item(instance(8))};
    Mat34& w = record_of(items[0])->base.world;
    const Vec4 axes[3] = {c.across, c.up, c.along};
    // The axes become the columns of the world matrix: axis i gives its x, y and z to lane i of
    // rows 0, 1 and 2. The third case has determinant -1, so a normal matrix that lost the sign
    // would light the back of the deck.
    for (int i = 0; i < 3; ++i) {
      (&w.r[0].x)[i] = (&axes[i].x)[0];
      (&w.r[1].x)[i] = (&axes[i].x)[1];
      (&w.r[2].x)[i] = (&axes[i].x)[2];
    }
    // The three axes of each case stand at right angles, so the correct normal still points along
    // `up` after any stretching, and the expected term is its dot product with the sun. For the
    // floor that is 0.9.
    const float expected = c.up.x * c.toward.x + c.up.y * c.toward.y + c.up.z * c.toward.z;
    // Keeps the expected term well above zero, so a flipped or vanished normal cannot pass within
    // the tolerance.
    ASSERT_GT(expected, 0.3f) << c.name;
    // World space (slot 7): VS c4-c6 and PS c13.
    ASSERT_EQ(draw(7, items, 1), 1) << c.name;
    EXPECT_NEAR(sun_facing(gpu_rec_vs_constant(dev(), 4), gpu_rec_vs_constant(dev(), 5), gpu_rec_vs_constant(dev(), 6),
                           gpu_rec_ps_constant(dev(), 13)),
                expected, 1e-3)
        << c.name << ", world space";
    // View space with point lights (slot 8): VS c15-c17 and PS c13.
    ASSERT_EQ(draw(8, items, 1), 1) << c.name;
    EXPECT_NEAR(sun_facing(gpu_rec_vs_constant(dev(), 15), gpu_rec_vs_constant(dev(), 16),
                           gpu_rec_vs_constant(dev(), 17), gpu_rec_ps_constant(dev(), 13)),
                expected, 1e-3)
        << c.name << ", view space";
  }
}

TEST_F(MatSteps, GroundVolumesPastTheTableGiveNoGround) {
  static ColourVolumeArray volumes = {};
  // With one volume in the table, ground volume 1 in an item's word means entry 0, and 9 lies past
  // the end.
  volumes.count = 1;
  const float light[3] = {0.25f, 0.5f, 0.75f};
  std::memcpy(volumes.volumes[0].payload, light, sizeof light);
  volumes.volumes[0].colour = Vec4{0.2f, 0.2f, 0.2f, 0.5f};
  volumes.volumes[0].gradient_plane = Vec4{0, 1, 0, -2};
  g_gfx_published_colour_volumes = &volumes;
  // Lit slot 1: uniform colour and ground fog: PS c11 and VS c24, no PS c21.
  DrawItem items[3] = {item(instance(8), 1u << drawword::kGroundVolumeShift | 4),
                       item(instance(8), 1u << drawword::kGroundVolumeShift | 4),
                       item(instance(8), 9u << drawword::kGroundVolumeShift | 4)};
  // The plane is sent relative to the mesh: its offset -2 plus the 3 units moved along the plane's
  // normal gives the 1 expected in lane w.
  record_of(items[1])->base.world.r[1].w = 3.0f;
  draw(1, items, 2);
  EXPECT_EQ(ps(21), 0u);
  EXPECT_EQ(ps(11), 1u) << "one volume: once";
  EXPECT_EQ(vs(24), 2u) << "the plane per item";
  EXPECT_FLOAT_EQ(gpu_rec_vs_constant(dev(), 24)[3], 1.0f) << "moved up by 3 from -2";
  EXPECT_FLOAT_EQ(gpu_rec_ps_constant(dev(), 11)[0], 0.2f - 0.5f * 0.5f);
  draw(1, items + 2, 1);
  // An index past the table sends zeros and does not read beyond the array. The upload still
  // matters, as c11 would otherwise keep the terms of the run before.
  EXPECT_FLOAT_EQ(gpu_rec_ps_constant(dev(), 11)[0], 0.0f) << "index 9 of one volume";
  EXPECT_FLOAT_EQ(gpu_rec_vs_constant(dev(), 24)[1], 0.0f);
  g_gfx_published_colour_volumes = nullptr;
  draw(1, items, 1);
  EXPECT_EQ(ps(11), 1u) << "no table: zero terms, still sent";
  EXPECT_FLOAT_EQ(gpu_rec_ps_constant(dev(), 11)[3], 0.0f);
}

TEST_F(MatSteps, AShadowRunWithoutASliceReadsALitMap) {
  // Slot 22: sun, shadow, fog, colour map and specular.
  DrawItem items[3] = {item(instance(8)), item(instance(8)), item(instance(8))};
  // The test publishes no shadow slice, so the run has to find its own texture for the stage. The
  // white border colour means that lookups outside the map count as lit too.
  ASSERT_EQ(draw(22, items, 3), 3);
  EXPECT_TRUE(gpu_rec_texture(dev(), matreg::kStageShadow));
  EXPECT_EQ(gpu_rec_sampler_state(dev(), matreg::kStageShadow, GPU_SAMP_BORDERCOLOR), 0xffffffffu);
  EXPECT_EQ(ps(25), 1u);
  EXPECT_EQ(vs(25), 3u) << "the map matrix per item";
}

TEST_F(MatSteps, SkinnedItemsSendTheirPaletteOnceAndTooManyBonesAreNotDrawn) {
  // Three rows per bone, with room for 65 bones, one more than a draw accepts.
  static Vec4 rows[3 * 65] = {};
  const BonePalette two = {rows, 2}, many = {rows, 65}, all = {rows, 64};
  mesh->decode_scale = Vec4{2, 2, 2, 1};
  DrawItem items[4] = {item(instance(8), 0, &two), item(instance(8), 0, &two), item(instance(8), 0, &many),
                       item(instance(8), 0, &all)};
  // Slot 155: skinned kind 1 with the sun.
  EXPECT_EQ(draw(155, items, 4), 3);
  // Items 0 and 1 point at the same palette, so it goes up once. The refused item uploads none,
  // and the 64-bone one adds the second write.
  EXPECT_EQ(vs(32), 2u) << "the two-bone palette once, the full one once";
  EXPECT_EQ(vs(22), 1u) << "one part: its decode once";
  EXPECT_FLOAT_EQ(gpu_rec_vs_constant(dev(), 22)[0], 2.0f);
  EXPECT_FLOAT_EQ(gpu_rec_vs_constant(dev(), 0)[0], gpu_rec_vs_constant(dev(), 0)[0]);
}

// Each lane comes from the layer where its mask bit is set and from the material otherwise. The
// scale then multiplies lane z, and lane x is sent as x times the scaled z. With the material's
// 0.5, 2 and 0.25 that gives 0.125, 2, 0.25; a scale of 2 makes z 0.5 and x 0.25. Lane y is not
// scaled.
TEST(MatReflectionParams, LayerLanesScaleAndTheInstance) {
  MatLitInstance m = {};
  m.reflection_args[0] = 0.5f;
  m.reflection_args[1] = 2.0f;
  m.reflection_args[2] = 0.25f;
  ScrollLayer layer = {};
  layer.block.values[SCROLL_ARG_X] = 1.0f;
  layer.block.values[SCROLL_ARG_Y] = 0.0f;
  layer.block.values[SCROLL_ARG_Z] = 0.75f;
  struct Case {
    const char* name;
    uint8_t mask;  // 0xff: no layer
    float scale;
    float p[3];
  } cases[] = {
      {"every lane from the layer", 0xe0, 1, {0.75f, 0.0f, 0.75f}},
      {"no lane from the layer", 0x00, 1, {0.125f, 2.0f, 0.25f}},
      {"mask bit 5: lane x", kScrollMaskLaneX, 1, {0.25f, 2.0f, 0.25f}},
      {"mask bit 6: lane y", kScrollMaskLaneY, 1, {0.125f, 0.0f, 0.25f}},
      {"a reflection scale of 2", 0xff, 2, {0.25f, 2.0f, 0.5f}},
      {"a reflection scale of 0", 0xff, 0, {0.0f, 2.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    // The value 0xff stands for no layer at all, which the call below turns into a null pointer.
    // It is not used as a mask.
    layer.block.mask = c.mask == 0xff ? 0 : c.mask;
    float p[4];
    mat_reflection_params(p, m, c.mask == 0xff ? nullptr : &layer, c.scale);
    for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(p[i], c.p[i]) << c.name << " lane " << i;
  }
}

TEST_F(MatSteps, LayeredReflectionFollowsTheOffsetsAndTheFirstMaterialAlwaysSends) {
  // The scroll layers are global, so the entry is saved here and put back at the end. Zero offsets
  // and a zero mask leave the material's own arguments in charge.
  const ScrollLayer saved = g_scroll_layers[0];
  g_scroll_layers[0].offsets = Vec4{};
  g_scroll_layers[0].block.mask = 0;
  MatLitInstance* a = instance(8);
  a->reflection_args[1] = -1.0f;  // P (0, -1, 0): the old run-start value
  // A second material with equal values at another address, so that skipping its upload must come
  // from comparing the values.
  MatLitInstance* b = instance(8);
  b->reflection_args[1] = -1.0f;
  DrawItem items[2] = {item(a), item(b)};
  // Slot 84: layered reflection with a specular map, no point lights.
  draw(84, items, 2);
  EXPECT_EQ(ps(17), 1u) << "the first material sends, the equal second does not";
  EXPECT_EQ(ps(18), 1u);
  EXPECT_EQ(ps(19), 1u);
  EXPECT_EQ(ps(10), 0u) << "no specular constant without point lights";
  struct Case {
    const char* name;
    float step;
    size_t writes;
  } cases[] = {{"offsets moved by 1/2048", 1.0f / 2048, 1}, {"offsets moved by 1/512", 1.0f / 512, 2}};
  for (const Case& c : cases) {
    // The layer moves between the two materials: a run of one each.
    g_scroll_layers[0].offsets = Vec4{};
    gpu_rec_clear_log(dev());
    // Calls the step directly with a run made by hand, as the layer has to move between two
    // materials and a whole routine gives no chance for that. The zeroed run has nothing recorded
    // as sent.
    MatRun run = {};
    run.lighting = &g_gfx_scene.sets[0];
    mat_send_layered_reflection(&run, *a, true);
    // The limit for offsets lies between 1/2048 and 1/512, finer than the 1/256 used for the
    // specular constant.
    g_scroll_layers[0].offsets.z = c.step;
    mat_send_layered_reflection(&run, *b, true);
    EXPECT_EQ(ps(17), c.writes) << c.name;
  }
  g_scroll_layers[0] = saved;
}

TEST_F(MatSteps, FogVolumesSwitchTheTermsAndEmissiveAlphaFadesToZero) {
  static PriorityVolumeArray volumes = {};
  volumes.count = 2;
  // Volume numbers in an item's word count from 1, so this entry is volume 2. Its 0.25 and the
  // view's 3 below make lane 1 of VS c20 tell which terms were sent last.
  volumes.volumes[1].fade = 0.25f;
  g_gfx_published_priority_volumes = &volumes;
  g_gfx_scene.sets[0].fog_terms[0] = -0.5f;
  g_gfx_scene.sets[0].fog_terms[1] = 3.0f;
  struct Case {
    const char* name;
    // The counts include the view's terms, sent as the run starts. Three items in volume 2 thus
    // make two writes, the view's and then the volume's. Volume 9 makes two as well: the changed
    // number triggers an upload, although it falls back to the view's terms.
    uint32_t volumes[3];
    size_t writes;
    float last_bias;
  } cases[] = {
      {"the view's fog throughout: once", {0, 0, 0}, 1, 3.0f},
      {"volume 2 between the view's fog", {0, 2, 0}, 3, 3.0f},
      {"the same volume twice", {2, 2, 2}, 2, 0.25f},
      {"a volume past the table: the view's terms", {9, 9, 9}, 2, 3.0f},
  };
  for (const Case& c : cases) {
    DrawItem items[3];
    for (int i = 0; i < 3; i++) {
      items[i] = item(instance(8), uint64_t(c.volumes[i]) << drawword::kFogVolumeShift);
      // item() leaves the key at 0, so the fog bit is added to every record here.
      record_of(items[i])->permutation_key = matkey::kFog;
    }
    draw(15, items, 3);
    EXPECT_EQ(vs(20), c.writes) << c.name;
    EXPECT_FLOAT_EQ(gpu_rec_vs_constant(dev(), 20)[1], c.last_bias) << c.name;
  }
  g_gfx_published_priority_volumes = nullptr;
  struct Alpha {
    uint32_t slot;
    float fog_alpha;
  } alphas[] = {{15, 1.0f}, {18, 0.0f}};
  for (const Alpha& a : alphas) {
    DrawItem items[1] = {item(instance(8))};
    draw(a.slot, items, 1);
    EXPECT_FLOAT_EQ(gpu_rec_ps_constant(dev(), 23)[3], a.fog_alpha) << "slot " << a.slot;
  }
}

TEST_F(MatSteps, TheAmbientMapGoesToStage6) {
  TextureRef ref{};
  ref.object = &object;
  MatLitInstance* a = instance(8);
  MatLitInstance* b = instance(8);
  // Both materials share one reference, and the third item repeats the second material. The check
  // looks at what stage 6 holds after the whole run, so no item may leave it empty at the end.
  a->surface.ambient_map = b->surface.ambient_map = &ref;
  DrawItem items[3] = {item(a), item(b), item(b)};
  draw(94, items, 3);
  EXPECT_EQ(gpu_rec_texture(dev(), matreg::kStageAmbient), texture);
}

}  // namespace
