// The payload of one shader as the shader packs store it: a small header
// that names the stage and the shading language, then the source text.
//
//   offset 0   4 bytes  magic "KSHD"
//   offset 4   u16      header size (16)
//   offset 6   u8       stage: 0 vertex, 1 pixel
//   offset 7   u8       language: 1 GLSL 3.30 core
//   offset 8   u32      source bytes, without the closing zero
//   offset 12  u32      reserved, 0
//   offset 16  source text, then one zero byte
//
// All numbers little-endian.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kGpuShaderPayloadMagic = 0x4448534b;  // "KSHD"
constexpr uint32_t kGpuShaderPayloadHeaderSize = 16;
enum : uint8_t { GPU_SHADER_LANGUAGE_GLSL330 = 1 };

struct GpuShaderPayloadView {
  uint8_t stage;  // 0 vertex, 1 pixel
  uint8_t language;
  const char* source;  // zero-terminated
  uint32_t source_size;
};

// Checks a payload and points into it; false when it is damaged.
bool gpu_parse_shader_payload(const void* data, size_t size, GpuShaderPayloadView* out);
