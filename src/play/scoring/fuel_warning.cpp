/*
 * Turns the players' missing fuel into an alarm sound and a drawn look. play_write_fuel_warning
 * stores a target and the ship's position in g_fuel_warnings, play_update_fuel_warnings eases the
 * level towards that target and runs the alarm, and the drawing code derives its look from the
 * eased level through one key curve. The ring is only queued by the draw; its vertices are built
 * in a callback that reads g_fuel_warnings again, so the block must still hold the wanted values
 * then. The screen circle follows the first player's warning alone, while the ring and the colour
 * layer consider both.
 */
#include "play/scoring/fuel_warning.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/sounds/events.h"
#include "audio/sounds/ui_sounds.h"
#include "core/math/colour_matrix.h"
#include "core/math/mat34.h"
#include "core/math/mat44.h"
#include "core/math/scalar.h"
#include "env/scene/play_view.h"
#include "generated/content_ids.h"
#include "play/scoring/power_tint_state.h"
#include "play/level/player_level.h"
#include "play/ship/steering.h"
#include "play/song/play.h"
#include "platform/gpu/gpu.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/gpu_buffer.h"
#include "render/device/lifecycle.h"
#include "render/draw/command_push.h"
#include "render/draw/layer_passes.h"
#include "render/draw/records.h"
#include "render/draw/vertex_colour.h"
#include "render/shaders/families.h"
#include "render/post/colour_lut.h"
#include "render/post/screen_effect.h"
#include "render/view/records.h"
#include "render/view/cameras.h"

FuelWarningBlock g_fuel_warnings = {};

namespace {

constexpr float kFuelSmoothStep = 0.84648174f;  // e^(-1/6) a frame
// Rate and step belong together: the step must stay e^(-rate), or the easing in fuel_update_one no
// longer settles as a critically damped spring.
constexpr float kFuelSmoothRate = 1.0f / 6.0f;
constexpr float kFuelVolumeStart = 0.45f;
constexpr float kFuelVolumeFull = 0.7096268f;
constexpr uint8_t kFuelReversedFlag = SND_INST_USE_REFERENCE;

// Row 0 holds the base intensity, a term added to it as its fourth power, the colour adjustment
// before squaring, and the sprite frame's scale. Row 1 scales the sprite frame too, and row 2 is
// the ring's colour with alpha last.
struct FuelLookKey {
  float level;
  float rows[3][4];
};
// Levels must rise strictly, since the lookup divides by the gap between neighbours. The first two
// keys share row 0 with zero intensity, so nothing shows up to level 0.45, which is also where the
// alarm's volume starts.
constexpr FuelLookKey kFuelLookKeys[6] = {
    {0.0f, {{0, 0, 0, 0.75f}, {1.0f, 1, 1, 1}, {0, 0, 0, 0}}},
    {0.45f, {{0, 0, 0, 0.75f}, {0.5f, 1, 1, 1}, {0, 0, 0, 0}}},
    {0.5f, {{0.15f, 0, 0, 0.75f}, {0.5f, 1, 1, 1}, {0.4f, 0.4f, 0.4f, 0.7f}}},
    {0.7f, {{0.25f, 0.25f, 0.25f, 0.5f}, {0.4f, 1, 1, 1}, {0.6f, 0.6f, 0.6f, 0.8f}}},
    {0.95f, {{0.25f, 0.9f, 1.0f, 0.2f}, {0.3f, 1, 1, 1}, {0.8f, 0.8f, 0.8f, 1.0f}}},
    {1.0f, {{1.0f, 1.0f, 1.0f, 0.2f}, {0.2f, 1, 1, 1}, {1.0f, 1.0f, 1.0f, 1.0f}}},
};
constexpr float kFuelIntensity[2] = {1.0f, 24.0f};
constexpr SpriteFrame kFuelSpriteFrame = {0.5f, 2.0f, {0.5f, 0.5f}, {-0.5f, 0.125f}, 1.0f, 0u, {0.75f, 0.75f}, {0u, 0u, 0u}};

Vec4 fuel_row(const float* first, const float* second, float u_coord) {
  return Vec4{first[0] + (second[0] - first[0]) * u_coord, first[1] + (second[1] - first[1]) * u_coord, first[2] + (second[2] - first[2]) * u_coord, first[3] + (second[3] - first[3]) * u_coord};
}

uint32_t fuel_play_alarm(uint32_t seed, bool reversed, float start) {
  return snd_play_ui_sound(kSoundSlotFuelWarning,
                           UiSoundParams{reversed ? kFuelReversedFlag : uint8_t(0), 255, start, seed});
}

// Clearing the handle keeps a later call from releasing the same sound twice.
void fuel_release(FuelWarning* warning) {
  if (warning->sound) snd_release_ui_sound(warning->sound);
  warning->sound = 0;
}

// Moves the level one frame along a critically damped spring, solved exactly for a time step of
// one frame, so velocity is per frame and no elapsed time enters. From level 0, velocity 0 and
// target 1, x is -1, c is about -0.141 and next about -0.988, giving level 0.012 and velocity
// 0.024. The alarm is then matched to the new level.
void fuel_update_one(FuelWarning* warning, bool reversed) {
  const float x = warning->level - warning->target;
  const float c = (x * kFuelSmoothRate + warning->velocity) * kFuelSmoothStep;
  const float next = c + x * kFuelSmoothStep;
  warning->velocity = c - next * kFuelSmoothRate;
  warning->level = warning->target + next;
  const float volume = play_fuel_warning_volume(warning->level);
  if (volume > kFuelVolumeFloor) {
    // Without a live instance a new alarm starts from its beginning with a fresh seed, which is
    // kept for a later change of direction.
    if (snd_instance_of(warning->sound) < 0) {
      warning->seed = snd_random_next();
      warning->sound = fuel_play_alarm(warning->seed, reversed, 0.0f);
      warning->reversed = reversed ? 1 : 0;
    } else if (warning->reversed != (reversed ? 1 : 0)) {
      // The position must be read before the release, because afterwards the handle no longer
      // finds the instance. The alarm then resumes in the other direction from the same place with
      // the same seed.
      const float at = play_sound_position(warning->sound);
      fuel_release(warning);
      warning->sound = fuel_play_alarm(warning->seed, reversed, at);
      warning->reversed = reversed ? 1 : 0;
    }
    if (play_sound_is_playing(warning->sound)) snd_set_instance_gain(warning->sound, volume);
  } else if (play_sound_is_playing(warning->sound)) {
    fuel_release(warning);
  }
}

}  // namespace

