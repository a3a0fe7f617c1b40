/*
 * Turns posed model instances and runs of mesh parts into draw records and links them, as one
 * batch per part, to the draw class of the kind that owns the type record. Each emitter resolves
 * what the records of a part have in common into one source, allocates the records in a block,
 * fills them in turn and chains them through their headers. The block joins its layer only after
 * its last record is filled, so the layer never holds a half-built chain. Lit, rim-light and plain
 * kinds share this path and differ only in the rule that picks the pass flags.
 */
#include "materials/emit.h"

#include <cmath>
#include <cstring>

#include "data_tables/render/model_row.h"
#include "materials/classes.h"
#include "materials/instances.h"
#include "materials/keys.h"
#include "render/draw/model_submit.h"
#include "render/draw/records.h"
#include "render/mesh/material_emit.h"

using namespace matkey;

namespace {

constexpr uint32_t kStateDepthWrite = 1u << 16;
// These are bit sets: 6 is 4 with 2 added, and 22 is 6 with 16 added. 8 is in none of the three,
// so it can be or-ed onto each of them.
constexpr uint16_t kPassBase = 4, kPassDepth = 6, kPassDepthCull = 22, kPassLitMask = 8;

// What the records of one part share. It is resolved once before the loop over instances or
// placements; in part runs pass_flags is set again for each placement.
struct EmitSource {
  const MeshDrawData* mesh;
  DrawStateWords words;
  uint8_t order;
  uint8_t part_flags;
  uint32_t key;
  uint32_t vertex_kind;
  const void* instance;
  uint16_t pass_flags;
};

// Clearing first matters because draw-record memory is not otherwise initialised here: it leaves
// the next link, the palette and both instance flag bytes at zero for callers that do not set
// them. The world is stored before the volume is computed, since the bounds are taken through it.
void emit_fill(MeshDrawRecord* record, const EmitSource& source, const Mat34& world, const Mat34& previous) {
  std::memset(static_cast<void*>(record), 0, sizeof *record);
  MeshLayerRecord& b = record->base;
  b.header.flags = source.pass_flags;
  b.header.order = source.order;
  b.header.depth = 16;
  b.material_flags = source.part_flags;
  b.vertex_kind = source.vertex_kind;
  // The placement is the record's world already.
  b.world = world;
  b.previous_world = previous;
  gfx_fill_record_volume(&b, *source.mesh);
  b.words = source.words;
  b.mesh = source.mesh;
  record->part_flags = source.part_flags;
  record->permutation_key = source.key;
  record->material = source.instance;
  record->material_id = mat_instance_id(source.instance);
}

// The palette of instance i for a skinned part: null (the instance emits
// nothing) without one, or when its bone count is outside what the
// palette registers hold or below the model's bones, which the bounds read.
const BonePalette* emit_palette(const InstancePartArguments& arguments, uint32_t index, uint32_t model_bones) {
  const BonePalette* set = arguments.palettes ? arguments.palettes[index] : nullptr;
  if (!set) return nullptr;
  const BonePalette* p = &set[arguments.palette_index];
  // The negative test has to come before the cast, because a bone count of -1 would become a huge
  // unsigned number and pass the comparison with the model's bones.
  if (!p->rows || p->bone_count < 0 || p->bone_count > kMaxPaletteBones || uint32_t(p->bone_count) < model_bones)
    return nullptr;
  return p;
}

// The bounds of a skinned record: the box of the posed bones (in the
// node's space) through the record's world.
void emit_skinned_volume(MeshDrawRecord* record, const uint8_t* model, const BonePalette& palette) {
  // Runs after emit_fill, whose mesh and world it reads and whose rest-pose volume it replaces.
  // The posed box goes into a local copy of the mesh data, so the shared mesh keeps its own
  // bounds. The sphere encloses the box: half extents 3, 4 and 12 give a radius of 13. The record
  // keeps a pointer to the caller's palette, which must therefore outlive the record.
  Aabb box;
  gfx_model_bone_bounds(model, Vec4{1, 1, 1, 0}, &box, reinterpret_cast<const Mat34*>(palette.rows));
  MeshDrawData posed = *record->base.mesh;
  const float radius = std::sqrt(box.half.x * box.half.x + box.half.y * box.half.y + box.half.z * box.half.z);
  posed.sphere = Vec4{box.centre.x, box.centre.y, box.centre.z, radius};
  posed.box_offset = box.centre;
  posed.box_scale = box.half;
  gfx_fill_record_volume(&record->base, posed);
  record->base.palette = &palette;
}

// Rigid and skinned parts of posed instances: a record per instance that
// the skip mask passes (and, skinned, that has a usable palette).
int emit_posed(const MaterialTypeRecord* type, void* arguments, MatPassRule rule, bool skinned) {
  const auto* a = static_cast<const InstancePartArguments*>(arguments);
  const MaterialClass* c = mat_class_of_type(type);
  if (!a || !c || !a->instances || !a->count || !g_gfx_layers || c->draw.index >= kDrawClassCapacity) return 0;
  // Checked once here because emit_palette indexes each instance's palette array with this value
  // and does not test it again.
  if (skinned && (a->palette_index < 0 || uint32_t(a->palette_index) >= a->palette_count)) return 0;
  ModelMaterial m;
  EmitSource s{};
  uint32_t layer = 0;
  if (!gfx_resolve_emitted_part(*a, &m, &s.mesh, &layer)) return 0;
  ModelView v;
  if (!v.open(a->model, ModelView::stated_size(a->model))) return 0;
  s.key = v.part(a->part_index).value;
  s.vertex_kind = s.key & kVertexKindMask;
  s.instance = mat_instance_of_word(m.instance_word);
  if (!s.instance) return 0;
  s.words = DrawStateWords{m.word0, m.word1};
  s.order = m.value_a;
  s.part_flags = m.value_b;
  s.pass_flags = mat_pass_flag_mask(s.key, m.word0, m.word1, m.value_b, rule);
  // Sized for the case that no instance is skipped; the unused tail is given back after the loop.
  auto* records = static_cast<MeshDrawRecord*>(gfx_alloc_draw_record(sizeof(MeshDrawRecord) * a->count, 16));
  if (!records) return 0;
  uint32_t n = 0;
  for (uint32_t i = 0; i < a->count; i++) {
    // One bit in common between the instance's word and the argument flags is enough to skip the
    // instance.
    if (a->instances[i].word & a->flags) continue;
    const BonePalette* palette = skinned ? emit_palette(*a, i, v.h.bone_count) : nullptr;
    if (skinned && !palette) continue;
    // i walks the caller's arrays and n the kept records, so they drift apart after a skip. The
    // stride counts array elements: with a stride of 2, instance 3 reads element 6 of both matrix
    // arrays.
    emit_fill(&records[n], s, a->current[i * a->matrix_stride], a->previous[i * a->matrix_stride]);
    if (palette) emit_skinned_volume(&records[n], a->model, *palette);
    if (n) records[n - 1].base.header.next = &records[n].base.header;
    n++;
  }
  // The records of skipped instances go back to the region.
  if (n < a->count) gfx_release_draw_records_from(&records[n]);
  if (!n) return 0;
  gfx_link_record_batch(&g_gfx_layers[layer], &c->draw, &records[0].base.header, &records[n - 1].base.header, n);
  return int(n);
}

// Runs of parts: per part one record for each placement the arguments
// give, consecutive and linked in order, appended to the part's layer at
// once.
int emit_part_run(const MaterialTypeRecord* type, void* arguments, MatPassRule rule) {
  const auto* a = static_cast<const PartRunArguments*>(arguments);
  const MaterialClass* c = mat_class_of_type(type);
  if (!a || !c || !a->first || !a->count || !g_gfx_layers || c->draw.index >= kDrawClassCapacity) return 0;
  const uint32_t placements = gfx_part_run_placements(*a);
  if (placements == 0) return 0;
  int total = 0;
  for (uint32_t i = 0; i < a->count; i++) {
    const MeshPart& p = a->first[i];
    EmitSource s{};
    s.mesh = gfx_mesh_for_geometry(p.geometry);
    s.instance = mat_instance_of_word(p.material_instance_word);
    uint32_t layer = 0;
    // A part that does not resolve is passed over and the run goes on with the next one.
    if (!s.mesh || !s.instance || !gfx_material_layer_index(p.render_layer, &layer)) continue;
    s.key = p.part_value;
    s.words = DrawStateWords{p.material_word0, p.material_word1};
    s.order = p.material_value_a;
    s.part_flags = p.material_value_b;
    const uint16_t mask = mat_pass_flag_mask(p.part_value, p.material_word0, p.material_word1, p.material_value_b, rule);
    auto* records = static_cast<MeshDrawRecord*>(gfx_alloc_draw_record(sizeof(MeshDrawRecord) * placements, 16));
    // Running out of record memory ends the run, but the parts linked before it stay in their
    // layers and are counted in the result.
    if (!records) break;
    for (uint32_t n = 0; n < placements; n++) {
      PartPlacement at;
      gfx_part_run_place(*a, p, n, &at);
      // A placement can only take passes away: a part mask of 6 with a placement mask of 4 leaves
      // 4.
      s.pass_flags = uint16_t(mask & at.pass_mask);
      emit_fill(&records[n], s, at.world, at.previous_world);
      records[n].instance_flags_a = at.flags_a;
      records[n].instance_flags_b = at.flags_b;
      if (n) records[n - 1].base.header.next = &records[n].base.header;
    }
    gfx_link_record_batch(&g_gfx_layers[layer], &c->draw, &records[0].base.header,
                          &records[placements - 1].base.header, placements);
    total += int(placements);
  }
  return total;
}

}  // namespace

