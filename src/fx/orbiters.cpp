/*
 * Draws sprites that circle a point, each orbiter trailing a ribbon arc behind its head. Nothing
 * is kept between frames: the random quantities are drawn again from the seed on each call and
 * only T moves the result, so a caller passes the same seed to keep the same orbits. Styles begin
 * as pairs of range ends, and fx_compile_range_record must run on a style before it is drawn,
 * because the ranges that the draw samples start at zero. The draw then picks a plane for each
 * orbiter, sends its ribbon through fx_draw_orbit_ribbon and places its sprites at the ribbon's
 * head.
 */
#include "fx/orbiters.h"

#include <cmath>

#include "core/arena.h"
#include "core/math_scalar.h"
#include "core/random.h"
#include "core/rotation.h"
#include "data_tables/hue_colours.h"
#include "fx/power_tint.h"
#include "fx/ribbons.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/layer_passes.h"
#include "render/draw/records.h"
#include "render/draw/vertex_colour.h"
#include "render/view/records.h"

namespace {

constexpr uint32_t kOrbiterLayer = 15;
constexpr uint32_t kOrbitRibbonState = 0x24115, kOrbitRibbonStyle = 0x4188000;
constexpr uint32_t kOrbitSpriteState = 0x24114, kOrbitSpriteStyle = 0x41c8000;
constexpr uint32_t kOrbitMaxPoints = 255;

// Each pair holds the low and high end of a random range; the compiled ranges stay zero here.
// 2.0943952 is a third of a turn and kMathPi half a turn, so ribbons cover 120 to 180 degrees.
constexpr OrbiterStyle orb_base(const uint16_t sprite_hues[5], const uint16_t ribbon_hues[5], uint8_t slot) {
  OrbiterStyle s{};
  s.radius[0] = 1, s.radius[1] = 2;
  s.orbit_rate[0] = kMathPi, s.orbit_rate[1] = 9.424778f;
  s.sprite_size[0] = 0.4f, s.sprite_size[1] = 0.6f;
  s.sprite_spin[0] = kMathTwoPi, s.sprite_spin[1] = 9.424778f;
  s.sprite_saturation[0] = 0.6f, s.sprite_saturation[1] = 0.75f;
  s.sprite_texture = 225;
  s.arc_length[0] = 2.0943952f, s.arc_length[1] = kMathPi;
  s.ribbon_width[0] = 0.2f, s.ribbon_width[1] = 0.3f;
  s.ribbon_saturation[0] = 0.6f, s.ribbon_saturation[1] = 0.75f;
  s.ribbon_texture = 233;
  for (int i = 0; i < 5; ++i) s.sprite_hues[i] = sprite_hues[i], s.ribbon_hues[i] = ribbon_hues[i];
  s.orbiter_count = 3;
  s.sprites_per_orbiter = 2;
  s.ribbon_points = 12;
  s.colour_slot = slot;
  return s;
}

constexpr uint16_t kItemSpriteHues[5] = {0, 130, 70, 260, 110}, kItemRibbonHues[5] = {240, 0, 315, 140, 350};
constexpr uint16_t kNoteSpriteHues[5] = {35, 165, 80, 280, 115}, kNoteRibbonHues[5] = {280, 45, 335, 160, 0};

// Column c of m: the frame's axis c.
Vec4 orb_axis(const Mat34& m, int c) {
  return Vec4{(&m.r[0].x)[c], (&m.r[1].x)[c], (&m.r[2].x)[c], 0};
}

constexpr uint8_t kOrbitAlpha = 0;  // the additive draw ignores alpha

}  // namespace

OrbiterStyle g_lane_item_orbiters = orb_base(kItemSpriteHues, kItemRibbonHues, 3);
OrbiterStyle g_note_orbiters = orb_base(kNoteSpriteHues, kNoteRibbonHues, 0);

void fx_compile_range_record(OrbiterStyle* s) {
  s->radius_range = fx_make_random_range(s->radius[0], s->radius[1]);
  s->orbit_rate_range = fx_make_random_range(s->orbit_rate[0], s->orbit_rate[1]);
  // 2.3283064e-10 is 2^-32, so a full 32-bit word spreads over one turn that starts at -pi.
  s->angle_range = RandomRange{-kMathPi, kMathTwoPi * 2.3283064e-10f};
  s->inv_ribbon_points = s->ribbon_points ? 1.0f / float(s->ribbon_points) : 0.0f;
  s->sprite_size_range = fx_make_random_range(s->sprite_size[0], s->sprite_size[1]);
  s->sprite_spin_range = fx_make_random_range(s->sprite_spin[0], s->sprite_spin[1]);
  s->sprite_saturation_range = fx_make_random_range(s->sprite_saturation[0], s->sprite_saturation[1]);
  s->arc_length_range = fx_make_random_range(s->arc_length[0], s->arc_length[1]);
  s->ribbon_width_range = fx_make_random_range(s->ribbon_width[0], s->ribbon_width[1]);
  s->ribbon_saturation_range = fx_make_random_range(s->ribbon_saturation[0], s->ribbon_saturation[1]);
}

