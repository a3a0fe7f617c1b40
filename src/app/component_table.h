// The component table: the record types that come with code, each with the
// constructor (defined by the subsystem that owns it) that fills in its
// component slot's hooks.
#pragma once
#include <cstdint>

#include "data/database/components.h"

constexpr uint32_t kComponentTableRows = 21;
extern const ComponentTableRow kComponentTable[kComponentTableRows];
