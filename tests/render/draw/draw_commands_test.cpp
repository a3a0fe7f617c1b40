// The draw-command classes' shared loop, the instance-batch draw and the
// quad routines, read through the recording device's call log.
#include "render/device/gpu_buffer.h"
#include "render/draw/commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/math/mat34.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/instance_batches.h"
#include "render/draw/layer_passes.h"
#include "render/draw/quads.h"
#include "render/draw/vertex_colour.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"
#include "../draw_fixture.h"
#include "render/device/dynamic_buffers.h"
#include "../render_fixture.h"
#include "support/vertex_bytes.h"

namespace {

// Formats of the built-in table with the strides the routines write.
constexpr uint32_t kFmtBand = 3, kFmtScreenUv = 4, kFmtScreen = 5;
// Pack slots: texture A on stage 0 and no texture B; A on 1 and B on 2.
constexpr uint32_t kPackNoB = 3, kPackAB = 4;
// State bits of the low word, lying between the primitive type in the lowest four bits and texture
// B from bit 21 up.
constexpr uint32_t kDepthTest = 1u << 17, kAlphaTest = 1u << 15, kCullOn = 1u << 20;

// Packs the fields of a draw's two words without masking, so an oversized value would spill into
// its neighbour. The high word holds texture A in bits 0 to 10, the format from bit 11, the pair
// from 18 and the pack from 26. For example texture 5, format 5, pair 1 and pack 4 give 0x5 +
// 0x2800 + 0x40000 + 0x10000000 = 0x10042805.
DrawStateWords dc_words(uint32_t prim, uint32_t states, uint32_t tex_b, uint32_t tex_a, uint32_t format, uint32_t pair,
                     uint32_t pack) {
  return DrawStateWords{prim | states | tex_b << 21, tex_a | format << 11 | pair << 18 | pack << 26};
}

// Zeroed arena memory, so callbacks, flags and user data that a test does not set are null or
// zero.
template <typename Record>
Record* dc_new_record() {
  auto* r = static_cast<Record*>(arena_alloc(sizeof(Record), 16));
  std::memset(static_cast<void*>(r), 0, sizeof(Record));
  return r;
}

// What a record draw function saw.
struct DcSeen {
  int pair;
  uint32_t lo, hi;
  size_t calls_before;  // device calls logged when it was called
  void* user;
};
std::vector<DcSeen> dc_seen;
std::vector<std::string> dc_events;

// Logs its arguments and makes no device call itself, so a rise in calls_before between two
// records comes from the shared loop alone.
int dc_seeing_draw(const ShaderPair* pair, GpuVertexDecl* decl, uint32_t lo, uint32_t hi, void* user) {
  EXPECT_TRUE(decl && *decl);
  dc_seen.push_back({gfx_pair_index(pair), lo, hi, gpu_rec_call_count(g_gfx_device.device), user});
  return 1;
}

// Builds what the words refer to: the built-in formats, two shader packs and textures under ids 5
// and 6. Tests then pack words with dc_words, add records as items, run a class's draw routine and
// read the device log.
struct DrawCommands : RenderFixture {
  void SetUp() override {
    RenderFixture::SetUp();
    gfx_create_builtin_vertex_formats();
    ASSERT_TRUE(g_gfx_dynamic.vertices);
    tex_table_init(kTexFirstDynamicId);
    pack = test_pack();
    // The tag holds two sampler bytes, the first in the low half: 0xff00 puts texture A on stage 0
    // and has no second sampler, 0x0201 puts A on stage 1 and B on stage 2.
    ASSERT_GE(register_pack(kPackNoB, 0xff00), 0);
    ASSERT_GE(register_pack(kPackAB, 0x0201), 0);
    for (int i = 0; i < 2; i++) {
      ASSERT_EQ(gpu_create_texture(dev(), 4, 4, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_DEFAULT, &textures[i]), GPU_OK);
      objects[i] = TextureObject{{}, textures[i], kNoStage, {kDefaultSamplerWord, 0, {0, 0}}};
      refs[i] = TextureRef{};
      refs[i].object = &objects[i];
      refs[i].sampler.word = kDefaultSamplerWord;
      // Files the textures under ids 5 and 6, so an id of 5 in a test's words means textures[0]
      // and 6 means textures[1]. The table must have been initialised before this.
      tex_set_slot_key(5 + i, &refs[i], 0);
    }
    dc_seen.clear();
    dc_events.clear();
    g_gfx_pass_state.render_mode = 0;
    gpu_begin_scene(dev());
    // Forgets the set-up's own calls, since the tests count calls from here on.
    gpu_rec_clear_log(dev());
  }
  void TearDown() override {
    g_gfx_pass_state.render_mode = 0;
    // A derived fixture puts its own view member on this stack, so the pointer has to go before
    // the fixture does.
    gfx_reset_view_stack(nullptr);
    gpu_end_scene(dev());
    // Unbind before release, so that no stage still refers to a texture that is gone.
    gfx_unbind_all_textures();
    for (GpuTexture t : textures) gpu_release_texture(dev(), t);
    RenderFixture::TearDown();
  }
  // Registers the same blob under another slot, with a tag that changes only the sampler stages.
  // Four requested ids give four pairs, so pair 3 is the last valid one.
  int register_pack(uint32_t slot, uint16_t tag) {
    ShaderPackDesc desc = {};
    desc.name_hash = 0x2000 + slot;
    desc.blob = pack.data();
    desc.blob_size = pack.size();
    desc.tag = tag;
    desc.request_count = uint8_t(ids.size());
    desc.requested_ids = ids.data();
    return gfx_register_shader_pack(slot, desc);
  }
  FunctionCommandRecord* function_command(DrawStateWords draw_state_words, RecordDrawFn fn = dc_seeing_draw, void* user = nullptr) {
    auto* r = dc_new_record<FunctionCommandRecord>();
    r->words = draw_state_words;
    r->draw = fn;
    r->user_data = user;
    return r;
  }
  void add(const DrawRecord* record) {
    DrawItem item = {};
    item.set_record(record);
    items.push_back(item);
  }
  static size_t count(GpuOp op) { return gpu_rec_count(dev(), op); }
  // Copies the matching calls in the order they were made, so an index into the result is the nth
  // such call.
  static std::vector<GpuCall> calls_of(GpuOp op) {
    std::vector<GpuCall> out;
    for (size_t i = 0; i < gpu_rec_call_count(dev()); i++)
      if (gpu_rec_calls(dev())[i].op == op) out.push_back(gpu_rec_calls(dev())[i]);
    return out;
  }
  // The bytes of `n` vertices at the last stream-0 binding.
  template <typename V>
  static std::vector<V> streamed(uint32_t count) {
    GpuVertexBuffer vb;
    uint32_t offset = 0, stride = 0;
    gpu_rec_stream_source(dev(), 0, &vb, &offset, &stride);
    // Reading the buffer as V is right only if the routine bound exactly that stride.
    EXPECT_EQ(stride, sizeof(V));
    uint32_t size = 0;
    const uint8_t* bytes = gpu_rec_buffer_bytes(dev(), GPU_RTYPE_VERTEXBUFFER, vb.id, &size);
    std::vector<V> out(count);
    std::memcpy(out.data(), bytes + offset, count * sizeof(V));
    return out;
  }

