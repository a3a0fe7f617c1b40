// Read streams over memory and over a byte range of a file.
#include <cstring>

#include "platform/img/img.h"

namespace {

// Zeroes the count as well as failing, so a caller that looks at `done` sees nothing written.
int32_t not_implemented_write(ImgStream*, const void*, uint32_t, uint32_t* done) {
  if (done) *done = 0;
  return IMG_STREAM_NOT_IMPLEMENTED;
}
int32_t not_implemented_size(ImgStream*, uint64_t) { return IMG_STREAM_NOT_IMPLEMENTED; }

// ---- Memory ----

int32_t mem_read(ImgStream* stream, void* out, uint32_t count, uint32_t* done) {
  uint32_t got = img_mem_stream_read(static_cast<MemReadStream*>(stream), out, count);
  // A short or empty read still returns OK; `done` is what shows that the data ran out.
  if (done) *done = got;
  return IMG_STREAM_OK;
}

int32_t mem_seek(ImgStream* stream, int64_t offset, int origin, uint64_t* position) {
  int64_t p = img_mem_stream_seek(static_cast<MemReadStream*>(stream), offset, origin);
  // Negative means an unknown origin; targets outside the data are clamped, not refused.
  if (p < 0) return IMG_STREAM_INVALID_FUNCTION;
  if (position) *position = static_cast<uint64_t>(p);
  return IMG_STREAM_OK;
}

int32_t mem_stat(ImgStream* stream, uint64_t* size) {
  *size = static_cast<MemReadStream*>(stream)->size;
  return IMG_STREAM_OK;
}

const ImgStreamOps kMemOps = {mem_read, not_implemented_write, mem_seek, not_implemented_size, mem_stat};

// ---- File range ----

int32_t file_read(ImgStream* base, void* out, uint32_t count, uint32_t* done) {
  ImgFileStream* s = static_cast<ImgFileStream*>(base);
  if (done) *done = 0;
  const uint64_t end = s->range_start + s->range_size;
  // file_position is absolute in the file, so it is compared with the range's absolute end. With
  // range_start 100, range_size 50 and file_position 140, a request for 20 bytes is cut to 10.
  const uint64_t left = s->file_position < end ? end - s->file_position : 0;
  if (count > left) count = static_cast<uint32_t>(left);
  size_t got = 0;
  // A failed read leaves file_position where it was and `done` at 0. A count of 0 skips the file
  // and succeeds.
  if (count && os_file_read_at(s->file, s->file_position, out, count, &got) != 0) return IMG_STREAM_FAIL;
  s->file_position += got;
  if (done) *done = static_cast<uint32_t>(got);
  return IMG_STREAM_OK;
}

int32_t file_seek(ImgStream* base, int64_t offset, int origin, uint64_t* position) {
  ImgFileStream* s = static_cast<ImgFileStream*>(base);
  const int64_t start = static_cast<int64_t>(s->range_start);
  const int64_t end = start + s->range_size;
  int64_t base_pos;
  switch (origin) {
    case IMG_SEEK_SET: base_pos = start; break;
    case IMG_SEEK_CUR: base_pos = static_cast<int64_t>(s->file_position); break;
    case IMG_SEEK_END: base_pos = end; break;
    default: return IMG_STREAM_INVALID_FUNCTION;
  }
  // Clamps to the range, then reports relative to its start: for 50 bytes at 100, IMG_SEEK_END
  // with offset -10 stores 140 and reports 40.
  int64_t target = base_pos + offset;
  if (target < start) target = start;
  if (target > end) target = end;
  s->file_position = static_cast<uint64_t>(target);
  if (position) *position = static_cast<uint64_t>(target - start);
  return IMG_STREAM_OK;
}

int32_t file_stat(ImgStream* stream, uint64_t* size) {
  *size = static_cast<ImgFileStream*>(stream)->range_size;
  return IMG_STREAM_OK;
}

const ImgStreamOps kFileOps = {file_read, not_implemented_write, file_seek, not_implemented_size, file_stat};

}  // namespace

// Borrows `data` without copying it, so the memory must stay valid while the stream is read. Null
// data gets size 0, which keeps reads away from the pointer.
void img_mem_stream_init(MemReadStream* stream, const void* data, uint32_t size) {
  stream->ops = &kMemOps;
  stream->ref_count = 1;
  stream->data = static_cast<const uint8_t*>(data);
  stream->size = data ? size : 0;
  stream->position = 0;
}

uint32_t img_mem_stream_read(MemReadStream* stream, void* out, uint32_t count) {
  // Reads stop at the end of the data: at position 8 of 10, a count of 5 copies 2 bytes and
  // returns 2.
  const uint32_t left = stream->position < stream->size ? stream->size - stream->position : 0;
  if (count > left) count = left;
  if (count) std::memcpy(out, stream->data + stream->position, count);
  stream->position += count;
  return count;
}

int64_t img_mem_stream_seek(MemReadStream* stream, int64_t offset, int origin) {
  int64_t base;
  switch (origin) {
    case IMG_SEEK_SET: base = 0; break;
    case IMG_SEEK_CUR: base = stream->position; break;
    case IMG_SEEK_END: base = stream->size; break;
    default: return -1;
  }
  int64_t target = base + offset;
  if (target < 0) target = 0;
  if (target > stream->size) target = stream->size;
  stream->position = static_cast<uint32_t>(target);
  return target;
}

bool img_file_stream_open(ImgFileStream* stream, const char* path, uint64_t start, uint32_t size) {
  std::memset(stream, 0, sizeof *stream);
  stream->ops = &kFileOps;
  stream->ref_count = 1;
  stream->file = OS_FILE_INVALID;
  if (!path) return false;
  stream->file = os_file_open(path, OS_FILE_READ);
  if (stream->file == OS_FILE_INVALID) return false;
  // Must be set before the size query: img_file_stream_close closes the handle only when this is
  // set.
  stream->close_file = 1;
  if (size == 0) {
    int64_t file_size = 0;
    if (!os_file_size(stream->file, &file_size)) {
      img_file_stream_close(stream);
      return false;
    }
    // Size 0 means from `start` to the end of the file: 1000 bytes with start 400 give 600. A
    // start at or past the end gives an empty range, and a longer rest is capped at the 32-bit
    // maximum.
    const uint64_t rest = static_cast<uint64_t>(file_size) > start ? static_cast<uint64_t>(file_size) - start : 0;
    size = rest > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(rest);
  }
  stream->range_start = start;
  stream->range_size = size;
  stream->file_position = start;
  return true;
}

// Resets both fields, so closing twice does not close the handle twice.
void img_file_stream_close(ImgFileStream* stream) {
  if (stream->close_file && stream->file != OS_FILE_INVALID) os_file_close(stream->file);
  stream->file = OS_FILE_INVALID;
  stream->close_file = 0;
}
