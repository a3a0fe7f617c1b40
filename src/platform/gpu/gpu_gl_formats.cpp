// Direct3D formats as GL keeps them. Texel memory keeps Direct3D's byte
// order (a packed ARGB word is the bytes B, G, R, A), so uploads name the
// client layout that matches; channels a format lacks read as Direct3D reads
// them (a luminance texel is (l, l, l, 1), a red-only one (r, 1, 1, 1)).
// The 8-bit colour formats name an sRGB twin: stored so, a sampler decodes
// them only while its sRGB state is on, as Direct3D's do.
#include "platform/gpu/gpu_gl_internal.h"

namespace {

// Sources for the swizzles below, listed in the order red, green, blue, alpha of the sampled
// result.
constexpr int32_t R = GL_RED, G = GL_GREEN, B = GL_BLUE, A = GL_ALPHA, ONE = GL_ONE, ZERO = GL_ZERO;

// The last four parameters fill swizzle[0] to swizzle[3], so second feeds blue and first feeds
// alpha. Fields not set here stay zero: no sRGB twin, not compressed, not depth.
GlFormat plain(uint32_t internal, uint32_t format, uint32_t type, bool renderable, int32_t red = R, int32_t green = G,
               int32_t second = B, int32_t first = A) {
  GlFormat f = {};
  f.internal = internal;
  f.format = format;
  f.type = type;
  f.swizzle[0] = red;
  f.swizzle[1] = green;
  f.swizzle[2] = second;
  f.swizzle[3] = first;
  f.renderable = renderable;
  return f;
}

// Compressed uploads pass no client format or type to GL, hence the two zeros. Block formats are
// never renderable.
GlFormat blocks(uint32_t internal, int32_t red = R, int32_t green = G, int32_t second = B, int32_t first = A) {
  GlFormat f = plain(internal, 0, 0, false, red, green, second, first);
  f.compressed = true;
  return f;
}

// With stencil the client type is one 32-bit word, depth in the upper 24 bits and stencil in the
// lower 8. Without it, depth is a full 32-bit integer.
GlFormat depth(uint32_t internal, uint8_t bits, bool stencil) {
  GlFormat f = plain(internal, stencil ? GL_DEPTH_STENCIL : GL_DEPTH_COMPONENT,
                     stencil ? GL_UNSIGNED_INT_24_8 : GL_UNSIGNED_INT, true);
  f.depth = true;
  f.stencil = stencil;
  f.depth_bits = bits;
  return f;
}

}  // namespace

