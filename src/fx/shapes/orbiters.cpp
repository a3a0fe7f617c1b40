/*
 * Turns a seed and a song time into orbiting arcs with spinning sprites at their heads, keeping no
 * state between calls. The draw fills one block of random words from the seed, gives each orbiter
 * its own slice, and maps those words through the style's compiled ranges to a radius, angle, arc,
 * width and plane. The ribbon goes through the dynamic vertex buffer as a mesh command, while the
 * sprites are pushed as records into the same layer. A style has to pass through
 * fx_compile_range_record before it is drawn, because the draw reads the ranges and not the
 * {minimum, maximum} pairs.
 */
#include "fx/shapes/orbiters.h"

#include <cmath>

#include "core/memory/arena.h"
#include "core/math/scalar.h"
#include "core/math/random.h"
#include "core/math/rotation.h"
#include "data_tables/ui/hue_colours.h"
#include "fx/effects/power_tint.h"
#include "fx/shapes/ribbons.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/layer_passes.h"
#include "render/draw/records.h"
#include "render/draw/vertex_colour.h"
#include "render/view/records.h"

namespace {

constexpr uint32_t kOrbiterLayer = 15;
// The low 15 bits of this style word and of the sprites' one are clear, and the draw ORs the
// texture number into them.
constexpr uint32_t kOrbitRibbonState = 0x24115, kOrbitRibbonStyle = 0x4188000;
constexpr uint32_t kOrbitSpriteState = 0x24114, kOrbitSpriteStyle = 0x41c8000;
constexpr uint32_t kOrbitMaxPoints = 255;

// Fills the authored fields and leaves the compiled ranges zeroed. Orbit rates of pi to 3 pi are
// half a turn to one and a half turns per second.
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
Vec4 orb_axis(const Mat34& matrix, int count) {
  // Steps through each row by float index, so the rows' x, y, z, w must lie next to each other.
  // Index 3 would give the translation.
  return Vec4{(&matrix.r[0].x)[count], (&matrix.r[1].x)[count], (&matrix.r[2].x)[count], 0};
}

constexpr uint8_t kOrbitAlpha = 0;  // the additive draw ignores alpha

}  // namespace

OrbiterStyle g_lane_item_orbiters = orb_base(kItemSpriteHues, kItemRibbonHues, 3);
OrbiterStyle g_note_orbiters = orb_base(kNoteSpriteHues, kNoteRibbonHues, 0);

// Run this again after changing any {minimum, maximum} pair, or the draw keeps the old range.
// Hues, textures and counts are read straight from the style and need no recompiling.
void fx_compile_range_record(OrbiterStyle* style) {
  style->radius_range = fx_make_random_range(style->radius[0], style->radius[1]);
  style->orbit_rate_range = fx_make_random_range(style->orbit_rate[0], style->orbit_rate[1]);
  // 2.3283064e-10 is 2^-32, so the second number is a full turn divided by the count of 32-bit
  // values.
  style->angle_range = RandomRange{-kMathPi, kMathTwoPi * 2.3283064e-10f};
  style->inv_ribbon_points = style->ribbon_points ? 1.0f / float(style->ribbon_points) : 0.0f;
  style->sprite_size_range = fx_make_random_range(style->sprite_size[0], style->sprite_size[1]);
  style->sprite_spin_range = fx_make_random_range(style->sprite_spin[0], style->sprite_spin[1]);
  style->sprite_saturation_range = fx_make_random_range(style->sprite_saturation[0], style->sprite_saturation[1]);
  style->arc_length_range = fx_make_random_range(style->arc_length[0], style->arc_length[1]);
  style->ribbon_width_range = fx_make_random_range(style->ribbon_width[0], style->ribbon_width[1]);
  style->ribbon_saturation_range = fx_make_random_range(style->ribbon_saturation[0], style->ribbon_saturation[1]);
}