// Writes n vertex pairs and returns 2n, or 0 for an unusable n; out needs room for 2n vertices.
// Points step back from A by L / n, so the tail stops one step short of L: with n = 12 and L = pi
// the steps are 15 degrees and the last point lies 165 degrees behind the head.
uint32_t fx_write_orbit_ribbon(OrbitVertex* out, const Vec4& O, float R, float A, const Mat34& F, float W, float L,
                               uint32_t n, uint32_t colour, const Vec4& view_axis) {
  // Two points are the least that work, because the value along the strip divides by n - 1.
  if (n < 2 || n > kOrbitMaxPoints) return 0;
  const Vec4 F0 = orb_axis(F, 0), F1 = orb_axis(F, 1);
  Vec4 prev{0, 0, 0, 0};
  const uint32_t vc = gfx_argb_to_vertex_colour(colour);
  for (uint32_t i = 0; i < n; ++i) {
    const float a = A - float(i) * L / float(n);
    const float c = std::cos(a), s = std::sin(a);
    const Vec4 q{O.x + R * (c * F0.x + s * F1.x), O.y + R * (c * F0.y + s * F1.y), O.z + R * (c * F0.z + s * F1.z), 0};
    const Vec4 t{R * (-s * F0.x + c * F1.x), R * (-s * F0.y + c * F1.y), R * (-s * F0.z + c * F1.z), 0};
    // Crossing the curve's tangent with the view axis gives a side vector perpendicular to both,
    // which turns the flat of the strip to the viewer.
    Vec4 side = vec4_cross3(t, view_axis);
    // The cross product can reverse between neighbouring points; flipping it back towards the
    // previous side keeps the strip from twisting. Only the sign matters, so prev is left
    // unnormalised.
    if (i && side.x * prev.x + side.y * prev.y + side.z * prev.z < 0.0f) side = Vec4{-side.x, -side.y, -side.z, 0};
    prev = side;
    const float l2 = side.x * side.x + side.y * side.y + side.z * side.z;
    // Where the tangent runs along the view axis the side has almost no length; both vertices then
    // collapse onto the curve instead of dividing by nearly zero. W goes to both sides, so the
    // strip is 2W wide.
    const float k = l2 >= 9.536743e-07f ? W / std::sqrt(l2) : 0.0f;
    side = Vec4{side.x * k, side.y * k, side.z * k, 0};
    // Runs from 0 at the head to 32767 at the tail; with n = 12, point 1 gets 2978.
    const uint16_t along = uint16_t(i * 32767u / (n - 1));
    out[2 * i] = OrbitVertex{q.x - side.x, q.y - side.y, q.z - side.z, along, 0, vc};
    out[2 * i + 1] = OrbitVertex{q.x + side.x, q.y + side.y, q.z + side.z, along, 32767, vc};
  }
  return 2 * n;
}

MeshCommandRecord* fx_draw_orbit_ribbon(const Vec4& O, float R, float A, DrawLayer* layer, const Mat34& F, float W,
                                        float L, uint32_t n, float, uint32_t colour, uint32_t state_word,
                                        uint32_t style_word) {
  if (!layer || n < 2 || n > kOrbitMaxPoints || !g_gfx_dynamic.vertices) return nullptr;
  const ViewRecord* v = gfx_current_view();
  // The camera's third column is the view axis; without a current view the z axis stands in.
  const Vec4 axis = v ? Vec4{v->camera.r[0].z, v->camera.r[1].z, v->camera.r[2].z, 0} : Vec4{0, 0, 1, 0};
  const uint32_t bytes = n * 2 * uint32_t(sizeof(OrbitVertex));
  const DynamicRange range = gfx_alloc_vertices(bytes);
  auto* out = static_cast<OrbitVertex*>(gfx_lock_dynamic_vertices(DynamicRange{range.offset, bytes}));
  if (!out) return nullptr;
  const uint32_t count = fx_write_orbit_ribbon(out, O, R, A, F, W, L, n, colour, axis);
  gfx_unlock_dynamic_vertices();
  // The vertices already carry their final positions, hence the identity matrix. The 1e30 box and
  // sphere are bounds too large for the ribbon to fall outside.
  Mat34 identity, box = {};
  mat34_identity(&identity);
  box.r[0].x = box.r[1].y = box.r[2].z = 1e30f;
  DrawCallTriples calls = {};
  calls.item = fx_upload_orbit_constants;
  MeshCommandRecord* r =
      gfx_push_mesh_command(&layer->lists[GFX_CLASS_MESH_COMMANDS], 127, identity, box, Vec4{0, 0, 0, 1e30f},
                            DrawStateWords{state_word, style_word}, nullptr, bytes, nullptr, uint16_t(count), calls);
  // The push is given only the byte size, so the place inside the shared vertex buffer is filled
  // in afterwards.
  if (r) r->command.vertices.offset = range.offset;
  return r;
}

