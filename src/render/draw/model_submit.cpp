/*
 * Turns a model, at one of its levels of detail, into draw work for the material types. Node poses
 * are chained into world matrices held in a frame arena scope, and the parts of the level's groups
 * then leave by one of two paths. The mesh path copies parts into a MeshPart list, which is cut
 * into runs of one material type and handed to that type's run function. The instance path goes
 * part by part and passes many instances at once to the type's rigid or skinned operation. The
 * bounds and frustum helpers at the end stand apart from both paths.
 */
#include "render/draw/model_submit.h"

#include <cmath>
#include <cstring>

#include "core/memory/arena.h"
#include "data_tables/render/model_row.h"
#include "render/draw/items.h"
#include "render/device/state_shadow.h"
#include "render/view/visibility.h"

// Lights posed instances; installed by the lighting code, null gives 0.
// (instance's two light words, model row, scale 1/255) -> the light word.
static uint32_t (*g_gfx_instance_light_word)(const uint32_t light[2], const uint8_t* model, float scale) = nullptr;

namespace {

bool open_model(const uint8_t* model, uint32_t level, ModelView* view) {
  // The level test relies on the header that open() fills in, so it has to come second. The view
  // may be used only after a true return.
  return view->open(model, ModelView::stated_size(model)) && level < view->h.level_count;
}

// The render layer of a material; false when a redirected layer names a byte
// past the pass state.
bool material_layer(uint8_t layer, uint8_t* out) {
  if (layer < kFirstRedirectedLayer) {
    *out = layer;
    return true;
  }
  // A layer below the base wraps to a huge unsigned value, so the single upper test rejects it
  // too. The value is read from the pass state at this moment, so the same model can land in
  // another layer in a later pass.
  const uint32_t byte = layer - kRedirectedLayerBase;
  if (byte >= kPassStateBytes) return false;
  *out = reinterpret_cast<const uint8_t*>(&g_gfx_pass_state)[byte];
  return true;
}

const Mat34* rest_pose(const ModelView& view) { return static_cast<const Mat34*>(view.node_block()); }

// Matrices of the level's nodes into out[1..e], out[0] = world. Parents
// outside the level's range hang from the world matrix.
void pose_level(const ModelView& view, uint32_t level, const Mat34* pose, const Mat34& world, Mat34* out) {
  // `out` needs room for e + 1 matrices. With first_node 4 and end_node 7, e is 3 and out[1] to
  // out[3] belong to nodes 4, 5 and 6. Poses and parents are indexed by the model's node number,
  // hence the first_node offsets, so a caller's pose must reach up to end_node.
  const ModelHeader::Level& l = view.h.levels[level];
  out[0] = world;
  const uint32_t e = l.end_node - l.first_node;
  if (e == 0) return;
  const Mat34* locals = pose ? pose : rest_pose(view);
  const uint16_t* parents = reinterpret_cast<const uint16_t*>(view.row + view.h.parents);
  mat34_chain_parents_rooted(l.first_node, locals + l.first_node, out + 1, parents + l.first_node,
                             static_cast<int>(e), world);
}

// The matrix slot of a node for the level: 0 (the world) outside its range.
uint32_t node_slot(const ModelHeader::Level& level, uint32_t node) {
  // This must match the layout pose_level writes: for a level of nodes 4 to 6, node 5 gives slot
  // 2, while node 9 gives slot 0 and its part follows the world matrix rigidly.
  return node >= level.first_node && node < level.end_node ? node - level.first_node + 1 : 0;
}

// Has to pass before the part's indices are used to fetch its material or geometry. The node is
// tested against the whole model rather than the level, because node_slot copes with nodes outside
// the level.
bool part_usable(const ModelView& view, const ModelPart& part) {
  return part.node < view.h.node_count && part.material < view.h.material_count && part.geometry < view.h.geometry_count;
}

// Tags from 31 up share the top bit, so a mask that hides tag 31 hides tag 40 as well.
uint32_t tag_bit(uint16_t tag) { return 1u << (tag < 31 ? tag : 31); }

// Fills `out` and returns the number of parts written, 0 when the model or level can't be opened.
// `out` must hold every part the level's groups can yield; gfx_submit_model sizes it by the
// model's part count.
uint32_t build_parts(const uint8_t* model, uint32_t level, MeshPart* out, const Mat34& world, const Mat34* pose,
                     uint8_t caller_flags, uint32_t skip_mask) {
  ModelView v;
  if (!open_model(model, level, &v)) return 0;
  const ModelHeader::Level& l = v.h.levels[level];
  const uint32_t e = l.end_node - l.first_node;
  // The matrices live only until this function returns, which is enough because each part gets its
  // own copy of its matrix.
  const ArenaScope scope;
  auto* matrices = static_cast<Mat34*>(arena_alloc(sizeof(Mat34) * (e + 1), 16));
  pose_level(v, level, pose, world, matrices);
  uint32_t n = 0;
  for (uint32_t g = l.first_group; g < l.end_group; ++g) {
    const ModelGroup group = v.group(g);
    if (skip_mask & tag_bit(group.tag)) continue;
    for (uint32_t pi = group.first_part; pi < v.group_end_part(g); ++pi) {
      const ModelPart p = v.part(pi);
      if (!part_usable(v, p)) continue;
      const ModelMaterial m = v.material(p.material);
      MeshPart& mp = out[n];
      // A rejected part leaves n unchanged, so the next part reuses this slot and the list stays
      // without gaps.
      if (!material_layer(m.render_layer, &mp.render_layer)) continue;
      mp.geometry = v.geometry_key(p.geometry);
      mp.part_value = p.value;
      mp.group_tag = static_cast<uint8_t>(group.tag);
      mp.part_index = static_cast<uint16_t>(pi);
      mp.skin = p.skin;
      mp.material_value_a = m.value_a;
      mp.material_value_b = m.value_b;
      mp.caller_flags = caller_flags;
      mp.asset_type = m.asset_type;
      mp.material_value16 = m.value16;
      mp.material_word0 = m.word0;
      mp.material_word1 = m.word1;
      mp.material_word = m.word;
      mp.material_instance_word = m.instance_word;
      mp.world = matrices[node_slot(l, p.node)];
      // Parts start out without motion. A caller that wants motion has to set the previous matrix
      // itself or place the parts through instances.
      mp.previous_world = mp.world;
      ++n;
    }
  }
  // Back into part-table order, which keeps the parts of one material type
  // together; the lists are short and mostly in order already.
  for (uint32_t i = 1; i < n; ++i) {
    // An insertion sort: a part already in order costs one comparison. Grouping matters because
    // submit_part_runs merges only neighbours of the same material type.
    if (out[i - 1].part_index <= out[i].part_index) continue;
    MeshPart moving = out[i];
    uint32_t j = i;
    for (; j > 0 && out[j - 1].part_index > moving.part_index; --j) out[j] = out[j - 1];
    out[j] = moving;
  }
  return n;
}

// The instances of a posed submission that show the group of a tag bit.
uint32_t posed_submit_showing(const ModelInstanceRecord* instances, uint32_t count, uint32_t bit) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) n += (instances[i].hidden_groups & bit) ? 0u : 1u;
  return n;
}