// The sounds are released first because the block holds their only handles here; zeroing it
// earlier would lose them.
void play_reset_fuel_warnings() {
  for (FuelWarning& w : g_fuel_warnings.warnings) fuel_release(&w);
  g_fuel_warnings = FuelWarningBlock{};
}

// Stores what the next update and draw need for one player; a player index of 2 or more has no
// slot and is ignored. Without a ship the last position stays.
void play_write_fuel_warning(const PlayerLevel* level, float song_rows) {
  if (level->player >= 2) return;
  FuelWarning& w = g_fuel_warnings.warnings[level->player];
  if (level->ship) {
    const Vec4 p = play_ship_screen_position(level->ship);
    w.position[0] = p.x;
    w.position[1] = p.y;
    w.position[2] = p.z;
  }
  // The first player's warning notes the record a background hands it.
  w.view_override = level->player == 0 && env_player_record() ? 1u : 0u;
  const PlayerStats& s = level->stats;
  // Fuel 30 of 120 gives 1 - 0.25 = 0.75. Fuel above the capacity counts as full, so the target
  // cannot go negative that way, and a capacity of zero gives 0 instead of a division by zero.
  float target = s.fuel_capacity > 0 ? 1.0f - float(std::min(s.fuel, s.fuel_capacity)) / float(s.fuel_capacity) : 0.0f;
  if (g_play.reverse_replay()) target = 0.0f;
  // The tint only decides whether the warning is softened; the amount comes from the window's
  // level. At level 0.5 a target of 0.8 becomes 0.4, and at full strength it becomes 0.
  if (g_power_tint.tint > 0.0f) target *= 1.0f - g_power_tint.level;
  w.target = target;
  // Shared by both players: the ring passes derive their turning angle from these rows, so the
  // rings follow the song clock and not the frame rate.
  g_fuel_warnings.prev_song_time = song_rows;
}

