/*
 * Supplies the constant data of two scatter spheres, the open sky's and the turning world's. Each
 * parameter block points at either a music block or a light list, and a model slot may point at an
 * animation record, so those targets are defined ahead of what uses them. The band position, 0 to
 * 5, ties a block's bands to the six weights in each slot: reordering bands means reordering every
 * weight list too. The initialisers are positional, so a field added inside a header struct shifts
 * the values after it.
 */
#include "data_tables/env/sphere_tables.h"

namespace {
// Namespace half of every model key in both slot tables. The open sky's slots all leave the name
// half at 0, so only their position and sizes tell them apart.
constexpr uint32_t kSphereModelSpace = 0x35C54A4Au;
}  // namespace

// The offset range is symmetric about 0. The mask 0x31 sets bits 0, 4 and 5, and the fall
// acceleration is 1/360.
const ScatterMusicParams kOpenSkySphereMusic = {0.6f, 1.0f, -0.05f, 0.05f, {0x31u, 15, 0.002777778f}};

// Lanes, lights, cell length, reach, centre, spread, jitter, V0 to V11.
const ScatterSphereParams kOpenSkySphere = {
    3, 247, 1000.0f, {0, 0, 0}, {0, -1, 0}, -45.0f, 0.25f,
    0, 0, {0, 0, 0}, 10.0f, 20.0f, 5.0f, 0.0f, 1.0f, 0.5f,
    {-0.1745329f, 0.1745329f, 0.2268928f}, &kOpenSkySphereMusic, nullptr,
    1, 2, {7.5f, 10.0f}, {15.0f, 20.0f}, 1.0f, 0.25f, {1, 1, 1}, {0.2f, 0.9f, 0.1f},
    1.0f, 0.5f, {2, 5}, {20, 100}, {0.5f, 1.0f},
    0, 0, 0, 30.0f, 220.0f, 9.0f, 1.5f, 1.0f, 0.1f, {1.5f, 1, 1}, {0.2f, 0, 0.2f},
    2.0f, 2.0f, 1000.0f, 0.0f,
    {
        {2, -1, -1, -1, -1, 15, 3, -1, {0.8f, -1, 0.5f, 0.8f, 0.5f, -1, -1, -1, 2, 0, 15, 2.5f}},
        {4, -1, -1, -1, -1, -13, 9, -1, {1, -1, 1, 1, 1, -1, -1, -1, 0, 0, -1, -1}},
        {4, -1, -1, -1, -1, -53, -1, -1, {1, -1, 1.25f, 1, 1.25f, -1, -1, -1, 1, 0, -1, -1}},
        {4, -1, -1, -1, -1, -93, -1, -1, {1, -1, 1.5f, 1, 1.5f, -1, -1, -1, 2, 0, -1, -1}},
        {4, -1, -1, -1, -1, -135, 13, -1, {1, -1, 1.5f, 1.2f, 1.5f, -1, 0.3f, -1, 2, 0, -1, -1}},
        {4, -1, -1, -1, -1, -187, 16, -1, {1, -1, 1.5f, 1.2f, 1.5f, -1, 0.3f, -1, 2, 0, -1, -1}},
    },
};

// Footprint, size base and range, x y z bases and ranges, weights of bands
// 0-5, animation.
const ScatterModelSlot kOpenSkySphereSlots[kOpenSkySphereModels] = {
    {kSphereModelSpace, 0, 1.0f, 1, 0, {0.75f, 1, 0.75f}, {0, 0, 0}, {30, 30, 60, 100, 100, 100}, -1, nullptr},
    {kSphereModelSpace, 0, 3.0f, 1, 0, {0.7f, 0.85f, 0.7f}, {0, 0, 0}, {20, 20, 40, 60, 60, 60}, -1, nullptr},
    {kSphereModelSpace, 0, 1.0f, 1, 0, {1.5f, 1, 1.5f}, {0, 0, 0}, {5, 5, 5, 5, 5, 5}, -1, nullptr},
    {kSphereModelSpace, 0, 0.75f, 1, 0, {2.25f, 1.05f, 2.25f}, {0, 0, 0}, {3, 3, 3, 3, 3, 3}, -1, nullptr},
    {kSphereModelSpace, 0, 0.75f, 1, 0, {1.5f, 1, 1.5f}, {0, 0, 0}, {4, 4, 4, 4, 4, 4}, -1, nullptr},
    {kSphereModelSpace, 0, 0.5f, 1, 0, {1, 1, 1}, {0, 0, 0}, {8, 8, 8, 8, 8, 8}, -1, nullptr},
    {kSphereModelSpace, 0, 0.9f, 1, 0, {1.25f, 1, 1.25f}, {0, 0, 0}, {4, 4, 4, 4, 4, 4}, -1, nullptr},
};

