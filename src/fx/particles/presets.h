// Effect presets: static emitter records, each filled and compiled by its
// build routine when the particle system runs the preset list at start-up,
// and the composite-effect nodes that share the list. Nodes are linked by
// the program's static initialisation (main thread, before the entry
// function's work); the list runs once on the main thread.
#pragma once
#include "core/threads/static_reg.h"

struct EmitterDesc;

// {next, build routine (or a composite's enable word), priority, dispatch,
// release, record}: the engine's statically registered node.
using PresetListNode = StaticRegNode;
using PresetBuildFn = void (*)(EmitterDesc* record);

// The head of the preset list; null before the static initialisation.
extern PresetListNode* g_preset_list;

// Links a preset node at the head: priority 0, no release routine. False
// when the node is already in the list.
bool fx_link_preset_node(PresetListNode* node, PresetBuildFn build, EmitterDesc* record);
// Dispatcher of a preset node: calls its build routine with its record.
void fx_run_preset_node(PresetListNode* node);
// Dispatcher of a composite-effect node: compiles the composite effect of its
// record when the node's enable word is set.
void fx_run_composite_node(PresetListNode* node);
// Links a composite-effect node at the head: the enable word set, priority
// 0, the empty release routine. False when the node is already in the list.
struct CompositeEffect;
bool fx_link_composite_node(PresetListNode* node, CompositeEffect* composite);
// Links the engine core's two composite-effect nodes at the head of the
// preset list, each with its composite of the catalogue.
void fx_link_composite_nodes();
// Builds every linked preset and composite, by priority then from the head.
void fx_run_preset_list();
