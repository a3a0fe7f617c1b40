/*
 * Binds each kind's model and its named nodes, gives a panel one model instance per part, and
 * turns and poses those parts. text_panels_resolve_models fills g_text_panel_models, which
 * acquiring and posing then read, so it must run first. Within an update text_panel_orient_parts
 * turns part_rotation toward its target and text_panel_pose_parts writes it into the instances'
 * node matrices, so orienting comes before posing. text_panels_mark_assets works apart from these
 * and marks the models' database rows for loading.
 */
#include "ui/panels/models.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "generated/content_ids.h"
#include "core/memory/arena.h"
#include "core/text/hash.h"
#include "core/anim/model_instances.h"
#include "core/math/quat.h"
#include "core/math/rotation.h"
#include "core/anim/springs.h"
#include "data/database/asset_database.h"
#include "data/loading/loader.h"
#include "data_tables/render/model_row.h"
#include "platform/os/os_harness_notes.h"
#include "ui/panels/text_panel.h"

// Indexed by kind. With a null model the kind's parts are neither acquired nor posed. The pointers
// lead into the database's data and must be resolved again if it moves.
TextPanelKindModel g_text_panel_models[kTextPanelKindCount];

namespace {
constexpr float kPanelQuarterTurn = 0.78539816f;  // the largest bank
constexpr float kPanelBankSpeed = 15.0f;           // spring speed giving the full bank
constexpr float kPanelWobbleGain = 10.0f;
constexpr float kPanelTurnStiffness = 15.0f;
constexpr uint32_t kTextPanelLoadMask = 0x7ffffff;  // every level keeps the panels' models

// Opens the row once to make sure the data reads as a model, so later users need only test for
// null.
const uint8_t* panel_model_row(AssetRowHandle handle) {
  if (!handle) return nullptr;
  const AdbSpan span = adb_row_column_span(handle, 0, &g_global_db);
  ModelView view;
  return view.open(span.data, span.size) ? span.data : nullptr;
}
}  // namespace

uint16_t text_panel_find_node(const uint8_t* model, uint32_t name_hash) {
  ModelView view;
  if (!view.open(model, ModelView::stated_size(model))) return kTextPanelNoNode;
  const uint16_t node = view.find_node(name_hash);
  return node == kModelNoNode ? kTextPanelNoNode : node;
}

// Returns the number of kinds with a model. Each entry is cleared first, so a repeat call keeps
// nothing of a model that has gone.
uint32_t text_panels_resolve_models() {
  uint32_t bound = 0, found = 0;
  for (uint32_t k = 0; k < kTextPanelKindCount; ++k) {
    const TextPanelKindRow& kind = kTextPanelKinds[k];
    TextPanelKindModel& out = g_text_panel_models[k];
    out = TextPanelKindModel{};
    out.model = panel_model_row(adb_find_linked_model(kTextPanelModelNamespace, kind.model_key));
    for (uint16_t& n : out.node_map) n = kTextPanelNoNode;
    if (!out.model) continue;
    ModelView view;
    if (view.open(out.model, ModelView::stated_size(out.model)))
      out.rest_nodes = static_cast<const Mat34*>(view.node_block());
    for (uint32_t i = 0; i < kind.node_count && i < kTextPanelMaxNodes; ++i) {
      out.node_map[i] = text_panel_find_node(out.model, hash_mul33(kind.node_names[i], static_cast<uint32_t>(std::strlen(kind.node_names[i]))));
      if (out.node_map[i] != kTextPanelNoNode) ++found;
    }
    ++bound;
  }
  // The nodes the panels pose (their flaps, slats and hinges) that the models name.
  char note[48];
  std::snprintf(note, sizeof note, "text panel nodes found %u", unsigned(found));
  os_harness_note(note);
  return bound;
}

// Overwrites every slot without releasing what it held, so text_panel_release_parts must come
// first on a reused panel. A part stays null, and is skipped when posed, if its kind has no model
// or no instance could be acquired. part_placement must be set before.
void text_panel_acquire_parts(TextPanel* panel) {
  const TextPanelKindRow& kind = kTextPanelKinds[panel->kind];
  const TextPanelKindModel& model = g_text_panel_models[panel->kind];
  for (uint32_t i = 0; i < kTextPanelMaxParts; ++i) {
    panel->part_instance[i] = nullptr;
    if (i >= kind.parts || !model.model) continue;
    ModelInstance* instance = nullptr;
    if (core_instance_acquire(g_model_instance_pools, &instance, model.model, model.rest_nodes,
                              panel->part_placement[i]))
      panel->part_instance[i] = instance;
  }
}

