// Colour-correction layers and the colour look-up table of the frame. Parts
// of the game re-colour the whole picture through layers (ids 0-31, at most
// eight at a time): a colour matrix with optional power curves, or a
// 16x16x16 look-up texture, each with a weight. Every frame the layers are
// folded in id order into one 16x16x16 table, uploaded through alternating
// staging volumes, and the scene is re-mapped through it in one pass.
// Main thread only.
#pragma once
#include <cstdint>

struct RenderTargetHandle;
struct TextureResource;

constexpr uint32_t kColourLayerSlots = 8;
constexpr uint32_t kColourLayerIds = 32;
constexpr uint32_t kColourLayerPayload = 64;
constexpr uint32_t kColourLutEdge = 16;
constexpr uint32_t kColourLutTexels = kColourLutEdge * kColourLutEdge * kColourLutEdge;

enum : uint8_t { GFX_COLOUR_LAYER_TEXTURE = 0, GFX_COLOUR_LAYER_MATRIX = 1 };

// The caller's parameter record, copied with the layer (20 bytes).
struct ColourLayerParams {
  float weight;  // 0..1: how far the layer moves the colour from neutral
  float gain, gain2;
  uint8_t extra[8];
};
static_assert(sizeof(ColourLayerParams) == 20);

// A matrix payload: out = row . (r, g, b) + row.w, with power curves.
struct ColourMatrixPayload {
  float rows[3][4];
  float input_exponent, output_exponent;
  uint8_t extra[8];
};
static_assert(sizeof(ColourMatrixPayload) == kColourLayerPayload);

struct ColourLayer {
  uint8_t kind;  // 0 look-up texture, else matrix
  uint8_t layer_id;
  ColourLayerParams params;
  uint8_t payload[kColourLayerPayload];  // matrix, or the 16-bit texture id
};

struct ColourLutState {
  ColourLayer slots[kColourLayerSlots];
  uint8_t directory[kColourLayerIds];  // slot of each id, or 255
  uint8_t count;
  uint8_t enabled;
  uint8_t countdown;  // frames the table is built without the video flag
  uint8_t staging_index;
  TextureResource* staging[2];
  TextureResource* volume;
  uint8_t bytes[kColourLutTexels * 4];  // (B, G, R, 0) per texel, index r + 16 g + 256 b
  // What the table in the volume was built from: the layers in id order and
  // the texel bytes each texture layer read (null none). A frame whose layers
  // are the same keeps the table instead of building and uploading it again.
  ColourLayer built[kColourLayerSlots];
  const uint8_t* built_texels[kColourLayerSlots];
  uint8_t built_count;  // 0: nothing in the volume to keep
};
extern ColourLutState g_gfx_colour_lut;

// Sets (or, for a weight below 2^-16, releases) a layer; returns the slot
// count, or kColourLayerSlots when refused (no free slot, an id past 31, a
// payload over 64 bytes).
uint32_t gfx_set_colour_layer(const ColourLayerParams& params, uint32_t layer_id, uint8_t kind, const void* payload,
                              uint32_t payload_size);
uint32_t gfx_release_colour_layer(uint32_t layer_id);
// Two factors within 2^-7 of 1 and an identity 3x4 matrix (after two more
// floats): the caller's colour record changes nothing.
bool gfx_colour_params_neutral(const float* params);

void gfx_create_colour_lut();
void gfx_release_colour_lut();
// The frame's table build (true when the volume holds the frame's table:
// uploaded now, or kept from an earlier frame with the same layers).
bool gfx_build_colour_lut();
void gfx_update_colour_lut();
bool gfx_colour_lut_enabled();
// The look-up pass from `source` into the current target; false when it
// drew nothing (no table this frame, no source or no shader).
bool gfx_draw_colour_lut(RenderTargetHandle* source);
// After a load: the look-up flag cleared, all 32 layer ids unmapped.
void gfx_reset_colour_layers();
