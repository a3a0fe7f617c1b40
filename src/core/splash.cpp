#include "core/splash.h"

// The splash window arrives with its own thread; start-up only needs the calls.
void core_splash_start() {}
void core_splash_stop() {}
