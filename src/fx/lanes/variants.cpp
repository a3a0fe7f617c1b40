/*
 * Derives each lane's effect data from shared presets: copy a preset, shift its hue or scale its
 * colours by the lane's table row, then compile the copy. The results land in globals indexed by
 * lane, except the note track sets, which go to the caller's array. Builds start again from the
 * presets or templates, so repeating one does not pile up hue shifts or tints.
 * fx_build_lane_spheres reads the sphere styles that fx_build_lane_emitters writes, so the
 * emitters must be built first.
 */
#include "fx/lanes/variants.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/math/colour_matrix.h"
#include "core/math/scalar.h"
#include "data_tables/ui/hue_colours.h"
#include "fx/particles/emitter_compile.h"
#include "fx/preset_names.h"

namespace {

constexpr float kDegreesToRadians = 0.017453292f;

const LaneColourRecord kLaneColourTemplate = {{{0, 1.0f, 1.0f, 0},
                                               {0, 1.0f, 1.0f, 0},
                                               {0, 1.0f, 1.0f, 0},
                                               {30, 0.5f, 1.0f, 0},
                                               {45, 0.7f, 1.0f, 0},
                                               {15, 0.6f, 1.0f, 0},
                                               {30, 0.7f, 1.0f, 0},
                                               {0, 1.0f, 1.0f, 0}}};

// Hues are radians added to the preset's own. In both triples first_offset turns emitter 0 and
// second_offset turns emitters 1 and 2.
struct LaneEmitterRow {
  uint32_t texture_id;
  float lane_hue, first_offset, second_offset;
  float sphere_colour[4];
};
const LaneEmitterRow kLaneEmitterTable[kLaneCopies] = {
    {271, -kMathHalfPi, -1.7453293f, -1.7453293f, {0.6f, 1.0f, 0.6f, 0.5f}},
    {270, 0.0f, 0.5235988f, 0.0f, {1.0f, 0.6f, 0.6f, 0.5f}},
    {271, 0.0f, -0.5235988f, -0.5235988f, {1.0f, 1.0f, 1.0f, 0.5f}},
    {270, 2.6179938f, 2.9670596f, 2.9670596f, {0.6f, 0.6f, 1.0f, 0.5f}},
    {271, 0.3490658f, 0.0f, 0.0f, {1.0f, 1.0f, 1.0f, 0.5f}},
};

// The hue turns the first three emitters of a set, while the factors tint only the fourth.
struct NoteTrackLaneRow {
  float hue;
  float factors[4];
};
const NoteTrackLaneRow kNoteTrackLaneTable[kLaneCopies] = {
    {-1.7453293f, {0.0f, 1.0f, 0.2f, 1.0f}}, {0.0f, {1.0f, 0.0f, 0.2f, 1.0f}},
    {-1.0471976f, {0.2f, 0.2f, 0.0f, 1.0f}}, {2.268928f, {0.0f, 0.2f, 1.0f, 1.0f}},
    {-0.5235988f, {0.5f, 0.0f, 0.0f, 1.0f}},
};

struct LaneColourRow {
  float factors[4];
  float hue;
};
struct LaneColourPreset {
  EmitterDesc* preset;
  LaneColourRow lanes[kLaneCopies];
};
// The first preset gets its lane look from the factors at hue 0; the other three keep neutral
// factors of 1 and differ by hue alone.
const LaneColourPreset kLaneColourEmitterTable[4] = {
    {&lane_colour_emitter_1,
     {{{0.5f, 1.0f, 0.5f, 1.0f}, 0.0f},
      {{1.0f, 0.3f, 0.7f, 1.0f}, 0.0f},
      {{1.0f, 0.85f, 0.2f, 1.0f}, 0.0f},
      {{0.5f, 0.5f, 1.0f, 1.0f}, 0.0f},
      {{1.0f, 0.5f, 0.0f, 1.0f}, 0.0f}}},
    {&lane_colour_emitter_2,
     {{{1, 1, 1, 1}, -1.0471976f}, {{1, 1, 1, 1}, 1.7453293f}, {{1, 1, 1, 1}, -0.2617994f},
      {{1, 1, 1, 1}, -2.6179938f}, {{1, 1, 1, 1}, 0.0f}}},
    {&lane_colour_emitter_3,
     {{{1, 1, 1, 1}, -1.0471976f}, {{1, 1, 1, 1}, 1.7453293f}, {{1, 1, 1, 1}, -0.2617994f},
      {{1, 1, 1, 1}, -2.6179938f}, {{1, 1, 1, 1}, 0.0f}}},
    {&lane_colour_emitter_4,
     {{{1, 1, 1, 1}, -1.0471976f}, {{1, 1, 1, 1}, 1.7453293f}, {{1, 1, 1, 1}, -0.2617994f},
      {{1, 1, 1, 1}, -2.6179938f}, {{1, 1, 1, 1}, 0.0f}}},
};

struct LaneCompositeRow {
  float factors[4];
  float hue;
};
const LaneCompositeRow kLaneCompositeTable[kLaneCopies] = {
    {{0.5f, 1.0f, 0.5f, 1.0f}, -1.0471976f}, {{1.0f, 0.3f, 0.7f, 1.0f}, 0.6981317f},
    {{1.0f, 0.85f, 0.2f, 1.0f}, -0.2617994f}, {{0.5f, 0.5f, 0.9f, 1.0f}, -2.6179938f},
    {{1.0f, 0.5f, 0.0f, 1.0f}, 0.0f},
};

// The first two values of each lane item size record.
const float kLaneItemSizes[3][4] = {
    {0.6666667f, 10.0f, 0.25f, 0.25f}, {0.43f, 13.333333f, 0.09f, 0.125f}, {0.43f, 12.0f, 0.11f, 0.11f}};

// Works on a copy, so the shared preset keeps its own hue for the next lane. Compiling comes last
// because the values derived from the descriptor must follow the new hue.
void lv_turn(EmitterDesc* desc, const EmitterDesc& source, float offset) {
  *desc = source;
  desc->hue = math_wrap_angle(desc->hue + offset);
  fx_compile_emitter_desc(desc);
}

// Scales both ends of the colour range, alpha included, so the random spread between them is
// tinted evenly. It does not compile; callers do that afterwards.
void lv_scale_colours(EmitterDesc* desc, const float floats[4]) {
  Colour* cs[2] = {&desc->colours.colour_min, &desc->colours.colour_max};
  for (Colour* c : cs) c->r *= floats[0], c->g *= floats[1], c->b *= floats[2], c->a *= floats[3];
}

}  // namespace

