// The main window.
#pragma once

// Shows the main window at the end of start-up.
void core_show_main_window();
