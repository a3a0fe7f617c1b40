#include "input/input.h"
#include "frontend/module/game_module.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "data/loader_fixture.h"
#include "audio/sounds/string_records.h"
#include "core/system/frame_state.h"
#include "core/anim/model_instances.h"
#include "frontend/flows/map_state.h"
#include "frontend/flows/stack.h"
#include "frontend/map/graph.h"
#include "frontend/map/screen.h"
#include "play/draw/layout.h"
#include "play/song/challenges.h"
#include "render/device/lifecycle.h"
#include "frontend/flows/loading_screen.h"
#include "frontend/module/saved_settings.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/records.h"
#include "frontend/module/strings.h"
#include "generated/content_ids.h"
#include "input/actions.h"
#include "render/view/cameras.h"
#include "render/textures/ref.h"
#include "render/lighting/light_sets.h"
#include "render/lighting/level_lights.h"
#include "render/mesh/lit_mesh.h"
#include "render/textures/table.h"
#include "platform/os/os.h"
#include "platform/os/os_harness_notes.h"
#include "tools/string_table/string_table.h"
#include "ui/led/draw.h"
#include "ui/panels/text_panel.h"
#include "ui/text/variables.h"

namespace {

const LevelParamEntry kGameParams[] = {{"other", 1, nullptr}, {"lvlp", 2, nullptr}, {"lvlp", 1, &g_game_module}};

// A game record of `size` bytes with its counts at +216 and +217.
Bytes game_record(uint32_t size, uint8_t layers, uint8_t ships) {
  Bytes r(size, 0);
  for (uint32_t i = 0; i < 27 && 8 * i + 8 <= size; ++i) r[8 * i] = uint8_t(i + 1);  // distinct keys
  if (size > kGameRecordLayerCount) r[kGameRecordLayerCount] = layers;
  if (size > kGameRecordShipCount) r[kGameRecordShipCount] = ships;
  return r;
}

Bytes strings_record(const std::vector<std::pair<std::string, std::string>>& texts) {
  std::string error;
  manifest::Manifest m;
  EXPECT_TRUE(manifest::parse("string 25 song_name_0\nstring 437 unlock_lead\n", &m, &error)) << error;
  std::string source;
  for (const auto& [name, text] : texts) source += "name " + name + "\n  0 \"" + text + "\"\n";
  std::vector<string_table::Entry> entries;
  EXPECT_TRUE(string_table::parse(source, m, &entries, &error)) << error;
  return string_table::write_record(entries);
}

// A boot chunk with the game record and one string record, a start-up
// chunk with one row that streams.
Bytes game_archive(const Bytes& record, bool with_game_record = true, bool with_streamed_row = true) {
  Bytes boot, start;
  AdbSource db;
  db.refs = {"boot.bin", "start.bin"};
  std::vector<AdbTableSource> tables;
  AdbTableSource streamed{type_hash(2), {{kMaskStart, 0x2}}, {}, {}, {}, {}};
  streamed.columns = {adb_per_row_column({1}, {LoaderContent::add(&start, pattern_bytes(24, 1))})};
  if (with_streamed_row) tables.push_back(streamed);
  if (with_game_record) {
    AdbTableSource game{type_hash(84), {{0, 0x84}}, {adb_pack_offsets(0, &boot, {record}, 8)}, {}, {}, {}};
    tables.push_back(game);
  }
  AdbTableSource strings{type_hash(32), {{0, 0x20}},
                         {adb_pack_offsets(0, &boot, {strings_record({{"song_name_0", "Opening Signal"}})}, 4)},
                         {}, {}, {}};
  tables.push_back(strings);
  db.tables = tables;
  WadSource w;
  w.chunks = {WadChunk{}, WadChunk{kChunkStreamed}};
  w.files = {{"/adb/global.adb", write_adb(db), 0}, {"/ad/boot.bin", boot, 0}, {"/ad/start.bin", start, 1}};
  return write_wad(w);
}

std::vector<std::string> note_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.rfind("kelvo: ", 0) == 0) lines.push_back(line.substr(7));
    at = end + 1;
  }
  return lines;
}

