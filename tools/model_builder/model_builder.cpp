/*
 * Turns parsed models into database table rows and prints them as description text. build_tables
 * makes one pass over the models, gathering each into a ModelSource while adding its meshes, index
 * data and materials to a Tables value; rows refer to each other through keys the small key
 * functions hash from names, so both ends of a reference must use the same function. The vertex
 * writers and the format rows have to agree byte for byte, and the choice between them rests on
 * material_carries_normals, material_type_textured and a part's bones. tables_description then
 * prints the finished Tables, with each row's key and value in matching order.
 */
#include "model_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <utility>

#include "data_tables/render/mesh_rows.h"
#include "core/math/raycast.h"
#include "key_manifest/manifest.h"

namespace model_builder {
namespace {

// A skinned part's bones as slots of its model's palette.
using palette_slots_t = std::array<uint16_t, 2>;

constexpr uint8_t kDeclFloat2 = 1, kDeclFloat3 = 2, kDeclFloat4 = 3, kDeclColour = 4;  // the device's declaration types
constexpr uint8_t kKindPosition = 1, kKindTexcoord = 2, kKindColour = 3, kKindNormal = 4, kKindTangent = 5,
                  kKindBlendIndices = 7;
// Each stride is the sum of the fields the vertex writers put out: 12 + 12 + 4 = 28 for position,
// normal and colour, 12 + 8 = 20 with only a texcoord, 28 + 16 = 44 with the blend lanes, and 12 +
// 12 + 8 + 16 = 48 with texcoord and tangent. A field added to a writer must change its stride and
// format row too.
constexpr uint8_t kVertexStride = 28, kTexturedStride = 20, kSkinnedStride = 44, kRimStride = 48;
// A mesh's bone count sits in its flags from this bit up: one bone adds 0x08, two add 0x10.
constexpr uint8_t kMeshSkinKindShift = 3;
// The skin constants hold 64 bone matrices.
constexpr size_t kMaxModelBones = 64;
constexpr uint8_t kTriangleList = 4;

// Textured parts whose vertices carry normals (and tangents): the rim-lit
// ones, and the lit ones the sun lights or that reflect.
bool material_carries_normals(const Material& material) {
  // The answer selects the 48-byte vertex over the 20-byte one. build_tables asks it both when it
  // decides which format rows to write and when it writes a part, so a mesh does not name a format
  // that was left out.
  if (material.type == kRimType) return true;
  return material.type == kLitType &&
         (material.shine || material.normal_map != AssetKey{} || material.reflect_strength > 0);
}

AssetKey key_of(const char* ns, const std::string& name) {
  return AssetKey{manifest::hash_mul33(ns), manifest::hash_mul33(name)};
}

// A node's rest position in the space of another (its ancestors' scales
// and offsets applied down from the root).
std::array<float, 3> node_rest_position(const Model& model, int node) {
  // Begins at the node's own origin and climbs to the root, scaling and then offsetting at each
  // step; a parent of -1 ends the climb. On one axis, a node at 2 under a root with scale 3 at 1
  // gives 0 + 2 = 2, then 2 * 3 + 1 = 7.
  std::array<float, 3> p{0, 0, 0};
  for (int n = node; n >= 0; n = model.nodes[size_t(n)].parent)
    for (int k = 0; k < 3; ++k) p[size_t(k)] = p[size_t(k)] * model.nodes[size_t(n)].scale[k] + model.nodes[size_t(n)].at[k];
  return p;
}

// The model's bounding sphere in the rest pose: round the box of every
// part's vertices carried up their node chains; false without vertices.
bool model_rest_sphere(const Model& model, std::array<float, 4>* out) {
  auto carried = [&](int node, const float* values) {
    std::array<float, 3> p{values[0], values[1], values[2]};
    for (int n = node; n >= 0; n = model.nodes[size_t(n)].parent)
      for (int k = 0; k < 3; ++k) p[size_t(k)] = p[size_t(k)] * model.nodes[size_t(n)].scale[k] + model.nodes[size_t(n)].at[k];
    return p;
  };
  // The limits start inside out so that the first vertex replaces both. If there is no vertex, lo
  // stays above hi, which is the test for an empty model below.
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  for (const Part& part : model.parts)
    for (const Vertex& v : part.mesh.vertices) {
      const std::array<float, 3> p = carried(part.node, v.position);
      for (int k = 0; k < 3; ++k) lo[k] = std::fmin(lo[k], p[size_t(k)]), hi[k] = std::fmax(hi[k], p[size_t(k)]);
    }
  if (lo[0] > hi[0]) return false;
  // The centre is known only after the whole box is, hence a second pass for the radius. It is the
  // distance to the farthest vertex, which can be less than the box's half diagonal.
  std::array<float, 4> s{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2, 0.0f};
  for (const Part& part : model.parts)
    for (const Vertex& v : part.mesh.vertices) {
      const std::array<float, 3> p = carried(part.node, v.position);
      const float dx = p[0] - s[0], dy = p[1] - s[1], dz = p[2] - s[2];
      s[3] = std::fmax(s[3], std::sqrt(dx * dx + dy * dy + dz * dz));
    }
  *out = s;
  return true;
}

// Blend index and weight lanes of a skinned part's vertex: one bone, or the
// two blended by the vertex's place along the line between their rest
// positions (in the part node's space, where the rest pose leaves it).
std::array<float, 4> vertex_blend(const Model& model, const Part& part, const palette_slots_t& slots, const Vertex& vertex) {
  // The lanes are index, weight, index, weight, so bone k has its weight in lane 2k + 1;
  // build_tables reads it there when it sizes the bone boxes. With a single bone the second pair
  // repeats the slot at weight 0.
  const float first = float(slots[0]);
  if (part.bones.size() == 1) return {first, 1.0f, first, 0.0f};
  const std::array<float, 3> origin = node_rest_position(model, part.node);
  std::array<float, 3> a = node_rest_position(model, part.bones[0]), b = node_rest_position(model, part.bones[1]);
  // Projects the vertex on the line from the first bone to the second. With bones at x = 0 and x =
  // 4 and a vertex at x = 1, along is 4 and length2 is 16, so t is 0.25 and the weights are 0.75
  // and 0.25.
  float along = 0, length2 = 0;
  for (size_t k = 0; k < 3; ++k) {
    const float d = b[k] - a[k];
    along += (vertex.position[k] + origin[k] - a[k]) * d;
    length2 += d * d;
  }
  // Vertices beyond either end belong wholly to that end's bone. Two bones at one place have no
  // line between them, so the division is skipped and the first bone takes all the weight.
  const float t = length2 > 0 ? std::fmin(1.0f, std::fmax(0.0f, along / length2)) : 0.0f;
  return {first, 1.0f - t, float(slots[1]), t};
}

// A unit tangent across the normal, along the horizontal where it can be,
// stored as the normal-mapped shaders decode it: x moved into (0, 1] with
// its sign the handedness (+1), then y and z.
std::array<float, 4> stored_tangent(const float values[3]) {
  float t[3] = {values[2], 0.0f, -values[0]};  // up x n
  float len = std::sqrt(t[0] * t[0] + t[2] * t[2]);
  // A normal pointing almost straight up or down leaves no horizontal direction to normalise, so
  // the x axis stands in and the division below stays well defined.
  if (len < 1e-3f) t[0] = 1, t[2] = 0, len = 1;
  // The shift keeps x positive whatever the tangent's direction, leaving the sign free for the
  // handedness: -1 is stored as 2 / 2048, 0 as 1025 / 2048 and +1 as 1.
  return {(t[0] / len + 1025.0f / 1023.0f) * 1023.0f / 2048.0f, t[1] / len, t[2] / len, 0.0f};
}

// Writes one of three layouts, whose field order must follow the format rows in build_tables. The
// rim flag is tested first because such a part is textured as well, and both flags arrive set.
Bytes mesh_vertex_bytes(const Mesh& mesh, bool textured, bool rim) {
  Bytes b;
  for (const Vertex& v : mesh.vertices) {
    for (float f : v.position) put_f32(&b, f);
    if (rim) {
      for (float f : v.normal) put_f32(&b, f);
      for (float f : v.uv) put_f32(&b, f);
      for (float f : stored_tangent(v.normal)) put_f32(&b, f);
      continue;
    }
    if (textured) {
      for (float f : v.uv) put_f32(&b, f);
      continue;
    }
    for (float f : v.normal) put_f32(&b, f);
    put_u32(&b, v.colour);
  }
  return b;
}

// The first 28 bytes match the plain vertex; the four blend lanes follow at offset 28, where the
// skinned format row declares them.
Bytes skinned_vertex_bytes(const Model& model, const Part& part, const palette_slots_t& slots) {
  Bytes b;
  for (const Vertex& v : part.mesh.vertices) {
    for (float f : v.position) put_f32(&b, f);
    for (float f : v.normal) put_f32(&b, f);
    put_u32(&b, v.colour);
    for (float f : vertex_blend(model, part, slots, v)) put_f32(&b, f);
  }
  return b;
}

// The material's own row for the mesh material kinds: the colour map, and
// for the lit kind its shine, normal and specular maps and reflection.
Bytes textured_material_row(const Material& material) {
  // The rim kind takes only its two maps from the material; its specular colour and power are the
  // same for each such row.
  if (material.type == kRimType) {
    RimMaterialSource rim;
    rim.colour_map = material.texture;
    rim.normal_map = material.normal_map;
    rim.specular_rgba = 0xFF606060u;
    rim.specular_power = 24.0f;
    return rim_material_row_bytes(rim);
  }
  if (material.type == kLitType) {
    LitMaterialSource lit;
    lit.colour_map = material.texture;
    lit.normal_map = material.normal_map;
    lit.specular_map = material.specular_map;
    lit.specular_rgba = material.shine;
    // Without shine the power keeps the default of LitMaterialSource, so a shine_power set on a
    // dull material does not alter the row. That matters because rows of a shared asset are
    // compared byte by byte.
    if (material.shine) lit.specular_power = material.shine_power;
    if (material.reflect_strength > 0) {
      lit.reflection_mode = 1;  // the scroll layer
      lit.reflection_y = material.reflect_exponent;
      lit.reflection_z = material.reflect_strength;
    }
    return lit_material_row_bytes(lit);
  }
  UnlitMaterialSource unlit;
  unlit.colour_map = material.texture;
  return unlit_material_row_bytes(unlit);
}

// Centre and half extent of the vertices' box; the sphere around it.
void mesh_bounds(const Mesh& mesh, std::array<float, 4>* sphere, std::array<float, 4>* box_offset,
                 std::array<float, 4>* box_scale) {
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  for (const Vertex& v : mesh.vertices)
    for (int k = 0; k < 3; ++k) lo[k] = std::fmin(lo[k], v.position[k]), hi[k] = std::fmax(hi[k], v.position[k]);
  // Squared distances are compared and one root is taken at the end. The sphere shares the box's
  // centre: vertices from -1 to 3 on an axis give an offset of 1 and a half extent of 2 there.
  float r2 = 0;
  for (int k = 0; k < 3; ++k) {
    (*box_offset)[k] = (lo[k] + hi[k]) / 2;
    (*box_scale)[k] = (hi[k] - lo[k]) / 2;
  }
  for (const Vertex& v : mesh.vertices) {
    float d2 = 0;
    for (int k = 0; k < 3; ++k) d2 += (v.position[k] - (*box_offset)[k]) * (v.position[k] - (*box_offset)[k]);
    r2 = std::fmax(r2, d2);
  }
  *sphere = {(*box_offset)[0], (*box_offset)[1], (*box_offset)[2], std::sqrt(r2)};
  (*box_offset)[3] = 0;
  (*box_scale)[3] = 0;
}

}  // namespace

AssetKey model_key(const std::string& model) { return key_of("model", model); }
AssetKey model_link_key(const std::string& model) { return AssetKey{kModelLinkNamespace, manifest::hash_mul33(model)}; }
AssetKey shape_list_key(const std::string& model) { return key_of("collision_shapes", model); }
// Takes a name already hashed, the name half of a model's link key, so a model and its shapes are
// found under the same name in two namespaces.
AssetKey shape_link_key(uint32_t link_name) { return AssetKey{kShapesLinkNamespace, link_name}; }
AssetKey mesh_key(const std::string& model, uint32_t part) { return key_of("mesh", model + "/" + std::to_string(part)); }
// The part number is its index in the model's own list, not its place in the written order, so
// mesh and index data keys do not depend on the sorting by material.
AssetKey index_data_key(const std::string& model, uint32_t part) {
  return key_of("index_data", model + "/" + std::to_string(part));
}
// The model's name is part of the key, so two models using one material asset still get an
// instance each, while the asset's own row is shared.
AssetKey instance_key(const std::string& model, const std::string& material) {
  return key_of("material", model + "/" + material);
}
AssetKey vertex_format_key() { return key_of("vertex_format", "position_normal_colour"); }
AssetKey textured_format_key() { return key_of("vertex_format", "position_texcoord"); }
AssetKey rim_format_key() { return key_of("vertex_format", "position_normal_texcoord_tangent"); }
AssetKey skinned_format_key() { return key_of("vertex_format", "position_normal_colour_blend"); }
bool material_type_textured(uint32_t type) { return type == 47 || type == 50 || type == kRimType; }

bool build_tables(const std::vector<Model>& models, Tables* out, std::string* error) {
  // Everything is gathered in this local and copied to *out at the very end, so a failure part way
  // leaves the caller's tables as they were.
  Tables t;
  // Sized before the references below are taken, since a later growth of the vector would leave
  // them dangling. The position here is also the order in which the tables are printed.
  t.tables.resize(13);
  Tables::Table &formats = t.tables[0], &indices = t.tables[1], &meshes = t.tables[2], &instances = t.tables[3],
                &rows = t.tables[4], &links = t.tables[5], &lit_rows = t.tables[6], &unlit_rows = t.tables[7],
                &rim_rows = t.tables[8];
  formats.type = 11, indices.type = 13, meshes.type = 14, instances.type = 10, rows.type = 15, links.type = 44;
  lit_rows.type = 47, unlit_rows.type = 50, rim_rows.type = kRimType;
  Tables::Table &shape_rows = t.tables[9], &shape_links = t.tables[10];
  shape_rows.type = 23, shape_links.type = 40;
  Tables::Table& track_rows = t.tables[11];
  track_rows.type = 19;
  Tables::Table& burst_rows = t.tables[12];
  burst_rows.type = 24;
  // The textured materials' rows written so far, by asset key.
  struct WrittenMaterial {
    uint16_t type;
    Bytes row;
    std::string owner;  // model/material
  };
  std::map<std::pair<uint32_t, uint32_t>, WrittenMaterial> material_rows;
  Bytes format;
  if (!mesh_format_row_write({{kDeclFloat3, kVertexStride, 0, 0, kKindPosition, 0},
                              {kDeclFloat3, kVertexStride, 0, 12, kKindNormal, 0},
                              {kDeclColour, kVertexStride, 0, 24, kKindColour, 0}},
                             &format, error))
    return false;
  formats.keys.push_back(vertex_format_key());
  formats.rows.push_back(format);
  bool any_skinned = false;
  // The plain format is written regardless; the skinned, textured and rim formats get a row only
  // when some part or material calls for them.
  for (const Model& m : models)
    for (const Part& p : m.parts) any_skinned |= !p.bones.empty();
  if (any_skinned) {
    Bytes skinned;
    if (!mesh_format_row_write({{kDeclFloat3, kSkinnedStride, 0, 0, kKindPosition, 0},
                                {kDeclFloat3, kSkinnedStride, 0, 12, kKindNormal, 0},
                                {kDeclColour, kSkinnedStride, 0, 24, kKindColour, 0},
                                {kDeclFloat4, kSkinnedStride, 0, 28, kKindBlendIndices, 0}},
                               &skinned, error))
      return false;
    formats.keys.push_back(skinned_format_key());
    formats.rows.push_back(skinned);
  }
  bool any_textured = false, any_rim = false;
  for (const Model& m : models)
    for (const Material& mat : m.materials)
      any_textured |= material_type_textured(mat.type) && !material_carries_normals(mat),
          any_rim |= material_carries_normals(mat);
  if (any_textured) {
    Bytes textured;
    if (!mesh_format_row_write({{kDeclFloat3, kTexturedStride, 0, 0, kKindPosition, 0},
                                {kDeclFloat2, kTexturedStride, 0, 12, kKindTexcoord, 0}},
                               &textured, error))
      return false;
    formats.keys.push_back(textured_format_key());
    formats.rows.push_back(textured);
  }
  if (any_rim) {
    Bytes rim;
    if (!mesh_format_row_write({{kDeclFloat3, kRimStride, 0, 0, kKindPosition, 0},
                                {kDeclFloat3, kRimStride, 0, 12, kKindNormal, 0},
                                {kDeclFloat2, kRimStride, 0, 24, kKindTexcoord, 0},
                                {kDeclFloat4, kRimStride, 0, 32, kKindTangent, 0}},
                               &rim, error))
      return false;
    formats.keys.push_back(rim_format_key());
    formats.rows.push_back(rim);
  }

  for (const Model& m : models) {
    // The message may be *error itself, when a row writer's reason is passed on. The new text is
    // built in full before it is assigned, so the reason survives with the model's name in front.
    auto fail = [&](const std::string& message) {
      *error = "model " + m.name + ": " + message;
      return false;
    };
    // Where this model's own rows begin, to give them its reference.
    const size_t own_from[3] = {indices.rows.size(), meshes.rows.size(), rows.rows.size()};
    ModelSource src;
    for (const Node& n : m.nodes) {
      // Scaled, turned about z by the roll, then about y by the yaw.
      const double r = double(n.roll) * 3.14159265358979323846 / 180.0;
      const double y = double(n.yaw) * 3.14159265358979323846 / 180.0;
      const float c = float(std::cos(r)), sn = float(std::sin(r));
      const float cy = float(std::cos(y)), sy = float(std::sin(y));
      // Three rows of four, the offset last in each: scale first, then roll, then yaw. With a yaw
      // of 90 degrees, no roll and unit scale the rows begin (0, 0, 1), (0, 1, 0) and (-1, 0, 0),
      // so the node's +z comes to lie along +x and its +x along -z.
      src.nodes.push_back({cy * c * n.scale[0], -cy * sn * n.scale[1], sy * n.scale[2], n.at[0], sn * n.scale[0],
                           c * n.scale[1], 0, n.at[1], -sy * c * n.scale[0], sy * sn * n.scale[1], cy * n.scale[2],
                           n.at[2]});
      // Parents are stored one up, so that -1 for a root becomes 0 and node 0 becomes 1.
      src.parents.push_back(uint16_t(n.parent + 1));
      // The code finds the nodes it poses by their names' hashes.
      src.node_names.push_back(n.hash >= 0 ? uint32_t(n.hash) : manifest::hash_mul33(n.name));
    }
    // One source material is pushed for each of the model's, in order, because groups and parts
    // below refer to them by the same index.
    for (const Material& mat : m.materials) {
      ModelSourceMaterial sm;
      sm.render_layer = mat.layer;
      sm.asset_type = mat.type;
      sm.word = mat.word;
      sm.word0 = mat.state[0];
      sm.word1 = mat.state[1];
      sm.value_b = mat.part_flags;
      sm.key = instance_key(m.name, mat.name);
      src.materials.push_back(sm);
      instances.keys.push_back(sm.key);
      instances.rows.push_back(material_instance_row_bytes(mat.asset));
      if (material_type_textured(mat.type)) {
        // Models may share a material: its row is written once. Two
        // materials naming one asset with different rows or kinds would
        // draw through the other's instance, so that is refused.
        Bytes own_row = textured_material_row(mat);
        // The map receives a copy of own_row, which is still needed afterwards: for the comparison
        // when the asset is already there, and to be moved into the table when it is new.
        const auto [at, first] = material_rows.try_emplace(std::make_pair(mat.asset.ns, mat.asset.name),
                                                           WrittenMaterial{mat.type, own_row, m.name + "/" + mat.name});
        if (!first) {
          if (at->second.type != mat.type || at->second.row != own_row)
            return fail("material " + mat.name + ": its asset is " + at->second.owner + "'s, another material");
          continue;
        }
        Tables::Table& own = mat.type == 47 ? lit_rows : mat.type == kRimType ? rim_rows : unlit_rows;
        own.keys.push_back(mat.asset);
        own.rows.push_back(std::move(own_row));
      }
    }
    // Parts in material order, one group per material, so that the parts
    // of one material type follow each other.
    for (uint16_t mat = 0; mat < m.materials.size(); ++mat) {
      // A group opens at the material's first part, so a material without parts has none. Parts
      // with materials 1, 0, 1 are written in the order 1, 0, 2, with groups {0, 0} and {1, 1}:
      // the material, then its first place in the written order.
      bool group_open = false;
      for (uint32_t pi = 0; pi < m.parts.size(); ++pi) {
        const Part& p = m.parts[pi];
        if (p.material != mat) continue;
        if (!group_open) src.groups.push_back({mat, uint16_t(src.parts.size())}), group_open = true;
        // Checked ahead of the narrowing below: the primitive count is stored in 16 bits.
        if (p.mesh.vertices.size() > 0xFFFF || p.mesh.indices.size() > 0xFFFF || p.mesh.indices.size() / 3 > 0xFFFF)
          return fail("part " + std::to_string(pi) + " has too many vertices");
        MeshSource ms;
        ms.flags = kMeshIndexed;
        ms.primitive_type = kTriangleList;
        ms.primitive_count = uint16_t(p.mesh.indices.size() / 3);
        ms.vertex_count = uint32_t(p.mesh.vertices.size());
        ms.index_count = uint32_t(p.mesh.indices.size());
        // The same order of choice as in mesh_vertex_bytes: normals first, then texture, then
        // plain. The format and the stream have to come out of the same two flags.
        const bool rim = material_carries_normals(m.materials[mat]);
        const bool textured = material_type_textured(m.materials[mat].type);
        ms.format = rim ? rim_format_key() : textured ? textured_format_key() : vertex_format_key();
        ms.index_data = index_data_key(m.name, pi);
        ms.streams = {mesh_vertex_bytes(p.mesh, textured, rim)};
        int16_t skin = -1;
        if (!p.bones.empty()) {
          // Each bone node takes one slot of the model's single palette.
          palette_slots_t slots{0, 0};
          for (size_t k = 0; k < p.bones.size(); ++k) {
            // A bone already used by an earlier part keeps its slot; a new one goes at the end, so
            // its slot equals the old size. Slots run from 0 to 63, and a 65th distinct bone is
            // refused.
            size_t slot = 0;
            while (slot < src.bones.size() && src.bones[slot].node != p.bones[k]) ++slot;
            if (slot == src.bones.size()) {
              if (slot >= kMaxModelBones) return fail("more than " + std::to_string(kMaxModelBones) + " bones");
              ModelSourceBone bone;
              bone.node = p.bones[k];
              src.bones.push_back(bone);
            }
            slots[k] = uint16_t(slot);
          }
          // Each bone's box: the part's vertices it moves, about its node.
          const std::array<float, 3> origin = node_rest_position(m, p.node);
          for (size_t k = 0; k < p.bones.size(); ++k) {
            // The reference is taken only once all of this part's bones are in src.bones, as
            // another push_back could move them.
            ModelSourceBone& bone = src.bones[slots[k]];
            const std::array<float, 3> at = node_rest_position(m, p.bones[k]);
            float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
            // A box with some extent comes from an earlier part on the same bone, so the limits
            // start from it and the new vertices can only widen it.
            if (bone.half[0] > 0 || bone.half[1] > 0 || bone.half[2] > 0)
              for (int c = 0; c < 3; ++c) lo[c] = bone.centre[c] - bone.half[c], hi[c] = bone.centre[c] + bone.half[c];
            for (const Vertex& v : p.mesh.vertices) {
              // Vertices this bone has no weight on do not count. If that leaves none and there
              // was no earlier box, the limits stay inside out and the bone is left as it was.
              if (vertex_blend(m, p, slots, v)[2 * k + 1] <= 0.0f) continue;
              for (int c = 0; c < 3; ++c) {
                const float x = v.position[c] + origin[size_t(c)] - at[size_t(c)];
                lo[c] = std::fmin(lo[c], x), hi[c] = std::fmax(hi[c], x);
              }
            }
            if (lo[0] > hi[0]) continue;
            for (int c = 0; c < 3; ++c) bone.centre[c] = (lo[c] + hi[c]) / 2, bone.half[c] = (hi[c] - lo[c]) / 2;
          }
          // Bones override the layout chosen from the material: format and stream are replaced
          // together, and a skin of 0 instead of -1 ties the part to the model's one palette.
          ms.format = skinned_format_key();
          ms.flags |= uint8_t(p.bones.size() << kMeshSkinKindShift);
          ms.streams = {skinned_vertex_bytes(m, p, slots)};
          skin = 0;
        }
        mesh_bounds(p.mesh, &ms.sphere, &ms.box_offset, &ms.box_scale);
        Bytes row;
        if (!mesh_row_write(ms, &row, error)) return fail(*error);
        meshes.keys.push_back(mesh_key(m.name, pi));
        meshes.rows.push_back(row);
        indices.keys.push_back(index_data_key(m.name, pi));
        indices.rows.push_back(index_data_row_bytes(p.mesh.indices));
        // The mesh key goes in first, so that the part can name it by the last index of geometry.
        src.geometry.push_back(mesh_key(m.name, pi));
        src.parts.push_back({p.node, mat, uint16_t(src.geometry.size() - 1), skin, 0});
      }
    }
    // A single level of detail spans all nodes and all groups.
    src.levels = {{0, uint16_t(src.nodes.size()), 0, uint16_t(src.groups.size())}};
    src.has_bound = model_rest_sphere(m, &src.bound);
    Bytes row;
    if (!model_row_write(src, &row, error)) return fail(*error);
    rows.keys.push_back(model_key(m.name));
    rows.rows.push_back(row);
    Tables::Table* own[3] = {&indices, &meshes, &rows};
    for (size_t k = 0; k < 3; ++k) {
      // files and groups run parallel to rows, so they are stretched to the same length, and only
      // the rows this model added, from own_from on, receive its data file and group.
      own[k]->files.resize(own[k]->rows.size());
      own[k]->groups.resize(own[k]->rows.size());
      for (size_t r = own_from[k]; r < own[k]->rows.size(); ++r) own[k]->files[r] = m.data, own[k]->groups[r] = m.group;
    }
    // A link row holds nothing but the key of the model row, so the model's own link name and its
    // extra links all lead to one row.
    links.keys.push_back(model_link_key(m.name));
    links.rows.push_back(key_bytes(model_key(m.name)));
    for (const AssetKey& k : m.links) {
      links.keys.push_back(k);
      links.rows.push_back(key_bytes(model_key(m.name)));
    }
    if (!m.clips.empty()) {
      if (m.nodes.size() > kTrackMaxNodes) return fail("a model with tracks has at most 16 nodes");
      track_rows.keys.push_back(m.tracks_key);
      track_rows.rows.push_back(track_set_row(m));
    }
    // The shape list is written once and reached through a link row for each of the model's link
    // names.
    if (!m.shapes.records.empty()) {
      Bytes block;
      std::string why;
      if (!shape_block_write(m.shapes, &block, &why)) return fail("shape list: " + why);
      shape_rows.keys.push_back(shape_list_key(m.name));
      shape_rows.rows.push_back(block);
      shape_links.keys.push_back(shape_link_key(model_link_key(m.name).name));
      shape_links.rows.push_back(key_bytes(shape_list_key(m.name)));
      for (const AssetKey& k : m.links) {
        shape_links.keys.push_back(shape_link_key(k.name));
        shape_links.rows.push_back(key_bytes(shape_list_key(m.name)));
      }
    }
    // A centre alone is enough for a row, which then counts no items. Unlike shapes, bursts have
    // no link table, so the whole row is repeated under each link name.
    if (m.burst.has_centre || !m.burst.items.empty()) {
      const Bytes row = burst_row(m.burst);
      burst_rows.keys.push_back(burst_key(model_link_key(m.name).name));
      burst_rows.rows.push_back(row);
      for (const AssetKey& k : m.links) {
        burst_rows.keys.push_back(burst_key(k.name));
        burst_rows.rows.push_back(row);
      }
    }
  }
  *out = t;
  return true;
}

AssetKey burst_key(uint32_t link_name) { return AssetKey{kParticleBatchNamespace, link_name}; }

Bytes burst_row(const BurstItems& burst) {
  Bytes b;
  // The count fills one byte and is padded to 16; the centre and each offset take 16 bytes, and
  // the model link names follow at 4 each. With 3 items the names begin at 16 + 16 + 48 = 80, end
  // at 92, and the row is padded to 96.
  b.push_back(uint8_t(burst.items.size()));
  put_align(&b, 16);
  for (float f : burst.centre) put_f32(&b, f);
  put_f32(&b, 0.0f);
  for (const BurstItems::Item& item : burst.items) {
    for (float f : item.offset) put_f32(&b, f);
    put_f32(&b, 0.0f);
  }
  for (const BurstItems::Item& item : burst.items) put_u32(&b, model_link_key(item.model).name);
  put_align(&b, 16);
  return b;
}

Bytes track_set_row(const Model& model) {
  constexpr uint16_t kDefaultRef = 0x4000;
  constexpr size_t kClipBytes = 20;
  const size_t nodes = model.nodes.size();
  Bytes b;
  put_u16(&b, uint16_t(model.clips.size()));
  put_u16(&b, uint16_t(nodes));
  // Room for all clip heads is kept up front, since each holds the offset of data appended later.
  // With two clips the heads stand at 4 and 24 and the data begins at 44. Offsets count from the
  // start of the row.
  b.resize(4 + kClipBytes * model.clips.size());
  // Writes little-endian into space already reserved. It works by offset because b may move in
  // memory as it grows.
  auto poke_u32 = [&](size_t at, uint32_t value) {
    for (int k = 0; k < 4; ++k) b[at + size_t(k)] = uint8_t(value >> (8 * k));
  };
  for (size_t c = 0; c < model.clips.size(); ++c) {
    const TrackClip& clip = model.clips[c];
    const size_t head = 4 + kClipBytes * c;
    uint32_t rate_bits;
    std::memcpy(&rate_bits, &clip.rate, 4);
    poke_u32(head, clip.slot_name);
    poke_u32(head + 4, rate_bits);
    poke_u32(head + 8, clip.frames);
    poke_u32(head + 12, uint32_t(clip.channels.size()));
    put_align(&b, 4);
    poke_u32(head + 16, uint32_t(b.size()));
    // Nine entries per node, each the number of the channel driving that component, or the default
    // where none does: component 2 of node 1 is entry 11. A channel's node must be below the node
    // count and its component below 9; if two channels name the same entry, the later one stands.
    std::vector<uint16_t> refs(9 * nodes, kDefaultRef);
    for (size_t k = 0; k < clip.channels.size(); ++k)
      refs[9 * clip.channels[k].node + clip.channels[k].component] = uint16_t(k);
    for (uint16_t r : refs) put_u16(&b, r);
    // An odd number of nodes leaves the 18-byte groups two bytes short of a multiple of 4, and the
    // channel offsets that follow are 32-bit.
    put_align(&b, 4);
    const size_t offsets = b.size();
    b.resize(offsets + 4 * clip.channels.size());
    for (size_t k = 0; k < clip.channels.size(); ++k) {
      poke_u32(offsets + 4 * k, uint32_t(b.size()));
      // Each key covers the frames up to the next; the last one's up to
      // the clip's end, then one more key to move toward.
      const auto& keys = clip.channels[k].keys;
      // Entries are a count of further frames and a value. In a clip of 10 frames, keys at 0 and 4
      // give (3, v0), (5, v1) and the closing (0, v1); keys at 0 and 10 give (9, v0) and (0, v1),
      // the last key being its own closing entry.
      for (size_t i = 0; i < keys.size(); ++i) {
        const bool last = i + 1 == keys.size();
        if (last && keys[i].first == clip.frames) {
          put_u32(&b, 0);
          put_f32(&b, keys[i].second);
          break;
        }
        // The count is stored unsigned, so a channel's frames must rise strictly and stay within
        // the clip's length; two keys on one frame would have no count to store.
        const uint32_t until = last ? clip.frames : keys[i + 1].first;
        put_u32(&b, until - keys[i].first - 1);
        put_f32(&b, keys[i].second);
        if (last) {
          put_u32(&b, 0);
          put_f32(&b, keys[i].second);
        }
      }
    }
  }
  return b;
}

std::string tables_description(const Tables& tables, uint32_t ref) {
  std::string s;
  char line[64];
  for (const Tables::Table& t : tables.tables) {
    // A table without rows is left out altogether, so the fixed list of tables costs nothing in
    // the text.
    if (t.rows.empty()) continue;
    s += "  table " + std::to_string(t.type) + "\n";
    // Grouped rows follow the others, by group, so that each group is one run.
    auto group_of = [&](size_t row) { return row < t.groups.size() ? t.groups[row] : 0u; };
    std::vector<size_t> order(t.rows.size());
    for (size_t r = 0; r < order.size(); ++r) order[r] = r;
    // The sort must be stable to keep rows of one group in the order they were built. Rows without
    // a group count as 0 and come first.
    std::stable_sort(order.begin(), order.end(), [&](size_t first, size_t second) { return group_of(first) < group_of(second); });
    // After sorting the last row has the highest group, so it alone tells whether there are groups
    // at all.
    const bool grouped = !order.empty() && group_of(order.back()) != 0;
    for (size_t r : order) {
      const AssetKey& k = t.keys[r];
      std::snprintf(line, sizeof line, "    row 0x%08X 0x%08X", k.ns, k.name);
      s += line;
      if (group_of(r)) {
        std::snprintf(line, sizeof line, " name=hash:0x%08X", group_of(r));
        s += line;
      }
      s += "\n";
    }
    if (grouped) s += "    groups auto\n";
    s += "    column packed ref=" + std::to_string(ref) + " align=16\n";
    // Value lines carry no key, so they have to follow the same order as the row lines above.
    for (size_t r : order) {
      const Bytes& row = t.rows[r];
      // files may be shorter than rows, or empty, in the tables whose rows take no file of their
      // own; those values carry no in= and stay with the column's reference.
      const bool own = r < t.files.size() && !t.files[r].empty();
      s += own ? "      value in=" + t.files[r] + " hex:" : std::string("      value hex:");
      for (uint8_t b : row) {
        std::snprintf(line, sizeof line, "%02x", b);
        s += line;
      }
      s += "\n";
    }
    s += "    end\n  end\n";
  }
  return s;
}

}  // namespace model_builder
