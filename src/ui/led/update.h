// The per-update animation of LED boards: held LEDs spring back to their
// rest place, released LEDs fly under the board's gravity and damping, the
// countdown bytes run down, and the lit count, centroid and bounds follow;
// boards their owner stopped placing are released. Main thread only.
#pragma once
#include <cstdint>

struct LedBoard;
struct LedBoardTable;

// Animates every live board once, in index order, releasing those whose
// keep-alive ran out (the last board then moves into the freed index and is
// visited next).
void led_update_board_table(LedBoardTable* table);
// One board's step, four LEDs at a time.
void led_animate_board(LedBoard* board, const LedBoardTable& table);
// The same step one LED at a time: the plain form the four-lane one is
// checked and measured against. Results match it to the bit but for the
// centroid's summing order.
void led_animate_board_plain(LedBoard* board, const LedBoardTable& table);

// Alpha of a level: 0 hidden, 1 to 5 give 7, 15, 31, 63, 127, above 5 255.
inline uint8_t led_level_alpha(uint8_t level) {
  static constexpr uint8_t kAlphas[6] = {0, 7, 15, 31, 63, 127};
  return level > 5 ? 255 : kAlphas[level];
}
