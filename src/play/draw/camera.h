// The song play's camera before a level scene places its own: the track's
// camera, so that the playfield, laid out in track units, is framed as the
// camera rig frames the track. Main thread only.
#pragma once

// Puts the game camera at the rig's pose (moved by its offset) with a cut:
// the track then lies in the world unmoved (track_to_world is the identity)
// and the menus' last camera is gone. A song's environment that places the
// camera does so after this, as it starts.
void play_frame_track_camera();