  std::vector<uint8_t> pack;
  std::vector<uint32_t> ids = {10, 20, 30, 40};
  GpuTexture textures[2];
  TextureObject objects[2];
  TextureRef refs[2];
  std::vector<DrawItem> items;
};

TEST_F(DrawCommands, FirstRecordSetsEverythingAndTheRunRevertsItsState) {
  const uint32_t cull_before = gpu_rec_render_state(dev(), GPU_RS_CULLMODE);
  // Asks for culling and a depth test, states the run has to undo when it ends.
  add(&function_command(dc_words(4, kCullOn | kDepthTest, 6, 5, kFmtScreen, 1, kPackAB))->bounds.header);
  EXPECT_EQ(gfx_draw_function_commands(nullptr, 0, items.data(), 1), 1);
  ASSERT_EQ(dc_seen.size(), 1u);
  EXPECT_EQ(dc_seen[0].pair, 1);
  EXPECT_EQ(count(GPU_OP_SET_VERTEX_DECL), 1u);
  EXPECT_EQ(count(GPU_OP_SET_VERTEX_SHADER), 1u);
  EXPECT_EQ(gpu_rec_texture(dev(), 1), textures[0]) << "texture A on the pair's first sampler byte";
  EXPECT_EQ(gpu_rec_texture(dev(), 2), textures[1]) << "texture B on the second";
  EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_CULLMODE), cull_before) << "reverted after the run";
}

TEST_F(DrawCommands, RecordsThatDifferOnlyInPrimitiveTypeTouchNothingBetweenThem) {
  const DrawStateWords a = dc_words(4, kDepthTest, 6, 5, kFmtScreen, 1, kPackAB);
  DrawStateWords b = a;
  // Changes the primitive type from 4 to 5 and leaves the rest of the low word alone.
  b.lo = (b.lo & ~0xfu) | 5;
  b.hi |= 0x80000000u;  // the unused top bit too
  add(&function_command(a)->bounds.header);
  add(&function_command(b)->bounds.header);
  gfx_draw_function_commands(nullptr, 0, items.data(), 2);
  ASSERT_EQ(dc_seen.size(), 2u);
  // Equal call counts mean that not one device call was made between the two records.
  EXPECT_EQ(dc_seen[0].calls_before, dc_seen[1].calls_before);
}

TEST_F(DrawCommands, OnlyTheFieldsThatChangeReachTheDevice) {
  add(&function_command(dc_words(4, 0, 6, 5, kFmtScreen, 1, kPackAB))->bounds.header);
  add(&function_command(dc_words(4, 0, 6, 6, kFmtScreen, 1, kPackAB))->bounds.header);  // texture A
  add(&function_command(dc_words(4, 0, 6, 6, kFmtScreen, 2, kPackAB))->bounds.header);  // pair
  gfx_draw_function_commands(nullptr, 0, items.data(), 3);
  const auto textures_set = calls_of(GPU_OP_SET_TEXTURE);
  // First record: A and B; second: only A (stage 1); third: the pair rebinds
  // both, which the shadow finds unchanged.
  ASSERT_EQ(textures_set.size(), 3u);
  // The third call is the second record's change of texture A: id 6, that is textures[1], on stage
  // 1.
  EXPECT_EQ(textures_set[2].a[0], 1u);
  EXPECT_EQ(textures_set[2].a[1], textures[1].id);
  EXPECT_EQ(dc_seen[2].pair, 2);
}

