/*
 * Builds the twelve planet descriptions from compact rows, so that only the values that vary are
 * written per planet. planet_desc_from_row merges one row with the shared mesh, state and sampling
 * constants, and kPlanetDescs calls it once for each row. The row index is the planet kind, and
 * the texture quality table uses the same order. All of it is constant data with no call order to
 * respect.
 */
#include "data_tables/env/planet_descs.h"

namespace {

// What differs between the planets; the rest is shared.
struct PlanetRow {
  // Bit 0 asks for the atmosphere shell; the rows with 4 and 8 leave it clear, yet still fill in
  // the scattering values.
  uint8_t flags;
  // Position is the sampler stage, so a 0 must stay in place: the sixth row leaves stage 1 empty
  // and uses stage 2.
  uint16_t t0, t1, t2, t3;
  // Scale depths are parts of s: in the first row 0.25 x 0.025 = 0.00625 for Rayleigh and 0.1 x
  // 0.025 = 0.0025 for Mie.
  float s, rayleigh_depth, mie_depth, ground, kr, km, g;
  float wl0, wl1, wl2;
  float e;
  float sf0, sf1, sf2, sf3;
  // The fourth factor also scales a lane of pixel constant 5, so the three rows with 0 there
  // cancel that lane; the same rows use a luminance scale of 2.5.
  float tf0, tf1, tf2, tf3;
  float luminance;
  float st0, st1, st2, st3;
  // Only the first lane varies; the other two are fixed at 1.0 and 1.01.
  float c10;
};

// Order must follow PlanetDesc exactly, since neighbouring floats would swap without a compile
// error. The tessellation factor of 4 gives 4 x sqrt(100) = 40 segments at a projected size of
// 100, inside the limits of 10 and 100.
constexpr PlanetDesc planet_desc_from_row(const PlanetRow& row) {
  return PlanetDesc{row.flags,
                    {row.t0, row.t1, row.t2, row.t3},
                    4.0f,
                    10,
                    100,
                    0x00134005u,
                    0x08000000u,
                    15,
                    {row.sf0, row.sf1, row.sf2, row.sf3},
                    {row.tf0, row.tf1, row.tf2, row.tf3},
                    row.luminance,
                    {0.3086f, 0.6094f, 0.082f},
                    {row.st0, row.st1, row.st2, row.st3},
                    {row.c10, 1.0f, 1.01f},
                    0x001a0005u,
                    0x04205800u,
                    5,
                    2.0f,
                    row.s,
                    row.rayleigh_depth,
                    row.mie_depth,
                    row.ground,
                    50,
                    16,
                    32,
                    row.kr,
                    row.km,
                    row.g,
                    {row.wl0, row.wl1, row.wl2},
                    4,
                    row.e,
                    {1.0f, 1.0f, 1.0f}};
}

// flags, textures, s, scale depths, ground, Kr, Km, g, wavelengths, E,
// surface factors, tint factors, luminance scale, sun-term factors, constant 10.
constexpr PlanetRow kPlanetRows[kPlanetKinds] = {
    {1, 0x127, 0x128, 0, 0, 0.025f, 0.25f, 0.1f, 0.75f, 0.0025f, 0.0015f, -0.85f, 0.65f, 0.57f, 0.475f, 15, 1, 1, 1, 3, 3, 3, 3, 5, 1, 1, 1, 1, 30, 0.01f},
    {4, 0x12f, 0x130, 0, 0, 0.015f, 0.15f, 0.1f, 0.75f, 0.0025f, 0.1015f, -0.85f, 0.55f, 0.57f, 0.575f, 1, 0.7f, 0.7f, 0.7f, 3, 1, 1, 1, 2, 1, 0.3f, 0.3f, 0.3f, 40, 0.01f},
    {1, 0x129, 0x12a, 0, 0, 0.065f, 0.15f, 0.2f, 0.75f, 0.0025f, 0.0125f, -0.85f, 0.45f, 0.57f, 0.675f, 12, 1, 1, 1, 3, 1, 0.3f, 0.3f, 0, 2.5f, 1, 1, 1, 30, 0.01f},
    {1, 0x12d, 0x12e, 0, 0, 0.015f, 0.1f, 0.15f, 0.75f, 0.0015f, 0.0215f, -0.85f, 0.65f, 0.47f, 0.375f, 15, 1, 1, 1, 3, 0.7f, 0.7f, 1.5f, 2, 1, 1, 1, 1, 30, 0.01f},
    {1, 0x12b, 0x12c, 0, 0, 0.045f, 0.2f, 0.3f, 0.75f, 0.0045f, 0.0225f, -0.85f, 0.5f, 0.56f, 0.635f, 8, 1, 1, 1, 3, 1, 0.3f, 0.3f, 0, 2.5f, 1, 1, 1, 30, 0.01f},
    {8, 0x13d, 0, 0x13e, 0, 0.015f, 0.1f, 0.15f, 0.75f, 0.0015f, 0.0215f, -0.85f, 0.65f, 0.47f, 0.375f, 3, 1, 1, 1, 3, 0.7f, 0.7f, 1.5f, 2, 1, 1, 1, 1, 30, 0.005f},
    {1, 0x131, 0x132, 0, 0, 0.065f, 0.2f, 0.1f, 0.75f, 0.0015f, 0.0065f, -0.85f, 0.6f, 0.6f, 0.495f, 20, 1, 1, 1, 3, 0.5f, 0.7f, 1.5f, 3, 1, 1, 1, 1, 30, 0.01f},
    {1, 0x133, 0x134, 0, 0, 0.035f, 0.13f, 0.15f, 0.75f, 0.002f, 0.0225f, -0.85f, 0.5f, 0.55f, 0.675f, 8, 1, 1, 1, 3, 1, 2, 1, 0, 2.5f, 1, 1, 1, 30, 0.01f},
    {1, 0x135, 0x136, 0, 0, 0.025f, 0.12f, 0.12f, 0.75f, 0.002f, 0.0515f, -0.65f, 0.55f, 0.55f, 0.775f, 10, 1, 1, 0.7f, 3, 1.5f, 1, 1, 1, 1, 0.3f, 0.3f, 0.3f, 40, 0.01f},
    {1, 0x137, 0x138, 0, 0, 0.015f, 0.1f, 0.1f, 0.75f, 0.001f, 0.0015f, -0.85f, 0.47f, 0.6f, 0.57f, 12, 1, 1, 1, 1, 1, 1, 1.5f, 3, 1, 1, 1, 1, 30, 0.01f},
    {1, 0x139, 0x13a, 0, 0, 0.045f, 0.2f, 0.1f, 1, 0.0005f, 0.0015f, -0.85f, 0.35f, 0.55f, 0.675f, 15, 1, 1, 0.7f, 1, 2, 1, 1, 2, 1, 1, 1, 1, 30, 0.01f},
    {1, 0x13b, 0x13c, 0, 0, 0.08f, 0.3f, 0.05f, 0.75f, 0.001f, 0.0215f, -0.85f, 0.65f, 0.42f, 0.375f, 10, 0.8f, 0.8f, 0.8f, 1, 0.4f, 0.4f, 0.4f, 1, 1, 1, 1, 1, 30, 0.01f},
};

}  // namespace

