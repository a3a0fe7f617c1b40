// A vertex colour word as the four bytes the vertex formats read (R, G, B,
// A in memory), for checks that a colour reached a vertex the right way
// round.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>

using VertexBytes = std::array<uint8_t, 4>;

inline VertexBytes vertex_bytes(uint32_t word) {
  VertexBytes b;
  std::memcpy(b.data(), &word, 4);
  return b;
}

// The 0xFFFF8000 orange as the vertex formats must hold it.
constexpr VertexBytes kOrangeVertexBytes = {0xFF, 0x80, 0x00, 0xFF};