// The words name different textures for B, 6 and then 5. As this pack has no second sampler, that
// difference must not lead to a bind; the single call is texture A on stage 0.
TEST_F(DrawCommands, APairWithoutSecondSamplerNeverBindsTextureB) {
  add(&function_command(dc_words(4, 0, 6, 5, kFmtScreen, 0, kPackNoB))->bounds.header);
  add(&function_command(dc_words(4, 0, 5, 5, kFmtScreen, 0, kPackNoB))->bounds.header);
  gfx_draw_function_commands(nullptr, 0, items.data(), 2);
  EXPECT_EQ(dc_seen.size(), 2u);
  const auto set = calls_of(GPU_OP_SET_TEXTURE);
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].a[0], 0u);
}

// Each row spoils one field and keeps the others usable. The record must be dropped before any
// state is set, so the test wants an empty call log as well as no draw.
TEST_F(DrawCommands, WordsThatNameNothingDrawNothing) {
  const uint32_t kUnknownFormat = 100;
  const struct {
    const char* what;
    DrawStateWords w;
  } cases[] = {
      {"pair beyond its pack", dc_words(4, 0, 0, 5, kFmtScreen, 4, kPackAB)},
      {"pair byte 255", dc_words(4, 0, 0, 5, kFmtScreen, 255, kPackAB)},
      {"empty pack slot", dc_words(4, 0, 0, 5, kFmtScreen, 0, 9)},
      {"unknown format", dc_words(4, 0, 0, 5, kUnknownFormat, 0, kPackAB)},
  };
  for (const auto& c : cases) {
    items.clear();
    dc_seen.clear();
    gpu_rec_clear_log(dev());
    add(&function_command(c.w)->bounds.header);
    gfx_draw_function_commands(nullptr, 0, items.data(), 1);
    EXPECT_TRUE(dc_seen.empty()) << c.what;
    EXPECT_EQ(gpu_rec_call_count(dev()), 0u) << c.what;
  }
}

TEST_F(DrawCommands, AFreeTextureIdUnbindsItsStage) {
  add(&function_command(dc_words(4, 0, 0, 5, kFmtScreen, 0, kPackNoB))->bounds.header);
  // Only ids 5 and 6 were filled in, so 700 fits its field but names no texture.
  add(&function_command(dc_words(4, 0, 0, 700, kFmtScreen, 0, kPackNoB))->bounds.header);
  // The items are drawn in two separate runs so that the binding can be read in between; the
  // second run must replace it with nothing rather than leave the old texture.
  gfx_draw_function_commands(nullptr, 0, items.data(), 1);
  EXPECT_EQ(gpu_rec_texture(dev(), 0), textures[0]);
  gfx_draw_function_commands(nullptr, 0, items.data() + 1, 1);
  EXPECT_FALSE(gpu_rec_texture(dev(), 0));
}

// In mode 0 the record's words are used as they are. In the other modes its own format byte and
// the pair for that mode replace those fields, and the alpha test bit is cleared in the words
// passed to the draw function.
TEST_F(DrawCommands, PassAwareCommandsTakeTheirOwnPairAndFormatOutsideTheColourPass) {
  auto* r = dc_new_record<PassCommandRecord>();
  r->words = dc_words(4, kAlphaTest, 0, 5, kFmtScreen, 1, kPackAB);
  r->format = kFmtScreenUv;
  r->pair_modes_1_3 = 3;
  // This value differs from the pair for modes 1 and 3 and from the one in the words, so a mix-up
  // would show in the pair index.
  r->pair_mode_2 = 2;
  r->draw = dc_seeing_draw;
  add(&r->bounds.header);
  const struct {
    uint8_t mode;
    int pair;
    uint32_t format;
    bool alpha_test;
  } expect[] = {{0, 1, kFmtScreen, true}, {1, 3, kFmtScreenUv, false}, {2, 2, kFmtScreenUv, false},
                {3, 3, kFmtScreenUv, false}};
  for (const auto& e : expect) {
    dc_seen.clear();
    g_gfx_pass_state.render_mode = e.mode;
    gfx_draw_pass_commands(nullptr, 0, items.data(), 1);
    ASSERT_EQ(dc_seen.size(), 1u) << int(e.mode);
    EXPECT_EQ(dc_seen[0].pair, e.pair) << int(e.mode);
    EXPECT_EQ(gfx_words_format(DrawStateWords{dc_seen[0].lo, dc_seen[0].hi}), e.format) << int(e.mode);
    EXPECT_EQ(bool(dc_seen[0].lo & kAlphaTest), e.alpha_test) << int(e.mode);
  }
  // A mode byte of 255: nothing in that mode.
  r->pair_mode_2 = 255;
  // The earlier rounds left an entry here, and an empty list is what proves that the draw was
  // skipped.
  dc_seen.clear();
  g_gfx_pass_state.render_mode = 2;
  gfx_draw_pass_commands(nullptr, 0, items.data(), 1);
  EXPECT_TRUE(dc_seen.empty());
}

