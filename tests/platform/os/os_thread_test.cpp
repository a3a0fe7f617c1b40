// Threads created suspended, events and affinity masks of the platform layer.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>

#include "platform/os/os_thread.h"

namespace {

// What the new thread reports back. The fields are atomic because one thread writes them and
// another reads them.
struct Probe {
  std::atomic<int> runs{0};
  std::atomic<uint32_t> tid{0};
  std::atomic<size_t> stack{0};
};

// Runs on the created thread and records how it was set up. If the attributes can't be read, stack
// stays 0 and the test's minimum size check fails.
void probe_fn(void* bytes) {
  Probe* probe = static_cast<Probe*>(bytes);
  pthread_attr_t attr;
  size_t stack = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }
  probe->stack = stack;
  probe->tid = os_current_thread_id();
  // Counted last, so whoever sees runs at 1 also sees the stack size and the id stored before it.
  probe->runs.fetch_add(1);
}

TEST(OsThread, SuspendedThreadRunsOnlyAfterResume) {
  Probe probe;
  OsThread* t = os_thread_create_suspended(probe_fn, &probe, 8192, "probe");
  ASSERT_NE(t, nullptr);
  EXPECT_NE(os_thread_id(t), 0u);
  EXPECT_NE(os_thread_id(t), os_current_thread_id());
  // A timeout of 0 only asks for the state and does not block, so the false answer comes at once.
  EXPECT_FALSE(os_thread_wait(t, 0)) << "a thread never resumed has not returned";
  EXPECT_EQ(probe.runs.load(), 0);
  ASSERT_TRUE(os_thread_resume(t));
  // A thread can be resumed once. The second call reports false whether or not the thread has
  // finished by then.
  EXPECT_FALSE(os_thread_resume(t));
  // The wait has to succeed before the fields are checked. It also keeps probe, which lives on
  // this stack, from going away while the thread still uses it.
  ASSERT_TRUE(os_thread_wait(t, OS_WAIT_INFINITE));
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_EQ(probe.tid.load(), os_thread_id(t));
  // The small stacks of the original platform are raised.
  EXPECT_GE(probe.stack.load(), os_thread_min_stack());
  os_thread_close(t);
}

TEST(OsThread, ClosingANeverResumedThreadEndsItWithoutRunning) {
  Probe probe;
  OsThread* t = os_thread_create_suspended(probe_fn, &probe, 0, nullptr);
  ASSERT_NE(t, nullptr);
  os_thread_close(t);  // joins the cancelled thread
  EXPECT_EQ(probe.runs.load(), 0);
}

TEST(OsEvent, AutoResetLetsOneWaitThroughManualStaysSet) {
  // The first argument chooses manual reset, the second whether the event starts out set. This one
  // starts set, so the first wait succeeds without a call to os_event_set.
  OsEvent* autoe = os_event_create(false, true);
  EXPECT_TRUE(os_event_wait(autoe, 0));
  EXPECT_FALSE(os_event_wait(autoe, 0)) << "the wait cleared it";
  os_event_set(autoe);
  os_event_reset(autoe);
  EXPECT_FALSE(os_event_wait(autoe, 0));

  OsEvent* manual = os_event_create(true, false);
  EXPECT_FALSE(os_event_wait(manual, 0));
  os_event_set(manual);
  EXPECT_TRUE(os_event_wait(manual, 0));
  EXPECT_TRUE(os_event_wait(manual, 0));
  os_event_reset(manual);
  // A timeout above 0 takes the path that really waits and then gives up, unlike the polls with 0
  // above.
  EXPECT_FALSE(os_event_wait(manual, 1));
  os_event_delete(autoe);
  os_event_delete(manual);
}

void set_event_fn(void* event) { os_event_set(static_cast<OsEvent*>(event)); }

TEST(OsEvent, AnotherThreadWakesAnEndlessWait) {
  OsEvent* e = os_event_create(false, false);
  OsThread* t = os_thread_create_suspended(set_event_fn, e, 0, "setter");
  ASSERT_NE(t, nullptr);
  os_thread_resume(t);
  EXPECT_TRUE(os_event_wait(e, OS_WAIT_INFINITE));
  // The wait on the event can return while the setter is still inside os_event_set, so the thread
  // must end before the event is deleted.
  os_thread_wait(t, OS_WAIT_INFINITE);
  os_thread_close(t);
  os_event_delete(e);
}

TEST(OsAffinity, ProcessMaskIsReadableAndACurrentThreadCanBeRestricted) {
  uint32_t process = 0;
  ASSERT_TRUE(os_process_affinity(&process));
  ASSERT_NE(process, 0u);
  uint32_t before = 0;
  ASSERT_TRUE(os_current_thread_affinity(&before));
  // Keeps only the lowest set bit. For a process mask of 1100 in binary, the complement plus one
  // ends in 0100, and the two share just 0100. Taking the bit from the process mask gives a
  // processor that this process may use.
  const uint32_t lowest = process & (~process + 1);
  ASSERT_TRUE(os_set_current_thread_affinity(lowest));
  uint32_t now = 0;
  ASSERT_TRUE(os_current_thread_affinity(&now));
  EXPECT_EQ(now, lowest);
  EXPECT_FALSE(os_set_current_thread_affinity(0));
  // Later tests can run on this same thread, so its former mask is put back.
  os_set_current_thread_affinity(before);
}

}  // namespace
