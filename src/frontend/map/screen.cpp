/*
 * Runs the map while it is on screen: each update steps the reveal, turns keys or a clicked target
 * into cursor moves, acts on the current mode, then eases the camera and registers the pick boxes.
 * Everything meets in g_map_screen, with the mode kept in g_map and the reveal's progress in
 * g_map_walk. Pointer callbacks leave a walk target, a hovered node or a pick flag there for a
 * later update, though a click in the overview can change the mode directly. Movement follows
 * links flagged as taken, so the cursor stays on the visited part. fe_map_enter has to run first,
 * since updates do nothing without a cursor node.
 */
#include "frontend/map/screen.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/memory/arena.h"
#include "core/text/format.h"
#include "core/system/frame_state.h"
#include "data_tables/ui/hue_colours.h"
#include "frontend/map/draw.h"
#include "frontend/map/graph.h"
#include "frontend/pages/info_box.h"
#include "frontend/pages/menu_input.h"
#include "frontend/pages/message.h"
#include "frontend/pages/message_post.h"
#include "frontend/pages/page_text.h"
#include "frontend/pages/ship_select.h"
#include "fx/play_view.h"
#include "frontend/module/strings.h"
#include "input/controller_types.h"
#include "platform/os/os_harness_notes.h"
#include "render/view/cameras.h"
#include "ui/nav/pointer.h"
#include "ui/text/binding_names.h"

MapScreen g_map_screen;

namespace {

constexpr uint32_t kMapCaptionFirst = 420;  // four captions of the reveal's button
constexpr float kMapRevealPauseSeconds = 1.0f;
constexpr float kMapRevealRate = 2.0f;  // depth steps a second
constexpr float kMapPickHalf = 1.5f;

float map_aspect() {
  const float a = g_cam_main_view.params.aspect;
  return a > 0.0f ? a : 16.0f / 9.0f;
}

// The tangent of half the width of the interface's view, the view the map
// is drawn through (its field of view is the menu camera's, narrower than
// the map's layout alone would assume).
float map_view_half_tan() {
  ViewRecord view;
  cam_build_ui_view(&view);
  // The field of view is accepted only between 0 and 3 radians: half of it then stays below a
  // right angle, where the tangent is finite and positive. The angle is the vertical one, hence
  // the factor of the aspect.
  const float fov = view.params.k > 0.0f && view.params.k < 3.0f ? view.params.k : kDefaultMainFov;
  const float aspect = view.params.aspect > 0.0f ? view.params.aspect : 16.0f / 9.0f;
  return std::tan(0.5f * fov) * aspect;
}

MapNode* map_node_at(int32_t index) {
  return index >= 0 && index < g_map.count ? &g_map.nodes[index] : nullptr;
}

void map_sound(uint32_t slot) { g_fe_menu_input->play_sound(slot); }

// The node a warp leads to: a gate's landing, a landing's gate.
MapNode* map_warp_partner(const MapNode* node) {
  // fe_map_neighbour follows taken links only, so the partner is null until a walk has taken the
  // link between gate and landing.
  if (node->group() == kMapGate) return fe_map_neighbour(kMapForward, node);
  if (node->group() == kMapLanding) return fe_map_neighbour(kMapBackward, node);
  return nullptr;
}

bool map_is_warp(const MapNode* n) { return n && (n->group() == kMapGate || n->group() == kMapLanding); }

void map_place_at(MapCursor* c, const MapNode* n) {
  c->x = float(n->column);
  c->y = float(n->row);
}

void map_show_node_info() {
  // A hovered node takes precedence over the cursor's. Key navigation and zooming in clear
  // hover_node, which returns the box to the cursor.
  const MapNode* n = g_map_screen.hover_node ? g_map_screen.hover_node : g_map_screen.cursor.node;
  if (n) fe_info_point(n->group(), n->group_index());
}

// Shared by the accept button and by a click in the overview. The mode changes at once, while the
// zoom and height springs get their new targets in the next update that runs the close view.
void map_zoom_in() {
  os_harness_note("map close view");
  map_sound(kFeSoundAccept);
  fe_info_slide(1.0f);
  g_map_screen.hover_node = nullptr;
  g_map.mode = kMapCloseView;
}

// The text of the reveal's message: the lead and one or two level names
// (the two lowest levels when more opened).
uint32_t map_reveal_text(uint64_t levels, char* out, uint32_t capacity) {
  uint32_t length = 0;
  const char* lead = fe_page_string(kStringUnlockLead, &length);
  char first[256], second[256];
  // The caller guarantees a nonzero mask, as there would be no lowest bit to name otherwise.
  const int low = std::countr_zero(levels);
  ui_get_unlock_item_name(uint32_t(low), first, sizeof first, kFeShipNames, kFeShipsMax);
  // Clears the lowest set bit. With levels 0b10100, low is 2 and rest is 0b10000, so the second
  // name is that of level 4; with a single bit set, rest is 0 and one name is printed.
  const uint64_t rest = levels & (levels - 1);
  int w;
  if (!rest) {
    w = format_print(out, capacity, "%.*s:\n%s", int(length), lead, first);
  } else {
    ui_get_unlock_item_name(uint32_t(std::countr_zero(rest)), second, sizeof second, kFeShipNames, kFeShipsMax);
    w = format_print(out, capacity, "%.*s:\n%s\n%s", int(length), lead, first, second);
  }
  return w < 0 ? capacity - 1 : uint32_t(w);
}

}  // namespace

