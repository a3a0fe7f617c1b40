// The dodge items' drawing: per lane a glow that follows the items' warnings
// (a sprite at the ship's row) and, once an item's window has closed, its
// mesh flying off toward its launch point. The game decides the glow
// targets and the flights; this turns them into draws. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"
#include "play/items/dodge_items.h"

// The glow sprite's render state and style word (pack 1, the effect-sprite
// pair, vertex format 16, the soft glow texture 264), and its draw order.
constexpr uint32_t kDodgeGlowState = 0x20984;
constexpr uint32_t kDodgeGlowSprite = 0x41c8108;
constexpr uint8_t kDodgeGlowOrder = 127;

// One item's mesh in flight: how far along from the ship's row to its
// launch point (0..1) and where it is (row, lane position, height).
struct DodgeFlight {
  int32_t item;
  float along;
  float row, lane, height;
};

// The glow targets of the lanes at display row d (time went back this frame
// when `went_back`), and each item in flight written to `out` (at most
// `capacity`); returns the flights written.
int32_t play_dodge_glow_targets(DodgeItemList* list, float dodge, bool went_back, DodgeFlight* out, int32_t capacity);
// The arc styles of the lane colours and the shared ones, compiled.
void play_build_dodge_lane_ranges();
// The electric arcs of every item from its warning until its window closes,
// at the ship's row in its lane, turned with the camera.
void play_draw_dodge_arcs(const DodgeItemList* list, float dodge);
// Moves each glow level toward its target by `seconds` of a critically
// damped spring.
void play_step_dodge_glows(DodgeItemList* list, float seconds);
// Finds the dodge item's mesh in the global database (none when absent or
// unreadable: no mesh is drawn). Once the database is loaded.
void play_init_dodge_resources();
bool play_dodge_mesh_found();
// Draws the items and the lane glows on layer `layer` of the frame's table.
void play_draw_dodge_items(DodgeItemList* list, uint32_t layer);
