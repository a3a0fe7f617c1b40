// The play's flash sprites: the power window's flash at the ship's lane and
// the timed tone's beat flash. Each is computed first (tests read it), then
// pushed as a camera-facing sprite command. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"

struct FlashSprite {
  Vec4 position;  // the playfield's plane, z 0
  float size;
  uint32_t colour;  // ARGB
  uint8_t texture;  // 0 the tinted flash, 1 the plain one
};

constexpr uint32_t kPowerFlashTinted = 0xff28ffffu;
constexpr uint32_t kPowerFlashPlain = 0x80ffffffu;
constexpr uint32_t kFlashSpriteLayer = 10;
constexpr float kBeatFlashPart = 0.25f;
// The flashes' textures (content/textures) and how they draw: additive
// camera-facing sprites through the general pack's sprite pair.
constexpr uint32_t kPowerFlashTintedTexture = 293;
constexpr uint32_t kPowerFlashPlainTexture = 294;
constexpr uint32_t kFlashAdditiveState = 0x24114;
uint32_t play_flash_style_word(uint32_t texture);

// The power window's flash `age` seconds after it opened, at the lane
// position: at row 0, growing with the age to 1.5 x the reach from there to
// the far corner on the lane's nearer edge after half a second; tinted
// while the colour-effects option shows.
FlashSprite play_power_flash_sprite(int32_t player, float age, float lane_position, float rows_per_second,
                                    bool colour_effects);
// The same for player 0 of the play, pushed on the flash layer.
void play_push_flash_command(float age, float lane_position);

// The tone's beat flash at display row d: on the first quarter of every
// beat, growing to 0.92 x the tube length, hue 234 at alpha 0 and
// saturation 0.7 x fade. False off the beat.
bool play_beat_flash(float distance, float rows_per_beat, float tube_length, float fade, float* size, uint32_t* colour);
