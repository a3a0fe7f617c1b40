/*
 * Builds the graph behind the progression map from a fixed link table, numbers its challenges, and
 * walks it to find the levels that saved results open. fe_map_build must run first: it resets the
 * nodes, wires links by row, inserts junctions, folds lone diagonals and then gives out columns,
 * each step relying on the ones before. The walks leave taken marks on the shared node array, so a
 * later walk follows just the exits still unmarked, until a rebuild clears them.
 * fe_map_walk_after_challenge joins the two halves: it walks from one challenge, keeps the edges
 * for display and stores the widened level mask in the live save.
 */
#include "frontend/map/graph.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "data/save/record.h"
#include "data/save/saved_game.h"
#include "play/song/challenges.h"

MapGraph g_map;
// The edges of the latest walk after a challenge. They point into g_map.nodes, so they no longer
// describe a walk once fe_map_build has refilled that array.
MapWalkRecord g_map_walk;

// Each record gives the two node codes, the row of the target, whether the link is gated, and a
// column seed (-1 for none). Order matters: a link's slot is chosen from the source's row, so the
// record that leads into a node must stand before those that leave it.
const MapLinkRecord g_map_links[kMapLinkCount] = {
    {0x000, 0x103, 2, 0, -1}, {0x103, 0x300, 4, 1, -1}, {0x300, 0x400, 4, 0, -1}, {0x103, 0x102, 2, 0, -1},
    {0x102, 0x104, 0, 0, -1}, {0x104, 0x222, 0, 0, -1}, {0x222, 0x109, 0, 0, -1}, {0x109, 0x107, 2, 0, -1},
    {0x102, 0x100, 2, 0, -1}, {0x100, 0x105, 2, 0, -1}, {0x100, 0x101, 4, 0, -1}, {0x101, 0x16e, 4, 0, -1},
    {0x16e, 0x214, 4, 0, -1}, {0x105, 0x106, 2, 0, -1}, {0x106, 0x107, 2, 0, -1}, {0x107, 0x108, 2, 0, -1},
    {0x214, 0x108, 2, 0, -1}, {0x108, 0x16f, 0, 0, -1}, {0x108, 0x20c, 2, 0, -1}, {0x20c, 0x10b, 2, 0, -1},
    {0x16f, 0x215, 0, 0, -1}, {0x10b, 0x301, 4, 1, -1}, {0x10b, 0x10c, 2, 0, -1}, {0x10c, 0x10a, 2, 0, -1},
    {0x10a, 0x113, 2, 0, -1}, {0x10c, 0x164, 0, 0, -1}, {0x164, 0x170, 0, 0, -1}, {0x170, 0x10d, 0, 0, -1},
    {0x10d, 0x112, 0, 0, -1}, {0x112, 0x22a, 0, 0, -1}, {0x113, 0x221, 2, 0, -1}, {0x221, 0x10f, 2, 0, -1},
    {0x10f, 0x110, 2, 0, -1}, {0x10f, 0x171, 4, 1, -1}, {0x171, 0x223, 4, 0, -1}, {0x110, 0x111, 2, 0, -1},
    {0x111, 0x10e, 2, 0, -1}, {0x223, 0x10e, 2, 0, -1}, {0x22a, 0x111, 2, 0, -1}, {0x10e, 0x200, 2, 0, -1},
    {0x200, 0x114, 2, 0, -1}, {0x400, 0x114, 2, 0, -1}, {0x114, 0x213, 2, 0, -1}, {0x213, 0x117, 2, 0, -1},
    {0x117, 0x302, 4, 1, -1}, {0x302, 0x402, 4, 0, -1}, {0x117, 0x116, 2, 0, -1}, {0x116, 0x118, 2, 0, -1},
    {0x118, 0x11a, 0, 0, -1}, {0x11a, 0x173, 0, 0, -1}, {0x173, 0x172, 0, 0, -1}, {0x172, 0x216, 0, 0, -1},
    {0x118, 0x115, 2, 0, -1}, {0x115, 0x119, 2, 0, -1}, {0x119, 0x11c, 2, 0, -1}, {0x11c, 0x11b, 2, 0, -1},
    {0x11b, 0x11d, 2, 0, -1}, {0x118, 0x165, 4, 0, -1}, {0x165, 0x224, 4, 0, -1}, {0x224, 0x11c, 2, 0, -1},
    {0x11d, 0x20e, 2, 0, -1}, {0x216, 0x11d, 2, 0, -1}, {0x20e, 0x169, 2, 0, -1}, {0x301, 0x401, 4, 0, -1},
    {0x401, 0x169, 2, 0, -1}, {0x169, 0x174, 0, 1, -1}, {0x169, 0x126, 2, 0, -1}, {0x126, 0x303, 4, 1, -1},
    {0x126, 0x175, 2, 0, -1}, {0x175, 0x11f, 2, 0, -1}, {0x11f, 0x122, 2, 0, -1}, {0x11f, 0x125, 4, 0, -1},
    {0x125, 0x21c, 4, 0, -1}, {0x21c, 0x203, 2, 0, -1}, {0x174, 0x121, 0, 0, -1}, {0x121, 0x11e, 0, 0, -1},
    {0x11e, 0x124, 0, 0, -1}, {0x124, 0x225, 0, 0, -1}, {0x122, 0x120, 2, 0, -1}, {0x120, 0x203, 2, 0, -1},
    {0x203, 0x123, 2, 0, -1}, {0x123, 0x127, 2, 0, -1}, {0x127, 0x212, 2, 0, -1}, {0x225, 0x203, 2, 0, -1},
    {0x212, 0x12d, 2, 0, -1}, {0x402, 0x212, 2, 0, -1}, {0x12d, 0x12a, 2, 0, -1}, {0x12d, 0x304, 4, 1, -1},
    {0x12a, 0x176, 0, 0, -1}, {0x176, 0x129, 0, 0, -1}, {0x129, 0x20a, 0, 0, -1}, {0x20a, 0x166, 0, 0, -1},
    {0x166, 0x16a, 2, 0, -1}, {0x12a, 0x128, 2, 0, -1}, {0x128, 0x12b, 2, 0, -1}, {0x128, 0x12c, 4, 0, -1},
    {0x12c, 0x130, 4, 0, -1}, {0x130, 0x177, 4, 0, -1}, {0x177, 0x226, 4, 0, -1}, {0x12b, 0x12e, 2, 0, -1},
    {0x12e, 0x12f, 2, 0, -1}, {0x12f, 0x16a, 2, 0, -1}, {0x16a, 0x131, 2, 0, -1}, {0x226, 0x131, 2, 0, -1},
    {0x131, 0x217, 2, 0, -1}, {0x217, 0x132, 2, 0, -1}, {0x303, 0x403, 4, 0, -1}, {0x403, 0x132, 2, 0, -1},
    {0x132, 0x210, 2, 0, -1}, {0x210, 0x133, 2, 0, -1}, {0x133, 0x305, 4, 1, -1}, {0x133, 0x134, 2, 0, -1},
    {0x133, 0x179, 0, 0, -1}, {0x179, 0x136, 0, 0, -1}, {0x136, 0x16d, 0, 0, -1}, {0x16d, 0x218, 0, 0, -1},
    {0x134, 0x135, 2, 0, -1}, {0x135, 0x137, 2, 0, -1}, {0x135, 0x178, 4, 0, -1}, {0x178, 0x13b, 4, 0, -1},
    {0x13b, 0x202, 4, 0, -1}, {0x202, 0x13a, 2, 0, -1}, {0x137, 0x138, 2, 0, -1}, {0x138, 0x139, 2, 0, -1},
    {0x218, 0x139, 2, 0, -1}, {0x139, 0x13a, 2, 0, -1}, {0x13a, 0x20b, 2, 0, -1}, {0x13a, 0x201, 0, 1, -1},
    {0x20b, 0x13c, 2, 0, -1}, {0x304, 0x404, 4, 0, -1}, {0x404, 0x13c, 2, 0, -1}, {0x13c, 0x220, 2, 0, -1},
    {0x220, 0x13d, 2, 0, -1}, {0x13d, 0x13e, 2, 0, -1}, {0x13d, 0x306, 4, 1, -1}, {0x13e, 0x13f, 2, 0, -1},
    {0x13f, 0x140, 0, 0, -1}, {0x140, 0x143, 0, 0, -1}, {0x143, 0x17a, 0, 0, -1}, {0x17a, 0x219, 0, 0, -1},
    {0x13f, 0x141, 2, 0, -1}, {0x141, 0x142, 2, 0, -1}, {0x141, 0x167, 4, 1, -1}, {0x167, 0x227, 4, 0, -1},
    {0x142, 0x144, 2, 0, -1}, {0x144, 0x17b, 2, 0, -1}, {0x17b, 0x145, 2, 0, -1}, {0x219, 0x145, 2, 0, -1},
    {0x145, 0x209, 2, 0, -1}, {0x209, 0x146, 2, 0, -1}, {0x305, 0x405, 4, 0, -1}, {0x405, 0x146, 2, 0, -1},
    {0x146, 0x147, 2, 0, -1}, {0x147, 0x149, 2, 0, -1}, {0x147, 0x17d, 4, 1, -1}, {0x17d, 0x148, 4, 0, -1},
    {0x148, 0x205, 4, 0, -1}, {0x149, 0x14c, 2, 0, -1}, {0x149, 0x14a, 0, 0, -1}, {0x14a, 0x14b, 0, 0, -1},
    {0x14b, 0x21a, 0, 0, -1}, {0x21a, 0x168, 0, 0, -1}, {0x168, 0x21b, 0, 0, -1}, {0x21b, 0x20d, 2, 0, -1},
    {0x14c, 0x14d, 2, 0, -1}, {0x14d, 0x14e, 2, 0, -1}, {0x205, 0x14e, 2, 0, -1}, {0x14e, 0x14f, 2, 0, -1},
    {0x14f, 0x17c, 2, 0, -1}, {0x17c, 0x20d, 2, 0, -1}, {0x20d, 0x157, 2, 0, -1}, {0x306, 0x406, 4, 0, -1},
    {0x406, 0x157, 2, 0, -1}, {0x157, 0x211, 2, 0, -1}, {0x211, 0x153, 2, 0, -1}, {0x153, 0x154, 0, 0, -1},
    {0x154, 0x150, 0, 0, -1}, {0x150, 0x155, 0, 0, -1}, {0x155, 0x17e, 0, 0, -1}, {0x17e, 0x21d, 0, 0, -1},
    {0x153, 0x152, 2, 0, -1}, {0x152, 0x16c, 2, 0, -1}, {0x152, 0x158, 4, 0, -1}, {0x158, 0x208, 4, 0, -1},
    {0x16c, 0x156, 2, 0, -1}, {0x156, 0x151, 2, 0, -1}, {0x208, 0x151, 2, 0, -1}, {0x151, 0x17f, 2, 0, -1},
    {0x17f, 0x159, 2, 0, -1}, {0x21d, 0x159, 2, 0, -1}, {0x159, 0x16b, 2, 0, -1}, {0x16b, 0x20f, 2, 0, -1},
    {0x159, 0x307, 4, 1, -1}, {0x307, 0x407, 2, 0, -1}, {0x407, 0x15a, 0, 0, 97}, {0x407, 0x15b, 2, 0, 97},
    {0x407, 0x15c, 4, 0, 97}, {0x15a, 0x15d, 0, 0, -1}, {0x15b, 0x15e, 2, 0, -1}, {0x15c, 0x15f, 4, 0, -1},
    {0x15d, 0x21e, 0, 0, -1}, {0x15e, 0x228, 2, 0, -1}, {0x15f, 0x207, 4, 0, -1}, {0x21e, 0x204, 2, 0, -1},
    {0x228, 0x204, 2, 0, -1}, {0x207, 0x204, 2, 0, -1}, {0x204, 0x180, 1, 0, -1}, {0x180, 0x160, 1, 0, -1},
    {0x204, 0x181, 3, 0, -1}, {0x181, 0x161, 3, 0, -1}, {0x160, 0x162, 1, 0, -1}, {0x161, 0x163, 3, 0, -1},
    {0x162, 0x21f, 1, 0, -1}, {0x163, 0x229, 3, 0, -1}, {0x21f, 0x206, 2, 0, -1}, {0x229, 0x206, 2, 0, -1},
};

