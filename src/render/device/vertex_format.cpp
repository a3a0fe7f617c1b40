/*
 * Keeps the table of vertex formats and hands out, per format and shader pack, an array with one
 * declaration handle for each pair. Formats enter the table as built-ins, under fixed ids or by
 * registration, which first searches a sorted index for an equal list. Pair slots start empty and
 * are filled with the format's own declaration on first use or ahead of time; their arrays come
 * from one pool that is only emptied by gfx_init_vertex_formats. When the device goes, the old
 * handles are remembered, so that the arrays can be patched with the new ones afterwards.
 * Initialisation has to come before the other calls.
 */
#include "render/device/vertex_format.h"

#include <cstring>

#include "platform/os/os_harness_notes.h"
#include "render/device/lifecycle.h"
#include "render/shaders/pack.h"
#include "render/device/vertex_elements.h"

VertexFormat g_gfx_vertex_formats[kVertexFormatCount];

namespace {

// Usage and base usage index of each element kind.
const uint8_t kKindUsage[VTX_KIND_COUNT] = {0,
                                            GPU_DECLUSAGE_POSITION,
                                            GPU_DECLUSAGE_TEXCOORD,
                                            GPU_DECLUSAGE_COLOR,
                                            GPU_DECLUSAGE_NORMAL,
                                            GPU_DECLUSAGE_TANGENT,
                                            GPU_DECLUSAGE_BLENDWEIGHT,
                                            GPU_DECLUSAGE_BLENDINDICES,
                                            GPU_DECLUSAGE_TEXCOORD};
// Added to an element's usage index on expansion: a VTX_TEXCOORD1 element with index 0 becomes
// texture coordinate 1 for the device.
const uint8_t kKindBaseIndex[VTX_KIND_COUNT] = {0, 0, 0, 0, 0, 0, 0, 0, 1};

struct FormatRegistry {
  uint8_t sorted[kVertexFormatCount];  // ids ordered by element list
  int sorted_count;
  // Set when the table gains or changes a format; the index is then rebuilt by the next
  // registration, not at once.
  bool dirty;
  int registered;  // formats added at run time
  GpuVertexDecl* decl_arrays[kVertexFormatCount][kShaderPackSlots];
  // The pack each array was taken for: a pack registered again in its slot
  // gets a fresh array sized for its own pairs.
  const ShaderPackRecord* decl_owners[kVertexFormatCount][kShaderPackSlots];
  // How many entries each array holds: a pack registered again reuses its
  // slot's array when it fits, so loading level after level does not use up
  // the pool.
  uint32_t decl_capacity[kVertexFormatCount][kShaderPackSlots];
  // The arrays live as long as the table: they are first asked for on any
  // frame, often inside an arena scope that a later frame writes over.
  GpuVertexDecl decl_pool[kDeclPoolSize];
  // Only grows between initialisations, as single arrays are not given back.
  uint32_t decl_pool_used;
  bool pool_full_noted;
  GpuVertexDecl released[kVertexFormatCount];  // handles of the device that went, until replaced
  DeviceResource resource;
};
FormatRegistry g_formats;

// Takes the next `count` entries off the front of the unused pool. The test subtracts from the
// pool size rather than adding to the used count, so a huge count cannot wrap around. The entries
// are zeroed because an empty handle is what marks a slot as not yet filled.
GpuVertexDecl* take_decl_array(uint32_t count) {
  if (count > kDeclPoolSize - g_formats.decl_pool_used) {
    // Said once: the pairs that find no room draw nothing.
    if (!g_formats.pool_full_noted) os_harness_note("declaration pool full");
    g_formats.pool_full_noted = true;
    return nullptr;
  }
  GpuVertexDecl* array = g_formats.decl_pool + g_formats.decl_pool_used;
  g_formats.decl_pool_used += count;
  std::memset(array, 0, sizeof(GpuVertexDecl) * count);
  return array;
}


// Entries with a count of 0 are unused ids and stay out of the index, so a search cannot return
// them.
void rebuild_index() {
  g_formats.sorted_count = 0;
  for (int id = 0; id < kVertexFormatCount; id++)
    if (g_gfx_vertex_formats[id].count) g_formats.sorted[g_formats.sorted_count++] = uint8_t(id);
  gfx_sort_format_index(g_formats.sorted, g_formats.sorted + g_formats.sorted_count);
  g_formats.dirty = false;
}

GpuVertexDecl create_decl(const VertexFormat& format) {
  // One entry more than a format can hold, for the end element that the expansion appends.
  GpuVertexElement elements[kMaxFormatElements + 1];
  gfx_expand_vertex_elements(format.elements, format.count, elements);
  GpuVertexDecl decl = {};
  // Without a device the handle stays empty while the format keeps its elements, from which
  // decls_on_create makes the declaration later.
  if (gfx_dev()) gpu_create_vertex_decl(gfx_dev(), elements, &decl);
  return decl;
}

// Releases the declarations but keeps counts and elements, which are all that is needed to make
// them again. An id whose handle is already empty leaves its remembered handle alone, so a second
// call before the next creation does not lose it.
void decls_on_destroy(DeviceResource*) {
  for (int id = 0; id < kVertexFormatCount; id++) {
    VertexFormat& f = g_gfx_vertex_formats[id];
    if (f.decl && gfx_dev()) gpu_release_vertex_decl(gfx_dev(), f.decl);
    // The old handle is kept to find it in the declaration arrays later.
    if (f.decl) g_formats.released[id] = f.decl;
    f.decl = {};
  }
}

// Makes a declaration for each used format, then replaces the remembered handle by the new one
// wherever a pair slot holds it. Empty slots and slots with another handle are left as they are.
void decls_on_create(DeviceResource*) {
  for (int id = 0; id < kVertexFormatCount; id++) {
    VertexFormat& f = g_gfx_vertex_formats[id];
    if (!f.count) continue;
    GpuVertexDecl old = g_formats.released[id];
    g_formats.released[id] = {};
    f.decl = create_decl(f);
    for (uint32_t slot = 0; slot < kShaderPackSlots; slot++) {
      GpuVertexDecl* array = g_formats.decl_arrays[id][slot];
      const ShaderPackRecord* pack = gfx_shader_pack(slot);
      // The loop below runs to the registered pack's pair count, which fits the array only if the
      // array was taken for that same pack.
      if (!array || !pack || g_formats.decl_owners[id][slot] != pack) continue;
      for (uint32_t i = 0; i < pack->pair_count; i++)
        if (old && array[i] == old) array[i] = f.decl;
    }
  }
}

void decls_nothing(DeviceResource*) {}

// Declarations survive a reset; only a new device needs them made again.
const DeviceResourceOps kDeclOps = {decls_on_destroy, decls_on_create, decls_nothing, decls_nothing};

// Id 0 is refused, as is any id whose table entry has no elements.
bool valid_format(int format) { return format > 0 && format < kVertexFormatCount && g_gfx_vertex_formats[format].count; }

// The built-in formats: declaration type at offset and kind per element.
struct BuiltinElement {
  uint8_t type, offset, kind;
};
// The stride is in bytes and holds for the whole vertex, since the built-in formats use stream 0
// alone.
struct BuiltinFormat {
  uint8_t stride;
  uint8_t count;
  BuiltinElement elements[3];
};
constexpr uint8_t F2 = GPU_DECLTYPE_FLOAT2, F3 = GPU_DECLTYPE_FLOAT3, F4 = GPU_DECLTYPE_FLOAT4;
constexpr uint8_t S2N = GPU_DECLTYPE_SHORT2N, S4 = GPU_DECLTYPE_SHORT4, S4N = GPU_DECLTYPE_SHORT4N;
constexpr uint8_t U4N = GPU_DECLTYPE_UBYTE4N;
constexpr uint8_t POS = VTX_POSITION, TEX = VTX_TEXCOORD, COL = VTX_COLOR, NRM = VTX_NORMAL, TAN = VTX_TANGENT;

// clang-format off
const BuiltinFormat kBuiltinFormats[kBuiltinFormatCount] = {
    {8,  1, {{F2, 0, POS}}},                                   // 1
    {4,  1, {{S2N, 0, POS}}},                                  // 2
    {12, 2, {{F2, 0, POS}, {U4N, 8, COL}}},                    // 3
    {16, 2, {{F2, 0, POS}, {F2, 8, TEX}}},                     // 4
    {20, 3, {{F2, 0, POS}, {F2, 8, TEX}, {U4N, 16, COL}}},     // 5
    {16, 3, {{F2, 0, POS}, {S2N, 8, TEX}, {U4N, 12, COL}}},    // 6
    {8,  1, {{S4, 0, POS}}},                                   // 7
    {12, 1, {{F3, 0, POS}}},                                   // 8
    {16, 2, {{F3, 0, POS}, {U4N, 12, COL}}},                   // 9
    {8,  1, {{S4N, 0, POS}}},                                  // 10
    {12, 2, {{S4N, 0, POS}, {U4N, 8, COL}}},                   // 11
    {12, 2, {{S4N, 0, POS}, {S2N, 8, TEX}}},                   // 12
    {16, 2, {{F3, 0, POS}, {S2N, 12, TEX}}},                   // 13
    {20, 2, {{F3, 0, POS}, {F2, 12, TEX}}},                    // 14
    {24, 3, {{F3, 0, POS}, {F2, 12, TEX}, {U4N, 20, COL}}},    // 15
    {20, 3, {{F3, 0, POS}, {S2N, 12, TEX}, {U4N, 16, COL}}},   // 16
    {32, 3, {{F3, 0, POS}, {F3, 12, NRM}, {F2, 24, TEX}}},     // 17
    {48, 0, {}},                                               // 18: four elements, below
    {24, 3, {{F3, 0, POS}, {S4N, 12, TEX}, {U4N, 20, COL}}},   // 19
    {32, 3, {{F3, 0, POS}, {F4, 12, TEX}, {U4N, 28, COL}}},    // 20
    {16, 1, {{F4, 0, POS}}},                                   // 21
    {20, 2, {{F4, 0, POS}, {U4N, 16, COL}}},                   // 22
    {36, 3, {{F4, 0, POS}, {F4, 16, TEX}, {U4N, 32, COL}}},    // 23
    {16, 3, {{S4N, 0, POS}, {U4N, 8, COL}, {U4N, 12, COL}}},   // 24
};
// Kept apart because BuiltinFormat has room for three elements. The last one starts at 40 and
// takes 8 bytes, which gives the stride of 48 in the table.
const BuiltinElement kFormat18[4] = {{F3, 0, POS}, {F3, 12, NRM}, {F4, 24, TAN}, {F2, 40, TEX}};
// clang-format on

}  // namespace