// Each record has its own music mask, so the four meters follow different selections of the music.
// The last one holds for 5 instead of 1 and falls at half the acceleration of the others.
const ScatterLightRecord kTurningWorldSphereLightRecords[4] = {
    {{1, 1, 1}, -2.6529f, {0x2u, 1, 0.0055556f}},
    {{1, 1, 1}, -0.523599f, {0x3E0u, 1, 0.0055556f}},
    {{1, 1, 1}, 0.0f, {0x20u, 1, 0.0055556f}},
    {{1, 1, 1}, 0.0f, {0x81u, 5, 0.0027778f}},
};
// The count is typed by hand and must match the record array. Both factors are below 1, so a
// rising power level dims the lights.
const ScatterLightList kTurningWorldSphereLights = {4, kTurningWorldSphereLightRecords, 0.5f, 0.25f};

// The axis is normalised on use: (0, -1, -0.2) has length 1.0198, so radius 150 puts the centre
// near (0, -147.1, -29.4) and the origin lies on the surface. A surface speed of -25 at that
// radius is about -0.167 radians per second. In the bands -1 takes the header's value: the fifth
// band resolves to lights 2 and 3, cell length 30 and reach 140, but keeps its own spread 8 and
// jitter 5. The centre has no header default, so -72 there is a real position, and a gap base of 0
// also stands as written.
const ScatterSphereParams kTurningWorldSphere = {
    3, 247, 150.0f, {0, 0, 0}, {0, -1, -0.2f}, -25.0f, 0.25f,
    1, 1, {-0.25f, 8.0f, 10.5f}, 10.0f, 20.0f, -1000.0f, 0.5f, 2.0f, 0.0f,
    {-0.1745329f, 0.1745329f, 0.2268928f}, nullptr, &kTurningWorldSphereLights,
    1, 2, {7.5f, 10.0f}, {15.0f, 20.0f}, 1.0f, 0.5f, {1, 1, 1}, {0, 0, 0},
    1.0f, 0.5f, {2, 10}, {20, 100}, {-0.2f, 0.5f},
    0, 2, 3, 30.0f, 140.0f, 5.5f, 1.5f, 0.75f, 0.1f, {1, 1, 1}, {0, 0, 0},
    1.0f, 0.5f, 1000.0f, 0.0f,
    {
        {1, -1, -1, -1, -1, 16, -1, -1, {1, -1, 1, 1, 1, -1, -1, -1, 0, 0, -1, -1}},
        {3, -1, -1, -1, -1, -20, -1, -1, {1, -1, 1, 1, 1, -1, -1, -1, 0, 0, -1, -1}},
        {3, -1, -1, -1, -1, -38, -1, -1, {1, -1, 1, 1, 1, -1, -1, -1, 2, 0, -1, -1}},
        {3, -1, -1, -1, -1, -55, -1, -1, {1, -1, 1, 1, 1, -1, -1, -1, 4, 0, -1, -1}},
        {3, -1, -1, -1, -1, -72, 8, 5, {1, -1, 1, 1, 1, -1, -1, -1, 18, 0, -1, -1}},
        {3, -1, -1, -1, -1, -99, 11, 5, {1, -1, 1, 1, 1, -1, -1, -1, 40, 0, -1, -1}},
    },
};

