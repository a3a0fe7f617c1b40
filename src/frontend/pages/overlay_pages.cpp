/*
 * Runs the overlay pages each frame, with g_fe_page_mode choosing which parts take part.
 * fe_pages_setup comes first; then the two mode functions go around the top state's run, and
 * update and draw each read the mode and walk their entries. The front entries follow the primary
 * bit, while the table's pages need only the set-up bit. Drawing also rebuilds the cover boxes
 * from what is open.
 */
#include "frontend/pages/overlay_pages.h"

#include <algorithm>

#include "frontend/pages/caption.h"
#include "frontend/pages/message.h"
#include "frontend/flows/play_flags.h"
#include "frontend/pages/song.h"
#include "frontend/pages/utils.h"
#include "frontend/pages/result.h"
#include "frontend/pages/viewer.h"
#include "frontend/pages/binding_page.h"
#include "frontend/pages/choice_list.h"
#include "frontend/pages/info_box.h"
#include "frontend/pages/scroll_text.h"
#include "frontend/pages/controller_layout.h"
#include "frontend/pages/resolution_list.h"
#include "frontend/pages/ship_select.h"
#include "frontend/pages/toggles_page.h"
#include "ui/text/layout.h"

// While the set-up bit is clear, the table's pages neither update nor draw, whatever the other
// bits say.
uint8_t g_fe_page_mode = 0;

namespace {

FePagesTraceFn g_pages_trace = nullptr;

void pages_trace(const char* name, bool drawing) {
  if (g_pages_trace) g_pages_trace(name, drawing);
}

// The overlay pages in their update order.
struct PageEntry {
  const char* name;
  void (*update)();
  void (*draw)();
};

void caption_1_update() { fe_update_caption_bar(1); }
void caption_1_draw() { fe_draw_caption_bar(1); }
void box_1_update() { fe_update_message_boxes(1); }
void box_1_draw() { fe_draw_message_box(1); }

// Update and draw both walk this table from first to last, so moving a row changes both orders.
constexpr PageEntry kSetUpPages[] = {
    {"caption bar 1", caption_1_update, caption_1_draw},
    {"message box 1", box_1_update, box_1_draw},
    {"controller layout", fe_update_controller_page, fe_draw_controller_page},
    {"song select", fe_update_song_page, fe_draw_song_page},
    {"picture viewer", fe_update_viewer, fe_draw_viewer},
    {"visual toggles", fe_toggles_update, fe_toggles_draw},
    {"info box", fe_info_update, fe_info_draw},
    {"scrolling text", fe_scroll_text_update, fe_scroll_text_draw},
    {"binding page", fe_binding_update, fe_binding_draw},
    {"resolution list", fe_resolution_update, fe_resolution_draw},
    {"choice list", fe_choice_update, fe_choice_draw},
    {"ship select", fe_ships_update, fe_ships_draw},
};

// Inside out on purpose: left greater than right is how fe_cover_add knows an empty box.
constexpr AnchoredRect kCoverEmpty{1e30f, 1e30f, -1e30f, -1e30f, 0, 0};

}  // namespace

void fe_pages_set_trace(FePagesTraceFn trace) { g_pages_trace = trace; }

void fe_pages_setup() {
  // Assigned, not merged, so a held-caption request from before is dropped.
  g_fe_page_mode = kFePagePrimary | kFePagesSetUp;
  fe_reset_caption_bars();
  fe_reset_message_boxes();
  fe_viewer_reset();
  fe_toggles_reset();
  fe_info_reset();
  for (AnchoredRect& box : g_fe_cover_boxes) box = kCoverEmpty;
}

void fe_pages_mode_before_top() {
  if (fe_play_flag(FePlayFlag::kSongHeld))
    g_fe_page_mode &= uint8_t(~kFePagePrimary);
  else
    g_fe_page_mode |= kFePagePrimary;
}

// Only ever sets the bit. A song released by the top state brings the front entries back in the
// same frame; one newly held there leaves them running until the next fe_pages_mode_before_top.
void fe_pages_mode_after_top() {
  if (!fe_play_flag(FePlayFlag::kSongHeld)) g_fe_page_mode |= kFePagePrimary;
}

void fe_pages_keep_held_caption(bool keep) {
  g_fe_page_mode = keep ? uint8_t(g_fe_page_mode | kFePageHeldCaption) : uint8_t(g_fe_page_mode & ~kFePageHeldCaption);
}

void fe_pages_update() {
  // Read once, so a page that changes the mode during this pass takes effect from the next one.
  const uint8_t mode = g_fe_page_mode;
  if (mode & kFePagePrimary) {
    pages_trace("caption bar 0", false);
    fe_update_caption_bar(0);
    pages_trace("message box 0", false);
    fe_update_message_boxes(0);
    pages_trace("result page", false);
    fe_result_update();
  } else {
    pages_trace("clear front", false);
    if (mode & kFePageHeldCaption)
      fe_update_caption_bar(0);
    else
      fe_clear_caption_bar(0);
    // Box 0 is emptied on every held update, even when the caption bar is kept.
    fe_clear_front_message_box();
  }
  if (!(mode & kFePagesSetUp)) return;
  for (const PageEntry& page : kSetUpPages) {
    pages_trace(page.name, false);
    page.update();
  }
}

void fe_pages_draw() {
  const uint8_t mode = g_fe_page_mode;
  if (mode & kFePagePrimary) {
    pages_trace("caption bar 0", true);
    fe_draw_caption_bar(0);
    pages_trace("message box 0", true);
    fe_draw_message_box(0);
    pages_trace("result page", true);
    fe_result_draw();
  } else if (mode & kFePageHeldCaption) {
    fe_draw_caption_bar(0);
  }
  if (!(mode & kFePagesSetUp)) return;
  pages_trace("cover", true);
  // Comes before the table's pages draw, so that they find this frame's boxes.
  fe_pages_build_cover();
  for (const PageEntry& page : kSetUpPages) {
    pages_trace(page.name, true);
    page.draw();
  }
}

void fe_cover_add(int32_t box, const AnchoredRect& rect) {
  if (box < 0 || box >= kFeCoverBoxes) return;
  AnchoredRect& cover = g_fe_cover_boxes[box];
  if (cover.left > cover.right) {
    // An empty box takes the rect's own anchors.
    cover = rect;
    return;
  }
  fe_rect_union(rect, cover, &cover);
}

void fe_pages_build_cover() {
  for (AnchoredRect& box : g_fe_cover_boxes) box = kCoverEmpty;
  // Both message boxes share this rect, but box 1 updates after box 0, so by now it is box 1's.
  if (g_fe_message_boxes[1].shown >= 0) fe_cover_add(3, g_fe_message_rect);
}

float fe_fit_text_size(const char* text, uint32_t length, const AnchoredRect& rect, TextParams params, float size,
                       float factor) {
  // Just above the floor of 4, so a size clamped to 4 ends the loop. From 20 with factor 0.5 the
  // sizes tried are 20, 10, 5 and 4, and 4 is returned even if the text does not fit.
  constexpr float kSmallest = 4.0000153f;
  // A factor that does not shrink would never end.
  const bool shrinks = factor > 0.0f && factor < 1.0f;
  // The step limit can end the search first: with factor 0.99, 64 steps only bring 40 down to
  // about 21.
  for (int step = 0; step < 64; ++step) {
    params.size.value = size;
    if (!shrinks || size < kSmallest || text_fits_rect(text, length, rect, params)) break;
    size = std::max(size * factor, 4.0f);
  }
  return size;
}
