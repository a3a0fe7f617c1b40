// Keyframe tracks and the camera track player: quantised, run-length-packed
// five-channel tracks decoded into float keys and sampled at a time, the
// player that turns a track into an orbit camera with per-owner scales,
// fades at the track's ends and a shake at every onset of the song, and the
// shake responses. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"
#include "data/database/asset_key.h"
#include "generated/content_ids.h"

struct OnsetList;
struct LoadMaskArrays;

constexpr uint32_t kTrackChannels = 5;
constexpr uint32_t kTrackHeaderWords = 13;  // count, spare, rate, five (min, max) pairs
// Byte offset, in a track record's first column, of the word that says
// where the track's packed words begin (from the column's start).
constexpr uint32_t kTrackRecordDataOffset = 8;

// Channels for the camera: 0 yaw, 1 pitch, 2 distance, 3 target height,
// 4 target depth. A key holds them in the order 3, 4, 0, 1, 2.
struct KeyframeTrack {
  float rate;  // keys per second
  uint32_t count;
  const float* keys;  // count x 5 floats
};

// The one-key track of a missing or damaged record.
void env_default_keyframe_track(KeyframeTrack* out);
// Decodes packed words (little-endian 16-bit) into keys from the bump
// arena. False, with *out untouched, when the words are not a whole track:
// fewer than the header, no keys, rate 0, a stream that ends early or that
// does not fit in the arena. A run that reaches past the last key ends there.
bool env_decode_keyframe_words(const uint8_t* data, size_t size, KeyframeTrack* out);
// The track of a kRecordKeyframeTrack record by key (0: the default track); a missing
// row, an offset outside the row or damaged words give the default track.
void env_decode_keyframe_track(KeyframeTrack* out, AssetKey key);

// Values of the five channels (in channel order) at t seconds and the rates
// per second of channels 3, 4, 0 and 1.
struct TrackSample {
  float values[kTrackChannels];
  float rates[4];
};
TrackSample env_sample_keyframe_track(const KeyframeTrack& track, float amount);

// A shake response: kind 0 a damped kick, 1 a damped wobble, others a
// wobble cut off at age c.
struct ShakeImpulse {
  int32_t kind;
  float a, b, c, d0, d1;
};
// The renderer's onset shake: a damped 8 Hz wobble of the pitch.
extern const ShakeImpulse kOnsetShake;
Float2 env_shake_impulse(const ShakeImpulse& shake, float age);

// The open skies' camera track (the deep-space backdrop, the model stream
// and the turning world share it).
constexpr AssetKey kSkyCameraTrackKey{0x30084F53u, 0x6AA725C1u};

// Per-owner settings; the Vec3s hold (yaw, pitch, distance).
struct TrackCameraConfig {
  AssetKey track;
  Vec4 blend_origin;
  Vec4 full_scale, offset;
  Vec4 angle_scale, angle_offset;
  float fade_in, fade_out;  // seconds; 0: that end does not fade
  const Mat34* parent;      // null: none
};

struct TrackCamera {
  KeyframeTrack track;
  float orbit[4];  // yaw, pitch, distance of the last evaluation
  const TrackCameraConfig* config;
  const ShakeImpulse* shake;
  uint16_t onset_cursor;
};

// The shake of the onsets within the 10 seconds before t rows; moves the
// player's onset cursor.
Float2 env_sum_onset_shake(float t_rows, TrackCamera* player, const OnsetList& onsets, float rows_per_second);
// The camera at t seconds: looking from the orbit at the target (0, channel
// 3, channel 4), after the parent's matrix when the config has one.
Mat34 env_eval_track_camera(TrackCamera* player, float amount, const OnsetList& onsets, float rows_per_second);
// The camera looking at the fixed point (-5.818, 1, 0) from the player's
// last orbit values.
Mat34 env_track_fixed_camera(const TrackCamera& player);
// Makes env_track_fixed_camera the main camera's reference transform; the
// current transform is rebuilt against it. The kinds call it right after
// env_eval_track_camera, then store the evaluated camera.
void env_apply_track_camera(const TrackCamera& player);
// A kind's sky camera: the track decoded on the first call (`ready` set),
// the onset cursor rewound on every call.
void env_ready_track_camera(TrackCamera* player, uint8_t* ready, const TrackCameraConfig* config);
// The camera at the camera tracks' time of the call's play view (its rows
// per second, else 1), stored as the evaluated one.
Mat34 env_pose_track_camera(TrackCamera* player);

// Shakes at set times (the ending sequence): sorted by start.
struct TimedShake {
  const ShakeImpulse* shake;
  float start;  // seconds
};
struct TimedShakeList {
  const TimedShake* entries;
  uint32_t count;
  uint32_t cursor;  // the first entry that may still move the camera
};
// The sum of the shakes started at or before t and at most 10 seconds old,
// from the cursor, which steps back to those still in reach and past those
// older (first the way `backward` says; a cursor left by another time still
// finds every shake). 0 for an empty list.
Float2 env_sum_timed_shakes(TimedShakeList* list, float time, bool backward);

// Preload marking: a track's row and the rows it needs get load bit
// 1 << (level + 1). A zero key (the default track) marks nothing.
void env_mark_track_asset(LoadMaskArrays* masks, int32_t level, AssetKey key);
// The same for any rows: each, with every row it needs, gets the level's
// load bit (null rows are passed over).
void env_mark_row_dependencies(LoadMaskArrays* masks, int32_t level, const AssetRowHandle* rows, uint32_t count);

// The camera of an orbit (yaw, pitch, distance) round a target: the eye is
// target - distance (cos yaw cos pitch, sin pitch, sin yaw cos pitch), the
// third axis points at the target.
Mat34 env_orbit_camera(const Vec4& target, float yaw, float pitch, float distance);
