// Pads read the XInput way and other joysticks, from SDL's game controllers
// and joysticks.
#include <SDL.h>

#include <cstring>

#include "platform/pad/pad.h"

namespace {

constexpr int kXInputPads = 4;
constexpr int kKnownIds = 32;
// The vendor sits in the low half and the product in the high half, the same packing ids_of
// builds, so the two compare directly.
constexpr uint32_t kWiiRemote = 0x057E | 0x0306u << 16;

// One XInput slot. An id of -1 means free; an open slot holds either a controller or a plain
// joystick, and the readers branch on which of the two is set.
struct XPad {
  SDL_JoystickID id = -1;
  SDL_GameController* controller = nullptr;
  SDL_Joystick* joystick = nullptr;  // guitars without a mapping
  uint32_t subtype = 0;
};

bool g_started = false;
XPad g_pads[kXInputPads];
uint32_t g_known[kKnownIds];
int g_known_count = 0;

uint32_t ids_of(int device_index) {
  return SDL_JoystickGetDeviceVendor(device_index) | static_cast<uint32_t>(SDL_JoystickGetDeviceProduct(device_index)) << 16;
}

bool known(uint32_t vendor_product) {
  for (int i = 0; i < g_known_count; ++i) {
    if (g_known[i] == vendor_product) return true;
  }
  return false;
}

// Drum kits count as guitars here, so they are also taken without a mapping and reported with the
// guitar subtype.
bool is_guitar_type(SDL_JoystickType type) {
  return type == SDL_JOYSTICK_TYPE_GUITAR || type == SDL_JOYSTICK_TYPE_DRUM_KIT;
}

// XInput-style: mapped pads and guitars that no description of the caller claims.
bool device_is_xinput(int device_index) {
  const uint32_t ids = ids_of(device_index);
  // These exclusions come first: a device the caller has described stays a plain joystick even if
  // SDL has a controller mapping for it.
  if (ids == kWiiRemote || known(ids)) return false;
  return SDL_IsGameController(device_index) || is_guitar_type(SDL_JoystickGetDeviceType(device_index));
}

bool pad_holds(SDL_JoystickID id) {
  for (const XPad& p : g_pads) {
    if (p.id == id) return true;
  }
  return false;
}

// Works on a free slot too, since null handles are skipped. The reset puts id back to -1, which is
// what makes the slot available again.
void close_pad(XPad& pad) {
  if (pad.controller) SDL_GameControllerClose(pad.controller);
  if (pad.joystick) SDL_JoystickClose(pad.joystick);
  pad = XPad{};
}

// For a mapped pad the joystick belongs to the controller and must not be closed on its own;
// close_pad closes just the handle the slot opened.
SDL_Joystick* pad_joystick(const XPad& pad) {
  return pad.controller ? SDL_GameControllerGetJoystick(pad.controller) : pad.joystick;
}

// Serves both the live button read and the latching of button events, so a button added here gets
// both.
const struct {
  SDL_GameControllerButton b;
  uint16_t bit;
} kButtons[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, PAD_XI_DPAD_UP},       {SDL_CONTROLLER_BUTTON_DPAD_DOWN, PAD_XI_DPAD_DOWN},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, PAD_XI_DPAD_LEFT},   {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, PAD_XI_DPAD_RIGHT},
    {SDL_CONTROLLER_BUTTON_START, PAD_XI_START},           {SDL_CONTROLLER_BUTTON_BACK, PAD_XI_BACK},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, PAD_XI_LEFT_THUMB},  {SDL_CONTROLLER_BUTTON_RIGHTSTICK, PAD_XI_RIGHT_THUMB},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, PAD_XI_LEFT_SHOULDER},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, PAD_XI_RIGHT_SHOULDER},
    {SDL_CONTROLLER_BUTTON_A, PAD_XI_A},                   {SDL_CONTROLLER_BUTTON_B, PAD_XI_B},
    {SDL_CONTROLLER_BUTTON_X, PAD_XI_X},                   {SDL_CONTROLLER_BUTTON_Y, PAD_XI_Y},
};
// A guitar without a mapping: buttons in the usual order A, B, X, Y,
// shoulders, back, start, stick presses; the hat is the strum bar.
const uint16_t kOrder[] = {PAD_XI_A,    PAD_XI_B,     PAD_XI_X,         PAD_XI_Y,        PAD_XI_LEFT_SHOULDER,
                           PAD_XI_RIGHT_SHOULDER, PAD_XI_BACK, PAD_XI_START, PAD_XI_LEFT_THUMB,
                           PAD_XI_RIGHT_THUMB};

