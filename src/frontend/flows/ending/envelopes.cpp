// What the ending hands the play each frame besides its picture: the
// music values the scenery pulses with, read from the ending's envelope
// track on the ending's own clock, and the pads' rumble, a set of thuds
// struck with the set pieces (the pulses before the launch, the launch,
// the flight's two jolts). Both are functions of the elapsed time, so the
// rewind plays them back as it passes the same moments.
#include <cmath>
#include <cstdio>

#include "audio/music/files.h"
#include "data/archive/resident_files.h"
#include "data/loading/loader.h"
#include "data_tables/play/ending_level.h"
#include "frontend/flows/ending/sequence.h"
#include "frontend/flows/sequence_rumble.h"
#include "input/rumble.h"
#include "play/song/play.h"
#include "play/song/result.h"
#include "platform/os/os_harness_notes.h"

namespace {

// Strength and length of each kind of thud.
constexpr RumbleKeyValue kEndingPulseThud = {0.35f, 0.15f};
constexpr RumbleKeyValue kEndingPulseLastThud = {0.6f, 0.2f};  // the pulses grow to the launch
constexpr RumbleKeyValue kEndingLaunchThud = {1.0f, 1.0f};
constexpr RumbleKeyValue kEndingJoltThud = {0.8f, 0.6f};
constexpr float kEndingLaunchTime = 10.55f;
// The camera's jolts in the flight (the shakes of ending_camera.cpp).
constexpr float kEndingJoltTimes[] = {12.9f, 18.75f};
constexpr uint32_t kEndingPulseThuds = 13;
constexpr uint32_t kEndingThuds = kEndingPulseThuds + 1 + sizeof(kEndingJoltTimes) / sizeof(kEndingJoltTimes[0]);

struct EndingRumble {
  RumbleKey keys[kEndingThuds];
  SequenceRumble thuds;
  uint8_t track_noted;  // once a run, for unattended runs
};
EndingRumble g_ending_rumble = {};

void build_keys(EndingRumble& r) {
  fe_rumble_begin(&r.thuds, r.keys, kEndingThuds);
  for (uint32_t k = 0; k < kEndingPulseThuds; ++k)
    fe_rumble_strike(&r.thuds, fe_ending_pulse_time(k), k + 1 == kEndingPulseThuds ? &kEndingPulseLastThud : &kEndingPulseThud);
  fe_rumble_strike(&r.thuds, kEndingLaunchTime, &kEndingLaunchThud);
  for (float t : kEndingJoltTimes) fe_rumble_strike(&r.thuds, t, &kEndingJoltThud);
}

}  // namespace

void fe_ending_mark_preloads(LoadMaskArrays* masks) {
  if (!masks || !masks->resident_file_masks) return;
  // The ending plays in the last song's level package; no song row holds
  // its level, so the songs' own marking never reaches its track.
  const uint32_t bit = 1u << (kFinaleSongIndex + 1);
  for (int32_t index : kEndingLevel.stems) {
    const int32_t file = index >= 0 ? music_find_spectrum_file(index) : -1;
    if (file >= 0 && uint32_t(file) < g_resident_files.count) masks->resident_file_masks[file] |= bit;
  }
}

void fe_ending_start_envelopes() {
  build_keys(g_ending_rumble);
  g_ending_rumble.track_noted = 0;
  inp_rumble_reset();
}

float fe_ending_rumble_at(float e, bool rewinding) {
  if (g_ending_rumble.thuds.envelope.count == 0) build_keys(g_ending_rumble);
  return fe_rumble_at(&g_ending_rumble.thuds, e, rewinding);
}

void fe_ending_sample_envelope(const SpectrumView* track, float e) {
  play_sample_envelope(g_play.music.music_values, track, e);
  // The play samples the song's own envelope after the driver's update;
  // this frame's values are the ending's.
  g_play.music.envelope_hold = 1;
}

void fe_ending_update_envelopes(float e, bool rewinding, bool prompt_open) {
  const SpectrumView* track = g_play.music.spectra[0];
  if (!g_ending_rumble.track_noted) {
    g_ending_rumble.track_noted = 1;
    char text[64];
    std::snprintf(text, sizeof text, "ending envelope track: %u frames", track ? unsigned(track->frames) : 0u);
    os_harness_note(text);
  }
  fe_ending_sample_envelope(track, e);
  if (g_ending_rumble.thuds.envelope.count == 0) build_keys(g_ending_rumble);
  fe_rumble_hold(&g_ending_rumble.thuds, e, rewinding, prompt_open);
}
