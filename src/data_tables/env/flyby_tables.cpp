/*
 * Supplies the constants for a stream of models flying past the camera. kFlybyParams is the way
 * in: it carries the motion and spawn values, and points at the model table and the trail pairs
 * with their counts. Burst slots are copied into the model entries, two per entry. The model
 * weights add up to 16.
 */
#include "data_tables/env/flyby_tables.h"

namespace {

constexpr FlybyBurstSlot kNoBurst{};
// Jitter is relative to the period, so 0.3 x 4 gives 1.2. The second model's trail repeats this
// position and direction, so change both together.
constexpr FlybyBurstSlot kWingBurst{4, 0.3f, 0.4f, 0.8f, 0.05f, {-1.229f, -0.321f, -2.458f}, {0.866025f, 0, -0.5f}};
constexpr FlybyBurstSlot kUpperBurst{8, 0.6f, 0.4f, 0.8f, 0.05f, {0.549f, 4.827f, 2.01f}, {1, 0, 0}};
constexpr FlybyBurstSlot kLowerBurst{8, 0.6f, 0.4f, 0.8f, 0.05f, {-0.419f, -4.458f, -3.536f}, {0.953969f, 0, -0.299907f}};

}  // namespace

// name hash, weight, base scale, lod1, lod2, bursts, trail chance, trail attach.
const FlybyModelEntry kFlybyModelTable[kFlybyModels] = {
    {0x4039a816u, 1, 0.5f, 1, 1.1f, {kNoBurst, kNoBurst}, 0, {0, 0, 0}, {0, 0, 0}},
    {0x403a3477u, 1, 1, 1.5f, 1.6f, {kWingBurst, kNoBurst}, 0.1f, {-1.229f, -0.321f, -2.458f}, {0.866025f, 0, -0.5f}},
    {0x403ac0d8u, 2, 0.5f, 0.8f, 0.8f, {kUpperBurst, kLowerBurst}, 0, {0, 0, 0}, {0, 0, 0}},
    {0x403b4d39u, 0.5f, 0.5f, 0.8f, 1, {kNoBurst, kNoBurst}, 0, {0, 0, 0}, {0, 0, 0}},
    {0x403bd99au, 0.5f, 0.5f, 0.7f, 0.8f, {kNoBurst, kNoBurst}, 0, {0, 0, 0}, {0, 0, 0}},
    {0x403c65fbu, 2, 1, 0.9f, 1, {kNoBurst, kNoBurst}, 0, {0, 0, 0}, {0, 0, 0}},
    {0x403cf25cu, 2, 1, 1, 1, {kNoBurst, kNoBurst}, 0, {0, 0, 0}, {0, 0, 0}},
    {0x7626d4b7u, 1, 1, 1, 1, {kNoBurst, kNoBurst}, 0, {0, 0, 0}, {0, 0, 0}},
    {0x76276118u, 1, 1, 1, 1, {kNoBurst, kNoBurst}, 0, {0, 0, 0}, {0, 0, 0}},
    {0x7627ed79u, 1, 0.75f, 1, 1, {kNoBurst, kNoBurst}, 0, {0, 0, 0}, {0, 0, 0}},
    {0x762879dau, 1, 1.25f, 1, 1, {kNoBurst, kNoBurst}, 0, {0, 0, 0}, {0, 0, 0}},
    {0x7629063bu, 1, 1, 1, 1, {kNoBurst, kNoBurst}, 0, {0, 0, 0}, {0, 0, 0}},
    {0x7629929cu, 1, 0.5f, 1.1f, 1.2f, {kNoBurst, kNoBurst}, 0, {0, 0, 0}, {0, 0, 0}},
    {0x762a1efdu, 1, 0.5f, 1.1f, 1.2f, {kNoBurst, kNoBurst}, 0, {0, 0, 0}, {0, 0, 0}},
};

// Both rows hold the same values, so only their index tells the pairs apart.
const FlybyTrailPair kFlybyTrailPairTable[kFlybyTrailPairs] = {
    {1, {13, 13}, {126, 127}},
    {1, {13, 13}, {126, 127}},
};

// At 120 units per second, a lifetime of 4 seconds covers 480 units.
const FlybyParams kFlybyParams = {
    50, 120, 120, 4, 0.01f, 0.349066f, 1.0472f, 1, 3, 0.75f, 1.25f, 0.1f, {0, 0, 0},
    40, kFlybyModels, 0.1f, 0.05f, kFlybyModelTable, kFlybyTrailPairs, kFlybyTrailPairTable,
};
