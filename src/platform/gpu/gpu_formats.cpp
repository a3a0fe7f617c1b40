// Storage sizes of texture formats and vertex element types.
#include <cstring>

#include "platform/gpu/gpu_backend.h"
#include "platform/gpu/gpu_types.h"

// The three values are bits per texel, bytes per 4x4 block (0 for formats not stored in blocks)
// and whether it is a depth format. For a block format the first two agree: 4 bits times 16 texels
// is 8 bytes.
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
    // All zeros means unknown. The texture checks rely on this to refuse a format, so a new format
    // has to be listed above before it can be used.
    default:
      return {0, 0, 0};
  }
}

// Bytes in one row of texels, or in one row of blocks for block formats. Widths round up to whole
// blocks: 10 texels of DXT1 take 3 blocks, 24 bytes, and even a 1-texel level takes a full block
// of 8.
uint32_t gpu_format_row_bytes(GpuFormat format, uint32_t width) {
  GpuFormatInfo info = gpu_format_info(format);
  if (info.block_bytes) return ((width + 3) / 4) * info.block_bytes;
  return (width * info.bits_per_texel + 7) / 8;
}

// The number of rows to copy at that row size: a block format of height 10 has 3 rows of blocks.
uint32_t gpu_format_rows(GpuFormat format, uint32_t height) {
  GpuFormatInfo info = gpu_format_info(format);
  return info.block_bytes ? (height + 3) / 4 : height;
}

// The table is indexed by the type's value, so its order must follow the enum. GPU_DECLTYPE_UNUSED
// and anything above it have size 0.
uint32_t gpu_decl_type_size(uint8_t type) {
  static const uint8_t sizes[GPU_DECLTYPE_UNUSED] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};
  return type < GPU_DECLTYPE_UNUSED ? sizes[type] : 0;
}

// Halves the size once per level, rounding down and never going below 1: 5 at level 1 is 2, and 64
// at level 10 is 1. The test against 32 is needed because shifting a 32-bit value by 32 or more is
// undefined in C++.
uint32_t gpu_mip_size(uint32_t size, uint32_t level) {
  size = level < 32 ? size >> level : 0;
  return size ? size : 1;
}

// Counts the levels until the largest side reaches 1, as the smaller sides just stay at 1 from
// then on. 256x64 halves 8 times and so has 9 levels.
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

// Sizes one level of one face. Level 3 of a 256x64 DXT1 texture is 32x8: 8 blocks of 8 bytes make
// a row pitch of 64, and 2 block rows make 128 bytes. Only volumes have more than one slice, and
// their depth shrinks with the level too.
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

namespace {
// Render states are stored as uint32_t, so float states keep their bit pattern: 1.0f becomes
// 0x3f800000. The memcpy does this without breaking the aliasing rules.
uint32_t float_bits(float factor) {
  uint32_t u;
  std::memcpy(&u, &factor, 4);
  return u;
}
}  // namespace