namespace {

// In-slot of the partner for a link leaving through out-slot `slot`.
constexpr int32_t map_partner_slot(int32_t slot) { return 2 - slot; }

int32_t map_in_count(const MapNode* node) {
  return (node->in_link[0] != nullptr) + (node->in_link[1] != nullptr) + (node->in_link[2] != nullptr);
}
int32_t map_out_count(const MapNode* node) {
  return (node->out_link[0] != nullptr) + (node->out_link[1] != nullptr) + (node->out_link[2] != nullptr);
}

// Out-slot 0 leads to a smaller row number, 1 to the same row and 2 to a larger one; the in-slot
// mirrors it. From 0x103 in row 2 to 0x300 in row 4 the link takes out-slot 2 and in-slot 0. Both
// rows must be set before the call, and a second link in the same slot would replace the first.
void map_link(MapNode* from, MapNode* to, uint8_t gated) {
  const int32_t slot = from->row < to->row ? 2 : from->row == to->row ? 1 : 0;
  from->out_link[slot] = to;
  from->out_flag[slot] = uint8_t(gated * kMapLinkGated);
  to->in_link[map_partner_slot(slot)] = from;
  to->in_flag[map_partner_slot(slot)] = uint8_t(gated * kMapLinkGated);
}

// A node entered from a lower and left to a lower row (or the same above)
// gets a junction in front of it, so that its path bends through a node.
bool map_needs_junction(const MapNode* n) {
  // Landing 0x407 shows why these groups are left out: it is entered from row 4 and has an exit
  // back to row 4, so the slot test alone would give it a junction.
  if (n->group() == kMapGate || n->group() == kMapLanding) return false;
  return (n->in_link[0] && n->out_link[0]) || (n->in_link[2] && n->out_link[2]);
}

// Moves all of the node's in-links to the junction and leaves the node one straight entry from it.
// It finds each predecessor's out-slot by the mirror rule, so it must run before map_normalise,
// which breaks that pairing.
void map_insert_junction(MapNode* node, MapNode* junction, int32_t junction_number) {
  *junction = MapNode{};
  junction->code = uint16_t(kMapJunction << 8 | junction_number);
  junction->column = kMapNoColumn;
  for (int32_t s = 0; s < 3; ++s) {
    MapNode* p = node->in_link[s];
    junction->in_link[s] = p;
    junction->in_flag[s] = node->in_flag[s];
    if (p) {
      p->out_link[map_partner_slot(s)] = junction;
      p->out_flag[map_partner_slot(s)] = 0;
    }
    node->in_link[s] = nullptr;
    node->in_flag[s] = 0;
  }
  junction->out_link[1] = node;
  // Sharing the node's row keeps the inherited slots true: each predecessor lies in the same
  // direction from the junction as it did from the node.
  junction->row = node->row;
  node->in_link[1] = junction;
}

// A lone diagonal link moves into the straight slot (the partner keeps its own).
void map_normalise(MapNode* n) {
  auto fold = [](MapNode** links, uint8_t* flags) {
    // Folds only when exactly one diagonal is filled and the straight slot is empty. 0x300 moves
    // its entry from 0x103 into in-slot 1, while 0x103, which also has a straight exit, keeps the
    // link in out-slot 2. From here on, the two ends of a link may sit in unpaired slots.
    if (links[1] || (links[0] != nullptr) == (links[2] != nullptr)) return;
    const int32_t s = links[0] ? 0 : 2;
    links[1] = links[s];
    flags[1] = flags[s];
    links[s] = nullptr;
    flags[s] = 0;
  };
  fold(n->in_link, n->in_flag);
  fold(n->out_link, n->out_flag);
}

// Gives X its column when every predecessor has one and follows a single
// exit; returns the branch node where the chain forks, or null.
MapNode* map_column_chain(MapNode* x) {
  while (x) {
    int32_t column = x->column == kMapNoColumn ? -1 : x->column;
    for (MapNode* p : x->in_link) {
      if (!p) continue;
      // A join waits here until its last predecessor has a column; the chain that supplies that
      // one arrives again and carries on.
      if (p->column == kMapNoColumn) return nullptr;
      column = std::max(column, int32_t(p->column));
    }
    // One past the furthest predecessor, so links run forward: 0x114, entered from columns 18 and
    // 3, gets 19. A seed counts like a predecessor: 0x15b, seeded 97, ends at 98 if 0x407 is no
    // further along. The cap keeps a real column from equalling the no-column marker.
    x->column = uint8_t(std::min(column + 1, int32_t(kMapNoColumn - 1)));
    const int32_t outs = map_out_count(x);
    if (outs == 0) return nullptr;
    if (outs > 1) return x;
    x = x->out_link[0] ? x->out_link[0] : x->out_link[1] ? x->out_link[1] : x->out_link[2];
  }
  return nullptr;
}

// Works depth first from the start node at column 0. The stack holds forks that already have their
// own column; each of their exits is then run as a chain.
void map_assign_columns() {
  MapNode* stack[kMapMaxNodes * 3];
  int32_t depth = 0;
  g_map.nodes[0].column = 0;
  stack[depth++] = &g_map.nodes[0];
  while (depth > 0) {
    MapNode* n = stack[--depth];
    for (MapNode* next : n->out_link) {
      if (!next) continue;
      MapNode* branch = map_column_chain(next);
      if (branch && depth < int32_t(sizeof stack / sizeof stack[0])) stack[depth++] = branch;
    }
  }
}

// A ring queue of pending nodes; a full queue takes nothing more.
struct MapRing {
  // The live items start at head and wrap round the end. pop does not test for an empty queue, so
  // callers check count first.
  MapNode* items[8];
  uint32_t head = 0, count = 0;
  bool push(MapNode* n) {
    if (count == 8) return false;
    items[(head + count++) % 8] = n;
    return true;
  }
  MapNode* pop() {
    MapNode* n = items[head];
    head = (head + 1) % 8;
    --count;
    return n;
  }
};

// Appends an edge while the record has room.
void map_record_edge(MapWalkRecord* record, MapNode* from, MapNode* to, int32_t depth) {
  if (!record || record->count >= kMapWalkEdges) return;
  record->edges[record->count++] = MapWalkEdge{from, to, depth};
}

// Follows open nodes from the given one while exactly one exit leads somewhere not entered before.
// At a fork it returns the node and sets depth to that node's own depth; at a dead end or a closed
// node it returns null and leaves depth alone.
MapNode* map_walk_chain(uint64_t* new_mask, MapWalkRecord* record, int32_t* depth, MapNode* node,
                        uint64_t* known_mask) {
  int32_t d = *depth;
  while (node && fe_map_node_open(node, known_mask, new_mask)) {
    const bool gate = fe_map_gate_passed(node);
    MapNode* next = nullptr;
    int32_t firsts = 0;
    for (int32_t j = 0; j < 3; ++j) {
      MapNode* target = node->out_link[j];
      const int32_t r = fe_map_take_exit(node, j, gate);
      if (!r) continue;
      // Recorded even when the target was entered before or turns out to be closed, so the link up
      // to a challenge not yet completed is part of the walk although nothing beyond it is.
      map_record_edge(record, node, target, d);
      if (r == 1) {
        ++firsts;
        next = target;
      }
    }
    if (!firsts) return nullptr;
    ++d;
    if (firsts > 1) {
      *depth = d - 1;
      // The exits of this fork are already marked and recorded; the caller has still to walk their
      // targets, one depth further on.
      return node;
    }
    node = next;
  }
  return nullptr;
}

bool map_has_in_link_to(const MapNode* node, MapNode* const* listed, int32_t count) {
  for (MapNode* p : node->in_link)
    for (int32_t i = 0; p && i < count; ++i)
      if (listed[i] == p) return true;
  return false;
}

}  // namespace