// Depth writes are read from state word 0 alone. For example, with depth writes on and part flags
// 5, bit 0 selects 22 and bit 2 asks for the extra pass; under the lit rule, a key with sun light
// and a colour map but no light-colour map then gives 30. The same part under the plain rule stays
// at 22.
uint16_t mat_pass_flag_mask(uint32_t key, uint32_t w0, uint32_t, uint8_t part_flags, MatPassRule rule) {
  uint16_t c = kPassBase;
  if (w0 & kStateDepthWrite) c = (part_flags & 3) ? kPassDepthCull : kPassDepth;
  if (part_flags & 4) {
    const bool lit_textured = (key & kColourMap) && (key & kSunLight) && !(key & kLightColourMap);
    if ((rule == MAT_PASS_LIT && lit_textured) || (rule == MAT_PASS_RIM && (key & kSunLight))) c |= kPassLitMask;
  }
  return c;
}

// The emitters from here on only choose the rule and the skinned switch. The arguments pointer is
// cast unchecked, so each must be entered for the operation whose argument struct it expects.
int mat_lit_emit_rigid(const MaterialTypeRecord* type, void*, void* arguments) {
  return emit_posed(type, arguments, MAT_PASS_LIT, false);
}
int mat_rim_emit_rigid(const MaterialTypeRecord* type, void*, void* arguments) {
  return emit_posed(type, arguments, MAT_PASS_RIM, false);
}
int mat_emit_rigid(const MaterialTypeRecord* type, void*, void* arguments) {
  return emit_posed(type, arguments, MAT_PASS_PLAIN, false);
}
int mat_lit_emit_skinned(const MaterialTypeRecord* type, void*, void* arguments) {
  return emit_posed(type, arguments, MAT_PASS_LIT, true);
}
int mat_rim_emit_skinned(const MaterialTypeRecord* type, void*, void* arguments) {
  return emit_posed(type, arguments, MAT_PASS_RIM, true);
}
int mat_emit_skinned(const MaterialTypeRecord* type, void*, void* arguments) {
  return emit_posed(type, arguments, MAT_PASS_PLAIN, true);
}
// Part runs read PartRunArguments, not the struct of the rigid and skinned emitters above, so the
// two sorts cannot be swapped in a type record.
int mat_lit_emit_part_run(const MaterialTypeRecord* type, void*, void* arguments) {
  return emit_part_run(type, arguments, MAT_PASS_LIT);
}
int mat_rim_emit_part_run(const MaterialTypeRecord* type, void*, void* arguments) {
  return emit_part_run(type, arguments, MAT_PASS_RIM);
}
int mat_emit_part_run(const MaterialTypeRecord* type, void*, void* arguments) {
  return emit_part_run(type, arguments, MAT_PASS_PLAIN);
}
