// The special track's name entry of the generated song tables: its key names
// one of the music files by the music key space and the hash of its name, and
// the lookup answers only that key.
#include <gtest/gtest.h>

#include <cstring>

#include "core/text/hash.h"
#include "data_tables/play/song_tables.h"

namespace {

uint32_t special_hash(const char* text) { return hash_mul33(text, uint32_t(std::strlen(text))); }

TEST(SpecialTrack, TheEntryNamesAMusicFileAndOnlyItsKeyFindsTheString) {
  const SpecialTrackName& e = kSpecialTrackNameTable[0];
  ASSERT_NE(e.string_id, 0u) << "the content names a special track";
  EXPECT_EQ(e.key[0], kMusicKeySpace);
  EXPECT_EQ(kMusicKeySpace, special_hash("music"));
  int named = -1;
  for (int i = 0; i < kMusicNameCount; ++i)
    if (special_hash(kMusicNameTable[i]) == e.key[1]) named = i;
  ASSERT_GE(named, 0) << "the key is a music file's";
  struct Case {
    const char* what;
    uint32_t key[2];
    uint32_t string_id;
  };
  const Case cases[] = {
      {"its own key", {kMusicKeySpace, e.key[1]}, e.string_id},
      {"another music file", {kMusicKeySpace, special_hash(kMusicNameTable[(named + 1) % kMusicNameCount])}, 0},
      {"the name in another key space", {kMusicKeySpace + 1, e.key[1]}, 0},
      {"an empty key", {0, 0}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(song_special_track_string(c.key), c.string_id) << c.what;
}

}  // namespace
