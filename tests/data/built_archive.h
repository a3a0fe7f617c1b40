// The game's built archive (build/kelvo.wad) loaded into a loader world with
// every row and resident file streamed in the start-up package, for tests
// that check the content as the build made it.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "data/loader_fixture.h"
#include "support/test_paths.h"

// Fails the test when the archive is missing or its start-up does not end.
inline void test_load_built_archive(LoaderWorld* world) {
  world->game.mark_preloads = [](void* arg) {
    auto* masks = static_cast<LoadMaskArrays*>(arg);
    for (uint32_t t = 0; t < g_global_block.table_count; ++t)
      for (uint32_t r = 0; r < g_global_block.tables[t].row_count; ++r) masks->table_masks[t][r] = kMaskStart;
    for (uint32_t i = 0; i < g_resident_files.count; ++i) masks->resident_file_masks[i] = kMaskStart;
  };
  const std::string wad = std::filesystem::path(KELVO_GAME_PATH).parent_path() / "kelvo.wad";
  std::ifstream in(wad, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  ASSERT_FALSE(bytes.empty()) << wad;
  world->load(Bytes(bytes.begin(), bytes.end()));
  ASSERT_TRUE(world->run_startup());
}
