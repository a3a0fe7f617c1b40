// The two reflection scroll layers of the mesh materials: a texture and a
// UV vector whose last two lanes scroll with time, read by the lit kind's
// layered reflection. Each layer holds a settings block that a level's
// environment may lay its own blocks over (the override asset). Main thread
// only.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"

struct AssetDatabase;
struct AssetKey;

// Settings of one layer, each present or absent so that a block can be laid
// over another and replace only what it sets.
struct ScrollLayerBlock {
  uint8_t flags;  // bit 0: texture_id set; bit i (1-7): value i set
  uint8_t mask;   // bits 5, 6, 7: lanes x, y, z of the reflection arguments that the layer overrides
  uint16_t texture_id;
  // u scale, v scale, u speed, v speed (turns per second), reflection arguments x, y, z.
  float values[7];
};
static_assert(sizeof(ScrollLayerBlock) == 32);

constexpr uint8_t kScrollBlockTextureSet = 0x01;
constexpr uint8_t kScrollMaskLaneX = 0x20;
constexpr uint8_t kScrollMaskLaneY = 0x40;
constexpr uint8_t kScrollMaskLaneZ = 0x80;
// The bit of flags that says value i (0-6) is set.
constexpr uint8_t scroll_value_flag(int index) { return uint8_t(2u << index); }
enum ScrollValue : int {
  SCROLL_U_SCALE,
  SCROLL_V_SCALE,
  SCROLL_U_SPEED,
  SCROLL_V_SPEED,
  SCROLL_ARG_X,
  SCROLL_ARG_Y,
  SCROLL_ARG_Z,
};

struct alignas(16) ScrollLayer {
  Vec4 offsets;  // u scale, v scale, u offset, v offset (offsets in [0, 1))
  float time;    // of the last update, seconds
  ScrollLayerBlock block;
};

constexpr int kScrollLayerCount = 2;
extern ScrollLayer g_scroll_layers[kScrollLayerCount];

// The blocks every reset starts the layers from. Writable: the game module
// sets their texture when the record types register.
extern ScrollLayerBlock g_scroll_default_blocks[kScrollLayerCount];
// Gives both default blocks this texture id (the game module, at start-up).
void mat_set_scroll_default_texture(uint16_t texture_id);

// Lays the override over the base: what the override sets replaces the
// base's; its mask replaces the base's mask where its flags say so.
// `result` may be either argument.
ScrollLayerBlock* mat_merge_state_blocks(ScrollLayerBlock* result, const ScrollLayerBlock& override_block,
                                         const ScrollLayerBlock& base);
// The 80-byte override asset: its second row makes block 0, its first row
// block 1, then block 1 is laid over block 0. Fields a row does not set keep
// the caller's values. A row shorter than 80 bytes (or none) clears both
// blocks' flags and masks, as an absent override does.
void mat_fill_state_blocks(const uint8_t* row, uint32_t size, const AssetDatabase* db,
                           ScrollLayerBlock blocks[kScrollLayerCount]);
// The override asset of the key filled into the blocks; a zero key, or one
// that names no override row, clears both blocks' flags and masks.
void mat_resolve_state_blocks(const AssetDatabase* db, ScrollLayerBlock blocks[kScrollLayerCount], AssetKey key);

// Both layers from their default blocks at time 0.
void mat_reset_scroll_layers();
// Both layers' offsets for time t (seconds): scales, then frac(t x speed).
void mat_update_scroll_layers(float time);
// One layer's offsets from its block at its stored time (after an
// environment replaced the block).
void mat_refresh_scroll_layer(ScrollLayer* layer);