void fx_draw_object_sprites(const Vec4& p, DrawLayer* layers, int32_t lane, uint32_t seed, const OrbiterStyle* S,
                            float c, float T, const PlayView& view) {
  if (!S || !layers || !std::isfinite(T) || !std::isfinite(c)) return;
  const int32_t k = fx_play_lane_colour_index(view, lane, S->colour_slot);
  // Seven words for the orbiter and its ribbon, then four per sprite: two sprites make 15, and
  // three orbiters 45. The indices x[0] to x[6] and y[0] to y[3] below must agree with this
  // layout.
  const uint32_t per = 4u * S->sprites_per_orbiter + 7u;
  const uint32_t total = S->orbiter_count * per;
  if (!total) return;
  ArenaScope scope;
  auto* w = static_cast<uint32_t*>(arena_alloc(total * sizeof(uint32_t), 4));
  if (!w) return;
  rand_fill_seeded(w, seed, int(total));
  DrawLayer* layer = &layers[kOrbiterLayer];
  for (uint32_t o = 0; o < S->orbiter_count; ++o) {
    const uint32_t* x = w + o * per;
    const float R = fx_range_value(S->radius_range, x[0]);
    const float A = math_wrap_angle(fx_word_angle(x[1]) + fx_range_value(S->orbit_rate_range, x[2]) * T);
    const float L = fx_range_value(S->arc_length_range, x[3]);
    const float W = fx_range_value(S->ribbon_width_range, x[4]);
    const float sat = c * fx_range_value(S->ribbon_saturation_range, x[5]);
    // A plane uniform over the sphere of directions from the last word.
    const Vec4 m = rand_minstd4(Vec4{float(x[6] & 0x7FFFFFFFu), 0, 0, 0});
    // 9.313226e-10 is 2^-30, so a 31-bit value maps evenly onto 1 down to -1 and 2^30 gives 0. An
    // even spread in z is what makes directions uniform over a sphere; the clamp absorbs rounding.
    const float z = std::fmin(std::fmax(1.0f - m.x * 9.313226e-10f, -1.0f), 1.0f);
    const Vec4 qa = rand_minstd4(m), qb = rand_minstd4(qa);
    Vec4 circle[1];
    rand_unit_circle4(circle, qa, qb);
    const float rho = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
    Mat34 F;
    mat34_from_direction(Vec4{circle[0].x * rho, circle[0].y * rho, z, 0}, &F);
    fx_draw_orbit_ribbon(p, R, A, layer, F, W, L, S->ribbon_points, S->inv_ribbon_points,
                         play_hue_table_colour(S->ribbon_hues[k], kOrbitAlpha, sat), kOrbitRibbonState,
                         kOrbitRibbonStyle | S->ribbon_texture);
    const Vec4 F0 = orb_axis(F, 0), F1 = orb_axis(F, 1);
    const float ca = std::cos(A), sa = std::sin(A);
    // The same formula as the ribbon's point 0, so the sprites sit exactly on its head.
    const Vec4 H{p.x + R * (ca * F0.x + sa * F1.x), p.y + R * (ca * F0.y + sa * F1.y),
                 p.z + R * (ca * F0.z + sa * F1.z), 0};
    for (uint32_t j = 0; j < S->sprites_per_orbiter; ++j) {
      const uint32_t* y = x + 7 + 4 * j;
      // Odd sprites spin the other way, so a pair on one head counter-rotates.
      const float sign = (j & 1) ? -1.0f : 1.0f;
      const uint32_t colour =
          play_hue_table_colour(S->sprite_hues[k], kOrbitAlpha, c * fx_range_value(S->sprite_saturation_range, y[0]));
      const float size = fx_range_value(S->sprite_size_range, y[1]);
      const float angle = math_wrap_angle(fx_word_angle(y[2]) + fx_range_value(S->sprite_spin_range, y[3]) * sign * T);
      // The texture number is merged into the low 15 bits, which both style words leave clear; a
      // larger number would alter the style.
      fx_push_sprite_record(colour, H, size, layer, kOrbitSpriteState, kOrbitSpriteStyle | S->sprite_texture,
                            std::sin(angle), std::cos(angle), 0.0f);
    }
  }
}
