// The shared option screens on both flows: the options menu's variants,
// the volume sliders and their save, the game options' toggles and the hint
// flag, the ship wait, a controller's settings ending with its controller,
// the controls menu's enables, and a stack too full for the ship wait.
#include "frontend/flows/shared_screens.h"

#include <cstddef>
#include <cstring>

#include "../fe_widget_fixture.h"
#include "audio/music/gain.h"
#include "audio/engine.h"
#include "audio/sounds/events.h"
#include "audio/voices/reverb_route.h"
#include "fx/effects/power_tint.h"
#include "core/system/main_window.h"
#include "data/save/saved_game.h"
#include "frontend/flows/shared_menu.h"
#include "frontend/flows/stack.h"
#include "frontend/module/game_module.h"
#include "frontend/module/saved_settings.h"
#include "frontend/module/visual_options.h"
#include "frontend/pages/binding_page.h"
#include "frontend/pages/menu_background.h"
#include "frontend/pages/message.h"
#include "input/controller_types.h"
#include "input/devices.h"
#include "play/ship/roster.h"
#include "play/ship/streaming.h"
#include "play/song/play.h"
#include "play/song/section_schedule.h"
#include "data_tables/ui/visual_options.h"
#include "render/device/lifecycle.h"

namespace {

struct SharedScreensTest : FeWidgetFixture {
  SaveFileOp op_{};
  void SetUp() override {
    FeWidgetFixture::SetUp();
    g_fe_menu_panels = &kFeMenuPanelsNone;
    g_fe_value_lines = &kValueLog;
    value_log().clear();
    fe_front_reset();
    std::memset(g_fe_saved_progress, 0, sizeof g_fe_saved_progress);
    g_fe_volume_settings[0] = g_fe_volume_settings[1] = 10;
    g_save.live = SaveRecord{};
    g_save.live.volumes[0] = g_save.live.volumes[1] = 10;
    // A write always finds one running: each asked-for save leaves pending.
    g_save.disabled = 0;
    g_save.op = &op_;
    g_save.state = kSaveStateWriting;
    g_save.pending = 0;
    g_main_window.settings_loaded = 1;
    fe_menubg_init(4096);
    g_play.play_mode = 0;
    g_flow_pending = kFlowNothingPending;
    fe_reset_message_boxes();
    g_ship_streaming = ShipStreaming{};
    for (ControllerSlot& s : g_controller_slots) s = ControllerSlot{};
    g_controller_lists[2] = ControllerList{kListKeyboard, 0, {kNoSlot}};
    g_current_player = 2;
    fe_build_flow_top();
    fe_stack_prepare(&g_flow_top);
    fe_stack_push(&g_flow_top, kFlowFrontEnd);
  }
  void TearDown() override {
    // Streaming marked set up by a test has no slots: no later test may step it.
    play_forget_ship_streaming();
    fe_stop_stack_top(&g_flow_top);
    g_flow_top = FlowStack{};
    fe_front_reset();
    g_fe_menu_panels = &kFeMenuPanelsText;
    g_fe_value_lines = &kFeValueLinesText;
    g_main_window.settings_loaded = 0;
    g_save.op = nullptr;
    g_save.state = kSaveStateUnloaded;
    g_save.disabled = 0;
    g_controller_lists[2] = ControllerList{};
    FeWidgetFixture::TearDown();
  }
  static std::vector<std::pair<uint32_t, int32_t>>& value_log() {
    static std::vector<std::pair<uint32_t, int32_t>> log;
    return log;
  }
  static constexpr FeValueLineOps kValueLog = {
      [](GenHandle, uint16_t id) { value_log().push_back({id, -1}); },
      [](GenHandle, int32_t value) { value_log().push_back({0, value}); },
      // Columns by tenths of the panel's width from its left edge.
      [](GenHandle, const Vec4& p) { return p.x < -1.0f || p.x >= 1.0f ? -1 : int32_t((p.x + 1.0f) * 5.0f); },
  };
  FlowStack* front() { return fe_front_stack(); }
  FlowStack* in_game() { return &reinterpret_cast<FlowMachine*>(g_flow_top.states[kFlowInGame])->stack; }
  SharedMenu* menu(FlowStack* stack, int32_t id) { return fe_shared_menu(stack->states[id]); }
  void update() {
    fe_stack_update_top(&g_flow_top);
    g_fe_fake.pressed[kFeActionAccept][g_current_player] = false;
    g_fe_fake.back = false;
    g_fe_fake.nav = g_fe_fake.nav_sideways = NavActions{};
  }
  void confirm(int32_t index) {
    menu(front(), fe_stack_top(front()))->list.selected = index;
    g_fe_fake.pressed[kFeActionAccept][g_current_player] = true;
    update();
  }
  // Pushes a menu on the front end and opens it.
  SharedMenu* open_menu(int32_t id) {
    fe_stack_push(front(), id);
    update();
    return menu(front(), id);
  }
  bool save_asked() { return g_save.pending != 0; }
  ArenaScope arena_;
};

TEST_F(SharedScreensTest, TheOptionsMenuOffersCalibrationOnlyInTheFrontEnd) {
  EXPECT_EQ(menu(front(), kSharedOptions)->desc.count, 5);
  EXPECT_EQ(menu(in_game(), kSharedOptions)->desc.count, 4);
  // Every shared id is registered on both stacks.
  for (int32_t id = 0; id < kSharedStateCount; ++id) {
    EXPECT_NE(front()->states[id], nullptr) << id;
    EXPECT_NE(in_game()->states[id], nullptr) << id;
  }
}

// The sliders move by one and hold at their ends with the refused sound; a
// visit without a change writes nothing, one with a change writes once.
TEST_F(SharedScreensTest, VolumeStepsHoldAtTheEndsAndOnlyAChangeIsSaved) {
  fe_stack_push(front(), kSharedVolume);
  update();  // the panels open
  ASSERT_EQ(value_log().size(), 2u);
  EXPECT_EQ(value_log()[0], (std::pair<uint32_t, int32_t>{0, 10}));
  struct Step {
    int32_t slider;
    bool right;
    uint8_t music, sound;
    std::vector<uint32_t> sounds;
  } steps[] = {
      {0, true, 10, 10, {kFeSoundRefused}},
      {0, false, 9, 10, {kFeSoundMoved}},
      {1, false, 9, 9, {kFeSoundMoved, kFeSoundMoved}},  // the sound slider plays its sample
      {1, true, 9, 10, {kFeSoundMoved, kFeSoundMoved}},
  };
  for (const Step& s : steps) {
    menu(front(), kSharedVolume)->list.selected = s.slider;
    g_fe_fake.sounds.clear();
    (s.right ? g_fe_fake.nav_sideways.forward_pressed : g_fe_fake.nav_sideways.back_pressed) = true;
    update();
    EXPECT_EQ(g_fe_volume_settings[0], s.music);
    EXPECT_EQ(g_fe_volume_settings[1], s.sound);
    EXPECT_EQ(g_fe_fake.sounds, s.sounds);
  }
  // Back at 9 and 10 after the visit: music changed.
  g_fe_fake.back = true;
  update();
  EXPECT_EQ(fe_stack_top(front()), kFrontMainMenu);
  EXPECT_TRUE(save_asked());
  EXPECT_EQ(g_save.live.volumes[0], 9);

  g_save.pending = 0;
  fe_stack_push(front(), kSharedVolume);
  update();
  g_fe_fake.back = true;
  update();
  EXPECT_FALSE(save_asked()) << "an unchanged visit writes nothing";
}

// The pointer on a slider's value line sets the value of the meter column
// under it (left of the meter 0; the label line does nothing) and sounds
// only when the value changes, as a held button runs the action every
// frame; a click right or left of the quality preset steps it, wrapping
// over the four presets.
TEST_F(SharedScreensTest, ThePointerSetsASliderByItsColumnAndStepsThePreset) {
  SharedMenu* volume = open_menu(kSharedVolume);
  struct Hold {
    int32_t slider;
    float x;
    bool value_part;
    uint8_t music, sound;
    size_t sounds;
  } holds[] = {
      {0, -0.95f, true, 1, 10, 1},  {0, -0.95f, true, 1, 10, 0}, {0, 0.95f, true, 10, 10, 1},
      {1, 0.15f, false, 10, 10, 0}, {1, 0.15f, true, 10, 6, 1},  {1, -1.5f, true, 10, 0, 1},
  };
  for (const Hold& h : holds) {
    g_fe_fake.sounds.clear();
    g_ui_menu_pick_point = Vec4{h.x, 0.0f, 0.0f, 1.0f};
    volume->desc.items[h.slider].value(volume, h.slider, h.value_part);
    EXPECT_EQ(g_fe_volume_settings[0], h.music) << h.x;
    EXPECT_EQ(g_fe_volume_settings[1], h.sound) << h.x;
    EXPECT_EQ(g_fe_fake.sounds.size(), h.sounds) << h.x;
  }
  g_fe_fake.back = true;
  update();
  EXPECT_EQ(g_save.live.volumes[1], 0) << "the pointer's change is saved like the keys'";

  const uint8_t flags = g_gfx_device.video_flags;
  g_gfx_device.video_flags = 0;
  SharedMenu* video = open_menu(kSharedVideo);
  const struct {
    float x;
    uint16_t shown;
  } clicks[] = {{0.4f, 50}, {-0.4f, 49}, {-0.4f, 52}, {0.9f, 49}};
  for (const auto& c : clicks) {
    g_ui_menu_pick_point = Vec4{c.x, 0.0f, 0.0f, 1.0f};
    video->desc.items[1].click(video, 1, true);
    update();
    EXPECT_EQ(video->list.selected, 1);
    EXPECT_EQ(value_log().back(), (std::pair<uint32_t, int32_t>{c.shown, -1})) << c.x;
  }
  g_ui_menu_pick_point = Vec4{};
  g_gfx_device.video_flags = flags;
}

// Toggling twice changes nothing and writes nothing; once sets the option
// bit, marks the first game option's hint as given and writes once.
TEST_F(SharedScreensTest, GameOptionsWriteTheOptionWordOnlyWhenItChanged) {
  const uint16_t before = g_save.live.option_bits;
  fe_stack_push(front(), kSharedGameOptions);
  update();
  confirm(0);
  confirm(0);
  g_fe_fake.back = true;
  update();
  EXPECT_EQ(g_save.live.option_bits, before);
  EXPECT_FALSE(save_asked());

  fe_stack_push(front(), kSharedGameOptions);
  update();
  confirm(0);  // the timeline
  confirm(3);  // the HUD
  g_fe_fake.back = true;
  update();
  EXPECT_EQ(g_save.live.option_bits, uint16_t(before | 0x2 | 0x100));
  EXPECT_TRUE(save_asked());
  EXPECT_EQ(fe_option_byte(1016) & 1u, 1u) << "the timeline's hint counts as given";
  EXPECT_TRUE(fe_saved_timeline_option());

  fe_stack_push(front(), kSharedGameOptions);
  update();
  confirm(0);  // the timeline off again
  g_fe_fake.back = true;
  update();
  EXPECT_EQ(g_save.live.option_bits, uint16_t(before | 0x100)) << "turned off, its bit is cleared";
}

// While the chosen ship streams, the options wait on the ship wait screen,
// which goes on by itself once the ship is in.
TEST_F(SharedScreensTest, TheShipWaitHoldsTheOptionsUntilTheShipArrives) {
  const AssetKey ships[2] = {{1, 2}, {3, 4}};
  play_build_ship_roster(ships, 2);
  g_ship_streaming.flags = kStreamInitialised | kStreamEnabled;
  g_ship_streaming.loaded = kNoShip;
  g_ship_streaming.failed = kNoShip;
  g_save.live.selected_ship = 0;
  update();
  confirm(1);  // options
  EXPECT_EQ(fe_stack_top(front()), kSharedShipWait);
  EXPECT_EQ(g_fe_message_boxes[1].lines[0].pending.string_id, 312);
  update();
  EXPECT_EQ(fe_stack_top(front()), kSharedShipWait);
  g_ship_streaming.loaded = 0;
  update();
  EXPECT_EQ(fe_stack_top(front()), kSharedOptions);
  EXPECT_EQ(front()->depth, 2) << "the wait gave its place to the options";
  EXPECT_EQ(g_fe_message_boxes[1].lines[0].pending.kind, kFeMessageEmpty);
  play_build_ship_roster(nullptr, 0);
}

// A stack without room for the wait runs the action at once; the push it
// makes is refused, and the game goes on.
TEST_F(SharedScreensTest, AFullStackRunsTheWaitingActionAtOnce) {
  g_ship_streaming.flags = kStreamInitialised | kStreamEnabled;
  g_ship_streaming.loaded = g_ship_streaming.failed = kNoShip;
  while (front()->depth < kFlowStackCapacity) fe_stack_push(front(), kSharedControls);
  static int ran = 0;
  ran = 0;
  fe_after_ship_loaded(front(), [](FlowStack*, int32_t) { ++ran; }, 0);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(front()->depth, kFlowStackCapacity);
  EXPECT_EQ(fe_stack_push(front(), kSharedShipWait), -1);
}

// The controls menu greys the pad and guitar rows without such a
// controller; a pad's settings end when the pad goes away.
TEST_F(SharedScreensTest, ControllerSettingsNeedTheirControllerAndEndWithIt) {
  fe_stack_push(front(), kSharedControls);
  update();
  SharedMenu* controls = menu(front(), kSharedControls);
  EXPECT_FALSE(controls->desc.items[1].enabled(controls, 1));
  EXPECT_FALSE(controls->desc.items[2].enabled(controls, 2));
  g_controller_slots[0].connected = 1;
  g_controller_lists[2] = ControllerList{kListKeyboard, 1, {0, kNoSlot}};
  // Types 5 to 9 are guitar-like, the others pads.
  for (const uint8_t type : {uint8_t(4), uint8_t(5), uint8_t(9), uint8_t(10)}) {
    g_slot_type_bytes[0][0] = type;
    const bool guitar = type >= 5 && type <= 9;
    EXPECT_EQ(controls->desc.items[1].enabled(controls, 1), !guitar) << int(type);
    EXPECT_EQ(controls->desc.items[2].enabled(controls, 2), guitar) << int(type);
  }
  g_slot_type_bytes[0][0] = 4;  // a pad
  confirm(1);
  ASSERT_EQ(fe_stack_top(front()), kSharedPadSettings);
  update();
  EXPECT_EQ(fe_stack_top(front()), kSharedPadSettings);
  g_controller_slots[0].connected = 0;
  update();
  EXPECT_EQ(fe_stack_top(front()), kSharedControls) << "a missing pad ends its settings";
  g_slot_type_bytes[0][0] = 255;
}

// In a song the pad's remap row is off; its third row (string 57) only
// while a player of the song plays with a pad or guitar.
TEST_F(SharedScreensTest, InASongThePadsThirdRowIsOffOnlyForAPadPlayer) {
  g_controller_slots[0].connected = 1;
  g_controller_lists[2] = ControllerList{kListKeyboard, 1, {0, kNoSlot}};
  g_slot_type_bytes[0][0] = 4;
  fe_stack_push(front(), kSharedPadSettings);
  update();
  SharedMenu* pad = menu(front(), kSharedPadSettings);
  ASSERT_EQ(pad->desc.items[2].text, 57);
  const struct {
    const char* what;
    uint8_t in_play;
    ControllerList player0, player1;
    bool remap, row57;
  } cases[] = {
      {"menus", 0, {0, 1, {0, kNoSlot}}, {}, true, true},
      {"song on the keyboard", 1, {kListKeyboard, 1, {kNoSlot}}, {}, false, true},
      {"song, player 0 on a pad", 1, {0, 1, {0, kNoSlot}}, {}, false, false},
      {"song, player 1 on a pad", 1, {kListKeyboard, 1, {kNoSlot}}, {0, 1, {3, kNoSlot}}, false, false},
  };
  const ControllerList saved[2] = {g_controller_lists[0], g_controller_lists[1]};
  for (const auto& c : cases) {
    g_in_play = c.in_play;
    g_controller_lists[0] = c.player0;
    g_controller_lists[1] = c.player1;
    EXPECT_EQ(pad->desc.items[0].enabled(pad, 0), c.remap) << c.what;
    EXPECT_EQ(pad->desc.items[2].enabled(pad, 2), c.row57) << c.what;
  }
  g_in_play = 0;
  g_controller_lists[0] = saved[0];
  g_controller_lists[1] = saved[1];
  g_controller_slots[0].connected = 0;
  g_slot_type_bytes[0][0] = 255;
}

// The keyboard's remap flag is bit 11 of the option word: it flips with
// left or right on its row and is written when the screen is left.
TEST_F(SharedScreensTest, TheKeyboardRemapFlipsSidewaysAndIsKeptInTheOptionWord) {
  fe_stack_push(front(), kSharedKeyboard);
  update();
  g_fe_fake.pressed[4][g_current_player] = true;
  update();
  g_fe_fake.pressed[4][g_current_player] = false;
  g_fe_fake.back = true;
  update();
  EXPECT_EQ(g_save.live.option_bits & kOptionKeyboardRemap, kOptionKeyboardRemap);
  EXPECT_TRUE(save_asked());
}

// The bindings row opens the binding page for the keyboard; its end saves
// only when a binding changed and pops with the back sound.
TEST_F(SharedScreensTest, TheBindingsScreenHoldsTheBindingPageOpen) {
  fe_stack_push(front(), kSharedKeyboard);
  update();
  confirm(1);
  ASSERT_EQ(fe_stack_top(front()), kSharedBindings);
  EXPECT_TRUE(g_fe_binding.page.want_shown);
  EXPECT_FALSE(g_fe_binding.is_controller);
  g_fe_fake.sounds.clear();
  g_fe_binding.done = 1;
  update();
  EXPECT_EQ(fe_stack_top(front()), kSharedKeyboard);
  EXPECT_FALSE(g_fe_binding.page.want_shown);
  EXPECT_EQ(g_fe_fake.sounds, std::vector<uint32_t>{kFeSoundBack});
}

// The visual option word keeps only the options the progress made
// available when a saved game is taken.
TEST(SavedVisualOptions, OnlyAvailableOptionsStayOn) {
  SaveRecord record{};
  record.unlocked_levels = 0b1000;  // option 3 available
  const uint32_t word = 0b1001 | (1u << 20);
  std::memcpy(reinterpret_cast<uint8_t*>(&record) + offsetof(SaveRecord, option_value), &word, sizeof word);
  fe_take_saved_game(record);
  EXPECT_EQ(fe_visual_options(), 0b1000u);
  std::memset(g_fe_saved_progress, 0, sizeof g_fe_saved_progress);
}

// The volume steps: silent at 0, 3 dB a step below 10; the sound volume
// sets the effects and the interface, the music volume the stems and the
// menu music.
TEST(VolumeSettings, TheStepsSetTheGroupsGains) {
  struct Case {
    uint8_t music, sound;
    float stems, effects;
  } cases[] = {{0, 10, 0.0f, 1.0f}, {10, 0, 1.0f, 0.0f}, {9, 5, 0.70794576f, 0.17782794f}, {200, 1, 1.0f, 0.04466836f}};
  for (const Case& c : cases) {
    g_fe_volume_settings[0] = c.music;
    g_fe_volume_settings[1] = c.sound;
    fe_apply_volume_settings();
    EXPECT_NEAR(g_snd_groups.gain[2], c.stems, 1e-5f) << int(c.music);
    EXPECT_NEAR(g_snd_groups.gain[4], c.stems, 1e-5f) << int(c.music);
    for (uint32_t g : {0u, 1u, 3u}) EXPECT_NEAR(g_snd_groups.gain[g], c.effects, 1e-5f) << int(c.sound) << " " << g;
  }
  g_fe_volume_settings[0] = g_fe_volume_settings[1] = 10;
  fe_apply_volume_settings();
}

// In a song the music's gains scale the song's groups every frame: the
// current gain (its loudness curve) the effects, the base gain (lowered
// while the reverse replay runs) the stems; attract play's fade both, the
// power tint's reverb the stems, and its filter (by the tint's amount) goes
// to the mixer's route. The interface and the menu music keep the volume
// steps alone; the menus keep the route off whatever the option.
namespace volume_in_song {
bool g_reverse = false;
uint32_t g_options = 0;
bool reverse_replay() { return g_reverse; }
uint32_t visual_options() { return g_options; }
}  // namespace volume_in_song

TEST(VolumeSettings, InASongTheMusicGainsFadeAndReverbScaleTheSongsGroups) {
  using namespace volume_in_song;
  const MusicGainHooks music_hooks{nullptr, nullptr, nullptr, reverse_replay};
  const PlaySectionHooks section_hooks{visual_options, nullptr, nullptr};
  snd_set_music_gain_hooks(&music_hooks);
  play_set_section_hooks(&section_hooks);
  const FlowStack saved_top = g_flow_top;
  int32_t ids[kFlowStackCapacity] = {kFlowFrontEnd, kFlowInGame};
  ScreenState* states[2] = {};
  g_flow_top = FlowStack{states, nullptr, ids, 2, 2, kFlowInGame, 0, "top"};
  const uint8_t saved_mode = g_play.play_mode;
  const float saved_fade = g_attract.fade;
  g_music_current = 0.5f;
  g_music_base = 0.25f;
  g_fe_volume_settings[0] = 9;  // music
  g_fe_volume_settings[1] = 5;  // sound
  const float m = 0.70794576f, s = 0.17782794f;
  struct Case {
    const char* name;
    int32_t top;
    uint8_t mode;
    float fade;
    bool reverse;
    uint32_t options;
    float effects, stems;
    bool filtered;
  } cases[] = {
      {"menus", kFlowFrontEnd, 0, 1.0f, false, 0, s, m, false},
      {"song", kFlowInGame, 0, 0.0f, false, 0, s * 0.5f, m * 0.25f, false},
      {"reverse replay", kFlowInGame, 0, 0.0f, true, 0, s * 0.5f * 0.9015711f, m * 0.25f * 0.5902011f, false},
      {"attract, half faded", kFlowInGame, kPlayModeAutoplay, 0.5f, false, 0, s * 0.25f, m * 0.125f, false},
      {"power tint reverb", kFlowInGame, 0, 0.0f, false, 1u << VISUAL_OPTION_POWER_TINT, s * 0.5f, m * 0.25f * 0.8f,
       true},
      {"power tint in the menus", kFlowFrontEnd, 0, 1.0f, false, 1u << VISUAL_OPTION_POWER_TINT, s, m, false},
  };
  const float saved_tint = g_fx_power_tint_amount;
  g_fx_power_tint_amount = 0.25f;
  for (const Case& c : cases) {
    ids[1] = c.top;
    g_play.play_mode = c.mode;
    g_attract.fade = c.fade;
    g_reverse = c.reverse;
    g_options = c.options;
    snd_set_reverb(false, 1, 24000.0f, 1.0f);
    fe_apply_volume_settings();
    const SndReverbRoute route = snd_reverb_route();
    EXPECT_EQ(route.on != 0, c.filtered) << c.name;
    EXPECT_EQ(g_snd_engine.filter_params.on != 0, c.filtered) << c.name;
    if (c.filtered) {
      EXPECT_EQ(route.preset, 2u);
      EXPECT_FLOAT_EQ(route.frequency, 600.0f) << "800 - 800 x the tint";
      EXPECT_FLOAT_EQ(route.decay, 3.25f) << "4 - 3 x the tint";
      EXPECT_EQ(g_snd_engine.filter_params.kind, SND_FILTER_HIGH_PASS);
    }
    EXPECT_NEAR(g_snd_groups.gain[0], c.effects, 1e-6f) << c.name;
    EXPECT_NEAR(g_snd_groups.gain[1], c.effects, 1e-6f) << c.name;
    EXPECT_NEAR(g_snd_groups.gain[2], c.stems, 1e-6f) << c.name;
    EXPECT_NEAR(g_snd_groups.gain[3], s, 1e-6f) << c.name;
    EXPECT_NEAR(g_snd_groups.gain[4], m, 1e-6f) << c.name;
  }
  g_flow_top = saved_top;
  g_fx_power_tint_amount = saved_tint;
  snd_set_reverb(false, 1, 24000.0f, 1.0f);
  g_play.play_mode = saved_mode;
  g_attract.fade = saved_fade;
  g_music_current = g_music_base = 1.0f;
  snd_set_music_gain_hooks(nullptr);
  play_set_section_hooks(nullptr);
  g_fe_volume_settings[0] = g_fe_volume_settings[1] = 10;
  fe_apply_volume_settings();
}

}  // namespace