// Writes every render state, so rs needs room for kGpuRenderStateCount values. States not named
// below start at 0, and depth testing starts on only when the device has its automatic depth
// surface.
void gpu_default_render_states(uint32_t* rs, bool auto_depth) {
  std::memset(rs, 0, sizeof(uint32_t) * kGpuRenderStateCount);
  rs[GPU_RS_ZENABLE] = auto_depth ? 1 : 0;
  rs[GPU_RS_FILLMODE] = GPU_FILL_SOLID;
  rs[GPU_RS_SHADEMODE] = GPU_SHADE_GOURAUD;
  rs[GPU_RS_ZWRITEENABLE] = 1;
  rs[GPU_RS_LASTPIXEL] = 1;
  rs[GPU_RS_SRCBLEND] = GPU_BLEND_ONE;
  rs[GPU_RS_DESTBLEND] = GPU_BLEND_ZERO;
  rs[GPU_RS_CULLMODE] = GPU_CULL_CCW;
  rs[GPU_RS_ZFUNC] = GPU_CMP_LESSEQUAL;
  rs[GPU_RS_ALPHAFUNC] = GPU_CMP_ALWAYS;
  rs[GPU_RS_FOGEND] = float_bits(1.0f);
  rs[GPU_RS_FOGDENSITY] = float_bits(1.0f);
  rs[GPU_RS_STENCILFAIL] = rs[GPU_RS_STENCILZFAIL] = rs[GPU_RS_STENCILPASS] = GPU_STENCILOP_KEEP;
  rs[GPU_RS_CCW_STENCILFAIL] = rs[GPU_RS_CCW_STENCILZFAIL] = rs[GPU_RS_CCW_STENCILPASS] = GPU_STENCILOP_KEEP;
  rs[GPU_RS_STENCILFUNC] = rs[GPU_RS_CCW_STENCILFUNC] = GPU_CMP_ALWAYS;
  rs[GPU_RS_STENCILMASK] = rs[GPU_RS_STENCILWRITEMASK] = 0xffffffff;
  rs[GPU_RS_TEXTUREFACTOR] = 0xffffffff;
  rs[GPU_RS_CLIPPING] = 1;
  rs[GPU_RS_LIGHTING] = 1;
  rs[GPU_RS_POINTSIZE] = float_bits(1.0f);
  rs[GPU_RS_POINTSIZE_MIN] = float_bits(1.0f);
  rs[GPU_RS_POINTSIZE_MAX] = float_bits(64.0f);
  rs[GPU_RS_MULTISAMPLEANTIALIAS] = 1;
  rs[GPU_RS_MULTISAMPLEMASK] = 0xffffffff;
  // One bit for each of the four colour channels, so all four targets start fully writable.
  rs[GPU_RS_COLORWRITEENABLE] = rs[GPU_RS_COLORWRITEENABLE1] = 0xf;
  rs[GPU_RS_COLORWRITEENABLE2] = rs[GPU_RS_COLORWRITEENABLE3] = 0xf;
  rs[GPU_RS_BLENDOP] = rs[GPU_RS_BLENDOPALPHA] = GPU_BLENDOP_ADD;
  rs[GPU_RS_BLENDFACTOR] = 0xffffffff;
  rs[GPU_RS_SRCBLENDALPHA] = GPU_BLEND_ONE;
  rs[GPU_RS_DESTBLENDALPHA] = GPU_BLEND_ZERO;
}

// Fills the states of one sampler, kGpuSamplerStateCount values; those not named here are 0.
void gpu_default_sampler_states(uint32_t* states) {
  std::memset(states, 0, sizeof(uint32_t) * kGpuSamplerStateCount);
  states[GPU_SAMP_ADDRESSU] = states[GPU_SAMP_ADDRESSV] = states[GPU_SAMP_ADDRESSW] = GPU_TADDRESS_WRAP;
  states[GPU_SAMP_MAGFILTER] = states[GPU_SAMP_MINFILTER] = GPU_TEXF_POINT;
  states[GPU_SAMP_MIPFILTER] = GPU_TEXF_NONE;
  states[GPU_SAMP_MAXANISOTROPY] = 1;
}

GpuResourceDesc gpu_texture_desc_of(GpuResourceType type, GpuFormat format, uint32_t usage, GpuPool pool,
                                    uint32_t width, uint32_t height, uint32_t depth, uint32_t levels) {
  GpuResourceDesc desc{};
  desc.type = type;
  desc.format = format;
  desc.usage = usage;
  desc.pool = pool;
  desc.width = width;
  desc.height = height;
  // The depth is forced to 1 for anything but a volume, whatever was passed. The fields not set
  // here, such as size and multisampling, stay zero.
  desc.depth = type == GPU_RTYPE_VOLUMETEXTURE ? depth : 1;
  desc.levels = levels;
  return desc;
}

GpuResourceDesc gpu_buffer_desc_of(GpuResourceType type, GpuFormat format, uint32_t usage, GpuPool pool,
                                   uint32_t bytes) {
  GpuResourceDesc desc{};
  desc.type = type;
  desc.format = format;
  desc.usage = usage;
  desc.pool = pool;
  desc.size = bytes;
  // The byte count is stored as size, which lock_buffer checks ranges against, and also as width,
  // making the buffer a single row.
  desc.width = bytes;
  desc.height = desc.depth = 1;
  return desc;
}

GpuResourceDesc gpu_surface_desc_of(GpuFormat format, uint32_t usage, uint32_t width, uint32_t height,
                                    uint32_t multisample_type, uint32_t multisample_quality) {
  GpuResourceDesc desc{};
  desc.type = GPU_RTYPE_SURFACE;
  desc.format = format;
  desc.usage = usage;
  // Surfaces made this way are always in the default pool, and levels stays 0 because they have no
  // mip chain.
  desc.pool = GPU_POOL_DEFAULT;
  desc.width = width;
  desc.height = height;
  desc.depth = 1;
  desc.multisample_type = multisample_type;
  desc.multisample_quality = multisample_quality;
  return desc;
}
