/*
 * Draws the lane items as emitters, spheres and batched glowing quads. play_draw_lane_items first
 * replays the effects of hit items, then collects the visible ones into a scratch list and submits
 * their single effects. After that it writes one vertex range per batch and pushes a mesh command
 * for it, whose setup callback uploads the projection, camera axes and scale at draw time. Quads
 * stay in track units and reach the world through that projection, while effects are moved there
 * by their matrices. Ages and seeds come from the clock and the item, so effects are placed again
 * each frame.
 */
#include "play/draw/lane_items.h"

#include <algorithm>
#include <cmath>

#include "core/memory/arena.h"
#include "fx/particles/emitter_instance.h"
#include "fx/lanes/effects.h"
#include "fx/lanes/variants.h"
#include "fx/shapes/orbiters.h"
#include "fx/shapes/sphere_mesh.h"
#include "play/draw/layout.h"
#include "play/view.h"
#include "play/level/player_level.h"
#include "play/scoring/power_tint_state.h"
#include "play/song/section_schedule.h"
#include "play/song/play.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/lifecycle.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/layer_passes.h"
#include "render/draw/quads.h"
#include "render/draw/records.h"
#include "render/draw/vertex_colour.h"
#include "render/view/cameras.h"
#include "render/view/records.h"

// Every batch draws through the general pack's effect-sprite pair (world
// quads of vertex format 16, texture times vertex colour); the texture is
// the one each batch names.
const LaneItemBatchDesc kLaneItemBatches[kItemBatches] = {
    {128, 0x20914, 229, 1, 1.0f},
    {127, 0x20914, 216, 2, 2.3333333f},
    {125, 0x20914, 253, 3, 13.763333f},
    {126, 0x20914, 257, 1, kLaneItemRingSize},
    {127, 0x24114, 216, 1, 5.0f},
};
// Each row holds half the width, the length, a quarter of the texture's u span, and half its v
// span about the middle. The first band thus covers u 0 to 1 and v 0.25 to 0.75.
const float kLaneItemBands[3][4] = {
    {0.6666667f, 10.0f, 0.25f, 0.25f},
    {0.43f, 13.333333f, 0.09f, 0.125f},
    {0.43f, 12.0f, 0.11f, 0.11f},
};
const float kLaneItemSpinnerSizes[2] = {2.3333333f, 1.6666666f};
// Radians per second; the opposite signs turn the two spinners against each other.
const float kLaneItemSpinnerRates[2] = {5.0090947f, -2.984513f};

namespace {

constexpr uint32_t kItemStyleBase = 0x41c8000;  // pack 1, effect-sprite pair, vertex format 16
constexpr uint32_t kItemEmitterLayer = kLaneEmitterLayer;
constexpr float kItemPassedBurstSeconds = 0.5f;
constexpr float kItemHitFlashExtra = 0.05f;
constexpr float kItemBurstExtra = 0.25f;
constexpr float kItemBurstDelay = 0.2f;
constexpr uint32_t kSpineRegister = 28, kScaleRegister = 31, kFlashSizeRegister = 32;

// One step of a linear congruential generator, wrapping at 32 bits. It derives further seeds from
// an item's seed, the same ones in every frame.
uint32_t lid_step(uint32_t size) { return size * 1664525u + 1013904223u; }

// The ARGB word with every channel scaled by `alpha` (the batches add).
uint32_t lid_fade(uint32_t colour, float alpha) {
  // Half of 0xff gives 0x80: 127.5 plus the rounding 0.5. The clamp keeps a channel from running
  // into its neighbour.
  const float a = std::clamp(alpha, 0.0f, 1.0f);
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8)
    out |= uint32_t(float((colour >> shift) & 0xff) * a + 0.5f) << shift;
  return out;
}

uint32_t lid_uv(float u_coord, float value) {
  // Signed 16-bit normalised, so 1.0 becomes 32767 and values beyond 1 are cut off. The step
  // through uint16_t stops a negative u from filling the upper half, where v sits.
  auto q = [](float x_value) { return uint32_t(uint16_t(int16_t(std::clamp(x_value, -1.0f, 1.0f) * 32767.0f))); };
  return q(u_coord) | q(value) << 16;
}

const LaneColourRecord& lid_colours(int32_t lane) {
  const int32_t k = std::clamp(play_lane_colour_index(lane, kColourLaneItems), 0, kLaneCopies - 1);
  return g_lane_colour_records[k];
}

