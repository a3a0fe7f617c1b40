/*
 * Appends UI draw records to a layer's per-class lists and can draw such a layer by itself. The
 * rectangle and text helpers fill a command record, then pass it as user data to
 * ui_push_draw_item, which links an item whose callback is to read it. ui_draw_layer_items gathers
 * the lists into one temporary array, sorts it and dispatches it.
 */
#include "ui/draw/items.h"

#include <algorithm>
#include <cstring>

#include "core/memory/arena.h"
#include "render/draw/items.h"

#include "render/draw/quads.h"

UiDrawItem* ui_push_draw_item(DrawLayer* layer, uint8_t sort_layer, uint16_t kind, uint32_t state_a, uint32_t state_b,
                              RecordDrawFn callback, void* user_data) {
  const uint8_t cls = gfx_builtin_class_index(GFX_CLASS_EMBEDDED_COMMANDS);
  // An index at or past kDrawClassCapacity has no list in the layer, so the item is refused before
  // anything is allocated.
  if (!layer || cls >= kDrawClassCapacity) return nullptr;
  auto* item = static_cast<UiDrawItem*>(gfx_alloc_draw_record(sizeof(UiDrawItem), 8));
  if (!item) return nullptr;
  item->words = DrawStateWords{state_a, state_b};
  std::memset(&item->header, 0, sizeof(item->header));
  item->header.flags = kind;
  item->header.order = sort_layer;
  item->draw = callback;
  item->user_data = user_data;
  DrawRecordList& list = layer->lists[cls];
  if (list.last) list.last->next = &item->header;
  else list.first = &item->header;
  list.last = &item->header;
  ++list.count;
  return item;
}

int32_t ui_resolve_draw_layer(int32_t ui_layer, uint32_t* mesh_layer, uint32_t* item_layer, uint8_t* overlay) {
  if (ui_layer >= 0) {
    *mesh_layer = 20;
    *item_layer = 22;
    *overlay = 1;
    return ui_layer;
  }
  // Only -1 and -2 name scene layers; anything lower reads as -2.
  const uint32_t layer = ui_layer == -1 ? 18 : 23;
  *mesh_layer = *item_layer = layer;
  *overlay = 0;
  return 0;
}

UiDrawItem* ui_push_rect_item(uint32_t colour, DrawLayer* layer, uint8_t sort_layer, uint32_t state_a, uint32_t state_b,
                              float x_value, float y_value, float width, float height, float depth, const float texture_rect[4]) {
  // The command comes from the same allocator as the item because the item keeps only a pointer to
  // it.
  auto* cmd = static_cast<RectColourCmd*>(gfx_alloc_draw_record(sizeof(RectColourCmd), 8));
  if (!cmd) return nullptr;
  *cmd = RectColourCmd{x_value, y_value, width, height, depth, colour, texture_rect[0], texture_rect[1], texture_rect[2], texture_rect[3]};
  return ui_push_draw_item(layer, sort_layer, kUiItemKind, state_a, state_b, gfx_draw_cmd_rect_colour, cmd);
}

UiDrawItem* ui_push_text_rect_item(uint32_t value, DrawLayer* layer, uint8_t sort_layer, uint32_t state_a,
                                   uint32_t state_b, const float rect_block[8], const float style_block[8]) {
  auto* cmd = static_cast<TextRectCmd*>(gfx_alloc_draw_record(sizeof(TextRectCmd), 4));
  if (!cmd) return nullptr;
  std::memcpy(cmd->corners, rect_block, sizeof(cmd->corners));
  std::memcpy(cmd->uv, style_block, sizeof(cmd->uv));
  cmd->colour = value;
  return ui_push_draw_item(layer, sort_layer, kUiItemKind, state_a, state_b, gfx_draw_cmd_text_rect, cmd);
}

uint32_t ui_draw_layer_items(uint32_t layer_index) {
  if (!g_gfx_layers || layer_index >= kDrawLayers) return 0;
  const DrawLayer& layer = g_gfx_layers[layer_index];
  uint32_t total = 0;
  for (uint32_t c = 0; c < g_gfx_draw_class_count; ++c) total += layer.lists[c].count;
  if (!total) return 0;
  const ArenaMark mark = arena_mark();
  auto* items = static_cast<DrawItem*>(arena_alloc(total * sizeof(DrawItem), 8));
  if (!items) {
    arena_restore(mark);
    return 0;
  }
  uint32_t n = 0;
  for (uint32_t c = 0; c < g_gfx_draw_class_count; ++c) {
    DrawClassRecord* cls = g_gfx_draw_classes[c];
    // Records of a class without a submit hook are counted but not gathered, so total is an upper
    // bound on n.
    if (!cls || !cls->submit) continue;
    const uint32_t first = n;
    for (const DrawRecord* r = layer.lists[c].first; r && n < total; r = r->next) {
      items[n] = DrawItem{};
      items[n].set_record(r);
      items[n].key = DrawSortKey::make(r->order, c);
      ++n;
    }
    // submit may keep fewer items than it got, and the next class continues right after the kept
    // ones: with first 3 and n 8 it receives 5, and if it returns 4, n becomes 7.
    n = first + cls->submit(cls, items + first, n - first);
  }
  // Stability matters: items of equal sort layer stay in class order and, within a class, in the
  // order submit left them.
  std::stable_sort(items, items + n,
                   [](const DrawItem& first, const DrawItem& second) { return first.key.order() < second.key.order(); });
  // Must run before the arena is restored, since items lives there.
  gfx_dispatch_items(items, items + n);
  arena_restore(mark);
  return n;
}
