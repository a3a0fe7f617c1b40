// The lit mesh material kind against plain containers and plain GL:
//  - mat_lit_submit over 20,000 items of 40 keys, next to the same key
//    arithmetic with the slots looked up in a std::unordered_map;
//  - 10,000 items of 20 meshes and 50 materials drawn through slot 3 (the
//    colour map), collected, submitted, sorted and dispatched, next to the
//    same draws with plain GL calls in the same context: one program, a
//    vertex array per mesh, a texture per material, the world-view-
//    projection as four uniform vectors per item.
//
// Without a display the benchmark draws offscreen on Mesa's llvmpipe.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "bench/bench_times.h"
#include "bench/gl_bench_device.h"
#include "bench/gl_plain_target.h"
#include "bench/lit_bench_common.h"
#include "core/memory/arena.h"
#include "core/math/mat44.h"
#include "data/database/components.h"
#include "data_tables/render/mesh_material_slots.h"
#include "materials/classes.h"
#include "materials/emit.h"
#include "materials/instances.h"
#include "materials/keys.h"
#include "materials/submit.h"
#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_gl.h"
#include "platform/gpu/gpu_gl_funcs.h"
#include "render/device/gpu_buffer.h"
#include "render/device/state_shadow.h"
#include "render/draw/layer_passes.h"
#include "render/draw/records.h"
#include "render/lighting/light_sets.h"
#include "render/mesh/layer.h"
#include "render/mesh/material_emit.h"
#include "render/shaders/pack.h"
#include "render/textures/ref.h"
#include "render/view/records.h"
#include "support/renderer_state.h"

using namespace matkey;

namespace {

// The key count is also the modulus that spreads keys over the items, so SubmitScene::make refuses
// to run with any other number of keys. With 20,000 items each key lands on 500 of them.
constexpr uint32_t kSubmitItems = 20000, kSubmitKeys = 40;
constexpr uint32_t kDrawItems = 10000, kMeshes = 20, kMaterials = 50;
constexpr uint32_t kTarget = 256;
constexpr uint8_t kFormat = 14;  // position, texture coordinates
// Used only in the printed summary. The slot that is really drawn through follows from the
// records' permutation key and the scene's fog.
constexpr uint32_t kColourMapSlot = 3;

using Vertex = BenchRingVertex;

// DrawScene and Plain both build their vertices here, mesh m from mask m, so the two sides draw
// the same geometry.
std::vector<Vertex> ring(uint32_t mask) { return bench_ring(mask, 0.5f); }
// Shared by the records and by Plain::frame, which keeps item i at the same place on both sides.
Mat34 world_of(uint32_t index) { return bench_grid_world(index); }

// The device, the mesh pack and the lit kind registered, a view current.
struct Kinds {
  GpuRuntime* rt = nullptr;
  GpuDevice* dev = nullptr;
  ViewRecord view = {};
  // Copies of renderer globals: the frame regions, which DrawScene::make redirects, and the
  // lighting set, which make below switches. release puts both back.
  FrameRegions saved = {};
  int8_t saved_set = 0;

