/*
 * Checks shader pack blobs, creates their device shaders and builds the pair records that draws
 * look up by slot. Registration parses the blob, resolves the requested ids to rows, takes one
 * pooled object per shader and chains each pair to its vertex and pixel objects. Those chains let
 * a shader made again for a new device pass its new handle to its pairs. The pools, slots and
 * registered list are shared state, so the pools must be created and the slots cleared before the
 * first registration. Blobs are pointed into, not copied, and must outlive the objects made from
 * them.
 */
#include "render/shaders/pack.h"

#include <algorithm>
#include <cstring>

#include "core/memory/arena.h"
#include "platform/os/byte_order.h"

namespace {


// Both arrays are indexed by stage. Unused objects are chained through next_free, and free holds
// the head of each chain.
struct ShaderPools {
  ShaderObject* objects[2];  // vertex, pixel
  ShaderObject* free[2];
};
ShaderPools g_shader_pools;

ShaderPackRecord* g_pack_slots[kShaderPackSlots];
// Kept apart from the slots so that sorting by name hash does not move a pack: each entry carries
// the slot number where its record stays.
RegisteredPack g_registered[kShaderPackSlots];
uint32_t g_registered_count;


// Returns 0 when there is no device yet; shader_on_create can fill in the handle later.
uint32_t create_shader(uint8_t stage, const uint8_t* code, uint32_t size) {
  if (!gfx_dev()) return 0;
  if (stage == 0) {
    GpuVertexShader vs;
    gpu_create_vertex_shader(gfx_dev(), code, size, &vs);
    return vs.id;
  }
  GpuPixelShader ps;
  gpu_create_pixel_shader(gfx_dev(), code, size, &ps);
  return ps.id;
}

// Pairs hold their own copies of the handle, so a new one must be written to each. A pair sits on
// two chains, one per stage, and each stage follows its own link.
void write_handle_to_users(ShaderObject* obj) {
  if (obj->stage == 0)
    for (ShaderPair* p = obj->users; p; p = p->next_vs_user) p->vertex_shader = {obj->handle};
  else
    for (ShaderPair* p = obj->users; p; p = p->next_ps_user) p->pixel_shader = {obj->handle};
}

// The cast works because resource is the first member of ShaderObject.
void shader_on_destroy(DeviceResource* resource) {
  auto* obj = reinterpret_cast<ShaderObject*>(resource);
  if (obj->handle && gfx_dev()) {
    if (obj->stage == 0) gpu_release_vertex_shader(gfx_dev(), {obj->handle});
    else gpu_release_pixel_shader(gfx_dev(), {obj->handle});
  }
  // Cleared so that a second call does not release the same shader twice.
  obj->handle = 0;
}

// Compiles nothing from source: it hands the same code bytes in the blob to the new device, then
// updates the pairs.
void shader_on_create(DeviceResource* resource) {
  auto* obj = reinterpret_cast<ShaderObject*>(resource);
  obj->handle = create_shader(obj->stage, obj->code, obj->code_size);
  write_handle_to_users(obj);
}

void shader_nothing(DeviceResource*) {}

// Shaders survive a reset; only a new device needs them made again.
const DeviceResourceOps kShaderOps = {shader_on_destroy, shader_on_create, shader_nothing, shader_nothing};

struct IdRow {
  uint32_t id;
  uint32_t row;
};

// Row of a permutation id in the sorted pairs; -1 when it is not there.
int find_row(const IdRow* sorted, uint32_t count, uint32_t id) {
  // Narrows to the first entry whose id is not below the wanted one. With ids 3, 7, 9 and 7
  // wanted, mid 1 sets hi to 1, mid 0 sets lo to 1, and entry 1 matches. An empty table or an id
  // above them all ends with lo at count, which is tested before the entry is read.
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (sorted[mid].id < id) lo = mid + 1;
    else hi = mid;
  }
  return lo < count && sorted[lo].id == id ? int(sorted[lo].row) : -1;
}

uint32_t pool_free_count(int stage) {
  uint32_t n = 0;
  for (ShaderObject* o = g_shader_pools.free[stage]; o; o = o->next_free) n++;
  return n;
}

// Null when the pool is empty; registration compares the counts first, so it does not meet that
// case.
ShaderObject* take_object(int stage) {
  ShaderObject* o = g_shader_pools.free[stage];
  if (o) g_shader_pools.free[stage] = o->next_free;
  return o;
}

}  // namespace

// ---- Parsing ----------------------------------------------------------------

