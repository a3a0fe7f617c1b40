#include "core/text/hash.h"

uint32_t hash_mul33(const char* text, uint32_t length) {
  uint32_t h = 0;
  for (uint32_t i = 0; i < length; ++i) {
    // Bytes above 0x7F count as negative characters, as the stored keys were made.
    h = h * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(text[i])));
  }
  return h;
}

uint32_t core_popcount8(uint8_t value) {
  uint32_t v = value;
  v = v - ((v >> 1) & 0x55u);
  v = (v & 0x33u) + ((v >> 2) & 0x33u);
  return (v + (v >> 4)) & 0x0Fu;
}
