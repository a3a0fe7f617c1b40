/*
 * Fills the constant blocks of the open sky: two sky bodies, a lens flare, a sprite field, and the
 * numbers for atmosphere, presets, colour correction and probe tints. The blocks are independent
 * and hold no pointers to one another. Their initialisers are positional, so inserting or swapping
 * a field in a struct silently shifts the floats after it. The sun, the moon and the sprite field
 * repeat the same horizon height of 34, which has to be changed in all three.
 */
#include "data_tables/env/open_sky_tables.h"

// size, spin range, distance, direction A, direction B, arc divisor,
// horizon, disc colour, glow scale, glow colour, glow offset.
const SkyBodyParams kOpenSkySun = {0.02f,       -3.1415927f, 3.1415927f, 520.0f, {-0.1745329f, -0.4363323f, 0.0f},
                                   {-0.1745329f, -0.4363323f, 0.0f},      1.0f,   34.0f,
                                   0xFFFFFFFFu, 2.0f,        0x1E000000u, -1.0f};
// Half-size grows with distance: 0.04 x 510 = 20.4, against 0.02 x 520 = 10.4 for the sun, and the
// glow is 3 x 20.4 = 61.2. Unlike the sun, whose two directions are equal with a zero cone, the
// moon has two different directions, each with a cone of 2 degrees half-angle.
const SkyBodyParams kOpenSkyMoon = {0.04f,       -3.1415927f, 3.1415927f, 510.0f, {-1.029744f, 3.036873f, 0.03490658f},
                                    {0.122173f, 0.2094395f, 0.03490658f}, 1.0f,   34.0f,
                                    0xFFFFFFFFu, 3.0f,        0x41320A00u, 1.0f};

// Opaque grey, 155 in each colour channel.
const SunFlareCore kSunFlareCore = {0xFF9B9B9Bu, 0.3f, 0.4f, 0.6f};

// position, size, hue, saturation, layer flag, atlas cell.
const SunFlareSet kSunFlareSet = {2, 2, 1.2f, 0.35f,
                                  {{-1.4f, 0.28f, 0.0f, 0.3f, 1, 1},
                                   {-1.5f, 0.7f, 0.0f, 0.3f, 1, 1},
                                   {-1.3f, 0.1f, 0.0f, 1.0f, 0, 2},
                                   {-0.51f, 0.05f, -2.268928f, 0.6f, 0, 1},
                                   {-0.45f, 0.17f, -3.1415927f, 0.7f, 0, 1},
                                   {-0.41f, 0.08f, 2.792527f, 0.8f, 0, 1},
                                   {-0.2f, 0.05f, 0.0f, 1.0f, 0, 1},
                                   {-0.01f, 0.01f, 0.0f, 1.0f, 0, 0},
                                   {0.27f, 0.03f, 0.0f, 1.0f, 0, 0},
                                   {0.41f, 0.1f, 0.0f, 1.0f, 0, 1},
                                   {0.45f, 0.17f, -0.6806784f, 1.0f, 0, 2},
                                   {0.47f, 0.06f, 0.2443461f, 1.0f, 0, 1},
                                   {0.65f, 0.08f, -0.6981317f, 0.9f, 0, 1},
                                   {0.67f, 0.06f, -0.6981317f, 0.8f, 0, 0},
                                   {1.0f, 0.28f, 0.0f, 1.0f, 1, 2},
                                   {1.31f, 0.58f, 0.0f, 0.5f, 1, 3}}};

// The y scale of 0.15 flattens the shell: a radius of 400 reaches only 60 along y before the
// offset of 18.
const SpriteFieldParams kOpenSkySprites = {
    360.0f, 400.0f, -1.0f, 1.0f, {0, 1, 0}, {0, 18, 0}, {1, 0.15f, 1}, 6.0f, 10.0f, 0.8f, 1.2f, 200, 255, 100, 255,
    50.0f,  50.0f,  120.0f, 80.0f, 120.0f, 34.0f, 100, 12, 5.0f, 0.5f, 1.0f};

// Elements 4 and 5 are the same by day and by night.
const float kOpenSkyAtmosphereDay[kAtmosphereCoefficients] = {0.0095f, 0.0025f, 25.0f, -0.95f, 0.035f,
                                                              0.0f,    0.45f,   0.75f, 0.59f,  0.475f};
const float kOpenSkyAtmosphereNight[kAtmosphereCoefficients] = {0.0065f, 0.0035f, 7.0f,  -0.82f, 0.035f,
                                                                0.0f,    0.35f,   0.42f, 0.44f,  0.575f};

//                                             0  1  2  3  4  5  6  7   8   9  10     11    12    13 14
const float kOpenSkyPresetBase[kSkyPresetValues] = {0, 0, 0, 0, 0, 0, 0, 20, 20, 1, 0.23f, 0.2f, 0.31f, 0, 12,
                                                    0.8f, 0.5f, 0.5f, 0, 0, 0, 0, 0, 0.2f, 0.4f, 3, 0};
// Differs from the base at elements 10-12, 14-17, 19-21 and 23-25; the second line of values
// starts at element 15.
const float kOpenSkyPresetDay[kSkyPresetValues] = {0, 0, 0, 0, 0, 0, 0, 20, 20, 1, 0.18f, 0.24f, 0.61f, 0, 15,
                                                   1, 1, 1, 0, 0.06f, 0.08f, 0.19f, 0, 0.5f, 1, 2.5f, 0};
// Unlike the day preset, this one also sets elements 0 and 1, and it keeps the base's 0.4 at
// element 24.
const float kOpenSkyPresetDusk[kSkyPresetValues] = {0.25f, 0.1f, 0, 0, 0, 0, 0, 20, 20, 1, 0.25f, 0.16f, 0.1f, 0, 10,
                                                    1, 1, 1, 0, 0.22f, 0.15f, 0.07f, 0, 0.15f, 0.4f, 4, 0};

// The first factor stays at 1; from row to row the second falls while saturation rises.
const OpenSkyGrade kOpenSkyGrades[3] = {{1.0f, 1.4f, 0.75f}, {1.0f, 1.2f, 1.0f}, {1.0f, 0.8f, 1.2f}};

// Sample angles are 30, 10 or 4 degrees in radians. The seventh row differs from the two before it
// only in its saturation of 3.
const OpenSkyProbeTint kOpenSkyProbeTints[8] = {
    {0.5235988f, 0, 1, {0.5f, 0.5f, 0.7f}},  {0.5235988f, 0, 1, {0.15f, 0.05f, 1.0f}},
    {0.1745329f, 0, 1, {0.5f, 0.5f, 0.5f}},  {0.06981317f, 0, 1, {1, 1, 1}},
    {0.1745329f, 0, 1, {1, 1, 1}},           {0.1745329f, 0, 1, {1, 1, 1}},
    {0.1745329f, 0, 3, {1, 1, 1}},           {0.06981317f, 0, 1, {1.5f, 1.5f, 1.5f}},
};
