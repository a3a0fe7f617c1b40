// Front-end state 26: the picture gallery. The viewer shows the groups the
// save has unlocked, with news of those added since the last visit; when it
// closes the menu environment fades back in and the state returns to the
// extras. Leaving stores the unlocked count as seen.
#include <algorithm>
#include <cstddef>

#include "core/math/geometry.h"
#include "data/save/record.h"
#include "data/save/saved_game.h"
#include "env/scene/layers.h"
#include "frontend/flows/extras_screens.h"
#include "frontend/flows/front.h"
#include "frontend/module/game_module.h"
#include "frontend/module/saved_settings.h"
#include "frontend/pages/menu_list.h"
#include "frontend/pages/message.h"
#include "frontend/pages/viewer.h"

namespace {

constexpr uint64_t kPictureGroupBits = 0x1FFull << 34;

enum : uint8_t { kGalleryOpening = 0, kGalleryShowing = 1, kGalleryClosing = 2 };

struct GalleryState {
  uint8_t sub_phase;
  uint8_t unlocked;
  uint16_t entry;  // the page the viewer shows, kept for the next visit
};
GalleryState g_gallery;

bool live_save() { return g_save.load_mode != kSaveLoadRunning; }
// The count of picture groups seen, in the front end's copy of the record.
uint8_t& seen_groups() { return g_fe_saved_progress[offsetof(SaveRecord, front_end_byte) - kSaveFrontEndCopyOffset]; }
uint8_t saved_seen_groups() { return live_save() ? seen_groups() : 0; }

// The page of the last turn queued, the one the player looks at.
void follow_entry() {
  const FeViewer& v = g_viewer;
  if (v.current != &kFeGalleryContent || v.count == 0) return;
  g_gallery.entry = v.queue[(v.head + v.count - 1) % kFeViewerQueue].page;
}

int32_t gallery_enter(ScreenState*, int32_t) {
  fe_close_title();
  fe_extras_env_event(kFeEnvFadeOut);
  g_gallery.sub_phase = kGalleryOpening;
  g_gallery.unlocked = live_save() ? uint8_t(core_popcount64(g_save.live.unlocked_levels & kPictureGroupBits)) : 0;
  fe_viewer_open_gallery(g_gallery.unlocked, std::min(g_gallery.unlocked, saved_seen_groups()), g_gallery.entry);
  return 0;
}

void gallery_update(ScreenState* self) {
  g_flow_flags |= kFlowMusicFadeOut;
  follow_entry();
  const bool closed = g_viewer.requested == nullptr;
  switch (g_gallery.sub_phase) {
    case kGalleryOpening:
      if (fe_extras_env_status() == kEnvHidden) g_gallery.sub_phase = kGalleryShowing;
      if (closed) {
        fe_extras_env_event(kFeEnvFadeIn);
        g_gallery.sub_phase = kGalleryClosing;
      }
      return;
    case kGalleryShowing:
      if (!closed) return;
      fe_extras_env_event(kFeEnvFadeIn);
      g_gallery.sub_phase = kGalleryClosing;
      return;
    default:
      fe_viewer_close();
      if (fe_extras_env_status() == kEnvVisible && g_fe_message_boxes[1].shown < 0) fe_stack_pop(self->stack);
  }
}

void gallery_leave(ScreenState*, int32_t next) {
  if (next == -1) fe_close_viewer_images();
  if (live_save() && g_gallery.unlocked > saved_seen_groups()) {
    seen_groups() = g_gallery.unlocked;
    fe_store_options_and_save();
  }
}

}  // namespace

const ScreenStateOps kFeGalleryOps = {gallery_enter, fe_state_nop,       gallery_update,
                                      fe_state_draw_nop, gallery_leave, fe_state_no_memory,
                                      [](ScreenState*) { return int32_t(kFrontGallery); }};
