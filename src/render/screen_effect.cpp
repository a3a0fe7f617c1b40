#include "render/screen_effect.h"

ScreenEffectAnim g_screen_effect_anim{0.0f, 0.0f};