uint32_t ShaderPackView::id(uint32_t index) const { return os_le32(ids + 8 * index); }
uint32_t ShaderPackView::id_row(uint32_t index) const { return os_le32(ids + 8 * index + 4); }
// A row is two 16-bit shader indices followed by one 32-bit value index per parameter, hence the
// stride of 4 * (param_count + 1). With 3 parameters, row 2 starts at byte 32 and its value index
// for parameter 1 is at byte 40.
uint16_t ShaderPackView::row_vs(uint32_t row) const { return os_le16(rows + size_t(4) * (param_count + 1) * row); }
uint16_t ShaderPackView::row_ps(uint32_t row) const { return os_le16(rows + size_t(4) * (param_count + 1) * row + 2); }
uint32_t ShaderPackView::row_value_index(uint32_t row, uint32_t param) const {
  return os_le32(rows + size_t(4) * (param_count + 1) * row + 4 + 4 * param);
}
uint32_t ShaderPackView::param_hash(uint32_t param) const { return os_le32(params + 16 * param); }
uint32_t ShaderPackView::param_first(uint32_t param) const { return os_le32(params + 16 * param + 8); }
uint32_t ShaderPackView::param_count_of(uint32_t param) const { return os_le32(params + 16 * param + 12); }
// The index stored in a row counts from the parameter's own first value. First value 10 and index
// 2 read value 12, at byte 48 of the table. There is no range check here; gfx_parse_shader_pack
// has made it.
uint32_t ShaderPackView::row_value(uint32_t row, uint32_t param) const {
  return os_le32(values + 4 * (param_first(param) + row_value_index(row, param)));
}
const uint8_t* ShaderPackView::shader_code(uint32_t stage, uint32_t index, uint32_t* code_size) const {
  const uint8_t* e = (stage == 0 ? vs_table : ps_table) + 12 * index;
  *code_size = os_le32(e + 4);
  return blob + os_le32(e);
}
uint32_t ShaderPackView::shader_cost_word(uint32_t stage, uint32_t index) const {
  return os_le32((stage == 0 ? vs_table : ps_table) + 12 * index + 8);
}

// Checks run from the outside in: header, table sizes, then the indices inside the tables, so
// nothing is read before its range is known. The output is written only on success.
bool gfx_parse_shader_pack(const void* data, size_t size, ShaderPackView* out) {
  const uint8_t* b = static_cast<const uint8_t*>(data);
  if (!b || size < kShaderPackHeaderBytes || os_le32(b) != kShaderPackMagic) return false;
  ShaderPackView v = {};
  v.blob = b;
  v.size = size;
  v.version = os_le16(b + 4);
  if (v.version != kShaderPackVersion) return false;
  v.id_count = os_le16(b + 6);
  v.row_count = os_le16(b + 8);
  v.param_count = os_le16(b + 10);
  v.entry_count = os_le16(b + 12);
  v.vs_count = os_le16(b + 14);
  v.ps_count = os_le16(b + 16);
  v.value_count = os_le16(b + 18);
  // Table positions in 64-bit arithmetic: 16-bit counts cannot overflow them.
  size_t at = kShaderPackHeaderBytes;
  // The pointer is held at the blob's end while the position keeps growing, so one test after the
  // last table catches any overrun. With size 100 and position 90, taking 40 bytes moves the
  // position to 130, the next table points at byte 100, and the blob is refused.
  auto take = [&](size_t bytes) {
    const uint8_t* p = b + (at <= size ? at : size);
    at += bytes;
    return p;
  };
  v.ids = take(size_t(8) * v.id_count);
  v.rows = take(size_t(4) * (v.param_count + 1) * v.row_count);
  v.params = take(size_t(16) * v.param_count);
  v.entries = take(size_t(8) * v.entry_count);
  v.values = take(size_t(4) * v.value_count);
  v.vs_table = take(size_t(12) * v.vs_count);
  v.ps_table = take(size_t(12) * v.ps_count);
  if (at > size) return false;
  size_t tables_end = at;
  for (uint32_t i = 0; i < v.id_count; i++)
    if (v.id_row(i) >= v.row_count) return false;
  for (uint32_t p = 0; p < v.param_count; p++) {
    // Added as 64-bit numbers, because the sum of two 32-bit fields could wrap and pass the test.
    uint64_t first = v.param_first(p), count = v.param_count_of(p);
    if (first + count > v.value_count) return false;
  }
  for (uint32_t r = 0; r < v.row_count; r++) {
    if (v.row_vs(r) >= v.vs_count || v.row_ps(r) >= v.ps_count) return false;
    // Together with the range test above, this keeps row_value inside the value table. A parameter
    // with no values makes any pack with rows fail.
    for (uint32_t p = 0; p < v.param_count; p++)
      if (v.row_value_index(r, p) >= v.param_count_of(p)) return false;
  }
  for (uint32_t stage = 0; stage < 2; stage++) {
    const uint8_t* table = stage == 0 ? v.vs_table : v.ps_table;
    uint32_t count = stage == 0 ? v.vs_count : v.ps_count;
    for (uint32_t i = 0; i < count; i++) {
      uint64_t offset = os_le32(table + 12 * i), code = os_le32(table + 12 * i + 4);
      // Code must be non-empty, start after the tables and end inside the blob.
      if (code == 0 || offset < tables_end || offset + code > size) return false;
    }
  }
  *out = v;
  return true;
}

