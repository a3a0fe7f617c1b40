// A sample record of 16-bit mono PCM as the sound bank stores it: in memory
// with its samples after the 32-byte header, or streamed (the header alone,
// the samples in a file the caller names).
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

inline std::vector<uint8_t> bench_sample_record(const std::vector<int16_t>& pcm, uint32_t rate, bool streamed) {
  const uint32_t frames = uint32_t(pcm.size());
  std::vector<uint8_t> r(32, 0);
  auto p16 = [&](size_t at, uint16_t value) { std::memcpy(&r[at], &value, 2); };
  auto p32 = [&](size_t at, uint32_t value) { std::memcpy(&r[at], &value, 4); };
  r[0] = streamed ? 1 : 0;
  p16(2, streamed ? 16 : 0);
  p32(8, frames * 2);
  p32(12, frames);
  p16(16, 1);
  p16(18, 1);
  p32(20, rate);
  p32(24, rate * 2);
  p16(28, 2);
  p16(30, 16);
  if (!streamed) {
    r.resize(32 + size_t(frames) * 2);
    std::memcpy(&r[32], pcm.data(), size_t(frames) * 2);
  }
  return r;
}
