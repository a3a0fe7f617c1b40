// The sprites of a level's hit markers: each miss or bad shot shows a plain
// ring that grows as it fades and one tinted by its lane that gains colour,
// both in the marker instance lists, drawn additively on the flash layer.
// The play reaches them through its marker hooks. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"
#include "stage/marker_batches.h"

struct PlayerLevel;

constexpr uint32_t kHitMarkerTexture = 557;  // the play's ring
constexpr uint8_t kHitMarkerLayer = 10;
constexpr float kHitMarkerHalfSize = 0.4f;
constexpr float kHitMarkerFrameStep = 1.0f / 60.0f;  // a second of life at 60 Hz
constexpr uint32_t kHitMarkerColour = 0xff6040u;

// Both lists from the bump arena, set up for the level's player.
MarkerBatches* stage_start_hit_marker_sprites(PlayerLevel* level);
// A plain and a lane-tinted sprite at a playfield point.
void stage_add_hit_marker_sprites(void* sprites, const Vec4& position, uint8_t lane);
// Every sprite goes; the lists can take new ones afterwards.
void stage_clear_hit_marker_sprites(void* sprites);
