/*
 * Pairs each constant challenge definition with its class's operations table, which answers
 * whether a rewind is allowed, what status to show, which end code applies and how the challenge
 * reads. The operations keep no state: they work from the definition and a ChallengePlay snapshot,
 * whose stats may be null. play_create_challenges has to run before any lookup. When a result is
 * recorded, the goal test decides the pass, the definition's rank function grades it, and the
 * better rank is saved per controller family. Texts grow through append helpers that hand on the
 * write position and stop at the buffer's end.
 */
#include "play/song/challenges.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/text/format.h"
#include "data/save/record.h"
#include "platform/os/os_harness_notes.h"
#include "ui/text/variables.h"

#include "play/level/player_level.h"
#include "play/song/play.h"
#include "play/song/result.h"

// All zero until play_create_challenges runs; a null ops marks an entry that is not built yet.
Challenge g_challenges[kChallengeCount];

namespace {

// ---- Text helpers -----------------------------------------------------------------------

// Appends `length` bytes of `text`, cut to the room left before `end` (one
// byte stays for the terminator); the text stays terminated.
char* challenge_append(char* at, char* end, const char* text, size_t length) {
  // A null or used-up position comes back unchanged, so callers can chain appends without testing
  // each one. A 4-byte buffer cuts "abcdef" to "abc"; from then on the room is 0 and further
  // appends only rewrite the terminator.
  if (!at || at >= end) return at;
  const size_t room = size_t(end - at) - 1;
  const size_t n = std::min(room, length);
  if (n) std::memcpy(at, text, n);
  at[n] = 0;
  return at + n;
}
char* challenge_append(char* at, char* end, const char* text) { return challenge_append(at, end, text, std::strlen(text)); }

char* challenge_line_feed(char* at, char* end) { return challenge_append(at, end, "\n", 1); }

// Speeds print as percent in steps of five: 1.1892 gives 120.
void challenge_speed_text(float speed, char (&out)[16]) {
  // Scaling by 20 makes one unit five percent: 1.26 gives 25.2, rounds to 25 and prints 125.
  format_print(out, sizeof out, "%ld", std::lround(double(speed) * 20.0) * 5);
}

// ---- Class operations -------------------------------------------------------------------

int32_t challenge_score(const ChallengePlay& play) { return play.stats ? play.stats->score : 0; }
// Adds in 64 bits and caps at INT32_MAX, so large counters cannot wrap to a negative sum that a
// test for more than zero would miss. Without stats the sum is 0, so the classes that fail on a
// counter do not fail. The indices are not checked against the counter array.
int32_t challenge_counter_sum(const ChallengePlay& play, const int32_t* counters, int n) {
  if (!play.stats) return 0;
  int64_t sum = 0;
  for (int i = 0; i < n; ++i) sum += play.stats->counters[counters[i]];
  return sum > INT32_MAX ? INT32_MAX : int32_t(sum);
}

bool challenge_no_credits(const Challenge&) { return false; }
bool challenge_plays_credits(const Challenge&) { return true; }
void challenge_start_nothing(const Challenge&, float*) {}
void challenge_start_speed(const Challenge& c, float* speed) {
  if (speed) *speed = c.def->speed;
}
bool challenge_always_met(const Challenge&, const ChallengePlay&) { return true; }
bool challenge_always_rewinds(const Challenge&, const ChallengePlay&) { return true; }
// An end operation is given an end code and returns either that code or its own; this one never
// steps in.
int32_t challenge_same_code(const Challenge&, const ChallengePlay&, int32_t code) { return code; }

// Strict judging (nibble 6) has its own status line.
const char* challenge_status_default(const Challenge& c, const ChallengePlay&, char* buffer, uint32_t size) {
  // Null tells the caller there is no status line; the buffer is returned only once it has been
  // filled.
  if (!play_modifier_nibble(c.def->modifiers, 6) || !buffer || !size) return nullptr;
  challenge_copy_text(253, buffer, buffer + size);
  return buffer;
}

char* challenge_describe_plain(const Challenge& c, char* buffer, uint32_t size) {
  if (!buffer || !size) return buffer;
  char* end = buffer + size;
  buffer[0] = 0;
  // One particular modifier word has a single text for the whole set; any other word is described
  // nibble by nibble.
  if (challenge_special_description(c.def->modifiers, buffer, end)) return buffer;
  challenge_describe_modifiers(c.def->modifiers, buffer, end);
  return buffer;
}

// The class's first line with one or two arguments, then the lines of `word`.
char* challenge_describe_with(uint32_t text, const char* first, const char* second, uint64_t word, bool lines,
                              char* buffer, uint32_t size) {
  if (!buffer || !size) return buffer;
  char* end = buffer + size;
  buffer[0] = 0;
  char* at = challenge_print_text(text, first, second, buffer, end);
  at = challenge_line_feed(at, end);
  if (lines) challenge_describe_modifiers(word, at, end);
  return buffer;
}

char* challenge_describe_speed(const Challenge& c, char* buffer, uint32_t size) {
  char speed[16];
  challenge_speed_text(c.def->speed, speed);
  return challenge_describe_with(242, speed, nullptr, c.def->modifiers, true, buffer, size);
}

// The rewind, the status line and the end code of this class all rest on this test, so they change
// together. Missing stats read as score 0, which breaks any floor above 0.
bool challenge_floor_kept(const Challenge& c, const ChallengePlay& play) { return challenge_score(play) >= c.def->operand; }
const char* challenge_status_floor(const Challenge& c, const ChallengePlay& play, char* buffer, uint32_t size) {
  if (challenge_floor_kept(c, play) || !buffer || !size) return nullptr;
  char number[32];
  format_thousands(number, sizeof number, c.def->operand);
  challenge_print_text(270, number, nullptr, buffer, buffer + size);
  return buffer;
}
int32_t challenge_end_floor(const Challenge& c, const ChallengePlay& play, int32_t code) {
  return challenge_floor_kept(c, play) ? code : kChallengeEndFailed;
}
char* challenge_describe_score(uint32_t text, const Challenge& c, char* buffer, uint32_t size) {
  char number[32];
  format_thousands(number, sizeof number, c.def->operand);
  return challenge_describe_with(text, number, nullptr, c.def->modifiers, true, buffer, size);
}
char* challenge_describe_floor(const Challenge& c, char* buffer, uint32_t size) {
  return challenge_describe_score(244, c, buffer, size);
}

// Stats are required here because a missing score reads as 0 and would meet any target of 0 or
// more at once.
bool challenge_target_met(const Challenge& c, const ChallengePlay& play) {
  return play.stats && challenge_score(play) <= c.def->operand;
}
// The goal code replaces whatever code came in as soon as the target is met.
int32_t challenge_end_target(const Challenge& c, const ChallengePlay& play, int32_t code) {
  return challenge_target_met(c, play) ? kChallengeEndGoal : code;
}
char* challenge_describe_target(const Challenge& c, char* buffer, uint32_t size) {
  return challenge_describe_score(243, c, buffer, size);
}

constexpr int32_t kMissCounters[] = {3, 5, 7};
int32_t challenge_end_no_miss(const Challenge&, const ChallengePlay& play, int32_t code) {
  return challenge_counter_sum(play, kMissCounters, 3) != 0 ? kChallengeEndFailed : code;
}
char* challenge_describe_no_miss(const Challenge& c, char* buffer, uint32_t size) {
  const uint64_t word = c.def->modifiers;
  // Nibble 6 is told by the choice of first line, then cleared from the word so that
  // challenge_describe_modifiers does not add its own line for it.
  const uint32_t text = play_modifier_nibble(word, 6) ? 251 : 250;
  return challenge_describe_with(text, nullptr, nullptr, play_clear_modifier_nibble(6, word), true, buffer, size);
}

constexpr int32_t kHazardCounters[] = {9, 11, 13, 15, 17, 19, 21, 23};
int32_t challenge_end_no_hazard(const Challenge&, const ChallengePlay& play, int32_t code) {
  return challenge_counter_sum(play, kHazardCounters, 8) != 0 ? kChallengeEndFailed : code;
}
char* challenge_describe_no_hazard(const Challenge& c, char* buffer, uint32_t size) {
  return challenge_describe_with(252, nullptr, nullptr, c.def->modifiers, true, buffer, size);
}

// Unlike the default status, this class has a line whether or not nibble 6 is set.
const char* challenge_status_flawless(const Challenge& c, const ChallengePlay&, char* buffer, uint32_t size) {
  if (!buffer || !size) return nullptr;
  challenge_copy_text(play_modifier_nibble(c.def->modifiers, 6) ? 253 : 249, buffer, buffer + size);
  return buffer;
}
// The three miss counters, the eight hazard counters and counter 24; a single count in one of them
// fails the play.
constexpr int32_t kFlawCounters[] = {3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 24};
int32_t challenge_end_flawless(const Challenge&, const ChallengePlay& play, int32_t code) {
  return challenge_counter_sum(play, kFlawCounters, 12) > 0 ? kChallengeEndFailed : code;
}
char* challenge_describe_flawless(const Challenge& c, char* buffer, uint32_t size) {
  uint64_t word = c.def->modifiers;
  const uint32_t text = play_modifier_nibble(word, 0) ? 247 : 248;
  // challenge_def forces nibbles 1 and 2 on for this class, so their lines are left out of the
  // list along with that of nibble 6.
  for (int32_t n : {1, 2, 6}) word = play_clear_modifier_nibble(n, word);
  return challenge_describe_with(text, nullptr, nullptr, word, true, buffer, size);
}

bool challenge_multiplier_met(const Challenge& c, const ChallengePlay& play) {
  // Only the operand's low byte counts, and it is compared as a signed value while the description
  // prints it unsigned. The two agree for operands up to 127.
  return play.stats && play.stats->multiplier >= int8_t(c.def->operand & 0xFF);
}
int32_t challenge_end_multiplier(const Challenge& c, const ChallengePlay& play, int32_t code) {
  return challenge_multiplier_met(c, play) ? kChallengeEndGoal : code;
}
char* challenge_describe_multiplier(const Challenge& c, char* buffer, uint32_t size) {
  char number[8];
  format_print(number, sizeof number, "%d", int(c.def->operand & 0xFF));
  return challenge_describe_with(262, number, nullptr, c.def->modifiers, true, buffer, size);
}

void challenge_start_credits(const Challenge& c, float* speed) {
  if (speed) *speed = c.def->speed;
}
bool challenge_credits_met(const Challenge& c, const ChallengePlay& play) {
  return play.stats && challenge_score(play) >= c.def->operand;
}
int32_t challenge_end_credits(const Challenge& c, const ChallengePlay& play, int32_t code) {
  return challenge_credits_met(c, play) ? kChallengeEndCredits : code;
}
char* challenge_describe_credits(const Challenge& c, char* buffer, uint32_t size) {
  char number[32], speed[16];
  format_thousands(number, sizeof number, c.def->operand);
  challenge_speed_text(c.def->speed, speed);
  // Score and speed fill the two arguments of the text; the word 0 and the false leave out the
  // modifier lines.
  return challenge_describe_with(245, number, speed, 0, false, buffer, size);
}

// ---- Rank functions' shared steps -------------------------------------------------------

float challenge_ratio(const ChallengePlay& play) { return play.stats ? score_correct_ratio(play.stats) : 0.0f; }
int32_t challenge_rewinds_used(const ChallengePlay& play) { return play.stats ? play.stats->rewind_charges_used : 0; }

// Rank 12 at `t` no later than start + 0.5 s, one lower per eleventh of the
// rest of the song.
int32_t challenge_rank_by_time(float t, float start, float length) {
  // With start 0 and a length of 110.5 the first limit is 0.5 and the step 10: a time of 25 is
  // past 0.5, 10.5 and 20.5 and gives rank 9. The test on n also ends the loop when the song is no
  // longer than the first limit and the step is zero or negative.
  int32_t n = kChallengeBestRank;
  float e = start + 0.5f;
  const float step = (length - e) / 11.0f;
  while (t > e && n > 1) {
    --n;
    e += step;
  }
  return n;
}

// ---- The definitions --------------------------------------------------------------------

constexpr ChallengeRank kRankAccuracy = {challenge_rank_accuracy, 0.0f, 0};
constexpr ChallengeRank kRankAccuracyFine = {challenge_rank_accuracy_fine, 0.0f, 0};
constexpr ChallengeRank kRankRewinds = {challenge_rank_rewinds, 0.0f, 0};
constexpr ChallengeRank kRankRatio = {challenge_rank_ratio, 0.0f, 0};
// The parameters travel with the function: the time ranks read the seconds, challenge_rank_score
// reads the score, and the field a function does not read stays 0.
constexpr ChallengeRank early(float seconds) { return {challenge_rank_early, seconds, 0}; }
constexpr ChallengeRank late(float seconds) { return {challenge_rank_late, seconds, 0}; }
constexpr ChallengeRank by_score(int32_t score) { return {challenge_rank_score, 0.0f, score}; }

// A flawless play counts every pickup and shot (nibbles 1 and 2 set).
constexpr ChallengeDef challenge_def(ChallengeClass klass, uint64_t word, uint32_t name, uint8_t song, uint8_t difficulty,
                                     float skill, ChallengeRank rank, uint32_t threshold, int32_t operand, float speed) {
  // Whatever the row gave for these two nibbles is replaced by 1 each: 0x2305 becomes 0x2115.
  // Other classes keep their word as given.
  if (klass == kFlawlessClass) word = (word & ~0xFF0ull) | 0x110ull;
  return {klass, word, name, song, difficulty, skill, rank, threshold, operand, speed};
}

}  // namespace

