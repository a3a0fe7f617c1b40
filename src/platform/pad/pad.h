// Game controllers for the input layer, in the forms it reads them: pads read
// the XInput way (four of them), other joysticks with axes, buttons and a hat,
// HID reports of guitars handed to the main window as raw input, and one Wii
// remote. Built on SDL's game controllers and joysticks, hidapi and
// libxwiimote. Main thread only, except where a call says otherwise.
// Knows nothing of the game.
#pragma once
#include <cstdint>

struct WndWindow;
union SDL_Event;

// Starts SDL's joystick and game-controller subsystems; false when they
// cannot start (every read then reports nothing connected).
bool pad_init();
void pad_shutdown();
// Once a frame: SDL's joystick state is updated, XInput-style pads that came
// are given the lowest free pad number and pads that went free theirs.
void pad_update();
// A controller or joystick event of SDL's queue, handed over by the window
// layer's pump: the presses among them are kept until their device is read
// next, so a button pressed and let go between two reads is read once as
// held (the same for a hat pushed and let go).
void pad_take_event(const SDL_Event& event);
// Vendor and product words (vendor | product << 16) that the caller reads as
// joysticks by its own description: such devices are never XInput-style.
void pad_set_joystick_ids(const uint32_t* vendor_products, int count);

// ---- Pads read the XInput way (numbers 0-3) --------------------------------------

enum : uint16_t {
  PAD_XI_DPAD_UP = 0x0001,
  PAD_XI_DPAD_DOWN = 0x0002,
  PAD_XI_DPAD_LEFT = 0x0004,
  PAD_XI_DPAD_RIGHT = 0x0008,
  PAD_XI_START = 0x0010,
  PAD_XI_BACK = 0x0020,
  PAD_XI_LEFT_THUMB = 0x0040,
  PAD_XI_RIGHT_THUMB = 0x0080,
  PAD_XI_LEFT_SHOULDER = 0x0100,
  PAD_XI_RIGHT_SHOULDER = 0x0200,
  PAD_XI_A = 0x1000,
  PAD_XI_B = 0x2000,
  PAD_XI_X = 0x4000,
  PAD_XI_Y = 0x8000,
};
// Device subtypes.
enum : uint32_t {
  PAD_XI_SUBTYPE_GAMEPAD = 1,
  PAD_XI_SUBTYPE_GUITAR = 6,
  PAD_XI_SUBTYPE_GUITAR_ALTERNATE = 7,
  PAD_XI_SUBTYPE_GUITAR_BASS = 11,
};

struct PadXInputState {
  uint16_t buttons;  // PAD_XI_* bits
  uint8_t left_trigger, right_trigger;
  int16_t thumbs[4];  // left x, left y, right x, right y (y up)
  uint32_t subtype;
  uint8_t rumble_capable;
};
// State and capabilities of the pad; false when none is connected there.
bool pad_xinput_get(int pad, PadXInputState* out);
// Motor speeds 0-65535; false when the pad is not connected.
bool pad_xinput_set_vibration(int pad, uint16_t left, uint16_t right);
// Whether the device is read as an XInput-style pad.
bool pad_is_xinput_device(uint32_t vendor_product);

// ---- Other joysticks -------------------------------------------------------------------

struct PadJoystickInfo {
  uint32_t id;  // stays the same while the device is attached
  uint16_t vendor, product;
  char name[128];
};
struct PadJoystick;
constexpr int kPadAxes = 8;
constexpr int kPadButtons = 32;
struct PadJoystickState {
  int32_t axes[kPadAxes];  // 0 to 65534, centre 0x7fff: x, y, z, rx, ry, rz, then further axes
  int32_t hat;             // hundredths of degrees clockwise from up; -1 centred
  uint8_t buttons[kPadButtons];  // bit 7 set when pressed
  uint8_t axis_count, button_count, hat_count;
};

