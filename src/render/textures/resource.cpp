/*
 * Hands out texture objects from a fixed pool and keeps what each was made from, so that its
 * device texture can be made again after a reset. Each creator takes an object, fills in the
 * fields that describe its source and calls finish, which makes the device texture and links the
 * object as a device resource. The same fields steer create_device_texture at first creation and
 * on reset. On top of this, a hash table shares file textures by key and counts their references.
 * gfx_create_texture_pools has to run first; until then the pool is empty and the creators return
 * null.
 */
#include "render/textures/resource.h"

#include <cstring>

#include "core/memory/arena.h"
#include "core/memory/dlist.h"
#include "platform/img/img_headers.h"

namespace {

// In a bucket, prev and next form a circular chain; on the free list only next is used and ends in
// null.
struct TextureCacheNode {
  TextureCacheNode* prev;
  TextureCacheNode* next;
  uint64_t key;
  TextureResource* texture;
  uint32_t references;
};

struct TexturePools {
  TextureResource* free;
  TextureCacheNode** buckets;  // heads of circular chains
  TextureCacheNode* free_nodes;
};
TexturePools g_tex;


// Data without a readable DDS header, such as a BMP, counts as 2D. The cube flag is tested before
// the volume flag and wins if both are set.
uint8_t file_kind(const void* data, uint32_t size) {
  ImgDdsHeader h;
  if (!img_read_dds_header(data, size, &h)) return TEX_KIND_2D;
  if (h.caps2 & IMG_DDSCAPS2_CUBEMAP) return TEX_KIND_CUBE;
  if (h.caps2 & IMG_DDSCAPS2_VOLUME) return TEX_KIND_VOLUME;
  return TEX_KIND_2D;
}

GpuTexture create_from_file(const TextureResource* texture) {
  GpuTexture tex = {};
  GpuFileTextureKind kind = texture->kind == TEX_KIND_CUBE     ? GPU_FILE_TEXTURE_CUBE
                            : texture->kind == TEX_KIND_VOLUME ? GPU_FILE_TEXTURE_VOLUME
                                                         : GPU_FILE_TEXTURE_2D;
  gpu_create_texture_from_file(gfx_dev(), texture->source, texture->source_size, kind, GPU_POOL_DEFAULT, &tex);
  return tex;
}

// Fills a temporary system-memory texture row by row, then has the device copy it into a
// default-pool one. An empty handle comes back if any step fails.
GpuTexture create_from_pixels(const TextureResource* texture) {
  const TextureRawDesc& d = texture->raw;
  GpuTexture sys = {}, tex = {};
  if (gpu_failed(gpu_create_texture(gfx_dev(), d.width, d.height, 1, 0, d.format, GPU_POOL_SYSTEMMEM, &sys))) return {};
  GpuMappedBox box;
  if (!gpu_failed(gpu_lock_texture(gfx_dev(), sys, 0, 0, nullptr, 0, &box))) {
    uint32_t rows = gpu_format_rows(d.format, d.height);
    // The smaller pitch keeps the copy inside both the source row and the locked row: 12 source
    // bytes against a locked pitch of 16 copy 12.
    uint32_t bytes = d.row_pitch < box.row_pitch ? d.row_pitch : box.row_pitch;
    const auto* src = static_cast<const uint8_t*>(texture->source);
    for (uint32_t y = 0; y < rows; y++) {
      const uint8_t* from = src + size_t(y) * d.row_pitch;
      uint8_t* to = static_cast<uint8_t*>(box.data) + size_t(y) * box.row_pitch;
      if (d.format == GPU_FMT_A8R8G8B8) {
        // Reverses each texel's four bytes: A, R, G, B stored as 11 22 33 44 becomes 44 33 22 11.
        // A partial texel at the row's end is left out.
        for (uint32_t x = 0; x + 4 <= bytes; x += 4) {
          to[x] = from[x + 3];
          to[x + 1] = from[x + 2];
          to[x + 2] = from[x + 1];
          to[x + 3] = from[x];
        }
      } else {
        std::memcpy(to, from, bytes);
      }
    }
    // The lock has to end before the device can copy from this texture.
    gpu_unlock_texture(gfx_dev(), sys, 0, 0);
    if (!gpu_failed(gpu_create_texture(gfx_dev(), d.width, d.height, 1, 0, d.format, GPU_POOL_DEFAULT, &tex)) &&
        gpu_failed(gpu_update_texture(gfx_dev(), sys, tex))) {
      // A texture whose copy failed has no defined picture, so it is dropped and the empty handle
      // returned.
      gpu_release_texture(gfx_dev(), tex);
      tex = {};
    }
  }
  // Reached after a failed lock too, so the temporary texture does not outlive the call.
  gpu_release_texture(gfx_dev(), sys);
  return tex;
}

GpuTexture create_from_system(const TextureResource* texture) {
  GpuTexture tex = {};
  if (gpu_failed(gpu_create_texture(gfx_dev(), texture->raw.width, texture->raw.height, 1, 0, texture->raw.format, GPU_POOL_DEFAULT, &tex)))
    return {};
  // The system copy is only read here and is not released, as a later reset copies from it again.
  if (gpu_failed(gpu_update_texture(gfx_dev(), texture->system_copy, tex))) {
    gpu_release_texture(gfx_dev(), tex);
    return {};
  }
  return tex;
}

GpuTexture create_volume(const TextureResource* texture) {
  GpuTexture tex = {};
  GpuPool pool = texture->volume_mode == TEX_VOLUME_SYSTEM ? GPU_POOL_SYSTEMMEM : GPU_POOL_DEFAULT;
  gpu_create_volume_texture(gfx_dev(), texture->raw.width, texture->raw.height, texture->raw.depth, 1, 0, texture->raw.format, pool, &tex);
  return tex;
}

// Makes the device texture again from whatever the object was made from.
void create_device_texture(TextureResource* texture_resource) {
  // Without a device the object keeps its empty handle; once linked, it gets its texture at a
  // reset.
  if (!gfx_dev()) return;
  // The order of tests matters. Volumes also carry a raw format, so their mode is tested first;
  // file textures leave the raw format unknown; a non-zero source size then tells pixels from a
  // system copy.
  if (texture_resource->volume_mode != TEX_VOLUME_NONE) texture_resource->object.texture = create_volume(texture_resource);
  else if (texture_resource->raw.format == GPU_FMT_UNKNOWN) texture_resource->object.texture = create_from_file(texture_resource);
  else if (texture_resource->source_size) texture_resource->object.texture = create_from_pixels(texture_resource);
  else texture_resource->object.texture = create_from_system(texture_resource);
}

void release_device_texture(TextureResource* texture_resource) {
  if (gfx_dev()) gpu_release_texture(gfx_dev(), texture_resource->object.texture);
  // With the handle empty, the size and format queries fail until the texture is made again.
  texture_resource->object.texture = {};
}

// The casts rely on the resource links being the first member of the object, and the object the
// first of TextureResource.
void tex_on_lost(DeviceResource* resource) { release_device_texture(reinterpret_cast<TextureResource*>(resource)); }
void tex_on_reset(DeviceResource* resource) { create_device_texture(reinterpret_cast<TextureResource*>(resource)); }
void tex_nothing(DeviceResource*) {}

const DeviceResourceOps kTextureOps = {tex_nothing, tex_nothing, tex_on_lost, tex_on_reset};

TextureResource* take(uint8_t kind) {
  TextureResource* t = g_tex.free;
  if (!t) return nullptr;
  // The next free object has to be read before the clearing below wipes the link.
  g_tex.free = t->next_free;
  std::memset(t, 0, sizeof *t);
  t->object.resource.ops = &kTextureOps;
  t->object.bound_stage = kNoStage;
  t->object.sampler = {kDefaultSamplerWord, 0, {0, 0}};
  t->kind = kind;
  return t;
}

// Returns the object even when no device texture could be made. It is linked all the same, so a
// reset tries again.
TextureResource* finish(TextureResource* texture) {
  create_device_texture(texture);
  gfx_resource_link(&texture->object.resource);
  return texture;
}

}  // namespace