TEST_F(DrawCommands, EmbeddedCommandsFindTheirWordsBeforeTheHeader) {
  auto* r = dc_new_record<EmbeddedCommandRecord>();
  r->words = dc_words(4, 0, 0, 5, kFmtScreen, 2, kPackAB);
  r->draw = dc_seeing_draw;
  r->user_data = &dc_seen;
  // The item gets the header's address although the words lie ahead of it in the record, so the
  // routine has to step back from the header to find them.
  add(&r->header);
  gfx_draw_embedded_commands(nullptr, 0, items.data(), 1);
  ASSERT_EQ(dc_seen.size(), 1u);
  EXPECT_EQ(dc_seen[0].pair, 2);
  EXPECT_EQ(dc_seen[0].user, &dc_seen);
}

// Lists divide and drop the rest: 7 vertices of type 4 make 2 triangles. Strips and fans give n -
// 2, but 0 when n is below 2, where an unsigned subtraction would wrap to a huge count. Types 0
// and 7 give 0.
TEST(PrimitiveCount, ByTypeWithShortStripsAndFansDrawingNothing) {
  const struct {
    uint32_t type, n, primitives;
  } cases[] = {{1, 5, 5}, {2, 5, 2}, {3, 5, 4}, {3, 0, 0}, {4, 7, 2}, {5, 2, 0}, {5, 1, 0},
               {5, 0, 0}, {6, 0, 0}, {6, 5, 3}, {5, 3, 1}, {0, 9, 0}, {7, 9, 0}};
  for (const auto& c : cases) EXPECT_EQ(gfx_primitive_count(c.type, c.n), c.primitives) << c.type << " " << c.n;
}

// ---- Buffer-drawing classes ------------------------------------------------------

void dc_begin_fn(const ShaderPair*, uint32_t, uint32_t, void* user) {
  // User data is a small number stored as a pointer, so the event text shows which pointer each
  // callback was given.
  dc_events.push_back("begin " + std::to_string(uintptr_t(user)));
}
void dc_end_fn(void* user) { dc_events.push_back("end " + std::to_string(uintptr_t(user))); }
const Mat34* dc_item_world;
void dc_item_fn(const ShaderPair*, const Mat34* world, uint32_t, uint32_t, void* user) {
  // Keeps the address, not the matrix, so a test can tell the record's own matrix from a copy.
  dc_item_world = world;
  dc_events.push_back("item " + std::to_string(uintptr_t(user)));
}
void dc_after_fn(void* user) { dc_events.push_back("after " + std::to_string(uintptr_t(user))); }

// A record with 240 bytes of vertices, 12 of 20 bytes each, and logging callbacks. Only the begin
// data is set: the end callback is given that same pointer, whereas the after callback has its
// own, which stays null and logs as 0.
VbDrawRecord* dc_buffer_record(DrawStateWords draw_state_words, uintptr_t begin_user, uint16_t elements) {
  auto* r = dc_new_record<VbDrawRecord>();
  r->command.words = draw_state_words;
  r->command.vertices.offset = 64;
  r->command.vertex_bytes = 20 * 12;
  r->command.element_count = elements;
  r->command.begin = dc_begin_fn;
  r->command.end = dc_end_fn;
  r->command.begin_user_data = reinterpret_cast<void*>(begin_user);
  r->command.after_draw = dc_after_fn;
  return r;
}

TEST_F(DrawCommands, EndFunctionsRunOncePerGroupIncludingTheLast) {
  const DrawStateWords w = dc_words(4, 0, 0, 5, kFmtScreen, 1, kPackAB);
  // Neighbours with the same begin data form one group: begin runs once before its first draw and
  // end once after its last, while the after callback follows each draw.
  for (uintptr_t user : {1, 1, 2, 2, 2}) add(&dc_buffer_record(w, user, 6)->header);
  // A shader change closes the group even with the same begin data.
  add(&dc_buffer_record(dc_words(4, 0, 0, 5, kFmtScreen, 2, kPackAB), 2, 6)->header);
  gfx_draw_buffer_records(nullptr, 0, items.data(), uint32_t(items.size()));
  const std::vector<std::string> expect = {"begin 1", "after 0", "after 0", "end 1",   "begin 2", "after 0",
                                           "after 0", "after 0", "end 2",   "begin 2", "after 0", "end 2"};
  EXPECT_EQ(dc_events, expect);
  EXPECT_EQ(count(GPU_OP_DRAW), 6u);
}

TEST_F(DrawCommands, BufferRecordsDrawFromTheDynamicBuffers) {
  auto* list = dc_buffer_record(dc_words(4, 0, 0, 5, kFmtScreen, 1, kPackAB), 0, 9);
  auto* strip = dc_buffer_record(dc_words(5, 0, 0, 5, kFmtScreen, 1, kPackAB), 0, 2);
  auto* indexed = dc_buffer_record(dc_words(4, 0, 0, 5, kFmtScreen, 1, kPackAB), 0, 12);
  // This flag makes the record draw through the index buffer.
  indexed->command.flags = 1;
  indexed->command.indices.offset = 40;
  for (auto* r : {list, strip, indexed}) add(&r->header);
  gfx_draw_buffer_records(nullptr, 0, items.data(), 3);
  const auto draws = calls_of(GPU_OP_DRAW);
  ASSERT_EQ(draws.size(), 2u);
  // Nine list elements make 3 triangles.
  EXPECT_EQ(draws[0].a[2], 3u);
  EXPECT_EQ(draws[1].a[2], 0u) << "a strip of two elements draws no primitive";
  const auto indexed_draws = calls_of(GPU_OP_DRAW_INDEXED);
  ASSERT_EQ(indexed_draws.size(), 1u);
  EXPECT_EQ(indexed_draws[0].a[3], 12u) << "vertex count from the byte count and the stride";
  // An index is 2 bytes, so byte offset 40 is index 20; the 12 indices make the 4 triangles
  // checked next.
  EXPECT_EQ(indexed_draws[0].a[4], 20u) << "start index from the byte offset";
  EXPECT_EQ(indexed_draws[0].a[5], 4u);
}

