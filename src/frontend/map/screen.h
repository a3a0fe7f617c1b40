// The progression map screen: a cursor on the visited part of the map that
// glides along the links walks have taken, a camera on springs that follows
// it between the overview and the close view, warps that jump between a
// gate and its landing, the reveal of newly opened stretches, and the
// screen's result for the map state (start the challenge under the cursor,
// or leave). Entered, updated and closed by the map state; drawn by
// frontend/map/draw.h. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"
#include "generated/content_ids.h"
#include "ui/nav/menu_nav.h"
#include "ui/panels/panel.h"

struct MapNode;
struct PlayView;

enum MapMode : int32_t { kMapInactive = 0, kMapOverview = 1, kMapCloseView = 2, kMapClosing = 3 };
enum MapResult : int32_t { kMapResultNone = 0, kMapResultStart = 1, kMapResultLeave = 2 };
constexpr int32_t kMapEntryLock = 10;  // updates after entry that take no action

// Directions of fe_map_neighbour; kMapNoDirection from the path search.
enum MapDirection : int32_t {
  kMapUp = 0,       // towards a lower row
  kMapDown = 1,     // towards a higher row
  kMapForward = 2,  // on along the row
  kMapBackward = 3, // back along the row
  kMapNoDirection = 4,
};
// How a move between rows is drawn: along the row first, or across first.
enum MapExitStyle : uint8_t { kMapAlongFirst = 0, kMapAcrossFirst = 1 };

// Reveal states of the walk record.
enum MapRevealState : int32_t { kMapRevealIdle = 0, kMapRevealPause = 1, kMapRevealGrow = 2, kMapRevealMessage = 3 };

// The screen's sounds.
constexpr uint32_t kMapSoundWarp = kSoundSlotMapWarp;
constexpr uint32_t kMapSoundLevelShown = kSoundSlotMapLevelShown;
constexpr uint32_t kMapSoundRevealStart = kSoundSlotMapRevealStart;
constexpr uint32_t kMapSoundStep = kSoundSlotMapStep;
constexpr uint32_t kMapSoundRevealDone = kSoundSlotMapRevealDone;

constexpr float kMapColumnUnits = 5.0f;  // world units a column
constexpr float kMapRowUnits = 3.0f;     // world units a row
constexpr float kMapCursorSpeed = 6.0f;  // map units a second
constexpr float kMapOverviewZoom = 35.0f;
constexpr float kMapCloseZoom = 20.0f;
constexpr int32_t kMapSearchQueue = 25;  // the path search's ring

struct MapCursor {
  MapNode* node;
  MapNode* from;         // where the running move began; null when idle
  MapNode* queued;       // one buffered move
  MapNode* walk_target;  // where a click asked to go; null none
  float x, y;            // column and row
  float move_time;       // seconds since the move began
  uint8_t exit_style;
  uint8_t queued_exit_style;
};

// One critically damped value.
struct MapSpring {
  float value, target, velocity;
};

// The map's tier colours: 26 tiers of challenges.
constexpr int32_t kMapTiers = 26;
struct MapTierColour {
  uint32_t colour;  // ARGB, alpha 255
  uint8_t mark;     // marks of its halo
};

struct MapScreen {
  MapCursor cursor;
  PairRepeat row_repeat, across_repeat;
  MapSpring cam_x, cam_y, zoom;
  double map_clock;
  double panel_clock;
  UiPanel panel;  // the labels' panel, grown on the panel clock
  uint32_t panel_word, effect_word;  // random words of the panel and the effects
  int32_t result;
  int32_t chosen_slot;     // the controller that chose the challenge
  MapNode* hover_node;     // the node the info box shows; null: the cursor's
  uint8_t pick_select;     // a click in the close view chose the cursor's node
  uint8_t under_song;      // a song the map started runs over it: nothing drawn
  int32_t input_lock;      // updates left without action
  int32_t remembered_node; // the cursor's node across visits (not saved)
  MapTierColour tiers[kMapTiers];
};
extern MapScreen g_map_screen;

// The cursor at the remembered node when that was entered, else at the
// start, idle; camera at the overview; no action for kMapEntryLock updates.
void fe_map_enter();
// One frame: reveal, navigation and motion, the mode's input, the camera
// springs, the map clock and the pick targets; writes `result`. Nothing
// while the mode is inactive.
void fe_map_update();
void fe_map_update_with(float dt);
// Starts the closing rise (mode 3) and hides the info box.
void fe_map_close();
// Opens the info box on the hovered node or the cursor's.
void fe_map_init_info_box();
// The challenge under the cursor (0-129), or -1.
int32_t fe_map_cursor_challenge();

// The node a direction leads to over visited links, or null.
MapNode* fe_map_neighbour(int32_t direction, const MapNode* node);
// Breadth-first over visited links: the first direction towards node index
// `target`, kMapNoDirection when it cannot be reached (or the ring is full).
int32_t fe_map_path_first_step(int32_t target);
// Starts, queues or drops a move (see the cursor's fields).
void fe_map_move_cursor(MapNode* node, uint8_t style);
void fe_map_navigate();
void fe_map_update_cursor_motion(float dt);
void fe_map_take_warp(const MapNode* node);
// The reveal's step; true while it blocks input.
bool fe_map_update_reveal(float dt);
// The camera's x for a zoom and a cursor column, kept inside its region so
// that the region's ends stay in the interface's view.
float fe_map_camera_target(float zoom, float column);
// The same inside the columns [start, end] for a view whose half width has
// the tangent `view_half_tan`; a region narrower than the view is centred.
float fe_map_camera_centre(float zoom, float column, float start, float end, float view_half_tan);
// How far along the drum (world units) from the camera's x a node still
// shows, at kMapViewEdge of the view's half width.
float fe_map_view_half(float zoom, float view_half_tan);
constexpr float kMapViewEdge = 0.9f;  // room for the end node's model and label
// One step of a critically damped spring of stiffness w.
void fe_map_spring(MapSpring* spring, float w, float dt);
void fe_map_tier_colours(MapTierColour out[kMapTiers]);
// Registers this frame's pick boxes of the nodes near the camera.
void fe_map_add_pick_targets();
// The pointer's callbacks (the node's index as user data).
int32_t fe_map_on_pick(uint32_t node, uint32_t, const Vec4&, const Vec4&);
void fe_map_on_pick_hover(uint32_t node, bool moved);

// While the map shows, the background level runs on the map's clock: its
// song time is the map clock's seconds. Nothing otherwise.
void fe_map_lend_clock(PlayView* view);

// Was the node ever entered by a walk's link?
bool fe_map_node_entered(const MapNode* node);
