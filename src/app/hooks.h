// Joins the layers: every hook a lower layer declares for a higher one is
// installed here, once, at the start of start-up. Main thread only.
#pragma once

void app_install_hooks();