bool fe_map_node_entered(const MapNode* n) {
  return n && ((n->in_flag[0] | n->in_flag[1] | n->in_flag[2]) & kMapLinkTaken) != 0;
}

MapNode* fe_map_neighbour(int32_t direction, const MapNode* node) {
  if (!node) return nullptr;
  // A link without the taken flag reads as null, which is what keeps keys, path search and warps
  // off the unvisited part.
  auto out = [node](int32_t s) { return node->out_flag[s] & kMapLinkTaken ? node->out_link[s] : nullptr; };
  auto in = [node](int32_t s) { return node->in_flag[s] & kMapLinkTaken ? node->in_link[s] : nullptr; };
  switch (direction) {
    case kMapUp:
      // Rows can be joined by a link in either sense, so an outgoing link is tried first and an
      // incoming one in the same slot second. Along the row the sense matters: forward uses the
      // outgoing link and backward the incoming one.
      return out(0) ? out(0) : in(0);
    case kMapDown:
      return out(2) ? out(2) : in(2);
    case kMapForward:
      return out(1);
    case kMapBackward:
      return in(1);
    default:
      return nullptr;
  }
}

int32_t fe_map_path_first_step(int32_t target) {
  // cursor.node is already the destination while a move runs, so the search looks ahead from there
  // and its step can be queued before the cursor arrives.
  const MapNode* start = g_map_screen.cursor.node;
  if (!start || target < 0 || target >= g_map.count) return kMapNoDirection;
  const int32_t first_index = fe_map_node_index(start);
  if (first_index == target) return kMapNoDirection;
  ArenaMark mark = arena_mark();
  auto* seen = static_cast<uint8_t*>(arena_alloc(uint32_t(g_map.count), 1));
  int32_t found = kMapNoDirection;
  if (seen) {
    std::fill(seen, seen + g_map.count, uint8_t(0));
    struct Entry {
      // Bytes are enough because the graph holds at most 255 nodes. `first` is the direction of
      // the path's first step, handed on from entry to entry, so no way back has to be stored.
      uint8_t node, first;
    } ring[kMapSearchQueue];
    int32_t head = 0, size = 0;
    ring[0] = {uint8_t(first_index), kMapNoDirection};
    size = 1;
    seen[first_index] = 1;
    bool full = false;
    while (size > 0 && found == kMapNoDirection && !full) {
      const Entry e = ring[head];
      head = (head + 1) % kMapSearchQueue;
      --size;
      for (int32_t d = 0; d < 4; ++d) {
        const MapNode* next = fe_map_neighbour(d, &g_map.nodes[e.node]);
        if (!next) continue;
        const int32_t i = fe_map_node_index(next);
        if (seen[i]) continue;
        // Marked when queued rather than when taken out, so a node reachable by two ways enters
        // the ring once.
        seen[i] = 1;
        // Only the start's entry carries kMapNoDirection. For a path forward to B and then up to
        // the target, B is queued with kMapForward, the target inherits it, and kMapForward is
        // returned.
        const uint8_t first = e.first == kMapNoDirection ? uint8_t(d) : e.first;
        if (i == target) {
          found = first;
          break;
        }
        // A full ring ends the search rather than overwrite a waiting entry.
        if (size == kMapSearchQueue) {
          full = true;
          break;
        }
        ring[(head + size) % kMapSearchQueue] = {uint8_t(i), first};
        ++size;
      }
    }
  }
  // Restored on every outcome past the mark, including a failed allocation, which reports no
  // direction.
  arena_restore(mark);
  return found;
}

