// The row layouts of the mesh records, shared by the model tool and the
// renderer's owners of those rows. Little-endian; every offset is from the
// start of the row and is checked against the row's bytes before use.
//
// Vertex format (record type 11):
//   0  u8 element count (1 to kMeshFormatMaxElements)   1..3 reserved
//   4  the elements, 6 bytes each: {type, stream stride, stream, offset,
//      kind, usage index}, as the renderer's compact vertex elements
//
// Index data (record type 13):
//   0  u32 index count, then the 16-bit indices
//
// Parameter list (record type 12): the material parameters a mesh passes
// on; the mesh owner only checks that the row exists.
//
// Mesh (record type 14):
//   0  u32 row size in bytes
//   4  u8  flags (kMeshIndexed, kMeshKeepScale)
//   5  u8  primitive type       6  u16 primitive count
//   8  u32 vertex count        12  u32 index count (0 unless indexed)
//  16  key of the vertex format (type 11)
//  24  key of the depth-pass vertex format (type 11; null: the same)
//  32  key of the index data (type 13; null unless indexed)
//  40  key of parameter list 0 (type 12; null: none)
//  48  key of parameter list 1 (type 12; null: none)
//  56  u8  stream count (1 to kMeshMaxStreams)  57..63 reserved
//  64  five Vec4s: decode scale, decode offset, sphere (centre, radius),
//      box offset, box scale
// 144  per stream {u32 offset of its vertices in the row, u32 bytes}
// 160  end of the header; vertices follow (16-aligned where the writer puts them)
//
// Material asset (record types 158, 161, 165-167: the materials that model
// parts draw with):
//   0  u32 word (lit meshes: lighting kind in the low byte, lighting slot in
//      the second; buildings: the colour, one byte a channel from red)
//   4  u32 material word 0     8  u32 material word 1
//  12  u32 pass kind (which passes the material draws in)
//  16  key of its texture reference (type 9), when it has one
// A shorter row reads zeros past its end.
//
// Material instance (record type 10):
//   0  key of the material asset the instance draws with
//   8  u16 the asset's record type (written when the row binds)
//  10..15 reserved
#pragma once
#include <cstdint>
#include <cstring>


constexpr uint32_t kMeshFormatHeaderSize = 4;
constexpr uint32_t kMeshFormatElementSize = 6;
constexpr uint32_t kMeshFormatMaxElements = 8;

constexpr uint32_t kMeshHeaderSize = 160;
constexpr uint32_t kMeshMaxStreams = 2;
constexpr uint8_t kMeshIndexed = 0x01;
constexpr uint8_t kMeshKeepScale = 0x04;  // the decode scale is not raised to the floor
// Vertex kind of a skinned mesh: bit 4 kind 1, else bit 3 kind 2, else 3.
constexpr uint8_t kMeshSkinKindBits = 0x18;
constexpr float kMeshScaleFloor = 1.0f / 128.0f;

constexpr uint32_t kIndexDataHeaderSize = 4;
constexpr uint32_t kMaterialInstanceRowSize = 16;

// An asset key as the rows store it: namespace hash, then name hash.
struct MeshRowKey {
  uint32_t ns;
  uint32_t name;
  bool is_null() const { return ns == 0 && name == 0; }
};

struct MeshRowHeader {
  uint32_t row_size;
  uint8_t flags;
  uint8_t primitive_type;
  uint16_t primitive_count;
  uint32_t vertex_count;
  uint32_t index_count;
  MeshRowKey format;
  MeshRowKey depth_format;
  MeshRowKey index_data;
  MeshRowKey parameters[2];
  uint8_t stream_count;
  uint8_t reserved[7];
  float decode_scale[4];
  float decode_offset[4];
  float sphere[4];
  float box_offset[4];
  float box_scale[4];
  struct Stream {
    uint32_t offset;
    uint32_t bytes;
  } streams[kMeshMaxStreams];
};
static_assert(sizeof(MeshRowHeader) == kMeshHeaderSize);

// Checked reading of a mesh row: the header fits the bytes it was given and
// the row's own size, and every stream's vertices lie inside the row.
// Whether the streams hold vertex_count vertices needs the format's strides
// and is the owner's check.
struct MeshRowView {
  const uint8_t* row = nullptr;
  MeshRowHeader h{};

  bool open(const uint8_t* data, uint32_t available) {
    row = nullptr;
    if (!data || available < kMeshHeaderSize) return false;
    std::memcpy(&h, data, sizeof h);
    if (h.row_size < kMeshHeaderSize || h.row_size > available) return false;
    if (h.stream_count == 0 || h.stream_count > kMeshMaxStreams) return false;
    for (uint32_t s = 0; s < h.stream_count; ++s) {
      const MeshRowHeader::Stream& st = h.streams[s];
      if (st.offset < kMeshHeaderSize || st.offset > h.row_size || st.bytes > h.row_size - st.offset) return false;
    }
    if ((h.flags & kMeshIndexed) == 0 && h.index_count != 0) return false;
    row = data;
    return true;
  }
  bool valid() const { return row != nullptr; }
  const uint8_t* stream_bytes(uint32_t stream) const { return row + h.streams[stream].offset; }
};

// The element list of a vertex-format row: false when the count is out of
// range or the elements do not fit the bytes.
inline bool mesh_format_elements(const uint8_t* data, uint32_t size, const uint8_t** elements, uint32_t* count) {
  if (!data || size < kMeshFormatHeaderSize) return false;
  const uint32_t n = data[0];
  if (n == 0 || n > kMeshFormatMaxElements || (size - kMeshFormatHeaderSize) / kMeshFormatElementSize < n) return false;
  *elements = data + kMeshFormatHeaderSize;
  *count = n;
  return true;
}

// The indices of an index-data row: false when the stated count does not fit.
inline bool mesh_index_data(const uint8_t* data, uint32_t size, const uint8_t** indices, uint32_t* count) {
  if (!data || size < kIndexDataHeaderSize) return false;
  uint32_t n;
  std::memcpy(&n, data, 4);
  if (n > (size - kIndexDataHeaderSize) / 2) return false;
  *indices = data + kIndexDataHeaderSize;
  *count = n;
  return true;
}

// Fields of a material asset row (zeros past the row's end).
struct MaterialAssetFields {
  uint32_t word = 0;
  uint32_t word0 = 0, word1 = 0;
  uint32_t pass_kind = 0;
  MeshRowKey texture{};
};
constexpr uint32_t kMaterialAssetRowSize = 24;

inline MaterialAssetFields material_asset_fields(const uint8_t* data, uint32_t size) {
  uint8_t bytes[kMaterialAssetRowSize] = {};
  if (data) std::memcpy(bytes, data, size < kMaterialAssetRowSize ? size : kMaterialAssetRowSize);
  MaterialAssetFields f;
  std::memcpy(&f.word, bytes, 4);
  std::memcpy(&f.word0, bytes + 4, 4);
  std::memcpy(&f.word1, bytes + 8, 4);
  std::memcpy(&f.pass_kind, bytes + 12, 4);
  std::memcpy(&f.texture, bytes + 16, 8);
  return f;
}