// Presses that SDL's events brought since the last read of their device: a
// button that went down and up again between two reads still reads as held
// once. Keyed by the joystick's instance.
struct TapLatch {
  SDL_JoystickID id = -1;
  uint16_t mapped = 0;   // XInput bits of a mapped controller's buttons
  uint32_t buttons = 0;  // raw joystick buttons 0-31
  uint8_t hat = 0;       // SDL hat bits of hat 0
};
constexpr int kTapLatches = 16;
TapLatch g_taps[kTapLatches];

// Finds the device's latch, or claims a free one when make is set. The whole table is searched
// before a free entry is claimed, so a device never ends up with two. Null means nothing was
// found, or that all 16 entries are taken, in which case the press is simply not latched.
TapLatch* tap_latch(SDL_JoystickID id, bool make) {
  TapLatch* free_latch = nullptr;
  for (TapLatch& t : g_taps) {
    if (t.id == id) return &t;
    if (t.id < 0 && !free_latch) free_latch = &t;
  }
  if (!make || !free_latch) return nullptr;
  free_latch->id = id;
  return free_latch;
}

// The presses latched for a device, forgotten as they are read.
TapLatch take_taps(SDL_JoystickID id) {
  TapLatch* t = tap_latch(id, false);
  if (!t) return TapLatch{};
  // Copied before the entry is cleared. Clearing also resets its id, so the entry goes back to the
  // free ones until the next press.
  const TapLatch taken = *t;
  *t = TapLatch{};
  return taken;
}

uint16_t to_unsigned_axis(int16_t value) { return static_cast<uint16_t>((static_cast<int32_t>(value) + 32768) * 65534 / 65535); }

}  // namespace

// Made by pad_joystick_open and freed by pad_joystick_close. The instance id is kept because the
// tap latches are keyed by it.
struct PadJoystick {
  SDL_Joystick* joystick;
  SDL_JoystickID id;
};

// Collects presses for the next read of their device; releases are ignored, since the read asks
// SDL for the live state as well. Mapped bits and raw buttons are kept apart because the XInput
// read of a controller uses the former and joystick reads the latter.
void pad_take_event(const SDL_Event& event) {
  if (event.type == SDL_CONTROLLERBUTTONDOWN) {
    for (const auto& k : kButtons) {
      if (k.b != event.cbutton.button) continue;
      if (TapLatch* t = tap_latch(event.cbutton.which, true)) t->mapped = static_cast<uint16_t>(t->mapped | k.bit);
    }
  } else if (event.type == SDL_JOYBUTTONDOWN && event.jbutton.button < 32) {
    // The mask has 32 bits, hence the bound on the button number above; a higher button is seen
    // only if it is down at the moment of a read.
    if (TapLatch* t = tap_latch(event.jbutton.which, true)) t->buttons |= 1u << event.jbutton.button;
  } else if (event.type == SDL_JOYHATMOTION && event.jhat.hat == 0 && event.jhat.value != SDL_HAT_CENTERED) {
    // Directions add up until the read, so up followed by right is latched as the up-right
    // diagonal.
    if (TapLatch* t = tap_latch(event.jhat.which, true)) t->hat = static_cast<uint8_t>(t->hat | event.jhat.value);
  } else if (event.type == SDL_JOYDEVICEREMOVED) {
    // Looked up without claiming, so that a removal cannot use up an entry for a device that is
    // gone.
    if (TapLatch* t = tap_latch(event.jdevice.which, false)) *t = TapLatch{};
  }
}

