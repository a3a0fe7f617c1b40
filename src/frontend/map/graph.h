// The progression map's graph: a start node, the 130 challenges, 43 level
// nodes (bit n of the saved game's unlock mask), eight warp gates and their
// landings, and the junctions the build adds, linked by the fixed link table
// and laid out in columns and five rows. A walk over the links that the
// saved ranks open reaches new level nodes, sets their bits and records the
// stretch it took for the map screen to reveal. Built once when the game
// module binds its package; the nodes keep their addresses for the run.
// Main thread only.
#pragma once
#include <cstdint>

constexpr int kMapLinkCount = 216;
constexpr int kMapLevelNodes = 43;
constexpr int kMapBaseNodes = 190;  // the nodes the link table names
constexpr int kMapMaxNodes = 255;   // node indices fit a byte
constexpr uint8_t kMapNoColumn = 255;
constexpr int kMapWalkEdges = 10;

// Node groups (the high byte of a code) and their first index in the array.
enum MapGroup : uint8_t { kMapStart = 0, kMapChallenge = 1, kMapLevel = 2, kMapGate = 3, kMapLanding = 4, kMapJunction = 5 };
constexpr uint16_t kMapGroupFirst[6] = {0, 1, 131, 174, 182, 190};

// Link slots by direction: 0 towards a lower row, 1 the same row, 2 a higher one.
// Flag bits of a link: kMapLinkTaken once a walk took it, kMapLinkGated when
// only a passed challenge opens it.
constexpr uint8_t kMapLinkTaken = 1;
constexpr uint8_t kMapLinkGated = 2;

// One link of the table.
struct MapLinkRecord {
  uint16_t from_code;
  uint16_t to_code;
  uint8_t to_row;       // 0-4
  uint8_t conditional;  // 1: gated
  int8_t column_seed;   // -1 none
};
extern const MapLinkRecord g_map_links[kMapLinkCount];

struct MapNode {
  MapNode* in_link[3];
  uint8_t in_flag[3];
  MapNode* out_link[3];
  uint8_t out_flag[3];
  uint16_t code;  // group << 8 | index within the group
  uint8_t column;
  uint8_t row;

  uint8_t group() const { return uint8_t(code >> 8); }
  uint8_t group_index() const { return uint8_t(code); }
};

struct MapWalkEdge {
  MapNode* from;
  MapNode* to;
  int32_t depth;
};

// What a walk reached, for the reveal.
struct MapWalkRecord {
  uint64_t new_levels;
  MapWalkEdge edges[kMapWalkEdges];
  int32_t count;
  float progress, timer, end_depth;
  int32_t reveal_state;
};

struct MapGraph {
  MapNode nodes[kMapMaxNodes];
  int32_t count;
  uint8_t first_region_end;   // column of level node 0x20f
  uint8_t second_region_end;  // column of level node 0x206
  uint8_t first_walk_done;
  int32_t mode;  // the map screen's mode; 0 inactive
};
extern MapGraph g_map;
extern MapWalkRecord g_map_walk;

// Builds the graph from the link table (the game module's package binding):
// nodes, links, junctions, columns and the challenges' numbering.
void fe_map_build();
// The node of a code, or null when the code names none.
MapNode* fe_map_node(uint16_t code);
int32_t fe_map_node_index(const MapNode* node);

// The walk from `start` over open nodes and passable links: returns the
// level bits it reached that were not in `known_mask`, and adds them there.
// With a record, the record is reset first and gets the links the walk took
// (at most kMapWalkEdges; later ones still count), trimmed of warps.
// Ranks are the live saved game's.
uint64_t fe_map_walk_reachable(MapNode* start, uint64_t* known_mask, MapWalkRecord* record);

// The walk's steps.
bool fe_map_gate_passed(const MapNode* node);
bool fe_map_node_open(const MapNode* node, uint64_t* known_mask, uint64_t* new_mask);
int32_t fe_map_take_exit(MapNode* node, int32_t slot, bool gate_passed);
void fe_map_trim_walk_record(MapWalkRecord* record);

// Numbers the challenges behind `start` from `first` on (tier = n / 5,
// position = n % 5 + 1); returns the next free number.
int32_t fe_map_number_challenges(MapNode* start, int32_t first);

// After a challenge play: walks from the challenge's node with the live
// saved game's mask into g_map_walk and keeps the new bits in the mask.
uint64_t fe_map_walk_after_challenge(int32_t challenge_index);