// Level 0.725 lies halfway between 0.45 and 1 and gives half of the full volume, about 0.355. The
// negated comparison also sends a level that is not a number to 0.
float play_fuel_warning_volume(float level) {
  if (!(level > kFuelVolumeStart)) return 0.0f;
  if (level >= 1.0f) return kFuelVolumeFull;
  return (level - kFuelVolumeStart) / (1.0f - kFuelVolumeStart) * kFuelVolumeFull;
}

FuelLookRows play_fuel_look_rows(float level) {
  const FuelLookKey* a = &kFuelLookKeys[0];
  const FuelLookKey* b = a;
  float u = 0.0f;
  if (level >= kFuelLookKeys[5].level) {
    a = b = &kFuelLookKeys[5];
  } else if (level > kFuelLookKeys[0].level) {
    // Finds the first key above the level, so a level exactly on a key starts the next segment
    // with u = 0. Level 0.6 stops at k = 3, between keys 0.5 and 0.7, with u = 0.5, and the base
    // intensity becomes 0.15 + 0.1 * 0.5 = 0.2.
    int k = 1;
    while (k < 5 && level >= kFuelLookKeys[k].level) ++k;
    a = &kFuelLookKeys[k - 1];
    b = &kFuelLookKeys[k];
    u = (level - a->level) / (b->level - a->level);
  }
  return FuelLookRows{fuel_row(a->rows[0], b->rows[0], u), fuel_row(a->rows[1], b->rows[1], u),
                      fuel_row(a->rows[2], b->rows[2], u)};
}

FuelWarningLook play_unpack_fuel_look(const FuelLookRows& rows) {
  FuelWarningLook look = {};
  const float y2 = rows.r0.y * rows.r0.y;
  // The fourth power keeps the second term tiny until late in the curve: at level 0.6 it is
  // 0.125^4, about 0.0002, while at level 1 it adds a full 1.
  const float i = rows.r0.x + y2 * y2;
  look.intensity[0] = i * kFuelIntensity[0];
  look.intensity[1] = i * kFuelIntensity[1];
  look.colour_adjust_strength = rows.r0.z * rows.r0.z;
  // The scaled frame's x and y later serve as the inner and outer radius, both for the ring and
  // for the screen circle.
  gfx_scale_sprite_frame(&look.sprite_frame, kFuelSpriteFrame, Vec4{rows.r0.w, rows.r0.w, rows.r0.w, rows.r0.w}, rows.r1);
  look.colour = rows.r2;
  return look;
}

void play_update_fuel_warnings() {
  g_fuel_warnings.frame_counter = uint16_t(g_fuel_warnings.frame_counter + 1);
  // Read once, so both alarms get the same direction in a frame.
  const bool reversed = g_play.went_back();
  for (FuelWarning& w : g_fuel_warnings.warnings) fuel_update_one(&w, reversed);
}

int32_t play_count_fuel_warnings(int32_t* index) {
  int32_t n = 0;
  // Counting down leaves the lowest visible player in index. When none shows, index is not
  // written, so callers set it beforehand.
  for (int32_t i = 1; i >= 0; --i) {
    if (play_fuel_look_rows(g_fuel_warnings.warnings[i].level).r0.x > kFuelLookVisible) {
      ++n;
      if (index) *index = i;
    }
  }
  return n;
}

bool play_fuel_warning_active() { return play_count_fuel_warnings(nullptr) > 0; }

// A stale handle or a muted group counts as silent. A looping instance is not measured against its
// duration.
bool play_sound_is_playing(uint32_t handle) {
  const int32_t i = snd_instance_of(handle);
  if (i < 0) return false;
  const SoundInstance& inst = g_snd_instances[i];
  if ((g_snd_groups.muted >> inst.group) & 1) return false;
  return (inst.flags & SND_INST_LOOP) || inst.position < inst.duration;
}