  // Brings the renderer up in dependency order: device, renderer state, the lit kind's component,
  // then the view. It can return false with the device already created, so a caller runs release
  // after a failure too.
  bool make() {
    if (!bench_create_gl_device(kTarget, kTarget, &rt, &dev) || !render_attach_device(dev)) return false;
    lit_bench_reset_renderer();
    ComponentSlot slot = {};
    mat_lit_component_init(&slot);
    slot.begin(&slot, 1);
    // The class index keeps this value when the component's start did not register the lit kind.
    // Stopping here keeps the scenes from building sort keys out of an index that names no class.
    if (g_material_classes[MAT_KIND_LIT].draw.index == kDrawClassUnregistered) return false;
    view.params = gfx_persp_params(1.2f, 1.0f, 1.0f, 40.0f);
    mat34_identity(&view.camera);
    gfx_init_view(&view, view.params);
    gfx_build_view(&view);
    gfx_reset_view_stack(&view);
    saved_set = g_gfx_scene.lighting_set;
    // Makes set 0 the current one, since its fog and scale are what the next lines set. The linear
    // fog gives the submit benchmarks their fogged view; DrawScene::make turns it off again.
    g_gfx_scene.lighting_set = 0;
    g_gfx_scene.sets[0].fog.kind = GFX_FOG_LINEAR;
    g_gfx_scene.sets[0].scale_b = 1.0f;
    saved = g_gfx_frame_regions;
    return true;
  }
  void release() {
    if (dev) {
      g_gfx_scene.lighting_set = saved_set;
      g_gfx_frame_regions = saved;
      lit_bench_release_renderer(dev);
    }
    gpu_runtime_release(rt);
  }
};

// ---- Submission -----------------------------------------------------------------

// Forty keys the lit kind serves in a fogged view: the lit slots' own keys
// of rigid, unskinned, ordinary permutations, as their records carry them.
std::vector<uint64_t> submit_keys() {
  // Walks the slot table in order and stops at 40 keys. If the table runs out first the result is
  // shorter, which SubmitScene::make treats as a failure.
  std::vector<uint64_t> keys;
  for (uint32_t s = 0; s < kLitSlotCount && keys.size() < kSubmitKeys; s++) {
    const uint32_t* k = kQuenUberShaderFamily.keys[kLitSlotPairs[s]];
    // The table holds the low word first. The cast comes before the shift because shifting a
    // 32-bit value by 32 is undefined; words {0x5, 0x2} give 0x200000005.
    const uint64_t key = uint64_t(k[1]) << 32 | k[0];
    // One bit in any of the three masks is enough to drop the key, which leaves the plain
    // permutations whose slot depends on little beyond the key itself.
    if (key & (kVertexKindMask | kSpecialMask | kPointLightMask)) continue;
    // A linear search is enough for at most 40 entries, and this runs outside the timed loops.
    // Without it a repeated key would take up two of the 40 places.
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  }
  return keys;
}

struct SubmitScene {
  Kinds kinds;
  MeshDrawData mesh = {};
  MeshDrawRecord* records = nullptr;  // items name their records by arena offset
  // items is the untouched master and work the copy a submit runs on. A submit rewrites and
  // compacts its array in place, so each iteration has to start from a fresh copy.
  std::vector<DrawItem> items, work;
  MatLitInstance* instance = nullptr;

  bool make() {
    if (!kinds.make()) return false;
    const std::vector<uint64_t> keys = submit_keys();
    // The fill below indexes keys modulo kSubmitKeys, so a shorter list would be read past its
    // end.
    if (keys.size() != kSubmitKeys) return false;
    mesh.mesh_id = 7;
    mesh.vertex_format = kFormat;
    records = static_cast<MeshDrawRecord*>(arena_alloc(sizeof(MeshDrawRecord) * kSubmitItems, 16));
    // The instance must lie in the arena because a submitted item names its material by the offset
    // from the arena's base, divided by four. The 16-byte alignment means that division loses
    // nothing.
    instance = static_cast<MatLitInstance*>(arena_alloc(sizeof(MatLitInstance), 16));
    std::memset(static_cast<void*>(instance), 0, sizeof *instance);
    const uint32_t index = g_material_classes[MAT_KIND_LIT].draw.index;
    for (uint32_t i = 0; i < kSubmitItems; i++) {
      MeshDrawRecord& r = records[i];
      std::memset(static_cast<void*>(&r), 0, sizeof r);
      r.base.mesh = &mesh;
      r.base.words = DrawStateWords{0x30014u, 0x10000000u};
      // 7 and 40 share no factor, so any 40 consecutive items use each key exactly once, in the
      // order 0, 7, 14, 21, 28, 35, 2 and so on. Neighbouring items therefore never share a key,
      // and a lookup cannot gain from repeating the previous one.
      r.permutation_key = keys[(i * 7) % kSubmitKeys];
      r.material = instance;
      DrawItem it = {};
      it.set_record(&r.base.header);
      // Only the order and the class are set here. The slot part of the key is what the submit
      // under test fills in.
      it.key = DrawSortKey::make(127, index);
      items.push_back(it);
    }
    // Gives work its full length once, so the copy in the timed loop needs no allocation.
    work = items;
    return true;
  }
};

// The lit submit's arithmetic for this frame (colour pass, fogged view,
// lighting mode 0, no point lights or volumes, brightness 1, no instance
// flags), with the slots in a std::unordered_map.
struct MapSubmit {
  std::unordered_map<uint64_t, int> slots;

