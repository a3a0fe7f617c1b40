// The row layout of a model (record type 15), shared by the content writer
// and the code that draws models. Little-endian; every offset is from the
// start of the row and is checked against the row's stated size before use.
//
//   0  u32 row size in bytes
//   4  u16 node count       6  u16 group count      8  u16 part count
//  10  u16 geometry count  12  u16 material count  14  u16 bone count
//  16  u8  level count (at most kModelMaxLevels)    17  u8 light-group count
//  18  u16 node base
//  20  u32 offset of the nodes' rest-pose local matrices (Mat34, 48 bytes, 16-aligned)
//  24  u32 offset of the node parents (u16 each: 0 a root, k node k - 1)
//  28  u32 offset of the groups ({u16 tag, u16 first part}; a group ends where the next begins)
//  32  u32 offset of the parts (12 bytes each, see ModelPart)
//  36  u32 offset of the geometry keys (8 bytes each)
//  40  u32 offset of the material entries (24 bytes each, see ModelMaterial)
//  44  u32 offset of the material keys (8 bytes each)
//  48  u32 offset of the light groups (8 bytes each, see ModelLightGroup)
//  52  u32 offset of the bones (32 bytes each, see ModelBone)
//  56  per level (4 of them) {u16 first node, u16 end node, u16 first group, u16 end group}
//  88  end of the header
//
// A row may end in its nodes' names: a table of u32 name hashes (hash_mul33
// of the node's name, one per node, 4-aligned) and, as the row's last eight
// bytes, {u32 offset of that table, u32 kModelNodeNamesTag}. Rows without
// the tag have no names; readers that ignore it see a longer row.
//
// A row may also carry its bounding sphere (model space, rest pose): its
// trailer's tag is then kModelNamesBoundTag, the sphere's four floats
// {centre x, y, z, radius} lie just before the trailer, and the names'
// offset may be 0 (no names).
#pragma once
#include <cstdint>
#include <cstring>

constexpr uint32_t kModelRowTypeId = 15;
constexpr uint32_t kModelHeaderSize = 88;
constexpr uint32_t kModelMaxLevels = 4;
constexpr uint32_t kModelNodeMatrixSize = 48;
constexpr uint32_t kModelPartSize = 12;
constexpr uint32_t kModelMaterialSize = 24;
constexpr uint32_t kModelKeySize = 8;
constexpr uint32_t kModelLightGroupSize = 8;
constexpr uint32_t kModelBoneSize = 32;
constexpr uint32_t kModelNodeNamesTag = 0x4d414e4eu;  // "NNAM"
constexpr uint32_t kModelNodeNamesTrailer = 8;
constexpr uint32_t kModelNamesBoundTag = 0x48505342u;  // "BSPH": names (or none) and the sphere
constexpr uint32_t kModelBoundSize = 16;
constexpr uint16_t kModelNoNode = 0xFFFF;

struct ModelHeader {
  uint32_t row_size;
  uint16_t node_count, group_count, part_count, geometry_count, material_count, bone_count;
  uint8_t level_count, light_group_count;
  uint16_t node_base;
  uint32_t nodes, parents, groups, parts, geometry_keys, materials, material_keys, light_groups, bones;
  struct Level {
    uint16_t first_node, end_node, first_group, end_group;
  } levels[kModelMaxLevels];
};
static_assert(sizeof(ModelHeader) == kModelHeaderSize);

struct ModelGroup {
  uint16_t tag;
  uint16_t first_part;
};

struct ModelPart {
  uint16_t node;       // index into the node table
  uint16_t material;   // index into the material entries
  uint16_t geometry;   // index into the geometry keys
  int16_t skin;        // negative: rigid
  uint32_t value;      // the part's permutation key, stored by the binding pass
};
static_assert(sizeof(ModelPart) == kModelPartSize);

struct ModelMaterial {
  uint32_t word0, word1;
  uint8_t value_a;
  uint8_t render_layer;
  uint16_t asset_type;  // the material type that draws the parts
  uint8_t value_b;
  uint8_t pad;
  uint16_t value16;
  uint32_t word;
  uint32_t instance_word;  // the bound instance's material word, stored by the binding pass (0: none)
};
static_assert(sizeof(ModelMaterial) == kModelMaterialSize);

