// fuzz_format_seeds <baked fonts folder> <seeds folder>: writes the seeds of
// the format targets (save, video_set, input_script, font_record,
// texture_rows, sound_rows, database_tables, shape_rows, visibility_file)
// into <seeds folder>/<target>/, made with the game's own writers and the
// build's baked fonts. The seeds in the repository come from this program;
// run it again when a format changes.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/voices/samples.h"
#include "data/save/record.h"
#include "data/save/video_settings.h"
#include "fuzz/crn_fuzz.h"
#include "fuzz/database_tables_fuzz.h"
#include "fuzz/seed_files.h"
#include "tools/common/tool_files.h"
#include "tools/model_builder/shape_lists.h"
#include "tools/pvs_writer/pvs_writer.h"
#include "tools/sound_synth/sound_synth.h"
#include "ui/text/font_record.h"

namespace {

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Makes one record for each of 0, 1 and 3 controller profiles. The save target aborts on an
// accepted record whose length differs from save_size_for_profiles of its count, so each seed is
// cut to exactly that length.
std::vector<Bytes> save_seeds() {
  std::vector<Bytes> out;
  for (uint32_t profiles : {0u, 1u, 3u}) {
    SaveRecord r;
    // The record is copied out as raw bytes below, so it is zeroed first; otherwise bytes that no
    // call sets would carry whatever was on the stack into the seed.
    std::memset(&r, 0, sizeof r);
    save_reset_record(&r);
    settings_default_keys(r.controls.keys);
    r.controls.profile_count = profiles;
    for (uint32_t p = 0; p < profiles; ++p) {
      std::snprintf(r.controls.profiles[p].device_name, kProfileNameSize, "Pad %u", p);
      // Each profile sets one bit, in the mask at its own index: profile 2 gets binding_masks[2] =
      // 4 and leaves its other masks as they were.
      r.controls.profiles[p].binding_masks[p] = 1u << p;
    }
    const uint32_t size = save_size_for_profiles(profiles);
    Bytes b(reinterpret_cast<const uint8_t*>(&r), reinterpret_cast<const uint8_t*>(&r) + size);
    // The checksum comes last and covers only the bytes kept, so any change to the record has to
    // be made above this point.
    const uint32_t crc = save_checksum(b.data(), size);
    std::memcpy(b.data() + offsetof(SaveRecord, crc), &crc, sizeof crc);
    out.push_back(b);
  }
  return out;
}

// The formatter's return value marks the end of the text in the shared line buffer. Each push
// copies that text before the next call overwrites it.
std::vector<Bytes> video_set_seeds() {
  std::vector<Bytes> out;
  char line[kVideoLineCapacity];
  out.push_back(Bytes(line, line + settings_format_video(line, 100, 50, 1280, 720, 0, "", 2)));
  out.push_back(Bytes(line, line + settings_format_video(line, kVideoPosUnset, kVideoPosUnset, 800, 600, 1,
                                                         "1920x1080 60 Hz", 3)));
  out.push_back(Bytes(line, line + settings_format_video(line, -9999, 9999, 0, 9999, 1, "mode", 0)));
  // Written by hand for a shape the formatter calls above are not asked for: leading blanks,
  // spaces inside the mode and a CR LF ending.
  out.push_back(text_bytes("  12 -4 640 480 0 1 Mode with spaces\r\n"));
  return out;
}

// The number opening each script line is its frame. The target runs frames 0 to 11 only, so a
// command added at frame 12 or later would not be reached; the highest here is 8.
std::vector<Bytes> input_script_seeds() {
  return {text_bytes("# keys\n1 key down Left Alt\n2 key down Return\n3 key up Return\n4 key up Left Alt\n"),
          text_bytes("1 pad attach xbox\n2 pad 0 button 0 1\n3 pad 0 axis 1 -32768\n4 pad 0 hat 0 4\n"
                     "5 pad 0 button 0 0\n6 pad 0 detach\n"),
          text_bytes("1 pad attach guitar 1430:4748\n2 pad attach joystick\n3 pad 1 axis 0 32767\n"
                     "4 pad 0 detach\n5 pad 1 detach\n7 key down Escape   # trailing comment\n8 key up Escape\r\n"),
          text_bytes("1 pointer move 640 360\n2 pointer down left\n3 pointer move -5 99999\n4 pointer up left\n"
                     "5 pointer down extra1\n6 pointer up thumb\n7 pointer move 12\n")};
}

std::vector<Bytes> font_record_seeds(const std::string& fonts_dir) {
  std::vector<Bytes> out;
  // Slot 2's key with distance-field pages, slot 4's with bitmap pages.
  const struct {
    const char* file;
    uint8_t selector;
  } fonts[] = {{"serif.font", 1}, {"led_bold.font", 3 | 8}};
  for (const auto& f : fonts) {
    Bytes glyphs;
    // A font that can't be read is passed over; main stops only when both are absent and the list
    // is empty.
    if (!tool_read_bytes(fonts_dir + "/" + f.file, &glyphs)) continue;
    Bytes b{f.selector};
    Bytes style;
    // The style is built field by field: 1 + 3 bytes, a float, a colour-sized word and eight zero
    // words make 4 + 4 + 4 + 32 = 44 bytes. The copy below takes kFontRecStyleBytes from it, so it
    // must never come out shorter than that.
    put_u8(&style, 0);
    for (int i = 0; i < 3; ++i) put_u8(&style, 0);
    put_f32(&style, 1.0f);
    put_u32(&style, 0xFF30B0FFu);
    for (int i = 0; i < 8; ++i) put_u32(&style, 0);
    b.insert(b.end(), style.begin(), style.begin() + kFontRecStyleBytes);
    b.insert(b.end(), glyphs.begin(), glyphs.end());
    out.push_back(b);
  }
  return out;
}

std::vector<Bytes> sound_rows_seeds() {
  sound_synth::Recipes r;
  std::string error;
  const char* recipes =
      "sound blip seconds=0.004\n  layer sine 1000\nend\n"
      "sound pad seconds=0.01 streamed\n  layer saw 110\nend\n"
      "definition one blip\n"
      "definition both random loop pitch_range=0.1 blip pad\n";
  std::vector<Bytes> out;
  // Recipes that don't parse give an empty list, which main reports as a failure.
  if (!sound_synth::parse_recipes(recipes, &r, &error)) return out;
  for (const sound_synth::Sound& s : r.sounds) out.push_back(sound_synth::sample_row(s, sound_synth::synthesise(s)));
  for (const sound_synth::Definition& d : r.definitions) out.push_back(sound_synth::definition_row(d, r, &error));
  // Packet rows: a stem's record and packet table, a band's and a lead's,
  // the last packet short.
  for (const uint32_t bytes : {sound_synth::kPacketBytesBand, sound_synth::kPacketBytesLead}) {
    sound_synth::Sound stem = r.sounds[0];
    stem.streamed = true;
    stem.rate = 24000;
    stem.packet_bytes = bytes;
    std::vector<int16_t> pcm = sound_synth::synthesise(stem);
    // Three stretches of 480 samples and 77 more, 1517 in all. resize cuts a longer sound and
    // fills a shorter one with zero samples, so the length doesn't depend on the recipe.
    pcm.resize(3 * 480 + 77);
    sound_synth::PacketStream packets;
    if (sound_synth::encode_packets(pcm, stem.rate, bytes, &packets, &error))
      out.push_back(sound_synth::sample_row(stem, pcm, &packets));
  }
  return out;
}

std::vector<Bytes> texture_rows_seeds() {
  std::vector<Bytes> all = crn_fuzz::seeds(), out;
  for (const Bytes& b : all)
    if (b.size() <= 2048) out.push_back(b);
  return out;
}

// The tables' columns are packed into one shared data buffer, which is then dropped: the archive
// built by wrap() holds its own pattern in data.bin. Only the block is kept as a seed.
std::vector<Bytes> database_tables_seeds() {
  std::vector<Bytes> out;
  std::string error;
  Bytes data, block;
  AdbSource db;
  db.refs = database_tables_fuzz::seed_refs();
  db.names = {{0x11, {1, 2, 3, 4}}};
  auto keyed = [&](std::vector<AssetKey> keys) {
    std::vector<Bytes> rows;
    for (AssetKey k : keys) rows.push_back(key_bytes(k));
    return adb_pack_fixed(0, &data, rows, 8);
  };
  AdbTableSource aliases{record_type_hash(1), {{1, 1}, {1, 2}}, {}, {}, {}, {}};
  // Each row holds the other row's key, so following the keys from either one leads round in a
  // circle.
  aliases.columns = {keyed({{1, 2}, {1, 1}})};
  AdbTableSource model{record_type_hash(15), {{3, 1}}, {adb_pack_fixed(0, &data, {Bytes(8, 1)}, 8)}, {}, {}, {}};
  AdbTableSource mesh{record_type_hash(14), {{4, 1}, {4, 2}, {4, 3}}, {}, {0, 1, 3}, {}, {7, 8, 9}};
  // These rows are 3, 5 and 7 bytes long, so they need the offsets form; the next column's rows
  // are all 4 bytes and use the fixed one.
  mesh.columns = {adb_pack_offsets(0, &data, {Bytes(3, 1), Bytes(5, 2), Bytes(7, 3)}, 4),
                  adb_pack_fixed(0, &data, {Bytes(4, 1), Bytes(4, 2), Bytes(4, 3)}, 4)};
  AdbTableSource samples{record_type_hash(28), {{5, 0}, {5, 1}, {5, 2}}, {}, {}, {}, {}};
  samples.columns = {adb_per_row_column({0, 1, 2}, {0, 4, 8})};
  AdbTableSource events{record_type_hash(29), {{6, 0}}, {adb_fixed_column(2, 0, 16)}, {}, {}, {}};
  db.tables = {aliases, model, mesh, samples, events};
  // data.bin is always kDataBytes long in the archive, so a block packed against more data than
  // that would point past its end and is not written.
  if (data.size() <= database_tables_fuzz::kDataBytes && adb_write(db, &block, &error)) out.push_back(block);
  AdbSource empty;
  if (adb_write(empty, &block, &error)) out.push_back(block);
  return out;
}

std::vector<Bytes> shape_rows_seeds() {
  using namespace model_builder;
  ShapeMeshSource flat;
  // The first polygon is a unit square in the plane y = 0, the second a triangle in the plane x =
  // 0; they share the edge between vertices 0 and 1.
  flat.vertices = {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}, {0, 1, 0}};
  flat.polygons = {{0, {0, 1, 2, 3}}, {3, {0, 4, 1}}};
  ShapeMeshSource grid = flat;
  grid.grid = true;
  grid.cell_size = 0.5f;
  grid.tile_bits = 2;
  ShapeRecordSource sphere, placed, scaled;
  sphere.sphere = {0, 2, 0, 1};
  placed.kind = scaled.kind = 4;
  // An index into the meshes of the list the record is put in, so this record fits only the last
  // source below, which has two.
  scaled.mesh = 1;
  scaled.matrix = {2, 0, 0, 1, 0, 2, 0, 0, 0, 0, 2, 0};
  std::vector<Bytes> out;
  std::string error;
  const ShapeListSource sources[] = {{{sphere}, {}}, {{placed}, {flat}}, {{sphere, scaled, placed}, {flat, grid}}};
  for (const ShapeListSource& s : sources) {
    Bytes b;
    if (shape_block_write(s, &b, &error)) out.push_back(b);
  }
  return out;
}

