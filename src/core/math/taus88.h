// The taus88 generator's seeding and step alone, with no other part of the
// core: the content tools replay the game's seeded draws with these.
#pragma once
#include <cstdint>

// Three-word combined Tausworthe generator (taus88). The words are not
// checked against the generator's minimums.
struct RandState {
  uint32_t s1, s2, s3;
};

// Fan-out seeding from one integer.
inline void taus88_seed(uint32_t count, RandState* out) {
  const uint32_t d1 = count * 1664525u + 1013904223u;
  out->s1 = d1 + 0x102F4883u;
  const uint32_t d2 = d1 * 1664525u + 1013904223u;
  out->s2 = d2 + 0x1A169245u;
  out->s3 = d2 * 1664525u + 0x65B01663u;
}

// One step; returns the output word and stores the state.
inline uint32_t taus88_step(RandState* state) {
  state->s1 = ((state->s1 & 0xFFFFFFFEu) << 12) ^ (((state->s1 << 13) ^ state->s1) >> 19);
  state->s2 = ((state->s2 & 0xFFFFFFF8u) << 4) ^ (((state->s2 << 2) ^ state->s2) >> 25);
  state->s3 = ((state->s3 & 0xFFFFFFF0u) << 17) ^ (((state->s3 << 3) ^ state->s3) >> 11);
  return state->s1 ^ state->s2 ^ state->s3;
}