MapNode* fe_map_node(uint16_t code) {
  const uint8_t group = uint8_t(code >> 8);
  if (group > kMapJunction) return nullptr;
  const int32_t index = kMapGroupFirst[group] + (code & 0xFF);
  // Junctions are the last group and vary in number, so they end at the node count; other groups
  // end where the next begins.
  const int32_t limit = group == kMapJunction ? g_map.count : kMapGroupFirst[group + 1];
  return index < limit && index < g_map.count ? &g_map.nodes[index] : nullptr;
}

int32_t fe_map_node_index(const MapNode* node) { return int32_t(node - g_map.nodes); }

// Rebuilds everything from the table, which also drops the taken marks of earlier walks. The saved
// ranks and the level mask are not touched.
void fe_map_build() {
  g_map.count = kMapBaseNodes;
  for (uint8_t group = 0; group < kMapJunction; ++group)
    for (int32_t i = kMapGroupFirst[group]; i < kMapGroupFirst[group + 1]; ++i) {
      g_map.nodes[i] = MapNode{};
      g_map.nodes[i].code = uint16_t(group << 8 | (i - kMapGroupFirst[group]));
      g_map.nodes[i].column = kMapNoColumn;
    }
  // No link leads into the start node, so its row has to be set by hand before the first link
  // reads it.
  g_map.nodes[0].row = 2;
  for (const MapLinkRecord& link : g_map_links) {
    MapNode* from = fe_map_node(link.from_code);
    MapNode* to = fe_map_node(link.to_code);
    if (!from || !to) continue;
    // Set before map_link, which compares the two rows to pick the slots.
    to->row = link.to_row;
    if (link.column_seed >= 0) to->column = uint8_t(link.column_seed);
    map_link(from, to, link.conditional ? 1 : 0);
  }
  // The junctions are counted first: the array has room for every one.
  int32_t wanted = 0;
  // Inserting a junction swaps pointers in the predecessors' slots without emptying them, so no
  // other node's answer changes and this count still holds during the loop below.
  for (int32_t i = 0; i < kMapBaseNodes; ++i) wanted += map_needs_junction(&g_map.nodes[i]);
  const int32_t junctions = std::min(wanted, kMapMaxNodes - kMapBaseNodes);
  for (int32_t i = 0, made = 0; i < kMapBaseNodes && made < junctions; ++i) {
    if (!map_needs_junction(&g_map.nodes[i])) continue;
    map_insert_junction(&g_map.nodes[i], &g_map.nodes[kMapBaseNodes + made], made);
    ++made;
  }
  // Raised before the next two steps so that the junctions are folded as well.
  g_map.count = kMapBaseNodes + junctions;
  for (int32_t i = 0; i < g_map.count; ++i) map_normalise(&g_map.nodes[i]);
  map_assign_columns();
  // Pulls each landing up to the column just before the node it leads to, so that the long gap
  // falls between gate and landing. 0x400 first gets column 3, straight after its gate, then moves
  // to 18 because 0x114 stands at 19. The exit is in slot 1 because lone diagonals were folded.
  for (int32_t i = kMapGroupFirst[kMapLanding]; i < kMapGroupFirst[kMapJunction]; ++i) {
    MapNode& landing = g_map.nodes[i];
    const MapNode* next = landing.out_link[1];
    if (next && next->column != kMapNoColumn && next->column > 0) landing.column = uint8_t(next->column - 1);
  }
  // Neither node has an exit in the table, so their columns mark where the two regions stop.
  g_map.first_region_end = fe_map_node(0x20f)->column;
  g_map.second_region_end = fe_map_node(0x206)->column;
  g_map.first_walk_done = 0;
  g_map.mode = 0;
  // Places must be cleared first, because the numbering takes a challenge that already has one as
  // visited and stops there.
  for (int32_t i = 0; i < kChallengeCount; ++i) play_set_challenge_place(i, kChallengeNoPlace, kChallengeNoPlace);
  const int32_t next = fe_map_number_challenges(&g_map.nodes[0], 0);
  // Numbering does not pass gates, and the one link into 0x407 comes from 0x307, so the part
  // beyond needs its own start and carries the count on.
  fe_map_number_challenges(fe_map_node(0x407), next);
}

