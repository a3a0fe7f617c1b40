/*
 * Expands one integer into three state words by chained linear congruential steps, then advances
 * them by shifts and xors.
 */
#include "core/random.h"

void rand_seed_taus88(uint32_t n, RandState* out) {
  const uint32_t d1 = n * 1664525u + 1013904223u;
  out->s1 = d1 + 0x102F4883u;
  const uint32_t d2 = d1 * 1664525u + 1013904223u;
  out->s2 = d2 + 0x1A169245u;
  out->s3 = d2 * 1664525u + 0x65B01663u;
}

uint32_t rand_next(RandState* s) {
  // The masked low bits (1, 3 and 4 of them) never influence the next state.
  s->s1 = ((s->s1 & 0xFFFFFFFEu) << 12) ^ (((s->s1 << 13) ^ s->s1) >> 19);
  s->s2 = ((s->s2 & 0xFFFFFFF8u) << 4) ^ (((s->s2 << 2) ^ s->s2) >> 25);
  s->s3 = ((s->s3 & 0xFFFFFFF0u) << 17) ^ (((s->s3 << 3) ^ s->s3) >> 11);
  return s->s1 ^ s->s2 ^ s->s3;
}
