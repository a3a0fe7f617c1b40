/*
 * Turns the text of a sound recipe into the game's sound data: sample records, a stream of long
 * sounds, the definition, slot and file tables, and the input lists for the music analysis.
 * parse_recipes fills a Recipes line by line, and names must be declared before they are used.
 * compile then walks the sounds in order, takes each from the render cache or renders it, encodes
 * it where a packet size is set, and puts all results in a map of file names to bytes. The order
 * of the sounds matters throughout, because a sound's index plus one is its key in the tables.
 * keep_renders is the separate last step that stores the new song renders for later runs.
 */
#include "tools/sound_synth/sound_synth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "data_tables/play/sound_table.h"
#include "tools/sound_synth/render_cache.h"

namespace sound_synth {
namespace {

constexpr double kPi = 3.14159265358979323846;
// In KiB, like the block size that sample_row works out for packets; it goes into the records of
// streamed plain PCM.
constexpr uint32_t kStreamBlockKib = 16;

// Without a '#', find gives npos and substr keeps the whole line. A sharp such as "C#5" is cut
// down to "C" here, so recipes have to spell such notes as flats.
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> w;
  std::istringstream in(line.substr(0, line.find('#')));
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

// A finite number written in full: NaN, infinity and trailing letters are
// not numbers here.
bool number(const std::string& word, double* out) {
  // strtod leaves end at the first character it did not use, so "12ms" stops at the m and is
  // refused. *out is written even when the result is false.
  char* end = nullptr;
  *out = std::strtod(word.c_str(), &end);
  // An empty word also ends at '\0', so it needs a test of its own.
  return !word.empty() && *end == '\0' && std::isfinite(*out);
}

// "name=value" options; false for a word that is not one.
bool option(const std::string& word, std::string* name, double* value) {
  // "=3" fails for want of a name and "gain=" because number refuses empty text. *name changes on
  // success alone, but *value may be overwritten by a word that is refused.
  const size_t eq = word.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  if (!number(word.substr(eq + 1), value)) return false;
  *name = word.substr(0, eq);
  return true;
}

// The domains of the recipe's numbers (seconds, gains, frequencies in Hz).
constexpr double kMaxSeconds = 120.0;
// Layer gains use this limit on both sides of zero: a negative gain turns the wave upside down.
constexpr double kMaxGain = 16.0;
constexpr double kMaxHz = 1.0e6;
constexpr double kMinQ = 0.1, kMaxQ = 100.0;
constexpr double kMaxSpeed = 16.0;

bool within(double value, double lo, double hi) { return value >= lo && value <= hi; }

// Low byte first, as in put32: 0x1234 becomes 34 12.
void put16(std::vector<uint8_t>* out, uint16_t value) {
  out->push_back(static_cast<uint8_t>(value));
  out->push_back(static_cast<uint8_t>(value >> 8));
}
void put32(std::vector<uint8_t>* out, uint32_t value) {
  for (int b = 0; b < 4; ++b) out->push_back(static_cast<uint8_t>(value >> (8 * b)));
}

// One period is one unit of phase, and just the fraction counts, so callers may let the phase
// grow. The four pitched waves leave *noise alone; any other kind falls through to noise and moves
// its state on by one step.
double wave(const std::string& kind, double phase, uint32_t* noise) {
  const double p = phase - std::floor(phase);
  if (kind == "sine") return std::sin(2.0 * kPi * p);
  if (kind == "square") return p < 0.5 ? 1.0 : -1.0;
  if (kind == "saw") return 2.0 * p - 1.0;
  // Rises from -1 at p = 0 through 0 at 0.25 to 1 at 0.5, then falls back through 0 at 0.75.
  if (kind == "triangle") return p < 0.5 ? 4.0 * p - 1.0 : 3.0 - 4.0 * p;
  // White noise from a 32-bit xorshift.
  uint32_t x = *noise;
  // Zero maps to itself under these shifts and would stay there, which is why the parser sets the
  // lowest bit of each seed.
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  *noise = x;
  // Dividing by 2^31 spreads the 32-bit state over 0 to 2, and the 1 taken off centres it on zero.
  return static_cast<double>(x) / 2147483648.0 - 1.0;
}

// wave treats an unknown kind as noise, so a misspelt name has to be caught here while parsing.
bool known_wave(const std::string& wave) {
  return wave == "sine" || wave == "square" || wave == "saw" || wave == "triangle" || wave == "noise";
}

// The index is also the basis of the sample's key (index + 1), so moving a sound within the vector
// renumbers the ones around it.
int find_sound(const Recipes& recipes, const std::string& name) {
  for (size_t i = 0; i < recipes.sounds.size(); ++i)
    if (recipes.sounds[i].name == name) return static_cast<int>(i);
  return -1;
}
// As with sounds, the index plus one is the definition's key in the tables, and -1 means not
// found.
int find_definition(const Recipes& recipes, const std::string& name) {
  for (size_t i = 0; i < recipes.definitions.size(); ++i)
    if (recipes.definitions[i].name == name) return static_cast<int>(i);
  return -1;
}

// Nine significant digits are enough to read any float back to the same value.
std::string f32_text(float f32) {
  char b[48];
  std::snprintf(b, sizeof b, "f32:%.9g", static_cast<double>(f32));
  return b;
}

// The five built-in names come first, so a lead can't take one of them. Called with an empty Song,
// this accepts those five alone.
bool known_part(const Song& song, const std::string& part) {
  if (part == "kick" || part == "snare" || part == "hat" || part == "bass" || part == "chords") return true;
  for (const SongLead& l : song.leads)
    if (l.name == part) return true;
  return false;
}

// Empty steps are refused because the row is taken modulo their length.
bool steps_valid(const std::string& steps) { return !steps.empty() && steps.find_first_not_of("xo.") == std::string::npos; }

// One statement inside a song block; an empty result when it is good.
std::string parse_song_line(const std::vector<std::string>& weight, const std::string& folder, Recipes* out, Song* song) {
  std::string name;
  double v = 0;
  // parse_recipes pushes the song before it reads the block, so the open song is the last one.
  const int index = static_cast<int>(out->songs.size()) - 1;
  if (weight[0] == "chords" || weight[0] == "melody") {
    if (weight.size() < 3 || !number(weight[1], &v) || v < 1 || v > 4096 || v != std::floor(v))
      return weight[0] + " ROWS NAME... (ROWS a whole number of rows)";
    const uint32_t rows = static_cast<uint32_t>(v);
    const bool chords = weight[0] == "chords";
    // A song has one step for all its chords and one for its whole melody. Further lines extend
    // the same list, so they must repeat the step of the first; the default step counts for
    // nothing until a line has been read.
    const bool first = chords ? song->chords.empty() : song->melody.empty();
    uint32_t& step = chords ? song->chord_rows : song->melody_rows;
    if (!first && step != rows) return "every " + weight[0] + " line of a song keeps one step in rows";
    step = rows;
    std::vector<std::string> items;
    for (size_t i = 2; i < weight.size(); ++i) {
      bool named = false;
      // A phrase name wins over a chord or note of the same spelling. The stored words go in as
      // they are and are checked below like words written on the line.
      for (const auto& [phrase, words] : song->phrases)
        if (phrase == weight[i]) items.insert(items.end(), words.begin(), words.end()), named = true;
      if (!named) items.push_back(weight[i]);
    }
    for (size_t i = 0; i < items.size(); ++i) {
      if (chords) {
        int root = 0;
        bool minor = false;
        if (!song_parse_chord(items[i], &root, &minor)) return "bad chord \"" + items[i] + "\"";
        song->chords.push_back(items[i]);
        continue;
      }
      int note = 0;
      // "-" repeats the note before it, even one from an earlier melody line: "A4 - C5" stores 69,
      // 69, 72. At the very start of a melody there is nothing to repeat, so it is parsed as a
      // note name.
      if (items[i] == "-" && !song->melody.empty()) note = song->melody.back();
      else if (!song_parse_note(items[i], &note)) return "bad note \"" + items[i] + "\"";
      song->melody.push_back(note);
    }
    return "";
  }
  if (weight[0] == "phrase") {
    if (weight.size() < 3) return "phrase NAME ITEM...";
    for (const auto& phrase : song->phrases)
      if (phrase.first == weight[1]) return "phrase \"" + weight[1] + "\" given twice";
    // Earlier phrases named in a phrase are spelled out in place.
    std::vector<std::string> items;
    for (size_t i = 2; i < weight.size(); ++i) {
      bool named = false;
      for (const auto& [phrase, words] : song->phrases)
        if (phrase == weight[i]) items.insert(items.end(), words.begin(), words.end()), named = true;
      if (!named) items.push_back(weight[i]);
    }
    // Stored fully expanded, so one pass is enough where a phrase is used, and phrases can't
    // expand in a circle.
    song->phrases.emplace_back(weight[1], items);
    return "";
  }
  if (weight[0] == "pattern") {
    SongPattern p;
    // The empty Song has no leads, which limits patterns to the five built-in parts.
    if (weight.size() < 3 || !known_part(Song{}, weight[1]) || !steps_valid(weight[2]))
      return "pattern kick|snare|hat|bass|chords STEPS (x, o, .) [from= until= gain=]";
    p.part = weight[1];
    p.steps = weight[2];
    for (size_t i = 3; i < weight.size(); ++i) {
      // from and until lose any fraction in the casts below, so from=3.7 means row 3.
      if (!option(weight[i], &name, &v) || v < 0 || v > 65535) return "bad pattern option \"" + weight[i] + "\"";
      if (name == "from") p.from = static_cast<uint32_t>(v);
      else if (name == "until") p.until = static_cast<uint32_t>(v);
      else if (name == "gain") p.gain = v;
      else return "unknown pattern option \"" + name + "\"";
    }
    song->patterns.push_back(p);
    return "";
  }
  if (weight[0] == "lead") {
    // Checked against the song so far, so a lead can't reuse a built-in part or the name of an
    // earlier lead.
    if (weight.size() < 3 || known_part(*song, weight[1])) return "lead NEW_NAME chart=PATH... | lead NEW_NAME STEPS [from= until=]";
    SongLead l;
    l.name = weight[1];
    // rfind at position 0 tests whether the word starts with "chart=". The second word decides the
    // form of the statement: charts and steps can't be mixed in one lead.
    if (weight[2].rfind("chart=", 0) == 0) {
      // Several charts: the lead plays the judged notes of every one of them.
      for (size_t i = 2; i < weight.size(); ++i) {
        if (weight[i].rfind("chart=", 0) != 0) return "lead NAME chart=PATH... takes only charts";
        // Chart paths are relative to the recipe's own folder; 6 is the length of "chart=".
        const std::string path = folder + weight[i].substr(6);
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        std::string chart_error;
        std::vector<uint32_t> rows;
        if (!in) return "cannot read the chart " + path;
        if (!song_chart_note_rows(text.str(), &rows, &chart_error)) return path + ": " + chart_error;
        if (rows.empty()) return "the chart " + path + " has no notes";
        std::vector<uint32_t> both;
        // set_union needs both lists ascending and keeps the result so, with a shared row stored
        // once: 0 4 8 and 4 6 give 0 4 6 8.
        std::set_union(l.rows.begin(), l.rows.end(), rows.begin(), rows.end(), std::back_inserter(both));
        l.rows.swap(both);
      }
    } else {
      SongPattern p;
      if (!steps_valid(weight[2])) return "lead NAME STEPS: steps of x, o and .";
      p.steps = weight[2];
      for (size_t i = 3; i < weight.size(); ++i) {
        if (!option(weight[i], &name, &v) || v < 0 || v > 65535) return "bad lead option \"" + weight[i] + "\"";
        if (name == "from") p.from = static_cast<uint32_t>(v);
        else if (name == "until") p.until = static_cast<uint32_t>(v);
        else return "unknown lead option \"" + name + "\"";
      }
      // The steps start counting at `from`, not at row 0, and `until` is excluded. With "x..o",
      // from=2 and 10 rows, the lead plays rows 2, 5, 6 and 9. A soft hit counts as a note like a
      // full one.
      for (uint32_t row = p.from; row < song->rows && row < p.until; ++row)
        if (p.steps[(row - p.from) % p.steps.size()] != '.') l.rows.push_back(row);
    }
    song->leads.push_back(l);
    return "";
  }
  if (weight[0] == "stem" || weight[0] == "mix") {
    if (weight.size() < 3) return weight[0] + " NAME PART...";
    for (const SongMix& m : song->mixes)
      if (m.name == weight[1]) return "mix \"" + weight[1] + "\" given twice";
    SongMix m;
    m.name = weight[1];
    m.is_sound = weight[0] == "stem";
    for (size_t i = 2; i < weight.size(); ++i) {
      // Leads have to be declared above the stems and mixes that name them.
      if (!known_part(*song, weight[i])) return "unknown part \"" + weight[i] + "\"";
      m.parts.push_back(weight[i]);
    }
    // A stem is both a mix of this song and a sound of the recipes, so its name must also be new
    // among all sounds. The sound points back by song index and mix name, which stay good when the
    // vectors grow. Its length is filled in at the song's "end".
    if (m.is_sound) {
      if (find_sound(*out, m.name) >= 0) return "sound \"" + m.name + "\" given twice";
      Sound snd;
      snd.name = m.name;
      snd.streamed = true;
      snd.song = index;
      snd.mix = m.name;
      snd.rate = song->rate;
      // One drum, bass or chord part is enough for the band packet size; a stem of leads alone
      // gets the lead size.
      bool band = false;
      for (const std::string& part : m.parts)
        band |= part == "kick" || part == "snare" || part == "hat" || part == "bass" || part == "chords";
      snd.packet_bytes = band ? kPacketBytesBand : kPacketBytesLead;
      out->sounds.push_back(snd);
    }
    song->mixes.push_back(m);
    return "";
  }
  if (weight[0] == "analysis") {
    if (weight.size() < 3 || weight.size() > 4 || (weight.size() == 4 && weight[3] != "main")) return "analysis FILE MIX [main]";
    bool known = false;
    // The mix must stand above the analysis that measures it; stems count as mixes here.
    for (const SongMix& m : song->mixes) known |= m.name == weight[2];
    if (!known) return "unknown mix \"" + weight[2] + "\"";
    song->analyses.push_back(SongAnalysis{weight[1], weight[2], weight.size() == 4});
    return "";
  }
  return "unknown song statement \"" + weight[0] + "\"";
}

// Runs at the song's "end", since these rules concern the block as a whole and its statements may
// come in several orders.
std::string check_song(const Song& song) {
  if (song.chords.empty()) return "a song needs chords";
  if (!song.leads.empty() && song.melody.empty()) return "a song with a lead needs a melody";
  if (song.mixes.empty()) return "a song needs a stem or a mix";
  // These are the sample rates Opus takes. A song without stems is not encoded, so it may use any
  // rate that its song line allows.
  const bool opus_rate =
      song.rate == 8000 || song.rate == 12000 || song.rate == 16000 || song.rate == 24000 || song.rate == 48000;
  for (const SongMix& m : song.mixes)
    if (m.is_sound && !opus_rate) return "a song's stems stream at 8, 12, 16, 24 or 48 kHz";
  int mains = 0;
  // Each flag adds 0 or 1, so this counts the main analyses.
  for (const SongAnalysis& a : song.analyses) mains += a.melody_and_volume;
  if (mains > 1) return "one analysis of a song is its main one";
  // The rows ascend, so the last one is the largest. Leads written as steps stop at the song's
  // rows by themselves; this test matters for rows read from charts.
  for (const SongLead& l : song.leads)
    if (!l.rows.empty() && l.rows.back() >= song.rows) return "lead \"" + l.name + "\" plays past the song's rows";
  return "";
}

}  // namespace

// Reads one statement a line. A "sound" or "song" line opens a block that takes the lines up to
// its "end"; the other statements stand alone between blocks. The first bad line stops the parse
// with its number in *error, and *out then holds just what was read before it.
bool parse_recipes(const std::string& text, Recipes* out, std::string* error, const std::string& file) {
  *out = Recipes{};
  std::istringstream in(text);
  std::string line;
  int number_of_line = 0;
  // Points into out->sounds, so it holds only while that vector doesn't grow. The statements
  // allowed inside a sound block add no sounds, and "end" clears it.
  Sound* open = nullptr;
  bool song_open = false;
  // The folder keeps its slash, so a path can be appended directly: "a/b/c.txt" gives "a/b/". A
  // bare file name gives an empty folder.
  const size_t slash = file.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
  auto fail = [&](const std::string& text) {
    *error = (file.empty() ? "line " : file + ":") + std::to_string(number_of_line) + ": " + text;
    return false;
  };
  while (std::getline(in, line)) {
    ++number_of_line;
    const std::vector<std::string> w = words_of(line);
    if (w.empty()) continue;
    std::string name;
    double v = 0;
    if (song_open) {
      Song& song = out->songs.back();
      if (w[0] == "end") {
        const std::string bad = check_song(song);
        if (!bad.empty()) return fail(bad);
        song_open = false;
        // Definitions can't stand inside a song block, so a reversed copy of a stem is made after
        // this point and takes the finished length with it.
        for (Sound& snd : out->sounds)
          if (snd.song == static_cast<int>(out->songs.size()) - 1) snd.seconds = double(song_sample_count(song)) / song.rate;
        continue;
      }
      const std::string bad = parse_song_line(w, folder, out, &song);
      if (!bad.empty()) return fail(bad);
      continue;
    }
    if (open) {
      if (w[0] == "end") {
        if (open->layers.empty()) return fail("a sound needs a layer");
        open = nullptr;
      } else if (w[0] == "layer") {
        Layer l;
        if (w.size() < 2 || !known_wave(w[1])) return fail("layer sine|square|saw|triangle|noise [FREQ] [to= gain= start=]");
        l.wave = w[1];
        size_t i = 2;
        // The frequency may be left out: a second word that is no number is read as an option, and
        // the layer keeps its default frequency.
        if (i < w.size() && number(w[i], &v)) l.freq = v, ++i;
        for (; i < w.size(); ++i) {
          if (!option(w[i], &name, &v)) return fail("bad layer option \"" + w[i] + "\"");
          if (name == "to") l.to = v;
          else if (name == "gain") l.gain = v;
          else if (name == "start") l.start = v;
          else return fail("unknown layer option \"" + name + "\"");
        }
        // to= may be 0, which synthesise reads as no sweep. The start frequency must be above 0
        // because the sweep divides by it.
        if (l.freq <= 0 || l.to < 0 || l.freq > kMaxHz || l.to > kMaxHz)
          return fail("frequencies must be above 0 and at most 1 MHz");
        if (!within(l.gain, -kMaxGain, kMaxGain)) return fail("a layer's gain lies in [-16, 16]");
        if (!within(l.start, 0, kMaxSeconds)) return fail("a layer's start lies in [0, 120] seconds");
        open->layers.push_back(l);
      } else if (w[0] == "envelope") {
        for (size_t i = 1; i < w.size(); ++i) {
          // The range in seconds is applied to all four options first; the sustain level, which is
          // no time, gets its narrower limit on the next line.
          if (!option(w[i], &name, &v) || !within(v, 0, kMaxSeconds)) return fail("bad envelope option \"" + w[i] + "\"");
          if (name == "sustain" && v > 1) return fail("the sustain level lies in [0, 1]");
          if (name == "attack") open->env.attack = v;
          else if (name == "decay") open->env.decay = v;
          else if (name == "sustain") open->env.sustain = v;
          else if (name == "release") open->env.release = v;
          else return fail("unknown envelope option \"" + name + "\"");
        }
      } else if (w[0] == "filter") {
        if (w.size() < 3 || (w[1] != "lowpass" && w[1] != "highpass" && w[1] != "bandpass") || !number(w[2], &v) ||
            v <= 0 || v > kMaxHz)
          return fail("filter lowpass|highpass|bandpass CUTOFF [to= q=] (CUTOFF above 0, at most 1 MHz)");
        open->filter.kind = w[1];
        open->filter.cutoff = v;
        for (size_t i = 3; i < w.size(); ++i) {
          // Zero is refused for both options: q is a divisor in the filter, and a sweep needs a
          // target above zero.
          if (!option(w[i], &name, &v) || v <= 0) return fail("bad filter option \"" + w[i] + "\"");
          if (name == "to" && v <= kMaxHz) open->filter.to = v;
          else if (name == "q" && within(v, kMinQ, kMaxQ)) open->filter.q = v;
          else if (name == "to" || name == "q") return fail("filter to= lies in (0, 1 MHz], q= in [0.1, 100]");
          else return fail("unknown filter option \"" + name + "\"");
        }
      } else {
        return fail("unknown sound statement \"" + w[0] + "\"");
      }
      continue;
    }
    if (w[0] == "song") {
      if (w.size() < 2) return fail("song NAME [bpm= rows_per_beat= rows= rate= gain= tail= key=] [loop]");
      for (const Song& other : out->songs)
        if (other.name == w[1]) return fail("song needs a new name");
      Song song;
      song.name = w[1];
      for (size_t i = 2; i < w.size(); ++i) {
        // A bare word, so it must be tested before option, which would refuse it for having no
        // '='.
        if (w[i] == "loop") { song.loop = true; continue; }
        if (!option(w[i], &name, &v)) return fail("bad song option \"" + w[i] + "\"");
        if (name == "bpm" && v >= 20 && v <= 400) song.bpm = v;
        else if (name == "rows_per_beat" && v >= 1 && v <= 16 && v == std::floor(v)) song.rows_per_beat = uint32_t(v);
        else if (name == "rows" && v >= 1 && v <= 65535 && v == std::floor(v)) song.rows = uint32_t(v);
        else if (name == "rate" && v >= 8000 && v <= 48000 && v == std::floor(v)) song.rate = uint32_t(v);
        else if (name == "tail" && v >= 0 && v <= 10) song.tail = v;
        else if (name == "gain" && v > 0 && v <= 4) song.gain = v;
        else if (name == "key" && v >= -128 && v <= 127 && v == std::floor(v)) song.key = int(v);
        else return fail("bad song option \"" + w[i] + "\"");
      }
      // The option ranges alone allow far longer songs, so the length is tested once all of them
      // are known. 64 rows at 100 bpm and 4 rows a beat last 64 * 60 / 400 = 9.6 s. The tail is
      // not counted.
      if (song.rows * 60.0 / (song.bpm * song.rows_per_beat) > 600) return fail("a song lasts at most 600 s");
      out->songs.push_back(song);
      song_open = true;
    } else if (w[0] == "sound") {
      if (w.size() < 2 || find_sound(*out, w[1]) >= 0) return fail("sound needs a new name");
      out->sounds.push_back(Sound{});
      open = &out->sounds.back();
      open->name = w[1];
      // The product wraps at 32 bits, which gives each position a different-looking seed: the
      // second sound gets 1013904227. It depends on how many sounds come before, stems and
      // reversed copies included, so inserting one changes the noise of later sounds that set no
      // seed=.
      open->seed = static_cast<uint32_t>(out->sounds.size()) * 2654435761u | 1u;
      for (size_t i = 2; i < w.size(); ++i) {
        if (w[i] == "streamed") { open->streamed = true; continue; }
        if (!option(w[i], &name, &v)) return fail("bad sound option \"" + w[i] + "\"");
        if (name == "seconds" && v > 0 && v <= 120) open->seconds = v;
        else if (name == "gain" && within(v, 0, kMaxGain)) open->gain = v;
        else if (name == "seed" && within(v, 0, 4294967295.0) && v == std::floor(v))
          open->seed = static_cast<uint32_t>(v) | 1u;
        else return fail("bad sound option \"" + w[i] + "\"");
      }
    } else if (w[0] == "definition") {
      if (w.size() < 3 || find_definition(*out, w[1]) >= 0) return fail("definition NAME [random|sequence] [loop] SOUND...");
      Definition d;
      d.name = w[1];
      // The fixed words and ranges are tried before the sound names, so a sound called "loop" or
      // "random" can't be listed in a definition.
      for (size_t i = 2; i < w.size(); ++i) {
        if (w[i] == "random") d.mode = 2;
        else if (w[i] == "sequence") d.mode = 3;
        else if (w[i] == "loop") d.loops = true;
        else if (w[i] == "reversed") d.reversed = true;
        else if (option(w[i], &name, &v) && name == "pitch_range") d.pitch_range = v;
        else if (option(w[i], &name, &v) && name == "gain_range") d.gain_range = v;
        else if (find_sound(*out, w[i]) >= 0) d.sounds.push_back(w[i]);
        else return fail("unknown sound \"" + w[i] + "\"");
      }
      // definition_row writes the count plus one into a single byte, and 254 + 1 = 255 is the most
      // it holds.
      if (d.sounds.empty() || d.sounds.size() > 254) return fail("a definition needs 1 to 254 sounds");
      // A range is written as a 31-bit fraction: it must lie in [0, 1).
      if (!(d.pitch_range >= 0 && d.pitch_range < 1) || !(d.gain_range >= 0 && d.gain_range < 1))
        return fail("pitch_range and gain_range lie in [0, 1)");
      // Several sounds need a way to choose between them, so without a stated mode they play at
      // random. A single sound with "random" or "sequence" keeps that mode and gets the list
      // header.
      if (d.mode == 1 && d.sounds.size() > 1) d.mode = 2;
      // Each sound then takes two keys in the row, so 127 sounds already give 254 keys.
      if (d.reversed && d.sounds.size() > 127) return fail("a reversed definition takes at most 127 sounds");
      // Each sound gets one reversed copy, shared by every definition.
      for (size_t i = 0; d.reversed && i < d.sounds.size(); ++i) {
        const std::string copy = d.sounds[i] + "_reversed";
        if (find_sound(*out, copy) >= 0) continue;
        // Taken by value, because push_back may move the vector's storage. Apart from its name and
        // source the copy keeps all settings, such as song index, rate and packet size, so it is
        // packed the same way.
        Sound r = out->sounds[static_cast<size_t>(find_sound(*out, d.sounds[i]))];
        r.name = copy;
        r.reversed_of = d.sounds[i];
        out->sounds.push_back(r);
      }
      out->definitions.push_back(d);
    } else if (w[0] == "slot") {
      // The slot number is cast to an integer below, which drops a fraction.
      if (w.size() < 3 || !number(w[1], &v) || v < 0 || v >= kSoundTableRows || find_definition(*out, w[2]) < 0)
        return fail("slot N DEFINITION [gain= speed=] (N below 82, the definition known)");
      Slot s{static_cast<uint32_t>(v), w[2]};
      for (const Slot& other : out->slots)
        if (other.slot == s.slot) return fail("slot " + w[1] + " given twice");
      for (size_t i = 3; i < w.size(); ++i) {
        if (!option(w[i], &name, &v)) return fail("bad slot option \"" + w[i] + "\"");
        if (name == "gain" && within(v, 0, kMaxGain)) s.gain = static_cast<float>(v);
        else if (name == "speed" && v > 0 && v <= kMaxSpeed) s.speed = static_cast<float>(v);
        else if (name == "gain" || name == "speed") return fail("slot gain= lies in [0, 16], speed= in (0, 16]");
        else return fail("unknown slot option \"" + name + "\"");
      }
      out->slots.push_back(s);
    } else if (w[0] == "default") {
      if (w.size() != 2 || find_definition(*out, w[1]) < 0) return fail("default DEFINITION");
      out->default_definition = w[1];
    } else {
      return fail("unknown statement \"" + w[0] + "\"");
    }
  }
  // The text ran out inside a block.
  if (open || song_open) return fail("missing \"end\"");
  return true;
}

// Sums the layers into a buffer of doubles, filters the sum, then applies envelope and gain while
// converting to 16 bits. Nothing is limited before that last step, so layers may add up to more
// than 1 on the way.
std::vector<int16_t> synthesise(const Sound& sound) {
  const uint32_t frames = static_cast<uint32_t>(std::lround(sound.seconds * kRate));
  std::vector<double> mix(frames, 0.0);
  // One noise state runs through all the layers, so the order of the noise layers changes the
  // samples they get.
  uint32_t noise = sound.seed;
  for (const Layer& l : sound.layers) {
    double phase = 0.0;
    const uint32_t first = static_cast<uint32_t>(std::lround(l.start * kRate));
    // For a layer that starts at or after the end the difference is zero or negative; the floor of
    // 1 keeps the divisor valid, and the loop below then doesn't run.
    const double span = std::max(1.0, double(frames) - first);
    for (uint32_t n = first; n < frames; ++n) {
      const double u = (n - first) / span;
      // The sweep covers equal ratios in equal times: from 400 to 100 Hz it stands at 200 Hz
      // halfway, not at 250.
      const double f = l.to > 0 ? l.freq * std::pow(l.to / l.freq, u) : l.freq;
      mix[n] += l.gain * wave(l.wave, phase, &noise);
      // Adding up the phase step by step keeps the wave unbroken while the frequency changes.
      phase += f / kRate;
      // wave uses just the fraction, so dropping whole periods is not heard; it keeps the sum
      // small enough for a double to hold the fraction finely.
      if (phase > 1e6) phase -= std::floor(phase);
    }
  }
  if (!sound.filter.kind.empty()) {
    // State-variable filter; the cutoff sweeps exponentially when asked.
    double low = 0, band = 0;
    for (uint32_t n = 0; n < frames; ++n) {
      // Runs from exactly 0 on the first frame to exactly 1 on the last; a single frame would
      // divide by zero and stays at 0.
      const double u = frames > 1 ? double(n) / (frames - 1) : 0.0;
      const double fc = sound.filter.to > 0 ? sound.filter.cutoff * std::pow(sound.filter.to / sound.filter.cutoff, u) : sound.filter.cutoff;
      // The cap at a sixth of the rate holds f at 2 * sin(pi / 6) = 1 or below.
      const double f = 2.0 * std::sin(kPi * std::min(fc, kRate / 6.0) / kRate);
      // The order of these three steps is part of the filter: high uses low and band from the
      // previous sample, band uses the new high, and low the new band. A larger q takes away less
      // of band, which sharpens the resonance.
      const double high = mix[n] - low - band / sound.filter.q;
      band += f * high;
      low += f * band;
      mix[n] = sound.filter.kind == "lowpass" ? low : sound.filter.kind == "highpass" ? high : band;
    }
  }
  std::vector<int16_t> pcm(frames);
  const Envelope& e = sound.env;
  for (uint32_t n = 0; n < frames; ++n) {
    // left counts from this frame to the end and is never 0 here; the last frame still has one
    // sample to go.
    const double t = double(n) / kRate, left = double(frames - n) / kRate;
    double g = 1.0;
    // A straight rise to 1, then an exponential fall towards the sustain level. With sustain 0.5,
    // one decay time after the attack gives 0.5 + 0.5 * 0.368 = 0.684. Without a decay the level
    // goes straight to sustain.
    if (e.attack > 0 && t < e.attack) g = t / e.attack;
    else if (e.decay > 0) g = e.sustain + (1.0 - e.sustain) * std::exp(-(t - e.attack) / e.decay);
    else g = e.sustain;
    // The release is measured back from the end of the sound and multiplies the level, so in a
    // short sound it may overlap the attack or the decay.
    if (e.release > 0 && left < e.release) g *= left / e.release;
    // Clamping before the conversion turns overshoot into clipping instead of wrapped samples; the
    // result lies in -32767 to 32767.
    const double v = std::clamp(mix[n] * g * sound.gain, -1.0, 1.0);
    pcm[n] = static_cast<int16_t>(std::lround(v * 32767.0));
  }
  return pcm;
}

std::vector<int16_t> render_sound(const Recipes& recipes, size_t index) {
  const Sound& s = recipes.sounds[index];
  // Must come before the song test, because the reversed copy of a stem carries the song index as
  // well. The source is rendered by the same function, so a copy of a copy also works.
  if (!s.reversed_of.empty()) {
    const int forward = find_sound(recipes, s.reversed_of);
    std::vector<int16_t> pcm = forward >= 0 ? render_sound(recipes, static_cast<size_t>(forward)) : std::vector<int16_t>{};
    std::reverse(pcm.begin(), pcm.end());
    return pcm;
  }
  if (s.song >= 0) {
    const Song& song = recipes.songs[static_cast<size_t>(s.song)];
    // A stem stores the name of its mix, and the mix has the list of parts to render.
    for (const SongMix& m : song.mixes)
      if (m.name == s.mix) return song_render(song, m.parts);
    return {};
  }
  return synthesise(s);
}

// Both forms start with the same 32-byte record, so the order and widths of the writes must not
// change. Packets are followed by their table, a sound kept in memory by its samples, and streamed
// PCM by nothing, since compile puts its data in the stream file.
std::vector<uint8_t> sample_row(const Sound& sound, const std::vector<int16_t>& pcm, const PacketStream* packets) {
  std::vector<uint8_t> r;
  if (packets) {
    // Packets stream in blocks of 32 of them; the table follows the record.
    const uint32_t size = packets->packet_bytes;
    r.push_back(1);
    r.push_back(0);
    // The size of 32 packets in KiB: 160 bytes a packet gives 5. The division is exact for packet
    // sizes that are multiples of 32 bytes.
    put16(&r, static_cast<uint16_t>(size * 32 / 1024));
    put16(&r, 0);
    // Fits 16 bits because compile refuses longer packet tables before it calls this.
    put16(&r, static_cast<uint16_t>(packets->totals.size()));
    put32(&r, static_cast<uint32_t>(packets->data.size()));
    put32(&r, static_cast<uint32_t>(pcm.size()));
    put16(&r, kOpusFormatTag);
    put16(&r, 1);
    put32(&r, sound.rate);
    // Bytes a second at 50 packets a second, so each packet stands for 20 ms; 160-byte packets
    // give 8000.
    put32(&r, size * 50);
    put16(&r, static_cast<uint16_t>(size));
    put16(&r, 16);
    for (uint32_t total : packets->totals) put32(&r, total);
    return r;
  }
  const uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
  r.push_back(sound.streamed ? 1 : 0);
  r.push_back(0);
  put16(&r, sound.streamed ? kStreamBlockKib : 0);
  put16(&r, 0);  // no packet table
  put16(&r, 0);
  put32(&r, bytes);
  put32(&r, static_cast<uint32_t>(pcm.size()));
  put16(&r, 1);  // integer PCM
  put16(&r, 1);  // mono
  put32(&r, sound.rate);
  // Bytes a second for mono samples of two bytes each.
  put32(&r, sound.rate * 2);
  put16(&r, 2);
  put16(&r, 16);
  if (!sound.streamed)
    for (int16_t v : pcm) put16(&r, static_cast<uint16_t>(v));
  return r;
}

// Builds the definition's bytes first, because the row starts with the number of keys and the
// length of those bytes. The sample keys come next and the bytes last. An empty result means
// failure with *error set; a good row has at least its two counts.
std::vector<uint8_t> definition_row(const Definition& definition, const Recipes& rec, std::string* error) {
  std::vector<uint8_t> def;
  def.push_back(static_cast<uint8_t>((definition.loops ? 0x02 : 0x00) | (definition.reversed ? 0x01 : 0x00)));
  const size_t n = definition.sounds.size();
  // Counts the entries that follow: the header plus one a sound, or the lone variation by itself.
  def.push_back(static_cast<uint8_t>(definition.mode == 1 ? 1 : n + 1));
  def.push_back(0);  // the pool's default limit and entries
  def.push_back(0);
  if (definition.mode != 1) {
    // Header: the variation count, the selection and the random ranges.
    uint8_t flags = 0;
    // Each flag announces a 32-bit word further on. The words must follow in the same order, gain
    // before pitch, and be left out where the flag is not set.
    if (definition.gain_range > 0) flags |= 0x04;
    if (definition.pitch_range > 0) flags |= 0x10;
    def.push_back(flags);
    def.push_back(0);
    def.push_back(static_cast<uint8_t>(n));
    def.push_back(definition.mode == 3 ? 2 : 0);
    // The fraction scaled by 2^31: 0.25 becomes 536870912.
    if (definition.gain_range > 0) put32(&def, static_cast<uint32_t>(std::lround(definition.gain_range * 2147483648.0)));
    if (definition.pitch_range > 0) put32(&def, static_cast<uint32_t>(std::lround(definition.pitch_range * 2147483648.0)));
  }
  for (size_t i = 0; i < n; ++i) {  // local sample numbers in the row's key order
    // A single variation carries the ranges itself.
    const bool own = definition.mode == 1;
    uint8_t flags = 0x01;
    if (own && definition.gain_range > 0) flags |= 0x04;
    if (own && definition.pitch_range > 0) flags |= 0x10;
    def.push_back(flags);
    def.push_back(0);
    put16(&def, static_cast<uint16_t>(i));
    // With 3 sounds, sound 1 has local number 1 and its reversed copy 4, which matches the key
    // list below: the forward names first, then the copies in the same order.
    if (definition.reversed) put32(&def, static_cast<uint32_t>(n + i));  // the reversed copy's key
    if (flags & 0x04) put32(&def, static_cast<uint32_t>(std::lround(definition.gain_range * 2147483648.0)));
    if (flags & 0x10) put32(&def, static_cast<uint32_t>(std::lround(definition.pitch_range * 2147483648.0)));
  }
  std::vector<std::string> keys = definition.sounds;
  if (definition.reversed)
    for (const std::string& name : definition.sounds) keys.push_back(name + "_reversed");
  std::vector<uint8_t> row;
  put32(&row, static_cast<uint32_t>(keys.size()));
  put32(&row, static_cast<uint32_t>(def.size()));
  for (const std::string& name : keys) {
    const int s = find_sound(rec, name);
    if (s < 0) {
      *error = "unknown sound \"" + name + "\"";
      return {};
    }
    put32(&row, kSampleNamespace);
    // The same index plus one that compile writes as the row keys of the sample table.
    put32(&row, static_cast<uint32_t>(s + 1));
  }
  row.insert(row.end(), def.begin(), def.end());
  return row;
}

// On failure *error is set and *files may hold part of the output. New song renders are gathered
// in the counts for keep_renders to store. counts may be null.
bool compile(const Recipes& recipes, uint32_t first_ref, uint32_t slot_ref, std::map<std::string, std::vector<uint8_t>>* files,
             std::string* error, const std::string& cache, CompileCounts* counts) {
  files->clear();
  CompileCounts own;
  CompileCounts& made = counts ? *counts : own;
  made = CompileCounts{};
  made.folder = cache;
  if (recipes.sounds.empty() || recipes.definitions.empty()) {
    *error = "no sounds or no definitions";
    return false;
  }
  if (recipes.default_definition.empty()) {
    *error = "no default definition for the slots not listed";
    return false;
  }
  // These follow the order of the two ref lines written below: sounds.bin first, then
  // sounds_stream.bin.
  const uint32_t memory_ref = first_ref, stream_ref = first_ref + 1;
  // References into a std::map stay valid as entries are added, so this one can be held while the
  // loops below add files.
  std::vector<uint8_t>& stream = (*files)["sounds_stream.bin"];
  std::ostringstream t;
  t << "  # Generated by tools/sound_synth from content/sounds.\n";
  t << "  ref sounds.bin\n  ref sounds_stream.bin\n";
  // Samples: the record (and data) in the boot chunk; column 1 names the
  // streamed samples' data in the chunk that stays in the archive.
  t << "  table 28\n";
  for (size_t i = 0; i < recipes.sounds.size(); ++i) t << "    row " << kSampleNamespace << ' ' << i + 1 << '\n';
  t << "    column packed ref=" << memory_ref << " align=16\n";
  // The second column is collected on the side, because it needs one entry a sound but is written
  // after the first column has ended.
  std::ostringstream per_row;
  std::map<std::string, std::vector<int16_t>> stems;
  for (size_t i = 0; i < recipes.sounds.size(); ++i) {
    const Sound& s = recipes.sounds[i];
    // A song's stems render once; their reversed copies and the analysis
    // reuse them.
    std::vector<int16_t> pcm;
    PacketStream packets;
    // A song's renders (and their packets) come from the cache while the
    // song's recipe is the one that made them.
    const int origin = s.reversed_of.empty() ? static_cast<int>(i) : find_sound(recipes, s.reversed_of);
    const int song = origin >= 0 ? recipes.sounds[static_cast<size_t>(origin)].song : -1;
    // Packet size and direction go into the key beside the song and mix, so a stem and its
    // reversed copy are kept apart.
    const uint64_t key = song >= 0 ? render_key(recipes.songs[static_cast<size_t>(song)],
                                                recipes.sounds[static_cast<size_t>(origin)].mix, s.packet_bytes,
                                                !s.reversed_of.empty())
                                   : 0;
    CachedRender kept;
    if (song >= 0 && render_cache_load(cache, "sound_" + s.name, key, &kept)) {
      pcm = std::move(kept.pcm);
      packets = std::move(kept.packets);
      ++made.cached;
    } else {
      // A reversed copy is pushed after its source, so a stem's samples are already here when its
      // copy comes up. Sounds built from layers are not in stems, and their copies go through
      // render_sound.
      const auto forward = s.reversed_of.empty() ? stems.end() : stems.find(s.reversed_of);
      if (forward != stems.end()) pcm.assign(forward->second.rbegin(), forward->second.rend());
      else pcm = render_sound(recipes, i);
      // A packet size of 0 means plain PCM. Reversed copies are encoded from their reversed
      // samples, since turning round the order of packets would not play each one backwards.
      if (s.packet_bytes && !encode_packets(pcm, s.rate, s.packet_bytes, &packets, error)) {
        *error = s.name + ": " + *error;
        return false;
      }
      if (song >= 0) {
        ++made.rendered;
        if (!cache.empty()) made.to_keep.emplace_back("sound_" + s.name, render_cache_bytes(key, CachedRender{pcm, packets}));
      }
    }
    // Also done for renders from the cache, so later copies and the analysis mixes find them
    // either way.
    if (s.song >= 0) stems[s.name] = pcm;
    const std::string file = "sound_" + s.name + ".bin";
    // The record holds the number of packets in 16 bits, so this has to come before sample_row.
    if (s.packet_bytes && packets.totals.size() > 0xFFFF) {
      *error = s.name + ": more than 65535 packets";
      return false;
    }
    (*files)[file] = sample_row(s, pcm, s.packet_bytes ? &packets : nullptr);
    t << "      value generated:" << file << '\n';
    // Each streamed sound starts at a multiple of 2048 bytes: after 5000 bytes the next begins at
    // 6144. The offset must be noted after the padding and before the sound's own data.
    if (s.streamed) {
      while (stream.size() % 2048) stream.push_back(0);
      per_row << ' ' << stream_ref << ':' << stream.size();
      if (s.packet_bytes) stream.insert(stream.end(), packets.data.begin(), packets.data.end());
      else
        for (int16_t v : pcm) put16(&stream, static_cast<uint16_t>(v));
    } else {
      // The samples lie in the row itself, so this column names the memory file with offset 0.
      per_row << ' ' << memory_ref << ":0";
    }
  }
  // Without streamed sounds the file still gets 16 zero bytes, so it is never empty.
  if (stream.empty()) stream.resize(16, 0);
  t << "    end\n    column per-row" << per_row.str() << "\n  end\n";
  // Definitions.
  t << "  table 29\n";
  for (size_t i = 0; i < recipes.definitions.size(); ++i) t << "    row " << kDefinitionNamespace << ' ' << i + 1 << '\n';
  t << "    column packed ref=" << memory_ref << " align=4\n";
  for (const Definition& d : recipes.definitions) {
    const std::vector<uint8_t> row = definition_row(d, recipes, error);
    // An empty row is definition_row's sign of failure; it has set *error by then.
    if (row.empty()) return false;
    const std::string file = "definition_" + d.name + ".bin";
    (*files)[file] = row;
    t << "      value generated:" << file << '\n';
  }
  t << "    end\n  end\n";
  // The 82 slot rows, keyed like the game's sound table.
  t << "  table 46\n";
  for (uint32_t i = 0; i < kSoundTableRows; ++i)
    t << "    row " << kSoundTable[i].namespace_hash << ' ' << kSoundTable[i].name_hash << "  # slot " << i << '\n';
  t << "    column packed ref=" << slot_ref << " align=4\n";
  for (uint32_t i = 0; i < kSoundTableRows; ++i) {
    // Starts from the default definition with default gain and speed, so each row gets a value; a
    // slot given in the recipe replaces all of it.
    Slot s{i, recipes.default_definition};
    for (const Slot& given : recipes.slots)
      if (given.slot == i) s = given;
    const int d = find_definition(recipes, s.definition);
    t << "      value key:" << kDefinitionNamespace << ':' << d + 1 << ' ' << f32_text(s.speed) << ' '
      << f32_text(s.gain) << '\n';
  }
  t << "    end\n  end\n";
  const std::string tables = t.str();
  (*files)["sound_tables.txt"].assign(tables.begin(), tables.end());
  // The songs' analysis mixes and what tools/music_analysis makes of them.
  std::ostringstream a;
  a << "# Generated by tools/sound_synth: the songs' mixes for tools/music_analysis.\n";
  for (const Song& song : recipes.songs) {
    for (const SongAnalysis& an : song.analyses) {
      const std::string pcm_file = "mix_" + song.name + "_" + an.mix + ".pcm";
      // Several analyses may measure one mix; the samples are then made once and the lines below
      // name the same file.
      if (!files->count(pcm_file)) {
        std::vector<int16_t> pcm;
        for (const SongMix& m : song.mixes) {
          if (m.name != an.mix) continue;
          // Stem names are unique over all songs, so this can't pick up the stem of another song.
          // The samples are the forward ones from before any encoding.
          if (m.is_sound && stems.count(m.name)) {
            pcm = stems[m.name];
            continue;
          }
          // Names come from words split at white space, so no stem's mix name can contain the
          // space after "mix", and the two kinds of key text stay distinct.
          const uint64_t key = render_key(song, "mix " + m.name, 0, false);
          CachedRender kept;
          if (render_cache_load(cache, "mix_" + song.name + "_" + m.name, key, &kept)) {
            pcm = std::move(kept.pcm);
            ++made.cached;
          } else {
            pcm = song_render(song, m.parts);
            ++made.rendered;
            if (!cache.empty())
              made.to_keep.emplace_back("mix_" + song.name + "_" + m.name, render_cache_bytes(key, CachedRender{pcm, {}}));
          }
        }
        std::vector<uint8_t>& bytes = (*files)[pcm_file];
        for (int16_t v : pcm) put16(&bytes, static_cast<uint16_t>(v));
      }
      a << "spectrum " << an.file << ' ' << pcm_file << ' ' << song.rate << '\n';
      if (!an.melody_and_volume) continue;
      a << "volume " << an.file << ' ' << pcm_file << ' ' << song.rate << '\n';
      a << "melody " << an.file << ' ' << song.key;
      // One note number for each row of the song, after the key, so the line's length follows from
      // the number of rows.
      for (uint32_t row = 0; row < song.rows; ++row) a << ' ' << song_melody_at(song, row);
      a << '\n';
    }
  }
  const std::string analysis = a.str();
  (*files)["analysis.txt"].assign(analysis.begin(), analysis.end());
  const std::string head =
      "# Generated by tools/sound_synth: the sounds' files.\n"
      "chunk sounds_stream in-archive\n"
      "file /ad/sounds.bin chunk=boot\n"
      "file /ad/sounds_stream.bin chunk=sounds_stream generated:sounds_stream.bin\n";
  (*files)["sound_files.txt"].assign(head.begin(), head.end());
  return true;
}

// Kept apart from compile so that the caller chooses when the renders are stored. With no cache
// folder nothing was gathered, and this does nothing.
void keep_renders(const CompileCounts& counts) {
  for (const auto& [name, bytes] : counts.to_keep) render_cache_store(counts.folder, name, bytes);
}

}  // namespace sound_synth
