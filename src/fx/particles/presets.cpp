/*
 * Builds effect records at start-up from one linked list that holds two kinds of node. Linking
 * stores a dispatcher and its argument in the node, and the run lets that dispatcher call a build
 * routine or compile a composite. Links must therefore come before the run.
 */
#include "fx/particles/presets.h"

#include "core/threads/callbacks.h"
#include "core/memory/utilities.h"
#include "fx/effects/composite.h"
#include "fx/preset_names.h"

PresetListNode* g_preset_list = nullptr;

namespace {
PresetListNode g_composite_nodes[2];
// Every composite node is enabled.
int g_composite_enabled = 1;

void composite_release(StaticRegNode*) { core_nop(); }
}  // namespace

bool fx_link_preset_node(PresetListNode* node, PresetBuildFn build, EmitterDesc* record) {
  // Searched before the node is written: resetting a node already in the list would clear its next
  // pointer and cut off the nodes behind it.
  for (PresetListNode* n = g_preset_list; n; n = n->next)
    if (n == node) return false;
  *node = PresetListNode{nullptr, reinterpret_cast<void*>(build), 0, fx_run_preset_node, nullptr, record};
  return core_static_reg_link(&g_preset_list, node);
}

void fx_run_preset_node(PresetListNode* node) {
  // The node's record field carries the build routine here, and user_data the emitter record.
  if (node->record) reinterpret_cast<PresetBuildFn>(node->record)(static_cast<EmitterDesc*>(node->user_data));
}

void fx_run_composite_node(PresetListNode* node) {
  if (node->record && *static_cast<const int*>(node->record))
    fx_compile_composite(static_cast<CompositeEffect*>(node->user_data));
}

bool fx_link_composite_node(PresetListNode* node, CompositeEffect* composite) {
  for (PresetListNode* n = g_preset_list; n; n = n->next)
    if (n == node) return false;
  *node = PresetListNode{nullptr, &g_composite_enabled, 0, fx_run_composite_node, composite_release, composite};
  return core_static_reg_link(&g_preset_list, node);
}

void fx_link_composite_nodes() {
  // Each link goes to the head, so composite 1 ends up ahead of composite 0.
  for (int i = 0; i < 2; ++i) fx_link_composite_node(&g_composite_nodes[i], kFxCoreComposites[i]);
}

void fx_run_preset_list() { core_run_callbacks_by_priority(&g_preset_list); }
