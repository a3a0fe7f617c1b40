// The stream that receives a BMP file and, instead of storing it, turns its
// pixel rows straight into a locked 32-bit texture: how a decoded picture
// reaches the texture streamer's system-memory texture. The "TexStr" worker
// sets one up on its stack for each picture.
#pragma once
#include <cstdint>

#include "platform/img/img.h"
#include "platform/img/img_headers.h"

// What a decoded picture is: grey (a grey colour space, or palette indices
// with a grey palette), and its size.
struct ImageInfo {
  uint32_t grey;
  uint32_t width;
  uint32_t height;
};

// Pixel kinds of the BMP file received.
enum : uint8_t {
  TEX_BMP_UNKNOWN = 0,      // no pixel byte received yet
  TEX_BMP_UNSUPPORTED = 1,  // every write fails
  TEX_BMP_24 = 2,           // 24-bit rows
  TEX_BMP_8 = 3,            // 8-bit rows, grey levels
};

// Channel layout 5: the destination bytes of B, G, R and A, the memory
// order of A8R8G8B8 texels.
constexpr uint8_t kTexLayoutArgb = 5;
constexpr uint32_t kBmpHeaderBytes = kImgBmpHeaderBytes;

struct MemWriteStream : ImgStream {
  uint32_t size;      // the furthest position written, or the size last set
  uint32_t position;
  uint8_t pixel_kind;  // TEX_BMP_*
  uint8_t layout;      // always kTexLayoutArgb
  uint8_t fill;        // written as every texel's alpha
  uint8_t* destination;
  uint32_t pitch;
  ImageInfo info;
  uint8_t header[kBmpHeaderBytes];  // file header and information header
};

// Sets the stream up over height rows of `pitch` bytes at the destination
// and clears those rows. The rows take exactly info.width texels each; a
// pitch too small for them makes every write fail.
void tex_begin_texture_write(MemWriteStream* stream, uint8_t* destination, uint32_t pitch, uint8_t fill,
                             const ImageInfo& info);
