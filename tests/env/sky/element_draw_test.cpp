// The sky elements' mesh and glow body on the recording device: the
// commands a sky model queues and the words and spheres they carry, what the
// part routine uploads for the coloured and the fogged pass, the
// declarations prepared for a model's parts, the glow body's record, and the
// sky-colour probe's tint.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/math/scalar.h"
#include "env/sky/element_draw.h"
#include "env/sky/elements.h"
#include "env/sky/scatter_sphere_draw.h"
#include "platform/gpu/gpu_recording.h"
#include "render/device/state_shadow.h"
#include "render/device/vertex_format.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/commands.h"
#include "render/lighting/light_sets.h"
#include "render/mesh/material_emit.h"
#include "render/mesh_fixture.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "tools/adb_writer/adb_writer.h"

namespace env_sky_element_draw_test {

// The resolver is a plain function with no user data, so the mesh it hands out sits in a global.
// Tests swap the pointer to change the geometry, or null it to act as geometry that is not ready.
MeshDrawData* g_sky_test_mesh = nullptr;
// Ignores its key, so both parts of the test model resolve to the same mesh.
const MeshDrawData* sky_test_resolve(const uint8_t*) { return g_sky_test_mesh; }
// The leading 10 is the element's scale, which the expected positions and radii below are
// multiplied by: a radius of 0.5 comes out as 5.
const SkyElementSettings kStill{10.0f, 0.0f, -kMathPi, kMathPi, 0};

// Three rows of four with the translation in the last column, so x and y sit at indices 3 and 7.
// The rotation is the identity and z stays 0.
std::array<float, 12> sky_node_at(float x_value, float y_value) { return {1, 0, 0, x_value, 0, 1, 0, y_value, 0, 0, 1, 0}; }

// Gives each test a two-part sky model and an open scene with an empty call log. The element
// points into the bytes of row, so row must stay alive and unresized while the element is drawn.
struct SkyElementDraw : MeshFixture {
  Mat34 sky{};
  SkyElement element{0.0f, 0.0f, nullptr, {0, 0}};
  Bytes row;

