// The music analysis: from the mixes that tools/sound_synth renders of a
// song it measures the spectrum files (band energies per frame), the
// loudness file (an envelope in dB) and packs the melody file (one note per
// chart row), big-endian, as resident files of the archive under
// "/rfr/sounds/Kelvostrun/Streaming/Music/".
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace music_analysis {

constexpr uint8_t kSpectrumFramesPerSecond = 40;
constexpr uint8_t kSpectrumBands = 8;
constexpr uint32_t kSpectrumWindow = 1024;       // samples of one frame's transform
constexpr double kSpectrumRangeDb = 40.0;        // the bytes span the loudest 40 dB of any band
constexpr double kVolumeSecondsPerFrame = 0.05;
constexpr double kVolumeFloorDb = -80.0;         // silence reads as this
extern const double kBandEdgesHz[kSpectrumBands + 1];

// "SPEC": start 0 s, one frame every 1/40 s from the frame's first sample,
// eight bands; a band's byte is its energy in dB over the loudest 40 dB of all
// bands and frames.
std::vector<uint8_t> analysis_spectrum_file(const std::vector<int16_t>& pcm, uint32_t rate);
// "VOLM": RMS in dB over windows centred on each frame's time, the bytes
// spanning the quietest to the loudest frame; the reference gain is the
// loudest frame's RMS.
std::vector<uint8_t> analysis_volume_file(const std::vector<int16_t>& pcm, uint32_t rate);
// "MLDY": the notes (0..127) and the key offset; empty with a message when
// they do not fit the format.
std::vector<uint8_t> analysis_melody_file(const std::vector<int>& notes, int key, std::string* error);

// The band a frequency counts in: band b spans [edge b, edge b + 1), so a
// bin exactly on an edge counts in the band above it; -1 outside them all.
int analysis_band_of(double hz);

// The RMS level in dB (floored) of the samples [first, first + count) clipped
// to the render: what one loudness frame measures.
double analysis_rms_db(const std::vector<int16_t>& pcm, int64_t first, int64_t count);

// Runs a list made by sound_synth ("spectrum NAME PCM RATE", "volume NAME
// PCM RATE", "melody NAME KEY NOTE...") with the mixes read from `dir`:
// the files by their generated names and analysis_files.txt, the archive
// statements that place them. Errors read "file:line: message"; a line
// holding a NUL byte is one (a damaged list, never a number cut short).
bool analysis_run(const std::string& list, const std::string& list_name, const std::string& dir,
                  std::map<std::string, std::vector<uint8_t>>* files, std::string* error);

}  // namespace music_analysis
