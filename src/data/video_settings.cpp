#include "data/video_settings.h"

#include <cstring>

#include "core/format.h"
#include "core/main_window.h"
#include "core/parse.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool position_ok(int32_t v) { return v == kVideoPosUnset || (v >= -kVideoPosLimit && v <= kVideoPosLimit); }
bool size_ok(int32_t v) { return v >= 0 && v <= kVideoSizeLimit; }

// The name cut to 64 characters, with its terminator.
void copy_name(char* out, const char* name) {
  const size_t n = name ? strnlen(name, kVideoModeNameSize - 1) : 0;
  if (n) std::memcpy(out, name, n);
  out[n] = '\0';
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
  const size_t name_length = static_cast<size_t>(end - p);
  if (name_length >= kVideoModeNameSize) return false;
  if (!position_ok(v[0]) || !position_ok(v[1]) || !size_ok(v[2]) || !size_ok(v[3])) return false;
  if (v[4] != 0 && v[4] != 1) return false;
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

uint32_t settings_format_video(char* out, int32_t x, int32_t y, int32_t width, int32_t height, uint8_t full_screen,
                               const char* mode_name, uint8_t flags) {
  char name[kVideoModeNameSize];
  copy_name(name, mode_name);
  // Six numbers and a 64-character name always fit.
  const int n = format_print(out, kVideoLineCapacity, "%d %d %d %d %d %d %s", x, y, width, height, full_screen,
                             flags, name);
  return n < 0 ? 0 : static_cast<uint32_t>(n);
}
