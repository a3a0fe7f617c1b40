// Uncompressed volume rows of the texture-data table: a colour-grading
// look-up volume is a 32-bit DDS file that no block coder packs, so its row
// holds the file itself. The loader's texture ops copy such a row into its
// memory as it streams; every size its head gives is checked against the row
// before a byte is written. Main thread only.
#pragma once
#include <cstdint>

struct LoaderTextureHead;
struct LoaderTextureJob;

// The largest edge of a volume row, and of its depth.
constexpr uint32_t kRawVolumeMaxEdge = 256;

// True when the row's first bytes are the head of an uncompressed volume DDS
// file of one level (magic, header size 124, the pitch and depth flags, a
// pitch of four bytes a texel, edges 1..kRawVolumeMaxEdge); its input and
// output are the whole file.
bool tex_read_raw_volume_head(const uint8_t* head, uint32_t size, LoaderTextureHead* out);
// A copying job that writes the row's bytes at `memory` in order; null when
// every job is taken.
LoaderTextureJob* tex_start_raw_volume_job(const LoaderTextureHead& info, uint8_t* memory);
// Whether a job is one of the copying jobs.
bool tex_is_raw_volume_job(const LoaderTextureJob* job);
// The copying job's operations (the loader's submit, consumed, status and
// release). A submit past the row's bytes takes nothing.
bool tex_raw_volume_submit(LoaderTextureJob* job, const uint8_t* data, uint32_t size);
uint32_t tex_raw_volume_consumed(const LoaderTextureJob* job);
uint8_t tex_raw_volume_status(const LoaderTextureJob* job);
void tex_raw_volume_release(LoaderTextureJob* job);
