/*
 * Builds three binary layouts from descriptions in memory: an archive with a directory and chunks,
 * a database block, and a model row. Each grows a byte vector, sets aside zeroed space for records
 * whose offsets are not known yet, appends the data and then writes the records over that space.
 * Offsets are taken from the vector's size as it grows, so the order of the appends is the layout.
 * The column packers add rows to a file's data and return the column that adb_write takes, so
 * packing has to be done before wad_write copies that file into its chunk.
 */
#include "tools/adb_writer/adb_writer.h"

#include <cstring>

#include "data/archive/dir.h"
#include "data/database/block.h"
#include "data_tables/render/model_row.h"

namespace {

// Rounds up to a multiple: 13 with alignment 16 gives 16, and 16 stays 16. Any alignment but 0
// works, since it divides and uses no bit mask.
uint32_t align_to(uint64_t value, uint32_t alignment) {
  return static_cast<uint32_t>((value + alignment - 1) / alignment * alignment);
}

// Grows with zeros and never shortens, so it does nothing where the data already reaches size.
void pad_to(Bytes* bytes, size_t size) {
  if (bytes->size() < size) bytes->resize(size, 0);
}

// Writes a record over bytes set aside earlier, growing the buffer if it ends too soon. The record
// is copied as it lies in memory, so T must be a plain struct with the layout of the format.
template <typename T>
void store(Bytes* bytes, size_t offset, const T& value) {
  pad_to(bytes, offset + sizeof(T));
  std::memcpy(bytes->data() + offset, &value, sizeof(T));
}

// Splits "/a/b" into a and b. A path must start with a slash and have no empty part, so "/",
// "a/b", "/a//b" and "/a/" are refused.
bool split_path(const std::string& path, std::vector<std::string>* parts) {
  parts->clear();
  if (path.size() < 2 || path[0] != '/') return false;
  size_t pos = 1;
  for (;;) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    if (end == pos) return false;
    parts->push_back(path.substr(pos, end - pos));
    if (end == path.size()) return true;
    pos = end + 1;
  }
}

// A file or directory of the archive's tree. Links are indices into the node vector, because
// pointers would break when it grows. The fields entry and end hold nothing useful until
// preorder() has run.
struct Node {
  std::string name;
  bool dir = true;
  // Index into the source's files; -1 for a directory.
  int file = -1;
  int parent = -1;
  std::vector<int> children;
  uint32_t entry = 0;
  uint32_t end = 0;  // entry after its subtree
  std::string path;
};

// Adds a path below the root, node 0, and creates the directories that lead to it. A failure can
// leave some of those behind, so the caller drops the whole tree.
bool insert(std::vector<Node>* nodes, const std::string& path, bool is_dir, int file, std::string* error) {
  std::vector<std::string> parts;
  if (!split_path(path, &parts)) {
    *error = "bad path \"" + path + "\"";
    return false;
  }
  int at = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    // All parts but the last have to be directories; the last is whatever the caller asks for.
    const bool want_dir = !last || is_dir;
    int found = -1;
    for (int c : (*nodes)[at].children)
      if ((*nodes)[c].name == parts[i]) found = c;
    if (found >= 0) {
      // A file cannot be entered like a directory or declared twice, nor take a directory's name.
      // A directory met again is simply entered, so naming it twice is allowed.
      if (!(*nodes)[found].dir || !want_dir) {
        if (last && is_dir && (*nodes)[found].dir) return true;
        *error = "\"" + path + "\" conflicts with an existing entry";
        return false;
      }
      at = found;
      continue;
    }
    Node n;
    n.name = parts[i];
    n.dir = want_dir;
    n.file = last ? file : -1;
    n.parent = at;
    // The root's path is left out of the join, or its children would begin with two slashes.
    n.path = ((*nodes)[at].path == "/" ? "" : (*nodes)[at].path) + "/" + parts[i];
    // This may move all the nodes, so the parent is looked up again by index below.
    nodes->push_back(n);
    const int index = static_cast<int>(nodes->size()) - 1;
    (*nodes)[at].children.push_back(index);
    at = index;
  }
  return true;
}