// Clamped, so that the result can index the colour sets and variants directly.
int32_t lid_colour_index(int32_t lane) {
  return std::clamp(play_lane_colour_index(lane, kColourLaneItems), 0, kLaneCopies - 1);
}

// A quad of corners centre ± a ± b, texture rectangle (u0, v0)-(u1, v1),
// in the 0xAARRGGBB `argb`.
WorldQuadVertex* lid_quad(WorldQuadVertex* vertex, const Vec4& vec, const Vec4& first, const Vec4& second, uint32_t argb, float u0,
                          float v0, float u1, float v1) {
  const uint32_t colour = gfx_argb_to_vertex_colour(argb);
  auto corner = [&](float sa, float sb, float u_coord, float value) {
    return WorldQuadVertex{vec.x + sa * first.x + sb * second.x, vec.y + sa * first.y + sb * second.y, vec.z + sa * first.z + sb * second.z,
                           lid_uv(u_coord, value), colour};
  };
  // The corners go round the quad, and v0 lies on the side of +second. Both triangles share the
  // diagonal p0 to p2; the returned pointer is six vertices on.
  const WorldQuadVertex p0 = corner(-1, -1, u0, v1), p1 = corner(1, -1, u1, v1);
  const WorldQuadVertex p2 = corner(1, 1, u1, v0), p3 = corner(-1, 1, u0, v0);
  vertex[0] = p0, vertex[1] = p1, vertex[2] = p2, vertex[3] = p0, vertex[4] = p2, vertex[5] = p3;
  return vertex + 6;
}

Vec4 lid_scaled(const Vec4& vec, float factor) { return Vec4{vec.x * factor, vec.y * factor, vec.z * factor, 0}; }

// The right and up axes turned by `angle` in their own plane.
void lid_turned(const LaneItemQuadFrame& frame, float angle, float size, Vec4* first, Vec4* second) {
  // A quarter turn makes first the up axis and second the negated right axis, each times size. The
  // two stay perpendicular as long as the frame's axes are.
  const float c = std::cos(angle), s = std::sin(angle);
  *first = Vec4{(c * frame.right.x + s * frame.up.x) * size, (c * frame.right.y + s * frame.up.y) * size,
            (c * frame.right.z + s * frame.up.z) * size, 0};
  *second = Vec4{(c * frame.up.x - s * frame.right.x) * size, (c * frame.up.y - s * frame.right.y) * size,
            (c * frame.up.z - s * frame.right.z) * size, 0};
}

void lid_upload_common(float scale) {
  const ViewRecord* v = gfx_current_view();
  if (!v || !gfx_dev()) return;
  // The quads are written in track units: the track's place in the world
  // goes into the projection, the camera's axes come in track units.
  const Mat44 track_vp = cam_track_view_projection(v->view_projection);
  const Mat34 c = cam_camera_in_track(v->camera);
  gpu_set_vs_constants(gfx_dev(), 0, &track_vp.r[0].x, 4);
  // The first two columns of the camera matrix are its right and up axes, each padded to a full
  // register.
  const float axes[8] = {c.r[0].x, c.r[1].x, c.r[2].x, 0, c.r[0].y, c.r[1].y, c.r[2].y, 0};
  gpu_set_vs_constants(gfx_dev(), kSpineRegister, axes, 2);
  const float s[4] = {scale, scale, scale, scale};
  gpu_set_vs_constants(gfx_dev(), kScaleRegister, s, 1);
}

// Sets only a position, so the emitter keeps the track's orientation. A spawn that yields no
// instance is skipped.
void lid_spawn(const EmitterDesc* desc, const Vec4& at, uint32_t seed, double time) {
  Mat34 m;
  mat34_identity(&m);
  m.r[0].w = at.x, m.r[1].w = at.y, m.r[2].w = at.z;
  if (EmitterInstance* e = fx_spawn_emitter(cam_track_to_world(m), desc, seed, time)) fx_submit_emitter(e, kItemEmitterLayer);
}

}  // namespace

Vec4 play_lane_item_point(int32_t player, float row_offset, int32_t lane) {
  const Vec4 p = play_row_lane_to_screen(player, row_offset, row_offset, float(lane), float(lane));
  return Vec4{p.x, p.y, 0.0f, 1.0f};
}

