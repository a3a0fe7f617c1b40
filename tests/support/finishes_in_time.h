// Runs a check in a child process and tells whether it returned true within
// a time limit: a call that would block for ever (an open of a pipe, a wait
// on a worker that never answers) fails the test instead of hanging it. The
// child is killed when the limit passes.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

template <typename Fn>
bool finishes_in_time(int limit_ms, Fn check) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) std::_Exit(check() ? 0 : 1);
  for (int waited = 0;; waited += 10) {
    int status = 0;
    const pid_t r = waitpid(child, &status, WNOHANG);
    if (r == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (r < 0 || waited >= limit_ms) break;
    usleep(10 * 1000);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return false;
}
