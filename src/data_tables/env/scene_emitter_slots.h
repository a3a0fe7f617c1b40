// The effect slots of the placed scene emitter types: where each slot sits
// on the placement, the draw layer and order its instances take, how they
// fade with distance and shrink when far, and the looping windows of the
// types that burst now and then. One row per slot, by placed type then
// slot. The slot's emitter preset is paired with its row by the effects
// layer. Any thread (constant).
#pragma once
#include <cstdint>

struct SceneEmitterSlotRow {
  uint16_t type;  // placed type (53-168)
  uint8_t slot;
  float offset[3];  // along the placement's own axes
  uint8_t layer;
  uint8_t order;
  uint8_t time_by_size;
  float fade_full, fade_out;  // in units of the placement's smallest scale
  float far_scale[3];
  uint8_t loop;
  float period_min, period_max, window_start_min, window_start_max, window_length;
};

constexpr uint32_t kSceneEmitterSlotRows = 61;
extern const SceneEmitterSlotRow kSceneEmitterSlotTable[kSceneEmitterSlotRows];
