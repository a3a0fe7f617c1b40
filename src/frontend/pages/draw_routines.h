// Draw routines that pages attach to their UI draw items (they set shader
// constants and textures; the UI pass issues the geometry), and the small
// projection utilities the HUD places things with. The soft-cornered box is
// the UI layer's fe_draw_soft_box. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/math/mat44.h"
#include "core/math/vec4.h"

struct TextureRef;

// Item data of a textured routine: sampler 2's texture and five parameter rows.
struct alignas(16) FeTexturedParams {
  float spare[8];
  const TextureRef* texture;
  float spare2[2];
  float rows[5][4];
};
static_assert(offsetof(FeTexturedParams, texture) == 32 && offsetof(FeTexturedParams, rows) == 48,
              "the routine's record layout");

// Item data of the eleven-row routine.
struct alignas(16) FeParams11 {
  float spare[8];
  float rows[11][4];
};
static_assert(offsetof(FeParams11, rows) == 32, "the routine's record layout");

constexpr uint32_t kFeRoutineFirstRegister = 33;
constexpr uint32_t kFeRoutineSampler = 2;

// Binds the texture (the default one for none) and sets pixel constants 33-37.
int fe_draw_textured_params(const FeTexturedParams* data);
// Pixel constants 33-43.
int fe_draw_params11(const FeParams11* data);

// x * a + y * b + c, lane by lane: two 2D points packed in one vector.
Vec4 fe_mat2x3_apply(const Vec4& point, const Vec4& first, const Vec4& second, const Vec4& colour);
// The point through the view-projection: its position over w and 1 / w,
// written either way; true when w > 1/1024 (in front of the camera).
bool fe_project_point_with(const Mat44& view_projection, const Vec4& point, Vec4* out_position, float* out_inv_w);
// The same through the current view.
bool fe_project_point(const Vec4& point, Vec4* out_position, float* out_inv_w);
// base * (1 - 2 f) per lane, f a 32-bit fraction read from the cursor
// (high half, then the signed low half); the cursor moves 12 bytes.
Vec4 fe_unpack_offset(const uint8_t** cursor, const Vec4& base);
