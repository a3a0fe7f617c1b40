// The built game in a folder of the test's own: a copy of the program beside
// a link to the build's archive. A run writes its saves and display settings
// beside the program, so tests that run the game see none of each other's
// (a run on the recording device would leave settings without bloom for the
// next).
#pragma once
#include <filesystem>
#include <string>
#include <system_error>

#include "support/temp_folder.h"
#include "support/test_paths.h"

struct GameCopy {
  TempFolder folder;
  std::string program;  // the copy's absolute path

  GameCopy() {
    namespace fs = std::filesystem;
    const fs::path built(KELVO_GAME_PATH);
    program = folder.file("kelvostrun");
    fs::copy_file(built, program, fs::copy_options::overwrite_existing);
    const fs::path archive = built.parent_path() / "kelvo.wad";
    std::error_code linked;
    fs::create_hard_link(archive, folder.file("kelvo.wad"), linked);
    if (linked) fs::copy_file(archive, folder.file("kelvo.wad"), fs::copy_options::overwrite_existing);
  }
};