void text_panel_release_parts(TextPanel* panel) {
  for (ModelInstance*& instance : panel->part_instance) {
    if (instance) core_instance_release(g_model_instance_pools, instance);
    instance = nullptr;
  }
}

void text_panel_orient_parts(TextPanel* panel, const Mat34& wobble) {
  Mat34 inverse;
  // The transpose of the wobble rotation.
  inverse.r[0] = Vec4{wobble.r[0].x, wobble.r[1].x, wobble.r[2].x, 0.0f};
  inverse.r[1] = Vec4{wobble.r[0].y, wobble.r[1].y, wobble.r[2].y, 0.0f};
  inverse.r[2] = Vec4{wobble.r[0].z, wobble.r[1].z, wobble.r[2].z, 0.0f};
  Quat q;
  quat_from_mat34(&q, inverse);
  // The parts lean against the wobble at ten times its angle: 1 degree one way gives a target 10
  // degrees the other.
  Quat target = quat_pow(q, kPanelWobbleGain);
  float bank = 0.0f;
  const bool split = panel->kind == 1 || panel->kind == 2;
  if (panel->state == TEXT_PANEL_APPEARING &&
      (panel->entry_side == TEXT_PANEL_FROM_LEFT || panel->entry_side == TEXT_PANEL_FROM_RIGHT)) {
    // The bank grows with speed up to an eighth of a turn: a spring velocity of 7.5 gives 22.5
    // degrees, 15 or more gives 45.
    bank = std::fmin(std::fabs(panel->spring_velocity) / kPanelBankSpeed, 1.0f) * kPanelQuarterTurn;
    if (panel->entry_side == TEXT_PANEL_FROM_RIGHT) bank = -bank;
  } else if (split && panel->reveal_phase == TEXT_PANEL_REVEAL_SWINGING) {
    bank = std::fmin(std::fabs(panel->open_velocity) * 0.2f, 1.0f) * kPanelQuarterTurn;
  }
  Quat targets[kTextPanelMaxParts];
  targets[0] = bank != 0.0f ? quat_mul(target, quat_from_angle_z(bank)) : target;
  targets[1] = targets[0];
  if (split) {
    // The second flap is the mirror image: the opposite bank, half a turn about y.
    const Quat half_turn_y{0.0f, 1.0f, 0.0f, 0.0f};
    targets[1] = quat_mul(quat_mul(target, quat_from_angle_z(-bank)), half_turn_y);
  }
  // Only two targets are set above, so no kind may have more than two parts. The fixed step
  // expects 60 calls a second.
  const uint32_t parts = kTextPanelKinds[panel->kind].parts;
  for (uint32_t i = 0; i < parts; ++i)
    quat_smooth_damp_toward(&panel->part_rotation[i], &panel->part_speed[i], panel->part_rotation[i],
                            panel->part_speed[i], targets[i], kPanelTurnStiffness, 1.0f / 60.0f);
}

void text_panels_mark_assets(void* argument) {
  auto* masks = static_cast<LoadMaskArrays*>(argument);
  if (!masks || !g_global_db.hash) return;
  AssetRowHandle rows[kTextPanelKindCount * 2];
  uint32_t n = 0;
  for (const TextPanelKindRow& kind : kTextPanelKinds) {
    const AssetKey key = adb_resolve_alias(AssetKey{kTextPanelModelNamespace, kind.model_key}, &g_global_db);
    const AssetRowHandle link = adb_find_typed(&g_global_db, key, kRecordModelLink);
    if (!link) continue;
    rows[n++] = link;
    const AssetRowHandle model = adb_find_linked_model(kTextPanelModelNamespace, kind.model_key);
    if (model) rows[n++] = model;
  }
  if (!n) return;
  // The gathered list lies in the arena, so its rows are marked before the restore gives the
  // memory back.
  const ArenaMark mark = arena_mark();
  uint32_t count = 0;
  const AssetRowHandle* all = adb_gather_dependencies(n, rows, &count);
  if (all) adb_mark_refs(count, all, kTextPanelLoadMask, masks->table_masks);
  arena_restore(mark);
}

