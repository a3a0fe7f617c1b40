/*
 * Unpacks run-length-coded camera tracks into interleaved float keys, samples them at a time and
 * builds orbit camera matrices from the result. Decoding starts from a built-in one-key track, so
 * a record that fails any check still leaves something to sample. Evaluation scales the sampled
 * orbit by a fade, adds the shake of recent onsets and leaves an unshaken orbit in the player,
 * which the fixed-point camera reads afterwards; evaluation must therefore come first. Both shake
 * sums keep a cursor in their caller's data between calls and need entries in ascending time
 * order.
 */
#include "env/scene/keyframe_track.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/music/onsets.h"
#include "core/memory/arena.h"
#include "core/math/scalar.h"
#include "data/database/asset_database.h"
#include "data/loading/loader.h"
#include "env/scene/play_view.h"
#include "render/view/cameras.h"

namespace {

constexpr uint16_t kTrackRunBit = 0x8000u;
constexpr float kTrackSampleScale = 0.000030518509f;  // 1 / 32767
// By this age kOnsetShake has decayed by exp(-25), so dropping older onsets causes no visible
// jump.
constexpr float kOnsetWindowSeconds = 10.0f;
// Where each channel sits within a key.
constexpr uint32_t kKeySlotOfChannel[kTrackChannels] = {2, 3, 4, 0, 1};
const float kDefaultTrackKey[kTrackChannels] = {0.0f, 0.0f, -1.129228f, 0.0f, 33.183f};

// Joins single bytes, low one first, so the data needs no alignment; the caller checks the index.
uint16_t track_word(const uint8_t* data, size_t index) { return uint16_t(data[2 * index] | data[2 * index + 1] << 8); }

float channel_of(const KeyframeTrack& track, uint32_t key, uint32_t channel) {
  return track.keys[key * kTrackChannels + kKeySlotOfChannel[channel]];
}

// A zero fade time gives infinity, so the other end wins the minimum, and with both zero the clamp
// yields 1.
float fade_ratio(float x_value, float time) { return time > 0.0f ? x_value / time : INFINITY; }

}  // namespace

// The peak stays below a / b = 0.0015625 radians, and d0 = 0 leaves the yaw still.
const ShakeImpulse kOnsetShake = {1, 0.07853982f, 50.265484f, 5.0f, 0.0f, 1.0f};

void env_default_keyframe_track(KeyframeTrack* out) {
  *out = KeyframeTrack{30.0f, 1, kDefaultTrackKey};
}

bool env_decode_keyframe_words(const uint8_t* data, size_t size, KeyframeTrack* out) {
  const size_t words = size / 2;
  if (!data || words < kTrackHeaderWords) return false;
  const uint32_t n = track_word(data, 0);
  const uint16_t rate = track_word(data, 2);
  if (n == 0 || rate == 0) return false;
  const size_t bytes = size_t(n) * kTrackChannels * sizeof(float);
  // Checked before anything is allocated: 100 keys take 2000 bytes and need more than 2064 free.
  if (bytes + 64 >= arena_free_bytes()) return false;
  uint8_t* scratch = arena_scratch_mark();
  float* keys = arena_scratch_array<float>(uint64_t(n) * kTrackChannels);
  size_t pos = kTrackHeaderWords;
  // The stream holds one whole channel after another, while the keys are interleaved: channel 0
  // fills slot 2 of every key, then channel 1 fills slot 3.
  for (uint32_t c = 0; c < kTrackChannels; ++c) {
    const float lo = float(int16_t(track_word(data, 3 + 2 * c)));
    const float hi = float(int16_t(track_word(data, 4 + 2 * c)));
    // A word with its top bit clear spans 0 to 32767, which maps onto lo to hi: with lo 0 and hi
    // 100, 32767 gives 100.
    const float span = (hi - lo) * kTrackSampleScale;
    uint32_t j = 0;
    while (j < n) {
      if (pos >= words) {
        arena_scratch_restore(scratch);
        return false;
      }
      const uint16_t g = track_word(data, pos++);
      uint32_t copies = 1;
      uint16_t sample = g;
      if (g & kTrackRunBit) {
        if (pos >= words) {
          arena_scratch_restore(scratch);
          return false;
        }
        // The low 15 bits count the keys that share the next word: 0x8003, 0x4000 writes 0x4000 to
        // three keys. A count of 0 writes none but still uses up two words, so the loop ends at
        // the latest with the stream.
        copies = g & ~kTrackRunBit;
        sample = track_word(data, pos++);
      }
      // A run never reaches past the last key.
      const uint32_t end = std::min(n, j + copies);
      const float v = lo + span * float(sample);
      for (; j < end; ++j) keys[j * kTrackChannels + kKeySlotOfChannel[c]] = v;
    }
  }
  // The keys move from the scratch region to the arena proper.
  float* kept = static_cast<float*>(arena_alloc(bytes, 4));
  // The scratch region is given back only after this copy, as the keys are read from it; memmove
  // allows the two ranges to overlap.
  std::memmove(kept, keys, bytes);
  arena_scratch_restore(scratch);
  *out = KeyframeTrack{float(rate), n, kept};
  return true;
}

