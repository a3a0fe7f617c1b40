// 5,000 items through the lit kind's slot 30 (colour, normal and specular
// maps, the sun and three point lights, lit in view space), and through the
// rim-light kind's slot 22 (the same maps, the rim-light kind's sun colours
// with its ramp and rim glow, seven point lights), each next to the same
// draws and uploads with GL alone in the same context: the pair's own
// shader sources linked into one program, a vertex array per mesh, three
// textures and the specular constant per material, and per item the
// world-view-projection, the view-space normal matrix and the eye matrix
// as uniform vectors.
//
// Without a display the benchmark draws offscreen on Mesa's llvmpipe.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_times.h"
#include "bench/gl_bench_device.h"
#include "bench/gl_plain_target.h"
#include "bench/lit_bench_common.h"
#include "core/memory/arena.h"
#include "core/math/mat33.h"
#include "core/math/mat44.h"
#include "data/database/components.h"
#include "materials/classes.h"
#include "materials/emit.h"
#include "materials/instances.h"
#include "materials/keys.h"
#include "materials/steps.h"
#include "materials/submit.h"
#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_gl.h"
#include "platform/gpu/gpu_gl_funcs.h"
#include "platform/gpu/gpu_shader_payload.h"
#include "render/device/gpu_buffer.h"
#include "render/device/state_shadow.h"
#include "render/device/vertex_format.h"
#include "render/draw/layer_passes.h"
#include "render/frame/params.h"
#include "render/lighting/light_sets.h"
#include "render/lighting/point_lights.h"
#include "render/mesh/layer.h"
#include "render/shaders/pack.h"
#include "render/textures/ref.h"
#include "render/view/records.h"
#include "support/renderer_state.h"

namespace {

// Times one slot's draw routine, called directly on a prepared item array, against a GL loop with
// one program and hand-placed uniforms. Each benchmark sets g_ls to its slot before
// bench_run_scene() hands it a Scene; the scene, the shader lookup and the plain loop read the
// slot from there. The plain side draws in the scene's context and takes its view, lights and rim
// parameters from the scene and the renderer globals, so a Scene has to be made first. main()
// pairs the runs by name and prints one ratio per slot.
constexpr uint32_t kItems = 5000, kMeshes = 20, kMaterials = 50, kTarget = 256;

// The kind, slot and point-light count a benchmark draws.
struct LsSlot {
  MaterialKindId kind;
  uint32_t slot;
  uint32_t lights;  // 3 or 7
};
constexpr LsSlot kLitSlot30 = {MAT_KIND_LIT, 30, 3}, kRimSlot22 = {MAT_KIND_RIM, 22, 7};
// Set at the start of each benchmark and read by Scene and Plain alike, so it must not change
// while either is in use.
const LsSlot* g_ls = &kLitSlot30;
constexpr int kFormat = 41;  // position, normal, texture coordinates, tangent

// Twelve packed floats, 48 bytes. The offsets 0, 12, 24 and 32 are repeated by hand in
// Scene::make() and Plain::make() and have to follow any change here.
struct LsVertex {
  float p[3], n[3], uv[2], t[4];
};

// Mesh m: a fan of 6 + m triangles facing the camera.
std::vector<LsVertex> fan(uint32_t mask) {
  std::vector<LsVertex> out;
  // From 6 triangles and 18 vertices for mesh 0 to 25 triangles and 75 vertices for mesh 19, with
  // no shared vertices.
  const uint32_t n = 6 + mask;
  for (uint32_t i = 0; i < n; i++) {
    const float a = 6.2831853f * float(i) / float(n), b = 6.2831853f * float(i + 1) / float(n);
    out.push_back({{0, 0, 0}, {0, 0, -1}, {0.5f, 0.5f}, {1, 0, 0, 0}});
    out.push_back({{0.5f * std::cos(a), 0.5f * std::sin(a), 0}, {0, 0, -1}, {1, 0}, {1, 0, 0, 0}});
    out.push_back({{0.5f * std::cos(b), 0.5f * std::sin(b), 0}, {0, 0, -1}, {0, 1}, {1, 0, 0, 0}});
  }
  return out;
}

// Places item i on a grid of 100 columns and 50 rows, x from -9.9 to 9.9 and y from -4.9 to 4.9,
// at depths 12 to 18. Item 250 is in column 50 of row 2: x 0.1, y -4.5, and depth 17, as 250 % 7
// is 5. Both sides call it, so their items land in the same places.
Mat34 ls_world(uint32_t index) {
  Mat34 m;
  mat34_identity(&m);
  m.r[0].w = (float(index % 100) - 49.5f) * 0.2f;
  m.r[1].w = (float(index / 100) - 24.5f) * 0.2f;
  m.r[2].w = 12.0f + float(index % 7);
  return m;
}

// The device side for one benchmark. Its arrays come from the arena, while buffers, textures and
// the query are device objects that release() frees. The renderer's point-light global points at
// the frame member, so the scene must stay where it is until release().
struct Scene {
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
  uint8_t set3[1 + 96] = {1, 0, 1, 2};
  // Seven light indices after the leading 1, going round the three lights as 0, 1, 2, 0, 1, 2, 0.
  // The plain side's i % 3 gives the same sequence.
  uint8_t set7[1 + 7] = {1, 0, 1, 2, 0, 1, 2, 0};
  PointLightFrame frame = {};
  RimLightParams saved_rim = {};

