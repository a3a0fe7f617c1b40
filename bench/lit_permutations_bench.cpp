// 20,000 items spread over all 192 slots of the lit kind (about 104 a slot,
// two materials a slot), given as items of the kind's draw class and drawn
// through the draw dispatch and the kind's routines, next to the same draws
// with GL alone in the same context: each slot's pair's own shader sources
// linked into a program, a vertex array per mesh, the textures its samplers
// read bound per material, and per item every constant register its pair's
// sources read (the transforms computed per item, the rest from a table),
// the bone rows once per slot where the pair skins.
//
// Without a display the benchmark draws offscreen on Mesa's llvmpipe.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_times.h"
#include "bench/gl_bench_device.h"
#include "bench/gl_plain_target.h"
#include "bench/lit_bench_common.h"
#include "core/memory/arena.h"
#include "core/math/mat33.h"
#include "core/math/mat44.h"
#include "data/database/components.h"
#include "data_tables/render/mesh_material_slots.h"
#include "materials/classes.h"
#include "materials/emit.h"
#include "materials/instances.h"
#include "materials/keys.h"
#include "materials/light_steps.h"
#include "materials/steps.h"
#include "materials/submit.h"
#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_gl.h"
#include "platform/gpu/gpu_gl_funcs.h"
#include "platform/gpu/gpu_shader_payload.h"
#include "render/device/gpu_buffer.h"
#include "render/device/state_shadow.h"
#include "render/device/vertex_format.h"
#include "render/draw/items.h"
#include "render/draw/layer_passes.h"
#include "render/frame/params.h"
#include "render/lighting/light_sets.h"
#include "render/lighting/point_lights.h"
#include "render/mesh/layer.h"
#include "render/shaders/pack.h"
#include "render/textures/ref.h"
#include "render/view/records.h"
#include "support/glsl_reads.h"
#include "support/renderer_state.h"

