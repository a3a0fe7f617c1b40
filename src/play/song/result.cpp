/*
 * Turns the end of a song into saved progress and keeps a skill value from 0 to 1 for each song
 * and difficulty. A finished song is read from g_play and its first player's level, scored into a
 * SongResult and merged into the SaveRecord's bests, medals and unlocks. The skill cycle runs
 * beside it: a value is chosen for the level, then a clear raises it or a close failure lowers it,
 * both starting from the skill held in the level. The functions ending in _in take the record to
 * work on, and their short forms pass the live save.
 */
#include "play/song/result.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "data/save/saved_game.h"
#include "play/song/challenges.h"
#include "play/song/chart.h"
#include "play/song/last_selection.h"
#include "play/level/input.h"
#include "play/song/play.h"
#include "platform/os/os_harness_notes.h"

// Must stay in ascending order, because play_medal_for_ratio stops at the first threshold the
// ratio misses.
const float kMedalThresholds[kMedalCount] = {0.85f, 0.90f, 0.95f, 1.00f};

namespace {

// Serves both as the end of the counters that make up the total and as the index of the counter
// that is subtracted from the good ones.
constexpr int32_t kBadShotCounter = 24;
constexpr int32_t kMaxFailures = 255;

// The bounds check behind the skill and result lookups; a level that fails it gets a null entry,
// so callers with unclamped indices must test for null.
bool result_level_valid(int32_t slot, int32_t difficulty) {
  return slot >= 0 && slot < kSaveSongs && difficulty >= 0 && difficulty < kSaveDifficulties;
}

SaveSkillEntry* result_skill_entry(SaveRecord* record, int32_t slot, int32_t difficulty) {
  return result_level_valid(slot, difficulty) ? &record->skills[slot][difficulty] : nullptr;
}

SaveResult* result_entry(SaveRecord* record, int32_t song_index, int32_t difficulty) {
  // Results lie in one flat array with the difficulties of a song side by side: song 3 at
  // difficulty 1 is entry 3 * kSaveDifficulties + 1.
  return result_level_valid(song_index, difficulty) ? &record->results[song_index * kSaveDifficulties + difficulty] : nullptr;
}

// The reference level of the latest clear; false when none or out of range.
bool result_reference(const SaveRecord* record, int32_t* slot, int32_t* difficulty) {
  *slot = record->last_skill_song;
  *difficulty = record->last_skill_difficulty;
  return result_level_valid(*slot, *difficulty);
}

// The options block's bytes (play start writes the last selection there).
const uint8_t* result_options(const SaveRecord* record) {
  return reinterpret_cast<const uint8_t*>(record) + kOptionsBlockOffset;
}

int32_t result_last_difficulty(const SaveRecord* record) { return result_options(record)[kOptionsLastDifficulty]; }

// Whether (slot, difficulty) is play mode 0's last selection.
bool result_is_last_selection(const SaveRecord* record, int32_t slot, int32_t difficulty) {
  const int32_t last = result_last_difficulty(record);
  if (last < 0 || last >= kSaveDifficulties || last != difficulty) return false;
  // The options keep one last-song byte per difficulty, but only the byte of the last chosen
  // difficulty counts here.
  return result_options(record)[kOptionsLastSong + uint32_t(last)] == slot;
}

uint8_t* result_progress(SaveRecord* record) { return reinterpret_cast<uint8_t*>(record) + kSaveSongProgressOffset; }

int32_t result_song_index() {
  if (g_play.song_slot < 0 || g_play.song_slot >= kSongSlots) return 0;
  const SongRecord* s = kSongRecords[g_play.song_slot];
  // Clamped so that the result can index the save tables directly; a slot without a song record
  // stands for its own index.
  return s ? std::clamp(s->song_index, 0, kSaveSongs - 1) : std::clamp(g_play.song_slot, 0, kSaveSongs - 1);
}

PlayerLevel* result_first_level() { return g_play.levels && g_play.player_count > 0 ? &g_play.levels[0] : nullptr; }

float result_clamp01(float value) { return std::clamp(value, 0.0f, 1.0f); }

// The estimate from the reference, or 0.5 when there is none.
float result_estimate_from_reference(const SaveRecord* record, int32_t difficulty, int32_t slot) {
  int32_t rs = 0, rd = 0;
  if (!result_reference(record, &rs, &rd)) return 0.5f;
  return play_estimate_skill_from(record, rs, rd, difficulty, slot);
}

}  // namespace