// The program's set-up as far as the module needs it: the string records'
// owner, the variables, the module's level parameters.
void set_up_game() {
  fe_reset_game_module();
  // No pointer button left down by an earlier test clicks the pages' rows.
  g_pointer_current = g_pointer_previous = PointerFrame{};
  fe_strings_forget_records();
  adb_set_record_type_owners(kStringRecordOwners);
  static const SndStringRecordHooks kStrings = {fe_strings_take_records};
  snd_set_string_record_hooks(&kStrings);
  adb_register_record_types();
  text_init_variables();
  adb_set_level_params(kGameParams, 3);
}

// The game's draw records go to a region of the test's own while it runs,
// never to one an earlier test left behind. When the test ends, what
// set_up_game made in the test's arena scope is let go: a later test must not
// expand text through variable tables whose memory is gone. The frames last
// 1/60 s, whatever frame time an earlier test left.
struct GameSetUpGuard {
  GameSetUpGuard() : saved_regions(g_gfx_frame_regions), saved_dt(g_frame_state.dt), region(1 << 20) {
    g_gfx_frame_regions.draw_records_base = region.data();
    g_gfx_frame_regions.draw_records = {region.data(), region.data() + region.size()};
    g_frame_state.dt = 1.0f / 60.0f;
  }
  ~GameSetUpGuard() {
    g_gfx_frame_regions = saved_regions;
    g_frame_state.dt = saved_dt;
    text_reset_variables();
    fe_strings_forget_records();
  }
  FrameRegions saved_regions;
  float saved_dt;
  std::vector<uint8_t> region;
};

struct GameModuleTest : ::testing::Test {
  GameSetUpGuard forget_set_up;
  LoaderWorld world;
  void SetUp() override {
    set_up_game();
    // Draw lists of this test's own, not those an earlier test's frame left.
    layers.assign(kDrawLayers, DrawLayer{});
    saved_layers = g_gfx_layers;
    g_gfx_layers = layers.data();
  }
  void TearDown() override {
    g_gfx_layers = saved_layers;
    os_harness_set_notes(false);
    fe_reset_game_module();
  }
  std::vector<DrawLayer> layers;
  DrawLayer* saved_layers = nullptr;
  // Frames as the frame loop runs them: the loader, then the update hook.
  void frames(int count) {
    for (int i = 0; i < count; ++i) {
      world.frame();
      if (g_game_module_hooks && g_game_module_hooks->update) g_game_module_hooks->update();
    }
  }
};

TEST_F(GameModuleTest, TheGlobalLoadFindsTheModuleAndItsHooksRunInOrderAcrossLoading) {
  os_harness_set_notes(true);
  testing::internal::CaptureStderr();
  world.load(game_archive(game_record(kGameRecordBytes, 0, 0)));
  ASSERT_EQ(g_game_module_hooks, &g_game_hooks);
  ASSERT_EQ(g_level_stack_depth, 1u);
  EXPECT_EQ(g_level_stack[0].object, &g_game_module);
  // The hold keeps the streamed package back until the loading screen lets it go.
  ASSERT_TRUE(world.run_startup());
  EXPECT_NE(g_loader_flags & kLoaderHoldFlag, 0);
  EXPECT_EQ(adb_startup_package_state(), kStartupStreamed);
  frames(4);
  EXPECT_EQ(adb_startup_package_state(), kStartupComplete);
  EXPECT_EQ(g_loading_state, kLoadingReleased);
  g_game_module_hooks->draw();
  adb_shutdown();
  const std::vector<std::string> notes = note_lines(testing::internal::GetCapturedStderr());
  const std::vector<std::string> expected = {
      "game hook 0", "game hook 1", "game hook 2", "strings 601, song 0 \"Opening Signal\"",
      "game hook 3", "game hook 4", "game hook 5", "game hook 6", "game hook 7", "start-up package complete",
      "game hook 8", "flow push 0",
      "flow push front end 19", "flow push front end 18", "flow replace front end 1", "game hook 11"};
  std::vector<std::string> seen;
  for (const std::string& n : notes)
    if (n.rfind("game hook", 0) == 0 || n.rfind("strings", 0) == 0 || n.rfind("flow", 0) == 0 ||
        n == "start-up package complete")
      seen.push_back(n);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(g_flow_top.depth, 0);  // left at shutdown
  // Hook 1 bound the game's keys and made the main camera the current one;
  // the shutdown hook detached its controller.
  EXPECT_EQ(g_input_actions[19].count, 1);
  // Hook 1 also registered the LED boards' draw class.
  EXPECT_GE(led_draw_class_index(), 0);
  // Hook 2 made the game's model instance pools.
  ASSERT_NE(g_model_instance_pools, nullptr);
  EXPECT_EQ(g_model_instance_pools->block_pools[3].nodes_per_block, 7);
  EXPECT_EQ(g_model_instance_pools->block_pools[0].block_count, 64u);
  EXPECT_EQ(g_input_actions[35].count, 1);
  EXPECT_EQ(g_cam_current_holder, &g_cam_holder);
  EXPECT_EQ(g_cam_holder.camera.active, nullptr);
}

