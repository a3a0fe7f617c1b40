// Writers of the archive ("kelvo.wad") and of asset database blocks
// (".adb"), byte for byte in the formats the engine mounts and loads, and
// the reader of the text description that the adb_writer tool compiles.
// Tests build their fixtures with the same code.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "data/database/asset_key.h"

using Bytes = std::vector<uint8_t>;

// ---- Archive ----------------------------------------------------------------

struct WadChunk {
  uint8_t flags = 0;  // 1 streamed, 2 stays in the archive
  uint8_t kind = 0;   // 1 texture chunk
  uint8_t kind2 = 0;
  uint16_t alignment = 16;    // in memory
  uint32_t extra_memory = 0;  // bytes reserved beyond the stored bytes
};

struct WadFile {
  std::string path;  // absolute, "/"-separated
  Bytes data;
  uint32_t chunk = 0;
  uint32_t alignment = 16;  // of the data inside its chunk
};

struct WadSource {
  std::vector<WadChunk> chunks;
  std::vector<WadFile> files;
  std::vector<std::string> dirs;  // directories that exist even without files
};

// Where the writer put things, for tests that patch an image.
struct WadLayout {
  uint32_t block_size = 0;
  uint32_t entry_offset = 0;
  uint32_t chunk_offset = 0;
  std::vector<std::string> entry_paths;  // in entry order; "/" for the root
  std::vector<uint32_t> chunk_file_offsets;
  std::vector<uint32_t> file_data_offsets;  // per WadFile, inside its chunk
};

// The archive image: the directory block (entries in tree order, children
// in the order their paths first appear) followed by the chunks' data. False
// with a message when the source cannot be written (bad path, a name that is
// both a file and a directory, a chunk index out of range, too many entries,
// names that overflow the block's size bound).
bool wad_write(const WadSource& source, Bytes* out, std::string* error, WadLayout* layout = nullptr);

// Index of the entry with this path in a layout, or -1.
int wad_entry_index(const WadLayout& layout, const std::string& path);

// ---- Database block -----------------------------------------------------------

struct AdbColumnSource {
  enum Kind : uint8_t { kFixed, kOffsets, kPerRow } kind = kFixed;
  uint32_t ref = 0;     // fixed and offsets: the file reference
  uint32_t data = 0;    // fixed: offset of row 0 inside the reference
  uint32_t stride = 0;  // fixed
  std::vector<uint32_t> offsets;   // offsets: rows + 1; per row: rows
  std::vector<uint16_t> row_refs;  // per row
};

struct AdbTableSource {
  uint32_t type_hash = 0;
  std::vector<AssetKey> keys;  // one per row
  std::vector<AdbColumnSource> columns;
  std::vector<uint16_t> groups;        // row group range entries; empty: none
  std::vector<uint16_t> name_indices;  // per row; empty: none
  std::vector<uint32_t> row_words;     // per row; empty: none
};

struct AdbNameSource {
  uint32_t hash = 0;
  Bytes value;
};

struct AdbSource {
  std::vector<AdbNameSource> names;
  std::vector<AdbTableSource> tables;
  std::vector<std::string> refs;  // paths from "/ad", or absolute
};

// The block: header, name records, tables, file references, then each
// table's arrays, the name values (at 16-byte boundaries) and the paths.
// False with a message when counts do not fit or per-row arrays have the
// wrong length.
bool adb_write(const AdbSource& source, Bytes* out, std::string* error);

// Column helpers. Rows' data is appended to `file` (the bytes of the file
// that reference `ref` names), each row at `alignment`.
AdbColumnSource adb_fixed_column(uint32_t ref, uint32_t data, uint32_t stride);
// Rows padded to `stride` bytes, one after another.
AdbColumnSource adb_pack_fixed(uint32_t ref, Bytes* file, const std::vector<Bytes>& rows, uint32_t stride,
                             uint32_t alignment = 16);
