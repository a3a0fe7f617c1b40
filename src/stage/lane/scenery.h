// The lane stage's scenery: the deck under the lanes and the beacons along
// their outer edges (content/models lane_floor and lane_beacon), placed on
// the playfield from its own mapping. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"

struct LoadMaskArrays;

struct LaneScenery {
  const uint8_t* floor;   // model rows, null when the content has none
  const uint8_t* beacon;
};

constexpr int32_t kLaneBeaconsPerSide = 6;
constexpr int32_t kLaneSceneryPlacements = 1 + 2 * kLaneBeaconsPerSide;

// The two models from the global database by their names.
LaneScenery stage_find_lane_scenery();
// The deck's placement (first) and the beacons' for player `player`'s
// playfield: the deck's length along the rows, its width across the lanes,
// its top facing the camera, just behind the actors' plane; the beacons
// every few rows beyond the first and last lane. Returns the count written.
int32_t stage_lane_scenery_placements(int32_t player, Mat34 out[kLaneSceneryPlacements]);
// Submits the scenery's models at their placements.
void stage_draw_lane_scenery(const LaneScenery& scenery, int32_t player);
// Marks the two models and what they use (their textures) for every song
// level, so that the scenery's pictures come with any level that plays.
void stage_mark_lane_scenery_assets(LoadMaskArrays* masks);
