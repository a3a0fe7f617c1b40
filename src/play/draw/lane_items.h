// The lane items' drawing: per visible item a core, two spinners, three
// bands and a ring (and a flash once it has passed) as camera-facing quads
// in five batches, plus the sphere, pickup sprites, trails and hit bursts
// of the effects layer. The game decides what shows
// (play_collect_lane_item_draws); this only turns it into draws. Main
// thread only.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"
#include "play/items/lane_items.h"

struct DrawLayer;
struct ShaderPair;
struct WorldQuadVertex;

enum LaneItemBatch : int32_t {
  kItemBatchCore = 0,
  kItemBatchSpinners = 1,
  kItemBatchBands = 2,
  kItemBatchRing = 3,
  kItemBatchFlashes = 4,
  kItemBatches = 5,
};

// One batch's draw: order, render-state word, texture, quads per item and
// the scale its vertex stage reads.
struct LaneItemBatchDesc {
  uint8_t order;
  uint32_t state_word;
  uint32_t texture;
  int32_t quads_per_item;
  float scale;
};
extern const LaneItemBatchDesc kLaneItemBatches[kItemBatches];
// The bands: width factor, length, and the two texture extents.
extern const float kLaneItemBands[3][4];
// Sizes of the two spinners and their turn rates, radians per second of
// the time left before the item's end.
extern const float kLaneItemSpinnerSizes[2];
extern const float kLaneItemSpinnerRates[2];
// The most items one frame draws (three band quads each fit 16-bit counts).
constexpr int32_t kLaneItemDrawsMax = 2048;
constexpr float kLaneItemFlashSize = 10.0f;
constexpr float kLaneItemRingSize = 5.333333f;
// The core's render state while the power level is up.
constexpr uint32_t kLaneItemCorePowerState = 0x24914;

// Where the quads of one frame stand: the camera's right and up axes, the
// display row, song rows and rows per second, the player whose playfield
// maps the items.
struct LaneItemQuadFrame {
  Vec4 right, up;
  float display_row;
  float song_rows;
  float rows_per_second;
  int32_t player;
};

// The vertices (six per quad) of batch `batch` for the given draws into
// `out` (room for `capacity` vertices); returns the count written, always
// whole quads.
uint32_t play_write_lane_item_quads(int32_t batch, const LaneItemDraw* draws, int32_t count,
                                    const LaneItemQuadFrame& frame, WorldQuadVertex* out, uint32_t capacity);
// The point of a row offset in a lane on the playfield plane.
Vec4 play_lane_item_point(int32_t player, float row_offset, int32_t lane);

// Set-up calls of the batches: the view-projection to vertex constants
// 0-3, the camera's right and up axes to 28 and 29, the batch scale (the
// float at `user`) to 31; the flash batch adds its flash size to 32.
void play_lane_item_batch_setup(const ShaderPair* pair, uint32_t lo, uint32_t hi, void* user);
void play_lane_item_flash_setup(const ShaderPair* pair, uint32_t lo, uint32_t hi, void* user);

// Draws the live items on layer `layer` of the frame's table (r rows per
// second): hit bursts, then the visible items' effects and quads. Nothing
// when no item shows or the visual option hides them.
void play_draw_lane_items(const LaneItemList* list, uint32_t layer, float rows_per_second);
// One hit item's burst: the hit flash, then the colour's two bursts.
void play_draw_lane_item_hit(const LaneItem* item, DrawLayer* layers, float song_rows, float seconds_per_row,
                             int32_t player);
