// Vertex formats and their declarations: a table of 128 formats (ids below
// 48 fixed, 1-24 the built-in formats of the renderer's own geometry, 48 on
// registered at run time), and per shader pack the declaration each pair
// draws a format with. Main thread only.
#pragma once
#include <cstdint>

#include "platform/gpu/gpu.h"

struct ShaderPair;
struct ShaderPackRecord;

// One element of a format in six bytes.
struct VertexElementCompact {
  uint8_t type;    // GpuDeclType
  uint8_t stride;  // of the element's stream
  uint8_t stream;
  uint8_t offset;
  uint8_t kind;         // VTX_*
  uint8_t usage_index;  // kAutoUsageIndex: the next free index of its kind
};

enum : uint8_t {
  VTX_POSITION = 1,
  VTX_TEXCOORD = 2,
  VTX_COLOR = 3,
  VTX_NORMAL = 4,
  VTX_TANGENT = 5,
  VTX_BLENDWEIGHT = 6,
  VTX_BLENDINDICES = 7,
  VTX_TEXCOORD1 = 8,  // texture coordinates counted from index 1
  VTX_KIND_COUNT = 9,
};
constexpr uint8_t kAutoUsageIndex = 255;
constexpr uint32_t kMaxFormatElements = 8;
constexpr int kVertexFormatCount = 128;
constexpr int kFirstRegisteredFormat = 48;
constexpr int kBuiltinFormatCount = 24;
// Declaration slots shared by every (format, pack) array: the menus take
// about 3,000.
constexpr uint32_t kDeclPoolSize = 32768;

struct VertexFormat {
  uint8_t count;
  VertexElementCompact elements[kMaxFormatElements];
  GpuVertexDecl decl;
};

extern VertexFormat g_gfx_vertex_formats[kVertexFormatCount];

// Empties the table and links the declarations as a device resource.
void gfx_init_vertex_formats();
// Unlinks the declarations and releases them all (renderer shutdown).
void gfx_release_vertex_formats();
// Fills ids 1-24 and creates their declarations.
void gfx_create_builtin_vertex_formats();

// Fills fixed id `id` (25-47: the ids other subsystems own) with the list
// and creates its declaration. False for another id or an invalid list.
bool gfx_set_fixed_vertex_format(int id, const VertexElementCompact* elements, int count);

// Building, comparing and ordering element lists: render/device/vertex_elements.h.
// Device elements of a built list, closed by the end element; returns the
// number written including the end element.
int gfx_expand_vertex_elements(const VertexElementCompact* in, int count, GpuVertexElement* out);
// The id of a format with these elements: an existing one when the list is
// the same, else a new one (48 + registration number). -1 for an invalid
// list or a full table.
int gfx_register_vertex_format(const VertexElementCompact* elements, int count);
bool gfx_vertex_format_has_element(int format, uint8_t kind);
uint32_t gfx_vertex_format_stride(int format);

// Declarations per (format, pack slot), one per pair of the pack, kept until
// the table is emptied; null when the shared pool is used up.
GpuVertexDecl* gfx_decl_array_for_format(int format, const ShaderPackRecord* pack);
// Declaration slots taken from the pool so far.
uint32_t gfx_decl_pool_used();
// The pair's declaration slot for a format; an empty slot takes the
// format's own declaration.
GpuVertexDecl* gfx_decl_slot_for_pair(const ShaderPair* pair, int format);
GpuVertexDecl* gfx_decl_slot_ptr(const ShaderPair* pair, int format);
// Fills the empty slots of the pairs the pack's filter keeps.
void gfx_precreate_decls(const ShaderPackRecord* pack, int format, const uint32_t* filter_args);
void gfx_precreate_decls_for(const ShaderPackRecord* pack, int pair_count, int format, uint8_t* pairs,
                             const uint32_t* filter_args);
