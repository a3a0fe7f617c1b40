// Slot-to-pair tables of the mesh material kinds: one byte per permutation
// slot, the index of the mesh pack's pair that the slot draws with.
#pragma once
#include <cstdint>

constexpr uint32_t kLitSlotCount = 192;
constexpr uint32_t kUnlitSlotCount = 16;
constexpr uint32_t kRimSlotCount = 26;
constexpr uint32_t kFabricSlotCount = 8;

extern const uint8_t kLitSlotPairs[kLitSlotCount];
extern const uint8_t kUnlitSlotPairs[kUnlitSlotCount];
extern const uint8_t kRimSlotPairs[kRimSlotCount];
extern const uint8_t kFabricSlotPairs[kFabricSlotCount];