// Degrees, unlike the radians in the tables above; fx_build_lane_presets converts them for the
// emitters.
const int16_t kLaneHueOffsets[kLaneCopies] = {-170, -30, -75, 90, -50};
const SphereStyle kLaneSphereTemplate = {2, 3, 8, 0, 0, 0x134015u, 0x4205800u, 20.0f, 2.0f, {0, 0, 0, 0}, {1, 1, 1, 0.5f}};
const LaneColourPlacement kLaneColourPlacements[4] = {{13, 127}, {15, 127}, {15, 128}, {15, 127}};

LaneColourRecord g_lane_colour_records[kLaneCopies];
EmitterDesc g_lane_item_variants[kLaneCopies][kLaneItemVariants];
float g_lane_item_reach;
LaneEmitterSet g_lane_emitter_sets[kLaneCopies];
// Stays -1 until fx_build_lane_emitters runs, then holds the longest max_life found in any lane's
// first triple; the next one does the same for the second triples.
float g_lane_emitter_life_a = -1.0f;
float g_lane_emitter_life_b = -1.0f;
LaneColourSet g_lane_colour_sets[kLaneCopies];
SphereMesh g_lane_spheres[kLaneCopies];
SphereMesh g_item_sphere;
const SphereStyle kItemSphereStyle = {2, 3, 8, 0, 0, 0x134015u, 0x4205800u, 20.0f, 1.0f, {0, 0, 0, 0}, {1, 1, 1, 0.5f}};

