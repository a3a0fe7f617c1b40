/*
 * Turns XInput pads, joysticks and a Wii remote into eight uniform controller slots on each call
 * of inp_poll_devices. XInput and Wii data go straight into a ControllerState, while a joystick
 * takes two steps: poll_record packs its input into the record's 80-byte state, then
 * inp_read_record_state decodes that with the record's button map and calibration. HID reports
 * come in separately through inp_on_raw_input and wait in the record for the next poll. A timer
 * with a growing delay decides when records are opened and closed. inp_devices_init has to run
 * before the first poll.
 */
#include "input/devices.h"

#include <cmath>
#include <cstring>

#include "data/save/saved_game.h"
#include "input/controller_types.h"
#include "input/input.h"
#include "platform/pad/pad.h"

ControllerSlot g_controller_slots[8];
JoystickRecord g_joystick_records[kJoystickRecords];
// One more than the highest record index filled so far. Closing a record does not lower it, so it
// is no count of open devices.
uint8_t g_joystick_record_count = 0;
EnumerationTimer g_enumeration_timer = {0, 4, 0};
uint8_t g_connected_count = 0;
// Only the first g_connected_count entries are current, in ascending slot order.
uint8_t g_connected_slots[8];

namespace {

constexpr int kFirstJoystickSlot = 4;
constexpr int kWiiSlot = 7;
constexpr int kLeftDeadZone = 7849, kRightDeadZone = 8689;
// Each scale is one over the travel outside the dead zone, 1 / (32767 - 7849) and 1 / (32767 -
// 8689), so full deflection gives 1.0. Changing a dead zone means changing its scale too.
constexpr float kLeftThumbScale = 0.000040131632f, kRightThumbScale = 0.00004153169f;
constexpr uint8_t kTriggerThreshold = 30;
constexpr float kTriggerScale = 0.0044444446f;
constexpr float kAxisScale = 0.00004069176f;
constexpr int32_t kAxisCentre = 0x7fff;

struct XInputRecord {
  uint8_t connected;
  PadXInputState state;
};
XInputRecord g_xinput[4];
const ControllerType* g_slot_rows[8];  // the row of the device found this frame (slots 0-3 and 7)
PadWiiState g_wii_state;
bool g_wii_connected = false;

int32_t read_i32(const uint8_t state[80], int offset) {
  int32_t v;
  std::memcpy(&v, state + offset, 4);
  return v;
}
void write_i32(uint8_t state[80], int offset, int32_t value) {
  // Offsets can come from the controller type tables; one that would run past the 80 bytes is
  // dropped.
  if (offset >= 0 && offset + 4 <= 80) std::memcpy(state + offset, &value, 4);
}

bool is_guitar_subtype(uint32_t subtype) {
  return subtype == PAD_XI_SUBTYPE_GUITAR || subtype == PAD_XI_SUBTYPE_GUITAR_ALTERNATE ||
         subtype == PAD_XI_SUBTYPE_GUITAR_BASS;
}

void set_button(ControllerState* state, int button, float value) {
  if (button < 0 || button >= kControllerButtons) return;
  state->buttons |= 1u << button;
  state->values[button] = value;
}

bool read_xinput_slot(int pad, ControllerState* out) {
  const XInputRecord& r = g_xinput[pad];
  if (!r.connected) return false;
  static const struct {
    uint16_t bit;
    uint8_t button;
  } kMap[] = {{PAD_XI_DPAD_UP, 0},        {PAD_XI_DPAD_DOWN, 1},   {PAD_XI_DPAD_LEFT, 2},     {PAD_XI_DPAD_RIGHT, 3},
              {PAD_XI_START, 12},         {PAD_XI_BACK, 13},       {PAD_XI_LEFT_THUMB, 14},   {PAD_XI_RIGHT_THUMB, 15},
              {PAD_XI_LEFT_SHOULDER, 8},  {PAD_XI_RIGHT_SHOULDER, 10}, {PAD_XI_A, 5},         {PAD_XI_B, 7},
              {PAD_XI_X, 6},              {PAD_XI_Y, 4}};
  for (const auto& m : kMap) {
    if (r.state.buttons & m.bit) set_button(out, m.button, 1.0f);
  }
  // Same threshold as inp_pad_trigger, so the bit is set exactly when the analog value stored
  // below is above zero.
  if (r.state.left_trigger > kTriggerThreshold) out->buttons |= 1u << 9;
  if (r.state.right_trigger > kTriggerThreshold) out->buttons |= 1u << 11;
  out->values[9] = inp_pad_trigger(r.state.left_trigger);
  out->values[11] = inp_pad_trigger(r.state.right_trigger);
  const int16_t* t = r.state.thumbs;
  out->sticks[0] = inp_make_stick(inp_pad_thumb(t[0], kLeftDeadZone, kLeftThumbScale),
                                  inp_pad_thumb(t[1], kLeftDeadZone, kLeftThumbScale));
  out->sticks[1] = inp_make_stick(inp_pad_thumb(t[2], kRightDeadZone, kRightThumbScale),
                                  inp_pad_thumb(t[3], kRightDeadZone, kRightThumbScale));
  const bool guitar = is_guitar_subtype(r.state.subtype);
  if (guitar) out->extra[0] = out->sticks[1].raw_y;
  out->rumble_capable = r.state.rumble_capable;
  // Rows are picked by position, here and in read_wii_slot, so the order of kControllerTypeTable
  // matters.
  g_slot_rows[pad] = &kControllerTypeTable[guitar ? 5 : 4];
  return true;
}

// The standard joystick format: x, y, z, rz from the first four axes, the
// hat as four buttons (up, right, down, left), then twenty buttons.
void standard_state(const PadJoystickState& js, uint8_t state[80]) {
  std::memset(state, 0, 80);
  for (int a = 0; a < 4; ++a) write_i32(state, 4 * a, a < js.axis_count ? js.axes[a] : kAxisCentre);
  if (js.hat >= 0) {
    // The hat counts hundredths of a degree clockwise from up. Adding half a sector rounds to the
    // nearest of eight directions: 9000 gives 11250 / 4500 = 2, right, and 35000 gives 8, which
    // the mask wraps to 0, up. A negative hat is centred and leaves the four bytes zero.
    const int sector = ((js.hat + 2250) / 4500) & 7;
    static const uint8_t kHatButtons[8] = {1, 1 | 2, 2, 2 | 4, 4, 4 | 8, 8, 8 | 1};  // up, right, down, left
    for (int b = 0; b < 4; ++b) state[16 + b] = (kHatButtons[sector] >> b) & 1 ? 0x80 : 0;
  }
  for (int b = 0; b < 20; ++b) state[20 + b] = js.buttons[b];
}

void object_state(const ControllerType& row, const PadJoystickState& js, uint8_t state[80]) {
  std::memset(state, 0, 80);
  const DeviceObject* objects = static_cast<const DeviceObject*>(row.objects);
  for (int i = 0; i < row.object_count; ++i) {
    const DeviceObject& o = objects[i];
    switch (o.kind) {
      case kObjectAxis:
        write_i32(state, o.offset, o.index < js.axis_count ? js.axes[o.index] : kAxisCentre);
        break;
      case kObjectButton:
        if (o.offset < 80) state[o.offset] = o.index < kPadButtons ? js.buttons[o.index] : 0;
        break;
      default:
        write_i32(state, o.offset, js.hat);
        break;
    }
  }
}

// Notes which optional fields the row fills. The decoder needs this because unfilled bytes stay
// zero, and zero is not rest there: an axis of 0 decodes to -1.0 and a hat of 0 means up.
uint8_t object_flags_of(const ControllerType& row) {
  uint8_t flags = 0;
  auto note = [&](int offset) {
    if (offset == 40) flags |= 1;
    if (offset == 44) flags |= 2;
    if (offset >= 56 && offset <= 76) flags |= 4;
  };
  if (row.reading == kReadHidReports) {
    const HidReportField* f = static_cast<const HidReportField*>(row.objects);
    for (int i = 0; i < row.object_count; ++i) note(f[i].offset);
  } else {
    const DeviceObject* o = static_cast<const DeviceObject*>(row.objects);
    for (int i = 0; i < row.object_count; ++i) note(o[i].offset);
  }
  return flags;
}

// The handles are closed before the record that holds them is cleared. A null device then marks
// the record as free.
void close_record(JoystickRecord& record) {
  pad_joystick_close(record.device);
  if (record.raw_device) pad_hid_close(record.raw_device);
  record = JoystickRecord{};
}

bool open_record(JoystickRecord& record, const PadJoystickInfo& info) {
  PadJoystick* device = pad_joystick_open(info.id);
  if (!device) return false;
  record = JoystickRecord{};
  record.instance_id = info.id;
  record.device = device;
  record.vendor = info.vendor;
  record.product = info.product;
  std::memcpy(record.product_name, info.name, sizeof(record.product_name));
  record.product_name[sizeof(record.product_name) - 1] = 0;
  const ControllerType* row = inp_find_controller_type(info.vendor | static_cast<uint32_t>(info.product) << 16,
                                                       record.product_name, static_cast<int>(std::strlen(record.product_name)));
  record.row = row;
  const bool has_list = row->object_count > 0 && row->reading != kReadOwnInterface;
  if (has_list && row->reading == kReadHidReports) {
    record.raw_device = pad_hid_open(info.vendor, info.product, g_inp_main_window);
    record.uses_reports = record.raw_device != 0;
  }
  // Without a list, or a HID device that refuses to open: the standard format.
  const bool own_format = has_list && (row->reading == kReadObjectList || record.uses_reports);
  std::memcpy(record.calibration, row->calibration ? row->calibration : kStandardCalibration, sizeof(record.calibration));
  // The map has to match the layout poll_record writes. If the HID device did not open,
  // uses_reports is 0, poll_record falls back to standard_state, and the standard map is chosen
  // here as well.
  record.button_map = own_format ? row->button_map : kStandardButtonMap;
  record.button_map_length = own_format ? row->button_map_length : 24;
  record.object_flags = own_format ? object_flags_of(*row) : 0;
  if (!own_format && row->calibration == nullptr) std::memcpy(record.calibration, kStandardCalibration, sizeof(record.calibration));
  return true;
}

bool record_uses_objects(const JoystickRecord& record) {
  return record.row && record.row->object_count > 0 && record.row->reading == kReadObjectList;
}

void poll_record(JoystickRecord& record) {
  if (!record.device) return;
  if (record.uses_reports) {
    // Rebuilt from the last stored report on each poll, so held buttons stay down when no new
    // report came. Before the first report the length is 0 and the listed fields sit at rest.
    inp_state_from_report(*record.row, record.report, record.report_length, record.state);
    record.state_valid = pad_joystick_attached(record.device);
    return;
  }
  PadJoystickState js;
  bool ok = pad_joystick_read(record.device, &js);
  if (!ok) ok = pad_joystick_read(record.device, &js);  // one more try, as after re-acquiring
  record.state_valid = ok;
  if (!ok) return;
  if (record_uses_objects(record)) {
    object_state(*record.row, js, record.state);
  } else {
    standard_state(js, record.state);
  }
}

// Maps an angle to -1.0 to 1.0, peaking at a quarter turn. Angles past 90 are mirrored: 120
// becomes 60 and gives 0.67, 270 becomes -90 and gives -1.0, and 180 gives 0.
float fold_tilt(float degrees) {
  float f = std::fmod(degrees, 360.0f);
  if (f > 180.0f) f -= 360.0f;
  if (f < -180.0f) f += 360.0f;
  if (std::fabs(f) > 90.0f) f = std::copysign(180.0f - std::fabs(f), f);
  return f / 90.0f;
}

void map_bits(ControllerState* state, uint16_t word, const uint8_t (*pairs)[2], int count) {
  for (int i = 0; i < count; ++i) {
    if (word & (1u << pairs[i][0])) set_button(state, pairs[i][1], 1.0f);
  }
}

// The extension picks both the button layout and the table row. Guitar and classic layouts replace
// the remote's own buttons, whereas a nunchuk adds to them.
bool read_wii_slot(ControllerState* out) {
  if (!g_wii_connected) return false;
  const PadWiiState& w = g_wii_state;
  int row = 2;
  if (w.extension == PAD_WII_EXT_GUITAR) {
    static const uint8_t kGuitar[][2] = {{12, 5}, {14, 7}, {11, 4}, {13, 6}, {15, 8}, {4, 13}, {2, 12}, {6, 1}, {8, 0}};
    out->sticks[0] = inp_make_stick(w.ext_stick[0], w.ext_stick[1]);
    out->sticks[1] = inp_make_stick(w.whammy, 0.0f);
    map_bits(out, w.ext_buttons, kGuitar, 9);
    row = 9;
  } else if (w.extension == PAD_WII_EXT_CLASSIC) {
    static const uint8_t kClassic[][2] = {{6, 1},  {7, 3},  {8, 0},  {9, 2},  {14, 5}, {12, 7}, {11, 4},
                                          {13, 6}, {15, 9}, {10, 11}, {4, 13}, {2, 12}, {5, 8}, {1, 10}};
    out->sticks[0] = inp_make_stick(w.ext_stick[0], w.ext_stick[1]);
    out->sticks[1] = inp_make_stick(w.right_stick[0], w.right_stick[1]);
    map_bits(out, w.ext_buttons, kClassic, 14);
    // Has to follow map_bits, which gives a pressed button 1.0; the analog reading then replaces
    // that value.
    out->values[8] = w.analog_l;
    out->values[10] = w.analog_r;
    row = 3;
  } else {
    static const uint8_t kSideways[][2] = {{0, 1}, {1, 0}, {2, 3}, {3, 2}, {8, 5}, {9, 7}, {11, 6}, {12, 4}, {4, 12}, {10, 8}};
    map_bits(out, w.core_buttons, kSideways, 10);
    if (w.extension == PAD_WII_EXT_NUNCHUK) {
      out->sticks[0] = inp_make_stick(w.nunchuk_stick[0], w.nunchuk_stick[1]);
      if (w.nunchuk_c) set_button(out, 10, 1.0f);
      if (w.nunchuk_z) set_button(out, 11, 1.0f);
    }
  }
  out->extra[0] = fold_tilt(w.tilt_degrees);
  out->rumble_capable = 1;
  g_slot_rows[kWiiSlot] = &kControllerTypeTable[row];
  return true;
}

void step_wii() {
  const PadWiiOps* kit = pad_wii_ops();
  if (!kit) return;
  if (kit->connected && kit->connected()) {
    // This is the extension seen by the last refresh, so after a plug change the report mode
    // follows one call later.
    const uint8_t mode = g_wii_state.extension >= 1 && g_wii_state.extension <= 3 ? 0x35 : 0x31;
    if (kit->report_mode && kit->set_report_mode && kit->report_mode() != mode) kit->set_report_mode(mode);
    g_wii_connected = kit->refresh && kit->refresh(&g_wii_state);
  } else {
    g_wii_connected = false;
    if (g_enumeration_timer.countdown == 0 && kit->connect_any && kit->connect_any() && kit->set_leds) kit->set_leds(1);
  }
}

bool controllers_off() {
  return g_save.load_mode != kSaveLoadRunning && (g_save.live.option_bits & (1u << 9)) != 0;
}

}  // namespace

