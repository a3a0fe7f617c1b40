// Lane effect variants: the lanes' effects are authored once and copied at
// play set-up into five copies, one per lane colour index, each turned to
// its lane's colour and compiled again. Every build starts again from the
// static presets, so no lane edit accumulates. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "fx/effects/composite.h"
#include "fx/particles/emitter_desc.h"
#include "fx/shapes/sphere_mesh.h"

constexpr int kLaneCopies = 5;
constexpr int kLaneColourEntries = 8;

// Vertex colours of a lane's items.
struct LaneColourEntry {
  int16_t hue;  // degrees
  float saturation;
  float alpha;
  uint32_t colour;  // ARGB, computed
};
struct LaneColourRecord {
  LaneColourEntry entries[kLaneColourEntries];
};

// A lane's own emitters and the look of its sphere.
struct LaneEmitterSet {
  EmitterDesc lane_emitter;
  EmitterDesc first_triple[3];
  EmitterDesc second_triple[3];
  SphereStyle sphere;
};

// The note track's four emitters of one lane.
struct NoteTrackEmitterSet {
  EmitterDesc emitters[4];
};

// A lane's four colour presets and its copy of the song play's catch
// composite.
struct LaneColourSet {
  EmitterDesc emitters[4];
  CompositeEffect composite;
};

// Lane item emitters: (a) the first item emitter turned by the lane hue,
// (b) (a) emitting at 30 with its colour falling to nothing, (c) the second,
// (d) the fourth and (e) the fifth item emitters turned likewise.
constexpr int kLaneItemVariants = 5;

extern LaneColourRecord g_lane_colour_records[kLaneCopies];
extern EmitterDesc g_lane_item_variants[kLaneCopies][kLaneItemVariants];
extern float g_lane_item_reach;
extern LaneEmitterSet g_lane_emitter_sets[kLaneCopies];
extern float g_lane_emitter_life_a;
extern float g_lane_emitter_life_b;
extern LaneColourSet g_lane_colour_sets[kLaneCopies];

// Each lane's hue offset in degrees, and the look every lane sphere starts from.
extern const int16_t kLaneHueOffsets[kLaneCopies];
extern const SphereStyle kLaneSphereTemplate;

// Copies the template and turns every entry's hue by `offset` degrees.
void fx_build_lane_colour_record(LaneColourRecord* record, int32_t offset);
// The lane colour records, the item variants and the reach of the items'
// effects along the lane.
void fx_build_lane_presets();
// Three copies turned by a (the first) and b (the other two), compiled;
// returns the longest compiled max_life of the three.
float fx_build_lane_emitter_triple(EmitterDesc out[3], const EmitterDesc* const sources[3], float first, float second);
// The lane emitter sets and the two life spans.
void fx_build_lane_emitters();
// The note track's emitters, five lanes.
void fx_build_note_track_emitters(NoteTrackEmitterSet sets[kLaneCopies]);
// The lanes' colour presets and composites.
void fx_build_lane_colour_emitters();
// The light's colour taken through the 3x3 part of a colour matrix.
void fx_turn_light_colour(EffectLight* light, const Mat34& colour_matrix);

// One sphere mesh per lane from its emitter set's look, and the lane
// items' sphere; spheres already built are released first. Returns how
// many were built (none without a device).
extern SphereMesh g_lane_spheres[kLaneCopies];
extern SphereMesh g_item_sphere;
uint32_t fx_build_lane_spheres();
bool fx_build_item_sphere();

// Draw layer and order of each lane colour preset, read when they are spawned.
struct LaneColourPlacement {
  uint32_t layer;
  uint32_t order;
};
extern const LaneColourPlacement kLaneColourPlacements[4];
