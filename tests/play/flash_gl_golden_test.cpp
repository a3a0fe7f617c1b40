// The timed tone's beat flash and the power window's flash on the gl device,
// compared with a golden image: the tone at the ship's lane a fifth of a beat
// after the beat, the power flash a quarter second old in lane 3. Both flash
// textures are the fixture's soft disc. Fixed times and camera.
#include <vector>

#include "play/play_gl_fixture.h"
#include "play/draw/flash_commands.h"
#include "play/draw/layout.h"
#include "play/draw/ship.h"
#include "play/song/play.h"
#include "play/song/timed_tone.h"
#include "render/device/vertex_format.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/command_push.h"
#include "render/draw/commands.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"

namespace {

// The texture the ship's beat flash names in its command word.
constexpr uint32_t kShipBeatFlashTexture = 216;
// The layer the ship's flashes and part emitters share.
constexpr uint32_t kShipBeatFlashLayer = 15;

class FlashGlGolden : public PlayGlGolden {
 protected:
  void SetUp() override {
    if (!start_pack()) return;
    bind_disc({kPowerFlashTintedTexture, kPowerFlashPlainTexture});
    begin_playfield(2.5f, -24.0f);
  }

};

TEST_F(FlashGlGolden, ToneBeatFlashAndPowerFlash) {
  if (!dev) return;
  TimedTone tone = {};
  tone.start = 0.0f;
  tone.end = 64.0f;
  tone.fade = 1.0f;
  play_draw_timed_tone(&tone, 0, 1.0f, 32.8f, 4.0f, 8.0f);
  const FlashSprite f = play_power_flash_sprite(0, 0.25f, 3.0f, 8.0f, true);
  gfx_push_sprite_command(&g_gfx_layers[kFlashSpriteLayer], 0, kFlashAdditiveState,
                          play_flash_style_word(kPowerFlashTintedTexture), 0.0f, f.position, f.size, f.colour);
  std::vector<DrawItem> items;
  for (const DrawRecord* r = g_gfx_layers[kFlashSpriteLayer].lists[GFX_CLASS_FUNCTION_COMMANDS].first; r; r = r->next) {
    DrawItem item = {};
    item.set_record(r);
    items.push_back(item);
  }
  ASSERT_EQ(items.size(), 2u) << "the beat flash and the power flash";
  gfx_draw_function_commands(nullptr, 0, items.data(), uint32_t(items.size()));
  gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
  expect_golden(read_back_buffer(), "play_tone_beat_and_power_flash");
  expect_clean();
}

// The ship's beat flash in each of the five lanes, each at its own lane hue
// and its own time after the beat: fullest in lane 0, fading across the
// lanes, none in lane 4 (three quarters of a row late).
TEST_F(FlashGlGolden, ShipBeatFlashFadesOverThreeQuartersOfARow) {
  if (!dev) return;
  tex_set_slot_key(kShipBeatFlashTexture, &ref, 0);
  bound_ids.push_back(kShipBeatFlashTexture);
  const float rows_after_beat[5] = {0.0f, 0.15f, 0.3f, 0.5f, 0.75f};
  for (int32_t lane = 0; lane < 5; ++lane)
    play_draw_beat_flash(0, 32.0f + rows_after_beat[lane], 4.0f, float(lane), lane, 0.0f, 1.0f);
  std::vector<DrawItem> items;
  for (const DrawRecord* r = g_gfx_layers[kShipBeatFlashLayer].lists[GFX_CLASS_FUNCTION_COMMANDS].first; r; r = r->next) {
    DrawItem item = {};
    item.set_record(r);
    items.push_back(item);
  }
  ASSERT_EQ(items.size(), 4u) << "no flash three quarters of a row after the beat";
  gfx_draw_function_commands(nullptr, 0, items.data(), uint32_t(items.size()));
  gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
  expect_golden(read_back_buffer(), "play_ship_beat_flash");
  expect_clean();
}

}  // namespace
