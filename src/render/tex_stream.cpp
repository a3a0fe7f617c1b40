/*
 * Gives the texture streaming entry points empty bodies, so calling them does nothing.
 */
#include "render/tex_stream.h"

void tex_stream_init() {}
void tex_stream_teardown(CallbackEntry*) {}
void tex_stream_frame() {}
