// The project's own fonts as the build bakes them (glyph data and one DDS
// page per size row), bound straight from their files to a font slot of the
// text toolkit on a gl device, for the tests that draw text with them.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "platform/gpu/gpu.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"
#include "support/tool_paths.h"
#include "ui/text/font_record.h"
#include "ui/text/fonts.h"

inline std::vector<uint8_t> baked_font_read_file(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

// Binds fonts and keeps their pages until release(). Page ids count up from
// the first id given.
class BakedFonts {
 public:
  explicit BakedFonts(uint32_t first_page_id) : next_id_(first_page_id) {}

  // The baked font `name` in the slot of font key `key_index`, its pages
  // sampled linearly.
  void bind(GpuDevice* dev, const char* name, uint32_t key_index) {
    const std::string base = std::string(KELVO_BAKED_FONTS_DIR) + "/" + name;
    fonts_.push_back(baked_font_read_file(base + ".font"));
    const std::vector<uint8_t>& data = fonts_.back();
    ASSERT_FALSE(data.empty()) << base;
    const uint32_t slot = text_bind_font(kFontKeys[key_index].key, data.data(), data.size(), 0, nullptr);
    ASSERT_EQ(slot, key_index + 1) << name;
    for (uint32_t r = 0; r < data[kFontRowCount]; ++r) {
      const std::vector<uint8_t> dds = baked_font_read_file(base + "_" + std::to_string(r) + ".dds");
      ASSERT_FALSE(dds.empty()) << name << " row " << r;
      GpuTexture t = {};
      ASSERT_EQ(gpu_create_texture_from_file(dev, dds.data(), dds.size(), GPU_FILE_TEXTURE_2D, GPU_POOL_DEFAULT, &t),
                GPU_OK);
      pages_.push_back(t);
      // A deque keeps the addresses the table holds.
      objects_.push_back(TextureObject{{}, t, kNoStage, {kLinearClamp, 0, {0, 0}}});
      refs_.push_back(TextureRef{});
      TextureRef& ref = refs_.back();
      ref.object = &objects_.back();
      ref.sampler.word = kLinearClamp;
      const uint32_t id = next_id_++;
      tex_set_slot_key(id, &ref, 0);
      g_font_slots[slot].rows[r].pages[0] = id;
      ids_.push_back(id);
    }
  }
  // The pages' ids cleared and their textures released.
  void release(GpuDevice* dev) {
    for (uint32_t id : ids_) tex_clear_slot_key(id);
    for (GpuTexture t : pages_) gpu_release_texture(dev, t);
    ids_.clear();
    pages_.clear();
  }

  static constexpr uint32_t kLinearClamp = SamplerWord::make(GPU_TADDRESS_CLAMP, GPU_TADDRESS_CLAMP, GPU_TADDRESS_CLAMP,
                                                             GPU_TEXF_LINEAR, GPU_TEXF_LINEAR, GPU_TEXF_NONE, 0, 1,
                                                             false);

 private:
  uint32_t next_id_;
  std::deque<std::vector<uint8_t>> fonts_;
  std::vector<GpuTexture> pages_;
  std::deque<TextureObject> objects_;
  std::deque<TextureRef> refs_;
  std::vector<uint32_t> ids_;
};
