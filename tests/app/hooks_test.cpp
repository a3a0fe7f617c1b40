// The hooks the top layer installs: a loaded saved game reaches the front
// end and the input layer.
#include "app/hooks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "support/local_fs_fixture.h"
#include "core/memory/arena.h"
#include "core/text/brace_expand.h"
#include "data/save/saved_game.h"
#include "frontend/module/saved_settings.h"
#include "input/actions.h"
#include "input/saved_controls.h"
#include "platform/os/os_file.h"
#include "support/save_builder.h"
#include "ui/text/variables.h"
#include "play/scoring/power_up_events.h"
#include "play/song/play.h"
#include "play/song/timed_tone.h"

namespace {

TEST(AppHooks, ALoadedSavedGameReachesTheFrontEndAndTheInputLayer) {
  LocalFsFixture t{false, true};
  app_install_hooks();
  SaveRecord record = make_save_record(3);
  record.volumes[0] = 7;
  record.volumes[1] = 3;
  record.session_word = 41;
  record.skills[2][3].value = 0.75f;
  ASSERT_TRUE(os_make_dir(t.dir.file("save").c_str()));
  t.dir.write("save/SAVE01.SAV", seal_save(record));
  std::memset(&g_inp_saved_controls, 0, sizeof g_inp_saved_controls);

  save_init_file_op();
  save_startup();
  for (int i = 0; i < 20 && g_save.load_mode == kSaveLoadRunning; ++i) {
    save_io_frame();
    t.run_until_idle();
    save_update();
  }
  ASSERT_EQ(g_save.load_mode, kSaveLoadFromFile);
  EXPECT_EQ(g_fe_volume_settings[0], 7);
  EXPECT_EQ(g_fe_volume_settings[1], 3);
  EXPECT_EQ(g_fe_session_counter, 42u);
  EXPECT_EQ(std::memcmp(g_fe_saved_progress, &g_save.live.skills, kSaveFrontEndCopySize), 0);
  EXPECT_EQ(std::memcmp(&g_inp_saved_controls, &g_save.live.controls, sizeof(SaveControls)), 0);
  EXPECT_STREQ(g_inp_saved_controls.profiles[2].device_name, "pad 2");
}

}  // namespace

namespace {

// Input's markup variables become the text engine's "call" providers, and a
// button's text reads the string table by name when it has one.
TEST(AppHooks, InputMarkupVariablesExpandInTheTextEngine) {
  ArenaScope arena;
  // The variable tables live in this test's arena scope: no later test finds them.
  struct ForgetVariables {
    ~ForgetVariables() { text_reset_variables(); }
  } forget_variables;
  app_install_hooks();
  text_init_variables();
  inp_init_actions();
  uint32_t length = 0;
  const char text[] = "{Icon_MenuPageUp} {Icon_MenuEnd}";
  const char* out = format_expand_braces(&g_text_var_context, &length, text, sizeof text - 1, nullptr, 0, 4);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out, length), "<icon=key_pageup> <icon=key_end>");
}

}  // namespace

namespace {

// The power-up timeline's window events start the level's timed tone once
// per window, and a level-flag window blocks the level's rewind unless time
// went back.
TEST(AppHooks, WindowEventsReachTheTimedToneAndTheRewindBlock) {
  app_install_hooks();
  g_play = PlayGlobals{};
  auto level = std::make_unique<PlayerLevel>();
  play_clear_timed_tone(&level->tone, level.get());
  g_play.clock.now.rows = 5.0f;
  play_apply_time_window_event(PowerUpEvent{3, 4.0f, 12.0f, 0}, level.get());
  EXPECT_EQ(level->tone.start, 4.0f);
  EXPECT_EQ(level->tone.end, 12.0f);
  const uint32_t seed = level->tone.seed;
  play_apply_time_window_event(PowerUpEvent{3, 4.0f, 12.0f, 0}, level.get());
  EXPECT_EQ(level->tone.seed, seed) << "the same window does not start it again";
  level->rewind_block = 0;
  g_play.song_bits |= kSongWentBack;
  play_apply_time_window_event(PowerUpEvent{32, 4.0f, 12.0f, 0}, level.get());
  EXPECT_EQ(level->rewind_block, 0);
  g_play.song_bits = 0;
  play_apply_time_window_event(PowerUpEvent{32, 4.0f, 12.0f, 0}, level.get());
  EXPECT_EQ(level->rewind_block, 1);
  g_play = PlayGlobals{};
}

}  // namespace
