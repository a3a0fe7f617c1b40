// The particle shader pack's own keys against the effect presets: every
// preset's key and reduced key has a pair, directly or through the particle
// system's fallback keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "core/memory/arena.h"
#include "fx/particles/emitter_compile.h"
#include "fx/preset_names.h"
#include "fx/particles/presets.h"
#include "render/shaders/particle.h"

namespace {

TEST(ParticlePackKeys, EveryPresetHasAPairForItsKeyAndReducedKey) {
  ArenaScope arena;
  gfx_set_particle_shader_keys(nullptr, 0);  // the pack's own keys
  fx_link_catalogue_presets();
  fx_run_preset_list();
  for (const FxPresetName& p : kFxPresetNames) {
    uint32_t texture = p.record->texture_word & 0x7FF;
    const PermutationKey k = fx_build_particle_key(&texture, *p.record);
    const PermutationKey r = fx_reduced_key(k);
    EXPECT_LT(fx_choose_particle_shader(k.low, k.high), kNoParticleShader)
        << p.name << std::hex << " key " << k.high << " " << k.low;
    EXPECT_LT(fx_choose_particle_shader(r.low, r.high), kNoParticleShader)
        << p.name << std::hex << " reduced " << r.high << " " << r.low;
    EXPECT_LT(p.record->draw_slot, kNoParticleShader) << p.name;
    EXPECT_LT(p.record->draw_slot_reduced, kNoParticleShader) << p.name;
  }
}

// The id of a pair added for a key: FNV-1a of the family's name and the key.
uint32_t added_pair_id(uint64_t key) {
  uint32_t h = 2166136261u;
  const auto mix = [&h](uint8_t second) { h = (h ^ second) * 16777619u; };
  for (const char* c = "VSPar"; *c; ++c) mix(uint8_t(*c));
  for (int i = 0; i < 8; ++i) mix(uint8_t(key >> (8 * i)));
  return h;
}

// Every key a preset compiles to (full and reduced) is one of the pack's
// own, so no preset draws with the broad fallback shaders. A failure lists
// the pair lines content/shaders/vspar/family.txt lacks.
TEST(ParticlePackKeys, EveryPresetKeyIsThePacksOwn) {
  ArenaScope arena;
  gfx_set_particle_shader_keys(nullptr, 0);
  fx_link_catalogue_presets();
  fx_run_preset_list();
  std::set<uint64_t> listed;
  std::string lines;
  for (const FxPresetName& p : kFxPresetNames) {
    uint32_t texture = p.record->texture_word & 0x7FF;
    const PermutationKey k = fx_build_particle_key(&texture, *p.record);
    for (const PermutationKey& key : {k, fx_reduced_key(k)}) {
      if (gfx_particle_shader_index(key.low, key.high) >= 0) continue;
      const uint64_t both = uint64_t(key.high) << 32 | key.low;
      if (!listed.insert(both).second) continue;
      char line[96];
      std::snprintf(line, sizeof line, "pair 0x%08x 0x%08x 0x%08x  # %s\n", added_pair_id(both), key.low, key.high,
                    p.name);
      lines += line;
    }
  }
  EXPECT_TRUE(lines.empty()) << listed.size() << " preset keys have no pair of their own:\n" << lines;
}

// Keys no stored key equals fall back to broad keys; the pack holds every
// one of them (kind 4 is always wide), so that an emitter of any key draws.
TEST(ParticlePackKeys, EveryFallbackKeyHasAPair) {
  gfx_set_particle_shader_keys(nullptr, 0);
  for (uint32_t kind = 0; kind < 5; ++kind)
    for (uint32_t model = 0; model < 4; ++model)
      for (uint32_t stretch = 0; stretch < 3; ++stretch)
        for (uint32_t quads = 0; quads < 2; ++quads)
          for (uint32_t extra = 0; extra < 2; ++extra) {
            if (stretch && !quads) continue;  // a stretched key always keys quads
            // Bit 15 widens kinds 3 and 4 and adds factor bits to the others.
            const uint32_t low = kind << 8 | model << 4 | quads << 2 | extra << 15;
            const uint32_t high = stretch << 3 | 0x40000000u;  // gamma: no key of the pack
            ASSERT_EQ(gfx_particle_shader_index(low, high), -1);
            EXPECT_LT(fx_choose_particle_shader(low, high), kNoParticleShader)
                << kind << " " << model << " " << stretch << " " << quads << " " << extra;
          }
}

}  // namespace