float play_sound_position(uint32_t handle) {
  const int32_t i = snd_instance_of(handle);
  return i < 0 ? 0.0f : g_snd_instances[i].position;
}

namespace {

// The screen's adjustment at full strength; the draw blends it in from neutral. The matrix needs
// an explicit identity because the empty initialiser leaves it all zero.
ColourAdjustParams fuel_screen_adjust() {
  ColourAdjustParams p{};
  p.hue = 0.0f;
  p.saturation = 0.6f;
  p.contrast = p.post_contrast = 1.0f;
  p.scale[0] = p.scale[1] = p.scale[2] = 1.0f;
  mat34_identity(&p.matrix);
  return p;
}

}  // namespace

void play_draw_fuel_warnings() {
  int32_t index = 0;
  const int32_t n = play_count_fuel_warnings(&index);
  // Released before any early return, so a layer set in an earlier frame does not linger once the
  // warning hides or its adjustment is neutral.
  gfx_release_colour_layer(kFuelColourLayer);
  if (n == 0) return;
  play_queue_fuel_ring_passes();
  float m = 0.0f;
  // The stronger of the two warnings decides. This uses the curve's value as it stands, whereas
  // the screen circle uses its square, so at level 0.6 the layer blends by 0.125 and the circle by
  // about 0.016.
  for (const FuelWarning& w : g_fuel_warnings.warnings) m = std::max(m, play_fuel_look_rows(w.level).r0.z);
  static const ColourAdjustParams kScreen = fuel_screen_adjust();
  ColourAdjustParams blended = kScreen;
  colour_adjust_lerp_neutral(kScreen, &blended, m);
  if (colour_adjust_is_neutral(blended)) return;
  Mat34 matrix;
  mat34_colour_adjust_premul(blended, &matrix);
  ColourLayerParams params{};
  params.weight = 1.0f;
  params.gain = 1.0f;
  // The gain grows with the same share, from 1 at no adjustment to 1.4 at full.
  params.gain2 = 1.0f + 0.4f * m;
  ColourMatrixPayload payload{};
  for (int r = 0; r < 3; ++r) std::memcpy(payload.rows[r], &matrix.r[r].x, 4 * sizeof(float));
  payload.input_exponent = payload.output_exponent = 1.0f;
  gfx_set_colour_layer(params, kFuelColourLayer, GFX_COLOUR_LAYER_MATRIX, &payload, sizeof payload);
}

namespace {

ColourAdjustParams fuel_ring_adjust() {
  ColourAdjustParams p{};
  p.hue = 0.0f;
  p.saturation = 0.75f;
  p.contrast = 1.6f;
  p.post_contrast = 1.3f;
  p.scale[0] = p.scale[1] = p.scale[2] = 1.0f;
  p.offset[0] = 0.2f;
  mat34_identity(&p.matrix);
  return p;
}

}  // namespace

// On false neither output is written. On true, out points at the caller's adjust, which must
// therefore live as long as out is used.
bool play_fuel_screen_circle(const Mat44& vp, float aspect, ScreenEffectCircle* out, ColourAdjustParams* adjust) {
  const FuelWarning& w = g_fuel_warnings.warnings[0];
  const FuelLookRows rows = play_fuel_look_rows(w.level);
  if (!(rows.r0.x > kFuelLookVisible)) return false;
  const Vec4 clip = mat44_transform_point(vp, Vec4{w.position[0], w.position[1], w.position[2], 1.0f});
  // Rejects a point behind or at the camera before the divisions by w below.
  if (!(clip.w > kFuelLookVisible)) return false;
  const FuelWarningLook look = play_unpack_fuel_look(rows);
  static const ColourAdjustParams kRing = fuel_ring_adjust();
  colour_adjust_lerp_neutral(kRing, adjust, look.colour_adjust_strength);
  // Screen units: x across the aspect, y down, both in screen heights.
  const float x = (clip.x / clip.w * 0.5f + 0.5f) * aspect;
  // Clip space has y up, the circle has y down: a projected y of 0.5 gives 0.25, a quarter of the
  // height from the top. A projected x of 0 lands at half the aspect.
  const float y = 0.5f - clip.y / clip.w * 0.5f;
  // The lower bounds keep the inner radius above zero and the outer one strictly beyond it, so the
  // falloff between them has a width even for a frame scaled to nothing.
  const float inner = std::max(0x1p-10f, look.sprite_frame.x);
  const float outer = std::max(inner + 0x1p-10f, look.sprite_frame.y);
  *out = ScreenEffectCircle{adjust, Vec4{x, y, inner, outer}};
  return true;
}

