/*
 * Draws a song's parts into a buffer of doubles and turns the sum into 16-bit samples, and reads
 * the chord, note and chart notations that feed it. song_render takes the wanted parts in order;
 * patterns go through render_pattern to the draw functions, leads straight to draw_lead, and each
 * voice adds to what is already there. Rows become sample positions through row_sample alone, so
 * the voices stay aligned. One noise state runs through the whole render, so the result is
 * repeatable but depends on the order of the parts.
 */
#include "tools/sound_synth/song.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace sound_synth {
namespace {

constexpr double kSongPi = 3.14159265358979323846;

// Note 69 is 440 Hz and 12 steps double the frequency, so note 57 is 220 Hz.
double note_hz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// A xorshift step. The state must not be zero, since zero would only ever give zero again;
// song_render starts it from a nonzero constant.
uint32_t song_noise(uint32_t* state) {
  uint32_t x = *state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  *state = x;
  return x;
}
// Dividing by 2^31 maps the 32-bit value to 0 up to 2, and the subtraction centres it between -1
// and 1.
double noise_value(uint32_t* state) { return static_cast<double>(song_noise(state)) / 2147483648.0 - 1.0; }

struct Canvas {
  std::vector<double> data;
  uint32_t rate;
  // Samples past the end are dropped, so the draw functions can ring out without checking the
  // buffer's length.
  void add(size_t at, double value) {
    if (at < data.size()) data[at] += value;
  }
};

// A kick: a sine falling from about 155 Hz to 45 Hz with a short click.
void draw_kick(Canvas* canvas, size_t at, double gain, uint32_t* noise) {
  const size_t n = static_cast<size_t>(0.35 * canvas->rate);
  double phase = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / canvas->rate;
    const double f = 45.0 + 110.0 * std::exp(-t / 0.03);
    // Phase is summed in cycles because the pitch changes at each sample; multiplying the current
    // pitch by the elapsed time would bend the sweep. The pitch has fallen to about 85 Hz after 30
    // ms.
    phase += f / canvas->rate;
    double v = std::sin(2.0 * kSongPi * phase) * std::exp(-t / 0.12);
    if (t < 0.003) v += 0.3 * noise_value(noise) * (1.0 - t / 0.003);
    canvas->add(at + i, gain * 0.9 * v);
  }
}

// A snare: a body tone and a brighter burst of noise.
void draw_snare(Canvas* canvas, size_t at, double gain, uint32_t* noise) {
  const size_t n = static_cast<size_t>(0.25 * canvas->rate);
  double prev = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / canvas->rate;
    const double w = noise_value(noise);
    const double bright = w - prev;  // no lows: the kick alone owns them
    prev = w;
    // The body swells in over 8 ms so that its start spills nothing into
    // the kick's low band.
    const double swell = std::min(1.0, t / 0.008);
    const double v = 0.45 * swell * swell * std::sin(2.0 * kSongPi * 185.0 * t) * std::exp(-t / 0.05) +
                     0.35 * bright * std::exp(-t / 0.07);
    canvas->add(at + i, gain * v);
  }
}

// Subtracting the previous noise value removes the lows, as in the snare. By the cut at 60 ms the
// decay has reached e^-4, under 2 percent, so the end makes no audible step.
void draw_hat(Canvas* canvas, size_t at, double gain, uint32_t* noise) {
  const size_t n = static_cast<size_t>(0.06 * canvas->rate);
  double prev = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / canvas->rate;
    const double w = noise_value(noise);
    canvas->add(at + i, gain * 0.12 * (w - prev) * std::exp(-t / 0.015));
    prev = w;
  }
}

// A bass note: a saw through a gentle low-pass, held for `len` samples.
void draw_bass(Canvas* canvas, size_t at, size_t len, int note, double gain) {
  // k is the share of the gap to the saw that the low-pass closes in each sample, for a corner
  // near 500 Hz: about 0.12 at 24000 Hz.
  const double f = note_hz(note), k = 1.0 - std::exp(-2.0 * kSongPi * 500.0 / canvas->rate);
  const size_t fade = static_cast<size_t>(0.02 * canvas->rate);
  double phase = 0.0, low = 0.0;
  // The note rings 20 ms past its length, so its fade overlaps the start of a note that follows
  // directly.
  for (size_t i = 0; i < len + fade; ++i) {
    const double t = double(i) / canvas->rate;
    phase += f / canvas->rate;
    const double saw = 2.0 * (phase - std::floor(phase)) - 1.0;
    low += k * (saw - low);
    double env = std::min(1.0, t / 0.005) * (0.7 + 0.3 * std::exp(-t / 0.1));
    if (i >= len) env *= 1.0 - double(i - len) / fade;
    canvas->add(at + i, gain * 0.32 * low * env);
  }
}

