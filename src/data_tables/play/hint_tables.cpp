#include "data_tables/play/hint_tables.h"

constexpr int32_t kAny = 2147483647;

const HintDef kHintDefs[kHintCount] = {
    // text alt  rest    min_shown  spacing first  cont  progress  difficulty
    {8, -1, 1, 1, 4, 10, 2, 4, 2, 3},          // objects hit the ship
    {9, 10, 1, 1, -1, kAny, 2, 0, kAny, 6},    // runs not ridden
    {13, -1, 1, 1, 4, 10, 2, 4, 3, 6},         // converging groups missed
    {15, -1, 1, 1, 4, 10, 2, 4, 6, 6},         // windowed notes missed
    {14, -1, 1, 1, 4, 10, 2, 4, 6, 6},         // carriers' items missed
    {11, 12, 1, 1, 4, 10, 2, 4, 6, 6},         // dodge items hit
    {47, -1, 3, 4, 4, 10, 2, 20, kAny, 6},     // slow frame rate
    {4, -1, 2, 3, 3, 10, 2, 4, kAny, 6},       // shots late
    {5, -1, 3, 4, 10, 10, 2, 4, kAny, 6},      // shots early
    {7, -1, 1, 1, 4, 10, 2, 4, kAny, 6},       // lane steps by repeat
    {6, -1, 4, 8, -1, kAny, 2, 0, kAny, 6},    // lane steps by other bindings
    {1, -1, 10, 20, -1, kAny, 2, 0, kAny, 6},  // the rewind
    {2, -1, 10, 20, -1, kAny, 2, 0, kAny, 6},  // a screen not yet seen
    {3, -1, 10, 20, -1, kAny, 2, 0, kAny, 6},  // the lane controls
    {16, -1, 10, 20, -1, kAny, 2, 0, kAny, 6}, // the guitar's frets
};

const InstantHintDef kInstantHintDefs[kInstantHintCount] = {
    {11, 12, 0x08, 10, 11, kInstantDodgeLanes, {3, 3, 3, 5, 6, 6}, {0.6f, 0.6f, 0.6f, 0.6f, 0.6f, 0.75f}},
    {14, 14, 0x20, 20, 21, kInstantWindowLanes, {10, 10, 10, 10, 10, 10}, {0.6f, 0.6f, 0.6f, 0.6f, 0.6f, 0.75f}},
    {15, 15, 0x40, 22, 23, kInstantWindowRows, {6, 6, 6, 6, 6, 6}, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}},
};
