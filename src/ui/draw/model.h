// Models as interface elements (the pointer arrow, map nodes, HUD parts): a
// posed model becomes one ProShade draw record per part, queued on a UI
// layer (drawn with the overlay's near view) or on a scene layer, with its
// materials' mesh-layer records one sort layer earlier. Main thread only;
// records live in the frame's draw-record region.
#pragma once
#include <cstdint>

#include "core/memory/arena.h"
#include "core/math/mat34.h"
#include "core/math/vec4.h"

struct ProShadeEffect;

// State-word bit 16: depth write, and for UI layers other than the pointer's
// the model goes to a scene layer instead of the overlay.
constexpr uint32_t kUiModelSceneBit = 1u << 16;
// A solid model's words: opaque (source one, destination zero), depth
// tested against the depth its own mesh records laid down first.
constexpr uint32_t kUiModelOpaqueState = 0x020010u;
// The pointer's layer: always the overlay's item layer, above other UI.
constexpr int32_t kUiPointerLayer = 3;
constexpr uint8_t kUiPointerSortLayer = 145;
constexpr uint8_t kUiSceneModelSortLayer = 127;
constexpr uint8_t kUiModelSortBase = 130;  // + 5 per UI layer
constexpr uint16_t kUiModelKind = 4;
constexpr uint16_t kUiFixedModelKind = 6;  // the overlay's pointer and scene forms
constexpr uint32_t kUiPointerItemLayer = 22;

// A model's animation frames: a 16-bit frame count, a 16-bit offset per
// frame, each offset naming a block of 48-byte node matrices (one per node
// of the model) inside `bytes`; `frame` is the frame to show.
struct UiPoseData {
  const uint8_t* bytes;
  uint32_t size;
  uint32_t frame;
};

// Where the model's draw lands: draw layers, sort layer and record kind.
struct UiModelTarget {
  uint32_t item_layer;
  uint32_t mesh_layer;
  uint8_t sort_layer;
  uint16_t kind;
  bool queue_meshes;  // the materials' mesh-layer records one sort layer below
};
UiModelTarget ui_model_target(int32_t ui_layer, uint32_t state);

// The effect every UI model draws with: a flat, opaque body in the caller's
// colour.
const ProShadeEffect* ui_default_model_effect();

// Queues the model's parts (`bones`: a local matrix per node, null for the
// rest pose). Returns the arena position the parts were built at (the arena
// is back there on return), null when the model has no part to draw.
ArenaMark ui_draw_posed_model(int32_t ui_layer, const uint8_t* model, uint32_t state, uint32_t state2,
                              const Mat34& world, const Vec4& colour, const Mat34* bones);
// The same on a target the caller chooses (its layers below kDrawLayers, a
// sort layer above 0 for the mesh records one below it); null otherwise.
ArenaMark ui_draw_posed_model_to(const UiModelTarget& target, const uint8_t* model, uint32_t state, uint32_t state2,
                                 const Mat34& world, const Vec4& colour, const Mat34* bones);
// The node block of the pose's frame, copied 16-aligned into `out` (the
// caller's room for node_count matrices); false when the frame is past the
// count or its block does not lie inside the pose data.
bool ui_read_pose_frame(const UiPoseData& pose, uint32_t node_count, Mat34* out);
// ui_draw_posed_model with the pose's current frame; nothing is drawn when
// that frame cannot be read.
ArenaMark ui_draw_model_frame(const uint8_t* model, const Mat34& world, int32_t ui_layer, uint32_t state,
                              uint32_t state2, const Vec4& colour, const UiPoseData& pose);