float inp_pad_trigger(uint8_t trigger) {
  if (trigger <= kTriggerThreshold) return 0.0f;
  if (trigger == 255) return 1.0f;
  return static_cast<float>(trigger - kTriggerThreshold) * kTriggerScale;
}

float inp_pad_thumb(int16_t value, int dead_zone, float factor) {
  // The negative side is one step longer: -32768 + 7849 is -24919, which would scale to just
  // beyond -1.0, so the end value is returned directly.
  if (value < -dead_zone) return value == -32768 ? -1.0f : static_cast<float>(value + dead_zone) * factor;
  if (value > dead_zone) return static_cast<float>(value - dead_zone) * factor;
  return 0.0f;
}

// Decodes 0 to 0xffff into -1.0 to 1.0, with a dead zone from 0x5fff to 0x9fff. Each side is
// measured from its own edge, so the output leaves zero without a jump: 12287 gives -12288 /
// 24575, about -0.5.
float inp_joystick_axis(int32_t row) {
  if (row < 0) return -1.0f;
  if (row < 0x5fff) return static_cast<float>(row - 0x5fff) * kAxisScale;
  if (row < 40960) return 0.0f;
  if (row < 0xffff) return static_cast<float>(row - 0x9fff) * kAxisScale;
  return 1.0f;
}

