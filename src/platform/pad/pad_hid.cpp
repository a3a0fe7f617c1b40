// HID reports of guitars through hidapi, delivered to the main window as
// raw-input messages like any other input. Without access to the device
// (no hidraw permission) nothing opens and the caller reads it otherwise.
#include <hidapi/hidapi.h>

#include <cstring>

#include "platform/pad/pad.h"
#include "platform/wnd/wnd.h"

namespace {

constexpr int kHidDevices = 4;
constexpr int kPackets = 64;
constexpr uint32_t kPacketBytes = 1024;

struct HidDevice {
  hid_device* hid = nullptr;
  WndWindow* target = nullptr;
};
HidDevice g_devices[kHidDevices];
bool g_hid_started = false;

struct Packet {
  PadRawInput header;
  uint8_t bytes[kPacketBytes];
};
// A ring of packets: a handle stays readable until 64 newer packets came.
Packet g_packets[kPackets];
uint32_t g_next_packet = 0;

// The top byte 0x52 marks a value as one of these handles and the low 24 bits carry the serial, so
// serial 0x41 becomes 0x52000041.
intptr_t packet_handle(uint32_t serial) { return static_cast<intptr_t>(0x52000000u | (serial & 0xffffffu)); }

}  // namespace

intptr_t pad_raw_input_make(intptr_t device, const uint8_t* data, uint32_t report_size, uint32_t count) {
  // 24-bit serials wrap at a multiple of 64, so the slot order runs on unbroken across the wrap.
  const uint32_t serial = ++g_next_packet & 0xffffffu;
  Packet& p = g_packets[serial % kPackets];
  // Multiplied in 64 bits, so that two large 32-bit factors cannot wrap to a small size before the
  // clamp.
  uint64_t size = static_cast<uint64_t>(report_size) * count;
  if (size > kPacketBytes) size = kPacketBytes;
  if (data && size) std::memcpy(p.bytes, data, size);
  p.header = PadRawInput{device, report_size, count, static_cast<uint32_t>(size), p.bytes};
  return packet_handle(serial);
}

bool pad_raw_input_get(intptr_t handle, PadRawInput* out) {
  const uint32_t h = static_cast<uint32_t>(handle);
  if ((h & 0xff000000u) != 0x52000000u) return false;
  const uint32_t serial = h & 0xffffffu;
  const uint32_t newest = g_next_packet & 0xffffffu;
  // The masked difference is the packet's age. With newest 70, serial 7 is 63 old and readable,
  // while serial 6 is 64 old and its slot now holds 70. A serial not yet issued gives a huge age
  // and is refused too.
  if (serial == 0 || ((newest - serial) & 0xffffffu) >= kPackets) return false;
  *out = g_packets[serial % kPackets].header;
  return true;
}

// Returns the slot number plus one, which leaves 0 to mean failure.
intptr_t pad_hid_open(uint16_t vendor, uint16_t product, WndWindow* target) {
  if (!g_hid_started) {
    if (hid_init() != 0) return 0;
    g_hid_started = true;
  }
  for (int i = 0; i < kHidDevices; ++i) {
    if (g_devices[i].hid) continue;
    hid_device* d = hid_open(vendor, product, nullptr);
    if (!d) return 0;
    // Without this hid_read would wait for a report and stall the pump.
    hid_set_nonblocking(d, 1);
    g_devices[i] = HidDevice{d, target};
    return i + 1;
  }
  return 0;
}

void pad_hid_close(intptr_t device) {
  if (device < 1 || device > kHidDevices) return;
  HidDevice& d = g_devices[device - 1];
  if (d.hid) hid_close(d.hid);
  d = HidDevice{};
}

void pad_hid_pump() {
  for (int i = 0; i < kHidDevices; ++i) {
    HidDevice& d = g_devices[i];
    if (!d.hid) continue;
    uint8_t report[kPacketBytes];
    // Four devices at 16 reports fill at most the 64 slots, so one pump never overwrites its own
    // packets.
    for (int n = 0; n < 16; ++n) {
      const int got = hid_read(d.hid, report, sizeof(report));
      if (got <= 0) break;
      const intptr_t handle = pad_raw_input_make(i + 1, report, static_cast<uint32_t>(got), 1);
      if (d.target) wnd_post_message(d.target, WND_MSG_INPUT, 0, handle);
    }
  }
}