// Room for the showing instances of one part, made once per submission.
struct PosedSubmitShown {
  ModelInstanceRecord* instances;
  Mat34* current;
  Mat34* previous;
  uint32_t* light_words;
  const BonePalette** palettes;
};

// Rewrites the arguments to hold only the instances that show the group,
// their matrices one per instance; false when the arena has no room.
bool posed_submit_keep_shown(PosedSubmitShown* room, InstancePartArguments* arguments, uint32_t bit) {
  const uint32_t count = arguments->count;
  if (!room->instances) {
    // The arena is asked for everything up front, so the room is made whole or not at all; the
    // extra 256 bytes cover the alignment padding between the five arrays. Multiplying by a size_t
    // keeps large counts from overflowing 32 bits.
    const size_t need = (sizeof(ModelInstanceRecord) + 2 * sizeof(Mat34) + sizeof(uint32_t) + sizeof(void*)) *
                            size_t{count} + 256;
    if (arena_free_bytes() < need) return false;
    room->instances =
        static_cast<ModelInstanceRecord*>(arena_alloc(sizeof(ModelInstanceRecord) * count, alignof(ModelInstanceRecord)));
    room->current = static_cast<Mat34*>(arena_alloc(sizeof(Mat34) * count, 16));
    room->previous = static_cast<Mat34*>(arena_alloc(sizeof(Mat34) * count, 16));
    room->light_words = static_cast<uint32_t*>(arena_alloc(sizeof(uint32_t) * count, 4));
    room->palettes = static_cast<const BonePalette**>(arena_alloc(sizeof(void*) * count, alignof(void*)));
  }
  // Compacts in order: with three instances and the middle one hidden, instances 0 and 2 end up at
  // 0 and 1. The matrix pointers already start at the part's slot, so stepping by the stride
  // reaches the same node in each instance.
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (arguments->instances[i].hidden_groups & bit) continue;
    room->instances[n] = arguments->instances[i];
    room->current[n] = arguments->current[size_t{i} * arguments->matrix_stride];
    room->previous[n] = arguments->previous[size_t{i} * arguments->matrix_stride];
    if (arguments->light_words) room->light_words[n] = arguments->light_words[i];
    if (arguments->palettes) room->palettes[n] = arguments->palettes[i];
    ++n;
  }
  arguments->instances = room->instances;
  arguments->count = n;
  arguments->current = room->current;
  arguments->previous = room->previous;
  // The copied matrices are packed one per instance, so the old stride would now step past them.
  arguments->matrix_stride = 1;
  if (arguments->light_words) arguments->light_words = room->light_words;
  if (arguments->palettes) arguments->palettes = room->palettes;
  return true;
}

