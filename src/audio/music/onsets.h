// Onset rows: the chart rows at which the song's row mix (kick and snare)
// has a sharp attack, found once per song start from band 0 of its
// spectrum file. The pads' rumble and the scenery's timed tracks read them.
// Main thread only.
#pragma once
#include <cstdint>

struct SpectrumView;

// The song's onsets in ascending rows; the rows live in the arena until
// the level releases it.
struct OnsetList {
  const int16_t* rows;
  uint16_t count;
};
extern OnsetList g_onset_rows;

constexpr uint32_t kOnsetMaxCount = 65535;

// Finds the onsets of the row mix (null or damaged: none) at the song's
// rows per second and writes g_onset_rows. The list stops before a row
// that does not fit 16 bits or at kOnsetMaxCount onsets.
void music_detect_onsets(const SpectrumView* row_mix, float rows_per_second, int32_t song_slot);
