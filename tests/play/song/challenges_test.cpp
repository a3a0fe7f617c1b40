#include "play/song/challenges.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "data/save/record.h"
#include "data/save/saved_game.h"
#include "play/scoring/score.h"
#include "play/song/play.h"
#include "play/song/result.h"
#include "support/save_builder.h"
#include "ui/text/variables.h"

namespace {

// Texts of the string table as the challenges' texts use them: a marker per
// id, and the few that take numbers.
const char* challenge_test_text(uint32_t* length, uint32_t id, void*) {
  // The string is static so that the returned pointer outlives the call; the next lookup
  // overwrites it, so a caller must finish with one text before asking for another.
  static std::string text;
  switch (id) {
    case 242: text = "Speed %d%%"; break;
    case 243: text = "Under %s"; break;
    case 244: text = "Floor %s"; break;
    case 245: text = "Credits %s at %u"; break;
    case 260: text = "Lanes %d"; break;
    case 262: text = "Reach x%i"; break;
    case 270: text = "Keep %s %n%x"; break;
    default: text = "T" + std::to_string(id);
  }
  *length = uint32_t(text.size());
  return text.c_str();
}

class ChallengeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    play_create_challenges();
    text_set_string_lookup(challenge_test_text, nullptr);
    text_use_string_lookup(true);
  }
  void TearDown() override {
    text_use_string_lookup(false);
    text_set_string_lookup(nullptr, nullptr);
  }
  static const Challenge& at(int i) { return *play_challenge_at(i); }
  // The play holds a pointer to the fixture's stats, not a copy, so a test changes stats first and
  // then passes play() to the rule it checks.
  ChallengePlay play(float seconds = 0.0f, float length = 100.0f) { return {&stats, seconds, length}; }
  PlayerStats stats{};
};

// A correct ratio of good / (good + bad) over the counters the ratio reads.
PlayerStats with_ratio(int32_t good, int32_t bad, int32_t rewinds = 0) {
  // Counter 4 holds the good judgements and counter 5 the misses; all else stays zero, so a rank
  // can depend only on these two and the rewinds.
  PlayerStats s{};
  s.counters[4] = good;
  s.counters[5] = bad;
  s.rewind_charges_used = rewinds;
  return s;
}

TEST_F(ChallengeTest, DefinitionsNameEveryChallengeOnceAndKeepTheirClassRules) {
  std::set<uint32_t> names;
  for (int i = 0; i < kChallengeCount; ++i) {
    const ChallengeDef& d = g_challenge_defs[i];
    names.insert(d.name);
    EXPECT_EQ(at(i).index, i);
    EXPECT_EQ(at(i).tier, kChallengeNoPlace);
    EXPECT_LT(d.song, 10);
    EXPECT_LT(d.difficulty, 6);
    // Every challenge but the score targets switches the HUD notice off.
    EXPECT_EQ(play_modifier_nibble(d.modifiers, 9), d.klass == kScoreTargetClass ? 0u : 1u) << i;
    if (d.klass == kFlawlessClass) {
      EXPECT_EQ(play_modifier_nibble(d.modifiers, 1), 1u) << i;
      EXPECT_EQ(play_modifier_nibble(d.modifiers, 2), 1u) << i;
    }
  }
  // 130 distinct names with 110 the lowest and 239 the highest leave no gap, since 239 - 110 + 1 =
  // 130; a duplicate or a skipped id would break one of the three checks.
  EXPECT_EQ(names.size(), 130u);
  EXPECT_EQ(*names.begin(), 110u);
  EXPECT_EQ(*names.rbegin(), 239u);
  const ChallengeDef& credits = g_challenge_defs[107];
  EXPECT_EQ(credits.klass, kCreditsClass);
  EXPECT_EQ(credits.name, 217u);
  EXPECT_EQ(credits.song, 9);
  EXPECT_EQ(credits.operand, 1250000);
  EXPECT_TRUE(at(107).ops->plays_credits(at(107)));
  EXPECT_FALSE(at(0).ops->plays_credits(at(0)));
  // Indices just outside the table at either end give null instead of a neighbouring entry; valid
  // ones run from 0 to 129.
  EXPECT_EQ(play_challenge_at(-1), nullptr);
  EXPECT_EQ(play_challenge_at(130), nullptr);
}

