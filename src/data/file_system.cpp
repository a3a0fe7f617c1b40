#include "data/file_system.h"

#include <unistd.h>

#include <string>

#include "core/callbacks.h"
#include "platform/os/os.h"

void fs_set_cwd_to_exe_dir() {
  std::string path = os_executable_path();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return;
  std::string dir = path.substr(0, slash ? slash : 1);
  if (chdir(dir.c_str()) != 0) {
    // Staying in the current folder keeps relative paths usable.
  }
}

// The local file system and its worker arrive with the file I/O layer.
void fs_init() {}

void fs_teardown(CallbackEntry*) {}
