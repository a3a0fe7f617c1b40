/*
 * Turns camera key text into the bytes of a track row in three steps, each feeding the next. The
 * text reader fills a TrackKeys with a rate and a flat list of floats, five per key. The packer
 * finds whole-number bounds per channel, scales the samples to them and run-length codes each
 * channel in turn. The last step puts a fixed prefix before the words and writes them low byte
 * first. Reading and packing stop at the first fault with a message in *error.
 */
#include "tools/track_writer/track_writer.h"

#include <cmath>
#include <cstring>
#include <sstream>

namespace {

// Samples never exceed kMaxSample, so the top bit is free to tell a run word from a plain sample.
constexpr uint16_t kRunBit = 0x8000;
constexpr uint32_t kMaxSample = 0x7FFF;
constexpr uint32_t kMaxRun = 0x7FFF;
constexpr uint32_t kRecordPrefixBytes = 12;

// One channel's samples, runs of two or more as (run bit | length, sample).
void pack_channel(const std::vector<uint16_t>& samples, std::vector<uint16_t>* out) {
  size_t i = 0;
  while (i < samples.size()) {
    // Samples 7, 7, 7, 9 become 0x8003, 7, 9. The cap keeps the length clear of the run bit, so
    // 65535 equal samples give two runs of 32767 and one plain sample.
    size_t j = i + 1;
    while (j < samples.size() && samples[j] == samples[i] && j - i < kMaxRun) ++j;
    const size_t length = j - i;
    if (length >= 2) out->push_back(uint16_t(kRunBit | length));
    out->push_back(samples[i]);
    i = j;
  }
}

}  // namespace

bool track_pack(const TrackKeys& in, std::vector<uint16_t>* out, std::string* error) {
  out->clear();
  if (in.keys.empty() || in.keys.size() % kTrackWriterChannels != 0) {
    *error = "the keys are not whole five-channel keys";
    return false;
  }
  const size_t n = in.keys.size() / kTrackWriterChannels;
  if (n > kTrackWriterMaxKeys) {
    *error = "more than 65535 keys";
    return false;
  }
  if (in.rate == 0) {
    *error = "rate 0";
    return false;
  }
  int32_t bounds[kTrackWriterChannels][2];
  for (uint32_t c = 0; c < kTrackWriterChannels; ++c) {
    float lo = INFINITY, hi = -INFINITY;
    for (size_t k = 0; k < n; ++k) {
      const float v = in.keys[k * kTrackWriterChannels + c];
      if (!std::isfinite(v)) {
        *error = "a value that is not finite";
        return false;
      }
      lo = std::fmin(lo, v);
      hi = std::fmax(hi, v);
    }
    const double low = std::floor(double(lo)), high = std::ceil(double(hi));
    if (low < -32768.0 || high > 32767.0) {
      *error = "a channel outside 16-bit bounds";
      return false;
    }
    bounds[c][0] = int32_t(low);
    // A constant channel still gets a span, so that its value survives.
    bounds[c][1] = int32_t(high) > int32_t(low) ? int32_t(high) : int32_t(low) + 1;
  }
  // Every check has passed by here, so a failed call leaves *out empty.
  out->push_back(uint16_t(n));
  out->push_back(0);
  out->push_back(in.rate);
  for (const auto& b : bounds) {
    out->push_back(uint16_t(int16_t(b[0])));
    out->push_back(uint16_t(int16_t(b[1])));
  }
  std::vector<uint16_t> samples(n);
  for (uint32_t c = 0; c < kTrackWriterChannels; ++c) {
    const double lo = bounds[c][0], span = double(bounds[c][1] - bounds[c][0]);
    for (size_t k = 0; k < n; ++k) {
      // With bounds 0 and 10, a key of 2.5 gives 8191.75 and is stored as 8192.
      const double x = (double(in.keys[k * kTrackWriterChannels + c]) - lo) / span * double(kMaxSample);
      const double q = std::nearbyint(x);
      samples[k] = uint16_t(q < 0.0 ? 0.0 : q > double(kMaxSample) ? double(kMaxSample) : q);
    }
    // Packing per channel keeps runs from crossing into the next one. Nothing marks a stream's end
    // but the key count in the first word.
    pack_channel(samples, out);
  }
  return true;
}

std::vector<uint8_t> track_record_bytes(const std::vector<uint16_t>& words) {
  std::vector<uint8_t> bytes(kRecordPrefixBytes + 2 * words.size(), 0);
  const uint32_t offset = kRecordPrefixBytes;
  bytes[8] = uint8_t(offset);
  bytes[9] = uint8_t(offset >> 8);
  bytes[10] = uint8_t(offset >> 16);
  bytes[11] = uint8_t(offset >> 24);
  for (size_t i = 0; i < words.size(); ++i) {
    bytes[kRecordPrefixBytes + 2 * i] = uint8_t(words[i]);
    bytes[kRecordPrefixBytes + 2 * i + 1] = uint8_t(words[i] >> 8);
  }
  return bytes;
}

bool track_read_text(const std::string& text, TrackKeys* out, std::string* error) {
  *out = TrackKeys{};
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string first;
    // Blank and comment-only lines are skipped but still counted, so error messages match the
    // text.
    if (!(words >> first)) continue;
    if (first == "rate") {
      long rate = 0;
      if (!(words >> rate) || rate <= 0 || rate > 0xFFFF) {
        *error = "line " + std::to_string(number) + ": a rate of 1 to 65535";
        return false;
      }
      out->rate = uint16_t(rate);
      continue;
    }
    // The first word was already taken from the other stream, so the line is parsed again from its
    // start.
    std::istringstream key(line);
    float v[kTrackWriterChannels];
    for (float& x : v)
      if (!(key >> x)) {
        *error = "line " + std::to_string(number) + ": a key of five numbers";
        return false;
      }
    std::string extra;
    if (key >> extra) {
      *error = "line " + std::to_string(number) + ": more than five numbers";
      return false;
    }
    out->keys.insert(out->keys.end(), v, v + kTrackWriterChannels);
  }
  return true;
}
