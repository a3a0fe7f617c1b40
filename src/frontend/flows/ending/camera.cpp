// The ending's camera: an orbit round the ship that follows the ending's
// track through the intro, then the flight's springs, with the set pieces'
// shakes on top.
#include <cmath>

#include "frontend/flows/ending/sequence.h"
#include "render/view/cameras.h"

namespace {

// The flight's start when the state machine keeps to its lengths: where the
// fireworks' frame is taken.
constexpr float kEndingNominalFlightStart = kEndingIntroEnd + kEndingTurnLength;
constexpr float kEndingUnsetEntry = -1e29f;

// The two jolts of the set pieces (the flight's first firework, the title):
// a 7-degree wobble of the pitch at 8 Hz, dying away.
const ShakeImpulse kEndingShake = {1, 0.12217305f, 50.265484f, 3.0f, 0.0f, 1.0f};
const TimedShake kEndingShakes[] = {{&kEndingShake, 12.9f}, {&kEndingShake, 18.75f}};

EndingOrbit track_orbit(const KeyframeTrack& given, float e) {
  KeyframeTrack track = given;
  if (!track.keys || track.count == 0) env_default_keyframe_track(&track);
  const TrackSample s = env_sample_keyframe_track(track, std::fmax(e, 0.0f));
  return EndingOrbit{s.values[0], s.values[1], s.values[2]};
}

EndingOrbit lerp(const EndingOrbit& a, const EndingOrbit& b, float u) {
  return EndingOrbit{a.yaw + (b.yaw - a.yaw) * u, a.pitch + (b.pitch - a.pitch) * u,
                     a.distance + (b.distance - a.distance) * u};
}

Mat34 orbit_frame(const Vec4& centre, const EndingOrbit& o) {
  return env_orbit_camera(centre, o.yaw, o.pitch, o.distance);
}

}  // namespace

EndingCamera g_fe_ending_camera = {};

float fe_ending_spring_share(float w, float x) {
  if (!(x > 0.0f)) return 0.0f;
  return 1.0f - (1.0f + w * x) * std::exp(-w * x);
}

EndingOrbit fe_ending_orbit_at(const KeyframeTrack& track, float e, float flight_start) {
  if (flight_start < 0.0f || e <= flight_start) return track_orbit(track, e);
  const float s = e - flight_start;
  const EndingOrbit kept = track_orbit(track, flight_start);
  EndingOrbit o = kept;
  if (s > kEndingFlightHold) {
    const float close = fe_ending_spring_share(kEndingFlightSpringRate, std::fmin(s, kEndingFlightRise) - kEndingFlightHold);
    o = lerp(kept, kEndingFlightCloseIn, close);
  }
  if (s > kEndingFlightRise)
    o = lerp(o, kEndingFlightRisen,
             fe_ending_spring_share(kEndingFlightSpringRate * kEndingFlightRiseFactor, s - kEndingFlightRise));
  // The track's slow drift since the flight began keeps the view alive.
  const EndingOrbit now = track_orbit(track, e);
  o.yaw += now.yaw - kept.yaw;
  o.pitch += now.pitch - kept.pitch;
  o.distance += now.distance - kept.distance;
  return o;
}

Mat34 fe_ending_effects_frame() {
  return orbit_frame(kEndingOrbitCentre, track_orbit(g_fe_ending_camera.track, kEndingNominalFlightStart));
}

void fe_ending_start_camera() {
  EndingCamera& c = g_fe_ending_camera;
  env_decode_keyframe_track(&c.track, kEndingCameraTrackKey);
  c.shakes = TimedShakeList{kEndingShakes, uint32_t(sizeof(kEndingShakes) / sizeof(kEndingShakes[0])), 0};
  c.saved_transform = g_game_camera.cur.transform;
  c.saved_rig = g_game_camera.cur.rig;
  c.saved_valid = 1;
}

void fe_ending_apply_camera() {
  EndingCamera& c = g_fe_ending_camera;
  const EndingState& s = g_fe_ending;
  const float e = -s.t;
  const bool flying = s.state >= kEndingFlight && s.entry[kEndingFlight] > kEndingUnsetEntry;
  EndingOrbit o = fe_ending_orbit_at(c.track, e, flying ? -s.entry[kEndingFlight] : -1.0f);
  const Float2 jolt = env_sum_timed_shakes(&c.shakes, e, s.rewinding != 0);
  o.yaw += jolt.x;
  o.pitch += jolt.y;
  cam_set_view_matrix(orbit_frame(kEndingShipPoint, o), false);
  cam_set_transform(orbit_frame(kEndingOrbitCentre, o), nullptr, false);
}

void fe_ending_restore_camera() {
  EndingCamera& c = g_fe_ending_camera;
  if (!c.saved_valid) return;
  c.saved_valid = 0;
  cam_set_view_matrix(c.saved_rig, true);
  cam_set_transform(c.saved_transform, nullptr, true);
}
