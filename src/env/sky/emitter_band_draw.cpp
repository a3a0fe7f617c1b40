// The emitter band's share of the environment draw class: every live item
// on its orbit, faded by its height above the band plane and sorted into its
// point pass; each drawn item also glints.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/memory/arena.h"
#include "core/math/random.h"
#include "env/sky/cloud_band_draw.h"
#include "env/sky/emitter_band.h"
#include "fx/particles/emitter_instance.h"
#include "render/draw/layer_passes.h"
#include "render/draw/vertex_colour.h"
#include "render/view/records.h"

namespace {

// XORed into an item's seed before it goes to the effect, so the two seeds differ while the
// effect's still follows from the item.
constexpr uint32_t kBandEmitterSeedMix = 0x72a479f2u;

// The finished points of one draw, sorted by pass. emitter_cull fills it in scratch memory and the
// two write functions below read it, so it must last until both have run.
struct BandParticleState {
  EnvPointVertex* lists[kEnvPointPasses];
  uint32_t counts[kEnvPointPasses];
};

// The command carries the address of the band's header, so the cast holds only while header is the
// first member of EmitterBand.
const EmitterBand* emitter_of(const EnvDrawCommand* command) {
  return reinterpret_cast<const EmitterBand*>(command->data);
}

// Does the per-item work once and leaves lists and counts for the writers. It returns false when
// there is nothing to draw or the lists would not fit in the arena.
bool emitter_cull(const EnvDrawCommand* command, EnvPassTotals* totals, EnvPassFrame* frame, void** state) {
  const EmitterBand* band = emitter_of(command);
  const ViewRecord* view = gfx_current_view();
  if (!band || !band->ring.items || !view) return false;
  uint32_t live = band->ring.count;
  // Each pass gets room for all live items, since they could all share one pass. The sum is made
  // in 64 bits so a large ring cannot wrap it.
  uint64_t bytes = sizeof(BandParticleState) + uint64_t(live) * kEnvPointPasses * sizeof(EnvPointVertex) + 128;
  if (live == 0 || bytes >= arena_free_bytes()) return false;
  auto* ps = arena_scratch_array<BandParticleState>(1);
  for (uint32_t p = 0; p < kEnvPointPasses; p++) {
    ps->lists[p] = arena_scratch_array<EnvPointVertex>(live);
    ps->counts[p] = 0;
  }
  const BandShape& shape = band->shape.band;
  const EnvMaterial& m = band->settings->material;
  float s = env_band_scale(command->band);
  float size_base = m.size_low, size_scale = (m.size_high - m.size_low) * 0x1p-32f;
  uint32_t time_bits;
  // The bits of the time join the seed, so the random part of the sizes changes as time moves, yet
  // drawing the same moment again gives the same sizes.
  std::memcpy(&time_bits, &band->time, 4);
  RandState rs;
  rand_seed_taus88(band->seed ^ time_bits, &rs);
  Vec4 plane = env_band_plane(command->band, shape, command->normal);
  PlaneGroup planes[2];
  env_band_local_planes(*view, command->band, plane, planes);
  float t = band->time;
  // The ring may hold items not yet born or already dead; env_band_item_at refuses them.
  for (uint32_t k = 0; k < live; k++) {
    const BandItem& item = band->ring.items[(band->ring.head + k) & band->ring.mask];
    Vec4 local;
    float u;
    if (!env_band_item_at(item, t, &local, &u)) continue;
    // Drawn before the plane test so that items out of view use up a word too. Otherwise turning
    // the camera would change the sizes of those still in view.
    uint32_t w = rand_next(&rs);
    // The planes were brought into band space, so this tests the local position and skips the
    // transform for items out of view.
    if (!env_inside_planes(planes, local, item.size)) continue;
    Vec4 world = mat34_transform_point(command->band, local);
    float h = vec4_dot3(world, plane) + plane.w;
    float fade = env_band_fade(shape, command->curve, h, 1.0f);
    // The fade shrinks the point and leaves its colour alone. With growth 0.5 an item at share 0.4
    // is 1.2 times its starting size.
    float size = fade * (1.0f + u * band->settings->growth) * s * (float(w) * size_scale + size_base + item.size);
    uint32_t pass = item.pass & 3u;
    ps->lists[pass][ps->counts[pass]++] =
        EnvPointVertex{world.x, world.y, world.z, size, gfx_argb_to_vertex_colour(item.colour)};
  }
  *totals = EnvPassTotals{};
  for (uint32_t p = 0; p < kEnvPointPasses; p++) {
    totals->points[p] = ps->counts[p];
    totals->glints += ps->counts[p];
  }
  // The points are already in world space, so both matrices stay identity.
  mat34_identity(&frame->point_world);
  frame->size_factor = 1.0f;
  mat34_identity(&frame->glint_world);
  *state = ps;
  return totals->glints > 0;
}

// Copies no more than the budget and returns the number written, which can be less than the total
// cull reported.
uint32_t emitter_write_points(const EnvDrawCommand*, void* state, uint32_t pass, EnvPointVertex* out,
                              uint32_t budget) {
  const auto* ps = static_cast<const BandParticleState*>(state);
  uint32_t n = std::min(ps->counts[pass], budget);
  std::memcpy(out, ps->lists[pass], sizeof(EnvPointVertex) * n);
  return n;
}

// Walks the passes in order under one shared budget, so a short budget cuts the later passes
// first.
uint32_t emitter_glint_points(const EnvDrawCommand*, void* state, EnvGlintPoint* out, uint32_t budget) {
  const auto* ps = static_cast<const BandParticleState*>(state);
  uint32_t written = 0;
  for (uint32_t p = 0; p < kEnvPointPasses; p++)
    for (uint32_t i = 0; i < ps->counts[p] && written < budget; i++) {
      const EnvPointVertex& v = ps->lists[p][i];
      out[written++] = EnvGlintPoint{v.x, v.y, v.z, v.size, gfx_argb_to_vertex_colour(v.colour)};
    }
  return written;
}

const EnvPassGeometry kEmitterPassGeometry = {emitter_cull, emitter_write_points, emitter_glint_points};

}  // namespace

