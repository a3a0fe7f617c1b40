// The game on archives that the content compiler builds from content/ with
// files or rows damaged: a start-up package that cannot load, or one without
// a readable row of a table the game needs, ends the game with the archive's
// kind of message and exit code 1; rows that fail their checks are left out,
// each named, and counted in one line; a clean archive says neither.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/content_sources.h"
#include "app/game_process.h"
#include "support/game_copy.h"
#include "support/temp_folder.h"
#include "tools/adb_writer/adb_writer.h"

namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Overwrites `count` bytes of a file at `offset` with `value`.
void stamp(const fs::path& path, size_t offset, size_t count, char value) {
  std::string bytes = read_whole_file(path);
  for (size_t i = offset; i < offset + count && i < bytes.size(); ++i) bytes[i] = value;
  write_text(path, bytes);
}

// Replaces the first occurrence of `from` in a text file.
void replace_first(const fs::path& path, const std::string& from, const std::string& to) {
  std::string text = read_whole_file(path);
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << path << ": " << from;
  text.replace(at, from.size(), to);
  write_text(path, text);
}

struct Edit {
  const char* from;
  const char* to;
};

struct Damage {
  const char* name;
  void (*apply)(const fs::path& generated);
  int exit_code;
  const char* words;  // what the game says; empty: nothing about damage
  std::vector<Edit> edits = {};  // of the archive's description
  std::vector<const char*> more = {};  // further lines it says
};

// The content's archive, compiled from a copy of the generated files after
// `apply` damaged it, and the game run on it.
GameProcessRun run_on_damaged(const Damage& damage, const TempFolder& dir) {
  const fs::path generated = dir.file("generated");
  fs::copy(generated_content_dir(), generated, fs::copy_options::recursive);
  damage.apply(generated);
  std::string description = read_whole_file(content_source_dir() / "kelvo.txt");
  for (const Edit& e : damage.edits) {
    const size_t at = description.find(e.from);
    if (at == std::string::npos) return GameProcessRun{-1, std::string("no ") + e.from + " in the description"};
    description.replace(at, std::strlen(e.from), e.to);
  }
  wad_set_generated_dir(generated.string());
  WadSource source;
  std::string error;
  Bytes image;
  const bool built = wad_parse_description(description, content_source_dir().string(), &source, &error) &&
                     wad_write(source, &image, &error);
  wad_set_generated_dir("");
  if (!built) return GameProcessRun{-1, "the archive was not built: " + error};
  dir.write("kelvo.wad", image);
  // A game that starts ends itself once the main menu is up, on the stepped
  // clock: a start-up that takes longer on a busy machine still says its line.
  const std::string quit = game_script_quit_after("flow push front end 19", 10);
  dir.write("quit.txt", std::vector<uint8_t>(quit.begin(), quit.end()));
  return game_process_run(game_process_copy(dir.path),
                          std::string(kGameSteppedClock) + " KELVO_FRAMES=" + kGameFrameGuard +
                              " KELVO_INPUT=" + dir.file("quit.txt"),
                          kGameHangSeconds);
}

