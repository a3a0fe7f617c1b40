/*
 * Plays and draws a level's held tone over its span of rows, from its start until one row past its
 * end. The reset fixes the span, seed and pitch; each step then works out the fade for the current
 * time, keeps the looped sound running in the right direction and sets its gain. Drawing reads the
 * same fade and seed to push a tube of layers, a beat flash and a particle emitter. Step the tone
 * before drawing it, or the draw uses the last fade.
 */
#include "play/song/timed_tone.h"

#include <algorithm>
#include <cmath>

#include "audio/sounds/events.h"
#include "audio/sounds/ui_sounds.h"
#include "generated/content_ids.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "data_tables/play/tone_layers.h"
#include "fx/particles/emitter_instance.h"
#include "fx/preset_names.h"
#include "play/draw/flash_commands.h"
#include "play/draw/layout.h"
#include "play/level/seams.h"
#include "play/level/player_level.h"
#include "play/song/play.h"
#include "core/math/mat44.h"
#include "core/math/rotation.h"
#include "play/song/tone_buffers.h"
#include "platform/gpu/gpu.h"
#include "render/device/gpu_buffer.h"
#include "render/device/lifecycle.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/command_push.h"
#include "render/draw/geometry_builders.h"
#include "render/draw/layer_passes.h"
#include "render/shaders/families.h"
#include "render/view/records.h"
#include "render/draw/records.h"
#include "render/view/cameras.h"

namespace {

constexpr uint8_t kToneReversedFlag = SND_INST_USE_REFERENCE;

void tone_release(TimedTone* tone) {
  if (tone->sound) snd_release_ui_sound(tone->sound);
  tone->sound = 0;
}

// The direction is fixed when the sound starts, so it is noted in the tone for the step to compare
// with.
void tone_start_sound(TimedTone* tone, bool reversed) {
  tone->sound = snd_play_ui_sound(kSoundSlotToneLoop, UiSoundParams{reversed ? kToneReversedFlag : uint8_t(0), 255,
                                                                     0.0f, tone->seed});
  snd_set_instance_speed(tone->sound, tone->pitch);
  tone->reversed = reversed ? 1 : 0;
}

}  // namespace

// Notes of 0 or more fold into one octave below full speed: remainder 11 gives 1.0, remainder 0
// gives 2^(-11/12), about 0.53. A value past the melody takes the last note, and with no melody
// the note is 0.
float play_tone_pitch(const MelodyView& melody, uint32_t value) {
  int32_t note = 0;
  if (melody.notes && melody.count > 0) note = melody.notes[std::min<uint32_t>(value, melody.count - 1u)] + melody.key;
  return std::exp2(float(note % 12 - 11) / 12.0f);
}

void play_clear_timed_tone(TimedTone* tone, PlayerLevel* level) {
  tone_release(tone);
  *tone = TimedTone{};
  tone->level = level;
  tone->start = tone->end = kNoTime;
  tone->pitch = 1.0f;
}

void play_reset_timed_tone(TimedTone* tone, uint32_t count, float start, float end) {
  tone_release(tone);
  tone->start = start;
  tone->end = end;
  tone->seed = rand_next(&g_rand_state);
  tone->pitch = play_tone_pitch(g_play.music.melody, count);
}

void play_step_timed_tone(TimedTone* tone, float time, bool reversed) {
  // For a tone from row 100 to 120 the window is 100 up to but not including 121. Negated, the
  // test also releases the sound when a time is NaN.
  if (!(tone->start <= time && time < tone->end + 1.0f)) {
    tone_release(tone);
    tone->fade = tone->gain = 0.0f;
    return;
  }
  // Only the drawn fade ramps up; the sound is at full gain from the start. After the end both
  // fall together, so with the end at 120, row 120.25 gives 0.75.
  if (time - tone->start < kToneFadeInRows) {
    tone->fade = (time - tone->start) / kToneFadeInRows;
    tone->gain = 1.0f;
  } else if (time > tone->end) {
    tone->fade = tone->gain = 1.0f - (time - tone->end);
  } else {
    tone->fade = tone->gain = 1.0f;
  }
  if (snd_instance_of(tone->sound) < 0) {
    tone_start_sound(tone, reversed);
  } else if (tone->reversed != (reversed ? 1 : 0)) {
    tone_release(tone);
    tone_start_sound(tone, reversed);
  }
  snd_set_instance_gain(tone->sound, tone->gain);
}

void play_update_timed_tone(PlayerLevel* level) {
  play_step_timed_tone(&level->tone, g_play.clock.now.rows, g_play.went_back());
}

TonePlacement play_tone_placement(int32_t player, float lane_position) {
  constexpr float kToneOriginRow = -2.2f;
  const Vec4 s = play_row_lane_to_screen(player, kToneOriginRow, kToneOriginRow, lane_position, lane_position);
  const float behind = g_play.layout.rows_behind, ahead = g_play.layout.rows_ahead;
  const float u = (behind + 4.1f) / (behind + ahead + 4.0f);
  const float x = play_unit_to_screen(player, Vec4{u, u, u, u}).x;
  return TonePlacement{Vec4{s.x, s.y, 0.0f, 1.0f}, x - s.x};
}