// ---- Table ------------------------------------------------------------------

void gfx_init_vertex_formats() {
  // Handles are cleared here, not released, so a table that still holds declarations has to go
  // through gfx_release_vertex_formats first.
  std::memset(g_gfx_vertex_formats, 0, sizeof g_gfx_vertex_formats);
  std::memset(g_formats.decl_arrays, 0, sizeof g_formats.decl_arrays);
  std::memset(g_formats.decl_owners, 0, sizeof g_formats.decl_owners);
  std::memset(g_formats.decl_capacity, 0, sizeof g_formats.decl_capacity);
  g_formats.decl_pool_used = 0;
  g_formats.pool_full_noted = false;
  std::memset(g_formats.released, 0, sizeof g_formats.released);
  g_formats.sorted_count = 0;
  g_formats.dirty = true;
  g_formats.registered = 0;
  g_formats.resource.ops = &kDeclOps;
  // The resource may still be linked from an earlier initialisation; the test keeps it from being
  // linked twice.
  if (!gfx_resource_linked(&g_formats.resource)) gfx_resource_link(&g_formats.resource);
}

void gfx_release_vertex_formats() {
  // Unlinked before the handles go, so that device events no longer reach a table being taken
  // down.
  if (gfx_resource_linked(&g_formats.resource)) gfx_resource_unlink(&g_formats.resource);
  for (VertexFormat& f : g_gfx_vertex_formats) {
    if (f.decl && gfx_dev()) gpu_release_vertex_decl(gfx_dev(), f.decl);
    f.decl = {};
  }
}

