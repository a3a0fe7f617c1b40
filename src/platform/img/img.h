// The platform layer's image services: start-up and shutdown, read streams
// over memory, and decoding of JPEG, PNG and BMP pictures into 32-bit
// pixels. Knows nothing of the game.
#pragma once
#include <cstddef>
#include <cstdint>

// Start-up and shutdown of the image services; the token pairs the two calls.
uintptr_t img_startup();
void img_shutdown(uintptr_t token);
bool img_is_started();

// ---- Read streams ----------------------------------------------------------------

// A read stream over a block of memory that the caller keeps alive. The
// count of references is kept for the caller's bookkeeping only; nothing is
// freed when it drops to 0.
struct MemReadStream {
  const uint8_t* data;
  uint32_t size;
  uint32_t position;
  uint16_t ref_count;
};

enum : int {
  IMG_SEEK_SET = 0,
  IMG_SEEK_CUR = 1,
  IMG_SEEK_END = 2,
};

// Position 0, reference count 1.
void img_mem_stream_init(MemReadStream* s, const void* data, uint32_t size);
// Copies min(n, what is left) bytes and advances; returns the count copied.
uint32_t img_mem_stream_read(MemReadStream* s, void* out, uint32_t n);
// Moves to offset from the start, the position or the end, clamped to
// [0, size]; returns the new position, or -1 for an unknown origin.
int64_t img_mem_stream_seek(MemReadStream* s, int64_t offset, int origin);

// ---- Decoding ----------------------------------------------------------------------

// Statuses of a decode; 0 is success.
enum : int32_t {
  IMG_OK = 0,
  IMG_INVALID_PARAMETER = 1,
  IMG_OUT_OF_MEMORY = 2,
  IMG_UNKNOWN_FORMAT = 3,  // not a JPEG, PNG or BMP the layer reads, or damaged
  IMG_TOO_LARGE = 4,       // wider or higher than kImgMaxDimension
};

// Pictures beyond this width or height are refused before any pixel memory
// is taken.
constexpr uint32_t kImgMaxDimension = 8192;

// A decoded picture: width x height 32-bit words, rows top-down without
// padding, each word 0xAARRGGBB (in memory B, G, R, A). Pictures without
// alpha decode with A = 255. After a failed decode the pixels are null, the
// size is 0 x 0 and `status` holds the reason.
struct DecodedImage {
  uint32_t* pixels;
  uint32_t width;
  uint32_t height;
  int32_t status;  // the last non-zero status, IMG_OK when none
};

// Any thread. Decodes the picture read from the stream's position on.
// False on failure (see `status`); release the image either way.
bool img_decode_stream(MemReadStream* stream, DecodedImage* out);
// Any thread. The same over a block of memory.
bool img_decode(const void* data, size_t size, DecodedImage* out);
// Frees the pixels; the record reads as empty afterwards.
void img_release(DecodedImage* image);