  // Filters and compacts in place and returns the number kept. kept never exceeds i, so a write
  // lands on an item that has already been read, and survivors stay in their original order.
  uint32_t submit(DrawItem* items, uint32_t count) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; i++) {
      DrawItem item = items[i];
      const auto* r = reinterpret_cast<const MeshDrawRecord*>(item.record());
      if (!r || !r->base.mesh) continue;
      // Folds all lighting bits into one: they are cleared, and kSunLight is set if any of them
      // was present. BM_UnorderedMapSubmit folds its keys the same way when it fills the map; if
      // the two differed, lookups would miss and items would be dropped.
      uint64_t k = r->permutation_key & ~uint64_t(kLightingMask);
      if (r->permutation_key & kLightingMask) k |= kSunLight;
      const auto found = slots.find(k);
      const int slot = found == slots.end() ? -1 : found->second;
      // Covers both a key absent from the map and one entered with a negative slot. Either way the
      // item is left out of the compacted result.
      if (slot < 0) continue;
      item.key.set_slot(uint32_t(slot));
      item.secondary = mat_secondary_key(r->base.words.lo, r->base.mesh->mesh_id, r->base.mesh->vertex_format);
      uint64_t word = 0;
      // Packs the material as its distance from the arena base in 4-byte units, so a byte offset
      // of 0x1000 is stored as 0x400. A key that needs no material keeps a zero word, which lets
      // such items share the same class words.
      if (mat_key_needs_material(k))
        word |= uint64_t(uint32_t(size_t(static_cast<const uint8_t*>(r->material) - g_arena.base) >> 2))
                << drawword::kMaterialShift;
      // The 64-bit word travels as two 32-bit halves, low half first.
      item.class_words[0] = int32_t(uint32_t(word));
      item.class_words[1] = int32_t(uint32_t(word >> 32));
      items[kept++] = item;
    }
    return kept;
  }
};

// Times the real submit. The arena mark is taken before the scene is built, because the records
// and the instance are never freed one by one; restoring it comes last, after the renderer has
// been released.
void BM_MatLitSubmit(benchmark::State& state) {
  const ArenaMark mark = arena_mark();
  SubmitScene s;
  if (!s.make()) {
    state.SkipWithError("no usable OpenGL device or mesh pack");
    s.kinds.release();
    arena_restore(mark);
    return;
  }
  DrawClassRecord* cls = &g_material_classes[MAT_KIND_LIT].draw;
  uint32_t kept = 0;
  for (auto _ : state) {
    // The copy is timed, but BM_UnorderedMapSubmit makes the same one, so it adds the same cost to
    // both sides. It pulls their ratio slightly towards 1.
    std::memcpy(static_cast<void*>(s.work.data()), s.items.data(), sizeof(DrawItem) * kSubmitItems);
    kept = mat_lit_submit(cls, s.work.data(), kSubmitItems);
    benchmark::DoNotOptimize(kept);
  }
  // Both submit benchmarks report this count. Equal values show that the two kept the same number
  // of items and so did comparable work.
  state.counters["kept"] = double(kept);
  state.SetItemsProcessed(int64_t(state.iterations()) * kSubmitItems);
  s.kinds.release();
  arena_restore(mark);
}
// UseRealTime appends "/real_time" to the reported name, and main looks the result up by that full
// name.
BENCHMARK(BM_MatLitSubmit)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_UnorderedMapSubmit(benchmark::State& state) {
  const ArenaMark mark = arena_mark();
  SubmitScene s;
  if (!s.make()) {
    state.SkipWithError("no usable OpenGL device or mesh pack");
    s.kinds.release();
    arena_restore(mark);
    return;
  }
  // The same slots the kind's lookup finds, entered once.
  MapSubmit m;
  // Runs after the scene is made, since the lookup needs the registered class, and before the
  // timed loop, so the kind's own search is not measured. Keys that fold to the same value just
  // write the same entry again.
  for (const uint64_t key : submit_keys()) {
    uint64_t k = key & ~uint64_t(kLightingMask);
    if (key & kLightingMask) k |= kSunLight;
    m.slots[k] = mat_find_slot(&g_material_classes[MAT_KIND_LIT], k);
  }
  uint32_t kept = 0;
  for (auto _ : state) {
    std::memcpy(static_cast<void*>(s.work.data()), s.items.data(), sizeof(DrawItem) * kSubmitItems);
    kept = m.submit(s.work.data(), kSubmitItems);
    benchmark::DoNotOptimize(kept);
  }
  state.counters["kept"] = double(kept);
  state.SetItemsProcessed(int64_t(state.iterations()) * kSubmitItems);
  s.kinds.release();
  arena_restore(mark);
}
BENCHMARK(BM_UnorderedMapSubmit)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- Drawing through slot 3 ------------------------------------------------------

