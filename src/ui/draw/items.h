// UI draw items: each UI draw request appends a record to the UI draw
// class's list in a draw layer; the renderer sorts them with the layer and
// calls each item's callback with its user data. Main thread only; items
// live in the frame's draw-record region.
#pragma once
#include <cstdint>

#include "render/draw/builtin_classes.h"

// The item: state words A (lo) and B (hi) just before the draw-record
// header that list links point at, then the callback and its user data.
using UiDrawItem = EmbeddedCommandRecord;

enum : uint16_t {
  kUiItemKind = 5,
  kUiItemDecoratedKind = 69,  // 5 plus bit 6: a decorated panel's item
};

UiDrawItem* ui_push_draw_item(DrawLayer* layer, uint8_t sort_layer, uint16_t kind, uint32_t state_a, uint32_t state_b,
                              RecordDrawFn callback, void* user_data);
// Selects the draw layers of a UI layer number: 0 and above the screen
// overlay (meshes 20, items 22, overlay 1, the number kept); -1 and -2 the
// scene's layers 18 and 23 (overlay 0, the number 0). Returns the number to
// sort by.
int32_t ui_resolve_draw_layer(int32_t ui_layer, uint32_t* mesh_layer, uint32_t* item_layer, uint8_t* overlay);
// A coloured, textured rectangle in NDC (colour byte 0 red ... byte 3 alpha;
// texture rectangle left, top, right, bottom).
UiDrawItem* ui_push_rect_item(uint32_t colour, DrawLayer* layer, uint8_t sort_layer, uint32_t state_a, uint32_t state_b,
                              float x_value, float y_value, float width, float height, float depth, const float texture_rect[4]);
// A text-rectangle command: four corners, their texture coordinates and a value.
UiDrawItem* ui_push_text_rect_item(uint32_t value, DrawLayer* layer, uint8_t sort_layer, uint32_t state_a,
                                   uint32_t state_b, const float rect_block[8], const float style_block[8]);
// Draws every record queued in draw layer `layer_index`, of every class, in
// sort-layer order (submission order among equals), without culling, with
// the current view and device state. The frame renderer draws the UI's
// layers itself; this is for tools, tests and benchmarks that draw a UI
// without the frame's passes. Returns the items drawn.
uint32_t ui_draw_layer_items(uint32_t layer_index);
