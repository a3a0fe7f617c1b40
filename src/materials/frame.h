// The frame every permutation draw routine of the mesh material kinds runs:
// the pair and its shaders once per run, then per item the mesh part, the
// material, the render state, the transform, the uniform colour and the
// draw, with change tests against the run's last values; the render state
// is reverted at the end. A routine is the frame instantiated for one
// slot's key, so that it holds only the steps the key selects (see
// mat_frame_impl.h, included by the few files that instantiate routines).
// Main thread, inside the renderer's passes.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"
#include "render/draw/items.h"

struct MeshDrawData;
struct MeshDrawRecord;
struct ShaderPackRecord;
struct ShaderPair;
struct ViewRecord;
struct ViewLighting;

// What one call of a routine keeps while it walks its items.
struct MatRun {
  const ShaderPackRecord* pack;
  const ShaderPair* pair;
  const ViewRecord* view;
  const ViewLighting* lighting;  // the lighting view when the run starts; null: none
  const MeshDrawData* last_mesh;
  int last_format;
  const void* last_material;
  uint64_t seen_words;
  uint32_t applied_word;
  bool state_applied;
  uint32_t last_mode;
  uint32_t vertex_count;
  // The feature steps' change tests; each starts at "nothing sent".
  bool specular_sent;
  float last_specular[4];
  bool lights_sent;
  uint8_t last_lights;
  int32_t last_fog_volume;  // -1 none, 0 the view's fog, k fog volume k
  Vec4 view_fog_terms;
  Vec4 fog_colour;  // the view's, for ground fog
  bool ground_sent;
  int32_t last_ground_volume;
  bool reflection_sent;
  float last_reflection[4];
  float last_offsets[4];
  const struct ShadowSliceEntry* shadow;
  const struct BonePalette* last_palette;
  // The light-colour permutations' colour test and the fabric step's five
  // vectors (ambient, sun, sheen, emissive, arguments).
  bool colour_sent;
  float last_colour[3];
  bool fabric_sent;
  float last_fabric[5][4];
};

// Uniform-colour modes a routine handles, as a bit per mode (1-4); a mode
// outside its set takes the brightness.
constexpr uint8_t mat_uniform_modes(bool ambient, bool fog_colour) {
  return uint8_t(1u << 1 | (ambient ? 1u << 2 : 0u) | (fog_colour ? 1u << 3 : 0u) | 1u << 4);
}

// The run's pair and shaders; false (nothing drawn) when the slot names no
// pair of a registered pack or no view is current.
bool mat_begin_run(MatRun* run, const DrawClassRecord* cls, uint32_t slot);
// The item's mesh part: declaration on a new format, streams and indices on
// a new part. False (the item skipped) for a format outside the table, a
// part without buffers or a stride of 0.
bool mat_bind_mesh_part(MatRun* run, const MeshDrawData& mesh);
// The material's colour map on stage 0; one without a texture object binds
// the default texture (id 1) rather than keep the last routine's.
void mat_bind_colour_map(const void* material);
// The item's render state. A flat-colour item draws without the stencil
// mark; the applied word has `clear_bits` cleared and `set_bits` set (fog
// permutations without kept alpha blend alpha apart from colour, the rim
// permutations like colour, the depth permutations overwrite), while the
// change test looks at the record's words. A change of the stencil mark
// alone is applied too.
void mat_apply_item_state(MatRun* run, const MeshDrawRecord& record, uint32_t clear_bits, uint32_t set_bits);
// VS c0-c3: view-projection x world with the part's position decode folded
// in; returns that world.
Mat34 mat_send_item_transform(const MatRun& run, const MeshDrawRecord& record);
// VS c0-c3 for a world used as it is (skinned parts decode in the shader).
void mat_send_world_transform(const MatRun& run, const Mat34& world);
// VS c12-c14: stored position -> vector to the eye, in world space.
void mat_send_eye_matrix(const MatRun& run, const Mat34& world);
// PS c20 by the item's uniform-colour mode, when it changed.
void mat_send_uniform_colour(MatRun* run, uint32_t mode, uint8_t handled_modes);
void mat_draw_item(const MatRun& run, const MeshDrawData& mesh);
// Reverts the state the run applied.
void mat_end_run(const MatRun& run);
