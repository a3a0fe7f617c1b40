// The cut-mesh sky on the recording device: buffers with local indices,
// looks and animation, device events, the queued draws and their
// constants, and the shared drawing helpers.
#include "env/field/cut_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "render/draw/builtin_classes.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/gpu_buffer.h"
#include "env/env_layer_fixture.h"
#include "render/device/state_shadow.h"
#include "render/shaders/families.h"
#include "render/textures/ref.h"
#include "render/textures/resource.h"
#include "render/textures/table.h"

namespace {

// Runs the cut-mesh sky on a recording device, so that its buffers, queued records and constants
// can be read back as data. The fixture takes a zeroed sky from the arena, start() creates it and
// then resets it with a seed that settles layout, looks and start angle, and teardown stops it.
// With the sky built, tests walk its panels, send device events to its listener, or queue draws
// into one layer and decode the records. Tests without the fixture check plain helper functions
// against tables of cases.
struct CutMeshSky : EnvLayerFixture {
  void SetUp() override {
    EnvLayerFixture::SetUp();
    layer = &layers[0];
    sky = static_cast<CutMesh*>(arena_alloc(sizeof(CutMesh), 16));
    // Some tests never start the sky, yet teardown stops it, so it has to begin as zeroes.
    std::memset(sky, 0, sizeof(CutMesh));
  }
  void TearDown() override {
    // The sky is stopped before the base fixture goes, while the device is still there.
    env_cut_mesh_stop(sky);
    EnvLayerFixture::TearDown();
  }
  // Create has to come before reset: it ties the sky to its config and set, and reset then builds
  // the panels and their buffers from the seed.
  void start(uint32_t seed, const CutMeshConfig* config = &kCutMeshPanelKindConfig, uint32_t set = 1) {
    env_cut_mesh_create(config, sky, &kCutMeshSets[set]);
    env_cut_mesh_reset(sky, 0.0f, seed);
  }
  // Returns a copy of the contents, so a test can still compare them after the device has given up
  // the buffer. A buffer the device does not know gives an empty vector.
  static std::vector<uint8_t> bytes_of(const GpuBuffer* buffer) {
    uint32_t size = 0;
    const uint8_t* p = buffer->is_index ? gpu_rec_buffer_bytes(dev(), GPU_RTYPE_INDEXBUFFER, buffer->indices.id, &size)
                                   : gpu_rec_buffer_bytes(dev(), GPU_RTYPE_VERTEXBUFFER, buffer->vertices.id, &size);
    return p ? std::vector<uint8_t>(p, p + size) : std::vector<uint8_t>{};
  }
  DrawLayer* layer = nullptr;
  CutMesh* sky = nullptr;
};

// Every triangle of the cut goes to one buffer, with indices local to it and
// picture coordinates inside the picture.
TEST_F(CutMeshSky, BuffersHoldEveryTriangleWithLocalIndices) {
  start(7);
  ASSERT_GT(sky->panel_count, 8u);
  uint32_t triangles = 0;
  for (uint32_t i = 0; i < sky->panel_count; ++i) {
    const CutPanelDraw& p = sky->panels[i];
    ASSERT_TRUE(p.vertices && p.indices) << i;
    const std::vector<uint8_t> vb = bytes_of(p.vertices), ib = bytes_of(p.indices);
    ASSERT_EQ(vb.size() % kCutPanelVertexBytes, 0u);
    ASSERT_EQ(ib.size(), 2u * p.index_count);
    const uint32_t count = uint32_t(vb.size() / kCutPanelVertexBytes);
    // Marks each vertex some index refers to, so that vertices uploaded for nothing are found as
    // well as indices that run too far.
    std::vector<bool> used(count);
    for (uint32_t k = 0; k < p.index_count; ++k) {
      uint16_t idx;
      // The index is copied out because the buffer is held as plain bytes; each one takes two.
      std::memcpy(&idx, &ib[2 * k], 2);
      ASSERT_LT(idx, count);
      used[idx] = true;
    }
    for (uint32_t k = 0; k < count; ++k) {
      EXPECT_TRUE(used[k]) << "panel " << i << " vertex " << k;
      // Three floats of position are followed by the two picture coordinates.
      float v[5];
      std::memcpy(v, &vb[kCutPanelVertexBytes * k], sizeof v);
      // On the coarse sphere's faces: split points lie on its chords.
      const float r2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
      // This is the squared distance from the centre. Chords run inside the unit sphere, so values
      // fall below 1 but should exceed it only by rounding.
      EXPECT_TRUE(r2 > 0.8f && r2 < 1.0001f) << r2;
      EXPECT_TRUE(v[3] > -1e-3f && v[3] < 1.001f && v[4] > -1e-3f && v[4] < 1.001f) << v[3] << " " << v[4];
    }
    EXPECT_LE(p.sphere.w, 1.01f);
    triangles += p.index_count / 3;
  }
  ASSERT_TRUE(sky->background_vertices && sky->background_indices);
  EXPECT_EQ(bytes_of(sky->background_vertices).size() % kCutBackgroundVertexBytes, 0u);
  // The background's triangles complete the sum, which has to equal the whole mesh: none lost and
  // none written twice.
  triangles += sky->background_index_count / 3;

  uint8_t* scratch = arena_scratch_mark();
  CutPanelTable* table = arena_scratch_array<CutPanelTable>(1);
  CutMeshData mesh;
  env_cut_mesh_alloc(&mesh, kCutMaxVertices, kCutMaxEdges, kCutMaxTriangles);
  // The cut is repeated with the same seed, set and compiled ranges, which gives a count to
  // compare that does not come from the buffers.
  env_cut_mesh(7, sky->ranges, table, kCutMeshParts, kCutMeshSets[1], &mesh);
  EXPECT_EQ(triangles, mesh.triangle_count);
  EXPECT_EQ(table->count, sky->panel_count);
  arena_scratch_restore(scratch);
}

// What a device loss and reset give back: the same panels, colours and
// animations; nothing is left on the device in between.
TEST_F(CutMeshSky, DeviceResetRebuildsTheSameSky) {
  start(31);
  const uint32_t live_before = gpu_rec_live(dev(), GPU_REC_VERTEX_BUFFER);
  // The panels are copied because the rebuild overwrites them. Buffer pointers in the copy are
  // dead once the device goes and are only tested against null after that, so the contents are
  // saved beforehand.
  std::vector<CutPanelDraw> before(sky->panels, sky->panels + sky->panel_count);
  std::vector<std::vector<uint8_t>> vbs;
  for (const CutPanelDraw& p : before) vbs.push_back(bytes_of(p.vertices));
  gfx_notify_device_listeners(GFX_DEVICE_GOING, false);
  EXPECT_EQ(sky->panel_count, 0u);
  EXPECT_EQ(sky->background_vertices, nullptr);
  uint32_t with_buffers = 0;
  for (const CutPanelDraw& p : before) with_buffers += p.vertices != nullptr;
  // What disappears is one vertex buffer for each panel that had one, and one more for the
  // background.
  EXPECT_EQ(gpu_rec_live(dev(), GPU_REC_VERTEX_BUFFER), live_before - with_buffers - 1);
  // Nothing here calls create or reset again: the sky's own listener has to rebuild it, with the
  // seed it was last given.
  gfx_notify_device_listeners(GFX_DEVICE_USABLE, false);
  ASSERT_EQ(sky->panel_count, before.size());
  for (uint32_t i = 0; i < sky->panel_count; ++i) {
    const CutPanelDraw &a = before[i], &b = sky->panels[i];
    EXPECT_EQ(std::memcmp(a.colour, b.colour, sizeof a.colour), 0) << i;
    EXPECT_EQ(std::memcmp(a.animation, b.animation, sizeof a.animation), 0) << i;
    EXPECT_EQ(a.pass, b.pass);
    EXPECT_EQ(a.texture, b.texture);
    EXPECT_EQ(a.index_count, b.index_count);
    EXPECT_EQ(vbs[i], bytes_of(b.vertices)) << i;
  }
}

TEST_F(CutMeshSky, SecondStartAddsNoSecondListener) {
  // Together with start() this creates the sky twice. If each create added a listener, the single
  // stop below would leave one behind, and the later event would build the panels again.
  env_cut_mesh_create(&kCutMeshPanelKindConfig, sky, &kCutMeshSets[1]);
  start(5);
  env_cut_mesh_stop(sky);
  EXPECT_EQ(sky->panel_count, 0u);
  gfx_notify_device_listeners(GFX_DEVICE_USABLE, false);
  EXPECT_EQ(sky->panel_count, 0u);  // nobody listens any more
}

// Looks: the pass is the category plus 3 when animated; the animation needs
// a texture id and a large enough distortion.
TEST_F(CutMeshSky, LooksAndAnimation) {
  start(77);
  uint32_t animated = 0;
  for (uint32_t i = 0; i < sky->panel_count; ++i) {
    const CutPanelDraw& p = sky->panels[i];
    // Passes 0 to 2 are the plain categories and 3 to 5 the same ones animated, so category 1
    // becomes pass 4.
    EXPECT_EQ(p.pass >= 3, p.animation_texture != 0) << i;
    if (p.animation_texture) {
      ++animated;
      EXPECT_EQ(p.animation_texture, 3u);
      EXPECT_GE(std::fabs(p.animation[1].x), 1.0f / 65536);
      EXPECT_EQ(p.animation[1].y, -p.animation[1].x);
      EXPECT_EQ(p.animation[1].w, 1.0f);
    } else {
      EXPECT_EQ(p.animation[0].x, 0.0f);
      EXPECT_EQ(p.speed_u, 0.0f);
    }
    // A colour matrix keeps grey grey: each row sums to the value.
    const float r0 = p.colour[0][0] + p.colour[0][1] + p.colour[0][2];
    // The first two rows are compared with each other, since the value they share differs from
    // panel to panel.
    const float r1 = p.colour[1][0] + p.colour[1][1] + p.colour[1][2];
    EXPECT_NEAR(r0, r1, 1e-4f);
  }
  // Without at least one animated panel the checks on animation above and below would pass without
  // testing anything.
  EXPECT_GT(animated, 0u);
  env_cut_mesh_update(sky, 10.5f);
  for (uint32_t i = 0; i < sky->panel_count; ++i) {
    const CutPanelDraw& p = sky->panels[i];
    if (!p.animation_texture) continue;
    const float u = 10.5f * p.speed_u;
    // The offset keeps only the part after the whole number, so it stays in 0 to 1 however long
    // the sky runs. A speed of 0.25 gives 2.625 at 10.5 and leaves 0.625; -0.1 gives -1.05 and
    // leaves 0.95.
    EXPECT_FLOAT_EQ(p.animation[0].z, u - std::floor(u));
    EXPECT_GE(p.animation[0].w, 0.0f);
    EXPECT_LT(p.animation[0].w, 1.0f);
  }
  EXPECT_EQ(sky->time, 10.5f);
}

TEST_F(CutMeshSky, ResetStartAngleFollowsTheSeed) {
  start(1000);
  const float a = sky->start_angle;
  EXPECT_GE(a, kCutMeshPanelKindConfig.angle_lo);
  EXPECT_LE(a, kCutMeshPanelKindConfig.angle_hi);
  // The same seed must give exactly the same angle, not one close to it.
  env_cut_mesh_reset(sky, 0.0f, 1000);
  EXPECT_EQ(sky->start_angle, a);
  env_cut_mesh_reset(sky, 0.0f, 1001);
  EXPECT_NE(sky->start_angle, a);
}

// One command per drawable panel, one background record; the words name the
// panel pair of each pass and the background's own pair.
TEST_F(CutMeshSky, DrawQueuesPanelsAndTheBackground) {
  // The last field is animate. With 0 the passes fold back to the plain categories, so a panel of
  // pass 4 is drawn with pass 1.
  static const CutMeshConfig kStill = {1500.0f, 0.0034906585f, -3.1415926f, 3.1415926f, 0};
  for (const CutMeshConfig* config : {&kCutMeshPanelKindConfig, &kStill}) {
    // Both rounds share one layer, so the records of the first are cleared before the second one
    // counts its own.
    std::memset(layer, 0, sizeof(DrawLayer));
    start(77, config);
    // Shifting the world by 5, 6, 7 shows whether the bounds follow it: the distances below are
    // measured from that point.
    Mat34 world = {{{1, 0, 0, 5}, {0, 1, 0, 6}, {0, 0, 1, 7}}};
    env_cut_mesh_draw(sky, layer, 9, world, 0.5f);
    const DrawRecordList& fns = layer->lists[GFX_CLASS_FUNCTION_COMMANDS];
    ASSERT_EQ(fns.count, sky->panel_count);
    uint32_t i = 0;
    for (const DrawRecord* r = fns.first; r; r = r->next, ++i) {
      const auto* c = reinterpret_cast<const FunctionCommandRecord*>(r);
      const CutPanelDraw& p = sky->panels[i];
      // The high word is packed from the bottom up: 11 bits of texture id, 7 of vertex format, 8
      // of shader pair and 6 more on top. The shifts by 11, 18 and 26 below follow from that.
      const uint32_t pass = (c->words.hi >> 18 & 0xff) - kCutFirstPanelPair;
      EXPECT_EQ(pass, config->animate ? p.pass : p.pass % 3u);
      EXPECT_EQ(c->words.hi & 0x7ff, p.texture);
      EXPECT_EQ(c->words.hi >> 11 & 0x7f, kCutPanelFormat);
      EXPECT_EQ(c->words.hi >> 26, 1u);
      EXPECT_EQ(c->words.lo & 0x180004u, 0x180004u);
      // The top 11 bits of the low word come unchanged from the set's draw word; they name the
      // background cube.
      EXPECT_EQ(c->words.lo >> 21, uint32_t(kCutMeshSets[1].draw_word) >> 21);
      EXPECT_EQ(c->draw, env_cut_panel_draw);
      EXPECT_EQ(r->order, 9u);
      // The sphere follows the spun panel: at the sky's scale around the origin.
      EXPECT_NEAR(std::sqrt((c->bounds.sphere.x - 5) * (c->bounds.sphere.x - 5) +
                            (c->bounds.sphere.y - 6) * (c->bounds.sphere.y - 6) +
                            (c->bounds.sphere.z - 7) * (c->bounds.sphere.z - 7)),
                  1500.0f, 1500.0f * 0.5f);
    }
    const DrawRecordList& meshes = layer->lists[GFX_CLASS_MESH_COMMANDS];
    ASSERT_EQ(meshes.count, 1u);
    // The list points at the record member inside the command, so its offset is subtracted to
    // reach the start.
    const auto* bg = reinterpret_cast<const MeshCommandRecord*>(reinterpret_cast<const uint8_t*>(meshes.first) -
                                                                offsetof(MeshCommandRecord, record));
    EXPECT_EQ(bg->command.flags, 7 + 0x18);
    EXPECT_EQ(bg->command.words.hi >> 18 & 0xff, kCutBackgroundPair);
    EXPECT_EQ(bg->command.element_count, sky->background_index_count);
    EXPECT_EQ(bg->command.vertices.object, sky->background_vertices);
    EXPECT_EQ(std::memcmp(&bg->world, &bg->record.box, sizeof(Mat34)), 0);
    const Vec4* colour = static_cast<const Vec4*>(bg->command.item_user_data);
    EXPECT_FLOAT_EQ(colour->x, 1.0f * 0.5f * 0.5f);  // A x B x visibility
    EXPECT_FLOAT_EQ(colour->w, 1.0f);                // alpha not faded
    // The bounding sphere has the config's 1500 as its radius.
    EXPECT_NEAR(bg->record.sphere.w, 1500.0f, 0.1f);
    // The next round creates the sky again with the other config, so this one is stopped first.
    env_cut_mesh_stop(sky);
  }
}

TEST_F(CutMeshSky, FailedBuffersAreNotDrawn) {
  env_cut_mesh_create(&kCutMeshPanelKindConfig, sky, &kCutMeshSets[1]);
  // The count is far above the number of buffers a sky needs, so every create during the reset
  // fails; 0 afterwards turns the failures off again.
  gpu_rec_fail_next_creates(dev(), 100000);
  env_cut_mesh_reset(sky, 0.0f, 3);
  gpu_rec_fail_next_creates(dev(), 0);
  // Misuse noted during the failing reset is dropped, so it does not mix with what the draw does.
  gpu_rec_clear_misuse(dev());
  const Mat34 world = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  env_cut_mesh_draw(sky, layer, 0, world, 1.0f);
  EXPECT_EQ(layer->lists[GFX_CLASS_FUNCTION_COMMANDS].count, 0u);
  EXPECT_EQ(layer->lists[GFX_CLASS_MESH_COMMANDS].count, 0u);
}

// The constants a panel sets depend on its pass: the luminance key for the
// keyed categories, the animation block for the animated ones.
TEST_F(CutMeshSky, PanelDrawConstantsByPass) {
  start(77);
  const CutPanelDraw& p = sky->panels[0];
  // One panel serves for all six passes. The pass comes from the high word handed to the draw and
  // not from the panel's own, so every branch is reached with the same data.
  CutPanelDrawData data{&p, &kCutMeshPanelKindConfig, &kCutMeshSets[1], 0.5f, {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}};
  gfx_create_builtin_vertex_formats();
  gfx_register_proshade_pack();
  // The declarations join a vertex format to a shader pair, so formats and pack are set up before
  // them.
  env_cut_prepare_declarations();
  const ShaderPackRecord* pack = gfx_shader_pack(1);
  ASSERT_TRUE(pack);
  EXPECT_NE(*gfx_decl_slot_ptr(&pack->pairs[kCutBackgroundPair], kCutBackgroundFormat), GpuVertexDecl{});
  for (uint32_t pass = 0; pass < 6; ++pass) {
    GpuVertexDecl* slot = gfx_decl_slot_ptr(&pack->pairs[kCutFirstPanelPair + pass], kCutPanelFormat);
    ASSERT_TRUE(slot && *slot) << pass;
    // The log is cleared for each pass, so the constants found below belong to this pass alone.
    gpu_rec_clear_log(dev());
    gpu_set_vertex_decl(dev(), *slot);
    // The draw is called with null for pair and declaration, so both are put on the device here,
    // as the command's caller would do.
    gfx_bind_shader_pair(&pack->pairs[kCutFirstPanelPair + pass]);
    gpu_begin_scene(dev());
    ASSERT_EQ(env_cut_panel_draw(nullptr, nullptr, 0, (pass + kCutFirstPanelPair) << 18, &data), 1);
    gpu_end_scene(dev());
    bool key = false, anim = false, colour = false;
    uint32_t draws = 0;
    const GpuCall* calls = gpu_rec_calls(dev());
    for (size_t i = 0; i < gpu_rec_call_count(dev()); ++i) {
      if (calls[i].op == GPU_OP_SET_PS_CONSTANTS) {
        // The call's first value is the register and the second the number of registers: the key
        // sits in c20, the animation in c17 and c18, the colour matrix in c12 to c14.
        key |= calls[i].a[0] == 20;
        anim |= calls[i].a[0] == 17 && calls[i].a[1] == 2;
        colour |= calls[i].a[0] == 12 && calls[i].a[1] == 3;
      }
      if (calls[i].op == GPU_OP_DRAW_INDEXED) {
        ++draws;
        EXPECT_EQ(calls[i].a[5], p.index_count / 3);
      }
    }
    EXPECT_TRUE(colour) << pass;
    // Categories 1 and 2 are the keyed ones, which makes passes 1, 2, 4 and 5.
    EXPECT_EQ(key, pass % 3 != 0) << pass;
    EXPECT_EQ(anim, pass >= 3) << pass;
    EXPECT_EQ(draws, 1u) << pass;
  }
  // The first three entries are the rows of the colour matrix, then comes the tint and last the
  // luminance key.
  Vec4 c[5];
  env_cut_panel_constants(data, c);
  EXPECT_FLOAT_EQ(c[0].x, p.colour[0][0] * 0.5f);  // colour A (1) x visibility
  EXPECT_FLOAT_EQ(c[3].x, 0.25f);                  // tint: A x B x visibility
  // The key reaches 0 at the low value and 1 at the high one.
  const float k = 1.0f / 0.35f;
  // With k = 1 / 0.35 the offset in w is 1. A weighted brightness of 0.35 times k less that offset
  // gives 0, and 0.7 gives 1.
  EXPECT_FLOAT_EQ(c[4].x, 0.3086f * k);
  EXPECT_FLOAT_EQ(c[4].w, 0.35f * k);
}

// The background and the keyed panels draw the set's background cube: the
// texture its draw word names is bound on the sky's sampler, and ps c21
// switches the cube on; without that texture the sky is the flat tint.
TEST_F(CutMeshSky, SkyCubeOfTheDrawWordIsBoundAtTheDraw) {
  start(77);
  const uint32_t lo = uint32_t(kCutMeshSets[1].draw_word);
  const uint32_t cube_id = lo >> 21;
  EXPECT_EQ(cube_id, 337u);  // the cube the texture tool makes for set 1
  // One pixel is enough, as only the binding is checked and not what is drawn.
  const uint32_t pixel = 0xff204060u;
  TextureResource* cube = tex_create_from_pixels({1, 1, 1, 4, GPU_FMT_A8R8G8B8}, &pixel);
  ASSERT_TRUE(cube);
  TextureRef ref = {};
  tex_fill_ref(&ref, cube, 0);
  const Vec4 colour{0.5f, 0.5f, 0.5f, 1};
  const Mat34 world{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  CutPanelDrawData panel{&sky->panels[0], &kCutMeshPanelKindConfig, &kCutMeshSets[1], 1.0f, world};
  gfx_create_builtin_vertex_formats();
  gfx_register_proshade_pack();
  env_cut_prepare_declarations();
  const ShaderPair* keyed = &gfx_shader_pack(1)->pairs[kCutFirstPanelPair + 1];
  struct Case {
    bool panel, present;
  };
  for (const Case c : {Case{false, true}, Case{true, true}, Case{false, false}, Case{true, false}}) {
    SCOPED_TRACE(testing::Message() << "panel " << c.panel << " present " << c.present);
    if (c.present) tex_set_slot_key(cube_id, &ref, 0);
    else tex_clear_slot_key(cube_id);
    // Textures are unbound and the log cleared before each case, so a binding left by the last one
    // can neither hide a missing one nor be counted here.
    gfx_unbind_all_textures();
    gpu_rec_clear_log(dev());
    gpu_set_vertex_decl(dev(), *gfx_decl_slot_ptr(keyed, kCutPanelFormat));
    gfx_bind_shader_pair(keyed);
    gpu_begin_scene(dev());
    // The panel gets 0 as its low word, so it has to find the cube through the set in its data;
    // the background takes it from the low word it is given.
    if (c.panel) env_cut_panel_draw(nullptr, nullptr, 0, (1 + kCutFirstPanelPair) << 18, &panel);
    else env_cut_background_draw(nullptr, &world, lo, 0, const_cast<Vec4*>(&colour));
    gpu_end_scene(dev());
    uint32_t bound = 0, switched = 0;
    // Starting at -1 tells a switch that was never written from one written as off.
    float on = -1.0f;
    const GpuCall* calls = gpu_rec_calls(dev());
    for (size_t i = 0; i < gpu_rec_call_count(dev()); ++i) {
      // Calls that bind nothing have 0 as their second value and are not counted.
      if (calls[i].op == GPU_OP_SET_TEXTURE && calls[i].a[0] == kCutSkyStage && calls[i].a[1]) {
        ++bound;
        EXPECT_EQ(calls[i].a[1], cube->object.texture.id);
      }
      if (calls[i].op == GPU_OP_SET_PS_CONSTANTS && calls[i].a[0] == 21) {
        ++switched;
        // The log stores constants as raw bits, so they are copied into a float and not converted.
        std::memcpy(&on, &calls[i].a[2], 4);
      }
    }
    EXPECT_EQ(bound, c.present ? 1u : 0u);
    // The switch has to be written when the cube is absent too, or an earlier draw's 1 would stay
    // in the register.
    EXPECT_EQ(switched, 1u);
    EXPECT_EQ(on, c.present ? 1.0f : 0.0f);
  }
  // The cube is taken off the device and out of its slot before it is destroyed, so neither is
  // left holding it.
  gfx_unbind_all_textures();
  tex_clear_slot_key(cube_id);
  tex_destroy(cube);
}

TEST(CutMeshHelpers, SpinMatrixWrapsAndScales) {
  const Mat34 id = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  // The angle is start + time * rate: 0.5 + 2 * 0.25 is 1, and 3 + 1 * 1 is 4, which wraps to
  // about -2.283.
  struct Case {
    float start, time, rate, angle;
  } cases[] = {
      {0.0f, 0.0f, 1.0f, 0.0f},
      {0.5f, 2.0f, 0.25f, 1.0f},
      {3.0f, 1.0f, 1.0f, 4.0f - 6.2831853f},  // past pi: wrapped
  };
  for (const Case& c : cases) {
    Mat34 out;
    env_spin_matrix(&out, c.start, c.time, 2.0f, c.rate, id);
    // The turn is about the y axis and the scale is 2, so x and z mix while the middle row keeps a
    // plain 2.
    EXPECT_NEAR(out.r[0].x, 2 * std::cos(c.angle), 1e-5f);
    EXPECT_NEAR(out.r[0].z, 2 * std::sin(c.angle), 1e-5f);
    EXPECT_NEAR(out.r[2].x, -2 * std::sin(c.angle), 1e-5f);
    EXPECT_EQ(out.r[1].y, 2.0f);
  }
}

TEST(CutMeshHelpers, MarkPreloadsBitsAndSetRange) {
  // A level of 0 or more gives one bit, one place above its number: 0 gives 2 and 3 gives 16.
  // Level -1 gives the low 27 bits at once, and a set that does not exist gives 0.
  struct Case {
    uint32_t set;
    int32_t level;
    uint32_t bit;
  } cases[] = {
      {1, -1, 0x7ffffffu},
      {1, 0, 2u},
      {0, 3, 16u},
      {5, 0, 0u},  // no such set
      {200, -1, 0u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(env_cut_mesh_mark_preloads(c.set, nullptr, c.level), c.bit) << c.set;
    EXPECT_EQ(env_cut_mesh_set(c.set), c.set < kCutMeshSetCount ? &kCutMeshSets[c.set] : nullptr) << c.set;
  }
}

TEST_F(CutMeshSky, ModelCommandKindsAndDrawRecord) {
  // The two entries differ only in the second byte: 0xff gives flags 6, and 0x02 adds 16 to make
  // 22.
  const uint8_t plain[2] = {0x34, 0xff}, variant[2] = {0x34, 0x02};
  DrawRecordList chain = {};
  const Mat34 m = {{{1, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}}};
  int target = 0;
  EnvModelCommand* a = env_push_model_command(plain, Vec4{1, 2, 3, 4}, &chain, 5, 10, 11, 7, &target, 99, m);
  EnvModelCommand* b = env_push_model_command(variant, Vec4{1, 2, 3, 4}, &chain, 5, 10, 11, 7, &target, 99, m);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->header.flags, 6u);
  EXPECT_EQ(b->header.flags, 22u);
  // The two bytes are read as one number with the low byte first, so 0x34, 0xff becomes 0xff34.
  EXPECT_EQ(a->entry, 0xff34u);
  EXPECT_EQ(chain.count, 2u);
  EXPECT_EQ(env_push_model_command(nullptr, Vec4{}, &chain, 0, 0, 0, 0, nullptr, 0, m), nullptr);

  DrawRecordList list = {};
  // This matrix differs from m on purpose: the record keeps one in its box and the other as its
  // world, and a mix-up would show in the comparisons.
  const Mat34 prev = {{{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}}};
  MeshCommandRecord* r =
      env_push_draw_record(Vec4{0, 0, 0, 9}, &list, 3, 0x24, m, prev, 0x11, 0x22, nullptr, nullptr, 30, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->record.header.flags, 0x24u);
  EXPECT_EQ(r->record.header.depth, 16u);
  EXPECT_EQ(r->command.flags, 7u);
  EXPECT_EQ(r->command.element_count, 30u);
  EXPECT_EQ(std::memcmp(&r->record.box, &prev, sizeof prev), 0);
  EXPECT_EQ(std::memcmp(&r->world, &m, sizeof m), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % 16, 0u);
}

}  // namespace
