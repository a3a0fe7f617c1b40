// The extra head's animation: tracks of keys over the head's swing angle
// (radians, the nod of the beat), each turning one node of the head model
// about its x axis and lifting it along its y axis. A node is named by its
// name hash; hash 0 names the model's first node. Between keys the values
// run linearly, and past the ends along the nearest segment. Any thread
// (constant).
#pragma once
#include <cstdint>

struct ShipHeadKey {
  float swing;  // the key's place
  float turn;   // radians about the node's x axis
  float lift;   // along its y axis, model units
};

struct ShipHeadTrack {
  uint32_t node_hash;  // kShipHeadFirstNode: the model's first node
  uint8_t key_count;   // at least 1
  const ShipHeadKey* keys;  // by swing, ascending
};

constexpr uint32_t kShipHeadFirstNode = 0;

extern const ShipHeadTrack kShipHeadTracks[];
extern const uint32_t kShipHeadTrackCount;

// The track's turn and lift at `swing`.
void ship_head_track_sample(const ShipHeadTrack& track, float swing, float* turn, float* lift);