void gfx_create_builtin_vertex_formats() {
  for (int id = 1; id <= kBuiltinFormatCount; id++) {
    const BuiltinFormat& b = kBuiltinFormats[id - 1];
    const BuiltinElement* src = id == 18 ? kFormat18 : b.elements;
    int count = id == 18 ? 4 : b.count;
    VertexElementCompact list[kMaxFormatElements];
    // Usage indices are left to the builder: the two colours of format 24, at offsets 8 and 12,
    // get indices 0 and 1.
    for (int i = 0; i < count; i++) list[i] = {src[i].type, b.stride, 0, src[i].offset, src[i].kind, kAutoUsageIndex};
    VertexFormat& f = g_gfx_vertex_formats[id];
    f.count = uint8_t(gfx_build_vertex_elements(list, count, f.elements));
    f.decl = create_decl(f);
  }
  g_formats.dirty = true;
}

bool gfx_set_fixed_vertex_format(int id, const VertexElementCompact* elements, int count) {
  if (id <= kBuiltinFormatCount || id >= kFirstRegisteredFormat) return false;
  VertexElementCompact list[kMaxFormatElements];
  // Built into a local list first, so that an invalid one leaves the present format and its
  // declaration in place.
  const int n = gfx_build_vertex_elements(elements, count, list);
  if (n < 0) return false;
  VertexFormat& f = g_gfx_vertex_formats[id];
  if (f.decl && gfx_dev()) gpu_release_vertex_decl(gfx_dev(), f.decl);
  f.count = uint8_t(n);
  for (int i = 0; i < n; i++) f.elements[i] = list[i];
  f.decl = create_decl(f);
  g_formats.dirty = true;
  return true;
}