// Material m's 4 x 4 texture: one colour.
uint32_t material_colour(uint32_t material) { return 0xff000000u | (material * 2654435761u >> 8); }

struct DrawScene {
  Kinds kinds;
  GpuQuery done = {};
  // The buffers and textures are device objects that release frees one by one. The arrays behind
  // the raw pointers below are arena memory and are not freed there.
  std::vector<GpuBuffer*> buffers;
  std::vector<GpuTexture> textures;
  MeshDrawData* meshes = nullptr;
  TextureObject* objects = nullptr;
  TextureRef* refs = nullptr;
  MatLitInstance* instances = nullptr;
  DrawLayer* layer = nullptr;
  DrawItem* items = nullptr;

  // Builds everything a frame needs once, so that the timed part is only collecting, sorting,
  // dispatching and waiting. On failure, whatever was already created is still in the members for
  // release.
  bool make() {
    if (!kinds.make()) return false;
    gpu_create_query(kinds.dev, GPU_QUERY_EVENT, &done);
    meshes = static_cast<MeshDrawData*>(arena_alloc(sizeof(MeshDrawData) * kMeshes, 16));
    for (uint32_t m = 0; m < kMeshes; m++) {
      const std::vector<Vertex> v = ring(m);
      MeshDrawData& d = meshes[m];
      // Adds the buffers it creates to the list that release walks.
      if (!bench_fill_mesh(&d, v.data(), uint32_t(v.size()), sizeof(Vertex), kFormat, uint16_t(m), &buffers)) return false;
      // The bounds have to be in place before the records are made, because gfx_fill_record_volume
      // is handed this mesh for each of them.
      d.sphere = Vec4{0, 0, 0, 0.5f};
      d.box_scale = Vec4{0.5f, 0.5f, 0.5f, 0};
    }
    objects = static_cast<TextureObject*>(arena_alloc(sizeof(TextureObject) * kMaterials, 16));
    refs = static_cast<TextureRef*>(arena_alloc(sizeof(TextureRef) * kMaterials, 16));
    instances = static_cast<MatLitInstance*>(arena_alloc(sizeof(MatLitInstance) * kMaterials, 16));
    for (uint32_t m = 0; m < kMaterials; m++) {
      GpuTexture t{};
      // Its texels do not change the cost of drawing it.
      if (gpu_failed(gpu_create_texture(kinds.dev, 4, 4, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_DEFAULT, &t))) return false;
      textures.push_back(t);
      // A material reaches its texture through a chain: instance, reference, object, device
      // texture. The links are plain pointers into arena arrays that never move, which a growing
      // vector would not guarantee.
      objects[m] = TextureObject{{}, t, kNoStage, {kDefaultSamplerWord, 0, {0, 0}}};
      std::memset(static_cast<void*>(&refs[m]), 0, sizeof refs[m]);
      refs[m].object = &objects[m];
      refs[m].sampler.word = kDefaultSamplerWord;
      std::memset(static_cast<void*>(&instances[m]), 0, sizeof instances[m]);
      instances[m].surface.colour_map = &refs[m];
    }
    // The records once, in a layer as the emitters leave them.
    const uint32_t region_bytes = kDrawItems * sizeof(MeshDrawRecord) + 4096;
    uint8_t* region = static_cast<uint8_t*>(arena_alloc(region_bytes, 16));
    // Points the frame's record region at a private block with room for all 10,000 records and
    // 4096 bytes to spare, so the allocation below is served from it. Kinds::release restores the
    // regions saved earlier.
    g_gfx_frame_regions.draw_records_base = region;
    g_gfx_frame_regions.draw_records = {region, region + region_bytes};
    layer = static_cast<DrawLayer*>(arena_alloc(sizeof(DrawLayer), 16));
    std::memset(static_cast<void*>(layer), 0, sizeof *layer);
    const MaterialClass& lit = g_material_classes[MAT_KIND_LIT];
    // One allocation for all records keeps them contiguous. Plain::make depends on this when it
    // turns a record's address back into its item number.
    auto* records = static_cast<MeshDrawRecord*>(gfx_alloc_draw_record(sizeof(MeshDrawRecord) * kDrawItems, 16));
    if (!records) return false;
    for (uint32_t i = 0; i < kDrawItems; i++) {
      MeshDrawRecord& r = records[i];
      std::memset(static_cast<void*>(&r), 0, sizeof r);
      r.base.header.flags = GFX_RECORD_COLOUR;
      r.base.header.order = 127;
      r.base.mesh = &meshes[i % kMeshes];
      r.base.world = world_of(i);
      // Equal matrices describe an item that has not moved since the previous frame.
      r.base.previous_world = r.base.world;
      gfx_fill_record_volume(&r.base, *r.base.mesh);
      r.base.words = DrawStateWords{0x30014u, 0x10000000u};
      // The key asks for fog although the scene's fog is switched off further down; the key and
      // the scene together decide the slot.
      r.permutation_key = kColourMap | kFog;
      // Materials change every three items and repeat after 150, while meshes change with every
      // item. Item 305 gets mesh 5 and material 101 % 50 = 1. Plain::frame repeats both formulas,
      // so a change here must be made there too.
      r.material = &instances[(i / 3) % kMaterials];
      // Chains each record to the one before it. The last record's link stays null from the
      // memset.
      if (i) records[i - 1].base.header.next = &r.base.header;
    }
    gfx_link_record_batch(layer, &lit.draw, &records[0].base.header, &records[kDrawItems - 1].base.header, kDrawItems);
    gfx_count_layer_records(layer, 1);
    items = static_cast<DrawItem*>(arena_alloc(sizeof(DrawItem) * kDrawItems, 16));
    g_gfx_scene.sets[0].fog.kind = GFX_FOG_NONE;  // the colour-map slot without fog
    // The event query created at the top is checked only here; without it frame could not tell
    // when the drawing had finished.
    return bool(done);
  }

