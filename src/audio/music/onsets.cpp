#include "audio/music/onsets.h"

#include <cmath>

#include "audio/music/files.h"
#include "core/memory/arena.h"

OnsetList g_onset_rows = {nullptr, 0};
// The least number of rows from one onset to the next, by song slot.
const int32_t kOnsetSpacing[10] = {2, 1, 1, 1, 1, 1, 1, 1, 1, 1};

namespace {
// Thresholds in level-byte units (0.4, 0.9 and 0.3 of 255.9, floored).
constexpr int32_t kOnsetLevelLow = 102;
constexpr int32_t kOnsetLevelHigh = 230;
constexpr int32_t kOnsetRelease = 76;
constexpr float kOnsetLevelScale = 255.9f;
}  // namespace

void music_detect_onsets(const SpectrumView* sp, float rows_per_second, int32_t song_slot) {
  int16_t* list = static_cast<int16_t*>(arena_alloc(0, 2));
  uint32_t count = 0;
  g_onset_rows = OnsetList{list, 0};
  if (!sp || !sp->data || sp->frames == 0 || sp->bands == 0 || sp->frames_per_second == 0) return;
  if (!std::isfinite(rows_per_second) || !(rows_per_second > 0.0f) || !std::isfinite(sp->start)) return;
  const float r = static_cast<float>(sp->frames_per_second);
  const int32_t rise_low = static_cast<int32_t>(std::floor(4.0f * kOnsetLevelScale / r));
  const int32_t rise_high = static_cast<int32_t>(std::floor(9.0f * kOnsetLevelScale / r));
  const int32_t spacing = song_slot >= 0 && song_slot < 10 ? kOnsetSpacing[song_slot] : 1;
  const float back = 0.6f * rows_per_second / r;
  int32_t last = -65535, prev = 0, fall = 0;
  bool holding = false;
  // Locals: the list's stores must not make the loop read the view again.
  const uint8_t* const data = sp->data;
  const size_t stride = sp->bands;
  const uint32_t frames = sp->frames;
  const float start = sp->start;
  uint32_t j = 0;
  while (j < frames) {
    int32_t level = data[j * stride];
    if (holding) {
      // A hold ends once the level has fallen far enough since the onset.
      fall += prev > level ? prev - level : 0;
      holding = fall < kOnsetRelease;
      prev = level;
      ++j;
      continue;
    }
    // Every onset rises by at least rise_low (rise_high is larger): frames
    // that rise less only move the previous level along.
    while (level - prev < rise_low) {
      prev = level;
      if (++j == frames) break;
      level = data[j * stride];
    }
    if (j == frames) break;
    const int32_t rise = level - prev;
    if ((level >= kOnsetLevelLow && rise >= rise_low) || rise >= rise_high) {
      const float u = (start + static_cast<float>(j) / r) * rows_per_second - back;
      const float vf = std::nearbyint(u);
      if (!(vf >= -32768.0f && vf <= 32767.0f)) break;  // rows past 16 bits end the list
      const int32_t v = static_cast<int32_t>(vf);
      const float off = u - vf;
      if (v >= last && (std::fabs(off) <= 0.35f || (level >= kOnsetLevelHigh && off >= 0.0f))) {
        if (count == kOnsetMaxCount) break;
        arena_resize_last(list, 2 * (count + 1));
        list[count++] = static_cast<int16_t>(v);
        last = v + spacing;
        holding = true;
        fall = 0;
      }
    }
    prev = level;
    ++j;
  }
  g_onset_rows = OnsetList{list, static_cast<uint16_t>(count)};
}
