// The song form of the sound compiler: drums, bass, chords and leads
// sequenced on a grid of rows (a tempo and rows a beat), a per-row melody
// that the leads play, and the stems and analysis mixes rendered from those
// parts. The same recipe gives the game's streamed music and the material
// that tools/music_analysis measures.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sound_synth {

// A drum, bass or chord part: one step a row, cycled over the song from
// `from` up to `until`. Steps: "x" a hit, "o" a soft hit, "." nothing.
struct SongPattern {
  std::string part;  // kick, snare, hat, bass, chords
  std::string steps;
  uint32_t from = 0, until = 0xFFFFFFFFu;
  double gain = 1.0;
};

// A lead voice: it plays the melody note of each row it starts a note on.
struct SongLead {
  std::string name;
  std::vector<uint32_t> rows;  // ascending
};

// A render of some parts: a stem (a sound of the recipes) or a mix that only
// the analysis reads.
struct SongMix {
  std::string name;
  std::vector<std::string> parts;
  bool is_sound = false;
};

// One analysis file: its name under the music folder and the mix it measures;
// the main mix also gives the loudness and melody files.
struct SongAnalysis {
  std::string file;
  std::string mix;
  bool melody_and_volume = false;
};

struct Song {
  std::string name;
  uint32_t rate = 24000;
  double bpm = 100.0;
  uint32_t rows_per_beat = 4;
  uint32_t rows = 64;
  double gain = 1.0;   // of every part
  double tail = 0.0;   // seconds rendered past the last row
  bool loop = false;   // the tail folds back over the start
  int key = 0;         // written beside the melody
  uint32_t chord_rows = 16;
  std::vector<std::string> chords;  // cycled, one per chord_rows
  uint32_t melody_rows = 2;
  std::vector<int> melody;          // note numbers (semitones, 69 = A 440), cycled
  std::vector<SongPattern> patterns;
  std::vector<SongLead> leads;
  std::vector<SongMix> mixes;
  std::vector<SongAnalysis> analyses;
  // Named runs of chords or notes that chords and melody lines may name.
  std::vector<std::pair<std::string, std::vector<std::string>>> phrases;
};

// Seconds of one row.
double song_row_seconds(const Song& song);
// Samples of the whole render.
uint32_t song_sample_count(const Song& song);
// The melody note of a row (the melody cycled over the song).
int song_melody_at(const Song& song, uint32_t row);
// The pitch classes (0 = C) of the chord that sounds at a row; empty before
// the first chord.
std::vector<int> song_chord_at(const Song& song, uint32_t row);
// The rows a drum part hits, ascending.
std::vector<uint32_t> song_hit_rows(const Song& song, const std::string& part);
// A chord name ("Am", "Bb", "C"; "#" begins a comment in recipes) as root pitch class and minor flag.
bool song_parse_chord(const std::string& name, int* root, bool* minor);
// A note name ("A4", "C#5", "Bb3") as a note number.
bool song_parse_note(const std::string& name, int* note);
// Renders the listed parts (drums, bass, chords, lead names) as 16-bit mono.
std::vector<int16_t> song_render(const Song& song, const std::vector<std::string>& parts);
// The judged-note rows of a chart file's text ("ROW ... note LANE ...").
bool song_chart_note_rows(const std::string& text, std::vector<uint32_t>* rows, std::string* error);

}  // namespace sound_synth