TEST(LoadingScreen, AnEmptyStartupPackageCompletes) {
  {
    const GameSetUpGuard forget_set_up;
    LoaderWorld world;
    set_up_game();
    world.load(game_archive(game_record(kGameRecordBytes, 0, 0), true, false));
    ASSERT_TRUE(world.run_startup());
    for (int i = 0; i < 4; ++i) {
      world.frame();
      g_game_hooks.update();
    }
    EXPECT_EQ(adb_startup_package_state(), kStartupComplete);
    EXPECT_EQ(g_flow_top.depth, 1);
    adb_shutdown();
  }
  fe_reset_game_module();
}

TEST(Slideshow, TheLoadingSlidesPairIntoTwoPicturesAndLastThreeAndAHalfSeconds) {
  FeSlideTriple triples[kMaxSlideTriples];
  uint8_t by_time[kMaxSlideTriples];
  ASSERT_EQ(fe_slideshow_build(kFeLoadingSlides, triples, by_time), 2u);
  EXPECT_EQ(triples[0].first, 0);
  EXPECT_EQ(triples[0].second, 2);
  EXPECT_EQ(triples[1].first, 1);
  EXPECT_EQ(triples[1].second, 3);
  EXPECT_FLOAT_EQ(fe_slideshow_length(kFeLoadingSlides), 3.5f);
  // Group order first, then start order; an out entry without its in entry pairs with nothing.
  const FeSlideEntry entries[] = {{0, 0, 0, 2, 0.5f, 1, nullptr}, {1, 0, 0, 1, 0.9f, 1, nullptr},
                                  {2, kSlideOut, 0, 0, 1, 1, nullptr}, {1, kSlideOut, 0, 0, 2, 1, nullptr},
                                  {0, kSlideOut, 0, 0, 3, 1, nullptr}};
  const FeSlideList list = {0, 5, entries, 2.0f, 1.0f, 1.0f, 0.0f};
  ASSERT_EQ(fe_slideshow_build(list, triples, by_time), 2u);
  EXPECT_EQ(triples[0].first, 1) << "group 1 before group 2";
  EXPECT_EQ(triples[1].first, 0);
  EXPECT_EQ(by_time[0], 1) << "the picture starting at 0.5";
  EXPECT_EQ(by_time[1], 0);
  EXPECT_FLOAT_EQ(fe_slideshow_length(list), 2.0f) << "start / unit + duration / unit";
}

// The show's two pictures bound to their ids and the game's archive loaded,
// its start-up package not yet streamed.
void load_with_pictures(LoaderWorld* world, TextureRef (&pictures)[2]) {
  static TextureObject filled{};  // a picture counts once its texture is in
  filled.texture.id = 1;
  pictures[0].object = pictures[1].object = &filled;
  tex_table_init(kTexFirstDynamicId);
  tex_set_slot_key(370, &pictures[0], 0x370);
  tex_set_slot_key(371, &pictures[1], 0x371);
  set_up_game();
  world->load(game_archive(game_record(kGameRecordBytes, 0, 0)));
}

