// The voice update: each voice entry of each event gets, keeps or gives up a
// voice, and the voice follows its instance (gain, pitch, pause, seek) while
// the instance's position follows the voice. Main thread only.
#pragma once

// Once per frame, after the instance update.
void snd_update_voices();
