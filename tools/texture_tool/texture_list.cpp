// The texture list (content/textures/textures.txt) and the archive
// description of the built textures.
//
//   # comment
//   ID FAMILY SIZE SEED   a built-in texture id (named in content/manifest),
//                         the family that draws it, its width and height
//                         (a power of two) and the family's seed
//
// Every row of the group table whose base is a listed id adds a variant of
// that texture under the row's key. The sky background cube is opaque
// (DXT1); everything else keeps its alpha (DXT5).
#include <cstdlib>
#include <cstdio>
#include <set>
#include <sstream>

#include "data_tables/render/builtin_textures.h"
#include "key_manifest/manifest.h"
#include "texture_tool/texture_tool.h"
#include "common/tool_files.h"

namespace texture_tool {
namespace {

// Table types of the archive description. The three form a chain: a link row's value is a
// reference row's key, and a reference row points at a data row's key.
constexpr uint32_t kTypeData = 8, kTypeRef = 9, kTypeLink = 45;

// Prints only the low 32 bits, padded to eight digits, so a 64-bit key has to be passed as two
// halves.
std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08X", unsigned(value));
  return text;
}
// Low word first, as the row lines want it: key 0x0000000200000001 becomes "0x00000001
// 0x00000002".
std::string key_words(uint64_t key) { return hex(uint32_t(key)) + " " + hex(uint32_t(key >> 32)); }
std::string key_value(uint64_t key) { return "key:" + hex(uint32_t(key)) + ":" + hex(uint32_t(key >> 32)); }

// "N" (square) or "WxH".
bool parse_size(const std::string& text, uint32_t* width, uint32_t* height) {
  // "256" leaves the height 0, which marks a square entry from here on; "640x360" gives both. An
  // explicit height of 0 is refused because it would read as square. "0x10" is split at the x too,
  // never taken as hexadecimal.
  const size_t x = text.find('x');
  *height = 0;
  if (x == std::string::npos) return tool_parse_u32(text.c_str(), width);
  return tool_parse_u32(text.substr(0, x).c_str(), width) && tool_parse_u32(text.substr(x + 1).c_str(), height) &&
         *height != 0;
}

}  // namespace

// Keeps the link key's high word and swaps the low one for the hash. Two link keys that differ
// only in their low word therefore give the same row key, which build_rows refuses.
uint64_t data_row_key(uint64_t link_key) { return uint64_t(manifest::hash_mul33("texdata")) | (link_key & ~0xFFFFFFFFull); }
uint64_t ref_row_key(uint64_t link_key) { return uint64_t(manifest::hash_mul33("texref")) | (link_key & ~0xFFFFFFFFull); }