// Returns the number of vertices written, which may be less than the capacity. The draws' items
// must still be alive, as they are read through their pointers.
uint32_t play_write_lane_item_quads(int32_t batch, const LaneItemDraw* draws, int32_t count,
                                    const LaneItemQuadFrame& frame, WorldQuadVertex* out, uint32_t capacity) {
  if (batch < 0 || batch >= kItemBatches || !out) return 0;
  const LaneItemBatchDesc& desc = kLaneItemBatches[batch];
  WorldQuadVertex* o = out;
  const float r = frame.rows_per_second > 0.0f ? frame.rows_per_second : 1.0f;
  for (int32_t i = 0; i < count; ++i) {
    const LaneItemDraw& d = draws[i];
    const LaneItem& item = *d.item;
    // Only passed items flash, which is why the caller sizes this batch by its count of passed
    // items.
    if (batch == kItemBatchFlashes && !d.frozen) continue;
    // Checked for the whole item at once, so that no item is left with part of its quads.
    if (uint32_t(o - out) + 6u * uint32_t(desc.quads_per_item) > capacity) break;
    const Vec4 p = play_lane_item_point(frame.player, d.row_offset, item.lane);
    const LaneColourRecord& colours = lid_colours(item.lane);
    switch (batch) {
      case kItemBatchCore:
        o = lid_quad(o, p, frame.right, frame.up, lid_fade(colours.entries[0].colour, d.alpha), 0, 0, 1, 1);
        break;
      case kItemBatchSpinners: {
        // Seconds until the item's end, so the spinners wind down to angle 0 there and then rest.
        // 4 rows left at 8 rows a second give 0.5 s, hence about 2.5 and -1.49 radians.
        const float left = std::max(item.end - frame.display_row, 0.0f) / r;
        for (int k = 0; k < 2; ++k) {
          Vec4 a, b;
          lid_turned(frame, kLaneItemSpinnerRates[k] * left, kLaneItemSpinnerSizes[k] * d.alpha, &a, &b);
          o = lid_quad(o, p, a, b, lid_fade(colours.entries[1 + k].colour, d.alpha), 0, 0, 1, 1);
        }
        break;
      }
      case kItemBatchBands: {
        // Behind the item along its lane, the way it came.
        const Vec4 q = play_lane_item_point(frame.player, d.row_offset + 1.0f, item.lane);
        Vec4 dir{q.x - p.x, q.y - p.y, 0, 0};
        const float l = std::sqrt(dir.x * dir.x + dir.y * dir.y);
        // Where both points fall together there is no direction to take, so the x axis stands in.
        dir = l > 0.0f ? Vec4{dir.x / l, dir.y / l, 0, 0} : Vec4{1, 0, 0, 0};
        const Vec4 across{-dir.y, dir.x, 0, 0};
        for (int k = 0; k < 3; ++k) {
          const float* band = kLaneItemBands[k];
          const float half = band[1] * 0.5f;
          // Centred half a length away, so the band begins at the item: the first, 10 long, has
          // its centre 5 units off.
          const Vec4 c{p.x + dir.x * half, p.y + dir.y * half, p.z, 0};
          o = lid_quad(o, c, lid_scaled(dir, half), lid_scaled(across, band[0] * d.alpha),
                       lid_fade(colours.entries[3 + k].colour, d.alpha), 0.0f, 0.5f - band[3], band[2] * 4.0f,
                       0.5f + band[3]);
        }
        break;
      }
      case kItemBatchRing:
        o = lid_quad(o, p, lid_scaled(frame.right, kLaneItemRingSize * d.alpha), lid_scaled(frame.up, kLaneItemRingSize * d.alpha),
                     lid_fade(colours.entries[6].colour, d.alpha), 0, 0, 1, 1);
        break;
      case kItemBatchFlashes: {
        // Fades over the half second the passed item lingers.
        const float q = std::clamp((frame.display_row - item.end) / (kLaneItemPassedLingerSeconds * r), 0.0f, 1.0f);
        // Halved because lid_quad takes the distance from centre to edge.
        const float size = kLaneItemFlashSize * 0.5f;
        o = lid_quad(o, p, lid_scaled(frame.right, size), lid_scaled(frame.up, size),
                     lid_fade(colours.entries[7].colour, 1.0f - q), 0, 0, 1, 1);
        break;
      }
      default: break;
    }
  }
  return uint32_t(o - out);
}

// The user data is the float record filled in play_draw_lane_items; its first value is the batch's
// scale.
void play_lane_item_batch_setup(const ShaderPair*, uint32_t, uint32_t, void* user) {
  lid_upload_common(user ? *static_cast<const float*>(user) : 1.0f);
}