const EnvPassGeometry* env_emitter_band_pass_geometry() { return &kEmitterPassGeometry; }

// The slots must match the sort_bits that a band's header is given at its start, as
// env_start_emitter_band does with kEnvSlotEmitterBands.
void env_install_band_geometries() {
  env_set_slot_geometry(kEnvSlotCloudBands, env_cloud_band_pass_geometry());
  env_set_slot_geometry(kEnvSlotEmitterBands, env_emitter_band_pass_geometry());
}

// Spawns the band's effect at each live item, with no view test and no height fade. Returns how
// many were submitted.
uint32_t env_emit_band_items(const EmitterBand& band, const Mat34& sky, uint32_t layer, uint8_t order) {
  if (!band.effect || !band.ring.items) return 0;
  Mat34 matrix;
  mat34_mul(sky, band.shape.band.frame, &matrix);
  uint32_t submitted = 0;
  for (uint32_t k = 0; k < band.ring.count; k++) {
    const BandItem& item = band.ring.items[(band.ring.head + k) & band.ring.mask];
    Vec4 local;
    float u;
    if (!env_band_item_at(item, band.time, &local, &u)) continue;
    Vec4 at = mat34_transform_point(matrix, local);
    // Keeps the band's turn and scale and replaces only the translation, held in the w of each
    // row.
    Mat34 transform = matrix;
    transform.r[0].w = at.x;
    transform.r[1].w = at.y;
    transform.r[2].w = at.z;
    // The last argument is the item's age, so the effect matches an item that was born before this
    // call.
    EmitterInstance* instance = fx_spawn_emitter(transform, band.effect, item.seed ^ kBandEmitterSeedMix,
                                                 double(band.time - item.birth));
    // A failed spawn ends the loop; the emitters already submitted stay.
    if (!instance) break;
    instance->header.order = order;
    fx_submit_emitter(instance, layer);
    submitted++;
  }
  return submitted;
}

// Only queues a command. The items are read later through the header, so the band must stay in
// place until the layer is drawn.
bool env_draw_emitter_band(const Mat34& sky, const Vec4& curve, const Vec4& normal, EmitterBand* band,
                           DrawLayer* layer, uint8_t sort_byte) {
  if (!band || !band->ring.items) return false;
  Mat34 matrix;
  mat34_mul(sky, band->shape.band.frame, &matrix);
  EnvDrawCommand* command =
      env_queue_draw_command(layer, sort_byte, env_band_bounds(matrix, band->shape.band.cull_radius), &band->header);
  if (!command) return false;
  command->band = matrix;
  command->curve = curve;
  command->normal = normal;
  command->time = band->time;
  command->brightness = 1.0f;
  return true;
}
