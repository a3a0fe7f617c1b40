// Runs a shell command for a test: its exit status (128 + the signal when a
// signal ended it) and everything it printed on both streams, with no input.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <string>

inline int run_command(const std::string& command, std::string* output) {
  FILE* pipe = popen((command + " 2>&1 </dev/null").c_str(), "r");
  if (!pipe) return -1;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output->append(buf, n);
  const int status = pclose(pipe);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