// Records 1 to 5 of the turning world's animated slots.
const ScatterAnimParams kTurningWorldSphereAnims[5] = {
    {{0xB8755C92u, 0xCD4E12CAu, 0, 0}, 1.22173f, 2.007129f, 0.087266f, 0.087266f, -0.523599f, 0.174533f, 0, 0,
     {0x2u, 4, 0.0027778f}, 0.133333f, 0},
    {{0xB8755C92u, 0xCD4E12CAu, 0, 0}, 1.22173f, 2.007129f, 0.261799f, 0.087266f, -0.349066f, 0.087266f, 0, 0,
     {0x20u, 4, 0.0027778f}, 0.166667f, 0},
    {{0xB8755C92u, 0, 0, 0}, 3.141593f, 4.712389f, 0, 0, 0, 0, 0, 0, {0, 0, 0}, 0, 0},
    {{0x4107BCFFu, 0xD3E19F00u, 0x66BB8101u, 0xF9956302u}, 0, 0, 0, 0, 0, 0, 0.0f, -2.443461f,
     {0x20u, 15, 0.0027778f}, 0.133333f, 0.65f},
    {{0x3F860AFCu, 0xD25FECFDu, 0, 0}, 0, 0, 0, 0, 0, 0, 0.0f, -2.443461f, {0x20u, 15, 0.0027778f}, 0.133333f, 0.65f},
};

// Name, footprint, size base and range, y range, weights, animation.
#define TW_SLOT(name, footprint, base, yrange, w0, w1, w2, w3, w4, w5, kind, anim)                               \
  {kSphereModelSpace, name, footprint, base, 0, {1, 1, 1}, {0, yrange, 0}, {w0, w1, w2, w3, w4, w5}, kind, anim}
// Weights read down a column, one column per band: in band 5 only three slots are non-zero, 10, 10
// and 4, so the last slot's base share is 4 of 24. The kind must agree with the record it is
// paired with, since it decides how many node hashes count: kind 3 needs the record with four,
// kind 2 one with two. Slots of kind -1 carry a null record.
const ScatterModelSlot kTurningWorldSphereSlots[kTurningWorldSphereModels] = {
    TW_SLOT(0x6AE47539u, 6, 1, 0.25f, 0, 0, 5, 3, 0, 0, -1, nullptr),
    TW_SLOT(0x3EFB747Cu, 2, 1, 0, 20, 20, 20, 20, 0, 0, -1, nullptr),
    TW_SLOT(0x3EFC00DDu, 1, 1, 0, 20, 20, 20, 20, 0, 0, -1, nullptr),
    TW_SLOT(0x1B554A6Eu, 4, 1, 0, 3, 5, 4, 2, 0, 0, 1, &kTurningWorldSphereAnims[0]),
    TW_SLOT(0x40AD3AEAu, 2, 1, 0, 0, 2, 0, 0, 0, 0, 1, &kTurningWorldSphereAnims[1]),
    TW_SLOT(0x4C2086F0u, 3, 1.8f, 0, 0, 2, 1, 0, 0, 0, 0, &kTurningWorldSphereAnims[2]),
    TW_SLOT(0x2956EDF3u, 1, 0.9f, 0, 0, 1, 3, 5, 10, 10, -1, nullptr),
    TW_SLOT(0x29577A54u, 1, 1.2f, 0, 0, 1, 3, 5, 10, 10, -1, nullptr),
    TW_SLOT(0x575B007Au, 3, 1, 0, 10, 4, 2, 0, 0, 0, -1, nullptr),
    TW_SLOT(0x7D7D1FFDu, 1, 1, 0, 10, 10, 10, 10, 5, 0, -1, nullptr),
    TW_SLOT(0x7D7DAC5Eu, 1, 1, 0, 10, 10, 10, 10, 5, 0, -1, nullptr),
    TW_SLOT(0x5EACA9E8u, 4, 0.6f, 0, 5, 8, 5, 0, 0, 0, 3, &kTurningWorldSphereAnims[3]),
    TW_SLOT(0x19731B9Au, 4, 0.5f, 0, 5, 10, 10, 5, 0, 0, 2, &kTurningWorldSphereAnims[4]),
    TW_SLOT(0x6733EFA4u, 2, 1, 0, 10, 10, 10, 10, 0, 0, -1, nullptr),
    TW_SLOT(0x7232B08Eu, 2, 1, 0, 10, 10, 10, 10, 0, 0, -1, nullptr),
    TW_SLOT(0x584A5FFFu, 2, 1, 0, 10, 10, 10, 10, 0, 0, -1, nullptr),
    TW_SLOT(0x162F2A00u, 6, 1, 0.25f, 0, 0, 0, 0, 6, 4, -1, nullptr),
};
#undef TW_SLOT
