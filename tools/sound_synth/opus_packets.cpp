/*
 * Turns mono 16-bit samples into a run of equal-size Opus packets and back again. Encoding cuts
 * the source into 20 ms frames and, beside the packet bytes, builds a running total of decoded
 * bytes. Decoding needs both: the packet size locates packet k, and the difference between
 * neighbouring totals says how many of its samples to keep. The last total restores a source
 * length that is not a whole number of frames.
 */
#include "tools/sound_synth/opus_packets.h"

#include <opus.h>

#include <algorithm>

namespace sound_synth {

bool encode_packets(const std::vector<int16_t>& pcm, uint32_t rate, uint32_t packet_bytes, PacketStream* out,
                    std::string* error) {
  *out = PacketStream{};
  if (pcm.empty() || packet_bytes < 8 || packet_bytes > 1275) {
    *error = "a packet stream needs samples and packets of 8 to 1275 bytes";
    return false;
  }
  int status = 0;
  OpusEncoder* enc = opus_encoder_create(static_cast<opus_int32>(rate), 1, OPUS_APPLICATION_AUDIO, &status);
  if (!enc || status != OPUS_OK) {
    *error = "Opus takes no encoder at " + std::to_string(rate) + " Hz";
    return false;
  }
  // Constant packets: every packet is the same size, so a position finds its
  // packet from the table alone.
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(static_cast<opus_int32>(packet_bytes * 8 * 50)));
  opus_encoder_ctl(enc, OPUS_SET_VBR(0));
  opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(10));
  opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_MUSIC));
  opus_int32 lookahead = 0;
  opus_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(&lookahead));
  // A frame is 20 ms and the packet count rounds up: at 24000 Hz a frame is 480 samples, so 1000
  // samples take 3 packets.
  const uint32_t frame = rate / 50;
  const size_t count = pcm.size();
  const size_t packets = (count + frame - 1) / frame;
  // The source advanced by the look-ahead, then silence to the last packet's
  // end and through the decoder's delay.
  std::vector<int16_t> in(packets * frame, 0);
  for (size_t n = 0; n + static_cast<size_t>(lookahead) < count && n < in.size(); ++n) in[n] = pcm[n + lookahead];
  out->packet_bytes = packet_bytes;
  out->data.assign(packets * packet_bytes, 0);
  out->totals.resize(packets);
  std::vector<unsigned char> packet(1275);
  bool ok = true;
  for (size_t k = 0; k < packets && ok; ++k) {
    const opus_int32 got = opus_encode(enc, in.data() + k * frame, static_cast<int>(frame), packet.data(),
                                       static_cast<opus_int32>(packet_bytes));
    // A packet that comes back short is padded in place to the fixed size and still decodes the
    // same. The 1275-byte buffer covers the largest size accepted above.
    ok = got > 0 && static_cast<uint32_t>(got) <= packet_bytes &&
         (static_cast<uint32_t>(got) == packet_bytes ||
          opus_packet_pad(packet.data(), got, static_cast<opus_int32>(packet_bytes)) == OPUS_OK);
    if (!ok) break;
    std::copy(packet.begin(), packet.begin() + packet_bytes, out->data.begin() + k * packet_bytes);
    // Capped at the source's length, so the silence filling the last frame is not counted: 1000
    // samples in frames of 480 give 960, 1920 and 2000 bytes.
    out->totals[k] = static_cast<uint32_t>(std::min<size_t>((k + 1) * frame, count) * 2);
  }
  opus_encoder_destroy(enc);
  if (!ok) *error = "Opus could not encode a packet of " + std::to_string(packet_bytes) + " bytes";
  return ok;
}

std::vector<int16_t> decode_packets(const PacketStream& stream, uint32_t rate) {
  std::vector<int16_t> pcm;
  int status = 0;
  OpusDecoder* dec = opus_decoder_create(static_cast<opus_int32>(rate), 1, &status);
  if (!dec || status != OPUS_OK) return pcm;
  // Room for 120 ms, the longest an Opus packet can last: 2880 samples at 24000 Hz.
  std::vector<opus_int16> frames(rate / 1000 * 120);
  uint32_t before = 0;
  for (size_t k = 0; k < stream.totals.size(); ++k) {
    const int got = opus_decode(dec, stream.data.data() + k * stream.packet_bytes,
                                static_cast<opus_int32>(stream.packet_bytes), frames.data(),
                                static_cast<int>(frames.size()), 0);
    const uint32_t want = (stream.totals[k] - before) / 2;
    before = stream.totals[k];
    // A packet that fails to decode or yields too few samples is made up with zeros, so the
    // packets after it keep their positions.
    for (uint32_t i = 0; i < want; ++i) pcm.push_back(got > 0 && i < static_cast<uint32_t>(got) ? frames[i] : 0);
  }
  opus_decoder_destroy(dec);
  return pcm;
}

}  // namespace sound_synth