void fx_build_lane_colour_record(LaneColourRecord* record, int32_t offset) {
  *record = kLaneColourTemplate;
  for (LaneColourEntry& e : record->entries) {
    // Brings the sum into 0 to 359 even when negative, since % keeps the sign: entry hue 30 with
    // offset -170 gives 220, and 0 with -170 gives 190.
    e.hue = int16_t(((int32_t(e.hue) + offset + 360) % 360 + 360) % 360);
    // The cast drops the fraction, so an alpha of 0.5 becomes 127.
    e.colour = play_hue_table_colour(e.hue, uint8_t(int32_t(e.alpha * 255.0f)), e.saturation);
  }
}

void fx_build_lane_presets() {
  for (int i = 0; i < kLaneCopies; ++i) {
    const int32_t a = kLaneHueOffsets[i];
    fx_build_lane_colour_record(&g_lane_colour_records[i], a);
    const float d = float(a) * kDegreesToRadians;
    EmitterDesc* v = g_lane_item_variants[i];
    lv_turn(&v[0], lane_item_emitter_1, d);
    // Starts from the already turned variant 0, then changes the rate and zeroes the colour
    // factors, which is why it needs a compile of its own.
    v[1] = v[0];
    v[1].emit_rate = 30.0f;
    for (float& f : v[1].colours.colour_factor) f = 0.0f;
    fx_compile_emitter_desc(&v[1]);
    lv_turn(&v[2], lane_item_emitter_2, d);
    lv_turn(&v[3], lane_item_emitter_4, d);
    lv_turn(&v[4], lane_item_emitter_5, d);
  }
  float reach = 5.333333f;
  // The largest sum here is 0.43 + 13.333333, about 13.76, so the starting 5.333333 never decides
  // the result.
  for (const auto& s : kLaneItemSizes) reach = std::fmax(reach, s[0] + s[1]);
  // Must follow the loop above, which fills variant 0; a larger bounding radius there replaces the
  // table's reach.
  if (g_lane_item_variants[0][0].bounds_sphere[3] > reach) reach = g_lane_item_variants[0][0].bounds_sphere[3];
  g_lane_item_reach = reach;
}

// Returns the longest max_life of the three, read only after lv_turn has compiled each one.
float fx_build_lane_emitter_triple(EmitterDesc out[3], const EmitterDesc* const sources[3], float first, float second) {
  lv_turn(&out[0], *sources[0], first);
  lv_turn(&out[2], *sources[2], second);
  lv_turn(&out[1], *sources[1], second);
  return std::fmax(std::fmax(out[0].max_life, out[2].max_life), out[1].max_life);
}

void fx_build_lane_emitters() {
  static const EmitterDesc* const kFirst[3] = {&lane_emitter_2, &lane_emitter_4, &lane_emitter_3};
  static const EmitterDesc* const kSecond[3] = {&lane_emitter_5, &lane_emitter_7, &lane_emitter_6};
  // Resetting first keeps a rebuild from holding on to a longer life from an earlier run.
  g_lane_emitter_life_a = g_lane_emitter_life_b = -1.0f;
  for (int i = 0; i < kLaneCopies; ++i) {
    const LaneEmitterRow& e = kLaneEmitterTable[i];
    LaneEmitterSet& set = g_lane_emitter_sets[i];
    set.lane_emitter = lane_emitter_1;
    // Replaces only the low 11 bits, the texture id, and keeps the word's upper bits from the
    // preset.
    set.lane_emitter.texture_word = (set.lane_emitter.texture_word & ~0x7FFu) | (e.texture_id & 0x7FFu);
    set.lane_emitter.hue = math_wrap_angle(set.lane_emitter.hue + e.lane_hue);
    fx_compile_emitter_desc(&set.lane_emitter);
    g_lane_emitter_life_a = std::fmax(
        g_lane_emitter_life_a, fx_build_lane_emitter_triple(set.first_triple, kFirst, e.first_offset, e.second_offset));
    g_lane_emitter_life_b = std::fmax(g_lane_emitter_life_b, fx_build_lane_emitter_triple(set.second_triple, kSecond,
                                                                                          e.first_offset, e.second_offset));
    set.sphere = kLaneSphereTemplate;
    for (int c = 0; c < 4; ++c) set.sphere.rim_colour[c] = e.sphere_colour[c];
  }
}

