#include "render/textures/crn_worker.h"

#include <cstring>

#include "core/memory/byte_ring.h"
#include "core/threads/thread.h"
#include "platform/os/os.h"
#include "platform/os/os_thread.h"
#include "render/textures/crn_decode.h"

namespace {

// Requests and replies: a type byte, then this payload (none for quit).
// The serial ties a message to one job, so that a message about a job that
// has since been freed and made again is not taken for the new one.
struct CrnMessage {
  uint8_t job;
  uint8_t unused;
  uint16_t count;  // segments submitted (request) or consumed (reply)
  uint32_t serial;
};
static_assert(sizeof(CrnMessage) == 8, "message payload is 8 bytes");

enum : uint8_t { kRequestQuit = 0, kRequestSegments = 1 };
enum : uint8_t { kReplyConsumed = 0, kReplyDone = 1, kReplyFailed = 2 };

// Worker side of a job.
struct CrnDecodeState {
  int64_t status;              // -1 idle, else the input position consumed
  uint32_t bytes_copied;       // into the window
  uint16_t segments_copied;
  uint16_t segments_known;
  uint16_t segments_reported;  // consumed count last replied
  uint32_t segment_offset;     // stream offset of segment `segments_copied`
  uint32_t bytes_known;
  uint32_t serial;             // the job served last (0: none)
  int64_t ticks[3];
  CrnDecoder decoder;
};

struct CrnDecoderBlock {
  // Main thread.
  CrnJob* jobs;
  CrnJob* free_list;
  uint32_t serial;
  bool thread_started;
  bool serving;  // requests will be read: by the thread, or by a caller's passes
  // Shared.
  uint8_t* work[kCrnJobCount];
  uint8_t* windows[kCrnJobCount];
  ByteRing requests;
  ByteRing replies;
  WorkerThread worker;
  // Worker.
  CrnDecodeState* states;
  bool quit;
};

CrnDecoderBlock g_crn;

uint8_t* align_up(uint8_t* bytes, uintptr_t align) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(bytes) + align - 1) & ~(align - 1));
}

// ---- Main side -------------------------------------------------------------

uint32_t job_index(const CrnJob* job) { return uint32_t(job - g_crn.jobs); }

CrnDecodeSetup setup_of(const CrnJob* job) {
  const uint32_t j = job_index(job);
  return CrnDecodeSetup{job->desc,  job->first_level_offset, job->file_size,   job->output,
                        job->output_size, g_crn.windows[j], kCrnWindowBytes - 1, g_crn.work[j],
                        kCrnWorkBytes};
}

// ---- Worker side -----------------------------------------------------------

bool read_message(ByteRing* ring, uint8_t* type, CrnMessage* message, bool* has_payload) {
  const uint32_t start = ring->read_pos.load(std::memory_order_relaxed);
  uint32_t pos = fs_ring_read_bytes(type, start, ring, 1);
  if (pos == kRingShort) return false;
  *has_payload = *type != kRequestQuit;
  if (*has_payload) {
    pos = fs_ring_read_bytes(message, pos, ring, sizeof(*message));
    if (pos == kRingShort) return false;  // messages are written whole; not reached
  }
  fs_ring_publish_read(ring, pos);
  return true;
}

void reset_state(CrnDecodeState* state, uint32_t second_index, uint32_t serial) {
  state->status = 0;
  state->bytes_copied = 0;
  state->segments_copied = 0;
  state->segments_known = 0;
  state->segments_reported = 0;
  state->segment_offset = 0;
  state->bytes_known = 0;
  state->serial = serial;
  std::memset(state->ticks, 0, sizeof(state->ticks));
  // A refused setup leaves the decoder failed; the loop then ends the job.
  crn_decoder_init(&state->decoder, setup_of(&g_crn.jobs[second_index]));
}

// Reads every request. Never posts, so that it can run while a reply waits
// for room. True when it handled something.
bool tex_crn_read_requests() {
  bool handled = false;
  uint8_t type = 0;
  CrnMessage m{};
  bool payload = false;
  while (read_message(&g_crn.requests, &type, &m, &payload)) {
    handled = true;
    if (type == kRequestQuit) {
      g_crn.quit = true;
      return true;
    }
    if (type != kRequestSegments || m.job >= kCrnJobCount || m.serial == 0) continue;
    CrnDecodeState* s = &g_crn.states[m.job];
    if (s->serial != m.serial) reset_state(s, m.job, m.serial);
    if (s->status >= 0) {
      const CrnJob* job = &g_crn.jobs[m.job];
      for (uint16_t k = s->segments_known; k != m.count; ++k) s->bytes_known += job->segments[k & 3].size;
    }
    // A finished job's later segments are counted only, to be released.
    s->segments_known = m.count;
  }
  return handled;
}