  // The base set-up runs first because the device and layer used here and in the tests come from
  // it.
  void SetUp() override {
    MeshFixture::SetUp();
    gfx_register_proshade_pack();
    mat34_identity(&sky);
    g_sky_test_mesh = make_mesh(3, false, 5);
    // The decode scale of 2 must not reach the bounds: the tests expect a radius of 0.5 * 10, not
    // twice that.
    g_sky_test_mesh->decode_scale = Vec4{2, 2, 2, 0};
    g_sky_test_mesh->decode_offset = Vec4{0, 0, 0, 0};
    g_sky_test_mesh->sphere = Vec4{0, 1, 0, 0.5f};
    gfx_set_mesh_geometry_resolver(sky_test_resolve);
    // Two parts on two nodes, the second material with its own words.
    ModelSource m;
    m.nodes = {sky_node_at(1, 0), sky_node_at(0, 2)};
    m.parents = {0, 0};
    m.levels = {{0, 2, 0, 1}};
    m.groups = {{0, 0}};
    // Both parts name geometry 0, so they differ by node and material alone.
    m.parts = {{0, 0, 0, -1, 0}, {1, 1, 0, -1, 1}};
    m.geometry = {AssetKey{1, 2}};
    ModelSourceMaterial a, b;
    // The first words, 0x10 and 0x20, let a test tell which part a command came from. Bits 18 and
    // up of the second word hold a pair number; material a carries pair 3 there, which the sky
    // draw has to replace with its own.
    a.word0 = 0x10, a.word1 = 3u << 18 | 0x7;
    b.word0 = 0x20, b.word1 = 0x7;
    m.materials = {a, b};
    std::string error;
    ASSERT_TRUE(model_row_write(m, &row, &error)) << error;
    element.mesh = row.data();
    gpu_begin_scene(dev());
    // Cleared last, so that device calls made during set-up are not counted by a test.
    gpu_rec_clear_log(dev());
  }
  // Undoes the set-up in reverse: the scene closes and the resolver is removed while the device of
  // the base fixture still exists.
  void TearDown() override {
    gpu_end_scene(dev());
    gfx_set_mesh_geometry_resolver(nullptr);
    MeshFixture::TearDown();
  }
  // Walks the layer's linked list from its newest record. The cast works because the list's record
  // is the leading part of a function command; mesh commands need an offset instead, as the piece
  // set test shows.
  std::vector<const FunctionCommandRecord*> commands() const {
    std::vector<const FunctionCommandRecord*> out;
    for (const DrawRecord* r = layer->lists[GFX_CLASS_FUNCTION_COMMANDS].first; r; r = r->next)
      out.push_back(reinterpret_cast<const FunctionCommandRecord*>(r));
    return out;
  }
  // Keeps the log's order, so a caller that overwrites its result in a loop ends with the last
  // matching call.
  static std::vector<GpuCall> calls_of(GpuOp op) {
    std::vector<GpuCall> out;
    const GpuCall* calls = gpu_rec_calls(dev());
    for (size_t i = 0; i < gpu_rec_call_count(dev()); ++i)
      if (calls[i].op == op) out.push_back(calls[i]);
    return out;
  }
  // Logged constants are raw 32-bit words. Copying the bytes reads them as a float without
  // breaking the aliasing rules.
  static float word_float(uint32_t word) {
    float f;
    std::memcpy(&f, &word, sizeof f);
    return f;
  }
  // The ring queued on a cleared layer and its command drawn with the pair
  // its words name, the call log cleared first; the routine's result, -1
  // when nothing was queued or the words resolve to nothing.
  int draw_ring(const SkyElementSettings& ring, const Vec4& sun, const StarLayerSettings& stars) {
    // Emptying the list first makes the ring the only command, so at(0) below must be the one just
    // queued.
    layer->lists[GFX_CLASS_FUNCTION_COMMANDS] = {};
    gpu_rec_clear_log(dev());
    if (!env_draw_star_layer(sky, element, ring, sun, layer, 249, &stars, 1.0f)) return -1;
    const FunctionCommandRecord* c = commands().at(0);
    // The renderer normally binds the pair and declaration before calling a routine. Here that is
    // done by hand, from the words the caller put in the star settings.
    const DrawStateWords w{stars.low_word, stars.high_word};
    const ShaderPair* pair;
    GpuVertexDecl* decl;
    if (!gfx_resolve_words(w, &pair, &decl)) return -1;
    gfx_set_vertex_decl(*decl);
    gfx_bind_shader_pair(pair);
    return c->draw(pair, decl, w.lo, w.hi, c->user_data);
  }
};

// The pair and pack come from the caller, the format from the mesh, and the remaining bits from
// the material. For the second part, node y 2 plus centre y 1 gives 3, times 10 is 30.
TEST_F(SkyElementDraw, SkyMeshQueuesAPartEachWithTheSkyPairAndItsSphere) {
  ASSERT_EQ(env_draw_sky_mesh(sky, element, kStill, layer, 248, 0x100, kSkyMeshPairWords, Vec4{1, 0.5f, 0, 1}), 2u);
  std::vector<const FunctionCommandRecord*> c = commands();
  ASSERT_EQ(c.size(), 2u);
  // The list is newest first; find each part by its first word.
  for (const FunctionCommandRecord* r : c) {
    const DrawStateWords w = r->words;
    EXPECT_EQ(r->bounds.header.order, 248);
    // Holds for the first part too, although its material came with pair 3.
    EXPECT_EQ(gfx_words_pair(w), kSkyMeshPair);
    EXPECT_EQ(gfx_words_pack(w), kProShadePackSlot);
    EXPECT_EQ(gfx_words_format(w), 5u) << "the part's own format";
    EXPECT_EQ(gfx_words_texture_a(w), 0x7u) << "the rest of the part's word stays";
    EXPECT_TRUE(w.lo & 0x100) << "the settings' word is ORed in";
    EXPECT_FLOAT_EQ(r->bounds.sphere.w, 0.5f * 10.0f) << "radius x the element's scale";
    const bool first = (w.lo & 0x10) != 0;
    // Node (1, 0) or (0, 2), then the mesh's centre (0, 1, 0), all x 10.
    EXPECT_FLOAT_EQ(r->bounds.sphere.x, first ? 10.0f : 0.0f);
    EXPECT_FLOAT_EQ(r->bounds.sphere.y, first ? 10.0f : 30.0f);
  }
}

// Each way of having nothing to draw returns 0: bytes that are no model, no model, no layer, and a
// good model whose geometry does not resolve. The closing check covers all the calls together,
// since none may leave a command behind.
TEST_F(SkyElementDraw, NothingOpensNothingIsQueued) {
  const uint8_t junk[16] = {};
  SkyElement broken = element;
  broken.mesh = junk;
  EXPECT_EQ(env_draw_sky_mesh(sky, broken, kStill, layer, 248, 0, kSkyMeshPairWords, Vec4{}), 0u);
  broken.mesh = nullptr;
  EXPECT_EQ(env_draw_sky_mesh(sky, broken, kStill, layer, 248, 0, kSkyMeshPairWords, Vec4{}), 0u);
  EXPECT_EQ(env_draw_sky_mesh(sky, element, kStill, nullptr, 248, 0, kSkyMeshPairWords, Vec4{}), 0u);
  g_sky_test_mesh = nullptr;
  EXPECT_EQ(env_draw_sky_mesh(sky, element, kStill, layer, 248, 0, kSkyMeshPairWords, Vec4{}), 0u)
      << "parts whose geometry is not ready";
  EXPECT_TRUE(commands().empty());
}

// The piece set bit in a part's low word moves it from the function commands to the mesh command
// list, where the record carries the buffers itself. That needs an index buffer, so an unindexed
// piece set is dropped and the returned count falls from 2 to 1.
TEST_F(SkyElementDraw, PieceSetsGoToTheMeshRecordsWithTheirOwnBuffers) {
  struct Row {
    const char* name;
    bool indexed;
    uint32_t records;
  } rows[] = {{"indexed piece set", true, 1}, {"unindexed piece set", false, 0}};
  for (const Row& r : rows) {
    MeshDrawData* piece = make_mesh(7, r.indexed, 5);
    piece->sphere = Vec4{0, 0, 0, 1};
    std::vector<SkyMeshPart> parts(2);
    Mat34 node;
    mat34_identity(&node);
    parts[0] = SkyMeshPart{nullptr, g_sky_test_mesh, node, DrawStateWords{0x10, 0x7}};
    // Its low word also carries 0x20, which must still be there in the queued record.
    parts[1] = SkyMeshPart{nullptr, piece, node, DrawStateWords{kSkyPieceSetBit | 0x20, 0x7}};
    *layer = DrawLayer{};
    EXPECT_EQ(env_draw_sky_mesh_parts(sky, element, kStill, parts.data(), 2, layer, 248, 0, kSkyMeshPairWords,
                                      Vec4{1, 1, 1, 1}),
              1 + r.records)
        << r.name;
    EXPECT_EQ(commands().size(), 1u) << r.name << ": the plain part alone is a command";
    const DrawRecordList& list = layer->lists[GFX_CLASS_MESH_COMMANDS];
    ASSERT_EQ(list.count, r.records) << r.name;
    // With no record queued, list.first has nothing to read.
    if (!r.records) continue;
    // The list links the record embedded inside the mesh command, so the start of the command is
    // found by stepping back over the member's offset.
    const auto* rec = reinterpret_cast<const MeshCommandRecord*>(reinterpret_cast<const uint8_t*>(list.first) -
                                                                  offsetof(MeshCommandRecord, record));
    EXPECT_EQ(rec->record.header.order, 248) << r.name;
    EXPECT_EQ(rec->command.vertices.object, piece->streams->streams[0].buffer) << r.name;
    EXPECT_EQ(rec->command.indices.object, piece->index_buffer) << r.name;
    // The count is in indices, three for each triangle.
    EXPECT_EQ(rec->command.element_count, 6u) << r.name << ": two triangles";
    EXPECT_EQ(gfx_words_pair(rec->command.words), kSkyMeshPair) << r.name;
    EXPECT_TRUE(rec->command.words.lo & 0x20) << r.name;
    EXPECT_FLOAT_EQ(rec->record.sphere.w, 10.0f) << r.name << ": radius x the element's scale";
    // Its routine sets the colour and leaves the drawing to the record.
    gpu_rec_clear_log(dev());
    // Calls the item routine by hand with the record's own world, words and user data, as the
    // stored command would be run.
    rec->command.item(nullptr, &rec->world, rec->command.words.lo, rec->command.words.hi,
                      rec->command.item_user_data);
    bool colour = false;
    // Pixel constant 2 is the register the sky colour is written to.
    for (const GpuCall& c : calls_of(GPU_OP_SET_PS_CONSTANTS)) colour |= c.a[0] == 2;
    EXPECT_TRUE(colour) << r.name;
    EXPECT_TRUE(calls_of(GPU_OP_DRAW_INDEXED).empty()) << r.name;
  }
}

TEST_F(SkyElementDraw, PartRoutineColoursTheSkyPairAndFogsTheOthers) {
  // The fog density is shared state that outlives the test body, so the last line sets it back to
  // 0.
  gfx_current_state_context()->fog_density = 0.25f;
  struct Row {
    const char* name;
    uint32_t pair;
    bool indexed;
    bool colour, fog;
    GpuOp draw;
  } rows[] = {
      {"sky pair, list", kSkyMeshPair, false, true, false, GPU_OP_DRAW},
      {"sky pair, indexed", kSkyMeshPair, true, true, false, GPU_OP_DRAW_INDEXED},
      {"other pair", 10, false, false, true, GPU_OP_DRAW},
  };
  for (const Row& r : rows) {
    gpu_rec_clear_log(dev());
    SkyMeshDraw d{};
    mat34_identity(&d.world);
    d.colour = Vec4{0.25f, 0.5f, 0.75f, 1};
    d.mesh = make_mesh(4, r.indexed, 5);
    // The draw holds its mesh as const, but make_mesh returned a writable object, so the cast may
    // be written through.
    const_cast<MeshDrawData*>(d.mesh)->decode_scale = Vec4{1, 1, 1, 0};
    // What the renderer sets up before the routine runs.
    const DrawStateWords w{0, kProShadePackSlot << 26 | r.pair << 18 | 5u << 11};
    const ShaderPair* pair;
    GpuVertexDecl* decl;
    ASSERT_TRUE(gfx_resolve_words(w, &pair, &decl)) << r.name;
    gfx_set_vertex_decl(*decl);
    gfx_bind_shader_pair(pair);
    EXPECT_EQ(env_draw_sky_mesh_part(pair, decl, w.lo, w.hi, &d), 1) << r.name;
    bool colour = false, fog = false;
    // In a logged constant call a[0] is the first register and a[2] the first value. The colour's
    // x and the fog density are both 0.25, so the register and the shader stage tell them apart:
    // pixel 2 for colour, vertex 224 for fog.
    for (const GpuCall& c : calls_of(GPU_OP_SET_PS_CONSTANTS))
      if (c.a[0] == 2) colour = word_float(c.a[2]) == 0.25f;
    for (const GpuCall& c : calls_of(GPU_OP_SET_VS_CONSTANTS))
      if (c.a[0] == 224) fog = word_float(c.a[2]) == 0.25f;
    EXPECT_EQ(colour, r.colour) << r.name;
    EXPECT_EQ(fog, r.fog) << r.name;
    std::vector<GpuCall> draws = calls_of(r.draw);
    ASSERT_EQ(draws.size(), 1u) << r.name;
    // The primitive count is argument 2 of a plain draw and argument 5 of an indexed one; both
    // meshes are two triangles.
    EXPECT_EQ(draws[0].a[r.draw == GPU_OP_DRAW ? 2 : 5], 2u) << r.name;
  }
  gfx_current_state_context()->fog_density = 0.0f;
}

// Declaration slots belong to a shader pair and a vertex format. One slot is filled with the
// declaration of format 4, which differs from the format 5 the parts use, so an overwrite would
// show; the other is emptied and must be filled.
TEST_F(SkyElementDraw, PreparationFillsOnlyEmptyDeclarationSlots) {
  const ShaderPackRecord* pack = gfx_shader_pack(kProShadePackSlot);
  ASSERT_NE(pack, nullptr);
  const ShaderPair* sky_pair = &pack->pairs[kSkyMeshPair];
  const ShaderPair* kept_pair = &pack->pairs[10];
  GpuVertexDecl* kept = gfx_decl_slot_ptr(kept_pair, 5);
  ASSERT_NE(kept, nullptr);
  const GpuVertexDecl other = g_gfx_vertex_formats[4].decl;
  ASSERT_TRUE(other);
  *kept = other;
  GpuVertexDecl* empty = gfx_decl_slot_ptr(sky_pair, 5);
  *empty = GpuVertexDecl{};
  EXPECT_EQ(env_prepare_lit_sky_mesh(row.data(), sky_pair), 2u);
  EXPECT_EQ(*empty, g_gfx_vertex_formats[5].decl) << "an empty slot takes the format's own declaration";
  // The result counts the parts handled, not the slots filled: it is 2 here although nothing was
  // written.
  EXPECT_EQ(env_prepare_glow_body(row.data(), kept_pair), 2u);
  EXPECT_EQ(*kept, other) << "a slot already set keeps its declaration";
  *kept = GpuVertexDecl{};
}

// Only the two colours take the brightness: at 0.5 the inner green 0.5 becomes 0.25 and the outer
// blue 1 becomes 0.5. The third glow term and the outer value pass through unscaled, and the angle
// pi / 3 is stored as its cosine, 0.5.
TEST_F(SkyElementDraw, GlowBodyCarriesItsConeAndScaledColours) {
  SkyMesh mesh{};
  GlowBodyShape shape{};
  shape.mesh = &mesh;
  SkyBody body{};
  body.radius = 3.0f;
  GlowBodySettings glow{{1, 2, 3}, kMathPi / 3.0f, {1, 0.5f, 0}, {0, 0, 1}, 4.0f};
  // Without a shape the call refuses and queues nothing, so the single command counted below
  // belongs to the second call.
  EXPECT_FALSE(env_draw_glow_body(sky, element, kStill, Vec4{0, 1, 0, 0}, layer, nullptr, body, glow, 1.0f, {}));
  ASSERT_TRUE(env_draw_glow_body(sky, element, kStill, Vec4{0, 1, 0, 0}, layer, &shape, body, glow, 0.5f, {}));
  std::vector<const FunctionCommandRecord*> c = commands();
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0]->bounds.header.order, kGlowBodyOrder);
  const auto* d = static_cast<const GlowBodyDraw*>(c[0]->user_data);
  EXPECT_NEAR(d->cone_cos, 0.5f, 1e-6f);
  EXPECT_FLOAT_EQ(d->body.inner_colour.y, 0.25f);
  EXPECT_FLOAT_EQ(d->body.outer_colour.z, 0.5f);
  EXPECT_FLOAT_EQ(d->body.glow_terms[2], 3.0f);
  EXPECT_FLOAT_EQ(d->body.glow_outer, 4.0f);
  EXPECT_FLOAT_EQ(d->body.radius, 3.0f) << "the element's body is kept";
  // A lens that cannot refract draws no cells, but the glow is set up.
  EXPECT_EQ(env_draw_glow_body_cb(nullptr, nullptr, 0, 0, c[0]->user_data), 0);
  bool glow_set = false;
  // Vertex constant 33 is where the glow set-up is looked for. It must be written even though the
  // routine returns 0.
  for (const GpuCall& call : calls_of(GPU_OP_SET_VS_CONSTANTS)) glow_set |= call.a[0] == 33;
  EXPECT_TRUE(glow_set);
}

