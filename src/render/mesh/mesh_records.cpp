/*
 * Turns vertex-format and mesh rows into registered formats, checked draw records and GPU buffers.
 * When a mesh table loads, its rows get running numbers that pick fixed slots, and the rows whose
 * data is there are checked. The create hook later builds the buffers and marks the slot ready;
 * the recreate hook gives them back. Lookups go from key to row to slot, and differ in whether
 * they ask for a checked row or a ready one. The slots and their numbering are shared by all of
 * these steps, so a row whose table was never numbered has no slot.
 */
#include "render/mesh/mesh_records.h"

#include <cstring>
#include <initializer_list>

#include "data/database/asset_database.h"
#include "data/database/block.h"
#include "data/database/record_owner.h"
#include "data_tables/render/mesh_rows.h"
#include "generated/content_ids.h"
#include "render/device/gpu_buffer.h"
#include "render/device/vertex_format.h"
#include "render/mesh/layer.h"

namespace {

// A mesh row's runtime side: its draw record, the streams and the blocks of
// the row that refill its buffers after a device reset.
struct MeshSlot {
  MeshDrawData draw;
  VertexBufferSet streams;
  // The buffers are created with the address of these blocks as their refill argument, so a block
  // must stay in place while its buffer lives.
  StreamBlock vertex_blocks[kMeshMaxStreams];
  StreamBlock index_block;
  // Empty where the row names no parameter list.
  AssetRowHandle parameters[2];
  uint8_t depth_format;
  const uint8_t* checked_row;  // the bytes that passed
  bool checked;                // the row passed its checks; formats known
  bool ready;                  // and its buffers exist
};

// A fixed array, so the draw record pointers handed out keep their address when a mesh is released
// or built again.
MeshSlot g_mesh_slots[kMeshRecordSlots];
// Where a table's rows are numbered: mesh id = base + row.
TableRowNumbering g_mesh_numbering{};

// Null for a row that has no number or whose number lies past the last slot.
MeshSlot* mesh_slot(const AdbTableRef& table, uint32_t row) {
  const int64_t n = g_mesh_numbering.number(table, row, kMeshRecordSlots);
  return n < 0 ? nullptr : &g_mesh_slots[n];
}

void mesh_release_slot(MeshSlot* slot) {
  // Goes through every stream instead of streams.count, because the count is still 0 when buffer
  // creation fails part way and the buffers made so far must go too.
  for (uint32_t s = 0; s < kMaxVertexStreams; ++s) {
    gfx_release_buffer(slot->streams.streams[s].buffer);
    slot->streams.streams[s].buffer = nullptr;
  }
  gfx_release_buffer(const_cast<GpuBuffer*>(slot->draw.index_buffer));
  slot->draw.index_buffer = nullptr;
  // A record queued this frame keeps pointing here and finds no buffer.
  slot->streams.count = 0;
  slot->ready = false;
  // The next creation must check the row again, since its bytes may have changed by then.
  slot->checked = false;
}

// The renderer's format of a vertex-format row's element list; -1 when the
// key names no such row or its list is not a valid one.
int mesh_format_of_key(const AssetDatabase* db, AssetKey key, uint8_t strides[kMeshMaxStreams],
                       uint32_t* stream_count) {
  const AssetRowHandle row = adb_find_typed(db, key, kRecordVertexFormat);
  if (!row) return -1;
  const AdbSpan span = adb_row_column_span(row, 0, db);
  const uint8_t* bytes = nullptr;
  uint32_t n = 0;
  if (!mesh_format_elements(span.data, span.size, &bytes, &n)) return -1;
  VertexElementCompact elements[kMeshFormatMaxElements];
  std::memcpy(elements, bytes, n * sizeof(VertexElementCompact));
  if (strides) {
    *stream_count = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const VertexElementCompact& e = elements[i];
      // Every element lies inside its vertex, so the last vertex of a stream
      // is read within the stream's bytes.
      const uint32_t size = gpu_decl_type_size(e.type);
      if (e.stream >= kMeshMaxStreams || size == 0 || uint32_t(e.offset) + size > e.stride) return -1;
      // A stride of 0 means the stream has not been seen yet, so the caller must pass zeroed
      // strides. The check above lets no element with a stride of 0 through.
      if (strides[e.stream] && strides[e.stream] != e.stride) return -1;  // one stride a stream
      // The count is the highest stream plus one: elements in streams 0 and 2 give 3.
      if (e.stream + 1u > *stream_count) *stream_count = e.stream + 1u;
      strides[e.stream] = e.stride;
    }
  }
  return gfx_register_vertex_format(elements, int(n));
}

