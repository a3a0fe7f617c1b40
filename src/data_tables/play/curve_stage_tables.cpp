/*
 * Holds the curve stage's tuning, indexed by difficulty, carrier, state, joint or lane count.
 * Carrier rows and the mirror table share one numbering, so they must be reordered together.
 */
#include "data_tables/play/curve_stage_tables.h"

const float kCurveWindowRows[kCurveDifficulties][6] = {
    {2, 8, 10, 2, 8, 10}, {2, 6, 10, 2, 6, 10}, {2, 6, 8, 2, 6, 8},
    {2, 4, 6, 2, 4, 6},   {2, 4, 6, 2, 4, 6},   {2, 4, 6, 2, 2, 6},
};

// Row is the state left, column the state entered: 1 to 4 takes 3 rows. Test for -1 before using a
// duration. States 2, 4 and 5 plan no move out.
const float kCarrierStateRows[7][9] = {
    {4, 4, 4, -1, -1, -1, -1, 4, 4},     {4, -1, 4, -1, 3, -1, -1, 0, 0},  {-1, -1, -1, -1, -1, -1, -1, 0, 0},
    {4, 4, 2, -1, -1, -1, -1, 0, 0},     {-1, -1, -1, -1, -1, -1, -1, 0, 0}, {-1, -1, -1, -1, -1, -1, -1, 0, 0},
    {-1, 3, -1, -1, 1, -1, -1, 0, 0},
};


// Each macro expands to three initialisers: rest point, rest direction and up.
#define CURVE_ARM_VECTORS {0, 1, 6}, {0, 0, 1}, {0, 1, 0}
#define CURVE_SWEEP_VECTORS {0, -7, 6}, {0, -1, 0}, {0, 0, 1}
const CurveCarrierRow kCurveCarrierRowTable[kCurveCarrierRows] = {
    {0xe0b6ab4fu, 0, CURVE_ARM_VECTORS, {508, 412, 350, 442, 634, 572}},
    {0xe0b6ab50u, 0, CURVE_ARM_VECTORS, {188, 284, 186, 282, 282, 156}},
    {0xe0b6ab51u, 0, CURVE_ARM_VECTORS, {380, 348, 446, 474, 378, 444}},
    {0xe0b6ab52u, 0, CURVE_ARM_VECTORS, {252, 220, 218, 218, 218, 316}},
    {0xe0b6ab53u, 0, {0.5f, 3, 5}, {0, 0, 1}, {0, 1, 0}, {444, 540, 410, 378, 442, 378}},
    {0xe0b6ab54u, 0, CURVE_ARM_VECTORS, {316, 252, 286, 250, 250, 250}},
    {0xe0b6ab55u, 1, CURVE_SWEEP_VECTORS, {60, 156, 126, 58, 58, 58}},
    {0xe0b6ab56u, 1, CURVE_SWEEP_VECTORS, {124, 188, 154, 30, 30, 28}},
};
#undef CURVE_ARM_VECTORS
#undef CURVE_SWEEP_VECTORS

// The mapping is its own inverse (0 with 2, 1 with 3, 6 with 7) and never swaps an arm for a
// sweep.
const uint8_t kCurveCarrierMirror[kCurveCarrierRows] = {2, 3, 0, 1, 4, 5, 7, 6};

// The last three joints have equal limits of 0, which leaves them no range to turn.
const CurveArmJoint kCurveArmJoints[kCurveJointCount] = {
    {0x090448a0u, {0, 1}, -3.14159265f, 3.14159265f, 1.0f}, {0xcbe0c922u, {1, 0}, -2.0071287f, 0.0f, 1.0f},
    {0x0f6fdc17u, {1, 0}, -2.0071287f, 0.0f, 1.0f},          {0xc749b46cu, {0, 1}, -0.8726646f, 0.8726646f, 1.0f},
    {0x9d75edb9u, {0, 1}, 0.0f, 0.0f, 1.0f},                 {0x4ca26c8cu, {0, 1}, 0.0f, 0.0f, 1.0f},
    {0xa2656c07u, {0, 1}, 0.0f, 0.0f, 1.0f},
};

// The second index is the lane count minus 2. The alternate table halves the row distances and
// raises the toward heights to 6.5, while the pitches stay the same.
const SweepApproachRow kSweepApproachRows[2][4] = {
    {
        {{-3, 6, 0.698132f}, {-3, 4, 0.698132f}, {-3, 4, 0.698132f}},
        {{-3, 6, 0.698132f}, {-2, 4, 0.349066f}, {-2, 4, 0.698132f}},
        {{-4, 6, 1.047198f}, {-2, 3, 0.436332f}, {0, 3.7f, 0.523599f}},
        {{-4, 6, 1.047198f}, {-2, 4, 0.436332f}, {0, 2.5f, 0.523599f}},
    },
    {
        {{-1.5f, 6.5f, 0.698132f}, {-1.5f, 4, 0.698132f}, {-1.5f, 4, 0.698132f}},
        {{-1.5f, 6.5f, 0.698132f}, {-1, 4, 0.349066f}, {-1, 4, 0.698132f}},
        {{-2, 6.5f, 1.047198f}, {-1, 3, 0.436332f}, {0, 3.7f, 0.523599f}},
        {{-2, 6.5f, 1.047198f}, {-1, 4, 0.436332f}, {0, 2.5f, 0.523599f}},
    },
};