void gfx_create_texture_pools() {
  auto* objects = static_cast<TextureResource*>(arena_alloc(sizeof(TextureResource) * kTexturePoolSize, 16));
  std::memset(objects, 0, sizeof(TextureResource) * kTexturePoolSize);
  for (uint32_t i = 0; i < kTexturePoolSize; i++) objects[i].next_free = i + 1 < kTexturePoolSize ? &objects[i + 1] : nullptr;
  g_tex.free = objects;
  g_tex.buckets = static_cast<TextureCacheNode**>(arena_alloc(sizeof(TextureCacheNode*) * kTextureCacheBuckets, 16));
  std::memset(g_tex.buckets, 0, sizeof(TextureCacheNode*) * kTextureCacheBuckets);
  auto* nodes = static_cast<TextureCacheNode*>(arena_alloc(sizeof(TextureCacheNode) * kTextureCacheNodes, 16));
  std::memset(nodes, 0, sizeof(TextureCacheNode) * kTextureCacheNodes);
  for (uint32_t i = 0; i < kTextureCacheNodes; i++) nodes[i].next = i + 1 < kTextureCacheNodes ? &nodes[i + 1] : nullptr;
  g_tex.free_nodes = nodes;
}

// Only the pointers are cleared; the arena memory is not given back here. Later acquires and finds
// return null.
void gfx_drop_texture_pools() { g_tex = TexturePools{}; }

