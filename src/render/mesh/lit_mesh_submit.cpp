// The lit-mesh module's instances, emitters and the submission of whole
// model levels.
#include <cstring>

#include "core/memory/arena.h"
#include "data_tables/render/model_row.h"
#include "render/textures/builtin.h"
#include "render/mesh/lit_mesh.h"
#include "render/draw/model_submit.h"
#include "render/textures/ref.h"

namespace {

// One counter per lit asset type, indexed by the distance from the first type.
uint16_t g_lit_next_instance[3] = {1, 1, 1};

// One record of a part for an instance.
LitMeshRecord* lms_fill(LitMeshRecord* record, const MeshDrawData* mesh, const Mat34& world, const Mat34& previous,
                        DrawStateWords words, uint8_t material_flags, uint32_t material_word, uint8_t order,
                        uint16_t flag_mask) {
  // Fields not set below stay 0, among them the visibility bytes and the link to the next record.
  std::memset(static_cast<void*>(record), 0, sizeof *record);
  MeshLayerRecord& b = record->base;
  uint16_t flags = (words.lo >> 16 & 1) ? 6 : 4;
  if (material_flags & 3) flags |= 16;
  // A mask of 0 clears all the flags here, while in gfx_submit_lit_mesh an instance mask of 0
  // means no masking. 0xffff leaves them as they are.
  b.header.flags = uint16_t(flags & flag_mask);
  b.header.order = order;
  b.header.depth = 16;
  b.material_flags = material_flags;
  // The placement is the record's world already.
  b.world = world;
  b.previous_world = previous;
  // The call gets only the record and the mesh, so both matrices have to be in the record by now.
  gfx_fill_record_volume(&b, *mesh);
  // The material word carries three values: 0x01230502 is texture id 0x123, light slot 5 and kind
  // 2.
  b.words = DrawStateWords{words.lo, (words.hi & ~0x7ffu) | (material_word >> 16 & 0x7ffu)};
  b.mesh = mesh;
  record->kind = uint8_t(material_word);
  record->light_slot = uint8_t(material_word >> 8);
  return record;
}

}  // namespace

void gfx_reset_lit_mesh_numbers() {
  for (uint16_t& next : g_lit_next_instance) next = 1;
}

uint32_t gfx_lit_mesh_create_instance(MaterialInstance* instance, uint16_t asset_type, uint32_t material_word0,
                                      uint32_t material_word1, uint32_t material_kind, uint64_t texture_key,
                                      const AssetDatabase* db) {
  if (!instance || asset_type < kRecordLitMeshLightA || asset_type > kRecordLitMeshFaded) return 0;
  uint32_t kind = asset_type == kRecordLitMeshLightA ? 1 : asset_type == kRecordLitMeshLightB ? 2 : 3;
  uint32_t texture_id = 0;
  // Only the fade kind looks up a texture; without a database or a match the id stays 0.
  if (kind == 3 && db) {
    const TextureRef* ref = tex_row_texture(db, tex_find_by_key(db, texture_key));
    if (ref) texture_id = ref->table_index;
  }
  uint32_t layer = 255, high = 0;
  // On failure the layer is set to 255 again, whatever the call may have written to it.
  if (!gfx_pass_for_material(material_word0, material_word1, material_kind, &layer, &high)) layer = 255;
  uint16_t& next = g_lit_next_instance[asset_type - kRecordLitMeshLightA];
  instance->layer = uint8_t(layer);
  instance->value = 127;
  instance->number = next++;
  // The 16-bit counter wraps to 0 after 65535 and is moved on to 1, so 0 is never handed out as a
  // number.
  if (!next) next = 1;
  // Texture id 0x123 with kind 3 gives 0x01230003. The second byte, the light slot, is left 0 for
  // lms_submit to fill.
  instance->word = (texture_id & 0xffff) << 16 | kind;
  return instance->word;
}

int gfx_lit_mesh_emit_parts(const MaterialTypeRecord*, void*, void* arguments) {
  const auto* a = static_cast<const InstancePartArguments*>(arguments);
  const DrawClassRecord* cls = gfx_lit_mesh_class();
  if (!a || !a->instances || !a->count || !g_gfx_layers || cls->index >= kDrawClassCapacity) return 0;
  ModelMaterial m;
  const MeshDrawData* mesh = nullptr;
  uint32_t layer = 0;
  if (!gfx_resolve_emitted_part(*a, &m, &mesh, &layer)) return 0;
  // Sized for all instances; skipped ones leave unused room at the end, because the written
  // records stay packed.
  auto* records = static_cast<LitMeshRecord*>(gfx_alloc_draw_record(sizeof(LitMeshRecord) * a->count, 16));
  if (!records) return 0;
  uint32_t n = 0;
  for (uint32_t i = 0; i < a->count; i++) {
    if (a->instances[i].word & a->flags) continue;
    // The matrices are spaced by the stride: with a stride of 3, instance 2 reads entry 6 of both
    // arrays.
    LitMeshRecord* r = lms_fill(&records[n], mesh, a->current[i * a->matrix_stride],
                                a->previous[i * a->matrix_stride], {m.word0, m.word1}, m.value_b, m.word,
                                m.value_a, 0xffff);
    if (n) records[n - 1].base.header.next = &r->base.header;
    n++;
  }
  if (!n) return 0;
  records[n - 1].base.header.next = nullptr;
  gfx_link_record_batch(&g_gfx_layers[layer], cls, &records[0].base.header, &records[n - 1].base.header, n);
  return int(n);
}

