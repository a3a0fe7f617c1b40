// The splash screen shown while start-up loads: a picture compiled into the
// program, in a borderless window in the middle of the screen under the
// cursor, up for at least one second.
#pragma once
#include <cstdint>

struct DecodedImage;
struct WndSplash;
struct WorkerThread;

// Main thread. Starts the splash thread, waits until it has decoded the
// picture, then makes the window and shows it without taking the focus.
void core_splash_start();
// Main thread. Keeps the splash up until at least 1 s after it started,
// then ends the splash thread and closes the window.
void core_splash_stop();
// The job of the splash thread: decodes the picture, signals that it is
// ready, then waits for the quit request and releases the picture.
void core_splash_thread(WorkerThread* self);
// Main thread. The splash window for a picture of the size, centred on the
// work area of the monitor under the cursor; null for an empty picture.
WndSplash* core_splash_create_window(uint32_t height, uint32_t width, const DecodedImage* image);

// The milliseconds core_splash_stop sleeps after `elapsed` seconds on
// screen: the rest of the first second, rounded up to whole milliseconds,
// and 0 from 1 s on or below -0.03125 s (a counter that ran backwards).
uint32_t core_splash_wait_ms(double elapsed);
// Tests replace the sleep of core_splash_stop; null restores os_sleep_ms.
using SplashSleepFn = void (*)(uint32_t ms);
void core_splash_set_sleep(SplashSleepFn fn);
// For tests: the splash window while the splash is up, else null.
WndSplash* core_splash_window();

// The splash picture, a JPEG made by tools/splash_image.
extern const uint8_t kSplashJpeg[];
extern const uint32_t kSplashJpegSize;