// A new kind needs a row, an entry here and a quality entry: entries left out of an array of fixed
// size are zero-filled without an error.
const PlanetDesc kPlanetDescs[kPlanetKinds] = {
    planet_desc_from_row(kPlanetRows[0]), planet_desc_from_row(kPlanetRows[1]),
    planet_desc_from_row(kPlanetRows[2]), planet_desc_from_row(kPlanetRows[3]),
    planet_desc_from_row(kPlanetRows[4]), planet_desc_from_row(kPlanetRows[5]),
    planet_desc_from_row(kPlanetRows[6]), planet_desc_from_row(kPlanetRows[7]),
    planet_desc_from_row(kPlanetRows[8]), planet_desc_from_row(kPlanetRows[9]),
    planet_desc_from_row(kPlanetRows[10]), planet_desc_from_row(kPlanetRows[11]),
};

// A negative bias picks sharper mip levels; the first five kinds go half a level further than the
// rest.
const PlanetTextureQuality kPlanetTextureQuality[kPlanetKinds] = {
    {2, -1.5f}, {2, -1.5f}, {2, -1.5f}, {2, -1.5f}, {2, -1.5f}, {2, -1.0f},
    {2, -1.0f}, {2, -1.0f}, {2, -1.0f}, {2, -1.0f}, {2, -1.0f}, {2, -1.0f},
};