// The vertices or indices that a draw reads: 4 triangles take 12 as a list and 6 as a strip. An
// unknown type gives 0, which the caller refuses.
uint32_t mesh_vertices_per_primitives(uint32_t type, uint32_t primitives) {
  switch (type) {
    case GPU_PT_POINTLIST: return primitives;
    case GPU_PT_LINELIST: return primitives * 2;
    case GPU_PT_LINESTRIP: return primitives + 1;
    case GPU_PT_TRIANGLELIST: return primitives * 3;
    case GPU_PT_TRIANGLESTRIP:
    case GPU_PT_TRIANGLEFAN: return primitives + 2;
    default: return 0;
  }
}

AssetKey mesh_key(const MeshRowKey& key) { return AssetKey{key.ns, key.name}; }

Vec4 mesh_vec4(const float vec4[4]) { return Vec4{vec4[0], vec4[1], vec4[2], vec4[3]}; }

// Fills the slot's draw record from the row; false (the mesh stays unready)
// when the row, its formats, its streams or its indices do not check out.
bool mesh_prepare_slot(const AssetDatabase* db, const AdbTableRef& table, uint32_t row, MeshSlot* slot,
                       const uint8_t** index_bytes) {
  // Cleared first, so that each early return below leaves the row unchecked.
  slot->checked = false;
  const AdbSpan span = adb_table_column(*table.block, table.index, 0, row);
  MeshRowView v;
  if (!v.open(span.data, span.size)) return false;
  uint8_t strides[kMeshMaxStreams] = {};
  uint32_t stream_count = 0;
  const int format = mesh_format_of_key(db, mesh_key(v.h.format), strides, &stream_count);
  // The streams that the format uses must match the row's count, as the loops below index both by
  // the same number.
  if (format < 0 || stream_count != v.h.stream_count) return false;
  int depth_format = format;
  // A row without a depth format uses its drawn format in the depth pass.
  if (!v.h.depth_format.is_null()) depth_format = mesh_format_of_key(db, mesh_key(v.h.depth_format), nullptr, nullptr);
  if (depth_format < 0) return false;
  if (v.h.vertex_count == 0) return false;
  // Multiplied in 64 bits so that a large vertex count cannot wrap and pass: 100 vertices of
  // stride 32 need 3200 bytes in the stream.
  for (uint32_t s = 0; s < stream_count; ++s)
    if (uint64_t(v.h.vertex_count) * strides[s] > v.h.streams[s].bytes) return false;

  const uint32_t needed = mesh_vertices_per_primitives(v.h.primitive_type, v.h.primitive_count);
  if (needed == 0) return false;
  *index_bytes = nullptr;
  if (v.h.flags & kMeshIndexed) {
    // The index count must cover the primitives and may not exceed 65535.
    if (v.h.index_count < needed || v.h.index_count > 0xFFFFu) return false;
    const AssetRowHandle data_row = adb_find_typed(db, mesh_key(v.h.index_data), kRecordIndexData);
    const AdbSpan data = data_row ? adb_row_column_span(data_row, 0, db) : AdbSpan{};
    const uint8_t* indices = nullptr;
    uint32_t count = 0;
    if (!mesh_index_data(data.data, data.size, &indices, &count) || count != v.h.index_count) return false;
    // Each index must name an existing vertex, or the draw would read past the end of the vertex
    // streams.
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t index;
      std::memcpy(&index, indices + 2 * i, 2);
      if (index >= v.h.vertex_count) return false;
    }
    *index_bytes = indices;
  } else if (needed > v.h.vertex_count) {
    return false;
  }
  // A null key leaves the handle empty, but a key that names no row fails the whole mesh.
  for (uint32_t p = 0; p < 2; ++p) {
    slot->parameters[p] = {};
    if (v.h.parameters[p].is_null()) continue;
    slot->parameters[p] = adb_find_typed(db, mesh_key(v.h.parameters[p]), kRecordMeshParameters);
    if (!slot->parameters[p]) return false;
  }

  // The draw record is written only from here, after the last check, so a refused row leaves the
  // earlier contents of the record alone.
  MeshDrawData& d = slot->draw;
  d.primitive_count = v.h.primitive_count;
  // Other row flags, such as the one that keeps the scale, are used here and not passed on to the
  // draws.
  d.flags = v.h.flags & (kMeshIndexed | kMeshSkinKindBits);
  d.primitive_type = v.h.primitive_type;
  d.vertex_format = uint8_t(format);
  slot->depth_format = uint8_t(depth_format);
  float scale[4];
  std::memcpy(scale, v.h.decode_scale, sizeof scale);
  // Without the keep flag, lanes that are zero, negative or too small are raised to the floor.
  if (!(v.h.flags & kMeshKeepScale)) {
    for (float& lane : scale)
      if (!(lane >= kMeshScaleFloor)) lane = kMeshScaleFloor;  // NaN too
  }
  d.decode_scale = mesh_vec4(scale);
  d.decode_offset = mesh_vec4(v.h.decode_offset);
  d.sphere = mesh_vec4(v.h.sphere);
  d.box_offset = mesh_vec4(v.h.box_offset);
  d.box_scale = mesh_vec4(v.h.box_scale);
  // The record points into its own slot, so it sees the streams change as buffers come and go.
  d.streams = &slot->streams;
  for (uint32_t s = 0; s < stream_count; ++s) {
    slot->vertex_blocks[s] = StreamBlock{v.stream_bytes(s), v.h.vertex_count * strides[s]};
    slot->streams.streams[s].stride = strides[s];
    slot->streams.streams[s].offset = 0;
  }
  slot->streams.count = 0;  // until the buffers exist
  // Without indices the pointer is null; the block is then never read, as the index buffer is made
  // only for indexed meshes.
  slot->index_block = StreamBlock{*index_bytes, v.h.index_count * 2};
  slot->checked_row = span.data;
  slot->checked = true;
  return true;
}