// Rows one after another, with an offset array (rows + 1 entries).
AdbColumnSource adb_pack_offsets(uint32_t ref, Bytes* file, const std::vector<Bytes>& rows, uint32_t alignment = 16);
AdbColumnSource adb_per_row_column(std::vector<uint16_t> refs, std::vector<uint32_t> offsets);

// Little-endian appends for building values.
void put_u8(Bytes* bytes, uint8_t value);
void put_u16(Bytes* bytes, uint16_t value);
void put_u32(Bytes* bytes, uint32_t value);
void put_f32(Bytes* bytes, float value);
void put_key(Bytes* bytes, AssetKey key);
void put_align(Bytes* bytes, uint32_t alignment);
Bytes key_bytes(AssetKey key);

// ---- Text description -------------------------------------------------------

// Reads a description (the format is documented in tools/adb_writer/main.cpp)
// into an archive source; databases become files of it. `base_dir` resolves
// "file:" values. False with "line N: message".
// Where "generated:NAME" values are read from (the build's output of the
// other content tools); empty: such values are refused.
void wad_set_generated_dir(const std::string& dir);
bool wad_parse_description(const std::string& text, const std::string& base_dir, WadSource* out, std::string* error);

// ---- Model rows (record type 15) ----------------------------------------------

// A model as the writer takes it; the layout it becomes is in
// src/data_tables/render/model_row.h.
struct ModelSourceMaterial {
  uint32_t word0 = 0, word1 = 0;
  uint8_t value_a = 0;
  uint8_t render_layer = 0;
  uint16_t asset_type = 0;
  uint8_t value_b = 0;
  uint16_t value16 = 0;
  uint32_t word = 0;
  AssetKey key{};
};

struct ModelSourceLevel {
  uint16_t first_node = 0, end_node = 0, first_group = 0, end_group = 0;
};

struct ModelSourceBone {
  uint16_t node = 0;
  float centre[3] = {0, 0, 0};
  float half[3] = {0, 0, 0};
};

struct ModelSourceLightGroup {
  uint16_t first_part = 0, end_part = 0;
  uint32_t table = 0;
};

struct ModelSource {
  uint16_t node_base = 0;
  std::vector<std::array<float, 12>> nodes;  // rest-pose local matrices, row by row
  std::vector<uint16_t> parents;             // per node: 0 a root, k node k - 1
  std::vector<uint32_t> node_names;          // per node its name hash, or empty: no names stored
  std::vector<ModelSourceLevel> levels;      // at most 4
  std::vector<std::pair<uint16_t, uint16_t>> groups;  // {tag, first part}
  struct Part {
    uint16_t node = 0, material = 0, geometry = 0;
    int16_t skin = -1;
    uint32_t value = 0;
  };
  std::vector<Part> parts;
  std::vector<AssetKey> geometry;
  std::vector<ModelSourceMaterial> materials;
  std::vector<ModelSourceLightGroup> light_groups;
  std::vector<ModelSourceBone> bones;
  bool has_bound = false;               // write the bounding sphere
  std::array<float, 4> bound = {};      // centre x, y, z, radius (model space)
};

// The row's bytes (a multiple of 16 long). False with a message when a count
// does not fit its field or an index points outside its table.
bool model_row_write(const ModelSource& source, Bytes* out, std::string* error);
// The same without the index checks, for fixtures of bad rows.
Bytes model_row_bytes_unchecked(const ModelSource& source);

// ---- Mesh rows (record types 10-14) ------------------------------------------

// The layouts are in src/data_tables/render/mesh_rows.h.
struct MeshFormatElement {
  uint8_t type = 0;    // GpuDeclType
  uint8_t stride = 0;  // of the element's stream
  uint8_t stream = 0;
  uint8_t offset = 0;
  uint8_t kind = 0;  // VTX_*
  uint8_t usage_index = 0;
};