// Numbers a directory before its contents, so a subtree is one unbroken run of entries. For a root
// with directory a, holding x, and a file b, the order is root 0, a 1, x 2, b 3, and the end of a
// is 3, the entry of b.
void preorder(std::vector<Node>& nodes, int at, std::vector<int>* order) {
  nodes[at].entry = static_cast<uint32_t>(order->size());
  order->push_back(at);
  for (int c : nodes[at].children) preorder(nodes, c, order);
  nodes[at].end = static_cast<uint32_t>(order->size());
}

}  // namespace

void put_u8(Bytes* bytes, uint8_t value) { bytes->push_back(value); }
// Low byte first whatever the host: 0x1234 is written as 34 12.
void put_u16(Bytes* bytes, uint16_t value) {
  bytes->push_back(static_cast<uint8_t>(value));
  bytes->push_back(static_cast<uint8_t>(value >> 8));
}
void put_u32(Bytes* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<uint8_t>(value >> (8 * i)));
}
// Writes the bit pattern of the float, so the value comes back exactly.
void put_f32(Bytes* bytes, float value) {
  uint32_t u;
  std::memcpy(&u, &value, 4);
  put_u32(bytes, u);
}
void put_key(Bytes* bytes, AssetKey key) {
  put_u32(bytes, key.ns);
  put_u32(bytes, key.name);
}
// Alignments 0 and 1 add nothing, and the test also keeps a 0 away from the division in align_to.
void put_align(Bytes* bytes, uint32_t alignment) {
  if (alignment > 1) pad_to(bytes, align_to(bytes->size(), alignment));
}
Bytes key_bytes(AssetKey key) {
  Bytes b;
  put_key(&b, key);
  return b;
}

