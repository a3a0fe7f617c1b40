/*
 * Checks the markup compiler, which turns tagged text into a program of records, and the value
 * stacks that apply those records. The compiler tests go through compile(), which walks the
 * program by record size and copies each record out, checking alignment and sizes on the way. A
 * text run stores an offset and length into the source, not characters, so compile() needs the
 * original string to recover its text. The float-list and stack tests call their functions
 * directly, without the arena fixture.
 */
#include "ui/text/markup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "core/text/hash.h"

namespace {

// A copy of one record. bytes holds the whole record with its header, so offsets into it count
// from the op byte.
struct Record {
  uint8_t op, form;
  std::vector<uint8_t> bytes;
  std::string text;  // of a run
};

// Compiles and splits the program into its records.
std::vector<Record> compile(const std::string& text, uint32_t* size_out = nullptr) {
  uint32_t size = 0;
  const uint8_t* p = text_compile_markup(uint32_t(text.size()), &size, text.data());
  // Set before the null return, so a caller can see that an empty result also reports size 0.
  if (size_out) *size_out = size;
  std::vector<Record> out;
  if (!p) return out;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4, 0u);
  for (uint32_t at = 0; at < size;) {
    const uint32_t n = markup_record_size(p + at);
    EXPECT_GT(n, 0u);
    EXPECT_EQ(n % 4, 0u);
    Record r{p[at], p[at + 1], std::vector<uint8_t>(p + at, p + at + n), {}};
    // A text run has its length as 16 bits at byte 2 and its source offset as 32 bits at byte 4.
    if (r.op == kMarkupTextRun) {
      uint16_t len;
      uint32_t off;
      std::memcpy(&len, p + at + 2, 2);
      std::memcpy(&off, p + at + 4, 4);
      r.text = text.substr(off, len);
    }
    out.push_back(r);
    at += n;
  }
  return out;
}

std::string literal(const std::vector<Record>& rs) {
  std::string s;
  for (const Record& r : rs) {
    // The marker differs from the texts being compared, so a tag that compiled by mistake fails
    // the comparison instead of vanishing from the joined string.
    if (r.op != kMarkupTextRun) return "<has a tag>";
    s += r.text;
  }
  return s;
}

float f32_at(const Record& record, size_t at) {
  float f;
  std::memcpy(&f, record.bytes.data() + at, 4);
  return f;
}
uint32_t u32_at(const Record& record, size_t at) {
  uint32_t v;
  std::memcpy(&v, record.bytes.data() + at, 4);
  return v;
}

struct MarkupTest : ::testing::Test {
  ArenaScope arena;
};

TEST_F(MarkupTest, DoubledAnglesAreLiteralAndLongTextSplitsIntoRuns) {
  auto rs = compile("a<<b>>c");
  // A run is one unbroken slice of the source, so a doubled angle ends it. The slices start at 0,
  // 3 and 6, skipping the second angle of each pair at 2 and 5.
  ASSERT_EQ(rs.size(), 3u);
  EXPECT_EQ(rs[0].text, "a<");
  EXPECT_EQ(rs[1].text, "b>");
  EXPECT_EQ(rs[2].text, "c");
  rs = compile(std::string(70000, 'x'));
  ASSERT_EQ(rs.size(), 2u);
  // The 16-bit run length allows 65535 characters, and the remaining 4465 go into a second run.
  EXPECT_EQ(rs[0].text.size(), 65535u);
  EXPECT_EQ(rs[1].text.size(), 4465u);
  EXPECT_EQ(literal(compile("a > b")), "a > b");
}

TEST_F(MarkupTest, MalformedTagsStayLiteral) {
  // Among the causes: a blank after the slash, an unknown or upper-case name, a missing or
  // trailing part of a value, too few numbers, a value on a closing tag, and no closing angle.
  for (const char* text : {"</ size>", "<sizes=3>", "<SIZE=3>", "<size=>", "<size=1.5x>", "x<", "<color=1,0>",
                           "<image_uv=0,0,1>", "<big=2>", "<wrap=words>", "<strike=1>", "<br=1>", "<image>",
                           "</size=2>", "<abcdefghijklmn>", "<blend=ad>", "<size=1"})
    EXPECT_EQ(literal(compile(text)), text) << text;
  // A failed tag's text joins the text after it; a good tag after it still compiles.
  auto rs = compile("<nope><br>z");
  ASSERT_EQ(rs.size(), 3u);
  EXPECT_EQ(rs[0].text, "<nope>");
  EXPECT_EQ(rs[1].op, kTagBr);
  EXPECT_EQ(rs[2].text, "z");
}