// With its pictures there the show holds the streamed package until its
// end; without them (today's data) it ends at once, as the tests above show.
TEST(LoadingScreen, AStreamedPackageIsHeldUntilTheSlideshowHasEnded) {
  {
    TextureRef pictures[2] = {};
    const GameSetUpGuard forget_set_up;
    LoaderWorld world;
    load_with_pictures(&world, pictures);
    ASSERT_TRUE(world.run_startup());
    ASSERT_EQ(adb_startup_package_state(), kStartupStreamed);
    ASSERT_EQ(g_viewer.current, &kFeSlideshowContent);
    ASSERT_EQ(tex_get(370), &pictures[0]);
    ASSERT_FLOAT_EQ(g_viewer.length, 3.5f);
    // The start-up mark keeps a load's margins back until the release.
    EXPECT_EQ(g_fe_defer_viewport_margins, 1);
    g_fe_margins_asked = 1;
    int frames = 0;
    for (; frames < 400 && adb_startup_package_state() != kStartupComplete; ++frames) {
      world.frame();
      g_game_hooks.update();
      if (fe_slideshow_running()) {
        EXPECT_NE(g_loader_flags & kLoaderHoldFlag, 0) << frames;
        EXPECT_EQ(adb_startup_package_state(), kStartupStreamed) << frames;
        EXPECT_EQ(g_fe_margins_asked, 1) << frames;
      }
    }
    EXPECT_EQ(g_fe_defer_viewport_margins, 0);
    EXPECT_EQ(g_fe_margins_asked, 0) << "applied once, at the release";
    // One frame asking for both pictures, 210 frames of 1/60 s, then the release.
    EXPECT_GE(frames, 211);
    EXPECT_LE(frames, 215);
    EXPECT_TRUE(g_viewer.triples[0].shown && g_viewer.triples[1].shown);
    EXPECT_EQ(g_viewer.current, nullptr);
    EXPECT_EQ(g_loading_state, kLoadingReleased);
    adb_shutdown();
    tex_table_init(kTexFirstDynamicId);
  }
  fe_reset_game_module();
}

// Quitting while the show runs: the viewer lets its pictures go before the
// loader is stopped, and the screen counts as released.
TEST(LoadingScreen, QuittingDuringTheShowClosesThePicturesFirst) {
  {
    TextureRef pictures[2] = {};
    const GameSetUpGuard forget_set_up;
    LoaderWorld world;
    load_with_pictures(&world, pictures);
    ASSERT_TRUE(world.run_startup());
    world.frame();
    g_game_hooks.update();
    ASSERT_TRUE(fe_slideshow_running());
    ASSERT_EQ(g_loading_state, kLoadingShowing);
    g_game_hooks.shutdown();
    EXPECT_EQ(g_viewer.current, nullptr);
    EXPECT_EQ(g_viewer.set.state, kFePreviewClosed);
    EXPECT_EQ(g_loading_state, kLoadingReleased);
    EXPECT_EQ(adb_loader_state(), kLoaderIdle);
    adb_shutdown();
    tex_table_init(kTexFirstDynamicId);
  }
  fe_reset_game_module();
}

// A package whose read fails would keep the archive streaming for ever: the
// loading screen says so and the game quits.
TEST(LoadingScreen, AFailedStartupPackageIsReportedAndEndsTheGame) {
  {
    const GameSetUpGuard forget_set_up;
    LoaderWorld world;
    set_up_game();
    // The game's hooks, except that the streamed row is marked for the
    // start-up package (the ships and scene layers that would mark it are
    // not built yet).
    static GameModuleHooks hooks = {fe_hook_types_registered, fe_hook_schema_bound, fe_hook_boot_records_bound,
                                    nullptr, fe_hook_select_chunk_groups, fe_hook_chunks_planned,
                                    fe_hook_package_loaded, fe_hook_package_bound, fe_hook_load_complete,
                                    fe_hook_update, fe_hook_draw, fe_hook_shutdown, kGameModulePriority};
    hooks.mark_preloads = [](void* arg) {
      auto* masks = static_cast<LoadMaskArrays*>(arg);
      for (uint32_t t = 0; t < g_global_block.table_count; ++t)
        for (uint32_t r = 0; r < g_global_block.tables[t].row_count; ++r)
          masks->table_masks[t][r] |= adb_table_key(g_global_block, t, r).ns;
      fe_hook_mark_preloads(arg);
    };
    g_game_module_hooks = &hooks;
    const Bytes image = game_archive(game_record(kGameRecordBytes, 0, 0));
    world.load(image);
    ASSERT_EQ(g_game_module_hooks, &hooks);
    // Cut the archive inside the streamed row's bytes, after the global load read its part.
    const Bytes row = pattern_bytes(24, 1);
    const auto at = std::search(image.begin(), image.end(), row.begin(), row.end());
    ASSERT_NE(at, image.end());
    ASSERT_EQ(truncate(world.fs.dir.file("kelvo.wad").c_str(), off_t(at - image.begin()) + 8), 0);
    ASSERT_TRUE(world.run_startup());
    ASSERT_EQ(adb_startup_package_state(), kStartupFailed);
    os_set_message_box_answer(OS_ID_OK);
    os_harness_set_notes(true);
    testing::internal::CaptureStderr();
    g_frame_state.quit = 0;
    EXPECT_TRUE(fe_loading_screen_update());
    const std::string text = testing::internal::GetCapturedStderr();
    os_harness_set_notes(false);
    os_set_message_box_answer(0);
    EXPECT_EQ(g_frame_state.quit, 1);
    EXPECT_EQ(core_exit_code(), 1);
    EXPECT_EQ(g_loading_state, kLoadingReleased);
    EXPECT_NE(text.find("Kelvo/Strun cannot start: its archive "), std::string::npos) << text;
    EXPECT_NE(text.find(" cannot be read. Reinstall the game"), std::string::npos) << text;
    EXPECT_NE(text.find("start-up package failed: quitting"), std::string::npos) << text;
    const RandState rand = g_frame_state.rand_state;
    core_reset_frame_state(rand);
    adb_set_archive_fault(kArchiveFine);
    adb_shutdown();
    g_game_module_hooks = nullptr;
  }
  fe_reset_game_module();
}

