/*
 * Opens, steps and closes the sound system by calling its parts in order.
 */
#include "audio/audio.h"

#include "audio/engine.h"
#include "audio/voices/samples.h"
#include "audio/sounds/events.h"
#include "audio/sounds/slots.h"
#include "audio/voices/stream_user.h"
#include "audio/voices/update.h"
#include "audio/voices/source_voices.h"
#include "core/system/frame_state.h"

SoundGroupKeys g_snd_group_keys{};

void snd_reset_group_keys() {
  // A reset leaves one group, with key 0, rather than an empty table.
  g_snd_group_keys.count = 1;
  g_snd_group_keys.keys[0] = 0;
}

void snd_init() {
  snd_reset_samples();
  snd_events_init(rand_next(&g_rand_state));
  snd_reset_slots();
  snd_stream_cache_open();
  snd_voices_init();
  snd_engine_open();
}

void snd_frame() {
  // The frame's voice and routing changes are gathered between this call and the commit, so they
  // take effect together.
  snd_begin_operation_set();
  snd_stream_cache_step();
  snd_stream_step(g_frame_state.dt);
  snd_update_instances(g_frame_state.dt);
  snd_update_voices();
  snd_route_update();
  snd_commit_operation_set();
}

void snd_shutdown(CallbackEntry*) {
  // Voices stop while the engine they play through is still open.
  snd_voices_shutdown();
  // The last settings reach the graph before it goes.
  snd_begin_operation_set();
  snd_route_update();
  snd_commit_operation_set();
  snd_engine_close();
  snd_stream_cache_close();
}
