// Where the game's content sources and the build's generated content lie,
// for tests that build damaged archives from them.
#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/test_paths.h"

// The build's output of the content tools, which the archive's description
// includes.
inline std::filesystem::path generated_content_dir() {
  return std::filesystem::path(KELVO_GAME_PATH).parent_path() / "content";
}
inline std::filesystem::path content_source_dir() {
  return std::filesystem::path(KELVO_TESTS_DIR).parent_path() / "content";
}

inline std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