void inp_state_from_report(const ControllerType& row, const uint8_t* report, int length, uint8_t state[80]) {
  std::memset(state, 0, 80);
  // Zero would decode as full deflection, so stick axes without a field in the row start centred.
  for (int a = 0; a < 4; ++a) write_i32(state, 4 * a, kAxisCentre);
  const HidReportField* fields = static_cast<const HidReportField*>(row.objects);
  for (int i = 0; i < row.object_count; ++i) {
    const HidReportField& f = fields[i];
    const bool present = f.report_byte < length;  // fields past a short report stay at rest
    const uint8_t b = present ? report[f.report_byte] : 0;
    if (!f.whole_byte) {
      if (f.offset < 80) state[f.offset] = present && ((b >> (f.bit & 7)) & 1) ? 0xff : 0;
    } else if (f.target == 1) {
      // The byte is signed: -128 becomes 0, 0 becomes 128 << 8 = 32768 near the centre, and 127
      // becomes 65280.
      write_i32(state, f.offset, present ? (static_cast<int32_t>(static_cast<int8_t>(b)) + 128) << 8 : kAxisCentre);
    } else if (f.target == 2) {
      // The hat byte counts eighths of a turn, and 15 means centred. The added 33750 wraps round
      // in the decoder: 0 gives (33750 + 2250) / 4500 = 8, masked to 0, up; 1 gives 9, masked to
      // 1, up and right.
      write_i32(state, f.offset, !present || b == 15 ? 0xffff : b * 4500 + 33750);
    } else if (f.offset < 80) {
      state[f.offset] = b;
    }
  }
}

