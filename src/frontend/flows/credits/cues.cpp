// The credits' shots and hits as sounds on the credits' clock: each plays as
// it happens and is kept in the run's cue list, so that the reverse plays it
// again backwards when its time comes round, on every wrap.
#include "audio/sounds/cue_set.h"
#include "frontend/flows/credits/sequence.h"
#include "generated/content_ids.h"

namespace {

constexpr uint8_t kCreditsShotVariation = 9;
constexpr uint8_t kCreditsEventsOwnChoice = 255;
// Gains of the credits' own sounds: exp(dB x ln 10 / 20).
constexpr float kCreditsShotGain = 0.35481339f;  // -9 dB
constexpr float kCreditsHitGain = 0.68785987f;   // -3.25 dB

CueSet g_credits_cues;
bool g_credits_cues_open;

}  // namespace

void fe_credits_open_cues(uint32_t capacity, float audio_offset) {
  if (g_credits_cues_open) snd_cue_set_stop(&g_credits_cues);
  snd_init_cue_set(&g_credits_cues, 0, 1.0f, capacity);
  snd_cue_list_rebuild(&g_credits_cues);  // nothing is staged: the staging block goes back at once
  g_credits_cues.audio_offset = audio_offset;
  g_credits_cues_open = true;
}

const CueSet* fe_credits_cues() { return g_credits_cues_open ? &g_credits_cues : nullptr; }

void fe_credits_cue_shot(CuePoint at) {
  if (g_credits_cues_open) snd_cue_play_at(&g_credits_cues, at, kSoundSlotShot, kCreditsShotGain, kCreditsShotVariation);
}

void fe_credits_cue_hit(CuePoint at) {
  if (g_credits_cues_open) snd_cue_play_at(&g_credits_cues, at, kSoundSlotHit, kCreditsHitGain, kCreditsEventsOwnChoice);
}

void fe_credits_update_cues(float time, bool reversed) {
  if (g_credits_cues_open) snd_cue_set_update(&g_credits_cues, reversed, time);
}

void fe_credits_wrap_cues() {
  // Everything playing stops and the list starts over from its latest cue,
  // as the next reversed update finds it.
  if (g_credits_cues_open) snd_cue_set_restore(&g_credits_cues, snd_cue_set_checkpoint(&g_credits_cues));
}

void fe_credits_reset_cues() {
  if (g_credits_cues_open) snd_cue_set_stop(&g_credits_cues);
}

void fe_credits_close_cues() {
  if (!g_credits_cues_open) return;
  snd_cue_set_stop(&g_credits_cues);
  g_credits_cues_open = false;
}
