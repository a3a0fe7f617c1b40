#include "play/ship_streaming.h"

// Ship packages arrive with the song play; nothing streams until then.
void play_init_ship_streaming() {}
