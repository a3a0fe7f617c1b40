// Drawing of LED boards: each frame the owners queue their tables' boards
// into draw layers, and the LED draw class draws them with the LedShade
// pack in three ways: glowing point sprites (halo, up to four extra passes),
// glass orbs that reflect and refract (orb) and lit balls (ball). Main
// thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"
#include "render/draw/records.h"

struct LedBoardTable;
struct DrawClassRecord;
struct DrawItem;
struct ViewRecord;

// Draw slots of the class.
enum : uint8_t { kLedSlotHalo = 0, kLedSlotOrb = 1, kLedSlotBall = 2, kLedSlotCount = 3 };
// LedShade pairs: plain and colour-matrix halos of passes 0-2 and of pass 3,
// the orb and the ball.
enum : uint8_t { kLedPairHalo = 0, kLedPairHaloTinted = 1, kLedPairGlow = 2, kLedPairGlowTinted = 3, kLedPairOrb = 4,
                 kLedPairBall = 5 };
constexpr uint32_t kLedVertexFormat = 9;  // float3 position, four colour bytes
constexpr uint32_t kLedVertexStride = 16;

// Named constant registers of the LedShade pack.
enum : uint32_t {
  kLedVsLocalToClip = 0,  // 4 rows
  kLedVsLocalToCam = 4,   // 3 rows
  kLedVsHaloScale = 7,    // (dot size in pixels at unit distance, largest point size)
  kLedVsSphereScale = 8,  // (G, largest point size, dot size, dot size^2)
  kLedVsUnitScale = 9,    // view space onto the board's unit box
  kLedVsUnitOffset = 10,
  kLedPsColourMatrix = 0,  // 3 rows
  kLedPsUnitScale = 3,     // the unit box back to view space
  kLedPsUnitOffset = 4,
  kLedPsSphereRadius = 5,
  kLedPsReflectUv = 6,     // pattern scale u, v, offset u, v
  kLedPsRefractProj = 7,   // projection rows 0, 1, 3
  kLedPsRefractCoeffs = 10,
  kLedPsBallAmbient = 11,
  kLedPsBallPointPos = 12,    // 2
  kLedPsBallPointColour = 14, // 2
  kLedPsBallAtten02 = 16,
  kLedPsBallAtten1 = 17,
};

// Where each kind of draw goes: the four extra passes, then the main pass.
struct LedLayerOrder {
  uint8_t layer, order;
};
struct LedDrawLayers {
  LedLayerOrder extra[4];
  LedLayerOrder main;
};
// The text panels' layers and orders.
extern const LedDrawLayers kLedPanelDrawLayers;

// One queued draw of a board.
struct alignas(16) LedDrawRecord {
  DrawRecord header;  // kind in the flags, the layer's order, depth 16
  Vec4 sphere;
  Mat34 box;
  Mat34 local_to_world;  // camera matrix x the board's local matrix
  const LedBoardTable* table;
  uint8_t board;
  uint8_t slot;
  uint8_t pass;  // extra pass 0-3
};

// Registers the class and its three slots once; false when the registry is
// full (nothing is queued then).
bool led_register_draw_layer();
// The class's registry index, or -1.
int led_draw_class_index();
// Forgets the registration (tests; the registry is the renderer's).
void led_forget_draw_class();

// Queues every board of the table that shows LEDs: one record per enabled
// extra pass and one for the main pass. Returns the records queued.
uint32_t led_queue_board_draws(const LedBoardTable& table, const LedDrawLayers& layers, const Mat34& camera);

// The class's submit and draw routine (the registry calls them).
uint32_t led_submit_board_items(DrawClassRecord* cls, DrawItem* items, uint32_t count);
int led_draw_board_items(DrawClassRecord* cls, uint32_t slot, DrawItem* items, uint32_t count);

// One record's pass as its slot's routine binds it: shader pair, render
// states, textures and constants, left with led_leave_board_pass after its
// points are drawn. The record's board, or null when the pass does not draw
// (nothing is bound then). For drawing the same LEDs another way.
struct LedBoard;
const LedBoard* led_enter_board_pass(const ViewRecord& view, const LedDrawRecord& rec, uint32_t slot);
void led_leave_board_pass(const LedDrawRecord& rec, uint32_t slot);

// The shader pair of a halo pass: pass 3 glows, non-neutral entries tint.
uint32_t led_select_shader_pair(uint32_t pass, bool neutral);
// A halo vertex colour of an LED for an extra pass; false when the pass
// leaves the LED out.
struct LedPassRecord;
bool led_pass_colour(const LedPassRecord& passes, uint32_t pass, uint32_t threshold, uint32_t colour, uint8_t delay,
                     uint8_t glow, uint8_t level, uint32_t* out);
// Ball attenuation terms of a point of range r: constant, linear,
// quadratic (terms whose divisor is within 2^-16 of 0 are 0).
Vec4 led_ball_attenuation(const float constants[3], float reference, float range);
