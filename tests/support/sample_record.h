// In-memory sound sample records for tests: the sound bank's 32-byte header
// of a 16-bit mono record, then its samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

// A record of `pcm` at `rate` samples a second.
inline std::vector<uint8_t> pcm16_sample_record(const std::vector<int16_t>& pcm, uint32_t rate) {
  std::vector<uint8_t> r(32, 0);
  auto p16 = [&](size_t at, uint16_t value) { std::memcpy(&r[at], &value, 2); };
  auto p32 = [&](size_t at, uint32_t value) { std::memcpy(&r[at], &value, 4); };
  p32(8, uint32_t(pcm.size() * 2));
  p32(12, uint32_t(pcm.size()));
  p16(16, 1);
  p16(18, 1);
  p32(20, rate);
  p32(24, rate * 2);
  p16(28, 2);
  p16(30, 16);
  const size_t at = r.size();
  r.resize(at + pcm.size() * 2);
  std::memcpy(&r[at], pcm.data(), pcm.size() * 2);
  return r;
}

// `frames` samples of amplitude * sin(phase + t * step); a reversed tone
// counts t down, mirroring the forward one.
inline std::vector<int16_t> pcm16_tone(uint32_t frames, double amplitude, double step, double phase = 0.0,
                                       bool reversed = false) {
  std::vector<int16_t> v(frames);
  for (uint32_t i = 0; i < frames; ++i) {
    const uint32_t t = reversed ? frames - 1 - i : i;
    v[i] = int16_t(amplitude * std::sin(phase + t * step));
  }
  return v;
}
