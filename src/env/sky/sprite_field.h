// The sprite field: several hundred camera-facing quads cut from a texture
// atlas, scattered over a flattened sphere shell round the sky centre and
// clustered round seeded attractor directions. The shell is cut into rings
// of latitude and each ring into cells of about equal area, so the draw
// keeps only the cells in view; the visible sprites are sorted far to near
// and drawn as quads that fade in with distance. Made once at the kind's
// start from the bump arena. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "data_tables/env/open_sky_tables.h"

struct DrawLayer;
struct ViewRecord;

constexpr uint32_t kSpriteFieldMaxRings = 32;

struct SpriteFieldShape {
  float size_low, size_width;      // width x 2^-32
  float aspect_low, aspect_width;  // times the atlas cell's aspect G
  uint16_t grey_low, grey_range;
  uint16_t alpha_low, alpha_range;
  float fade_slope, fade_offset;
  float size_slope, size_offset;
  float radius_low, radius_width;
  float z_low, z_width;  // sines of the latitude limits
  float weight_low, weight_width;
  uint16_t sprite_count;
  uint16_t total_cells;
  uint8_t rings;
  float first_latitude, ring_step;
  uint8_t cells_per_ring[kSpriteFieldMaxRings];
  Mat34 frame;  // shell space (z the shell's axis) to the field's space
};

struct Sprite {
  float x, y, z;
  uint32_t colour;  // ARGB: alpha top, grey in the colour bytes
  float size, second_size;
  uint32_t uv_a, uv_b;  // u low 16 bits, v high (0..0x7FFF)
};
static_assert(sizeof(Sprite) == 32, "32-byte sprites");

struct SpriteField {
  const SpriteFieldParams* params;
  uint16_t texture;  // 0xFFFF: none
  uint32_t seed;
  uint16_t atlas_cells, u_step, v_step;
  uint8_t columns, rows;
  uint16_t cells_built;
  uint16_t sprites_built;
  uint16_t* cell_starts;  // total cells + 1
  Sprite* sprites;
  SpriteFieldShape shape;
  // The horizon plane of the last draw, (normal, -normal . point) in the
  // world: the plane across the shell's axis at the params' horizon height.
  Vec4 horizon;
};

// The shape for a params block, an atlas of columns x rows and G, the
// atlas cell's aspect (width over height) times the record's value.
void env_sprite_field_shape(SpriteFieldShape* out, const SpriteFieldParams& params, float cell_aspect);
// The atlas cell's aspect of a texture of width x height cut into columns x
// rows, times `value`; a texture without a size gives square cells (the
// value itself).
float env_sprite_cell_aspect(uint32_t width, uint32_t height, uint8_t columns, uint8_t rows, float value);
// The plane across `axis` (through the field's world matrix) at the params'
// horizon height along it, as the sky bodies' horizon.
Vec4 env_sprite_horizon_plane(const Mat34& world, const SpriteFieldParams& params, const Vec4& axis);
// Fills the field's cell starts and sprites from the seed.
void env_sprite_field_generate(SpriteField* field);
// Null without room, without atlas rows or columns, or without a texture:
// the kind then has no sprite field. A seed of 0 builds the sprites at the
// first draw.
SpriteField* env_sprite_field_start(const SpriteFieldParams* params, uint16_t texture, float cell_aspect,
                                    uint8_t columns, uint8_t rows, uint32_t seed);
// The cell of a shell direction (latitude, longitude in radians).
uint32_t env_sprite_field_cell(const SpriteFieldShape& shape, float latitude, float longitude);
// Queues the field's draw on `layer` with the field's world matrix and
// alpha (the fade); false when nothing was queued.
bool env_sprite_field_submit(SpriteField* field, DrawLayer* layer, uint8_t order, const Mat34& world, float alpha);
// The sprites of the view's visible cells, far to near, as six vertices each
// into `out` (room for `room` sprites); returns the sprites written.
struct SpriteVertex {
  float x, y, z;
  uint32_t uv;
  uint32_t colour;
};
uint32_t env_sprite_field_write(SpriteField* field, const ViewRecord& view, const Mat34& world, float alpha,
                                SpriteVertex* out, uint32_t room);
