// Skinned vertex kinds on the gl device, compared with golden images: a bar
// bent by four bones as vertex kind 3, drawn by lit slot 156's routine over
// a pack built from the family's own sources with that slot's pair made
// kind 3; and the unlit kind's fogged kind-1 slot. CPU-skinned probe points
// back each image.
#include "materials/gl_lit_fixture.h"

#include <fstream>
#include <sstream>
#include <string>

#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "support/tool_paths.h"
#include "tools/shader_pack/shader_family.h"
#include "tools/shader_pack/shader_pack_writer.h"

namespace {

constexpr uint32_t kBentSlot = 156;           // lit: colour, normal and specular maps, sun, vertex kind 2
constexpr uint32_t kUnlitFoggedOneBoneSlot = 8;  // unlit: colour map, fog, vertex kind 1
constexpr int kBentFormat = 43;
constexpr int kBones = 4;
constexpr uint32_t kBackground = 0xff101018u;

// Position, normal, texture coordinates, tangent, then four bone indices
// and four weights (kinds 1 and 2 read (index, weight, index, weight) from
// the first four).
struct SkVertex {
  float p[3], n[3], uv[2], t[4], bones[4], weights[4];
};

// Bone k turns the bar up by 14 k degrees about its left end (-1, 0.7, 0):
// blended, a curve rising to the right.
struct SkPose {
  Vec4 rows[3 * kBones];
};
SkPose sk_pose() {
  SkPose pose;
  for (int k = 0; k < kBones; k++) {
    const float a = 0.24434609f * float(k), c = std::cos(a), s = std::sin(a);
    const float px = -1.0f, py = 0.7f;
    pose.rows[3 * k + 0] = Vec4{c, -s, 0, px - c * px + s * py};
    pose.rows[3 * k + 1] = Vec4{s, c, 0, py - s * px - c * py};
    pose.rows[3 * k + 2] = Vec4{0, 0, 1, 0};
  }
  return pose;
}

// Smooth weights of the four bones along x, every one above zero.
std::array<float, kBones> sk_weights(float x_value) {
  std::array<float, kBones> w{};
  float sum = 0;
  for (int k = 0; k < kBones; k++) {
    const float d = (x_value - (-1.0f + 2.0f * float(k) / 3.0f)) / 0.5f;
    w[size_t(k)] = std::exp(-d * d);
    sum += w[size_t(k)];
  }
  for (float& v : w) v /= sum;
  return w;
}

// What the kind-3 shader computes for a rest position.
Vec4 sk_skin(const SkPose& pose, const Vec4& point) {
  const std::array<float, kBones> w = sk_weights(point.x);
  Vec4 out = {0, 0, 0, 1};
  for (int k = 0; k < kBones; k++) {
    const Vec4 q = mat34_transform_point(Mat34{{pose.rows[3 * k], pose.rows[3 * k + 1], pose.rows[3 * k + 2]}}, point);
    out.x += w[size_t(k)] * q.x, out.y += w[size_t(k)] * q.y, out.z += w[size_t(k)] * q.z;
  }
  return out;
}

// A bar along x from -1 to 1 at height 0.7, 0.3 thick, in 16 segments;
// `bone_of` gives kinds 1 and 2 their lanes, null gives kind 3's.
std::vector<SkVertex> sk_bar(int single_bone) {
  std::vector<SkVertex> out;
  const float h = 0.15f;
  const float faces[4][3] = {{0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (const auto& n : faces)
    for (int s = 0; s < 16; s++) {
      const float x0 = -1.0f + 0.125f * float(s);
      float c[4][3];
      for (int k = 0; k < 4; k++) {
        const float side = k & 2 ? h : -h;
        c[k][0] = k & 1 ? x0 + 0.125f : x0;
        c[k][1] = n[1] != 0 ? n[1] * h : side;
        c[k][2] = n[2] != 0 ? n[2] * h : side;
      }
      for (int k : {0, 2, 1, 1, 2, 3}) {
        SkVertex v = {{c[k][0], 0.7f + c[k][1], c[k][2]}, {n[0], n[1], n[2]}, {(c[k][0] + 1.0f) * 2.0f, c[k][2] * 4.0f},
                      {(1.0f + 1025.0f / 1023.0f) * 1023.0f / 2048.0f, 0, 0, 0}, {}, {}};
        if (single_bone >= 0) {
          v.bones[0] = float(single_bone), v.bones[1] = 1, v.bones[2] = float(single_bone), v.bones[3] = 0;
        } else {
          const std::array<float, kBones> w = sk_weights(c[k][0]);
          for (int b = 0; b < kBones; b++) v.bones[b] = float(b), v.weights[b] = w[size_t(b)];
        }
        out.push_back(v);
      }
    }
  return out;
}

// The family's pack with one pair's key changed, built by the pack tool's
// own code from content/shaders/quenuber.
struct SkTestPack {
  std::vector<uint8_t> blob;
  std::vector<std::array<uint32_t, 2>> keys;
};
SkTestPack g_sk_pack;

int sk_pack_filter(uint8_t* ids, int count, const uint32_t* args) {
  return gfx_filter_ids_by_keys(ids, count, reinterpret_cast<const uint32_t(*)[2]>(g_sk_pack.keys.data()),
                                uint32_t(g_sk_pack.keys.size()), args);
}

bool sk_build_pack(uint64_t old_key, uint64_t new_key, std::string* error) {
  const std::string dir = std::string(KELVO_SOURCE_DIR) + "/content/shaders/quenuber";
  std::ifstream in(dir + "/family.txt");
  std::stringstream text;
  text << in.rdbuf();
  ShaderFamilySource family;
  if (!shader_family_parse(text.str(), &family, error)) return false;
  bool changed = false;
  for (ShaderFamilySource::Pair& p : family.pairs)
    if (p.key == old_key) p.key = new_key, changed = true;
  if (!changed) return *error = "no pair has the key", false;
  ShaderPackSource source;
  if (!shader_pack_parse_manifest(shader_family_manifest(family), dir, &source, error)) return false;
  g_sk_pack = SkTestPack{};
  if (!shader_pack_write(source, &g_sk_pack.blob, error)) return false;
  for (const ShaderFamilySource::Pair& p : family.pairs) g_sk_pack.keys.push_back({uint32_t(p.key), uint32_t(p.key >> 32)});
  return true;
}

class GlSkinnedKinds : public GlLitFixture {
 protected:
  void SetUp() override {
    GlLitFixture::SetUp();
    if (!dev) return;
    const VertexElementCompact format[6] = {
        {GPU_DECLTYPE_FLOAT3, sizeof(SkVertex), 0, 0, VTX_POSITION, kAutoUsageIndex},
        {GPU_DECLTYPE_FLOAT3, sizeof(SkVertex), 0, 12, VTX_NORMAL, kAutoUsageIndex},
        {GPU_DECLTYPE_FLOAT2, sizeof(SkVertex), 0, 24, VTX_TEXCOORD, kAutoUsageIndex},
        {GPU_DECLTYPE_FLOAT4, sizeof(SkVertex), 0, 32, VTX_TANGENT, kAutoUsageIndex},
        {GPU_DECLTYPE_FLOAT4, sizeof(SkVertex), 0, 48, VTX_BLENDINDICES, kAutoUsageIndex},
        {GPU_DECLTYPE_FLOAT4, sizeof(SkVertex), 0, 64, VTX_BLENDWEIGHT, kAutoUsageIndex}};
    ASSERT_TRUE(gfx_set_fixed_vertex_format(kBentFormat, format, 6));
  }
  MeshDrawData* bar_mesh(const std::vector<SkVertex>& items) {
    auto* m = static_cast<MeshDrawData*>(arena_alloc(sizeof(MeshDrawData), 16));
    std::memset(static_cast<void*>(m), 0, sizeof *m);
    m->primitive_count = uint16_t(items.size() / 3);
    m->primitive_type = GPU_PT_TRIANGLELIST;
    m->vertex_format = kBentFormat;
    m->mesh_id = 91;
    m->decode_scale = Vec4{1, 1, 1, 1};
    auto* set = static_cast<VertexBufferSet*>(arena_alloc(sizeof(VertexBufferSet), 16));
    std::memset(set, 0, sizeof *set);
    set->count = 1;
    const uint32_t bytes = uint32_t(items.size() * sizeof(SkVertex));
    set->streams[0].buffer = gfx_create_vertex_buffer(bytes, nullptr, nullptr);
    set->streams[0].stride = sizeof(SkVertex);
    void* p = gfx_lock_buffer(set->streams[0].buffer, 0, bytes);
    EXPECT_NE(p, nullptr);
    if (p) std::memcpy(p, items.data(), bytes);
    gfx_unlock_buffer(set->streams[0].buffer);
    buffers.push_back(set->streams[0].buffer);
    m->streams = set;
    return m;
  }
  GlImage draw_bar(MaterialKindId kind, uint32_t slot, const MeshDrawData* mesh, const void* material,
                   const BonePalette* palette) {
    DrawItem items[1] = {item(mesh, material, 0, 0)};
    reinterpret_cast<MeshDrawRecord*>(items[0].record())->base.palette = palette;
    DrawClassRecord* cls = &g_material_classes[kind].draw;
    EXPECT_TRUE(cls->routines[slot]);
    EXPECT_EQ(gpu_begin_scene(dev), GPU_OK);
    EXPECT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, kBackground, 1.0f, 0), GPU_OK);
    if (cls->routines[slot]) {
      EXPECT_EQ(cls->routines[slot](cls, slot, items, 1), 1);
    }
    EXPECT_EQ(gpu_end_scene(dev), GPU_OK);
    return read_back_buffer();
  }
  std::array<uint32_t, 2> pixel_of(const Vec4& pixel) const {
    const Vec4 c = mat44_transform_point(view.view_projection, pixel);
    return {uint32_t(std::lround((c.x / c.w * 0.5f + 0.5f) * 64.0f - 0.5f)),
            uint32_t(std::lround((0.5f - c.y / c.w * 0.5f) * 64.0f - 0.5f))};
  }
  bool background_at(const GlImage& image, const Vec4& point) const {
    const auto xy = pixel_of(point);
    return image.argb(xy[0], xy[1]) == kBackground;
  }
};

TEST_F(GlSkinnedKinds, FourBonesOfVertexKindThreeFromATestPack) {
  if (!dev) return;
  // Slot 156's pair takes vertex kind 3; its routine is the same for every
  // skinned kind.
  std::string error;
  ASSERT_TRUE(sk_build_pack(0x01405082u, 0x01405083u, &error)) << error;
  static const uint32_t* const ids = kQuenUberShaderFamily.ids;
  static MeshPackSource source;
  source = MeshPackSource{g_sk_pack.blob.data(), g_sk_pack.blob.size(), ids, sk_pack_filter};
  gfx_clear_shader_pack_slots();
  mat_reset_classes();
  gfx_reset_lit_mesh_class();
  gfx_reset_mesh_layer();
  gfx_clear_draw_classes();
  gfx_clear_material_types();
  gfx_set_mesh_pack_source(&source);
  ComponentSlot slot = {};
  mat_lit_component_init(&slot);
  slot.begin(&slot, 1);
  ASSERT_NE(g_material_classes[MAT_KIND_LIT].pack, nullptr);

  static SkPose pose;
  pose = sk_pose();
  static const BonePalette palette = {pose.rows, kBones};
  MatLitInstance* bar = instance(checker, 24);
  bar->surface.specular_map = stripes;
  bar->surface.normal_map = make_texture(4, [](uint32_t, uint32_t) { return 0x80ff8000u; });
  const GlImage image = draw_bar(MAT_KIND_LIT, kBentSlot, bar_mesh(sk_bar(-1)), bar, &palette);
  expect_golden(image, "mat_lit_skinned_kind3");
  // The middle of the bar's near face at its right end, where the four
  // bones carry it; the rest pose's place there is left empty.
  const Vec4 end = {0.9f, 0.7f, -0.15f, 1};
  EXPECT_FALSE(background_at(image, sk_skin(pose, end)));
  EXPECT_TRUE(background_at(image, end));
  // The left end barely moves.
  EXPECT_FALSE(background_at(image, sk_skin(pose, Vec4{-0.9f, 0.7f, -0.15f, 1})));
  gfx_set_mesh_pack_source(gfx_builtin_mesh_pack());
  expect_clean();
}

TEST_F(GlSkinnedKinds, UnlitFoggedKindOneFollowsItsBone) {
  if (!dev) return;
  ComponentSlot slot = {};
  mat_unlit_component_init(&slot);
  slot.begin(&slot, 1);
  ViewFog fog = {GFX_FOG_LINEAR, {0.6f, 0.7f, 0.8f, 1}, 2.0f, 6.0f};
  gfx_set_view_depth_params(fog, 1);
  // Every vertex on bone 3, turned up by 42 degrees about the left end.
  static SkPose pose;
  pose = sk_pose();
  static const BonePalette palette = {pose.rows, kBones};
  auto* glowing = static_cast<MatUnlitInstance*>(arena_alloc(sizeof(MatUnlitInstance), 16));
  *glowing = MatUnlitInstance{checker, 0};
  const GlImage image = draw_bar(MAT_KIND_UNLIT, kUnlitFoggedOneBoneSlot, bar_mesh(sk_bar(3)), glowing, &palette);
  expect_golden(image, "mat_unlit_skinned_kind1_fog");
  const Mat34 bone3 = {{pose.rows[9], pose.rows[10], pose.rows[11]}};
  const Vec4 right_end = {0.9f, 0.7f, -0.15f, 1};
  EXPECT_FALSE(background_at(image, mat34_transform_point(bone3, right_end)));
  EXPECT_TRUE(background_at(image, right_end));
  expect_clean();
}

}  // namespace
