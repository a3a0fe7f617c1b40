// The hand-written camera path the sky flight's tests fly: a cubic over five
// keys diving along x and levelling out, as the words of a path row (the
// header word: 3 components, curve kind 3, 5 keys; 15 values; 5 parameters).
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

inline std::vector<float> sky_flight_path_words() {
  const float values[] = {0, 0, 0, 100, -150, 0, 200, -250, 20, 300, -300, 40, 450, -330, 40};
  const float parameters[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
  std::vector<float> w(1 + 15 + 5);
  const uint8_t head[4] = {3, 3, 5, 0};
  std::memcpy(&w[0], head, 4);
  std::memcpy(&w[1], values, sizeof values);
  std::memcpy(&w[16], parameters, sizeof parameters);
  return w;
}
