// The saved game's record: defaults, key table, checksum and the check of a
// loaded file.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/text/crc.h"
#include "data/save/record.h"
#include "support/save_builder.h"

namespace {

// Checks the saved game's byte layout and validation by building records with make_save_record,
// turning them into file bytes with seal_save and reading fields back at fixed offsets. Tests that
// edit the bytes do so through put, and reseal then refreshes the checksum at offset 1952. A whole
// file is 2128 bytes plus 216 for each profile, with the profile count in the four bytes at 2124.
template <typename T>
T at(const std::vector<uint8_t>& bytes, size_t offset) {
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

template <typename T>
void put(std::vector<uint8_t>& bytes, size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Must come after every other edit, resizing included, because the sum covers the whole vector.
// The old value at 1952 needs no clearing first, since save_checksum counts it as zero.
void reseal(std::vector<uint8_t>& bytes) {
  put(bytes, 1952, save_checksum(bytes.data(), static_cast<uint32_t>(bytes.size())));
}

TEST(SaveRecord, NewGameDefaultsLieAtTheirFileOffsets) {
  const std::vector<uint8_t> f = seal_save(make_save_record(0));
  ASSERT_EQ(f.size(), 2128u);
  EXPECT_EQ(at<uint64_t>(f, 0), 0u);
  EXPECT_EQ(at<uint32_t>(f, 8), 65615u);
  EXPECT_EQ(at<uint32_t>(f, 12), 1952u);
  for (int s = 0; s < 10; ++s) {
    for (int d = 0; d < 6; ++d) {
      // Ten rows of six 12-byte entries fill offsets 16 to 736: the last, s = 9 and d = 5, starts
      // at 16 + 59 * 12 = 724.
      const size_t result = 16 + (6 * s + d) * 12;
      EXPECT_EQ(at<uint32_t>(f, result), 0u);
      EXPECT_EQ(at<int32_t>(f, result + 4), INT32_MAX);
      EXPECT_EQ(at<int32_t>(f, result + 8), INT32_MAX);
      // The last of these entries starts at 740 + 648 + 60 = 1448 and ends at 1460, where the next
      // bytes checked below begin.
      const size_t skill = 740 + 72 * s + 12 * d;
      EXPECT_EQ(at<float>(f, skill), -1.0f);
      EXPECT_EQ(at<float>(f, skill + 4), -1.0f);
      EXPECT_EQ(at<uint32_t>(f, skill + 8), 0u);
    }
  }
  EXPECT_EQ(f[736], 10);
  EXPECT_EQ(f[737], 10);
  EXPECT_EQ(f[1460], 255);
  EXPECT_EQ(f[1461], 255);
  EXPECT_EQ(f[1478], 1);
  EXPECT_EQ(f[1479], 1);
  EXPECT_EQ(f[1480], 0);
  EXPECT_EQ(f[1481], 0);
  EXPECT_EQ(at<float>(f, 1760), 0.016666668f);
  EXPECT_EQ(at<float>(f, 1764), 0.016666668f);
  EXPECT_EQ(at<float>(f, 1768), 0.17666666f);
  EXPECT_EQ(at<float>(f, 1772), 0.17666666f);
  for (int e = 0; e < 3; ++e) {
    EXPECT_EQ(at<uint64_t>(f, 1776 + 12 * e), 0u);
    EXPECT_EQ(at<float>(f, 1776 + 12 * e + 8), 1.0f);
  }
  EXPECT_EQ(at<uint16_t>(f, 1812), 0x152C) << "bits 2, 3, 5, 8, 10 and 12";
  EXPECT_EQ(at<uint32_t>(f, 2124), 0u);
}

TEST(SaveRecord, ResetLeavesTheControlsBlockAndClearsTheMainBlock) {
  SaveRecord r;
  // A field the reset skips keeps its 0xAB bytes, which is a failure in the main block but
  // required in the controls block.
  std::memset(&r, 0xAB, sizeof r);
  save_reset_record(&r);
  EXPECT_EQ(r.progress[0], 0);
  EXPECT_EQ(r.song_progress[7], 0);
  EXPECT_EQ(r.challenge_ranks[0], 0);
  EXPECT_EQ(r.session_word, 0u);
  EXPECT_EQ(r.controls.profile_count, 0xABABABABu);
}

TEST(SaveRecord, DefaultKeysArePrimariesThenSecondaries) {
  int32_t keys[42];
  // 0x55555555 is no expected key, so an entry left unwritten fails its comparison.
  std::memset(keys, 0x55, sizeof keys);
  settings_default_keys(keys);
  const int32_t primary[21] = {38, 40, 32, 78, 77, -1, 49, 50, 51, 52, 53, 32, 78, 77, 37, 39, 32, 27, 0, 78, 77};
  const int32_t secondary[21] = {87, 83, 13, -1, -1, 0, -1, -1, -1, -1, -1, 13, -1, -1, 65, 68, 13, -1, 27, -1, -1};
  for (int a = 0; a < 21; ++a) {
    EXPECT_EQ(keys[a], primary[a]) << "action " << a;
    EXPECT_EQ(keys[21 + a], secondary[a]) << "action " << a;
  }
}

TEST(SaveRecord, ChecksumTakesTheStoredChecksumAsZero) {
  std::vector<uint8_t> f = seal_save(make_save_record(2, 7));
  std::vector<uint8_t> zeroed = f;
  put<uint32_t>(zeroed, 1952, 0);
  const uint32_t whole = crc_update(0, static_cast<uint32_t>(zeroed.size()), zeroed.data());
  EXPECT_EQ(save_checksum(f.data(), static_cast<uint32_t>(f.size())), whole);
  EXPECT_EQ(at<uint32_t>(f, 1952), whole);
  put<uint32_t>(f, 1952, 0x12345678);
  EXPECT_EQ(save_checksum(f.data(), static_cast<uint32_t>(f.size())), whole);
}

TEST(SaveRecord, WholeFilesOfEveryProfileCountPass) {
  for (uint32_t n = 0; n <= 8; ++n) {
    const std::vector<uint8_t> f = seal_save(make_save_record(n));
    EXPECT_EQ(f.size(), 2128u + 216u * n);
    EXPECT_TRUE(save_validate(f.data(), static_cast<uint32_t>(f.size()), nullptr)) << n << " profiles";
  }
}

// A changed byte of the stored checksum no longer matches the rest either.
TEST(SaveRecord, AnyChangedByteIsRefused) {
  std::vector<uint8_t> f = seal_save(make_save_record(1));
  for (size_t i = 0; i < f.size(); ++i) {
    // The same flip after the check restores the byte, so each round tests a file with a single
    // changed byte.
    f[i] ^= 0x01;
    EXPECT_FALSE(save_validate(f.data(), static_cast<uint32_t>(f.size()), nullptr)) << "byte " << i;
    f[i] ^= 0x01;
  }
}

TEST(SaveRecord, FilesThatAreNotWholeRecordsAreRefused) {
  struct Case {
    const char* what;
    uint32_t profiles;    // of the record built
    uint32_t count;       // stored as the profile count
    int32_t size_change;  // bytes added to the file
    uint32_t version;
    uint32_t main_size;
  };
  // The wrapping counts work because 0x20000000 * 216 is a multiple of 2^32: in 32 bits the
  // product is 0, and 2128 + 0 matches a file without profiles. With 0x20000008 the product leaves
  // 8 * 216 = 1728, which gives 3856, the size of a file with eight profiles.
  const Case cases[] = {
      {"count 1 in a file without profiles", 0, 1, 0, 65615, 1952},
      {"count 0 in a file with a profile", 1, 0, 0, 65615, 1952},
      {"count 9 in a file of nine profiles' size", 8, 9, 216, 65615, 1952},
      {"a count whose size wraps to the file's size", 0, 0x20000000u, 0, 65615, 1952},
      {"a count whose size wraps to the largest file", 8, 0x20000008u, 0, 65615, 1952},
      {"one byte short", 0, 0, -1, 65615, 1952},
      {"one byte too many", 8, 8, 1, 65615, 1952},
      {"another version", 0, 0, 0, 65614, 1952},
      {"another main-block size", 0, 0, 0, 65615, 1956},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> f = seal_save(make_save_record(c.profiles));
    f.resize(f.size() + c.size_change);
    put(f, 2124, c.count);
    put(f, 8, c.version);
    put(f, 12, c.main_size);
    // With the checksum made right again, a refusal has to come from the size, count, version or
    // main-block size.
    reseal(f);
    EXPECT_FALSE(save_validate(f.data(), static_cast<uint32_t>(f.size()), nullptr)) << c.what;
  }
}

}  // namespace