TEST(DamagedContent, EachDamageKindGivesItsMessageOrItsOneLine) {
  const Damage damages[] = {
      {"clean", [](const fs::path&) {}, 0, ""},
      {"a font's glyph data cut short", [](const fs::path& green) { fs::resize_file(green / "fonts/text.font", 6); }, 0,
       "is damaged: 1 row was refused and left out, the first of type 25 (hash"},
      {"a sound's sample record cut short", [](const fs::path& green) { fs::resize_file(green / "sound_tick.bin", 6); }, 0,
       "is damaged: 1 row was refused and left out, the first of type 28 (hash"},
      // A song's stem refused at load: its song plays without it.
      {"a song stem's sample record cut short",
       [](const fs::path& green) { fs::resize_file(green / "sound_song1_base.bin", 6); }, 0,
       "is damaged: 1 row was refused and left out, the first of type 28 (hash"},
      {"a crunched texture's head overwritten", [](const fs::path& green) { stamp(green / "tex_3.crn", 0, 16, '\xFF'); }, 0,
       "is damaged: 1 row was refused and left out, the first of type 8 (hash"},
      // The first loading picture's compressed bytes, or its width made 2^24
      // (its PNG header): the slideshow goes on without it and the start-up
      // ends.
      {"a loading picture whose bytes cannot be decoded",
       [](const fs::path& green) {
         stamp(green / "tex_370.png", 48, 3, '\0');
         stamp(green / "tex_370.png", 51, 1, '\x01');
       },
       0, "is damaged: the loading picture previews/370.png cannot be decoded and is left out\n"},
      {"a loading picture whose header cannot be read",
       [](const fs::path& green) {
         stamp(green / "tex_370.png", 16, 4, '\0');
         stamp(green / "tex_370.png", 16, 1, '\x01');
       },
       0, "is damaged: the loading picture previews/370.png cannot be decoded and is left out\n"},
      // Each table the game needs without a readable row: the strings' one
      // record cut short, the fonts, their glyph data and the sound slots
      // under type hashes no type has. One message names them all.
      {"the tables the game needs",
       [](const fs::path& green) {
         fs::resize_file(green / "strings.bin", 6);
         replace_first(green / "font_tables.txt", "  table 26\n", "  table hash=0x0BADF00D\n");
         replace_first(green / "font_tables.txt", "  table 25\n", "  table hash=0x0BADF00E\n");
         replace_first(green / "sound_tables.txt", "  table 46\n", "  table hash=0x0BADF00F\n");
       },
       1,
       "is damaged: its asset database cannot be loaded (it has no readable row of type 32 (strings), 26 (fonts), 25 "
       "(glyphs), 46 (sound slots)). Reinstall the game to restore it."},
      // Single rows the start-up reads, each named on its own line: a level's
      // scene layer key of the game record that names no row, the ship rig's
      // model key naming no model, the map's bone row naming a node its
      // model lacks.
      {"single rows of the game record, a ship rig and the map",
       [](const fs::path&) {}, 0, "is damaged: 3 rows were refused and left out, the first of type 71 (hash 4E8CE661)",
       {{"key:0x4B564C4F:0x7102 ", "key:0x4B564C4F:0x7F02 "},
        {"value u8:0 zero:7 key:0x6D6F646C:0x2D98863B", "value u8:0 zero:7 key:0x6D6F646C:0x2D98863C"},
        {"value u8:4 zero:3 f32:0.25", "value u8:200 zero:3 f32:0.25"}},
       {"is damaged: its row of type 71 (hash 4E8CE661) with key 4B564C4F:00007F02 cannot be read and is left out\n",
        "is damaged: its row 0 of type 97 (hash A747B33C) with key 4B564C4F:000005C0 cannot be read and is left out\n",
        "is damaged: its row 0 of type 134 (hash E15167E8) with key CEEFB7EC:7E365A83 cannot be read and is left "
        "out\n"}},
      {"a texture row's size past any memory",
       [](const fs::path& green) { replace_first(green / "texture_tables.txt", "value u32:21872", "value u32:4294967295"); }, 1,
       "needs more memory than the game has. Reinstall the game to restore it."},
  };
  for (const Damage& d : damages) {
    TempFolder dir;
    const GameProcessRun run = run_on_damaged(d, dir);
    EXPECT_EQ(run.exit_code, d.exit_code) << d.name << "\n" << run.text;
    const std::string archive = "its archive " + dir.file("kelvo.wad") + " ";
    if (*d.words) {
      EXPECT_NE(run.text.find(archive + d.words), std::string::npos) << d.name << "\n" << run.text;
      for (const char* more : d.more)
        EXPECT_NE(run.text.find(archive + more), std::string::npos) << d.name << ": " << more << "\n" << run.text;
    } else {
      EXPECT_EQ(run.text.find("is damaged"), std::string::npos) << d.name << "\n" << run.text;
      EXPECT_EQ(run.text.find("cannot start"), std::string::npos) << d.name << "\n" << run.text;
    }
    // The refused-rows line comes once at most.
    const size_t first = run.text.find("refused and left out");
    if (first != std::string::npos) {
      EXPECT_EQ(run.text.find("refused and left out", first + 1), std::string::npos) << d.name << "\n" << run.text;
    }
  }
}

}  // namespace