TextureResource* tex_create_from_file_data(const void* data, uint32_t size) {
  TextureResource* t = take(file_kind(data, size));
  if (!t) return nullptr;
  t->source = data;
  t->source_size = size;
  return finish(t);
}

TextureResource* tex_create_from_pixels(const TextureRawDesc& desc, const void* pixels) {
  if (!pixels || desc.format == GPU_FMT_UNKNOWN) return nullptr;
  TextureResource* t = take(TEX_KIND_2D);
  if (!t) return nullptr;
  t->source = pixels;
  t->raw = desc;
  // A row pitch of 256 and 64 format rows give 16,384 bytes.
  t->source_size = desc.row_pitch * gpu_format_rows(desc.format, desc.height);
  if (t->source_size == 0) t->source_size = 1;  // marks the pixels as the source
  return finish(t);
}

TextureResource* tex_create_from_system_texture(const TextureRawDesc& desc, GpuTexture system_texture) {
  if (desc.format == GPU_FMT_UNKNOWN) return nullptr;
  TextureResource* t = take(TEX_KIND_2D);
  if (!t) return nullptr;
  t->raw = desc;
  // The source size stays 0, which sends create_device_texture to the system copy.
  t->system_copy = system_texture;
  return finish(t);
}

TextureResource* tex_create_volume(const TextureRawDesc& desc, uint8_t volume_mode) {
  // Without a mode the object would be taken for a pixel or system-copy texture when its device
  // texture is made.
  if (desc.format == GPU_FMT_UNKNOWN || volume_mode == TEX_VOLUME_NONE) return nullptr;
  TextureResource* t = take(TEX_KIND_VOLUME);
  if (!t) return nullptr;
  t->raw = desc;
  t->volume_mode = volume_mode;
  return finish(t);
}

void tex_destroy(TextureResource* texture) {
  if (!texture) return;
  // The object leaves the binding state and the resource list before it returns to the pool,
  // because take clears the whole object, links included.
  gfx_unbind_texture_object(&texture->object);
  if (gfx_resource_linked(&texture->object.resource)) gfx_resource_unlink(&texture->object.resource);
  release_device_texture(texture);
  texture->next_free = g_tex.free;
  g_tex.free = texture;
}

// On a hit the data and size are ignored and the reference count rises by one, so each successful
// acquire needs its own release.
TextureResource* tex_acquire_by_key(uint64_t key, const void* data, uint32_t size) {
  if (!g_tex.buckets) return nullptr;  // no pools: before start-up or after shutdown
  // A reference to the bucket's slot, so that assigning head below changes the table itself. A low
  // word of 6,145 falls in bucket 1.
  TextureCacheNode*& head = g_tex.buckets[uint32_t(key) % kTextureCacheBuckets];
  if (TextureCacheNode* n = head) {
    do {
      if (n->key == key) {
        n->references++;
        return n->texture;
      }
      n = n->next;
    } while (n != head);
  }
  // The node is checked first but leaves the free list only once the texture exists, so neither
  // failure uses up a node.
  TextureCacheNode* node = g_tex.free_nodes;
  if (!node) return nullptr;
  TextureResource* t = tex_create_from_file_data(data, size);
  if (!t) return nullptr;
  g_tex.free_nodes = node->next;
  node->key = key;
  node->texture = t;
  node->references = 1;
  if (head)
    dlist_insert_before(head, node);
  else
    dlist_init(node);
  // The newest node becomes the head and is found first.
  head = node;
  return t;
}

