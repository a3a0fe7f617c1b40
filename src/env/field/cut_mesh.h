// The projected-picture sky as an environment kind owns it: the cut sphere
// of a sky set turned into vertex and index buffers (16-bit local indices
// per panel), each panel's colour and scrolling, the slow spin, and one draw
// command per panel plus one mesh record for the background each frame.
// Also the drawing helpers other scenery shares: the scaled spin matrix, the
// mesh draw record, the model draw command and an indexed draw. Main thread
// only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"
#include "data_tables/env/cut_mesh_tables.h"
#include "env/field/cut_mesh_cut.h"
#include "platform/gpu/gpu.h"
#include "render/draw/records.h"

struct GpuBuffer;
struct LoadMaskArrays;
struct ShaderPair;

constexpr uint32_t kCutPanelVertexBytes = 20;      // x, y, z, u, v
constexpr uint32_t kCutBackgroundVertexBytes = 12;  // x, y, z
constexpr uint32_t kCutBackgroundPair = 14;         // ProShade pair of the background
constexpr uint32_t kCutFirstPanelPair = 15;         // ProShade pair of panel pass 0
constexpr uint32_t kCutSkyStage = 1;                // sampler of the set's background cube
constexpr uint32_t kCutBackgroundFormat = 8;
constexpr uint32_t kCutPanelFormat = 14;
constexpr uint32_t kCutLooksSeedMix = 0x41fb4d7a;

// One placed panel as it draws.
struct CutPanelDraw {
  GpuBuffer* vertices;
  GpuBuffer* indices;
  uint32_t index_count;
  float colour[3][3];  // hue, saturation and value as a colour matrix (rows)
  uint16_t texture;    // key index of the picture
  uint8_t pass;        // category, plus 3 when animated
  Vec4 sphere;         // centre and radius
  Vec4 box_centre;
  Vec4 box_half;
  Vec4 animation[2];  // (tile u, tile v, scroll u, scroll v), (d, -d, 0, 1)
  uint16_t animation_texture;  // 0: still
  float speed_u, speed_v;
};

struct CutMesh {
  float start_angle;
  float time;
  const CutMeshConfig* config;
  const CutMeshSet* set;
  uint8_t part_count;
  const CutMeshPart* parts;
  float* ranges;  // part_count x 10 floats in the bump arena
  uint32_t seed;
  GpuBuffer* background_vertices;
  GpuBuffer* background_indices;
  uint32_t background_index_count;
  CutPanelDraw panels[kCutPanelCapacity];
  uint32_t panel_count;
  bool listening;  // registered as a device-event listener
};

// The sky set of an index read from a record (kind 91 names its own); null
// for an index outside the table, and such a kind makes no sky.
const CutMeshSet* env_cut_mesh_set(uint32_t index);

// Stores the config and set, compiles the parts' ranges into the bump arena
// and listens to device events (once, however often it is called).
void env_cut_mesh_create(const CutMeshConfig* config, CutMesh* mesh, const CutMeshSet* set);
// New start angle and seed, the time, then a build.
void env_cut_mesh_reset(CutMesh* mesh, float time, uint32_t seed);
// Device going: buffers released; device usable: built again.
void env_cut_mesh_device_event(int event, void* mesh);
// Returns every buffer to the renderer's pools; the panel count becomes 0.
void env_cut_mesh_release(CutMesh* mesh);
// Release, then stop listening to device events (the kind's stop).
void env_cut_mesh_stop(CutMesh* mesh);
// Cuts the sphere and makes the buffers, colours and animations.
void env_cut_mesh_build(CutMesh* mesh);
// The time and the scroll offsets of the animated panels.
void env_cut_mesh_update(CutMesh* mesh, float time);
// Queues the panels (function commands) and the background (a mesh record)
// into `layer`, with the spin applied to `world`.
void env_cut_mesh_draw(CutMesh* mesh, DrawLayer* layer, uint8_t order, const Mat34& world, float visibility);
// ORs the load bit of `level` (1 << (level + 1), 0x7ffffff for -1) into the
// rows of the set's background and pictures; returns the bit, 0 for a set
// index outside the table.
uint32_t env_cut_mesh_mark_preloads(uint32_t set_index, LoadMaskArrays* masks, int32_t level);
// The 64-bit asset key of a built-in texture id (the program's key tables);
// 0 for an id outside them.
uint64_t env_builtin_texture_key(uint32_t id);
// The vertex declarations of the background's and the panels' pairs.
void env_cut_prepare_declarations();

// out = m x (scale x the turn about the vertical axis by start + rate x time,
// wrapped to [-pi, pi]).
void env_spin_matrix(Mat34* out, float start_angle, float time, float scale, float rate, const Mat34& matrix);


// A model draw command: a posed model entry to be drawn by the model chain.
struct alignas(16) EnvModelCommand {
  DrawRecord header;  // kind 6 for an entry without a variant (second byte 0xff), else 22
  Vec4 sphere;
  Mat34 world;
  uint32_t words[2];
  uint8_t value;
  uint16_t entry;  // the entry's first 16 bits
  void* pointer;
  uint32_t word;
};
// Appended to `chain` (the model chain of a draw list); null when the
// region is full or there is no entry.
EnvModelCommand* env_push_model_command(const uint8_t* entry, const Vec4& sphere, DrawRecordList* chain,
                                        uint8_t order, uint32_t word0, uint32_t word1, uint8_t value, void* pointer,
                                        uint32_t word, const Mat34& world);

// Sets the index buffer and draws an indexed triangle list from vertex 0.
void env_draw_indexed(const GpuBuffer* indices, uint32_t primitive_count, uint32_t vertex_count);

// The draw functions of a panel command and of the background record.
int env_cut_panel_draw(const ShaderPair* pair, GpuVertexDecl* decl, uint32_t lo, uint32_t hi, void* data);
void env_cut_background_draw(const ShaderPair* pair, const Mat34* world, uint32_t lo, uint32_t hi, void* data);

// What a panel command carries to its draw function.
struct CutPanelDrawData {
  const CutPanelDraw* panel;
  const CutMeshConfig* config;
  const CutMeshSet* set;
  float visibility;
  Mat34 world;
};
// The panel's pixel constants: colour matrix rows (c12-c14), tint (c19) and
// luminance key (c20).
void env_cut_panel_constants(const CutPanelDrawData& data, Vec4 out[5]);