// Each buffer is filled at once by the same reader that it is given for later refills. On failure
// the buffers made so far stay in the slot, and the caller must release them.
bool mesh_create_buffers(MeshSlot* slot, uint32_t stream_count, bool indexed) {
  for (uint32_t s = 0; s < stream_count; ++s) {
    GpuBuffer* b = gfx_create_vertex_buffer(slot->vertex_blocks[s].size, gfx_stream_read, &slot->vertex_blocks[s]);
    slot->streams.streams[s].buffer = b;
    if (!b || !b->vertices) return false;
    gfx_stream_read(b, &slot->vertex_blocks[s]);
  }
  if (indexed) {
    // The block's size is in bytes and the buffer is sized in 16-bit indices, hence the half.
    GpuBuffer* b = gfx_create_index_buffer(slot->index_block.size / 2, gfx_stream_read, &slot->index_block);
    slot->draw.index_buffer = b;
    if (!b || !b->indices) return false;
    gfx_stream_read(b, &slot->index_block);
  }
  // Set last, so that the record shows no streams until all the buffers exist.
  slot->streams.count = uint8_t(stream_count);
  return true;
}

// Type 11: each row's element list registered as a renderer format, so that
// its declarations exist before the meshes that use it.
void vertex_format_refresh(RecordTypeDescriptor*, const AdbTableRef& table, uint32_t first, uint32_t span,
                           const uint32_t* skip) {
  adb_each_row_in_span(table, first, span, skip, [&](uint32_t row) {
    const AdbSpan value = adb_table_column(*table.block, table.index, 0, row);
    const uint8_t* bytes = nullptr;
    uint32_t n = 0;
    // An invalid list is skipped here, and a mesh that names it fails its own check.
    if (!mesh_format_elements(value.data, value.size, &bytes, &n)) return;
    VertexElementCompact elements[kMeshFormatMaxElements];
    std::memcpy(elements, bytes, n * sizeof(VertexElementCompact));
    // The id is not kept: a mesh registers the same list through its format key and takes the id
    // from that call.
    gfx_register_vertex_format(elements, int(n));
  });
}