TEST_F(GameModuleTest, InstallNeedsGameRecordsAndYieldsToAHigherPriority) {
  struct Case {
    bool rows;
    int32_t installed_priority;  // -1: none installed
    bool ours;
  } cases[] = {{false, -1, false}, {true, -1, true}, {true, 9, true}, {true, 10, false}, {true, 11, false}};
  for (const Case& c : cases) {
    GameModuleHooks other{};
    other.priority = c.installed_priority;
    g_game_module_hooks = c.installed_priority < 0 ? nullptr : &other;
    g_record_type_states[kRecordGameModule].has_rows = c.rows;
    adb_install_game_module_hooks(g_game_module.ops->offer_hooks(&g_game_module));
    EXPECT_EQ(g_game_module_hooks == &g_game_hooks, c.ours) << c.rows << " " << c.installed_priority;
  }
  EXPECT_EQ(g_game_hooks.priority, 10);
  g_game_module_hooks = nullptr;
  g_record_type_states[kRecordGameModule].has_rows = 0;
}

TEST_F(GameModuleTest, WithoutAGameRecordNoHooksAreInstalled) {
  world.load(game_archive({}, false));
  EXPECT_EQ(g_game_module_hooks, nullptr);
}

TEST(GameRecord, TheGameRecordIsReadWithinItsBytesAndItsCountsAreCapped) {
  struct Case {
    uint32_t size;
    uint8_t layers, ships;
    bool read;
    uint8_t want_layers, want_ships;
  } cases[] = {{kGameRecordBytes, 3, 5, true, 3, 5},
               {kGameRecordBytes, 200, 40, true, 10, 16},
               {kGameRecordBytes - 1, 1, 1, false, 0, 0}};
  for (const Case& c : cases) {
    const GameSetUpGuard forget_set_up;
    LoaderWorld world;
    set_up_game();
    world.load(game_archive(game_record(c.size, c.layers, c.ships)));
    GameWorld w;
    EXPECT_EQ(fe_read_game_record(&w), c.read) << c.size;
    EXPECT_EQ(w.layer_count, c.want_layers);
    EXPECT_EQ(w.ship_count, c.want_ships);
    if (c.read && c.want_ships) {
      EXPECT_EQ(w.ship_keys[c.want_ships - 1].ns & 0xFF, 11u + c.want_ships);
    }
    // No key kind is registered: no menu environment.
    EXPECT_EQ(g_game_world.environment, nullptr);
    // The package still streams from a stopped file worker: no shutdown hook here.
  }
  fe_reset_game_module();
}

TEST(LoadMasks, NormalisingKeepsWhatFewNeedAndMakesGlobalWhatManyNeed) {
  struct Case {
    uint32_t ships, in, out;
  } cases[] = {
      {0, 0, 0},
      {0, 0x1E, 0x1E},                     // levels 0-3
      {0, 0x3E, 1},                        // levels 0-4
      {1, (1u << 3) | (1u << 11), 1},      // level 2 and ship 0
      {5, (1u << 11) | (1u << 12), (1u << 11) | (1u << 12)},
      {5, 7u << 11, 1},                    // three of five ships
      {0, 1u << 20, 0},                    // a ship bit beyond the ships
      {2, 0x5, 1},                         // the global bit wins
      {40, 1u << 26, 1u << 26},            // at most 16 ships: one of them keeps its bit
  };
  for (const Case& c : cases) {
    uint32_t w = c.in;
    fe_normalise_load_masks(&w, 1, c.ships);
    EXPECT_EQ(w, c.out) << std::hex << c.in << " ships " << std::dec << c.ships;
  }
}

