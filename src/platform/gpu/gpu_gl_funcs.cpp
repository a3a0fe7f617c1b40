/*
 * Counts the holds on SDL's GL library and fills the table that GL calls go through. A hold comes
 * first, then a current context, then gl_load_funcs; gl_has_extension calls through the table and
 * so comes last.
 */
#include "platform/gpu/gpu_gl_funcs.h"

#include <SDL2/SDL.h>

#include <cstring>

GlFuncs g_gl;

namespace {
int g_holds = 0;
}  // namespace

bool gl_library_hold() {
  if (SDL_GL_LoadLibrary(nullptr) != 0) return false;
  ++g_holds;
  return true;
}

void gl_library_release() {
  if (g_holds <= 0) return;
  SDL_GL_UnloadLibrary();
  // Each release undoes one load, but the table is emptied only with the last hold.
  if (--g_holds == 0) g_gl = GlFuncs{};
}

bool gl_load_funcs(const char** missing) {
  bool ok = true;
  *missing = nullptr;
// A missing name does not stop the loading; ok keeps later ones from replacing the first in
// *missing.
#define KELVO_GL_LOAD(type, name)                                                  \
  g_gl.name = reinterpret_cast<type>(SDL_GL_GetProcAddress("gl" #name));            \
  if (!g_gl.name && ok) {                                                            \
    ok = false;                                                                    \
    *missing = "gl" #name;                                                         \
  }
  KELVO_GL_CORE_FUNCS(KELVO_GL_LOAD)
#undef KELVO_GL_LOAD
#define KELVO_GL_LOAD_OPTIONAL(type, name) g_gl.name = reinterpret_cast<type>(SDL_GL_GetProcAddress("gl" #name));
  KELVO_GL_OPTIONAL_FUNCS(KELVO_GL_LOAD_OPTIONAL)
#undef KELVO_GL_LOAD_OPTIONAL
  return ok;
}

bool gl_has_extension(const char* name) {
  GLint count = 0;
  g_gl.GetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; i++) {
    const char* e = reinterpret_cast<const char*>(g_gl.GetStringi(GL_EXTENSIONS, GLuint(i)));
    if (e && std::strcmp(e, name) == 0) return true;
  }
  return false;
}
