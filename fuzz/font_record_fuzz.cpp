// libFuzzer target: a font as the game binds it. The input is one byte that
// picks the font key and page kind, the record's own style (44 bytes) and
// the glyph data the record names; glyph data the check accepts is bound to
// its slot and read through every lookup the text engine makes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/threads/static_init.h"

#include "ui/text/font_record.h"
#include "ui/text/fonts.h"

namespace {

uint32_t g_sink = 0;

// Every byte of a glyph record, so that one past its data shows.
void touch(const uint8_t* bytes, uint32_t count) {
  if (!bytes) return;
  for (uint32_t i = 0; i < count; ++i) g_sink += bytes[i];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  core_run_static_initialisers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + kFontRecStyleBytes) return 0;
  const uint32_t key = kFontSlotKeys[data[0] % 5];
  const uint8_t page_kind = (data[0] >> 3) & 1;
  const uint8_t* style = data + 1;
  // The glyph data on its own, so that a read past it shows.
  std::vector<uint8_t> glyphs(data + 1 + kFontRecStyleBytes, data + size);
  const uint32_t slot = text_bind_font(key, glyphs.data(), glyphs.size(), page_kind, style);
  if (slot) {
    text_compute_font_rows(slot);
    const FontSlot& f = g_font_slots[slot];
    const uint32_t rows = glyphs[kFontRowCount];
    for (uint32_t r = 0; r < rows; ++r) {
      for (uint32_t g = 0; g < f.glyph_count; ++g) {
        touch(text_glyph_record(f, r, g), kGlyphSize);
        g_sink += text_glyph_kerning(f, r, g, (g + 1) % f.glyph_count) != 0.0f;
      }
    }
    uint16_t out[64];
    static const char kText[] = "The quick brown fox, 0123456789!~";
    g_sink += text_string_to_glyphs(glyphs.data(), kText, out, uint32_t(sizeof kText - 1));
    float chosen = 0;
    for (float px : {4.0f, 12.0f, 33.0f, 1000.0f}) g_sink += text_select_size_row(slot, &chosen, px, page_kind != 0);
  }
  text_clear_font_slots();
  return 0;
}
