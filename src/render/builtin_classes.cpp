#include "render/builtin_classes.h"

// None is registered yet.
void gfx_register_builtin_classes() {}
