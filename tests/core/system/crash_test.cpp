// The crash relaunch: a fault inside the guard ends the process with -1 and
// starts the game again with "-crash" only; with a debugger attached it does
// not. The game itself is run for the end-to-end cases.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/system/crash.h"
#include "platform/os/os.h"
#include "platform/os/os_crash.h"
#include "support/game_copy.h"
#include "support/test_paths.h"

extern char** environ;

namespace {

void write_to_unmapped_page() {
  volatile uintptr_t address = 16;
  *reinterpret_cast<volatile uint32_t*>(address) = 1;
}

// How the system ends a fault that nobody handles: the signal kills the
// process. A sanitizer build reports it first and exits with 1 instead.
bool ended_the_usual_way(int status, int sig) {
#ifdef __SANITIZE_ADDRESS__
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1) return true;
#endif
  return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

TEST(CrashRelaunchDeathTest, FaultEndsWithMinusOneEvenWhenNothingCanBeStarted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        os_set_debugger_check([] { return false; });
        os_set_relaunch_program("/nonexistent/kelvostrun");
        core_crash_guard_enter();
        write_to_unmapped_page();
      },
      ::testing::ExitedWithCode(255), "");
}

TEST(CrashRelaunchDeathTest, DebuggerAttachedGetsTheFault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        os_set_debugger_check([] { return true; });
        os_set_relaunch_program("/nonexistent/kelvostrun");
        core_crash_guard_enter();
        write_to_unmapped_page();
      },
      [](int status) { return ended_the_usual_way(status, SIGSEGV); }, "");
}

// A fault in a run started with "-crash", whose clock says `clock`.
void fault_in_relaunched_run(int64_t (*clock)(), const char* program) {
  const char* argv[] = {"kelvostrun", "-crash"};
  os_set_command_line(2, const_cast<char**>(argv));
  os_set_process_clock(clock);
  os_set_debugger_check([] { return false; });
  os_set_relaunch_program(program);
  core_crash_guard_enter();
  write_to_unmapped_page();
}

// A run started after a crash that fails again soon is not started again;
// any other fault is.
TEST(CrashRelaunch, ARelaunchedRunThatFailsInItsFirstMinuteIsNotStartedAgain) {
  struct Case {
    const char* name;
    const char* command_line;
    int64_t run_ms;
    bool relaunches;
  } cases[] = {
      {"first run, at once", "", 0, true},
      {"first run, later", "", 3600000, true},
      {"other arguments", "-crashx", 10, true},
      {"relaunched, at once", "-crash", 0, false},
      {"relaunched, just under a minute", "-crash", kCrashRelaunchQuietMs - 1, false},
      {"relaunched, after a minute", "-crash", kCrashRelaunchQuietMs, true},
      {"no command line", nullptr, 0, true},
  };
  for (const Case& c : cases) EXPECT_EQ(core_crash_relaunches(c.command_line, c.run_ms), c.relaunches) << c.name;
}

// The handler asks the process's own clock: a program in the game's place
// leaves a mark when it is started.
TEST(CrashRelaunchDeathTest, TheHandlerTakesTheRunTimeFromTheProcessClock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fixed name: the death test's child runs this body again up to the fault.
  const std::string folder = ::testing::TempDir() + "kelvo_relaunch_clock";
  mkdir(folder.c_str(), 0700);
  const std::string script = folder + "/game";
  const std::string mark = folder + "/started";
  {
    FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "#!/bin/sh\necho \"$1\" > '%s'\n", mark.c_str());
    std::fclose(f);
    ASSERT_EQ(chmod(script.c_str(), 0700), 0);
  }
  struct Case {
    int64_t (*clock)();
    bool started;
  } cases[] = {{[]() -> int64_t { return 1000; }, false}, {[]() -> int64_t { return 61000; }, true}};
  for (const Case& c : cases) {
    unlink(mark.c_str());
    EXPECT_EXIT(fault_in_relaunched_run(c.clock, script.c_str()), ::testing::ExitedWithCode(255), "");
    // The started program runs on its own: give it ample time to leave its mark.
    bool seen = false;
    for (int i = 0; i < 500 && !seen && c.started; ++i) {
      seen = access(mark.c_str(), F_OK) == 0;
      if (!seen) usleep(10000);
    }
    if (!c.started) seen = access(mark.c_str(), F_OK) == 0;
    EXPECT_EQ(seen, c.started) << c.clock();
  }
  unlink(mark.c_str());
  unlink(script.c_str());
  rmdir(folder.c_str());
}

// ---- The game, run as a child of this test --------------------------------------

constexpr int kWaitLimitMs = 60000;
const char kCrashQuestion[] =
    "Kelvo/Strun Crash: Kelvo/Strun has unfortunately crashed. Would you like to run the game again?";

struct GameRun {
  int status = -1;                   // the game's wait status
  std::vector<int> orphan_statuses;  // of the processes it left behind
  std::string output;                // standard output and error of all of them
  bool timed_out = false;
};

// The environment with ours in place of any inherited values of the keys.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& x : extra)
      replaced |= entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Runs the built game in a process group of its own. This test process is
