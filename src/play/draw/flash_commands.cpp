/*
 * Works out two flashes from the play's position. The power flash is built as a FlashSprite in
 * track units, then pushed in world space with a packed style word; the beat flash only hands its
 * size and colour back to the caller.
 */
#include "play/draw/flash_commands.h"

#include <cmath>

#include "data_tables/ui/hue_colours.h"
#include "data_tables/ui/visual_options.h"
#include "play/draw/layout.h"
#include "play/scoring/power_windows.h"
#include "play/song/section_schedule.h"
#include "play/song/play.h"
#include "render/draw/command_push.h"
#include "render/draw/records.h"
#include "render/shaders/families.h"
#include "render/view/cameras.h"

namespace {
constexpr float kPowerFlashReach = 1.5f;
constexpr float kBeatFlashGrowth = 3.68f;
constexpr int32_t kBeatFlashHue = 234;
constexpr float kBeatFlashSaturation = 0.7f;
constexpr uint8_t kFlashOrder = 0;
constexpr uint32_t kFlashSpritePair = 7;
constexpr uint32_t kFlashVertexFormat = 16;
}  // namespace

uint32_t play_flash_style_word(uint32_t texture) {
  // The texture has the low 11 bits, so it must stay below 2048. Texture 293 gives 0x1c8125 before
  // the pack is added.
  return texture | kFlashVertexFormat << 11 | kFlashSpritePair << 18 | uint32_t(kProShadePackSlot) << 26;
}

FlashSprite play_power_flash_sprite(int32_t player, float age, float lane_position, float rps, bool colour_effects) {
  const int32_t lanes = g_play.layout.lane_count > 0 ? g_play.layout.lane_count : 1;
  // With 5 lanes, position 1 takes the edge at -0.5 and position 3 the one at 4.5.
  const float edge = lane_position <= 0.5f * float(lanes - 1) ? -0.5f : float(lanes) - 0.5f;
  // (x0, y0) the point at row 0 in the lane, (x1, y1) the far corner.
  const Vec4 s = play_row_lane_to_screen(player, 0.0f, g_play.layout.rows_ahead, lane_position, edge);
  const float reach = std::hypot(s.z - s.x, s.w - s.y);
  // The age is measured in rows, as the divisor is a span in rows. Growth is not capped here, so a
  // later age gives a larger flash; without a row rate the size is 0.
  const float grow = rps > 0.0f ? age / (kPowerFlashSeconds * rps) : 0.0f;
  FlashSprite f = {};
  f.position = Vec4{s.x, s.y, 0.0f, 1.0f};
  f.size = kPowerFlashReach * grow * reach;
  f.colour = colour_effects ? kPowerFlashTinted : kPowerFlashPlain;
  f.texture = colour_effects ? 0 : 1;
  return f;
}

void play_push_flash_command(float age, float lane_position) {
  const LevelDescriptor* d = g_play.level_desc;
  const float rps = d && d->song && d->song->rows_per_second > 0.0f ? d->song->rows_per_second : 1.0f;
  const FlashSprite f =
      play_power_flash_sprite(0, age, lane_position, rps, play_visual_option_enabled(VISUAL_OPTION_COLOUR_EFFECTS));
  if (g_gfx_layers)
    gfx_push_sprite_command(&g_gfx_layers[kFlashSpriteLayer], kFlashOrder, kFlashAdditiveState,
                            play_flash_style_word(f.texture == 0 ? kPowerFlashTintedTexture : kPowerFlashPlainTexture),
                            0.0f, cam_track_point_to_world(f.position), f.size, f.colour);
}

bool play_beat_flash(float distance, float rows_per_beat, float tube_length, float fade, float* size, uint32_t* colour) {
  // Written negated so that NaN is turned away too. On false, size and colour are left untouched.
  if (!(rows_per_beat > 0.0f)) return false;
  const float b = distance / rows_per_beat;
  // With 8 rows a beat, row 17 is 2.125 beats, so part is 0.125 and the size 0.46 tube lengths.
  const float part = b - std::floor(b);
  if (!(part < kBeatFlashPart)) return false;
  *size = part * kBeatFlashGrowth * tube_length;
  *colour = play_hue_table_colour(kBeatFlashHue, 0, kBeatFlashSaturation * fade);
  return true;
}
