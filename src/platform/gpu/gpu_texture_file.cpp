// Textures from DDS and BMP images in memory: the file's size, levels and
// format, written into a system-memory texture and copied to the pool asked
// for. Every size and offset of the file is checked against its length.
#include <cstring>
#include <vector>

#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_backend.h"
#include "platform/img/img_headers.h"

namespace {

// Longest side accepted, in texels; a full mip chain from 16384 down to 1 has 15 levels.
constexpr uint32_t kMaxExtent = 16384;

// A row matches only when the bit count and all four masks are equal, so formats that differ just
// in alpha need a row each.
struct MaskFormat {
  uint32_t bits, r, g, b, a;
  GpuFormat format;
};

// The uncompressed formats a DDS file names by its channel masks.
const MaskFormat kMaskFormats[] = {
    {32, 0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000, GPU_FMT_A8R8G8B8},
    {32, 0x00ff0000, 0x0000ff00, 0x000000ff, 0x00000000, GPU_FMT_X8R8G8B8},
    {32, 0x000000ff, 0x0000ff00, 0x00ff0000, 0xff000000, GPU_FMT_A8B8G8R8},
    {32, 0x000000ff, 0x0000ff00, 0x00ff0000, 0x00000000, GPU_FMT_X8B8G8R8},
    {32, 0x0000ffff, 0xffff0000, 0x00000000, 0x00000000, GPU_FMT_G16R16},
    {32, 0x3ff00000, 0x000ffc00, 0x000003ff, 0xc0000000, GPU_FMT_A2R10G10B10},
    {32, 0x000003ff, 0x000ffc00, 0x3ff00000, 0xc0000000, GPU_FMT_A2B10G10R10},
    {16, 0xf800, 0x07e0, 0x001f, 0x0000, GPU_FMT_R5G6B5},
    {16, 0x7c00, 0x03e0, 0x001f, 0x8000, GPU_FMT_A1R5G5B5},
    {16, 0x7c00, 0x03e0, 0x001f, 0x0000, GPU_FMT_X1R5G5B5},
    {16, 0x0f00, 0x00f0, 0x000f, 0xf000, GPU_FMT_A4R4G4B4},
    {16, 0x0f00, 0x00f0, 0x000f, 0x0000, GPU_FMT_X4R4G4B4},
};

// The four-character flag wins over the others: once it is set, the masks are not looked at and an
// unlisted code gives GPU_FMT_UNKNOWN.
GpuFormat dds_format(const ImgDdsHeader& header) {
  const uint32_t flags = header.pf_flags, fourcc = header.fourcc, bits = header.bits;
  const uint32_t r = header.masks[0], g = header.masks[1], b = header.masks[2];
  uint32_t a = header.masks[3];
  if (flags & IMG_DDPF_FOURCC) {
    switch (fourcc) {
      case GPU_FMT_DXT1:
      case GPU_FMT_DXT2:
      case GPU_FMT_DXT3:
      case GPU_FMT_DXT4:
      case GPU_FMT_DXT5:
      case GPU_FMT_ATI1:
      case GPU_FMT_ATI2:
        return GpuFormat(fourcc);
      default:
        // A format number in the four-character field (floating-point formats).
        if (fourcc >= GPU_FMT_A16B16G16R16 && fourcc <= GPU_FMT_A32B32G32R32F &&
            gpu_format_info(GpuFormat(fourcc)).bits_per_texel)
          return GpuFormat(fourcc);
        return GPU_FMT_UNKNOWN;
    }
  }
  // An alpha mask counts only with its flag. A 32-bit file with the mask 0xff000000 but no flag
  // therefore matches the X8R8G8B8 row, not A8R8G8B8.
  if (!(flags & IMG_DDPF_ALPHAPIXELS)) a = 0;
  if (flags & IMG_DDPF_RGB) {
    for (const MaskFormat& m : kMaskFormats)
      if (m.bits == bits && m.r == r && m.g == g && m.b == b && m.a == a) return m.format;
    return GPU_FMT_UNKNOWN;
  }
  if (flags & IMG_DDPF_LUMINANCE) {
    if (bits == 8 && r == 0xff) return GPU_FMT_L8;
    if (bits == 16 && r == 0xffff) return GPU_FMT_L16;
    // Needs the alpha flag as well, since the mask was zeroed above without it.
    if (bits == 16 && r == 0x00ff && a == 0xff00) return GPU_FMT_A8L8;
    return GPU_FMT_UNKNOWN;
  }
  if ((flags & IMG_DDPF_ALPHA) && bits == 8) return GPU_FMT_A8;
  return GPU_FMT_UNKNOWN;
}

// The layout of an image ready to be written into a texture.
struct Image {
  GpuFileTextureKind kind;
  GpuFormat format;
  uint32_t width, height, depth, levels;
  // Points into the caller's file for DDS and into converted for BMP, so a copied BMP Image would
  // still point at the first one's texels.
  const uint8_t* data;  // levels of each face, tightly packed
  size_t size;
  std::vector<uint8_t> converted;  // BMP texels after conversion
};

// Bytes of one level of one face, multiplied in size_t. A 64x32 A8R8G8B8 level takes 64 * 4 * 32 =
// 8192. fill() steps through the data by the same row, line and slice counts, so the two must
// change together.
size_t level_bytes(const Image& img, uint32_t level) {
  uint32_t depth = img.kind == GPU_FILE_TEXTURE_VOLUME ? gpu_mip_size(img.depth, level) : 1;
  return size_t(gpu_format_row_bytes(img.format, gpu_mip_size(img.width, level))) * gpu_format_rows(img.format, gpu_mip_size(img.height, level)) *
         depth;
}

// Fields are stored before they are checked, so a false return leaves img partly filled;
// parse_bmp, tried next, overwrites the layout fields when it succeeds.
bool parse_dds(const uint8_t* bytes, size_t size, Image* img) {
  ImgDdsHeader h;
  if (!img_read_dds_header(bytes, size, &h)) return false;
  img->height = h.height;
  img->width = h.width;
  img->depth = h.depth;
  img->levels = h.levels;
  img->format = dds_format(h);
  if (img->format == GPU_FMT_UNKNOWN) return false;
  switch (h.shape) {
    case IMG_DDS_CUBE:
      img->kind = GPU_FILE_TEXTURE_CUBE;
      // create_of_kind passes only the width for a cube, so the sides must agree.
      if (img->width != img->height) return false;
      break;
    case IMG_DDS_VOLUME:
      img->kind = GPU_FILE_TEXTURE_VOLUME;
      break;
    case IMG_DDS_2D:
      img->kind = GPU_FILE_TEXTURE_2D;
      break;
    default:
      return false;  // every face must be present
  }
  // Done before the zero check, so a flat or cube file may leave its depth field at 0.
  if (img->kind != GPU_FILE_TEXTURE_VOLUME) img->depth = 1;
  if (img->width == 0 || img->height == 0 || img->depth == 0) return false;
  if (img->width > kMaxExtent || img->height > kMaxExtent || img->depth > kMaxExtent) return false;
  // A level count of 0 means that just the base level is stored.
  if (img->levels == 0) img->levels = 1;
  if (img->levels > 16) return false;
  img->data = bytes + kImgDdsHeaderBytes;
  img->size = size - kImgDdsHeaderBytes;
  size_t need = 0;
  uint32_t faces = img->kind == GPU_FILE_TEXTURE_CUBE ? 6 : 1;
  for (uint32_t l = 0; l < img->levels; l++) need += level_bytes(*img, l);
  // Extra bytes after the last level are tolerated. A 4x4 DXT1 cube with one level needs 8 * 6 =
  // 48.
  return need * faces <= img->size;
}

// BMP images of 8 (with a palette), 24 or 32 bits, uncompressed; they become
// X8R8G8B8 texels, or A8R8G8B8 when 32-bit texels carry an alpha mask.
bool parse_bmp(const uint8_t* bytes, size_t size, Image* img) {
  ImgBmpHeader h;
  if (!img_read_bmp_header(bytes, size, &h)) return false;
  const uint32_t pixels = h.pixel_offset;
  const uint32_t header = h.info_size;
  if (header < 40 || header > size - kImgBmpFileHeaderBytes) return false;
  int32_t width = h.width;
  int32_t height = h.height;
  const uint32_t bits = h.bits;
  uint32_t colours = h.colours;
  // A negative height marks rows stored from the top; the sign must be noted before it is dropped.
  bool top_down = height < 0;
  if (height < 0) height = -height;
  if (width <= 0 || height <= 0 || uint32_t(width) > kMaxExtent || uint32_t(height) > kMaxExtent) return false;
  bool alpha = false;
  // The four masks follow the 40-byte header, hence 40 + 4 * 4 = 56. Bit fields with a shorter
  // header fall to the next branch and are refused.
  if (h.compression == kImgBmpBitFields && bits == 32 && header >= 56) {
    // Bit fields: only the byte order of a plain 32-bit image is accepted.
    if (h.masks[0] != 0x00ff0000 || h.masks[1] != 0x0000ff00 || h.masks[2] != 0x000000ff) return false;
    alpha = h.masks[3] == 0xff000000;
  } else if (h.compression != 0) {
    return false;
  }
  if (bits != 8 && bits != 24 && bits != 32) return false;
  const uint32_t stride = uint32_t(img_bmp_row_bytes(uint32_t(width), bits));
  // Testing the offset first keeps the subtraction from wrapping.
  if (pixels > size || size_t(stride) * uint32_t(height) > size - pixels) return false;
  const uint8_t* palette = bytes + kImgBmpFileHeaderBytes + header;
  if (bits == 8) {
    if (colours == 0) colours = 256;
    // The palette must end before the texels start: with a 40-byte info header and 256 colours
    // that is 14 + 40 + 1024 = 1078.
    if (colours > 256 || size_t(palette - bytes) + colours * 4 > pixels) return false;
  }
  img->kind = GPU_FILE_TEXTURE_2D;
  img->format = alpha ? GPU_FMT_A8R8G8B8 : GPU_FMT_X8R8G8B8;
  img->width = uint32_t(width);
  img->height = uint32_t(height);
  img->depth = img->levels = 1;
  img->converted.resize(size_t(width) * height * 4);
  for (int32_t y = 0; y < height; y++) {
    // Output rows run from the top. In a bottom-up image 4 rows high, y = 0 reads stored row 3.
    const uint8_t* row = bytes + pixels + size_t(stride) * (top_down ? y : height - 1 - y);
    uint8_t* out = img->converted.data() + size_t(y) * width * 4;
    for (int32_t x = 0; x < width; x++, out += 4) {
      // A palette index past the last colour takes entry 0 instead of reading beyond the palette:
      // with 16 colours, index 200 becomes 0.
      const uint8_t* texel = bits == 8 ? palette + 4 * (row[x] < colours ? row[x] : 0) : row + x * (bits / 8);
      // File texels and palette entries are both stored B, G, R, which is already the byte order
      // of X8R8G8B8 in little-endian memory.
      out[0] = texel[0];
      out[1] = texel[1];
      out[2] = texel[2];
      // Without an alpha mask the fourth byte of the file carries no meaning, so the texel is made
      // opaque.
      out[3] = alpha ? texel[3] : 0xff;
    }
  }
  // Taken only after the resize, which may move the vector's storage.
  img->data = img->converted.data();
  img->size = img->converted.size();
  return true;
}

// Used for both the staging and the final texture, so that the two agree in size, levels and
// format.
GpuResult create_of_kind(GpuDevice* dev, const Image& img, GpuPool pool, GpuTexture* out) {
  switch (img.kind) {
    case GPU_FILE_TEXTURE_CUBE:
      return gpu_create_cube_texture(dev, img.width, img.levels, 0, img.format, pool, out);
    case GPU_FILE_TEXTURE_VOLUME:
      return gpu_create_volume_texture(dev, img.width, img.height, img.depth, img.levels, 0, img.format, pool, out);
    default:
      return gpu_create_texture(dev, img.width, img.height, img.levels, 0, img.format, pool, out);
  }
}

// Writes the image's levels into a lockable texture.
GpuResult fill(GpuDevice* dev, const Image& img, GpuTexture tex) {
  const uint8_t* src = img.data;
  uint32_t faces = img.kind == GPU_FILE_TEXTURE_CUBE ? 6 : 1;
  // Faces outside and levels inside follow the order of a DDS file, so src moves forward once
  // through the data without seeking.
  for (uint32_t f = 0; f < faces; f++) {
    for (uint32_t l = 0; l < img.levels; l++) {
      uint32_t row_bytes = gpu_format_row_bytes(img.format, gpu_mip_size(img.width, l));
      uint32_t rows = gpu_format_rows(img.format, gpu_mip_size(img.height, l));
      uint32_t slices = img.kind == GPU_FILE_TEXTURE_VOLUME ? gpu_mip_size(img.depth, l) : 1;
      GpuMappedBox box;
      GpuResult r = gpu_lock_texture(dev, tex, f, l, nullptr, 0, &box);
      // Levels already written are unlocked by now; releasing the texture is left to the caller.
      if (gpu_failed(r)) return r;
      for (uint32_t s = 0; s < slices; s++)
        for (uint32_t y = 0; y < rows; y++) {
          // The source is tightly packed while the mapped level has its own row and slice pitch,
          // so rows are copied one at a time.
          std::memcpy(static_cast<uint8_t*>(box.data) + size_t(s) * box.slice_pitch + size_t(y) * box.row_pitch, src,
                      row_bytes);
          // There is no bounds check here: the total was compared with the file's length in
          // parse_dds, or sized by parse_bmp.
          src += row_bytes;
        }
      gpu_unlock_texture(dev, tex, f, l);
    }
  }
  return GPU_OK;
}

}  // namespace

