// The picture gallery in the running game: from the extras with every
// picture group unlocked, the gallery opens on its first page with the news
// of the nine groups, which is answered; it turns two pages right and one
// back and is left with back. KELVO_GALLERY_SHOT names a
// PNG of the second page halfway through its turn (drawn by the OpenGL
// device) for a person to look at.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "data/save/record.h"
#include "support/game_copy.h"
#include "support/save_builder.h"

namespace {

constexpr const char* kGalleryClock = "KELVO_FRAME_SECONDS=0.02";
constexpr uint64_t kAllPictureGroups = 0x1FFull << 34;

std::string gallery_press(const char* anchor, int rounds, const char* key, int occurrence = 1) {
  return game_script_press_after(anchor, rounds, key, occurrence);
}

TEST(GalleryRun, OpensTurnsPagesAndLeaves) {
  const GameCopy game;
  SaveRecord record = make_save_record(0);
  record.unlocked_levels = kAllPictureGroups;
  std::filesystem::create_directories(game.folder.file("save"));
  game.folder.write("save/SAVE01.SAV", seal_save(record));
  // Main menu -> extras (its third item) -> the gallery (the extras' second).
  std::string script = gallery_press("flow push front end 19", 30, "Down") +
                       gallery_press("flow push front end 19", 40, "Down") +
                       gallery_press("flow push front end 19", 50, "Return") +
                       gallery_press("flow push front end 25", 40, "Down") +
                       gallery_press("flow push front end 25", 60, "Return");
  // The opening state gives way to the gallery (26), whose news is answered.
  script += gallery_press("front end 26", 60, "Return") + gallery_press("front end 26", 120, "Right") +
            gallery_press("gallery page 1", 60, "Right");
  const char* shot = std::getenv("KELVO_GALLERY_SHOT");
  if (shot) {
    script += game_script_quit_after("gallery page 2", 12);
  } else {
    script += gallery_press("gallery page 2", 60, "Left") + gallery_press("gallery page 1", 60, "Escape", 2);
    script += game_script_quit_after("flow pop front end 26", 30);
  }
  const std::string env = std::string(kGalleryClock) + (shot ? std::string(" KELVO_GPU=gl KELVO_SCREENSHOT=") + shot : "");
  const std::string text = game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, env.c_str());
  if (shot) std::fputs(text.c_str(), stderr);
  for (const char* note : {"flow replace front end 26", "gallery page 1", "gallery page 2"})
    EXPECT_NE(text.find(note), std::string::npos) << note << "\n" << text;
  if (!shot) {
    EXPECT_NE(text.find("flow pop front end 26"), std::string::npos) << text;
  }
}

}  // namespace
