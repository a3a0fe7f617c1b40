// Rows of the mesh material assets and the scroll-layer override: byte
// offsets of their fields. Texture fields are 8-byte asset keys of texture
// links (zero: none); colours are RGBA8 words (byte 0 red).
#pragma once
#include <cstdint>

// Lit material (record type 47).
constexpr uint32_t kLitRowAmbientMap = 0x00;
constexpr uint32_t kLitRowColourMap = 0x08;
constexpr uint32_t kLitRowNormalMap = 0x10;
constexpr uint32_t kLitRowReflectionTexture = 0x18;
constexpr uint32_t kLitRowSpecularMap = 0x20;
constexpr uint32_t kLitRowReflectionY = 0x28;
constexpr uint32_t kLitRowReflectionZ = 0x2c;
constexpr uint32_t kLitRowReflectionX = 0x30;
constexpr uint32_t kLitRowSpecularColour = 0x34;
constexpr uint32_t kLitRowSpecularPower = 0x38;
constexpr uint32_t kLitRowReflectionMode = 0x3c;  // signed byte
constexpr uint32_t kLitMaterialRowSize = 0x3d;

// Rim-light material (record type 164).
constexpr uint32_t kRimRowAmbientMap = 0x00;
constexpr uint32_t kRimRowColourMap = 0x08;
constexpr uint32_t kRimRowNormalMap = 0x10;
constexpr uint32_t kRimRowSpecularMap = 0x18;
constexpr uint32_t kRimRowSpecularColour = 0x20;
constexpr uint32_t kRimRowSpecularPower = 0x24;
constexpr uint32_t kRimMaterialRowSize = 0x28;

// Fabric material (record type 160): a colour map and the fabric's
// parameters (floats unless named words).
constexpr uint32_t kFabricRowColourMap = 0x00;
constexpr uint32_t kFabricRowFloat08 = 0x08;
constexpr uint32_t kFabricRowSheenColour = 0x0c;
constexpr uint32_t kFabricRowSheenIntensity = 0x10;
constexpr uint32_t kFabricRowFloat14 = 0x14;
constexpr uint32_t kFabricRowWord18 = 0x18;
constexpr uint32_t kFabricRowDivisor = 0x1c;
constexpr uint32_t kFabricRowWord20 = 0x20;
constexpr uint32_t kFabricRowFloat24 = 0x24;
constexpr uint32_t kFabricRowFloat28 = 0x28;
constexpr uint32_t kFabricMaterialRowSize = 0x2c;

// Unlit-and-fog material (record type 50).
constexpr uint32_t kUnlitRowColourMap = 0x00;
constexpr uint32_t kUnlitRowColourFlag = 0x0b;  // 0: the fog colour alone
constexpr uint32_t kUnlitMaterialRowSize = 0x0c;

// Scroll-layer override (record type 103): two 40-byte rows, the second
// for layer 0, the first for layer 1. Floats at or below -1000 are unset.
constexpr uint32_t kScrollRowTexture = 0x00;
constexpr uint32_t kScrollRowArgY = 0x08;
constexpr uint32_t kScrollRowArgZ = 0x0c;
constexpr uint32_t kScrollRowArgX = 0x10;
constexpr uint32_t kScrollRowUScale = 0x14;
constexpr uint32_t kScrollRowVScale = 0x18;
constexpr uint32_t kScrollRowUSpeed = 0x1c;
constexpr uint32_t kScrollRowVSpeed = 0x20;
constexpr uint32_t kScrollOverrideRowSize = 40;
constexpr uint32_t kScrollOverrideSize = 2 * kScrollOverrideRowSize;
constexpr float kScrollRowUnset = -1000.0f;