namespace {

// Times frames of the lit kind's draw routines against a hand-written GL loop that issues matching
// draws, and prints the ratio of the two medians. One LpFixture holds both sides: lp_fixture()
// builds the scene on first use, and the plain side is built later in the same GL context, since
// LpPlain::frame() reads the scene's view and materials. Both sides change that context's
// bindings, so each hand-over goes through gpu_gl_make_current() or gpu_gl_forget_state(). main()
// runs the benchmarks, releases the fixture, then reports.
constexpr uint32_t kItems = 20000, kSlots = kLitSlotCount, kMeshes = 20, kMaterials = 2 * kSlots, kTarget = 256;
constexpr uint32_t kMaps = 4;  // colour, normal, highlight; ambient and reflection share the fourth
constexpr int kFormat = 41;    // position, normal, texture coordinates, tangent, bone indices and weights
constexpr uint32_t kBoneRows = 6;

// Item i's slot: the items run in slot order, about 104 each.
uint32_t lp_slot_of(uint32_t index) { return index * kSlots / kItems; }
// Twice as many materials as slots under the same rounding, so material / 2 is the item's slot and
// no material crosses a slot boundary. Items 0 to 52 get material 0, items 53 to 104 material 1,
// and item 105 starts both material 2 and slot 1.
uint32_t lp_material_of(uint32_t index) { return index * kMaterials / kItems; }

// Twenty packed floats, 80 bytes. The byte offsets 0, 12, 24, 32, 48 and 64 are written out by
// hand in LpScene::make() and again in LpPlain::make(), so a change of layout has to be made in
// all three places.
struct LpVertex {
  float p[3], n[3], uv[2], t[4], bones[4], weights[4];
};

// Mesh m: a fan of 6 + m triangles facing the camera, on bone 0 alone.
std::vector<LpVertex> lp_fan(uint32_t mask) {
  std::vector<LpVertex> out;
  // Mesh 0 has 6 triangles and 18 vertices, mesh 19 has 25 triangles and 75 vertices. The vertices
  // are not shared, as both sides draw without an index buffer.
  const uint32_t n = 6 + mask;
  auto at = [](float x_value, float y_value, float u_coord, float value) {
    // The second bone index is 1 but its weight is 0, so only bone 0 moves the vertex.
    return LpVertex{{x_value, y_value, 0}, {0, 0, -1}, {u_coord, value}, {1, 0, 0, 1}, {0, 1, 0, 0}, {1, 0, 0, 0}};
  };
  for (uint32_t i = 0; i < n; i++) {
    const float a = 6.2831853f * float(i) / float(n), b = 6.2831853f * float(i + 1) / float(n);
    out.push_back(at(0, 0, 0.5f, 0.5f));
    out.push_back(at(0.5f * std::cos(a), 0.5f * std::sin(a), 1, 0));
    out.push_back(at(0.5f * std::cos(b), 0.5f * std::sin(b), 0, 1));
  }
  return out;
}

// A grid of 100 x 200 in front of the camera.
Mat34 lp_world(uint32_t index) {
  // The translation sits in the w of the three rows. Columns run from -8.91 to 8.91 in x and rows
  // from -8.955 to 8.955 in y, while the depth steps through 12 to 18. LpPlain::frame() calls this
  // again per item, so both sides place item i alike.
  Mat34 m;
  mat34_identity(&m);
  m.r[0].w = (float(index % 100) - 49.5f) * 0.18f;
  m.r[1].w = (float(index / 100) - 99.5f) * 0.09f;
  m.r[2].w = 12.0f + float(index % 7);
  return m;
}

// Two identity bones.
const Vec4 kLpBones[kBoneRows] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
const BonePalette kLpPalette = {kLpBones, 2};

// The device side. The mesh, texture, instance and item arrays live in the arena and are freed by
// the fixture's arena mark, while the buffers and textures are device objects that release() frees
// one by one. Renderer globals point into this struct and its arrays between make() and release(),
// so it must not move in that time.
struct LpScene {
  GpuRuntime* rt = nullptr;
  GpuDevice* dev = nullptr;
  ViewRecord view = {};
  int8_t saved_set = 0;
  GpuQuery done = {};
  std::vector<GpuBuffer*> buffers;
  std::vector<GpuTexture> textures;
  MeshDrawData* meshes = nullptr;
  TextureObject* objects = nullptr;
  TextureRef* refs = nullptr;
  MatLitInstance* instances = nullptr;
  DrawItem* items = nullptr;
  PointLight lights[3] = {};
  // After the leading 1 come seven light indices. Only three lights exist, so the indices repeat:
  // 0, 1, 2, 0, 1, 2, 0.
  uint8_t set7[1 + 7] = {1, 0, 1, 2, 0, 1, 2, 0};
  PointLightFrame frame = {};
  ColourVolumeArray ground = {};
  PriorityVolumeArray fog = {};
  RimLightParams saved_rim = {};
  TextureRef* saved_light_colour = nullptr;