bool pad_init() {
  if (g_started) return true;
  // Lets joystick input arrive while the window is in the background. It is set before the
  // subsystem starts so that it holds from the first event.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0) return false;
  g_started = true;
  return true;
}

void pad_shutdown() {
  if (!g_started) return;
  // The pads are closed while the subsystem still runs, as their handles are of no use once it has
  // quit.
  for (XPad& p : g_pads) close_pad(p);
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
  g_started = false;
}

// Replaces the earlier list rather than adding to it; ids past the 32nd are dropped.
void pad_set_joystick_ids(const uint32_t* vendor_products, int count) {
  g_known_count = 0;
  for (int i = 0; i < count && i < kKnownIds; ++i) g_known[g_known_count++] = vendor_products[i];
}

bool pad_is_xinput_device(uint32_t vendor_product) {
  if (!g_started) return false;
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    if (ids_of(i) == vendor_product && device_is_xinput(i)) return true;
  }
  return false;
}

// Drops pads that have gone, then opens new ones, in that order, so a slot freed here can be
// filled in the same call. A pad keeps its slot for as long as it stays attached, which keeps the
// caller's pad numbers stable.
void pad_update() {
  if (!g_started) return;
  SDL_JoystickUpdate();
  for (XPad& p : g_pads) {
    if (p.id >= 0 && !SDL_JoystickGetAttached(pad_joystick(p))) close_pad(p);
  }
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    // A device already held is skipped, or each update would give it another slot.
    if (pad_holds(id) || !device_is_xinput(i)) continue;
    XPad* free_pad = nullptr;
    for (XPad& p : g_pads) {
      if (p.id < 0) {
        free_pad = &p;
        break;
      }
    }
    // With no slot left, no later device can be placed either, so the scan ends.
    if (!free_pad) break;
    // Built aside and copied in only after the open succeeded, so a failed open leaves the slot
    // free and is tried again at the next update.
    XPad p;
    if (SDL_IsGameController(i)) {
      p.controller = SDL_GameControllerOpen(i);
    } else {
      p.joystick = SDL_JoystickOpen(i);
    }
    if (!p.controller && !p.joystick) continue;
    p.id = id;
    p.subtype = is_guitar_type(SDL_JoystickGetDeviceType(i)) ? PAD_XI_SUBTYPE_GUITAR : PAD_XI_SUBTYPE_GAMEPAD;
    *free_pad = p;
  }
}

