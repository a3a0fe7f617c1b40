/*
 * Describes the model stream's field and lists the fourteen models that fill it, under the
 * namespace taken from the flyby tables.
 */
#include "data_tables/env/stream_tables.h"

#include "data_tables/env/flyby_tables.h"

// The negative speed moves the field against its direction at 90 units per second, crossing the
// 700 view distance in about 7.8 seconds. The single group's 0 and -1 select the defaults, cell
// length 60 and view distance 700.
const StreamFieldDesc kModelStreamDesc = {
    0xF7, {0, 0, 0}, {1, 0, 0}, -90.0f, 2.0f, 0.785398f, 0x31u, 15, 0.00277778f,
    1, 4, {0, 20}, {15, 30}, {1, 0.75f, 1, 1, 1}, {0, 6}, {20, 50}, {20, 100},
    {0.523599f, 1.5708f, 0.523599f, 1.5708f}, {15, 30}, 60.0f, 700.0f, 0.0f,
    1.25f, 0.5f, {1, 1, 1}, {0.2f, 0.2f, 0.2f}, -10.0f, 2.0f,
    {
        {5, {0, -1, 15, -1, -1, 1, -1, 1, 1, 1, -1, -1, -1}},
        {0, {}},
        {0, {}},
        {0, {}},
    },
};

// The flyby field's fourteen model keys; sizes, weight 10, size factor 1.
#define STREAM_ENTRY(name, size) {kFlybyModelNamespace, name, size, 10.0f, {1, 0}, {1, 1, 1}, {0, 0, 0}}
// Equal weights make the models equally likely until an attractor adds to one.
const StreamModelEntry kModelStreamEntries[kStreamModels] = {
    STREAM_ENTRY(0x4039A816u, 3.5f),
    STREAM_ENTRY(0x403A3477u, 3.0f),
    STREAM_ENTRY(0x403AC0D8u, 3.0f),
    STREAM_ENTRY(0x403B4D39u, 5.0f),
    STREAM_ENTRY(0x403BD99Au, 4.0f),
    STREAM_ENTRY(0x403C65FBu, 2.5f),
    STREAM_ENTRY(0x403CF25Cu, 3.0f),
    STREAM_ENTRY(0x7626D4B7u, 2.0f),
    STREAM_ENTRY(0x76276118u, 1.5f),
    STREAM_ENTRY(0x7627ED79u, 3.0f),
    STREAM_ENTRY(0x762879DAu, 1.25f),
    STREAM_ENTRY(0x7629063Bu, 1.75f),
    STREAM_ENTRY(0x7629929Cu, 3.5f),
    STREAM_ENTRY(0x762A1EFDu, 3.5f),
};
#undef STREAM_ENTRY
