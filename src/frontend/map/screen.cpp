#include "frontend/map/screen.h"

#include "frontend/map/graph.h"
#include "frontend/pages/menu_input.h"
#include "input/controller_types.h"

MapScreen g_map_screen;

namespace {

bool map_node_entered(const MapNode* n) {
  return ((n->in_flag[0] | n->in_flag[1] | n->in_flag[2]) & kMapLinkTaken) != 0;
}

}  // namespace

bool fe_map_link_visited(const MapNode* from, const MapNode* to) {
  for (int32_t s = 0; s < 3; ++s)
    if (from->out_link[s] == to && (from->out_flag[s] & kMapLinkTaken)) return true;
  return false;
}

MapNode* fe_map_neighbour(const MapNode* node, int32_t action) {
  if (!node) return nullptr;
  // Up and down follow a link towards a smaller or larger row either way;
  // back and on follow the row first, then any visited link.
  auto out = [node](int32_t s) { return node->out_flag[s] & kMapLinkTaken ? node->out_link[s] : nullptr; };
  auto in = [node](int32_t s) {
    MapNode* p = node->in_link[s];
    return p && fe_map_link_visited(p, node) ? p : nullptr;
  };
  switch (action) {
    case kFeActionUp:
      return out(0) ? out(0) : in(0);
    case kFeActionDown:
      return out(2) ? out(2) : in(2);
    case 3:
      return in(1) ? in(1) : in(0) ? in(0) : in(2);
    case 4:
      return out(1) ? out(1) : out(0) ? out(0) : out(2);
    default:
      return nullptr;
  }
}

void fe_map_enter() {
  MapScreen& s = g_map_screen;
  const int32_t remembered = s.remembered_node;
  MapNode* start = g_map.count ? &g_map.nodes[0] : nullptr;
  if (remembered > 0 && remembered < g_map.count && map_node_entered(&g_map.nodes[remembered]))
    start = &g_map.nodes[remembered];
  s.cursor.node = start;
  s.result = kMapResultNone;
  s.input_lock = kMapEntryLock;
  s.chosen_slot = kFeNoController;
}

int32_t fe_map_cursor_challenge() {
  const MapNode* n = g_map_screen.cursor.node;
  return n && n->group() == kMapChallenge ? n->group_index() : -1;
}

void fe_map_update() {
  MapScreen& s = g_map_screen;
  s.result = kMapResultNone;
  if (g_map.mode == kMapInactive || !s.cursor.node) return;
  if (g_map.mode == kMapClosing) {
    g_map.mode = kMapInactive;
    return;
  }
  const bool blocked = s.input_lock > 0;
  if (blocked) {
    --s.input_lock;
    return;
  }
  const FeMenuInputOps* input = g_fe_menu_input;
  for (int32_t action = 1; action <= 4; ++action) {
    if (!input->pressed(action, g_current_player)) continue;
    if (MapNode* next = fe_map_neighbour(s.cursor.node, action)) {
      s.cursor.node = next;
      input->play_sound(kFeSoundMoved);
    }
    break;
  }
  if (input->pressed(kFeActionAccept, g_current_player)) {
    if (fe_map_cursor_challenge() >= 0) {
      input->play_sound(kFeSoundAccept);
      s.chosen_slot = input->controller_pressing(kFeMaskAccept);
      g_map.mode = kMapClosing;
      s.result = kMapResultStart;
    } else {
      input->play_sound(kFeSoundRefused);
    }
  } else if (input->back()) {
    input->play_sound(kFeSoundBack);
    fe_map_close();
    s.result = kMapResultLeave;
  }
  s.remembered_node = fe_map_node_index(s.cursor.node);
}

void fe_map_close() { g_map.mode = kMapInactive; }