// Gives the emitter's age in seconds, or false before the tone is 2^-16 s old. Up to the end,
// end_time is left as the caller set it. After the end, rows past it are scaled by time_factor:
// start 100, end 120, 10 rows a second, factor 2 and distance 120.5 give an end_time of 2 and a
// time of 3.
bool play_tone_emitter_time(const TimedTone* tone, float distance, float rps, float time_factor, double* time,
                            double* end_time) {
  const float r = rps > 0.0f ? rps : 1.0f;
  const float s = (distance - tone->start) / r;
  if (!(s >= 0x1p-16f)) return false;
  if (distance > tone->end) {
    const double length = double(tone->end - tone->start) / r;
    *time = length + double(distance - tone->end) * time_factor;
    *end_time = length;
  } else {
    *time = s;
  }
  return true;
}

void play_draw_timed_tone(const TimedTone* tone, int32_t player, float lane_position, float distance, float rows_per_beat,
                          float rows_per_second) {
  if (!(tone->start <= distance && distance < tone->end + 1.0f) || !g_gfx_layers) return;
  const TonePlacement at = play_tone_placement(player, lane_position);
  // Without a current view only the tube is left out; the flash and the emitter are still tried.
  if (const ViewRecord* view = gfx_current_view()) {
    // The tube faces the camera as seen from the track.
    const Mat34 c = cam_camera_in_track(view->camera);
    play_push_tone_tube(cam_track_to_world(
                            play_tone_tube_matrix(at.origin, at.length, Vec4{c.r[0].w, c.r[1].w, c.r[2].w, 1.0f})),
                        tone->seed, tone->fade, (distance - tone->start) / (rows_per_second > 0.0f ? rows_per_second : 1.0f));
  }
  float size = 0.0f;
  uint32_t colour = 0;
  if (play_beat_flash(distance, rows_per_beat, at.length, tone->fade, &size, &colour))
    gfx_push_sprite_command(&g_gfx_layers[kFlashSpriteLayer], 0, kFlashAdditiveState,
                            play_flash_style_word(kPowerFlashPlainTexture), 0.0f, cam_track_point_to_world(at.origin),
                            size, colour);
  // Infinity stands while the tone is still held, because play_tone_emitter_time writes end_time
  // only past the end.
  double time = 0.0, end_time = INFINITY;
  if (!play_tone_emitter_time(tone, distance, rows_per_second, tone_emitter.time_scale, &time, &end_time)) return;
  Mat34 m;
  mat34_identity(&m);
  m.r[0].w = at.origin.x, m.r[1].w = at.origin.y, m.r[2].w = at.origin.z;
  // The emitter is spawned again on each draw from the tone's seed and age, so the tone holds no
  // emitter between frames.
  if (EmitterInstance* e = fx_spawn_emitter(cam_track_to_world(m), &tone_emitter, tone->seed, time)) {
    e->switch_time = e->end_time = end_time;
    fx_submit_emitter(e, kFlashSpriteLayer);
  }
}

// The five draws have a fixed order: four numbers place the rates and offsets in the row's ranges,
// and the fifth replaces the seed, so each layer of a tube gets its own values.
ToneLayerDraw play_tone_layer_draw(const ToneLayerRow& row, uint32_t* seed, float fade) {
  RandState state;
  rand_seed_taus88(*seed, &state);
  uint32_t words[4];
  rand_fill(words, &state, 4);
  *seed = rand_next(&state);
  // A draw of 2^31 lands half way: the range 2 to 6 gives 4.
  auto pick = [](const float range[2], uint32_t width) { return range[0] + (range[1] - range[0]) * float(width) * 0x1p-32f; };
  ToneLayerDraw d = {};
  d.rate_u = pick(row.rate_u, words[0]);
  d.rate_v = pick(row.rate_v, words[1]);
  d.offset_u = pick(row.offset_u, words[2]);
  d.offset_v = pick(row.offset_v, words[3]);
  for (int k = 0; k < 3; ++k) d.colour[k] = row.colour[k] * fade;
  d.colour[3] = row.colour[3] * row.alpha * fade;
  return d;
}

