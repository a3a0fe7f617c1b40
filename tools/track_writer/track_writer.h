// The keyframe track writer: camera keys of five float channels (yaw,
// pitch, distance, target height, target depth) quantised to 15 bits
// between each channel's whole-number bounds and packed channel by channel,
// repeated samples as runs: the words a track row holds and the game
// decodes. Runs on the build machine.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kTrackWriterChannels = 5;
constexpr uint32_t kTrackWriterMaxKeys = 0xFFFF;

struct TrackKeys {
  uint16_t rate = 30;       // keys per second
  std::vector<float> keys;  // count x 5, channels in the order above
};

// The packed words (little-endian when written out): key count, a spare
// word, the rate, each channel's (low, high) bounds, then the channels'
// streams. False, with *error set, for no keys, more than 65,535, rate 0,
// a key count that is not whole, or values that are not finite or do not
// fit in 16-bit bounds.
bool track_pack(const TrackKeys& in, std::vector<uint16_t>* out, std::string* error);
// A type-51 row's first column: its third word (at byte 8) gives where the
// packed words begin (byte 12).
std::vector<uint8_t> track_record_bytes(const std::vector<uint16_t>& words);
// Reads the writer's text: "rate N", then one key of five numbers a line;
// '#' starts a comment.
bool track_read_text(const std::string& text, TrackKeys* out, std::string* error);
