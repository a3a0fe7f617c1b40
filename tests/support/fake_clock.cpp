/*
 * Defines the one counter value that all fake clocks share.
 */
#include "support/fake_clock.h"

int64_t FakeClock::now = 0;
