// What an open-sky row and a turning-world row need loaded with them: every
// key the row names (models, textures, the material override), so that a
// level's marks reach its whole scene wherever the rows sit. Main thread
// only.
#pragma once

#include "data/database/record_types.h"

// The skies' reference hooks; app makes them their owner before the record
// types register.
extern const RecordTypeOwner kSkyRecordOwners[2];
