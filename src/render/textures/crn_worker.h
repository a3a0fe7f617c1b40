// The "CrnDec" worker: decodes up to three crunched textures at once, one
// band at a time, oldest job first, from input that the main thread hands it
// in segments as the bytes arrive. The main thread and the worker meet only
// through a request ring and a reply ring and the job records.
//
// Use (main thread): tex_crn_create_job with the texture's description,
// then tex_crn_submit_segment for its bytes in order (at most 4 segments
// outstanding, tex_crn_free_places), tex_crn_poll once a frame until the job
// is done, then tex_crn_free_job. A job whose file is refused or turns out
// bad ends done with kCrnJobFailed; its output is then not a texture.
#pragma once
#include <cstdint>

#include "render/textures/dds_header.h"

struct WorkerThread;

constexpr uint32_t kCrnJobCount = 3;
constexpr uint32_t kCrnJobSegments = 4;  // segment places of a job, indexed by number & 3
constexpr uint32_t kCrnRingBytes = 1024;

// Creator values (kept for the owner; the decoder does not read them).
enum : uint8_t { kCrnCreatorDefaultTexture = 1, kCrnCreatorLoader = 4 };

// Job flags.
enum : uint8_t {
  kCrnJobDone = 1,    // the worker has finished with the job and its segments
  kCrnJobFailed = 2,  // set with done: the file was refused or bad
};

struct CrnSegment {
  const uint8_t* address;
  uint32_t size;
};

struct CrnJob {
  CrnJob* next_free;
  uint8_t flags;                // kCrnJob...
  uint8_t zero;
  uint8_t creator;              // kCrnCreator...
  uint32_t first_level_offset;  // header, tables and palettes lie before it
  uint32_t file_size;           // the bytes that will be submitted
  TextureDesc desc;
  uint32_t serial;              // 1, 2, ... in creation order; 0 while free
  uint8_t* output;              // the first level of face 0
  uint32_t output_size;
  uint16_t segments_consumed;   // main thread's view
  uint16_t segments_submitted;
  uint32_t bytes_consumed;      // main thread's view
  CrnSegment segments[kCrnJobSegments];
  int64_t ticks[3];             // performance-counter ticks of the first step, the bands and the copying
};

// The block the loader reserves for the decoder (at a 128-byte boundary);
// tex_crn_memory_size never exceeds it.
constexpr uint32_t kCrnDecoderReserveBytes = 595376;
// Bytes of the block that tex_crn_init lays out, from a 128-byte boundary.
uint32_t tex_crn_memory_size();

// Main thread, at the loader's start-up. Lays out the jobs and work areas in
// `block` (tex_crn_memory_size bytes), then starts the worker.
// `start_thread` false leaves the worker's loop to tex_crn_worker_pass (tests).
void tex_crn_init(uint8_t* block, bool start_thread = true);
// Main thread. Lays out the decode states, input windows and rings from the
// cursor (advancing it) and starts the "CrnDec" thread.
void tex_crn_start_worker(uint8_t** cursor, bool start_thread = true);
// Main thread, at the loader's shutdown. Posts quit and waits for the
// thread; jobs in flight are abandoned.
void tex_crn_stop_worker();

// Main thread. Takes a free job for a texture whose decoded levels go to
// `output`. Null when all three are in use. A description or size that no
// decode can satisfy gives a job that is already done and failed.
CrnJob* tex_crn_create_job(const TextureDesc& desc, uint32_t first_level_offset, uint32_t file_size,
                           uint8_t* output, uint32_t output_size, uint8_t creator);
// Main thread. Hands the next `size` bytes of the file to the job; the
// memory stays the caller's and untouched until the job's consumed count
// passes it. Returns the number of segments submitted before, or -1 (nothing
// done) when 4 are outstanding.
int32_t tex_crn_submit_segment(CrnJob* job, const void* address, uint32_t size);
// Main thread. Segment places free for submission.
uint32_t tex_crn_free_places(const CrnJob* job);
// Main thread. Handles every complete reply: consumed segments, done and
// failed jobs. True when it handled something.
bool tex_crn_poll();
// Main thread. Returns a job to the free list; only after its done flag.
void tex_crn_free_job(CrnJob* job);
// Main thread. Writes one request; sleeps 1 ms and retries while the ring is full.
void tex_crn_post(uint8_t type, const void* payload, uint32_t length);

// The worker's loop (runs on "CrnDec"): passes, sleeping 1 ms after a pass
// that found nothing to do.
void tex_crn_worker(WorkerThread* self);
// One pass of the worker's loop on the calling thread: requests, input into
// the windows, one step of the oldest job that can take one. `did` tells
// whether it handled a request or took a step. False once quit was read.
// Only where no thread was started.
bool tex_crn_worker_pass(bool* did);