// Null for a type number beyond the table or an empty entry; callers test for it and skip the
// part.
const MaterialTypeRecord* material_type(uint16_t asset_type) {
  return asset_type < kMaterialTypeCount ? g_gfx_material_types[asset_type] : nullptr;
}

}  // namespace

uint32_t gfx_build_mesh_parts(const uint8_t* model, uint32_t level, MeshPart* out, const Mat34& world,
                              const Mat34* pose, uint8_t caller_flags) {
  return build_parts(model, level, out, world, pose, caller_flags, 0);
}

// Groups whose tag bit is set in skip_mask are left out. Note that pose and world come in the
// opposite order to gfx_build_mesh_parts.
uint32_t gfx_build_mesh_parts_masked(const uint8_t* model, uint32_t level, MeshPart* out, const Mat34* pose,
                                     const Mat34& world, uint8_t caller_flags, uint32_t skip_mask) {
  return build_parts(model, level, out, world, pose, caller_flags, skip_mask);
}

namespace {

// Types 3, 3, 7 give two calls, with two parts and then one. A run whose type has no run function
// is skipped, and the result is that of the last run submitted, or 0 when there was none.
int submit_part_runs(uint32_t count, const MeshPart* parts, uint32_t first, void* context, uint32_t second,
                     const PartInstance* instances, uint32_t instance_count) {
  int result = 0;
  for (uint32_t i = 0; i < count;) {
    uint32_t end = i + 1;
    while (end < count && parts[end].asset_type == parts[i].asset_type) ++end;
    const MaterialTypeRecord* type = material_type(parts[i].asset_type);
    if (type && type->submit_part_run) {
      PartRunArguments args{parts + i, end - i, second, first, instances, instance_count};
      result = type->submit_part_run(type, context, &args);
    }
    i = end;
  }
  return result;
}

}  // namespace

int gfx_submit_mesh_parts(uint32_t count, const MeshPart* parts, uint32_t first, void* context, uint32_t second) {
  return submit_part_runs(count, parts, first, context, second, nullptr, 0);
}

int gfx_submit_mesh_part_instances(uint32_t count, const MeshPart* parts, void* context,
                                   const PartInstance* instances, uint32_t instance_count) {
  // An empty list must stop here: further on, a null instance list means one placement at the
  // part's own matrices, so the parts would be drawn once instead of not at all.
  if (!instances || instance_count == 0) return 0;
  return submit_part_runs(count, parts, 0, context, 0, instances, instance_count);
}

uint32_t gfx_part_run_placements(const PartRunArguments& arguments) {
  return arguments.instances ? arguments.instance_count : 1u;
}

void gfx_part_run_place(const PartRunArguments& arguments, const MeshPart& part, uint32_t instance,
                        PartPlacement* out) {
  // Caller flags of 0 stand for no restriction. An instance mask of 0x05 stays 0x05 with caller
  // flags 0, and becomes 0x04 with caller flags 0x04.
  const uint8_t part_mask = part.caller_flags ? part.caller_flags : 0xFF;
  if (!arguments.instances) {
    out->world = part.world;
    out->previous_world = part.previous_world;
    out->pass_mask = part_mask;
    out->flags_a = out->flags_b = 0;
    return;
  }
  const PartInstance& in = arguments.instances[instance];
  // The instance matrix is combined with the part's own, so parts meant for instancing should be
  // built relative to the instance, for example under an identity world. `instance` must be below
  // the count from gfx_part_run_placements; it is not checked here.
  mat34_mul(in.world, part.world, &out->world);
  mat34_mul(in.previous_world, part.previous_world, &out->previous_world);
  out->pass_mask = uint8_t(in.flags[0] & part_mask);
  out->flags_a = in.flags[1];
  out->flags_b = in.flags[2];
}

