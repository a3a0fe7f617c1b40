// The start-up spine, the frame and shutdown against fakes of every service.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/frame.h"
#include "core/system/frame_state.h"
#include "core/system/splash.h"
#include "app/startup.h"
#include "data/database/game_module.h"
#include "input/input.h"
#include "platform/img/img.h"
#include "platform/os/os.h"
#include "support/fake_clock.h"
#include "support/fake_services.h"

namespace {

using Trace = std::vector<std::string>;

// Returns the part of the trace from the first `from` to the first `to` at or after it, both
// included. The checks don't stop the test: a missing `to` gives the trace through its end, a
// missing `from` an empty one.
Trace slice(const Trace& trace, const std::string& from, const std::string& to) {
  auto a = std::find(trace.begin(), trace.end(), from);
  auto b = std::find(a, trace.end(), to);
  EXPECT_NE(a, trace.end()) << from;
  EXPECT_NE(b, trace.end()) << to;
  return Trace(a, b == trace.end() ? b : b + 1);
}

void hook_update() { g_fake_trace.emplace_back("update"); }
void hook_draw() { g_fake_trace.emplace_back("draw"); }
// Raises quit in the middle of a frame, after leaving its note, so a test can see which later
// steps of that frame still run.
void hook_update_quits() {
  g_fake_trace.emplace_back("update");
  g_frame_state.quit = 1;
}

// The braces value-initialise the struct, so a slot not set here holds no stack garbage. Either
// function may be null; one test passes two nulls on purpose.
GameModuleHooks make_hooks(void (*update)(), void (*draw)()) {
  GameModuleHooks h{};
  h.update = update;
  h.draw = draw;
  h.priority = 10;
  return h;
}

// The spine works on globals, so each test starts from an empty trace, no game module and a fresh
// frame state, whatever ran before it.
struct SpineTest : ::testing::Test {
  void SetUp() override {
    // The splash's minimum time is not what these tests are about.
    core_splash_set_sleep([](uint32_t) {});
    g_fake_trace.clear();
    // Lets a test that goes through core_run come back after its frame. Tests that call core_frame
    // themselves set this to 0, so that the result depends on the frame alone.
    g_fake_quit_after_frames = 1;
    g_game_module_hooks = nullptr;
    g_frame_state = FrameState{};
  }
  void TearDown() override {
    // The tests point this at hooks on their own stack, which are gone once the test body returns.
    g_game_module_hooks = nullptr;
    core_splash_set_sleep(nullptr);
  }
};

// Where a name first appears in the trace; the trace's size when it is absent.
size_t at(const Trace& trace, const std::string& name) {
  return size_t(std::find(trace.begin(), trace.end(), name) - trace.begin());
}

TEST_F(SpineTest, EveryServiceStartsAfterWhatItNeedsAndStopsBeforeIt) {
  ASSERT_EQ(core_run(), 0);
  // A reference is enough, as nothing clears the trace after core_run has returned.
  const Trace& t = g_fake_trace;
  // {first, then}: the first must have happened before the second.
  const struct {
    const char* first;
    const char* then;
  } order[] = {
      {"app_install_hooks", "fs_set_cwd_to_exe_dir"},       // hooks are in place before anything runs
      {"fs_set_cwd_to_exe_dir", "fs_init"},                 // relative paths resolve in the program's folder
      {"fs_init", "adb_mount_archive"},                     // the archive is read through the file system
      {"app_install_hooks", "adb_loader_init"},             // the loader starts its texture decoder
      {"adb_loader_init", "adb_mount_archive"},
      {"adb_mount_archive", "gfx_init"},
      {"gfx_init", "tex_find_bmp_encoder"},
      {"gfx_init", "gfx_init_frame"},                       // tier 2 draws on tier 1's device
      {"adb_register_record_types", "adb_load_global"},
      {"snd_init", "snd_reset_group_keys"},
      {"gfx_init_ui_viewport", "adb_load_global"},
      {"inp_init", "adb_load_global"},
      {"tex_stream_init", "adb_load_global"},
      {"gfx_set_default_lighting", "adb_load_global"},      // tier 3 before the global load
      {"adb_load_global", "cam_init_aux_camera"},           // after the load: camera, input, renderer
      {"cam_init_aux_camera", "inp_post_load"},
      {"inp_post_load", "gfx_reset_after_load"},
      {"gfx_reset_after_load", "adb_loader_frame"},         // frames run once everything is set up
      {"gfx_render_frame", "adb_shutdown"},                 // the database goes first at shutdown
      {"adb_shutdown", "gfx_clear_light_nodes+img"},        // then tier 3, tier 2, tier 1, newest first
      {"gfx_clear_light_nodes+img", "tex_stream_teardown+img"},
      {"tex_stream_teardown+img", "inp_teardown+img"},
      {"inp_teardown+img", "gfx_reset_ui_draw_lists+img"},
      {"gfx_reset_ui_draw_lists+img", "snd_shutdown+img"},
      {"snd_shutdown+img", "gfx_shutdown_frame+img"},
      {"gfx_shutdown_frame+img", "gfx_shutdown"},           // the image services stop before tier 1
      {"gfx_shutdown", "adb_loader_shutdown"},
      {"adb_loader_shutdown", "fs_teardown"},
  };
  for (const auto& o : order) {
    // Both names must be present before their places are compared: an absent one sits at t.size(),
    // so a `then` that never ran would otherwise pass as coming last.
    ASSERT_LT(at(t, o.first), t.size()) << o.first << " never ran";
    ASSERT_LT(at(t, o.then), t.size()) << o.then << " never ran";
    EXPECT_LT(at(t, o.first), at(t, o.then)) << o.first << " must come before " << o.then;
  }
  EXPECT_FALSE(img_is_started());
}

TEST_F(SpineTest, ShutdownListsHoldTheirEntriesAndEmptyAfterRunning) {
  // This test calls core_init directly instead of going through core_run, so it takes the arena
  // mark itself first.
  g_run_mark = arena_mark();
  core_init();
  EXPECT_EQ(g_shutdown_top.count, 3);
  EXPECT_EQ(g_tier1_shutdown.count, 7);
  EXPECT_EQ(g_tier2_shutdown.count, 13);
  EXPECT_EQ(g_tier3_shutdown.count, 2);
  // Only the top list is run here, yet the three tier lists must be empty afterwards too: its
  // entries are what run them.
  core_run_list_reverse(&g_shutdown_top);
  EXPECT_EQ(g_shutdown_top.count, 0);
  EXPECT_EQ(g_tier1_shutdown.count, 0);
  EXPECT_EQ(g_tier2_shutdown.count, 0);
  EXPECT_EQ(g_tier3_shutdown.count, 0);
  // Running a list takes its entries but not its room, so it can be filled again.
  EXPECT_EQ(g_shutdown_top.capacity, 3);
}

TEST_F(SpineTest, ListIsRefilledAfterRunning) {
  // Static, because a lambda that captures nothing, as a plain callback needs, can still reach it.
  // It outlives the test, hence the clear before use.
  static std::vector<uint32_t> ran;
  ran.clear();
  CallbackEntry items[4];
  CallbackList list;
  core_list_init(&list, items, 4);
  auto record = [](CallbackEntry* entry) { ran.push_back(entry->arg); };
  core_list_append(&list, record, 1);
  core_list_append(&list, record, 2);
  core_run_list_reverse(&list);
  core_list_append(&list, record, 3);
  // Entries 1 and 2 ran as 2, 1 and left the list, so this run finds only 3. Had they stayed, the
  // record would read 2, 1, 3, 2, 1.
  core_run_list_reverse(&list);
  EXPECT_EQ(ran, (std::vector<uint32_t>{2, 1, 3}));
}

TEST_F(SpineTest, FrameRunsItsStepsInOrder) {
  GameModuleHooks hooks = make_hooks(hook_update, hook_draw);
  g_game_module_hooks = &hooks;
  g_fake_quit_after_frames = 0;
  // The fake clock is in place before the timer starts, so the one advance of 1/60 s is the whole
  // time the frame measures.
  FakeClock clock;
  core_frame_timer_init(&g_frame_timer);
  clock.advance_seconds(1.0 / 60.0);
  EXPECT_TRUE(core_frame());
  const Trace expected = {"adb_loader_frame", "tex_stream_frame", "save_io_frame", "inp_sort_listeners(flag)",
                          "gfx_begin_frame", "gfx_refit_ui_viewport", "inp_frame_begin", "gfx_animate_scroll_layers",
                          "update", "cam_update_views", "snd_frame", "gfx_reset_frame_views", "draw",
                          "gfx_queue_instance_batches", "inp_release_readers", "gfx_render_frame"};
  // The whole trace is compared, so a service call added, dropped or moved within the frame fails
  // here, not only a wrong order of the two hooks.
  EXPECT_EQ(g_fake_trace, expected);
  EXPECT_EQ(g_inp_listener_dispatch_flag, 0);
  EXPECT_EQ(g_frame_state.frame_count, 1u);
  EXPECT_NEAR(g_frame_state.dt, 1.0f / 60.0f, 1e-6f);
  EXPECT_NEAR(g_frame_state.raw_dt, 1.0f / 60.0f, 1e-6f);
}

// Two ways of having nothing to call: no hooks at all, then hooks whose update and draw are null.
// The trace is not cleared between them, so the count of 2 shows that both frames got as far as
// rendering.
TEST_F(SpineTest, FramesRunWithoutGameModuleOrWithNullSlots) {
  g_fake_quit_after_frames = 0;
  EXPECT_TRUE(core_frame());
  GameModuleHooks empty = make_hooks(nullptr, nullptr);
  g_game_module_hooks = &empty;
  EXPECT_TRUE(core_frame());
  EXPECT_EQ(std::count(g_fake_trace.begin(), g_fake_trace.end(), "gfx_render_frame"), 2);
}

TEST_F(SpineTest, QuitFromUpdateStillDrawsAndPresentsThatFrame) {
  GameModuleHooks hooks = make_hooks(hook_update_quits, hook_draw);
  g_game_module_hooks = &hooks;
  // With the fake's own quit off, the false from core_frame can only come from the hook.
  g_fake_quit_after_frames = 0;
  EXPECT_FALSE(core_frame());
  // The slice starts at the update, so a draw found in it came after quit was raised.
  const Trace tail = slice(g_fake_trace, "update", "gfx_render_frame");
  EXPECT_EQ(tail.back(), "gfx_render_frame");
  EXPECT_NE(std::find(tail.begin(), tail.end(), "draw"), tail.end());
}

TEST_F(SpineTest, RandomStateIsReseededFromTheCounter) {
  FakeClock clock;
  // Wider than 32 bits on purpose: only the low word, 0x23456789, goes into the seed below.
  FakeClock::now = 0x123456789LL;
  g_run_mark = arena_mark();
  core_init();
  RandState fixed{0x96B35C0Au, 0xB3314D7Fu, 0x1B4EB455u};
  // The expected seed is the first number drawn from the fixed start state, XORed with the
  // counter's low word. The state is compared whole, so a number drawn during core_init after the
  // seeding would show up as a difference.
  uint32_t d = rand_next(&fixed) ^ 0x23456789u;
  RandState expected;
  rand_seed_taus88(d, &expected);
  EXPECT_EQ(g_rand_state.s1, expected.s1);
  EXPECT_EQ(g_rand_state.s2, expected.s2);
  EXPECT_EQ(g_rand_state.s3, expected.s3);
  // Stops what core_init started, so that the next test doesn't inherit it.
  core_run_list_reverse(&g_shutdown_top);
}

// argc says how many of the argv slots count; the rest are null.
struct PromptCase {
  const char* name;
  int argc;
  const char* argv[3];
  bool asks;
};

TEST(CrashPrompt, OnlyTheExactCommandLineAsks) {
  const PromptCase cases[] = {
      {"exact", 2, {"kelvostrun", "-crash"}, true},
      {"trailing_blank", 2, {"kelvostrun", "-crash "}, false},
      {"further_letter", 2, {"kelvostrun", "-crashx"}, false},
      {"capitals", 2, {"kelvostrun", "-CRASH"}, false},
      {"after_program_path", 3, {"kelvostrun", "/usr/games/kelvostrun", "-crash"}, false},
      {"empty", 1, {"kelvostrun"}, false},
  };
  for (const PromptCase& c : cases) {
    os_set_command_line(c.argc, const_cast<char**>(c.argv));
    // Answering No is what tells the cases apart: the prompt returns true only if it asked and was
    // declined. With Yes it returns false whether it asked or not.
    os_set_message_box_answer(OS_ID_NO);
    EXPECT_EQ(core_crash_prompt(), c.asks) << c.name;
    os_set_message_box_answer(OS_ID_YES);
    EXPECT_FALSE(core_crash_prompt()) << c.name << ": Yes starts the game";
  }
  // The prepared answer is global, so it is put back for the tests that follow.
  os_set_message_box_answer(0);
}

TEST_F(SpineTest, DecliningTheCrashQuestionRunsNothing) {
  const char* argv[] = {"kelvostrun", "-crash"};
  os_set_command_line(2, const_cast<char**>(argv));
  os_set_message_box_answer(OS_ID_NO);
  // Declining and a full run both return 0, so the trace is what shows whether anything started.
  EXPECT_EQ(core_run_guarded("-crash"), 0);
  EXPECT_TRUE(g_fake_trace.empty());
  os_set_message_box_answer(OS_ID_YES);
  EXPECT_EQ(core_run_guarded("-crash"), 0);
  EXPECT_FALSE(g_fake_trace.empty());
  os_set_message_box_answer(0);
  os_set_command_line(0, nullptr);
}

}  // namespace
