// The song's stems as the song clock sees them: started, sought, resumed,
// paused, read for their position: kMusicStems, the audio layer's streamed
// stems. Tests put in the stand-in below: ready at once, moving with frame
// time x voice rate, backwards when started reversed. Main thread only.
#pragma once
#include <cstdint>

struct LevelDescriptor;

struct SongStemOps {
  void (*start_song)(const LevelDescriptor* level);  // opens the level's stems
  void (*start)(float seconds, bool reversed);        // starts at seconds; playing after resume
  void (*seek)(float seconds, bool reversed);         // moves a playing set
  void (*resume)();
  void (*stop)();
  bool (*all_started)();
  bool (*ready)();
  bool (*finished)();
  float (*position)();  // seconds
  float (*length)();    // seconds
  void (*set_voice_rate)(float rate);  // voice groups 0 and 2, >= 0
  void (*set_paused)(bool paused);     // audio groups 0 and 2
  bool (*update_sync)(float speed);    // true when it re-sought
  void (*advance)(float dt);           // moves a stand-in; null for real stems
};

// The stems in use (kMusicStems unless a test sets others); never null.
extern const SongStemOps* g_song_stems;
void play_set_song_stems(const SongStemOps* ops);  // null: the stand-in

struct StandInStems {
  float position;
  float length;
  float voice_rate;
  bool reversed;
  bool started;
  bool playing;
  bool paused;
};
extern StandInStems g_stand_in_stems;

// The song music's stems (audio/music/song_music.h): sync against the song play's
// clock, calibration and power window.
extern const SongStemOps kMusicStems;