  // Returns false at the first step that fails, and the fixture then hands out no scene. The
  // renderer is reset before the vertex format and the kind are registered, because the reset
  // clears the draw classes and material types.
  bool make() {
    if (!bench_create_gl_device(kTarget, kTarget, &rt, &dev, true) || !render_attach_device(dev)) return false;
    lit_bench_reset_renderer();
    const VertexElementCompact format[6] = {
        {GPU_DECLTYPE_FLOAT3, sizeof(LpVertex), 0, 0, VTX_POSITION, kAutoUsageIndex},
        {GPU_DECLTYPE_FLOAT3, sizeof(LpVertex), 0, 12, VTX_NORMAL, kAutoUsageIndex},
        {GPU_DECLTYPE_FLOAT2, sizeof(LpVertex), 0, 24, VTX_TEXCOORD, kAutoUsageIndex},
        {GPU_DECLTYPE_FLOAT4, sizeof(LpVertex), 0, 32, VTX_TANGENT, kAutoUsageIndex},
        {GPU_DECLTYPE_FLOAT4, sizeof(LpVertex), 0, 48, VTX_BLENDINDICES, kAutoUsageIndex},
        {GPU_DECLTYPE_FLOAT4, sizeof(LpVertex), 0, 64, VTX_BLENDWEIGHT, kAutoUsageIndex}};
    if (!gfx_set_fixed_vertex_format(kFormat, format, 6)) return false;
    ComponentSlot component = {};
    mat_lit_component_init(&component);
    // The kind's draw class is looked for only after this call; an unregistered index or an empty
    // routine in one of the slots ends the set-up, since the items below cover the whole slot
    // range.
    component.begin(&component, 1);
    DrawClassRecord* cls = &g_material_classes[MAT_KIND_LIT].draw;
    if (cls->index == kDrawClassUnregistered) return false;
    for (uint32_t s = 0; s < kSlots; s++)
      if (!cls->routines[s]) return false;
    lit_bench_set_view_and_sun(&view, &saved_set);
    for (int i = 0; i < 3; i++) lights[i] = {Vec4{float(i) - 1.0f, 0, 10, 0.2f}, Vec4{1, 0.5f, 0.25f, 25}};
    // The frame record and its tables are members of this scene, so the published pointer has to
    // be cleared before the scene goes away, as release() does.
    frame.count = 3;
    frame.lights = lights;
    frame.set_tables[7] = set7;
    g_gfx_published_point_lights = &frame;
    // The volume counts match the highest numbers the item words select: ground volume 1 and fog
    // volume 2.
    ground.count = 1;
    g_gfx_published_colour_volumes = &ground;
    fog.count = 2;
    g_gfx_published_priority_volumes = &fog;
    // The result is not looked at here; the handle is tested by the return at the end of make().
    gpu_create_query(dev, GPU_QUERY_EVENT, &done);
    meshes = static_cast<MeshDrawData*>(arena_alloc(sizeof(MeshDrawData) * kMeshes, alignof(MeshDrawData)));
    for (uint32_t m = 0; m < kMeshes; m++) {
      const std::vector<LpVertex> v = lp_fan(m);
      MeshDrawData& d = meshes[m];
      if (!bench_fill_mesh(&d, v.data(), uint32_t(v.size()), sizeof(LpVertex), kFormat, uint16_t(m), &buffers)) return false;
    }
    objects = static_cast<TextureObject*>(arena_alloc(sizeof(TextureObject) * kMaterials * kMaps, alignof(TextureObject)));
    refs = static_cast<TextureRef*>(arena_alloc(sizeof(TextureRef) * kMaterials * kMaps, alignof(TextureRef)));
    instances = static_cast<MatLitInstance*>(arena_alloc(sizeof(MatLitInstance) * kMaterials, alignof(MatLitInstance)));
    // Four textures to a material, 1,536 in total. Each is put in the list as soon as it exists,
    // so release() also frees the ones made before a later creation fails.
    for (uint32_t t = 0; t < kMaterials * kMaps; t++) {
      GpuTexture tex{};
      if (gpu_failed(gpu_create_texture(dev, 4, 4, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_DEFAULT, &tex))) return false;
      textures.push_back(tex);
      objects[t] = TextureObject{{}, tex, kNoStage, {kDefaultSamplerWord, 0, {0, 0}}};
      // Clearing first leaves the fields not set below at zero, whatever bytes the arena memory
      // held.
      std::memset(static_cast<void*>(&refs[t]), 0, sizeof refs[t]);
      refs[t].object = &objects[t];
      refs[t].sampler.word = kDefaultSamplerWord;
    }
    for (uint32_t m = 0; m < kMaterials; m++) {
      const TextureRef* r = &refs[kMaps * m];
      std::memset(static_cast<void*>(&instances[m]), 0, sizeof instances[m]);
      // The colour changes with the material, so each one sends its highlight.
      const float c = 0.25f + 0.5f * float(m % 2);
      // Even materials get 0.25 and odd ones 0.75, so neighbours always differ; the power runs
      // from 8 to 47. LpPlain::frame() reads colour and power back from here, which keeps the two
      // sides' highlight constants equal.
      instances[m].surface = MatSurface{&r[0], &r[1], &r[2], &r[3], {c, c, c}, 8.0f + float(m % 40), MAT_REFLECT_OWN_TEXTURE};
      instances[m].reflection_texture = &r[3];
      instances[m].reflection_args[2] = 0.5f;
    }
    auto* records = static_cast<MeshDrawRecord*>(arena_alloc(sizeof(MeshDrawRecord) * kItems, alignof(MeshDrawRecord)));
    items = static_cast<DrawItem*>(arena_alloc(sizeof(DrawItem) * kItems, alignof(DrawItem)));
    // Three lights of set 0 of the seven-light table, fog volume 2, ground volume 1.
    const uint32_t word = 2u << drawword::kFogVolumeShift | 1u << drawword::kGroundVolumeShift |
                          uint32_t(7u << 5) << drawword::kLightsShift;
    // The world matrices, record pointers and sort keys are prepared once here, outside the timed
    // frames.
    for (uint32_t i = 0; i < kItems; i++) {
      MeshDrawRecord& r = records[i];
      std::memset(static_cast<void*>(&r), 0, sizeof r);
      // Neighbouring items never share a mesh, so both sides have to switch vertex data on each
      // draw within a material.
      r.base.mesh = &meshes[i % kMeshes];
      r.base.palette = &kLpPalette;
      r.base.world = lp_world(i);
      r.base.previous_world = r.base.world;
      r.base.words = DrawStateWords{0x30014u, 0x10000000u};
      r.material = &instances[lp_material_of(i)];
      r.permutation_key = matkey::kFog;
      DrawItem it = {};
      it.set_record(&r.base.header);
      // The slot is the part of the key that changes, and it never falls as i grows, so the array
      // is already in the order the dispatch needs and is not sorted again.
      it.key = DrawSortKey::make(127, cls->index, 0, lp_slot_of(i));
      // The same word for each item: seven lights, written as 7 << 5 with the low five bits zero
      // for set 0, together with the two volume numbers.
      it.class_words[0] = int32_t(word);
      items[i] = it;
    }
    // The old rim parameters and light-colour map are kept for release() to put back. Both globals
    // borrow refs[0] meanwhile, and LpPlain::frame() binds its own tex[0] in the same places.
    saved_rim = g_rim_light_params;
    g_rim_light_params = RimLightParams{{0.7f, 0.5f, 1.0f}, 8.0f, 1.0f, 0.6f, &refs[0]};
    saved_light_colour = g_gfx_pass_state.light_colour_map;
    g_gfx_pass_state.light_colour_map = &refs[0];
    return bool(done);
  }

