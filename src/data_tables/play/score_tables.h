// The scoring numbers a chart is measured against: the start score of each
// song and difficulty (the score counts down from it) and the difficulty
// factors of the points. Read by the play's scoring and by the chart
// compiler, which refuses a chart whose perfect play would take more.
#pragma once
#include <cstdint>

constexpr int kStartScoreSongs = 10;

// By song index x 6 + difficulty.
inline constexpr int32_t kStartScores[kStartScoreSongs * 6] = {
    378175, 711950,  1786700, 5751600, 8009600,  17421200, 640150, 1386900, 3102100, 6118800,  9854000,  22232400,
    569725, 1232400, 3114300, 7262700, 10472000, 22888400, 605095, 1263790, 2821480, 5333370,  7388360,  15558560,
    710550, 1683200, 4263400, 7327350, 11102000, 22737600, 699135, 1531280, 3666940, 6764730,  9920600,  22636320,
    485375, 1299900, 3226700, 5618850, 7599800,  17866400, 810895, 1734600, 4396560, 9396990,  13981000, 29424960,
    680440, 1884950, 4548200, 8905500, 13515600, 28184000, 856125, 1860400, 4149500, 8113350,  11827000, 24073200,
};

inline constexpr uint8_t kDifficultyFactors[6] = {1, 2, 4, 6, 8, 16};

// Tap-span ticks asked for per row of span, by difficulty.
inline constexpr float kSpanTickRates[6] = {0.4f, 0.4f, 0.45f, 0.5f, 0.55f, 0.6f};

// The multiplier's top (streak and bonus together) and the streak a step takes.
inline constexpr int32_t kMultiplierTop = 20;
inline constexpr int32_t kStreakPerMultiplierStep = 10;

// Reward pickups. With the fuel full and every rewind charge kept, as in a
// perfect play, no help is offered and each reward is the next draw of the
// play's first seeded generator (seeded from (difficulty << 16 | song index)
// XOR kPickupSeedA) over the bonus weights: the chart compiler replays them.
inline constexpr uint32_t kPickupSeedA = 0x34a83fbdu, kPickupSeedB = 0x17e23722u;
inline constexpr float kRewardWeightMultiplier = 1.5f, kRewardWeightPower = 1.5f, kRewardWeightScore = 1.0f;
inline constexpr int32_t kRewardMultiplierBonus = 5;
inline constexpr int32_t kRewardScorePoints = 400;  // x factor x multiplier off the score
inline constexpr uint8_t kPowerGivenLimit = 5;      // power charges handed out in a play

// A power window doubles what is scored for this many rows; a success in its
// first kPowerExtendRows stretches it once to that success + kPowerWindowRows.
inline constexpr float kPowerWindowRows = 64.1f;
inline constexpr float kPowerExtendRows = 4.0f;
