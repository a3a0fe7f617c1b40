#include "data_tables/env/field_tables.h"

namespace {

// The shared header; the kinds differ in the side margin (size high) and
// the attractor classes.
constexpr EnvMaterial field_material(float size_high, uint16_t classes, float class_threshold) {
  return EnvMaterial{0x00024111u, 0x04d4b000u, 0x00020184u, 0x041880d5u, {286, 287, 288, 289},
                     0.7f, size_high, 0.6f, 1.0f, 100, 255, 0.75f, 1.3f, 180, classes, 1.3f, class_threshold};
}

}  // namespace

// Columns: material; rows, items, attractors, radius, falloff, strength low
// and high; slots, columns, depth rows; grid widening, speed, near, far,
// depth size factor, spread widening, stream widening.
const ScrollFieldDesc kScrollFieldDescs[kFieldKindCount] = {
    {field_material(4.4f, 0, 100.0f), 9, 23000, 15, 600.0f, 6e-05f, 0.75f, 1.0f, 14, 8, 7, 0.0f, 2.0f, 100.0f, 700.0f, 0.15f, 0.4f, 0.0f},
    {field_material(4.4f, 0, 100.0f), 9, 23000, 15, 600.0f, 6e-05f, 0.75f, 1.0f, 14, 8, 7, 0.0f, 2.0f, 300.0f, 700.0f, 0.15f, 0.4f, 0.0f},
    {field_material(3.4f, 5, 1.0f), 7, 10000, 37, 500.0f, 6e-05f, 0.75f, 1.0f, 14, 8, 5, 0.5f, 3.0f, 103.0f, 463.0f, 0.15f, 0.7f, 0.0f},
    {field_material(3.4f, 5, 1.0f), 7, 14300, 60, 500.0f, 6e-05f, 0.75f, 1.0f, 14, 8, 5, 0.6f, 3.0f, 103.0f, 463.0f, 0.15f, 0.9f, 0.4f},
};
