// The play's last selection as the saved game keeps it: per main play mode
// the last difficulty and the last song of each difficulty, and the last
// mode. Written as a play starts. Main thread only.
#pragma once
#include <cstdint>

struct SaveRecord;

// Where the selection sits, as offsets into the options block (which the
// record holds from kOptionsBlockOffset on).
constexpr uint32_t kOptionsBlockOffset = 736;
constexpr uint32_t kOptionsLastSong = 730;        // + mode x 6 + difficulty
constexpr uint32_t kOptionsLastDifficulty = 742;  // + mode
constexpr uint32_t kOptionsLastMode = 744;

// Stores the selection of a play of `mode` (modes 0 and 1 keep songs and
// difficulties; autoplay stores nothing). Values outside their ranges are
// not stored.
void play_store_last_selection(SaveRecord* record, int32_t mode, int32_t difficulty, int32_t song_slot);