  bool make() {
    // Depth tested as the plain half's target is: hidden pixels are not shaded.
    if (!bench_create_gl_device(kTarget, kTarget, &rt, &dev, true) || !render_attach_device(dev)) return false;
    lit_bench_reset_renderer();
    const VertexElementCompact format[4] = {
        {GPU_DECLTYPE_FLOAT3, sizeof(LsVertex), 0, 0, VTX_POSITION, kAutoUsageIndex},
        {GPU_DECLTYPE_FLOAT3, sizeof(LsVertex), 0, 12, VTX_NORMAL, kAutoUsageIndex},
        {GPU_DECLTYPE_FLOAT2, sizeof(LsVertex), 0, 24, VTX_TEXCOORD, kAutoUsageIndex},
        {GPU_DECLTYPE_FLOAT4, sizeof(LsVertex), 0, 32, VTX_TANGENT, kAutoUsageIndex}};
    if (!gfx_set_fixed_vertex_format(kFormat, format, 4)) return false;
    // Both kinds are registered whichever slot is drawn, so the two slots' benchmarks start from
    // the same set of kinds.
    for (void (*init)(ComponentSlot*) : {mat_lit_component_init, mat_rim_component_init}) {
      ComponentSlot slot = {};
      init(&slot);
      slot.begin(&slot, 1);
    }
    DrawClassRecord* cls = &g_material_classes[g_ls->kind].draw;
    // Checked before any item is built, because frame_once() calls the routine through this
    // pointer without testing it.
    if (cls->index == kDrawClassUnregistered || !cls->routines[g_ls->slot]) return false;
    lit_bench_set_view_and_sun(&view, &saved_set);
    for (int i = 0; i < 3; i++) lights[i] = {Vec4{float(i) - 1.0f, 0, 10, 0.2f}, Vec4{1, 0.5f, 0.25f, 25}};
    frame.count = 3;
    frame.lights = lights;
    // The two tables are indexed by light count, and the item's class word chooses between them.
    frame.set_tables[3] = set3;
    frame.set_tables[7] = set7;
    g_gfx_published_point_lights = &frame;
    gpu_create_query(dev, GPU_QUERY_EVENT, &done);
    meshes = static_cast<MeshDrawData*>(arena_alloc(sizeof(MeshDrawData) * kMeshes, 16));
    for (uint32_t m = 0; m < kMeshes; m++) {
      const std::vector<LsVertex> v = fan(m);
      MeshDrawData& d = meshes[m];
      if (!bench_fill_mesh(&d, v.data(), uint32_t(v.size()), sizeof(LsVertex), kFormat, uint16_t(m), &buffers)) return false;
    }
    objects = static_cast<TextureObject*>(arena_alloc(sizeof(TextureObject) * kMaterials * 3, 16));
    refs = static_cast<TextureRef*>(arena_alloc(sizeof(TextureRef) * kMaterials * 3, 16));
    instances = static_cast<MatLitInstance*>(arena_alloc(sizeof(MatLitInstance) * kMaterials, 16));
    // Three textures to a material, 150 in total. Each goes into the list at once, so release()
    // can free those made before a failure.
    for (uint32_t t = 0; t < kMaterials * 3; t++) {
      GpuTexture tex{};
      if (gpu_failed(gpu_create_texture(dev, 4, 4, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_DEFAULT, &tex))) return false;
      textures.push_back(tex);
      objects[t] = TextureObject{{}, tex, kNoStage, {kDefaultSamplerWord, 0, {0, 0}}};
      std::memset(static_cast<void*>(&refs[t]), 0, sizeof refs[t]);
      refs[t].object = &objects[t];
      refs[t].sampler.word = kDefaultSamplerWord;
    }
    for (uint32_t m = 0; m < kMaterials; m++) {
      // The zeroed specular colour matters: the plain loop sends 0, 0, 0 with the same power of 8
      // + m, so the two sides' highlight constants agree.
      std::memset(static_cast<void*>(&instances[m]), 0, sizeof instances[m]);
      instances[m].surface.colour_map = &refs[3 * m];
      instances[m].surface.normal_map = &refs[3 * m + 1];
      instances[m].surface.specular_map = &refs[3 * m + 2];
      instances[m].surface.specular_power = 8.0f + float(m);
    }
    auto* records = static_cast<MeshDrawRecord*>(arena_alloc(sizeof(MeshDrawRecord) * kItems, 16));
    items = static_cast<DrawItem*>(arena_alloc(sizeof(DrawItem) * kItems, 16));
    for (uint32_t i = 0; i < kItems; i++) {
      MeshDrawRecord& r = records[i];
      std::memset(static_cast<void*>(&r), 0, sizeof r);
      // Sorted as the dispatch leaves them: by material, then mesh.
      const uint32_t material = i * kMaterials / kItems;
      // The mesh changes with each item, while the material changes only every 100 items.
      r.base.mesh = &meshes[i % kMeshes];
      r.base.world = ls_world(i);
      r.base.words = DrawStateWords{0x30014u, 0x10000000u};
      r.material = &instances[material];
      r.permutation_key = 0;
      DrawItem it = {};
      it.set_record(&r.base.header);
      // The light count sits above five low bits that stay zero: 3 lights give 96 and 7 give 224
      // before the final shift. No sort key is set, since the items go straight to the routine and
      // not through the dispatch.
      it.class_words[0] = int32_t(uint32_t(g_ls->lights << 5) << drawword::kLightsShift);
      items[i] = it;
    }
    // The ramp: one of the textures.
    saved_rim = g_rim_light_params;
    // The plain loop reads these parameters back from the global, and binds its tex[0] where this
    // side uses refs[0].
    g_rim_light_params = RimLightParams{{0.7f, 0.5f, 1.0f}, 8.0f, 1.0f, 0.6f, &refs[0]};
    // The query's creation was not tested when it was made; an empty handle fails the set-up here.
    return bool(done);
  }

