// Builders of the songs' analysis files as the authoring tool writes them:
// big-endian, the counts taken from the data unless a test overrides them.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace music_fixture {

inline void put_be16(std::vector<uint8_t>& items, size_t at, uint16_t value) {
  items[at] = uint8_t(value >> 8);
  items[at + 1] = uint8_t(value);
}
inline void put_be32(std::vector<uint8_t>& items, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) items[at + i] = uint8_t(value >> (24 - 8 * i));
}
inline void put_bef(std::vector<uint8_t>& items, size_t at, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  put_be32(items, at, bits);
}

// "MLDY": count, a byte not read, the key, the notes.
inline std::vector<uint8_t> melody_file(const std::vector<uint8_t>& notes, uint8_t key, int32_t count = -1) {
  std::vector<uint8_t> f(8 + notes.size(), 0);
  std::memcpy(f.data(), "MLDY", 4);
  put_be16(f, 4, uint16_t(count < 0 ? notes.size() : size_t(count)));
  f[7] = key;
  std::copy(notes.begin(), notes.end(), f.begin() + 8);
  return f;
}

// "VOLM": frames, seconds per frame, dB of level 0 and 255, the reference
// gain, then a level byte per frame from offset 25.
inline std::vector<uint8_t> volume_file(float seconds_per_frame, float min_db, float max_db, float reference,
                                        const std::vector<uint8_t>& levels, int32_t frames = -1) {
  std::vector<uint8_t> f(25 + levels.size(), 0);
  std::memcpy(f.data(), "VOLM", 4);
  put_be16(f, 4, uint16_t(frames < 0 ? levels.size() : size_t(frames)));
  put_bef(f, 8, seconds_per_frame);
  put_bef(f, 12, min_db);
  put_bef(f, 16, max_db);
  put_bef(f, 20, reference);
  std::copy(levels.begin(), levels.end(), f.begin() + 25);
  return f;
}

// "SPEC": start seconds, frames, a byte not read, frames per second, bands,
// then the band bytes frame after frame.
inline std::vector<uint8_t> spectrum_file(float start, uint8_t frames_per_second, uint8_t bands,
                                          const std::vector<uint8_t>& data, int64_t frames = -1) {
  std::vector<uint8_t> f(15 + data.size(), 0);
  std::memcpy(f.data(), "SPEC", 4);
  put_bef(f, 4, start);
  put_be32(f, 8, uint32_t(frames < 0 ? (bands ? data.size() / bands : 0) : uint64_t(frames)));
  f[13] = frames_per_second;
  f[14] = bands;
  std::copy(data.begin(), data.end(), f.begin() + 15);
  return f;
}

// A row mix of one band from levels, frame after frame.
inline std::vector<uint8_t> row_mix(float start, uint8_t frames_per_second, const std::vector<uint8_t>& levels) {
  return spectrum_file(start, frames_per_second, 1, levels);
}

}  // namespace music_fixture