bool fx_fuel_warning_is_active() { return play_fuel_warning_active(); }

void fx_fuel_warning_constants() {
  const ViewRecord* view = gfx_current_view();
  if (!view) return;
  const float aspect = view->params.aspect > 0.0f ? view->params.aspect : 1.0f;
  ScreenEffectCircle circle = {};
  ColourAdjustParams adjust{};
  if (play_fuel_screen_circle(cam_track_view_projection(view->view_projection), aspect, &circle, &adjust))
    gfx_set_screen_effect_constants(circle);
}

namespace {

constexpr uint32_t kFuelRingState = 0x24115;  // additive strip
constexpr uint32_t kFuelRingPair = 7;
constexpr float kFuelRingRadius = 24.0f;
// Each pass's radius scale and colour share, and how fast it turns a row.
struct FuelRingPass {
  float scale, share, turn_rate;
  uint32_t layer;
};
// The rates are turns per row: 0.125 takes 8 rows for one turn, -0.25 takes 4 the other way and
// 0.5 takes 2. The queue and the callback both index this table by pass number.
constexpr FuelRingPass kFuelRingPasses[3] = {{1.3f, 0.35f, 0.125f, 9}, {1.0f, 1.0f, -0.25f, 9}, {0.7f, 0.5f, 0.5f, 12}};

// The fields are joined by OR and must not overlap; the texture number has to stay below 2048 to
// fit under bit 11.
uint32_t fuel_ring_style_word() {
  return kFuelRingTexture | 16u << 11 | kFuelRingPair << 18 | uint32_t(kProShadePackSlot) << 26;
}

uint32_t fuel_colour_word(const Vec4& colour, float share) {
  auto byte = [](float value) { return uint32_t(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f); };
  return byte(colour.w * share) << 24 | byte(colour.x) << 16 | byte(colour.y) << 8 | byte(colour.z);
}

// One pass: every warning that shows draws its ring about its ship.
int fuel_draw_ring_pass(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t, void* user_data) {
  const ViewRecord* v = gfx_current_view();
  if (!v || !gfx_dev() || !g_gfx_dynamic.vertices) return 0;
  const FuelRingPass& pass = kFuelRingPasses[reinterpret_cast<uintptr_t>(user_data) % 3];
  // The rings stand about the ships, in track units.
  const Mat34 c = cam_camera_in_track(v->camera);
  // The first two columns of the camera's matrix, its right and up axes in track units, make the
  // ring face the viewer.
  const Vec4 right{c.r[0].x, c.r[1].x, c.r[2].x, 0}, up{c.r[0].y, c.r[1].y, c.r[2].y, 0};
  const Mat44 track_vp = cam_track_view_projection(v->view_projection);
  gpu_set_vs_constants(gfx_dev(), 0, &track_vp.r[0].x, 4);
  int drawn = 0;
  for (const FuelWarning& w : g_fuel_warnings.warnings) {
    const FuelWarningLook look = play_unpack_fuel_look(play_fuel_look_rows(w.level));
    const float strength = look.intensity[1] * std::min(1.0f, look.sprite_frame.x + look.sprite_frame.y);
    const Vec4 p{w.position[0], w.position[1], w.position[2], 1.0f};
    if (!(strength > kFuelLookVisible) || !(mat44_transform_point(track_vp, p).w > kFuelLookVisible)) continue;
    const float turns = g_fuel_warnings.prev_song_time * pass.turn_rate;
    // Only the fraction of a turn is kept, so the angle stays small late in a song. Three rows at
    // -0.25 make -0.75 turns, which floor turns into 0.25, a quarter turn.
    const float turn = (turns - std::floor(turns)) * kMathTwoPi;
    const float outer = look.sprite_frame.y * pass.scale, inner = look.sprite_frame.x * pass.scale;
    FuelRingVertex ring[kFuelRingVertices];
    play_fuel_ring_vertices(p, right, up, inner, outer, turn, fuel_colour_word(look.colour, pass.share), ring);
    const DynamicRange range = gfx_alloc_vertices(sizeof ring);
    void* dst = gfx_lock_dynamic_vertices(DynamicRange{range.offset, uint32_t(sizeof ring)});
    // A failed lock ends the pass; the returned count covers the rings already drawn.
    if (!dst) break;
    std::memcpy(dst, ring, sizeof ring);
    gfx_unlock_dynamic_vertices();
    gpu_set_stream_source(gfx_dev(), 0, g_gfx_dynamic.vertices, range.offset, sizeof(FuelRingVertex));
    gfx_set_base_vertex(int32_t(range.offset / sizeof(FuelRingVertex)));
    // A strip of 26 vertices makes 24 triangles, two for each of the 12 segments.
    gpu_draw(gfx_dev(), GPU_PT_TRIANGLESTRIP, 0, kFuelRingVertices - 2);
    ++drawn;
  }
  return drawn;
}

}  // namespace

