#include "render/device.h"

// Waits for the display's vertical blank before a present while vertical
// sync is off. Presents are not paced yet.
void gfx_pace_frame() {}
