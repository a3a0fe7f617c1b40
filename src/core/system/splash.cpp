#include "core/system/splash.h"

#include <atomic>

#include "core/system/platform_services.h"
#include "core/threads/thread.h"
#include "core/threads/timer.h"
#include "platform/img/img.h"
#include "platform/os/os_thread.h"
#include "platform/wnd/wnd_splash.h"

namespace {

// The splash's one record. The main thread owns the window (SDL's windows
// belong to the thread that started video); the splash thread owns the
// picture from its decoding to its release.
struct SplashState {
  int64_t start_stamp;
  std::atomic<uint8_t> done;
  OsEvent* ready;  // auto-reset: the picture is decoded
  OsEvent* quit;   // the splash thread's quit request
  WorkerThread thread;
  WndSplash* window;
  DecodedImage image;
};
SplashState g_splash;

SplashSleepFn g_sleep = nullptr;

}  // namespace

uint32_t core_splash_wait_ms(double elapsed) {
  if (!(elapsed > -0.03125 && elapsed < 1.0)) return 0;
  const int64_t micros = static_cast<int64_t>((1.0 - elapsed) * 1000000.0);
  return static_cast<uint32_t>((999 + micros) / 1000);
}

void core_splash_set_sleep(SplashSleepFn fn) { g_sleep = fn; }

WndSplash* core_splash_window() { return g_splash.window; }

void core_splash_thread(WorkerThread*) {
  MemReadStream stream;
  img_mem_stream_init(&stream, kSplashJpeg, kSplashJpegSize);
  // A picture that does not decode leaves an empty image: no window, and
  // start-up goes on all the same.
  img_decode_stream(&stream, &g_splash.image);
  os_event_set(g_splash.ready);
  while (!g_splash.done.load(std::memory_order_acquire)) {
    if (os_event_wait(g_splash.quit, OS_WAIT_INFINITE)) break;
  }
  img_release(&g_splash.image);
}

WndSplash* core_splash_create_window(uint32_t height, uint32_t width, const DecodedImage* image) {
  if (!image || !image->pixels || height == 0 || width == 0) return nullptr;
  int32_t cx = 0, cy = 0;
  core_work_area_centre_under_cursor(&cx, &cy);
  const int32_t x = cx - static_cast<int32_t>(width / 2);
  const int32_t y = cy - static_cast<int32_t>(height / 2);
  return wnd_splash_create("Kelvo/Strun", x, y, image->pixels, width, height);
}

void core_splash_start() {
  g_splash.start_stamp = core_read_perf_counter();
  g_splash.done.store(0, std::memory_order_release);
  g_splash.window = nullptr;
  g_splash.image = DecodedImage{};
  g_splash.ready = os_event_create(false, false);
  g_splash.quit = os_event_create(true, false);
  thread_create(kThreadNormal, "Splash Screen", &g_splash.thread, 4096);
  // A thread that could not run has decoded nothing: there is nothing to
  // wait for.
  if (!thread_start(core_splash_thread, 0, &g_splash.thread)) return;
  os_event_wait(g_splash.ready, OS_WAIT_INFINITE);
  g_splash.window = core_splash_create_window(g_splash.image.height, g_splash.image.width, &g_splash.image);
  if (core_read_perf_counter() - g_splash.start_stamp >= 0) wnd_splash_show(g_splash.window);
}

void core_splash_stop() {
  if (!g_splash.quit) return;
  const double elapsed =
      static_cast<double>(core_read_perf_counter() - g_splash.start_stamp) * g_seconds_per_tick;
  // Start-up may have left the window covered and unpainted.
  wnd_splash_paint(g_splash.window);
  const uint32_t wait = core_splash_wait_ms(elapsed);
  if (wait) (g_sleep ? g_sleep : os_sleep_ms)(wait);
  os_event_set(g_splash.quit);
  g_splash.done.store(1, std::memory_order_release);
  os_event_wait(g_splash.thread.done, OS_WAIT_INFINITE);
  thread_close(&g_splash.thread);
  wnd_splash_destroy(g_splash.window);
  g_splash.window = nullptr;
  os_event_delete(g_splash.ready);
  os_event_delete(g_splash.quit);
  g_splash.ready = nullptr;
  g_splash.quit = nullptr;
}
