// The project's music as the build makes it: the song's leads start their
// notes on the judged-note rows of their charts and play the melody's notes,
// the base plays the recipe's chords beat by beat, reversed copies mirror
// their forward renders, the analysis files measure what was rendered
// (kick onsets, the loudness envelope), and the compressed stems measure as
// the raw mix does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/math/scalar.h"
#include "support/tool_paths.h"
#include "tools/chart_compiler/chart_compiler.h"
#include "tools/music_analysis/music_analysis.h"
#include "tools/sound_synth/render_cache.h"
#include "tools/sound_synth/sound_synth.h"

namespace {

using namespace sound_synth;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Energy of one frequency over a Hann-windowed stretch (Goertzel).
double tone_energy(const std::vector<int16_t>& pcm, size_t first, size_t count, double hz, uint32_t rate) {
  const double w = 2.0 * kMathPiDouble * hz / rate, c = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (size_t i = 0; i < count && first + i < pcm.size(); ++i) {
    const double win = 0.5 - 0.5 * std::cos(2.0 * kMathPiDouble * double(i) / double(count));
    const double s0 = win * pcm[first + i] / 32768.0 + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

double note_hz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// The content's recipes, read once; the files the build writes of them are
// compiled only for the tests that look at them.
struct Content {
  Recipes recipes;
  std::map<std::string, std::vector<uint8_t>> files;
  const Song* song = nullptr;
};

const Content& content(bool compiled = false) {
  static Content* c = [] {
    auto* made = new Content;
    const std::string path = std::string(KELVO_SOURCE_DIR) + "/content/sounds/sounds.txt";
    std::string error;
    EXPECT_TRUE(parse_recipes(read_text(path), &made->recipes, &error, path)) << error;
    for (const Song& s : made->recipes.songs)
      if (s.name == "song0") made->song = &s;
    return made;
  }();
  if (compiled && c->files.empty()) {
    std::string error;
    EXPECT_TRUE(compile(c->recipes, 2, 0, &c->files, &error, KELVO_RENDER_CACHE_DIR)) << error;
  }
  return *c;
}

const Song* song_named(const std::string& name) {
  for (const Song& s : content().recipes.songs)
    if (s.name == name) return &s;
  return nullptr;
}

// A mix of a song as the build renders it for the analysis (kept by the
// build's render cache while the recipe is unchanged).
std::vector<int16_t> song_mix(const std::string& name, const Song& song = *content().song) {
  for (const SongMix& m : song.mixes) {
    if (m.name != name) continue;
    CachedRender kept;
    if (render_cache_load(KELVO_RENDER_CACHE_DIR, "mix_" + song.name + "_" + name, render_key(song, "mix " + name, 0, false),
                          &kept))
      return kept.pcm;
    return song_render(song, m.parts);
  }
  ADD_FAILURE() << "no mix " << name;
  return {};
}

std::vector<int16_t> stem(const std::string& name) {
  const Recipes& r = content().recipes;
  for (size_t i = 0; i < r.sounds.size(); ++i) {
    if (r.sounds[i].name != name) continue;
    CachedRender kept;
    if (r.sounds[i].song >= 0 &&
        render_cache_load(KELVO_RENDER_CACHE_DIR, "sound_" + name,
                          render_key(r.songs[size_t(r.sounds[i].song)], name, r.sounds[i].packet_bytes, false), &kept))
      return kept.pcm;
    return render_sound(r, i);
  }
  ADD_FAILURE() << "no sound " << name;
  return {};
}

// The songs of the game by slot: their stems (the base, each lead with the
// charts whose judged notes it plays and their definitions) and the key
// each is written in (tonic pitch class, 0 = C, and mode).
struct SongCase {
  const char* song;
  const char* base;
  std::vector<const char*> base_definitions;
  struct Lead {
    const char* stem;
    const char* definition;
    std::vector<std::string> charts;  // empty: every chart of the song's slot, alternates too
  };
  std::vector<Lead> leads;
  int tonic;
  bool minor;
  // Its row mix's onsets fall on its kicks (the path stage's song doubles
  // kicks two rows apart, closer than the onset rule parts them).
  bool onsets_on_kicks = true;
};

const std::vector<SongCase>& game_songs() {
  static const std::vector<SongCase> cases = {
      {"song0", "song0_base", {"song_base", "song_base_b"},
       {{"song0_lead_a", "lead_a", {"song0_d2.chart"}}, {"song0_lead_b", "lead_b", {"song0_d5.chart"}}}, 9, true},
      {"song1", "song1_base", {"song1_base"}, {{"song1_lead", "song1_lead", {}}}, 7, false},
      {"song2", "song2_base", {"song2_base"}, {{"song2_lead", "song2_lead", {}}}, 0, true},
      {"song3", "song3_base", {"song3_base"}, {{"song3_lead", "song3_lead", {}}}, 5, false},
      {"song4", "song4_base", {"song4_base"}, {{"song4_lead", "song4_lead", {}}}, 11, true},
      {"song5", "song5_base", {"song5_base"}, {{"song5_lead", "song5_lead", {}}}, 3, false},
      {"song6", "song6_base", {"song6_base"}, {{"song6_lead", "song6_lead", {}}}, 6, true},
      {"song7", "song7_base", {"song7_base"}, {{"song7_lead", "song7_lead", {}}}, 4, false},
      {"song8", "song8_base", {"song8_base"}, {{"song8_lead", "song8_lead", {}}}, 7, true},
      {"song9", "song9_base", {"song9_base"}, {{"song9_lead", "song9_lead", {"song9_d2.chart"}}}, 4, true, false},
  };
  return cases;
}

// The charts a lead follows: those named, or every chart of the song's slot.
std::vector<std::string> lead_charts(const SongCase& c, const SongCase::Lead& lead) {
  if (!lead.charts.empty()) return lead.charts;
  std::vector<std::string> found;
  const std::string prefix = std::string(c.song) + "_";
  for (const auto& entry : std::filesystem::directory_iterator(std::string(KELVO_SOURCE_DIR) + "/content/charts")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && entry.path().extension() == ".chart") found.push_back(name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The judged-note rows of a chart as the chart compiler reads it.
std::vector<uint32_t> judged_rows(const std::string& chart) {
  chart_compiler::Songs songs;
  std::string error;
  const std::string dir = std::string(KELVO_SOURCE_DIR) + "/content/";
  EXPECT_TRUE(chart_compiler::parse_manifest(read_text(dir + "manifest"), "manifest", &songs, &error)) << error;
  chart_compiler::Level level;
  EXPECT_TRUE(chart_compiler::parse_chart(read_text(dir + "charts/" + chart), chart, songs, &level, &error)) << error;
  std::vector<uint32_t> rows;
  for (uint32_t r = 0; r < level.words.size(); ++r)
    if (((level.words[r] >> 21) & 7u) == 1u) rows.push_back(r);
  return rows;
}

// Attacks of a render: 2 ms RMS steps that rise fourfold within 6 ms above
// a floor, at least 40 ms apart; in seconds.
std::vector<double> attacks(const std::vector<int16_t>& pcm, uint32_t rate) {
  const size_t hop = rate / 500;
  std::vector<double> env;
  for (size_t at = 0; at + hop <= pcm.size(); at += hop) {
    double sum = 0.0;
    for (size_t i = 0; i < hop; ++i) sum += double(pcm[at + i]) * pcm[at + i];
    env.push_back(std::sqrt(sum / hop) / 32768.0);
  }
  std::vector<double> out;
  for (size_t i = 3; i < env.size(); ++i) {
    if (env[i] < 0.01 || env[i] < 4.0 * env[i - 3]) continue;
    const double t = double(i - 3) * hop / rate;
    if (!out.empty() && t - out.back() < 0.04) continue;
    out.push_back(t);
  }
  return out;
}

double nearest(const std::vector<double>& sorted, double time) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), time);
  double best = 1e9;
  if (it != sorted.end()) best = std::fabs(*it - time);
  if (it != sorted.begin()) best = std::min(best, std::fabs(*(it - 1) - time));
  return best;
}

TEST(MusicContent, LeadNotesStartOnTheJudgedRowsOfTheirCharts) {
  for (const SongCase& c : game_songs()) {
    const Song* song = song_named(c.song);
    ASSERT_NE(song, nullptr) << c.song;
    for (const SongCase::Lead& lead : c.leads) {
      std::vector<uint32_t> rows;
      for (const std::string& chart : lead_charts(c, lead)) {
        const std::vector<uint32_t> more = judged_rows(chart);
        rows.insert(rows.end(), more.begin(), more.end());
      }
      std::sort(rows.begin(), rows.end());
      rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
      ASSERT_GT(rows.size(), 100u) << lead.stem;
      std::vector<double> times;
      for (uint32_t r : rows) times.push_back(r * song_row_seconds(*song));
      const std::vector<double> heard = attacks(stem(lead.stem), song->rate);
      int late = 0, stray = 0;
      for (double t : times) late += nearest(heard, t) > 0.020;
      for (double t : heard) stray += nearest(times, t) > 0.020;
      EXPECT_EQ(late, 0) << lead.stem << ": judged notes without a lead note within 20 ms";
      EXPECT_EQ(stray, 0) << lead.stem << ": lead notes away from every judged note";
    }
  }
}

TEST(MusicContent, EachLeadNoteSoundsTheMelodyNoteOfItsRow) {
  for (const SongCase& c : game_songs()) {
    const Song& song = *song_named(c.song);
    const SongCase::Lead& lead = c.leads.back();
    const std::vector<int16_t> pcm = stem(lead.stem);
    const size_t skip = song.rate / 100, span = static_cast<size_t>(song_row_seconds(song) * song.rate * 0.8);
    // The lead part the stem renders.
    std::string part;
    for (const SongMix& m : song.mixes)
      if (m.name == lead.stem && m.parts.size() == 1) part = m.parts[0];
    int wrong = 0, notes = 0;
    for (const SongLead& l : song.leads)
      for (uint32_t r : l.rows) {
        if (l.name != part) continue;
        ++notes;
        const size_t at = static_cast<size_t>(std::llround(r * song_row_seconds(song) * song.rate)) + skip;
        int best = -1;
        double best_energy = 0.0;
        for (int note = 48; note <= 96; ++note) {
          const double e = tone_energy(pcm, at, span, note_hz(note), song.rate);
          if (e > best_energy) best_energy = e, best = note;
        }
        wrong += best != song_melody_at(song, r);
      }
    EXPECT_GT(notes, 100) << lead.stem;
    EXPECT_LE(wrong, notes / 50) << lead.stem << ": of " << notes << " notes";
  }
}

// The pitched parts of a song's base, without its drums, whose falling
// kicks would read as pitches.
std::vector<int16_t> harmony(const Song& song) { return song_render(song, {"bass", "chords"}); }

// Pitch-class energy of a stretch, octaves 3 to 6: the semitones of the
// octave below lie closer than a beat's window tells apart (the bass shows
// there by its harmonics).
void chroma_of(const std::vector<int16_t>& pcm, size_t at, size_t count, uint32_t rate, double chroma[12]) {
  for (int note = 48; note < 96; ++note) chroma[note % 12] += tone_energy(pcm, at, count, note_hz(note), rate);
}

TEST(MusicContent, EachSongPlaysItsChordsBeatByBeat) {
  struct Case {
    std::string song;
    int changes;  // at least this many beats change their strongest pitch classes
  };
  std::vector<Case> cases = {{"menu", 4}, {"failure", 3}};
  for (const SongCase& c : game_songs()) cases.push_back({c.song, 60});
  for (const auto& c : cases) {
    const Song* found = song_named(c.song);
    ASSERT_NE(found, nullptr) << c.song;
    const Song& song = *found;
    const std::vector<int16_t> base = harmony(song);
    const size_t beat = static_cast<size_t>(song.rows_per_beat * song_row_seconds(song) * song.rate);
    int beats = 0, followed = 0, whole = 0, changes = 0;
    std::vector<int> previous;
    for (uint32_t row = 0; row + song.rows_per_beat <= song.rows; row += song.rows_per_beat) {
      const std::vector<int> chord = song_chord_at(song, row);
      double chroma[12] = {};
      chroma_of(base, static_cast<size_t>(std::llround(row * song_row_seconds(song) * song.rate)) + beat / 8, beat * 3 / 4,
                song.rate, chroma);
      int order[12];
      for (int i = 0; i < 12; ++i) order[i] = i;
      std::sort(order, order + 12, [&](int first, int second) { return chroma[first] > chroma[second]; });
      std::vector<int> top(order, order + 3);
      int in_chord = 0;
      for (int pc : top) in_chord += std::count(chord.begin(), chord.end(), pc) > 0;
      ++beats;
      followed += std::count(chord.begin(), chord.end(), top[0]) > 0 && in_chord >= 2;
      whole += in_chord == 3;
      std::sort(top.begin(), top.end());
      changes += !previous.empty() && top != previous;
      previous = top;
    }
    EXPECT_GE(followed * 10, beats * 9) << c.song << ": " << followed << " of " << beats << " beats follow the chords";
    // Mostly the whole triad, its third too (major and minor told apart).
    EXPECT_GE(whole * 3, beats * 2) << c.song << ": " << whole << " of " << beats << " beats sound the whole chord";
    EXPECT_GE(changes, c.changes) << c.song << ": the harmony changes as the chords do";
  }
}

// The slots each song's table names play its stems: the first id the base
// (with the drums), the second the lead.
TEST(MusicContent, EachSongsIdsNameTheSlotsOfItsStems) {
  const Recipes& r = content().recipes;
  std::istringstream manifest(read_text(std::string(KELVO_SOURCE_DIR) + "/content/manifest"));
  std::map<int, std::pair<uint32_t, uint32_t>> ids;
  for (std::string line; std::getline(manifest, line);) {
    std::istringstream words(line);
    std::string first, w;
    int slot = -1;
    if (!(words >> first >> slot) || first != "song") continue;
    while (words >> w)
      if (w == "ids") words >> ids[slot].first >> ids[slot].second;
  }
  auto stem_of = [&](uint32_t slot) -> std::string {
    for (const Slot& s : r.slots)
      if (s.slot == slot)
        for (const Definition& d : r.definitions)
          if (d.name == s.definition && !d.sounds.empty()) return d.sounds[0];
    return "";
  };
  for (size_t i = 0; i < game_songs().size(); ++i) {
    const SongCase& c = game_songs()[i];
    ASSERT_TRUE(ids.count(int(i))) << c.song;
    EXPECT_EQ(stem_of(ids[int(i)].first), c.base) << c.song;
    EXPECT_EQ(stem_of(ids[int(i)].second), c.leads[0].stem) << c.song;
  }
}

// The chroma of a render over the whole song: a beat every bar, each
// beat's share of the pitch classes.
void song_chroma(const Song& song, const std::vector<int16_t>& pcm, double chroma[12]) {
  const size_t beat = static_cast<size_t>(song.rows_per_beat * song_row_seconds(song) * song.rate);
  for (uint32_t row = 0; row + song.rows_per_beat <= song.rows; row += 4 * song.rows_per_beat) {
    double one[12] = {};
    chroma_of(pcm, static_cast<size_t>(std::llround(row * song_row_seconds(song) * song.rate)), beat, song.rate, one);
    double total = 0.0;
    for (double v : one) total += v;
    for (int i = 0; i < 12 && total > 0.0; ++i) chroma[i] += one[i] / total;
  }
}

// The scale a song is heard in, as the tonic of its major key (a minor key
// reads as its relative major): the chroma of its pitched parts against the
// major and minor key profiles, the best correlation of the 24 keys.
int heard_scale(const Song& song, const std::vector<int16_t>& pitched) {
  // Pitch-class weights of tonal music in the major and minor keys (tonic first), as corpora of scores give them.
  static const double kMajor[12] = {.238, .006, .111, .006, .137, .094, .016, .214, .009, .080, .008, .081};
  static const double kMinor[12] = {.220, .006, .104, .123, .019, .103, .012, .214, .062, .022, .061, .052};
  double chroma[12] = {};
  song_chroma(song, pitched, chroma);
  auto correlation = [&](const double* profile, int tonic) {
    double mc = 0.0, mp = 0.0;
    for (int i = 0; i < 12; ++i) mc += chroma[i] / 12.0, mp += profile[i] / 12.0;
    double num = 0.0, dc = 0.0, dp = 0.0;
    for (int i = 0; i < 12; ++i) {
      const double a = chroma[(i + tonic) % 12] - mc, b = profile[i] - mp;
      num += a * b, dc += a * a, dp += b * b;
    }
    return num / std::sqrt(dc * dp);
  };
  int best = 0;
  double best_r = -2.0;
  for (int tonic = 0; tonic < 12; ++tonic)
    for (bool minor : {false, true}) {
      const double r = correlation(minor ? kMinor : kMajor, tonic);
      if (r > best_r) best_r = r, best = minor ? (tonic + 3) % 12 : tonic;
    }
  return best;
}

// Each song sounds the scale of its key, and no two songs of one tempo
// share a key: those of one tempo are heard in different scales.
TEST(MusicContent, EachSongHasATempoAndKeyOfItsOwn) {
  std::vector<std::pair<double, int>> heard;
  std::vector<std::string> keys;
  for (const SongCase& c : game_songs()) {
    const Song& song = *song_named(c.song);
    std::vector<int16_t> mix = harmony(song);
    const std::vector<int16_t> lead = stem(c.leads.back().stem);
    for (size_t i = 0; i < mix.size() && i < lead.size(); ++i) mix[i] = int16_t(std::clamp(mix[i] + lead[i], -32767, 32767));
    const int scale = heard_scale(song, mix);
    EXPECT_EQ(scale, c.minor ? (c.tonic + 3) % 12 : c.tonic) << c.song << " is heard in another scale";
    for (const auto& [bpm, other] : heard)
      EXPECT_FALSE(bpm == song.bpm && other == scale) << c.song << " sounds like another song of its tempo";
    heard.emplace_back(song.bpm, scale);
    const std::string key = std::to_string(song.bpm) + " " + std::to_string(c.tonic) + (c.minor ? "m" : "");
    EXPECT_EQ(std::count(keys.begin(), keys.end(), key), 0) << c.song << " shares its tempo and key: " << key;
    keys.push_back(key);
  }
}

TEST(MusicContent, ReversedCopiesMirrorTheirForwardRenders) {
  const Recipes& r = content().recipes;
  const std::vector<uint8_t>& stream = content(true).files.at("sounds_stream.bin");
  // The stream file holds the streamed sounds in recipe order, 2 KiB aligned.
  std::map<std::string, size_t> offset;
  std::map<std::string, size_t> length;
  size_t at = 0;
  for (size_t i = 0; i < r.sounds.size(); ++i) {
    if (!r.sounds[i].streamed) continue;
    at = (at + 2047) / 2048 * 2048;
    offset[r.sounds[i].name] = at;
    const std::vector<uint8_t>& record = content().files.at("sound_" + r.sounds[i].name + ".bin");
    length[r.sounds[i].name] = record[8] | record[9] << 8 | record[10] << 16 | size_t{record[11]} << 24;
    at += length[r.sounds[i].name];
  }
  ASSERT_EQ(at, stream.size());
  struct Case {
    std::string sound, definition;
  };
  std::vector<Case> cases = {{"failure_music", "failure_music"}};
  for (const SongCase& c : game_songs()) {
    for (const char* d : c.base_definitions) cases.push_back({c.base, d});
    for (const SongCase::Lead& l : c.leads) cases.push_back({l.stem, l.definition});
  }
  // A stem's packets as the stream file holds them, decoded.
  auto decoded = [&](const std::string& name) {
    const std::vector<uint8_t>& row = content().files.at("sound_" + name + ".bin");
    const uint32_t packets = row[6] | row[7] << 8, size = row[28] | row[29] << 8;
    const uint32_t rate = row[20] | row[21] << 8 | uint32_t{row[22]} << 16;
    PacketStream p;
    p.packet_bytes = size;
    for (uint32_t k = 0; k < packets && 32 + 4 * k + 4 <= row.size(); ++k) {
      uint32_t total;
      std::memcpy(&total, &row[32 + 4 * k], 4);
      p.totals.push_back(total);
    }
    p.data.assign(stream.begin() + long(offset[name]), stream.begin() + long(offset[name] + length[name]));
    return decode_packets(p, rate);
  };
  for (const auto& c : cases) {
    const std::string name = c.sound, back = name + "_reversed", def_name = c.definition;
    ASSERT_TRUE(offset.count(name) && offset.count(back)) << name;
    ASSERT_EQ(length[name], length[back]) << name;
    // Each copy is its own packets; decoded, the reversed one is the forward
    // one played backwards, but for the codec's error.
    const std::vector<int16_t> fwd = decoded(name), rev = decoded(back);
    ASSERT_EQ(fwd.size(), rev.size()) << name;
    double error = 0.0, energy = 0.0;
    for (size_t i = 0; i < fwd.size(); ++i) {
      const double d = double(fwd[i]) - rev[fwd.size() - 1 - i];
      error += d * d;
      energy += double(fwd[i]) * fwd[i];
    }
    ASSERT_GT(energy, 0.0) << name;
    EXPECT_LT(10.0 * std::log10(error / energy), -15.0) << name << ": the copies differ by more than the codec's error";
    // The definition names both and points its variation at the copy.
    const std::vector<uint8_t>& row = content().files.at("definition_" + def_name + ".bin");
    ASSERT_GE(row.size(), 28u);
    EXPECT_EQ(row[0], 2u) << "two keys: forward and reversed";
    const uint8_t* def = row.data() + 8 + 16;
    EXPECT_EQ(def[0] & 0x01, 0x01) << "the variations carry references";
    EXPECT_EQ(def[4 + 4] | def[4 + 5] << 8, 1) << "the reference is the second key";
  }
  // Both base slots play one sample (and one reversed copy).
  const std::vector<uint8_t>& a = content().files.at("definition_song_base.bin");
  const std::vector<uint8_t>& b = content().files.at("definition_song_base_b.bin");
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 24, b.begin()));
}