// Builds the tree, fills the chunks, lays out the directory block and then joins them. *out and
// *layout are left alone unless it succeeds; layout may be null.
bool wad_write(const WadSource& source, Bytes* out, std::string* error, WadLayout* layout) {
  // Node 0 is the root. Its parent of -1 sets it apart below.
  std::vector<Node> nodes(1);
  nodes[0].path = "/";
  for (const std::string& d : source.dirs)
    if (!insert(&nodes, d, true, -1, error)) return false;
  for (size_t i = 0; i < source.files.size(); ++i) {
    // Checked here because the chunk number is used as an index when the contents are gathered.
    if (source.files[i].chunk >= source.chunks.size()) {
      *error = "\"" + source.files[i].path + "\" names a chunk that does not exist";
      return false;
    }
    if (!insert(&nodes, source.files[i].path, false, static_cast<int>(i), error)) return false;
  }
  std::vector<int> order;
  preorder(nodes, 0, &order);
  const uint32_t entries = static_cast<uint32_t>(order.size());
  const uint32_t chunks = static_cast<uint32_t>(source.chunks.size());
  if (entries > kArchiveMaxEntries) {
    *error = "more than 1024 entries";
    return false;
  }
  // The root is always an entry, so entries is at least 1 and the subtraction cannot wrap.
  if (chunks > entries - 1) {
    *error = "more chunks than entries - 1";
    return false;
  }

  // The chunks' contents.
  std::vector<Bytes> contents(chunks);
  std::vector<uint32_t> data_offsets(source.files.size());
  for (size_t i = 0; i < source.files.size(); ++i) {
    const WadFile& f = source.files[i];
    Bytes& c = contents[f.chunk];
    // Files lie in their chunk in source order, aligned from the chunk's start. Chunks begin at
    // multiples of 16, so a larger alignment holds within the chunk but not for the position in
    // the archive.
    put_align(&c, f.alignment ? f.alignment : 1);
    data_offsets[i] = static_cast<uint32_t>(c.size());
    c.insert(c.end(), f.data.begin(), f.data.end());
  }

  // The directory block: header, entries, chunk records, names.
  const uint32_t entry_offset = kArchiveHeaderSize;
  const uint32_t chunk_offset = entry_offset + entries * kDirEntrySize;
  // The entries and chunk records are left as zeros, because they need the name offsets that the
  // loop below finds.
  Bytes block(chunk_offset + chunks * kChunkRecordSize, 0);
  std::vector<uint32_t> name_offsets(nodes.size(), 0);
  for (int n : order) {
    // The root has no name, and its name offset stays 0.
    if (n == 0) continue;
    name_offsets[n] = static_cast<uint32_t>(block.size());
    block.insert(block.end(), nodes[n].name.begin(), nodes[n].name.end());
    block.push_back(0);
  }
  put_align(&block, 4);
  const uint32_t block_size = static_cast<uint32_t>(block.size());
  // The room for the block grows with the number of entries, so a few long names can fail where
  // many short ones fit. The product is taken in 64 bits so that it cannot wrap.
  if (uint64_t(block_size) > uint64_t(kArchiveHeaderSize) * entries + kArchiveBlockSlack) {
    *error = "the names do not fit in the directory block";
    return false;
  }

  std::vector<uint32_t> chunk_file_offsets(chunks);
  uint64_t file_end = align_to(block_size, 16);
  for (uint32_t i = 0; i < chunks; ++i) {
    chunk_file_offsets[i] = static_cast<uint32_t>(file_end);
    file_end = align_to(file_end + contents[i].size(), 16);
  }
  if (file_end > 0xFFFFFFFFu) {
    *error = "the archive is larger than 4 GiB";
    return false;
  }

  // Stored now that the block's size is known.
  ArchiveHeader h{};
  h.magic = kArchiveMagic;
  h.version = kArchiveVersion;
  std::memcpy(h.platform, "WPC", 3);
  h.block_size = block_size;
  h.entry_offset = entry_offset;
  h.entry_count = entries;
  h.chunk_offset = chunk_offset;
  h.chunk_count = chunks;
  store(&block, 0, h);

  // Links between entries are byte offsets from the start of the block, not entry numbers.
  auto entry_at = [&](uint32_t index) { return entry_offset + index * kDirEntrySize; };
  for (uint32_t i = 0; i < entries; ++i) {
    const Node& n = nodes[order[i]];
    ArchiveEntry e{};
    e.name = name_offsets[order[i]];
    e.parent = n.parent < 0 ? 0 : entry_at(nodes[n.parent].entry);
    e.kind = n.dir ? kEntryDirectory : kEntryFile;
    // The last child of its parent. The root has no siblings and counts as last.
    const bool last = n.parent < 0 || nodes[n.parent].children.back() == order[i];
    e.flags = last ? kEntryLast : 0;
    if (n.dir) {
      e.count_or_data = static_cast<uint32_t>(n.children.size());
      // The next sibling comes after the whole subtree. A file has no subtree, so its sibling is
      // the very next entry and no link is written.
      e.next_sibling = last ? 0 : entry_at(n.end);
      // For the root this is the place just behind the last entry, where the chunk records begin.
      e.end_or_chunk = entry_at(n.end);
    } else {
      // Counted from the start of the file's chunk, so a reader has to add the chunk's own offset.
      e.count_or_data = data_offsets[n.file];
      e.end_or_chunk = source.files[n.file].chunk;
    }
    store(&block, entry_at(i), e);
  }
  for (uint32_t i = 0; i < chunks; ++i) {
    const WadChunk& w = source.chunks[i];
    ArchiveChunk c{};
    c.file_offset = chunk_file_offsets[i];
    c.stored_size = static_cast<uint32_t>(contents[i].size());
    // The extra memory is added to the size in memory alone; no bytes are stored for it.
    c.memory_size = c.stored_size + w.extra_memory;
    c.kind = w.kind;
    c.kind2 = w.kind2;
    c.flags = w.flags;
    c.alignment = w.alignment;
    store(&block, chunk_offset + i * kChunkRecordSize, c);
  }

  Bytes image = block;
  for (uint32_t i = 0; i < chunks; ++i) {
    // Fills the gap up to the offset already written in the chunk's record, so the two must agree.
    pad_to(&image, chunk_file_offsets[i]);
    image.insert(image.end(), contents[i].begin(), contents[i].end());
  }
  // Pads the last chunk as well, so the archive ends on a multiple of 16.
  pad_to(&image, static_cast<size_t>(file_end));
  *out = std::move(image);
  if (layout) {
    layout->block_size = block_size;
    layout->entry_offset = entry_offset;
    layout->chunk_offset = chunk_offset;
    layout->entry_paths.clear();
    // The paths follow the order of the entries, while file_data_offsets follows the order of
    // source.files.
    for (int n : order) layout->entry_paths.push_back(nodes[n].path);
    layout->chunk_file_offsets = chunk_file_offsets;
    layout->file_data_offsets = data_offsets;
  }
  return true;
}

