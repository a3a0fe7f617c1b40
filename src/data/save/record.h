// The saved game's record: its byte layout in "SAVE01.SAV", the defaults of
// a new game, the key settings and controller profiles, the checksum and the
// check a loaded file must pass. Any thread; no state of its own.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "the save record is stored as laid out in memory");

constexpr uint32_t kSaveVersion = 65615;
constexpr uint32_t kSaveMainBlockSize = 1952;  // bytes before the checksum
constexpr int kSaveSongs = 10;
constexpr int kSaveDifficulties = 6;
constexpr int kSaveResolutionEntries = 3;
constexpr int kGameActions = 21;
constexpr uint32_t kMaxControllerProfiles = 8;
constexpr int kProfileNameSize = 128;  // 127 characters and a terminator
constexpr int32_t kSaveNoScore = INT32_MAX;
constexpr float kSaveNoSkill = -1.0f;
// The latency offsets (seconds, `SaveRecord::calibration`): one 60 Hz frame
// by default, measured and edited within [-1/30, 13/60].
constexpr float kSaveOffsetDefault = 1.0f / 60.0f;
constexpr float kSaveOffsetMin = -1.0f / 30.0f;
constexpr float kSaveOffsetMax = 13.0f / 60.0f;
constexpr uint8_t kSaveNoSkillUpdate = 255;
constexpr int32_t kKeyUnbound = -1;

// Option bits of SaveRecord::option_bits that a new game has set: 2, 3, 5,
// 8, 10 and 12 (1 and 4 clear).
constexpr uint16_t kSaveDefaultOptionBits = (1u << 2) | (1u << 3) | (1u << 5) | (1u << 8) | (1u << 10) | (1u << 12);
constexpr uint16_t kSaveOptionLoaded = 1u << 12;  // set after every load
constexpr uint16_t kSaveOptionTiltPower = 1u << 3;  // tilting a guitar fires the power
constexpr uint16_t kSaveOptionFinaleCleared = 1u << 6;  // the last song was cleared once
// The song progress: one signed byte per difficulty, the highest playable
// song index, at this offset of the record.
constexpr uint32_t kSaveSongProgressOffset = 1944;
constexpr int kSaveChallenges = 130;

// One song and difficulty's results.
struct SaveResult {
  uint8_t played;
  uint8_t best_medal;  // 0 to 5
  uint8_t reserved[2];
  int32_t lowest_score;              // kSaveNoScore when none
  int32_t lowest_score_second_mode;  // of the second play mode
};
static_assert(sizeof(SaveResult) == 12);

// One song and difficulty's skill rating.
struct SaveSkillEntry {
  float value;   // kSaveNoSkill when none
  float second;  // kSaveNoSkill when none
  uint8_t flag;
  uint8_t reserved[3];
};
static_assert(sizeof(SaveSkillEntry) == 12);

// Interface margins kept for one back-buffer size.
struct SaveResolution {
  uint16_t width, height;
  uint8_t margins[4];  // left, top, right, bottom
  float scale;
};
static_assert(sizeof(SaveResolution) == 12);

// The bindings a controller of one kind was given.
struct ControllerProfile {
  char device_name[kProfileNameSize];
  uint8_t remap;
  uint8_t reserved[3];
  uint32_t binding_masks[kGameActions];  // one per game action
};
static_assert(sizeof(ControllerProfile) == 216);

// Key settings, the profile count and every profile slot: the part of the
// record the input layer keeps a working copy of.
struct SaveControls {
  int32_t keys[2 * kGameActions];  // primary keys of the actions, then their secondary keys
  uint32_t profile_count;          // 0 to kMaxControllerProfiles
  ControllerProfile profiles[kMaxControllerProfiles];
};
static_assert(sizeof(SaveControls) == 1900);

