// What a ship row and a ship's rig rows need loaded with them: the link keys
// of their models, so that a ship's marks reach its models wherever their
// rows sit. Main thread only.
#pragma once

#include "data/database/record_types.h"

// The song play's reference hooks for the ship rows and rig rows; app makes
// them their owner before the record types register.
extern const RecordTypeOwner kShipRecordOwners[2];