// Indexed by the definition's class, so the rows must stay in the order of ChallengeClass. The
// floor, no-miss, no-hazard and flawless classes have a goal test that always passes; they report
// failure only through their end operation, so recording a result after a failed end would still
// count as a pass.
const ChallengeOps kChallengeClassOps[9] = {
    {challenge_no_credits, challenge_start_nothing, challenge_always_met, challenge_always_rewinds,
     challenge_status_default, challenge_same_code, challenge_describe_plain},
    {challenge_no_credits, challenge_start_speed, challenge_always_met, challenge_always_rewinds,
     challenge_status_default, challenge_same_code, challenge_describe_speed},
    {challenge_no_credits, challenge_start_nothing, challenge_always_met, challenge_floor_kept, challenge_status_floor,
     challenge_end_floor, challenge_describe_floor},
    {challenge_no_credits, challenge_start_nothing, challenge_target_met, challenge_always_rewinds,
     challenge_status_default, challenge_end_target, challenge_describe_target},
    {challenge_no_credits, challenge_start_nothing, challenge_always_met, challenge_always_rewinds,
     challenge_status_default, challenge_end_no_miss, challenge_describe_no_miss},
    {challenge_no_credits, challenge_start_nothing, challenge_always_met, challenge_always_rewinds,
     challenge_status_default, challenge_end_no_hazard, challenge_describe_no_hazard},
    {challenge_no_credits, challenge_start_nothing, challenge_always_met, challenge_always_rewinds,
     challenge_status_flawless, challenge_end_flawless, challenge_describe_flawless},
    {challenge_no_credits, challenge_start_nothing, challenge_multiplier_met, challenge_always_rewinds,
     challenge_status_default, challenge_end_multiplier, challenge_describe_multiplier},
    {challenge_plays_credits, challenge_start_credits, challenge_credits_met, challenge_always_rewinds,
     challenge_status_default, challenge_end_credits, challenge_describe_credits},
};