  // Polls an event query until the GPU has reached it, so the frame's time covers the rendering
  // too. The flush flag sends queued commands on; without it the poll might never end.
  void wait() {
    gpu_issue_query(dev, done, GPU_ISSUE_END);
    while (gpu_query_data(dev, done, nullptr, 0, GPU_GETDATA_FLUSH) == GPU_NOT_READY) {
    }
  }

  int frame_once() {
    DrawClassRecord* cls = &g_material_classes[g_ls->kind].draw;
    gpu_begin_scene(dev);
    gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xffffffff, 1.0f, 0);
    // The whole array goes to the routine as one run, and its return value is the number of items
    // it drew.
    const int drawn = cls->routines[g_ls->slot](cls, g_ls->slot, items, kItems);
    gpu_end_scene(dev);
    gpu_present(dev);
    wait();
    return drawn;
  }

  // Clears the published light pointer and puts the rim parameters back before freeing anything,
  // since both refer to this scene's data. The device is released after the objects made from it.
  void release() {
    if (dev) {
      g_gfx_published_point_lights = nullptr;
      g_rim_light_params = saved_rim;
      mat_release_step_textures();
      for (GpuBuffer* b : buffers) gfx_release_buffer(b);
      for (GpuTexture t : textures) gpu_release_texture(dev, t);
      gpu_release_query(dev, done);
      g_gfx_scene.lighting_set = saved_set;
      lit_bench_release_renderer(dev);
    }
    gpu_runtime_release(rt);
  }
};

