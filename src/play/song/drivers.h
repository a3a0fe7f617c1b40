// The sequence drivers a song may run under: the tutorial coach, the credits
// and the ending. They live in the front end above the play; the play asks
// for them through this table. Filled by app from frontend's fe_coach_driver,
// fe_credits_driver and fe_ending_driver; an entry, or what it returns, may be
// null: the song then runs undriven. Main thread only.
#pragma once

struct SequenceDriverOps;

struct PlayDriverHooks {
  const SequenceDriverOps* (*coach)();
  const SequenceDriverOps* (*credits)();
  const SequenceDriverOps* (*ending)();
};
void play_set_driver_hooks(const PlayDriverHooks* hooks);
extern PlayDriverHooks g_play_driver_hooks;