// A chord pad: each tone as two slightly detuned triangles.
void draw_pad(Canvas* canvas, size_t at, size_t len, const std::vector<int>& notes, double gain) {
  const size_t attack = static_cast<size_t>(0.06 * canvas->rate), release = static_cast<size_t>(0.12 * canvas->rate);
  for (int note : notes) {
    const double f = note_hz(note);
    // Starting a quarter cycle apart keeps the two triangles from beginning in step. Their pitches
    // differ by 0.6 percent, so a 440 Hz tone beats about 2.6 times a second.
    double p1 = 0.0, p2 = 0.25;
    for (size_t i = 0; i < len + release; ++i) {
      p1 += f * 1.003 / canvas->rate;
      p2 += f * 0.997 / canvas->rate;
      // Runs from -1 at the start of a cycle to 1 at its middle and back, whatever whole cycles
      // the position has gathered.
      auto tri = [](double position) {
        const double q = position - std::floor(position);
        return q < 0.5 ? 4.0 * q - 1.0 : 3.0 - 4.0 * q;
      };
      double env = i < attack ? double(i) / attack : 1.0;
      if (i >= len) env *= 1.0 - double(i - len) / release;
      canvas->add(at + i, gain * 0.07 * (tri(p1) + tri(p2)) * env);
    }
  }
}

// A lead note: a plucked square and triangle; it fades out over the last few
// milliseconds before `len` so that the next note starts clean.
void draw_lead(Canvas* canvas, size_t at, size_t len, int note, double gain) {
  const double f = note_hz(note), k = 1.0 - std::exp(-2.0 * kSongPi * 2400.0 / canvas->rate);
  const size_t fade = static_cast<size_t>(0.008 * canvas->rate);
  double phase = 0.0, low = 0.0;
  for (size_t i = 0; i < len; ++i) {
    const double t = double(i) / canvas->rate;
    phase += f / canvas->rate;
    const double q = phase - std::floor(phase);
    const double square = q < 0.5 ? 1.0 : -1.0, tri = q < 0.5 ? 4.0 * q - 1.0 : 3.0 - 4.0 * q;
    // The filter softens the square alone; the triangle is added unfiltered below.
    low += k * (square - low);
    double env = std::min(1.0, t / 0.003) * (0.35 + 0.65 * std::exp(-t / 0.18));
    // Written as a sum because len - fade would wrap round for a note shorter than the fade.
    if (i + fade > len) env *= double(len - i) / fade;
    canvas->add(at + i, gain * 0.22 * (0.5 * low + 0.6 * tri) * env);
  }
}

// Each row is measured from the song's start, so rounding never builds up. At 0.125 s a row and
// 22050 Hz, rows 1, 2 and 4 fall on samples 2756, 5513 and 11025.
size_t row_sample(const Song& song, uint32_t row) {
  return static_cast<size_t>(std::llround(row * song_row_seconds(song) * song.rate));
}

// Lifts each pitch class to the lowest note at or above `low`. The second modulo is needed because
// % keeps the sign: for class 0 and low 55, -55 % 12 is -7, which becomes 5 and gives note 60.
std::vector<int> chord_notes(const Song& song, uint32_t row, int low) {
  std::vector<int> pcs = song_chord_at(song, row), notes;
  for (int pc : pcs) {
    int n = low + ((pc - low) % 12 + 12) % 12;
    notes.push_back(n);
  }
  return notes;
}

// The step of a pattern at a row, '.' outside its rows.
char step_at(const SongPattern& pattern, uint32_t row) {
  // The steps repeat from the pattern's own first row, not the song's: four steps starting at row
  // 8 begin again at row 12. The empty test also guards the modulo.
  if (row < pattern.from || row >= pattern.until || pattern.steps.empty()) return '.';
  return pattern.steps[(row - pattern.from) % pattern.steps.size()];
}

