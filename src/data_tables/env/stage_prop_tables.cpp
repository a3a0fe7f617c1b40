/*
 * Holds the stage props' models, placement, motion ranges, timing and simulation constants. The
 * tables refer to each other by row number rather than by pointer, so moving a model row also
 * means changing the PropModel values and the channel props' model column.
 */
#include "data_tables/env/stage_prop_tables.h"

// The batch slots of rows 2 to 5 equal the number of channel props using each model (1, 2, 2, 2),
// and the ring row's 9 equals kPropRings.
const PropModelRow kPropModelRows[kPropModels] = {
    {0x746CBFB8u, 1.0f, 1, 0},  // the main prop
    {0x3F44071Cu, 0.4f, 1, 1},  // the movers
    {0x7DF8B743u, 1.0f, 1, 1},
    {0x7DF943A4u, 1.0f, 2, 1},
    {0x7DF9D005u, 1.0f, 2, 1},
    {0x7DFA5C66u, 1.0f, 2, 1},
    {0x68D011FFu, 0.8f, 9, 1},  // the rings
    {0x61874357u, 1.0f, 8, 1},  // the light items
    {0x1DE6067Eu, 1.2f, 8, 1},  // the heavy items
};

// Rows 1 and 6, 2 and 4, and 3 and 5 are mirrored pairs with the same model and height but
// opposite x and side. Start rows are 6 apart.
const ChannelPropRow kChannelPropRows[kChannelProps] = {
    {2, 1.0f, 0.34906584f, 0.0f, 8.318f, 76},
    {4, 1.0f, 0.17453292f, -4.626f, 6.938f, 82},
    {5, -1.0f, -0.17453292f, 6.436f, 5.303f, 88},
    {3, -1.0f, 0.52359879f, 2.417f, 7.912f, 94},
    {5, 1.0f, -0.52359879f, -6.436f, 5.303f, 100},
    {3, 1.0f, -0.34906584f, -2.417f, 7.912f, 106},
    {4, -1.0f, 0.34906584f, 4.626f, 6.938f, 112},
};

const PropScalarMotion kPropMainRotations[kPropMotions] = {
    {0.034906585f, 0.034906585f, 0.5235988f, 0.5235988f},
    {0.017453292f, 0.026179939f, 1.1693705f, 1.1693705f},
    {0.008726646f, 0.017453292f, 1.6406095f, 1.6406095f},
};
const PropVectorMotion kPropMainOffsets[kPropMotions] = {
    {{0, 1, 0}, 0.2f, 0.2f, 0.6457718f, 0.6457718f},
    {{1, 0, 0}, 0.4f, 0.4f, 1.3788100f, 1.3788100f},
    {{0, 0, 1}, 0.3f, 0.3f, 1.5184364f, 1.5184364f},
};
const PropScalarMotion kPropMoverRotations[kPropMotions] = {
    {0.08727f, 0.17453f, 1.5708f, 3.14159f},
    {0.08727f, 0.17453f, 3.14159f, 6.28319f},
    {0.05236f, 0.08727f, 6.28319f, 6.98132f},
};
const PropVectorMotion kPropMoverOffsets[kPropMotions] = {
    {{0, 1, 0}, 0.05f, 0.15f, 1.74533f, 6.98132f},
    {{1, 0, 0}, 0.05f, 0.15f, 1.74533f, 6.98132f},
    {{0, 0, 1}, 0.05f, 0.15f, 1.74533f, 6.98132f},
};

// Entries past the count are zero-filled, so readers must stop at the count or they would find a
// mover at row 0.
const PropScheduleRow kPropScheduleRows[kPropDifficulties] = {
    {2, {544, 1124}},
    {4, {448, 608, 1128, 1504}},
    {4, {436, 464, 1104, 1146}},
    {7, {494, 522, 580, 1138, 1316, 1380, 1408}},
    {7, {456, 520, 576, 1124, 1146, 1304, 1508}},
    {8, {456, 520, 548, 580, 1120, 1150, 1344, 1532}},
};

// The first start lies far below any real row, so even negative rows have a segment.
const PropAnchorSegment kPropAnchorPath[kPropAnchorSegments] = {
    {-1e30f, 24.0f, 0.0f},
    {304.0f, 24.0f, 0.0f},
    {432.0f, 28.0f, 4.5f},
};

const float kPropRingRates[kPropRings] = {0.2617994f, -0.5235988f, 0.7853982f, -1.0471976f, -0.5235988f,
                                          0.2617994f, 0.5235988f,  1.0471976f, -0.2617994f};

// The cone's cosine and angle both describe 30 degrees and must change together. A full 32-bit
// word times the speed span adds 0.0873, giving initial speeds of 0.0873 to 0.1745. The degenerate
// limit is the tolerance squared.
const PropItemConstants kPropItemConstants = {
    30u, 0.2f, 0.8660254f, 0.52359878f, 0.17453292f, 1.1f, 1.0f, 0.995f, 0.08726646f, 2.0318306e-11f,
    0.0009765625f, 9.536743e-07f, 10.5f,
};