  // Collect (with the kind's submit), sort and dispatch; returns the items.
  uint32_t frame() {
    gpu_begin_scene(kinds.dev);
    gpu_clear(kinds.dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xffffffff, 1.0f, 0);
    // Rebuilds the item array from the unchanged layer on each call, so the order left by the last
    // sort does not carry over. The returned end marks how many items were collected, at most one
    // per record.
    DrawItem* end = gfx_collect_layer(&kinds.view, items, nullptr, layer, g_gfx_layer_modes[1], kTarget, kTarget,
                                      GFX_RECORD_COLOUR, GFX_RECORD_COLOUR);
    gfx_sort_items(items, end, g_gfx_layer_modes[1]);
    gfx_dispatch_items(items, end);
    gpu_end_scene(kinds.dev);
    gpu_present(kinds.dev);
    // Waiting on the event query keeps the processor from running ahead of the drawing, so the
    // measured time includes finishing the frame and not just queueing it. The loop ends on any
    // answer other than not ready, an error included.
    gpu_issue_query(kinds.dev, done, GPU_ISSUE_END);
    while (gpu_query_data(kinds.dev, done, nullptr, 0, GPU_GETDATA_FLUSH) == GPU_NOT_READY) {
    }
    return uint32_t(end - items);
  }

  // The scene's own objects go first, because Kinds::release takes down the device they belong to.
  void release() {
    if (kinds.dev) {
      for (GpuBuffer* b : buffers) gfx_release_buffer(b);
      for (GpuTexture t : textures) gpu_release_texture(kinds.dev, t);
      gpu_release_query(kinds.dev, done);
    }
    kinds.release();
  }
};

// vs_c holds the rows of the world-view-projection matrix. Each clip coordinate is the dot product
// of one row with the position, which matches the row order in which Plain::frame uploads them.
const char kPlainVs[] =
    "#version 330 core\nuniform vec4 vs_c[4];\nin vec4 a_position0;\nin vec4 a_texcoord0;\nout vec2 v_uv;\n"
    "void main() {\n  vec4 p = vec4(a_position0.xyz, 1.0);\n"
    "  gl_Position = vec4(dot(vs_c[0], p), dot(vs_c[1], p), dot(vs_c[2], p), dot(vs_c[3], p));\n"
    "  v_uv = a_texcoord0.xy;\n}\n";
