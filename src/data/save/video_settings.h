// The display settings: window position, size, full-screen flag, video flags
// and display-mode name, kept between runs as one line of text in
// "/host/save/video.set". Main thread only.
#pragma once
#include <cstdint>

#include "core/system/main_window.h"
#include "platform/os/os_file.h"

constexpr int kVideoModeNameSize = 65;      // 64 characters and a terminator
constexpr uint32_t kVideoFileMaxSize = 255;  // a longer file is refused
constexpr uint32_t kVideoLineCapacity = 256;
constexpr int32_t kVideoPosUnset = INT32_MIN;  // "let the system choose"
constexpr int32_t kVideoPosLimit = 9999;       // positions lie in -9999..9999
constexpr int32_t kVideoSizeLimit = 9999;      // sizes lie in 0..9999
constexpr const char* kVideoSettingsPath = "/host/save/video.set";

// The settings the main window is created with; x and y are kVideoPosUnset
// when not placed.
using VideoSettings = WindowSettings;
static_assert(kVideoModeNameSize == kModeNameSize && kVideoPosUnset == kWindowPosUnset);

// The first character at or after `text` that is not a blank (space, tab,
// CR, LF); `end` when there is none.
const char* settings_skip_spaces(const char* text, const char* end);

// Reads the line "x y width height full-screen flags name". True when every
// field is present and in range; `out` is written only then.
bool settings_parse_video(const char* text, uint32_t length, VideoSettings* out);
// The line for the values, with a terminator, into kVideoLineCapacity bytes;
// returns its length. The name is cut to 64 characters.
uint32_t settings_format_video(char* out, int32_t x_value, int32_t y_value, int32_t width, int32_t height, uint8_t full_screen,
                               const char* mode_name, uint8_t flags);

// The file's size, 0 when it cannot be learnt.
int64_t settings_file_size(OsFile file);

// Reads "video.set". True when the file was read and every field accepted;
// `out` is written only then, and otherwise the caller keeps its defaults.
bool settings_read_video(VideoSettings* out);
// Writes "video.set" (creating the save folder when it is missing) and keeps
// the values in the record, also when the file cannot be written. The file
// is written under a temporary name, flushed and moved over the old one, so
// that a failed write leaves the previous settings in place.
void settings_write_video(MainWindow* record, int32_t x_value, int32_t y_value, uint16_t width, uint16_t height,
                          uint8_t full_screen, const char* mode_name, uint8_t flags);
// settings_write_video with the record's own values.
void settings_save_video(MainWindow* record);
// Keeps the video flags in the record, without antialiasing when the device
// cannot do it.
void settings_set_video_flags(MainWindow* record, uint8_t flags, bool antialias_supported);