TEST_F(SkyElementDraw, ABodysMeshIsItsModelsFirstPartWhenThatIsAnIndexedList) {
  // The body routines draw one mesh: the model's first part, with its
  // buffers; anything else leaves the body out.
  SkyMesh mesh{};
  uint8_t format = 0;
  EXPECT_FALSE(env_sky_body_mesh(row.data(), &mesh, &format)) << "a part drawn without indices";
  EXPECT_FALSE(env_sky_body_mesh(nullptr, &mesh, &format)) << "no model";
  // The resolver hands out the global, so replacing it changes what the same model row opens to.
  g_sky_test_mesh = make_mesh(4, true, 5);
  ASSERT_TRUE(env_sky_body_mesh(row.data(), &mesh, &format));
  EXPECT_EQ(format, 5u);
  EXPECT_EQ(mesh.primitive_count, 2u);
  EXPECT_EQ(mesh.vertex_count, 6u) << "the stream's bytes over its stride";
  EXPECT_EQ(mesh.indices, g_sky_test_mesh->index_buffer);
  EXPECT_EQ(mesh.streams.streams[0].buffer, g_sky_test_mesh->streams->streams[0].buffer);
  // Everything else about the mesh was just accepted, so the primitive type alone causes the
  // refusal.
  g_sky_test_mesh->primitive_type = GPU_PT_TRIANGLESTRIP;
  EXPECT_FALSE(env_sky_body_mesh(row.data(), &mesh, &format)) << "a strip";
}