// A row's position becomes the challenge's index, which also addresses the saved ranks. Moving
// rows would hand saved ranks to other challenges.
const ChallengeDef g_challenge_defs[kChallengeCount] = {
#include "play/song/challenge_rows.inc"
};

// ---- Objects ----------------------------------------------------------------------------

void play_create_challenges() {
  for (int i = 0; i < kChallengeCount; ++i) {
    const ChallengeDef& def = g_challenge_defs[i];
    // Running this again also resets tier and position to no place, so play_set_challenge_place
    // has to come after it.
    g_challenges[i] = Challenge{&kChallengeClassOps[def.klass], &def, uint16_t(i), kChallengeNoPlace, kChallengeNoPlace};
  }
}

const Challenge* play_challenge_at(int32_t index) {
  // An index out of range and an entry not yet created both give null.
  if (index < 0 || index >= kChallengeCount || !g_challenges[index].ops) return nullptr;
  return &g_challenges[index];
}

void play_set_challenge_place(int32_t index, uint8_t tier, uint8_t position) {
  if (index < 0 || index >= kChallengeCount) return;
  g_challenges[index].tier = tier;
  g_challenges[index].position = position;
}

// ---- Ranks ------------------------------------------------------------------------------

namespace {
// The index of the first threshold above the ratio (the count when none).
int32_t challenge_threshold_index(const float* thresholds, int32_t count, float r) {
  // The thresholds must rise. A ratio equal to a threshold moves past it: 0.8 among 0, 0.8 and
  // 0.85 gives 2. A NaN compares false with each one and runs to the count.
  int32_t i = 0;
  while (i < count && !(thresholds[i] > r)) ++i;
  return i;
}
}  // namespace