// Gives the entry number, with "/" as entry 0, or -1 if the path is not in the archive.
int wad_entry_index(const WadLayout& layout, const std::string& path) {
  for (size_t i = 0; i < layout.entry_paths.size(); ++i)
    if (layout.entry_paths[i] == path) return static_cast<int>(i);
  return -1;
}

// Checks the source, sets aside the three record arrays, appends each table with its arrays, then
// the names and the reference paths, and stores the header last. *out is left alone on failure.
bool adb_write(const AdbSource& source, Bytes* out, std::string* error) {
  // The header keeps these counts in 16 bits.
  if (source.tables.size() > kAdbMaxTables || source.names.size() > 0xFFFF || source.refs.size() > 0xFFFF) {
    *error = "too many tables, names or references";
    return false;
  }
  for (const AdbTableSource& t : source.tables) {
    const size_t rows = t.keys.size();
    // A per-row array is either absent or has an entry for each row. 255 is the most that the
    // record's 8-bit column count can hold.
    if (rows > kAdbMaxRows || t.columns.size() > 255 || (!t.name_indices.empty() && t.name_indices.size() != rows) ||
        (!t.row_words.empty() && t.row_words.size() != rows)) {
      *error = "a table's rows, columns or per-row arrays do not fit";
      return false;
    }
    for (const AdbColumnSource& c : t.columns) {
      // An offset array has one entry more than there are rows, so the end of the last row is
      // known too. A fixed column has nothing that depends on the number of rows.
      bool ok = c.kind == AdbColumnSource::kFixed ||
                (c.kind == AdbColumnSource::kOffsets && c.offsets.size() == rows + 1) ||
                (c.kind == AdbColumnSource::kPerRow && c.offsets.size() == rows && c.row_refs.size() == rows);
      if (!ok) {
        *error = "a column's offsets do not match the table's rows";
        return false;
      }
    }
  }

  // The record arrays get their places before any data is appended, so their offsets are final
  // while their contents are filled in below.
  Bytes b(sizeof(AdbBlockHeader), 0);
  const uint32_t names_at = static_cast<uint32_t>(b.size());
  b.resize(b.size() + 8 * source.names.size());
  const uint32_t tables_at = static_cast<uint32_t>(b.size());
  b.resize(b.size() + sizeof(AdbTableRecord) * source.tables.size());
  const uint32_t refs_at = static_cast<uint32_t>(b.size());
  b.resize(b.size() + 8 * source.refs.size());

  for (size_t ti = 0; ti < source.tables.size(); ++ti) {
    const AdbTableSource& t = source.tables[ti];
    AdbTableRecord rec{};
    rec.type_hash = t.type_hash;
    rec.row_count = static_cast<uint32_t>(t.keys.size());
    rec.column_count = static_cast<uint8_t>(t.columns.size());
    // Taken just before the keys are appended, so it is where they start. The other offsets work
    // the same way.
    rec.keys = static_cast<uint32_t>(b.size());
    for (AssetKey k : t.keys) put_key(&b, k);
    rec.columns = static_cast<uint32_t>(b.size());
    // The table's column records lie side by side, so their space is taken before the first column
    // adds its own offsets.
    b.resize(b.size() + sizeof(AdbColumnRecord) * t.columns.size());
    for (size_t ci = 0; ci < t.columns.size(); ++ci) {
      const AdbColumnSource& c = t.columns[ci];
      AdbColumnRecord col{};
      if (c.kind == AdbColumnSource::kFixed) {
        // Here data is a position in the referenced file. For the other two kinds it is a position
        // in this block, where the offsets lie.
        col = AdbColumnRecord{c.data, c.stride, c.ref, kColumnFixedStride | kColumnOneRef};
      } else if (c.kind == AdbColumnSource::kOffsets) {
        col = AdbColumnRecord{static_cast<uint32_t>(b.size()), 0, c.ref, kColumnOneRef};
        for (uint32_t o : c.offsets) put_u32(&b, o);
      } else {
        // Neither flag is set for this kind, and ref is no longer a reference number but the place
        // of the 16-bit array of them.
        col.data = static_cast<uint32_t>(b.size());
        for (uint32_t o : c.offsets) put_u32(&b, o);
        col.ref = static_cast<uint32_t>(b.size());
        for (uint16_t r : c.row_refs) put_u16(&b, r);
        // An odd number of 16-bit values would leave the 32-bit data that follows off its
        // boundary.
        put_align(&b, 4);
      }
      store(&b, rec.columns + ci * sizeof(AdbColumnRecord), col);
    }
    // An absent array keeps offset 0. That cannot be mistaken for a real place, because the header
    // is there.
    if (!t.groups.empty()) {
      rec.groups = static_cast<uint32_t>(b.size());
      for (uint16_t g : t.groups) put_u16(&b, g);
      put_align(&b, 4);
    }
    if (!t.name_indices.empty()) {
      rec.name_indices = static_cast<uint32_t>(b.size());
      for (uint16_t n : t.name_indices) put_u16(&b, n);
      put_align(&b, 4);
    }
    if (!t.row_words.empty()) {
      rec.row_words = static_cast<uint32_t>(b.size());
      for (uint32_t w : t.row_words) put_u32(&b, w);
    }
    store(&b, tables_at + ti * sizeof(AdbTableRecord), rec);
  }
  for (size_t i = 0; i < source.names.size(); ++i) {
    // Each value starts on a multiple of 16, and the record is made after the padding so that it
    // points at the value itself. Its length is not stored.
    put_align(&b, 16);
    AdbNameRecord rec{source.names[i].hash, static_cast<uint32_t>(b.size())};
    b.insert(b.end(), source.names[i].value.begin(), source.names[i].value.end());
    store(&b, names_at + i * 8, rec);
  }
  for (size_t i = 0; i < source.refs.size(); ++i) {
    AdbFileRefRecord rec{static_cast<uint32_t>(b.size()), 0};
    b.insert(b.end(), source.refs[i].begin(), source.refs[i].end());
    // The path's length is not stored either, so a zero ends it.
    b.push_back(0);
    store(&b, refs_at + i * 8, rec);
  }
  put_align(&b, 16);

  AdbBlockHeader h{};
  h.names = names_at;
  h.tables = tables_at;
  h.file_refs = refs_at;
  h.name_count = static_cast<uint16_t>(source.names.size());
  h.table_count = static_cast<uint16_t>(source.tables.size());
  h.file_ref_count = static_cast<uint16_t>(source.refs.size());
  h.extra = 0;
  store(&b, 0, h);
  *out = std::move(b);
  return true;
}