// Works in two passes: the text gives the base entries, then the group table adds variants behind
// them. The order matters, since build_rows needs a base drawn before its variants. On failure
// *out is left as it was.
bool parse_list(const std::string& text, const std::vector<uint64_t>& manifest_keys, std::vector<TextureEntry>* out,
                std::string* error) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  std::set<uint32_t> ids;
  std::vector<TextureEntry> bases;
  while (std::getline(lines, line)) {
    // Counted before blank and comment lines are skipped, so the number in an error matches the
    // line in the file.
    ++number;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    TextureEntry s;
    std::string id, size, seed, extra;
    // The \r lets a blank line of a file with CRLF endings pass as blank.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // Whole numbers written as such: "-1" is refused, not wrapped to 2^32-1.
    if (!(words >> id >> s.family >> size >> seed) || (words >> extra) || !tool_parse_u32(id.c_str(), &s.id) ||
        !parse_size(size, &s.size, &s.height) || !tool_parse_u32(seed.c_str(), &s.seed)) {
      *error = "line " + std::to_string(number) + ": expected \"ID FAMILY SIZE SEED\" (whole numbers of 32 bits)";
      return false;
    }
    const bool file_picture = is_file_picture_family(s.family);
    if (s.height && !is_preview_family(s.family) && !is_gallery_family(s.family) && !file_picture) {
      *error = "line " + std::to_string(number) + ": only previews are not square";
      return false;
    }
    // Blocks of 4x4 need sizes in fours; a picture file does not.
    const uint32_t block = file_picture ? 1 : 4;
    // With a height, each edge may be 4 to 2048 in steps of the block. Without one, the edge must
    // be a power of two from 4 to 512: 256 & 255 is 0 and passes, 300 & 299 is 296 and fails.
    if (s.height ? (s.size < 4 || s.height < 4 || s.size > 2048 || s.height > 2048 || s.size % block || s.height % block)
                 : (s.size < 4 || s.size > 512 || (s.size & (s.size - 1)))) {
      *error = "line " + std::to_string(number) + ": size " + size + " is not a power of two in 4..512";
      return false;
    }
    // The insert comes last, so an id out of range never enters the set. The lower bound also
    // keeps the subtraction below from wrapping.
    if (s.id < manifest::kFirstTexture || s.id >= manifest::kTextureEnd || !ids.insert(s.id).second) {
      *error = "line " + std::to_string(number) + ": id " + std::to_string(s.id) + " is outside 2..559 or listed twice";
      return false;
    }
    const size_t slot = s.id - manifest::kFirstTexture;
    // Key 0 stands for "no name", whether the slot lies past the end of the manifest's keys or
    // holds a zero.
    s.key = slot < manifest_keys.size() ? manifest_keys[slot] : 0;
    // A picture file or a gallery picture has no rows, so it needs no name.
    if (!s.key && !file_picture && !is_gallery_family(s.family)) {
      *error = "line " + std::to_string(number) + ": texture " + std::to_string(s.id) + " has no name in the manifest";
      return false;
    }
    if (!is_sky_family(s.family) && !is_sprite_family(s.family) && !is_material_family(s.family) &&
        !is_preview_family(s.family) && !is_volume_family(s.family) && !is_gallery_family(s.family) && !file_picture &&
        !is_medal_family(s.family)) {
      *error = "line " + std::to_string(number) + ": unknown family \"" + s.family + "\"";
      return false;
    }
    s.name = "tex_" + std::to_string(s.id);
    bases.push_back(s);
  }
  *out = bases;
  // Loops over the separate list of bases, so appending to *out is harmless and a variant never
  // gets variants of its own. A row whose base is not listed adds nothing.
  for (const TextureGroupSourceRow& row : kTextureGroupSource) {
    if (!row.key) continue;
    for (const TextureEntry& b : bases) {
      if (b.id != row.group_id) continue;
      TextureEntry v = b;
      // A nonzero base is how build_rows tells a variant from a drawn texture; it works because
      // listed ids never reach down to 0.
      v.id = 0;
      v.base = b.id;
      v.hue = row.value;
      v.luminance = row.flag;
      v.key = row.key;
      // Hue 180 with luminance on base 12 gives "tex_12_h180_lum".
      v.name = b.name + "_h" + std::to_string(row.value) + (row.flag ? "_lum" : "");
      out->push_back(v);
    }
  }
  return true;
}

// Appends to *out without clearing it, and rows read before a bad line stay there when it returns
// false.
bool parse_ready_list(const std::string& text, std::vector<ReadyTexture>* out, std::string* error) {
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) continue;
    uint64_t n[4];
    unsigned long long bytes = 0;
    // The word count is tested first, so the fixed indexes below stay inside the vector.
    bool ok = w.size() == 7 && w[0] == "page";
    for (int i = 0; ok && i < 4; ++i) {
      char* end = nullptr;
      // Base 0 accepts decimal and 0x numbers. The end check demands that the whole word was used,
      // and a number too big for 64 bits comes back as the maximum, which the range check refuses.
      n[i] = std::strtoull(w[1 + i].c_str(), &end, 0);
      ok = *end == 0 && n[i] <= 0xFFFFFFFFull;
    }
    if (ok) {
      char* end = nullptr;
      bytes = std::strtoull(w[6].c_str(), &end, 0);
      ok = *end == 0 && bytes > 0 && bytes <= 0xFFFFFFFFull;
    }
    if (!ok) {
      *error = "line " + std::to_string(number) + ": expected page REF_NS REF_NAME DATA_NS DATA_NAME VALUE BYTES";
      return false;
    }
    // The namespace goes in the low word, as in link keys: words 1 and 2 make 0x0000000200000001.
    out->push_back({n[0] | n[1] << 32, n[2] | n[3] << 32, w[5], uint32_t(bytes)});
  }
  return true;
}

