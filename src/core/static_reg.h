// Nodes that static initialisers link at the head of a global list, run later
// in priority order.
#pragma once
#include <cstdint>

struct StaticRegNode;
using StaticRegFn = void (*)(StaticRegNode* node);

struct StaticRegNode {
  StaticRegNode* next;
  void* record;  // init function or record
  int32_t priority;
  StaticRegFn dispatcher;  // called with the node
  StaticRegFn second;      // or null
  void* user_data;
};

// Links a node at the head of a list.
inline void core_static_reg_link(StaticRegNode** head, StaticRegNode* node) {
  node->next = *head;
  *head = node;
}
