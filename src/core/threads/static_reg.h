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

// Links a node at the head of a list. A node already in the list is refused
// (false): linking it again would close the list into a loop.
inline bool core_static_reg_link(StaticRegNode** head, StaticRegNode* node) {
  for (StaticRegNode* n = *head; n; n = n->next)
    if (n == node) return false;
  node->next = *head;
  *head = node;
  return true;
}
