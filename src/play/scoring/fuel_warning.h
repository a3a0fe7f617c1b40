// The low-fuel warning: per player a smoothed warning level, 1 - fuel /
// capacity, that drives a looping alarm whose volume grows as the fuel falls
// and a look (ring around the ship, screen effect, desaturating colour
// layer) taken from a curve of six keys. The level's draw writes the target
// each frame, the in-game flow's update smooths it and keeps the sound, its
// draw queues the look. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"
#include "render/draw/geometry_builders.h"

struct PlayerLevel;

struct FuelWarning {
  float position[3];  // world position of the ship
  float level;        // smoothed
  float target;
  float velocity;
  uint32_t view_override;
  uint32_t sound;  // 0 none
  uint32_t seed;
  uint8_t reversed;
  uint8_t volume_segment;
};

struct FuelWarningBlock {
  uint16_t frame_counter;
  float prev_song_time;
  uint8_t look_segment;
  FuelWarning warnings[2];
};
extern FuelWarningBlock g_fuel_warnings;

// The look curve's three rows of four parameters at a level.
struct FuelLookRows {
  Vec4 r0, r1, r2;
};
// What the ring and the screen effect are drawn with.
struct FuelWarningLook {
  float intensity[2];
  float colour_adjust_strength;  // r0.z^2: how far from neutral the colour adjustment goes
  SpriteFrame sprite_frame;
  Vec4 colour;
};

constexpr float kFuelVolumeFloor = 0x1p-16f;
constexpr float kFuelLookVisible = 0x1p-10f;

// Song start: everything 0, no sounds.
void play_reset_fuel_warnings();
// From the level's draw: the player's target, ship position and view.
void play_write_fuel_warning(const PlayerLevel* level, float song_rows);
// The volume curve: 0 up to 0.45, 0.7096268 from 1, linear between.
float play_fuel_warning_volume(float level);
// The look curve at a level (clamped at its ends).
FuelLookRows play_fuel_look_rows(float level);
FuelWarningLook play_unpack_fuel_look(const FuelLookRows& rows);
// Once a frame: smooth both levels, start, turn, keep or stop the alarms.
void play_update_fuel_warnings();
// A warning shows while its look's first parameter exceeds 2^-10.
bool play_fuel_warning_active();
// How many warnings show; `index` takes the first that does.
int32_t play_count_fuel_warnings(int32_t* index);
// Whether an alarm handle sounds (current, not muted, looping or not ended)
// and its position, seconds.
bool play_sound_is_playing(uint32_t handle);
float play_sound_position(uint32_t handle);

constexpr uint32_t kFuelColourLayer = 2;
// Once a frame from the in-game flow's draw: releases colour layer 2, then,
// while a warning shows, sets it to the desaturating look of the strongest
// warning.
void play_draw_fuel_warnings();

struct ScreenEffectCircle;
struct ColourAdjustParams;
struct Mat44;
// The screen effect of player 0's warning: a colour adjustment (the
// warning's template blended from neutral by the look) falling off between
// two radii about the ship's projected point, in screen heights. False while
// the warning does not show or the ship is behind the camera.
bool play_fuel_screen_circle(const Mat44& view_projection, float aspect, ScreenEffectCircle* out,
                             ColourAdjustParams* adjust);
// The screen-effect operations: whether it shows, and its constants for the
// current view.
bool fx_fuel_warning_is_active();
void fx_fuel_warning_constants();

// ---- The ring around the ship ------------------------------------------------
constexpr uint32_t kFuelRingSegments = 12;
constexpr uint32_t kFuelRingVertices = 2 * kFuelRingSegments + 2;
constexpr uint32_t kFuelRingTexture = 349;
struct FuelRingVertex {  // built-in format 16
  float x, y, z;
  uint32_t uv;      // signed 16-bit u, v
  uint32_t colour;  // as the vertex stream takes it
};
// A camera-facing annulus strip about `centre` in the plane of (right, up):
// outer and inner point per step, the first pair again at the end; texture
// coordinates 0.5 x direction + 0.5 (the inner point scaled in), turned by
// `turn` radians.
void play_fuel_ring_vertices(const Vec4& centre, const Vec4& right, const Vec4& up, float inner, float outer,
                             float turn, uint32_t argb, FuelRingVertex out[kFuelRingVertices]);
// Queues the three ring passes at the warning's centre (the midpoint when
// both players warn): two on draw layer 9, one on layer 12.
void play_queue_fuel_ring_passes();