// Good shots over all shots, 0 when nothing was counted. Counters 0, 1, 2 and the even ones from 4
// to 22 are good, the other odd ones only add to the total, and counter 24 is taken off the good
// sum without being in the total. With 90 in counter 0, 10 in counter 3 and 5 in counter 24 the
// ratio is (90 - 5) / 100 = 0.85.
float score_correct_ratio(const PlayerStats* stats) {
  int64_t total = 0;
  for (int32_t i = 0; i < kBadShotCounter; ++i) total += stats->counters[i];
  if (total <= 0) return 0.0f;
  int64_t good = int64_t(stats->counters[0]) + stats->counters[1] + stats->counters[2];
  for (int32_t i = 4; i < kBadShotCounter; i += 2) good += stats->counters[i];
  good -= stats->counters[kBadShotCounter];
  return good > 0 ? float(double(good) / double(total)) : 0.0f;
}

int32_t play_medal_for_ratio(float ratio, bool rewind_used) {
  // Rounds to thousandths first, so a ratio of 0.8496 becomes 0.850 and still earns the first
  // medal.
  const float v = float(std::nearbyint(double(ratio) * 1000.0)) * 0.001f;
  int32_t medal = 0;
  while (medal < kMedalCount && v >= kMedalThresholds[medal]) ++medal;
  // Passing the last threshold without a rewind gives one grade above the table, so medal values
  // run up to kMedalCount + 1.
  if (medal == kMedalCount && !rewind_used) medal = kMedalCount + 1;
  return medal;
}

void play_set_level_progress(SaveRecord* record, int32_t difficulty, int32_t song) {
  if (difficulty < 0 || difficulty >= kSaveDifficulties) return;
  const auto value = int8_t(song);
  uint8_t* progress = result_progress(record);
  progress[difficulty] = uint8_t(value);
  // Lower difficulties are only ever raised, while the given one is overwritten above. With
  // difficulty 1 and song 4, a byte 0 holding 2 becomes 4, but one holding 5 stays. The bytes are
  // compared as signed, so a negative one counts as below song 0.
  for (int32_t e = 0; e < difficulty; ++e) {
    uint8_t& b = progress[e];
    if (int8_t(b) < value) b = uint8_t(value);
  }
}

void play_song_result(SongResult* out) { play_song_result_in(&g_save.live, out); }

void play_song_result_in(SaveRecord* record, SongResult* out) {
  PlayerLevel* level = result_first_level();
  *out = SongResult{};
  out->passed = 1;
  out->unlocked_song = kNoSongUnlocked;
  if (level) {
    out->stats = level->stats;
    // The result outlives this copy of the level's stats, so it must not carry the level's effect
    // pointer along.
    out->stats.pickup_effect = nullptr;
  }
  const int32_t d = std::clamp(g_play.difficulty, 0, kSaveDifficulties - 1);
  // The ending is no play of the song it is shown over: it keeps nothing.
  const bool keeps_results = g_play.play_mode != 1 && g_play.play_mode != 2 && !g_play.ending_level;
  if (keeps_results) {
    const SequenceDriverOps* driver = g_play.driver;
    // Leaves before anything is recorded or saved while the credits driver is active; out then
    // holds just the defaults and the copied stats.
    if (driver && driver->is_active && driver->is_active() && g_play.credits_driver()) return;
    const int32_t song = result_song_index();
    // The saved bit makes finale_first_clear come up once per record.
    if (song == kFinaleSongIndex && !(record->option_bits & kSaveOptionFinaleCleared)) {
      record->option_bits |= kSaveOptionFinaleCleared;
      out->finale_first_clear = 1;
    }
    if (g_play.play_mode == kPlayModeCareer && !g_play.coach_kind()) play_raise_skill_after_clear(record);
    const int32_t start = kStartScores[song * kSaveDifficulties + d];
    // Lower scores are better here, and the song's start score is the worst that can be recorded.
    out->stats.score = std::min(out->stats.score, start);
    const int32_t score = out->stats.score;
    // Never null, since song and d were both clamped into the table above.
    SaveResult* e = result_entry(record, song, d);
    // A new best must beat the bests of both input kinds, and a tie does not count. It has to be
    // worked out before the minimum below changes one of them.
    out->new_best_score = score < std::min(e->lowest_score, e->lowest_score_second_mode);
    const bool frets = g_play_actions && g_play_actions->has_frets && g_play_actions->has_frets(0);
    int32_t& best = frets ? e->lowest_score_second_mode : e->lowest_score;
    best = std::min(best, score);
    const int32_t medal = play_medal_for_ratio(score_correct_ratio(&out->stats), out->stats.rewind_used != 0);
    if (medal > e->best_medal) {
      out->new_best_medal = 1;
      e->best_medal = uint8_t(medal);
    }
    out->medal = medal;
    char text[64];
    std::snprintf(text, sizeof text, "song result: correct ratio %.4f, medal %d, score %d",
                  double(score_correct_ratio(&out->stats)), int(medal), int(score));
    os_harness_note(text);
    e->played = 1;
    const int32_t next = song + 1;
    // Progress only moves forward: replaying an earlier song, or clearing the last one, unlocks
    // nothing.
    if (next < kSaveSongs && next > int8_t(result_progress(record)[d])) {
      play_set_level_progress(record, d, next);
      out->unlocked_song = uint8_t(next);
    }
  } else if (g_play.play_mode == kPlayModeChallenge && g_play.challenge) {
    play_record_challenge_result(*g_play.challenge, record, play_challenge_play(), out);
  }
  // Another record is changed in memory only and is not written out.
  if (record == &g_save.live) play_store_options_and_save();
}

