/*
 * Checks how strongly the pads rumble, from made-up song rows and controller slots. Most tests
 * fill the slots and player 0's list by hand, pass a song frame to inp_update_rumble or a strength
 * to inp_rumble_set_all, and look at what was recorded in g_rumble_sent. The onset cursor, the
 * held strength and the hold-off count are globals that carry over between updates, so the fixture
 * resets them and the order of frames matters. One test goes through a virtual pad and the device
 * polling instead, and the envelope test works on its own keys without the fixture.
 */
#include "input/rumble.h"

#include <gtest/gtest.h>

#include "audio/music/onsets.h"
#include "input/controller_types.h"
#include "input/devices.h"
#include "input/input.h"
#include "platform/pad/pad.h"

namespace {

// Player 0 holds XInput slots 0 and 1 (both rumble-capable) unless a test
// changes them; the song runs at 10 rows per second in slot 1.
struct Rumble : ::testing::Test {
  // g_onset_rows points into this array, so TearDown clears that list before the fixture is
  // destroyed.
  int16_t rows[8] = {};
  void SetUp() override {
    for (ControllerSlot& s : g_controller_slots) s = ControllerSlot{};
    for (int i = 0; i < 2; ++i) {
      g_controller_slots[i].connected = 1;
      g_controller_slots[i].current.rumble_capable = 1;
    }
    set_list({0, 1});
    // -1 is never a strength, so finding it later means that nothing was sent to the slot, while 0
    // means that silence was sent.
    for (float& f : g_rumble_sent) f = -1.0f;
    // Must come before the reset: with a song running, inp_rumble_reset sends 0 to the pads and
    // would overwrite the -1 marks.
    g_in_play = 0;
    inp_rumble_reset();
    g_onset_rows = OnsetList{};
  }
  void TearDown() override {
    g_onset_rows = OnsetList{};
    g_controller_lists[0] = ControllerList{};
    for (ControllerSlot& s : g_controller_slots) s = ControllerSlot{};
  }
  static void set_list(std::initializer_list<uint8_t> slots) {
    ControllerList& l = g_controller_lists[0];
    l = ControllerList{};
    for (uint8_t s : slots) l.slots[l.count++] = s;
    l.slots[l.count] = kNoSlot;
  }
  // The array has room for eight onsets, and the tests give them in ascending order.
  void set_onsets(std::initializer_list<int16_t> list) {
    uint16_t n = 0;
    for (int16_t r : list) rows[n++] = r;
    g_onset_rows = OnsetList{rows, n};
  }
  static RumbleSongFrame at(float row, bool went_back = false) {
    // The defaults are no driver, the option on, and a last feedback so far back that it can't
    // count as recent.
    return RumbleSongFrame{row, 10.0f, 1, went_back, false, true, -1e30f};
  }
};

TEST_F(Rumble, OnsetsPulseIsolatedOrDenseByTheirNeighbours) {
  // Rows 10 and 12 form a run; 20 stands alone (8 rows from 12).
  set_onsets({10, 12, 20});
  const RumbleSongParams& p = kRumbleSongParams[1];
  // The look-ahead is one row at 10 rows per second; a pulse lasts one row.
  const struct {
    const char* name;
    float row;
    float strength;
  } frames[] = {
      {"before the first", 8.5f, 0.0f},  {"row 10 arrives", 9.0f, p.dense}, {"between", 10.2f, 0.0f},
      {"row 12 arrives", 11.0f, p.dense}, {"after 12", 13.0f, 0.0f},        {"row 20 arrives", 19.5f, p.isolated},
      {"past the last", 40.0f, 0.0f},
  };
  // Row 10 sounds from 9.0 to 10.0 and row 12 from 11.0, so 10.2 falls in the gap between them.
  // Row 20 starts at 19.0, which puts 19.5 in the middle of its pulse.
  for (auto f : frames) EXPECT_FLOAT_EQ(inp_update_rumble(at(f.row)), f.strength) << f.name;
  EXPECT_FLOAT_EQ(g_rumble_sent[0], 0.0f);
}

TEST_F(Rumble, TheCursorStaysInsideTheListBothWays) {
  set_onsets({10, 30});
  inp_update_rumble(at(500.0f));
  EXPECT_EQ(g_rumble_onset_cursor, 1) << "past the end it rests on the last onset";
  inp_update_rumble(at(600.0f));
  EXPECT_EQ(g_rumble_onset_cursor, 1);
  // The flag says that the song went back, which lets the cursor return from 30 to 10. Row 9.0 is
  // where the pulse of row 10 begins.
  EXPECT_FLOAT_EQ(inp_update_rumble(at(9.0f, true)), kRumbleSongParams[1].isolated) << "back to row 10";
  EXPECT_EQ(g_rumble_onset_cursor, 0);
  inp_update_rumble(at(-50.0f, true));
  EXPECT_EQ(g_rumble_onset_cursor, 0);
  g_rumble_onset_cursor = 9;  // a cursor left from a longer list
  // The cursor is brought back into the two-entry list before use, and 29.5 lies in the pulse of
  // row 30.
  EXPECT_FLOAT_EQ(inp_update_rumble(at(29.5f)), kRumbleSongParams[1].isolated);
  EXPECT_EQ(g_rumble_onset_cursor, 1);
}

TEST_F(Rumble, HeldFeedbackAndNoteTakeTheStrongestAndTheSwitchesSilenceAll) {
  set_onsets({10});
  // The last feedback is given in rows, and at 10 rows per second 0.2 s is two rows. From 49.0 to
  // 50.0 is 0.1 s and still counts; from 47.9 it is 0.21 s and doesn't. The last row has a held
  // strength, a recent feedback and a note at once, and the hold-off silences them all.
  const struct {
    const char* name;
    float held;
    uint8_t hold_off;
    bool option_on, driver;
    float last_feedback;
    float row;
    float strength;
  } cases[] = {
      {"held only", 0.8f, 0, true, false, -1e30f, 50.0f, 0.8f},
      {"feedback inside 0.2 s", 0.0f, 0, true, false, 49.0f, 50.0f, 0.5f},
      {"feedback after 0.2 s", 0.0f, 0, true, false, 47.9f, 50.0f, 0.0f},
      {"note over a weaker held", 0.1f, 0, true, false, -1e30f, 9.5f, kRumbleSongParams[1].isolated},
      {"a driver has no note pulse", 0.0f, 0, true, true, -1e30f, 9.5f, 0.0f},
      {"option off, held set", 0.9f, 0, false, false, -1e30f, 50.0f, 0.0f},
      {"held off", 0.9f, 2, true, false, 49.5f, 9.5f, 0.0f},
  };
  for (auto c : cases) {
    // The rows jump from 50 back to 9.5 without the went-back flag, so the cursor is put back by
    // hand.
    g_rumble_onset_cursor = 0;
    g_rumble_held = c.held;
    g_rumble_hold_off = c.hold_off;
    RumbleSongFrame f = at(c.row);
    f.option_on = c.option_on;
    f.driver_active = c.driver;
    f.last_feedback = c.last_feedback;
    EXPECT_FLOAT_EQ(inp_update_rumble(f), c.strength) << c.name;
    EXPECT_FLOAT_EQ(g_rumble_sent[0], c.strength) << c.name;
    // The held strength lasts for one update, even when it was silenced, so whoever wants a steady
    // rumble has to set it every frame.
    EXPECT_EQ(g_rumble_held, 0.0f) << c.name << ": cleared by the update";
    EXPECT_EQ(g_rumble_hold_off, c.hold_off ? c.hold_off - 1 : 0) << c.name;
  }
}

TEST_F(Rumble, OnlyRealConnectedCapableXInputSlotsOfPlayerZeroRumble) {
  for (int i = 0; i < 8; ++i) {
    g_controller_slots[i].connected = 1;
    g_controller_slots[i].current.rumble_capable = 1;
  }
  g_controller_slots[2].current.rumble_capable = 0;  // no motor
  g_controller_slots[3].connected = 0;
  // Slots 5 and 7 are connected and marked capable like the others, so only their kind of device
  // rules them out. Slots 4 and 6 get nothing because they are not in the list.
  set_list({0, 2, 3, 5, 7});                          // 5 a joystick, 7 the Wii remote
  g_controller_lists[1].slots[0] = 1;                 // slot 1 is player 1's
  g_controller_lists[1].count = 1;
  inp_rumble_set_all(0.7f);
  const float want[8] = {0.7f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(g_rumble_sent[i], want[i]) << "slot " << i;
  // TearDown clears only player 0's list, so this one has to be cleared here.
  g_controller_lists[1] = ControllerList{};
}

TEST_F(Rumble, AResetSilencesThePadsOnlyWhileASongRuns) {
  g_rumble_held = 0.4f;
  g_rumble_hold_off = 3;
  g_rumble_onset_cursor = 2;
  inp_rumble_reset();
  EXPECT_EQ(g_rumble_sent[0], -1.0f) << "no song: the pads are left alone";
  EXPECT_EQ(g_rumble_held, 0.0f);
  EXPECT_EQ(g_rumble_hold_off, 0);
  EXPECT_EQ(g_rumble_onset_cursor, 0);
  g_in_play = 1;
  inp_rumble_reset();
  EXPECT_EQ(g_rumble_sent[0], 0.0f);
  EXPECT_EQ(g_rumble_sent[1], 0.0f);
  g_in_play = 0;
}

TEST_F(Rumble, AVirtualPadIsDrivenOnlyWhenItReportsAMotor) {
  ASSERT_TRUE(pad_init());
  const int pad = pad_virtual_attach(PAD_VIRTUAL_XBOX, 0x045E, 0x028E, "Xbox-style pad");
  ASSERT_GE(pad, 0);
  inp_init();
  inp_frame_begin();
  ASSERT_TRUE(inp_slot_connected(0));
  set_list({0});
  // Marked again after the polling, so that only the next call can account for a change.
  for (float& f : g_rumble_sent) f = -1.0f;
  inp_rumble_set_all(1.0f);
  // Whether the virtual pad reports a motor depends on the platform, so both outcomes are accepted
  // as long as they agree with the slot.
  EXPECT_EQ(g_rumble_sent[0], g_controller_slots[0].current.rumble_capable ? 1.0f : -1.0f);
  pad_virtual_detach(pad);
  // The slot learns of the detached pad through this poll.
  inp_frame_begin();
  for (float& f : g_rumble_sent) f = -1.0f;
  inp_rumble_set_all(1.0f);
  EXPECT_EQ(g_rumble_sent[0], -1.0f) << "a detached pad gets nothing";
  inp_teardown(nullptr);
}

TEST(RumbleEnvelope, KeysSoundFullThenFadeInTheirLastTenthOfASecond) {
  // The first number is the strength and the second the length in seconds.
  const RumbleKeyValue strong{0.8f, 0.5f}, weak{0.3f, 2.0f};
  const RumbleKey keys[] = {{1.0f, &strong}, {1.2f, &weak}, {5.0f, &strong}};
  RumbleEnvelope env{keys, 3, 0, 2.0f};
  // The strongest sounding key wins. At 1.45 the strong key, which ends at 1.5, has half of its
  // fade left and gives 0.4, still above the weak key's 0.3. At 1.6 only the weak key is left, and
  // it ends at 3.2, so 3.3 is silent.
  const struct {
    float x;
    bool reversed;
    float value;
  } steps[] = {
      {0.5f, false, 0.0f}, {1.1f, false, 0.8f},  {1.45f, false, 0.4f}, {1.6f, false, 0.3f},
      {3.3f, false, 0.0f}, {5.2f, false, 0.8f},  {1.1f, true, 0.8f},   {0.0f, true, 0.0f},
  };
  // One envelope serves all the steps, so its cursor moves forward through the keys and then back.
  // The small tolerance is for the fade, whose float arithmetic is not exact.
  for (auto s : steps) EXPECT_NEAR(inp_rumble_envelope_at(&env, s.x, s.reversed), s.value, 1e-5f) << s.x;
  RumbleEnvelope empty{nullptr, 0, 0, 0.0f};
  EXPECT_EQ(inp_rumble_envelope_at(&empty, 1.0f, false), 0.0f);
  RumbleEnvelope stale{keys, 3, 40, 2.0f};  // a cursor past the keys
  EXPECT_NEAR(inp_rumble_envelope_at(&stale, 1.1f, true), 0.8f, 1e-5f);
}

}  // namespace
