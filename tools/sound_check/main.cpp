// sound_check <recipes> <output folder>: compiles the recipes as the build
// does (tools/sound_synth), registers the samples and definitions with the
// audio layer, binds the 82 slots, then plays each slot on the offline mixer
// (streamed samples through the stream cache from the output folder) and
// writes slot_NN.wav (48 kHz stereo 16-bit, at most 10 s; music that opens
// with silence from just before its first sound). A slot whose definition
// carries reversed copies also plays the same stretch backwards into
// slot_NN_reversed.wav, which must mirror the forward render. One line per
// slot: its number, definition, seconds written, peak level and the mirror
// match. Exit code 1 when a slot stays silent or a reversed render does not
// mirror. The outputs (the stream file and every WAV file) are written all
// or none, once every slot has played; the stream is served to the mixer
// from a copy that goes away with the run.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "audio/engine.h"
#include "audio/sounds/event_slots.h"
#include "audio/voices/samples.h"
#include "audio/sounds/events.h"
#include "audio/sounds/records.h"
#include "audio/sounds/slots.h"
#include "audio/voices/stream_user.h"
#include "audio/voices/update.h"
#include "audio/voices/source_voices.h"
#include "core/threads/static_init.h"
#include "data/archive/file_system.h"
#include "data/archive/local_file_system.h"
#include "data_tables/play/sound_table.h"
#include "tools/common/tool_files.h"
#include "tools/sound_synth/sound_synth.h"

namespace {

constexpr uint32_t kRate = 48000, kFrame = 800;  // 60 frames a second
constexpr float kDt = 1.0f / 60.0f;
constexpr float kLoopSeconds = 2.0f, kMaxSeconds = 10.0f;

void put(std::vector<uint8_t>* out, uint32_t value, int bytes) {
  for (int b = 0; b < bytes; ++b) out->push_back(static_cast<uint8_t>(value >> (8 * b)));
}

std::vector<uint8_t> wav_bytes(const std::vector<float>& stereo) {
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
  return w;
}

// Plays one slot for at most kMaxSeconds (loops for kLoopSeconds) through
// the offline mixer; the peak level and the played sample's length in
// seconds come back beside the stereo frames.
std::vector<float> play_slot(LocalFileSystem* fs, uint32_t slot, const SoundPlayRequest& request, float* peak,
                             float* sample_seconds) {
  std::vector<float> wav, quantum(kFrame * 2);
  const SoundHandle h = snd_play_slot(slot, request);
  *sample_seconds = 0.0f;
  if (h && snd_instance_of(h) >= 0) {
    const SoundInstance& inst = g_snd_instances[snd_instance_of(h)];
    *sample_seconds = inst.duration;
  }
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
    for (float x : quantum) *peak = std::fmax(*peak, std::fabs(x));
    wav.insert(wav.end(), quantum.begin(), quantum.end());
  }
  // A sound longer than the check stops here, so the next slot is heard alone.
  if (h && snd_instance_of(h) >= 0) snd_release_instance(static_cast<uint32_t>(snd_instance_of(h)));
  for (int settle = 0; settle < 30 && snd_voices_in_use() > 0; ++settle) {
    snd_begin_operation_set();
    snd_update_instances(kDt);
    snd_update_voices();
    snd_commit_operation_set();
    mix_render(quantum.data(), kFrame);
  }
  return wav;
}

