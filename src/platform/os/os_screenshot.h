// Screenshots for running unattended: the platform layer writes the last
// presented frame to a PNG file when the environment names one
// (KELVO_SCREENSHOT=path.png). The system's code never reads it.
#pragma once
#include <cstddef>
#include <cstdint>

// The file named by KELVO_SCREENSHOT, or null when none is; read once.
const char* os_harness_screenshot_path();
// Tests set the path directly (null for none); overrides the environment.
void os_harness_set_screenshot_path(const char* path);

// Shots a script asks for mid-run (KELVO_INPUT's "shot NAME" lines): the
// frame presented in the round the line runs, written beside
// KELVO_SCREENSHOT under NAME, a plain file name (letters, digits, '_', '-',
// '.'; not starting with '.'). The script asks; the device takes the request
// when it presents. False, and no request, when no KELVO_SCREENSHOT is set
// or the name is refused.
bool os_harness_request_shot(const char* name);
// The path of the shot asked for and not yet written, into `path`; false
// when none is waiting (or it does not fit).
bool os_harness_take_shot_request(char* path, size_t size);

// Writes 8-bit RGBA rows (row 0 at the top, rows stride bytes apart) as a PNG
// file: to the name plus "._tmp" first, flushed, then renamed over the
// target (os_file_write_replace). False when the file cannot be written,
// and for a folder, a pipe or a device in its place.
bool os_write_png(const char* path, uint32_t width, uint32_t height, const uint8_t* rgba, uint32_t stride);
