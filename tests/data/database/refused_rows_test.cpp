// The count of rows refused by their checks and the one line that names
// them: nothing while none were, the first row named however many follow,
// and a fresh count after the report.
#include "data/database/refused_rows.h"

#include <gtest/gtest.h>

#include <string>

#include "data/archive/mount.h"
#include "data/database/block.h"

namespace {

TEST(RefusedRows, TheLineCountsEveryRowAndNamesTheFirst) {
  adb_clear_refused_rows();
  EXPECT_EQ(adb_refused_rows_line(), nullptr);

  adb_note_refused_row(AdbTableRef{}, 3);
  ASSERT_NE(adb_refused_rows_line(), nullptr);
  const std::string one = adb_refused_rows_line();
  EXPECT_NE(one.find(" is damaged: 1 row was refused and left out, the first of type 0 (hash 00000000) with key "
                     "00000000:00000000"),
            std::string::npos)
      << one;

  adb_note_refused_row(AssetRowHandle{0x12345678u});
  EXPECT_EQ(adb_refused_row_count(), 2u);
  const std::string two = adb_refused_rows_line();
  EXPECT_NE(two.find(" is damaged: 2 rows were refused and left out, the first of type 0"), std::string::npos) << two;

  testing::internal::CaptureStderr();
  adb_report_refused_rows();
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, two + "\n");
  EXPECT_EQ(adb_refused_row_count(), 0u);
  EXPECT_EQ(adb_refused_rows_line(), nullptr);

  testing::internal::CaptureStderr();
  adb_report_refused_rows();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Files open as a song starts, after the start-up package said its line:
// one refused then is said at once.
TEST(RefusedRows, AFileRefusedAfterTheStartUpPackageIsSaidAtOnce) {
  const uint8_t mode = g_archive_mode;
  adb_clear_refused_rows();
  g_archive_mode = kArchiveMounted;
  testing::internal::CaptureStderr();
  adb_note_refused_file(-1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "kept for the start-up package's line";
  EXPECT_EQ(adb_refused_row_count(), 1u);
  adb_clear_refused_rows();
  g_archive_mode = kArchiveComplete;
  testing::internal::CaptureStderr();
  adb_note_refused_file(-1);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(" is damaged: 1 row was refused and left out"), std::string::npos) << said;
  EXPECT_EQ(adb_refused_row_count(), 0u);
  g_archive_mode = mode;
}

}  // namespace