// Adds to *out without clearing it first, so the caller has to pass an empty ControllerState.
void inp_read_record_state(const JoystickRecord& record, ControllerState* out) {
  const uint8_t* state = record.state;
  for (int i = 0; i < record.button_map_length && 16 + i < 80; ++i) {
    if (state[16 + i] & 0x80) set_button(out, record.button_map[i], 1.0f);
  }
  // The map's address tells the layouts apart, so a row pointing at kStandardButtonMap itself is
  // decoded as standard.
  const bool own_format = record.button_map != kStandardButtonMap;
  if (own_format && record.row) {
    if (record.object_flags & 1) {
      // Both triggers share this axis, negative for button 11 and positive for 9, so it can press
      // only one at a time.
      const float a = inp_joystick_axis(read_i32(state, 40));
      if (a < 0) set_button(out, 11, -a);
      if (a > 0) set_button(out, 9, a);
    }
    if (record.object_flags & 2) {
      const int32_t h = read_i32(state, 44);
      if (h >= 0 && (h & 0xffff) != 0xffff) {
        static const uint8_t kSector[8] = {1, 1 | 8, 8, 8 | 2, 2, 2 | 4, 4, 4 | 1};  // 1 up, 2 down, 4 left, 8 right
        const uint8_t dirs = kSector[((h + 2250) / 4500) & 7];
        if (dirs & 1) set_button(out, 0, 1.0f);
        if (dirs & 8) set_button(out, 3, 1.0f);
        if (dirs & 2) set_button(out, 1, 1.0f);
        if (dirs & 4) set_button(out, 2, 1.0f);
      }
    }
    if (record.row->reading == kReadObjectList) {
      for (int i = 0; i < record.row->trigger_map_length; ++i) {
        const int target = record.row->trigger_map[i];
        if (target >= kControllerButtons) continue;
        const int32_t raw = read_i32(state, 48 + 4 * i);
        // The raw value runs backwards: 0 is fully pressed, 32767 gives 0.5 and 65534 is released.
        // Only the analog value is written, over any 1.0 from the button loop; the pressed bit is
        // left alone.
        out->values[target] = raw <= 0 ? 1.0f : raw >= 0xfffe ? 0.0f : 1.0f - static_cast<float>(raw) / 65534.0f;
      }
    }
  }
  const float* c = record.calibration;
  // For each stick the calibration holds x scale, y scale, x offset, y offset. The minus turns y
  // over, so raw 0 gives 1.0 with scale 1 and offset 0; the offset is added after that.
  out->sticks[0] = inp_make_stick(inp_joystick_axis(read_i32(state, 0)) * c[0] + c[2],
                                  -inp_joystick_axis(read_i32(state, 4)) * c[1] + c[3]);
  out->sticks[1] = inp_make_stick(inp_joystick_axis(read_i32(state, 8)) * c[4] + c[6],
                                  -inp_joystick_axis(read_i32(state, 12)) * c[5] + c[7]);
  if (own_format && (record.object_flags & 4)) {
    for (int i = 0; i < kControllerExtras; ++i) out->extra[i] = inp_joystick_axis(read_i32(state, 56 + 4 * i));
  }
  out->rumble_capable = 0;
}