  // Ends an event query and polls it until the GPU has passed it, so a frame's time includes the
  // rendering and not just the submission. The flush flag pushes queued commands out; without it
  // the poll could wait on work that was never sent.
  void wait() {
    gpu_issue_query(dev, done, GPU_ISSUE_END);
    while (gpu_query_data(dev, done, nullptr, 0, GPU_GETDATA_FLUSH) == GPU_NOT_READY) {
    }
  }

  // Every run of the sorted items to its slot's routine.
  int frame_once() {
    // The timed frame: the clear, the dispatch over the whole item array, the present and the wait
    // are all part of the measured time.
    gpu_begin_scene(dev);
    gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xffffffff, 1.0f, 0);
    const int drawn = gfx_dispatch_items(items, items + kItems);
    gpu_end_scene(dev);
    gpu_present(dev);
    wait();
    return drawn;
  }

  // Each slot's routine called for its own items: how many of all they draw.
  int draw_slot_by_slot() {
    DrawClassRecord* cls = &g_material_classes[MAT_KIND_LIT].draw;
    gpu_begin_scene(dev);
    int drawn = 0;
    // b ends one past the run that starts at a. The first run is items 0 to 104, so slot 0's
    // routine gets 105 items and the next run starts at 105.
    for (uint32_t a = 0; a < kItems;) {
      uint32_t b = a;
      while (b < kItems && lp_slot_of(b) == lp_slot_of(a)) b++;
      drawn += cls->routines[lp_slot_of(a)](cls, lp_slot_of(a), items + a, b - a);
      a = b;
    }
    gpu_end_scene(dev);
    gpu_present(dev);
    wait();
    return drawn;
  }

  // The globals are unhooked first, because they point at this scene's members and arena arrays.
  // Buffers, textures and the query follow while the device still exists, and the renderer and
  // device go last.
  void release() {
    if (dev) {
      g_gfx_published_point_lights = nullptr;
      g_gfx_published_colour_volumes = nullptr;
      g_gfx_published_priority_volumes = nullptr;
      g_rim_light_params = saved_rim;
      g_gfx_pass_state.light_colour_map = saved_light_colour;
      mat_release_step_textures();
      for (GpuBuffer* b : buffers) gfx_release_buffer(b);
      for (GpuTexture t : textures) gpu_release_texture(dev, t);
      gpu_release_query(dev, done);
      g_gfx_scene.lighting_set = saved_set;
      lit_bench_release_renderer(dev);
    }
    // Outside the test on dev, so the runtime is released even when no device came of it.
    gpu_runtime_release(rt);
  }
};