// ---- Pools and slots --------------------------------------------------------

void gfx_create_shader_pools() {
  for (int stage = 0; stage < 2; stage++) {
    auto* objects = static_cast<ShaderObject*>(arena_alloc(sizeof(ShaderObject) * kShaderObjectPoolSize, 16));
    std::memset(objects, 0, sizeof(ShaderObject) * kShaderObjectPoolSize);
    for (uint32_t i = 0; i < kShaderObjectPoolSize; i++) {
      // The stage is set once here and not at registration, since an object stays in its stage's
      // pool.
      objects[i].stage = uint8_t(stage);
      objects[i].next_free = i + 1 < kShaderObjectPoolSize ? &objects[i + 1] : nullptr;
    }
    g_shader_pools.objects[stage] = objects;
    g_shader_pools.free[stage] = objects;
  }
}

// With both free chains empty, any pack that has shaders is refused until the pools are created
// again.
void gfx_drop_shader_pools() { g_shader_pools = ShaderPools{}; }

void gfx_clear_shader_pack_slots() {
  std::memset(g_pack_slots, 0, sizeof g_pack_slots);
  std::memset(g_registered, 0, sizeof g_registered);
  g_registered_count = 0;
}

// Null means either an empty slot or a number out of range.
ShaderPackRecord* gfx_shader_pack(uint32_t slot) { return slot < kShaderPackSlots ? g_pack_slots[slot] : nullptr; }
uint32_t gfx_registered_pack_count() { return g_registered_count; }
void gfx_sort_registered_packs() {
  // Few entries: an insertion sort by key, keeping equal keys in their order.
  for (uint32_t i = 1; i < g_registered_count; ++i) {
    // Copied out first, because the shifting overwrites its place. For hashes 5, 9, 7, the 9 moves
    // up one place and 7 is stored between them.
    const RegisteredPack moving = g_registered[i];
    uint32_t j = i;
    for (; j > 0 && g_registered[j - 1].name_hash > moving.name_hash; --j) g_registered[j] = g_registered[j - 1];
    g_registered[j] = moving;
  }
}
// Points into the list itself, so after a sort the same pointer may show another pack.
const RegisteredPack* gfx_registered_pack(uint32_t position) {
  return position < g_registered_count ? &g_registered[position] : nullptr;
}

// The index is the distance from the start of the record's array, so the pair must be an element
// of that array, not a copy.
int gfx_pair_index(const ShaderPair* pair) {
  if (!pair || !pair->pack) return -1;
  ptrdiff_t i = pair - pair->pack->pairs;
  return i >= 0 && i < pair->pack->pair_count ? int(i) : -1;
}

// ---- Registration -----------------------------------------------------------

ShaderPackDesc gfx_family_pack_desc(const ShaderFamilyData& family, uint16_t tag, ShaderPairFilter filter) {
  ShaderPackDesc desc = {};
  desc.filter = filter;
  desc.name_hash = family.name_hash;
  desc.blob = family.blob;
  desc.blob_size = family.blob_size;
  desc.tag = tag;
  desc.key_field_count = family.field_count;
  // The count is eight bits wide, so a family can ask for at most 255 pairs; 256 would become 0.
  // Filters hold pair indices in bytes as well.
  desc.request_count = static_cast<uint8_t>(family.pair_count);
  desc.key_fields = family.fields;
  desc.requested_ids = family.ids;
  return desc;
}

