// Picture decoding on stb_image, limited to JPEG, PNG and BMP.
#include <cstdlib>
#include <cstring>

#include "platform/img/img.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb/stb_image.h>

namespace {

int stream_read(void* user, char* out, int size) {
  if (size <= 0) return 0;
  return static_cast<int>(img_mem_stream_read(static_cast<MemReadStream*>(user), out, static_cast<uint32_t>(size)));
}

void stream_skip(void* user, int n) { img_mem_stream_seek(static_cast<MemReadStream*>(user), n, IMG_SEEK_CUR); }

int stream_eof(void* user) {
  const MemReadStream* s = static_cast<const MemReadStream*>(user);
  return s->position >= s->size;
}

const stbi_io_callbacks kStreamCallbacks = {stream_read, stream_skip, stream_eof};

bool fail(DecodedImage* out, int32_t status) {
  out->pixels = nullptr;
  out->width = 0;
  out->height = 0;
  out->status = status;
  return false;
}

}  // namespace

void img_mem_stream_init(MemReadStream* s, const void* data, uint32_t size) {
  s->data = static_cast<const uint8_t*>(data);
  s->size = data ? size : 0;
  s->position = 0;
  s->ref_count = 1;
}

uint32_t img_mem_stream_read(MemReadStream* s, void* out, uint32_t n) {
  const uint32_t left = s->position < s->size ? s->size - s->position : 0;
  if (n > left) n = left;
  if (n) std::memcpy(out, s->data + s->position, n);
  s->position += n;
  return n;
}

int64_t img_mem_stream_seek(MemReadStream* s, int64_t offset, int origin) {
  int64_t base;
  switch (origin) {
    case IMG_SEEK_SET: base = 0; break;
    case IMG_SEEK_CUR: base = s->position; break;
    case IMG_SEEK_END: base = s->size; break;
    default: return -1;
  }
  int64_t target = base + offset;
  if (target < 0) target = 0;
  if (target > s->size) target = s->size;
  s->position = static_cast<uint32_t>(target);
  return target;
}

bool img_decode_stream(MemReadStream* stream, DecodedImage* out) {
  if (!out) return false;
  if (!stream || !stream->data) return fail(out, IMG_INVALID_PARAMETER);
  // The size first, so that a picture beyond the limit takes no memory.
  const uint32_t start = stream->position;
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_callbacks(&kStreamCallbacks, stream, &w, &h, &channels))
    return fail(out, IMG_UNKNOWN_FORMAT);
  if (w <= 0 || h <= 0) return fail(out, IMG_UNKNOWN_FORMAT);
  if (static_cast<uint32_t>(w) > kImgMaxDimension || static_cast<uint32_t>(h) > kImgMaxDimension)
    return fail(out, IMG_TOO_LARGE);
  stream->position = start;
  stbi_uc* rgba = stbi_load_from_callbacks(&kStreamCallbacks, stream, &w, &h, &channels, 4);
  if (!rgba) return fail(out, IMG_UNKNOWN_FORMAT);
  const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
  uint32_t* pixels = static_cast<uint32_t*>(std::malloc(count * sizeof(uint32_t)));
  if (!pixels) {
    stbi_image_free(rgba);
    return fail(out, IMG_OUT_OF_MEMORY);
  }
  for (size_t i = 0; i < count; ++i) {
    const stbi_uc* p = rgba + i * 4;
    pixels[i] = static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[0]) << 16 |
                static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]);
  }
  stbi_image_free(rgba);
  out->pixels = pixels;
  out->width = static_cast<uint32_t>(w);
  out->height = static_cast<uint32_t>(h);
  out->status = IMG_OK;
  return true;
}

bool img_decode(const void* data, size_t size, DecodedImage* out) {
  if (!out) return false;
  if (size > 0xFFFFFFFFu) return fail(out, IMG_TOO_LARGE);
  MemReadStream s;
  img_mem_stream_init(&s, data, static_cast<uint32_t>(size));
  return img_decode_stream(&s, out);
}

void img_release(DecodedImage* image) {
  if (!image) return;
  std::free(image->pixels);
  image->pixels = nullptr;
  image->width = 0;
  image->height = 0;
}