// The DDS header before a volume's texels.
constexpr uint32_t kVolumeHeaderBytes = 128;

bool build_all(const std::vector<TextureEntry>& entries, uint32_t first_ref,
               std::map<std::string, std::vector<uint8_t>>* files, std::string* error,
               const std::vector<ReadyTexture>& ready) {
  // The picture files leave the tables: the rows describe the others.
  std::vector<TextureEntry> pictures, gallery;
  std::vector<TextureEntry> rowed;
  // Each entry takes one of three routes: a PNG file of its own, the shared gallery pack, or table
  // rows. Only the last group needs distinct keys.
  for (const TextureEntry& s : entries)
    (is_file_picture_family(s.family) ? pictures : is_gallery_family(s.family) ? gallery : rowed).push_back(s);
  std::string picture_lines;
  for (const TextureEntry& s : pictures) {
    Image image;
    std::vector<uint8_t> png;
    // The PNG writer takes no error string, so a failure that leaves *error empty is put down to
    // it.
    if (!draw_texture(s, &image, error) || !encode_png(image, &png)) {
      *error = s.name + ": " + (error->empty() ? "the PNG writer failed" : *error);
      return false;
    }
    (*files)[s.name + ".png"] = std::move(png);
    // The archive path uses the bare id while the generated file uses the stem: id 7 is listed as
    // 7.png and made from tex_7.png.
    picture_lines += "file /rfr/previews/" + std::to_string(s.id) + ".png chunk=boot generated:" + s.name + ".png\n";
  }
  // Without gallery entries neither the pack nor its archive lines are made, so the description
  // never names a gallery file that was not generated.
  if (!gallery.empty() && !build_gallery_pack(gallery, files, error)) return false;
  if (!gallery.empty())
    picture_lines +=
        "# The gallery's pictures: a chunk of their own, never loaded but read in\n"
        "# place one picture at a time while the gallery shows it; their index\n"
        "# (ids, sizes and byte ranges) is small and stays in boot.\n"
        "chunk gallery in-archive\n"
        "file /rfr/gallery/index.bin chunk=boot generated:gallery_index.bin\n"
        "file /rfr/gallery/pictures.bin chunk=gallery generated:gallery_pictures.bin\n";
  return build_rows(rowed, first_ref, files, error, ready, picture_lines);
}

