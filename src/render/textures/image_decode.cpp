/*
 * Decodes a picture from memory or a file into the caller's TexImageRecord and reports its size
 * and whether it is grey. Each entry point clears the record, sets up one of its two streams and
 * passes it to decode, which ends in tex_image_info. The returned pointer lies inside the record,
 * so it is good only as long as the record is.
 */
#include "render/textures/image_decode.h"

#include <cstring>

uint8_t g_tex_bmp_encoder[16];
int32_t g_tex_bmp_encoder_index = -1;

int32_t tex_find_encoder(const char* mime_type, uint8_t out[16]) {
  const uint32_t n = img_encoder_count();
  for (uint32_t i = 0; i < n; i++) {
    const ImgEncoderInfo* e = img_encoder(i);
    if (e && e->mime_type && std::strcmp(e->mime_type, mime_type) == 0) {
      std::memcpy(out, e->class_id, 16);
      return int32_t(i);
    }
  }
  return -1;
}

void tex_find_bmp_encoder() { g_tex_bmp_encoder_index = tex_find_encoder("image/bmp", g_tex_bmp_encoder); }

DecodedImage* tex_image_info(ImageInfo* info, DecodedImage* image) {
  *info = {};
  if (!image) return nullptr;
  if (image->width == 0 || image->height == 0) {
    img_release(image);
    return nullptr;
  }
  // An indexed picture also counts as grey when its palette is.
  info->grey = image->grey_space || (image->indexed && image->palette_grey);
  info->width = image->width;
  info->height = image->height;
  return image;
}

namespace {

DecodedImage* decode(ImageInfo* info, ImgStream* stream, TexImageRecord* record) {
  img_decode_from(stream, &record->image);
  // The picture is judged by its size: the record was cleared before, so one left unfilled has
  // width 0 and comes back as null.
  return tex_image_info(info, &record->image);
}

void clear(TexImageRecord* record) {
  std::memset(record, 0, sizeof *record);
  // The memory path opens no file, yet tex_dispose_image closes this stream too, so the handle
  // must read as invalid after the zeroing.
  record->file.file = OS_FILE_INVALID;
}

}  // namespace

DecodedImage* tex_decode_image_from_memory(ImageInfo* info, const void* address, uint32_t size, TexImageRecord* record) {
  clear(record);
  img_mem_stream_init(&record->memory, address, size);
  return decode(info, &record->memory, record);
}

DecodedImage* tex_decode_image_file_range(const char* path, ImageInfo* info, uint64_t start, uint32_t size,
                                          TexImageRecord* record) {
  clear(record);
  *info = {};
  if (!img_file_stream_open(&record->file, path, start, size)) return nullptr;
  return decode(info, &record->file, record);
}

DecodedImage* tex_decode_image_file(ImageInfo* info, const char* path, TexImageRecord* record) {
  return tex_decode_image_file_range(path, info, 0, 0, record);
}

void tex_dispose_image(TexImageRecord* record) {
  img_release(&record->image);
  img_file_stream_close(&record->file);
}