TEST_F(ChallengeTest, RankFunctionsTable) {
  struct Case {
    const char* what;
    ChallengeRankFn fn;
    int challenge;
    PlayerStats stats;
    float seconds, length;
    int32_t rank;
  };
  PlayerStats scored{};
  // Returns a copy of scored, so each row of the table keeps its own score although the lambda
  // reuses one variable.
  auto score = [&](int32_t s) {
    scored.score = s;
    return scored;
  };
  // Rank 12 is the best and 1 the lowest. For challenge 33 a rank costs 65,500 points: 2,760,500
  // gives 12, one step less gives 11, and eleven steps less, 2,040,000, gives 1. The late rank
  // looks at length minus seconds, so 200 - 34.5 = 165.5 s left still earns 12. An empty counter
  // ranks 12 in the ratio function but 1 in the accuracy function, and the fine accuracy rank
  // ignores rewinds.
  const Case cases[] = {
      {"perfect, no rewinds", challenge_rank_accuracy, 0, with_ratio(10, 0, 0), 0, 0, 12},
      {"perfect, 2 rewinds", challenge_rank_accuracy, 0, with_ratio(10, 0, 2), 0, 0, 11},
      {"perfect, 3 rewinds", challenge_rank_accuracy, 0, with_ratio(10, 0, 3), 0, 0, 10},
      {"perfect, 5 rewinds", challenge_rank_accuracy, 0, with_ratio(10, 0, 5), 0, 0, 10},
      {"perfect, 6 rewinds", challenge_rank_accuracy, 0, with_ratio(10, 0, 6), 0, 0, 9},
      {"ratio 0.9", challenge_rank_accuracy, 0, with_ratio(9, 1), 0, 0, 5},
      {"nothing judged", challenge_rank_accuracy, 0, with_ratio(0, 0), 0, 0, 1},
      {"fine, ratio 0.99", challenge_rank_accuracy_fine, 13, with_ratio(99, 1), 0, 0, 11},
      {"fine, perfect with rewinds", challenge_rank_accuracy_fine, 13, with_ratio(5, 0, 9), 0, 0, 12},
      {"fine, ratio 0.5", challenge_rank_accuracy_fine, 13, with_ratio(1, 1), 0, 0, 1},
      {"10 rewinds", challenge_rank_rewinds, 4, with_ratio(1, 0, 10), 0, 0, 2},
      {"11 rewinds", challenge_rank_rewinds, 4, with_ratio(1, 0, 11), 0, 0, 1},
      {"no rewinds", challenge_rank_rewinds, 4, with_ratio(1, 0, 0), 0, 0, 12},
      {"early, at 56.35 s", challenge_rank_early, 3, {}, 56.35f, 166.35f, 12},
      {"early, just after", challenge_rank_early, 3, {}, 56.4f, 166.35f, 11},
      {"early, at the end", challenge_rank_early, 3, {}, 166.35f, 166.35f, 1},
      {"late, 165.5 s left", challenge_rank_late, 107, {}, 34.5f, 200.0f, 12},
      {"late, 166 s left", challenge_rank_late, 107, {}, 34.0f, 200.0f, 11},
      {"late, at the start", challenge_rank_late, 107, {}, 0.0f, 200.0f, 1},
      {"score at the rank argument", challenge_rank_score, 33, score(2760500), 0, 0, 12},
      {"score near the floor", challenge_rank_score, 33, score(2040000), 0, 0, 1},
      {"score one step down", challenge_rank_score, 33, score(2760500 - 65500), 0, 0, 11},
      {"ratio of an empty counter", challenge_rank_ratio, 48, {}, 0, 0, 12},
  };
  for (const Case& c : cases) {
    const ChallengePlay p{&c.stats, c.seconds, c.length};
    EXPECT_EQ(c.fn(at(c.challenge), p), c.rank) << c.what;
  }
}

