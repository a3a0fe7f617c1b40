// The challenges: 130 fixed definitions, each a song and difficulty played
// under a fixed play-modifier word with a rule of its class (a speed, a score
// floor or target, no misses, no hazard hits, a flawless play, a multiplier
// target, the credits). The play asks the current challenge seven questions
// through its class's operations; a rank function ranks a passed play 1-12
// and the saved game keeps the best rank per challenge and controller family.
// Texts are string ids of the front end's table, read through the text
// toolkit. Main thread only.
#pragma once
#include <cstdint>

struct Challenge;
struct PlayerStats;
struct SaveRecord;
struct SongResult;

constexpr int kChallengeCount = 130;
constexpr uint8_t kChallengeNoPlace = 255;      // not numbered by the map yet
constexpr uint32_t kChallengeNoThreshold = 255;  // the threshold flag is never set
constexpr int32_t kChallengeBestRank = 12;

// End codes of the song-end check the challenges add to (0 on, 1 failed,
// 2 played to the end).
enum : int32_t { kChallengeEndFailed = 1, kChallengeEndGoal = 3, kChallengeEndCredits = 4 };

// Buffer sizes of the play screens' texts.
constexpr uint32_t kChallengeStatusSize = 256;
constexpr uint32_t kChallengeDescribeSize = 2048;

// What a challenge reads of the play: the first player's statistics, the
// song's time and length in seconds.
struct ChallengePlay {
  const PlayerStats* stats;  // null: no play (nothing is met, nothing fails)
  float song_seconds;
  float song_length;
};

// A class's operations, in slot order.
struct ChallengeOps {
  bool (*plays_credits)(const Challenge& challenge);
  // At every reset of the play; may set the play's speed factor.
  void (*on_start)(const Challenge& challenge, float* speed);
  bool (*goal_met)(const Challenge& challenge, const ChallengePlay& play);
  bool (*may_rewind)(const Challenge& challenge, const ChallengePlay& play);
  // The status line into the buffer, or null for none.
  const char* (*status_text)(const Challenge& challenge, const ChallengePlay& play, char* buffer, uint32_t size);
  // The frame's song-end code through the class's rule.
  int32_t (*end_code)(const Challenge& challenge, const ChallengePlay& play, int32_t code);
  // The class's line and the modifier lines; returns the buffer.
  char* (*describe)(const Challenge& challenge, char* buffer, uint32_t size);
};

enum ChallengeClass : uint8_t {
  kPlainClass = 0,
  kSpeedClass = 1,
  kScoreFloorClass = 2,
  kScoreTargetClass = 3,
  kNoMissClass = 4,
  kNoHazardClass = 5,
  kFlawlessClass = 6,
  kMultiplierClass = 7,
  kCreditsClass = 8,
};
extern const ChallengeOps kChallengeClassOps[9];

using ChallengeRankFn = int32_t (*)(const Challenge& challenge, const ChallengePlay& play);

// A rank function and its argument (seconds for the time ranks, a score for
// the score rank).
struct ChallengeRank {
  ChallengeRankFn fn;
  float seconds;
  int32_t score;
};

struct ChallengeDef {
  ChallengeClass klass;
  uint64_t modifiers;  // sixteen 4-bit nibbles, nibble n at bits 4n
  uint32_t name;       // string id 110-239
  uint8_t song;        // song slot 0-9
  uint8_t difficulty;  // 0-5
  float skill;         // the play's skill for the pickup weights
  ChallengeRank rank;
  uint32_t threshold_rank;  // kChallengeNoThreshold: never
  int32_t operand;          // score (classes 2, 3, 8) or multiplier (class 7)
  float speed;              // speed factor (classes 1, 8)
};
extern const ChallengeDef g_challenge_defs[kChallengeCount];

// The runtime object of a definition.
struct Challenge {
  const ChallengeOps* ops;
  const ChallengeDef* def;
  uint16_t index;  // 0-129
  uint8_t tier;    // the map's numbering: kChallengeNoPlace until numbered
  uint8_t position;
};
extern Challenge g_challenges[kChallengeCount];

// Makes the 130 objects, unnumbered (the game module's schema hook).
void play_create_challenges();
// The challenge of an index, or null outside 0-129.
const Challenge* play_challenge_at(int32_t index);
// The map's numbering of a challenge (tier and position 1-5); an index
// outside 0-129 is ignored.
void play_set_challenge_place(int32_t index, uint8_t tier, uint8_t position);

// The rank functions.
int32_t challenge_rank_accuracy(const Challenge& challenge, const ChallengePlay& play);
int32_t challenge_rank_accuracy_fine(const Challenge& challenge, const ChallengePlay& play);
int32_t challenge_rank_rewinds(const Challenge& challenge, const ChallengePlay& play);
int32_t challenge_rank_early(const Challenge& challenge, const ChallengePlay& play);
int32_t challenge_rank_late(const Challenge& challenge, const ChallengePlay& play);
int32_t challenge_rank_score(const Challenge& challenge, const ChallengePlay& play);
int32_t challenge_rank_ratio(const Challenge& challenge, const ChallengePlay& play);

// The play as the current challenge sees it (the first player of g_play).
ChallengePlay play_challenge_play();
// The current play's challenge (null outside a challenge play) through its
// class: may the player rewind now; the status line.
bool play_challenge_may_rewind();
const char* play_challenge_status_text(char* buffer, uint32_t size);
// The current play's challenge described (its rule, then its modifier
// lines); null, nothing written, outside a challenge play.
const char* play_challenge_describe(char* buffer, uint32_t size);

// A saved rank byte's nibble of a controller family (0 low, any other value
// high); file data, so a nibble above 12 counts as 12.
int32_t challenge_saved_rank(uint8_t ranks, uint8_t family);
// The better of the two families' ranks, 0-12.
int32_t challenge_best_saved_rank(uint8_t ranks);

// Fills the result's threshold flag, rank and passed bytes of a challenge
// play and keeps a better rank in the record's byte of the challenge, in the
// nibble of the first player's controller family.
void play_record_challenge_result(const Challenge& challenge, SaveRecord* record, const ChallengePlay& play,
                                  SongResult* result);

// ---- Texts ----------------------------------------------------------------------------
// All write at most `end - buffer - 1` characters and a terminator, and
// return the new end of the text.

// The modifier lines of a word, each ending in a line feed.
char* challenge_describe_modifiers(uint64_t word, char* buffer, char* end);
// The line of entry `entry` (0-11) of the modifier lines for nibble value
// `value`; an empty line for none.
char* challenge_modifier_line(int32_t entry, uint32_t value, char* buffer, char* end);
// Text 259 when the word is the special one; false (nothing written) else.
bool challenge_special_description(uint64_t word, char* buffer, char* end);
// The string table's text of an id, as it stands.
char* challenge_copy_text(uint32_t id, char* buffer, char* end);
// The text of an id with its conversions ("%s", "%d", "%i", "%u") replaced,
// in order, by the given argument texts (missing ones print nothing); "%%"
// prints "%", any other conversion prints as it stands. The table's texts
// are data: they never reach a printf.
char* challenge_print_text(uint32_t id, const char* first, const char* second, char* buffer, char* end);

// A 64-bit word with nibble `nibble` (0-15) cleared.
uint64_t play_clear_modifier_nibble(int32_t nibble, uint64_t word);
