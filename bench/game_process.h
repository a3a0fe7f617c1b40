// The built game run as a child for the benchmarks that measure it: its
// start on the recording device with its notes piped back, and the
// processor time it has taken, read from /proc.
#pragma once
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

// Starts `program` unattended on the recording device with the notes on
// (the caller's environment, then these settings, then `extra`), its
// standard error into *notes_fd (the read end of a pipe, the caller's to
// close) and nothing on its standard input and output. A `launcher` (a
// profiler's command line) runs the game under it. The child, or -1.
inline pid_t spawn_game(const std::string& program, const std::vector<std::string>& extra, int* notes_fd,
                        const std::vector<std::string>& launcher = {}) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", 1, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", 0, 0);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  for (const char* v : {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "KELVO_GPU=recording", "KELVO_NOTES=1",
                        "KELVO_MSGBOX_ANSWER=no"})
    env_text.emplace_back(v);
  env_text.insert(env_text.end(), extra.begin(), extra.end());
  std::vector<char*> env;
  for (std::string& s : env_text) env.push_back(s.data());
  env.push_back(nullptr);
  std::vector<std::string> args = launcher;
  args.push_back(program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return -1;
  }
  *notes_fd = fds[0];
  return pid;
}

// Processor seconds in a /proc stat file (utime + stime), 0 when unreadable.
inline double proc_stat_cpu_seconds(const std::string& stat_path) {
  std::ifstream in(stat_path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0.0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0.0;
  // Fields 3 on; utime and stime are fields 14 and 15.
  for (int k = 3; k <= 15 && fields >> field; ++k)
    if (k >= 14) ticks += std::atof(field.c_str());
  return ticks / double(sysconf(_SC_CLK_TCK));
}

// Processor seconds of every thread of `pid` so far.
inline double process_cpu_seconds(pid_t pid) { return proc_stat_cpu_seconds("/proc/" + std::to_string(pid) + "/stat"); }

// The same split by thread: the main thread, the threads whose names begin
// with `prefix`, and the rest.
struct ThreadCpu {
  double main = 0.0, named = 0.0, other = 0.0;
};
inline ThreadCpu process_thread_cpu(pid_t pid, const std::string& prefix) {
  ThreadCpu out;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    const double s = proc_stat_cpu_seconds((task.path() / "stat").string());
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (task.path().filename() == std::to_string(pid))
      out.main += s;
    else if (name.rfind(prefix, 0) == 0)
      out.named += s;
    else
      out.other += s;
  }
  return out;
}