struct MeshSource {
  uint8_t flags = 0;  // kMeshIndexed, kMeshKeepScale
  uint8_t primitive_type = 4;
  uint16_t primitive_count = 0;
  uint32_t vertex_count = 0;
  uint32_t index_count = 0;
  AssetKey format{}, depth_format{}, index_data{};
  AssetKey parameters[2] = {};
  std::array<float, 4> decode_scale{1, 1, 1, 1}, decode_offset{0, 0, 0, 0}, sphere{0, 0, 0, 0};
  std::array<float, 4> box_offset{0, 0, 0, 0}, box_scale{0, 0, 0, 0};
  std::vector<Bytes> streams;  // each stream's vertices, 1 or 2
};

// A vertex-format row of 1 to 8 elements; false with a message otherwise.
bool mesh_format_row_write(const std::vector<MeshFormatElement>& elements, Bytes* out, std::string* error);
// An index-data row.
Bytes index_data_row_bytes(const std::vector<uint16_t>& indices);
// A material instance row naming the material asset `asset`.
Bytes material_instance_row_bytes(AssetKey asset);
// The mesh row (a multiple of 16 long, streams at 16-byte boundaries). False
// with a message when the stream count or a count does not fit its field.
bool mesh_row_write(const MeshSource& source, Bytes* out, std::string* error);
// The same without checks, for fixtures of bad rows.
Bytes mesh_row_bytes_unchecked(const MeshSource& source);

// ---- Material rows (record types 47, 50, 160, 164) and the scroll-layer
// override (103) ---------------------------------------------------------------

// The layouts are in src/data_tables/render/material_rows.h.
struct LitMaterialSource {
  AssetKey ambient_map{}, colour_map{}, normal_map{}, reflection_texture{}, specular_map{};
  float reflection_x = 0, reflection_y = 0, reflection_z = 0;
  uint32_t specular_rgba = 0;
  float specular_power = 1;
  int8_t reflection_mode = -1;
};
struct RimMaterialSource {
  AssetKey ambient_map{}, colour_map{}, normal_map{}, specular_map{};
  uint32_t specular_rgba = 0;
  float specular_power = 1;
};
struct FabricMaterialSource {
  AssetKey colour_map{};
  float float08 = 0;
  uint32_t sheen_rgba = 0;
  float sheen_intensity = 0, float14 = 0;
  uint32_t word18 = 0;
  float divisor = 1;
  uint32_t word20 = 0;
  float float24 = 0, float28 = 0;
};
struct UnlitMaterialSource {
  AssetKey colour_map{};
  bool colour = true;  // false: the fog colour alone
};
// One layer's settings of an override; unset values are written as -1000.
struct ScrollOverrideSource {
  AssetKey texture{};
  std::array<float, 7> values{-1000, -1000, -1000, -1000, -1000, -1000, -1000};  // u, v scale; u, v speed; x, y, z
};

Bytes lit_material_row_bytes(const LitMaterialSource& material);
Bytes rim_material_row_bytes(const RimMaterialSource& material);
Bytes fabric_material_row_bytes(const FabricMaterialSource& material);
Bytes unlit_material_row_bytes(const UnlitMaterialSource& material);
// The override asset: layer 0's settings go in its second row.
Bytes scroll_override_bytes(const ScrollOverrideSource& layer0, const ScrollOverrideSource& layer1);

// ---- Effect rows: timed entries (type 70), item sets (type 24) and the
// placed point blocks of scene emitter rows (types 94 and 113) ----------------

// A timed-entry row's column 0; the node index goes in the row's per-row word.
Bytes sequence_entry_row_bytes(uint8_t group, uint8_t time_bit);
// An item set: the count, the centre at 16, then the offsets and model keys
// (offsets and keys of equal length; at most 255 items are written).
Bytes item_set_row_bytes(const std::array<float, 4>& centre, const std::vector<std::array<float, 4>>& offsets,
                         const std::vector<uint32_t>& model_keys);
Bytes palette_point_block_bytes(float cone_angle, uint8_t colour_index);
Bytes colour_point_block_bytes(const std::array<uint8_t, 4>& colour, float cone_angle);
