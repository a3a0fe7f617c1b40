// Feeds bytes to the readers of the songs' analysis files (melody,
// loudness, spectrum) as the openers meet them: read in file order, swapped
// in place, read again; every byte a view claims is then read, the
// envelope and bands are sampled and onsets found on a spectrum. A reader
// that accepts must describe the same file before and after the swap.
// Shared by the libFuzzer target and by the test that runs its seeds.
// Header-only: both include it.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/music/files.h"
#include "audio/music/onsets.h"
#include "core/memory/arena.h"
#include "support/music_file_builder.h"

namespace music_fuzz {

using Bytes = std::vector<uint8_t>;

enum Result {
  kRefused,  // no reader takes the bytes
  kRead,     // one reader took them and every claimed byte was read
  kFault,    // a reader disagrees with itself across the swap
};

inline std::vector<Bytes> seeds() {
  using namespace music_fixture;
  std::vector<uint8_t> bands(4 * 60);
  for (size_t i = 0; i < bands.size(); ++i) bands[i] = uint8_t(i * 37 % 256);
  std::vector<uint8_t> kicks(120);
  for (size_t i = 0; i < kicks.size(); i += 8) kicks[i] = 250;
  return {melody_file({60, 62, 64, 65, 67}, 3), volume_file(0.05f, -48.0f, -3.0f, 0.8f, {0, 64, 128, 255, 12}),
          spectrum_file(0.25f, 30, 4, bands), row_mix(0.0f, 30, kicks)};
}

// Reads every byte the view names; a sum keeps the reads.
inline uint32_t touch(const uint8_t* bytes, size_t count) {
  uint32_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += bytes[i];
  return sum;
}

inline Result run(const uint8_t* data, size_t size) {
  if (size > 0x400000) return kRefused;
  Bytes file(data, data + size);  // exactly the input: a read past it is caught by the sanitiser
  volatile uint32_t sink = 0;
  MelodyView m, m2;
  if (music_read_melody_file(file.data(), file.size(), &m)) {
    const uint16_t count = m.count;
    const uint8_t key = m.key;
    music_swap_melody_header(file.data(), file.size());
    if (!music_read_melody_file(file.data(), file.size(), &m2) || m2.count != count || m2.key != key) return kFault;
    sink = sink + touch(m2.notes, m2.count) + music_melody_note_at(m2, 1 << 20) + music_melody_note_at(m2, -3);
    return kRead;
  }
  VolumeView v, v2;
  if (music_read_volume_file(file.data(), file.size(), &v)) {
    music_swap_volume_header(file.data(), file.size());
    if (!music_read_volume_file(file.data(), file.size(), &v2) || v2.frames != v.frames ||
        v2.seconds_per_frame != v.seconds_per_frame || v2.reference != v.reference)
      return kFault;
    sink = sink + touch(v2.levels, v2.frames);
    const float end = v2.seconds_per_frame * float(v2.frames);
    for (float t : {-1.0f, 0.0f, end * 0.5f, end, end * 2.0f, 1e30f}) {
      const float db = music_volume_db_at(v2, t);
      if (std::isnan(db) && std::isfinite(v2.min_db) && std::isfinite(v2.max_db)) return kFault;
    }
    return kRead;
  }
  SpectrumView s, s2;
  if (music_read_spectrum_file(file.data(), file.size(), &s)) {
    play_swap_analysis_header(file.data(), file.size());
    if (!music_read_spectrum_file(file.data(), file.size(), &s2) || s2.frames != s.frames || s2.bands != s.bands ||
        s2.frames_per_second != s.frames_per_second)
      return kFault;
    sink = sink + touch(s2.data, size_t(s2.frames) * s2.bands);
    ArenaScope scope;
    for (float rps : {6.6666665f, 0.0f, 1e6f}) {
      music_detect_onsets(&s2, rps, 0);
      for (uint32_t i = 1; i < g_onset_rows.count; ++i)
        if (g_onset_rows.rows[i] < g_onset_rows.rows[i - 1]) return kFault;
    }
    return kRead;
  }
  return kRefused;
}

}  // namespace music_fuzz
