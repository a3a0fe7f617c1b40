// Worker-thread records, the processor rule and the shared-word accessors.
#include <gtest/gtest.h>

#include <atomic>

#include "core/threads/thread.h"
#include "platform/os/os_thread.h"

namespace {

// Written by the job on the worker thread and read by the test; the counter goes up last, after
// the gate, so runs counts finished jobs.
struct JobLog {
  std::atomic<int> runs{0};
  std::atomic<uintptr_t> last_arg{0};
  std::atomic<uint32_t> affinity{0};
  // A plain pointer, not an atomic: the test changes it while no job runs.
  OsEvent* gate = nullptr;  // the second job holds here until the test opens it
};
JobLog g_log;

void logging_job(WorkerThread* worker) {
  g_log.last_arg = worker->arg;
  uint32_t mask = 0;
  os_current_thread_affinity(&mask);
  g_log.affinity = mask;
  if (g_log.gate) os_event_wait(g_log.gate, OS_WAIT_INFINITE);
  g_log.runs.fetch_add(1);
}

TEST(WorkerThread, RecordRunsTwoJobsInTurnWithTheEventResetBetween) {
  g_log.runs = 0;
  uint32_t process = 0;
  ASSERT_TRUE(os_process_affinity(&process));
  const uint32_t saved_affinity = g_worker_affinity;
  // Keeps the lowest set bit: 0x0C & (~0x0C + 1) = 0x04. A single processor lets the mask read
  // inside the job be compared exactly.
  g_worker_affinity = process & (~process + 1);  // a processor the process may use

  WorkerThread w;
  thread_create(kThreadBelowNormal, "TexStr", &w, 8192);
  EXPECT_EQ(w.running.load(), 0);
  EXPECT_EQ(w.started, 0);
  EXPECT_EQ(w.stack_size, 8192u);
  EXPECT_STREQ(w.name, "TexStr");
  EXPECT_NE(w.thread_id, 0u);
  EXPECT_EQ(g_log.runs.load(), 0) << "created suspended";

  ASSERT_TRUE(thread_start(logging_job, 11, &w));
  EXPECT_EQ(w.started, 1);
  ASSERT_TRUE(os_event_wait(w.done, OS_WAIT_INFINITE));
  EXPECT_EQ(w.running.load(), 0);
  EXPECT_EQ(g_log.runs.load(), 1);
  EXPECT_EQ(g_log.last_arg.load(), 11u);
  EXPECT_EQ(g_log.affinity.load(), g_worker_affinity);

  // The second job waits at a gate: until it returns, the completion event
  // stays clear although the first job set it.
  g_log.gate = os_event_create(true, false);
  os_event_set(w.done);  // a stale signal from before the start
  ASSERT_TRUE(thread_start(logging_job, 22, &w));
  EXPECT_EQ(w.running.load(), 1);
  // A wait of 0 only polls. The stale signal set above would make it succeed had the start not
  // cleared the event.
  EXPECT_FALSE(os_event_wait(w.done, 0));
  EXPECT_EQ(w.stack_size, 8192u);
  EXPECT_EQ(w.priority_kind, kThreadBelowNormal);
  os_event_set(g_log.gate);
  ASSERT_TRUE(os_event_wait(w.done, OS_WAIT_INFINITE));
  EXPECT_EQ(g_log.runs.load(), 2);
  EXPECT_EQ(g_log.last_arg.load(), 22u);
  EXPECT_EQ(w.running.load(), 0);

  thread_close(&w);
  os_event_delete(g_log.gate);
  // Cleared along with the event so that a later job would not wait on a deleted one.
  g_log.gate = nullptr;
  g_worker_affinity = saved_affinity;
}

TEST(WorkerThread, AffinityRule) {
  struct Case {
    uint32_t process, main, workers;
  };
  // The highest processor goes to the main thread and the rest to the workers: 0x0F splits into
  // 0x08 and 0x07. A lone processor serves both.
  const Case cases[] = {
      {0x0F, 0x08, 0x07},
      {0x05, 0x04, 0x01},
      {0x01, 0x01, 0x01},
      {0x00, 0x01, 0x01},  // unreadable or empty: processor 0 for everyone
      {0x80000001u, 0x80000000u, 0x01},
  };
  for (const Case& c : cases) {
    uint32_t main = 0, workers = 0;
    core_affinity_split(c.process, &main, &workers);
    EXPECT_EQ(main, c.main) << std::hex << c.process;
    EXPECT_EQ(workers, c.workers) << std::hex << c.process;
    // Non-zero when at least two bits are set: 0x05 & 0x04 = 0x04, but 0x01 & 0x00 = 0.
    if (c.process & (c.process - 1)) {
      EXPECT_EQ(workers & main, 0u) << "workers keep off the main processor";
    }
  }
}

TEST(WorkerThread, SharedWords) {
  std::atomic<int8_t> byte{0};
  thread_store8(&byte, -2);
  EXPECT_EQ(thread_load8(&byte), -2) << "sign-extended";
  std::atomic<uint64_t> pair{0};
  thread_store_pair(&pair, 0x11111111u, 0x22222222u);
  // The first argument is the low half, the second the high half.
  EXPECT_EQ(thread_load_pair(&pair), 0x2222222211111111ull);
  std::atomic<uint32_t> pos{0};
  thread_publish_write_pos(&pos, 64);
  EXPECT_EQ(thread_load32(&pos), 64u);
}

}  // namespace
