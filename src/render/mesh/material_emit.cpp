/*
 * Turns a model part and an instance into what a draw record needs, and hands finished records to
 * a draw layer. A part is resolved to its material, mesh and layer; the world matrices then carry
 * the mesh's sphere and box into world space, and a finished chain of records is joined to the
 * list of its draw class. The geometry resolver is the only state kept here, and the mesh lookups
 * go through it.
 */
#include "render/mesh/material_emit.h"

#include <cmath>

#include "data_tables/render/model_row.h"
#include "render/draw/items.h"
#include "render/draw/model_submit.h"
#include "render/device/state_shadow.h"
#include "render/mesh/layer.h"
#include "render/mesh/mesh_records.h"

namespace {

MeshGeometryFn g_geometry_resolver = gfx_find_mesh_geometry;

}  // namespace

void gfx_set_mesh_geometry_resolver(MeshGeometryFn fn) { g_geometry_resolver = fn; }

const MeshDrawData* gfx_mesh_for_geometry(const uint8_t* key) {
  return g_geometry_resolver && key ? g_geometry_resolver(key) : nullptr;
}

void gfx_fill_record_bounds(MeshLayerRecord* record, const Mat34& instance, const Mat34& instance_previous,
                            const Mat34& part_world, const Mat34& part_previous, const MeshDrawData& mesh) {
  mat34_mul(instance, part_world, &record->world);
  mat34_mul(instance_previous, part_previous, &record->previous_world);
  gfx_fill_record_volume(record, mesh);
}

// Reads record->world, so the matrix must be filled before this call.
void gfx_fill_record_volume(MeshLayerRecord* record, const MeshDrawData& mesh) {
  const Mat34& w = record->world;
  const Vec4& c = mesh.sphere;
  float longest = 0;
  // The columns of the 3x3 part are the world's axes; axis lengths 1, 2 and 3 with a mesh radius
  // of 5 give a radius of 15.
  for (int axis = 0; axis < 3; axis++) {
    float s = 0;
    for (int row = 0; row < 3; row++) s += (&w.r[row].x)[axis] * (&w.r[row].x)[axis];
    longest = std::fmax(longest, std::sqrt(s));
  }
  record->sphere = Vec4{w.r[0].x * c.x + w.r[0].y * c.y + w.r[0].z * c.z + w.r[0].w,
                   w.r[1].x * c.x + w.r[1].y * c.y + w.r[1].z * c.z + w.r[1].w,
                   w.r[2].x * c.x + w.r[2].y * c.y + w.r[2].z * c.z + w.r[2].w, c.w * longest};
  Mat34 local = {};
  local.r[0] = Vec4{mesh.box_scale.x, 0, 0, mesh.box_offset.x};
  local.r[1] = Vec4{0, mesh.box_scale.y, 0, mesh.box_offset.y};
  local.r[2] = Vec4{0, 0, mesh.box_scale.z, mesh.box_offset.z};
  mat34_mul(w, local, &record->box);
}

bool gfx_resolve_emitted_part(const InstancePartArguments& arguments, ModelMaterial* material, const MeshDrawData** mesh,
                              uint32_t* layer) {
  ModelView v;
  if (!v.open(arguments.model, ModelView::stated_size(arguments.model)) || arguments.part_index >= v.h.part_count) return false;
  const ModelPart part = v.part(arguments.part_index);
  // Past this check *material and *mesh are written even when the part has no mesh or layer, so
  // they count only if the result is true.
  if (part.material >= v.h.material_count || part.geometry >= v.h.geometry_count) return false;
  *material = v.material(part.material);
  *mesh = gfx_mesh_for_geometry(v.geometry_key(part.geometry));
  return *mesh && gfx_material_layer_index(material->render_layer, layer);
}

bool gfx_material_layer_index(uint8_t byte, uint32_t* layer) {
  uint32_t n = byte;
  if (n >= kDrawLayers) {
    // Byte 30, for example, reads pass-state byte 10, and the value found there must itself be a
    // layer number.
    const uint32_t entry = n - 20;
    if (entry >= kPassStateBytes) return false;
    n = reinterpret_cast<const uint8_t*>(&g_gfx_pass_state)[entry];
  }
  if (n >= kDrawLayers) return false;
  *layer = n;
  return true;
}

// The count grows by value as given, so value must be the length of the chain and last its final
// record.
void gfx_link_record_batch(DrawLayer* layer, const DrawClassRecord* cls, DrawRecord* first, DrawRecord* last,
                           uint32_t value) {
  if (!layer || !cls || !first || !value || cls->index >= kDrawClassCapacity) return;
  DrawRecordList& list = layer->lists[cls->index];
  // The region's memory holds last frame's bytes: the batch ends here.
  last->next = nullptr;
  if (list.last) list.last->next = first;
  else list.first = first;
  list.last = last;
  list.count += value;
}

Mat34 gfx_fold_mesh_decode(const Mat34& world, const MeshDrawData& mesh) {
  Mat34 out;
  const Vec4& o = mesh.decode_offset;
  for (int r = 0; r < 3; r++) {
    const Vec4& row = world.r[r];
    // With row (2, 0, 0, 1), scale 0.5 and offset 3 this gives x 1 and w 7: a stored 4 lands on
    // 11, as decoding it to 5 first would.
    out.r[r] = Vec4{row.x * mesh.decode_scale.x, row.y * mesh.decode_scale.y, row.z * mesh.decode_scale.z,
                    row.x * o.x + row.y * o.y + row.z * o.z + row.w};
  }
  return out;
}