AdbColumnSource adb_fixed_column(uint32_t ref, uint32_t data, uint32_t stride) {
  AdbColumnSource c;
  c.kind = AdbColumnSource::kFixed;
  c.ref = ref;
  c.data = data;
  c.stride = stride;
  return c;
}

// Appends the rows to *file at equal distances, so row i starts at data + i * stride. With stride
// 8 and a start at 16, rows of 5 and 8 bytes lie at 16 and 24.
AdbColumnSource adb_pack_fixed(uint32_t ref, Bytes* file, const std::vector<Bytes>& rows, uint32_t stride,
                             uint32_t alignment) {
  put_align(file, alignment ? alignment : 1);
  AdbColumnSource c = adb_fixed_column(ref, static_cast<uint32_t>(file->size()), stride);
  for (const Bytes& row : rows) {
    const size_t at = file->size();
    // A row longer than the stride is cut, as it would otherwise run into the next one.
    file->insert(file->end(), row.begin(), row.begin() + (row.size() < stride ? row.size() : stride));
    // Measured from the row's own start, so an empty row still takes a full stride.
    pad_to(file, at + stride);
  }
  return c;
}

// Appends rows of any length and notes where each starts. Rows of 5 and 3 bytes with alignment 4
// in an empty file give offsets 0, 8, 11. The difference between two offsets therefore includes
// padding: 8 for the first row, not 5.
AdbColumnSource adb_pack_offsets(uint32_t ref, Bytes* file, const std::vector<Bytes>& rows, uint32_t alignment) {
  AdbColumnSource c;
  c.kind = AdbColumnSource::kOffsets;
  c.ref = ref;
  for (const Bytes& row : rows) {
    put_align(file, alignment ? alignment : 1);
    c.offsets.push_back(static_cast<uint32_t>(file->size()));
    file->insert(file->end(), row.begin(), row.end());
  }
  // The closing offset, which is the end of the last row. It is there even with no rows, as
  // adb_write asks for rows + 1.
  c.offsets.push_back(static_cast<uint32_t>(file->size()));
  return c;
}

