/*
 * Drives the screen shown during start-up as a small state machine held in g_loading_state. Setup
 * opens the slideshow, the update first closes the viewer once the package has streamed and the
 * slideshow has stopped, and a later update lets the package go once the viewer is no longer busy.
 * Update and draw return false, doing nothing, unless the archive mode is kArchiveMounted. A
 * failed package and a failed table check end the same way: a message box, then a request to exit
 * with code 1.
 */
#include "frontend/flows/loading_screen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/system/frame_state.h"
#include "data/archive/mount.h"
#include "data/database/refused_rows.h"
#include "data/loading/global_load.h"
#include "data/loading/loader.h"
#include "frontend/module/saved_settings.h"
#include "frontend/pages/overlay_pages.h"
#include "frontend/pages/viewer.h"
#include "generated/content_ids.h"
#include "render/frame/params.h"
#include "platform/os/os.h"
#include "platform/os/os_harness_notes.h"

// Starts as released, so before setup runs the update steps no pages, the draw only clears and the
// shutdown returns at once.
uint8_t g_loading_state = kLoadingReleased;

namespace {

// Says what is wrong with the archive and ends the game.
void fail_start() {
  const char* why = adb_archive_failure();
  os_message_box(why ? why : "Kelvo/Strun cannot start: its archive cannot be loaded. Reinstall the game to restore it.",
                 "Kelvo/Strun", OS_MB_OK | OS_MB_ICONERROR);
  // Set before the exit is requested, so that an update, draw or shutdown that still runs leaves
  // the viewer's pages alone.
  g_loading_state = kLoadingReleased;
  core_request_exit(1);
}

struct NeededType {
  uint16_t type;
  const char* what;
};
const NeededType kNeededTypes[] = {
    {kRecordGameModule, "game record"}, {kRecordStringRecord, "strings"},  {kRecordFont, "fonts"},
    {kRecordGlyphData, "glyphs"},       {kRecordSoundSlotRows, "sound slots"},
};

}  // namespace

bool fe_check_needed_tables() {
  // Every type the game needs and cannot read, named in one message.
  char detail[128] = "it has no readable row of type";
  size_t used = std::strlen(detail);
  uint32_t missing = 0;
  for (const NeededType& n : kNeededTypes) {
    const uint8_t table = g_type_table_map[n.type];
    const uint32_t rows = table != kNoTable && table < g_global_block.table_count
                              ? g_global_block.tables[table].row_count
                              : 0;
    // A type passes only with at least one row that was not refused: 3 rows with 3 refused is
    // missing, 3 rows with 2 refused is fine.
    if (g_record_type_states[n.type].has_rows && rows > adb_refused_rows_of_type(n.type)) continue;
    const int wrote = std::snprintf(detail + used, sizeof detail - used, "%s %u (%s)", missing ? "," : "",
                                    unsigned(n.type), n.what);
    // snprintf returns the length it wanted, not what fitted, so the sum is capped at 127. From
    // 120 a wanted 20 gives 127, and later calls then have room for the terminator only.
    if (wrote > 0) used = std::min(sizeof detail - 1, used + size_t(wrote));
    ++missing;
  }
  if (missing == 0) return true;
  os_harness_note("a table the game needs cannot be read: quitting");
  // The fault and its detail go in first because fail_start reads the message back through
  // adb_archive_failure.
  adb_set_archive_fault(kArchiveNoDatabase);
  adb_set_archive_fault_detail(detail);
  fail_start();
  return false;
}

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
    fail_start();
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
      // The hold on the package ends only here, after the viewer has finished closing; until then
      // the pages are still stepped.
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
