// The mesh material kinds' emitters: per posed model instance and bound
// part, one MeshDrawRecord in the frame's draw layer that the material's
// layer byte names, linked to the kind's class list. Main thread only.
#pragma once
#include <cstdint>

#include "render/mesh/layer.h"

struct MaterialTypeRecord;

// A mesh layer record (which the depth passes draw as it is) with what the
// kinds' submit functions and routines read besides.
struct alignas(16) MeshDrawRecord {
  MeshLayerRecord base;       // header flags: the passes the record takes part in
  uint8_t instance_flags_a;   // a ^ b: bit 1 flat colour, bit 2 lit uniform colour, bit 3 no normal map
  uint8_t instance_flags_b;
  uint16_t part_flags;        // the material's part flag byte
  uint64_t permutation_key;   // the part's key (high word 0)
  const void* material;       // the kind's instance
  uint16_t material_id;
};

// Passes of a record: 4, or with depth writes 6 (22 when the part flag
// byte has bit 0 or 1), plus 8 for part flag bit 2 when the key is lit with
// a colour map (lit kind) or lit at all (rim-light kind); the other kinds
// never add 8.
enum MatPassRule : uint8_t { MAT_PASS_LIT, MAT_PASS_RIM, MAT_PASS_PLAIN };
uint16_t mat_pass_flag_mask(uint32_t key, uint32_t state_word0, uint32_t state_word1, uint8_t part_flags,
                            MatPassRule rule = MAT_PASS_LIT);

// MaterialOpFn forms: rigid and skinned emitters take
// InstancePartArguments, part-run emitters PartRunArguments. Each returns
// the records emitted. A part whose model, material, mesh, layer (after the
// pass-state remap) or instance does not resolve emits nothing; so does a
// skinned part whose palette index is outside the instances' arrays, and an
// instance without a palette that holds the model's bones (at most 64).
// Skinned records carry the palette and are bounded by the posed bones.
int mat_lit_emit_rigid(const MaterialTypeRecord* type, void* context, void* arguments);
int mat_rim_emit_rigid(const MaterialTypeRecord* type, void* context, void* arguments);
int mat_emit_rigid(const MaterialTypeRecord* type, void* context, void* arguments);
int mat_lit_emit_skinned(const MaterialTypeRecord* type, void* context, void* arguments);
int mat_rim_emit_skinned(const MaterialTypeRecord* type, void* context, void* arguments);
int mat_emit_skinned(const MaterialTypeRecord* type, void* context, void* arguments);
int mat_lit_emit_part_run(const MaterialTypeRecord* type, void* context, void* arguments);
int mat_rim_emit_part_run(const MaterialTypeRecord* type, void* context, void* arguments);
int mat_emit_part_run(const MaterialTypeRecord* type, void* context, void* arguments);