// A running move is never interrupted: the first request made during it is kept with its style,
// and further ones are dropped until that slot is free. An idle cursor starts at once, and `node`
// becomes its node before the drawn position gets there.
void fe_map_move_cursor(MapNode* node, uint8_t style) {
  MapCursor& c = g_map_screen.cursor;
  if (!node) return;
  if (c.from) {
    if (!c.queued) {
      c.queued = node;
      c.queued_exit_style = style;
    }
    return;
  }
  // The target is dropped when the last move towards it starts, not when it is merely queued, so a
  // walk ends without another path search.
  if (node == c.walk_target) c.walk_target = nullptr;
  // Gate and landing are joined by a jump instead of a glide: `from` stays null and the position
  // is set at once, so the camera's region also switches immediately.
  const bool jump = (c.node->group() == kMapGate && node->group() == kMapLanding) ||
                    (c.node->group() == kMapLanding && node->group() == kMapGate);
  if (jump) {
    c.node = node;
    map_place_at(&c, node);
    map_sound(kMapSoundWarp);
    if (MapNode* q = c.queued) {
      c.queued = nullptr;
      fe_map_move_cursor(q, c.queued_exit_style);
    }
    return;
  }
  c.move_time = 0.0f;
  c.from = c.node;
  c.node = node;
  c.exit_style = style;
  map_sound(kMapSoundStep);
}

void fe_map_update_cursor_motion(float dt) {
  MapCursor& c = g_map_screen.cursor;
  if (!c.from) return;
  const float ax = c.from->column, ay = c.from->row;
  const float bx = c.node->column, by = c.node->row;
  const float dx = bx - ax, dy = by - ay;
  // Distance covered since the move began, measured along the bent path of |dx| + |dy|. Two
  // columns and one row make 3 units, which take half a second at speed 6.
  const float s = (c.move_time + dt) * kMapCursorSpeed;
  if (std::fabs(dx) + std::fabs(dy) < s) {
    c.x = bx;
    c.y = by;
    // `from` has to be null before the queued move starts, or fe_map_move_cursor would take the
    // cursor as busy and queue it again. Distance beyond the end is not carried over into the next
    // move.
    c.from = nullptr;
    if (MapNode* q = c.queued) {
      c.queued = nullptr;
      fe_map_move_cursor(q, c.queued_exit_style);
    }
    return;
  }
  c.move_time += dt;
  const float sx = dx >= 0.0f ? 1.0f : -1.0f, sy = dy >= 0.0f ? 1.0f : -1.0f;
  // Rows are whole numbers, so this tolerance simply picks out moves within one row, for which the
  // exit style makes no difference.
  if (std::fabs(dy) <= 1.0f / 1024.0f) {
    c.x = ax + sx * s;
    c.y = ay;
  } else if (c.exit_style == kMapAlongFirst) {
    // The column part is used up first and the remainder goes to the row. For 2 columns and 1 row
    // with s = 2.5, the cursor stands 2 columns along and half a row across; the other style would
    // put it 1.5 columns along and a full row across.
    c.x = ax + sx * std::min(s, std::fabs(dx));
    c.y = ay + sy * std::max(s - std::fabs(dx), 0.0f);
  } else if (s <= std::fabs(dy)) {
    c.x = ax;
    c.y = ay + sy * s;
  } else {
    c.y = by;
    c.x = ax + sx * (s - std::fabs(dy));
  }
}