// Closes records still open from an earlier run. Slots are cleared after the enumeration, so a
// joystick opened here counts as connected only once inp_poll_devices has read it.
void inp_devices_init() {
  pad_init();
  // The rows read by their own description never take the XInput slots.
  uint32_t ids[kControllerTypes];
  int n = 0;
  for (const ControllerType& t : kControllerTypeTable) {
    if (t.vendor) ids[n++] = t.vendor | static_cast<uint32_t>(t.product) << 16;
  }
  pad_set_joystick_ids(ids, n);
  std::memset(g_xinput, 0, sizeof(g_xinput));
  for (JoystickRecord& r : g_joystick_records) {
    if (r.device) close_record(r);
  }
  g_joystick_record_count = 0;
  g_enumeration_timer = EnumerationTimer{0, 4, 0};
  g_wii_connected = false;
  g_wii_state = PadWiiState{};
  pad_update();
  inp_enumerate_joysticks();
  std::memset(g_controller_slots, 0, sizeof(g_controller_slots));
  std::memset(g_slot_rows, 0, sizeof(g_slot_rows));
  g_connected_count = 0;
}

void inp_devices_teardown() {
  // Devices have to be closed while the pad layer is still running, so pad_shutdown comes last.
  for (JoystickRecord& r : g_joystick_records) {
    if (r.device) close_record(r);
  }
  g_joystick_record_count = 0;
  pad_shutdown();
}

