/*
 * Provides the encoder lookup as an empty function, so calling it changes nothing.
 */
#include "render/image_decode.h"

void tex_find_bmp_encoder() {}