// The whole record as it is stored (little-endian). A file holds the record
// up to and including its last used profile.
struct SaveRecord {
  uint64_t unlocked_levels;  // bit n: level node n of the progression map was reached
  uint32_t version;    // kSaveVersion
  uint32_t main_size;  // kSaveMainBlockSize
  SaveResult results[kSaveSongs * kSaveDifficulties];  // entry 6 s + d
  uint8_t volumes[2];  // 0 to 10
  uint8_t reserved738[2];
  SaveSkillEntry skills[kSaveSongs][kSaveDifficulties];
  uint8_t last_skill_difficulty;  // kSaveNoSkillUpdate when none
  uint8_t last_skill_song;
  uint8_t progress[16];  // progression and front-end state
  uint8_t front_end_flags[2];
  uint8_t front_end_byte;
  uint8_t selected_ship;  // read by the ship-package streamer
  uint8_t front_end_state[2];
  uint32_t session_word;  // handed to the front end, plus one, after a load
  uint8_t hint_record[265];  // the hints' record (play's HintRecord)
  // The first player's option bytes: lane-input style, controller family
  // (0 or 1: which nibble of a challenge rank is that player's) and keep flag.
  uint8_t first_player_lane_input_style;
  uint8_t first_player_controller_family;
  uint8_t first_player_keep_flag;
  uint32_t option_value;
  float calibration[2];
  float timing[2];
  SaveResolution resolutions[kSaveResolutionEntries];
  uint16_t option_bits;
  // One byte per challenge: the best rank (0 none, 1-12) of controller
  // family 0 in the low nibble, of family 1 in the high nibble.
  uint8_t challenge_ranks[kSaveChallenges];
  uint8_t song_progress[8];  // signed: the highest playable song index per difficulty
  uint32_t crc;            // save_checksum, stored when written
  SaveControls controls;
};
static_assert(sizeof(SaveRecord) == 3856);
static_assert(offsetof(SaveRecord, results) == 16);
static_assert(offsetof(SaveRecord, volumes) == 736);
static_assert(offsetof(SaveRecord, skills) == 740);
static_assert(offsetof(SaveRecord, last_skill_difficulty) == 1460);
static_assert(offsetof(SaveRecord, progress) == 1462);
static_assert(offsetof(SaveRecord, front_end_flags) == 1478);
static_assert(offsetof(SaveRecord, selected_ship) == 1481);
static_assert(offsetof(SaveRecord, session_word) == 1484);
static_assert(offsetof(SaveRecord, hint_record) == 1488);
static_assert(offsetof(SaveRecord, first_player_controller_family) == 1754);
static_assert(offsetof(SaveRecord, option_value) == 1756);
static_assert(offsetof(SaveRecord, calibration) == 1760);
static_assert(offsetof(SaveRecord, resolutions) == 1776);
static_assert(offsetof(SaveRecord, option_bits) == 1812);
static_assert(offsetof(SaveRecord, challenge_ranks) == 1814);
static_assert(offsetof(SaveRecord, song_progress) == kSaveSongProgressOffset);
static_assert(offsetof(SaveRecord, crc) == kSaveMainBlockSize);
static_assert(offsetof(SaveRecord, controls) == 1956);
static_assert(offsetof(SaveRecord, controls.profile_count) == 2124);

constexpr uint32_t kSaveMinSize = offsetof(SaveRecord, controls.profiles);  // 2,128: no profiles
constexpr uint32_t kSaveMaxSize = sizeof(SaveRecord);                      // 3,856: every profile
// The bytes the front end keeps a working copy of: the skill entries up to
// the calibration values.
constexpr uint32_t kSaveFrontEndCopyOffset = offsetof(SaveRecord, skills);
constexpr uint32_t kSaveFrontEndCopySize = offsetof(SaveRecord, calibration) - kSaveFrontEndCopyOffset;

// The stored size of a record with this many profiles; 0 when the count is
// above kMaxControllerProfiles.
uint32_t save_size_for_profiles(uint32_t profile_count);

// A new game's record: the main block zeroed and given its defaults. The
// controls block is left as it is.
void save_reset_record(SaveRecord* record);
// Volumes, option bits, calibration values and resolution entries.
void save_reset_defaults(SaveRecord* record);
// No skill value anywhere and no last skill update.
void save_reset_song_entries(SaveRecord* record);
// The default key of every action; no profile is touched.
void settings_default_keys(int32_t keys[2 * kGameActions]);
// A latency offset as stored: file data, so a value that is not a number or
// lies outside the offsets' range reads as the default frame. The menu that
// shows it and the play that uses it read it alike.
float save_calibration_offset(float stored);

// CRC-32 of a stored record of `size` bytes (at least kSaveMinSize): the
// main block, four zero bytes in place of the stored checksum, the rest.
uint32_t save_checksum(const uint8_t* buffer, uint32_t size);
// True when the bytes are a whole record: the size matches the profile count
// (at most kMaxControllerProfiles), and version, main size and checksum are
// right. `argument` is not used.
bool save_validate(const uint8_t* buffer, uint32_t size, void* argument);