void fe_map_navigate() {
  MapScreen& s = g_map_screen;
  const FeMenuInputOps* in = g_fe_menu_input;
  const float dt = g_frame_state.dt;
  // `a` is the step along the row (positive forward) and `b` the step between rows (positive
  // down). Both repeat timers run every time, whether or not a walk target exists.
  int32_t a = ui_step_menu_nav_pair(&s.row_repeat, in->nav(4, 3), dt);
  int32_t b = ui_step_menu_nav_pair(&s.across_repeat, in->nav(2, 1), dt);
  if (a == 0 && b == 0) {
    if (!s.cursor.walk_target) return;
    const int32_t d = fe_map_path_first_step(fe_map_node_index(s.cursor.walk_target));
    // An unreachable target is given up rather than kept forever.
    if (d == kMapNoDirection) {
      s.cursor.walk_target = nullptr;
      return;
    }
    // The path's direction becomes the same signs a key press gives, so walking and steering share
    // the move code below.
    if (d == kMapUp) b = -1;
    else if (d == kMapDown) b = 1;
    else if (d == kMapForward) a = 1;
    else a = -1;
  } else {
    // Any key step takes over from the mouse: the walk is given up and the info box returns to the
    // cursor.
    s.cursor.walk_target = nullptr;
    s.hover_node = nullptr;
  }
  // Movement along the row wins when both axes are pressed; the row change is tried only if there
  // is no link that way.
  if (a != 0) {
    if (MapNode* n = fe_map_neighbour(a < 0 ? kMapBackward : kMapForward, s.cursor.node)) {
      fe_map_move_cursor(n, kMapAlongFirst);
      return;
    }
  }
  if (b != 0) {
    if (MapNode* n = fe_map_neighbour(b < 0 ? kMapUp : kMapDown, s.cursor.node)) fe_map_move_cursor(n, kMapAcrossFirst);
  }
}

void fe_map_take_warp(const MapNode* node) {
  if (MapNode* to = map_warp_partner(node)) fe_map_move_cursor(to, kMapAlongFirst);
}

// Idle waits for a record with edges, Pause holds for a second, Grow advances `progress` to
// `end_depth`, and Message waits for an answer if levels were opened. Starting clears the timer
// alone; `progress` is taken as the walk left it.
bool fe_map_update_reveal(float dt) {
  MapWalkRecord& w = g_map_walk;
  switch (w.reveal_state) {
    case kMapRevealIdle:
      if (w.count <= 0) return false;
      w.reveal_state = kMapRevealPause;
      w.timer = 0.0f;
      return true;
    case kMapRevealPause:
      w.timer += dt;
      if (w.timer >= kMapRevealPauseSeconds) {
        w.reveal_state = kMapRevealGrow;
        map_sound(kMapSoundRevealStart);
      }
      return true;
    case kMapRevealGrow: {
      const float q = w.progress + kMapRevealRate * dt;
      // Sounds are considered only when progress passes a whole depth. Going from 0.98 to 1.01
      // gives r = 1, which matches an edge of depth 0, now fully grown, that ends at a new level.
      // One sound is played even if several levels appear together.
      if (std::floor(q) != std::floor(w.progress)) {
        const int32_t r = int32_t(std::lround(q));
        // The walk goes on counting links beyond the array's size, so the count must be capped
        // before it is used as an index limit.
        const int32_t n = std::min(w.count, kMapWalkEdges);
        for (int32_t i = 0; i < n; ++i) {
          const MapNode* to = w.edges[i].to;
          if (to && to->group() == kMapLevel && to->group_index() < 64 && (w.new_levels >> to->group_index() & 1) &&
              r == w.edges[i].depth + 1) {
            map_sound(kMapSoundLevelShown);
            break;
          }
        }
      }
      if (q < w.end_depth) {
        w.progress = q;
        return true;
      }
      // Idle starts a reveal whenever the count is positive, so leaving it set would play the same
      // stretch again.
      w.count = 0;
      os_harness_note("map reveal grown");
      if (!w.new_levels) {
        w.reveal_state = kMapRevealIdle;
        return true;
      }
      map_sound(kMapSoundRevealDone);
      char text[kFeTextMax];
      const uint32_t length = map_reveal_text(w.new_levels, text, sizeof text);
      const uint32_t caption = kMapCaptionFirst + rand_next(&g_rand_state) % 4;
      // The low 16 bits hold the caption, one of 420 to 423, and the high bits the buttons that
      // answer the message.
      fe_post_button_text(caption | uint32_t(kFeButtonAcceptAnswers) << 16, text, length, 1);
      os_harness_note("map reveal message");
      w.reveal_state = kMapRevealMessage;
      return true;
    }
    case kMapRevealMessage: {
      FeMessageLine& line = g_fe_message_boxes[1].lines[0];
      if (line.answered) {
        line.answered = 0;
        fe_post_message_close(1, 0);
        map_sound(kFeSoundAccept);
        w.reveal_state = kMapRevealIdle;
        w.new_levels = 0;
      }
      return true;
    }
    default:
      w.reveal_state = kMapRevealIdle;
      return false;
  }
}

