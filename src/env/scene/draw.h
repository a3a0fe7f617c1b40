// The environments' drawing shared by every kind: the draw class of their
// procedural geometry with its passes, glints and cull planes, the building
// shader pack the scenery draws with, and a row rotation of their frames.
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/math/mat34.h"
#include "data_tables/env/field_tables.h"
#include "platform/gpu/gpu.h"
#include "render/draw/items.h"
#include "render/draw/records.h"
#include "render/shaders/pack.h"

constexpr uint32_t kBuildingPackSlot = 6;
constexpr uint32_t kBuildingFamilyHash = 0xAEB43DB3u;
constexpr uint32_t kBuildingPackPairs = 4;
constexpr uint32_t kBuildingPackKeyFields = 5;

// The building pack's description around a compiled blob.
ShaderPackDesc env_building_pack_desc(const void* blob, size_t blob_size);
// The pack's filter: the renderer's flag filter over the pack's four flag
// words.
int env_building_pack_filter(uint8_t* ids, int count, const uint32_t* args);
// Where the compiled pack comes from (the content build); null: none yet.
void env_set_building_pack_blob(const void* blob, size_t blob_size);
// Registers the building pack in slot 6 unless the slot holds a pack or no
// blob is set: 255 then; otherwise the registration's result (low byte).
uint32_t env_register_building_shaders();

// Row 0 kept, row 1 = row 1 x a - row 2, row 2 = row 1 + row 2 x a, lane by
// lane (a = (c, c, c, c) and its sine in the rows turns about x).
Mat34 mat34_rotate_rows_yz(const Mat34& matrix, const Vec4& vec);

// --- The environment draw class ---------------------------------------------
//
// One draw class draws the procedural geometry of the environments (point
// fields, cloud bands, emitter bands), one permutation slot each. Every
// geometry draws each of its commands in four textured point-sprite passes
// and one pass of glint crosses for its larger points.

struct DrawClassRecord;
struct DrawItem;
struct DrawLayer;
struct ViewRecord;
struct PlaneGroup;

enum EnvDrawSlot : uint32_t { kEnvSlotField = 0, kEnvSlotCloudBands = 1, kEnvSlotEmitterBands = 2 };
constexpr uint32_t kEnvDrawSlots = 3;
constexpr uint32_t kEnvPointPasses = 4;

// The state words every geometry draws with: points with the ProShade pair
// of environment points (vertex format 22), glints with the glint pair
// (vertex format 16) and texture 213; the four point passes' textures.
constexpr uint32_t kEnvPointStateLow = 0x00024111u, kEnvPointStateHigh = 0x04D4B000u;
constexpr uint32_t kEnvGlintStateLow = 0x00020184u, kEnvGlintStateHigh = 0x041880D5u;
constexpr uint16_t kEnvPassTextures[kEnvPointPasses] = {286, 287, 288, 289};
constexpr uint32_t kEnvPointPair = 53, kEnvGlintPair = 6;
constexpr int kEnvPointFormat = 22, kEnvGlintFormat = 16;

// One lock of the dynamic vertex buffer takes at most 4 MiB.
constexpr uint32_t kEnvLockBytes = 0x400000;
constexpr uint32_t kEnvPointVertexBytes = 20;
constexpr uint32_t kEnvPointsPerLock = kEnvLockBytes / kEnvPointVertexBytes;
constexpr uint32_t kEnvGlintVertices = 12;  // two crossed quads
constexpr uint32_t kEnvGlintBytes = kEnvGlintVertices * 20;

// The material every geometry starts from (the shared words and textures).
EnvMaterial env_default_material();

// What a draw command points at: the geometry's data begins with this.
struct EnvGeometryHeader {
  const EnvMaterial* material;
  uint32_t reserved;
  uint32_t sort_bits;  // the permutation slot (EnvDrawSlot)
};

// An environment draw command, queued on the draw class's list of a layer.
struct alignas(16) EnvDrawCommand {
  BoundedDrawRecord record;  // never culled by its box (diagonal 1e30)
  const EnvGeometryHeader* data;
  float visibility;  // point fields
  // Bands: their frame and draw parameters.
  Mat34 band;
  Vec4 curve;  // brightness curve c0..c3
  Vec4 normal;
  float time;
  float brightness;
};

// A point-pass vertex (format 22) and a glint vertex (format 16).
struct EnvPointVertex {
  float x, y, z, size;
  uint32_t colour;
};
struct EnvGlintVertex {
  float x, y, z;
  uint16_t u, v;
  uint32_t colour;
};
static_assert(sizeof(EnvPointVertex) == kEnvPointVertexBytes && sizeof(EnvGlintVertex) == 20, "20-byte vertices");

// The draw class with its slot table inside it.
struct EnvDrawType {
  DrawClassRecord record;
  DrawRoutineFn slots[kEnvDrawSlots];
};
extern EnvDrawType g_env_draw_type;

// Fills the record, registers it with the renderer and prepares the
// declarations of the point and glint pairs. False when the registry is
// full (the index stays 255).
bool env_register_draw_type(EnvDrawType* type);
// The registrars' guarded form: registers g_env_draw_type the first time
// only (and again after the renderer emptied its registry). True once it is
// registered.
bool env_register_draw_type_once();
// Forgets the registration (the renderer cleared its registry).
void env_forget_draw_type();
// A kind's own ProShade pair prepared with the declaration of a vertex
// format (pair 10 with format 10 for two kinds); false without the pack or
// the pair.
bool env_prepare_proshade_decl(uint32_t pair, int format);

