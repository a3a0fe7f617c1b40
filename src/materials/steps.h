// The feature steps of the permutation draw routines: what the lit kinds'
// shaders read beyond the frame (sun, specular, point lights, normal and eye
// matrices, fog and ground volumes, reflection, ambient map, shadow map and
// the skinned parts' palette). Each works on the run's MatRun, whose change
// tests start from "nothing sent" at every run, so a run's first item never
// draws with another routine's constants. Main thread, inside a routine.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"

struct DrawItem;
struct MatRun;
struct MatSurface;
struct MatLitInstance;
struct MeshDrawData;
struct MeshDrawRecord;
struct PointLightFrame;
struct ColourVolumeArray;
struct PriorityVolumeArray;
struct ShadowSliceEntry;

// Registers of the steps (pixel and vertex constants, sampler stages).
namespace matreg {
constexpr uint32_t kVsNormalWorld = 4;    // c4-c6
constexpr uint32_t kVsNormalView = 15;    // c15-c17
constexpr uint32_t kVsSunDirection = 18;  // world, normal-mapped
constexpr uint32_t kVsMeshScale = 22;     // c22 scale, c23 offset
constexpr uint32_t kVsGroundPlane = 24;
constexpr uint32_t kVsShadowMatrix = 25;  // c25-c27
constexpr uint32_t kVsBones = 32;         // c32-c223
constexpr uint32_t kPsSpecular = 10;
constexpr uint32_t kPsRimArgs = 11;  // c11, c12
constexpr uint32_t kPsFabric = 17;   // c17-c19: sheen, emissive, arguments
constexpr uint32_t kPsGroundFogDelta = 11;
constexpr uint32_t kPsSunDirection = 13;
constexpr uint32_t kPsSunColour = 14;
constexpr uint32_t kPsAmbient = 15;
constexpr uint32_t kPsReflectArgs = 17;
constexpr uint32_t kPsReflectLuminance = 18;
constexpr uint32_t kPsReflectUv = 19;
constexpr uint32_t kPsGroundLight = 21;
constexpr uint32_t kPsShadowArgs = 25;
constexpr uint32_t kPsLightColourArgs = 25;  // the light-colour map's, in keys without shadow
constexpr uint32_t kVsPrevClip = 7;        // c7-c10
constexpr uint32_t kVsPowerCode = 18;
constexpr uint32_t kVsInvFar = 224;
constexpr uint32_t kPsLightRecipRadius = 43;  // c43, c44
constexpr uint32_t kPsLights = 45;            // two per light
constexpr uint32_t kStageNormalMap = 1, kStageSpecularMap = 2, kStageShadow = 3, kStageReflection = 4,
                   kStageSunRamp = 5, kStageAmbient = 6;
constexpr uint32_t kStageLightColourMap = 3;
}  // namespace matreg

// Sun, once per run: ambient, colour and the direction towards the sun in
// the form the key fixes (view space with point lights, VS c18 with a
// normal map, else PS c13).
// The colours come from row 0 of the lighting view, or row 1 (the rim-light
// kind's own ambient and sun colours).
enum MatSunForm : uint8_t { MAT_SUN_WORLD_PS, MAT_SUN_WORLD_VS, MAT_SUN_VIEW };
constexpr uint32_t kMatLitColourRow = 0, kMatRimColourRow = 1;
void mat_send_sun(const MatRun& run, MatSunForm form, uint32_t colour_row);
// The direction towards the sun alone (the fabric kind sends its colours
// per material).
void mat_send_sun_direction(const MatRun& run, MatSunForm form);
// The specular constant of a new material: sent when any of its four lanes
// differs by more than 1/256 from what the run last sent.
bool mat_test_specular(MatRun* run, const MatSurface& matrix);
void mat_send_specular(const MatSurface& matrix);
// Stage 2: the material's specular map; none unbinds the stage.
void mat_bind_specular_map(const MatSurface& matrix);
// Stage 1: the material's normal map (the default texture when it has none).
void mat_bind_normal_map(const MatSurface& matrix);
// The normal matrix of W' in the routine's lighting space, with the eye
// matrix in the order that space sends them.
void mat_send_normal_and_eye(const MatRun& run, const Mat34& world, bool view_space);
// Point lights: the item's set of `frame`, n lights for the routine.
void mat_send_point_lights(MatRun* run, const PointLightFrame* frame, uint32_t value, uint8_t selection);
// Fog colour and terms, once per run; the fog alpha is 0 for the emissive
// colour-map alpha keys.
void mat_send_view_fog(MatRun* run, bool first_takes_fog, float fog_alpha);
// Ground volume of the item (1-based index); PS c21 when `light` (every
// ground permutation but the uniform ground-fog one), PS c11 with `fog`.
void mat_send_ground_volume(MatRun* run, const ColourVolumeArray* volumes, uint32_t index, const Mat34& world,
                            bool light, bool fog);
// The item's fog terms: the view's, a fog volume's or none.
void mat_send_fog_volume(MatRun* run, const PriorityVolumeArray* volumes, bool takes_fog, uint32_t index);
// Reflection parameters of a new material: cube map (own texture) or
// layered (scroll layer), sent with their map on a change.
void mat_send_cube_reflection(MatRun* run, const MatLitInstance& matrix);
void mat_send_layered_reflection(MatRun* run, const MatLitInstance& matrix, bool specular_map);
// The reflection parameters of an instance with (or without, null) a layer.
struct ScrollLayer;
void mat_reflection_params(float out[4], const MatLitInstance& matrix, const ScrollLayer* layer, float scale);
// Stage 6: the material's ambient map.
void mat_bind_ambient_map(const MatSurface& matrix);
// Shadow map, once per run: the current slice's map (a map that reads 1.0,
// lit, when there is none), its border and PS c25. Per item VS c25-c27.
void mat_bind_shadow_map(MatRun* run, const ShadowSliceEntry* entry);
void mat_send_shadow_matrix(const MatRun& run, const Mat34& world);
// Releases the lit shadow map now (it also goes with the device by itself).
void mat_release_step_textures();
// Skinned parts: VS c22-c23 on a new part; the palette from VS c32 on a new
// palette. False when the palette holds more bones than the constants take
// (the item is not drawn).
void mat_send_mesh_decode(const MeshDrawData& mesh);
bool mat_send_palette(MatRun* run, const MeshDrawRecord& record);