// The two arrays are matched by position: entry i of each belongs to row i. adb_write checks that
// both are as long as the table.
AdbColumnSource adb_per_row_column(std::vector<uint16_t> refs, std::vector<uint32_t> offsets) {
  AdbColumnSource c;
  c.kind = AdbColumnSource::kPerRow;
  c.row_refs = std::move(refs);
  c.offsets = std::move(offsets);
  return c;
}

// ---- Model rows ---------------------------------------------------------------

Bytes model_row_bytes_unchecked(const ModelSource& source) {
  // Space for the header, which is filled in along the way and copied here at the end. Nothing is
  // checked in this function and the counts are simply narrowed; model_row_write does the checks
  // before it calls.
  Bytes b(kModelHeaderSize, 0);
  ModelHeader h{};
  h.node_count = static_cast<uint16_t>(source.nodes.size());
  h.group_count = static_cast<uint16_t>(source.groups.size());
  h.part_count = static_cast<uint16_t>(source.parts.size());
  h.geometry_count = static_cast<uint16_t>(source.geometry.size());
  h.material_count = static_cast<uint16_t>(source.materials.size());
  h.bone_count = static_cast<uint16_t>(source.bones.size());
  h.level_count = static_cast<uint8_t>(source.levels.size());
  h.light_group_count = static_cast<uint8_t>(source.light_groups.size());
  h.node_base = source.node_base;
  for (size_t l = 0; l < source.levels.size() && l < kModelMaxLevels; ++l)
    h.levels[l] = {source.levels[l].first_node, source.levels[l].end_node, source.levels[l].first_group, source.levels[l].end_group};
  // Aligns the row and gives the place where the next table starts. It has to be called right
  // before that table's first byte is appended.
  auto table = [&](uint32_t alignment) {
    put_align(&b, alignment);
    return static_cast<uint32_t>(b.size());
  };
  h.nodes = table(16);
  for (const auto& n : source.nodes)
    for (float f : n) put_f32(&b, f);
  h.parents = table(2);
  // There is one entry per node even if the source gives no parents; the missing ones are written
  // as 0.
  for (size_t i = 0; i < source.nodes.size(); ++i) put_u16(&b, i < source.parents.size() ? source.parents[i] : 0);
  h.groups = table(4);
  for (const auto& g : source.groups) {
    put_u16(&b, g.first);
    put_u16(&b, g.second);
  }
  h.parts = table(4);
  for (const auto& p : source.parts) {
    put_u16(&b, p.node);
    put_u16(&b, p.material);
    put_u16(&b, p.geometry);
    put_u16(&b, static_cast<uint16_t>(p.skin));
    put_u32(&b, p.value);
  }
  h.geometry_keys = table(4);
  for (AssetKey k : source.geometry) put_key(&b, k);
  h.materials = table(4);
  // Each record takes 24 bytes; the zeros keep the 16-bit and 32-bit fields on their boundaries
  // and fill out the end.
  for (const auto& t : source.materials) {
    put_u32(&b, t.word0);
    put_u32(&b, t.word1);
    put_u8(&b, t.value_a);
    put_u8(&b, t.render_layer);
    put_u16(&b, t.asset_type);
    put_u8(&b, t.value_b);
    put_u8(&b, 0);
    put_u16(&b, t.value16);
    put_u32(&b, t.word);
    put_u32(&b, 0);
  }
  h.material_keys = table(4);
  // The keys form a table of their own in the same order, so material i has its record and its key
  // at index i.
  for (const auto& t : source.materials) put_key(&b, t.key);
  h.light_groups = table(4);
  for (const auto& g : source.light_groups) {
    put_u16(&b, g.first_part);
    put_u16(&b, g.end_part);
    put_u32(&b, g.table);
  }
  h.bones = table(4);
  for (const auto& bone : source.bones) {
    put_u16(&b, bone.node);
    // Brings the floats that follow to a multiple of four.
    put_u16(&b, 0);
    for (float f : bone.centre) put_f32(&b, f);
    for (float f : bone.half) put_f32(&b, f);
    put_u32(&b, 0);
  }
  if (!source.node_names.empty() || source.has_bound) {
    // The names' table, the sphere, then the trailer as the row's last eight
    // bytes.
    uint32_t names = 0;
    if (!source.node_names.empty()) {
      names = table(4);
      for (size_t i = 0; i < source.nodes.size(); ++i) put_u32(&b, i < source.node_names.size() ? source.node_names[i] : 0);
    }
    // The padding goes in front of the sphere and trailer, so that they end exactly on a multiple
    // of 16. With no sphere and 100 bytes so far, 4 zeros bring the row to 104 and the 8 bytes of
    // the trailer to 112. Padding added after the trailer would mean it was no longer last.
    const uint32_t tail = kModelNodeNamesTrailer + (source.has_bound ? kModelBoundSize : 0);
    while ((b.size() + tail) % 16 != 0) put_u8(&b, 0);
    if (source.has_bound)
      for (float f : source.bound) put_f32(&b, f);
    put_u32(&b, names);
    // The tag tells the two forms apart: with a sphere in front of the trailer or without.
    put_u32(&b, source.has_bound ? kModelNamesBoundTag : kModelNodeNamesTag);
  }
  put_align(&b, 16);
  // Taken after the last padding, so the row size is a multiple of 16.
  h.row_size = static_cast<uint32_t>(b.size());
  std::memcpy(b.data(), &h, sizeof h);
  return b;
}

