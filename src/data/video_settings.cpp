#include "data/video_settings.h"

#include <cstring>

#include "core/main_window.h"

namespace {
uint16_t clamp16(int32_t v) { return v < 0 ? 0 : v > 0xffff ? 0xffff : uint16_t(v); }
}  // namespace

// The file itself is not written yet: the record keeps the values for the
// rest of the run.
void settings_write_video(MainWindow* record, int32_t x, int32_t y, int32_t width, int32_t height,
                          uint8_t full_screen, const char* mode_name, uint8_t flags) {
  record->x = x;
  record->y = y;
  record->width = clamp16(width);
  record->height = clamp16(height);
  record->full_screen = full_screen;
  record->video_flags = flags;
  size_t n = mode_name ? strnlen(mode_name, kModeNameSize - 1) : 0;
  if (n) std::memmove(record->mode_name, mode_name, n);
  record->mode_name[n] = '\0';
}

void settings_save_video(MainWindow* record) {
  settings_write_video(record, record->x, record->y, record->width, record->height, record->full_screen,
                       record->mode_name, record->video_flags);
}