int32_t challenge_rank_accuracy(const Challenge&, const ChallengePlay& play) {
  static constexpr float kThresholds[] = {0.0f, 0.8f, 0.85f, 0.875f, 0.9f, 0.925f, 0.95f, 0.975f, 1.0f};
  const float r = challenge_ratio(play);
  // A full ratio is split by rewinds: 9 with more than five used, 10 with up to five, 11 with up
  // to two and 12 with none.
  if (r >= 1.0f) {
    const int32_t used = challenge_rewinds_used(play);
    return 9 + (used <= 5) + (used <= 2) + (used <= 0);
  }
  // Only the first eight thresholds are searched, as a ratio of 1 has already returned. A ratio of
  // 0.91 passes 0, 0.8, 0.85, 0.875 and 0.9 and gives rank 5; the best reachable here is 8.
  return std::max(challenge_threshold_index(kThresholds, 8, r), 1);
}

int32_t challenge_rank_accuracy_fine(const Challenge&, const ChallengePlay& play) {
  static constexpr float kThresholds[] = {0.0f,  0.8f,  0.82f, 0.84f, 0.86f, 0.88f,
                                          0.9f,  0.92f, 0.94f, 0.96f, 0.98f, 1.0f};
  // All twelve thresholds take part and rewinds do not matter: 0.91 passes seven of them for rank
  // 7, and a ratio of 1 passes all for rank 12.
  return std::clamp(challenge_threshold_index(kThresholds, 12, challenge_ratio(play)), 1, kChallengeBestRank);
}

