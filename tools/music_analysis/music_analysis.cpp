/*
 * Turns 16-bit mixes and note lists into big-endian analysis files held in memory. analysis_run
 * walks the list line by line, hands samples to the spectrum or volume builder or notes to the
 * melody builder, and stores each result beside a statement that places it in the archive. The
 * measured files are computed in dB first and scaled to bytes only once the whole mix is known,
 * because the scale depends on its loudest frame. Nothing is saved to disk here, and after a
 * failure the map may still hold earlier entries, so the caller must not use it.
 */
#include "tools/music_analysis/music_analysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tools/common/tool_files.h"

namespace music_analysis {

const double kBandEdgesHz[kSpectrumBands + 1] = {0, 90, 180, 400, 900, 2000, 4000, 7000, 24000};

namespace {

constexpr double kAnalysisPi = 3.14159265358979323846;
const char* const kMusicFolder = "/rfr/sounds/Kelvostrun/Streaming/Music/";

void put_be16(std::vector<uint8_t>* out, uint16_t value) {
  out->push_back(static_cast<uint8_t>(value >> 8));
  out->push_back(static_cast<uint8_t>(value));
}
void put_be32(std::vector<uint8_t>* out, uint32_t value) {
  for (int b = 3; b >= 0; --b) out->push_back(static_cast<uint8_t>(value >> (8 * b)));
}
void put_be_float(std::vector<uint8_t>* out, float factor) {
  // Copies the float's bit pattern, which a pointer cast could not do within the aliasing rules;
  // 1.0f goes out as 3F 80 00 00.
  uint32_t bits;
  std::memcpy(&bits, &factor, 4);
  put_be32(out, bits);
}
void put_magic(std::vector<uint8_t>* out, const char* magic) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(magic[i]));
}

// In-place radix-2 transform of a power-of-two length.
void transform(std::vector<std::complex<double>>* data) {
  std::vector<std::complex<double>>& a = *data;
  const size_t n = a.size();
  // Puts the input in bit-reversed order so that the passes below can work in place; j counts with
  // its carry running from the top bit down. For n = 8, index 1 (001) swaps with 4 (100) and 3
  // with 6. Without i < j the second visit to a pair would undo the swap.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  // Each pass joins two transforms of len / 2 into one of len: their sum and difference, the
  // second half turned by w, give bins k and k + len / 2.
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> step = std::polar(1.0, -2.0 * kAnalysisPi / double(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1.0, 0.0);
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= step;
      }
    }
  }
}

// Maps low..high onto 0..255, clamping before the cast so that values below low read 0. Over a 40
// dB range, a value 10 dB under the top gives 255 * 30 / 40 = 191.25, stored as 191. The
// substitute span of 1 prevents a division by zero.
uint8_t level_byte(double value, double low, double high) {
  const double span = high > low ? high - low : 1.0;
  return static_cast<uint8_t>(std::lround(std::clamp(255.0 * (value - low) / span, 0.0, 255.0)));
}

// Flattens the folder into the file name: "a/b" with ".qm_volume" becomes "music_a_b.qm_volume".
std::string generated_name(const std::string& name, const std::string& suffix) {
  std::string g = "music_" + name + suffix;
  std::replace(g.begin(), g.end(), '/', '_');
  return g;
}

// A name the game prints into a 32-byte buffer: at most 31 characters, of
// letters, digits, '_' and one level of folder.
bool name_valid(const std::string& name) {
  if (name.empty() || name.size() > 31 || name.front() == '/' || name.back() == '/') return false;
  if (std::count(name.begin(), name.end(), '/') > 1) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '/') return false;
  return true;
}

}  // namespace

int analysis_band_of(double hz) {
  for (uint32_t b = 0; b < kSpectrumBands; ++b)
    if (hz >= kBandEdgesHz[b] && hz < kBandEdgesHz[b + 1]) return int(b);
  return -1;
}

// Averages over the samples left after clipping, not over count, so a window hanging over either
// end is not read as quieter. A constant 16384 is 0.5 of full scale, about -6.02 dB. An empty
// range returns the floor before the division, and a zero RMS never reaches log10.
double analysis_rms_db(const std::vector<int16_t>& pcm, int64_t first, int64_t count) {
  const int64_t lo = std::max<int64_t>(0, first), hi = std::min<int64_t>(int64_t(pcm.size()), first + count);
  if (hi <= lo) return kVolumeFloorDb;
  double sum = 0.0;
  for (int64_t i = lo; i < hi; ++i) {
    const double x = pcm[static_cast<size_t>(i)] / 32768.0;
    sum += x * x;
  }
  const double rms = std::sqrt(sum / double(hi - lo));
  return rms > 0.0 ? std::max(kVolumeFloorDb, 20.0 * std::log10(rms)) : kVolumeFloorDb;
}

