// The pool of text panels: taking and releasing items (kept dense, handles
// follow a moved item), showing, closing and the per-frame update.
#include <cstring>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "ui/led/draw.h"
#include "ui/panels/text_panel.h"
#include "ui/panels/boards.h"
#include "ui/panels/models.h"

// Null until text_panels_create_pool succeeds. The functions below that read it test for null and
// then do nothing or report an empty pool.
TextPanelPool* g_text_panels = nullptr;

namespace {
constexpr uint32_t kIdleFreePanels = 10;
constexpr uint32_t kIdleFreeCellBlocks = 12;

// Starts with null entries, so each operation is tested before it is called and panels work
// without boards.
TextPanelBoardOps g_panel_board_ops{};

// Takes the next dense item and a handle for it; null when the pool is full.
TextPanel* panel_pool_take(TextPanelPool* pool, const TextPanelDesc& desc, GenHandle* out) {
  *out = GenHandle{};
  // Items 0 to count - 1 are the ones in use, so the next free index is the count itself.
  if (pool->count >= pool->capacity) return nullptr;
  const uint32_t index = pool->count;
  // The handle is acquired before the count rises, so a failure here leaves the pool's items as
  // they were.
  if (!core_handle_acquire(&pool->handles, static_cast<uint16_t>(index), out)) return nullptr;
  pool->count += 1;
  TextPanel* panel = &pool->items[index];
  // A released item is not cleared, so this wipes whatever the previous panel left in the place.
  std::memset(static_cast<void*>(panel), 0, sizeof(TextPanel));
  // Kept in 8 bits, so slot numbers must stay below 256.
  panel->handle_slot = static_cast<uint8_t>(out->slot());
  panel->kind_record = desc.kind;
  const uint32_t kind = desc.kind ? desc.kind[0] : 0;
  // A kind out of range falls back to 0, as does a missing record, while kind_record keeps the
  // pointer as given.
  panel->kind = kind < kTextPanelKindCount ? kind : 0;
  panel->entry_side = desc.entry_side;
  panel->x = desc.x;
  panel->y = desc.y;
  panel->z = desc.z;
  mat34_identity(&panel->world);
  mat34_identity(&panel->extra);
  text_panel_reset_lines(panel);
  return panel;
}

// Releases the item's handle and moves the last item into its place.
void panel_pool_release(TextPanelPool* pool, uint32_t index) {
  TextPanel* panel = &pool->items[index];
  const HandleSlot& slot = pool->handles.slots[panel->handle_slot];
  // The item stores only its slot number, so the full handle is rebuilt with the slot's current
  // generation. This comes before the move, which overwrites handle_slot with the moved panel's.
  core_handle_release(&pool->handles, GenHandle::make(panel->handle_slot, slot.generation));
  const uint32_t last = pool->count - 1;
  if (index != last) {
    std::memcpy(static_cast<void*>(panel), &pool->items[last], sizeof(TextPanel));
    // By now handle_slot is the moved panel's own, so its handle is pointed at the new index.
    // Releasing item 1 of 5 copies item 4 to index 1, changes that slot's word from 4 to 1 and
    // leaves a count of 4. Handles survive this, but a TextPanel pointer kept across it may name
    // another panel.
    pool->handles.slots[panel->handle_slot].word = static_cast<uint16_t>(index);
  }
  pool->count = last;
}
}  // namespace

void text_panels_set_board_ops(const TextPanelBoardOps& ops) { g_panel_board_ops = ops; }
const TextPanelBoardOps& text_panels_board_ops() { return g_panel_board_ops; }