float fe_map_view_half(float zoom, float view_half_tan) {
  // A point a along the drum from its front lies at (R sin a, zoom + R (1 -
  // cos a)) before the camera; it shows at the edge when x / z = t, that is
  // R sqrt(1 + t^2) sin(a + atan t) = t (zoom + R).
  const float t = kMapViewEdge * std::max(view_half_tan, 0.0f);
  const float r = kMapDrumRadius;
  // Solves the equation above for sin(a + atan t). The limit of 1 keeps asin within its domain
  // when the line of sight at the edge passes the drum; the angle times the radius is then the
  // distance along the surface.
  const float s = std::min(1.0f, t * (zoom + r) / (r * std::sqrt(1.0f + t * t)));
  return r * std::max(0.0f, std::asin(s) - std::atan(t));
}

float fe_map_camera_centre(float zoom, float column, float start, float end, float view_half_tan) {
  const float half = fe_map_view_half(zoom, view_half_tan);
  const float lo = kMapColumnUnits * start, hi = kMapColumnUnits * end;
  // A region narrower than the view stands in its middle.
  if (hi - lo < 2.0f * half) return (hi + lo) * 0.5f;
  // Here the region is at least as wide as the view, so the two limits cannot cross. Columns 0 to
  // 20 span 0 to 100 units: with half = 30 the centre stays within 30 to 70, and column 3, at 15
  // units, gives 30.
  return std::max(std::min(kMapColumnUnits * column, hi - half), lo + half);
}

float fe_map_camera_target(float zoom, float column) {
  const float view = map_view_half_tan();
  // The second region starts at column 97. The bound lies slightly below because the column is the
  // cursor's drawn position, a float that may fall just short of the whole number.
  if (column >= 96.9999f) return fe_map_camera_centre(zoom, column, 97.0f, g_map.second_region_end, view);
  return fe_map_camera_centre(zoom, column, 0.0f, g_map.first_region_end, view);
}

// Uses the closed solution for the whole step rather than adding up small ones, so a long frame
// neither overshoots nor becomes unstable. The old velocity and offset must both be read before
// either is overwritten.
void fe_map_spring(MapSpring* s, float w, float dt) {
  const float e = std::exp(-w * dt);
  const float u = s->value - s->target;
  const float moved = (u + (s->velocity + w * u) * dt) * e;
  s->velocity = (s->velocity + w * u) * e - w * moved;
  s->value = moved + s->target;
}

void fe_map_tier_colours(MapTierColour out[kMapTiers]) {
  for (int32_t i = 0; i < kMapTiers; ++i) {
    // The hue runs from 240 degrees in steps of 4.8 and wraps at 360: tier 0 gets 240 with 1 mark,
    // tier 20 gets 336 with 7 marks, and tier 25 comes round to 0.
    const int32_t hue = int32_t(std::lround(double(i) * 4.8 + 240.0)) % 360;
    out[i].colour = (kHueColours[hue] & 0x00FFFFFFu) | 0xFF000000u;
    out[i].mark = uint8_t(std::lround(double(i) * 0.3) + 1);
  }
}