// Runs along straight exits, queueing the diagonal ones for later, and returns the next free
// count.
int32_t fe_map_number_challenges(MapNode* start, int32_t first) {
  int32_t counter = first;
  MapRing ring;
  ring.push(start);
  while (ring.count) {
    MapNode* node = ring.pop();
    while (node) {
      if (node->group() == kMapChallenge) {
        const Challenge* c = play_challenge_at(node->group_index());
        if (!c || c->tier != kChallengeNoPlace) break;
        // Five challenges share a tier: a count of 13 gives tier 2, place 4.
        play_set_challenge_place(node->group_index(), uint8_t(std::min(counter / 5, 254)), uint8_t(counter % 5 + 1));
        ++counter;
      }
      if (node->group() == kMapGate || !map_out_count(node)) break;
      if (node->out_link[0] && !ring.push(node->out_link[0])) break;
      if (node->out_link[2] && !ring.push(node->out_link[2])) break;
      MapNode* straight = node->out_link[1];
      if (!straight) break;
      // A node with several entries goes to the back of the queue, so branches queued earlier get
      // their numbers before the path beyond the join.
      if (map_in_count(straight) <= 1) {
        node = straight;
        continue;
      }
      ring.push(straight);
      break;
    }
  }
  return counter;
}

// True just for a challenge that has a threshold and whose best saved rank reaches it; a gated
// link out of any other node stays shut.
bool fe_map_gate_passed(const MapNode* node) {
  if (node->group() != kMapChallenge) return false;
  const Challenge* c = play_challenge_at(node->group_index());
  if (!c || c->def->threshold_rank == kChallengeNoThreshold) return false;
  const int32_t best = challenge_best_saved_rank(g_save.live.challenge_ranks[node->group_index()]);
  return uint32_t(best) >= c->def->threshold_rank;
}

