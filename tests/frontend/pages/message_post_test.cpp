// Posting into the boxes, bounded printing and the small utilities.
#include "frontend/pages/message_post.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/sounds/slots.h"
#include "frontend/pages/message.h"

namespace {

// Checks the posting functions, the bounded printers, the level search and the sound slot lookup
// by calling each directly and reading what it returns or leaves behind. Three of the tests walk a
// table of cases, with the case name printed on a failure. The posting test reads a line's pending
// message straight after the call, with no box update in between. The boxes are globals, so it
// resets them before each case.
TEST(FePost, EachPosterWritesItsBoxLineAndKind) {
  const struct {
    const char* name;
    void (*post)();
    int box, line;
    uint8_t kind;
    int32_t content;
    // The label word splits into 16-bit halves: 0x00070006 gives label_a 6 from the low half and
    // second 7 from the high half.
    uint16_t label_a, second, flags;
  } cases[] = {
      {"choice text", [] { fe_post_choice_text(FeMessageLabels{0x00070006u, 1}, 2, "ab"); }, 1, 0,
       kFeMessageTwoChoice, kFeContentText, 6, 7, 1},
      {"choice id", [] { fe_post_choice_id(0, FeMessageLabels{0x00070006u, 0}, 44); }, 0, 0, kFeMessageTwoChoice,
       kFeContentStringId, 6, 7, 0},
      {"button text", [] { fe_post_button_text(0x00030006u, "ab", 2, 0); }, 0, 0, kFeMessageButton, kFeContentText,
       6, 3, 0},
      {"player key", [] { hud_set_message_key(FeMessageLabels{0x0A010006u, 0}, 44); }, 0, 0,
       kFeMessagePlayerButton, kFeContentStringId, 6, 0x0A01, 0},
      {"text only", [] { hud_set_message_text("ab", 1, 2); }, 1, 1, kFeMessageTextOnly, kFeContentText, 0, 0, 0},
  };
  for (const auto& c : cases) {
    fe_reset_message_boxes();
    FeMessageLine& line = g_fe_message_boxes[c.box].lines[c.line];
    // Marked answered beforehand, so the check below proves that posting clears an old answer.
    line.answered = 1;
    c.post();
    EXPECT_EQ(line.answered, 0) << c.name;
    EXPECT_EQ(line.pending.kind, c.kind) << c.name;
    EXPECT_EQ(line.pending.content, c.content) << c.name;
    EXPECT_EQ(line.pending.label_a, c.label_a) << c.name;
    EXPECT_EQ(line.pending.second, c.second) << c.name;
    EXPECT_EQ(line.pending.flags, c.flags) << c.name;
    if (c.content == kFeContentStringId) {
      EXPECT_EQ(line.pending.string_id, 44u) << c.name;
    }
  }
  fe_reset_message_boxes();
  hud_set_message_text("ab", 2, 2);
  fe_post_button_text(0, "ab", 2, 5);
  for (const FeMessageBox& box : g_fe_message_boxes)
    for (const FeMessageLine& line : box.lines) EXPECT_EQ(line.pending.kind, kFeMessageNonePending);
}

TEST(FePost, BoundedPrintersCutToTheirBuffers) {
  // One byte more than the largest capacity, so that the byte just past a 2048 print can still be
  // inspected.
  char buffer[2049];
  const struct {
    const char* name;
    int (*print)(char*, const char*, const char*);
    size_t capacity;
  } cases[] = {
      {"15", [](char* text, const char* factor, const char* value) { return fe_format_15(text, factor, value); }, 15},
      {"512", [](char* text, const char* factor, const char* value) { return fe_format_512(text, factor, value); }, 512},
      {"1024", [](char* text, const char* factor, const char* value) { return fe_format_1024(text, factor, value); }, 1024},
      {"2048", [](char* text, const char* factor, const char* value) { return fe_format_2048(text, factor, value); }, 2048},
  };
  const std::string long_text(3000, 'x');
  for (const auto& c : cases) {
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(c.print(buffer, "%s", "1,234"), 5) << c.name;
    EXPECT_STREQ(buffer, "1,234") << c.name;
    // Refilled so that the byte at the capacity index is known to be 'z' unless the printer
    // overruns.
    std::memset(buffer, 'z', sizeof buffer);
    // A cut print returns -1 rather than a length, yet still leaves capacity - 1 characters and a
    // terminator.
    EXPECT_EQ(c.print(buffer, "%s", long_text.c_str()), -1) << c.name;
    EXPECT_EQ(std::strlen(buffer), c.capacity - 1) << c.name;
    EXPECT_EQ(buffer[c.capacity], 'z') << c.name << ": nothing past the buffer";
  }
  char small[15];
  // The text has 17 characters; 14 fit beside the terminator, so the cut falls right after the
  // fourth comma.
  EXPECT_EQ(fe_format_15(small, "%s", "1,234,567,890,123"), -1);
  EXPECT_STREQ(small, "1,234,567,890,");
}

TEST(FePost, FindByLevelBisects) {
  // Levels in bits 0-6 of each entry's last byte; bit 7 is not part of it.
  const std::vector<uint8_t> entries = {0, 0, 0, 1, 0, 0, 0, 0x83, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 9};
  const uint8_t* begin = entries.data();
  const uint8_t* end = begin + entries.size();
  const struct {
    const char* name;
    uint32_t level;
    // -2 stands for either entry of a run: 0x83 and 3 both have level 3, and the search may land
    // on either.
    int index;  // -1: the end
  } cases[] = {
      {"first", 1, 0}, {"a run of equal levels", 3, -2}, {"last", 9, 4}, {"missing below", 0, -1},
      {"missing between", 4, -1}, {"missing above", 10, -1},
  };
  for (const auto& c : cases) {
    // The end is passed before the beginning, and it is also the result when no entry matches.
    const uint8_t* found = fe_find_by_level(end, begin, c.level);
    if (c.index == -1) {
      EXPECT_EQ(found, end) << c.name;
    } else if (c.index == -2) {
      ASSERT_NE(found, end) << c.name;
      EXPECT_EQ(found[3] & 0x7F, 3) << c.name;
    } else {
      EXPECT_EQ(found, begin + 4 * c.index) << c.name;
    }
  }
  EXPECT_EQ(fe_find_by_level(begin, begin, 1), begin) << "an empty range gives the end";
}

TEST(FePost, FaultSoundSlotsOutsideTheTablePlayNothing) {
  snd_reset_slots();
  const SoundPlayRequest request{};
  EXPECT_EQ(fe_play_sound_slot(SND_SLOT_COUNT, request), 0u);
  // The largest 32-bit value, which is what an index of -1 turns into when unsigned.
  EXPECT_EQ(fe_play_sound_slot(0xFFFFFFFFu, request), 0u);
  EXPECT_EQ(fe_play_sound_slot(26, request), 0u) << "an unbound slot";
}

}  // namespace
