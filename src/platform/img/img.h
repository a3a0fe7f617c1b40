// The platform layer's image services: start-up and shutdown, streams that
// pictures are read from and written to (over memory, over a byte range of
// a file, or the caller's own), decoding of JPEG, PNG and BMP pictures into
// 32-bit pixels, and re-encoding a decoded picture as a BMP file. Knows
// nothing of the game.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/os/os_file.h"

// Start-up and shutdown of the image services; the token pairs the two calls.
uintptr_t img_startup();
void img_shutdown(uintptr_t token);
bool img_is_started();

// ---- Streams -----------------------------------------------------------------------

// Results of the stream operations.
enum : int32_t {
  IMG_STREAM_OK = 0,
  IMG_STREAM_FAIL = -1,
  IMG_STREAM_NOT_IMPLEMENTED = -2,
  IMG_STREAM_INVALID_FUNCTION = -3,  // an unknown seek origin
};

enum : int {
  IMG_SEEK_SET = 0,
  IMG_SEEK_CUR = 1,
  IMG_SEEK_END = 2,
};

struct ImgStream;

// The operations of a stream. `done` and `position` may be null.
struct ImgStreamOps {
  int32_t (*read)(ImgStream* stream, void* out, uint32_t count, uint32_t* done);
  int32_t (*write)(ImgStream* stream, const void* bytes, uint32_t count, uint32_t* done);
  int32_t (*seek)(ImgStream* stream, int64_t offset, int origin, uint64_t* position);
  int32_t (*set_size)(ImgStream* stream, uint64_t size);
  int32_t (*stat)(ImgStream* stream, uint64_t* size);
};

// A stream: its operations first. The count of references is kept for the
// caller's bookkeeping only; nothing is freed when it drops to 0.
struct ImgStream {
  const ImgStreamOps* ops;
  uint16_t ref_count;
};

// A read stream over a block of memory that the caller keeps alive. Writing
// and resizing are not implemented.
struct MemReadStream : ImgStream {
  const uint8_t* data;
  uint32_t size;
  uint32_t position;
};

// Position 0, reference count 1.
void img_mem_stream_init(MemReadStream* stream, const void* data, uint32_t size);
// Copies min(n, what is left) bytes and advances; returns the count copied.
uint32_t img_mem_stream_read(MemReadStream* stream, void* out, uint32_t count);
// Moves to offset from the start, the position or the end, clamped to
// [0, size]; returns the new position, or -1 for an unknown origin.
int64_t img_mem_stream_seek(MemReadStream* stream, int64_t offset, int origin);

// A read stream over the byte range [start, start + size) of a file: seeks
// are clamped to the range and positions are counted from its start; reads
// stop at its end. Writing and resizing are not implemented.
struct ImgFileStream : ImgStream {
  OsFile file;
  uint32_t range_size;
  uint64_t range_start;
  uint64_t file_position;  // where the next read starts, in the file
  uint8_t close_file;      // the stream closes the file
};

// Opens the file for reading and sets the stream over the range; a size of
// 0 takes the file from `start` to its end (at most 4 GiB - 1). False when
// the file cannot be opened or its size read.
bool img_file_stream_open(ImgFileStream* stream, const char* path, uint64_t start, uint32_t size);
// Closes the file when the stream owns it.
void img_file_stream_close(ImgFileStream* stream);

// ---- Decoding ----------------------------------------------------------------------

// Statuses of a decode or an encode; 0 is success.
enum : int32_t {
  IMG_OK = 0,
  IMG_INVALID_PARAMETER = 1,
  IMG_OUT_OF_MEMORY = 2,
  IMG_UNKNOWN_FORMAT = 3,  // not a JPEG, PNG or BMP the layer reads, or damaged
  IMG_TOO_LARGE = 4,       // wider or higher than kImgMaxDimension
  IMG_WRITE_FAILED = 5,    // the output stream refused a write
  IMG_NO_ENCODER = 6,      // no encoder of that class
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
  // How the file stores its colours: a grey colour space (one channel, or
  // grey and alpha), or palette indices with every palette entry grey.
  uint8_t grey_space;
  uint8_t indexed;
  uint8_t palette_grey;  // 0 for an empty palette
};

// Any thread. Decodes the picture read from the stream's position on.
// False on failure (see `status`); release the image either way.
bool img_decode_from(ImgStream* stream, DecodedImage* out);
bool img_decode_stream(MemReadStream* stream, DecodedImage* out);
// Any thread. The same over a block of memory.
bool img_decode(const void* data, size_t size, DecodedImage* out);
// Frees the pixels; the record reads as empty afterwards.
void img_release(DecodedImage* image);

// ---- Encoding ----------------------------------------------------------------------

// An encoder: its class id and the MIME type of what it writes.
struct ImgEncoderInfo {
  uint8_t class_id[16];
  const char* mime_type;
};

// The encoders the layer has (only "image/bmp").
uint32_t img_encoder_count();
const ImgEncoderInfo* img_encoder(uint32_t index);

// Any thread. Writes the picture through the stream with the encoder of the
// class id, from the stream's position on. The BMP encoder writes a
// bottom-up file of 8-bit rows with a grey palette when the picture is grey
// (grey_space, or indexed with a grey palette), else of 24-bit rows (alpha
// is dropped): a 54-byte header, the palette, then one write per row.
int32_t img_save(const DecodedImage* image, const uint8_t class_id[16], ImgStream* out);
