// The crash guard: which faults reach the filter and the handler, which take
// the system's usual course, and the debugger check against a real tracer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/os/os_crash.h"

namespace {

// Real faults of each kind the guard takes.
void write_to_unmapped_page() {
  volatile uintptr_t address = 16;
  *reinterpret_cast<volatile uint32_t*>(address) = 1;
}
// Without the undefined-behaviour sanitizer's check, so that the processor traps.
__attribute__((no_sanitize("undefined"))) void divide_by_zero() {
  volatile int one = 1, zero = 0;
  volatile int result = one / zero;
  (void)result;
}
void illegal_instruction() { __builtin_trap(); }
void read_past_a_mapped_file() {
  // A shared mapping beyond the end of an empty file.
  const int fd = memfd_create("empty", 0);
  auto* p = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
  volatile char c = p[0];
  (void)c;
}
void call_abort() { std::abort(); }

// How the system ends a fault that nobody handles: the signal kills the
// process. A sanitizer build reports it first and exits with 1 instead.
bool ended_the_usual_way(int status, int sig) {
#ifdef __SANITIZE_ADDRESS__
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1) return true;
#endif
  return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

// The handler ends the process with 100 + the signal the filter saw.
volatile sig_atomic_t g_filter_signal = 0;
int handle_all(const OsFaultInfo* info) {
  g_filter_signal = info->signal;
  return OS_FAULT_EXECUTE_HANDLER;
}
int pass_on(const OsFaultInfo*) { return OS_FAULT_CONTINUE_SEARCH; }
void exit_with_signal() { os_terminate_process(100 + g_filter_signal); }

struct FaultCase {
  const char* name;
  void (*fault)();
  int signal;
};
const FaultCase kFaults[] = {
    {"segmentation", write_to_unmapped_page, SIGSEGV}, {"arithmetic", divide_by_zero, SIGFPE},
    {"illegal", illegal_instruction, SIGILL},          {"bus", read_past_a_mapped_file, SIGBUS},
    {"abort", call_abort, SIGABRT},
};

TEST(CrashGuardDeathTest, EveryFaultKindOfTheGuardedThreadReachesTheHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const FaultCase& c : kFaults) {
    EXPECT_EXIT(
        {
          os_crash_guard_begin(handle_all, exit_with_signal);
          c.fault();
        },
        ::testing::ExitedWithCode(100 + c.signal), "")
        << c.name;
  }
}

TEST(CrashGuardDeathTest, FaultsTheGuardDoesNotTakeEndTheUsualWay) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The filter passes it on (a debugger is attached).
  EXPECT_EXIT(
      {
        os_crash_guard_begin(pass_on, exit_with_signal);
        write_to_unmapped_page();
      },
      [](int status) { return ended_the_usual_way(status, SIGSEGV); }, "");
  // Another thread faults.
  EXPECT_EXIT(
      {
        os_crash_guard_begin(handle_all, exit_with_signal);
        std::thread worker(write_to_unmapped_page);
        worker.join();
      },
      [](int status) { return ended_the_usual_way(status, SIGSEGV); }, "");
  // After the guarded region.
  EXPECT_EXIT(
      {
        os_crash_guard_begin(handle_all, exit_with_signal);
        os_crash_guard_end();
        call_abort();
      },
      [](int status) { return ended_the_usual_way(status, SIGABRT); }, "");
}

TEST(CrashGuardDeathTest, OverflowOfTheGuardedStackStillReachesTheHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Recurse {
    static int down(int depth) {
      if (depth > 1'000'000'000) return 0;  // never: the stack runs out long before
      volatile char frame[4096];
      frame[0] = static_cast<char>(depth);
      return down(depth + 1) + frame[0];
    }
  };
  EXPECT_EXIT(
      {
        os_crash_guard_begin(handle_all, exit_with_signal);
        Recurse::down(0);
      },
      ::testing::ExitedWithCode(100 + SIGSEGV), "");
}

// The child's exit code: 1 when it sees a debugger, 0 when not, 2 when it
// could not be traced.
int child_sees_debugger(bool traced) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
    _exit(os_debugger_attached() ? 1 : 0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) == pid) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -1;
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<uintptr_t>(WSTOPSIG(status))));
  }
  return -1;
}

TEST(DebuggerCheck, ReadsTheTracerOfTheProcess) {
  EXPECT_EQ(child_sees_debugger(false), 0);
  const int traced = child_sees_debugger(true);
  if (traced == 2) GTEST_SKIP() << "this machine does not allow tracing";
  EXPECT_EQ(traced, 1);
}

}  // namespace