// Completes the items of the class: the slot from the command's data, the
// queueing position as secondary key, the class words cleared.
uint32_t env_submit_draw_items(DrawClassRecord* cls, DrawItem* items, uint32_t count);

// Queues a command of `data` on layer's list of the draw class; the caller
// fills the band fields or the visibility. Null when the class is not
// registered, there is no layer or the record region is full.
EnvDrawCommand* env_queue_draw_command(DrawLayer* layer, uint8_t order, const Vec4& sphere,
                                       const EnvGeometryHeader* data);

// --- Passes -------------------------------------------------------------------

// The five totals a geometry's culling gives for one command.
struct EnvPassTotals {
  uint32_t points[kEnvPointPasses];
  uint32_t glints;
};

// Where one command's passes draw: the point passes' world and size factor,
// the glint pass's world.
struct EnvPassFrame {
  Mat34 point_world;
  float size_factor;
  Mat34 glint_world;
};

// A point of the glint pass: its position in the glint world, its drawn
// size and its colour.
struct EnvGlintPoint {
  float x, y, z;
  float size;
  uint32_t colour;
};

// What a slot's geometry gives the shared pass drawing, per command. Each
// may take bump-arena scratch; it is released after the command.
struct EnvPassGeometry {
  // The totals and the frame; false: nothing of the command is drawn.
  bool (*cull)(const EnvDrawCommand* command, EnvPassTotals* totals, EnvPassFrame* frame, void** state);
  // Writes at most `budget` vertices of point pass `pass`; returns how many.
  uint32_t (*write_points)(const EnvDrawCommand* command, void* state, uint32_t pass, EnvPointVertex* out,
                           uint32_t budget);
  // At most `budget` glint points; returns how many.
  uint32_t (*glint_points)(const EnvDrawCommand* command, void* state, EnvGlintPoint* out, uint32_t budget);
};

// The geometry a slot's routine draws with (the kinds install theirs);
// null: the slot draws nothing.
void env_set_slot_geometry(uint32_t slot, const EnvPassGeometry* geometry);
const EnvPassGeometry* env_slot_geometry(uint32_t slot);

// The slot routines: each draws its run through its slot's geometry.
int env_draw_field_slot(DrawClassRecord* cls, uint32_t slot, DrawItem* items, uint32_t count);
int env_draw_point_clouds(DrawClassRecord* cls, uint32_t slot, DrawItem* items, uint32_t count);
int env_draw_particles(DrawClassRecord* cls, uint32_t slot, DrawItem* items, uint32_t count);

// The shared pass drawing of a run: the first command's point words applied
// once and reverted after the last; each command's four point passes and
// its glint pass. Returns the number of draw calls.
int env_draw_passes(const EnvPassGeometry* geometry, DrawItem* items, uint32_t count);

// What the two draws keep between the calls of one run.
struct EnvDrawCache {
  GpuVertexDecl decl;
  const ShaderPair* pair;
  uint32_t low, high;
  bool states_set;
};

// Point sprites from `offset` of the dynamic vertex buffer: pair and
// declaration from the high word, render states where bits 4-20 of the low
// word changed, world-view-projection in c0-c3, the point-size scale in c32,
// the high word's texture on stage 0. False when nothing was drawn.
bool env_draw_point_sprites(uint32_t vertex_count, uint32_t offset, EnvDrawCache* cache, uint32_t low,
                            uint32_t high, const Mat34& world, float size_factor);
// The same as a triangle list of vertex_count / 3 triangles.
bool env_draw_triangles(uint32_t vertex_count, uint32_t offset, EnvDrawCache* cache, uint32_t low, uint32_t high,
                        const Mat34& world);

// Keeps, in order at the front, the points that get a glint cross seen
// from `view` (those env_build_glint_quads does not skip); their count.
uint32_t env_keep_drawn_glints(EnvGlintPoint* points, uint32_t count, const ViewRecord& view);
// Glint crosses for `count` points seen from `view`: two crossed quads of
// 12 vertices each, tilted 20 degrees about the view axis, their arms
// growing with the point's size on screen. Points too small on screen are
// skipped. Returns the vertices written (a multiple of 12).
uint32_t env_build_glint_quads(EnvGlintVertex* out, const EnvGlintPoint* points, uint32_t count,
                               const ViewRecord& view);

// --- Cull planes ----------------------------------------------------------------

// The four planes of `planes` taken into the local space of `m` (a point p
// of that space is tested as plane . (p, 1)) and normalised by their
// normal's length; lane i of the output is plane i.
void env_planes_to_local(const PlaneGroup& planes, PlaneGroup* out, const Mat34& matrix);
// The band's three extra cull planes in world space: the view's near and
// far planes (lanes 0 and 1 of its second plane group) and the band plane
// reversed; lane 3 repeats lane 2.
void env_band_cull_planes(const PlaneGroup& second, PlaneGroup* out, const Vec4& band_plane);
// The seven cull planes of a band in its local space: the view's four side
// planes, near and far, and the reversed band plane.
void env_band_local_planes(const ViewRecord& view, const Mat34& band, const Vec4& band_plane, PlaneGroup out[2]);
// True when the point's distance to each of the seven planes is below
// `margin`.
bool env_inside_planes(const PlaneGroup planes[2], const Vec4& point, float margin);