// Posts a reply, handling requests while the ring is full; after a quit the
// reply is dropped.
void post_reply(uint8_t type, uint32_t second_index, uint16_t count, uint32_t serial) {
  const CrnMessage m{uint8_t(second_index), 0, count, serial};
  const RingPart parts[2] = {{&type, 1}, {&m, sizeof(m)}};
  for (;;) {
    const uint32_t mark = os_wake_mark(&g_crn.replies.moved);
    if (fs_ring_try_send(&g_crn.replies, parts, 2)) return;
    tex_crn_read_requests();
    if (g_crn.quit) return;
    // Woken when the main thread reads a reply; requests are looked at
    // again at least every millisecond.
    os_wake_wait(&g_crn.replies.moved, mark, 1);
  }
}

// Releases the segments copied (or no longer needed) since the last reply.
void report_consumed(uint32_t second_index) {
  CrnDecodeState* s = &g_crn.states[second_index];
  if (s->segments_reported == s->segments_copied) return;
  s->segments_reported = s->segments_copied;
  post_reply(kReplyConsumed, second_index, s->segments_copied, s->serial);
}

// Copies what has arrived into the window, never past status + window size.
void copy_input(uint32_t second_index) {
  CrnDecodeState* s = &g_crn.states[second_index];
  const CrnJob* job = &g_crn.jobs[second_index];
  const int64_t t0 = os_perf_counter();
  // The window may not overrun bytes from the status on.
  const uint64_t limit = uint64_t(s->status) + kCrnWindowBytes;
  const uint32_t file_size = s->decoder.setup.file_size;
  uint8_t* window = g_crn.windows[second_index];
  while (s->segments_copied != s->segments_known) {
    if (s->bytes_copied >= file_size) {
      // Bytes past the file are not needed.
      s->segments_copied = s->segments_known;
      break;
    }
    const CrnSegment seg = job->segments[s->segments_copied & 3];
    const uint32_t in_segment = s->bytes_copied - s->segment_offset;
    const uint32_t want = seg.size - in_segment;
    uint32_t n = want;
    if (n > limit - s->bytes_copied) n = uint32_t(limit - s->bytes_copied);
    if (n > file_size - s->bytes_copied) n = file_size - s->bytes_copied;
    const uint8_t* from = seg.address + in_segment;
    for (uint32_t left = n; left > 0;) {
      const uint32_t at = s->bytes_copied & (kCrnWindowBytes - 1);
      const uint32_t part = left < kCrnWindowBytes - at ? left : kCrnWindowBytes - at;
      std::memcpy(window + at, from, part);
      from += part;
      s->bytes_copied += part;
      left -= part;
    }
    if (n != want) break;
    ++s->segments_copied;
    s->segment_offset += seg.size;
  }
  s->ticks[2] += os_perf_counter() - t0;
  report_consumed(second_index);
}

// Ends a job: its segments are released, then done or failed is replied.
void finish_job(uint32_t job, bool failed) {
  CrnDecodeState* s = &g_crn.states[job];
  s->segments_copied = s->segments_known;
  s->status = -1;
  std::memcpy(g_crn.jobs[job].ticks, s->ticks, sizeof(s->ticks));
  report_consumed(job);
  if (g_crn.quit) return;
  post_reply(failed ? kReplyFailed : kReplyDone, job, s->segments_known, s->serial);
}

}  // namespace

// ---- Public ----------------------------------------------------------------

uint32_t tex_crn_memory_size() {
  auto up = [](uintptr_t count, uintptr_t first) { return (count + first - 1) & ~(first - 1); };
  uintptr_t n = 0;
  n = up(n, 8) + sizeof(CrnJob) * kCrnJobCount;
  n = up(n, 16) + uintptr_t(kCrnWorkBytes) * kCrnJobCount;
  n = up(n, 8) + sizeof(CrnDecodeState) * kCrnJobCount;
  n = up(n, 16) + uintptr_t(kCrnWindowBytes) * kCrnJobCount;
  n = up(n, 4) + kCrnRingBytes;
  n = up(n, 4) + kCrnRingBytes;
  return uint32_t(n);
}

