// The feature words of the renderer's own shader families, in the order of
// their packs' permutation ids: pair i of a pack has the word of entry i.
#pragma once
#include <cstdint>

constexpr uint32_t kResampleFeatureCount = 64;
// Bits 0-4 are the filter mode.
extern const uint32_t kResampleFeatures[kResampleFeatureCount];
// Planet: 0-3 the sky bodies' pairs, 4-6 the planet caps (bit 15).
constexpr uint32_t kPlanetFeatureCount = 7;
extern const uint32_t kPlanetFeatures[kPlanetFeatureCount];