// The slot's pair's two sources from the pack.
bool ls_pair_sources(std::string* vs, std::string* ps) {
  const MaterialClass& kind = g_material_classes[g_ls->kind];
  return lit_bench_pair_sources(kind.slot_pairs[g_ls->slot], vs, ps);
}

// The same draws and uploads with GL alone.
struct Plain {
  GLuint program = 0;
  BenchGlTarget target;
  GLuint vao[kMeshes] = {}, vbo[kMeshes] = {}, tex[kMaterials * 3] = {};
  GLint vs_c = -1, ps_c = -1;
  uint32_t counts[kMeshes] = {};

  bool make() {
    std::string vs_source, ps_source;
    if (!ls_pair_sources(&vs_source, &ps_source)) return false;
    GLuint vs = bench_gl_compile(GL_VERTEX_SHADER, vs_source.c_str()),
           fs = bench_gl_compile(GL_FRAGMENT_SHADER, ps_source.c_str());
    program = g_gl.CreateProgram();
    g_gl.AttachShader(program, vs);
    g_gl.AttachShader(program, fs);
    // These bindings only count when the program is linked, so they precede LinkProgram. The
    // numbers 0 to 3 are the attribute indices used for the vertex arrays below.
    g_gl.BindAttribLocation(program, 0, "a_position0");
    g_gl.BindAttribLocation(program, 1, "a_normal0");
    g_gl.BindAttribLocation(program, 2, "a_texcoord0");
    g_gl.BindAttribLocation(program, 3, "a_tangent0");
    g_gl.BindFragDataLocation(program, 0, "o_color0");
    g_gl.LinkProgram(program);
    g_gl.DeleteShader(vs);
    g_gl.DeleteShader(fs);
    GLint linked = 0;
    g_gl.GetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) return false;
    // The sampler uniforms below act on the current program, and frame() relies on this one
    // staying current.
    g_gl.UseProgram(program);
    vs_c = g_gl.GetUniformLocation(program, "vs_c");
    ps_c = g_gl.GetUniformLocation(program, "ps_c");
    for (int s = 0; s < 3; s++) g_gl.Uniform1i(g_gl.GetUniformLocation(program, ("ps_s" + std::to_string(s)).c_str()), s);
    // Stage 5 is where frame() puts the rim-light ramp. If the pair has no such sampler the
    // location is -1, which GL ignores.
    g_gl.Uniform1i(g_gl.GetUniformLocation(program, "ps_s5"), 5);
    for (uint32_t m = 0; m < kMeshes; m++) {
      const std::vector<LsVertex> v = fan(m);
      counts[m] = uint32_t(v.size());
      g_gl.GenVertexArrays(1, &vao[m]);
      g_gl.BindVertexArray(vao[m]);
      g_gl.GenBuffers(1, &vbo[m]);
      g_gl.BindBuffer(GL_ARRAY_BUFFER, vbo[m]);
      g_gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(v.size() * sizeof(LsVertex)), v.data(), GL_STATIC_DRAW);
      const GLint sizes[4] = {3, 3, 2, 4};
      const size_t offsets[4] = {0, 12, 24, 32};
      for (GLuint a = 0; a < 4; a++) {
        // The pointer call captures the buffer bound above into the vertex array, so drawing later
        // needs only the vertex array.
        g_gl.VertexAttribPointer(a, sizes[a], GL_FLOAT, GL_FALSE, sizeof(LsVertex),
                               reinterpret_cast<const void*>(offsets[a]));
        g_gl.EnableVertexAttribArray(a);
      }
    }
    for (uint32_t t = 0; t < kMaterials * 3; t++) {
      uint32_t texels[16];
      for (uint32_t& x : texels) x = 0xff808080u;
      g_gl.GenTextures(1, &tex[t]);
      g_gl.BindTexture(GL_TEXTURE_2D, tex[t]);
      g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels);
      // There is a single mip level, so a filter without mipmaps is needed for the texture to be
      // complete.
      g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    target.make(kTarget);
    return true;
  }

  // Binds neither the program nor the target, so no device draw may come between make() and these
  // frames. Constants shared by the run are sent once per frame, then the items are drawn in
  // order.
  void frame(const Scene& scene) {
    bench_gl_clear();
    // The run's constants: sun, ambient, the lights and their radii; the
    // rim-light kind's own colour rows, its ramp and rim glow.
    const ViewLighting& l = g_gfx_scene.sets[0];
    // The rim-light kind takes its ambient and sun colours from the second row of the lighting
    // set, the lit kind from the first.
    const bool rim = g_ls->kind == MAT_KIND_RIM;
    g_gl.Uniform4fv(ps_c + 15, 1, &l.ambient[rim ? 1 : 0].x);
    g_gl.Uniform4fv(ps_c + 14, 1, &l.light_colour[rim ? 1 : 0].x);
    // The negated z of each row of the light matrix. The set-up makes that matrix the identity, so
    // the direction comes out as 0, 0, -1.
    const float d[4] = {-l.light_matrix.r[0].z, -l.light_matrix.r[1].z, -l.light_matrix.r[2].z, 0};
    g_gl.Uniform4fv(ps_c + 13, 1, d);
    // Two registers to a light, read as position and colour lying next to each other in
    // PointLight. Three lights fill registers 45 to 50, seven fill 45 to 58.
    for (uint32_t i = 0; i < g_ls->lights; i++) g_gl.Uniform4fv(ps_c + 45 + 2 * GLint(i), 2, &scene.lights[i % 3].position.x);
    const float rr[8] = {0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0};
    // The radii are packed four to a register: three lights need only register 43, seven also need
    // 44. The 0.2 repeats the w of the light positions set in Scene::make().
    g_gl.Uniform4fv(ps_c + 43, g_ls->lights > 4 ? 2 : 1, rr);
    if (rim) {
      g_gl.ActiveTexture(GL_TEXTURE5);
      g_gl.BindTexture(GL_TEXTURE_2D, tex[0]);
      const RimLightParams& p = g_rim_light_params;
      // Eight floats for registers 11 and 12: the rim colour with its exponent, then the sunlit
      // weight and the alpha scale with two zeros to fill the row.
      const float args[8] = {p.rim_colour[0], p.rim_colour[1], p.rim_colour[2], p.rim_exponent,
                             p.rim_sunlit_weight, p.rim_alpha_scale, 0, 0};
      g_gl.Uniform4fv(ps_c + 11, 2, args);
    }
    // One past the last valid index, so the first item binds its mesh and material.
    uint32_t last_mesh = kMeshes, last_material = kMaterials;
    for (uint32_t i = 0; i < kItems; i++) {
      const uint32_t mesh = i % kMeshes, material = i * kMaterials / kItems;
      if (mesh != last_mesh) g_gl.BindVertexArray(vao[mesh]), last_mesh = mesh;
      if (material != last_material) {
        last_material = material;
        for (GLuint t = 0; t < 3; t++) {
          g_gl.ActiveTexture(GL_TEXTURE0 + t);
          g_gl.BindTexture(GL_TEXTURE_2D, tex[3 * material + t]);
        }
        // Has to stay in step with the instances in Scene::make(): black specular colour and a
        // power of 8 to 57.
        const float specular[4] = {0, 0, 0, 8.0f + float(material)};
        g_gl.Uniform4fv(ps_c + 10, 1, specular);
      }
      const Mat34 w = ls_world(i);
      Mat44 wvp;
      mat44_mul_mat34(scene.view.view_projection, w, &wvp);
      g_gl.Uniform4fv(vs_c + 0, 4, &wvp.r[0].x);
      Mat34 n, nv, e;
      // The 3x3 inverse of the world, turned by the view, gives the normal matrix for registers 15
      // to 17. It is worked out for each item, even though these worlds only translate, so the
      // loop bears the cost of general transforms.
      mat33_inverse(&n, w);
      mat34_premul_rot(scene.view.view, n, &nv);
      g_gl.Uniform4fv(vs_c + 15, 3, &nv.r[0].x);
      mat34_mul(scene.view.view, w, &e);
      // View times world with each component negated, sent to registers 12 to 14.
      for (Vec4& row : e.r) row = Vec4{-row.x, -row.y, -row.z, -row.w};
      g_gl.Uniform4fv(vs_c + 12, 3, &e.r[0].x);
      g_gl.DrawArrays(GL_TRIANGLES, 0, GLsizei(counts[mesh]));
    }
    bench_gl_finish();
  }

  // Also called after a failed make(). Names that were never generated are still zero, which GL
  // ignores on deletion. The context must still be current.
  void release() {
    target.release();
    g_gl.DeleteTextures(GLsizei(kMaterials * 3), tex);
    g_gl.DeleteBuffers(GLsizei(kMeshes), vbo);
    g_gl.DeleteVertexArrays(GLsizei(kMeshes), vao);
    g_gl.DeleteProgram(program);
  }
};