TEST_F(DrawCommands, MeshCommandsGiveTheirItemFunctionTheMatrixBeforeTheHeader) {
  auto* r = dc_new_record<MeshCommandRecord>();
  mat34_identity(&r->world);
  r->world.r[0].w = 7;
  r->command.words = dc_words(4, 0, 0, 5, kFmtScreen, 1, kPackAB);
  r->command.vertex_bytes = 60;
  r->command.element_count = 3;
  r->command.item = dc_item_fn;
  add(&r->record.header);
  dc_item_world = nullptr;
  gfx_draw_mesh_commands(nullptr, 0, items.data(), 1);
  // Compares addresses: the function must be handed the matrix inside the record itself.
  EXPECT_EQ(dc_item_world, &r->world);
  EXPECT_EQ(count(GPU_OP_DRAW), 1u);
}

// ---- Instance batches -----------------------------------------------------------

uint32_t dc_write_counts[3];
uint32_t dc_max_seen[3];
// Fills its vertices with a byte that tells the batches apart, 0x11 for batch 0 and 0x33 for batch
// 2. The wanted count is cut to `max`, and ~0 asks for all the room there is.
uint32_t dc_write_vertices(void* dst, uint32_t max, InstanceBatch* batch) {
  const int k = int(reinterpret_cast<uintptr_t>(batch->layers));
  dc_max_seen[k] = max;
  const uint32_t n = dc_write_counts[k] == ~0u || dc_write_counts[k] > max ? max : dc_write_counts[k];
  std::memset(dst, 0x11 * (k + 1), size_t(n) * 20);
  return n;
}

struct BatchDraw : DrawCommands {
  // A batch whose vertex function writes dc_write_counts[k] vertices (~0:
  // all it may); its layer override holds k to tell them apart.
  BatchDrawRecord* batch(int third_index, DrawStateWords words) {
    auto* b = dc_new_record<InstanceBatch>();
    // The type is a member shared by the test's batches, so it outlives them, and filling it again
    // with the same values is harmless.
    type.element_size = 16;
    type.record_count = 1;
    type.index = kBatchTypeUnlisted;
    type.vertex_fns[0] = dc_write_vertices;
    BatchRecordParams p[2] = {{words, 0, {}}, {words, 0, {}}};
    gfx_init_instance_batch(b, &type, p);
    // A bare number kept in a pointer field; it is only converted back to k and must not be
    // followed.
    b->layers = reinterpret_cast<DrawLayer*>(uintptr_t(third_index));
    return &b->records[0];
  }
  BatchType type = {};
};

// Vertices of the whole run go up under one lock, then each record draws its own part. The middle
// record writes nothing, so although it names another pair and a depth test, it must cause neither
// a draw nor a shader change. The other two share pair 1, hence one vertex and one pixel shader
// call in total.
TEST_F(BatchDraw, RecordsAreStagedTogetherAndDrawnOneByOne) {
  dc_write_counts[0] = 7;
  dc_write_counts[1] = 0;
  dc_write_counts[2] = 3;
  add(&batch(0, dc_words(4, 0, 0, 5, kFmtScreen, 1, kPackAB))->header);
  add(&batch(1, dc_words(4, kDepthTest, 0, 6, kFmtScreen, 2, kPackAB))->header);  // writes nothing
  add(&batch(2, dc_words(4, 0, 0, 5, kFmtScreen, 1, kPackAB))->header);
  gfx_batch_draw(nullptr, 0, items.data(), 3);
  EXPECT_EQ(count(GPU_OP_LOCK_VERTEX_BUFFER), 1u) << "one upload for the run";
  const auto draws = calls_of(GPU_OP_DRAW);
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0].a[2], 2u) << "7 vertices of a triangle list: 2 triangles";
  EXPECT_EQ(draws[1].a[2], 1u);
  EXPECT_EQ(count(GPU_OP_SET_PIXEL_SHADER) + count(GPU_OP_SET_VERTEX_SHADER), 2u)
      << "the empty record changed no shader";
  // The last stream binding belongs to batch 2, whose bytes are 0x11 * 3 = 0x33.
  EXPECT_EQ(streamed<ScreenQuadVertex>(3)[0].colour, 0x33333333u) << "the last record's own vertices";
  EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_ALPHAFUNC), gfx_current_state_context()->alpha_func());
  const auto states = state_calls();
  ASSERT_FALSE(states.empty());
  // The run starts by setting its own alpha comparison; the check above shows that the context's
  // value is back afterwards.
  EXPECT_EQ(states[0], (std::pair<uint32_t, uint32_t>{GPU_RS_ALPHAFUNC, GPU_CMP_GREATER}));
}