std::vector<uint8_t> analysis_spectrum_file(const std::vector<int16_t>& pcm, uint32_t rate) {
  // Rounds up, so a last partial frame still counts: 44101 samples at 44100 Hz give 41 frames.
  const uint64_t frames = (uint64_t(pcm.size()) * kSpectrumFramesPerSecond + rate - 1) / rate;
  std::vector<double> window(kSpectrumWindow);
  // A Hann window, 0 at the start and 1 at sample 512; fading the ends keeps a tone from leaking
  // into distant bands.
  for (uint32_t i = 0; i < kSpectrumWindow; ++i)
    window[i] = 0.5 - 0.5 * std::cos(2.0 * kAnalysisPi * i / kSpectrumWindow);
  // Energies in dB, frame by frame.
  std::vector<double> db(frames * kSpectrumBands, 0.0);
  std::vector<std::complex<double>> bins(kSpectrumWindow);
  for (uint64_t k = 0; k < frames; ++k) {
    // Computed from k each time, so rounding never adds up: at 44100 Hz the frames start at 0,
    // 1102, 2205.
    const uint64_t first = k * rate / kSpectrumFramesPerSecond;
    for (uint32_t i = 0; i < kSpectrumWindow; ++i) {
      const uint64_t at = first + i;
      // Samples past the end count as silence. The bins are refilled for each frame because the
      // transform overwrites them.
      bins[i] = at < pcm.size() ? window[i] * pcm[at] / 32768.0 : 0.0;
    }
    transform(&bins);
    double energy[kSpectrumBands] = {};
    // Skips bin 0, the constant offset, and the upper half, which mirrors the lower for real
    // input. At 48000 Hz bins lie 46.875 Hz apart, so band 0 gets bin 1 alone; bin 2, at 93.75 Hz,
    // falls in band 1.
    for (uint32_t j = 1; j < kSpectrumWindow / 2; ++j) {
      const int b = analysis_band_of(double(j) * rate / kSpectrumWindow);
      if (b >= 0) energy[b] += std::norm(bins[j]);
    }
    for (uint32_t b = 0; b < kSpectrumBands; ++b) db[k * kSpectrumBands + b] = 10.0 * std::log10(energy[b] + 1e-12);
  }
  // One scale for every band, so that bands compare: the loudest band of
  // the loudest frame reads 255.
  const double peak = db.empty() ? 0.0 : *std::max_element(db.begin(), db.end());
  std::vector<uint8_t> out;
  put_magic(&out, "SPEC");
  put_be_float(&out, 0.0f);
  put_be32(&out, static_cast<uint32_t>(frames));
  out.push_back(0);
  out.push_back(kSpectrumFramesPerSecond);
  out.push_back(kSpectrumBands);
  for (uint64_t k = 0; k < frames; ++k)
    for (uint32_t b = 0; b < kSpectrumBands; ++b)
      out.push_back(level_byte(db[k * kSpectrumBands + b], peak - kSpectrumRangeDb, peak));
  return out;
}

std::vector<uint8_t> analysis_volume_file(const std::vector<int16_t>& pcm, uint32_t rate) {
  const double seconds = double(pcm.size()) / rate;
  // The extra frame sits at the end: one second gives frames at 0, 0.05 and so on to 1.0, 21 in
  // all. An empty mix still gets one frame, which min_element and max_element below rely on.
  const uint32_t frames = static_cast<uint32_t>(std::min(65535.0, std::floor(seconds / kVolumeSecondsPerFrame) + 1));
  const int64_t width = std::llround(kVolumeSecondsPerFrame * rate);
  std::vector<double> db(frames);
  for (uint32_t k = 0; k < frames; ++k) {
    const int64_t centre = std::llround(k * kVolumeSecondsPerFrame * rate);
    db[k] = analysis_rms_db(pcm, centre - width / 2, width);
  }
  double low = *std::min_element(db.begin(), db.end());
  const double high = *std::max_element(db.begin(), db.end());
  if (high <= low) low = high - 1.0;  // a steady signal reads its loudest everywhere
  std::vector<uint8_t> out;
  put_magic(&out, "VOLM");
  put_be16(&out, static_cast<uint16_t>(frames));
  put_be16(&out, 0);
  put_be_float(&out, static_cast<float>(kVolumeSecondsPerFrame));
  put_be_float(&out, static_cast<float>(low));
  put_be_float(&out, static_cast<float>(high));
  // Undoes the dB conversion, so this field is a linear gain: -20 dB becomes 0.1.
  put_be_float(&out, static_cast<float>(std::pow(10.0, high / 20.0)));
  out.push_back(0);
  for (double v : db) out.push_back(level_byte(v, low, high));
  return out;
}