// Attached joysticks that are not XInput-style and not Wii remotes (057E:0306).
int pad_joystick_list(PadJoystickInfo* out, int max);
PadJoystick* pad_joystick_open(uint32_t id);
void pad_joystick_close(PadJoystick* joystick);
bool pad_joystick_attached(const PadJoystick* joystick);
// False when the device cannot be read (gone).
bool pad_joystick_read(PadJoystick* joystick, PadJoystickState* out);

// ---- HID reports as raw input -------------------------------------------------------

// One packet of reports, as the main window's raw-input message carries it.
struct PadRawInput {
  intptr_t device;       // the handle pad_hid_open returned
  uint32_t report_size;  // bytes of one report
  uint32_t count;        // reports in the packet
  uint32_t data_size;    // bytes in data
  const uint8_t* data;
};
// The HID device with the vendor and product; 0 when there is none or it
// cannot be opened (no access to hidraw).
intptr_t pad_hid_open(uint16_t vendor, uint16_t product, WndWindow* target);
void pad_hid_close(intptr_t device);
// Reads the reports that arrived and posts one raw-input message per packet
// to each device's target window.
void pad_hid_pump();
// The packet of a raw-input handle; false for a handle that names none.
bool pad_raw_input_get(intptr_t handle, PadRawInput* out);
// Tests and scripted input: a packet made from report bytes, delivered as
// the next raw-input handle (returned).
intptr_t pad_raw_input_make(intptr_t device, const uint8_t* data, uint32_t report_size, uint32_t count);

// ---- The Wii remote ------------------------------------------------------------------

enum : uint8_t { PAD_WII_EXT_NONE = 0, PAD_WII_EXT_NUNCHUK = 1, PAD_WII_EXT_CLASSIC = 2, PAD_WII_EXT_GUITAR = 3 };
struct PadWiiState {
  uint8_t extension;
  uint16_t core_buttons;  // bit 0 left, 1 right, 2 down, 3 up, 4 plus, 8 two, 9 one, 10 B, 11 A, 12 minus, 15 home
  uint16_t ext_buttons;   // the extension's button bits
  float ext_stick[2];     // classic left stick or guitar stick
  float right_stick[2];   // classic right stick
  float analog_l, analog_r;
  float whammy;
  float nunchuk_stick[2];
  uint8_t nunchuk_c, nunchuk_z;
  float tilt_degrees;
};
// The remote kit's operations; tests install a fake.
struct PadWiiOps {
  bool (*connect_any)();
  bool (*connected)();
  bool (*refresh)(PadWiiState* out);
  void (*set_report_mode)(uint8_t mode);
  uint8_t (*report_mode)();
  void (*set_leds)(uint8_t leds);
};
// Null restores libxwiimote's.
void pad_wii_set_ops(const PadWiiOps* ops);
const PadWiiOps* pad_wii_ops();

// ---- Virtual pads (scripted input and tests) ------------------------------------------

enum PadVirtualKind : uint8_t { PAD_VIRTUAL_XBOX, PAD_VIRTUAL_GUITAR, PAD_VIRTUAL_JOYSTICK };
// Attaches an SDL virtual device; its number (>= 0) or -1.
int pad_virtual_attach(PadVirtualKind kind, uint16_t vendor, uint16_t product, const char* name);
bool pad_virtual_detach(int number);
bool pad_virtual_button(int number, int button, bool down);
bool pad_virtual_axis(int number, int axis, int16_t value);
bool pad_virtual_hat(int number, int hat, uint8_t sdl_hat_value);

// KELVO_INPUT=file: keys, virtual pads and the mouse scripted by frame. Called by the
// window layer's pump at the start of each round of the window.
void pad_script_frame(uint32_t frame, uint32_t sdl_window_id);
// Forgets the script, so that the next frame reads KELVO_INPUT again (the
// fuzz target of the script, which hands it one file after another).
void pad_script_reset();
