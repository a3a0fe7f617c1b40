// The record types of the asset database.
#pragma once

// Fills the 169 record-type slots.
void adb_register_record_types();
