// The Wii remote through libxwiimote: the first remote the kernel knows,
// its core buttons and its accelerometer for the tilt. The library of this
// system reports no extensions, so a remote reads as one without.
#include <fcntl.h>
#include <xwiimote.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "platform/pad/pad.h"

namespace {

// The single open remote, null while none is connected. The reference is held here and given back
// only by drop_remote.
xwii_iface* g_remote = nullptr;
PadWiiState g_state;
uint8_t g_report_mode = 0;

// g_state is cleared along with the reference, so buttons held when the remote went away are not
// still held when the next one connects.
void drop_remote() {
  if (g_remote) xwii_iface_unref(g_remote);
  g_remote = nullptr;
  g_state = PadWiiState{};
}

// Opens the first remote the monitor yields. g_remote is set only once an open has succeeded, so a
// failed try leaves the layer unconnected and can simply be repeated.
bool kit_connect_any() {
  if (g_remote) return true;
  xwii_monitor* monitor = xwii_monitor_new(false, false);
  if (!monitor) return false;
  char* path = xwii_monitor_poll(monitor);
  xwii_monitor_unref(monitor);
  if (!path) return false;
  xwii_iface* remote = nullptr;
  const int made = xwii_iface_new(&remote, path);
  // The path is the caller's to free, whether or not the interface was made from it.
  std::free(path);
  if (made != 0) return false;
  // Where write access is refused, the second try still gets the buttons and the accelerometer.
  if (xwii_iface_open(remote, XWII_IFACE_CORE | XWII_IFACE_ACCEL | XWII_IFACE_WRITABLE) != 0 &&
      xwii_iface_open(remote, XWII_IFACE_CORE | XWII_IFACE_ACCEL) != 0) {
    xwii_iface_unref(remote);
    return false;
  }
  g_remote = remote;
  g_state = PadWiiState{};
  return true;
}

bool kit_connected() { return g_remote != nullptr; }

uint16_t core_bit(unsigned int code) {
  switch (code) {
    case XWII_KEY_LEFT: return 1u << 0;
    case XWII_KEY_RIGHT: return 1u << 1;
    case XWII_KEY_DOWN: return 1u << 2;
    case XWII_KEY_UP: return 1u << 3;
    case XWII_KEY_PLUS: return 1u << 4;
    case XWII_KEY_TWO: return 1u << 8;
    case XWII_KEY_ONE: return 1u << 9;
    case XWII_KEY_B: return 1u << 10;
    case XWII_KEY_A: return 1u << 11;
    case XWII_KEY_MINUS: return 1u << 12;
    case XWII_KEY_HOME: return 1u << 15;
    default: return 0;
  }
}

// Folds the waiting events into g_state, which lasts between calls: a button stays set until its
// release event arrives. On false, *out is left untouched.
bool kit_refresh(PadWiiState* out) {
  if (!g_remote) return false;
  xwii_event ev;
  // The cap keeps a steady stream of accelerometer events from holding the caller here; what is
  // left waits for the next call.
  for (int n = 0; n < 256; ++n) {
    const int r = xwii_iface_dispatch(g_remote, &ev, sizeof(ev));
    // Nothing more is waiting, which is the normal end of the loop; any other error counts as a
    // lost remote.
    if (r == -EAGAIN) break;
    if (r != 0) {
      drop_remote();
      return false;
    }
    if (ev.type == XWII_EVENT_KEY) {
      const uint16_t bit = core_bit(ev.v.key.code);
      // With B held (0x0400), pressing A gives 0x0C00 and releasing B then leaves 0x0800. A key
      // without a bit has mask 0 and changes nothing.
      g_state.core_buttons = static_cast<uint16_t>(ev.v.key.state ? g_state.core_buttons | bit : g_state.core_buttons & ~bit);
    } else if (ev.type == XWII_EVENT_ACCEL) {
      // Roll about the remote's long axis, held sideways.
      const float x = static_cast<float>(ev.v.abs[0].x), z = static_cast<float>(ev.v.abs[0].z);
      // Radians to degrees: x = 0 with positive z gives 0, equal positive x and z give 45.
      g_state.tilt_degrees = std::atan2(x, z) * 57.29578f;
    } else if (ev.type == XWII_EVENT_WATCH && !(xwii_iface_opened(g_remote) & XWII_IFACE_CORE)) {
      drop_remote();
      return false;
    }
  }
  *out = g_state;
  return true;
}

void kit_set_report_mode(uint8_t mode) { g_report_mode = mode; }
uint8_t kit_report_mode() { return g_report_mode; }

void kit_set_leds(uint8_t leds) {
  if (!g_remote) return;
  // Bit 0 drives the first LED: leds = 5 lights the first and third. Bits above 3 are ignored.
  for (unsigned int led = 0; led < 4; ++led) xwii_iface_set_led(g_remote, XWII_LED(led + 1), (leds >> led) & 1);
}

const PadWiiOps kKitOps = {kit_connect_any, kit_connected, kit_refresh, kit_set_report_mode, kit_report_mode, kit_set_leds};
const PadWiiOps* g_ops = &kKitOps;

}  // namespace

// Only the pointer is kept, so the table must outlive its use here; null goes back to the real
// remote.
void pad_wii_set_ops(const PadWiiOps* ops) { g_ops = ops ? ops : &kKitOps; }
const PadWiiOps* pad_wii_ops() { return g_ops; }