// Tries DDS, then BMP, and hands the caller a texture only on full success; on failure *out stays
// empty and whatever was created is released here.
GpuResult gpu_create_texture_from_file(GpuDevice* dev, const void* data, size_t size, GpuFileTextureKind kind,
                                       GpuPool pool, GpuTexture* out) {
  *out = {};
  const uint8_t* p = static_cast<const uint8_t*>(data);
  Image img = {};
  if (!p || !(parse_dds(p, size, &img) || parse_bmp(p, size, &img))) return GPU_INVALID_CALL;
  // The file decides its own kind and is not converted: a cube file asked for as 2D fails, and a
  // BMP only passes as 2D.
  if (img.kind != kind) return GPU_INVALID_CALL;
  // Textures of the default pool cannot be written directly: they are filled
  // through a system-memory copy.
  GpuPool first = pool == GPU_POOL_DEFAULT ? GPU_POOL_SYSTEMMEM : pool;
  GpuTexture staging;
  GpuResult r = create_of_kind(dev, img, first, &staging);
  if (gpu_failed(r)) return r;
  r = fill(dev, img, staging);
  // For pools other than the default one, the texture just filled is itself the result and no
  // second one is made.
  if (!gpu_failed(r) && first == pool) {
    *out = staging;
    return GPU_OK;
  }
  if (gpu_failed(r)) {
    gpu_release_texture(dev, staging);
    return r;
  }
  // Starts empty so that the release after a failed create does not read an unset handle.
  GpuTexture tex = {};
  if (!gpu_failed(r)) r = create_of_kind(dev, img, pool, &tex);
  if (!gpu_failed(r)) r = gpu_update_texture(dev, staging, tex);
  // The staging copy is dropped whether or not the update worked; it must stay alive until that
  // call has returned.
  gpu_release_texture(dev, staging);
  if (gpu_failed(r)) {
    gpu_release_texture(dev, tex);
    return r;
  }
  *out = tex;
  return GPU_OK;
}