int32_t challenge_rank_rewinds(const Challenge&, const ChallengePlay& play) {
  // Each charge used costs one rank: 3 used gives 9, and 11 or more stay at 1.
  return std::clamp(kChallengeBestRank - challenge_rewinds_used(play), 1, kChallengeBestRank);
}

int32_t challenge_rank_early(const Challenge& c, const ChallengePlay& play) {
  return challenge_rank_by_time(play.song_seconds, c.def->rank.seconds, play.song_length);
}

int32_t challenge_rank_late(const Challenge& c, const ChallengePlay& play) {
  // Measures the time left, so a play that lasts longer ranks higher. With start 0 and a length of
  // 110.5, 10 seconds left is past the limit 0.5 but not 10.5 and gives rank 11.
  return challenge_rank_by_time(play.song_length - play.song_seconds, c.def->rank.seconds, play.song_length);
}

int32_t challenge_rank_score(const Challenge& c, const ChallengePlay& play) {
  const int32_t score = challenge_score(play);
  const int64_t a = c.def->rank.score;
  // Eleven equal steps lead from the top score down to the operand. With 120000 and 10000 the step
  // is 10000: a score of 95000 is below 120000, 110000 and 100000 and gives rank 9. The 64-bit
  // values keep the subtractions from overflowing.
  const int64_t step = (a - c.def->operand) / 11;
  int32_t n = kChallengeBestRank;
  int64_t d = a;
  while (score < d && n > 1) {
    --n;
    d -= step;
  }
  return n;
}

// Counter 2 over itself: 1, and 0 over 0 counts as 1 too (never a NaN).
int32_t challenge_rank_ratio(const Challenge&, const ChallengePlay& play) {
  const int32_t scaled = play.stats ? play.stats->counters[2] * 4 : 0;
  const float ratio = scaled ? float(scaled) / float(scaled) : 1.0f;
  int32_t n = kChallengeBestRank;
  float e = 1.0f;
  while (ratio < e && n > 1) {
    --n;
    e -= 0.05f;
  }
  return n;
}

// ---- The play's questions ---------------------------------------------------------------