namespace {

// One tube layer's draw: its world matrix and colour.
struct ToneTubeDraw {
  Mat34 world;
  float colour[4];
  float scroll[4];  // rates u, v and offsets u, v
  float seconds;    // since the tone started
};

// Called back for a pushed command with the ToneTubeDraw as user; returns 0 without drawing when
// the device, view or buffers are absent.
int tone_draw_tube_layer(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t, void* user) {
  const auto* d = static_cast<const ToneTubeDraw*>(user);
  GpuDevice* dev = gfx_dev();
  const ViewRecord* view = gfx_current_view();
  if (!d || !dev || !view || !g_tone_buffers.indices || !g_tone_buffers.trig_table) return 0;
  Mat44 wvp;
  mat44_mul_mat34(view->view_projection, d->world, &wvp);
  gpu_set_vs_constants(dev, 0, &wvp.r[0].x, 4);
  gpu_set_vs_constants(dev, 9, d->colour, 1);
  // The scrolled pair moves the coordinates by c4.xy x c5.y: the phase
  // (rate x seconds + offset, wrapped to a turn) times 1.
  const float phase[4] = {d->scroll[0] * d->seconds + d->scroll[2], d->scroll[1] * d->seconds + d->scroll[3], 0, 0};
  // Keeps the fraction only, also for negative phases: 2.75 and -0.25 both give 0.75.
  const float wrapped[4] = {phase[0] - std::floor(phase[0]), phase[1] - std::floor(phase[1]), 0.0f, 0.0f};
  static const float kToneScrollScale[4] = {0.0f, 1.0f, 0.0f, 0.0f};
  gpu_set_vs_constants(dev, 4, wrapped, 1);
  gpu_set_vs_constants(dev, 5, kToneScrollScale, 1);
  static const float kToneWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  gpu_set_ps_constants(dev, 0, kToneWhite, 1);
  gpu_set_stream_source(dev, 0, g_tone_buffers.trig_table->vertices, 0, sizeof(DomeVertex));
  gpu_set_indices(dev, g_tone_buffers.indices->indices);
  gpu_draw_indexed(dev, GPU_PT_TRIANGLESTRIP, 0, 0, kDomeRows * kDomeColumns, 0, kDomeIndexCount - 2);
  return 1;
}

}  // namespace

uint32_t play_tone_tube_style_word() {
  return kToneTubeTexture | kToneTubeFormat << 11 | kToneTubePair << 18 | uint32_t(kProShadePackSlot) << 26;
}

Mat34 play_tone_tube_matrix(const Vec4& origin, float length, const Vec4& camera) {
  Vec4 d{camera.x - origin.x, camera.y - origin.y, camera.z - origin.z, 0.0f};
  const float n = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // With the camera exactly at the tube's origin there is no direction to normalise, so +z is used
  // instead of dividing by 0.
  if (n > 0.0f) d = Vec4{d.x / n, d.y / n, d.z / n, 0.0f};
  else d = Vec4{0.0f, 0.0f, 1.0f, 0.0f};
  Mat34 m;
  mat34_from_direction(d, &m);
  // Scaling the columns stretches the tube along its own axes before it is turned; the position in
  // w is set afterwards and stays unscaled.
  const float scale[3] = {length, length, kToneTubeDepth * length};
  for (int r = 0; r < 3; ++r) {
    m.r[r].x *= scale[0];
    m.r[r].y *= scale[1];
    m.r[r].z *= scale[2];
  }
  m.r[0].w = origin.x, m.r[1].w = origin.y, m.r[2].w = origin.z;
  return m;
}

int32_t play_push_tone_tube(const Mat34& world, uint32_t seed, float fade, float seconds) {
  if (!g_gfx_layers || !g_tone_buffers.indices || !g_tone_buffers.trig_table) return 0;
  Mat34 box = {};
  box.r[0].x = box.r[1].y = box.r[2].z = 1e30f;
  const float reach = kToneTubeDepth * std::fabs(world.r[0].x) + std::fabs(world.r[0].y) + std::fabs(world.r[1].y) +
                      std::fabs(world.r[2].z) + std::fabs(world.r[0].z) + std::fabs(world.r[1].z);
  const Vec4 sphere{world.r[0].w, world.r[1].w, world.r[2].w, reach};
  int32_t pushed = 0;
  for (uint32_t k = 0; k < kToneLayers; ++k) {
    // The local copy of the seed moves on with each layer, so the layer order decides what each
    // one draws.
    const ToneLayerDraw layer = play_tone_layer_draw(kToneLayerRows[k], &seed, fade);
    auto* d = static_cast<ToneTubeDraw*>(gfx_alloc_draw_record(sizeof(ToneTubeDraw), 16));
    if (!d) break;
    d->world = world;
    for (int c = 0; c < 4; ++c) d->colour[c] = layer.colour[c];
    d->scroll[0] = layer.rate_u, d->scroll[1] = layer.rate_v;
    d->scroll[2] = layer.offset_u, d->scroll[3] = layer.offset_v;
    // An infinite or NaN time would spoil the scroll phase.
    d->seconds = std::isfinite(seconds) ? seconds : 0.0f;
    if (gfx_push_draw_command(&g_gfx_layers[kFlashSpriteLayer], 0, sphere, kFlashAdditiveState,
                              play_tone_tube_style_word(), tone_draw_tube_layer, d, box))
      ++pushed;
  }
  return pushed;
}
