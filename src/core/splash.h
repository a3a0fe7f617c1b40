// The splash screen shown while start-up loads.
#pragma once

// Starts the splash thread and waits until its window exists.
void core_splash_start();
// Keeps the splash up until at least 1 s after it started, then closes it.
void core_splash_stop();
