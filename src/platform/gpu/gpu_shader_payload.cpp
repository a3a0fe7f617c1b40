/*
 * Checks a shader payload in place and fills a view whose source points into the caller's bytes,
 * so those must outlive it; a refused payload leaves the view untouched.
 */
#include "platform/gpu/gpu_shader_payload.h"

#include <cstring>

#include "platform/os/byte_order.h"

bool gpu_parse_shader_payload(const void* data, size_t size, GpuShaderPayloadView* out) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (!p || size < kGpuShaderPayloadHeaderSize) return false;
  if (os_le32(p) != kGpuShaderPayloadMagic) return false;
  uint32_t header = os_le16(p + 4);
  if (header < kGpuShaderPayloadHeaderSize || header > size) return false;
  uint8_t stage = p[6];
  uint8_t language = p[7];
  if (stage > 1 || language != GPU_SHADER_LANGUAGE_GLSL330) return false;
  uint32_t source_size = os_le32(p + 8);
  // The header was checked against size, so this cannot wrap: 20 bytes with a 16-byte header allow
  // at most 3 source bytes.
  if (source_size >= size - header) return false;  // the closing zero must fit too
  const char* source = reinterpret_cast<const char*>(p + header);
  if (source[source_size] != 0 || std::memchr(source, 0, source_size)) return false;
  out->stage = stage;
  out->language = language;
  out->source = source;
  out->source_size = source_size;
  return true;
}
