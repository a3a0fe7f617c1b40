// The project's baked distance-field fonts bound for drawing on a test
// device: each font's glyph data from the build's font folder into the slot
// of its key, each row's page a texture made from its DDS file, sampled
// linearly, under texture ids from `first_page_id` on.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/gpu/gpu.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"
#include "support/tool_paths.h"
#include "ui/font_record.h"
#include "ui/fonts.h"

struct BakedFontPages {
  static constexpr uint32_t kLinearClamp = SamplerWord::make(GPU_TADDRESS_CLAMP, GPU_TADDRESS_CLAMP, GPU_TADDRESS_CLAMP,
                                                             GPU_TEXF_LINEAR, GPU_TEXF_LINEAR, GPU_TEXF_NONE, 0, 1,
                                                             false);
  explicit BakedFontPages(uint32_t first_page_id) : first_page_id(first_page_id) {}

  static std::vector<uint8_t> read_file(const std::string& path) {
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
  }

  // Binds the font `name` (e.g. "text") to the slot of font key `key_index`.
  void bind(GpuDevice* dev, const char* name, uint32_t key_index) {
    const std::string base = std::string(KELVO_BAKED_FONTS_DIR) + "/" + name;
    fonts.push_back(read_file(base + ".font"));
    const std::vector<uint8_t>& data = fonts.back();
    ASSERT_FALSE(data.empty()) << base;
    const uint32_t slot = text_bind_font(kFontKeys[key_index].key, data.data(), data.size(), 0, nullptr);
    ASSERT_EQ(slot, key_index + 1) << name;
    for (uint32_t r = 0; r < data[kFontRowCount]; ++r) {
      const std::vector<uint8_t> dds = read_file(base + "_" + std::to_string(r) + ".dds");
      ASSERT_FALSE(dds.empty()) << name << " row " << r;
      GpuTexture t = {};
      ASSERT_EQ(gpu_create_texture_from_file(dev, dds.data(), dds.size(), GPU_FILE_TEXTURE_2D, GPU_POOL_DEFAULT, &t),
                GPU_OK);
      pages.push_back(t);
      const uint32_t id = first_page_id + uint32_t(refs.size());
      objects.push_back(TextureObject{{}, t, kNoStage, {kLinearClamp, 0, {0, 0}}});
      refs.push_back(TextureRef{});
      g_font_slots[slot].rows[r].pages[0] = id;
      ids.push_back(id);
    }
    // The vectors settled: hand out stable addresses.
    for (size_t i = 0; i < refs.size(); ++i) {
      refs[i] = TextureRef{};
      refs[i].object = &objects[i];
      refs[i].sampler.word = kLinearClamp;
      tex_set_slot_key(ids[i], &refs[i], 0);
    }
  }
  // The pages' textures (after the texture ids were unbound).
  void release(GpuDevice* dev) {
    for (GpuTexture t : pages) gpu_release_texture(dev, t);
    pages.clear();
  }

  uint32_t first_page_id;
  std::vector<std::vector<uint8_t>> fonts;
  std::vector<GpuTexture> pages;
  std::vector<TextureObject> objects;
  std::vector<TextureRef> refs;
  std::vector<uint32_t> ids;
};
