// Texture streaming and its "TexStr" worker.
#pragma once
struct CallbackEntry;

void tex_stream_init();
// Empties the request list and closes the worker's event and thread.
void tex_stream_teardown(CallbackEntry* self);
// Replies of the worker, aging and eviction; once a frame.
void tex_stream_frame();
