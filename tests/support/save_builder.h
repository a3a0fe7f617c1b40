// Builder of saved-game files for the save tests: a new game's record with a
// number of controller profiles, sealed with its checksum.
#pragma once
#include <cstdint>
#include <vector>

struct SaveRecord;

// A new game's record (defaults and default keys) with `profiles` profiles
// named "pad 0", "pad 1" ... and `marker` in its option value, so that tests
// can tell files apart.
SaveRecord make_save_record(uint32_t profiles, uint32_t marker = 0);
// The file bytes of a record: as many bytes as its profile count asks for
// (`profile_count` must be at most 8), the checksum stored.
std::vector<uint8_t> seal_save(const SaveRecord& record);
// A record as a load takes it: sealed, checked and read back into `out`
// (the bytes past the stored size zero). False when the check fails.
bool save_as_loaded(const SaveRecord& built, SaveRecord* out);