float play_stored_skill(const SaveRecord* record, int32_t slot, int32_t difficulty) {
  if (!result_level_valid(slot, difficulty)) return kSaveNoSkill;
  const float v = record->skills[slot][difficulty].value;
  // NaN, infinite and above-1 values read as no skill; negative ones pass through, so callers test
  // for v >= 0.
  return std::isfinite(v) && v <= 1.0f ? v : kSaveNoSkill;
}

// Carries a skill from a reference level to another: each difficulty step up costs 0.5 and each
// later song 0.035. From 0.6 at slot 4 to slot 6 on the same difficulty it gives 0.6 - 0.07 =
// 0.53. The sum is clamped to 0..1.
float play_estimate_skill_from(const SaveRecord* record, int32_t ref_slot, int32_t ref_difficulty, int32_t difficulty,
                               int32_t slot) {
  const float v = play_stored_skill(record, ref_slot, ref_difficulty) + float(ref_difficulty - difficulty) * 0.5f +
                  float(ref_slot - slot) * 0.035f;
  return result_clamp01(v);
}

float play_estimate_skill_nearby(const SaveRecord* record, int32_t difficulty, int32_t song_slot) {
  // The first argument is the song and the second the difficulty.
  auto cleared = [record](int32_t time, int32_t element) { return record->results[time * kSaveDifficulties + element].played != 0; };
  // Looks for a cleared level beyond this one first: later songs of the same difficulty, then
  // harder difficulties from their first song.
  for (int32_t e = std::max(difficulty, 0); e < kSaveDifficulties; ++e) {
    for (int32_t t = e == difficulty ? song_slot + 1 : 0; t < kSaveSongs; ++t) {
      if (t >= 0 && cleared(t, e)) return play_estimate_skill_from(record, t, e, difficulty, song_slot);
    }
  }
  // Then walks back the other way, through earlier songs and easier difficulties from their last
  // song. Here the last selection is accepted even if it was not cleared.
  for (int32_t e = std::min(difficulty, kSaveDifficulties - 1); e >= 0; --e) {
    for (int32_t t = e == difficulty ? song_slot - 1 : kSaveSongs - 1; t >= 0; --t) {
      if (t < kSaveSongs && (cleared(t, e) || result_is_last_selection(record, t, e)))
        return play_estimate_skill_from(record, t, e, difficulty, song_slot);
    }
  }
  return 0.5f;
}

// The stored skill is used only for the last selection, the reference level, or a level beyond the
// reference. Anything else, including every other level when there is no reference, is estimated
// afresh even if a value is stored. Whenever an estimate replaces the stored value, the failure
// count in flag is cleared, because it belonged to the old value.
float play_choose_skill(SaveRecord* record, int32_t difficulty, int32_t song_slot) {
  SaveSkillEntry* entry = result_skill_entry(record, song_slot, difficulty);
  if (!entry) return 0.5f;
  const float v = play_stored_skill(record, song_slot, difficulty);
  int32_t rs = 0, rd = 0;
  const bool has_reference = result_reference(record, &rs, &rd);
  if (result_is_last_selection(record, song_slot, difficulty) || (has_reference && rs == song_slot && rd == difficulty)) {
    if (v >= 0.0f) return v;
    entry->flag = 0;
    return result_estimate_from_reference(record, difficulty, song_slot);
  }
  if (has_reference && (difficulty > rd || (difficulty == rd && song_slot > rs))) {
    if (v >= 0.0f) return v;
    entry->flag = 0;
    return play_estimate_skill_nearby(record, difficulty, song_slot);
  }
  entry->flag = 0;
  return result_estimate_from_reference(record, difficulty, song_slot);
}

float play_current_skill() { return play_current_skill_in(&g_save.live); }

