// The recording backend's textures, surfaces and buffers: the bytes locks
// hand out, kept so that tests can read what was written.
#include <cstring>

#include "platform/gpu/gpu_rec_internal.h"

// It adds a record whose levels vector has one empty entry per subresource, so no pixel memory is
// taken until a level is locked or updated. A cube texture with 3 levels gets 6 * 3 = 18 entries.
GpuResult rec_create_texture(GpuDevice* dev, uint32_t id, const GpuResourceDesc& desc) {
  RecDevice* d = rec(dev);
  if (rec_creation_fails(d)) return GPU_OUT_OF_MEMORY;
  uint32_t faces = desc.type == GPU_RTYPE_CUBETEXTURE ? 6 : 1;
  d->objects.add(id)->levels.resize(faces * desc.levels);
  return GPU_OK;
}

// The region and the handle are used unchecked here, so the caller must have validated both; only
// the start of the region matters for the address.
GpuResult rec_lock_texture(GpuDevice* dev, uint32_t tex, uint32_t face, uint32_t level, const GpuBox* region,
                           uint32_t, GpuMappedBox* out) {
  RecDevice* d = rec(dev);
  const GpuResourceDesc& desc = gpu_object(dev, tex)->desc;
  GpuLevelLayout l = gpu_level_layout(desc, level);
  std::vector<uint8_t>& bytes = d->objects.get(tex)->levels[face * desc.levels + level];
  // The first lock sizes the level with zeros. Later locks find the size right and keep what was
  // written.
  if (bytes.size() != l.bytes) bytes.assign(l.bytes, 0);
  uint32_t offset = 0;
  if (region) {
    bool block = gpu_format_info(desc.format).block_bytes != 0;
    // Block formats store four texel rows per block row, so a region with top 8 starts at stored
    // row 2.
    uint32_t row = block ? region->top / 4 : region->top;
    offset = row * l.row_pitch + gpu_format_row_bytes(desc.format, region->left);
    if (desc.type == GPU_RTYPE_VOLUMETEXTURE) offset += region->front * l.slice_pitch;
  }
  out->data = bytes.data() + offset;
  out->row_pitch = l.row_pitch;
  out->slice_pitch = l.slice_pitch;
  return GPU_OK;
}

// Both textures must be live, and the source needs at least as many levels as the destination.
GpuResult rec_update_texture(GpuDevice* dev, uint32_t source, uint32_t dest) {
  RecDevice* d = rec(dev);
  const GpuResourceDesc& sd = gpu_object(dev, source)->desc;
  const GpuResourceDesc& td = gpu_object(dev, dest)->desc;
  RecObject* s = d->objects.get(source);
  RecObject* t = d->objects.get(dest);
  uint32_t faces = td.type == GPU_RTYPE_CUBETEXTURE ? 6 : 1;
  for (uint32_t f = 0; f < faces; f++)
    for (uint32_t l = 0; l < td.levels; l++) {
      // Each side is indexed with its own level count: with 5 source and 3 destination levels,
      // face 1 level 0 is entry 5 in the source and entry 3 in the destination.
      const std::vector<uint8_t>& from = s->levels[f * sd.levels + l];
      std::vector<uint8_t>& to = t->levels[f * td.levels + l];
      // A source level that was never locked holds no bytes, so it copies as a full level of
      // zeros.
      if (from.empty()) to.assign(gpu_level_layout(td, l).bytes, 0);
      else to = from;
    }
  return GPU_OK;
}

GpuResult rec_create_depth_surface(GpuDevice* dev, uint32_t, const GpuResourceDesc& desc) {
  RecDevice* d = rec(dev);
  uint32_t levels = d->rt->config.adapters[d->adapter].multisample_quality_levels;
  // This refusal comes before the planned failure is taken, so an unsupported sample request does
  // not use one up.
  if (desc.multisample_type &&
      (desc.multisample_type < 2 || desc.multisample_type > 16 || desc.multisample_quality >= levels))
    return GPU_NOT_AVAILABLE;
  if (rec_creation_fails(d)) return GPU_OUT_OF_MEMORY;
  return GPU_OK;
}

GpuResult rec_create_buffer(GpuDevice* dev, uint32_t id, const GpuResourceDesc& desc) {
  RecDevice* d = rec(dev);
  if (rec_creation_fails(d)) return GPU_OUT_OF_MEMORY;
  // The memory is obtained before the record is added, so a failed allocation leaves no record
  // behind. It must come from the calloc family because the record's deleter calls free.
  uint8_t* memory = static_cast<uint8_t*>(std::calloc(desc.size, 1));
  if (!memory) return GPU_OUT_OF_MEMORY;
  d->objects.add(id)->bytes.reset(memory);
  return GPU_OK;
}

GpuResult rec_lock_buffer(GpuDevice* dev, uint32_t id, uint32_t offset, uint32_t, uint32_t, void** out) {
  *out = rec(dev)->objects.get(id)->bytes.get() + offset;
  return GPU_OK;
}

void rec_release_object(GpuDevice* dev, uint32_t id) { rec(dev)->objects.remove(id); }

// ---- What the device holds ----------------------------------------------------

uint32_t gpu_rec_live(GpuDevice* dev, GpuRecKind kind, bool default_pool_only) {
  // The table is indexed by GpuRecKind, so its entries must follow the order of that enum.
  static const GpuObjKind map[GPU_REC_KIND_COUNT] = {
      GPU_OBJ_TEXTURE,       GPU_OBJ_DEPTH_SURFACE, GPU_OBJ_VERTEX_BUFFER, GPU_OBJ_INDEX_BUFFER,
      GPU_OBJ_VERTEX_SHADER, GPU_OBJ_PIXEL_SHADER,  GPU_OBJ_VERTEX_DECL,   GPU_OBJ_QUERY};
  if (kind >= GPU_REC_KIND_COUNT) return 0;
  uint32_t n = 0;
  for (const GpuObject& o : dev->front->objects)
    n += o.alive && o.kind == map[kind] && (!default_pool_only || o.desc.pool == GPU_POOL_DEFAULT);
  return n;
}

bool gpu_rec_alive(GpuDevice* dev, uint32_t id) { return gpu_object(dev, id) != nullptr; }

// Every type other than the index buffer type is looked up as a vertex buffer. On a null result
// the size is left unwritten.
const uint8_t* gpu_rec_buffer_bytes(GpuDevice* dev, GpuResourceType type, uint32_t id, uint32_t* size) {
  const GpuObject* o = gpu_object(dev, id);
  if (!o || o->kind != (type == GPU_RTYPE_INDEXBUFFER ? GPU_OBJ_INDEX_BUFFER : GPU_OBJ_VERTEX_BUFFER)) return nullptr;
  if (size) *size = o->desc.size;
  return rec(dev)->objects.get(id)->bytes.get();
}

const uint8_t* gpu_rec_texture_bytes(GpuDevice* dev, GpuTexture tex, uint32_t face, uint32_t level, uint32_t* size) {
  const GpuObject* o = gpu_object(dev, tex.id);
  if (!o || o->kind != GPU_OBJ_TEXTURE || face >= gpu_faces_of(*o) || level >= o->desc.levels) return nullptr;
  const std::vector<uint8_t>& bytes = rec(dev)->objects.get(tex.id)->levels[face * o->desc.levels + level];
  // A level without bytes reports size 0 along with a null pointer, while a bad handle, face or
  // level leaves the size untouched.
  if (size) *size = uint32_t(bytes.size());
  return bytes.empty() ? nullptr : bytes.data();
}