// A challenge is open once its saved ranks are non-zero. Other nodes are open on arrival, and
// reaching a level also sets its bit in the known mask, and in the new mask if it was not known
// before.
bool fe_map_node_open(const MapNode* node, uint64_t* known_mask, uint64_t* new_mask) {
  if (node->group() == kMapChallenge) {
    return node->group_index() < kChallengeCount && g_save.live.challenge_ranks[node->group_index()] != 0;
  }
  if (node->group() == kMapLevel && node->group_index() < kMapLevelNodes) {
    const uint64_t bit = 1ull << node->group_index();
    if (!(*known_mask & bit)) *new_mask |= bit;
    *known_mask |= bit;
  }
  return true;
}

// Returns 0 when there is no exit, it is already taken or its gate is shut, 1 when the target is
// entered for the first time, and 2 when another link had already entered it.
int32_t fe_map_take_exit(MapNode* node, int32_t slot, bool gate_passed) {
  MapNode* target = node->out_link[slot];
  if (!target) return 0;
  const uint8_t flag = node->out_flag[slot];
  if ((flag & kMapLinkTaken) || ((flag & kMapLinkGated) && !gate_passed)) return 0;
  node->out_flag[slot] = uint8_t(flag | kMapLinkTaken);
  bool entered_before = false;
  for (int32_t s = 0; s < 3; ++s) {
    // The in-link is found by its pointer, not by the mirrored slot, since folding may have moved
    // either end.
    if (target->in_link[s] == node) target->in_flag[s] |= kMapLinkTaken;
    else if (target->in_flag[s] & kMapLinkTaken) entered_before = true;
  }
  return entered_before ? 2 : 1;
}