void env_decode_keyframe_track(KeyframeTrack* out, AssetKey key) {
  // Set first, so that each early return below, and a failed decode, leaves the default track in
  // place.
  env_default_keyframe_track(out);
  if (key.is_null()) return;
  const AssetRowHandle row = adb_find_typed(&g_global_db, key, kRecordKeyframeTrack);
  if (!row) return;
  const AdbSpan span = adb_row_column_span(row, 0, &g_global_db);
  if (!span || span.size < kTrackRecordDataOffset + 4) return;
  uint32_t offset;
  std::memcpy(&offset, span.data + kTrackRecordDataOffset, 4);
  // Being inside the span keeps the subtraction below from wrapping round.
  if (offset >= span.size || offset % 2 != 0) return;
  env_decode_keyframe_words(span.data + offset, span.size - offset, out);
}

TrackSample env_sample_keyframe_track(const KeyframeTrack& track, float amount) {
  TrackSample s{};
  if (!track.keys || track.count == 0) return s;
  const float x = amount * track.rate;
  const uint32_t last = track.count - 1;
  // At 30 keys per second, 0.25 s gives x = 7.5: halfway from key 7 to key 8.
  const float fb = std::floor(x);
  // Beyond the last key, before the first, or not a number: the last key.
  const uint32_t b = fb >= 0.0f && fb < float(last) ? uint32_t(fb) : last;
  const uint32_t n = std::min(b + 1, last);
  const uint32_t rate_channels[4] = {3, 4, 0, 1};
  // Equal only on the last key, which has no next one: the rates come from the segment before it,
  // or are 0 for a one-key track.
  if (b == n) {
    for (uint32_t c = 0; c < kTrackChannels; ++c) s.values[c] = channel_of(track, b, c);
    for (uint32_t r = 0; r < 4; ++r)
      s.rates[r] = b == 0 ? 0.0f
                          : (channel_of(track, b, rate_channels[r]) - channel_of(track, b - 1, rate_channels[r])) *
                                track.rate;
    return s;
  }
  const float f = x - fb;
  for (uint32_t c = 0; c < kTrackChannels; ++c) {
    const float a = channel_of(track, b, c);
    s.values[c] = a + (channel_of(track, n, c) - a) * f;
  }
  for (uint32_t r = 0; r < 4; ++r)
    s.rates[r] = (channel_of(track, n, rate_channels[r]) - channel_of(track, b, rate_channels[r])) * track.rate;
  return s;
}

// The fields change meaning with the kind: c is an output weight for kind 0, the damping for kind
// 1 and the end age for the others. Kind 0 peaks at age 1 / b.
Float2 env_shake_impulse(const ShakeImpulse& shake, float age) {
  float v;
  switch (shake.kind) {
    case 0:
      v = shake.a * age * std::exp(-shake.b * age);
      return Float2{v * shake.c, v * shake.d0};
    case 1:
      v = shake.b != 0.0f ? shake.a / shake.b * std::exp(-0.5f * shake.c * age) * std::sin(math_wrap_angle(shake.b * age)) : 0.0f;
      return Float2{v * shake.d0, v * shake.d1};
    default:
      // Full strength until 0.1 s before age c, then a linear drop to 0: with c = 2, age 1.95
      // gives half.
      v = shake.a * std::sin(math_wrap_angle(shake.b * age)) * std::max(0.0f, std::min(1.0f, 10.0f * (shake.c - age)));
      return Float2{v * shake.d0, v * shake.d1};
  }
}