void text_panels_create_pool() {
  led_register_draw_layer();  // once per run: it keeps its own flag
  void* block = arena_alloc(sizeof(TextPanelPool) + sizeof(TextPanel) * kTextPanelCapacity +
                                sizeof(HandleSlot) * kTextPanelCapacity,
                            16);
  if (!block) {
    // Set explicitly so that a failed allocation cannot leave a pointer to an earlier pool.
    g_text_panels = nullptr;
    return;
  }
  auto* bytes = static_cast<uint8_t*>(block);
  auto* pool = reinterpret_cast<TextPanelPool*>(bytes);
  *pool = TextPanelPool{};
  pool->items = reinterpret_cast<TextPanel*>(bytes + ((sizeof(TextPanelPool) + 15) & ~size_t(15)));
  pool->handle_slots = reinterpret_cast<HandleSlot*>(pool->items + kTextPanelCapacity);
  pool->capacity = kTextPanelCapacity;
  core_init_handle_pool(kTextPanelCapacity, &pool->handles, pool->handle_slots);
  g_text_panels = pool;
}

// Turns a handle into the item's present address. Resolve again after an update rather than
// keeping the pointer, since releases move items.
TextPanel* text_panel_resolve(GenHandle handle) {
  TextPanelPool* pool = g_text_panels;
  if (!pool) return nullptr;
  uint16_t index = 0;
  if (!core_handle_resolve(pool->handles, handle, &index) || index >= pool->count) return nullptr;
  return &pool->items[index];
}

// Shows the panel the description names, or takes a new one when its handle no longer resolves.
// The state is returned, with TEXT_PANEL_FREE meaning that nothing could be shown.
int32_t text_show_panel(TextPanelDesc* desc, bool immediate) {
  TextPanelPool* pool = g_text_panels;
  if (!pool || !desc) return TEXT_PANEL_FREE;
  TextPanel* panel = text_panel_resolve(desc->handle);
  if (panel) {
    // A panel already on view is left alone and the description's content is not applied to it.
    // The range test relies on the states from appearing to idle being consecutive.
    if (panel->state >= TEXT_PANEL_APPEARING && panel->state <= TEXT_PANEL_IDLE) return panel->state;
    text_panel_apply_desc(desc, immediate);
  } else {
    GenHandle handle;
    panel = panel_pool_take(pool, *desc, &handle);
    // Stored before the content is applied, because text_panel_apply_desc finds the panel through
    // desc->handle. When the pool is full this leaves an empty handle in the description.
    desc->handle = handle;
    if (!panel) return TEXT_PANEL_FREE;
    text_panel_apply_desc(desc, immediate);
  }
  // A panel caught while closing goes straight back to shown, with its extra transform reset,
  // instead of beginning again.
  if (panel->state == TEXT_PANEL_CLOSING) {
    mat34_identity(&panel->extra);
    panel->activated = 0;
    panel->state = TEXT_PANEL_SHOWN;
  } else {
    text_panel_begin(panel);
  }
  return panel->state;
}

// Starts the closing, or restarts it from time zero with a fresh extra transform if it is already
// running. The item is not released here: text_panels_update does that once the state becomes
// TEXT_PANEL_FREE.
void text_close_panel(TextPanel* panel, int32_t reason) {
  panel->close_reason = reason;
  if (panel->state == TEXT_PANEL_CLOSING) {
    mat34_identity(&panel->extra);
    panel->activated = 0;
  }
  panel->state = TEXT_PANEL_CLOSING;
  panel->closing_time = 0.0f;
  panel->closing_updates = 0;
  panel->idle_animation = 0;
  panel->glint.counter = 0;
  panel->glint.wait = 0;
}

void text_close_panel_by_handle(GenHandle handle, int32_t reason) {
  if (TextPanel* panel = text_panel_resolve(handle)) text_close_panel(panel, reason);
}

bool text_panel_is_active(GenHandle handle) {
  const TextPanel* panel = text_panel_resolve(handle);
  return panel && panel->state != TEXT_PANEL_FREE;
}

// Sets a flag that is cleared when a closing panel is closed again or shown again. Returns null
// for a handle that no longer resolves.
TextPanel* text_panel_mark_activated(GenHandle handle) {
  TextPanel* panel = text_panel_resolve(handle);
  if (panel) panel->activated = 1;
  return panel;
}

