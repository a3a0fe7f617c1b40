// What the panel items' shaders read: the panel constants (look records
// blended with the fade, time phases, rect and seed), the decoration's
// colour matrix and the soft-cornered box of shapes and pulses, and the
// callbacks' vertices for the UI pairs' formats. The register layout is the
// one content/shaders/proshade/ui_panels.glsl documents. Main thread only;
// the set_/draw_ calls need the renderer's device.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"

struct UiLook;
struct UiPanelFrame;
struct UiPanelDecoration;
struct UiShapeStyle;

// The ProShade pairs of the panel items (pack slot 1).
enum : uint32_t {
  kUiPairBoxGlow = 30,
  kUiPairBoxShadow = 33,
  kUiPairSquareSoft = 35,  // pulse boxes, square shapes' glow and shadow
  kUiPairRoundedSoft = 36,
  kUiPairPanelBody = 41,
  kUiPairPanelTop = 42,
  kUiPairDecoratedBody = 43,
  kUiPairDecoratedTop = 44,
  kUiPairDecoratedRing = 45,
  kUiPairShapeSquare = 48,
  kUiPairShapeRounded = 49,
};

// The renderer's texture of the screen: a decoration that maps it by position.
constexpr uint16_t kUiScreenTextureId = 2;

// Pixel registers of the panel constants and of the decoration.
enum : uint32_t {
  kUiPanelFirstRegister = 16,
  kUiPanelRegisterCount = 16,  // 16-31
  kUiDecorationFirstRegister = 12,
  kUiDecorationRegisterCount = 4,  // 12-14 the matrix rows, 15 the colour
  kUiPanelUvRegister = 32,         // vertex: NDC to the panel's 0..1 square (plain pairs)
  kUiSoftBoxMapRegister = 32,      // vertex: NDC to box space
  kUiSoftBoxColourRegister = 2,
  kUiSoftBoxFirstShapeRegister = 15,  // 15-17
};

// The five time phases of a look at open time t (double precision, so
// that long-open panels keep their motion): frac(c0 c1 t) of the colour
// rows' scroll pair, s5 t and s6 t wrapped into [-pi, pi], and
// frac(s9 t + r0), frac(s10 t + r1) with the seed's random pair.
void ui_look_phases(const UiLook& look, double open_time, uint32_t seed, float out[5]);

struct alignas(16) UiPanelConstants {
  Vec4 frame[2];    // the frame record, its fifth float blended toward the first fade
  Vec4 rows[6];     // five colour rows and the four further floats, blended by the fade
  Vec4 phases[2];   // five phases, then first fade, alpha, aspect
  Vec4 params[3];   // the ten shader floats of the params record, texture id dropped
  Vec4 rect;        // the frame's NDC rect
  Vec4 seed;        // random pair of the seed, bounce offset, 0
  Vec4 extra;       // pixels per NDC unit (x, y), 0, 0
};
static_assert(sizeof(UiPanelConstants) == kUiPanelRegisterCount * 16);

void ui_compute_panel_constants(const UiPanelFrame& frame, const UiLook& look, UiPanelConstants* out);
// The look's texture id (its params record's first word); 0 without one.
uint32_t ui_look_texture_id(const UiLook& look);
// Uploads the constants and binds the look's texture on sampler 1; with
// `position_only` (vertices without texture coordinates) also the
// NDC-to-panel mapping.
void ui_set_panel_constants(const UiPanelFrame& frame, const UiLook& look, bool position_only);

// The decoration's hue turn, saturation and scale blended toward neutral by
// the first fade value; translation 0.
void ui_decoration_colour_matrix(const UiPanelDecoration& decoration, float fade, Mat34* out);
// The matrix rows and the decoration colour (times the fade); binds the
// decoration's texture on sampler 2 (id 2: the screen behind the panel).
void ui_set_decoration_constants(const UiPanelDecoration& decoration, float fade);

// A soft-cornered box: rect {x0, y0, x1, y1} in NDC, the shape record's
// floats (radius, width factor, -, A[4], B[4]).
struct alignas(16) UiSoftBoxConstants {
  Vec4 map;       // vertex 32: NDC to box space, centred, in corner radii
  Vec4 inner;     // pixel 15: half size in radii minus 1
  Vec4 ramp;      // pixel 16: (B - A) g
  Vec4 base;      // pixel 17: A g
};
// False (nothing to draw) when a side or the corner radius is not
// positive. `horizontal_factor` turns NDC x into the units of NDC y
// (the screen's aspect); `pixels_per_unit` is the viewport's half height.
bool ui_soft_box_constants(const float rect[4], const float* shape, float horizontal_factor, float pixels_per_unit,
                           UiSoftBoxConstants* out);

// The soft box draw routine of the front end's shapes: reads its record
// (colour at 0, shape record pointer at 48, NDC rect at 64), sets the
// constants and draws the rect. Returns 1 when drawn.
struct alignas(16) UiSoftBoxRecord {
  float colour[4];
  float clip[4];   // NDC rect the box is cut to
  float spare[4];
  const float* shape;
  float spare2[2];
  float rect[4];
};
static_assert(offsetof(UiSoftBoxRecord, shape) == 48 && offsetof(UiSoftBoxRecord, rect) == 64,
              "the routine's record layout");
int fe_draw_soft_box(const UiSoftBoxRecord* record);

// Two triangles of the rect {x0, y0, x1, y1} (NDC, y up) for vertex format
// 1 (position), 4 (position, uv), 5 (position, uv, colour) or 15 (position
// with depth, uv, colour). Returns 1 when drawn.
int ui_draw_rect_vertices(uint32_t format, const float rect[4], const float uv[4], float depth, uint32_t colour);
// The same for a quad of four corners {x, y} and their texture coordinates,
// in the order top-left, bottom-left, bottom-right, top-right.
int ui_draw_quad_vertices(uint32_t format, const float corners[8], const float uvs[8], float depth, uint32_t colour);
