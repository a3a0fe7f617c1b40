// Image decoding and re-encoding.
#pragma once

// Finds and caches the BMP encoder used to re-encode decoded images.
void tex_find_bmp_encoder();
