/*
 * Keeps the settings and UV offsets of the two scroll layers. An override asset is read into a
 * pair of blocks, where flags record which fields a row really set, and merging uses those flags
 * to let unset fields fall through to the block below. Resetting copies the default blocks into
 * the layers; each update then recomputes the offsets from the block and an absolute time. Code
 * that replaces a layer's block must refresh that layer, or its offsets stay those of the old
 * block until the next update.
 */
#include "materials/scroll_layers.h"

#include <cmath>
#include <cstring>

#include "data/database/asset_database.h"
#include "data/database/asset_key.h"
#include "data_tables/render/material_rows.h"
#include "generated/content_ids.h"
#include "render/textures/builtin.h"
#include "render/textures/ref.h"

ScrollLayer g_scroll_layers[kScrollLayerCount] = {};

// Both blocks set every field (flags 0xff). Mask 0xe0 makes the first layer replace all three
// reflection lanes, while mask 0 leaves the material's own arguments in force on the second.
ScrollLayerBlock g_scroll_default_blocks[kScrollLayerCount] = {
    {0xff, 0xe0, 1, {0.75f, 0.6f, 0.56f, -0.27f, 1.0f, 0.0f, 0.75f}},
    {0xff, 0x00, 1, {0.75f, 0.6f, 0.56f, -0.27f, 1.0f, 2.0f, 1.0f}},
};

namespace {

// A reflection argument above this overrides its lane.
constexpr float kLaneThreshold = -65535.0f / 65536.0f;

// Where each value sits in an override row.
constexpr uint32_t kRowValueOffset[7] = {kScrollRowUScale, kScrollRowVScale, kScrollRowUSpeed, kScrollRowVSpeed,
                                         kScrollRowArgX,   kScrollRowArgY,   kScrollRowArgZ};

// Floor keeps backward scrolling in range: -0.27 gives -0.27 - (-1) = 0.73.
float scroll_frac(float x_value) { return x_value - std::floor(x_value); }

float scroll_read_float(const uint8_t* bytes) {
  float v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

void scroll_fill_block(const uint8_t* row, const AssetDatabase* db, ScrollLayerBlock* block) {
  uint8_t flags = 0;
  AssetKey key;
  std::memcpy(&key, row + kScrollRowTexture, sizeof key);
  if (!key.is_null() && db) {
    const TextureRef* ref = tex_row_texture(db, tex_find_by_key(db, tex_key64(key)));
    // A texture that is not found leaves its flag clear, so a later merge keeps the texture of the
    // block below.
    if (ref && ref->table_index != kTexNoIndex) {
      block->texture_id = ref->table_index;
      flags |= kScrollBlockTextureSet;
    }
  }
  for (int i = 0; i < 7; i++) {
    const float v = scroll_read_float(row + kRowValueOffset[i]);
    if (v > kScrollRowUnset) {
      block->values[i] = v;
      flags |= scroll_value_flag(i);
    }
  }
  uint8_t mask = 0;
  if (scroll_read_float(row + kRowValueOffset[SCROLL_ARG_X]) > kLaneThreshold) mask |= kScrollMaskLaneX;
  if (scroll_read_float(row + kRowValueOffset[SCROLL_ARG_Y]) > kLaneThreshold) mask |= kScrollMaskLaneY;
  if (scroll_read_float(row + kRowValueOffset[SCROLL_ARG_Z]) > kLaneThreshold) mask |= kScrollMaskLaneZ;
  block->flags = flags;
  block->mask = mask;
}

void scroll_clear_blocks(ScrollLayerBlock blocks[kScrollLayerCount]) {
  // The values stay behind, but with no flag set a merge ignores them.
  for (int i = 0; i < kScrollLayerCount; i++) blocks[i].flags = blocks[i].mask = 0;
}

}  // namespace

void mat_set_scroll_default_texture(uint16_t texture_id) {
  for (ScrollLayerBlock& block : g_scroll_default_blocks) block.texture_id = texture_id;
}

ScrollLayerBlock* mat_merge_state_blocks(ScrollLayerBlock* result, const ScrollLayerBlock& override_block,
                                         const ScrollLayerBlock& base) {
  const ScrollLayerBlock over = override_block;  // result may alias either argument
  *result = base;
  result->flags = uint8_t(result->flags | over.flags);
  // Value flags 4 to 6 are the same bits as the mask's lanes x, y and z, so the override's flags
  // can clear mask bits directly. With base mask 0xe0, override flags 0x20 and override mask 0,
  // the result is 0xc0: lane x goes back to the material.
  result->mask = uint8_t((result->mask & ~over.flags) | over.mask);
  if (over.flags & kScrollBlockTextureSet) result->texture_id = over.texture_id;
  for (int i = 0; i < 7; i++)
    if (over.flags & scroll_value_flag(i)) result->values[i] = over.values[i];
  return result;
}

void mat_fill_state_blocks(const uint8_t* row, uint32_t size, const AssetDatabase* db,
                           ScrollLayerBlock blocks[kScrollLayerCount]) {
  if (!row || size < kScrollOverrideSize) {
    scroll_clear_blocks(blocks);
    return;
  }
  scroll_fill_block(row + kScrollOverrideRowSize, db, &blocks[0]);
  scroll_fill_block(row, db, &blocks[1]);
  // Both blocks must be filled before this: block 1 takes from block 0 whatever its own row did
  // not set.
  mat_merge_state_blocks(&blocks[1], blocks[1], blocks[0]);
}

void mat_resolve_state_blocks(const AssetDatabase* db, ScrollLayerBlock blocks[kScrollLayerCount], AssetKey key) {
  if (key.is_null() || !db) {
    scroll_clear_blocks(blocks);
    return;
  }
  const AssetRowHandle row = adb_find_typed(db, key, kRecordScrollLayerOverride);
  // A key without a row gives an empty span, which the fill below treats as too short and answers
  // by clearing the blocks.
  const AdbSpan value = row ? adb_row_column_span(row, 0, db) : AdbSpan{};
  mat_fill_state_blocks(value.data, value.size, db, blocks);
}

void mat_refresh_scroll_layer(ScrollLayer* layer) {
  const float* v = layer->block.values;
  layer->offsets = Vec4{v[SCROLL_U_SCALE], v[SCROLL_V_SCALE], scroll_frac(layer->time * v[SCROLL_U_SPEED]),
                        scroll_frac(layer->time * v[SCROLL_V_SPEED])};
}

void mat_reset_scroll_layers() {
  for (int i = 0; i < kScrollLayerCount; i++) {
    ScrollLayer& layer = g_scroll_layers[i];
    layer.block = g_scroll_default_blocks[i];
    layer.time = 0.0f;
    layer.offsets = Vec4{layer.block.values[SCROLL_U_SCALE], layer.block.values[SCROLL_V_SCALE], 0.0f, 0.0f};
  }
}

void mat_update_scroll_layers(float time) {
  for (ScrollLayer& layer : g_scroll_layers) {
    // The time is stored, not added up, so the offsets depend on the latest call alone and a
    // skipped update causes no drift.
    layer.time = time;
    mat_refresh_scroll_layer(&layer);
  }
}
