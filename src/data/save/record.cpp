#include "data/save/record.h"

#include <cstring>

#include "core/text/crc.h"

namespace {

constexpr uint8_t kDefaultVolume = 10;
constexpr float kDefaultTiming = 0.17666666f;

// Primary and secondary key of each game action, in action order.
constexpr int32_t kDefaultKeys[kGameActions][2] = {
    {38, 87},  // up arrow, "W"
    {40, 83},  // down arrow, "S"
    {32, 13},  // space, enter
    {78, -1},  // "N"
    {77, -1},  // "M"
    {-1, 0},
    {49, -1},  // "1"
    {50, -1},  // "2"
    {51, -1},  // "3"
    {52, -1},  // "4"
    {53, -1},  // "5"
    {32, 13},  // space, enter
    {78, -1},  // "N"
    {77, -1},  // "M"
    {37, 65},  // left arrow, "A"
    {39, 68},  // right arrow, "D"
    {32, 13},  // space, enter
    {27, -1},  // escape
    {0, 27},   // escape as the secondary key
    {78, -1},  // "N"
    {77, -1},  // "M"
};

}  // namespace

uint32_t save_size_for_profiles(uint32_t profile_count) {
  if (profile_count > kMaxControllerProfiles) return 0;
  return kSaveMinSize + profile_count * static_cast<uint32_t>(sizeof(ControllerProfile));
}

void save_reset_song_entries(SaveRecord* record) {
  for (auto& song : record->skills) {
    for (SaveSkillEntry& e : song) {
      e.value = kSaveNoSkill;
      e.second = kSaveNoSkill;
      e.flag = 0;
      std::memset(e.reserved, 0, sizeof e.reserved);
    }
  }
  record->last_skill_difficulty = kSaveNoSkillUpdate;
  record->last_skill_song = kSaveNoSkillUpdate;
}

void save_reset_defaults(SaveRecord* record) {
  record->volumes[0] = kDefaultVolume;
  record->volumes[1] = kDefaultVolume;
  record->option_bits = kSaveDefaultOptionBits;
  record->calibration[0] = kSaveOffsetDefault;
  record->calibration[1] = kSaveOffsetDefault;
  record->timing[0] = kDefaultTiming;
  record->timing[1] = kDefaultTiming;
  for (SaveResolution& r : record->resolutions) r = SaveResolution{0, 0, {0, 0, 0, 0}, 1.0f};
}

void save_reset_record(SaveRecord* record) {
  std::memset(record, 0, kSaveMainBlockSize);
  record->version = kSaveVersion;
  record->main_size = kSaveMainBlockSize;
  save_reset_defaults(record);
  for (SaveResult& r : record->results) {
    r.lowest_score = kSaveNoScore;
    r.lowest_score_second_mode = kSaveNoScore;
  }
  save_reset_song_entries(record);
  record->front_end_flags[0] = 1;
  record->front_end_flags[1] = 1;
}

void settings_default_keys(int32_t keys[2 * kGameActions]) {
  for (int a = 0; a < kGameActions; ++a) {
    keys[a] = kDefaultKeys[a][0];
    keys[kGameActions + a] = kDefaultKeys[a][1];
  }
}

float save_calibration_offset(float stored) {
  return stored >= kSaveOffsetMin && stored <= kSaveOffsetMax ? stored : kSaveOffsetDefault;
}

uint32_t save_checksum(const uint8_t* buffer, uint32_t size) {
  static constexpr uint8_t kZeros[sizeof(uint32_t)] = {};
  constexpr uint32_t kAfterCrc = kSaveMainBlockSize + sizeof(uint32_t);
  uint32_t crc = crc_update(0, kSaveMainBlockSize, buffer);
  crc = crc_update(crc, sizeof kZeros, kZeros);
  if (size > kAfterCrc) crc = crc_update(crc, size - kAfterCrc, buffer + kAfterCrc);
  return crc;
}

bool save_validate(const uint8_t* buffer, uint32_t size, void*) {
  if (size < kSaveMinSize || size > kSaveMaxSize) return false;
  SaveRecord head;
  std::memcpy(&head, buffer, kSaveMinSize);
  // The count is checked on its own first: a huge count must not wrap the
  // size it implies onto the size of the file.
  const uint32_t expected = save_size_for_profiles(head.controls.profile_count);
  if (expected == 0 || expected != size) return false;
  if (head.version != kSaveVersion || head.main_size != kSaveMainBlockSize) return false;
  return head.crc == save_checksum(buffer, size);
}