void fx_build_note_track_emitters(NoteTrackEmitterSet sets[kLaneCopies]) {
  for (int i = 0; i < kLaneCopies; ++i) {
    const NoteTrackLaneRow& e = kNoteTrackLaneTable[i];
    EmitterDesc* d = sets[i].emitters;
    lv_turn(&d[0], note_track_emitter_1, e.hue);
    lv_turn(&d[1], note_track_emitter_4, e.hue);
    lv_turn(&d[2], note_track_emitter_3, e.hue);
    // This emitter keeps the preset's hue and is tinted instead, so it bypasses lv_turn and
    // compiles after scaling.
    d[3] = note_track_emitter_5;
    lv_scale_colours(&d[3], e.factors);
    fx_compile_emitter_desc(&d[3]);
  }
}

void fx_build_lane_colour_emitters() {
  for (int p = 0; p < 4; ++p) {
    const LaneColourPreset& P = kLaneColourEmitterTable[p];
    for (int i = 0; i < kLaneCopies; ++i) {
      EmitterDesc& d = g_lane_colour_sets[i].emitters[p];
      d = *P.preset;
      d.hue = P.lanes[i].hue;  // set, not added
      lv_scale_colours(&d, P.lanes[i].factors);
      fx_compile_emitter_desc(&d);
    }
  }
  for (int i = 0; i < kLaneCopies; ++i) {
    const LaneCompositeRow& e = kLaneCompositeTable[i];
    CompositeEffect& c = g_lane_colour_sets[i].composite;
    // A byte copy, so that a rebuild gives the same bytes, padding included.
    std::memcpy(static_cast<void*>(&c), &lane_composite, sizeof c);
    // The light stores a plain colour rather than a hue, so the lane's angle reaches it through a
    // colour matrix built from sine and cosine.
    Mat34 m;
    mat34_colour_hue(&m, Vec4{std::sin(e.hue), std::cos(e.hue), 0, 0});
    fx_turn_light_colour(&c.light, m);
    for (int k : {0, 2, 3, 4}) c.carrier_emitters[k].desc.hue = e.hue;  // set, not added, not wrapped
    c.point_trails[0].desc.hue = e.hue;
    // Carrier emitter 1 is left out of the hue loop above and takes the lane's factors instead.
    lv_scale_colours(&c.carrier_emitters[1].desc, e.factors);
    // Compiles once, after all edits to the light, carriers and trail.
    fx_compile_composite(&c);
  }
}

// The w of 0 keeps any translation in the matrix out of the colour. The result is complete before
// the first write, so no component mixes old and new values.
void fx_turn_light_colour(EffectLight* light, const Mat34& colour_matrix) {
  const Vec4 r = mat34_rotate_vector(colour_matrix, Vec4{light->light_colour[0], light->light_colour[1], light->light_colour[2], 0});
  light->light_colour[0] = r.x, light->light_colour[1] = r.y, light->light_colour[2] = r.z;
}

// Releases each old mesh before building its replacement. A failed lane does not stop the rest; a
// return below kLaneCopies means at least one mesh was not built.
uint32_t fx_build_lane_spheres() {
  uint32_t built = 0;
  for (int i = 0; i < kLaneCopies; ++i) {
    fx_release_sphere_mesh(&g_lane_spheres[i]);
    built += fx_build_sphere_mesh(&g_lane_spheres[i], g_lane_emitter_sets[i].sphere) ? 1 : 0;
  }
  return built;
}

// Needs no earlier build step, since its style is a constant.
bool fx_build_item_sphere() {
  fx_release_sphere_mesh(&g_item_sphere);
  return fx_build_sphere_mesh(&g_item_sphere, kItemSphereStyle);
}