// The game's onset rule as a song start applies it: attacks of band 0 of the row
// mix's spectrum, as chart rows.
std::vector<int> onset_rows(const std::vector<uint8_t>& spectrum, double rows_per_second) {
  auto be32 = [&](size_t at) {
    return uint32_t{spectrum[at]} << 24 | uint32_t{spectrum[at + 1]} << 16 | uint32_t{spectrum[at + 2]} << 8 | spectrum[at + 3];
  };
  uint32_t start_bits = be32(4);
  float start;
  std::memcpy(&start, &start_bits, 4);
  const uint32_t frames = be32(8), rate = spectrum[13], bands = spectrum[14];
  const int rise_low = int(4 * 255.9 / rate), rise_high = int(9 * 255.9 / rate);
  const int level_low = 102, level_high = 230, release = 76;
  std::vector<int> rows;
  int last = -65535, prev = 0, fall = 0;
  bool holding = false;
  for (uint32_t j = 0; j < frames; ++j) {
    const int level = spectrum[15 + j * bands], rise = level - prev;
    if (holding) {
      fall += std::max(prev - level, 0);
      holding = fall < release;
    } else if ((level >= level_low && rise >= rise_low) || rise >= rise_high) {
      const double u = (start + double(j) / rate) * rows_per_second - 0.6 * rows_per_second / rate;
      const int v = static_cast<int>(std::nearbyint(u));
      if (v >= last && (std::fabs(u - v) <= 0.35 || (level >= level_high && u - v >= 0))) {
        rows.push_back(v);
        last = v + 2;
        holding = true;
        fall = 0;
      }
    }
    prev = level;
  }
  return rows;
}

