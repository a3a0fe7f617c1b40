// Controller slots from SDL virtual pads, HID reports and a fake Wii remote
// kit: which slot a device takes, how its state reads, and the enumeration.
#include "input/devices.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>

#include "input/controller_types.h"
#include "input/input.h"
#include "platform/pad/pad.h"

namespace {

// ---- A fake Wii remote kit -----------------------------------------------------------

struct FakeKit {
  // A test sets present to say whether a remote can be found; connected is what the last
  // connection attempt made of it. The split lets a remote turn up between two attempts.
  bool present = false, connected = false;
  int connect_calls = 0;
  uint8_t leds = 0, mode = 0;
  PadWiiState state{};
} g_kit;
bool kit_connect() {
  // Failed attempts count too, so a test can tell whether a frame tried to connect at all.
  ++g_kit.connect_calls;
  g_kit.connected = g_kit.present;
  return g_kit.connected;
}
bool kit_connected() { return g_kit.connected; }
// The state is copied even while nothing is connected, so the return value alone says whether it
// counts.
bool kit_refresh(PadWiiState* out) {
  *out = g_kit.state;
  return g_kit.connected;
}
void kit_set_mode(uint8_t mask) { g_kit.mode = mask; }
uint8_t kit_mode() { return g_kit.mode; }
void kit_leds(uint8_t length) { g_kit.leds = length; }
// The entries are matched by position, so their order has to follow PadWiiOps. Plain functions
// carry no object, which is why the fake keeps its state in g_kit.
const PadWiiOps kFakeKit = {kit_connect, kit_connected, kit_refresh, kit_set_mode, kit_mode, kit_leds};

struct Devices : ::testing::Test {
  int pads[6];
  int pad_count = 0;
  void SetUp() override {
    g_kit = FakeKit{};
    // The fake goes in before pad_init and before any test calls inp_init, so no connection
    // attempt can reach a real remote.
    pad_wii_set_ops(&kFakeKit);
    ASSERT_TRUE(pad_init());
  }
  void TearDown() override {
    // Detaches what is still listed in pads. A test that detaches a pad itself must take it off
    // the list, or it would be detached twice. The fake kit is removed last, so it is still there
    // during inp_teardown.
    for (int i = 0; i < pad_count; ++i) pad_virtual_detach(pads[i]);
    inp_teardown(nullptr);
    pad_wii_set_ops(nullptr);
  }
  int attach(PadVirtualKind kind, uint16_t vendor, uint16_t product, const char* name) {
    const int n = pad_virtual_attach(kind, vendor, product, name);
    EXPECT_GE(n, 0) << name << ": " << SDL_GetError();
    // There is room for six pads and no check, so a test may attach six at most.
    pads[pad_count++] = n;
    return n;
  }
  static void frame() { inp_frame_begin(); }
};

TEST_F(Devices, AnXboxPadTakesSlotZeroAndReadsTheXInputWay) {
  const int pad = attach(PAD_VIRTUAL_XBOX, 0x045E, 0x028E, "Xbox-style pad");
  inp_init();
  frame();
  ASSERT_TRUE(inp_slot_connected(0));
  EXPECT_EQ(inp_slot_controller_type(0), 4);
  pad_virtual_button(pad, SDL_CONTROLLER_BUTTON_A, true);
  pad_virtual_button(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
  pad_virtual_axis(pad, SDL_CONTROLLER_AXIS_LEFTX, 32767);
  pad_virtual_axis(pad, SDL_CONTROLLER_AXIS_LEFTY, -32768);  // SDL's up
  frame();
  const ControllerState& s = g_controller_slots[0].current;
  // A arrives as bit 5 and the pad's left direction as bit 2.
  EXPECT_EQ(s.buttons, (1u << 5) | (1u << 2));
  EXPECT_GT(s.sticks[0].raw_x, 0.99f);
  EXPECT_GT(s.sticks[0].raw_y, 0.99f) << "up is positive";
  // Both axes are pushed fully, a length of about 1.41, and the magnitude is held at 1.
  EXPECT_FLOAT_EQ(s.sticks[0].magnitude, 1.0f);
  pad_virtual_detach(pad);
  pad_count = 0;
  frame();
  EXPECT_FALSE(inp_slot_connected(0));
  EXPECT_EQ(g_controller_slots[0].current.buttons, 0u);
  // Unplugging clears the current state while the previous one keeps the last read, so the held
  // buttons show as let go in this frame.
  EXPECT_EQ(g_controller_slots[0].previous.buttons, (1u << 5) | (1u << 2)) << "the last read stays";
}

// A button pressed and let go between two frames, with the window's pump
// handing SDL's events to the pads in between, reads as held in the next
// frame and as let go in the one after; a button held reads as before.
TEST_F(Devices, AButtonTappedBetweenTwoFramesIsReadAsPressedOnce) {
  const int pad = attach(PAD_VIRTUAL_XBOX, 0x045E, 0x028E, "Xbox-style pad");
  inp_init();
  frame();
  ASSERT_TRUE(inp_slot_connected(0));
  const auto pump = [] {
    SDL_PumpEvents();
    SDL_Event ev;
    while (SDL_PeepEvents(&ev, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) pad_take_event(ev);
  };
  // Takes the events of attaching the pad out of the way, so that the resting state below is not
  // mixed with them.
  pump();
  frame();
  const uint32_t rest = g_controller_slots[0].current.buttons;
  pad_virtual_button(pad, SDL_CONTROLLER_BUTTON_A, true);
  pump();
  // The button is up again before the frame reads the pad, so asking for its present state would
  // miss the tap. It has to be remembered from the events.
  pad_virtual_button(pad, SDL_CONTROLLER_BUTTON_A, false);
  pump();
  frame();
  EXPECT_EQ(g_controller_slots[0].current.buttons, rest | (1u << 5)) << "the tap is a press";
  pump();
  frame();
  EXPECT_EQ(g_controller_slots[0].current.buttons, rest) << "and only one";
}

// The list of every device always holds the keyboard, so the menus answer
// keys with no pad plugged in.
TEST_F(Devices, TheEveryDeviceListHoldsTheConnectedPadsAndTheKeyboard) {
  inp_init();
  frame();
  const ControllerList& all = g_controller_lists[2];
  // The count includes the keyboard but the slot array does not: the keyboard alone gives count 1
  // with kNoSlot in front, and one pad more gives count 2 with a single slot listed.
  EXPECT_EQ(all.count, 1) << "the keyboard alone";
  EXPECT_EQ(all.slots[0], kNoSlot);
  EXPECT_EQ(all.flags, kListKeyboard);
  attach(PAD_VIRTUAL_XBOX, 0x045E, 0x028E, "Xbox-style pad");
  frame();
  EXPECT_EQ(all.count, 2);
  EXPECT_EQ(all.slots[0], 0);
  EXPECT_EQ(all.slots[1], kNoSlot);
  // Bit 0 joins the keyboard flag when slot 0 enters the list.
  EXPECT_EQ(all.flags, kListKeyboard | 1u);
}

TEST_F(Devices, AGuitarIsAnXInputGuitarWithItsTilt) {
  const int pad = attach(PAD_VIRTUAL_GUITAR, 0x1430, 0x4748, "Guitar");
  inp_init();
  pad_virtual_axis(pad, 3, -32768);  // the right stick's y, upward: the tilt
  frame();
  ASSERT_TRUE(inp_slot_connected(0));
  EXPECT_EQ(inp_slot_controller_type(0), 5);
  EXPECT_GT(g_controller_slots[0].current.extra[0], 0.99f);
  // The tilt is the right stick's y under another name, so the two must be exactly equal.
  EXPECT_EQ(g_controller_slots[0].current.extra[0], g_controller_slots[0].current.sticks[1].raw_y);
}

TEST_F(Devices, KnownJoysticksTakeRecordsAndAFourthWaitsForOne) {
  const int ps3 = attach(PAD_VIRTUAL_JOYSTICK, 0x054C, 0x0268, "PLAYSTATION(R)3 Controller");
  attach(PAD_VIRTUAL_JOYSTICK, 0x1234, 0x0001, "Stick one");
  const int second = attach(PAD_VIRTUAL_JOYSTICK, 0x1234, 0x0002, "Stick two");
  attach(PAD_VIRTUAL_JOYSTICK, 0x1234, 0x0003, "Stick three");
  inp_init();
  frame();
  // Four joysticks compete for three records. Record n feeds slot 4 + n, so the first three take
  // slots 4 to 6 in the order they were attached and the fourth gets none.
  EXPECT_EQ(g_joystick_record_count, 3);
  EXPECT_EQ(inp_slot_controller_type(4), 1) << "054C:0268 is the PS3 pad's row";
  EXPECT_FALSE(inp_slot_connected(0)) << "a known row never reads the XInput way";
  char name[128];
  inp_slot_device_name(6, name, sizeof(name));
  EXPECT_STREQ(name, "Stick two");
  // Row 1's hat reads up at 0 hundredths; its first button byte is button 4.
  pad_virtual_hat(ps3, 0, SDL_HAT_UP);
  pad_virtual_button(ps3, 0, true);
  frame();
  // The hat's up is bit 0, and the joystick's button 0 comes out as bit 4.
  EXPECT_EQ(g_controller_slots[4].current.buttons, (1u << 0) | (1u << 4));
  pad_virtual_detach(second);
  // The last pad moves into the gap at index 2 and the count falls from 4 to 3, so TearDown does
  // not detach the second stick again.
  pads[2] = pads[--pad_count];
  // Called directly, so the test need not step frames until the countdown gets there.
  inp_enumerate_joysticks();
  frame();
  inp_slot_device_name(6, name, sizeof(name));
  EXPECT_STREQ(name, "Stick three") << "the waiting device took the freed record";
}

TEST_F(Devices, TheEnumerationDelayGrowsToItsCap) {
  inp_init();
  int runs = 0, last_countdown = -1;
  int32_t delays[6];
  for (int f = 0; f < 2000 && runs < 6; ++f) {
    inp_enumeration_step();
    // The countdown falls between runs, so a rise means that an enumeration has just run and set
    // the next delay. Starting from -1 makes the first step count as well.
    if (g_enumeration_timer.countdown > last_countdown) delays[runs++] = g_enumeration_timer.delay;
    last_countdown = g_enumeration_timer.countdown;
  }
  // Each delay is twice the last plus one: 9, 19, 39 and so on.
  const int32_t expected[6] = {9, 19, 39, 79, 159, 319};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(delays[i], expected[i]);
  g_enumeration_timer = EnumerationTimer{0, 800, 0};
  inp_enumeration_step();
  // From 800 the same rule would give 1601, which is over the limit, so the delay stops at 900.
  EXPECT_EQ(g_enumeration_timer.delay, 900) << "nothing connected";
  g_enumeration_timer.hold = 1;
  const int32_t before = g_enumeration_timer.countdown;
  inp_enumeration_step();
  EXPECT_EQ(g_enumeration_timer.countdown, before) << "held during a song";
}

TEST(DeviceReading, AxesTriggersAndThumbs) {
  EXPECT_EQ(inp_pad_trigger(30), 0.0f);
  EXPECT_EQ(inp_pad_trigger(255), 1.0f);
  // The dead zone of 30 is taken off first and the rest scaled: 90 * 0.0044444446 is about 0.4,
  // and a full 255 leaves 225, which gives 1.
  EXPECT_FLOAT_EQ(inp_pad_trigger(120), 90 * 0.0044444446f);
  // The negative side has one step more: 32768 - 7849 = 24919 scales to slightly over 1 and is cut
  // to exactly -1.
  EXPECT_EQ(inp_pad_thumb(-32768, 7849, 0.000040131632f), -1.0f);
  EXPECT_EQ(inp_pad_thumb(7849, 7849, 0.000040131632f), 0.0f);
  EXPECT_EQ(inp_joystick_axis(-1), -1.0f);
  EXPECT_EQ(inp_joystick_axis(0x7fff), 0.0f);
  EXPECT_EQ(inp_joystick_axis(0xffff), 1.0f);
  // Joystick axes rest at 0x7fff. Reading 0 is 0x7fff below that, and a dead zone of 0x2000 leaves
  // 0x5fff, which scales to about -1.
  EXPECT_FLOAT_EQ(inp_joystick_axis(0), -0x5fff * 0.00004069176f);
}

TEST(DeviceReading, StickLengthIsSquaredOnlyForTheTest) {
  const StickState half = inp_make_stick(0.3f, 0.4f);
  EXPECT_FLOAT_EQ(half.magnitude, 0.5f);
  // The direction is the pair divided by its length, 0.3 / 0.5 = 0.6. The clamped pair stays as it
  // was, because the length is under 1.
  EXPECT_FLOAT_EQ(half.dir_x, 0.6f);
  EXPECT_FLOAT_EQ(half.clamped_y, 0.4f);
  const StickState full = inp_make_stick(3.0f, 4.0f);
  // Length 5 is over 1, so the clamped pair is divided by it, 3 / 5 = 0.6, while the raw pair
  // keeps 3 and 4.
  EXPECT_FLOAT_EQ(full.clamped_x, 0.6f);
  EXPECT_FLOAT_EQ(full.magnitude, 1.0f);
  EXPECT_FLOAT_EQ(full.raw_x, 3.0f);
  // A stick at rest has no length to divide by, so it needs an answer of its own.
  const StickState zero = inp_make_stick(0.0f, 0.0f);
  EXPECT_EQ(zero.magnitude, 0.0f);
}

JoystickRecord hat_record(int32_t hat) {
  JoystickRecord r{};
  r.row = &kControllerTypeTable[1];
  r.button_map = kControllerTypeTable[1].button_map;
  r.button_map_length = 13;
  r.object_flags = 2;
  std::memcpy(r.calibration, kControllerTypeTable[1].calibration, sizeof(r.calibration));
  // Little-endian 0x7fff, the centre, for the four axes at bytes 0 to 15. Left at zero they would
  // read as fully pushed.
  for (int a = 0; a < 4; ++a) std::memcpy(r.state + 4 * a, "\xff\x7f\0\0", 4);
  std::memcpy(r.state + 44, &hat, 4);
  std::memset(r.state + 48, 0xff, 8);  // triggers at rest
  return r;
}

TEST(DeviceReading, HatSectors) {
  const struct {
    int32_t hat;
    // Hat angles are hundredths of a degree and each sector is 45 degrees wide around its
    // direction. Up therefore begins at 33750, which is 337.5 degrees, and 4500 is up and right
    // together. Both 0xffff and -1 mean centred.
    uint32_t buttons;
  } cases[] = {{33750, 1u << 0}, {0, 1u << 0}, {4500, (1u << 0) | (1u << 3)}, {18000, 1u << 1},
               {27000, 1u << 2}, {0xffff, 0},  {-1, 0}};
  for (const auto& c : cases) {
    ControllerState s{};
    inp_read_record_state(hat_record(c.hat), &s);
    EXPECT_EQ(s.buttons, c.buttons) << c.hat;
  }
}

TEST(DeviceReading, HidReportsFillTheStateAndShortReportsReadAtRest) {
  // Must come before the report is turned into a state and before the rows' button maps are used.
  inp_fill_button_map();
  const ControllerType& row = kControllerTypeTable[7];
  uint8_t report[21] = {};
  // Bit n of this byte sets state byte 20 + n to 0xff, so bits 0 and 4 land at 20 and 24, and byte
  // 21 must stay 0.
  report[1] = 0x01 | 0x10;  // buttons at bytes 20 and 24
  report[3] = 2;            // hat: right
  report[6] = 0x7f;
  uint8_t state[80];
  inp_state_from_report(row, report, sizeof(report), state);
  EXPECT_EQ(state[20], 0xff);
  EXPECT_EQ(state[24], 0xff);
  EXPECT_EQ(state[21], 0);
  int32_t v;
  std::memcpy(&v, state + 44, 4);
  // Comes to 42750, more than a full turn: the state keeps the sum as it is, without bringing it
  // back under 36000.
  EXPECT_EQ(v, 2 * 4500 + 33750);
  std::memcpy(&v, state + 8, 4);
  // The report byte is signed: adding 128 moves it to 0..255, and the shift widens it to the
  // 16-bit axis range, here 65280.
  EXPECT_EQ(v, (127 + 128) << 8);
  inp_state_from_report(row, report, 2, state);  // only bytes 0 and 1
  std::memcpy(&v, state + 44, 4);
  EXPECT_EQ(v, 0xffff) << "the hat past the report is centred";
  std::memcpy(&v, state + 8, 4);
  EXPECT_EQ(v, 0x7fff) << "the axis past the report is centred";
  EXPECT_EQ(state[20], 0xff) << "byte 1 was there";
}

TEST(DeviceReading, RawInputCopiesTheLastReportInsideThePacketOnly) {
  JoystickRecord& r = g_joystick_records[0];
  r = JoystickRecord{};
  r.device = reinterpret_cast<PadJoystick*>(1);  // never read here
  r.row = &kControllerTypeTable[7];
  r.uses_reports = 1;
  r.raw_device = 42;
  static uint8_t data[2000];
  // Each byte holds its own offset modulo 256, so the first byte of a copied report tells where
  // the copy began.
  for (int i = 0; i < 2000; ++i) data[i] = static_cast<uint8_t>(i);
  inp_on_raw_input(pad_raw_input_make(42, data, 100, 3));
  EXPECT_EQ(r.report_length, 100);
  // Three reports of 100 bytes begin at 0, 100 and 200, so the last one starts with 200.
  EXPECT_EQ(r.report[0], 200) << "the last of three reports";
  inp_on_raw_input(pad_raw_input_make(42, data, 200, 1));
  EXPECT_EQ(r.report_length, 128) << "cut to 128";
  // Cleared so that the next check cannot pass on the length left by the packet before.
  r.report_length = 0;
  inp_on_raw_input(pad_raw_input_make(42, data, 1000, 2));  // a packet holds 1024 bytes: a partial report
  // The second report begins at 1000, and 1024 - 1000 leaves 24 bytes of it in the packet.
  EXPECT_EQ(r.report_length, 24);
  EXPECT_EQ(r.report[0], static_cast<uint8_t>(1000));
  r.report_length = 0;
  inp_on_raw_input(pad_raw_input_make(7, data, 10, 1));
  EXPECT_EQ(r.report_length, 0) << "another device's packet is ignored";
  // A number that pad_raw_input_make did not hand out must be survived without a packet behind it.
  inp_on_raw_input(12345);
  // The record is a global with a made-up device pointer, so it is emptied before other tests can
  // meet it.
  r = JoystickRecord{};
}

TEST_F(Devices, TheWiiRemoteIsTriedWhenTheCountdownEndsAndReadsByExtension) {
  inp_init();
  frame();
  EXPECT_EQ(g_kit.connect_calls, 1);
  EXPECT_FALSE(inp_slot_connected(7));
  frame();
  EXPECT_EQ(g_kit.connect_calls, 1) << "not again before the countdown ends";
  g_kit.present = true;
  // The loop stops at the first frame that connects; twelve frames are enough for the countdown to
  // end and a new attempt to find the remote.
  for (int f = 0; f < 12 && !inp_slot_connected(7); ++f) frame();
  ASSERT_TRUE(inp_slot_connected(7));
  EXPECT_EQ(g_kit.leds, 1);
  const struct {
    uint8_t extension;
    uint16_t core, ext;
    // The tilt folds back past 90 degrees and is divided by 90: 135 counts as 180 - 135 = 45 and
    // gives 0.5, and -100 counts as -80 and gives -80 / 90.
    float tilt;
    int row;
    uint32_t buttons;
    float extra;
  } cases[] = {
      {PAD_WII_EXT_NONE, 1u << 11, 0, 45.0f, 2, 1u << 6, 0.5f},
      {PAD_WII_EXT_NONE, 1u << 0, 0, 135.0f, 2, 1u << 1, 0.5f},
      {PAD_WII_EXT_CLASSIC, 0, 1u << 15, -100.0f, 3, 1u << 9, -80.0f / 90.0f},
      {PAD_WII_EXT_GUITAR, 0, 1u << 12, 0.0f, 9, 1u << 5, 0.0f},
  };
  for (const auto& c : cases) {
    g_kit.state = PadWiiState{};
    g_kit.state.extension = c.extension;
    g_kit.state.core_buttons = c.core;
    g_kit.state.ext_buttons = c.ext;
    g_kit.state.tilt_degrees = c.tilt;
    frame();
    frame();  // the report mode follows the extension seen
    EXPECT_EQ(inp_slot_controller_type(7), c.row) << c.row;
    EXPECT_EQ(g_controller_slots[7].current.buttons, c.buttons) << c.row;
    EXPECT_NEAR(g_controller_slots[7].current.extra[0], c.extra, 1e-5f) << c.row;
    // With no extension the remote is put in mode 0x31, with either extension in 0x35.
    EXPECT_EQ(g_kit.mode, c.extension ? 0x35 : 0x31);
  }
}

}  // namespace

namespace {
TEST(DeviceReading, AxisDirectionBitsForKeyCapture) {
  ControllerState s{};
  s.buttons = 1u << 5;
  s.sticks[0] = inp_make_stick(-0.8f, 0.0f);
  s.sticks[1] = inp_make_stick(0.0f, 2.0f);  // the raw pair counts, not the clamped one
  // Buttons keep their low bits and each pushed direction adds one above them: the first stick's
  // left is bit 24 and the second stick's up bit 31.
  EXPECT_EQ(inp_axis_direction_bits(s), (1u << 5) | (1u << 24) | (1u << 31));
}
}  // namespace
