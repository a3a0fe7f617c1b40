#include "tools/sound_synth/sound_synth.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "data_tables/sound_table.h"

namespace sound_synth {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kStreamBlockKib = 16;

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> w;
  std::istringstream in(line.substr(0, line.find('#')));
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

// A finite number written in full: NaN, infinity and trailing letters are
// not numbers here.
bool number(const std::string& word, double* out) {
  char* end = nullptr;
  *out = std::strtod(word.c_str(), &end);
  return !word.empty() && *end == '\0' && std::isfinite(*out);
}

// "name=value" options; false for a word that is not one.
bool option(const std::string& word, std::string* name, double* value) {
  const size_t eq = word.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  if (!number(word.substr(eq + 1), value)) return false;
  *name = word.substr(0, eq);
  return true;
}

// The domains of the recipe's numbers (seconds, gains, frequencies in Hz).
constexpr double kMaxSeconds = 120.0;
constexpr double kMaxGain = 16.0;
constexpr double kMaxHz = 1.0e6;
constexpr double kMinQ = 0.1, kMaxQ = 100.0;
constexpr double kMaxSpeed = 16.0;

bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }

void put16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int b = 0; b < 4; ++b) out->push_back(static_cast<uint8_t>(v >> (8 * b)));
}

double wave(const std::string& kind, double phase, uint32_t* noise) {
  const double p = phase - std::floor(phase);
  if (kind == "sine") return std::sin(2.0 * kPi * p);
  if (kind == "square") return p < 0.5 ? 1.0 : -1.0;
  if (kind == "saw") return 2.0 * p - 1.0;
  if (kind == "triangle") return p < 0.5 ? 4.0 * p - 1.0 : 3.0 - 4.0 * p;
  // White noise from a 32-bit xorshift.
  uint32_t x = *noise;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  *noise = x;
  return static_cast<double>(x) / 2147483648.0 - 1.0;
}

bool known_wave(const std::string& w) {
  return w == "sine" || w == "square" || w == "saw" || w == "triangle" || w == "noise";
}

int find_sound(const Recipes& r, const std::string& name) {
  for (size_t i = 0; i < r.sounds.size(); ++i)
    if (r.sounds[i].name == name) return static_cast<int>(i);
  return -1;
}
int find_definition(const Recipes& r, const std::string& name) {
  for (size_t i = 0; i < r.definitions.size(); ++i)
    if (r.definitions[i].name == name) return static_cast<int>(i);
  return -1;
}

std::string f32_text(float f) {
  char b[48];
  std::snprintf(b, sizeof b, "f32:%.9g", static_cast<double>(f));
  return b;
}

}  // namespace