TEST_F(MarkupTest, TagsCompileToTheirRecords) {
  auto one = [&](const char* text) {
    auto rs = compile(text);
    EXPECT_EQ(rs.size(), 1u) << text;
    return rs.empty() ? Record{} : rs[0];
  };
  // Blanks around the name, the equals sign and the value leave no trace in the record.
  EXPECT_EQ(one("<size=12>").bytes, one("< size = 12 >").bytes);
  Record r = one("<size=12>");
  EXPECT_EQ(r.op, kTagSize);
  EXPECT_EQ(r.form, kFormSet);
  EXPECT_EQ(f32_at(r, 4), 12.0f);
  EXPECT_EQ(one("<size*0.5>").form, kFormMul);
  // A closing tag carries no value, so just the 4-byte header remains.
  EXPECT_EQ(one("</size>").bytes.size(), 4u);
  EXPECT_EQ(one("<~size>").form, kFormReset);

  r = one("<color=0.5>");
  EXPECT_EQ(r.bytes.size(), 16u);
  // One number fills all three colour channels, at bytes 4, 8 and 12.
  EXPECT_EQ(f32_at(r, 4), 0.5f);
  EXPECT_EQ(f32_at(r, 8), 0.5f);
  EXPECT_EQ(f32_at(r, 12), 0.5f);
  // Blanks and one trailing comma are accepted. The second number is at byte 8 and the fourth at
  // byte 16.
  r = one("<image_uv=0, 0.5 ,1,1,>");
  EXPECT_EQ(f32_at(r, 8), 0.5f);
  EXPECT_EQ(f32_at(r, 16), 1.0f);
  r = one("<image_scale=2>");
  EXPECT_EQ(f32_at(r, 4), 2.0f);
  EXPECT_EQ(f32_at(r, 8), 2.0f);

  r = one("<font=#2>");
  // Byte 2 tells a number (1) from a hashed name (0); both use the same four bytes at 4.
  EXPECT_EQ(r.bytes[2], 1);
  EXPECT_EQ(u32_at(r, 4), 2u);
  r = one("<font=title>");
  EXPECT_EQ(r.bytes[2], 0);
  EXPECT_EQ(u32_at(r, 4), hash_mul33("title", 5));
  EXPECT_EQ(u32_at(one("<icon=0x1F>"), 4), 0x1Fu);

  r = one("<image=ui:logo>");
  uint64_t key;
  std::memcpy(&key, r.bytes.data() + 8, 8);
  // The hash of the part before the colon, with its top bit cleared, is the high half of the key,
  // and the hash of the part after it is the low half.
  EXPECT_EQ(key, uint64_t(hash_mul33("ui", 2) & 0x7FFFFFFFu) << 32 | hash_mul33("logo", 4));

  EXPECT_EQ(one("<big=1>").bytes[2], 1);
  EXPECT_EQ(one("<big>").bytes.size(), 4u);
  // The tag takes degrees and the record stores radians.
  EXPECT_EQ(f32_at(one("<image_rotate=90>"), 4), 90.0f * 0.017453292f);
  EXPECT_NEAR(f32_at(one("<image_rotate=90>"), 4), 1.5707963f, 1e-6f);
  EXPECT_EQ(one("<wrap=word>").bytes[2], 2);
  // The blend value is 16 bits, low byte first, in bytes 2 and 3.
  EXPECT_EQ(one("<blend=subtract>").bytes[2] | one("<blend=subtract>").bytes[3] << 8, 0x318);
  EXPECT_EQ(one("<image_measure=texel>").bytes[2], 5);
  // For these tags byte 1 holds the character to place, where other records hold the form.
  EXPECT_EQ(one("<nbsp>").bytes[1], 32);
  EXPECT_EQ(one("<hyp>").bytes[1], '-');
}

TEST_F(MarkupTest, TagIdsAreTheOpsTheCompilerWrites) {
  const struct {
    const char* text;
    uint8_t op;
  } cases[] = {
      {"<font=#1>", kTagFont},
      {"<big>", kTagBig},
      {"<blend=add>", kTagBlend},
      {"<bloom>", kTagBloom},
      {"<punch>", kTagPunch},
      {"<image=#1>", kTagImage},
      {"<image_advance=1>", kTagImageAdvance},
      {"<image_linepad=1>", kTagImageLinepad},
      {"<image_measure=x>", kTagImageMeasure},
      {"<image_scale=1>", kTagImageScale},
      {"<image_offset=1>", kTagImageOffset},
      {"<image_uv=0,0,1,1>", kTagImageUv},
      {"<image_rotate=1>", kTagImageRotate},
      {"<icon=#1>", kTagIcon},
      {"<material>", kTagMaterial},
      {"<size=1>", kTagSize},
      {"<pixel_units>", kTagPixelUnits},
      {"<nbsp>", kTagNbsp},
      {"<wb>", kTagWb},
      {"<shadow>", kTagShadow},
      {"<shadow_blur=1>", kTagShadowBlur},
      {"<shadow_offset=1>", kTagShadowOffset},
      {"<outline>", kTagOutline},
      {"<halo>", kTagHalo},
      {"<wrap=word>", kTagWrap},
      {"<spacex=1>", kTagSpacex},
      {"<color=1>", kTagColor},
      {"<halo_color=1>", kTagHaloColor},
      {"<alpha=1>", kTagAlpha},
      {"<halo_alpha=1>", kTagHaloAlpha},
  };
  for (const auto& c : cases) {
    const std::vector<Record> rs = compile(c.text);
    ASSERT_EQ(rs.size(), 1u) << c.text;
    EXPECT_EQ(rs[0].op, c.op) << c.text;
  }
}