void render_pattern(const Song& song, const SongPattern& pattern, Canvas* canvas, uint32_t* noise) {
  for (uint32_t row = 0; row < song.rows; ++row) {
    const char st = step_at(pattern, row);
    if (st == '.') continue;
    // An 'o' is a soft step at 0.6 of the gain; any other character but '.' plays at full gain.
    const double g = pattern.gain * (st == 'o' ? 0.6 : 1.0);
    const size_t at = row_sample(song, row);
    if (pattern.part == "kick") draw_kick(canvas, at, g, noise);
    else if (pattern.part == "snare") draw_snare(canvas, at, g, noise);
    else if (pattern.part == "hat") draw_hat(canvas, at, g, noise);
    else {
      // Bass and chords hold until the next step or the next chord.
      uint32_t end = row + 1;
      while (end < song.rows && step_at(pattern, end) == '.' && (end % song.chord_rows) != 0) ++end;
      const size_t len = row_sample(song, end) - at;
      const std::vector<int> chord = song_chord_at(song, row);
      // A song without chords, or a chord name that does not parse, leaves the row silent.
      if (chord.empty()) continue;
      // The bass takes the chord's root between notes 36 and 47, so root 9 plays note 45. A part
      // name that has matched nothing so far is drawn as a pad.
      if (pattern.part == "bass") draw_bass(canvas, at, len, 36 + ((chord[0] - 36) % 12 + 12) % 12, g);
      else draw_pad(canvas, at, len, chord_notes(song, row, 55), g);
    }
  }
}

}  // namespace

double song_row_seconds(const Song& song) { return 60.0 / (song.bpm * song.rows_per_beat); }

// The tail is added to songs that do not loop. 64 rows of 0.125 s at 24000 Hz give 192000 samples
// as a loop, and 240000 with a tail of 2 s.
uint32_t song_sample_count(const Song& song) {
  return static_cast<uint32_t>(std::llround((song.rows * song_row_seconds(song) + (song.loop ? 0.0 : song.tail)) * song.rate));
}

// Each melody entry covers melody_rows rows and the list repeats: with 3 entries of 2 rows, row 7
// is back at the first. Without a melody the answer is 0.
int song_melody_at(const Song& song, uint32_t row) {
  if (song.melody.empty() || song.melody_rows == 0) return 0;
  return song.melody[(row / song.melody_rows) % song.melody.size()];
}

// Gives the root, third and fifth as pitch classes from 0 to 11, with C as 0. "Am" gives 9, 0 and
// 4: the third lies 3 semitones up for minor, 4 for major.
std::vector<int> song_chord_at(const Song& song, uint32_t row) {
  if (song.chords.empty() || song.chord_rows == 0) return {};
  int root = 0;
  bool minor = false;
  if (!song_parse_chord(song.chords[(row / song.chord_rows) % song.chords.size()], &root, &minor)) return {};
  return {root, (root + (minor ? 3 : 4)) % 12, (root + 7) % 12};
}

// Rows come out ascending and without repeats, because the rows are the outer loop and the first
// pattern that hits ends the search.
std::vector<uint32_t> song_hit_rows(const Song& song, const std::string& part) {
  std::vector<uint32_t> rows;
  for (uint32_t row = 0; row < song.rows; ++row)
    for (const SongPattern& p : song.patterns)
      if (p.part == part && step_at(p, row) != '.') {
        rows.push_back(row);
        break;
      }
  return rows;
}