int gfx_expand_vertex_elements(const VertexElementCompact* in, int count, GpuVertexElement* out) {
  int n = 0;
  for (int i = 0; i < count; i++) {
    const VertexElementCompact& e = in[i];
    uint8_t kind = e.kind < VTX_KIND_COUNT ? e.kind : 0;
    // A kind outside the table is treated as kind 0, which keeps both lookups within their arrays.
    out[n++] = {e.stream, e.offset, e.type, 0, kKindUsage[kind], uint8_t(kKindBaseIndex[kind] + e.usage_index)};
  }
  out[n++] = GPU_DECL_END;
  return n;
}

int gfx_register_vertex_format(const VertexElementCompact* elements, int count) {
  VertexElementCompact list[kMaxFormatElements];
  // The search compares finished lists, so indices and order must be settled first. Two callers
  // naming the same elements in a different order, at distinct offsets, then get the same id.
  count = gfx_build_vertex_elements(elements, count, list);
  if (count < 0) return -1;
  if (g_formats.dirty) rebuild_index();
  uint8_t* end = g_formats.sorted + g_formats.sorted_count;
  uint8_t* found = gfx_find_format(g_formats.sorted, end, list, count);
  // The match may be a built-in or fixed format as well as a registered one. Stride is part of the
  // comparison, so equal elements with another stride make a new format.
  if (found != end) return *found;
  int id = kFirstRegisteredFormat + g_formats.registered;
  // Ids 48 to 127 leave room for 80 registered formats; after that only lists already in the table
  // succeed.
  if (id >= kVertexFormatCount) return -1;
  VertexFormat& f = g_gfx_vertex_formats[id];
  f.count = uint8_t(count);
  std::memcpy(f.elements, list, sizeof(VertexElementCompact) * size_t(count));
  f.decl = create_decl(f);
  g_formats.registered++;
  g_formats.dirty = true;
  return id;
}

bool gfx_vertex_format_has_element(int format, uint8_t kind) {
  if (!valid_format(format)) return false;
  const VertexFormat& f = g_gfx_vertex_formats[format];
  for (int i = 0; i < f.count; i++)
    if (f.elements[i].kind == kind) return true;
  return false;
}

