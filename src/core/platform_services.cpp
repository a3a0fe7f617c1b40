/*
 * Defines the platform set-up call with an empty body.
 */
#include "core/platform_services.h"

void core_platform_init() {}