// Returns the levels not in known_mask at the start and adds them to it. A null record walks
// without recording.
uint64_t fe_map_walk_reachable(MapNode* start, uint64_t* known_mask, MapWalkRecord* record) {
  if (record) *record = MapWalkRecord{};
  uint64_t new_mask = 0;
  if (!start) return 0;
  struct Pending {
    MapNode* node;
    int32_t depth;
  };
  Pending stack[kMapMaxNodes];
  int32_t top = 0;
  int32_t depth = 0;
  MapNode* branch = map_walk_chain(&new_mask, record, &depth, start, known_mask);
  if (branch) stack[top++] = {branch, depth};
  while (top > 0) {
    const Pending p = stack[--top];
    const bool gate = fe_map_gate_passed(p.node);
    for (int32_t j = 0; j < 3; ++j) {
      MapNode* next = p.node->out_link[j];
      // The chain that found this fork has already taken its exits, so take_exit would refuse
      // them; just the gate is tested again. A target walked earlier ends at once, as its own
      // exits are marked.
      if (!next || ((p.node->out_flag[j] & kMapLinkGated) && !gate)) continue;
      int32_t d = p.depth + 1;
      MapNode* b = map_walk_chain(&new_mask, record, &d, next, known_mask);
      if (b && top < kMapMaxNodes) stack[top++] = {b, d};
    }
  }
  if (record) fe_map_trim_walk_record(record);
  return new_mask;
}

