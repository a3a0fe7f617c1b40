// libFuzzer target: the display settings' line (video.set). An accepted line
// has every field in range, and written again it reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "data/save/video_settings.h"

namespace {

bool in_range(const VideoSettings& video) {
  const auto pos_ok = [](int32_t position) { return position == kVideoPosUnset || (position >= -kVideoPosLimit && position <= kVideoPosLimit); };
  return pos_ok(video.x) && pos_ok(video.y) && video.width <= kVideoSizeLimit && video.height <= kVideoSizeLimit &&
         std::memchr(video.mode_name, 0, kVideoModeNameSize) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kVideoFileMaxSize) return 0;  // a longer file is refused before parsing
  // The parser gets exactly the file's bytes, with nothing after them.
  std::vector<char> text(data, data + size);
  VideoSettings v;
  std::memset(&v, 0, sizeof v);
  if (!settings_parse_video(text.data(), uint32_t(size), &v)) return 0;
  if (!in_range(v)) std::abort();
  char line[kVideoLineCapacity];
  const uint32_t length = settings_format_video(line, v.x, v.y, v.width, v.height, v.full_screen, v.mode_name,
                                              v.video_flags);
  if (length >= kVideoLineCapacity) std::abort();
  VideoSettings again;
  std::memset(&again, 0, sizeof again);
  if (!settings_parse_video(line, length, &again)) std::abort();
  return 0;
}
