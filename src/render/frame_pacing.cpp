#include "render/device.h"

// Pacing of presents while vertical sync is off; the frames are presented
// unpaced until it is built.
void gfx_pace_frame() {}