// Checks the source and writes the row if all is well. A failure gives the reason and leaves *out
// as it was.
bool model_row_write(const ModelSource& source, Bytes* out, std::string* error) {
  auto fail = [&](const std::string& message) {
    *error = "model: " + message;
    return false;
  };
  // The header's counts and the indices in the records have 16 bits; the light groups' count has
  // 8, hence its smaller limit.
  const size_t limit = 0xFFFF;
  if (source.nodes.size() > limit || source.groups.size() > limit || source.parts.size() > limit || source.geometry.size() > limit ||
      source.materials.size() > limit || source.bones.size() > limit || source.light_groups.size() > 0xFF)
    return fail("a table has too many entries");
  if (source.levels.size() > kModelMaxLevels) return fail("more than 4 levels of detail");
  if (!source.parents.empty() && source.parents.size() != source.nodes.size()) return fail("one parent per node");
  if (!source.node_names.empty() && source.node_names.size() != source.nodes.size()) return fail("one name per node");
  // A node may name itself, as node 0 does with parent 0, but not a later node. Going through the
  // nodes in order therefore meets a parent before its children.
  for (size_t i = 0; i < source.parents.size(); ++i)
    if (source.parents[i] > i) return fail("node " + std::to_string(i) + " has a parent that does not precede it");
  // The ranges exclude their end, so an end equal to the table's size is fine and an empty range
  // is allowed.
  for (const auto& l : source.levels)
    if (l.first_node > l.end_node || l.end_node > source.nodes.size() || l.first_group > l.end_group ||
        l.end_group > source.groups.size())
      return fail("a level's range lies outside its table");
  // A group that starts at the number of parts, or where the previous one starts, is accepted;
  // starts may repeat but not go back.
  for (size_t g = 0; g < source.groups.size(); ++g)
    if (source.groups[g].second > source.parts.size() || (g && source.groups[g].second < source.groups[g - 1].second))
      return fail("group " + std::to_string(g) + " starts outside the parts or before the previous group");
  for (size_t p = 0; p < source.parts.size(); ++p) {
    const auto& part = source.parts[p];
    if (part.node >= source.nodes.size() || part.material >= source.materials.size() || part.geometry >= source.geometry.size())
      return fail("part " + std::to_string(p) + " names a node, material or geometry that does not exist");
  }
  for (const auto& bone : source.bones)
    if (bone.node >= source.nodes.size()) return fail("a bone follows a node that does not exist");
  if (source.has_bound) {
    // f - f is 0 for a finite number and NaN for an infinity or a NaN, and NaN compares equal to
    // nothing.
    for (float f : source.bound)
      if (!(f - f == 0.0f)) return fail("the bounding sphere is not finite");
    // A radius of 0 is allowed.
    if (source.bound[3] < 0.0f) return fail("the bounding sphere's radius is negative");
  }
  *out = model_row_bytes_unchecked(source);
  return true;
}