// Closes lost devices first, so their records can be reused in the same pass. Record k belongs to
// slot 4 + k and does not move when others leave. A new device takes the lowest free record: with
// record 0 freed and record 1 in use, it lands in slot 4.
void inp_enumerate_joysticks() {
  // Devices that went away free their record.
  for (JoystickRecord& r : g_joystick_records) {
    if (r.device && !pad_joystick_attached(r.device)) close_record(r);
  }
  PadJoystickInfo found[kJoystickRecords];
  const int count = pad_joystick_list(found, kJoystickRecords);
  for (int i = 0; i < count; ++i) {
    bool open = false;
    for (const JoystickRecord& r : g_joystick_records) open |= r.device && r.instance_id == found[i].id;
    if (open) continue;
    int free_record = -1;
    for (int k = 0; k < kJoystickRecords; ++k) {
      if (!g_joystick_records[k].device) {
        free_record = k;
        break;
      }
    }
    if (free_record < 0) break;
    if (!open_record(g_joystick_records[free_record], found[i])) continue;  // tried again next time
    if (g_joystick_record_count < free_record + 1) g_joystick_record_count = static_cast<uint8_t>(free_record + 1);
  }
}

void inp_hold_enumeration() { g_enumeration_timer.hold = 1; }

void inp_enumeration_step() {
  EnumerationTimer& t = g_enumeration_timer;
  // A held step leaves the countdown as it is, so a due enumeration is put off, not lost.
  if (t.hold > 0) {
    --t.hold;
    return;
  }
  if (t.countdown == 0) {
    inp_enumerate_joysticks();
    const int32_t cap = g_connected_count > 0 ? 18000 : 900;
    // From 4 the delay goes to 9, 19, 39 and on up to the cap. The cap uses the connected count of
    // the previous poll; once no controller is left, a longer delay falls to 900 at the next
    // enumeration.
    t.delay = 2 * t.delay + 1 < cap ? 2 * t.delay + 1 : cap;
    t.countdown = t.delay;
  } else {
    --t.countdown;
  }
}

