// Picture decoding for the texture streamer: pictures from memory, from a
// byte range of a file or from a whole file, with what the streamer needs
// to know of them, and the encoder that re-encodes them into textures.
// Everything but tex_find_bmp_encoder runs on the "TexStr" worker.
#pragma once
#include <cstdint>

#include "platform/img/img.h"
#include "render/textures/image_streams.h"

// The class id of the "image/bmp" encoder, and its index (-1 when there is
// none); set once at tier-1 start-up and read by the worker.
extern uint8_t g_tex_bmp_encoder[16];
extern int32_t g_tex_bmp_encoder_index;

// The index of the first encoder of the MIME type, its class id into `out`;
// -1 when there is none.
int32_t tex_find_encoder(const char* mime_type, uint8_t out[16]);
// Start-up: finds and caches the BMP encoder.
void tex_find_bmp_encoder();

// Storage of one decode: the picture and the stream it is read from.
struct TexImageRecord {
  DecodedImage image;
  MemReadStream memory;
  ImgFileStream file;
};

// Each gives the decoded picture (inside the record) with its information,
// or null when it cannot be read or has no size. Release the record with
// tex_dispose_image either way.
DecodedImage* tex_decode_image_from_memory(ImageInfo* info, const void* address, uint32_t size, TexImageRecord* record);
// The byte range [start, start + size) of the file; a size of 0 reads to
// the end of the file.
DecodedImage* tex_decode_image_file_range(const char* path, ImageInfo* info, uint64_t start, uint32_t size,
                                          TexImageRecord* record);
DecodedImage* tex_decode_image_file(ImageInfo* info, const char* path, TexImageRecord* record);
// Fills the information of a decoded picture; a picture without width or
// height is released and null returned.
DecodedImage* tex_image_info(ImageInfo* info, DecodedImage* image);
// Frees the picture and closes the record's file.
void tex_dispose_image(TexImageRecord* record);
