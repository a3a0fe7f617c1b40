/*
 * Gives the staged loader one table of texture operations and routes each job to one of two
 * decoders. A job pointer stands either for a CrnJob or for a raw volume job, so the operations
 * that take a job ask tex_is_raw_volume_job before they cast it. The loader's path is read_head
 * for the sizes, start with those sizes and memory for the output, submit for the bytes, then
 * status until the job ends, and release.
 */
#include "render/textures/loader.h"

#include "data/loading/loader.h"
#include "platform/os/byte_order.h"
#include "render/textures/crn_worker.h"
#include "render/textures/dds_header.h"
#include "render/textures/raw_volume_rows.h"

// These sizes are defined on both sides; a mismatch stops the build instead of shifting the levels
// behind the header.
static_assert(kDdsHeaderBytes == kDdsHeaderSize);
static_assert(kLoaderTextureHeadBytes == kCrnMinHeaderSize);

namespace {

CrnJob* crn(LoaderTextureJob* job) { return reinterpret_cast<CrnJob*>(job); }
const CrnJob* crn(const LoaderTextureJob* job) { return reinterpret_cast<const CrnJob*>(job); }

void init(uint8_t* block) { tex_crn_init(block); }
void shutdown() { tex_crn_stop_worker(); }

// The description and the offset of the first level of a crunched head; 0
// when it is not a texture with a DDS form.
uint32_t describe(const uint8_t* head, uint32_t size, TextureDesc* desc) {
  const uint32_t first = tex_header_to_desc(head, size, desc);
  uint8_t header[kDdsHeaderSize];
  // The header goes to a scratch buffer only to learn whether the description has a DDS form;
  // start builds the real one.
  return first && tex_build_dds_header(*desc, header) ? first : 0;
}

// The crunched file's size (bytes 6 to 9, big-endian) and the DDS header
// with every level of every face.
bool read_head(const uint8_t* head, uint32_t size, LoaderTextureHead* out) {
  if (tex_read_raw_volume_head(head, size, out)) return true;
  TextureDesc desc;
  if (size < kCrnMinHeaderSize || !describe(head, size, &desc)) return false;
  out->input_bytes = os_be32(head + 6);
  // Summed in 64 bits, so a total past 32 bits is refused and does not wrap to a small size.
  const uint64_t output = uint64_t(kDdsHeaderSize) + tex_dxt_total_bytes(desc);
  if (output > 0xFFFFFFFFu) return false;
  out->output_bytes = static_cast<uint32_t>(output);
  return true;
}

LoaderTextureJob* start(const uint8_t* head, uint32_t size, const LoaderTextureHead& info, uint8_t* memory) {
  LoaderTextureHead raw{};
  if (tex_read_raw_volume_head(head, size, &raw)) return tex_start_raw_volume_job(raw, memory);
  TextureDesc desc;
  const uint32_t first = describe(head, size, &desc);
  // The levels start right behind the header, so the job's output size leaves the header out.
  CrnJob* job = tex_crn_create_job(desc, first, info.input_bytes, memory + kDdsHeaderSize,
                                   info.output_bytes - kDdsHeaderSize, kCrnCreatorLoader);
  if (!job) return nullptr;
  tex_build_dds_header(desc, memory);
  return reinterpret_cast<LoaderTextureJob*>(job);
}

bool submit(LoaderTextureJob* job, const uint8_t* data, uint32_t size) {
  if (tex_is_raw_volume_job(job)) return tex_raw_volume_submit(job, data, size);
  return tex_crn_submit_segment(crn(job), data, size) >= 0;
}

uint32_t consumed(const LoaderTextureJob* job) {
  return tex_is_raw_volume_job(job) ? tex_raw_volume_consumed(job) : crn(job)->bytes_consumed;
}

bool poll() { return tex_crn_poll(); }

// A failure counts only once the done flag is set; until then the job reads as running.
uint8_t status(const LoaderTextureJob* job) {
  if (tex_is_raw_volume_job(job)) return tex_raw_volume_status(job);
  const uint8_t flags = crn(job)->flags;
  if (!(flags & kCrnJobDone)) return kTextureJobRunning;
  return flags & kCrnJobFailed ? kTextureJobFailed : kTextureJobDone;
}

void release(LoaderTextureJob* job) {
  if (tex_is_raw_volume_job(job)) {
    tex_raw_volume_release(job);
    return;
  }
  tex_crn_free_job(crn(job));
}

const LoaderTextureOps kOps = {init, shutdown, read_head, start, submit, consumed, poll, status, release};

}  // namespace

const LoaderTextureOps* gfx_loader_texture_ops() { return &kOps; }

