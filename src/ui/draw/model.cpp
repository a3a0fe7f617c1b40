#include "ui/draw/model.h"

#include <cstring>

#include "data_tables/render/model_row.h"
#include "generated/content_ids.h"
#include "render/device/vertex_format.h"
#include "render/draw/model_submit.h"
#include "render/mesh/layer.h"
#include "render/mesh/material_emit.h"
#include "render/shaders/proshade_effect.h"
#include "ui/draw/items.h"

namespace {

// A flat body: both colour ranges and the edge range are one white, the
// motion texture and the glow are weighted 0, and alpha is full across a
// rectangle far larger than any UI model.
ProShadeDefinition make_flat_definition() {
  ProShadeDefinition d = {};
  d.size[0] = 1.0f;
  d.size[8] = 1.0e4f;
  for (int i = 2; i < 18; ++i) d.colour[i] = 1.0f;
  return d;
}

const ProShadeDefinition kUiFlatDefinition = make_flat_definition();
const ProShadeEffect kUiFlatEffect = {&kUiFlatDefinition, 0.0, 0, {-1.0e3f, -1.0e3f, 1.0e3f, 1.0e3f}};

// Parts of the lit-mesh materials carry designed vertex colours: the
// interface's white key light shades them. Others keep the flat colour.
const Vec4 kUiKeyLight = {1.0f, 1.0f, 1.0f, 1.0f};
// A mesh without vertex colours reads them as black: it keeps the flat colour.
bool model_part_lit(const MeshPart& part, const MeshDrawData& mesh) {
  return part.asset_type >= kRecordLitMeshLightA && part.asset_type <= kRecordLitMeshFaded &&
         gfx_vertex_format_has_element(mesh.vertex_format, VTX_COLOR);
}

// The part's words: its material's kept bits (0-3 and 21-31 of the first,
// all but bit 31 of the second) with the caller's ORed in.
DrawStateWords model_part_words(const MeshPart& part, uint32_t state, uint32_t state2) {
  return DrawStateWords{(part.material_word0 & 0xffe0000fu) | state, (part.material_word1 & 0x7fffffffu) | state2};
}

}  // namespace

const ProShadeEffect* ui_default_model_effect() { return &kUiFlatEffect; }

UiModelTarget ui_model_target(int32_t ui_layer, uint32_t state) {
  if (ui_layer == kUiPointerLayer)
    return UiModelTarget{kUiPointerItemLayer, 20, kUiPointerSortLayer, kUiFixedModelKind, !(state & kUiModelSceneBit)};
  if (state & kUiModelSceneBit) {
    const uint32_t layer = ui_layer == -1 ? 2 : 1;
    return UiModelTarget{layer, layer, kUiSceneModelSortLayer, kUiFixedModelKind, false};
  }
  UiModelTarget t{};
  uint8_t overlay = 0;
  const int32_t n = ui_resolve_draw_layer(ui_layer, &t.mesh_layer, &t.item_layer, &overlay);
  // Sort layers are a byte: UI layers past 25 share the last one.
  const int32_t sort = kUiModelSortBase + 5 * n;
  t.sort_layer = uint8_t(sort < 255 ? sort : 255);
  t.kind = kUiModelKind;
  t.queue_meshes = true;
  return t;
}

ArenaMark ui_draw_posed_model(int32_t ui_layer, const uint8_t* model, uint32_t state, uint32_t state2,
                              const Mat34& world, const Vec4& colour, const Mat34* bones) {
  return ui_draw_posed_model_to(ui_model_target(ui_layer, state), model, state, state2, world, colour, bones);
}

