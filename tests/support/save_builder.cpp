/*
 * Builds save images in two stages: a record is filled in memory, then cut to the length its
 * profile count gives and stamped with its checksum. Loading a built record goes through that same
 * sealing before the bytes are validated.
 */
#include "support/save_builder.h"

#include <cstdio>
#include <cstring>

#include "data/save/record.h"

SaveRecord make_save_record(uint32_t profiles, uint32_t marker) {
  SaveRecord r;
  // Sealing copies the struct's raw bytes, so clearing them first keeps padding from varying
  // between runs.
  std::memset(&r, 0, sizeof r);
  save_reset_record(&r);
  settings_default_keys(r.controls.keys);
  r.option_value = marker;
  r.controls.profile_count = profiles;
  for (uint32_t i = 0; i < profiles && i < kMaxControllerProfiles; ++i) {
    ControllerProfile& p = r.controls.profiles[i];
    std::snprintf(p.device_name, sizeof p.device_name, "pad %u", i);
    p.remap = 1;
    // The % binds before the <<: action 17 of profile 1 gets 2 << 1 = 4.
    for (int a = 0; a < kGameActions; ++a) p.binding_masks[a] = (i + 1) << a % 16;
  }
  return r;
}

bool save_as_loaded(const SaveRecord& built, SaveRecord* out) {
  const std::vector<uint8_t> bytes = seal_save(built);
  std::memset(out, 0, sizeof *out);
  std::memcpy(out, bytes.data(), bytes.size());
  return save_validate(bytes.data(), uint32_t(bytes.size()), nullptr);
}

std::vector<uint8_t> seal_save(const SaveRecord& record) {
  const uint32_t size = save_size_for_profiles(record.controls.profile_count);
  std::vector<uint8_t> bytes(size);
  std::memcpy(bytes.data(), &record, size);
  const uint32_t crc = save_checksum(bytes.data(), size);
  std::memcpy(bytes.data() + offsetof(SaveRecord, crc), &crc, sizeof crc);
  return bytes;
}