TEST_F(BatchDraw, AFullChunkLeavesLaterRecordsNoRoom) {
  // The first batch takes all the room it is offered, so the 5 vertices wanted by the second are
  // cut to 0 and only one draw is made.
  dc_write_counts[0] = ~0u;
  dc_write_counts[1] = 5;
  add(&batch(0, dc_words(4, 0, 0, 5, kFmtScreen, 1, kPackAB))->header);
  add(&batch(1, dc_words(4, 0, 0, 5, kFmtScreen, 1, kPackAB))->header);
  gfx_batch_draw(nullptr, 0, items.data(), 2);
  EXPECT_GT(dc_max_seen[0], 0u);
  EXPECT_EQ(dc_max_seen[1], 0u);
  EXPECT_EQ(count(GPU_OP_DRAW), 1u);
}

TEST_F(BatchDraw, RecordsWithoutAPairForTheRenderModeDrawNothing) {
  dc_write_counts[0] = 6;
  add(&batch(0, dc_words(4, 0, 0, 5, kFmtScreen, 1, kPackAB))->header);
  g_gfx_pass_state.render_mode = 1;
  gfx_batch_draw(nullptr, 0, items.data(), 1);
  EXPECT_EQ(count(GPU_OP_DRAW), 0u);
  // The same item draws once the mode is back at 0, so the mode alone had held it back.
  g_gfx_pass_state.render_mode = 0;
  gfx_batch_draw(nullptr, 0, items.data(), 1);
  EXPECT_EQ(count(GPU_OP_DRAW), 1u);
}

// ---- Quad routines --------------------------------------------------------------

struct QuadDraw : DrawCommands {
  // Puts the eye at (1, 2, 3) and makes the view current for the routines that need one. The eye
  // must be in place before gfx_build_view, which derives the other matrices from the camera.
  void SetUp() override {
    DrawCommands::SetUp();
    view = test_view();
    view.camera.r[0].w = 1;
    view.camera.r[1].w = 2;
    view.camera.r[2].w = 3;
    gfx_build_view(&view);
    gfx_reset_view_stack(&view);
    // The class would have set these from the words.
    gfx_set_vertex_decl(g_gfx_vertex_formats[kFmtScreen].decl);
    // The quad routines are called directly here, so the declaration and the shader pair that the
    // class would bind have to be in place already.
    gfx_bind_shader_pair(&gfx_shader_pack(kPackAB)->pairs[0]);
    gpu_rec_clear_log(dev());
  }
  // The last draw: two triangles from stream 0's base.
  void expect_quad_drawn() {
    // The log is expected to hold this one draw only, so a test that draws again must read it
    // first or clear the log in between.
    const auto draws = calls_of(GPU_OP_DRAW);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].a[0], uint32_t(GPU_PT_TRIANGLELIST));
    EXPECT_EQ(draws[0].a[2], 2u);
  }
  ViewRecord view;
};

TEST_F(QuadDraw, ScreenRectanglesWriteTheirCornersAsTwoTriangles) {
  // Position, size, colour and two texture corners. Width 30 and height 40 put the far corner at
  // (10 + 30, 20 + 40) = (40, 60), and the two triangles share the diagonal from (10, 20) to
  // there.
  RectUvCmd r{10, 20, 30, 40, 0xff00ff00u, 0.1f, 0.2f, 0.3f, 0.4f};
  EXPECT_EQ(gfx_draw_cmd_rect_uv(nullptr, nullptr, 0, 0, &r), 1);
  expect_quad_drawn();
  const auto v = streamed<ScreenQuadVertex>(6);
  const float expect[6][4] = {{10, 20, 0.1f, 0.2f}, {10, 60, 0.1f, 0.4f}, {40, 60, 0.3f, 0.4f},
                              {40, 60, 0.3f, 0.4f}, {40, 20, 0.3f, 0.2f}, {10, 20, 0.1f, 0.2f}};
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(v[i].x, expect[i][0]) << i;
    EXPECT_EQ(v[i].y, expect[i][1]) << i;
    EXPECT_EQ(v[i].u, expect[i][2]) << i;
    EXPECT_EQ(v[i].v, expect[i][3]) << i;
    EXPECT_EQ(v[i].colour, 0xff00ff00u);
  }
  GpuVertexBuffer vb;
  uint32_t offset, stride;
  gpu_rec_stream_source(dev(), 0, &vb, &offset, &stride);
  // The stream offset is in bytes, so dividing by the 20-byte vertex gives the base vertex.
  EXPECT_EQ(g_gfx_base_vertex, int32_t(offset / 20));
}

TEST_F(QuadDraw, AnUnrotatedRotatedRectangleShowsTheWholeTexture) {
  // The last two values are cosine 1 and sine 0. Without a turn the vertices must match, byte for
  // byte, a plain rectangle whose texture runs from 0 to 1.
  RectRotatedCmd rot{10, 20, 30, 40, 7, 1.0f, 0.0f};
  gfx_draw_cmd_rect_rotated(nullptr, nullptr, 0, 0, &rot);
  const auto a = streamed<ScreenQuadVertex>(6);
  RectUvCmd plain{10, 20, 30, 40, 7, 0, 0, 1, 1};
  gfx_draw_cmd_rect_uv(nullptr, nullptr, 0, 0, &plain);
  const auto b = streamed<ScreenQuadVertex>(6);
  EXPECT_EQ(std::memcmp(a.data(), b.data(), 6 * sizeof(ScreenQuadVertex)), 0);
}

