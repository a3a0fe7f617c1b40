// The feature words of the renderer's own shader families, in the order of
// their packs' permutation ids: pair i of a pack has the word of entry i.
#pragma once
#include <cstdint>

constexpr uint32_t kResampleFeatureCount = 64;
// Bits 0-4 are the filter mode.
extern const uint32_t kResampleFeatures[kResampleFeatureCount];
constexpr uint32_t kPlanetFeatureCount = 4;
extern const uint32_t kPlanetFeatures[kPlanetFeatureCount];