void play_fuel_ring_vertices(const Vec4& centre, const Vec4& right, const Vec4& up, float inner, float outer,
                             float turn, uint32_t argb, FuelRingVertex out[kFuelRingVertices]) {
  const uint32_t colour = gfx_argb_to_vertex_colour(argb);
  // The inner point's texture offset shrinks by the ratio of the radii, which lays the texture
  // flat across the ring. With radii 0.5 and 2 the ratio is 0.25, and at angle 0 the inner u is
  // 0.625 against 1 at the outer edge.
  const float k = outer > 0.0f ? inner / outer : 0.0f;
  for (uint32_t i = 0; i <= kFuelRingSegments; ++i) {
    // The modulo gives the closing pair exactly the first pair's angle, so rounding cannot leave a
    // gap at the seam.
    const float a = turn + kMathTwoPi * float(i % kFuelRingSegments) / float(kFuelRingSegments);
    const float dx = std::cos(a), dy = std::sin(a);
    for (uint32_t j = 0; j < 2; ++j) {
      const float r = j == 0 ? outer : inner, t = j == 0 ? 1.0f : k;
      FuelRingVertex& o = out[2 * i + j];
      o.x = centre.x + (right.x * dx + up.x * dy) * r;
      o.y = centre.y + (right.y * dx + up.y * dy) * r;
      o.z = centre.z + (right.z * dx + up.z * dy) * r;
      o.uv = vec2_to_snorm16(0.5f * dx * t + 0.5f, 0.5f * dy * t + 0.5f);
      o.colour = colour;
    }
  }
}

void play_queue_fuel_ring_passes() {
  int32_t index = 0;
  const int32_t n = play_count_fuel_warnings(&index);
  if (n == 0 || !g_gfx_layers) return;
  const FuelWarning* w = g_fuel_warnings.warnings;
  Vec4 centre{w[index].position[0], w[index].position[1], w[index].position[2], 1.0f};
  if (n == 2)
    centre = Vec4{0.5f * (w[0].position[0] + w[1].position[0]), 0.5f * (w[0].position[1] + w[1].position[1]),
                  0.5f * (w[0].position[2] + w[1].position[2]), 1.0f};
  Mat34 box = {};
  box.r[0].x = box.r[1].y = box.r[2].z = 1e30f;
  // The command's sphere is given in world space, while the callback builds its vertices in track
  // units with a matching matrix.
  const Vec4 at = cam_track_point_to_world(centre);
  const Vec4 sphere{at.x, at.y, at.z, kFuelRingRadius};
  // The pass number itself travels in the user pointer, so no storage has to outlive the queue.
  for (uintptr_t k = 0; k < 3; ++k)
    gfx_push_draw_command(&g_gfx_layers[kFuelRingPasses[k].layer], k == 2 ? 0 : 255, sphere, kFuelRingState,
                          fuel_ring_style_word(), fuel_draw_ring_pass, reinterpret_cast<void*>(k), box);
}