// Each supported case overwrites the whole record through one of the helpers. On false, *out is
// left as it was, so the result must be checked before the record is read.
bool gl_format_lookup(GpuFormat format, bool volume, bool software_dxt, GlFormat* out) {
  switch (format) {
    case GPU_FMT_A8R8G8B8:
      *out = plain(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, true);
      // Set after the assignment above, which resets srgb to 0.
      out->srgb = GL_SRGB8_ALPHA8;
      return true;
    case GPU_FMT_X8R8G8B8:
      // RGB8 storage: blending with the destination's alpha reads 1, as it
      // does on a target without alpha.
      *out = plain(GL_RGB8, GL_BGRA, GL_UNSIGNED_BYTE, true);
      // A driver may not be able to draw into this twin; GlDriverInfo::srgb8_renderable tells.
      out->srgb = GL_SRGB8;
      return true;
    // Red is in the low byte here, so memory holds R, G, B, A and the client format is RGBA
    // instead of BGRA.
    case GPU_FMT_A8B8G8R8:
      *out = plain(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, true);
      out->srgb = GL_SRGB8_ALPHA8;
      return true;
    case GPU_FMT_X8B8G8R8:
      *out = plain(GL_RGB8, GL_RGBA, GL_UNSIGNED_BYTE, true);
      out->srgb = GL_SRGB8;
      return true;
    case GPU_FMT_R8G8B8:
      *out = plain(GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, false);
      return true;
    case GPU_FMT_R5G6B5:
      *out = plain(GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, true);
      return true;
    // The REV type puts the first client component in the lowest bits: in 0x7C00 the five red bits
    // are set and the top bit is clear. That unused bit lands in stored alpha, and the ONE swizzle
    // hides it from sampling. A swizzle has no effect on blending, which would still see the bit
    // in a render target.
    case GPU_FMT_X1R5G5B5:
      *out = plain(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, false, R, G, B, ONE);
      return true;
    case GPU_FMT_A1R5G5B5:
      *out = plain(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, true);
      return true;
    case GPU_FMT_A4R4G4B4:
      *out = plain(GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, true);
      return true;
    case GPU_FMT_X4R4G4B4:
      *out = plain(GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, false, R, G, B, ONE);
      return true;
    // Red takes the lowest ten bits here and blue does in the next case; only the client format
    // differs.
    case GPU_FMT_A2B10G10R10:
      *out = plain(GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, true);
      return true;
    case GPU_FMT_A2R10G10B10:
      *out = plain(GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, true);
      return true;
    // Alpha is stored in the red channel, so a byte of 255 samples as (0, 0, 0, 1).
    case GPU_FMT_A8:
      *out = plain(GL_R8, GL_RED, GL_UNSIGNED_BYTE, false, ZERO, ZERO, ZERO, R);
      return true;
    case GPU_FMT_L8:
      *out = plain(GL_R8, GL_RED, GL_UNSIGNED_BYTE, true, R, R, R, ONE);
      return true;
    // Luminance is the low byte and goes to red, alpha the high byte and goes to green: the word
    // 0x80FF samples as luminance 1 and alpha 128/255.
    case GPU_FMT_A8L8:
      *out = plain(GL_RG8, GL_RG, GL_UNSIGNED_BYTE, false, R, R, R, G);
      return true;
    case GPU_FMT_L16:
      *out = plain(GL_R16, GL_RED, GL_UNSIGNED_SHORT, true, R, R, R, ONE);
      return true;
    case GPU_FMT_G16R16:
      *out = plain(GL_RG16, GL_RG, GL_UNSIGNED_SHORT, true, R, G, ONE, ONE);
      return true;
    case GPU_FMT_A16B16G16R16:
      *out = plain(GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, true);
      return true;
    // Signed normalised storage: a byte of 127 samples as 1 and -127 as -1.
    case GPU_FMT_V8U8:
      *out = plain(GL_RG8_SNORM, GL_RG, GL_BYTE, false, R, G, ONE, ONE);
      return true;
    case GPU_FMT_Q8W8V8U8:
      *out = plain(GL_RGBA8_SNORM, GL_RGBA, GL_BYTE, false);
      return true;
    case GPU_FMT_V16U16:
      *out = plain(GL_RG16_SNORM, GL_RG, GL_SHORT, false, R, G, ONE, ONE);
      return true;
    case GPU_FMT_R16F:
      *out = plain(GL_R16F, GL_RED, GL_HALF_FLOAT, true, R, ONE, ONE, ONE);
      return true;
    case GPU_FMT_G16R16F:
      *out = plain(GL_RG16F, GL_RG, GL_HALF_FLOAT, true, R, G, ONE, ONE);
      return true;
    case GPU_FMT_A16B16G16R16F:
      *out = plain(GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, true);
      return true;
    case GPU_FMT_R32F:
      *out = plain(GL_R32F, GL_RED, GL_FLOAT, true, R, ONE, ONE, ONE);
      return true;
    case GPU_FMT_G32R32F:
      *out = plain(GL_RG32F, GL_RG, GL_FLOAT, true, R, G, ONE, ONE);
      return true;
    case GPU_FMT_A32B32G32R32F:
      *out = plain(GL_RGBA32F, GL_RGBA, GL_FLOAT, true);
      return true;
    // DXT2 shares its layout with DXT3, and DXT4 with DXT5, so each pair is stored alike. DXT1
    // takes the RGBA variant of its GL format, since the RGB one would lose the transparent fourth
    // colour.
    case GPU_FMT_DXT1:
    case GPU_FMT_DXT2:
    case GPU_FMT_DXT3:
    case GPU_FMT_DXT4:
    case GPU_FMT_DXT5:
      // Block formats of volumes are not sampled by GL drivers: those are
      // decoded too.
      if (software_dxt || volume) {
        *out = plain(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, false);
        out->srgb = GL_SRGB8_ALPHA8;
        // The record describes the decoded texels, in the R, G, B, A order gl_dxt_decode_image
        // writes. This flag is what tells an upload that its source is still blocks.
        out->decoded_dxt = true;
      } else if (format == GPU_FMT_DXT1) {
        *out = blocks(GL_COMPRESSED_RGBA_S3TC_DXT1_EXT);
        out->srgb = kGlSrgbDxt1;
      } else if (format == GPU_FMT_DXT2 || format == GPU_FMT_DXT3) {
        *out = blocks(GL_COMPRESSED_RGBA_S3TC_DXT3_EXT);
        out->srgb = kGlSrgbDxt3;
      } else {
        *out = blocks(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT);
        out->srgb = kGlSrgbDxt5;
      }
      return true;
    case GPU_FMT_ATI1:
      // Unlike DXT, this format has no software decoder to fall back on: gl_dxt_decode_block would
      // take it for DXT5.
      if (volume) return false;
      *out = blocks(GL_COMPRESSED_RED_RGTC1, R, R, R, ONE);
      return true;
    case GPU_FMT_ATI2:
      if (volume) return false;
      *out = blocks(GL_COMPRESSED_RG_RGTC2, R, G, ONE, ONE);
      return true;
    case GPU_FMT_D16:
    case GPU_FMT_D16_LOCKABLE:
      *out = depth(GL_DEPTH_COMPONENT16, 16, false);
      return true;
    case GPU_FMT_D24X8:
      *out = depth(GL_DEPTH_COMPONENT24, 24, false);
      return true;
    case GPU_FMT_D32:
      *out = depth(GL_DEPTH_COMPONENT32, 32, false);
      return true;
    case GPU_FMT_D32F_LOCKABLE:
      *out = depth(GL_DEPTH_COMPONENT32F, 24, false);
      return true;
    // All four share one storage, so depth_bits gives what GL keeps: D15S1 gets 24 depth bits and
    // 8 stencil bits, and D24FS8 is held as fixed point.
    case GPU_FMT_D24S8:
    case GPU_FMT_D24X4S4:
    case GPU_FMT_D15S1:
    case GPU_FMT_D24FS8:
      *out = depth(GL_DEPTH24_STENCIL8, 24, true);
      return true;
    default:
      return false;
  }
}