// Everything that can be refused is tested before the first shader is created, so a failure leaves
// the pools, slots and list as they were. A slot already in use is not refused here; the built-in
// families test for that before calling.
int gfx_register_shader_pack(uint32_t slot, const ShaderPackDesc& desc) {
  ShaderPackView v;
  if (slot >= kShaderPackSlots || g_registered_count >= kShaderPackSlots) return -1;
  if (!gfx_parse_shader_pack(desc.blob, desc.blob_size, &v)) return -1;
  if (desc.request_count && !desc.requested_ids) return -1;
  if (desc.key_field_count && !desc.key_fields) return -1;
  // Both stages are counted up front, which is why take_object's result is used below without a
  // null test.
  if (v.vs_count > pool_free_count(0) || v.ps_count > pool_free_count(1)) return -1;

  // The (id, row) pairs sorted by id, in scratch memory; every requested id
  // must have a row before anything is created.
  uint8_t* scratch_mark = arena_scratch_mark();
  // The extra element keeps the allocation from being empty when the pack lists no ids.
  auto* sorted = static_cast<IdRow*>(arena_scratch_alloc(sizeof(IdRow) * (v.id_count + 1), 8));
  for (uint32_t i = 0; i < v.id_count; i++) sorted[i] = {v.id(i), v.id_row(i)};
  std::sort(sorted, sorted + v.id_count, [](const IdRow& first, const IdRow& second) { return first.id < second.id; });
  int* rows = static_cast<int*>(arena_scratch_alloc(sizeof(int) * (desc.request_count + 1), 4));
  for (uint32_t i = 0; i < desc.request_count; i++) {
    rows[i] = find_row(sorted, v.id_count, desc.requested_ids[i]);
    if (rows[i] < 0) {
      // Each way out after the mark must give the scratch memory back.
      arena_scratch_restore(scratch_mark);
      return -1;
    }
  }

  // Shader objects for every shader of the pack.
  auto** vs = static_cast<ShaderObject**>(arena_scratch_alloc(sizeof(ShaderObject*) * (v.vs_count + 1), 8));
  auto** ps = static_cast<ShaderObject**>(arena_scratch_alloc(sizeof(ShaderObject*) * (v.ps_count + 1), 8));
  for (uint32_t stage = 0; stage < 2; stage++) {
    uint32_t count = stage == 0 ? v.vs_count : v.ps_count;
    ShaderObject** objs = stage == 0 ? vs : ps;
    for (uint32_t i = 0; i < count; i++) {
      ShaderObject* obj = take_object(int(stage));
      obj->resource.ops = &kShaderOps;
      obj->code = v.shader_code(stage, i, &obj->code_size);
      // Pooled objects start with no users, so the handle write below reaches no pair yet; the
      // pairs copy the handle themselves when they are linked.
      obj->users = nullptr;
      obj->handle = create_shader(uint8_t(stage), obj->code, obj->code_size);
      write_handle_to_users(obj);
      gfx_resource_link(&obj->resource);
      objs[i] = obj;
    }
  }

  // The record and its pairs, in request order.
  auto* record = static_cast<ShaderPackRecord*>(arena_alloc(sizeof(ShaderPackRecord), 16));
  // The record and pairs come from the lasting arena, not scratch, because the slot and the shader
  // objects point at them after this call.
  auto* pairs = static_cast<ShaderPair*>(arena_alloc(sizeof(ShaderPair) * (desc.request_count + 1), 16));
  std::memset(pairs, 0, sizeof(ShaderPair) * (desc.request_count + 1));
  for (uint32_t i = 0; i < desc.request_count; i++) {
    uint32_t row = uint32_t(rows[i]);
    ShaderObject* vobj = vs[v.row_vs(row)];
    ShaderObject* pobj = ps[v.row_ps(row)];
    ShaderPair& p = pairs[i];
    p.pack = record;
    p.tag = desc.tag;
    p.vs_object = vobj;
    p.ps_object = pobj;
    p.vertex_shader = {vobj->handle};
    p.pixel_shader = {pobj->handle};
    uint32_t ps_cost = v.shader_cost_word(1, v.row_ps(row));
    uint32_t vs_cost = v.shader_cost_word(0, v.row_vs(row));
    // Each size is capped at 16 bits so that neither spills into the other half. A pixel size of
    // 0x12345 and a vertex size of 0x200 give 0xffff0200.
    p.cost = (ps_cost >= 0xffff ? 0xffffu : ps_cost) << 16 | (vs_cost < 0xffff ? vs_cost : 0xffffu);
    // Pairs are added at the head of each chain, so chains run in reverse request order. Several
    // pairs may share one object.
    p.next_vs_user = vobj->users;
    vobj->users = &p;
    p.next_ps_user = pobj->users;
    pobj->users = &p;
  }
  record->filter = desc.filter;
  record->pair_count = desc.request_count;
  record->slot = uint8_t(slot);
  record->key_field_count = desc.key_field_count;
  // Only the pointer is kept, so the caller's field array must live as long as the record.
  record->key_fields = desc.key_fields;
  record->pairs = pairs;
  arena_scratch_restore(scratch_mark);

  // Stored last, when the record is complete. The position returned holds until the list is
  // sorted.
  g_pack_slots[slot] = record;
  g_registered[g_registered_count] = {desc.name_hash, uint8_t(slot)};
  return int(g_registered_count++);
}
