// The frame's post passes run inside the frame itself: with bloom and tint
// on, a colour layer set and a screen effect asked for, a few frames on the
// recording device draw the tint pass, the colour look-up pass, the screen
// effect's tone and the bloom chain into their targets and the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include <limits>
#include <set>

#include "core/system/frame_state.h"
#include "platform/os/os_harness_notes.h"
#include "render/post/colour_lut.h"
#include "render/frame/params.h"
#include "render/frame/path.h"
#include "render/post/screen_effect.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/post/tint.h"
#include "../started_renderer.h"

namespace {

struct FramePostPasses : StartedRenderer {
  void SetUp() override {
    g_frame_state = FrameState{};
    StartedRenderer::SetUp();
    saved_flags = g_gfx_video_flags;
    saved_post = g_gfx_post_control;
    g_gfx_video_flags = uint8_t((g_gfx_video_flags | GFX_VIDEO_BLOOM | GFX_VIDEO_TINT) & ~GFX_VIDEO_ANTIALIAS);
  }
  void TearDown() override {
    gfx_reset_colour_layers();
    g_screen_effect.control.requested_kind = -1;
    g_gfx_video_flags = saved_flags;
    g_gfx_post_control = saved_post;
    StartedRenderer::TearDown();
  }
  // The Resample flag words of the pixel shaders the frame drew with.
  static uint32_t flags_of(uint32_t pixel_shader) {
    const ShaderPackRecord* pack = gfx_shader_pack(kResamplePackSlot);
    for (uint32_t w : {0x0u, 0x1u, 0x2u, 0x6u, 0x7u, 0xcu, 0x12u, 0x400u, 0x402u, 0x600u, 0x8000u, 0x10000u, 0x10400u,
                       0x200402u})
      if (const int32_t i = gfx_resample_shader_index(w); i >= 0 && pack->pairs[i].pixel_shader.id == pixel_shader)
        return w;
    return 0xffffffffu;
  }
  // One game frame as the frame loop runs it; the Resample words it drew with
  // and its draw count.
  std::set<uint32_t> frame(size_t* draws, bool asked = true) {
    gfx_begin_frame();
    gfx_advance_screen_effect_anim();
    gfx_reset_frame_views();
    // Callers set their layer and tint every frame while they want them.
    ColourLayerParams params{asked ? 1.0f : 0.0f, 1.0f, 0.0f, {}};
    const float inf = std::numeric_limits<float>::infinity();
    std::memcpy(params.extra, &inf, 4);
    ColourMatrixPayload m{{{0, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 0}}, 1.0f, 1.0f, {}};
    gfx_set_colour_layer(params, 2, GFX_COLOUR_LAYER_MATRIX, &m, sizeof m);
    gfx_set_frame_tint(asked ? Vec4{0.5f, 0.5f, 0.5f, 1.0f} : Vec4{});
    gpu_rec_clear_log(dev());
    uint32_t ps = gpu_rec_pixel_shader(dev()).id;
    gfx_render_frame();
    std::set<uint32_t> out;
    *draws = 0;
    const GpuCall* calls = gpu_rec_calls(dev());
    for (size_t i = 0; i < gpu_rec_call_count(dev()); i++) {
      if (calls[i].op == GPU_OP_SET_PIXEL_SHADER) ps = calls[i].a[0];
      if (calls[i].op == GPU_OP_DRAW || calls[i].op == GPU_OP_DRAW_INDEXED) {
        out.insert(flags_of(ps));
        ++*draws;
      }
    }
    return out;
  }
  uint8_t saved_flags = 0, saved_post = 0;
};

TEST_F(FramePostPasses, AFewFramesDrawTheTintLookUpScreenEffectAndBloomPasses) {
  size_t draws = 0;
  // A frame with nothing asked for beyond bloom, tint and the colour layer.
  const std::set<uint32_t> plain = frame(&draws);
  EXPECT_TRUE(plain.count(0xc)) << "tint pass";
  EXPECT_TRUE(plain.count(0x12)) << "colour look-up pass";
  EXPECT_TRUE(plain.count(0x400) || plain.count(0x402)) << "bloom chain";
  EXPECT_FALSE(plain.count(0x6)) << "no screen effect yet";
  // While the effect is asked for, its first frame captures the picture and
  // draws the tone over it; the next ones draw the tone in place of the
  // scene layers (and without the tint pass).
  g_screen_effect.control.requested_kind = 0;
  std::set<uint32_t> later;
  for (int i = 0; i < 3; i++) later.merge(frame(&draws));
  EXPECT_TRUE(later.count(0x6) || later.count(0x8000)) << "screen effect tone";
  EXPECT_TRUE(later.count(0x12)) << "the look-up pass keeps running under the effect";
  EXPECT_TRUE(later.count(0x400) || later.count(0x402)) << "bloom keeps running";
}

// The notes of an unattended run name only the passes that drew: frames
// that ask for no tint and no colour layer say nothing of them.
std::vector<std::string> g_pass_notes;
TEST_F(FramePostPasses, TheRunsNotesNameOnlyThePassesThatDrew) {
  g_pass_notes.clear();
  os_harness_set_note_listener([](const char* text, double) {
    if (std::strstr(text, "frame pass runs: ")) g_pass_notes.emplace_back(text + std::strlen("frame pass runs: "));
  });
  size_t draws = 0;
  for (int i = 0; i < 2; i++) frame(&draws, false);
  const std::vector<std::string> unasked = g_pass_notes;
  frame(&draws, true);
  os_harness_set_note_listener(nullptr);
  EXPECT_EQ(std::count(unasked.begin(), unasked.end(), "tint"), 0);
  EXPECT_EQ(std::count(unasked.begin(), unasked.end(), "colour look-up"), 0);
  EXPECT_EQ(std::count(g_pass_notes.begin(), g_pass_notes.end(), "tint"), 1);
  EXPECT_EQ(std::count(g_pass_notes.begin(), g_pass_notes.end(), "colour look-up"), 1);
}

}  // namespace