void fe_map_enter() {
  MapScreen& s = g_map_screen;
  const int32_t remembered = s.remembered_node;
  MapNode* start = map_node_at(0);
  // The remembered node counts only if a taken link leads into it in the present graph; otherwise
  // the cursor begins at node 0.
  if (MapNode* r = map_node_at(remembered); r && remembered > 0 && fe_map_node_entered(r)) start = r;
  s.panel_clock = 0.0;
  s.panel_word = rand_next(&g_rand_state);
  ui_init_panel(&s.panel, s.panel_word, 0.0);
  s.row_repeat = s.across_repeat = PairRepeat{0.0f, -1};
  s.cursor = MapCursor{};
  s.cursor.node = start;
  if (start) map_place_at(&s.cursor, start);
  const float x = fe_map_camera_target(kMapOverviewZoom, s.cursor.x);
  // Value and target start equal, so x and zoom do not glide in. The height keeps its value and
  // loses only its velocity: after a finished close it is 30 or more, and the map springs back
  // from there.
  s.cam_x = MapSpring{x, x, 0.0f};
  s.cam_y.velocity = 0.0f;
  s.input_lock = kMapEntryLock;
  s.zoom = MapSpring{kMapOverviewZoom, kMapOverviewZoom, 0.0f};
  s.effect_word = rand_next(&g_rand_state);
  s.result = kMapResultNone;
  s.chosen_slot = kFeNoController;
  s.hover_node = nullptr;
  s.pick_select = 0;
  fe_map_tier_colours(s.tiers);
}

void fe_map_init_info_box() {
  const MapNode* n = g_map_screen.hover_node ? g_map_screen.hover_node : g_map_screen.cursor.node;
  fe_info_open(n ? int32_t(n->group()) : int32_t(kFeInfoNothing), n ? n->group_index() : 0);
}

int32_t fe_map_cursor_challenge() {
  const MapNode* n = g_map_screen.cursor.node;
  return n && n->group() == kMapChallenge ? n->group_index() : -1;
}

void fe_map_update() { fe_map_update_with(g_frame_state.dt); }

void fe_map_update_with(float dt) {
  MapScreen& s = g_map_screen;
  if (g_map.mode == kMapInactive || !s.cursor.node) {
    s.result = kMapResultNone;
    return;
  }
  int32_t result = kMapResultNone;
  if (!g_in_play) s.panel_clock += dt;
  ui_kick_panel_bounce(&s.panel, kFeStyleOverlay, s.panel_clock, kMapLabelRect);
  ui_update_panel_clock(s.panel_clock, std::numeric_limits<double>::infinity(), &s.panel, kFeStyleOverlay);
  // Tested before the decrement, so a lock of 10 blocks exactly ten updates. It holds back accept,
  // back and clicks in the close view, not cursor movement.
  const bool blocked = s.input_lock > 0;
  if (blocked) --s.input_lock;
  const bool revealing = fe_map_update_reveal(dt);
  if (g_map.mode != kMapClosing) {
    if (!revealing) fe_map_navigate();
    // Runs during a reveal too, so a move already begun can finish although no new step is taken
    // from the keys.
    fe_map_update_cursor_motion(dt);
  }
  const FeMenuInputOps* in = g_fe_menu_input;
  const bool act = !blocked && !revealing;
  // Read after navigation, so accept acts on the node a step in this same update has chosen, even
  // if the cursor is still gliding towards it.
  MapNode* cur = s.cursor.node;
  switch (g_map.mode) {
    case kMapOverview:
      s.cam_y.target = -0.8f;
      s.zoom.target = kMapOverviewZoom;
      map_show_node_info();
      if (!act) break;
      if (in->pressed(kFeActionAccept, g_current_player)) {
        if (map_is_warp(cur)) fe_map_take_warp(cur);
        else map_zoom_in();
      } else if (in->back()) {
        map_sound(kFeSoundBack);
        fe_map_close();
        result = kMapResultLeave;
      }
      break;
    case kMapCloseView:
      s.cam_y.target = -s.cursor.y;
      s.zoom.target = kMapCloseZoom;
      map_show_node_info();
      if (!act) break;
      if (in->back()) {
        map_sound(kFeSoundBack);
        fe_info_slide(0.0f);
        g_map.mode = kMapOverview;
      } else if (in->pressed(kFeActionAccept, g_current_player) || s.pick_select) {
        if (cur->group() == kMapChallenge) {
          map_sound(kFeSoundAccept);
          s.chosen_slot = in->controller_pressing(kFeMaskAccept);
          g_map.mode = kMapClosing;
          s.hover_node = nullptr;
          fe_info_close();
          result = kMapResultStart;
        } else if (map_is_warp(cur)) {
          s.hover_node = nullptr;
          fe_map_take_warp(cur);
        } else {
          map_sound(kFeSoundRefused);
        }
      }
      break;
    case kMapClosing:
      s.cam_y.target = 50.0f;
      // The target of 50 lies well beyond the 30 that ends the mode, so the spring is still moving
      // fast when the map goes inactive instead of creeping up to the limit.
      if (s.cam_y.value >= 30.0f) g_map.mode = kMapInactive;
      break;
    default:
      break;
  }
  fe_map_spring(&s.zoom, 10.0f, dt);
  // The zoom is stepped first because the camera's limits depend on how much the current zoom
  // shows; cam_x then follows limits that fit this frame.
  s.cam_x.target = fe_map_camera_target(s.zoom.value, s.cursor.x);
  fe_map_spring(&s.cam_x, 10.0f, dt);
  fe_map_spring(&s.cam_y, 7.0f, dt);
  s.map_clock += double(dt);
  fe_map_add_pick_targets();
  // Rewritten by every update, so a start or leave result lasts for one update and must be read
  // before the next.
  s.result = result;
  s.remembered_node = fe_map_node_index(s.cursor.node);
}

