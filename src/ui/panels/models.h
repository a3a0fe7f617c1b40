// The kinds' models: binding them once the content is loaded, the model
// instances of a panel's parts and the parts' orientation. A missing model
// or node, or a refused instance (the scene has 64 in all), leaves that part
// undrawn; the panel's lines and effects run all the same. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/scalar.h"
#include "data_tables/ui/text_panel_kinds.h"

struct TextPanel;

constexpr uint16_t kTextPanelNoNode = 0xFFFF;
constexpr float kTextPanelFlapClosed = kMathPi;  // a flap's z angle before it swings

struct TextPanelKindModel {
  const uint8_t* model;                     // the checked model row; null: not bound
  const Mat34* rest_nodes;
  uint16_t node_map[kTextPanelMaxNodes];    // node of each named node; kTextPanelNoNode when absent
};
extern TextPanelKindModel g_text_panel_models[kTextPanelKindCount];

// Finds each kind's model through its link row; returns how many are bound.
uint32_t text_panels_resolve_models();
// The first node of the model with the given name hash; kTextPanelNoNode when none.
uint16_t text_panel_find_node(const uint8_t* model, uint32_t name_hash);
// Marks the kinds' link and model rows, and what they need, for every load.
void text_panels_mark_assets(void* load_masks);
// Takes a model instance per part (a refused one stays null).
void text_panel_acquire_parts(TextPanel* panel);
void text_panel_release_parts(TextPanel* panel);
// What a named node of the kind's list shows during the reveal, given the
// animation's own value: the flaps' z angle (closed pi, swinging, then the
// animation's), or for the revolving kind its line slats' height.
float text_panel_node_pose(const TextPanel* panel, uint32_t node, float animated);
// Poses the parts' named nodes (the hinge by the part's rotation); a part
// whose model names none of them keeps its rest pose.
void text_panel_pose_parts(TextPanel* panel);
// Each part's rotation follows the inverse wobble, scaled up, with the banks.
void text_panel_orient_parts(TextPanel* panel, const Mat34& wobble);