void tex_crn_init(uint8_t* block, bool start_thread) {
  uint8_t* p = align_up(block, 8);
  g_crn.jobs = reinterpret_cast<CrnJob*>(p);
  p += sizeof(CrnJob) * kCrnJobCount;
  g_crn.free_list = nullptr;
  for (int32_t j = kCrnJobCount - 1; j >= 0; --j) {
    CrnJob* job = &g_crn.jobs[j];
    std::memset(static_cast<void*>(job), 0, sizeof(*job));
    job->next_free = g_crn.free_list;
    g_crn.free_list = job;
  }
  p = align_up(p, 16);
  for (uint32_t j = 0; j < kCrnJobCount; ++j) {
    g_crn.work[j] = p;
    p += kCrnWorkBytes;
  }
  tex_crn_start_worker(&p, start_thread);
}

void tex_crn_start_worker(uint8_t** cursor, bool start_thread) {
  uint8_t* p = align_up(*cursor, 8);
  thread_create(kThreadBelowNormal, "CrnDec", &g_crn.worker, 8192);
  g_crn.serial = 0;
  g_crn.quit = false;
  g_crn.states = reinterpret_cast<CrnDecodeState*>(p);
  p += sizeof(CrnDecodeState) * kCrnJobCount;
  for (uint32_t j = 0; j < kCrnJobCount; ++j) {
    std::memset(static_cast<void*>(&g_crn.states[j]), 0, sizeof(CrnDecodeState));
    g_crn.states[j].status = -1;
  }
  p = align_up(p, 16);
  for (uint32_t j = 0; j < kCrnJobCount; ++j) {
    g_crn.windows[j] = p;
    p += kCrnWindowBytes;
  }
  p = align_up(p, 4);
  fs_ring_init(&g_crn.requests, p, kCrnRingBytes);
  p = align_up(p + kCrnRingBytes, 4);
  fs_ring_init(&g_crn.replies, p, kCrnRingBytes);
  p += kCrnRingBytes;
  *cursor = p;
  g_crn.thread_started = start_thread && thread_start(tex_crn_worker, 0, &g_crn.worker);
  g_crn.serving = !start_thread || g_crn.thread_started;
}

void tex_crn_stop_worker() {
  if (!g_crn.worker.done) return;
  if (g_crn.thread_started) {
    tex_crn_post(kRequestQuit, nullptr, 0);
    os_event_wait(g_crn.worker.done, OS_WAIT_INFINITE);
  }
  thread_close(&g_crn.worker);
  g_crn.thread_started = false;
  g_crn.serving = false;
}

CrnJob* tex_crn_create_job(const TextureDesc& desc, uint32_t first_level_offset, uint32_t file_size,
                           uint8_t* output, uint32_t output_size, uint8_t creator) {
  CrnJob* job = g_crn.free_list;
  if (!job) return nullptr;
  g_crn.free_list = job->next_free;
  job->next_free = nullptr;
  job->flags = 0;
  job->zero = 0;
  job->creator = creator;
  job->first_level_offset = first_level_offset;
  job->file_size = file_size;
  job->desc = desc;
  if (++g_crn.serial == 0) g_crn.serial = 1;
  job->serial = g_crn.serial;
  job->output = output;
  job->output_size = output_size;
  job->segments_consumed = 0;
  job->segments_submitted = 0;
  job->bytes_consumed = 0;
  std::memset(job->segments, 0, sizeof(job->segments));
  std::memset(job->ticks, 0, sizeof(job->ticks));
  // What no decode can satisfy ends here, before any input; so does every
  // job when the worker could not be started.
  if (!g_crn.serving || !crn_setup_valid(setup_of(job))) job->flags = kCrnJobDone | kCrnJobFailed;
  return job;
}

uint32_t tex_crn_free_places(const CrnJob* job) {
  return kCrnJobSegments - uint16_t(job->segments_submitted - job->segments_consumed);
}

