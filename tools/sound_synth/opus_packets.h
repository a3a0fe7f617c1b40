// The streamed music's packet format: Opus packets of one fixed size, 20 ms
// each, with the table of decoded bytes through the end of each packet that
// the sample record carries. The encoder's look-ahead is taken out, so that
// decoded frame n is the source's frame n (the first look-ahead's frames,
// a few milliseconds, come out of the decoder's start near silent).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sound_synth {

constexpr uint16_t kOpusFormatTag = 0x704F;

struct PacketStream {
  uint32_t packet_bytes = 0;
  std::vector<uint8_t> data;     // packet k at k x packet_bytes
  std::vector<uint32_t> totals;  // decoded 16-bit bytes through each packet
};

// 16-bit mono PCM at `rate` (8, 12, 16, 24 or 48 kHz) as constant-size
// packets of `packet_bytes` (a bit rate of packet_bytes x 400 bit/s).
bool encode_packets(const std::vector<int16_t>& pcm, uint32_t rate, uint32_t packet_bytes, PacketStream* out,
                    std::string* error);
// The whole stream decoded back, as the mixer decodes it: each packet's
// frames up to its total.
std::vector<int16_t> decode_packets(const PacketStream& stream, uint32_t rate);

}  // namespace sound_synth