// Visibility files of one cell, a few cells, and a far change that needs
// skip steps.
std::vector<Bytes> visibility_file_seeds() {
  std::vector<Bytes> out;
  const uint16_t sizes[] = {4, 24, 600};
  const uint32_t counts[] = {1, 5, 3};
  for (int k = 0; k < 3; ++k) {
    PvsCells in;
    in.rate = 2.0f;
    in.set_size = sizes[k];
    for (uint32_t c = 0; c < counts[k]; ++c) {
      std::vector<uint8_t> cell(sizes[k], 0);
      // Cell c is marked with 1 + c at every fifth byte, shifted by c, and at one byte counted
      // from the end. With 24 bytes and c = 1 that is bytes 4, 9, 14, 19 and 22, each set to 2.
      // Neighbouring cells therefore differ along their whole length.
      for (uint32_t i = 0; i < sizes[k]; ++i)
        if ((i + c) % 5 == 0 || i == sizes[k] - 1u - c) cell[i] = uint8_t(1 + c);
      in.cells.push_back(cell);
    }
    Bytes file;
    std::string error;
    if (pvs_write_file(in, &file, &error)) out.push_back(file);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_format_seeds <baked fonts folder> <seeds folder>\n");
    return 2;
  }
  const std::string root = argv[2];
  const struct {
    const char* name;
    std::vector<Bytes> seeds;
  } targets[] = {
      {"save", save_seeds()},
      {"video_set", video_set_seeds()},
      {"input_script", input_script_seeds()},
      {"font_record", font_record_seeds(argv[1])},
      {"texture_rows", texture_rows_seeds()},
      {"sound_rows", sound_rows_seeds()},
      {"database_tables", database_tables_seeds()},
      {"shape_rows", shape_rows_seeds()},
      {"visibility_file", visibility_file_seeds()},
  };
  for (const auto& t : targets) {
    const std::string folder = root + "/" + t.name;
    // The result is not looked at, since the folder usually exists from an earlier run. Only the
    // last path part is made, so the root must exist already; if it doesn't, the first write fails
    // below.
    mkdir(folder.c_str(), 0755);
    // Stops at the first empty list, after the folders before it have been written.
    if (t.seeds.empty()) {
      std::fprintf(stderr, "fuzz_format_seeds: no seeds for %s\n", t.name);
      return 1;
    }
    // write_seed_files takes a program's arguments and reads the folder from the second. It
    // overwrites by index, so when a list gets shorter, the higher-numbered files of an earlier
    // run stay in the folder.
    char* args[] = {argv[0], const_cast<char*>(folder.c_str())};
    if (write_seed_files(2, args, "fuzz_format_seeds", "", t.seeds) != 0) return 1;
  }
  return 0;
}