ChallengePlay play_challenge_play() {
  ChallengePlay p{};
  // Only the first level's stats are judged, whatever the player count. The pointer reaches into
  // g_play.levels, so a snapshot must not outlive those levels.
  p.stats = g_play.levels && g_play.player_count > 0 ? &g_play.levels[0].stats : nullptr;
  p.song_seconds = g_play.clock.now.seconds;
  p.song_length = g_play.clock.song_end;
  return p;
}

bool play_challenge_may_rewind() {
  const Challenge* c = g_play.challenge;
  // Without a challenge nothing forbids a rewind; with one, only the floor class can refuse, while
  // the score is under its floor.
  return !c || c->ops->may_rewind(*c, play_challenge_play());
}

const char* play_challenge_status_text(char* buffer, uint32_t size) {
  const Challenge* c = g_play.challenge;
  return c ? c->ops->status_text(*c, play_challenge_play(), buffer, size) : nullptr;
}

const char* play_challenge_describe(char* buffer, uint32_t size) {
  const Challenge* c = g_play.challenge;
  if (!c || !buffer || size == 0) return nullptr;
  c->ops->describe(*c, buffer, size);
  return buffer;
}

// ---- Saved ranks ------------------------------------------------------------------------

int32_t challenge_saved_rank(uint8_t ranks, uint8_t family) {
  // One byte holds both families: 0x5C is rank 12 for family 0 and rank 5 for the other. A nibble
  // can hold up to 15, so larger saved values are cut to the best rank.
  const int32_t nibble = family ? ranks >> 4 : ranks & 15;
  return std::min(nibble, kChallengeBestRank);
}

int32_t challenge_best_saved_rank(uint8_t ranks) {
  return std::max(challenge_saved_rank(ranks, 0), challenge_saved_rank(ranks, 1));
}

void play_record_challenge_result(const Challenge& c, SaveRecord* record, const ChallengePlay& play,
                                  SongResult* result) {
  const bool passed = c.ops->goal_met(c, play);
  result->passed = passed;
  // The clamp keeps a passed challenge at rank 1 or better, so 0 always means not passed.
  const int32_t rank = passed ? std::clamp(c.def->rank.fn(c, play), 1, kChallengeBestRank) : 0;
  char note[64];
  format_print(note, sizeof note, "challenge %d result: passed %d, rank %d", int(c.index), int(passed), int(rank));
  os_harness_note(note);
  // After a failure only result->passed has been written; rank and threshold_flag stay as the
  // caller set them, and the saved ranks are untouched.
  if (!passed) return;
  result->rank = uint8_t(rank);
  if (c.def->threshold_rank != kChallengeNoThreshold && uint32_t(rank) >= c.def->threshold_rank)
    result->threshold_flag = 1;
  if (!record || c.index >= kChallengeCount) return;
  // The family is the first player's own option byte; any value but 0 is
  // the second family (the byte is file data).
  const uint8_t family = record->first_player_controller_family ? 1 : 0;
  uint8_t& ranks = record->challenge_ranks[c.index];
  // A saved rank only rises; an equal one leaves the byte alone as well.
  if (rank <= challenge_saved_rank(ranks, family)) return;
  // Only the family's own nibble is replaced: 0x5C with rank 7 for the second family becomes 0x7C.
  ranks = family ? uint8_t((ranks & 0x0F) | rank << 4) : uint8_t((ranks & 0xF0) | rank);
}

// ---- Texts ------------------------------------------------------------------------------

uint64_t play_clear_modifier_nibble(int32_t nibble, uint64_t word) {
  // Shifting by a negative count or by 64 and more is undefined, so numbers outside 0-15 return
  // the word unchanged. Clearing nibble 2 of 0x1234 gives 0x1034.
  if (nibble < 0 || nibble > 15) return word;
  return word & ~(0xFull << (4 * nibble));
}

char* challenge_copy_text(uint32_t id, char* buffer, char* end) {
  uint32_t length = 0;
  const char* text = text_lookup_string(id, &length);
  // An unknown id appends an empty string, which still terminates the buffer.
  return challenge_append(buffer, end, text ? text : "", text ? length : 0);
}

