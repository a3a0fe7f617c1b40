/*
 * Defines the record-type registration call as a no-op that touches no state.
 */
#include "data/record_types.h"

void adb_register_record_types() {}