TEST_F(SkyElementDraw, TheGlowFacesTheCameraWhereverItStandsAndLooks) {
  // The glow's axis (pixel 20, the axis x the radius) is the way from the
  // body to the camera in the body's own frame, whichever way the camera
  // looks. The body 50 ahead on the sky's z; the element turns nothing and
  // flips z.
  SkyMesh mesh{};
  GlowBodyShape shape{};
  shape.mesh = &mesh;
  SkyBody body{};
  body.radius = 2.0f;
  const GlowBodySettings glow{{0, 0, 0}, 1.0f, {1, 1, 1}, {1, 1, 1}, 1.0f};
  // The body sits at z 50 with no rotation, so its frame differs from the world's by the shift and
  // the element's z flip.
  const Mat34 at{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 50}}};
  // For the camera below, the way from the body is (0, -30, 10) - (0, 0, 50) = (0, -30, -40). Its
  // unit vector is (0, -0.6, -0.8), and the z flip makes that (0, -0.6, 0.8).
  const struct {
    const char* what;
    Vec4 camera;
    float turn;  // about y, radians
    Vec4 axis;   // expected, unit
  } cases[] = {
      {"straight ahead", {0, 0, 0, 0}, 0.0f, {0, 0, 1, 0}},
      {"ahead, looking aside", {0, 0, 0, 0}, 1.2f, {0, 0, 1, 0}},
      {"off to the side and level with it", {50, 0, 50, 0}, 0.7f, {1, 0, 0, 0}},
      {"below it", {0, -30, 10, 0}, -0.4f, {0, -0.6f, 0.8f, 0}},
  };
  for (const auto& c : cases) {
    ViewRecord v = test_view();
    const float cs = std::cos(c.turn), sn = std::sin(c.turn);
    // The turn goes into the rotation columns and the position into the last one, so looking aside
    // does not move the camera. The expected axis depends on the position alone.
    v.camera = Mat34{{{cs, 0, sn, c.camera.x}, {0, 1, 0, c.camera.y}, {-sn, 0, cs, c.camera.z}}};
    // The view's derived values are built before it becomes the current view, which has to be in
    // place when the glow is queued and drawn.
    gfx_build_view(&v);
    gfx_reset_view_stack(&v);
    // Wipes the layer so that commands()[0] is this case's glow and not an earlier one.
    std::memset(static_cast<void*>(layer), 0, sizeof *layer);
    ASSERT_TRUE(env_draw_glow_body(at, element, kStill, Vec4{0, 1, 0, 0}, layer, &shape, body, glow, 1.0f, {}));
    ASSERT_EQ(commands().size(), 1u);
    env_draw_glow_body_cb(nullptr, nullptr, 0, 0, commands()[0]->user_data);
    // Reads the register's value as the device holds it after the routine, instead of searching
    // the call log.
    const float* axis = gpu_rec_ps_constant(gfx_dev(), 20);
    ASSERT_NE(axis, nullptr);
    EXPECT_NEAR(axis[0], 2.0f * c.axis.x, 1e-4f) << c.what;
    EXPECT_NEAR(axis[1], 2.0f * c.axis.y, 1e-4f) << c.what;
    EXPECT_NEAR(axis[2], 2.0f * c.axis.z, 1e-4f) << c.what;
  }
  // Puts the fixture's own view back in place of the last case's local one.
  gfx_reset_view_stack(&view);
}