TEST(MusicContent, OnsetsOfTheRowMixLieOnTheRecipesKicks) {
  for (const SongCase& c : game_songs()) {
  if (!c.onsets_on_kicks) continue;
  const Song& song = *song_named(c.song);
  // The mix of the song's row analysis file.
  std::string row_name;
  for (const SongAnalysis& a : song.analyses)
    if (a.file.size() > 4 && a.file.compare(a.file.size() - 4, 4, "_row") == 0) row_name = a.mix;
  const std::vector<int16_t> row_mix = song_mix(row_name, song);
  const std::vector<uint8_t> spectrum = music_analysis::analysis_spectrum_file(row_mix, song.rate);
  const std::vector<int> found = onset_rows(spectrum, 1.0 / song_row_seconds(song));
  const std::vector<uint32_t> kicks = song_hit_rows(song, "kick");
  ASSERT_FALSE(kicks.empty());
  auto near = [](const auto& list, int row) {
    for (auto r : list)
      if (std::abs(int(r) - row) <= 1) return true;
    return false;
  };
  size_t hit = 0, right = 0;
  for (uint32_t k : kicks) hit += near(found, int(k));
  for (int f : found) right += near(kicks, f);
  EXPECT_GE(hit * 10, kicks.size() * 9) << c.song << " recall: " << hit << " of " << kicks.size();
  EXPECT_GE(right * 10, found.size() * 9) << c.song << " precision: " << right << " of " << found.size();
  }
}