TEST_F(ChallengeTest, ClassRulesEndThePlayAndGateRewinds) {
  // Challenge 33: a score floor of 2,040,000.
  stats.score = 2040000;
  // The floor itself still passes: at exactly 2,040,000 the play goes on and may rewind, and one
  // point less both fails it and forbids the rewind.
  EXPECT_TRUE(at(33).ops->may_rewind(at(33), play()));
  EXPECT_EQ(at(33).ops->end_code(at(33), play(), 0), 0);
  // No status text is due while the floor holds, so null comes back and the call can be made
  // without a buffer.
  EXPECT_EQ(at(33).ops->status_text(at(33), play(), nullptr, 0), nullptr);
  stats.score = 2039999;
  EXPECT_FALSE(at(33).ops->may_rewind(at(33), play()));
  EXPECT_EQ(at(33).ops->end_code(at(33), play(), 0), kChallengeEndFailed);
  char status[kChallengeStatusSize];
  ASSERT_NE(at(33).ops->status_text(at(33), play(), status, sizeof status), nullptr);
  EXPECT_STREQ(status, "Keep 2,040,000 %n%x") << "the table's other conversions print as they stand";

  // Challenge 30: no misses; its first miss fails it.
  stats = {};
  EXPECT_EQ(at(30).ops->end_code(at(30), play(), 0), 0);
  stats.counters[5] = 1;
  EXPECT_EQ(at(30).ops->end_code(at(30), play(), 0), kChallengeEndFailed);
  // The last argument is an end code already reached by the play. A broken rule replaces it, so 2
  // turns into the failed code here, while an unbroken rule hands it back unchanged, as challenge
  // 4 does below.
  EXPECT_EQ(at(30).ops->end_code(at(30), play(), 2), kChallengeEndFailed);

  // Challenge 36: no hazard hits; a miss is not a hazard.
  EXPECT_EQ(at(36).ops->end_code(at(36), play(), 0), 0);
  // Counter 5 is still 1 from challenge 30, and that is what lets the check before this line show
  // that a miss leaves challenge 36 running. Clearing stats earlier would empty that check of
  // meaning.
  stats.counters[23] = 1;
  EXPECT_EQ(at(36).ops->end_code(at(36), play(), 0), kChallengeEndFailed);

  // Challenge 4: flawless; a bad shot (counter 24) is a flaw.
  stats = {};
  EXPECT_EQ(at(4).ops->end_code(at(4), play(), 2), 2);
  stats.counters[24] = 1;
  EXPECT_EQ(at(4).ops->end_code(at(4), play(), 2), kChallengeEndFailed);

  // Challenge 3: multiplier 4 ends the song with the goal code.
  stats = {};
  stats.multiplier = 3;
  EXPECT_FALSE(at(3).ops->goal_met(at(3), play()));
  EXPECT_EQ(at(3).ops->end_code(at(3), play(), 0), 0);
  stats.multiplier = 4;
  EXPECT_TRUE(at(3).ops->goal_met(at(3), play()));
  EXPECT_EQ(at(3).ops->end_code(at(3), play(), 0), kChallengeEndGoal);

  // Challenge 32: a score target of 2,200,000 (the score counts down).
  stats.score = 2200001;
  // The target is met at or below its number: 2,200,001 is one point too many, and 2,200,000 ends
  // the song.
  EXPECT_FALSE(at(32).ops->goal_met(at(32), play()));
  stats.score = 2200000;
  EXPECT_EQ(at(32).ops->end_code(at(32), play(), 0), kChallengeEndGoal);

  // Challenge 107: the credits goal and its speed.
  stats.score = 1250000;
  // The credits challenge ends with a code of its own, not the plain goal code.
  EXPECT_EQ(at(107).ops->end_code(at(107), play(), 0), kChallengeEndCredits);
  float speed = 1.0f;
  // The speed is passed by pointer and starts at 1 for each call, so a challenge without a speed
  // rule must leave it exactly as it was.
  at(107).ops->on_start(at(107), &speed);
  EXPECT_FLOAT_EQ(speed, 1.4142f);
  speed = 1.0f;
  at(6).ops->on_start(at(6), &speed);
  EXPECT_FLOAT_EQ(speed, 1.1892f);
  speed = 1.0f;
  at(0).ops->on_start(at(0), &speed);
  EXPECT_EQ(speed, 1.0f);

  // Strict judging (nibble 6) has a status line; a plain challenge none.
  EXPECT_NE(at(113).ops->status_text(at(113), play(), status, sizeof status), nullptr);
  EXPECT_STREQ(status, "T253");
  EXPECT_EQ(at(0).ops->status_text(at(0), play(), status, sizeof status), nullptr);
  at(4).ops->status_text(at(4), play(), status, sizeof status);
  EXPECT_STREQ(status, "T249");
}