TEST_F(SkyElementDraw, SkyRingScattersTheSunSeenFromItsOwnFrame) {
  // The element flips its z axis: a sun along +z lies along -z for the ring.
  struct Row {
    const char* name;
    // The stored vector is the negated sun after the z flip. Sun (0, 0, 1) flips to (0, 0, -1) and
    // negates to (0, 0, 1); sun (1, 0, 0) is untouched by the flip and gives (-1, 0, 0).
    Vec4 sun, minus_local;
  } rows[] = {{"ahead", {0, 0, 1, 0}, {0, 0, 1, 0}}, {"aside", {1, 0, 0, 0}, {-1, 0, 0, 0}}};
  const SkyElementSettings ring{10.0f, 0.0f, -kMathPi, kMathPi, 8u | 4u << 16};
  StarLayerSettings stars{};
  stars.first_angle = 0.2f;
  stars.last_angle = 1.4f;
  stars.body.outer_radius = 1.025f;
  const DrawStateWords w{0, kProShadePackSlot << 26 | 10u << 18 | 10u << 11};
  stars.low_word = w.lo;
  stars.high_word = w.hi;
  for (const Row& r : rows) {
    ASSERT_EQ(draw_ring(ring, r.sun, stars), 1) << r.name;
    // Without this flag the test would pass if pixel constant 17 were never written, since the
    // checks sit inside the search.
    bool seen = false;
    for (const GpuCall& call : calls_of(GPU_OP_SET_PS_CONSTANTS))
      if (call.a[0] == 17) {
        seen = true;
        EXPECT_NEAR(word_float(call.a[2]), r.minus_local.x, 1e-5f) << r.name;
        EXPECT_NEAR(word_float(call.a[4]), r.minus_local.z, 1e-5f) << r.name;
      }
    EXPECT_TRUE(seen) << r.name;
  }
}