Float2 env_sum_onset_shake(float t_rows, TrackCamera* player, const OnsetList& onsets, float rows_per_second) {
  Float2 sum{0.0f, 0.0f};
  if (!onsets.rows || onsets.count == 0 || !player->shake || !(rows_per_second > 0.0f) || !std::isfinite(t_rows))
    return sum;
  // The window is in rows: at 10 rows per second and row 250.5 it runs from 150 to 250, and an
  // onset at row 240 has age 1.05 s. Flooring the upper end keeps ages from going negative.
  const float lo = std::max(0.0f, std::floor(t_rows - kOnsetWindowSeconds * rows_per_second));
  const float hi = std::floor(t_rows);
  // The cursor never points past the list.
  uint32_t cursor = std::min<uint32_t>(player->onset_cursor, onsets.count);
  while (cursor > 0 && float(onsets.rows[cursor - 1]) > lo) --cursor;
  while (cursor < onsets.count && float(onsets.rows[cursor]) < lo) ++cursor;
  player->onset_cursor = uint16_t(cursor);
  const float seconds_per_row = 1.0f / rows_per_second;
  for (uint32_t i = cursor; i < onsets.count && float(onsets.rows[i]) <= hi; ++i) {
    const Float2 s = env_shake_impulse(*player->shake, (t_rows - float(onsets.rows[i])) * seconds_per_row);
    sum.x += s.x;
    sum.y += s.y;
  }
  return sum;
}

Mat34 env_orbit_camera(const Vec4& target, float yaw, float pitch, float distance) {
  const float cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
  // Yaw 0 and pitch 0 look along +x, with r = (0, 0, -1) and u = (0, 1, 0). As r ignores the
  // pitch, it keeps unit length even when looking straight up or down.
  const float f[3] = {cy * cp, sp, sy * cp};
  // Across the view: horizontal, at right angles to the direction, so that
  // the second axis (f x r) points up as the fixed cameras' do.
  float r[3] = {sy, 0.0f, -cy};
  const float u[3] = {f[1] * r[2] - f[2] * r[1], f[2] * r[0] - f[0] * r[2], f[0] * r[1] - f[1] * r[0]};
  const float eye[3] = {target.x - distance * f[0], target.y - distance * f[1], target.z - distance * f[2]};
  // The axes and the eye are the columns, in the order r, u, f, eye.
  return Mat34{{{r[0], u[0], f[0], eye[0]}, {r[1], u[1], f[1], eye[1]}, {r[2], u[2], f[2], eye[2]}}};
}

Mat34 env_eval_track_camera(TrackCamera* player, float amount, const OnsetList& onsets, float rows_per_second) {
  static const TrackCameraConfig kNoConfig{};
  const TrackCameraConfig& k = player->config ? *player->config : kNoConfig;
  // A copy, so that falling back to the default track leaves the player's own track as it was.
  KeyframeTrack track = player->track;
  if (!track.keys || track.count == 0) env_default_keyframe_track(&track);
  const TrackSample s = env_sample_keyframe_track(track, amount);
  const float length = float(track.count) / track.rate;
  // The nearer end decides: 0.5 s into a long track with a 2 s fade-in gives 0.25, squared below
  // to h = 0.0625.
  const float u = std::min(fade_ratio(amount, k.fade_in), fade_ratio(length - amount, k.fade_out));
  const float clamped = std::isnan(u) ? 1.0f : std::clamp(u, 0.0f, 1.0f);
  const float h = clamped * clamped;
  float p[3] = {0.0f, 0.0f, 0.0f};
  if (k.parent) {
    const Vec4& row = k.parent->r[2];
    p[0] = std::atan2(row.z, row.x);
    // Rounding can push the component just past 1, where asin would return not-a-number.
    p[1] = std::asin(std::clamp(row.y, -1.0f, 1.0f));
  }
  const float b[3] = {s.values[0], s.values[1], s.values[2]};
  const float origin[3] = {k.blend_origin.x, k.blend_origin.y, k.blend_origin.z};
  const float full[3] = {k.full_scale.x, k.full_scale.y, k.full_scale.z};
  const float off[3] = {k.offset.x, k.offset.y, k.offset.z};
  const float ascale[3] = {k.angle_scale.x, k.angle_scale.y, k.angle_scale.z};
  const float aoff[3] = {k.angle_offset.x, k.angle_offset.y, k.angle_offset.z};
  // The scale runs from 1 at the track's ends (h = 0) to full_scale in the middle (h = 1): 0.5 at
  // h = 0.0625 gives 0.96875. It acts about blend_origin, so a value equal to the origin moves
  // only by the offset.
  for (int i = 0; i < 3; ++i) player->orbit[i] = (full[i] * h + 1.0f - h) * (b[i] - origin[i]) + off[i] + origin[i];
  player->orbit[3] = 0.0f;
  const Float2 shake = env_sum_onset_shake(amount * rows_per_second, player, onsets, rows_per_second);
  const float sh[3] = {shake.x, shake.y, 0.0f};
  float angles[3];
  // Unlike the stored orbit, this one is scaled about the parent's yaw and pitch and carries the
  // shake; its distance is scaled about 0.
  for (int i = 0; i < 3; ++i) angles[i] = (b[i] - p[i]) * (ascale[i] * h + 1.0f - h) + aoff[i] + p[i] + sh[i];
  const float yaw = math_wrap_angle(angles[0]);
  // Held to a quarter turn either way, so the camera cannot tip over the vertical and turn upside
  // down.
  const float pitch = std::clamp(math_wrap_angle(angles[1]), -kMathHalfPi, kMathHalfPi);
  const Mat34 camera = env_orbit_camera(Vec4{0.0f, s.values[3], s.values[4], 1.0f}, yaw, pitch, angles[2]);
  if (!k.parent) return camera;
  Mat34 out;
  mat34_mul(*k.parent, camera, &out);
  return out;
}