int gfx_submit_model(void* context, const uint8_t* model, uint32_t level, uint32_t first, uint32_t second,
                     uint8_t caller_flags) {
  ModelView v;
  if (!open_model(model, level, &v) || v.h.part_count == 0) return 0;
  // This scope holds the part list until submission is over. The scope opened inside build_parts
  // is nested in it and gives back only the matrices.
  const ArenaScope scope;
  auto* parts = static_cast<MeshPart*>(arena_alloc(sizeof(MeshPart) * v.h.part_count, 16));
  Mat34 identity;
  mat34_identity(&identity);
  const uint32_t n = gfx_build_mesh_parts(model, level, parts, identity, nullptr, caller_flags);
  return gfx_submit_mesh_parts(n, parts, first, context, second);
}

// The same path without bone palettes: skinned parts are still emitted, with a null palette list.
void gfx_submit_model_instances(uint32_t level, void* context, const uint8_t* model,
                                const ModelInstanceRecord* instances, uint32_t count, uint32_t flags) {
  gfx_submit_posed_model_instances(level, context, model, instances, count, flags, nullptr, 0);
}

void gfx_submit_posed_model_instances(uint32_t level, void* context, const uint8_t* model,
                                      const ModelInstanceRecord* instances, uint32_t count, uint32_t flags,
                                      const BonePalette* const* palettes, uint32_t palette_count) {
  ModelView v;
  if (count == 0 || !instances || !open_model(model, level, &v)) return;
  const ModelHeader::Level& l = v.h.levels[level];
  // Each instance owns a block of the level's nodes plus the world slot. With a stride of 4, slot
  // 1 of instance 2 is matrix 9.
  const uint32_t stride = l.end_node - l.first_node + 1u;
  const ArenaScope scope;
  auto* current = static_cast<Mat34*>(arena_alloc(sizeof(Mat34) * stride * count, 16));
  auto* previous = static_cast<Mat34*>(arena_alloc(sizeof(Mat34) * stride * count, 16));
  for (uint32_t i = 0; i < count; ++i) {
    pose_level(v, level, instances[i].pose, instances[i].world, current + i * stride);
    // The previous matrices use the current pose under the previous world, so they carry the
    // movement of the instance but not a change of its pose.
    pose_level(v, level, instances[i].pose, instances[i].previous_world, previous + i * stride);
  }
  uint32_t* light_words = nullptr;
  if (v.h.light_group_count) {
    light_words = static_cast<uint32_t*>(arena_alloc(sizeof(uint32_t) * count, 4));
    for (uint32_t i = 0; i < count; ++i)
      light_words[i] = g_gfx_instance_light_word ? g_gfx_instance_light_word(instances[i].light, model, 1.0f / 255.0f) : 0;
  }
  // Declared outside the loops so the arena room is made at most once. Each later use overwrites
  // it, and the scope frees it at the end, so an operation must not keep pointers from its
  // arguments after it returns.
  PosedSubmitShown shown{};
  for (uint32_t g = l.first_group; g < l.end_group; ++g) {
    const ModelGroup group = v.group(g);
    const uint32_t bit = tag_bit(group.tag);
    const uint32_t showing = posed_submit_showing(instances, count, bit);
    // Avoids calling operations with zero instances; every part in a group shares this answer.
    if (showing == 0) continue;
    for (uint32_t pi = group.first_part; pi < v.group_end_part(g); ++pi) {
      const ModelPart p = v.part(pi);
      if (!part_usable(v, p)) continue;
      const ModelMaterial m = v.material(p.material);
      uint8_t layer;
      const MaterialTypeRecord* type = material_type(m.asset_type);
      if (!type || !material_layer(m.render_layer, &layer)) continue;
      const bool rigid = p.skin < 0;
      MaterialOpFn op = rigid ? type->emit_rigid_part : type->emit_skinned_part;
      if (!op) continue;
      const uint32_t slot = node_slot(l, p.node);
      InstancePartArguments args{instances, count, model, pi, bit, flags,
                                 current + slot, previous + slot, stride, rigid ? nullptr : light_words,
                                 rigid ? nullptr : palettes, palette_count, p.skin};
      // Instances that hide this group leave the call: the operations then
      // see only the ones that draw it, with their own matrices.
      if (showing < count && !posed_submit_keep_shown(&shown, &args, bit)) continue;
      op(type, context, &args);
    }
  }
}

