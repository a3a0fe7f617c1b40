// The eight built-in background descriptions, one row each.
#include "env/kinds/mesh_background.h"

namespace {

// The main view before the world scale: near, far, and the far range.
const FrameParams kMeshBgView = {0.125f, 96.0f, 64.0f, 2048.0f, 0u, 0u, 0.125f, 64.0f};
// Two cascades, a 1024 atlas, 64 units before the world scale.
const ShadowSettings kMeshBgShadow = {0x10, 2, 1, 1024, 64.0f, 64.0f, 0.75f, {0.0f, 0.0f, 0.0f},
                                      1.0f / 1024.0f, 2.0f, {1.0f / 32768.0f, 0.4f, 1.0f, 0.25f, 1.0f}};
// The camera before the scene takes it: angles, then the position.
const Vec4 kMeshBgStartPose[2] = {{0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 2.0f, -10.0f, 1.0f}};
const BgSceneSettings kMeshBgSceneSettings = {0x5EED0091u, 0, nullptr, {0xFFFFFFFFu, 0xFFFFFFFFu},
                                              nullptr,     nullptr, false};
constexpr PeakMeterParams kMeshBgMeter = {0x60, 10, 1.0f / 720.0f};
// The station's lamps: the hub's and the wheel's warm lamps beat with one
// music value, the docked pods' blue beacons with another.
const SceneLightSlot kStationLightSlots[2] = {{{1.0f, 0.78f, 0.45f}, 0.0f, {0x20, 10, 1.0f / 720.0f}},
                                              {{0.45f, 0.8f, 1.0f}, 0.0f, {0x40, 6, 1.0f / 480.0f}}};
const BgSceneSettings kStationSceneSettings = {0x5EED0091u, 2,       kStationLightSlots, {0xFFFFFFFFu, 0xFFFFFFFFu},
                                              nullptr,     nullptr, false};
constexpr uint16_t kLinearFog = GFX_FOG_LINEAR;
constexpr float kNone = kNoShipTimeOffset;

}  // namespace

// hash, shadow, tint, second fog, grading, scale, scene, view, shadow, sun follows, pieces, sun start, sun end,
// path-object scale, meter, fog {kind, colour, near, far}, start pose, settings, ship offset
const BackgroundDesc kBackgroundDescTable[kBackgroundDescs] = {
    {0x1d145dc0u, 1, 1, 1, 340, 8.0f, "mining_station/Mining_Station", &kMeshBgView, &kMeshBgShadow, 0, 0, 0.0f, 0.0f, 390.0f, kMeshBgMeter, {kLinearFog, {0.094f, 0.071f, 0.035f, 1.0f}, 20.0f, 768.0f}, kMeshBgStartPose, &kMeshBgSceneSettings, kNone},
    {0x6b09c8d7u, 1, 1, 1, 346, 100.0f, "Circuit/Circuit_Level", &kMeshBgView, &kMeshBgShadow, 1, 2, 0.2617994f, -1.3962634f, 390.0f, kMeshBgMeter, {kLinearFog, {0.094f, 0.071f, 0.035f, 1.0f}, 20.0f, 250.0f}, kMeshBgStartPose, &kMeshBgSceneSettings, kNone},
    {0x21280e30u, 1, 1, 0, 343, 4.0f, "Singularity/Singularity", &kMeshBgView, &kMeshBgShadow, 0, 2, 0.0f, 0.0f, 390.0f, kMeshBgMeter, {kLinearFog, {0.0f, 0.2f, 0.6f, 1.0f}, 10.0f, 300.0f}, kMeshBgStartPose, &kMeshBgSceneSettings, kNone},
    {0x77971c12u, 1, 1, 0, 341, 6.0f, "BeamBoss/BeamBossBackground", &kMeshBgView, &kMeshBgShadow, 0, 3, 0.0f, 0.0f, 390.0f, kMeshBgMeter, {kLinearFog, {0.094f, 0.071f, 0.035f, 1.0f}, 20.0f, 768.0f}, kMeshBgStartPose, &kMeshBgSceneSettings, kNone},
    {0x1e7efc3au, 1, 1, 1, 342, 16.0f, "1950sSciFi/1950sSciFi", &kMeshBgView, &kMeshBgShadow, 0, 4, 0.0f, 0.0f, 390.0f, kMeshBgMeter, {kLinearFog, {0.094f, 0.071f, 0.035f, 1.0f}, 20.0f, 768.0f}, kMeshBgStartPose, &kMeshBgSceneSettings, kNone},
    {0x6056d288u, 1, 1, 1, 345, 24.0f, "SpaceSubway/SpaceSubway", &kMeshBgView, &kMeshBgShadow, 0, 4, 0.0f, 0.0f, 390.0f, kMeshBgMeter, {kLinearFog, {0.094f, 0.071f, 0.035f, 1.0f}, 20.0f, 768.0f}, kMeshBgStartPose, &kMeshBgSceneSettings, 24.0f},
    {0x6fbb86f8u, 1, 1, 1, 339, 24.0f, "Industrial/Industrial", &kMeshBgView, &kMeshBgShadow, 1, 0, 1.1344640f, 0.0f, 390.0f, kMeshBgMeter, {kLinearFog, {0.094f, 0.071f, 0.035f, 1.0f}, 20.0f, 768.0f}, kMeshBgStartPose, &kMeshBgSceneSettings, 24.0f},
    {0x1288e014u, 1, 1, 0, 344, 12.0f, "Space_Station/Space_Station", &kMeshBgView, &kMeshBgShadow, 0, 0, 0.0f, 0.0f, 390.0f, kMeshBgMeter, {kLinearFog, {0.094f, 0.071f, 0.035f, 1.0f}, 20.0f, 768.0f}, kMeshBgStartPose, &kStationSceneSettings, kNone},
};

const BackgroundDesc* env_find_background_desc(uint32_t background_hash) {
  for (const BackgroundDesc& d : kBackgroundDescTable)
    if (d.name_hash == background_hash) return &d;
  return &kBackgroundDescTable[0];
}