// Needs a record of two floats: the scale, then the flash size. The common constants go up first,
// and the flash adds its size.
void play_lane_item_flash_setup(const ShaderPair*, uint32_t, uint32_t, void* user) {
  const float* values = static_cast<const float*>(user);
  lid_upload_common(values ? values[0] : 1.0f);
  if (!gfx_dev() || !gfx_current_view()) return;
  const float size = values ? values[1] : kLaneItemFlashSize;
  const float s[4] = {size, size, size, size};
  gpu_set_vs_constants(gfx_dev(), kFlashSizeRegister, s, 1);
}

void play_draw_lane_item_hit(const LaneItem* item, DrawLayer*, float song_rows, float seconds_per_row,
                             int32_t player) {
  // Seconds since the hit, from the row recorded when it was scored.
  const float a = (song_rows - item->scored.time) * seconds_per_row;
  const LaneColourSet& set = g_lane_colour_sets[lid_colour_index(item->lane)];
  const EmitterDesc& flash = set.emitters[0];
  const EmitterDesc& burst_a = set.emitters[1];
  const EmitterDesc& burst_b = set.emitters[2];
  const float c1 = flash.max_life + kItemHitFlashExtra;
  const float f1 = burst_a.max_life + kItemBurstExtra;
  const float f2 = burst_b.max_life + kItemBurstExtra;
  // The negated test drops hits that lie ahead of the song, as after going back, and NaN as well.
  if (!(a >= 0.0f) || a > std::max(c1, f1)) return;
  // Holds the effect where the item was when hit: an item at row 100 hit at row 99.5 bursts half a
  // row ahead.
  const Vec4 at = play_lane_item_point(player, item->time - item->scored.time, item->lane);
  const uint32_t s1 = lid_step(item->seed);
  if (a < c1) lid_spawn(&flash, at, s1, double(a));
  // The bursts start 0.2 s after the flash and count their age from there: 0.5 s after the hit
  // they are 0.3 s old.
  if (a < kItemBurstDelay) return;
  const uint32_t s2 = lid_step(s1);
  // Each burst is gated by the other's life span.
  if (a < f1) lid_spawn(&burst_b, at, s2, double(a - kItemBurstDelay));
  if (a < f2) lid_spawn(&burst_a, at, lid_step(s2), double(a - kItemBurstDelay));
}