// Cuts the record off at gates: the edge into a gate stays, those out of it go. 0x103 to 0x300 is
// kept, 0x300 to 0x400 is dropped, and 0x400 to 0x114 follows because 0x400 is entered from a
// listed node. This relies on edges being in walk order, with a node's entry before its exits.
void fe_map_trim_walk_record(MapWalkRecord* record) {
  MapNode* listed[9];
  int32_t listed_count = 0;
  int32_t kept = 0;
  for (int32_t i = 0; i < record->count; ++i) {
    const MapWalkEdge e = record->edges[i];
    bool drop = false;
    if (e.from->group() == kMapGate) {
      drop = true;
      if (listed_count < 9) listed[listed_count++] = e.from;
    } else if (listed_count && map_has_in_link_to(e.from, listed, listed_count)) {
      drop = true;
      if (listed_count < 9) listed[listed_count++] = e.from;
    }
    if (!drop) record->edges[kept++] = e;
  }
  record->count = kept;
  int32_t deepest = -1;
  for (int32_t i = 0; i < kept; ++i) {
    const MapWalkEdge& e = record->edges[i];
    // An edge that ends at a level counts one step more. If the deepest edge has depth 1 and
    // reaches a level, the end depth is 3; without the level it is 2.
    deepest = std::max(deepest, e.depth + (e.to->group() == kMapLevel ? 1 : 0));
  }
  record->end_depth = kept ? float(1 + deepest) : 0.0f;
}

// The challenge's new rank must already be in the live save, since the walk reads it to open the
// start node and its gate. A bad index or an unbuilt graph returns 0 and keeps the previous walk
// record.
uint64_t fe_map_walk_after_challenge(int32_t challenge_index) {
  if (challenge_index < 0 || challenge_index >= kChallengeCount || g_map.count == 0) return 0;
  uint64_t known = g_save.live.unlocked_levels;
  // Challenges follow the single start node in the array, hence the 1. The walk widens known in
  // place, and that full mask is what gets saved.
  const uint64_t reached = fe_map_walk_reachable(&g_map.nodes[1 + challenge_index], &known, &g_map_walk);
  // Set after the walk, which begins by clearing the whole record.
  g_map_walk.new_levels = reached;
  save_put_live_bytes(offsetof(SaveRecord, unlocked_levels), &known, sizeof known);
  return reached;
}