uint32_t fx_write_orbit_ribbon(OrbitVertex* out, const Vec4& centre, float radius, float head, const Mat34& frame, float half_width, float arc_length,
                               uint32_t points, uint32_t colour, const Vec4& view_axis) {
  // Two points are the least that work: `along` divides by points - 1 below.
  if (points < 2 || points > kOrbitMaxPoints) return 0;
  const Vec4 F0 = orb_axis(frame, 0), F1 = orb_axis(frame, 1);
  Vec4 prev{0, 0, 0, 0};
  const uint32_t vc = gfx_argb_to_vertex_colour(colour);
  for (uint32_t i = 0; i < points; ++i) {
    // Steps back from the head by arc_length / points, so the last point sits one step short of
    // the full arc: 12 points over 180 degrees are 15 degrees apart and end 165 degrees behind the
    // head.
    const float a = head - float(i) * arc_length / float(points);
    const float c = std::cos(a), s = std::sin(a);
    const Vec4 q{centre.x + radius * (c * F0.x + s * F1.x), centre.y + radius * (c * F0.y + s * F1.y), centre.z + radius * (c * F0.z + s * F1.z), 0};
    const Vec4 t{radius * (-s * F0.x + c * F1.x), radius * (-s * F0.y + c * F1.y), radius * (-s * F0.z + c * F1.z), 0};
    // Tangent x view axis lies across the line and square to the view, which turns the band's flat
    // side to the camera.
    Vec4 side = vec4_cross3(t, view_axis);
    // The cross product can change sign between neighbouring points as the circle turns past the
    // view axis. Flipping it to agree with the previous side keeps each edge on its own side,
    // otherwise the strip would cross over itself.
    if (i && side.x * prev.x + side.y * prev.y + side.z * prev.z < 0.0f) side = Vec4{-side.x, -side.y, -side.z, 0};
    prev = side;
    const float l2 = side.x * side.x + side.y * side.y + side.z * side.z;
    // Where the tangent runs almost along the view axis the side is nearly zero. Below a squared
    // length of 2^-20 the pair collapses to the centre point instead of dividing by a tiny number.
    const float k = l2 >= 9.536743e-07f ? half_width / std::sqrt(l2) : 0.0f;
    side = Vec4{side.x * k, side.y * k, side.z * k, 0};
    // Divides by points - 1 so that the tail reaches exactly 32767. With 12 points the second pair
    // gets 32767 / 11 = 2978.
    const uint16_t along = uint16_t(i * 32767u / (points - 1));
    out[2 * i] = OrbitVertex{q.x - side.x, q.y - side.y, q.z - side.z, along, 0, vc};
    out[2 * i + 1] = OrbitVertex{q.x + side.x, q.y + side.y, q.z + side.z, along, 32767, vc};
  }
  return 2 * points;
}

// Reserves, locks, writes and unlocks the vertices, then pushes the command that points at them.
// The unnamed float is ignored, since the writer divides by the point count itself.
MeshCommandRecord* fx_draw_orbit_ribbon(const Vec4& centre, float radius, float head, DrawLayer* layer, const Mat34& frame, float half_width,
                                        float arc_length, uint32_t points, float, uint32_t colour, uint32_t state_word,
                                        uint32_t style_word) {
  if (!layer || points < 2 || points > kOrbitMaxPoints || !g_gfx_dynamic.vertices) return nullptr;
  const ViewRecord* v = gfx_current_view();
  // The camera's third column is the view axis; without a current view, world z stands in.
  const Vec4 axis = v ? Vec4{v->camera.r[0].z, v->camera.r[1].z, v->camera.r[2].z, 0} : Vec4{0, 0, 1, 0};
  const uint32_t bytes = points * 2 * uint32_t(sizeof(OrbitVertex));
  const DynamicRange range = gfx_alloc_vertices(bytes);
  auto* out = static_cast<OrbitVertex*>(gfx_lock_dynamic_vertices(DynamicRange{range.offset, bytes}));
  if (!out) return nullptr;
  const uint32_t count = fx_write_orbit_ribbon(out, centre, radius, head, frame, half_width, arc_length, points, colour, axis);
  gfx_unlock_dynamic_vertices();
  Mat34 identity, box = {};
  mat34_identity(&identity);
  // Box and sphere reach 1e30 about the origin, so they hold the ribbon without its extent being
  // worked out.
  box.r[0].x = box.r[1].y = box.r[2].z = 1e30f;
  DrawCallTriples calls = {};
  calls.item = fx_upload_orbit_constants;
  MeshCommandRecord* r =
      gfx_push_mesh_command(&layer->lists[GFX_CLASS_MESH_COMMANDS], 127, identity, box, Vec4{0, 0, 0, 1e30f},
                            DrawStateWords{state_word, style_word}, nullptr, bytes, nullptr, uint16_t(count), calls);
  // The push takes the byte size but no offset, so the command is pointed at the reserved range
  // here.
  if (r) r->command.vertices.offset = range.offset;
  return r;
}