// Type 14, once per table: the rows are numbered with running mesh ids and,
// where their data is present, their draw records prepared.
void mesh_table_loaded(RecordTypeDescriptor*, AssetDatabase* db, const AdbTableRef& table) {
  // A table that already has numbers keeps them, so its mesh ids do not change.
  if (g_mesh_numbering.find(table) || g_mesh_numbering.full()) return;
  const TableRowNumbering::Range& range = g_mesh_numbering.add(table);
  for (uint32_t r = 0; r < range.rows; ++r) {
    MeshSlot* slot = mesh_slot(table, r);
    // Numbers rise with the row, so once one is past the last slot the rest are too.
    if (!slot) break;
    // Set apart from the checks, so a row that fails them still has its id: base 100 and row 5
    // give 105.
    slot->draw.mesh_id = uint16_t(range.base + r);
    const uint8_t* indices = nullptr;
    // The result is dropped because a row that fails now, perhaps for want of data, is checked
    // again by mesh_create.
    mesh_prepare_slot(db, table, r, slot, &indices);
  }
}

// Rows became ready: the checked row's buffers, or an unready mesh.
void mesh_create(RecordTypeDescriptor*, AssetDatabase* db, const AdbTableRef& table, uint32_t first, uint32_t span,
                 const uint32_t* skip) {
  adb_each_row_in_span(table, first, span, skip, [&](uint32_t red) {
    MeshSlot* slot = mesh_slot(table, red);
    if (!slot) return;
    const AdbSpan row = adb_table_column(*table.block, table.index, 0, red);
    // Rows checked when their table loaded, still in the same bytes, are
    // not checked again; any other row is.
    const bool known = slot->checked && !slot->ready && slot->checked_row == row.data && row.data;
    // Gives back the buffers of a slot that was already ready. It also clears the checked mark,
    // which is why known is worked out before it.
    mesh_release_slot(slot);
    const uint8_t* indices = nullptr;
    if (known) {
      // The release leaves the formats, blocks and draw fields in place, so restoring the mark is
      // enough to use them again.
      slot->checked = true;
    } else if (!mesh_prepare_slot(db, table, red, slot, &indices)) {
      return;
    }
    MeshRowView v;
    // The result needs no test, as these same bytes have already opened in mesh_prepare_slot, now
    // or when the table loaded.
    v.open(row.data, row.size);
    if (!mesh_create_buffers(slot, v.h.stream_count, (v.h.flags & kMeshIndexed) != 0)) {
      mesh_release_slot(slot);
      return;
    }
    // Set after the last buffer, so gfx_find_mesh_geometry never returns a half-built mesh.
    slot->ready = true;
  });
}

// Rows whose readiness changed: the ones that were ready give their buffers back.
void mesh_recreate(RecordTypeDescriptor*, AssetDatabase*, const AdbTableRef& table, uint32_t first, uint32_t span,
                   const uint32_t* skip) {
  adb_each_row_in_span(table, first, span, skip, [&](uint32_t row) {
    MeshSlot* slot = mesh_slot(table, row);
    // A slot that is checked but not ready is left alone, so mesh_create can still skip its second
    // check.
    if (slot && slot->ready) mesh_release_slot(slot);
  });
}

// What a mesh needs: its two formats, its index data and its parameter lists.
constexpr uint32_t kMeshRowKeys = 5;
void mesh_row_keys(const AdbSpan& value, RowKeySink* sink) {
  MeshRowView v;
  if (!v.open(value.data, value.size)) return;
  // This list must not outgrow kMeshRowKeys, the number that the counting hooks use for each row.
  // Null keys are left out, so a row may add fewer.
  for (const MeshRowKey& k : {v.h.format, v.h.depth_format, v.h.index_data, v.h.parameters[0], v.h.parameters[1]})
    if (!k.is_null()) sink->add(mesh_key(k));
}

const RecordTypeHooks kVertexFormatOwner{.refresh = vertex_format_refresh};

