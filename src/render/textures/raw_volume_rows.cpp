/*
 * Copies uncompressed volume files into the loader's memory through a fixed table of four jobs.
 * The head is checked first and yields the total size, a start claims a free entry, submits append
 * bytes in order, and the job is done when the written count reaches the total. Release clears the
 * entry for the next start.
 */
#include "render/textures/raw_volume_rows.h"

#include <cstring>

#include "data/loading/loader.h"
#include "platform/os/byte_order.h"

namespace {

constexpr uint32_t kDdsMagic = 0x20534444u;  // "DDS "
constexpr uint32_t kDdsHeaderWords = 124;
constexpr uint32_t kDdsFileHeaderBytes = 128;
constexpr uint32_t kDdsFlagPitch = 0x8;
constexpr uint32_t kDdsFlagDepth = 0x800000;
constexpr uint32_t kTexelBytes = 4;
constexpr uint32_t kRawJobs = 4;

// While an entry is in use, written does not exceed total.
struct RawVolumeJob {
  uint8_t* memory;  // null while free
  uint32_t total;
  uint32_t written;
};
RawVolumeJob g_raw_volume_jobs[kRawJobs];

RawVolumeJob* raw_job(LoaderTextureJob* job) { return reinterpret_cast<RawVolumeJob*>(job); }
const RawVolumeJob* raw_job(const LoaderTextureJob* job) { return reinterpret_cast<const RawVolumeJob*>(job); }

bool raw_edge_ok(uint32_t edge) { return edge >= 1 && edge <= kRawVolumeMaxEdge; }

}  // namespace

bool tex_read_raw_volume_head(const uint8_t* head, uint32_t size, LoaderTextureHead* out) {
  if (!head || size < 32 || os_le32(head) != kDdsMagic || os_le32(head + 4) != kDdsHeaderWords) return false;
  const uint32_t flags = os_le32(head + 8);
  const uint32_t height = os_le32(head + 12), width = os_le32(head + 16);
  const uint32_t pitch = os_le32(head + 20), depth = os_le32(head + 24), levels = os_le32(head + 28);
  if ((flags & (kDdsFlagPitch | kDdsFlagDepth)) != (kDdsFlagPitch | kDdsFlagDepth)) return false;
  // A level count of 0 passes as well as 1.
  if (!raw_edge_ok(width) || !raw_edge_ok(height) || !raw_edge_ok(depth) || levels > 1) return false;
  // Rows must be tightly packed: a 32-texel edge needs a pitch of 128, and 32 x 32 x 32 then
  // totals 128 + 131,072 = 131,200 bytes.
  if (pitch != width * kTexelBytes) return false;
  // At most 256^3 texels of four bytes: the sum stays below 2^32.
  const uint64_t total = uint64_t(kDdsFileHeaderBytes) + uint64_t(pitch) * height * depth;
  if (total > 0xFFFFFFFFu) return false;
  out->input_bytes = out->output_bytes = uint32_t(total);
  return true;
}

LoaderTextureJob* tex_start_raw_volume_job(const LoaderTextureHead& info, uint8_t* memory) {
  // A raw row is copied unchanged, so differing input and output sizes cannot belong to one.
  if (!memory || info.input_bytes != info.output_bytes || info.input_bytes < kDdsFileHeaderBytes) return nullptr;
  for (RawVolumeJob& j : g_raw_volume_jobs) {
    if (j.memory) continue;
    j = RawVolumeJob{memory, info.input_bytes, 0};
    return reinterpret_cast<LoaderTextureJob*>(&j);
  }
  return nullptr;
}

bool tex_is_raw_volume_job(const LoaderTextureJob* job) {
  // The address alone decides: a pointer inside the table is a copying job, whether or not its
  // entry is in use.
  const auto* j = raw_job(job);
  return j >= g_raw_volume_jobs && j < g_raw_volume_jobs + kRawJobs;
}

bool tex_raw_volume_submit(LoaderTextureJob* job, const uint8_t* data, uint32_t size) {
  RawVolumeJob* j = raw_job(job);
  // Compared with the room left, since written + size could wrap.
  if (!j->memory || !data || size > j->total - j->written) return false;
  std::memcpy(j->memory + j->written, data, size);
  j->written += size;
  return true;
}

uint32_t tex_raw_volume_consumed(const LoaderTextureJob* job) { return raw_job(job)->written; }

uint8_t tex_raw_volume_status(const LoaderTextureJob* job) {
  const RawVolumeJob* j = raw_job(job);
  return j->written == j->total ? kTextureJobDone : kTextureJobRunning;
}

// The null memory pointer is what marks the entry free.
void tex_raw_volume_release(LoaderTextureJob* job) { *raw_job(job) = RawVolumeJob{}; }