TEST_F(ChallengeTest, DescriptionsTable) {
  struct Case {
    int challenge;
    const char* text;
  };
  // Speeds are shown as a percentage rounded to the nearest five: challenge 6 plays at 1.1892,
  // which is 118.92 and reads 120, and the credits' 1.4142 reads 140.
  const Case cases[] = {
      {0, "T265\n"},                            // plain: only the modifier lines
      {6, "Speed 120%\n"},                      // speed in steps of five
      {28, "Speed 75%\n"},
      {33, "Floor 2,040,000\n"},
      {32, "Under 2,200,000\n"},
      {52, "T250\n"},
      {30, "T251\n"},                           // nibble 6's line is not repeated
      {74, "T251\n"},
      {36, "T252\n"},
      {4, "T247\nT254\n"},                      // nibbles 1, 2 and 6 cleared
      {43, "T248\nT256\nT257\n"},
      {96, "T259\n"},                           // the special word alone
      {3, "Reach x4\n"},                        // nibble 1 = 2 has no line
      {107, "Credits 1,250,000 at 140\n"},      // no modifier lines
      {7, "Lanes 12\n"},
      {41, "Lanes 8\nT263\nT255\n"},
  };
  // All cases share this buffer, so a description has to start at its beginning and terminate
  // itself, or text from the case before would show.
  char buffer[kChallengeDescribeSize];
  for (const Case& c : cases) {
    at(c.challenge).ops->describe(at(c.challenge), buffer, sizeof buffer);
    EXPECT_STREQ(buffer, c.text) << "challenge " << c.challenge;
  }
}

TEST_F(ChallengeTest, ModifierLinesAndSpecialDescription) {
  char buffer[256];
  // Challenge 4's word: nibble 1 (263), nibble 2 = 1 (no line), nibble 0 = 2 (254).
  challenge_describe_modifiers(g_challenge_defs[4].modifiers, buffer, buffer + sizeof buffer);
  // Challenge 4's own description above has T247 in place of T263, because its class writes its
  // own line and clears nibble 1 before the modifier lines are added.
  EXPECT_STREQ(buffer, "T263\nT254\n");
  // The special text belongs to one exact combination: with the lowest nibble at 2 instead of 1,
  // the next word is turned down.
  EXPECT_TRUE(challenge_special_description(0x1000001111ull, buffer, buffer + sizeof buffer));
  EXPECT_STREQ(buffer, "T259\n");
  EXPECT_FALSE(challenge_special_description(0x1000001112ull, buffer, buffer + sizeof buffer));
  // The output order is the table's, not the nibbles'.
  const uint64_t word = 1ull << 24 | 1ull << 12 | 3ull << 4 | 1ull << 48;
  // The word sets nibbles 3, 6 and 12 to 1 and nibble 1 to 3, and each of the four adds one line.
  challenge_describe_modifiers(word, buffer, buffer + sizeof buffer);
  EXPECT_STREQ(buffer, "T258\nT264\nT268\nT267\n");
  // A short buffer cuts the text and keeps it terminated.
  char small[6];
  // The fill makes a missing terminator visible. "T258\n" takes five characters and the terminator
  // the sixth, so the first line fits exactly and nothing of the second does.
  std::memset(small, 'x', sizeof small);
  challenge_describe_modifiers(word, small, small + sizeof small);
  EXPECT_STREQ(small, "T258\n");
  EXPECT_EQ(play_clear_modifier_nibble(9, 0x1000001111ull), 0x1111ull);
  // A 64-bit word has nibbles 0 to 15. Index 16 would need a shift by 64 bits, which C++ leaves
  // undefined, so the word has to come back unchanged.
  EXPECT_EQ(play_clear_modifier_nibble(16, 5ull), 5ull);
}