TEST(MusicContent, TheLoudnessEnvelopeFollowsTheRenderedRms) {
  const Song& song = *content().song;
  const std::vector<int16_t> main_mix = song_mix("main");
  const std::vector<uint8_t> volm = music_analysis::analysis_volume_file(main_mix, song.rate);
  auto be_float = [&](size_t at) {
    const uint32_t bits = uint32_t{volm[at]} << 24 | uint32_t{volm[at + 1]} << 16 | uint32_t{volm[at + 2]} << 8 | volm[at + 3];
    float f;
    std::memcpy(&f, &bits, 4);
    return double(f);
  };
  const uint32_t frames = uint32_t{volm[4]} << 8 | volm[5];
  const double spf = be_float(8), low = be_float(12), high = be_float(16);
  ASSERT_EQ(volm.size(), 25u + frames);
  // The loudness between frames, as the game samples it.
  auto db_at = [&](double time) {
    const double a = time / spf;
    auto db = [&](uint32_t third_index) { return low + (high - low) * volm[25 + third_index] / 255.0; };
    if (a <= 0) return db(0);
    const uint32_t k = static_cast<uint32_t>(a);
    if (k < frames - 1) return db(k) + (a - k) * (db(k + 1) - db(k));
    return db(frames - 1);
  };
  const int64_t width = std::llround(spf * song.rate);
  int off = 0, checked = 0;
  for (double t = 0.0; t < 240.0; t += 0.25) {
    const int64_t centre = std::llround(t * song.rate);
    const double rms = music_analysis::analysis_rms_db(main_mix, centre - width / 2, width);
    if (rms <= music_analysis::kVolumeFloorDb) continue;
    ++checked;
    off += std::fabs(db_at(t) - rms) > 1.0;
  }
  EXPECT_GT(checked, 900);
  EXPECT_EQ(off, 0);
}