// Accepts a capital letter, an optional # or b, then an optional m, and nothing after. A flat adds
// 11 rather than taking 1, so the sum stays positive: "Bbm" is 11 + 11 = 22, which is 10 modulo
// 12. On failure `root` is left alone, though `minor` may have been written.
bool song_parse_chord(const std::string& name, int* root, bool* minor) {
  static const int kLetters[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  if (name.empty() || name[0] < 'A' || name[0] > 'G') return false;
  int r = kLetters[name[0] - 'A'];
  size_t i = 1;
  if (i < name.size() && name[i] == '#') r += 1, ++i;
  else if (i < name.size() && name[i] == 'b') r += 11, ++i;
  *minor = false;
  if (i < name.size() && name[i] == 'm') *minor = true, ++i;
  if (i != name.size()) return false;
  *root = r % 12;
  return true;
}

bool song_parse_note(const std::string& name, int* note) {
  if (name.size() < 2) return false;
  int pc = 0;
  bool minor = false;
  const size_t digits = name.find_first_of("0123456789");
  if (digits == std::string::npos || digits == 0) return false;
  const std::string letter = name.substr(0, digits), octave = name.substr(digits);
  // The chord parser would take "Am" as a valid name, so an m is turned away first.
  if (letter.find('m') != std::string::npos || !song_parse_chord(letter, &pc, &minor)) return false;
  if (octave.size() != 1) return false;
  *note = 12 * (octave[0] - '0' + 1) + pc;
  // B#, Cb cross an octave.
  if (letter.size() == 2 && letter[0] == 'B' && letter[1] == '#') *note += 12;
  // "A4" is 12 x 5 + 9 = 69. "Cb4" first comes to 71, because Cb wraps to class 11, and drops to
  // 59, one below C4.
  if (letter.size() == 2 && letter[0] == 'C' && letter[1] == 'b') *note -= 12;
  return true;
}

std::vector<int16_t> song_render(const Song& song, const std::vector<std::string>& parts) {
  const uint32_t length = song_sample_count(song);
  const size_t loop_length = song.loop ? length : 0;
  // A loop gets an extra second of room for notes still ringing at its end. Other songs already
  // have their tail within the length.
  Canvas c{std::vector<double>(length + static_cast<size_t>((song.loop ? 1.0 : 0.0) * song.rate) + 1, 0.0), song.rate};
  // A fixed start makes the same song and parts give the same samples on each run.
  uint32_t noise = 0x9E3779B9u;
  for (const std::string& part : parts) {
    for (const SongPattern& p : song.patterns)
      if (p.part == part) render_pattern(song, p, &c, &noise);
    for (const SongLead& l : song.leads) {
      if (l.name != part) continue;
      for (size_t i = 0; i < l.rows.size(); ++i) {
        const uint32_t row = l.rows[i];
        // Stopping at the first row past the end relies on the lead's rows ascending.
        if (row >= song.rows) break;
        // A note holds until the next one, at most a beat and a half.
        uint32_t end = i + 1 < l.rows.size() ? l.rows[i + 1] : song.rows;
        // Whole-number arithmetic: 4 rows a beat give a limit of 6 rows, 3 rows a beat give 4.
        end = std::min<uint32_t>(end, row + song.rows_per_beat * 3 / 2);
        const size_t at = row_sample(song, row);
        draw_lead(&c, at, row_sample(song, end) - at, song_melody_at(song, row), 1.0);
      }
    }
  }
  // A loop wraps what rings past its end back over its start.
  if (loop_length)
    for (size_t i = loop_length; i < c.data.size(); ++i) c.data[i - loop_length] += c.data[i];
  // Clamping before the conversion flattens a sum that is too loud instead of letting it wrap.
  // Full scale is 32767 either way, so -32768 does not occur.
  std::vector<int16_t> pcm(length);
  for (uint32_t i = 0; i < length; ++i)
    pcm[i] = static_cast<int16_t>(std::lround(std::clamp(c.data[i] * song.gain, -1.0, 1.0) * 32767.0));
  return pcm;
}

// Collects the row numbers of chart lines that begin with a whole number and hold the word "note"
// later on; other lines are skipped. Text after # is dropped first, so a "note" there does not
// count. On an error, `rows` still holds what was read before that line.
bool song_chart_note_rows(const std::string& text, std::vector<uint32_t>* rows, std::string* error) {
  rows->clear();
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream words(line.substr(0, line.find('#')));
    std::string first, w;
    if (!(words >> first) || first.find_first_not_of("0123456789") != std::string::npos) continue;
    bool note = false;
    while (words >> w) note |= w == "note";
    if (!note) continue;
    // Six digits at most keep the conversion below from overflowing. The length is what counts, so
    // leading zeros use it up too.
    if (first.size() > 6) {
      *error = "chart line " + std::to_string(number) + ": row out of range";
      return false;
    }
    const uint32_t row = static_cast<uint32_t>(std::strtoul(first.c_str(), nullptr, 10));
    // A repeated row is refused as well as a falling one.
    if (!rows->empty() && row <= rows->back()) {
      *error = "chart line " + std::to_string(number) + ": rows must ascend";
      return false;
    }
    rows->push_back(row);
  }
  return true;
}

}  // namespace sound_synth
