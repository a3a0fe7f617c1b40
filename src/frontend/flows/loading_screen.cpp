#include "frontend/flows/loading_screen.h"

#include "core/system/frame_state.h"
#include "data/archive/mount.h"
#include "data/loading/loader.h"
#include "frontend/module/saved_settings.h"
#include "frontend/pages/overlay_pages.h"
#include "frontend/pages/viewer.h"
#include "render/frame/params.h"
#include "platform/os/os.h"
#include "platform/os/os_harness_notes.h"

uint8_t g_loading_state = kLoadingReleased;

void fe_loading_screen_setup() {
  fe_viewer_open_slideshow();
  g_loading_state = kLoadingShowing;
}

bool fe_loading_screen_update() {
  if (g_archive_mode != kArchiveMounted) return false;
  const uint8_t package = adb_startup_package_state();
  if (package == kStartupFailed) {
    // Nothing would ever finish the package: say what is wrong with the
    // archive and end the game instead of waiting for ever.
    os_harness_note("start-up package failed: quitting");
    const char* why = adb_archive_failure();
    os_message_box(why ? why : "Kelvo/Strun cannot start: its archive cannot be loaded. Reinstall the game to restore it.",
                   "Kelvo/Strun", OS_MB_OK | OS_MB_ICONERROR);
    g_loading_state = kLoadingReleased;
    core_request_exit(1);
    return true;
  }
  const bool streamed = package == kStartupStreamed || package == kStartupComplete;
  switch (g_loading_state) {
    case kLoadingShowing:
      if (streamed && !fe_slideshow_running()) {
        fe_viewer_close();
        g_loading_state = kLoadingReleasing;
        os_harness_note("slideshow ended");
      }
      fe_pages_update();
      break;
    case kLoadingReleasing:
      if (!fe_viewer_busy()) {
        adb_hold_startup_package(false);
        fe_viewer_close();
        fe_release_viewport_margins();
        g_loading_state = kLoadingReleased;
      } else {
        fe_pages_update();
      }
      break;
    default:
      break;
  }
  return true;
}

bool fe_loading_screen_draw() {
  if (g_archive_mode != kArchiveMounted) return false;
  // Black behind the pictures; the scene has nothing to draw yet.
  gfx_set_frame_clear(FrameClear{0, 1});
  if (g_loading_state != kLoadingReleased) fe_pages_draw();
  return true;
}

void fe_loading_screen_shutdown() {
  if (g_loading_state >= kLoadingReleased) return;
  // The viewer's pictures stream on the loader's worker: let them go first.
  fe_close_viewer_images();
  g_loading_state = kLoadingReleased;
}