ArenaMark ui_draw_posed_model_to(const UiModelTarget& target, const uint8_t* model, uint32_t state, uint32_t state2,
                                 const Mat34& world, const Vec4& colour, const Mat34* bones) {
  ModelView v;
  if (!g_gfx_layers || !v.open(model, ModelView::stated_size(model)) || v.h.part_count == 0 || v.h.level_count == 0)
    return nullptr;
  if (target.item_layer >= kDrawLayers || target.mesh_layer >= kDrawLayers || target.sort_layer == 0) return nullptr;
  // The posed-model class is the ProShade material's: a screen whose content
  // loads no ProShade material (the front end's) has not registered it yet.
  if (gfx_proshade_class()->index >= kDrawClassCapacity) gfx_proshade_register();
  const ArenaMark mark = arena_mark();
  auto* parts = static_cast<MeshPart*>(arena_alloc(sizeof(MeshPart) * v.h.part_count, 16));
  auto* meshes = static_cast<const MeshDrawData**>(arena_alloc(sizeof(MeshDrawData*) * v.h.part_count, 8));
  uint32_t n = 0;
  const uint32_t built = gfx_build_mesh_parts(model, 0, parts, world, bones, 0);
  for (uint32_t i = 0; i < built; ++i) {
    const MeshDrawData* mesh = gfx_mesh_for_geometry(parts[i].geometry);
    if (!mesh) continue;
    parts[n] = parts[i];
    meshes[n++] = mesh;
  }
  auto* records = n ? static_cast<ProShadeRecord*>(gfx_alloc_draw_record(sizeof(ProShadeRecord) * n, 16)) : nullptr;
  auto* tint = records ? static_cast<Vec4*>(gfx_alloc_draw_record(sizeof(Vec4), 16)) : nullptr;
  if (!records || !tint) {
    arena_restore(mark);
    return nullptr;
  }
  if (target.queue_meshes) {
    gfx_queue_mesh_layer_records(n, parts, meshes, &g_gfx_layers[target.mesh_layer],
                                 uint8_t(target.sort_layer - 1));
  }
  *tint = colour;
  for (uint32_t i = 0; i < n; ++i) {
    ProShadeRecord* r = &records[i];
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    r->base.header.flags = target.kind;
    r->base.header.order = target.sort_layer;
    r->base.header.depth = 16;
    r->base.world = parts[i].world;
    r->base.previous_world = parts[i].world;
    gfx_fill_record_volume(&r->base, *meshes[i]);
    r->base.words = model_part_words(parts[i], state, state2);
    r->base.mesh = meshes[i];
    r->effect = ui_default_model_effect();
    r->colour = tint;
    r->light = model_part_lit(parts[i], *meshes[i]) ? &kUiKeyLight : nullptr;
    if (i) records[i - 1].base.header.next = &r->base.header;
  }
  gfx_link_record_batch(&g_gfx_layers[target.item_layer], gfx_proshade_class(), &records[0].base.header,
                        &records[n - 1].base.header, n);
  arena_restore(mark);
  return mark;
}

bool ui_read_pose_frame(const UiPoseData& pose, uint32_t node_count, Mat34* out) {
  if (!pose.bytes || pose.size < 2) return false;
  uint16_t frames = 0;
  std::memcpy(&frames, pose.bytes, 2);
  // The offset table itself must lie inside the data.
  if (pose.frame >= frames || 2u + 2u * uint32_t(frames) > pose.size) return false;
  uint16_t offset = 0;
  std::memcpy(&offset, pose.bytes + 2 + 2 * pose.frame, 2);
  const uint64_t end = uint64_t(offset) + uint64_t(node_count) * kModelNodeMatrixSize;
  if (end > pose.size) return false;
  for (uint32_t i = 0; i < node_count; ++i) mat34_copy_from(&out[i], pose.bytes + offset + i * kModelNodeMatrixSize);
  return true;
}

ArenaMark ui_draw_model_frame(const uint8_t* model, const Mat34& world, int32_t ui_layer, uint32_t state,
                              uint32_t state2, const Vec4& colour, const UiPoseData& pose) {
  ModelView v;
  if (!v.open(model, ModelView::stated_size(model))) return nullptr;
  const ArenaMark mark = arena_mark();
  auto* bones = static_cast<Mat34*>(arena_alloc(sizeof(Mat34) * (v.h.node_count + 1u), 16));
  if (!ui_read_pose_frame(pose, v.h.node_count, bones)) {
    arena_restore(mark);
    return nullptr;
  }
  const ArenaMark built = ui_draw_posed_model(ui_layer, model, state, state2, world, colour, bones);
  arena_restore(mark);
  return built;
}