TEST_F(QuadDraw, OtherScreenLayouts) {
  RectColourCmd c{1, 2, 3, 4, 0.5f, 9, 0, 0, 1, 1};
  gfx_draw_cmd_rect_colour(nullptr, nullptr, 0, 0, &c);
  const auto depth = streamed<ScreenDepthVertex>(6);
  for (const auto& v : depth) EXPECT_EQ(v.z, 0.5f);
  // The third vertex is the far corner: 1 + 3 = 4 and 2 + 4 = 6.
  EXPECT_EQ(depth[2].x, 4.0f);
  EXPECT_EQ(depth[2].y, 6.0f);
  TextRectCmd t{{{0, 0}, {0, 1}, {1, 1}, {1, 0}}, {{0, 0}, {0, 0.5f}, {0.5f, 0.5f}, {0.5f, 0}}, 3};
  gfx_draw_cmd_text_rect(nullptr, nullptr, 0, 0, &t);
  const auto text = streamed<ScreenQuadVertex>(6);
  // Four corners become two triangles, 0-1-2 and 2-3-0, and the text rectangle uses its corners in
  // the order given.
  const int corner[6] = {0, 1, 2, 2, 3, 0};
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(text[i].x, t.corners[corner[i]][0]);
    EXPECT_EQ(text[i].v, t.uv[corner[i]][1]);
  }
}

TEST_F(QuadDraw, RectangleCallsWrapTheDraw) {
  RectCmd r = {};
  r.width = r.height = 1;
  // The two pointers go to different callbacks: the first to begin and end, the second to item and
  // after. The logged numbers 1 and 2 show that they are not swapped and that the first pair
  // encloses the second.
  r.user_a = reinterpret_cast<void*>(uintptr_t(1));
  r.user_b = reinterpret_cast<void*>(uintptr_t(2));
  r.begin_a = dc_begin_fn;
  r.end_a = dc_end_fn;
  r.item_b = dc_item_fn;
  r.after_b = dc_after_fn;
  EXPECT_EQ(gfx_draw_cmd_rect(nullptr, nullptr, 0, 0, &r), 1);
  EXPECT_EQ(dc_events, (std::vector<std::string>{"begin 1", "item 2", "after 2", "end 1"}));
  expect_quad_drawn();
  EXPECT_EQ(streamed<ScreenUvVertex>(1)[0].u, 0.0f);
}

TEST_F(QuadDraw, SpritesFaceTheCameraAndMoveTowardsIt) {
  SpriteCmd s{1, 2, 13, 0.5f, 0.25f, 5, 2};  // 10 in front of the eye at (1, 2, 3)
  gfx_draw_cmd_sprite(nullptr, nullptr, 0, 0, &s);
  expect_quad_drawn();
  const auto v = streamed<WorldQuadVertex>(6);
  // The eye is straight behind the sprite on z, so a pull of 2 takes z from 13 to 11 and leaves x
  // and y alone: 1 - 0.5 and 2 - 0.25.
  EXPECT_FLOAT_EQ(v[0].z, 11.0f) << "pulled 2 towards the eye";
  EXPECT_FLOAT_EQ(v[0].x, 0.5f);
  EXPECT_FLOAT_EQ(v[0].y, 1.75f);
  EXPECT_EQ(v[0].uv, 0x7fff7fffu);
  EXPECT_EQ(v[2].uv, 0u);
  // Checks the first register of the matrix the routine uploads for its world-space vertices.
  EXPECT_EQ(std::memcmp(gpu_rec_vs_constant(dev(), 0), &view.view_projection.r[0], 16), 0);
  // At the eye: no pull.
  SpriteCmd at{1, 2, 3, 0.5f, 0.25f, 5, 2};
  gfx_draw_cmd_sprite(nullptr, nullptr, 0, 0, &at);
  EXPECT_FLOAT_EQ(streamed<WorldQuadVertex>(1)[0].z, 3.0f);
}

TEST_F(QuadDraw, EffectQuadsTurnBySineAndCosine) {
  FxQuadCmd f{1, 2, 13, 0, 1, 1, 5, 0};  // angle 0: X = right, Y = -up
  gfx_draw_cmd_fx_record(nullptr, nullptr, 0, 0, &f);
  const auto v = streamed<WorldQuadVertex>(6);
  // With sine 0 and cosine 1 the first corner is (1 - 1, 2 + 1) = (0, 3); y rises because Y points
  // down.
  EXPECT_FLOAT_EQ(v[0].x, 0.0f);  // P - X - Y
  EXPECT_FLOAT_EQ(v[0].y, 3.0f);
  EXPECT_EQ(v[0].uv, 0u);
}

TEST_F(QuadDraw, BeamsSeenEndOnDrawNothing) {
  // Runs along x, across the view, so its width of 0.5 goes up and down from y = 2.
  BeamCmd across{{0, 2, 13}, {2, 2, 13}, 0.5f, 1};
  EXPECT_EQ(gfx_draw_cmd_beam(nullptr, nullptr, 0, 0, &across), 1);
  const auto v = streamed<WorldQuadVertex>(6);
  EXPECT_FLOAT_EQ(std::abs(v[0].y - 2.0f), 0.5f) << "widened across the line of sight";
  gpu_rec_clear_log(dev());
  // Runs straight away from the eye through (1, 2). Beam and line of sight are parallel, so no
  // sideways direction exists to widen it, and the routine returns 0 without a draw.
  BeamCmd end_on{{1, 2, 13}, {1, 2, 23}, 0.5f, 1};
  EXPECT_EQ(gfx_draw_cmd_beam(nullptr, nullptr, 0, 0, &end_on), 0);
  EXPECT_EQ(count(GPU_OP_DRAW), 0u);
}

