// sound_check <recipes> <output folder>: compiles the recipes as the build
// does (tools/sound_synth), registers the samples and definitions with the
// audio layer, binds the 82 slots, then plays each slot on the offline mixer
// (streamed samples through the stream cache from the output folder) and
// writes slot_NN.wav (48 kHz stereo 16-bit). One line per slot: its number,
// definition, seconds written and peak level. Exit code 1 when a slot stays
// silent.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/engine.h"
#include "audio/event_slots.h"
#include "audio/samples.h"
#include "audio/sound_events.h"
#include "audio/sound_records.h"
#include "audio/sound_slots.h"
#include "audio/stream_user.h"
#include "audio/voice_update.h"
#include "audio/voices.h"
#include "core/static_init.h"
#include "data/file_system.h"
#include "data/local_file_system.h"
#include "data_tables/sound_table.h"
#include "tools/common/tool_files.h"
#include "tools/sound_synth/sound_synth.h"

namespace {

constexpr uint32_t kRate = 48000, kFrame = 800;  // 60 frames a second
constexpr float kDt = 1.0f / 60.0f;
constexpr float kLoopSeconds = 2.0f, kMaxSeconds = 10.0f;

void put(std::vector<uint8_t>* out, uint32_t v, int bytes) {
  for (int b = 0; b < bytes; ++b) out->push_back(static_cast<uint8_t>(v >> (8 * b)));
}

bool write_wav(const std::string& path, const std::vector<float>& stereo) {
  std::vector<uint8_t> w;
  const uint32_t data = static_cast<uint32_t>(stereo.size() * 2);
  w.insert(w.end(), {'R', 'I', 'F', 'F'});
  put(&w, 36 + data, 4);
  w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(&w, 16, 4);
  put(&w, 1, 2);
  put(&w, 2, 2);
  put(&w, kRate, 4);
  put(&w, kRate * 4, 4);
  put(&w, 4, 2);
  put(&w, 16, 2);
  w.insert(w.end(), {'d', 'a', 't', 'a'});
  put(&w, data, 4);
  for (float x : stereo) {
    const float c = x < -1.0f ? -1.0f : x > 1.0f ? 1.0f : x;
    put(&w, static_cast<uint16_t>(static_cast<int16_t>(std::lround(c * 32767.0f))), 2);
  }
  return tool_save_files("sound_check", {{path, w.data(), w.size()}});
}

}  // namespace