bool parse_recipes(const std::string& text, Recipes* out, std::string* error) {
  *out = Recipes{};
  std::istringstream in(text);
  std::string line;
  int number_of_line = 0;
  Sound* open = nullptr;
  auto fail = [&](const std::string& m) {
    *error = "line " + std::to_string(number_of_line) + ": " + m;
    return false;
  };
  while (std::getline(in, line)) {
    ++number_of_line;
    const std::vector<std::string> w = words_of(line);
    if (w.empty()) continue;
    std::string name;
    double v = 0;
    if (open) {
      if (w[0] == "end") {
        if (open->layers.empty()) return fail("a sound needs a layer");
        open = nullptr;
      } else if (w[0] == "layer") {
        Layer l;
        if (w.size() < 2 || !known_wave(w[1])) return fail("layer sine|square|saw|triangle|noise [FREQ] [to= gain= start=]");
        l.wave = w[1];
        size_t i = 2;
        if (i < w.size() && number(w[i], &v)) l.freq = v, ++i;
        for (; i < w.size(); ++i) {
          if (!option(w[i], &name, &v)) return fail("bad layer option \"" + w[i] + "\"");
          if (name == "to") l.to = v;
          else if (name == "gain") l.gain = v;
          else if (name == "start") l.start = v;
          else return fail("unknown layer option \"" + name + "\"");
        }
        if (l.freq <= 0 || l.to < 0 || l.freq > kMaxHz || l.to > kMaxHz)
          return fail("frequencies must be above 0 and at most 1 MHz");
        if (!within(l.gain, -kMaxGain, kMaxGain)) return fail("a layer's gain lies in [-16, 16]");
        if (!within(l.start, 0, kMaxSeconds)) return fail("a layer's start lies in [0, 120] seconds");
        open->layers.push_back(l);
      } else if (w[0] == "envelope") {
        for (size_t i = 1; i < w.size(); ++i) {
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
    if (w[0] == "sound") {
      if (w.size() < 2 || find_sound(*out, w[1]) >= 0) return fail("sound needs a new name");
      out->sounds.push_back(Sound{});
      open = &out->sounds.back();
      open->name = w[1];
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
      for (size_t i = 2; i < w.size(); ++i) {
        if (w[i] == "random") d.mode = 2;
        else if (w[i] == "sequence") d.mode = 3;
        else if (w[i] == "loop") d.loops = true;
        else if (option(w[i], &name, &v) && name == "pitch_range") d.pitch_range = v;
        else if (option(w[i], &name, &v) && name == "gain_range") d.gain_range = v;
        else if (find_sound(*out, w[i]) >= 0) d.sounds.push_back(w[i]);
        else return fail("unknown sound \"" + w[i] + "\"");
      }
      if (d.sounds.empty() || d.sounds.size() > 254) return fail("a definition needs 1 to 254 sounds");
      // A range is written as a 31-bit fraction: it must lie in [0, 1).
      if (!(d.pitch_range >= 0 && d.pitch_range < 1) || !(d.gain_range >= 0 && d.gain_range < 1))
        return fail("pitch_range and gain_range lie in [0, 1)");
      if (d.mode == 1 && d.sounds.size() > 1) d.mode = 2;
      out->definitions.push_back(d);
    } else if (w[0] == "slot") {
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
  if (open) return fail("missing \"end\"");
  return true;
}

std::vector<int16_t> synthesise(const Sound& s) {
  const uint32_t frames = static_cast<uint32_t>(std::lround(s.seconds * kRate));
  std::vector<double> mix(frames, 0.0);
  uint32_t noise = s.seed;
  for (const Layer& l : s.layers) {
    double phase = 0.0;
    const uint32_t first = static_cast<uint32_t>(std::lround(l.start * kRate));
    const double span = std::max(1.0, double(frames) - first);
    for (uint32_t n = first; n < frames; ++n) {
      const double u = (n - first) / span;
      const double f = l.to > 0 ? l.freq * std::pow(l.to / l.freq, u) : l.freq;
      mix[n] += l.gain * wave(l.wave, phase, &noise);
      phase += f / kRate;
      if (phase > 1e6) phase -= std::floor(phase);
    }
  }
  if (!s.filter.kind.empty()) {
    // State-variable filter; the cutoff sweeps exponentially when asked.
    double low = 0, band = 0;
    for (uint32_t n = 0; n < frames; ++n) {
      const double u = frames > 1 ? double(n) / (frames - 1) : 0.0;
      const double fc = s.filter.to > 0 ? s.filter.cutoff * std::pow(s.filter.to / s.filter.cutoff, u) : s.filter.cutoff;
      const double f = 2.0 * std::sin(kPi * std::min(fc, kRate / 6.0) / kRate);
      const double high = mix[n] - low - band / s.filter.q;
      band += f * high;
      low += f * band;
      mix[n] = s.filter.kind == "lowpass" ? low : s.filter.kind == "highpass" ? high : band;
    }
  }
  std::vector<int16_t> pcm(frames);
  const Envelope& e = s.env;
  for (uint32_t n = 0; n < frames; ++n) {
    const double t = double(n) / kRate, left = double(frames - n) / kRate;
    double g = 1.0;
    if (e.attack > 0 && t < e.attack) g = t / e.attack;
    else if (e.decay > 0) g = e.sustain + (1.0 - e.sustain) * std::exp(-(t - e.attack) / e.decay);
    else g = e.sustain;
    if (e.release > 0 && left < e.release) g *= left / e.release;
    const double v = std::clamp(mix[n] * g * s.gain, -1.0, 1.0);
    pcm[n] = static_cast<int16_t>(std::lround(v * 32767.0));
  }
  return pcm;
}

std::vector<uint8_t> sample_row(const Sound& s, const std::vector<int16_t>& pcm) {
  std::vector<uint8_t> r;
  const uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
  r.push_back(s.streamed ? 1 : 0);
  r.push_back(0);
  put16(&r, s.streamed ? kStreamBlockKib : 0);
  put16(&r, 0);  // no packet table
  put16(&r, 0);
  put32(&r, bytes);
  put32(&r, static_cast<uint32_t>(pcm.size()));
  put16(&r, 1);  // integer PCM
  put16(&r, 1);  // mono
  put32(&r, kRate);
  put32(&r, kRate * 2);
  put16(&r, 2);
  put16(&r, 16);
  if (!s.streamed)
    for (int16_t v : pcm) put16(&r, static_cast<uint16_t>(v));
  return r;
}

std::vector<uint8_t> definition_row(const Definition& d, const Recipes& rec, std::string* error) {
  std::vector<uint8_t> def;
  def.push_back(d.loops ? 0x02 : 0x00);
  const size_t n = d.sounds.size();
  def.push_back(static_cast<uint8_t>(d.mode == 1 ? 1 : n + 1));
  def.push_back(0);  // the pool's default limit and entries
  def.push_back(0);
  if (d.mode != 1) {
    // Header: the variation count, the selection and the random ranges.
    uint8_t flags = 0;
    if (d.gain_range > 0) flags |= 0x04;
    if (d.pitch_range > 0) flags |= 0x10;
    def.push_back(flags);
    def.push_back(0);
    def.push_back(static_cast<uint8_t>(n));
    def.push_back(d.mode == 3 ? 2 : 0);
    if (d.gain_range > 0) put32(&def, static_cast<uint32_t>(std::lround(d.gain_range * 2147483648.0)));
    if (d.pitch_range > 0) put32(&def, static_cast<uint32_t>(std::lround(d.pitch_range * 2147483648.0)));
  }
  for (size_t i = 0; i < n; ++i) {  // local sample numbers in the row's key order
    // A single variation carries the ranges itself.
    const bool own = d.mode == 1;
    uint8_t flags = 0x01;
    if (own && d.gain_range > 0) flags |= 0x04;
    if (own && d.pitch_range > 0) flags |= 0x10;
    def.push_back(flags);
    def.push_back(0);
    put16(&def, static_cast<uint16_t>(i));
    if (flags & 0x04) put32(&def, static_cast<uint32_t>(std::lround(d.gain_range * 2147483648.0)));
    if (flags & 0x10) put32(&def, static_cast<uint32_t>(std::lround(d.pitch_range * 2147483648.0)));
  }
  std::vector<uint8_t> row;
  put32(&row, static_cast<uint32_t>(n));
  put32(&row, static_cast<uint32_t>(def.size()));
  for (const std::string& name : d.sounds) {
    const int s = find_sound(rec, name);
    if (s < 0) {
      *error = "unknown sound \"" + name + "\"";
      return {};
    }
    put32(&row, kSampleNamespace);
    put32(&row, static_cast<uint32_t>(s + 1));
  }
  row.insert(row.end(), def.begin(), def.end());
  return row;
}

bool compile(const Recipes& r, uint32_t first_ref, uint32_t slot_ref, std::map<std::string, std::vector<uint8_t>>* files,
             std::string* error) {
  files->clear();
  if (r.sounds.empty() || r.definitions.empty()) {
    *error = "no sounds or no definitions";
    return false;
  }
  if (r.default_definition.empty()) {
    *error = "no default definition for the slots not listed";
    return false;
  }
  const uint32_t memory_ref = first_ref, stream_ref = first_ref + 1;
  std::vector<uint8_t>& stream = (*files)["sounds_stream.bin"];
  std::ostringstream t;
  t << "  # Generated by tools/sound_synth from content/sounds.\n";
  t << "  ref sounds.bin\n  ref sounds_stream.bin\n";
  // Samples: the record (and data) in the boot chunk; column 1 names the
  // streamed samples' data in the chunk that stays in the archive.
  t << "  table 28\n";
  for (size_t i = 0; i < r.sounds.size(); ++i) t << "    row " << kSampleNamespace << ' ' << i + 1 << '\n';
  t << "    column packed ref=" << memory_ref << " align=16\n";
  std::ostringstream per_row;
  for (size_t i = 0; i < r.sounds.size(); ++i) {
    const Sound& s = r.sounds[i];
    const std::vector<int16_t> pcm = synthesise(s);
    const std::string file = "sound_" + s.name + ".bin";
    (*files)[file] = sample_row(s, pcm);
    t << "      value generated:" << file << '\n';
    if (s.streamed) {
      while (stream.size() % 2048) stream.push_back(0);
      per_row << ' ' << stream_ref << ':' << stream.size();
      for (int16_t v : pcm) put16(&stream, static_cast<uint16_t>(v));
    } else {
      per_row << ' ' << memory_ref << ":0";
    }
  }
  if (stream.empty()) stream.resize(16, 0);
  t << "    end\n    column per-row" << per_row.str() << "\n  end\n";
  // Definitions.
  t << "  table 29\n";
  for (size_t i = 0; i < r.definitions.size(); ++i) t << "    row " << kDefinitionNamespace << ' ' << i + 1 << '\n';
  t << "    column packed ref=" << memory_ref << " align=4\n";
  for (const Definition& d : r.definitions) {
    const std::vector<uint8_t> row = definition_row(d, r, error);
    if (row.empty()) return false;
    const std::string file = "definition_" + d.name + ".bin";
    (*files)[file] = row;
    t << "      value generated:" << file << '\n';
  }
  t << "    end\n  end\n";
  // The 82 slot rows, keyed like the game's sound table.
  t << "  table 46\n";
  for (uint32_t i = 0; i < kSoundTableRows; ++i)
    t << "    row " << g_sound_table[i].namespace_hash << ' ' << g_sound_table[i].name_hash << "  # slot " << i << '\n';
  t << "    column packed ref=" << slot_ref << " align=4\n";
  for (uint32_t i = 0; i < kSoundTableRows; ++i) {
    Slot s{i, r.default_definition};
    for (const Slot& given : r.slots)
      if (given.slot == i) s = given;
    const int d = find_definition(r, s.definition);
    t << "      value key:" << kDefinitionNamespace << ':' << d + 1 << ' ' << f32_text(s.speed) << ' '
      << f32_text(s.gain) << '\n';
  }
  t << "    end\n  end\n";
  const std::string tables = t.str();
  (*files)["sound_tables.txt"].assign(tables.begin(), tables.end());
  const std::string head =
      "# Generated by tools/sound_synth: the sounds' files.\n"
      "chunk sounds_stream in-archive\n"
      "file /ad/sounds.bin chunk=boot\n"
      "file /ad/sounds_stream.bin chunk=sounds_stream generated:sounds_stream.bin\n";
  (*files)["sound_files.txt"].assign(head.begin(), head.end());
  return true;
}

}  // namespace sound_synth