// How well a reversed render mirrors a forward one: the best normalised
// correlation of the left channels over shifts of up to 100 ms (each start
// waits a few frames for its first stream read), searched coarse then fine.
double mirror_match(const std::vector<float>& forward, const std::vector<float>& reversed) {
  const long n = static_cast<long>(std::min(forward.size(), reversed.size()) / 2);
  auto match_at = [&](long shift) {
    double xy = 0.0, xx = 0.0, yy = 0.0;
    // The middle of the stretch: both ends hold the mixer's ramps.
    for (long i = n / 10; i < n - n / 10; i += 8) {
      const long j = n - 1 - i + shift;
      if (j < 0 || j >= n) continue;
      const double x = forward[2 * static_cast<size_t>(i)], y = reversed[2 * static_cast<size_t>(j)];
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
  };
  const long reach = static_cast<long>(kRate / 10), coarse = 16;
  long best_shift = 0;
  double best = -1.0;
  for (long shift = -reach; shift <= reach; shift += coarse) {
    const double m = match_at(shift);
    if (m > best) best = m, best_shift = shift;
  }
  const long around = best_shift;
  for (long shift = around - coarse; shift <= around + coarse; ++shift) best = std::max(best, match_at(shift));
  return best;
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
  if (!sound_synth::parse_recipes(text, &recipes, &error, argv[1])) {
    std::fprintf(stderr, "sound_check: %s\n", error.c_str());
    return 1;
  }
  if (!sound_synth::compile(recipes, 2, 0, &files, &error)) {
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
  const std::vector<uint8_t>& stream = files["sounds_stream.bin"];
  const std::string serving = out_dir + "/sounds_stream.bin._playing";
  if (!tool_save_files("sound_check", {{serving, stream.data(), stream.size()}})) return 1;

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
    ::unlink(serving.c_str());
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
    snd_set_sample_stream(sample_of[i], "/host/sounds_stream.bin._playing", stream_offset, bytes);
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
    const SoundTableRow& t = kSoundTable[i];
    const int32_t ev = snd_event_for_definition(def.def, def.bytes, static_cast<uint8_t>(t.instance_limit > 255 ? 255 : t.instance_limit),
                                                t.voice_entries);
    snd_bind_slot(i, ev, slot_rows[i].gain, slot_rows[i].speed);
  }
  snd_alloc_event_slots();
  for (uint32_t g = 0; g < SND_GROUPS; ++g) g_snd_groups.gain[g] = 1.0f;

  int silent = 0, unmirrored = 0;
  // Every output, written together once all slots have played.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> wavs;
  for (uint32_t slot = 0; slot < kSoundTableRows; ++slot) {
    // Music that opens with silence (a lead before its first note) is heard
    // from shortly before its first sound.
    SoundPlayRequest request{};
    // One seed for both directions: a random pitch draws the same in each.
    request.seed = slot + 1u;
    bool reversible = false;
    for (const sound_synth::Definition& def : recipes.definitions) {
      if (def.name != slot_rows[slot].definition || def.sounds.size() != 1) continue;
      reversible = def.reversed;
      for (size_t i = 0; i < recipes.sounds.size(); ++i) {
        if (recipes.sounds[i].name != def.sounds[0] || recipes.sounds[i].song < 0) continue;
        const std::vector<int16_t> pcm = sound_synth::render_sound(recipes, i);
        size_t first = 0;
        while (first < pcm.size() && std::abs(pcm[first]) < 64) ++first;
        const float at = static_cast<float>(first) / static_cast<float>(recipes.sounds[i].rate) - 0.5f;
        if (at > 0.0f) request.start = at;
      }
    }
    float peak = 0.0f, seconds = 0.0f;
    const std::vector<float> wav = play_slot(fs, slot, request, &peak, &seconds);
    char name[40];
    std::snprintf(name, sizeof name, "/slot_%02u.wav", slot);
    wavs.emplace_back(out_dir + name, wav_bytes(wav));
    std::printf("slot %2u %-10s %6.2f s peak %.3f", slot, slot_rows[slot].definition.c_str(),
                wav.size() / 2.0 / kRate, static_cast<double>(peak));
    if (!(peak > 0.01f)) ++silent;
    // A definition with reversed copies: the same stretch played backwards
    // through the reversed sample must mirror the forward render.
    if (reversible && seconds > 0.0f) {
      SoundPlayRequest back{};
      back.flags = SND_INST_USE_REFERENCE;
      back.seed = request.seed;
      const float heard = static_cast<float>(wav.size() / 2) / kRate;
      back.start = seconds - (request.start + heard);
      float back_peak = 0.0f, back_seconds = 0.0f;
      const std::vector<float> rev = play_slot(fs, slot, back, &back_peak, &back_seconds);
      std::snprintf(name, sizeof name, "/slot_%02u_reversed.wav", slot);
      wavs.emplace_back(out_dir + name, wav_bytes(rev));
      const double match = mirror_match(wav, rev);
      std::printf("  reversed: mirror %.4f", match);
      if (!(match > 0.98)) ++unmirrored;
    }
    std::printf("\n");
  }
  snd_voices_shutdown();
  snd_engine_close();
  snd_stream_cache_close();
  fs_remove_mount(fs);
  fs->ops->shutdown(fs);
  fs->ops->destroy(fs, 1);
  ::unlink(serving.c_str());
  std::vector<ToolOutput> outputs{{out_dir + "/sounds_stream.bin", stream.data(), stream.size()}};
  for (const auto& [path, bytes] : wavs) outputs.push_back({path, bytes.data(), bytes.size()});
  const bool written = tool_save_files("sound_check", outputs);
  if (silent) std::fprintf(stderr, "sound_check: %d slots stayed silent\n", silent);
  if (unmirrored) std::fprintf(stderr, "sound_check: %d reversed renders do not mirror their forward ones\n", unmirrored);
  return silent || unmirrored || !written ? 1 : 0;
}
