// Record draw functions that turn one small command record into one quad
// (two triangles) in the dynamic vertex buffer: sprites, rotated effect
// quads and beams in the world, rectangles on the screen, and the band
// across the screen. The function-command classes call them with the
// shaders, declaration, textures and render state already set from the
// record's words. Main thread only.
#pragma once
#include <cstdint>

#include "platform/gpu/gpu.h"
#include "render/draw/records.h"

struct ShaderPair;
struct FunctionCommandRecord;

// Vertex layouts written by the routines.
struct WorldQuadVertex {  // 20 bytes
  float x, y, z;
  uint32_t uv;  // u low, v high, signed 16-bit normalised (0x7fff = 1.0)
  uint32_t colour;
};
struct ScreenQuadVertex {  // 20 bytes
  float x, y, u, v;
  uint32_t colour;
};
struct ScreenUvVertex {  // 16 bytes
  float x, y, u, v;
};
struct ScreenDepthVertex {  // 24 bytes
  float x, y, z, u, v;
  uint32_t colour;
};
struct BandVertex {  // 12 bytes
  float x, y;
  uint32_t colour;
};

// Records the routines read (the user data of their commands).
// The world records' colours are 0xAARRGGBB words; the routines put them
// into vertex byte order.
struct SpriteCmd {
  float x, y, z, half_width, half_height;
  uint32_t colour;
  float pull;  // distance moved towards the camera
};
struct FxQuadCmd {
  float x, y, z, sine, cosine, half_size;
  uint32_t colour;
  float pull;
};
struct BeamCmd {
  float start[3];
  float end[3];
  float half_width;
  uint32_t colour;
};
struct RectUvCmd {
  float x, y, width, height;
  uint32_t colour;
  float ua, va, ub, vb;
};
struct RectCmd {
  float x, y, width, height, ua, va, ub, vb;
  void* user_a;
  DrawBeginFn begin_a;
  DrawEndFn end_a;
  void* user_b;
  DrawItemFn item_b;
  DrawEndFn after_b;
};
struct RectColourCmd {
  float x, y, width, height, z;
  uint32_t colour;
  float ua, va, ub, vb;
};
struct TextRectCmd {
  float corners[4][2];
  float uv[4][2];
  uint32_t colour;
};
struct RectRotatedCmd {
  float x, y, width, height;
  uint32_t colour;
  float cosine, sine;
};

// Each draws one quad; returns 1 when drawn, 0 when nothing was (no room in
// the dynamic buffer, no current view for the world routines, a beam seen
// end on).
int gfx_draw_cmd_sprite(const ShaderPair* pair, GpuVertexDecl* decl, uint32_t lo, uint32_t hi, void* record);
int gfx_draw_cmd_fx_record(const ShaderPair* pair, GpuVertexDecl* decl, uint32_t lo, uint32_t hi, void* record);
int gfx_draw_cmd_beam(const ShaderPair* pair, GpuVertexDecl* decl, uint32_t lo, uint32_t hi, void* record);
int gfx_draw_cmd_rect_uv(const ShaderPair* pair, GpuVertexDecl* decl, uint32_t lo, uint32_t hi, void* record);
int gfx_draw_cmd_rect(const ShaderPair* pair, GpuVertexDecl* decl, uint32_t lo, uint32_t hi, void* record);
int gfx_draw_cmd_rect_colour(const ShaderPair* pair, GpuVertexDecl* decl, uint32_t lo, uint32_t hi, void* record);
int gfx_draw_cmd_text_rect(const ShaderPair* pair, GpuVertexDecl* decl, uint32_t lo, uint32_t hi, void* record);
int gfx_draw_cmd_rect_rotated(const ShaderPair* pair, GpuVertexDecl* decl, uint32_t lo, uint32_t hi, void* record);

// A band across the whole width of clip space from y0 to y1 in one colour,
// appended to `layer` as a function command with order byte `order`; its
// vertices are written into the dynamic vertex buffer when it draws (the
// buffer is renewed between the frame's submission and its drawing). Null
// when there is no room or no layer.
FunctionCommandRecord* gfx_push_screen_band(DrawLayer* layer, uint8_t order, uint32_t lo, uint32_t hi, float y0,
                                            float y1, uint32_t colour);