TEST_F(SkyElementDraw, SkyRingScattersTheDaysLightWhenItIsGiven) {
  // Seen from the ground the body's own sample has no light to give: a kind
  // hands its day's light over; without one the sample stays.
  struct Row {
    const char* name;
    Vec4 sky_light;
    bool given;
  } rows[] = {{"the day's light", {0.9f, 0.8f, 0.7f, 1.0f}, true}, {"the body's sample", {0.9f, 0.8f, 0.7f, 0.0f}, false}};
  const SkyElementSettings ring{10.0f, 0.0f, -kMathPi, kMathPi, 8u | 4u << 16};
  const DrawStateWords w{0, kProShadePackSlot << 26 | 10u << 18 | 10u << 11};
  for (const Row& r : rows) {
    StarLayerSettings stars{};
    stars.first_angle = 0.2f;
    stars.last_angle = 1.4f;
    stars.body.outer_radius = 1.025f;
    stars.sky_light = r.sky_light;
    stars.low_word = w.lo;
    stars.high_word = w.hi;
    ASSERT_EQ(draw_ring(ring, Vec4{0, -1, 0, 0}, stars), 1) << r.name;
    // Starts at values no row expects, so a missing write cannot pass for the given light. The
    // loop then keeps the last write to vertex constant 39.
    Vec4 last{-1, -1, -1, -1};
    for (const GpuCall& call : calls_of(GPU_OP_SET_VS_CONSTANTS))
      if (call.a[0] == 39)
        last = Vec4{word_float(call.a[2]), word_float(call.a[3]), word_float(call.a[4]), word_float(call.a[5])};
    // Compared exactly, because a given light has to arrive unchanged.
    EXPECT_EQ(last.x == 0.9f && last.y == 0.8f && last.z == 0.7f && last.w == 1.0f, r.given) << r.name;
  }
}

