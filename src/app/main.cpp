// The process entry.
#include "app/startup.h"
#include "app/static_init.h"
#include "core/system/splash.h"
#include "data/archive/local_file_system.h"
#include "data/loading/loader.h"
#include "platform/os/os.h"
#include "platform/os/os_wake.h"

namespace {
// The engine's static initialisers run before the entry function, in one
// fixed order.
struct StaticInitialisers {
  StaticInitialisers() { app_run_static_initialisers(); }
} g_static_initialisers;

// The splash's wait: until `ms` have passed on the real clock, steps of the
// start-up package's loader (which began inside the global load) in place
// of a sleep, so the package streams while the splash shows its second.
void stream_during_splash(uint32_t ms) {
  const int64_t end = os_process_milliseconds() + int64_t{ms};
  while (os_process_milliseconds() < end) {
    const uint32_t mark = os_wake_mark(&g_fs_progress);
    if (adb_loader_step()) continue;
    os_wake_wait(&g_fs_progress, mark, 1);
  }
}
}  // namespace

int main(int argc, char** argv) {
  os_set_command_line(argc, argv);
  // The splash's second streams the start-up package instead of sleeping.
  core_splash_set_sleep(stream_during_splash);
  return core_win_main(nullptr, nullptr, os_command_line(), 1);
}
