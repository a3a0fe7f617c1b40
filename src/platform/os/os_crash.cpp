// Crash guard on POSIX signals, and the relaunch through posix_spawn: what
// runs inside a handler uses only async-signal-safe calls on data prepared
// when the guard opened.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/os/os_crash.h"

extern char** environ;

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
constexpr size_t kMaxPath = 1024;
constexpr size_t kAltStackSize = 64 * 1024;

struct Guard {
  std::atomic<int> active{0};
  std::atomic<long> thread{0};
  OsFaultFilterFn filter = nullptr;
  OsFaultHandlerFn handler = nullptr;
  struct sigaction previous[kSignalCount];
  stack_t previous_stack{};
  bool stack_set = false;
};
Guard g_guard;
alignas(16) char g_alt_stack[kAltStackSize];

std::atomic<bool (*)()> g_debugger_check{nullptr};

// The relaunch, made ready outside any handler.
struct Relaunch {
  bool prepared = false;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  char self[kMaxPath + 1] = {};  // empty when the path is unknown or too long
  char program[kMaxPath + 1] = {};  // a test's program, else empty
};
Relaunch g_relaunch;

long current_thread() { return syscall(SYS_gettid); }

void prepare_relaunch() {
  if (g_relaunch.prepared) return;
  // A path that fills the buffer may have been cut short: none is better.
  const ssize_t n = readlink("/proc/self/exe", g_relaunch.self, kMaxPath + 1);
  g_relaunch.self[n > 0 && static_cast<size_t>(n) <= kMaxPath ? n : 0] = '\0';
  posix_spawnattr_init(&g_relaunch.attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&g_relaunch.attr, &none);
  posix_spawnattr_setsigdefault(&g_relaunch.attr, &all);
  posix_spawnattr_setflags(&g_relaunch.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_init(&g_relaunch.actions);
  posix_spawn_file_actions_addclosefrom_np(&g_relaunch.actions, 3);
  g_relaunch.prepared = true;
}

void on_fault(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  int slot = 0;
  while (slot < kSignalCount && kSignals[slot] != sig) ++slot;
  if (g_guard.active.load(std::memory_order_acquire) &&
      g_guard.thread.load(std::memory_order_acquire) == current_thread()) {
    const OsFaultInfo fault{sig, info ? info->si_code : 0, info ? info->si_addr : nullptr};
    if (g_guard.filter(&fault) == OS_FAULT_EXECUTE_HANDLER) {
      g_guard.handler();
      os_terminate_process(-1);  // a handler that returned still ends the process
    }
  }
  // Not the guard's: the handler that was there before takes it. A processor
  // fault happens again when this returns; a sent signal is sent again and
  // arrives once this handler has returned.
  if (slot < kSignalCount) sigaction(sig, &g_guard.previous[slot], nullptr);
  if (!info || info->si_code <= 0) raise(sig);
  errno = saved_errno;
}

// Reads the TracerPid line of the process status: open, read and close
// only, no allocation, no library parsing.
bool tracer_from_status() {
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  size_t len = 0;
  for (;;) {
    const ssize_t n = read(fd, buf + len, sizeof(buf) - 1 - len);
    if (n <= 0) break;
    len += static_cast<size_t>(n);
    if (len == sizeof(buf) - 1) break;
  }
  close(fd);
  buf[len] = '\0';
  static const char kKey[] = "\nTracerPid:";
  const size_t key_len = sizeof(kKey) - 1;
  for (size_t i = 0; i + key_len <= len; ++i) {
    if (std::memcmp(buf + i, kKey, key_len) != 0) continue;
    size_t j = i + key_len;
    while (j < len && (buf[j] == ' ' || buf[j] == '\t')) ++j;
    bool nonzero = false;
    while (j < len && buf[j] >= '0' && buf[j] <= '9') nonzero |= buf[j++] != '0';
    return nonzero;
  }
  return false;
}

std::atomic<int64_t> g_crash_frame{-1};  // -1: not read yet, 0: none

}  // namespace

bool os_crash_guard_begin(OsFaultFilterFn filter, OsFaultHandlerFn handler) {
  if (!filter || !handler || g_guard.active.load()) return false;
  prepare_relaunch();
  g_guard.filter = filter;
  g_guard.handler = handler;
  g_guard.thread.store(current_thread(), std::memory_order_release);
  // The handler runs on a stack of its own, so that an overflow of the
  // thread's stack still reaches it.
  stack_t stack{};
  stack.ss_sp = g_alt_stack;
  stack.ss_size = sizeof(g_alt_stack);
  g_guard.stack_set = sigaltstack(&stack, &g_guard.previous_stack) == 0;
  struct sigaction action {};
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) {
    if (sigaction(kSignals[i], &action, &g_guard.previous[i]) != 0) {
      while (--i >= 0) sigaction(kSignals[i], &g_guard.previous[i], nullptr);
      if (g_guard.stack_set) sigaltstack(&g_guard.previous_stack, nullptr);
      g_guard.stack_set = false;
      return false;
    }
  }
  g_guard.active.store(1, std::memory_order_release);
  return true;
}

void os_crash_guard_end() {
  if (!g_guard.active.load()) return;
  g_guard.active.store(0, std::memory_order_release);
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_guard.previous[i], nullptr);
  if (g_guard.stack_set) sigaltstack(&g_guard.previous_stack, nullptr);
  g_guard.stack_set = false;
  g_guard.thread.store(0, std::memory_order_release);
}

bool os_debugger_attached() {
  bool (*check)() = g_debugger_check.load(std::memory_order_acquire);
  return check ? check() : tracer_from_status();
}

void os_set_debugger_check(bool (*check)()) { g_debugger_check.store(check, std::memory_order_release); }

bool os_relaunch_self(const char* argument) {
  prepare_relaunch();
  const char* program = g_relaunch.program[0] ? g_relaunch.program : g_relaunch.self;
  if (!program[0]) return false;
  char* argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
  pid_t pid = 0;
  return posix_spawn(&pid, program, &g_relaunch.actions, &g_relaunch.attr, argv, environ) == 0;
}

void os_set_relaunch_program(const char* path) {
  if (!path || std::strlen(path) > kMaxPath) {
    g_relaunch.program[0] = '\0';
    return;
  }
  std::strcpy(g_relaunch.program, path);
}

void os_terminate_process(int exit_code) { _exit(exit_code); }

void os_harness_frame_reached(uint32_t frame) {
  int64_t at = g_crash_frame.load(std::memory_order_acquire);
  if (at < 0) {
    at = 0;
    const char* s = std::getenv("KELVO_CRASH_AT_FRAME");
    if (s && *s) {
      char* end = nullptr;
      const unsigned long n = std::strtoul(s, &end, 10);
      if (end && *end == '\0' && n > 0 && n <= 0xFFFFFFFFul) at = static_cast<int64_t>(n);
    }
    g_crash_frame.store(at, std::memory_order_release);
  }
  if (at == 0 || frame != static_cast<uint64_t>(at)) return;
  // Page 0 is never mapped; the address goes through a volatile so that the
  // compiler emits the store as written.
  volatile uintptr_t address = 16;
  *reinterpret_cast<volatile uint32_t*>(address) = 0xDEADu;
}
