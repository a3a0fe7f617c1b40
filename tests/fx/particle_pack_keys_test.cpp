// The particle shader pack's own keys against the effect presets: every
// preset's key and reduced key has a pair, directly or through the particle
// system's fallback keys.
#include <gtest/gtest.h>

#include "core/arena.h"
#include "fx/emitter_compile.h"
#include "fx/preset_names.h"
#include "fx/presets.h"
#include "render/particle_shaders.h"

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

}  // namespace
