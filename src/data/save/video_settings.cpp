#include "data/save/video_settings.h"

#include <cstring>

#include "core/text/format.h"
#include "core/system/main_window.h"
#include "core/text/parse.h"
#include "data/archive/file_system.h"
#include "data/archive/fs_paths.h"
#include "data/archive/local_file_system.h"
#include "platform/os/os_file.h"

static_assert(kVideoModeNameSize == kModeNameSize, "the window record holds the whole name");

namespace {

bool is_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

bool position_ok(int32_t value) { return value == kVideoPosUnset || (value >= -kVideoPosLimit && value <= kVideoPosLimit); }
bool size_ok(int32_t value) { return value >= 0 && value <= kVideoSizeLimit; }
// The flags are stored in one byte; a larger or negative number is not one of
// them.
bool flags_ok(int32_t value) { return value >= 0 && value <= 0xff; }

// The name cut to 64 characters, with its terminator; `out` may be `name`.
void copy_name(char* out, const char* name) {
  const size_t n = name ? strnlen(name, kVideoModeNameSize - 1) : 0;
  if (n) std::memmove(out, name, n);
  out[n] = '\0';
}

// The settings file's path on disk: "/host" is the local file system, whose
// alias table maps "/save" to the save folder. False when nothing is mounted
// there or the path does not fit.
bool resolve_settings_path(char* out) {
  constexpr uint32_t kHostLength = 5;
  LocalFileSystem* fs = fs_find_mount(kVideoSettingsPath, kHostLength);
  if (!fs) return false;
  const char* rest = kVideoSettingsPath + kHostLength;
  return fs_resolve_path(fs, out, kFsPathCapacity, rest, static_cast<uint32_t>(std::strlen(rest))) > 0;
}

}  // namespace

const char* settings_skip_spaces(const char* text, const char* end) {
  while (text < end && is_blank(*text)) ++text;
  return text;
}

bool settings_parse_video(const char* text, uint32_t length, VideoSettings* out) {
  const char* p = text;
  const char* const end = text + length;
  int32_t v[6];
  for (int32_t& value : v) {
    p = parse_i32_prefix(settings_skip_spaces(p, end), end, &value);
    if (!p) return false;
  }
  p = settings_skip_spaces(p, end);
  // The name ends at the line's end; a line end is never part of it.
  const char* name_end = p;
  while (name_end < end && *name_end != '\r' && *name_end != '\n') ++name_end;
  const size_t name_length = static_cast<size_t>(name_end - p);
  if (name_length >= kVideoModeNameSize) return false;
  if (!position_ok(v[0]) || !position_ok(v[1]) || !size_ok(v[2]) || !size_ok(v[3])) return false;
  if (v[4] != 0 && v[4] != 1) return false;
  if (!flags_ok(v[5])) return false;
  out->x = v[0];
  out->y = v[1];
  out->width = static_cast<uint16_t>(v[2]);
  out->height = static_cast<uint16_t>(v[3]);
  out->full_screen = static_cast<uint8_t>(v[4]);
  out->video_flags = static_cast<uint8_t>(v[5]);
  std::memcpy(out->mode_name, p, name_length);
  out->mode_name[name_length] = '\0';
  return true;
}

uint32_t settings_format_video(char* out, int32_t x_value, int32_t y_value, int32_t width, int32_t height, uint8_t full_screen,
                               const char* mode_name, uint8_t flags) {
  char name[kVideoModeNameSize];
  copy_name(name, mode_name);
  // Six numbers and a 64-character name always fit.
  const int n = format_print(out, kVideoLineCapacity, "%d %d %d %d %d %d %s", x_value, y_value, width, height, full_screen,
                             flags, name);
  return n < 0 ? 0 : static_cast<uint32_t>(n);
}

int64_t settings_file_size(OsFile file) {
  int64_t size = 0;
  return os_file_size(file, &size) ? size : 0;
}

bool settings_read_video(VideoSettings* out) {
  char path[kFsPathCapacity];
  if (!resolve_settings_path(path)) return false;
  const OsFile file = os_file_open(path, OS_FILE_READ);
  if (file == OS_FILE_INVALID) return false;
  char text[kVideoFileMaxSize];
  size_t read = 0;
  const bool complete = os_file_read_at(file, 0, text, sizeof text, &read) == 0;
  const int64_t size = settings_file_size(file);
  os_file_close(file);
  // A longer file is refused even when its start would parse.
  if (!complete || read == 0 || size < 0 || size > static_cast<int64_t>(UINT32_MAX) || static_cast<int64_t>(read) < size) return false;
  VideoSettings v;
  if (!settings_parse_video(text, static_cast<uint32_t>(read), &v)) return false;
  *out = v;
  return true;
}

void settings_write_video(MainWindow* record, int32_t x_value, int32_t y_value, uint16_t width, uint16_t height,
                          uint8_t full_screen, const char* mode_name, uint8_t flags) {
  char path[kFsPathCapacity];
  if (resolve_settings_path(path) && fs_make_dirs(path)) {
    char line[kVideoLineCapacity];
    const uint32_t n = settings_format_video(line, x_value, y_value, width, height, full_screen, mode_name, flags);
    // A failed write is silent: the previous file stays in place.
    (void)os_file_write_replace(path, line, n);
  }
  core_window_keep_settings(record, x_value, y_value, width, height, full_screen, mode_name, flags);
}

void settings_save_video(MainWindow* record) {
  settings_write_video(record, record->x, record->y, record->width, record->height, record->full_screen,
                       record->mode_name, record->video_flags);
}

void settings_set_video_flags(MainWindow* record, uint8_t flags, bool antialias_supported) {
  core_window_set_video_flags(record, antialias_supported ? flags : static_cast<uint8_t>(flags & ~1u));
}
