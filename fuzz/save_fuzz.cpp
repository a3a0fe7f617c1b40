// libFuzzer target: saved games (SAVE01.SAV) through the check a loaded file
// must pass, as read and again with the checksum made right, so that the
// fuzzer reaches the fields behind it; an accepted record is read whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "data/save/record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kSaveMaxSize + 64) return 0;  // the load reads at most kSaveMaxSize
  std::vector<uint8_t> bytes(data, data + size);
  const uint32_t n = uint32_t(size);
  save_validate(bytes.data(), n, nullptr);
  if (n < kSaveMinSize) return 0;
  const uint32_t crc = save_checksum(bytes.data(), n);
  std::memcpy(bytes.data() + offsetof(SaveRecord, crc), &crc, sizeof crc);
  if (!save_validate(bytes.data(), n, nullptr)) return 0;
  // A record the check accepts has the size its profile count gives.
  SaveRecord record;
  std::memset(&record, 0, sizeof record);
  std::memcpy(&record, bytes.data(), n);
  if (record.controls.profile_count > kMaxControllerProfiles ||
      save_size_for_profiles(record.controls.profile_count) != n)
    std::abort();
  return 0;
}
