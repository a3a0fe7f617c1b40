/*
 * Forwards the steps of the menu flow to one environment, held as an operations table and an
 * object that is passed to each operation. Enter marks the arena and leave returns to that mark,
 * so the two must pair up. Draw refuses until an update has run since entering.
 */
#include "env/kinds/menu.h"

#include "core/math/random.h"
#include "env/scene/layers.h"

const EnvKindOps* g_menu_env_ops = nullptr;
void* g_menu_env = nullptr;

void env_set_menu_env(const EnvKindOps* ops, void* env) {
  g_menu_env_ops = ops;
  g_menu_env = env;
}

void env_menu_enter(EnvMenuFlow* flow, RandState* rand, const PlayView& view) {
  flow->arena_top = arena_mark();
  flow->updated = false;
  // Drawn before the check for an environment, so the random sequence advances the same with or
  // without one.
  const uint32_t r = rand_next(rand);
  // r x 2400 / 2^32: a time in [0, 2400) seconds.
  g_env_time = float(double(r) * 2400.0 / 4294967296.0);
  const EnvKindOps* ops = g_menu_env_ops;
  if (!ops) return;
  if (ops->start) ops->start(g_menu_env, g_env_time, 0.0f, view);
  if (ops->reset) ops->reset(g_menu_env, view);
  if (ops->event) {
    ops->event(g_menu_env, kEnvHide);
    ops->event(g_menu_env, kEnvFadeIn);
  }
}

void env_menu_update(EnvMenuFlow* flow, float frame_seconds, const PlayView& view) {
  if (g_menu_env_ops && g_menu_env_ops->update) {
    g_menu_env_ops->update(g_menu_env, view);
    flow->updated = true;
  }
  g_env_time += frame_seconds;
}

bool env_menu_draw(const EnvMenuFlow* flow, const PlayView& view) {
  if (!flow->updated) return false;
  if (g_menu_env_ops && g_menu_env_ops->draw) g_menu_env_ops->draw(g_menu_env, kEnvSceneLayer, view);
  return true;
}

void env_menu_leave(EnvMenuFlow* flow) {
  // Stop runs before the arena goes back, while memory the environment took since entering is
  // still its own.
  if (g_menu_env_ops && g_menu_env_ops->stop) g_menu_env_ops->stop(g_menu_env);
  arena_restore(flow->arena_top);
}

void env_menu_fade_out() {
  if (g_menu_env_ops && g_menu_env_ops->event) g_menu_env_ops->event(g_menu_env, kEnvFadeOut);
}

bool env_menu_faded_out() {
  if (!g_menu_env_ops || !g_menu_env_ops->status) return true;
  return g_menu_env_ops->status(g_menu_env) == kEnvHidden;
}
