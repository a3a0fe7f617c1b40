// Animated 3D text panels: small signs (menu titles, menu lines, read-outs)
// that fly into the view, swing open, show one or two lines on LED boards,
// float while they stand and fly out when closed. A pool of 32 panels
// addressed by generation handles; screens own a panel through a
// TextPanelDesc and never draw it themselves: the game module updates and
// draws every live panel once a frame. Main thread only; nothing is locked.
#pragma once
#include <cstdint>

#include "core/memory/handle_pool.h"
#include "core/math/mat34.h"
#include "core/math/quat.h"
#include "core/math/vec4.h"
#include "data_tables/ui/text_panel_kinds.h"

struct ModelInstance;
struct ViewRecord;

constexpr uint32_t kTextPanelCapacity = 32;
constexpr uint32_t kTextPanelTextBytes = 19;  // 18 characters and the terminator
constexpr float kTextPanelStep = 1.0f / 60.0f;

enum TextPanelState : int32_t {
  TEXT_PANEL_FREE = 0,
  TEXT_PANEL_APPEARING = 1,
  TEXT_PANEL_SHOWN = 2,
  TEXT_PANEL_IDLE = 3,
  TEXT_PANEL_CLOSING = 4,
};

enum TextPanelRevealPhase : int32_t {
  TEXT_PANEL_REVEAL_NONE = 0,
  TEXT_PANEL_REVEAL_SWINGING = 1,
  TEXT_PANEL_REVEAL_OPEN = 3,
};

// Where a panel flies in from.
enum TextPanelEntrySide : int32_t {
  TEXT_PANEL_FROM_ABOVE = 0,
  TEXT_PANEL_FROM_BELOW = 1,
  TEXT_PANEL_FROM_LEFT = 2,
  TEXT_PANEL_FROM_RIGHT = 3,
};

enum TextPanelRedraw : uint8_t {
  TEXT_LINE_CLEAN = 0,
  TEXT_LINE_DRAW_NOW = 1,
  TEXT_LINE_CHANGE_PENDING = 2,  // the old content goes out
  TEXT_LINE_CHANGE_RUNNING = 3,  // the new content slides in
};

enum TextPanelContent : uint8_t {
  TEXT_LINE_NONE = 0,
  TEXT_LINE_ICON = 1,
  TEXT_LINE_TEXT = 2,
  TEXT_LINE_METER = 3,
};

// The record through which a screen owns a panel.
struct TextPanelDesc {
  GenHandle handle;         // written by text_show_panel; 0 when the pool was full
  const uint32_t* kind;     // first word: the panel kind 0..3
  int32_t entry_side;       // TextPanelEntrySide
  float x, y, z;            // normalised screen place (-1..1, y up) and view depth
  uint16_t string_id;       // line 0's string (0 none)
  uint8_t icon;             // line 0's icon (0 none; wins over the string)
};

// One LED text line of a panel.
struct TextPanelLine {
  GenHandle board;  // in the line's board table; 0 = none yet
  uint8_t redraw;   // TextPanelRedraw
  uint8_t content;  // TextPanelContent
  uint8_t dim;
  uint8_t arrows;   // text flanked by "<" and ">"
  char text[kTextPanelTextBytes];  // for an icon or a meter, byte 0 is its number or value
  uint8_t change_started;          // redraw state 2: the change delays are given
  float change_position;           // redraw state 3: 1 .. 0
  float change_velocity;
  float change_sparkles;           // accumulator
  Mat34 plane;                     // where the board hangs
  float scroll_u, scroll_v;
  float glint_sparkles;
};

// Critically damped phasor of the idle float: turns by (cos, sin) each update.
struct TextPanelPhasor {
  float re, im, cos_step, sin_step;
};

// The sign's idle glint (sign kind only).
struct TextPanelGlint {
  uint32_t counter;  // updates
  uint32_t wait;
  uint32_t duration;
  uint8_t active;
  float speed;
  float sweep;  // sparkle accumulator
  Vec4 start, end;
  Vec4 point;   // line-plane coordinates of this update
  float brightness;
};

struct TextPanel {
  Mat34 world;
  Mat34 extra;  // identity except while a screen animates it
  // Motion.
  Vec4 base;     // place in view space
  Vec4 current;  // position in view space
  Vec4 float_vectors[4];
  Vec4 wobble_vectors[4];
  float spring_velocity;
  TextPanelPhasor float_phasors[4];
  TextPanelPhasor wobble_phasors[4];
  Quat part_rotation[kTextPanelMaxParts];
  float part_speed[kTextPanelMaxParts];
  ModelInstance* part_instance[kTextPanelMaxParts];  // null: that part is not drawn
  Mat34 part_placement[kTextPanelMaxParts];
  float open_half_width, open_velocity;              // kinds 1, 2
  float swing_angle, swing_target, swing_velocity;  // kind 3
  uint32_t seed;
  const uint32_t* kind_record;
  uint32_t kind;
  int32_t state, previous_state;
  int32_t reveal_phase, previous_reveal_phase;
  float age;
  uint8_t focused, previous_focused;
  uint8_t activated;
  uint8_t handle_slot;
  int32_t close_reason;
  int32_t entry_side;
  float x, y, z;
  float fade;
  TextPanelLine lines[kTextPanelMaxLines];
  // Effects.
  float box_clock;
  uint32_t box_waves;
  double burst_clock, burst_start;
  uint32_t effect_seeds[2];
  uint8_t idle_animation;
  TextPanelGlint glint;
  Mat34 effect_frames[2];
  // Reveal.
  float reveal, reveal_velocity;
  float closing_time;
  uint32_t closing_updates;  // a close lasts exactly 60 updates
  int32_t reveal_step;
  float swing, swing_speed;
  float line_offsets[2];  // kind 3: the line nodes' heights from the animation
};

