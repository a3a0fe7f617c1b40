// The display settings: window position and size, full screen, the video
// flags and the chosen display mode's key, kept in the main window's record
// and in the file "video.set". Main thread only.
#pragma once
#include <cstdint>

struct MainWindow;

// Stores the values in the record and writes the settings file.
void settings_write_video(MainWindow* record, int32_t x, int32_t y, int32_t width, int32_t height,
                          uint8_t full_screen, const char* mode_name, uint8_t flags);
// settings_write_video with the record's own values.
void settings_save_video(MainWindow* record);