TEST_F(GameModuleTest, TheMenuMusicFadesOverThirtyFramesAndRestartAndAspectAreFrameFlags) {
  g_gfx_device.params.back_buffer_width = 1280;
  g_gfx_device.params.back_buffer_height = 720;
  world.load(game_archive(game_record(kGameRecordBytes, 0, 0)));
  ASSERT_TRUE(world.run_startup());
  frames(4);
  ASSERT_EQ(adb_startup_package_state(), kStartupComplete);
  EXPECT_FLOAT_EQ(g_last_aspect, 1280.0f / 720.0f);

  g_menu_music = 7;
  g_menu_music_fade = 1.0f;
  int frames_to_silence = 0;
  while (g_menu_music_fade > 0.0f && frames_to_silence < 100) {
    g_flow_flags |= kFlowMusicFadeOut;
    g_game_hooks.update();
    ++frames_to_silence;
    EXPECT_EQ(g_flow_flags & kFlowMusicFadeOut, 0);  // valid for one frame
  }
  EXPECT_GE(frames_to_silence, 29);
  EXPECT_LE(frames_to_silence, 31);
  g_game_hooks.update();
  int frames_back = 0;
  while (g_menu_music_fade < 1.0f && frames_back < 100) {
    g_game_hooks.update();
    ++frames_back;
  }
  EXPECT_GE(frames_back, 29);
  EXPECT_LE(frames_back, 31);
  g_flow_flags |= kFlowMusicOff;
  g_game_hooks.update();
  EXPECT_EQ(g_menu_music, 0u);

  g_flow_flags = kFlowRestart;
  g_game_hooks.update();
  EXPECT_EQ(g_flow_flags & kFlowRestart, 0);

  g_last_aspect += 1.0f / 131072.0f;  // below 2^-16 from the back buffer's
  g_game_hooks.update();
  EXPECT_EQ(g_flow_flags & kFlowAspectChanged, 0);
  g_last_aspect += 0.5f;
  g_game_hooks.update();
  EXPECT_NE(g_flow_flags & kFlowAspectChanged, 0);
  g_game_hooks.update();
  EXPECT_EQ(g_flow_flags & kFlowAspectChanged, 0);

  // A resized back buffer reaches the playfield layout by the next frame.
  EXPECT_FLOAT_EQ(g_play_view.display_width / g_play_view.display_height, 1280.0f / 720.0f);
  g_gfx_device.params.back_buffer_width = 800;
  g_gfx_device.params.back_buffer_height = 600;
  g_game_hooks.update();
  EXPECT_NE(g_flow_flags & kFlowAspectChanged, 0);
  play_layout_viewports();
  EXPECT_FLOAT_EQ(g_play_view.aspect, 800.0f / 600.0f);
  play_layout_set_display_size(1280.0f, 720.0f);

  // The top stack: emptied, it gets the front end back; a pending id is pushed once.
  fe_stack_pop(&g_flow_top);
  g_flow_pending = kFlowInGame;
  g_game_hooks.update();
  EXPECT_EQ(g_flow_top.depth, 2);
  EXPECT_EQ(fe_stack_top(&g_flow_top), kFlowInGame);
  EXPECT_EQ(g_flow_pending, kFlowNothingPending);
  adb_shutdown();
  g_gfx_device.params.back_buffer_width = 0;
  g_gfx_device.params.back_buffer_height = 0;
}

