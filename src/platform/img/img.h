// The platform layer's image services (decoding, re-encoding).
#pragma once
#include <cstdint>

// Start-up and shutdown of the image services; the token pairs the two calls.
uintptr_t img_startup();
void img_shutdown(uintptr_t token);
bool img_is_started();