const char kPlainPs[] =
    "#version 330 core\nuniform sampler2D ps_s0;\nin vec2 v_uv;\nout vec4 o_color0;\n"
    "void main() { o_color0 = texture(ps_s0, v_uv); }\n";

// The same draws with GL alone, in the order the sort leaves the items.
struct Plain {
  GLuint program = 0;
  BenchGlTarget target;
  GLuint vao[kMeshes] = {}, vbo[kMeshes] = {}, tex[kMaterials] = {};
  GLint rows = -1;
  uint32_t counts[kMeshes] = {};
  std::vector<uint32_t> order;  // item numbers in drawing order

  // Needs a scene whose frame has already run, since it reads the sorted items that frame left
  // behind. The context must be current, as everything after the first loop is direct GL.
  void make(const DrawScene& scene, uint32_t drawn) {
    for (uint32_t i = 0; i < drawn; i++) {
      const auto* r = reinterpret_cast<const MeshDrawRecord*>(scene.items[i].record());
      // The class's list begins at the first record of the contiguous batch, so the pointer
      // difference is the item number: the third record gives 2. That number is enough for frame
      // to work out mesh, material and position.
      const auto* first = reinterpret_cast<const MeshDrawRecord*>(scene.layer->lists[scene.items[0].key.class_index()].first);
      order.push_back(uint32_t(r - first));
    }
    GLuint vs = bench_gl_compile(GL_VERTEX_SHADER, kPlainVs), fs = bench_gl_compile(GL_FRAGMENT_SHADER, kPlainPs);
    program = g_gl.CreateProgram();
    g_gl.AttachShader(program, vs);
    g_gl.AttachShader(program, fs);
    // Attribute and output locations take effect only at the next link, so they are bound before
    // LinkProgram. The numbers 0 and 1 are those used for the vertex arrays below.
    g_gl.BindAttribLocation(program, 0, "a_position0");
    g_gl.BindAttribLocation(program, 1, "a_texcoord0");
    g_gl.BindFragDataLocation(program, 0, "o_color0");
    g_gl.LinkProgram(program);
    // An attached shader is only marked for deletion and goes away with the program, so release
    // has no shaders to delete.
    g_gl.DeleteShader(vs);
    g_gl.DeleteShader(fs);
    // Uniform1i writes to the current program, so the program must be in use before the sampler is
    // set. It is left in use, because frame does not bind it again.
    g_gl.UseProgram(program);
    rows = g_gl.GetUniformLocation(program, "vs_c");
    g_gl.Uniform1i(g_gl.GetUniformLocation(program, "ps_s0"), 0);
    for (uint32_t m = 0; m < kMeshes; m++) {
      const std::vector<Vertex> v = ring(m);
      counts[m] = uint32_t(v.size());
      g_gl.GenVertexArrays(1, &vao[m]);
      g_gl.BindVertexArray(vao[m]);
      g_gl.GenBuffers(1, &vbo[m]);
      g_gl.BindBuffer(GL_ARRAY_BUFFER, vbo[m]);
      g_gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(v.size() * sizeof(Vertex)), v.data(), GL_STATIC_DRAW);
      // The vertex array records the buffer bound at the time of this call, so the right buffer
      // has to be bound first. After that, binding the vertex array alone is enough to switch
      // meshes.
      g_gl.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
      g_gl.EnableVertexAttribArray(0);
      // Texture coordinates start at byte 12, after the three position floats.
      g_gl.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<const void*>(12));
      g_gl.EnableVertexAttribArray(1);
    }
    g_gl.ActiveTexture(GL_TEXTURE0);
    for (uint32_t m = 0; m < kMaterials; m++) {
      uint32_t texels[16];
      for (uint32_t& t : texels) t = material_colour(m);
      g_gl.GenTextures(1, &tex[m]);
      g_gl.BindTexture(GL_TEXTURE_2D, tex[m]);
      g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels);
      // The default minifying filter expects mipmaps. With only level 0 uploaded the texture would
      // count as incomplete and would not sample its colour.
      g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    target.make(kTarget);
  }

  void frame(const ViewRecord& view) {
    bench_gl_clear();
    // These values are one past the last valid index, so the first item always binds both its
    // vertex array and its texture.
    uint32_t last_mesh = kMeshes, last_material = kMaterials;
    for (const uint32_t i : order) {
      const uint32_t mesh = i % kMeshes, material = (i / 3) % kMaterials;
      // The comma joins the bind and the update of the remembered index under one if. Because
      // order follows the renderer's sort, runs of items with equal state skip the bind, and both
      // sides gain from the sorting.
      if (mesh != last_mesh) g_gl.BindVertexArray(vao[mesh]), last_mesh = mesh;
      if (material != last_material) g_gl.BindTexture(GL_TEXTURE_2D, tex[material]), last_material = material;
      Mat44 wvp;
      // The product is computed afresh for each item, so the plain side also pays for its matrix
      // arithmetic inside the timed frame.
      mat44_mul_mat34(view.view_projection, world_of(i), &wvp);
      g_gl.Uniform4fv(rows, 4, &wvp.r[0].x);
      g_gl.DrawArrays(GL_TRIANGLES, 0, GLsizei(counts[mesh]));
    }
    bench_gl_finish();
  }

  void release() {
    target.release();
    g_gl.DeleteTextures(GLsizei(kMaterials), tex);
    g_gl.DeleteBuffers(GLsizei(kMeshes), vbo);
    g_gl.DeleteVertexArrays(GLsizei(kMeshes), vao);
    g_gl.DeleteProgram(program);
  }
};