std::vector<uint8_t> analysis_melody_file(const std::vector<int>& notes, int key, std::string* error) {
  // The count goes into a 16-bit field. A successful result holds at least its header, so an empty
  // vector can stand for failure.
  if (notes.empty() || notes.size() > 65535) {
    *error = "a melody holds 1 to 65535 notes";
    return {};
  }
  if (key < -128 || key > 127) {
    *error = "the key offset lies in -128..127";
    return {};
  }
  std::vector<uint8_t> out;
  put_magic(&out, "MLDY");
  put_be16(&out, static_cast<uint16_t>(notes.size()));
  out.push_back(0);
  out.push_back(static_cast<uint8_t>(static_cast<int8_t>(key)));
  for (int n : notes) {
    if (n < 0 || n > 127) {
      *error = "note " + std::to_string(n) + " lies outside 0..127";
      return {};
    }
    out.push_back(static_cast<uint8_t>(n));
  }
  return out;
}

bool analysis_run(const std::string& list, const std::string& list_name, const std::string& dir,
                  std::map<std::string, std::vector<uint8_t>>* files, std::string* error) {
  files->clear();
  std::istringstream in(list);
  std::string line, statements = "# Generated by tools/music_analysis: the songs' analysis files.\n";
  std::map<std::string, std::vector<int16_t>> mixes;
  int number = 0;
  // Captures number by reference, so each message names the line being read at that moment.
  auto fail = [&](const std::string& text) {
    *error = list_name + ":" + std::to_string(number) + ": " + text;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    if (line.find('\0') != std::string::npos) return fail("holds a NUL byte");
    std::istringstream words(line.substr(0, line.find('#')));
    std::string kind, name;
    if (!(words >> kind)) continue;
    if (!(words >> name) || !name_valid(name)) return fail("a statement needs a name of at most 31 characters");
    std::string suffix;
    std::vector<uint8_t> bytes;
    if (kind == "spectrum" || kind == "volume") {
      std::string pcm_name, extra;
      long rate = 0;
      // Reading one more word catches trailing text, including the tail of a rate such as
      // "48000x".
      if (!(words >> pcm_name >> rate) || (words >> extra) || rate < 8000 || rate > 48000)
        return fail(kind + " NAME MIX RATE (8000..48000)");
      // Spectrum and volume statements often share a mix, so its samples are read once and kept by
      // file name.
      if (!mixes.count(pcm_name)) {
        std::vector<uint8_t> raw;
        const std::string pcm_path = dir + "/" + pcm_name;
        std::string why;
        if (!tool_read_bytes(pcm_path, &raw, &why)) return fail(pcm_path + ": " + why);
        if (raw.size() % 2) return fail(pcm_path + ": holds half a sample (an odd number of bytes)");
        std::vector<int16_t>& pcm = mixes[pcm_name];
        pcm.resize(raw.size() / 2);
        // Samples are stored low byte first: 00 80 becomes 0x8000, which is -32768.
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
      }
      const std::vector<int16_t>& pcm = mixes[pcm_name];
      if (kind == "spectrum") {
        bytes = analysis_spectrum_file(pcm, static_cast<uint32_t>(rate));
        suffix = ".qm_spectrum";
      } else {
        // Refuses 65535 * 0.05 = 3276.75 seconds or more, so the frame limit inside
        // analysis_volume_file never cuts a mix short.
        if (double(pcm.size()) / rate / kVolumeSecondsPerFrame >= 65535) return fail("the mix is too long for a loudness file");
        bytes = analysis_volume_file(pcm, static_cast<uint32_t>(rate));
        suffix = ".qm_volume";
      }
    } else if (kind == "melody") {
      long key = 0, note = 0;
      std::vector<int> notes;
      if (!(words >> key)) return fail("melody NAME KEY NOTE...");
      while (words >> note) notes.push_back(static_cast<int>(note));
      // The loop also stops at a word that is no number; only reaching the end of the line shows
      // that the notes were all read.
      if (!words.eof()) return fail("melody notes are numbers");
      std::string why;
      bytes = analysis_melody_file(notes, static_cast<int>(key), &why);
      if (bytes.empty()) return fail(why);
      suffix = "_melody.qm_melody";
    } else {
      return fail("unknown statement \"" + kind + "\"");
    }
    const std::string generated = generated_name(name, suffix);
    // Compares flattened names, so "a/b" and "a_b" with the same suffix also clash, instead of one
    // replacing the other.
    if (files->count(generated)) return fail(name + suffix + " given twice");
    (*files)[generated] = bytes;
    // The archive path keeps the folder slash of the name, while the generated name has it
    // flattened.
    statements += "file " + std::string(kMusicFolder) + name + suffix + " chunk=startup generated:" + generated + "\n";
  }
  (*files)["analysis_files.txt"].assign(statements.begin(), statements.end());
  return true;
}

}  // namespace music_analysis