void play_draw_lane_items(const LaneItemList* list, uint32_t layer, float rows_per_second) {
  if (!list || list->count <= 0 || !g_gfx_layers || layer >= kDrawLayers) return;
  DrawLayer* target = &g_gfx_layers[layer];
  const int32_t player = list->owner ? list->owner->player : 0;
  const float t = g_play.clock.now.rows;
  const float spr = rows_per_second > 0.0f ? 1.0f / rows_per_second : 0.0f;
  // A quarter row behind the display row; collecting, the spinners and the flash fade all use this
  // value.
  const float d = play_display_row(g_play.clock.now).x - 0.25f;
  // Runs before the option check below, so the hit effects still show when that option hides the
  // items.
  for (int32_t i = 0; i < list->count; ++i)
    if (list->items[i].scored.type == kEventLaneItemHit)
      play_draw_lane_item_hit(&list->items[i], g_gfx_layers, t, spr, player);
  if (play_visual_option_enabled(6)) return;
  // Covers the draw list, needed only during this call. What the commands use later, the vertices
  // and the scale record, is allocated from the renderer instead.
  ArenaScope scope;
  auto* draws = static_cast<LaneItemDraw*>(arena_alloc(sizeof(LaneItemDraw) * size_t(list->count), 8));
  if (!draws) return;
  // Each batch's vertex count must fit its 16-bit element count.
  const int32_t n = play_collect_lane_item_draws(list, d, t, rows_per_second, draws, std::min(list->count, kLaneItemDrawsMax));
  if (n <= 0) return;
  const ViewRecord* view = gfx_current_view();
  // Without a view the quads fall back to the track's own x and y axes.
  LaneItemQuadFrame frame{Vec4{1, 0, 0, 0}, Vec4{0, 1, 0, 0}, d, t, rows_per_second, player};
  if (view) {
    const Mat34 c = cam_camera_in_track(view->camera);
    frame.right = Vec4{c.r[0].x, c.r[1].x, c.r[2].x, 0};
    frame.up = Vec4{c.r[0].y, c.r[1].y, c.r[2].y, 0};
  }
  const float power = play_power_tint();
  const PlayView play_state = play_view();
  int32_t passed = 0;
  for (int32_t i = 0; i < n; ++i) {
    const LaneItemDraw& draw = draws[i];
    const LaneItem& item = *draw.item;
    const Vec4 p = play_lane_item_point(player, draw.row_offset, item.lane);
    const int32_t k = lid_colour_index(item.lane);
    if (item.pickup_armed && item.state != kLaneItemHit)
      fx_draw_object_sprites(cam_track_point_to_world(p), g_gfx_layers, item.lane, item.seed, &g_lane_item_orbiters, draw.alpha,
                             g_play.clock.song_seconds, play_state);
    // The factor is 2^-31: a seed of 0 gives -1 and a sphere scale of 0.14, and a seed of 2^31
    // gives 0 and 0.57.
    const float pulse = float(item.flicker_seed) * 4.656613e-10f - 1.0f;
    const float s = 0.43f * pulse + 0.57f;
    Mat34 m;
    mat34_identity(&m);
    m.r[0].x = m.r[1].y = m.r[2].z = s;
    m.r[0].w = p.x, m.r[1].w = p.y, m.r[2].w = p.z;
    fx_draw_sphere_at(&g_item_sphere, g_gfx_layers, cam_track_to_world(m));
    if (draw.frozen) {
      ++passed;
      // A passed item plays its own variant for half a second, aged from its end rather than by
      // the song clock.
      const float since = (d - item.end) * spr;
      if (since < kItemPassedBurstSeconds) lid_spawn(&g_lane_item_variants[k][1], p, item.seed, double(since));
    } else {
      lid_spawn(&g_lane_item_variants[k][0], p, item.seed, double(g_play.clock.song_seconds));
      // Added on top of the running variant while the power tint is on, with a stepped seed so
      // that it does not repeat that one's pattern.
      if (power > 0.0f) lid_spawn(&g_lane_item_variants[k][2], p, lid_step(item.seed), double(g_play.clock.song_seconds));
    }
  }
  if (!g_gfx_dynamic.vertices) return;
  Mat34 identity, box = {};
  mat34_identity(&identity);
  // Bounds this large keep the batch from being culled, as one command holds items from across the
  // playfield.
  box.r[0].x = box.r[1].y = box.r[2].z = 1e30f;
  for (int32_t b = 0; b < kItemBatches; ++b) {
    const LaneItemBatchDesc& desc = kLaneItemBatches[b];
    const int32_t items = b == kItemBatchFlashes ? passed : n;
    if (items <= 0) continue;
    // Six vertices a quad: 10 items in the bands batch, at 3 quads each, need 180.
    const uint32_t room = 6u * uint32_t(desc.quads_per_item) * uint32_t(items);
    const uint32_t bytes = room * uint32_t(sizeof(WorldQuadVertex));
    const DynamicRange range = gfx_alloc_vertices(bytes);
    auto* out = static_cast<WorldQuadVertex*>(gfx_lock_dynamic_vertices(DynamicRange{range.offset, bytes}));
    if (!out) return;
    const uint32_t written = play_write_lane_item_quads(b, draws, n, frame, out, room);
    // Unlocked before any further return, so that the buffer is never left locked.
    gfx_unlock_dynamic_vertices();
    // The callback reads these values when the command is drawn, after this function's locals are
    // gone, so they live in a draw record.
    auto* user = static_cast<float*>(gfx_alloc_draw_record(2 * sizeof(float), 4));
    if (!user || !written) return;
    // Power widens the spinners by up to a quarter at a tint of 1; the other batches keep their
    // scale.
    user[0] = b == kItemBatchSpinners ? desc.scale * (1.0f + 0.25f * power) : desc.scale;
    user[1] = kLaneItemFlashSize;
    DrawCallTriples calls = {};
    calls.begin_user_data = user;
    calls.begin = b == kItemBatchFlashes ? play_lane_item_flash_setup : play_lane_item_batch_setup;
    const uint32_t state = b == kItemBatchCore && power > 0.0f ? kLaneItemCorePowerState : desc.state_word;
    MeshCommandRecord* rec = gfx_push_mesh_command(&target->lists[GFX_CLASS_MESH_COMMANDS], desc.order, identity, box,
                                                   Vec4{0, 0, 0, 1e30f}, DrawStateWords{state, kItemStyleBase | desc.texture},
                                                   nullptr, written * uint32_t(sizeof(WorldQuadVertex)), nullptr,
                                                   uint16_t(written), calls);
    // The push was given no vertex pointer, so the command is aimed here at the range just
    // written.
    if (rec) rec->command.vertices.offset = range.offset;
  }
}
