/*
 * Holds the preset list's head and links two static nodes onto it. Of the two callbacks each node
 * carries, one does nothing and the other calls core_nop.
 */
#include "fx/presets.h"

#include "core/callbacks.h"

StaticRegNode* fx_preset_list = nullptr;

namespace {
StaticRegNode g_composite_nodes[2];

void composite_second(StaticRegNode*) { core_nop(); }
}  // namespace

// Compiling composite effects arrives with the particle system.
void fx_run_composite_node(StaticRegNode*) {}

void fx_link_composite_nodes() {
  for (StaticRegNode& node : g_composite_nodes) {
    node = StaticRegNode{nullptr, nullptr, 0, fx_run_composite_node, composite_second, nullptr};
    core_static_reg_link(&fx_preset_list, &node);
  }
}
