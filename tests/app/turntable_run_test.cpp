// The turntable toy in the running game: from the extras with a turntable
// track unlocked, the first song goes on deck 0, is paused and played again,
// scratched with a pad's stick and left with back; without an unlocked track
// the locked message shows and answering it returns to the extras.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>
#include <string>

#include "data/save/record.h"
#include "support/game_copy.h"
#include "support/gpu_gl_fixture.h"
#include "support/save_builder.h"

namespace turntable_run {

constexpr const char* kMenuClock = "KELVO_FRAME_SECONDS=0.02";

std::string press(const char* anchor, int rounds, const char* key, int occurrence = 1) {
  return game_script_press_after(anchor, rounds, key, occurrence);
}

// Main menu -> extras -> its third item, the turntable.
std::string to_turntable() {
  return press("flow push front end 19", 30, "Down") + press("flow push front end 19", 40, "Down") +
         press("flow push front end 19", 50, "Return") + press("flow push front end 25", 40, "Down") +
         press("flow push front end 25", 50, "Down") + press("flow push front end 25", 60, "Return");
}

void write_save(const GameCopy& game, uint64_t unlocked) {
  SaveRecord record = make_save_record(0);
  record.unlocked_levels = unlocked;
  std::filesystem::create_directories(game.folder.file("save"));
  game.folder.write("save/SAVE01.SAV", seal_save(record));
}

constexpr const char* kLoaded = "turntable deck 0: track 0";
constexpr const char* kSecond = "turntable deck 1: track 0";

// Slot 0 on deck 0, paused, played, scratched with the pad's stick, then
// slot 0 on deck 1 too.
std::string to_both_decks() {
  std::string script = "1 pad attach xbox\n" + to_turntable();
  script += press("turntable open", 60, "Return");  // the list's first row
  script += press(kLoaded, 30, "Return") + press(kLoaded, 60, "Return");  // pause, play
  script += "90 after 1 \"" + std::string(kLoaded) + "\" pad 0 axis 0 32000\n";
  script += "110 after 1 \"" + std::string(kLoaded) + "\" pad 0 axis 0 0\n";
  // The other deck (M), its song choice (N), the first row again.
  script += press("scratch released", 30, "M") + press("scratch released", 40, "N") +
            press("scratch released", 100, "Return");
  return script;
}

TEST(TurntableRun, SlotZeroOnDeckZeroPlaysScratchesAndLeaves) {
  const GameCopy game;
  write_save(game, 1ull << 20);
  std::string script = to_both_decks();
  const char* loaded = kLoaded;
  const char* second = kSecond;
  // A shot of both decks when asked for (KELVO_TURNTABLE_SHOT names the PNG;
  // the OpenGL device draws it); the run then ends with the decks playing.
  const char* shot = std::getenv("KELVO_TURNTABLE_SHOT");
  if (shot) {
    script += game_script_quit_after(second, 150);
  } else {
    script += press(second, 30, "Escape");
    script += game_script_quit_after("flow pop front end 27", 30);
  }
  const std::string env = std::string(kMenuClock) + (shot ? std::string(" KELVO_GPU=gl KELVO_SCREENSHOT=") + shot : "");
  const std::string text = game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, env.c_str());
  if (shot) std::fputs(text.c_str(), stderr);
  std::vector<const char*> notes = {"turntable model bound", "flow push front end 27", "turntable open", loaded,
                                    "turntable deck 0: scratch released", second};
  if (!shot) notes.push_back("flow pop front end 27");
  for (const char* note : notes) EXPECT_NE(text.find(note), std::string::npos) << note << "\n" << text;
  EXPECT_EQ(text.find("has no stems"), std::string::npos) << text;
}

// Both decks playing on the stepped clock, on the OpenGL device in a small
// window: the table, its arms and platters, and both displays' names, times,
// speeds and meters. Compared at half size; the effects behind the table
// may land a few pixels apart on a busy machine.
TEST(TurntableRun, BothDecksPlayingAsAGoldenImage) {
  const GameCopy game;
  write_save(game, 1ull << 20);
  game.set_window(400, 300);
  const std::string script = to_both_decks() + game_script_quit_after(kSecond, 150);
  const std::string shot = game.folder.file("shot.png");
  const std::string env = std::string(kMenuClock) + " KELVO_GPU=gl KELVO_SCREENSHOT=" + shot;
  const std::string text = game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, env.c_str());
  ASSERT_NE(text.find(kSecond), std::string::npos) << text;
  GlImage image;
  ASSERT_TRUE(gl_read_png(shot, &image)) << text;
  const GlImage small = gl_half_size(image);
  gl_expect_golden(small, "turntable_both_decks", 12, small.width * small.height / 50);
}

// The second extra track (every track unlocked) on deck 0: its stem plays,
// heard in the mix. KELVO_TURNTABLE_WAV=path keeps the mix to listen to.
TEST(TurntableRun, AnExtraTrackPlaysFromItsOwnStem) {
  const GameCopy game;
  write_save(game, 0x3FFFull << 20);
  std::string script = to_turntable();
  for (int i = 0; i < 11; ++i) script += press("turntable open", 60 + 8 * i, "Down");
  script += press("turntable open", 160, "Return");
  script += game_script_quit_after("turntable deck 0: track 11", 200);
  const char* kept = std::getenv("KELVO_TURNTABLE_WAV");
  const std::string wav = kept ? std::string(kept) : game.folder.file("mix.wav");
  const std::string env = std::string(kMenuClock) + " KELVO_AUDIO=null KELVO_AUDIO_WAV=" + wav;
  const std::string text = game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, env.c_str());
  ASSERT_NE(text.find("turntable deck 0: track 11"), std::string::npos) << text;
  EXPECT_EQ(text.find("has no stems"), std::string::npos) << text;
  // The last two seconds of the mix (48 kHz stereo 16-bit after a 44-byte
  // header) are the track alone: loud, not clipped.
  std::FILE* f = std::fopen(wav.c_str(), "rb");
  ASSERT_NE(f, nullptr) << wav;
  std::vector<int16_t> pcm(48000 * 2 * 2);
  std::fseek(f, -long(pcm.size() * 2), SEEK_END);
  const size_t got = std::fread(pcm.data(), 2, pcm.size(), f);
  std::fclose(f);
  ASSERT_EQ(got, pcm.size());
  double sum = 0.0;
  int peak = 0;
  for (int16_t v : pcm) {
    sum += double(v) * v;
    peak = std::max(peak, std::abs(int(v)));
  }
  const double rms = std::sqrt(sum / double(pcm.size())) / 32768.0;
  EXPECT_GT(rms, 0.02) << "the deck is heard";
  EXPECT_LT(peak, 32767) << "and not clipped";
}

TEST(TurntableRun, LockedTurntablesShowTheirMessageAndReturnToTheExtras) {
  const GameCopy game;
  write_save(game, 0);
  std::string script = to_turntable() + press("turntable locked", 60, "Return") +
                       game_script_quit_after("flow pop front end 27", 30);
  const std::string text = game_run_scripted(game, script.c_str(), kGameFrameGuard, kGameHangSeconds, kMenuClock);
  EXPECT_NE(text.find("turntable locked"), std::string::npos) << text;
  EXPECT_NE(text.find("flow pop front end 27"), std::string::npos) << text;
  EXPECT_EQ(text.find("turntable open"), std::string::npos) << text;
}

}  // namespace turntable_run
