#include "materials/scroll_layers.h"

// No material keeps a scroll layer yet: nothing to rest.
void mat_reset_scroll_layers() {}