float play_current_skill_in(SaveRecord* record) {
  if (g_play.coach_kind()) return 0.0f;
  if (g_play.play_mode == kPlayModeAutoplay) return 1.0f;
  const int32_t d = g_play.difficulty, s = g_play.song_slot;
  const float v = play_choose_skill(record, d, s);
  // Stores the choice back, so that a later raise or failure finds it in value and can move it to
  // second.
  if (SaveSkillEntry* e = result_skill_entry(record, s, d)) e->value = v;
  return v;
}

void play_raise_skill_after_clear(SaveRecord* record) {
  const int32_t d = g_play.difficulty, s = g_play.song_slot;
  SaveSkillEntry* e = result_skill_entry(record, s, d);
  const PlayerLevel* level = result_first_level();
  if (!e || !level) return;
  const float k = level->skill;
  record->last_skill_song = uint8_t(s);
  record->last_skill_difficulty = uint8_t(d);
  float target = 0.0f;
  // A clear after failures goes back part of the way to second, the value before the latest
  // failure. Each failure adds 0.2 to the pull towards the skill just played: two failures, second
  // 0.6 and k 0.4 give 0.6 + 0.4 * (0.4 - 0.6) = 0.52. From five on the target is k itself.
  if (e->flag > 0) {
    const float w = std::min(0.2f * float(e->flag), 1.0f);
    const float previous = std::isfinite(e->second) ? e->second : k;
    target = previous + w * (k - previous);
  } else {
    const float ratio = score_correct_ratio(&level->stats);
    // Without failures the gain grows from a ratio of 0.75 to a full 0.3 at 0.95, less a share for
    // rewinding. Ratio 0.85 with 10 rewind seconds gives a = 0.5 - 0.15 = 0.35, so k = 0.5 becomes
    // 0.605.
    const float a = result_clamp01((ratio - 0.75f) * 5.0f - level->stats.rewind_seconds * 0.05f * 0.3f);
    target = std::min(1.0f, k + 0.3f * a);
  }
  // A clear raises the skill by at least 0.05, up to the limit of 1.
  const float fresh = target - k >= 0.05f ? target : std::min(1.0f, k + 0.05f);
  e->second = e->value;
  e->flag = 0;
  e->value = fresh;
  if (s < kSaveSongs - 1) {
    SaveSkillEntry& n = record->skills[s + 1][d];
    // The next song takes over the new skill, unless failures there have already brought it to
    // this value or lower.
    if (n.flag == 0 || n.value > fresh) {
      n.second = n.value;
      n.value = fresh;
      n.flag = 0;
    }
  }
}

void play_lower_skill_after_failure() { play_lower_skill_after_failure_in(&g_save.live); }

void play_lower_skill_after_failure_in(SaveRecord* record) {
  PlayerLevel* level = result_first_level();
  SaveSkillEntry* e = result_skill_entry(record, g_play.song_slot, g_play.difficulty);
  if (!level || !e) return;
  const PlayerStats& st = level->stats;
  const float rows = std::max(0.0f, g_play.clock.now.rows);
  const float bad_rate = rows > 0.0f ? float(st.counters[kBadShotCounter]) / rows : 0.0f;
  const float fuel = st.fuel_capacity > 0
                         ? float(std::min(st.fuel, st.fuel_capacity)) / float(st.fuel_capacity)
                         : 0.0f;
  const float p = play_progress();
  // Only a close failure counts: a fair ratio, few bad shots per row, almost no fuel left and more
  // than 8% of the song played. Otherwise the skill and the failure count stay as they are.
  if (!(score_correct_ratio(&st) > 0.35f && bad_rate < 0.1f && fuel < 0.1f && p > 0.08f)) return;
  // Capped because a count of 256 would wrap to 0 in the byte and read as no failures.
  e->flag = uint8_t(std::min(kMaxFailures, e->flag + 1));
  const float m = std::min(1.0f, st.rewind_seconds * 0.05f);
  // The drop runs from 0.05 to just under 0.4, larger for an early failure and for much rewinding.
  // With 10 rewind seconds (m = 0.5) at half the song it is 0.05 + 0.35 * (0.15 + 0.35) = 0.225,
  // so 0.6 falls to 0.375.
  const float fresh = std::max(0.0f, level->skill - (0.05f + 0.35f * (0.3f * m + 0.7f * (1.0f - p))));
  e->second = e->value;
  e->value = fresh;
  // Keeps the level in step with the record, as the next raise or drop is computed from
  // level->skill.
  level->skill = fresh;
}

void play_store_options_and_save() { save_write_now(); }