// the subreaper of what the game starts, so that a relaunched game that
// outlives its parent comes back here to be waited for. With `traced` the
// test is the game's debugger and passes every signal on to it.
GameRun run_game(const std::vector<std::string>& extra_env, bool traced) {
  GameRun run;
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  const std::vector<std::string> env = environment_with(extra_env);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const GameCopy game;
  char* argv[] = {const_cast<char*>(game.program.c_str()), nullptr};

  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(120);
    execve(game.program.c_str(), argv, envp.data());
    _exit(121);
  }
  close(out[1]);
  std::thread reader([&run, fd = out[0]] {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) run.output.append(buf, static_cast<size_t>(n));
    close(fd);
  });

  bool exec_stop_seen = false;
  for (int waited = 0;; ++waited) {
    if (waited >= kWaitLimitMs) {
      run.timed_out = true;
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
    }
    int status = 0;
    const pid_t got = waitpid(-1, &status, WNOHANG | __WALL);
    if (got < 0 && errno == ECHILD) break;
    if (got <= 0) {
      usleep(1000);
      continue;
    }
    if (WIFSTOPPED(status)) {
      // The first stop of a traced game is its exec; every later one is a
      // signal for the game.
      int sig = WSTOPSIG(status);
      if (sig == SIGTRAP && !exec_stop_seen) {
        exec_stop_seen = true;
        sig = 0;
      }
      ptrace(PTRACE_CONT, got, nullptr, reinterpret_cast<void*>(static_cast<uintptr_t>(sig)));
      continue;
    }
    if (got == pid)
      run.status = status;
    else
      run.orphan_statuses.push_back(status);
  }
  reader.join();
  return run;
}

std::vector<std::string> headless(const char* crash_frame, const char* answer = "no") {
  return {"SDL_VIDEODRIVER=offscreen",        "SDL_AUDIODRIVER=dummy",
          "KELVO_FRAMES=30",                  std::string("KELVO_CRASH_AT_FRAME=") + crash_frame,
          std::string("KELVO_MSGBOX_ANSWER=") + answer};
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(CrashRelaunchGame, FaultInAFrameRelaunchesWithCrashOnlyAndNoEndsTheNewGame) {
  const GameRun run = run_game(headless("3"), false);
  ASSERT_FALSE(run.timed_out) << run.output;
  ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
  EXPECT_EQ(WEXITSTATUS(run.status), 255);
  // The question is asked only when the whole command line is "-crash".
  ASSERT_EQ(run.orphan_statuses.size(), 1u) << run.output;
  EXPECT_TRUE(WIFEXITED(run.orphan_statuses[0]));
  EXPECT_EQ(WEXITSTATUS(run.orphan_statuses[0]), 0);
  EXPECT_EQ(count_of(run.output, kCrashQuestion), 1u) << run.output;
}

// Yes runs the game again; the same fault in its first minute then ends it
// without another relaunch.
TEST(CrashRelaunchGame, AFaultThatComesBackStopsAfterOneRelaunch) {
  const GameRun run = run_game(headless("3", "yes"), false);
  ASSERT_FALSE(run.timed_out) << run.output;
  ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
  EXPECT_EQ(WEXITSTATUS(run.status), 255);
  ASSERT_EQ(run.orphan_statuses.size(), 1u) << run.output;
  EXPECT_TRUE(WIFEXITED(run.orphan_statuses[0]));
  EXPECT_EQ(WEXITSTATUS(run.orphan_statuses[0]), 255);
  EXPECT_EQ(count_of(run.output, kCrashQuestion), 1u) << run.output;
}

// Without a display and without an answer set, nobody can agree to a new
// run: the question takes No.
TEST(CrashRelaunchGame, WithoutADisplayOrAnAnswerTheQuestionTakesNo) {
  const GameRun run = run_game(headless("3", ""), false);
  ASSERT_FALSE(run.timed_out) << run.output;
  ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
  EXPECT_EQ(WEXITSTATUS(run.status), 255);
  ASSERT_EQ(run.orphan_statuses.size(), 1u) << run.output;
  EXPECT_TRUE(WIFEXITED(run.orphan_statuses[0]));
  EXPECT_EQ(WEXITSTATUS(run.orphan_statuses[0]), 0);
  EXPECT_EQ(count_of(run.output, kCrashQuestion), 1u) << run.output;
}

TEST(CrashRelaunchGame, GameWithoutAFaultEndsNormallyAndAsksNothing) {
  const GameRun run = run_game(headless("0"), false);
  ASSERT_FALSE(run.timed_out) << run.output;
  ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_TRUE(run.orphan_statuses.empty());
  EXPECT_EQ(count_of(run.output, kCrashQuestion), 0u);
}

TEST(CrashRelaunchGame, UnderADebuggerTheFaultIsNotRelaunched) {
  const GameRun run = run_game(headless("3"), true);
  ASSERT_FALSE(run.timed_out) << run.output;
  if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 120) GTEST_SKIP() << "this machine does not allow tracing";
  EXPECT_TRUE(ended_the_usual_way(run.status, SIGSEGV)) << run.output;
  EXPECT_TRUE(run.orphan_statuses.empty());
  EXPECT_EQ(count_of(run.output, kCrashQuestion), 0u);
}

}  // namespace
