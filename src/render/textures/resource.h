// Texture objects: textures made from image files, from raw pixels or from a
// system-memory copy, each a device resource that is made again from its
// source after a reset; and the cache of textures by 64-bit key. Main
// thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/gpu/gpu.h"
#include "render/device/state_shadow.h"

constexpr uint32_t kTexturePoolSize = 1536;
constexpr uint32_t kTextureCacheBuckets = 6144;
constexpr uint32_t kTextureCacheNodes = 1536;

enum : uint8_t { TEX_KIND_2D = 1, TEX_KIND_VOLUME = 2, TEX_KIND_CUBE = 3 };
enum : uint8_t { TEX_VOLUME_NONE = 0, TEX_VOLUME_DEFAULT = 1, TEX_VOLUME_SYSTEM = 2 };

// Size and format of raw pixel data.
struct TextureRawDesc {
  uint32_t width;
  uint32_t height;
  uint32_t depth;
  uint32_t row_pitch;  // of the source rows
  GpuFormat format;    // GPU_FMT_UNKNOWN: no raw description
};

struct TextureResource {
  TextureObject object;  // resource links, device texture, bound stage, sampler
  uint8_t kind;
  const void* source;          // file data or pixels; kept to make the texture again
  GpuTexture system_copy;      // the system-memory texture it was made from, if any
  uint32_t source_size;        // bytes of file data or pixels; 0 for a system copy
  TextureRawDesc raw;
  uint8_t volume_mode;
  TextureResource* next_free;
};

// The texture pool and the cache's buckets and nodes (device start-up).
void gfx_create_texture_pools();
// Forgets the pool and the cache (device shutdown), as before start-up.
void gfx_drop_texture_pools();

// From a DDS or BMP image: cube or volume when the DDS header says so. The
// data must stay alive as long as the texture (it is read again after a
// reset). Null when the pool is empty.
TextureResource* tex_create_from_file_data(const void* data, uint32_t size);
// A one-level texture from pixels; A8R8G8B8 sources are big-endian and are
// swapped per texel. The pixels must stay alive as long as the texture.
TextureResource* tex_create_from_pixels(const TextureRawDesc& desc, const void* pixels);
// A default-pool copy of a system-memory texture of the description; the
// system texture stays the caller's and must outlive the copy.
TextureResource* tex_create_from_system_texture(const TextureRawDesc& desc, GpuTexture system_texture);
// A one-level volume texture of the description, in system memory or in
// the default pool.
TextureResource* tex_create_volume(const TextureRawDesc& desc, uint8_t volume_mode);
void tex_destroy(TextureResource* texture);
// The cached texture of a key, made from the file data on first use.
TextureResource* tex_acquire_by_key(uint64_t key, const void* data, uint32_t size);
// The cached texture of a key (bucket: the key's low word mod 6,144), or
// null.
TextureResource* tex_cache_find(uint64_t key);
// Drops one reference of a key's cached texture; the last one destroys it.
// Returns the references left (0 also when the key is absent).
uint32_t tex_cache_release(uint64_t key);
// References of a key in the cache (0 when absent).
uint32_t tex_cache_references(uint64_t key);

bool tex_query_size(const TextureResource* texture, uint32_t* width, uint32_t* height);
GpuFormat tex_query_format(const TextureResource* texture);
// Alpha bits of a texture format.
uint32_t tex_format_alpha_bits(GpuFormat format);
