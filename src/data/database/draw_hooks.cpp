/*
 * Holds the installed draw table behind a pointer that is never null, so callers test only
 * entries.
 */
#include "data/database/draw_hooks.h"

namespace {
const AdbDrawHooks kNoDrawHooks{nullptr, nullptr, nullptr};
const AdbDrawHooks* g_draw_hooks = &kNoDrawHooks;
}  // namespace

void adb_set_draw_hooks(const AdbDrawHooks* hooks) { g_draw_hooks = hooks ? hooks : &kNoDrawHooks; }

const AdbDrawHooks& adb_draw_hooks() { return *g_draw_hooks; }