// Grows two candidate bounds bone by bone, entry 0 from the transformed box and entry 1 from the
// sphere around it, and keeps the smaller after each bone. If the model can't be opened, has no
// bones or comes without matrices, the result is an inverted box with centre 0 and half extents of
// -1e30.
void gfx_model_bone_bounds(const uint8_t* model, const Vec4& scale, Aabb* out, const Mat34* bone_matrices) {
  float lo[2][3] = {{1e30f, 1e30f, 1e30f}, {1e30f, 1e30f, 1e30f}};
  float hi[2][3] = {{-1e30f, -1e30f, -1e30f}, {-1e30f, -1e30f, -1e30f}};
  ModelView v;
  const uint32_t bones = v.open(model, ModelView::stated_size(model)) && bone_matrices ? v.h.bone_count : 0;
  const float s[3] = {scale.x, scale.y, scale.z};
  for (uint32_t b = 0; b < bones; ++b) {
    const ModelBone bone = v.bone(b);
    const Mat34& m = bone_matrices[b];
    const float* row[3] = {&m.r[0].x, &m.r[1].x, &m.r[2].x};
    float c[3], h[3], radius2 = 0.0f;
    for (int k = 0; k < 3; ++k) {
      // The absolute value keeps the extents positive under a mirroring scale.
      const float half = std::fabs(bone.half[k] * s[k]);
      radius2 += half * half;
    }
    for (int r = 0; r < 3; ++r) {
      c[r] = row[r][3];
      h[r] = 0.0f;
      for (int k = 0; k < 3; ++k) {
        c[r] += row[r][k] * bone.centre[k] * s[k];
        // Absolute matrix entries give the furthest reach of any corner along this axis without
        // transforming all eight.
        h[r] += std::fabs(row[r][k]) * std::fabs(bone.half[k] * s[k]);
      }
    }
    // The sphere around the box grows by the matrix's largest axis length.
    float axis = 0.0f;
    for (int k = 0; k < 3; ++k) {
      const float len = std::sqrt(row[0][k] * row[0][k] + row[1][k] * row[1][k] + row[2][k] * row[2][k]);
      axis = len > axis ? len : axis;
    }
    const float radius = std::sqrt(radius2) * axis;
    for (int r = 0; r < 3; ++r) {
      lo[0][r] = std::fmin(lo[0][r], c[r] - h[r]);
      hi[0][r] = std::fmax(hi[0][r], c[r] + h[r]);
      lo[1][r] = std::fmin(lo[1][r], c[r] - radius);
      hi[1][r] = std::fmax(hi[1][r], c[r] + radius);
    }
    const auto volume = [&](int first) {
      return (hi[first][0] - lo[first][0]) * (hi[first][1] - lo[first][1]) * (hi[first][2] - lo[first][2]);
    };
    // Both candidates restart from the winner, so the next bone extends the tighter bounds. For a
    // first bone with half extents of 1 and an identity matrix, the box has volume 8 and the
    // sphere's cube about 41.6, so the box is kept; a tie keeps the box too.
    const int keep = volume(1) < volume(0) ? 1 : 0;
    std::memcpy(lo[1 - keep], lo[keep], sizeof lo[0]);
    std::memcpy(hi[1 - keep], hi[keep], sizeof hi[0]);
  }
  const float cx = (hi[0][0] + lo[0][0]) * 0.5f, cy = (hi[0][1] + lo[0][1]) * 0.5f, cz = (hi[0][2] + lo[0][2]) * 0.5f;
  out->centre = Vec4{cx, cy, cz, 0.0f};
  out->half = Vec4{cx - lo[0][0], cy - lo[0][1], cz - lo[0][2], 0.0f};
}

// The result encloses the turned box, so it can be larger than the original: a quarter turn about
// z only swaps half extents 1, 2, 3 into 2, 1, 3, but other angles widen it. `out` is written last
// and may be the same object as `box`.
void gfx_transform_aabb(const Mat34& matrix, Aabb* out, const Aabb& box) {
  const Vec4 c = mat34_transform_point(matrix, box.centre);
  Vec4 h{};
  float* hv = &h.x;
  for (int r = 0; r < 3; ++r) {
    const Vec4& row = matrix.r[r];
    hv[r] = std::fabs(row.x) * box.half.x + std::fabs(row.y) * box.half.y + std::fabs(row.z) * box.half.z;
  }
  out->centre = Vec4{c.x, c.y, c.z, 0.0f};
  out->half = h;
}

// Both plane groups are tested, so `planes` must point at two of them.
bool gfx_box_in_frustum(const Mat34& box, const Vec4& sphere, const PlaneGroup planes[2]) {
  return gfx_box_visible_in_planes(planes, 2, sphere, box);
}