uint32_t gfx_vertex_format_stride(int format) {
  // Elements are sorted by stream, so this is the stride of the lowest stream the format uses;
  // other streams may have their own.
  return valid_format(format) ? g_gfx_vertex_formats[format].elements[0].stride : 0;
}

// ---- Declarations per pair ----------------------------------------------------

GpuVertexDecl* gfx_decl_array_for_format(int format, const ShaderPackRecord* pack) {
  if (!valid_format(format) || !pack || pack->slot >= kShaderPackSlots) return nullptr;
  // Both names are references into the registry, so the assignments below store the new array and
  // its owner there.
  GpuVertexDecl*& array = g_formats.decl_arrays[format][pack->slot];
  const ShaderPackRecord*& owner = g_formats.decl_owners[format][pack->slot];
  if (!array || owner != pack) {
    uint32_t& capacity = g_formats.decl_capacity[format][pack->slot];
    const uint32_t needed = pack->pair_count + 1u;
    // An array taken for 40 pairs holds 41 entries. A new pack of 30 pairs needs 31 and reuses it;
    // one of 50 needs 51 and takes a fresh array, while the old 41 entries stay used up.
    if (array && capacity >= needed) {
      // Clears the full capacity, not just the part needed now, so no handle of the previous pack
      // is left to be taken for a filled slot.
      std::memset(array, 0, sizeof(GpuVertexDecl) * capacity);
    } else {
      array = take_decl_array(needed);
      capacity = array ? needed : 0;
    }
    owner = array ? pack : nullptr;
  }
  return array;
}

// The pointer leads into the pool and stays valid memory, but its entry is cleared when another
// pack takes over the slot's array, so it should be fetched again rather than kept.
GpuVertexDecl* gfx_decl_slot_ptr(const ShaderPair* pair, int format) {
  int index = gfx_pair_index(pair);
  if (index < 0) return nullptr;
  GpuVertexDecl* array = gfx_decl_array_for_format(format, pair->pack);
  return array ? &array[index] : nullptr;
}

GpuVertexDecl* gfx_decl_slot_for_pair(const ShaderPair* pair, int format) {
  GpuVertexDecl* slot = gfx_decl_slot_ptr(pair, format);
  // A non-null slot means the format id passed valid_format, so the table lookup is in range. The
  // slot stays empty if the format itself has no declaration yet.
  if (slot && !*slot) *slot = g_gfx_vertex_formats[format].decl;
  return slot;
}

void gfx_precreate_decls_for(const ShaderPackRecord* pack, int pair_count, int format, uint8_t* pairs,
                             const uint32_t* filter_args) {
  if (!pack || !pairs) return;
  if (pack->filter) {
    int kept = pack->filter(pairs, pair_count, filter_args);
    // The filter's result is held to 0 .. pair_count: -1 gives 0, and 300 out of 200 gives 200.
    // Only that many entries from the front of `pairs` are read, so the pairs to keep must stand
    // there.
    pair_count = kept < 0 ? 0 : (kept < pair_count ? kept : pair_count);
  }
  GpuVertexDecl* array = gfx_decl_array_for_format(format, pack);
  if (!array) return;
  // Pair numbers beyond the pack are passed over, and slots already filled keep their declaration.
  for (int i = 0; i < pair_count; i++)
    if (pairs[i] < pack->pair_count && !array[pairs[i]]) array[pairs[i]] = g_gfx_vertex_formats[format].decl;
}

void gfx_precreate_decls(const ShaderPackRecord* pack, int format, const uint32_t* filter_args) {
  if (!pack) return;
  uint8_t pairs[256];
  // Starts with each pair of the pack in the list; it is built anew per call because the filter
  // gets it writable.
  for (int i = 0; i < pack->pair_count; i++) pairs[i] = uint8_t(i);
  gfx_precreate_decls_for(pack, pack->pair_count, format, pairs, filter_args);
}

uint32_t gfx_decl_pool_used() { return g_formats.decl_pool_used; }