void fx_draw_object_sprites(const Vec4& position, DrawLayer* layers, int32_t lane, uint32_t seed, const OrbiterStyle* style,
                            float fade, float time, const PlayView& view) {
  if (!style || !layers || !std::isfinite(time) || !std::isfinite(fade)) return;
  // k indexes the five-entry hue arrays, so it must lie in 0 to 4.
  const int32_t k = fx_play_lane_colour_index(view, lane, style->colour_slot);
  // Seven words for the orbiter and four for each sprite: two sprites make 15, and three orbiters
  // 45 in all. Changing a draw below means changing this count and the offset 7 in the sprite
  // loop.
  const uint32_t per = 4u * style->sprites_per_orbiter + 7u;
  const uint32_t total = style->orbiter_count * per;
  if (!total) return;
  ArenaScope scope;
  auto* w = static_cast<uint32_t*>(arena_alloc(total * sizeof(uint32_t), 4));
  if (!w) return;
  rand_fill_seeded(w, seed, int(total));
  DrawLayer* layer = &layers[kOrbiterLayer];
  for (uint32_t o = 0; o < style->orbiter_count; ++o) {
    const uint32_t* x = w + o * per;
    const float R = fx_range_value(style->radius_range, x[0]);
    // Start angle plus rate times time, so any moment can be drawn without the frames before it.
    const float A = math_wrap_angle(fx_word_angle(x[1]) + fx_range_value(style->orbit_rate_range, x[2]) * time);
    const float L = fx_range_value(style->arc_length_range, x[3]);
    const float W = fx_range_value(style->ribbon_width_range, x[4]);
    // Alpha is a constant, so the fade acts through the saturation, here and for the sprites.
    const float sat = fade * fx_range_value(style->ribbon_saturation_range, x[5]);
    // A plane uniform over the sphere of directions from the last word.
    const Vec4 m = rand_minstd4(Vec4{float(x[6] & 0x7FFFFFFFu), 0, 0, 0});
    // 9.313226e-10 is 2^-30, which maps a 31-bit draw to a height from 1 down to -1; 2^30 gives 0.
    // Equal steps in height cover equal areas of a sphere, so directions do not crowd at the
    // poles.
    const float z = std::fmin(std::fmax(1.0f - m.x * 9.313226e-10f, -1.0f), 1.0f);
    const Vec4 qa = rand_minstd4(m), qb = rand_minstd4(qa);
    Vec4 circle[1];
    rand_unit_circle4(circle, qa, qb);
    // Radius of the sphere's slice at height z: 0.6 gives 0.8. The clamp keeps rounding from
    // handing the root a negative number.
    const float rho = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
    Mat34 F;
    mat34_from_direction(Vec4{circle[0].x * rho, circle[0].y * rho, z, 0}, &F);
    fx_draw_orbit_ribbon(position, R, A, layer, F, W, L, style->ribbon_points, style->inv_ribbon_points,
                         play_hue_table_colour(style->ribbon_hues[k], kOrbitAlpha, sat), kOrbitRibbonState,
                         kOrbitRibbonStyle | style->ribbon_texture);
    const Vec4 F0 = orb_axis(F, 0), F1 = orb_axis(F, 1);
    const float ca = std::cos(A), sa = std::sin(A);
    // The same point as the ribbon's first pair centre. The two formulas must stay alike or the
    // sprites leave the head of the arc.
    const Vec4 H{position.x + R * (ca * F0.x + sa * F1.x), position.y + R * (ca * F0.y + sa * F1.y),
                 position.z + R * (ca * F0.z + sa * F1.z), 0};
    for (uint32_t j = 0; j < style->sprites_per_orbiter; ++j) {
      const uint32_t* y = x + 7 + 4 * j;
      // Odd sprites turn the other way, so a pair at one head counter-rotates.
      const float sign = (j & 1) ? -1.0f : 1.0f;
      const uint32_t colour =
          play_hue_table_colour(style->sprite_hues[k], kOrbitAlpha, fade * fx_range_value(style->sprite_saturation_range, y[0]));
      const float size = fx_range_value(style->sprite_size_range, y[1]);
      const float angle = math_wrap_angle(fx_word_angle(y[2]) + fx_range_value(style->sprite_spin_range, y[3]) * sign * time);
      fx_push_sprite_record(colour, H, size, layer, kOrbitSpriteState, kOrbitSpriteStyle | style->sprite_texture,
                            std::sin(angle), std::cos(angle), 0.0f);
    }
  }
}
