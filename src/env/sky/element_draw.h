// The sky elements' draw commands and the routines the renderer runs for
// them: the lit mesh drawn as repeated segments, the star layer on a ring
// built at every draw, and the glow body. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "env/sky/elements.h"
#include "render/draw/records.h"
#include "render/sky/planets.h"

struct DrawLayer;
struct MeshDrawData;
struct ShaderPair;

// The sky mesh's commands draw with ProShade's coloured sky pair; any other
// pair in the words takes the fog path.
constexpr uint32_t kSkyMeshPair = 9;
constexpr uint32_t kSkyMeshPairWords = 0x4240000;  // pack 1, pair 9
// A part whose first state word has this bit is a piece set: an indexed
// triangle list queued as a mesh record with its own buffers.
constexpr uint32_t kSkyPieceSetBit = 1u << 16;
// Level-0 parts a sky mesh draws at most.
constexpr uint32_t kSkyMeshMaxParts = 64;
constexpr uint8_t kGlowBodyOrder = 254;

// One part of a sky mesh: its geometry and where its node puts it in the
// mesh, with the part's own state words.
struct SkyMeshPart {
  const uint8_t* geometry;  // the part's geometry key in the model row
  const MeshDrawData* mesh;
  Mat34 node;
  DrawStateWords words;
};
struct alignas(16) SkyMeshDraw {
  Mat34 world;  // element x node
  Vec4 colour;
  const MeshDrawData* mesh;
};

// The body a glow element draws: its lens geometry, its footprint and the
// shift of its cells.
struct GlowBodyShape {
  const SkyMesh* mesh;
  LensTerms lens;
  Vec4 centre, half_size;
  float offset[2];
};
// What a kind hands the glow each frame: the glow's vertex terms, the cone
// angle of the body, the colours at its two radii, the outer radius.
struct GlowBodySettings {
  float glow_terms[3];
  float cone_angle;  // radians; its cosine bounds the body's cells
  float inner_colour[3];
  float outer_colour[3];
  float outer_radius;
};
struct alignas(16) GlowBodyDraw {
  Mat34 world;
  const GlowBodyShape* shape;
  SkyBody body;  // the element's body with this frame's glow
  Vec4 sun;
  float brightness;
  float cone_cos;
};

// A lit mesh's light: the body constants, its two textures (sampler stages
// 1 and 2) and the mesh's own surface map (stage 0; 0: leave the stage),
// the mesh and its repeat, the two angles it turns by.
struct SkyLightRecord {
  PlanetSurface surface;
  uint16_t textures[2];
  uint16_t surface_texture;
  const SkyMesh* mesh;
  float copies, second;
  float angle_a, angle_b;
};

// The star layer: the ring's shape (the element's packed counts give its
// segments and rings), the body its atmosphere scatters through.
struct StarLayerSettings {
  float first_angle, last_angle;  // polar range of the ring, radians
  SkyBody body;
  // The light the ring scatters (rgb, strength). A sky seen from the ground
  // gives its day's light here; strength 0 takes the body's own sample,
  // which suits a sky seen from above its shell.
  Vec4 sky_light;
  uint32_t low_word, high_word;  // the command's state words
};

struct alignas(16) LitSkyMeshDraw {
  Mat34 world;
  const SkyLightRecord* light;
  float gain;
};
struct alignas(16) StarLayerDraw {
  Mat34 world;
  const StarLayerSettings* settings;
  Vec4 sun;
  float brightness;
  uint16_t segments, rings;
};

constexpr uint8_t kLitSkyMeshOrder = 253;
// ProShade pair and vertex format of the star layer's ring.
constexpr uint32_t kStarLayerPair = 10;
constexpr int kStarLayerFormat = 10;
constexpr uint32_t kStarLayerMaxVertices = 0x4000;