// A record as a load takes it: built by the writer, sealed and read back.
SaveRecord challenge_loaded(const SaveRecord& built) {
  SaveRecord r;
  // EXPECT_TRUE is used because the ASSERT macros return without a value and can't stand in a
  // function that returns one.
  EXPECT_TRUE(save_as_loaded(built, &r));
  return r;
}

TEST_F(ChallengeTest, RecordingKeepsTheBestRankOfTheFirstPlayersFamily) {
  struct Case {
    const char* what;
    uint8_t family;
    uint8_t stored;
    int32_t rewinds;  // challenge 4 ranks 12 - rewinds
    uint8_t after;
  };
  // One byte holds two ranks: family 0 in the low nibble, any other family in the high one. With
  // 0x75 stored, rank 12 for family 0 replaces only the 5 and gives 0x7C. A stored 0x0F counts as
  // 12 already, so a new 12 is no improvement and the byte stays.
  const Case cases[] = {
      {"family 0, first rank", 0, 0x00, 2, 0x0A},
      {"family 0, better", 0, 0x75, 0, 0x7C},
      {"family 0, lower leaves it", 0, 0x7B, 4, 0x7B},
      {"family 1, first rank", 1, 0x05, 1, 0xB5},
      {"family 1, lower leaves it", 1, 0xC5, 6, 0xC5},
      {"other family byte counts as 1", 7, 0x00, 0, 0xC0},
      {"a nibble above 12 counts as 12", 0, 0x0F, 0, 0x0F},
  };
  for (const Case& c : cases) {
    SaveRecord built = make_save_record(0);
    built.first_player_controller_family = c.family;
    built.challenge_ranks[4] = c.stored;
    SaveRecord record = challenge_loaded(built);
    stats = with_ratio(10, 0, c.rewinds);
    SongResult result{};
    play_record_challenge_result(at(4), &record, play(), &result);
    EXPECT_EQ(result.passed, 1) << c.what;
    // The result reports the rank of this play even when the stored one is better and stays.
    EXPECT_EQ(result.rank, 12 - c.rewinds) << c.what;
    EXPECT_EQ(record.challenge_ranks[4], c.after) << c.what;
    EXPECT_EQ(record.challenge_ranks[3], 0) << c.what;
  }
  // The better of the two nibbles counts, each capped at 12: 0xF3 gives 12 from its high nibble,
  // 0x3A gives 10 from its low one.
  EXPECT_EQ(challenge_best_saved_rank(0xF3), 12);
  EXPECT_EQ(challenge_best_saved_rank(0x3A), 10);
}

TEST_F(ChallengeTest, AFailedGoalRecordsNothingAndTheThresholdFlagFollowsTheRank) {
  SaveRecord record = challenge_loaded(make_save_record(0));
  // Challenge 3: multiplier 4, threshold rank 9, early rank from 55.85 s.
  stats.multiplier = 2;
  SongResult result{};
  play_record_challenge_result(at(3), &record, play(30.0f, 166.35f), &result);
  // Thirty seconds would be early enough for rank 12, as the next call shows, but multiplier 2
  // misses the goal of 4, so neither a rank nor a record entry results.
  EXPECT_EQ(result.passed, 0);
  EXPECT_EQ(result.rank, 0);
  EXPECT_EQ(record.challenge_ranks[3], 0);
  stats.multiplier = 4;
  result = {};
  play_record_challenge_result(at(3), &record, play(30.0f, 166.35f), &result);
  EXPECT_EQ(result.rank, 12);
  EXPECT_EQ(result.threshold_flag, 1);
  EXPECT_EQ(record.challenge_ranks[3], 12);
  result = {};
  play_record_challenge_result(at(3), &record, play(100.0f, 166.35f), &result);
  // Rank 7 lies below the threshold of 9, so the flag stays 0, and the 12 stored by the earlier
  // play is kept.
  EXPECT_EQ(result.rank, 7);
  EXPECT_EQ(result.threshold_flag, 0);
  EXPECT_EQ(record.challenge_ranks[3], 12);
  // No threshold: challenge 0 never sets the flag.
  stats = with_ratio(1, 0);
  result = {};
  play_record_challenge_result(at(0), &record, play(), &result);
  EXPECT_EQ(result.rank, 12);
  EXPECT_EQ(result.threshold_flag, 0);
}

}  // namespace