// Runs of consecutive registers: {first, count}.
std::vector<std::pair<GLint, GLsizei>> lp_ranges(const std::set<uint32_t>& regs) {
  // The set iterates in ascending order, so comparing with the end of the last run is enough.
  // Registers 0, 1, 2, 3, 12, 13, 14 become {0, 4} and {12, 3}, which upload() sends in two calls
  // instead of seven.
  std::vector<std::pair<GLint, GLsizei>> out;
  for (const uint32_t r : regs) {
    if (!out.empty() && uint32_t(out.back().first) + uint32_t(out.back().second) == r)
      out.back().second++;
    else
      out.push_back({GLint(r), 1});
  }
  return out;
}

// One pair's program and what it reads.
struct LpProgram {
  GLuint program = 0;
  GLint vs_c = -1, ps_c = -1;
  std::vector<std::pair<GLint, GLsizei>> vs, ps;
  // Split by how often they change: run samplers are bound when the slot changes, material
  // samplers when the material does.
  std::vector<uint32_t> run_samplers, material_samplers;
  bool bones = false;
};

// The same draws and uploads with GL alone.
struct LpPlain {
  BenchGlTarget target;
  std::map<uint32_t, LpProgram> programs;  // by pair
  // These point into the map's values. A std::map does not move its nodes on insertion, so
  // pointers taken early stay valid while later pairs are added.
  const LpProgram* slot_programs[kSlots] = {};
  GLuint vao[kMeshes] = {}, vbo[kMeshes] = {};
  std::vector<GLuint> tex;
  uint32_t counts[kMeshes] = {};
  // The register values: the transforms are rewritten per item.
  float vs_values[225][4] = {}, ps_values[59][4] = {};

  bool make_program(uint32_t pair, LpProgram* lp_program) {
    std::string vs_source, ps_source;
    if (!lit_bench_pair_sources(pair, &vs_source, &ps_source)) return false;
    GLuint vs = bench_gl_compile(GL_VERTEX_SHADER, vs_source.c_str()),
           fs = bench_gl_compile(GL_FRAGMENT_SHADER, ps_source.c_str());
    lp_program->program = g_gl.CreateProgram();
    g_gl.AttachShader(lp_program->program, vs);
    g_gl.AttachShader(lp_program->program, fs);
    const char* names[6] = {"a_position0", "a_normal0", "a_texcoord0", "a_tangent0", "a_blendindices0", "a_blendweight0"};
    // Attribute and output locations take effect only at link time, so they are bound before
    // LinkProgram. The order of the names is the attribute numbering that the vertex arrays in
    // make() use.
    for (GLuint a = 0; a < 6; a++) g_gl.BindAttribLocation(lp_program->program, a, names[a]);
    g_gl.BindFragDataLocation(lp_program->program, 0, "o_color0");
    g_gl.LinkProgram(lp_program->program);
    // GL keeps a deleted shader alive while it is attached, so both can be dropped here and go
    // away with the program.
    g_gl.DeleteShader(vs);
    g_gl.DeleteShader(fs);
    GLint linked = 0;
    g_gl.GetProgramiv(lp_program->program, GL_LINK_STATUS, &linked);
    if (!linked) return false;
    // Uniform1i acts on the current program, so the program is made current before its samplers
    // are set.
    g_gl.UseProgram(lp_program->program);
    lp_program->vs_c = g_gl.GetUniformLocation(lp_program->program, "vs_c");
    lp_program->ps_c = g_gl.GetUniformLocation(lp_program->program, "ps_c");
    // Scanning the sources for the registers they read keeps the uploads down to what this pair
    // uses.
    const GlslReads reads = glsl_reads(vs_source, ps_source);
    lp_program->vs = lp_ranges(reads.vs);
    lp_program->ps = lp_ranges(reads.ps);
    lp_program->bones = reads.bones;
    for (const uint32_t s : reads.samplers) {
      // The texture unit equals the sampler's stage number, which is why frame() can bind at
      // GL_TEXTURE0 + stage.
      g_gl.Uniform1i(g_gl.GetUniformLocation(lp_program->program, ("ps_s" + std::to_string(s)).c_str()), GLint(s));
      // The shadow or light-colour map and the sun ramp are the run's; the rest the material's.
      (s == matreg::kStageShadow || s == matreg::kStageSunRamp ? lp_program->run_samplers : lp_program->material_samplers).push_back(s);
    }
    return true;
  }