bool build_gallery_pack(const std::vector<TextureEntry>& gallery, std::map<std::string, std::vector<uint8_t>>* files,
                        std::string* error) {
  // Both references stay valid together, because inserting into a std::map does not move its other
  // elements.
  std::vector<uint8_t>& index = (*files)["gallery_index.bin"];
  std::vector<uint8_t>& pack = (*files)["gallery_pictures.bin"];
  index.clear();
  pack.clear();
  const auto put = [&](uint32_t value, int bytes) {
    // Lowest byte first: put(0x1234, 2) appends 0x34, 0x12. Higher bytes are dropped, so values
    // must fit the width given.
    for (int i = 0; i < bytes; ++i) index.push_back(uint8_t(value >> (8 * i)));
  };
  put(kGalleryIndexMagic, 4);
  put(uint32_t(gallery.size()), 4);
  for (const TextureEntry& s : gallery) {
    Image image;
    std::vector<uint8_t> jpeg;
    if (!draw_texture(s, &image, error) || !encode_jpeg(image, kGalleryJpegQuality, &jpeg)) {
      *error = s.name + ": " + (error->empty() ? "the JPEG writer failed" : *error);
      return false;
    }
    // Each picture starts on a 16-byte boundary of the pack.
    pack.resize((pack.size() + 15) / 16 * 16);
    // One record of 2+2+2+2+4+4 = 16 bytes, matching kGalleryIndexRecordBytes; a change here must
    // change that constant too.
    put(s.id, 2);
    put(image.width, 2);
    put(image.height, 2);
    put(0, 2);
    // The offset is read after the padding and before the JPEG is appended. If the first picture
    // takes 1000 bytes, the pack is padded to 1008 and the second record says 1008.
    put(uint32_t(pack.size()), 4);
    put(uint32_t(jpeg.size()), 4);
    pack.insert(pack.end(), jpeg.begin(), jpeg.end());
  }
  return true;
}

