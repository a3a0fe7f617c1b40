// The settings of the sky bands: a cloud band of points and an emitter band
// of moving lights, each on a band of a sphere shell around the sky centre.
// Both begin with the drawing header of the point geometries. The kinds keep
// their constant blocks of them. Any thread (constant).
#pragma once
#include <cstdint>

#include "data_tables/env/field_tables.h"

// Where a band lies and how its points or items are sized; each pair may be
// given in either order.
struct BandShapeBlock {
  float radius_a, radius_b;  // shell radii
  float height_a, height_b;  // sines of the latitudes that bound the band
  float axis[3];             // the band's vertical axis (normalised when used)
  float size_a, size_b;      // extra point or item size
  float value_a, value_b;    // the heavy-tailed spread value (emitter items)
  // Height above the band plane where the fade-out ends; points fade in the
  // draw (transformed on the processor) only when it is above -radius.
  float fade_floor;
};

struct EmitterDesc;

struct CloudBandSettings {
  EnvMaterial material;
  BandShapeBlock shape;
  float density;  // points per unit of the band's area on the unit sphere
};

struct EmitterBandSettings {
  EnvMaterial material;
  BandShapeBlock shape;
  float rate;                    // items born per second
  float lifetime_a, lifetime_b;  // the larger is the window's length
  float speed_a, speed_b;        // turn rate about the band centre, radians per second
  float growth;                  // how much an item grows over its life
  float drift;                   // radius gained over its life, in parts of its radius
  EmitterDesc* effect;           // each item's emitter (compiled on first use); null: points only
};
