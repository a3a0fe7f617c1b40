// The effect-preset list that static initialisers fill.
#pragma once
#include "core/static_reg.h"

extern StaticRegNode* fx_preset_list;

// Dispatcher of a composite-effect node: compiles the composite effect of its
// user data when the node is enabled.
void fx_run_composite_node(StaticRegNode* node);
// Links the two composite-effect nodes at the head of the preset list.
void fx_link_composite_nodes();
