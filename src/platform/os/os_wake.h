// A wake word: a count of "something has changed" signals that other
// threads can sleep on. A waiter reads the mark, looks at what it waits for,
// and if that is not there yet sleeps until a signal newer than the mark or
// its time limit. Signalling costs one atomic add, and a system call only
// when someone sleeps.
#pragma once
#include <atomic>
#include <cstdint>

struct OsWakeWord {
  std::atomic<uint32_t> sequence{0};
  std::atomic<uint32_t> sleepers{0};
};

inline uint32_t os_wake_mark(const OsWakeWord* word) { return word->sequence.load(std::memory_order_seq_cst); }
// True when signalled after `mark` (at once if that happened already); false
// when `timeout_ms` passed first (OS_WAIT_INFINITE: no limit).
bool os_wake_wait(OsWakeWord* word, uint32_t mark, uint32_t timeout_ms);
void os_wake_signal_slow(OsWakeWord* word);
inline void os_wake_signal(OsWakeWord* word) {
  word->sequence.fetch_add(1, std::memory_order_seq_cst);
  if (word->sleepers.load(std::memory_order_seq_cst) != 0) os_wake_signal_slow(word);
}
