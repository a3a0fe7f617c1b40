// The ship select: an overlay page with the list of ships at the left, the
// selected ship turning in the middle of the screen and its description at
// the bottom right. Locked ships are greyed and skipped. A highlighted ship
// other than the loaded one shrinks the model away, is asked of the ship
// streaming and grows back once it has arrived. Main thread only.
#pragma once
#include <cstdint>

#include "frontend/pages/selector.h"
#include "frontend/pages/utils.h"

constexpr uint32_t kFeShipsMax = 12;
// The ships' name and description strings by ship.
extern const uint16_t kFeShipNames[kFeShipsMax];
extern const uint16_t kFeShipDescriptions[kFeShipsMax];

struct FeShipsPage {
  FePage page;
  FeSelector selector;
  UiPanel info;
  float scale, target, velocity;
  float angle;    // -pi..pi
  double clock;   // seconds, the ship's animations run on it
  uint8_t spin;
  uint8_t reload_done;
  float gap;  // between list rows, as the ship list lays them out
};
extern FeShipsPage g_fe_ships;

// Ship n may be chosen: ship 0 always, ship n (1-11) with bit n + 8 of the
// saved progress word.
uint32_t fe_ships_available();
uint32_t fe_ship_count();
void fe_ships_open();
void fe_ships_update();
void fe_ships_draw();
// The model's spring and turn, once an update while the page spins.
void fe_ships_spin(float dt);
// The list's row spacing: the gap between rows of a list `height` tall
// with rows `row_size` tall, 0 for one ship.
float fe_ships_row_gap(uint32_t count, float height, float row_size);
