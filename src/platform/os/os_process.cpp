/*
 * Keeps the program's arguments and executable path as strings; the pointers handed out hold only
 * until os_set_command_line runs again.
 */
#include "platform/os/os.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace {
std::string g_command_line;
std::string g_exe_path;
}  // namespace

void os_set_command_line(int argc, char** argv) {
  g_command_line.clear();
  for (int i = 1; i < argc; ++i) {
    // Arguments are joined by single spaces without quoting, so one that contains a space cannot
    // be told from two.
    if (i > 1) g_command_line += ' ';
    g_command_line += argv[i];
  }
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  g_exe_path = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

const char* os_command_line() { return g_command_line.c_str(); }

const char* os_executable_path() { return g_exe_path.c_str(); }