int32_t tex_crn_submit_segment(CrnJob* job, const void* address, uint32_t size) {
  if (tex_crn_free_places(job) == 0) return -1;
  const uint16_t previous = job->segments_submitted;
  job->segments[previous & 3] = CrnSegment{static_cast<const uint8_t*>(address), size};
  job->segments_submitted = uint16_t(previous + 1);
  const CrnMessage m{uint8_t(job_index(job)), 0, job->segments_submitted, job->serial};
  tex_crn_post(kRequestSegments, &m, sizeof(m));
  return previous;
}

void tex_crn_post(uint8_t type, const void* payload, uint32_t length) {
  const RingPart parts[2] = {{&type, 1}, {payload, length}};
  fs_ring_send(&g_crn.requests, parts, payload && length ? 2 : 1);
}

bool tex_crn_poll() {
  bool handled = false;
  for (;;) {
    const uint32_t start = g_crn.replies.read_pos.load(std::memory_order_relaxed);
    uint8_t type = 0;
    CrnMessage m{};
    uint32_t pos = fs_ring_read_bytes(&type, start, &g_crn.replies, 1);
    if (pos == kRingShort) break;
    pos = fs_ring_read_bytes(&m, pos, &g_crn.replies, sizeof(m));
    if (pos == kRingShort) break;  // replies are written whole; not reached
    fs_ring_publish_read(&g_crn.replies, pos);
    handled = true;
    if (m.job >= kCrnJobCount) continue;
    CrnJob* job = &g_crn.jobs[m.job];
    if (job->serial == 0 || job->serial != m.serial) continue;  // about a job since freed
    switch (type) {
      case kReplyConsumed:
        while (job->segments_consumed != m.count && job->segments_consumed != job->segments_submitted) {
          job->bytes_consumed += job->segments[job->segments_consumed & 3].size;
          ++job->segments_consumed;
        }
        break;
      case kReplyDone:
        job->flags |= kCrnJobDone;
        break;
      case kReplyFailed:
        job->flags |= kCrnJobDone | kCrnJobFailed;
        break;
      default:
        break;
    }
  }
  return handled;
}

void tex_crn_free_job(CrnJob* job) {
  job->serial = 0;
  job->flags = 0;
  job->next_free = g_crn.free_list;
  g_crn.free_list = job;
}

bool tex_crn_worker_pass(bool* did) {
  *did = tex_crn_read_requests();
  if (g_crn.quit) return false;
  // Input, and the ends of jobs that failed or were refused.
  for (uint32_t j = 0; j < kCrnJobCount; ++j) {
    CrnDecodeState* s = &g_crn.states[j];
    if (s->status < 0) {
      // Segments of a finished job arriving late are released at once.
      if (s->serial && s->segments_known != s->segments_reported) {
        s->segments_copied = s->segments_known;
        report_consumed(j);
      }
    } else if (s->decoder.result == kCrnStepFailed) {
      finish_job(j, true);
    } else {
      copy_input(j);
    }
    if (g_crn.quit) return false;
  }
  // The oldest job that can take a step.
  int32_t pick = -1;
  for (uint32_t j = 0; j < kCrnJobCount; ++j) {
    CrnDecodeState* s = &g_crn.states[j];
    if (s->status < 0 || !crn_decoder_ready(&s->decoder, s->bytes_copied)) continue;
    if (pick < 0 || s->serial < g_crn.states[pick].serial) pick = int32_t(j);
  }
  if (pick < 0) return true;
  *did = true;
  CrnDecodeState* s = &g_crn.states[pick];
  const bool first = !s->decoder.started;
  const int64_t t0 = os_perf_counter();
  const int8_t r = crn_decoder_step(&s->decoder, s->bytes_copied);
  s->ticks[first ? 0 : 1] += os_perf_counter() - t0;
  s->status = s->decoder.status;
  if (r != kCrnStepMore) finish_job(uint32_t(pick), r == kCrnStepFailed);
  return !g_crn.quit;
}

// With nothing to do, the worker sleeps until the next request (work comes
// only through requests, the quit included).
void tex_crn_worker(WorkerThread*) {
  for (;;) {
    bool did = false;
    const uint32_t mark = os_wake_mark(&g_crn.requests.moved);
    if (!tex_crn_worker_pass(&did)) return;
    if (!did) os_wake_wait(&g_crn.requests.moved, mark, OS_WAIT_INFINITE);
  }
}
