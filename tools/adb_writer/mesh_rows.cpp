// Writers of the mesh records: vertex formats, index data, material
// instances and meshes, in the layouts of src/data_tables/render/mesh_rows.h.
#include <cstring>
#include <initializer_list>

#include "adb_writer.h"
#include "data_tables/render/mesh_rows.h"

// On failure only the error is set and the output keeps its old contents, because the bytes are
// built in a local buffer first.
bool mesh_format_row_write(const std::vector<MeshFormatElement>& elements, Bytes* out, std::string* error) {
  if (elements.empty() || elements.size() > kMeshFormatMaxElements) {
    *error = "vertex format: 1 to 8 elements";
    return false;
  }
  Bytes b;
  // A four-byte head, the element count and three zero bytes, comes before the six-byte elements.
  // One element makes 4 + 6 = 10 bytes, padded to 12; two make 16 and need no padding.
  put_u8(&b, uint8_t(elements.size()));
  put_u8(&b, 0);
  put_u16(&b, 0);
  for (const MeshFormatElement& e : elements)
    for (uint8_t v : {e.type, e.stride, e.stream, e.offset, e.kind, e.usage_index}) put_u8(&b, v);
  put_align(&b, 4);
  *out = b;
  return true;
}

Bytes index_data_row_bytes(const std::vector<uint16_t>& indices) {
  Bytes b;
  // The count is of indices, without the padding: three indices give 4 + 6 = 10 bytes, padded to
  // 12, with a count of 3. An empty list leaves just the zero count.
  put_u32(&b, uint32_t(indices.size()));
  for (uint16_t i : indices) put_u16(&b, i);
  put_align(&b, 4);
  return b;
}

Bytes material_instance_row_bytes(AssetKey asset) {
  Bytes b = key_bytes(asset);
  // The key stays at the front and the resize fills the remainder of the row with zeros.
  b.resize(kMaterialInstanceRowSize, 0);
  return b;
}

namespace {
MeshRowKey mesh_row_key(AssetKey key) { return MeshRowKey{key.ns, key.name}; }
}  // namespace

// Expects at most kMeshMaxStreams streams and checks nothing itself; mesh_row_write tests the
// source before calling it.
Bytes mesh_row_bytes_unchecked(const MeshSource& source) {
  MeshRowHeader h{};
  h.flags = source.flags;
  h.primitive_type = source.primitive_type;
  h.primitive_count = source.primitive_count;
  h.vertex_count = source.vertex_count;
  h.index_count = source.index_count;
  h.format = mesh_row_key(source.format);
  h.depth_format = mesh_row_key(source.depth_format);
  h.index_data = mesh_row_key(source.index_data);
  h.parameters[0] = mesh_row_key(source.parameters[0]);
  h.parameters[1] = mesh_row_key(source.parameters[1]);
  h.stream_count = uint8_t(source.streams.size());
  std::memcpy(h.decode_scale, source.decode_scale.data(), 16);
  std::memcpy(h.decode_offset, source.decode_offset.data(), 16);
  std::memcpy(h.sphere, source.sphere.data(), 16);
  std::memcpy(h.box_offset, source.box_offset.data(), 16);
  std::memcpy(h.box_scale, source.box_scale.data(), 16);
  // The header's room is reserved first because the stream offsets and the row size are known only
  // once the streams are appended.
  Bytes b(kMeshHeaderSize, 0);
  for (size_t s = 0; s < source.streams.size() && s < kMeshMaxStreams; ++s) {
    put_align(&b, 16);
    // Taken after the alignment and before the insert, so the offset counts from the row's start
    // and is a multiple of 16. A 20-byte stream is followed by the next one 32 bytes after its own
    // start.
    h.streams[s] = {uint32_t(b.size()), uint32_t(source.streams[s].size())};
    b.insert(b.end(), source.streams[s].begin(), source.streams[s].end());
  }
  put_align(&b, 16);
  h.row_size = uint32_t(b.size());
  // The header must be copied last: its stream entries and row_size, which includes the final
  // padding, are complete only here.
  std::memcpy(b.data(), &h, sizeof h);
  return b;
}

bool mesh_row_write(const MeshSource& source, Bytes* out, std::string* error) {
  if (source.streams.empty() || source.streams.size() > kMeshMaxStreams) {
    *error = "mesh: 1 or 2 vertex streams";
    return false;
  }
  if (source.vertex_count == 0 || source.primitive_count == 0) {
    *error = "mesh: no vertices or primitives";
    return false;
  }
  // The test runs one way: indices without the flag are refused, while the flag with an index
  // count of zero passes.
  if (!(source.flags & kMeshIndexed) && source.index_count) {
    *error = "mesh: indices without the indexed flag";
    return false;
  }
  *out = mesh_row_bytes_unchecked(source);
  return true;
}