// Meant to run once per frame: current moves to previous here, so a second call would hide button
// changes. The devices are read first because the slot loop only decodes what was gathered.
void inp_poll_devices() {
  pad_update();
  for (int pad = 0; pad < 4; ++pad) g_xinput[pad].connected = pad_xinput_get(pad, &g_xinput[pad].state);
  step_wii();
  inp_enumeration_step();
  pad_hid_pump();
  for (JoystickRecord& r : g_joystick_records) poll_record(r);
  g_connected_count = 0;
  const bool off = controllers_off();
  for (int slot = 0; slot < 8; ++slot) {
    ControllerSlot& s = g_controller_slots[slot];
    s.previous = s.current;
    s.current = ControllerState{};
    g_slot_rows[slot] = nullptr;
    bool ok = false;
    if (slot < kFirstJoystickSlot) {
      ok = read_xinput_slot(slot, &s.current);
    } else if (slot < kWiiSlot) {
      const JoystickRecord& r = g_joystick_records[slot - kFirstJoystickSlot];
      ok = r.device && r.state_valid;
      if (ok) inp_read_record_state(r, &s.current);
    } else {
      ok = read_wii_slot(&s.current);
    }
    if (!ok || off) s.current = ControllerState{};
    s.connected = ok;
    if (ok) g_connected_slots[g_connected_count++] = static_cast<uint8_t>(slot);
  }
}

// Joystick slots take the row from their record, since g_slot_rows is filled only for the other
// slots.
const ControllerType* inp_device_of_slot(int slot) {
  if (slot < 0 || slot >= 8) return nullptr;
  if (slot >= kFirstJoystickSlot && slot < kWiiSlot) {
    const JoystickRecord& r = g_joystick_records[slot - kFirstJoystickSlot];
    return r.device && r.state_valid ? r.row : nullptr;
  }
  return g_controller_slots[slot].connected ? g_slot_rows[slot] : nullptr;
}

bool inp_slot_connected(int slot) { return slot >= 0 && slot < 8 && g_controller_slots[slot].connected; }

void inp_slot_device_name(int slot, char* out, int size) {
  if (size <= 0) return;
  out[0] = 0;
  const char* name = nullptr;
  if (slot >= kFirstJoystickSlot && slot < kWiiSlot) {
    name = g_joystick_records[slot - kFirstJoystickSlot].product_name;
  } else {
    const ControllerType* row = inp_device_of_slot(slot);
    name = row ? row->name : nullptr;
  }
  if (!name) return;
  std::strncpy(out, name, static_cast<size_t>(size - 1));
  out[size - 1] = 0;
}

void inp_rumble_pad(int pad, float strength) {
  if (strength < 0.0f) strength = 0.0f;
  if (strength > 1.0f) strength = 1.0f;
  // The clamp matters at full strength: 1.0 rounds to 65536, which would wrap to 0 in 16 bits.
  pad_xinput_set_vibration(pad, 0, static_cast<uint16_t>(std::lround(strength * 65535.9f) > 65535 ? 65535 : std::lround(strength * 65535.9f)));
}

void inp_on_raw_input(intptr_t handle) {
  PadRawInput packet;
  if (!pad_raw_input_get(handle, &packet) || packet.count == 0 || !packet.data) return;
  // The last report of the packet, and only bytes the packet holds.
  const uint64_t offset = static_cast<uint64_t>(packet.report_size) * (packet.count - 1);
  // With report_size 16 and count 3 the last report starts at byte 32; if data_size is 40, only 8
  // bytes are copied.
  if (offset >= packet.data_size) return;
  uint64_t length = packet.report_size;
  if (length > packet.data_size - offset) length = packet.data_size - offset;
  // The size of JoystickRecord::report, which also fits the 8-bit report_length.
  if (length > 128) length = 128;
  for (JoystickRecord& r : g_joystick_records) {
    if (!r.device || !r.row || !r.uses_reports || r.raw_device != packet.device) continue;
    std::memcpy(r.report, packet.data + offset, length);
    r.report_length = static_cast<uint8_t>(length);
    return;
  }
}
