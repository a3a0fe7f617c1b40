// The environment kind registry, the fade every kind embeds, the shared
// environment clock and the quarter-turn matrix.
#include "core/math/mat34.h"
#include "env/scene/globals.h"
#include "env/scene/layers.h"

EnvKindEntry g_env_kinds[kEnvKindCapacity] = {};
uint32_t g_env_kind_count = 0;
EnvInstance g_env_songs[kEnvSongs] = {};
float g_env_time = 0.0f;
// Turns by 90 degrees about y: z goes to x, and x goes to -z.
const Mat34 kQuarterTurn = {{{0, 0, 1, 0}, {0, 1, 0, 0}, {-1, 0, 0, 0}}};

void env_set_time(float seconds) { g_env_time = seconds; }

// Fails on null operations or a full table. Duplicates are not looked for, and the lookup returns
// the earliest entry of a type.
bool env_register_kind(uint32_t record_type, const EnvKindOps* ops) {
  if (!ops || g_env_kind_count >= kEnvKindCapacity) return false;
  g_env_kinds[g_env_kind_count++] = EnvKindEntry{record_type, ops};
  return true;
}

const EnvKindOps* env_find_kind(uint32_t record_type) {
  for (uint32_t i = 0; i < g_env_kind_count; ++i)
    if (g_env_kinds[i].record_type == record_type) return g_env_kinds[i].ops;
  return nullptr;
}

// A zero low byte in the argument leaves the kind unregistered and returns false.
bool env_begin_kind(uint32_t argument, uint32_t record_type, const EnvKindOps* ops) {
  return (argument & 0xFFu) != 0 && env_register_kind(record_type, ops);
}

void env_clear_kinds() {
  for (EnvKindEntry& e : g_env_kinds) e = EnvKindEntry{};
  g_env_kind_count = 0;
}

// Show and hide take effect at once. The two fades only change the state and keep the level, so
// reversing a fade halfway continues from where it stands.
void env_apply_fade_event(int32_t code, EnvFade* fade) {
  switch (code) {
    case kEnvShow:
      *fade = EnvFade{kEnvVisible, kEnvFadeFull};
      break;
    case kEnvHide:
      *fade = EnvFade{kEnvHidden, 0};
      break;
    case kEnvFadeIn:
      // A visible environment stays as it is; unknown codes below are ignored too.
      if (fade->state != kEnvVisible) fade->state = kEnvFadingIn;
      break;
    case kEnvFadeOut:
      if (fade->state != kEnvHidden) fade->state = kEnvFadingOut;
      break;
    default:
      break;
  }
}

void env_step_fade(EnvFade* fade) {
  if (fade->state == kEnvFadingIn) {
    // Summed in 32 bits so that passing the full level is noticed before the value is narrowed to
    // 16 bits.
    const uint32_t level = uint32_t(fade->level) + g_env_fade_step;
    if (level >= kEnvFadeFull) {
      *fade = EnvFade{kEnvVisible, kEnvFadeFull};
    } else {
      fade->level = uint16_t(level);
    }
  } else if (fade->state == kEnvFadingOut) {
    // Signed, so that a step larger than the remaining level shows up as negative instead of
    // wrapping.
    const int32_t level = int32_t(fade->level) - g_env_fade_step;
    if (level <= 0) {
      *fade = EnvFade{kEnvHidden, 0};
    } else {
      fade->level = uint16_t(level);
    }
  }
}
