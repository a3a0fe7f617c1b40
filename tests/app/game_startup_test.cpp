// The built game, run headless on the archive that the build compiles from
// content/: it mounts the archive, loads the global database, completes the
// start-up package and runs its frames. The package's textures are decoded
// on a worker while the frames go on, so the run steps its clock and ends a
// few rounds after the chosen ship, the last thing the start streams in, is
// loaded: however busy the machine, never after a count of frames.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/game_process.h"
#include "support/game_copy.h"
#include "support/temp_folder.h"
#include "support/test_paths.h"

namespace {

TEST(GameStartup, TheGameCompletesTheStartupPackageOfItsOwnArchive) {
  const GameCopy game;
  int exit_code = -1;
  const std::string text = game_run_scripted(game, game_script_quit_after("ship 0 loaded", 5).c_str(), kGameFrameGuard,
                                             kGameHangSeconds, kGameSteppedClock, &exit_code);
  EXPECT_EQ(exit_code, 0) << text;
  EXPECT_NE(text.find("kelvo: ship 0 loaded\n"), std::string::npos) << "the run ended before the start was over\n" << text;
  EXPECT_NE(text.find("kelvo: start-up package complete"), std::string::npos) << text;
  EXPECT_NE(text.find("kelvo: shader packs registered: Resample ProShade Planet VSPar\n"), std::string::npos) << text;
  EXPECT_NE(text.find("kelvo: lit mesh type 165 begins\n"), std::string::npos) << text;
  // The mesh material kinds' pack fits the shader pools beside the others:
  // without it the lane deck, the beacons and every scene of those kinds
  // draw nothing.
  EXPECT_NE(text.find("kelvo: mesh material kind lit registers\n"), std::string::npos) << text;
  EXPECT_NE(text.find("kelvo: mesh material kind unlit-and-fog registers\n"), std::string::npos) << text;
  // The five fonts bind from their records once the start-up package is in.
  EXPECT_NE(text.find("kelvo: fonts bound: text title serif led led_bold\n"), std::string::npos) << text;
  // The sky's 21 textures, the 74 particle sprites, the 2 menu backdrop
  // sprites, the 4 point-field sprites, the LED dot, the play's 3 flash and
  // ring textures, the 10 song previews, the 10 visual options' pictures, the
  // pad and the guitar, the results page's 5 medals, the planets' 24 maps,
  // the mining station's grading volume and its 2 lit surfaces, the open
  // sky's grading volume, the other four scenes' grading volumes, the
  // picture viewer's paper and texel cell and the lane beacons' lamp glow
  // are bound to their ids. The
  // gallery's 186 pictures are not: they stay in their package until the
  // gallery asks for them.
  EXPECT_NE(text.find("kelvo: built-in textures: 173\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("kelvo: gallery picture"), std::string::npos) << text;
  // The loading slideshow shows both its pictures (none is absent) before the
  // package is let go.
  EXPECT_EQ(text.find("kelvo: slideshow picture"), std::string::npos) << text;
  EXPECT_LT(text.find("kelvo: slideshow ended\n"), text.find("kelvo: start-up package complete")) << text;
  // The text panels' models name all 20 nodes the panels pose: flaps swing.
  EXPECT_NE(text.find("kelvo: text panel nodes found 20\n"), std::string::npos) << text;
  // The LED boards' three icons check as 1-bit images.
  EXPECT_NE(text.find("kelvo: led icons: 3\n"), std::string::npos) << text;
  // The overlay pages are ready before the first frame runs them.
  EXPECT_NE(text.find("kelvo: pages set up\n"), std::string::npos) << text;
  // The game record's two ships make the roster, and the chosen one streams in.
  EXPECT_NE(text.find("kelvo: ship roster: 2 ships, 2 models\n"), std::string::npos) << text;
  // Each ship finds its head attribute, drop node and node lists in its group.
  EXPECT_NE(text.find("kelvo: ship 0 nodes: head 1, drop -0.05, lists 2 1 0 0 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("kelvo: ship 1 nodes: head 1, drop -0.05, lists 1 0 1 2 1\n"), std::string::npos) << text;
  // The first ship's pilot rides its nodding node, its two big-head nodes found by hash.
  EXPECT_NE(text.find("kelvo: ship 0 extra head: big-head nodes 1 2\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("kelvo: ship 1 extra head"), std::string::npos) << text;
  // The arrow carries its beacon as a plain rig on its engine node.
  EXPECT_NE(text.find("kelvo: ship 1 rig 0: kind 0 on node 4, model found\n"), std::string::npos) << text;
  EXPECT_NE(text.find("kelvo: ship 0 loaded\n"), std::string::npos) << text;
  // The game record names the spinning sky as the menu environment.
  EXPECT_NE(text.find("kelvo: menu environment: kind 131\n"), std::string::npos) << text;
  // The frames run the bloom chain for real (the front end sets no tint,
  // colour layer or screen effect).
  EXPECT_NE(text.find("kelvo: frame pass runs: bloom\n"), std::string::npos) << text;
}

// Runs a copy of the game in `folder` (which holds its archive, or not),
// headless on the stepped clock: a game that starts ends itself a few rounds
// after its start-up package is complete, however long that takes.
GameProcessRun run_copy(const std::string& folder) {
  const std::string quit = game_script_quit_after("start-up package complete", 5);
  const std::string script = folder + "/quit.txt";
  FILE* f = std::fopen(script.c_str(), "w");
  if (!f) return GameProcessRun{-1, "no script file"};
  std::fputs(quit.c_str(), f);
  std::fclose(f);
  return game_process_run(game_process_copy(folder), std::string(kGameSteppedClock) + " KELVO_NOTES=1 KELVO_FRAMES=" +
                                                         kGameFrameGuard + " KELVO_INPUT=" + script);
}

std::string built_archive() { return std::filesystem::path(KELVO_GAME_PATH).parent_path() / "kelvo.wad"; }

// Without its archive nothing can run: the game says which file is wrong and
// why, and ends with a failure code at once instead of showing black frames
// or waiting for ever.
TEST(GameStartup, AMissingOrDamagedArchiveEndsTheGameWithItsReason) {
  struct Case {
    const char* name;
    void (*make)(const std::string& wad);
    const char* words;
  } cases[] = {
      {"missing", [](const std::string&) {}, "is missing"},
      {"foreign bytes",
       [](const std::string& wad) {
         FILE* f = std::fopen(wad.c_str(), "wb");
         std::fputs("not an archive at all, just some words", f);
         std::fclose(f);
       },
       "is not a Kelvo/Strun archive"},
      {"cut short",
       [](const std::string& wad) {
         std::filesystem::copy_file(built_archive(), wad);
         std::filesystem::resize_file(wad, 100);
       },
       "has a damaged directory"},
      {"a pipe", [](const std::string& wad) { mkfifo(wad.c_str(), 0600); }, "is not a regular file"},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    c.make(dir.file("kelvo.wad"));
    const GameProcessRun run = run_copy(dir.path);
    EXPECT_EQ(run.exit_code, 1) << c.name << "\n" << run.text;
    const std::string message = "its archive " + dir.file("kelvo.wad") + " " + c.words;
    EXPECT_NE(run.text.find(message), std::string::npos) << c.name << "\n" << run.text;
  }
}

// A pipe in the settings file's place is no settings file: the game starts
// with its defaults instead of waiting for ever on the read.
TEST(GameStartup, APipeInPlaceOfTheSettingsFileIsPassedOver) {
  TempFolder dir;
  std::filesystem::copy_file(built_archive(), dir.file("kelvo.wad"));
  ASSERT_EQ(mkdir(dir.file("save").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(dir.file("save/video.set").c_str(), 0600), 0);
  const GameProcessRun run = run_copy(dir.path);
  EXPECT_EQ(run.exit_code, 0) << run.text;
  EXPECT_NE(run.text.find("kelvo: start-up package complete"), std::string::npos) << run.text;
}

}  // namespace