// The loudness file's frames in dB.
std::vector<double> volume_db(const std::vector<uint8_t>& volm) {
  auto be_float = [&](size_t at) {
    const uint32_t bits = uint32_t{volm[at]} << 24 | uint32_t{volm[at + 1]} << 16 | uint32_t{volm[at + 2]} << 8 | volm[at + 3];
    float f;
    std::memcpy(&f, &bits, 4);
    return double(f);
  };
  const uint32_t frames = uint32_t{volm[4]} << 8 | volm[5];
  const double low = be_float(12), high = be_float(16);
  std::vector<double> db;
  for (uint32_t k = 0; k < frames && 25u + k < volm.size(); ++k) db.push_back(low + (high - low) * volm[25 + k] / 255.0);
  return db;
}

// The stems as the game hears them, encoded as the build encodes them and
// decoded as the mixer does, add up to the song: the analysis files of that
// mix and of the raw one agree, onsets within one row and loudness within
// 1 dB wherever the music sounds.
TEST(MusicContent, TheCompressedStemsMeasureAsTheRawMix) {
  const Song& song = *content().song;
  const Recipes& r = content().recipes;
  const std::vector<int16_t> raw = song_mix("main");
  std::vector<int32_t> sum(raw.size(), 0);
  for (const std::string name : {"song0_base", "song0_lead_a", "song0_lead_b"}) {
    size_t i = 0;
    while (i < r.sounds.size() && r.sounds[i].name != name) ++i;
    ASSERT_LT(i, r.sounds.size()) << name;
    ASSERT_GT(r.sounds[i].packet_bytes, 0u) << name << " streams as packets";
    PacketStream packets;
    std::string error;
    ASSERT_TRUE(encode_packets(render_sound(r, i), r.sounds[i].rate, r.sounds[i].packet_bytes, &packets, &error)) << error;
    const std::vector<int16_t> decoded = decode_packets(packets, r.sounds[i].rate);
    ASSERT_EQ(decoded.size(), raw.size()) << name;
    for (size_t k = 0; k < raw.size(); ++k) sum[k] += decoded[k];
  }
  std::vector<int16_t> heard(raw.size());
  for (size_t k = 0; k < raw.size(); ++k) heard[k] = static_cast<int16_t>(std::clamp(sum[k], -32767, 32767));

  const double rows_per_second = 1.0 / song_row_seconds(song);
  const std::vector<int> raw_onsets = onset_rows(music_analysis::analysis_spectrum_file(raw, song.rate), rows_per_second);
  const std::vector<int> heard_onsets = onset_rows(music_analysis::analysis_spectrum_file(heard, song.rate), rows_per_second);
  ASSERT_GT(raw_onsets.size(), 100u);
  auto within_a_row = [](const std::vector<int>& list, int row) {
    return std::any_of(list.begin(), list.end(), [&](int r2) { return std::abs(r2 - row) <= 1; });
  };
  // An onset that sits right on the detector's threshold may tip either way
  // after the encoder's small changes: one in a hundred may go unmatched.
  auto unmatched = [&](const std::vector<int>& from, const std::vector<int>& in, const char* what) {
    std::string rows;
    size_t count = 0;
    for (int row : from)
      if (!within_a_row(in, row)) ++count, rows += " " + std::to_string(row);
    EXPECT_LE(count * 100, from.size()) << what << " onsets without a partner at rows" << rows;
  };
  unmatched(raw_onsets, heard_onsets, "raw");
  unmatched(heard_onsets, raw_onsets, "compressed");

  const std::vector<double> raw_db = volume_db(music_analysis::analysis_volume_file(raw, song.rate));
  const std::vector<double> heard_db = volume_db(music_analysis::analysis_volume_file(heard, song.rate));
  ASSERT_EQ(raw_db.size(), heard_db.size());
  int checked = 0, off = 0;
  for (size_t k = 0; k < raw_db.size(); ++k) {
    if (raw_db[k] < -50.0) continue;
    ++checked;
    off += std::fabs(raw_db[k] - heard_db[k]) > 1.0;
  }
  EXPECT_GT(checked, 4000);
  EXPECT_EQ(off, 0);
}

}  // namespace