// A light group: the lighting tables' entry and the scale of its words.
struct ModelLightGroup {
  uint16_t first_part, end_part;
  uint32_t table;
};
static_assert(sizeof(ModelLightGroup) == kModelLightGroupSize);

// A bone's local box: the node it follows, its centre and half extent.
struct ModelBone {
  uint16_t node;
  uint16_t pad;
  float centre[3];
  float half[3];
  uint32_t reserved;
};
static_assert(sizeof(ModelBone) == kModelBoneSize);

// Checked reading of a model row. valid() is false for a row too small for
// its header or whose tables or levels do not fit inside it or the counts.
struct ModelView {
  const uint8_t* row = nullptr;
  ModelHeader h{};
  uint32_t node_names = 0;  // offset of the name hashes; 0: the row names no nodes

  static bool table_fits(const ModelHeader& header, uint32_t offset, uint32_t count, uint32_t size) {
    if (count == 0) return true;
    return offset >= kModelHeaderSize && offset <= header.row_size && count <= (header.row_size - offset) / size;
  }

  // `available` is how many bytes the caller knows are readable at `data`.
  bool open(const uint8_t* data, uint32_t available) {
    row = nullptr;
    if (!data || available < kModelHeaderSize) return false;
    std::memcpy(&h, data, sizeof h);
    if (h.row_size < kModelHeaderSize || h.row_size > available || h.level_count > kModelMaxLevels) return false;
    if (!table_fits(h, h.nodes, h.node_count, kModelNodeMatrixSize) || (h.node_count && h.nodes % 16 != 0) ||
        !table_fits(h, h.parents, h.node_count, 2) || !table_fits(h, h.groups, h.group_count, 4) ||
        !table_fits(h, h.parts, h.part_count, kModelPartSize) ||
        !table_fits(h, h.geometry_keys, h.geometry_count, kModelKeySize) ||
        !table_fits(h, h.materials, h.material_count, kModelMaterialSize) ||
        !table_fits(h, h.material_keys, h.material_count, kModelKeySize) ||
        !table_fits(h, h.light_groups, h.light_group_count, kModelLightGroupSize) ||
        !table_fits(h, h.bones, h.bone_count, kModelBoneSize))
      return false;
    for (uint32_t l = 0; l < h.level_count; ++l) {
      const ModelHeader::Level& v = h.levels[l];
      if (v.first_node > v.end_node || v.end_node > h.node_count || v.first_group > v.end_group ||
          v.end_group > h.group_count)
        return false;
    }
    row = data;
    node_names = find_node_names();
    return true;
  }
  bool valid() const { return row != nullptr; }

  // The checks a row passes before it binds, beyond open(): every part's
  // node, material and geometry index inside its table; node parents that
  // name an earlier node (so a pose is one pass from the roots); groups'
  // first parts ascending and inside the part table; light groups' part
  // ranges and bones' nodes inside theirs. False names the first failure in
  // `what` when given.
  bool check_indices(const char** what = nullptr) const {
    const char* failed = nullptr;
    for (uint32_t i = 0; i < h.part_count && !failed; ++i) {
      const ModelPart p = part(i);
      if (p.node >= h.node_count) failed = "part node";
      else if (p.material >= h.material_count) failed = "part material";
      else if (p.geometry >= h.geometry_count) failed = "part geometry";
    }
    for (uint32_t i = 0; i < h.node_count && !failed; ++i)
      if (parent(i) > i) failed = "node parent";
    for (uint32_t g = 0; g < h.group_count && !failed; ++g) {
      const ModelGroup gr = group(g);
      if (gr.first_part > h.part_count || (g > 0 && gr.first_part < group(g - 1).first_part)) failed = "group";
    }
    for (uint32_t i = 0; i < h.light_group_count && !failed; ++i) {
      const ModelLightGroup lg = light_group(i);
      if (lg.first_part > lg.end_part || lg.end_part > h.part_count) failed = "light group";
    }
    for (uint32_t i = 0; i < h.bone_count && !failed; ++i)
      if (bone(i).node >= h.node_count) failed = "bone node";
    if (what) *what = failed;
    return failed == nullptr;
  }

