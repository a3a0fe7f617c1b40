// Storage sizes of texture formats and vertex element types.
#include "platform/gpu/gpu_backend.h"
#include "platform/gpu/gpu_types.h"

GpuFormatInfo gpu_format_info(GpuFormat format) {
  switch (format) {
    case GPU_FMT_DXT1:
    case GPU_FMT_ATI1:
      return {4, 8, 0};
    case GPU_FMT_DXT2:
    case GPU_FMT_DXT3:
    case GPU_FMT_DXT4:
    case GPU_FMT_DXT5:
    case GPU_FMT_ATI2:
      return {8, 16, 0};
    case GPU_FMT_R8G8B8:
      return {24, 0, 0};
    case GPU_FMT_A8R8G8B8:
    case GPU_FMT_X8R8G8B8:
    case GPU_FMT_A2B10G10R10:
    case GPU_FMT_A8B8G8R8:
    case GPU_FMT_X8B8G8R8:
    case GPU_FMT_G16R16:
    case GPU_FMT_A2R10G10B10:
    case GPU_FMT_X8L8V8U8:
    case GPU_FMT_Q8W8V8U8:
    case GPU_FMT_V16U16:
    case GPU_FMT_A2W10V10U10:
    case GPU_FMT_G16R16F:
    case GPU_FMT_R32F:
    case GPU_FMT_UYVY:
    case GPU_FMT_YUY2:
    case GPU_FMT_R8G8_B8G8:
    case GPU_FMT_G8R8_G8B8:
      return {32, 0, 0};
    case GPU_FMT_R5G6B5:
    case GPU_FMT_X1R5G5B5:
    case GPU_FMT_A1R5G5B5:
    case GPU_FMT_A4R4G4B4:
    case GPU_FMT_A8R3G3B2:
    case GPU_FMT_X4R4G4B4:
    case GPU_FMT_A8P8:
    case GPU_FMT_A8L8:
    case GPU_FMT_V8U8:
    case GPU_FMT_L6V5U5:
    case GPU_FMT_L16:
    case GPU_FMT_R16F:
    case GPU_FMT_INDEX16:
      return {16, 0, 0};
    case GPU_FMT_R3G3B2:
    case GPU_FMT_A8:
    case GPU_FMT_P8:
    case GPU_FMT_L8:
    case GPU_FMT_A4L4:
      return {8, 0, 0};
    case GPU_FMT_A16B16G16R16:
    case GPU_FMT_Q16W16V16U16:
    case GPU_FMT_A16B16G16R16F:
    case GPU_FMT_G32R32F:
      return {64, 0, 0};
    case GPU_FMT_A32B32G32R32F:
      return {128, 0, 0};
    case GPU_FMT_INDEX32:
      return {32, 0, 0};
    case GPU_FMT_D16_LOCKABLE:
    case GPU_FMT_D15S1:
    case GPU_FMT_D16:
      return {16, 0, 1};
    case GPU_FMT_D32:
    case GPU_FMT_D24S8:
    case GPU_FMT_D24X8:
    case GPU_FMT_D24X4S4:
    case GPU_FMT_D32F_LOCKABLE:
    case GPU_FMT_D24FS8:
      return {32, 0, 1};
    default:
      return {0, 0, 0};
  }
}

uint32_t gpu_format_row_bytes(GpuFormat format, uint32_t width) {
  GpuFormatInfo info = gpu_format_info(format);
  if (info.block_bytes) return ((width + 3) / 4) * info.block_bytes;
  return (width * info.bits_per_texel + 7) / 8;
}

uint32_t gpu_format_rows(GpuFormat format, uint32_t height) {
  GpuFormatInfo info = gpu_format_info(format);
  return info.block_bytes ? (height + 3) / 4 : height;
}

uint32_t gpu_decl_type_size(uint8_t type) {
  static const uint8_t sizes[GPU_DECLTYPE_UNUSED] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};
  return type < GPU_DECLTYPE_UNUSED ? sizes[type] : 0;
}

uint32_t gpu_mip_size(uint32_t size, uint32_t level) {
  size = level < 32 ? size >> level : 0;
  return size ? size : 1;
}

uint32_t gpu_full_mip_chain(uint32_t width, uint32_t height, uint32_t depth) {
  uint32_t m = width > height ? width : height;
  if (depth > m) m = depth;
  uint32_t n = 1;
  while (m > 1) {
    m >>= 1;
    n++;
  }
  return n;
}

GpuLevelLayout gpu_level_layout(const GpuResourceDesc& desc, uint32_t level) {
  GpuLevelLayout l;
  l.width = gpu_mip_size(desc.width, level);
  l.height = gpu_mip_size(desc.height, level);
  l.depth = desc.type == GPU_RTYPE_VOLUMETEXTURE ? gpu_mip_size(desc.depth, level) : 1;
  l.row_pitch = gpu_format_row_bytes(desc.format, l.width);
  l.rows = gpu_format_rows(desc.format, l.height);
  l.slice_pitch = l.row_pitch * l.rows;
  l.bytes = l.slice_pitch * l.depth;
  return l;
}
