// Processor time of a running child process, read from /proc: for the
// benchmarks that run the built game and measure what it costs the machine.
#pragma once
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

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