// Adds no reference, so the pointer is good only while someone else's reference holds the texture.
TextureResource* tex_cache_find(uint64_t key) {
  TextureCacheNode* head = g_tex.buckets ? g_tex.buckets[uint32_t(key) % kTextureCacheBuckets] : nullptr;
  if (TextureCacheNode* n = head) {
    // The chain is circular, so the walk ends on coming back to the head, not at a null.
    do {
      if (n->key == key) return n->texture;
      n = n->next;
    } while (n != head);
  }
  return nullptr;
}

uint32_t tex_cache_release(uint64_t key) {
  if (!g_tex.buckets) return 0;
  TextureCacheNode*& head = g_tex.buckets[uint32_t(key) % kTextureCacheBuckets];
  TextureCacheNode* n = head;
  if (!n) return 0;
  do {
    if (n->key == key) {
      if (--n->references > 0) return n->references;
      // The last reference: the texture and its node go back to their pools.
      head = n->next == n ? nullptr : (head == n ? n->next : head);
      // The bucket has already moved on to the next node, or been emptied if this was the only
      // one, so it does not point at a freed node.
      dlist_unlink(n);
      tex_destroy(n->texture);
      n->texture = nullptr;
      n->next = g_tex.free_nodes;
      g_tex.free_nodes = n;
      return 0;
    }
    n = n->next;
  } while (n != head);
  return 0;
}

uint32_t tex_cache_references(uint64_t key) {
  TextureCacheNode* head = g_tex.buckets[uint32_t(key) % kTextureCacheBuckets];
  if (TextureCacheNode* n = head) {
    do {
      if (n->key == key) return n->references;
      n = n->next;
    } while (n != head);
  }
  return 0;
}

// Asks the device about level 0. Either output pointer may be null, and on failure neither is
// written.
bool tex_query_size(const TextureResource* texture_resource, uint32_t* width, uint32_t* height) {
  GpuResourceDesc desc;
  if (!texture_resource || !texture_resource->object.texture || !gfx_dev() || gpu_failed(gpu_texture_desc(gfx_dev(), texture_resource->object.texture, 0, &desc))) return false;
  if (width) *width = desc.width;
  if (height) *height = desc.height;
  return true;
}

// Taken from the device and not from the raw description, which file textures do not have.
GpuFormat tex_query_format(const TextureResource* texture_resource) {
  GpuResourceDesc desc;
  if (!texture_resource || !texture_resource->object.texture || !gfx_dev() || gpu_failed(gpu_texture_desc(gfx_dev(), texture_resource->object.texture, 0, &desc)))
    return GPU_FMT_UNKNOWN;
  return desc.format;
}

uint32_t tex_format_alpha_bits(GpuFormat format) {
  // DXT1 and YUY2 are answered before the range tests, so their results do not depend on where
  // their codes fall in those ranges.
  if (format == GPU_FMT_DXT1) return 1;
  if (format == GPU_FMT_YUY2) return 0;
  if (format > GPU_FMT_DXT1 && format < GPU_FMT_G8R8_G8B8) return 8;  // the DXT2 to DXT5 codes
  if (format >= GPU_FMT_G8R8_G8B8) return 0;                          // G8R8_G8B8, YUY2 and the codes above
  // Only codes below DXT1 get this far.
  switch (format) {
    case GPU_FMT_A8R8G8B8:
    case GPU_FMT_A8:
    case GPU_FMT_A8B8G8R8:
    case GPU_FMT_A8L8:
      return 8;
    case GPU_FMT_A1R5G5B5:
      return 1;
    case GPU_FMT_A4R4G4B4:
      return 4;
    case GPU_FMT_A2B10G10R10:
    case GPU_FMT_A2R10G10B10:
    case GPU_FMT_A2W10V10U10:
      return 2;
    case GPU_FMT_A16B16G16R16:
    case GPU_FMT_A16B16G16R16F:
      return 16;
    case GPU_FMT_A32B32G32R32F:
      return 32;
    default:
      return 0;  // the formats without alpha, and those the table leaves out
  }
}