bool build_rows(const std::vector<TextureEntry>& entries, uint32_t first_ref,
                std::map<std::string, std::vector<uint8_t>>* files, std::string* error,
                const std::vector<ReadyTexture>& ready, const std::string& picture_lines) {
  // Link, data and reference keys share one set, so a clash between any two of them stops the
  // build before anything is drawn.
  std::set<uint64_t> keys;
  for (const TextureEntry& s : entries) {
    if (!keys.insert(s.key).second || !keys.insert(data_row_key(s.key)).second || !keys.insert(ref_row_key(s.key)).second) {
      *error = s.name + ": its key or a row key it derives is taken";
      return false;
    }
  }
  for (const ReadyTexture& r : ready) {
    if (!keys.insert(r.ref_key).second || !keys.insert(r.data_key).second) {
      *error = r.value + ": its row keys are taken";
      return false;
    }
  }
  std::map<uint32_t, Image> drawn;  // base pictures by id, for their variants
  // One value per entry, in entry order; the second data column is matched to its rows by position
  // alone.
  std::vector<uint32_t> level_bytes;
  for (const TextureEntry& s : entries) {
    // A grading volume is a 32-bit file that no block coder packs: its row
    // holds the DDS file itself, its level bytes the texels behind the header.
    if (is_volume_family(s.family)) {
      std::vector<uint8_t> dds;
      if (!volume_dds(s, &dds, error)) {
        *error = s.name + ": " + *error;
        return false;
      }
      // Must be read before the move below empties the buffer. An edge of 32 gives 32*32*32*4 =
      // 131072 bytes.
      level_bytes.push_back(uint32_t(dds.size() - kVolumeHeaderBytes));
      (*files)[s.name + ".dds"] = std::move(dds);
      continue;
    }
    Image image;
    // Takes the base's uncompressed picture from the map, so the base has to come earlier in the
    // entries.
    if (s.base) {
      image = make_variant(drawn[s.base], s.hue, s.luminance);
    } else {
      if (!draw_texture(s, &image, error)) {
        *error = s.name + ": " + *error;
        return false;
      }
      drawn[s.id] = image;
    }
    // True selects DXT1, which suits cube maps and previews; the rest go to DXT5 and keep their
    // alpha.
    const Blocks blocks =
        compress(image, sky_is_cube(s.family) || material_is_cube(s.family) || is_preview_family(s.family) ||
                            is_gallery_family(s.family));
    std::vector<uint8_t> crn;
    if (!crunch(blocks, &crn, error)) {
      *error = s.name + ": " + *error;
      return false;
    }
    (*files)[s.name + ".crn"] = std::move(crn);
    level_bytes.push_back(uint32_t(blocks.data.size()));
  }

  // Reference numbers follow the order of the "ref" lines written below: with first_ref 5,
  // textures.bin is 5, texture_rows.bin 6 and texture_refs.bin 7.
  const uint32_t stream_ref = first_ref, rows_ref = first_ref + 1;
  std::ostringstream t;
  t << "  # Generated by tools/texture_tool from content/textures: texture data rows\n"
    << "  # (crunched, streamed and decoded at load, or a grading volume's DDS file\n"
    << "  # copied as it is; column 1 the decoded level bytes),\n"
    << "  # texture references naming them, and the links the binder resolves.\n"
    << "  ref textures.bin\n  ref texture_rows.bin\n  ref texture_refs.bin\n";
  // Writes a table's row keys in entry order. Each column must list its values in that same order,
  // entries first and then any ready textures.
  const auto rows = [&](auto key_of) {
    for (const TextureEntry& s : entries) t << "    row " << key_words(key_of(s.key)) << "  # " << s.name << "\n";
  };
  t << "  table " << kTypeData << "\n";
  rows(data_row_key);
  for (const ReadyTexture& r : ready) t << "    row " << key_words(r.data_key) << "\n";
  t << "    column packed ref=" << stream_ref << " align=4\n";
  for (const TextureEntry& s : entries)
    t << "      value generated:" << s.name << (is_volume_family(s.family) ? ".dds" : ".crn") << "\n";
  for (const ReadyTexture& r : ready) t << "      value " << r.value << "\n";
  t << "    end\n    column packed ref=" << rows_ref << " stride=4 align=4\n";
  for (uint32_t bytes : level_bytes) t << "      value u32:" << bytes << "\n";
  for (const ReadyTexture& r : ready) t << "      value u32:" << r.level_bytes << "\n";
  t << "    end\n  end\n";
  // Reference rows name their data rows through a reference per row: a
  // column with one reference for all rows marks textures that the
  // built-in binder leaves to their owners.
  const uint32_t refs_ref = first_ref + 2;
  std::vector<uint8_t>& ref_keys = (*files)["texture_refs.bin"];
  ref_keys.clear();
  t << "  table " << kTypeRef << "\n";
  rows(ref_row_key);
  for (const ReadyTexture& r : ready) t << "    row " << key_words(r.ref_key) << "\n";
  t << "    column per-row";
  const auto ref_value = [&](uint64_t key) {
    // The offset is the size before the key is appended, so rows point at 0, 8, 16 and so on. The
    // key's eight bytes follow, lowest first.
    t << " " << refs_ref << ":" << ref_keys.size();
    for (int i = 0; i < 8; ++i) ref_keys.push_back(uint8_t(key >> (8 * i)));
  };
  for (const TextureEntry& s : entries) ref_value(data_row_key(s.key));
  for (const ReadyTexture& r : ready) ref_value(r.data_key);
  t << "\n  end\n";
  t << "  table " << kTypeLink << "\n";
  // Link rows use the link key unchanged. Ready textures get no row here, so this table can be
  // shorter than the other two.
  rows([](uint64_t third_index) { return third_index; });
  t << "    column packed ref=" << rows_ref << " stride=8 align=8\n";
  for (const TextureEntry& s : entries) t << "      value " << key_value(ref_row_key(s.key)) << "\n";
  t << "    end\n  end\n";
  const std::string tables = t.str();
  (*files)["texture_tables.txt"].assign(tables.begin(), tables.end());
  // The picture lines go last because they may open the gallery chunk; each already ends in a
  // newline.
  const std::string list =
      "# Generated by tools/texture_tool: the textures' files. Crunched data\n"
      "# streams in a texture chunk (kind 1); the rows' words stay in boot.\n"
      "chunk textures kind=1 streamed\n"
      "file /ad/textures.bin chunk=textures\n"
      "file /ad/texture_rows.bin chunk=boot\n"
      "file /ad/texture_refs.bin chunk=boot generated:texture_refs.bin\n"
      "# The picture viewer's pictures, readable while the start-up package loads.\n" +
      picture_lines;
  (*files)["texture_files.txt"].assign(list.begin(), list.end());
  return true;
}

}  // namespace texture_tool