void fe_map_lend_clock(PlayView* view) {
  if (g_map.mode == kMapInactive || !view) return;
  // The clock is wrapped at a million seconds before it is narrowed: below that a float still
  // resolves steps of 1/16 second or finer.
  view->song_seconds = float(std::fmod(g_map_screen.map_clock, 1.0e6));
}

void fe_map_close() {
  if (g_map.mode != kMapInactive) g_map.mode = kMapClosing;
  fe_info_close();
}

void fe_map_add_pick_targets() {
  MapScreen& s = g_map_screen;
  if (g_ui_pointer.hotspots) {
    // Half the range in columns that gets pick boxes, growing with the zoom distance: at 16:9
    // about 14.9 columns in the overview and 8.5 in the close view.
    const float reach = map_aspect() * s.zoom.value * 0.24f;
    const float centre = s.cam_x.value / kMapColumnUnits;
    const PickCallbacks calls{fe_map_on_pick, fe_map_on_pick_hover, nullptr, 0, 0};
    const float half[3] = {kMapPickHalf, kMapPickHalf, kMapPickHalf};
    // The nodes stand in the interface's view (see draw.h): picked through it.
    ViewRecord view;
    cam_build_ui_view(&view);
    for (int32_t i = 0; i < g_map.count; ++i) {
      const MapNode& n = g_map.nodes[i];
      if (n.column == kMapNoColumn || std::fabs(float(n.column) - centre) > reach) continue;
      const Vec4 p = fe_map_node_point(float(n.column), float(n.row));
      // The box takes the camera's rotation, and its translation is replaced by the node's
      // position in view space, which places it where the node is drawn.
      Mat34 m = view.camera;
      const Vec4 at = mat34_transform_point(view.camera, p);
      m.r[0].w = at.x;
      m.r[1].w = at.y;
      m.r[2].w = at.z;
      PickCallbacks c = calls;
      c.user = uint32_t(i);
      if (!ui_add_pick_target(&g_ui_pointer.overlay, c, m, half)) break;
    }
  }
  // Cleared even if the update could not act on it, so a click made during a reveal or the entry
  // lock does not fire later.
  s.pick_select = 0;
}

void fe_map_on_pick_hover(uint32_t node, bool moved) {
  // A resting pointer changes nothing, so it cannot take the info box back after a key step has
  // cleared the hover.
  if (moved) g_map_screen.hover_node = map_node_at(int32_t(node));
}

int32_t fe_map_on_pick(uint32_t node, uint32_t, const Vec4&, const Vec4&) {
  MapScreen& s = g_map_screen;
  MapNode* n = map_node_at(int32_t(node));
  if (!n) return 0;
  s.hover_node = n;
  // An unvisited node can be looked at but not walked to. Node 0 is exempt because the walk starts
  // there and need not have entered it by a link.
  if (!fe_map_node_entered(n) && n != &g_map.nodes[0]) return 1;
  if (map_is_warp(n)) {
    // Aiming at the partner makes the path lead through the clicked warp, so the walk includes the
    // jump.
    s.cursor.walk_target = map_warp_partner(n);
  } else if (n == s.cursor.walk_target || n == s.cursor.node) {
    if (g_map.mode == kMapOverview) map_zoom_in();
    else if (g_map.mode == kMapCloseView) s.pick_select = 1;
  } else {
    s.cursor.walk_target = n;
  }
  return 1;
}
