// The progression map drawn as a drum: the node grid bent round an upright
// cylinder of radius 90 in front of a fixed camera, with the node models,
// the challenges' labels, the tier halos, the visited links and the ship at
// the cursor. Its models are bound when the graph is built and marked for
// the start-up load. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"
#include "ui/panels/anchored_rect.h"

struct LoadMaskArrays;
struct MapNode;

constexpr float kMapDrumRadius = 90.0f;
constexpr int32_t kMapChallengeKinds = 11;  // ten song kinds, then a completed challenge
constexpr int32_t kMapCompletedKind = 10;
constexpr int32_t kMapModelCount = 2 + kMapChallengeKinds;
constexpr uint32_t kMapModelNamespace = 0x35c54a4a;
// The level model's animation row (its first byte names the bone).
constexpr uint32_t kMapBoneRowNamespace = 0xceefb7ec;

// The labels' panel: the whole screen.
constexpr AnchoredRect kMapLabelRect{0, 0, 0, 0, kAnchorScreen, kAnchorScreen | kAnchorRight | kAnchorBottom};
// Path strips: world width, and how far a strip stops short of its nodes
// (in columns).
constexpr float kMapPathWidth = 0.15f;
constexpr float kMapPathInset = 0.3f;

// The point on the drum of a map position (column, row) for the screen's
// camera, and the same moved `out` units along the drum's outward normal.
Vec4 fe_map_node_point(float column, float row);
Vec4 fe_map_node_point_out(float column, float row, float out);

// Is a column on the drum's front half for the screen's camera? The map
// wraps most of the way round the drum: what lies past its sides would show
// through, small and mirrored, behind the front's nodes, so it is not drawn.
bool fe_map_on_front(float column);

// Resolves the 13 models (a key that does not resolve leaves none) and the
// bone index; called when the graph is built.
void fe_map_bind_models();
// Marks the models and what they need for the start-up load.
void fe_map_mark_preloads(LoadMaskArrays* masks);
// The frame's map; nothing while the screen is inactive.
void fe_map_draw();

// Which challenge model a challenge draws: 10 once completed, else its
// song's kind (a kind past 9 draws kind 0).
int32_t fe_map_challenge_model_kind(int32_t challenge);
// The label of a numbered challenge ("C4"); false for an unnumbered one.
bool fe_map_challenge_label(int32_t challenge, char out[3]);
// A level node's tint: white once its bit is in the mask, dim otherwise,
// brightening while the reveal grows over it.
Vec4 fe_map_level_colour(const MapNode* node, uint64_t mask);
// How much of a visited link is drawn, 0 to 1: all of it, unless the walk
// record holds it and the reveal's grow front has not passed it yet.
float fe_map_link_shown(const MapNode* from, const MapNode* to);
// The bone index of the level model's frame block, kept only when it names
// one of the model's nodes; -1 none.
int32_t fe_map_level_bone();
