// The ending's sounds on its own clock: a swell as it opens, two rises as
// the intro's light grows, pulses struck ever closer together, the launch
// of the flight and the set pieces' bursts. A cue set plays them, so the
// rewind sounds them backwards at the times they passed.
#include <cmath>

#include "audio/sounds/cue_set.h"
#include "frontend/flows/ending/sequence.h"
#include "generated/content_ids.h"
#include "play/queries.h"
#include "play/song/play.h"

namespace {

constexpr float kEndingSwellDelay = 0.001f;  // after the audio offset
constexpr float kEndingRiseAEnd = 4.0f;      // the rises end as the light steps up
constexpr float kEndingRiseBEnd = 7.0f;
constexpr float kEndingLaunchStart = 10.55f;
// Pulses at 7 + 0.8 (sqrt(k) - 1) for k = 3.5, 6, 8.5 ...: thirteen of them,
// closer and closer up to the launch.
constexpr uint32_t kEndingPulses = 13;
constexpr float kEndingPulseBase = 7.0f;
constexpr float kEndingPulseScale = 0.8f;
constexpr float kEndingPulseFirst = 3.5f;
constexpr float kEndingPulseStep = 2.5f;
constexpr uint32_t kEndingLiveCues = 16;  // the ending plays nothing live

CuePoint at_ship() {
  const Mat34 f = fe_ending_effects_frame();
  return CuePoint{f.r[0].w, f.r[1].w, f.r[2].w};
}

}  // namespace

float fe_ending_pulse_time(uint32_t k) {
  const float e = kEndingPulseFirst + kEndingPulseStep * float(k);
  return kEndingPulseBase + kEndingPulseScale * (std::sqrt(e) - 1.0f);
}

void fe_ending_build_cues(float audio_offset) {
  EndingScene& sc = g_fe_ending_scene;
  CueSet& set = sc.cues;
  snd_init_cue_set(&set, 0, 1.0f, kEndingLiveCues);
  const CuePoint point = at_ship();
  snd_cue_push_2d(&set, kSoundSlotEndingSwell, audio_offset + kEndingSwellDelay, 0, 255);
  snd_cue_push_flags(&set, kSoundSlotEndingLaunch, point, kEndingLaunchStart, 1.0f, 255);
  snd_cue_push_at(&set, kSoundSlotEndingRiseA, point, kEndingRiseAEnd, 1.0f);
  snd_cue_push_at(&set, kSoundSlotEndingRiseB, point, kEndingRiseBEnd, 1.0f);
  for (uint32_t k = 0; k < kEndingPulses; ++k)
    snd_cue_push_flags(&set, kSoundSlotEndingPulse, point, fe_ending_pulse_time(k), 1.0f, 255);
  // The set pieces' own sounds at their entries.
  for (uint32_t k = 0; k < kEndingEffectLists; ++k)
    env_push_timed_effect_cues(&set, &sc.effects[k], fe_ending_list_origin(k));
  for (const TimedModelGroup& group : sc.models) env_push_timed_model_cues(&set, &group);
  snd_cue_list_rebuild(&set);
  sc.cues_ready = 1;
}

void fe_ending_update_cues(float e, bool rewinding) {
  EndingScene& sc = g_fe_ending_scene;
  if (!sc.cues_ready) return;
  snd_cue_set_drop_finished(&sc.cues);
  snd_cue_set_update(&sc.cues, rewinding, e);
}

void fe_ending_stop_cues() {
  EndingScene& sc = g_fe_ending_scene;
  if (!sc.cues_ready) return;
  snd_cue_set_stop(&sc.cues);
  sc.cues_ready = 0;
}
