// The song play's flags that the front end's pages read, by what they mean:
// one table names the PlayGlobals byte and bit behind each. Main thread only.
#pragma once
#include <cstdint>

enum class FePlayFlag : uint8_t {
  kSongHeld,             // the pause menu or the song-over screen holds the song
  kMessageInputBlocked,  // the message boxes take no input
  kCount,
};

bool fe_play_flag(FePlayFlag flag);
