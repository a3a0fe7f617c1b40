// The progression map screen's state: a cursor on the visited part of the
// map, moved along the links walks have taken, and the screen's result for
// the map state (start the challenge under the cursor, or leave). Entered,
// updated and closed by the map state. Main thread only.
#pragma once
#include <cstdint>

struct MapNode;

enum MapMode : int32_t { kMapInactive = 0, kMapOverview = 1, kMapCloseView = 2, kMapClosing = 3 };
enum MapResult : int32_t { kMapResultNone = 0, kMapResultStart = 1, kMapResultLeave = 2 };
constexpr int32_t kMapEntryLock = 10;  // updates after entry that take no action

struct MapCursor {
  MapNode* node;
};

struct MapScreen {
  MapCursor cursor;
  int32_t result;
  int32_t input_lock;
  int32_t chosen_slot;      // the controller that chose the challenge
  int32_t remembered_node;  // the cursor's node across visits
};
extern MapScreen g_map_screen;

// Does a walk's link lead from `from` to `to` (either way), taken already?
bool fe_map_link_visited(const MapNode* from, const MapNode* to);
// The node the cursor moves to for menu action 1-4 (up, down, back along
// the row, on along the row), or null: only over visited links.
MapNode* fe_map_neighbour(const MapNode* node, int32_t action);

// The cursor at the remembered node when that was entered, else at the
// start; no action for kMapEntryLock updates; mode stays as it is.
void fe_map_enter();
// One frame: navigation, then accept (a challenge: result start, mode
// closing; another node: refused) or back (result leave). Nothing while
// the mode is inactive.
void fe_map_update();
void fe_map_close();
// The challenge under the cursor (0-129), or -1.
int32_t fe_map_cursor_challenge();