// Reads the orbit that env_eval_track_camera stored, which has neither the shake nor the parent's
// matrix.
Mat34 env_track_fixed_camera(const TrackCamera& player) {
  return env_orbit_camera(Vec4{-5.818f, 1.0f, 0.0f, 1.0f}, player.orbit[0], player.orbit[1], player.orbit[2]);
}

void env_apply_track_camera(const TrackCamera& player) { cam_set_view_matrix(env_track_fixed_camera(player), false); }

Float2 env_sum_timed_shakes(TimedShakeList* list, float time, bool backward) {
  Float2 sum{0.0f, 0.0f};
  if (!list || !list->entries || list->count == 0) return sum;
  // Shakes older than this no longer move the camera.
  constexpr float kShakeReach = 10.0f;
  uint32_t i = list->cursor < list->count ? list->cursor : list->count;
  // Both walks, whichever way the time went: a cursor left by another time
  // (a seek, a restart) still finds every shake in reach.
  if (backward) {
    while (i > 0 && time < list->entries[i - 1].start + kShakeReach) --i;
    while (i < list->count && list->entries[i].start + kShakeReach < time) ++i;
  } else {
    while (i < list->count && list->entries[i].start + kShakeReach < time) ++i;
    while (i > 0 && time < list->entries[i - 1].start + kShakeReach) --i;
  }
  // Stored before the sum moves i on, because the shakes added now stay in reach for later calls.
  // At time 12 with starts 1, 3, 11 and 13, the cursor rests on 3, and ages 9 and 1 are summed.
  list->cursor = i;
  for (; i < list->count && list->entries[i].start <= time; ++i) {
    if (!list->entries[i].shake) continue;
    const Float2 s = env_shake_impulse(*list->entries[i].shake, time - list->entries[i].start);
    sum.x += s.x;
    sum.y += s.y;
  }
  return sum;
}

void env_mark_track_asset(LoadMaskArrays* masks, int32_t level, AssetKey key) {
  // Levels -1 to 29 become bits 0 to 30 of the load mask.
  if (!masks || key.is_null() || level < -1 || level > 29) return;
  const AssetRowHandle row = adb_find_typed(&g_global_db, key, kRecordKeyframeTrack);
  env_mark_row_dependencies(masks, level, &row, 1);
}

void env_mark_row_dependencies(LoadMaskArrays* masks, int32_t level, const AssetRowHandle* rows, uint32_t count) {
  if (!masks || !rows || level < -1 || level > 29) return;
  // Only the first 32 non-null rows are taken; later ones are left unmarked.
  constexpr uint32_t kMostRows = 32;
  AssetRowHandle given[kMostRows];
  uint32_t n = 0;
  for (uint32_t i = 0; i < count && n < kMostRows; ++i)
    if (rows[i]) given[n++] = rows[i];
  if (!n) return;
  const ArenaMark top = arena_mark();
  uint32_t gathered = 0;
  AssetRowHandle* all = adb_gather_dependencies(n, given, &gathered);
  if (all && gathered) adb_mark_refs(gathered, all, 1u << (level + 1), masks->table_masks);
  // Rewound only after adb_mark_refs has read the gathered list.
  arena_restore(top);
}

// The player keeps the config pointer, so the config must outlive it. The decoded keys stay in the
// arena: if that memory is given up, *ready must be cleared to decode them again.
void env_ready_track_camera(TrackCamera* player, uint8_t* ready, const TrackCameraConfig* config) {
  if (!*ready) {
    *player = TrackCamera{};
    player->config = config;
    player->shake = &kOnsetShake;
    env_decode_keyframe_track(&player->track, config->track);
    *ready = 1;
  }
  player->onset_cursor = 0;
}

Mat34 env_pose_track_camera(TrackCamera* player) {
  const float rows_per_second = env_song_rows_per_second();
  // Evaluation comes before env_apply_track_camera, which reads the orbit written here.
  const Mat34 camera = env_eval_track_camera(player, env_camera_track_seconds(), g_onset_rows,
                                             rows_per_second > 0.0f ? rows_per_second : 1.0f);
  env_apply_track_camera(*player);
  return camera;
}