  bool make() {
    const MaterialClass& kind = g_material_classes[MAT_KIND_LIT];
    for (uint32_t s = 0; s < kSlots; s++) {
      const uint32_t pair = kind.slot_pairs[s];
      // Slots that share a pair share its program, so each pair is compiled and linked once.
      auto found = programs.find(pair);
      if (found == programs.end()) {
        LpProgram p;
        if (!make_program(pair, &p)) return false;
        found = programs.emplace(pair, p).first;
      }
      slot_programs[s] = &found->second;
    }
    for (uint32_t m = 0; m < kMeshes; m++) {
      const std::vector<LpVertex> v = lp_fan(m);
      counts[m] = uint32_t(v.size());
      g_gl.GenVertexArrays(1, &vao[m]);
      // The vertex array records the buffer that is bound when each attribute pointer is set, so a
      // single BindVertexArray per draw is enough later.
      g_gl.BindVertexArray(vao[m]);
      g_gl.GenBuffers(1, &vbo[m]);
      g_gl.BindBuffer(GL_ARRAY_BUFFER, vbo[m]);
      g_gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(v.size() * sizeof(LpVertex)), v.data(), GL_STATIC_DRAW);
      const GLint sizes[6] = {3, 3, 2, 4, 4, 4};
      const size_t offsets[6] = {0, 12, 24, 32, 48, 64};
      for (GLuint a = 0; a < 6; a++) {
        g_gl.VertexAttribPointer(a, sizes[a], GL_FLOAT, GL_FALSE, sizeof(LpVertex),
                               reinterpret_cast<const void*>(offsets[a]));
        g_gl.EnableVertexAttribArray(a);
      }
    }
    tex.resize(kMaterials * kMaps);
    for (GLuint& t : tex) {
      uint32_t texels[16];
      for (uint32_t& x : texels) x = 0xff808080u;
      g_gl.GenTextures(1, &t);
      g_gl.BindTexture(GL_TEXTURE_2D, t);
      g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels);
      // Only level 0 is filled. GL's default minifying filter expects mipmaps and would leave the
      // texture incomplete, so the filter has to be set.
      g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    for (auto& row : vs_values)
      for (float& x : row) x = 0.5f;
    for (auto& row : ps_values)
      for (float& x : row) x = 0.5f;
    target.make(kTarget);
    return true;
  }

  // The stage's texture of material m: stages 0-2 their maps, the rest the fourth.
  GLuint texture_of(uint32_t mask, uint32_t stage) const { return tex[kMaps * mask + (stage < 3 ? stage : 3)]; }

  // A run's first register is both the row to read and the offset from the base location: {12, 3}
  // sends rows 12 to 14 to vs_c + 12. The program must be current.
  void upload(const LpProgram& program) {
    for (const auto& [first, n] : program.vs) g_gl.Uniform4fv(program.vs_c + first, n, vs_values[first]);
    for (const auto& [first, n] : program.ps) g_gl.Uniform4fv(program.ps_c + first, n, ps_values[first]);
  }

  // Walks the items in order and changes state only where slot, mesh or material changes. It needs
  // the context current, which the caller sees to, and a scene whose make() succeeded.
  void frame(const LpScene& scene) {
    // The device's draws moved the bindings: the target and its state again.
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, target.fbo);
    g_gl.Viewport(0, 0, kTarget, kTarget);
    g_gl.Enable(GL_DEPTH_TEST);
    g_gl.DepthMask(GL_TRUE);
    g_gl.DepthFunc(GL_LESS);
    g_gl.Disable(GL_BLEND);
    bench_gl_clear();
    // One past the last valid index in each case, so the first item binds its program, mesh and
    // textures.
    uint32_t last_slot = kSlots, last_mesh = kMeshes, last_material = kMaterials;
    const LpProgram* p = nullptr;
    for (uint32_t i = 0; i < kItems; i++) {
      const uint32_t slot = lp_slot_of(i), mesh = i % kMeshes, material = lp_material_of(i);
      if (slot != last_slot) {
        last_slot = slot;
        // Another program may read other stages, so the material's textures are bound again after
        // a slot change.
        last_material = kMaterials;
        p = slot_programs[slot];
        g_gl.UseProgram(p->program);
        for (const uint32_t st : p->run_samplers) {
          g_gl.ActiveTexture(GL_TEXTURE0 + st);
          g_gl.BindTexture(GL_TEXTURE_2D, tex[0]);
        }
        if (p->bones) g_gl.Uniform4fv(p->vs_c + GLint(matreg::kVsBones), GLsizei(kBoneRows), &kLpBones[0].x);
      }
      if (mesh != last_mesh) g_gl.BindVertexArray(vao[mesh]), last_mesh = mesh;
      if (material != last_material) {
        last_material = material;
        for (const uint32_t st : p->material_samplers) {
          g_gl.ActiveTexture(GL_TEXTURE0 + st);
          g_gl.BindTexture(GL_TEXTURE_2D, texture_of(material, st));
        }
        const MatSurface& m = scene.instances[material].surface;
        // This only fills the table row; upload() sends it, and only to pairs that read the
        // register.
        std::memcpy(ps_values[matreg::kPsSpecular], m.specular_colour, sizeof m.specular_colour);
        ps_values[matreg::kPsSpecular][3] = m.specular_power;
      }
      // The item's transforms: world-view-projection, normal (world and
      // view) and eye matrices, as the permutations read them.
      const Mat34 w = lp_world(i);
      Mat44 wvp;
      mat44_mul_mat34(scene.view.view_projection, w, &wvp);
      std::memcpy(vs_values[0], &wvp.r[0].x, sizeof wvp);
      Mat34 n, nv, e;
      // The inverse of the world matrix's 3x3 part serves as the normal matrix, first as it is and
      // then turned by the view. The worlds here only translate, but the work is still done per
      // item because it belongs to the cost being compared.
      mat33_inverse(&n, w);
      std::memcpy(vs_values[matreg::kVsNormalWorld], &n.r[0].x, 3 * sizeof(Vec4));
      mat34_premul_rot(scene.view.view, n, &nv);
      std::memcpy(vs_values[matreg::kVsNormalView], &nv.r[0].x, 3 * sizeof(Vec4));
      mat34_mul(scene.view.view, w, &e);
      // View times world with every component negated, stored in registers 12 to 14.
      for (Vec4& row : e.r) row = Vec4{-row.x, -row.y, -row.z, -row.w};
      std::memcpy(vs_values[12], &e.r[0].x, 3 * sizeof(Vec4));
      // Comes after the transforms are in the table and before the draw, which would otherwise use
      // the previous item's matrices.
      upload(*p);
      g_gl.DrawArrays(GL_TRIANGLES, 0, GLsizei(counts[mesh]));
    }
    bench_gl_finish();
  }

  // Needs the context current. The handle arrays start at zero and GL ignores zero names on
  // deletion, so meshes that a failed make() never reached do no harm here.
  void release() {
    target.release();
    if (!tex.empty()) g_gl.DeleteTextures(GLsizei(tex.size()), tex.data());
    g_gl.DeleteBuffers(GLsizei(kMeshes), vbo);
    g_gl.DeleteVertexArrays(GLsizei(kMeshes), vao);
    for (auto& [pair, p] : programs) g_gl.DeleteProgram(p.program);
  }
};

