// Random generators.
#pragma once
#include <cstdint>

// Three-word combined Tausworthe generator (taus88).
struct RandState {
  uint32_t s1, s2, s3;
};

// Fan-out seeding from one integer.
void rand_seed_taus88(uint32_t n, RandState* out);
// One taus88 step; returns the output word and stores the state.
uint32_t rand_next(RandState* state);
