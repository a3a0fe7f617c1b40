#include "frontend/flows/loading_screen.h"

#include "core/system/frame_state.h"
#include "data/archive/mount.h"
#include "data/loading/loader.h"
#include "frontend/pages/viewer.h"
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
      }
      fe_update_viewer();
      break;
    case kLoadingReleasing:
      if (!fe_viewer_busy()) {
        adb_hold_startup_package(false);
        fe_viewer_close();
        g_loading_state = kLoadingReleased;
      } else {
        fe_update_viewer();
      }
      break;
    default:
      break;
  }
  return true;
}

bool fe_loading_screen_draw() { return g_archive_mode == kArchiveMounted; }
