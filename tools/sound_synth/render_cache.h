// Song renders kept between runs of the sound compiler, each under the hash
// of everything that makes it (the song's recipe with its charts' rows, the
// mix, the packet size and direction): a song left as it was is neither
// rendered nor encoded again. One file a render in the cache folder; a file
// that is damaged or of another recipe is rendered anew and replaced.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sound_synth/opus_packets.h"
#include "tools/sound_synth/song.h"

namespace sound_synth {

// The hash of a render: the song's recipe and what is made of it.
uint64_t render_key(const Song& song, const std::string& what, uint32_t packet_bytes, bool reversed);

struct CachedRender {
  std::vector<int16_t> pcm;
  PacketStream packets;  // empty for PCM renders
};

// False when the folder is "", the file is missing, damaged or of another key.
bool render_cache_load(const std::string& folder, const std::string& name, uint64_t key, CachedRender* out);
// The bytes of a kept render, and their file in the folder (best effort: a
// render that cannot be kept is made again next time).
std::vector<uint8_t> render_cache_bytes(uint64_t key, const CachedRender& render);
void render_cache_store(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes);

}  // namespace sound_synth