// Only reports the drawn count as a counter; a short count does not stop the run, so it has to be
// read from the output.
void ls_rate(benchmark::State& state, int drawn) {
  bench_count_frames(state, kItems);
  state.counters["drawn"] = double(drawn);
}

template <const LsSlot* Slot>
void BM_MatSlot(benchmark::State& state) {
  // Comes before the scene is made, because Scene::make() checks and fills its items for the slot
  // in g_ls.
  g_ls = Slot;
  bench_run_scene<Scene>(state, [&](Scene& scene) {
    int drawn = 0;
    // Keeps the count of the last frame; the items do not change between frames.
    for (auto _ : state) drawn = scene.frame_once();
    ls_rate(state, drawn);
  });
}

template <const LsSlot* Slot>
void BM_PlainGlSlot(benchmark::State& state) {
  g_ls = Slot;
  bench_run_scene<Scene>(state, [&](Scene& scene) {
    scene.frame_once();  // the pack's programs made once, as the routine's run has them
    // The frame above went through the device, so the context is made current again before any
    // direct GL call.
    gpu_gl_make_current(scene.dev);
    Plain g;
    if (!g.make()) {
      state.SkipWithError("the pair's sources did not link");
    } else {
      for (auto _ : state) g.frame(scene);
      ls_rate(state, int(kItems));
    }
    // Runs on both paths and inside the callback, while the scene's device and context are still
    // there.
    g.release();
    // The device is told to drop its remembered state, as the GL calls above changed bindings it
    // did not see.
    gpu_gl_forget_state(scene.dev);
  });
}
// llvmpipe shares the machine: each side warms up, then runs several
// repetitions (interleaved with the other side's, see main) and the ratio
// takes their medians.
void ls_steady(benchmark::internal::Benchmark* second) {
  // Wall time is used because llvmpipe renders on worker threads. Of the seven repetitions only
  // aggregates are reported, and main() depends on the millisecond unit when it turns times into
  // frames per second.
  second->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.3)->MinTime(1.0)->Repetitions(7)->ReportAggregatesOnly(true);
}
// The explicit names replace those of the template functions. main() builds the same names from
// BM_Mat or BM_PlainGl and the slot's suffix, so the two places must agree.
BENCHMARK(BM_MatSlot<&kLitSlot30>)->Name("BM_MatLitSlot30")->Apply(ls_steady);
BENCHMARK(BM_PlainGlSlot<&kLitSlot30>)->Name("BM_PlainGlLitSlot30")->Apply(ls_steady);
BENCHMARK(BM_MatSlot<&kRimSlot22>)->Name("BM_MatRimSlot22")->Apply(ls_steady);
BENCHMARK(BM_PlainGlSlot<&kRimSlot22>)->Name("BM_PlainGlRimSlot22")->Apply(ls_steady);

}  // namespace

int main(int argc, char** argv) {
  BenchTimes times;
  lit_bench_run_interleaved(argc, argv, &times);
  // Each slot gets its own line. A slot is left out when either of its sides has no time, for
  // example when a filter on the command line skipped it.
  for (const LsSlot* c : {&kLitSlot30, &kRimSlot22}) {
    const char* kind = c->kind == MAT_KIND_RIM ? "rim-light" : "lit";
    const std::string name = c->kind == MAT_KIND_RIM ? "RimSlot22" : "LitSlot30";
    auto time_of = [&times](const std::string& run) { return lit_bench_median_time(times, run); };
    const double slot = time_of("BM_Mat" + name), plain = time_of("BM_PlainGl" + name);
    if (slot > 0 && plain > 0)
      std::printf("%u items through %s slot %u: %.1f frames/s, %.1f with plain GL: %.2fx the time (target 1.3x)\n",
                  kItems, kind, c->slot, 1000.0 / slot, 1000.0 / plain, slot / plain);
  }
  benchmark::Shutdown();
  return 0;
}