TEST(SkyColourProbe, TintsTheSampleBySpec) {
  SkyAtmosphereSettings s{};
  s.params = AtmosphereParams{0.0025f, 0.001f, 15.0f, -0.95f, 40.0f, 0, 0.25f, {0.65f, 0.57f, 0.475f}};
  s.body_radius = 0.0f;  // the camera on the surface
  s.camera_height = 0.001f;
  s.outer_radius = 1.025f;
  Mat34 world;
  mat34_identity(&world);
  const Vec4 sun{0, 0.3f, 1, 0};
  // The looks below all sample with their plane turned by 0.5 rad.
  Vec4 raw;
  // One untinted sample, from which the expected colours in the table are scaled.
  env_sky_colour_samples_turned(&raw, 1, s, world, sun, 0.1f, 0.0f, 1.0f, 0.5f);
  // A black sample would make every scaled expectation zero and the table would prove nothing.
  ASSERT_GT(raw.x + raw.y + raw.z, 0.0f);
  const SkyColourLook plain{0.5f, 0, 1, {1, 1, 1}};
  const SkyColourLook scaled{0.5f, 0, 1, {0.5f, 1, 2}};
  const SkyColourLook grey{0.5f, 0, 0, {1, 1, 1}};
  // The two looks share an angle, so blending them only blends their channel scales. Halfway
  // between (1, 1, 1) and (0.5, 1, 2) is (0.75, 1, 1.5).
  struct Row {
    const char* name;
    SkyColourLook a, b;
    float t, brightness;
    Vec4 expect;
  } rows[] = {
      {"neutral", plain, plain, 0, 1, raw},
      {"brightness", plain, plain, 0, 2, Vec4{2 * raw.x, 2 * raw.y, 2 * raw.z, 0}},
      {"channel scales", scaled, plain, 0, 1, Vec4{0.5f * raw.x, raw.y, 2 * raw.z, 0}},
      {"lerp at its end", plain, scaled, 1, 1, Vec4{0.5f * raw.x, raw.y, 2 * raw.z, 0}},
      {"lerp halfway", plain, scaled, 0.5f, 1, Vec4{0.75f * raw.x, raw.y, 1.5f * raw.z, 0}},
  };
  for (const Row& r : rows) {
    Vec4 c = env_sky_colour_probe_lerp(world, s, r.a, r.b, r.t, sun, 1.0f, 0.1f, r.brightness);
    EXPECT_NEAR(c.x, r.expect.x, 1e-5f) << r.name;
    EXPECT_NEAR(c.y, r.expect.y, 1e-5f) << r.name;
    EXPECT_NEAR(c.z, r.expect.z, 1e-5f) << r.name;
    // Alpha is checked against 1 for all rows; the w in the expected vectors is not used.
    EXPECT_EQ(c.w, 1.0f) << r.name;
  }
  // No saturation: a grey of the sample's brightness.
  Vec4 g = env_sky_colour_probe(world, s, grey, sun, 1.0f, 0.1f, 1.0f);
  EXPECT_NEAR(g.x, g.y, 1e-5f);
  EXPECT_NEAR(g.y, g.z, 1e-5f);
}

TEST(SkyColourProbe, SampleAngleTurnsTheSamplingPlane) {
  SkyAtmosphereSettings s{};
  s.params = AtmosphereParams{0.0025f, 0.001f, 1.0f, -0.95f, 40.0f, 0, 0.25f, {0.65f, 0.57f, 0.475f}};
  s.camera_height = 0.001f;
  s.outer_radius = 1.025f;
  Mat34 world;
  mat34_identity(&world);
  const Vec4 sun{0, 0.05f, 1, 0};  // low ahead; a dim sun, short of the tone map's knee
  // Sums the channels so that each angle gives one number to compare. The look is neutral, with
  // full saturation and unit scales, which leaves the angle as the only thing that varies.
  auto probe = [&](float angle) {
    const SkyColourLook look{angle, 0, 1, {1, 1, 1}};
    const Vec4 c = env_sky_colour_probe(world, s, look, sun, 1.0f, 0.05f, 1.0f);
    return c.x + c.y + c.z;
  };
  Vec4 toward;
  // The reference comes from the sampler that takes no turn, so the zero-angle row ties the two
  // sampling functions together.
  env_sky_colour_samples(&toward, 1, s, world, sun, 0.05f, 0.0f, 1.0f);
  const struct {
    const char* what;
    float angle;
    float expect;  // < 0: a colour of its own, not the sun's side
  } rows[] = {
      {"no turn samples towards the sun", 0.0f, toward.x + toward.y + toward.z},
      {"a whole turn comes back", 2 * kMathPi, toward.x + toward.y + toward.z},
      {"a quarter turn looks across the sun", 0.5f * kMathPi, -1.0f},
  };
  for (const auto& r : rows) {
    if (r.expect < 0.0f) {
      // A quarter turn must change the sum by more than 1 percent, well above the 0.01 percent
      // allowed where the results should agree.
      EXPECT_GT(std::fabs(probe(r.angle) - probe(0.0f)), 0.01f * probe(0.0f)) << r.what;
    } else {
      EXPECT_NEAR(probe(r.angle), r.expect, 1e-4f * r.expect) << r.what;
    }
  }
}