const RecordTypeHooks kMeshOwner{.table_loaded = mesh_table_loaded,
                                 .create = mesh_create,
                                 .recreate = mesh_recreate,
                                 .count_refs_a = adb_count_refs_per_row<kMeshRowKeys>,
                                 .count_refs_b = adb_count_refs_per_row<kMeshRowKeys>,
                                 .gather_refs_a = adb_gather_refs_with<mesh_row_keys>,
                                 .gather_refs_b = adb_gather_refs_with<mesh_row_keys>};

}  // namespace

const RecordTypeOwner kMeshRecordOwners[2] = {
    {kRecordVertexFormat, &kVertexFormatOwner},
    {kRecordMesh, &kMeshOwner},
};

const MeshDrawData* gfx_mesh_row_geometry(const AssetDatabase* db, AssetRowHandle row, bool* ready) {
  *ready = false;
  const AdbTableRef table = adb_row_table_ref(db, row);
  if (!table.record) return nullptr;
  const MeshSlot* slot = mesh_slot(table, row.row());
  // A row past the last slot has no record at all, unlike an unready one, whose record is returned
  // with ready false.
  if (!slot) return nullptr;
  *ready = slot->ready;
  return &slot->draw;
}

const MeshDrawData* gfx_find_mesh_geometry(const uint8_t* geometry_key) {
  if (!geometry_key) return nullptr;
  AssetKey key;
  std::memcpy(&key, geometry_key, sizeof key);
  const AssetRowHandle row = adb_find_typed(&g_global_db, key, kRecordMesh);
  bool ready = false;
  const MeshDrawData* d = row ? gfx_mesh_row_geometry(&g_global_db, row, &ready) : nullptr;
  // An unready mesh is reported as null, so callers cannot tell it from an unknown key.
  return ready ? d : nullptr;
}

const MeshDrawData* gfx_checked_mesh_of_geometry(const uint8_t* geometry_key) {
  uint8_t format, depth_format;
  // Called only to learn whether the row has passed its checks; the formats themselves are not
  // used.
  if (!gfx_mesh_formats_of_geometry(geometry_key, &format, &depth_format)) return nullptr;
  AssetKey key;
  std::memcpy(&key, geometry_key, sizeof key);
  const AssetRowHandle row = adb_find_typed(&g_global_db, key, kRecordMesh);
  const AdbTableRef table = adb_row_table_ref(&g_global_db, row);
  const MeshSlot* slot = table.record ? mesh_slot(table, row.row()) : nullptr;
  return slot ? &slot->draw : nullptr;
}

bool gfx_mesh_formats_of_geometry(const uint8_t* geometry_key, uint8_t* format, uint8_t* depth_format) {
  if (!geometry_key) return false;
  AssetKey key;
  std::memcpy(&key, geometry_key, sizeof key);
  const AssetRowHandle row = adb_find_typed(&g_global_db, key, kRecordMesh);
  const AdbTableRef table = row ? adb_row_table_ref(&g_global_db, row) : AdbTableRef{};
  const MeshSlot* slot = table.record ? mesh_slot(table, row.row()) : nullptr;
  // Asks for checked and not ready, so that the model binding can build keys and warm declarations
  // before the buffers exist.
  if (!slot || !slot->checked) return false;
  *format = slot->draw.vertex_format;
  *depth_format = slot->depth_format;
  return true;
}

uint32_t gfx_count_ready_meshes() {
  uint32_t n = 0;
  // Numbers can run past the slots, so the loop stops at whichever ends first.
  for (uint32_t i = 0; i < g_mesh_numbering.numbered && i < kMeshRecordSlots; ++i) n += g_mesh_slots[i].ready;
  return n;
}

void gfx_reset_mesh_records() {
  // The buffers must be released before the slots are zeroed, or their pointers would be lost.
  for (uint32_t i = 0; i < g_mesh_numbering.numbered && i < kMeshRecordSlots; ++i) mesh_release_slot(&g_mesh_slots[i]);
  std::memset(static_cast<void*>(g_mesh_slots), 0, sizeof g_mesh_slots);
  g_mesh_numbering.clear();
}
