// Model submission: the parts of one level of detail of a model become mesh
// parts, grouped by material type and handed to each type's operations,
// which emit the draw records. Posed instances share one node-matrix pass
// per instance. Main thread only; scratch comes from the bump arena and is
// given back before each call returns.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/anim/model_instances.h"

struct BonePalette;
struct MaterialTypeRecord;
struct PlaneGroup;

// One part ready for its material type (built in the arena).
struct MeshPart {
  const uint8_t* geometry;  // the part's geometry key inside the model row
  uint32_t part_value;
  uint8_t group_tag;
  uint8_t render_layer;  // material layers above 23 come from the pass-state bytes
  uint16_t part_index;   // position in the part table
  int16_t skin;          // negative: rigid
  uint8_t material_value_a;
  uint8_t material_value_b;
  uint8_t caller_flags;
  uint16_t asset_type;
  uint16_t material_value16;
  uint32_t material_word0;
  uint32_t material_word1;
  uint32_t material_word;
  uint32_t material_instance_word;  // the bound instance's word (0: none)
  Mat34 world;
  Mat34 previous_world;
};

// One placement of a run of parts. Flag byte 0 masks the passes each
// record takes part in; bytes 1 and 2 become the record's two instance
// flag bytes, whose XOR the kinds' submit functions read. A record's world
// matrix is the instance's world times the part's own.
struct alignas(16) PartInstance {
  uint8_t flags[3];
  uint8_t pad[13];
  Mat34 world;
  Mat34 previous_world;
};
static_assert(sizeof(PartInstance) == 112, "112-byte part instances");

// What a material type's part-run operation (6) receives. Without an
// instance list every part is drawn once where it stands (its own
// matrices, its caller flags as the pass mask).
struct PartRunArguments {
  const MeshPart* first;
  uint32_t count;
  uint32_t b;
  uint32_t a;
  const PartInstance* instances;
  uint32_t instance_count;
};
// The placement of part p for instance i: the part's matrices, or the
// instance's times the part's, and its pass mask (flag byte 0 AND the
// part's caller flags, 0 counting as all passes).
struct PartPlacement {
  Mat34 world;
  Mat34 previous_world;
  uint8_t pass_mask;
  uint8_t flags_a, flags_b;
};
// How many placements a run's arguments give each part (1 without a list).
uint32_t gfx_part_run_placements(const PartRunArguments& arguments);
void gfx_part_run_place(const PartRunArguments& arguments, const MeshPart& part, uint32_t instance,
                        PartPlacement* out);

// What the posed-instance operations (4 rigid, 5 skinned) receive. The node
// matrices are instance-major: instance i's matrix of the part's node is
// current[i * matrix_stride].
struct InstancePartArguments {
  const ModelInstanceRecord* instances;
  uint32_t count;
  const uint8_t* model;
  uint32_t part_index;
  uint32_t tag_bit;
  uint32_t flags;
  const Mat34* current;
  const Mat34* previous;
  uint32_t matrix_stride;
  const uint32_t* light_words;  // one per instance; null for rigid parts or models without light groups
  // Skinned parts: per instance its array of palette_count bone palettes
  // (null: the instance has none), and the part's index into it.
  const BonePalette* const* palettes;
  uint32_t palette_count;
  int32_t palette_index;
};

// The box of bounding routines: centre and half extent (lane 3 unused).
struct Aabb {
  Vec4 centre;
  Vec4 half;
};

// Layers from this one on are redirected to a pass-state byte.
constexpr uint8_t kFirstRedirectedLayer = 24;
constexpr uint8_t kRedirectedLayerBase = 20;

// Writes the mesh parts of a level; a part whose node, material, geometry or
// render layer is out of range is skipped. `pose` holds a local matrix per
// node of the model, null for the model's rest pose. Returns the count.
// `out` holds at least the model's part count.
uint32_t gfx_build_mesh_parts(const uint8_t* model, uint32_t level, MeshPart* out, const Mat34& world,
                              const Mat34* pose, uint8_t caller_flags);
// The same, skipping every group whose tag bit (tag, or 31 for larger tags)
// is set in the mask.
uint32_t gfx_build_mesh_parts_masked(const uint8_t* model, uint32_t level, MeshPart* out, const Mat34* pose,
                                     const Mat34& world, uint8_t caller_flags, uint32_t skip_mask);
// Hands each run of parts of one material type to that type's part-run
// operation; returns the last result (0 with no call). Parts of a type
// without a registered record or operation are passed over.
int gfx_submit_mesh_parts(uint32_t count, const MeshPart* parts, uint32_t first, void* context, uint32_t second);
// The same for instance_count placements of every part (see PartInstance);
// nothing is drawn for an empty list.
int gfx_submit_mesh_part_instances(uint32_t count, const MeshPart* parts, void* context,
                                   const PartInstance* instances, uint32_t instance_count);
// Builds a level with an identity world matrix and submits it.
int gfx_submit_model(void* context, const uint8_t* model, uint32_t level, uint32_t first, uint32_t second,
                     uint8_t caller_flags);
// Posed instances: per instance the node matrices of the level from its pose
// and world matrix (and again from its previous world matrix), then every
// part to its material type's rigid or skinned operation.
void gfx_submit_model_instances(uint32_t level, void* context, const uint8_t* model,
                                const ModelInstanceRecord* instances, uint32_t count, uint32_t flags);
// The same, giving the skinned operations each instance's array of
// palette_count bone palettes (null: no instance has any).
void gfx_submit_posed_model_instances(uint32_t level, void* context, const uint8_t* model,
                                      const ModelInstanceRecord* instances, uint32_t count, uint32_t flags,
                                      const BonePalette* const* palettes, uint32_t palette_count);
// The box around a posed skinned model, bone boxes scaled by `scale` and
// moved by bone_matrices[i] for bone i. An empty model gives the empty box.
void gfx_model_bone_bounds(const uint8_t* model, const Vec4& scale, Aabb* out, const Mat34* bone_matrices);
// The box's centre as a point, its half extent by |R|.
void gfx_transform_aabb(const Mat34& matrix, Aabb* out, const Aabb& box);
// True when the oriented box is not entirely outside one of the planes of
// the two groups (a view's outer-side plane groups).
bool gfx_box_in_frustum(const Mat34& box, const Vec4& sphere, const PlaneGroup planes[2]);