struct TextPanelPool {
  TextPanel* items;  // dense: live panels are items 0..count-1
  HandlePool handles;
  HandleSlot* handle_slots;
  uint32_t capacity;
  uint32_t count;
  float clock;            // counts down by real time; screens set it to hold off idleness
  uint8_t close_variant;  // 2..4, the menu list's random close effect; 0 at creation
};

// Null until text_panels_create_pool.
extern TextPanelPool* g_text_panels;

// What the panels need of the view each update: the camera-to-world matrix,
// the half-extent factors at depth 1 and the display's aspect. A place's x
// is in screen units (-1 the left edge): where the projection shows the
// view's +x on the left, x_sign is -1 and the view's x runs the other way.
struct TextPanelView {
  Mat34 camera;
  float sx, sy;
  float aspect;
  float x_sign = 1.0f;
};
// The view the next updates use (the game's main view by default).
void text_panels_set_view(const TextPanelView& view);
// The same from a built perspective view (the game's main view each frame).
void text_panels_follow_view(const ViewRecord& view);
const TextPanelView& text_panels_view();

// ---- Pool and lifecycle ----
// Allocates the pool from the bump arena and empties it.
void text_panels_create_pool();
// Resolves the four kinds' models and sets up the line boards; returns how
// many kinds found their model.
uint32_t text_panels_bind_models();
// Advances every live panel by one fixed step; releases finished ones.
void text_panels_update();
// Draws every live panel and queues its boards.
void text_panels_draw();
// Shows or re-shows the descriptor's panel. A panel standing in state 1, 2
// or 3 is left alone and its state returned; a full pool leaves the handle 0
// and returns 0.
int32_t text_show_panel(TextPanelDesc* desc, bool immediate);
void text_close_panel(TextPanel* panel, int32_t reason);
// Nothing for a stale handle.
void text_close_panel_by_handle(GenHandle handle, int32_t reason);
bool text_panel_is_active(GenHandle handle);
// The panel; null (nothing marked) for a stale handle.
TextPanel* text_panel_mark_activated(GenHandle handle);
// The live panel of a handle; null when stale.
TextPanel* text_panel_resolve(GenHandle handle);
// True when the panel clock has run out, at least 10 panels are free and
// at least 12 LED cell blocks are free.
bool text_is_panel_pool_idle();

// ---- Descriptors ----
void text_panel_apply_desc(const TextPanelDesc* desc, bool immediate);
// Stores the string in the descriptor; a live panel shows it too.
void text_panel_set_string_checked(TextPanelDesc* desc, uint16_t string_id, bool immediate);

// ---- Lines (a stale handle changes nothing) ----
void text_set_panel_string(GenHandle handle, uint16_t string_id, uint32_t line, bool immediate, bool arrows);
// Icon 1..3 on the line; style 3 with a meter value (0..10, larger values
// are cut to 10) shows the ten-bar meter instead of icon 3.
constexpr uint8_t kTextPanelMeterStyle = 3;
void text_set_panel_style(uint32_t line, GenHandle handle, uint8_t style, bool immediate, int32_t meter_value = -1);
void text_panel_set_text(GenHandle handle, const char* text, bool arrows);
void text_panel_set_lines_dim(uint8_t dim, TextPanel* panel);
// Meter column 0..9 under a point in -1..1 screen units, or -1.
int32_t text_panel_hit_column(GenHandle handle, const Vec4& point);

// ---- Per-panel steps (the pool calls them) ----
void text_panel_begin(TextPanel* panel);
void text_panel_update(TextPanel* panel);
void text_panel_finish_close(TextPanel* panel);
void text_panel_reset_lines(TextPanel* panel);
void text_panel_update_lines(TextPanel* panel);
void text_panel_update_glint(TextPanel* panel);
// The particles of a panel's parts, box waves and appear burst; returns the
// emitters spawned.
uint32_t text_panel_draw_effects(const TextPanel* panel);
// A standing sign's glint: a glow sprite per line and the frame's bloom source.
void text_panel_draw_glint(const TextPanel* panel);
// The line planes (one, or two for the revolving kind); returns their count.
uint32_t text_panel_line_planes(const TextPanel* panel, Mat34 out[kTextPanelMaxLines]);
// Critically damped spring of the position toward target; returns the
// remaining distance.
float text_panel_spring_to(TextPanel* panel, const Vec4& target);
// Called once an update has moved every panel: a later aspect change remaps the places.
void text_panels_note_view_seen();

// Where the meter's bars start on a kind's board (x may be negative on the
// narrow kind) and, during a text change, the slide's offset and the strip
// of its leading edge that sparkles.
struct TextPanelMeterPlace {
  int32_t x, y;
};
TextPanelMeterPlace text_panel_meter_place(uint32_t kind);
struct TextPanelSlide {
  int32_t dx, dy;
  int32_t strip_x, strip_y, strip_w, strip_h;
};
TextPanelSlide text_panel_change_slide(uint32_t kind, float position);

// Where a place maps in view space, and where an entry side starts it.
Vec4 text_panel_map_place(float x_value, float y_value, float z_value, const TextPanelView& view);
Vec4 text_panel_entry_start(int32_t side, float x_value, float y_value, float z_value, float entry_offset, const TextPanelView& view);
