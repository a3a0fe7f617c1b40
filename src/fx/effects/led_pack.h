// The LED boards' shader family: its registration into pack slot 7 at
// start-up, its six flag words and the filter that picks permutations by
// them. The boards draw with it; main thread only.
#pragma once
#include <cstdint>

struct ShaderFamilyData;
// Built from content/shaders/ledshade.
extern const ShaderFamilyData kLedShadeShaderFamily;

constexpr uint32_t kLedPackSlot = 7;
constexpr uint32_t kLedShadeFamilyHash = 0x71a1acfa;
constexpr uint32_t kLedPairCount = 6;
// A pair whose flag word lacks this bit is not a board pair: its tag's low
// byte is set to kLedPairUnused.
constexpr uint32_t kLedBoardFlag = 0x40;
constexpr uint8_t kLedPairUnused = 255;

// Keeps the pair ids whose flag words match the include and exclude masks.
int fx_filter_led_permutations(uint8_t* ids, int count, const uint32_t* args);
// Registers the family unless slot 7 holds a pack, then marks the pairs that
// are not board pairs. False, with nothing set up, when the slot stays empty
// (the pack was refused).
bool fx_register_fsfg_shader_pack();
// The same for a given family (tests give a damaged one).
bool fx_register_led_family(const ShaderFamilyData& family);