// The output is cleared first, so a failed read leaves a state with nothing pressed. A successful
// read uses up the latched presses: a second read straight after it sees only what is still held.
bool pad_xinput_get(int pad, PadXInputState* out) {
  *out = PadXInputState{};
  if (pad < 0 || pad >= kXInputPads || g_pads[pad].id < 0) return false;
  XPad& p = g_pads[pad];
  SDL_Joystick* j = pad_joystick(p);
  if (!j || !SDL_JoystickGetAttached(j)) return false;
  out->subtype = p.subtype;
  out->rumble_capable = SDL_JoystickHasRumble(j) ? 1 : 0;
  const TapLatch taps = take_taps(SDL_JoystickInstanceID(j));
  // Maps 0..32767 to 0..255 and anything below to 0; half way, 16384 * 255 / 32767 gives 127.
  auto trigger = [](int16_t value) { return static_cast<uint8_t>(value <= 0 ? 0 : value * 255 / 32767); };
  // SDL's vertical axes grow downward and XInput's upward. -32768 has no positive 16-bit
  // counterpart, so it becomes 32767.
  auto negate = [](int16_t value) { return static_cast<int16_t>(value == -32768 ? 32767 : -value); };
  if (p.controller) {
    SDL_GameController* c = p.controller;
    for (const auto& k : kButtons) {
      if (SDL_GameControllerGetButton(c, k.b)) out->buttons |= k.bit;
    }
    out->buttons |= taps.mapped;
    out->left_trigger = trigger(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    out->right_trigger = trigger(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    out->thumbs[0] = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
    out->thumbs[1] = negate(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
    out->thumbs[2] = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
    out->thumbs[3] = negate(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
  } else {
    // A guitar without a mapping: buttons in the usual order A, B, X, Y,
    // shoulders, back, start, stick presses; the hat is the strum bar.
    const int buttons = SDL_JoystickNumButtons(j);
    // Ten is the length of kOrder; further buttons have no XInput bit and are left out.
    for (int b = 0; b < buttons && b < 10; ++b) {
      if (SDL_JoystickGetButton(j, b) || (taps.buttons >> b & 1u)) out->buttons |= kOrder[b];
    }
    if (SDL_JoystickNumHats(j) > 0) {
      const uint8_t h = static_cast<uint8_t>(SDL_JoystickGetHat(j, 0) | taps.hat);
      if (h & SDL_HAT_UP) out->buttons |= PAD_XI_DPAD_UP;
      if (h & SDL_HAT_DOWN) out->buttons |= PAD_XI_DPAD_DOWN;
      if (h & SDL_HAT_LEFT) out->buttons |= PAD_XI_DPAD_LEFT;
      if (h & SDL_HAT_RIGHT) out->buttons |= PAD_XI_DPAD_RIGHT;
    }
    const int axes = SDL_JoystickNumAxes(j);
    // An axis the device lacks reads as 0, which is a centred stick or a released trigger.
    auto axis = [&](int first) { return first < axes ? SDL_JoystickGetAxis(j, first) : int16_t{0}; };
    out->thumbs[0] = axis(0);
    out->thumbs[1] = negate(axis(1));
    out->thumbs[2] = axis(2);
    out->thumbs[3] = negate(axis(3));
    out->left_trigger = trigger(axis(4));
    out->right_trigger = trigger(axis(5));
  }
  return true;
}

// True means that the slot holds a pad, not that it rumbled: SDL's own result is not passed on.
bool pad_xinput_set_vibration(int pad, uint16_t left, uint16_t right) {
  if (pad < 0 || pad >= kXInputPads || g_pads[pad].id < 0) return false;
  SDL_Joystick* j = pad_joystick(g_pads[pad]);
  if (!j) return false;
  SDL_JoystickRumble(j, left, right, 0);  // held until changed
  return true;
}

// Lists what the XInput side does not take, so a device shows up on one side only. The Wii remote
// needs its own test because device_is_xinput answers false for it as well.
int pad_joystick_list(PadJoystickInfo* out, int max) {
  if (!g_started) return 0;
  int n = 0;
  for (int i = 0; i < SDL_NumJoysticks() && n < max; ++i) {
    if (device_is_xinput(i) || ids_of(i) == kWiiRemote) continue;
    PadJoystickInfo& info = out[n++];
    info.id = static_cast<uint32_t>(SDL_JoystickGetDeviceInstanceID(i));
    info.vendor = SDL_JoystickGetDeviceVendor(i);
    info.product = SDL_JoystickGetDeviceProduct(i);
    const char* name = SDL_JoystickNameForIndex(i);
    std::strncpy(info.name, name ? name : "", sizeof(info.name) - 1);
    // strncpy writes no terminator when the name fills the buffer.
    info.name[sizeof(info.name) - 1] = 0;
  }
  return n;
}

// Searches by instance id because SDL's device indexes shift as devices come and go. The caller
// owns the result and hands it back to pad_joystick_close.
PadJoystick* pad_joystick_open(uint32_t id) {
  if (!g_started) return nullptr;
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    if (static_cast<uint32_t>(SDL_JoystickGetDeviceInstanceID(i)) != id) continue;
    SDL_Joystick* j = SDL_JoystickOpen(i);
    if (!j) return nullptr;
    return new PadJoystick{j, SDL_JoystickInstanceID(j)};
  }
  return nullptr;
}

void pad_joystick_close(PadJoystick* joystick) {
  if (!joystick) return;
  // After pad_shutdown the SDL handle is left alone and only the wrapper is freed.
  if (g_started) SDL_JoystickClose(joystick->joystick);
  delete joystick;
}

bool pad_joystick_attached(const PadJoystick* joystick) {
  return joystick && g_started && SDL_JoystickGetAttached(joystick->joystick);
}

bool pad_joystick_read(PadJoystick* joystick, PadJoystickState* out) {
  *out = PadJoystickState{};
  // Axes rest in the middle and the hat at -1, no direction. These values stay for a detached
  // device and for axes it does not have.
  for (int32_t& a : out->axes) a = 0x7fff;
  out->hat = -1;
  if (!pad_joystick_attached(joystick)) return false;
  SDL_Joystick* j = joystick->joystick;
  const int axes = SDL_JoystickNumAxes(j);
  const int buttons = SDL_JoystickNumButtons(j);
  // Counts are capped to the sizes of the state's arrays, and the loops below rely on that to stay
  // in bounds.
  out->axis_count = static_cast<uint8_t>(axes < kPadAxes ? axes : kPadAxes);
  out->button_count = static_cast<uint8_t>(buttons < kPadButtons ? buttons : kPadButtons);
  out->hat_count = static_cast<uint8_t>(SDL_JoystickNumHats(j) > 0 ? 1 : 0);
  for (int a = 0; a < out->axis_count; ++a) out->axes[a] = to_unsigned_axis(SDL_JoystickGetAxis(j, a));
  const TapLatch taps = take_taps(joystick->id);
  for (int b = 0; b < out->button_count; ++b)
    out->buttons[b] = SDL_JoystickGetButton(j, b) || (b < 32 && (taps.buttons >> b & 1u)) ? 0x80 : 0;
  if (out->hat_count) {
    // Directions in hundredths of a degree, clockwise from up: right is 9000, a quarter turn. The
    // hat value must match an entry exactly; any other leaves -1.
    static const struct {
      uint8_t sdl;
      int32_t hundredths;
    } kHat[] = {{SDL_HAT_UP, 0},         {SDL_HAT_RIGHTUP, 4500},  {SDL_HAT_RIGHT, 9000},
                {SDL_HAT_RIGHTDOWN, 13500}, {SDL_HAT_DOWN, 18000}, {SDL_HAT_LEFTDOWN, 22500},
                {SDL_HAT_LEFT, 27000},   {SDL_HAT_LEFTUP, 31500}};
    // A hat pushed and let go between two reads reads as pushed once.
    uint8_t h = SDL_JoystickGetHat(j, 0);
    // The live direction wins; the latch counts only once the hat is back at its centre.
    if (h == SDL_HAT_CENTERED) h = taps.hat;
    for (const auto& k : kHat) {
      if (k.sdl == h) out->hat = k.hundredths;
    }
  }
  return true;
}

// ---- Virtual pads -------------------------------------------------------------------

namespace {
constexpr int kVirtualPads = 8;
SDL_Joystick* g_virtual[kVirtualPads];
int g_virtual_index[kVirtualPads];

// Null for a number out of range as well as for an empty slot; the callers below turn either into
// false.
SDL_Joystick* virtual_pad(int number) {
  return number >= 0 && number < kVirtualPads ? g_virtual[number] : nullptr;
}
}  // namespace

// Returns the number by which the other virtual calls address the pad, or -1 when SDL does not
// start, all eight slots are in use, or the device cannot be made.
int pad_virtual_attach(PadVirtualKind kind, uint16_t vendor, uint16_t product, const char* name) {
  if (!pad_init()) return -1;
  int number = -1;
  for (int i = 0; i < kVirtualPads; ++i) {
    if (!g_virtual[i]) {
      number = i;
      break;
    }
  }
  if (number < 0) return -1;
  SDL_VirtualJoystickDesc desc;
  SDL_zero(desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = kind == PAD_VIRTUAL_XBOX     ? SDL_JOYSTICK_TYPE_GAMECONTROLLER
              : kind == PAD_VIRTUAL_GUITAR ? SDL_JOYSTICK_TYPE_GUITAR
                                           : SDL_JOYSTICK_TYPE_UNKNOWN;
  desc.naxes = 6;
  desc.nbuttons = kind == PAD_VIRTUAL_XBOX ? SDL_CONTROLLER_BUTTON_MAX : 16;
  // The Xbox layout needs no hat, as its mapping puts the d-pad on buttons 11 to 14.
  desc.nhats = kind == PAD_VIRTUAL_XBOX ? 0 : 1;
  desc.vendor_id = vendor;
  desc.product_id = product;
  desc.name = name;
  if (kind == PAD_VIRTUAL_XBOX) {
    // Sets one bit for each button and, below, each axis the controller layout can have, marking
    // them all as present.
    desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
    desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
  }
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  if (index < 0) return -1;
  if (kind == PAD_VIRTUAL_XBOX) {
    // The virtual layout, not a database entry of a real pad with the same ids;
    // triggers rest at 0 and press toward 32767.
    char guid[64];
    // The mapping is keyed by GUID, which can be asked for only once the device is attached.
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof(guid));
    char mapping[512];
    SDL_snprintf(mapping, sizeof(mapping),
                 "%s,%s,a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,rightstick:b8,"
                 "leftshoulder:b9,rightshoulder:b10,dpup:b11,dpdown:b12,dpleft:b13,dpright:b14,leftx:a0,"
                 "lefty:a1,rightx:a2,righty:a3,lefttrigger:+a4,righttrigger:+a5",
                 guid, name ? name : "Virtual pad");
    SDL_GameControllerAddMapping(mapping);
  }
  // Kept open for the pad's lifetime, since SDL's calls that set virtual buttons, axes and hats
  // take an open joystick.
  SDL_Joystick* j = SDL_JoystickOpen(index);
  if (!j) {
    // Undoes the attach, so that no device is left behind that no number refers to.
    SDL_JoystickDetachVirtual(index);
    return -1;
  }
  g_virtual[number] = j;
  g_virtual_index[number] = index;
  SDL_JoystickUpdate();
  return number;
}

bool pad_virtual_detach(int number) {
  SDL_Joystick* j = virtual_pad(number);
  if (!j) return false;
  // Read before the close, after which the handle is no longer valid. The id then finds the
  // device's present index, which may have moved since the attach.
  const SDL_JoystickID id = SDL_JoystickInstanceID(j);
  SDL_JoystickClose(j);
  g_virtual[number] = nullptr;
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    if (SDL_JoystickGetDeviceInstanceID(i) == id) {
      SDL_JoystickDetachVirtual(i);
      // Detaching changes the device list, so the scan must not go on.
      break;
    }
  }
  SDL_JoystickUpdate();
  return true;
}

// False when there is no such pad or SDL rejects the button. The new state reaches readers with
// the next SDL_JoystickUpdate, which pad_update calls; the axis and hat setters work alike.
bool pad_virtual_button(int number, int button, bool down) {
  SDL_Joystick* j = virtual_pad(number);
  return j && SDL_JoystickSetVirtualButton(j, button, down ? 1 : 0) == 0;
}

bool pad_virtual_axis(int number, int axis, int16_t value) {
  SDL_Joystick* j = virtual_pad(number);
  return j && SDL_JoystickSetVirtualAxis(j, axis, value) == 0;
}

bool pad_virtual_hat(int number, int hat, uint8_t sdl_hat_value) {
  SDL_Joystick* j = virtual_pad(number);
  return j && SDL_JoystickSetVirtualHat(j, hat, sdl_hat_value) == 0;
}