// The text panels are placed in the view that draws them (the near view of
// the interface camera), not the main view: a place in screen units then
// shows at that place whatever field of view the scene behind has.
TEST_F(GameModuleTest, TheTextPanelsArePlacedInTheNearViewTheyDrawIn) {
  g_gfx_device.params.back_buffer_width = 1280;
  g_gfx_device.params.back_buffer_height = 720;
  world.load(game_archive(game_record(kGameRecordBytes, 0, 0)));
  ASSERT_TRUE(world.run_startup());
  frames(4);
  g_game_hooks.update();
  ViewRecord near_view;
  cam_build_ui_view(&near_view);
  ASSERT_NE(near_view.params.k, g_cam_main_view.params.k) << "the two views must differ for the check to mean anything";
  const float t = std::tan(near_view.params.k * 0.5f);
  EXPECT_NEAR(text_panels_view().sy, t, 1e-5f);
  EXPECT_NEAR(text_panels_view().sx, t * near_view.params.aspect, 1e-5f);
  EXPECT_EQ(std::memcmp(&text_panels_view().camera, &near_view.camera, sizeof(Mat34)), 0);
  adb_shutdown();
  g_gfx_device.params.back_buffer_width = 0;
  g_gfx_device.params.back_buffer_height = 0;
}

// The map steps in every frame's update, not only under its state: a map
// that was left (closing) rises away under the main menu until it is
// inactive, and so is drawn no longer.
TEST_F(GameModuleTest, ALeftMapGoesOnClosingUnderTheMainMenu) {
  world.load(game_archive(game_record(kGameRecordBytes, 0, 0)));
  ASSERT_TRUE(world.run_startup());
  frames(4);
  play_create_challenges();
  fe_map_build();
  g_map_screen.cursor.node = fe_map_node(0x000);
  ASSERT_NE(g_map_screen.cursor.node, nullptr);
  g_map.mode = kMapClosing;
  for (int i = 0; i < 600 && g_map.mode != kMapInactive; ++i) g_game_hooks.update();
  EXPECT_EQ(g_map.mode, kMapInactive);
  fe_map_state_reset();
  g_map = MapGraph{};
  adb_shutdown();
}

// The glowing models read light slot 0, which nothing else lights: every
// frame's draw through the installed hooks lights it white again, also after
// a material type's start cleared the slots.
TEST_F(GameModuleTest, EveryFrameDrawLightsTheGlowSlotWhite) {
  const LightSlots saved = g_gfx_light_slots;
  world.load(game_archive(game_record(kGameRecordBytes, 0, 0)));
  ASSERT_TRUE(world.run_startup());
  frames(4);
  ASSERT_EQ(g_game_module_hooks, &g_game_hooks);
  for (int frame = 0; frame < 2; ++frame) {
    gfx_clear_lighting_slots();
    frames(1);
    g_game_module_hooks->draw();
    const Vec4& c = g_gfx_light_slots.colour[kGlowLightSlot];
    EXPECT_EQ((std::vector<float>{c.x, c.y, c.z, c.w}), (std::vector<float>{1, 1, 1, 1})) << "frame " << frame;
    EXPECT_NE(g_gfx_light_slots.enable_mask & 1u << kGlowLightSlot, 0) << "frame " << frame;
    EXPECT_EQ(g_gfx_light_slots.flag_mask & 1u << kGlowLightSlot, 0) << "no fog volumes for the glow";
  }
  adb_shutdown();
  g_gfx_light_slots = saved;
}

// A bound level package starts with the level lights and the rim-light
// block: the scene's rim colour and the fixed sun ramp when it is loaded.
TEST(DefaultLight, TheRimBlockTakesTheSceneColourAndTheSunRamp) {
  tex_table_init(kTexFirstDynamicId);
  for (const bool loaded : {false, true}) {
    static TextureObject object = {};
    static TextureRef ramp = {};
    ramp.object = &object;
    if (loaded) tex_set_slot_key(kSunColourRampTextureId, &ramp, 0x52414d50u);
    g_rim_light_params = RimLightParams{};
    fe_set_default_light();
    const RimLightParams& p = g_rim_light_params;
    EXPECT_EQ((std::vector<float>{p.rim_colour[0], p.rim_colour[1], p.rim_colour[2], p.rim_exponent,
                                  p.rim_sunlit_weight, p.rim_alpha_scale}),
              (std::vector<float>{0.7f, 0.5f, 1.0f, 8.0f, 1.0f, 0.6f}));
    EXPECT_EQ(p.sun_colour_ramp, loaded ? &ramp : nullptr) << "ramp loaded: " << loaded;
  }
  tex_clear_slot_key(kSunColourRampTextureId);
  g_rim_light_params = RimLightParams{};
}

}  // namespace