int gfx_lit_mesh_submit_run(const MaterialTypeRecord*, void*, void* arguments) {
  const auto* a = static_cast<const PartRunArguments*>(arguments);
  const DrawClassRecord* cls = gfx_lit_mesh_class();
  if (!a || !a->first || !a->count || !g_gfx_layers || cls->index >= kDrawClassCapacity) return 0;
  // The number of placements is the same for the whole run, so each part drawn queues exactly that
  // many records.
  const uint32_t placements = gfx_part_run_placements(*a);
  if (placements == 0) return 0;
  int total = 0;
  for (uint32_t i = 0; i < a->count; i++) {
    const MeshPart& p = a->first[i];
    const MeshDrawData* mesh = gfx_mesh_for_geometry(p.geometry);
    uint32_t layer = 0;
    if (!mesh || !gfx_material_layer_index(p.render_layer, &layer)) continue;
    auto* records = static_cast<LitMeshRecord*>(gfx_alloc_draw_record(sizeof(LitMeshRecord) * placements, 16));
    // When memory runs out the run ends, but the parts linked before stay queued and are counted
    // in the result.
    if (!records) break;
    for (uint32_t n = 0; n < placements; n++) {
      PartPlacement at;
      gfx_part_run_place(*a, p, n, &at);
      // The placement's pass mask (the part's caller flags, the
      // instance's first flag byte) masks the record's flags.
      lms_fill(&records[n], mesh, at.world, at.previous_world, {p.material_word0, p.material_word1},
               p.material_value_b, p.material_word, p.material_value_a, at.pass_mask);
      if (n) records[n - 1].base.header.next = &records[n].base.header;
    }
    // Each part is linked as its own batch because parts can name different layers. The last
    // record's link is still null from the clearing in lms_fill.
    gfx_link_record_batch(&g_gfx_layers[layer], cls, &records[0].base.header, &records[placements - 1].base.header,
                          placements);
    total += int(placements);
  }
  return total;
}

namespace {

int lms_submit(const uint8_t* model, uint32_t level, const LitSubmitArguments* args, bool identity_layers) {
  ModelView v;
  if (!args || !v.open(model, ModelView::stated_size(model)) || level >= v.h.level_count || !v.h.part_count)
    return 0;
  // Opened before the part array is allocated and ended on return, so the array lasts until
  // gfx_submit_mesh_parts has used it.
  const ArenaScope scope;
  // Sized by the part count of the whole model, while n below counts only the parts built for this
  // level.
  auto* parts = static_cast<MeshPart*>(arena_alloc(sizeof(MeshPart) * v.h.part_count, 16));
  if (!parts) return 0;
  Mat34 identity;
  mat34_identity(&identity);
  const uint32_t n = gfx_build_mesh_parts(model, level, parts, identity, nullptr, 0);
  if (!n) return 0;
  for (uint32_t i = 0; i < n; i++) {
    MeshPart& p = parts[i];
    if (p.asset_type >= kRecordLitMeshLightA && p.asset_type <= kRecordLitMeshFaded) {
      const uint32_t kind = p.material_word & 0xff;
      // Only the second byte changes: with light slots 4, 7 and 9, kind 2 turns 0x01230002 into
      // 0x01230702. Another kind has no entry in the array and keeps its word.
      if (kind >= 1 && kind <= 3) p.material_word = (p.material_word & ~0xff00u) | uint32_t(args->light_slots[kind - 1]) << 8;
    }
    // This applies to parts of every type, not just the lit ones. For lit parts
    // gfx_lit_mesh_submit_run uses the 248 as the record's order.
    if (identity_layers) {
      p.render_layer = args->layer;
      p.material_value_a = 248;
    }
  }
  return gfx_submit_mesh_parts(n, parts, args->a, args->context, args->b);
}

}  // namespace

int gfx_submit_mesh(const uint8_t* model, uint32_t level, const LitSubmitArguments* args) {
  return lms_submit(model, level, args, false);
}

int gfx_submit_model_identity(const uint8_t* model, const LitSubmitArguments* args) {
  return lms_submit(model, 0, args, true);
}