// Both sides share one scene and one plain half for the whole program, made
// at the first repetition: their making (some 190 programs on each side)
// would otherwise dwarf the repetitions.
struct LpFixture {
  LpScene scene;
  LpPlain plain;
  // plain_made records the attempt and plain_ok its result, so a failed build is not tried again
  // on later repetitions.
  bool scene_ok = false, plain_made = false, plain_ok = false;
  int drawn = 0;  // by the routines, slot by slot
  // The arena position before the scene was built; restoring it frees the scene's arrays in one
  // step.
  ArenaMark mark = {};
};
LpFixture* g_lp = nullptr;

// Builds the scene on the first call and counts what the routines draw. After a failure the
// fixture stays in place with scene_ok false, so later calls return null at once instead of
// creating another device.
LpFixture* lp_fixture() {
  if (!g_lp) {
    g_lp = new LpFixture;
    g_lp->mark = arena_mark();
    g_lp->scene_ok = g_lp->scene.make();
    if (g_lp->scene_ok) g_lp->drawn = g_lp->scene.draw_slot_by_slot();
  }
  return g_lp->scene_ok ? g_lp : nullptr;
}

// The plain side goes first, since its GL objects need the context that the scene's device owns.
// The arena is restored last, after the scene has stopped using its arrays. Nothing happens when
// no benchmark built the fixture.
void lp_release_fixture() {
  if (!g_lp) return;
  if (g_lp->plain_made) {
    gpu_gl_make_current(g_lp->scene.dev);
    g_lp->plain.release();
    gpu_gl_forget_state(g_lp->scene.dev);
  }
  g_lp->scene.release();
  arena_restore(g_lp->mark);
  delete g_lp;
  g_lp = nullptr;
}

