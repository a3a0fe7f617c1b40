/*
 * Keeps finished renders on disk and hands one back when its stored key equals the key of the
 * render now wanted. The key is a hash over a text form of the song and the output options. A file
 * holds a magic, the version, the key, the samples with their count, then the packet size, packet
 * count, totals and packet bytes. Writer and reader walk that same sequence, so a change to one
 * needs the same change in the other and a raised version. Numbers are stored in the machine's own
 * byte order.
 */
#include "tools/sound_synth/render_cache.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "tools/common/tool_files.h"

namespace sound_synth {
namespace {

// Raised whenever the synthesis or the encoding changes what a recipe makes.
constexpr uint32_t kRenderVersion = 1;
constexpr char kMagic[4] = {'K', 'V', 'R', 'C'};

// Each byte is mixed in before the multiplication, which wraps at 64 bits, so the order of the
// text matters. Changing either constant makes each kept file a miss.
uint64_t fnv1a(const std::string& text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

void put(std::vector<uint8_t>* out, const void* data, size_t bytes) {
  const auto* b = static_cast<const uint8_t*>(data);
  out->insert(out->end(), b, b + bytes);
}

// Walks the buffer with the rule that `at` never passes its end, which keeps the subtraction in
// take() from wrapping. A failed take moves nothing. The buffer is held by reference and must
// outlive the reader.
struct Reader {
  const std::vector<uint8_t>& bytes;
  size_t at = 0;
  bool take(void* out, size_t n) {
    if (n > bytes.size() - at) return false;
    if (n) std::memcpy(out, bytes.data() + at, n);  // an empty buffer has no data pointer
    at += n;
    return true;
  }
};

std::string path_of(const std::string& folder, const std::string& name) { return folder + "/" + name + ".render"; }

}  // namespace

// Any new song field that alters the sound must be written here too, or a stale render would still
// match. The labels between the lists keep the end of one from reading as the start of the next.
uint64_t render_key(const Song& song, const std::string& what, uint32_t packet_bytes, bool reversed) {
  std::ostringstream s;
  // Seventeen digits tell any two doubles apart, so even the smallest change of a gain or tempo
  // gives another text.
  s.precision(17);
  s << kRenderVersion << '|' << song.name << '|' << song.rate << '|' << song.bpm << '|' << song.rows_per_beat << '|'
    << song.rows << '|' << song.gain << '|' << song.tail << '|' << song.loop << '|' << song.key << '|'
    << song.chord_rows << '|' << song.melody_rows << "|chords";
  for (const std::string& c : song.chords) s << ' ' << c;
  s << "|melody";
  for (int n : song.melody) s << ' ' << n;
  for (const SongPattern& p : song.patterns)
    s << "|pattern " << p.part << ' ' << p.steps << ' ' << p.from << ' ' << p.until << ' ' << p.gain;
  for (const SongLead& l : song.leads) {
    s << "|lead " << l.name;
    for (uint32_t r : l.rows) s << ' ' << r;
  }
  for (const SongMix& m : song.mixes) {
    s << "|mix " << m.name << ' ' << m.is_sound;
    for (const std::string& p : m.parts) s << ' ' << p;
  }
  s << "|render " << what << ' ' << packet_bytes << ' ' << reversed;
  return fnv1a(s.str());
}

bool render_cache_load(const std::string& folder, const std::string& name, uint64_t key, CachedRender* out) {
  if (folder.empty()) return false;
  std::vector<uint8_t> bytes;
  std::string why;
  if (!std::filesystem::exists(path_of(folder, name)) || !tool_read_bytes(path_of(folder, name), &bytes, &why))
    return false;
  Reader r{bytes};
  char magic[4];
  uint32_t version = 0, count = 0, packet_bytes = 0, packets = 0;
  uint64_t stored = 0;
  // The count is held against the bytes left before anything is sized by it: with 10 bytes left,
  // at most 5 samples pass. A damaged count therefore cannot ask for a huge buffer.
  if (!r.take(magic, 4) || std::memcmp(magic, kMagic, 4) || !r.take(&version, 4) || version != kRenderVersion ||
      !r.take(&stored, 8) || stored != key || !r.take(&count, 4) || count > (bytes.size() - r.at) / 2)
    return false;
  CachedRender c;
  c.pcm.resize(count);
  if (!r.take(c.pcm.data(), size_t{count} * 2) || !r.take(&packet_bytes, 4) || !r.take(&packets, 4)) return false;
  // Each packet takes 4 bytes of total plus its data, summed in 64 bits so that a huge packet size
  // cannot wrap. With 160-byte packets and 1640 bytes left, at most 10 pass.
  if (packets && (packet_bytes == 0 || packets > (bytes.size() - r.at) / (4 + uint64_t{packet_bytes}))) return false;
  c.packets.packet_bytes = packet_bytes;
  c.packets.totals.resize(packets);
  c.packets.data.resize(size_t{packets} * packet_bytes);
  // Bytes left over also reject the file. The caller's render is assigned after this last check,
  // so a failed load leaves it untouched.
  if (!r.take(c.packets.totals.data(), size_t{packets} * 4) || !r.take(c.packets.data.data(), c.packets.data.size()) ||
      r.at != bytes.size())
    return false;
  *out = std::move(c);
  return true;
}

std::vector<uint8_t> render_cache_bytes(uint64_t key, const CachedRender& render) {
  std::vector<uint8_t> bytes;
  put(&bytes, kMagic, 4);
  put(&bytes, &kRenderVersion, 4);
  put(&bytes, &key, 8);
  const uint32_t count = static_cast<uint32_t>(render.pcm.size());
  put(&bytes, &count, 4);
  put(&bytes, render.pcm.data(), render.pcm.size() * 2);
  const uint32_t packets = static_cast<uint32_t>(render.packets.totals.size());
  put(&bytes, &render.packets.packet_bytes, 4);
  put(&bytes, &packets, 4);
  put(&bytes, render.packets.totals.data(), size_t{packets} * 4);
  put(&bytes, render.packets.data.data(), render.packets.data.size());
  return bytes;
}

void render_cache_store(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
  if (folder.empty()) return;
  std::error_code ec;
  // With an error code a folder that cannot be made does not throw; the save below then fails, and
  // its result is ignored.
  std::filesystem::create_directories(folder, ec);
  const std::string path = path_of(folder, name);
  std::vector<ToolOutput> outputs{{path, bytes.data(), bytes.size()}};
  tool_save_files("sound_synth", outputs);
}

}  // namespace sound_synth
