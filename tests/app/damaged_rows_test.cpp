// The game on archives whose database lacks what the game cannot start
// without (tables, the game record, the game module's rows): the start-up
// ends with the archive's one message and exit code 1, never a silent run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/content_sources.h"
#include "app/game_process.h"
#include "support/temp_folder.h"
#include "tools/adb_writer/adb_writer.h"

namespace damaged_rows {

namespace fs = std::filesystem;

// The content's description with `from` replaced by `to` (the whole text
// when `from` is empty).
std::string edited_description(const std::string& from, const std::string& to) {
  std::string text = read_whole_file(content_source_dir() / "kelvo.txt");
  if (from.empty()) return to;
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The game run on the archive the description compiles to.
GameProcessRun run_on(const std::string& description, const TempFolder& dir) {
  wad_set_generated_dir(generated_content_dir().string());
  WadSource source;
  std::string error;
  Bytes image;
  const bool built = wad_parse_description(description, content_source_dir().string(), &source, &error) &&
                     wad_write(source, &image, &error);
  wad_set_generated_dir("");
  if (!built) return GameProcessRun{-1, "the archive was not built: " + error};
  dir.write("kelvo.wad", image);
  return game_process_run(game_process_copy(dir.path), "KELVO_FRAMES=60");
}

TEST(DamagedRows, AnArchiveWithoutWhatTheGameNeedsEndsTheStartUpWithItsMessage) {
  const struct {
    const char* name;
    const char* from;
    const char* to;
  } cases[] = {
      {"a database of no tables", "", "chunk boot\ndatabase /adb/global.adb chunk=boot\nend\n"},
      {"no game record table", "  table 84\n    row 0x4B564C4F 0x84\n", "  table hash=0x0BADF00D\n    row 0x4B564C4F 0x84\n"},
      {"the game record one byte short", "u8:10 u8:2\n", "u8:10\n"},
      {"a game record of no levels", "u8:10 u8:2\n", "u8:0 u8:2\n"},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    const GameProcessRun run = run_on(edited_description(c.from, c.to), dir);
    EXPECT_EQ(run.exit_code, 1) << c.name << "\n" << run.text;
    const std::string message = "Kelvo/Strun cannot start: its archive " + dir.file("kelvo.wad") +
                                " is damaged: its asset database cannot be loaded. Reinstall the game to restore it.";
    EXPECT_NE(run.text.find(message), std::string::npos) << c.name << "\n" << run.text;
    // One message, and nothing of a game that went on.
    EXPECT_EQ(run.text.find("cannot start", run.text.find("cannot start") + 1), std::string::npos) << c.name;
  }
}

}  // namespace damaged_rows