TEST_F(MarkupTest, DroppedTagsMakeNoRecordAndNothingLeftGivesNull) {
  const ArenaMark before = arena_mark();
  // A non-zero start shows that the compiler really writes the 0.
  uint32_t size = 99;
  EXPECT_TRUE(compile("<left><anim=3></center>", &size).empty());
  EXPECT_EQ(size, 0u);
  // When no record comes out, the arena is back at its earlier mark, so such a text costs no arena
  // memory.
  EXPECT_EQ(arena_mark(), before);
  EXPECT_EQ(text_compile_markup(0, &size, "x"), nullptr);
  auto rs = compile("a<left>b");
  // The dropped tag leaves no record but still splits the text, since a run cannot skip over
  // source characters.
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[0].text + rs[1].text, "ab");
}

TEST_F(MarkupTest, OpInfoGivesEveryRecordsSize) {
  EXPECT_EQ(kMarkupOpInfo[kMarkupTextRun].size, 8);
  EXPECT_EQ(kMarkupOpInfo[6].flags, 255);  // left
  EXPECT_EQ(kMarkupOpInfo[6].size, 0);
  EXPECT_EQ(kMarkupOpInfo[36].size, 0);    // indent
  // The 4-byte header and the 8-byte key at offset 8 make 16. The next two are the header plus
  // four and three floats.
  EXPECT_EQ(kMarkupOpInfo[kTagImage].size, 16);
  EXPECT_EQ(kMarkupOpInfo[kTagImageUv].size, 20);
  EXPECT_EQ(kMarkupOpInfo[kTagColor].size, 16);
  EXPECT_EQ(kMarkupOpInfo[kTagSize].flags & kOpOptional, kOpOptional);
  EXPECT_EQ(kMarkupOpInfo[kTagImage].flags & kOpOptional, 0);
}

TEST(MarkupFloatList, ItemsCommasAndBlanks) {
  struct Case {
    const char* text;
    uint32_t max;
    // The number of items read, or -1 for a refused list. A single trailing comma is fine, but an
    // empty item, an empty list or more than max items is refused.
    int32_t count;
  } cases[] = {{"1", 2, 1},      {"1,2", 2, 2},  {" 1 , 2 ,", 2, 2}, {"1,,2", 3, -1}, {"", 2, -1},
               {"1,2,3", 2, -1}, {"1,x", 2, -1}, {",", 2, -1},       {"-.5,3.", 2, 2}};
  for (const Case& c : cases) {
    float out[4] = {};
    EXPECT_EQ(text_parse_float_list(c.text, uint32_t(std::strlen(c.text)), out, c.max), c.count) << c.text;
  }
}

TEST(MarkupStacks, FlagTagsPushOneOrTheirValue) {
  // A set form pushes 0 or 1, so 7 becomes 1. Closing with nothing pushed leaves top at 0 and the
  // base value 9 in force.
  const struct {
    uint8_t form, value, top;
    uint8_t current;
  } cases[] = {
      {kFormPlain, 0, 1, 1},
      {kFormSet, 0, 1, 0},
      {kFormSet, 7, 1, 1},
      {kFormClose, 0, 0, 9},
  };
  for (const auto& c : cases) {
    MarkupStack<uint8_t> s;
    s.slots[0] = 9;
    const uint8_t record[4] = {kTagBloom, c.form, c.value, 0};
    markup_apply_flag(&s, record);
    EXPECT_EQ(s.top, c.top) << int(c.form);
    EXPECT_EQ(s.current(), c.current) << int(c.form);
  }
}

TEST(MarkupStacks, FormsPushPopResetAndTheTopSlotIsOverwritten) {
  MarkupStack<float> s;
  s.slots[0] = 1.0f;
  markup_apply(&s, kFormSet, 4.0f, markup_combine);
  markup_apply(&s, kFormMul, 0.5f, markup_combine);
  EXPECT_EQ(s.current(), 2.0f);
  markup_apply(&s, kFormClose, 0.0f, markup_combine);
  EXPECT_EQ(s.current(), 4.0f);
  // Starting from 4 at top 1, six adds fill slots 2 to 7. The other six overwrite slot 7, each
  // adding to its current value, so the total still reaches 4 + 12 = 16.
  for (int i = 0; i < 12; ++i) markup_apply(&s, kFormAdd, 1.0f, markup_combine);
  EXPECT_EQ(s.top, 7u);
  EXPECT_EQ(s.current(), 16.0f);
  markup_apply(&s, kFormReset, 0.0f, markup_combine);
  EXPECT_EQ(s.current(), 1.0f);
  // A close with no pushed value left must stop at slot 0 and not wrap below it.
  markup_apply(&s, kFormClose, 0.0f, markup_combine);
  EXPECT_EQ(s.top, 0u);
}

}  // namespace
