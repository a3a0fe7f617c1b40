// The process entry.
#include "app/startup.h"
#include "app/static_init.h"
#include "platform/os/os.h"

namespace {
// The engine's static initialisers run before the entry function, in one
// fixed order.
struct StaticInitialisers {
  StaticInitialisers() { app_run_static_initialisers(); }
} g_static_initialisers;
}  // namespace

int main(int argc, char** argv) {
  os_set_command_line(argc, argv);
  return core_win_main(nullptr, nullptr, os_command_line(), 1);
}