int main(int argc, char** argv) {
  core_run_static_initialisers();
  if (argc != 3) {
    std::fprintf(stderr, "usage: sound_check <recipes> <output folder>\n");
    return 2;
  }
  std::string text;
  if (!tool_load_text("sound_check", argv[1], &text)) return 1;
  sound_synth::Recipes recipes;
  std::map<std::string, std::vector<uint8_t>> files;
  std::string error;
  if (!sound_synth::parse_recipes(text, &recipes, &error) || !sound_synth::compile(recipes, 2, 0, &files, &error)) {
    std::fprintf(stderr, "sound_check: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  const std::string out_dir = argv[2];
  mkdir(out_dir.c_str(), 0755);
  struct stat folder;
  if (stat(out_dir.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
    tool_report("sound_check", out_dir, "is not a folder");
    return 1;
  }
  {
    const std::vector<uint8_t>& stream = files["sounds_stream.bin"];
    if (!tool_save_files("sound_check", {{out_dir + "/sounds_stream.bin", stream.data(), stream.size()}})) return 1;
  }

  // The output folder serves the streams as "/host"; its worker runs on this
  // thread.
  auto* fs = new LocalFileSystem();
  lfs_create(fs, out_dir.c_str());
  fs_add_mount("/host", 5, fs);
  lfs_add_client(fs);

  snd_reset_samples();
  snd_events_init(1);
  snd_reset_slots();
  snd_voices_init();
  snd_stream_cache_open();
  if (!snd_engine_open_sink(MIX_SINK_OFFLINE, kRate, 2)) {
    std::fprintf(stderr, "sound_check: the offline mixer does not open\n");
    return 1;
  }

  // Samples in recipe order (key name = index + 1), their data in memory or
  // in the stream file at the offset the compiler chose.
  std::vector<int32_t> sample_of(recipes.sounds.size(), -1);
  uint32_t stream_offset = 0;
  for (size_t i = 0; i < recipes.sounds.size(); ++i) {
    const sound_synth::Sound& s = recipes.sounds[i];
    const std::vector<uint8_t>& row = files["sound_" + s.name + ".bin"];
    sample_of[i] = snd_register_sample(row.data(), row.size());
    if (sample_of[i] < 0) continue;
    if (!s.streamed) {
      snd_set_sample_memory(sample_of[i]);
      continue;
    }
    stream_offset = (stream_offset + 2047) / 2048 * 2048;
    const uint32_t bytes = snd_sample(sample_of[i])->format.data_bytes;
    snd_set_sample_stream(sample_of[i], "/host/sounds_stream.bin", stream_offset, bytes);
    stream_offset += bytes;
  }
  // Definitions: their sample keys through the map, as the record owner does;
  // the events are made per slot below.
  for (size_t d = 0; d < recipes.definitions.size(); ++d) {
    std::vector<uint8_t>& row = files["definition_" + recipes.definitions[d].name + ".bin"];
    SoundDefinitionRow def;
    if (!snd_read_definition_row(row.data(), row.size(), &def)) continue;
    std::vector<int32_t> map(def.key_count, -1);
    for (uint32_t k = 0; k < def.key_count; ++k) {
      uint32_t key[2];
      std::memcpy(key, row.data() + 8 + 8 * k, 8);
      if (key[1] >= 1 && key[1] <= sample_of.size()) map[k] = sample_of[key[1] - 1];
    }
    snd_remap_packed_indices(def.def, def.bytes, map.data(), def.key_count);
  }
  std::vector<sound_synth::Slot> slot_rows(kSoundTableRows);
  for (uint32_t i = 0; i < kSoundTableRows; ++i) slot_rows[i] = sound_synth::Slot{i, recipes.default_definition};
  for (const sound_synth::Slot& s : recipes.slots) slot_rows[s.slot] = s;
  for (uint32_t i = 0; i < kSoundTableRows; ++i) {
    size_t d = 0;
    while (d < recipes.definitions.size() && recipes.definitions[d].name != slot_rows[i].definition) ++d;
    std::vector<uint8_t>& row = files["definition_" + recipes.definitions[d].name + ".bin"];
    SoundDefinitionRow def;
    if (!snd_read_definition_row(row.data(), row.size(), &def)) continue;
    const SoundTableRow& t = g_sound_table[i];
    const int32_t ev = snd_event_for_definition(def.def, def.bytes, static_cast<uint8_t>(t.instance_limit > 255 ? 255 : t.instance_limit),
                                                t.voice_entries);
    snd_bind_slot(i, ev, slot_rows[i].gain, slot_rows[i].speed);
  }
  snd_alloc_event_slots();
  for (uint32_t g = 0; g < SND_GROUPS; ++g) g_snd_groups.gain[g] = 1.0f;

  int silent = 0;
  int unwritten = 0;  // slots whose WAV file could not be written
  std::vector<float> quantum(kFrame * 2);
  for (uint32_t slot = 0; slot < kSoundTableRows; ++slot) {
    const SoundHandle h = snd_play_slot(slot, SoundPlayRequest{});
    std::vector<float> wav;
    float peak = 0.0f;
    const bool loops = h && (g_snd_instances[snd_instance_of(h)].flags & SND_INST_LOOP);
    for (float t = 0.0f; h && t < kMaxSeconds; t += kDt) {
      const int32_t inst = snd_instance_of(h);
      if (inst < 0 && snd_voices_in_use() == 0) break;
      if (inst >= 0 && loops && t < kLoopSeconds)
        g_snd_instances[inst].keep_alive = static_cast<uint8_t>((g_snd_instances[inst].keep_alive & 3) | 4);
      snd_begin_operation_set();
      // The file worker is stepped here, so that reads keep pace with the
      // offline mix.
      while (lfs_worker_pass(fs)) {
      }
      snd_stream_cache_step();
      snd_stream_step(kDt);
      snd_update_instances(kDt);
      snd_update_voices();
      snd_commit_operation_set();
      mix_render(quantum.data(), kFrame);
      for (float x : quantum) peak = std::fmax(peak, std::fabs(x));
      wav.insert(wav.end(), quantum.begin(), quantum.end());
    }
    char name[32];
    std::snprintf(name, sizeof name, "/slot_%02u.wav", slot);
    if (!write_wav(out_dir + name, wav)) ++unwritten;
    std::printf("slot %2u %-10s %6.2f s peak %.3f\n", slot, slot_rows[slot].definition.c_str(),
                wav.size() / 2.0 / kRate, static_cast<double>(peak));
    if (!(peak > 0.01f)) ++silent;
  }
  snd_voices_shutdown();
  snd_engine_close();
  snd_stream_cache_close();
  fs_remove_mount(fs);
  fs->ops->shutdown(fs);
  fs->ops->destroy(fs, 1);
  if (silent) std::fprintf(stderr, "sound_check: %d slots stayed silent\n", silent);
  return silent || unwritten ? 1 : 0;
}
