/*
 * Binds the five particle batch kinds to their functions in one table and drives the calls that
 * concern them all. Start-up runs the init column; reset and forget instead name the three classes
 * directly, so a kind with a new class has to be added there too. A created kind record becomes a
 * drawable instance through fx_make_kind_instance.
 */
#include "fx/particles/batch_kinds.h"

#include "fx/particles/system.h"
#include "fx/particles/point_clouds.h"
#include "fx/shapes/rings.h"
#include "fx/scene/emitter_groups.h"

namespace {

void create_point_groups(uint32_t, KindRecord* record, uint32_t) { fx_build_point_groups(record); }
void create_scene_emitters(uint32_t, KindRecord* record, uint32_t seed) { fx_seed_scene_emitters(record, seed); }
void create_ring_groups(uint32_t, KindRecord* record, uint32_t) { fx_build_ring_groups(record); }

}  // namespace

// clang-format off
const ParticleBatchKind kParticleBatchKinds[kParticleBatchKindCount] = {
    {fx_init_point_class,     fx_reserve_kind_scratch,   create_point_groups,   fx_draw_point_cloud,    nullptr},
    {fx_init_point_class,     fx_reserve_kind_scratch,   create_point_groups,   fx_draw_facing_points,  nullptr},
    {fx_init_point_class,     fx_reserve_kind_scratch,   create_point_groups,   fx_draw_flicker_points, nullptr},
    {fx_init_particle_system, fx_reserve_scene_emitters, create_scene_emitters, fx_draw_scene_emitters, nullptr},
    {fx_init_ring_class,      fx_reserve_kind_scratch,   create_ring_groups,    fx_draw_rings,          fx_release_ring_buffer},
};
// clang-format on

bool fx_init_batch_kinds() {
  bool ok = true;
  // The init call stands before ok so that one failure does not short-circuit the later kinds; the
  // point class, shared by three rows, is initialised three times.
  for (const ParticleBatchKind& k : kParticleBatchKinds) ok = k.init() && ok;
  return ok;
}

void fx_reset_batch_kinds() {
  fx_release_particle_system();
  fx_forget_point_class();
  fx_forget_ring_class();
}

void fx_forget_batch_kinds() {
  fx_forget_particle_system();
  fx_forget_point_class();
  fx_forget_ring_class();
}

BatchKindInstance fx_make_kind_instance(uint32_t kind, const KindRecord& record, uint32_t seed) {
  BatchKindInstance out = {};
  out.kind = uint8_t(kind);
  // Clamped because the field has 16 bits: 70000 groups give 65535, where a bare cast would wrap
  // to 4464.
  out.group_count = uint16_t(record.count > 0xffff ? 0xffff : record.count);
  out.node_word_total = record.node_word_total;
  out.kind_word = record.kind_word;
  out.groups = record.storage;
  out.node_words = record.node_words;
  out.seed = seed;
  return out;
}