// The scatter sphere's ground arc rides the same device set-up: its command
// and the strip its routine builds.
TEST_F(SkyElementDraw, SphereArcHoldsItsStepsBetweenThreeAnd255) {
  struct Row {
    const char* name;
    float latitude[2], longitude[2];
    uint32_t rows, columns;
  } rows[] = {
      {"a very narrow arc still takes 3 steps", {0.0f, 0.01f}, {1.0f, 1.001f}, 3, 3},
      {"a span of 10 steps of 5 degrees", {0.0f, 0.8726646f}, {0.0f, 0.4f}, 10, 5},
      {"a reversed span takes 3", {1.0f, 0.0f}, {0.0f, 0.3f}, 3, 4},
      {"a wide arc at most 255", {0.0f, 30.0f}, {-kMathPi, kMathPi}, 255, 73},
  };
  const Mat34 transform{{{2, 0, 0, 1}, {0, 2, 0, 2}, {0, 0, 2, 3}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    layer->lists[GFX_CLASS_FUNCTION_COMMANDS] = {};
    // The arc is passed as latitude from and to, then longitude from and to.
    const float arc[4] = {r.latitude[0], r.latitude[1], r.longitude[0], r.longitude[1]};
    ASSERT_TRUE(env_sphere_submit_arc(transform, layer, arc, Vec4{0.2f, 0.3f, 0.4f, 1}));
    const FunctionCommandRecord* c = commands().at(0);
    EXPECT_EQ(c->bounds.header.order, kSphereArcOrder);
    EXPECT_EQ(gfx_words_pair(c->words), kSphereArcPair) << "the ground-haze pair";
    const auto* record = static_cast<const SphereArcRecord*>(c->user_data);
    EXPECT_FLOAT_EQ(record->latitude_to, r.latitude[1]);
    EXPECT_FLOAT_EQ(record->longitude_from, r.longitude[0]);
    const ShaderPair* pair;
    GpuVertexDecl* decl;
    ASSERT_TRUE(gfx_resolve_words(c->words, &pair, &decl));
    gfx_set_vertex_decl(*decl);
    gfx_bind_shader_pair(pair);
    gpu_rec_clear_log(dev());
    ASSERT_EQ(c->draw(pair, decl, c->words.lo, c->words.hi, c->user_data), 1);
    const std::vector<GpuCall> draws = calls_of(GPU_OP_DRAW_INDEXED);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].a[0], uint32_t(GPU_PT_TRIANGLESTRIP));
    // A row has one more vertex than it has columns: 3 rows of 3 columns make 3 * 4 = 12.
    EXPECT_EQ(draws[0].a[3], r.rows * (r.columns + 1)) << "vertices";
    // Each of the rows - 1 bands takes 2 * (columns + 1) indices, two more join it to the next
    // band, and a strip has two fewer primitives than indices. For 3 by 3 that is 16 + 2 = 18
    // indices and 16 primitives, as 2 * 5 * 2 - 4 gives.
    EXPECT_EQ(draws[0].a[5], 2 * (r.columns + 2) * (r.rows - 1) - 4) << "primitives of the joined strip";
  }
  // The haze thickens over the view's fog range and lies over the ground
  // without hiding the models that stand on it.
  gfx_set_view_depth_params(ViewFog{GFX_FOG_LINEAR, Vec4{}, 40.0f, 880.0f}, 0xF);
  const float arc[4] = {0.0f, 1.0f, 0.0f, 1.0f};
  ASSERT_TRUE(env_sphere_submit_arc(transform, layer, arc, Vec4{0.2f, 0.3f, 0.4f, 1}));
  const FunctionCommandRecord* c = commands().back();
  ASSERT_EQ(c->draw(nullptr, nullptr, c->words.lo, c->words.hi, c->user_data), 1);
  const float* fog = gpu_rec_ps_constant(dev(), 15);
  // The two values are the slope and offset of a line in depth that is 1 at the fog's start, (880
  // - 40) / 840, and 0 at its end, 880.
  EXPECT_FLOAT_EQ(fog[0], -1.0f / 840.0f);
  EXPECT_FLOAT_EQ(fog[1], 880.0f / 840.0f);
  EXPECT_FLOAT_EQ(gpu_rec_ps_constant(dev(), 2)[2], 0.4f) << "the horizon's colour";
  EXPECT_FALSE(RenderStateWord{c->words.lo}.depth_write());
  EXPECT_TRUE(RenderStateWord{c->words.lo}.depth_test());
  // The fog range stays set until replaced, so it is switched off again here.
  gfx_set_view_depth_params(ViewFog{GFX_FOG_NONE, Vec4{}, 0.0f, 0.0f}, 0xF);
  // Angles that are not numbers queue nothing; neither does a missing layer.
  const float bad[4] = {0.0f, NAN, 0.0f, 1.0f};
  // One bad angle among the four is enough to refuse the whole arc.
  EXPECT_FALSE(env_sphere_submit_arc(transform, layer, bad, Vec4{}));
  const float good[4] = {0.0f, 1.0f, 0.0f, 1.0f};
  EXPECT_FALSE(env_sphere_submit_arc(transform, nullptr, good, Vec4{}));
}

}  // namespace env_sky_element_draw_test