// The world records carry 0xAARRGGBB colours; the vertex format reads bytes
// R, G, B, A. An orange must reach the buffer as FF 80 00 FF.
TEST_F(QuadDraw, WorldRecordsWriteTheirArgbColoursInVertexByteOrder) {
  constexpr uint32_t kOrange = 0xFFFF8000u;
  SpriteCmd sprite{1, 2, 13, 0.5f, 0.25f, kOrange, 0};
  FxQuadCmd effect{1, 2, 13, 0, 1, 1, kOrange, 0};
  BeamCmd beam{{0, 2, 13}, {2, 2, 13}, 0.5f, kOrange};
  const struct {
    const char* name;
    int (*draw)(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t, void*);
    void* record;
  } cases[] = {{"sprite", gfx_draw_cmd_sprite, &sprite},
               {"effect quad", gfx_draw_cmd_fx_record, &effect},
               {"beam", gfx_draw_cmd_beam, &beam}};
  // Each routine converts the colour for itself, so each is checked, and on all six vertices, not
  // just the first.
  for (const auto& c : cases) {
    ASSERT_EQ(c.draw(nullptr, nullptr, 0, 0, c.record), 1) << c.name;
    for (const WorldQuadVertex& v : streamed<WorldQuadVertex>(6))
      EXPECT_EQ(vertex_bytes(v.colour), kOrangeVertexBytes) << c.name;
  }
}

// Swapping the lowest and the third byte turns 0x80112233 into 0x80332211. Doing it twice gives
// the start value back, so the test runs each row in both directions.
TEST(VertexColour, RedAndBlueTradePlacesGreenAndAlphaStay) {
  const struct {
    uint32_t argb, vertex;
  } cases[] = {{0xFFFF8000u, 0xFF0080FFu}, {0x80112233u, 0x80332211u}, {0x00FFFFFFu, 0x00FFFFFFu}, {0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(gfx_argb_to_vertex_colour(c.argb), c.vertex) << std::hex << c.argb;
    EXPECT_EQ(gfx_argb_to_vertex_colour(c.vertex), c.argb) << "its own inverse";
  }
}

TEST_F(QuadDraw, NoRoomOrNoViewSkipsTheQuad) {
  // The sprite is tried while the dynamic buffers still exist, so its 0 comes from the missing
  // view. The rectangle needs no view, so its 0 comes from the released buffers.
  gfx_reset_view_stack(nullptr);
  SpriteCmd s{1, 2, 13, 0.5f, 0.25f, 5, 0};
  EXPECT_EQ(gfx_draw_cmd_sprite(nullptr, nullptr, 0, 0, &s), 0);
  gfx_release_dynamic_buffers();
  RectUvCmd r{0, 0, 1, 1, 0, 0, 0, 1, 1};
  EXPECT_EQ(gfx_draw_cmd_rect_uv(nullptr, nullptr, 0, 0, &r), 0);
  EXPECT_EQ(count(GPU_OP_DRAW), 0u);
}

TEST_F(QuadDraw, AFlatBandIsTwoDegenerateTrianglesWrittenWhenItsCommandDraws) {
  // The band's command is pushed into a region of the test's own; the saved regions go back at the
  // end because they are global.
  const FrameRegions saved = g_gfx_frame_regions;
  uint8_t* region = static_cast<uint8_t*>(arena_alloc(1024, 16));
  g_gfx_frame_regions.draw_records_base = region;
  g_gfx_frame_regions.draw_records = {region, region + 1024};
  std::vector<DrawLayer> layers(1);
  const DrawStateWords w = dc_words(4, 0, 0, 5, kFmtBand, 1, kPackAB);
  // Both heights are 0.25, so the band has no area. It must still be pushed and drawn as six
  // vertices rather than dropped.
  FunctionCommandRecord* band = gfx_push_screen_band(layers.data(), 6, w.lo, w.hi, 0.25f, 0.25f, 0xabcdef01u);
  ASSERT_NE(band, nullptr);
  EXPECT_EQ(layers[0].lists[GFX_CLASS_FUNCTION_COMMANDS].count, 1u);
  EXPECT_EQ(band->bounds.header.order, 6);
  EXPECT_EQ(count(GPU_OP_DRAW), 0u) << "nothing is written before the command draws";
  // The pushed record is drawn through its class, which sets the format and the shader pair from
  // the words before it calls the band's draw function.
  add(&band->bounds.header);
  gfx_draw_function_commands(nullptr, 0, items.data(), 1);
  expect_quad_drawn();
  const auto v = streamed<BandVertex>(6);
  // The band spans x from -1 to 1 in the same corner order as the other quads, with the third and
  // fourth vertices alike.
  const float xs[6] = {-1, -1, 1, 1, 1, -1};
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(v[i].x, xs[i]);
    EXPECT_EQ(v[i].y, 0.25f);
    EXPECT_EQ(v[i].colour, 0xabcdef01u);
  }
  g_gfx_frame_regions = saved;
}

}  // namespace