// The first level-0 part of a sky model as a body's mesh (its streams,
// index buffer, primitive and vertex counts) and the part's vertex format.
// False when the model does not open or the part is not an indexed
// triangle list with its buffers.
bool env_sky_body_mesh(const uint8_t* model, SkyMesh* out, uint8_t* vertex_format);

// Queues the lit mesh at order 253 (nothing when gain <= 0); false when
// nothing was queued. The gain scales the light's intensity.
bool env_draw_lit_sky_mesh(const Mat34& sky, const SkyElement& element, const SkyElementSettings& settings,
                           const SkyLightRecord* light, DrawLayer* layer, float gain, uint32_t low_word,
                           uint32_t high_word);
int env_draw_lit_sky_mesh_cb(const ShaderPair* pair, GpuVertexDecl* decl, uint32_t lo, uint32_t hi, void* user);
// Queues the star layer at `order` with the element matrix's origin and
// largest axis as its sphere.
bool env_draw_star_layer(const Mat34& sky, const SkyElement& element, const SkyElementSettings& settings,
                         const Vec4& sun, DrawLayer* layer, uint8_t order, const StarLayerSettings* stars,
                         float brightness);
int env_draw_star_layer_cb(const ShaderPair* pair, GpuVertexDecl* decl, uint32_t lo, uint32_t hi, void* user);

// The level-0 parts of a sky model whose geometry resolves, at most `room`;
// a model that does not open gives 0.
uint32_t env_sky_mesh_parts(const uint8_t* model, SkyMeshPart* out, uint32_t room);
// Queues one command per part at `order`: the part's words with its pair
// replaced by the words' (kSkyMeshPairWords for the coloured pass) and
// low_word ORed in; its sphere the part's through the element matrix. A
// piece set goes to the layer's mesh records instead (an unindexed one is
// left out). Returns the commands and records queued.
uint32_t env_draw_sky_mesh_parts(const Mat34& sky, const SkyElement& element, const SkyElementSettings& settings,
                                 const SkyMeshPart* parts, uint32_t count, DrawLayer* layer, uint8_t order,
                                 uint32_t low_word, uint32_t pair_words, const Vec4& colour);
// The same for the element's mesh (a model row).
uint32_t env_draw_sky_mesh(const Mat34& sky, const SkyElement& element, const SkyElementSettings& settings,
                           DrawLayer* layer, uint8_t order, uint32_t low_word, uint32_t pair_words,
                           const Vec4& colour);
// Vertex 0-3 the part's world (decoded by its scale and offset) to clip;
// the coloured pair takes pixel 2 = the colour, others vertex 224 = the
// current fog density.
int env_draw_sky_mesh_part(const ShaderPair* pair, GpuVertexDecl* decl, uint32_t lo, uint32_t hi, void* user);

// Declarations for the model's parts: the sky mesh's pairs for its drawn
// and second format, the lit mesh's and glow body's for the drawn format
// only. A slot already set keeps its declaration; an empty one takes the
// format's own. Returns the parts seen.
uint32_t env_prepare_sky_mesh(const uint8_t* model, const ShaderPair* pair, const ShaderPair* second_pair);
uint32_t env_prepare_lit_sky_mesh(const uint8_t* model, const ShaderPair* pair);
uint32_t env_prepare_glow_body(const uint8_t* model, const ShaderPair* pair);

// Queues the glow body at order 254 with the body's glow colours scaled by
// brightness; false when nothing was queued. The glow is brightest where
// the body faces the camera: its routine takes the body's axis as the way
// to the camera in the body's own frame.
bool env_draw_glow_body(const Mat34& sky, const SkyElement& element, const SkyElementSettings& settings,
                        const Vec4& sun, DrawLayer* layer, const GlowBodyShape* shape, const SkyBody& body,
                        const GlowBodySettings& glow, float brightness, DrawStateWords words);
int env_draw_glow_body_cb(const ShaderPair* pair, GpuVertexDecl* decl, uint32_t lo, uint32_t hi, void* user);