  // The name table of the trailer, when the tag is there and the table lies
  // between the header and the trailer (a bad offset: no names).
  uint32_t find_node_names() const {
    if (h.node_count == 0 || h.row_size < kModelHeaderSize + kModelNodeNamesTrailer) return 0;
    uint32_t trailer[2];
    std::memcpy(trailer, row + h.row_size - kModelNodeNamesTrailer, sizeof trailer);
    uint32_t end = h.row_size - kModelNodeNamesTrailer;
    if (trailer[1] == kModelNamesBoundTag) {
      if (end < kModelHeaderSize + kModelBoundSize) return 0;
      end -= kModelBoundSize;  // the names end where the sphere begins
    } else if (trailer[1] != kModelNodeNamesTag) {
      return 0;
    }
    if (trailer[0] < kModelHeaderSize || trailer[0] > end || trailer[0] % 4 != 0 ||
        h.node_count > (end - trailer[0]) / 4)
      return 0;
    return trailer[0];
  }
  // The bounding sphere {centre x, y, z, radius} when the trailer carries
  // one whose values are finite and whose radius is not negative.
  bool bound_sphere(float out[4]) const {
    if (h.row_size < kModelHeaderSize + kModelBoundSize + kModelNodeNamesTrailer) return false;
    uint32_t tag;
    std::memcpy(&tag, row + h.row_size - 4, 4);
    if (tag != kModelNamesBoundTag) return false;
    float s[4];
    std::memcpy(s, row + h.row_size - kModelNodeNamesTrailer - kModelBoundSize, sizeof s);
    for (float v : s)
      if (!(v - v == 0.0f)) return false;
    if (s[3] < 0.0f) return false;
    std::memcpy(out, s, sizeof s);
    return true;
  }
  bool has_node_names() const { return node_names != 0; }
  // The name hash of node i (0 without names); callers check i.
  uint32_t node_name(uint32_t index) const { return node_names ? read<uint32_t>(node_names, index, 4) : 0; }
  // The first node with the name hash; kModelNoNode when none (or no names).
  uint16_t find_node(uint32_t name_hash) const {
    if (!node_names) return kModelNoNode;
    for (uint32_t i = 0; i < h.node_count; ++i)
      if (node_name(i) == name_hash) return static_cast<uint16_t>(i);
    return kModelNoNode;
  }

  // Rows know their size: the header's first word.
  static uint32_t stated_size(const uint8_t* data) {
    uint32_t size = 0;
    if (data) std::memcpy(&size, data, 4);
    return size;
  }

  template <typename T>
  T read(uint32_t table, uint32_t index, uint32_t size) const {
    T v;
    std::memcpy(&v, row + table + index * size, sizeof v);
    return v;
  }
  // Callers check the indices against the header's counts.
  ModelGroup group(uint32_t index) const { return read<ModelGroup>(h.groups, index, 4); }
  ModelPart part(uint32_t index) const { return read<ModelPart>(h.parts, index, kModelPartSize); }
  ModelMaterial material(uint32_t index) const { return read<ModelMaterial>(h.materials, index, kModelMaterialSize); }
  ModelBone bone(uint32_t index) const { return read<ModelBone>(h.bones, index, kModelBoneSize); }
  ModelLightGroup light_group(uint32_t index) const { return read<ModelLightGroup>(h.light_groups, index, kModelLightGroupSize); }
  uint16_t parent(uint32_t index) const { return read<uint16_t>(h.parents, index, 2); }
  const uint8_t* geometry_key(uint32_t index) const { return row + h.geometry_keys + index * kModelKeySize; }
  const uint8_t* material_key(uint32_t index) const { return row + h.material_keys + index * kModelKeySize; }
  // The rest-pose local matrices (16-aligned when the row is), null without nodes.
  const void* node_block() const { return h.node_count ? row + h.nodes : nullptr; }
  // The parts of group g run to the next group's first part (or the part count).
  uint32_t group_end_part(uint32_t green) const {
    uint32_t end = green + 1 < h.group_count ? group(green + 1).first_part : h.part_count;
    return end < h.part_count ? end : h.part_count;
  }
};
