#include "core/main_window.h"

void core_show_main_window() {}