// The rate is based on all 10,000 items, while the counter shows how many were really drawn. A
// smaller counter means that some items were dropped during collection.
void set_rate(benchmark::State& state, uint32_t drawn) {
  bench_count_frames(state, kDrawItems);
  state.counters["drawn"] = double(drawn);
}

void BM_MatColourMapSlot(benchmark::State& state) {
  bench_run_scene<DrawScene>(state, [&](DrawScene& scene) {
    uint32_t drawn = 0;
    for (auto _ : state) drawn = scene.frame();
    set_rate(state, drawn);
  });
}
BENCHMARK(BM_MatColourMapSlot)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainGlColourMap(benchmark::State& state) {
  bench_run_scene<DrawScene>(state, [&](DrawScene& scene) {
    const uint32_t drawn = scene.frame();  // the sorted order the plain draws follow
    // Direct GL calls act on the context current on this thread, so the device's own must be
    // current before Plain creates anything.
    gpu_gl_make_current(scene.kinds.dev);
    Plain g;
    g.make(scene, drawn);
    for (auto _ : state) g.frame(scene.kinds.view);
    set_rate(state, drawn);
    g.release();
    // The plain calls changed the program, vertex array and texture bindings without going through
    // the device. It has to drop what it remembers of them before the scene is released through
    // it.
    gpu_gl_forget_state(scene.kinds.dev);
  });
}
BENCHMARK(BM_PlainGlColourMap)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  BenchTimes times;
  bench_run_drawing(&argc, argv, &times);
  // The names carry the suffix that UseRealTime adds. A ratio is printed only when both times are
  // positive, which also rules out a division by zero if one of the two did not run.
  const double submit = times.of("BM_MatLitSubmit/real_time"), map = times.of("BM_UnorderedMapSubmit/real_time");
  if (submit > 0 && map > 0)
    std::printf("mat_lit_submit, %u items of %u keys: %.2fx the time of the same arithmetic over "
                "std::unordered_map (target 1.2x)\n",
                kSubmitItems, kSubmitKeys, submit / map);
  // Both drawing benchmarks are registered in milliseconds, and the 1000 / time in the printout
  // relies on that: 4 ms per frame prints as 250 frames/s. Another unit there would make the rates
  // wrong but leave the ratio right.
  const double slot = times.of("BM_MatColourMapSlot/real_time"), plain = times.of("BM_PlainGlColourMap/real_time");
  if (slot > 0 && plain > 0)
    std::printf("%u items, %u meshes, %u materials through slot %u: %.1f frames/s, %.1f with plain GL: %.2fx the "
                "time (target 1.3x)\n",
                kDrawItems, kMeshes, kMaterials, kColourMapSlot, 1000.0 / slot, 1000.0 / plain, slot / plain);
  benchmark::Shutdown();
  return 0;
}