char* challenge_print_text(uint32_t id, const char* first, const char* second, char* buffer, char* end) {
  uint32_t length = 0;
  const char* text = text_lookup_string(id, &length);
  // Appending nothing terminates the buffer first, so an unknown id leaves an empty string and not
  // old contents.
  char* at = challenge_append(buffer, end, "", 0);
  if (!text) return at;
  const char* args[2] = {first, second};
  int next = 0;
  uint32_t i = 0;
  while (i < length) {
    uint32_t j = i;
    while (j < length && text[j] != '%') ++j;
    at = challenge_append(at, end, text + i, j - i);
    if (j >= length) break;
    // A percent sign that ends the text has no kind after it to read, so it is printed as it
    // stands.
    if (j + 1 >= length) {
      at = challenge_append(at, end, "%", 1);
      break;
    }
    const char kind = text[j + 1];
    if (kind == '%') {
      at = challenge_append(at, end, "%", 1);
    } else if (kind == 's' || kind == 'd' || kind == 'i' || kind == 'u') {
      // All four kinds insert the next argument as ready-made text, so numbers must be formatted
      // by the caller. A null argument or a third placeholder prints nothing, yet its two
      // characters are still dropped from the output.
      const char* arg = next < 2 ? args[next] : nullptr;
      ++next;
      if (arg) at = challenge_append(at, end, arg);
    } else {
      // An unsupported kind is copied together with its percent sign and uses up no argument.
      at = challenge_append(at, end, text + j, 2);
    }
    i = j + 2;
  }
  return at;
}

namespace {

// The modifier lines in output order: the nibble, the kind (0 the text with
// the value, 1 a text per value 1-3, 2 a fixed text) and the texts.
struct ModifierLine {
  uint8_t nibble;
  uint8_t kind;
  uint16_t texts[3];  // kind 1: values 1, 2, 3 (0 none); else texts[0]
};
// Nibbles 4, 9, 14 and 15 have no entry, so setting them adds no line.
constexpr ModifierLine kModifierLines[12] = {
    {3, 2, {258, 0, 0}},   {10, 2, {265, 0, 0}}, {7, 2, {261, 0, 0}},     {8, 2, {256, 0, 0}},
    {5, 2, {257, 0, 0}},   {11, 2, {266, 0, 0}}, {13, 0, {260, 0, 0}},    {1, 1, {263, 0, 264}},
    {2, 1, {0, 246, 0}},   {0, 1, {255, 254, 0}}, {12, 2, {268, 0, 0}},   {6, 2, {267, 0, 0}},
};

}  // namespace

char* challenge_modifier_line(int32_t entry, uint32_t value, char* buffer, char* end) {
  char* at = challenge_append(buffer, end, "", 0);
  if (entry < 0 || entry >= 12) return at;
  const ModifierLine& line = kModifierLines[entry];
  if (line.kind == 0) {
    char number[16];
    format_print(number, sizeof number, "%u", value);
    return challenge_print_text(line.texts[0], number, nullptr, buffer, end);
  }
  if (line.kind == 1) {
    // A value outside 1-3, or one whose text is 0, such as value 2 of nibble 1, returns the
    // starting position; the caller sees from this that no line was written.
    const uint32_t text = value >= 1 && value <= 3 ? line.texts[value - 1] : 0;
    return text ? challenge_copy_text(text, buffer, end) : at;
  }
  return challenge_copy_text(line.texts[0], buffer, end);
}

char* challenge_describe_modifiers(uint64_t word, char* buffer, char* end) {
  char* at = challenge_append(buffer, end, "", 0);
  for (int32_t e = 0; e < 12; ++e) {
    const int32_t nibble = kModifierLines[e].nibble;
    const uint32_t value = play_modifier_nibble(word, nibble);
    if (!value) continue;
    word = play_clear_modifier_nibble(nibble, word);
    char* line_end = challenge_modifier_line(e, value, at, end);
    // The line feed is added only after a line that wrote something. Once the buffer is full the
    // position no longer moves, so the remaining entries add nothing.
    if (line_end != at) at = challenge_line_feed(line_end, end);
  }
  return at;
}

bool challenge_special_description(uint64_t word, char* buffer, char* end) {
  constexpr uint64_t kSpecialWord = 0x1000001111ull;  // nibbles 0-3 and 9
  // The whole word has to match: one more modifier, or another value in one of these nibbles,
  // sends challenge_describe_plain to the separate lines.
  if (word != kSpecialWord) return false;
  challenge_line_feed(challenge_copy_text(259, buffer, end), end);
  return true;
}