// Before the reveal the flaps are held closed. While it swings, each is compared with reveal_step:
// below it closed, at it swinging, above it at the animated pose. For kind 0 at step 2, nodes 1
// and 4 are closed, 2 and 5 swing, and 3 and 6 are animated. In other phases, and for node 0, the
// animated value passes through.
float text_panel_node_pose(const TextPanel* panel, uint32_t node, float animated) {
  const int32_t step = panel->reveal_step;
  const bool revealing = panel->reveal_phase == TEXT_PANEL_REVEAL_NONE || panel->reveal_phase == TEXT_PANEL_REVEAL_SWINGING;
  if (!revealing || node == 0) return animated;
  const bool before_reveal = panel->reveal_phase == TEXT_PANEL_REVEAL_NONE;
  switch (panel->kind) {
    case 0: {
      if (node > 6) return animated;
      // Pairs (4, 1), (5, 2), (6, 3) open at steps 1, 2, 3.
      const int32_t pair = static_cast<int32_t>((node - 1) % 3) + 1;
      const bool first_of_pair = node >= 4;
      if (before_reveal || pair < step) return kTextPanelFlapClosed;
      if (pair == step) return first_of_pair ? panel->swing : -panel->swing;
      return animated;
    }
    case 1:
    case 2: {
      if (node > 2) return animated;
      const int32_t flap = static_cast<int32_t>(node);
      if (before_reveal || flap < step) return kTextPanelFlapClosed;
      if (flap == step) return -panel->swing;
      return animated;
    }
    default: {
      if (node > 2) return animated;
      // The value here is a height, not an angle. Swing 1 gives the held height and 0 the animated
      // one: node 1 with animated 0.1 and swing 0.5 comes to 0.122.
      const float held = node == 1 ? 0.144f : 0.025f;
      const int32_t line = static_cast<int32_t>(node);
      if (before_reveal || line < step) return held;
      if (line == step) return animated + (held - animated) * panel->swing;
      return animated;
    }
  }
}

// Writes only the nodes the model names. A part without an instance, or for which no block could
// be taken, is passed over and tried again on the next call.
void text_panel_pose_parts(TextPanel* panel) {
  const TextPanelKindRow& kind = kTextPanelKinds[panel->kind];
  const TextPanelKindModel& model = g_text_panel_models[panel->kind];
  if (!model.model || !model.rest_nodes) return;
  ModelView view;
  if (!view.open(model.model, ModelView::stated_size(model.model))) return;
  const uint32_t nodes = view.h.node_count;
  for (uint32_t part = 0; part < kind.parts; ++part) {
    ModelInstance* instance = panel->part_instance[part];
    if (!instance) continue;
    bool any = false;
    for (uint32_t i = 0; i < kind.node_count; ++i) any = any || model.node_map[i] < nodes;
    if (!any) continue;  // nothing named: the rest pose stands
    if (!instance->pooled_block && !core_instance_take_block(g_model_instance_pools, instance, nodes)) continue;
    for (uint32_t i = 0; i < kind.node_count; ++i) {
      const uint16_t n = model.node_map[i];
      if (n >= nodes) continue;
      const Mat34& rest = model.rest_nodes[n];
      Mat34& out = instance->node_block[n];
      const Vec4 at{rest.r[0].w, rest.r[1].w, rest.r[2].w, 0.0f};
      // The hinge takes the damped rotation in place of its resting one and keeps only the resting
      // position.
      if (i == kind.hinge_node) {
        mat34_from_quat_pos(&out, panel->part_rotation[part], at);
      } else if (panel->kind == 3) {
        out = rest;
        out.r[1].w = text_panel_node_pose(panel, i, rest.r[1].w);
        if (i == 1 || i == 2) panel->line_offsets[i - 1] = out.r[1].w;
      } else {
        // The animated angle is 0 here, so a flap that is neither held nor swinging stands in its
        // rest pose.
        const float angle = text_panel_node_pose(panel, i, 0.0f);
        const float s = std::sin(angle), c = std::cos(angle);
        mat34_rotate_z_by_sincos(&out, rest, Vec4{s, s, s, s}, Vec4{c, c, c, c});
      }
    }
  }
}