// Idle needs three things: the clock has run out, enough panels are free and enough cell blocks
// are free. With a capacity of 16, for example, 6 panels in use leave 10 free and pass, while 7
// leave 9 and fail.
bool text_is_panel_pool_idle() {
  const TextPanelPool* pool = g_text_panels;
  if (!pool) return true;
  if (pool->clock > 0.0f) return false;
  if (pool->capacity - pool->count < kIdleFreePanels) return false;
  // Without boards joined in, every cell block is free.
  const uint32_t blocks = g_panel_board_ops.free_cell_blocks ? g_panel_board_ops.free_cell_blocks() : kTextPanelCellBlocks;
  return blocks >= kIdleFreeCellBlocks;
}

void text_panels_update() {
  TextPanelPool* pool = g_text_panels;
  if (!pool) return;
  // Runs on below zero without a clamp, since the idle test only asks whether it is above zero.
  pool->clock -= g_frame_state.dt;
  uint32_t index = 0;
  // The count is read afresh each round because releases shrink it during the pass.
  while (index < pool->count) {
    TextPanel* panel = &pool->items[index];
    text_panel_update(panel);
    if (panel->state == TEXT_PANEL_FREE) {
      // The last item moves into this index and is advanced in this pass.
      panel_pool_release(pool, index);
      continue;
    }
    ++index;
  }
  text_panels_note_view_seen();
  if (g_panel_board_ops.update_tables) g_panel_board_ops.update_tables();
}

// The new boards are created before the lines are flagged to draw again, and the models are
// resolved last.
uint32_t text_panels_bind_models() {
  text_panels_create_boards();
  // New tables: boards held from before are gone; the lines take new ones.
  if (TextPanelPool* pool = g_text_panels)
    for (uint32_t i = 0; i < pool->count; ++i)
      for (TextPanelLine& line : pool->items[i].lines) {
        line.board = GenHandle{};
        if (line.content != TEXT_LINE_NONE) line.redraw = TEXT_LINE_DRAW_NOW;
      }
  return text_panels_resolve_models();
}

void text_panels_draw() {
  const TextPanelPool* pool = g_text_panels;
  if (!pool) return;
  // The parts draw as the scene's model instances; the glints and boards here.
  for (uint32_t i = 0; i < pool->count; ++i) {
    const TextPanel& panel = pool->items[i];
    if (panel.state == TEXT_PANEL_FREE) continue;
    text_panel_draw_effects(&panel);
    if (panel.reveal_phase != TEXT_PANEL_REVEAL_NONE) text_panel_draw_glint(&panel);
  }
  // The boards' cells stand on the panels' line planes, in the world; their
  // layer draws in the camera's own space.
  Mat34 to_camera;
  // A rigid inverse holds only for rotation and translation, so the camera matrix must carry no
  // scale.
  mat34_inverse_rigid(&to_camera, text_panels_view().camera);
  if (g_panel_board_ops.queue_draws) g_panel_board_ops.queue_draws(to_camera);
}

// An icon wins over a string, and with neither the panel keeps its content. The panel is reached
// through desc->handle, which must be set first.
void text_panel_apply_desc(const TextPanelDesc* desc, bool immediate) {
  if (desc->icon != 0)
    text_set_panel_style(0, desc->handle, desc->icon, immediate);
  else if (desc->string_id != 0)
    text_set_panel_string(desc->handle, desc->string_id, 0, immediate, false);
}

void text_panel_set_string_checked(TextPanelDesc* desc, uint16_t string_id, bool immediate) {
  desc->string_id = string_id;
  // Cleared because text_panel_apply_desc prefers the icon and would ignore the new string at the
  // next showing. The description changes even when no panel is live.
  desc->icon = 0;
  if (text_panel_resolve(desc->handle)) text_set_panel_string(desc->handle, string_id, 0, immediate, false);
}
