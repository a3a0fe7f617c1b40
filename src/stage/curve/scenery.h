// The curve stage's scenery pieces: the scenery model's animation track set
// (its idle and launch clips, one type-19 row), bound once per build, and
// each piece's blend of the two: idle at its own rate and phase, the launch
// round every dodge launch with the idle faded out and back at its ends.
// Main thread only.
#pragma once
#include <cstdint>

#include "core/anim/tracks.h"

constexpr uint32_t kCurveSceneryTracksSpace = 0x71070409u;
constexpr int32_t kCurveSceneryNodesMax = 16;
constexpr int32_t kCurveSceneryChannelsMax = 32;
constexpr int32_t kCurveSceneryPieces = 6;

// The track set as the players read it: the two clips, their channel
// arrays, and a flat skeleton of the model's rest axes (each node's output
// is its local matrix; the clip's offsets add to its rest position).
struct CurveSceneryTracks {
  KeyTrackSet sets[2];  // idle, launch
  KeyChannel channels[2][kCurveSceneryChannelsMax];
  AnimPlayer players[2];
  uint16_t parents[kCurveSceneryNodesMax];
  Mat34 matrices[2 * kCurveSceneryNodesMax];
  Mat34 rest[kCurveSceneryNodesMax];
  Skeleton skeleton;
  uint16_t node_count;
  bool has_clip[2];
};

// One piece's blend list: launch first (weight 1) when it plays, then idle.
struct SceneryPiece {
  AnimSlot slots[2];
  uint8_t count;
  float phase;  // seconds into the idle clip
  float rate;   // 0.7 to 1.3
};

// Reads a track set row for a model of node_count nodes whose rest locals
// are `rest`; false (out emptied) when the row is short, an offset or a key
// run leaves it, or it names more nodes or channels than fit. Clips other
// than the player pair's two slots are passed over.
bool stage_curve_read_tracks(const uint8_t* row, uint32_t size, const Mat34* rest, uint16_t node_count,
                             CurveSceneryTracks* out);

// The scenery's track set of the global database (key {space, scenery
// model}), bound to the scenery model; false without one.
bool stage_curve_bind_scenery_tracks(const uint8_t* model, CurveSceneryTracks* out);

// The blend lists at display row v (seconds vs), given the dodge launch
// times in rows, their count and a search hint the routine moves.
void stage_curve_animate_scenery(CurveSceneryTracks* tracks, SceneryPiece pieces[kCurveSceneryPieces], float vs,
                                 float seconds_per_row, const float* dodge_rows, int32_t dodge_count, uint16_t* hint);

// Each node's local matrix of a piece's blend (the rest pose with no slot).
void stage_curve_pose_scenery(const CurveSceneryTracks& tracks, const SceneryPiece& piece, Mat34* out);