// `drawn`: the items the routines drew (every one, or the halves differ).
void lp_rate(benchmark::State& state, int drawn) {
  bench_count_frames(state, kItems);
  state.counters["drawn"] = double(drawn);
  if (drawn != int(kItems)) state.SkipWithError("the routines left items undrawn");
}

void BM_MatLitPermutations(benchmark::State& state) {
  LpFixture* f = lp_fixture();
  if (!f) {
    state.SkipWithError("no usable OpenGL device or mesh pack");
    return;
  }
  // With interleaving, a plain repetition may have run just before and changed GL bindings
  // directly, so the device must drop what it remembers of them.
  gpu_gl_forget_state(f->scene.dev);
  for (auto _ : state) f->scene.frame_once();
  // The count comes from the slot-by-slot pass made with the fixture, not from the frames timed
  // here.
  lp_rate(state, f->drawn);
}

void BM_PlainGlLitPermutations(benchmark::State& state) {
  LpFixture* f = lp_fixture();
  if (!f) {
    state.SkipWithError("no usable OpenGL device or mesh pack");
    return;
  }
  gpu_gl_make_current(f->scene.dev);
  if (!f->plain_made) {
    // Building happens ahead of the timed loop, so compiling and linking never count towards a
    // frame.
    f->plain_made = true;
    f->plain_ok = f->plain.make();
  }
  if (!f->plain_ok) {
    state.SkipWithError("a pair's sources did not link");
  } else {
    for (auto _ : state) f->plain.frame(f->scene);
    // The plain loop has no path that skips an item, so the full count is passed.
    lp_rate(state, int(kItems));
  }
  // Reached after a failed build too, because make() has already changed bindings by then.
  gpu_gl_forget_state(f->scene.dev);
}

// llvmpipe shares the machine: each side warms up, then runs several
// repetitions (interleaved with the other side's, see main) and the ratio
// takes their medians.
void lp_steady(benchmark::internal::Benchmark* second) {
  // Real time matters because llvmpipe renders on worker threads that the calling thread's CPU
  // time would miss. Milliseconds are what main() assumes when it divides 1000 by a time, and only
  // aggregates are reported, among them the median it looks for.
  second->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.5)->MinTime(1.5)->Repetitions(7)->ReportAggregatesOnly(true);
}
// Registered under the function's own name, which main() uses to find the times; renaming one
// means changing the other.
BENCHMARK(BM_MatLitPermutations)->Apply(lp_steady);
BENCHMARK(BM_PlainGlLitPermutations)->Apply(lp_steady);

}  // namespace

int main(int argc, char** argv) {
  BenchTimes times;
  lit_bench_run_interleaved(argc, argv, &times);
  lp_release_fixture();
  auto time_of = [&times](const std::string& run) { return lit_bench_median_time(times, run); };
  const double mat = time_of("BM_MatLitPermutations"), plain = time_of("BM_PlainGlLitPermutations");
  // A time is 0 when a command-line filter left that side out, and then no ratio is printed. With
  // 13 ms against 10 ms the line reads 76.9 frames/s, 100.0 with plain GL and 1.30x.
  if (mat > 0 && plain > 0)
    std::printf("%u items over the %u lit slots: %.1f frames/s, %.1f with plain GL: %.2fx the time (target 1.3x)\n",
                kItems, kSlots, 1000.0 / mat, 1000.0 / plain, mat / plain);
  benchmark::Shutdown();
  return 0;
}
