// The sound compiler: recipes of oscillators, noise, envelopes, sweeps and
// filters (content/sounds/) become 48 kHz 16-bit samples with their 32-byte
// records, sound definitions and the rows of the game's sound slots, written
// as statements of the archive description (tools/adb_writer) and the data
// files they name.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/sound_synth/opus_packets.h"
#include "tools/sound_synth/song.h"

namespace sound_synth {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kSampleNamespace = 0x4B56534Du;      // "KVSM"
constexpr uint32_t kDefinitionNamespace = 0x4B565344u;  // "KVSD"

struct Layer {
  std::string wave;  // sine, square, saw, triangle, noise
  double freq = 440.0, to = 0.0;  // to 0: no sweep (exponential otherwise)
  double gain = 1.0;
  double start = 0.0;  // seconds
};
struct Envelope {
  double attack = 0.002, decay = 0.0, sustain = 1.0, release = 0.02;
};
struct Filter {
  std::string kind;  // "" none, lowpass, highpass, bandpass
  double cutoff = 1000.0, to = 0.0, q = 0.707;
};
struct Sound {
  std::string name;
  double seconds = 0.1;
  bool streamed = false;
  double gain = 0.8;
  std::vector<Layer> layers;
  Envelope env;
  Filter filter;
  uint32_t seed = 1;
  uint32_t rate = kRate;
  int song = -1;            // a stem: the song and the mix it renders
  std::string mix;
  std::string reversed_of;  // a reversed copy: the forward sound
  // A song's stem streams as Opus packets of this size (0: 16-bit PCM):
  // kPacketBytesBand for stems with drums, bass or chords, kPacketBytesLead
  // for stems of leads alone.
  uint32_t packet_bytes = 0;
};
// 20 ms packets: 102.4 kbit/s for the full band (its drums' attacks come
// through as sharp as the raw render's), 25.6 kbit/s for a lead.
constexpr uint32_t kPacketBytesBand = 256;
constexpr uint32_t kPacketBytesLead = 64;
struct Definition {
  std::string name;
  uint8_t mode = 1;  // 1 single, 2 random, 3 sequence
  bool loops = false;
  std::vector<std::string> sounds;
  double pitch_range = 0.0, gain_range = 0.0;
  bool reversed = false;  // each variation carries its reversed copy as its reference
};
struct Slot {
  uint32_t slot;
  std::string definition;
  float gain = 1.0f, speed = 1.0f;
};
struct Recipes {
  std::vector<Sound> sounds;
  std::vector<Definition> definitions;
  std::vector<Slot> slots;
  std::string default_definition;  // for slots not listed
  std::vector<Song> songs;
};

// Errors read "file:line: message" ("line N: message" without a file name);
// a song's chart paths are relative to the recipes file's folder.
bool parse_recipes(const std::string& text, Recipes* out, std::string* error, const std::string& file = "");
// 16-bit mono PCM of a sound made of layers.
std::vector<int16_t> synthesise(const Sound& sound);
// 16-bit mono PCM of any sound of the recipes: layers, a song's stem or a
// reversed copy.
std::vector<int16_t> render_sound(const Recipes& recipes, size_t index);
// The 32-byte record (followed by the data unless streamed); a packet
// stream's record is followed by its packet table.
std::vector<uint8_t> sample_row(const Sound& sound, const std::vector<int16_t>& pcm,
                                const PacketStream* packets = nullptr);
// A definition row: key count, definition length, sample keys, definition.
std::vector<uint8_t> definition_row(const Definition& def, const Recipes& rec, std::string* error);

// Everything the archive needs, by file name in the output folder:
// sound_files.txt (chunk and file statements), sound_tables.txt (database
// statements; its references are numbered from first_ref, the slot rows go
// into reference slot_ref) and the data files these name; analysis.txt and
// the mixes it names (16-bit mono files) for tools/music_analysis.
// A song's renders are kept in the `cache` folder ("" none) under the hash of
// their recipe, so that a song left as it was is not rendered again; counts
// (optional) says how many renders were made and how many came from the
// cache, and holds the new ones, which keep_renders stores once the outputs
// are written (a failed run leaves nothing behind).
struct CompileCounts {
  uint32_t rendered = 0, cached = 0;
  std::string folder;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> to_keep;
};
void keep_renders(const CompileCounts& counts);
bool compile(const Recipes& recipes, uint32_t first_ref, uint32_t slot_ref, std::map<std::string, std::vector<uint8_t>>* files,
             std::string* error, const std::string& cache = "", CompileCounts* counts = nullptr);

}  // namespace sound_synth
